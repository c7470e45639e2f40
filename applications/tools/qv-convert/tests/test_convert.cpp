// qv-convert run as a user runs it: files in, files out, exit status and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

// Convert fills this and Check and the list test read it. mStatus is the program's exit code, or
// -1 when it did not exit normally, which no case expects; mOutput is printed with a failed
// expectation so that the cause shows.
struct ProgramRun {
  int mStatus;
  std::string mOutput;  // stdout and stderr
};

// Runs qv-convert in aFolder with aArguments (no quoting needed: the test's own names).
ProgramRun Convert(const qvtest::TempFolder& aFolder, const std::string& aArguments) {
  // The log lies in the test's folder, so it has to be gone again before Check counts the files
  // there.
  const std::string lLog = aFolder.File("log.txt");
  // The cd lets the arguments use bare names such as in.raw, and the messages then show those same
  // names. QV_CONVERT must be a string literal, since it is joined to its neighbours by the
  // compiler. "2>&1" has to follow the redirection to the log, or stderr would go to the old
  // stdout.
  const std::string lCommand =
      "cd " + aFolder.Path() + " && " QV_CONVERT " " + aArguments + " >" + lLog + " 2>&1";
  const int lStatus = system(lCommand.c_str());
  // system returns a wait status, not an exit code, so it is unpacked first. Braces evaluate from
  // left to right and the log is read here, before the next line deletes it.
  ProgramRun lRun{WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1, qvtest::ReadFile(lLog)};
  std::filesystem::remove(lLog);
  return lRun;
}

// Takes ints so that values above 127, such as 200 or 255, can be listed without a narrowing
// error. Zero bytes are kept, as the string is built by length and not from a C string.
std::string Bytes(std::initializer_list<int> aBytes) {
  std::string lText;
  for (int lByte : aBytes) lText.push_back(char(lByte));
  return lText;
}

// The expected bitmap comes from a stored file and is compared byte for byte, headers included.
std::string Golden(const std::string& aName) { return qvtest::ReadFile(QV_GOLDEN_DIR "/" + aName); }

// A 4 x 4 mosaic of one colour in RGGB order: red 200, green 100, blue 40.
std::string OneColourMosaic() {
  std::string lMosaic;
  // Even rows become 200 100 200 100 and odd rows 100 40 100 40, which makes 16 bytes without
  // padding.
  for (int lY = 0; lY < 4; ++lY) {
    for (int lX = 0; lX < 4; ++lX)
      lMosaic.push_back(char(lY % 2 == 0 ? (lX % 2 == 0 ? 200 : 100) : (lX % 2 == 0 ? 100 : 40)));
  }
  return lMosaic;
}

// The cases use designated initializers, which must follow the order of these fields; moving a
// field means moving it in the cases too.
struct Case {
  const char* mWhat;
  std::string mArguments;
  std::string mInput;  // written to in.raw
  int mStatus;
  std::string mExpected;  // what "out" holds afterwards
  const char* mMessage;   // a text the output must contain; null for none
};

// Runs one case in a fresh folder and checks four things: exit status, content of the output,
// message, and the files left behind. The checks are EXPECTs, so one failure does not hide the
// next.
void Check(const Case& aCase) {
  qvtest::TempFolder lFolder;
  // Written for each case, even when the arguments name another input: the missing-input case asks
  // for none.raw while in.raw exists.
  qvtest::WriteFile(lFolder.File("in.raw"), aCase.mInput);
  // Each output name already holds something: a failure must leave it so.
  for (const char* lName : {"out.raw", "out.bmp"}) qvtest::WriteFile(lFolder.File(lName), "old");
  const ProgramRun lRun = Convert(lFolder, aCase.mArguments);
  EXPECT_EQ(aCase.mStatus, lRun.mStatus) << aCase.mWhat << "\n" << lRun.mOutput;
  // The output is recognised by its name in the arguments, wherever it stands. A case that names
  // no output falls to out.raw, which must then still hold "old".
  const std::string lOut = aCase.mArguments.find("out.bmp") != std::string::npos ? "out.bmp" : "out.raw";
  // Compared inside EXPECT_TRUE, so a mismatch prints the case and the file name and not the
  // binary content.
  EXPECT_TRUE(qvtest::ReadFile(lFolder.File(lOut)) == aCase.mExpected) << aCase.mWhat << ": " << lOut;
  if (aCase.mMessage != nullptr) {
    EXPECT_NE(std::string::npos, lRun.mOutput.find(aCase.mMessage)) << aCase.mWhat << "\n" << lRun.mOutput;
  }
  // Nothing is left beside the output.
  size_t lFiles = 0;
  // Only the number of entries matters, so a temporary file left by the program would show
  // whatever its name.
  for (const auto& lEntry : std::filesystem::directory_iterator(lFolder.Path())) {
    (void)lEntry;
    ++lFiles;
  }
  // The three are in.raw, out.raw and out.bmp; Convert has already removed its log.
  EXPECT_EQ(3u, lFiles) << aCase.mWhat;
}

}  // namespace

TEST(QvConvert, ConvertsAndWritesBitmaps) {
  // The second case needs 3 x 2 x 2 = 12 bytes and gets 14: the two 9s at the end are surplus and
  // must be ignored. Types are given by name, in hexadecimal and in decimal, so the three forms
  // are covered together.
  const Case lCases[] = {
      {.mWhat = "gray frame to a bitmap",
       .mArguments = "--size 3x2 --from GRAYSCALE_8 in.raw out.bmp",
       .mInput = Bytes({1, 2, 3, 4, 5, 6}),
       .mStatus = 0,
       .mExpected = Golden("gray8_3x2.bmp"),
       .mMessage = nullptr},
      {.mWhat = "types by number, a longer input",
       .mArguments = "--size 3x2 --from 0x10005 in.raw out.bmp",
       .mInput = Bytes({0x10, 1, 0x20, 2, 0x30, 3, 0x40, 4, 0x50, 5, 0x60, 255, 9, 9}),
       .mStatus = 0,
       .mExpected = Golden("gray16_3x2.bmp"),
       .mMessage = nullptr},
      {.mWhat = "RGB to BGR raw",
       .mArguments = "--size 2x1 --from RGB_24 --to 131079 in.raw out.raw",
       .mInput = Bytes({1, 2, 3, 0, 4, 5, 6, 0}),
       .mStatus = 0,
       .mExpected = Bytes({3, 2, 1, 0, 6, 5, 4, 0}),
       .mMessage = nullptr},
  };
  for (const Case& lCase : lCases) Check(lCase);
}

TEST(QvConvert, BayerFramesWithThePhaseFromTheFlags) {
  // Both cases feed the same flat mosaic, once to raw output and once to a bitmap, with the same
  // flags.
  const Case lCases[] = {
      {.mWhat = "Bayer frame to RGB_24 raw with the phase from the flags",
       .mArguments = "--size 4x4 --from BAYER_RGB_8 --to RGB_24 --flags 0x40 in.raw out.raw",
       .mInput = OneColourMosaic(),
       .mStatus = 0,
       .mExpected =
           [] {
             // Every sample of one colour has the same value, so averaging neighbours gives that
             // value again, and 16 equal pixels are expected whichever neighbours are used.
             std::string lPixels;
             for (int i = 0; i < 16; ++i) lPixels += Bytes({200, 100, 40});
             return lPixels;
           }(),
       .mMessage = nullptr},
      {.mWhat = "Bayer frame to a bitmap",
       .mArguments = "--size 4x4 --from BAYER_RGB_8 --flags 0x40 in.raw out.bmp",
       .mInput = OneColourMosaic(),
       .mStatus = 0,
       .mExpected = Golden("bayer_4x4_rggb.bmp"),
       .mMessage = nullptr},
  };
  for (const Case& lCase : lCases) Check(lCase);
}

TEST(QvConvert, FailuresLeaveTheOutputAsItWas) {
  // Status 1 stands for a conversion that could not be done, 2 for arguments that were refused.
  // RGB_25 and 0x7777 differ in their messages: the first is no known name, the second is a
  // readable number that no type is registered under. "0x2" as a size means width 0 and height 2.
  const Case lCases[] = {
      {.mWhat = "short input",
       .mArguments = "--size 3x2 --from GRAYSCALE_8 in.raw out.bmp",
       .mInput = Bytes({1, 2, 3, 4, 5}),
       .mStatus = 1,
       .mExpected = "old",
       .mMessage = "qv-convert: in.raw holds 5 bytes; the image needs 6\n"},
      {.mWhat = "missing input",
       .mArguments = "--size 3x2 --from GRAYSCALE_8 none.raw out.raw --to RGB_32",
       .mInput = "",
       .mStatus = 1,
       .mExpected = "old",
       .mMessage = "cannot open none.raw: No such file or directory"},
      {.mWhat = "no converter",
       .mArguments = "--size 2x1 --from BGR_24 --to RGB_32 in.raw out.raw",
       .mInput = std::string(8, 'x'),
       .mStatus = 1,
       .mExpected = "old",
       .mMessage = "no converter from BGR_24 to RGB_32"},
      {.mWhat = "unknown type",
       .mArguments = "--size 2x1 --from RGB_25 in.raw out.bmp",
       .mInput = std::string(8, 'x'),
       .mStatus = 2,
       .mExpected = "old",
       .mMessage = "qv-convert: invalid value for --from: \"RGB_25\" (a pixel type's name or number)\n"},
      {.mWhat = "unregistered number",
       .mArguments = "--size 2x1 --from 0x7777 in.raw out.bmp",
       .mInput = std::string(8, 'x'),
       .mStatus = 2,
       .mExpected = "old",
       .mMessage =
           "qv-convert: invalid value for --from: \"0x7777\" (a registered pixel type; see --list)\n"},
      {.mWhat = "zero size",
       .mArguments = "--size 0x2 --from RGB_24 in.raw out.bmp",
       .mInput = std::string(8, 'x'),
       .mStatus = 2,
       .mExpected = "old",
       .mMessage = "invalid value for --size"},
      {.mWhat = "raw output without --to",
       .mArguments = "--size 2x1 --from RGB_24 in.raw out.raw",
       .mInput = std::string(8, 'x'),
       .mStatus = 2,
       .mExpected = "old",
       .mMessage = "a raw OUTPUT needs --to"},
      {.mWhat = "no output named",
       .mArguments = "--size 2x1 --from RGB_24 in.raw",
       .mInput = std::string(8, 'x'),
       .mStatus = 2,
       .mExpected = "old",
       .mMessage = "qv-convert: give --size, --from, an INPUT and an OUTPUT file\nTry 'qv-convert --help'"},
  };
  for (const Case& lCase : lCases) Check(lCase);
}

TEST(QvConvert, ListsTheRegisteredTypes) {
  // The folder serves two runs in turn, which works because Convert deletes the log after reading
  // it.
  qvtest::TempFolder lFolder;
  const ProgramRun lRun = Convert(lFolder, "--list");
  // The first text ends in a newline and so fixes the whole line's end; the second stops inside
  // the name and accepts whatever follows.
  EXPECT_EQ(0, lRun.mStatus);
  // Identifier, constant name, the factory's name.
  for (const char* lLine : {"0x00010001  GRAYSCALE_8                    Grayscale 8-bits\n",
                            "0x00020013  BAYER_RGGB_8                   Bayer RGGB"}) {
    EXPECT_NE(std::string::npos, lRun.mOutput.find(lLine)) << lRun.mOutput;
  }
  EXPECT_EQ(0, Convert(lFolder, "--help").mStatus);
}
