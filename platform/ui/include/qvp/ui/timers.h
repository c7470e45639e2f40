// Window timers behind an interface: a window sets and kills timers by identifier and is told
// OnTimer(id) when one is due. Windows run them on QTimer; while a test holds ScopedClockTimers,
// windows made from then on run them on the clock in force instead, so that advancing a TestClock
// fires the due timers, in the order they fell due.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <memory>

QV_INTERNAL_BEGIN
namespace qvp::ui {

class TimerTarget {
 public:
  virtual void OnTimer(uint32_t aId) = 0;

 protected:
  ~TimerTarget() = default;
};

class WindowTimers {
 public:
  virtual ~WindowTimers() = default;
  // Starts the timer, or restarts it with the new period.
  virtual void SetTimer(uint32_t aId, uint32_t aMs) = 0;
  virtual void KillTimer(uint32_t aId) = 0;
};

// The timers of one window: on QTimer, or on the clock while ScopedClockTimers is held.
std::unique_ptr<WindowTimers> MakeWindowTimers(TimerTarget& aTarget);

// For tests on the user-interface thread. A due timer fires once however far the clock moved (like a
// window timer, which does not queue up missed periods) and is due again one period after that
// reading. Timers fire only when the thread that made the scope moves the clock: a move on another
// thread leaves them due until the next move on that one. OnTimer runs while the clock tells its
// listeners: it must not make or remove a clock listener (waits do), nor move the clock.
class ScopedClockTimers {
 public:
  ScopedClockTimers();
  ~ScopedClockTimers();
  ScopedClockTimers(const ScopedClockTimers&) = delete;
  ScopedClockTimers& operator=(const ScopedClockTimers&) = delete;
};

}  // namespace qvp::ui
QV_INTERNAL_END
