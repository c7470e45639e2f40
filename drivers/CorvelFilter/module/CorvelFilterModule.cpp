// The filter driver as a loadable module: the driver host calls QvDriverEntry with the service name
// when it loads the module and QvDriverUnload before the process ends.
#include <qvp/trace.h>

#include <memory>
#include <mutex>
#include <string>

#include "DriverIoctl.h"
#include "FilterDriver.h"

namespace {

std::mutex sDriverLock;
std::unique_ptr<corvel::FilterDriver> sDriver;

}  // namespace

// Starts the driver for the service (its configuration is the service's machine-wide profile): 0 on
// success, else a driver status word. A second call while it runs does nothing.
extern "C" __attribute__((visibility("default"))) uint32_t QvDriverEntry(const char* aServiceName) {
  std::lock_guard<std::mutex> lGuard(sDriverLock);
  if (sDriver) return 0;
  std::string lError;
  sDriver = corvel::FilterDriver::Start(
      aServiceName != nullptr ? aServiceName : corvel::FilterDriver::SERVICE, lError);
  if (!sDriver) {
    qvp::Trace("CorvelFilter: %s", lError.c_str());
    return QV_STATUS_NO_DEVICE_AVAILABLE;
  }
  return 0;
}

// Stops the adapters and withdraws their control devices.
extern "C" __attribute__((visibility("default"))) void QvDriverUnload() {
  std::lock_guard<std::mutex> lGuard(sDriverLock);
  sDriver.reset();
}
