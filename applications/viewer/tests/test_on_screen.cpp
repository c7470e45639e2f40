// The application as a user meets it on a screen of a given size: under an X server of its own with no
// window manager, on a simulated device with a continuous grab running, every step a click or a key
// through the X server's test extension, and what the step did read from the X server (window places,
// pixels) and from the controls it reached.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>
#include <filesystem>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include "ColorAdjustmentDialog.h"
#include "ConfiguratorPage.h"
#include "PulseGenDlg.h"
#include "QvAcquisitionPage.h"
#include "QvApp.h"
#include "QvCameraRegistry.h"
#include "QvDeviceDlg.h"
#include "QvMainSheet.h"
#include "QvSimulatedDevice.h"
#include "qv_address.h"
#include "qv_ui_test.h"
#include "temp_folder.h"
#include "viewer_test_support.h"
#include "x_session.h"

namespace {

using viewertest::PumpUntil;
using P = QvAcquisitionPage;

using xsession::ClickOn;
using xsession::XTest;

// The X server's place of a top-level window (no window manager: no frame around it).
QRect XPlace(const QWidget& aWindow) {
  const std::string lCommand = "xwininfo -id " + std::to_string(aWindow.winId()) + " 2>/dev/null";
  FILE* lPipe = popen(lCommand.c_str(), "r");
  if (lPipe == nullptr) return {};
  int lX = 0, lY = 0, lW = 0, lH = 0;
  char lLine[512];
  while (fgets(lLine, sizeof(lLine), lPipe) != nullptr) {
    sscanf(lLine, "  Absolute upper-left X: %d", &lX);
    sscanf(lLine, "  Absolute upper-left Y: %d", &lY);
    sscanf(lLine, "  Width: %d", &lW);
    sscanf(lLine, "  Height: %d", &lH);
  }
  pclose(lPipe);
  return QRect(lX, lY, lW, lH);
}

// What the screen shows in aRect (screen coordinates), as the X server has it.
QImage ScreenShows(const QRect& aRect) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, aRect.x(), aRect.y(), aRect.width(), aRect.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// The same widget drawn by itself, for comparison with what the screen shows of it.
QImage DrawnAlone(QWidget& aWidget) { return aWidget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

bool Exposed(const QWidget* aWindow) {
  return aWindow != nullptr && aWindow->isVisible() && aWindow->windowHandle() != nullptr &&
         aWindow->windowHandle()->isExposed();
}

QWidget* WindowTitled(const QString& aTitle) {
  for (QWidget* lWindow : QApplication::topLevelWidgets())
    if (lWindow->isVisible() && lWindow->windowTitle() == aTitle) return lWindow;
  return nullptr;
}

QTabBar* Tabs(QDialog& aMain) {
  auto* lTabs = aMain.findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
  return lTabs != nullptr ? lTabs->tabBar() : nullptr;
}

void Settle(QDialog& aMain);

// Clicks the main window's tab aText, and waits until its page shows with the window laid out.
void ClickTab(QDialog& aMain, const QString& aText) {
  QTabBar* lBar = Tabs(aMain);
  ASSERT_NE(nullptr, lBar);
  int lIndex = -1;
  for (int i = 0; i < lBar->count(); ++i)
    if (lBar->tabText(i) == aText) lIndex = i;
  ASSERT_GE(lIndex, 0) << "no tab " << aText.toStdString();
  ClickOn(*lBar, lBar->tabRect(lIndex));
  ASSERT_TRUE(PumpUntil([&] { return lBar->currentIndex() == lIndex; }))
      << aText.toStdString() << " not shown";
  Settle(aMain);
}

void Wait(int aMs) {
  QElapsedTimer lTimer;
  lTimer.start();
  while (lTimer.elapsed() < aMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits until the X server has the main window where the application has it, for half a second.
void Settle(QDialog& aMain) {
  int lQuiet = 0;
  ASSERT_TRUE(PumpUntil([&] {
    lQuiet = XPlace(aMain) == aMain.geometry() ? lQuiet + 1 : 0;
    if (lQuiet < 5) Wait(100);
    return lQuiet >= 5;
  })) << "the main window does not settle";
}

// The grab as a user starts it: the "Acquisition" tab, then "Start", clicked; the display window
// shows images.
QWidget* StartGrab(QvApp& aApp, QDialog& aMain) {
  ClickTab(aMain, "Acquisition");
  if (testing::Test::HasFatalFailure()) return nullptr;
  P* lPage = aApp.GetAcquisitionPage();
  auto* lStart = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lPage->GetWidget(), P::IDC_START));
  EXPECT_NE(nullptr, lStart);
  if (lStart == nullptr) return nullptr;
  ClickOn(*lStart);
  QvDisplayEx& lDisplay = aApp.m_Display;
  EXPECT_TRUE(PumpUntil([&] {
    return lDisplay.IsOpened() && lDisplay.GetSubDisplayCount() > 0 &&
           lDisplay.GetPerformanceMonitor(0).GetImageCount() > 2;
  })) << "no images shown";
  auto* lWindow = static_cast<QWidget*>(lDisplay.GetWindowHandle());
  EXPECT_TRUE(PumpUntil([&] { return Exposed(lWindow); }));
  return lWindow;
}

class OnScreenTest : public testing::Test {
 protected:
  // Starts the application on a simulated device of 640 x 480 images, runs aScript in the main
  // window's loop once it shows, and ends the application.
  void Run(const std::function<void(QvApp&, QDialog&)>& aScript) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = qvtest::OwnAddress("127.61.");
    lSettings.mImages = true;
    lSettings.mImage.mWidth = 640;
    lSettings.mImage.mHeight = 480;
    lSettings.mImage.mFramesPerSecond = 30;
    QvSimulatedDevice lDevice(lSettings);
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    QvApp lApp;
    lApp.SetCommandLine({});
    lApp.StartUp();
    QvConfig& lConfig = lApp.m_Config;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lSettings.mAddress + "]").c_str());
    ASSERT_EQ(QV_RESULT_OK, lApp.m_pGrabber->Connect(lConfig, 0)) << qvtest::LastError(*lApp.m_pGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    ASSERT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Brannic Receiver"), &lCamera, lApp.m_pGrabber));
    lApp.SetCamera(lCamera);
    QvMainSheet& lSheet = lApp.m_MainSheet;
    qvtest::WhileModal([&] {
      QDialog* lMain = lSheet.GetWindow();
      ASSERT_TRUE(PumpUntil([&] { return Exposed(lMain); }));
      aScript(lApp, *lMain);
      // Whatever the script left open goes, then the application.
      for (QWidget* lWindow : QApplication::topLevelWidgets())
        if (lWindow != lMain && lWindow->isVisible() && qobject_cast<QDialog*>(lWindow) != nullptr)
          static_cast<QDialog*>(lWindow)->reject();
      lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
    });
    lSheet.DoModal();
    lApp.AfterSheet();
    lApp.SetCamera(nullptr);
    lApp.m_pGrabber->Disconnect();
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
};

}  // namespace

namespace {

// Chooses the menu bar's aMenu > aItem with the pointer.
void ChooseMenuItem(QvApp& aApp, const QString& aMenu, const QString& aItem) {
  QMenuBar* lBar = aApp.m_MainSheet.GetMenuBar();
  QAction* lTop = nullptr;
  for (QAction* lAction : lBar->actions())
    if (lAction->text() == aMenu) lTop = lAction;
  ASSERT_NE(nullptr, lTop) << aMenu.toStdString();
  ClickOn(*lBar, lBar->actionGeometry(lTop));
  QMenu* lMenu = lTop->menu();
  ASSERT_TRUE(PumpUntil([&] { return Exposed(lMenu); })) << aMenu.toStdString() << " did not open";
  QAction* lChosen = nullptr;
  for (QAction* lAction : lMenu->actions())
    if (lAction->text() == aItem) lChosen = lAction;
  ASSERT_NE(nullptr, lChosen) << aItem.toStdString();
  ClickOn(*lMenu, lMenu->actionGeometry(lChosen));
  ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

// Tools > Color Adjustment while the grab runs: "RGB Filter" opens whole on the screen, over the other
// windows; a value typed into its red gain shows; Cancel closes it, and so does OK the next time.
void ColorAdjustmentTakesInput(QvApp& aApp, QDialog& aMain) {
  ASSERT_NE(nullptr, StartGrab(aApp, aMain));
  for (const QDialogButtonBox::StandardButton lClose : {QDialogButtonBox::Cancel, QDialogButtonBox::Ok}) {
    ChooseMenuItem(aApp, "&Tools", "&Color Adjustment");
    if (testing::Test::HasFatalFailure()) return;
    QPointer<QWidget> lForm;
    ASSERT_TRUE(PumpUntil([&] { return Exposed(lForm = WindowTitled("RGB Filter")); })) << "no RGB Filter";
    const QRect lPlace = XPlace(*lForm);
    ASSERT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(lPlace)) << "not whole on the screen";
    auto* lGain = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lForm, color_adjustment::IDC_RED_GAIN));
    ASSERT_NE(nullptr, lGain);
    ClickOn(*lGain);
    XTest("key ctrl+a");
    XTest("type 2.5");
    EXPECT_TRUE(PumpUntil([&] { return lGain->text() == "2.5"; }))
        << "the typed value does not show: \"" << lGain->text().toStdString() << "\"";
    // What the screen shows where the form is: the form itself, no other window over it.
    ASSERT_TRUE(PumpUntil([&] { return ScreenShows(lPlace) == DrawnAlone(*lForm); }))
        << "another window covers the form";
    auto* lButtons = lForm->findChild<QDialogButtonBox*>();
    ASSERT_NE(nullptr, lButtons);
    ClickOn(*lButtons->button(lClose));
    EXPECT_TRUE(PumpUntil([&] { return lForm == nullptr || !lForm->isVisible(); }))
        << "a click on " << lButtons->button(lClose)->text().toStdString() << " did not close the form";
  }
}

}  // namespace

TEST_F(OnScreenTest, ColorAdjustmentTakesInputAt1280x1024) {
  QV_UNDER_XVFB("1280x1024");
  Run(ColorAdjustmentTakesInput);
}

TEST_F(OnScreenTest, ColorAdjustmentTakesInputAt1920x1080) {
  QV_UNDER_XVFB("1920x1080");
  Run(ColorAdjustmentTakesInput);
}

namespace {

// A field shows the start of its text: the cursor, from where a line edit shows its text, at the
// start, and the whole text where it fits.
void ExpectShowsStart(QWidget* aPage, int aId, const char* aName) {
  auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(aPage, aId));
  ASSERT_NE(nullptr, lEdit) << aName;
  ASSERT_FALSE(lEdit->text().isEmpty()) << aName;
  EXPECT_EQ(0, lEdit->cursorPosition())
      << aName << " shows the end of \"" << lEdit->text().toStdString() << "\"";
}

// The acquisition page's "Display Rate" and "Last Error", read while the grab runs, and the device
// page's IP address, on the smallest screen.
void FieldsShowTheirStart(QvApp& aApp, QDialog& aMain) {
  ASSERT_NE(nullptr, StartGrab(aApp, aMain));
  QWidget* lPage = aApp.GetAcquisitionPage()->GetWidget();
  // The page brings its fields up to date every second.
  Wait(2500);
  ExpectShowsStart(lPage, P::IDC_DISPLAY_RATE, "Display Rate");
  ExpectShowsStart(lPage, P::IDC_LAST_ERROR, "Last Error");
  ClickTab(aMain, "Device");
  auto* lAddress = qobject_cast<QLineEdit*>(
      qvp::ui::FindControl(aApp.m_pDevicePage->GetWidget(), device_page::IDC_IP_ADDRESS));
  ASSERT_NE(nullptr, lAddress);
  // A field the user types in: the whole address fits, so its start shows.
  QStyleOptionFrame lFrame;
  lFrame.initFrom(lAddress);
  const QRect lText = lAddress->style()->subElementRect(QStyle::SE_LineEditContents, &lFrame, lAddress);
  EXPECT_LE(lAddress->fontMetrics().horizontalAdvance(lAddress->text()), lText.width())
      << "the IP address \"" << lAddress->text().toStdString() << "\" does not fit its field";
}

}  // namespace

TEST_F(OnScreenTest, FieldsShowTheirStartAt1024x768) {
  QV_UNDER_XVFB("1024x768");
  Run(FieldsShowTheirStart);
}

namespace {

// F1 on a machine without a web browser: a box says so and names the help file, which is there.
void HelpWithoutABrowser(QvApp& aApp, QDialog& aMain) {
  qvtest::TempFolder lTools;
  // The test's own tools stay within reach; no browser, no opener of documents.
  for (const char* lTool : {"xdotool", "xwininfo"}) {
    const std::string lLink =
        "ln -s \"$(command -v " + std::string(lTool) + ")\" " + lTools.Path() + "/" + lTool;
    ASSERT_EQ(0, std::system(lLink.c_str()));
  }
  qvtest::ScopedEnv lPath("PATH", lTools.Path().c_str());
  qvtest::ScopedEnv lBrowser("BROWSER", nullptr);
  qvtest::ScopedEnv lDefault("DEFAULT_BROWSER", nullptr);
  qvp::ui::ScriptedMessageBoxes lBoxes;
  ClickTab(aMain, "Device");
  ASSERT_TRUE(PumpUntil([&] { return aMain.isActiveWindow(); }));
  XTest("key F1");
  ASSERT_TRUE(PumpUntil([&] { return !lBoxes.mShown.empty(); })) << "F1 showed nothing";
  const std::string& lText = lBoxes.mShown.front().mText;
  EXPECT_NE(std::string::npos, lText.find("No web browser")) << lText;
  const std::string lFile = QvMainSheet::HelpFilePath();
  ASSERT_FALSE(lFile.empty());
  EXPECT_TRUE(std::filesystem::exists(lFile)) << lFile;
  EXPECT_NE(std::string::npos, lText.find(lFile)) << lText;
  (void)aApp;
}

}  // namespace

TEST_F(OnScreenTest, HelpWithoutABrowserAt1280x1024) {
  QV_UNDER_XVFB("1280x1024");
  Run(HelpWithoutABrowser);
}

namespace {

// The configurator's tab on `make run`'s device (no camera of the family behind its serial port),
// clicked twice: no box, the page's one line whole on the screen each time.
void ConfiguratorWithoutItsCamera(QvApp& aApp, QDialog& aMain) {
  qvp::ui::ScriptedMessageBoxes lBoxes;
  ASSERT_NE(nullptr, StartGrab(aApp, aMain));
  for (int lAttempt = 0; lAttempt < 2; ++lAttempt) {
    ClickTab(aMain, "Orvex Configurator");
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
    QvExternalProgramPage* lPage = aApp.GetConfiguratorPage();
    auto* lLine =
        qobject_cast<QLabel*>(qvp::ui::FindControl(lPage->GetWidget(), QvExternalProgramPage::IDC_NO_CAMERA));
    ASSERT_NE(nullptr, lLine);
    ASSERT_TRUE(lLine->isVisible());
    EXPECT_EQ(QvExternalProgramPage::kNoCameraText, lLine->text().toStdString());
    EXPECT_GE(lLine->width(), lLine->sizeHint().width()) << "the line is cut";
    const QRect lOnScreen(lLine->mapToGlobal(QPoint(0, 0)), lLine->size());
    EXPECT_TRUE(aMain.geometry().contains(lOnScreen));
    ClickTab(aMain, "Acquisition");
  }
}

}  // namespace

TEST_F(OnScreenTest, ConfiguratorWithoutItsCameraAt1280x1024) {
  QV_UNDER_XVFB("1280x1024");
  Run(ConfiguratorWithoutItsCamera);
}

namespace {

// The controls of the main window's page shown that the display window covers, as the X server has
// the display window.
std::vector<std::string> Covered(QDialog& aMain, QWidget& aDisplay) {
  std::vector<std::string> lCovered;
  const QRect lDisplay = XPlace(aDisplay);
  for (const MainWindowControl& lControl : MainWindowControls(aMain)) {
    if (!lControl.mPlace.intersects(lDisplay)) continue;
    QString lName = lControl.mTab;
    if (lName.isEmpty()) lName = lControl.mWidget->metaObject()->className();
    if (auto* lButton = qobject_cast<const QAbstractButton*>(lControl.mWidget))
      lName += " " + lButton->text();
    lCovered.push_back(lName.toStdString());
  }
  return lCovered;
}

std::string Joined(const std::vector<std::string>& aNames) {
  std::string lText;
  for (const std::string& lName : aNames) lText += (lText.empty() ? "" : ", ") + lName;
  return lText;
}

// With the grab running, each page clicked: the display window covers none of its controls and stays
// whole on the screen. Then the user widens the main window (through the X server, as a window
// manager's frame would): the width stays from tab to tab, and the display window still covers
// nothing.
void DisplayWindowBesideEveryPage(QvApp& aApp, QDialog& aMain) {
  QWidget* lDisplay = StartGrab(aApp, aMain);
  ASSERT_NE(nullptr, lDisplay);
  const QRect lScreen = QGuiApplication::primaryScreen()->geometry();
  auto CheckPages = [&](int aLeast) {
    for (const char* lTab : {"Device", "Triggering", "Acquisition", "Device"}) {
      SCOPED_TRACE(lTab);
      ClickTab(aMain, lTab);
      if (testing::Test::HasFatalFailure()) return;
      EXPECT_GE(aMain.width(), aLeast) << "the window was narrowed";
      std::vector<std::string> lCovered;
      EXPECT_TRUE(PumpUntil([&] {
        lCovered = Covered(aMain, *lDisplay);
        return lCovered.empty() && lScreen.contains(XPlace(*lDisplay));
      })) << "the display window at "
          << XPlace(*lDisplay).x() << "," << XPlace(*lDisplay).y() << " " << XPlace(*lDisplay).width() << "x"
          << XPlace(*lDisplay).height() << " covers " << Joined(lCovered);
    }
  };
  CheckPages(0);
  if (testing::Test::HasFatalFailure()) return;
  const int lWidened = aMain.width() + 80;
  XTest("windowsize " + std::to_string(aMain.winId()) + " " + std::to_string(lWidened) + " " +
        std::to_string(aMain.height()));
  ASSERT_TRUE(PumpUntil([&] { return aMain.width() == lWidened; })) << "the window was not widened";
  CheckPages(lWidened);
}

}  // namespace

TEST_F(OnScreenTest, DisplayWindowBesideEveryPageAt1280x1024) {
  QV_UNDER_XVFB("1280x1024");
  Run(DisplayWindowBesideEveryPage);
}

TEST_F(OnScreenTest, DisplayWindowBesideEveryPageAt1024x768) {
  QV_UNDER_XVFB("1024x768");
  Run(DisplayWindowBesideEveryPage);
}

namespace {

// The triggering page on the smallest screen: no control of it below its minimum size (the page
// scrolls instead), and the radio button lowest on the page, scrolled to with the wheel, chosen by a
// click.
void TriggeringPageScrolls(QvApp& aApp, QDialog& aMain) {
  ASSERT_NE(nullptr, StartGrab(aApp, aMain));
  ClickTab(aMain, "Triggering");
  if (testing::Test::HasFatalFailure()) return;
  QTabBar* lBar = Tabs(aMain);
  auto* lTabs = static_cast<QTabWidget*>(lBar->parentWidget());
  QWidget* lPage = lTabs->currentWidget();
  QRadioButton* lLowest = nullptr;
  for (QWidget* lControl : lPage->findChildren<QWidget*>()) {
    if (!lControl->isVisibleTo(lPage)) continue;
    const bool lWorked =
        qobject_cast<QAbstractButton*>(lControl) != nullptr || qobject_cast<QLineEdit*>(lControl) != nullptr;
    if (!lWorked) continue;
    const QSize lLeast = lControl->minimumSizeHint();
    EXPECT_GE(lControl->height(), lLeast.height())
        << lControl->metaObject()->className() << " \"" << lControl->property("text").toString().toStdString()
        << "\" squeezed";
    auto* lRadio = qobject_cast<QRadioButton*>(lControl);
    if (lRadio != nullptr && lRadio->isEnabled() && !lRadio->isChecked() &&
        (lLowest == nullptr ||
         lRadio->mapTo(lPage, QPoint(0, 0)).y() > lLowest->mapTo(lPage, QPoint(0, 0)).y()))
      lLowest = lRadio;
  }
  ASSERT_NE(nullptr, lLowest) << "no radio button to choose";
  auto* lScroller = lPage->findChild<QScrollArea*>();
  ASSERT_NE(nullptr, lScroller) << "the page does not scroll";
  QWidget* lView = lScroller->viewport();
  auto InView = [&] {
    const QRect lAt(lLowest->mapTo(lView, QPoint(0, 0)), lLowest->size());
    return lView->rect().contains(lAt);
  };
  // The wheel over the page, a notch at a time, until the button is in view.
  for (int lNotch = 0; lNotch < 60 && !InView(); ++lNotch) {
    xsession::PointAt(lView->mapToGlobal(lView->rect().center()));
    XTest("click 5");
    Wait(50);
  }
  ASSERT_TRUE(InView()) << "the wheel did not bring \"" << lLowest->text().toStdString() << "\" into view";
  ClickOn(*lLowest);
  EXPECT_TRUE(PumpUntil([&] { return lLowest->isChecked(); }))
      << "a click did not choose \"" << lLowest->text().toStdString() << "\"";
}

}  // namespace

TEST_F(OnScreenTest, TriggeringPageScrollsAt1024x768) {
  QV_UNDER_XVFB("1024x768");
  Run(TriggeringPageScrolls);
}

namespace {

// The Triggering page clicked while the grab runs, on a receiver camera (no trigger routing, no trigger
// settings): each time it opens, its panels read the camera without asking it for a setting it never
// declared (no debug check fires, its error record stays as it was), the pulse generator says it is
// stopped, and the grab goes on. Shown first, then again after another page.
void TriggeringPageOnAReceiver(QvApp& aApp, QDialog& aMain) {
  ASSERT_NE(nullptr, StartGrab(aApp, aMain));
  QvCameraInterface* lCamera = aApp.GetCamera();
  ASSERT_NE(nullptr, lCamera);
  const std::string lBefore = qvtest::LastError(*lCamera);
  qvtest::ResetAssertions();
  for (const char* lTab : {"Triggering", "Acquisition", "Triggering"}) {
    SCOPED_TRACE(lTab);
    ClickTab(aMain, lTab);
    if (testing::Test::HasFatalFailure()) return;
  }
  EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
  EXPECT_EQ(lBefore, qvtest::LastError(*lCamera)) << "the camera was asked for a setting it does not have";
  QTabBar* lBar = Tabs(aMain);
  QWidget* lPage = static_cast<QTabWidget*>(lBar->parentWidget())->currentWidget();
  QWidget* lStatus = qvp::ui::FindControl(lPage, CPulseGenDlg::IDC_STATUS);
  ASSERT_NE(nullptr, lStatus) << "no pulse generator status on the page";
  EXPECT_EQ(" STOPPED", lStatus->property("text").toString().toStdString());
  QvDisplayEx& lDisplay = aApp.m_Display;
  const uint32_t lShown = lDisplay.GetPerformanceMonitor(0).GetImageCount();
  EXPECT_TRUE(PumpUntil([&] { return lDisplay.GetPerformanceMonitor(0).GetImageCount() >= lShown + 3; }))
      << "the grab stopped";
}

}  // namespace

TEST_F(OnScreenTest, TriggeringPageOnAReceiverDuringAGrabAt1280x1024) {
  QV_UNDER_XVFB("1280x1024");
  Run(TriggeringPageOnAReceiver);
}
