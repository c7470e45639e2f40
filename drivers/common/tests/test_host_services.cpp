// The drivers' host network services against a capturing transmit path: ARP resolution (requests,
// answers from another thread, lifetime on the test clock, parameters), UDP ports (ownership,
// automatic ports, queued datagrams) and the resend requests' frames.
#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "ARPManager.h"
#include "ParameterList.h"
#include "RetryEngineKernel.h"
#include "UDPManager.h"
#include "capture_engine.h"
#include "qv_wait.h"
#include "driver_profile.h"
#include "temp_folder.h"

namespace {

using qvtest::CaptureEngine;
using qvtest::Frame;

// kKey is this MAC address as text, and the test profiles name their section after it. The three
// have to change together, along with the bytes in ExpectedRequest.
const Ethernet::EthAddress kHostServicesHostMac = {{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}};
const IP::IPAddress kHostServicesHostIp = {{127, 77, 0, 1}};
const Ethernet::EthAddress kDeviceMac = {{0x02, 0x77, 0x00, 0x00, 0x00, 0x05}};
const IP::IPAddress kDeviceIp = {{127, 77, 0, 5}};
const char* kKey = "00-11-22-AA-BB-CC";

// An ARP reply of aSenderMac/aSenderIp to our host, as the receive walk hands it over.
Frame ArpReply(const Ethernet::EthAddress& aSenderMac, const IP::IPAddress& aSenderIp) {
  // The builder writes a padded frame of 60 bytes, so it needs that much room; the padding is cut
  // off afterwards.
  Frame lFrame(60);
  ARP(lFrame.data()).Init(ARP::ARP_REPLY, aSenderMac, kHostServicesHostMac, aSenderIp, kHostServicesHostIp);
  lFrame.resize(ARP::ARP_FRAME_SIZE);
  return lFrame;
}

// Taking the frame by value gives the view a writable copy that lives until ProcessPacket has
// returned. The result tells whether the manager took the reply.
bool ProcessReply(ARPManager& aManager, Frame aFrame) {
  return aManager.ProcessPacket(ARP(Ethernet(aFrame.data(), uint32_t(aFrame.size()))));
}

// The broadcast request our host sends for aTarget.
Frame ExpectedRequest(const IP::IPAddress& aTarget) {
  // The 38 bytes in front of the target address: broadcast destination, host MAC address, type
  // 0806, operation 1, sender MAC and IP address, and a target MAC address of zeros. With the 4
  // appended bytes the frame is 42 long, without padding.
  Frame lFrame = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0x08,
                  0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x00, 0x11, 0x22, 0xAA,
                  0xBB, 0xCC, 127,  77,   0,    1,    0,    0,    0,    0,    0,    0};
  lFrame.insert(lFrame.end(), aTarget.mBytes, aTarget.mBytes + 4);
  return lFrame;
}

// Members are built in declaration order and destroyed in reverse, so the profile and the test
// clock are in place before the manager exists, and the manager is gone before the engine it
// points to. Keep that order when adding members.
struct ArpFixture {
  explicit ArpFixture(const std::string& aProfile) : mRegistry(aProfile), mManager(&mEngine) {
    mManager.LoadParameters(kKey);
    mManager.SetHostAddresses(kHostServicesHostMac, kHostServicesHostIp);
  }
  qvtest::DriverProfile mRegistry;
  qvp::TestClock mClock;
  qvp::ScopedClock mInForce{mClock};
  CaptureEngine mEngine;
  ARPManager mManager;
};

}  // namespace

TEST(ARPManager, FirstResolutionAsksAndWaitsThenTheAnswerHolds30Seconds) {
  ArpFixture lArp("");  // defaults: 8 requests, one a second
  Ethernet::EthAddress lMac = {};
  // GetEthAddress blocks until an answer comes, so it runs on its own thread while this one plays
  // the device. It writes lMac by reference; this thread reads the variable after get() has
  // returned.
  std::future<uint32_t> lResolver =
      std::async(std::launch::async, [&] { return lArp.mManager.GetEthAddress(kDeviceIp, &lMac); });
  // The clock may move only once the resolver is really waiting, otherwise the 500 ms below could
  // pass before its wait begins. The null check covers the time before the entry exists. Having
  // one waiter also means the request has been sent, so mFrames can be read.
  ASSERT_TRUE(qvtest::Eventually([&] {
    ARPEntry* lEntry = lArp.mManager.FindEntry(kDeviceIp);
    return lEntry != nullptr && qvp::WaitingCount(lEntry->AnswerEvent()) == 1;
  })) << "the resolver should wait for the answer";
  ASSERT_EQ(1u, lArp.mEngine.mFrames.size());
  EXPECT_EQ(ExpectedRequest(kDeviceIp), lArp.mEngine.mFrames[0]);

  // Half a second later the answer comes in on this thread and wakes the resolver.
  lArp.mClock.AdvanceMs(500);
  // 500 ms is inside the one-second retry delay, which is why the frame count stays at 1.
  EXPECT_TRUE(ProcessReply(lArp.mManager, ArpReply(kDeviceMac, kDeviceIp)));
  ASSERT_EQ(std::future_status::ready, lResolver.wait_for(std::chrono::seconds(10))) << "resolver not woken";
  EXPECT_EQ(0u, lResolver.get());
  EXPECT_EQ(kDeviceMac, lMac);
  EXPECT_EQ(1u, lArp.mEngine.mFrames.size());

  // Within the lifetime: at once, nothing sent.
  lArp.mClock.AdvanceMs(29999);
  // The time has now moved 30499 ms since the request but 29999 ms since the answer, so a hit here
  // shows that the lifetime counts from the answer. Clearing lMac ensures that the address
  // compared below was written by this call.
  lMac = {};
  EXPECT_EQ(QV_STATUS_SUCCESS, lArp.mManager.GetEthAddress(kDeviceIp, &lMac));
  EXPECT_EQ(kDeviceMac, lMac);
  EXPECT_EQ(1u, lArp.mEngine.mFrames.size());

  // Expired: the same entry asks again. The answer is there before the first wait ends.
  lArp.mClock.AdvanceMs(1);
  // The hook delivers the answer while the request is being sent, so this resolution can run on
  // the test's own thread with nobody left to advance the clock.
  lArp.mEngine.mOnSend = [&](const Frame&) { ProcessReply(lArp.mManager, ArpReply(kDeviceMac, kDeviceIp)); };
  EXPECT_EQ(0u, lArp.mManager.GetEthAddress(kDeviceIp, &lMac));
  EXPECT_EQ(2u, lArp.mEngine.mFrames.size());
}

TEST(ARPManager, WithoutDelayEveryRequestGoesBackToBack) {
  // With a delay of 0 no wait depends on the test clock, so the resolver can run on this thread
  // even when nobody answers.
  ArpFixture lArp("[Parameters/00-11-22-AA-BB-CC]\nARPRetryDelay=int:0\nARPRetryMax=int:3\n");
  Ethernet::EthAddress lMac = {};
  // Nobody answers: three requests without any time passing, then the time-out.
  EXPECT_EQ(QV_STATUS_TIMEOUT, lArp.mManager.GetEthAddress(kDeviceIp, &lMac));
  ASSERT_EQ(3u, lArp.mEngine.mFrames.size());
  for (const Frame& lFrame : lArp.mEngine.mFrames) EXPECT_EQ(ExpectedRequest(kDeviceIp), lFrame);

  // The answer to the second request ends the loop there.
  const IP::IPAddress kOther = {{127, 77, 0, 6}};
  // Emptied so that the hook counts this resolution's requests alone. A frame is already in the
  // list when the hook runs, hence size 2 means the second request.
  lArp.mEngine.mFrames.clear();
  lArp.mEngine.mOnSend = [&](const Frame&) {
    if (lArp.mEngine.mFrames.size() == 2) ProcessReply(lArp.mManager, ArpReply(kDeviceMac, kOther));
  };
  EXPECT_EQ(0u, lArp.mManager.GetEthAddress(kOther, &lMac));
  EXPECT_EQ(2u, lArp.mEngine.mFrames.size());
  EXPECT_EQ(kDeviceMac, lMac);

  // No transmit buffer: nothing goes out, every wait is still made.
  lArp.mEngine.mFrames.clear();
  lArp.mEngine.mNoTxBuffer = true;
  // An address not used before in this test, so no earlier answer can satisfy the call.
  EXPECT_EQ(QV_STATUS_TIMEOUT, lArp.mManager.GetEthAddress({{127, 77, 0, 7}}, &lMac));
  EXPECT_EQ(0u, lArp.mEngine.mFrames.size());
  // One refusal for each of the three tries: a missing buffer neither ends the loop early nor
  // earns an extra try.
  EXPECT_EQ(3, lArp.mEngine.mTxRefused);
}

TEST(ARPManager, RepliesNobodyAskedForAreIgnored) {
  ArpFixture lArp("");
  EXPECT_FALSE(ProcessReply(lArp.mManager, ArpReply(kDeviceMac, kDeviceIp)));
  EXPECT_EQ(nullptr, lArp.mManager.FindEntry(kDeviceIp)) << "a reply creates no entry";
  // One byte short of ARP_FRAME_SIZE, in a vector of exactly that length.
  Frame lShort = ArpReply(kDeviceMac, kDeviceIp);
  lShort.pop_back();
  EXPECT_FALSE(ProcessReply(lArp.mManager, lShort));
}

TEST(ARPManager, ParametersAreClampedAndReported) {
  struct Case {
    const char* mProfile;
    // Negative and in units of 100 ns, while the profile gives milliseconds: 250 becomes -2500000.
    // 40000 is first limited to 30000 and then becomes -300000000.
    int64_t mDelay;
    uint32_t mMax;
    // False as soon as one value had to be clamped, such as a maximum of 1 raised to 2. The
    // clamped values are in force all the same. An absent value takes its default and counts as
    // valid.
    bool mValid;
  };
  const Case kCases[] = {
      {.mProfile = "", .mDelay = -10000000, .mMax = 8, .mValid = true},
      {.mProfile = "[Parameters/00-11-22-AA-BB-CC]\nARPRetryDelay=int:40000\nARPRetryMax=int:5\n",
       .mDelay = -300000000,
       .mMax = 5,
       .mValid = false},
      {.mProfile = "[Parameters/00-11-22-AA-BB-CC]\nARPRetryMax=int:1\n",
       .mDelay = -10000000,
       .mMax = 2,
       .mValid = false},
      {.mProfile = "[Parameters/00-11-22-AA-BB-CC]\nARPRetryDelay=int:250\n",
       .mDelay = -2500000,
       .mMax = 8,
       .mValid = true},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mProfile);
    // Built before LoadParameters reads it and destroyed at the end of the pass, so one case's
    // settings do not reach the next.
    qvtest::DriverProfile lRegistry(lCase.mProfile);
    // Loading parameters sends nothing, so this test does without an engine.
    ARPManager lManager(nullptr);
    EXPECT_EQ(lCase.mValid, lManager.LoadParameters(kKey));
    EXPECT_EQ(lCase.mDelay, lManager.Parameters().mRetryDelay);
    EXPECT_EQ(lCase.mMax, lManager.Parameters().mRetryMax);
  }
}

namespace {

// A datagram from the device to aPort with aSize payload bytes counting up from aFirst.
Frame HostDatagram(uint16_t aPort, uint32_t aSize, uint8_t aFirst = 0) {
  Frame lFrame(Ethernet::ETH_HEADER_SIZE + IP::IP_HEADER_SIZE + UDP::UDP_HEADER_SIZE + aSize);
  UDP lBuild(lFrame.data());
  lBuild.Init(kDeviceMac, kHostServicesHostMac, kDeviceIp, kHostServicesHostIp, 3956, aPort, aSize);
  // The value wraps at 256, so long payloads repeat their pattern.
  for (uint32_t i = 0; i < aSize; ++i) lBuild.GetUDPData()[i] = uint8_t(aFirst + i);
  return lFrame;
}

// aFrame is destroyed when this returns, yet the tests read the payload later through Receive. The
// manager therefore has to copy what it queues and may not keep a pointer into the frame.
bool Deliver(UDPManager& aManager, Frame aFrame) {
  return aManager.ProcessPacket(UDP(IP(Ethernet(aFrame.data(), uint32_t(aFrame.size())))));
}

struct ReceivedDatagram {
  uint32_t mStatus;
  std::vector<uint8_t> mData;
  IP::IPAddress mSource;
  uint16_t mPort;
};

ReceivedDatagram Receive(UDPManager& aManager, uint32_t aKey, uint16_t aPort, uint32_t aBufferSize) {
  ReceivedDatagram lResult{0, std::vector<uint8_t>(aBufferSize), {}, 0};
  // Goes in as the room in the buffer and comes back as the number of bytes delivered; the result
  // is then cut to that length. After a datagram that did not fit it comes back as 0.
  uint32_t lLength = aBufferSize;
  lResult.mStatus =
      aManager.ReceiveFrom(aKey, aPort, lResult.mData.data(), &lLength, &lResult.mSource, &lResult.mPort);
  lResult.mData.resize(lLength);
  return lResult;
}

// Arbitrary but different values: a key merely tells one owner of ports from another.
constexpr uint32_t kKeyA = 0xA;
constexpr uint32_t kKeyB = 0xB;

}  // namespace

TEST(UDPManager, APortBelongsToTheKeyThatOpenedIt) {
  qvtest::DriverProfile lRegistry;
  UDPManager lManager;
  ASSERT_TRUE(lManager.LoadParameters(kKey));
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, 5000));
  ASSERT_TRUE(Deliver(lManager, HostDatagram(5000, 4)));
  // The same key again: success, and what was queued is gone.
  EXPECT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, 5000));
  // The same call that succeeds for the owner fails for another key, and the failed attempt leaves
  // key A's port working, as the receive further down shows.
  EXPECT_EQ(QV_STATUS_ALREADY_IN_USE, lManager.Open(kKeyB, 5000));
  // Knowing the port number is not enough to read from it; the key has to match too.
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, Receive(lManager, kKeyB, 5000, 64).mStatus);
  EXPECT_FALSE(Deliver(lManager, HostDatagram(5001, 4))) << "nobody opened 5001";

  // Starts at 0x40, where the first datagram started at 0, so the bytes received tell which of the
  // two was still queued.
  ASSERT_TRUE(Deliver(lManager, HostDatagram(5000, 6, 0x40)));
  ReceivedDatagram lGot = Receive(lManager, kKeyA, 5000, 64);
  EXPECT_EQ(QV_STATUS_SUCCESS, lGot.mStatus);
  // The extra parentheses keep the commas of the initializer list from being taken as separate
  // macro arguments.
  EXPECT_EQ((std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43, 0x44, 0x45}), lGot.mData)
      << "the first datagram was not dropped";
  EXPECT_EQ(kDeviceIp, lGot.mSource);
  EXPECT_EQ(3956, lGot.mPort);
}

TEST(UDPManager, AutomaticPortsAndClose) {
  qvtest::DriverProfile lRegistry;
  UDPManager lManager;
  lManager.LoadParameters(kKey);
  uint16_t lPort = 0;
  // Passing a pointer asks for an automatic port and receives the number chosen; passing a number
  // opens exactly that port.
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, &lPort));
  EXPECT_EQ(2048, lPort) << "none open";
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, 3000));
  // The highest open port counts whoever owns it: 3000 belongs to key A, and key B is given 3001.
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyB, &lPort));
  EXPECT_EQ(3001, lPort) << "one above the highest";

  // Above 65535 there is no room: the lowest free port from 2048 up.
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyB, 65535));
  // 65535 is now the highest and 65536 is not a port, so the search starts at 2048. Key A still
  // holds that one, which leaves 2049.
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyB, &lPort));
  EXPECT_EQ(2049, lPort);

  // Key A's three ports go with its Close; key B's stay.
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, 100));
  // Close takes the key alone and covers ports opened by number as well as the automatic 2048.
  // Port 100 shows that an explicit number may lie below the automatic range.
  lManager.Close(kKeyA);
  for (uint16_t lGone : {2048, 3000, 100}) EXPECT_EQ(nullptr, lManager.FindConnection(lGone)) << lGone;
  for (uint16_t lKept : {3001, 65535, 2049}) EXPECT_NE(nullptr, lManager.FindConnection(lKept)) << lKept;
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyB, 3000)) << "a closed port is free again";
}

TEST(UDPManager, ASmallBufferLosesOneDatagramOnly) {
  qvtest::DriverProfile lRegistry;
  UDPManager lManager;
  lManager.LoadParameters(kKey);
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, 6000));
  ASSERT_TRUE(Deliver(lManager, HostDatagram(6000, 20)));
  ASSERT_TRUE(Deliver(lManager, HostDatagram(6000, 10, 0x80)));
  // 20 bytes do not fit into 10. The datagram is given up as a whole: no part of it is delivered,
  // and it is not kept for a second try with a larger buffer.
  ReceivedDatagram lCut = Receive(lManager, kKeyA, 6000, 10);
  EXPECT_EQ(QV_STATUS_BUFFER_TOO_SMALL, lCut.mStatus);
  EXPECT_TRUE(lCut.mData.empty());
  // The next datagram fills the buffer exactly, so a size equal to the room counts as fitting. Its
  // first byte, 0x80, tells it from the lost one.
  ReceivedDatagram lNext = Receive(lManager, kKeyA, 6000, 10);
  EXPECT_EQ(QV_STATUS_SUCCESS, lNext.mStatus);
  ASSERT_EQ(10u, lNext.mData.size());
  EXPECT_EQ(0x80, lNext.mData[0]);
}

TEST(UDPManager, DatagramsLargerThanAStandardFrameArriveWhole) {
  // The staging buffer follows the adapter's largest frame.
  qvtest::DriverProfile lRegistry(
      "[Parameters/00-11-22-AA-BB-CC]\nRxBufferSize=int:4096\nUDPRxFifoSize=int:20000\n");
  UDPManager lManager;
  ASSERT_TRUE(lManager.LoadParameters(kKey));
  // The staging size is taken from RxBufferSize. 3000 payload bytes are more than a standard
  // Ethernet frame carries, so a fixed buffer of that size could not pass the test below.
  EXPECT_EQ(4096u, lManager.GetStagingSize());
  EXPECT_EQ(20000u, lManager.GetRxFifoSize());
  ASSERT_EQ(QV_STATUS_SUCCESS, lManager.Open(kKeyA, 7000));
  ASSERT_TRUE(Deliver(lManager, HostDatagram(7000, 3000, 7)));
  ReceivedDatagram lGot = Receive(lManager, kKeyA, 7000, 4000);
  ASSERT_EQ(QV_STATUS_SUCCESS, lGot.mStatus);
  ASSERT_EQ(3000u, lGot.mData.size());
  // The pattern passes 255 and starts again at 0 (7 + 249 = 256), so the cast is needed on the
  // expected side too.
  for (uint32_t i = 0; i < 3000; ++i) ASSERT_EQ(uint8_t(7 + i), lGot.mData[i]) << "byte " << i;
}

TEST(UDPManager, ParametersAreClampedAndReported) {
  qvtest::DriverProfile lRegistry(
      "[Parameters/00-11-22-AA-BB-CC]\nUDPRxFifoSize=int:100\nUDPRxTimeout=int:40000\n");
  UDPManager lManager;
  // One value is below its lower limit and one above its upper limit. The false result reports
  // this, but the manager goes on with 4096 and 30000.
  EXPECT_FALSE(lManager.LoadParameters(kKey));
  EXPECT_EQ(4096u, lManager.GetRxFifoSize());
  EXPECT_EQ(30000u, lManager.GetRxTimeout());
}

namespace {

// What the receive engine writes: the 18-byte resend request, little-endian.
void WriteResendRequest(RetryEngine& aEngine, uint8_t* aOut, uint16_t aPacketId, uint32_t aImageId) {
  // Takes the current identifier and advances the engine's counter, which all channels share. The
  // type has 16 bits, so 0xFFFF is followed by 0.
  const uint16_t lRequestId = aEngine.mRequestId++;
  // The check value is computed modulo 2^32. For packet 3 of image 1 it is 3 * 1024 + 1 = 3073, or
  // 0x0C01, written as 01 0C 00 00.
  const uint32_t lCheck = aPacketId * 1024u + aImageId;
  const uint8_t lBytes[18] = {9,
                              1,
                              uint8_t(lRequestId),
                              uint8_t(lRequestId >> 8),
                              0,
                              0,
                              0x1D,
                              0,
                              uint8_t(aPacketId),
                              uint8_t(aPacketId >> 8),
                              uint8_t(aImageId),
                              uint8_t(aImageId >> 8),
                              uint8_t(aImageId >> 16),
                              uint8_t(aImageId >> 24),
                              uint8_t(lCheck),
                              uint8_t(lCheck >> 8),
                              uint8_t(lCheck >> 16),
                              uint8_t(lCheck >> 24)};
  memcpy(aOut, lBytes, sizeof(lBytes));
}

// The network headers are big-endian while the resend request behind them is little-endian, so
// this helper suits header fields only.
uint16_t BE16(const Frame& aFrame, size_t aOffset) {
  return uint16_t(aFrame[aOffset] << 8 | aFrame[aOffset + 1]);
}

}  // namespace

TEST(RetryEngineKernel, ResendRequestsLeaveFromTheChannelsDataPort) {
  struct Case {
    uint16_t mBase;
    uint32_t mChannel;
    // The source port is the base plus the channel (7 + 2 = 9, 5000 + 2 = 5002). The destination
    // is 20202 plus the channel, whatever the base is.
    uint16_t mSource;
    uint16_t mDestination;
  };
  const Case kCases[] = {
      {.mBase = 7, .mChannel = 2, .mSource = 9, .mDestination = 20204},
      {.mBase = 5000, .mChannel = 2, .mSource = 5002, .mDestination = 20204},
      {.mBase = 7, .mChannel = 0, .mSource = 7, .mDestination = 20202},
  };
  CaptureEngine lEngine;
  RetryEngineKernel lSender(&lEngine);
  lSender.SetHostAddresses(kHostServicesHostMac, kHostServicesHostIp);
  lSender.SetDeviceAddresses(kDeviceMac, kDeviceIp);
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mBase);
    // The same sender is used for all cases, so a new base has to take effect with the next lock.
    lSender.SetDataPortBase(lCase.mBase);
    // The pointer returned is where the request's 18 bytes go; the headers are the sender's
    // business. ReleaseTxBuffer then sends the frame, so the payload has to be complete before
    // that call.
    uint8_t* lPayload = lSender.LockTxBuffer(18, lCase.mChannel);
    ASSERT_NE(nullptr, lPayload);
    WriteResendRequest(lSender, lPayload, 3, 1);
    lSender.ReleaseTxBuffer(lPayload, 18);
    ASSERT_FALSE(lEngine.mFrames.empty());
    // Offset 34 is the start of the UDP header, 14 + 20, with the source port first and the
    // destination port two bytes later.
    EXPECT_EQ(lCase.mSource, BE16(lEngine.mFrames.back(), 34));
    EXPECT_EQ(lCase.mDestination, BE16(lEngine.mFrames.back(), 36));
  }
}

TEST(RetryEngineKernel, TheFrameByteForByteWithConsecutiveRequestIds) {
  CaptureEngine lEngine;
  RetryEngineKernel lSender(&lEngine);
  lSender.SetHostAddresses(kHostServicesHostMac, kHostServicesHostIp);
  lSender.SetDeviceAddresses(kDeviceMac, kDeviceIp);
  lSender.SetDataPortBase(7);
  lSender.mRequestId = 0xFFFF;  // the identifier wraps
  for (uint32_t lChannel : {0u, 1u}) {
    uint8_t* lPayload = lSender.LockTxBuffer(18, lChannel);
    ASSERT_NE(nullptr, lPayload);
    WriteResendRequest(lSender, lPayload, 0x0102, 0x0A0B0C0D);
    // Since the arguments do not count, the sender has to remember the buffer and its size from
    // LockTxBuffer. Lock and release therefore have to come in pairs.
    lSender.ReleaseTxBuffer(nullptr, 0);  // both arguments are ignored
  }
  ASSERT_EQ(2u, lEngine.mFrames.size());
  const Frame& lFrame = lEngine.mFrames[0];
  // 42 bytes of headers and the 18 of the request, which is just the Ethernet minimum without the
  // frame check sequence, so no padding is needed.
  ASSERT_EQ(60u, lFrame.size());
  // The identification is read from the frame because its starting value is not known here; what
  // can be tested is that it goes up by one.
  const uint16_t lIdent = BE16(lFrame, 18);
  // 0x0102 * 1024 is 0x00040800, which gives 0x0A0F140D in all.
  const uint32_t lCheck = 0x0102 * 1024u + 0x0A0B0C0D;
  // The lengths nest: 26 for UDP is 8 + 18, and 46 for IP is 20 + 26. 0x4EEA is port 20202. A UDP
  // checksum of 0 means "none" in IPv4.
  Frame lExpected = {0x02,
                     0x77,
                     0x00,
                     0x00,
                     0x00,
                     0x05,
                     0x00,
                     0x11,
                     0x22,
                     0xAA,
                     0xBB,
                     0xCC,
                     0x08,
                     0x00,  // Ethernet
                     0x45,
                     0x00,
                     0x00,
                     46,
                     uint8_t(lIdent >> 8),
                     uint8_t(lIdent),
                     0x00,
                     0x00,
                     128,
                     17,
                     0x00,
                     0x00,
                     127,
                     77,
                     0,
                     1,
                     127,
                     77,
                     0,
                     5,  // IPv4, checksum below
                     0x00,
                     7,
                     0x4E,
                     0xEA,
                     0x00,
                     26,
                     0x00,
                     0x00,  // UDP 7 -> 20202
                     9,
                     1,
                     0xFF,
                     0xFF,
                     0,
                     0,
                     0x1D,
                     0,
                     0x02,
                     0x01,
                     0x0D,
                     0x0C,
                     0x0B,
                     0x0A,  // resend request
                     uint8_t(lCheck),
                     uint8_t(lCheck >> 8),
                     uint8_t(lCheck >> 16),
                     uint8_t(lCheck >> 24)};
  // Computed while the checksum field is still 0, as the algorithm requires, then stored with the
  // high byte first.
  const uint16_t lSum = IP::CheckSum(lExpected.data() + 14, 20);
  lExpected[24] = uint8_t(lSum >> 8);
  lExpected[25] = uint8_t(lSum);
  EXPECT_EQ(lExpected, lFrame);

  // The second channel's request: next identifier, next IP identification.
  const Frame& lSecond = lEngine.mFrames[1];
  // The request identifier lies 2 bytes into the payload, at 42 + 2, low byte first. It has gone
  // from 0xFFFF to 0.
  EXPECT_EQ(0x0000, lSecond[44] | lSecond[45] << 8);
  // The cast lets the identification wrap as well, should the first frame have carried 0xFFFF.
  EXPECT_EQ(uint16_t(lIdent + 1), BE16(lSecond, 18));
  EXPECT_EQ(8, BE16(lSecond, 34));
}

TEST(RetryEngineKernel, WithoutATransmitBufferOrViewNothingIsTakenOrSent) {
  CaptureEngine lEngine;
  // A pool with a single view, shared by both senders, so that one holder is enough to exhaust it.
  RetryEngineKernel::UDP2Pool lPool(1);
  RetryEngineKernel lSender(&lEngine, &lPool);
  RetryEngineKernel lOther(&lEngine, &lPool);
  lEngine.mNoTxBuffer = true;
  // A failed lock returns null and needs no release.
  EXPECT_EQ(nullptr, lSender.LockTxBuffer(18, 0));
  EXPECT_EQ(1u, lPool.FreeCount()) << "no view taken without a buffer";

  // The only view is held by another connection: the buffer goes back unsent.
  lEngine.mNoTxBuffer = false;
  // The test takes the only view itself, in the place of another connection.
  RetryEngineKernel::UDP2* lHeld = lPool.Allocate();
  ASSERT_NE(nullptr, lHeld);
  EXPECT_EQ(nullptr, lOther.LockTxBuffer(18, 0));
  // The transmit buffer had already been obtained when the view turned out to be missing, so it
  // has to be handed back; otherwise the engine would stay locked.
  EXPECT_EQ(1, lEngine.mTxReturnedUnsent);
  EXPECT_FALSE(lEngine.mTxLocked);
  RetryEngineKernel::UDP2Pool::Free(lHeld);

  // Lock and release take the view and give it back.
  uint8_t* lPayload = lSender.LockTxBuffer(18, 0);
  ASSERT_NE(nullptr, lPayload);
  // The view is held from lock to release, so with a pool this small no other sender could lock in
  // between.
  EXPECT_EQ(0u, lPool.FreeCount());
  lSender.ReleaseTxBuffer(lPayload, 18);
  EXPECT_EQ(1u, lPool.FreeCount());
  // The one frame of the whole test: none of the failed attempts above sent anything.
  EXPECT_EQ(1u, lEngine.mFrames.size());
  EXPECT_EQ(0, lEngine.mTxForeign);
}
