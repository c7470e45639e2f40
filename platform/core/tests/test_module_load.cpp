// The one module loader against a tree others could change: what is checked is what is loaded, and
// every folder on the way, link targets included, must be out of others' reach.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <qvp/driver.h>
#include <qvp/module_load.h>
#include <qvp/module_path.h>

#include "temp_folder.h"

namespace moduleloadtest {

// The second user of the tests (nobody): only root can give files to it.
constexpr uid_t kOther = 65534;

struct SecureExecutionAs {
  explicit SecureExecutionAs(bool aSecure) { qvp::SetSecureExecution(aSecure); }
  ~SecureExecutionAs() { qvp::SetSecureExecution(std::nullopt); }
};

struct BeforeLoad {
  explicit BeforeLoad(std::function<void(const std::string&)> aHook) {
    qvp::SetBeforeModuleLoadHook(std::move(aHook));
  }
  ~BeforeLoad() { qvp::SetBeforeModuleLoadHook(nullptr); }
};

// A scratch tree in a fresh folder of this user's (0700 below the system's sticky temporary folder).
class Scratch {
 public:
  std::string Path(const std::string& aName) const { return mFolder.File(aName); }
  std::string Folder(const std::string& aName) const {
    std::filesystem::create_directories(Path(aName));
    chmod(Path(aName).c_str(), 0755);
    return Path(aName);
  }
  // The test driver (it has the driver entry) or another module without it, at aName.
  std::string Module(const std::string& aName, bool aDriver = true) const {
    Folder(qvp::ParentFolder(aName));
    std::filesystem::copy_file(aDriver ? QV_DRIVER_TEST_MODULE : QV_BINARIES_DIR "/QvComTestPlain.so",
                               Path(aName), std::filesystem::copy_options::overwrite_existing);
    chmod(Path(aName).c_str(), 0755);
    return Path(aName);
  }

 private:
  qvtest::TempFolder mFolder;
};

// Loads aPath: true when it loaded the test driver (and then the loader names the file checked).
bool LoadsDriver(const std::string& aPath, const std::string& aChecked, std::string* aReason = nullptr) {
  std::string lReason;
  void* lHandle = qvp::LoadModuleFile(aPath, &lReason);
  if (aReason != nullptr) *aReason = lReason;
  if (lHandle == nullptr) return false;
  void* lEntry = dlsym(lHandle, qvp::kDriverEntryName);
  if (lEntry != nullptr) {
    EXPECT_EQ(aChecked, qvp::ModuleFileName(lEntry));
  }
  dlclose(lHandle);
  return lEntry != nullptr;
}

}  // namespace moduleloadtest

using moduleloadtest::kOther;
using moduleloadtest::LoadsDriver;
using moduleloadtest::Scratch;

TEST(ModuleLoad, WhatIsLoadedIsTheFileChecked) {
  Scratch lTree;
  const std::string lPath = lTree.Module("kit/Binaries/module.so");
  lTree.Module("swapped/Binaries/module.so", false);
  // Between the check and the load, the folder above is swapped for one holding another module: the
  // module loaded is still the one checked.
  int lSwaps = 0;
  {
    moduleloadtest::BeforeLoad lHook([&](const std::string& aChecked) {
      EXPECT_EQ(lPath, aChecked);
      std::filesystem::rename(lTree.Path("kit"), lTree.Path("kit.old"));
      std::filesystem::rename(lTree.Path("swapped"), lTree.Path("kit"));
      ++lSwaps;
    });
    std::string lReason;
    EXPECT_TRUE(LoadsDriver(lPath, lPath, &lReason)) << lReason;
  }
  ASSERT_EQ(1, lSwaps);
  // The swap did happen: the path now leads to the other module, which a load by name would have mapped.
  std::string lReason;
  void* lOther = qvp::LoadModuleFile(lPath, &lReason);
  ASSERT_NE(nullptr, lOther) << lReason;
  EXPECT_EQ(nullptr, dlsym(lOther, qvp::kDriverEntryName));
  dlclose(lOther);
  // Failures name the file checked, not the descriptor the loader was given.
  qvtest::WriteFile(lTree.Path("kit/Binaries/junk.so"), "not a module");
  chmod(lTree.Path("kit/Binaries/junk.so").c_str(), 0644);
  EXPECT_EQ(nullptr, qvp::LoadModuleFile(lTree.Path("kit/Binaries/junk.so"), &lReason));
  EXPECT_EQ(0u, lReason.find(lTree.Path("kit/Binaries/junk.so"))) << lReason;
  EXPECT_EQ(std::string::npos, lReason.find("/proc/")) << lReason;
}

// A module already loaded under its path is that module, and leaves nothing that a later load of
// another file could be mistaken for.
TEST(ModuleLoad, AModuleLoadedBeforeIsTakenAndTheNextFileIsItsOwn) {
  Scratch lTree;
  const std::string lDriver = lTree.Module("kit/Binaries/driver.so");
  const std::string lPlain = lTree.Module("kit/Binaries/plain.so", false);
  void* lByPath = dlopen(lDriver.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lByPath) << dlerror();
  for (int i = 0; i < 2; ++i) {
    std::string lReason;
    void* lAgain = qvp::LoadModuleFile(lDriver, &lReason);
    EXPECT_EQ(lByPath, lAgain) << lReason;
    if (lAgain != nullptr) dlclose(lAgain);
    void* lOther = qvp::LoadModuleFile(lPlain, &lReason);
    ASSERT_NE(nullptr, lOther) << lReason;
    EXPECT_NE(lByPath, lOther) << "the other file was handed the module loaded before";
    EXPECT_EQ(nullptr, dlsym(lOther, qvp::kDriverEntryName));
    dlclose(lOther);
  }
  dlclose(lByPath);
}

TEST(ModuleLoad, EveryFolderAboveMustBeOutOfOthersReach) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to a second user needs root";
  Scratch lTree;
  const std::string lPath = lTree.Module("a/b/Binaries/module.so");
  struct Case {
    const char* mName;  // changed for the case, then restored
    mode_t mMode;
    uid_t mOwner;
    gid_t mGroup;
    bool mSecure;
    const char* mReason;  // after the path; empty: loaded
  };
  const Case kCases[] = {
      {"a", 0777, 0, 0, false, " can be written by others (anyone)"},
      {"a/b", 0757, 0, 0, false, " can be written by others (anyone)"},
      {"a", 0755, kOther, kOther, false, " belongs to another user (uid 65534)"},
      {"a", 0755, kOther, kOther, true, " does not belong to root"},
      // Group-writable: refused whatever the mode of execution, unless the group is root's.
      {"a/b", 0775, 0, kOther, false, " can be written by others (its group 65534)"},
      {"a/b/Binaries", 0775, 0, kOther, true, " can be written by others (its group 65534)"},
      {"a/b/Binaries/module.so", 0775, 0, kOther, false, " can be written by others (its group 65534)"},
      {"a/b/Binaries/module.so", 0757, 0, 0, false, " can be written by others (anyone)"},
      {"a/b/Binaries", 0775, 0, 0, true, ""},
      // A sticky folder of root's, as /tmp: others may add to it but replace nothing of ours.
      {"a", 01777, 0, 0, false, ""},
      {"a", 01777, 0, 0, true, ""},
      {"a", 01777, kOther, kOther, false, " belongs to another user (uid 65534)"},
  };
  for (const Case& lCase : kCases) {
    const std::string lChanged = lTree.Path(lCase.mName);
    struct stat lOld {};
    ASSERT_EQ(0, stat(lChanged.c_str(), &lOld));
    ASSERT_EQ(0, chown(lChanged.c_str(), lCase.mOwner, lCase.mGroup));
    ASSERT_EQ(0, chmod(lChanged.c_str(), lCase.mMode));
    moduleloadtest::SecureExecutionAs lSecure(lCase.mSecure);
    std::string lReason;
    const bool lLoaded = LoadsDriver(lPath, lPath, &lReason);
    const std::string lWhat = std::string(lCase.mName) + " " + std::to_string(lCase.mMode);
    if (*lCase.mReason == '\0') {
      EXPECT_TRUE(lLoaded) << lWhat << ": " << lReason;
    } else {
      EXPECT_FALSE(lLoaded) << lWhat;
      EXPECT_EQ(lChanged + lCase.mReason, lReason) << lWhat;
      EXPECT_EQ(lReason, qvp::UntrustedReason(lPath)) << lWhat;
    }
    ASSERT_EQ(0, chown(lChanged.c_str(), lOld.st_uid, lOld.st_gid));
    ASSERT_EQ(0, chmod(lChanged.c_str(), lOld.st_mode & 07777));
  }
  // The temporary folder the tests work in is such a sticky folder: the scratch tree itself passes.
  EXPECT_EQ("", qvp::UntrustedReason(lPath));
}

TEST(ModuleLoad, SymbolicLinksLeadOnlyWhereThePathItselfCould) {
  Scratch lTree;
  const std::string lTrusted = lTree.Module("kit/Lib/module.so");
  const std::string lOpen = lTree.Module("open/module.so");
  chmod(lTree.Path("open").c_str(), 0777);
  lTree.Folder("kit/Binaries");
  struct Case {
    const char* mLink;  // made in the tree
    const char* mTarget;
    const char* mProblem;  // the folder at fault, or empty: loaded
  };
  const Case kCases[] = {
      // Into a folder anyone may write: by file or by folder, absolute or relative.
      {"kit/Binaries/module.so", "open/module.so", "open"},
      {"kit/Binaries/module.so", "../../open/module.so", "open"},
      {"kit/Binaries", "open", "open"},
      // Within trusted folders a link is followed (as the system's /lib to /usr/lib).
      {"kit/Binaries/module.so", "kit/Lib/module.so", ""},
      {"kit/Binaries/module.so", "../Lib/module.so", ""},
  };
  for (const Case& lCase : kCases) {
    std::error_code lError;
    std::filesystem::remove_all(lTree.Path("kit/Binaries"), lError);
    lTree.Folder(qvp::ParentFolder(lCase.mLink));
    const std::string lTarget = lCase.mTarget[0] == '.' ? lCase.mTarget : lTree.Path(lCase.mTarget);
    ASSERT_EQ(0, symlink(lTarget.c_str(), lTree.Path(lCase.mLink).c_str())) << lCase.mLink;
    std::string lReason;
    const std::string lPath = lTree.Path("kit/Binaries/module.so");
    const bool lLoaded = LoadsDriver(lPath, *lCase.mProblem == '\0' ? lTrusted : lOpen, &lReason);
    if (*lCase.mProblem == '\0') {
      EXPECT_TRUE(lLoaded) << lCase.mLink << " -> " << lTarget << ": " << lReason;
    } else {
      EXPECT_FALSE(lLoaded) << lCase.mLink << " -> " << lTarget;
      EXPECT_EQ(lTree.Path(lCase.mProblem) +
                    " can be written by others (anyone) (reached through the symbolic link " +
                    lTree.Path(lCase.mLink) + ")",
                lReason);
    }
  }
  // A link of another user's, even in a folder the link could be in, is not followed.
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to a second user needs root";
  std::filesystem::remove_all(lTree.Path("kit/Binaries"));
  lTree.Folder("kit/Binaries");
  ASSERT_EQ(0, symlink(lTrusted.c_str(), lTree.Path("kit/Binaries/module.so").c_str()));
  ASSERT_EQ(0, lchown(lTree.Path("kit/Binaries/module.so").c_str(), kOther, kOther));
  std::string lReason;
  EXPECT_FALSE(LoadsDriver(lTree.Path("kit/Binaries/module.so"), lTrusted, &lReason));
  EXPECT_EQ(lTree.Path("kit/Binaries/module.so") + " belongs to another user (uid 65534)", lReason);
}
