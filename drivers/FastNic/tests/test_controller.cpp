// The controller: calls from several threads run one at a time in queue order on whichever thread
// found the loop idle, a callback's own calls wait for it, interrupts fold into one deferred call,
// and a call that carries a request survives an exhausted pool. Also the counter block and the
// diagnostic lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Controller.h"
#include "SpinLock.h"
#include "qv_wait.h"

namespace {

struct Ran {
  uint32_t mCode;
  ControllerRequest* mIrp;
  std::thread::id mThread;
};

// Keeps every call it runs; a callback for aBlockCode waits until the test opens the gate.
class RecordingController : public Controller {
 public:
  using Controller::Controller;

  std::vector<Ran> Calls() {
    std::lock_guard<std::mutex> lGuard(mMutex);
    return mCalls;
  }
  std::function<void(uint32_t)> mOnCall;
  std::atomic<uint32_t> mBlockCode{UINT32_MAX};
  std::atomic<bool> mBlocked{false};
  std::atomic<bool> mGateOpen{false};

 protected:
  void ControllerCallback(uint32_t aCode, ControllerRequest* aIrp) override {
    {
      std::lock_guard<std::mutex> lGuard(mMutex);
      mCalls.push_back({aCode, aIrp, std::this_thread::get_id()});
    }
    if (aCode == mBlockCode) {
      mBlocked = true;
      EXPECT_TRUE(qvtest::Eventually([&] { return mGateOpen.load(); })) << "the gate was never opened";
    }
    if (mOnCall) mOnCall(aCode);
  }

 private:
  std::mutex mMutex;
  std::vector<Ran> mCalls;
};

std::vector<uint32_t> Codes(const std::vector<Ran>& aCalls) {
  std::vector<uint32_t> lCodes;
  for (const Ran& lRan : aCalls) lCodes.push_back(lRan.mCode);
  return lCodes;
}

}  // namespace

TEST(Controller, CallsQueuedWhileACallbackRunsRunOnTheLoopThreadInQueueOrder) {
  RecordingController lController;
  lController.mBlockCode = 1;
  std::thread lLoop([&] { lController.CallFromPassive(1, nullptr); });
  ASSERT_TRUE(qvtest::Eventually([&] { return lController.mBlocked.load(); }));
  // Each of these finds the loop busy, queues and returns at once.
  std::thread([&] { lController.CallFromDPC(2, nullptr); }).join();
  ControllerRequest lRequest;
  std::thread([&] { lController.CallFromPassive(3, &lRequest); }).join();
  EXPECT_EQ(std::vector<uint32_t>{1}, Codes(lController.Calls()));

  lController.mGateOpen = true;
  const std::thread::id lLoopId = lLoop.get_id();
  lLoop.join();
  std::vector<Ran> lCalls = lController.Calls();
  ASSERT_EQ((std::vector<uint32_t>{1, 2, 3}), Codes(lCalls));
  for (const Ran& lRan : lCalls) EXPECT_EQ(lLoopId, lRan.mThread) << "code " << lRan.mCode;
  EXPECT_EQ(&lRequest, lCalls[2].mIrp);
}

TEST(Controller, ACallbackThatQueuesACallDoesNotRecurse) {
  RecordingController lController;
  std::vector<std::string> lTrace;
  lController.mOnCall = [&](uint32_t aCode) {
    lTrace.push_back("enter " + std::to_string(aCode));
    if (aCode == 1) {
      lController.CallFromDPC(2, nullptr);
      lController.CallFromPassive(3, nullptr);
    }
    lTrace.push_back("leave " + std::to_string(aCode));
  };
  lController.CallFromPassive(1, nullptr);
  EXPECT_EQ((std::vector<std::string>{"enter 1", "leave 1", "enter 2", "leave 2", "enter 3", "leave 3"}),
            lTrace);
}

TEST(Controller, InterruptsBeforeTheDeferredCallRanGiveOneCallbackWithTheFirstCode) {
  uint32_t lWakeUps = 0;
  RecordingController lController([&] { ++lWakeUps; });
  ControllerRequest lRequest;
  lController.CallFromISR(1, &lRequest);
  lController.CallFromISR(2, nullptr);
  lController.CallFromISR(8, nullptr);
  EXPECT_EQ(1u, lWakeUps);
  EXPECT_TRUE(lController.Calls().empty()) << "the interrupt path itself runs nothing";

  EXPECT_TRUE(lController.RunDpc());
  EXPECT_FALSE(lController.RunDpc()) << "the dropped interrupts left nothing pending";
  std::vector<Ran> lCalls = lController.Calls();
  ASSERT_EQ(std::vector<uint32_t>{1}, Codes(lCalls));
  EXPECT_EQ(&lRequest, lCalls[0].mIrp);

  // Once it ran, the next interrupt queues it again.
  lController.CallFromISR(10, nullptr);
  EXPECT_EQ(2u, lWakeUps);
  EXPECT_TRUE(lController.RunDpc());
  EXPECT_EQ((std::vector<uint32_t>{1, 10}), Codes(lController.Calls()));
}

TEST(Controller, AnExhaustedPoolLosesPlainCallsButNeverACallWithARequest) {
  const uint32_t lFailuresBefore = Controller::Stats().Get(Controller::kAddEntryAllocationFailed);
  RecordingController lController;
  lController.LimitRecords(0);
  lController.CallFromPassive(1, nullptr);
  EXPECT_TRUE(lController.Calls().empty()) << "no record, no callback";
  EXPECT_EQ(lFailuresBefore + 1, Controller::Stats().Get(Controller::kAddEntryAllocationFailed));

  ControllerRequest lRequest;
  lController.CallFromPassive(4, &lRequest);
  // The request may be queued again by its own callback: its record is free once taken off the queue.
  lController.mOnCall = [&](uint32_t aCode) {
    if (aCode == 5) lController.CallFromDPC(6, &lRequest);
  };
  lController.CallFromPassive(5, &lRequest);
  EXPECT_EQ((std::vector<uint32_t>{4, 5, 6}), Codes(lController.Calls()));

  // One record, reused from the free list for every later plain call.
  RecordingController lOne;
  lOne.LimitRecords(1);
  for (uint32_t lCode = 1; lCode <= 3; ++lCode) lOne.CallFromPassive(lCode, nullptr);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Codes(lOne.Calls()));
}

TEST(Controller, ARequestCalledAgainWhileQueuedTakesARecordOfTheController) {
  RecordingController lController;
  lController.mBlockCode = 1;
  ControllerRequest lRequest;
  std::thread lLoop([&] { lController.CallFromPassive(1, nullptr); });
  ASSERT_TRUE(qvtest::Eventually([&] { return lController.mBlocked.load(); }));
  std::thread([&] {
    lController.CallFromPassive(2, &lRequest);
    lController.CallFromPassive(3, &lRequest);
  }).join();
  lController.mGateOpen = true;
  lLoop.join();
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), Codes(lController.Calls()));
}

// Threads x calls, half of them carrying requests: every call runs once, in order per thread, and
// never two callbacks at once.
TEST(Controller, StressEveryCallRunsOnceInOrderPerThreadOneAtATime) {
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kCalls = 3000;
  class Checking : public Controller {
   public:
    std::atomic<bool> mInside{false};
    std::atomic<uint32_t> mOverlaps{0};
    uint32_t mNext[kThreads] = {};  // written only inside callbacks
    uint32_t mOutOfOrder = 0;

   protected:
    void ControllerCallback(uint32_t aCode, ControllerRequest*) override {
      if (mInside.exchange(true)) ++mOverlaps;
      uint32_t lThread = aCode >> 16;
      uint32_t lSequence = aCode & 0xFFFF;
      if (mNext[lThread] != lSequence) ++mOutOfOrder;
      mNext[lThread] = lSequence + 1;
      mInside = false;
    }
  } lController;
  std::vector<std::vector<ControllerRequest>> lRequests(kThreads, std::vector<ControllerRequest>(kCalls));
  std::vector<std::thread> lThreads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    lThreads.emplace_back([&, t] {
      for (uint32_t i = 0; i < kCalls; ++i) {
        ControllerRequest* lIrp = (t % 2 == 0) ? &lRequests[t][i] : nullptr;
        if (i % 3 == 0) {
          lController.CallFromDPC((t << 16) | i, lIrp);
        } else {
          lController.CallFromPassive((t << 16) | i, lIrp);
        }
      }
    });
  }
  for (std::thread& lThread : lThreads) lThread.join();
  EXPECT_EQ(0u, lController.mOverlaps.load());
  EXPECT_EQ(0u, lController.mOutOfOrder);
  for (uint32_t t = 0; t < kThreads; ++t) EXPECT_EQ(kCalls, lController.mNext[t]) << "thread " << t;
}

TEST(FastStats, SignatureNameAndCounters) {
  FastStats<3> lStats("SixteenCharName!+more");
  EXPECT_STREQ("Halvik::FastNic::FastStats", lStats.Signature());
  EXPECT_EQ(0, memcmp("SixteenCharName!", lStats.Name(), 16)) << "cut to 16, no terminator";
  lStats.Increment(2);
  lStats.Increment(2);
  EXPECT_EQ(0u, lStats.Get(0));
  EXPECT_EQ(2u, lStats.Get(2));
  EXPECT_STREQ("Controller", Controller::Stats().Name());
}

TEST(SpinLock, KeepsStateCountsAndTheLastHoldersTag) {
  SpinLock lLock;
  lLock.Lock(false, 0x41);
  EXPECT_EQ(1u, lLock.State());
  lLock.Unlock(0x99);
  lLock.Lock(true, 0x42);
  lLock.Unlock(0);
  EXPECT_EQ(0u, lLock.State());
  EXPECT_EQ(2u, lLock.LockCount());
  EXPECT_EQ(2u, lLock.UnlockCount());
  EXPECT_EQ(0x42u, lLock.LastTag());
}
