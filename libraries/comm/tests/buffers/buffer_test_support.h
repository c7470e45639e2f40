// Helpers of the buffer tests: a frame written through the receiver stand-in, a frame read and
// checked against the image it should hold, and the results of calls made on other threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <qvp/waitable.h>

#include "QvBuffer.h"
#include "qv_wait.h"
#include "receiver_stand_in.h"

namespace qvtest {

struct Written {
  void* mID = nullptr;
  QvResultEvent* mEvent = nullptr;
  void* mData = nullptr;
};

// Locks a frame for writing and starts a reception of image aReception.mImageID into it.
inline Written Write(QvBuffer& aBuffer, ReceiverStandIn& aReceiver, Reception aReception,
                     QvPerfMonitor* aMonitor = nullptr, uint32_t aFlags = 0) {
  Written lWritten;
  QvResult lResult = aBuffer.LockForWrite(&lWritten.mData, &lWritten.mEvent, &lWritten.mID, aFlags, aMonitor);
  EXPECT_EQ(0u, lResult) << "write lock for image " << aReception.mImageID;
  if (lResult != QV_RESULT_OK) return Written();
  aReception.mData = lWritten.mData;
  aReception.mSize = aBuffer.GetCapacity();
  aReception.mEvent = lWritten.mEvent;
  aReception.mRecord = aBuffer.GetSharedMemory(lWritten.mID);
  aReceiver.Start(aReception);
  return lWritten;
}

inline Written Write(QvBuffer& aBuffer, ReceiverStandIn& aReceiver, uint32_t aImageID,
                     QvResult aResult = QV_RESULT_OK, QvPerfMonitor* aMonitor = nullptr,
                     uint32_t aFlags = 0) {
  Reception lReception;
  lReception.mImageID = aImageID;
  lReception.mResult = aResult;
  return Write(aBuffer, aReceiver, lReception, aMonitor, aFlags);
}

struct ReadFrame {
  QvResult mResult = QV_RESULT_OK;
  uint32_t mImageID = 0;
  void* mID = nullptr;
};

// Locks a frame for reading and checks that it holds the image its record names.
inline ReadFrame Read(QvBuffer& aBuffer, uint32_t aFlags) {
  ReadFrame lRead;
  void* lData = nullptr;
  uint32_t lSize = 0;
  lRead.mResult = aBuffer.LockForRead(&lData, &lSize, &lRead.mID, aFlags);
  if (lRead.mResult != QV_RESULT_OK) return lRead;
  lRead.mImageID = aBuffer.GetReadImageID(lRead.mID);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(lData) % 16);
  EXPECT_TRUE(HoldsImage(lData, lSize, lRead.mImageID)) << "image " << lRead.mImageID;
  return lRead;
}

// The images ready for reading, oldest first; each is read and given back.
inline std::vector<uint32_t> ReadReady(QvBuffer& aBuffer) {
  std::vector<uint32_t> lImages;
  while (aBuffer.GetQueueItemCount() > 0) {
    ReadFrame lRead = Read(aBuffer, QvBuffer::FLAG_NO_WAIT);
    if (lRead.mResult != QV_RESULT_OK) break;
    lImages.push_back(lRead.mImageID);
    aBuffer.SignalReadEnd(lRead.mID);
  }
  return lImages;
}

// Waits (bounded) until some thread waits for the reception that completes this event.
inline bool Awaited(QvResultEvent* aEvent) {
  return Eventually([&] { return qvp::WaitingCount(aEvent->GetHandle()) == 1; });
}

// The result of a call made on another thread; kPending until it returns.
class Outcome {
 public:
  static constexpr QvResult kPending = 0xFFFFFFFF;
  void Set(QvResult aResult) { mResult = aResult; }
  bool Arrived() const { return mResult != kPending; }
  QvResult Await() const {
    EXPECT_TRUE(Eventually([&] { return Arrived(); })) << "the call did not return";
    return mResult;
  }

 private:
  std::atomic<QvResult> mResult{kPending};
};

// Reads on another thread while a reception runs: aReception gives the event of the reception the read
// must wait for (it may start it). Checks that the read waits, lets the reception end and returns
// what the read got.
template <class StartReception>
ReadFrame ReadAcrossReception(QvBuffer& aBuffer, ReceiverStandIn& aReceiver, uint32_t aFlags,
                              StartReception&& aReception) {
  ReadFrame lRead;
  Outcome lDone;
  std::jthread lReader([&] {
    lRead = Read(aBuffer, aFlags);
    lDone.Set(lRead.mResult);
  });
  QvResultEvent* lAwaited = aReception();
  EXPECT_TRUE(Awaited(lAwaited)) << "the read does not wait for the reception";
  EXPECT_FALSE(lDone.Arrived());
  aReceiver.Allow();
  EXPECT_EQ(0u, lDone.Await());
  lReader.join();
  return lRead;
}

inline QvResult ErrorCode(const QvErrorInterface& aObject, std::string* aMessage) {
  QvErrorInfo lInfo;
  QvResult lResult = aObject.GetErrorInfo(&lInfo);
  *aMessage = lInfo.mMessage;
  return lResult;
}

}  // namespace qvtest
