// The colour filter page: its fields, Apply and Reset on a real filter, and the white balance of frames
// read into a real image buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "ColorAdjustmentDialog.h"
#include "QvCameraDialogs.h"
#include "QvImageBuffer.h"
#include "QvPixelTypeID.h"
#include "QvRGBFilter.h"
#include "temp_folder.h"

namespace {

using namespace color_adjustment;
using qvp::ui::HeadlessControls;

// Packs three bytes a pixel with no padding between pixels or lines, so the pixel count is the
// size divided by 3: Frame(4, 100, 200, 50) gives 12 bytes.
std::vector<uint8_t> Frame(uint32_t aPixels, uint8_t aRed, uint8_t aGreen, uint8_t aBlue) {
  std::vector<uint8_t> lBytes;
  for (uint32_t i = 0; i < aPixels; ++i) lBytes.insert(lBytes.end(), {aRed, aGreen, aBlue});
  return lBytes;
}

// As the grabber delivers unpacked RGB_24: four bytes a pixel, the fourth unused (and not averaged).
std::vector<uint8_t> GrabbedFrame(uint32_t aPixels, uint8_t aRed, uint8_t aGreen, uint8_t aBlue) {
  std::vector<uint8_t> lBytes;
  // The fourth byte is 255 rather than 0 so that it shows if it is averaged: any mean that took it
  // in would no longer match the plain colour the tests expect.
  for (uint32_t i = 0; i < aPixels; ++i) lBytes.insert(lBytes.end(), {aRed, aGreen, aBlue, 255});
  return lBytes;
}

TEST(WhiteBalance, SuggestsTheGainsThatEqualTheMeans) {
  struct Case {
    const char* mName;
    std::vector<uint8_t> mPixels;
    double mRed, mGreen, mBlue;
    const char* mText;
  };
  // Each gain is the largest channel mean divided by the channel's own: means 100, 200, 50 give
  // 200/100 = 2, 200/200 = 1 and 200/50 = 4. In the last case the red mean is (10 + 11) / 2 =
  // 10.5. The text shows it cut to 10, but the gain comes from the exact mean, 40 / 10.5 = 3.810,
  // where the cut one would give 4.
  const Case lCases[] = {
      {.mName = "grey",
       .mPixels = Frame(6, 90, 90, 90),
       .mRed = 1,
       .mGreen = 1,
       .mBlue = 1,
       .mText = "Mean RGB value = (90, 90, 90),\nSuggested RGB gain = (1.000, 1.000, 1.000)"},
      {.mName = "green strongest",
       .mPixels = Frame(4, 100, 200, 50),
       .mRed = 2,
       .mGreen = 1,
       .mBlue = 4,
       .mText = "Mean RGB value = (100, 200, 50),\nSuggested RGB gain = (2.000, 1.000, 4.000)"},
      {.mName = "means truncated",
       .mPixels = {10, 20, 40, 11, 20, 40},
       .mRed = 40 / 10.5,
       .mGreen = 2,
       .mBlue = 1,
       .mText = "Mean RGB value = (10, 20, 40),\nSuggested RGB gain = (3.810, 2.000, 1.000)"},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    QvWhiteBalance lBalance;
    // The second argument counts pixels, not bytes, hence the division by 3.
    EXPECT_TRUE(QvBalanceRGB24(c.mPixels.data(), uint32_t(c.mPixels.size() / 3), lBalance));
    EXPECT_DOUBLE_EQ(c.mRed, lBalance.mRed);
    EXPECT_DOUBLE_EQ(c.mGreen, lBalance.mGreen);
    EXPECT_DOUBLE_EQ(c.mBlue, lBalance.mBlue);
    EXPECT_EQ(c.mText, lBalance.mText);
  }
}

// A channel with mean 0 has no finite gain. The call then returns false and leaves the gains as
// they were, but it does replace the text, so callers can show the reason.
TEST(WhiteBalance, ZeroMeanKeepsThePreviousSuggestions) {
  QvWhiteBalance lBalance{.mRed = 2, .mGreen = 1, .mBlue = 4, .mText = "before"};
  const std::vector<uint8_t> lPixels = Frame(3, 100, 0, 50);
  EXPECT_FALSE(QvBalanceRGB24(lPixels.data(), 3, lBalance));
  EXPECT_EQ(2, lBalance.mRed);
  EXPECT_EQ(4, lBalance.mBlue);
  EXPECT_EQ("Cannot balance: a channel mean is 0", lBalance.mText);
}

// A buffer of RGB_24 frames read from files of the test's own folder.
struct StreamBench {
  // The folder is declared before the buffer, so it is destroyed after it and the frame files
  // outlast their reader.
  StreamBench(uint32_t aWidth, uint32_t aHeight) : mBuffer(aWidth, aHeight, RGB_24) {}
  // Numbered file names keep a second frame from overwriting the first. A failed ASSERT leaves
  // only this helper, not the test that called it.
  void Queue(const std::vector<uint8_t>& aPixels) {
    const std::string lName = mFolder.File("frame" + std::to_string(mFrames++) + ".raw");
    ASSERT_EQ(QV_RESULT_OK,
              QvImageBuffer::SaveRaw(QvString(lName.c_str()), aPixels.data(), uint32_t(aPixels.size())));
    ASSERT_EQ(QV_RESULT_OK, mBuffer.Load(lName.c_str(), RGB_24, 0));
  }
  qvtest::TempFolder mFolder;
  QvImageBuffer mBuffer;
  int mFrames = 0;
};

TEST(WhiteBalance, AnalysesAFrameOfTheStreamAndRestoresTheQueue) {
  // 5 pixels a line: not a multiple of 4, averaged over exactly its pixels.
  StreamBench lStream(5, 3);
  std::vector<uint8_t> lPixels = GrabbedFrame(15, 100, 200, 50);
  lStream.Queue(lPixels);
  // Pins the queue size before the analysis, so that the same check after it shows the size was
  // put back.
  ASSERT_EQ(1u, lStream.mBuffer.GetQueueSize());
  QvWhiteBalance lBalance;
  std::string lMessage;
  EXPECT_TRUE(QvAnalyzeWhiteBalance(lStream.mBuffer, 0, false, lBalance, lMessage)) << lMessage;
  EXPECT_EQ("", lMessage);
  EXPECT_EQ("Mean RGB value = (100, 200, 50),\nSuggested RGB gain = (2.000, 1.000, 4.000)", lBalance.mText);
  EXPECT_EQ(1u, lStream.mBuffer.GetQueueSize());
}

// Without a usable frame nothing in the balance changes, not even the text, unlike the zero mean;
// the reason goes to the separate message. With mConfirm set one queued frame is not enough,
// though the same single frame suffices without it.
TEST(WhiteBalance, NoFrameLeavesTheSuggestions) {
  struct Case {
    const char* mName;
    int mFrames;
    bool mConfirm;
  };
  for (const Case& c : {Case{.mName = "empty stream", .mFrames = 0, .mConfirm = false},
                        Case{.mName = "no second frame for the form", .mFrames = 1, .mConfirm = true}}) {
    SCOPED_TRACE(c.mName);
    StreamBench lStream(4, 2);
    for (int i = 0; i < c.mFrames; ++i) lStream.Queue(GrabbedFrame(8, 1, 2, 3));
    QvWhiteBalance lBalance{.mRed = 3, .mGreen = 1, .mBlue = 1, .mText = "before"};
    std::string lMessage;
    EXPECT_FALSE(QvAnalyzeWhiteBalance(lStream.mBuffer, 0, c.mConfirm, lBalance, lMessage));
    EXPECT_EQ("Could not obtain frame from source.  Acquisition must be in continuous mode.", lMessage);
    EXPECT_EQ(3, lBalance.mRed);
    EXPECT_EQ("before", lBalance.mText);
    EXPECT_EQ(1u, lStream.mBuffer.GetQueueSize());
  }
}

struct FilterPage {
  // The logic reaches the filter through a lambda that holds this, so a FilterPage must stay where
  // it was built and not be copied. The fields are set before InitDialog, which brings them to the
  // controls: an Apply right afterwards already uses gain 1.5 and offset 7.
  explicit FilterPage(QvImageBuffer* aBuffer = nullptr)
      : mLogic([this] { return &mFilter; }, aBuffer, 0), mControls(ColorAdjustmentLogic::GetControlTable()) {
    mLogic.mFields = {.mRedGain = 1.5, .mGreenGain = 1, .mBlueGain = 1, .mRedOffset = 7};
    mLogic.InitDialog(mControls, aBuffer != nullptr);
  }
  QvRGBFilter mFilter{8};
  ColorAdjustmentLogic mLogic;
  HeadlessControls mControls;
};

TEST(ColorAdjustmentLogic, FieldRangesRefuseApply) {
  struct Case {
    int mId;
    const char* mText;
    bool mTaken;
  };
  // Each case spoils or changes one field and leaves the others valid, so a refusal shows exactly
  // one box. The pairs close in on the limits: gain 0 is refused and 0.0001 taken, offset 65536 is
  // refused and 65535 taken.
  for (const Case& c : {Case{IDC_RED_GAIN, "0", false}, Case{IDC_GREEN_GAIN, "2000000", false},
                        Case{IDC_BLUE_GAIN, "abc", false}, Case{IDC_BLUE_OFFSET, "65536", false},
                        Case{IDC_RED_GAIN, "0.0001", true}, Case{IDC_GREEN_OFFSET, "65535", true}}) {
    SCOPED_TRACE(std::to_string(c.mId) + " " + c.mText);
    FilterPage lPage;
    lPage.mControls.SetText(c.mId, c.mText);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    lPage.mLogic.OnCommand(lPage.mControls, IDC_APPLY);
    EXPECT_EQ(c.mTaken ? 0u : 1u, lBoxes.mShown.size());
    // The filter stays the identity when a field was refused.
    EXPECT_EQ(!c.mTaken, lPage.mFilter.GetRedValue8(100) == 100);
    // A refusal puts the focus on the field at fault.
    if (!c.mTaken) {
      EXPECT_EQ(c.mId, lPage.mControls.GetFocus());
    }
  }
}

TEST(ColorAdjustmentLogic, ResetAndApplyResults) {
  FilterPage lPage;
  lPage.mLogic.OnCommand(lPage.mControls, IDC_APPLY);
  EXPECT_EQ(157, lPage.mFilter.GetRedValue8(100));  // 100 * 1.5 + 7
  // Reset acts on the edits and the filter at once; no Apply is needed before red 100 maps to
  // itself again.
  lPage.mLogic.OnCommand(lPage.mControls, IDC_RESET);
  EXPECT_EQ("1", lPage.mControls.GetText(IDC_RED_GAIN));
  EXPECT_EQ("0", lPage.mControls.GetText(IDC_RED_OFFSET));
  EXPECT_EQ(100, lPage.mFilter.GetRedValue8(100));
  // Before any analysis the suggestions are 1; the offsets stay.
  lPage.mControls.SetText(IDC_RED_OFFSET, "9");
  // Takes the offset 9 in first, so that applying the results changes the gains alone: 100 * 1 + 9
  // = 109.
  lPage.mLogic.OnCommand(lPage.mControls, IDC_APPLY);
  lPage.mControls.SetText(IDC_GREEN_GAIN, "3");  // not taken in: replaced by the suggestion
  lPage.mLogic.OnCommand(lPage.mControls, IDC_APPLY_RESULTS);
  EXPECT_EQ("1", lPage.mControls.GetText(IDC_GREEN_GAIN));
  EXPECT_EQ(109, lPage.mFilter.GetRedValue8(100));
}

TEST(ColorAdjustmentLogic, AnalysisNeedsAStream) {
  FilterPage lWithout;
  EXPECT_FALSE(lWithout.mControls.IsEnabled(IDC_ANALYZE));
  EXPECT_FALSE(lWithout.mControls.IsEnabled(IDC_APPLY_RESULTS));
  EXPECT_FALSE(lWithout.mControls.IsEnabled(IDC_RESULTS));

  StreamBench lStream(4, 1);
  lStream.Queue(GrabbedFrame(4, 100, 200, 50));
  // The page keeps using the stream's buffer, so the stream is declared first and outlives it.
  FilterPage lPage(&lStream.mBuffer);
  EXPECT_TRUE(lPage.mControls.IsEnabled(IDC_ANALYZE));
  // Uses up the only queued frame, which is what makes the second analysis below fail.
  lPage.mLogic.OnCommand(lPage.mControls, IDC_ANALYZE);
  EXPECT_EQ("Mean RGB value = (100, 200, 50),\nSuggested RGB gain = (2.000, 1.000, 4.000)",
            lPage.mControls.GetText(IDC_RESULTS));
  lPage.mLogic.OnCommand(lPage.mControls, IDC_APPLY_RESULTS);
  EXPECT_EQ("4", lPage.mControls.GetText(IDC_BLUE_GAIN));
  // The suggested gain reaches the filter without a separate Apply: blue 50 * 4 = 200, level with
  // the green mean.
  EXPECT_EQ(200, lPage.mFilter.GetBlueValue8(50));
  // The stream is empty now: a box says so and the results stay.
  qvp::ui::ScriptedMessageBoxes lBoxes;
  lPage.mLogic.OnCommand(lPage.mControls, IDC_ANALYZE);
  // Asserted, not just expected, because the next check reads the first box.
  ASSERT_EQ(1u, lBoxes.mShown.size());
  EXPECT_EQ("Could not obtain frame from source.  Acquisition must be in continuous mode.",
            lBoxes.mShown[0].mText);
  EXPECT_NE("", lPage.mControls.GetText(IDC_RESULTS));
}

}  // namespace
