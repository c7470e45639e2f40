// The acquisition page in the running main sheet (offscreen), on simulated devices over loopback:
// controls and their rules, status lines, packet delay, colour filter and window, Bayer option, and
// the start and stop of grabbing, playback and recording with the display window; and the
// inter-packet delay calculator.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPoint>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>
#include <qvp/ui/timers.h>

#include "ColorAdjustmentDialog.h"
#include "QvAcquisitionPage.h"
#include "QvApp.h"
#include "QvCameraRegistry.h"
#include "QvErrorInfo.h"
#include "QvInterPacketDelayDialog.h"
#include "QvPixelType.h"
#include "QvSimulatedDevice.h"
#include "offscreen_screens.h"
#include "spawned_program.h"
#include "qv_ui_test.h"
#include "viewer_test_support.h"
#include "temp_folder.h"

namespace {

using P = QvAcquisitionPage;
using qvp::ui::ScriptedMessageBoxes;

using viewertest::PumpUntil;

QvSimulatedDevice::Settings DeviceSettings(const char* aAddress, uint16_t aWidth = 64, uint16_t aHeight = 48,
                                           uint32_t aChannels = 1) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = aAddress;
  lSettings.mImages = true;
  lSettings.mImage.mWidth = aWidth;
  lSettings.mImage.mHeight = aHeight;
  lSettings.mImage.mFramesPerSecond = 60;
  lSettings.mIdentity.mChannelCount = aChannels;
  // Hosts read the channel count from version 3 on.
  lSettings.mIdentity.mVersionMajor = 3;
  return lSettings;
}

class AcquisitionTest : public testing::Test {
 protected:
  std::unique_ptr<QvApp> Start() {
    auto lApp = std::make_unique<QvApp>();
    lApp->SetCommandLine({});
    lApp->StartUp();
    return lApp;
  }
  // Connects the application to the device at aAddress and makes its receiver camera, as the device
  // page does after a connection; the page keeps that connection as the sheet opens.
  void Connect(QvApp& aApp, const char* aAddress, bool aMaster = true) {
    aApp.m_Config.AddDevice();
    aApp.m_Config.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    aApp.m_Config.SetParameter(ENTRY_IP_ADDRESS, (std::string("[") + aAddress + "]").c_str());
    aApp.m_Config.SetParameter(ENTRY_DEVICE_NAME, QvString("Bench 64"));
    aApp.m_Config.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, aMaster);
    ASSERT_EQ(QV_RESULT_OK, aApp.m_pGrabber->Connect(aApp.m_Config, 0))
        << qvtest::LastError(*aApp.m_pGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    ASSERT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Brannic Receiver"), &lCamera, aApp.m_pGrabber));
    aApp.SetCamera(lCamera);
  }
  // Runs the sheet with the acquisition page active, then the script, then ends the sheet.
  void OnPage(QvApp& aApp, const std::function<void(P&)>& aScript) {
    P& lPage = *aApp.GetAcquisitionPage();
    qvtest::WhileModal([&] {
      ASSERT_TRUE(aApp.m_MainSheet.SetActivePage(&lPage)) << "the page refused activation";
      aScript(lPage);
      aApp.m_MainSheet.OnCommand(qv_cmd::ID_APP_EXIT);
    });
    aApp.m_MainSheet.DoModal();
    aApp.AfterSheet();
  }
  static void Click(P& aPage, int aId) {
    auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(aPage.GetWidget(), aId));
    ASSERT_NE(nullptr, lButton) << aId;
    lButton->click();
  }
  // Chooses an entry of a drop-down list as the user does.
  static void Choose(P& aPage, int aId, int aIndex) {
    auto* lList = qobject_cast<QComboBox*>(qvp::ui::FindControl(aPage.GetWidget(), aId));
    ASSERT_NE(nullptr, lList) << aId;
    lList->setCurrentIndex(aIndex);
    emit lList->activated(aIndex);
  }
  static void Type(P& aPage, int aId, const char* aText) {
    auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(aPage.GetWidget(), aId));
    ASSERT_NE(nullptr, lEdit) << aId;
    // One edit of the whole text, as a paste is.
    lEdit->setText(QString::fromUtf8(aText));
    emit lEdit->textEdited(lEdit->text());
  }
  // "Start" on the page of an application connected to a 640 x 480 device at aAddress, with the main
  // window placed first by aPlace in the available area of its screen; aCheck sees where the display
  // window opened, and "Stop" ends the grab.
  void OpenTheDisplayWindow(
      const char* aAddress, const std::function<void(QWidget& aMain, const QRect& aArea)>& aPlace,
      const std::function<void(const QWidget& aMain, const QRect& aArea, const QWidget& aWindow)>& aCheck) {
    QvSimulatedDevice lDevice(DeviceSettings(aAddress, 640, 480));
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    auto lApp = Start();
    Connect(*lApp, aAddress);
    OnPage(*lApp, [&](P& aPage) {
      QWidget* lMain = lApp->m_MainSheet.GetWindow();
      const QRect lArea = lMain->screen()->availableGeometry();
      aPlace(*lMain, lArea);
      if (HasFatalFailure()) return;
      Click(aPage, P::IDC_START);
      QvDisplayEx& lDisplay = lApp->m_Display;
      ASSERT_TRUE(lDisplay.IsOpened());
      aCheck(*lMain, lArea, *static_cast<const QWidget*>(lDisplay.GetWindowHandle()));
      Click(aPage, P::IDC_STOP);
    });
    lApp->m_pGrabber->Disconnect();
  }
  static bool Shown(QvApp& aApp, uint16_t aSub, uint32_t aCount) {
    return PumpUntil([&] {
      return aApp.m_Display.IsOpened() &&
             aApp.m_Display.GetPerformanceMonitor(aSub).GetImageCount() >= aCount;
    });
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  ScriptedMessageBoxes mBoxes;
};

TEST(AcquisitionTexts, GroupedNumbersAndTheDelayLabel) {
  struct Case {
    uint32_t mValue;
    const char* mText;
  };
  const Case kCases[] = {
      {.mValue = 0, .mText = "0"},
      {.mValue = 999, .mText = "999"},
      {.mValue = 1000, .mText = "1,000"},
      {.mValue = 1234567, .mText = "1,234,567"},
      {.mValue = 1000005, .mText = "1,000,005"},
      {.mValue = 4294967295u, .mText = "4,294,967,295"},
  };
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mText, FormatGroupedNumber(lCase.mValue));
  EXPECT_EQ("Packet Delay (30,000 ns) (*)", PacketDelayLabel(1000));
  EXPECT_EQ("Packet Delay (0 ns) (*)", PacketDelayLabel(0));
}

// The failure's code and message joined with one stop at the end, whether the message has its own or not.
TEST(AcquisitionTexts, LastErrorEndsWithOneStop) {
  EXPECT_EQ("QV_RESULT_TIMEOUT: Buffer completed with error.  See the result code.",
            LastErrorText(QV_RESULT_TIMEOUT, "Buffer completed with error.  See the result code."));
  EXPECT_EQ("QV_RESULT_TIMEOUT: No image.", LastErrorText(QV_RESULT_TIMEOUT, "No image"));
  EXPECT_EQ("QV_RESULT_TIMEOUT: .", LastErrorText(QV_RESULT_TIMEOUT, ""));
}

// A display window goes where it leaves the main window in view: right of it, else left, else below,
// else the area's bottom right corner; its top follows the main window's as far as the area allows.
// Where the corner covers one of the main window's buttons, it goes where it covers none and the least
// of the main window.
TEST(AcquisitionTexts, DisplayWindowPlaceLeavesTheMainWindowInView) {
  const QRect kArea(0, 0, 1920, 1080);
  const struct {
    const char* mWhat;
    QRect mMain;
    QSize mSize;
    QPoint mAt;
    std::vector<QRect> mButtons = {};
  } kCases[] = {
      {.mWhat = "right", .mMain = QRect(0, 0, 600, 700), .mSize = QSize(640, 480), .mAt = QPoint(600, 0)},
      {.mWhat = "right, exactly",
       .mMain = QRect(0, 20, 1280, 700),
       .mSize = QSize(640, 480),
       .mAt = QPoint(1280, 20)},
      {.mWhat = "left", .mMain = QRect(1300, 10, 600, 700), .mSize = QSize(640, 480), .mAt = QPoint(660, 10)},
      {.mWhat = "top kept in the area",
       .mMain = QRect(0, 900, 600, 100),
       .mSize = QSize(640, 480),
       .mAt = QPoint(600, 600)},
      {.mWhat = "below",
       .mMain = QRect(100, 0, 1500, 500),
       .mSize = QSize(640, 480),
       .mAt = QPoint(100, 500)},
      {.mWhat = "below, left kept in the area",
       .mMain = QRect(1500, 0, 400, 500),
       .mSize = QSize(1600, 480),
       .mAt = QPoint(320, 500)},
      {.mWhat = "corner",
       .mMain = QRect(100, 100, 1500, 900),
       .mSize = QSize(640, 480),
       .mAt = QPoint(1280, 600)},
      {.mWhat = "larger than the area",
       .mMain = QRect(0, 0, 600, 700),
       .mSize = QSize(2000, 1200),
       .mAt = QPoint(0, 0)},
      {.mWhat = "corner, its buttons elsewhere",
       .mMain = QRect(0, 0, 1400, 1000),
       .mSize = QSize(656, 516),
       .mAt = QPoint(1264, 564),
       .mButtons = {QRect(10, 960, 90, 30), QRect(1300, 400, 90, 30)}},
      {.mWhat = "the corner covers a button: beside the main window's top",
       .mMain = QRect(0, 0, 1400, 1000),
       .mSize = QSize(656, 516),
       .mAt = QPoint(1264, 0),
       .mButtons = {QRect(10, 960, 90, 30), QRect(1300, 960, 90, 30)}},
      {.mWhat = "buttons at the top and the bottom: between them",
       .mMain = QRect(0, 0, 1400, 1000),
       .mSize = QSize(656, 516),
       .mAt = QPoint(1264, 430),
       .mButtons = {QRect(1300, 400, 90, 30), QRect(1300, 960, 90, 30)}},
  };
  for (const auto& lCase : kCases) {
    const QPoint lAt = DisplayWindowPlace(lCase.mMain, lCase.mSize, kArea, lCase.mButtons);
    EXPECT_EQ(lCase.mAt, lAt) << lCase.mWhat;
    for (const QRect& lButton : lCase.mButtons)
      EXPECT_FALSE(QRect(lAt, lCase.mSize).intersects(lButton)) << lCase.mWhat;
  }
}

// Where no place leaves the main window's buttons in view, the main window moves to where one opens
// (the one where the display covers the least of it, the nearest); it stays where a place exists or
// where none opens anywhere.
TEST(AcquisitionTexts, DisplayAndMainWindowPlacesMoveTheMainWindowOnlyWhenItMust) {
  const QRect kArea(0, 0, 1920, 1080);
  const QSize kSize(640, 480);
  // A main window whose buttons leave no room for the display anywhere on the screen as it stands.
  const QRect kMain(453, 223, 995, 802);
  const std::vector<QRect> kButtons = {QRect(487, 317, 639, 22), QRect(1218, 397, 196, 20),
                                       QRect(487, 676, 616, 20), QRect(1109, 643, 305, 22),
                                       QRect(1275, 992, 162, 22)};
  const struct {
    const char* mWhat;
    QRect mMain;
    std::vector<QRect> mButtons;
    DisplayWindowPlaces mPlaces;
  } kCases[] = {
      {"a place beside it: it stays", QRect(0, 0, 600, 700), {QRect(10, 10, 90, 30)}, {{600, 0}, {0, 0}}},
      {"buttons everywhere the display could go: to the left edge, the display beside it",
       kMain,
       kButtons,
       {{995, 223}, {0, 223}}},
      {"no place anywhere: it stays, the display in the corner",
       QRect(0, 0, 1920, 1080),
       {QRect(0, 0, 1920, 1080)},
       {{1280, 600}, {0, 0}}},
  };
  for (const auto& lCase : kCases) {
    const DisplayWindowPlaces lPlaces = DisplayAndMainWindowPlaces(lCase.mMain, kSize, kArea, lCase.mButtons);
    EXPECT_EQ(lCase.mPlaces.mDisplay, lPlaces.mDisplay) << lCase.mWhat;
    EXPECT_EQ(lCase.mPlaces.mMain, lPlaces.mMain) << lCase.mWhat;
  }
}

// The display window at the image's size where that covers no control; else in the largest free place
// beside the controls (the main window moving where that gives a larger one), at the largest size with
// the image's proportions, scaled.
TEST(AcquisitionTexts, PlanDisplayWindowNeverCoversAControl) {
  // A main window whose controls fill it, from its menu to its last status line.
  auto Filled = [](const QRect& aMain) {
    return std::vector<QRect>{
        QRect(aMain.left(), aMain.top(), aMain.width(), 20),
        QRect(aMain.left() + 10, aMain.top() + 30, aMain.width() - 20, aMain.height() - 40)};
  };
  const QRect kSmall(0, 195, 853, 802);
  const QRect kCentred(460, 140, 1000, 800);
  const struct {
    const char* mWhat;
    QRect mArea;
    QRect mMain;
    QSize mImage;
    QSize mFrame;
    DisplayWindowPlan mPlan;
  } kCases[] = {
      {"room beside it: the image's size",
       QRect(0, 0, 1920, 1080),
       QRect(0, 223, 995, 802),
       QSize(640, 480),
       QSize(0, 0),
       {{995, 223}, {640, 480}, {0, 223}, false}},
      {"no room for the image: the free place right of it, scaled",
       QRect(0, 0, 1280, 1024),
       kSmall,
       QSize(1280, 1024),
       QSize(0, 0),
       {{853, 195}, {427, 341}, {0, 195}, true}},
      {"a 640 x 480 image that has no room either",
       QRect(0, 0, 1280, 1024),
       kSmall,
       QSize(640, 480),
       QSize(0, 0),
       {{853, 195}, {427, 320}, {0, 195}, true}},
      {"centred: it moves to the left edge, where the free place is largest",
       QRect(0, 0, 1920, 1080),
       kCentred,
       QSize(1920, 1080),
       QSize(0, 0),
       {{1000, 140}, {920, 517}, {0, 140}, true}},
      {"a frame: the display's adds to it, and the main window's title stays free",
       QRect(0, 0, 1280, 1024),
       kSmall,
       QSize(1280, 1024),
       QSize(10, 40),
       {{853, 195}, {417, 333}, {0, 195}, true}},
  };
  for (const auto& lCase : kCases) {
    const std::vector<QRect> lControls = Filled(lCase.mMain);
    const DisplayWindowPlan lPlan =
        PlanDisplayWindow(lCase.mMain, lCase.mImage, lCase.mFrame, lCase.mArea, lControls);
    EXPECT_EQ(lCase.mPlan.mDisplay, lPlan.mDisplay) << lCase.mWhat;
    EXPECT_EQ(lCase.mPlan.mSize, lPlan.mSize) << lCase.mWhat;
    EXPECT_EQ(lCase.mPlan.mMain, lPlan.mMain) << lCase.mWhat;
    EXPECT_EQ(lCase.mPlan.mScaled, lPlan.mScaled) << lCase.mWhat;
    const QRect lWindow(lPlan.mDisplay, lPlan.mSize + lCase.mFrame);
    EXPECT_TRUE(lCase.mArea.contains(lWindow)) << lCase.mWhat;
    const QPoint lShift = lPlan.mMain - lCase.mMain.topLeft();
    for (const QRect& lControl : lControls)
      EXPECT_FALSE(lWindow.intersects(lControl.translated(lShift))) << lCase.mWhat;
    const int lTitle = lCase.mFrame.height() - lCase.mFrame.width() / 2;
    if (lTitle > 0) {
      EXPECT_FALSE(lWindow.intersects(QRect(lPlan.mMain, QSize(lCase.mMain.width(), lTitle)))) << lCase.mWhat;
    }
  }
}

TEST(InterPacketDelay, ComputesTheDelayAndItsLimits) {
  struct Case {
    int32_t mRate;
    uint32_t mPacketSize;
    int mLink;
    bool mComputed;
    uint16_t mDelay;
    const char* mText;
  };
  const Case kCases[] = {
      {.mRate = 40000000,
       .mPacketSize = 8000,
       .mLink = 2,
       .mComputed = true,
       .mDelay = 4000,
       .mText = "4000"},
      {.mRate = 100000000,
       .mPacketSize = 8000,
       .mLink = 1,
       .mComputed = true,
       .mDelay = 0,
       .mText = "0, Data rate > link speed!"},
      {.mRate = 1000,
       .mPacketSize = 1000,
       .mLink = 2,
       .mComputed = true,
       .mDelay = 65535,
       .mText = "65535, but computed higher!"},
      // Far beyond 32 bits: compared before it becomes an integer.
      {.mRate = 1,
       .mPacketSize = 16384,
       .mLink = 2,
       .mComputed = true,
       .mDelay = 65535,
       .mText = "65535, but computed higher!"},
      {.mRate = 0, .mPacketSize = 8000, .mLink = 2, .mComputed = false, .mDelay = 0, .mText = ""},
      {.mRate = 1000, .mPacketSize = 8000, .mLink = -1, .mComputed = false, .mDelay = 0, .mText = ""},
  };
  for (const Case& lCase : kCases) {
    const InterPacketDelayResult lResult = ComputeInterPacketDelay({.mDataRate = lCase.mRate,
                                                                    .mFrameBytes = 640 * 480,
                                                                    .mPacketSize = lCase.mPacketSize,
                                                                    .mLinkSpeed = lCase.mLink});
    EXPECT_EQ(lCase.mComputed, lResult.mComputed) << lCase.mRate;
    EXPECT_EQ(lCase.mDelay, lResult.mInterPacketDelay) << lCase.mRate;
    EXPECT_EQ(lCase.mText, lResult.mText) << lCase.mRate;
  }
  const InterPacketDelayResult lFirst = ComputeInterPacketDelay(
      {.mDataRate = 40000000, .mFrameBytes = 4000000, .mPacketSize = 8000, .mLinkSpeed = 2});
  EXPECT_DOUBLE_EQ(5000.0, lFirst.mPacketsPerSecond);
  EXPECT_DOUBLE_EQ(200000.0, lFirst.mTimePerPacket);
  EXPECT_DOUBLE_EQ(80000.0, lFirst.mPacketTransmitTime);
  EXPECT_DOUBLE_EQ(10.0, lFirst.mFramesPerSecond);
}

// The rate typed in one use of the dialog comes back, computed, in the next, also after a restart.
TEST_F(AcquisitionTest, TheCalculatorKeepsItsRate) {
  QvImageBuffer lBuffer(640, 480, GRAYSCALE_8);
  {
    auto lApp = Start();
    QvInterPacketDelayDialog lDialog(&lBuffer, 8000, 1, nullptr);
    lDialog.mInterPacketDelay = 12;
    qvtest::WhileModal([&] {
      qvp::ui::Controls& lControls = lDialog.GetControls();
      EXPECT_EQ("12", lControls.GetText(QvInterPacketDelayDialog::IDC_INTER_PACKET_DELAY));
      EXPECT_EQ(2, lControls.GetCurSel(QvInterPacketDelayDialog::IDC_LINK_SPEED));
      lControls.SetText(QvInterPacketDelayDialog::IDC_DATA_RATE, "40000000");
      EXPECT_EQ("4000", lControls.GetText(QvInterPacketDelayDialog::IDC_INTER_PACKET_DELAY));
      EXPECT_EQ("5000", lControls.GetText(QvInterPacketDelayDialog::IDC_PACKETS_PER_SECOND));
      // A rate of 0 changes nothing.
      lControls.SetText(QvInterPacketDelayDialog::IDC_DATA_RATE, "0");
      EXPECT_EQ("4000", lControls.GetText(QvInterPacketDelayDialog::IDC_INTER_PACKET_DELAY));
      lControls.SetText(QvInterPacketDelayDialog::IDC_DATA_RATE, "40000000");
      lDialog.OnOK();
    });
    EXPECT_EQ(qvp::ui::IDOK, lDialog.DoModal());
    EXPECT_EQ(4000, lDialog.mInterPacketDelay);
  }
  auto lApp = Start();
  QvInterPacketDelayDialog lDialog(&lBuffer, 8000, 1, nullptr);
  EXPECT_EQ(40000000, lDialog.mDataRateVal);
  qvtest::WhileModal([&] {
    EXPECT_EQ("40000000", lDialog.GetControls().GetText(QvInterPacketDelayDialog::IDC_DATA_RATE));
    EXPECT_EQ("4000", lDialog.GetControls().GetText(QvInterPacketDelayDialog::IDC_INTER_PACKET_DELAY));
    lDialog.OnCancel();
  });
  lDialog.DoModal();
}

TEST_F(AcquisitionTest, WithoutACameraThePageCannotBeActivated) {
  auto lApp = Start();
  qvtest::WhileModal([&] {
    EXPECT_FALSE(lApp->m_MainSheet.SetActivePage(lApp->GetAcquisitionPage()));
    EXPECT_EQ(0, lApp->m_MainSheet.GetActiveIndex());
    lApp->m_MainSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  lApp->m_MainSheet.DoModal();
  lApp->AfterSheet();
}

// One channel: the list, the enabling rules, and the idle status lines at the status timer's tick.
TEST_F(AcquisitionTest, ControlsAndStatusOfAOneChannelDevice) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.2"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.2");
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  qvp::ui::ScopedClockTimers lTimers;
  g_nHostInterruptCount = 10;
  g_nHostInterruptBits = 0x9;
  g_nHostInterruptMask = 0x92;
  g_nHostInterruptTime = 1234;
  bool lSaving = false;
  lApp->GetAcquisitionPage()->mIsSaving = [&] { return lSaving; };
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    EXPECT_EQ(1, lControls.GetItemCount(P::IDC_CHANNEL));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_CHANNEL));
    EXPECT_EQ(1, lControls.GetCurSel(P::IDC_MODE));
    EXPECT_TRUE(lApp->IsEnabled(qv_cmd::ID_TOOLS_COLOR_ADJUSTMENT));
    EXPECT_EQ(64u, lApp->GetImageBuffer(QvChannel(0, QvString(""))).GetSizeX())
        << "the camera set the buffer up";
    EXPECT_TRUE(lControls.IsShown(P::IDC_INVERT_DEINTERLACING));
    lClock.AdvanceMs(500);
    EXPECT_FALSE(lControls.IsShown(P::IDC_INVERT_DEINTERLACING)) << "the grabber is not interlaced";
    EXPECT_EQ("0.00 fps, average 0.00 fps (Last Image ID = 00000000)",
              lControls.GetText(P::IDC_DISPLAY_RATE));
    EXPECT_EQ("0.00 fps, average 0.00 fps", lControls.GetText(P::IDC_GRABBING_RATE));
    EXPECT_EQ("Image: 0000000000  (Bad: 00000)", lControls.GetText(P::IDC_STATUS));
    EXPECT_EQ("No errors.  Host PC Interrupt: Count = 10, Int = 0x09. Mask = 0x92, Time = 1234",
              lControls.GetText(P::IDC_LAST_ERROR));

    struct Case {
      int mMode;
      bool mGrabbing;
      bool mSaving;
      bool mStart, mStop, mFrames, mNormal, mSave;
    };
    const Case kCases[] = {
        {.mMode = 0,
         .mGrabbing = false,
         .mSaving = false,
         .mStart = true,
         .mStop = false,
         .mFrames = true,
         .mNormal = true,
         .mSave = true},
        {.mMode = 1,
         .mGrabbing = false,
         .mSaving = false,
         .mStart = true,
         .mStop = false,
         .mFrames = false,
         .mNormal = true,
         .mSave = true},
        {.mMode = 4,
         .mGrabbing = false,
         .mSaving = false,
         .mStart = true,
         .mStop = false,
         .mFrames = false,
         .mNormal = true,
         .mSave = true},
        {.mMode = 2,
         .mGrabbing = true,
         .mSaving = false,
         .mStart = false,
         .mStop = true,
         .mFrames = false,
         .mNormal = false,
         .mSave = true},
        {.mMode = 1,
         .mGrabbing = true,
         .mSaving = true,
         .mStart = false,
         .mStop = true,
         .mFrames = false,
         .mNormal = false,
         .mSave = false},
        {.mMode = 0,
         .mGrabbing = false,
         .mSaving = true,
         .mStart = true,
         .mStop = false,
         .mFrames = true,
         .mNormal = false,
         .mSave = false},
    };
    for (const Case& lCase : kCases) {
      lControls.SetCurSel(P::IDC_MODE, lCase.mMode);
      lSaving = lCase.mSaving;
      aPage.UpdateControls(lCase.mGrabbing);
      SCOPED_TRACE(testing::Message() << lCase.mMode << " " << lCase.mGrabbing << " " << lCase.mSaving);
      EXPECT_EQ(lCase.mStart, lControls.IsEnabled(P::IDC_START));
      EXPECT_EQ(lCase.mStop, lControls.IsEnabled(P::IDC_STOP));
      EXPECT_EQ(!lCase.mGrabbing, lControls.IsEnabled(P::IDC_MODE));
      EXPECT_EQ(lCase.mFrames, lControls.IsEnabled(P::IDC_FRAME_COUNT));
      EXPECT_EQ(lCase.mNormal, lControls.IsEnabled(P::IDC_NORMAL));
      EXPECT_EQ(lCase.mSave, lControls.IsEnabled(P::IDC_SAVE));
      EXPECT_EQ(lCase.mSave, lControls.IsEnabled(P::IDC_FRAMES_TO_SAVE));
      EXPECT_FALSE(lControls.IsEnabled(P::IDC_PROPERTIES)) << "only for movies";
      EXPECT_FALSE(lControls.IsEnabled(P::IDC_CLOSE)) << "no display watched";
    }
    lSaving = false;
    // The user's choices of mode and "Infinite".
    Choose(aPage, P::IDC_MODE, P::RECORDING);
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_FRAME_COUNT));
    Choose(aPage, P::IDC_MODE, P::GRAB_SINGLE);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_FRAME_COUNT));
    Click(aPage, P::IDC_INFINITE);
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_FRAMES_TO_SAVE));
    Click(aPage, P::IDC_INFINITE);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_FRAMES_TO_SAVE));
    EXPECT_EQ("1", lControls.GetText(P::IDC_FRAMES_TO_SAVE));

    // The output folder: a choice is shown and kept, a cancel changes nothing.
    qvp::ui::ScriptedFileDialogs lFolders({{mFolder.Path()}, {}});
    Click(aPage, P::IDC_OUTPUT_FOLDER);
    Click(aPage, P::IDC_OUTPUT_FOLDER);
    ASSERT_EQ(2u, lFolders.mFolders.size());
    EXPECT_EQ("Select folder to save images", lFolders.mFolders[0].mTitle);
    EXPECT_EQ(mFolder.Path(), lControls.GetText(P::IDC_FOLDER));
    EXPECT_EQ(mFolder.Path(), aPage.mOutputFolder);
  });
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->m_pGrabber->Disconnect();
  lApp.reset();
  // The folder outlives the application in its profile.
  auto lNext = Start();
  EXPECT_EQ(mFolder.Path(), lNext->GetAcquisitionPage()->mOutputFolder);
}

// The typed delay reaches the device only when it fits 16 bits and the station sends; the label
// follows the text either way.
TEST_F(AcquisitionTest, PacketDelayOfAMasterAndOfASlave) {
  struct Case {
    const char* mAddress;
    bool mMaster;
  };
  for (const Case lCase :
       {Case{.mAddress = "127.64.0.3", .mMaster = true}, Case{.mAddress = "127.64.0.4", .mMaster = false}}) {
    SCOPED_TRACE(lCase.mAddress);
    QvSimulatedDevice lDevice(DeviceSettings(lCase.mAddress));
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    auto lApp = Start();
    Connect(*lApp, lCase.mAddress, lCase.mMaster);
    QvDevice& lHost = lApp->m_pGrabber->GetDevice();
    auto Delay = [&] {
      uint16_t lDelay = 0xFFFF;
      lHost.GetInterPacketDelay(&lDelay);
      return lDelay;
    };
    OnPage(*lApp, [&](P& aPage) {
      qvp::ui::Controls& lControls = aPage.GetControls();
      EXPECT_EQ("0", lControls.GetText(P::IDC_PACKET_DELAY));
      EXPECT_EQ("Packet Delay (0 ns) (*)", lControls.GetText(P::IDC_PACKET_DELAY_LABEL));
      lHost.ClearErrorInfo();
      Type(aPage, P::IDC_PACKET_DELAY, "1000");
      EXPECT_EQ("Packet Delay (30,000 ns) (*)", lControls.GetText(P::IDC_PACKET_DELAY_LABEL));
      if (lCase.mMaster) {
        EXPECT_EQ(1000, Delay());
        Type(aPage, P::IDC_PACKET_DELAY, "70000");
        EXPECT_EQ("Packet Delay (2,100,000 ns) (*)", lControls.GetText(P::IDC_PACKET_DELAY_LABEL));
        EXPECT_EQ(1000, Delay()) << "not sent as 4464";
        Type(aPage, P::IDC_PACKET_DELAY, "0");
        EXPECT_EQ("Packet Delay (0 ns) (*)", lControls.GetText(P::IDC_PACKET_DELAY_LABEL));
        EXPECT_EQ(0, Delay());
      } else {
        EXPECT_EQ("", qvtest::LastError(lHost)) << "a slave does not try";
      }
    });
    lApp->m_pGrabber->Disconnect();
  }
  EXPECT_TRUE(mBoxes.mShown.empty());
}

// The up-downs of the frame count, the frames to save and the packet delay: their ranges, a step from
// what the edit shows by the arrows and by the edit's keys, stopping at the ends; the frame count's
// enabled with its edit; the stepped frame count taken by the page, the stepped delay sent.
TEST_F(AcquisitionTest, UpDownsOfTheCountsAndThePacketDelay) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.10"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.10");
  QvDevice& lHost = lApp->m_pGrabber->GetDevice();
  struct Case {
    int mSpin;
    int mBuddy;
    int mMin, mMax;
    const char* mStart;
    const char* mUpUp;  // two clicks on the up arrow
    const char* mDown;  // the Down key once from mStart
  };
  const Case kCases[] = {
      {P::IDC_FRAME_COUNT_SPIN, P::IDC_FRAME_COUNT, 1, 255, "254", "255", "253"},
      {P::IDC_FRAME_COUNT_SPIN, P::IDC_FRAME_COUNT, 1, 255, "1", "3", "1"},
      {P::IDC_FRAMES_TO_SAVE_SPIN, P::IDC_FRAMES_TO_SAVE, 1, 1024, "1023", "1024", "1022"},
      {P::IDC_FRAMES_TO_SAVE_SPIN, P::IDC_FRAMES_TO_SAVE, 1, 1024, "5000", "1024", "1023"},
      {P::IDC_PACKET_DELAY_SPIN, P::IDC_PACKET_DELAY, 0, 65535, "65534", "65535", "65533"},
      {P::IDC_PACKET_DELAY_SPIN, P::IDC_PACKET_DELAY, 0, 65535, "0", "2", "0"},
  };
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    Choose(aPage, P::IDC_MODE, P::GRAB_SINGLE);
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(std::to_string(lCase.mSpin) + " from " + lCase.mStart);
      int lMin = 0, lMax = 0;
      aPage.GetUpDown(lCase.mSpin).GetRange(lMin, lMax);
      EXPECT_EQ(lCase.mMin, lMin);
      EXPECT_EQ(lCase.mMax, lMax);
      QWidget* lSpin = qvp::ui::FindControl(aPage.GetWidget(), lCase.mSpin);
      auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(aPage.GetWidget(), lCase.mBuddy));
      ASSERT_NE(nullptr, lSpin);
      ASSERT_NE(nullptr, lEdit);
      ASSERT_TRUE(lSpin->isEnabled());
      QToolButton* lUp = nullptr;
      for (QToolButton* lButton : lSpin->findChildren<QToolButton*>())
        if (lButton->arrowType() == Qt::UpArrow) lUp = lButton;
      ASSERT_NE(nullptr, lUp);
      lControls.SetText(lCase.mBuddy, lCase.mStart);
      lUp->click();
      lUp->click();
      EXPECT_EQ(lCase.mUpUp, lControls.GetText(lCase.mBuddy));
      lControls.SetText(lCase.mBuddy, lCase.mStart);
      QTest::keyClick(lEdit, Qt::Key_Down);
      EXPECT_EQ(lCase.mDown, lControls.GetText(lCase.mBuddy));
    }
    // The arrows' delay is sent and labelled as a typed one.
    lControls.SetText(P::IDC_PACKET_DELAY, "999");
    QTest::keyClick(qvp::ui::FindControl(aPage.GetWidget(), P::IDC_PACKET_DELAY), Qt::Key_Up);
    uint16_t lDelay = 0;
    lHost.GetInterPacketDelay(&lDelay);
    EXPECT_EQ(1000, lDelay);
    EXPECT_EQ("Packet Delay (30,000 ns) (*)", lControls.GetText(P::IDC_PACKET_DELAY_LABEL));
    // The stepped frame count is the page's once it reads its controls.
    lControls.SetText(P::IDC_FRAME_COUNT, "7");
    QTest::keyClick(qvp::ui::FindControl(aPage.GetWidget(), P::IDC_FRAME_COUNT), Qt::Key_Up);
    ASSERT_TRUE(aPage.UpdateData(true));
    EXPECT_EQ(8u, aPage.mFrameCount);
    // Continuous grabbing takes no frame count: its arrows go with its edit.
    Choose(aPage, P::IDC_MODE, P::GRAB_CONTINUOUS);
    EXPECT_FALSE(qvp::ui::FindControl(aPage.GetWidget(), P::IDC_FRAME_COUNT_SPIN)->isEnabled());
    EXPECT_TRUE(qvp::ui::FindControl(aPage.GetWidget(), P::IDC_FRAMES_TO_SAVE_SPIN)->isEnabled());
  });
  lApp->m_pGrabber->Disconnect();
  EXPECT_TRUE(mBoxes.mShown.empty());
}

// The filter follows the pixel depth (limited to 8..16) and keeps its settings; a rebuilt filter
// replaces the old one in the running display before the old one goes (the address sanitizer sees a
// display thread that converts with a deleted filter).
TEST_F(AcquisitionTest, FilterFollowsThePixelDepthUnderARunningDisplay) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.5"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.5");
  QvGrabber& lGrabber = *lApp->m_pGrabber;
  ASSERT_EQ(QV_RESULT_OK, lGrabber.SetPixelDepth(12));
  OnPage(*lApp, [&](P& aPage) {
    QvRGBFilter* lFilter = aPage.GetRGBFilter();
    ASSERT_NE(nullptr, lFilter);
    EXPECT_EQ(12u, lFilter->GetBitSize());
    ASSERT_EQ(QV_RESULT_OK, lFilter->SetMultipliers(2.0, 1.0, 0.5, 100, 0, 50));
    QvRGBFilter lExpected(12);
    lExpected.SetMultipliers(2.0, 1.0, 0.5, 100, 0, 50);

    Click(aPage, P::IDC_START);
    ASSERT_TRUE(Shown(*lApp, 0, 2)) << "no image shown";
    QvDisplayEx& lDisplay = lApp->m_Display;
    EXPECT_EQ(aPage.GetRGBFilter(), lDisplay.GetSubDisplayInfo(0).mRGBFilter);

    struct Case {
      uint16_t mDepth;
      uint32_t mSize;
      bool mRebuilt;
      // Entry 1 of the red table when the slope is checked (0: not).
      uint16_t mRedOne = 0;
    };
    const Case kCases[] = {
        {.mDepth = 12, .mSize = 12, .mRebuilt = false},
        // The 12-bit table's slope of 2 carries over.
        {.mDepth = 8, .mSize = 8, .mRebuilt = true, .mRedOne = 102},
        {.mDepth = 20, .mSize = 16, .mRebuilt = true},
        // Above 16 the filter stays 16 bits wide and is not made again.
        {.mDepth = 20, .mSize = 16, .mRebuilt = false},
        {.mDepth = 32, .mSize = 16, .mRebuilt = false},
        {.mDepth = 10, .mSize = 10, .mRebuilt = true},
    };
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(lCase.mDepth);
      // The depth is the grabber's setting; it changes while the display thread goes on converting.
      lGrabber.StopGrabbing(QvChannel(0, QvString("")));
      ASSERT_EQ(QV_RESULT_OK, lGrabber.SetPixelDepth(lCase.mDepth));
      EXPECT_EQ(lCase.mRebuilt, aPage.UpdateRGBFilter());
      QvRGBFilter* lNow = aPage.GetRGBFilter();
      EXPECT_EQ(lCase.mSize, lNow->GetBitSize());
      EXPECT_EQ(lNow, lDisplay.GetSubDisplayInfo(0).mRGBFilter);
      // The offsets carry over, and the slope read back from the old table.
      EXPECT_EQ(100, lNow->GetRedValue16(0));
      EXPECT_EQ(50, lNow->GetBlueValue16(0));
      if (lCase.mRedOne != 0) {
        EXPECT_EQ(lCase.mRedOne, lNow->GetRedValue16(1));
      }
      const uint32_t lBefore = lDisplay.GetPerformanceMonitor(0).GetImageCount();
      ASSERT_EQ(QV_RESULT_OK, lGrabber.StartGrabbing(QvChannel(0, QvString("")),
                                                     lApp->GetImageBuffer(QvChannel(0, QvString(""))), 0));
      ASSERT_TRUE(Shown(*lApp, 0, lBefore + 2)) << "the display stopped";
    }
    Click(aPage, P::IDC_STOP);
  });
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->m_pGrabber->Disconnect();
}

// The colour window applies to the page's filter, which the display converts with, and hands its six
// values back as it closes; Bayer interpolation reaches the displaying sub-display's flags.
TEST_F(AcquisitionTest, ColourWindowAndBayerInterpolation) {
  QvSimulatedDevice::Settings lSettings = DeviceSettings("127.64.0.6");
  lSettings.mImage.mPattern = QvPatternGenerator::BAYER;
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.6");
  ASSERT_EQ(QV_RESULT_OK, lApp->m_pCamera->SetParameter(camera_parameter::PIXEL_TYPE, int64_t(BAYER_RGGB_8)));
  lApp->m_bBayerInterpolation = 0;
  OnPage(*lApp, [&](P& aPage) {
    Click(aPage, P::IDC_START);
    ASSERT_TRUE(Shown(*lApp, 0, 1));
    QvDisplayEx& lDisplay = lApp->m_Display;
    const uint32_t lFlags = lApp->GetDisplayFlags();
    EXPECT_EQ(0u, lFlags & QvDisplayEx::FLAG_BAYER_INTERPOLATE);
    lApp->m_MainSheet.OnCommand(qv_cmd::ID_DISPLAY_BAYER_INTERPOLATION);
    EXPECT_TRUE(lApp->IsChecked(qv_cmd::ID_DISPLAY_BAYER_INTERPOLATION));
    EXPECT_EQ(lFlags | 0x100, lDisplay.GetSubDisplayFlag(0));
    lApp->m_MainSheet.OnCommand(qv_cmd::ID_DISPLAY_BAYER_INTERPOLATION);
    EXPECT_EQ(lFlags, lDisplay.GetSubDisplayFlag(0));

    lApp->m_MainSheet.OnCommand(qv_cmd::ID_TOOLS_COLOR_ADJUSTMENT);
    ColorAdjustmentForm* lForm = aPage.GetColorWindow();
    ASSERT_NE(nullptr, lForm);
    lApp->m_MainSheet.OnCommand(qv_cmd::ID_TOOLS_COLOR_ADJUSTMENT);
    EXPECT_EQ(lForm, aPage.GetColorWindow()) << "one window";
    qvp::ui::Controls& lFields = lForm->GetControls();
    lFields.SetText(color_adjustment::IDC_RED_GAIN, "2");
    lFields.SetText(color_adjustment::IDC_GREEN_GAIN, "1.5");
    lFields.SetText(color_adjustment::IDC_BLUE_OFFSET, "7");
    lForm->GetLogic().OnCommand(lFields, color_adjustment::IDC_APPLY);
    const QvRGBFilter* lShown = lDisplay.GetSubDisplayInfo(0).mRGBFilter;
    ASSERT_EQ(aPage.GetRGBFilter(), lShown);
    EXPECT_EQ(20, lShown->GetRedValue8(10));
    EXPECT_EQ(15, lShown->GetGreenValue8(10));
    EXPECT_EQ(17, lShown->GetBlueValue8(10));
    lForm->reject();
    ASSERT_TRUE(PumpUntil([&] { return aPage.GetColorWindow() == nullptr; }))
        << "the closing notice never came";
    EXPECT_DOUBLE_EQ(2.0, aPage.mColorSettings.mRedGain);
    EXPECT_DOUBLE_EQ(1.5, aPage.mColorSettings.mGreenGain);
    EXPECT_DOUBLE_EQ(1.0, aPage.mColorSettings.mBlueGain);
    EXPECT_EQ(7u, aPage.mColorSettings.mBlueOffset);
    Click(aPage, P::IDC_STOP);
  });
  lApp->m_pGrabber->Disconnect();
}

// Live images, "Stop", and a display window the user closes: the watch stops the grabbing at its
// next tick.
TEST_F(AcquisitionTest, LiveImagesStopAndClosingTheWindow) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.7"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.7");
  const QvChannel lChannel(0, QvString(""));
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    QvDisplayEx& lDisplay = lApp->m_Display;
    Click(aPage, P::IDC_START);
    ASSERT_TRUE(Shown(*lApp, 0, 3)) << "no live images";
    EXPECT_TRUE(lApp->m_pGrabber->IsGrabbing(lChannel));
    char lTitle[128] = "";
    lDisplay.GetWindowTitle(lTitle, sizeof(lTitle));
    EXPECT_EQ(0u, std::string(lTitle).find("Bench 64")) << lTitle;
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_START));
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_STOP));
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_CLOSE));
    EXPECT_TRUE(aPage.mDisplayWatched);
    aPage.UpdateStatus();
    EXPECT_NE("Image: 0000000000  (Bad: 00000)", lControls.GetText(P::IDC_STATUS));

    Click(aPage, P::IDC_STOP);
    EXPECT_FALSE(lApp->m_pGrabber->IsGrabbing(lChannel));
    EXPECT_FALSE(lDisplay.IsDisplaying(0));
    EXPECT_TRUE(lDisplay.IsOpened()) << "the window stays after Stop";
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));

    Click(aPage, P::IDC_START);
    ASSERT_TRUE(lApp->m_pGrabber->IsGrabbing(lChannel));
    static_cast<QWidget*>(lDisplay.GetWindowHandle())->close();
    ASSERT_TRUE(PumpUntil([&] { return !lDisplay.IsOpened(); }));
    EXPECT_TRUE(lApp->m_pGrabber->IsGrabbing(lChannel)) << "until the watch ticks";
    // The simulated device paces its frames on the clock in force, so the tick is sent by hand here.
    aPage.OnTimer(P::TIMER_DISPLAY_WATCH);
    EXPECT_FALSE(lApp->m_pGrabber->IsGrabbing(lChannel));
    EXPECT_FALSE(aPage.mDisplayWatched);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_STOP));
  });
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->m_pGrabber->Disconnect();
}

// Escape pressed in a windowed display window closes nothing: the keys go where the window system
// sends them (Qt's focus window), which is the display window once it was clicked, even after the
// sheet had the keyboard back; and where the sheet keeps the keyboard, its Escape ends nothing.
TEST_F(AcquisitionTest, EscapeInAWindowedDisplayWindowClosesNothing) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.8"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.8");
  OnPage(*lApp, [&](P& aPage) {
    QvDisplayEx& lDisplay = lApp->m_Display;
    Click(aPage, P::IDC_START);
    ASSERT_TRUE(lDisplay.IsOpened());
    auto* lWindow = static_cast<QWidget*>(lDisplay.GetWindowHandle());
    QWidget* lSheet = lApp->m_MainSheet.GetWindow();
    lSheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lSheet));
    QTest::mouseClick(lWindow, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(QTest::qWaitForWindowActive(lWindow))
        << "the click did not give the display window the keyboard";
    ASSERT_NE(nullptr, QGuiApplication::focusWindow());
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(lSheet->isVisible()) << "Escape ended the application";
    EXPECT_TRUE(lDisplay.IsOpened()) << "Escape closed a windowed display window";
    // Where the sheet keeps the keyboard (no window manager moves it), Escape reaches the sheet, whose
    // Cancel button is hidden and disabled: it ends nothing either.
    lSheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lSheet));
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(lSheet->isVisible()) << "Escape in the sheet ended the application";
    Click(aPage, P::IDC_STOP);
  });
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->m_pGrabber->Disconnect();
}

// With no window manager to place it, the display window opens beside the main window, not at 0,0 over
// its menu and tabs, where the screen has room for it.
TEST_F(AcquisitionTest, TheDisplayWindowOpensBesideTheMainWindow) {
  if (!qvtest::OnOffscreenScreens({{"Wide", 0, 0, 2560, 1440}})) return;
  OpenTheDisplayWindow(
      "127.64.1.4",
      [](QWidget& aMain, const QRect& aArea) {
        aMain.move(aArea.topLeft());
        ASSERT_LE(aMain.frameGeometry().right() + 1 + 700, aArea.right() + 1)
            << "no room beside the main window";
      },
      [](const QWidget& aMain, const QRect& aArea, const QWidget& aWindow) {
        EXPECT_EQ(QPoint(aMain.frameGeometry().right() + 1, aMain.frameGeometry().top()), aWindow.pos());
        EXPECT_FALSE(aWindow.frameGeometry().intersects(aMain.frameGeometry()))
            << "the display window covers the main window";
        EXPECT_TRUE(aArea.contains(aWindow.frameGeometry()));
      });
}

// Where the screen has no room beside or below the main window (centred on a 1280 x 1024 screen, as a
// window manager puts it), the display window covers none of the main window's buttons ("Close" among
// them) nor any other of its controls, and stays on the screen.
TEST_F(AcquisitionTest, TheDisplayWindowCoversNoneOfTheMainWindowsButtons) {
  if (!qvtest::OnOffscreenScreens({{"SXGA", 0, 0, 1280, 1024}})) return;
  OpenTheDisplayWindow(
      "127.64.1.6",
      [](QWidget& aMain, const QRect& aArea) {
        aMain.move(aArea.center() - aMain.frameGeometry().center() + aMain.pos());
        const QRect lFrame = aMain.frameGeometry();
        ASSERT_LT(lFrame.left() - 640, aArea.left()) << "room left of the main window";
        ASSERT_GT(lFrame.right() + 1 + 640, aArea.right() + 1) << "room beside the main window";
        ASSERT_GT(lFrame.bottom() + 1 + 480, aArea.bottom() + 1) << "room below the main window";
      },
      [](const QWidget& aMain, const QRect& aArea, const QWidget& aWindow) {
        const QRect lShown = aWindow.frameGeometry();
        int lButtons = 0;
        for (const QAbstractButton* lButton : aMain.findChildren<QAbstractButton*>()) {
          if (!lButton->isVisible()) continue;
          ++lButtons;
          EXPECT_FALSE(lShown.intersects(QRect(lButton->mapToGlobal(QPoint(0, 0)), lButton->size())))
              << "the display window " << lShown.x() << "," << lShown.y() << " " << lShown.width() << "x"
              << lShown.height() << " covers \"" << lButton->text().toStdString() << "\"";
        }
        EXPECT_GT(lButtons, 0);
        // Nor any other control: the edits and texts of the status lines among them.
        for (const MainWindowControl& lControl : MainWindowControls(aMain))
          EXPECT_FALSE(lShown.intersects(lControl.mPlace))
              << "the display window covers a " << lControl.mWidget->metaObject()->className();
        EXPECT_TRUE(aArea.contains(lShown)) << "the display window leaves the screen";
      });
}

// On a machine with two screens, "Fullscreen" opens the display window on the screen of the adapter
// chosen in the page's list, at that screen's size, for each adapter.
TEST_F(AcquisitionTest, FullScreenOpensOnTheAdapterChosen) {
  const std::vector<qvtest::OffscreenScreen> kScreens = {{"Left", 0, 0, 1280, 1024},
                                                         {"Right", 1280, 0, 1024, 768}};
  if (!qvtest::OnOffscreenScreens(kScreens)) return;
  QvSimulatedDevice lDevice(DeviceSettings("127.64.1.5"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.1.5");
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    QvDisplayEx& lDisplay = lApp->m_Display;
    ASSERT_EQ(2, lControls.GetItemCount(P::IDC_ADAPTER));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_ADAPTER)) << "a windowed display has no adapter to choose";
    Click(aPage, P::IDC_FULLSCREEN);
    ASSERT_TRUE(lControls.IsEnabled(P::IDC_ADAPTER));
    for (int lAdapter : {1, 0}) {
      SCOPED_TRACE(lAdapter);
      const qvtest::OffscreenScreen& lScreen = kScreens[size_t(lAdapter)];
      Choose(aPage, P::IDC_ADAPTER, lAdapter);
      Click(aPage, P::IDC_START);
      ASSERT_TRUE(Shown(*lApp, 0, 3)) << "no live images";
      const auto* lWindow = static_cast<const QWidget*>(lDisplay.GetWindowHandle());
      EXPECT_EQ(QGuiApplication::screens().at(lAdapter), lWindow->screen());
      EXPECT_EQ(QRect(lScreen.mX, lScreen.mY, lScreen.mWidth, lScreen.mHeight), lWindow->geometry());
      unsigned short lWidth = 0, lHeight = 0;
      ASSERT_EQ(QV_RESULT_OK, lDisplay.GetSize(lWidth, lHeight));
      EXPECT_EQ(QSize(lScreen.mWidth, lScreen.mHeight), QSize(lWidth, lHeight));
      Click(aPage, P::IDC_STOP);
      Click(aPage, P::IDC_CLOSE);
      ASSERT_FALSE(lDisplay.IsOpened());
    }
  });
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->m_pGrabber->Disconnect();
}

// A device stopped under a grab (SIGSTOP: silent, as one unplugged): "Last Error" says what the
// command-line programs say (its address, stopped answering, the time without images), both rates read
// 0.00 fps, and "Stop" stays for the user; after it "Start" is offered again, a start while the device
// is silent is named again by the rule, and once the device is back a new start brings images, the texts
// back to their rule.
TEST_F(AcquisitionTest, ADeviceStoppedUnderTheGrabIsNamedAndTheUserCanStopAndStartAgain) {
  const std::string lBin = std::string(QV_BINARIES_DIR) + "/../bin/qv-simdevice";
  if (access(lBin.c_str(), X_OK) != 0) GTEST_SKIP() << "qv-simdevice is not built here";
  const char* kAddress = "127.64.2.3";
  qvtest::SpawnedProgram lDevice(lBin, {"--address", kAddress, "--size", "64x48", "--fps", "30"});
  ASSERT_TRUE(lDevice.WaitForOutput("serving")) << lDevice.Text();
  auto lApp = Start();
  Connect(*lApp, kAddress);
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    QvGrabber& lGrabber = *lApp->m_pGrabber;
    const QvChannel lChannel(0, QvString(""));
    auto Grabbed = [&] { return lGrabber.GetPerformanceMonitor(lChannel).GetImageCount(); };
    Click(aPage, P::IDC_START);
    ASSERT_TRUE(PumpUntil([&] { return Grabbed() >= 5; })) << "no images";
    EXPECT_EQ("", aPage.StoppedAnswering()) << "images come";
    ASSERT_EQ(0, kill(lDevice.Pid(), SIGSTOP));
    // Asked after 2 s without images; the question takes its tries.
    QElapsedTimer lWaited;
    lWaited.start();
    while (aPage.StoppedAnswering().empty() && lWaited.elapsed() < 30000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const std::string lStopped = aPage.StoppedAnswering();
    ASSERT_NE("", lStopped) << "the stopped device was not named within 30 s";
    EXPECT_TRUE(std::regex_match(
        lStopped,
        std::regex(R"(the device at 127\.64\.2\.3 stopped answering; no image for [0-9]+\.[0-9] s)")))
        << lStopped;
    aPage.UpdateStatus();
    const std::string lLastError = lControls.GetText(P::IDC_LAST_ERROR);
    EXPECT_TRUE(std::regex_match(
        lLastError,
        std::regex(
            R"(QV_RESULT_[A-Z_]+: the device at 127\.64\.2\.3 stopped answering; no image for [0-9]+\.[0-9] s\.)")))
        << lLastError;
    EXPECT_EQ(0u, lControls.GetText(P::IDC_DISPLAY_RATE).find("0.00 fps, "))
        << lControls.GetText(P::IDC_DISPLAY_RATE);
    EXPECT_EQ(0u, lControls.GetText(P::IDC_GRABBING_RATE).find("0.00 fps, "))
        << lControls.GetText(P::IDC_GRABBING_RATE);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_STOP));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_START));

    Click(aPage, P::IDC_STOP);
    EXPECT_FALSE(lGrabber.IsGrabbing(lChannel));
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_STOP));
    aPage.UpdateStatus();
    EXPECT_EQ("", aPage.StoppedAnswering()) << "no grab, nothing stopped";

    // "Start" while the device is still silent. The page's looks leave the device object's connection
    // as it is, so the grab starts, and the rule names the device again once a request time-out has
    // passed without an image, as at the first start; "Stop" ends it. But the data link asks the device
    // after each reception that failed, and a question that found no answer has the device object
    // reconnect (its receptions refused until the device is back): a start after that is refused at
    // once, the box naming the device that does not answer, and "Start" is offered again. Which of the
    // two the user meets depends on whether that question ended before the click.
    Click(aPage, P::IDC_START);
    if (mBoxes.mShown.empty()) {
      lWaited.start();
      while (aPage.StoppedAnswering().empty() && lWaited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      EXPECT_TRUE(std::regex_match(
          aPage.StoppedAnswering(),
          std::regex(R"(the device at 127\.64\.2\.3 stopped answering; no image for [0-9]+\.[0-9] s)")))
          << aPage.StoppedAnswering();
      Click(aPage, P::IDC_STOP);
    } else {
      ASSERT_EQ(1u, mBoxes.mShown.size());
      EXPECT_TRUE(std::regex_match(
          mBoxes.mShown[0].mText,
          std::regex(R"(Could not start acquisition because the device at 127\.64\.2\.3 does not answer; )"
                     R"(no image for [0-9]+\.[0-9] s\. Start again once it is back\.)")))
          << mBoxes.mShown[0].mText;
      mBoxes.mShown.clear();
      EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));
    }
    EXPECT_FALSE(lGrabber.IsGrabbing(lChannel));

    // The device back: once the grabber reaches it again of itself (no new connection), a start brings
    // images and the usual texts.
    ASSERT_EQ(0, kill(lDevice.Pid(), SIGCONT));
    ASSERT_TRUE(PumpUntil([&] { return lGrabber.IsConnected(); })) << "the device did not come back";
    const uint32_t lBefore = Grabbed();
    Click(aPage, P::IDC_START);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_STOP));
    ASSERT_TRUE(PumpUntil([&] {
      return Grabbed() >= lBefore + 5 || (Grabbed() >= 5 && Grabbed() < lBefore);
    })) << "no images after the new start";
    aPage.UpdateStatus();
    EXPECT_EQ("", aPage.StoppedAnswering());
    EXPECT_EQ(std::string::npos, lControls.GetText(P::IDC_LAST_ERROR).find("stopped answering"));
    Click(aPage, P::IDC_STOP);
  });
  for (const auto& lBox : mBoxes.mShown) ADD_FAILURE() << "a message: " << lBox.mText;
  lApp->m_pGrabber->Disconnect();
}

// Images of 4 x 480 and 640 x 1 open a window of the default size; one at least as large as the
// desktop opens, for a single grab as for a continuous one, in the free place beside the main window,
// covering none of its controls, and shows the whole image scaled to fit (not maximised over them).
TEST_F(AcquisitionTest, WindowSizes) {
  if (!qvtest::OnOffscreenScreens({{"Wide", 0, 0, 2560, 1440}})) return;
  struct Case {
    const char* mAddress;
    uint16_t mWidth, mHeight;
    int mMode;
    bool mScaled;
  };
  const uint16_t lDesktopWidth =
      uint16_t(std::min<unsigned long>(QvDisplayEx::GetCurrentDisplayWidth(), 2048));
  const uint16_t lDesktopHeight =
      uint16_t(std::min<unsigned long>(QvDisplayEx::GetCurrentDisplayHeight(), 2048));
  const Case kCases[] = {
      {.mAddress = "127.64.1.1", .mWidth = 4, .mHeight = 480, .mMode = P::GRAB_CONTINUOUS, .mScaled = false},
      {.mAddress = "127.64.1.2", .mWidth = 640, .mHeight = 1, .mMode = P::GRAB_CONTINUOUS, .mScaled = false},
      {.mAddress = "127.64.1.3",
       .mWidth = lDesktopWidth,
       .mHeight = lDesktopHeight,
       .mMode = P::GRAB_SINGLE,
       .mScaled = true},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mAddress);
    QvSimulatedDevice lDevice(DeviceSettings(lCase.mAddress, lCase.mWidth, lCase.mHeight));
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    auto lApp = Start();
    Connect(*lApp, lCase.mAddress);
    OnPage(*lApp, [&](P& aPage) {
      Choose(aPage, P::IDC_MODE, lCase.mMode);
      Click(aPage, P::IDC_START);
      QvDisplayEx& lDisplay = lApp->m_Display;
      ASSERT_TRUE(lDisplay.IsOpened());
      unsigned short lWidth = 0, lHeight = 0;
      lDisplay.GetSize(lWidth, lHeight);
      if (lCase.mScaled) {
        EXPECT_FALSE(lDisplay.IsMaximized());
        const QWidget* lWindow = static_cast<QWidget*>(lDisplay.GetWindowHandle());
        const QWidget* lMain = lApp->m_MainSheet.GetWindow();
        EXPECT_TRUE(lMain->screen()->availableGeometry().contains(lWindow->frameGeometry()));
        for (const MainWindowControl& lControl : MainWindowControls(*lMain))
          EXPECT_FALSE(lWindow->frameGeometry().intersects(lControl.mPlace))
              << lControl.mWidget->metaObject()->className();
        EXPECT_LT(lWidth, lCase.mWidth);
        double lZoom = 0.0;
        ASSERT_EQ(QV_RESULT_OK, lDisplay.GetZoomRatio(0, lZoom));
        EXPECT_LE(lCase.mWidth * lZoom, lWidth + 1.0);
        EXPECT_LE(lCase.mHeight * lZoom, lHeight + 1.0);
        EXPECT_GT(lZoom, 0.0);
        EXPECT_TRUE(lCase.mWidth * lZoom >= lWidth - 2.0 || lCase.mHeight * lZoom >= lHeight - 2.0)
            << "the image fits the window: " << lZoom;
      } else {
        EXPECT_EQ(640, lWidth);
        EXPECT_EQ(480, lHeight);
        Click(aPage, P::IDC_STOP);
      }
    });
    lApp->m_pGrabber->Disconnect();
  }
}

// Two channels: channel 1 opens the two-cell grid focused on its cell; channel 0 afterwards returns
// the window to the grid.
TEST_F(AcquisitionTest, TwoChannelsShareTheGrid) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.8", 64, 48, 2));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.8");
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    QvDisplayEx& lDisplay = lApp->m_Display;
    EXPECT_EQ(2, lControls.GetItemCount(P::IDC_CHANNEL));
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_CHANNEL));
    Choose(aPage, P::IDC_CHANNEL, 1);
    Click(aPage, P::IDC_START);
    ASSERT_TRUE(lDisplay.IsOpened());
    EXPECT_EQ(2, lDisplay.GetSubDisplayCount());
    EXPECT_TRUE(lDisplay.IsFocusedOnSubDisplay());
    EXPECT_EQ(1, lDisplay.GetFocusedSubDisplay());
    ASSERT_TRUE(Shown(*lApp, 1, 2));
    Choose(aPage, P::IDC_CHANNEL, 0);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START)) << "channel 0 is idle";
    Click(aPage, P::IDC_START);
    EXPECT_FALSE(lDisplay.IsFocusedOnSubDisplay());
    ASSERT_TRUE(Shown(*lApp, 0, 2));
    Click(aPage, P::IDC_CLOSE);
    EXPECT_FALSE(lDisplay.IsOpened());
    EXPECT_FALSE(lApp->m_pGrabber->IsGrabbing(QvChannel(0, QvString(""))));
    EXPECT_FALSE(lApp->m_pGrabber->IsGrabbing(QvChannel(1, QvString(""))));
  });
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->m_pGrabber->Disconnect();
}

// A frame count of 0 is refused; in no-data mode a single grab of 10 is one trigger; recording
// starts and stops; a start the grabber refuses says why and leaves the page idle.
TEST_F(AcquisitionTest, SingleGrabsRecordingAndRefusedStarts) {
  QvSimulatedDevice lDevice(DeviceSettings("127.64.0.9"));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  auto lApp = Start();
  Connect(*lApp, "127.64.0.9");
  const QvChannel lChannel(0, QvString(""));
  QvEngineGrabber& lEngine = lDevice.GetGrabber(0);
  OnPage(*lApp, [&](P& aPage) {
    qvp::ui::Controls& lControls = aPage.GetControls();
    QvDisplayEx& lDisplay = lApp->m_Display;
    Choose(aPage, P::IDC_MODE, P::GRAB_SINGLE);
    Type(aPage, P::IDC_FRAME_COUNT, "0");
    Click(aPage, P::IDC_START);
    ASSERT_EQ(1u, mBoxes.mShown.size());
    EXPECT_EQ("Enter a whole number between 1 and 255.", mBoxes.mShown[0].mText);
    EXPECT_FALSE(lDisplay.IsOpened());

    Type(aPage, P::IDC_FRAME_COUNT, "10");
    lApp->m_bMulticastNoData = true;
    lEngine.ClearGrabControlLog();
    Click(aPage, P::IDC_START);
    // The word travels as a datagram: it reaches the device's log a moment later.
    ASSERT_TRUE(PumpUntil([&] { return !lEngine.GetGrabControlLog().empty(); })) << "no grab control word";
    const std::vector<uint32_t> lLog = lEngine.GetGrabControlLog();
    ASSERT_EQ(1u, lLog.size());
    EXPECT_EQ(10u, lLog[0] & 0xFF);
    EXPECT_FALSE(lDisplay.IsOpened()) << "nothing is shown";
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));
    lApp->m_bMulticastNoData = false;
    lApp->m_pGrabber->StopContinuous(lChannel);

    Choose(aPage, P::IDC_MODE, P::RECORDING);
    Click(aPage, P::IDC_START);
    EXPECT_TRUE(lApp->m_pGrabber->IsRecording(lChannel)) << qvtest::LastError(*lApp->m_pGrabber);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_STOP));
    // A second recording is refused by the grabber.
    aPage.OnStart();
    ASSERT_EQ(2u, mBoxes.mShown.size());
    EXPECT_EQ("Could not start acquisition because Recording is already started!", mBoxes.mShown[1].mText);
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));
    aPage.OnStop();
    EXPECT_FALSE(lApp->m_pGrabber->IsRecording(lChannel));

    lApp->m_pGrabber->Disconnect();
    Choose(aPage, P::IDC_MODE, P::GRAB_CONTINUOUS);
    Click(aPage, P::IDC_START);
    ASSERT_EQ(3u, mBoxes.mShown.size());
    EXPECT_EQ(0u, mBoxes.mShown[2].mText.find("Could not start acquisition because "))
        << mBoxes.mShown[2].mText;
    EXPECT_TRUE(lControls.IsEnabled(P::IDC_START));
    EXPECT_FALSE(lControls.IsEnabled(P::IDC_STOP));
    EXPECT_FALSE(lDisplay.IsOpened());
  });
}

}  // namespace

namespace {

// Runs `make run`'s script headless against qv-simdevice: the application's display window, written
// as the screen shows it, holds the device's ramp (each pixel one above its left neighbour).
struct DriverRun {
  const char* mName;
  const char* mAddress;
  bool mUnderXvfb;
};

bool IsExecutable(const std::string& aPath) { return access(aPath.c_str(), X_OK) == 0; }

TEST(ViewerCheck, GrabShowsTheRampOffscreenAndUnderXvfb) {
  const std::string lBin = std::string(QV_BINARIES_DIR) + "/../bin";
  const std::string lScript = std::string(QV_SOURCE_DIR) + "/tools/run-app";
  if (!IsExecutable(lBin + "/qv-simdevice") || !IsExecutable(lBin + "/qv-viewer-check"))
    GTEST_SKIP() << "qv-simdevice and qv-viewer-check are not built here";
  qvtest::TempFolder lFolder;
  for (const DriverRun& lRun :
       {DriverRun{.mName = "offscreen", .mAddress = "127.64.2.1", .mUnderXvfb = false},
        DriverRun{.mName = "xvfb", .mAddress = "127.64.2.2", .mUnderXvfb = true}}) {
    SCOPED_TRACE(lRun.mName);

    const std::string lDir = lFolder.Path() + "/" + lRun.mName;
    const std::string lOutput = lDir + ".txt";
    // No runtime folder named, as in a root shell or on a build machine.
    std::string lCommand = lRun.mUnderXvfb
                               ? "env -u XDG_RUNTIME_DIR -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "
                               : "env -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen ";
    lCommand += "RUN_HEADLESS=1 XDG_CONFIG_HOME=" + lDir + "/config ";
    // An X server of its own, whose display number no other server started beside it can take; its
    // screen has room for the image beside the main window, which the picture then shows unscaled.
    if (lRun.mUnderXvfb) lCommand += std::string(QV_SOURCE_DIR) + "/tools/with-xvfb --screen 1920x1080x24 ";
    lCommand += lScript + " --bin " + lBin + " --run-dir " + lDir + " --address " + lRun.mAddress +
                " --frames 5 --seconds 20 -- --drop 0.05 >" + lOutput + " 2>&1";
    const int lStatus = std::system(lCommand.c_str());
    std::ifstream lIn(lOutput);
    const std::string lText((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
    if (lRun.mUnderXvfb && WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 77) {
      std::printf("skipped under Xvfb: %s\n", lText.c_str());
      continue;
    }
    ASSERT_EQ(0, lStatus) << lText;
    for (const char* lLine : {"image: 640x480 type 0x10001", "Display Rate: ", "Grabbing Rate: ",
                              "Status: Image: ", "Last Error: No errors.", " frames shown in "})
      EXPECT_NE(std::string::npos, lText.find(lLine)) << lLine << "\n" << lText;
    // Quiet: nothing of Qt's about the runtime folder or the offscreen platform's size hints.
    for (const char* lNoise : {"XDG_RUNTIME_DIR", "propagateSizeHints"})
      EXPECT_EQ(std::string::npos, lText.find(lNoise)) << lNoise << "\n" << lText;
    // The README's sample, line by line in its order, each line up to its first number or path.
    std::ifstream lReadme(std::string(QV_SOURCE_DIR) + "/README.md");
    const std::string lDoc((std::istreambuf_iterator<char>(lReadme)), std::istreambuf_iterator<char>());
    // The sample is output, not a command: its fence says so ("console").
    const std::string lFence = "```console\n";
    const size_t lSample = lDoc.find(lFence + "  qv-simdevice: ");
    ASSERT_NE(std::string::npos, lSample) << "no sample of make run in the README";
    // A line up to its first number, or up to a path, which names the sample's folder.
    auto Start = [](const std::string& aLine) {
      size_t lCut = aLine.find_first_of("0123456789/");
      if (lCut != std::string::npos && aLine[lCut] == '/') lCut = aLine.rfind(' ', lCut) + 1;
      return aLine.substr(0, lCut);
    };
    std::istringstream lSampleLines(lDoc.substr(
        lSample + lFence.size(), lDoc.find("```", lSample + lFence.size()) - lSample - lFence.size()));
    std::vector<std::string> lSampleStarts;
    const std::string lPrinted = "\n" + lText;
    size_t lAt = 0;
    for (std::string lLine; std::getline(lSampleLines, lLine);) {
      lSampleStarts.push_back(Start(lLine));
      const size_t lFound = lPrinted.find("\n" + lSampleStarts.back(), lAt);
      ASSERT_NE(std::string::npos, lFound)
          << "the README's line \"" << lLine << "\" is not in the output, in order:\n"
          << lText;
      lAt = lFound + 1 + lSampleStarts.back().size();
    }
    // And the device's lines and the application's, from the image to the frames shown, are all in it.
    std::istringstream lOutputLines(lText);
    bool lApplication = false;
    for (std::string lLine; std::getline(lOutputLines, lLine);) {
      lApplication = lApplication || lLine.starts_with("image: ");
      if (lApplication || lLine.starts_with("  qv-simdevice: ")) {
        EXPECT_NE(lSampleStarts.end(), std::find(lSampleStarts.begin(), lSampleStarts.end(), Start(lLine)))
            << "the README's sample lacks \"" << lLine << "\"";
      }
      if (lLine.find(" frames shown in ") != std::string::npos) lApplication = false;
    }
    // No lock file is left beside the profiles the run wrote.
    for (const auto& lEntry : std::filesystem::recursive_directory_iterator(lDir + "/config"))
      EXPECT_NE(".lock", lEntry.path().extension()) << lEntry.path();
    // The device drops a packet in twenty: the channel's counters show the packets sent again.
    std::smatch lCounters;
    ASSERT_TRUE(
        std::regex_search(lText, lCounters,
                          std::regex(R"((\d+) frames shown in [0-9.]+ s \([0-9.]+ fps\), (\d+) lost and )"
                                     R"((\d+) resent packets\n)")))
        << lText;
    EXPECT_GT(std::stoul(lCounters[3]), 0u) << lText;
    QImage lImage(QString::fromStdString(lDir + "/OrvexGigE.png"));
    ASSERT_FALSE(lImage.isNull()) << "no picture";
    ASSERT_GE(lImage.width(), 64);
    ASSERT_GE(lImage.height(), 48);
    // Bytes 0-3 hold the frame counter; the ramp runs from there on.
    int lSteps = 0, lPairs = 0;
    for (int y = 8; y < 40; y += 8) {
      for (int x = 8; x < 60; ++x) {
        ++lPairs;
        if (((qGray(lImage.pixel(x + 1, y)) - qGray(lImage.pixel(x, y))) & 0xFF) == 1) ++lSteps;
      }
    }
    EXPECT_GT(lSteps, lPairs * 9 / 10) << "the window does not show the ramp";
  }
}

}  // namespace
