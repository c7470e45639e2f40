// Saving frames from the acquisition page in the running main sheet (offscreen), on simulated devices
// over loopback: the save controls' states and progress while a save runs, Cancel and Stop ending an
// endless save, and the movie format's file and codec choice.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "QvAcquisitionPage.h"
#include "QvAcquisitionSaving.h"
#include "QvApp.h"
#include "QvCameraRegistry.h"
#include "QvErrorInfo.h"
#include "QvFileDialogs.h"
#include "QvMovieSelectionDialog.h"
#include "QvSimulatedDevice.h"
#include "QvVideoCompressor.h"
#include "avi_reader.h"
#include "qv_ui_test.h"
#include "viewer_test_support.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using P = QvAcquisitionPage;
using qvp::ui::ScriptedMessageBoxes;

constexpr uint16_t kWidth = 64, kHeight = 48;

using viewertest::PumpUntil;

std::vector<std::string> FilesIn(const std::string& aFolder) {
  std::vector<std::string> lNames;
  for (const auto& lEntry : fs::directory_iterator(aFolder)) lNames.push_back(lEntry.path().string());
  std::sort(lNames.begin(), lNames.end());
  return lNames;
}

// The simulated device's frames: after the four bytes of the frame counter each byte is one above
// the one before (modulo 256). aStride steps over the other bytes of a pixel.
bool HoldsRamp(const std::vector<uint8_t>& aBytes, size_t aFirst, size_t aStride, size_t aCount) {
  if (aBytes.size() < aFirst + aStride * aCount) return false;
  for (size_t i = 1; i < aCount; ++i)
    if (uint8_t(aBytes[aFirst + i * aStride] - aBytes[aFirst + (i - 1) * aStride]) != 1) return false;
  return true;
}

class PageSavingTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(mSaved); }
  std::unique_ptr<QvApp> Start(const char* aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = kWidth;
    lSettings.mImage.mHeight = kHeight;
    lSettings.mImage.mFramesPerSecond = 60;
    lSettings.mIdentity.mVersionMajor = 3;
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    EXPECT_EQ(QV_RESULT_OK, mDevice->GetResult());
    auto lApp = std::make_unique<QvApp>();
    lApp->SetCommandLine({});
    lApp->StartUp();
    lApp->SetFileDialogs(&mFileDialogs);
    lApp->m_Config.AddDevice();
    lApp->m_Config.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lApp->m_Config.SetParameter(ENTRY_IP_ADDRESS, (std::string("[") + aAddress + "]").c_str());
    lApp->m_Config.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, true);
    EXPECT_EQ(QV_RESULT_OK, lApp->m_pGrabber->Connect(lApp->m_Config, 0))
        << qvtest::LastError(*lApp->m_pGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    EXPECT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Brannic Receiver"), &lCamera, lApp->m_pGrabber));
    lApp->SetCamera(lCamera);
    return lApp;
  }
  // Runs the sheet with the acquisition page active, the save values set, then the script.
  void OnPage(QvApp& aApp, const std::function<void(P&)>& aScript) {
    P& lPage = *aApp.GetAcquisitionPage();
    qvtest::WhileModal([&] {
      ASSERT_TRUE(aApp.m_MainSheet.SetActivePage(&lPage)) << "the page refused activation";
      lPage.mOutputFolder = mSaved;
      lPage.GetControls().SetText(P::IDC_FOLDER, mSaved);
      aScript(lPage);
      aApp.m_MainSheet.OnCommand(qv_cmd::ID_APP_EXIT);
    });
    aApp.m_MainSheet.DoModal();
    aApp.AfterSheet();
    aApp.m_pGrabber->Disconnect();
  }
  static void Click(P& aPage, int aId) {
    auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(aPage.GetWidget(), aId));
    ASSERT_NE(nullptr, lButton) << aId;
    lButton->click();
  }
  static QProgressBar* Progress(P& aPage) {
    return qobject_cast<QProgressBar*>(qvp::ui::FindControl(aPage.GetWidget(), P::IDC_PROGRESS));
  }
  static bool Visible(P& aPage, int aId) { return !qvp::ui::FindControl(aPage.GetWidget(), aId)->isHidden(); }
  // Runs aScript once inside the save's own loop, which the next "Save" starts.
  static void WhileSaving(const std::function<void()>& aScript) { QTimer::singleShot(0, aScript); }
  // Runs aScript in the movie selection that the next command opens over the sheet; the script must
  // close it.
  static void InTheDialog(const std::function<void()>& aScript) {
    QTimer::singleShot(0, [aScript] {
      auto IsSelection = [] {
        QWidget* lModal = QApplication::activeModalWidget();
        return lModal != nullptr && lModal->windowTitle() == "Save movie to...";
      };
      ASSERT_TRUE(IsSelection()) << "the movie selection did not open";
      aScript();
      if (IsSelection()) {
        ADD_FAILURE() << "the script left the movie selection open";
        qobject_cast<QDialog*>(QApplication::activeModalWidget())->reject();
      }
    });
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  const std::string mSaved = mFolder.Path() + "/saved";
  ScriptedMessageBoxes mBoxes;
  ScriptedFileDialogs mFileDialogs;
  std::unique_ptr<QvSimulatedDevice> mDevice;
};

// Raw files through "Save": the controls while the save runs, the progress, the files holding the
// device's frames, and the page and the display as they were afterwards.
TEST_F(PageSavingTest, SaveThroughThePageButtons) {
  auto lApp = Start("127.65.0.1");
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    QvDisplayEx& lDisplay = lApp->m_Display;
    Click(aPage, P::IDC_RAW);
    lControls.SetText(P::IDC_FRAMES_TO_SAVE, "3");
    Click(aPage, P::IDC_START);
    ASSERT_TRUE(PumpUntil([&] { return lDisplay.IsOpened() && lDisplay.IsDisplaying(0); }));
    const uint32_t lQueue = lApp->GetImageBuffer(QvChannel(0, QvString(""))).GetQueueSize();
    bool lChecked = false;
    WhileSaving([&] {
      lChecked = true;
      EXPECT_TRUE(aPage.GetSaving().GetCommand().IsSaving());
      EXPECT_TRUE(Visible(aPage, P::IDC_CANCEL_SAVE));
      EXPECT_TRUE(lControls.IsEnabled(P::IDC_CANCEL_SAVE));
      EXPECT_FALSE(lControls.IsEnabled(P::IDC_SAVE));
      for (int lId : {P::IDC_TIFF, P::IDC_RAW, P::IDC_BITMAP, P::IDC_MOVIE, P::IDC_PROPERTIES,
                      P::IDC_OUTPUT_FOLDER, P::IDC_FOLDER})
        EXPECT_FALSE(Visible(aPage, lId)) << lId;
      for (int lId : {P::IDC_NORMAL, P::IDC_NONE, P::IDC_INFINITE, P::IDC_FRAMES_TO_SAVE})
        EXPECT_FALSE(lControls.IsEnabled(lId)) << lId;
      EXPECT_FALSE(aPage.mDisplayNormal) << "a start during the save shows nothing";
      EXPECT_FALSE(lDisplay.IsDisplaying(0)) << "the saver is the queue's only reader";
      ASSERT_NE(nullptr, Progress(aPage));
      EXPECT_TRUE(Visible(aPage, P::IDC_PROGRESS));
      EXPECT_EQ(3, Progress(aPage)->maximum());
    });
    Click(aPage, P::IDC_SAVE);
    EXPECT_TRUE(lChecked);
    EXPECT_EQ(QV_RESULT_OK, aPage.GetSaving().GetLastResult());
    EXPECT_EQ(3, Progress(aPage)->value()) << "the progress counts the frames written";
    EXPECT_FALSE(Visible(aPage, P::IDC_PROGRESS));
    EXPECT_FALSE(Visible(aPage, P::IDC_CANCEL_SAVE));
    for (int lId : {P::IDC_TIFF, P::IDC_RAW, P::IDC_BITMAP, P::IDC_MOVIE, P::IDC_PROPERTIES,
                    P::IDC_OUTPUT_FOLDER, P::IDC_FOLDER})
      EXPECT_TRUE(Visible(aPage, lId)) << lId;
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_SAVE));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_PROPERTIES)) << "not a movie";
    EXPECT_TRUE(aPage.mDisplayNormal);
    EXPECT_TRUE(lDisplay.IsDisplaying(0)) << "the display restarts";
    EXPECT_EQ(lQueue, lApp->GetImageBuffer(QvChannel(0, QvString(""))).GetQueueSize());
    Click(aPage, P::IDC_STOP);
  });
  EXPECT_TRUE(mBoxes.mShown.empty()) << mBoxes.mShown[0].mText;
  const std::vector<std::string> lFiles = FilesIn(mSaved);
  ASSERT_EQ(3u, lFiles.size());
  for (const std::string& lFile : lFiles) {
    EXPECT_EQ(".raw", fs::path(lFile).extension());
    const std::string lText = qvtest::ReadFile(lFile);
    const std::vector<uint8_t> lBytes(lText.begin(), lText.end());
    EXPECT_EQ(size_t(kWidth) * kHeight, lBytes.size()) << lFile;
    EXPECT_TRUE(HoldsRamp(lBytes, 4, 1, 60)) << lFile;
  }
}

// The profile keeps the output folder a save used, not one a later save refused: the next start offers
// the folder that worked. A profile that never saw a save offers the default, whatever was refused.
TEST_F(PageSavingTest, ARefusedOutputFolderIsNotOfferedAtTheNextStart) {
  // Under a file, no folder can be made.
  const std::string lBlocker = mFolder.Path() + "/not-a-folder";
  qvtest::WriteFile(lBlocker, "x");
  const std::string lRefused = lBlocker + "/frames";
  auto SaveInto = [&](P& aPage, const std::string& aFolder) {
    aPage.mOutputFolder = aFolder;
    aPage.GetControls().SetText(P::IDC_FOLDER, aFolder);
    Click(aPage, P::IDC_SAVE);
  };
  {
    auto lApp = Start("127.65.0.5");
    const std::string lOffered = lApp->GetAcquisitionPage()->mOutputFolder;
    OnPage(*lApp, [&](P& aPage) {
      Click(aPage, P::IDC_RAW);
      aPage.GetControls().SetText(P::IDC_FRAMES_TO_SAVE, "1");
      Click(aPage, P::IDC_START);
      SaveInto(aPage, lRefused);
      Click(aPage, P::IDC_STOP);
    });
    lApp.reset();
    ASSERT_EQ(1u, mBoxes.mShown.size());
    EXPECT_EQ(0u, mBoxes.mShown[0].mText.find("Output folder does not exist: ")) << mBoxes.mShown[0].mText;
    auto lNext = Start("127.65.0.6");
    EXPECT_EQ(lOffered, lNext->GetAcquisitionPage()->mOutputFolder) << "the default, as before";
    lNext->m_pGrabber->Disconnect();
  }
  mBoxes.mShown.clear();
  auto lApp = Start("127.65.0.7");
  OnPage(*lApp, [&](P& aPage) {
    Click(aPage, P::IDC_RAW);
    aPage.GetControls().SetText(P::IDC_FRAMES_TO_SAVE, "1");
    Click(aPage, P::IDC_START);
    SaveInto(aPage, mSaved);
    EXPECT_EQ(QV_RESULT_OK, aPage.GetSaving().GetLastResult());
    SaveInto(aPage, lRefused);
    Click(aPage, P::IDC_STOP);
  });
  lApp.reset();
  ASSERT_EQ(1u, mBoxes.mShown.size()) << "the refusal only";
  EXPECT_EQ(1u, FilesIn(mSaved).size());
  auto lNext = Start("127.65.0.8");
  EXPECT_EQ(mSaved, lNext->GetAcquisitionPage()->mOutputFolder);
  lNext->m_pGrabber->Disconnect();
}

// An endless save hides the progress and runs until "Cancel", which leaves the grab running, or the
// acquisition's "Stop", which ends both.
TEST_F(PageSavingTest, CancelAndStopEndAnEndlessSave) {
  struct Case {
    const char* mName;
    const char* mAddress;
    int mButton;
    bool mStillGrabbing;
  };
  for (const Case& lCase :
       {Case{.mName = "Cancel",
       .mAddress = "127.65.0.2",
       .mButton = P::IDC_CANCEL_SAVE,
       .mStillGrabbing = true},
        Case{.mName = "Stop", .mAddress = "127.65.0.3", .mButton = P::IDC_STOP, .mStillGrabbing = false}}) {
    SCOPED_TRACE(lCase.mName);
    fs::remove_all(mSaved);
    fs::create_directories(mSaved);
    auto lApp = Start(lCase.mAddress);
    const QvChannel lChannel(0, QvString(""));
    OnPage(*lApp, [&](P& aPage) {
      Click(aPage, P::IDC_BITMAP);
      Click(aPage, P::IDC_INFINITE);
      Click(aPage, P::IDC_START);
      ASSERT_TRUE(lApp->m_pGrabber->IsGrabbing(lChannel));
      bool lEnded = false;
      WhileSaving([&] {
        EXPECT_FALSE(Visible(aPage, P::IDC_PROGRESS));
        // Two files show that the save is under way; then the button ends it.
        EXPECT_TRUE(PumpUntil([&] { return FilesIn(mSaved).size() >= 2; })) << "no frames saved";
        Click(aPage, lCase.mButton);
        lEnded = true;
      });
      Click(aPage, P::IDC_SAVE);
      EXPECT_TRUE(lEnded);
      EXPECT_FALSE(aPage.GetSaving().GetCommand().IsSaving());
      EXPECT_EQ(QvSaveCommand::End::kThreadEnded, aPage.GetSaving().GetCommand().GetEnd());
      EXPECT_EQ(QV_RESULT_OK, aPage.GetSaving().GetLastResult());
      EXPECT_EQ(lCase.mStillGrabbing, lApp->m_pGrabber->IsGrabbing(lChannel));
      EXPECT_EQ(lCase.mStillGrabbing, aPage.GetControls().IsEnabled(P::IDC_STOP));
      if (lCase.mStillGrabbing) Click(aPage, P::IDC_STOP);
    });
    EXPECT_TRUE(mBoxes.mShown.empty()) << mBoxes.mShown[0].mText;
    const std::vector<std::string> lFiles = FilesIn(mSaved);
    EXPECT_GE(lFiles.size(), 2u);
    for (const std::string& lFile : lFiles) EXPECT_EQ(".bmp", fs::path(lFile).extension()) << lFile;
  }
}

// The movie choice asks for the file and codec once; cancelling it keeps the choice and "Save" asks
// for them; once chosen, the movie holds the frames saved.
TEST_F(PageSavingTest, MovieChoiceAndSave) {
  ScriptedCodecChooser lChooser({0});
  QvCodecChooser* lPrevious = QvVideoCompressor::SetCodecChooser(&lChooser);
  const std::string lMovie = mFolder.Path() + "/saved.avi";
  mFileDialogs.mPaths = {lMovie};
  auto lApp = Start("127.65.0.4");
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    auto lDialogButton = [](int aId) {
      auto* lButton =
          qobject_cast<QAbstractButton*>(qvp::ui::FindControl(QApplication::activeModalWidget(), aId));
      ASSERT_NE(nullptr, lButton) << aId;
      lButton->click();
    };
    // Cancelled: Movie stays chosen without a writer.
    InTheDialog([&] { lDialogButton(qvp::ui::IDCANCEL); });
    Click(aPage, P::IDC_MOVIE);
    EXPECT_EQ(SAVE_MOVIE, aPage.mSaveFormat);
    EXPECT_TRUE(lControls.GetCheck(P::IDC_MOVIE));
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_PROPERTIES));
    EXPECT_EQ(nullptr, aPage.GetSaving().GetVideoCompressor());
    lControls.SetText(P::IDC_FRAMES_TO_SAVE, "2");
    Click(aPage, P::IDC_SAVE);
    ASSERT_EQ(1u, mBoxes.mShown.size());
    EXPECT_EQ("You must set movie properties!", mBoxes.mShown[0].mText);

    // Another format, then "Properties..." answered: the writer, and Movie chosen again.
    Click(aPage, P::IDC_TIFF);
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_PROPERTIES));
    InTheDialog([&] {
      lDialogButton(QvMovieSelectionDialog::IDC_BROWSE_FILE);
      lDialogButton(QvMovieSelectionDialog::IDC_CHOOSE_CODEC);
      lDialogButton(qvp::ui::IDOK);
    });
    aPage.GetSaving().OnCommand(P::IDC_PROPERTIES);
    ASSERT_NE(nullptr, aPage.GetSaving().GetVideoCompressor());
    EXPECT_EQ(lMovie, aPage.GetSaving().GetVideoCompressor()->GetFileName());
    EXPECT_EQ(SAVE_MOVIE, aPage.mSaveFormat);
    EXPECT_TRUE(lControls.GetCheck(P::IDC_MOVIE));
    EXPECT_FALSE(lControls.GetCheck(P::IDC_TIFF));
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_PROPERTIES));

    Click(aPage, P::IDC_START);
    Click(aPage, P::IDC_SAVE);
    EXPECT_EQ(QV_RESULT_OK, aPage.GetSaving().GetLastResult());
    Click(aPage, P::IDC_STOP);
  });
  QvVideoCompressor::SetCodecChooser(lPrevious);
  EXPECT_EQ(1u, mBoxes.mShown.size());
  qvtest::AviFile lAvi;
  ASSERT_TRUE(qvtest::ReadAvi(lMovie, lAvi)) << lAvi.mError;
  EXPECT_EQ(kWidth, lAvi.mWidth);
  EXPECT_EQ(kHeight, lAvi.mHeight);
  ASSERT_EQ(2u, lAvi.mFrames.size());
  // Rows bottom-up, four bytes a pixel with the grey value in each colour.
  for (const auto& lFrame : lAvi.mFrames) {
    const std::vector<uint8_t> lTopRow(lFrame.end() - kWidth * 4, lFrame.end());
    EXPECT_TRUE(HoldsRamp(lTopRow, 16, 4, 40));
  }
}

}  // namespace
