// The command-line convention in-process: what a program gets back, and what it prints and ends with
// for --help, --version and usage errors.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QvProgramOptions.h"
#include "QvProgramOptionsC.h"
#include "temp_folder.h"

namespace {

using qv_program_options::Arguments;
using qv_program_options::Parse;
using qv_program_options::Program;

// The table most tests parse against; a test that needs more options or another operand mode
// copies it first. It names neither "help" nor "version", so Parse adds its own, with -h. Only
// "unregister" has a one-letter form, and mOptionsBeforeOperands stays false, so operands may
// stand between options.
const Program kProgram{"qv-test",
                       "usage: qv-test --address A.B.C.D [--list] [-u] FILE...\n",
                       {{"address", true}, {"frames", true}, {"list", false}, {"unregister", false, 'u'}}};

// What one parse left behind. mStatus is -1 when the program would go on, otherwise the status it
// would end with; only with -1 does mArguments hold the operands. mOut and mErr keep the two
// streams apart, so a test can tell which one a text went to.
struct ParseRun {
  int mStatus = -1;
  Arguments mArguments;
  std::string mOut, mErr;
};

// Runs Parse on aLine as a program's main would, with the program's name put in front as argv[0].
// The line is taken by value because getopt_long wants writable char pointers and strings that
// outlive the call.
ParseRun ParseLine(const Program& aProgram, std::vector<std::string> aLine) {
  aLine.insert(aLine.begin(), aProgram.mName);
  std::vector<char*> lArgv;
  // The pointers are taken only after the name was inserted, since an insertion moves the strings.
  // Parse may reorder the pointers in lArgv, but the strings themselves stay put.
  for (std::string& lArgument : aLine) lArgv.push_back(lArgument.data());
  // argv ends with a null pointer that argc does not count, hence aLine.size() rather than
  // lArgv.size() below.
  lArgv.push_back(nullptr);
  ParseRun lRun;
  // GoogleTest allows one capture per stream at a time, so each must be fetched before the next
  // ParseLine starts another.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  lRun.mStatus = Parse(int(aLine.size()), lArgv.data(), aProgram, lRun.mArguments);
  lRun.mOut = testing::internal::GetCapturedStdout();
  lRun.mErr = testing::internal::GetCapturedStderr();
  return lRun;
}

TEST(ProgramOptions, ValuesInBothFormsInTheirOrderWithOperandsAnywhere) {
  // "-3" is a value because it is joined to its option by "=". The bare "--" ends the options and
  // is dropped, so the second "--list" is an operand.
  const ParseRun lRun = ParseLine(kProgram, {"--address=127.0.0.2", "one", "--frames", "5", "--list", "-u",
                                             "two", "--frames=-3", "--", "--list"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  EXPECT_EQ(lRun.mOut, "");
  EXPECT_EQ(lRun.mErr, "");
  // "-u" comes back under its long name "--unregister", and an option without a value has an empty
  // one.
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
  // Has compares whole names; the abbreviations getopt_long accepts on the command line mean
  // nothing here.
  EXPECT_FALSE(lRun.mArguments.Has("--lis"));
}

TEST(ProgramOptions, HelpAndVersionPrintOnStandardOutputAndEndWithZero) {
  // They answer as they come: what follows is not looked at, what comes before is.
  for (const char* lHelp : {"--help", "-h"}) {
    // Parse takes --address, then leaves its loop at the help option, so "--bogus" is never
    // reached and cannot turn the status into 2.
    const ParseRun lRun = ParseLine(kProgram, {"--address", "1.2.3.4", lHelp, "--bogus"});
    EXPECT_EQ(lRun.mStatus, 0) << lHelp;
    EXPECT_EQ(lRun.mOut, kProgram.mUsage);
  }
  // The other way round the unknown option comes first and ends the parse before --help is seen.
  EXPECT_EQ(ParseLine(kProgram, {"--bogus", "--help"}).mStatus, 2);
  const ParseRun lHelp = ParseLine(kProgram, {"--frames", "2", "--help"});
  EXPECT_EQ(lHelp.mStatus, 0);
  EXPECT_EQ(lHelp.mOut, kProgram.mUsage);
  EXPECT_EQ(lHelp.mErr, "");
  const ParseRun lVersion = ParseLine(kProgram, {"--version"});
  EXPECT_EQ(lVersion.mStatus, 0);
  // The macro must be defined for this test's build too, with the same value as for the library
  // that KitVersion comes from.
  EXPECT_EQ(lVersion.mOut, std::string("qv-test (OrvexGigE kit) ") + QV_KIT_VERSION + "\n");
  EXPECT_EQ(lVersion.mErr, "");
}

TEST(ProgramOptions, UsageErrorsNameTheOptionAndEndWithTwo) {
  // Each row reaches its message by another path. For "--address" alone getopt returns ':' and
  // optopt holds the option's table code; "--list=yes" gives '?' with such a code; "-x" gives '?'
  // with the letter itself. For an unknown long option optopt is 0, so the name is read from argv
  // and cut at "=", which makes "--bogus=3" into "--bogus".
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
    // The whole of standard error is compared, so a message printed by getopt itself would fail
    // the test too; Parse sets opterr to 0 to prevent that.
    EXPECT_EQ(lRun.mErr, std::string(lCase.mMessage) + "Try 'qv-test --help' for more information.\n");
  }
}

TEST(ProgramOptions, AbbreviationsAreTakenWhenUniqueAndNamedWhenAmbiguous) {
  const ParseRun lUnique = ParseLine(kProgram, {"--addr", "1.2.3.4"});
  ASSERT_EQ(lUnique.mStatus, -1) << lUnique.mErr;
  // The name comes from the option table, not from what was typed, so callers need to compare with
  // the full name only.
  EXPECT_EQ(lUnique.mArguments.mOptions[0].mName, "--address");
  // "--ver" could be --version alone here; with a --verbose beside it, it is ambiguous.
  Program lTwo = kProgram;
  // "version" is not in this table, but Parse appends it before it counts prefixes: "ver" then
  // matches both "verbose" and "version", and a count above 1 makes the option ambiguous rather
  // than unknown.
  lTwo.mOptions.push_back({"verbose", false});
  const ParseRun lAmbiguous = ParseLine(lTwo, {"--ver"});
  EXPECT_EQ(lAmbiguous.mStatus, 2);
  EXPECT_NE(lAmbiguous.mErr.find("ambiguous option --ver\n"), std::string::npos) << lAmbiguous.mErr;
}

TEST(ProgramOptions, OptionsBeforeOperandsLeaveCommandsThatLookLikeOptions) {
  Program lCommands = kProgram;
  lCommands.mOptionsBeforeOperands = true;
  // "set" is the first operand and stops the parse. Were options still read after it, "-5" would
  // be an unknown option and "--frames" would lack its value.
  const ParseRun lRun = ParseLine(lCommands, {"--list", "set", "Gain", "-5", "--frames"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  EXPECT_EQ(lRun.mArguments.mOptions.size(), 1u);
  EXPECT_EQ(lRun.mArguments.mOperands, (std::vector<std::string>{"set", "Gain", "-5", "--frames"}));
}

TEST(ProgramOptions, AnOptionWithSeveralValuesTakesTheArgumentsThatFollow) {
  Program lSeveral = kProgram;
  lSeveral.mOptions.push_back({"command", true, 0, 3});
  // getopt delivers only the first value; Parse takes the other two straight from argv by
  // advancing optind. So "-x" is a value here although it looks like an option, and "" counts as a
  // value. "--list" is an option again because the three values "1", "-x" and "32" are complete by
  // then.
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
  // Two values of three: the arguments run out after "item", and the option is refused rather than
  // handed back incomplete.
  const ParseRun lShort = ParseLine(lSeveral, {"--command", "1", "item"});
  EXPECT_EQ(lShort.mStatus, 2);
  EXPECT_NE(lShort.mErr.find("missing value for --command\n"), std::string::npos) << lShort.mErr;
}

TEST(ProgramOptions, ParsesAgainAfterAnEarlierLine) {
  // getopt keeps state between calls; every Parse starts afresh.
  EXPECT_EQ(ParseLine(kProgram, {"--bogus", "a"}).mStatus, 2);
  // The line before ended at its error with "a" still unread. Without the restart by optind = 0,
  // getopt could carry its old position into this new argv.
  const ParseRun lRun = ParseLine(kProgram, {"a", "--list"});
  ASSERT_EQ(lRun.mStatus, -1) << lRun.mErr;
  EXPECT_EQ(lRun.mArguments.mOperands, (std::vector<std::string>{"a"}));
}

TEST(ProgramOptions, ProgramsInCTakeHelpVersionAndOperands) {
  const char* kUsage = "usage: qv-c [FRAMES]\n";
  // The counterpart of ParseLine for the C entry point, which takes the name and usage text
  // directly and has no options beyond help and version. *aFirst is written only when the status
  // is -1, so after any other status it keeps its earlier value.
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
  // The index is argc less the number of operands: 2 - 1 = 1, the argument right after the
  // program's name.
  EXPECT_EQ(lFirst, 1);
  EXPECT_EQ(lRunC({"--", "-1"}, &lFirst, &lOut, &lErr), -1);
  // Here argc is 3 with one operand, so the index is 2, past the "--".
  EXPECT_EQ(lFirst, 2);
  EXPECT_EQ(lRunC({"--help"}, &lFirst, &lOut, &lErr), 0);
  EXPECT_EQ(lOut, kUsage);
  EXPECT_EQ(lRunC({"--frames=3"}, &lFirst, &lOut, &lErr), 2);
  EXPECT_NE(lErr.find("qv-c: unknown option --frames\n"), std::string::npos) << lErr;
}

TEST(ProgramOptions, MessagesAUserCanActOn) {
  EXPECT_EQ(qv_program_options::NoAnswerFrom("127.0.0.2", 500), "no answer from 127.0.0.2 within 500 ms");
  // The reason is strerror's text, so this and the similar comparisons below expect its English
  // wording.
  EXPECT_EQ(qv_program_options::UnreadableFile("/nonexistent/Config.xml"),
            "Could not open the file /nonexistent/Config.xml: No such file or directory");
  // An empty string means the file can be read. Files under /proc report a size of 0 yet count as
  // regular files, so the size must not decide.
  EXPECT_EQ(qv_program_options::UnreadableFile("/proc/self/status"), "");
  // A device or a folder is refused at once, never opened for reading.
  for (const char* lOther : {"/dev/zero", "/dev"})
    EXPECT_EQ(qv_program_options::UnreadableFile(lOther),
              std::string("Could not open the file ") + lOther + ": it is not a regular file");
  for (const char* lGood : {"127.0.0.2", "192.168.2.20"})
    EXPECT_TRUE(qv_program_options::IsDeviceAddress(lGood));
  // The first two are well-formed addresses refused for their value; the rest already fail in
  // inet_pton, which wants four decimal parts of at most 255.
  for (const char* lBad : {"0.0.0.0", "255.255.255.255", "1.2.3", "1.2.3.256", "host", ""})
    EXPECT_FALSE(qv_program_options::IsDeviceAddress(lBad)) << lBad;
}

TEST(ProgramOptions, AValueNotTakenIsNamedWithItsOptionAndItsForm) {
  // The 0 (no one-letter form) and the 1 (one value) are spelled out only to reach mForm. "name"
  // lists no form, so its message ends without parentheses.
  const Program lProgram{
      "qv-test", "usage: qv-test\n", {{"size", true, 0, 1, "WIDTHxHEIGHT, both above 0"}, {"name", true}}};
  const struct {
    qv_program_options::Given mGiven;
    const char* mForm;
    const char* mMessage;
  } kCases[] = {
      {.mGiven = {"--size", "640", {}},
       .mForm = nullptr,
       .mMessage = "qv-test: invalid value for --size: \"640\" (WIDTHxHEIGHT, both above 0)\n"},
      // A form given with the refusal says more than the option's own.
      {.mGiven = {"--size", "", {}},
       .mForm = "not empty",
       .mMessage = "qv-test: invalid value for --size: \"\" (not empty)\n"},
      {.mGiven = {"--name", "x y", {}},
       .mForm = nullptr,
       .mMessage = "qv-test: invalid value for --name: \"x y\"\n"},
  };
  for (const auto& lCase : kCases) {
    testing::internal::CaptureStderr();
    // Both functions share one text; only InvalidValue adds the pointer to --help and returns the
    // usage status.
    EXPECT_FALSE(qv_program_options::SayInvalidValue(lProgram, lCase.mGiven, lCase.mForm));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), lCase.mMessage);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qv_program_options::InvalidValue(lProgram, lCase.mGiven, lCase.mForm), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(lCase.mMessage) + "Try 'qv-test --help' for more information.\n");
  }
}

TEST(ProgramOptions, FoldersAreMadeOrTheReasonNamed) {
  const qvtest::TempFolder lFolder;
  const std::string lNested = lFolder.File("new/frames/");
  EXPECT_EQ(qv_program_options::MakeFolder(lNested), "");
  EXPECT_TRUE(std::filesystem::is_directory(lNested));
  EXPECT_EQ(qv_program_options::MakeFolder(lNested), "") << "a folder that is there is taken";
  const std::string lFile = lFolder.File("file");
  // The temporary stream closes at the end of the statement, so the file exists before MakeFolder
  // looks at it.
  std::ofstream(lFile) << "x";
  EXPECT_EQ(qv_program_options::MakeFolder(lFile), lFile + " is not a folder");
  // This path does not exist, so the "is not a folder" check passes it by, and the reason comes
  // from the failed creation below a plain file.
  EXPECT_EQ(qv_program_options::MakeFolder(lFile + "/below"),
            "cannot make the folder " + lFile + "/below: Not a directory");
  // With an error number given, the function only builds the text and does not touch the path; 0
  // leaves the reason out.
  EXPECT_EQ(qv_program_options::CannotWrite("/f.raw", EROFS), "cannot write /f.raw: Read-only file system");
  EXPECT_EQ(qv_program_options::CannotWrite("/f.raw", 0), "cannot write /f.raw");
}

TEST(ProgramOptions, TheReasonAFileCannotBeWrittenLeavesTheFileAsItWas) {
  const qvtest::TempFolder lFolder;
  const std::string lKept = lFolder.File("kept.png");
  std::ofstream(lKept) << "old";
  EXPECT_EQ(qv_program_options::WriteError(lKept), 0);
  // "old" is 3 bytes. WriteError opens an existing file without O_TRUNC and writes nothing.
  EXPECT_EQ(std::filesystem::file_size(lKept), 3u) << "the file was truncated";
  const std::string lNew = lFolder.File("new.png");
  EXPECT_EQ(qv_program_options::WriteError(lNew), 0);
  EXPECT_FALSE(std::filesystem::exists(lNew)) << "the probe left a file behind";
  // The form without an error number probes the path itself. A folder exists but cannot be opened
  // for writing, which gives EISDIR.
  EXPECT_EQ(qv_program_options::CannotWrite(lFolder.Path()),
            "cannot write " + lFolder.Path() + ": Is a directory");
  EXPECT_EQ(qv_program_options::CannotWrite(lFolder.File("missing/a.png")),
            "cannot write " + lFolder.File("missing/a.png") + ": No such file or directory");
}

TEST(ProgramOptions, ASilentDeviceAndAnUnreachableOneAreToldApart) {
  // Loopback is always routed: a failure there is a silent device, or one that came before any try had
  // waited its time-out.
  EXPECT_EQ(qv_program_options::RouteError("127.0.0.9"), 0);
  // The time named is the time-out multiplied by the tries, 1000 * 3 = 3000, not the 3004 ms
  // measured.
  EXPECT_EQ(qv_program_options::ConnectionProblem("127.0.0.9", 1000, 3, 3004),
            "no answer from 127.0.0.9 within 3000 ms (check that the device is on and has this address)");
  // The boundary: a wait equal to one time-out already counts as silence, since only a shorter one
  // means the connection failed at once.
  EXPECT_EQ(qv_program_options::ConnectionProblem("127.0.0.9", 1000, 3, 1000),
            "no answer from 127.0.0.9 within 3000 ms (check that the device is on and has this address)");
  EXPECT_EQ(
      qv_program_options::ConnectionProblem("127.0.0.9", 1000, 3, 40),
      "the connection to 127.0.0.9 failed at once, after 40 ms (check that the device is on and has this "
      "address)");
  // Two addresses in one text, each asked about by the caller already.
  EXPECT_EQ(qv_program_options::ConnectionProblem("127.0.0.9 or 127.0.0.10", 1000, 0, 1500),
            "no answer from 127.0.0.9 or 127.0.0.10 within 1000 ms (check that the device is on and has this "
            "address)");
  // In a network namespace of its own, with only loopback, no address outside it has a route.
  const pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) {
    // Done in a child because the change lasts for the life of the process and would cut the later
    // tests off from the network. Exit status 77 tells the parent that the namespace was refused.
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    // Plain comparisons instead of EXPECT_EQ, since a failure recorded in the child would not
    // reach the parent's results. The 40 ms would otherwise read as "failed at once"; the missing
    // route is asked about first and wins.
    const bool lSaid =
        qv_program_options::RouteError("192.0.2.1") == ENETUNREACH &&
        qv_program_options::ConnectionProblem("192.0.2.1", 1000, 3, 40) ==
            "the network cannot reach 192.0.2.1 (Network is unreachable; check the address and this "
            "computer's network settings)" &&
        qv_program_options::ConnectionProblemBefore(
            "Cannot connect the socket (192.0.2.1: Network is unreachable)", "192.0.2.1", 1000, 3, 40) ==
            "the network cannot reach the device (Network is unreachable; check the address and this "
            "computer's network settings)";
    // _exit ends the child without running the exit handlers or flushing the output buffers it
    // inherited from the parent.
    _exit(lSaid ? 0 : 1);
  }
  int lStatus = 0;
  ASSERT_EQ(waitpid(lChild, &lStatus, 0), lChild);
  // The exit status means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(lStatus));
  if (WEXITSTATUS(lStatus) == 77) GTEST_SKIP() << "no network namespace here (root only)";
  EXPECT_EQ(WEXITSTATUS(lStatus), 0) << "the unreachable address was not told as such";
}

// The kit's text of a failed connection names the device's address and what happened: the program's
// words before it say the address only where that text does not.
TEST(ProgramOptions, TheAddressIsSaidOnceBeforeTheKitsText) {
  const std::string kCheck = " (check that the device is on and has this address)";
  // The address asked about is on loopback, which has a route, so the rows depend only on the
  // waited time and on whether the text names the address.
  const struct {
    const char* mKitText;
    unsigned mWaitedMs;
    std::string mWords;          // what ConnectionProblemBefore says
    const char* mCannotConnect;  // what CannotConnectBefore says
  } kCases[] = {
      {"The command to 127.0.0.9 failed: Connection refused (19)", 40,
       "the connection failed at once, after 40 ms" + kCheck, "cannot connect"},
      {"No answer from 127.0.0.9 within 3000 ms: 3 tries of 1000 ms",
       3004, "no answer within 3000 ms" + kCheck, "cannot connect"},
      // A text that does not say where keeps the program's address.
      {"The device refused the connection (19)", 40,
       "the connection to 127.0.0.9 failed at once, after 40 ms" + kCheck, "cannot connect to 127.0.0.9"},
      // Another device's address that begins with this one.
      {"No answer from 127.0.0.91 within 3000 ms: 3 tries of 1000 ms",
       3004, "no answer from 127.0.0.9 within 3000 ms" + kCheck, "cannot connect to 127.0.0.9"},
  };
  for (const auto& lCase : kCases) {
    EXPECT_EQ(
        qv_program_options::ConnectionProblemBefore(lCase.mKitText, "127.0.0.9", 1000, 3, lCase.mWaitedMs),
        lCase.mWords)
        << lCase.mKitText;
    EXPECT_EQ(qv_program_options::CannotConnectBefore(lCase.mKitText, "127.0.0.9"), lCase.mCannotConnect)
        << lCase.mKitText;
  }
  // An address is named as a whole: not where it is the start or the end of a longer one.
  const struct {
    const char* mText;
    const char* mAddress;
    bool mNamed;
  } kNames[] = {
      {"The command to 10.0.0.1 failed: Connection refused", "10.0.0.1", true},
      {"Cannot connect the socket (10.0.0.1: Network is unreachable)", "10.0.0.1", true},
      {"no answer from 10.0.0.1.", "10.0.0.1", true},
      {"(the command to 10.0.0.12 failed)", "10.0.0.1", false},
      {"(the command to 110.0.0.1 failed)", "10.0.0.1", false},
      {"(the command to 2.10.0.0.1 failed)", "10.0.0.1", false},
      {"10.0.0.12 or 10.0.0.1", "10.0.0.1", true},
      {"", "10.0.0.1", false},
      {"10.0.0.1", "", false},
  };
  for (const auto& lCase : kNames)
    EXPECT_EQ(qv_program_options::NamesAddress(lCase.mText, lCase.mAddress), lCase.mNamed)
        << lCase.mAddress << " in " << lCase.mText;
}

}  // namespace
