// The performance driver as the driver host loads it: one driver object for the process, made by the
// entry and let go (its devices withdrawn) by the unload.
#include <memory>
#include <mutex>

#include "FastNicDriver.h"

namespace {

std::mutex gDriverLock;
std::unique_ptr<FastNicDriver> gDriver;

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t QvDriverEntry(const char* aServiceName) {
  std::lock_guard<std::mutex> lLock(gDriverLock);
  if (gDriver != nullptr) return 0;
  gDriver = std::make_unique<FastNicDriver>();
  return gDriver->DriverEntry(aServiceName != nullptr ? aServiceName : "FastNic");
}

extern "C" __attribute__((visibility("default"))) void QvDriverUnload() {
  std::lock_guard<std::mutex> lLock(gDriverLock);
  gDriver.reset();
}
