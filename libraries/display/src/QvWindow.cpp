// The display's window and its hooks.
#include "QvWindow.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QThread>
#include <algorithm>

#include "DisplayInternal.h"

QvWindow::QvWindow(QvDisplayEx* aDisplay, bool aFullScreen, QWidget* aParent, bool aOverHost)
    : QWidget(aParent, aOverHost || aParent == nullptr ? Qt::WindowFlags() : Qt::Window),
      mDisplay(aDisplay),
      mFullScreen(aFullScreen),
      mOverHost(aOverHost) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (mOverHost) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    aParent->installEventFilter(this);
  }
  // The bars of an own window; they show with the first range above 0 (never over a host).
  for (bool vertical : {false, true}) {
    auto* bar = new QScrollBar(vertical ? Qt::Vertical : Qt::Horizontal, this);
    bar->setCursor(Qt::ArrowCursor);
    bar->hide();
    bar->setEnabled(false);
    (vertical ? mVerticalBar : mHorizontalBar) = bar;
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
  mDisplay->OnCreate();
}

QvWindow::~QvWindow() {
  if (!mOverHost) ForgetOwnWindow();
}

void QvWindow::paintEvent(QPaintEvent*) {
  if (mDisplay == nullptr) return;
  QvDisplayEx::Internal& in = *mDisplay->mInternal;
  QPainter painter(this);
  QvGateLock lock(in.mStateGate);
  if (in.mDisplay != nullptr && in.mDisplay->mDirectDraw) in.mDisplay->mDirectDraw->Paint(this, painter);
}

void QvWindow::moveEvent(QMoveEvent*) {
  if (mDisplay != nullptr) mDisplay->OnMove(x(), y());
}

void QvWindow::resizeEvent(QResizeEvent*) {
  PlaceScrollBars();
  if (mDisplay != nullptr) mDisplay->OnSize(width(), height());
}

void QvWindow::showEvent(QShowEvent*) {
  if (mDisplay != nullptr) mDisplay->OnSize(width(), height());
}

void QvWindow::closeEvent(QCloseEvent* aEvent) {
  mInClose = true;
  if (mDisplay != nullptr && !mOverHost) mDisplay->OnClose();
  aEvent->accept();
}

// The host's size is the child's.
bool QvWindow::eventFilter(QObject* aObject, QEvent* aEvent) {
  if (aObject == parentWidget() && aEvent->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (aObject == parentWidget() && aEvent->type() == QEvent::Move && mDisplay != nullptr)
    mDisplay->OnMove(0, 0);
  return false;
}

// Scroll bars -----------------------------------------------------------------------------------------

namespace {
// One axis: the image from aImageLow to aImageHigh over the area from aAreaLow to aAreaHigh.
void ScrollAxis(int aImageLow, int aImageHigh, int aAreaLow, int aAreaHigh, int32_t* aRange,
                int32_t* aPosition) {
  int d = aImageLow - aAreaLow;
  int imageSize = aImageHigh - aImageLow, areaSize = aAreaHigh - aAreaLow;
  int range = (imageSize - areaSize) + (d > 0 ? d : 0);
  // Dragged so far that the image's far edge is inside the area: the range reaches back to 0.
  bool farEdgeInside = d < 0 && areaSize > imageSize + d;
  if (farEdgeInside) range = -d;
  *aRange = range > 0 ? range : 0;
  *aPosition = range <= 0 ? 0 : farEdgeInside ? range : d > 0 ? 0 : -d;
}
}  // namespace

bool QvWindow::SetScrollBars(const QvDisplayRect& aImage, const QvDisplayRect& aArea) {
  {
    std::lock_guard<std::mutex> lock(mScrollMutex);
    ScrollAxis(aImage.left, aImage.right, aArea.left, aArea.right, &mScrollRangeX, &mScrollPosX);
    ScrollAxis(aImage.top, aImage.bottom, aArea.top, aArea.bottom, &mScrollRangeY, &mScrollPosY);
  }
  if (QThread::currentThread() == thread()) {
    ApplyScrollBars();
  } else {
    // A drawing thread never waits for the window's thread.
    QPointer<QvWindow> self = this;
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
    std::lock_guard<std::mutex> lock(mScrollMutex);
    ranges[0] = mScrollRangeX;
    ranges[1] = mScrollRangeY;
    positions[0] = mScrollPosX;
    positions[1] = mScrollPosY;
  }
  bool appeared = false;
  for (int axis = 0; axis < 2; ++axis) {
    QScrollBar* bar = axis == 0 ? mHorizontalBar : mVerticalBar;
    if (ranges[axis] > 0 && bar->isHidden() && !mOverHost) {
      bar->show();
      appeared = true;
    }
    QSignalBlocker block(bar);
    bar->setEnabled(ranges[axis] > 0);
    bar->setRange(0, ranges[axis]);
    bar->setValue(positions[axis]);
  }
  if (!appeared) return;
  PlaceScrollBars();
  QPointer<QvWindow> self = this;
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
  if (barHeight > 0) mHorizontalBar->setGeometry(0, height() - barHeight, width() - barWidth, barHeight);
  if (barWidth > 0) mVerticalBar->setGeometry(width() - barWidth, 0, barWidth, height() - barHeight);
}

int QvWindow::ScrollDelta(int aCode, int aRange, int32_t* aPosition, int aNewPosition) {
  switch (aCode) {
    case LINE_UP:
      return 1;
    case LINE_DOWN:
      return -1;
    case PAGE_UP:
      return std::max(aRange / 20, 10);
    case PAGE_DOWN:
      return std::min(-(aRange / 20), -10);
    case THUMB_POSITION: {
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
    std::lock_guard<std::mutex> lock(mScrollMutex);
    delta = aVertical ? ScrollDelta(aCode, mScrollRangeY, &mScrollPosY, aNewPosition)
                      : ScrollDelta(aCode, mScrollRangeX, &mScrollPosX, aNewPosition);
  }
  if (delta == 0) return;
  mDisplay->Move(mMouseSubDisplay, aVertical ? 0 : delta, aVertical ? delta : 0);
  // The bar moved itself after its action: it shows the view's position again.
  QPointer<QvWindow> self = this;
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->ApplyScrollBars();
      },
      Qt::QueuedConnection);
}
