// The library's driver links against both forms of the performance driver: the conformance endpoint on
// loopback and the real engine owning one end of a veth pair (root only; skipped with a message
// otherwise). The same expectations hold for both, with the simulated device behind the driver:
// adapter lookups, commands, interrupts, datagrams through the driver's UDP ports, discovery, and a
// device in access mode 0 receiving images through lost packets.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "links/CmdLinkDrv.h"
#include "DeviceParameterIDs.h"
#include "DriverSharedMemory.h"
#include "links/IntLinkDrv.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceFinder.h"
#include "QvPatternGenerator.h"
#include "QvSocketUDP.h"
#include "device_parameters.h"
#include "driver_backend.h"
#include "qv_wait.h"
#include "scripted_peer.h"

namespace {

class DriverBackends : public testing::TestWithParam<DriverBackend::Kind> {
 protected:
  void SetUp() override {
    bool lSkip = false;
    const std::string lError = mBackend.Start(&lSkip);
    if (lSkip) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
  }

  DriverBackend mBackend{GetParam()};
};

std::string BackendParamName(const testing::TestParamInfo<DriverBackend::Kind>& aInfo) {
  return DriverBackend::Name(aInfo.param);
}

class BackendIntOwner : public IntLinkOwner {
 public:
  bool IsMulticastSlave() override { return false; }
  uint32_t GetAnswerTimeout() override { return 1000; }
  uint32_t GetCommandRetryCount() override { return 3; }
  uint32_t GetDataSendingMode() override { return 0; }
  QvString GetDataSendingModeAddress() override { return QvString(); }
  uint16_t GetInterruptPort() override { return 0; }
};

std::atomic<int> gBackendCalls{0};
std::atomic<uint32_t> gBackendLastType{99};

bool BackendCountingISR(void*, uint32_t aType, const uint8_t*, uint32_t) {
  gBackendLastType = aType;
  ++gBackendCalls;
  return true;
}

std::string BackendMessage(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage + std::string(" (") + std::to_string(lInfo.mResult) + ")";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Backends, DriverBackends,
                         testing::Values(DriverBackend::Kind::kEndpoint, DriverBackend::Kind::kEngine),
                         BackendParamName);

// The adapter lookups of access mode 0 list the driver's adapter with its host address.
TEST_P(DriverBackends, TheAdapterIsListedWithItsHostAddress) {
  QvAdapterID lID;
  ASSERT_TRUE(QvAdapterID::GetIdentifier(QvConfig::MODE_DRV, 0, lID));
  EXPECT_EQ(0, lID.Compare(mBackend.Adapter()));
  EXPECT_FALSE(QvAdapterID::GetIdentifier(QvConfig::MODE_DRV, 1, lID));
  QvString lText;
  ASSERT_TRUE(QvAdapterID::GetAdapterIP(QvConfig::MODE_DRV, mBackend.Adapter(), lText));
  EXPECT_EQ("[" + mBackend.HostAddress() + "]", std::string(lText.c_str()));
  ASSERT_TRUE(QvAdapterID::GetAdapterSubnetMask(QvConfig::MODE_DRV, 0u, lText));
  EXPECT_STREQ("[255.255.255.0]", lText.c_str());
}

// Commands and interrupts share the command link's driver handle: the mask reaches the device, an
// interrupt reaches its handler and is acknowledged, registers are written and read beside it.
TEST_P(DriverBackends, CommandsAndInterruptsThroughTheDriver) {
  gBackendCalls = 0;
  auto lDevice = mBackend.StartDevice({});
  ASSERT_NE(nullptr, lDevice);
  std::mutex lLock;
  std::vector<uint16_t> lAcks;
  // The host ports the device hears commands and acknowledges from.
  std::set<uint16_t> lCommandPorts, lAckPorts;
  lDevice->GetEngine().SetRawDatagramHook([&](const unsigned char* aData, uint32_t aSize,
                                              unsigned short aPort, uint32_t, unsigned short aSourcePort) {
    std::lock_guard<std::mutex> lGuard(lLock);
    if (aPort == ConformanceDriver::DEVICE_PORT_COMMAND) lCommandPorts.insert(aSourcePort);
    if (aPort == ConformanceDriver::DEVICE_PORT_INTERRUPT && aSize >= 4 &&
        aData[0] == OPCODE_INTERRUPT_ACKNOWLEDGE) {
      lAcks.push_back(uint16_t(aData[2] | (aData[3] << 8)));
      lAckPorts.insert(aSourcePort);
    }
    return false;
  });

  DeviceParameters lParameters;
  CmdLinkDrv lCmdLink(lParameters);
  lCmdLink.Connect(mBackend.Adapter(), mBackend.DeviceAddressText().c_str());
  BackendIntOwner lOwner;
  {
    IntLinkDrv lLink(lOwner, &lCmdLink);
    lLink.Connect(QvAdapterID(), mBackend.DeviceAddressText().c_str());
    ASSERT_TRUE(lLink.IsConnected());
    lLink.RegisterISR(1, BackendCountingISR, nullptr, true);  // returns once the device answered the mask
    EXPECT_TRUE(lLink.IsSupported());
    uint32_t lMask = 0;
    ASSERT_TRUE(lDevice->GetEngine().GetInterruptMask(&lMask));
    EXPECT_EQ(IntLink::TYPE_MASK[1], lMask);

    lCmdLink.WriteRegister(0x1000, 7, 0);
    const uint32_t lWritten[] = {0x830001, 0x830002};
    lCmdLink.WriteRegisters(0x2000, lWritten, 2, 0);
    ASSERT_EQ(QV_RESULT_OK, lDevice->GetEngine().SendInterrupt(IntLink::TYPE_MASK[1]));
    EXPECT_TRUE(qvtest::Eventually([] { return gBackendCalls.load() == 1; }))
        << "the interrupt did not arrive";
    EXPECT_EQ(1u, gBackendLastType.load());
    EXPECT_TRUE(qvtest::Eventually([&] {
      std::lock_guard<std::mutex> lGuard(lLock);
      return !lAcks.empty();
    })) << "no acknowledge";
    uint32_t lValue = 0;
    lCmdLink.ReadRegisters(0x1000, &lValue, 1, 0);
    EXPECT_EQ(7u, lValue);
    uint32_t lRead[2] = {};
    lCmdLink.ReadRegisters(0x2000, lRead, 2, 0);
    EXPECT_EQ(lWritten[1], lRead[1]);

    {
      // The driver's own host ports: 2 for commands, 6 for interrupts. The endpoint stands in for them
      // with ephemeral ports of the adapter's address.
      std::lock_guard<std::mutex> lGuard(lLock);
      ASSERT_EQ(1u, lCommandPorts.size());
      ASSERT_EQ(1u, lAckPorts.size());
      if (mBackend.GetKind() == DriverBackend::Kind::kEngine) {
        EXPECT_EQ(2u, *lCommandPorts.begin());
        EXPECT_EQ(6u, *lAckPorts.begin());
      } else {
        EXPECT_GE(*lCommandPorts.begin(), 1024u);
        EXPECT_GE(*lAckPorts.begin(), 1024u);
      }
    }
    lLink.Disconnect();
    EXPECT_FALSE(lLink.IsConnected());
    if (ConformanceDriver* lEndpoint = mBackend.Endpoint()) {
      // The interrupt wait went to the driver: the disconnect's short one is the last.
      EXPECT_EQ(IntLink::DISCONNECT_TIMEOUT, lEndpoint->SoleTimeouts().mInterruptTimeout);
    }
  }
  lCmdLink.Disconnect();
  lDevice->GetEngine().SetRawDatagramHook(nullptr);
}

// A UDP socket in access mode 0 sends through one of the driver's ports and hears its peer's answer;
// the peer sees the datagram come from the adapter's host address.
TEST_P(DriverBackends, ASocketInAccessModeZeroTalksToItsPeer) {
  std::unique_ptr<ScriptedPeer> lPeer;
  mBackend.AtDevice([&] {
    lPeer = std::make_unique<ScriptedPeer>(
        [](ScriptedPeer& aPeer, const Bytes& aDatagram) {
          Bytes lEcho = aDatagram;
          lEcho.push_back('!');
          aPeer.Reply(lEcho);
        },
        mBackend.DeviceAddress().c_str());
  });
  QvSocketUDP lSocket;
  ASSERT_EQ(QV_RESULT_OK, lSocket.Initialize(QvDeviceFinder::MODE_DRV, mBackend.Adapter()))
      << BackendMessage(lSocket);
  ASSERT_EQ(0, lSocket.Bind(0)) << BackendMessage(lSocket);
  unsigned lBytes[4] = {};
  ASSERT_EQ(4, sscanf(mBackend.DeviceAddress().c_str(), "%u.%u.%u.%u", &lBytes[0], &lBytes[1], &lBytes[2],
                      &lBytes[3]));
  const QvSocketUDP::Address lPeerAddress = {uint8_t(lBytes[0]), uint8_t(lBytes[1]), uint8_t(lBytes[2]),
                                             uint8_t(lBytes[3]), lPeer->Port()};
  ASSERT_EQ(0, lSocket.Connect(lPeerAddress)) << BackendMessage(lSocket);
  ASSERT_EQ(4, lSocket.Send("ping", 4, 0)) << BackendMessage(lSocket);
  ASSERT_TRUE(lPeer->WaitForCommands(1));
  char lSender[INET_ADDRSTRLEN] = {};
  const sockaddr_in lFrom = lPeer->LastSender();
  inet_ntop(AF_INET, &lFrom.sin_addr, lSender, sizeof(lSender));
  EXPECT_EQ(mBackend.HostAddress(), lSender);
  char lBuffer[16] = {};
  ASSERT_EQ(5, lSocket.Recv(lBuffer, sizeof(lBuffer), 0)) << BackendMessage(lSocket);
  EXPECT_EQ("ping!", std::string(lBuffer, 5));
  EXPECT_EQ(0, lSocket.CloseSocket());
  lPeer.reset();
}

// Discovery in access mode 0 finds the device behind the adapter.
TEST_P(DriverBackends, DiscoveryFindsTheDevice) {
  auto lDevice = mBackend.StartDevice({});
  ASSERT_NE(nullptr, lDevice);
  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceList lList;
  ASSERT_EQ(QV_RESULT_OK, lFinder.Find(QvDeviceFinder::MODE_DRV, lList, 300, true, nullptr, nullptr))
      << BackendMessage(lFinder);
  ASSERT_EQ(1u, lList.size());
  EXPECT_EQ(mBackend.DeviceAddressText(), std::string(lList[0].mIPAddress.c_str()));
  EXPECT_EQ(QvDeviceFinder::MODE_DRV, lList[0].mMode);
}

// A device in access mode 0 receives every image whole although about 1 % of the packets are lost on
// the way: the driver's data channel asks the device for them again.
TEST_P(DriverBackends, ADeviceInAccessModeZeroReceivesThroughLostPackets) {
  constexpr uint32_t kWidth = 640, kHeight = 480;
  QvSimulatedDevice::Settings lSettings = qvtest::PatternImageSettings(kWidth, kHeight);
  lSettings.mFaults.mDropFraction = 0.01;
  auto lSimulated = mBackend.StartDevice(lSettings);
  ASSERT_NE(nullptr, lSimulated);

  QvDevice lDevice;
  mBackend.SetModeZero(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << BackendMessage(lDevice);
  std::vector<uint8_t> lImage(kWidth * kHeight);
  uint32_t lLost = 0;
  for (uint32_t i = 0; i < 20; ++i) {
    QvResultEvent lEvent(true, false);
    const uint32_t lGrab = 1;
    DriverSharedMemory lRecord{};
    ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveData(QvChannel(0, ""), lImage.data(), uint32_t(lImage.size()),
                                                &lEvent, &lRecord, &lGrab, 0, nullptr));
    ASSERT_EQ(QV_RESULT_OK, lEvent.WaitUntilSignaled(10000u)) << "frame " << i;
    lLost += lRecord.LostPacketCount;
    ASSERT_EQ(qvtest::PatternFrameOf(lImage, kWidth, lSettings.mImage.mPattern), lImage) << "frame " << i;
  }
  EXPECT_GT(lLost, 0u) << "the device lost no packet";
  EXPECT_EQ(QV_RESULT_OK, lDevice.Disconnect());
}
