// Helpers of the threaded tests: a thread joined at the end of its scope, and a wait run on one
// whose result the test reads once it is there.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "QvTypes.h"
#include "qv_wait.h"

namespace qvtest {

// Joined when it goes out of scope: declare it before the objects its body uses, and give the body
// bounded waits only, so that a failing test still ends.
class JoinedThread {
 public:
  JoinedThread() = default;
  explicit JoinedThread(std::function<void()> aBody) : mThread(std::move(aBody)) {}
  ~JoinedThread() { Join(); }
  void Start(std::function<void()> aBody) { mThread = std::thread(std::move(aBody)); }
  void Join() {
    if (mThread.joinable()) mThread.join();
  }

 private:
  std::thread mThread;
};

// The result of a call made on another thread; kPending until it returns.
class Outcome {
 public:
  static constexpr QvResult kPending = 0xFFFFFFFF;
  void Set(QvResult aResult) { mResult = aResult; }
  QvResult Get() const { return mResult; }
  bool Arrived() const { return mResult != kPending; }
  // Waits (bounded) for the result.
  QvResult Await() const {
    Eventually([&] { return Arrived(); });
    return mResult;
  }

 private:
  std::atomic<QvResult> mResult{kPending};
};

}  // namespace qvtest
