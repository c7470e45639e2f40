// The record of a device's silence when the command link finds it while another link hears the device.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "links/DeviceSilence.h"

// An exchange that brought nothing is found silent on one thread while an interrupt or an image's
// datagram is heard on another, both at once, round after round: the datagram came after the exchange
// began, so whichever runs first the device is left heard, and the next exchange has all its tries. A
// device left silent would get one try, skip its leave-taking at disconnect and, at a second finding,
// be failed unasked.
TEST(DeviceSilenceTest, ADeviceHeardWhileAnExchangeIsFoundSilentIsNeverLeftSilent) {
  constexpr uint32_t kTries = 3, kTimeout = 100;
  constexpr int kRounds = 20000;
  qvp::TestClock lClock;
  qvp::ScopedClock lUseClock(lClock);
  DeviceSilence lSilence;
  int64_t lBegun = 0;
  // The round both threads may run, and how many of their steps are done.
  std::atomic<int> lGo{0};
  std::mutex lDoneLock;
  std::condition_variable lDoneChanged;
  int lDone = 0;
  std::atomic<bool> lStop{false};
  // Both threads spin for the round so that their steps meet, without giving the processor away (on a
  // machine busy with other work a yield costs another process's time slice); a round that does not
  // come within the spin is slept for until it is given, so that a loaded machine's round costs a
  // wake-up.
  constexpr int kSpins = 20000;
  const auto lRun = [&](auto aStep) {
    return std::thread([&, aStep] {
      for (int lRound = 1; lRound <= kRounds; ++lRound) {
        for (int lSpins = 0;; ++lSpins) {
          const int lGiven = lGo.load(std::memory_order_acquire);
          if (lGiven >= lRound) break;
          if (lStop.load(std::memory_order_acquire)) return;
          if (lSpins >= kSpins) lGo.wait(lGiven, std::memory_order_acquire);
        }
        aStep();
        {
          std::lock_guard<std::mutex> lGuard(lDoneLock);
          ++lDone;
        }
        lDoneChanged.notify_one();
      }
    });
  };
  std::thread lFinder = lRun([&] { lSilence.Found(lBegun, kTries, kTimeout); });
  std::thread lHearer = lRun([&] { lSilence.Heard(); });

  std::string lFailure;
  for (int lRound = 1; lRound <= kRounds && lFailure.empty(); ++lRound) {
    lSilence.Forget();
    lBegun = qvp::Now100ns();
    // The datagram is heard after the exchange began.
    lClock.Advance100ns(1);
    lGo.store(lRound, std::memory_order_release);
    lGo.notify_all();
    std::unique_lock<std::mutex> lWait(lDoneLock);
    if (!lDoneChanged.wait_for(lWait, std::chrono::seconds(30), [&] { return lDone == 2 * lRound; })) {
      lFailure = "round " + std::to_string(lRound) + " did not end";
      break;
    }
    lWait.unlock();
    uint32_t lSends = 0, lLastWait = 0;
    lSilence.Plan(kTries, kTimeout, 0, lSends, lLastWait);
    if (lSilence.IsSilent() || lSilence.FindingsInARow() != 0 || lSends != kTries)
      lFailure = "round " + std::to_string(lRound) + " left the device silent, the next exchange sent " +
                 std::to_string(lSends) + " time(s)";
  }
  lStop.store(true, std::memory_order_release);
  lGo.store(-1, std::memory_order_release);  // wakes a thread asleep for a round: no round is -1
  lGo.notify_all();
  lFinder.join();
  lHearer.join();
  EXPECT_EQ("", lFailure);
}
