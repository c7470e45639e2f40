// Fifo: the drivers' queue of whole packets. The receive path copies packets in without blocking;
// readers take one packet at a time and wait for one to arrive, at most the queue's time-out on the
// clock in force.
#pragma once

#include <qvp/waitable.h>

#include <cstdint>
#include <mutex>

class Fifo {
 public:
  Fifo();
  virtual ~Fifo();
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Makes the ring of aSize bytes (an odd size is used one byte shorter, so that the 2-byte length of
  // a record never straddles the end). QV_STATUS_NOT_ENOUGH_MEMORY for 0 or a failed allocation.
  uint32_t Allocate(uint32_t aSize);
  void SetTimeout(uint32_t aMilliseconds);

  // Stores a record, discarding every stored record first when it does not fit. A record that could
  // never fit (above 65535 bytes or above the ring size - 4) is dropped and the queue kept.
  void Push(const void* aData, uint32_t aSize);
  // Stores a record only when it fits; false leaves the queue unchanged.
  bool Push2(const void* aData, uint32_t aSize);
  // Waits for a record and copies at most *aSize bytes of it (the rest of a longer record is lost);
  // *aSize becomes the number copied. QV_STATUS_TIMEOUT (size unchanged) when none came in time,
  // QV_STATUS_DEVICE_RESET (size 0) when the queue was emptied while this reader waited.
  uint32_t Pop(void* aData, uint32_t* aSize);
  // Empties the queue and wakes every waiting reader.
  void Reset();

  // A reader waits for a record now.
  bool HasWaiter() const;

  // The semaphore readers wait on: lets a test know that a reader really waits.
  qvp::Handle WaitHandle() const { return mSemaphore; }

 private:
  static constexpr uint32_t kMaxRecord = 0xFFFF;

  uint32_t FreeSpace() const;
  bool Store(const void* aData, uint32_t aSize, bool aDiscardOnOverflow);
  void DiscardAll();
  uint32_t Wrap(uint32_t aOffset) const { return aOffset >= mSize ? aOffset - mSize : aOffset; }

  int64_t mTimeout;  // relative, in negative 100-ns units
  uint8_t* mBuffer = nullptr;
  uint32_t mWrite = 0;
  uint32_t mRead = 0;
  uint32_t mSize = 0;
  // Guards everything below and the offsets. Never held while waiting on the semaphore.
  mutable std::mutex mLock;
  qvp::Handle mSemaphore;
  uint32_t mRecordCount = 0;
  uint32_t mStaleCount = 0;
  uint32_t mWaiterCount = 0;
};
