// Controller: serialises all work of one performance-driver device. Work arrives as calls (a code and
// an optional request) from the interrupt path, from deferred calls and from I/O control handlers;
// they run one at a time, in arrival order, through ControllerCallback. There is no thread of its
// own: whichever thread finds the loop idle runs it, and a thread that finds a callback running only
// queues.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "FastStats.h"

class ControllerRequest;

// One queued call. Plain calls take theirs from the controller's free list (or allocate one); a call
// that carries a request travels in the record inside the request.
struct ControllerCall {
  uint32_t mCode = 0;
  ControllerRequest* mIrp = nullptr;
  ControllerCall* mNext = nullptr;
  bool mPooled = false;  // owned by the controller (free list), not by a request
};

// The base of every request the controller carries. While its record is queued, a second call with
// the same request falls back to a record of the controller's.
class ControllerRequest {
 public:
  virtual ~ControllerRequest() = default;

 private:
  friend class Controller;
  ControllerCall mCall;
  bool mCallQueued = false;  // guarded by the controller's lock
};

class Controller {
 public:
  // What the deferred call is run through: the owner's wake-up makes its thread call RunDpc.
  using DpcWakeUp = std::function<void()>;

  explicit Controller(DpcWakeUp aWakeUp = {});
  virtual ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // From the interrupt path: only queues the deferred call with this code and request; while it is
  // still pending this call is dropped (the pending pass covers it).
  void CallFromISR(uint32_t aCode, ControllerRequest* aIrp);
  // Runs the pending deferred call, if any (the owner's thread, after a wake-up). False when none was
  // pending.
  bool RunDpc();
  static void CallAfterISRLINK(Controller* aContext, uint32_t aCode, ControllerRequest* aIrp);
  void CallAfterISR(uint32_t aCode, ControllerRequest* aIrp);
  void CallFromDPC(uint32_t aCode, ControllerRequest* aIrp);
  void CallFromPassive(uint32_t aCode, ControllerRequest* aIrp);

  // Stands in for an exhausted pool: at most aMaximum records are ever allocated.
  void LimitRecords(uint32_t aMaximum);

  // The counter block of the controller module.
  static constexpr uint32_t kCounters = 35;
  enum Counter : uint32_t {
    kIsrEnter,
    kIsrQueued,
    kIsrDropped,
    kIsrExit,
    kAfterIsrEnter,
    kAfterIsrExit,
    kDpcEnter,
    kDpcExit,
    kPassiveEnter,
    kPassiveExit,
    kAddEntryEnter,
    kAddEntryLock,
    kAddEntryUnlock,
    kAddEntryFromRequest,
    kAddEntryFromFreeList,
    kAddEntryAllocated,
    kAddEntryAllocationFailed,
    kAddEntryAppendLock,
    kAddEntryAppendUnlock,
    kAddEntryExit,
    kRunEnter,
    kRunLock,
    kRunBusy,
    kRunCallback,
    kRunCallbackDone,
    kRunRelock,
    kRunUnlock,
    kRunExit,
  };
  static FastStats<kCounters>& Stats();

 protected:
  virtual void ControllerCallback(uint32_t aCode, ControllerRequest* aIrp) = 0;

 private:
  void AddEntry(uint32_t aCode, ControllerRequest* aIrp);
  void Run();

  // Lock order: mDpcLock and mLock are never held together; neither is held during a callback or the
  // wake-up.
  ControllerCall* mCurrent = nullptr;
  ControllerCall* mFreeList = nullptr;
  ControllerCall* mQueue = nullptr;
  std::mutex mLock;
  uint32_t mAllocated = 0;
  uint32_t mRecordLimit = UINT32_MAX;

  // The deferred call: pending, with the code and request of the call that queued it.
  std::mutex mDpcLock;
  bool mDpcPending = false;
  uint32_t mDpcCode = 0;
  ControllerRequest* mDpcIrp = nullptr;
  DpcWakeUp mWakeUp;
};
