// Events, mutexes, semaphores, the waits on them and the completion records.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include "qvp/last_error.h"
#include "qvp/thread_id.h"
#include "waitable_core.h"

namespace qvp::core {

// Implements waits on events, mutexes, semaphores and threads under one lock, Core's mLock.
// WaitForObjects first tries to take its objects at once; failing that, it puts a Waiter from its
// own stack on each object's list and sleeps. Whoever signals an object calls Satisfy, which takes
// the object on the sleeper's behalf, marks the Waiter done and wakes it. Core methods that touch
// shared state expect the caller to hold mLock, but ClockChanged takes it itself. Objects are
// reference counted; handles, sleeping waits and started threads hold references.
struct Waiter {
  uint32_t mThreadId = 0;
  Object* mObjects[kMaximumWaitObjects] = {};
  uint32_t mCount = 0;
  bool mAll = false;
  bool mDone = false;
  // Stays at kTimeout unless TrySatisfy replaces it, so a wait that runs out returns it unchanged.
  WaitResult mResult{WaitStatus::kTimeout, 0};
  std::condition_variable mWake;
};

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;

// Whether the object can satisfy some wait now.
bool Available(const Object& aObject) {
  switch (aObject.mKind) {
    case Kind::kEvent:
      return aObject.mSignaled;
    case Kind::kSemaphore:
      return aObject.mCount > 0;
    case Kind::kMutex:
      return aObject.mOwner == 0;
    case Kind::kThread:
      return aObject.mEnded;
  }
  return false;
}

// A mutex is also free to the thread that already owns it. Available knows no thread and counts
// only an unowned mutex.
bool SignaledFor(const Object& aObject, uint32_t aThreadId) {
  if (aObject.mKind == Kind::kMutex) return aObject.mOwner == 0 || aObject.mOwner == aThreadId;
  return Available(aObject);
}

// Takes what a satisfied wait takes; true when that was an abandoned mutex.
bool Consume(Object& aObject, uint32_t aThreadId) {
  switch (aObject.mKind) {
    case Kind::kEvent:
      if (!aObject.mManualReset) aObject.mSignaled = false;
      return false;
    case Kind::kSemaphore:
      --aObject.mCount;
      return false;
    case Kind::kMutex: {
      aObject.mOwner = aThreadId;
      // Also runs when the owner takes the mutex again: two waits make the recursion 2 and need
      // two ReleaseMutex calls. The abandoned mark is reported to one taker and then cleared.
      ++aObject.mRecursion;
      bool lAbandoned = aObject.mAbandoned;
      aObject.mAbandoned = false;
      return lAbandoned;
    }
    case Kind::kThread:
      return false;
  }
  return false;
}

// Decides a wait on the objects' present states; when it is satisfied, takes what it takes.
bool TrySatisfy(Waiter& aWaiter) {
  if (!aWaiter.mAll) {
    // The lowest index wins and only that object is consumed: with objects 1 and 2 both signaled,
    // the result carries 1 and object 2 keeps its state.
    for (uint32_t i = 0; i < aWaiter.mCount; ++i) {
      if (SignaledFor(*aWaiter.mObjects[i], aWaiter.mThreadId)) {
        bool lAbandoned = Consume(*aWaiter.mObjects[i], aWaiter.mThreadId);
        aWaiter.mResult = {lAbandoned ? WaitStatus::kAbandoned : WaitStatus::kSignaled, i};
        return true;
      }
    }
    return false;
  }
  // All objects are checked before one is consumed, so a wait that lacks a single object leaves
  // the rest for other threads.
  for (uint32_t i = 0; i < aWaiter.mCount; ++i) {
    if (!SignaledFor(*aWaiter.mObjects[i], aWaiter.mThreadId)) return false;
  }
  uint32_t lAbandoned = kNone;
  for (uint32_t i = 0; i < aWaiter.mCount; ++i) {
    // Consume stands first in the condition so that it runs for each object, even after an
    // abandoned mutex has been found; the first such index is the one reported.
    if (Consume(*aWaiter.mObjects[i], aWaiter.mThreadId) && lAbandoned == kNone) lAbandoned = i;
  }
  aWaiter.mResult = lAbandoned == kNone ? WaitResult{WaitStatus::kSignaled, 0}
                                        : WaitResult{WaitStatus::kAbandoned, lAbandoned};
  return true;
}

void Unregister(Waiter& aWaiter) {
  // std::erase removes every occurrence, which an any-wait naming one object twice relies on.
  for (uint32_t i = 0; i < aWaiter.mCount; ++i) std::erase(aWaiter.mObjects[i]->mWaiters, &aWaiter);
}

// Its destructor runs as the thread exits and reports the end to Core, so held mutexes are
// abandoned even in threads that StartThread did not create. Threads that never armed it skip the
// lock.
struct ThreadWatch {
  bool mArmed = false;
  ~ThreadWatch() {
    if (!mArmed) return;
    Core& lCore = Core::Get();
    std::lock_guard<std::mutex> lLock(lCore.mLock);
    lCore.ThreadEnded(CurrentThreadId(), 0);
  }
};
thread_local ThreadWatch tWatch;

// Runs a creation with the lock held; no memory gives 0 with ENOMEM.
template <class Body>
Handle Create(Body&& aBody) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  try {
    return aBody(lCore);
  } catch (const std::bad_alloc&) {
    SetLastError(ENOMEM);
    return 0;
  }
}

// Opens a named object of one kind, or creates it with aMake when the name is free.
template <class Make>
Handle CreateNamed(Core& aCore, Kind aKind, const char* aName, Make&& aMake) {
  if (aName != nullptr && *aName != '\0') {
    if (Object* lObject = aCore.Named(aName)) {
      // Names are shared by all kinds, so a name taken by another kind is an error and not a free
      // name.
      if (lObject->mKind != aKind) {
        SetLastError(EINVAL);
        return 0;
      }
      // The existing object is opened as it stands: aMake does not run, so a requested initial
      // state, count or ownership is ignored. The handle is valid either way, and only EEXIST
      // tells the caller so.
      Handle lHandle = aCore.NewHandle(lObject);
      SetLastError(EEXIST);
      return lHandle;
    }
  }
  Object* lObject = new Object(aKind);
  aMake(*lObject);
  Handle lHandle;
  try {
    if (aName != nullptr && *aName != '\0') aCore.SetName(lObject, aName);
    // ThreadEnded finds the mutexes of an ending thread through this set.
    if (aKind == Kind::kMutex) aCore.AddMutex(lObject);
    lHandle = aCore.NewHandle(lObject);
  } catch (...) {
    // Raising and dropping the count sends the cleanup through Unreference, which also takes the
    // object out of the name and mutex tables before deleting it. Create turns the rethrown
    // bad_alloc into ENOMEM.
    aCore.Reference(lObject);
    aCore.Unreference(lObject);
    throw;
  }
  SetLastError(0);
  return lHandle;
}

// A null or empty name gives ENOENT like an unknown one; a name held by another kind gives EINVAL.
Handle OpenNamed(Kind aKind, const char* aName) {
  return Create([&](Core& aCore) -> Handle {
    Object* lObject = aName != nullptr && *aName != '\0' ? aCore.Named(aName) : nullptr;
    if (lObject == nullptr) {
      SetLastError(ENOENT);
      return 0;
    }
    if (lObject->mKind != aKind) {
      SetLastError(EINVAL);
      return 0;
    }
    return aCore.NewHandle(lObject);
  });
}

// Runs a state change on one object of a kind with the lock held.
template <class Body>
bool Change(Handle aHandle, Kind aKind, Body&& aBody) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  Object* lObject = lCore.Find(aHandle, aKind);
  if (lObject == nullptr) return false;
  return aBody(lCore, *lObject);
}

}  // namespace

// Timed sleepers must look at their deadlines again when the clock is moved; this registration
// brings those changes to ClockChanged.
Core::Core() { AddClockListener(*this); }

Core& Core::Get() {
  // Leaked on purpose: threads still end, and release what they hold, while statics are destroyed.
  static Core* lCore = new Core();
  return *lCore;
}

Handle Core::NewHandle(Object* aObject) {
  Handle lHandle = mLastHandle + 4;
  // The step that can throw comes first: if it fails, neither mLastHandle nor the reference count
  // has changed. After handle 8 comes 12.
  mHandles.emplace(lHandle, aObject);
  mLastHandle = lHandle;
  Reference(aObject);
  return lHandle;
}

// kCurrentThread is not in the handle table and resolves to the caller's own object, which may be
// created here. Other unknown handles give null and EBADF.
Object* Core::Find(Handle aHandle) {
  if (aHandle == kCurrentThread) return CallingThreadObject();
  auto lFound = mHandles.find(aHandle);
  if (lFound == mHandles.end()) {
    SetLastError(EBADF);
    return nullptr;
  }
  return lFound->second;
}

Object* Core::Find(Handle aHandle, Kind aKind) {
  Object* lObject = Find(aHandle);
  if (lObject != nullptr && lObject->mKind != aKind) {
    SetLastError(EBADF);
    return nullptr;
  }
  return lObject;
}

bool Core::Close(Handle aHandle) {
  // kCurrentThread holds no reference, so closing it has nothing to release.
  if (aHandle == kCurrentThread) return true;
  auto lFound = mHandles.find(aHandle);
  if (lFound == mHandles.end()) {
    SetLastError(EBADF);
    return false;
  }
  Object* lObject = lFound->second;
  mHandles.erase(lFound);
  Unreference(lObject);
  return true;
}

// The last reference also removes the object from the tables that point to it, before the delete
// would leave them dangling.
void Core::Unreference(Object* aObject) {
  if (--aObject->mReferences > 0) return;
  if (!aObject->mName.empty()) mNames.erase(aObject->mName);
  if (aObject->mKind == Kind::kMutex) mMutexes.erase(aObject);
  if (aObject->mKind == Kind::kThread && aObject->mThreadId != 0) {
    auto lFound = mThreads.find(aObject->mThreadId);
    // The id may have been bound to another object since, so the entry goes only if it still
    // points to this one.
    if (lFound != mThreads.end() && lFound->second == aObject) mThreads.erase(lFound);
  }
  delete aObject;
}

Object* Core::Named(const char* aName) {
  auto lFound = mNames.find(aName);
  return lFound == mNames.end() ? nullptr : lFound->second;
}

void Core::SetName(Object* aObject, const char* aName) {
  aObject->mName = aName;
  mNames.emplace(aObject->mName, aObject);
}

void Core::BindThread(Object* aThread, uint32_t aThreadId) {
  aThread->mThreadId = aThreadId;
  mThreads[aThreadId] = aThread;
}

// Gives a thread not started by StartThread an object on first use. No handle holds it yet, only
// the mThreads entry; arming the watch makes sure ThreadEnded comes to clean it up.
Object* Core::CallingThreadObject() {
  WatchCallingThread();
  uint32_t lThreadId = CurrentThreadId();
  auto lFound = mThreads.find(lThreadId);
  if (lFound != mThreads.end()) return lFound->second;
  Object* lObject = new Object(Kind::kThread);
  BindThread(lObject, lThreadId);
  return lObject;
}

void Core::Satisfy(Object& aObject) {
  // A copy: satisfied waits leave the lists while we go through them.
  std::vector<Waiter*> lWaiters = aObject.mWaiters;
  for (Waiter* lWaiter : lWaiters) {
    // Waiters are served in the order they registered until the object has nothing left: a
    // semaphore count of 2 with three single-object waits wakes the first two and leaves the third
    // asleep.
    if (!Available(aObject)) break;
    // An any-wait that lists the object twice is in the copy twice, so its second turn must be
    // skipped. An all-wait still missing another object is passed over and stays registered.
    if (lWaiter->mDone || !TrySatisfy(*lWaiter)) continue;
    Unregister(*lWaiter);
    lWaiter->mDone = true;
    lWaiter->mWake.notify_one();
  }
}

// Abandons the thread's mutexes, then marks its object ended. A started thread gets here twice,
// from Trampoline and from ThreadWatch; the second call finds no mThreads entry, so the real exit
// code is not overwritten with 0.
void Core::ThreadEnded(uint32_t aThreadId, uint32_t aExitCode) {
  std::vector<Object*> lHeld;
  for (Object* lMutex : mMutexes) {
    if (lMutex->mOwner == aThreadId) lHeld.push_back(lMutex);
  }
  for (Object* lMutex : lHeld) {
    lMutex->mOwner = 0;
    lMutex->mRecursion = 0;
    // Set before Satisfy, so that the waiter which takes the mutex now gets kAbandoned.
    lMutex->mAbandoned = true;
    Satisfy(*lMutex);
  }
  auto lFound = mThreads.find(aThreadId);
  if (lFound == mThreads.end()) return;
  Object* lThread = lFound->second;
  mThreads.erase(lFound);
  lThread->mEnded = true;
  lThread->mExitCode = aExitCode;
  Satisfy(*lThread);
  // No handle, wait or running thread refers to it, as when it was reached only through
  // kCurrentThread; no later Unreference would delete it.
  if (lThread->mReferences == 0) delete lThread;
}

void Core::RemoveTimedWaiter(Waiter* aWaiter) { std::erase(mTimedWaiters, aWaiter); }

void Core::ClockChanged() {
  // Takes the lock itself, so it must not be called with mLock held. The woken waits recompute the
  // time left and sleep again if some remains.
  std::lock_guard<std::mutex> lLock(mLock);
  for (Waiter* lWaiter : mTimedWaiters) lWaiter->mWake.notify_one();
}

// Using tWatch is also what makes its destructor run for this thread at exit.
void WatchCallingThread() { tWatch.mArmed = true; }

}  // namespace qvp::core

namespace qvp {

using core::Core;
using core::Kind;
using core::Object;

// Waits for one or all of the objects, at most kMaximumWaitObjects of them. 0 ms only tests,
// kInfinite waits without a limit. A satisfied wait has already taken its objects on return, and a
// timeout takes nothing.
WaitResult WaitForObjects(const Handle* aHandles, uint32_t aCount, bool aAll, uint32_t aMilliseconds,
                          WaitClock aClock) {
  const WaitResult lFailed{WaitStatus::kFailed, 0};
  if (aHandles == nullptr || aCount == 0 || aCount > kMaximumWaitObjects) {
    SetLastError(EINVAL);
    return lFailed;
  }
  // A mutex this thread takes must be abandoned when the thread ends.
  core::WatchCallingThread();
  Core& lCore = Core::Get();
  core::Waiter lWaiter;
  lWaiter.mThreadId = CurrentThreadId();
  lWaiter.mCount = aCount;
  lWaiter.mAll = aAll;

  std::unique_lock<std::mutex> lLock(lCore.mLock);
  for (uint32_t i = 0; i < aCount; ++i) {
    lWaiter.mObjects[i] = lCore.Find(aHandles[i]);
    if (lWaiter.mObjects[i] == nullptr) return lFailed;
  }
  if (aAll) {
    for (uint32_t i = 0; i < aCount; ++i) {
      // Compares objects, not handles, so two handles to one mutex also count as duplicates. An
      // all-wait on a semaphore of count 1 listed twice would pass both checks and then take two.
      if (std::find(lWaiter.mObjects, lWaiter.mObjects + i, lWaiter.mObjects[i]) != lWaiter.mObjects + i) {
        SetLastError(EINVAL);
        return lFailed;
      }
    }
  }
  if (core::TrySatisfy(lWaiter)) return lWaiter.mResult;
  if (aMilliseconds == 0) return WaitResult{WaitStatus::kTimeout, 0};

  // Registered on every object: whoever changes one of them decides for us, under the lock.
  for (uint32_t i = 0; i < aCount; ++i) {
    // The wait's own references: another thread may close the handles while we sleep, and the
    // objects must outlive the registration.
    lCore.Reference(lWaiter.mObjects[i]);
    lWaiter.mObjects[i]->mWaiters.push_back(&lWaiter);
  }
  // The deadline counts in units of 100 ns: 1500 ms becomes 15,000,000. -1 stands for no limit.
  Deadline lDeadline(aMilliseconds == kInfinite ? -1 : int64_t(aMilliseconds) * 10000,
                     aClock == WaitClock::kSystem ? &SystemClock() : nullptr);
  if (lDeadline.IsLimited()) lCore.AddTimedWaiter(&lWaiter);
  // Only mDone ends the wait as satisfied, so a stray wake-up goes back to sleep.
  while (!lWaiter.mDone) {
    if (!lDeadline.IsLimited()) {
      lWaiter.mWake.wait(lLock);
      continue;
    }
    // The time left on the clock in force, slept in real time: a test clock that moves wakes us
    // earlier, one that does not only makes us look again.
    int64_t lLeft = lDeadline.Remaining100ns();
    if (lLeft == 0) break;
    lWaiter.mWake.wait_for(lLock, std::chrono::nanoseconds(lLeft * 100));
  }
  if (lDeadline.IsLimited()) lCore.RemoveTimedWaiter(&lWaiter);
  // Satisfy has already unregistered a finished wait. One that timed out must leave the lists
  // here, before its stack memory goes; the references are dropped only after that.
  if (!lWaiter.mDone) core::Unregister(lWaiter);
  for (uint32_t i = 0; i < aCount; ++i) lCore.Unreference(lWaiter.mObjects[i]);
  return lWaiter.mResult;
}

Handle CreateEvent(bool aManualReset, bool aInitialState, const char* aName) {
  return core::Create([&](Core& aCore) {
    return core::CreateNamed(aCore, Kind::kEvent, aName, [&](Object& aObject) {
      aObject.mManualReset = aManualReset;
      aObject.mSignaled = aInitialState;
    });
  });
}

Handle OpenEvent(const char* aName) { return core::OpenNamed(Kind::kEvent, aName); }

bool SetEvent(Handle aEvent) {
  return core::Change(aEvent, Kind::kEvent, [](Core& aCore, Object& aObject) {
    aObject.mSignaled = true;
    aCore.Satisfy(aObject);
    return true;
  });
}

bool ResetEvent(Handle aEvent) {
  return core::Change(aEvent, Kind::kEvent, [](Core&, Object& aObject) {
    aObject.mSignaled = false;
    return true;
  });
}

// Signals and resets under one lock, so only waits already registered can profit: all eligible
// ones for a manual-reset event, one for an auto-reset event. With nobody waiting the pulse leaves
// no trace.
bool PulseEvent(Handle aEvent) {
  return core::Change(aEvent, Kind::kEvent, [](Core& aCore, Object& aObject) {
    aObject.mSignaled = true;
    aCore.Satisfy(aObject);
    aObject.mSignaled = false;
    return true;
  });
}

Handle CreateMutex(bool aInitialOwner, const char* aName) {
  // The caller may own the mutex without ever waiting, so the watch is armed here too.
  core::WatchCallingThread();
  return core::Create([&](Core& aCore) {
    return core::CreateNamed(aCore, Kind::kMutex, aName, [&](Object& aObject) {
      if (!aInitialOwner) return;
      aObject.mOwner = CurrentThreadId();
      aObject.mRecursion = 1;
    });
  });
}

Handle OpenMutex(const char* aName) { return core::OpenNamed(Kind::kMutex, aName); }

bool ReleaseMutex(Handle aMutex) {
  return core::Change(aMutex, Kind::kMutex, [](Core& aCore, Object& aObject) {
    if (aObject.mOwner != CurrentThreadId()) {
      SetLastError(EPERM);
      return false;
    }
    // Only the release matching the first take frees the mutex and offers it to the waiters; inner
    // ones just count down.
    if (--aObject.mRecursion == 0) {
      aObject.mOwner = 0;
      aCore.Satisfy(aObject);
    }
    return true;
  });
}

Handle CreateSemaphore(uint32_t aInitialCount, uint32_t aMaximumCount, const char* aName) {
  if (aMaximumCount == 0 || aInitialCount > aMaximumCount) {
    SetLastError(EINVAL);
    return 0;
  }
  return core::Create([&](Core& aCore) {
    return core::CreateNamed(aCore, Kind::kSemaphore, aName, [&](Object& aObject) {
      aObject.mCount = aInitialCount;
      aObject.mMaximum = aMaximumCount;
    });
  });
}

Handle OpenSemaphore(const char* aName) { return core::OpenNamed(Kind::kSemaphore, aName); }

bool ReleaseSemaphore(Handle aSemaphore, uint32_t aCount) {
  return core::Change(aSemaphore, Kind::kSemaphore, [&](Core& aCore, Object& aObject) {
    if (aCount == 0) {
      SetLastError(EINVAL);
      return false;
    }
    // Added in 64 bits: 1 + 0xFFFFFFFF would wrap to 0 in 32 bits and pass. A release over the
    // maximum fails as a whole and adds nothing.
    if (uint64_t(aObject.mCount) + aCount > aObject.mMaximum) {
      SetLastError(EOVERFLOW);
      return false;
    }
    aObject.mCount += aCount;
    aCore.Satisfy(aObject);
    return true;
  });
}

bool CloseHandle(Handle aHandle) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  return lCore.Close(aHandle);
}

// Counts registrations: a wait listing the object twice counts twice. An invalid handle gives 0
// with EBADF in LastError.
uint32_t WaitingCount(Handle aHandle) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  Object* lObject = lCore.Find(aHandle);
  return lObject != nullptr ? uint32_t(lObject->mWaiters.size()) : 0;
}

// The event is set last, so a thread woken by it finds the status, the byte count and mCompleted
// already in place.
void CompleteIo(Completion& aRecord, uint32_t aStatus, uint32_t aBytesTransferred) {
  aRecord.mStatus = aStatus;
  aRecord.mBytesTransferred = aBytesTransferred;
  aRecord.mCompleted = 1;
  SetEvent(aRecord.mEvent);
}

// Does not wait: a pending record gives 0 bytes and EINPROGRESS. For a finished one the byte count
// is given even if the operation failed, and LastError becomes its status, 0 on success.
bool GetIoResult(const Completion& aRecord, uint32_t* aBytes) {
  if (aRecord.mCompleted == 0) {
    *aBytes = 0;
    SetLastError(EINPROGRESS);
    return false;
  }
  *aBytes = aRecord.mBytesTransferred;
  SetLastError(aRecord.mStatus);
  return aRecord.mStatus == 0;
}

}  // namespace qvp
