// Time-outs on the injectable monotonic clock.
#include "Timeout.h"

#include <qvp/clock.h>

void Timeout::Start() { mDeadline = qvp::Now100ns() + mDuration; }

bool Timeout::IsExpired() const { return qvp::Now100ns() >= mDeadline; }

uint32_t Timeout::GetRemaining_ms() const {
  int64_t lNow = qvp::Now100ns();
  if (lNow >= mDeadline) return 0;
  return uint32_t((mDeadline - lNow) / 10000);
}
