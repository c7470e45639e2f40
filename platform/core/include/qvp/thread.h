// Threads as waitable objects: a started thread's object is signalled when its entry returns and
// keeps its exit code. Also suspension of the calling thread, priorities and sleeping.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "qvp/waitable.h"

QV_INTERNAL_BEGIN
namespace qvp {

// Stands for the calling thread in any thread call, as seen by that thread.
constexpr Handle kCurrentThread = ~Handle(1);
// The exit code of a thread that has not ended.
constexpr uint32_t kStillActive = 259;

// Starts a thread running aEntry(aArg); its object ends with aEntry's result as exit code, once the
// mutexes the thread still holds are abandoned. The object's handle is stored in *aThread before the
// thread runs, so that the thread may use it; false (*aThread 0, LastError set) when none could start.
using ThreadEntry = uint32_t (*)(void* aArg);
bool StartThread(ThreadEntry aEntry, void* aArg, Handle* aThread);

// A new handle to the calling thread's object. Threads the kit did not start get one too; it is
// signalled (exit code 0) when the thread ends.
Handle OpenCurrentThread();

// kStillActive while the thread runs.
bool GetThreadExitCode(Handle aThread, uint32_t* aExitCode);

// A thread can only suspend itself: it then sleeps until another thread resumes it. Suspending any
// other thread fails with ENOTSUP, as nothing can stop another thread from outside.
bool SuspendThread(Handle aThread);
// *aPreviousCount is the suspend count before the call: 0 means the thread was not suspended.
bool ResumeThread(Handle aThread, uint32_t* aPreviousCount);

// Priorities are given on the system's scale of the kit (-15, -2, -1, 0, 1, 2, 15) and mapped to
// nice values (19, 10, 5, 0, -5, -10, -20). Raising a priority needs a privilege: kRefused then.
enum class PriorityChange { kDone, kRefused, kFailed };
PriorityChange SetThreadPriority(Handle aThread, int aSystemPriority);
// The nice value read back as the nearest value of the scale (15 for real-time scheduling).
bool GetThreadPriority(Handle aThread, int* aSystemPriority);

// Gives the processor away for real time (not the clock in force): pauses are not time-outs.
void Sleep(uint32_t aMilliseconds);

}  // namespace qvp
QV_INTERNAL_END
