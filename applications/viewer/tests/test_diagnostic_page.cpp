// The diagnostic page offscreen in the main sheet: its activation checks, start and stop, the counters
// on its timer, the report, leaving the page, and the list dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <map>
#include <optional>

#include <qvp/clock.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/timers.h>

#include "DiagnosticReport.h"
#include "QvApp.h"
#include "QvDiagnosticPage.h"
#include "QvPixelType.h"
#include "QvSimulatedDevice.h"
#include "qv_ui_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

namespace {

using qvp::ui::ScriptedMessageBoxes;
using DP = QvDiagnosticPage;

// The grab thread's pause before the stream stops moves the test clock in force.
qvp::TestClock* gDiagClock = nullptr;
// The null check matters because SetUp registers this function for every test, while the pointer
// is set just for the stretch in which a test has its own clock in force.
void MoveClock(uint32_t aMs) {
  if (gDiagClock != nullptr) gDiagClock->AdvanceMs(aMs);
}

class DiagnosticPageTest : public testing::Test {
 protected:
  // Each test has a device address of its own: ctest runs them side by side.
  static std::string Address() {
    // The keys are the test names as written in the TEST_F lines. A renamed or new test without an
    // entry falls back to the shared last address, and two such tests could then collide.
    static const std::map<std::string, std::string> kAddresses = {
        {"RefusedUntilTheBufferIsSetUpAndWhileAcquiring", "127.66.1.2"},
        {"StartShowsCountersSavesReportsAndLeavingThePageStopsTheTest", "127.66.1.3"},
        {"TheListsShowTheirColumnsWhileTheTestRuns", "127.66.1.4"},
        {"ATestStillRunningEndsBeforeTheApplicationsGrabber", "127.66.1.5"},
    };
    auto lFound = kAddresses.find(testing::UnitTest::GetInstance()->current_test_info()->name());
    return lFound != kAddresses.end() ? lFound->second : "127.66.1.99";
  }
  // The device has to exist before the grabber connects to it, and the application has to be
  // started before its sheet has pages to fetch. A failed assertion here skips the test body, but
  // TearDown still runs.
  void SetUp() override {
    const std::string lAddress = Address();
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = lAddress;
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult());
    mApp = std::make_unique<QvApp>();
    mApp->SetFileDialogs(&mDialogs);
    mApp->SetCommandLine({"diag"});
    mApp->StartUp();
    // The application's own configuration: the device page lets the sheet go to another page only
    // with an entry in it.
    QvConfig& lConfig = mApp->m_Config;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lAddress + "]").c_str());
    ASSERT_EQ(QV_RESULT_OK, mApp->m_pGrabber->Connect(lConfig, 0));
    // The page is borrowed from the application's sheet, so the pointer must not be used once mApp
    // has been reset.
    mPage = dynamic_cast<DP*>(mApp->m_MainSheet.GetPage(2));
    ASSERT_NE(nullptr, mPage);
    DiagnosticThread::SetPauseObserver(&MoveClock);
  }
  void TearDown() override {
    DiagnosticThread::SetPauseObserver(nullptr);
    // The application may be absent, either because SetUp failed early or because the test body
    // has already destroyed it.
    if (mApp) {
      mApp->AfterSheet();
      mApp->m_pGrabber->Disconnect();
    }
    mApp.reset();
  }
  std::string Text(int aId) { return mPage->GetControls().GetText(aId); }
  bool Enabled(int aId) { return mPage->GetControls().IsEnabled(aId); }
  // Returns the texts shown since the last call and empties the list, so each expectation sees
  // just the boxes its own step caused. It also checks every caption along the way.
  std::vector<std::string> Boxes() {
    std::vector<std::string> lTexts;
    for (const auto& lBox : mBoxes.mShown) {
      lTexts.push_back(lBox.mText);
      EXPECT_EQ(QvApp::kAppName, lBox.mCaption) << lBox.mText;
    }
    mBoxes.mShown.clear();
    return lTexts;
  }

  qvtest::TempFolder mFolder;
  // The folder is declared above because this initializer uses its path. Standing before mApp, the
  // variable is in place before the application is created, which keeps its settings inside the
  // temporary folder.
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  ScriptedMessageBoxes mBoxes;
  ScriptedFileDialogs mDialogs;
  // Outlives the grabber's threads, which may still read the clock in force as a test ends.
  qvp::TestClock mClock;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::unique_ptr<QvApp> mApp;
  DP* mPage = nullptr;
};

TEST_F(DiagnosticPageTest, RefusedUntilTheBufferIsSetUpAndWhileAcquiring) {
  QvMainSheet& lSheet = mApp->m_MainSheet;
  const QvChannel lChannel(0, QvString("0"));
  // DoModal at the end of the test blocks until the sheet closes, so the steps are handed over
  // beforehand and run while the sheet is open.
  qvtest::WhileModal([&] {
    // A refused change has to leave the sheet on page 0 and show exactly one box. At this point no
    // buffer has been given a size.
    EXPECT_FALSE(lSheet.SetActivePage(2));
    EXPECT_EQ(0, lSheet.GetActiveIndex());
    EXPECT_EQ((std::vector<std::string>{DP::kSetUpBuffer}), Boxes());

    // The acquisition page shapes the buffer after the grabber's window, then grabs continuously.
    QvImageBuffer& lBuffer = mApp->GetImageBuffer(lChannel);
    // With the buffer sized, the first check passes; what refuses the page from here on is the
    // running grab and, later, the display.
    ASSERT_EQ(QV_RESULT_OK,
              lBuffer.SetCapacity(mApp->m_pGrabber->GetSizeX(), mApp->m_pGrabber->GetSizeY(), GRAYSCALE_8));
    QvCameraLimits lLimits;
    lLimits.mSizeXMax = 4096;
    lLimits.mSizeYMax = 4096;
    lLimits.AddPixelTypeInfo(QvString("Grayscale 8"), GRAYSCALE_8, 1);
    mApp->SetCamera(new QvCameraInterface(*mApp->m_pGrabber, lLimits));
    ASSERT_EQ(QV_RESULT_OK, mApp->m_pGrabber->StartGrabbing(lChannel, lBuffer, 0));
    EXPECT_FALSE(lSheet.SetActivePage(2));
    EXPECT_EQ(0, lSheet.GetActiveIndex());
    EXPECT_EQ((std::vector<std::string>{DP::kStopFirst}), Boxes());
    ASSERT_EQ(QV_RESULT_OK, mApp->m_pGrabber->StopGrabbing(lChannel));

    // A sub-display that shows the buffer counts as well.
    ASSERT_EQ(QV_RESULT_OK, mApp->m_Display.Open(nullptr, 0, 0, 64, 48, 1, 1, false));
    ASSERT_EQ(QV_RESULT_OK, mApp->m_Display.StartDisplaying(lBuffer, 0, 0));
    // Grabbing has already been stopped, so this refusal comes from the display alone.
    EXPECT_FALSE(lSheet.SetActivePage(2));
    EXPECT_EQ((std::vector<std::string>{DP::kStopFirst}), Boxes());
    mApp->m_Display.StopDisplaying();
    mApp->m_Display.Close();

    EXPECT_TRUE(lSheet.SetActivePage(2));
    EXPECT_EQ(2, lSheet.GetActiveIndex());
    EXPECT_TRUE(Boxes().empty());
    // Closing the sheet lets DoModal return; without it the test would wait forever.
    lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  lSheet.DoModal();
}

TEST_F(DiagnosticPageTest, StartShowsCountersSavesReportsAndLeavingThePageStopsTheTest) {
  QvMainSheet& lSheet = mApp->m_MainSheet;
  const QvChannel lChannel(0, QvString("0"));
  QvImageBuffer& lBuffer = mApp->GetImageBuffer(lChannel);
  ASSERT_EQ(QV_RESULT_OK, lBuffer.SetCapacity(640, 480, GRAYSCALE_8));
  const std::string lReport = mFolder.File("report.txt");
  // The scripted dialog hands out one path for each save, in this order. The folder in the second
  // path is never created, so that save has to fail.
  mDialogs.mPaths = {lReport, mFolder.File("no-such-folder/report.txt"), ""};
  // Puts the page's timer on the clock in force, so that advancing the test clock fires it without
  // any real waiting.
  qvp::ui::ScopedClockTimers lTimers;
  qvp::TestClock& lClock = mClock;
  // Declared outside the callback and filled inside it: the test clock comes into force once the
  // sheet is open and stays so until DoModal has returned and the last run has ended.
  std::optional<qvp::ScopedClock> lScoped;
  qvtest::WhileModal([&] {
    // The device sends nothing and the test clock stands still: requests stay outstanding.
    lScoped.emplace(lClock);
    gDiagClock = &lClock;
    ASSERT_TRUE(lSheet.SetActivePage(2));
    EXPECT_EQ("Start", Text(DP::IDC_START));
    for (int lId : {DP::IDC_SAVE, DP::IDC_SHOW_ERROR_TYPES, DP::IDC_SHOW_MISSED_IDS})
      EXPECT_FALSE(Enabled(lId));
    // Before the first run each field shows its own number, from 1 to 12, in both columns. That
    // makes the later change to 0 proof that the timer has written them.
    EXPECT_EQ("1", Text(DP::kGoodFields[0]));
    EXPECT_EQ("12", Text(DP::kBadFields[11]));

    mPage->Command(DP::IDC_START);
    ASSERT_TRUE(mPage->IsTesting());
    EXPECT_EQ("Stop", Text(DP::IDC_START));
    for (int lId : {DP::IDC_SAVE, DP::IDC_SHOW_ERROR_TYPES, DP::IDC_SHOW_MISSED_IDS})
      EXPECT_TRUE(Enabled(lId));
    DiagnosticThread* lThread = mPage->GetDiagnosticThread();
    // 640 x 480 is 307200 bytes, for which the queue count is 1, so the pool holds 1 + 4 = 5
    // buffers.
    EXPECT_EQ(DiagnosticQueueCount(1, 307200) + 4, lThread->GetPoolSize());
    ASSERT_TRUE(qvtest::Eventually([&] { return lThread->GetBufferCounts().mPending == 4; }));

    // One timer period is enough to refresh the display. No request has completed, so all the
    // counters, the error types and the missed identifiers read 0.
    lClock.AdvanceMs(DP::TIMER_MS);
    for (int i = 0; i < ImageStatistics::FIELD_COUNT; ++i) {
      EXPECT_EQ("0", Text(DP::kGoodFields[i])) << i;
      EXPECT_EQ("0", Text(DP::kBadFields[i])) << i;
    }
    EXPECT_EQ("0", Text(DP::IDC_ERROR_TYPES));
    EXPECT_EQ("0", Text(DP::IDC_MISSED_IDS));

    // The report; then a path that cannot be created, and the test goes on; then a cancel.
    mPage->Command(DP::IDC_SAVE);
    // Nothing has completed, so the saved file must equal the report of freshly built statistics.
    EXPECT_EQ(DiagnosticReportText(DiagnosticStatistics()), qvtest::ReadFile(lReport));
    ASSERT_FALSE(mDialogs.mShown.empty());
    EXPECT_EQ("txt", mDialogs.mShown[0].mDefaultExtension);
    EXPECT_EQ("Text Files (*.txt)|*.txt|All files (*.*)|*.*||", mDialogs.mShown[0].mFilter);
    EXPECT_TRUE(mDialogs.mShown[0].mConfirmOverwrite);
    EXPECT_TRUE(Boxes().empty());
    mPage->Command(DP::IDC_SAVE);
    EXPECT_EQ((std::vector<std::string>{DP::kCannotCreate}), Boxes());
    EXPECT_TRUE(mPage->IsTesting());
    mPage->Command(DP::IDC_SAVE);
    EXPECT_TRUE(Boxes().empty());

    // Leaving the page stops the test; the counters keep what they showed.
    ASSERT_TRUE(lSheet.SetActivePage(0));
    EXPECT_FALSE(mPage->IsTesting());
    EXPECT_EQ("Start", Text(DP::IDC_START));
    for (int lId : {DP::IDC_SAVE, DP::IDC_SHOW_ERROR_TYPES, DP::IDC_SHOW_MISSED_IDS})
      EXPECT_FALSE(Enabled(lId));
    ASSERT_TRUE(lSheet.SetActivePage(2));
    EXPECT_EQ("0", Text(DP::kGoodFields[0]));
    EXPECT_EQ("0", Text(DP::IDC_MISSED_IDS));

    // A test still running when the sheet closes ends with the page's window.
    mPage->Command(DP::IDC_START);
    EXPECT_TRUE(mPage->IsTesting());
    lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  lSheet.DoModal();
  // The page object outlives its window because the application still holds the sheet, so it can
  // be asked after DoModal has returned.
  EXPECT_FALSE(mPage->IsTesting());
  // The pointer is cleared only now, since the run that ended with the sheet still needed its
  // pause to move this clock.
  gDiagClock = nullptr;
  lScoped.reset();
}

TEST_F(DiagnosticPageTest, TheListsShowTheirColumnsWhileTheTestRuns) {
  QvMainSheet& lSheet = mApp->m_MainSheet;
  // A buffer of any size lets the page be entered. At 64 x 48 = 3072 bytes the queue count is
  // 100,000,000 / 192 / 3072, rounded down to 169.
  ASSERT_EQ(QV_RESULT_OK, mApp->GetImageBuffer(QvChannel(0, QvString("0"))).SetCapacity(64, 48, GRAYSCALE_8));
  qvp::TestClock& lClock = mClock;
  std::optional<qvp::ScopedClock> lScoped;
  struct Shown {
    std::vector<std::string> mTitles;
    std::vector<int> mWidths;
    // Starts at -1 so that a dialog that was never read differs from one read with 0 rows.
    int mRows = -1;
  };
  // Reads the list dialog once it shows, then closes it.
  auto ReadList = [](Shown& aShown) {
    // The timer is queued before the command that opens the dialog. That command blocks in the
    // dialog's own event loop, which is where the timer fires and finds the dialog as the active
    // modal widget.
    QTimer::singleShot(0, [&aShown] {
      auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(nullptr, lDialog);
      EXPECT_EQ("Info", lDialog->windowTitle().toStdString());
      // The control is found by its object name, which is its numeric identifier written as text.
      auto* lList = lDialog->findChild<QTableWidget*>(QString::number(QvDiagnosticInfoDlg::IDC_LIST));
      ASSERT_NE(nullptr, lList);
      for (int i = 0; i < lList->columnCount(); ++i) {
        aShown.mTitles.push_back(lList->horizontalHeaderItem(i)->text().toStdString());
        aShown.mWidths.push_back(lList->columnWidth(i));
      }
      aShown.mRows = lList->rowCount();
      // Ends the dialog's loop so that the command which opened it returns and the test can go on.
      lDialog->done(qvp::ui::IDOK);
    });
  };
  Shown lErrors, lMissed;
  qvtest::WhileModal([&] {
    lScoped.emplace(lClock);
    gDiagClock = &lClock;
    ASSERT_TRUE(lSheet.SetActivePage(2));
    mPage->Command(DP::IDC_START);
    ReadList(lErrors);
    mPage->Command(DP::IDC_SHOW_ERROR_TYPES);
    ReadList(lMissed);
    mPage->Command(DP::IDC_SHOW_MISSED_IDS);
    EXPECT_TRUE(mPage->IsTesting()) << "the test goes on while a list shows";
    // The same button stops a running test, so this second command ends the run before the sheet
    // closes.
    mPage->Command(DP::IDC_START);
    lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  lSheet.DoModal();
  gDiagClock = nullptr;
  lScoped.reset();
  EXPECT_EQ((std::vector<std::string>{"Error type", "Count"}), lErrors.mTitles);
  EXPECT_EQ((std::vector<int>{250, 75}), lErrors.mWidths);
  EXPECT_EQ(0, lErrors.mRows);
  EXPECT_EQ((std::vector<std::string>{"Missed Image ID"}), lMissed.mTitles);
  EXPECT_EQ((std::vector<int>{100}), lMissed.mWidths);
  EXPECT_EQ(0, lMissed.mRows);
}

// Without its window the page still runs a test; the application ends it before the grabber goes.
TEST_F(DiagnosticPageTest, ATestStillRunningEndsBeforeTheApplicationsGrabber) {
  ASSERT_EQ(QV_RESULT_OK, mApp->GetImageBuffer(QvChannel(0, QvString("0"))).SetCapacity(64, 48, GRAYSCALE_8));
  const uint32_t lLiveBefore = DiagnosticThread::GetLiveBufferCount();
  qvp::TestClock& lClock = mClock;
  // The sheet is never opened here, so the clock can simply cover the rest of the body, including
  // the destruction of the application.
  qvp::ScopedClock lScoped(lClock);
  gDiagClock = &lClock;
  mPage->Command(DP::IDC_START);
  ASSERT_TRUE(mPage->IsTesting());
  EXPECT_LT(lLiveBefore, DiagnosticThread::GetLiveBufferCount());
  // Destroying the application has to stop the run while the grabber still exists. The clock
  // pointer is still set because that stop goes through the pause, and the buffer count must then
  // be back at its starting value.
  mApp.reset();
  gDiagClock = nullptr;
  EXPECT_EQ(lLiveBefore, DiagnosticThread::GetLiveBufferCount());
}

// The first column has two rows and the second three, so the table gets two rows and "extra" is
// left out.
TEST(DiagnosticInfoDlgTest, RowsAreTheFirstColumnsAndTheOthersFillThem) {
  QvDiagnosticInfoDlg lDialog;
  lDialog.SetColumns(
      {{.mTitle = "Error type", .mWidth = 250, .mRows = {"QV_RESULT_ABORTED", "QV_RESULT_TIMEOUT"}},
       {.mTitle = "Count", .mWidth = 75, .mRows = {"3", "1", "extra"}}});
  std::vector<std::vector<std::string>> lCells;
  bool lWholeRows = false, lGrid = false;
  // The cells are copied while the dialog is open and compared after it has closed. A cell without
  // an item is read as empty text, so a gap would show up as a mismatch instead of a crash.
  qvtest::WhileModal([&] {
    QTableWidget* lList = lDialog.GetList();
    ASSERT_NE(nullptr, lList);
    lWholeRows = lList->selectionBehavior() == QAbstractItemView::SelectRows;
    lGrid = lList->showGrid();
    for (int r = 0; r < lList->rowCount(); ++r) {
      lCells.emplace_back();
      for (int c = 0; c < lList->columnCount(); ++c)
        lCells.back().push_back(lList->item(r, c) ? lList->item(r, c)->text().toStdString() : "");
    }
    lDialog.EndDialog(qvp::ui::IDOK);
  });
  EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
  EXPECT_TRUE(lWholeRows);
  EXPECT_TRUE(lGrid);
  EXPECT_EQ((std::vector<std::vector<std::string>>{{"QV_RESULT_ABORTED", "3"}, {"QV_RESULT_TIMEOUT", "1"}}),
            lCells);
}

}  // namespace
