// The interrupt link through the driver: the mask reaches the device, interrupts reach the handlers and
// are acknowledged, all on the command link's driver handle beside the command traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "links/CmdLinkDrv.h"
#include "links/IntLinkDrv.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "device_parameters.h"
#include "qv_wait.h"

namespace {

class Owner : public IntLinkOwner {
 public:
  bool IsMulticastSlave() override { return false; }
  uint32_t GetAnswerTimeout() override { return 1000; }
  uint32_t GetCommandRetryCount() override { return 3; }
  uint32_t GetDataSendingMode() override { return 0; }
  QvString GetDataSendingModeAddress() override { return QvString(); }
  uint16_t GetInterruptPort() override { return 0; }
};

// Counts what reaches the device's interrupt port by opcode.
class AckCounter {
 public:
  explicit AckCounter(QvEngineUDP& aEngine) : mEngine(aEngine) {
    mEngine.SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize, unsigned short aDstPort,
                                      uint32_t, unsigned short) {
      if (aDstPort == DEVICE_PORT_INTERRUPT && aSize >= 4 && aData[0] == OPCODE_INTERRUPT_ACKNOWLEDGE) {
        std::lock_guard<std::mutex> lLock(mLock);
        mIDs.push_back(uint16_t(aData[2] | (aData[3] << 8)));
      }
      return false;
    });
  }
  ~AckCounter() { mEngine.SetRawDatagramHook(nullptr); }
  std::vector<uint16_t> IDs() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mIDs;
  }

 private:
  QvEngineUDP& mEngine;
  std::mutex mLock;
  std::vector<uint16_t> mIDs;
};

std::atomic<int> gCalls{0};
std::atomic<uint32_t> gLastType{99};

bool CountingISR(void*, uint32_t aType, const uint8_t*, uint32_t) {
  gLastType = aType;
  ++gCalls;
  return true;
}

}  // namespace

TEST(IntLinkDrv, InterruptsDispatchedAndAcknowledgedThroughTheDriver) {
  gCalls = 0;
  QvSimulatedDevice lDevice("127.16.0.32");
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mMAC = {0x02, 0x16, 0, 0, 0, 0x32};
  lAdapter.mHostAddress = "127.16.0.31";
  lAdapter.mBroadcastAddress = "127.16.0.32";
  auto lDriver = ConformanceDriver::PublishPerformance("FastNicDeviceIrq", lAdapter);
  AckCounter lAcks(lDevice.GetEngine());

  DeviceParameters lParameters;
  CmdLinkDrv lCmdLink(lParameters);
  lCmdLink.Connect(QvAdapterID(0x02, 0x16, 0, 0, 0, 0x32), "[127.16.0.32]");
  Owner lOwner;
  {
    IntLinkDrv lLink(lOwner, &lCmdLink);
    lLink.Connect(QvAdapterID(), "[127.16.0.32]");
    ASSERT_TRUE(lLink.IsConnected());
    lLink.RegisterISR(1, CountingISR, nullptr, true);  // returns once the device answered the mask
    EXPECT_TRUE(lLink.IsSupported());
    uint32_t lMask = 0;
    ASSERT_TRUE(lDevice.GetEngine().GetInterruptMask(&lMask));
    EXPECT_EQ(IntLink::TYPE_MASK[1], lMask);

    // Commands run beside the interrupt channel on the same handle.
    lCmdLink.WriteRegister(0x1000, 7, 0);
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetEngine().SendInterrupt(IntLink::TYPE_MASK[1]));
    EXPECT_TRUE(qvtest::Eventually([] { return gCalls.load() == 1; })) << "the interrupt did not arrive";
    EXPECT_EQ(1u, gLastType.load());
    EXPECT_TRUE(qvtest::Eventually([&] { return !lAcks.IDs().empty(); })) << "no acknowledge";
    uint32_t lValue = 0;
    lCmdLink.ReadRegisters(0x1000, &lValue, 1, 0);
    EXPECT_EQ(7u, lValue);

    lLink.Disconnect();
    EXPECT_FALSE(lLink.IsConnected());
    // The interrupt wait went to the driver: the disconnect's short one is the last.
    EXPECT_EQ(IntLink::DISCONNECT_TIMEOUT, lDriver->SoleTimeouts().mInterruptTimeout);
  }
  lCmdLink.Disconnect();
  lDriver->Withdraw();
}
