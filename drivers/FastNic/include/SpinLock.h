// SpinLock: a lock that shows in memory who holds it and how often it was taken and released, for
// the serial tracer's diagnostics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

class SpinLock {
 public:
  // aAtDispatch: the caller already runs at dispatch level (kept for the callers' sake; nothing is
  // raised in user space).
  void Lock(bool aAtDispatch, uint32_t aTag) {
    (void)aAtDispatch;
    mLock.lock();
    mState |= 1;
    ++mLockCount;
    mLastTag = aTag;
  }
  // The tag is not kept.
  void Unlock(uint32_t aTag) {
    (void)aTag;
    mState &= ~1u;
    ++mUnlockCount;
    mLock.unlock();
  }

  // Read by the holder, or after the lock was let go.
  uint32_t State() const { return mState; }
  uint32_t LockCount() const { return mLockCount; }
  uint32_t UnlockCount() const { return mUnlockCount; }
  uint32_t LastTag() const { return mLastTag; }

 private:
  std::mutex mLock;
  uint32_t mState = 0;
  uint32_t mLockCount = 0;
  uint32_t mUnlockCount = 0;
  uint32_t mLastTag = 0;
};
