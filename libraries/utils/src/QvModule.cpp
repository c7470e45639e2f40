// Loading kit modules from the binaries folder.
#include "QvModule.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>

#include <qvp/module_path.h>

#include "QvLocation.h"
#include "QvResult.h"

namespace {

bool EndsWith(const std::string& aText, const char* aEnd) {
  const size_t lLength = strlen(aEnd);
  return aText.size() >= lLength && aText.compare(aText.size() - lLength, lLength, aEnd) == 0;
}

// A module that others may replace must not be loaded into the process.
bool WritableByOthers(const std::string& aPath) {
  struct stat lStat {};
  if (stat(aPath.c_str(), &lStat) != 0) return false;
  return (lStat.st_mode & S_IWOTH) != 0 && (lStat.st_mode & S_ISVTX) == 0;
}

void Tell(std::string* aReason, std::string aText) {
  if (aReason != nullptr) *aReason = std::move(aText);
}

}  // namespace

void* QvLoadKitModule(const char* aBaseName, std::string* aReason) noexcept {
  try {
    if (aBaseName == nullptr || *aBaseName == '\0' || strchr(aBaseName, '/') != nullptr) {
      Tell(aReason, "Invalid module name");
      return nullptr;
    }
    char lFolder[4096] = {};
    if (OstrelBinariesLocation(lFolder, sizeof(lFolder)) != QV_RESULT_OK || lFolder[0] != '/') {
      Tell(aReason, "The binaries folder is unknown");
      return nullptr;
    }
    // The same form as this library: the debug form carries the suffix.
    const std::string lSelf = qvp::ModuleFileName(reinterpret_cast<const void*>(&QvLoadKitModule));
    const char* lSuffix = EndsWith(lSelf, "_Dbg.so") ? "_Dbg" : "";
    const std::string lPath = std::string(lFolder) + "/lib" + aBaseName + lSuffix + ".so";
    struct stat lStat {};
    if (stat(lPath.c_str(), &lStat) != 0 || !S_ISREG(lStat.st_mode)) {
      Tell(aReason, lPath + " does not exist");
      return nullptr;
    }
    if (WritableByOthers(lPath) || WritableByOthers(lFolder)) {
      Tell(aReason, lPath + " can be written by others");
      return nullptr;
    }
    void* lHandle = dlopen(lPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lHandle == nullptr) {
      const char* lError = dlerror();
      Tell(aReason, lError != nullptr ? lError : lPath + " could not be loaded");
    }
    return lHandle;
  } catch (...) {
    Tell(aReason, "Unexpected exception");
    return nullptr;
  }
}
