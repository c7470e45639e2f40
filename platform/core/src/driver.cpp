// The table of published driver devices.
#include "qvp/driver.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "qvp/last_error.h"

namespace qvp {
namespace {

struct Drivers {
  std::mutex mLock;
  std::map<std::string, std::shared_ptr<DriverEndpoint>> mByName;
};

// Leaked on purpose: engines may withdraw their devices while statics are destroyed at exit.
Drivers& TheDrivers() {
  static Drivers* lDrivers = new Drivers();
  return *lDrivers;
}

}  // namespace

void PublishDriver(const std::string& aDeviceName, std::shared_ptr<DriverEndpoint> aEndpoint) {
  Drivers& lDrivers = TheDrivers();
  std::lock_guard<std::mutex> lLock(lDrivers.mLock);
  if (aEndpoint == nullptr) {
    lDrivers.mByName.erase(aDeviceName);
  } else {
    lDrivers.mByName[aDeviceName] = std::move(aEndpoint);
  }
}

void WithdrawDriver(const std::string& aDeviceName) { PublishDriver(aDeviceName, nullptr); }

std::shared_ptr<DriverEndpoint> OpenDriver(const std::string& aDeviceName) {
  Drivers& lDrivers = TheDrivers();
  std::lock_guard<std::mutex> lLock(lDrivers.mLock);
  auto lFound = lDrivers.mByName.find(aDeviceName);
  if (lFound == lDrivers.mByName.end()) {
    SetLastError(ENOENT);
    return nullptr;
  }
  return lFound->second;
}

}  // namespace qvp
