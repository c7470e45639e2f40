// The exposure, strobe and iris tabs: their mappings and texts as tables over the models' examples;
// their handlers over a headless store against the family's camera behind a simulated device (on the
// family bench's test clock), with the camera's writes, the boxes and the page's timers recorded;
// the console's values; the tabs in a window, held up-down buttons on the test clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/timers.h>

#include "ConfiguratorPage.h"
#include "ExposureMappings.h"
#include "TabExposure.h"
#include "TabIris.h"
#include "TabStrobe.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"

namespace {

using qvp::ui::TB_ENDTRACK;
using qvp::ui::TB_LINEDOWN;
using qvp::ui::TB_THUMBPOSITION;
using qvp::ui::TB_THUMBTRACK;
using qvp::ui::UD_ENDSCROLL;
using qvp::ui::UD_THUMBPOSITION;

// Logarithmic positions are a hundred times the base-10 logarithm of the time, so one decade is
// 100 positions: 100 µs gives 200 and 1000 µs gives 300. The tests pin the rounding at both ends
// of the range, which decides whether the extreme times can be reached on the slider.
TEST(ExposureTabMappings, LogarithmicPositionsAndTimes) {
  // HT17 shutter: 100..500000 µs; HT54 strobe: 140..500000 µs.
  EXPECT_EQ(200, LogPositionMin(100));
  // The exact position is 569.9 and the upper end comes out as 570, while the lower end below goes
  // down, from 214.6 to 214. Rounded outwards like this, the slider's range covers the whole time
  // range.
  EXPECT_EQ(570, LogPositionMax(500000));
  EXPECT_EQ(214, LogPositionMin(140));
  struct Case {
    int mPos, mLast, mMin, mMax, mTime;
  };
  // The last position yields the maximum itself: 10^5.70 would be about 501187, above 500000. One
  // position lower, 10^5.69 is 489778.8 and the fraction is cut off.
  const Case kCases[] = {
      {.mPos = 300, .mLast = 570, .mMin = 100, .mMax = 500000, .mTime = 1000},
      {.mPos = 570, .mLast = 570, .mMin = 100, .mMax = 500000, .mTime = 500000},
      {.mPos = 569, .mLast = 570, .mMin = 100, .mMax = 500000, .mTime = 489778},
      // 10^2.14 = 138 is held at the minimum.
      {.mPos = 214, .mLast = 571, .mMin = 140, .mMax = 500000, .mTime = 140},
      {.mPos = 200, .mLast = 570, .mMin = 100, .mMax = 500000, .mTime = 100},
  };
  for (const Case& lCase : kCases)
    EXPECT_EQ(lCase.mTime, LogValue(lCase.mPos, lCase.mLast, lCase.mMin, lCase.mMax)) << lCase.mPos;
  EXPECT_EQ(300, LogPosition(1000, 0));
  // The exact position is 269.9, so the conversion truncates and does not round to nearest. A time
  // that goes to a position and back can therefore come out smaller than it was.
  EXPECT_EQ(269, LogPosition(500, 0));
  // No logarithm below 1: the slider's lowest position.
  EXPECT_EQ(200, LogPosition(0, 200));
  // The second argument is the position handed back when the value has no usable logarithm; a
  // negative value takes the same path as zero.
  EXPECT_EQ(200, LogPosition(-5, 200));
}

// Decade positions are linear inside a decade: the hundreds of the position give the power of ten,
// the last two digits the value's two leading digits. 3000 is 3.0 times 10^3, so 300 + 30 = 330;
// 25 is 2.5 times 10^1, so 100 + 25 = 125.
TEST(ExposureTabMappings, DecadesBothWaysAndTheRateTimeTie) {
  // 333 lands on 233 because the third digit has no room in a position. That loss shows in the
  // next table, where 233 gives 330.
  const std::pair<int, int> kValueToPos[] = {{2, 20},   {3000, 330}, {333, 233}, {500000, 550},
                                             {10, 110}, {25, 125},   {1, 10}};
  for (auto [lValue, lPos] : kValueToPos) EXPECT_EQ(lPos, DecadePosition(lValue, 0)) << lValue;
  // Going back, 233 splits into decade 2 and digits 33, which gives 33 * 10 = 330; 550 splits into
  // 5 and 50, which gives 50 * 10000 = 500000.
  const std::pair<int, int> kPosToValue[] = {{233, 330}, {550, 500000}, {125, 25}, {330, 3000}, {20, 2}};
  for (auto [lPos, lValue] : kPosToValue) EXPECT_EQ(lValue, DecadeValue(lPos)) << lPos;
  // Two leading digits run from 10 to 99, so the positions 100 to 109 stand for no value of their
  // own. They are held at the decade's first value, 10, where plain arithmetic would give 0 to 9
  // and make the rate drop as the slider moves up.
  for (int lPos = 100; lPos <= 109; ++lPos) EXPECT_EQ(10, DecadeValue(lPos)) << lPos;
  // Zero belongs to no decade, so the fallback position in the second argument comes back.
  EXPECT_EQ(20, DecadePosition(0, 20));

  // The arrow keys' step: 10 below 110 and on x00..x09, else 1; other sizes stay.
  struct Step {
    int mPos, mBefore, mAfter;
  };
  // Below 100 a whole value takes ten positions (1 at 10, 2 at 20), and x00 to x09 is the dead
  // stretch at the start of a decade; a step of 1 there would seem to do nothing. The last row
  // shows that a line size other than 1 or 10 is left alone.
  const Step kSteps[] = {
      {.mPos = 50, .mBefore = 1, .mAfter = 10},  {.mPos = 109, .mBefore = 10, .mAfter = 10},
      {.mPos = 110, .mBefore = 10, .mAfter = 1}, {.mPos = 135, .mBefore = 10, .mAfter = 1},
      {.mPos = 205, .mBefore = 1, .mAfter = 10}, {.mPos = 210, .mBefore = 1, .mAfter = 1},
      {.mPos = 135, .mBefore = 5, .mAfter = 5}};
  for (const Step& lStep : kSteps)
    EXPECT_EQ(lStep.mAfter, DecadeLineSize(lStep.mPos, lStep.mBefore)) << lStep.mPos;

  // Rate and time are tied by time = 1000000 / rate in whole numbers, and the same function serves
  // both directions. The division truncates, so a round trip is not exact: 3000 gives 333, and 333
  // gives 3003.
  EXPECT_EQ(33333, RateToTime(30));
  EXPECT_EQ(500000, RateToTime(2));
  EXPECT_EQ(333, RateToTime(3000));
  EXPECT_EQ(3003, RateToTime(333));
  // Zero has to be caught before the division; the result is 0 and not a fault.
  EXPECT_EQ(0, RateToTime(0));
}

TEST(ExposureTabMappings, Texts) {
  // The unit changes at 1000, and the number is padded to six characters with two decimals, which
  // is why 1000 reads with two leading blanks. Tests further down compare these texts with the
  // blanks included.
  const std::pair<int, const char*> kMicro[] = {
      {999, "999.00uSec"}, {1000, "  1.00mSec"}, {500000, "500.00mSec"}, {140, "140.00uSec"}};
  for (auto [lValue, lText] : kMicro) EXPECT_EQ(lText, MicrosecondText(lValue)) << lValue;
  const std::pair<int, const char*> kMilli[] = {
      {10000, " 10.00Sec"}, {999, "999.00mSec"}, {30, " 30.00mSec"}};
  for (auto [lValue, lText] : kMilli) EXPECT_EQ(lText, MillisecondText(lValue)) << lValue;
  // Single-precision thousandths: 1234567 µs shows as the float gives it.
  EXPECT_EQ("1234.57mSec", MicrosecondText(1234567));
}

// The page over a headless store, set up on the family's camera, its tabs headless too.
class ExposureTabsBench : public bridgetest::FamilyBridge {
 protected:
  // The page must be given its headless controls before the set-up, because the set-up adds the
  // tabs to the page's tab control.
  ExposureTabsBench() {
    mNetwork = "127.70.";
    mPage.UseControls(&mPageControls);
  }
  // Tests put the camera's settings in place before calling this, since the set-up reads them into
  // the tabs. The function returns void because the ASSERT macros need that.
  void SetUpPage(const char* aName = "KVR-HT17--G") {
    CreateCamera(aName);
    mPage.SetupCameraControls();
    ASSERT_NE(nullptr, mPage.m_pTabExposure);
    ASSERT_NE(nullptr, mPage.m_pTabStrobe);
    ASSERT_NE(nullptr, mPage.m_pTabIris);
    // The set-up itself talks to the camera and may start timers. Dropping both here lets a test's
    // first look at the writes and read-backs show what the test caused.
    mCamera.TakeCommands();
    ClearTimers();
  }
  void ClearTimers() {
    for (uint32_t lId :
         {QvExternalProgramPage::TIMER_EXPOSURE_READBACK, QvExternalProgramPage::TIMER_SPEED_READBACK})
      mPage.KillPageTimer(lId);
  }
  // The read-back timers now set, and cleared.
  std::vector<uint32_t> TakeReadbacks() {
    std::vector<uint32_t> lSet;
    for (const auto& [lId, lMs] : mPage.GetTimers())
      if (lId == QvExternalProgramPage::TIMER_EXPOSURE_READBACK ||
          lId == QvExternalProgramPage::TIMER_SPEED_READBACK)
        lSet.push_back(lId);
    // The timers are killed after the loop, so the collection being walked is not changed under
    // it. Clearing also means the next call reports what was started since this one.
    ClearTimers();
    return lSet;
  }
  // The value typed into an edit, then the focus leaves it.
  void Commit(CConfiguratorTab& aTab, int aEdit, const std::string& aText) {
    // The text has to be in the control before the focus handler runs, because the handler takes
    // the new value from there.
    aTab.Controls().SetText(aEdit, aText);
    aTab.OnEditKillFocus(aEdit);
  }
  std::vector<std::string> Writes() {
    std::vector<std::string> lWrites;
    // Taking the commands empties the camera's record, including the queries that are filtered out
    // here. Each call therefore covers the time since the previous one, and a bare call serves to
    // throw earlier writes away.
    for (const std::string& lLine : mCamera.TakeCommands())
      if (!lLine.empty() && lLine[0] == 's') lWrites.push_back(lLine);
    return lWrites;
  }

  // The page's timers are only recorded here: none runs on the bench's clock, which the camera's
  // exchanges move from another thread.
  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  // Declared after the controls it is given a pointer to, so it is destroyed before them.
  QvExternalProgramPage mPage;
  qvp::ui::ScriptedMessageBoxes mBoxes;
};

TEST_F(ExposureTabsBench, TheSetUpAddsTheTabsRefreshedFromTheRecordAndTheCamera) {
  mCamera.SetSetting("st", "1000");
  mCamera.SetSetting("fr", "30");
  mCamera.SetSetting("ft", "33333");
  SetUpPage();
  // The tabs in the set-up's order: the AOI tab first, then the value tabs.
  const char* const kTabs[] = {"AOI", "Video Amp", "Exposure", "Strobe", "Auto Iris"};
  // An ASSERT, because the loop below would ask for items that do not exist if the count were
  // wrong.
  ASSERT_EQ(int(std::size(kTabs)), mPageControls.GetItemCount(QvExternalProgramPage::IDC_TAB));
  for (int i = 0; i < int(std::size(kTabs)); ++i)
    EXPECT_EQ(kTabs[i], mPageControls.GetItemText(QvExternalProgramPage::IDC_TAB, i)) << i;

  CTabExposure& lTab = *mPage.m_pTabExposure;
  // The range comes from the record (100 and 500000 µs give 200 and 570), the position from the
  // camera's st: 1000 µs gives 300.
  EXPECT_EQ(200, lTab.GetSlider(CTabExposure::IDC_SHUTTER_SLIDER).GetRangeMin());
  EXPECT_EQ(570, lTab.GetSlider(CTabExposure::IDC_SHUTTER_SLIDER).GetRangeMax());
  EXPECT_EQ(300, lTab.GetSlider(CTabExposure::IDC_SHUTTER_SLIDER).GetPos());
  EXPECT_EQ("  1.00mSec", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_TEXT));
  EXPECT_EQ("1000", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_EDIT));
  EXPECT_TRUE(lTab.Controls().GetCheck(CTabExposure::IDC_SHUTTER_ENABLE));
  // The end labels carry different units: the lower one is in µs, the upper one in ms, so 500000
  // µs reads 500. The long integration labels below do the same with ms and seconds, 10000 ms
  // reading 10.
  EXPECT_EQ("100", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_MIN));
  EXPECT_EQ("500", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_MAX));
  EXPECT_EQ("30", lTab.Controls().GetText(CTabExposure::IDC_LONGINT_MIN));
  EXPECT_EQ("10", lTab.Controls().GetText(CTabExposure::IDC_LONGINT_MAX));
  EXPECT_FALSE(lTab.IsControlEnabled(CTabExposure::IDC_LONGINT_SLIDER));
  // These two sliders use the decade mapping: 2 and 3000 give 20 and 330, and 333 and 500000 give
  // 233 and 550.
  EXPECT_EQ(20, lTab.GetSlider(CTabExposure::IDC_FRAMERATE_SLIDER).GetRangeMin());
  EXPECT_EQ(330, lTab.GetSlider(CTabExposure::IDC_FRAMERATE_SLIDER).GetRangeMax());
  EXPECT_EQ(233, lTab.GetSlider(CTabExposure::IDC_FRAMETIME_SLIDER).GetRangeMin());
  EXPECT_EQ(550, lTab.GetSlider(CTabExposure::IDC_FRAMETIME_SLIDER).GetRangeMax());
  EXPECT_EQ("333", lTab.Controls().GetText(CTabExposure::IDC_FRAMETIME_MIN));
  EXPECT_TRUE(lTab.m_bHasFrameTime);
  EXPECT_EQ(30, lTab.m_nFrameRate);
  EXPECT_EQ(33333, lTab.m_nFrameTime);
  EXPECT_TRUE(lTab.IsControlEnabled(CTabExposure::IDC_FRAMETIME_EDIT));
  EXPECT_EQ(100, lTab.m_nLastShutterTime) << "the record's default, kept by later refreshes";

  // A second set-up adds no tab and refreshes all.
  lTab.m_nShutterTime = 5;
  mPage.SetupCameraControls();
  EXPECT_EQ(int(std::size(kTabs)), mPageControls.GetItemCount(QvExternalProgramPage::IDC_TAB));
  // The 5 planted in the field is gone, which shows that the refresh took the value from the
  // camera again and did not keep the tab's own.
  EXPECT_EQ(1000, lTab.m_nShutterTime);
}

TEST_F(ExposureTabsBench, CommitsWriteChangesAndPendingStepsOnlyAndRangeTestThem) {
  mCamera.SetSetting("st", "1000");
  mCamera.SetSetting("fr", "30");
  mCamera.SetSetting("ft", "33333");
  mCamera.SetSetting("ai", "16");
  SetUpPage();
  CTabExposure& lTab = *mPage.m_pTabExposure;

  // Unchanged, nothing pending: nothing written, no timer.
  Commit(lTab, CTabExposure::IDC_SHUTTER_EDIT, "1000");
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(TakeReadbacks().empty());

  Commit(lTab, CTabExposure::IDC_SHUTTER_EDIT, "2000");
  EXPECT_EQ((std::vector<std::string>{"sst 2000"}), Writes());
  EXPECT_EQ((std::vector<uint32_t>{QvExternalProgramPage::TIMER_EXPOSURE_READBACK}), TakeReadbacks());
  // The commit also moves the slider and the text beside it: log10(2000) is 3.301, so position
  // 330.
  EXPECT_EQ(330, lTab.GetSlider(CTabExposure::IDC_SHUTTER_SLIDER).GetPos());
  EXPECT_EQ("  2.00mSec", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_TEXT));

  // Out of range: the message with the record's ends and the old value back; nothing written.
  struct OutOfRange {
    CConfiguratorTab* mTab;
    int mEdit;
    const char* mTyped;
    const char* mMessage;
    const char* mBack;
  };
  const OutOfRange kCases[] = {
      {.mTab = &lTab,
       .mEdit = CTabExposure::IDC_SHUTTER_EDIT,
       .mTyped = "40",
       .mMessage = "You must enter a number between 100 and 500000",
       .mBack = "2000"},
      {.mTab = &lTab,
       .mEdit = CTabExposure::IDC_FRAMERATE_EDIT,
       .mTyped = "3001",
       .mMessage = "You must enter a number between 2 and 3000",
       .mBack = "30"},
      {.mTab = &lTab,
       .mEdit = CTabExposure::IDC_FRAMETIME_EDIT,
       .mTyped = "300",
       .mMessage = "You must enter a number between 333 and 500000",
       .mBack = "33333"},
      {.mTab = mPage.m_pTabIris.get(),
       .mEdit = CTabIris::IDC_IRIS_EDIT,
       .mTyped = "0",
       .mMessage = "You must enter a number between 1 and 255",
       .mBack = "16"},
  };
  for (const OutOfRange& lCase : kCases) {
    // The recorder keeps adding boxes, so it is cleared for each row; otherwise the count of one
    // would fail from the second row on.
    mBoxes.mShown.clear();
    Commit(*lCase.mTab, lCase.mEdit, lCase.mTyped);
    ASSERT_EQ(1u, mBoxes.mShown.size()) << lCase.mTyped;
    EXPECT_EQ(lCase.mMessage, mBoxes.mShown[0].mText);
    EXPECT_EQ(qvp::ui::BoxButtons::kOk, mBoxes.mShown[0].mButtons);
    EXPECT_EQ(lCase.mBack, lCase.mTab->Controls().GetText(lCase.mEdit)) << lCase.mTyped;
  }
  // Checked once after the loop, so it covers all four rejected entries.
  EXPECT_TRUE(Writes().empty());

  // An up-down step pending: the next commit writes although the text did not change; the frame
  // rate's step makes the frame time's commit write.
  lTab.OnUpDownScroll(CTabExposure::IDC_SHUTTER_SPIN, UD_THUMBPOSITION, 2010);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ("  2.01mSec", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_TEXT));
  // The edit is left without typing, so the pending step is the sole reason for this write. The
  // second focus loss below writes nothing, because the first one used the step up.
  lTab.OnEditKillFocus(CTabExposure::IDC_SHUTTER_EDIT);
  EXPECT_EQ((std::vector<std::string>{"sst 2010"}), Writes());
  lTab.OnEditKillFocus(CTabExposure::IDC_SHUTTER_EDIT);
  EXPECT_TRUE(Writes().empty());
  lTab.OnUpDownScroll(CTabExposure::IDC_FRAMERATE_SPIN, UD_THUMBPOSITION, 40);
  EXPECT_TRUE(Writes().empty());
  // 25000 is 1000000 / 40, the frame time that belongs to the stepped rate.
  Commit(lTab, CTabExposure::IDC_FRAMETIME_EDIT, "25000");
  EXPECT_EQ((std::vector<std::string>{"sft 25000"}), Writes());
  EXPECT_EQ(40, lTab.m_nFrameRate) << "the frame time's write follows its own answer";
  EXPECT_EQ(25000, lTab.m_nLastFrameTime);
  // Code 8 of an up-down writes at once.
  lTab.OnUpDownScroll(CTabExposure::IDC_FRAMERATE_SPIN, UD_ENDSCROLL, 50);
  EXPECT_EQ((std::vector<std::string>{"sfr 50"}), Writes());
  // The rate's write carries the frame time with it: 1000000 / 50 = 20000.
  EXPECT_EQ(20000, lTab.m_nFrameTime);
  // The read-backs were last taken after the shutter commit near the top, so this list gathers the
  // timers of all the writes since then, shutter time, frame time and rate.
  EXPECT_EQ((std::vector<uint32_t>{QvExternalProgramPage::TIMER_EXPOSURE_READBACK,
                                   QvExternalProgramPage::TIMER_SPEED_READBACK}),
            TakeReadbacks());
}

TEST_F(ExposureTabsBench, SlidersShowWhileMovingAndWriteAtTheEnd) {
  mCamera.SetSetting("st", "1000");
  mCamera.SetSetting("fr", "10");
  mCamera.SetSetting("ft", "100000");
  mCamera.SetSetting("sp", "500");
  mCamera.SetSetting("ai", "16");
  SetUpPage();
  CTabExposure& lTab = *mPage.m_pTabExposure;
  qvp::ui::Slider& lShutter = lTab.GetSlider(CTabExposure::IDC_SHUTTER_SLIDER);
  // At the last position the value is held at the maximum, so the text shows 500.00 and not the
  // 501.19 that 10^5.70 would give.
  lShutter.Drag(570);
  EXPECT_EQ("500.00mSec", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_TEXT));
  EXPECT_EQ("500000", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_EDIT));
  EXPECT_TRUE(Writes().empty());
  lTab.OnSliderScroll(CTabExposure::IDC_SHUTTER_SLIDER, TB_THUMBPOSITION, 570);
  EXPECT_TRUE(Writes().empty()) << "code 4 only shows";
  lShutter.ReleaseThumb();
  // The whole drag ends in a single write, with the value of the position where the thumb was let
  // go.
  EXPECT_EQ((std::vector<std::string>{"sst 500000"}), Writes());

  // The frame-rate slider's arrow step flips between 10 and 1.
  qvp::ui::Slider& lRate = lTab.GetSlider(CTabExposure::IDC_FRAMERATE_SLIDER);
  lRate.SetPos(100);
  lRate.Move(TB_LINEDOWN);
  // The step from 100 was 10 wide and skipped the dead stretch. At 110 the line size becomes 1, so
  // the next step goes to 111, which is rate 11.
  EXPECT_EQ(110, lRate.GetPos());
  EXPECT_EQ(1, lRate.GetLineSize());
  lRate.Move(TB_LINEDOWN);
  EXPECT_EQ(111, lRate.GetPos());
  EXPECT_EQ(11, lTab.m_nFrameRate);
  lRate.SetPos(199);
  lRate.Move(TB_LINEDOWN);
  // From 199 (rate 99) a step of 1 reaches 200, which reads as rate 100. The line size turns to 10
  // there so that the next step leaves 200 to 209 at once.
  EXPECT_EQ(200, lRate.GetPos());
  EXPECT_EQ(10, lRate.GetLineSize());
  EXPECT_EQ(100, lTab.m_nFrameRate);
  lRate.SetPos(125);
  lTab.OnSliderScroll(CTabExposure::IDC_FRAMERATE_SLIDER, TB_THUMBTRACK, 125);
  EXPECT_EQ(25, lTab.m_nFrameRate);
  // Both results are dropped on purpose: the rate slider's moves may have left writes and timers,
  // and the checks below are about the strobe and the iris.
  Writes();
  TakeReadbacks();

  // Strobe and iris write at code 8 only.
  CTabStrobe& lStrobe = *mPage.m_pTabStrobe;
  lStrobe.OnSliderScroll(CTabStrobe::IDC_STROBE_SLIDER, TB_THUMBTRACK, 300);
  EXPECT_TRUE(Writes().empty());
  lStrobe.OnSliderScroll(CTabStrobe::IDC_STROBE_SLIDER, TB_ENDTRACK, 300);
  // The strobe slider is logarithmic like the shutter's, so 300 means 1000 µs. The iris below is
  // linear, its position 77 being the level 77.
  EXPECT_EQ((std::vector<std::string>{"ssp 1000"}), Writes());
  CTabIris& lIris = *mPage.m_pTabIris;
  lIris.OnSliderScroll(CTabIris::IDC_IRIS_SLIDER, TB_THUMBTRACK, 77);
  EXPECT_TRUE(Writes().empty());
  lIris.OnSliderScroll(CTabIris::IDC_IRIS_SLIDER, TB_ENDTRACK, 77);
  EXPECT_EQ((std::vector<std::string>{"sai 77"}), Writes());
  EXPECT_TRUE(TakeReadbacks().empty()) << "the strobe and iris tabs start no read-back";
}

TEST_F(ExposureTabsBench, RefusedWritesFollowTheRevertRules) {
  mCamera.SetSetting("st", "1000");
  mCamera.SetSetting("fr", "50");
  mCamera.SetSetting("ft", "20000");
  mCamera.SetSetting("sp", "1000");
  SetUpPage();
  CTabExposure& lTab = *mPage.m_pTabExposure;
  // The last accepted values are set by hand because the set-up leaves the shutter's at the
  // record's default and not at the camera's value. The rows below compare against them.
  lTab.m_nLastFrameRate = 50;
  lTab.m_nLastFrameTime = 20000;
  lTab.m_nLastShutterTime = 1000;
  mCamera.Refuse("sst");
  mCamera.Refuse("sfr");
  mCamera.Refuse("sft");
  mCamera.Refuse("ssp");

  struct Revert {
    int mEdit;
    const char* mTyped;
    // Pointers to members let each row name the field it checks, so one loop serves the shutter
    // time, the rate and the frame time.
    int CTabExposure::*mValue;
    int mAfter;
    int CTabExposure::*mLast;
    int mLastAfter;
  };
  // The order of the rows matters: they run on one tab, and each starts from the values the
  // previous one left. The first row needs the last shutter time still at 1000; the second lowers
  // it to 500. The refused rate of 20 ends at 2, and the last row's 500000 is the frame time of
  // that rate, 1000000 / 2.
  const Revert kCases[] = {
      // A longer shutter time goes back to the last accepted one; a shorter one stays and is kept.
      {.mEdit = CTabExposure::IDC_SHUTTER_EDIT,
       .mTyped = "5000",
       .mValue = &CTabExposure::m_nShutterTime,
       .mAfter = 1000,
       .mLast = &CTabExposure::m_nLastShutterTime,
       .mLastAfter = 1000},
      {.mEdit = CTabExposure::IDC_SHUTTER_EDIT,
       .mTyped = "500",
       .mValue = &CTabExposure::m_nShutterTime,
       .mAfter = 500,
       .mLast = &CTabExposure::m_nLastShutterTime,
       .mLastAfter = 500},
      {.mEdit = CTabExposure::IDC_FRAMERATE_EDIT,
       .mTyped = "100",
       .mValue = &CTabExposure::m_nFrameRate,
       .mAfter = 50,
       .mLast = &CTabExposure::m_nLastFrameRate,
       .mLastAfter = 50},
      {.mEdit = CTabExposure::IDC_FRAMERATE_EDIT,
       .mTyped = "20",
       .mValue = &CTabExposure::m_nFrameRate,
       .mAfter = 2,
       .mLast = &CTabExposure::m_nLastFrameRate,
       .mLastAfter = 2},
      // Frame time: above the last accepted → the default, kept; else derived from the rate.
      {.mEdit = CTabExposure::IDC_FRAMETIME_EDIT,
       .mTyped = "30000",
       .mValue = &CTabExposure::m_nFrameTime,
       .mAfter = 500000,
       .mLast = &CTabExposure::m_nLastFrameTime,
       .mLastAfter = 500000},
      {.mEdit = CTabExposure::IDC_FRAMETIME_EDIT,
       .mTyped = "1000",
       .mValue = &CTabExposure::m_nFrameTime,
       .mAfter = 500000,
       .mLast = &CTabExposure::m_nLastFrameTime,
       .mLastAfter = 500000},
  };
  for (const Revert& lCase : kCases) {
    // Cleared per row, so a message found afterwards belongs to this row's refused write.
    mPage.m_strError.clear();
    Commit(lTab, lCase.mEdit, lCase.mTyped);
    EXPECT_FALSE(mPage.m_strError.empty()) << lCase.mTyped;
    EXPECT_EQ(lCase.mAfter, lTab.*lCase.mValue) << lCase.mTyped;
    EXPECT_EQ(std::to_string(lCase.mAfter), lTab.Controls().GetText(lCase.mEdit)) << lCase.mTyped;
    EXPECT_EQ(lCase.mLastAfter, lTab.*lCase.mLast) << lCase.mTyped;
    // The timers of each row: the shutter time only the exposure read-back.
    const std::vector<uint32_t> lTimers = TakeReadbacks();
    // A refused write starts the read-backs too. The rate and the frame time start both of them.
    EXPECT_EQ(lCase.mEdit == CTabExposure::IDC_SHUTTER_EDIT ? 1u : 2u, lTimers.size()) << lCase.mTyped;
  }
  EXPECT_EQ(LogPosition(500, 0), lTab.GetSlider(CTabExposure::IDC_SHUTTER_SLIDER).GetPos());

  // The strobe always goes back to the last accepted position, smaller or larger, text and slider too.
  CTabStrobe& lStrobe = *mPage.m_pTabStrobe;
  // The tests below compare with this value, so it has to match the camera's sp before the first
  // refusal. No line above sets it by hand.
  ASSERT_EQ(1000, lStrobe.m_nLastStrobePosition);
  for (const char* lTyped : {"2000", "500"}) {
    Commit(lStrobe, CTabStrobe::IDC_STROBE_EDIT, lTyped);
    EXPECT_EQ(1000, lStrobe.m_nStrobePosition) << lTyped;
    EXPECT_EQ("  1.00mSec", lStrobe.Controls().GetText(CTabStrobe::IDC_STROBE_TEXT)) << lTyped;
    EXPECT_EQ(300, lStrobe.GetSlider(CTabStrobe::IDC_STROBE_SLIDER).GetPos()) << lTyped;
  }
  EXPECT_TRUE(TakeReadbacks().empty());

  // What a refresh shows is what the camera holds.
  mPage.RefreshTabs();
  // After the table the tab showed 500, a time the camera had refused. The refresh replaces it
  // with the st the camera still holds, and the rate and strobe position likewise.
  EXPECT_EQ(std::stoi(mCamera.GetSetting("st")), lTab.m_nShutterTime);
  EXPECT_EQ(std::stoi(mCamera.GetSetting("fr")), lTab.m_nFrameRate);
  EXPECT_EQ(std::stoi(mCamera.GetSetting("sp")), lStrobe.m_nStrobePosition);
}

TEST_F(ExposureTabsBench, CheckBoxesWriteAndFailedOnesGoBackOrClear) {
  SetUpPage();
  CTabExposure& lTab = *mPage.m_pTabExposure;
  // A click reaches the tab as the command of its identifier.
  auto lClick = [&](auto& aTab, int aId, bool aChecked) {
    // The box is changed first and the command sent after it, because the handler acts on the
    // box's new state.
    aTab.Controls().SetCheck(aId, aChecked);
    aTab.OnCommand(aId);
  };
  lClick(lTab, CTabExposure::IDC_SHUTTER_ENABLE, true);
  EXPECT_NE("off", mCamera.GetSetting("st"));
  EXPECT_TRUE(lTab.IsControlEnabled(CTabExposure::IDC_SHUTTER_SLIDER));
  EXPECT_EQ(2u, TakeReadbacks().size());
  // Drops the writes of the accepted click before the refusals start.
  Writes();

  mCamera.Refuse("sst");
  mCamera.Refuse("sli");
  mCamera.Refuse("sfr");
  lClick(lTab, CTabExposure::IDC_SHUTTER_ENABLE, false);
  // Unchecking was refused, so the box is checked again and its controls stay usable. The two
  // boxes below are being checked, and for them a refusal ends with the box clear.
  EXPECT_TRUE(lTab.Controls().GetCheck(CTabExposure::IDC_SHUTTER_ENABLE)) << "back as it was";
  EXPECT_TRUE(lTab.IsControlEnabled(CTabExposure::IDC_SHUTTER_EDIT));
  lClick(lTab, CTabExposure::IDC_LONGINT_ENABLE, true);
  EXPECT_FALSE(lTab.Controls().GetCheck(CTabExposure::IDC_LONGINT_ENABLE)) << "cleared";
  EXPECT_FALSE(lTab.IsControlEnabled(CTabExposure::IDC_LONGINT_EDIT));
  lClick(lTab, CTabExposure::IDC_FRAMERATE_ENABLE, true);
  EXPECT_FALSE(lTab.Controls().GetCheck(CTabExposure::IDC_FRAMERATE_ENABLE));
  // The frame time has no box of its own here: its edit follows the frame rate's box.
  EXPECT_FALSE(lTab.IsControlEnabled(CTabExposure::IDC_FRAMETIME_EDIT));

  // The strobe's and iris's boxes stay as the user set them.
  mCamera.Refuse("ssp");
  mCamera.Refuse("sai");
  // The write is refused as above, yet neither the box nor the enabled state is taken back; the
  // strobe and iris tabs do not share the exposure tab's rule.
  lClick(*mPage.m_pTabStrobe, CTabStrobe::IDC_STROBE_ENABLE, true);
  EXPECT_TRUE(mPage.m_pTabStrobe->Controls().GetCheck(CTabStrobe::IDC_STROBE_ENABLE));
  EXPECT_TRUE(mPage.m_pTabStrobe->IsControlEnabled(CTabStrobe::IDC_STROBE_SLIDER));
  lClick(*mPage.m_pTabIris, CTabIris::IDC_IRIS_ENABLE, true);
  EXPECT_TRUE(mPage.m_pTabIris->Controls().GetCheck(CTabIris::IDC_IRIS_ENABLE));
  EXPECT_TRUE(mPage.m_pTabIris->IsControlEnabled(CTabIris::IDC_IRIS_EDIT));
}

TEST_F(ExposureTabsBench, ACameraWithoutFrameTimeDerivesItAndKeepsItsControlsDisabled) {
  mCamera.SetSetting("ft", "");
  mCamera.SetSetting("fr", "30");
  SetUpPage();
  CTabExposure& lTab = *mPage.m_pTabExposure;
  EXPECT_FALSE(lTab.m_bHasFrameTime);
  EXPECT_TRUE(lTab.Controls().GetCheck(CTabExposure::IDC_FRAMERATE_ENABLE));
  EXPECT_TRUE(lTab.IsControlEnabled(CTabExposure::IDC_FRAMERATE_EDIT));
  // The time shown comes from the rate: 1000000 / 30 = 33333. Its controls stay disabled although
  // the rate's box is checked.
  EXPECT_EQ("33333", lTab.Controls().GetText(CTabExposure::IDC_FRAMETIME_EDIT));
  for (int lId : {CTabExposure::IDC_FRAMETIME_SLIDER, CTabExposure::IDC_FRAMETIME_EDIT,
                  CTabExposure::IDC_FRAMETIME_SPIN})
    EXPECT_FALSE(lTab.IsControlEnabled(lId)) << lId;
}

TEST_F(ExposureTabsBench, ConsoleValuesReachTheTabsWithoutWriting) {
  SetUpPage();
  CTabExposure& lTab = *mPage.m_pTabExposure;
  // The answer may begin with an echo of the command, as here, or be a bare OK, as below; both
  // count as accepted.
  mPage.OnConsoleCommand("sst 500\r", "sst 500\r\nOK", false);
  EXPECT_EQ("500", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_EDIT));
  // A shutter time set at the console becomes the last accepted one, so a later refused write is
  // compared with it.
  EXPECT_EQ(500, lTab.m_nLastShutterTime);
  EXPECT_TRUE(lTab.IsControlEnabled(CTabExposure::IDC_SHUTTER_SLIDER));
  mPage.OnConsoleCommand("sst off\r", "OK", false);
  EXPECT_FALSE(lTab.Controls().GetCheck(CTabExposure::IDC_SHUTTER_ENABLE));
  EXPECT_EQ("500", lTab.Controls().GetText(CTabExposure::IDC_SHUTTER_EDIT)) << "off keeps the value";
  EXPECT_FALSE(lTab.IsControlEnabled(CTabExposure::IDC_SHUTTER_EDIT));

  // The long integration time is in ms, so 2500 shows as seconds.
  mPage.OnConsoleCommand("sli 2500\r", "OK", false);
  EXPECT_EQ("  2.50Sec", lTab.Controls().GetText(CTabExposure::IDC_LONGINT_TEXT));

  // The rate brings its frame time along, 1000000 / 40 = 25000, and both last accepted values move
  // with it.
  mPage.OnConsoleCommand("sfr 40\r", "OK", false);
  EXPECT_EQ(40, lTab.m_nFrameRate);
  EXPECT_EQ(25000, lTab.m_nFrameTime);
  EXPECT_EQ(40, lTab.m_nLastFrameRate);
  EXPECT_EQ(25000, lTab.m_nLastFrameTime);
  mPage.OnConsoleCommand("sfr off\r", "OK", false);
  EXPECT_FALSE(lTab.Controls().GetCheck(CTabExposure::IDC_FRAMERATE_ENABLE));
  EXPECT_EQ(40, lTab.m_nFrameRate);
  EXPECT_EQ(25000, lTab.m_nFrameTime);
  // A query carries no value in the command, so here the number is taken from the answer. 10000 µs
  // gives the rate 1000000 / 10000 = 100.
  mPage.OnConsoleCommand("gft\r", "gft\r\n10000\r\n", false);
  EXPECT_EQ(10000, lTab.m_nFrameTime);
  EXPECT_EQ(100, lTab.m_nFrameRate);
  EXPECT_EQ(40, lTab.m_nLastFrameRate) << "a console frame time leaves the last rate";
  // A rate of 0 sets the box and leaves the values (no division by zero).
  mPage.OnConsoleCommand("sfr 0\r", "OK", false);
  EXPECT_TRUE(lTab.Controls().GetCheck(CTabExposure::IDC_FRAMERATE_ENABLE));
  EXPECT_EQ(100, lTab.m_nFrameRate);
  EXPECT_EQ(10000, lTab.m_nFrameTime);

  CTabStrobe& lStrobe = *mPage.m_pTabStrobe;
  // Remembered before the console command, since the check further down is that this value did not
  // move.
  const int lLast = lStrobe.m_nLastStrobePosition;
  mPage.OnConsoleCommand("ssp 2000\r", "OK", false);
  EXPECT_EQ("  2.00mSec", lStrobe.Controls().GetText(CTabStrobe::IDC_STROBE_TEXT));
  EXPECT_EQ(330, lStrobe.GetSlider(CTabStrobe::IDC_STROBE_SLIDER).GetPos());
  mPage.OnConsoleCommand("ssp off\r", "OK", false);
  EXPECT_FALSE(lStrobe.Controls().GetCheck(CTabStrobe::IDC_STROBE_ENABLE));
  EXPECT_EQ(2000, lStrobe.m_nStrobePosition);
  EXPECT_EQ(lLast, lStrobe.m_nLastStrobePosition) << "the console leaves the last accepted position";

  CTabIris& lIris = *mPage.m_pTabIris;
  mPage.OnConsoleCommand("sai 40\r", "OK", false);
  EXPECT_EQ("40", lIris.Controls().GetText(CTabIris::IDC_IRIS_EDIT));
  EXPECT_TRUE(lIris.IsControlEnabled(CTabIris::IDC_IRIS_SLIDER));
  mPage.OnConsoleCommand("sai off\r", "OK", false);
  EXPECT_EQ(40, lIris.m_nIrisLevel);
  for (int lId : {CTabIris::IDC_IRIS_SLIDER, CTabIris::IDC_IRIS_EDIT, CTabIris::IDC_IRIS_SPIN})
    EXPECT_FALSE(lIris.IsControlEnabled(lId)) << lId;
  // Covers every console command of this test: the values go into the tabs and no tab sends them
  // to the camera a second time.
  EXPECT_TRUE(Writes().empty());
}

TEST_F(ExposureTabsBench, AZeroRecordLeavesTheValueControlsDisabledAndWritesNothing) {
  mCamera.SetSetting("st", "1000");
  mCamera.SetSetting("sp", "1000");
  mCamera.SetSetting("ai", "16");
  SetUpPage();
  // The record is emptied after the set-up, so the tabs already exist and show real values when
  // the refresh meets ranges of 0 to 0.
  mPage.m_Description = CameraDescription{};
  mPage.RefreshTabs();
  CTabExposure& lTab = *mPage.m_pTabExposure;
  // The box follows the camera's st and stays checked; the value controls depend on the record's
  // range as well.
  EXPECT_TRUE(lTab.Controls().GetCheck(CTabExposure::IDC_SHUTTER_ENABLE));
  for (int lId :
       {CTabExposure::IDC_SHUTTER_SLIDER, CTabExposure::IDC_SHUTTER_EDIT, CTabExposure::IDC_FRAMERATE_EDIT})
    EXPECT_FALSE(lTab.IsControlEnabled(lId)) << lId;
  EXPECT_FALSE(mPage.m_pTabStrobe->IsControlEnabled(CTabStrobe::IDC_STROBE_EDIT));
  EXPECT_FALSE(mPage.m_pTabIris->IsControlEnabled(CTabIris::IDC_IRIS_EDIT));
  Commit(lTab, CTabExposure::IDC_SHUTTER_EDIT, "3000");
  lTab.OnSliderScroll(CTabExposure::IDC_SHUTTER_SLIDER, TB_ENDTRACK, 0);
  Commit(*mPage.m_pTabStrobe, CTabStrobe::IDC_STROBE_EDIT, "3000");
  // Zeros reach the places where a logarithm or a division by the value would fail: the shutter
  // and strobe sliders, and the rate derived from the frame time.
  mPage.OnConsoleCommand("sst 0\r", "OK", false);
  mPage.OnConsoleCommand("ssp 0\r", "OK", false);
  mPage.OnConsoleCommand("sft 0\r", "OK", false);
  EXPECT_TRUE(Writes().empty());
  // With no range in the record there is no range message either; the commits above are simply not
  // carried out.
  EXPECT_TRUE(mBoxes.mShown.empty());
}

// An up-down held on the test clock speeds up, and writes only at its release. The tabs alone, on a
// page without a camera: its writes fail, which is all the release needs to show.
class ExposureTabsHoldBench : public testing::Test {
 protected:
  ExposureTabsHoldBench() {
    // The minimum doubles as the default, so the tabs have a valid start value without a camera to
    // read one from.
    mPage.m_Description.shutterTimeMin = mPage.m_Description.shutterTimeDefault = 100;
    mPage.m_Description.shutterTimeMax = 500000;
    mPage.m_Description.longIntegrationMin = mPage.m_Description.longIntegrationDefault = 30;
    mPage.m_Description.longIntegrationMax = 10000;
    mPage.m_Description.frameRateMin = mPage.m_Description.frameRateDefault = 2;
    mPage.m_Description.frameRateMax = 3000;
    mPage.m_Description.strobePositionMin = mPage.m_Description.strobePositionDefault = 140;
    mPage.m_Description.strobePositionMax = 500000;
  }
  // Held up: the step at each of the given times (ms).
  void HoldAndStep(CConfiguratorTab& aTab, int aSpin, int aEdit,
                   const std::vector<std::pair<int, int>>& aExpected) {
    qvp::ui::UpDown& lSpin = aTab.GetUpDown(aSpin);
    // The argument 1 holds the button in the upward direction, so the steps measured below are
    // positive.
    lSpin.Press(1);
    int lElapsedMs = 0;
    for (auto [lAtMs, lStep] : aExpected) {
      // The clock moves one repeat interval at a time and the elapsed time runs on from row to
      // row, so a row's time counts from the press and not from the previous row. The rows must
      // therefore be in ascending order.
      while (lElapsedMs < lAtMs) {
        mClock.AdvanceMs(qvp::ui::UpDown::REPEAT_MS);
        lElapsedMs += qvp::ui::UpDown::REPEAT_MS;
      }
      const int lBefore = std::stoi(aTab.Controls().GetText(aEdit));
      // Exactly one more interval passes between the two readings, so their difference is the size
      // of a single step.
      mClock.AdvanceMs(qvp::ui::UpDown::REPEAT_MS);
      lElapsedMs += qvp::ui::UpDown::REPEAT_MS;
      EXPECT_EQ(lStep, std::stoi(aTab.Controls().GetText(aEdit)) - lBefore) << "after " << lAtMs << " ms";
    }
    // The page has no camera, so a write would leave an error text. An empty text therefore proves
    // that nothing was written, and a filled one after the release that a write was tried.
    EXPECT_TRUE(mPage.m_strError.empty()) << "no write while held";
    lSpin.Release();
    EXPECT_FALSE(mPage.m_strError.empty()) << "the release writes";
    // Cleared so that the next call on this page starts its own check for no write from an empty
    // text.
    mPage.m_strError.clear();
  }

  // The order of these members matters: the clock comes before the scope that refers to it, and
  // the page is last, so it is destroyed while the clock and timers are still in place.
  qvp::TestClock mClock;
  qvp::ScopedClock mScoped{mClock};
  qvp::ui::ScopedClockTimers mClockTimers;
  QvExternalProgramPage mPage;
};

TEST_F(ExposureTabsHoldBench, HeldUpDownsStepBy10Then50Or100Then500AndWriteAtTheRelease) {
  CTabExposure lExposure(&mPage);
  lExposure.Create(nullptr);
  lExposure.RefreshFromCamera();
  // The three rows sample one step well inside each stage of the hold; they do not pin the moment
  // at which the step size changes.
  HoldAndStep(lExposure, CTabExposure::IDC_SHUTTER_SPIN, CTabExposure::IDC_SHUTTER_EDIT,
              {{500, 10}, {3000, 50}, {6000, 500}});
  HoldAndStep(lExposure, CTabExposure::IDC_LONGINT_SPIN, CTabExposure::IDC_LONGINT_EDIT,
              {{500, 10}, {3000, 50}, {6000, 500}});
  CTabStrobe lStrobe(&mPage);
  lStrobe.Create(nullptr);
  lStrobe.RefreshFromCamera();
  // The strobe differs from the two exposure values in its middle stage, which steps by 100 and
  // not by 50.
  HoldAndStep(lStrobe, CTabStrobe::IDC_STROBE_SPIN, CTabStrobe::IDC_STROBE_EDIT,
              {{500, 10}, {3000, 100}, {6000, 500}});
}

}  // namespace
