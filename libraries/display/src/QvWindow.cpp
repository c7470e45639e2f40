// The display's window and its hooks.
#include "QvWindow.h"

#include <QCloseEvent>
#include <QPainter>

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
