// The configurator's readings of camera texts: model codes, identification cuts, reply values, the
// follow-up of typed console lines and the defect map listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfiguratorTexts.h"

namespace {

TEST(CameraTexts, ModelIndexTakesTheFirstCodeAndKeepsThePreviousOnNoHit) {
  struct Case {
    const char* mName;
    int mPrevious;
    int mIndex;
  };
  const Case kCases[] = {
      {.mName = "KVR-HT26W-G", .mPrevious = -1, .mIndex = 3},
      {.mName = "KVR-HT26--G", .mPrevious = -1, .mIndex = 2},
      {.mName = "KVR-HT17-G", .mPrevious = 5, .mIndex = 1},
      // RQ7700 is tested before HT54.
      {.mName = "HT54 RQ7700", .mPrevious = -1, .mIndex = 8},
      {.mName = "RQ6600", .mPrevious = -1, .mIndex = 7},
      {.mName = "HT39", .mPrevious = -1, .mIndex = 4},
      {.mName = "camera", .mPrevious = 4, .mIndex = 4},
      {.mName = "", .mPrevious = -1, .mIndex = -1},
      {.mName = "ht26w", .mPrevious = 2, .mIndex = 2},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mIndex, ModelIndexFromName(c.mName, c.mPrevious)) << c.mName;
}

TEST(CameraTexts, ManufacturerDataCutsNineteenSixSixAndEight) {
  CameraInfoTexts lTexts;
  CutManufacturerData(
      "Durnex Inc.\r\nModel: KVR-HT26W-G\r\nASSY 200-0117-03 RA\r\nAssembly Serial #: 00112233\r\n"
      "CCD Serial #:      334455\r\nManufacture Date:       20260101",
      lTexts);
  EXPECT_EQ("ASSY 200-0117-03 RA", lTexts.mAssemblyPartNumber);
  EXPECT_EQ("001122", lTexts.mAssemblySerialNumber);
  EXPECT_EQ("334455", lTexts.mCcdSerialNumber);
  EXPECT_EQ("20260101", lTexts.mManufactureDate);

  // A short last field stops at the text's end.
  CutManufacturerData(
      "ASSY 200-0117-03 RA\r\nAssembly Serial #: 00112233\r\nCCD Serial #:      334455\r\nManufacture Date:  "
      "     2026",
      lTexts);
  EXPECT_EQ("2026", lTexts.mManufactureDate);
  EXPECT_EQ("334455", lTexts.mCcdSerialNumber);
}

TEST(CameraTexts, ManufacturerDataThatCannotBeCutEmptiesTheFourTexts) {
  const char* kTexts[] = {
      "",
      "no assembly here: a: b: c",
      // Only two colons after the part number.
      "ASSY 200-0117-03 RA\r\nAssembly Serial #: 00112233\r\nCCD Serial #:      334455",
      "ASSY",
  };
  for (const char* lText : kTexts) {
    CameraInfoTexts lTexts{.mAssemblyPartNumber = "old",
                           .mAssemblySerialNumber = "old",
                           .mCcdSerialNumber = "old",
                           .mManufactureDate = "old"};
    CutManufacturerData(lText, lTexts);
    EXPECT_EQ("", lTexts.mAssemblyPartNumber + lTexts.mAssemblySerialNumber + lTexts.mCcdSerialNumber +
                      lTexts.mManufactureDate)
        << lText;
  }
}

TEST(CameraTexts, RevisionTexts) {
  struct Case {
    const char* mFirmware;
    const char* mSoftware;
    CameraInfoTexts mExpected;
  };
  const Case kCases[] = {
      {.mFirmware = "FW ver v2.31 CUST0042\r\n",
       .mSoftware = "SW v1.07 BL v0.9 CUST77\r\n",
       .mExpected = {.mBootloaderRevision = "v0.9",
                     .mSoftwareRevision = "v1.07 ",
                     .mFirmwareRevision = "v2.31",
                     .mCustomSoftware = "77",
                     .mCustomFirmware = "0042"}},
      // No " CUST": up to the carriage return; none: empty.
      {.mFirmware = "v2.31\r\nx",
       .mSoftware = "SWv1.07BLv0.9\r\n",
       .mExpected = {.mBootloaderRevision = "v0.9",
                     .mSoftwareRevision = "v1.07",
                     .mFirmwareRevision = "v2.31"}},
      {.mFirmware = "Firmware 2.31", .mSoftware = "Software 1.07", .mExpected = {}},
      // The last "v" of the firmware; "CUST" at the start counts for nothing.
      {.mFirmware = "CUSTv1 v2\r\n", .mSoftware = "", .mExpected = {.mFirmwareRevision = "v2"}},
      // A custom part without its carriage return is empty.
      {.mFirmware = "x v3 CUST5", .mSoftware = "", .mExpected = {.mFirmwareRevision = "v3"}},
  };
  for (const Case& c : kCases) {
    CameraInfoTexts lTexts;
    CutFirmwareVersion(c.mFirmware, lTexts);
    CutSoftwareVersion(c.mSoftware, lTexts);
    SCOPED_TRACE(std::string(c.mFirmware) + " / " + c.mSoftware);
    EXPECT_EQ(c.mExpected.mFirmwareRevision, lTexts.mFirmwareRevision);
    EXPECT_EQ(c.mExpected.mCustomFirmware, lTexts.mCustomFirmware);
    EXPECT_EQ(c.mExpected.mSoftwareRevision, lTexts.mSoftwareRevision);
    EXPECT_EQ(c.mExpected.mBootloaderRevision, lTexts.mBootloaderRevision);
    EXPECT_EQ(c.mExpected.mCustomSoftware, lTexts.mCustomSoftware);
  }
}

TEST(CameraTexts, ReplyValueBranches) {
  struct Case {
    const char* mReply;
    const char* mWord;
    std::optional<std::string> mValue;
  };
  const Case kCases[] = {
      {.mReply = "gst\r\n480\r\n", .mWord = "gst", .mValue = "480\r\n"},
      {.mReply = "Warning: clipped\r\n\r\n:  480", .mWord = "gst", .mValue = "  480"},
      // A warning without the blank line and colon: no value.
      {.mReply = "Warning: clipped\r\n480", .mWord = "gst", .mValue = std::nullopt},
      {.mReply = "> 480", .mWord = "gst", .mValue = "480"},
      // Starts that fall beyond the reply give no value; at its very end, an empty one.
      {.mReply = "gst", .mWord = "gst", .mValue = std::nullopt},
      {.mReply = "gst\r", .mWord = "gst", .mValue = std::nullopt},
      {.mReply = "gst\r\n", .mWord = "gst", .mValue = ""},
      {.mReply = "x", .mWord = "gst", .mValue = std::nullopt},
      {.mReply = "", .mWord = "gst", .mValue = std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mValue, ExtractReplyValue(c.mReply, c.mWord)) << c.mReply;

  const std::string lLong = "gst\r\n" + std::string(3000, '7');
  EXPECT_EQ(std::string(kReplyValueMax, '7'), ExtractReplyValue(lLong, "gst"));
}

using TextsCalls = std::vector<ConsoleCall>;
using TextsReceiver = ConsoleReceiver;

TEST(CameraTexts, ConsoleFollowUpTable) {
  struct Case {
    const char* mLine;
    const char* mReply;
    bool mIgnored = false;
    TextsCalls mCalls = {};
    bool mSpeed = false;
    bool mExposure = false;
  };
  const Case kCases[] = {
      {.mLine = "sst 500\r",
       .mReply = "sst 500\r\nOK",
       .mCalls = {{TextsReceiver::kShutter, " 500\r"}},
       .mExposure = true},
      {.mLine = "SHM w\r",
       .mReply = "OK",
       .mCalls = {{TextsReceiver::kHorizontalMode, " w\r"}},
       .mSpeed = true,
       .mExposure = true},
      {.mLine = "gao 0\r",
       .mReply = "gao 0\r\n16 20",
       .mCalls = {{TextsReceiver::kOffset1, "16 20"}, {TextsReceiver::kOffset2, " 20"}}},
      // The second channel needs a blank in the value.
      {.mLine = "gao 0\r", .mReply = "gao 0\r\n16", .mCalls = {{TextsReceiver::kOffset1, "16"}}},
      {.mLine = "sag 0 12\r",
       .mReply = "OK",
       .mCalls = {{TextsReceiver::kGain1, " 12\r"}, {TextsReceiver::kGain2, " 12\r"}}},
      {.mLine = "sao 2 7\r", .mReply = "OK", .mCalls = {{TextsReceiver::kOffset2, " 7\r"}}},
      {.mLine = "lfu 1\r", .mReply = "OK", .mCalls = {{TextsReceiver::kLoadUserSpace1, " 1\r"}}},
      {.mLine = "lfu 2\r", .mReply = "OK", .mCalls = {{TextsReceiver::kLoadUserSpace2, " 2\r"}}},
      {.mLine = "lff\r", .mReply = "OK", .mCalls = {{TextsReceiver::kLoadFactory, ""}}},
      {.mLine = "gws\r", .mReply = "OK", .mCalls = {{TextsReceiver::kRefreshTabs, ""}}},
      {.mLine = "gce\r", .mReply = "gce\r\n1000\r\nOK", .mCalls = {{TextsReceiver::kExposure, "  1000  OK"}}},
      {.mLine = "gcs\r", .mReply = "29.9", .mCalls = {{TextsReceiver::kSpeed, "29.9"}}},
      {.mLine = "sfc 1\r", .mReply = "OK", .mCalls = {{TextsReceiver::kLut, " 1\r"}}},
      {.mLine = "sdm 2\r",
       .mReply = "OK",
       .mCalls = {{TextsReceiver::kTaps, " 2\r"}},
       .mSpeed = true,
       .mExposure = true},
      // The trigger tab's words: no receiver; "str" still marks the speed read-back.
      {.mLine = "std 1\r", .mReply = "OK", .mCalls = {}},
      {.mLine = "str 1\r", .mReply = "OK", .mCalls = {}, .mSpeed = true},
      // No value in a warning without its blank line: no receiver.
      {.mLine = "gst\r", .mReply = "Warning", .mCalls = {}},
      {.mLine = "xyz\r", .mReply = "OK", .mCalls = {}},
      // An error reply, help and anything with "rc": nothing at all.
      {.mLine = "sst 500\r", .mReply = "Error: bad", .mIgnored = true},
      {.mLine = "h sst\r", .mReply = "help", .mIgnored = true},
      {.mLine = "RC\r", .mReply = "OK", .mIgnored = true},
      {.mLine = "sst 1 rc\r", .mReply = "OK", .mIgnored = true},
  };
  for (const Case& c : kCases) {
    ConsoleFollowUp lFollowUp = DecideConsoleFollowUp(c.mLine, c.mReply, false);
    SCOPED_TRACE(c.mLine);
    EXPECT_EQ(c.mIgnored, lFollowUp.mIgnored);
    EXPECT_EQ(c.mCalls, lFollowUp.mCalls);
    EXPECT_EQ(c.mSpeed, lFollowUp.mSpeedReadback);
    EXPECT_EQ(c.mExposure, lFollowUp.mExposureReadback);
  }
  // A script line's error reply is still followed up.
  EXPECT_EQ((TextsCalls{{TextsReceiver::kShutter, " 5\r"}}),
            DecideConsoleFollowUp("sst 5\r", "Error", true).mCalls);
  // Only the first 259 characters of a line count.
  EXPECT_TRUE(DecideConsoleFollowUp(std::string(259, ' ') + "sst 5\r", "OK", false).mCalls.empty());
}

TEST(CameraTexts, DefectMapCaptionAndRows) {
  using Rows = std::vector<std::array<std::string, 3>>;
  struct Case {
    const char* mText;
    const char* mCaption;
    Rows mRows;
  };
  const Case kCases[] = {
      {.mText = "\r\n\r\nDefects: 2\r\n1: col=10\trow=20\r\n2: col=11\trow=21\r\n",
       .mCaption = "\r\nDefects: 2",
       .mRows = {{"1", "10", "20"}, {"2", "11", "21"}}},
      {.mText = "Defects: 1\r\n1: x=5\ty=7\r\n", .mCaption = "Defects: 1", .mRows = {{"1", "5", "7"}}},
      // No tab after the first "=" anywhere further on: the list ends before that line.
      {.mText = "Defects\r\n1: x=5\ty=7\r\n2: x=6 y=8\r\n",
       .mCaption = "Defects",
       .mRows = {{"1", "5", "7"}}},
      // The searches run across lines.
      {.mText = "Defects\r\n1\r\n: x=5\ty=7\r\n", .mCaption = "Defects", .mRows = {{"1\r\n", "5", "7"}}},
      // No line end after the caption: the rest is the caption.
      {.mText = "0 defective pixels", .mCaption = "0 defective pixels", .mRows = {}},
      {.mText = "", .mCaption = "", .mRows = {}},
      {.mText = "\r\n\r\n", .mCaption = "\r\n", .mRows = {}},
  };
  for (const Case& c : kCases) {
    DefectMapListing lMap = ParseDefectMap(c.mText);
    EXPECT_EQ(c.mCaption, lMap.mCaption) << c.mText;
    EXPECT_EQ(c.mRows, lMap.mRows) << c.mText;
  }
}

TEST(CameraTexts, DefectMapCutsLongCellsAndLongTexts) {
  const std::string lLong(150, 'c');
  DefectMapListing lMap = ParseDefectMap(lLong + "\r\n" + lLong + ":=" + lLong + "\t=5\r\n");
  EXPECT_EQ(std::string(kDefectMapCellMax, 'c'), lMap.mCaption);
  ASSERT_EQ(1u, lMap.mRows.size());
  EXPECT_EQ(std::string(kDefectMapCellMax, 'c'), lMap.mRows[0][0]);
  EXPECT_EQ(std::string(kDefectMapCellMax, 'c'), lMap.mRows[0][1]);

  // A row whose line end lies beyond the copied text is not listed.
  const std::string lHead = "Caption\r\n1: x=5\ty=7\r\n2: x=5\ty=";
  const std::string lFits = lHead + std::string(kDefectMapTextMax - lHead.size() - 2, '8') + "\r\n";
  ASSERT_EQ(kDefectMapTextMax, lFits.size());
  EXPECT_EQ(2u, ParseDefectMap(lFits).mRows.size());
  EXPECT_EQ(
      1u,
      ParseDefectMap(lHead + std::string(kDefectMapTextMax - lHead.size() - 1, '8') + "\r\n").mRows.size());
}

}  // namespace
