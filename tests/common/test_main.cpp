// Entry point of every test program: GoogleTest with debug checks recorded instead of aborting, and a
// watchdog that ends the program, naming the test, when one test runs longer than its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <qvp/assert.h>
#include <string>
#include <thread>

#include "qv_test.h"

namespace qvtest {
namespace {
std::mutex gMutex;
AssertionRecord gRecord;

void Record(const char* aExpression, const char*, unsigned) {
  std::lock_guard<std::mutex> lLock(gMutex);
  ++gRecord.mCount;
  gRecord.mLastExpression = aExpression;
}

// The programs run a whole test suite a process, so one hung test would otherwise hold the suite until
// CTest's own time-out, which names only the suite. QV_TEST_TIMEOUT (seconds) bounds each test; unset
// or 0, there is no bound (a program run by hand under a debugger).
// It lives as long as the process and is never destroyed: a test's forked child that ends with exit()
// runs the static destructors without the watchdog's thread, and a join there would never return.
class Watchdog : public ::testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds aBound) : mState(new State(aBound)) {
    std::thread([lState = mState] { lState->Run(); }).detach();
  }

  void OnTestStart(const ::testing::TestInfo& aTest) override {
    std::lock_guard<std::mutex> lLock(mState->mMutex);
    mState->mName = std::string(aTest.test_suite_name()) + "." + aTest.name();
    mState->mDeadline = std::chrono::steady_clock::now() + mState->mBound;
    mState->mRunning = true;
    mState->mChanged.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lLock(mState->mMutex);
    mState->mRunning = false;
    mState->mChanged.notify_all();
  }
  // The program's end (what its tests left to the static destructors, the threads it joins) is bounded
  // the same way: a hang there would otherwise hold whoever waits for the program.
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::lock_guard<std::mutex> lLock(mState->mMutex);
    mState->mName = "the test program's end, after its last test,";
    mState->mDeadline = std::chrono::steady_clock::now() + mState->mBound;
    mState->mRunning = true;
    mState->mChanged.notify_all();
  }

 private:
  struct State {
    explicit State(std::chrono::seconds aBound) : mBound(aBound) {}
    const std::chrono::seconds mBound;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::string mName;
    std::chrono::steady_clock::time_point mDeadline;
    bool mRunning = false;

    void Run() {
      std::unique_lock<std::mutex> lLock(mMutex);
      for (;;) {
        if (!mRunning) {
          mChanged.wait(lLock);
          continue;
        }
        const auto lDeadline = mDeadline;
        if (mChanged.wait_until(lLock, lDeadline) == std::cv_status::timeout && mRunning &&
            mDeadline == lDeadline) {
          std::fprintf(stderr, "\n[  HUNG    ] %s still running after %lld s (QV_TEST_TIMEOUT)\n", mName.c_str(),
                       static_cast<long long>(mBound.count()));
          std::fflush(nullptr);
          std::abort();
        }
      }
    }
  };
  State* const mState;
};
}  // namespace

AssertionRecord& Assertions() { return gRecord; }
void ResetAssertions() {
  std::lock_guard<std::mutex> lLock(gMutex);
  gRecord = AssertionRecord();
}
}  // namespace qvtest

int main(int argc, char** argv) {
  // Death tests start the program anew rather than fork it: the watchdog's thread, and the threads a
  // test's libraries keep, do not survive a fork, and a child that waits for one of them never ends.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::testing::InitGoogleTest(&argc, argv);
  qvp::SetAssertHandler(&qvtest::Record);
  const char* lBound = std::getenv("QV_TEST_TIMEOUT");
  const long lSeconds = lBound ? std::strtol(lBound, nullptr, 10) : 0;
  if (lSeconds > 0)
    ::testing::UnitTest::GetInstance()->listeners().Append(new qvtest::Watchdog(std::chrono::seconds(lSeconds)));
  return RUN_ALL_TESTS();
}
