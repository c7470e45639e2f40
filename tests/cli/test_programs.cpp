// Every program of the kit by the one command-line convention, run as a user runs it: --help prints
// the usage on standard output and ends with 0, --version the program's name and the kit's version,
// an unknown option and a missing value are named on standard error and end with 2, --opt=value
// does what --opt value does, and a value a program refuses is named in one wording with its form.
// A failed connection is told with the device's address once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "temp_folder.h"

namespace {

// How long one run may take: every run here ends at the arguments, before any device or window, or at
// a connection that fails at once.
constexpr int kRunBoundMs = 60000;

struct ProgramRun {
  int mStatus = -1;
  std::string mOut;
  std::string mErr;
};

// The programs this build made, by name.
std::map<std::string, std::string> BuiltPrograms() {
  std::map<std::string, std::string> lPrograms;
  const std::string lList = QV_PROGRAMS;
  size_t lStart = 0;
  while (lStart < lList.size()) {
    size_t lEnd = lList.find(',', lStart);
    if (lEnd == std::string::npos) lEnd = lList.size();
    const std::string lEntry = lList.substr(lStart, lEnd - lStart);
    const size_t lEqual = lEntry.find('=');
    if (lEqual != std::string::npos) lPrograms[lEntry.substr(0, lEqual)] = lEntry.substr(lEqual + 1);
    lStart = lEnd + 1;
  }
  return lPrograms;
}

// Environment variables a run sets (a value) or removes (null).
using EnvironmentChanges = std::vector<std::pair<std::string, const char*>>;

// Runs aPath with aArguments in aFolder, standard output and error into files there, in this process's
// environment with aChanges; waits for its end at most kRunBoundMs (then kills it and fails naming it).
ProgramRun RunProgram(const std::string& aPath, const std::vector<std::string>& aArguments,
                      const qvtest::TempFolder& aFolder, const EnvironmentChanges& aChanges = {}) {
  const std::string lOut = aFolder.File("out.txt"), lErr = aFolder.File("err.txt");
  std::vector<std::string> lLine{aPath};
  lLine.insert(lLine.end(), aArguments.begin(), aArguments.end());
  std::vector<char*> lArgv;
  for (std::string& lArgument : lLine) lArgv.push_back(lArgument.data());
  lArgv.push_back(nullptr);
  // Made before the fork: the child only execs.
  std::vector<std::string> lEnvironment;
  for (char** lEntry = environ; *lEntry != nullptr; ++lEntry) {
    const std::string lText = *lEntry;
    const std::string lName = lText.substr(0, lText.find('='));
    bool lChanged = false;
    for (const auto& [lChange, lValue] : aChanges) lChanged |= lChange == lName;
    if (!lChanged) lEnvironment.push_back(lText);
  }
  for (const auto& [lName, lValue] : aChanges)
    if (lValue != nullptr) lEnvironment.push_back(lName + "=" + lValue);
  std::vector<char*> lEnvp;
  for (std::string& lEntry : lEnvironment) lEnvp.push_back(lEntry.data());
  lEnvp.push_back(nullptr);
  const pid_t lPid = fork();
  if (lPid == 0) {
    const int lOutFile = open(lOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int lErrFile = open(lErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int lNull = open("/dev/null", O_RDONLY);
    if (lOutFile < 0 || lErrFile < 0 || lNull < 0 || chdir(aFolder.Path().c_str()) != 0) _exit(127);
    dup2(lNull, 0);
    dup2(lOutFile, 1);
    dup2(lErrFile, 2);
    execve(lArgv[0], lArgv.data(), lEnvp.data());
    _exit(127);
  }
  ProgramRun lRun;
  if (lPid < 0) {
    ADD_FAILURE() << "cannot start " << aPath;
    return lRun;
  }
  const int lHandle = int(syscall(SYS_pidfd_open, lPid, 0));
  pollfd lPoll{lHandle, POLLIN, 0};
  if (lHandle < 0 || poll(&lPoll, 1, kRunBoundMs) != 1) {
    kill(lPid, SIGKILL);
    ADD_FAILURE() << aPath << " did not end within " << kRunBoundMs << " ms";
  }
  if (lHandle >= 0) close(lHandle);
  int lStatus = 0;
  waitpid(lPid, &lStatus, 0);
  lRun.mStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : 128 + WTERMSIG(lStatus);
  lRun.mOut = qvtest::ReadFile(lOut);
  lRun.mErr = qvtest::ReadFile(lErr);
  return lRun;
}

struct Program {
  const char* mName;
  // An option that takes a value, a value, and what else the line needs, such that the program ends at
  // its arguments (a value or a combination it refuses) without reaching a device or a window. Empty
  // for a program whose only options are --help and --version.
  const char* mOption;
  const char* mValue;
  std::vector<std::string> mOthers;
};

void PrintTo(const Program& aProgram, std::ostream* aOut) { *aOut << aProgram.mName; }

const Program kPrograms[] = {
    {"qv-simdevice", "--size", "10x10", {"--address", "127.0.0.2"}},
    {"qv-convert", "--size", "0x0", {"--from", "GRAYSCALE_8", "in.raw", "out.raw"}},
    {"qv-regsvr", nullptr, nullptr, {}},
    {"QvSupportReport", "--config", "config.xml", {}},
    {"QvNetSetup", "--page", "9", {"--check", "--png", "page.png"}},
    {"OrvexGigE", nullptr, nullptr, {}},
    {"qv-viewer-check", "--diagnostic", "1", {"diag"}},
    {"qv-configurator", "--address", "127.0.0", {"--describe"}},
    {"qv-multislider", "--range", "1", {}},
    {"qv-dshow-host", "--bits", "16", {}},
    {"qv-halcon-host", "--out", "images", {"no-such-command"}},
    {"qv-terminal-host", "--bag", "settings.bag", {"no-such-command"}},
    {"qv-grab", "--address", "127.0.0", {}},
    {"qv-receive", "--address", "127.0.0", {}},
    {"qv-snapshot", "--address", "127.0.0", {"--output", "image.bmp"}},
    {"qv-medium-grab", "--address1", "127.0.0", {"--address2", "127.0.0.3"}},
    {"qv-mil-grab", nullptr, nullptr, {}},
    {"qv-camera", "--address", "127.0.0", {"--camera", "KVR-HT17--G"}},
    {"qv-camera-config", "--address", "127.0.0", {}},
    {"qv-device-dialog", "--address", "127.0.0", {"--list"}},
    {"qv-parameter-sheet", "--address", "127.0.0", {"--list"}},
    {"qv-extensions", "--address", "127.0.0", {}},
    {"qv-option-tree", "--size", "1x1", {}},
    {"qv-compatibility", "--address", "127.0.0", {}},
    {"qv-display", "--size", "0x0", {}},
    {"qv-display-control", "--mode", "sideways", {}},
};

class ProgramConvention : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    const auto lPrograms = BuiltPrograms();
    const auto lFound = lPrograms.find(GetParam().mName);
    if (lFound == lPrograms.end()) GTEST_SKIP() << GetParam().mName << " is not built here";
    mPath = lFound->second;
  }
  ProgramRun RunWith(const std::vector<std::string>& aArguments) {
    return RunProgram(mPath, aArguments, mFolder);
  }

  std::string mPath;
  qvtest::TempFolder mFolder;
};

TEST_P(ProgramConvention, HelpPrintsTheUsageOnStandardOutput) {
  for (const char* lHelp : {"--help", "-h"}) {
    const ProgramRun lRun = RunWith({lHelp});
    EXPECT_EQ(lRun.mStatus, 0) << lHelp << "\n" << lRun.mErr;
    EXPECT_EQ(lRun.mOut.rfind(std::string("usage: ") + GetParam().mName + " ", 0), 0u) << lHelp << "\n"
                                                                                       << lRun.mOut;
    EXPECT_NE(lRun.mOut.find("--version"), std::string::npos) << "the usage names --version:\n" << lRun.mOut;
    EXPECT_EQ(lRun.mErr, "") << lHelp;
  }
}

TEST_P(ProgramConvention, VersionPrintsTheProgramAndTheKit) {
  const ProgramRun lRun = RunWith({"--version"});
  EXPECT_EQ(lRun.mStatus, 0) << lRun.mErr;
  EXPECT_EQ(lRun.mOut, std::string(GetParam().mName) + " (OrvexGigE kit) " + QV_KIT_VERSION + "\n");
  EXPECT_EQ(lRun.mErr, "");
}

TEST_P(ProgramConvention, AnUnknownOptionIsNamedAsUnknown) {
  // Also as the last argument, where it must not pass for an option that lacks its value.
  for (const std::vector<std::string>& lLine : {std::vector<std::string>{"--no-such-option"},
                                                std::vector<std::string>{"--no-such-option=1", "--help"}}) {
    const ProgramRun lRun = RunWith(lLine);
    EXPECT_EQ(lRun.mStatus, 2) << lLine[0] << "\n" << lRun.mErr;
    EXPECT_NE(lRun.mErr.find(std::string(GetParam().mName) + ": unknown option --no-such-option\n"),
              std::string::npos)
        << lRun.mErr;
    EXPECT_EQ(lRun.mOut, "");
  }
}

TEST_P(ProgramConvention, AMissingValueIsNamedAsMissing) {
  if (GetParam().mOption == nullptr) GTEST_SKIP() << GetParam().mName << " has no option with a value";
  // The option last, with nothing after it (in the hosts that take commands options end at the first
  // one, so there it stands alone).
  const std::string lName = GetParam().mName;
  std::vector<std::string> lLine;
  if (lName != "qv-halcon-host" && lName != "qv-terminal-host") lLine = GetParam().mOthers;
  lLine.push_back(GetParam().mOption);
  const ProgramRun lRun = RunWith(lLine);
  EXPECT_EQ(lRun.mStatus, 2) << lRun.mErr;
  EXPECT_NE(lRun.mErr.find(std::string("missing value for ") + GetParam().mOption), std::string::npos)
      << lRun.mErr;
}

TEST_P(ProgramConvention, ValueAfterAnEqualsSignIsTheSameAsTheNextArgument) {
  const Program& lProgram = GetParam();
  if (lProgram.mOption == nullptr) GTEST_SKIP() << lProgram.mName << " has no option with a value";
  std::vector<std::string> lJoined{std::string(lProgram.mOption) + "=" + lProgram.mValue};
  std::vector<std::string> lSeparate{lProgram.mOption, lProgram.mValue};
  lJoined.insert(lJoined.end(), lProgram.mOthers.begin(), lProgram.mOthers.end());
  lSeparate.insert(lSeparate.end(), lProgram.mOthers.begin(), lProgram.mOthers.end());
  const ProgramRun lWithEquals = RunWith(lJoined);
  const ProgramRun lApart = RunWith(lSeparate);
  // The program took the option and judged its value itself: a usage error of its own, the same both ways.
  EXPECT_EQ(lWithEquals.mStatus, 2) << lWithEquals.mErr;
  EXPECT_EQ(lWithEquals.mStatus, lApart.mStatus);
  EXPECT_EQ(lWithEquals.mErr, lApart.mErr);
  EXPECT_EQ(lWithEquals.mOut, lApart.mOut);
  for (const char* lParserWord : {"unknown option", "missing value", "takes no value"})
    EXPECT_EQ(lWithEquals.mErr.find(lParserWord), std::string::npos) << lWithEquals.mErr;
  EXPECT_NE(lWithEquals.mErr.find(std::string(lProgram.mName) + ": "), std::string::npos) << lWithEquals.mErr;
}

// A value a program refuses, and how it says so: one wording in every program, naming the option, the
// value and the form it must have.
struct RefusedValue {
  const char* mName;
  std::vector<std::string> mLine;
  const char* mMessage;  // the line on standard error before the pointer to --help
};

void PrintTo(const RefusedValue& aCase, std::ostream* aOut) { *aOut << aCase.mName; }

const RefusedValue kRefusedValues[] = {
    {"qv-simdevice",
     {"--address", "1.2.3"},
     "invalid value for --address: \"1.2.3\" (A.B.C.D, an IPv4 address)"},
    {"qv-convert",
     {"--size", "640", "--from", "GRAYSCALE_8", "in.raw", "out.raw"},
     "invalid value for --size: \"640\" (WIDTHxHEIGHT, both above 0)"},
    {"qv-convert",
     {"--size", "2x1", "--from", "0x7777", "in.raw", "out.bmp"},
     "invalid value for --from: \"0x7777\" (a registered pixel type; see --list)"},
    {"QvSupportReport", {"--output="}, "invalid value for --output: \"\" (a file name)"},
    {"QvNetSetup", {"--check", "--page", "9"}, "invalid value for --page: \"9\" (0 to 3)"},
    {"qv-viewer-check", {"--format", "gif"}, "invalid value for --format: \"gif\" (tiff, raw, bmp or movie)"},
    {"qv-configurator",
     {"--address", "127.0.0"},
     "invalid value for --address: \"127.0.0\" (A.B.C.D, a device's IPv4 address)"},
    {"qv-multislider", {"--range", "1"}, "invalid value for --range: \"1\" (MIN,MAX)"},
    {"qv-dshow-host", {"--bits", "16"}, "invalid value for --bits: \"16\" (24 or 32)"},
    // The host's commands take their values in the same wording.
    {"qv-halcon-host", {"info", "x"}, "invalid value for info: \"x\" (a number)"},
    {"qv-grab",
     {"--address", "10.0.0"},
     "invalid value for --address: \"10.0.0\" (A.B.C.D, a device's IPv4 address)"},
    // A file where the frames' folder would go (the run's own output file).
    {"qv-grab",
     {"--address", "127.0.0.3", "--raw", "out.txt"},
     "invalid value for --raw: \"out.txt\" (a folder, made when missing)"},
    {"qv-receive", {"--mode", "2", "--address", "127.0.0.3"}, "invalid value for --mode: \"2\" (0, 1 or 3)"},
    {"qv-snapshot",
     {"--timeout", "0", "--address", "127.0.0.3", "--output", "x.bmp"},
     "invalid value for --timeout: \"0\" (1 to 600000 ms)"},
    {"qv-medium-grab",
     {"--mode", "diagonal"},
     "invalid value for --mode: \"diagonal\" (half-frame, half-line or interlaced)"},
    {"qv-camera", {"--load-space", "10"}, "invalid value for --load-space: \"10\" (0 to 9)"},
    {"qv-camera-config", {"--page", "x"}, "invalid value for --page: \"x\" (a page number, 0 to 1000)"},
    {"qv-device-dialog",
     {"--address", "127.0.0"},
     "invalid value for --address: \"127.0.0\" (A.B.C.D, a device's IPv4 address)"},
    {"qv-parameter-sheet",
     {"--address", "127.0.0"},
     "invalid value for --address: \"127.0.0\" (A.B.C.D, a device's IPv4 address)"},
    {"qv-extensions", {"--set", "x"}, "invalid value for --set: \"x\" (EXTENSION/PARAMETER=VALUE)"},
    {"qv-option-tree", {"--size", "1x1"}, "invalid value for --size: \"1x1\" (WxH, each 100 to 4096)"},
    {"qv-compatibility",
     {"--address", "127.0.0"},
     "invalid value for --address: \"127.0.0\" (A.B.C.D, a device's IPv4 address)"},
    {"qv-display", {"--size", "0x0"}, "invalid value for --size: \"0x0\" (WxH, each 1 to 32767)"},
    {"qv-display-control", {"--mode", "sideways"}, "invalid value for --mode: \"sideways\" (run or design)"},
};

class RefusedValues : public testing::TestWithParam<RefusedValue> {};

TEST_P(RefusedValues, AreNamedWithTheOptionTheValueAndTheForm) {
  const RefusedValue& lCase = GetParam();
  const auto lPrograms = BuiltPrograms();
  const auto lFound = lPrograms.find(lCase.mName);
  if (lFound == lPrograms.end()) GTEST_SKIP() << lCase.mName << " is not built here";
  const qvtest::TempFolder lFolder;
  const ProgramRun lRun = RunProgram(lFound->second, lCase.mLine, lFolder);
  EXPECT_EQ(lRun.mStatus, 2) << lRun.mErr;
  EXPECT_EQ(lRun.mErr, std::string(lCase.mName) + ": " + lCase.mMessage + "\nTry '" + lCase.mName +
                           " --help' for more information.\n");
  EXPECT_EQ(lRun.mOut, "");
}

INSTANTIATE_TEST_SUITE_P(Kit, RefusedValues, testing::ValuesIn(kRefusedValues),
                         [](const testing::TestParamInfo<RefusedValue>& aInfo) {
                           std::string lName;
                           for (const char* c = aInfo.param.mName; *c != '\0'; ++c)
                             lName += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return lName + "_" + std::to_string(aInfo.index);
                         });

// A picture a program cannot write is named with the system's reason, and the program ends with 1.
TEST(UnwritablePictures, AreNamedWithTheReason) {
  const struct {
    const char* mName;
    std::vector<std::string> mLine;
  } kCases[] = {
      {"qv-option-tree", {}},
      {"qv-multislider", {}},
      {"qv-display", {"--frames", "1", "--size", "64x48"}},
  };
  const auto lPrograms = BuiltPrograms();
  for (const auto& lCase : kCases) {
    const auto lFound = lPrograms.find(lCase.mName);
    if (lFound == lPrograms.end()) continue;
    const qvtest::TempFolder lFolder;
    const std::string lPng = lFolder.File("missing/picture.png");
    std::vector<std::string> lLine = lCase.mLine;
    lLine.insert(lLine.end(), {"--png", lPng});
    const ProgramRun lRun = RunProgram(lFound->second, lLine, lFolder);
    EXPECT_EQ(lRun.mStatus, 1) << lCase.mName << "\n" << lRun.mErr;
    EXPECT_NE(
        lRun.mErr.find(std::string(lCase.mName) + ": cannot write " + lPng + ": No such file or directory\n"),
        std::string::npos)
        << lRun.mErr;
  }
}

// A program that needs a display and has none says so, with what is wrong and what to do, and ends with
// 1 before it starts anything: no display named at all, and one named where no X server runs (where Qt
// would end the process with its own abort).
TEST(NoDisplay, IsToldWithWhatToDoAndAFailureStatus) {
  const struct {
    const char* mName;
    std::vector<std::string> mLine;
    const char* mHeadless;          // what the message offers instead, or null
    bool mOffscreenWithoutDisplay;  // the program runs offscreen when no display is named
  } kCases[] = {
      {"OrvexGigE", {}, nullptr, false},
      {"QvSupportReport", {}, "or write the report without one with --output FILE", false},
      {"QvNetSetup", {}, "or list what it finds without one with --list", false},
      {"qv-device-dialog",
       {"--finder"},
       "or list or draw the dialog without one with --list or --png FILE",
       false},
      {"qv-device-dialog", {"--address", "127.0.0.2"}, "or list or draw the dialog", false},
      {"qv-camera-config", {"--address", "127.0.0.2"}, "or list or draw the dialog", false},
      {"qv-parameter-sheet", {}, "or list or draw the dialog", false},
      {"qv-option-tree", {}, "or draw the tree into a file without one with --png FILE", false},
      {"qv-display", {}, "or run it offscreen with QT_QPA_PLATFORM=offscreen", false},
      {"qv-display-control", {}, "or run it offscreen with QT_QPA_PLATFORM=offscreen", false},
      {"qv-viewer-check", {}, "or unset DISPLAY to run offscreen", true},
      {"qv-multislider", {}, "or unset DISPLAY to run offscreen", true},
  };
  const auto lPrograms = BuiltPrograms();
  for (const auto& lCase : kCases) {
    const auto lFound = lPrograms.find(lCase.mName);
    if (lFound == lPrograms.end()) continue;
    const struct {
      const char* mDisplay;
      std::string mProblem;
    } kDisplays[] = {
        {nullptr, "no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
        {":917", "cannot open display \":917\" (DISPLAY): no X server answers there"},
    };
    for (const auto& lDisplay : kDisplays) {
      if (lDisplay.mDisplay == nullptr && lCase.mOffscreenWithoutDisplay) continue;
      const qvtest::TempFolder lFolder;
      const ProgramRun lRun = RunProgram(
          lFound->second, lCase.mLine, lFolder,
          {{"QT_QPA_PLATFORM", nullptr}, {"DISPLAY", lDisplay.mDisplay}, {"WAYLAND_DISPLAY", nullptr}});
      const std::string lWhat = std::string(lCase.mName) + " with DISPLAY " +
                                (lDisplay.mDisplay != nullptr ? lDisplay.mDisplay : "unset");
      EXPECT_EQ(lRun.mStatus, 1) << lWhat << "\n" << lRun.mErr;
      EXPECT_EQ(lRun.mErr.rfind(std::string(lCase.mName) + ": " + lDisplay.mProblem, 0), 0u) << lWhat << "\n"
                                                                                             << lRun.mErr;
      EXPECT_NE(lRun.mErr.find("it needs a display: set DISPLAY to a running X display"), std::string::npos)
          << lWhat << "\n"
          << lRun.mErr;
      if (lCase.mHeadless != nullptr) {
        EXPECT_NE(lRun.mErr.find(lCase.mHeadless), std::string::npos) << lWhat << "\n" << lRun.mErr;
      }
      EXPECT_EQ(lRun.mErr.find("Reinstalling"), std::string::npos) << lWhat << "\n" << lRun.mErr;
    }
  }
}

// A program that cannot connect to its device ends with 1 and says what happened, what to check and the
// kit's text, which names the device's address and the cause by itself: the program's own words leave
// the address out, so that the message names it once. Nothing listens on these loopback addresses, so
// the connection fails at once.
TEST(ConnectFailures, NameTheAddressOnce) {
  const struct {
    const char* mName;
    std::vector<std::string> mLine;
    const char* mAddress;  // the device whose connection failed
    EnvironmentChanges mEnvironment;
  } kCases[] = {
      {"qv-grab", {"--address", "127.88.0.1", "--frames", "1"}, "127.88.0.1", {}},
      {"qv-receive", {"--address", "127.88.0.2"}, "127.88.0.2", {}},
      {"qv-snapshot", {"--address", "127.88.0.3", "--output", "image.bmp"}, "127.88.0.3", {}},
      // The second device connects first: the kit's text names the one that failed.
      {"qv-medium-grab", {"--address1", "127.88.0.4", "--address2", "127.88.0.5"}, "127.88.0.5", {}},
      {"qv-camera", {"--address", "127.88.0.6", "--camera", "KVR-HT17--G"}, "127.88.0.6", {}},
      {"qv-camera-config", {"--address", "127.88.0.7", "--list"}, "127.88.0.7", {}},
      {"qv-device-dialog", {"--address", "127.88.0.8", "--list"}, "127.88.0.8", {}},
      {"qv-parameter-sheet", {"--address", "127.88.0.9", "--list"}, "127.88.0.9", {}},
      {"qv-extensions", {"--address", "127.88.0.10"}, "127.88.0.10", {}},
      {"qv-compatibility", {"--address", "127.88.0.11"}, "127.88.0.11", {}},
      {"qv-display", {"--address", "127.88.0.12", "--frames", "1"}, "127.88.0.12", {}},
      // The control comes from the build tree's registry.
      {"qv-display-control",
       {"--init", "--address", "127.88.0.13", "--frames", "1"},
       "127.88.0.13",
       {{"ORVEXGIGE_ROOT", QV_BUILD_ROOT}}},
      {"qv-configurator", {"--address", "127.88.0.14", "--describe"}, "127.88.0.14", {}},
      {"qv-viewer-check", {"diag", "--address", "127.88.0.15", "--diagnostic", "1"}, "127.88.0.15", {}},
  };
  const auto lPrograms = BuiltPrograms();
  for (const auto& lCase : kCases) {
    const auto lFound = lPrograms.find(lCase.mName);
    if (lFound == lPrograms.end()) continue;
    const qvtest::TempFolder lFolder;
    const ProgramRun lRun = RunProgram(lFound->second, lCase.mLine, lFolder, lCase.mEnvironment);
    EXPECT_EQ(lRun.mStatus, 1) << lCase.mName << "\n" << lRun.mErr;
    // The failure is the last line on standard error that the program begins with its name (a
    // sanitizer's summary may follow it).
    std::string lMessage;
    const std::string lPrefix = std::string(lCase.mName) + ": ";
    for (size_t lStart = 0; lStart < lRun.mErr.size();) {
      size_t lEnd = lRun.mErr.find('\n', lStart);
      if (lEnd == std::string::npos) lEnd = lRun.mErr.size();
      if (lRun.mErr.compare(lStart, lPrefix.size(), lPrefix) == 0)
        lMessage = lRun.mErr.substr(lStart, lEnd - lStart);
      lStart = lEnd + 1;
    }
    const std::string lAddress = lCase.mAddress;
    EXPECT_EQ(lMessage.rfind(lPrefix + "the connection failed at once, after ", 0), 0u) << lRun.mErr;
    EXPECT_NE(lMessage.find("(check that the device is on and has this address): "), std::string::npos)
        << lMessage;
    EXPECT_NE(lMessage.find("The command to " + lAddress + " failed: Connection refused"),
              std::string::npos)
        << lMessage;
    size_t lCount = 0;
    for (size_t lAt = lMessage.find(lAddress); lAt != std::string::npos;
         lAt = lMessage.find(lAddress, lAt + 1))
      ++lCount;
    EXPECT_EQ(lCount, 1u) << lCase.mName << " names " << lAddress << " " << lCount << " times: " << lMessage;
  }
}

// The driver paths (access modes 0 and 3) whose driver lists no adapter say which settings file they
// looked for, with its full path, and whether it is missing or bound no interface that could be taken.
// The program stops before it sends anything.
TEST(DriverWithoutAdapters, NameTheSettingsFileLookedFor) {
  const auto lPrograms = BuiltPrograms();
  const auto lFound = lPrograms.find("qv-receive");
  if (lFound == lPrograms.end()) GTEST_SKIP() << "qv-receive is not built here";
  const struct {
    const char* mMode;
    const char* mFile;
    const char* mDriver;
    bool mWritten;  // the file is there, binding no interface
  } kCases[] = {
      {"0", "FastNic.ini", "performance", false},
      {"0", "FastNic.ini", "performance", true},
      {"3", "CorvelFilter.ini", "filter", false},
      {"3", "CorvelFilter.ini", "filter", true},
  };
  for (const auto& lCase : kCases) {
    SCOPED_TRACE(std::string(lCase.mFile) + (lCase.mWritten ? " binding nothing" : " missing"));
    const qvtest::TempFolder lFolder;
    const std::string lRoot = lFolder.File("root");
    const std::string lFile = lRoot + "/Config/Services/" + lCase.mFile;
    std::filesystem::create_directories(lRoot + "/Config/Services");
    if (lCase.mWritten) std::ofstream(lFile) << "[Parameters]\nInterfaces=text:\n";
    const ProgramRun lRun = RunProgram(lFound->second, {"--mode", lCase.mMode, "--address", "127.0.0.2"},
                                       lFolder, {{"ORVEXGIGE_ROOT", lRoot.c_str()}});
    EXPECT_EQ(lRun.mStatus, 1) << lRun.mErr;
    const std::string lExpected =
        std::string("qv-receive: the ") + lCase.mDriver + " driver lists no adapter: " +
        (lCase.mWritten ? "no interface that " + lFile + " binds could be taken" : lFile + " is missing");
    EXPECT_EQ(lRun.mErr.rfind(lExpected, 0), 0u) << lRun.mErr;
  }
}

INSTANTIATE_TEST_SUITE_P(Kit, ProgramConvention, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& aInfo) {
                           std::string lName;
                           for (const char* c = aInfo.param.mName; *c != '\0'; ++c)
                             lName += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return lName;
                         });

}  // namespace
