// The loader view's window over its logic.
#include "LoaderViewWindow.h"

#include <algorithm>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>

namespace firmware {

using namespace qvp::ui;

namespace {

// The dialog's rectangles in dialog units (494 x 200), left, top, width, height.
struct Place {
  // mId ties a row to a built control; the other four values go through PixelsX and PixelsY before
  // use.
  int mId, mX, mY, mWidth, mHeight;
};
// The constructor uses the looked-up control of each row without a null check, so an id listed
// here must be one that LoaderControls builds. The same 16 ids appear in kAnchors.
const Place kPlaces[] = {
    {kIdTypeGroup, 47, 2, 400, 50},
    {kIdPathLabel, 4, 60, 40, 10},
    {kIdPath, 46, 58, 424, 14},
    {kIdBrowse, 474, 58, 16, 14},
    {kIdBytes, 4, 76, 200, 10},
    {kIdProgress, 4, 88, 486, 10},
    {kIdElapsedCaption, 97, 102, 40, 10},
    {kIdElapsed, 137, 102, 50, 10},
    {kIdRemainingCaption, 190, 102, 45, 10},
    {kIdRemaining, 235, 102, 50, 10},
    {kIdThroughputCaption, 290, 102, 50, 10},
    {kIdThroughput, 340, 102, 57, 10},
    {kIdLoad, 187, 116, 56, 14},
    {kIdCancel, 251, 116, 56, 14},
    {kIdSeparator, 4, 134, 486, 2},
    {kIdLog, 4, 140, 486, 56},
};
constexpr int kDialogWidth = 494, kDialogHeight = 200;
// Integer division rounds down: a left of 47 units becomes 141 / 2 = 70 pixels, and a top of 2
// units becomes 26 / 8 = 3.
int PixelsX(int aUnits) { return aUnits * 3 / 2; }
int PixelsY(int aUnits) { return aUnits * 13 / 8; }

// 0: the side stays; 1: it moves by half the growth; 2: by all of it.
SideRule Horizontal(int aHalves) {
  // Any value other than 0 and 1 falls through to the far side.
  return {RESIZE_ANCHOR, RESIZE_CLIENT, aHalves == 0 ? SIDE_LEFT : aHalves == 1 ? SIDE_HCENTER : SIDE_RIGHT};
}
SideRule Vertical(int aHalves) {
  return {RESIZE_ANCHOR, RESIZE_CLIENT, aHalves == 0 ? SIDE_TOP : aHalves == 1 ? SIDE_VCENTER : SIDE_BOTTOM};
}
// The pair for one axis decides the effect: equal values move a control without changing its size,
// 0 with 2 stretches it. If the dialog grows by 100 pixels in width, the path box (0, 2) widens by
// 100, Browse (2, 2) shifts by 100 and Load (1, 1) shifts by 50.
ResizeEntry Anchored(int aId, int aLeft, int aTop, int aRight, int aBottom) {
  return {aId, Horizontal(aLeft), Vertical(aTop), Horizontal(aRight), Vertical(aBottom)};
}
// Only the log has a bottom value of 2, so all extra height goes to it and the rows above keep
// their vertical places.
const ResizeEntry kAnchors[] = {
    Anchored(kIdTypeGroup, 1, 0, 1, 0),
    Anchored(kIdPathLabel, 0, 0, 0, 0),
    Anchored(kIdPath, 0, 0, 2, 0),
    Anchored(kIdBrowse, 2, 0, 2, 0),
    Anchored(kIdBytes, 0, 0, 0, 0),
    Anchored(kIdProgress, 0, 0, 2, 0),
    Anchored(kIdElapsedCaption, 1, 0, 1, 0),
    Anchored(kIdElapsed, 1, 0, 1, 0),
    Anchored(kIdRemainingCaption, 1, 0, 1, 0),
    Anchored(kIdRemaining, 1, 0, 1, 0),
    Anchored(kIdThroughputCaption, 1, 0, 1, 0),
    Anchored(kIdThroughput, 1, 0, 1, 0),
    Anchored(kIdLoad, 1, 0, 1, 0),
    Anchored(kIdCancel, 1, 0, 1, 0),
    Anchored(kIdSeparator, 0, 0, 2, 0),
    Anchored(kIdLog, 0, 0, 2, 2),
};

}  // namespace

// The span views a static array, so it stays valid after the call.
std::span<const ResizeEntry> LoaderAnchors() { return kAnchors; }

LoaderViewWindow::LoaderViewWindow(QWidget* aParent) : QScrollArea(aParent), mDialog(new QWidget(this)) {
  setObjectName(QStringLiteral("LoaderView"));
  // The lambda reads mLogic when a command arrives, not now. It can therefore be handed over
  // before mLogic exists, as long as no command is raised before the constructor sets it.
  BuildControls(mDialog, LoaderControls(), [this](int aId) { mLogic->OnCommand(aId); });
  // The dialog places its controls itself; only the type group keeps its grid of buttons.
  delete mDialog->layout();
  for (const Place& lPlace : kPlaces) {
    FindControl(mDialog, lPlace.mId)
        ->setGeometry(PixelsX(lPlace.mX), PixelsY(lPlace.mY), PixelsX(lPlace.mWidth),
                      PixelsY(lPlace.mHeight));
  }
  // 494 x 200 units come to 741 x 325 pixels.
  const QSize lSize(PixelsX(kDialogWidth), PixelsY(kDialogHeight));
  mDialog->setMinimumSize(lSize);
  mDialog->resize(lSize);
  // The casts by id here and below are unchecked: they hold only while LoaderControls gives these
  // ids the matching widget kinds.
  static_cast<QLabel*>(FindControl(mDialog, kIdSeparator))->setFrameShape(QFrame::HLine);
  // "File &Path:" names the path box: its letter underlined (Alt+P goes to the box), not an "&" shown,
  // and wide enough for its colon.
  auto* lPathLabel = static_cast<QLabel*>(FindControl(mDialog, kIdPathLabel));
  lPathLabel->setBuddy(FindControl(mDialog, kIdPath));
  // The table's 40 units give 60 pixels; the label keeps that width unless its size hint asks for
  // more.
  lPathLabel->resize(std::max(lPathLabel->width(), lPathLabel->sizeHint().width()), lPathLabel->height());
  auto* lLog = static_cast<QPlainTextEdit*>(FindControl(mDialog, kIdLog));
  lLog->setReadOnly(true);
  lLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  lLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  lLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The read-only log is painted with the window's background.
  QPalette lPalette = lLog->palette();
  // Base is the palette role that text widgets fill their background with.
  lPalette.setColor(QPalette::Base, palette().color(QPalette::Window));
  lLog->setPalette(lPalette);
  auto* lPath = static_cast<QLineEdit*>(FindControl(this, kIdPath));
  lPath->installEventFilter(this);
  // The logic receives a reference to the controls, so they are made first.
  mControls = std::make_unique<WidgetControls>(this);
  mLogic = std::make_unique<LoaderViewLogic>(*mControls, this);
  // Connected only once mLogic is set, since the slot dereferences it.
  connect(lPath, &QLineEdit::textChanged, this, [this] { mLogic->OnPathChanged(); });
  mLogic->mOnProgress = [this] {
    auto* lBar = static_cast<QProgressBar*>(FindControl(this, kIdProgress));
    // QProgressBar counts in int, so the unsigned values are capped: 3000000000 becomes 2147483647
    // instead of turning negative. A maximum of 0 gives the range 0 to 0, which Qt shows as a busy
    // indicator.
    lBar->setRange(0, int(std::min<uint32_t>(mLogic->ProgressMax(), INT32_MAX)));
    // Set after the range, because QProgressBar ignores a value outside its current range.
    lBar->setValue(int(std::min<uint32_t>(mLogic->ProgressPosition(), INT32_MAX)));
  };
  // Moving the cursor to the end keeps the newest text in view, and also drops a selection made in
  // the log.
  mLogic->mOnLog = [lLog] {
    lLog->moveCursor(QTextCursor::End);
    lLog->ensureCursorVisible();
  };
  // Anchors work from growth, so this waits until the controls have their starting rectangles and
  // the dialog its starting size.
  mResizer.Initialise(mDialog, kAnchors);
  mDialog->installEventFilter(this);
  // A larger pane grows the dialog, whose controls follow their anchors; a smaller one scrolls it by
  // the dialog's base unit (a page is the part shown).
  setFrameShape(QFrame::NoFrame);
  // The scroll area now sizes the dialog to the pane, but not below the minimum size set above;
  // from there on the scroll bars take over.
  setWidgetResizable(true);
  setWidget(mDialog);
  // The steps come to 6 pixels across and 13 down.
  horizontalScrollBar()->setSingleStep(PixelsX(4));
  verticalScrollBar()->setSingleStep(PixelsY(8));
  resize(lSize);
}

LoaderViewWindow::~LoaderViewWindow() {
  // The dialog outlives this destructor's body, as the base class deletes it, so its resize events
  // must stop reaching the resizer first.
  mDialog->removeEventFilter(this);
  // The worker ends while the controls still exist.
  mLogic.reset();
  mResizer.Release();
}

bool LoaderViewWindow::eventFilter(QObject* aObject, QEvent* aEvent) {
  // The event is not consumed here; it goes on to the dialog as well.
  if (aObject == mDialog && aEvent->type() == QEvent::Resize && mResizer.IsInitialised()) mResizer.Resize();
  if (aEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(aEvent)->key() == Qt::Key_F2 &&
      aObject == FindControl(this, kIdPath)) {
    mLogic->Browse();
    // Returning true consumes F2, so the path box does not see the key.
    return true;
  }
  return QWidget::eventFilter(aObject, aEvent);
}

// Looks at the focus of the whole application, not only of this view. With no focus, or focus on
// another kind of widget, both casts give null and the default state is returned.
EditState LoaderViewWindow::FocusedEdit() {
  QWidget* lFocus = QApplication::focusWidget();
  EditState lState;
  if (auto* lLine = qobject_cast<QLineEdit*>(lFocus)) {
    // The values are positional and must follow the member order of EditState.
    lState = {true, lLine->hasSelectedText(), lLine->isReadOnly(), lLine->isEnabled(),
              lLine->isUndoAvailable()};
  } else if (auto* lText = qobject_cast<QPlainTextEdit*>(lFocus)) {
    lState = {true, lText->textCursor().hasSelection(), lText->isReadOnly(), lText->isEnabled(),
              lText->document()->isUndoAvailable()};
  }
  return lState;
}

// Picks the target as FocusedEdit does; other widgets and other command codes are ignored.
void LoaderViewWindow::RunEditCommand(uint32_t aCommand) {
  QWidget* lFocus = QApplication::focusWidget();
  if (auto* lLine = qobject_cast<QLineEdit*>(lFocus)) {
    switch (aCommand) {
      case kCommandCopy:
        lLine->copy();
        break;
      case kCommandCut:
        lLine->cut();
        break;
      case kCommandPaste:
        lLine->paste();
        break;
      case kCommandUndo:
        lLine->undo();
        break;
      default:
        break;
    }
  } else if (auto* lText = qobject_cast<QPlainTextEdit*>(lFocus)) {
    // Repeated because the two edit classes have no common base that offers these slots.
    switch (aCommand) {
      case kCommandCopy:
        lText->copy();
        break;
      case kCommandCut:
        lText->cut();
        break;
      case kCommandPaste:
        lText->paste();
        break;
      case kCommandUndo:
        lText->undo();
        break;
      default:
        break;
    }
  }
}

}  // namespace firmware
