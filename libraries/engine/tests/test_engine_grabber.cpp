// The engine grabber on an engine without a network: image registers, the grab-control action and its
// triggers, the destination of each image, the buffer-size guard against register 12, the shared
// memory block, the pattern of the generator, and the flat interface. Trigger waits that must time out
// run on the test clock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <qvp/clock.h>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngine.h"
#include "QvEngineGrabber.h"
#include "QvEngineSharedMemory.h"
#include "QvEvent.h"
#include "LittleEndian.h"
#include "QvPatternGenerator.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "udp_client.h"

using qvtest::Bytes;
using qvtest::Command;
using qvtest::LE32;

namespace {

// Keeps the sends it is asked for; answers commands where the transport would send them.
class SendEngine : public QvEngine {
 public:
  using QvEngine::ProcessPacket;

  struct Send {
    const void* mBuffer;
    uint32_t mSize;
    uint32_t mAddress;
    unsigned short mPort;
  };
  std::vector<Send> mSends;
  std::vector<Bytes> mAnswers;
  QvResult mSendResult = QV_RESULT_OK;

  QvResult Connect(const QvAdapterID&) override { return QV_RESULT_NOT_SUPPORTED; }
  QvResult SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t aAddress, unsigned short aPort,
                    QvResultEvent* aEvent, QvEngineSharedMemory*, bool) override {
    mSends.push_back(Send{aBuffer, aBufferSize, aAddress, aPort});
    if (mSendResult == QV_RESULT_OK) aEvent->Signal(QV_RESULT_OK);
    return mSendResult;
  }
  // A packet from aAddress:aPort to the data port (or another device port).
  void Feed(const Bytes& aPacket, const char* aAddress = "127.0.0.9", unsigned short aPort = 40000,
            unsigned short aDstPort = DEVICE_PORT_DATA) {
    ProcessPacket(aPacket.data(), uint32_t(aPacket.size()), aDstPort, qvtest::AddressOf(aAddress), aPort);
  }
  uint32_t Register(uint32_t aAddress) {
    uint32_t lValue = 0;
    ReadRegister(aAddress, &lValue);
    return lValue;
  }

 protected:
  QvResult GetAddresses(unsigned char*, unsigned char*) override { return QV_RESULT_NOT_CONNECTED; }
  QvResult ReceivePacket(unsigned char*, uint32_t*, unsigned short*, uint32_t*, unsigned short*) override {
    return QV_RESULT_DRIVER_ERROR;
  }
  QvResult SendPacket(const unsigned char* aData, uint32_t aDataSize, uint32_t, unsigned short,
                      unsigned short) override {
    mAnswers.emplace_back(aData, aData + aDataSize);
    return QV_RESULT_OK;
  }
};

Bytes GrabControl(uint32_t aWord, uint16_t aRequestID = 1) {
  return Command(OPCODE_ACTION, aRequestID, 4, ACTION_GRAB_CONTROL, LE32(aWord));
}

struct Grabbing {
  SendEngine mEngine;
  QvEngineGrabber mGrabber;
  std::vector<uint8_t> mBuffer = std::vector<uint8_t>(640 * 480 * 4);
  QvResultEvent mEvent{true, false};

  Grabbing() { EXPECT_EQ(QV_RESULT_OK, mGrabber.Connect(&mEngine)); }
  ~Grabbing() { mGrabber.Disconnect(); }
  QvResult Send(uint32_t aTimeout = 0) {
    return mGrabber.SendData(mBuffer.data(), aTimeout, &mEvent, nullptr, false);
  }
};

}  // namespace

TEST(EngineGrabber, ImageSizeRegisters) {
  struct Case {
    uint32_t mWidth, mHeight, mBytes;
    QvResult mResult;
    uint32_t mSize, mFormat;
  };
  const Case kCases[] = {
      {640, 480, 1, QV_RESULT_OK, 640 * 480, 0},
      {640, 480, 2, QV_RESULT_OK, 640 * 480 * 2, 0x400000},
      {1024, 768, 4, QV_RESULT_OK, 1024 * 768 * 4, 0x800000},
      {32, 2, 3, QV_RESULT_OK, 192, 0x600000},
      {4, 4, 3, QV_RESULT_INVALID_ARGUMENT, 0, 0},
      {0, 480, 1, QV_RESULT_INVALID_ARGUMENT, 0, 0},
      // A product past 32 bits is refused, not wrapped to a small size.
      {65536, 65536, 1, QV_RESULT_INVALID_ARGUMENT, 0, 0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(std::to_string(lCase.mWidth) + "x" + std::to_string(lCase.mHeight) + "x" +
                 std::to_string(lCase.mBytes));
    Grabbing lGrabbing;
    SendEngine& lEngine = lGrabbing.mEngine;
    lEngine.WriteRegister(REGISTER_WIDTH, 7u);
    EXPECT_EQ(lCase.mResult, lGrabbing.mGrabber.SetImageSize(lCase.mWidth, lCase.mHeight, lCase.mBytes));
    if (lCase.mResult != QV_RESULT_OK) {
      QvErrorInfo lInfo;
      lGrabbing.mGrabber.GetErrorInfo(&lInfo);
      EXPECT_STREQ("Invalid image size", lInfo.mMessage);
      EXPECT_EQ(7u, lEngine.Register(16));  // nothing written
      continue;
    }
    EXPECT_EQ(lCase.mSize, lEngine.Register(12));
    EXPECT_EQ(lCase.mWidth, lEngine.Register(16));
    EXPECT_EQ(lCase.mHeight, lEngine.Register(20));
    EXPECT_EQ(lCase.mFormat, lEngine.Register(24));
  }
}

TEST(EngineGrabber, ConnectSetsTheResetImageThatAHostReads) {
  SendEngine lEngine;
  QvEngineGrabber lGrabber;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabber.Connect(static_cast<QvEngine*>(nullptr)));
  QvErrorInfo lInfo;
  lGrabber.GetErrorInfo(&lInfo);
  EXPECT_STREQ("aEngine parameter is not valid!", lInfo.mMessage);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lEngine));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.Connect(lEngine));
  lEngine.Feed(Command(OPCODE_READ_REGISTERS, 3, 8, 16), "127.0.0.9", 40000, DEVICE_PORT_COMMAND);
  ASSERT_EQ(1u, lEngine.mAnswers.size());
  EXPECT_EQ((Bytes{4, 0, 3, 0, 8, 0, 16, 0, 0, 0, 0x80, 0x02, 0, 0, 0xE0, 0x01, 0, 0}), lEngine.mAnswers[0]);
  // A module reset from the host returns the registers to 640 x 480, one byte per pixel.
  lGrabber.SetImageSize(1024, 768, 2);
  lEngine.Feed(Command(OPCODE_ACTION, 4, 0, ACTION_MODULE_RESET), "127.0.0.9", 40000, DEVICE_PORT_COMMAND);
  EXPECT_EQ(640u * 480, lEngine.Register(12));
  EXPECT_EQ(0u, lEngine.Register(24));
  EXPECT_EQ(QV_RESULT_OK, lGrabber.Disconnect());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabber.Disconnect());
}

TEST(EngineGrabber, TriggersFromGrabControl) {
  Grabbing lGrabbing;
  SendEngine& lEngine = lGrabbing.mEngine;
  // Quantity 0 releases nothing, other actions change nothing, and a grab control without its word
  // is not read past its end.
  lEngine.Feed(GrabControl(0));
  lEngine.Feed(Command(OPCODE_ACTION, 2, 4, 27, LE32(5)));
  lEngine.Feed(Command(OPCODE_ACTION, 3, 0, ACTION_GRAB_CONTROL));
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.mEvent.GetResult());
  EXPECT_TRUE(lEngine.mSends.empty());

  // Quantity 3: three sends pass, each to the host that asked, with register 12's size.
  lEngine.Feed(GrabControl(3), "127.0.0.7", 41000);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send()) << i;
  ASSERT_EQ(3u, lEngine.mSends.size());
  EXPECT_EQ(qvtest::AddressOf("127.0.0.7"), lEngine.mSends[0].mAddress);
  EXPECT_EQ(41000, lEngine.mSends[0].mPort);
  EXPECT_EQ(640u * 480, lEngine.mSends[0].mSize);
  EXPECT_EQ(lGrabbing.mBuffer.data(), lEngine.mSends[0].mBuffer);

  // The fourth waits for its time-out, on the clock in force, and fails with 30 on the event too.
  {
    qvp::TestClock lClock;
    qvp::ScopedClock lScoped(lClock);
    auto lFourth = std::async(std::launch::async, [&] { return lGrabbing.Send(500); });
    ASSERT_TRUE(qvtest::Eventually([&] {
      lClock.AdvanceMs(100);
      return lFourth.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "the trigger wait did not end on its clock";
    EXPECT_EQ(QV_RESULT_TIMEOUT, lFourth.get());
  }
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.mEvent.GetResult());
  EXPECT_EQ(3u, lEngine.mSends.size());

  // Continuous: every send passes until ClearTrigger; the last grab control's host gets the images.
  lEngine.Feed(GrabControl(QvEngineGrabber::GRAB_CONTINUOUS), "127.0.0.8", 42000);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send()) << i;
  EXPECT_EQ(qvtest::AddressOf("127.0.0.8"), lEngine.mSends.back().mAddress);
  lGrabbing.mGrabber.ClearTrigger();
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());

  // A failed send of the engine ends continuous mode.
  lEngine.Feed(GrabControl(QvEngineGrabber::GRAB_CONTINUOUS));
  lEngine.mSendResult = QV_RESULT_NOT_CONNECTED;
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lGrabbing.Send());
  lEngine.mSendResult = QV_RESULT_OK;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());
}

TEST(EngineGrabber, GrabControlWordsAreKeptLoggedAndAStopWordDropsPendingTriggers) {
  Grabbing lGrabbing;
  SendEngine& lEngine = lGrabbing.mEngine;
  struct Step {
    uint32_t mWord;
    int mSendsThatPass;  // then one more times out
  };
  const Step kSteps[] = {
      {.mWord = 0x4FFF8003, .mSendsThatPass = 0},  // three pending, dropped by the stop below
      {.mWord = 0x4FFF0000, .mSendsThatPass = 0},  // count 0, bit 31 clear: stop
      {.mWord = 0x00008002, .mSendsThatPass = 2},
  };
  std::vector<uint32_t> lLogged;
  for (const Step& lStep : kSteps) {
    SCOPED_TRACE(lStep.mWord);
    lEngine.Feed(GrabControl(lStep.mWord));
    lLogged.push_back(lStep.mWord);
    EXPECT_EQ(lStep.mWord, lEngine.Register(REGISTER_GRAB_CONTROL));
    if (lStep.mWord == 0x4FFF8003) continue;
    for (int i = 0; i < lStep.mSendsThatPass; ++i) EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send()) << i;
    EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());
  }
  EXPECT_EQ(lLogged, lGrabbing.mGrabber.GetGrabControlLog());
  lGrabbing.mGrabber.ClearGrabControlLog();
  EXPECT_TRUE(lGrabbing.mGrabber.GetGrabControlLog().empty());
}

// Each data channel keeps its own word at its address (register 28 | channel << 16), as a host that
// looks at who has the stream reads it over the command port; a channel's word starts and stops that
// channel's stream only.
TEST(EngineGrabber, EachChannelKeepsItsOwnWordAndItDrivesThatChannelAlone) {
  Grabbing lGrabbing;
  SendEngine& lEngine = lGrabbing.mEngine;
  QvEngineGrabber lSecond;
  lSecond.SetChannel(1);
  ASSERT_EQ(QV_RESULT_OK, lSecond.Connect(&lEngine));
  std::vector<uint8_t> lBuffer(640 * 480);
  QvResultEvent lEvent{true, false};
  auto lSendOnSecond = [&] { return lSecond.SendData(lBuffer.data(), 0, &lEvent, nullptr, false); };
  constexpr uint32_t kChannel1 = uint32_t(REGISTER_GRAB_CONTROL) | 1u << 16;
  // The word as the device answers a host's read of aAddress.
  auto lRead = [&](uint32_t aAddress) {
    lEngine.mAnswers.clear();
    lEngine.Feed(Command(OPCODE_READ_REGISTERS, 9, 4, aAddress), "127.0.0.9", 40000, DEVICE_PORT_COMMAND);
    EXPECT_EQ(1u, lEngine.mAnswers.size());
    return lEngine.mAnswers.size() == 1 && lEngine.mAnswers[0].size() == HDR_SIZE + 4
               ? GetLE32(lEngine.mAnswers[0].data() + HDR_SIZE)
               : 0xDEADBEEF;
  };
  EXPECT_EQ(0u, lRead(kChannel1));

  // Channel 1's host asks for images on channel 1's data port: its word, its images, channel 0 untouched.
  lEngine.Feed(GrabControl(QvEngineGrabber::GRAB_CONTINUOUS | 7), "127.0.0.7", 41000, DEVICE_PORT_DATA + 1);
  EXPECT_EQ(QvEngineGrabber::GRAB_CONTINUOUS | 7, lRead(kChannel1));
  EXPECT_EQ(QvEngineGrabber::GRAB_CONTINUOUS | 7, lEngine.Register(kChannel1));
  EXPECT_EQ(0u, lRead(REGISTER_GRAB_CONTROL));
  EXPECT_EQ(QV_RESULT_OK, lSendOnSecond());
  EXPECT_EQ(qvtest::AddressOf("127.0.0.7"), lEngine.mSends.back().mAddress);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());

  // Channel 0's host: its own word, while channel 1's stays.
  lEngine.Feed(GrabControl(QvEngineGrabber::GRAB_CONTINUOUS), "127.0.0.8", 42000);
  EXPECT_EQ(QvEngineGrabber::GRAB_CONTINUOUS, lRead(REGISTER_GRAB_CONTROL));
  EXPECT_EQ(QvEngineGrabber::GRAB_CONTINUOUS | 7, lRead(kChannel1));
  EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send());
  EXPECT_EQ(qvtest::AddressOf("127.0.0.8"), lEngine.mSends.back().mAddress);

  // A word that lets channel 1's stream go stops it alone, and reads back as written.
  lEngine.Feed(GrabControl(0x4FFF0000), "127.0.0.7", 41000, DEVICE_PORT_DATA + 1);
  EXPECT_EQ(0x4FFF0000u, lRead(kChannel1));
  EXPECT_EQ(QV_RESULT_TIMEOUT, lSendOnSecond());
  EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send());
  EXPECT_EQ(QvEngineGrabber::GRAB_CONTINUOUS, lRead(REGISTER_GRAB_CONTROL));
  // The addresses beside it are outside every space.
  EXPECT_EQ(0u, lRead(kChannel1 + 4));
  lSecond.Disconnect();
}

// Each trigger acts by the word that released it, also when a later word came before its send: an image
// to keep is kept, then the read-back sends it, once.
TEST(EngineGrabber, ATriggerKeepsOrReadsBackByTheWordThatReleasedIt) {
  Grabbing lGrabbing;
  SendEngine& lEngine = lGrabbing.mEngine;
  lEngine.Feed(GrabControl(0x1001));  // keep one image
  lEngine.Feed(GrabControl(0x2001));  // send one kept image
  lGrabbing.mBuffer.assign(lGrabbing.mBuffer.size(), 0x5A);
  EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send()) << "kept";
  EXPECT_TRUE(lEngine.mSends.empty());
  lGrabbing.mBuffer.assign(lGrabbing.mBuffer.size(), 0);
  EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send()) << "read back";
  ASSERT_EQ(1u, lEngine.mSends.size());
  ASSERT_EQ(640u * 480, lEngine.mSends[0].mSize);
  EXPECT_EQ(0x5A, static_cast<const uint8_t*>(lEngine.mSends[0].mBuffer)[0]) << "not the kept image";
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());
  EXPECT_EQ(1u, lEngine.mSends.size());
}

TEST(EngineGrabber, TheTapHeightWrittenAtTwelveReadsBackAtSixteen) {
  SendEngine lEngine;
  lEngine.Feed(Command(OPCODE_WRITE_CONFIGS, 1, 2, CONFIG_TAP_HEIGHT, Bytes{0x23, 0x81}), "127.0.0.9", 40001,
               DEVICE_PORT_COMMAND);
  unsigned short lHeight = 0;
  EXPECT_EQ(QV_RESULT_OK, lEngine.ReadConfig(CONFIG_TAP_HEIGHT_READ, &lHeight));
  EXPECT_EQ(0x8123, lHeight);
}

TEST(EngineGrabber, TheSendSwitchHoldsTriggersWhileCommandsAreAnswered) {
  Grabbing lGrabbing;
  SendEngine& lEngine = lGrabbing.mEngine;
  lGrabbing.mGrabber.SetSending(false);
  EXPECT_FALSE(lGrabbing.mGrabber.IsSending());
  lEngine.Feed(GrabControl(1));
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.Send());
  EXPECT_EQ(QV_RESULT_TIMEOUT, lGrabbing.mEvent.GetResult());
  lEngine.Feed(Command(OPCODE_READ_REGISTERS, 5, 4, REGISTER_GRAB_CONTROL), "127.0.0.9", 40001,
               DEVICE_PORT_COMMAND);
  ASSERT_EQ(1u, lEngine.mAnswers.size());
  EXPECT_TRUE(lEngine.mSends.empty());
  // Back on: the trigger kept meanwhile passes.
  lGrabbing.mGrabber.SetSending(true);
  EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send());
  EXPECT_EQ(1u, lEngine.mSends.size());
}

TEST(EngineGrabber, NeverSendsMoreThanTheBufferHolds) {
  Grabbing lGrabbing;
  SendEngine& lEngine = lGrabbing.mEngine;
  ASSERT_EQ(QV_RESULT_OK, lGrabbing.mGrabber.SetImageSize(320, 240, 1));
  // A peer writes a larger size into register 12, or resets the module to 640 x 480.
  const Bytes kBigger[] = {
      Command(OPCODE_WRITE_REGISTERS, 5, 4, 12, LE32(320 * 240 + 32)),
      Command(OPCODE_ACTION, 6, 0, ACTION_MODULE_RESET),
  };
  for (const Bytes& lCommand : kBigger) {
    lEngine.Feed(lCommand, "127.0.0.9", 40000, DEVICE_PORT_COMMAND);
    lEngine.Feed(GrabControl(1));
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabbing.Send());
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lGrabbing.mEvent.GetResult());
  }
  EXPECT_TRUE(lEngine.mSends.empty());
  // A smaller size is sent as it is.
  lEngine.WriteRegister(REGISTER_IMAGE_SIZE, uint32_t(320 * 240 - 64));
  lEngine.Feed(GrabControl(1));
  EXPECT_EQ(QV_RESULT_OK, lGrabbing.Send());
  ASSERT_EQ(1u, lEngine.mSends.size());
  EXPECT_EQ(320u * 240 - 64, lEngine.mSends[0].mSize);
}

TEST(EngineGrabber, SharedMemoryBlock) {
  QvEngineSharedMemory lMemory;
  EXPECT_TRUE(lMemory.IsValid());
  EXPECT_EQ(0u, lMemory.GetConcurrentSize());
  lMemory.SetConcurrentSize(4096);
  EXPECT_EQ(4096u, lMemory.GetConcurrentSize());
  // The concurrent size is the word at byte 16 of the block.
  EXPECT_EQ(4096u, static_cast<uint32_t*>(lMemory.GetInternal())[4]);
  lMemory.Reset();
  EXPECT_EQ(0u, lMemory.GetConcurrentSize());
  lMemory.SetConcurrentSize(1);
  EXPECT_EQ(1u, lMemory.GetConcurrentSize());
  if (qvtest::kDebugChecks) {
    qvtest::ResetAssertions();
    lMemory.SetConcurrentSize(0);
    EXPECT_EQ(1, qvtest::Assertions().mCount);
  }
}

TEST(EngineGrabber, FramesCarryTheirCounter) {
  std::vector<uint8_t> lFrame(64 * 2 * 2);
  QvPatternGenerator::FillFrame(lFrame.data(), uint32_t(lFrame.size()), 64, 2, QvPatternGenerator::RAMP,
                                0x01020304);
  EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1}), std::vector<uint8_t>(lFrame.begin(), lFrame.begin() + 4));
  // A ramp along x + y, the same value in both bytes of a pixel.
  EXPECT_EQ(5, lFrame[2 * 5]);
  EXPECT_EQ(5, lFrame[2 * 5 + 1]);
  EXPECT_EQ(1 + 3, lFrame[2 * (64 + 3)]);
  // Eight bars that move with the frame counter.
  QvPatternGenerator::FillFrame(lFrame.data(), 64, 64, 1, QvPatternGenerator::BARS, 0);
  EXPECT_EQ(0x20, lFrame[4]);
  EXPECT_EQ(0xE0, lFrame[8]);
  QvPatternGenerator::FillFrame(lFrame.data(), 64, 64, 1, QvPatternGenerator::BARS, 1);
  EXPECT_EQ(0xE0, lFrame[4]);
}

// Keeps a copy of every frame it is given to send and the time by the clock in force when it came.
class RecordEngine : public SendEngine {
 public:
  QvResult SendData(const void* aBuffer, uint32_t aBufferSize, uint32_t, unsigned short,
                    QvResultEvent* aEvent, QvEngineSharedMemory*, bool) override {
    {
      std::lock_guard<std::mutex> lGuard(mLock);
      const uint8_t* lBytes = static_cast<const uint8_t*>(aBuffer);
      mFrames.emplace_back(lBytes, lBytes + aBufferSize);
      mTimes.push_back(qvp::Now100ns());
    }
    aEvent->Signal(QV_RESULT_OK);
    return QV_RESULT_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mFrames.size();
  }
  std::vector<uint8_t> Frame(size_t aIndex) {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mFrames.at(aIndex);
  }
  std::vector<int64_t> Times() {
    std::lock_guard<std::mutex> lGuard(mLock);
    return mTimes;
  }

 private:
  std::mutex mLock;
  std::vector<std::vector<uint8_t>> mFrames;
  std::vector<int64_t> mTimes;
};

// The pattern generator sending 64 x 4 frames of 8-bit pixels through a grabber connected to a recording
// engine. Finish() (or the end of the rig) stops the generator before the grabber lets the engine go; the
// frames sent stay with the engine. A test that installs a test clock declares it before the rig.
struct GeneratorRig {
  // aFramesPerSecond 0: a frame as soon as a trigger comes.
  void Start(uint32_t aFramesPerSecond) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(&mEngine));
    mGenerator.emplace(mEngine, mGrabber);
    QvPatternGenerator::Settings lSettings;
    lSettings.mWidth = 64;
    lSettings.mHeight = 4;
    lSettings.mFramesPerSecond = aFramesPerSecond;
    ASSERT_EQ(QV_RESULT_OK, mGenerator->Start(lSettings));
  }
  void Finish() {
    if (mGenerator) {
      mGenerator->Stop();
      mGenerator.reset();
    }
    mGrabber.Disconnect();
  }
  ~GeneratorRig() { Finish(); }

  RecordEngine mEngine;
  QvEngineGrabber mGrabber;
  std::optional<QvPatternGenerator> mGenerator;
};

// The generator makes each triggered frame once its trigger came: a width the host wrote while the
// generator waited for the trigger shapes that frame. The engine copies each frame it is given.
TEST(EngineGrabber, ATriggeredFrameShowsTheRegistersAsTheyAreWhenItsTriggerComes) {
  GeneratorRig lRig;
  RecordEngine& lEngine = lRig.mEngine;
  ASSERT_NO_FATAL_FAILURE(lRig.Start(0));
  lEngine.Feed(GrabControl(1));
  ASSERT_TRUE(qvtest::Eventually([&] { return lEngine.Count() == 1; }));
  // The next frame waits for its trigger; meanwhile the host makes the lines 32 pixels long.
  ASSERT_EQ(QV_RESULT_OK, lEngine.WriteRegister(REGISTER_WIDTH, uint32_t(32)));
  lEngine.Feed(GrabControl(1, 2));
  ASSERT_TRUE(qvtest::Eventually([&] { return lEngine.Count() == 2; }));
  lRig.Finish();
  const std::vector<uint8_t> lFirst = lEngine.Frame(0), lSecond = lEngine.Frame(1);
  ASSERT_EQ(256u, lFirst.size());
  ASSERT_EQ(256u, lSecond.size());
  EXPECT_EQ(0 + 1, lFirst[64]) << "the second line of 64 pixels";
  EXPECT_EQ(0 + 1, lSecond[32]) << "the second line of 32 pixels";
  EXPECT_EQ(1u, lSecond[0]) << "the frame counter";
}

// A free-running stream started long after the device began waiting for it keeps its frame period from
// its first frame on: the second frame does not follow the first at once.
TEST(EngineGrabber, TheSecondFrameOfAStreamStartedLateFollowsTheFirstByAFramePeriod) {
  qvp::TestClock lClock;
  qvp::ScopedClock lScoped(lClock);
  GeneratorRig lRig;
  RecordEngine& lEngine = lRig.mEngine;
  ASSERT_NO_FATAL_FAILURE(lRig.Start(10));
  lClock.AdvanceMs(1000);
  lEngine.Feed(GrabControl(QvEngineGrabber::GRAB_CONTINUOUS));
  ASSERT_TRUE(qvtest::Eventually([&] { return lEngine.Times().size() >= 1; })) << "no first frame";
  ASSERT_TRUE(qvtest::Eventually([&] {
    lClock.AdvanceMs(10);
    return lEngine.Times().size() >= 2;
  })) << "no second frame";
  lRig.Finish();
  const std::vector<int64_t> lTimes = lEngine.Times();
  EXPECT_GE(lTimes[1] - lTimes[0], 1000000) << "100 ms at 10 frames a second";
}

TEST(EngineGrabber, BayerFramesMosaicColourBarsInRGGBOrder) {
  // 16 pixels a line, bars 2 pixels wide: white, yellow, cyan, green, magenta, red, blue, black.
  struct Case {
    const char* mWhat;
    uint32_t mBytesPerPixel;
    uint32_t mX, mY;
    uint32_t mFrame;
    uint32_t mSample;  // 8 bits, or 12 bits in the pixel's first two bytes
  } lCases[] = {
      {"red site of white", 1, 0, 2, 0, 0xE0},
      {"blue site of yellow", 1, 3, 1, 0, 0x20},
      {"green site of yellow", 1, 2, 1, 0, 0xE0},
      {"red site of cyan", 1, 4, 0, 0, 0x20},
      {"blue site of cyan", 1, 5, 1, 0, 0xE0},
      {"green site of magenta", 1, 9, 0, 0, 0x20},
      {"red site of red, moved by one frame", 1, 6, 2, 1, 0xE0},
      {"blue site of blue, 12 bits", 2, 13, 1, 0, 0xE0E},
      {"red site of blue, 12 bits", 2, 12, 2, 0, 0x202},
  };
  for (const Case& lCase : lCases) {
    std::vector<uint8_t> lFrame(16 * 4 * lCase.mBytesPerPixel, 0xAA);
    QvPatternGenerator::FillFrame(lFrame.data(), uint32_t(lFrame.size()), 16, lCase.mBytesPerPixel,
                                  QvPatternGenerator::BAYER, lCase.mFrame);
    const size_t lAt = (lCase.mY * 16 + lCase.mX) * lCase.mBytesPerPixel;
    const uint32_t lSample = lCase.mBytesPerPixel == 1 ? lFrame[lAt] : GetLE16(&lFrame[lAt]);
    EXPECT_EQ(lCase.mSample, lSample) << lCase.mWhat;
  }
}

TEST(EngineGrabber, FlatInterface) {
  SendEngine lEngine;
  QvEngineGrabber* lGrabber = QvEngineGrabber_Init();
  ASSERT_NE(nullptr, lGrabber);
  EXPECT_TRUE(QvEngineExtension_IsValid(lGrabber));
  EXPECT_EQ(QV_RESULT_OK, QvEngineGrabber_Connect(lGrabber, &lEngine));
  EXPECT_EQ(QV_RESULT_OK, QvEngineGrabber_SetImageSize(lGrabber, 64, 2, 1));
  EXPECT_EQ(128u, lEngine.Register(12));
  QvResultEvent lEvent(true, false);
  uint8_t lBuffer[128] = {};
  lEngine.Feed(GrabControl(1));
  EXPECT_EQ(QV_RESULT_OK, QvEngineGrabber_SendData(lGrabber, lBuffer, 0, &lEvent, nullptr, false));
  QvEngineGrabber_ClearTrigger(lGrabber);
  EXPECT_EQ(QV_RESULT_OK, QvEngineExtension_Disconnect(lGrabber));
  QvEngineExtension_Destroy(lGrabber);

  QvEngineSharedMemory* lMemory = QvEngineSharedMemory_Init();
  ASSERT_NE(nullptr, lMemory);
  EXPECT_TRUE(QvEngineSharedMemory_IsValid(lMemory));
  QvEngineSharedMemory_SetConcurrentSize(lMemory, 10);
  EXPECT_EQ(10u, lMemory->GetConcurrentSize());
  QvEngineSharedMemory_Reset(lMemory);
  EXPECT_EQ(0u, lMemory->GetConcurrentSize());
  QvEngineSharedMemory_Destroy(lMemory);

  qvtest::ResetAssertions();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvEngineGrabber_SetImageSize(nullptr, 64, 2, 1));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvEngineGrabber_Connect(nullptr, &lEngine));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvEngineGrabber_SendData(nullptr, lBuffer, 0, &lEvent, nullptr, false));
  QvEngineGrabber_ClearTrigger(nullptr);
  EXPECT_FALSE(QvEngineSharedMemory_IsValid(nullptr));
  QvEngineSharedMemory_Reset(nullptr);
  QvEngineSharedMemory_SetConcurrentSize(nullptr, 1);
  QvEngineSharedMemory_Destroy(nullptr);
  if (qvtest::kDebugChecks) {
    EXPECT_EQ(7, qvtest::Assertions().mCount);
  }
}
