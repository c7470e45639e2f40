// The configurator's common controls panel over a headless store: against a scripted camera for
// refusals the family's camera never makes, and against the family's camera behind a simulated device
// for the lamp, the console's follow-up and the temperature poll on the test clock; its value texts as
// tables; the panel in the shown page.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/timers.h>

#include "CommonCntrl.h"
#include "ConfiguratorPage.h"
#include "Terminal.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"

namespace {

using Panel = CCommonCntrl;

// A page that records what the panel asks of it, and the timers that fell due instead of running them.
class PanelRecordingPage : public QvExternalProgramPage {
 public:
  // Only records the code and does not call the base class, so a refused write shows up as an
  // entry here. The list grows for as long as the page lives, and tests that go through several
  // cases on one page clear it between them.
  void ReportCameraError(unsigned long aCode) override { mReported.push_back(aCode); }
  void OnAlignAoiToTaps() override { ++mAligns; }
  // Counts the call and still runs the base refresh, unlike the other overrides here, so a test
  // can check both that a refresh was asked for and what it left in the panel.
  void RefreshTabs() override {
    ++mRefreshes;
    QvExternalProgramPage::RefreshTabs();
  }
  // Recording the id without running the handler keeps a due timer from talking to the camera.
  // That matters to the poll test, because a camera exchange would move the same clock the test is
  // stepping by hand.
  void OnTimer(uint32_t aId) override { mFired.push_back(aId); }
  std::vector<unsigned long> mReported;
  int mAligns = 0;
  int mRefreshes = 0;
  std::vector<uint32_t> mFired;
};

// A panel whose defect map dialog is recorded instead of shown.
class MapRecordingPanel : public CCommonCntrl {
 public:
  using CCommonCntrl::CCommonCntrl;
  // Overrides the dialog call and keeps the text exactly as it was handed over, so the number of
  // entries is also the number of times a dialog would have opened.
  void ShowDefectMap(const std::string& aMap) override { mMaps.push_back(aMap); }
  std::vector<std::string> mMaps;
};

// The scripted camera with signed reads by name, as the limits are read.
class SignedScriptedCamera : public bridgetest::ScriptedCamera {
 public:
  using bridgetest::ScriptedCamera::GetParameter;
  using bridgetest::ScriptedCamera::HasParameter;
  using bridgetest::ScriptedCamera::ScriptedCamera;
  // Reads through the 64-bit overload and narrows the result, so values and scripted failures come
  // from the same place for both widths. On failure aValue is left as it was. The using
  // declarations above are needed because overriding one overload hides the base class's others.
  QvResult GetParameter(const QvString& aName, int32_t& aValue) const override {
    int64_t lValue = 0;
    const QvResult lResult = GetParameter(aName, lValue);
    if (lResult == QV_RESULT_OK) aValue = int32_t(lValue);
    return lResult;
  }
  // A name counts as present if it has a text in mTexts or if the base script knows it, so text
  // parameters need no matching numeric entry.
  bool HasParameter(const QvString& aName) const override {
    return mTexts.count(aName.c_str()) != 0 || bridgetest::ScriptedCamera::HasParameter(aName);
  }
  // Looks only in mTexts. An entry holding an empty string is a successful read of an empty text,
  // while a missing entry gives QV_RESULT_NOT_FOUND; the defect map test relies on that
  // difference.
  QvResult GetParameter(const QvString& aName, QvString& aValue) const override {
    auto lFound = mTexts.find(aName.c_str());
    if (lFound == mTexts.end()) return QV_RESULT_NOT_FOUND;
    aValue = QvString(lFound->second.c_str());
    return QV_RESULT_OK;
  }
  std::map<std::string, std::string> mTexts;
};

// The radio groups of the panel, for clicks on the store as a user's click leaves them.
const std::vector<std::vector<int>> kPanelRadioGroups = {
    {Panel::IDC_TAPS_SINGLE, Panel::IDC_TAPS_DUAL},
    {Panel::IDC_DEPTH_8, Panel::IDC_DEPTH_10, Panel::IDC_DEPTH_12},
    {Panel::IDC_GRAYSCALE, Panel::IDC_BAYER, Panel::IDC_RGGB},
    {Panel::IDC_LUT_OFF, Panel::IDC_LUT_USER1, Panel::IDC_LUT_USER2, Panel::IDC_FFC},
    {Panel::IDC_TEST_OFF, Panel::IDC_TEST_PATTERN1, Panel::IDC_TEST_PATTERN2, Panel::IDC_TEST_MOVING},
};

// Puts the controls in the state a user's click leaves and only then sends the command, because
// the handler reads the new state from the store. It does not move the focus, so an edit that had
// it before the click still has it while the command runs.
void ClickPanel(CCommonCntrl& aPanel, int aId) {
  qvp::ui::Controls& lControls = aPanel.Controls();
  bool lRadio = false;
  for (const std::vector<int>& lGroup : kPanelRadioGroups) {
    if (std::find(lGroup.begin(), lGroup.end(), aId) == lGroup.end()) continue;
    // Marks the clicked button and clears the others of its group, since the headless store is
    // given no grouping here. Clicking IDC_DEPTH_12 sets that mark and clears IDC_DEPTH_8 and
    // IDC_DEPTH_10.
    for (int lId : lGroup) lControls.SetCheck(lId, lId == aId);
    lRadio = true;
  }
  // Any other control is treated as a check box and toggled, so two clicks bring it back to where
  // it was. IDC_BOOT_FROM is left out because it holds a selection, not a mark.
  if (!lRadio && aId != Panel::IDC_BOOT_FROM) lControls.SetCheck(aId, !lControls.GetCheck(aId));
  aPanel.OnCommand(aId);
}

class PanelBench : public bridgetest::FamilyBridge {
 protected:
  PanelBench() {
    mNetwork = "127.69.";
    mPage.UseControls(&mPageControls);
  }
  // Tears down from user to used: first the panel and the console, then the scripted camera they
  // may read, and last the base bench, whose grabber the scripted camera was built on.
  void TearDown() override {
    mPage.m_pCommonCntrl.reset();
    mPage.m_pTerminal.reset();
    mScripted.reset();
    FamilyBridge::TearDown();
  }

  // A scripted camera with the values a refresh reads, and the panel made on the page and refreshed.
  CCommonCntrl& ScriptedPanel(int aModelIndex = -1) {
    mScripted = std::make_unique<SignedScriptedCamera>(mGrabber.get());
    // Points into the camera just made, so the pointer is renewed with each call and must not be
    // used once mScripted has been reset.
    mTexts = &static_cast<SignedScriptedCamera&>(*mScripted).mTexts;
    mScripted->mValues = {{"Size X", 640},
                          {"Size Y", 480},
                          {"Pixel Type", GRAYSCALE_8},
                          {"Tap Quantity", 1},
                          {"User LUT", 0},
                          {"Flat Field Correction", 0},
                          {"Test Mode", 0},
                          {"Boot Mode", 0},
                          {"Temperature Alarm Enable", 0},
                          {"Temperature Alarm Set", 60},
                          {"Temperature Alarm Clear", 50},
                          {"Current Temperature", 45}};
    // The host camera must be in place before the panel is refreshed, because the refresh reads
    // through it. It points at the object mScripted owns, so after mScripted.reset() nothing may
    // touch the camera until ScriptedPanel has run again.
    mHostCamera = mScripted.get();
    // Set before the refresh, which uses the model index to decide whether the taps can be chosen.
    // The default of -1 stands for no particular model.
    mPage.m_nModelIndex = aModelIndex;
    auto lPanel = std::make_unique<MapRecordingPanel>(&mPage);
    lPanel->Create(nullptr);
    mPage.m_pCommonCntrl = std::move(lPanel);
    mPage.m_pCommonCntrl->RefreshFromCamera();
    // Drops whatever the first refresh logged, so a test's first Writes() holds only what its own
    // actions caused.
    mScripted->mLog.clear();
    return *mPage.m_pCommonCntrl;
  }
  // The family's camera, the page set up (console and panel), the set-up talk forgotten.
  CCommonCntrl& FamilyPanel() {
    CreateCamera();
    mPage.SetupCameraControls();
    mCamera.TakeCommands();
    return *mPage.m_pCommonCntrl;
  }
  // The cast is unchecked and holds only after ScriptedPanel, which puts a MapRecordingPanel on
  // the page. After FamilyPanel the page owns a plain panel and this must not be called.
  MapRecordingPanel& Recording() { return static_cast<MapRecordingPanel&>(*mPage.m_pCommonCntrl); }
  // Needs both the id and the exact period to match, so a timer running with another period counts
  // as missing. Tests that want no timer at all look the id up in GetTimers() instead.
  bool HasTimer(uint32_t aId, uint32_t aMs) const {
    auto lFound = mPage.GetTimers().find(aId);
    return lFound != mPage.GetTimers().end() && lFound->second == aMs;
  }
  // Hands over the log and leaves an empty one behind, so each call covers only what happened
  // since the previous call. A bare Writes() with its result ignored is used to discard earlier
  // entries.
  std::vector<std::string> Writes() { return std::exchange(mScripted->mLog, {}); }
  static bool Wrote(const std::vector<std::string>& aLog, const std::string& aWrite) {
    return std::find(aLog.begin(), aLog.end(), aWrite) != aLog.end();
  }

  // The page's timers run on the bench's clock, and fire only when the test's own thread moves it
  // (the poll test): the pump that moves it during camera exchanges fires none beside the test's calls.
  qvp::ui::ScopedClockTimers mPanelOnClock;
  // Declared before mPage because the page keeps a pointer to it: members are destroyed in reverse
  // order, so the store outlives the page that uses it.
  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  PanelRecordingPage mPage;
  std::unique_ptr<bridgetest::ScriptedCamera> mScripted;
  std::map<std::string, std::string>* mTexts = nullptr;
};

TEST_F(PanelBench, CheckBoxWritesAndTheirRestoreOnFailure) {
  struct Case {
    int mId;
    const char* mName;
    // A pointer to the panel's member, so that one loop can check a different flag for each row.
    int CCommonCntrl::*mMember;
  };
  const Case kCases[] = {
      {.mId = Panel::IDC_IMAGE_REVERSAL,
       .mName = "Image Reversal Enable",
       .mMember = &CCommonCntrl::m_bImageReversal},
      {.mId = Panel::IDC_NEGATIVE_IMAGE,
       .mName = "Negative Image Enable",
       .mMember = &CCommonCntrl::m_bNegativeImage},
      {.mId = Panel::IDC_NOISE_CORRECTION,
       .mName = "Noise Correction Enable",
       .mMember = &CCommonCntrl::m_bNoiseCorrection},
      {.mId = Panel::IDC_DEFECT_CORRECTION,
       .mName = "Defective Pixels Correction Enable",
       .mMember = &CCommonCntrl::m_bDefectCorrection},
      {.mId = Panel::IDC_ALARM_ENABLE,
       .mName = "Temperature Alarm Enable",
       .mMember = &CCommonCntrl::m_bAlarmEnable},
  };
  for (const Case& lCase : kCases) {
    CCommonCntrl& lPanel = ScriptedPanel();
    // The first click takes the flag from 0 to 1 with a camera that accepts it. That gives the
    // refused click below an old value of 1, which can be told apart from a value that was simply
    // never set.
    ClickPanel(lPanel, lCase.mId);
    EXPECT_TRUE(Wrote(Writes(), std::string(lCase.mName) + "=1")) << lCase.mName;
    EXPECT_EQ(1, lPanel.*lCase.mMember) << lCase.mName;
    EXPECT_TRUE(lPanel.Controls().GetCheck(lCase.mId));

    // Failures are keyed by the operation and the parameter name. With this entry the second click
    // clears the mark in the store, the write is refused, and the panel has to put back both the
    // member and the mark.
    mScripted->mFailures["set " + std::string(lCase.mName)] = QV_RESULT_TIMEOUT;
    ClickPanel(lPanel, lCase.mId);
    EXPECT_EQ(1, lPanel.*lCase.mMember) << lCase.mName << ": the old value back";
    EXPECT_TRUE(lPanel.Controls().GetCheck(lCase.mId)) << lCase.mName << ": the old mark back";
    EXPECT_EQ((std::vector<unsigned long>{QV_RESULT_TIMEOUT}), mPage.mReported) << lCase.mName;
    // The page is shared by all rows, so without this the next row would find this row's timeout
    // in the list as well.
    mPage.mReported.clear();
  }
}

TEST_F(PanelBench, AlarmEnableLocksTheLimitsAndRunsThePoll) {
  CCommonCntrl& lPanel = ScriptedPanel();
  const int kLimits[] = {Panel::IDC_ALARM_SET, Panel::IDC_ALARM_SET_SPIN, Panel::IDC_ALARM_CLEAR,
                         Panel::IDC_ALARM_CLEAR_SPIN};
  for (int lId : kLimits) EXPECT_TRUE(lPanel.Controls().IsEnabled(lId)) << lId;
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_TEMPERATURE_POLL));

  ClickPanel(lPanel, Panel::IDC_ALARM_ENABLE);
  for (int lId : kLimits) EXPECT_FALSE(lPanel.Controls().IsEnabled(lId)) << lId;
  EXPECT_TRUE(HasTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL, 5000));
  // 45 with set 60 and clear 50: green.
  EXPECT_EQ(Panel::IDI_LED_GREEN, lPanel.GetLampIcon());

  ClickPanel(lPanel, Panel::IDC_ALARM_ENABLE);
  for (int lId : kLimits) EXPECT_TRUE(lPanel.Controls().IsEnabled(lId)) << lId;
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_TEMPERATURE_POLL));
  EXPECT_EQ(Panel::IDI_LED_GREY, lPanel.GetLampIcon());

  // A refused enable leaves the alarm off: limits open, no poll, the lamp as it was.
  mScripted->mFailures["set Temperature Alarm Enable"] = QV_RESULT_TIMEOUT;
  ClickPanel(lPanel, Panel::IDC_ALARM_ENABLE);
  EXPECT_FALSE(lPanel.Controls().GetCheck(Panel::IDC_ALARM_ENABLE));
  EXPECT_TRUE(lPanel.Controls().IsEnabled(Panel::IDC_ALARM_SET));
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_TEMPERATURE_POLL));
}

TEST_F(PanelBench, LampFollowsTheTemperatureAgainstTheLimits) {
  // The alarm and its limits are set on the simulated device before the panel exists, so the
  // asserts below also show that setting up the page reads them.
  mCamera.SetSetting("ta", "on");
  mCamera.SetSetting("tt", "60 C 50 C");
  CCommonCntrl& lPanel = FamilyPanel();
  ASSERT_EQ(1, lPanel.m_bAlarmEnable);
  ASSERT_EQ(60, lPanel.m_nAlarmSet);
  ASSERT_EQ(50, lPanel.m_nAlarmClear);
  struct Case {
    const char* mCamera;
    const char* mShown;
    int mIcon;
  };
  // Both limits belong to yellow: 60.00 is not above set and 50 is not below clear. Red needs more
  // than 60, as with 60.50, and green less than 50, as with 49.99. The shown number has two
  // decimals and is padded to six characters before the C, so -5.5 becomes " -5.50C".
  const Case kCases[] = {
      {.mCamera = "60.00", .mShown = " 60.00C", .mIcon = Panel::IDI_LED_YELLOW},
      {.mCamera = "60.50", .mShown = " 60.50C", .mIcon = Panel::IDI_LED_RED},
      {.mCamera = "49.99", .mShown = " 49.99C", .mIcon = Panel::IDI_LED_GREEN},
      {.mCamera = "50", .mShown = " 50.00C", .mIcon = Panel::IDI_LED_YELLOW},
      {.mCamera = "-5.5", .mShown = " -5.50C", .mIcon = Panel::IDI_LED_GREEN},
  };
  for (const Case& lCase : kCases) {
    mCamera.SetSetting("ct", lCase.mCamera);
    // Called directly instead of waiting for the poll timer, which this page only records.
    lPanel.OnReadTemperature();
    EXPECT_EQ(lCase.mShown, lPanel.Controls().GetText(Panel::IDC_CURRENT_TEMPERATURE)) << lCase.mCamera;
    EXPECT_EQ(lCase.mIcon, lPanel.GetLampIcon()) << lCase.mCamera;
  }
  ClickPanel(lPanel, Panel::IDC_ALARM_ENABLE);
  EXPECT_EQ(Panel::IDI_LED_GREY, lPanel.GetLampIcon());
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_TEMPERATURE_POLL));
}

TEST_F(PanelBench, TapsWriteStartTheReadBacksAndAlignForDual) {
  CCommonCntrl& lPanel = ScriptedPanel();
  // The timers may already be running from before the click. Killing both first means that finding
  // them afterwards proves the click started them.
  mPage.KillPageTimer(QvExternalProgramPage::TIMER_SPEED_READBACK);
  mPage.KillPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_READBACK);
  ClickPanel(lPanel, Panel::IDC_TAPS_DUAL);
  EXPECT_TRUE(Wrote(Writes(), "Tap Quantity=2"));
  EXPECT_TRUE(HasTimer(QvExternalProgramPage::TIMER_SPEED_READBACK, 1500));
  EXPECT_TRUE(HasTimer(QvExternalProgramPage::TIMER_EXPOSURE_READBACK, 1000));
  EXPECT_EQ(1, mPage.mAligns);

  // Refused: the old choice and its mark come back, nothing is aligned, no read-back starts.
  mPage.KillPageTimer(QvExternalProgramPage::TIMER_SPEED_READBACK);
  mScripted->mFailures["set Tap Quantity"] = QV_RESULT_TIMEOUT;
  ClickPanel(lPanel, Panel::IDC_TAPS_SINGLE);
  EXPECT_EQ(1, lPanel.m_nTaps);
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_TAPS_DUAL));
  EXPECT_FALSE(lPanel.Controls().GetCheck(Panel::IDC_TAPS_SINGLE));
  EXPECT_EQ((std::vector<unsigned long>{QV_RESULT_TIMEOUT}), mPage.mReported);
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_SPEED_READBACK));
  // The count goes from 1 to 2 although the write failed, because what counts is the choice after
  // the restore: that is dual again, so the align is asked for. In the mirrored case below single
  // is restored and the count stays at 2.
  EXPECT_EQ(2, mPage.mAligns) << "dual is still chosen";

  // Moves the panel to single with an accepted write, so that the refused click on dual that
  // follows has single as its old choice. Neither click adds an align.
  mScripted->mFailures.clear();
  ClickPanel(lPanel, Panel::IDC_TAPS_SINGLE);
  mScripted->mFailures["set Tap Quantity"] = QV_RESULT_TIMEOUT;
  ClickPanel(lPanel, Panel::IDC_TAPS_DUAL);
  EXPECT_EQ(0, lPanel.m_nTaps);
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_TAPS_SINGLE));
  EXPECT_EQ(2, mPage.mAligns);
}

TEST_F(PanelBench, TheRq6600ShowsSingleTapsFixed) {
  // Index 7 is the model with fixed taps and 8 serves as the contrast. Both cameras report a tap
  // quantity of 2: model 7 still shows single (0) with both radios disabled, while model 8 shows
  // dual (1) and leaves them enabled.
  for (const int lModel : {7, 8}) {
    mScripted.reset();
    CCommonCntrl& lPanel = ScriptedPanel(lModel);
    mScripted->mValues["Tap Quantity"] = 2;
    lPanel.RefreshFromCamera();
    const bool lFixed = lModel == 7;
    EXPECT_EQ(lFixed ? 0 : 1, lPanel.m_nTaps) << lModel;
    EXPECT_EQ(!lFixed, lPanel.Controls().IsEnabled(Panel::IDC_TAPS_SINGLE)) << lModel;
    EXPECT_EQ(!lFixed, lPanel.Controls().IsEnabled(Panel::IDC_TAPS_DUAL)) << lModel;
    // A value text from the console must not open the radios again on the fixed model, so the
    // enabled state is checked a second time after it.
    lPanel.SetTapsFromText("on");
    EXPECT_EQ(!lFixed, lPanel.Controls().IsEnabled(Panel::IDC_TAPS_DUAL)) << lModel;
  }
}

TEST_F(PanelBench, DepthRadiosWriteThePixelTypeAndEnablePacked) {
  CCommonCntrl& lPanel = ScriptedPanel();
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_DEPTH_8));
  EXPECT_FALSE(lPanel.Controls().IsEnabled(Panel::IDC_PACKED));
  struct Case {
    int mClick;
    const char* mWrite;
    bool mPackedEnabled;
  };
  // The rows build on each other, as the panel is made only once. Depth 10 is chosen in greyscale,
  // packed is then switched on, Bayer keeps both, depth 12 keeps Bayer and packed, and depth 8
  // gives the plain 8-bit Bayer type with "Packed" disabled. Reordering the rows changes the
  // expected types.
  const Case kCases[] = {
      {.mClick = Panel::IDC_DEPTH_10,
       .mWrite = "Pixel Type=1114114",
       .mPackedEnabled = true},  // GRAYSCALE_10_NORMALIZED
      {.mClick = Panel::IDC_PACKED,
       .mWrite = "Pixel Type=4259842",
       .mPackedEnabled = true},  // GRAYSCALE_10 | PIXEL_TYPE_PACKED
      {.mClick = Panel::IDC_BAYER,
       .mWrite = "Pixel Type=4325393",
       .mPackedEnabled = true},  // BAYER_RGB_10 | PIXEL_TYPE_PACKED
      {.mClick = Panel::IDC_DEPTH_12,
       .mWrite = "Pixel Type=4325394",
       .mPackedEnabled = true},  // BAYER_RGB_12 | PIXEL_TYPE_PACKED
      {.mClick = Panel::IDC_DEPTH_8, .mWrite = "Pixel Type=131088", .mPackedEnabled = false},  // BAYER_RGB_8
  };
  for (const Case& lCase : kCases) {
    ClickPanel(lPanel, lCase.mClick);
    EXPECT_TRUE(Wrote(Writes(), lCase.mWrite)) << lCase.mWrite;
    EXPECT_EQ(lCase.mPackedEnabled, lPanel.Controls().IsEnabled(Panel::IDC_PACKED)) << lCase.mWrite;
  }
  EXPECT_TRUE(mPage.mReported.empty());

  // A refused type is told and the depth goes back, "Packed" with it.
  mScripted->mFailures["set Pixel Type"] = QV_RESULT_TIMEOUT;
  // The last row left depth 8 chosen, so index 0 is the old value to return to. "Packed" must be
  // disabled again too, since it follows the depth that is held and not the one that was tried.
  ClickPanel(lPanel, Panel::IDC_DEPTH_12);
  EXPECT_EQ(0, lPanel.m_nBitDepth);
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_DEPTH_8));
  EXPECT_FALSE(lPanel.Controls().GetCheck(Panel::IDC_DEPTH_12));
  EXPECT_FALSE(lPanel.Controls().IsEnabled(Panel::IDC_PACKED));
  EXPECT_EQ((std::vector<unsigned long>{QV_RESULT_TIMEOUT}), mPage.mReported);
}

TEST_F(PanelBench, LutAndFlatFieldTransitions) {
  // mFrom and m_nLut use one index for two camera parameters: 0 is off, 1 and 2 are the user
  // tables and 3 is flat field correction.
  struct Case {
    int mFrom;
    int mClick;
    const char* mWrite;
  };
  const Case kCases[] = {
      {.mFrom = 0, .mClick = Panel::IDC_FFC, .mWrite = "Flat Field Correction=1"},
      {.mFrom = 3, .mClick = Panel::IDC_LUT_OFF, .mWrite = "Flat Field Correction=0"},
      {.mFrom = 3, .mClick = Panel::IDC_LUT_USER2, .mWrite = "User LUT=2"},
      {.mFrom = 1, .mClick = Panel::IDC_LUT_OFF, .mWrite = "User LUT=0"},
      {.mFrom = 0, .mClick = Panel::IDC_LUT_USER1, .mWrite = "User LUT=1"},
  };
  for (const Case& lCase : kCases) {
    mScripted.reset();
    CCommonCntrl& lPanel = ScriptedPanel();
    // Turns the starting index into the two parameters behind it. For 3 the flat field is 1 and
    // the table 0; for 1 the flat field is 0 and the table 1.
    mScripted->mValues["Flat Field Correction"] = lCase.mFrom == 3;
    mScripted->mValues["User LUT"] = lCase.mFrom == 3 ? 0 : lCase.mFrom;
    lPanel.RefreshFromCamera();
    ASSERT_EQ(lCase.mFrom, lPanel.m_nLut);
    // Drops the log of the refresh, so the count below covers the click alone.
    Writes();
    ClickPanel(lPanel, lCase.mClick);
    const std::vector<std::string> lWrites = Writes();
    EXPECT_TRUE(Wrote(lWrites, lCase.mWrite)) << lCase.mWrite;
    // Only entries with '=' are parameter writes; others, such as "update", are not counted.
    EXPECT_EQ(1,
              std::count_if(lWrites.begin(), lWrites.end(),
                            [](const std::string& aWrite) { return aWrite.find('=') != std::string::npos; }))
        << lCase.mWrite << ": one write only";
    // The radio shows what the camera holds now.
    const int lShown =
        mScripted->mValues["Flat Field Correction"] != 0 ? 3 : int(mScripted->mValues["User LUT"]);
    EXPECT_EQ(lShown, lPanel.m_nLut) << lCase.mWrite;
  }
  // A read refused as not supported disables "FFC" at the refresh; another failure does not.
  CCommonCntrl& lPanel = *mPage.m_pCommonCntrl;
  // The panel is the one from the last row, and the next two refreshes differ only in the error
  // code. The timeout comes second to show that "FFC" is enabled again and does not stay disabled.
  mScripted->mFailures["get Flat Field Correction"] = QV_RESULT_NOT_SUPPORTED;
  lPanel.RefreshFromCamera();
  EXPECT_FALSE(lPanel.Controls().IsEnabled(Panel::IDC_FFC));
  mScripted->mFailures["get Flat Field Correction"] = QV_RESULT_TIMEOUT;
  lPanel.RefreshFromCamera();
  EXPECT_TRUE(lPanel.Controls().IsEnabled(Panel::IDC_FFC));
}

TEST_F(PanelBench, LimitEditsCheckRangeAndOrder) {
  const std::string kOrder = "Temperature Clear can not be greater than Temperature Set";
  const std::string kRange = "You must enter a number between -128 and 127";
  // mBox holds a key, "order" or "range", which the loop turns into the full message. mSet and
  // mClear are the limits the panel must hold afterwards, whether or not the edit was accepted.
  struct Case {
    int mEdit;
    const char* mTyped;
    const char* mBox;  // "" for none
    const char* mWrite;
    int mSet, mClear;
  };
  // Set 60, clear 50 at the start of each.
  const Case kCases[] = {
      {.mEdit = Panel::IDC_ALARM_SET,
       .mTyped = "90",
       .mBox = "",
       .mWrite = "Temperature Alarm Set=90",
       .mSet = 90,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_SET,
       .mTyped = "50",
       .mBox = "order",
       .mWrite = "",
       .mSet = 60,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_SET,
       .mTyped = "40",
       .mBox = "order",
       .mWrite = "",
       .mSet = 60,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_SET,
       .mTyped = "200",
       .mBox = "range",
       .mWrite = "",
       .mSet = 60,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_SET,
       .mTyped = "-129",
       .mBox = "range",
       .mWrite = "",
       .mSet = 60,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_SET, .mTyped = "60", .mBox = "", .mWrite = "", .mSet = 60, .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_CLEAR,
       .mTyped = "-128",
       .mBox = "",
       .mWrite = "Temperature Alarm Clear=-128",
       .mSet = 60,
       .mClear = -128},
      {.mEdit = Panel::IDC_ALARM_CLEAR,
       .mTyped = "60",
       .mBox = "order",
       .mWrite = "",
       .mSet = 60,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_CLEAR,
       .mTyped = "200",
       .mBox = "range",
       .mWrite = "",
       .mSet = 60,
       .mClear = 50},
      {.mEdit = Panel::IDC_ALARM_CLEAR, .mTyped = "50", .mBox = "", .mWrite = "", .mSet = 60, .mClear = 50},
  };
  // Each with the focus gone elsewhere, and with the window still naming the edit as its focused
  // control (a window that is not the active one, or has just stopped being it).
  for (const Case& lCase : kCases)
    for (const bool lStillNamed : {false, true}) {
      SCOPED_TRACE(lStillNamed ? "the edit still named focused" : "the focus elsewhere");
      mScripted.reset();
      CCommonCntrl& lPanel = ScriptedPanel();
      // Collects the boxes in mShown for as long as it is in scope. It is made anew for each run,
      // so the count of one box belongs to this edit only.
      qvp::ui::ScriptedMessageBoxes lBoxes;
      lPanel.Controls().SetText(lCase.mEdit, lCase.mTyped);
      // Zero names no control, which is the ordinary state once an edit has lost the focus. The
      // other value checks that the edit is still taken when the focus query has not caught up.
      lPanel.Controls().SetFocus(lStillNamed ? lCase.mEdit : 0);
      lPanel.OnKillFocusLimit(lCase.mEdit);
      const std::string lBox = std::string(lCase.mBox) == "order"   ? kOrder
                               : std::string(lCase.mBox) == "range" ? kRange
                                                                    : "";
      if (lBox.empty()) {
        EXPECT_TRUE(lBoxes.mShown.empty()) << lCase.mTyped;
      } else {
        ASSERT_EQ(1u, lBoxes.mShown.size()) << lCase.mTyped;
        EXPECT_EQ(lBox, lBoxes.mShown[0].mText) << lCase.mTyped;
      }
      const std::vector<std::string> lWrites = Writes();
      EXPECT_EQ(
          std::string(lCase.mWrite).empty() ? 0 : 1,
          std::count_if(lWrites.begin(), lWrites.end(),
                        [](const std::string& aWrite) { return aWrite.find('=') != std::string::npos; }))
          << lCase.mTyped;
      if (!std::string(lCase.mWrite).empty()) {
        EXPECT_TRUE(Wrote(lWrites, lCase.mWrite)) << lCase.mTyped;
      }
      EXPECT_EQ(lCase.mSet, lPanel.m_nAlarmSet) << lCase.mTyped;
      EXPECT_EQ(lCase.mClear, lPanel.m_nAlarmClear) << lCase.mTyped;
      // The edit must show the limit that is held. After a refusal the typed text is replaced, so
      // 200 typed into set reads 60 again.
      EXPECT_EQ(std::to_string(lCase.mEdit == Panel::IDC_ALARM_SET ? lCase.mSet : lCase.mClear),
                lPanel.Controls().GetText(lCase.mEdit))
          << lCase.mTyped;
    }
  // A limit being typed (the focus in it) is neither taken nor replaced by another control's click.
  mScripted.reset();
  CCommonCntrl& lPanel = ScriptedPanel();
  lPanel.Controls().SetFocus(Panel::IDC_ALARM_SET);
  // Stands for a number only half typed. The click on another check box runs a command while this
  // edit has the focus; taking 9 now would put set below the clear limit of 50.
  lPanel.Controls().SetText(Panel::IDC_ALARM_SET, "9");
  ClickPanel(lPanel, Panel::IDC_IMAGE_REVERSAL);
  EXPECT_EQ(60, lPanel.m_nAlarmSet);
  EXPECT_EQ("9", lPanel.Controls().GetText(Panel::IDC_ALARM_SET));
}

// The arrows move one limit only, never past the other, and write it at the release.
TEST_F(PanelBench, LimitArrowsStopAtTheOtherLimitAndWriteAtRelease) {
  CCommonCntrl& lPanel = ScriptedPanel();
  // Brings clear within two degrees of set: one step up to 59 is allowed and the next, to 60,
  // would make the limits equal.
  mScripted->mValues["Temperature Alarm Clear"] = 58;
  lPanel.RefreshFromCamera();
  Writes();
  qvp::ui::UpDown& lClear = lPanel.GetUpDown(Panel::IDC_ALARM_CLEAR_SPIN);
  // Press changes only the panel's value and its text, and Release writes it. Writing at the
  // release keeps a held arrow from sending every step to the camera.
  lClear.Press(1);
  EXPECT_EQ(59, lPanel.m_nAlarmClear);
  lClear.Release();
  EXPECT_EQ((std::vector<std::string>{"Temperature Alarm Clear=59", "update"}), Writes());
  lClear.Press(1);
  EXPECT_EQ(59, lPanel.m_nAlarmClear) << "clear stays below set";
  EXPECT_EQ("59", lPanel.Controls().GetText(Panel::IDC_ALARM_CLEAR));
  lClear.Release();
  EXPECT_EQ((std::vector<std::string>{"Temperature Alarm Clear=59", "update"}), Writes()) << "what it holds";
  qvp::ui::UpDown& lSet = lPanel.GetUpDown(Panel::IDC_ALARM_SET_SPIN);
  // With clear at 59, a step down from 60 would make both limits 59, so set stays at 60. The
  // release writes the held value all the same.
  lSet.Press(-1);
  EXPECT_EQ(60, lPanel.m_nAlarmSet) << "set stays above clear";
  lSet.Release();
  const std::vector<std::string> lWrites = Writes();
  EXPECT_TRUE(Wrote(lWrites, "Temperature Alarm Set=60"));
  EXPECT_FALSE(Wrote(lWrites, "Temperature Alarm Clear=59")) << "the other limit is left alone";
}

TEST_F(PanelBench, ValueTextsFromTheConsole) {
  CCommonCntrl& lPanel = ScriptedPanel();
  // Look-up table, then flat field: "lt 2" under FFC keeps FFC, "fc off" then shows User 2.
  lPanel.m_nLut = 3;
  // The table named here is remembered even though index 3 stays shown, and that is where the 2
  // comes from when flat field correction goes off.
  lPanel.SetLutFromText("lt 2");
  EXPECT_EQ(3, lPanel.m_nLut);
  lPanel.SetLutFromText("fc off");
  EXPECT_EQ(2, lPanel.m_nLut);
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_LUT_USER2));

  lPanel.SetTemperatureLimitsFromText("70C 65C");
  EXPECT_EQ(70, lPanel.m_nAlarmSet);
  EXPECT_EQ(65, lPanel.m_nAlarmClear);
  // Clear above set makes the whole text invalid, so neither limit changes and the panel keeps 70
  // and 65 from the line before.
  lPanel.SetTemperatureLimitsFromText("65C 70C");
  EXPECT_EQ(70, lPanel.m_nAlarmSet);
  EXPECT_EQ(65, lPanel.m_nAlarmClear);
  EXPECT_EQ("70", lPanel.Controls().GetText(Panel::IDC_ALARM_SET));

  lPanel.SetTemperatureAlarmFromText("on");
  EXPECT_TRUE(HasTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL, 5000));
  EXPECT_FALSE(lPanel.Controls().IsEnabled(Panel::IDC_ALARM_CLEAR_SPIN));
  EXPECT_EQ(Panel::IDI_LED_GREY, lPanel.GetLampIcon()) << "the lamp is not updated";
  lPanel.SetTemperatureAlarmFromText("ta off");
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_TEMPERATURE_POLL));

  // A depth text writes the type; one naming no depth writes nothing.
  lPanel.SetBitDepthFromText("12");
  EXPECT_EQ(2, lPanel.m_nBitDepth);
  EXPECT_TRUE(Wrote(Writes(), "Pixel Type=1114115"));  // GRAYSCALE_12_NORMALIZED
  lPanel.SetBitDepthFromText("16");
  EXPECT_EQ(2, lPanel.m_nBitDepth);
  EXPECT_TRUE(Writes().empty());

  // Taps, like depth, are written to the camera from a text. "2" chooses dual and asks for an
  // align, and "off" goes back to single with a quantity of 1.
  lPanel.SetTapsFromText("2");
  EXPECT_EQ(1, mPage.mAligns);
  EXPECT_TRUE(Wrote(Writes(), "Tap Quantity=2"));
  lPanel.SetTapsFromText("off");
  EXPECT_TRUE(Wrote(Writes(), "Tap Quantity=1"));
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_TAPS_SINGLE));

  // The reply carries an echoed command line before the value. Only the line with the temperature
  // is shown, with its leading space kept and its line end removed.
  lPanel.SetTemperatureFromText("gct\r\n 45.50 C\r\n");
  EXPECT_EQ(" 45.50 C", lPanel.Controls().GetText(Panel::IDC_CURRENT_TEMPERATURE));
  // Both texts are a single line without a line break and neither is taken, not even the one with
  // a C, so the last good reading stays.
  for (const char* lKept : {"45.50", " 44.00C"}) {
    lPanel.SetTemperatureFromText(lKept);
    EXPECT_EQ(" 45.50 C", lPanel.m_strCurrentTemperature) << lKept;
  }
  lPanel.SetSpeedFromText("  12.50 :: ");
  EXPECT_EQ("Speed: 12.50 fps", lPanel.Controls().GetText(Panel::IDC_SPEED));
  lPanel.SetExposureFromText("1234 us");
  EXPECT_EQ("Exposure: 1234.00 uSec", lPanel.Controls().GetText(Panel::IDC_EXPOSURE));
  lPanel.SetTestModeFromText("tm 2");
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_TEST_PATTERN2));
  lPanel.SetBootModeFromText("u2");
  EXPECT_EQ(2, lPanel.Controls().GetCurSel(Panel::IDC_BOOT_FROM));
  // A text that names no boot mode leaves the earlier choice alone instead of falling back to 0.
  lPanel.SetBootModeFromText("x");
  EXPECT_EQ(2, lPanel.m_nBootMode);
  for (auto lSetter :
       {&CCommonCntrl::SetImageReversalFromText, &CCommonCntrl::SetNegativeImageFromText,
        &CCommonCntrl::SetNoiseCorrectionFromText, &CCommonCntrl::SetDefectCorrectionFromText}) {
    (lPanel.*lSetter)("on");
    (lPanel.*lSetter)("off");
  }
  // Each setter was sent "on" and then "off", so a sum of 0 means that all four flags followed the
  // second text.
  EXPECT_EQ(0, lPanel.m_bImageReversal + lPanel.m_bNegativeImage + lPanel.m_bNoiseCorrection +
                   lPanel.m_bDefectCorrection);
  lPanel.SetNoiseCorrectionFromText("nc on");
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_NOISE_CORRECTION));
  EXPECT_TRUE(Writes().empty()) << "value texts write nothing but depth and taps";
}

TEST(PanelTexts, PureValueTexts) {
  struct Limits {
    const char* mText;
    bool mTaken;
    int mSet = 0, mClear = 0;
  };
  const Limits kLimits[] = {
      {.mText = "70C 65C", .mTaken = true, .mSet = 70, .mClear = 65},
      {.mText = "70 C 65 C", .mTaken = true, .mSet = 70, .mClear = 65},
      {.mText = "65C 70C", .mTaken = false},
      {.mText = "60C 60C", .mTaken = false},
      {.mText = "90 10", .mTaken = true, .mSet = 90, .mClear = 10},  // no "C": after three characters
      {.mText = "9", .mTaken = false},                               // too short: no second number
      {.mText = "", .mTaken = false},
      {.mText = "C", .mTaken = false},
      {.mText = "-5C -10C", .mTaken = true, .mSet = -5, .mClear = -10},
  };
  for (const Limits& lCase : kLimits) {
    // 1000 lies outside the limits' range of -128 to 127, so finding it afterwards proves that a
    // refused text left both outputs untouched.
    int lSet = 1000, lClear = 1000;
    EXPECT_EQ(lCase.mTaken, TemperatureLimitsFromText(lCase.mText, lSet, lClear)) << lCase.mText;
    EXPECT_EQ(lCase.mTaken ? lCase.mSet : 1000, lSet) << lCase.mText;
    EXPECT_EQ(lCase.mTaken ? lCase.mClear : 1000, lClear) << lCase.mText;
  }
  struct Lut {
    int mFrom;
    const char* mText;
    int mTo;
  };
  const Lut kLut[] = {
      {.mFrom = 0, .mText = "lt 1", .mTo = 1},    {.mFrom = 1, .mText = "lt off", .mTo = 0},
      {.mFrom = 3, .mText = "lt 2", .mTo = 3},    {.mFrom = 2, .mText = "fc on", .mTo = 3},
      {.mFrom = 3, .mText = "fc off", .mTo = 0},  {.mFrom = 2, .mText = "fc", .mTo = 2},
      {.mFrom = 1, .mText = "nothing", .mTo = 1},
  };
  for (const Lut& lCase : kLut) {
    // Reset for every row, so that "fc off" from 3 gives 0: no table has been named in that row.
    int lTable = 0;
    EXPECT_EQ(lCase.mTo, LutFromText(lCase.mText, lCase.mFrom, lTable)) << lCase.mText;
  }
  // The table named under flat field correction is the one shown once it goes off.
  int lTable = 1;
  EXPECT_EQ(3, LutFromText("lt 2", 3, lTable));
  EXPECT_EQ(2, LutFromText("fc off", 3, lTable));
  // The order of the tests inside the function matters here: "108" contains both "10" and "8", and
  // the 8 wins.
  EXPECT_EQ(0, BitDepthIndexFromText("108"));
  EXPECT_EQ(1, BitDepthIndexFromText("10"));
  EXPECT_EQ(2, BitDepthIndexFromText("12"));
  EXPECT_EQ(-1, BitDepthIndexFromText("16"));
  // The f decides before the digit is looked at, so "uf2" is mode 0 and not 2. The match is
  // case-sensitive, so "U2" names no mode and gives -1.
  EXPECT_EQ(0, BootModeFromText("uf2"));
  EXPECT_EQ(1, BootModeFromText("u1"));
  EXPECT_EQ(-1, BootModeFromText("U2"));
  EXPECT_EQ(0, TestModeFromText("off"));
  EXPECT_EQ(3, TestModeFromText("tm 3"));
  // Without a number the label is still built around an empty value, which leaves two spaces in
  // the text.
  EXPECT_EQ("Speed:  fps", SpeedFromText(" ::"));
  std::string lTemperature = "kept";
  EXPECT_FALSE(TemperatureFromText("\n", lTemperature));
  EXPECT_TRUE(TemperatureFromText("a\nb\n12C\nd", lTemperature));
  EXPECT_EQ("12C", lTemperature);
}

TEST_F(PanelBench, LoadRefreshesTheTabsWhateverTheResult) {
  CCommonCntrl& lPanel = ScriptedPanel();
  lPanel.OnLoadUserSpace2();
  EXPECT_EQ(2, lPanel.m_nLoadSpace);
  EXPECT_EQ(1, mPage.mRefreshes);
  mScripted->mFailures["update"] = QV_RESULT_TIMEOUT;
  // Changed behind the panel's back, so the panel can show 3 only if it reads the camera again
  // after the failed load.
  mScripted->mValues["Test Mode"] = 3;
  lPanel.OnLoadFactory();
  EXPECT_EQ(0, lPanel.m_nLoadSpace);
  EXPECT_EQ(2, mPage.mRefreshes);
  EXPECT_EQ(3, lPanel.m_nTestMode) << "the panel re-read the camera";
  EXPECT_FALSE(mPage.mReported.empty());
}

TEST_F(PanelBench, DefectMapShowsOnlyWithText) {
  ScriptedPanel();
  MapRecordingPanel& lPanel = Recording();
  (*mTexts)["Defective Pixels Map"] = "";
  lPanel.OnCommand(Panel::IDC_DEFECT_MAP);
  EXPECT_TRUE(lPanel.mMaps.empty());
  EXPECT_TRUE(mPage.mReported.empty());
  (*mTexts)["Defective Pixels Map"] = "Defects\r\n1:col=5\trow=7\r\n";
  lPanel.OnCommand(Panel::IDC_DEFECT_MAP);
  EXPECT_EQ((std::vector<std::string>{"Defects\r\n1:col=5\trow=7\r\n"}), lPanel.mMaps);
  mScripted->mFailures["get Defective Pixels Map"] = QV_RESULT_TIMEOUT;
  // With the entry gone the text read returns QV_RESULT_NOT_FOUND, since that overload looks only
  // in mTexts. The map count stays at 1 from the successful read before.
  mTexts->clear();
  lPanel.OnCommand(Panel::IDC_DEFECT_MAP);
  EXPECT_EQ(1u, lPanel.mMaps.size());
  EXPECT_EQ(1u, mPage.mReported.size()) << "a failed read is told";
}

// Typed lines reach the panel through the page's follow-up.
TEST_F(PanelBench, ConsoleLinesReachThePanel) {
  CCommonCntrl& lPanel = FamilyPanel();
  CTerminal& lConsole = *mPage.m_pTerminal;
  struct Case {
    const char* mLine;
    int mChecked;
  };
  const Case kCases[] = {
      {.mLine = "stm 2", .mChecked = Panel::IDC_TEST_PATTERN2},
      {.mLine = "sni on", .mChecked = Panel::IDC_NEGATIVE_IMAGE},
      {.mLine = "sir on", .mChecked = Panel::IDC_IMAGE_REVERSAL},
      {.mLine = "sta on", .mChecked = Panel::IDC_ALARM_ENABLE},
  };
  for (const Case& lCase : kCases) {
    lConsole.Controls().SetText(CTerminal::IDC_INPUT, lCase.mLine);
    lConsole.OnInputChar('\r');
    // The command list must hold the typed line and nothing else, so these follow-ups take the new
    // value from the console's own exchange and do not ask the camera again.
    EXPECT_EQ((std::vector<std::string>{lCase.mLine}), mCamera.TakeCommands());
    EXPECT_TRUE(lPanel.Controls().GetCheck(lCase.mChecked)) << lCase.mLine;
  }
  EXPECT_TRUE(HasTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL, 5000));
  // "gws" refreshes everything: the panel re-reads the camera.
  mCamera.SetSetting("tm", "off");
  lConsole.Controls().SetText(CTerminal::IDC_INPUT, "gws");
  lConsole.OnInputChar('\r');
  EXPECT_TRUE(lPanel.Controls().GetCheck(Panel::IDC_TEST_OFF));
}

// With the alarm on, every key typed into the console postpones the poll by a full period.
TEST_F(PanelBench, TypingPostponesTheTemperaturePoll) {
  mCamera.SetSetting("ta", "on");
  FamilyPanel();
  CTerminal& lConsole = *mPage.m_pTerminal;
  auto lPolls = [this] {
    const auto lCount =
        std::count(mPage.mFired.begin(), mPage.mFired.end(), QvExternalProgramPage::TIMER_TEMPERATURE_POLL);
    mPage.mFired.clear();
    return lCount;
  };
  // Starts a fresh period at a known moment, as the clock also moves during the set-up's camera
  // exchanges. The call to lPolls() then throws away polls recorded up to here.
  lConsole.OnInputChar('g');
  lPolls();
  // Taking the first key as 0 ms, the poll is due at 5000. The second key at 4000 moves it to
  // 9000, so nothing has fired at 8000 and exactly one poll fires at 9000.
  mClock.AdvanceMs(4000);
  lConsole.OnInputChar('s');
  mClock.AdvanceMs(4000);
  EXPECT_EQ(0, lPolls());
  mClock.AdvanceMs(1000);
  EXPECT_EQ(1, lPolls());
  // Alarm off: keys leave the poll alone (there is none).
  lConsole.Controls().SetText(CTerminal::IDC_INPUT, "sta off");
  lConsole.OnInputChar('\r');
  // A key typed after the alarm went off must not start the timer again, which a postpone that
  // restarts it unconditionally would do.
  lConsole.OnInputChar('x');
  EXPECT_EQ(0u, mPage.GetTimers().count(QvExternalProgramPage::TIMER_TEMPERATURE_POLL));
}

// The panel below the tabs in the shown page: Enter and Escape in a limit edit close nothing, the
// hidden controls stay hidden and the lamp is a drawn grey disc while the alarm is off.
TEST_F(PanelBench, PanelSitsBelowTheTabsInTheShownPage) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  CreateCamera();
  // Uses a page of its own instead of mPage, which is bound to the headless store, because this
  // test needs real widgets. It is declared before the sheet and so outlives it.
  QvExternalProgramPage lPage;
  qvp::ui::PropertySheet lSheet("OrvexGigE");
  lSheet.AddPage(&lPage);
  // The checks run while DoModal below has the sheet open, since only then does the panel have a
  // visible window. They end by rejecting the dialog, which lets DoModal return.
  qvtest::WhileModal([&] {
    ASSERT_NE(nullptr, lPage.m_pCommonCntrl);
    CCommonCntrl& lPanel = *lPage.m_pCommonCntrl;
    ASSERT_TRUE(lPanel.HasWindow());
    EXPECT_TRUE(lPanel.GetWidget()->isVisible());
    auto* lGrid = qobject_cast<QGridLayout*>(lPage.GetWidget()->layout());
    ASSERT_NE(nullptr, lGrid);
    int lRow = 0, lColumn = 0, lRows = 0, lColumns = 0;
    // If the panel were not in the grid, indexOf would give -1 and the zeros would stay, so the
    // check for row 2 would fail.
    lGrid->getItemPosition(lGrid->indexOf(lPanel.GetWidget()), &lRow, &lColumn, &lRows, &lColumns);
    EXPECT_EQ(2, lRow) << "below the tab control";
    EXPECT_EQ(0, lColumn);
    auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lPanel.GetWidget(), Panel::IDC_ALARM_SET));
    ASSERT_NE(nullptr, lEdit);
    lEdit->setFocus();
    // A Qt dialog normally takes Return as its default button and Escape as reject, so the edit
    // has to keep both keys for the sheet to remain visible.
    QTest::keyClick(lEdit, Qt::Key_Return);
    QTest::keyClick(lEdit, Qt::Key_Escape);
    EXPECT_TRUE(lSheet.GetWindow()->isVisible());
    QWidget* lArrows = qvp::ui::FindControl(lPanel.GetWidget(), Panel::IDC_ALARM_SET_SPIN);
    ASSERT_NE(nullptr, lArrows);
    EXPECT_TRUE(lArrows->isVisible());
    for (int lId : {Panel::IDC_RGGB, Panel::IDC_CAMERA_INFO, Panel::IDC_AUX2})
      EXPECT_FALSE(lPanel.Controls().IsShown(lId)) << lId;
    // One entry for each boot mode index, 0 to 2.
    EXPECT_EQ(3, lPanel.Controls().GetItemCount(Panel::IDC_BOOT_FROM));
    auto* lLampLabel = qobject_cast<QLabel*>(qvp::ui::FindControl(lPanel.GetWidget(), Panel::IDC_ALARM_LAMP));
    ASSERT_NE(nullptr, lLampLabel);
    EXPECT_EQ(QSize(16, 16), lLampLabel->size());
    const QImage lLamp = lLampLabel->pixmap().toImage();
    ASSERT_EQ(QSize(16, 16), lLamp.size());
    // The centre of the 16 by 16 picture lies well inside the disc. Equal red, green and blue make
    // it grey whatever its brightness, and the corner at (0, 0) lies outside the circle and must
    // be fully transparent.
    const QColor lCentre = lLamp.pixelColor(8, 8);
    EXPECT_EQ(lCentre.red(), lCentre.green()) << "grey while the alarm is off";
    EXPECT_EQ(lCentre.green(), lCentre.blue());
    EXPECT_GT(lCentre.alpha(), 200);
    EXPECT_EQ(0, lLamp.pixelColor(0, 0).alpha()) << "a disc, not a square";
    lSheet.GetWindow()->reject();
  });
  lSheet.DoModal();
}

}  // namespace
