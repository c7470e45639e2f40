// The device's connection and receive controls as a handle sends them: the records' sizes, the three
// ways of connecting, the reset mark, the receive requests with their deferred steps, their abort and
// their end when the handle closes.
#include <gtest/gtest.h>
#include <qvp/clock.h>
#include <qvp/driver.h>
#include <qvp/last_error.h>
#include <qvp/system_log.h>
#include <qvp/token.h>
#include <qvp/waitable.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_profile.h"
#include "DriverIoctl.h"
#include "control_result.h"
#include "FastNicDevice.h"
#include "HighMemPool.h"
#include "QvMemoryManager.h"
#include "receiver_test_stream.h"

namespace {

constexpr uint8_t kDcAdapterMac[6] = {0x00, 0x1B, 0x21, 0x80, 0x82, 0x01};
const Ethernet::EthAddress kDcCamera = {{0x02, 0x82, 0x00, 0x00, 0x00, 0x30}};
const IP::IPAddress kDcCameraIp = {{192, 168, 2, 30}};

// A started device over a window without an interface, published while the bench lives, with the
// parameters of aProfile (the adapter's section is "Parameters/00-1B-21-80-82-01").
struct DcBench {
  explicit DcBench(const std::string& aProfile = "")
      : mProfile(aProfile),
        mDevice(std::make_shared<FastNicDevice>(0, std::make_unique<RegisterWindow>(kDcAdapterMac))) {
    qvp::PublishDriver(mDevice->Name(), mDevice, FastNicDevice::kInterfaceClass);
    qvp::SetSystemLogSink(
        [this](int, const std::string&, const std::string& aLine) { mEvents.push_back(aLine); });
    mStarted = mDevice->Start() == QV_STATUS_SUCCESS;
    // The start's own entry is the start's test's to look at: the tests here look at what follows.
    mEvents.clear();
  }
  ~DcBench() {
    mDevice->Stop();
    qvp::SetSystemLogSink({});
    qvp::WithdrawDriver(mDevice->Name());
  }
  std::unique_ptr<qvp::DriverFile> Open() { return qvp::DriverFile::Open(mDevice->Name()); }

  qvtest::DriverProfile mProfile;
  std::shared_ptr<FastNicDevice> mDevice;
  std::vector<std::string> mEvents;
  bool mStarted = false;
};

using qvtest::ControlResult;
using qvtest::SendControl;

std::vector<uint8_t> DcConnectRecord(uint8_t aEthState, const Ethernet::EthAddress& aMac, uint8_t aIpState,
                                     const IP::IPAddress& aIp) {
  IoctlConnectInput lInput;
  memcpy(lInput.mEthAddress.data(), aMac.mBytes, 6);
  lInput.mEthAddressState = aEthState;
  memcpy(lInput.mIPAddress.data(), aIp.mBytes, 4);
  lInput.mIPAddressState = aIpState;
  lInput.mMasterJoinsGroup = 1;
  std::vector<uint8_t> lRecord(IoctlConnectInput::SIZE);
  lInput.Encode(lRecord.data());
  return lRecord;
}

using qvtest::PendingControl;

// A connected handle whose reset mark is acknowledged.
std::unique_ptr<qvp::DriverFile> DcConnected(DcBench& aBench) {
  auto lFile = aBench.Open();
  if (lFile == nullptr) return nullptr;
  if (!SendControl(*lFile, IoctlConnect,
                   DcConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kDcCamera,
                                   IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN, kDcCameraIp))
           .mOk) {
    return nullptr;
  }
  if (!SendControl(*lFile, IoctlResetAck, {}).mOk) return nullptr;
  return lFile;
}

std::vector<uint8_t> DcReadData2(uint32_t aChannel, const qvp::ScopedToken& aStatus,
                                 const qvp::ScopedToken& aBuffer, uint32_t aSize) {
  IoctlReadData2Input lInput;
  lInput.mChannelKey = aChannel;
  lInput.mSharedMemory = aStatus.Get();
  lInput.mBuffer = aBuffer.Get();
  lInput.mBufferSize = aSize;
  std::vector<uint8_t> lRecord(IoctlReadData2Input::SIZE);
  lInput.Encode(lRecord.data());
  return lRecord;
}

}  // namespace

TEST(FastNicDeviceControls, EveryRecordOneByteShortIsRefused) {
  DcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = DcConnected(lBench);
  ASSERT_NE(nullptr, lFile);
  struct Case {
    const char* mName;
    uint32_t mCode;
    uint32_t mInput;
    uint32_t mOutput;
  };
  const Case kCases[] = {
      {.mName = "connect", .mCode = IoctlConnect, .mInput = 13, .mOutput = 4},
      {.mName = "set time-out", .mCode = IoctlSetTimeout, .mInput = 15, .mOutput = 0},
      {.mName = "fast serial mode", .mCode = IoctlFastSerialMode, .mInput = 15, .mOutput = 0},
      {.mName = "output channel input", .mCode = IoctlOutputChannel, .mInput = 15, .mOutput = 16},
      {.mName = "output channel output", .mCode = IoctlOutputChannel, .mInput = 16, .mOutput = 15},
      {.mName = "read data", .mCode = IoctlReadData, .mInput = 19, .mOutput = 200},
      {.mName = "read data header only", .mCode = IoctlReadData, .mInput = 20, .mOutput = 128},
      {.mName = "read data 2", .mCode = IoctlReadData2, .mInput = 19, .mOutput = 0},
      {.mName = "read data 3", .mCode = IoctlReadData3, .mInput = 287, .mOutput = 0},
      {.mName = "read to high memory", .mCode = IoctlReadToHighMem, .mInput = 15, .mOutput = 0},
      {.mName = "receiver abort", .mCode = IoctlReceiverAbort, .mInput = 15, .mOutput = 0},
      {.mName = "packet data", .mCode = IoctlPacketData, .mInput = 3, .mOutput = 0},
      {.mName = "packet data with an output", .mCode = IoctlPacketData, .mInput = 4, .mOutput = 4},
      {.mName = "BOOTP reply", .mCode = IoctlBootp, .mInput = 0, .mOutput = 0},
      {.mName = "open UDP port input", .mCode = IoctlOpenUDPPort, .mInput = 3, .mOutput = 4},
      {.mName = "open UDP port output", .mCode = IoctlOpenUDPPort, .mInput = 4, .mOutput = 3},
      {.mName = "receive from input", .mCode = IoctlReceiveFrom, .mInput = 1, .mOutput = 17},
      {.mName = "receive from output", .mCode = IoctlReceiveFrom, .mInput = 2, .mOutput = 16},
      {.mName = "send to", .mCode = IoctlSendTo, .mInput = 16, .mOutput = 0},
      {.mName = "an unused code", .mCode = 0x222FFC, .mInput = 64, .mOutput = 64},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    std::vector<uint8_t> lIn(lCase.mInput, 0), lOut(lCase.mOutput, 0xEE);
    const ControlResult lResult =
        SendControl(*lFile, lCase.mCode, lIn, lOut.empty() ? nullptr : lOut.data(), lCase.mOutput);
    EXPECT_FALSE(lResult.mOk);
    EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, lResult.mStatus);
    EXPECT_EQ(0u, lResult.mBytes);
  }
  EXPECT_FALSE(lBench.mDevice->IsRxRequestPending()) << "nothing was queued";
  const ControlResult lRead = SendControl(*lFile, IoctlRead, {});
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, lRead.mStatus);
}

// The three ways of attaching a handle: to a new connection, to one that holds the same device
// (shared), or again to its own (only addresses change).
TEST(FastNicDeviceControls, ConnectingByMacIpOrPointToPoint) {
  struct Case {
    const char* mName;
    const char* mProfile;
    uint8_t mEthState;
    uint8_t mIpState;
    uint32_t mStatus;
    IP::IPAddress mDeviceIp = {};
  };
  const Case kCases[] = {
      {.mName = "point to point, name server",
       .mProfile = "",
       .mEthState = IoctlConnectInput::IOCTL_CONNECT_ETH_ANY,
       .mIpState = IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN,
       .mStatus = QV_STATUS_SUCCESS,
       .mDeviceIp = {{192, 168, 2, 16}}},
      {.mName = "point to point, DHCP client",
       .mProfile = "[Parameters/00-1B-21-80-82-01]\nDhcpClientEnabled=int:1\n",
       .mEthState = IoctlConnectInput::IOCTL_CONNECT_ETH_ANY,
       .mIpState = IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN,
       .mStatus = QV_STATUS_INVALID_ARGUMENT},
      {.mName = "neither address",
       .mProfile = "",
       .mEthState = IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN,
       .mIpState = IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN,
       .mStatus = QV_STATUS_INVALID_ARGUMENT},
      {.mName = "an address state out of range",
       .mProfile = "",
       .mEthState = 3,
       .mIpState = IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN,
       .mStatus = QV_STATUS_INVALID_ARGUMENT},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    DcBench lBench(lCase.mProfile);
    ASSERT_TRUE(lBench.mStarted);
    auto lFile = lBench.Open();
    uint32_t lShared = 7;
    const ControlResult lResult = SendControl(
        *lFile, IoctlConnect, DcConnectRecord(lCase.mEthState, kDcCamera, lCase.mIpState, kDcCameraIp),
        &lShared, sizeof(lShared));
    EXPECT_EQ(lCase.mStatus, lResult.mStatus);
    ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
    ASSERT_TRUE(lContext);
    EXPECT_EQ(lCase.mStatus == QV_STATUS_SUCCESS, lContext->IsConnected());
    if (lCase.mStatus != QV_STATUS_SUCCESS) continue;
    EXPECT_EQ(0u, lShared);
    EXPECT_TRUE(lContext->IsPointToPoint());
    EXPECT_EQ(lCase.mDeviceIp, lContext->DeviceIp());
  }

  // Sharing by MAC: a second handle joins the first one's connection, both read its answers; without
  // DeviceSharing it is refused; a fifth sharer finds no free slot.
  for (const bool lSharing : {true, false}) {
    SCOPED_TRACE(lSharing ? "sharing" : "no sharing");
    DcBench lBench(std::string("[Parameters/00-1B-21-80-82-01]\nDeviceSharing=int:") +
                   (lSharing ? "1" : "0") + "\n");
    ASSERT_TRUE(lBench.mStarted);
    const std::vector<uint8_t> lByMac = DcConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kDcCamera,
                                                        IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN, {});
    std::vector<std::unique_ptr<qvp::DriverFile>> lFiles;
    for (int i = 0; i < 5; ++i) lFiles.push_back(lBench.Open());
    uint32_t lShared = 7;
    ASSERT_TRUE(SendControl(*lFiles[0], IoctlConnect, lByMac, &lShared, 4).mOk);
    EXPECT_EQ(0u, lShared);
    const ControlResult lSecond = SendControl(*lFiles[1], IoctlConnect, lByMac, &lShared, 4);
    if (!lSharing) {
      EXPECT_EQ(QV_STATUS_ALREADY_IN_USE, lSecond.mStatus);
      continue;
    }
    ASSERT_TRUE(lSecond.mOk);
    EXPECT_EQ(1u, lShared);
    EXPECT_EQ(4u, lSecond.mBytes);
    ContextPtr lFirst(lBench.mDevice->Contexts().FindContext(uint32_t(lFiles[0]->GetHandle())));
    ContextPtr lJoined(lBench.mDevice->Contexts().FindContext(uint32_t(lFiles[1]->GetHandle())));
    EXPECT_EQ(lFirst.Get(), lJoined.Get()) << "one connection";
    for (int i = 2; i < 4; ++i)
      EXPECT_TRUE(SendControl(*lFiles[i], IoctlConnect, lByMac, &lShared, 4).mOk) << i;
    EXPECT_EQ(QV_STATUS_NO_MORE_CONTEXT, SendControl(*lFiles[4], IoctlConnect, lByMac, &lShared, 4).mStatus);
  }

  // A connected handle connecting again with another MAC is refused and keeps its connection.
  DcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = DcConnected(lBench);
  ASSERT_NE(nullptr, lFile);
  const Ethernet::EthAddress kOther = {{0x02, 0x82, 0x00, 0x00, 0x00, 0x31}};
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
            SendControl(*lFile, IoctlConnect,
                        DcConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kOther,
                                        IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN, {}))
                .mStatus);
  ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
  EXPECT_EQ(kDcCamera, lContext->DeviceMac());
  EXPECT_TRUE(lBench.mEvents.empty());
}

// Receive requests into the caller's buffers: refused before the reset is acknowledged, four pending
// per channel and the fifth overflowing, a reset of the ring completing behind a queued read, the
// abort ending them; a channel that cannot be made ends its request; closing the handle ends the rest.
TEST(FastNicDeviceControls, ReceiveRequestsQueueAbortAndEndWithTheHandle) {
  DcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  std::vector<uint8_t> lStatus(128), lImage(4096);
  qvp::ScopedToken lStatusToken(lStatus.data(), uint32_t(lStatus.size()));
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  const std::vector<uint8_t> lRead = DcReadData2(1, lStatusToken, lImageToken, 4096);

  auto lFile = lBench.Open();
  ASSERT_TRUE(SendControl(*lFile, IoctlConnect,
                          DcConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kDcCamera,
                                          IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN, kDcCameraIp))
                  .mOk);
  EXPECT_EQ(QV_STATUS_DEVICE_RESET, SendControl(*lFile, IoctlReadData2, lRead).mStatus) << "before the ack";
  ASSERT_TRUE(SendControl(*lFile, IoctlResetAck, {}).mOk);

  PendingControl lReads[5];
  for (PendingControl& lPending : lReads) lPending.Send(*lFile, IoctlReadData2, lRead);
  PendingControl lRing;
  lRing.Send(*lFile, IoctlResetRing, {});
  EXPECT_EQ(QV_STATUS_SUCCESS, lRing.Wait());
  // The reset of the ring ran behind every read queued before it.
  EXPECT_EQ(QV_STATUS_OVERFLOW, lReads[4].Wait());
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(lReads[i].Done()) << i;
  EXPECT_TRUE(lBench.mDevice->IsRxRequestPending());

  std::vector<uint8_t> lAbort(IoctlReceiverAbortInput::SIZE, 0);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, SendControl(*lFile, IoctlReceiverAbort, lAbort).mStatus)
      << "no channel 0";
  lAbort[0] = 1;
  EXPECT_TRUE(SendControl(*lFile, IoctlReceiverAbort, lAbort).mOk);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(QV_STATUS_ABORTED, lReads[i].Wait()) << i;
  EXPECT_EQ(0u, UserBufferInfo::LiveCount()) << "every record went with its request";

  // No channel can be made any more: the request ends at once instead of hanging.
  {
    ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->mChannels.LimitChannels(1);
  }
  PendingControl lNoChannel;
  lNoChannel.Send(*lFile, IoctlReadData2, DcReadData2(2, lStatusToken, lImageToken, 4096));
  EXPECT_EQ(QV_STATUS_NOT_ENOUGH_MEMORY, lNoChannel.Wait());

  // Closing the handle ends its pending reads, aborted, before the close returns.
  PendingControl lLeft[2];
  for (PendingControl& lPending : lLeft) lPending.Send(*lFile, IoctlReadData2, lRead);
  for (PendingControl& lPending : lLeft) EXPECT_FALSE(lPending.Done());
  lFile->Close();
  for (PendingControl& lPending : lLeft) {
    EXPECT_TRUE(lPending.Done());
    EXPECT_EQ(QV_STATUS_ABORTED, lPending.Wait());
  }
  EXPECT_TRUE(lBench.mEvents.empty());
}

// Two handles share a connection, their reads queued in turn on one channel: closing the first ends
// its reads at once, aborted (the one at the head and the one behind the second's), and leaves its
// buffers alone; the second's read goes on and takes the next image.
TEST(FastNicDeviceControls, ClosingOneHandleOfASharedConnectionEndsOnlyItsReads) {
  DcBench lBench("[Parameters/00-1B-21-80-82-01]\nDeviceSharing=int:1\n");
  ASSERT_TRUE(lBench.mStarted);
  auto lFirst = DcConnected(lBench);
  auto lSecond = DcConnected(lBench);
  ASSERT_NE(nullptr, lFirst);
  ASSERT_NE(nullptr, lSecond);
  {
    ContextPtr lOne(lBench.mDevice->Contexts().FindContext(uint32_t(lFirst->GetHandle())));
    ContextPtr lOther(lBench.mDevice->Contexts().FindContext(uint32_t(lSecond->GetHandle())));
    ASSERT_EQ(lOne.Get(), lOther.Get()) << "one connection";
  }
  struct Read {
    std::vector<uint8_t> mStatus = std::vector<uint8_t>(128, 0xEE);
    std::vector<uint8_t> mImage = std::vector<uint8_t>(1600, 0xEE);
    qvp::ScopedToken mStatusToken{mStatus.data(), uint32_t(mStatus.size())};
    qvp::ScopedToken mImageToken{mImage.data(), uint32_t(mImage.size())};
    PendingControl mPending;
  };
  Read lReads[3];  // the first handle's, the second's, the first's
  qvp::DriverFile* lOwners[3] = {lFirst.get(), lSecond.get(), lFirst.get()};
  for (int i = 0; i < 3; ++i) {
    lReads[i].mPending.Send(*lOwners[i], IoctlReadData2,
                            DcReadData2(0, lReads[i].mStatusToken, lReads[i].mImageToken, 1600));
  }
  lFirst->Close();
  for (int i : {0, 2}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(lReads[i].mPending.Done()) << "ended before the close returned";
    EXPECT_EQ(QV_STATUS_ABORTED, lReads[i].mPending.Wait());
  }
  EXPECT_FALSE(lReads[1].mPending.Done());
  EXPECT_EQ(1u, UserBufferInfo::LiveCount()) << "the closed handle's records went with its reads";

  Ethernet::EthAddress lAdapter;
  memcpy(lAdapter.mBytes, kDcAdapterMac, 6);
  const TestStream lStream(60, 1600, 400);
  for (const std::vector<uint8_t>& lPacket : lStream.Packets()) {
    std::vector<uint8_t> lFrame(42 + lPacket.size());
    UDP lUdp(lFrame.data());
    lUdp.Init(kDcCamera, lAdapter, kDcCameraIp, {{192, 168, 2, 1}}, 20202, 7, uint32_t(lPacket.size()));
    memcpy(lUdp.GetUDPData(), lPacket.data(), lPacket.size());
    lBench.mDevice->Window().OnFrame(
        {.mData = lFrame.data(), .mCaptured = uint32_t(lFrame.size()), .mLength = uint32_t(lFrame.size())});
  }
  EXPECT_EQ(QV_STATUS_SUCCESS, lReads[1].mPending.Wait());
  EXPECT_EQ(lStream.mImage, lReads[1].mImage);
  for (int i : {0, 2}) {
    EXPECT_EQ(std::vector<uint8_t>(1600, 0xEE), lReads[i].mImage) << i << ": written after its close";
  }
  lSecond->Close();
  EXPECT_EQ(0u, UserBufferInfo::LiveCount());
  EXPECT_TRUE(lBench.mEvents.empty());
}

// The packet controls on a connection whose device stays silent, on the test clock: a command's
// answer times out after the answer time-out, an interrupt packet is simply not there, a packet on a
// data channel may be empty, discovery with nothing to do does nothing; a datagram to an opened port
// is read back through a 17-byte output as one byte behind the peer's address and port.
TEST(FastNicDeviceControls, PacketControlsOnASilentDevice) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  DcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = DcConnected(lBench);
  ASSERT_NE(nullptr, lFile);
  ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
  uint8_t lAnswer[64];
  ControlResult lCommand;
  std::thread lAsker([&] { lCommand = SendControl(*lFile, IoctlPacket, {}, lAnswer, sizeof(lAnswer)); });
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Really waiting on the queue's semaphore, its deadline fixed on the test clock.
  auto Waits = [&] { return qvp::WaitingCount(lContext->mAnswers.WaitHandle()) > 0; };
  while (!Waits() && std::chrono::steady_clock::now() < lEnd) std::this_thread::yield();
  EXPECT_TRUE(Waits()) << "the command never waited for its answer";
  lClock.AdvanceMs(999);
  lClock.AdvanceMs(1);
  lAsker.join();
  EXPECT_EQ(QV_STATUS_TIMEOUT, lCommand.mStatus);
  EXPECT_EQ(0u, lCommand.mBytes);

  // The interrupt packet's wait ends as the clock runs on.
  ControlResult lInterrupt;
  std::atomic<bool> lInterruptDone = false;
  std::thread lWaiter([&] {
    lInterrupt = SendControl(*lFile, IoctlPacketIrq, {}, lAnswer, sizeof(lAnswer));
    lInterruptDone = true;
  });
  const auto lInterruptEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lInterruptDone && std::chrono::steady_clock::now() < lInterruptEnd) {
    lClock.AdvanceMs(100);
    std::this_thread::yield();
  }
  EXPECT_TRUE(lInterruptDone) << "the interrupt packet's wait never ended";
  lWaiter.join();
  EXPECT_TRUE(lInterrupt.mOk);
  EXPECT_EQ(0u, lInterrupt.mBytes);
  EXPECT_TRUE(SendControl(*lFile, IoctlPacketData, {3, 0, 0, 0}).mOk) << "an empty payload on channel 3";
  const ControlResult lDetect = SendControl(*lFile, IoctlDetect, {});
  EXPECT_TRUE(lDetect.mOk);
  EXPECT_EQ(0u, lDetect.mBytes);

  uint8_t lPort[4] = {};
  ASSERT_TRUE(SendControl(*lFile, IoctlOpenUDPPort, std::vector<uint8_t>(4, 0), lPort, sizeof(lPort)).mOk);
  IoctlOpenUDPPortRecord lOpened;
  ASSERT_TRUE(lOpened.Decode(lPort, sizeof(lPort)));
  EXPECT_EQ(2048, lOpened.mPort) << "the first port of the manager's choosing";
  EXPECT_EQ(1, lOpened.mFlag);
  lBench.mDevice->Udp().FindConnection(2048)->Queue().SetTimeout(10000);
  auto Datagram = [&](const char* aPayload) {
    std::vector<uint8_t> lFrame(60);
    UDP lUdp(lFrame.data());
    Ethernet::EthAddress lAdapter;
    memcpy(lAdapter.mBytes, kDcAdapterMac, 6);
    lUdp.Init(kDcCamera, lAdapter, kDcCameraIp, {{192, 168, 2, 1}}, 4321, 2048, uint32_t(strlen(aPayload)));
    memcpy(lUdp.GetUDPData(), aPayload, strlen(aPayload));
    lBench.mDevice->Window().OnFrame({.mData = lFrame.data(), .mCaptured = 60, .mLength = 60});
  };
  // Room for one datagram byte: a longer datagram is refused and gone, a one-byte one comes whole.
  Datagram("abc");
  Datagram("z");
  uint8_t lDatagram[17] = {};
  const std::vector<uint8_t> lLocal = {0x00, 0x08};
  const ControlResult lLong = SendControl(*lFile, IoctlReceiveFrom, lLocal, lDatagram, sizeof(lDatagram));
  EXPECT_EQ(QV_STATUS_BUFFER_TOO_SMALL, lLong.mStatus);
  EXPECT_EQ(0u, lLong.mBytes);
  const ControlResult lReceived = SendControl(*lFile, IoctlReceiveFrom, lLocal, lDatagram, sizeof(lDatagram));
  ASSERT_TRUE(lReceived.mOk) << std::hex << lReceived.mStatus;
  EXPECT_EQ(17u, lReceived.mBytes);
  EXPECT_EQ(0, memcmp(lDatagram, kDcCameraIp.mBytes, 4));
  EXPECT_EQ(4321, lDatagram[4] | lDatagram[5] << 8);
  EXPECT_EQ('z', lDatagram[16]);
}

// A read into high memory over buffers 3 to 5: three images arrive, the request completes once, and
// the program reads the three images out of the pool. Two handles sharing a connection read its
// answers, one each.
TEST(FastNicDeviceControls, AReadIntoHighMemoryAndSharedAnswers) {
  auto lPool = std::make_shared<HighMemPool>(256 * 1024);
  HighMemPool::Publish(lPool);
  DcBench lBench("[Parameters/00-1B-21-80-82-01]\nHighMemoryEnabled=int:1\nDeviceSharing=int:1\n");
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = DcConnected(lBench);
  ASSERT_NE(nullptr, lFile);
  IoctlReadToHighMemInput lInput;
  lInput.mBufferSize = 1600;
  lInput.mFirstIndex = 3;
  lInput.mLastIndex = 5;
  std::vector<uint8_t> lRecord(IoctlReadToHighMemInput::SIZE);
  lInput.Encode(lRecord.data());
  const uint32_t lFrom = lBench.mDevice->Tracer().Next();
  PendingControl lRead;
  lRead.Send(*lFile, IoctlReadToHighMem, lRecord);
  bool lStarted = false;
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lStarted && std::chrono::steady_clock::now() < lEnd) {
    for (uint32_t i = lFrom; i != lBench.mDevice->Tracer().Next(); i = (i + 1) % SerialTracer::kPoints)
      lStarted = lStarted || lBench.mDevice->Tracer().Point(i) == FastNicDevice::kTraceReadStarted;
    std::this_thread::yield();
  }
  ASSERT_TRUE(lStarted) << "the read never started";
  Ethernet::EthAddress lAdapter;
  memcpy(lAdapter.mBytes, kDcAdapterMac, 6);
  for (uint32_t lImage = 0; lImage < 3; ++lImage) {
    EXPECT_FALSE(lRead.Done()) << lImage;
    for (const std::vector<uint8_t>& lPacket : TestStream(40 + lImage, 1600, 400).Packets()) {
      std::vector<uint8_t> lFrame(42 + lPacket.size());
      UDP lUdp(lFrame.data());
      lUdp.Init(kDcCamera, lAdapter, kDcCameraIp, {{192, 168, 2, 1}}, 20202, 7, uint32_t(lPacket.size()));
      memcpy(lUdp.GetUDPData(), lPacket.data(), lPacket.size());
      lBench.mDevice->Window().OnFrame(
          {.mData = lFrame.data(), .mCaptured = uint32_t(lFrame.size()), .mLength = uint32_t(lFrame.size())});
    }
  }
  EXPECT_EQ(QV_STATUS_SUCCESS, lRead.Wait());
  QvHighMemoryManager* lUser = QvHighMemoryManager_Init(3, 5);
  for (uint32_t lIndex = 3; lIndex <= 5; ++lIndex) {
    SCOPED_TRACE(lIndex);
    unsigned char* lBuffer = reinterpret_cast<unsigned char*>(uintptr_t(lIndex));
    DriverSharedMemory lImageRecord = {};
    ASSERT_EQ(QV_RESULT_OK, QvMemoryManager_Lock(lUser, &lBuffer, false, &lImageRecord));
    EXPECT_EQ(1600u, lImageRecord.Size);
    const TestStream lSent(40 + lIndex - 3, 1600, 400);
    EXPECT_TRUE(std::equal(lSent.mImage.begin(), lSent.mImage.end(), lBuffer));
    EXPECT_EQ(QV_RESULT_OK, QvMemoryManager_Unlock(lUser, &lBuffer, false, nullptr));
  }
  QvMemoryManager_Destroy(lUser);

  auto lSecond = lBench.Open();
  uint32_t lShared = 0;
  ASSERT_TRUE(SendControl(*lSecond, IoctlConnect,
                          DcConnectRecord(IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN, kDcCamera,
                                          IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN, {}),
                          &lShared, 4)
                  .mOk);
  EXPECT_EQ(1u, lShared);
  {
    ContextPtr lContext(lBench.mDevice->Contexts().FindContext(uint32_t(lFile->GetHandle())));
    lContext->mAnswers.Push("one", 3);
    lContext->mAnswers.Push("two", 3);
  }
  char lAnswer[8] = {};
  const ControlResult lFirst = SendControl(*lFile, IoctlPacket, {}, lAnswer, sizeof(lAnswer));
  EXPECT_EQ(3u, lFirst.mBytes);
  EXPECT_EQ(0, memcmp(lAnswer, "one", 3));
  const ControlResult lOther = SendControl(*lSecond, IoctlPacket, {}, lAnswer, sizeof(lAnswer));
  EXPECT_EQ(3u, lOther.mBytes);
  EXPECT_EQ(0, memcmp(lAnswer, "two", 3));
  lSecond.reset();
  lFile.reset();
  HighMemPool::Withdraw();
}
