// The engine over a running device of the performance driver, in one process: it finds the adapter by
// its identity, connects, paces the adapter, and its image sends go out or end with its close.
#include <gtest/gtest.h>
#include <qvp/driver.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FastNicDevice.h"
#include "QvEngineDriver.h"
#include "QvEngineSharedMemory.h"

namespace {

constexpr uint8_t kEiAdapterMac[6] = {0x00, 0x1B, 0x21, 0x80, 0x84, 0x02};

// A started device over a window without an interface, published in the driver's class while it
// lives; it counts the frames its transmitter handles.
struct EiBench {
  EiBench() : mDevice(std::make_shared<FastNicDevice>(0, std::make_unique<RegisterWindow>(kEiAdapterMac))) {
    mDevice->Window().SetFrameSentHook([this](const std::string&) { mFrames.fetch_add(1); });
    qvp::PublishDriver(mDevice->Name(), mDevice, FastNicDevice::kInterfaceClass);
    mStarted = mDevice->Start() == QV_STATUS_SUCCESS;
  }
  ~EiBench() {
    mDevice->Stop();
    qvp::WithdrawDriver(mDevice->Name());
  }
  std::shared_ptr<FastNicDevice> mDevice;
  std::atomic<uint32_t> mFrames{0};
  bool mStarted = false;
};

}  // namespace

TEST(FastNicEngineDriver, SendsThroughTheDeviceAndEndsThemAtTheClose) {
  EiBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  const QvAdapterID lId(0x00, 0x1B, 0x21, 0x80, 0x84, 0x02);
  QvEngineDriver lEngine;
  ASSERT_EQ(QV_RESULT_OK, lEngine.Connect(lId));
  EXPECT_EQ(1u, lBench.mDevice->Engines().Count());

  // 50 MB/s of 1 KiB packets: 11571 ns between them.
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteRegister(8, uint32_t(1024)));
  ASSERT_EQ(QV_RESULT_OK, lEngine.SetMaximumBandwidth(50000000));
  EXPECT_EQ(11571u / 8 - 10, lBench.mDevice->Window().Read(Reg::AIT));
  ASSERT_EQ(QV_RESULT_DRIVER_ERROR, lEngine.SetMaximumBandwidth(1000));
  EXPECT_EQ(50000000u, lEngine.GetMaximumBandwidth());

  // To a group (no address to resolve): four frames of 1 KiB and the trailer's.
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteConfig(6, (unsigned short)0x0102));
  std::vector<uint8_t> lImage(4096, 3);
  QvEngineSharedMemory lMemory;
  QvResultEvent lSent(true, false);
  ASSERT_EQ(QV_RESULT_OK,
            lEngine.SendData(lImage.data(), uint32_t(lImage.size()), 0, 0, &lSent, &lMemory, false));
  EXPECT_EQ(QV_RESULT_OK, lSent.WaitUntilSignaled(10000u));
  EXPECT_EQ(5u, lBench.mFrames.load());

  // A send that waits for image bytes the engine never reports: the engine's close ends it.
  QvEngineSharedMemory lHeldMemory;
  QvResultEvent lHeld(true, false);
  std::vector<uint8_t> lHeldImage(4096, 4);
  ASSERT_EQ(QV_RESULT_OK, lEngine.SendData(lHeldImage.data(), uint32_t(lHeldImage.size()), 0, 0, &lHeld,
                                           &lHeldMemory, true));
  EXPECT_FALSE(lHeld.IsSignaled());
  ASSERT_EQ(QV_RESULT_OK, lEngine.Disconnect());
  EXPECT_TRUE(lHeld.IsSignaled()) << "the send ended before the close returned";
  EXPECT_NE(QV_RESULT_OK, lHeld.WaitUntilSignaled(0u));
  EXPECT_EQ(0u, lBench.mDevice->Engines().Count());
  EXPECT_EQ(5u, lBench.mFrames.load());
}
