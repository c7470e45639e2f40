// The record of a device's silence: found, heard, forgotten, and the tries it leaves an exchange.
#include "DeviceSilence.h"

#include <qvp/clock.h>

#include <algorithm>

void DeviceSilence::Found(int64_t aBegun, uint32_t aTries, uint32_t aTimeout) {
  std::lock_guard<std::mutex> lGuard(mLock);
  if (mHeardAt > aBegun) return;
  mStands = int64_t(aTries) * int64_t(aTimeout) * 10000;
  mFoundAt = qvp::Now100ns();
  ++mInARow;
  mSilent = true;
}

void DeviceSilence::Heard() {
  // Once per datagram batch of a stream: one uncontended lock beside the clock's reading.
  std::lock_guard<std::mutex> lGuard(mLock);
  mHeardAt = qvp::Now100ns();
  mSilent = false;
  mInARow = 0;
}

void DeviceSilence::Forget() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mSilent = false;
  mInARow = 0;
}

bool DeviceSilence::IsSilent() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mSilent;
}

uint32_t DeviceSilence::FindingsInARow() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mInARow;
}

bool DeviceSilence::IsRecent() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return IsRecentLocked(qvp::Now100ns());
}

bool DeviceSilence::IsRecentLocked(int64_t aNow) const { return mSilent && aNow - mFoundAt < mStands; }

void DeviceSilence::Plan(uint32_t aTries, uint32_t aTimeout, uint32_t aRequestTimeout, uint32_t& aSends,
                         uint32_t& aLastWait) const {
  aSends = aTries;
  aLastWait = aTimeout;
  std::lock_guard<std::mutex> lGuard(mLock);
  const int64_t lNow = qvp::Now100ns();
  if (!IsRecentLocked(lNow)) return;
  aSends = 1;
  if (mHeardAt == 0) return;
  // In milliseconds, rounded up.
  const int64_t lQuietLeft = (mHeardAt + int64_t(aRequestTimeout) * 10000 - lNow + 9999) / 10000;
  const int64_t lQuestion = int64_t(aTries) * int64_t(aTimeout);
  if (lQuietLeft > int64_t(aTimeout)) aLastWait = uint32_t(std::min(lQuietLeft, lQuestion));
}
