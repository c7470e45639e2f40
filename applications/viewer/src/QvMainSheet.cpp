#include "QvMainSheet.h"

#include <QAction>
#include <QAbstractSpinBox>
#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QIcon>
#include <QKeySequence>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QStackedWidget>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QFileInfo>
#include <QUrl>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <memory>
#include <qvp/trace.h>
#include <qvp/ui/context_help.h>
#include <qvp/ui/shell.h>

#include "QvModule.h"

#include "QvAboutDlg.h"
#include "QvAcquisitionPage.h"
#include "QvApp.h"
#include "QvConfiguratorPages.h"
#include "QvDeviceDlg.h"
#include "QvDiagnosticPage.h"
#include "PulseGenDlg.h"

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

// The manual's section of each page's and panel's help topic.
struct HelpTopic {
  uint32_t mContext;
  const char* mAnchor;
};
constexpr HelpTopic kHelpTopics[] = {
    {device_page::IDD, "device"},
    {QvAcquisitionPage::IDD, "acquisition"},
    {QvDiagnosticPage::IDD, "diagnostic"},
    {CPulseGenPage::HELP_CONTEXT, "triggering"},
    {CPulseGenDlg::HELP_CONTEXT, "pulse-generator"},
    {QvExternalProgramPage::IDD, "configurator"},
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

// A field the user types text into: such a field keeps its standard editing keys.
bool IsTextField(const QWidget* aWidget) {
  for (const QWidget* lWidget = aWidget; lWidget != nullptr; lWidget = lWidget->parentWidget()) {
    if (qobject_cast<const QLineEdit*>(lWidget) != nullptr ||
        qobject_cast<const QAbstractSpinBox*>(lWidget) != nullptr ||
        qobject_cast<const QTextEdit*>(lWidget) != nullptr ||
        qobject_cast<const QPlainTextEdit*>(lWidget) != nullptr)
      return true;
    if (const auto* lList = qobject_cast<const QComboBox*>(lWidget)) return lList->isEditable();
    // A text view's viewport takes the keys for its view; nothing else within a window is a field.
    if (lWidget->isWindow() || !lWidget->objectName().startsWith(QLatin1String("qt_"))) break;
  }
  return false;
}

// Cut, copy, paste, undo, redo and select all.
bool IsEditingKey(const QKeyEvent* aKey) {
  for (QKeySequence::StandardKey lKey : {QKeySequence::Cut, QKeySequence::Copy, QKeySequence::Paste,
                                         QKeySequence::Undo, QKeySequence::Redo, QKeySequence::SelectAll})
    if (aKey->matches(lKey)) return true;
  return false;
}

// Translates the key presses of the sheet's window with the accelerator table; in a text field the
// standard editing keys stay the field's (Ctrl+V pastes there).
class AcceleratorFilter : public QObject {
 public:
  AcceleratorFilter(QvMainSheet& aSheet, QWidget* aWindow)
      : QObject(aWindow), mSheet(aSheet), mWindow(aWindow) {}

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    if (aEvent->type() != QEvent::KeyPress && aEvent->type() != QEvent::ShortcutOverride) return false;
    auto* lWidget = qobject_cast<QWidget*>(aTarget);
    if (lWidget == nullptr) return false;
    const auto* lKey = static_cast<QKeyEvent*>(aEvent);
    // F1 in another window (a dialog over the sheet) is that window's help request: the control's
    // entry where the window has context help; elsewhere the key goes on as it would.
    if (lWidget->window() != mWindow) return IsHelpKey(lKey) && OtherWindowHelp(lWidget, aEvent);
    // Escape presses the sheet's Cancel button, which is hidden and disabled: it ends nothing. (Where
    // no window manager gives a display window the keyboard, its keys come here.)
    if (lKey->key() == Qt::Key_Escape && lKey->modifiers() == Qt::NoModifier &&
        aEvent->type() == QEvent::KeyPress) {
      QAbstractButton* lCancel = mSheet.GetButton(qvp::ui::IDCANCEL);
      if (lCancel != nullptr && !lCancel->isEnabled()) return true;
    }
    if (IsHelpKey(lKey)) {
      if (aEvent->type() == QEvent::ShortcutOverride) {
        aEvent->accept();
      } else {
        mSheet.WinHelp(0, QvMainSheet::HELP_CONTEXT);
      }
      return true;
    }
    if (IsEditingKey(lKey) && IsTextField(lWidget)) return false;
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
  static bool IsHelpKey(const QKeyEvent* aKey) {
    return aKey->key() == Qt::Key_F1 && aKey->modifiers() == Qt::NoModifier;
  }
  static bool OtherWindowHelp(QWidget* aWidget, QEvent* aEvent) {
    if (aEvent->type() == QEvent::ShortcutOverride) return false;
    return qvp::ui::RequestContextHelp(aWidget);
  }

  QvMainSheet& mSheet;
  QWidget* mWindow;
};

// Keeps a window within its screen's available area: a page that asks for more room than the screen
// has (the configurator page's console beside a tall page, the triggering page's four panels) makes
// the window only as large as the area, placed inside it.
class OnScreenFilter : public QObject {
 public:
  explicit OnScreenFilter(QWidget* aWindow) : QObject(aWindow), mWindow(aWindow) {}

  void Fit() {
    QScreen* lScreen = mWindow->screen();
    if (lScreen == nullptr || mFitting) return;
    const QRect lArea = lScreen->availableGeometry();
    const QRect lFrame = mWindow->frameGeometry();
    // The frame's own width and height (title bar, borders) stay outside the client area.
    const QSize lRoom = lArea.size() - (lFrame.size() - mWindow->size());
    // As large as the controls need, as far as the screen has room: the pages scroll, so the height
    // they ask for is that of their size hint, not of their (scrolled) minimum.
    const QSize lNeed(mWindow->minimumSizeHint().width(),
                      std::max(mWindow->minimumSizeHint().height(), mWindow->sizeHint().height()));
    const QSize lSize = mWindow->size().expandedTo(lNeed).boundedTo(lRoom);
    if (lSize == mWindow->size() && lArea.contains(lFrame)) return;
    mFitting = true;
    if (lSize != mWindow->size()) mWindow->resize(lSize);
    QPoint lAt = mWindow->frameGeometry().topLeft();
    lAt.setX(std::clamp(lAt.x(), lArea.left(),
                        std::max(lArea.left(), lArea.right() + 1 - mWindow->frameGeometry().width())));
    lAt.setY(std::clamp(lAt.y(), lArea.top(),
                        std::max(lArea.top(), lArea.bottom() + 1 - mWindow->frameGeometry().height())));
    if (lAt != mWindow->frameGeometry().topLeft()) mWindow->move(lAt);
    mFitting = false;
  }

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    if (aTarget != mWindow) return false;
    if (aEvent->type() == QEvent::LayoutRequest) {
      // Once the window has laid out its controls anew.
      QMetaObject::invokeMethod(
          this, [this] { Fit(); }, Qt::QueuedConnection);
    } else if (aEvent->type() == QEvent::Resize || aEvent->type() == QEvent::Move ||
               aEvent->type() == QEvent::Show) {
      Fit();
    }
    return false;
  }

 private:
  QWidget* mWindow;
  bool mFitting = false;
};

// The main window runs modally: a window of its own that the application opens beside it (the display
// window, "RGB Filter") would have no input at all, its clicks and keys held back for the main window.
// Each such window belongs to the main window as it shows, so that it takes input as the main window
// does, and a window manager keeps it above the main window. Where no window manager gives the
// keyboard to the window clicked or just opened, the application does: else the keys typed into a
// dialog would go to the window that had them before (the display window takes them as it opens).
class OwnWindowsFilter : public QObject {
 public:
  explicit OwnWindowsFilter(QWidget* aWindow) : QObject(aWindow), mWindow(aWindow) {}

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    auto* lWidget = qobject_cast<QWidget*>(aTarget);
    if (lWidget == nullptr) return false;
    if (aEvent->type() == QEvent::MouseButtonPress) {
      QWidget* lWindow = lWidget->window();
      if (IsOwnWindow(lWindow) && !lWindow->isActiveWindow()) lWindow->activateWindow();
      return false;
    }
    // Before the window maps: the show event comes before the window system is asked to show it.
    if (aEvent->type() != QEvent::Show || !lWidget->isWindow() || !IsOwnWindow(lWidget)) return false;
    QWindow* lOwn = lWidget->windowHandle();
    QWindow* lMain = mWindow->windowHandle();
    if (lWidget->parentWidget() == nullptr && lOwn != nullptr && lMain != nullptr && lOwn != lMain &&
        lOwn->transientParent() == nullptr)
      lOwn->setTransientParent(lMain);
    if (lWidget->windowType() == Qt::Dialog) {
      QPointer<QWidget> lShown(lWidget);
      QMetaObject::invokeMethod(
          this,
          [lShown] {
            if (lShown != nullptr && lShown->isVisible()) lShown->activateWindow();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  // A window the user works in: the main window, a dialog or a window of its own, not a menu or tip.
  static bool IsOwnWindow(const QWidget* aWindow) {
    const Qt::WindowType lType = aWindow->windowType();
    return lType == Qt::Window || lType == Qt::Dialog;
  }

  QWidget* mWindow;
};

// Each item runs its command when chosen. A choice through the menu bar (clicked, or by its keys) is
// reported to the bar and the pop-ups it opened, never to the root menu the table builds, which is not
// shown: the item itself is told on every road.
void ConnectItems(QMenu* aMenu, QvMainSheet& aSheet, QWidget* aWindow) {
  for (QAction* lAction : aMenu->actions()) {
    if (QMenu* lSub = lAction->menu()) {
      ConnectItems(lSub, aSheet, aWindow);
      continue;
    }
    const int lId = qvp::ui::MenuItemId(lAction);
    if (lId != 0)
      QObject::connect(lAction, &QAction::triggered, aWindow, [&aSheet, lId] { aSheet.OnCommand(lId); });
  }
}

// Keeps the display window beside the main window as the main window changes (a wider page shown, the
// user widening it): a display window that would cover a control of the page shown, or that stands
// where the last placing put it, goes to the place the start would give it now, at the image's size
// where that fits and smaller, the image scaled to fit, where it does not. A display window the user
// moved elsewhere and that covers nothing stays where the user put it.
class DisplayBesideFilter : public QObject {
 public:
  explicit DisplayBesideFilter(QWidget* aWindow) : QObject(aWindow), mWindow(aWindow) {}

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    const QEvent::Type lType = aEvent->type();
    if (mPending || (lType != QEvent::Resize && lType != QEvent::Move && lType != QEvent::Show &&
                     lType != QEvent::LayoutRequest))
      return false;
    // The main window laid out, moved or resized, or the display window shown, moved or resized.
    auto* lWidget = qobject_cast<QWidget*>(aTarget);
    if (lWidget == nullptr || !lWidget->isWindow()) return false;
    if (lWidget != mWindow && !IsDisplayWindow(lWidget)) return false;
    // Once the window's layout has placed the page's controls.
    mPending = true;
    QMetaObject::invokeMethod(
        this, [this] { Follow(); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void Follow() {
    mPending = false;
    QvApp* lApp = QvApp::Get();
    QvAcquisitionPage* lPage = lApp != nullptr ? lApp->GetAcquisitionPage() : nullptr;
    if (lPage == nullptr || mWindow->screen() == nullptr) return;
    QvDisplayEx& lDisplay = lApp->m_Display;
    if (!lDisplay.IsOpened() || lDisplay.IsUsingExternalWindow()) return;
    auto* lShown = static_cast<QWidget*>(lDisplay.GetWindowHandle());
    if (lShown == nullptr || !lShown->isVisible() || lShown->isFullScreen() ||
        (lShown->windowFlags() & Qt::FramelessWindowHint) != 0)
      return;
    std::vector<QRect> lControls;
    for (const MainWindowControl& lControl : MainWindowControls(*mWindow))
      lControls.push_back(lControl.mPlace);
    const QRect lAt = lShown->frameGeometry();
    const bool lCovers = std::any_of(lControls.begin(), lControls.end(),
                                     [&](const QRect& aControl) { return aControl.intersects(lAt); });
    if (!lCovers && mPlaced.isValid() && lAt != mPlaced) return;
    const QvImageBuffer& lBuffer = lApp->GetImageBuffer(lPage->GetCurrentChannel());
    QSize lImage(int(lBuffer.GetSizeX()), int(lBuffer.GetSizeY()));
    if (lImage.width() <= 4 || lImage.height() <= 1) lImage = QSize(640, 480);
    const DisplayWindowPlan lPlan =
        PlanDisplayWindow(mWindow->frameGeometry(), lImage, lAt.size() - lShown->size(),
                          mWindow->screen()->availableGeometry(), lControls);
    // The main window moves only where the plan has no other way, as at the start.
    if (lPlan.mMain != mWindow->frameGeometry().topLeft()) mWindow->move(lPlan.mMain);
    const QRect lNew(lPlan.mDisplay, lPlan.mSize + (lAt.size() - lShown->size()));
    if (lNew != lAt) {
      lShown->resize(lPlan.mSize);
      lShown->move(lPlan.mDisplay);
      for (uint16_t i = 0; i < lDisplay.GetSubDisplayCount(); ++i) {
        if (lPlan.mScaled)
          lDisplay.ZoomFit(i);
        else
          lDisplay.ZoomFullRes(i);
      }
    }
    mPlaced = lShown->frameGeometry();
  }

  static bool IsDisplayWindow(const QWidget* aWidget) {
    QvApp* lApp = QvApp::Get();
    return lApp != nullptr && lApp->m_Display.IsOpened() &&
           static_cast<QWidget*>(lApp->m_Display.GetWindowHandle()) == aWidget;
  }

  QWidget* mWindow;
  QRect mPlaced;
  bool mPending = false;
};

// A page in the main window: as large as its controls ask where the screen has the room, and
// scrolled where it has not (a screen of 1024 x 768 has not the room for the triggering page's
// panels), so that no control is ever squeezed below its own minimum size. The width it asks for
// leaves room for the vertical scroll bar, so that a page that scrolls is not narrowed by it.
class PageScroller : public QScrollArea {
 public:
  explicit PageScroller(QWidget* aPage) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setWidget(aPage);
  }
  QSize sizeHint() const override {
    const QWidget* lPage = widget();
    return lPage->sizeHint().expandedTo(lPage->minimumSizeHint()) +
           QSize(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 0);
  }
  QSize minimumSizeHint() const override {
    const QSize lPage = widget()->minimumSizeHint();
    return QSize(lPage.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this),
                 std::min(lPage.height(), 6 * fontMetrics().height()));
  }
};

// Puts each page made so far into a scroller of its own, once.
void ScrollPages(QStackedWidget& aStack) {
  for (int i = 0; i < aStack.count(); ++i) {
    QLayout* lFrame = aStack.widget(i)->layout();
    if (lFrame == nullptr || lFrame->count() == 0) continue;
    QWidget* lPage = lFrame->itemAt(0)->widget();
    if (lPage == nullptr || dynamic_cast<PageScroller*>(lPage) != nullptr) continue;
    lFrame->removeWidget(lPage);
    lFrame->addWidget(new PageScroller(lPage));
    lPage->show();
  }
}

// Tells each new width of the window, with the width its controls need.
class UserWidthFilter : public QObject {
 public:
  UserWidthFilter(QWidget* aWindow, std::function<void(int, int)> aResized)
      : QObject(aWindow), mWindow(aWindow), mResized(std::move(aResized)) {}

 protected:
  bool eventFilter(QObject* aTarget, QEvent* aEvent) override {
    if (aTarget == mWindow && aEvent->type() == QEvent::Resize)
      mResized(static_cast<QResizeEvent*>(aEvent)->size().width(), mWindow->minimumSizeHint().width());
    return false;
  }

 private:
  QWidget* mWindow;
  std::function<void(int, int)> mResized;
};

// Keeps the window as narrow as the controls of the page shown need: the pages not shown give the
// window no width of theirs (a wide page would otherwise leave no room beside the window for a display
// window at the image's own size while another page is shown), and a page made current narrows or
// widens the window to its own need. Heights stay those of the tallest page seen, so that the window
// does not jump up and down from tab to tab.
void FollowPageWidths(QWidget* aWindow) {
  // The sheet's own tabs, not those of a page.
  auto* lTabs = aWindow->findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
  auto* lStack =
      lTabs != nullptr ? lTabs->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  if (lStack == nullptr) return;
  // The width the window was last given here, and the width the user gave it since (0: none): a window
  // the user widened keeps that width from page to page, as wide as the page shown needs at least.
  struct Widths {
    int mSet;
    int mUser = 0;
  };
  auto lWidths = std::make_shared<Widths>(Widths{aWindow->width()});
  aWindow->installEventFilter(new UserWidthFilter(aWindow, [lWidths](int aWidth, int aNeed) {
    // A width other than the one given here: the user's where wider than the controls need; else the
    // window grown to its controls or held within the screen.
    if (aWidth == lWidths->mSet) return;
    if (aWidth > aNeed)
      lWidths->mUser = aWidth;
    else
      lWidths->mSet = aWidth;
  }));
  auto Fit = [aWindow, lStack, lWidths] {
    ScrollPages(*lStack);
    for (int i = 0; i < lStack->count(); ++i) {
      QWidget* lPage = lStack->widget(i);
      lPage->setSizePolicy(i == lStack->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                           lPage->sizePolicy().verticalPolicy());
    }
    // The window's layout learns the new widths now, not at the event loop's next turn.
    lStack->updateGeometry();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int lWidth = std::max(aWindow->minimumSizeHint().width(), lWidths->mUser);
    lWidths->mSet = lWidth;
    if (lWidth > 0 && lWidth != aWindow->width()) aWindow->resize(lWidth, aWindow->height());
  };
  Fit();
  // At once, for a start that follows (the display window is placed beside the window's new width), and
  // again once a page the tab's click made current has its controls (a page is made when first shown).
  QObject::connect(lStack, &QStackedWidget::currentChanged, aWindow, [lStack, Fit] {
    Fit();
    QMetaObject::invokeMethod(lStack, Fit, Qt::QueuedConnection);
  });
}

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
  ConnectItems(mMenu, *this, lWindow);
  // Keys reach the accelerators before any control of the window sees them (Ctrl+V is Save As
  // here, not paste, except in a text field).
  QCoreApplication::instance()->installEventFilter(new AcceleratorFilter(*this, lWindow));
  UpdateMenu();
  // The pages' controls do not hold the window larger than the screen: it stays within the available
  // area (a page taller than that is cut at the bottom rather than pushed off the screen).
  if (QLayout* lLayout = lWindow->layout()) lLayout->setSizeConstraint(QLayout::SetNoConstraint);
  lWindow->installEventFilter(new OnScreenFilter(lWindow));
  FollowPageWidths(lWindow);
  QCoreApplication::instance()->installEventFilter(new OwnWindowsFilter(lWindow));
  QCoreApplication::instance()->installEventFilter(new DisplayBesideFilter(lWindow));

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
  // Help follows the page shown: the active page opens its own topic.
  qvp::ui::PropertyPage* lPage = GetActivePage();
  if (lPage != nullptr && lPage->WinHelp(aData, aCommand)) return;
  // A page without help of its own: the manual from its top.
  OpenHelpTopic(0);
}

std::string QvMainSheet::HelpTopicAnchor(uint32_t aContext) {
  for (const HelpTopic& lTopic : kHelpTopics)
    if (lTopic.mContext == aContext) return lTopic.mAnchor;
  return {};
}

void QvMainSheet::OpenHelpTopic(uint32_t aContext) {
  const std::string lAnchor = HelpTopicAnchor(aContext);
  if (aContext != 0 && lAnchor.empty())
    qvp::Trace("OrvexGigE: help topic %u has no section of the manual; it opens at its top", aContext);
  const std::string lPath = HelpFilePath();
  if (lPath.empty() || !QFileInfo::exists(QString::fromStdString(lPath))) {
    qvp::Trace("OrvexGigE: help topic %u: the help file \"%s\" is missing", aContext, lPath.c_str());
    if (QvApp* lApp = QvApp::Get()) lApp->Message("Cannot open the help file " + lPath);
    return;
  }
  const std::string lLink = QUrl::fromLocalFile(QString::fromStdString(lPath)).toString().toStdString() +
                            (lAnchor.empty() ? std::string() : "#" + lAnchor);
  if (!qvp::ui::OpenLink(lLink)) {
    qvp::Trace("OrvexGigE: help topic %u: \"%s\" could not be opened", aContext, lLink.c_str());
    // The user pressed for help: said on the screen, with the file to open some other way.
    if (QvApp* lApp = QvApp::Get())
      lApp->Message("No web browser could be found to show the help. The help file is " + lPath);
  }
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
