// qv-regsvr run as a user runs it: exit status, messages, and what it leaves in the class registry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>

#include <qvp/com/registry.h>

#include "temp_folder.h"

namespace {

// The class that the test server registers; the tests look for this key to see whether a
// registration took place.
constexpr const char* kClassKey = "CLSID\\{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13}";

// As the fixture's Run returns it: the exit code, or -1 without a normal exit, and the text the
// program printed.
struct ProgramRun {
  int mStatus;
  std::string mOutput;  // stdout and stderr
};

// Gives each test an installation of its own: a root with a Binaries folder, and an environment
// variable that points to it. The child program inherits the variable, and the registry calls made
// in the test itself see it too, so both work on the same registry and not on the user's.
class RegSvr : public testing::Test {
 protected:
  RegSvr() {
    std::filesystem::create_directories(mRoot.File("Binaries"));
    for (const char* lName : {"QvComTestServer.so", "QvComTestPlain.so"})
      std::filesystem::copy_file(std::string(QV_BINARIES_DIR) + "/" + lName, mRoot.File("Binaries/") + lName);
    // Has a module's file name but no loadable content, for the case where loading itself must
    // fail.
    qvtest::WriteFile(mRoot.File("Binaries/NotAModule.so"), "just text\n");
  }
  // The log goes to a folder of its own, so the installation root holds nothing the program did
  // not find or make there. There is no cd: modules are named by file name or by full path.
  ProgramRun Run(const std::string& aArguments) {
    const std::string lLog = mLogs.File("log.txt");
    const std::string lCommand = std::string(QV_REGSVR) + " " + aArguments + " >" + lLog + " 2>&1";
    const int lStatus = system(lCommand.c_str());
    return ProgramRun{WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1, qvtest::ReadFile(lLog)};
  }

  // Must be declared before mEnvironment, whose initializer reads its path. Members are built
  // before the constructor's body, so the variable is set by the time the folder is filled.
  qvtest::TempFolder mRoot;
  qvtest::TempFolder mLogs;
  qvtest::ScopedEnv mEnvironment{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
};

TEST_F(RegSvr, RegistersAndUnregistersAModule) {
  // Given as a bare file name, yet the registry must hold the full path; the removal below uses
  // the full path instead, so both ways of naming a module are tried.
  ProgramRun lRun = Run("QvComTestServer.so");
  ASSERT_EQ(lRun.mStatus, 0) << lRun.mOutput;
  EXPECT_NE(lRun.mOutput.find("DllRegisterServer in QvComTestServer.so succeeded"), std::string::npos);
  // value_or turns a missing key into an empty string, which fails the comparison instead of
  // throwing.
  EXPECT_EQ(qvp::com::KeyValue(std::string(kClassKey) + "\\InprocServer32").value_or(""),
            mRoot.File("Binaries/QvComTestServer.so"));
  lRun = Run("-u " + mRoot.File("Binaries/QvComTestServer.so"));
  ASSERT_EQ(lRun.mStatus, 0) << lRun.mOutput;
  EXPECT_FALSE(qvp::com::KeyExists(kClassKey));
  // Removal must take the class key and leave its parent standing.
  EXPECT_TRUE(qvp::com::KeyExists("CLSID"));
}

TEST_F(RegSvr, SaysWhyItRefuses) {
  // The same module that registers well from the binaries folder, so the refusal can come from its
  // place alone.
  qvtest::TempFolder lElsewhere;
  std::filesystem::copy_file(mRoot.File("Binaries/QvComTestServer.so"),
                             lElsewhere.File("QvComTestServer.so"));
  struct Case {
    std::string mArguments;
    int mStatus;
    const char* mSays;
  };
  // Status 2 covers arguments refused before a module is looked at; status 1 covers modules that
  // cannot be found, loaded or called. 0x80004001 is the E_NOTIMPL that main reports for a missing
  // entry point.
  const Case kCases[] = {
      {.mArguments = "", .mStatus = 2, .mSays = "qv-regsvr: give one MODULE\nTry 'qv-regsvr --help'"},
      {.mArguments = "-x QvComTestServer.so", .mStatus = 2, .mSays = "qv-regsvr: unknown option -x\n"},
      {.mArguments = "QvComTestServer.so QvComTestPlain.so", .mStatus = 2, .mSays = "give one MODULE"},
      {.mArguments = "-u", .mStatus = 2, .mSays = "give one MODULE"},
      {.mArguments = "--unregister=yes QvComTestServer.so", .mStatus = 2, .mSays = "--unregister takes no value"},
      {.mArguments = "NotAModule.so", .mStatus = 1, .mSays = "cannot load NotAModule.so"},
      {.mArguments = "Missing.so", .mStatus = 1, .mSays = "does not exist"},
      {.mArguments = "QvComTestPlain.so",
       .mStatus = 1,
       .mSays = "has no entry point DllRegisterServer (0x80004001)"},
      {.mArguments = "-u QvComTestPlain.so", .mStatus = 1, .mSays = "has no entry point DllUnregisterServer"},
      {.mArguments = lElsewhere.File("QvComTestServer.so"),
       .mStatus = 1,
       .mSays = "is not in the binaries folder"},
  };
  for (const Case& lCase : kCases) {
    const ProgramRun lRun = Run(lCase.mArguments);
    EXPECT_EQ(lRun.mStatus, lCase.mStatus) << lCase.mArguments << ": " << lRun.mOutput;
    EXPECT_NE(lRun.mOutput.find(lCase.mSays), std::string::npos) << lCase.mArguments << ": " << lRun.mOutput;
  }
  // Checked once after the loop: none of the refused runs may have registered the class on its
  // way.
  EXPECT_FALSE(qvp::com::KeyExists(kClassKey));
}

TEST_F(RegSvr, ReportsTheModulesFailure) {
  // A registry that cannot be written: the module's own failure code comes back.
  std::filesystem::create_directories(mRoot.File("Config/Classes/Registry.ini"));
  // The module loads and has its entry point here, so the status comes from the call itself: the
  // directory made above stands where the registry file would be written.
  const ProgramRun lRun = Run("QvComTestServer.so");
  EXPECT_EQ(lRun.mStatus, 1) << lRun.mOutput;
  EXPECT_NE(lRun.mOutput.find("DllRegisterServer failed in QvComTestServer.so (0x80040200)"),
            std::string::npos)
      << lRun.mOutput;
}

}  // namespace
