// The main window's menu bar as the user works it, under an X server of its own: every item of every
// menu chosen with the pointer (clicks through the X server's test extension) and from the keyboard
// (its letters, the arrow keys and Return), each doing what it is for.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>

#include "QvApp.h"
#include "QvCameraRegistry.h"
#include "QvFileDialogs.h"
#include "QvSimulatedDevice.h"
#include "qv_ui_test.h"
#include "temp_folder.h"
#include "viewer_test_support.h"
#include "x_session.h"

namespace {

using namespace qv_cmd;
using viewertest::PumpUntil;
using xsession::ClickOn;
using xsession::XTest;

// What choosing an item does, as the user sees it.
enum class Effect {
  kBox,           // a message box with mText
  kOpenDialog,    // a file dialog to open a file
  kSaveDialog,    // a file dialog to save a file
  kFileWritten,   // the configuration file written
  kToggled,       // the item's tick turned over
  kChecked,       // the item ticked (from unticked)
  kModalWindow,   // a window titled mText, which the test closes
  kWindow,        // a window titled mText beside the main window, which the test closes
  kCountsReset,   // the host interrupt count back to 0
  kManualOpened,  // the manual opened
  kSheetEnds,     // the application ends
};

struct Item {
  std::vector<const char*> mPath;  // the texts from the menu bar to the item
  int mId;
  Effect mEffect;
  const char* mText = "";
};

// Every item in menu order, except that a ticked item comes after one that unticks it, and Exit last.
const Item kItems[] = {
    {.mPath = {"&File", "&New\tCtrl+N"},
     .mId = ID_FILE_NEW,
     .mEffect = Effect::kBox,
     .mText = "All your current settings will be lost!\nSave?"},
    {.mPath = {"&File", "&Open...\tCtrl+O"}, .mId = ID_FILE_OPEN, .mEffect = Effect::kOpenDialog},
    {.mPath = {"&File", "&Save...\tCtrl+S"}, .mId = ID_FILE_SAVE, .mEffect = Effect::kFileWritten},
    {.mPath = {"&File", "Save &As...\tCtrl+V"}, .mId = ID_FILE_SAVE_AS, .mEffect = Effect::kSaveDialog},
    {.mPath = {"&File", "Save adapter as index"},
     .mId = ID_FILE_SAVE_ADAPTER_AS_INDEX,
     .mEffect = Effect::kToggled},
    {.mPath = {"&Camera", "&Reset"},
     .mId = ID_CAMERA_RESET,
     .mEffect = Effect::kModalWindow,
     .mText = "OrvexGigE"},
    {.mPath = {"&Tools", "&Color Adjustment"},
     .mId = ID_TOOLS_COLOR_ADJUSTMENT,
     .mEffect = Effect::kWindow,
     .mText = "RGB Filter"},
    {.mPath = {"&Tools", "Buffer Queue Size", "2"}, .mId = ID_QUEUE_SIZE_2, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "4"}, .mId = ID_QUEUE_SIZE_4, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "8"}, .mId = ID_QUEUE_SIZE_8, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "16"}, .mId = ID_QUEUE_SIZE_16, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "32"}, .mId = ID_QUEUE_SIZE_32, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "64"}, .mId = ID_QUEUE_SIZE_64, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "128"}, .mId = ID_QUEUE_SIZE_128, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "256"}, .mId = ID_QUEUE_SIZE_256, .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Size", "1 (default)"},
     .mId = ID_QUEUE_SIZE_1,
     .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Mode", "Drop new frames when full"},
     .mId = ID_QUEUE_MODE_DROP_NEW,
     .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Buffer Queue Mode", "Remove first frame when full"},
     .mId = ID_QUEUE_MODE_REMOVE_FIRST,
     .mEffect = Effect::kChecked},
    {.mPath = {"&Tools", "Reset Host PC Interrupt count"},
     .mId = ID_RESET_INTERRUPT_COUNT,
     .mEffect = Effect::kCountsReset},
    {.mPath = {"Display", "Use system memory"}, .mId = ID_DISPLAY_SYSTEM_MEMORY, .mEffect = Effect::kChecked},
    {.mPath = {"Display", "Use video memory"}, .mId = ID_DISPLAY_VIDEO_MEMORY, .mEffect = Effect::kChecked},
    {.mPath = {"Display", "Bayer Interpolation"},
     .mId = ID_DISPLAY_BAYER_INTERPOLATION,
     .mEffect = Effect::kToggled},
    {.mPath = {"&Help", "&Help Topics\tF1"}, .mId = ID_HELP_FINDER, .mEffect = Effect::kManualOpened},
    {.mPath = {"&Help", "&About ORVEX GigE Application..."},
     .mId = ID_APP_ABOUT,
     .mEffect = Effect::kModalWindow,
     .mText = "About Camera Interface Application"},
    {.mPath = {"&File", "E&xit"}, .mId = ID_APP_EXIT, .mEffect = Effect::kSheetEnds},
};

// A pop-up the X server shows, so that the next click or key reaches it.
bool IsOpen(const QMenu* aMenu) {
  return aMenu->isVisible() && aMenu->windowHandle() != nullptr && aMenu->windowHandle()->isExposed();
}

// The letter after '&' in a menu text, or 0.
char Mnemonic(const QString& aText) {
  const int lAt = aText.indexOf('&');
  return lAt >= 0 && lAt + 1 < aText.size() ? char(aText.at(lAt + 1).toLower().toLatin1()) : 0;
}

// The actions from the bar to the item of aItem's path.
std::vector<QAction*> Chain(QMenuBar& aBar, const Item& aItem) {
  std::vector<QAction*> lChain;
  QList<QAction*> lActions = aBar.actions();
  for (const char* lText : aItem.mPath) {
    QAction* lFound = nullptr;
    for (QAction* lAction : lActions)
      if (lAction->text() == QString::fromUtf8(lText)) lFound = lAction;
    if (lFound == nullptr) return {};
    lChain.push_back(lFound);
    if (lFound->menu() != nullptr) lActions = lFound->menu()->actions();
  }
  return lChain;
}

// The pointer rests on an item of aMenu: a sub-menu opens by itself after a moment, as for a user; a
// click then could close it again, depending on whether it came before or after that moment.
void PointAt(const QWidget& aWidget, const QRect& aRect) {
  xsession::PointAt(aWidget.mapToGlobal(aRect.center()));
}

void ChooseWithThePointer(QMenuBar& aBar, const std::vector<QAction*>& aChain) {
  ClickOn(aBar, aBar.actionGeometry(aChain[0]));
  QMenu* lMenu = aChain[0]->menu();
  for (size_t i = 1; i < aChain.size(); ++i) {
    ASSERT_TRUE(PumpUntil([&] { return IsOpen(lMenu); })) << lMenu->title().toStdString() << " did not open";
    if (aChain[i]->menu() != nullptr)
      PointAt(*lMenu, lMenu->actionGeometry(aChain[i]));
    else
      ClickOn(*lMenu, lMenu->actionGeometry(aChain[i]));
    lMenu = aChain[i]->menu();
  }
}

// The items the arrow keys stop at.
std::vector<QAction*> Reachable(const QMenu& aMenu) {
  std::vector<QAction*> lReachable;
  for (QAction* lAction : aMenu.actions())
    if (!lAction->isSeparator() && lAction->isVisible() && lAction->isEnabled())
      lReachable.push_back(lAction);
  return lReachable;
}

// In an open pop-up: the item's letter where it has one, else the arrow keys down to it; then Return,
// or the right arrow into a sub-menu.
void ChooseInMenu(QMenu& aMenu, QAction* aAction) {
  if (const char lLetter = Mnemonic(aAction->text())) {
    XTest(std::string("key ") + lLetter);
    return;
  }
  const std::vector<QAction*> lReachable = Reachable(aMenu);
  const auto lTarget = std::find(lReachable.begin(), lReachable.end(), aAction);
  ASSERT_NE(lReachable.end(), lTarget) << aAction->text().toStdString() << " cannot be reached";
  if (aMenu.activeAction() == nullptr) XTest("key Down");
  ASSERT_TRUE(PumpUntil([&] { return aMenu.activeAction() == lReachable.front(); }))
      << "the first item of " << aMenu.title().toStdString() << " is not selected";
  for (auto lNext = lReachable.begin() + 1; lNext <= lTarget; ++lNext) {
    XTest("key Down");
    ASSERT_TRUE(PumpUntil([&] { return aMenu.activeAction() == *lNext; }))
        << (*lNext)->text().toStdString() << " is not selected";
  }
  XTest(aAction->menu() != nullptr ? "key Right" : "key Return");
}

void ChooseWithTheKeys(QMenuBar& aBar, const std::vector<QAction*>& aChain) {
  // Alt+F opens the first menu, the right arrow the next ones (the letters of the others are also those
  // of buttons of the window: "&Camera Info", "&Test").
  const QList<QAction*> lTops = aBar.actions();
  XTest(std::string("key alt+") + Mnemonic(lTops.front()->text()));
  for (qsizetype i = 1; i <= lTops.indexOf(aChain[0]); ++i) {
    ASSERT_TRUE(PumpUntil([&] { return IsOpen(lTops[i - 1]->menu()); }));
    XTest("key Right");
  }
  QMenu* lMenu = aChain[0]->menu();
  for (size_t i = 1; i < aChain.size(); ++i) {
    ASSERT_TRUE(PumpUntil([&] { return IsOpen(lMenu); })) << lMenu->title().toStdString() << " did not open";
    ChooseInMenu(*lMenu, aChain[i]);
    if (testing::Test::HasFatalFailure()) return;
    lMenu = aChain[i]->menu();
  }
}

// Closes every window other than the main window as it opens, and notes its title: a modal one from
// within its own event loop.
class WindowCloser {
 public:
  explicit WindowCloser(QWidget* aMain) {
    QObject::connect(&mTimer, &QTimer::timeout, [this, aMain] {
      for (QWidget* lWindow : QApplication::topLevelWidgets()) {
        if (lWindow == aMain || !lWindow->isVisible() || qobject_cast<QMenu*>(lWindow) != nullptr) continue;
        mTitles.push_back(lWindow->windowTitle().toStdString());
        auto* lDialog = qobject_cast<QDialog*>(lWindow);
        if (lDialog != nullptr && lDialog->isModal()) {
          lDialog->reject();
        } else {
          lWindow->close();
        }
      }
    });
    mTimer.start(10);
  }
  QTimer mTimer;
  std::vector<std::string> mTitles;
};

class MenuBarTest : public testing::Test {
 protected:
  // The application on a simulated device with its camera, so that no item is disabled.
  std::unique_ptr<QvApp> Start(QvFileDialogs& aDialogs) {
    auto lApp = std::make_unique<QvApp>();
    lApp->SetCommandLine({});
    lApp->StartUp();
    lApp->SetFileDialogs(&aDialogs);
    QvConfig& lConfig = lApp->m_Config;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.64.3.1]");
    lConfig.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, true);
    EXPECT_EQ(QV_RESULT_OK, lApp->m_pGrabber->Connect(lConfig, 0)) << qvtest::LastError(*lApp->m_pGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    EXPECT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString("Brannic Receiver"), &lCamera, lApp->m_pGrabber));
    lApp->SetCamera(lCamera);
    // Save writes the file the application was started with.
    lApp->m_strConfigFile = mFolder.Path() + "/saved.xml";
    return lApp;
  }

  // Chooses every item with aChoose and checks what it did, Exit last.
  void ChooseEveryItem(const char* aHow, void (*aChoose)(QMenuBar&, const std::vector<QAction*>&)) {
    SCOPED_TRACE(aHow);
    std::filesystem::remove(mFolder.Path() + "/saved.xml");
    ScriptedFileDialogs lDialogs;
    auto lApp = Start(lDialogs);
    QvMainSheet& lSheet = lApp->m_MainSheet;
    qvp::ui::RecordingLinkOpener lManual;
    qvp::ui::ScriptedMessageBoxes lBoxes({qvp::ui::IDCANCEL});
    bool lEnded = false;
    qvtest::WhileModal([&] {
      QDialog* lMain = lSheet.GetWindow();
      ASSERT_TRUE(
          PumpUntil([&] { return lMain->windowHandle() != nullptr && lMain->windowHandle()->isExposed(); }));
      // The acquisition page once shown offers the colour adjustment.
      ASSERT_TRUE(lSheet.SetActivePage(lApp->GetAcquisitionPage()));
      ASSERT_TRUE(lSheet.SetActivePage(0));
      WindowCloser lCloser(lMain);
      for (const Item& lItem : kItems) {
        SCOPED_TRACE(lItem.mPath.back());
        lMain->activateWindow();
        ASSERT_TRUE(PumpUntil([&] { return lMain->isActiveWindow(); })) << "the main window has no keyboard";
        const std::vector<QAction*> lChain = Chain(*lSheet.GetMenuBar(), lItem);
        ASSERT_FALSE(lChain.empty()) << "no such item";
        ASSERT_EQ(lItem.mId, qvp::ui::MenuItemId(lChain.back()));
        ASSERT_TRUE(lChain.back()->isEnabled());
        const bool lTicked = lApp->IsChecked(lItem.mId);
        if (lItem.mEffect == Effect::kChecked) {
          ASSERT_FALSE(lTicked) << "ticked already";
        }
        const size_t lBoxCount = lBoxes.mShown.size(), lDialogCount = lDialogs.mShown.size();
        const size_t lWindowCount = lCloser.mTitles.size(), lOpened = lManual.mOpened.size();
        g_nHostInterruptCount = 7;
        if (lItem.mEffect == Effect::kSheetEnds)
          QObject::connect(lMain, &QDialog::finished, lMain, [&lEnded] { lEnded = true; });
        aChoose(*lSheet.GetMenuBar(), lChain);
        if (HasFatalFailure()) return;
        auto Done = [&]() -> bool {
          switch (lItem.mEffect) {
            case Effect::kBox:
              return lBoxes.mShown.size() > lBoxCount && lBoxes.mShown.back().mText == lItem.mText;
            case Effect::kOpenDialog:
            case Effect::kSaveDialog:
              return lDialogs.mShown.size() > lDialogCount &&
                     lDialogs.mShown.back().mOpen == (lItem.mEffect == Effect::kOpenDialog);
            case Effect::kFileWritten:
              return std::filesystem::exists(mFolder.Path() + "/saved.xml");
            case Effect::kToggled:
              return lApp->IsChecked(lItem.mId) != lTicked;
            case Effect::kChecked:
              return lApp->IsChecked(lItem.mId);
            case Effect::kModalWindow:
            case Effect::kWindow:
              return lCloser.mTitles.size() > lWindowCount && lCloser.mTitles.back() == lItem.mText;
            case Effect::kCountsReset:
              return g_nHostInterruptCount == 0;
            case Effect::kManualOpened:
              return lManual.mOpened.size() > lOpened;
            case Effect::kSheetEnds:
              return lEnded;
          }
          return false;
        };
        EXPECT_TRUE(PumpUntil(Done)) << "the item did nothing";
        // The menus closed again, and no box came that the item does not open.
        EXPECT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_EQ(lBoxCount + (lItem.mEffect == Effect::kBox ? 1 : 0), lBoxes.mShown.size());
        if (lEnded) return;
      }
    });
    lSheet.DoModal();
    lApp->AfterSheet();
    EXPECT_TRUE(lEnded) << "Exit did not end the application";
    lApp->SetCamera(nullptr);
    lApp->m_pGrabber->Disconnect();
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
};

}  // namespace

TEST_F(MenuBarTest, EveryItemWithThePointerAndWithTheKeys) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  QV_UNDER_XVFB("1280x1024");
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.64.3.1";
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  ChooseEveryItem("the pointer", ChooseWithThePointer);
  ChooseEveryItem("the keys", ChooseWithTheKeys);
}
