// The interrupt link over UDP against the simulated device: the mask command and its answer, dispatch
// by type in order, acknowledges, repeated interrupts, packets the link ignores (empty datagrams too),
// the mask sent again after a silence (on the test clock), a device without interrupt channel, a receive
// failure, the multicast slave and the multicast host port. The device's raw-datagram hook shows what
// the link sent. Each test has a device address of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qvp/clock.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/IntLinkUDP.h"
#include "LittleEndian.h"
#include "QvSimulatedDevice.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "scripted_peer.h"

using qvtest::Eventually;

namespace {

// The device values the link reads; the test sets them before Connect.
class TestOwner : public IntLinkOwner {
 public:
  bool IsMulticastSlave() override { return mSlave; }
  uint32_t GetAnswerTimeout() override { return mAnswerTimeout; }
  uint32_t GetCommandRetryCount() override { return mRetryCount; }
  uint32_t GetDataSendingMode() override { return mDataSendingMode; }
  QvString GetDataSendingModeAddress() override { return mGroup.c_str(); }
  uint16_t GetInterruptPort() override { return mInterruptPort; }

  std::atomic<bool> mSlave{false};
  std::atomic<uint32_t> mAnswerTimeout{1000};
  std::atomic<uint32_t> mRetryCount{3};
  uint32_t mDataSendingMode = 0;
  std::string mGroup;
  uint16_t mInterruptPort = 0;
};

// Sees every datagram that reaches the device's interrupt port. A silent device swallows the mask
// commands instead of answering them.
class InterruptTap {
 public:
  InterruptTap(QvEngineUDP& aEngine, const std::string& aAddress) : mEngine(aEngine) {
    memset(&mDevice, 0, sizeof(mDevice));
    mDevice.sin_family = AF_INET;
    mDevice.sin_port = htons(DEVICE_PORT_INTERRUPT);
    inet_pton(AF_INET, aAddress.c_str(), &mDevice.sin_addr);
    mEngine.SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize, unsigned short aDstPort,
                                      uint32_t, unsigned short) { return Hook(aData, aSize, aDstPort); });
  }
  ~InterruptTap() { mEngine.SetRawDatagramHook(nullptr); }

  void SetSilent(bool aSilent) { mSilent = aSilent; }

  std::vector<Bytes> Seen() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mSeen;
  }
  std::vector<Bytes> Masks() { return WithOpcode(OPCODE_INTERRUPT); }
  std::vector<Bytes> Acknowledges() { return WithOpcode(OPCODE_INTERRUPT_ACKNOWLEDGE); }

  // Until every datagram sent to the device before the call has passed the tap: loopback queues a
  // datagram when it is sent, so a probe sent now arrives after them.
  void Sync() {
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const unsigned char kProbe[] = {'p', 'r', 'o', 'b', 'e'};
    int lBefore = mProbes;
    sendto(lSocket, kProbe, sizeof(kProbe), 0, reinterpret_cast<const sockaddr*>(&mDevice), sizeof(mDevice));
    close(lSocket);
    EXPECT_TRUE(Eventually([&] { return mProbes > lBefore; })) << "the probe did not reach the device";
  }

 private:
  bool Hook(const unsigned char* aData, uint32_t aSize, unsigned short aDstPort) {
    if (aDstPort != DEVICE_PORT_INTERRUPT) return false;
    if (aSize == 5 && memcmp(aData, "probe", 5) == 0) {
      ++mProbes;
      return true;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    mSeen.emplace_back(aData, aData + aSize);
    return mSilent && aSize > 0 && aData[0] == OPCODE_INTERRUPT;
  }

  std::vector<Bytes> WithOpcode(uint8_t aOpcode) {
    std::vector<Bytes> lFound;
    for (const Bytes& lDatagram : Seen()) {
      if (!lDatagram.empty() && lDatagram[0] == aOpcode) lFound.push_back(lDatagram);
    }
    return lFound;
  }

  QvEngineUDP& mEngine;
  sockaddr_in mDevice;
  std::atomic<bool> mSilent{false};
  std::atomic<int> mProbes{0};
  std::mutex mMutex;
  std::vector<Bytes> mSeen;
};

// One handler call as the handler saw it.
struct Call {
  uint32_t mType;
  uint32_t mCount;
  int mTag;
  Bytes mData;
  bool operator==(const Call& aOther) const {
    return mType == aOther.mType && mCount == aOther.mCount && mTag == aOther.mTag;
  }
};

class Recorder {
 public:
  void Add(Call aCall) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mCalls.push_back(std::move(aCall));
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCalls;
  }
  size_t Count() { return Calls().size(); }

 private:
  std::mutex mMutex;
  std::vector<Call> mCalls;
};

// A handler's context: where it records, its tag, what it returns, and whether it acknowledges early.
struct Handler {
  Recorder* mRecorder;
  int mTag;
  bool mResult;
  IntLink* mAcknowledge = nullptr;
};

bool RecordingISR(void* aContext, uint32_t aType, const uint8_t* aData, uint32_t aCount) {
  Handler* lHandler = static_cast<Handler*>(aContext);
  size_t lBytes = aType <= 4 ? size_t(aCount) * 4 : aCount;
  lHandler->mRecorder->Add(Call{aType, aCount, lHandler->mTag, Bytes(aData, aData + lBytes)});
  if (lHandler->mAcknowledge != nullptr) lHandler->mAcknowledge->AcknowledgeInterrupt();
  return lHandler->mResult;
}

// An interrupt packet as the device sends it.
Bytes Interrupt(uint16_t aID, uint32_t aStatusMask, const Bytes& aPayload = {}, uint8_t aStatus = 0) {
  Bytes lPacket(InterruptPacket::MIN_SIZE, 0);
  lPacket[0] = OPCODE_INTERRUPT;
  lPacket[1] = aStatus;
  PutLE16(lPacket.data() + 2, aID);
  PutLE16(lPacket.data() + 4, uint16_t(4 + aPayload.size()));
  PutLE32(lPacket.data() + 10, aStatusMask);
  for (uint8_t lByte : aPayload) lPacket.push_back(lByte);
  return lPacket;
}

// The 14-byte command the host sends on the interrupt channel.
Bytes HostCommand(uint8_t aOpcode, uint16_t aID, uint32_t aAddress, uint32_t aMask) {
  Bytes lPacket(InterruptPacket::MIN_SIZE, 0);
  lPacket[0] = aOpcode;
  lPacket[1] = 1;
  PutLE16(lPacket.data() + 2, aID);
  PutLE16(lPacket.data() + 4, 4);
  PutLE32(lPacket.data() + 6, aAddress);
  PutLE32(lPacket.data() + 10, aMask);
  return lPacket;
}
Bytes MaskCommand(uint16_t aID, uint32_t aMask) {
  return HostCommand(OPCODE_INTERRUPT, aID, REGISTER_INTERRUPT_MASK, aMask);
}
Bytes Acknowledge(uint16_t aID, uint32_t aMask) {
  return HostCommand(OPCODE_INTERRUPT_ACKNOWLEDGE, aID, REGISTER_INTERRUPT_ACKNOWLEDGE, aMask);
}

// The link's interrupt link class, counting the receives that came back empty, so that a test can
// know that the thread has looked at the clock since it moved it.
class ObservedIntLink : public IntLinkUDP {
 public:
  using IntLinkUDP::IntLinkUDP;
  ~ObservedIntLink() override { EndThread(); }
  void Receive(uint8_t* aBuffer, uint32_t& aSize) override {
    IntLinkUDP::Receive(aBuffer, aSize);
    if (aSize == 0) ++mIdleTurns;
  }
  // Two more empty receives: the first may have read the clock before the caller changed it, the
  // second began after the first one's look at the clock was over.
  void WaitTwoIdleTurns() {
    int lStart = mIdleTurns;
    EXPECT_TRUE(Eventually([&] { return mIdleTurns >= lStart + 2; })) << "the link's thread does not turn";
  }

 private:
  std::atomic<int> mIdleTurns{0};
};

// A simulated device, its tap and an interrupt link to it through any adapter.
class IntLinkTest : public ::testing::Test {
 protected:
  void Start(const char* aAddress, bool aReEnable = true, const QvAdapterID& aAdapter = QvAdapterID()) {
    mAddress = aAddress;
    mDevice = std::make_unique<QvSimulatedDevice>(aAddress);
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
    mTap = std::make_unique<InterruptTap>(mDevice->GetEngine(), mAddress);
    mLink = std::make_unique<ObservedIntLink>(mOwner, nullptr, aReEnable);
    mLink->Connect(aAdapter, ("[" + mAddress + "]").c_str());
  }

  void SetUp() override { qvtest::ResetAssertions(); }

  void TearDown() override {
    if (mLink) mLink->Disconnect();
    mLink.reset();
    mTap.reset();
    mDevice.reset();
    // The clock goes last: the device's and the link's threads read the clock in force until they end.
    mUseClock.reset();
    mClock.reset();
    EXPECT_EQ(0, qvtest::Assertions().mCount) << qvtest::Assertions().mLastExpression;
  }

  QvEngineUDP& Engine() { return mDevice->GetEngine(); }

  // A datagram from the device's interrupt port to the link's socket.
  void SendToLink(const Bytes& aDatagram) {
    static const unsigned char kNone = 0;
    ASSERT_EQ(QV_RESULT_OK,
              Engine().SendDatagram(aDatagram.empty() ? &kNone : aDatagram.data(), uint32_t(aDatagram.size()),
                                    inet_addr("127.0.0.1"), mLink->GetHostPort(), DEVICE_PORT_INTERRUPT));
  }

  // Until the device has seen an acknowledge with identifier aID.
  void WaitForAcknowledge(uint16_t aID) {
    EXPECT_TRUE(Eventually([&] {
      for (const Bytes& lAck : mTap->Acknowledges()) {
        if (Field16(lAck, 2) == aID) return true;
      }
      return false;
    })) << "no acknowledge for interrupt "
        << aID;
  }

  // A test clock in force for the rest of the test, outliving every thread that reads it.
  qvp::TestClock& UseTestClock() {
    mClock = std::make_unique<qvp::TestClock>();
    mUseClock = std::make_unique<qvp::ScopedClock>(*mClock);
    return *mClock;
  }

  std::unique_ptr<qvp::TestClock> mClock;
  std::unique_ptr<qvp::ScopedClock> mUseClock;
  TestOwner mOwner;
  std::string mAddress;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::unique_ptr<InterruptTap> mTap;
  std::unique_ptr<ObservedIntLink> mLink;
  Recorder mRecorder;
  std::deque<Handler> mHandlers;  // stable addresses: the link keeps pointers to them

  Handler* NewHandler(int aTag, bool aResult = false) {
    mHandlers.push_back(Handler{&mRecorder, aTag, aResult});
    return &mHandlers.back();
  }
};

}  // namespace

TEST_F(IntLinkTest, MaskCommandIsAnsweredAndCarriesTheTypesThatHaveHandlers) {
  Start("127.11.0.10");
  EXPECT_TRUE(mLink->IsConnected());
  EXPECT_TRUE(mLink->IsSupported());

  mLink->RegisterISR(5, RecordingISR, NewHandler(5), false);
  mLink->RegisterISR(0, RecordingISR, NewHandler(0), true);  // returns once the device answered
  uint32_t lMask = 0;
  ASSERT_TRUE(Engine().GetInterruptMask(&lMask));
  EXPECT_EQ(0x00000102u, lMask);
  EXPECT_TRUE(mLink->IsSupported());
  EXPECT_EQ(QvThread::TIME_CRITICAL, mLink->GetPriority()) << "kept even where the system refuses it";

  ExpectFailure(FailureOf([&] { mLink->RegisterISR(10, RecordingISR, NewHandler(10), true); }),
                QV_RESULT_INVALID_ARGUMENT, "Invalid interrupt type");
  mLink->RegisterISR(2, RecordingISR, NewHandler(2), true);
  ASSERT_TRUE(Engine().GetInterruptMask(&lMask));
  EXPECT_EQ(0x00010102u, lMask) << "the refused type is not in the mask";

  // Disconnecting clears the device's mask.
  mLink->Disconnect();
  EXPECT_FALSE(mLink->IsConnected());
  EXPECT_FALSE(mLink->IsRunning());
  ASSERT_TRUE(Engine().GetInterruptMask(&lMask));
  EXPECT_EQ(0u, lMask);
  mTap->Sync();
  EXPECT_EQ((std::vector<Bytes>{MaskCommand(1, 0x102), MaskCommand(2, 0x10102), MaskCommand(3, 0)}),
            mTap->Seen());
}

TEST_F(IntLinkTest, EveryTypeOfAnInterruptReachesItsHandlersOnceInOrderAndIsAcknowledged) {
  Start("127.11.0.11");
  for (uint32_t lType = 0; lType < IntLink::TYPE_COUNT; ++lType) {
    mLink->RegisterISR(lType, RecordingISR, NewHandler(int(lType), lType == 2),
                       lType + 1 == IntLink::TYPE_COUNT);
  }
  // A second handler runs after a first that did not deal with the interrupt, and not after one that
  // did (type 2's first returns true).
  mLink->RegisterISR(0, RecordingISR, NewHandler(100), false);
  mLink->RegisterISR(2, RecordingISR, NewHandler(102), false);

  // Types 0 to 6, 8 and 9: of 5 and 6 only 5 is served; the payload counts in words for 0 to 4.
  const uint32_t kMask = 0x00011F0F & ~0x400u;
  const unsigned char kPayload[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(QV_RESULT_OK, Engine().SendInterrupt(kMask, kPayload, sizeof(kPayload)));
  WaitForAcknowledge(1);
  const std::vector<Call> lExpected = {{2, 2, 2, {}}, {0, 2, 0, {}}, {0, 2, 100, {}},
                                       {1, 2, 1, {}}, {3, 2, 3, {}}, {4, 2, 4, {}},
                                       {8, 8, 8, {}}, {9, 8, 9, {}}, {5, 8, 5, {}}};
  std::vector<Call> lCalls = mRecorder.Calls();
  EXPECT_EQ(lExpected, lCalls);
  for (const Call& lCall : lCalls) EXPECT_EQ(Bytes(kPayload, kPayload + 8), lCall.mData) << lCall.mType;

  // Each acknowledge carries its interrupt's own identifier and status mask.
  ASSERT_EQ(QV_RESULT_OK, Engine().SendInterrupt(0x00000401));
  WaitForAcknowledge(2);
  lCalls = mRecorder.Calls();
  ASSERT_EQ(11u, lCalls.size());
  EXPECT_EQ((Call{1, 0, 1, {}}), lCalls[9]);
  EXPECT_EQ((Call{7, 0, 7, {}}), lCalls[10]);
  mTap->Sync();
  EXPECT_EQ((std::vector<Bytes>{Acknowledge(1, kMask), Acknowledge(2, 0x401)}), mTap->Acknowledges());
}

TEST_F(IntLinkTest, ARepeatedInterruptIsAcknowledgedAgainButDispatchedOnce) {
  Start("127.11.0.12");
  mLink->RegisterISR(3, RecordingISR, NewHandler(3), true);
  // The first interrupt after Connect is new whatever its identifier, 0 included.
  const uint16_t kIDs[] = {0, 0, 1, 1, 0};
  for (uint16_t lID : kIDs) SendToLink(Interrupt(lID, 0x8));
  EXPECT_TRUE(Eventually([&] { return mTap->Acknowledges().size() >= 5; })) << "acknowledges missing";
  EXPECT_EQ(3u, mRecorder.Count()) << "identifiers 0, 1, 0 each dispatched once";
  std::vector<Bytes> lAcks = mTap->Acknowledges();
  ASSERT_EQ(5u, lAcks.size());
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Acknowledge(kIDs[i], 0x8), lAcks[i]) << i;

  // A handler that acknowledges early: the thread's own acknowledge then sends nothing.
  Handler* lEarly = NewHandler(4);
  lEarly->mAcknowledge = mLink.get();
  mLink->RegisterISR(4, RecordingISR, lEarly, false);
  SendToLink(Interrupt(7, 0x4));
  SendToLink(Interrupt(8, 0x8));
  WaitForAcknowledge(8);
  lAcks = mTap->Acknowledges();
  EXPECT_EQ((std::vector<Bytes>{Acknowledge(7, 0x4), Acknowledge(8, 0x8)}),
            std::vector<Bytes>(lAcks.begin() + 5, lAcks.end()));
}

TEST_F(IntLinkTest, EmptyShortInvalidAndForeignPacketsAreIgnoredAndLongOnesAreCut) {
  Start("127.11.0.13");
  mLink->RegisterISR(0, RecordingISR, NewHandler(0), false);
  mLink->RegisterISR(5, RecordingISR, NewHandler(5), true);

  Bytes lShort = Interrupt(20, 0x100);
  lShort.resize(13);
  Bytes lOtherOpcode = Interrupt(22, 0x100);
  lOtherOpcode[0] = OPCODE_ACTION;
  // An empty datagram is a datagram like any other, not a closed socket: the thread goes on.
  SendToLink(Bytes());
  SendToLink(lShort);
  SendToLink(Interrupt(21, 0x100, {}, 0x01));  // the device marks it invalid
  SendToLink(lOtherOpcode);
  SendToLink(Interrupt(23, 0x100));                    // exactly 14 bytes: no payload
  SendToLink(Interrupt(24, 0x102, Bytes(600, 0x5A)));  // cut to the 522 bytes the link receives
  SendToLink(Bytes());
  SendToLink(Interrupt(25, 0x1));
  WaitForAcknowledge(25);
  mTap->Sync();
  EXPECT_EQ((std::vector<Bytes>{Acknowledge(23, 0x100), Acknowledge(24, 0x102), Acknowledge(25, 0x1)}),
            mTap->Acknowledges());
  const std::vector<Call> lExpected = {{5, 0, 5, {}}, {0, 127, 0, {}}, {5, 508, 5, {}}};
  EXPECT_EQ(lExpected, mRecorder.Calls());
  EXPECT_TRUE(mLink->IsSupported());
  EXPECT_TRUE(mLink->IsConnected());
}

TEST_F(IntLinkTest, MaskIsSentAgainAfterMoreThanTenSecondsWithoutTraffic) {
  qvp::TestClock& lClock = UseTestClock();
  Start("127.11.0.14");
  mLink->RegisterISR(1, RecordingISR, NewHandler(1), true);
  mLink->SetTimeout(5);
  // Until the device has answered all it got and the link has taken every answer in: answers are
  // traffic too, and the clock must not move while one is on its way.
  auto Settle = [&] {
    mTap->Sync();
    mLink->WaitTwoIdleTurns();
  };
  auto MasksSent = [&] {
    Settle();
    return mTap->Masks().size();
  };
  auto SentAgain = [&](size_t aCount) {
    EXPECT_TRUE(Eventually([&] { return mTap->Masks().size() >= aCount; })) << "the mask was not sent again";
    EXPECT_EQ(aCount, MasksSent());
  };
  ASSERT_EQ(1u, MasksSent());

  // The clock counts whole seconds: ten of them are not yet more than ten.
  lClock.AdvanceMs(10000);
  EXPECT_EQ(1u, MasksSent());
  lClock.AdvanceMs(1000);
  SentAgain(2);
  EXPECT_EQ(MaskCommand(2, 0x1), mTap->Masks()[1]) << "a new identifier, the same mask";

  // Traffic starts the silence anew: an interrupt five seconds later puts the next resend off.
  lClock.AdvanceMs(5000);
  ASSERT_EQ(QV_RESULT_OK, Engine().SendInterrupt(0x1));
  WaitForAcknowledge(1);
  Settle();
  lClock.AdvanceMs(6000);
  EXPECT_EQ(2u, MasksSent());
  lClock.AdvanceMs(5000);
  SentAgain(3);
}

TEST_F(IntLinkTest, WithoutReEnableTheMaskIsNotSentAgain) {
  qvp::TestClock& lClock = UseTestClock();
  Start("127.11.0.15", false);
  mLink->RegisterISR(1, RecordingISR, NewHandler(1), true);
  mLink->SetTimeout(5);
  lClock.AdvanceMs(60000);
  mLink->WaitTwoIdleTurns();
  mTap->Sync();
  EXPECT_EQ(1u, mTap->Masks().size());
}

TEST_F(IntLinkTest, ADeviceThatDoesNotAnswerTheMaskTurnsTheLinkOff) {
  struct Case {
    const char* mAddress;
    uint32_t mRetryCount;
    size_t mSends;
  } const lCases[] = {{"127.11.0.16", 0, 0}, {"127.11.0.17", 2, 2}};
  for (const Case& c : lCases) {
    SCOPED_TRACE("retry count " + std::to_string(c.mRetryCount));
    mOwner.mRetryCount = c.mRetryCount;
    mOwner.mAnswerTimeout = 20;
    Start(c.mAddress);
    mTap->SetSilent(true);
    mLink->RegisterISR(6, RecordingISR, NewHandler(6), true);
    EXPECT_FALSE(mLink->IsSupported());
    EXPECT_FALSE(mLink->IsConnected());
    EXPECT_TRUE(Eventually([&] { return !mLink->IsRunning(); })) << "the thread goes on";
    // Nothing more goes out: no mask while registering, none while disconnecting.
    mLink->RegisterISR(7, RecordingISR, NewHandler(7), true);
    mLink->Disconnect();
    mTap->Sync();
    EXPECT_EQ(c.mSends, mTap->Seen().size());
    TearDown();
  }
}

// Answers are datagrams that no test clock makes come: on a clock that stands still, a device that does
// not answer the mask still turns the link off after its tries, in real time, as the command link's
// exchanges end; and a clock moved past a try's time-out ends that try.
TEST_F(IntLinkTest, AnUnansweredMaskEndsOnATestClock) {
  struct Case {
    const char* mWhat;
    const char* mAddress;
    bool mMoveClock;
  } const lCases[] = {{"standing clock", "127.11.0.21", false}, {"moved clock", "127.11.0.22", true}};
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mWhat);
    qvp::TestClock& lClock = UseTestClock();
    mOwner.mRetryCount = 2;
    // Long enough that only the moved clock ends the tries before the bound below.
    mOwner.mAnswerTimeout = c.mMoveClock ? 30000 : 20;
    // Without re-enable: the moved clock must not make the link's thread send the mask again.
    Start(c.mAddress, false);
    mTap->SetSilent(true);
    std::atomic<bool> lDone{false};
    std::thread lRegister([&] {
      mLink->RegisterISR(6, RecordingISR, NewHandler(6), true);
      lDone = true;
    });
    const bool lEnded = Eventually([&] {
      if (c.mMoveClock) lClock.AdvanceMs(1000);
      return lDone.load();
    });
    // A wait that did not end is ended, so that the thread can be joined.
    while (!lDone) {
      lClock.AdvanceMs(30000);
      std::this_thread::yield();
    }
    lRegister.join();
    EXPECT_TRUE(lEnded) << "the mask exchange with a silent device did not end";
    EXPECT_FALSE(mLink->IsSupported());
    EXPECT_FALSE(mLink->IsConnected());
    mTap->Sync();
    EXPECT_EQ(2u, mTap->Masks().size()) << "one mask a try";
    TearDown();
  }
}

TEST_F(IntLinkTest, AThreadEndedByAFailureLeavesTheLinkOff) {
  Start("127.11.0.18");
  mLink->RegisterISR(8, RecordingISR, NewHandler(8), true);
  ASSERT_TRUE(mLink->IsSupported());
  // The device goes away: the next datagram to its port comes back as "port unreachable", which the
  // link's socket reports as a receive failure.
  mTap.reset();
  mDevice.reset();
  const Bytes lAny = Acknowledge(1, 0);
  mLink->Send(lAny.data(), uint32_t(lAny.size()));
  EXPECT_TRUE(Eventually([&] { return !mLink->IsRunning(); })) << "the thread goes on";
  EXPECT_FALSE(mLink->IsSupported());
  EXPECT_FALSE(mLink->IsConnected());
  // The record first: a wait on the thread records its own outcome.
  QvErrorInfo lError;
  mLink->GetErrorInfo(&lError);
  EXPECT_STREQ("Socket error", lError.mMessage);
  EXPECT_EQ(uint32_t(ECONNREFUSED), lError.mOSError);
  ASSERT_EQ(QV_RESULT_OK, mLink->WaitUntilSignaled(10000u));
  EXPECT_EQ(QV_RESULT_UNEXPECTED_ERROR, mLink->GetExitCode());
  // A device on the address again sees nothing: disconnecting an ended link sends no mask.
  mDevice = std::make_unique<QvSimulatedDevice>(mAddress.c_str());
  ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
  mTap = std::make_unique<InterruptTap>(mDevice->GetEngine(), mAddress);
  mLink->Disconnect();
  mTap->Sync();
  EXPECT_TRUE(mTap->Seen().empty());
}

TEST_F(IntLinkTest, AMulticastSlaveReceivesInterruptsButSendsNothing) {
  qvp::TestClock& lClock = UseTestClock();
  mOwner.mSlave = true;
  Start("127.11.0.19");
  mLink->RegisterISR(5, RecordingISR, NewHandler(5), true);
  mLink->SetTimeout(5);
  SendToLink(Interrupt(1, 0x100, {'a', 'b', 'c'}));
  SendToLink(Interrupt(2, 0x300));
  EXPECT_TRUE(Eventually([&] { return mRecorder.Count() == 2; })) << "interrupts not dispatched";
  const std::vector<Call> lExpected = {{5, 3, 5, {}}, {5, 0, 5, {}}};
  EXPECT_EQ(lExpected, mRecorder.Calls());
  // Re-enable is on, but a slave does not send the mask after a silence either.
  lClock.AdvanceMs(60000);
  mLink->WaitTwoIdleTurns();
  mLink->Disconnect();
  mTap->Sync();
  EXPECT_TRUE(mTap->Seen().empty()) << "no mask, no acknowledge";
  EXPECT_FALSE(Engine().GetInterruptMask(nullptr));
}

TEST(IntLinkUDP, MulticastHostPortComesFromTheGroupsLastTwoOctets) {
  struct Case {
    const char* mGroup;
    uint16_t mPort;
  } const lCases[] = {
      {"[239.255.1.40]", 10240}, {"[224.0.2.0]", 1}, {"[239.0.255.255]", 65534}, {"[224.64.0.0]", 65535}};
  for (const Case& c : lCases) EXPECT_EQ(c.mPort, IntLinkUDP::GetMulticastHostPort(c.mGroup)) << c.mGroup;
  EXPECT_EQ(QV_RESULT_BAD_ADDRESS, FailureOf([] { IntLinkUDP::GetMulticastHostPort("[239.1.2]"); }).mResult);
}

TEST_F(IntLinkTest, AMulticastLinkJoinsTheGroupOnTheDerivedHostPort) {
  // The loopback adapter, so that the membership stays on this machine.
  const QvAdapterID kLoopback(0, 0, 0, 0, 0, 0);
  uint32_t lAddress = 0;
  if (!LinkUDP::GetAdapterAddress(kLoopback, &lAddress)) GTEST_SKIP() << "no loopback adapter";
  mOwner.mDataSendingMode = 1;
  mOwner.mGroup = "[239.255.1.40]";
  Start("127.11.0.20", true, kLoopback);
  EXPECT_EQ(10240, mLink->GetHostPort());
  mLink->RegisterISR(9, RecordingISR, NewHandler(9), true);
  EXPECT_TRUE(mLink->IsSupported());
  ASSERT_EQ(QV_RESULT_OK, Engine().SendInterrupt(0x1000, reinterpret_cast<const unsigned char*>("x"), 1));
  WaitForAcknowledge(1);
  EXPECT_EQ(1u, mRecorder.Count());
}
