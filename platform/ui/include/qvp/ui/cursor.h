// The wait cursor of a long command, behind a handler as message boxes are: by default the
// application's override cursor; tests install a handler that records it.
#pragma once

#include <qvp/visibility.h>

QV_INTERNAL_BEGIN
namespace qvp::ui {

class CursorHandler {
 public:
  // aWait: the command starts (true) or has ended (false); calls nest.
  virtual void SetWait(bool aWait) = 0;

 protected:
  ~CursorHandler() = default;
};

// Installs a handler (null: the application's override cursor) and answers the one it replaces.
CursorHandler* SetCursorHandler(CursorHandler* aHandler);

// Shows the wait cursor for its life.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace qvp::ui
QV_INTERNAL_END
