// The loader view: its logic over headless controls against the simulated boot loader, the plug-in
// module through the class registry, its window offscreen, and qv-terminal-host uploading through the
// COM port plug-in over a pseudo-terminal whose other side runs the boot loader.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <QLabel>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <qvp/clock.h>
#include <qvp/com/creation.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/profile.h>
#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>

#include "ComPortBridge.h"
#include "LoaderView.h"
#include "LoaderViewWindow.h"
#include "SimulatedBootLoader.h"
#include "TerminalHost.h"
#include "qv_wait.h"
#include "temp_folder.h"

using namespace firmware;
using firmware::testing::BootLoaderLink;
using qvp::ui::BoxButtons;
using qvp::ui::BoxIcon;

namespace {

// The pause hook is a plain function without a context argument, so it reaches the fixture's clock
// through this global. SetUp sets it before it installs the hook, and TearDown takes the hook away
// before it clears the pointer; the other order would let the hook run with a null clock.
qvp::TestClock* gLoaderViewClock = nullptr;
// Moves the test clock by the whole pause as soon as the pause begins, so a wait measured on that
// clock is over without any real time passing.
void LoaderViewPauseStarted(uint32_t aMilliseconds) { gLoaderViewClock->AdvanceMs(aMilliseconds); }

// The posted calls of the window thread, run until aDone holds (bounded).
template <class Done>
bool LoaderViewPump(Done&& aDone) {
  // Each try first delivers the calls posted to this thread and then asks aDone, so the condition
  // sees their effects. It has to run on the thread that owns the application. The result is false
  // when aDone did not hold within the bound, which is why callers assert it.
  return qvtest::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return aDone();
  });
}

// The logic over headless controls; the loader's output reaches OnData as the host's window thread
// would call it, through a posted call. The clock never moves but for the reboot's pause: every
// marker the loader sends comes, so no wait runs out.
class LoaderViewLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady);
    gLoaderViewClock = &mClock;
    UploadWorker::SetPauseStarted(&LoaderViewPauseStarted);
    mLogic = std::make_unique<LoaderViewLogic>(mControls);
    ASSERT_TRUE(mLogic->WorkerStarted());
    // The bytes are copied into a string because the posted call runs after the sink has returned,
    // when aBytes need no longer be valid. The call captures the fixture itself, so the queue has
    // to be emptied before the fixture goes; TearDown does that.
    mLink.SetSink([this](const uint8_t* aBytes, size_t aCount) {
      std::string lBytes(reinterpret_cast<const char*>(aBytes), aCount);
      QMetaObject::invokeMethod(
          qApp,
          [this, lBytes] {
            // A call posted before TearDown's reset can still be delivered after it, with mLogic
            // already null; such output is dropped.
            if (mLogic) mLogic->OnData(reinterpret_cast<const uint8_t*>(lBytes.data()), lBytes.size(), false);
          },
          Qt::QueuedConnection);
    });
    mLogic->Attach(&mLink);
    mPath = mFolder.File("camera.srec");
    qvtest::WriteFile(mPath, std::string(3000, 'S'));
  }
  void TearDown() override {
    // The logic goes first, which ends its worker. The calls still queued are then delivered while
    // the fixture's members exist but mLogic is null. The hook and the clock pointer are cleared
    // last, when no worker is left to use them.
    mLogic.reset();
    QCoreApplication::processEvents();
    UploadWorker::SetPauseStarted(nullptr);
    gLoaderViewClock = nullptr;
  }
  // Takes the steps of a user in the order the logic needs: the kind comes first because a change
  // of kind empties the path, then the text is set, and OnPathChanged lets the logic decide anew
  // whether Load can be used.
  void Choose(int aButton, const std::string& aPath) {
    mLogic->OnCommand(aButton);
    mControls.SetText(kIdPath, aPath);
    mLogic->OnPathChanged();
  }
  // Both conditions are needed. After Stop the state is idle at once, while the connection stays
  // locked until the worker's last report has been handled; Load is given back with that report.
  bool Ended() { return mControls.IsEnabled(kIdLoad) && mLogic->State() == kStateIdle; }

  qvp::TestClock mClock;
  // Declared after mClock, which it refers to, so it is destroyed before that clock. In the same
  // way mLogic stands below the link and the controls it works on.
  qvp::ScopedClock mScopedClock{mClock};
  qvtest::TempFolder mFolder;
  BootLoaderLink mLink;
  qvp::ui::HeadlessControls mControls{LoaderControls()};
  std::unique_ptr<LoaderViewLogic> mLogic;
  std::string mPath;
};

TEST_F(LoaderViewLogicTest, KindAndPathDecideWhatCanBeUsed) {
  // Without a kind there is nothing to choose a file for, so the path box, its label and Browse
  // start disabled, and so do Load and Cancel.
  const int kChoice[] = {kIdPath, kIdPathLabel, kIdBrowse};
  for (int lId : kChoice) EXPECT_FALSE(mControls.IsEnabled(lId)) << lId;
  EXPECT_FALSE(mControls.IsEnabled(kIdLoad));
  EXPECT_FALSE(mControls.IsEnabled(kIdCancel));
  mLogic->OnCommand(kIdLookupTable1);
  EXPECT_EQ(mLogic->Kind(), kUploadLookupTable1);
  for (int lId : kChoice) EXPECT_TRUE(mControls.IsEnabled(lId)) << lId;
  EXPECT_TRUE(mControls.GetCheck(kIdLookupTable1));
  struct Case {
    std::string mPath;
    bool mLoad;
  };
  // Load depends on whether the path exists, not on whether it is a file: the folder enables it as
  // well, while a missing name and an empty text do not. The extension plays no part, since a
  // .srec path is accepted here for a lookup table.
  const Case lCases[] = {
      {mPath, true}, {mFolder.Path(), true}, {mFolder.File("missing.lut"), false}, {"", false}};
  for (const Case& lCase : lCases) {
    mControls.SetText(kIdPath, lCase.mPath);
    mLogic->OnPathChanged();
    EXPECT_EQ(mControls.IsEnabled(kIdLoad), lCase.mLoad) << lCase.mPath;
  }
  // Another kind empties the path and takes Load away again.
  Choose(kIdLookupTable1, mPath);
  mLogic->OnCommand(kIdFirmware);
  EXPECT_EQ(mControls.GetText(kIdPath), "");
  EXPECT_FALSE(mControls.IsEnabled(kIdLoad));
  EXPECT_FALSE(mControls.GetCheck(kIdLookupTable1));
  EXPECT_TRUE(mControls.GetCheck(kIdFirmware));
  // Attach gives everything back as at the start.
  mLogic->Attach(&mLink);
  // Attaching again, even to the same link, forgets the chosen kind. Later tests rely on this to
  // begin each case without one.
  EXPECT_EQ(mLogic->Kind(), kNoUploadType);
  EXPECT_FALSE(mControls.GetCheck(kIdFirmware));
  for (int lId : kChoice) EXPECT_FALSE(mControls.IsEnabled(lId)) << lId;
}

TEST_F(LoaderViewLogicTest, BrowseOffersTheKindsFilesAndTakesTheChoice) {
  struct Case {
    int mButton;
    const char* mFilter;
    const char* mExtension;
  };
  const Case lCases[] = {
      {kIdSoftware, "SREC Files (*.srec)", "srec"},      {kIdBootLoader, "SREC Files (*.srec)", "srec"},
      {kIdLookupTable2, "LUT Files (*.lut)", "lut"},     {kIdLookupTable1, "LUT Files (*.lut)", "lut"},
      {kIdFirmware, "ZIP Files (*.zip)", "zip"},         {kIdDefectMap, "Defect Files (*.dpm)", "dpm"},
      {kIdFlatField, "Flat Field Files (*.ffc)", "ffc"},
  };
  for (const Case& lCase : lCases) {
    // Two answers are scripted: the first dialog returns mPath, and the empty second one stands
    // for a cancelled dialog. Both ways into Browse are used, the button's command and the direct
    // call.
    qvp::ui::ScriptedFileDialogs lDialogs({{mPath}, {}});
    mLogic->OnCommand(lCase.mButton);
    // A text that names no file is still handed to the dialog as its starting name. The second
    // dialog starts from the path that the first one put into the box.
    mControls.SetText(kIdPath, "/start/here");
    mLogic->OnCommand(kIdBrowse);
    mLogic->Browse();  // cancelled: the path stays
    ASSERT_EQ(lDialogs.mFiles.size(), 2u);
    const auto& lRequest = lDialogs.mFiles[0];
    EXPECT_EQ(lRequest.mNameFilters, (std::vector<std::string>{lCase.mFilter, "All Files (*.*)"}));
    EXPECT_EQ(lRequest.mDefaultExtension, lCase.mExtension);
    EXPECT_EQ(lRequest.mFileName, "/start/here");
    EXPECT_EQ(lDialogs.mFiles[1].mFileName, mPath);
    EXPECT_EQ(mControls.GetText(kIdPath), mPath);
    // The chosen path enables Load without a call to OnPathChanged from the test, so Browse itself
    // has to bring the controls up to date.
    EXPECT_TRUE(mControls.IsEnabled(kIdLoad));
  }
  // No kind, no dialog.
  mLogic->Attach(&mLink);
  // An answer is ready here, so a dialog opened by mistake would be recorded in mFiles and would
  // change the path; the empty record shows that Browse returned before it asked.
  qvp::ui::ScriptedFileDialogs lDialogs({{mPath}});
  mLogic->Browse();
  EXPECT_TRUE(lDialogs.mFiles.empty());
}

TEST_F(LoaderViewLogicTest, RefusedLoadsStartNothing) {
  struct Case {
    const char* mName;
    int mButton;  // 0: no kind
    bool mConnected;
    std::vector<int> mAnswers;
    std::string mText;
    BoxIcon mIcon;
  };
  // The cases follow the ways Load can be turned away: no kind, a question answered with No, and
  // no connection to lock. The software case gets a null connection with a valid kind and path, so
  // the lock is all that can fail.
  const Case lCases[] = {
      {"no kind", 0, true, {}, "Select type of uploaded file!", BoxIcon::kError},
      {"table 2 refused", kIdLookupTable2, true, {qvp::ui::IDNO}, "LUT #2 space", BoxIcon::kWarning},
      {"firmware refused", kIdFirmware, true, {qvp::ui::IDNO}, "Program FLASH now?", BoxIcon::kWarning},
      {"flat field refused",
       kIdFlatField,
       true,
       {qvp::ui::IDNO},
       "Flat Field Correction coefficients",
       BoxIcon::kWarning},
      {"no exclusive access", kIdSoftware, false, {}, "Can't acquire exclusive access", BoxIcon::kError},
  };
  for (const Case& lCase : lCases) {
    // Attach also clears the kind left by the case before, so the case with button 0 really has
    // none. It must come before Choose, whose selection it would otherwise wipe out.
    mLogic->Attach(lCase.mConnected ? &mLink : nullptr);
    if (lCase.mButton != 0) Choose(lCase.mButton, mPath);
    qvp::ui::ScriptedMessageBoxes lBoxes(lCase.mAnswers);
    mLogic->Load();
    ASSERT_EQ(lBoxes.mShown.size(), 1u) << lCase.mName;
    EXPECT_NE(lBoxes.mShown[0].mText.find(lCase.mText), std::string::npos) << lCase.mName;
    EXPECT_EQ(lBoxes.mShown[0].mCaption, "QvFirmwareUpload");
    EXPECT_EQ(lBoxes.mShown[0].mIcon, lCase.mIcon) << lCase.mName;
    // A warning is a question, shown with Yes and No and answered from mAnswers; an error only
    // informs and has a single OK button. The expected buttons therefore follow from the icon.
    EXPECT_EQ(lBoxes.mShown[0].mButtons,
              lCase.mIcon == BoxIcon::kWarning ? BoxButtons::kYesNo : BoxButtons::kOk);
    EXPECT_EQ(mLogic->State(), kStateIdle) << lCase.mName;
    EXPECT_EQ(mLink.Locks(), 0) << lCase.mName;
    EXPECT_FALSE(mControls.IsEnabled(kIdCancel)) << lCase.mName;
    // The link is shared by all cases, so its command list would keep anything sent by an earlier
    // one. Empty after the last case means that none of the refusals reached the loader.
    EXPECT_TRUE(mLink.Loader().Commands().empty()) << lCase.mName;
  }
}

TEST_F(LoaderViewLogicTest, SoftwareUploadLogsTheEchoAndGivesEverythingBack) {
  Choose(kIdSoftware, mPath);
  mLogic->OnData(reinterpret_cast<const uint8_t*>("idle"), 4, false);
  EXPECT_EQ(mControls.GetText(kIdLog), "") << "nothing is shown while idle";
  qvp::ui::ScriptedMessageBoxes lBoxes;
  mLogic->Load();
  // No event has been processed since Load was called, so the lock and the disabled controls are
  // its own immediate work and do not depend on a report from the worker.
  EXPECT_EQ(mLink.Locks(), 1);
  EXPECT_TRUE(mControls.IsEnabled(kIdCancel));
  for (int lId : {kIdPath, kIdPathLabel, kIdBrowse, kIdLoad, kIdSoftware, kIdFirmware})
    EXPECT_FALSE(mControls.IsEnabled(lId)) << lId;
  // The echo and the worker's reports reach the logic on this thread, so the upload can only
  // finish for the controls while events are being processed.
  ASSERT_TRUE(LoaderViewPump([&] { return Ended(); })) << "the upload never ended";
  EXPECT_TRUE(lBoxes.mShown.empty());
  ASSERT_EQ(mLink.Loader().Files().size(), 1u);
  EXPECT_EQ(mLink.Loader().Files()[0].mBytes, std::string(3000, 'S'));
  const std::string lLog = mControls.GetText(kIdLog);
  // The headless log keeps the line ending as the loader sends it, with a carriage return; the
  // real text box in the window test gives back a plain line feed. No escape character may be left
  // in the shown text.
  EXPECT_NE(lLog.find("loadb store\r\n"), std::string::npos) << lLog;
  EXPECT_EQ(lLog.find('\x1B'), std::string::npos);
  // Every control given back and the connection unlocked.
  EXPECT_EQ(mLink.Locks(), 0);
  EXPECT_FALSE(mControls.IsEnabled(kIdCancel));
  for (int lId : {kIdPath, kIdPathLabel, kIdBrowse, kIdLoad, kIdSoftware, kIdFirmware})
    EXPECT_TRUE(mControls.IsEnabled(lId)) << lId;
  // The transfer's readouts are emptied and the bar's range and position return to zero, so
  // nothing of this upload is left on show when the next one begins.
  for (int lId : {kIdBytes, kIdElapsed, kIdRemaining, kIdThroughput}) EXPECT_EQ(mControls.GetText(lId), "");
  EXPECT_EQ(mLogic->ProgressMax(), 0u);
  EXPECT_EQ(mLogic->ProgressPosition(), 0u);
}

TEST_F(LoaderViewLogicTest, ReportsShowTheirMessageAndGiveTheControlsBack) {
  struct Case {
    uint32_t mCode;
    const char* mText;  // null: no box
  };
  const Case lCases[] = {
      {kReportFinished, nullptr},
      {kReportAborted, "File transfer aborted!"},
      {kReportFailed,
       "The firmware could not be programmed after 4 attempts. The camera stays in its boot loader; upload "
       "the firmware again."},
  };
  for (const Case& lCase : lCases) {
    // A locked connection as after Load; the worker's end comes as its report.
    Choose(kIdSoftware, mPath);
    // No worker runs in this test, so the lock and the enabled Cancel that Load would have left
    // are made by hand. The final report must then take the lock count from 1 to 0; without this
    // step the check for 0 would prove nothing.
    ASSERT_EQ(mLink.Lock(), qvp::com::S_OK);
    mControls.Enable(kIdCancel, true);
    // The value of the start report is the total in bytes, here 3000. The value of a progress
    // report is the number of bytes sent since the last one, so it is added to the position: 0 +
    // 1536.
    mLogic->OnReport(kReportStart, 3000);
    mLogic->OnReport(kReportProgress, 1536);
    EXPECT_EQ(mLogic->ProgressMax(), 3000u);
    EXPECT_EQ(mLogic->ProgressPosition(), 1536u);
    qvp::ui::ScriptedMessageBoxes lBoxes;
    mLogic->OnReport(lCase.mCode, 0);
    // Success is silent: the finished report opens no box, and the other two open exactly one. The
    // controls and the connection are given back in all three cases.
    ASSERT_EQ(lBoxes.mShown.size(), lCase.mText != nullptr ? 1u : 0u) << lCase.mCode;
    if (lCase.mText != nullptr) {
      EXPECT_EQ(lBoxes.mShown[0].mText, lCase.mText);
      EXPECT_EQ(lBoxes.mShown[0].mIcon, BoxIcon::kError);
    }
    EXPECT_EQ(mLink.Locks(), 0) << lCase.mCode;
    EXPECT_FALSE(mControls.IsEnabled(kIdCancel));
    EXPECT_TRUE(mControls.IsEnabled(kIdLoad));
    EXPECT_EQ(mLogic->ProgressMax(), 0u);
  }
}

TEST_F(LoaderViewLogicTest, ProgressTextsFollowTheTestClock) {
  mLogic->OnReport(kReportStart, 3000);
  // The text is the whole kilobytes, a point, and the remaining bytes as they are, not a decimal
  // fraction: 3000 = 2 * 1024 + 952 gives "2.952 kb", and 1536 = 1024 + 512 gives "1.512 kb".
  EXPECT_EQ(mControls.GetText(kIdBytes), "0 b of 2.952 kb");
  EXPECT_EQ(mControls.GetText(kIdThroughput), "");
  // The texts change once a full second has passed since the start. At 999 ms the report is
  // counted into the bar's position while the texts stay as they were.
  mClock.AdvanceMs(999);
  mLogic->OnReport(kReportProgress, 1536);
  EXPECT_EQ(mControls.GetText(kIdBytes), "0 b of 2.952 kb") << "less than a second: only the bar moves";
  EXPECT_EQ(mLogic->ProgressPosition(), 1536u);
  mClock.AdvanceMs(1);
  // A report of 0 bytes adds nothing to the position but lets the texts be worked out again, now
  // at exactly 1000 ms. They show the 1536 bytes counted by the report before.
  mLogic->OnReport(kReportProgress, 0);
  EXPECT_EQ(mControls.GetText(kIdBytes), "1.512 kb of 2.952 kb");
  EXPECT_EQ(mControls.GetText(kIdThroughput), "1.512 kbps");
  // At 1536 bytes in one second the 1464 bytes left need less than a second, and whole seconds are
  // shown, so the remaining time is zero although the transfer is not complete.
  EXPECT_EQ(mControls.GetText(kIdRemaining), "00:00:00");
  EXPECT_EQ(mControls.GetText(kIdElapsed), "00:00:01");
}

TEST_F(LoaderViewLogicTest, FlagReplacesTheLogAndStopWaitsForTheWorker) {
  // The loader never answers the first command: the upload waits for its marker.
  mLink.Loader().mMarkersFor["setenv markers, on"] = {};
  Choose(kIdSoftware, mPath);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  mLogic->Load();
  // Once the loader has this command, the worker waits for a marker that does not come, and the
  // test clock stands still, so that wait cannot run out. The upload stays at this point for the
  // steps below.
  ASSERT_TRUE(LoaderViewPump([&] {
    const auto lCommands = mLink.LoaderCommands();
    return !lCommands.empty() && lCommands.back() == "setenv markers, on";
  }));
  // Each backspace takes one character off the end: "AB" is removed again and "C" stays. Only the
  // last character is compared, because the log already holds echo from the upload.
  mLogic->OnData(reinterpret_cast<const uint8_t*>("AB\b\bC"), 5, false);
  EXPECT_EQ(mControls.GetText(kIdLog).substr(mControls.GetText(kIdLog).size() - 1), "C");
  // The third argument makes the new bytes replace the whole log instead of being added to it.
  mLogic->OnData(reinterpret_cast<const uint8_t*>("fresh"), 5, true);
  EXPECT_EQ(mControls.GetText(kIdLog), "fresh");
  // Seven backspaces meet the five characters of "fresh". The first five empty the log and the
  // other two have no effect, which leaves just the "X" that follows.
  mLogic->OnData(reinterpret_cast<const uint8_t*>("\b\b\b\b\b\b\bX"), 8, false);
  EXPECT_EQ(mControls.GetText(kIdLog), "X") << "a backspace never goes before the log's start";
  // Stop sets the state to idle before it returns, but the worker ends the upload on its own
  // thread. The message and the unlock therefore come later, with the report that is pumped for
  // below.
  mLogic->Stop();
  EXPECT_EQ(mLogic->State(), kStateIdle);
  // The worker's end of the upload comes after: run and the aborted report.
  ASSERT_TRUE(LoaderViewPump([&] { return !lBoxes.mShown.empty(); }));
  EXPECT_EQ(lBoxes.mShown[0].mText, "File transfer aborted!");
  EXPECT_EQ(mLink.Locks(), 0);
  // Even an aborted upload ends with "run", so the camera is told to leave its boot loader.
  EXPECT_EQ(mLink.Loader().Commands().back(), "run");
}

TEST_F(LoaderViewLogicTest, CancelEndsTheRunningUploadWithItsMessage) {
  mLink.Loader().mMarkersFor["setenv markers, on"] = {};
  Choose(kIdSoftware, mPath);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  mLogic->OnCommand(kIdLoad);
  // The loader gets "rc x" first and "setenv markers, on" second, so two commands mean that the
  // worker has reached the marker withheld above.
  ASSERT_TRUE(LoaderViewPump([&] { return mLink.LoaderCommands().size() >= 2; }));
  // While it runs, only Cancel is heard.
  mLogic->OnCommand(kIdFirmware);
  // A second Load that was heard would lock the connection again and start another upload; the
  // lock count of 1 below shows that it was ignored.
  mLogic->OnCommand(kIdLoad);
  EXPECT_EQ(mLogic->Kind(), kUploadSoftware);
  EXPECT_EQ(mLink.Locks(), 1);
  mLogic->OnCommand(kIdCancel);
  ASSERT_TRUE(LoaderViewPump([&] { return Ended(); }));
  ASSERT_EQ(lBoxes.mShown.size(), 1u);
  EXPECT_EQ(lBoxes.mShown[0].mText, "File transfer aborted!");
  EXPECT_EQ(mLink.LoaderCommands().back(), "run");
  EXPECT_EQ(mLink.Locks(), 0);
  EXPECT_FALSE(mControls.IsEnabled(kIdCancel));
}

TEST_F(LoaderViewLogicTest, DestroyingTheViewEndsARunningWorker) {
  mLink.Loader().mMarkersFor["setenv markers, on"] = {};
  Choose(kIdSoftware, mPath);
  mLogic->Load();
  ASSERT_TRUE(LoaderViewPump([&] { return mLink.LoaderCommands().size() >= 2; }));
  // The boxes are scripted before the view is destroyed, so a message shown by the dying worker's
  // report would be recorded here instead of waiting for a user.
  qvp::ui::ScriptedMessageBoxes lBoxes;
  mLogic.reset();  // returns once the worker has ended
  QCoreApplication::processEvents();
  EXPECT_TRUE(lBoxes.mShown.empty()) << "a report after the worker's end is dropped";
}

TEST(LoaderViewCommands, EditCommandStates) {
  struct Case {
    const char* mName;
    uint32_t mCommand;
    // Cases name just the fields that differ from the defaults. A control counts as enabled unless
    // told otherwise, which is why the paste case gets 0 without setting mEnabled.
    EditState mEdit;
    uint32_t mState;
  };
  constexpr uint32_t kLeft = 7;  // what the caller had
  // State 0 means the command can be used and 1 that it cannot. Copy needs only a selection; cut
  // also needs a control that is enabled and can be written; paste needs no selection, and undo
  // needs something to undo. With no edit control, the caller's value comes back unchanged.
  const Case lCases[] = {
      {"no edit", kCommandCopy, {.mIsEdit = false}, kLeft},
      {"copy without selection", kCommandCopy, {.mIsEdit = true}, 1},
      {"copy from read-only", kCommandCopy, {.mIsEdit = true, .mHasSelection = true, .mReadOnly = true}, 0},
      {"cut", kCommandCut, {.mIsEdit = true, .mHasSelection = true}, 0},
      {"cut from read-only", kCommandCut, {.mIsEdit = true, .mHasSelection = true, .mReadOnly = true}, 1},
      {"cut disabled", kCommandCut, {.mIsEdit = true, .mHasSelection = true, .mEnabled = false}, 1},
      {"paste", kCommandPaste, {.mIsEdit = true}, 0},
      {"paste read-only", kCommandPaste, {.mIsEdit = true, .mReadOnly = true}, 1},
      {"undo", kCommandUndo, {.mIsEdit = true, .mCanUndo = true}, 0},
      {"nothing to undo", kCommandUndo, {.mIsEdit = true}, 1},
      {"undo disabled", kCommandUndo, {.mIsEdit = true, .mEnabled = false, .mCanUndo = true}, 1},
      {"other command", 0xE124, {.mIsEdit = true, .mHasSelection = true, .mCanUndo = true}, 1},
  };
  for (const Case& lCase : lCases)
    EXPECT_EQ(EditCommandState(lCase.mCommand, lCase.mEdit, kLeft), lCase.mState) << lCase.mName;
}

// ---- the module through the class registry ----

void RegisterLoaderViewModule() {
  // The initializer of a function's static runs once in the process, so the module is loaded and
  // registered at most once however many tests ask for it. A failure is kept as well and makes
  // each later call fail.
  static const bool sRegistered = [] {
    CLSID lClsid{};
    // When the name can already be resolved, the class is registered and the module is not loaded
    // from here a second time.
    if (SUCCEEDED(qvp::com::CLSIDFromProgID("VeskarTerminalQvFirmwareUpload.TerminalPlugin", &lClsid)))
      return true;
    std::string lReason;
    // The handle is not closed afterwards: the objects made later run code from this module, which
    // must stay in memory as long as they live.
    void* lModule = qvp::com::LoadServerModule(qvp::com::ServerModulePath("QvFirmwareUpload.so"), &lReason);
    if (lModule == nullptr) {
      ADD_FAILURE() << "the module does not load: " << lReason;
      return false;
    }
    auto lRegister =
        reinterpret_cast<qvp::com::DllRegisterServerFunction>(dlsym(lModule, "DllRegisterServer"));
    return lRegister != nullptr && lRegister() == qvp::com::S_OK;
  }();
  ASSERT_TRUE(sRegistered);
}

qvp::com::ComPtr<terminal::ITerminalView> NewLoaderView() {
  RegisterLoaderViewModule();
  CLSID lClsid{};
  qvp::com::ComPtr<terminal::IViewProvider> lProvider;
  EXPECT_EQ(qvp::com::CLSIDFromProgID("VeskarTerminalQvFirmwareUpload.TerminalPlugin.1", &lClsid),
            qvp::com::S_OK);
  EXPECT_EQ(qvp::com::CoCreateInstance(lClsid, nullptr, qvp::com::CLSCTX_INPROC_SERVER,
                                       terminal::IID_IViewProvider, lProvider.ReceiveVoid()),
            qvp::com::S_OK);
  qvp::com::ComPtr<terminal::ITerminalView> lView;
  if (!lProvider) return lView;
  // GetViews fills the array and the caller has to free it. One view is expected, and its object
  // is read only if the count is really 1.
  terminal::ObjectArray lArray{0, nullptr};
  EXPECT_EQ(lProvider->GetViews(&lArray), qvp::com::S_OK);
  EXPECT_EQ(lArray.Count, 1u);
  if (lArray.Count == 1)
    qvp::com::ComPtr<qvp::com::IUnknown>(lArray.Objects[0]).As(terminal::IID_ITerminalView, lView);
  // The array is freed after As has asked the object for its view interface. By then lView holds a
  // reference of its own and outlives the array. On a failure before that it stays null, so
  // callers test the result.
  terminal::FreeObjectArray(lArray);
  return lView;
}

// The name arrives as a string that the caller owns, so it is freed here once it has been copied
// to UTF-8. A failed call gives an empty text, which then fails the caller's comparison.
std::string LoaderViewName(terminal::ITerminalObject* aObject) {
  qvp::com::BSTR lName = nullptr;
  if (FAILED(aObject->GetName(&lName))) return {};
  std::string lText = qvp::com::BstrToUtf8(lName);
  qvp::com::SysFreeString(lName);
  return lText;
}

TEST(LoaderViewModule, PluginAndViewIdentifyThemselvesAndCheckTheirArguments) {
  ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady);
  RegisterLoaderViewModule();
  CLSID lClsid{};
  ASSERT_EQ(qvp::com::CLSIDFromProgID("VeskarTerminalQvFirmwareUpload.TerminalPlugin", &lClsid),
            qvp::com::S_OK);
  EXPECT_EQ(lClsid, qvp::com::MakeGuid("{388AE917-57ED-4213-ABE9-324DBFD69665}"));
  qvp::com::ComPtr<terminal::ITerminalPlugin> lPlugin;
  ASSERT_EQ(qvp::com::CoCreateInstance(lClsid, nullptr, qvp::com::CLSCTX_INPROC_SERVER,
                                       terminal::IID_ITerminalPlugin, lPlugin.ReceiveVoid()),
            qvp::com::S_OK);
  // The plug-in's own id is not the class id it is created by; the two are checked separately, and
  // the view has a third.
  GUID lId{};
  EXPECT_EQ(lPlugin->GetId(&lId), qvp::com::S_OK);
  EXPECT_EQ(lId, qvp::com::MakeGuid("{6F680E4E-8970-462A-BF83-0D0FE65485E8}"));
  EXPECT_EQ(LoaderViewName(lPlugin.Get()), "VeskarTerminal QvFirmwareUpload");
  qvp::com::ComPtr<qvp::com::IPersistPropertyBag> lPersist;
  EXPECT_EQ(
      qvp::com::ComPtr<qvp::com::IUnknown>(lPlugin.Get()).As(qvp::com::IID_IPersistPropertyBag, lPersist),
      qvp::com::E_NOINTERFACE)
      << "nothing to keep";

  // Registered as the host finds it.
  const std::string lKey = "CLSID\\{388AE917-57ED-4213-ABE9-324DBFD69665}";
  // Called with the key alone, KeyValue reads the key's unnamed value. A missing value becomes an
  // empty text, so the comparison fails with a readable message.
  EXPECT_EQ(qvp::com::KeyValue(lKey).value_or(""), "QvFirmwareUpload");
  EXPECT_EQ(qvp::com::KeyValue(lKey + "\\ProgID").value_or(""),
            "VeskarTerminalQvFirmwareUpload.TerminalPlugin.1");
  EXPECT_EQ(qvp::com::KeyValue(lKey + "\\InprocServer32", "ThreadingModel").value_or(""), "Apartment");
  EXPECT_EQ(qvp::com::KeyValue(lKey + "\\TypeLib").value_or(""), "{DFA205FC-0E88-41D2-9D77-59A3AEBCE906}");
  EXPECT_EQ(qvp::com::KeyValue(lKey, "AppID").value_or(""), "{0DB6881F-C77D-4376-AC15-7F4506B4A482}");
  EXPECT_EQ(qvp::com::KeyValue("AppID\\{0DB6881F-C77D-4376-AC15-7F4506B4A482}").value_or(""),
            "VeskarTerminalQvFirmwareUpload");
  EXPECT_EQ(qvp::com::KeyValue("AppID\\QvFirmwareUpload.so", "AppID").value_or(""),
            "{0DB6881F-C77D-4376-AC15-7F4506B4A482}");
  // The name without a number points to the numbered one through CurVer. Both have to lead to the
  // class: this test creates the plug-in by the first, NewLoaderView by the second.
  EXPECT_EQ(qvp::com::KeyValue("VeskarTerminalQvFirmwareUpload.TerminalPlugin\\CurVer").value_or(""),
            "VeskarTerminalQvFirmwareUpload.TerminalPlugin.1");
  const std::vector<CLSID> lPlugins = qvp::com::ClassesOfCategory(terminal::CATID_TerminalPlugins);
  // Searching by category finds the plug-in without knowing its name. Other plug-ins may be
  // registered too, so the list is searched and its size is not checked.
  EXPECT_NE(std::find(lPlugins.begin(), lPlugins.end(), lClsid), lPlugins.end());

  auto lView = NewLoaderView();
  ASSERT_TRUE(lView);
  EXPECT_EQ(lView->GetId(&lId), qvp::com::S_OK);
  EXPECT_EQ(lId, qvp::com::MakeGuid("{8E913B4F-AFA8-4A9B-9B0A-25310BCBFC7D}"));
  EXPECT_EQ(LoaderViewName(lView.Get()), "Loader View");
  void* lIcon = nullptr;
  EXPECT_EQ(lView->GetIcon(&lIcon), qvp::com::S_OK);
  // Bad arguments are told apart: no record at all is an invalid argument, while a record that
  // claims 3 bytes but has a null pointer is a pointer error. A good record is accepted even
  // before the window exists.
  EXPECT_EQ(lView->OnData(nullptr), qvp::com::E_INVALIDARG);
  const terminal::DataRecord lNoBytes{3, nullptr, 0, 0};
  EXPECT_EQ(lView->OnData(&lNoBytes), qvp::com::E_POINTER);
  const terminal::DataRecord lBytes{3, reinterpret_cast<const uint8_t*>("abc"), 0, 0};
  EXPECT_EQ(lView->OnData(&lBytes), qvp::com::S_OK) << "no window yet: ignored";
  EXPECT_EQ(lView->HostSlot10(), qvp::com::S_OK);
  EXPECT_EQ(lView->HostSlot11(), qvp::com::S_OK);
  // 5 is neither of the two states the view can set, so a value left untouched can be recognized.
  // The check is made only if no widget has the focus, because the answer depends on the focused
  // one.
  uint32_t lState = 5;
  QWidget* lFocus = QApplication::focusWidget();
  if (lFocus == nullptr) {
    EXPECT_EQ(lView->GetCommandState(kCommandCopy, &lState), qvp::com::S_OK);
    EXPECT_EQ(lState, 5u) << "no edit control has the focus";
  }
}

// ---- the window offscreen ----

class LoaderViewWindowTest : public LoaderViewLogicTest {
 protected:
  void SetUp() override {
    LoaderViewLogicTest::SetUp();
    // The base fixture supplies the application, the test clock, the link and the file to send.
    // Its logic object is dropped so that it does not work on the same link beside the one inside
    // the window.
    mLogic.reset();  // the window makes its own
    mView = NewLoaderView();
    ASSERT_TRUE(mView);
    mParent = std::make_unique<QWidget>();
    QWidget* lWindow = nullptr;
    ASSERT_EQ(mView->Create(mParent.get(), &lWindow), qvp::com::S_OK);
    mWindow = lWindow;
    ASSERT_NE(mWindow, nullptr);
    // Replaces the sink of the base fixture. The loader's output now takes the way of the plug-in
    // interface, packed in a DataRecord that points into the copied string, which lives as long as
    // the posted call.
    mLink.SetSink([this](const uint8_t* aBytes, size_t aCount) {
      std::string lBytes(reinterpret_cast<const char*>(aBytes), aCount);
      QMetaObject::invokeMethod(
          qApp,
          [this, lBytes] {
            const terminal::DataRecord lRecord{uint32_t(lBytes.size()),
                                               reinterpret_cast<const uint8_t*>(lBytes.data()), 0, 0};
            if (mView) mView->OnData(&lRecord);
          },
          Qt::QueuedConnection);
    });
    ASSERT_EQ(mView->Attach(&mLink), qvp::com::S_OK);
  }
  void TearDown() override {
    // The parent owns the window, so deleting it ends the upload while the view object is still
    // there. The view is released next, and the base TearDown then delivers the remaining calls,
    // which find mView null and do nothing.
    mParent.reset();  // the window and its worker go with the host's window
    mView.Reset();
    LoaderViewLogicTest::TearDown();
  }
  // Each control carries its number, written in decimal, as its object name. The result is null if
  // no control with that name is of type T, so the type asked for is checked as well.
  template <class T>
  T* Find(int aId) {
    return mWindow->findChild<T*>(QString::number(aId));
  }

  qvp::com::ComPtr<terminal::ITerminalView> mView;
  std::unique_ptr<QWidget> mParent;
  QWidget* mWindow = nullptr;
};

// The path box's label as the screen shows it: "File Path:" with its letter underlined, the "&" not
// shown, the colon not cut, at every size of the view.
TEST_F(LoaderViewWindowTest, PathLabelShowsItsTextWhole) {
  auto* lLabel = Find<QLabel>(kIdPathLabel);
  ASSERT_NE(lLabel, nullptr);
  EXPECT_EQ(lLabel->text(), "File &Path:");
  EXPECT_EQ(lLabel->buddy(), Find<QLineEdit>(kIdPath)) << "the \"&\" would show as it stands";
  // The text drawn alone, as wide as the label's own measure: drawn whole within the label.
  QLabel lWhole(QStringLiteral("File Path:"));
  lWhole.setFont(lLabel->font());
  // The label is measured at a small, a middle and a large size, since a layout that fits at one
  // of them could still cut the text at another. Posted events are delivered after each resize so
  // that a pending layout is done before the width is read.
  for (const QSize lSize : {QSize(300, 200), QSize(741, 325), QSize(1400, 900)}) {
    mWindow->resize(lSize);
    QCoreApplication::sendPostedEvents();
    EXPECT_GE(lLabel->width(), lWhole.sizeHint().width()) << lSize.width() << "x" << lSize.height();
    EXPECT_GE(lLabel->width(), lLabel->sizeHint().width()) << lSize.width() << "x" << lSize.height();
  }
}

TEST_F(LoaderViewWindowTest, ControlsAndTheirAnchors) {
  auto* lGroup = Find<QGroupBox>(kIdTypeGroup);
  ASSERT_NE(lGroup, nullptr);
  EXPECT_EQ(lGroup->title(), "File &Type");
  const std::vector<std::pair<int, const char*>> lRadios = {
      {kIdSoftware, "Camera &Software"},      {kIdBootLoader, "Camera &Boot Loader"},
      {kIdLookupTable2, "Lookup Table (2)"},  {kIdLookupTable1, "Lookup Table (1)"},
      {kIdFirmware, "Camera &Firmware"},      {kIdDefectMap, "Defect Correction"},
      {kIdFlatField, "Flat Field Correction"}};
  for (const auto& [lId, lText] : lRadios) {
    auto* lRadio = Find<QRadioButton>(lId);
    ASSERT_NE(lRadio, nullptr) << lId;
    EXPECT_EQ(lRadio->text(), lText);
    // Qt makes radio buttons exclusive among those with the same parent, so having the group as
    // parent is what lets one choice clear the others.
    EXPECT_EQ(lRadio->parentWidget(), lGroup);
  }
  EXPECT_EQ(Find<QAbstractButton>(kIdLoad)->text(), "Load File...");
  EXPECT_EQ(Find<QAbstractButton>(kIdBrowse)->text(), "...");
  EXPECT_EQ(Find<QLineEdit>(kIdPath)->maxLength(), 260);
  EXPECT_TRUE(Find<QPlainTextEdit>(kIdLog)->isReadOnly());
  EXPECT_FALSE(Find<QAbstractButton>(kIdCancel)->isEnabled());

  mParent->show();
  struct Moved {
    int mId;
    int mLeft, mTop, mWidth, mHeight;  // in halves of the growth
  };
  // The window grows by 200 by 100 pixels, so one half is 100 across and 50 down. Browse moves
  // right by 2 * 100 = 200, the type group by 100, which keeps it centred, and the log becomes 200
  // wider and 100 higher.
  const Moved lMoves[] = {
      {kIdPath, 0, 0, 2, 0},      {kIdBrowse, 2, 0, 0, 0}, {kIdProgress, 0, 0, 2, 0},
      {kIdSeparator, 0, 0, 2, 0}, {kIdLog, 0, 0, 2, 2},    {kIdTypeGroup, 1, 0, 0, 0},
      {kIdLoad, 1, 0, 0, 0},      {kIdCancel, 1, 0, 0, 0}, {kIdElapsed, 1, 0, 0, 0},
      {kIdPathLabel, 0, 0, 0, 0},
  };
  std::map<int, QRect> lBefore;
  // The places are taken before the resize and compared as differences, so the test holds whatever
  // the starting layout is in pixels.
  for (const Moved& lMove : lMoves) lBefore[lMove.mId] = Find<QWidget>(lMove.mId)->geometry();
  mWindow->resize(mWindow->width() + 200, mWindow->height() + 100);
  for (const Moved& lMove : lMoves) {
    const QRect lNow = Find<QWidget>(lMove.mId)->geometry();
    const QRect& lThen = lBefore[lMove.mId];
    EXPECT_EQ(lNow.left() - lThen.left(), lMove.mLeft * 100) << lMove.mId;
    EXPECT_EQ(lNow.top() - lThen.top(), lMove.mTop * 50) << lMove.mId;
    EXPECT_EQ(lNow.width() - lThen.width(), lMove.mWidth * 100) << lMove.mId;
    EXPECT_EQ(lNow.height() - lThen.height(), lMove.mHeight * 50) << lMove.mId;
    EXPECT_TRUE(Find<QWidget>(lMove.mId)->isVisible()) << lMove.mId;
  }
}

// A pane smaller than the dialog: the controls keep their places and stay shown, and the dialog
// scrolls, so that every control (Load and Cancel, the log) can be brought into the pane and is drawn
// there.
TEST_F(LoaderViewWindowTest, ScrollsWhenThePaneIsSmallerThanTheDialog) {
  mParent->show();
  auto* lArea = qobject_cast<QScrollArea*>(mWindow);
  ASSERT_NE(lArea, nullptr) << "the view does not scroll";
  const int kShown[] = {kIdTypeGroup, kIdPath, kIdBrowse, kIdProgress, kIdLoad, kIdCancel, kIdLog};
  std::map<int, QRect> lBefore;
  for (int lId : kShown) lBefore[lId] = Find<QWidget>(lId)->geometry();
  const QSize lFull = mWindow->size();
  // Half the size in both directions is too small across and down, so both scroll bars are needed.
  mWindow->resize(lFull / 2);
  QApplication::sendPostedEvents();  // the scroll bars are laid out on a request of their own
  EXPECT_TRUE(lArea->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(lArea->verticalScrollBar()->isVisible());
  for (int lId : kShown) {
    SCOPED_TRACE(lId);
    QWidget* lControl = Find<QWidget>(lId);
    // A control's geometry is relative to the dialog it sits in, not to the pane, so scrolling
    // must leave it unchanged. A difference would mean that the controls were squeezed or moved to
    // fit.
    EXPECT_EQ(lControl->geometry(), lBefore[lId]);
    EXPECT_TRUE(lControl->isVisible());
    lArea->ensureWidgetVisible(lControl, 0, 0);
    // The control's rectangle in the coordinates of the visible pane, after scrolling. An overlap
    // with the pane is enough, because a control such as the log can be larger than what the pane
    // shows.
    const QRect lWhere(lControl->mapTo(lArea->viewport(), QPoint(0, 0)), lControl->size());
    ASSERT_TRUE(lArea->viewport()->rect().intersects(lWhere));
    // What the pane shows there is what the dialog draws there.
    const QRect lPart = lArea->viewport()->rect() & lWhere;
    const QImage lPane = lArea->viewport()->grab(lPart).toImage();
    // The visible part is moved from pane to dialog coordinates. A control at (300, 200) in the
    // dialog and at (100, 50) in the pane gives a shift of (200, 150). This needs the control to
    // be a direct child of the dialog, as its geometry is relative to its parent.
    const QImage lDialog =
        lControl->parentWidget()->grab(lPart.translated(lBefore[lId].topLeft() - lWhere.topLeft())).toImage();
    EXPECT_FALSE(lPane.isNull());
    // Both pictures are converted to one format without transparency, so the comparison is about
    // the drawn colours and not about how each image was stored.
    EXPECT_EQ(lPane.convertToFormat(QImage::Format_RGB32), lDialog.convertToFormat(QImage::Format_RGB32));
  }
  // Back to its full size the pane shows the dialog whole.
  mWindow->resize(lFull);
  QApplication::sendPostedEvents();
  EXPECT_FALSE(lArea->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(lArea->verticalScrollBar()->isVisible());
  for (int lId : kShown) EXPECT_EQ(Find<QWidget>(lId)->geometry(), lBefore[lId]) << lId;
}

TEST_F(LoaderViewWindowTest, SoftwareUploadThroughTheWindow) {
  Find<QAbstractButton>(kIdSoftware)->click();
  // Setting the text lets the window's own signals reach the logic. Unlike in the headless tests,
  // nothing is called by hand to enable Load.
  Find<QLineEdit>(kIdPath)->setText(QString::fromStdString(mPath));
  auto* lLoad = Find<QAbstractButton>(kIdLoad);
  auto* lCancel = Find<QAbstractButton>(kIdCancel);
  ASSERT_TRUE(lLoad->isEnabled()) << "the path names a file";
  qvp::ui::ScriptedMessageBoxes lBoxes;
  lLoad->click();
  EXPECT_TRUE(lCancel->isEnabled());
  EXPECT_FALSE(lLoad->isEnabled());
  EXPECT_FALSE(Find<QAbstractButton>(kIdFirmware)->isEnabled());
  // The bar's range is set back to 0 when the upload ends, so the largest value has to be
  // collected while the events are being processed.
  int lLargestRange = 0;
  ASSERT_TRUE(LoaderViewPump([&] {
    lLargestRange = std::max(lLargestRange, Find<QProgressBar>(kIdProgress)->maximum());
    // The module's worker has a pause hook of its own: the pause after the reboot is let run out here.
    const auto lCommands = mLink.LoaderCommands();
    if (!lCommands.empty() && lCommands.back() == "rc x") mClock.AdvanceMs(100);
    return lLoad->isEnabled();
  }));
  EXPECT_TRUE(lBoxes.mShown.empty());
  EXPECT_EQ(lLargestRange, 3000);
  const std::string lLog = Find<QPlainTextEdit>(kIdLog)->toPlainText().toStdString();
  EXPECT_NE(lLog.find("loadb store\n"), std::string::npos) << lLog;
  EXPECT_FALSE(lCancel->isEnabled());
  EXPECT_TRUE(Find<QAbstractButton>(kIdFirmware)->isEnabled());
  EXPECT_TRUE(Find<QLineEdit>(kIdPath)->isEnabled());
  EXPECT_EQ(Find<QProgressBar>(kIdProgress)->maximum(), 0);
  EXPECT_EQ(mLink.Locks(), 0) << "Unlock called";
  EXPECT_EQ(mLink.Loader().Files().size(), 1u);
}

TEST_F(LoaderViewWindowTest, EditCommandsWorkOnTheFocusedEditControl) {
  mParent->show();
  // A widget gets the keyboard focus only in an active window, and the focus arrives through
  // events; this is why each change of focus below is waited for.
  mParent->activateWindow();
  Find<QAbstractButton>(kIdSoftware)->click();  // the path box can be used
  auto* lPath = Find<QLineEdit>(kIdPath);
  lPath->setFocus();
  ASSERT_TRUE(LoaderViewPump([&] { return QApplication::focusWidget() == lPath; }))
      << "the path box never got the keyboard focus";
  // Setting the text from code clears the undo history of a line edit, so undo is not available at
  // first although the box has a text.
  lPath->setText("abc");
  lPath->selectAll();
  struct Case {
    uint32_t mCommand;
    uint32_t mState;
  };
  const auto lStates = [&](std::initializer_list<Case> aCases, const char* aWhen) {
    for (const Case& lCase : aCases) {
      uint32_t lState = 9;
      EXPECT_EQ(mView->GetCommandState(lCase.mCommand, &lState), qvp::com::S_OK);
      EXPECT_EQ(lState, lCase.mState) << aWhen << " " << std::hex << lCase.mCommand;
    }
  };
  lStates({{kCommandCopy, 0}, {kCommandCut, 0}, {kCommandPaste, 0}, {kCommandUndo, 1}, {0xE120, 1}},
          "selected");
  // The command names no control: it works on whichever one has the focus, here the path box. The
  // cut removes the selection, so copy is no longer possible, and it creates the step that undo
  // then takes back.
  LoaderViewWindow::RunEditCommand(kCommandCut);
  EXPECT_EQ(lPath->text(), "");
  lStates({{kCommandCopy, 1}, {kCommandUndo, 0}}, "after the cut");
  LoaderViewWindow::RunEditCommand(kCommandUndo);
  EXPECT_EQ(lPath->text(), "abc");
  // The read-only log takes copies only.
  auto* lLog = Find<QPlainTextEdit>(kIdLog);
  lLog->setFocus();
  ASSERT_TRUE(LoaderViewPump([&] { return QApplication::focusWidget() == lLog; }));
  lLog->setPlainText("log");
  lLog->selectAll();
  lStates({{kCommandCopy, 0}, {kCommandCut, 1}, {kCommandPaste, 1}, {kCommandUndo, 1}}, "log");
  // A button with the focus: the caller's flag stays.
  Find<QAbstractButton>(kIdSoftware)->setFocus();
  ASSERT_TRUE(LoaderViewPump([&] { return QApplication::focusWidget() == Find<QWidget>(kIdSoftware); }));
  uint32_t lState = 9;
  EXPECT_EQ(mView->GetCommandState(kCommandCopy, &lState), qvp::com::S_OK);
  EXPECT_EQ(lState, 9u);
}

// ---- qv-terminal-host over a pseudo-terminal ----

// The boot loader on the master side of a pseudo-terminal, on a thread of its own until destroyed.
class LoaderViewPtyLoader {
 public:
  // What the simulated loader answers goes straight to Send, which writes it to the master side.
  // The thread starts at the end of the constructor, when the descriptors are set.
  LoaderViewPtyLoader() : mLoader([this](const std::string& aText) { Send(aText); }) {
    char lName[128];
    termios lRaw{};
    // Raw mode turns off echo, line editing and the translation of line endings. Otherwise the
    // terminal would change the binary file data on its way and send the loader's text back to it.
    cfmakeraw(&lRaw);
    // If no pseudo-terminal can be opened, mPath stays empty and the test checks for that. The
    // slave side is kept open here as well: with no slave open, reading the master fails on Linux,
    // as it would before the host opens the port and after it closes it.
    if (openpty(&mMaster, &mSlave, lName, &lRaw, nullptr) == 0) mPath = lName;
    mThread = std::thread([this] { Run(); });
  }
  ~LoaderViewPtyLoader() {
    // The thread has to be joined before the descriptors are closed, because it polls and reads
    // the master.
    Finish();
    close(mMaster);
    close(mSlave);
  }
  const std::string& Path() const { return mPath; }
  // Ends the loader's thread; what it received can be looked at then.
  firmware::testing::SimulatedBootLoader& Finish() {
    // The thread sees the flag at its next turn, after at most about 20 ms of waiting. The call
    // can be repeated, as the destructor does after a test has already finished the loader: a
    // joined thread is not joined again.
    mStop = true;
    if (mThread.joinable()) mThread.join();
    return mLoader;
  }

 private:
  void Send(const std::string& aText) {
    size_t lAt = 0;
    while (lAt < aText.size()) {
      // A write may take just a part of the text, so the loop goes on from where it stopped. An
      // error ends the sending.
      const ssize_t lWritten = write(mMaster, aText.data() + lAt, aText.size() - lAt);
      if (lWritten <= 0) return;
      lAt += size_t(lWritten);
    }
  }
  void Run() {
    uint8_t lBuffer[4096];
    while (!mStop) {
      pollfd lFd{mMaster, POLLIN, 0};
      // The short timeout lets the loop look at mStop even when the host sends nothing; a blocking
      // read would keep Finish waiting. With a descriptor of -1 poll only lets the time pass, so
      // the thread can still be stopped.
      if (poll(&lFd, 1, 20) <= 0) continue;
      const ssize_t lRead = read(mMaster, lBuffer, sizeof(lBuffer));
      if (lRead > 0) mLoader.Input(lBuffer, size_t(lRead));
    }
  }
  int mMaster = -1, mSlave = -1;
  std::string mPath;
  firmware::testing::SimulatedBootLoader mLoader;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

struct LoaderViewHostRun {
  std::string mOutput;
  // The exit code of the host, or -1 if it was not started or did not end by exiting, for example
  // after being killed.
  int mStatus;
  bool mInTime;  // the host ended by itself within kHostBoundSeconds
};

// The bound on a whole run of the host, in real time: it is another process, which no test clock
// reaches, and a sanitized host on a loaded machine is slow.
constexpr int kHostBoundSeconds = 120;

// Runs qv-terminal-host with aArguments (split by the shell) and takes its output until it ends. A
// host still running at the bound is killed, and the run says so.
LoaderViewHostRun RunLoaderViewHost(const std::string& aArguments) {
  LoaderViewHostRun lRun{"", -1, false};
  int lPipe[2];
  // Both ends are closed by themselves when the child runs the new program, while the copy made by
  // dup2 stays open as its standard output. The output therefore ends when the host closes it and
  // no stray copy holds the pipe open.
  if (pipe2(lPipe, O_CLOEXEC) != 0) return lRun;
  // With "exec" the shell is replaced by the host, so the process number from fork is that of the
  // host. The kill at the bound then reaches the host itself and not just a shell around it.
  const std::string lCommand = "exec " + std::string(QV_TERMINAL_HOST) + " " + aArguments;
  const pid_t lHost = fork();
  if (lHost == 0) {
    dup2(lPipe[1], STDOUT_FILENO);
    execl("/bin/sh", "sh", "-c", lCommand.c_str(), static_cast<char*>(nullptr));
    // Reached only when the shell could not be started. The child leaves at once, without running
    // the exit handlers or flushing the buffers it shares by copy with the test process.
    _exit(127);
  }
  // The parent's copy of the writing end has to go, or the read below would wait for the end of
  // the output even after the host had closed its own.
  close(lPipe[1]);
  if (lHost < 0) {
    close(lPipe[0]);
    return lRun;
  }
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(kHostBoundSeconds);
  for (;;) {
    const auto lLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(lEnd - std::chrono::steady_clock::now())
            .count();
    if (lLeft <= 0) break;
    pollfd lFd{lPipe[0], POLLIN, 0};
    // One wait lasts a second at most, and the time left is worked out again on each turn. A
    // signal that interrupts the wait is no failure: the loop just tries again.
    const int lReady = poll(&lFd, 1, int(std::min<long long>(lLeft, 1000)));
    if (lReady < 0 && errno != EINTR) break;
    if (lReady <= 0) continue;
    char lBuffer[4096];
    const ssize_t lCount = read(lPipe[0], lBuffer, sizeof(lBuffer));
    if (lCount <= 0) {
      lRun.mInTime = true;  // its output closed: the host ends
      break;
    }
    lRun.mOutput.append(lBuffer, size_t(lCount));
  }
  close(lPipe[0]);
  int lStatus = 0;
  // The output can close slightly before the process can be collected, so its end is asked for
  // repeatedly without blocking. If the time had already run out, this is skipped and the host is
  // killed.
  lRun.mInTime =
      lRun.mInTime && qvtest::Eventually([&] { return waitpid(lHost, &lStatus, WNOHANG) == lHost; });
  if (!lRun.mInTime) {
    kill(lHost, SIGKILL);
    // After the kill the wait may block, since the end is certain. It collects the process, so no
    // zombie is left behind.
    waitpid(lHost, &lStatus, 0);
  }
  lRun.mStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
  return lRun;
}

TEST(LoaderViewHost, UploadsThroughTheComPortPlugin) {
  qvtest::TempFolder lFolder;
  // The child process inherits this setting, so the host looks for its configuration in the same
  // temporary folder where the test writes the port list, and the user's own settings are left
  // alone.
  qvtest::ScopedEnv lConfig("XDG_CONFIG_HOME", lFolder.Path().c_str());
  struct Case {
    const char* mKind;
    const char* mFile;
    std::string mContent;
    std::string mSent;
    const char* mCommand;
  };
  std::string lSoftware;
  // 7 is odd, so within 256 steps each byte value comes up once, control characters among them.
  // Adding i / 256 shifts each block by one more: i = 1 gives 7, i = 257 gives 8. A lost, repeated
  // or translated block therefore shows up in the comparison.
  for (int i = 0; i < 5000; ++i) lSoftware += char(i * 7 + i / 256);
  // The bytes expected for the table are 4 at the start, 256 zeros and 4096 entries of 4 bytes,
  // 16644 in all. The line "5,100" sets entry 5 to 100: its lowest byte is at 4 + 256 + 4 * 5 =
  // 280, and the entries not named stay 0.
  std::string lTable(4 + 256 + 4 * 4096, '\0');
  lTable[0] = 0x31, lTable[1] = 0x54, lTable[2] = 0x55, lTable[3] = 0x4C;
  lTable[4 + 256 + 4 * 5] = 100;
  // The software file is sent as it stands, so its content and the expected bytes are the same.
  // The lookup table is a text file that is turned into its binary form first, and it is loaded
  // with a command of its own.
  const Case lCases[] = {
      {"1", "software.srec", lSoftware, lSoftware, "loadb store"},
      {"3", "table.lut", ":Table\n5,100\n", lTable, "fillb 0x1000:0x70000, range"},
  };
  for (const Case& lCase : lCases) {
    SCOPED_TRACE(lCase.mFile);
    // A new loader for each case begins with empty lists, so the commands and files compared below
    // belong to this run alone.
    LoaderViewPtyLoader lLoader;
    ASSERT_FALSE(lLoader.Path().empty()) << "no pseudo-terminal";
    // The port list gives COM9 the path of the pseudo-terminal, and the record below asks for port
    // number 9. The two have to agree, or the host would not open this loader's terminal.
    qvp::Profile::User(comport::kPortRegistryKey, comport::kPortProfileName)
        .SetText("Serial Ports", "COM9", lLoader.Path());
    const std::string lBag = lFolder.File("bag.ini");
    // The COM port plug-in's record: its port, the rest as it saves them by default.
    const char kSection[] = "VeskarTerminalQvComPortBridge.TerminalPlugin";
    const std::pair<const char*, int> kKeys[] = {{"PortNumber", 9}, {"BaudRate", 115200}, {"DataBits", 8},
                                                 {"Parity", 0},     {"StopBits", 0},      {"FlowControl", 0}};
    for (const auto& [lKey, lValue] : kKeys)
      ASSERT_TRUE(qvp::Profile(lBag).SetInteger(kSection, lKey, lValue));
    const std::string lFile = lFolder.File(lCase.mFile);
    qvtest::WriteFile(lFile, lCase.mContent);
    const LoaderViewHostRun lRun = RunLoaderViewHost(
        "--bag " + lBag + " use VeskarTerminalQvComPortBridge.TerminalPlugin load open 0 upload " +
        "VeskarTerminalQvFirmwareUpload.TerminalPlugin " + lCase.mKind + " " + lFile);
    ASSERT_TRUE(lRun.mInTime) << "qv-terminal-host did not end the upload within " << kHostBoundSeconds
                              << " s; its output:\n"
                              << lRun.mOutput;
    EXPECT_NE(lRun.mOutput.find("load 0x00000000\nopen 0x00000000\n"), std::string::npos) << lRun.mOutput;
    EXPECT_NE(lRun.mOutput.find("upload 2\n"), std::string::npos) << lRun.mOutput;
    EXPECT_NE(lRun.mOutput.find(std::string("log: ") + lCase.mCommand), std::string::npos) << lRun.mOutput;
    EXPECT_EQ(lRun.mStatus, 0);
    // The loader's lists are filled on its own thread. Finish joins that thread first, so they can
    // be read here without a lock; the reference stays valid as long as lLoader does.
    const auto& lReceived = lLoader.Finish();
    // The whole sequence is compared, order included: the reboot, markers and echo turned on, the
    // load command of this kind, and the start of the camera at the end.
    const std::vector<std::string> lCommands = {"rc x", "setenv markers, on", "setenv echo, on",
                                                lCase.mCommand, "run"};
    EXPECT_EQ(lReceived.Commands(), lCommands);
    ASSERT_EQ(lReceived.Files().size(), 1u);
    // Compared inside EXPECT_TRUE so that a difference does not print thousands of binary bytes
    // into the test's output.
    EXPECT_TRUE(lReceived.Files()[0].mBytes == lCase.mSent) << "the file byte for byte";
  }
}

}  // namespace
