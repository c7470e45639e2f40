// The driver object: its entry, its devices by interface.
#include "FastNicDriver.h"

#include <qvp/driver.h>

#include <algorithm>
#include <cerrno>

#include "DriverIoctl.h"
#include "EventLog.h"
#include "ParameterList.h"

namespace {

// Keeps one running adapter for each configured interface that the machine has. DriverEntry stores
// the names, scans once and, if there are names, has the follower call Rescan again; Rescan
// compares what is present now with the last scan and calls AddDevice or RemoveDevice for the
// differences. mScanLock covers a whole scan, mLock just the shared fields, and mLock is free
// while a device is started, published or stopped.
constexpr uint32_t kPlaceAddDevice = 50;

std::string_view Trimmed(std::string_view aText) {
  while (!aText.empty() && (aText.front() == ' ' || aText.front() == '\t')) aText.remove_prefix(1);
  while (!aText.empty() && (aText.back() == ' ' || aText.back() == '\t')) aText.remove_suffix(1);
  return aText;
}

}  // namespace

FastNicDriver::~FastNicDriver() { Unload(); }

// Keeps order and duplicates but drops empty pieces: " eth0, ,eth1" gives eth0 and eth1, an empty
// text gives an empty list.
std::vector<std::string> FastNicDriver::ParseInterfaces(std::string_view aText) {
  std::vector<std::string> lNames;
  while (true) {
    const size_t lComma = aText.find(',');
    const std::string_view lName = Trimmed(aText.substr(0, lComma));
    if (!lName.empty()) lNames.emplace_back(lName);
    if (lComma == std::string_view::npos) break;
    aText.remove_prefix(lComma + 1);
  }
  return lNames;
}

// Returns 0 whatever the scan finds. If the parameters cannot be reached, the list stays empty and
// the follower is not started.
uint32_t FastNicDriver::DriverEntry(std::string_view aService) {
  ParameterList lParameters(nullptr, 0);
  std::string lInterfaces;
  if (lParameters.Connect(aService, "")) {
    uint32_t lBreak = 0;
    lParameters.Query("BreakOnEntry", lBreak);
    lParameters.Query("Interfaces", lInterfaces);
    std::lock_guard<std::mutex> lLock(mLock);
    // Asked for, not honoured: there is no debugger to break into.
    mBreakOnEntry = lBreak;
  }
  const std::vector<std::string> lNames = ParseInterfaces(lInterfaces);
  {
    std::lock_guard<std::mutex> lLock(mLock);
    mInterfaces = lNames;
  }
  // mLock must be free here: Rescan takes it again through Interfaces, and std::mutex does not
  // nest.
  Rescan();
  if (!lNames.empty()) mFollower.Start([this] { Rescan(); });
  return 0;
}

void FastNicDriver::Rescan() {
  std::lock_guard<std::mutex> lScan(mScanLock);
  const std::vector<std::string> lThere = InterfaceFollower::InterfaceNames();
  std::vector<std::string> lBound = Interfaces();
  std::vector<std::string> lPresent;
  for (const std::string& lName : lBound) {
    const bool lIsThere = std::find(lThere.begin(), lThere.end(), lName) != lThere.end();
    const bool lWasThere = std::find(mPresent.begin(), mPresent.end(), lName) != mPresent.end();
    if (lIsThere) lPresent.push_back(lName);
    if (!lIsThere && lWasThere) RemoveDevice(lName);
    // Tried once each time it appears, so that a refusal is logged once and not at every link event;
    // the first look also tries one that is not there, so that its absence is named in the log.
    if (lIsThere ? !lWasThere : mFirstLook) AddDevice(lName);
  }
  mFirstLook = false;
  // Holds the names seen, not those that work: an interface that AddDevice refused is in it too,
  // and is tried again only after a scan has missed it.
  mPresent = std::move(lPresent);
}

bool FastNicDriver::AddDevice(const std::string& aInterface) {
  std::string lError;
  std::unique_ptr<RegisterWindow> lWindow = RegisterWindow::Open(aInterface, lError);
  if (lWindow == nullptr) {
    FastNicEvents::LogEvent(
        aInterface, FastNicEvents::kInternalError, QV_STATUS_INTERNAL_ERROR, kPlaceAddDevice,
        "FastNic::AddDevice: the interface " + aInterface + " cannot be taken: " + lError);
    return false;
  }
  std::shared_ptr<FastNicDevice> lDevice;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    // A name listed twice gets here twice in one scan; the first device stays and the second
    // window is dropped.
    if (mDevices.count(aInterface) != 0) return true;
    lDevice = std::make_shared<FastNicDevice>(mDeviceCount++, std::move(lWindow));
  }
  // Published only once it runs: an adapter that cannot start is named in the log and left out.
  const uint32_t lStatus = lDevice->Start();
  if (lStatus != QV_STATUS_SUCCESS) {
    FastNicEvents::LogEvent(aInterface, FastNicEvents::kInternalError, lStatus, kPlaceAddDevice,
                            "FastNic::AddDevice: the adapter on " + aInterface + " cannot start");
    return false;
  }
  {
    std::lock_guard<std::mutex> lLock(mLock);
    mDevices[aInterface] = lDevice;
  }
  qvp::PublishDriver(lDevice->Name(), lDevice, FastNicDevice::kInterfaceClass);
  return true;
}

void FastNicDriver::RemoveDevice(const std::string& aInterface) {
  std::shared_ptr<FastNicDevice> lDevice;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    auto lFound = mDevices.find(aInterface);
    if (lFound == mDevices.end()) return;
    // The local pointer keeps the device alive while it is withdrawn and stopped outside the lock.
    lDevice = std::move(lFound->second);
    mDevices.erase(lFound);
  }
  qvp::WithdrawDriver(lDevice->Name());
  lDevice->Stop();
}

// The follower stops first, since its Rescan could fill the map again. The swap leaves mDevices
// empty, so the destructor finds no device left after an explicit Unload.
void FastNicDriver::Unload() {
  mFollower.Stop();
  std::map<std::string, std::shared_ptr<FastNicDevice>> lDevices;
  {
    std::lock_guard<std::mutex> lLock(mLock);
    lDevices.swap(mDevices);
  }
  for (auto& [lInterface, lDevice] : lDevices) {
    qvp::WithdrawDriver(lDevice->Name());
    lDevice->Stop();
  }
}

// Counts devices constructed, not running: neither a failed start nor RemoveDevice lowers it, so
// two interfaces of which one cannot start give 2.
uint32_t FastNicDriver::DeviceCount() const {
  std::lock_guard<std::mutex> lLock(mLock);
  return mDeviceCount;
}

std::vector<std::string> FastNicDriver::Interfaces() const {
  std::lock_guard<std::mutex> lLock(mLock);
  return mInterfaces;
}
