// The one module loader's rules, secure execution, and the driver host's loading of the drivers that
// installation roots configure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qvp/driver.h>
#include <qvp/module_load.h>
#include <qvp/module_path.h>

#include "temp_folder.h"

namespace {

// Secure execution as a test sets it, the system's answer again at the end.
struct SecureExecutionAs {
  explicit SecureExecutionAs(bool aSecure) { qvp::SetSecureExecution(aSecure); }
  ~SecureExecutionAs() { qvp::SetSecureExecution(std::nullopt); }
};

// An installation root with driver modules and profiles, named by ORVEXGIGE_ROOT while it lives; the
// drivers loaded from it are stopped at its end.
class InstalledRoot {
 public:
  InstalledRoot() : mEnv("ORVEXGIGE_ROOT", mRoot.Path().c_str()) {
    std::filesystem::create_directories(Binaries());
    std::filesystem::create_directories(mRoot.Path() + "/Config/Services");
    chmod(Binaries().c_str(), 0755);
    qvp::UnloadInstalledDrivers();
  }
  ~InstalledRoot() { qvp::UnloadInstalledDrivers(); }

  std::string Binaries() const { return mRoot.Path() + "/Binaries"; }
  // The test driver as the module of aService, in the form this build loads.
  std::string Install(const std::string& aService, mode_t aMode = 0755) const {
    const std::string lPath = Binaries() + "/" + aService + qvp::ModuleBuildSuffix() + ".so";
    std::filesystem::copy_file(QV_DRIVER_TEST_MODULE, lPath,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(lPath.c_str(), aMode);
    return lPath;
  }
  void Configure(const std::string& aService, const std::string& aText = "[Parameters]\n") const {
    qvtest::WriteFile(mRoot.Path() + "/Config/Services/" + aService + ".ini", aText);
  }
  std::string File(const std::string& aName) const { return mRoot.File(aName); }

 private:
  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mEnv;
};

bool TestDriverPublished(const std::string& aService) {
  return qvp::OpenDriver("\\Device\\QvTestDriver_" + aService) != nullptr;
}

}  // namespace

TEST(ModuleLoad, OnlyFilesNoOneElseCanReplaceAreTrusted) {
  qvtest::TempFolder lFolder;
  const std::string lFile = lFolder.File("module.so");
  qvtest::WriteFile(lFile, "x");
  const bool lRoot = geteuid() == 0;
  struct Case {
    mode_t mMode;
    bool mSecure;
    bool mStranger;  // owned by another user than this one and root (needs root to arrange)
    const char* mReason;
  };
  const Case kCases[] = {
      {.mMode = 0644, .mSecure = false, .mStranger = false, .mReason = ""},
      {.mMode = 0646, .mSecure = false, .mStranger = false, .mReason = "can be written by others"},
      {.mMode = 0644, .mSecure = false, .mStranger = true, .mReason = "belongs to another user"},
      // Under secure execution only root may own it, and no one but root may write it.
      {.mMode = 0644, .mSecure = true, .mStranger = false, .mReason = lRoot ? "" : "does not belong to root"},
      {.mMode = 0646,
       .mSecure = true,
       .mStranger = false,
       .mReason = lRoot ? "can be written by others" : "does not belong to root"},
      {.mMode = 0644, .mSecure = true, .mStranger = true, .mReason = "does not belong to root"},
  };
  for (const Case& lCase : kCases) {
    if (lCase.mStranger && !lRoot) continue;  // only root can give a file away
    ASSERT_EQ(0,
              chown(lFile.c_str(), lCase.mStranger ? 65534 : geteuid(), lCase.mStranger ? 65534 : getegid()));
    chmod(lFile.c_str(), lCase.mMode);
    SecureExecutionAs lSecure(lCase.mSecure);
    const std::string lReason = qvp::UntrustedReason(lFile);
    if (*lCase.mReason == '\0') {
      EXPECT_EQ("", lReason) << std::oct << lCase.mMode << " secure " << lCase.mSecure;
    } else {
      EXPECT_NE(std::string::npos, lReason.find(lCase.mReason))
          << std::oct << lCase.mMode << " secure " << lCase.mSecure << ": " << lReason;
      // The loader refuses it for that reason, before it could run any of its code.
      std::string lLoadReason;
      EXPECT_EQ(nullptr, qvp::LoadModuleFile(lFile, &lLoadReason));
      EXPECT_EQ(lReason, lLoadReason);
    }
  }
  if (lRoot) {
    // Root's group may write it; another group may not.
    ASSERT_EQ(0, chown(lFile.c_str(), 0, 0));
    chmod(lFile.c_str(), 0664);
    SecureExecutionAs lSecure(true);
    EXPECT_EQ("", qvp::UntrustedReason(lFile));
    ASSERT_EQ(0, chown(lFile.c_str(), 0, 65534));
    EXPECT_NE(std::string::npos, qvp::UntrustedReason(lFile).find("can be written by others"));
  }
}

TEST(ModuleLoad, ARelativeRootIsTakenFromTheCurrentFolder) {
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", "build");
  char lCurrent[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(lCurrent, sizeof lCurrent));
  EXPECT_EQ(std::string(lCurrent) + "/build", qvp::InstallationRoot());
  EXPECT_EQ(std::string(lCurrent) + "/build/Binaries", qvp::BinariesFolder());
}

TEST(ModuleLoad, SecureExecutionIgnoresTheRootVariable) {
  qvtest::ScopedEnv lEnv("ORVEXGIGE_ROOT", "/opt/elsewhere");
  EXPECT_EQ("/opt/elsewhere", qvp::InstallationRoot());
  EXPECT_EQ("/opt/elsewhere/Binaries", qvp::BinariesFolder());
  SecureExecutionAs lSecure(true);
  EXPECT_EQ(nullptr, qvp::RootVariable());
  // The root is then the one of the kit's own libraries, the build tree's here.
  const std::string lOwn = qvp::ParentFolder(QV_DRIVER_TEST_MODULE);
  EXPECT_EQ(qvp::ParentFolder(qvp::BinariesFolder()), qvp::InstallationRoot());
  EXPECT_NE("/opt/elsewhere", qvp::InstallationRoot());
  EXPECT_EQ(qvp::ParentFolder(lOwn), qvp::InstallationRoot());
}

TEST(InstalledDrivers, ConfiguredModulesOfTheBinariesFolderAreLoadedAtTheFirstListing) {
  InstalledRoot lRoot;
  // Nothing configured, nothing loaded, even with a module there.
  lRoot.Install("FastNic");
  EXPECT_TRUE(qvp::DeviceInterfaces("{QvNoClass}").empty());
  EXPECT_TRUE(qvp::LoadedDrivers().empty());
  qvp::UnloadInstalledDrivers();

  // One loads; one without its module and one whose entry fails are skipped.
  lRoot.Configure("FastNic");
  lRoot.Configure("CorvelFilter");
  lRoot.Install("AmbrelHighMem");
  lRoot.Configure("AmbrelHighMem", "[Parameters]\nEntryStatus=int:3221225473\n");
  EXPECT_TRUE(qvp::DeviceInterfaces("{QvNoClass}").empty());
  EXPECT_EQ(std::vector<std::string>{"FastNic"}, qvp::LoadedDrivers());
  EXPECT_TRUE(TestDriverPublished("FastNic"));
  EXPECT_FALSE(TestDriverPublished("AmbrelHighMem"));
  // Once loaded, a later listing loads nothing again.
  lRoot.Configure("AmbrelHighMem");
  EXPECT_EQ(nullptr, qvp::OpenDriver("\\Device\\QvNoDriver"));
  EXPECT_EQ(std::vector<std::string>{"FastNic"}, qvp::LoadedDrivers());
  // Stopped, they load again at the next listing, now with the configuration mended.
  qvp::UnloadInstalledDrivers();
  EXPECT_TRUE(qvp::DeviceInterfaces("{QvNoClass}").empty());
  EXPECT_EQ((std::vector<std::string>{"FastNic", "AmbrelHighMem"}), qvp::LoadedDrivers());
  EXPECT_TRUE(TestDriverPublished("AmbrelHighMem"));
}

TEST(InstalledDrivers, ADisabledOrStoppedServiceIsSkipped) {
  struct Case {
    const char* mService;  // the section Service of the profile
    bool mLoaded;
  };
  const Case kCases[] = {
      {.mService = "", .mLoaded = true},
      {.mService = "Start=int:2\nStopped=int:0\n", .mLoaded = true},
      {.mService = "Start=int:3\n", .mLoaded = true},
      {.mService = "Start=int:4\n", .mLoaded = false},
      {.mService = "Start=int:2\nStopped=int:1\n", .mLoaded = false},
  };
  InstalledRoot lRoot;
  lRoot.Install("FastNic");
  for (const Case& lCase : kCases) {
    qvp::UnloadInstalledDrivers();
    lRoot.Configure("FastNic", std::string("[Parameters]\n[Service]\nVersion=text:1.0\n") + lCase.mService);
    EXPECT_EQ(lCase.mLoaded, TestDriverPublished("FastNic")) << lCase.mService;
    EXPECT_EQ(lCase.mLoaded, qvp::LoadedDrivers() == std::vector<std::string>{"FastNic"}) << lCase.mService;
  }
}

TEST(ModuleLoad, TheSysfsRootComesFromTheVariableUnlessSecure) {
  qvtest::ScopedEnv lEnv("QV_SYSFS_ROOT", "/tmp/fake-sys");
  EXPECT_EQ("/tmp/fake-sys", qvp::SysfsRoot());
  SecureExecutionAs lSecure(true);
  EXPECT_EQ("/sys", qvp::SysfsRoot());
}

TEST(InstalledDrivers, AModuleOthersCouldReplaceIsNotLoaded) {
  InstalledRoot lRoot;
  lRoot.Configure("FastNic");
  lRoot.Install("FastNic", 0757);
  EXPECT_FALSE(TestDriverPublished("FastNic"));
  EXPECT_TRUE(qvp::LoadedDrivers().empty());
  qvp::UnloadInstalledDrivers();
  // Nor one in a folder others may write into.
  lRoot.Install("FastNic", 0755);
  chmod(lRoot.Binaries().c_str(), 0777);
  EXPECT_FALSE(TestDriverPublished("FastNic"));
  chmod(lRoot.Binaries().c_str(), 0755);
}

TEST(InstalledDrivers, SecureExecutionTakesNothingFromTheRootVariable) {
  InstalledRoot lRoot;
  lRoot.Configure("FastNic");
  lRoot.Install("FastNic");
  SecureExecutionAs lSecure(true);
  EXPECT_FALSE(TestDriverPublished("FastNic"));
  EXPECT_TRUE(qvp::LoadedDrivers().empty());
}

TEST(InstalledDrivers, TheyStopAtProcessEnd) {
  InstalledRoot lRoot;
  const std::string lMark = lRoot.File("stopped");
  lRoot.Configure("FastNic", "[Parameters]\nUnloadMark=text:" + lMark + "\n");
  lRoot.Install("FastNic");
  const pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) {
    if (!TestDriverPublished("FastNic")) _exit(3);
    exit(0);
  }
  int lStatus = 0;
  ASSERT_EQ(lChild, waitpid(lChild, &lStatus, 0));
  ASSERT_TRUE(WIFEXITED(lStatus));
  EXPECT_EQ(0, WEXITSTATUS(lStatus));
  EXPECT_EQ("FastNic\n", qvtest::ReadFile(lMark));
}
