// A thread standing in for the receive engine in the buffer tests: it takes receptions in the order
// they were started and, when the test lets it, completes each one as the engine does: the image
// delivered into the frame, the record filled with its final values, then the completion event
// signalled with the result.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "DriverSharedMemory.h"
#include "QvEvent.h"
#include "QvResult.h"

namespace qvtest {

// The byte a reception writes at aOffset of image aImageID.
inline uint8_t PatternByte(uint32_t aImageID, uint32_t aOffset) {
  return uint8_t(aImageID * 31 + aOffset * 7);
}

// True when aSize bytes at aData hold image aImageID.
inline bool HoldsImage(const void* aData, uint32_t aSize, uint32_t aImageID) {
  const uint8_t* lBytes = static_cast<const uint8_t*>(aData);
  for (uint32_t i = 0; i < aSize; ++i) {
    if (lBytes[i] != PatternByte(aImageID, i)) return false;
  }
  return true;
}

struct Reception {
  void* mData = nullptr;
  uint32_t mSize = 0;
  QvResultEvent* mEvent = nullptr;
  DriverSharedMemory* mRecord = nullptr;
  uint32_t mImageID = 0;
  QvResult mResult = QV_RESULT_OK;
  // What the record's Status ends with; kSameAsResult: the result.
  static constexpr uint32_t kSameAsResult = 0xFFFFFFFF;
  uint32_t mStatus = kSameAsResult;
  uint32_t mImageStatus = 0;
  uint8_t mSubChannelID = 0;
  // The time stamp and the counters get distinct values derived from this one.
  uint32_t mCounterBase = 0;
};

// Writes what a reception leaves behind: the image when it succeeded, then the record, then the event.
// aBeforeRelease runs once the frame is written, before the status and event that release its owner.
inline void Finish(const Reception& aReception, QvResult aResult,
                   const std::function<void()>& aBeforeRelease = {}) {
  uint32_t lDelivered = 0;
  if (aResult == QV_RESULT_OK) {
    uint8_t* lBytes = static_cast<uint8_t*>(aReception.mData);
    for (uint32_t i = 0; i < aReception.mSize; ++i) lBytes[i] = PatternByte(aReception.mImageID, i);
    lDelivered = aReception.mSize;
  }
  DriverSharedMemory& lRecord = *aReception.mRecord;
  SharedStore(lRecord.ImageID, aReception.mImageID);
  SharedStore(lRecord.ImageStatus, aReception.mImageStatus);
  SharedStore(lRecord.SubChannelID, aReception.mSubChannelID);
  uint32_t lBase = aReception.mCounterBase;
  SharedStore(lRecord.Timestamp, lBase + 1);
  SharedStore(lRecord.ExpectedResendCount, lBase + 2);
  SharedStore(lRecord.IgnoredPacketCount, lBase + 3);
  SharedStore(lRecord.LostPacketCount, lBase + 4);
  SharedStore(lRecord.ResendRequestCount, lBase + 5);
  SharedStore(lRecord.StartPacketCount, lBase + 6);
  SharedStore(lRecord.UnexpectedResendCount, lBase + 7);
  SharedStore(lRecord.Size, lDelivered);
  // An abort ends with its own status; otherwise the one the test chose.
  uint32_t lStatus = aResult;
  if (aResult == aReception.mResult && aReception.mStatus != Reception::kSameAsResult)
    lStatus = aReception.mStatus;
  if (aBeforeRelease) aBeforeRelease();
  SharedStore(lRecord.Status, lStatus);
  aReception.mEvent->Signal(aResult);
}

class ReceiverStandIn {
 public:
  ReceiverStandIn() : mThread([this] { Run(); }) {}
  // Ends the receptions still queued with QV_RESULT_ABORTED, as the engine does when its owner aborts.
  ~ReceiverStandIn() {
    {
      std::lock_guard<std::mutex> lLock(mLock);
      mStopping = true;
    }
    mChanged.notify_all();
    mThread.join();
  }
  ReceiverStandIn(const ReceiverStandIn&) = delete;
  ReceiverStandIn& operator=(const ReceiverStandIn&) = delete;

  // Queues a reception, as ReceiveData does: the record cleared and its status pending.
  void Start(const Reception& aReception) {
    SharedClear(*aReception.mRecord);
    SharedStore(aReception.mRecord->Status, QV_RESULT_OPERATION_PENDING);
    {
      std::lock_guard<std::mutex> lLock(mLock);
      mQueue.push_back(aReception);
    }
    mChanged.notify_all();
  }

  // Lets aCount more receptions complete, in their order.
  void Allow(uint32_t aCount = 1) {
    {
      std::lock_guard<std::mutex> lLock(mLock);
      mAllowed += aCount;
    }
    mChanged.notify_all();
  }

  // Counted before the reception's owner is released, so that what its release let go on sees it.
  uint32_t Completed() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mCompleted;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lLock(mLock);
    for (;;) {
      mChanged.wait(lLock, [&] { return mStopping || (!mQueue.empty() && mAllowed > 0); });
      if (!mQueue.empty() && mAllowed > 0) {
        Reception lReception = mQueue.front();
        mQueue.pop_front();
        --mAllowed;
        lLock.unlock();
        Finish(lReception, lReception.mResult, [&] {
          std::lock_guard<std::mutex> lCount(mLock);
          ++mCompleted;
        });
        lLock.lock();
        continue;
      }
      for (const Reception& lReception : mQueue) Finish(lReception, QV_RESULT_ABORTED);
      mQueue.clear();
      return;
    }
  }

  std::mutex mLock;
  std::condition_variable mChanged;
  std::deque<Reception> mQueue;
  uint32_t mAllowed = 0;
  uint32_t mCompleted = 0;
  bool mStopping = false;
  std::thread mThread;
};

}  // namespace qvtest
