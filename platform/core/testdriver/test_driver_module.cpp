// A driver module for the driver host's tests, installed under any service name. Its entry lists
// devices (as a driver's entry may, while its own load runs), publishes "\Device\QvTestDriver_<name>"
// and returns the status its profile's Parameters/EntryStatus gives (0 by default); its unload
// withdraws the device and appends the service name to the file Parameters/UnloadMark names.
#include <qvp/driver.h>
#include <qvp/profile.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex gServicesLock;
std::vector<std::string> gServices;

std::string DeviceOf(const std::string& aService) { return "\\Device\\QvTestDriver_" + aService; }

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t QvDriverEntry(const char* aServiceName) {
  const std::string lService = aServiceName;
  qvp::DeviceInterfaces("{QvTestDriverClass}");
  const qvp::Profile lProfile = qvp::Profile::Machine("Services", lService);
  const auto lStatus = uint32_t(lProfile.GetInteger("Parameters", "EntryStatus", 0));
  if (!qvp::IsSuccessStatus(lStatus)) return lStatus;
  qvp::PublishDriver(DeviceOf(lService), std::make_shared<qvp::DriverEndpoint>());
  std::lock_guard<std::mutex> lLock(gServicesLock);
  gServices.push_back(lService);
  return lStatus;
}

extern "C" __attribute__((visibility("default"))) void QvDriverUnload() {
  std::lock_guard<std::mutex> lLock(gServicesLock);
  for (const std::string& lService : gServices) {
    qvp::WithdrawDriver(DeviceOf(lService));
    const std::string lMark =
        qvp::Profile::Machine("Services", lService).GetText("Parameters", "UnloadMark", "");
    if (!lMark.empty()) std::ofstream(lMark, std::ios::app) << lService << "\n";
  }
  gServices.clear();
}
