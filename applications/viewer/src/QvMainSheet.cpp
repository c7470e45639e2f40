#include "QvMainSheet.h"

#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QIcon>
#include <QKeySequence>
#include <QPixmap>
#include <QFileInfo>
#include <QUrl>

#include <cctype>

#include <qvp/trace.h>
#include <qvp/ui/shell.h>

#include "QvModule.h"

#include "QvAboutDlg.h"
#include "QvAcquisitionPage.h"
#include "QvApp.h"
#include "QvConfiguratorPages.h"
#include "QvDeviceDlg.h"

namespace {

using qvp::ui::MenuKind;
using qvp::ui::MenuSpec;
using namespace qv_cmd;

constexpr MenuSpec kMenu[] = {
    {MenuKind::kPopup, 0, "&File"},
    {MenuKind::kItem, ID_FILE_NEW, "&New\tCtrl+N"},
    {MenuKind::kItem, ID_FILE_OPEN, "&Open...\tCtrl+O"},
    {MenuKind::kItem, ID_FILE_SAVE, "&Save...\tCtrl+S"},
    {MenuKind::kItem, ID_FILE_SAVE_AS, "Save &As...\tCtrl+V"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, ID_FILE_SAVE_ADAPTER_AS_INDEX, "Save adapter as index"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, ID_APP_EXIT, "E&xit"},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "&Camera"},
    {MenuKind::kItem, ID_CAMERA_RESET, "&Reset"},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "&Tools"},
    {MenuKind::kItem, ID_TOOLS_COLOR_ADJUSTMENT, "&Color Adjustment"},
    {MenuKind::kPopup, 0, "Buffer Queue Size"},
    {MenuKind::kItem, ID_QUEUE_SIZE_1, "1 (default)"},
    {MenuKind::kItem, ID_QUEUE_SIZE_2, "2"},
    {MenuKind::kItem, ID_QUEUE_SIZE_4, "4"},
    {MenuKind::kItem, ID_QUEUE_SIZE_8, "8"},
    {MenuKind::kItem, ID_QUEUE_SIZE_16, "16"},
    {MenuKind::kItem, ID_QUEUE_SIZE_32, "32"},
    {MenuKind::kItem, ID_QUEUE_SIZE_64, "64"},
    {MenuKind::kItem, ID_QUEUE_SIZE_128, "128"},
    {MenuKind::kItem, ID_QUEUE_SIZE_256, "256"},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "Buffer Queue Mode"},
    {MenuKind::kItem, ID_QUEUE_MODE_REMOVE_FIRST, "Remove first frame when full"},
    {MenuKind::kItem, ID_QUEUE_MODE_DROP_NEW, "Drop new frames when full"},
    {MenuKind::kEndPopup},
    {MenuKind::kItem, ID_RESET_INTERRUPT_COUNT, "Reset Host PC Interrupt count"},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "Display"},
    {MenuKind::kItem, ID_DISPLAY_VIDEO_MEMORY, "Use video memory"},
    {MenuKind::kItem, ID_DISPLAY_SYSTEM_MEMORY, "Use system memory"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, ID_DISPLAY_BAYER_INTERPOLATION, "Bayer Interpolation"},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "&Help"},
    {MenuKind::kItem, ID_HELP_FINDER, "&Help Topics\tF1"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, ID_APP_ABOUT, "&About ORVEX GigE Application..."},
    {MenuKind::kEndPopup},
};

// The accelerators of the main window and their commands.
struct Accelerator {
  const char* mKeys;
  int mId;
};
constexpr Accelerator kAccelerators[] = {
    {"Ctrl+N", ID_FILE_NEW},
    {"Ctrl+O", ID_FILE_OPEN},
    {"Ctrl+S", ID_FILE_SAVE},
    {"Ctrl+V", ID_FILE_SAVE_AS},
};

// Translates the key presses of the sheet's window with the accelerator table.
class AcceleratorFilter : public QObject {
 public:
  AcceleratorFilter(QvMainSheet& aSheet, QWidget* aWindow)
      : QObject(aWindow), mSheet(aSheet), mWindow(aWindow) {}

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::KeyPress && aEvent->type() != QEvent::ShortcutOverride) return false;
    auto* lWidget = qobject_cast<QWidget*>(aTarget);
    if (lWidget == nullptr || lWidget->window() != mWindow) return false;
    const auto* lKey = static_cast<QKeyEvent*>(aEvent);
    if (lKey->key() == Qt::Key_F1 && lKey->modifiers() == Qt::NoModifier) {
      if (aEvent->type() == QEvent::ShortcutOverride) {
        aEvent->accept();
      } else {
        mSheet.WinHelp(0, QvMainSheet::HELP_CONTEXT);
      }
      return true;
    }
    const QKeySequence lPressed(lKey->keyCombination());
    for (const Accelerator& lAccelerator : kAccelerators) {
      if (QKeySequence(QString::fromLatin1(lAccelerator.mKeys)) != lPressed) continue;
      // The override only claims the key, so that the press arrives; the press runs the command.
      if (aEvent->type() == QEvent::ShortcutOverride) {
        aEvent->accept();
        return true;
      }
      mSheet.OnCommand(lAccelerator.mId);
      return true;
    }
    return false;
  }

 private:
  QvMainSheet& mSheet;
  QWidget* mWindow;
};

void ApplyStates(QMenu* aMenu, const QvApp& aApp) {
  for (QAction* lAction : aMenu->actions()) {
    if (QMenu* lSub = lAction->menu()) {
      ApplyStates(lSub, aApp);
      continue;
    }
    const int lId = qvp::ui::MenuItemId(lAction);
    if (lId == 0) continue;
    lAction->setCheckable(aApp.IsChecked(lId) || lAction->isCheckable());
    lAction->setChecked(aApp.IsChecked(lId));
    lAction->setEnabled(aApp.IsEnabled(lId));
  }
}

}  // namespace

std::span<const MenuSpec> QvMainMenuTable() { return kMenu; }

QvPlaceholderPage::QvPlaceholderPage(std::string aTitle) : PropertyPage(std::move(aTitle)) {}

QvMainSheet::QvMainSheet(std::string aCaption, QWidget* aParent, unsigned aSelectPage)
    : PropertySheet(aCaption, aParent, aSelectPage), mCaptionText(aCaption) {}

void QvMainSheet::SetCaption(const std::string& aCaption) {
  mCaptionText = aCaption;
  if (GetWindow() != nullptr) GetWindow()->setWindowTitle(QString::fromStdString(aCaption));
}

QvMainSheet::~QvMainSheet() = default;

void QvMainSheet::EnableCameraInfo(bool aEnable) {
  mCameraInfoEnabled = aEnable;
  if (mControlsCreated && mCameraInfo != nullptr) mCameraInfo->setEnabled(aEnable);
}

bool QvMainSheet::OnInitDialog() {
  QDialog* lWindow = GetWindow();
  lWindow->setWindowTitle(QString::fromStdString(mCaptionText));
  // Qt windows have no system menu to extend: minimise and maximise buttons stand in for its items.
  lWindow->setWindowFlags(lWindow->windowFlags() | Qt::WindowMinMaxButtonsHint);
  lWindow->setWindowIcon(QIcon(QPixmap::fromImage(QvAppIcon())));
  mMenuBar = new QMenuBar(lWindow);
  mMenu = qvp::ui::BuildMenu(kMenu, lWindow);
  for (QAction* lTop : mMenu->actions()) mMenuBar->addAction(lTop);
  if (auto* lLayout = qobject_cast<QBoxLayout*>(lWindow->layout())) lLayout->setMenuBar(mMenuBar);
  QObject::connect(mMenu, &QMenu::triggered, lWindow,
                   [this](QAction* aAction) { OnCommand(qvp::ui::MenuItemId(aAction)); });
  // Keys reach the accelerators before any control of the window sees them (Ctrl+V is Save As
  // here, not paste).
  QCoreApplication::instance()->installEventFilter(new AcceleratorFilter(*this, lWindow));
  UpdateMenu();

  for (int lId : {qvp::ui::IDOK, qvp::ui::IDCANCEL}) {
    if (QAbstractButton* lButton = GetButton(lId)) {
      lButton->hide();
      lButton->setEnabled(false);
    }
  }
  mCameraInfo = new QPushButton(QStringLiteral("&Camera Info"), lWindow);
  mCameraInfo->setObjectName(QString::number(IDC_CAMERA_INFO));
  mCameraInfo->setEnabled(mCameraInfoEnabled);
  QObject::connect(mCameraInfo, &QPushButton::clicked, lWindow, [this] { OnCommand(IDC_CAMERA_INFO); });
  mNote = new QLabel(QString::fromUtf8(kNote), lWindow);
  if (QBoxLayout* lRow = GetButtonRow()) {
    lRow->insertWidget(0, mNote, 1);
    lRow->addWidget(mCameraInfo);
  }
  if (QAbstractButton* lApply = GetButton(qvp::ui::ID_APPLY_NOW)) lApply->setText(QStringLiteral("A&pply"));
  mControlsCreated = true;
  return true;
}

bool QvMainSheet::DestroyWindow() {
  mControlsCreated = false;
  mMenuBar = nullptr;
  mMenu = nullptr;
  mNote = nullptr;
  mCameraInfo = nullptr;
  return PropertySheet::DestroyWindow();
}

void QvMainSheet::UpdateMenu() {
  QvApp* lApp = QvApp::Get();
  if (mMenu != nullptr && lApp != nullptr) ApplyStates(mMenu, *lApp);
}

std::string QvMainSheet::HelpFilePath() {
  std::string lFolder = QvModuleFolder();
  return lFolder.empty() ? std::string() : lFolder + "/" + kHelpFileName;
}

void QvMainSheet::WinHelp(uint32_t aData, uint32_t aCommand) {
  // Help follows the page shown: the manual opens at the active page's section.
  const qvp::ui::PropertyPage* lPage = GetActivePage();
  if (auto* lTriggering = dynamic_cast<CPulseGenPage*>(GetActivePage()))
    lTriggering->WinHelp(aData, aCommand);
  std::string lAnchor;
  if (lPage != nullptr) {
    for (char lChar : lPage->GetTitle()) {
      if (lChar == ' ') break;
      if (lChar != '&') lAnchor += char(std::tolower(static_cast<unsigned char>(lChar)));
    }
  }
  const std::string lPath = HelpFilePath();
  if (lPath.empty() || !QFileInfo::exists(QString::fromStdString(lPath))) {
    qvp::Trace("OrvexGigE: help request %u (command %u): the help file \"%s\" is missing", aData, aCommand,
               lPath.c_str());
    if (QvApp* lApp = QvApp::Get()) lApp->Message("Cannot open the help file " + lPath);
    return;
  }
  const std::string lLink = QUrl::fromLocalFile(QString::fromStdString(lPath)).toString().toStdString() +
                            (lAnchor.empty() ? std::string() : "#" + lAnchor);
  if (!qvp::ui::OpenLink(lLink))
    qvp::Trace("OrvexGigE: help request %u (command %u): \"%s\" could not be opened", aData, aCommand,
               lLink.c_str());
}

void QvMainSheet::SelectDevicePage() {
  // The page being left may refuse; the command runs on the device page's behalf either way.
  if (GetPageCount() > 0) SetActivePage(0);
}

void QvMainSheet::ShowCameraInfo() {
  // The last page is the configurator page: it reads the information the dialog shows.
  auto* lPage =
      GetPageCount() > 0 ? dynamic_cast<QvExternalProgramPage*>(GetPage(GetPageCount() - 1)) : nullptr;
  if (lPage == nullptr) return;
  lPage->ReadCameraInfo(0);
  CCamInfo lInfo(lPage, lPage->HasWindow() ? lPage->GetWidget() : GetWindow());
  lInfo.DoModal();
}

void QvMainSheet::OnCommand(int aId) {
  QvApp* lApp = QvApp::Get();
  try {
    switch (aId) {
      case ID_APP_EXIT:
        if (GetWindow() != nullptr) GetWindow()->reject();
        return;
      case IDC_CAMERA_INFO:
        ShowCameraInfo();
        return;
      case ID_HELP_FINDER:
        WinHelp(0, HELP_CONTEXT);
        return;
      case ID_TOOLS_COLOR_ADJUSTMENT:
      case ID_DISPLAY_BAYER_INTERPOLATION:
        // The acquisition page's commands.
        if (lApp != nullptr && lApp->GetAcquisitionPage() != nullptr)
          lApp->GetAcquisitionPage()->OnMenuCommand(aId);
        return;
      case ID_FILE_NEW:
      case ID_FILE_OPEN:
        SelectDevicePage();
        if (auto* lPage = lApp != nullptr ? dynamic_cast<QvDeviceDlg*>(lApp->m_pDevicePage) : nullptr) {
          if (aId == ID_FILE_NEW)
            lPage->OnFileNew();
          else
            lPage->OnFileOpen();
        }
        return;
      case ID_FILE_SAVE:
        SelectDevicePage();
        if (lApp != nullptr) lApp->OnFileSave();
        return;
      case ID_FILE_SAVE_AS:
        SelectDevicePage();
        if (lApp != nullptr) lApp->OnFileSaveAs();
        return;
      default:
        if (lApp != nullptr) lApp->OnCommand(aId);
        return;
    }
  } catch (...) {
    if (lApp != nullptr) lApp->Message("Unexpected exception");
  }
}
