// The display's window and its hooks.
#include "QvWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstring>

#include "DisplayInternal.h"
#include "QvDialogs.h"
#include "qvp/ui/color_dialog.h"
#include "qvp/ui/menu.h"

namespace {

// The drag cursor: four arrows from the centre, black on a white outline.
QCursor MakeDragCursor() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const QPointF tips[4] = {{16, 2}, {30, 16}, {16, 30}, {2, 16}};
  for (const QPointF& tip : tips) {
    // For the tip (30, 16), along is (1, 0) and across is (0, 1). The shaft then ends at (25, 16),
    // 5 short of the tip, and the head is the triangle (30, 16), (25, 20), (25, 12).
    QPointF along = (tip - QPointF(16, 16)) / 14.0;
    QPointF across(-along.y(), along.x());
    path.moveTo(16, 16);
    path.lineTo(tip - along * 5);
    path.moveTo(tip);
    path.lineTo(tip - along * 5 + across * 4);
    path.lineTo(tip - along * 5 - across * 4);
    path.closeSubpath();
  }
  // The wide white stroke has to come first: the black one, 2 wide instead of 4, then leaves a
  // white rim of 1 on each side, which keeps the arrows visible over dark images.
  painter.strokePath(path, QPen(Qt::white, 4));
  painter.strokePath(path, QPen(Qt::black, 2));
  painter.fillPath(path, Qt::black);
  return QCursor(picture, 16, 16);
}

// The window's icon: a screen showing a grey ramp under a blue frame.
QIcon MakeIcon() {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // A size of 16 gives a screen 12 high from y = 2, a size of 32 one 24 high from y = 4.
    QRect screen(0, size / 8, size, size * 3 / 4);
    QLinearGradient ramp(screen.topLeft(), screen.topRight());
    ramp.setColorAt(0, Qt::black);
    ramp.setColorAt(1, Qt::white);
    painter.fillRect(screen, ramp);
    painter.setPen(QPen(QColor(0x20, 0x40, 0xA0), size / 16 + 1));
    // The outline of drawRect reaches one pixel past the rectangle's width and height, so the
    // rectangle is made smaller by 1 to keep the frame inside the picture.
    painter.drawRect(screen.adjusted(0, 0, -1, -1));
    icon.addPixmap(picture);
  }
  return icon;
}

using qvp::ui::MenuKind;
using qvp::ui::MenuSpec;
// The context menu: the grid's pop-up, the focused display's pop-up and the pop-up of the internal
// command that closes the properties.
constexpr MenuSpec kContextMenu[] = {
    {MenuKind::kPopup, 0, "Main"},
    {MenuKind::kItem, QvWindow::ID_FOCUS, "Focus"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_ZOOM_FULL_RES, "Zoom 1:1"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_IN, "Zoom In"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_OUT, "Zoom Out"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_USER, "Zoom User..."},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_RECENTER, "Recenter"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_FIT, "Fit to Window"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_RESIZE_WINDOW, "Resize &window"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_BACKGROUND, "Background..."},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_PROPERTIES, "Properties..."},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "Main"},
    {MenuKind::kItem, QvWindow::ID_FOCUS, "Return"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_ZOOM_FIT, "Zoom Fit"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_FULL_RES, "Zoom 1:1"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_IN, "Zoom In"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_OUT, "Zoom Out"},
    {MenuKind::kItem, QvWindow::ID_ZOOM_USER, "Zoom User..."},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_RECENTER, "Recenter"},
    {MenuKind::kItem, QvWindow::ID_LOCK_CENTER, "Lock on center"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_RESIZE_WINDOW, "Resize &window"},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_BACKGROUND, "Background..."},
    {MenuKind::kSeparator},
    {MenuKind::kItem, QvWindow::ID_PROPERTIES, "Properties..."},
    {MenuKind::kEndPopup},
    {MenuKind::kPopup, 0, "Dummy"},
    {MenuKind::kItem, QvWindow::ID_CLOSE_PROPERTIES, "Close Properties"},
    {MenuKind::kEndPopup},
};

// The value shown for a pixel that cannot be read.
constexpr uint32_t kUnreadable = 3134919167u;

}  // namespace

// With aOverHost the widget is a plain child that covers aParent, which must then not be null.
// Otherwise it is a window of its own, also when it has a parent. aDisplay must not be null
// either, as its OnCreate is called from here.
QvWindow::QvWindow(QvDisplayEx* aDisplay, bool aFullScreen, QWidget* aParent, bool aOverHost)
    : QWidget(aParent, aOverHost || aParent == nullptr ? Qt::WindowFlags() : Qt::Window),
      mDisplay(aDisplay),
      mFullScreen(aFullScreen),
      mOverHost(aOverHost) {
  // Qt does not erase the background before a paint, so what paintEvent leaves out keeps its old
  // content.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (mOverHost) {
    // Over a host, mouse events pass through to the widget below; the event filter lets the child
    // follow the host's size and moves.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    aParent->installEventFilter(this);
  }
  // The bars of an own window; they show with the first range above 0 (never over a host).
  for (bool vertical : {false, true}) {
    auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, this);
    // Without a cursor of their own the bars would take over the window's, and so show the drag
    // cursor during a drag.
    bar->setCursor(Qt::ArrowCursor);
    bar->hide();
    bar->setEnabled(false);
    (vertical ? mVerticalBar : mHorizontalBar) = bar;
    // Steps and pages go to Scroll as they happen. Other actions, such as the thumb being dragged,
    // arrive there as THUMB_TRACK, which moves nothing; the view follows when the thumb is
    // released.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this, vertical](int aAction) {
      switch (aAction) {
        case QAbstractSlider::SliderSingleStepSub:
          Scroll(vertical, LINE_UP);
          break;
        case QAbstractSlider::SliderSingleStepAdd:
          Scroll(vertical, LINE_DOWN);
          break;
        case QAbstractSlider::SliderPageStepSub:
          Scroll(vertical, PAGE_UP);
          break;
        case QAbstractSlider::SliderPageStepAdd:
          Scroll(vertical, PAGE_DOWN);
          break;
        default:
          Scroll(vertical, THUMB_TRACK);
          break;
      }
    });
    connect(bar, &QAbstractSlider::sliderReleased, this,
            [this, vertical, bar] { Scroll(vertical, THUMB_POSITION, bar->sliderPosition()); });
  }
  mDragCursor = MakeDragCursor();
  if (!mOverHost) {
    // Mouse moves must arrive without a pressed button too, as mouseMoveEvent keeps the pixel
    // information up to date with them.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(4, 1);
    setMaximumSize(16384, 16384);
    setWindowIcon(MakeIcon());
    // A screen's new geometry asks the display to make its drawing device again.
    for (QScreen* screen : QGuiApplication::screens())
      connect(screen, &QScreen::geometryChanged, this, [this] { OnDisplayChange(); });
  }
  // Called last, so that the bars and the cursor exist if the display turns to the window from
  // here.
  mDisplay->OnCreate();
}

QvWindow::~QvWindow() {
  delete mProperties;
  mProperties = nullptr;
  if (!mOverHost) ForgetOwnWindow();
}

void QvWindow::paintEvent(QPaintEvent*) {
  if (mDisplay == nullptr) return;
  QvDisplayEx::Internal& in = *mDisplay->mInternal;
  // The request left by focusOutEvent is handed on by the first paint that finds a sub-display;
  // until then it stays pending.
  if (mRestorePending && !in.mSubDisplays.empty()) {
    mRestorePending = false;
    in.mSubDisplays[0]->mRestoreSurfaces = true;
  }
  QPainter painter(this);
  // The device is tested and used under one hold of the gate, so it cannot be exchanged between
  // the test and the end of Paint by code that takes the same gate.
  QvGateLock lock(in.mStateGate);
  if (in.mDisplay != nullptr && in.mDisplay->mDirectDraw) in.mDisplay->mDirectDraw->Paint(this, painter);
}

void QvWindow::moveEvent(QMoveEvent*) {
  if (mDisplay != nullptr) mDisplay->OnMove(x(), y());
}

void QvWindow::resizeEvent(QResizeEvent*) {
  // The bars and the margins are brought to the new size before the display hears of it in OnSize.
  PlaceScrollBars();
  // A full-screen window restored to its size gets its surfaces back.
  if (mDisplay != nullptr && mFullScreen && !isMinimized() && mDisplay->IsOpened())
    mDisplay->mInternal->mSubDisplays[0]->mRestoreSurfaces = true;
  if (mDisplay != nullptr) mDisplay->OnSize(width(), height());
}

// Reports the size on each show, even when no resize comes with it.
void QvWindow::showEvent(QShowEvent*) {
  if (mDisplay != nullptr) mDisplay->OnSize(width(), height());
}

void QvWindow::closeEvent(QCloseEvent* aEvent) {
  // Set before OnClose, so that code reached from there can already see that the window is
  // closing. Over a host the close is accepted without telling the display.
  mInClose = true;
  if (mDisplay != nullptr && !mOverHost) mDisplay->OnClose();
  aEvent->accept();
}

// The host's size is the child's.
bool QvWindow::eventFilter(QObject* aObject, QEvent* aEvent) {
  if (aObject == parentWidget() && aEvent->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  // The child stays at (0, 0) of its host when the host moves and gets no move event of its own,
  // so the host's move is passed on from here.
  if (aObject == parentWidget() && aEvent->type() == QEvent::Move && mDisplay != nullptr)
    mDisplay->OnMove(0, 0);
  // False lets the host handle the event as usual; the filter only listens.
  return false;
}

// Mouse, keys and commands ----------------------------------------------------------------------------

bool QvWindow::SubDisplayAt(QPoint aPoint, unsigned short* aSub) const {
  // Checked before the casts below, which would wrap: -1 would become 65535 and 65536 would become
  // 0. Negative positions do occur, as a drag goes on reporting the pointer outside the window.
  if (mDisplay == nullptr || aPoint.x() < 0 || aPoint.y() < 0 || aPoint.x() > 65535 || aPoint.y() > 65535)
    return false;
  // The index goes to a local first, so *aSub keeps its value on failure. Callers that ignore the
  // result, such as mouseMoveEvent, then go on with the last sub-display found.
  unsigned short sub = 0;
  if (mDisplay->GetSubDisplayIndex(static_cast<unsigned short>(aPoint.x()),
                                   static_cast<unsigned short>(aPoint.y()), sub) != QV_RESULT_OK)
    return false;
  *aSub = sub;
  return true;
}

void QvWindow::mousePressEvent(QMouseEvent* aEvent) {
  // A click activates the window, so that the keys pressed next are its own, also where no window
  // manager does that (they would go to the window that had the keyboard before).
  if (!mOverHost && !isActiveWindow()) activateWindow();
  if (aEvent->button() != Qt::LeftButton) return;  // the right button opens the menu on its release
  QPoint point = aEvent->position().toPoint();
  // The sub-display clicked here also becomes the target of the keys, the scroll bars and the
  // commands that follow. A press outside every sub-display starts no drag.
  if (!SubDisplayAt(point, &mCommandSubDisplay)) return;
  mDragging = true;
  // The first move of the drag is measured from this point.
  mLastX = point.x();
  mLastY = point.y();
  setCursor(mDragCursor);
}

void QvWindow::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton) return;
  if (mDragging) unsetCursor();
  mDragging = false;
}

void QvWindow::mouseMoveEvent(QMouseEvent* aEvent) {
  QPoint point = aEvent->position().toPoint();
  if (mDragging && mDisplay != nullptr) {
    if (aEvent->buttons() & Qt::LeftButton) {
      // Each event moves the image by the way since the last one: from (100, 50) to (103, 48) it
      // is Move(sub, 3, -2).
      mDisplay->Move(mCommandSubDisplay, point.x() - mLastX, point.y() - mLastY);
    } else {
      // The left button is up although no release ended the drag, so the drag ends here instead of
      // sticking to the pointer.
      mDragging = false;
      unsetCursor();
    }
  }
  // Kept without a drag as well, since UpdatePixelInfo reads the pointer's position from here,
  // also when a new frame and not the mouse calls for it.
  mLastX = point.x();
  mLastY = point.y();
  SubDisplayAt(point, &mPointerSubDisplay);
  UpdatePixelInfo();
}

// Qt sends the second press of a double click here and not to mousePressEvent, so it starts no
// drag. With several sub-displays it switches the focus on or off, with a single one it fits the
// image.
void QvWindow::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton || mDisplay == nullptr) return;
  SubDisplayAt(aEvent->position().toPoint(), &mCommandSubDisplay);
  if (mDisplay->GetSubDisplayCount() > 1)
    ToggleFocus();
  else
    mDisplay->ZoomFit(mCommandSubDisplay);
}

void QvWindow::wheelEvent(QWheelEvent* aEvent) {
  if (mDisplay == nullptr) return;
  if (!SubDisplayAt(aEvent->position().toPoint(), &mCommandSubDisplay)) return;
  // One event is one zoom step, whatever the size of the turn: 120 and 240 both zoom in once.
  if (aEvent->angleDelta().y() < 1)
    mDisplay->ZoomOut(mCommandSubDisplay);
  else
    mDisplay->ZoomIn(mCommandSubDisplay);
}

// Returns a menu without a parent, which the caller must delete, or null without a display or
// outside the sub-displays. It also makes the sub-display under aPoint the target of the command
// chosen next.
QMenu* QvWindow::MakeContextMenu(QPoint aPoint) {
  if (mDisplay == nullptr || !SubDisplayAt(aPoint, &mCommandSubDisplay)) return nullptr;
  QMenu* all = qvp::ui::BuildMenu(kContextMenu);
  bool focused = mDisplay->IsFocusedOnSubDisplay();
  // The order of kContextMenu counts here: its first pop-up is for the grid, its second for the
  // focused display.
  QMenu* menu = all->actions().at(focused ? 1 : 0)->menu();
  // Taken out of its parent, the menu outlives the deletion of the rest. The flags are passed
  // along because setParent would otherwise reset them and the menu would no longer be a pop-up.
  menu->setParent(nullptr, menu->windowFlags());
  delete all;
  auto item = [menu](int aId) { return qvp::ui::FindMenuItem(menu, aId); };
  unsigned short count = mDisplay->GetSubDisplayCount();
  item(ID_PROPERTIES)->setEnabled(mProperties == nullptr);
  item(ID_FOCUS)->setEnabled(count >= 2);
  // Only the pop-up of the focused display has this item, so the search may find nothing.
  if (QAction* lock = item(ID_LOCK_CENTER)) {
    bool locked = false;
    lock->setCheckable(true);
    lock->setChecked(mDisplay->IsCenterLocked(mCommandSubDisplay, locked) == QV_RESULT_OK && locked);
  }
  // ID_RESIZE_WINDOW in OnCommand asks for the same condition: a size can be taken from one image,
  // not from a grid of several.
  if (!focused && count > 1) item(ID_RESIZE_WINDOW)->setEnabled(false);
  return menu;
}

void QvWindow::contextMenuEvent(QContextMenuEvent* aEvent) {
  if (mOverHost) return;
  QMenu* menu = MakeContextMenu(aEvent->pos());
  if (menu == nullptr) return;
  activateWindow();
  // exec runs an event loop in which the window may be destroyed; self is null then. The menu has
  // no parent, so it still exists and is deleted here in either case.
  QPointer<QvWindow> self = this;
  QAction* chosen = menu->exec(aEvent->globalPos());
  // Read before the menu is deleted, since the chosen action belongs to it.
  int id = qvp::ui::MenuItemId(chosen);
  delete menu;
  if (self && id != 0) OnCommand(id);
}

// Callers must have checked mDisplay. The focus goes to the sub-display of the last click or
// command, or back to the grid.
void QvWindow::ToggleFocus() {
  if (mDisplay->GetSubDisplayCount() > 1)
    mDisplay->FocusOnSubDisplay(mCommandSubDisplay, !mDisplay->IsFocusedOnSubDisplay());
}

void QvWindow::keyPressEvent(QKeyEvent* aEvent) {
  if (mDisplay == nullptr) return;
  unsigned short sub = mCommandSubDisplay;
  unsigned short count = mDisplay->GetSubDisplayCount();
  switch (aEvent->key()) {
    case Qt::Key_Escape:
      // Queued, so that the window closes after this key event is done and not in the middle of
      // it.
      if (mFullScreen) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
      break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      if (mDisplay->IsFocusedOnSubDisplay() && count > 0) {
        // The order is a ring: of 4 sub-displays, Page Up goes from 0 to 3 and Page Down from 3 to
        // 0. The comparison with >= also brings an index left over from a larger count back to 0.
        unsigned short next = aEvent->key() == Qt::Key_PageUp ? (sub == 0 ? count - 1 : sub - 1)
                                                              : (sub + 1 >= count ? 0 : sub + 1);
        // The keys go on from the sub-display they reached.
        if (mDisplay->FocusOnSubDisplay(next, true) == QV_RESULT_OK) mCommandSubDisplay = next;
      }
      break;
    case Qt::Key_Home:
      mDisplay->Center(sub);
      break;
    case Qt::Key_Left:
      // The sign is that of a mouse drag: the left key shifts the image as dragging it 10 to the
      // left does.
      mDisplay->Move(sub, -10, 0);
      break;
    case Qt::Key_Up:
      mDisplay->Move(sub, 0, -10);
      break;
    case Qt::Key_Right:
      mDisplay->Move(sub, 10, 0);
      break;
    case Qt::Key_Down:
      mDisplay->Move(sub, 0, 10);
      break;
    // The plus keys, main and keypad, and '=' which carries '+'; the minus keys likewise. A zoom follows
    // the characters '+' and '-', not Insert or Execute, whose key codes share their numbers.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      mDisplay->ZoomIn(sub);
      break;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      mDisplay->ZoomOut(sub);
      break;
    default:
      // QWidget ignores a key it has no use for, so the parent widget gets its turn.
      QWidget::keyPressEvent(aEvent);
      break;
  }
}

void QvWindow::focusOutEvent(QFocusEvent* aEvent) {
  if (mOverHost) return QWidget::focusOutEvent(aEvent);
  if (mFullScreen) {
    // A full-screen window keeps the keyboard.
    activateWindow();
    // The base class is left out on purpose of this branch: the focus is taken back at once, and
    // no restore is left pending.
    setFocus();
    return;
  }
  QWidget::focusOutEvent(aEvent);
  // Only noted here; the next paintEvent turns it into a restore of the surfaces.
  mRestorePending = true;
}

void QvWindow::changeEvent(QEvent* aEvent) {
  QWidget::changeEvent(aEvent);
  if (aEvent->type() == QEvent::PaletteChange || aEvent->type() == QEvent::StyleChange) OnSettingChange();
}

void QvWindow::OnSettingChange() {
  // Index 0 relies on an opened display having at least one sub-display, so IsOpened must be asked
  // first. This only leaves a request; nothing is restored here.
  if (mDisplay != nullptr && mDisplay->IsOpened())
    mDisplay->mInternal->mSubDisplays[0]->mRestoreSurfaces = true;
}

void QvWindow::OnDisplayChange() {
  if (mDisplay != nullptr && mDisplay->IsOpened())
    mDisplay->mInternal->mSubDisplays[0]->mReinitDisplay = true;
}

void QvWindow::OnCommand(int aId) {
  if (mDisplay == nullptr) return;
  // Copied once, so that a dialog below still acts on the sub-display it was opened for, even if
  // mouse events change mCommandSubDisplay while it is open.
  unsigned short sub = mCommandSubDisplay;
  switch (aId) {
    case ID_PIXEL_INFO:
      // Cleared before the update: a frame shown during the update can then queue another one.
      // Cleared afterwards, that request would be lost and the title could stay behind.
      mPixelInfoQueued = false;
      UpdatePixelInfo();
      break;
    case ID_ZOOM_FIT:
    case ID_FIT:
      mDisplay->ZoomFit(sub);
      break;
    case ID_ZOOM_FULL_RES:
      mDisplay->ZoomFullRes(sub);
      break;
    case ID_ZOOM_IN:
      mDisplay->ZoomIn(sub);
      break;
    case ID_ZOOM_OUT:
      mDisplay->ZoomOut(sub);
      break;
    case ID_FOCUS:
      ToggleFocus();
      break;
    case ID_PROPERTIES:
      delete mProperties;
      // The dialog receives the address of a member of this window, so it must not outlive the
      // window; the destructor deletes it for that reason.
      mProperties = new QvProperties(this, *mDisplay, &mPointerSubDisplay);
      mProperties->Create(parentWidget());
      break;
    case ID_CLOSE_PROPERTIES: {
      // Cleared first: the dialog's destruction notifies again, and that notice finds none.
      QvProperties* properties = mProperties;
      mProperties = nullptr;
      delete properties;
      break;
    }
    case ID_ZOOM_USER: {
      QvZoomRatioDialog dialog(this);
      QPointer<QvWindow> self = this;
      // The order matters: the current ratio fills the dialog, which does not open if there is
      // none, and after the modal loop self is tested before mDisplay, a member of a window that
      // may be gone.
      if (mDisplay->GetZoomRatio(sub, dialog.mRatio) == QV_RESULT_OK && dialog.DoModal() == qvp::ui::IDOK &&
          self && mDisplay != nullptr)
        mDisplay->ZoomRatio(sub, dialog.mRatio);
      break;
    }
    case ID_BACKGROUND: {
      unsigned char red = 0, green = 0, blue = 0;
      mDisplay->GetBackgroundColor(red, green, blue);
      QPointer<QvWindow> self = this;
      // Red is in the lowest byte: 10, 20, 30 give 10 + 5120 + 1966080 = 1971210, and the shifts
      // by 8 and 16 below take the parts out again.
      std::optional<uint32_t> chosen = qvp::ui::ChooseColor(this, red + 256u * green + 65536u * blue);
      if (chosen && self && mDisplay != nullptr)
        mDisplay->SetBackgroundColor(uint8_t(*chosen), uint8_t(*chosen >> 8), uint8_t(*chosen >> 16));
      break;
    }
    case ID_RECENTER:
      mDisplay->Center(sub);
      break;
    case ID_RESIZE_WINDOW:
      // The index is compared with the count because mCommandSubDisplay may date from a display
      // with more sub-displays, and GetSubDisplayInfo is asked for a reference without a result to
      // check.
      if ((mDisplay->IsFocusedOnSubDisplay() || mDisplay->GetSubDisplayCount() == 1) &&
          sub < mDisplay->GetSubDisplayCount()) {
        const QvDisplayInfo& info = mDisplay->GetSubDisplayInfo(sub);
        mDisplay->Resize(static_cast<unsigned short>(info.mImageWidth),
                         static_cast<unsigned short>(info.mImageHeight));
      }
      break;
    default:
      break;
  }
}

// Pixel information -----------------------------------------------------------------------------------

void QvWindow::SetTitle(const QString& aTitle) {
  // The title is stored apart from the pixel text, so each can change without the other being
  // lost.
  mTitle = aTitle;
  RefreshTitle();
}

// Before the pointer was ever over the window there is no pixel information, and no separator.
void QvWindow::RefreshTitle() { setWindowTitle(mPixelText.isEmpty() ? mTitle : mTitle + " | " + mPixelText); }

// Follows the pointer back through the rectangles of the last shown frame to a pixel of the image,
// and reads its value from the copy of that frame. The title shows column, row and value, or N/A
// where the pointer is over no image.
void QvWindow::UpdatePixelInfo() {
  if (mDisplay == nullptr || !mDisplay->IsOpened()) return;
  QvDisplayEx::Internal& in = *mDisplay->mInternal;
  // The shown rectangles are in the device's coordinates: the desktop's for a windowed display, those
  // of its own screen, which the window covers from its corner, for a full-screen one.
  QPoint screen = mFullScreen ? QPoint(mLastX, mLastY) : mapToGlobal(QPoint(mLastX, mLastY));
  QString text = "N/A";
  {
    // The drawing threads replace the copy of the shown image under the same gate.
    QvGateLock lock(in.mStateGate);
    // The index may be older than the present set of sub-displays.
    if (mPointerSubDisplay < in.mSubDisplays.size()) {
      const QvDisplayInfo& r = *in.mSubDisplays[mPointerSubDisplay];
      const QvDisplayRect& d = r.mShownDestination;
      // The left and top edges belong to the image, the right and bottom ones do not. The ratio
      // must be above 0 because it divides below.
      if (screen.x() >= d.left && screen.x() < d.right && screen.y() >= d.top && screen.y() < d.bottom &&
          r.mZoomRatio > 0) {
        // With the destination's left at 100, a ratio of 2 and the source's left at 50, the screen
        // column 131 gives 31 / 2, cut to 15, plus 50: column 65.
        int64_t a = static_cast<int64_t>((screen.x() - d.left) / r.mZoomRatio) + r.mShownSource.left;
        int64_t b = static_cast<int64_t>((screen.y() - d.top) / r.mZoomRatio) + r.mShownSource.top;
        // This must hold before the offset is worked out, as that is unsigned and a negative
        // column or row would wrap.
        if (a >= 0 && a < r.mShownWidth && b >= 0 && b < r.mShownHeight) {
          uint64_t n = r.mShownBitDepth == 8 ? 1 : 2;
          // Packed pixels take 3 bytes for two. At a width of 640, column 3 of row 1 starts at 960
          // + 4 = 964; unpacked with 2 bytes each it starts at 1280 + 6 = 1286.
          uint64_t offset = r.mShownPacked != 0 && n == 2
                                ? (uint64_t(r.mShownWidth) * 3 * b) / 2 + (3 * a) / 2
                                : n * r.mShownWidth * b + n * a;
          uint32_t value = kUnreadable;
          const std::vector<uint8_t>& copy = r.mShownCopy;
          // A copy shorter than its sizes promise, or an empty one, leaves kUnreadable as the
          // value, with the position still shown.
          if (offset + n <= copy.size()) {
            if (n == 1) {
              value = copy[offset];
            } else {
              uint16_t w = uint16_t(copy[offset] | copy[offset + 1] << 8);
              // The bytes BC 3A 12 (hex) hold two packed pixels: the even one is 3ABC & FFF = ABC,
              // the odd one, read from the second byte on, is 123A >> 4 = 123. Unpacked samples
              // sit at the top of their 16 bits, so a 10-bit FFC0 becomes 1023.
              if (r.mShownPacked != 0)
                value = (a & 1) != 0 ? w >> 4 : w & 0xFFF;
              else
                value = r.mShownBitDepth == 10 ? w >> 6 : w >> 4;
            }
          }
          // Positions are shown counted from 1: column 65 appears as 66.
          text = QString::asprintf("%u,%u %u", unsigned(a + 1), unsigned(b + 1), value);
        }
      }
    }
  }
  // The gate is released by now, so no drawing thread waits while the title is set.
  mPixelText = text;
  RefreshTitle();
}

void QvWindow::PostPixelInfo() {
  // One request at most is queued: until OnCommand clears the flag, further calls return at once,
  // so a burst of frames costs the window's thread a single update.
  if (mOverHost || mPixelInfoQueued.exchange(true)) return;
  QPointer<QvWindow> self = this;
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->OnCommand(ID_PIXEL_INFO);
      },
      Qt::QueuedConnection);
}

// Scroll bars -----------------------------------------------------------------------------------------

namespace {
// One axis: the image from aImageLow to aImageHigh over the area from aAreaLow to aAreaHigh.
void ScrollAxis(int aImageLow, int aImageHigh, int aAreaLow, int aAreaHigh, int32_t* aRange,
                int32_t* aPosition) {
  // An image 1000 long over an area of 400, starting 200 before it, has d = -200: range 600,
  // position 200. Starting 50 inside the area, it has range 650, the part beyond the far edge, and
  // position 0.
  int d = aImageLow - aAreaLow;
  int imageSize = aImageHigh - aImageLow, areaSize = aAreaHigh - aAreaLow;
  int range = (imageSize - areaSize) + (d > 0 ? d : 0);
  // Dragged so far that the image's far edge is inside the area: the range reaches back to 0.
  bool farEdgeInside = d < 0 && areaSize > imageSize + d;
  // The same image starting 700 before the area ends at 300, inside it. The plain range of 600
  // could not hold the position 700, so the range grows to 700 and the bar stands at its end.
  if (farEdgeInside) range = -d;
  *aRange = range > 0 ? range : 0;
  *aPosition = range <= 0 ? 0 : farEdgeInside ? range : d > 0 ? 0 : -d;
}
}  // namespace

bool QvWindow::SetScrollBars(const QvDisplayRect& aImage, const QvDisplayRect& aArea) {
  {
    // Range and position of both axes change together under the lock, so ApplyScrollBars cannot
    // see half of an update.
    std::lock_guard<std::mutex> lock(mScrollMutex);
    ScrollAxis(aImage.left, aImage.right, aArea.left, aArea.right, &mScrollRangeX, &mScrollPosX);
    ScrollAxis(aImage.top, aImage.bottom, aArea.top, aArea.bottom, &mScrollRangeY, &mScrollPosY);
  }
  if (QThread::currentThread() == thread()) {
    ApplyScrollBars();
  } else {
    // A drawing thread never waits for the window's thread.
    QPointer<QvWindow> self = this;
    // The queued call carries no values: it reads those in force when it runs, so after several
    // quick calls the bars end at the latest state.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->ApplyScrollBars();
        },
        Qt::QueuedConnection);
  }
  return true;
}

// A bar that appeared stays, disabled while its range is 0, so the area does not jump back and forth; the
// area it takes is no longer the display's, which learns its new size through OnSize.
void QvWindow::ApplyScrollBars() {
  int32_t ranges[2], positions[2];
  {
    // Copied out so that the bars are changed without the lock. The mutex is not recursive, and a
    // Scroll reached from a bar would lock it again.
    std::lock_guard<std::mutex> lock(mScrollMutex);
    ranges[0] = mScrollRangeX;
    ranges[1] = mScrollRangeY;
    positions[0] = mScrollPosX;
    positions[1] = mScrollPosY;
  }
  bool appeared = false;
  for (int axis = 0; axis < 2; ++axis) {
    QScrollBar* bar = axis == 0 ? mHorizontalBar : mVerticalBar;
    // isHidden tells whether the bar itself was hidden; isVisible would also be false for a bar
    // already shown in a window that is not on screen yet.
    if (ranges[axis] > 0 && bar->isHidden() && !mOverHost) {
      bar->show();
      appeared = true;
    }
    // The values come from the view, so the bar must not announce them as changes.
    QSignalBlocker block(bar);
    bar->setEnabled(ranges[axis] > 0);
    // The range goes before the value, because setValue cuts to the range in force: position 200
    // would become 100 under an old range of 100.
    bar->setRange(0, ranges[axis]);
    bar->setValue(positions[axis]);
  }
  if (!appeared) return;
  PlaceScrollBars();
  QPointer<QvWindow> self = this;
  // Queued, so that OnSize runs after the caller of SetScrollBars has returned and not inside its
  // call.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self && self->mDisplay != nullptr) self->mDisplay->OnSize(self->width(), self->height());
      },
      Qt::QueuedConnection);
}

void QvWindow::PlaceScrollBars() {
  if (mHorizontalBar == nullptr) return;
  int barHeight = mHorizontalBar->isHidden() ? 0 : mHorizontalBar->sizeHint().height();
  int barWidth = mVerticalBar->isHidden() ? 0 : mVerticalBar->sizeHint().width();
  setContentsMargins(0, 0, barWidth, barHeight);
  // In a window of 800 x 600 with both bars 16 thick, this one is at (0, 584) and 784 wide, the
  // vertical one at (784, 0) and 584 high; the corner between them stays free. A hidden bar counts
  // as 0 and leaves its room to the other.
  if (barHeight > 0) mHorizontalBar->setGeometry(0, height() - barHeight, width() - barWidth, barHeight);
  if (barWidth > 0) mVerticalBar->setGeometry(width() - barWidth, 0, barWidth, height() - barHeight);
}

// Returns how far the image moves, which is opposite to the bar: going up or left is positive. The
// caller must hold mScrollMutex, as the position may be written.
int QvWindow::ScrollDelta(int aCode, int aRange, int32_t* aPosition, int aNewPosition) {
  switch (aCode) {
    case LINE_UP:
      return 1;
    case LINE_DOWN:
      return -1;
    case PAGE_UP:
      // A page is a twentieth of the range but at least 10: a range of 600 gives 30, a range of
      // 100 gives 10 instead of 5.
      return std::max(aRange / 20, 10);
    case PAGE_DOWN:
      return std::min(-(aRange / 20), -10);
    case THUMB_POSITION: {
      // Releasing the thumb at 260 after 200 gives -60. The new position is stored at once, so
      // that a further scroll counts from it.
      int delta = *aPosition - aNewPosition;
      *aPosition = aNewPosition;
      return delta;
    }
    default:
      return 0;  // tracking and the end of a scroll move nothing
  }
}

void QvWindow::Scroll(bool aVertical, int aCode, int aNewPosition) {
  if (mDisplay == nullptr) return;
  int delta;
  {
    // The lock covers the delta alone. Move runs without it, since a move may lead to
    // SetScrollBars, which takes the same mutex.
    std::lock_guard<std::mutex> lock(mScrollMutex);
    delta = aVertical ? ScrollDelta(aCode, mScrollRangeY, &mScrollPosY, aNewPosition)
                      : ScrollDelta(aCode, mScrollRangeX, &mScrollPosX, aNewPosition);
  }
  // While the thumb is dragged the scroll ends here, before the bars are set again, which would
  // pull the thumb back under the pointer.
  if (delta == 0) return;
  mDisplay->Move(mCommandSubDisplay, aVertical ? 0 : delta, aVertical ? delta : 0);
  // The bar moved itself after its action: it shows the view's position again.
  QPointer<QvWindow> self = this;
  // Queued because Qt reports an action before the bar takes its own step; set right now, the
  // position would be overwritten by that step.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->ApplyScrollBars();
      },
      Qt::QueuedConnection);
}
