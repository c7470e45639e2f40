// The engine controls of the device as the engine's handle sends them: its connection and the table's
// limits, the adapter's pacing, image sends queued, refused, aborted and ended by a close; and the
// engine connection's datagram queue with its resend requests.
#include <gtest/gtest.h>
#include <qvp/driver.h>
#include <qvp/last_error.h>
#include <qvp/token.h>
#include <qvp/waitable.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DriverIoctl.h"
#include "control_result.h"
#include "EngineConnections.h"
#include "EngineSendData.h"
#include "FastNicDevice.h"
#include "qv_wait.h"

namespace {

constexpr uint8_t kEcAdapterMac[6] = {0x00, 0x1B, 0x21, 0x80, 0x84, 0x01};

// A started device over a window without an interface (MTU 1500), published while the bench lives; it
// counts the frames its transmitter handles.
struct EcBench {
  EcBench() : mDevice(std::make_shared<FastNicDevice>(0, std::make_unique<RegisterWindow>(kEcAdapterMac))) {
    mDevice->Window().SetFrameSentHook([this](const std::string&) { mFrames.fetch_add(1); });
    qvp::PublishDriver(mDevice->Name(), mDevice, FastNicDevice::kInterfaceClass);
    mStarted = mDevice->Start() == QV_STATUS_SUCCESS;
  }
  ~EcBench() {
    mDevice->Stop();
    qvp::WithdrawDriver(mDevice->Name());
  }
  std::unique_ptr<qvp::DriverFile> Open() { return qvp::DriverFile::Open(mDevice->Name()); }
  // The running and waiting sends of an engine connection (the first by default) reach the counts (a
  // bounded wait for the controller's deferred steps).
  bool Reaches(uint32_t aRunning, uint32_t aWaiting, uint32_t aEntry = 0) {
    for (int i = 0; i < 100000; ++i) {
      {
        EngineConnectionPtr lEngine = mDevice->Engines().GetContext(aEntry);
        if (lEngine && lEngine->ReadSender([&](const DataSender& aSender) {
              return aSender.GetRunningCount() == aRunning && aSender.GetWaitingCount() == aWaiting;
            }))
          return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  std::shared_ptr<FastNicDevice> mDevice;
  std::atomic<uint32_t> mFrames{0};
  bool mStarted = false;
};

using qvtest::ControlResult;
using qvtest::SendControl;

std::vector<uint8_t> EcBandwidthRecord(uint32_t aBandwidth, uint32_t aPacketSize,
                                       uint32_t aSize = IoctlEngineSetMaxBandwidthInput::SIZE) {
  IoctlEngineSetMaxBandwidthInput lInput;
  lInput.mMaxBandwidth = aBandwidth;
  lInput.mPacketSize = aPacketSize;
  std::vector<uint8_t> lRecord(IoctlEngineSetMaxBandwidthInput::SIZE);
  lInput.Encode(lRecord.data());
  lRecord.resize(aSize);
  return lRecord;
}

// One image send: its image, status block and their tokens; the control sent overlapped.
struct EcSend : qvtest::PendingControl {
  EcSend(uint32_t aImageSize, uint16_t aPacketSize, bool aHeld)
      : mImage(aImageSize, 0x5A),
        mImageToken(mImage.data(), aImageSize),
        mStatusToken(mStatus, sizeof(mStatus)) {
    mInput.mImageAddress = mImageToken.Get();
    mInput.mImageSize = aImageSize;
    mInput.mStatusAddress = mStatusToken.Get();
    mInput.mSettings.mDstAddress = IP::IPAddress{{224, 84, 0, 1}}.Value();
    mInput.mSettings.mDstPort = 40000;
    mInput.mSettings.mPacketSize = aPacketSize;
    mInput.mSettings.mBlockID = 7;
    // Held: only what the block reports as written goes out, and it reports nothing.
    mInput.mSettings.mConcurrent = aHeld ? 1 : 0;
  }
  void Send(qvp::DriverFile& aFile) {
    std::vector<uint8_t> lIn(IoctlEngineSendDataInput::SIZE);
    mInput.Encode(lIn.data(), uint32_t(lIn.size()));
    PendingControl::Send(aFile, IoctlEngineSendData, lIn);
  }
  uint16_t FrameId() const { return uint16_t(mStatus[SendStatusBlock::OFFSET_FRAME_ID / 4].load()); }

  std::vector<uint8_t> mImage;
  std::atomic<uint32_t> mStatus[SendStatusBlock::WORDS] = {};
  qvp::ScopedToken mImageToken;
  qvp::ScopedToken mStatusToken;
  IoctlEngineSendDataInput mInput;
};

// A UDP frame from a peer to the engine's port, of aSize payload bytes counting up; its UDP length
// field says aClaimed bytes when given.
std::vector<uint8_t> EcDatagram(uint16_t aDstPort, uint32_t aSize, uint32_t aClaimed = 0) {
  std::vector<uint8_t> lFrame(42 + aSize);
  UDP lUdp(lFrame.data());
  lUdp.Init(Ethernet::EthAddress{{0x02, 0x84, 0, 0, 0, 0x30}},
            Ethernet::EthAddress{{0x00, 0x1B, 0x21, 0x80, 0x84, 1}}, IP::IPAddress{{192, 168, 2, 30}},
            IP::IPAddress{{192, 168, 2, 1}}, 3956, aDstPort, aSize);
  for (uint32_t i = 0; i < aSize; ++i) lUdp.GetUDPData()[i] = uint8_t(i);
  if (aClaimed != 0) lUdp.SetUdpDataSize(aClaimed);
  return lFrame;
}

// A deferred control that holds the device's controller: its completion, one of the controller's steps,
// waits until the test opens the gate, so every pass and step queued meanwhile comes late.
class EcGate : public qvp::DriverRequest {
 public:
  uintptr_t File() const override { return 0; }
  uint32_t Code() const override { return IoctlResetDriver; }
  const uint8_t* Input() const override { return nullptr; }
  uint32_t InputSize() const override { return 0; }
  uint8_t* Output() override { return nullptr; }
  uint32_t OutputSize() const override { return 0; }
  bool Complete(uint32_t, uint32_t) override {
    mHeld = true;
    EXPECT_TRUE(qvtest::Eventually([this] { return mOpen.load(); })) << "the gate was never opened";
    mCompleted = true;
    return true;
  }
  bool IsCompleted() const override { return mCompleted; }

  std::atomic<bool> mHeld{false};
  std::atomic<bool> mOpen{false};
  std::atomic<bool> mCompleted{false};
};

}  // namespace

TEST(FastNicEngineControls, ConnectOncePerHandleSixteenHandlesAtMost) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  std::vector<std::unique_ptr<qvp::DriverFile>> lFiles;
  for (int i = 0; i < 17; ++i) {
    lFiles.push_back(lBench.Open());
    ASSERT_NE(nullptr, lFiles.back());
  }
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT,
            SendControl(*lFiles[0], IoctlEngineConnect, qvtest::EngineConnectRecord(31)).mStatus);
  for (int i = 0; i < 16; ++i)
    EXPECT_TRUE(SendControl(*lFiles[i], IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk) << i;
  EXPECT_EQ(QV_STATUS_ALREADY_IN_USE,
            SendControl(*lFiles[0], IoctlEngineConnect, qvtest::EngineConnectRecord()).mStatus);
  EXPECT_EQ(QV_STATUS_NO_MORE_CONTEXT,
            SendControl(*lFiles[16], IoctlEngineConnect, qvtest::EngineConnectRecord()).mStatus);
  // A handle that closes gives its place up.
  lFiles[3].reset();
  EXPECT_EQ(15u, lBench.mDevice->Engines().Count());
  EXPECT_TRUE(SendControl(*lFiles[16], IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);
  // The controls of a connection refuse a handle without one.
  auto lOther = lBench.Open();
  for (uint32_t lCode : {IoctlEnginePacketSend, IoctlEngineAbort, IoctlEnginePacketReceive}) {
    uint8_t lOut[32] = {};
    EXPECT_EQ(QV_STATUS_NOT_CONNECTED,
              SendControl(*lOther, lCode, std::vector<uint8_t>(32, 0), lOut, sizeof(lOut)).mStatus);
  }
  EcSend lSend(4096, 1024, true);
  lSend.Send(*lOther);
  EXPECT_EQ(QV_STATUS_NOT_CONNECTED, lSend.Wait());
}

// The adapter's spacing between frames (AIT, in units of 8 ns past the 10 of the fixed gap) for a
// bandwidth and a packet size; refused settings leave it as it was.
TEST(FastNicEngineControls, MaxBandwidthSetsThePacketSpacing) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = lBench.Open();
  struct Case {
    const char* mName;
    uint32_t mBandwidth;
    uint32_t mPacketSize;
    uint32_t mSize = IoctlEngineSetMaxBandwidthInput::SIZE;
    uint32_t mStatus = QV_STATUS_SUCCESS;
    uint32_t mAit;
  };
  const Case kCases[] = {
      // 10000 packets/s of 8710 ns each: 91290 ns between them.
      {.mName = "10 MB/s", .mBandwidth = 10000000, .mPacketSize = 1000, .mAit = 91290 / 8 - 10},
      {.mName = "record too short",
       .mBandwidth = 1,
       .mPacketSize = 1,
       .mSize = 15,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mAit = 91290 / 8 - 10},
      {.mName = "packet size 0",
       .mBandwidth = 10000000,
       .mPacketSize = 0,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mAit = 91290 / 8 - 10},
      {.mName = "bandwidth below the packet size",
       .mBandwidth = 999,
       .mPacketSize = 1000,
       .mStatus = QV_STATUS_INVALID_ARGUMENT,
       .mAit = 91290 / 8 - 10},
      // 1000000 packets/s need 8.71 s of wire a second: no spacing. In 32 bits the product wraps to
      // 0.12 s and would leave 879 ns between packets.
      {.mName = "above the wire's rate", .mBandwidth = 1000000000, .mPacketSize = 1000, .mAit = 0},
      // 48828 packets/s of 8909 ns: 11571 ns between them.
      {.mName = "50 MB/s of 1 KiB", .mBandwidth = 50000000, .mPacketSize = 1024, .mAit = 11571 / 8 - 10},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    const ControlResult lResult =
        SendControl(*lFile, IoctlEngineSetMaxBandwidth,
                    EcBandwidthRecord(lCase.mBandwidth, lCase.mPacketSize, lCase.mSize));
    EXPECT_EQ(lCase.mStatus, lResult.mStatus);
    EXPECT_EQ(0u, lResult.mBytes);
    EXPECT_EQ(lCase.mAit, lBench.mDevice->Window().Read(Reg::AIT));
  }
}

// Three sends run and three wait; a seventh overflows at once. Frame identifiers count from 0. The
// abort ends the running ones and the waiting ones take their places; the handle's close ends those
// before it returns.
TEST(FastNicEngineControls, SendsQueueAbortAndEndAtTheClose) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = lBench.Open();
  ASSERT_TRUE(SendControl(*lFile, IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);
  std::vector<std::unique_ptr<EcSend>> lSends;
  for (uint32_t i = 0; i < 7; ++i) lSends.push_back(std::make_unique<EcSend>(4096, 1024, true));
  for (uint32_t i = 0; i < 3; ++i) {
    lSends[i]->Send(*lFile);
    ASSERT_TRUE(lBench.Reaches(i + 1, 0)) << "send " << i << " never ran";
  }
  EXPECT_EQ(0u, lSends[0]->FrameId());
  EXPECT_EQ(1u, lSends[1]->FrameId());
  EXPECT_EQ(2u, lSends[2]->FrameId());
  for (uint32_t i = 3; i < 6; ++i) lSends[i]->Send(*lFile);
  ASSERT_TRUE(lBench.Reaches(3, 3));
  lSends[6]->Send(*lFile);
  EXPECT_EQ(QV_STATUS_OVERFLOW, lSends[6]->Wait());
  for (uint32_t i = 0; i < 6; ++i) EXPECT_FALSE(lSends[i]->Done()) << i;

  EXPECT_TRUE(SendControl(*lFile, IoctlEngineAbort, {}).mOk);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(QV_STATUS_ABORTED, lSends[i]->Wait()) << i;
  ASSERT_TRUE(lBench.Reaches(3, 0));
  for (uint32_t i = 3; i < 6; ++i) EXPECT_FALSE(lSends[i]->Done()) << i;

  lFile.reset();
  for (uint32_t i = 3; i < 6; ++i) {
    EXPECT_TRUE(lSends[i]->Done()) << "send " << i << " still open after the close";
    EXPECT_EQ(QV_STATUS_ABORTED, lSends[i]->Wait()) << i;
  }
  EXPECT_EQ(0u, lBench.mDevice->Engines().Count());
  EXPECT_EQ(0u, lBench.mFrames.load()) << "held sends put nothing on the wire";
}

// A close while an image's frames are still in the transmitter returns once they went out: the engine
// may free the image as soon as the close returns, and the send completes, with every frame handed
// to the transmitter on the wire by then.
TEST(FastNicEngineControls, TheCloseReturnsOnceTheTransmitterLetAnImagesFramesGo) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = lBench.Open();
  ASSERT_TRUE(SendControl(*lFile, IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);
  // The widest spacing (about half a millisecond a frame): the image's 64 frames take a while to go.
  // Its last frame carries image bytes too (a frame of the trailer alone reads nothing of the image).
  ASSERT_TRUE(SendControl(*lFile, IoctlEngineSetMaxBandwidth, EcBandwidthRecord(100000, 1024)).mOk);
  auto lSend = std::make_unique<EcSend>(63 * 1024 + 512, 1024, false);
  lSend->Send(*lFile);
  ASSERT_TRUE(qvtest::Eventually([&] { return lBench.mFrames.load() >= 1; })) << "nothing went out";
  lFile.reset();
  const uint32_t lOut = lBench.mFrames.load();
  EXPECT_TRUE(lSend->Done()) << "the send still open after the close";
  const uint32_t lHanded = SendStatusBlock(lSend->mStatus).Get16(SendStatusBlock::OFFSET_PACKETS_SENT);
  EXPECT_LT(1u, lHanded);
  EXPECT_EQ(lHanded, lOut) << "frames still in the transmitter when the close returned";
  lSend->mImage.assign(lSend->mImage.size(), 0);  // the engine's to reuse now
  EXPECT_EQ(0u, lBench.mDevice->Engines().Count());
}

// The engine keeps four sends under way. Pushed while the controller is busy, so that no start step
// has run yet, all four are taken: the first three go to the running list at once rather than
// filling the waiting list behind an empty one. Once the controller goes on, every one goes out whole.
TEST(FastNicEngineControls, SendsPushedBeforeTheirStartStepsAreAllTaken) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = lBench.Open();
  ASSERT_TRUE(SendControl(*lFile, IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);
  auto lGate = std::make_shared<EcGate>();
  // Whichever thread runs the controller (this one, or the engine thread in a pass) stops at the gate.
  std::thread lHolder([&] {
    lBench.mDevice->Adapter()->CallFromPassive(DeviceWork::kStartIo, new FastNicDevice::EngineRequest(lGate));
  });
  ASSERT_TRUE(qvtest::Eventually([&] { return lGate->mHeld.load(); }))
      << "the gate never held the controller";

  std::vector<std::unique_ptr<EcSend>> lSends;
  for (uint32_t i = 0; i < 4; ++i) {
    lSends.push_back(std::make_unique<EcSend>(4096, 1024, false));
    lSends.back()->Send(*lFile);
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_FALSE(lSends[i]->Done()) << "send " << i << " refused at its push";
  EXPECT_TRUE(lBench.Reaches(3, 1)) << "three run and one waits before any step";

  lGate->mOpen = true;
  lHolder.join();
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(QV_STATUS_SUCCESS, lSends[i]->Wait()) << i;
    EXPECT_EQ(i, lSends[i]->FrameId()) << "frame identifiers in push order";
    EXPECT_EQ(5u, SendStatusBlock(lSends[i]->mStatus).Get16(SendStatusBlock::OFFSET_PACKETS_SENT)) << i;
  }
  EXPECT_TRUE(lGate->mCompleted.load());
  EXPECT_TRUE(qvtest::Eventually([&] { return lBench.mFrames.load() >= 20; }))
      << "every packet of the four images reached the transmitter: " << lBench.mFrames.load();
}

// A send whose frames the interface could not carry is refused as a bad record, once, with nothing
// sent; the largest frame that fits goes out.
TEST(FastNicEngineControls, SendOfFramesAboveTheMtuIsRefused) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = lBench.Open();
  ASSERT_TRUE(SendControl(*lFile, IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);
  // The status a bad record (a packet size not a multiple of 32) gets.
  EcSend lBad(4096, 1000, false);
  lBad.Send(*lFile);
  const uint32_t lRefused = lBad.Wait();
  EXPECT_NE(QV_STATUS_SUCCESS, lRefused);
  struct Case {
    const char* mName;
    uint32_t mImageSize;
    uint16_t mPacketSize;
    bool mRefused;
  };
  const Case kCases[] = {
      {.mName = "full packets 1524 bytes", .mImageSize = 1472 * 2, .mPacketSize = 1472, .mRefused = true},
      // 1439 bytes, 1 of padding and the 32-byte trailer: 1524.
      {.mName = "last frame with its trailer",
       .mImageSize = 1440 + 1439,
       .mPacketSize = 1440,
       .mRefused = true},
      // 1440 + 52 and 32 + 52: within 1514.
      {.mName = "largest that fits", .mImageSize = 1440 * 2, .mPacketSize = 1440, .mRefused = false},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    EXPECT_EQ(lCase.mRefused, FastNicDevice::LargestImageFrame([&] {
                                IoctlEngineSendDataInput lInput;
                                lInput.mImageSize = lCase.mImageSize;
                                lInput.mSettings.mPacketSize = lCase.mPacketSize;
                                return lInput;
                              }()) > 1514);
    const uint32_t lBefore = lBench.mFrames.load();
    EcSend lSend(lCase.mImageSize, lCase.mPacketSize, false);
    lSend.Send(*lFile);
    if (lCase.mRefused) {
      EXPECT_EQ(lRefused, lSend.Wait());
      EXPECT_EQ(lBefore, lBench.mFrames.load()) << "nothing went out";
      EXPECT_EQ(0u, lSend.mStatus[SendStatusBlock::OFFSET_RESULT / 4].load()) << "the block was not touched";
    } else {
      EXPECT_EQ(QV_STATUS_SUCCESS, lSend.Wait());
      EXPECT_EQ(3u, SendStatusBlock(lSend.mStatus).Get16(SendStatusBlock::OFFSET_PACKET_COUNT));
    }
  }
}

// The engine connection's queue: whole datagrams to its three ports, a fetch of part of one, a forged
// UDP length that reaches past the frame, a full queue that drops what its port would take, and a
// resend request with no image running that is taken without being queued.
TEST(FastNicEngineControls, DatagramQueueOfTheEngineConnection) {
  SenderContext lEngine(1);
  ASSERT_EQ(QV_STATUS_SUCCESS, lEngine.Initialize());
  lEngine.Connect(20200, 20202, 20201);
  uint8_t lBuffer[2048];
  uint32_t lSize = 0;
  IP::IPAddress lPeer = {};
  uint16_t lPeerPort = 0, lLocalPort = 0;

  std::vector<uint8_t> lFrame = EcDatagram(20200, 1000);
  EXPECT_TRUE(lEngine.ProcessPacket(UDP(IP(lFrame.data(), uint32_t(lFrame.size())))));
  memset(lBuffer, 0xEE, sizeof(lBuffer));
  ASSERT_EQ(QV_STATUS_SUCCESS,
            lEngine.ReceivePacket(lBuffer, 100, 0, &lSize, &lPeer, &lPeerPort, &lLocalPort));
  EXPECT_EQ(1000u, lSize);
  EXPECT_EQ((IP::IPAddress{{192, 168, 2, 30}}.Value()), lPeer.Value());
  EXPECT_EQ(3956u, lPeerPort);
  EXPECT_EQ(20200u, lLocalPort);
  EXPECT_EQ(99u, lBuffer[99]);
  EXPECT_EQ(0xEEu, lBuffer[100]) << "only the 100 bytes asked for";

  // 200 bytes that claim 1500: the receive check refuses it; stored all the same, the fetch copies
  // nothing of it, and the queue goes on.
  lFrame = EcDatagram(20201, 200, 1500);
  EXPECT_FALSE(lEngine.ProcessPacket(UDP(IP(lFrame.data(), uint32_t(lFrame.size())))));
  ASSERT_TRUE(lEngine.Queue().Push2(lFrame.data(), uint32_t(lFrame.size())));
  lFrame = EcDatagram(20201, 20);
  EXPECT_TRUE(lEngine.ProcessPacket(UDP(IP(lFrame.data(), uint32_t(lFrame.size())))));
  memset(lBuffer, 0xEE, sizeof(lBuffer));
  EXPECT_NE(QV_STATUS_SUCCESS,
            lEngine.ReceivePacket(lBuffer, sizeof(lBuffer), 0, &lSize, &lPeer, &lPeerPort, &lLocalPort));
  EXPECT_EQ(0xEEu, lBuffer[0]);
  ASSERT_EQ(QV_STATUS_SUCCESS,
            lEngine.ReceivePacket(lBuffer, sizeof(lBuffer), 0, &lSize, &lPeer, &lPeerPort, &lLocalPort));
  EXPECT_EQ(20u, lSize);
  EXPECT_EQ(0xEEu, lBuffer[20]);

  // Another port is not the engine's.
  lFrame = EcDatagram(20203, 10);
  EXPECT_FALSE(lEngine.ProcessPacket(UDP(IP(lFrame.data(), uint32_t(lFrame.size())))));

  // A resend request (action 0x1D) on the data port with no image running: taken, not queued.
  lFrame = EcDatagram(20202, 18);
  lFrame[42 + 6] = 0x1D;
  lFrame[42 + 7] = 0x00;
  EXPECT_TRUE(lEngine.ProcessPacket(UDP(IP(lFrame.data(), uint32_t(lFrame.size())))));
  EXPECT_EQ(QV_STATUS_TIMEOUT,
            lEngine.ReceivePacket(lBuffer, sizeof(lBuffer), 0, &lSize, &lPeer, &lPeerPort, &lLocalPort));

  // Interrupt packets until the queue is full: the last is taken (offered to nobody else) and dropped.
  lFrame = EcDatagram(20201, 1000);
  uint32_t lTaken = 0;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(lEngine.ProcessPacket(UDP(IP(lFrame.data(), uint32_t(lFrame.size())))));
    ++lTaken;
  }
  uint32_t lFetched = 0;
  while (lEngine.ReceivePacket(lBuffer, sizeof(lBuffer), 0, &lSize, &lPeer, &lPeerPort, &lLocalPort) ==
         QV_STATUS_SUCCESS)
    ++lFetched;
  EXPECT_GT(lFetched, 0u);
  EXPECT_LT(lFetched, lTaken) << "a full queue drops";
}

// Datagrams through the device: one to the engine's command port reaches the engine's fetch (part of
// it, as its buffer allows), and a send too large for a transmit buffer is refused with nothing sent.
TEST(FastNicEngineControls, DatagramsThroughTheDevice) {
  EcBench lBench;
  ASSERT_TRUE(lBench.mStarted);
  auto lFile = lBench.Open();
  ASSERT_TRUE(SendControl(*lFile, IoctlEngineConnect, qvtest::EngineConnectRecord()).mOk);
  uint8_t lInfo[32] = {};
  ASSERT_TRUE(SendControl(*lFile, IoctlDeviceInfo, {}, lInfo, sizeof(lInfo)).mOk);
  IP::IPAddress lHost;
  memcpy(lHost.mBytes, lInfo + 7, 4);

  std::vector<uint8_t> lFrame = EcDatagram(20200, 1000);
  UDP lUdp(lFrame.data());
  lUdp.Init(Ethernet::EthAddress{{0x02, 0x84, 0, 0, 0, 0x30}},
            Ethernet::EthAddress{{0x00, 0x1B, 0x21, 0x80, 0x84, 1}}, IP::IPAddress{{192, 168, 2, 30}}, lHost,
            3956, 20200, 1000);
  for (uint32_t i = 0; i < 1000; ++i) lUdp.GetUDPData()[i] = uint8_t(i);
  lBench.mDevice->Window().OnFrame(qvp::nic::Frame{
      .mData = lFrame.data(), .mCaptured = uint32_t(lFrame.size()), .mLength = uint32_t(lFrame.size())});

  std::vector<uint8_t> lBuffer(200, 0xEE);
  qvp::ScopedToken lToken(lBuffer.data(), 100);
  IoctlEnginePacket lRecord;
  lRecord.mWord0 = lToken.Get();
  lRecord.mWord1 = 100;
  lRecord.mWord2 = 10000;  // a bound, not a pace: the datagram is there once the receive pass ran
  std::vector<uint8_t> lIn(IoctlEnginePacket::SIZE);
  lRecord.Encode(lIn.data());
  uint8_t lOut[IoctlEnginePacket::SIZE] = {};
  const ControlResult lReceived = SendControl(*lFile, IoctlEnginePacketReceive, lIn, lOut, sizeof(lOut));
  ASSERT_TRUE(lReceived.mOk) << lReceived.mStatus;
  EXPECT_EQ(32u, lReceived.mBytes);
  IoctlEnginePacket lAnswer;
  ASSERT_TRUE(lAnswer.Decode(lOut, sizeof(lOut)));
  EXPECT_EQ(1000u, lAnswer.mWord0);
  EXPECT_EQ(0, memcmp(lOut + 4, IP::IPAddress{{192, 168, 2, 30}}.mBytes, 4));
  EXPECT_EQ(3956u, lAnswer.mWord2 & 0xFFFF);
  EXPECT_EQ(20200u, lAnswer.mWord2 >> 16);
  EXPECT_EQ(99u, lBuffer[99]);
  EXPECT_EQ(0xEEu, lBuffer[100]);

  // A payload of the transmit buffer's size: 42 header bytes too many.
  std::vector<uint8_t> lPayload(4096, 1);
  qvp::ScopedToken lPayloadToken(lPayload.data(), uint32_t(lPayload.size()));
  IoctlEnginePacket lSend;
  lSend.mWord0 = lPayloadToken.Get();
  lSend.mWord1 = 4096 - 41;
  lSend.mPort12 = 40000;
  lSend.mPort14 = 20200;
  lSend.Encode(lIn.data());
  memcpy(lIn.data() + 8, IP::IPAddress{{192, 168, 2, 30}}.mBytes, 4);
  const uint32_t lBefore = lBench.mFrames.load();
  const ControlResult lSent = SendControl(*lFile, IoctlEnginePacketSend, lIn);
  EXPECT_EQ(QV_STATUS_INVALID_ARGUMENT, lSent.mStatus);
  EXPECT_EQ(lBefore, lBench.mFrames.load());
}
