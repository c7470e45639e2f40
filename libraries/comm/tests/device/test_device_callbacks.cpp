// Callbacks and their withdrawal: once a change of callback returns, no call of the old one is under
// way, so its owner may free the context at once (a grabber destroyed while its device reconnects).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "QvDevice.h"

namespace {

struct Blocking {
  QvDevice* mDevice = nullptr;
  std::latch mEntered{1};
  std::latch mRelease{1};
  std::atomic<bool> mWithdrawn{false};
  bool mWithdrawnWhileRunning = true;

  static uint32_t OnConnect(void* aContext, uint32_t) {
    Blocking& lSelf = *static_cast<Blocking*>(aContext);
    lSelf.mEntered.count_down();
    lSelf.mRelease.wait();
    // Room for the withdrawing thread to get through if it did not wait for this call: a time, not a
    // count of yields, since a withdrawal that waits as it should leaves the whole room to run out, and
    // on a loaded machine each yield may give a whole time slice away.
    const auto lUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!lSelf.mWithdrawn.load() && std::chrono::steady_clock::now() < lUntil)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lSelf.mWithdrawnWhileRunning = lSelf.mWithdrawn.load();
    return 7;
  }

  static uint32_t WithdrawsItself(void* aContext, uint32_t aId) {
    Blocking& lSelf = *static_cast<Blocking*>(aContext);
    lSelf.mDevice->RegisterCallback(aId, nullptr, nullptr);
    return 3;
  }
};

TEST(DeviceCallbacks, AWithdrawalReturnsOnlyAfterTheCallUnderWay) {
  QvDevice lDevice;
  Blocking lContext;
  lDevice.RegisterCallback(QvDevice::CB_ON_CONNECT, &Blocking::OnConnect, &lContext);
  uint32_t lAnswer = 0;
  std::thread lWorker([&] { lAnswer = lDevice.Call(QvDevice::CB_ON_CONNECT); });
  lContext.mEntered.wait();
  std::thread lOwner([&] {
    lContext.mRelease.count_down();
    lDevice.RegisterCallback(QvDevice::CB_ON_CONNECT, nullptr, nullptr);
    lContext.mWithdrawn = true;
  });
  lWorker.join();
  lOwner.join();
  EXPECT_EQ(7u, lAnswer);
  EXPECT_FALSE(lContext.mWithdrawnWhileRunning) << "the withdrawal returned while the callback still ran";
  EXPECT_EQ(0u, lDevice.Call(QvDevice::CB_ON_CONNECT));
}

TEST(DeviceCallbacks, ACallbackMayWithdrawItself) {
  QvDevice lDevice;
  Blocking lContext;
  lContext.mDevice = &lDevice;
  lDevice.RegisterCallback(QvDevice::CB_ON_CONNECT, &Blocking::WithdrawsItself, &lContext);
  EXPECT_EQ(3u, lDevice.Call(QvDevice::CB_ON_CONNECT));
  EXPECT_EQ(0u, lDevice.Call(QvDevice::CB_ON_CONNECT));
}

}  // namespace
