// Loading kit modules from the binaries folder.
#include "QvModule.h"

#include <dlfcn.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>

#include <qvp/module_path.h>

#include "QvLocation.h"
#include "QvResult.h"

namespace {

bool EndsWith(const std::string& aText, const char* aEnd) {
  const size_t lLength = strlen(aEnd);
  return aText.size() >= lLength && aText.compare(aText.size() - lLength, lLength, aEnd) == 0;
}

// A module that others may replace must not be loaded into the process: neither one that others may
// write nor one that belongs to someone else than this user or root.
bool WritableByOthers(const std::string& aPath) {
  struct stat lStat {};
  if (stat(aPath.c_str(), &lStat) != 0) return false;
  return (lStat.st_mode & S_IWOTH) != 0 && (lStat.st_mode & S_ISVTX) == 0;
}
bool ForeignOwner(const std::string& aPath) {
  struct stat lStat {};
  if (stat(aPath.c_str(), &lStat) != 0) return false;
  return lStat.st_uid != 0 && lStat.st_uid != geteuid();
}

void Tell(std::string* aReason, std::string aText) {
  if (aReason != nullptr) *aReason = std::move(aText);
}

}  // namespace

const char* QvModuleBuildSuffix() noexcept {
  static const bool lDebug =
      EndsWith(qvp::ModuleFileName(reinterpret_cast<const void*>(&QvModuleBuildSuffix)), "_Dbg.so");
  return lDebug ? "_Dbg" : "";
}

std::string QvModuleFolder(std::string* aReason) noexcept {
  char lFolder[4096] = {};
  if (OstrelBinariesLocation(lFolder, sizeof(lFolder)) != QV_RESULT_OK || lFolder[0] != '/') {
    Tell(aReason, "The binaries folder is unknown");
    return {};
  }
  std::string lPath = lFolder;
  while (lPath.size() > 1 && lPath.back() == '/') lPath.pop_back();
  return lPath;
}

std::vector<std::string> QvListModuleFiles(const std::string& aFolder, const char* aPrefix,
                                           const char* aEnd) noexcept {
  std::vector<std::string> lNames;
  try {
    DIR* lDir = opendir(aFolder.c_str());
    if (lDir == nullptr) return lNames;
    const size_t lPrefix = strlen(aPrefix);
    while (const dirent* lEntry = readdir(lDir)) {
      const std::string lName = lEntry->d_name;
      if (lName.size() < lPrefix + strlen(aEnd) || lName.compare(0, lPrefix, aPrefix) != 0 ||
          !EndsWith(lName, aEnd))
        continue;
      struct stat lStat {};
      if (stat((aFolder + "/" + lName).c_str(), &lStat) == 0 && S_ISREG(lStat.st_mode))
        lNames.push_back(lName);
    }
    closedir(lDir);
    std::sort(lNames.begin(), lNames.end());
  } catch (...) {
    lNames.clear();
  }
  return lNames;
}

void* QvLoadModuleFile(const std::string& aPath, std::string* aReason) noexcept {
  try {
    const size_t lSlash = aPath.find_last_of('/');
    if (aPath.empty() || aPath[0] != '/' || lSlash == std::string::npos) {
      Tell(aReason, "Invalid module path " + aPath);
      return nullptr;
    }
    const std::string lFolder = lSlash == 0 ? "/" : aPath.substr(0, lSlash);
    struct stat lStat {};
    if (stat(aPath.c_str(), &lStat) != 0 || !S_ISREG(lStat.st_mode)) {
      Tell(aReason, aPath + " does not exist");
      return nullptr;
    }
    if (WritableByOthers(aPath) || WritableByOthers(lFolder)) {
      Tell(aReason, aPath + " can be written by others");
      return nullptr;
    }
    if (ForeignOwner(aPath) || ForeignOwner(lFolder)) {
      Tell(aReason, aPath + " belongs to another user");
      return nullptr;
    }
    void* lHandle = dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lHandle == nullptr) {
      const char* lError = dlerror();
      Tell(aReason, lError != nullptr ? lError : aPath + " could not be loaded");
    }
    return lHandle;
  } catch (...) {
    Tell(aReason, "Unexpected exception");
    return nullptr;
  }
}

void QvUnloadModuleFile(void* aHandle) noexcept {
  if (aHandle != nullptr) dlclose(aHandle);
}

void* QvLoadKitModule(const char* aBaseName, std::string* aReason) noexcept {
  try {
    if (aBaseName == nullptr || *aBaseName == '\0' || strchr(aBaseName, '/') != nullptr) {
      Tell(aReason, "Invalid module name");
      return nullptr;
    }
    const std::string lFolder = QvModuleFolder(aReason);
    if (lFolder.empty()) return nullptr;
    // The same form as this library: the debug form carries the suffix.
    return QvLoadModuleFile(lFolder + "/lib" + aBaseName + QvModuleBuildSuffix() + ".so", aReason);
  } catch (...) {
    Tell(aReason, "Unexpected exception");
    return nullptr;
  }
}
