// The process's waitable objects behind handles: events, mutexes, semaphores and thread objects
// (qvp/thread.h), with waits on one object or on sets of up to 64. Every object keeps a state and
// the waits registered on it; whoever changes a state hands it to the waits it satisfies, in their
// order of arrival. Time limits run on the clock in force, so a test clock decides when they pass.
// Failures return 0 or false and leave an errno value in LastError (qvp/last_error.h).
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

QV_INTERNAL_BEGIN
namespace qvp {

// A handle to an object of this process; 0 is none. Handles are never reused, so a closed handle
// stays invalid.
using Handle = uintptr_t;

constexpr uint32_t kInfinite = 0xFFFFFFFF;  // a wait without time limit
constexpr uint32_t kMaximumWaitObjects = 64;

enum class WaitStatus {
  kSignaled,   // mIndex: the object that satisfied the wait (0 for a wait on all)
  kAbandoned,  // mIndex: a mutex whose owner ended without releasing it; the waiter owns it now
  kTimeout,
  kFailed,  // bad handle, bad set (empty, over 64, an object twice in a wait on all)
};
struct WaitResult {
  WaitStatus mStatus;
  uint32_t mIndex;
};

// Which clock a time limit runs on: the clock in force, or the system's whatever is in force.
enum class WaitClock { kInForce, kSystem };

// A wait for one object (aAll false) or all of them at once (aAll true). A satisfied wait takes what
// it waits for: the signal of an auto-reset event, one count of a semaphore, the ownership of a mutex.
WaitResult WaitForObjects(const Handle* aHandles, uint32_t aCount, bool aAll, uint32_t aMilliseconds,
                          WaitClock aClock = WaitClock::kInForce);
inline WaitResult WaitForObject(Handle aHandle, uint32_t aMilliseconds,
                                WaitClock aClock = WaitClock::kInForce) {
  return WaitForObjects(&aHandle, 1, false, aMilliseconds, aClock);
}

// Objects are unnamed with a null or empty name. A name is known to the whole process: creating an
// object under a name that exists opens that object instead (its settings stay, LastError EEXIST);
// a name held by another kind of object fails with EINVAL. Opening an unknown name fails with ENOENT.
Handle CreateEvent(bool aManualReset, bool aInitialState, const char* aName = nullptr);
Handle OpenEvent(const char* aName);
bool SetEvent(Handle aEvent);
bool ResetEvent(Handle aEvent);
// Releases the waits present now (all of them, or one for an auto-reset event) and leaves the event
// reset; with nobody waiting it changes nothing.
bool PulseEvent(Handle aEvent);

// A mutex may be taken again by its owner; it is free after as many releases as it was taken.
Handle CreateMutex(bool aInitialOwner, const char* aName = nullptr);
Handle OpenMutex(const char* aName);
bool ReleaseMutex(Handle aMutex);  // EPERM when the caller does not own it

Handle CreateSemaphore(uint32_t aInitialCount, uint32_t aMaximumCount, const char* aName = nullptr);
Handle OpenSemaphore(const char* aName);
bool ReleaseSemaphore(Handle aSemaphore, uint32_t aCount);  // EOVERFLOW past the maximum, count unchanged

// The object lives on while other handles or waits still use it.
bool CloseHandle(Handle aHandle);

// How many waits are blocked on the object now: lets a test know that a thread really waits before
// it moves the clock or changes the object.
uint32_t WaitingCount(Handle aHandle);

// The completion record of an asynchronous operation, in place of the system's overlapped record.
// The issuer zero-fills it and gives it an event; the completer fills it with CompleteIo, which then
// signals that event. The waiter reads it after its wait on the event has succeeded.
struct Completion {
  uint32_t mStatus;  // errno value of the operation, 0 when it succeeded
  uint32_t mBytesTransferred;
  uint32_t mOffset;
  uint32_t mOffsetHigh;
  Handle mEvent;
  uint32_t mCompleted;
};
void CompleteIo(Completion& aRecord, uint32_t aStatus, uint32_t aBytesTransferred);
// The outcome of the operation: true when it succeeded. Sets LastError to its status (EINPROGRESS
// while it has not completed) and *aBytes to the bytes transferred (0 unless completed).
bool GetIoResult(const Completion& aRecord, uint32_t* aBytes);

}  // namespace qvp
QV_INTERNAL_END
