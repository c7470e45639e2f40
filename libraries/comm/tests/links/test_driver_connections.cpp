// Device connections of the performance driver beyond the plain unicast one: every handle that shares a
// connection has an interrupt queue of its own that gets each interrupt packet, and a connection that
// joins a multicast group receives its images on the group (in a network namespace whose loopback
// carries multicast). Addresses 127.16.5.x and 127.16.6.x.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataReceiverSetting.h"
#include "DriverIoctl.h"
#include "DriverSharedMemory.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvSimulatedDevice.h"
#include "conformance_driver.h"
#include "net_lab.h"
#include "qvp/driver.h"
#include "qvp/last_error.h"
#include "qvp/token.h"
#include "qvp/waitable.h"

namespace {

constexpr uint32_t kWaitMs = 10000;

struct ConnectionOutcome {
  uint32_t mStatus;
  uint32_t mBytes;
};

ConnectionOutcome CallConnection(qvp::DriverFile& aFile, uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut = nullptr,
             uint32_t aOutSize = 0) {
  uint32_t lBytes = 0;
  bool lDone = aFile.IoControl(aCode, aIn, aInSize, aOut, aOutSize, &lBytes);
  return {lDone ? QV_STATUS_SUCCESS : qvp::LastError(), lBytes};
}

sockaddr_in SocketAddress(const char* aAddress, uint16_t aPort) {
  sockaddr_in lAddress = {};
  lAddress.sin_family = AF_INET;
  lAddress.sin_port = htons(aPort);
  inet_pton(AF_INET, aAddress, &lAddress.sin_addr);
  return lAddress;
}

// A connect record for the device at aDevice, known by its IPv4 address alone.
std::vector<uint8_t> ConnectRecord(const char* aDevice, uint8_t aGroup3 = 0, uint8_t aGroup4 = 0,
                                   uint32_t aJoins = 1) {
  IoctlConnectInput lInput;
  lInput.mEthAddressState = IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN;
  lInput.mIPAddressState = IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN;
  in_addr lAddress = {};
  inet_pton(AF_INET, aDevice, &lAddress);
  memcpy(lInput.mIPAddress.data(), &lAddress, 4);
  lInput.mMulticastGroup = {aGroup3, aGroup4};
  lInput.mMasterJoinsGroup = aJoins;
  std::vector<uint8_t> lRecord(IoctlConnectInput::SIZE);
  lInput.Encode(lRecord.data());
  return lRecord;
}

// The next interrupt packet of the handle's queue: empty when none came within its interrupt wait.
std::vector<uint8_t> NextInterrupt(qvp::DriverFile& aFile) {
  std::vector<uint8_t> lPacket(2048);
  ConnectionOutcome lOutcome = CallConnection(aFile, IoctlPacketIrq, nullptr, 0, lPacket.data(), uint32_t(lPacket.size()));
  EXPECT_EQ(QV_STATUS_SUCCESS, lOutcome.mStatus) << "an empty queue is no failure";
  lPacket.resize(lOutcome.mBytes);
  return lPacket;
}

void SetInterruptWait(qvp::DriverFile& aFile, int32_t aMs) {
  const int32_t lWords[5] = {-1, -1, -1, -1, aMs};
  ASSERT_EQ(QV_STATUS_SUCCESS, CallConnection(aFile, IoctlSetTimeout, lWords, sizeof(lWords)).mStatus);
}

}  // namespace

// A device's interrupt packets reach each handle of its connection in its own queue, in slot order,
// until a queue has no room: the handles after it miss that packet. A handle that goes takes its queue
// along; the connection's first handle hands the queues on to the others.
TEST(DriverConnections, EveryHandleOfAConnectionGetsEachInterruptPacket) {
  ConformanceDriver::Adapter lAdapter;
  lAdapter.mMAC = {0x02, 0x16, 0x05, 0, 0, 0x11};
  lAdapter.mHostAddress = "127.16.5.11";
  lAdapter.mBroadcastAddress = "127.16.5.12";
  PublishedConformanceDriver lDriver(
      ConformanceDriver::PublishPerformance("FastNicDeviceIrqQueues", lAdapter));
  // The device's interrupt port.
  int lDevice = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in lDeviceAddress = SocketAddress("127.16.5.12", ConformanceDriver::DEVICE_PORT_INTERRUPT);
  ASSERT_EQ(0, bind(lDevice, reinterpret_cast<sockaddr*>(&lDeviceAddress), sizeof(lDeviceAddress)));

  std::vector<uint8_t> lConnect = ConnectRecord("127.16.5.12");
  std::vector<std::unique_ptr<qvp::DriverFile>> lHandles;
  for (uint32_t i = 0; i < 3; ++i) {
    lHandles.push_back(qvp::DriverFile::Open("FastNicDeviceIrqQueues"));
    ASSERT_NE(nullptr, lHandles.back());
    ASSERT_EQ(QV_STATUS_SUCCESS,
              CallConnection(*lHandles.back(), IoctlConnect, lConnect.data(), IoctlConnectInput::SIZE).mStatus);
  }
  // The host's interrupt port, as the device learns it from the host's first packet.
  const uint8_t kEnable[] = {0xE1};
  ASSERT_EQ(QV_STATUS_SUCCESS, CallConnection(*lHandles[0], IoctlPacketIrq, kEnable, sizeof(kEnable)).mStatus);
  pollfd lPoll = {lDevice, POLLIN, 0};
  ASSERT_EQ(1, poll(&lPoll, 1, int(kWaitMs))) << "the host's packet did not reach the interrupt port";
  uint8_t lFirst[16];
  sockaddr_in lHost = {};
  socklen_t lLength = sizeof(lHost);
  ASSERT_EQ(1, recvfrom(lDevice, lFirst, sizeof(lFirst), 0, reinterpret_cast<sockaddr*>(&lHost), &lLength));
  auto Interrupt = [&](const std::vector<uint8_t>& aPacket) {
    ASSERT_EQ(ssize_t(aPacket.size()), sendto(lDevice, aPacket.data(), aPacket.size(), 0,
                                              reinterpret_cast<sockaddr*>(&lHost), sizeof(lHost)));
  };

  const std::vector<uint8_t> kA = {'A'}, kB = {'B', 'b'};
  Interrupt(kA);
  Interrupt(kB);
  for (auto& lHandle : lHandles) {
    EXPECT_EQ(kA, NextInterrupt(*lHandle));
    EXPECT_EQ(kB, NextInterrupt(*lHandle));
  }
  for (auto& lHandle : lHandles) SetInterruptWait(*lHandle, 30);
  EXPECT_TRUE(NextInterrupt(*lHandles[1]).empty());

  // A queue holds 8192 bytes: eight packets of 1000 bytes, not nine. The second handle reads nothing,
  // so the ninth packet stops at its queue.
  SetInterruptWait(*lHandles[0], 5000);
  SetInterruptWait(*lHandles[2], 5000);
  for (uint8_t i = 0; i < 8; ++i) {
    Interrupt(std::vector<uint8_t>(1000, i));
    EXPECT_EQ(std::vector<uint8_t>(1000, i), NextInterrupt(*lHandles[0])) << int(i);
    EXPECT_EQ(std::vector<uint8_t>(1000, i), NextInterrupt(*lHandles[2])) << int(i);
  }
  Interrupt(std::vector<uint8_t>(1000, 9));
  EXPECT_EQ(std::vector<uint8_t>(1000, 9), NextInterrupt(*lHandles[0]));
  SetInterruptWait(*lHandles[2], 30);
  EXPECT_TRUE(NextInterrupt(*lHandles[2]).empty()) << "the third handle comes after the full queue";
  for (uint8_t i = 0; i < 8; ++i)
    EXPECT_EQ(std::vector<uint8_t>(1000, i), NextInterrupt(*lHandles[1])) << int(i);
  EXPECT_TRUE(NextInterrupt(*lHandles[1]).empty());

  // The second handle goes, then the first, which made the connection: the third still gets its packets.
  lHandles[1]->Close();
  lHandles[0]->Close();
  SetInterruptWait(*lHandles[2], 5000);
  const std::vector<uint8_t> kC = {'C'};
  Interrupt(kC);
  EXPECT_EQ(kC, NextInterrupt(*lHandles[2]));
  close(lDevice);
}

// A connection with a multicast group whose record asks it to join: the data channels receive on the
// group at the ports from the group value on, where the device sends its images whatever host asked.
TEST(DriverConnections, AConnectionThatJoinsItsGroupReceivesTheImagesSentToTheGroup) {
  qvtest::NetNamespace lNamespace;
  if (!lNamespace.Valid()) GTEST_SKIP() << "needs root: " << lNamespace.Error();
  std::string lSkip;
  lNamespace.Run([&] {
    lSkip = qvtest::RouteMulticastOverLoopback();
    if (!lSkip.empty()) return;
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = "127.16.6.2";
    lSettings.mImages = true;
    lSettings.mImage.mWidth = 64;
    lSettings.mImage.mHeight = 32;
    lSettings.mImage.mFramesPerSecond = 0;
    QvSimulatedDevice lDevice(lSettings);
    ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
    // Group value 0x0102: the images go to 224.64.2.1, port 258.
    lDevice.GetEngine().WriteConfig(CONFIG_MULTICAST_GROUP, (unsigned short)0x0102);

    ConformanceDriver::Adapter lAdapter;
    lAdapter.mMAC = {0x02, 0x16, 0x06, 0, 0, 1};
    lAdapter.mHostAddress = "127.16.6.1";
    lAdapter.mBroadcastAddress = "127.16.6.2";
    PublishedConformanceDriver lDriver(ConformanceDriver::PublishPerformance("FastNicDeviceGroup", lAdapter));
    std::unique_ptr<qvp::DriverFile> lFile = qvp::DriverFile::Open("FastNicDeviceGroup");
    ASSERT_NE(nullptr, lFile);
    std::vector<uint8_t> lConnect = ConnectRecord("127.16.6.2", 2, 1, 1);
    ASSERT_EQ(QV_STATUS_SUCCESS,
              CallConnection(*lFile, IoctlConnect, lConnect.data(), IoctlConnectInput::SIZE).mStatus);
    ASSERT_EQ(QV_STATUS_SUCCESS, CallConnection(*lFile, IoctlResetAck, nullptr, 0).mStatus);

    // One read on channel 0, then the grab control for one image on the channel.
    DriverSharedMemory lShared = {};
    std::vector<uint8_t> lBuffer(64 * 32 + 64);
    qvp::ScopedToken lSharedToken(&lShared, DriverSharedMemory::SIZE);
    qvp::ScopedToken lBufferToken(lBuffer.data(), uint32_t(lBuffer.size()));
    IoctlReadData3Input lRead;
    lRead.mSharedMemory = lSharedToken.Get();
    lRead.mBuffer = lBufferToken.Get();
    lRead.mBufferSize = uint32_t(lBuffer.size());
    DataReceiverSetting().Encode(lRead.mSettings.data());
    uint8_t lReadRecord[IoctlReadData3Input::SIZE];
    lRead.Encode(lReadRecord);
    qvp::Completion lCompletion = {};
    lCompletion.mEvent = qvp::CreateEvent(true, false);
    uint32_t lBytes = 0;
    ASSERT_FALSE(lFile->IoControl(IoctlReadData3, lReadRecord, sizeof(lReadRecord), nullptr, 0, &lBytes,
                                  &lCompletion));
    ASSERT_EQ(qvp::kErrorIoPending, qvp::LastError());

    uint8_t lGrab[4 + HDR_SIZE + 4];
    PutLE32(lGrab, 0);
    Hdr_Cmd lCommand = MakeCommand(OPCODE_ACTION, 1, 4, ACTION_GRAB_CONTROL);
    PutLE32(lCommand.Data, 1);
    ASSERT_EQ(HDR_SIZE + 4, lCommand.Encode(4, lGrab + 4, HDR_SIZE + 4));
    ASSERT_EQ(QV_STATUS_SUCCESS, CallConnection(*lFile, IoctlPacketData, lGrab, sizeof(lGrab)).mStatus);

    ASSERT_EQ(qvp::WaitStatus::kSignaled,
              qvp::WaitForObject(lCompletion.mEvent, kWaitMs, qvp::WaitClock::kSystem).mStatus)
        << "no image arrived on the group";
    EXPECT_EQ(0u, lCompletion.mStatus);
    EXPECT_EQ(64u * 32, lCompletion.mBytesTransferred);
    qvp::CloseHandle(lCompletion.mEvent);
    lFile->Close();
  });
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}
