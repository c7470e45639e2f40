// The driver host's loading of installed drivers.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "qvp/driver.h"
#include "qvp/module_load.h"
#include "qvp/module_path.h"
#include "qvp/profile.h"
#include "qvp/trace.h"

namespace qvp {
namespace {

struct Installed {
  // Recursive: a driver's entry may list or open devices itself, and must not wait for its own load.
  std::recursive_mutex mLock;
  std::atomic<bool> mDone{false};
  bool mLoading = false;
  bool mExiting = false;  // stopped at process end: nothing loads again
  std::vector<std::pair<std::string, void*>> mLoaded;
};

// Leaked on purpose: the drivers stop at exit, after which nothing must reach a destroyed list.
Installed& TheInstalled() {
  static Installed* lInstalled = new Installed();
  return *lInstalled;
}

void StopAtExit() {
  Installed& lInstalled = TheInstalled();
  std::lock_guard<std::recursive_mutex> lLock(lInstalled.mLock);
  lInstalled.mExiting = true;
  UnloadInstalledDrivers();
}

// The driver's configuration, or empty when it has none or (traced) must not be used.
std::string Configuration(const char* aService) {
  const std::string lFile = Profile::Machine("Services", aService).FileName();
  struct stat lStat {};
  if (lFile.empty() || stat(lFile.c_str(), &lStat) != 0) return {};
  // A privileged program takes a configuration only from where root alone can write: anyone else
  // could bind it to an interface of their choosing.
  if (SecureExecution()) {
    for (const std::string& lCheck : {lFile, ParentFolder(lFile)}) {
      const std::string lProblem = UntrustedReason(lCheck);
      if (!lProblem.empty()) {
        Trace("driver %s: configuration refused: %s", aService, lProblem.c_str());
        return {};
      }
    }
  }
  // The service record beside the parameters: start type 4 is a disabled service, and a stopped one
  // stays off until it is started again.
  const Profile lProfile(lFile);
  if (lProfile.GetInteger("Service", "Start", 2) == 4) {
    Trace("driver %s skipped: its service is disabled", aService);
    return {};
  }
  if (lProfile.GetInteger("Service", "Stopped", 0) == 1) {
    Trace("driver %s skipped: its service is stopped", aService);
    return {};
  }
  return lFile;
}

void* LoadDriver(const char* aService) {
  if (Configuration(aService).empty()) return nullptr;
  const std::string lFolder = BinariesFolder();
  if (lFolder.empty()) {
    Trace("driver %s skipped: the binaries folder is unknown", aService);
    return nullptr;
  }
  std::string lReason;
  void* lModule = LoadModuleFile(lFolder + "/" + aService + ModuleBuildSuffix() + ".so", &lReason);
  if (lModule == nullptr) {
    Trace("driver %s skipped: %s", aService, lReason.c_str());
    return nullptr;
  }
  auto lEntry = reinterpret_cast<DriverEntryFunction>(dlsym(lModule, kDriverEntryName));
  if (lEntry == nullptr) {
    Trace("driver %s skipped: its module has no entry %s", aService, kDriverEntryName);
    return nullptr;
  }
  const uint32_t lStatus = lEntry(aService);
  if (!IsSuccessStatus(lStatus)) {
    // The module stays mapped: a failing entry may have left something behind that still runs.
    Trace("driver %s skipped: its entry failed with status 0x%08X", aService, lStatus);
    return nullptr;
  }
  Trace("driver %s loaded", aService);
  return lModule;
}

}  // namespace

void LoadInstalledDrivers() {
  Installed& lInstalled = TheInstalled();
  if (lInstalled.mDone.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> lLock(lInstalled.mLock);
  if (lInstalled.mDone.load() || lInstalled.mLoading || lInstalled.mExiting) return;
  lInstalled.mLoading = true;
  for (const char* lService : kInstalledDrivers) {
    if (void* lModule = LoadDriver(lService)) lInstalled.mLoaded.emplace_back(lService, lModule);
  }
  // Registered after the modules' own static objects, so that the drivers stop before those go.
  if (!lInstalled.mLoaded.empty()) atexit(StopAtExit);
  lInstalled.mLoading = false;
  lInstalled.mDone.store(true, std::memory_order_release);
}

void UnloadInstalledDrivers() {
  Installed& lInstalled = TheInstalled();
  std::lock_guard<std::recursive_mutex> lLock(lInstalled.mLock);
  if (lInstalled.mLoading) return;
  for (auto lAt = lInstalled.mLoaded.rbegin(); lAt != lInstalled.mLoaded.rend(); ++lAt) {
    auto lUnload = reinterpret_cast<DriverUnloadFunction>(dlsym(lAt->second, kDriverUnloadName));
    if (lUnload != nullptr) lUnload();
  }
  lInstalled.mLoaded.clear();
  lInstalled.mDone.store(false, std::memory_order_release);
}

std::vector<std::string> LoadedDrivers() {
  Installed& lInstalled = TheInstalled();
  std::lock_guard<std::recursive_mutex> lLock(lInstalled.mLock);
  std::vector<std::string> lNames;
  for (const auto& lLoaded : lInstalled.mLoaded) lNames.push_back(lLoaded.first);
  return lNames;
}

}  // namespace qvp
