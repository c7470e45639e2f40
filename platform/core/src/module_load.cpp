// The modules' one loader, the secure-execution test and the installation root.
#include <qvp/module_load.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include <qvp/module_path.h>

namespace qvp {
namespace {

// -1: ask the system; 0 or 1: a test's answer.
std::atomic<int> gSecureOverride{-1};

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

namespace {

// A relative root ("ORVEXGIGE_ROOT=build") names a folder from where the program was started; the
// module loader takes only absolute folders, so it is made absolute here rather than refused later
// as an unknown binaries folder.
std::string AbsoluteRoot(const char* aRoot) {
  if (aRoot[0] == '/') return aRoot;
  char lCurrent[PATH_MAX];
  if (getcwd(lCurrent, sizeof lCurrent) == nullptr) return aRoot;
  return std::string(lCurrent) + "/" + aRoot;
}

}  // namespace

std::string InstallationRoot() {
  if (const char* lRoot = RootVariable()) return AbsoluteRoot(lRoot);
  return ParentFolder(ParentFolder(ThisLibrary()));
}

std::string BinariesFolder() {
  std::string lFolder;
  if (const char* lRoot = RootVariable()) {
    lFolder = AbsoluteRoot(lRoot) + "/Binaries";
  } else {
    lFolder = ParentFolder(ThisLibrary());
  }
  while (lFolder.size() > 1 && lFolder.back() == '/') lFolder.pop_back();
  return lFolder;
}

const char* ModuleBuildSuffix() {
  // The library's file carries the kit's version after ".so" ("libQvUtilsLib_Dbg.so.0.1").
  static const bool lDebug = [] {
    const std::string lName = ThisLibrary();
    const size_t lAt = lName.rfind("_Dbg.so");
    return lAt != std::string::npos && lName.find('/', lAt) == std::string::npos &&
           (lAt + 7 == lName.size() || lName[lAt + 7] == '.');
  }();
  return lDebug ? "_Dbg" : "";
}

namespace {

// The name under which the loader knows a module it was given as an open file: unique while that
// descriptor stays open, so it stays open as long as a module of that name is loaded.
std::string DescriptorName(int aFile) { return "/proc/self/fd/" + std::to_string(aFile); }

// One load at a time (a module's constructors may load another); gNamesLock guards the table alone,
// so that those constructors can ask for their own file name.
std::recursive_mutex gLoadLock;
std::mutex gNamesLock;
// Never destroyed: modules may ask for their names while the process ends.
auto& gBeforeLoadHook = *new std::function<void(const std::string&)>();
// The descriptors of the modules loaded by file, with the path that was checked; those in the middle
// of a load are kept whatever the loader's list says.
auto& gLoadedByFile = *new std::map<int, std::string>();
auto& gLoading = *new std::set<int>();

int CollectLoadedName(dl_phdr_info* aInfo, size_t /*aSize*/, void* aNames) {
  if (aInfo->dlpi_name != nullptr && aInfo->dlpi_name[0] != '\0')
    static_cast<std::set<std::string>*>(aNames)->insert(aInfo->dlpi_name);
  return 0;
}

// The loaded object that is the file aStat describes, found by its device and inode: its loaded name.
struct LoadedFile {
  dev_t mDevice;
  ino_t mInode;
  std::string mName;
};
int FindLoadedFile(dl_phdr_info* aInfo, size_t /*aSize*/, void* aFile) {
  LoadedFile& lFile = *static_cast<LoadedFile*>(aFile);
  struct stat lStat {};
  if (aInfo->dlpi_name == nullptr || aInfo->dlpi_name[0] != '/' || stat(aInfo->dlpi_name, &lStat) != 0)
    return 0;
  if (lStat.st_dev != lFile.mDevice || lStat.st_ino != lFile.mInode) return 0;
  lFile.mName = aInfo->dlpi_name;
  return 1;
}

// Closes the descriptors whose modules are no longer loaded under their names (unloaded, or found
// to be a module loaded before under another name). Called with gLoadLock held.
void ForgetUnloaded() {
  std::set<std::string> lNames;
  dl_iterate_phdr(CollectLoadedName, &lNames);
  std::lock_guard<std::mutex> lLock(gNamesLock);
  for (auto lAt = gLoadedByFile.begin(); lAt != gLoadedByFile.end();) {
    if (gLoading.count(lAt->first) != 0 || lNames.count(DescriptorName(lAt->first)) != 0) {
      ++lAt;
      continue;
    }
    close(lAt->first);
    lAt = gLoadedByFile.erase(lAt);
  }
}

// Why a file or folder with this status could be replaced or changed by someone else than root (and
// this user, unless aRootOnly), or empty.
std::string StatusProblem(const std::string& aPath, const struct stat& aStat, bool aRootOnly) {
  if (aRootOnly) {
    if (aStat.st_uid != 0) return aPath + " does not belong to root";
  } else if (aStat.st_uid != 0 && aStat.st_uid != geteuid()) {
    return aPath + " belongs to another user (uid " + std::to_string(aStat.st_uid) + ")";
  }
  if (S_ISLNK(aStat.st_mode)) return {};  // a link's own mode means nothing
  // Others may add entries to a sticky folder of root's (as /tmp), but replace none they do not own.
  if (S_ISDIR(aStat.st_mode) && (aStat.st_mode & S_ISVTX) != 0 && aStat.st_uid == 0) return {};
  if ((aStat.st_mode & S_IWOTH) != 0) return aPath + " can be written by others (anyone)";
  if ((aStat.st_mode & S_IWGRP) != 0 && aStat.st_gid != 0)
    return aPath + " can be written by others (its group " + std::to_string(aStat.st_gid) + ")";
  return {};
}

std::vector<std::string> Components(const std::string& aPath) {
  std::vector<std::string> lParts;
  size_t lAt = 0;
  while (lAt <= aPath.size()) {
    size_t lSlash = aPath.find('/', lAt);
    if (lSlash == std::string::npos) lSlash = aPath.size();
    if (lSlash > lAt) lParts.push_back(aPath.substr(lAt, lSlash - lAt));
    lAt = lSlash + 1;
  }
  return lParts;
}

struct OpenedPath {
  int mFile = -1;     // O_PATH descriptor of the last component, or -1 with mProblem
  std::string mPath;  // the path as walked, without links, "." or ".."
  std::string mProblem;
  struct stat mStat {};
};

// Walks aPath from "/" one component at a time, each opened relative to the folder before it without
// following it, checked, then used: what is checked is what is opened, whatever is renamed meanwhile.
// A symbolic link is followed by walking its target the same way (from "/" when absolute), so that it
// leads nowhere the path itself could not.
OpenedPath OpenChecked(const std::string& aPath, bool aRootOnly) {
  OpenedPath lResult;
  if (aPath.empty() || aPath[0] != '/') {
    lResult.mProblem = "Invalid path " + aPath;
    return lResult;
  }
  std::vector<int> lFolders;  // descriptors from "/" down
  std::vector<std::string> lNames;
  std::string lLink;  // the last symbolic link followed, for the messages
  auto lClose = [&lFolders] {
    for (int lFile : lFolders) close(lFile);
    lFolders.clear();
  };
  auto lHere = [&lNames](const std::string& aLast) {
    std::string lPath;
    for (const std::string& lName : lNames) lPath += "/" + lName;
    if (!aLast.empty()) return lPath + "/" + aLast;
    return lPath.empty() ? std::string("/") : lPath;
  };
  auto lFail = [&](std::string aProblem) {
    lClose();
    if (!lLink.empty()) aProblem += " (reached through the symbolic link " + lLink + ")";
    lResult.mProblem = std::move(aProblem);
    return lResult;
  };
  auto lOpenRoot = [&]() -> std::string {
    lClose();
    lNames.clear();
    const int lRoot = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (lRoot < 0) return "/ cannot be opened";
    lFolders.push_back(lRoot);
    struct stat lStat {};
    if (fstat(lRoot, &lStat) != 0) return "/ cannot be read";
    return StatusProblem("/", lStat, aRootOnly);
  };
  if (std::string lProblem = lOpenRoot(); !lProblem.empty()) return lFail(lProblem);
  std::deque<std::string> lPending;
  for (std::string& lPart : Components(aPath)) lPending.push_back(std::move(lPart));
  int lLinks = 0;
  int lLast = -1;
  struct stat lLastStat {};
  while (!lPending.empty()) {
    const std::string lName = lPending.front();
    lPending.pop_front();
    if (lName == ".") continue;
    if (lName == "..") {
      if (lFolders.size() > 1) {
        close(lFolders.back());
        lFolders.pop_back();
        lNames.pop_back();
      }
      continue;
    }
    const std::string lPath = lHere(lName);
    const int lFile = openat(lFolders.back(), lName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (lFile < 0) return lFail(lPath + (errno == ENOENT ? " does not exist" : " cannot be opened"));
    struct stat lStat {};
    if (fstat(lFile, &lStat) != 0) {
      close(lFile);
      return lFail(lPath + " cannot be read");
    }
    if (std::string lProblem = StatusProblem(lPath, lStat, aRootOnly); !lProblem.empty()) {
      close(lFile);
      return lFail(lProblem);
    }
    if (S_ISLNK(lStat.st_mode)) {
      std::string lTarget(PATH_MAX, '\0');
      const ssize_t lLength = readlinkat(lFile, "", lTarget.data(), lTarget.size());
      close(lFile);
      if (lLength <= 0 || size_t(lLength) >= lTarget.size()) return lFail(lPath + " cannot be read");
      if (++lLinks > 40) return lFail(lPath + " is one symbolic link too many");
      lTarget.resize(size_t(lLength));
      lLink = lPath;
      if (lTarget[0] == '/') {
        if (std::string lProblem = lOpenRoot(); !lProblem.empty()) return lFail(lProblem);
      }
      std::vector<std::string> lParts = Components(lTarget);
      lPending.insert(lPending.begin(), lParts.begin(), lParts.end());
      continue;
    }
    if (lPending.empty()) {
      lLast = lFile;
      lLastStat = lStat;
      lNames.push_back(lName);
      break;
    }
    if (!S_ISDIR(lStat.st_mode)) {
      close(lFile);
      return lFail(lPath + " is not a folder");
    }
    lFolders.push_back(lFile);
    lNames.push_back(lName);
  }
  if (lLast < 0) {
    // The path ends at a folder already open ("/", or a trailing ".."): the deepest one is it.
    lLast = lFolders.back();
    lFolders.pop_back();
    fstat(lLast, &lLastStat);
  }
  lResult.mPath = lHere("");
  lClose();
  lResult.mFile = lLast;
  lResult.mStat = lLastStat;
  return lResult;
}

}  // namespace

std::string UntrustedPathReason(const std::string& aPath, bool aRootOnly) {
  try {
    OpenedPath lOpened = OpenChecked(aPath, aRootOnly);
    if (lOpened.mFile >= 0) close(lOpened.mFile);
    return lOpened.mProblem;
  } catch (...) {
    return "Not enough memory";
  }
}

std::string UntrustedReason(const std::string& aPath) {
  return UntrustedPathReason(aPath, SecureExecution());
}

void SetBeforeModuleLoadHook(std::function<void(const std::string&)> aHook) {
  std::lock_guard<std::recursive_mutex> lLock(gLoadLock);
  gBeforeLoadHook = std::move(aHook);
}

std::string LoadedModulePath(const char* aLoaderName) {
  if (aLoaderName == nullptr || strncmp(aLoaderName, "/proc/self/fd/", 14) != 0) return {};
  char* lEnd = nullptr;
  const long lFile = strtol(aLoaderName + 14, &lEnd, 10);
  if (lEnd == aLoaderName + 14 || *lEnd != '\0') return {};
  std::lock_guard<std::mutex> lLock(gNamesLock);
  auto lFound = gLoadedByFile.find(int(lFile));
  return lFound != gLoadedByFile.end() ? lFound->second : std::string();
}

void* LoadModuleFile(const std::string& aPath, std::string* aReason) {
  try {
    if (aPath.empty() || aPath[0] != '/' || aPath.back() == '/') {
      Tell(aReason, "Invalid module path " + aPath);
      return nullptr;
    }
    OpenedPath lOpened = OpenChecked(aPath, SecureExecution());
    if (lOpened.mFile < 0) {
      Tell(aReason, lOpened.mProblem);
      return nullptr;
    }
    if (!S_ISREG(lOpened.mStat.st_mode)) {
      close(lOpened.mFile);
      Tell(aReason, lOpened.mPath + " is not a file");
      return nullptr;
    }
    // The loader opens the very file checked, through its descriptor: renaming anything on the path
    // from now on changes nothing.
    std::lock_guard<std::recursive_mutex> lLock(gLoadLock);
    ForgetUnloaded();
    // A file loaded already (under its path, or through a descriptor still open) is taken by its loaded
    // name, only while it stays loaded. Loaded through a new descriptor, the loader would keep that
    // descriptor's name as another name of the module after the descriptor is closed, and a later load
    // whose descriptor gets the same number would be handed this module instead of its own file.
    LoadedFile lLoaded{lOpened.mStat.st_dev, lOpened.mStat.st_ino, {}};
    dl_iterate_phdr(FindLoadedFile, &lLoaded);
    if (!lLoaded.mName.empty()) {
      if (void* lHandle = dlopen(lLoaded.mName.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        close(lOpened.mFile);
        return lHandle;
      }
    }
    const std::string lName = DescriptorName(lOpened.mFile);
    {
      std::lock_guard<std::mutex> lNames(gNamesLock);
      gLoadedByFile[lOpened.mFile] = lOpened.mPath;
      gLoading.insert(lOpened.mFile);
    }
    if (gBeforeLoadHook) gBeforeLoadHook(lOpened.mPath);
    void* lHandle = dlopen(lName.c_str(), RTLD_NOW | RTLD_LOCAL);
    {
      std::lock_guard<std::mutex> lNames(gNamesLock);
      gLoading.erase(lOpened.mFile);
    }
    if (lHandle == nullptr) {
      const char* lError = dlerror();
      std::string lText = lError != nullptr ? std::string(lError) : lName + ": could not be loaded";
      for (size_t lAt = lText.find(lName); lAt != std::string::npos; lAt = lText.find(lName, lAt + 1))
        lText.replace(lAt, lName.size(), lOpened.mPath);
      Tell(aReason, lText);
    }
    // A module loaded before under another name is that one: this descriptor is not needed then.
    ForgetUnloaded();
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
