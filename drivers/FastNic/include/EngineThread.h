// EngineThread: the one thread of an adapter. It sleeps until the adapter signals (the register
// window's interrupt line) or the earliest of its deadlines comes on the clock in force (the poll
// timer, the transmit idle timer, the DHCP client's timer: no timer of the system per pass), then runs
// the signalled work (interrupt routine and deferred call) and every deadline that has passed.
//
// Pass() is one round of that loop without the sleep, so that the work can also be driven from the
// calling thread (tests on the test clock do so).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qvp/clock.h"

class EngineThread : private qvp::ClockListener {
 public:
  static constexpr int64_t kNever = INT64_MAX;

  // One deadline: mDue gives its clock time (kNever while it does not run); mRun is called once it has
  // come, and is expected to move it.
  struct Timer {
    std::function<int64_t()> mDue;
    std::function<void()> mRun;
  };

  // aSignalled runs after each Signal, before the deadlines.
  EngineThread(std::function<void()> aSignalled, std::vector<Timer> aTimers);
  ~EngineThread();
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  void Start();
  // Ends the thread; the work it was running finishes first.
  void Stop();
  bool Running() const { return mThread.joinable(); }

  // The adapter signalled (any thread, also from inside a pass).
  void Signal();
  // The adapter signalled on a thread that may do the work itself: while the engine thread runs and no
  // pass is under way, the signalled pass runs here and no thread is woken (a hand-off costs more than
  // a pass); otherwise the thread is signalled. aHeld (a lock that keeps this object alive) is let go
  // once the pass is taken, or after the signal.
  void RunHere(std::unique_lock<std::mutex>& aHeld);
  // Runs the signalled work if a signal came, then every timer whose deadline has come; returns the
  // earliest deadline left.
  int64_t Pass();
  // Passes run so far by the thread or by Pass.
  uint64_t Passes() const;

 private:
  void ClockChanged() override;
  void Loop();
  int64_t PassLocked();

  std::function<void()> mSignalled;
  std::vector<Timer> mTimers;
  mutable std::mutex mLock;
  std::condition_variable mWake;
  bool mPending = false;
  bool mStop = false;
  bool mClockMoved = false;
  bool mRecheck = false;      // a pass run elsewhere moved a deadline before the thread's wait
  int64_t mWaitDue = kNever;  // the deadline the thread waits for
  uint64_t mPasses = 0;
  std::mutex mPassLock;   // one pass at a time
  bool mRunning = false;  // with mPassLock: passes may run on other threads
  std::thread mThread;
};
