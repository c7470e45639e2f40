// The modules' one loader, the secure-execution test and the installation root.
#include <qvp/module_load.h>

#include <dlfcn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <qvp/module_path.h>

namespace qvp {
namespace {

// -1: ask the system; 0 or 1: a test's answer.
std::atomic<int> gSecureOverride{-1};

bool EndsWith(const std::string& aText, const char* aEnd) {
  const size_t lLength = strlen(aEnd);
  return aText.size() >= lLength && aText.compare(aText.size() - lLength, lLength, aEnd) == 0;
}

void Tell(std::string* aReason, std::string aText) {
  if (aReason != nullptr) *aReason = std::move(aText);
}

std::string ThisLibrary() { return ModuleFileName(reinterpret_cast<const void*>(&InstallationRoot)); }

}  // namespace

bool SecureExecution() {
  const int lOverride = gSecureOverride.load();
  if (lOverride >= 0) return lOverride != 0;
  return getauxval(AT_SECURE) != 0;
}

void SetSecureExecution(std::optional<bool> aSecure) { gSecureOverride = aSecure ? int(*aSecure) : -1; }

const char* RootVariable() {
  // A privileged program must not let its caller choose where its code and configuration come from.
  if (SecureExecution()) return nullptr;
  const char* lRoot = getenv("ORVEXGIGE_ROOT");
  return lRoot != nullptr && lRoot[0] != '\0' ? lRoot : nullptr;
}

std::string SysfsRoot() {
  const char* lRoot = SecureExecution() ? nullptr : getenv("QV_SYSFS_ROOT");
  return lRoot != nullptr && lRoot[0] != '\0' ? lRoot : "/sys";
}

std::string InstallationRoot() {
  if (const char* lRoot = RootVariable()) return lRoot;
  return ParentFolder(ParentFolder(ThisLibrary()));
}

std::string BinariesFolder() {
  std::string lFolder;
  if (const char* lRoot = RootVariable()) {
    lFolder = std::string(lRoot) + "/Binaries";
  } else {
    lFolder = ParentFolder(ThisLibrary());
  }
  while (lFolder.size() > 1 && lFolder.back() == '/') lFolder.pop_back();
  return lFolder;
}

const char* ModuleBuildSuffix() {
  static const bool lDebug = EndsWith(ThisLibrary(), "_Dbg.so");
  return lDebug ? "_Dbg" : "";
}

std::string UntrustedReason(const std::string& aPath) {
  struct stat lStat {};
  if (stat(aPath.c_str(), &lStat) != 0) return aPath + " does not exist";
  if (SecureExecution()) {
    if (lStat.st_uid != 0) return aPath + " does not belong to root";
    if ((lStat.st_mode & S_IWOTH) != 0 || ((lStat.st_mode & S_IWGRP) != 0 && lStat.st_gid != 0))
      return aPath + " can be written by others";
    return {};
  }
  // A folder's sticky bit keeps others from replacing what they do not own; a file's means nothing.
  if ((lStat.st_mode & S_IWOTH) != 0 && (!S_ISDIR(lStat.st_mode) || (lStat.st_mode & S_ISVTX) == 0))
    return aPath + " can be written by others";
  if (lStat.st_uid != 0 && lStat.st_uid != geteuid()) return aPath + " belongs to another user";
  return {};
}

void* LoadModuleFile(const std::string& aPath, std::string* aReason) {
  try {
    const size_t lSlash = aPath.find_last_of('/');
    if (aPath.empty() || aPath[0] != '/' || lSlash == std::string::npos) {
      Tell(aReason, "Invalid module path " + aPath);
      return nullptr;
    }
    struct stat lStat {};
    if (stat(aPath.c_str(), &lStat) != 0 || !S_ISREG(lStat.st_mode)) {
      Tell(aReason, aPath + " does not exist");
      return nullptr;
    }
    for (const std::string& lCheck : {aPath, lSlash == 0 ? std::string("/") : aPath.substr(0, lSlash)}) {
      std::string lProblem = UntrustedReason(lCheck);
      if (!lProblem.empty()) {
        Tell(aReason, lProblem);
        return nullptr;
      }
    }
    void* lHandle = dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lHandle == nullptr) {
      const char* lError = dlerror();
      Tell(aReason, lError != nullptr ? std::string(lError) : aPath + " could not be loaded");
    }
    return lHandle;
  } catch (...) {
    Tell(aReason, "Not enough memory");
    return nullptr;
  }
}

void* LoadKitModule(const std::string& aBaseName, std::string* aReason) {
  try {
    if (aBaseName.empty() || aBaseName.find('/') != std::string::npos) {
      Tell(aReason, "Invalid module name");
      return nullptr;
    }
    const std::string lFolder = BinariesFolder();
    if (lFolder.empty() || lFolder[0] != '/') {
      Tell(aReason, "The binaries folder is unknown");
      return nullptr;
    }
    return LoadModuleFile(lFolder + "/lib" + aBaseName + ModuleBuildSuffix() + ".so", aReason);
  } catch (...) {
    Tell(aReason, "Not enough memory");
    return nullptr;
  }
}

}  // namespace qvp
