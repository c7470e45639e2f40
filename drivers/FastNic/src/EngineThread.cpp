// The adapter's one thread: signals and deadlines on the clock in force.
#include "EngineThread.h"

#include <algorithm>
#include <chrono>

EngineThread::EngineThread(std::function<void()> aSignalled, std::vector<Timer> aTimers)
    : mSignalled(std::move(aSignalled)), mTimers(std::move(aTimers)) {}

EngineThread::~EngineThread() { Stop(); }

void EngineThread::Start() {
  if (mThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mStop = false;
  }
  qvp::AddClockListener(*this);
  mThread = std::thread([this] { Loop(); });
  std::lock_guard<std::mutex> lPass(mPassLock);
  mRunning = true;
}

void EngineThread::Stop() {
  if (!mThread.joinable()) return;
  {
    // A pass under way on another thread ends first, and none starts there after.
    std::lock_guard<std::mutex> lPass(mPassLock);
    mRunning = false;
  }
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mStop = true;
  }
  mWake.notify_all();
  mThread.join();
  qvp::RemoveClockListener(*this);
}

void EngineThread::Signal() {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mPending = true;
  }
  mWake.notify_all();
}

void EngineThread::ClockChanged() {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mClockMoved = true;
  }
  mWake.notify_all();
}

uint64_t EngineThread::Passes() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mPasses;
}

void EngineThread::RunHere(std::unique_lock<std::mutex>& aHeld) {
  std::unique_lock<std::mutex> lPass(mPassLock, std::try_to_lock);
  if (!lPass.owns_lock() || !mRunning) {
    Signal();
    aHeld.unlock();
    return;
  }
  aHeld.unlock();
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mPending = true;
  }
  const int64_t lDue = PassLocked();
  // The thread waits for the deadlines it saw; one that the pass brought forward wakes it. Still within
  // the pass: Stop waits for it, so the object is not gone meanwhile.
  bool lWake = false;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    if (lDue < mWaitDue) lWake = mRecheck = true;
  }
  if (lWake) mWake.notify_all();
}

int64_t EngineThread::Pass() {
  std::lock_guard<std::mutex> lPass(mPassLock);
  return PassLocked();
}

int64_t EngineThread::PassLocked() {
  bool lSignalled;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    lSignalled = mPending;
    mPending = false;
    ++mPasses;
  }
  if (lSignalled && mSignalled) mSignalled();
  int64_t lEarliest = kNever;
  for (Timer& lTimer : mTimers) {
    if (!lTimer.mDue) continue;
    if (lTimer.mDue() <= qvp::Now100ns() && lTimer.mRun) lTimer.mRun();
    lEarliest = std::min(lEarliest, lTimer.mDue());
  }
  return lEarliest;
}

void EngineThread::Loop() {
  for (;;) {
    const int64_t lDue = Pass();
    std::unique_lock<std::mutex> lLock(mLock);
    if (mStop) return;
    if (mPending || mClockMoved || mRecheck) {
      mClockMoved = mRecheck = false;
      continue;
    }
    const int64_t lNow = qvp::Now100ns();
    if (lDue <= lNow) continue;
    // The system clock's time; a signal, a stop, a test clock that moves or a deadline brought forward
    // by a pass on another thread wakes the wait at once.
    mWaitDue = lDue;
    if (lDue == kNever) {
      mWake.wait(lLock, [this] { return mStop || mPending || mClockMoved || mRecheck; });
    } else {
      mWake.wait_for(lLock, std::chrono::microseconds((lDue - lNow + 9) / 10),
                     [this] { return mStop || mPending || mClockMoved || mRecheck; });
    }
    mWaitDue = kNever;
    mClockMoved = mRecheck = false;
  }
}
