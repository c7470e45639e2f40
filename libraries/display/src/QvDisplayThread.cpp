// The display thread of a sub-display.
#include "QvDisplayThread.h"

#include <qvp/waitable.h>

#include "QvDisplayEx.h"
#include "QvImageBuffer.h"

namespace {
// Steps of the waits of a stop (real time) and of the focus pause, and the pause after a failed image
// (both on the clock in force).
constexpr uint32_t kStepMs = 10;
constexpr uint32_t kFailurePauseMs = 5;
}  // namespace

QvDisplayThread::QvDisplayThread(QvDisplayEx& aDisplay, unsigned short aSubDisplay, QvDisplayInfo& aInfo)
    : QvThread(NORMAL),
      mDisplay(aDisplay),
      mSubDisplay(aSubDisplay),
      mInfo(aInfo),
      mFlags(0),
      mRunEvent(true, false),
      mIdleEvent(true, true),
      mStopEvent(true, false) {
  StartThread();
}

// A thread that waits for a frame of an empty buffer (its display could not stop it) is released as a
// stop releases it, so the record can always go.
QvDisplayThread::~QvDisplayThread() {
  StopThread();
  mStopEvent.Signal();
  mRunEvent.Signal();
  WaitReleasingReads(*this);
}

void QvDisplayThread::WaitReleasingReads(QvSynchro& aAwaited) {
  // Real time: the steps only repeat the abort for a read that was about to wait, and a test clock
  // standing still must not hold them.
  while (qvp::WaitForObject(aAwaited.GetHandle(), kStepMs, qvp::WaitClock::kSystem).mStatus ==
         qvp::WaitStatus::kTimeout) {
    QvImageBuffer* buffer = mInfo.mImageBuffer;
    if (buffer != nullptr) buffer->AbortRead();
  }
}

QvResult QvDisplayThread::Start() {
  if (mRunEvent.IsSignaled()) return QV_RESULT_STATE_ERROR;
  mInfo.mPerfMonitor.Reset();
  mInfo.mPerfMonitor.StartContinuous();
  mFlags = mInfo.mFlags | QvDisplayEx::FLAG_WAIT;
  mStopEvent.Reset();
  std::lock_guard<std::mutex> lock(mLoopMutex);
  mStarted = true;
  mIdleEvent.Reset();
  return mRunEvent.Signal();
}

QvResult QvDisplayThread::Stop() {
  if (!mRunEvent.IsSignaled()) return QV_RESULT_STATE_ERROR;
  {
    std::lock_guard<std::mutex> lock(mLoopMutex);
    mStarted = false;
    mRunEvent.Reset();
    if (!mInLoop) mIdleEvent.Signal();
  }
  mStopEvent.Signal();
  WaitReleasingReads(mIdleEvent);
  mInfo.mPerfMonitor.StopContinuous();
  return QV_RESULT_OK;
}

QvResult QvDisplayThread::Run() {
  mRunEvent.WaitUntilSignaled();
  SetPriority(BELOW_NORMAL);
  while (!IsStopping()) {
    SetPriority(ABOVE_NORMAL);
    mRunEvent.WaitUntilSignaled();
    SetPriority(BELOW_NORMAL);
    if (!EnterLoop()) continue;
    while (!IsStopping() && mRunEvent.IsSignaled()) {
      if (mDisplay.IsFocusedOnSubDisplay() && mDisplay.GetFocusedSubDisplay() != mSubDisplay) {
        mStopEvent.WaitUntilSignaled(kStepMs);
        continue;
      }
      QvResult result = mDisplay.Display(*mInfo.mImageBuffer, mSubDisplay, mFlags);
      mFlags = mInfo.mFlags.load();
      if (IsStopping()) break;
      mDisplay.UpdateWndPixelInfo();
      // A lasting failure (an empty buffer read without waiting, a hidden area) must not spin a core.
      if (result != QV_RESULT_OK) mStopEvent.WaitUntilSignaled(kFailurePauseMs);
    }
    LeaveLoop();
  }
  return QV_RESULT_OK;
}

bool QvDisplayThread::EnterLoop() {
  std::lock_guard<std::mutex> lock(mLoopMutex);
  mInLoop = mStarted;
  return mInLoop;
}

void QvDisplayThread::LeaveLoop() {
  std::lock_guard<std::mutex> lock(mLoopMutex);
  mInLoop = false;
  mIdleEvent.Signal();
}
