// The work routines' frame: the interrupt routine over the adapter's causes, the passes the
// controller runs for them, and the poll timer's first expiry.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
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
