// The data links against a stand-in for the device's data port on a loopback address: images rebuilt
// from datagrams, resend requests on the channel's socket, the option bits of each reception, request
// slots, abort and destruction, the reset flag and the device check, flush, host ports; the link list.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "links/CmdLinkUDP.h"
#include "links/DataLinkList.h"
#include "links/DataLinkUDP.h"
#include "data_link_support.h"
#include "forged_icmp.h"
#include "receiver_test_stream.h"
#include "scripted_peer.h"

namespace dp = device_parameter;

namespace {

constexpr uint32_t IMAGE_SIZE = 10000;
constexpr uint32_t PACKET_SIZE = 1000;

bool IsResendRequest(const Bytes& aDatagram) {
  return aDatagram.size() == ResendRequestCommand::SIZE && aDatagram[0] == OPCODE_ACTION &&
         GetLE16(&aDatagram[6]) == ACTION_RESEND_REQUEST;
}

// The device's data port of one channel: it learns where the link receives from the link's first
// datagram, streams images there and answers each resend request with the packet asked for.
class DataPort {
 public:
  explicit DataPort(const std::string& aAddress, uint32_t aChannel = 0)
      : mPeer([this](ScriptedPeer& aPeer, const Bytes& aDatagram) { Answer(aPeer, aDatagram); },
              aAddress.c_str(), uint16_t(DEVICE_PORT_DATA + aChannel)) {}

  // The link sends grab control, as a host does before it receives (again after each Connect, which
  // gives the link a new socket).
  void Learn(DataLink& aLink) {
    const size_t lBefore = mPeer.Commands().size();
    Bytes lCommand = GrabControl(1);
    aLink.SendData(lCommand.data(), uint32_t(lCommand.size()));
    ASSERT_TRUE(mPeer.WaitForCommands(lBefore + 1));
    std::lock_guard<std::mutex> lLock(mMutex);
    mLink = mPeer.LastSender();
  }

  uint16_t LinkPort() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return ntohs(mLink.sin_port);
  }

  // Every packet of aImage but those in aSkip, in order; the image stays the one resends come from.
  void Send(const TestStream& aImage, const std::set<uint32_t>& aSkip = {}) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mImage = &aImage;
    for (uint32_t i = 0; i < aImage.GetPacketCount(); ++i) {
      if (aSkip.count(i) == 0) mPeer.SendTo(aImage.Packet(i), mLink);
    }
  }

  // An empty datagram, as anyone who sends from the device's data port may send.
  void SendEmpty() {
    std::lock_guard<std::mutex> lLock(mMutex);
    mPeer.SendTo(Bytes(), mLink);
  }

  std::vector<Bytes> ResendRequests() {
    std::vector<Bytes> lRequests;
    for (const Bytes& lDatagram : mPeer.Commands()) {
      if (IsResendRequest(lDatagram)) lRequests.push_back(lDatagram);
    }
    return lRequests;
  }

 private:
  void Answer(ScriptedPeer& aPeer, const Bytes& aDatagram) {
    if (!IsResendRequest(aDatagram)) return;
    std::lock_guard<std::mutex> lLock(mMutex);
    // As a device answers: the packet flagged as sent again.
    if (mImage != nullptr) aPeer.SendTo(mImage->Packet(GetLE16(&aDatagram[8]), DATA_FLAG_RESEND), mLink);
  }

  std::mutex mMutex;
  sockaddr_in mLink = {};
  const TestStream* mImage = nullptr;
  ScriptedPeer mPeer;  // last: its thread ends before the members it uses go
};

// The device's parameters and data port on aAddress, and a link to it that is ready to receive and
// has sent grab control.
struct Channel {
  explicit Channel(const std::string& aAddress, uint32_t aChannel = 0)
      : mAddress(aAddress), mChannel(aChannel), mDevice(aAddress), mPort(aAddress, aChannel) {}

  DataLinkUDP& Open(CmdLink* aCmdLink = nullptr, bool aCheckOnError = false) {
    mLink = std::make_unique<DataLinkUDP>(mDevice, mChannel, aCmdLink, aCheckOnError);
    mLink->Connect(QvAdapterID(), ("[" + mAddress + "]").c_str());
    mLink->UpdateTimeouts();
    mLink->ClearResetFlag();
    mPort.Learn(*mLink);
    return *mLink;
  }

  std::string mAddress;
  uint32_t mChannel;
  DataLinkDevice mDevice;
  DataPort mPort;
  std::unique_ptr<DataLinkUDP> mLink;
};

}  // namespace

TEST(DataLinkTest, ReceptionsTakeTheOptionBitsOfTheirFlags) {
  DataReceiverSetting lCaller;
  lCaller.SetWord0(0x00A00021);  // slot 10, bad images and repeated resends
  lCaller.mRetryListSize = 100;
  struct Case {
    const DataReceiverSetting* mSetting;
    bool mBadImagePassthrough;
    bool mNoResendPackets;
    uint32_t mWord0;
  } const lCases[] = {
      {nullptr, false, false, 0x3E}, {nullptr, true, false, 0x3F},       {nullptr, true, true, 0x23},
      {nullptr, false, true, 0x22},  {&lCaller, false, false, 0xA0003E}, {&lCaller, true, true, 0xA00023},
  };
  for (const Case& c : lCases) {
    DataReceiverSetting lSetting =
        DataLink::PrepareSetting(c.mSetting, c.mBadImagePassthrough, c.mNoResendPackets);
    EXPECT_EQ(c.mWord0, lSetting.GetWord0()) << std::hex << c.mWord0;
    EXPECT_EQ(c.mSetting != nullptr ? 100u : 512u, lSetting.mRetryListSize);
  }
}

TEST(DataLinkUDPTest, GapsAreAskedForAgainOnTheChannelUnlessResendsAreOff) {
  // Frozen time: no packet time-out adds requests of its own.
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  for (bool lNoResend : {false, true}) {
    SCOPED_TRACE(lNoResend ? "resends off" : "resends on");
    Channel lChannel("127.15.0.1");
    DataLinkUDP& lLink = lChannel.Open();

    TestStream lImage(5, IMAGE_SIZE, PACKET_SIZE);
    Reception lReception(IMAGE_SIZE);
    lReception.Start(lLink, false, lNoResend);
    lChannel.mPort.Send(lImage, {3, 7});
    ASSERT_EQ(QV_RESULT_OK, lReception.Result());

    const DriverSharedMemory& lRecord = lReception.mRecord;
    EXPECT_EQ(QV_RESULT_OK, lRecord.Status);
    EXPECT_EQ(IMAGE_SIZE, lRecord.Size);
    EXPECT_EQ(5u, lRecord.ImageID);
    EXPECT_EQ(2u, lRecord.LostPacketCount);
    EXPECT_EQ(lNoResend ? 0u : 2u, lRecord.ExpectedResendCount);
    EXPECT_EQ(0u, lRecord.UnexpectedResendCount);
    std::vector<uint8_t> lExpected = lImage.mImage;
    if (lNoResend) {
      // The gaps stay as the buffer was.
      std::fill_n(lExpected.begin() + 3 * PACKET_SIZE, PACKET_SIZE, 0xEE);
      std::fill_n(lExpected.begin() + 7 * PACKET_SIZE, PACKET_SIZE, 0xEE);
    }
    EXPECT_TRUE(lExpected == lReception.mBuffer);

    std::vector<Bytes> lRequests = lChannel.mPort.ResendRequests();
    ASSERT_EQ(lNoResend ? 0u : 2u, lRequests.size());
    for (uint32_t i = 0; i < lRequests.size(); ++i) {
      const Bytes& lRequest = lRequests[i];
      const uint16_t lPacket = i == 0 ? 3 : 7;
      EXPECT_EQ(CMD_FLAGS, lRequest[1]);
      EXPECT_EQ(i, GetLE16(&lRequest[2])) << "request identifiers count from 0";
      EXPECT_EQ(0u, GetLE16(&lRequest[4]));
      EXPECT_EQ(lPacket, GetLE16(&lRequest[8]));
      EXPECT_EQ(5u, GetLE32(&lRequest[10]));
      EXPECT_EQ(lPacket * PACKET_SIZE + 5u, GetLE32(&lRequest[14]));
    }
  }
}

TEST(DataLinkUDPTest, DatagramsWaitInTheSocketUntilAReceptionIsQueuedAndFlushDropsThem) {
  for (bool lFlush : {false, true}) {
    SCOPED_TRACE(lFlush ? "flushed" : "not flushed");
    Channel lChannel("127.15.0.2");
    DataLinkUDP& lLink = lChannel.Open();

    TestStream lOld(1, IMAGE_SIZE, PACKET_SIZE);
    TestStream lNew(2, IMAGE_SIZE, PACKET_SIZE);
    lChannel.mPort.Send(lOld);
    if (lFlush) lLink.Flush();
    Reception lReception(IMAGE_SIZE);
    lReception.Start(lLink);
    lChannel.mPort.Send(lNew);
    ASSERT_EQ(QV_RESULT_OK, lReception.Result());
    const TestStream& lTaken = lFlush ? lNew : lOld;
    EXPECT_EQ(lTaken.mImageId, lReception.mRecord.ImageID);
    EXPECT_TRUE(lTaken.mImage == lReception.mBuffer);
  }
}

TEST(DataLinkUDPTest, DatagramsTakenBehindTheLastReceptionWaitForTheNextAndFlushDropsThem) {
  // Two images wait in the socket before the first reception: the receive thread takes both in one
  // batch, and the second image's packets come after the queue ran empty.
  for (bool lFlush : {false, true}) {
    SCOPED_TRACE(lFlush ? "flushed" : "not flushed");
    Channel lChannel("127.109.1.1");
    DataLinkUDP& lLink = lChannel.Open();

    TestStream lFirst(1, IMAGE_SIZE, PACKET_SIZE);
    TestStream lSecond(2, IMAGE_SIZE, PACKET_SIZE);
    TestStream lThird(3, IMAGE_SIZE, PACKET_SIZE);
    lChannel.mPort.Send(lFirst);
    lChannel.mPort.Send(lSecond);
    {
      Reception lReception(IMAGE_SIZE);
      lReception.Start(lLink);
      ASSERT_EQ(QV_RESULT_OK, lReception.Result());
      EXPECT_EQ(1u, lReception.mRecord.ImageID);
    }
    if (lFlush) lLink.Flush();
    Reception lReception(IMAGE_SIZE);
    lReception.Start(lLink);
    lChannel.mPort.Send(lThird);
    ASSERT_EQ(QV_RESULT_OK, lReception.Result());
    const TestStream& lTaken = lFlush ? lThird : lSecond;
    EXPECT_EQ(lTaken.mImageId, lReception.mRecord.ImageID);
    EXPECT_TRUE(lTaken.mImage == lReception.mBuffer);
  }
}

TEST(DataLinkUDPTest, EmptyDatagramsOnTheChannelAreNoPacketsAndAbortNothing) {
  // Frozen time: no time-out ends a reception while the packets are on their way.
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  Channel lChannel("127.15.0.44");
  DataLinkUDP& lLink = lChannel.Open();
  DataPort& lPort = lChannel.mPort;

  TestStream lFirst(1, IMAGE_SIZE, PACKET_SIZE);
  TestStream lSecond(2, IMAGE_SIZE, PACKET_SIZE);
  Reception lReceptions[2] = {Reception(IMAGE_SIZE), Reception(IMAGE_SIZE)};
  for (Reception& lReception : lReceptions) lReception.Start(lLink);
  lPort.SendEmpty();
  lPort.Send(lFirst, {5, 6, 7, 8, 9});
  lPort.SendEmpty();
  lPort.Send(lFirst, {0, 1, 2, 3, 4});
  lPort.SendEmpty();
  lPort.Send(lSecond);
  const TestStream* lImages[2] = {&lFirst, &lSecond};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    ASSERT_EQ(QV_RESULT_OK, lReceptions[i].Result());
    EXPECT_EQ(0u, lReceptions[i].mRecord.LostPacketCount);
    EXPECT_TRUE(lImages[i]->mImage == lReceptions[i].mBuffer);
  }
  EXPECT_TRUE(lPort.ResendRequests().empty());

  // An empty datagram in front of an old stream: the flush still drops that stream.
  TestStream lOld(3, IMAGE_SIZE, PACKET_SIZE);
  TestStream lNew(4, IMAGE_SIZE, PACKET_SIZE);
  lPort.SendEmpty();
  lPort.Send(lOld);
  lLink.Flush();
  Reception lAfterFlush(IMAGE_SIZE);
  lAfterFlush.Start(lLink);
  lPort.Send(lNew);
  ASSERT_EQ(QV_RESULT_OK, lAfterFlush.Result());
  EXPECT_EQ(lNew.mImageId, lAfterFlush.mRecord.ImageID);
  EXPECT_TRUE(lNew.mImage == lAfterFlush.mBuffer);
}

TEST(DataLinkUDPTest, AbortAndDestructionEndQueuedReceptionsAsAborted) {
  for (bool lDestroy : {false, true}) {
    SCOPED_TRACE(lDestroy ? "destroyed" : "aborted");
    Channel lChannel("127.15.0.3");
    lChannel.Open();
    std::unique_ptr<DataLinkUDP>& lLink = lChannel.mLink;

    std::vector<std::unique_ptr<Reception>> lQueued;
    for (uint32_t i = 0; i < DataReceiver::REQUEST_QUEUE_SIZE; ++i) {
      lQueued.push_back(std::make_unique<Reception>(IMAGE_SIZE));
      lQueued.back()->Start(*lLink);
    }
    // A fifth caller waits for a free slot: the link never lets the receiver refuse it with an overflow.
    Reception lFifth(IMAGE_SIZE);
    std::thread lCaller;
    if (lDestroy) {
      lLink.reset();
    } else {
      lCaller = std::thread([&] { lFifth.Start(*lLink); });
      lLink->Abort();
    }
    for (auto& lReception : lQueued) {
      EXPECT_EQ(QV_RESULT_ABORTED, lReception->Result());
      EXPECT_EQ(QV_RESULT_ABORTED, lReception->mRecord.Status);
    }
    if (!lDestroy) {
      lCaller.join();
      TestStream lImage(9, IMAGE_SIZE, PACKET_SIZE);
      lChannel.mPort.Send(lImage);
      EXPECT_EQ(QV_RESULT_OK, lFifth.Result());
      EXPECT_TRUE(lImage.mImage == lFifth.mBuffer);
    }
  }
}

TEST(DataLinkUDPTest, ConnectWhileReceptionsAreQueuedAndQueuedAgain) {
  // Connect replaces the socket that the receive thread waits on (a reception is queued throughout)
  // while another caller queues receptions; each ends with its image sent through the new socket.
  // Frozen time: no time-out ends a reception meanwhile.
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  Channel lChannel("127.15.0.8");
  DataLinkUDP& lLink = lChannel.Open();
  const std::string lAddress = "[" + lChannel.mAddress + "]";

  std::vector<std::unique_ptr<Reception>> lReceptions;
  for (uint32_t i = 0; i < DataReceiver::REQUEST_QUEUE_SIZE; ++i) {
    lReceptions.push_back(std::make_unique<Reception>(IMAGE_SIZE));
  }
  lReceptions[0]->Start(lLink);
  std::atomic<bool> lQueued{false};
  std::thread lCaller([&] {
    // Each Connect sets the reset flag until this test clears it: a reception refused meanwhile is
    // queued again.
    for (uint32_t i = 1; i < lReceptions.size(); ++i) {
      for (;;) {
        try {
          lReceptions[i]->Start(lLink);
          break;
        } catch (const QvErrorInfo& lError) {
          EXPECT_EQ(QV_RESULT_DEVICE_RESET, lError.mResult);
          std::this_thread::yield();
        }
      }
    }
    lQueued = true;
  });
  // At least a few connects while the caller works, however the threads are scheduled.
  for (uint32_t i = 0; i < 3 || !lQueued; ++i) {
    lLink.Connect(QvAdapterID(), lAddress.c_str());
    lLink.ClearResetFlag();
  }
  lCaller.join();
  EXPECT_TRUE(lLink.IsConnected());
  for (const auto& lReception : lReceptions) EXPECT_FALSE(lReception->Ended()) << "nothing came yet";

  lChannel.mPort.Learn(lLink);
  std::vector<std::unique_ptr<TestStream>> lImages;
  for (uint32_t i = 0; i < lReceptions.size(); ++i) {
    lImages.push_back(std::make_unique<TestStream>(20 + i, IMAGE_SIZE, PACKET_SIZE));
    lChannel.mPort.Send(*lImages.back());
  }
  for (uint32_t i = 0; i < lReceptions.size(); ++i) {
    SCOPED_TRACE("reception " + std::to_string(i));
    ASSERT_EQ(QV_RESULT_OK, lReceptions[i]->Result());
    EXPECT_EQ(lImages[i]->mImageId, lReceptions[i]->mRecord.ImageID);
    EXPECT_TRUE(lImages[i]->mImage == lReceptions[i]->mBuffer);
  }
}

TEST(DataLinkUDPTest, ReceptionsAreRefusedWhileTheResetFlagIsSet) {
  const std::string lAddress = "127.15.0.4";
  DataLinkDevice lDevice(lAddress);
  DataLinkUDP lLink(lDevice, 0, nullptr, false);
  lLink.Connect(QvAdapterID(), ("[" + lAddress + "]").c_str());
  EXPECT_TRUE(lLink.IsConnected());
  EXPECT_TRUE(lLink.IsDeviceReset()) << "until the device is ready";
  Reception lReception(IMAGE_SIZE);
  ExpectFailure(FailureOf([&] { lReception.Start(lLink); }), QV_RESULT_DEVICE_RESET, "Device reset");
  EXPECT_FALSE(lReception.Ended());
  lLink.ClearResetFlag();
  lReception.Start(lLink);
  lLink.Abort();
  EXPECT_EQ(QV_RESULT_ABORTED, lReception.Result());
}

// Anyone may send an ICMP port-unreachable that names the link's socket and the device's data port: one
// whose quoted datagram the link never sent ends none of the queued receptions, which then take their
// images; one about the grab control the link really sent (the device gone) still ends them.
TEST(DataLinkUDPTest, AForgedPortUnreachableEndsNoReceptionAndAGenuineOneStill) {
  Channel lChannel("127.15.0.45");
  DataLinkUDP& lLink = lChannel.Open();
  DataPort& lPort = lChannel.mPort;
  const uint16_t lHostPort = lPort.LinkPort();

  std::vector<std::unique_ptr<Reception>> lQueued;
  for (uint32_t i = 0; i < 3; ++i) {
    lQueued.push_back(std::make_unique<Reception>(IMAGE_SIZE));
    lQueued.back()->Start(lLink);
  }
  const Bytes lNeverSent = {'n', 'o', 't', ' ', 's', 'e', 'n', 't', ' ', 'b', 'y', ' ', 'u', 's'};
  const std::string lError = SendPortUnreachable(lChannel.mAddress, DEVICE_PORT_DATA, lHostPort, lNeverSent);
  if (lError.rfind("no raw socket", 0) == 0) GTEST_SKIP() << lError;
  ASSERT_EQ("", lError);
  // The same with nothing of the datagram quoted.
  ASSERT_EQ("", SendPortUnreachable(lChannel.mAddress, DEVICE_PORT_DATA, lHostPort, {}));
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("image " + std::to_string(i + 1));
    TestStream lImage(20 + i, IMAGE_SIZE, PACKET_SIZE);
    lPort.Send(lImage);
    ASSERT_EQ(QV_RESULT_OK, lQueued[i]->Result());
    EXPECT_TRUE(lImage.mImage == lQueued[i]->mBuffer);
  }

  lQueued.clear();
  for (uint32_t i = 0; i < 2; ++i) {
    lQueued.push_back(std::make_unique<Reception>(IMAGE_SIZE));
    lQueued.back()->Start(lLink);
  }
  ASSERT_EQ("", SendPortUnreachable(lChannel.mAddress, DEVICE_PORT_DATA, lHostPort, GrabControl(1)));
  for (auto& lReception : lQueued) EXPECT_EQ(QV_RESULT_ABORTED, lReception->Result());
}

TEST(DataLinkUDPTest, AFailedReceptionChecksTheDeviceWhenAsked) {
  struct Case {
    const char* mName;
    bool mCheckOnError;
    bool mDeviceAnswers;
    bool mReset;
    int64_t mAnswerTimeout;  // real milliseconds, as the clock stands still: long only where an answer comes
  } const lCases[] = {
      {"device answers", true, true, false, 10000},
      {"device silent", true, false, true, 20},
      {"no check", false, false, false, 20},
  };
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  const std::string lAddress = "127.15.0.5";
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    Channel lChannel(lAddress);
    DataLinkDevice& lDevice = lChannel.mDevice;
    lDevice.Set(dp::ANSWER_TIMEOUT, c.mAnswerTimeout);
    lDevice.Set(dp::COMMAND_RETRY_COUNT, 1);
    lDevice.Set(dp::FIRST_PACKET_TIMEOUT, 100);
    ScriptedPeer::Script lAnswer = [](ScriptedPeer& aPeer, const Bytes& aCommand) {
      aPeer.Reply(AnswerTo(aCommand, 0, {0, 0}));
    };
    ScriptedPeer lCommands(c.mDeviceAnswers ? lAnswer : nullptr, lAddress.c_str(), DEVICE_PORT_COMMAND);
    CmdLinkUDP lCmdLink(lDevice);
    lCmdLink.Connect(QvAdapterID(), ("[" + lAddress + "]").c_str());
    DataLinkUDP& lLink = lChannel.Open(&lCmdLink, c.mCheckOnError);

    Reception lFailed(IMAGE_SIZE);
    lFailed.Start(lLink);
    lClock.AdvanceMs(100);  // "First Packet Timeout"
    EXPECT_EQ(QV_RESULT_TIMEOUT, lFailed.Result());
    if (c.mReset) {
      EXPECT_TRUE(qvtest::Eventually([&] { return lLink.IsDeviceReset(); }));
      Reception lRefused(IMAGE_SIZE);
      ExpectFailure(FailureOf([&] { lRefused.Start(lLink); }), QV_RESULT_DEVICE_RESET, "Device reset");
    } else {
      // The receive thread checks before it serves the next reception: once that one has ended, the
      // check is over.
      Reception lNext(IMAGE_SIZE);
      lNext.Start(lLink);
      lChannel.mPort.Send(TestStream(1, IMAGE_SIZE, PACKET_SIZE));
      EXPECT_EQ(QV_RESULT_OK, lNext.Result());
      EXPECT_FALSE(lLink.IsDeviceReset());
    }
    std::vector<Bytes> lSent = lCommands.Stop();
    ASSERT_EQ(c.mCheckOnError ? 1u : 0u, lSent.size());
    if (!lSent.empty()) {
      EXPECT_EQ(OPCODE_READ_CONFIGS, lSent[0][0]);
      EXPECT_EQ(0u, GetLE32(&lSent[0][6])) << "configuration word 0";
    }
  }
}

// The device check after a failed reception waits for the device's answer (the link's tries, seconds
// when it does not answer): meanwhile the program queues its next reception at once. Held inside the
// receive thread's turn, the check would hold the queue, and a program's loop with it, until the answer.
TEST(DataLinkUDPTest, TheDeviceCheckAfterAFailedReceptionHoldsNoQueue) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  const std::string lAddress = "127.15.0.6";
  Channel lChannel(lAddress);
  DataLinkDevice& lDevice = lChannel.mDevice;
  lDevice.Set(dp::ANSWER_TIMEOUT, 30000);  // real milliseconds: the answer is held, not lost
  lDevice.Set(dp::COMMAND_RETRY_COUNT, 1);
  lDevice.Set(dp::FIRST_PACKET_TIMEOUT, 100);
  std::mutex lMutex;
  std::condition_variable lWake;
  bool lReleased = false;
  const auto Release = [&] {
    std::lock_guard<std::mutex> lLock(lMutex);
    lReleased = true;
    lWake.notify_all();
  };
  ScriptedPeer lCommands(
      [&](ScriptedPeer& aPeer, const Bytes& aCommand) {
        std::unique_lock<std::mutex> lLock(lMutex);
        lWake.wait(lLock, [&] { return lReleased; });
        aPeer.Reply(AnswerTo(aCommand, 0, {0, 0}));
      },
      lAddress.c_str(), DEVICE_PORT_COMMAND);
  CmdLinkUDP lCmdLink(lDevice);
  lCmdLink.Connect(QvAdapterID(), ("[" + lAddress + "]").c_str());
  DataLinkUDP& lLink = lChannel.Open(&lCmdLink, true);

  Reception lFailed(IMAGE_SIZE);
  lFailed.Start(lLink);
  lClock.AdvanceMs(100);  // "First Packet Timeout"
  EXPECT_EQ(QV_RESULT_TIMEOUT, lFailed.Result());
  ASSERT_TRUE(lCommands.WaitForCommands(1)) << "no device check";
  // The check's answer is held: the next reception is queued all the same.
  Reception lNext(IMAGE_SIZE);
  std::future<void> lQueued = std::async(std::launch::async, [&] { lNext.Start(lLink); });
  const bool lAtOnce = lQueued.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  Release();
  lQueued.get();
  EXPECT_TRUE(lAtOnce) << "queuing a reception waited for the device check's answer";
  lChannel.mPort.Send(TestStream(1, IMAGE_SIZE, PACKET_SIZE));
  EXPECT_EQ(QV_RESULT_OK, lNext.Result());
  EXPECT_FALSE(lLink.IsDeviceReset());
  lCommands.Stop();
}

TEST(DataLinkUDPTest, HostPortFromTheParameterOrTheMulticastGroup) {
  struct Case {
    const char* mName;
    int64_t mSendingMode;
    const char* mGroup;
    int64_t mPort;
    uint16_t mExpected;  // 0: chosen by the system
  } const lCases[] = {
      {"unicast", 0, "[239.1.2.40]", 0, 0},
      {"unicast, fixed port", 0, "", 30124, 30124},
      {"multicast", 1, "[239.1.2.40]", 0, 2 + 40 * 256 + 1},
      {"multicast, fixed port", 1, "[239.1.2.40]", 30123, 30123},
      {"multicast without a group", 1, "", 0, 0},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    Channel lChannel("127.15.0.6", 1);
    DataLinkDevice& lDevice = lChannel.mDevice;
    lDevice.Set(dp::DATA_SENDING_MODE, c.mSendingMode);
    lDevice.Set(dp::DATA_SENDING_MODE_ADDRESS, c.mGroup);
    lDevice.Set(dp::UDP_DATA_PORT, c.mPort);
    // Loopback has no multicast route: the link binds its port without joining the group.
    lDevice.Set(dp::MULTICAST_MASTER_JOINS_GROUP, int64_t(0));
    lChannel.Open();
    if (c.mExpected != 0) {
      EXPECT_EQ(c.mExpected, lChannel.mPort.LinkPort());
    } else {
      EXPECT_NE(2 + 40 * 256 + 1, lChannel.mPort.LinkPort());
    }
  }
}

TEST(DataLinkListTest, LinksByAccessModeAndChannel) {
  const std::string lAddress = "127.15.0.7";
  DataLinkDevice lDevice(lAddress);
  DataLinkList lList(lDevice);
  ExpectFailure(FailureOf([&] { lList.GetDataLink(1, false, false); }), QV_RESULT_INVALID_ARGUMENT,
                "Invalid channel id");

  struct Refused {
    int64_t mMode;
    QvResult mCode;
    const char* mMessage;
  } const lRefused[] = {
      {2, QV_RESULT_NOT_ENOUGH_MEMORY, "FATAL ERROR: Not enough memory"},
      // Without the driver command link, and without a filter driver for the adapter.
      {0, QV_RESULT_STATE_ERROR, "The driver data link needs the driver command link"},
      {3, QV_RESULT_INVALID_ARGUMENT, "Adapter ID does not exist"},
  };
  for (const Refused& r : lRefused) {
    lDevice.Set(dp::DEVICE_MODE, r.mMode);
    ExpectFailure(FailureOf([&] { lList.GetDataLink(1, true, false); }), r.mCode, r.mMessage);
    ExpectFailure(FailureOf([&] { lList.GetDataLink(1, false, false); }), QV_RESULT_INVALID_ARGUMENT,
                  "Invalid channel id");
  }

  lDevice.Set(dp::DEVICE_MODE, 1);
  DataLink* lLink = lList.GetDataLink(1, true, true);
  ASSERT_NE(nullptr, lLink);
  EXPECT_EQ(lLink, lList.GetDataLink(1, false, false));
  EXPECT_EQ(1u, lLink->GetChannel());
  EXPECT_TRUE(lLink->IsConnected());
  // Connected to "IP Address", on the channel's data port.
  DataPort lPort(lAddress, 1);
  lPort.Learn(*lLink);

  EXPECT_TRUE(lLink->IsDeviceReset());
  lList.ClearResetFlags();
  EXPECT_FALSE(lLink->IsDeviceReset());
  lList.Clear();
  ExpectFailure(FailureOf([&] { lList.GetDataLink(1, false, false); }), QV_RESULT_INVALID_ARGUMENT,
                "Invalid channel id");
}
