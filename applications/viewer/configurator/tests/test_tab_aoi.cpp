// The configurator's area-of-interest tab over a headless store, against a scripted camera whose
// writes are recorded and refused at will: the up-down steps and their parity with dual taps, the
// markers, the edits, the alignment to tap pairs, the enabling and the console's texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/timers.h>
#include <qvp/ui/updown.h>

#include "CommonCntrl.h"
#include "ConfiguratorPage.h"
#include "TabAOI.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"

namespace {

using Aoi = CTabAOI;

// Keeps the codes of failed camera calls in a vector where the tests can count them, and ignores
// timer events, so a timer can never start camera traffic of its own.
class AoiRecordingPage : public QvExternalProgramPage {
 public:
  // Collects one entry per reported failure; the tests compare the number of entries and not the
  // codes.
  void ReportCameraError(unsigned long aCode) override { mReported.push_back(aCode); }
  void OnTimer(uint32_t) override {}
  std::vector<unsigned long> mReported;
};

// MakeTab builds a scripted camera, points the host at it, and creates the panel and the tab on
// the page. A test then calls the tab's handlers directly, and Edges() reads from the camera's log
// what they wrote. The page works on a headless control store, so no window is needed.
class AoiBench : public bridgetest::FamilyBridge {
 protected:
  AoiBench() {
    mNetwork = "127.73.";
    mPage.UseControls(&mPageControls);
  }
  // The order is that of dependence: the tab and the panel were made with the page's address and
  // go first, then the camera, which was built on mGrabber, and the base class's own teardown
  // comes last.
  void TearDown() override {
    mPage.m_pTabAOI.reset();
    mPage.m_pCommonCntrl.reset();
    mScripted.reset();
    FamilyBridge::TearDown();
  }

  // An HT26 in window mode both ways, horizontally 10..101, vertically 21..220; the panel holds the taps.
  CTabAOI& MakeTab(bool aDual, const char* aModel = "KVR-HT26--G", int aModelIndex = 2) {
    // Replaces the camera of an earlier call, which is why tests that loop over cases drop the old
    // tab before they call MakeTab again.
    mScripted = std::make_unique<bridgetest::ScriptedCamera>(mGrabber.get());
    mScripted->mModel = aModel;
    mScripted->mValues = {{"Size X", 92},
                          {"Size Y", 200},
                          {"Offset X", 0},
                          {"Offset Y", 0},
                          {"Horizontal Window Mode", 1},
                          {"Horizontal Window Position Left", 10},
                          {"Horizontal Window Position Right", 101},
                          {"Vertical Window Mode", 1},
                          {"Vertical Window Top Lines", 21},
                          {"Vertical Window Bottom Lines", 220}};
    mHostCamera = mScripted.get();
    mPage.m_Bridge.GetCameraModel();
    mPage.UpdateCameraDescription();
    // Set by hand after the description is updated, so the index the test asked for holds whatever
    // the model's name is. The enabling test uses this to vary the index under one name.
    mPage.m_nModelIndex = aModelIndex;
    mPage.m_pCommonCntrl = std::make_unique<CCommonCntrl>(&mPage);
    mPage.m_pCommonCntrl->Create(nullptr);
    // 1 means dual taps and 0 single. The field is set without the panel's command handler, so no
    // alignment is set off while the window still has to read 10..101.
    mPage.m_pCommonCntrl->m_nTaps = aDual ? 1 : 0;
    mPage.m_pTabAOI = std::make_unique<CTabAOI>(&mPage);
    mPage.m_pTabAOI->Create(nullptr);
    // Loads the scripted window into the tab and seeds its last accepted values; the log is
    // cleared afterwards, so Edges() reports the test's own writes and not those of the set-up.
    mPage.m_pTabAOI->RefreshFromCamera();
    mScripted->mLog.clear();
    return *mPage.m_pTabAOI;
  }
  // The edge writes since the last call: "L=11", "R=100", "T=5", "B=20", "HM=1", "VM=1".
  std::vector<std::string> Edges() {
    // Maps the start of a log line to its short form; the value after the equals sign is kept, so
    // "Vertical Window Top Lines=22" becomes "T=22".
    static const std::pair<const char*, const char*> kShort[] = {
        {"Horizontal Window Position Left=", "L="}, {"Horizontal Window Position Right=", "R="},
        {"Vertical Window Top Lines=", "T="},       {"Vertical Window Bottom Lines=", "B="},
        {"Horizontal Window Mode=", "HM="},         {"Vertical Window Mode=", "VM="}};
    std::vector<std::string> lEdges;
    // The exchange takes the log and leaves an empty one, so the same write is never reported
    // twice. Lines that match no prefix, such as "Size X=24", are dropped here, and a test that
    // wants them must read mLog before calling this.
    for (const std::string& lWrite : std::exchange(mScripted->mLog, {}))
      for (const auto& [lLong, lShort] : kShort)
        if (lWrite.rfind(lLong, 0) == 0) lEdges.push_back(lShort + lWrite.substr(std::string(lLong).size()));
    return lEdges;
  }
  // A timer counts as running while it is listed by the page, that is, from its start until it is
  // killed; its time need not have come.
  bool ReadbacksRunning() const {
    return mPage.GetTimers().count(QvExternalProgramPage::TIMER_SPEED_READBACK) != 0;
  }
  // Clears what earlier steps started, so that a following ReadbacksRunning() speaks for the next
  // action alone.
  void ForgetReadbacks() {
    mPage.KillPageTimer(QvExternalProgramPage::TIMER_SPEED_READBACK);
    mPage.KillPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_READBACK);
  }
  // Does what a click on a radio button does: the store does not clear the neighbours by itself,
  // so the whole group is set before the command is sent. A handler that refuses the change
  // therefore has to put the buttons back.
  void Click(CTabAOI& aTab, int aId, std::initializer_list<int> aGroup) {
    for (int lId : aGroup) aTab.Controls().SetCheck(lId, lId == aId);
    aTab.OnCommand(aId);
  }

  // The page's timers are only recorded here: none runs on the bench's clock, which the camera's
  // exchanges move from another thread (a read-back there would race the test's own camera calls).
  qvp::ui::HeadlessControls mPageControls{QvExternalProgramPage::GetControlTable()};
  // Declared after mPageControls and so destroyed before it, since the page was given that store's
  // address.
  AoiRecordingPage mPage;
  std::unique_ptr<bridgetest::ScriptedCamera> mScripted;
};

// Two refreshes against changed camera values separate the current window, which follows the
// camera, from the last accepted one, which is taken at the first refresh.
TEST_F(AoiBench, RefreshReadsTheWindowsAndSeedsTheLastAcceptedOnce) {
  CTabAOI& lTab = MakeTab(false);
  EXPECT_EQ(10, lTab.m_nLeft);
  EXPECT_EQ(101, lTab.m_nRight);
  // The edges are inclusive: 101 - 10 + 1 = 92 columns, and below 220 - 21 + 1 = 200 lines.
  EXPECT_EQ("92", lTab.Controls().GetText(Aoi::IDC_WIDTH));
  EXPECT_EQ("200", lTab.Controls().GetText(Aoi::IDC_HEIGHT));
  EXPECT_EQ(10, lTab.Slider(Aoi::IDC_HORZ_SLIDER).GetMarkerValue(0));
  EXPECT_EQ(220, lTab.Slider(Aoi::IDC_VERT_SLIDER).GetMarkerValue(1));
  EXPECT_EQ(Aoi::SLIDER_INIT_FLAGS, lTab.Slider(Aoi::IDC_HORZ_SLIDER).Flags());
  EXPECT_EQ(21, lTab.m_nLastTop);
  // Changes the camera behind the tab's back, as no write of the tab would, so the next refresh
  // meets a top edge that differs from the last accepted one.
  mScripted->mValues["Vertical Window Top Lines"] = 30;
  lTab.RefreshFromCamera();
  EXPECT_EQ(30, lTab.m_nTop);
  EXPECT_EQ(21, lTab.m_nLastTop) << "seeded only while -1";
  EXPECT_TRUE(Edges().empty()) << "a refresh writes nothing";
}

// A press shows the step and the release writes it. With dual taps a horizontal step is 2, and the
// written start is odd and the written end even. Vertical steps stay at 1 with dual taps, since
// the pairing concerns columns.
TEST_F(AoiBench, UpDownStepsAndParity) {
  struct Case {
    bool mDual;
    int mSpin;
    int mDirection;
    int mShown;                         // after the click
    std::vector<std::string> mWritten;  // at the release
  };
  // With dual taps the rounding at the release widens the window: a start of 10 + 2 = 12 is
  // written as 11 and 10 - 2 = 8 as 7, while an end of 101 - 2 = 99 is written as 100 and 103 as
  // 104. With single taps the shown value is written as it is.
  const Case kCases[] = {
      {.mDual = true, .mSpin = Aoi::IDC_LEFT_SPIN, .mDirection = 1, .mShown = 12, .mWritten = {"L=11"}},
      {.mDual = true, .mSpin = Aoi::IDC_LEFT_SPIN, .mDirection = -1, .mShown = 8, .mWritten = {"L=7"}},
      {.mDual = true, .mSpin = Aoi::IDC_RIGHT_SPIN, .mDirection = -1, .mShown = 99, .mWritten = {"R=100"}},
      {.mDual = true, .mSpin = Aoi::IDC_RIGHT_SPIN, .mDirection = 1, .mShown = 103, .mWritten = {"R=104"}},
      {.mDual = false, .mSpin = Aoi::IDC_LEFT_SPIN, .mDirection = 1, .mShown = 11, .mWritten = {"L=11"}},
      {.mDual = false, .mSpin = Aoi::IDC_RIGHT_SPIN, .mDirection = 1, .mShown = 102, .mWritten = {"R=102"}},
      {.mDual = true, .mSpin = Aoi::IDC_TOP_SPIN, .mDirection = 1, .mShown = 22, .mWritten = {"T=22"}},
      {.mDual = true, .mSpin = Aoi::IDC_BOTTOM_SPIN, .mDirection = -1, .mShown = 219, .mWritten = {"B=219"}},
  };
  for (const Case& lCase : kCases) {
    // The old tab goes before MakeTab replaces the camera and the panel it works with; every case
    // then starts again from 10..101 and 21..220.
    mPage.m_pTabAOI.reset();
    CTabAOI& lTab = MakeTab(lCase.mDual);
    // Finds the edit that belongs to the arrows, since the step shows there.
    const int lEdit = lCase.mSpin == Aoi::IDC_LEFT_SPIN    ? Aoi::IDC_LEFT
                      : lCase.mSpin == Aoi::IDC_RIGHT_SPIN ? Aoi::IDC_RIGHT
                      : lCase.mSpin == Aoi::IDC_TOP_SPIN   ? Aoi::IDC_TOP
                                                           : Aoi::IDC_BOTTOM;
    qvp::ui::UpDown& lSpin = lTab.GetUpDown(lCase.mSpin);
    lSpin.Press(lCase.mDirection);
    EXPECT_EQ(std::to_string(lCase.mShown), lTab.Controls().GetText(lEdit))
        << lCase.mSpin << " " << lCase.mDirection;
    EXPECT_TRUE(Edges().empty()) << "nothing written before the release";
    lSpin.Release();
    EXPECT_EQ(lCase.mWritten, Edges()) << lCase.mSpin << " " << lCase.mDirection;
  }
}

// A refused vertical write puts value, marker and text back to the last accepted window, whether
// it came from the arrows or from a marker. The horizontal edge has no such return, and the last
// lines pin that difference.
TEST_F(AoiBench, RefusedVerticalWritesReturnToTheLastAcceptedWindow) {
  CTabAOI& lTab = MakeTab(false);
  // Failures are keyed by "set " and the parameter's name and stay until they are removed, so both
  // the release and the marker move below are refused.
  mScripted->mFailures["set Vertical Window Bottom Lines"] = QV_RESULT_TIMEOUT;
  // The up-down's release.
  qvp::ui::UpDown& lBottom = lTab.GetUpDown(Aoi::IDC_BOTTOM_SPIN);
  // The press takes the bottom from 220 to 219; the refused write at the release must bring it
  // back to 220.
  lBottom.Press(-1);
  lBottom.Release();
  EXPECT_EQ(220, lTab.m_nBottom);
  EXPECT_EQ(220, lTab.Slider(Aoi::IDC_VERT_SLIDER).GetMarkerValue(1));
  EXPECT_EQ("220", lTab.Controls().GetText(Aoi::IDC_BOTTOM));
  // A marker: both markers go back.
  lTab.Slider(Aoi::IDC_VERT_SLIDER).SetMarkerValue(1, 300);
  // The handler is called without a drag, so the marker was placed at 300 first; otherwise the
  // return to 220 would prove nothing.
  lTab.OnMarkerMoved(Aoi::IDC_VERT_SLIDER, 1, 300);
  EXPECT_EQ(220, lTab.Slider(Aoi::IDC_VERT_SLIDER).GetMarkerValue(1));
  EXPECT_EQ(21, lTab.Slider(Aoi::IDC_VERT_SLIDER).GetMarkerValue(0));
  // One report for the up-down's release and one for the marker: a refusal is put back on the
  // screen and reported as well.
  EXPECT_EQ(2u, mPage.mReported.size());
  // A refused horizontal write leaves the markers where they were dragged.
  mScripted->mFailures["set Horizontal Window Position Right"] = QV_RESULT_TIMEOUT;
  lTab.Slider(Aoi::IDC_HORZ_SLIDER).SetMarkerValue(1, 150);
  lTab.OnMarkerMoved(Aoi::IDC_HORZ_SLIDER, 1, 150);
  EXPECT_EQ(150, lTab.Slider(Aoi::IDC_HORZ_SLIDER).GetMarkerValue(1));
}

// A marker's value is held within the record's limits and may not pass the opposite edge; the
// result is written at once, with no release to wait for.
TEST_F(AoiBench, MarkersClampToTheRecordAndTheOtherEdge) {
  CTabAOI& lTab = MakeTab(false);
  // The vertical limits and the left minimum are taken from the record itself, so the expected
  // texts follow the model's data.
  const CameraDescription& lRecord = mPage.m_Description;
  struct Case {
    int mSlider, mIndex, mValue;
    std::string mWritten;
  };
  // The cases share one tab and depend on their order. The first puts the bottom at vLineMax, so a
  // top of 5000 is held there. With the top at vLineMax, a bottom of 10 is then held at the same
  // line and written again, although it did not change. In the last case 500 is held at the right
  // edge, 101.
  const Case kCases[] = {
      {.mSlider = Aoi::IDC_VERT_SLIDER,
       .mIndex = 1,
       .mValue = lRecord.vLineMax + 50,
       .mWritten = "B=" + std::to_string(lRecord.vLineMax)},
      {.mSlider = Aoi::IDC_VERT_SLIDER,
       .mIndex = 0,
       .mValue = 0,
       .mWritten = "T=" + std::to_string(lRecord.vLineMin)},
      {.mSlider = Aoi::IDC_VERT_SLIDER,
       .mIndex = 0,
       .mValue = 5000,
       .mWritten = "T=" + std::to_string(lRecord.vLineMax)},
      {.mSlider = Aoi::IDC_VERT_SLIDER,
       .mIndex = 1,
       .mValue = 10,
       .mWritten = "B=" + std::to_string(lRecord.vLineMax)},
      {.mSlider = Aoi::IDC_HORZ_SLIDER,
       .mIndex = 0,
       .mValue = 0,
       .mWritten = "L=" + std::to_string(lRecord.hLeftMin)},
      {.mSlider = Aoi::IDC_HORZ_SLIDER, .mIndex = 0, .mValue = 500, .mWritten = "L=101"},
  };
  for (const Case& lCase : kCases) {
    lTab.OnMarkerMoved(lCase.mSlider, lCase.mIndex, lCase.mValue);
    const std::vector<std::string> lEdges = Edges();
    EXPECT_EQ(std::vector<std::string>{lCase.mWritten}, lEdges)
        << lCase.mSlider << " " << lCase.mIndex << " " << lCase.mValue;
  }
}

// Leaving an edit commits its text: a value outside the record brings a message and the old value,
// an unchanged one is not written, and a pending step forces the write.
TEST_F(AoiBench, TypedEdgesCheckTheRecordAndWriteOnlyAChange) {
  CTabAOI& lTab = MakeTab(false, "KVR-HT17--G", 1);
  // The message's text below is built from these two limits, so the test stops here if the record
  // has others.
  ASSERT_EQ(1, mPage.m_Description.hLeftMin);
  ASSERT_EQ(999, mPage.m_Description.hLeftMax);
  // One value just below the range and one just above it.
  for (const char* lTyped : {"0", "1000"}) {
    // Made anew for each value, so the count of one message holds for this value alone. It also
    // answers the box, which would otherwise wait for a user.
    qvp::ui::ScriptedMessageBoxes lBoxes;
    lTab.Controls().SetText(Aoi::IDC_LEFT, lTyped);
    lTab.OnKillFocusEdit(Aoi::IDC_LEFT);
    ASSERT_EQ(1u, lBoxes.mShown.size()) << lTyped;
    EXPECT_EQ("You must enter a number between 1 and 999", lBoxes.mShown[0].mText);
    EXPECT_EQ("10", lTab.Controls().GetText(Aoi::IDC_LEFT)) << "the start back from marker 0";
    EXPECT_TRUE(Edges().empty());
  }
  // Unchanged: nothing; a pending step makes the commit write.
  lTab.OnKillFocusEdit(Aoi::IDC_LEFT);
  EXPECT_TRUE(Edges().empty());
  // The flag a step of the left arrows would leave behind. The text is still 10, yet the commit
  // must write it, and it must clear the flag or every later loss of focus would write again.
  lTab.m_bLeftSpinPending = true;
  lTab.OnKillFocusEdit(Aoi::IDC_LEFT);
  EXPECT_EQ((std::vector<std::string>{"L=10"}), Edges());
  EXPECT_FALSE(lTab.m_bLeftSpinPending);
  // A valid change on a vertical edge: the typed 300 goes to the camera and marker 1 of the
  // vertical slider moves with it.
  lTab.Controls().SetText(Aoi::IDC_BOTTOM, "300");
  lTab.OnKillFocusEdit(Aoi::IDC_BOTTOM);
  EXPECT_EQ((std::vector<std::string>{"B=300"}), Edges());
  EXPECT_EQ(300, lTab.Slider(Aoi::IDC_VERT_SLIDER).GetMarkerValue(1));
}

// The alignment narrows the window, unlike the arrows: the start goes up to an odd column and the
// end down to an even one.
TEST_F(AoiBench, AlignToTapsWritesTheOddStartThenTheEvenEnd) {
  struct Case {
    int mLeft, mRight;
    const char* mRefused;
    std::vector<std::string> mWritten;
  };
  // In the third case the end, 100, is even already but is written with the start, so one edge out
  // of place writes both. In the last one the start is refused and the end is not tried: R=100
  // would have been logged, since that write is not set to fail.
  const Case kCases[] = {
      {.mLeft = 10, .mRight = 101, .mRefused = "", .mWritten = {"L=11", "R=100"}},
      {.mLeft = 11, .mRight = 100, .mRefused = "", .mWritten = {}},
      {.mLeft = 10, .mRight = 100, .mRefused = "", .mWritten = {"L=11", "R=100"}},
      {.mLeft = 10, .mRight = 101, .mRefused = "set Horizontal Window Position Left", .mWritten = {}},
  };
  for (const Case& lCase : kCases) {
    mPage.m_pTabAOI.reset();
    CTabAOI& lTab = MakeTab(true);
    // Set in the tab alone; the scripted camera still holds 10..101, so the alignment is seen to
    // work from the tab's values.
    lTab.m_nLeft = lCase.mLeft;
    lTab.m_nRight = lCase.mRight;
    if (*lCase.mRefused) mScripted->mFailures[lCase.mRefused] = QV_RESULT_TIMEOUT;
    // With false nothing is written, even though the panel says dual taps and most of the cases
    // need aligning; the page's handler below does the work.
    lTab.AlignToTaps(false);
    EXPECT_TRUE(Edges().empty());
    mPage.OnAlignAoiToTaps();
    EXPECT_EQ(lCase.mWritten, Edges()) << lCase.mLeft << ".." << lCase.mRight;
  }
}

// First the model index decides which modes are offered, then the mode decides whether the edges
// can be used. The second half goes on with the tab of the last case, index 1.
TEST_F(AoiBench, EnablingFollowsModeAndModel) {
  struct Case {
    int mModelIndex;
    bool mCenter, mVerticalWindow;
  };
  // The camera's name is the same in all four, so the differences come from the index: 7 and 8
  // offer centre and vertical window, 3 offers neither, and 1 the vertical window alone.
  const Case kCases[] = {{.mModelIndex = 7, .mCenter = true, .mVerticalWindow = true},
                         {.mModelIndex = 8, .mCenter = true, .mVerticalWindow = true},
                         {.mModelIndex = 3, .mCenter = false, .mVerticalWindow = false},
                         {.mModelIndex = 1, .mCenter = false, .mVerticalWindow = true}};
  for (const Case& lCase : kCases) {
    mPage.m_pTabAOI.reset();
    CTabAOI& lTab = MakeTab(false, "KVR-HT26--G", lCase.mModelIndex);
    EXPECT_EQ(lCase.mCenter, lTab.Controls().IsEnabled(Aoi::IDC_HORZ_CENTER)) << lCase.mModelIndex;
    EXPECT_EQ(lCase.mVerticalWindow, lTab.Controls().IsEnabled(Aoi::IDC_VERT_WINDOW)) << lCase.mModelIndex;
  }
  CTabAOI& lTab = *mPage.m_pTabAOI;
  const std::initializer_list<int> kHorz = {Aoi::IDC_HORZ_NORMAL, Aoi::IDC_HORZ_WINDOW, Aoi::IDC_HORZ_BINNING,
                                            Aoi::IDC_HORZ_CENTER};
  // The scripted camera is in window mode, so the slider, the edits and the arrows of the
  // horizontal edges start enabled.
  for (int lId :
       {Aoi::IDC_HORZ_SLIDER, Aoi::IDC_LEFT, Aoi::IDC_RIGHT, Aoi::IDC_LEFT_SPIN, Aoi::IDC_RIGHT_SPIN})
    EXPECT_TRUE(lTab.Controls().IsEnabled(lId)) << lId;
  // Kills the timers the set-up may have started, so that the read-back seen after the click comes
  // from the mode change.
  ForgetReadbacks();
  Click(lTab, Aoi::IDC_HORZ_BINNING, kHorz);
  EXPECT_EQ((std::vector<std::string>{"HM=2"}), Edges());
  EXPECT_TRUE(ReadbacksRunning());
  // Outside window mode there are no edges to set, so the same five controls must now be off.
  for (int lId :
       {Aoi::IDC_HORZ_SLIDER, Aoi::IDC_LEFT, Aoi::IDC_RIGHT, Aoi::IDC_LEFT_SPIN, Aoi::IDC_RIGHT_SPIN})
    EXPECT_FALSE(lTab.Controls().IsEnabled(lId)) << lId;
  // Refused: the previous mode at once, the enabling with it, no read-back.
  ForgetReadbacks();
  mScripted->mFailures["set Horizontal Window Mode"] = QV_RESULT_TIMEOUT;
  Click(lTab, Aoi::IDC_HORZ_WINDOW, kHorz);
  // 2 is the binning mode accepted above. Click() had already checked the window button, so the
  // tab has to turn both buttons back, not just keep its number.
  EXPECT_EQ(2, lTab.m_nHorzMode);
  EXPECT_TRUE(lTab.Controls().GetCheck(Aoi::IDC_HORZ_BINNING));
  EXPECT_FALSE(lTab.Controls().GetCheck(Aoi::IDC_HORZ_WINDOW));
  EXPECT_FALSE(lTab.Controls().IsEnabled(Aoi::IDC_LEFT));
  EXPECT_FALSE(ReadbacksRunning());
  // Horizontal edges start no read-back; vertical ones do.
  lTab.OnMarkerMoved(Aoi::IDC_HORZ_SLIDER, 1, 90);
  EXPECT_FALSE(ReadbacksRunning());
  // The timers are still clear from the refused click, so the read-back found next was started by
  // this vertical move.
  lTab.OnMarkerMoved(Aoi::IDC_VERT_SLIDER, 1, 90);
  EXPECT_TRUE(ReadbacksRunning());
}

// Commands typed on the console reach the tab through the page, with the camera's answer, and then
// change the tab's values as well as the camera's.
TEST_F(AoiBench, ConsoleTexts) {
  CTabAOI& lTab = MakeTab(false);
  struct Case {
    const char* mLine;
    std::vector<std::string> mWritten;
    int mFirst, mSecond;
  };
  // The two commands read numbers differently. "shw" goes by the prefix, so 010 is octal 8 and
  // 0x20 is 32; "svw" reads decimal, so 010 is 10.
  const Case kCases[] = {
      {.mLine = "shw 11 110", .mWritten = {"L=11", "R=110"}, .mFirst = 11, .mSecond = 110},
      {.mLine = "shw 010 0x20", .mWritten = {"L=8", "R=32"}, .mFirst = 8, .mSecond = 32},
      {.mLine = "svw 010 20", .mWritten = {"T=10", "B=20"}, .mFirst = 10, .mSecond = 20},
  };
  for (const Case& lCase : kCases) {
    // The command ends in a carriage return, and the answer is its echo followed by a new line and
    // the prompt colon.
    mPage.OnConsoleCommand(std::string(lCase.mLine) + "\r", std::string(lCase.mLine) + "\r\n:", false);
    EXPECT_EQ(lCase.mWritten, Edges()) << lCase.mLine;
    // The second letter tells the commands apart: 'v' in "svw" and 'h' in "shw".
    const bool lVertical = lCase.mLine[1] == 'v';
    EXPECT_EQ(lCase.mFirst, lVertical ? lTab.m_nTop : lTab.m_nLeft) << lCase.mLine;
    EXPECT_EQ(lCase.mSecond, lVertical ? lTab.m_nBottom : lTab.m_nRight) << lCase.mLine;
  }
  // The horizontal window is still 8..32 from the second case, and 32 - 8 + 1 = 25.
  EXPECT_EQ("25", lTab.Controls().GetText(Aoi::IDC_WIDTH));
  // A refused vertical window restores the edges and the last accepted window.
  mScripted->mFailures["set Vertical Window Bottom Lines"] = QV_RESULT_TIMEOUT;
  // The top, 30, is not set to fail, but the refused bottom must undo both edges. They return to
  // 10 and 20, the window of the last "svw" that went through, which shows that a console command
  // also renews the last accepted window.
  mPage.OnConsoleCommand("svw 30 300\r", "svw 30 300\r\n:", false);
  EXPECT_EQ(10, lTab.m_nTop);
  EXPECT_EQ(20, lTab.m_nBottom);
  EXPECT_EQ(10, lTab.m_nLastTop);
  EXPECT_EQ(20, lTab.m_nLastBottom);
  EXPECT_EQ(20, lTab.Slider(Aoi::IDC_VERT_SLIDER).GetMarkerValue(1));
  // "shm w": window mode, the grabber's width from the camera's window, nothing else written.
  mScripted->mValues["Horizontal Window Mode"] = 0;
  // Leaves window mode first, so that the following "shm w" is a real change of mode.
  mPage.OnConsoleCommand("shm b\r", "shm b\r\n:", false);
  EXPECT_EQ(2, lTab.m_nHorzMode);
  // Drops what "shm b" logged, so the checks below see the writes of "shm w" alone.
  mScripted->mLog.clear();
  mPage.OnConsoleCommand("shm w\r", "shm w\r\n:", false);
  EXPECT_EQ(1, lTab.m_nHorzMode);
  EXPECT_TRUE(lTab.Controls().IsEnabled(Aoi::IDC_LEFT));
  // A copy, because Edges() below empties the log and would drop the size line unseen.
  const std::vector<std::string> lLog = mScripted->mLog;
  // The 25 columns of 8..32 rounded down to a multiple of 4 give 24.
  EXPECT_NE(lLog.end(), std::find(lLog.begin(), lLog.end(), "Size X=24")) << "8..32 as a multiple of 4";
  EXPECT_TRUE(Edges().empty());
}

// A camera without a record: the window controls stay off and the sliders get no range; a refused
// vertical mode goes back at once.
TEST_F(AoiBench, NoRecordKeepsTheWindowControlsOff) {
  CTabAOI& lTab = MakeTab(false, "KVR-XX99--G", -1);
  // A right maximum of 0 marks the empty description; the checks below rest on it.
  ASSERT_EQ(0, mPage.m_Description.hRightMax);
  // The mode was read as window, so the controls are off for want of a record and not because of
  // the mode.
  EXPECT_EQ(1, lTab.m_nHorzMode);
  for (int lId :
       {Aoi::IDC_HORZ_SLIDER, Aoi::IDC_LEFT, Aoi::IDC_RIGHT, Aoi::IDC_LEFT_SPIN, Aoi::IDC_RIGHT_SPIN,
        Aoi::IDC_VERT_SLIDER, Aoi::IDC_TOP, Aoi::IDC_BOTTOM, Aoi::IDC_TOP_SPIN, Aoi::IDC_BOTTOM_SPIN})
    EXPECT_FALSE(lTab.Controls().IsEnabled(lId)) << lId;
  EXPECT_EQ(0, lTab.Slider(Aoi::IDC_HORZ_SLIDER).MarkerCount());
  mScripted->mFailures["set Vertical Window Mode"] = QV_RESULT_TIMEOUT;
  ForgetReadbacks();
  // The click is refused: the mode, the button and the timers must look as before, with one error
  // reported.
  Click(lTab, Aoi::IDC_VERT_BINNING, {Aoi::IDC_VERT_NORMAL, Aoi::IDC_VERT_WINDOW, Aoi::IDC_VERT_BINNING});
  EXPECT_EQ(1, lTab.m_nVertMode);
  EXPECT_TRUE(lTab.Controls().GetCheck(Aoi::IDC_VERT_WINDOW));
  EXPECT_FALSE(ReadbacksRunning());
  EXPECT_EQ(1u, mPage.mReported.size());
  // From here the camera accepts writes again, so the way through normal back to window mode is a
  // real one, and the edges must still stay off.
  mScripted->mFailures.clear();
  Click(lTab, Aoi::IDC_VERT_NORMAL, {Aoi::IDC_VERT_NORMAL, Aoi::IDC_VERT_WINDOW, Aoi::IDC_VERT_BINNING});
  Click(lTab, Aoi::IDC_VERT_WINDOW, {Aoi::IDC_VERT_NORMAL, Aoi::IDC_VERT_WINDOW, Aoi::IDC_VERT_BINNING});
  EXPECT_EQ(1, lTab.m_nVertMode);
  EXPECT_FALSE(lTab.Controls().IsEnabled(Aoi::IDC_TOP)) << "still no record";
}

// Against the family's camera: dual taps chosen on the panel move the window 10..101 to tap pairs,
// and the grabber's width follows, rounded down to a multiple of 4.
TEST_F(AoiBench, DualTapsAlignTheCamerasWindow) {
  // Set before the camera is created, so the page finds this window when it sets up its tabs.
  mCamera.SetSetting("hm", "w");
  mCamera.SetSetting("hw", "10 101");
  CreateCamera();
  mPage.SetupCameraControls();
  ASSERT_NE(nullptr, mPage.m_pTabAOI);
  ASSERT_EQ(10, mPage.m_pTabAOI->m_nLeft);
  CCommonCntrl& lPanel = *mPage.m_pCommonCntrl;
  // Both buttons are set by hand, since the store does not clear the single-tap button when the
  // dual one is checked.
  lPanel.Controls().SetCheck(CCommonCntrl::IDC_TAPS_SINGLE, false);
  lPanel.Controls().SetCheck(CCommonCntrl::IDC_TAPS_DUAL, true);
  lPanel.OnCommand(CCommonCntrl::IDC_TAPS_DUAL);
  EXPECT_TRUE(mPage.mReported.empty());
  // 10 goes up to 11 and 101 down to 100, as in the table of the alignment test.
  EXPECT_EQ("11 100", mCamera.GetSetting("hw"));
  uint32_t lSizeX = 0;
  ASSERT_EQ(QV_RESULT_OK, mMade->GetParameter(camera_parameter::SIZE_X, lSizeX));
  // 11..100 is 90 columns, and 90 rounded down to a multiple of 4 is 88.
  EXPECT_EQ(88u, lSizeX);
}

// In the shown page: a marker dragged with the mouse writes the window; a click on an up-down arrow
// moves the edge and its marker.
TEST_F(AoiBench, MouseOnTheShownTab) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  mCamera.SetSetting("hm", "w");
  mCamera.SetSetting("hw", "10 101");
  CreateCamera();
  QvExternalProgramPage lPage;
  qvp::ui::PropertySheet lSheet("OrvexGigE");
  lSheet.AddPage(&lPage);
  // Handed over before DoModal(), which does not return until the sheet closes; the steps run
  // while it is open, and reject() at their end lets it return.
  qvtest::WhileModal([&] {
    ASSERT_NE(nullptr, lPage.m_pTabAOI);
    CTabAOI& lTab = *lPage.m_pTabAOI;
    ASSERT_TRUE(lTab.HasWindow());
    auto* lSlider =
        dynamic_cast<MultiSliderWidget*>(qvp::ui::FindControl(lTab.GetWidget(), Aoi::IDC_HORZ_SLIDER));
    ASSERT_NE(nullptr, lSlider);
    ASSERT_TRUE(lSlider->isVisible());
    // The marker's rectangle and the channel are read next, so they have to be worked out first.
    lSlider->EnsureLayout();
    CMultiSlider& lModel = lSlider->Model();
    const MsRect& lBody = lModel.Marker(1).m_rcBody;
    // The drag starts in the middle of the right edge's marker and ends at the pixel for 400 in
    // the middle of the channel.
    const QPoint lFrom((lBody.left + lBody.right) / 2, (lBody.top + lBody.bottom) / 2);
    const QPoint lTo(lModel.ValueToPixel(400.0f), (lModel.Channel().top + lModel.Channel().bottom) / 2);
    for (const auto& [lType, lAt] :
         {std::pair{QEvent::MouseButtonPress, lFrom}, std::pair{QEvent::MouseMove, lTo},
          std::pair{QEvent::MouseButtonRelease, lTo}}) {
      // Qt wants two things here: the button that caused the event, which is none for a move, and
      // the buttons held after it, which is none for the release.
      QMouseEvent lEvent(lType, QPointF(lAt), lSlider->mapToGlobal(QPointF(lAt)),
                         lType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                         lType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(lSlider, &lEvent);
    }
    // A pixel covers more than one column, so the edge lands near 400; the camera and the edit are
    // then compared with the value it really took.
    const int lRight = lTab.m_nRight;
    EXPECT_NEAR(400, lRight, 4);
    EXPECT_EQ("10 " + std::to_string(lRight), mCamera.GetSetting("hw"));
    EXPECT_EQ(std::to_string(lRight), lTab.Controls().GetText(Aoi::IDC_RIGHT));

    QWidget* lArrows = qvp::ui::FindControl(lTab.GetWidget(), Aoi::IDC_LEFT_SPIN);
    ASSERT_NE(nullptr, lArrows);
    // The down arrow is skipped. Pressed steps the edge from 10 to 11 and released writes it, the
    // same two stages as in the headless tests.
    for (QToolButton* lButton : lArrows->findChildren<QToolButton*>()) {
      if (lButton->arrowType() != Qt::UpArrow) continue;
      emit lButton->pressed();
      emit lButton->released();
    }
    EXPECT_EQ(11, lTab.m_nLeft);
    EXPECT_EQ(11, lModel.GetMarkerValue(0));
    EXPECT_EQ("11 " + std::to_string(lRight), mCamera.GetSetting("hw"));
    lSheet.GetWindow()->reject();
  });
  lSheet.DoModal();
}

}  // namespace
