// One image send with a capturing transmitter: the frames of the two cutting examples byte by byte
// (headers, data header flags, padding, trailer), refused inputs, the multicast Ethernet address,
// resends and the resend ring, the concurrent flag, the send time-out, the window, ICMP errors and the
// in-flight count. Time goes through the test clock.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include "DevicePorts.h"
#include "LittleEndian.h"
#include "SendOperation.h"
#include "capture_engine.h"

using qvtest::CaptureEngine;
using qvtest::FixedARP;
using qvtest::Frame;

namespace {

const Ethernet::EthAddress kHostEth = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
const IP::IPAddress kSendOperationHostIp = {{192, 168, 7, 1}};
const IP::IPAddress kReceiverIp = {{192, 168, 7, 20}};
const Ethernet::EthAddress kReceiverEth = {{0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}};

uint16_t BE16(const uint8_t* aBytes) { return uint16_t((aBytes[0] << 8) | aBytes[1]); }

// An operation over an image whose byte i holds i * 7, with its status block and transmitter.
struct Send {
  std::vector<uint8_t> mImage;
  std::atomic<uint32_t> mStatus[16] = {};
  CaptureEngine mEngine;
  TxPacketList mList;
  FixedARP mARP;
  SendOperation mOperation;
  IoctlEngineSendDataInput mInput;

  Send(uint32_t aSize, uint16_t aPacketSize, uint32_t aDst = kReceiverIp.Value()) : mImage(aSize) {
    for (uint32_t i = 0; i < aSize; ++i) mImage[i] = uint8_t(i * 7);
    mOperation.SetARPManager(&mARP);
    mOperation.SetPacketEngine(&mEngine);
    mOperation.SetPacketList(&mList);
    mOperation.SetHostAddresses(kHostEth, kSendOperationHostIp);
    mOperation.SetDataPort(20202);
    mInput.mImageSize = aSize;
    mInput.mSettings.mDstAddress = aDst;
    mInput.mSettings.mDstPort = 40123;
    mInput.mSettings.mPacketSize = aPacketSize;
    mInput.mSettings.mBlockID = 0x01020304;
    mInput.mSettings.mTrailerWord0 = 0xA1A2A3A4;
    mInput.mSettings.mTrailerWord1 = 0xB1B2B3B4;
    mInput.mSettings.mTrailerByte = 0xC5;
  }
  ~Send() {
    while (TxPacket* lPacket = mList.Pop()) delete lPacket;
  }
  SendMemory Memory() {
    SendMemory lMemory;
    lMemory.mImage = mImage.data();
    lMemory.mImageSize = uint32_t(mImage.size());
    lMemory.mStatusBlock = mStatus;
    return lMemory;
  }
  bool Start() {
    if (!mOperation.SetInput(mInput, Memory())) return false;
    mOperation.SetFrameSeqId(0x0777);
    return true;
  }
  SendStatusBlock Status() { return SendStatusBlock(mStatus); }
};

// The 52 header bytes of a data packet to the receiver, with its UDP data length, flags and id.
void ExpectHeaders(const Frame& aFrame, uint32_t aUdpData, uint8_t aFlags, uint16_t aPacketID,
                   uint16_t aDataSize) {
  ASSERT_GE(aFrame.size(), 52u);
  EXPECT_EQ(Frame(kReceiverEth.mBytes, kReceiverEth.mBytes + 6), Frame(aFrame.begin(), aFrame.begin() + 6));
  EXPECT_EQ(Frame(kHostEth.mBytes, kHostEth.mBytes + 6), Frame(aFrame.begin() + 6, aFrame.begin() + 12));
  EXPECT_EQ(0x08, aFrame[12]);
  EXPECT_EQ(0x00, aFrame[13]);
  // IPv4: version and IHL, total length, TTL 128, UDP, a checksum that sums to zero.
  EXPECT_EQ(0x45, aFrame[14]);
  EXPECT_EQ(aUdpData + 28, BE16(&aFrame[16]));
  EXPECT_EQ(0, BE16(&aFrame[20]));
  EXPECT_EQ(128, aFrame[22]);
  EXPECT_EQ(17, aFrame[23]);
  EXPECT_EQ(0, IP::CheckSum(&aFrame[14], 20));
  EXPECT_EQ(Frame(kSendOperationHostIp.mBytes, kSendOperationHostIp.mBytes + 4),
            Frame(aFrame.begin() + 26, aFrame.begin() + 30));
  EXPECT_EQ(Frame(kReceiverIp.mBytes, kReceiverIp.mBytes + 4),
            Frame(aFrame.begin() + 30, aFrame.begin() + 34));
  // UDP: 20202 to the receiver's port, length, no checksum.
  EXPECT_EQ(20202, BE16(&aFrame[34]));
  EXPECT_EQ(40123, BE16(&aFrame[36]));
  EXPECT_EQ(aUdpData + 8, BE16(&aFrame[38]));
  EXPECT_EQ(0, BE16(&aFrame[40]));
  // The data header.
  EXPECT_EQ((Frame{1, aFlags, uint8_t(aPacketID), uint8_t(aPacketID >> 8), uint8_t(aDataSize),
                   uint8_t(aDataSize >> 8), 0x04, 0x03, 0x02, 0x01}),
            Frame(aFrame.begin() + 42, aFrame.begin() + 52));
  EXPECT_EQ(aUdpData + 42, aFrame.size());
}

void ExpectImageBytes(const Frame& aFrame, const std::vector<uint8_t>& aImage, uint32_t aOffset,
                      uint32_t aSize) {
  ASSERT_GE(aFrame.size(), 52u + aSize);
  EXPECT_EQ(Frame(aImage.begin() + aOffset, aImage.begin() + aOffset + aSize),
            Frame(aFrame.begin() + 52, aFrame.begin() + 52 + aSize));
}

void ExpectTrailer(const Frame& aFrame, uint32_t aAt, uint16_t aFrameID) {
  ASSERT_EQ(aFrame.size(), aAt + 32u);
  Frame lExpected = {0xA4, 0xA3, 0xA2, 0xA1, 0xC5, 0,   uint8_t(aFrameID), uint8_t(aFrameID >> 8), 0, 0,
                     0,    0,    0xB4, 0xB3, 0xB2, 0xB1};
  for (int i = 0; i < 4; ++i) lExpected.insert(lExpected.end(), {0x00, 0x00, 0xFF, 0xFF});
  EXPECT_EQ(lExpected, Frame(aFrame.begin() + aAt, aFrame.end()));
}

}  // namespace

TEST(SendOperation, ThreeThousandBytesInPacketsOf1024) {
  Send lSend(3000, 1024);
  ASSERT_TRUE(lSend.Start());
  EXPECT_EQ(3, lSend.mOperation.GetPacketCount());
  EXPECT_EQ(3u, lSend.Status().Get16(SendStatusBlock::OFFSET_PACKET_COUNT));
  EXPECT_EQ(17u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESULT));
  lSend.mOperation.Work(SendOperation::REASON_START);

  const std::vector<Frame>& lFrames = lSend.mEngine.mFrames;
  ASSERT_EQ(3u, lFrames.size());
  ExpectHeaders(lFrames[0], 10 + 1024, 0, 0, 1024);
  ExpectImageBytes(lFrames[0], lSend.mImage, 0, 1024);
  ExpectHeaders(lFrames[1], 10 + 1024, 0, 1, 1024);
  ExpectImageBytes(lFrames[1], lSend.mImage, 1024, 1024);
  // The last: 952 image bytes, 8 padding bytes, the trailer; the length field counts no padding.
  ExpectHeaders(lFrames[2], 10 + 952 + 8 + 32, 2, 2, 952 + 32);
  ExpectImageBytes(lFrames[2], lSend.mImage, 2048, 952);
  EXPECT_EQ(Frame(8, 0), Frame(lFrames[2].begin() + 52 + 952, lFrames[2].begin() + 52 + 960));
  ExpectTrailer(lFrames[2], 52 + 960, 0x0777);

  // Everything went out at once: the resend window.
  EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
  EXPECT_EQ(3u, lSend.Status().Get16(SendStatusBlock::OFFSET_PACKETS_SENT));
  EXPECT_EQ(3u, lSend.Status().Get16(SendStatusBlock::OFFSET_STATE));
  EXPECT_EQ(0x0777u, lSend.Status().Get16(SendStatusBlock::OFFSET_FRAME_ID));
  EXPECT_EQ(1, lSend.mARP.mCalls);
  // The packets were made once and went back to the operation's list for reuse.
  EXPECT_EQ(1, lSend.mEngine.mAllocated);
}

TEST(SendOperation, TwoThousandFortyEightBytesEndWithATrailerOnly) {
  Send lSend(2048, 1024);
  ASSERT_TRUE(lSend.Start());
  EXPECT_EQ(3, lSend.mOperation.GetPacketCount());
  lSend.mOperation.Work(SendOperation::REASON_START);
  const std::vector<Frame>& lFrames = lSend.mEngine.mFrames;
  ASSERT_EQ(3u, lFrames.size());
  ExpectHeaders(lFrames[1], 10 + 1024, 0, 1, 1024);
  ExpectHeaders(lFrames[2], 10 + 32, 2, 2, 32);
  ExpectTrailer(lFrames[2], 52, 0x0777);
  EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
}

TEST(SendOperation, RefusedInputs) {
  struct Case {
    const char* mName;
    uint32_t mSize;
    uint16_t mPacketSize;
    bool mNoImage, mNoStatus, mShortMemory;
  };
  const Case kCases[] = {
      {"packet size 1000", 3000, 1000, false, false, false},
      {"packet size 16", 3000, 16, false, false, false},
      {"packet size 0", 3000, 0, false, false, false},
      {"image size 0", 0, 1024, false, false, false},
      {"no image", 3000, 1024, true, false, false},
      {"no status block", 3000, 1024, false, true, false},
      {"memory shorter than the size", 3000, 1024, false, false, true},
      // 65536 packets would be needed: refused, never cut to 16 bits.
      {"65536 packets", 65535u * 32, 32, false, false, false},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    Send lSend(lCase.mSize, lCase.mPacketSize);
    SendMemory lMemory = lSend.Memory();
    if (lCase.mNoImage) lMemory.mImage = nullptr;
    if (lCase.mNoStatus) lMemory.mStatusBlock = nullptr;
    if (lCase.mShortMemory) lMemory.mImageSize = lCase.mSize - 1;
    EXPECT_FALSE(lSend.mOperation.SetInput(lSend.mInput, lMemory));
  }
  // The largest image that fits: 65535 packets.
  Send lLargest(65534u * 32, 32);
  EXPECT_TRUE(lLargest.mOperation.SetInput(lLargest.mInput, lLargest.Memory()));
  EXPECT_EQ(65535, lLargest.mOperation.GetPacketCount());
  // An unicast receiver that cannot be resolved.
  Send lUnresolved(3000, 1024);
  lUnresolved.mARP.mFail = true;
  EXPECT_FALSE(lUnresolved.mOperation.SetInput(lUnresolved.mInput, lUnresolved.Memory()));
}

TEST(SendOperation, MulticastEthernetAddressWithoutResolution) {
  const struct {
    IP::IPAddress mGroup;
    Frame mEth;
  } kCases[] = {
      {{{224, 64, 1, 2}}, {0x01, 0x00, 0x5E, 0x40, 0x01, 0x02}},
      {{{224, 200, 1, 2}}, {0x01, 0x00, 0x5E, 0x48, 0x01, 0x02}},
  };
  for (const auto& lCase : kCases) {
    Send lSend(64, 1024, lCase.mGroup.Value());
    ASSERT_TRUE(lSend.Start());
    lSend.mOperation.Work(SendOperation::REASON_START);
    ASSERT_EQ(1u, lSend.mEngine.mFrames.size());
    EXPECT_EQ(lCase.mEth, Frame(lSend.mEngine.mFrames[0].begin(), lSend.mEngine.mFrames[0].begin() + 6));
    EXPECT_EQ(0, lSend.mARP.mCalls);
  }
}

TEST(SendOperation, ResendsCarryTheResendFlag) {
  Send lSend(3000, 1024);
  ASSERT_TRUE(lSend.Start());
  lSend.mOperation.Work(SendOperation::REASON_START);
  lSend.mEngine.mFrames.clear();

  lSend.mOperation.SendDataPacket(1);
  lSend.mOperation.SendDataPacket(2);
  lSend.mOperation.SendDataPacket(3);  // no such packet: ignored, not counted
  const std::vector<Frame>& lFrames = lSend.mEngine.mFrames;
  ASSERT_EQ(2u, lFrames.size());
  ExpectHeaders(lFrames[0], 10 + 1024, 4, 1, 1024);
  ExpectImageBytes(lFrames[0], lSend.mImage, 1024, 1024);
  ExpectHeaders(lFrames[1], 10 + 952 + 8 + 32, 4 | 2, 2, 952 + 32);
  EXPECT_EQ(2u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESEND_REQUESTS));
  EXPECT_EQ(0u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESEND_REFUSED));
  EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
}

TEST(SendOperation, TheResendRingHolds31) {
  Send lSend(3000, 1024);
  ASSERT_TRUE(lSend.Start());
  lSend.mOperation.Work(SendOperation::REASON_START);
  lSend.mEngine.mFrames.clear();
  lSend.mEngine.mRingFull = true;
  for (int i = 0; i < 33; ++i) lSend.mOperation.SendDataPacket(uint16_t(i % 3));
  EXPECT_EQ(33u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESEND_REQUESTS));
  EXPECT_EQ(2u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESEND_REFUSED));
  // Once the transmitter takes packets again, the 31 stored requests go out in order.
  lSend.mEngine.mRingFull = false;
  lSend.mOperation.Work(SendOperation::REASON_RECEIVE);
  ASSERT_EQ(31u, lSend.mEngine.mFrames.size());
  for (int i = 0; i < 31; ++i) EXPECT_EQ(i % 3, lSend.mEngine.mFrames[size_t(i)][44]) << i;
}

TEST(SendOperation, ConcurrentSendWaitsForTheEngineAndTimesOut) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  Send lSend(3000, 1024);
  lSend.mInput.mSettings.mConcurrent = 1;
  ASSERT_TRUE(lSend.Start());
  lSend.mOperation.Work(SendOperation::REASON_START);
  EXPECT_TRUE(lSend.mEngine.mFrames.empty());
  // The engine has written the first packet's bytes: that one goes, the second waits.
  lSend.Status().Set32(SendStatusBlock::OFFSET_BYTES_AVAILABLE, 1500);
  lSend.mOperation.Work(SendOperation::REASON_TRANSMIT);
  EXPECT_EQ(1u, lSend.mEngine.mFrames.size());
  EXPECT_EQ(1u, lSend.Status().Get16(SendStatusBlock::OFFSET_PACKETS_SENT));
  lClock.AdvanceMs(4999);
  lSend.mOperation.Work(SendOperation::REASON_TRANSMIT);
  EXPECT_EQ(SendOperation::STATE_SENDING, lSend.mOperation.GetState());
  lClock.AdvanceMs(1);
  lSend.mOperation.Work(SendOperation::REASON_TRANSMIT);
  EXPECT_EQ(SendOperation::STATE_DONE, lSend.mOperation.GetState());
  EXPECT_EQ(30u, lSend.mOperation.GetResult());
  EXPECT_EQ(30u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESULT));
  EXPECT_EQ(2u, lSend.Status().Get16(SendStatusBlock::OFFSET_STATE));
}

TEST(SendOperation, PassesThatSendNewPackets) {
  // A polling pass sends new packets only after another polling pass; a receive pass never does.
  Send lSend(3000, 1024);
  ASSERT_TRUE(lSend.Start());
  lSend.mOperation.Work(SendOperation::REASON_POLL);
  lSend.mOperation.Work(SendOperation::REASON_RECEIVE);
  lSend.mOperation.Work(SendOperation::REASON_POLL);
  EXPECT_TRUE(lSend.mEngine.mFrames.empty());
  lSend.mOperation.Work(SendOperation::REASON_POLL);
  EXPECT_EQ(3u, lSend.mEngine.mFrames.size());
}

TEST(SendOperation, TheWindowEndsOnExpiryOrOnATransmitPass) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  for (bool lKeep : {false, true}) {
    SCOPED_TRACE(lKeep ? "window kept" : "driver window");
    Send lSend(3000, 1024);
    lSend.mOperation.SetWindow(lKeep ? 50000 : 200, lKeep);
    ASSERT_TRUE(lSend.Start());
    lSend.mOperation.Work(SendOperation::REASON_START);
    ASSERT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
    lSend.mOperation.Work(SendOperation::REASON_START);
    lSend.mOperation.Work(SendOperation::REASON_POLL);
    EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
    lSend.mOperation.Work(SendOperation::REASON_TRANSMIT);
    if (!lKeep) {
      EXPECT_EQ(SendOperation::STATE_DONE, lSend.mOperation.GetState());
      EXPECT_EQ(0u, lSend.mOperation.GetResult());
      continue;
    }
    EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
    // A resend request starts the window again.
    lClock.Advance100ns(400000);
    lSend.mOperation.SendDataPacket(0);
    lClock.Advance100ns(499999);
    lSend.mOperation.Work(SendOperation::REASON_POLL);
    EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
    lClock.Advance100ns(1);
    lSend.mOperation.Work(SendOperation::REASON_RECEIVE);
    EXPECT_EQ(SendOperation::STATE_DONE, lSend.mOperation.GetState());
    EXPECT_EQ(0u, lSend.Status().Get32(SendStatusBlock::OFFSET_RESULT));
  }
}

TEST(SendOperation, FramesInFlightHoldTheOperationInItsQueuedState) {
  Send lSend(3000, 1024);
  lSend.mEngine.mHoldInFlight = true;
  ASSERT_TRUE(lSend.Start());
  lSend.mOperation.Work(SendOperation::REASON_START);
  EXPECT_EQ(3u, lSend.mOperation.GetInFlight());
  EXPECT_EQ(SendOperation::STATE_QUEUED, lSend.mOperation.GetState());
  lSend.mEngine.ReleaseInFlight();
  EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
  // A resend after that is in flight again until it has gone out.
  lSend.mOperation.SendDataPacket(0);
  EXPECT_EQ(SendOperation::STATE_QUEUED, lSend.mOperation.GetState());
  lSend.mEngine.ReleaseInFlight();
  EXPECT_EQ(SendOperation::STATE_TRANSMITTED, lSend.mOperation.GetState());
}

// An ICMP destination-unreachable from the receiver ends the send with a network error, but only when
// it answers one of the send's datagrams: anyone may send such a message, and one about a datagram this
// host never sent (another port, another image, nothing quoted) ends nothing.
TEST(SendOperation, AnICMPMessageFromTheReceiverAboutItsDatagramEndsTheSend) {
  struct Case {
    const char* mName;
    IP::IPAddress mFrom = kReceiverIp;
    uint8_t mType = 3;
    bool mQuote = true;
    uint16_t mQuotedFromPort = DEVICE_PORT_DATA;
    uint16_t mQuotedToPort = 40123;
    uint32_t mQuotedImage = 0x01020304;
    bool mDataHeader = true;
    bool mEnds = false;
  };
  const Case kCases[] = {
      {.mName = "a packet of the send", .mEnds = true},
      {.mName = "a packet of the send, headers only", .mDataHeader = false, .mEnds = true},
      {.mName = "from another address", .mFrom = {{192, 168, 7, 21}}},
      {.mName = "not an unreachable", .mType = 11},
      {.mName = "nothing quoted", .mQuote = false},
      {.mName = "another source port", .mQuotedFromPort = 20299},
      {.mName = "another destination port", .mQuotedToPort = 40124},
      {.mName = "another image", .mQuotedImage = 0x01020305},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    Send lSend(3000, 1024);
    lSend.mEngine.mRingFull = true;
    ASSERT_TRUE(lSend.Start());
    lSend.mOperation.Work(SendOperation::REASON_START);

    uint8_t lFrame[14 + 20 + 8 + 20 + 8 + Hdr_Data::SIZE] = {};
    const uint32_t lQuoted = lCase.mQuote ? 20 + 8 + (lCase.mDataHeader ? Hdr_Data::SIZE : 0) : 0;
    IP lBuild(lFrame);
    lBuild.InitConstFields(0, 64, IP::PROTOCOL_ICMP);
    lBuild.SetIpDataSize(8 + lQuoted, 0);
    lBuild.SetEthDstAddress(kHostEth);
    lBuild.SetEthSrcAddress(kReceiverEth);
    lBuild.SetIpDstAddress(kSendOperationHostIp);
    lBuild.SetIpSrcAddress(lCase.mFrom);
    if (lCase.mQuote) {
      // Laid over the message so that the quoted IPv4 header begins after the ICMP header; what it
      // writes before that is set below.
      UDP lQuote(lFrame + 42 - 14);
      lQuote.InitConstFields();
      lQuote.SetIpSrcAddress(kSendOperationHostIp);
      lQuote.SetIpDstAddress(kReceiverIp);
      lQuote.SetUdpSrcPort(lCase.mQuotedFromPort);
      lQuote.SetUdpDstPort(lCase.mQuotedToPort);
      lQuote.SetUdpDataSize(Hdr_Data::SIZE + 1024);
      Hdr_Data lHeader = {};
      lHeader.PacketID = 1;
      lHeader.ImageID = lCase.mQuotedImage;
      lHeader.Encode(lFrame + 42 + 20 + 8);
    }
    lFrame[34] = lCase.mType;
    lFrame[35] = 3;  // port unreachable
    const uint32_t lSize = 14 + 20 + 8 + lQuoted;
    EXPECT_EQ(lCase.mEnds, lSend.mOperation.ProcessPacket(ICMP(IP(Ethernet(lFrame, lSize)))));
    EXPECT_EQ(lCase.mEnds ? SendOperation::STATE_DONE : SendOperation::STATE_SENDING,
              lSend.mOperation.GetState());
    if (lCase.mEnds) {
      EXPECT_EQ(19u, lSend.mOperation.GetResult());
    }
  }
}
