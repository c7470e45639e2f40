// Loading kit modules from the binaries folder.
#include "QvModule.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstring>

#include <qvp/module_load.h>

namespace {

// The size check must come first: the subtraction is unsigned, so a name shorter than aEnd would
// wrap and make compare throw. An empty aEnd matches any text.
bool EndsWith(const std::string& aText, const char* aEnd) {
  const size_t lLength = strlen(aEnd);
  return aText.size() >= lLength && aText.compare(aText.size() - lLength, lLength, aEnd) == 0;
}

void Tell(std::string* aReason, std::string aText) {
  if (aReason != nullptr) *aReason = std::move(aText);
}

}  // namespace

const char* QvModuleBuildSuffix() noexcept { return qvp::ModuleBuildSuffix(); }

std::string QvModuleFolder(std::string* aReason) noexcept {
  try {
    std::string lPath = qvp::BinariesFolder();
    // Only an absolute path passes, since a relative one would depend on the current directory at
    // the time of loading.
    if (lPath.empty() || lPath[0] != '/') {
      Tell(aReason, "The binaries folder is unknown");
      return {};
    }
    return lPath;
  } catch (...) {
    Tell(aReason, "Unexpected exception");
    return {};
  }
}

// Gives bare file names without the folder. A folder that cannot be opened and an exception both
// end in an empty list.
std::vector<std::string> QvListModuleFiles(const std::string& aFolder, const char* aPrefix,
                                           const char* aEnd) noexcept {
  std::vector<std::string> lNames;
  try {
    DIR* lDir = opendir(aFolder.c_str());
    if (lDir == nullptr) return lNames;
    const size_t lPrefix = strlen(aPrefix);
    while (const dirent* lEntry = readdir(lDir)) {
      const std::string lName = lEntry->d_name;
      // The length test keeps prefix and end from sharing characters: with "ab" and "bc", the name
      // "abc" is refused because 3 is less than 4.
      if (lName.size() < lPrefix + strlen(aEnd) || lName.compare(0, lPrefix, aPrefix) != 0 ||
          !EndsWith(lName, aEnd))
        continue;
      struct stat lStat {};
      // stat follows links, so a link to a regular file is listed, while folders are dropped.
      if (stat((aFolder + "/" + lName).c_str(), &lStat) == 0 && S_ISREG(lStat.st_mode))
        lNames.push_back(lName);
    }
    closedir(lDir);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(lNames.begin(), lNames.end());
  } catch (...) {
    lNames.clear();
  }
  return lNames;
}

void* QvLoadModuleFile(const std::string& aPath, std::string* aReason) noexcept {
  try {
    return qvp::LoadModuleFile(aPath, aReason);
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
    if (aBaseName == nullptr) {
      Tell(aReason, "Invalid module name");
      return nullptr;
    }
    return qvp::LoadKitModule(aBaseName, aReason);
  } catch (...) {
    Tell(aReason, "Unexpected exception");
    return nullptr;
  }
}
