// The record of a device's silence: found, heard, forgotten, and the tries it leaves an exchange.
#include "DeviceSilence.h"

#include <qvp/clock.h>

#include <algorithm>

void DeviceSilence::Found(int64_t aBegun, uint32_t aTries, uint32_t aTimeout) {
  if (mHeardAt.load(std::memory_order_acquire) > aBegun) return;
  mStands.store(int64_t(aTries) * int64_t(aTimeout) * 10000, std::memory_order_relaxed);
  mFoundAt.store(qvp::Now100ns(), std::memory_order_relaxed);
  mInARow.fetch_add(1, std::memory_order_acq_rel);
  mSilent.store(true, std::memory_order_release);
}

void DeviceSilence::Heard() {
  // Once per datagram batch of a stream: the clock is read, but the flag is written only when it changes.
  mHeardAt.store(qvp::Now100ns(), std::memory_order_release);
  if (mSilent.load(std::memory_order_relaxed)) {
    mSilent.store(false, std::memory_order_release);
    mInARow.store(0, std::memory_order_release);
  }
}

void DeviceSilence::Forget() {
  mSilent.store(false, std::memory_order_release);
  mInARow.store(0, std::memory_order_release);
}

bool DeviceSilence::IsRecent() const {
  if (!IsSilent()) return false;
  return qvp::Now100ns() - mFoundAt.load(std::memory_order_relaxed) < mStands.load(std::memory_order_relaxed);
}

void DeviceSilence::Plan(uint32_t aTries, uint32_t aTimeout, uint32_t aRequestTimeout, uint32_t& aSends,
                         uint32_t& aLastWait) const {
  aSends = aTries;
  aLastWait = aTimeout;
  if (!IsRecent()) return;
  aSends = 1;
  const int64_t lHeardAt = mHeardAt.load(std::memory_order_acquire);
  if (lHeardAt == 0) return;
  // In milliseconds, rounded up.
  const int64_t lQuietLeft = (lHeardAt + int64_t(aRequestTimeout) * 10000 - qvp::Now100ns() + 9999) / 10000;
  const int64_t lQuestion = int64_t(aTries) * int64_t(aTimeout);
  if (lQuietLeft > int64_t(aTimeout)) aLastWait = uint32_t(std::min(lQuietLeft, lQuestion));
}
