// The sheet's commands that reach the camera configurator's dialogs, help requests and the
// application's icon, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QRect>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <QUrl>
#include <fstream>
#include <sstream>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>

#include "QvAboutDlg.h"
#include "QvApp.h"
#include "FakeOrvexCamera.h"
#include "PulseGenDlg.h"
#include "QvCameraRegistry.h"
#include "QvConfiguratorPages.h"
#include "QvEnginePorts.h"
#include "QvPixelType.h"
#include "QvSimulatedDevice.h"
#include "qv_ui_test.h"
#include "temp_folder.h"

namespace {

using namespace qv_cmd;

// What a modal window that should open shows; a window that does not open leaves the timer unfired
// and the test sees an empty caption.
struct Seen {
  std::string mCaption;
  std::vector<std::string> mTexts;
};

// Arms a timer that reads the modal window once it shows and presses its button aButton; the timer
// dies with the object, so a window that never opens leaves nothing behind.
class ModalReader {
 public:
  explicit ModalReader(int aButton) {
    mTimer.setSingleShot(true);
    QObject::connect(&mTimer, &QTimer::timeout, [this, aButton] {
      QWidget* lWindow = QApplication::activeModalWidget();
      if (lWindow == nullptr) return;
      mSeen.mCaption = lWindow->windowTitle().toStdString();
      for (QLabel* lLabel : lWindow->findChildren<QLabel*>())
        if (lLabel->isVisibleTo(lWindow)) mSeen.mTexts.push_back(lLabel->text().toStdString());
      if (auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lWindow, aButton))) {
        lButton->click();
      } else if (auto* lDialog = qobject_cast<QDialog*>(lWindow)) {
        ADD_FAILURE() << "no button " << aButton;
        lDialog->done(-2);
      }
    });
    mTimer.start(0);
  }
  QTimer mTimer;
  Seen mSeen;
};

// A camera of the family behind a simulated device at aAddress, the application's grabber connected
// to it through the entry that the application's configuration holds.
class FamilyCamera {
 public:
  FamilyCamera(QvApp& aApp, const char* aAddress) : mApp(aApp), mDevice(Settings(aAddress)) {
    EXPECT_EQ(QV_RESULT_OK, mDevice.GetResult());
    EXPECT_EQ(QV_RESULT_OK, mPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &mCameraBehind));
    EXPECT_EQ(QV_RESULT_OK, mPorts.Connect(&mDevice.GetEngine()));
    QvConfig& lConfig = aApp.m_Config;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + std::string(aAddress) + "]").c_str());
    lConfig.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, true);  // "Data Sending Mode Master"
    EXPECT_EQ(QV_RESULT_OK, aApp.m_pGrabber->Connect(lConfig, 0));
    QvCameraInterface* lCamera = nullptr;
    EXPECT_EQ(QV_RESULT_OK, mRegistry.CreateCamera(QvString("KVR-HT26W-G"), &lCamera, aApp.m_pGrabber));
    aApp.SetCamera(lCamera);
  }
  ~FamilyCamera() {
    mApp.SetCamera(nullptr);
    mApp.m_pGrabber->Disconnect();
    mPorts.Disconnect();
  }

 private:
  static QvSimulatedDevice::Settings Settings(const char* aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = 6;
    lSettings.mRegisters = {{252, 0x80000142}};  // two serial ports, I2C and the bus
    return lSettings;
  }
  QvApp& mApp;
  QvSimulatedDevice mDevice;
  FakeOrvexCamera mCameraBehind{"KVR-HT26W-G"};
  QvEnginePorts mPorts;
  QvCameraRegistry mRegistry;
};

// The manual shipped in the build, as text.
std::string ManualText() {
  std::ifstream lFile(QvMainSheet::HelpFilePath());
  EXPECT_TRUE(lFile.good()) << "the manual is in the build: " << QvMainSheet::HelpFilePath();
  std::stringstream lText;
  lText << lFile.rdbuf();
  return lText.str();
}

class SheetCommandTest : public testing::Test {
 protected:
  std::unique_ptr<QvApp> Start() {
    auto lApp = std::make_unique<QvApp>();
    lApp->StartUp();
    return lApp;
  }
  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  qvp::ui::ScriptedMessageBoxes mBoxes;
};

}  // namespace

TEST_F(SheetCommandTest, CameraResetAsksOnlyWithACameraAndEndsAsCancelled) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  auto lApp = Start();
  {
    ModalReader lReader(qvp::ui::IDOK);
    lApp->OnCommand(ID_CAMERA_RESET);
    EXPECT_EQ("", lReader.mSeen.mCaption) << "no camera, no question";
  }
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.61.1.2";
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.61.1.2]");
  ASSERT_EQ(QV_RESULT_OK, lApp->m_pGrabber->Connect(lConfig, 0));
  QvCameraLimits lLimits;
  lLimits.AddPixelTypeInfo(QvString("Grayscale 8"), GRAYSCALE_8, 1);
  lApp->SetCamera(new QvCameraInterface(*lApp->m_pGrabber, lLimits));
  for (int lButton : {qvp::ui::IDOK, qvp::ui::IDCANCEL}) {
    ModalReader lReader(lButton);
    lApp->OnCommand(ID_CAMERA_RESET);
    EXPECT_EQ("OrvexGigE", lReader.mSeen.mCaption);
    EXPECT_EQ(std::vector<std::string>{"Camera will reboot now.\n Do you want to continue?"},
              lReader.mSeen.mTexts)
        << "the progress bar stays hidden";
  }
  EXPECT_TRUE(mBoxes.mShown.empty());
  lApp->SetCamera(nullptr);
  lApp->m_pGrabber->Disconnect();
}

TEST_F(SheetCommandTest, CameraInfoF1AndTheIconInTheSheet) {
  auto lApp = Start();
  // The device page lets the sheet go to another page only with an entry in the configuration.
  lApp->m_Config.AddDevice();
  lApp->m_Config.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lApp->m_Config.SetParameter(ENTRY_IP_ADDRESS, "[127.61.9.9]");
  QvMainSheet& lSheet = lApp->m_MainSheet;
  Seen lInfo;
  qvp::ui::RecordingLinkOpener lOpener;
  qvtest::WhileModal([&] {
    EXPECT_FALSE(lSheet.GetWindow()->windowIcon().isNull());
    EXPECT_FALSE(qvp::ui::LoadImage(QvAboutDlg::IDR_MAINFRAME).isNull());
    {
      ModalReader lReader(qvp::ui::IDOK);
      lSheet.OnCommand(IDC_CAMERA_INFO);
      lInfo = lReader.mSeen;
    }
    // The triggering page wants a camera object (any will do): without one it is refused. F1 is
    // pressed on it.
    EXPECT_FALSE(lSheet.SetActivePage(2));
    lApp->SetCamera(new QvCameraInterface(*lApp->m_pGrabber, QvCameraLimits()));
    ASSERT_TRUE(lSheet.SetActivePage(2));
    QTest::keyClick(lSheet.GetWindow(), Qt::Key_F1);
    lSheet.OnCommand(ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
  lApp->SetCamera(nullptr);
  EXPECT_EQ("Camera Information", lInfo.mCaption);
  // Each label beside its text; without a camera nothing was read.
  std::vector<std::string> lShown;
  for (const char* lLabel :
       {"Camera Type:", "Assembly part number:", "Assembly serial number:", "CCD serial number:",
        "Date of manufacturing:", "Bootloader revision:", "Software revision:", "Firmware revision:",
        "Custom software:", "Custom firmware:"}) {
    lShown.push_back(lLabel);
    lShown.push_back("");
  }
  EXPECT_EQ(lShown, lInfo.mTexts) << "nothing read yet";
  ASSERT_EQ(1u, lOpener.mOpened.size());
  EXPECT_TRUE(lOpener.mOpened[0].ends_with("OrvexGigE.html#triggering")) << lOpener.mOpened[0];
}

// F1 and the Help menu's "&Help Topics" open the manual shipped in the build, at the active page's
// section, through the link opener; the manual is there and covers the pages, the connection of a
// camera and the simulated device.
TEST_F(SheetCommandTest, F1AndTheHelpMenuOpenTheManual) {
  auto lApp = Start();
  QvMainSheet& lSheet = lApp->m_MainSheet;
  qvp::ui::RecordingLinkOpener lOpener;
  bool lFoundItem = false;
  qvtest::WhileModal([&] {
    QTest::keyClick(lSheet.GetWindow(), Qt::Key_F1);
    for (QAction* lTop : lSheet.GetMenuBar()->actions()) {
      if (lTop->text() != "&Help" || lTop->menu() == nullptr) continue;
      for (QAction* lItem : lTop->menu()->actions()) {
        if (!lItem->text().startsWith("&Help Topics")) continue;
        lFoundItem = true;
        lItem->trigger();
      }
    }
    lSheet.OnCommand(ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
  EXPECT_TRUE(lFoundItem) << "the Help menu has \"&Help Topics\"";
  const std::string lPath = QvMainSheet::HelpFilePath();
  ASSERT_FALSE(lPath.empty());
  const std::string lLink = QUrl::fromLocalFile(QString::fromStdString(lPath)).toString().toStdString();
  EXPECT_EQ((std::vector<std::string>{lLink + "#device", lLink + "#device"}), lOpener.mOpened)
      << "F1, then the menu item, on the device page";
  const std::string lText = ManualText();
  for (const char* lPart : {"Connecting a camera", "simulated device", "qv-simdevice"})
    EXPECT_NE(std::string::npos, lText.find(lPart)) << lPart;
}

// With a camera not of the family the configurator page refuses to show; the sheet, its pages and
// every window it opened stay within the screen's available area.
TEST_F(SheetCommandTest, WithACameraNotOfTheFamilyEveryWindowStaysOnTheScreen) {
  auto lApp = Start();
  lApp->m_Config.AddDevice();
  lApp->m_Config.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lApp->m_Config.SetParameter(ENTRY_IP_ADDRESS, "[127.61.9.9]");
  QvMainSheet& lSheet = lApp->m_MainSheet;
  qvtest::WhileModal([&] {
    lApp->SetCamera(new QvCameraInterface(*lApp->m_pGrabber, QvCameraLimits()));
    QWidget* lWindow = lSheet.GetWindow();
    const QRect lScreen = lWindow->screen()->availableGeometry();
    for (int i = 0; i < lSheet.GetPageCount(); ++i) {
      const std::string lTitle = lSheet.GetPage(i)->GetTitle();
      lSheet.SetActivePage(i);
      QApplication::processEvents();

      // As large as the page needs, as far as the screen has room.
      const auto lFits = [&] {
        const QSize lRoom = lScreen.size() - (lWindow->frameGeometry().size() - lWindow->size());
        const QSize lNeeded = lWindow->minimumSizeHint().boundedTo(lRoom);
        return lWindow->height() >= lNeeded.height() && lWindow->width() >= lNeeded.width();
      };
      EXPECT_TRUE(QTest::qWaitFor(lFits))
          << lTitle << ": the window does not grow to what the page needs, " << lWindow->width() << "x"
          << lWindow->height() << " for " << lWindow->minimumSizeHint().width() << "x"
          << lWindow->minimumSizeHint().height();
      for (QWidget* lTop : QApplication::topLevelWidgets()) {
        if (!lTop->isVisible()) continue;
        EXPECT_TRUE(lScreen.contains(lTop->frameGeometry()))
            << lTitle << ": " << lTop->metaObject()->className() << " at " << lTop->frameGeometry().x() << ","
            << lTop->frameGeometry().y() << " " << lTop->frameGeometry().width() << "x"
            << lTop->frameGeometry().height() << " on " << lScreen.width() << "x" << lScreen.height();
      }
    }
    lSheet.OnCommand(ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
  lApp->SetCamera(nullptr);
}

// Against the family's camera behind a simulated device: "&Camera Info" shows what the configurator
// page read from it, and a change through the page's bridge marks the configuration changed.
TEST_F(SheetCommandTest, CameraInfoOfTheFamilysCameraAndAChangeMarksTheConfiguration) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  auto lApp = Start();
  FamilyCamera lCamera(*lApp, "127.61.2.1");
  ASSERT_FALSE(testing::Test::HasFailure());
  {
    ModalReader lReader(qvp::ui::IDOK);
    lApp->m_MainSheet.OnCommand(IDC_CAMERA_INFO);
    const std::vector<std::string>& lTexts = lReader.mSeen.mTexts;
    ASSERT_EQ(20u, lTexts.size());
    EXPECT_EQ("Camera Type:", lTexts[0]);
    EXPECT_EQ("KVR-HT26W-G", lTexts[1]);
    EXPECT_EQ("ASSY 200-0117-03 RA", lTexts[3]);
    EXPECT_EQ("001122", lTexts[5]);
    EXPECT_EQ("20260101", lTexts[9]);
  }
  lApp->m_bConfigModified = false;
  EXPECT_EQ(QV_RESULT_OK, lApp->m_pConfiguratorPage->m_Bridge.SetParameter("Channel 1 Offset", uint32_t(20)));
  EXPECT_TRUE(lApp->m_bConfigModified);
}

// F1 on every page of the main sheet (the diagnostic page too) opens the manual at a section that the
// shipped manual has: the page's own; inside the triggering page's pulse generator panel, the panel's.
TEST_F(SheetCommandTest, F1OnEveryPageOpensTheManualAtItsSection) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  auto lApp = std::make_unique<QvApp>();
  lApp->SetCommandLine({"diag"});
  lApp->StartUp();
  FamilyCamera lCamera(*lApp, "127.61.2.2");
  ASSERT_FALSE(testing::Test::HasFailure());
  QvMainSheet& lSheet = lApp->m_MainSheet;
  qvp::ui::RecordingLinkOpener lOpener;
  std::vector<std::string> lTitles;
  qvtest::WhileModal([&] {
    for (int i = 0; i < lSheet.GetPageCount(); ++i) {
      // The acquisition page shapes the buffers the diagnostic page needs.
      EXPECT_TRUE(lSheet.SetActivePage(i)) << lSheet.GetPage(i)->GetTitle();
      lTitles.push_back(lSheet.GetPage(i)->GetTitle());
      QTest::keyClick(lSheet.GetWindow(), Qt::Key_F1);
    }
    EXPECT_TRUE(lSheet.SetActivePage(3));
    auto* lTriggering = dynamic_cast<CPulseGenPage*>(lSheet.GetActivePage());
    if (lTriggering != nullptr && lTriggering->m_pPulseGenDlg != nullptr) {
      QWidget* lWidth =
          qvp::ui::FindControl(lTriggering->m_pPulseGenDlg->GetWidget(), CPulseGenDlg::IDC_WIDTH);
      lSheet.GetWindow()->activateWindow();
      lWidth->setFocus();
      QApplication::processEvents();
      QTest::keyClick(lWidth, Qt::Key_F1);
    }
    lSheet.OnCommand(ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
  EXPECT_EQ(
      (std::vector<std::string>{"Device", "Acquisition", "Diagnostic", "Triggering", "Orvex Configurator"}),
      lTitles);
  const std::string lLink =
      QUrl::fromLocalFile(QString::fromStdString(QvMainSheet::HelpFilePath())).toString().toStdString();
  const std::vector<std::string> lAnchors = {"device",     "acquisition",  "diagnostic",
                                             "triggering", "configurator", "pulse-generator"};
  ASSERT_EQ(lAnchors.size(), lOpener.mOpened.size());
  const std::string lManual = ManualText();
  for (size_t i = 0; i < lAnchors.size(); ++i) {
    EXPECT_EQ(lLink + "#" + lAnchors[i], lOpener.mOpened[i]);
    EXPECT_NE(std::string::npos, lManual.find("id=\"" + lAnchors[i] + "\""))
        << "the manual has " << lAnchors[i];
  }
}
