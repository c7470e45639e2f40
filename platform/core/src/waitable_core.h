// Inside the waitable objects: the objects, the registered waits and the one lock over them.
// One lock for every object: a wait on all of a set and a pulse must see and change several objects
// at once, and each change is a few instructions. Lock order: clock listeners, then this lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qvp/clock.h"
#include "qvp/thread.h"
#include "qvp/waitable.h"

namespace qvp::core {

enum class Kind { kEvent, kMutex, kSemaphore, kThread };

struct Waiter;

// Alive while handles, waits or its running thread refer to it (mReferences).
struct Object {
  explicit Object(Kind aKind) : mKind(aKind) {}

  Kind mKind;
  uint32_t mReferences = 0;
  std::string mName;
  // Event.
  bool mManualReset = false;
  bool mSignaled = false;
  // Semaphore.
  uint32_t mCount = 0;
  uint32_t mMaximum = 0;
  // Mutex: owning thread (0 when free) and how often it took the mutex.
  uint32_t mOwner = 0;
  uint32_t mRecursion = 0;
  bool mAbandoned = false;
  // Thread: its identifier once it runs.
  uint32_t mThreadId = 0;
  bool mEnded = false;
  uint32_t mExitCode = kStillActive;
  uint32_t mSuspendCount = 0;
  std::condition_variable mResumed;
  // Waits registered on the object, in their order of arrival.
  std::vector<Waiter*> mWaiters;
};

class Core final : public ClockListener {
 public:
  static Core& Get();

  std::mutex mLock;

  // Everything below with mLock held.
  Handle NewHandle(Object* aObject);
  // The object behind a handle (kCurrentThread: the calling thread's); null with EBADF when the handle
  // is unknown or names another kind of object.
  Object* Find(Handle aHandle, Kind aKind);
  Object* Find(Handle aHandle);
  bool Close(Handle aHandle);
  void Reference(Object* aObject) { ++aObject->mReferences; }
  void Unreference(Object* aObject);
  Object* Named(const char* aName);
  void SetName(Object* aObject, const char* aName);
  void AddMutex(Object* aObject) { mMutexes.insert(aObject); }
  void BindThread(Object* aThread, uint32_t aThreadId);
  // Hands a changed object to the waits it now satisfies.
  void Satisfy(Object& aObject);
  // The end of a thread: its mutexes are abandoned, then its object is signalled.
  void ThreadEnded(uint32_t aThreadId, uint32_t aExitCode);
  void AddTimedWaiter(Waiter* aWaiter) { mTimedWaiters.push_back(aWaiter); }
  void RemoveTimedWaiter(Waiter* aWaiter);

  void ClockChanged() override;

 private:
  Core();
  Object* CallingThreadObject();

  std::unordered_map<Handle, Object*> mHandles;
  Handle mLastHandle = 0;
  std::unordered_map<std::string, Object*> mNames;
  std::unordered_set<Object*> mMutexes;
  std::unordered_map<uint32_t, Object*> mThreads;  // running threads by identifier
  std::vector<Waiter*> mTimedWaiters;
};

// Makes the end of the calling thread known to the core (abandoned mutexes, its object signalled),
// whether the kit started the thread or not.
void WatchCallingThread();

}  // namespace qvp::core
