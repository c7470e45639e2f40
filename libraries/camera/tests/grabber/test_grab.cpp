// Single grabs against the simulated device: the three forms, the grab-control command on the wire,
// the device channel, the refusals, the wait without an event, a stalled device and a frame smaller
// than the image.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvEvent.h"
#include "QvGrabber.h"
#include "QvGrabberStream.h"
#include "grabber/QvGrabberInternal.h"
#include "QvImageBuffer.h"
#include "QvMemoryManager.h"
#include "QvPatternGenerator.h"
#include "QvPerfMonitor.h"
#include "QvSimpleBuffer.h"
#include "grabber_bench.h"
#include "qv_address.h"
#include "qv_wait.h"

using grabbertest::GrabberBench;
using grabbertest::IMAGE_HEIGHT;
using grabbertest::IMAGE_WIDTH;

namespace {

constexpr uint32_t kImageSize = IMAGE_WIDTH * IMAGE_HEIGHT;
const QvChannel kChannel0(0, QvString());

// What the device sends as the frame whose counter the received frame carries.
std::vector<uint8_t> Sent(const uint8_t* aReceived) {
  std::vector<uint8_t> lFrame(kImageSize);
  const uint32_t lCounter = uint32_t(aReceived[0]) | uint32_t(aReceived[1]) << 8 |
                            uint32_t(aReceived[2]) << 16 | uint32_t(aReceived[3]) << 24;
  QvPatternGenerator::FillFrame(lFrame.data(), kImageSize, IMAGE_WIDTH, 1, QvPatternGenerator::RAMP,
                                lCounter);
  return lFrame;
}

// The grab-control commands that reached the device's data ports.
std::vector<std::pair<unsigned short, std::vector<uint8_t>>> GrabControls(GrabberBench& aBench) {
  std::vector<std::pair<unsigned short, std::vector<uint8_t>>> lCommands;
  for (auto& lDatagram : aBench.DataDatagrams())
    if (lDatagram.second.size() == GrabControlCommand::SIZE && lDatagram.second[0] == OPCODE_ACTION)
      lCommands.push_back(lDatagram);
  return lCommands;
}

class Grab : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(kImageSize, mGrabber.GetSizeX() * mGrabber.GetSizeY());
  }
  GrabberBench mBench{qvtest::OwnAddress("127.42.2."), {.mImages = true}};
  QvGrabber mGrabber{false, 0};
};

TEST_F(Grab, EachFormReceivesTheFrameTheDeviceSent) {
  enum Form { RAW, SIMPLE, IMAGE };
  for (Form lForm : {RAW, SIMPLE, IMAGE}) {
    SCOPED_TRACE(lForm);
    std::vector<uint8_t> lMemory(kImageSize, 0xEE);
    const uint8_t* lReceived = lMemory.data();
    QvImageBuffer lImages(IMAGE_WIDTH, IMAGE_HEIGHT);
    void* lRead = nullptr;
    uint32_t lReadSize = 0;
    if (lForm == RAW) {
      QvSharedMemory lShared;
      ASSERT_EQ(QV_RESULT_OK,
                mGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, lShared, 0, nullptr))
          << qvtest::LastError(mGrabber);
    } else if (lForm == SIMPLE) {
      QvSimpleBuffer lSimple(lMemory.data(), kImageSize, 7);
      ASSERT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lSimple, 0)) << qvtest::LastError(mGrabber);
      EXPECT_EQ(kImageSize, lSimple.GetSharedMemory().GetSharedMemory().Size);
    } else {
      ASSERT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lImages, 0)) << qvtest::LastError(mGrabber);
      ASSERT_EQ(QV_RESULT_OK, lImages.LockForRead(&lRead, &lReadSize, QvBuffer::FLAG_NO_WAIT));
      EXPECT_EQ(kImageSize, lReadSize);
      lReceived = static_cast<const uint8_t*>(lRead);
    }
    EXPECT_EQ(Sent(lReceived), std::vector<uint8_t>(lReceived, lReceived + kImageSize));
    if (lRead != nullptr) lImages.SignalReadEnd();
  }
  EXPECT_EQ(0u, mGrabber.GetPerformanceMonitor(kChannel0).GetBadImageCount());
}

TEST_F(Grab, TheGrabControlCommandCarriesTheChannelsWord) {
  struct Case {
    uint32_t mFlags;
    uint8_t mWord[4];
  };
  const Case kCases[] = {
      {.mFlags = 0, .mWord = {0x01, 0x80, 0xFF, 0x4F}},
      {.mFlags = QvGrabber::FLAG_NO_FLUSH, .mWord = {0x01, 0x00, 0xFF, 0x4F}},
  };
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(4095)));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::PIPE_COUNT, uint32_t(2)));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mFlags);
    mBench.Forget();
    std::vector<uint8_t> lMemory(kImageSize);
    ASSERT_EQ(QV_RESULT_OK,
              mGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, nullptr, c.mFlags, nullptr))
        << qvtest::LastError(mGrabber);
    const auto lCommands = GrabControls(mBench);
    ASSERT_EQ(1u, lCommands.size());
    EXPECT_EQ(DEVICE_PORT_DATA, lCommands[0].first);
    const std::vector<uint8_t>& b = lCommands[0].second;
    const std::vector<uint8_t> lExpected = {0x09, 0x01, b[2], b[3],       0x04,       0x00,       0x1C,
                                            0x00, 0x00, 0x00, c.mWord[0], c.mWord[1], c.mWord[2], c.mWord[3]};
    EXPECT_EQ(lExpected, b);
    const uint32_t lWord =
        uint32_t(c.mWord[0]) | c.mWord[1] << 8 | c.mWord[2] << 16 | uint32_t(c.mWord[3]) << 24;
    EXPECT_EQ(lWord, mBench.ImageChannel().GetGrabControlLog().back());
    EXPECT_EQ(lWord, mBench.Register(0x1C));
  }
}

TEST(GrabChannel, TheSingleModeChannelIDShiftsTheDeviceChannel) {
  GrabberBench lBench("127.42.3.1", {.mChannels = 3, .mExtraPort = DEVICE_PORT_DATA + 2});
  QvGrabber lGrabber(false, 2);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  std::vector<uint8_t> lMemory(kImageSize);
  QvResultEvent lEvent(true, false);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Grab(kChannel0, lMemory.data(), kImageSize, &lEvent, nullptr,
                                        QvGrabber::FLAG_NO_WAIT, nullptr))
      << qvtest::LastError(lGrabber);
  EXPECT_TRUE(qvtest::Eventually([&] { return !GrabControls(lBench).empty(); })) << "no grab control arrived";
  const auto lCommands = GrabControls(lBench);
  ASSERT_EQ(1u, lCommands.size());
  EXPECT_EQ(DEVICE_PORT_DATA + 2, lCommands[0].first);
  EXPECT_EQ(QV_RESULT_OK, lGrabber.AbortGrab(kChannel0));
  EXPECT_NE(QV_RESULT_OK, lEvent.WaitUntilSignaled());
}

// The device sends its heartbeats on the channels of its own numbering: a single-mode grabber on device
// channel 2 keeps that channel's stream alive, not device channel 0's.
TEST(GrabChannel, AContinuousStreamKeepsItsDeviceChannelAlive) {
  GrabberBench lBench("127.42.3.2", {.mChannels = 3, .mExtraPort = DEVICE_PORT_DATA + 2});
  QvGrabber lGrabber(false, 2);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvDevice& lDevice = lGrabber.GetDevice();
  ASSERT_EQ(0u, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT));
  // Started at once, and armed for a grab that starts the stream itself.
  ASSERT_EQ(QV_RESULT_OK, lGrabber.StartContinuous(kChannel0, true, 0)) << qvtest::LastError(lGrabber);
  EXPECT_EQ(1u << 2, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.StopContinuous(kChannel0)) << qvtest::LastError(lGrabber);
  EXPECT_EQ(0u, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.StartContinuous(kChannel0, false, 0)) << qvtest::LastError(lGrabber);
  std::vector<uint8_t> lMemory(kImageSize);
  QvResultEvent lEvent(true, false);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Grab(kChannel0, lMemory.data(), kImageSize, &lEvent, nullptr,
                                        QvGrabber::FLAG_NO_WAIT, nullptr))
      << qvtest::LastError(lGrabber);
  EXPECT_EQ(1u << 2, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT));
  ASSERT_EQ(QV_RESULT_OK, lGrabber.StopContinuous(kChannel0)) << qvtest::LastError(lGrabber);
  EXPECT_EQ(0u, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT));
  EXPECT_EQ(QV_RESULT_OK, lGrabber.AbortGrab(kChannel0));
  EXPECT_NE(QV_RESULT_OK, lEvent.WaitUntilSignaled());
}

// Every announced channel takes grab control on its own data port and sends its own frames.
TEST(GrabChannel, EachDeviceChannelSendsItsOwnFrames) {
  GrabberBench lBench("127.43.1.1", {.mChannels = 3, .mImages = true});
  for (uint32_t lChannel : {1u, 2u}) {
    SCOPED_TRACE(lChannel);
    lBench.Forget();
    QvGrabber lGrabber(false, lChannel);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    std::vector<uint8_t> lMemory(kImageSize, 0xEE);
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, nullptr, 0, nullptr))
        << qvtest::LastError(lGrabber);
    std::vector<uint8_t> lSent = Sent(lMemory.data());
    lSent[4] = uint8_t(lChannel);
    lSent[5] = lSent[6] = lSent[7] = 0;
    EXPECT_EQ(lSent, lMemory) << "not the frame of channel " << lChannel;
    const auto lCommands = GrabControls(lBench);
    ASSERT_EQ(1u, lCommands.size());
    EXPECT_EQ(DEVICE_PORT_DATA + lChannel, lCommands[0].first);
    const uint32_t lWord = GetLE32(lCommands[0].second.data() + HDR_SIZE);
    EXPECT_EQ(std::vector<uint32_t>{lWord}, lBench.ImageChannel(lChannel).GetGrabControlLog());
    EXPECT_EQ(lWord, lBench.ImageChannel(lChannel).GetGrabControlRegister());
  }
  EXPECT_TRUE(lBench.ImageChannel(0).GetGrabControlLog().empty()) << "channel 0 took another's word";
}

TEST(GrabChannel, AStopWordOnOneChannelLeavesTheOthersSending) {
  GrabberBench lBench("127.43.2.9", {.mChannels = 2, .mImages = true});
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  const QvChannel lDeviceChannel1(1, QvString());
  QvEngineGrabber& lChannel1 = lBench.ImageChannel(1);
  // A trigger that waits on channel 1, then the stop word that drops it.
  lChannel1.SetSending(false);
  for (uint32_t lWord : {1u, 0u}) {
    const GrabControlCommand lCommand = GrabControlCommand::Make(uint16_t(7 + lWord), lWord);
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.GetDevice().SendData(lDeviceChannel1, &lCommand, GrabControlCommand::SIZE));
  }
  EXPECT_TRUE(qvtest::Eventually([&] { return lChannel1.GetGrabControlLog().size() == 2; }))
      << "the grab-control words did not reach channel 1";
  EXPECT_EQ((std::vector<uint32_t>{1, 0}), lChannel1.GetGrabControlLog());
  EXPECT_EQ(0u, lChannel1.GetGrabControlRegister());
  lChannel1.SetSending(true);

  std::vector<uint8_t> lMemory(kImageSize, 0xEE);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, nullptr, 0, nullptr))
      << qvtest::LastError(lGrabber);
  EXPECT_EQ(Sent(lMemory.data()), lMemory);
  EXPECT_EQ(1u, lBench.ImageChannel(0).GetGrabControlLog().size());
  EXPECT_EQ(lBench.ImageChannel(0).GetGrabControlLog().back(), lBench.Register(0x1C));
}

TEST(GrabRefusals, TheRefusalsComeInTheirOrderAndSendNothing) {
  GrabberBench lBench("127.42.4.1", {.mImages = true});
  QvGrabber lConnected(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lConnected.Connect(lBench.Config(), 0)) << qvtest::LastError(lConnected);
  QvGrabber lIdle(false, 0);
  uint8_t lByte = 0;
  struct Case {
    QvGrabber* mGrabber;
    uint32_t mChannel;
    uint8_t* mBuffer;
    uint32_t mSize;
    QvResult mResult;
    const char* mMessage;
  };
  const Case kCases[] = {
      {&lIdle, 1, nullptr, 0, QV_RESULT_INVALID_ARGUMENT, "Invalid channel"},
      {&lConnected, 1, &lByte, 1, QV_RESULT_INVALID_ARGUMENT, "Invalid channel"},
      {&lIdle, 0, nullptr, 0, QV_RESULT_NOT_CONNECTED, "Grabber is not connected to device"},
      {&lConnected, 0, nullptr, 0, QV_RESULT_INVALID_ARGUMENT, "Buffer cannot be NULL!"},
      {&lConnected, 0, &lByte, 0, QV_RESULT_INVALID_ARGUMENT, "Buffer must be larger that 0 bytes!"},
  };
  lBench.Forget();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mMessage);
    const QvChannel lChannel(c.mChannel, QvString());
    // The event completes with the refusal: a buffer's frame waiting on it is not held for ever.
    QvResultEvent lDone(true, false);
    EXPECT_EQ(c.mResult, c.mGrabber->Grab(lChannel, c.mBuffer, c.mSize, &lDone, nullptr,
                                          QvGrabber::FLAG_NO_WAIT, nullptr));
    EXPECT_EQ(c.mMessage, qvtest::LastError(*c.mGrabber));
    EXPECT_EQ(c.mResult, lDone.WaitUntilSignaled(0u));
  }
  QvImageBuffer lImages(IMAGE_WIDTH, IMAGE_HEIGHT);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConnected.Grab(QvChannel(1, QvString()), lImages, 0));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lIdle.Grab(kChannel0, lImages, 0));
  // A depth without a size: refused before a frame is locked.
  ASSERT_EQ(QV_RESULT_OK, lConnected.SetPixelDepth(9));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lConnected.Grab(kChannel0, lImages, 0));
  EXPECT_EQ("Unexpected pixel width", qvtest::LastError(lConnected));
  void* lFrame = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  EXPECT_EQ(QV_RESULT_OK, lImages.LockForWrite(&lFrame, &lEvent, &lID, 0, nullptr))
      << "a frame stayed locked";
  lImages.SignalWriteEnd(lID);
  EXPECT_TRUE(GrabControls(lBench).empty());
  EXPECT_EQ(0u, lConnected.GetPerformanceMonitor(kChannel0).GetBadImageCount());
}

TEST_F(Grab, WithoutAnEventNoWaitStillWaits) {
  std::vector<uint8_t> lMemory(kImageSize, 0xEE);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, nullptr,
                                        QvGrabber::FLAG_NO_WAIT, nullptr))
      << qvtest::LastError(mGrabber);
  // Returned only once the image was in.
  EXPECT_EQ(Sent(lMemory.data()), lMemory);
}

// A device that answers but sends no image: the grab ends by its time-out, counts one bad image, and
// its message names the time-out that expired with its value (the first-packet time-out when one is
// set, else the request time-out, which then bounds the wait for the first packet as well).
TEST(GrabStalled, AStalledDeviceTimesOutAndNamesTheTimeOut) {
  struct Case {
    uint32_t mFirstPacket, mRequest;
    const char* mMessage;
  };
  for (const Case& lCase :
       {Case{100, 60000, "Error while grabbing image: the first-packet time-out of 100 ms expired"},
        Case{0, 100, "Error while grabbing image: the request time-out of 100 ms expired"}}) {
    SCOPED_TRACE(lCase.mMessage);
    // Made first so that it outlives the grabber: the link's threads may still be reading it when the
    // scope below has already put the system's clock back.
    qvp::TestClock lClock;
    GrabberBench lBench("127.42.5.1", {.mImages = true});
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    // The device keeps answering commands but sends no image.
    lBench.ImageChannel().SetSending(false);
    QvDevice& lDevice = lGrabber.GetDevice();
    ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::FIRST_PACKET_TIMEOUT, lCase.mFirstPacket));
    ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::REQUEST_TIMEOUT, lCase.mRequest));
    // From here the clock moves only when told to, starting where the system's stands.
    lClock.Advance100ns(qvp::SystemClock().Now100ns() - lClock.Now100ns());
    qvp::ScopedClock lScoped(lClock);
    std::vector<uint8_t> lMemory(kImageSize);
    std::atomic<bool> lDone{false};
    QvResult lResult = QV_RESULT_OK;
    std::thread lGrab([&] {
      lResult = lGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, nullptr, 0, nullptr);
      lDone = true;
    });
    // Past the time-out the clock creeps (the engine's threads wait on it), so that the grab's wait stays
    // short of the answer time-out however late the grabbing thread sees its end: a silent device could
    // have ended the grab after that.
    ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::ANSWER_TIMEOUT, uint32_t(32767)));
    const uint32_t lTimeOut = lCase.mFirstPacket != 0 ? lCase.mFirstPacket : lCase.mRequest;
    uint32_t lAdvanced = 0;
    const bool lEnded = qvtest::Eventually([&] {
      if (lDone) return true;
      const uint32_t lStep = lAdvanced <= lTimeOut ? 10 : 1;
      lClock.AdvanceMs(lStep);
      lAdvanced += lStep;
      return false;
    });
    lGrab.join();
    ASSERT_TRUE(lEnded) << "the grab never timed out";
    EXPECT_EQ(QV_RESULT_TIMEOUT, lResult);
    EXPECT_EQ(lCase.mMessage, qvtest::LastError(lGrabber));
    EXPECT_EQ(1u, lGrabber.GetPerformanceMonitor(kChannel0).GetBadImageCount());
    EXPECT_EQ(1u, lBench.ImageChannel().GetGrabControlLog().size());
  }
}

// Two channels change their bits of the device's heartbeat mask at once: neither change is lost.
TEST_F(Grab, HeartbeatBitsOfTwoChannelsChangeTogether) {
  QvGrabberInternal& lInternal = *mGrabber.GetInternal();
  auto lToggle = [&](uint32_t aChannel) {
    for (int i = 0; i < 20; ++i) {
      lInternal.SetHeartbeatChannel(aChannel, true);
      lInternal.SetHeartbeatChannel(aChannel, false);
    }
    lInternal.SetHeartbeatChannel(aChannel, true);
  };
  std::thread lFirst(lToggle, 1), lSecond(lToggle, 2);
  lFirst.join();
  lSecond.join();
  EXPECT_EQ(6u, mGrabber.GetDevice().GetParameterInt(device_parameter::ENABLE_HEARTBEAT) & 6u);
}

// Frames with guard bytes behind them: whatever the receive does, it stays inside the frame.
class GuardedMemory : public QvMemoryManager {
 public:
  static constexpr uint32_t GUARD = 256;
  ~GuardedMemory() override {
    for (auto& lBlock : mBlocks) delete[] lBlock.first;
  }
  QvResult Acquire(unsigned char** aBuffer, uint32_t aSize) override {
    unsigned char* lBlock = new unsigned char[aSize + GUARD];
    std::fill(lBlock, lBlock + aSize + GUARD, 0xEE);
    mBlocks[lBlock] = aSize;
    *aBuffer = lBlock;
    return QV_RESULT_OK;
  }
  QvResult Release(unsigned char*, uint32_t) override { return QV_RESULT_OK; }
  QvResult Flush() override { return QV_RESULT_OK; }
  uint32_t GetMaximumBufferCount() override { return 16; }
  bool GuardsIntact() const {
    for (const auto& [lBlock, lSize] : mBlocks)
      if (std::any_of(lBlock + lSize, lBlock + lSize + GUARD, [](unsigned char b) { return b != 0xEE; }))
        return false;
    return !mBlocks.empty();
  }

 private:
  std::map<unsigned char*, uint32_t> mBlocks;
};

TEST_F(Grab, AFrameSmallerThanTheImageIsNotWrittenPastItsEnd) {
  GuardedMemory lMemory;
  {
    QvImageBuffer lImages(IMAGE_WIDTH, IMAGE_HEIGHT / 2);
    ASSERT_EQ(QV_RESULT_OK, lImages.SetMemoryManager(lMemory));
    // The device sends the whole image; only what fits may land.
    mGrabber.Grab(kChannel0, lImages, 0);
    lImages.Wait();
    EXPECT_TRUE(lMemory.GuardsIntact());
    lImages.ResetMemoryManager();
  }
}

}  // namespace

// A program of single grabs lets the stream go as it ends when the word in force on the channel is its
// own, through the channel's copy of the grab-control register; another program's word is left.
TEST(GrabChannel, LetStreamGoSendsTheStopWordOnlyOverTheGrabbersOwnWord) {
  GrabberBench lBench(qvtest::OwnAddress("127.43."), {.mChannels = 2, .mImages = true});
  QvGrabber lGrabber(false, 1);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvEngineGrabber& lChannel1 = lBench.ImageChannel(1);
  std::vector<uint8_t> lMemory(kImageSize, 0xEE);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Grab(kChannel0, lMemory.data(), kImageSize, nullptr, nullptr, 0, nullptr))
      << qvtest::LastError(lGrabber);
  EXPECT_EQ(qv_stream_rule::Holder::kThisProgram, LookAtStream(lGrabber, kChannel0).mHolder);

  ASSERT_EQ(QV_RESULT_OK, LetStreamGo(lGrabber, kChannel0)) << qvtest::LastError(lGrabber);
  ASSERT_TRUE(qvtest::Eventually([&] { return lChannel1.GetGrabControlLog().size() == 2; }))
      << "no word let the stream go";
  EXPECT_FALSE(GrabControlAsksForImages(lChannel1.GetGrabControlRegister()));
  EXPECT_EQ(qv_stream_rule::Holder::kNobody, LookAtStream(lGrabber, kChannel0).mHolder);

  // Another program's word on channel 1: left in force.
  constexpr uint32_t kOther = GRAB_CONTROL_CONTINUOUS | 5;
  const GrabControlCommand lCommand = GrabControlCommand::Make(77, kOther);
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SendData(QvChannel(1, QvString()), &lCommand, GrabControlCommand::SIZE));
  ASSERT_TRUE(qvtest::Eventually([&] { return lChannel1.GetGrabControlRegister() == kOther; }));
  EXPECT_EQ(qv_stream_rule::Holder::kAnother, LookAtStream(lGrabber, kChannel0).mHolder);
  ASSERT_EQ(QV_RESULT_OK, LetStreamGo(lGrabber, kChannel0)) << qvtest::LastError(lGrabber);
  // A marker word after it on the same link: whatever LetStreamGo sent came before it.
  constexpr uint32_t kMarker = GRAB_CONTROL_CONTINUOUS | 6;
  const GrabControlCommand lMarker = GrabControlCommand::Make(78, kMarker);
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SendData(QvChannel(1, QvString()), &lMarker, GrabControlCommand::SIZE));
  ASSERT_TRUE(qvtest::Eventually([&] { return lChannel1.GetGrabControlRegister() == kMarker; }));
  const std::vector<uint32_t> lLog = lChannel1.GetGrabControlLog();
  ASSERT_EQ(4u, lLog.size()) << "the other program's word was stopped";
  EXPECT_EQ(kOther, lLog[2]);

  // A look under way as the program sends its first word (a grab that begins beside a look thread):
  // the word read is the one the program sent during the read, so it is the program's own, not another
  // program's (which would end the grab).
  uint32_t lOwnCalls = 0;
  const auto lOwnWordSentDuringTheRead = [&] { return lOwnCalls++ == 0 ? 0u : kMarker; };
  EXPECT_EQ(qv_stream_rule::Holder::kThisProgram,
            qv_stream_rule::LookAtStream(lGrabber.GetDevice(), 1, lOwnWordSentDuringTheRead).mHolder);
  EXPECT_EQ(qv_stream_rule::Holder::kAnother, qv_stream_rule::LookAtStream(lGrabber.GetDevice(), 1, 0u).mHolder);
  lChannel1.SetSending(false);
}
