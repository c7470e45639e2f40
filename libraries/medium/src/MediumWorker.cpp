// The medium grabber's work items and the worker thread that completes them.
#include "MediumWorker.h"

#include <cstdio>
#include <new>

#include <qvp/assert.h>

#include "QvResult.h"

MediumWorkItem::MediumWorkItem() : mEvents{&mEvent0, &mEvent1} {
  SharedClear(mSharedMemory[0]);
  SharedClear(mSharedMemory[1]);
}

void MediumWorkItem::Reset() {
  mSumReceived = 0;
  mImageIDCheck = 1;
  mEvent0.Reset();
  mEvent1.Reset();
  mResult = QV_RESULT_OK;
  mHalfResults[0] = mHalfResults[1] = QV_RESULT_OK;
  mDone = 0;
  mUserEvent = nullptr;
  mUserSharedMemory = nullptr;
  SharedClear(mSharedMemory[0]);
  SharedClear(mSharedMemory[1]);
}

void MediumWorkItem::SetUserEvent(QvResultEvent* aEvent) {
  QV_ASSERT(mUserEvent == 0);
  mUserEvent = aEvent;
}

void MediumWorkItem::SetUserSharedMemory(DriverSharedMemory* aShared) {
  QV_ASSERT(mUserSharedMemory == 0);
  mUserSharedMemory = aShared;
}

void MediumWorkItem::SetSumReceived(bool aSum) {
  QV_ASSERT(!mSumReceived);
  mSumReceived = aSum ? 1 : 0;
}

namespace {

const char* const kHalfNames[2] = {"first", "second"};

// Why a grab failed, in the medium grabber's error record: the call that failed is long over, and the
// caller's event carries only a result code.
void SayWhy(const QvErrorInterface& aReporter, const QvResult (&aHalves)[2], uint32_t aImage0,
            uint32_t aImage1, QvResult aResult) {
  char lText[240];
  if (aHalves[0] == QV_RESULT_OK && aHalves[1] == QV_RESULT_OK) {
    // Both halves came whole, but of two images: the devices number their images apart, as after one
    // of them was used alone. Every grab fails so until they number them together again.
    snprintf(lText, sizeof(lText),
             "The two devices sent different images (image %u from the first, %u from the second): their "
             "image numbers are out of step. Start both devices again, or connect them as two Base devices",
             aImage0, aImage1);
  } else {
    const uint32_t h = aHalves[1] != QV_RESULT_OK ? 1 : 0;
    if (aHalves[0] != QV_RESULT_OK && aHalves[1] != QV_RESULT_OK && aHalves[0] != aHalves[1]) {
      snprintf(lText, sizeof(lText),
               "Both halves of the image failed: the first device's with %s (%u), "
               "the second device's with %s (%u)",
               OstrelStatusMessage(aHalves[0]), aHalves[0], OstrelStatusMessage(aHalves[1]), aHalves[1]);
    } else {
      snprintf(lText, sizeof(lText), "The %s device's half of the image failed: %s (%u)%s", kHalfNames[h],
               OstrelStatusMessage(aHalves[h]), aHalves[h],
               aHalves[0] != QV_RESULT_OK && aHalves[1] != QV_RESULT_OK ? ", the other one's too" : "");
    }
  }
  QV_FAIL(&aReporter, lText, aResult);
}

}  // namespace

void MediumWorkItem::Complete(const QvErrorInterface& aReporter) {
  if (mUserEvent == nullptr) return;  // detached: nobody waits for it
  const DriverSharedMemory& l0 = mSharedMemory[0];
  const DriverSharedMemory& l1 = mSharedMemory[1];
  // Paired devices send the two halves of one image under one identifier. A half that failed may have
  // taken no image at all: its own failure is the grab's.
  if (mResult == QV_RESULT_OK && mImageIDCheck && SharedLoad(l0.ImageID) != SharedLoad(l1.ImageID))
    mResult = QV_RESULT_DEVICE_ERROR;
  if (mUserSharedMemory != nullptr) {
    DriverSharedMemory& lUser = *mUserSharedMemory;
    auto lSum = [](const uint32_t& a, const uint32_t& b) { return SharedLoad(a) + SharedLoad(b); };
    SharedStore(lUser.ExpectedResendCount, lSum(l0.ExpectedResendCount, l1.ExpectedResendCount));
    SharedStore(lUser.IgnoredPacketCount, lSum(l0.IgnoredPacketCount, l1.IgnoredPacketCount));
    SharedStore(lUser.LostPacketCount, lSum(l0.LostPacketCount, l1.LostPacketCount));
    SharedStore(lUser.ResendRequestCount, lSum(l0.ResendRequestCount, l1.ResendRequestCount));
    SharedStore(lUser.StartPacketCount, lSum(l0.StartPacketCount, l1.StartPacketCount));
    SharedStore(lUser.UnexpectedResendCount, lSum(l0.UnexpectedResendCount, l1.UnexpectedResendCount));
    SharedStore(lUser.ImageStatus, SharedLoad(l1.ImageStatus));
    SharedStore(lUser.ImageID, SharedLoad(l1.ImageID));
    SharedStore(lUser.Size, mSumReceived ? lSum(l0.Size, l1.Size) : SharedLoad(l1.Size));
    // The grab's result, whichever half failed: a caller that reads the record rather than the wait's
    // result must never take a failed grab for a good one, nor learn another failure than the wait's.
    SharedStore(lUser.Status, mResult);
    SharedStore(lUser.SubChannelID, SharedLoad(l1.SubChannelID));
    SharedStore(lUser.Timestamp, SharedLoad(l1.Timestamp));
  }
  if (mResult != QV_RESULT_OK)
    SayWhy(aReporter, mHalfResults, SharedLoad(l0.ImageID), SharedLoad(l1.ImageID), mResult);
  mUserEvent->Signal(mResult);
}

MediumWorkerThread::MediumWorkerThread(const QvErrorInterface& aReporter)
    : QvThread(NORMAL), mReporter(aReporter) {}

MediumWorkerThread::~MediumWorkerThread() {
  QV_ASSERT(!IsRunning());
  for (uint32_t i = 0; i < mFreeQty; ++i) delete mFree[i];
  for (uint32_t i = 0; i < mRunningQty; ++i) delete mRunning[i];
}

QvResult MediumWorkerThread::StopThread() {
  const QvResult lResult = QvThread::StopThread();
  mWake.Signal();
  return lResult;
}

MediumWorkItem* MediumWorkerThread::GetFreeWorkItem() {
  QvGateLock lLock(mGate);
  if (mFreeQty > 0) {
    MediumWorkItem* lItem = mFree[--mFreeQty];
    lItem->Reset();
    return lItem;
  }
  return new (std::nothrow) MediumWorkItem();
}

bool MediumWorkerThread::QueueWorkItem(MediumWorkItem* aItem) {
  bool lQueued = false;
  {
    QvGateLock lLock(mGate);
    if (mRunningQty < RUNNING_MAX_QTY) {
      mRunning[mRunningQty++] = aItem;
      lQueued = true;
    }
  }
  mWake.Signal();
  return lQueued;
}

void MediumWorkerThread::ReleaseWorkItem(MediumWorkItem* aItem) {
  QvGateLock lLock(mGate);
  if (mFreeQty < FREE_MAX_QTY) {
    mFree[mFreeQty++] = aItem;
    return;
  }
  delete aItem;
}

void MediumWorkerThread::MarkDone(MediumWorkItem* aItem, uint8_t aHalves, bool aDetach) {
  {
    QvGateLock lLock(mGate);
    aItem->mDone |= aHalves;
    if (aDetach) aItem->Detach();
  }
  // The worker completes the item (silently when detached) on its next round.
  mWake.Signal();
}

uint32_t MediumWorkerThread::GetRunningCount() {
  QvGateLock lLock(mGate);
  return mRunningQty;
}

void MediumWorkerThread::RemoveRunning(uint32_t aIndex) {
  mRunning[aIndex] = mRunning[--mRunningQty];
  mRunning[mRunningQty] = nullptr;
}

void MediumWorkerThread::CollectSignaled() {
  QvGateLock lLock(mGate);
  uint32_t i = 0;
  while (i < mRunningQty) {
    MediumWorkItem* lItem = mRunning[i];
    for (uint32_t h = 0; h < 2; ++h) {
      if ((lItem->mDone & (1u << h)) != 0 || !lItem->mEvents[h]->IsSignaled()) continue;
      lItem->mDone |= uint8_t(1u << h);
      // A zero-time wait gives the result the event carries.
      const QvResult lResult = lItem->mEvents[h]->WaitUntilSignaled(0u);
      lItem->mHalfResults[h] = lResult;
      if (lResult != QV_RESULT_OK) lItem->mResult = lResult;
    }
    if (lItem->mDone != 3) {
      ++i;
      continue;
    }
    lItem->Complete(mReporter);
    RemoveRunning(i);
    ReleaseWorkItem(lItem);
  }
}

QvResult MediumWorkerThread::Run() {
  SetPriority(TIME_CRITICAL);
  QvSynchro::Vector lWaitSet;
  while (!IsStopping()) {
    lWaitSet.Clear();
    {
      QvGateLock lLock(mGate);
      for (uint32_t i = 0; i < mRunningQty; ++i)
        for (uint32_t h = 0; h < 2; ++h)
          if ((mRunning[i]->mDone & (1u << h)) == 0) lWaitSet.AddSynchro(*mRunning[i]->mEvents[h]);
    }
    lWaitSet.AddSynchro(mWake);
    const QvResult lWait = QvSynchro::WaitUntilSignaled(lWaitSet, false);
    if (lWait < QvSynchro::OBJECT_0 || lWait >= QvSynchro::OBJECT_0 + lWaitSet.GetHandleCount()) return lWait;
    CollectSignaled();
  }
  return QV_RESULT_OK;
}
