// The trigger tab and the Triggering page. The tab's pure parts as tables (the enabling of its control
// groups, the first-frame times, the frame count's text); its handlers over a headless store on the
// page, against a scripted camera whose writes are logged and whose failures the test sets, and
// against the family's camera behind a simulated device; held up-downs on the test clock; the page's
// activation, and the panel's place in the page's window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/timers.h>

#include "ConfiguratorPage.h"
#include "ExposureMappings.h"
#include "PulseGenPage.h"
#include "TabTrigger.h"
#include "TriggerMappings.h"
#include "bridge_bench.h"

namespace {

using qvp::ui::TB_ENDTRACK;
using qvp::ui::UD_ENDSCROLL;
using qvp::ui::UD_THUMBPOSITION;

TEST(TriggerTabMappings, EnablingOverEveryRowOfTheTable) {
  struct Row {
    int mType, mMode, mExposure;
    TriggerEnabling mOn;
  };
  constexpr bool Y = true, N = false;
  const Row kRows[] = {
      {.mType = 0, .mMode = 0, .mExposure = 0, .mOn = {N, N, N, N, N, N}},
      {.mType = 0, .mMode = 2, .mExposure = 1, .mOn = {N, N, N, N, N, N}},
      // External: the exposure control is not consulted.
      {.mType = 1, .mMode = 0, .mExposure = 0, .mOn = {Y, Y, Y, N, Y, Y}},
      {.mType = 1, .mMode = 0, .mExposure = 1, .mOn = {Y, Y, Y, N, Y, Y}},
      {.mType = 1, .mMode = 1, .mExposure = 1, .mOn = {Y, N, N, N, Y, Y}},
      {.mType = 1, .mMode = 2, .mExposure = 1, .mOn = {Y, N, N, Y, Y, Y}},
      {.mType = 2, .mMode = 0, .mExposure = 0, .mOn = {Y, Y, Y, N, Y, N}},
      {.mType = 2, .mMode = 0, .mExposure = 1, .mOn = {Y, Y, N, N, Y, N}},
      {.mType = 2, .mMode = 1, .mExposure = 0, .mOn = {Y, N, N, N, N, N}},
      {.mType = 2, .mMode = 1, .mExposure = 1, .mOn = {Y, N, N, N, N, N}},
      {.mType = 2, .mMode = 2, .mExposure = 0, .mOn = {Y, N, N, Y, Y, N}},
      {.mType = 2, .mMode = 2, .mExposure = 1, .mOn = {Y, N, N, N, Y, N}},
  };
  for (const Row& lRow : kRows)
    EXPECT_EQ(lRow.mOn, DecideTriggerEnabling(lRow.mType, lRow.mMode, lRow.mExposure))
        << lRow.mType << " " << lRow.mMode << " " << lRow.mExposure;
}

TEST(TriggerTabMappings, FirstFrameTimesAndTexts) {
  // Standard 10..655320 µs on positions 100..582, Double 1..65532 on 0..482.
  EXPECT_EQ(100, LogPositionMin(10));
  EXPECT_EQ(582, LogPositionMax(655320));
  EXPECT_EQ(0, LogPositionMin(1));
  EXPECT_EQ(482, LogPositionMax(65532));
  struct Case {
    int mPos, mLast, mMin, mMax, mTime;
    const char* mText;
  };
  const Case kCases[] = {
      {.mPos = 582, .mLast = 582, .mMin = 10, .mMax = 655320, .mTime = 655320, .mText = "655.32mSec"},
      {.mPos = 300, .mLast = 582, .mMin = 10, .mMax = 655320, .mTime = 1000, .mText = "  1.00mSec"},
      {.mPos = 100, .mLast = 582, .mMin = 10, .mMax = 655320, .mTime = 10, .mText = " 10.00uSec"},
      {.mPos = 482, .mLast = 482, .mMin = 1, .mMax = 65532, .mTime = 65532, .mText = " 65.53mSec"},
      {.mPos = 0, .mLast = 482, .mMin = 1, .mMax = 65532, .mTime = 1, .mText = "  1.00uSec"},
  };
  for (const Case& lCase : kCases) {
    const int lTime = FirstFrameTime(lCase.mPos, lCase.mLast, lCase.mMin, lCase.mMax);
    EXPECT_EQ(lCase.mTime, lTime) << lCase.mPos;
    EXPECT_EQ(lCase.mText, MicrosecondText(lTime)) << lCase.mPos;
  }
  EXPECT_EQ("999.00uSec", MicrosecondText(999));

  const std::pair<int, const char*> kFrames[] = {{1, "1"}, {250, "250"}, {251, "CONT"}, {255, "CONT"}};
  for (auto [lFrames, lText] : kFrames) EXPECT_EQ(lText, TriggerDurationText(lFrames)) << lFrames;
}

// The configurator page with a window of its own, its timers frozen so that they are only recorded.
class TriggerWindowedPage : public QvExternalProgramPage {
 public:
  void MakeWindow() {
    FreezeTimers(true);
    AttachWindow(new QWidget);
  }
};

// The Triggering page with a window of its own, as the sheet makes it before the page is shown.
class TriggerWindowedPulseGenPage : public CPulseGenPage {
 public:
  void MakeWindow() { AttachWindow(new QWidget); }
};

using TG = CTabTrigger;
constexpr bool Y = true, N = false;

// The radio groups, for clicks made on the headless store.
const std::vector<std::vector<int>> kTriggerTabGroups = {
    {TG::IDC_TRIGGER_OFF, TG::IDC_TRIGGER_EXTERNAL, TG::IDC_TRIGGER_CC},
    {TG::IDC_MODE_STANDARD, TG::IDC_MODE_FAST, TG::IDC_MODE_DOUBLE},
    {TG::IDC_EXPOSURE_CAMERA, TG::IDC_EXPOSURE_PULSE_WIDTH},
    {TG::IDC_DELAY_NONE, TG::IDC_DELAY_PROGRAMMABLE, TG::IDC_DELAY_ENCODER},
    {TG::IDC_EDGE_RISING, TG::IDC_EDGE_FALLING}};

// The tab on the Triggering page, the configurator page headless beside it; the camera is a scripted
// one (every write logged, failures set by the test) or the family's behind the simulated device.
class TriggerTabBench : public bridgetest::FamilyBridge {
 protected:
  TriggerTabBench() {
    mNetwork = "127.74.";
    mPage.UseControls(&mPageControls);
  }
  void TearDown() override {
    mHostCamera = nullptr;
    mScripted.reset();
    FamilyBridge::TearDown();
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return mConfiguratorPage; }

  // Every model's trigger ranges.
  void SetFamilyRecord() {
    CameraDescription& lRecord = mPage.m_Description;
    lRecord.triggerDurationMin = 1, lRecord.triggerDurationMax = 255, lRecord.triggerDurationDefault = 1;
    lRecord.preExposureStdMin = 10, lRecord.preExposureStdMax = 655320, lRecord.preExposureStdDefault = 10;
    lRecord.preExposureDblMin = 1, lRecord.preExposureDblMax = 65532, lRecord.preExposureDblDefault = 10;
  }
  void UseScripted(std::map<std::string, int64_t> aValues) {
    mScripted = std::make_unique<bridgetest::ScriptedCamera>(mGrabber.get());
    mScripted->mValues = std::move(aValues);
    mHostCamera = mScripted.get();
    SetFamilyRecord();
  }
  // The page shown: its panel made on the first time, refreshed every time.
  CTabTrigger& Activate() {
    if (mTriggering.m_pTriggerTab == nullptr) mTriggering.OnInitDialog();
    EXPECT_TRUE(mTriggering.OnSetActive());
    return *mTriggering.m_pTriggerTab;
  }
  // A radio clicked: its group's checks change, then the tab hears the click.
  static void Click(CTabTrigger& aTab, int aId) {
    for (const std::vector<int>& lGroup : kTriggerTabGroups) {
      if (std::find(lGroup.begin(), lGroup.end(), aId) == lGroup.end()) continue;
      for (int lId : lGroup) aTab.Controls().SetCheck(lId, lId == aId);
    }
    aTab.OnCommand(aId);
  }
  static void Commit(CTabTrigger& aTab, int aEdit, const std::string& aText) {
    aTab.Controls().SetText(aEdit, aText);
    aTab.OnEditKillFocus(aEdit);
  }
  // The scripted camera's writes since the last call.
  std::vector<std::string> Writes() {
    std::vector<std::string> lWrites;
    for (const std::string& lLine : mScripted->mLog)
      if (lLine != "update") lWrites.push_back(lLine);
    mScripted->mLog.clear();
    return lWrites;
  }
  // The enabling the tab shows, each group's controls agreeing.
  static TriggerEnabling Shown(CTabTrigger& aTab) {
    auto lAll = [&](std::initializer_list<int> aIds) {
      const bool lFirst = aTab.IsControlEnabled(*aIds.begin());
      for (int lId : aIds) EXPECT_EQ(lFirst, aTab.IsControlEnabled(lId)) << lId;
      return lFirst;
    };
    return {lAll({TG::IDC_MODE_STANDARD, TG::IDC_MODE_FAST, TG::IDC_MODE_DOUBLE}),
            lAll({TG::IDC_DURATION_SLIDER, TG::IDC_DURATION_EDIT, TG::IDC_DURATION_SPIN}),
            lAll({TG::IDC_STD_SLIDER, TG::IDC_STD_EDIT, TG::IDC_STD_SPIN}),
            lAll({TG::IDC_DBL_SLIDER, TG::IDC_DBL_EDIT, TG::IDC_DBL_SPIN}),
            lAll({TG::IDC_EXPOSURE_CAMERA, TG::IDC_EXPOSURE_PULSE_WIDTH}),
            lAll({TG::IDC_DELAY_NONE, TG::IDC_DELAY_PROGRAMMABLE, TG::IDC_DELAY_ENCODER, TG::IDC_EDGE_RISING,
                  TG::IDC_EDGE_FALLING})};
  }
  static bool Checked(CTabTrigger& aTab, int aId) { return aTab.Controls().GetCheck(aId); }

  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  TriggerWindowedPage mPage;
  QvExternalProgramPage* mConfiguratorPage = &mPage;
  CPulseGenPage mTriggering;
  qvp::ui::ScriptedMessageBoxes mBoxes;
  std::unique_ptr<bridgetest::ScriptedCamera> mScripted;
};

TEST_F(TriggerTabBench, EnablingFollowsTheTableOnRefreshAndOnClicks) {
  struct Row {
    int mType, mMode, mExposure;
    TriggerEnabling mOn;
  };
  // Modes, frames, Standard, Double, exposure radios, delay and edge radios. The exposure control
  // is not consulted for the external trigger.
  const Row kRows[] = {
      {.mType = 0, .mMode = 2, .mExposure = 1, .mOn = {N, N, N, N, N, N}},
      {.mType = 1, .mMode = 0, .mExposure = 1, .mOn = {Y, Y, Y, N, Y, Y}},
      {.mType = 1, .mMode = 1, .mExposure = 0, .mOn = {Y, N, N, N, Y, Y}},
      {.mType = 1, .mMode = 2, .mExposure = 1, .mOn = {Y, N, N, Y, Y, Y}},
      {.mType = 2, .mMode = 0, .mExposure = 0, .mOn = {Y, Y, Y, N, Y, N}},
      {.mType = 2, .mMode = 0, .mExposure = 1, .mOn = {Y, Y, N, N, Y, N}},
      {.mType = 2, .mMode = 1, .mExposure = 0, .mOn = {Y, N, N, N, N, N}},
      {.mType = 2, .mMode = 2, .mExposure = 0, .mOn = {Y, N, N, Y, Y, N}},
      {.mType = 2, .mMode = 2, .mExposure = 1, .mOn = {Y, N, N, N, Y, N}},
  };
  UseScripted({});
  for (const Row& lRow : kRows) {
    mScripted->mValues["Trigger Type"] = lRow.mType;
    mScripted->mValues["Trigger Mode"] = lRow.mMode;
    mScripted->mValues["Exposure Pulse Width Control Enable"] = lRow.mExposure;
    CTabTrigger& lTab = Activate();
    EXPECT_EQ(lRow.mOn, Shown(lTab)) << lRow.mType << " " << lRow.mMode << " " << lRow.mExposure;
  }
  // The same table after clicks: from CC, Double, pulse width to external, then Fast, then CC.
  CTabTrigger& lTab = *mTriggering.m_pTriggerTab;
  Click(lTab, TG::IDC_TRIGGER_EXTERNAL);
  EXPECT_EQ((TriggerEnabling{Y, N, N, Y, Y, Y}), Shown(lTab));
  Click(lTab, TG::IDC_MODE_FAST);
  EXPECT_EQ((TriggerEnabling{Y, N, N, N, Y, Y}), Shown(lTab));
  Click(lTab, TG::IDC_TRIGGER_CC);
  EXPECT_EQ((TriggerEnabling{Y, N, N, N, N, N}), Shown(lTab));
  Click(lTab, TG::IDC_MODE_STANDARD);
  Click(lTab, TG::IDC_EXPOSURE_CAMERA);
  EXPECT_EQ((TriggerEnabling{Y, Y, Y, N, Y, N}), Shown(lTab));
  EXPECT_EQ("Exposure Pulse Width Control Enable=0", Writes().back());
}

TEST_F(TriggerTabBench, TheDelayKindPicksTheGpioProgramAndCcRoutesZero) {
  UseScripted({{"Trigger Type", 0}, {"Orvex GPIO Program", 0}, {"External Trigger Edge", 1}});
  CTabTrigger& lTab = Activate();
  EXPECT_TRUE(Writes().empty());
  struct Step {
    int mClick;
    std::vector<std::string> mWrites;
  };
  const Step kSteps[] = {
      {.mClick = TG::IDC_TRIGGER_EXTERNAL, .mWrites = {"Trigger Type=1", "Orvex GPIO Program=3"}},
      {.mClick = TG::IDC_DELAY_ENCODER, .mWrites = {"Orvex GPIO Program=2"}},
      // Zero twice: once with the type, once more for the CC trigger.
      {.mClick = TG::IDC_TRIGGER_CC,
       .mWrites = {"Trigger Type=2", "Orvex GPIO Program=0", "Orvex GPIO Program=0"}},
      {.mClick = TG::IDC_TRIGGER_EXTERNAL, .mWrites = {"Trigger Type=1", "Orvex GPIO Program=2"}},
      {.mClick = TG::IDC_DELAY_NONE, .mWrites = {"Orvex GPIO Program=3"}},
      {.mClick = TG::IDC_DELAY_PROGRAMMABLE, .mWrites = {"Orvex GPIO Program=1"}},
      {.mClick = TG::IDC_EDGE_FALLING, .mWrites = {"External Trigger Edge=0"}},
      {.mClick = TG::IDC_TRIGGER_OFF, .mWrites = {"Trigger Type=0", "Orvex GPIO Program=0"}},
      {.mClick = TG::IDC_TRIGGER_EXTERNAL, .mWrites = {"Trigger Type=1", "Orvex GPIO Program=1"}},
  };
  for (const Step& lStep : kSteps) {
    Click(lTab, lStep.mClick);
    EXPECT_EQ(lStep.mWrites, Writes()) << lStep.mClick;
  }
  EXPECT_TRUE(mPage.m_strError.empty());

  // A refresh reading program 4 (a counted CC burst) shows no delay and the rising edge, even when
  // the edge cannot be read; a refresh with the CC trigger routes 0, whatever was set before.
  mScripted->mValues["Orvex GPIO Program"] = 4;
  mScripted->mFailures["get External Trigger Edge"] = QV_RESULT_NOT_SUPPORTED;
  Activate();
  EXPECT_TRUE(Checked(lTab, TG::IDC_DELAY_NONE));
  EXPECT_FALSE(Checked(lTab, TG::IDC_DELAY_PROGRAMMABLE));
  EXPECT_TRUE(Checked(lTab, TG::IDC_EDGE_RISING));
  EXPECT_TRUE(Writes().empty()) << "the external trigger is not routed by a refresh";
  mScripted->mValues["Trigger Type"] = 2;
  Activate();
  EXPECT_EQ((std::vector<std::string>{"Orvex GPIO Program=0"}), Writes());

  // A refused delay kind: the radios come back silently.
  mScripted->mValues["Trigger Type"] = 1;
  mScripted->mValues["Orvex GPIO Program"] = 1;
  Activate();
  mScripted->mFailures["set Orvex GPIO Program"] = QV_RESULT_NOT_SUPPORTED;
  Click(lTab, TG::IDC_DELAY_ENCODER);
  EXPECT_TRUE(Checked(lTab, TG::IDC_DELAY_PROGRAMMABLE));
  EXPECT_FALSE(Checked(lTab, TG::IDC_DELAY_ENCODER));
  EXPECT_EQ(1, lTab.m_nTriggerDelay);
  EXPECT_TRUE(mPage.m_strError.empty());
  EXPECT_TRUE(mBoxes.mShown.empty());
}

TEST_F(TriggerTabBench, RefusedGroupsComeBackReportedOrSilently) {
  UseScripted(
      {{"Trigger Type", 1}, {"Trigger Mode", 0}, {"External Trigger Edge", 1}, {"Orvex Test Point", 0}});
  CTabTrigger& lTab = Activate();
  Click(lTab, TG::IDC_EDGE_FALLING);
  Click(lTab, TG::IDC_EDGE_RISING);
  EXPECT_EQ((std::vector<std::string>{"External Trigger Edge=0", "External Trigger Edge=1"}), Writes());

  struct Refusal {
    const char* mFailing;
    int mClick, mBack;
    bool mReported;
  };
  const Refusal kRefusals[] = {
      {.mFailing = "set Trigger Type",
       .mClick = TG::IDC_TRIGGER_CC,
       .mBack = TG::IDC_TRIGGER_EXTERNAL,
       .mReported = true},
      {.mFailing = "set Trigger Mode",
       .mClick = TG::IDC_MODE_DOUBLE,
       .mBack = TG::IDC_MODE_STANDARD,
       .mReported = true},
      {.mFailing = "set Exposure Pulse Width Control Enable",
       .mClick = TG::IDC_EXPOSURE_PULSE_WIDTH,
       .mBack = TG::IDC_EXPOSURE_CAMERA,
       .mReported = true},
      {.mFailing = "set External Trigger Edge",
       .mClick = TG::IDC_EDGE_FALLING,
       .mBack = TG::IDC_EDGE_RISING,
       .mReported = false},
  };
  for (const Refusal& lCase : kRefusals) {
    mScripted->mFailures = {{lCase.mFailing, QV_RESULT_NOT_SUPPORTED}};
    mPage.m_strError.clear();
    Click(lTab, lCase.mClick);
    EXPECT_TRUE(Checked(lTab, lCase.mBack)) << lCase.mFailing;
    EXPECT_FALSE(Checked(lTab, lCase.mClick)) << lCase.mFailing;
    EXPECT_EQ(lCase.mReported, !mPage.m_strError.empty()) << lCase.mFailing;
    EXPECT_TRUE(Writes().empty()) << lCase.mFailing;
  }
  EXPECT_EQ(1, lTab.m_nTriggerType);
  EXPECT_EQ(0, lTab.m_nTriggerMode);
  EXPECT_EQ(0, lTab.m_nExposureControl);

  // The test point: written as chosen, a refusal brings the choice back silently; the list holds the
  // same three items however often the page is shown.
  mScripted->mFailures.clear();
  mPage.m_strError.clear();
  lTab.Controls().SetCurSel(TG::IDC_TEST_POINT, 2);
  lTab.OnCommand(TG::IDC_TEST_POINT);
  EXPECT_EQ((std::vector<std::string>{"Orvex Test Point=2"}), Writes());
  mScripted->mFailures = {{"set Orvex Test Point", QV_RESULT_NOT_SUPPORTED}};
  lTab.Controls().SetCurSel(TG::IDC_TEST_POINT, 1);
  lTab.OnCommand(TG::IDC_TEST_POINT);
  EXPECT_EQ(2, lTab.Controls().GetCurSel(TG::IDC_TEST_POINT));
  EXPECT_TRUE(mPage.m_strError.empty());
  for (int i = 0; i < 3; ++i) Activate();
  ASSERT_EQ(3, lTab.Controls().GetItemCount(TG::IDC_TEST_POINT));
  const char* const kItems[] = {"None", "CC", "External"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(kItems[i], lTab.Controls().GetItemText(TG::IDC_TEST_POINT, i));
  EXPECT_EQ(2, lTab.Controls().GetCurSel(TG::IDC_TEST_POINT));
}

TEST_F(TriggerTabBench, FramesAfterTriggerShowContAboveTwoHundredFiftyAndWriteOnCommit) {
  UseScripted({{"Trigger Type", 1}, {"Trigger Mode", 0}, {"Trigger Duration", 5}});
  CTabTrigger& lTab = Activate();
  EXPECT_EQ("5", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  EXPECT_EQ(1, lTab.GetSlider(TG::IDC_DURATION_SLIDER).GetRangeMin());
  EXPECT_EQ(255, lTab.GetSlider(TG::IDC_DURATION_SLIDER).GetRangeMax());
  Writes();

  qvp::ui::Slider& lSlider = lTab.GetSlider(TG::IDC_DURATION_SLIDER);
  lSlider.Drag(251);
  EXPECT_EQ("CONT", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  EXPECT_EQ(251, lTab.GetUpDown(TG::IDC_DURATION_SPIN).GetPos());
  EXPECT_TRUE(Writes().empty());
  lSlider.ReleaseThumb();
  EXPECT_EQ((std::vector<std::string>{"Trigger Duration=251"}), Writes());

  // Leaving the edit while it shows "CONT" reads 0: the range message, "CONT" back, nothing written.
  lTab.OnEditKillFocus(TG::IDC_DURATION_EDIT);
  ASSERT_EQ(1u, mBoxes.mShown.size());
  EXPECT_EQ("You must enter a number between 1 and 255", mBoxes.mShown[0].mText);
  EXPECT_EQ("CONT", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  EXPECT_EQ(251, lTab.m_nTriggerDuration);

  struct Typed {
    const char* mText;
    std::vector<std::string> mWrites;
    const char* mShown;
  };
  const Typed kTyped[] = {
      {.mText = "250", .mWrites = {"Trigger Duration=250"}, .mShown = "250"},
      {.mText = "250", .mWrites = {}, .mShown = "250"},
      {.mText = "255", .mWrites = {"Trigger Duration=255"}, .mShown = "CONT"},
      {.mText = "1", .mWrites = {"Trigger Duration=1"}, .mShown = "1"},
  };
  for (const Typed& lCase : kTyped) {
    Commit(lTab, TG::IDC_DURATION_EDIT, lCase.mText);
    EXPECT_EQ(lCase.mWrites, Writes()) << lCase.mText;
    EXPECT_EQ(lCase.mShown, lTab.Controls().GetText(TG::IDC_DURATION_EDIT)) << lCase.mText;
  }

  // Up-down steps show at once and stay pending: the next commit writes though the text is the same.
  lTab.OnUpDownScroll(TG::IDC_DURATION_SPIN, UD_THUMBPOSITION, 12);
  EXPECT_EQ("12", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  EXPECT_EQ(12, lTab.GetSlider(TG::IDC_DURATION_SLIDER).GetPos());
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(lTab.m_bDurationSpinPending);
  lTab.OnEditKillFocus(TG::IDC_DURATION_EDIT);
  EXPECT_EQ((std::vector<std::string>{"Trigger Duration=12"}), Writes());
  lTab.OnEditKillFocus(TG::IDC_DURATION_EDIT);
  EXPECT_TRUE(Writes().empty());
  lTab.OnUpDownScroll(TG::IDC_DURATION_SPIN, UD_ENDSCROLL, 13);
  EXPECT_EQ((std::vector<std::string>{"Trigger Duration=13"}), Writes());
  EXPECT_FALSE(lTab.m_bDurationSpinPending);

  // A refused number is reported and stays shown.
  mScripted->mFailures = {{"set Trigger Duration", QV_RESULT_NOT_SUPPORTED}};
  Commit(lTab, TG::IDC_DURATION_EDIT, "20");
  EXPECT_FALSE(mPage.m_strError.empty());
  EXPECT_EQ("20", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  EXPECT_EQ(1u, mBoxes.mShown.size());
}

TEST_F(TriggerTabBench, FirstFrameTimesRunLogarithmicallyToTheirExactMaximum) {
  UseScripted({{"Trigger Type", 1}, {"Trigger Mode", 0}, {"Pre Exposure Standard Time", 100}});
  CTabTrigger& lTab = Activate();
  EXPECT_EQ("100.00uSec", lTab.Controls().GetText(TG::IDC_STD_TEXT));
  EXPECT_EQ(200, lTab.GetSlider(TG::IDC_STD_SLIDER).GetPos());
  EXPECT_EQ("10", lTab.Controls().GetText(TG::IDC_STD_MIN));
  EXPECT_EQ("655", lTab.Controls().GetText(TG::IDC_STD_MAX));
  EXPECT_EQ("65", lTab.Controls().GetText(TG::IDC_DBL_MAX));
  // The Double time was not read: the record's default.
  EXPECT_EQ("10", lTab.Controls().GetText(TG::IDC_DBL_EDIT));
  struct Range {
    int mSlider, mMin, mMax;
  };
  for (const Range& lRange : {Range{.mSlider = TG::IDC_STD_SLIDER, .mMin = 100, .mMax = 582},
                              Range{.mSlider = TG::IDC_DBL_SLIDER, .mMin = 0, .mMax = 482}}) {
    EXPECT_EQ(lRange.mMin, lTab.GetSlider(lRange.mSlider).GetRangeMin()) << lRange.mSlider;
    EXPECT_EQ(lRange.mMax, lTab.GetSlider(lRange.mSlider).GetRangeMax()) << lRange.mSlider;
  }

  struct Drag {
    int mSlider, mPos;
    const char* mWrite;
    int mEdit, mText;
    const char *mShownTime, *mShownText;
  };
  const Drag kDrags[] = {
      {.mSlider = TG::IDC_STD_SLIDER,
       .mPos = 582,
       .mWrite = "Pre Exposure Standard Time=655320",
       .mEdit = TG::IDC_STD_EDIT,
       .mText = TG::IDC_STD_TEXT,
       .mShownTime = "655320",
       .mShownText = "655.32mSec"},
      {.mSlider = TG::IDC_STD_SLIDER,
       .mPos = 300,
       .mWrite = "Pre Exposure Standard Time=1000",
       .mEdit = TG::IDC_STD_EDIT,
       .mText = TG::IDC_STD_TEXT,
       .mShownTime = "1000",
       .mShownText = "  1.00mSec"},
      {.mSlider = TG::IDC_DBL_SLIDER,
       .mPos = 482,
       .mWrite = "Pre Exposure Double Time=65532",
       .mEdit = TG::IDC_DBL_EDIT,
       .mText = TG::IDC_DBL_TEXT,
       .mShownTime = "65532",
       .mShownText = " 65.53mSec"},
      {.mSlider = TG::IDC_DBL_SLIDER,
       .mPos = 0,
       .mWrite = "Pre Exposure Double Time=1",
       .mEdit = TG::IDC_DBL_EDIT,
       .mText = TG::IDC_DBL_TEXT,
       .mShownTime = "1",
       .mShownText = "  1.00uSec"},
  };
  Writes();
  for (const Drag& lDrag : kDrags) {
    // Each slider in the mode that enables it.
    Click(lTab, lDrag.mSlider == TG::IDC_STD_SLIDER ? TG::IDC_MODE_STANDARD : TG::IDC_MODE_DOUBLE);
    Writes();
    qvp::ui::Slider& lSlider = lTab.GetSlider(lDrag.mSlider);
    lSlider.Drag(lDrag.mPos);
    EXPECT_EQ(lDrag.mShownTime, lTab.Controls().GetText(lDrag.mEdit)) << lDrag.mPos;
    EXPECT_EQ(lDrag.mShownText, lTab.Controls().GetText(lDrag.mText)) << lDrag.mPos;
    EXPECT_TRUE(Writes().empty()) << "moving only shows";
    lSlider.ReleaseThumb();
    EXPECT_EQ(std::vector<std::string>{lDrag.mWrite}, Writes()) << lDrag.mPos;
  }

  // Typed: within the range it moves the slider and is written; outside, the message and the old time.
  Click(lTab, TG::IDC_MODE_STANDARD);
  Writes();
  Commit(lTab, TG::IDC_STD_EDIT, "999");
  EXPECT_EQ((std::vector<std::string>{"Pre Exposure Standard Time=999"}), Writes());
  EXPECT_EQ("999.00uSec", lTab.Controls().GetText(TG::IDC_STD_TEXT));
  EXPECT_EQ(299, lTab.GetSlider(TG::IDC_STD_SLIDER).GetPos());
  Commit(lTab, TG::IDC_STD_EDIT, "9");
  Commit(lTab, TG::IDC_DBL_EDIT, "65533");
  ASSERT_EQ(2u, mBoxes.mShown.size());
  EXPECT_EQ("You must enter a number between 10 and 655320", mBoxes.mShown[0].mText);
  EXPECT_EQ("You must enter a number between 1 and 65532", mBoxes.mShown[1].mText);
  EXPECT_EQ("999", lTab.Controls().GetText(TG::IDC_STD_EDIT));
  EXPECT_EQ("1", lTab.Controls().GetText(TG::IDC_DBL_EDIT));
  EXPECT_TRUE(Writes().empty());

  // Up-down steps move edit, text and slider, and write at the release or the next commit.
  lTab.OnUpDownScroll(TG::IDC_DBL_SPIN, UD_THUMBPOSITION, 1000);
  EXPECT_EQ("  1.00mSec", lTab.Controls().GetText(TG::IDC_DBL_TEXT));
  EXPECT_EQ(300, lTab.GetSlider(TG::IDC_DBL_SLIDER).GetPos());
  EXPECT_TRUE(Writes().empty());
  lTab.OnEditKillFocus(TG::IDC_DBL_EDIT);
  EXPECT_EQ((std::vector<std::string>{"Pre Exposure Double Time=1000"}), Writes());
  lTab.OnUpDownScroll(TG::IDC_STD_SPIN, UD_THUMBPOSITION, 1010);
  lTab.OnUpDownScroll(TG::IDC_STD_SPIN, UD_ENDSCROLL, 1020);
  EXPECT_EQ((std::vector<std::string>{"Pre Exposure Standard Time=1020"}), Writes());
  lTab.OnEditKillFocus(TG::IDC_STD_EDIT);
  EXPECT_TRUE(Writes().empty());
}

TEST_F(TriggerTabBench, ReadBacksGoToTheConfiguratorPageWindowOnly) {
  UseScripted({{"Trigger Type", 1}, {"Trigger Mode", 1}});
  CTabTrigger& lTab = Activate();
  Click(lTab, TG::IDC_MODE_STANDARD);
  EXPECT_TRUE(mPage.GetTimers().empty()) << "the configurator page has no window";
  mConfiguratorPage = nullptr;
  Click(lTab, TG::IDC_MODE_FAST);
  EXPECT_TRUE(mPage.GetTimers().empty());

  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  mConfiguratorPage = &mPage;
  mPage.MakeWindow();
  using P = QvExternalProgramPage;
  const std::map<uint32_t, uint32_t> kPolls = {{P::TIMER_EXPOSURE_POLL, 1500}, {P::TIMER_SPEED_POLL, 1500}};
  const std::map<uint32_t, uint32_t> kOnce = {{P::TIMER_EXPOSURE_READBACK, 1500},
                                              {P::TIMER_SPEED_READBACK, 1500}};
  Activate();
  EXPECT_EQ(kPolls, mPage.GetTimers());
  Click(lTab, TG::IDC_MODE_DOUBLE);
  EXPECT_EQ(kOnce, mPage.GetTimers());
  Click(lTab, TG::IDC_TRIGGER_OFF);
  EXPECT_EQ(kOnce, mPage.GetTimers());
}

TEST_F(TriggerTabBench, ThePageRefusesWithoutACameraAndRereadsOnEveryActivation) {
  UseScripted({{"Trigger Type", 1}, {"Trigger Mode", 0}, {"Trigger Duration", 5}, {"Orvex Test Point", 1}});
  mHostCamera = nullptr;
  mTriggering.OnInitDialog();
  ASSERT_NE(nullptr, mTriggering.m_pTriggerTab);
  CTabTrigger& lTab = *mTriggering.m_pTriggerTab;
  EXPECT_FALSE(mTriggering.OnSetActive());
  EXPECT_EQ(0, lTab.Controls().GetItemCount(TG::IDC_TEST_POINT)) << "not refreshed";
  EXPECT_EQ(-1, lTab.m_nTestPoint);
  EXPECT_TRUE(Writes().empty());

  mHostCamera = mScripted.get();
  Activate();
  EXPECT_EQ("5", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  // Changed in the camera meanwhile, through the configurator page: the next activation shows it.
  ASSERT_EQ(QV_RESULT_OK, mPage.m_Bridge.SetParameter("Trigger Duration", uint32_t(9)));
  ASSERT_EQ(QV_RESULT_OK, mPage.m_Bridge.SetParameter("Trigger Mode", uint32_t(2)));
  EXPECT_EQ("5", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  Activate();
  EXPECT_EQ("9", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
  EXPECT_TRUE(Checked(lTab, TG::IDC_MODE_DOUBLE));
  // A second window creation makes no second panel.
  mTriggering.OnInitDialog();
  EXPECT_EQ(&lTab, mTriggering.m_pTriggerTab.get());
}

TEST_F(TriggerTabBench, AZeroRecordLeavesTheNumberControlsDisabledAndWritesNoNumber) {
  UseScripted({{"Trigger Type", 1}, {"Trigger Mode", 0}, {"Trigger Duration", 5}});
  mPage.m_Description = CameraDescription{};
  CTabTrigger& lTab = Activate();
  EXPECT_EQ((TriggerEnabling{Y, N, N, N, Y, Y}), Shown(lTab));
  Writes();
  Commit(lTab, TG::IDC_DURATION_EDIT, "7");
  lTab.OnSliderScroll(TG::IDC_STD_SLIDER, TB_ENDTRACK, 300);
  lTab.OnUpDownScroll(TG::IDC_DBL_SPIN, UD_ENDSCROLL, 30);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(mBoxes.mShown.empty());
  // The radios still work.
  Click(lTab, TG::IDC_DELAY_ENCODER);
  EXPECT_EQ((std::vector<std::string>{"Orvex GPIO Program=2"}), Writes());
}

TEST_F(TriggerTabBench, TheFamilysCameraHoldsWhatTheTabWrote) {
  CreateCamera("KVR-HT26W-G");
  mPage.UpdateCameraDescription();
  CTabTrigger& lTab = Activate();
  mCamera.TakeCommands();
  Click(lTab, TG::IDC_TRIGGER_EXTERNAL);
  Click(lTab, TG::IDC_DELAY_ENCODER);
  Click(lTab, TG::IDC_EDGE_FALLING);
  Click(lTab, TG::IDC_MODE_DOUBLE);
  Commit(lTab, TG::IDC_DBL_EDIT, "2000");
  Click(lTab, TG::IDC_MODE_STANDARD);
  Commit(lTab, TG::IDC_DURATION_EDIT, "20");
  Commit(lTab, TG::IDC_STD_EDIT, "1000");
  EXPECT_TRUE(mPage.m_strError.empty()) << mPage.m_strError;
  std::vector<std::string> lSent;
  for (const std::string& lLine : mCamera.TakeCommands())
    if (!lLine.empty() && lLine[0] == 's') lSent.push_back(lLine);
  for (const char* lCommand : {"str et s", "str et d", "sde 2000", "std 20", "spe 1000"})
    EXPECT_NE(lSent.end(), std::find(lSent.begin(), lSent.end(), lCommand)) << lCommand;
  EXPECT_EQ("20", mCamera.GetSetting("td"));
  EXPECT_EQ("1000", mCamera.GetSetting("pe"));
  struct Held {
    const char* mName;
    int64_t mValue;
  };
  for (const Held& lHeld : {Held{"Trigger Type", 1}, Held{"Trigger Mode", 0}, Held{"Orvex GPIO Program", 2},
                            Held{"External Trigger Edge", 0}, Held{"Pre Exposure Double Time", 2000}}) {
    int64_t lValue = -1;
    EXPECT_EQ(QV_RESULT_OK, mMade->GetParameter(QvString(lHeld.mName), lValue)) << lHeld.mName;
    EXPECT_EQ(lHeld.mValue, lValue) << lHeld.mName;
  }
  // A new activation reads the same back.
  Activate();
  EXPECT_TRUE(Checked(lTab, TG::IDC_TRIGGER_EXTERNAL));
  EXPECT_TRUE(Checked(lTab, TG::IDC_DELAY_ENCODER));
  EXPECT_TRUE(Checked(lTab, TG::IDC_EDGE_FALLING));
  EXPECT_EQ("20", lTab.Controls().GetText(TG::IDC_DURATION_EDIT));
}

// The panel in the page's window: at the top left corner, made once.
TEST(TriggerPageWindow, ThePanelSitsAtTheTopLeftOfThePage) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  TriggerWindowedPulseGenPage lPage;
  lPage.MakeWindow();
  ASSERT_TRUE(lPage.OnInitDialog());
  ASSERT_NE(nullptr, lPage.m_pTriggerTab);
  QWidget* lPanel = lPage.m_pTriggerTab->GetWidget();
  ASSERT_NE(nullptr, lPanel);
  EXPECT_EQ(lPage.GetWidget(), lPanel->parentWidget());
  lPage.GetWidget()->resize(900, 700);
  lPage.GetWidget()->show();
  QApplication::processEvents();
  EXPECT_EQ(QPoint(0, 0), lPanel->geometry().topLeft());
  EXPECT_TRUE(lPanel->isVisible());
  EXPECT_FALSE(qvp::ui::FindControl(lPanel, TG::IDC_TEST_POINT)->isVisible()) << "the test point is hidden";
  lPage.OnInitDialog();
  EXPECT_EQ(lPanel, lPage.m_pTriggerTab->GetWidget());
}

// Held up-downs of both first-frame times speed up from 10 to 50 after 3 seconds and to 500 after 6,
// and write only at the release. The tab on a page without a camera: its writes fail, which is all
// the release needs to show.
class TriggerHoldBench : public testing::Test, public bridgetest::RecordingHost {
 protected:
  TriggerHoldBench() {
    CameraDescription& lRecord = mPage.m_Description;
    lRecord.triggerDurationMin = 1, lRecord.triggerDurationMax = 255, lRecord.triggerDurationDefault = 1;
    lRecord.preExposureStdMin = 10, lRecord.preExposureStdMax = 655320, lRecord.preExposureStdDefault = 10;
    lRecord.preExposureDblMin = 1, lRecord.preExposureDblMax = 65532, lRecord.preExposureDblDefault = 10;
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return &mPage; }

  qvp::TestClock mClock;
  qvp::ScopedClock mScoped{mClock};
  qvp::ui::ScopedClockTimers mClockTimers;
  mutable QvExternalProgramPage mPage;
};

TEST_F(TriggerHoldBench, BothFirstFrameUpDownsStepBy10Then50Then500) {
  CTabTrigger lTab(nullptr);
  lTab.Create(nullptr);
  lTab.RefreshFromCamera();
  for (auto [lSpin, lEdit] :
       {std::pair{TG::IDC_STD_SPIN, TG::IDC_STD_EDIT}, std::pair{TG::IDC_DBL_SPIN, TG::IDC_DBL_EDIT}}) {
    qvp::ui::UpDown& lUpDown = lTab.GetUpDown(lSpin);
    lUpDown.Press(1);
    int lElapsedMs = 0;
    for (auto [lAtMs, lStep] : {std::pair{500, 10}, std::pair{3000, 50}, std::pair{6000, 500}}) {
      while (lElapsedMs < lAtMs) {
        mClock.AdvanceMs(qvp::ui::UpDown::REPEAT_MS);
        lElapsedMs += qvp::ui::UpDown::REPEAT_MS;
      }
      const int lBefore = std::stoi(lTab.Controls().GetText(lEdit));
      mClock.AdvanceMs(qvp::ui::UpDown::REPEAT_MS);
      lElapsedMs += qvp::ui::UpDown::REPEAT_MS;
      EXPECT_EQ(lStep, std::stoi(lTab.Controls().GetText(lEdit)) - lBefore) << lSpin << " after " << lAtMs;
    }
    EXPECT_TRUE(mPage.m_strError.empty()) << "no write while held";
    lUpDown.Release();
    EXPECT_FALSE(mPage.m_strError.empty()) << "the release writes";
    mPage.m_strError.clear();
  }
}

}  // namespace
