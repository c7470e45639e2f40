// The command link over UDP against a scripted peer on loopback addresses: retries and time-outs, stale
// answers and empty datagrams, answer checks, count limits, the bytes of every operation, static
// configuration, identifiers.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "links/CmdLinkUDP.h"
#include "device_parameters.h"
#include "forged_icmp.h"
#include "qv_test.h"
#include "scripted_peer.h"

namespace dp = device_parameter;

namespace {

uint32_t Field32(const Bytes& aPacket, size_t aOffset) {
  return uint32_t(Field16(aPacket, aOffset)) | (uint32_t(Field16(aPacket, aOffset + 2)) << 16);
}

void AppendLE(Bytes& aBytes, uint32_t aValue, int aWidth) {
  for (int i = 0; i < aWidth; ++i) aBytes.push_back(uint8_t(aValue >> (8 * i)));
}

// The message of the failure aBody throws; empty when it succeeds. A test that expects success then
// goes on to its next case and shows what failed.
template <class Body>
std::string FailureMessage(Body aBody) {
  try {
    aBody();
  } catch (const QvErrorInfo& lError) {
    return lError.mMessage;
  }
  return "";
}

// A device whose register or configuration word n holds n: reads are answered with those values,
// writes and actions with a bare header.
void Echo(ScriptedPeer& aPeer, const Bytes& aCommand) {
  uint16_t lSize = Field16(aCommand, 4);
  uint32_t lAddress = Field32(aCommand, 6);
  Bytes lData;
  if (aCommand[0] == OPCODE_READ_REGISTERS) {
    for (uint32_t i = 0; i < lSize / 4u; ++i) AppendLE(lData, lAddress + i, 4);
  } else if (aCommand[0] == OPCODE_READ_CONFIGS) {
    for (uint32_t i = 0; i < lSize / 2u; ++i) AppendLE(lData, lAddress + i, 2);
  }
  aPeer.Reply(AnswerTo(aCommand, 0, lData));
}

class CmdLinkUDPTest : public ::testing::Test {
 protected:
  // A peer on aAddress running aScript, and a link connected to it through any adapter.
  void Start(ScriptedPeer::Script aScript, const char* aAddress = "127.0.0.1") {
    mPeer = std::make_unique<ScriptedPeer>(std::move(aScript), aAddress);
    mLink = std::make_unique<CmdLinkUDP>(mDevice, mPeer->Port());
    mLink->Connect(QvAdapterID(), mPeer->AddressText().c_str());
  }

  DeviceParameters mDevice;
  std::unique_ptr<ScriptedPeer> mPeer;
  std::unique_ptr<CmdLinkUDP> mLink;
};

}  // namespace

TEST_F(CmdLinkUDPTest, UnansweredCommandIsSentRetryCountTimesThenTimesOut) {
  struct Case {
    int64_t mRetries;
    size_t mSends;
  } const lCases[] = {{3, 3}, {1, 1}, {0, 1}};
  for (const Case& c : lCases) {
    SCOPED_TRACE("retry count " + std::to_string(c.mRetries));
    mDevice.Set(dp::COMMAND_RETRY_COUNT, c.mRetries);
    mDevice.Set(dp::ANSWER_TIMEOUT, 20);
    Start(nullptr);
    uint32_t lValue = 0x5A5A5A5A;
    ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
                  "The device does not respond");
    EXPECT_EQ(0x5A5A5A5Au, lValue);
    std::vector<Bytes> lSent = mPeer->Stop();
    ASSERT_EQ(c.mSends, lSent.size());
    for (const Bytes& lCommand : lSent) EXPECT_EQ(lSent[0], lCommand) << "a retry sends the same bytes";
  }
}

// Anyone may send an ICMP port-unreachable that names the link's socket and the device's port: one
// whose quoted datagram the link never sent fails no command (the link is not taken down and connected
// again), while one about a command the link really sent (the device gone) still fails the next one.
TEST_F(CmdLinkUDPTest, AForgedPortUnreachableFailsNoCommandAndAGenuineOneStill) {
  Start(Echo, "127.9.0.2");
  uint32_t lValue = 0;
  ASSERT_EQ("", FailureMessage([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }));
  const uint16_t lHostPort = ntohs(mPeer->LastSender().sin_port);
  const Bytes lCommand = mPeer->Commands().back();
  const Bytes lNeverSent(lCommand.size(), 0x5A);
  const std::string lError = SendPortUnreachable("127.9.0.2", mPeer->Port(), lHostPort, lNeverSent);
  if (lError.rfind("no raw socket", 0) == 0) GTEST_SKIP() << lError;
  ASSERT_EQ("", lError);
  EXPECT_EQ("", FailureMessage([&] { mLink->ReadRegisters(0x44, &lValue, 1, 0); }));
  EXPECT_EQ(0x44u, lValue);

  ASSERT_EQ("", SendPortUnreachable("127.9.0.2", mPeer->Port(), lHostPort, mPeer->Commands().back()));
  const QvErrorInfo lFailure = FailureOf([&] { mLink->ReadRegisters(0x48, &lValue, 1, 0); });
  EXPECT_STREQ("Socket error", lFailure.mMessage);
  EXPECT_EQ(uint32_t(ECONNREFUSED), lFailure.mOSError);
}

TEST_F(CmdLinkUDPTest, DatagramsThatAreNotTheAnswerAreDroppedUncheckedWithoutATry) {
  // Anyone who sends from the device's address can put one of these in front of the answer: an answer
  // with the status, the command's identifier moved by the shift and cut to the length.
  struct Case {
    const char* mWhat;
    uint8_t mStatus;
    int mIDShift;
    size_t mLength;
  } const lCases[] = {
      {.mWhat = "answer to the previous request", .mStatus = 0x00, .mIDShift = -1, .mLength = 14},
      {.mWhat = "other request, error", .mStatus = 0x01, .mIDShift = -1, .mLength = 14},
      {.mWhat = "other request, reset", .mStatus = 0xC0, .mIDShift = 1000, .mLength = 14},
      {.mWhat = "bare header, reset and error", .mStatus = 0xC1, .mIDShift = 1, .mLength = 10},
      {.mWhat = "too short to name a request, reset", .mStatus = 0xC0, .mIDShift = 0, .mLength = 3},
      {.mWhat = "empty datagram", .mStatus = 0x00, .mIDShift = 0, .mLength = 0},
  };
  // One try only: had the stray datagram ended or cost the try, the answer after it would come too late.
  mDevice.Set(dp::COMMAND_RETRY_COUNT, 1);
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mWhat);
    Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
      Bytes lStray =
          WithRequestID(AnswerTo(aCommand, c.mStatus, {9, 9, 9, 9}), Field16(aCommand, 2) + c.mIDShift);
      lStray.resize(c.mLength);
      aPeer.Reply(lStray);
      aPeer.Reply(AnswerTo(aCommand, 0, {1, 2, 3, 4}));
    });
    uint32_t lValue = 0;
    EXPECT_EQ("", FailureMessage([&] { mLink->ReadRegisters(0x10, &lValue, 1, 0); }));
    EXPECT_EQ(0x04030201u, lValue);
    EXPECT_EQ(1u, mPeer->Stop().size());
  }
}

TEST_F(CmdLinkUDPTest, EmptyDatagramsWaitingForAFlushAreDroppedWithIt) {
  mDevice.Set(dp::COMMAND_RETRY_COUNT, 1);
  Start(Echo);
  uint32_t lValue = 0;
  mLink->ReadRegisters(0x10, &lValue, 1, 0);
  // Waiting in the socket before the flush: an empty datagram, then an error answer that names the
  // next request, which the next exchange would take were it left behind, then another empty datagram.
  mPeer->Reply(Bytes());
  mPeer->Reply(WithRequestID(AnswerTo(mPeer->Commands()[0], 0x01), 2));
  mPeer->Reply(Bytes());
  EXPECT_EQ("", FailureMessage([&] { mLink->ApplyPacketSize(); }));
  mLink->ReadRegisters(0x20, &lValue, 1, 0);
  EXPECT_EQ(0x20u, lValue);
  EXPECT_EQ(4u, mPeer->Stop().size());
}

TEST_F(CmdLinkUDPTest, LateAnswerToAnEarlierTryIsTakenAndItsTwinDroppedByTheNextExchange) {
  // Long enough that the resend's answers come within its try on a loaded machine (half a second was
  // not, at a load of 50): a third try would bring a third pair.
  mDevice.Set(dp::ANSWER_TIMEOUT, 2000);
  int lCommands = 0;
  // The first try goes unanswered; after the resend both the late answer and the resend's arrive, with
  // the same identifier.
  Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
    if (++lCommands == 1) return;
    Echo(aPeer, aCommand);
    Echo(aPeer, aCommand);
  });
  uint32_t lValue = 0;
  mLink->ReadRegisters(0x11, &lValue, 1, 0);
  EXPECT_EQ(0x11u, lValue);
  mLink->ReadRegisters(0x22, &lValue, 1, 0);
  EXPECT_EQ(0x22u, lValue) << "the twin of the first answer was taken for the second";
  EXPECT_EQ(3u, mPeer->Stop().size());
}

TEST(CmdLinkUDP, AStreamOfStaleAnswersOrEmptyDatagramsCannotHoldTheExchange) {
  // The clock moves only with the stream: each datagram stands for 10 ms, so every try runs out after
  // about ten of them however fast they come.
  for (bool lEmpty : {false, true}) {
    SCOPED_TRACE(lEmpty ? "empty datagrams" : "stale answers");
    qvp::TestClock lClock;
    qvp::ScopedClock lUseClock(lClock);
    DeviceParameters lDevice;
    lDevice.Set(dp::ANSWER_TIMEOUT, 100);
    lDevice.Set(dp::COMMAND_RETRY_COUNT, 3);
    constexpr int kStream = 200000;
    std::atomic<bool> lStreamRanOut{false};
    bool lStreaming = false;
    ScriptedPeer lPeer([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
      if (lStreaming) return;
      lStreaming = true;
      Bytes lStray =
          lEmpty ? Bytes() : WithRequestID(AnswerTo(aCommand, 0, {0, 0, 0, 0}), Field16(aCommand, 2) + 100);
      int i = 0;
      for (; i < kStream && !aPeer.Stopping(); ++i) {
        lClock.AdvanceMs(10);
        aPeer.Reply(lStray);
      }
      lStreamRanOut = (i == kStream);
    });
    CmdLinkUDP lLink(lDevice, lPeer.Port());
    lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str());

    uint32_t lValue = 0;
    // Answers to another request are said to be so: the device answers, but never this request.
    ExpectFailure(
        FailureOf([&] { lLink.ReadRegisters(0x10, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
        lEmpty ? "The device does not respond"
               : "The device does not respond: it answers with another request identifier (101 for 1)");
    EXPECT_FALSE(lStreamRanOut) << "the exchange lasted as long as the stream";
    std::vector<Bytes> lSent = lPeer.Stop();
    ASSERT_EQ(3u, lSent.size());
    EXPECT_EQ(lSent[0], lSent[2]);
  }
}

TEST_F(CmdLinkUDPTest, AnswerChecks) {
  const Bytes kValue = {0x78, 0x56, 0x34, 0x12};
  const uint32_t ANY = CmdLink::FLAG_ANY_ANSWER_SIZE;
  const uint32_t IGNORE = CmdLink::FLAG_IGNORE_RESET;
  auto Status = [&](uint8_t aStatus) {
    return [=](const Bytes& aCommand) { return AnswerTo(aCommand, aStatus, kValue); };
  };
  auto Length = [&](size_t aLength) {
    return [=](const Bytes& aCommand) {
      Bytes lAnswer = AnswerTo(aCommand, 0, kValue);
      lAnswer.resize(aLength, 0xEE);
      return lAnswer;
    };
  };
  struct Case {
    const char* mWhat;
    std::function<Bytes(const Bytes&)> mAnswer;
    uint32_t mFlags;
    QvResult mCode;
    const char* mMessage;
  } const lCases[] = {
      {"status 0x02", Status(0x02), 0, QV_RESULT_OK, ""},
      {"status bits 0x02 to 0x20", Status(0x3E), 0, QV_RESULT_OK, ""},
      {"reset and error bits", Status(0xC1), 0, QV_RESULT_DEVICE_RESET, "Device reset"},
      {"reset and error bits, reset ignored", Status(0xC1), IGNORE, QV_RESULT_DEVICE_ERROR,
       "The device reported an error"},
      {"reset bit 0x40", Status(0x40), 0, QV_RESULT_DEVICE_RESET, "Device reset"},
      {"reset bit 0x80", Status(0x80), 0, QV_RESULT_DEVICE_RESET, "Device reset"},
      {"reset bits ignored", Status(0xC0), IGNORE, QV_RESULT_OK, ""},
      {"error bit", Status(0x01), 0, QV_RESULT_DEVICE_ERROR, "The device reported an error"},
      {"5 bytes", Length(5), 0, QV_RESULT_UNEXPECTED_ERROR, "Answer too small"},
      {"5 bytes, any size", Length(5), ANY, QV_RESULT_UNEXPECTED_ERROR, "Answer too small"},
      {"bare header to a read", Length(10), 0, QV_RESULT_UNEXPECTED_ERROR, "Bad answer size"},
      {"bare header, any size", Length(10), ANY, QV_RESULT_UNEXPECTED_ERROR, "Bad answer size"},
      {"half the value, any size", Length(12), ANY, QV_RESULT_UNEXPECTED_ERROR, "Bad answer size"},
      {"6 bytes, any size", Length(6), ANY, QV_RESULT_UNEXPECTED_ERROR, "Bad answer size"},
      {"longer answer, cut", Length(30), 0, QV_RESULT_OK, ""},
      {"exact answer, any size", Length(14), ANY, QV_RESULT_OK, ""},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mWhat);
    Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) { aPeer.Reply(c.mAnswer(aCommand)); });
    uint32_t lValue = 0xDEADBEEF;
    if (c.mCode == QV_RESULT_OK) {
      mLink->ReadRegisters(0x10, &lValue, 1, c.mFlags);
      EXPECT_EQ(0x12345678u, lValue);
    } else {
      ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x10, &lValue, 1, c.mFlags); }), c.mCode,
                    c.mMessage);
      EXPECT_EQ(0xDEADBEEFu, lValue) << "a failed read hands out nothing";
    }
    EXPECT_EQ(1u, mPeer->Stop().size());
  }
}

TEST_F(CmdLinkUDPTest, AnyAnswerSizeLetsTheExchangeSeeTheLengthThatCame) {
  Start([](ScriptedPeer& aPeer, const Bytes& aCommand) {
    Bytes lIdentity(52);
    for (size_t i = 0; i < lIdentity.size(); ++i) lIdentity[i] = uint8_t(i);
    aPeer.Reply(AnswerTo(aCommand, 0, lIdentity));
  });
  uint8_t lPacket[HDR_SIZE];
  MakeCommand(OPCODE_ACTION, mLink->GetNextRequestID(), 0, ACTION_IDENTIFY).Encode(0, lPacket, HDR_SIZE);
  uint8_t lAnswer[sizeof(Hdr_Answer)] = {};
  EXPECT_EQ(62u, mLink->SendCommandAndWaitAnswer(lPacket, HDR_SIZE, lAnswer, sizeof(lAnswer),
                                                 CmdLink::FLAG_ANY_ANSWER_SIZE));
  EXPECT_EQ(51, lAnswer[61]);
  ExpectFailure(
      FailureOf([&] { mLink->SendCommandAndWaitAnswer(lPacket, HDR_SIZE, lAnswer, sizeof(lAnswer), 0); }),
      QV_RESULT_UNEXPECTED_ERROR, "Bad answer size");
  std::vector<Bytes> lSent = mPeer->Stop();
  ASSERT_EQ(2u, lSent.size());
  EXPECT_EQ(Bytes({0x09, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), lSent[0]);
}

TEST_F(CmdLinkUDPTest, CountsBeyondOnePacketAreRefusedBeforeSending) {
  Start(Echo);
  uint32_t lRegisters[100] = {};
  uint16_t lWords[200] = {};
  const QvErrorInfo lRefused[] = {
      FailureOf([&] { mLink->ReadRegisters(0x100, lRegisters, 17, 0); }),
      FailureOf([&] { mLink->ReadConfigs(0x200, lWords, 33, 0); }),
      FailureOf([&] { mLink->WriteRegisters(0x100, lRegisters, 65, 0); }),
      FailureOf([&] { mLink->WriteConfigs(0x200, lWords, 129, CmdLink::FLAG_NO_ACKNOWLEDGE); }),
  };
  for (const QvErrorInfo& lError : lRefused) {
    ExpectFailure(lError, QV_RESULT_INVALID_ARGUMENT, "Too many values for one command");
  }
  EXPECT_EQ(0u, lRegisters[0]);

  // The largest counts fill one 74-byte answer or one 266-byte command.
  mLink->ReadRegisters(0x100, lRegisters, 16, 0);
  EXPECT_EQ(0x100u, lRegisters[0]);
  EXPECT_EQ(0x10Fu, lRegisters[15]);
  EXPECT_EQ(0u, lRegisters[16]);
  mLink->ReadConfigs(0x200, lWords, 32, 0);
  EXPECT_EQ(0x21Fu, lWords[31]);
  mLink->WriteRegisters(0x100, lRegisters, 64, 0);
  mLink->WriteConfigs(0x200, lWords, 128, 0);
  std::vector<Bytes> lSent = mPeer->Stop();
  ASSERT_EQ(4u, lSent.size()) << "refused counts send nothing";
  const size_t lSizes[] = {10, 10, 266, 266};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lSizes[i], lSent[i].size()) << i;
}

TEST_F(CmdLinkUDPTest, RegisterConfigurationAndActionCommandsOnTheWire) {
  // Any loopback address serves as the device's.
  Start(
      [](ScriptedPeer& aPeer, const Bytes& aCommand) {
        uint32_t lAddress = Field32(aCommand, 6);
        if (aCommand[0] == OPCODE_READ_REGISTERS && lAddress == 8) {
          aPeer.Reply(AnswerTo(aCommand, 0, {0xC0, 0xC5, 0xFF, 0xFF}));
        } else if (aCommand[0] == OPCODE_READ_REGISTERS) {
          aPeer.Reply(AnswerTo(aCommand, 0, {0x78, 0x56, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89}));
        } else if (aCommand[0] == OPCODE_READ_CONFIGS) {
          aPeer.Reply(AnswerTo(aCommand, 0, {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF}));
        } else if (!(aCommand[0] == OPCODE_WRITE_REGISTERS && lAddress == 4)) {
          aPeer.Reply(AnswerTo(aCommand, 0));
        }
      },
      "127.9.0.1");
  uint32_t lRegisters[2] = {};
  mLink->ReadRegisters(0x00012345, lRegisters, 2, 0);
  EXPECT_EQ(0x12345678u, lRegisters[0]);
  EXPECT_EQ(0x89ABCDEFu, lRegisters[1]);
  const uint32_t lWrite[2] = {0x11223344, 0x55667788};
  mLink->WriteRegisters(0x20, lWrite, 2, 0);
  uint16_t lWords[3] = {};
  mLink->ReadConfigs(0x0102, lWords, 3, 0);
  EXPECT_EQ(1, lWords[0]);
  EXPECT_EQ(2, lWords[1]);
  EXPECT_EQ(0xFFFF, lWords[2]);
  mLink->WriteConfig(0x000A, 0xBEEF, 0);
  mLink->WriteRegister(0x0100, 0xCAFEF00D, 0);
  mLink->ResetModule();
  mLink->Reset();  // unanswered: no answer is awaited
  EXPECT_EQ(0x05C0u, mLink->GetPacketSize()) << "only the low 14 bits of register 8";

  const std::vector<Bytes> lExpected = {
      {0x04, 0x01, 0x01, 0x00, 0x08, 0x00, 0x45, 0x23, 0x01, 0x00},
      {0x05, 0x01, 0x02, 0x00, 0x08, 0x00, 0x20, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66,
       0x55},
      {0x06, 0x01, 0x03, 0x00, 0x06, 0x00, 0x02, 0x01, 0x00, 0x00},
      {0x07, 0x01, 0x04, 0x00, 0x02, 0x00, 0x0A, 0x00, 0x00, 0x00, 0xEF, 0xBE},
      {0x05, 0x01, 0x05, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0D, 0xF0, 0xFE, 0xCA},
      {0x09, 0x01, 0x06, 0x00, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00},
      {0x05, 0x01, 0x07, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40},
      {0x04, 0x01, 0x08, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00},
  };
  EXPECT_EQ(lExpected, mPeer->Stop());
}

TEST_F(CmdLinkUDPTest, AddressListsSendOneCommandPerAddressAndStopAtTheFirstFailure) {
  Start([](ScriptedPeer& aPeer, const Bytes& aCommand) {
    uint32_t lAddress = Field32(aCommand, 6);
    if (lAddress == 2) {
      aPeer.Reply(
          AnswerTo(aCommand, STATUS_ERROR, aCommand[0] == OPCODE_READ_REGISTERS ? Bytes(4) : Bytes()));
    } else {
      Echo(aPeer, aCommand);
    }
  });
  const uint32_t lGood[] = {3, 1};
  uint32_t lValues[3] = {0, 0, 0};
  mLink->ReadRegisters(lGood, lValues, 2, 0);
  EXPECT_EQ(3u, lValues[0]);
  EXPECT_EQ(1u, lValues[1]);

  const uint32_t lBad[] = {5, 2, 7};
  lValues[2] = 0x77;
  ExpectFailure(FailureOf([&] { mLink->ReadRegisters(lBad, lValues, 3, 0); }), QV_RESULT_DEVICE_ERROR,
                "The device reported an error");
  EXPECT_EQ(5u, lValues[0]);
  EXPECT_EQ(0x77u, lValues[2]);
  const uint32_t lWrite[] = {10, 20, 30};
  ExpectFailure(FailureOf([&] { mLink->WriteRegisters(lBad, lWrite, 3, 0); }), QV_RESULT_DEVICE_ERROR,
                "The device reported an error");

  std::vector<uint32_t> lAddresses;
  for (const Bytes& lCommand : mPeer->Stop()) lAddresses.push_back(Field32(lCommand, 6));
  EXPECT_EQ(std::vector<uint32_t>({3, 1, 5, 2, 5, 2}), lAddresses);
}

TEST_F(CmdLinkUDPTest, WritesWithoutAcknowledgeReturnAtOnce) {
  // A silent device: any wait for an answer would end in a time-out.
  mDevice.Set(dp::ANSWER_TIMEOUT, 100);
  Start(nullptr);
  // Broadcast commands go to the broadcast address on the device port; here another loopback address.
  ScriptedPeer lBroadcast(nullptr, "127.0.0.2", mPeer->Port());
  CmdLinkUDP lLink(mDevice, mPeer->Port(), "[127.0.0.2]");
  lLink.Connect(QvAdapterID(), mPeer->AddressText().c_str());

  const uint16_t lWords[2] = {0x0102, 0x0304};
  lLink.WriteRegister(0x30, 1, CmdLink::FLAG_NO_ACKNOWLEDGE);
  lLink.WriteConfigs(0x31, lWords, 2, CmdLink::FLAG_NO_ACKNOWLEDGE);
  lLink.Reset();
  lLink.WriteRegister(0x40, 7, CmdLink::FLAG_NO_ACKNOWLEDGE | CmdLink::FLAG_BROADCAST);

  std::vector<Bytes> lDevice = mPeer->Stop();
  ASSERT_EQ(3u, lDevice.size());
  EXPECT_EQ(Bytes({0x07, 0x01, 0x02, 0x00, 0x04, 0x00, 0x31, 0x00, 0x00, 0x00, 0x02, 0x01, 0x04, 0x03}),
            lDevice[1]);
  std::vector<Bytes> lBroadcasts = lBroadcast.Stop();
  ASSERT_EQ(1u, lBroadcasts.size());
  EXPECT_EQ(0x40u, Field32(lBroadcasts[0], 6));
}

TEST_F(CmdLinkUDPTest, StaticConfiguration) {
  const char* const kName32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
    if (Field32(aCommand, 6) == ACTION_GET_STATIC_CONFIGURATION) {
      // The reset bits of a freshly started device do not fail the static-configuration commands.
      // Mask, S0 active, S1 inactive, S2 active, S3 inactive (only bit 0 counts), IP, reserved, name.
      Bytes lRecord = {0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 192,
                       168,  7,    9,    0,    0,    0,    0,    0,    0,    0,    0};
      lRecord.insert(lRecord.end(), kName32, kName32 + 32);
      aPeer.Reply(AnswerTo(aCommand, 0xC0, lRecord));
    } else {
      Bytes lEcho = aCommand;
      lEcho[1] = 0x80;
      aPeer.Reply(lEcho);
    }
  });

  bool lActive[4] = {false, true, false, true};
  uint8_t lIP[4] = {};
  char lName[40];
  memset(lName, 'x', sizeof(lName));
  mLink->GetStaticConfiguration(true, &lActive[0], false, &lActive[1], true, &lActive[2], false, &lActive[3],
                                lIP, lName);
  EXPECT_TRUE(lActive[0]);
  EXPECT_FALSE(lActive[1]) << "every output is written, asked for or not";
  EXPECT_TRUE(lActive[2]);
  EXPECT_FALSE(lActive[3]);
  EXPECT_EQ(Bytes({192, 168, 7, 9}), Bytes(lIP, lIP + 4));
  EXPECT_STREQ(kName32, lName) << "a 32-character name comes back terminated";
  EXPECT_EQ('x', lName[33]);

  const uint8_t lNewIP[4] = {10, 1, 2, 3};
  mLink->SetStaticConfiguration(true, false, true, true, false, true, true, true, lNewIP, "camera-7");
  mLink->SetStaticConfiguration(false, true, true, true, false, true, false, true, nullptr,
                                "a name that is longer than thirty-two characters");

  std::vector<Bytes> lSent = mPeer->Stop();
  ASSERT_EQ(3u, lSent.size());
  EXPECT_EQ(Bytes({0x09, 0x01, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00}), lSent[0]);
  Bytes lSet = {0x09, 0x01, 0x02, 0x00, 0x36, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0B,
                0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 10,   1,
                2,    3,    0,    0,    0,    0,    0,    0,    0,    0};
  const std::string lName8 = "camera-7";
  lSet.insert(lSet.end(), lName8.begin(), lName8.end());
  lSet.resize(64, 0);
  EXPECT_EQ(lSet, lSent[1]);
  ASSERT_EQ(64u, lSent[2].size());
  EXPECT_EQ(0x02, lSent[2][10]) << "only S1 in the mask";
  EXPECT_EQ("a name that is longer than thirt", std::string(lSent[2].begin() + 32, lSent[2].end()));
}

TEST_F(CmdLinkUDPTest, RequestIdentifiersStartAtOneAndWrapToZero) {
  Start(Echo);
  EXPECT_EQ(1, mLink->GetNextRequestID());
  for (uint32_t lExpected = 2; lExpected <= 65535; ++lExpected) {
    ASSERT_EQ(lExpected, mLink->GetNextRequestID());
  }
  // The wrapped identifier 0 goes out and its answer is matched like any other.
  uint32_t lValue = 0;
  mLink->ReadRegisters(0x10, &lValue, 1, 0);
  mLink->ReadRegisters(0x11, &lValue, 1, 0);
  EXPECT_EQ(0x11u, lValue);
  std::vector<Bytes> lSent = mPeer->Stop();
  ASSERT_EQ(2u, lSent.size());
  EXPECT_EQ(0, Field16(lSent[0], 2));
  EXPECT_EQ(1, Field16(lSent[1], 2));
}

TEST_F(CmdLinkUDPTest, ApplyPacketSizeFlushesThenEnablesAndWritesTheSize) {
  mDevice.Set(dp::PACKET_SIZE, 1504);
  bool lFirst = true;
  Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
    if (lFirst) {
      // A duplicate that reports an error waits in the socket until the flush takes it.
      lFirst = false;
      Echo(aPeer, aCommand);
      aPeer.Reply(AnswerTo(aCommand, STATUS_ERROR, Bytes(4)));
    } else {
      aPeer.Reply(AnswerTo(aCommand, aCommand[0] == OPCODE_WRITE_CONFIGS ? 0xC0 : 0x00));
    }
  });
  uint32_t lValue = 0;
  mLink->ReadRegisters(0x10, &lValue, 1, 0);
  mLink->ApplyPacketSize();
  mLink->ResetLink();
  std::vector<Bytes> lSent = mPeer->Stop();
  ASSERT_EQ(5u, lSent.size());
  EXPECT_EQ(Bytes({0x07, 0x01, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}), lSent[1]);
  EXPECT_EQ(Bytes({0x05, 0x01, 0x03, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0xE0, 0x05, 0x00, 0x00}),
            lSent[2]);
  EXPECT_EQ(OPCODE_WRITE_CONFIGS, lSent[3][0]);
  EXPECT_EQ(OPCODE_WRITE_REGISTERS, lSent[4][0]);
}

TEST(CmdLinkUDP, ConnectAndDisconnect) {
  DeviceParameters lDevice;
  ScriptedPeer lPeer(Echo);
  CmdLinkUDP lLink(lDevice, lPeer.Port());
  EXPECT_FALSE(lLink.IsConnected());
  EXPECT_EQ(0u, lLink.SetTimeout()) << "nothing to hand over, connected or not";
  uint32_t lValue = 0;
  ExpectFailure(FailureOf([&] { lLink.ReadRegisters(0x10, &lValue, 1, 0); }), QV_RESULT_UNEXPECTED_ERROR,
                "Socket error");

  // The host port comes from "Network Stack UDP Command Port".
  LinkUDP lProbe(false, false);
  lProbe.Open(QvAdapterID(), 8192, 0);
  uint16_t lHostPort = lProbe.GetHostPort();
  lProbe.Disconnect();
  lDevice.Set(dp::UDP_COMMAND_PORT, lHostPort);
  lLink.Connect(QvAdapterID(), lPeer.AddressText().c_str());
  EXPECT_TRUE(lLink.IsConnected());
  lLink.ReadRegisters(0x10, &lValue, 1, 0);
  EXPECT_EQ(0x10u, lValue);
  EXPECT_EQ(lHostPort, ntohs(lPeer.LastSender().sin_port));

  lLink.Disconnect();
  EXPECT_FALSE(lLink.IsConnected());
  ExpectFailure(FailureOf([&] { lLink.ReadRegisters(0x10, &lValue, 1, 0); }), QV_RESULT_UNEXPECTED_ERROR,
                "Socket error");
  if (qvtest::kDebugChecks) {
    qvtest::ResetAssertions();
    FailureOf([&] { lLink.ApplyPacketSize(); });
    EXPECT_EQ("mConnected", qvtest::Assertions().mLastExpression);
  }
}

TEST_F(CmdLinkUDPTest, ExchangesFromSeveralThreadsNeverMix) {
  Start(Echo);
  constexpr uint32_t kReads = 200;
  auto Reader = [&](uint32_t aBase, std::atomic<uint32_t>& aWrong) {
    for (uint32_t i = 0; i < kReads; ++i) {
      uint32_t lValues[2] = {};
      try {
        mLink->ReadRegisters(aBase + i, lValues, 2, 0);
        if (lValues[0] != aBase + i || lValues[1] != aBase + i + 1) ++aWrong;
      } catch (const QvErrorInfo&) {
        ++aWrong;
      }
    }
  };
  std::atomic<uint32_t> lWrong{0};
  std::thread lFirst(Reader, 0x1000, std::ref(lWrong));
  std::thread lSecond(Reader, 0x8000, std::ref(lWrong));
  lFirst.join();
  lSecond.join();
  EXPECT_EQ(0u, lWrong.load());
  std::set<uint16_t> lIdentifiers;
  for (const Bytes& lCommand : mPeer->Stop()) lIdentifiers.insert(Field16(lCommand, 2));
  EXPECT_EQ(2 * kReads, lIdentifiers.size()) << "every command has its own identifier";
}

// Callers of one link that wait for it while another exchange finds the device silent are not each
// given the tries again, nor failed unasked: each sends its command once, so that a device that is back
// by then answers it; so does an exchange begun right afterwards. The link says the device is silent
// until something comes from it.
TEST_F(CmdLinkUDPTest, AnExchangeThatWaitedWhileAnotherFoundTheDeviceSilentIsSentOnce) {
  // The tries wait on the socket; the test clock, which does not move, keeps the later exchange within
  // one question's time of the finding.
  qvp::TestClock lClock;
  qvp::ScopedClock lUseClock(lClock);
  // A margin a loaded host keeps: the waiting caller is at the gate long before the tries end.
  mDevice.Set(dp::COMMAND_RETRY_COUNT, 3);
  mDevice.Set(dp::ANSWER_TIMEOUT, 500);
  Start(nullptr);
  EXPECT_FALSE(mLink->IsSilent());
  std::atomic<bool> lWaiting{false};
  QvErrorInfo lWaiterFailure;
  std::thread lWaiter;
  {
    // The exchange in progress holds the link's gate; the waiter comes to it meanwhile.
    QvGateLock lHeld(mLink->GetLock());
    lWaiter = std::thread([&] {
      lWaiting = true;
      uint32_t lValue = 0;
      lWaiterFailure = FailureOf([&] { mLink->ReadRegisters(0x44, &lValue, 1, 0); });
    });
    while (!lWaiting) std::this_thread::yield();
    uint32_t lValue = 0;
    ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
                  "The device does not respond");
  }
  lWaiter.join();
  ExpectFailure(lWaiterFailure, QV_RESULT_TIMEOUT, "The device does not respond");
  EXPECT_TRUE(mLink->IsSilent());

  uint32_t lValue = 0;
  ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x48, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
                "The device does not respond");
  const std::vector<Bytes> lSent = mPeer->Stop();
  std::vector<uint32_t> lAddresses;
  for (const Bytes& lCommand : lSent) lAddresses.push_back(Field32(lCommand, 6));
  EXPECT_EQ((std::vector<uint32_t>{0x40, 0x40, 0x40, 0x44, 0x48}), lAddresses)
      << "the first exchange's tries, then the waiter's and the later exchange's command once each";
}

// An exchange begun after another found the device silent, within one question's time (the tries times
// the answer time-out) and with nothing come from the device since, sends its command once rather than
// with all the tries: a device that is back answers it, one that is still silent is found so again after
// one answer time-out. Later, or once anything came from the device (a late answer, or an interrupt or
// an image another link heard), it has all the tries again.
TEST_F(CmdLinkUDPTest, AnExchangeBegunMomentsAfterAnotherFoundTheDeviceSilentIsSentOnce) {
  // An answer time-out that a loaded host keeps for the one try that a device back answers.
  constexpr int64_t kAnswerMs = 300;
  constexpr int64_t kQuestionMs = 3 * kAnswerMs;
  enum Since { NOTHING, A_LATE_ANSWER, HEARD_ON_ANOTHER_LINK };
  struct Case {
    const char* mName;
    int64_t mLaterMs;
    Since mSince;
    bool mBack;         // the device answers the later exchange
    uint32_t mSends;    // the later exchange's sends
    bool mSilentAfter;  // the link says the device is silent afterwards
  } const lCases[] = {
      {"at once, the device back", 0, NOTHING, true, 1, false},
      {"at once, the device still silent", 0, NOTHING, false, 1, true},
      {"just within one question's time, still silent", kQuestionMs - 1, NOTHING, false, 1, true},
      {"one question's time later, still silent", kQuestionMs, NOTHING, false, 3, true},
      {"at once, a late answer to a try came since", 0, A_LATE_ANSWER, true, 1, false},
      {"at once, heard on another link, still silent to commands", 0, HEARD_ON_ANOTHER_LINK, false, 3, true},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    // The tries wait on the socket; the time between the finding and the later exchange is the test
    // clock's.
    qvp::TestClock lClock;
    qvp::ScopedClock lUseClock(lClock);
    mDevice.Set(dp::COMMAND_RETRY_COUNT, 3);
    mDevice.Set(dp::ANSWER_TIMEOUT, kAnswerMs);
    // Silent until told to answer.
    std::atomic<bool> lAnswering{false};
    Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
      if (lAnswering) Echo(aPeer, aCommand);
    });
    uint32_t lValue = 0;
    ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
                  "The device does not respond");
    ASSERT_TRUE(mPeer->WaitForCommands(3));
    EXPECT_TRUE(mLink->IsSilent());
    const Bytes lLastTry = mPeer->Commands().back();
    if (c.mSince == A_LATE_ANSWER) mPeer->SendTo(AnswerTo(lLastTry, 0, {0x40, 0, 0, 0}), mPeer->LastSender());
    if (c.mSince == HEARD_ON_ANOTHER_LINK) mLink->HeardFromDevice();
    lAnswering = c.mBack;
    lClock.AdvanceMs(c.mLaterMs);

    const std::string lFailure = FailureMessage([&] { mLink->ReadRegisters(0x48, &lValue, 1, 0); });
    const std::vector<Bytes> lSent = mPeer->Stop();
    EXPECT_EQ(3u + c.mSends, lSent.size()) << "the later exchange's sends";
    EXPECT_EQ(c.mBack ? "" : "The device does not respond", lFailure);
    if (c.mBack) {
      EXPECT_EQ(0x48u, lValue);
    }
    EXPECT_EQ(c.mSilentAfter, mLink->IsSilent());
  }
}

// A device that pauses for less than a reception's time-out: an exchange moments after it was found
// silent is sent once, and its try waits until a reception's time-out has passed since the device was
// last heard, however short the answer time-out, so that a device that goes on within that time answers
// it. Without a reception's time-out the try waits the answer time-out.
TEST_F(CmdLinkUDPTest, AnExchangeMomentsAfterASilenceWaitsForAPauseShorterThanARequestTimeOut) {
  for (int64_t lRequestTimeout : {0, 1000}) {
    SCOPED_TRACE("request time-out " + std::to_string(lRequestTimeout) + " ms");
    // The device was heard, then found silent, and the later exchange begins, all at one moment of the
    // test clock; the tries wait on the socket.
    qvp::TestClock lClock;
    qvp::ScopedClock lUseClock(lClock);
    mDevice.Set(dp::COMMAND_RETRY_COUNT, 5);
    // The first answer's try: long enough for a loaded machine, as a second try would count.
    mDevice.Set(dp::ANSWER_TIMEOUT, 400);
    mDevice.Set(dp::REQUEST_TIMEOUT, lRequestTimeout);
    // Answers the first exchange; silent to the second; the third it answers after 600 ms, more than
    // an answer time-out, as a device that goes on after a pause. Told apart by register, not by their
    // order: on a loaded machine the first exchange may take a second try.
    Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
      const uint32_t lRegister = Field32(aCommand, 6);
      if (lRegister == 0x40) Echo(aPeer, aCommand);
      if (lRegister == 0x48) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        Echo(aPeer, aCommand);
      }
    });
    uint32_t lValue = 0;
    ASSERT_EQ("", FailureMessage([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }));
    ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x44, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
                  "The device does not respond");
    const std::string lFailure = FailureMessage([&] { mLink->ReadRegisters(0x48, &lValue, 1, 0); });
    std::map<uint32_t, int> lSends;
    for (const Bytes& lCommand : mPeer->Stop()) ++lSends[Field32(lCommand, 6)];
    EXPECT_EQ(5, lSends[0x44]) << "the silent exchange's tries";
    EXPECT_EQ(1, lSends[0x48]) << "the later exchange sent once";
    if (lRequestTimeout == 0) {
      EXPECT_EQ("The device does not respond", lFailure);
    } else {
      EXPECT_EQ("", lFailure);
      EXPECT_EQ(0x48u, lValue);
    }
  }
}

// Any answer ends the silence the link knew of.
TEST_F(CmdLinkUDPTest, AnAnswerEndsTheSilenceTheLinkKnew) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUseClock(lClock);
  mDevice.Set(dp::COMMAND_RETRY_COUNT, 1);
  // The one try the answer has: long enough for a loaded machine.
  mDevice.Set(dp::ANSWER_TIMEOUT, 500);
  // Silent to the first command, answering from the second on.
  std::atomic<int> lCommands{0};
  Start([&](ScriptedPeer& aPeer, const Bytes& aCommand) {
    if (lCommands++ > 0) Echo(aPeer, aCommand);
  });
  uint32_t lValue = 0;
  ExpectFailure(FailureOf([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }), QV_RESULT_TIMEOUT,
                "The device does not respond");
  EXPECT_TRUE(mLink->IsSilent());
  // Past the one question's time in which the finding stands for the device's answer.
  lClock.AdvanceMs(500);
  EXPECT_EQ("", FailureMessage([&] { mLink->ReadRegisters(0x40, &lValue, 1, 0); }));
  EXPECT_EQ(0x40u, lValue);
  EXPECT_FALSE(mLink->IsSilent());
  mPeer->Stop();
}
