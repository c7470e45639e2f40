// The injectable monotonic clock behind every time-out, deadline, rate and timer of the kit.
// Production code reads the clock in force; tests install a TestClock and advance it instead of
// sleeping. The wall clock is used only where a time is shown, stored or sent.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

QV_INTERNAL_BEGIN
namespace qvp {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in 100-ns units; only differences between readings mean anything.
  virtual int64_t Now100ns() const = 0;
};

// The clock in force (the system's monotonic clock unless a test installed another).
Clock& CurrentClock();
// The system's monotonic clock, whatever clock is in force.
Clock& SystemClock();
inline int64_t Now100ns() { return CurrentClock().Now100ns(); }
// Milliseconds of the clock in force, wrapping at 32 bits like a tick counter.
inline uint32_t TickCountMs() { return static_cast<uint32_t>(Now100ns() / 10000); }

// Wall-clock time in 100-ns units since 1601-01-01 (the system time of records and files).
int64_t WallNow100ns();

// A clock that only moves when told to. Moving the clock in force wakes whatever sleeps on it.
class TestClock : public Clock {
 public:
  explicit TestClock(int64_t aStart100ns = 1'000'000'000) : mNow(aStart100ns) {}
  int64_t Now100ns() const override;
  void Advance100ns(int64_t aDelta);
  void AdvanceMs(int64_t aMs) { Advance100ns(aMs * 10000); }

 private:
  int64_t mNow;
};

// Installs a clock for the life of the object, then restores the previous one. Both changes wake
// whatever sleeps on the clock in force.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& aClock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* mPrevious;
};

// Anything that sleeps until a time of the clock in force registers one of these: it is told after
// the test clock in force moved or another clock was installed, and then reads the clock again. It
// is called with the listener list locked: it must not add or remove listeners, and whoever moves or
// installs a clock must not hold a lock that a listener takes.
class ClockListener {
 public:
  virtual void ClockChanged() = 0;

 protected:
  ~ClockListener() = default;
};
void AddClockListener(ClockListener& aListener);
void RemoveClockListener(ClockListener& aListener);

// Sleeps aMilliseconds of the clock in force: the system clock's time, or until a test has moved its
// clock that far. aStarted (may be null) is called once the pause is set up, so that a test told of
// it can move its clock and the pause sees the move.
void PauseOnClock(uint32_t aMilliseconds, void (*aStarted)(uint32_t aMilliseconds));

// A time limit. On the clock in force (no clock given) it survives a change of clock: the time that
// was left at the last reading carries over to the new clock. Not shared between threads.
class Deadline {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  // aTimeout100ns < 0: no limit.
  explicit Deadline(int64_t aTimeout100ns, const Clock* aClock = nullptr);
  bool IsLimited() const { return mLeft != kNever; }
  // Time left in 100-ns units, 0 once passed, kNever without a limit.
  int64_t Remaining100ns();

 private:
  const Clock* mClock;
  uint64_t mEpoch;
  int64_t mEnd;
  int64_t mLeft;
};

}  // namespace qvp
QV_INTERNAL_END
