// The injectable monotonic clock behind every time-out, deadline, rate and timer of the kit.
// Production code reads the clock in force; tests install a TestClock and advance it instead of
// sleeping. The wall clock is used only where a time is shown, stored or sent.
#pragma once

#include <cstdint>

namespace qvp {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in 100-ns units; only differences between readings mean anything.
  virtual int64_t Now100ns() const = 0;
};

// The clock in force (the system's monotonic clock unless a test installed another).
Clock& CurrentClock();
inline int64_t Now100ns() { return CurrentClock().Now100ns(); }
// Milliseconds of the clock in force, wrapping at 32 bits like a tick counter.
inline uint32_t TickCountMs() { return static_cast<uint32_t>(Now100ns() / 10000); }

// Wall-clock time in 100-ns units since 1601-01-01 (the system time of records and files).
int64_t WallNow100ns();

// A clock that only moves when told to.
class TestClock : public Clock {
 public:
  explicit TestClock(int64_t aStart100ns = 1'000'000'000) : mNow(aStart100ns) {}
  int64_t Now100ns() const override;
  void Advance100ns(int64_t aDelta);
  void AdvanceMs(int64_t aMs) { Advance100ns(aMs * 10000); }

 private:
  int64_t mNow;
};

// Installs a clock for the life of the object, then restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& aClock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* mPrevious;
};

}  // namespace qvp
