// The command-line convention in-process: what a program gets back, and what it prints and ends with
// for --help, --version and usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QvProgramOptions.h"
#include "QvProgramOptionsC.h"

namespace {

using qv_program_options::Arguments;
using qv_program_options::Parse;
using qv_program_options::Program;

const Program kProgram{"qv-test",
                       "usage: qv-test --address A.B.C.D [--list] [-u] FILE...\n",
                       {{"address", true}, {"frames", true}, {"list", false}, {"unregister", false, 'u'}}};

struct ParseRun {
  int mStatus = -1;
  Arguments mArguments;
  std::string mOut, mErr;
};

ParseRun ParseLine(const Program& aProgram, std::vector<std::string> aLine) {
  aLine.insert(aLine.begin(), aProgram.mName);
  std::vector<char*> lArgv;
  for (std::string& lArgument : aLine) lArgv.push_back(lArgument.data());
  lArgv.push_back(nullptr);
  ParseRun lRun;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  lRun.mStatus = Parse(int(aLine.size()), lArgv.data(), aProgram, lRun.mArguments);
  lRun.mOut = testing::internal::GetCapturedStdout();
  lRun.mErr = testing::internal::GetCapturedStderr();
  return lRun;
}

TEST(ProgramOptions, ValuesInBothFormsInTheirOrderWithOperandsAnywhere) {
  const ParseRun lRun = ParseLine(kProgram, {"--address=127.0.0.2", "one", "--frames", "5", "--list", "-u",
                                             "two", "--frames=-3", "--", "--list"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  EXPECT_EQ(lRun.mOut, "");
  EXPECT_EQ(lRun.mErr, "");
  const std::vector<std::pair<std::string, std::string>> lExpected = {{"--address", "127.0.0.2"},
                                                                      {"--frames", "5"},
                                                                      {"--list", ""},
                                                                      {"--unregister", ""},
                                                                      {"--frames", "-3"}};
  ASSERT_EQ(lRun.mArguments.mOptions.size(), lExpected.size());
  for (size_t i = 0; i < lExpected.size(); ++i) {
    EXPECT_EQ(lRun.mArguments.mOptions[i].mName, lExpected[i].first);
    EXPECT_EQ(lRun.mArguments.mOptions[i].mValue, lExpected[i].second);
  }
  EXPECT_EQ(lRun.mArguments.mOperands, (std::vector<std::string>{"one", "two", "--list"}));
  EXPECT_TRUE(lRun.mArguments.Has("--list"));
  EXPECT_FALSE(lRun.mArguments.Has("--lis"));
}

TEST(ProgramOptions, HelpAndVersionPrintOnStandardOutputAndEndWithZero) {
  // They answer as they come: what follows is not looked at, what comes before is.
  for (const char* lHelp : {"--help", "-h"}) {
    const ParseRun lRun = ParseLine(kProgram, {"--address", "1.2.3.4", lHelp, "--bogus"});
    EXPECT_EQ(lRun.mStatus, 0) << lHelp;
    EXPECT_EQ(lRun.mOut, kProgram.mUsage);
  }
  EXPECT_EQ(ParseLine(kProgram, {"--bogus", "--help"}).mStatus, 2);
  const ParseRun lHelp = ParseLine(kProgram, {"--frames", "2", "--help"});
  EXPECT_EQ(lHelp.mStatus, 0);
  EXPECT_EQ(lHelp.mOut, kProgram.mUsage);
  EXPECT_EQ(lHelp.mErr, "");
  const ParseRun lVersion = ParseLine(kProgram, {"--version"});
  EXPECT_EQ(lVersion.mStatus, 0);
  EXPECT_EQ(lVersion.mOut, std::string("qv-test (OrvexGigE kit) ") + QV_KIT_VERSION + "\n");
  EXPECT_EQ(lVersion.mErr, "");
}

TEST(ProgramOptions, UsageErrorsNameTheOptionAndEndWithTwo) {
  const struct {
    std::vector<std::string> mLine;
    const char* mMessage;
  } kCases[] = {
      {{"--bogus"}, "qv-test: unknown option --bogus\n"},
      {{"--bogus=3", "--address", "1.2.3.4"}, "qv-test: unknown option --bogus\n"},
      // The last option unknown is unknown, not one that lacks its value.
      {{"--address", "1.2.3.4", "--frame-count"}, "qv-test: unknown option --frame-count\n"},
      {{"-x"}, "qv-test: unknown option -x\n"},
      {{"--address"}, "qv-test: missing value for --address\n"},
      {{"--list", "--frames"}, "qv-test: missing value for --frames\n"},
      {{"--list=yes"}, "qv-test: --list takes no value\n"},
  };
  for (const auto& lCase : kCases) {
    const ParseRun lRun = ParseLine(kProgram, lCase.mLine);
    EXPECT_EQ(lRun.mStatus, 2) << lCase.mLine[0];
    EXPECT_EQ(lRun.mOut, "");
    EXPECT_EQ(lRun.mErr, std::string(lCase.mMessage) + "Try 'qv-test --help' for more information.\n");
  }
}

TEST(ProgramOptions, AbbreviationsAreTakenWhenUniqueAndNamedWhenAmbiguous) {
  const ParseRun lUnique = ParseLine(kProgram, {"--addr", "1.2.3.4"});
  ASSERT_EQ(lUnique.mStatus, -1) << lUnique.mErr;
  EXPECT_EQ(lUnique.mArguments.mOptions[0].mName, "--address");
  // "--ver" could be --version alone here; with a --verbose beside it, it is ambiguous.
  Program lTwo = kProgram;
  lTwo.mOptions.push_back({"verbose", false});
  const ParseRun lAmbiguous = ParseLine(lTwo, {"--ver"});
  EXPECT_EQ(lAmbiguous.mStatus, 2);
  EXPECT_NE(lAmbiguous.mErr.find("ambiguous option --ver\n"), std::string::npos) << lAmbiguous.mErr;
}

TEST(ProgramOptions, OptionsBeforeOperandsLeaveCommandsThatLookLikeOptions) {
  Program lCommands = kProgram;
  lCommands.mOptionsBeforeOperands = true;
  const ParseRun lRun = ParseLine(lCommands, {"--list", "set", "Gain", "-5", "--frames"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  EXPECT_EQ(lRun.mArguments.mOptions.size(), 1u);
  EXPECT_EQ(lRun.mArguments.mOperands, (std::vector<std::string>{"set", "Gain", "-5", "--frames"}));
}

TEST(ProgramOptions, AnOptionWithSeveralValuesTakesTheArgumentsThatFollow) {
  Program lSeveral = kProgram;
  lSeveral.mOptions.push_back({"command", true, 0, 3});
  const ParseRun lRun =
      ParseLine(lSeveral, {"one", "--command", "1", "-x", "32", "--list", "--command=2", "", "7"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  ASSERT_EQ(lRun.mArguments.mOptions.size(), 3u);
  EXPECT_EQ(lRun.mArguments.mOptions[0].mValue, "1");
  EXPECT_EQ(lRun.mArguments.mOptions[0].mMore, (std::vector<std::string>{"-x", "32"}));
  EXPECT_EQ(lRun.mArguments.mOptions[1].mName, "--list");
  EXPECT_EQ(lRun.mArguments.mOptions[2].mValue, "2");
  EXPECT_EQ(lRun.mArguments.mOptions[2].mMore, (std::vector<std::string>{"", "7"}));
  EXPECT_EQ(lRun.mArguments.mOperands, (std::vector<std::string>{"one"}));
  const ParseRun lShort = ParseLine(lSeveral, {"--command", "1", "item"});
  EXPECT_EQ(lShort.mStatus, 2);
  EXPECT_NE(lShort.mErr.find("missing value for --command\n"), std::string::npos) << lShort.mErr;
}

TEST(ProgramOptions, ParsesAgainAfterAnEarlierLine) {
  // getopt keeps state between calls; every Parse starts afresh.
  EXPECT_EQ(ParseLine(kProgram, {"--bogus", "a"}).mStatus, 2);
  const ParseRun lRun = ParseLine(kProgram, {"a", "--list"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  EXPECT_EQ(lRun.mArguments.mOperands, (std::vector<std::string>{"a"}));
}

TEST(ProgramOptions, ProgramsInCTakeHelpVersionAndOperands) {
  const char* kUsage = "usage: qv-c [FRAMES]\n";
  auto lRunC = [&](std::vector<std::string> aLine, int* aFirst, std::string* aOut, std::string* aErr) {
    aLine.insert(aLine.begin(), "qv-c");
    std::vector<char*> lArgv;
    for (std::string& lArgument : aLine) lArgv.push_back(lArgument.data());
    lArgv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int lStatus = QvProgramOptions_ParseC(int(aLine.size()), lArgv.data(), "qv-c", kUsage, aFirst);
    *aOut = testing::internal::GetCapturedStdout();
    *aErr = testing::internal::GetCapturedStderr();
    return lStatus;
  };
  int lFirst = 0;
  std::string lOut, lErr;
  EXPECT_EQ(lRunC({"7"}, &lFirst, &lOut, &lErr), -1);
  EXPECT_EQ(lFirst, 1);
  EXPECT_EQ(lRunC({"--", "-1"}, &lFirst, &lOut, &lErr), -1);
  EXPECT_EQ(lFirst, 2);
  EXPECT_EQ(lRunC({"--help"}, &lFirst, &lOut, &lErr), 0);
  EXPECT_EQ(lOut, kUsage);
  EXPECT_EQ(lRunC({"--frames=3"}, &lFirst, &lOut, &lErr), 2);
  EXPECT_NE(lErr.find("qv-c: unknown option --frames\n"), std::string::npos) << lErr;
}

TEST(ProgramOptions, MessagesAUserCanActOn) {
  EXPECT_EQ(qv_program_options::NoAnswerFrom("127.0.0.2", 500), "no answer from 127.0.0.2 within 500 ms");
  EXPECT_EQ(qv_program_options::UnreadableFile("/nonexistent/Config.xml"),
            "cannot read /nonexistent/Config.xml: No such file or directory");
  EXPECT_EQ(qv_program_options::UnreadableFile("/proc/self/status"), "");
  // A device or a folder is refused at once, never opened for reading.
  for (const char* lOther : {"/dev/zero", "/dev"})
    EXPECT_EQ(qv_program_options::UnreadableFile(lOther),
              std::string("cannot read ") + lOther + ": it is not a regular file");
  for (const char* lGood : {"127.0.0.2", "192.168.2.20"})
    EXPECT_TRUE(qv_program_options::IsDeviceAddress(lGood));
  for (const char* lBad : {"0.0.0.0", "255.255.255.255", "1.2.3", "1.2.3.256", "host", ""})
    EXPECT_FALSE(qv_program_options::IsDeviceAddress(lBad)) << lBad;
}

}  // namespace
