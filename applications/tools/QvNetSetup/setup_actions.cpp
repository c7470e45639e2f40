// The pages' commands on the service files.
#include "setup_actions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QvVersionRecord.h>
#include <qvp/nic/interface_info.h>
#include <qvp/profile.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace qvsetup {
namespace {

// Carries out the pages' commands by editing the service files: the interface lists of FastNic and
// CorvelFilter, and the start, stop and version values of the pool's service. A list is read
// whole, changed in memory and written back whole by WriteInterfaces; the commands of SetupActions
// ask RequirePrivilege before they write. Both install commands first call Update on a driver
// record that shows no installed version. PoolServiceControl keeps its state in its file and asks
// PoolServiceRunning whether the service runs. SetupActions reports through QvResult and error
// info, PoolServiceControl through a text that is empty on success.
bool IsGlobalIPv6(const in6_addr& aAddress) {
  // Link-local (fe80::/10) addresses are every interface's own: only the others put the stack on it.
  return !(aAddress.s6_addr[0] == 0xFE && (aAddress.s6_addr[1] & 0xC0) == 0x80);
}

// Puts a comma before each name but the first: eth0 and eth1 give "eth0,eth1", and no names give
// an empty text.
std::string Join(const std::vector<std::string>& aNames) {
  std::string lText;
  for (const std::string& lName : aNames) lText += (lText.empty() ? "" : ",") + lName;
  return lText;
}

bool Contains(const std::vector<std::string>& aNames, const std::string& aName) {
  return std::find(aNames.begin(), aNames.end(), aName) != aNames.end();
}

}  // namespace

// Returns empty when the interface may be taken from the system, else the first reason against it,
// worded for the user. An interface that cannot be read is refused too.
std::string SystemInterfaceRefusal(const std::string& aInterface) {
  qvp::nic::InterfaceInfo lInfo;
  const std::string lError = qvp::nic::ReadInterface(aInterface, lInfo);
  if (!lError.empty()) return aInterface + " is not an interface of this system: " + lError;
  const char* kRemedy = " in the system's network settings, then install the driver again.";
  if (!lInfo.mIPv4.empty())
    return aInterface + " has an IPv4 address: the system's network stack uses it. Remove the address" +
           kRemedy;
  // A link-local address alone does not refuse: fe80::1 and febf::1 pass, as the mask 0xC0 looks
  // at the top two bits of the second byte, while 2001:db8::1 refuses.
  for (const in6_addr& lAddress : lInfo.mIPv6) {
    if (IsGlobalIPv6(lAddress))
      return aInterface +
             " has a global IPv6 address: the system's network stack uses it. Remove the address" + kRemedy;
  }
  // A member of a bridge or bond often has no address of its own, so the address tests above would
  // let it through.
  if (!lInfo.mUpper.empty())
    return aInterface + " is a member of " + lInfo.mUpper.front() +
           " (a bridge, bond or VLAN): the system's network stack uses it. Take it out of " +
           lInfo.mUpper.front() + kRemedy;
  return {};
}

QvResult SetupActions::RequirePrivilege() {
  if (mApp.Context().mPrivileged) return QV_RESULT_OK;
  return QV_FAIL(this, kNotRootText, QV_RESULT_STATE_ERROR);
}

// Replaces the whole list, so callers pass every name that is to stay. The privilege test is
// theirs as well.
QvResult SetupActions::WriteInterfaces(const char* aService, const std::vector<std::string>& aNames) {
  std::error_code lError;
  // The error_code form keeps a failure from throwing; lError is not looked at, and the result
  // rests on SetText.
  std::filesystem::create_directories(mApp.Context().mRoot + "/Config/Services", lError);
  qvp::Profile lProfile(mApp.Context().ServiceFile(aService));
  if (!lProfile.SetText("Parameters", "Interfaces", Join(aNames)))
    return SetErrorInfo("Could not change the driver's configuration!", QV_RESULT_INTERNAL_ERROR, __FILE__,
                        __LINE__, uint32_t(errno));
  return QV_RESULT_OK;
}

// The refusals come before the first change: privilege, module file, then the interface. Only then
// is the driver updated and the name added, so a refused adapter leaves the list as it was.
QvResult SetupActions::InstallFastNic(const PciAdapter& aAdapter) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  struct stat lStat {};
  if (stat(mApp.Context().ModuleFile("FastNic").c_str(), &lStat) != 0)
    return QV_FAIL(this, kInstallFailedText, QV_RESULT_INTERNAL_ERROR);
  const std::string lInterface = ParameterText(aAdapter, "Interface");
  if (const std::string lRefusal = mCheck(lInterface); !lRefusal.empty())
    return QV_FAIL(this, lRefusal.c_str(), QV_RESULT_INTERNAL_ERROR);
  InstallableDriver* lDriver = mApp.FindDriver("FastNic");
  if (lDriver != nullptr && !HasParameterNamed(*lDriver, "Installed Version")) {
    if (QvResult lResult = lDriver->Update(nullptr); lResult != QV_RESULT_OK) return SetErrorInfo(*lDriver);
  }
  std::vector<std::string> lNames = ServiceInterfaces(mApp.Context(), "FastNic", nullptr);
  // An interface already listed is a success without a write, which also keeps duplicates out.
  if (Contains(lNames, lInterface)) return QV_RESULT_OK;
  lNames.push_back(lInterface);
  return WriteInterfaces("FastNic", lNames);
}

// Privilege is asked for only once there is something to remove, so an adapter that is not listed
// succeeds without it. aChanged becomes true only after the new list is written.
QvResult SetupActions::ReleaseAdapter(const PciAdapter& aAdapter, bool* aChanged) {
  if (aChanged != nullptr) *aChanged = false;
  const std::string lInterface = ParameterText(aAdapter, "Interface");
  std::vector<std::string> lNames = ServiceInterfaces(mApp.Context(), "FastNic", nullptr);
  if (!Contains(lNames, lInterface)) return QV_RESULT_OK;
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  lNames.erase(std::remove(lNames.begin(), lNames.end(), lInterface), lNames.end());
  if (QvResult lResult = WriteInterfaces("FastNic", lNames); lResult != QV_RESULT_OK) return lResult;
  if (aChanged != nullptr) *aChanged = true;
  return QV_RESULT_OK;
}

QvResult SetupActions::InstallFilter() {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  InstallableDriver* lDriver = mApp.FilterRecord();
  if (lDriver != nullptr && !HasParameterNamed(*lDriver, "Installed Version")) {
    if (QvResult lResult = lDriver->Update(nullptr); lResult != QV_RESULT_OK) return SetErrorInfo(*lDriver);
  }
  // "*" stands for every eligible interface; EnableFilterBinding replaces it by names when one is
  // switched off.
  return WriteInterfaces("CorvelFilter", {"*"});
}

QvResult SetupActions::UninstallFilter() {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  qvp::Profile lProfile(mApp.Context().ServiceFile("CorvelFilter"));
  // A missing value is already the wanted state, so it counts as success and DeleteValue is not
  // called.
  if (lProfile.Get("Parameters", "Interfaces") && !lProfile.DeleteValue("Parameters", "Interfaces"))
    return SetErrorInfo("Could not change the driver's configuration!", QV_RESULT_INTERNAL_ERROR, __FILE__,
                        __LINE__, uint32_t(errno));
  return QV_RESULT_OK;
}

// Switching one interface off under "*" needs the names spelled out: with eth0, eth1 and eth2
// eligible, disabling eth1 writes "eth0,eth2". Enabling it again gives "eth0,eth2,eth1", not "*".
QvResult SetupActions::EnableFilterBinding(const std::string& aInterface, bool aEnable) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  std::vector<std::string> lNames = ServiceInterfaces(mApp.Context(), "CorvelFilter", nullptr);
  if (Contains(lNames, "*")) {
    if (aEnable) return QV_RESULT_OK;
    lNames = mApp.FilterEligibleInterfaces();
  }
  // Removed even when enabling, so that the name ends up in the list once.
  lNames.erase(std::remove(lNames.begin(), lNames.end(), aInterface), lNames.end());
  if (aEnable) lNames.push_back(aInterface);
  return WriteInterfaces("CorvelFilter", lNames);
}

// ---------------------------------------------------------------------------------------------------------
// The pool's service

bool PoolServiceControl::Installed() {
  // The service counts as installed exactly when its file exists.
  struct stat lStat {};
  return stat(File().c_str(), &lStat) == 0;
}

ServiceState PoolServiceControl::State() {
  return PoolServiceRunning(mContext) ? ServiceState::kRunning : ServiceState::kStopped;
}

// 2 is the answer when the file holds no start type, the same value Install writes.
int PoolServiceControl::StartType() { return int(qvp::Profile(File()).GetInteger("Service", "Start", 2)); }

// Creates the service file or renews an existing one, and leaves the service marked as stopped;
// Start has to follow.
std::string PoolServiceControl::Install() {
  std::error_code lError;
  std::filesystem::create_directories(mContext.mRoot + "/Config/Services", lError);
  std::string lVersion;
  QvReadFileVersion(mContext.ModuleFile("AmbrelHighMem"), lVersion);
  qvp::Profile lProfile(File());
  const bool lDone = lProfile.Edit([&](std::vector<qvp::ProfileSection>& aSections) {
    // The reference points into aSections, and adding a section can move the others: finish with
    // one section before asking for the next, as the calls below do.
    auto lSection = [&](const char* aName) -> qvp::ProfileSection& {
      for (qvp::ProfileSection& lAt : aSections)
        if (lAt.mName == aName) return lAt;
      aSections.push_back({aName, {}});
      return aSections.back();
    };
    auto lSet = [](qvp::ProfileSection& aSection, qvp::ProfileValue aValue, bool aKeep) {
      for (qvp::ProfileValue& lAt : aSection.mValues) {
        if (lAt.mName == aValue.mName) {
          if (!aKeep) lAt = aValue;
          return;
        }
      }
      aSection.mValues.push_back(std::move(aValue));
    };
    // The only value kept if present, so a pool size set earlier survives a repeated install,
    // while Start and Stopped are reset.
    lSet(lSection("Parameters"), {"PoolSize", qvp::ProfileType::Integer, kDefaultPoolSize, {}, {}}, true);
    qvp::ProfileSection& lService = lSection("Service");
    lSet(lService, {"Start", qvp::ProfileType::Integer, 2, {}, {}}, false);
    lSet(lService, {"Stopped", qvp::ProfileType::Integer, 1, {}, {}}, false);
    // With no version read from the module, a recorded one stays rather than being overwritten by
    // an empty text.
    if (!lVersion.empty()) lSet(lService, {"Version", qvp::ProfileType::Text, 0, lVersion, {}}, false);
    return true;
  });
  return lDone ? std::string() : "Could not create the driver service!";
}

// A file that is already gone is reported as a failure too, since unlink then fails.
std::string PoolServiceControl::Uninstall() {
  return unlink(File().c_str()) == 0 ? std::string() : "Could not remove the driver service!";
}

std::string PoolServiceControl::Start() {
  // Start type 4 bars starting until SetStartType writes another.
  if (!Installed() || StartType() == 4) return "Could not start the service!";
  qvp::Profile lProfile(File());
  if (!lProfile.SetInteger("Service", "Stopped", 0)) return "Could not start the service!";
  // An engine that would not load (its module missing, no pool size) has not started: the service
  // stays stopped rather than start later unasked.
  if (PoolServiceRunning(mContext)) return {};
  lProfile.SetInteger("Service", "Stopped", 1);
  return "Could not start the service!";
}

std::string PoolServiceControl::Stop() {
  if (!Installed()) return "Could not stop the service!";
  return qvp::Profile(File()).SetInteger("Service", "Stopped", 1) ? std::string()
                                                                  : "Could not stop the service!";
}

// Writes aStart as given, so its range is the caller's concern. The Stopped value is left alone.
std::string PoolServiceControl::SetStartType(int aStart) {
  if (!Installed()) return "Could not change driver start-up mode!";
  return qvp::Profile(File()).SetInteger("Service", "Start", aStart)
             ? std::string()
             : "Could not change driver start-up mode!";
}

}  // namespace qvsetup
