// Thread objects over pthreads, suspension of the calling thread, priorities as nice values, sleep.
#include "qvp/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "qvp/last_error.h"
#include "qvp/thread_id.h"
#include "waitable_core.h"

namespace qvp {

using core::Core;
using core::Kind;
using core::Object;

namespace {

// Starts detached threads and lets callers query, suspend, resume and prioritise them through
// handles. StartThread creates the thread object and its handle first, then passes a Start to
// Trampoline, which binds the kernel's thread id to the object, runs the entry and reports the
// exit code to Core. Until that binding mThreadId is 0, so a handle can exist before its thread
// runs. The object's fields are read and changed under Core's mLock.
struct Start {
  ThreadEntry mEntry;
  void* mArg;
  Object* mObject;
};

void* Trampoline(void* aStart) {
  Start lStart = *static_cast<Start*>(aStart);
  // Trampoline owns the Start once pthread_create has succeeded; the local copy lets it go before
  // the entry runs, however long that takes.
  delete static_cast<Start*>(aStart);
  core::WatchCallingThread();
  uint32_t lThreadId = CurrentThreadId();
  Core& lCore = Core::Get();
  {
    std::lock_guard<std::mutex> lLock(lCore.mLock);
    lCore.BindThread(lStart.mObject, lThreadId);
  }
  uint32_t lExitCode = lStart.mEntry(lStart.mArg);
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  // The end is reported while the thread's own reference still holds the object. The Unreference
  // after it may delete the object, if the handle was closed in the meantime.
  lCore.ThreadEnded(lThreadId, lExitCode);
  lCore.Unreference(lStart.mObject);
  return nullptr;
}

// The kit's priorities and the nice values that stand for them.
struct PriorityMap {
  int mSystemPriority;
  int mNice;
};
constexpr PriorityMap kPriorities[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};

bool NiceOf(int aSystemPriority, int* aNice) {
  for (const PriorityMap& lEntry : kPriorities) {
    if (lEntry.mSystemPriority == aSystemPriority) {
      *aNice = lEntry.mNice;
      return true;
    }
  }
  return false;
}

// The nearest entry of the table (ties go to the priority closer to normal).
int SystemPriorityOf(int aNice) {
  // Index 3 is the {0, 0} entry, so the search begins at normal priority; keep the index in step
  // with the table.
  const PriorityMap* lBest = &kPriorities[3];
  for (const PriorityMap& lEntry : kPriorities) {
    int lDistance = lEntry.mNice > aNice ? lEntry.mNice - aNice : aNice - lEntry.mNice;
    int lBestDistance = lBest->mNice > aNice ? lBest->mNice - aNice : aNice - lBest->mNice;
    // Strictly less, so the earlier candidate keeps a tie: nice -15 is 5 away from both -10 and
    // -20 and gives priority 2, not 15. Nice 7 is 2 away from 5 and 3 away from 10, which gives
    // -1.
    if (lDistance < lBestDistance) lBest = &lEntry;
  }
  return lBest->mSystemPriority;
}

// The running thread behind a handle, with the lock held; null when it does not run (LastError set).
Object* RunningThread(Core& aCore, Handle aThread) {
  Object* lThread = aCore.Find(aThread, Kind::kThread);
  if (lThread == nullptr) return nullptr;
  // An id of 0 means that Trampoline has not bound the thread yet.
  if (lThread->mThreadId == 0 || lThread->mEnded) {
    SetLastError(ESRCH);
    return nullptr;
  }
  return lThread;
}

}  // namespace

// On success the caller owns the handle in aThread and must close it; closing it does not stop the
// thread. On failure aThread is 0 and LastError tells why.
bool StartThread(ThreadEntry aEntry, void* aArg, Handle* aThread) {
  *aThread = 0;
  Core& lCore = Core::Get();
  Object* lObject;
  try {
    std::lock_guard<std::mutex> lLock(lCore.mLock);
    lObject = new Object(Kind::kThread);
    *aThread = lCore.NewHandle(lObject);
    lCore.Reference(lObject);  // the thread's own, until it ends
  } catch (const std::bad_alloc&) {
    SetLastError(ENOMEM);
    return false;
  }
  // This allocation is outside the try block, so it must not throw; a null result leaves lError at
  // ENOMEM for the cleanup below.
  Start* lStart = new (std::nothrow) Start{aEntry, aArg, lObject};
  int lError = ENOMEM;
  if (lStart != nullptr) {
    pthread_attr_t lAttributes;
    pthread_attr_init(&lAttributes);
    // Nobody joins: the object tells the end, and the thread touches nothing of its owner after it.
    pthread_attr_setdetachstate(&lAttributes, PTHREAD_CREATE_DETACHED);
    pthread_t lThread;
    lError = pthread_create(&lThread, &lAttributes, &Trampoline, lStart);
    pthread_attr_destroy(&lAttributes);
    if (lError == 0) return true;
    delete lStart;
  }
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  // Two references were taken, the thread's and the handle's. No thread will drop its own, so both
  // go here and the second one deletes the object.
  lCore.Unreference(lObject);
  lCore.Close(*aThread);
  *aThread = 0;
  SetLastError(uint32_t(lError));
  return false;
}

// Turns kCurrentThread, which means whichever thread uses it, into a handle that names this thread
// for others too. The caller must close it.
Handle OpenCurrentThread() {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  try {
    return lCore.NewHandle(lCore.Find(kCurrentThread));
  } catch (const std::bad_alloc&) {
    SetLastError(ENOMEM);
    return 0;
  }
}

bool GetThreadExitCode(Handle aThread, uint32_t* aExitCode) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  Object* lThread = lCore.Find(aThread, Kind::kThread);
  if (lThread == nullptr) return false;
  *aExitCode = lThread->mEnded ? lThread->mExitCode : kStillActive;
  return true;
}

// A thread can suspend only itself; another thread's handle gives ENOTSUP. The call returns after
// ResumeThread has brought the count back to 0.
bool SuspendThread(Handle aThread) {
  core::WatchCallingThread();
  Core& lCore = Core::Get();
  std::unique_lock<std::mutex> lLock(lCore.mLock);
  Object* lThread = RunningThread(lCore, aThread);
  if (lThread == nullptr) return false;
  if (lThread->mThreadId != CurrentThreadId()) {
    SetLastError(ENOTSUP);
    return false;
  }
  // Keeps the object alive if another thread closes the handle during the sleep, since wait
  // releases the lock.
  lCore.Reference(lThread);
  ++lThread->mSuspendCount;
  while (lThread->mSuspendCount > 0) lThread->mResumed.wait(lLock);
  lCore.Unreference(lThread);
  return true;
}

// Reports the count from before the call: 1 when it wakes a suspended thread, 0 when there was
// nothing to resume. A resume that comes before the suspend is not remembered.
bool ResumeThread(Handle aThread, uint32_t* aPreviousCount) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  Object* lThread = lCore.Find(aThread, Kind::kThread);
  if (lThread == nullptr) return false;
  *aPreviousCount = lThread->mSuspendCount;
  if (lThread->mSuspendCount > 0 && --lThread->mSuspendCount == 0) lThread->mResumed.notify_all();
  return true;
}

PriorityChange SetThreadPriority(Handle aThread, int aSystemPriority) {
  int lNice;
  if (!NiceOf(aSystemPriority, &lNice)) {
    SetLastError(EINVAL);
    return PriorityChange::kFailed;
  }
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  Object* lThread = lCore.Find(aThread, Kind::kThread);
  if (lThread == nullptr) return PriorityChange::kFailed;
  // A thread that has not run yet or has ended has no priority to change.
  if (lThread->mThreadId == 0 || lThread->mEnded) return PriorityChange::kDone;
  // With the lock held the thread cannot end, so its identifier still names it.
  if (setpriority(PRIO_PROCESS, lThread->mThreadId, lNice) == 0) return PriorityChange::kDone;
  // Saved at once, before another call can change errno. Lack of permission gets its own result,
  // kRefused, apart from other failures.
  int lError = errno;
  SetLastError(uint32_t(lError));
  return lError == EPERM || lError == EACCES ? PriorityChange::kRefused : PriorityChange::kFailed;
}

bool GetThreadPriority(Handle aThread, int* aSystemPriority) {
  Core& lCore = Core::Get();
  std::lock_guard<std::mutex> lLock(lCore.mLock);
  Object* lThread = RunningThread(lCore, aThread);
  if (lThread == nullptr) return false;
  // Real-time policies do not go by nice values, so they are reported as the top priority. A
  // failed call returns -1 and falls through to getpriority, which reports the error.
  int lPolicy = sched_getscheduler(lThread->mThreadId);
  if (lPolicy == SCHED_FIFO || lPolicy == SCHED_RR) {
    *aSystemPriority = 15;
    return true;
  }
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  int lNice = getpriority(PRIO_PROCESS, lThread->mThreadId);
  if (lNice == -1 && errno != 0) {
    SetLastError(uint32_t(errno));
    return false;
  }
  *aSystemPriority = SystemPriorityOf(lNice);
  return true;
}

void Sleep(uint32_t aMilliseconds) {
  if (aMilliseconds == 0) {
    sched_yield();
    return;
  }
  // 2500 ms becomes 2 s and 500,000,000 ns. nanosleep writes the time left back into lLeft, so a
  // signal does not restart the full sleep.
  timespec lLeft{time_t(aMilliseconds / 1000), long(aMilliseconds % 1000) * 1'000'000};
  while (nanosleep(&lLeft, &lLeft) != 0 && errno == EINTR) {
  }
}

}  // namespace qvp
