// The application object's scans over sysfs and the service files.
#include "setup_app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qvp/module_load.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

namespace qvsetup {
namespace {

// Reads the machine's network devices from sysfs and the service files under the installation
// root, and keeps the result as lists of records that the getters and ListText serve. Rescan runs
// the steps in a fixed order: the adapter scan leaves a count per driver and the filter scan
// leaves its component, and BuildDriverList then works from those members alone. The records
// belong to the object and are replaced by the next scan, so a pointer from FindDriver or
// FilterRecord must not be kept across one. The configuration lock is independent of the scans and
// lasts until destruction.
std::string FirstLine(const std::string& aPath) {
  std::ifstream lFile(aPath);
  std::string lLine;
  std::getline(lFile, lLine);
  while (!lLine.empty() && (lLine.back() == '\r' || lLine.back() == ' ')) lLine.pop_back();
  return lLine;
}

// Base 16 accepts the "0x" prefix, so "0x8086" reads as 32902. On false aValue is left as it was.
bool ReadHex(const std::string& aPath, uint32_t& aValue) {
  const std::string lText = FirstLine(aPath);
  char* lEnd = nullptr;
  const unsigned long lValue = strtoul(lText.c_str(), &lEnd, 16);
  if (lText.empty() || lEnd == lText.c_str()) return false;
  aValue = uint32_t(lValue);
  return true;
}

// Directory iteration has no defined order; sorting makes indexes and lists repeatable. A folder
// that cannot be opened gives an empty list, because the iterator then equals the end.
std::vector<std::string> SortedEntries(const std::string& aFolder) {
  std::vector<std::string> lNames;
  std::error_code lError;
  for (const auto& lEntry : std::filesystem::directory_iterator(aFolder, lError))
    lNames.push_back(lEntry.path().filename().string());
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// False for a missing folder as well as for an empty one.
bool HasEntries(const std::string& aFolder) {
  std::error_code lError;
  std::filesystem::directory_iterator lAt(aFolder, lError);
  return !lError && lAt != std::filesystem::directory_iterator();
}

}  // namespace

SetupApp::SetupApp() : SetupApp(Options()) {}

SetupApp::SetupApp(const Options& aOptions) {
  mContext.mRoot = aOptions.mRoot.empty() ? qvp::InstallationRoot() : aOptions.mRoot;
  mContext.mSysfs = aOptions.mSysfs.empty() ? qvp::SysfsRoot() : aOptions.mSysfs;
  mContext.mProgramName = aOptions.mProgramName;
  // An explicit option wins over the effective user id.
  mContext.mPrivileged = aOptions.mPrivileged.value_or(geteuid() == 0);
}

SetupApp::~SetupApp() {
  // The component is declared after the driver list and would be destroyed before it, so the
  // driver records are dropped here first.
  mDrivers.clear();
  if (mLockFile >= 0) close(mLockFile);
}

bool SetupApp::Lock() {
  // A second open would get a lock of its own that conflicts with the first, so a repeated call
  // must stop here.
  if (mLockFile >= 0) return true;
  const std::string lFolder = mContext.mRoot + "/Config/Services";
  if (mContext.mPrivileged) {
    std::error_code lError;
    std::filesystem::create_directories(lFolder, lError);
  }
  // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
  // lock after this process ends.
  const int lFile = open(lFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lFile < 0) return true;  // nothing configured yet, and nothing this process may make
  if (flock(lFile, LOCK_EX | LOCK_NB) != 0) {
    close(lFile);
    return false;
  }
  mLockFile = lFile;
  return true;
}

std::string SetupApp::ReadOnlyNotice() const { return mContext.mPrivileged ? std::string() : kNotRootText; }

int SetupApp::AskForReboot(const std::string& /*aPrefix*/) {
  Rescan();
  return 0;
}

QvResult SetupApp::Rescan() {
  for (QvResult (SetupApp::*lStep)() : {&SetupApp::ScanPciAdapters, &SetupApp::ScanBindings,
                                        &SetupApp::ScanFilterComponent, &SetupApp::BuildDriverList}) {
    // The first failure ends the pass; lists of later steps keep their earlier contents.
    if (QvResult lResult = (this->*lStep)(); lResult != QV_RESULT_OK) return lResult;
  }
  return QV_RESULT_OK;
}

// A scan reads and deletes nothing: the adapters are the supported PCI devices with a network interface.
QvResult SetupApp::ScanPciAdapters() {
  mAdapters.clear();
  mFastNicCount = mE1000Count = mE1ExpressCount = 0;
  const std::vector<std::string> lFastNic = ServiceInterfaces(mContext, "FastNic", nullptr);
  const std::string lDevices = mContext.mSysfs + "/bus/pci/devices";
  const std::vector<std::string> lAddresses = SortedEntries(lDevices);
  // The index counts every PCI device in sorted order, skipped ones too, so the adapters' indexes
  // can have gaps.
  for (uint32_t lIndex = 0; lIndex < lAddresses.size(); ++lIndex) {
    const std::string lPath = lDevices + "/" + lAddresses[lIndex];
    uint32_t lVendor = 0, lDevice = 0;
    bool lExpress = false;
    if (!ReadHex(lPath + "/vendor", lVendor) || !ReadHex(lPath + "/device", lDevice)) continue;
    if (!IsSupportedAdapter(lDevice, lVendor, lExpress) || !HasEntries(lPath + "/net")) continue;
    auto lAdapter = std::make_unique<PciAdapter>(mContext, lPath, lIndex, lDevice, lVendor, lFastNic);
    const std::string& lDriver = lAdapter->CountedDriver();
    if (lDriver == "FastNic") ++mFastNicCount;
    if (lDriver == "e1000") ++mE1000Count;
    if (lDriver == "e1express") ++mE1ExpressCount;
    mAdapters.push_back(std::move(lAdapter));
  }
  return QV_RESULT_OK;
}

// Reads sysfs and FastNic's list afresh on each call, so it can differ from the last scan.
std::vector<std::string> SetupApp::FilterEligibleInterfaces() const {
  const std::vector<std::string> lFastNic = ServiceInterfaces(mContext, "FastNic", nullptr);
  std::vector<std::string> lNames;
  const std::string lNet = mContext.mSysfs + "/class/net";
  for (const std::string& lName : SortedEntries(lNet)) {
    if (FirstLine(lNet + "/" + lName + "/type") != "1") continue;  // Ethernet only: loopback is 772
    if (std::find(lFastNic.begin(), lFastNic.end(), lName) != lFastNic.end()) continue;
    lNames.push_back(lName);
  }
  return lNames;
}

QvResult SetupApp::ScanBindings() {
  mBindings.clear();
  bool lInstalled = false;
  const std::vector<std::string> lBound = ServiceInterfaces(mContext, "CorvelFilter", &lInstalled);
  if (!lInstalled) return QV_RESULT_OK;
  const bool lAll = std::find(lBound.begin(), lBound.end(), "*") != lBound.end();
  int64_t lToken = 0;
  // With "eth0,eth9" recorded and only eth0 and eth1 eligible, eth0 is enabled with token 1, eth1
  // disabled with token 2, and eth9 gets no record.
  for (const std::string& lName : FilterEligibleInterfaces()) {
    const bool lEnabled = lAll || std::find(lBound.begin(), lBound.end(), lName) != lBound.end();
    mBindings.push_back(std::make_unique<NetworkBinding>(mContext, lName, lEnabled, ++lToken));
  }
  return QV_RESULT_OK;
}

QvResult SetupApp::ScanFilterComponent() {
  bool lInstalled = false;
  // Only the presence flag matters here; the names are ignored.
  ServiceInterfaces(mContext, "CorvelFilter", &lInstalled);
  mFilterComponent = std::make_unique<FilterComponent>(lInstalled);
  return QV_RESULT_OK;
}

QvResult SetupApp::BuildDriverList() {
  // This points into the list cleared next, so it is reset first.
  mFilterRecord = nullptr;
  mDrivers.clear();
  mDrivers.push_back(std::make_unique<FastNicDriver>(mContext, mFastNicCount));
  mDrivers.push_back(std::make_unique<E1000Driver>(mContext, mE1000Count, false));
  mDrivers.push_back(std::make_unique<E1000Driver>(mContext, mE1ExpressCount, true));
  // Covers a call made before any filter scan: the filter then counts as not installed.
  if (!mFilterComponent) mFilterComponent = std::make_unique<FilterComponent>(false);
  mDrivers.push_back(std::make_unique<FilterDriver>(mContext, *mFilterComponent));
  // Must directly follow the filter's push, while that record is the last one. Later pushes move
  // the owning pointers, not the record.
  mFilterRecord = mDrivers.back().get();
  mDrivers.push_back(std::make_unique<HimemDriver>(mContext));
  return QV_RESULT_OK;
}

// Compares the repository names exactly, such as "E1000" or "High Memory Driver"; AdapterCount
// uses the spelling "e1000" instead.
InstallableDriver* SetupApp::FindDriver(const std::string& aName) const {
  for (const auto& lDriver : mDrivers) {
    if (aName == lDriver->GetName().c_str_ascii()) return lDriver.get();
  }
  return nullptr;
}

uint32_t SetupApp::AdapterCount(const std::string& aDriver) const {
  if (aDriver == "FastNic") return mFastNicCount;
  if (aDriver == "e1000") return mE1000Count;
  if (aDriver == "e1express") return mE1ExpressCount;
  return 0;
}

std::string SetupApp::ListText() const {
  std::string lText;
  auto lOr = [](const std::string& aValue) { return aValue.empty() ? std::string("-") : aValue; };
  for (const auto& lAdapter : mAdapters) {
    lText += "adapter \"" + ParameterText(*lAdapter, "Device Description") +
             "\" service=" + lOr(ParameterText(*lAdapter, "Service")) +
             " interface=" + ParameterText(*lAdapter, "Interface") +
             " slot=" + lOr(ParameterText(*lAdapter, "Slot")) + "\n";
  }
  for (const auto& lDriver : mDrivers) {
    // The parameter exists only for a count above zero, so without it the driver is listed as not
    // in use.
    int64_t lCount = 0;
    if (HasParameterNamed(*lDriver, "Instance Count"))
      lDriver->GetParameter(QvString("Instance Count"), lCount);
    lText += std::string("driver \"") + lDriver->GetName().c_str_ascii() +
             "\" in-use=" + (lCount >= 1 ? "Yes" : "No") +
             " installed=" + lOr(ParameterText(*lDriver, "Installed Version")) +
             " current=" + lOr(ParameterText(*lDriver, "New Version")) + " status=\"" +
             ParameterText(*lDriver, "Status") +
             "\" remove=" + (HasParameterNamed(*lDriver, "Remove Permitted") ? "1" : "0") +
             " update=" + (HasParameterNamed(*lDriver, "Update Recommended") ? "1" : "0") + "\n";
  }
  for (const auto& lBinding : mBindings) {
    lText += "binding \"" + ParameterText(*lBinding, "Network Display Name") + "\" state=" +
             (ParameterText(*lBinding, "Network Binding Path State") == "1" ? "Enabled" : "Disabled") + "\n";
  }
  return lText;
}

}  // namespace qvsetup
