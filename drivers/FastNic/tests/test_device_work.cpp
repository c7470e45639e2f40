// The work routines' frame: the interrupt routine over the adapter's causes, the passes the
// controller runs for them, and the poll timer's first expiry.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Card.h"
#include "DeviceWork.h"
#include "EngineThread.h"
#include "RegisterWindow.h"

namespace {

// Records the passes; each ends by unmasking the adapter, as the device's passes do.
class PassRecorder : public DeviceWork {
 public:
  PassRecorder(Card& aCard, DpcWakeUp aWakeUp) : DeviceWork(aCard, std::move(aWakeUp)) {}
  std::vector<std::string> mPasses;

 protected:
  void WorkPoll() override { Pass("poll"); }
  void WorkRx() override { Pass("receive"); }
  void WorkTx() override { Pass("transmit"); }
  void StartIoControlled(ControllerRequest*) override { mPasses.push_back("start"); }

 private:
  void Pass(const char* aName) {
    mCard.DisableInterrupt();
    mPasses.push_back(aName);
    mCard.EnableInterrupt();
  }
};

// An adapter window whose interrupt line runs the routine; the deferred call runs when the test says.
struct WorkBench {
  WorkBench() {
    mCard.SetInterruptMask(true);
    mWindow.SetInterruptHandler([this] { mClaims.push_back(mWork.ProcessInterrupt()); });
  }
  ~WorkBench() { mWindow.SetInterruptHandler({}); }
  bool Masked() { return mWindow.Read(Reg::IMS) == 0; }

  RegisterWindow mWindow;
  Card mCard{mWindow};
  uint32_t mWakeUps = 0;
  std::vector<bool> mClaims;
  PassRecorder mWork{mCard, [this] { ++mWakeUps; }};
};

// The adapter's engine thread over a work frame: the interrupt line signals it, a signal runs the
// interrupt routine and the deferred call, the poll timer is one of its deadlines.
struct EtEngineBench {
  static constexpr int64_t kPoll100ns = 200 * 10000;

  EtEngineBench() {
    mCard.SetInterruptMask(true);
    mWindow.SetInterruptHandler([this] { mEngine.Signal(); });
  }
  ~EtEngineBench() {
    mEngine.Stop();
    mWindow.SetInterruptHandler({});
  }
  void Signalled() {
    mWork.ProcessInterrupt();
    mWork.RunDpc();
    Changed();
  }
  void PollExpired() {
    mPollDue += kPoll100ns;
    mWork.RequestWork();
    mWork.RunDpc();
    Changed();
  }
  void Changed() {
    std::lock_guard<std::mutex> lGuard(mLock);
    ++mRounds;
    mSeen = mWork.mPasses;
    mChanged.notify_all();
  }
  // Bounded: a thread that never gets there fails the test instead of hanging it.
  bool WaitForPasses(size_t aCount) {
    std::unique_lock<std::mutex> lLock(mLock);
    return mChanged.wait_for(lLock, std::chrono::seconds(10), [&] { return mSeen.size() >= aCount; });
  }

  RegisterWindow mWindow;
  Card mCard{mWindow};
  std::mutex mLock;
  std::condition_variable mChanged;
  uint32_t mRounds = 0;
  std::vector<std::string> mSeen;  // the passes as the engine thread last saw them
  int64_t mPollDue = qvp::Now100ns() + kPoll100ns;
  PassRecorder mWork{mCard, {}};
  EngineThread mEngine{[this] { Signalled(); },
                       {{.mDue = [this] { return mPollDue; }, .mRun = [this] { PollExpired(); }}}};
};

}  // namespace

TEST(DeviceWork, CausesGiveTheirPasses) {
  struct Case {
    uint32_t mCauses;
    uint32_t mCode;
    std::vector<std::string> mPasses;
  };
  const Case kCases[] = {
      {.mCauses = Reg::RXT0 | Reg::TXQE, .mCode = 10, .mPasses = {"receive", "transmit"}},
      {.mCauses = Reg::RXDMT0, .mCode = 2, .mPasses = {"receive"}},
      {.mCauses = Reg::SRPD | Reg::LSC, .mCode = 2, .mPasses = {"receive"}},
      {.mCauses = Reg::TXQE, .mCode = 8, .mPasses = {"transmit"}},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(lCase.mCode, DeviceWork::WorkCodeOf(lCase.mCauses));
    WorkBench lBench;
    lBench.mWindow.Write(Reg::ICS, lCase.mCauses);
    ASSERT_EQ(std::vector<bool>{true}, lBench.mClaims) << lCase.mCauses;
    // The adapter stays masked until the pass ends.
    EXPECT_TRUE(lBench.Masked());
    EXPECT_EQ(1u, lBench.mWakeUps);
    EXPECT_TRUE(lBench.mWork.mPasses.empty());
    EXPECT_TRUE(lBench.mWork.RunDpc());
    EXPECT_EQ(lCase.mPasses, lBench.mWork.mPasses) << lCase.mCauses;
    EXPECT_FALSE(lBench.Masked());
  }
}

TEST(DeviceWork, ALinkChangeAloneIsNotClaimed) {
  EXPECT_EQ(0u, DeviceWork::WorkCodeOf(Reg::LSC));
  WorkBench lBench;
  // The line of another device, or the link change the adapter raises on its own: unmasked again.
  EXPECT_FALSE(lBench.mWork.ProcessInterrupt());
  lBench.mCard.SetInterruptMask(true);
  lBench.mWindow.Write(Reg::IMS, Reg::LSC);
  lBench.mClaims.clear();
  lBench.mWindow.Write(Reg::ICS, Reg::LSC);
  EXPECT_EQ(std::vector<bool>{false}, lBench.mClaims);
  EXPECT_FALSE(lBench.Masked());
  EXPECT_EQ(0u, lBench.mWakeUps);
  EXPECT_FALSE(lBench.mWork.RunDpc());
}

TEST(DeviceWork, TheFirstPollExpiryOnlyReArms) {
  WorkBench lBench;
  lBench.mWork.StartWorker();
  EXPECT_FALSE(lBench.mWork.RequestWork());
  EXPECT_TRUE(lBench.mWork.WorkerStarted());
  EXPECT_TRUE(lBench.mWork.mPasses.empty());
  EXPECT_TRUE(lBench.mWork.RequestWork());
  EXPECT_EQ(std::vector<std::string>{"poll"}, lBench.mWork.mPasses);
  // A new start makes the next expiry the first again.
  lBench.mWork.StartWorker();
  EXPECT_FALSE(lBench.mWork.RequestWork());
  EXPECT_EQ(1u, lBench.mWork.mPasses.size());
}

TEST(EngineThread, PassRunsTheSignalledWorkAndTheDeadlinesThatCame) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  EtEngineBench lBench;
  lBench.mWork.StartWorker();
  EXPECT_EQ(lBench.mPollDue, lBench.mEngine.Pass()) << "the poll deadline is the next one";
  EXPECT_EQ(0u, lBench.mRounds);

  lBench.mWindow.Write(Reg::ICS, Reg::RXT0 | Reg::TXQE);
  lBench.mEngine.Pass();
  EXPECT_EQ((std::vector<std::string>{"receive", "transmit"}), lBench.mWork.mPasses);
  lBench.mEngine.Pass();
  EXPECT_EQ(1u, lBench.mRounds) << "a signal runs once";

  lClock.Advance100ns(EtEngineBench::kPoll100ns);
  EXPECT_EQ(lBench.mPollDue, lBench.mEngine.Pass());
  EXPECT_EQ(2u, lBench.mWork.mPasses.size()) << "the first expiry only re-arms";
  lClock.Advance100ns(EtEngineBench::kPoll100ns);
  lBench.mEngine.Pass();
  EXPECT_EQ("poll", lBench.mWork.mPasses.back());
}

TEST(EngineThread, TheThreadWakesForTheAdapterAndForTheTestClock) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  EtEngineBench lBench;
  lBench.mWork.StartWorker();
  lBench.mEngine.Start();
  lBench.mWindow.Write(Reg::ICS, Reg::TXQE);
  ASSERT_TRUE(lBench.WaitForPasses(1)) << "the interrupt line did not wake the thread";
  lClock.Advance100ns(EtEngineBench::kPoll100ns);
  lClock.Advance100ns(EtEngineBench::kPoll100ns);
  ASSERT_TRUE(lBench.WaitForPasses(2)) << "the moved clock did not bring the poll deadline";
  lBench.mEngine.Stop();
  EXPECT_EQ((std::vector<std::string>{"transmit", "poll"}), lBench.mWork.mPasses);
}

TEST(EngineThread, ASignalOnAThreadThatMayWorkRunsThePassThereUnlessOneIsUnderWay) {
  std::mutex lHold;  // held by the test: the work waits for it
  std::mutex lRecordLock;
  std::condition_variable lRecorded;
  std::vector<std::thread::id> lRanOn;
  EngineThread lEngine(
      [&] {
        std::lock_guard<std::mutex> lWait(lHold);
        std::lock_guard<std::mutex> lGuard(lRecordLock);
        lRanOn.push_back(std::this_thread::get_id());
        lRecorded.notify_all();
      },
      {});
  auto lWaitForRuns = [&](size_t aCount) {
    std::unique_lock<std::mutex> lGuard(lRecordLock);
    return lRecorded.wait_for(lGuard, std::chrono::seconds(10), [&] { return lRanOn.size() >= aCount; });
  };
  auto lRuns = [&] {
    std::lock_guard<std::mutex> lGuard(lRecordLock);
    return lRanOn;
  };
  std::mutex lLine;  // the adapter's line: let go either way
  std::unique_lock<std::mutex> lHeld(lLine);
  lEngine.RunHere(lHeld);
  EXPECT_FALSE(lHeld.owns_lock());
  EXPECT_TRUE(lRuns().empty()) << "without the engine thread nothing runs on the caller's";

  lEngine.Start();
  ASSERT_TRUE(lWaitForRuns(1)) << "the signal left pending did not reach the thread";
  EXPECT_NE(std::this_thread::get_id(), lRuns()[0]);

  // A pass under way on the thread: the caller only signals, and the thread runs the work once more.
  {
    std::unique_lock<std::mutex> lBlock(lHold);
    const uint64_t lPasses = lEngine.Passes();
    lEngine.Signal();
    for (int i = 0; i < 100000 && lEngine.Passes() == lPasses; ++i) std::this_thread::yield();
    ASSERT_NE(lPasses, lEngine.Passes()) << "the signalled pass did not start";
    lHeld.lock();
    lEngine.RunHere(lHeld);
    EXPECT_FALSE(lHeld.owns_lock());
  }
  ASSERT_TRUE(lWaitForRuns(3)) << "the pass under way and the signalled one did not run on the thread";
  EXPECT_NE(std::this_thread::get_id(), lRuns()[1]);
  EXPECT_NE(std::this_thread::get_id(), lRuns()[2]);

  // No pass under way: the work runs here, before RunHere returns (the thread may still be finishing
  // the last one, which then takes this signal instead).
  bool lHere = false;
  for (size_t lSeen = 3; !lHere && lSeen < 50; ++lSeen) {
    lHeld.lock();
    lEngine.RunHere(lHeld);
    ASSERT_TRUE(lWaitForRuns(lSeen + 1)) << "a signal was lost";
    lHere = lRuns()[lSeen] == std::this_thread::get_id();
  }
  EXPECT_TRUE(lHere) << "the pass never ran on the signalling thread";

  lEngine.Stop();
  const size_t lBefore = lRuns().size();
  lHeld.lock();
  lEngine.RunHere(lHeld);
  EXPECT_EQ(lBefore, lRuns().size()) << "a stopped engine runs no pass on the caller's thread";
}
