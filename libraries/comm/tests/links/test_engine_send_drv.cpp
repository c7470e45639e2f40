// Image sends of an engine connection through the performance driver: the image reaches a host that
// receives it with the real receive engine, the request ends with the send's status and the status
// block tells the packets; a resend, an image for a multicast group, refused records, the waiting
// list's limit, abort and close. Addresses 127.16.4.x.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DataReceiver.h"
#include "DriverIoctl.h"
#include "DriverSharedMemory.h"
#include "EngineSendData.h"
#include "LittleEndian.h"
#include "conformance_driver.h"
#include "net_lab.h"
#include "qvp/driver.h"
#include "qvp/last_error.h"
#include "qvp/token.h"
#include "qvp/waitable.h"

using ::testing::AnyOf;

namespace {

constexpr uint32_t kEngineSendWaitMs = 10000;
constexpr uint16_t kEngineData = 20202;

uint32_t AddressOf(const char* aText) {
  in_addr lAddress = {};
  inet_pton(AF_INET, aText, &lAddress);
  return lAddress.s_addr;
}

// One image send: its image, status block and the tokens naming them, and the completion record.
struct Send {
  explicit Send(uint32_t aSize) : mImage(aSize) {
    for (uint32_t i = 0; i < aSize; ++i) mImage[i] = uint8_t(i * 7 + 3);
    mEvent = qvp::CreateEvent(true, false);
    mCompletion.mEvent = mEvent;
  }
  ~Send() { qvp::CloseHandle(mEvent); }

  // The record for aDestination:aPort in packets of aPacketSize bytes.
  std::vector<uint8_t> Record(uint32_t aDestination, uint16_t aPort, uint16_t aPacketSize, uint32_t aBlockID,
                              bool aConcurrent = false) const {
    IoctlEngineSendDataInput lInput;
    lInput.mImageAddress = mImageToken.Get();
    lInput.mImageSize = uint32_t(mImage.size());
    lInput.mStatusAddress = mStatusToken.Get();
    lInput.mSettings.mDstAddress = aDestination;
    lInput.mSettings.mDstPort = aPort;
    lInput.mSettings.mPacketSize = aPacketSize;
    lInput.mSettings.mBlockID = aBlockID;
    lInput.mSettings.mConcurrent = aConcurrent ? 1 : 0;
    std::vector<uint8_t> lRecord(IoctlEngineSendDataInput::SIZE);
    lInput.Encode(lRecord.data(), uint32_t(lRecord.size()));
    return lRecord;
  }

  // Issues the request: kErrorIoPending while it stays pending, else the status it ended with at once
  // (an image may be sent before the call returns).
  uint32_t Start(qvp::DriverFile& aFile, const std::vector<uint8_t>& aRecord) {
    uint32_t lBytes = 0;
    if (aFile.IoControl(IoctlEngineSendData, aRecord.data(), uint32_t(aRecord.size()), nullptr, 0, &lBytes,
                        &mCompletion)) {
      return QV_STATUS_SUCCESS;
    }
    return qvp::LastError();
  }
  // The status the request ended with (the completion record's 0 is success); 0 when it did not end
  // within the wait.
  uint32_t End() {
    if (qvp::WaitForObject(mEvent, kEngineSendWaitMs, qvp::WaitClock::kSystem).mStatus != qvp::WaitStatus::kSignaled)
      return 0;
    return mCompletion.mStatus == 0 ? QV_STATUS_SUCCESS : mCompletion.mStatus;
  }
  bool Ended() const { return mCompletion.mCompleted != 0; }

  std::vector<uint8_t> mImage;
  alignas(4) std::array<std::atomic<uint32_t>, SendStatusBlock::WORDS> mStatus{};
  qvp::ScopedToken mImageToken{mImage.data(), uint32_t(mImage.size())};
  qvp::ScopedToken mStatusToken{mStatus.data(), SendStatusBlock::SIZE};
  qvp::Handle mEvent;
  qvp::Completion mCompletion = {};
};

// A performance driver on aHost with one handle that holds an engine connection on its usual ports.
class EngineHandle {
 public:
  EngineHandle(const char* aName, const char* aHost)
      : mDriver(ConformanceDriver::PublishPerformance(aName, Adapter(aHost))),
        mFile(qvp::DriverFile::Open(aName)) {
    EXPECT_NE(nullptr, mFile);
    std::vector<uint8_t> lRecord(IoctlEngineConnectInput::SIZE);
    IoctlEngineConnectInput{20200, kEngineData, 20201}.Encode(lRecord.data());
    uint32_t lBytes = 0;
    EXPECT_TRUE(
        mFile->IoControl(IoctlEngineConnect, lRecord.data(), uint32_t(lRecord.size()), nullptr, 0, &lBytes))
        << std::hex << qvp::LastError();
  }
  qvp::DriverFile& File() { return *mFile; }
  ConformanceDriver* operator->() { return &*mDriver; }

 private:
  static ConformanceDriver::Adapter Adapter(const char* aHost) {
    ConformanceDriver::Adapter lAdapter;
    lAdapter.mMAC = {0x02, 0x16, 0x04, 0, 0, 1};
    lAdapter.mHostAddress = aHost;
    return lAdapter;
  }

  PublishedConformanceDriver mDriver;
  std::unique_ptr<qvp::DriverFile> mFile;
};

// The host on the other side: a socket and the real receive engine, which asks the sender for what it
// missed.
class ImageReceiver : public RequestManager, public RetryEngine {
 public:
  // On aAddress, or as a member of aGroup on port aPort through the interface of aAddress.
  explicit ImageReceiver(const char* aAddress, const char* aGroup = nullptr, uint16_t aPort = 0)
      : mReceiver(0) {
    mSocket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in lHost = {};
    lHost.sin_family = AF_INET;
    lHost.sin_addr.s_addr = aGroup != nullptr ? INADDR_ANY : AddressOf(aAddress);
    lHost.sin_port = htons(aPort);
    EXPECT_EQ(0, bind(mSocket, reinterpret_cast<sockaddr*>(&lHost), sizeof(lHost)));
    if (aGroup != nullptr) {
      ip_mreq lMembership = {};
      lMembership.imr_multiaddr.s_addr = AddressOf(aGroup);
      lMembership.imr_interface.s_addr = AddressOf(aAddress);
      EXPECT_EQ(0, setsockopt(mSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &lMembership, sizeof(lMembership)));
    }
    socklen_t lLength = sizeof(lHost);
    getsockname(mSocket, reinterpret_cast<sockaddr*>(&lHost), &lLength);
    mPort = ntohs(lHost.sin_port);
    mReceiver.SetRequestManager(this);
    mReceiver.SetRetryEngine(this);
  }
  ~ImageReceiver() override { close(mSocket); }

  uint16_t Port() const { return mPort; }
  // Receives one image of up to aSize bytes: the receive engine's result, or 0xFFFFFFFF when it did
  // not end within the wait.
  QvResult Receive(std::vector<uint8_t>& aImage, uint32_t aSize) {
    aImage.assign(aSize, 0);
    mDone = false;
    mReceiver.PushRequest(&mShared, aImage.data(), aSize, this, false);
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEngineSendWaitMs);
    uint8_t lPacket[9000];
    while (!mDone && std::chrono::steady_clock::now() < lEnd) {
      pollfd lPoll = {mSocket, POLLIN, 0};
      if (poll(&lPoll, 1, 5) > 0) {
        socklen_t lLength = sizeof(mSender);
        ssize_t lBytes =
            recvfrom(mSocket, lPacket, sizeof(lPacket), 0, reinterpret_cast<sockaddr*>(&mSender), &lLength);
        if (lBytes > 0) mReceiver.ProcessPacket(lPacket, uint32_t(lBytes));
      }
      mReceiver.VerifyTimeout();
      mReceiver.SendResendRequests();
    }
    if (!mDone) {
      mReceiver.AbordPendingRequest();
      return 0xFFFFFFFF;
    }
    return mResult;
  }
  uint32_t Size() const { return mSize; }
  uint32_t ResendsAsked() const { return mResends; }
  // Where the data packets came from.
  const sockaddr_in& Sender() const { return mSender; }

  void CompleteRequest(void*, QvResult aStatus, uint32_t aSize) override {
    mResult = aStatus;
    mSize = aSize;
    mDone = true;
  }
  uint8_t* LockTxBuffer(uint32_t aSize, uint32_t) override { return aSize <= sizeof(mTx) ? mTx : nullptr; }
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override {
    sendto(mSocket, aBuffer, aSize, 0, reinterpret_cast<const sockaddr*>(&mSender), sizeof(mSender));
    ++mResends;
  }

 private:
  int mSocket = -1;
  uint16_t mPort = 0;
  DataReceiver mReceiver;
  DriverSharedMemory mShared = {};
  sockaddr_in mSender = {};
  bool mDone = false;
  QvResult mResult = 0;
  uint32_t mSize = 0;
  uint32_t mResends = 0;
  uint8_t mTx[64] = {};
};

// The engine library's receive loop: datagram receives on the engine connection until stopped. The
// driver hands the resend requests among them to the sender.
class EngineReceiveLoop {
 public:
  explicit EngineReceiveLoop(qvp::DriverFile& aFile) : mFile(aFile) {
    mThread = std::thread([this] {
      std::vector<uint8_t> lBuffer(2048);
      qvp::ScopedToken lToken(lBuffer.data(), uint32_t(lBuffer.size()));
      IoctlEnginePacket lReceive;
      lReceive.mWord0 = lToken.Get();
      lReceive.mWord1 = uint32_t(lBuffer.size());
      lReceive.mWord2 = 20;
      uint8_t lRecord[IoctlEnginePacket::SIZE];
      lReceive.Encode(lRecord);
      uint8_t lAnswer[IoctlEnginePacket::SIZE];
      while (!mStop) {
        uint32_t lBytes = 0;
        mFile.IoControl(IoctlEnginePacketReceive, lRecord, sizeof(lRecord), lAnswer, sizeof(lAnswer),
                        &lBytes);
      }
    });
  }
  ~EngineReceiveLoop() {
    mStop = true;
    mThread.join();
  }

 private:
  qvp::DriverFile& mFile;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

}  // namespace

TEST(EngineSendDrv, AnImageReachesTheReceiverAndTheRequestEndsWithItsStatus) {
  EngineHandle lEngine("FastNicDeviceSend1", "127.16.4.1");
  ImageReceiver lHost("127.16.4.2");
  // Two packets of 1024 bytes and a last one of 928 bytes with the trailer. (A last packet whose image
  // bytes are not a multiple of 32 carries padding before its trailer, which the receive engine does
  // not skip.)
  Send lSend(2976);
  ASSERT_THAT(lSend.Start(lEngine.File(), lSend.Record(AddressOf("127.16.4.2"), lHost.Port(), 1024, 77)),
              AnyOf(qvp::kErrorIoPending, QV_STATUS_SUCCESS));
  std::vector<uint8_t> lImage;
  ASSERT_EQ(QV_RESULT_OK, lHost.Receive(lImage, 4096)) << "the image did not arrive";
  EXPECT_EQ(2976u, lHost.Size());
  lImage.resize(2976);
  EXPECT_EQ(lSend.mImage, lImage);
  EXPECT_EQ(QV_STATUS_SUCCESS, lSend.End());
  EXPECT_EQ(0u, lSend.mCompletion.mBytesTransferred);
  // The packets leave from the engine connection's data port on the adapter's address.
  EXPECT_EQ(AddressOf("127.16.4.1"), lHost.Sender().sin_addr.s_addr);
  EXPECT_EQ(kEngineData, ntohs(lHost.Sender().sin_port));
  // The status block: result 0, every packet sent, state done.
  SendStatusBlock lStatus(lSend.mStatus.data());
  EXPECT_EQ(0u, lStatus.Get32(SendStatusBlock::OFFSET_RESULT));
  EXPECT_EQ(3u, lStatus.Get16(SendStatusBlock::OFFSET_PACKETS_SENT));
  EXPECT_EQ(3u, lStatus.Get16(SendStatusBlock::OFFSET_PACKET_COUNT));
  EXPECT_EQ(uint32_t(SendOperation::STATE_DONE), lStatus.Get16(SendStatusBlock::OFFSET_STATE));
}

// The first sending of packet 1 is lost: the receiver asks for it on the data port, where the engine's
// receive loop hands the request to the sender, which sends it again within its resend window.
TEST(EngineSendDrv, AResendRequestOnTheDataPortIsAnswered) {
  EngineHandle lEngine("FastNicDeviceSend2", "127.16.4.3");
  QvPacketFaults lFaults;
  QvPacketFaults::Rule lRule;
  lRule.mPacketID = 1;
  lFaults.mRules.push_back(lRule);
  lEngine->SetSendFaults(lFaults, 500);
  EngineReceiveLoop lLoop(lEngine.File());
  ImageReceiver lHost("127.16.4.4");
  Send lSend(2976);
  ASSERT_THAT(lSend.Start(lEngine.File(), lSend.Record(AddressOf("127.16.4.4"), lHost.Port(), 1024, 5)),
              AnyOf(qvp::kErrorIoPending, QV_STATUS_SUCCESS));
  std::vector<uint8_t> lImage;
  ASSERT_EQ(QV_RESULT_OK, lHost.Receive(lImage, 4096)) << "the image was not completed by a resend";
  lImage.resize(2976);
  EXPECT_EQ(lSend.mImage, lImage);
  EXPECT_LE(1u, lHost.ResendsAsked());
  EXPECT_LE(1u, SendStatusBlock(lSend.mStatus.data()).Get32(SendStatusBlock::OFFSET_RESEND_REQUESTS));
  EXPECT_EQ(QV_STATUS_SUCCESS, lSend.End());
}

// An image for a group goes out through the adapter's interface to the group's members (in a network
// namespace whose loopback carries multicast).
TEST(EngineSendDrv, AnImageForAGroupReachesItsMembers) {
  qvtest::NetNamespace lNamespace;
  if (!lNamespace.Valid()) GTEST_SKIP() << "needs root: " << lNamespace.Error();
  std::string lSkip;
  lNamespace.Run([&] {
    lSkip = qvtest::RouteMulticastOverLoopback();
    if (!lSkip.empty()) return;
    EngineHandle lEngine("FastNicDeviceSend4", "127.16.4.7");
    ImageReceiver lMember("127.16.4.7", "224.64.2.1", 258);
    Send lSend(1024);
    ASSERT_THAT(lSend.Start(lEngine.File(), lSend.Record(AddressOf("224.64.2.1"), 258, 512, 3)),
                AnyOf(qvp::kErrorIoPending, QV_STATUS_SUCCESS));
    std::vector<uint8_t> lImage;
    ASSERT_EQ(QV_RESULT_OK, lMember.Receive(lImage, 2048)) << "the image did not reach the group";
    lImage.resize(1024);
    EXPECT_EQ(lSend.mImage, lImage);
    EXPECT_EQ(QV_STATUS_SUCCESS, lSend.End());
  });
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}

// Unknown memory is refused at once; a record the sender refuses ends with the unexpected-error status;
// three sends run and three wait, a seventh overflows; abort ends the running ones, the waiting ones
// start in turn, and closing the handle ends those.
TEST(EngineSendDrv, RefusalsTheWaitingListAbortAndClose) {
  EngineHandle lEngine("FastNicDeviceSend3", "127.16.4.5");
  const uint32_t lTo = AddressOf("127.16.4.6");
  Send lBad(64);
  std::vector<uint8_t> lRecord = lBad.Record(lTo, 9, 64, 1);
  PutLE32(lRecord.data(), 0xFFFFFFF0);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, lBad.Start(lEngine.File(), lRecord));
  PutLE32(lRecord.data() + 8, 0);
  PutLE32(lRecord.data(), lBad.mImageToken.Get());
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, lBad.Start(lEngine.File(), lRecord)) << "no status block";
  // A packet size that is not a multiple of 32.
  EXPECT_EQ(QV_STATUS_UNEXPECTED_ERROR, lBad.Start(lEngine.File(), lBad.Record(lTo, 9, 48, 1)));

  // Concurrent sends of images nobody writes: each waits for its bytes.
  std::vector<std::unique_ptr<Send>> lSends;
  for (uint32_t i = 0; i < 7; ++i) lSends.push_back(std::make_unique<Send>(256));
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(qvp::kErrorIoPending, lSends[i]->Start(lEngine.File(), lSends[i]->Record(lTo, 9, 64, i, true)))
        << i;
  }
  EXPECT_EQ(QV_STATUS_OVERFLOW, lSends[6]->Start(lEngine.File(), lSends[6]->Record(lTo, 9, 64, 6, true)));

  uint32_t lBytes = 0;
  ASSERT_TRUE(lEngine.File().IoControl(IoctlEngineAbort, nullptr, 0, nullptr, 0, &lBytes));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(QV_STATUS_ABORTED, lSends[i]->End()) << i;
  for (uint32_t i = 3; i < 6; ++i) EXPECT_FALSE(lSends[i]->Ended()) << i << " waits for its bytes";
  lEngine.File().Close();
  for (uint32_t i = 3; i < 6; ++i) EXPECT_EQ(QV_STATUS_ABORTED, lSends[i]->End()) << i;
}
