// The filter's device contexts over a scripted lower binding, reached through the driver host like any
// driver: connecting, resolving the device's address on the test clock, data packets, the receive
// path by the device's address and the channel's port, receive requests and their outcomes, resend
// requests, and the flow rules that keep the device's data from the system.
#include <gtest/gtest.h>

#include <qvp/clock.h>
#include <qvp/driver.h>
#include <qvp/last_error.h>
#include <qvp/token.h>
#include <qvp/waitable.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DataReceiverSetting.h"
#include "DriverIoctl.h"
#include "FilterAdapter.h"
#include "FilterDevice.h"
#include "FilterEngine.h"
#include "FilterPackets.h"
#include "HeaderViews.h"
#include "qv_wait.h"
#include "receiver_test_stream.h"

namespace {

using corvel::Adapter;
using CtxBytes = std::vector<uint8_t>;

const Ethernet::EthAddress kCtxHostMac = {{0x02, 0x86, 0x00, 0x00, 0x00, 0x01}};
const Ethernet::EthAddress kCtxDeviceMac = {{0x02, 0x86, 0x00, 0x00, 0x00, 0x02}};
const IP::IPAddress kCtxHostIp = {{192, 168, 86, 1}};
const IP::IPAddress kCtxDeviceIp = {{192, 168, 86, 2}};

// The interface below the adapter: what is sent down, and the flow rules asked for.
class CtxLower : public corvel::LowerBinding {
 public:
  uint32_t Medium() const override { return corvel::NDIS_MEDIUM_802_3; }
  bool QueryCurrentAddress(uint8_t aMAC[6]) override {
    memcpy(aMAC, kCtxHostMac.mBytes, 6);
    return true;
  }
  uint32_t QueryIPv4Address() override { return kCtxHostIp.Value(); }
  bool SendDown(const corvel::Packet& aPacket) override {
    CtxBytes lFrame(aPacket.TotalLength());
    aPacket.CopyData(lFrame.data(), uint32_t(lFrame.size()));
    std::lock_guard<std::mutex> lGuard(mLock);
    mSent.push_back(lFrame);
    return false;
  }
  void IndicateUp(const corvel::Packet&) override {}
  uint64_t KeepDataFromSystem(const uint8_t aSource[6], uint16_t aPort) override {
    std::lock_guard<std::mutex> lGuard(mLock);
    EXPECT_EQ(0, memcmp(aSource, kCtxDeviceMac.mBytes, 6));
    mRules.push_back(aPort);
    return 1000 + aPort;
  }
  void LetDataToSystem(uint64_t aRule) override {
    std::lock_guard<std::mutex> lGuard(mLock);
    std::erase(mRules, uint16_t(aRule - 1000));
  }
  std::vector<CtxBytes> Sent() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mSent;
  }
  std::vector<uint16_t> Rules() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mRules;
  }
  uint32_t CountSent(uint16_t aType) {
    uint32_t lCount = 0;
    for (const CtxBytes& lFrame : Sent()) lCount += (lFrame[12] | lFrame[13] << 8) == aType ? 1 : 0;
    return lCount;
  }

 private:
  std::mutex mLock;
  std::vector<CtxBytes> mSent;
  std::vector<uint16_t> mRules;
};

uint16_t CtxBE16(const CtxBytes& aFrame, size_t aAt) { return uint16_t(aFrame[aAt] << 8 | aFrame[aAt + 1]); }

// A datagram from the device's port 20202 + aChannel (or aSourcePort) carrying aPayload.
CtxBytes DeviceDatagram(uint16_t aSourcePort, const std::vector<uint8_t>& aPayload,
                        const Ethernet::EthAddress& aSource = kCtxDeviceMac) {
  CtxBytes lFrame(42 + aPayload.size());
  UDP lView(lFrame.data());
  lView.Init(aSource, kCtxHostMac, kCtxDeviceIp, kCtxHostIp, aSourcePort, 0xE0E0, uint32_t(aPayload.size()));
  memcpy(lFrame.data() + 42, aPayload.data(), aPayload.size());
  return lFrame;
}

CtxBytes DeviceArp(uint16_t aOperation) {
  CtxBytes lFrame(60);
  ARP lView(lFrame.data());
  lView.Init(aOperation, kCtxDeviceMac, kCtxHostMac, kCtxDeviceIp, kCtxHostIp);
  return lFrame;
}

// An entry of the driver's trace ring, aBack entries before the newest: the text before its end mark,
// back to the end mark of the entry before.
std::string NewestTrace(uint32_t aBack = 0) {
  const uint8_t* lRing = corvel::gDiagTool.Ring();
  const uint32_t lSize = corvel::DiagTool::RING_SIZE;
  uint32_t lAt = (corvel::gDiagTool.Position() + lSize - 1) % lSize;  // the newest entry's 0
  std::string lText;
  for (uint32_t i = 1; i < lSize; ++i) {
    const uint32_t lPlace = (lAt + lSize - i) % lSize;
    const uint8_t lByte = lRing[lPlace];
    if (lByte == 0 && aBack > 0) {
      --aBack;
      lAt = lPlace;
      i = 0;
      lText.clear();
      continue;
    }
    if (lByte == 0 || lByte == 0xFF) break;
    lText.insert(lText.begin(), char(lByte));
  }
  return lText;
}

// One pending receive request into the caller's memory, named by tokens.
struct CtxRead {
  explicit CtxRead(uint32_t aSize)
      : mImage(aSize, 0xCD), mStatusToken(&mStatus, 128), mImageToken(mImage.data(), aSize) {
    mCompletion.mEvent = qvp::CreateEvent(true, false);
  }
  ~CtxRead() { qvp::CloseHandle(mCompletion.mEvent); }
  bool Done() const {
    return qvp::WaitForObject(mCompletion.mEvent, 0).mStatus == qvp::WaitStatus::kSignaled;
  }
  uint8_t mStatus[128] = {};
  std::vector<uint8_t> mImage;
  qvp::ScopedToken mStatusToken;
  qvp::ScopedToken mImageToken;
  qvp::Completion mCompletion = {};
};

class FilterContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_STATUS_SUCCESS, mAdapter.OnInitialize());
    mHandle = qvp::DriverFile::Open(mAdapter.DeviceName());
    ASSERT_NE(nullptr, mHandle);
  }
  void TearDown() override {
    mHandle.reset();
    mAdapter.OnHalt();
  }
  corvel::Engine& EngineOf() { return mAdapter.Wrapper()->GetDevice()->GetEngine(); }

  uint32_t Control(qvp::DriverFile& aHandle, uint32_t aCode, const CtxBytes& aIn) {
    uint32_t lBytes = 0;
    if (aHandle.IoControl(aCode, aIn.data(), uint32_t(aIn.size()), nullptr, 0, &lBytes))
      return QV_STATUS_SUCCESS;
    return qvp::LastError();
  }
  uint32_t Connect(qvp::DriverFile& aHandle, uint8_t aEthState, uint8_t aIpState = 0, uint8_t aGroup = 0) {
    IoctlConnectInput lInput;
    lInput.mEthAddressState = aEthState;
    lInput.mIPAddressState = aIpState;
    memcpy(lInput.mEthAddress.data(), kCtxDeviceMac.mBytes, 6);
    memcpy(lInput.mIPAddress.data(), kCtxDeviceIp.mBytes, 4);
    lInput.mMulticastGroup[1] = aGroup;
    CtxBytes lRecord(IoctlConnectInput::SIZE);
    lInput.Encode(lRecord.data());
    return Control(aHandle, IoctlConnect, lRecord);
  }
  uint32_t PacketData(uint32_t aChannel, uint32_t aSize) {
    CtxBytes lRecord(4 + aSize, 0x5A);
    memcpy(lRecord.data(), &aChannel, 4);
    return Control(*mHandle, IoctlPacketData, lRecord);
  }
  // Queues a read through IoctlReadData3: false when it did not stay pending.
  bool Read3(CtxRead& aRead, uint32_t aChannel, const DataReceiverSetting& aSetting = DataReceiverSetting()) {
    IoctlReadData3Input lInput;
    lInput.mChannelKey = aChannel;
    lInput.mSharedMemory = aRead.mStatusToken.Get();
    lInput.mBuffer = aRead.mImageToken.Get();
    lInput.mBufferSize = uint32_t(aRead.mImage.size());
    aSetting.Encode(lInput.mSettings.data());
    CtxBytes lRecord(IoctlReadData3Input::SIZE);
    lInput.Encode(lRecord.data());
    uint32_t lBytes = 0;
    bool lDone = mHandle->IoControl(IoctlReadData3, lRecord.data(), uint32_t(lRecord.size()), nullptr, 0,
                                    &lBytes, &aRead.mCompletion);
    return !lDone && qvp::LastError() == qvp::kErrorIoPending;
  }
  // The request's end: its status word and bytes.
  std::pair<uint32_t, uint32_t> Outcome(CtxRead& aRead) {
    EXPECT_TRUE(qvtest::Eventually([&] { return aRead.Done(); })) << "the request never ended";
    uint32_t lBytes = 0;
    bool lOk = qvp::GetIoResult(aRead.mCompletion, &lBytes);
    return {lOk ? QV_STATUS_SUCCESS : qvp::LastError(), lBytes};
  }
  bool Receive(const CtxBytes& aFrame) {
    return mAdapter.OnReceive({{aFrame.data(), uint32_t(aFrame.size())}}) == corvel::NDIS_STATUS_FAILURE;
  }

  CtxLower mLower;
  Adapter mAdapter{mLower};
  std::unique_ptr<qvp::DriverFile> mHandle;
};

TEST_F(FilterContextTest, ConnectAnswersByTheAddressStatesAndARefusedConnectKeepsAGivenAddress) {
  struct ConnectCase {
    uint8_t mEthState;
    uint8_t mIpState;
    uint8_t mGroup;
    uint32_t mStatus;
  };
  const ConnectCase kCases[] = {
      {.mEthState = 1, .mIpState = 0, .mGroup = 5, .mStatus = QV_STATUS_NOT_IMPLEMENTED},  // multicast
      {.mEthState = 0, .mIpState = 0, .mGroup = 0, .mStatus = QV_STATUS_NOT_IMPLEMENTED},  // any device
      {.mEthState = 3, .mIpState = 0, .mGroup = 0, .mStatus = QV_STATUS_INVALID_ARGUMENT},
      {.mEthState = 2, .mIpState = 1, .mGroup = 0, .mStatus = QV_STATUS_NOT_IMPLEMENTED},  // IPv4 unknown
      {.mEthState = 2, .mIpState = 2, .mGroup = 0, .mStatus = QV_STATUS_INVALID_ARGUMENT},
  };
  for (const ConnectCase& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << int(lCase.mEthState) << "/" << int(lCase.mIpState));
    auto lHandle = qvp::DriverFile::Open(mAdapter.DeviceName());
    EXPECT_EQ(lCase.mStatus, Connect(*lHandle, lCase.mEthState, lCase.mIpState, lCase.mGroup));
  }
  // A refused connect that named the device's MAC keeps it: another handle cannot take that device.
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, Connect(*mHandle, 1, 1));
  auto lOther = qvp::DriverFile::Open(mAdapter.DeviceName());
  EXPECT_EQ(QV_STATUS_ALREADY_IN_USE, Connect(*lOther, 1, 0));
  mHandle->Close();
  EXPECT_EQ(QV_STATUS_SUCCESS, Connect(*lOther, 1, 0));
  EXPECT_EQ(QV_STATUS_ALREADY_IN_USE, Connect(*lOther, 2, 0)) << "a second connect";
}

TEST_F(FilterContextTest, WithoutAnARPAnswerTheFirstDataPacketTimesOutAfterFourAttempts) {
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 2));
  EXPECT_EQ(0u, mLower.CountSent(Ethernet::TYPE_ARP)) << "connecting sends nothing";
  auto lContext = EngineOf().FindContext(uintptr_t(mHandle->GetHandle()));
  ASSERT_TRUE(lContext);
  qvp::Handle lEvent = lContext->AddressEvent();
  lContext.Release();
  std::future<uint32_t> lSend = std::async(std::launch::async, [&] { return PacketData(1, 16); });
  for (uint32_t lAttempt = 1; lAttempt <= 4; ++lAttempt) {
    ASSERT_TRUE(qvtest::Eventually([&] {
      return mLower.CountSent(Ethernet::TYPE_ARP) == lAttempt && qvp::WaitingCount(lEvent) == 1;
    })) << "attempt "
        << lAttempt;
    lClock.AdvanceMs(999);
    EXPECT_NE(std::future_status::ready, lSend.wait_for(std::chrono::seconds(0)));
    lClock.AdvanceMs(1);
  }
  EXPECT_EQ(QV_STATUS_TIMEOUT, lSend.get());
  EXPECT_EQ(4u, mLower.CountSent(Ethernet::TYPE_ARP));
  EXPECT_EQ(0u, mLower.CountSent(Ethernet::TYPE_IPV4));
  // Each asked for the device's IPv4 address from the host's.
  CtxBytes lArp = mLower.Sent().front();
  ARP lView(Ethernet(lArp.data(), uint32_t(lArp.size())));
  ASSERT_TRUE(lView.IsValid());
  EXPECT_EQ(ARP::ARP_REQUEST, lView.GetARPOperation());
  EXPECT_TRUE(lView.CmpARPDstAddress(kCtxDeviceIp));
  EXPECT_EQ(kCtxHostIp, lView.GetARPSrcAddress());
}

TEST_F(FilterContextTest, TheARPExchangeOfTheFirstDataPacketMakesTheDevicesFramesTheContexts) {
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 2));
  CtxRead lRead(4000);
  ASSERT_TRUE(Read3(lRead, 1));
  TestStream lStream(3, 4000, 1000);
  // The device's MAC is not known yet: its data goes up.
  EXPECT_FALSE(Receive(DeviceDatagram(20203, lStream.Packet(0))));
  std::future<uint32_t> lSend = std::async(std::launch::async, [&] { return PacketData(1, 16); });
  ASSERT_TRUE(qvtest::Eventually([&] { return mLower.CountSent(Ethernet::TYPE_ARP) == 1; }));
  EXPECT_TRUE(Receive(DeviceArp(ARP::ARP_REPLY))) << "the answer is taken";
  EXPECT_EQ(QV_STATUS_SUCCESS, lSend.get());
  EXPECT_FALSE(Receive(DeviceArp(ARP::ARP_REQUEST))) << "only the first ARP frame is taken";
  // The data packet went from 0xE0E0 + channel to 20202 + channel of the device.
  CtxBytes lData = mLower.Sent().back();
  ASSERT_EQ(42u + 16u, lData.size());
  EXPECT_EQ(0, memcmp(lData.data(), kCtxDeviceMac.mBytes, 6));
  EXPECT_EQ(0xE0E1, CtxBE16(lData, 34));
  EXPECT_EQ(20203, CtxBE16(lData, 36));
  for (uint32_t lId = 0; lId < lStream.GetPacketCount(); ++lId) {
    EXPECT_TRUE(Receive(DeviceDatagram(20203, lStream.Packet(lId)))) << lId;
  }
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, 4000u), Outcome(lRead));
  EXPECT_EQ(lStream.mImage, lRead.mImage);
}

TEST_F(FilterContextTest, AKnownAddressSendsNoARPAndOnlyRequestedChannelsAreTaken) {
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 1));
  EXPECT_EQ(QV_STATUS_SUCCESS, PacketData(0, 1458));
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, PacketData(0, 1459)) << "more than a transmit buffer holds";
  EXPECT_EQ(0u, mLower.CountSent(Ethernet::TYPE_ARP));
  EXPECT_EQ(1u, mLower.CountSent(Ethernet::TYPE_IPV4));
  EXPECT_TRUE(mLower.Rules().empty()) << "no channel had a request yet";
  CtxRead lRead(1000);
  ASSERT_TRUE(Read3(lRead, 2));
  EXPECT_EQ(std::vector<uint16_t>{20204}, mLower.Rules());
  TestStream lStream(4, 1000, 500);
  struct FrameCase {
    const char* mWhat;
    CtxBytes mFrame;
    bool mTaken;
  };
  const FrameCase kCases[] = {
      {.mWhat = "a channel never asked for",
       .mFrame = DeviceDatagram(20203, lStream.Packet(0)),
       .mTaken = false},
      {.mWhat = "source port 20199", .mFrame = DeviceDatagram(20199, lStream.Packet(0)), .mTaken = false},
      {.mWhat = "another sender",
       .mFrame = DeviceDatagram(20204, lStream.Packet(0), kCtxHostMac),
       .mTaken = false},
      {.mWhat = "an ARP request of the known device", .mFrame = DeviceArp(ARP::ARP_REQUEST), .mTaken = false},
      {.mWhat = "the requested channel", .mFrame = DeviceDatagram(20204, lStream.Packet(0)), .mTaken = true},
  };
  for (const FrameCase& lCase : kCases) EXPECT_EQ(lCase.mTaken, Receive(lCase.mFrame)) << lCase.mWhat;
  // A datagram whose UDP length runs past the frame is not read past it.
  CtxBytes lCut = DeviceDatagram(20204, lStream.Packet(1));
  lCut.resize(lCut.size() - 100);
  Receive(lCut);
  EXPECT_FALSE(lRead.Done());
  EXPECT_TRUE(Receive(DeviceDatagram(20204, lStream.Packet(1))));
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, 1000u), Outcome(lRead));
  EXPECT_EQ(lStream.mImage, lRead.mImage);
  // The rules go with the context.
  mHandle->Close();
  EXPECT_TRUE(mLower.Rules().empty());
}

TEST_F(FilterContextTest, ReceiveRequestsEndByTimeOutAbortAFifthRequestAndTheHandlesClose) {
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 1));
  // Request time-out 1000 ms; the first-packet time-out left as it is.
  IoctlSetTimeoutInput lTimeouts;
  lTimeouts.mFirstPacketTimeout = -1;
  lTimeouts.mRequestTimeout = 1000;
  CtxBytes lRecord(20);
  lTimeouts.Encode(lRecord.data(), false);
  lRecord.resize(16);
  ASSERT_EQ(QV_STATUS_SUCCESS, Control(*mHandle, IoctlSetTimeout, lRecord));
  CtxRead lTimed(100);
  ASSERT_TRUE(Read3(lTimed, 0));
  lClock.AdvanceMs(1000);
  EngineOf().VerifyTimeout();
  EXPECT_EQ(std::make_pair(QV_STATUS_TIMEOUT, 0u), Outcome(lTimed));
  // A request time-out above the maximum is refused after the first-packet word took effect.
  lTimeouts.mFirstPacketTimeout = -3;
  lTimeouts.mRequestTimeout = 600000001;
  lTimeouts.Encode(lRecord.data(), false);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, Control(*mHandle, IoctlSetTimeout, lRecord));
  DriverTimeouts lNow = EngineOf().FindContext(uintptr_t(mHandle->GetHandle()))->Timeouts();
  EXPECT_EQ(600000000u, lNow.mFirstPacketTimeout);
  EXPECT_EQ(1000u, lNow.mRequestTimeout);
  EXPECT_EQ("Context::SetTimeout-return QV_STATUS_INVALID_ARGUMENT (RequestTimeout)", NewestTrace());
  // A refused first-packet word changes nothing, and the trace names it.
  lTimeouts.mFirstPacketTimeout = 600000001;
  lTimeouts.mRequestTimeout = 2000;
  lTimeouts.Encode(lRecord.data(), false);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, Control(*mHandle, IoctlSetTimeout, lRecord));
  lNow = EngineOf().FindContext(uintptr_t(mHandle->GetHandle()))->Timeouts();
  EXPECT_EQ(600000000u, lNow.mFirstPacketTimeout);
  EXPECT_EQ(1000u, lNow.mRequestTimeout);
  EXPECT_EQ("Context::SetTimeout-return QV_STATUS_INVALID_ARGUMENT (FirstPacketTimeout)", NewestTrace());
  // Four pending, a fifth refused, then an abort ends the four.
  lTimeouts.mFirstPacketTimeout = -1;
  lTimeouts.mRequestTimeout = -3;
  lTimeouts.Encode(lRecord.data(), false);
  ASSERT_EQ(QV_STATUS_SUCCESS, Control(*mHandle, IoctlSetTimeout, lRecord));
  std::vector<std::unique_ptr<CtxRead>> lReads;
  for (int i = 0; i < 5; ++i) {
    lReads.push_back(std::make_unique<CtxRead>(100));
    Read3(*lReads.back(), 0);
  }
  EXPECT_EQ(std::make_pair(QV_STATUS_NO_MORE_CONTEXT, 0u), Outcome(*lReads[4]));
  IoctlReceiverAbortInput lAbort;
  CtxBytes lAbortRecord(IoctlReceiverAbortInput::SIZE);
  lAbort.mChannelKey = 7;
  lAbort.Encode(lAbortRecord.data());
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, Control(*mHandle, IoctlReceiverAbort, lAbortRecord))
      << "no such channel";
  lAbort.mChannelKey = 0;
  lAbort.Encode(lAbortRecord.data());
  EXPECT_EQ(QV_STATUS_SUCCESS, Control(*mHandle, IoctlReceiverAbort, lAbortRecord));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::make_pair(QV_STATUS_ABORTED, 0u), Outcome(*lReads[i])) << i;
  // Closing ends what is still pending as aborted, before the close returns.
  CtxRead lLeft(100);
  ASSERT_TRUE(Read3(lLeft, 0));
  mHandle->Close();
  ASSERT_TRUE(lLeft.Done());
  EXPECT_EQ(std::make_pair(QV_STATUS_ABORTED, 0u), Outcome(lLeft));
  EXPECT_EQ(0u, UserBufferInfo::LiveCount());
}

TEST_F(FilterContextTest, AHandlesReadsTakeImagesOfChannelZeroAndOnlyEmptyWritesSucceed) {
  uint32_t lBytes = 99;
  EXPECT_TRUE(mHandle->Read(nullptr, 0, &lBytes));
  EXPECT_EQ(0u, lBytes);
  EXPECT_TRUE(mHandle->Write(nullptr, 0, &lBytes));
  const uint8_t lData[10] = {};
  EXPECT_FALSE(mHandle->Write(lData, sizeof(lData), &lBytes));
  EXPECT_EQ(QV_STATUS_NOT_IMPLEMENTED, qvp::LastError());
  // A read stays pending for one image of channel 0: the status record first, then the image.
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 1));
  CtxBytes lBuffer(128 + 1000, 0xCD);
  qvp::Completion lDone = {};
  lDone.mEvent = qvp::CreateEvent(true, false);
  EXPECT_FALSE(mHandle->Read(lBuffer.data(), uint32_t(lBuffer.size()), &lBytes, &lDone));
  EXPECT_EQ(qvp::kErrorIoPending, qvp::LastError());
  TestStream lStream(4, 1000, 500);
  EXPECT_TRUE(Receive(DeviceDatagram(20202, lStream.Packet(0))));
  EXPECT_TRUE(Receive(DeviceDatagram(20202, lStream.Packet(1))));
  EXPECT_TRUE(qvtest::Eventually([&] {
    return qvp::WaitForObject(lDone.mEvent, 0).mStatus == qvp::WaitStatus::kSignaled;
  })) << "the read never ended";
  EXPECT_TRUE(qvp::GetIoResult(lDone, &lBytes)) << std::hex << qvp::LastError();
  EXPECT_TRUE(std::equal(lStream.mImage.begin(), lStream.mImage.end(), lBuffer.begin() + 128));
  qvp::CloseHandle(lDone.mEvent);
}

TEST_F(FilterContextTest, TheAdaptersFrameHooksLeaveTheirEntryAndResultInTheTraceRing) {
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 1));
  CtxRead lRead(1000);
  ASSERT_TRUE(Read3(lRead, 0));
  TestStream lStream(4, 1000, 500);
  ASSERT_TRUE(Receive(DeviceDatagram(20202, lStream.Packet(0))));
  EXPECT_EQ("Adapter::OnReceive", NewestTrace(1));
  EXPECT_EQ("Adapter::OnReceive-NDIS_STATUS_FAILURE", NewestTrace());
  ASSERT_FALSE(Receive(DeviceDatagram(20203, lStream.Packet(1))));
  EXPECT_EQ("Adapter::OnReceive-NDIS_STATUS_SUCCESS", NewestTrace());
  const CtxBytes lSent = DeviceDatagram(20203, lStream.Packet(1), kCtxHostMac);
  EXPECT_EQ(corvel::NDIS_STATUS_SUCCESS, mAdapter.OnSend({{lSent.data(), uint32_t(lSent.size())}}));
  EXPECT_EQ("Adapter::OnSend", NewestTrace(1));
  EXPECT_EQ("Adapter::OnSend-NDIS_STATUS_SUCCESS", NewestTrace());
  // The read still waits: the close ends it while its memory is there.
  mHandle->Close();
  EXPECT_EQ(QV_STATUS_ABORTED, Outcome(lRead).first);
}

TEST_F(FilterContextTest, ARequestWithResendsGetsALostPacketAgainFromTheChannelsPorts) {
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 1));
  DataReceiverSetting lSetting;  // resends on
  CtxRead lRead(2000);
  ASSERT_TRUE(Read3(lRead, 3, lSetting));
  TestStream lStream(9, 2000, 500);
  for (uint32_t lId : {0u, 2u, 3u}) EXPECT_TRUE(Receive(DeviceDatagram(20205, lStream.Packet(lId))));
  // The gap was asked for after the frames that showed it.
  std::vector<CtxBytes> lAsked;
  for (const CtxBytes& lFrame : mLower.Sent()) {
    if (lFrame.size() > 42 && CtxBE16(lFrame, 12) == 0x0800) lAsked.push_back(lFrame);
  }
  ASSERT_FALSE(lAsked.empty()) << "no resend request";
  EXPECT_EQ(0, memcmp(lAsked[0].data(), kCtxDeviceMac.mBytes, 6));
  EXPECT_EQ(0xE0E3, CtxBE16(lAsked[0], 34));
  EXPECT_EQ(20205, CtxBE16(lAsked[0], 36));
  EXPECT_FALSE(lRead.Done());
  EXPECT_TRUE(Receive(DeviceDatagram(20205, lStream.Packet(1, DATA_FLAG_RESEND))));
  EXPECT_EQ(std::make_pair(QV_STATUS_SUCCESS, 2000u), Outcome(lRead));
  EXPECT_EQ(lStream.mImage, lRead.mImage);
}

TEST_F(FilterContextTest, ARequestWhoseChannelCannotBeMadeEndsWithNotEnoughMemory) {
  ASSERT_EQ(QV_STATUS_SUCCESS, Connect(*mHandle, 1));
  EngineOf().FindContext(uintptr_t(mHandle->GetHandle()))->LimitChannels(0);
  CtxRead lRead(100);
  Read3(lRead, 0);
  EXPECT_EQ(std::make_pair(QV_STATUS_NOT_ENOUGH_MEMORY, 0u), Outcome(lRead));
  EXPECT_EQ(0u, UserBufferInfo::LiveCount());
}

}  // namespace
