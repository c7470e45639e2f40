// A deadline of the receive engine and of the serial port's polling receive: a duration in 100-ns
// units, started against the kit's monotonic clock, so a step of the system clock moves no deadline.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

class QV_INTERNAL Timeout {
 public:
  Timeout() : mDeadline(0), mDuration(0) {}
  virtual ~Timeout() {}

  // Setting does not restart the deadline.
  void Set_ms(uint32_t aMs) { mDuration = int64_t(aMs) * 10000; }
  void Set_us(uint32_t aUs) { mDuration = int64_t(aUs) * 10; }

  void Start();
  bool IsExpired() const;
  // Whole milliseconds left; 0 once expired.
  uint32_t GetRemaining_ms() const;
  // The same against a reading aNow of the clock that the caller already took (several deadlines
  // checked at one instant).
  void Start(int64_t aNow) { mDeadline = aNow + mDuration; }
  bool IsExpired(int64_t aNow) const { return aNow >= mDeadline; }
  // Whether aThen (a reading of the same clock) lies within one duration before aNow.
  bool IsWithin(int64_t aThen, int64_t aNow) const { return aNow - aThen < mDuration; }
  uint32_t GetRemaining_ms(int64_t aNow) const {
    return aNow >= mDeadline ? 0 : uint32_t((mDeadline - aNow) / 10000);
  }

 private:
  int64_t mDeadline;  // monotonic time, 100-ns units; 0 lies in the past, so a new Timeout is expired
  int64_t mDuration;
};
