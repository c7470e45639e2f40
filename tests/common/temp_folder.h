// Test helpers for files and the environment: a fresh folder removed at the end of the test, an
// environment variable set or unset for the life of an object, whole-file reads and writes, and a
// limit on file sizes that makes writes fail as on a full disk, and an installation root with a driver
// module.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qvtest {

class TempFolder {
 public:
  TempFolder() {
    std::string lTemplate = (std::filesystem::temp_directory_path() / "qvtest.XXXXXX").string();
    if (mkdtemp(lTemplate.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    mPath = lTemplate;
  }
  ~TempFolder() {
    std::error_code lError;
    // Read-only files and folders made by a test must not stop the clean-up.
    std::filesystem::permissions(mPath, std::filesystem::perms::owner_all, lError);
    for (auto& lEntry : std::filesystem::recursive_directory_iterator(mPath, lError)) {
      std::filesystem::permissions(lEntry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, lError);
    }
    std::filesystem::remove_all(mPath, lError);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return mPath; }
  std::string File(const std::string& aName) const { return mPath + "/" + aName; }

 private:
  std::string mPath;
};

// Sets (or, with a null value, unsets) a variable and restores the earlier state at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* aName, const char* aValue) : mName(aName) {
    if (const char* lOld = getenv(aName)) mOld = lOld;
    if (aValue != nullptr) {
      setenv(aName, aValue, 1);
    } else {
      unsetenv(aName);
    }
  }
  ~ScopedEnv() {
    if (mOld) {
      setenv(mName.c_str(), mOld->c_str(), 1);
    } else {
      unsetenv(mName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string mName;
  std::optional<std::string> mOld;
};

inline std::string ReadFile(const std::string& aPath) {
  std::ifstream lFile(aPath, std::ios::binary);
  std::ostringstream lText;
  lText << lFile.rdbuf();
  return lText.str();
}

inline void WriteFile(const std::string& aPath, const std::string& aText) {
  std::ofstream lFile(aPath, std::ios::binary | std::ios::trunc);
  lFile << aText;
  if (!lFile) ADD_FAILURE() << "cannot write " << aPath;
}

// An installation root at aRoot: the driver module aModule copied into its Binaries folder, both only
// their owner may write (as the driver host wants them), and Config/Services for the driver's profile.
inline void InstallDriverModule(const std::string& aRoot, const std::string& aModule) {
  std::filesystem::create_directories(aRoot + "/Binaries");
  std::filesystem::create_directories(aRoot + "/Config/Services");
  chmod((aRoot + "/Binaries").c_str(), 0755);
  const std::string lModule = aRoot + "/Binaries/" + std::filesystem::path(aModule).filename().string();
  std::filesystem::copy_file(aModule, lModule);
  chmod(lModule.c_str(), 0755);
}

// While it lives, no file of the process can grow beyond aBytes: a write past that point fails with
// EFBIG after writing what fits, as a write to a full disk fails with ENOSPC. Real writes through the
// kernel, no root needed; the limit is the process's, so the test must write nothing else meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t aBytes) {
    // Without this the write would end the process with SIGXFSZ instead of failing.
    mOldHandler = signal(SIGXFSZ, SIG_IGN);
    if (getrlimit(RLIMIT_FSIZE, &mOld) != 0) ADD_FAILURE() << "cannot read the file size limit";
    rlimit lLimit = mOld;
    lLimit.rlim_cur = aBytes;
    if (setrlimit(RLIMIT_FSIZE, &lLimit) != 0) ADD_FAILURE() << "cannot set the file size limit";
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &mOld);
    signal(SIGXFSZ, mOldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit mOld{};
  sighandler_t mOldHandler;
};

}  // namespace qvtest
