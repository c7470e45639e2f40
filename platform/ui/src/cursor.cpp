// The wait cursor behind its handler.
#include "qvp/ui/cursor.h"

#include <QApplication>
#include <QCursor>

namespace qvp::ui {
namespace {

// Sends wait-cursor requests to the installed handler, or to Qt's override cursor when there is
// none, with WaitCursor's constructor and destructor bracketing the wait.
CursorHandler* gCursorHandler = nullptr;

void SetWait(bool aWait) {
  if (gCursorHandler != nullptr) {
    gCursorHandler->SetWait(aWait);
    return;
  }
  // Override cursors need a QApplication, so a console process or one without an application skips
  // the request.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  if (aWait) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace

CursorHandler* SetCursorHandler(CursorHandler* aHandler) {
  CursorHandler* lPrevious = gCursorHandler;
  gCursorHandler = aHandler;
  return lPrevious;
}

WaitCursor::WaitCursor() { SetWait(true); }
WaitCursor::~WaitCursor() { SetWait(false); }

}  // namespace qvp::ui
