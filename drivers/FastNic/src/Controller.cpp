// The controller's queue of calls and its run loop.
#include "Controller.h"

#include <new>

FastStats<Controller::kCounters>& Controller::Stats() {
  static FastStats<kCounters> sStats("Controller");
  return sStats;
}

Controller::Controller(DpcWakeUp aWakeUp) : mWakeUp(std::move(aWakeUp)) {}

Controller::~Controller() {
  // Calls should not be pending now; the records of ours still queued are freed all the same.
  for (ControllerCall* lList : {mFreeList, mQueue}) {
    while (ControllerCall* lCall = lList) {
      lList = lCall->mNext;
      if (lCall->mPooled) delete lCall;
    }
  }
}

void Controller::LimitRecords(uint32_t aMaximum) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mRecordLimit = aMaximum;
}

void Controller::CallFromISR(uint32_t aCode, ControllerRequest* aIrp) {
  Stats().Increment(kIsrEnter);
  {
    std::lock_guard<std::mutex> lGuard(mDpcLock);
    if (mDpcPending) {
      Stats().Increment(kIsrDropped);
      Stats().Increment(kIsrExit);
      return;
    }
    mDpcPending = true;
    mDpcCode = aCode;
    mDpcIrp = aIrp;
  }
  Stats().Increment(kIsrQueued);
  if (mWakeUp) mWakeUp();
  Stats().Increment(kIsrExit);
}

bool Controller::RunDpc() {
  uint32_t lCode;
  ControllerRequest* lIrp;
  {
    // Taken off before it runs, as a deferred call leaves its queue: an interrupt during the pass
    // queues the next one.
    std::lock_guard<std::mutex> lGuard(mDpcLock);
    if (!mDpcPending) return false;
    mDpcPending = false;
    lCode = mDpcCode;
    lIrp = mDpcIrp;
    mDpcIrp = nullptr;
  }
  CallAfterISRLINK(this, lCode, lIrp);
  return true;
}

void Controller::CallAfterISRLINK(Controller* aContext, uint32_t aCode, ControllerRequest* aIrp) {
  aContext->CallAfterISR(aCode, aIrp);
}

void Controller::CallAfterISR(uint32_t aCode, ControllerRequest* aIrp) {
  Stats().Increment(kAfterIsrEnter);
  CallFromDPC(aCode, aIrp);
  Stats().Increment(kAfterIsrExit);
}

void Controller::CallFromDPC(uint32_t aCode, ControllerRequest* aIrp) {
  Stats().Increment(kDpcEnter);
  AddEntry(aCode, aIrp);
  Run();
  Stats().Increment(kDpcExit);
}

void Controller::CallFromPassive(uint32_t aCode, ControllerRequest* aIrp) {
  Stats().Increment(kPassiveEnter);
  AddEntry(aCode, aIrp);
  Run();
  Stats().Increment(kPassiveExit);
}

void Controller::AddEntry(uint32_t aCode, ControllerRequest* aIrp) {
  Stats().Increment(kAddEntryEnter);
  ControllerCall* lCall = nullptr;
  bool lMayAllocate = false;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    Stats().Increment(kAddEntryLock);
    if (aIrp != nullptr && !aIrp->mCallQueued) {
      // A call with a request never depends on the pool: it travels in the request's own record.
      aIrp->mCallQueued = true;
      lCall = &aIrp->mCall;
      lCall->mPooled = false;
      Stats().Increment(kAddEntryFromRequest);
    } else if (mFreeList != nullptr) {
      lCall = mFreeList;
      mFreeList = lCall->mNext;
      Stats().Increment(kAddEntryFromFreeList);
    } else if (mAllocated < mRecordLimit) {
      ++mAllocated;
      lMayAllocate = true;
    }
    Stats().Increment(kAddEntryUnlock);
  }
  if (lMayAllocate) {
    lCall = new (std::nothrow) ControllerCall;
    if (lCall != nullptr) {
      lCall->mPooled = true;
      Stats().Increment(kAddEntryAllocated);
    }
  }
  if (lCall == nullptr) {
    // No record: the call is lost, as it would be with the pool exhausted.
    Stats().Increment(kAddEntryAllocationFailed);
    Stats().Increment(kAddEntryExit);
    return;
  }
  lCall->mCode = aCode;
  lCall->mIrp = aIrp;
  lCall->mNext = nullptr;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    Stats().Increment(kAddEntryAppendLock);
    ControllerCall** lTail = &mQueue;
    while (*lTail != nullptr) lTail = &(*lTail)->mNext;
    *lTail = lCall;
    Stats().Increment(kAddEntryAppendUnlock);
  }
  Stats().Increment(kAddEntryExit);
}

void Controller::Run() {
  Stats().Increment(kRunEnter);
  std::unique_lock<std::mutex> lGuard(mLock);
  Stats().Increment(kRunLock);
  if (mCurrent != nullptr) {
    // The loop that is running picks up what was queued.
    Stats().Increment(kRunBusy);
    Stats().Increment(kRunExit);
    return;
  }
  while (ControllerCall* lCall = mQueue) {
    mQueue = lCall->mNext;
    mCurrent = lCall;
    const uint32_t lCode = lCall->mCode;
    ControllerRequest* const lIrp = lCall->mIrp;
    const bool lPooled = lCall->mPooled;
    // A request's record is free again once taken off the queue: the callback may queue the same
    // request anew, or complete and delete it.
    if (!lPooled) lIrp->mCallQueued = false;
    lGuard.unlock();
    Stats().Increment(kRunCallback);
    ControllerCallback(lCode, lIrp);
    Stats().Increment(kRunCallbackDone);
    lGuard.lock();
    Stats().Increment(kRunRelock);
    if (lPooled) {
      lCall->mCode = 0;
      lCall->mIrp = nullptr;
      lCall->mNext = mFreeList;
      mFreeList = lCall;
    }
    mCurrent = nullptr;
  }
  Stats().Increment(kRunUnlock);
  Stats().Increment(kRunExit);
}
