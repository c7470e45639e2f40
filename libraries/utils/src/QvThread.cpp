// QvThread over the platform's threads: start with a check that the body still runs, cooperative
// stop, exit codes, best-effort priorities. QvCurrentThread binds the interface to the caller.
#include "QvThread.h"

#include <atomic>
#include <cerrno>

#include <qvp/last_error.h>
#include <qvp/thread.h>
#include <qvp/thread_id.h>
#include <qvp/trace.h>

#include "NewRecord.h"

// The flags are written by the thread itself and by StopThread, and polled by anyone.
struct QvThreadInternal : public QvObject {
  std::atomic<QvThread::Priority> mPriority{QvThread::NORMAL};
  std::atomic<bool> mRunning{false};
  std::atomic<bool> mStopping{false};
  std::atomic<uint32_t> mThreadID{0};
  // Set by the new thread once the fields above are its own, so that StartThread returns after that.
  std::atomic<bool> mStarted{false};
};

namespace {

// The system priority each QvThread::Priority stands for.
constexpr int kSystemPriority[] = {-2, -1, -15, 0, 1, 2, 15};
constexpr int kPriorityCount = sizeof(kSystemPriority) / sizeof(kSystemPriority[0]);

QvThread::Priority PriorityOfSystem(int aSystemPriority) {
  for (int i = 0; i < kPriorityCount; ++i) {
    if (kSystemPriority[i] == aSystemPriority) return QvThread::Priority(i);
  }
  return QvThread::NORMAL;
}

QvThread::Priority CallingThreadPriority() {
  int lSystemPriority = 0;
  if (!qvp::GetThreadPriority(qvp::kCurrentThread, &lSystemPriority)) return QvThread::NORMAL;
  return PriorityOfSystem(lSystemPriority);
}

const char kCannotStart[] = "Cannot start system thread";

}  // namespace

QvThread::QvThread(Priority aPriority) : mInternal(NewRecord<QvThreadInternal>()) {
  mInternal->mPriority = aPriority;
}

QvThread::QvThread(Priority aPriority, uint32_t aThreadID) : mInternal(NewRecord<QvThreadInternal>()) {
  mInternal->mPriority = aPriority;
  mInternal->mThreadID = aThreadID;
}

QvThread::~QvThread() {
  if (mSystemObject != 0) qvp::WaitForObject(mSystemObject, qvp::kInfinite);
  delete mInternal;
}

uint32_t QvThread::Entry(void* aThread) {
  QvThread* lThread = static_cast<QvThread*>(aThread);
  QvThreadInternal* lInternal = lThread->mInternal;
  lInternal->mThreadID = GetCurrentThreadID();
  lInternal->mRunning = true;
  lInternal->mStarted = true;
  lInternal->mStarted.notify_all();
  // Nothing of the object is touched after the body's result is known: the owner may destroy it as
  // soon as the thread's end is signalled.
  try {
    QvResult lExitCode = lThread->Run();
    lInternal->mRunning = false;
    lInternal->mStopping = false;
    lInternal->mThreadID = 0;
    return lExitCode;
  } catch (const QvErrorInfo& lError) {
    lInternal->mRunning = false;
    lInternal->mThreadID = 0;
    return lThread->SetErrorInfo(lError);
  } catch (...) {
    lInternal->mRunning = false;
    lInternal->mThreadID = 0;
    return QV_RESULT_THREAD_ERROR;
  }
}

QvResult QvThread::StartThread() {
  if (mSystemObject != 0) {
    // One system thread per object: a second one would run on an object whose destructor waits for
    // the other only. A thread that has ended makes room for a new one.
    if (qvp::WaitForObject(mSystemObject, 0).mStatus != qvp::WaitStatus::kSignaled) {
      return SetErrorInfo(kCannotStart, QV_RESULT_THREAD_ERROR, __FILE__, __LINE__, 0);
    }
    qvp::CloseHandle(mSystemObject);
    mSystemObject = 0;
  }
  mInternal->mStarted = false;
  mInternal->mStopping = false;
  if (!qvp::StartThread(&Entry, this, &mSystemObject)) {
    return SetErrorInfo(kCannotStart, QV_RESULT_THREAD_ERROR, __FILE__, __LINE__, qvp::LastError());
  }
  mInternal->mStarted.wait(false);
  // Still running 10 ms after it began? Real time: a test clock must not hold a start up.
  if (Wait(10, qvp::WaitClock::kSystem) != QV_RESULT_OK) return QV_RESULT_OK;
  qvp::CloseHandle(mSystemObject);
  mSystemObject = 0;
  return SetErrorInfo(kCannotStart, QV_RESULT_THREAD_ERROR, __FILE__, __LINE__, qvp::LastError());
}

QvResult QvThread::StopThread() {
  if (mSystemObject == 0) return QV_RESULT_THREAD_ERROR;
  if (WaitUntilSignaled(0u) != QV_RESULT_TIMEOUT) return QV_RESULT_THREAD_ERROR;
  mInternal->mStopping = true;
  return QV_RESULT_OK;
}

QvResult QvThread::SuspendThread() {
  if (mSystemObject == 0) return QV_RESULT_OK;
  if (!qvp::SuspendThread(mSystemObject)) {
    return SetErrorInfo("Cannot suspend system thread", QV_RESULT_THREAD_ERROR, __FILE__, __LINE__,
                        qvp::LastError());
  }
  return QV_RESULT_OK;
}

QvResult QvThread::ResumeThread() {
  if (mSystemObject == 0) return QV_RESULT_OK;
  uint32_t lPrevious = 0;
  if (!qvp::ResumeThread(mSystemObject, &lPrevious) || lPrevious == 0) {
    return SetErrorInfo("Cannot resume system thread", QV_RESULT_THREAD_ERROR, __FILE__, __LINE__,
                        qvp::LastError());
  }
  return QV_RESULT_OK;
}

bool QvThread::IsRunning() const { return mInternal->mRunning; }
bool QvThread::IsStopping() const { return mInternal->mStopping; }

QvResult QvThread::SetPriority(const Priority& aPriority) {
  if (aPriority < 0 || aPriority >= kPriorityCount) {
    qvp::SetLastError(EINVAL);
    return SetErrorInfo("Cannot set the thread priority", QV_RESULT_THREAD_ERROR, __FILE__, __LINE__, EINVAL);
  }
  int lSystemPriority = kSystemPriority[aPriority];
  if (mSystemObject != 0) {
    switch (qvp::SetThreadPriority(mSystemObject, lSystemPriority)) {
      case qvp::PriorityChange::kFailed:
        return SetErrorInfo("Cannot set the thread priority", QV_RESULT_THREAD_ERROR, __FILE__, __LINE__,
                            qvp::LastError());
      case qvp::PriorityChange::kRefused:
        // Raising a priority needs a privilege the process may not have: the asked one stays ours.
        qvp::Trace("QvThread: system priority %d refused (error %u), priority %d kept", lSystemPriority,
                   qvp::LastError(), int(aPriority));
        break;
      case qvp::PriorityChange::kDone:
        break;
    }
  }
  mInternal->mPriority = aPriority;
  return QV_RESULT_OK;
}

QvThread::Priority QvThread::GetPriority() { return mInternal->mPriority; }

uint32_t QvThread::GetThreadID() const {
  QV_ASSERT(mInternal->mThreadID != (0));
  return mInternal->mThreadID;
}

QvResult QvThread::GetExitCode() const {
  if (mInternal->mThreadID != 0) {
    return SetErrorInfo("Thread does not exist!", QV_RESULT_STATE_ERROR, __FILE__, __LINE__, 0);
  }
  if (IsRunning())
    return SetErrorInfo("Thread is still running!", QV_RESULT_STATE_ERROR, __FILE__, __LINE__, 0);
  uint32_t lExitCode = 0;
  if (mSystemObject == 0 || !qvp::GetThreadExitCode(mSystemObject, &lExitCode)) {
    return SetErrorInfo("Could nto obtain thread exit code!", QV_RESULT_STATE_ERROR, __FILE__, __LINE__, 0);
  }
  return lExitCode;
}

qvp::Handle QvThread::GetCurrentThreadHandle() { return qvp::kCurrentThread; }
uint32_t QvThread::GetCurrentThreadID() { return qvp::CurrentThreadId(); }
void QvThread::Sleep(uint32_t aMilliseconds) { qvp::Sleep(aMilliseconds); }

// QvCurrentThread.

QvCurrentThread::QvCurrentThread() : QvThread(CallingThreadPriority(), GetCurrentThreadID()) {
  mSystemObject = qvp::OpenCurrentThread();
  if (mSystemObject == 0) {
    SetErrorInfo("Cannot OpenThread on current thread", QV_RESULT_CANNOT_CREATE_EVENT, __FILE__, __LINE__,
                 qvp::LastError());
  }
}

QvCurrentThread::~QvCurrentThread() {
  // Without a handle the base destructor does not wait for the calling thread's end.
  if (mSystemObject != 0) qvp::CloseHandle(mSystemObject);
  mSystemObject = 0;
}

QvResult QvCurrentThread::StartThread() {
  return SetErrorInfo("Cannot start thread of QvCurrentThread", QV_RESULT_NOT_SUPPORTED, __FILE__, __LINE__,
                      0);
}

QvResult QvCurrentThread::StopThread() {
  return SetErrorInfo("Cannot stop thread of QvCurrentThread", QV_RESULT_NOT_SUPPORTED, __FILE__, __LINE__,
                      0);
}

QvResult QvCurrentThread::Run() {
  return SetErrorInfo("Cannot use Run() of QvCurrentThread", QV_RESULT_NOT_SUPPORTED, __FILE__, __LINE__, 0);
}
