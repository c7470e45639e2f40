// The outstanding grabs of a medium grabber and the thread that joins their two halves: it waits for
// the halves of every outstanding grab at once, builds the caller's record from both and signals the
// caller.
#pragma once

#include <qvp/visibility.h>

#include "DriverSharedMemory.h"
#include "QvErrorInfo.h"
#include "QvEvent.h"
#include "QvGate.h"
#include "QvThread.h"

class MediumWorkItem {
 public:
  MediumWorkItem();
  // Back to the state of a new item, ready for the next grab.
  void Reset();
  void SetUserEvent(QvResultEvent* aEvent);
  void SetUserSharedMemory(DriverSharedMemory* aShared);
  void SetSumReceived(bool aSum);
  void SetImageIDCheck(bool aCheck) { mImageIDCheck = aCheck ? 1 : 0; }
  // The caller no longer waits: the item completes without touching the caller's event or record.
  void Detach() {
    mUserEvent = nullptr;
    mUserSharedMemory = nullptr;
  }
  // Writes the caller's record from the two halves and signals the caller; a failed grab's reason goes
  // into aReporter's error record first.
  void Complete(const QvErrorInterface& aReporter);

  QvResultEvent mEvent0{true, false};
  QvResultEvent mEvent1{true, false};
  QvResultEvent* mEvents[2];
  DriverSharedMemory mSharedMemory[2];
  uint8_t mDone = 0;  // bit 0: first half, bit 1: second half
  uint8_t mSumReceived = 0;
  uint8_t mImageIDCheck = 1;
  QvResult mResult = QV_RESULT_OK;
  QvResult mHalfResults[2] = {QV_RESULT_OK, QV_RESULT_OK};
  QvResultEvent* mUserEvent = nullptr;
  DriverSharedMemory* mUserSharedMemory = nullptr;
};

class QV_INTERNAL MediumWorkerThread : public QvThread {
 public:
  static constexpr uint32_t FREE_MAX_QTY = 8;
  static constexpr uint32_t RUNNING_MAX_QTY = 8;

  // aReporter (the medium grabber) keeps the reason of the last grab that failed.
  explicit MediumWorkerThread(const QvErrorInterface& aReporter);
  // Deletes the idle and the outstanding items: the thread must have ended.
  ~MediumWorkerThread() override;

  QvResult StopThread() override;
  QvResult Run() override;

  // An idle item (the last released, reset) or a new one; null when none can be made.
  MediumWorkItem* GetFreeWorkItem();
  // Takes a place among the outstanding items before anything is started for it; false when all
  // places are taken. A queued item whose halves are not done is waited for at once.
  bool QueueWorkItem(MediumWorkItem* aItem);
  // Back to the idle items, or deleted when enough are idle.
  void ReleaseWorkItem(MediumWorkItem* aItem);
  // Marks halves done (mask of bits) under the gate; a caller-less item whose halves are all done is
  // taken out and released. Used when a half never started.
  void MarkDone(MediumWorkItem* aItem, uint8_t aHalves, bool aDetach);
  uint32_t GetRunningCount();

 private:
  void CollectSignaled();
  void RemoveRunning(uint32_t aIndex);

  // Lock order: the gate alone; completion signals the caller's event with it held.
  QvGate mGate;
  MediumWorkItem* mFree[FREE_MAX_QTY] = {};
  uint32_t mFreeQty = 0;
  MediumWorkItem* mRunning[RUNNING_MAX_QTY] = {};
  uint32_t mRunningQty = 0;
  QvEvent mWake{false, false};
  const QvErrorInterface& mReporter;
};
