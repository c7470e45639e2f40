// The pages' and dialogs' rules over a headless store of their controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "PixelConverterDlg.h"
#include "PixelInformationDialog.h"
#include "QvGrabberPage.h"
#include "QvImagePage.h"
#include "TapReconstructionPage.h"
#include "updown_case.h"

namespace {

using qvp::ui::HeadlessControls;
using namespace grabber_page;

// A grabber page of two channels (frames to skip 10 and 20) with every optional setting present.
struct GrabberPageBench {
  // The control store is built from the page logic's own control table, so the ids a test uses are
  // the page's. The constructor body fills the fields first and calls InitDialog last, since that
  // call carries the fields into the controls.
  GrabberPageBench() : mControls(QvGrabberPageLogic::GetControlTable()) {
    QvGrabberPageFields& f = mLogic.mFields;
    f.mChannelCount = 2;
    // The two channels differ in both values, so what the edits show tells which channel is
    // loaded: "10" belongs to channel 0, "20" and a pipe list reading "One" to channel 1.
    f.mChannels = {{.mFrameSkip = 10, .mPipeCount = 2}, {.mFrameSkip = 20, .mPipeCount = 1}};
    f.mWaterLevelIndex = 1;
    f.mPixelShiftingIndex = 0;
    f.mPortMappingIndex = 0;
    f.mGpioTriggerPresent = f.mRetriggerPresent = 1;
    f.mHasImageSequence = f.mHasWaterLevel = f.mHasPixelShifting = f.mHasPixelInversion = f.mHasPortMapping =
        true;
    mLogic.InitDialog(mControls);
  }
  QvGrabberPageLogic mLogic;
  HeadlessControls mControls;
};

// An unsaved edit on channel 0 meets a switch to channel 1, and the answer decides both the stored
// value and the channel shown. Yes stores 7 in channel 0 and loads channel 1's 20. No drops the 7,
// leaves the stored 10 and loads 20 as well. Cancel stores nothing, stays on channel 0 and keeps
// the typed 7 in the edit.
TEST(GrabberPageLogic, ChannelSwitchAsksWhetherToApply) {
  struct Case {
    int mAnswer;
    uint32_t mChannel;         // current afterwards
    int mApplied;              // channel 0's frames to skip afterwards
    std::string mFramesShown;  // the edit afterwards
  };
  for (const Case& c :
       {Case{.mAnswer = qvp::ui::IDYES, .mChannel = 1, .mApplied = 7, .mFramesShown = "20"},
        Case{.mAnswer = qvp::ui::IDNO, .mChannel = 1, .mApplied = 10, .mFramesShown = "20"},
        Case{.mAnswer = qvp::ui::IDCANCEL, .mChannel = 0, .mApplied = 10, .mFramesShown = "7"}}) {
    SCOPED_TRACE(c.mAnswer);
    GrabberPageBench b;
    b.mControls.SetText(IDC_FRAMES_TO_SKIP, "7");
    // The test calls the change handler itself after typing. This is what sets mModified, and
    // without a modified page the switch below would ask nothing.
    b.mLogic.OnSettingChanged(b.mControls);
    // The list already shows the new channel when the handler runs, as after a real selection. The
    // handler therefore has to take the channel being left from mCurrentChannel, not from the
    // list.
    b.mControls.SetCurSel(IDC_CHANNEL, 1);
    // Holds the answer for the one box expected and records what was shown. It has to exist before
    // the handler runs, because the box is opened inside that call.
    qvp::ui::ScriptedMessageBoxes lBoxes({c.mAnswer});
    // The second argument is the apply step, run for a Yes. Exchange with true copies the controls
    // into the fields, and it must do so while channel 0 is still current, or the 7 would
    // overwrite channel 1's 20.
    b.mLogic.OnChannelSelChange(b.mControls, [&] { return b.mLogic.Exchange(b.mControls, true); });
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("Settings have been modified for this channel.  Apply now?", lBoxes.mShown[0].mText);
    EXPECT_EQ(qvp::ui::BoxButtons::kYesNoCancel, lBoxes.mShown[0].mButtons);
    EXPECT_EQ(c.mChannel, b.mLogic.mCurrentChannel);
    // After Cancel the handler has to move the list back from 1 to 0, otherwise the list would
    // name one channel while the edits belong to another.
    EXPECT_EQ(static_cast<int>(c.mChannel), b.mControls.GetCurSel(IDC_CHANNEL));
    EXPECT_EQ(c.mApplied, b.mLogic.mFields.mChannels[0].mFrameSkip);
    EXPECT_EQ(c.mFramesShown, b.mControls.GetText(IDC_FRAMES_TO_SKIP));
  }
}

// With mModified still false the switch goes straight through. No answer is scripted because no
// box may appear, and channel 1's values replace channel 0's in the controls.
TEST(GrabberPageLogic, SwitchingWithoutChangesAsksNothing) {
  GrabberPageBench b;
  qvp::ui::ScriptedMessageBoxes lBoxes;
  b.mControls.SetCurSel(IDC_CHANNEL, 1);
  b.mLogic.OnChannelSelChange(b.mControls, [] { return true; });
  EXPECT_TRUE(lBoxes.mShown.empty());
  EXPECT_EQ("20", b.mControls.GetText(IDC_FRAMES_TO_SKIP));
  EXPECT_EQ("One", b.mControls.GetText(IDC_PIPE_COUNT));
}

// Takes values on both sides of a limit. Frames to skip end at 4095 but pending resends at 4096,
// so the two upper limits must not be merged; the synchronization group excludes 0 as well as 16.
TEST(GrabberPageLogic, RangesAreCheckedOnApply) {
  struct Case {
    int mId;
    const char* mText;
    bool mPasses;
  };
  for (const Case& c : {Case{.mId = IDC_FRAMES_TO_SKIP, .mText = "4096", .mPasses = false},
                        Case{.mId = IDC_FRAMES_TO_SKIP, .mText = "4095", .mPasses = true},
                        Case{.mId = IDC_MAX_PENDING_RESENDS, .mText = "4097", .mPasses = false},
                        Case{.mId = IDC_MAX_PENDING_RESENDS, .mText = "4096", .mPasses = true},
                        Case{.mId = IDC_SYNCHRONIZATION_GROUP, .mText = "0", .mPasses = false},
                        Case{.mId = IDC_SYNCHRONIZATION_GROUP, .mText = "16", .mPasses = false},
                        Case{.mId = IDC_SYNCHRONIZATION_GROUP, .mText = "15", .mPasses = true}}) {
    SCOPED_TRACE(std::to_string(c.mId) + " " + c.mText);
    GrabberPageBench b;
    qvp::ui::ScriptedMessageBoxes lBoxes;
    b.mControls.SetText(c.mId, c.mText);
    // Saving a value outside its range returns false, shows one box and puts the focus on the
    // offending edit. A value inside the range is saved without a box.
    EXPECT_EQ(c.mPasses, b.mLogic.Exchange(b.mControls, true));
    EXPECT_EQ(c.mPasses ? 0u : 1u, lBoxes.mShown.size());
    if (!c.mPasses) {
      EXPECT_EQ(c.mId, b.mControls.GetFocus());
      // Only the groups the receive engines hold.
      if (c.mId == IDC_SYNCHRONIZATION_GROUP && !lBoxes.mShown.empty()) {
        EXPECT_EQ("Enter a whole number between 1 and 15.", lBoxes.mShown[0].mText);
      }
    } else if (c.mId == IDC_FRAMES_TO_SKIP) {
      // Frames to skip are held per channel, so the accepted value lands in the current channel,
      // which is 0 after InitDialog.
      EXPECT_EQ(4095, b.mLogic.mFields.mChannels[0].mFrameSkip);
    }
  }
}

// The up-downs of frames to skip, max pending resends and synchronization group: their ranges, a step
// from what the edit shows stopping at the ends, the page modified by a step, and the stepped value
// taken on Apply.
TEST(GrabberPageLogic, UpDownsStepInsideTheirRangesAndTheirValueIsApplied) {
  // Each row gives the arrows, their edit, the lowest and highest value, the starting text, the
  // text after two steps up and the text after one step down from the start. From 4094 two steps
  // up stop at 4095. A start beyond the range is first brought to its end: 9999 counts as 4096, so
  // up stays at 4096 and down gives 4095.
  const SpinCase kCases[] = {
      {IDC_FRAMES_TO_SKIP_SPIN, IDC_FRAMES_TO_SKIP, 0, 4095, "4094", "4095", "4093"},
      {IDC_FRAMES_TO_SKIP_SPIN, IDC_FRAMES_TO_SKIP, 0, 4095, "0", "2", "0"},
      {IDC_MAX_PENDING_RESENDS_SPIN, IDC_MAX_PENDING_RESENDS, 0, 4096, "4095", "4096", "4094"},
      {IDC_MAX_PENDING_RESENDS_SPIN, IDC_MAX_PENDING_RESENDS, 0, 4096, "9999", "4096", "4095"},
      {IDC_SYNCHRONIZATION_GROUP_SPIN, IDC_SYNCHRONIZATION_GROUP, 1, 15, "14", "15", "13"},
      {IDC_SYNCHRONIZATION_GROUP_SPIN, IDC_SYNCHRONIZATION_GROUP, 1, 15, "1", "3", "1"},
  };
  for (const SpinCase& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mSpin) + " from " + c.mStart);
    GrabberPageBench b;
    // The save below expects the twice-raised value, so CheckSteps must leave the edit on mUpUp
    // and not on the lowered value.
    CheckSteps(b.mLogic.mUpDowns.Get(c.mSpin), b.mControls, b.mLogic.mModified, c);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    ASSERT_TRUE(b.mLogic.Exchange(b.mControls, true));
    // Frames to skip are read from channel 0, while the other two settings are single values for
    // the whole page.
    const int lApplied = c.mSpin == IDC_FRAMES_TO_SKIP_SPIN ? b.mLogic.mFields.mChannels[0].mFrameSkip
                         : c.mSpin == IDC_MAX_PENDING_RESENDS_SPIN
                             ? b.mLogic.mFields.mMaxPendingResends
                             : int(b.mLogic.mFields.mSynchronizationGroup);
    EXPECT_EQ(std::stoi(c.mUpUp), lApplied);
  }
}

// The pipe list follows the check box as soon as the change handler runs, without waiting for a
// save. The same call marks the page modified.
TEST(GrabberPageLogic, ForceSingleShotDisablesThePipeListAtOnce) {
  GrabberPageBench b;
  EXPECT_TRUE(b.mControls.IsEnabled(IDC_PIPE_COUNT));
  b.mControls.SetCheck(IDC_FORCE_SINGLE_SHOT, true);
  b.mLogic.OnSettingChanged(b.mControls);
  EXPECT_FALSE(b.mControls.IsEnabled(IDC_PIPE_COUNT));
  EXPECT_TRUE(b.mLogic.mModified);
}

// Built without the bench, whose constructor marks the optional settings as present. Here those
// flags keep their defaults, and InitDialog must grey the matching controls.
TEST(GrabberPageLogic, AbsentSettingsAreDisabled) {
  QvGrabberPageLogic lLogic;
  lLogic.mFields.mChannelCount = 1;
  // The channel list is kept as long as mChannelCount says, so that the current channel 0 has an
  // entry for InitDialog to load.
  lLogic.mFields.mChannels.resize(1);
  HeadlessControls lControls(QvGrabberPageLogic::GetControlTable());
  lLogic.InitDialog(lControls);
  for (int lId : {IDC_IMAGE_SEQUENCE, IDC_WATER_LEVEL, IDC_PIXEL_SHIFTING, IDC_INVERT_PIXELS,
                  IDC_PORT_MAPPING, IDC_GPIO_TRIGGER, IDC_RETRIGGER})
    EXPECT_FALSE(lControls.IsEnabled(lId)) << lId;
  // The test pattern depends on none of the optional settings, which also shows that the page as a
  // whole was not greyed.
  EXPECT_TRUE(lControls.IsEnabled(IDC_TEST_PATTERN));
}

// Visibility is checked in both directions: hiding leaves the basic settings shown, and going back
// to the advanced view brings back what the page is allowed to show, not simply the whole page.
TEST(GrabberPageLogic, BasicViewHidesTheAdvancedSettings) {
  GrabberPageBench b;
  b.mLogic.OnShowAdvanced(b.mControls, false);
  for (int lId : {IDC_RETRIGGER, IDC_PIPE_COUNT, IDC_WATER_LEVEL, IDC_MAX_PENDING_RESENDS, IDC_MEDIUM_GROUP})
    EXPECT_FALSE(b.mControls.IsShown(lId)) << lId;
  EXPECT_TRUE(b.mControls.IsShown(IDC_FRAMES_TO_SKIP));
  b.mLogic.OnShowAdvanced(b.mControls, true);
  EXPECT_TRUE(b.mControls.IsShown(IDC_WATER_LEVEL));
  // The medium group only for the medium grabber.
  EXPECT_FALSE(b.mControls.IsShown(IDC_MEDIUM_GROUP));
}

// A tap page whose tap quantity the test sets.
struct TapBench {
  explicit TapBench(uint32_t aTaps) : mControls(TapReconstructionLogic::GetControlTable()) {
    mTaps = aTaps;
    // The callback reads mTaps through this on each call, so a test can change the count after
    // InitDialog and the logic sees the new one. The captured pointer also means that a bench must
    // not be copied or moved once built.
    mLogic.mReadTapQuantity = [this] { return mTaps; };
    mLogic.mReadLineScan = [] { return false; };
    // Starts with the reconstruction switched on, as the layout and size controls are greyed when
    // it is off.
    mLogic.mFields.mEnabled = 1;
  }
  // Plays a user's pick: the list changes first, then the handler runs and may move the selection
  // on to another entry.
  void Select(int aIndex) {
    mControls.SetCurSel(tap_page::IDC_LAYOUT, aIndex);
    mLogic.OnPresetSelChange(mControls, mCustom);
  }
  uint32_t mTaps;
  TapReconstructionLogic mLogic;
  HeadlessControls mControls;
  // Stands in for the custom layout dialog. It receives the dialog's logic, may change the values
  // in it, and returns true to have them taken.
  std::function<bool(QvCustomTapReconstructionLogic&)> mCustom;
};

// A picked preset that does not fit the tap quantity is replaced by the next one that does,
// searching onward from the pick and then from the start. With two taps entry 0 moves on to 2,
// while entry 7 fits and stays. With one tap nothing from 9 on fits, so the search comes round to
// 0. With three taps the list shows 10 although 3 was picked, and the taps per row stay at 2.
TEST(TapReconstructionLogic, PresetsSnapToTheTapQuantity) {
  struct Case {
    uint32_t mTaps;
    int mSelected;
    int mShown;
    uint32_t mTapsPerRow;
  };
  for (const Case& c :
       {Case{.mTaps = 2, .mSelected = 0, .mShown = 2, .mTapsPerRow = 2},
        Case{.mTaps = 2, .mSelected = 7, .mShown = 7, .mTapsPerRow = 1},
        Case{.mTaps = 1, .mSelected = 9, .mShown = 0, .mTapsPerRow = 1},  // nothing after fits
        Case{.mTaps = 4, .mSelected = 1, .mShown = 8, .mTapsPerRow = 4},
        // No preset has three taps: nothing changes.
        Case{.mTaps = 3, .mSelected = 3, .mShown = 10, .mTapsPerRow = 2}}) {
    SCOPED_TRACE(std::to_string(c.mTaps) + " taps, entry " + std::to_string(c.mSelected));
    TapBench b(c.mTaps);
    // The starting value differs from the expected one in the four-tap case (2 becomes 4), which
    // shows that snapping also writes the preset's layout to the fields. In the three-tap case the
    // same 2 must survive.
    b.mLogic.mFields.mTapsPerRow = c.mTaps == 1 ? 1 : 2;
    b.mLogic.mFields.mSegmented = false;
    b.mLogic.InitDialog(b.mControls);
    b.Select(c.mSelected);
    EXPECT_EQ(c.mShown, b.mControls.GetCurSel(tap_page::IDC_LAYOUT));
    EXPECT_EQ(c.mTapsPerRow, b.mLogic.mFields.mTapsPerRow);
  }
}

// With a single tap there is nothing to segment, so the flag must not keep a preset from matching.
// The direction alone decides: entry 0 for left to right, entry 1 for right to left.
TEST(TapReconstructionLogic, OneTapIgnoresTheSegmentedFlag) {
  for (bool lSegmented : {false, true}) {
    for (bool lInverted : {false, true}) {
      TapBench b(1);
      // FindMatchingPreset is called without InitDialog here, so the tap quantity is set by hand
      // instead of through the callback.
      b.mLogic.mTapQuantity = 1;
      b.mLogic.mFields.mTapsPerRow = b.mLogic.mFields.mTapsPerColumn = 1;
      b.mLogic.mFields.mSegmented = lSegmented;
      b.mLogic.mFields.mRightToLeft[0] = lInverted;
      EXPECT_EQ(lInverted ? 1 : 0, b.mLogic.FindMatchingPreset()) << lSegmented;
    }
  }
}

// A layout of 1 x 1 accounts for one tap, so with two taps the logic takes it as two separate
// lines. It selects the matching preset and sets mSegmented, while the taps per row stay at 1.
TEST(TapReconstructionLogic, CustomLayoutOfOneByOneWithTwoTapsIsDualLines) {
  TapBench b(2);
  b.mLogic.InitDialog(b.mControls);
  QvCustomTapReconstructionLogic lSeen;
  b.mCustom = [&](QvCustomTapReconstructionLogic& aCustom) {
    // Copies the dialog's values before changing them, so that the test can check the tap quantity
    // the page handed in.
    lSeen = aCustom;
    aCustom.mLayoutIndex = 1;
    aCustom.mTapsPerRow = aCustom.mTapsPerColumn = 1;
    aCustom.mRightToLeft[0] = aCustom.mRightToLeft[1] = 0;
    return true;
  };
  // Picking the advanced entry is what runs mCustom. The list then ends on the preset matching the
  // returned layout, not on the advanced entry itself.
  b.Select(kAdvancedPreset);
  EXPECT_EQ(2u, lSeen.mTapQuantity);
  EXPECT_EQ("2-taps, Dual Lines", b.mControls.GetText(tap_page::IDC_LAYOUT));
  EXPECT_TRUE(b.mLogic.mFields.mSegmented);
  EXPECT_EQ(1u, b.mLogic.mFields.mTapsPerRow);
}

// With two taps, 2 x 2 makes four and is refused, and 2 x 1 makes two and is accepted. 1 x 1 is
// accepted too although its product is one, because it is the form the dual lines layout takes.
TEST(TapReconstructionLogic, CustomDialogChecksTheProductOfTaps) {
  struct Case {
    const char* mRow;
    const char* mColumn;
    bool mAccepted;
  };
  for (const Case& c : {Case{.mRow = "2", .mColumn = "2", .mAccepted = false},
                        Case{.mRow = "1", .mColumn = "1", .mAccepted = true},
                        Case{.mRow = "2", .mColumn = "1", .mAccepted = true}}) {
    QvCustomTapReconstructionLogic lLogic;
    lLogic.mTapQuantity = 2;
    lLogic.mLayoutIndex = 1;
    lLogic.mTapsPerRow = lLogic.mTapsPerColumn = 1;
    lLogic.mRightToLeft[0] = lLogic.mRightToLeft[1] = lLogic.mRightToLeft[2] = lLogic.mRightToLeft[3] = 0;
    HeadlessControls lControls(QvCustomTapReconstructionLogic::GetControlTable());
    lLogic.InitDialog(lControls);
    // Two taps in a 1 x 1 layout leave the right-to-left box at index 1 usable but not the one at
    // index 2, and the bottom-to-top box at index 0 is greyed as well.
    EXPECT_TRUE(lControls.IsEnabled(custom_tap_dialog::IDC_RIGHT_TO_LEFT[1]));
    EXPECT_FALSE(lControls.IsEnabled(custom_tap_dialog::IDC_RIGHT_TO_LEFT[2]));
    EXPECT_FALSE(lControls.IsEnabled(custom_tap_dialog::IDC_BOTTOM_TO_TOP[0]));
    lControls.SetText(custom_tap_dialog::IDC_TAPS_PER_ROW, c.mRow);
    lControls.SetText(custom_tap_dialog::IDC_TAPS_PER_COLUMN, c.mColumn);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    EXPECT_EQ(c.mAccepted, lLogic.Exchange(lControls, true)) << c.mRow << "x" << c.mColumn;
    if (!c.mAccepted) {
      ASSERT_EQ(1u, lBoxes.mShown.size());
      EXPECT_EQ(
          "The number of taps per row times the number of taps per column must be equal to the tap "
          "quantity!",
          lBoxes.mShown[0].mText);
      // The product involves both edits, but the focus goes to the taps per column, so a user is
      // sent to one definite place to correct it.
      EXPECT_EQ(custom_tap_dialog::IDC_TAPS_PER_COLUMN, lControls.GetFocus());
    }
  }
}

// The tap quantity can change while another page is in front, so activation reads it again. A
// layout of 4 x 1 cannot serve two taps and is lowered to 2 x 1, whose product is the new
// quantity.
TEST(TapReconstructionLogic, ActivationLowersTheTapsPerRow) {
  TapBench b(4);
  b.mLogic.mFields.mTapsPerRow = 4;
  b.mLogic.InitDialog(b.mControls);
  b.mTaps = 2;
  b.mLogic.OnSetActive(b.mControls);
  EXPECT_EQ(2u, b.mLogic.mFields.mTapsPerRow);
  EXPECT_EQ(1u, b.mLogic.mFields.mTapsPerColumn);
}

// The accepted sizes run from -1 to 16383, tested on both sides of each end. The second half
// checks which controls follow the enable box.
TEST(TapReconstructionLogic, SensorSizeRangeAndEnableRule) {
  struct Case {
    const char* mWidth;
    bool mPasses;
  };
  for (const Case& c :
       {Case{.mWidth = "-2", .mPasses = false}, Case{.mWidth = "-1", .mPasses = true},
        Case{.mWidth = "16383", .mPasses = true}, Case{.mWidth = "16384", .mPasses = false}}) {
    TapBench b(2);
    b.mLogic.InitDialog(b.mControls);
    b.mControls.SetText(tap_page::IDC_SENSOR_WIDTH, c.mWidth);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    EXPECT_EQ(c.mPasses, b.mLogic.Exchange(b.mControls, true)) << c.mWidth;
  }
  TapBench b(2);
  b.mLogic.InitDialog(b.mControls);
  EXPECT_TRUE(b.mControls.IsEnabled(tap_page::IDC_LAYOUT));
  b.mControls.SetCheck(tap_page::IDC_ENABLE, false);
  // Clearing the box in the store greys nothing by itself; this call works out the enabled state
  // again. The box itself has to stay usable, or reconstruction could not be switched back on.
  b.mLogic.ApplySelectedPreset(b.mControls);
  EXPECT_FALSE(b.mControls.IsEnabled(tap_page::IDC_LAYOUT));
  EXPECT_FALSE(b.mControls.IsEnabled(tap_page::IDC_SENSOR_WIDTH));
  EXPECT_TRUE(b.mControls.IsEnabled(tap_page::IDC_ENABLE));
}

// The sensor size's up-downs run from 4 to the largest width or height; a step starts from what the
// edit shows (-1, the window's size, goes to 5), stops at the largest value, re-applies the preset as
// typing does and is the value saved. The enable check box greys the edits, not the arrows.
TEST(TapReconstructionLogic, SensorSizeUpDowns) {
  struct Case {
    int mSpin;
    int mBuddy;
    const char* mStart;
    const char* mUpUp;  // two steps up
    const char* mDown;  // one step down from mStart
  };
  // From 2047 the first step up reaches 2048 and the second stays there. A start of -1 lies below
  // the arrows' range and counts as 4, so two steps up give 6 and one step down stays at 4.
  const Case kCases[] = {
      {tap_page::IDC_SENSOR_WIDTH_SPIN, tap_page::IDC_SENSOR_WIDTH, "2047", "2048", "2046"},
      {tap_page::IDC_SENSOR_WIDTH_SPIN, tap_page::IDC_SENSOR_WIDTH, "-1", "6", "4"},
      {tap_page::IDC_SENSOR_HEIGHT_SPIN, tap_page::IDC_SENSOR_HEIGHT, "999", "1000", "998"},
      {tap_page::IDC_SENSOR_HEIGHT_SPIN, tap_page::IDC_SENSOR_HEIGHT, "4", "6", "4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mSpin) + " from " + c.mStart);
    TapBench b(2);
    // The largest sizes are set before InitDialog so that the ranges read right after it already
    // end at them. Width and height get different limits to show that neither takes the other's.
    b.mLogic.mFields.mLargestSensorWidth = 2048;
    b.mLogic.mFields.mLargestSensorHeight = 1000;
    b.mLogic.InitDialog(b.mControls);
    qvp::ui::UpDown& lSpin = b.mLogic.mUpDowns.Get(c.mSpin);
    int lMin = 0, lMax = 0;
    lSpin.GetRange(lMin, lMax);
    EXPECT_EQ(4, lMin);
    EXPECT_EQ(c.mSpin == tap_page::IDC_SENSOR_WIDTH_SPIN ? 2048 : 1000, lMax);
    // One click of an arrow: Press does the step, Release ends it, and the edit's new text is
    // returned for comparison.
    auto Step = [&](int aDirection) {
      lSpin.Press(aDirection);
      lSpin.Release();
      return b.mControls.GetText(c.mBuddy);
    };
    b.mControls.SetText(c.mBuddy, c.mStart);
    EXPECT_EQ(c.mDown, Step(-1));
    // The step down has changed the edit, so the start is written again before the steps up are
    // counted.
    b.mControls.SetText(c.mBuddy, c.mStart);
    // A preset of another tap count is snapped by the step as by typing.
    b.mControls.SetCurSel(tap_page::IDC_LAYOUT, 0);
    // The step down has already marked the page modified. Clearing the flag makes the check below
    // depend on the next step alone.
    b.mLogic.mModified = false;
    Step(1);
    EXPECT_TRUE(b.mLogic.mModified);
    EXPECT_EQ("2-taps, Interleaved", b.mControls.GetText(tap_page::IDC_LAYOUT));
    // This is the second step up from mStart, the first having been taken for the preset check
    // above, so the edit now shows mUpUp.
    EXPECT_EQ(c.mUpUp, Step(1));
    qvp::ui::ScriptedMessageBoxes lBoxes;
    ASSERT_TRUE(b.mLogic.Exchange(b.mControls, true));
    EXPECT_EQ(std::stoi(c.mUpUp), c.mSpin == tap_page::IDC_SENSOR_WIDTH_SPIN
                                      ? b.mLogic.mFields.mSensorWidth
                                      : b.mLogic.mFields.mSensorHeight);
  }
}

// The custom dialog's up-downs run from 1 to the tap quantity, each stepping its own edit; a copy of
// the dialog's values takes none of the other's up-downs.
TEST(TapReconstructionLogic, CustomDialogUpDownsRunToTheTapQuantity) {
  // One tap makes the range a single value, 1 to 1, where neither arrow may move the edit; two and
  // four taps leave room to step.
  for (uint32_t lTaps : {1u, 2u, 4u}) {
    SCOPED_TRACE(lTaps);
    QvCustomTapReconstructionLogic lLogic;
    lLogic.mTapQuantity = lTaps;
    lLogic.mLayoutIndex = 1;
    lLogic.mTapsPerRow = lLogic.mTapsPerColumn = 1;
    HeadlessControls lControls(QvCustomTapReconstructionLogic::GetControlTable());
    lLogic.InitDialog(lControls);
    // Each edit is stepped on its own. The rule about the product of taps belongs to saving, so
    // with four taps the rows can stand at 3 while the columns are raised to 4.
    for (int lSpin :
         {custom_tap_dialog::IDC_TAPS_PER_ROW_SPIN, custom_tap_dialog::IDC_TAPS_PER_COLUMN_SPIN}) {
      const int lBuddy = lSpin == custom_tap_dialog::IDC_TAPS_PER_ROW_SPIN
                             ? custom_tap_dialog::IDC_TAPS_PER_ROW
                             : custom_tap_dialog::IDC_TAPS_PER_COLUMN;
      int lMin = 0, lMax = 0;
      lLogic.mUpDowns.Get(lSpin).GetRange(lMin, lMax);
      EXPECT_EQ(1, lMin);
      EXPECT_EQ(int(lTaps), lMax);
      // Five presses are more than the three that the widest range, 1 to 4, needs from its start.
      // The edit therefore ends on the tap quantity in each case and the extra presses show that
      // it stops there.
      for (int i = 0; i < 5; ++i) {
        lLogic.mUpDowns.Get(lSpin).Press(1);
        lLogic.mUpDowns.Get(lSpin).Release();
      }
      EXPECT_EQ(std::to_string(lTaps), lControls.GetText(lBuddy));
      lLogic.mUpDowns.Get(lSpin).Press(-1);
      lLogic.mUpDowns.Get(lSpin).Release();
      // One step down gives 3 from 4 and 1 from 2. With one tap lTaps - 1 is 0, which the lower
      // limit raises to 1.
      EXPECT_EQ(std::to_string(std::max(1u, lTaps - 1)), lControls.GetText(lBuddy));
    }
    // The copy's up-downs must not stay attached to the original's controls, or stepping in the
    // copy would write into another dialog's edits. A null GetControls shows that the attachment
    // was left behind while the plain values came along.
    const QvCustomTapReconstructionLogic lCopy = lLogic;
    EXPECT_EQ(lTaps, lCopy.mTapQuantity);
    EXPECT_EQ(nullptr, lCopy.mUpDowns.GetControls());
  }
}

// Checks ids and order together, so an added or reordered conversion changes the expected list.
// The ids are written as sixteen hexadecimal digits and an h, and they are not consecutive.
TEST(PixelConverterDialog, ListsTheRegisteredConversionsInOrder) {
  std::vector<std::string> lIds;
  for (const PixelConverterRow& lRow : PixelConverterRows(BAYER_RGB_10, true)) lIds.push_back(lRow.mId);
  EXPECT_EQ((std::vector<std::string>{"0000000000020001h", "0000000000020002h", "0000000000020003h",
                                      "0000000000020004h", "0000000000020006h", "0000000000020007h",
                                      "0000000000020011h", "0000000000820002h"}),
            lIds);
  // Type 0 has no name to show, so the text before the bracket stays blank, and it yields no rows
  // with either value of the second argument.
  EXPECT_EQ("Reference Pixel Type:  ( ID = 0000000000000000h )", PixelConverterReferenceText(0));
  EXPECT_TRUE(PixelConverterRows(0, true).empty());
  EXPECT_TRUE(PixelConverterRows(0, false).empty());
}

// The dialog normally opens to the right of the anchor with the tops level: 100 + 80 gives x =
// 180. At anchor x 800 its right edge would be 800 + 80 + 300 = 1180, beyond 1000, so it moves to
// 800 - 300 = 500. At anchor y 700 its bottom would be 900, beyond 800, so it ends level with the
// anchor: 700 + 20 - 200 = 520. The last case needs both moves at once.
TEST(PixelInformationDialog, StaysOnTheScreen) {
  const QRect lScreen(0, 0, 1000, 800);
  const QSize lDialog(300, 200);
  struct Case {
    QRect mAnchor;
    QPoint mCorner;
  };
  for (const Case& c : {Case{.mAnchor = QRect(100, 100, 80, 20), .mCorner = QPoint(180, 100)},
                        // Near the right edge: left of the anchor.
                        Case{.mAnchor = QRect(800, 100, 80, 20), .mCorner = QPoint(500, 100)},
                        // Near the bottom: ending at the anchor's bottom.
                        Case{.mAnchor = QRect(100, 700, 80, 20), .mCorner = QPoint(180, 520)},
                        Case{.mAnchor = QRect(800, 700, 80, 20), .mCorner = QPoint(500, 520)}}) {
    EXPECT_EQ(c.mCorner, PixelInformationPlacement(c.mAnchor, lDialog, lScreen));
  }
}

// An image page of a 1000 x 480 window on firmware 4.0, everything adjustable.
struct ImageBench {
  // The triples are value, smallest and largest. Unlike the grabber page's bench, the constructor
  // does not call InitDialog, so a test can still change the fields.
  ImageBench() : mControls(QvImagePageLogic::GetControlTable()) {
    QvImagePageFields& f = mLogic.mFields;
    f.mWidth = {1000, 4, 16383};
    f.mHeight = {480, 1, 16383};
    f.mOffsetX = f.mOffsetY = {0, 0, 16383};
    f.mBinningX = f.mBinningY = {1, 1, 4};
    f.mDecimationX = f.mDecimationY = {1, 1, 16};
    f.mDecimationBlockX = f.mDecimationBlockY = {1, 1, 4};
    f.mImageTypeIndex = 0;
    f.mFieldModeIndex = 0;
    f.mVersionMajor = 4;
  }
  // To be called after the fields are set and before the controls are used, since the controls
  // take their texts, ranges and enabled states from the fields here.
  void Init() { mLogic.InitDialog(mControls); }
  QvImagePageLogic mLogic;
  HeadlessControls mControls;
};

// Saving checks the ranges and the division rules. 1000 is not divisible by a block of 3, nor 481
// by 2, and 1002 is no multiple of 4. 1000 binned by 3 is none either, whether rounded to 333 or
// 334. A block of 5 does divide 1000 but lies outside 1 to 4, so it gets the range message.
TEST(ImagePageLogic, DecimationBlocksAndWidthAreChecked) {
  using namespace image_page;
  struct Case {
    const char* mName;
    const char* mWidth;
    const char* mHeight;
    const char* mBinningX;
    const char* mDecimationX;
    const char* mDecimationY;
    const char* mBlockX;
    const char* mBlockY;
    std::string mMessage;  // empty: accepted
    int mFocus;
  };
  const Case lCases[] = {
      {"block 3 of 1000", "1000", "480", "1", "2", "1", "3", "1",
       "Invalid horizontal decimation block size, size must be divisible by block size (after binning)!",
       IDC_DECIMATION_BLOCK_X},
      {"width 1002", "1002", "480", "1", "1", "1", "1", "1",
       "Image width (after binning) must be a multiple of 4!", IDC_WIDTH},
      {"binning 3 gives 334", "1000", "480", "3", "1", "1", "1", "1",
       "Image width (after binning) must be a multiple of 4!", IDC_WIDTH},
      {"vertical block 2 of 481", "1000", "481", "1", "1", "2", "1", "2",
       "Invalid vertical decimation block size, size must be divisible by block size (after binning)!",
       IDC_DECIMATION_BLOCK_Y},
      {"block 2 of 1000", "1000", "480", "1", "2", "1", "2", "1", "", 0},
      {"block 5", "1000", "480", "1", "1", "1", "5", "1", "Enter a whole number between 1 and 4.",
       IDC_DECIMATION_BLOCK_X},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    ImageBench b;
    b.Init();
    b.mControls.SetText(IDC_WIDTH, c.mWidth);
    b.mControls.SetText(IDC_HEIGHT, c.mHeight);
    b.mControls.SetText(IDC_BINNING_X, c.mBinningX);
    b.mControls.SetText(IDC_DECIMATION_X, c.mDecimationX);
    b.mControls.SetText(IDC_DECIMATION_Y, c.mDecimationY);
    b.mControls.SetText(IDC_DECIMATION_BLOCK_X, c.mBlockX);
    b.mControls.SetText(IDC_DECIMATION_BLOCK_Y, c.mBlockY);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    EXPECT_EQ(c.mMessage.empty(), b.mLogic.Exchange(b.mControls, true));
    if (c.mMessage.empty()) {
      EXPECT_TRUE(lBoxes.mShown.empty());
      continue;
    }
    ASSERT_EQ(1u, lBoxes.mShown.size());
    // The message tells which rule refused the values, and the focus below shows which edit is
    // blamed: the block size for a division by blocks, the width for the multiple of 4.
    EXPECT_EQ(c.mMessage, lBoxes.mShown[0].mText);
    EXPECT_EQ(c.mFocus, b.mControls.GetFocus());
  }
}

// The same fields are loaded under 3.51 and 3.52. The older firmware must grey the controls and
// also drop the stored flags.
TEST(ImagePageLogic, UndefinedWindowingNeedsFirmware352) {
  using namespace image_page;
  struct Case {
    uint32_t mMinor;
    bool mEnabled;
  };
  for (const Case& c : {Case{.mMinor = 51, .mEnabled = false}, Case{.mMinor = 52, .mEnabled = true}}) {
    ImageBench b;
    b.mLogic.mFields.mVersionMajor = 3;
    b.mLogic.mFields.mVersionMinor = c.mMinor;
    b.mLogic.mFields.mUndefinedWidth = b.mLogic.mFields.mUndefinedHeight = 1;
    b.Init();
    for (int lId : {IDC_UNDEFINED_GROUP, IDC_UNDEFINED_HELP, IDC_UNDEFINED_WIDTH, IDC_UNDEFINED_HEIGHT})
      EXPECT_EQ(c.mEnabled, b.mControls.IsEnabled(lId)) << c.mMinor << " " << lId;
    // A refresh works out the enabled states again and must not undo what the firmware check
    // decided in InitDialog.
    b.mLogic.RefreshImageControls(b.mControls);
    EXPECT_EQ(c.mEnabled, b.mControls.IsEnabled(IDC_UNDEFINED_HEIGHT));
    ASSERT_TRUE(b.mLogic.Exchange(b.mControls, true));
    // Both fields came in as 1. On 3.51 the save has to bring them to 0, so that a setting the
    // firmware lacks is not passed on.
    EXPECT_EQ(c.mEnabled ? 1 : 0, b.mLogic.mFields.mUndefinedWidth);
    EXPECT_EQ(c.mEnabled ? 1 : 0, b.mLogic.mFields.mUndefinedHeight);
    // The label follows the flag that is in effect, not the one loaded: "Buffer width" appears
    // when the width is really undefined.
    EXPECT_EQ(c.mEnabled ? "Buffer width" : "Width", b.mControls.GetText(IDC_WIDTH_LABEL));
  }
}

// Undefined height is dropped when line scan is chosen or retrigger is on. The check box, its
// enabled state, the field and the label have to change together, and they do so in the change
// handler, before a save.
TEST(ImagePageLogic, LineScanOrRetriggerClearsUndefinedHeight) {
  using namespace image_page;
  ImageBench b;
  b.mLogic.mFields.mUndefinedHeight = 1;
  b.Init();
  EXPECT_TRUE(b.mControls.GetCheck(IDC_UNDEFINED_HEIGHT));
  EXPECT_EQ("Buffer height", b.mControls.GetText(IDC_HEIGHT_LABEL));
  b.mControls.SetCurSel(IDC_IMAGE_TYPE, 1);
  b.mLogic.OnImageSettingChanged(b.mControls);
  EXPECT_FALSE(b.mControls.GetCheck(IDC_UNDEFINED_HEIGHT));
  EXPECT_FALSE(b.mControls.IsEnabled(IDC_UNDEFINED_HEIGHT));
  EXPECT_EQ(0, b.mLogic.mFields.mUndefinedHeight);
  EXPECT_EQ("Height", b.mControls.GetText(IDC_HEIGHT_LABEL));
  EXPECT_TRUE(b.mLogic.mModified);

  ImageBench lRetrigger;
  // Retrigger must be both present and switched on. Here the height flag is already cleared by
  // InitDialog, with no change made by a user.
  lRetrigger.mLogic.mFields.mHasRetrigger = lRetrigger.mLogic.mFields.mRetriggerOn = true;
  lRetrigger.mLogic.mFields.mUndefinedHeight = 1;
  lRetrigger.Init();
  EXPECT_FALSE(lRetrigger.mControls.IsEnabled(IDC_UNDEFINED_HEIGHT));
  EXPECT_EQ(0, lRetrigger.mLogic.mFields.mUndefinedHeight);
}

TEST(ImagePageLogic, WidthMayExceedItsLimitOnlyWhileUndefined) {
  using namespace image_page;
  for (bool lUndefined : {false, true}) {
    ImageBench b;
    b.mLogic.mFields.mUndefinedWidth = lUndefined ? 1 : 0;
    b.Init();
    // 20000 is above the limit of 16383 but is a multiple of 4, so the width's other rule cannot
    // refuse it and the undefined flag alone decides.
    b.mControls.SetText(IDC_WIDTH, "20000");
    qvp::ui::ScriptedMessageBoxes lBoxes;
    EXPECT_EQ(lUndefined, b.mLogic.Exchange(b.mControls, true)) << lUndefined;
  }
}

// A setting whose smallest and largest value are the same leaves nothing to enter. Each axis is
// judged by itself, and a fixed vertical decimation also greys its block size, while the
// horizontal block stays usable.
TEST(ImagePageLogic, EqualLimitsDisableTheirEdit) {
  using namespace image_page;
  ImageBench b;
  b.mLogic.mFields.mBinningX = {1, 1, 1};
  b.mLogic.mFields.mDecimationY = {1, 1, 1};
  b.mLogic.mFields.mImageTypeFixed = 1;
  b.Init();
  EXPECT_FALSE(b.mControls.IsEnabled(IDC_BINNING_X));
  EXPECT_TRUE(b.mControls.IsEnabled(IDC_BINNING_Y));
  EXPECT_FALSE(b.mControls.IsEnabled(IDC_DECIMATION_Y));
  EXPECT_FALSE(b.mControls.IsEnabled(IDC_DECIMATION_BLOCK_Y));
  EXPECT_TRUE(b.mControls.IsEnabled(IDC_DECIMATION_BLOCK_X));
  EXPECT_FALSE(b.mControls.IsEnabled(IDC_IMAGE_TYPE));
}

// The entries' wording depends on whether the pixel type is interlaced, but their number and the
// selected index do not, so a stored index keeps its place.
TEST(ImagePageLogic, FieldModeTextsFollowThePixelType) {
  using namespace image_page;
  for (bool lInterlaced : {false, true}) {
    ImageBench b;
    b.mLogic.mFields.mInterlaced = lInterlaced;
    b.mLogic.mFields.mFieldModeIndex = 2;
    b.Init();
    EXPECT_EQ(3, b.mControls.GetItemCount(IDC_FIELD_MODE));
    EXPECT_EQ(
        lInterlaced ? "Start grabbing on field 0 (according to ITU 656 standard)" : "Grab the next field",
        b.mControls.GetItemText(IDC_FIELD_MODE, 0));
    EXPECT_EQ(2, b.mControls.GetCurSel(IDC_FIELD_MODE));
  }
}

// The width stays shown, as it belongs to the basic settings; the hidden ones come from three
// separate groups of the page.
TEST(ImagePageLogic, BasicViewHidesBlocksFieldModeAndUndefinedWindowing) {
  using namespace image_page;
  ImageBench b;
  b.Init();
  b.mLogic.OnShowAdvanced(b.mControls, false);
  for (int lId : {IDC_DECIMATION_BLOCK_X, IDC_FIELD_MODE, IDC_UNDEFINED_GROUP, IDC_UNDEFINED_HEIGHT})
    EXPECT_FALSE(b.mControls.IsShown(lId)) << lId;
  EXPECT_TRUE(b.mControls.IsShown(IDC_WIDTH));
}

}  // namespace

namespace {

// The image page's up-downs: each runs over its setting's limits (the blocks 1 to 4), steps from what
// its edit shows, stops at its ends, marks the page modified and is the value saved; the width's and
// height's largest value is 65535 while their size is undefined, the camera's again once it is not.
TEST(ImagePageLogic, UpDownsRunOverTheirSettingsLimits) {
  using namespace image_page;
  // The columns are those of the grabber page's cases. The width moves by 1 and not by 4 (996 to
  // 998), so the multiple of 4 is left to the save. A vertical decimation of 40 counts as the
  // largest value 8: up stays at 8 and down gives 7.
  const SpinCase kCases[] = {
      {IDC_WIDTH_SPIN, IDC_WIDTH, 4, 16383, "996", "998", "995"},
      {IDC_WIDTH_SPIN, IDC_WIDTH, 4, 16383, "16382", "16383", "16381"},
      {IDC_HEIGHT_SPIN, IDC_HEIGHT, 1, 16383, "1", "3", "1"},
      {IDC_OFFSET_X_SPIN, IDC_OFFSET_X, 0, 2000, "0", "2", "0"},
      {IDC_OFFSET_Y_SPIN, IDC_OFFSET_Y, 0, 100, "99", "100", "98"},
      {IDC_BINNING_X_SPIN, IDC_BINNING_X, 1, 4, "3", "4", "2"},
      {IDC_BINNING_Y_SPIN, IDC_BINNING_Y, 1, 2, "1", "2", "1"},
      {IDC_DECIMATION_X_SPIN, IDC_DECIMATION_X, 1, 16, "15", "16", "14"},
      {IDC_DECIMATION_Y_SPIN, IDC_DECIMATION_Y, 1, 8, "40", "8", "7"},
      {IDC_DECIMATION_BLOCK_X_SPIN, IDC_DECIMATION_BLOCK_X, 1, 4, "1", "3", "1"},
      {IDC_DECIMATION_BLOCK_Y_SPIN, IDC_DECIMATION_BLOCK_Y, 1, 4, "4", "4", "3"},
  };
  for (const SpinCase& c : kCases) {
    ImageBench b;
    // Some limits are narrowed before Init so that the horizontal and vertical arrows differ. A
    // pair wired to the wrong setting would then show the wrong range.
    b.mLogic.mFields.mOffsetX = {0, 0, 2000};
    b.mLogic.mFields.mOffsetY = {0, 0, 100};
    b.mLogic.mFields.mBinningY = {1, 1, 2};
    b.mLogic.mFields.mDecimationY = {1, 1, 8};
    b.Init();
    CheckSteps(b.mLogic.mUpDowns.Get(c.mSpin), b.mControls, b.mLogic.mModified, c);
  }

  // The stepped values are the ones saved.
  ImageBench b;
  b.Init();
  // Two steps from 1022 reach 1024, a multiple of 4 that a block size of 2 also divides, so the
  // save below passes without a box.
  b.mControls.SetText(IDC_WIDTH, "1022");
  for (int i = 0; i < 2; ++i) {
    b.mLogic.mUpDowns.Get(IDC_WIDTH_SPIN).Press(1);
    b.mLogic.mUpDowns.Get(IDC_WIDTH_SPIN).Release();
  }
  b.mLogic.mUpDowns.Get(IDC_DECIMATION_BLOCK_X_SPIN).Press(1);
  b.mLogic.mUpDowns.Get(IDC_DECIMATION_BLOCK_X_SPIN).Release();
  b.mControls.SetText(IDC_DECIMATION_X, "2");
  qvp::ui::ScriptedMessageBoxes lBoxes;
  ASSERT_TRUE(b.mLogic.Exchange(b.mControls, true));
  EXPECT_TRUE(lBoxes.mShown.empty());
  EXPECT_EQ(1024u, b.mLogic.mFields.mWidth.mValue);
  EXPECT_EQ(2u, b.mLogic.mFields.mDecimationBlockX.mValue);

  // Undefined width and height: up to 65535, back to the camera's largest once cleared.
  for (bool lUndefined : {true, false}) {
    // The flags are set first and then cleared on the same bench, so the second pass shows the
    // limits coming back. The boxes alone change no range; the handler call after them does.
    b.mControls.SetCheck(IDC_UNDEFINED_WIDTH, lUndefined);
    b.mControls.SetCheck(IDC_UNDEFINED_HEIGHT, lUndefined);
    b.mLogic.OnImageSettingChanged(b.mControls);
    for (int lId : {IDC_WIDTH_SPIN, IDC_HEIGHT_SPIN}) {
      int lMin = 0, lMax = 0;
      b.mLogic.mUpDowns.Get(lId).GetRange(lMin, lMax);
      EXPECT_EQ(lUndefined ? 65535 : 16383, lMax) << lId << " undefined " << lUndefined;
    }
    // 40000 lies inside the range up to 65535 and steps to 40001. With the limit back at 16383 it
    // counts as that largest value, and the step up stays there.
    b.mControls.SetText(IDC_WIDTH, "40000");
    b.mLogic.mUpDowns.Get(IDC_WIDTH_SPIN).Press(1);
    b.mLogic.mUpDowns.Get(IDC_WIDTH_SPIN).Release();
    EXPECT_EQ(lUndefined ? "40001" : "16383", b.mControls.GetText(IDC_WIDTH));
  }
}

}  // namespace
