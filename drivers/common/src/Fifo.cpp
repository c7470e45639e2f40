// The packet queue: a byte ring of length-prefixed records and a counting semaphore, one signal per
// stored record; signals of discarded records are consumed by readers without taking a record.
#include "Fifo.h"

#include <qvp/trace.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "DriverIoctl.h"

namespace {

// Passes variable-length packets from writers to readers through a byte ring, with a semaphore
// that readers wait on. Store writes a record under mLock and then signals; Pop waits, takes the
// lock and removes the oldest record. Discarding cannot recall signals already given, so
// mStaleCount tells Pop how many to swallow. Allocate must succeed before a record can be stored.
constexpr int64_t kTicksPerMs = 10000;

}  // namespace

Fifo::Fifo() : mTimeout(-1000 * kTicksPerMs), mSemaphore(qvp::CreateSemaphore(0, 0x7FFFFFFF)) {}

Fifo::~Fifo() {
  delete[] mBuffer;
  qvp::CloseHandle(mSemaphore);
}

uint32_t Fifo::Allocate(uint32_t aSize) {
  std::lock_guard<std::mutex> lGuard(mLock);
  // Records are padded to an even length, so in an even ring a 2-byte length never splits at the
  // end.
  aSize &= ~1u;
  uint8_t* lBuffer = aSize == 0 ? nullptr : new (std::nothrow) uint8_t[aSize];
  if (lBuffer == nullptr || mSemaphore == 0) {
    delete[] lBuffer;
    qvp::Trace("Fifo::Allocate - Not enough memory\n");
    return QV_STATUS_NOT_ENOUGH_MEMORY;
  }
  delete[] mBuffer;
  mBuffer = lBuffer;
  mSize = aSize;
  mRead = mWrite = 0;
  return QV_STATUS_SUCCESS;
}

void Fifo::SetTimeout(uint32_t aMilliseconds) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mTimeout = -int64_t(aMilliseconds) * kTicksPerMs;
}

// Needs mLock held. Equal offsets mean empty; in a ring of 100, read 20 and write 60 leave 100 -
// 60 + 20 = 60 bytes.
uint32_t Fifo::FreeSpace() const {
  if (mRead == mWrite) return mSize;
  return mRead > mWrite ? mRead - mWrite : mSize - mWrite + mRead;
}

void Fifo::DiscardAll() {
  mStaleCount += mRecordCount;
  mRecordCount = 0;
  mRead = mWrite = 0;
}

bool Fifo::Store(const void* aData, uint32_t aSize, bool aDiscardOnOverflow) {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    // 2 length bytes, at most 1 padding byte, and 2 bytes that always stay free so that a full ring
    // never shows equal offsets: such a record could never be stored.
    if (mBuffer == nullptr || aSize > kMaxRecord || uint64_t(aSize) + 4 > mSize) return false;
    // In an empty ring of 100, a 96-byte record takes 98 and fits; 97 bytes were already refused
    // above, before anything is discarded.
    if (FreeSpace() <= aSize + 3) {
      if (!aDiscardOnOverflow) return false;
      DiscardAll();
    }
    mBuffer[mWrite] = uint8_t(aSize);
    mBuffer[mWrite + 1] = uint8_t(aSize >> 8);
    mWrite = Wrap(mWrite + 2);
    // With 4 bytes left before the end, a 10-byte record is split into 4 and 6.
    const uint32_t lFirst = std::min(aSize, mSize - mWrite);
    memcpy(mBuffer + mWrite, aData, lFirst);
    memcpy(mBuffer, static_cast<const uint8_t*>(aData) + lFirst, aSize - lFirst);
    mWrite = Wrap(mWrite + ((aSize + 1) & ~1u));
    ++mRecordCount;
  }
  qvp::ReleaseSemaphore(mSemaphore, 1);
  return true;
}

void Fifo::Push(const void* aData, uint32_t aSize) { Store(aData, aSize, true); }

bool Fifo::Push2(const void* aData, uint32_t aSize) { return Store(aData, aSize, false); }

uint32_t Fifo::Pop(void* aData, uint32_t* aSize) {
  for (;;) {
    int64_t lTimeout;
    {
      std::lock_guard<std::mutex> lGuard(mLock);
      ++mWaiterCount;
      lTimeout = mTimeout;
    }
    const qvp::WaitResult lWait = qvp::WaitForObject(mSemaphore, uint32_t(-lTimeout / kTicksPerMs));
    std::lock_guard<std::mutex> lGuard(mLock);
    --mWaiterCount;
    if (lWait.mStatus != qvp::WaitStatus::kSignaled) return QV_STATUS_TIMEOUT;
    if (mStaleCount != 0) {
      --mStaleCount;
      // The next wait starts with the full time-out again.
      continue;
    }
    if (mRead == mWrite) {
      qvp::Trace("Pop - return QV_STATUS_DEVICE_RESET\n");
      *aSize = 0;
      return QV_STATUS_DEVICE_RESET;
    }
    --mRecordCount;
    const uint32_t lLength = mBuffer[mRead] | (uint32_t(mBuffer[mRead + 1]) << 8);
    const uint32_t lData = Wrap(mRead + 2);
    // A longer record is cut to the caller's size and the rest is lost, since mRead moves past the
    // whole record.
    const uint32_t lCopied = std::min(lLength, *aSize);
    const uint32_t lFirst = std::min(lCopied, mSize - lData);
    memcpy(aData, mBuffer + lData, lFirst);
    memcpy(static_cast<uint8_t*>(aData) + lFirst, mBuffer, lCopied - lFirst);
    mRead = Wrap(lData + ((lLength + 1) & ~1u));
    *aSize = lCopied;
    return QV_STATUS_SUCCESS;
  }
}

void Fifo::Reset() {
  std::lock_guard<std::mutex> lGuard(mLock);
  DiscardAll();
  // These signals are not counted as stale, so a waiter that takes one finds the ring empty and
  // returns QV_STATUS_DEVICE_RESET.
  if (mWaiterCount != 0) qvp::ReleaseSemaphore(mSemaphore, mWaiterCount);
}

bool Fifo::HasWaiter() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mWaiterCount != 0;
}
