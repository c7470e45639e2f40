// Grabbing through the digitizer functions: single grabs, continuous runs with their four queued grabs,
// waits and halts from other threads, a device restarted in the middle of a run, colour frames, and
// what the library does with stalled devices, frames of the wrong size and digitizers freed while in
// use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QvDevice.h"
#include "QvPatternGenerator.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "mil_bench.h"
#include "mil_calls.h"
#include "qv_wait.h"

namespace {

using miltest::BenchOptions;
using miltest::MilBench;
using miltest::Warning;
using miltest::WarningsOf;
using Lines = std::vector<std::string>;

uint32_t CounterOf(const std::vector<uint8_t>& aFrame) {
  return uint32_t(aFrame[0]) | uint32_t(aFrame[1]) << 8 | uint32_t(aFrame[2]) << 16 |
         uint32_t(aFrame[3]) << 24;
}

std::vector<uint8_t> Contents(int32_t aBuffer, uint32_t aSize) {
  std::vector<uint8_t> lBytes(aSize);
  lBytes.resize(QvMilHost_ReadBuffer(aBuffer, lBytes.data(), aSize));
  return lBytes;
}

// The device's frame with that counter.
std::vector<uint8_t> DeviceFrame(uint32_t aCounter, uint32_t aWidth, uint32_t aHeight,
                                 QvPatternGenerator::Pattern aPattern = QvPatternGenerator::RAMP) {
  std::vector<uint8_t> lFrame(aWidth * aHeight);
  QvPatternGenerator::FillFrame(lFrame.data(), uint32_t(lFrame.size()), aWidth, 1, aPattern, aCounter);
  return lFrame;
}

int32_t CountHook(int32_t, int32_t, void* aUser) {
  ++*static_cast<std::atomic<int>*>(aUser);
  return 0;
}

// The counters of Halt's report: processing images and bad, grabbing images and bad, each on its own
// line as the info box shows them.
bool ParseInfo(const Lines& aLines, unsigned aCounts[4]) {
  for (size_t i = 0; i + 1 < aLines.size(); ++i) {
    double lRate = 0;
    if (sscanf(aLines[i].c_str(), "Info: Processing: %lf fps, average %lf fps, %u images, %u bad", &lRate,
               &lRate, &aCounts[0], &aCounts[1]) == 4 &&
        sscanf(aLines[i + 1].c_str(), "Grabbing: %lf fps, average %lf fps, %u images, %u bad", &lRate, &lRate,
               &aCounts[2], &aCounts[3]) == 4) {
      return true;
    }
  }
  return false;
}

TEST(MilGrab, ASingleGrabGivesTheDevicesFrame) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  Lines lWarnings = WarningsOf([&] {
    QvMdigGrab(lID, 0);
    QvMdigGrab(lID, lBuffer);
    QvMdigGrab(lID, lBuffer);
  });
  EXPECT_EQ(Lines{Warning("Destination Image ID is Invalid!")}, lWarnings);
  const std::vector<uint8_t> lFrame = Contents(lBuffer, 64 * 32);
  ASSERT_EQ(64u * 32u, lFrame.size());
  EXPECT_EQ(DeviceFrame(CounterOf(lFrame), 64, 32), lFrame);
  EXPECT_EQ(2u, QvMilHost_PutCount(lBuffer));
  EXPECT_EQ(0, QvMdigInquire(lID, 4128, nullptr)) << "no grab pending after it";
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
}

TEST(MilGrab, ContinuousFramesArriveInOrderWithFourGrabsQueued) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  MilHookLog lLog;
  MilHookAll(lID, &lLog);
  QvMdigGrabContinuous(lID, lBuffer);
  // Every change of the buffer holds the device's frame, never an older one than before (a loaded
  // machine's link may hand the same frame over twice).
  uint32_t lSeen = 0;
  int64_t lLastCounter = -1;
  bool lInOrder = true;
  std::string lWhy;
  const bool lDone = qvtest::Eventually([&] {
    const uint32_t lPuts = QvMilHost_PutCount(lBuffer);
    if (lPuts != lSeen) {
      lSeen = lPuts;
      const std::vector<uint8_t> lFrame = Contents(lBuffer, 64 * 32);
      const uint32_t lCounter = CounterOf(lFrame);
      if (lInOrder && !(int64_t(lCounter) >= lLastCounter && lFrame == DeviceFrame(lCounter, 64, 32))) {
        lInOrder = false;
        lWhy = "frame " + std::to_string(lCounter) + " after " + std::to_string(lLastCounter) +
               (lFrame == DeviceFrame(lCounter, 64, 32) ? "" : ", not the device's bytes");
      }
      lLastCounter = lCounter;
    }
    return lSeen >= 50;
  });
  EXPECT_TRUE(lDone) << "only " << lSeen << " frames";
  EXPECT_TRUE(lInOrder) << lWhy;
  EXPECT_EQ(1, QvMdigInquire(lID, 4128, nullptr)) << "grabs are pending while the run goes";

  // While it runs: no single grab, no second run.
  const int32_t lOther = QvMilHost_AllocBuffer(64, 32, 1, 1);
  Lines lWarnings = WarningsOf([&] {
    QvMdigGrab(lID, lOther);
    QvMdigGrabContinuous(lID, lOther);
  });
  EXPECT_EQ((Lines{Warning("Could not grab!"), Warning("Continuous grab is already running!")}), lWarnings);
  lWarnings = WarningsOf([&] { QvMdigHalt(lID); });
  unsigned lCounts[4] = {};
  ASSERT_TRUE(ParseInfo(lWarnings, lCounts)) << (lWarnings.empty() ? "" : lWarnings[0]);
  EXPECT_EQ(2u, lWarnings.size()) << "the report is the info box's two lines and nothing else";
  EXPECT_GE(lCounts[0], 50u);
  EXPECT_EQ(0u, lCounts[1]);
  EXPECT_GE(lCounts[2], lCounts[0]);
  EXPECT_EQ(0u, QvMilHost_PutCount(lOther)) << "the second run did not start";

  EXPECT_EQ(4, lLog.mMaxInFlight) << "four grabs queued, never more";
  EXPECT_EQ(1, lLog.mCounts[QV_MDIG_HOOK_GRAB_START]);
  EXPECT_EQ(1, lLog.mCounts[QV_MDIG_HOOK_GRAB_END]);
  EXPECT_GE(lLog.mCounts[QV_MDIG_HOOK_FRAME_END], 50);
  EXPECT_EQ(0, QvMdigInquire(lID, 4128, nullptr));

  // Halted: a second halt says nothing, a wait returns at once, and a new run starts.
  EXPECT_EQ(Lines{}, WarningsOf([&] {
              QvMdigHalt(lID);
              QvMdigGrabWait(lID, 0);
            }));
  const uint32_t lBefore = QvMilHost_PutCount(lBuffer);
  QvMdigGrabContinuous(lID, lBuffer);
  EXPECT_TRUE(qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= lBefore + 5; }));
  QvMilHost_SetMessageBoxes(0);
  EXPECT_EQ(Lines{}, WarningsOf([&] { QvMdigHalt(lID); })) << "no line unless the package wants boxes";
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
  QvMilHost_FreeBuffer(lOther);
}

TEST(MilGrab, AWaitLastsUntilAHaltFromAnotherThreadEvenAfterASingleGrab) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  // The single grab signals the end of a grab, which nobody waits for.
  QvMdigGrab(lID, lBuffer);
  QvMdigGrabContinuous(lID, lBuffer);
  std::atomic<bool> lWaited{false};
  std::thread lWaiter([&] {
    QvMdigGrabWait(lID, 0);
    lWaited = true;
  });
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= 20; }));
  EXPECT_FALSE(lWaited) << "the wait ended while the run went on";
  QvMilHost_SetMessageBoxes(0);
  QvMdigHalt(lID);
  lWaiter.join();
  EXPECT_TRUE(lWaited);
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
}

TEST(MilGrab, ASlowConsumerLosesFramesButNotTheRun) {
  MilBench lBench;
  QvMdigSetBufferCount(6);
  const int32_t lID = MilAlloc(0);
  QvMdigSetBufferCount(32);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  std::atomic<int> lFrameEnds{0};
  QvMdigHookFunction(lID, QV_MDIG_HOOK_FRAME_END, CountHook, &lFrameEnds);
  QvMilHost_HoldPuts(1);
  QvMdigGrabContinuous(lID, lBuffer);
  // Far more frames than buffers while the consumer is stuck on its first put.
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMilHost_HeldPutCount() == 1 && lFrameEnds >= 60; }));
  QvMilHost_HoldPuts(0);
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= 3; }));
  Lines lWarnings = WarningsOf([&] { QvMdigHalt(lID); });
  unsigned lCounts[4] = {};
  ASSERT_TRUE(ParseInfo(lWarnings, lCounts));
  EXPECT_LT(lCounts[0], lCounts[2]) << "unprocessed frames were dropped";
  EXPECT_EQ(0u, lCounts[3]) << "and every grab succeeded";
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
}

TEST(MilGrab, AFrameOfAnotherSizeThanTheDestinationIsNotCopied) {
  MilBench lBench;
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lSmall = QvMilHost_AllocBuffer(32, 32, 1, 1);
  Lines lWarnings = WarningsOf([&] { QvMdigGrab(lID, lSmall); });
  EXPECT_EQ(Lines{Warning("Could not grab!")}, lWarnings);
  EXPECT_EQ(0u, QvMilHost_PutCount(lSmall));
  // Continuous: counted bad, never copied.
  QvMdigGrabContinuous(lID, lSmall);
  std::atomic<int> lFrameEnds{0};
  QvMdigHookFunction(lID, QV_MDIG_HOOK_FRAME_END, CountHook, &lFrameEnds);
  ASSERT_TRUE(qvtest::Eventually([&] { return lFrameEnds >= 10; }));
  lWarnings = WarningsOf([&] { QvMdigHalt(lID); });
  unsigned lCounts[4] = {};
  ASSERT_TRUE(ParseInfo(lWarnings, lCounts));
  EXPECT_EQ(0u, lCounts[0]) << "no good frame";
  EXPECT_GT(lCounts[1], 0u);
  EXPECT_EQ(0u, QvMilHost_PutCount(lSmall));
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lSmall);
}

TEST(MilGrab, AStalledDeviceFailsTheSingleGrabAndCopiesNothing) {
  MilBench lBench(BenchOptions{.mFirstPacketTimeout = 200});
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  lBench.Device().GetGrabber().SetSending(false);
  MilHookLog lLog;
  MilHookAll(lID, &lLog);
  Lines lWarnings = WarningsOf([&] { QvMdigGrab(lID, lBuffer); });
  EXPECT_EQ(Lines{Warning("Could not grab!")}, lWarnings);
  EXPECT_EQ(0u, QvMilHost_PutCount(lBuffer));
  EXPECT_EQ((std::vector<int32_t>{4, 13, 5, 3}),
            std::vector<int32_t>(lLog.mOrder, lLog.mOrder + lLog.mOrderCount));
  lBench.Device().GetGrabber().SetSending(true);
  QvMdigGrab(lID, lBuffer);
  EXPECT_EQ(1u, QvMilHost_PutCount(lBuffer)) << "the next grab works";
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
}

TEST(MilGrab, FreesRacingGrabs) {
  MilBench lBench;
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  QvMilHost_SetMessageBoxes(0);
  // Single grabs on another thread until the digitizer is gone.
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  std::thread lGrabber([&] {
    while (QvMdigInquire(lID, 1002, nullptr) == 64) QvMdigGrab(lID, lBuffer);
  });
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= 3; }));
  QvMdigFree(lID);
  lGrabber.join();

  // A digitizer freed during its run is halted first; nothing is copied afterwards.
  const int32_t lRunning = MilAlloc(0);
  ASSERT_GT(lRunning, 0);
  const uint32_t lBefore = QvMilHost_PutCount(lBuffer);
  QvMdigGrabContinuous(lRunning, lBuffer);
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= lBefore + 5; }));
  std::thread lWaiter([&] { QvMdigGrabWait(lRunning, 0); });
  QvMdigFree(lRunning);
  lWaiter.join();
  const uint32_t lAfter = QvMilHost_PutCount(lBuffer);
  EXPECT_EQ(nullptr, QvMdigGetCamera(lRunning));
  EXPECT_EQ(lAfter, QvMilHost_PutCount(lBuffer));
  QvMilHost_FreeBuffer(lBuffer);
}

// Standard output into a file that the test reads while the library writes to it.
class StdoutToFile {
 public:
  explicit StdoutToFile(std::string aPath) : mPath(std::move(aPath)) {
    fflush(stdout);
    mSaved = dup(1);
    const int lFile = open(mPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(lFile, 1);
    close(lFile);
  }
  ~StdoutToFile() {
    fflush(stdout);
    dup2(mSaved, 1);
    close(mSaved);
  }
  std::string Text() const {
    fflush(stdout);
    std::ifstream lFile(mPath);
    return std::string(std::istreambuf_iterator<char>(lFile), std::istreambuf_iterator<char>());
  }

 private:
  std::string mPath;
  int mSaved = -1;
};

TEST(MilGrab, ARestartedDeviceIsReconnectedAndTheRunGoesOn) {
  MilBench lBench(BenchOptions{.mFirstPacketTimeout = 200});
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  const int32_t lBuffer = QvMilHost_AllocBuffer(64, 32, 1, 1);
  QvMdigGrabContinuous(lID, lBuffer);
  ASSERT_TRUE(qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= 5; }));
  std::string lTrace;
  {
    StdoutToFile lOutput(lBench.Folder() + "/trace.txt");
    lBench.StopDevice(0);
    // The grabs queued time out, the next one finds the device gone, and reconnections fail until the
    // device is back.
    const bool lFailed = qvtest::Eventually(
        [&] { return lOutput.Text().find("ERROR: Could not reset the Corvel!\n") != std::string::npos; });
    lBench.StartDevice(0);
    const uint32_t lBefore = QvMilHost_PutCount(lBuffer);
    const bool lResumed = qvtest::Eventually([&] { return QvMilHost_PutCount(lBuffer) >= lBefore + 10; });
    QvMilHost_SetMessageBoxes(0);
    QvMdigHalt(lID);
    lTrace = lOutput.Text();
    EXPECT_TRUE(lFailed) << lTrace;
    EXPECT_TRUE(lResumed) << lTrace;
  }
  EXPECT_EQ(0u,
            lTrace.find(
                "Device Reset Required!\nDisconnecting from Corvel.\nConnecting to Corvel.\nERROR: Could not "
                "reset the Corvel!\nClearing the queue buffers\n"))
      << lTrace;
  EXPECT_NE(
      std::string::npos,
      lTrace.find("Device Reset Required!\nDisconnecting from Corvel.\nConnecting to Corvel.\nConnected to "
                  "Corvel.\nClearing the queue buffers\n"))
      << lTrace;
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lBuffer);
}

TEST(MilGrab, ABayerCameraDeliversPlanarRGB) {
  MilBench lBench(BenchOptions{.mPattern = QvPatternGenerator::BAYER, .mPixelType = BAYER_RGB_8});
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  int32_t lShape[4] = {};
  MilShape(lID, lShape);
  EXPECT_EQ((std::vector<int32_t>{64, 32, 3, 8}), std::vector<int32_t>(lShape, lShape + 4));
  QvMilHost_SetMessageBoxes(0);
  EXPECT_EQ(8, QvMdigInquire(lID, 1018, nullptr));
  const int32_t lColor = QvMilHost_AllocBuffer(64, 32, 3, 1);
  QvMdigGrab(lID, lColor);
  ASSERT_EQ(1u, QvMilHost_PutCount(lColor));
  // What the pixel library makes of the device's frame, plane after plane.
  const std::vector<uint8_t> lPlanes = Contents(lColor, 64 * 32 * 3);
  std::vector<uint8_t> lFrame = DeviceFrame(0, 64, 32, QvPatternGenerator::BAYER);
  // The counter is the frame's own: taken from the first bytes as the converter saw them is not
  // possible, so the comparison leaves out the first line.
  std::vector<uint8_t> lExpected(64 * 32 * 3);
  ASSERT_TRUE(QvPixelTypeFactory::HasConverter(BAYER_RGB_8, RGB_24 | PIXEL_TYPE_PLANAR));
  const QvPixelConverter& lConverter =
      QvPixelTypeFactory::GetConverter(BAYER_RGB_8, RGB_24 | PIXEL_TYPE_PLANAR);
  ASSERT_EQ(QV_RESULT_OK, lConverter.Convert(lFrame.data(), 64, 32, lExpected.data(), 64, 32, 64, 32, 0, 0));
  for (uint32_t lPlane = 0; lPlane < 3; ++lPlane) {
    const uint32_t lFrom = lPlane * 64 * 32 + 2 * 64;  // past the lines the counter touches
    EXPECT_TRUE(std::equal(lExpected.begin() + lFrom, lExpected.begin() + (lPlane + 1) * 64 * 32,
                           lPlanes.begin() + lFrom))
        << "plane " << lPlane;
  }
  // A grey destination of the frame's pixel count refuses the colour planes.
  const int32_t lGray = QvMilHost_AllocBuffer(64, 32, 1, 1);
  QvMilHost_SetMessageBoxes(1);
  EXPECT_EQ(Lines{Warning("Could not grab!")}, WarningsOf([&] { QvMdigGrab(lID, lGray); }));
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lColor);
  QvMilHost_FreeBuffer(lGray);
}

TEST(MilGrab, AColourFrameWithoutAConverterIsCopiedRaw) {
  // A colour type the pixel library cannot turn into planar RGB24.
  int64_t lType = 0;
  for (int64_t lCandidate : {int64_t(YUV_8), int64_t(YUV_8_444), int64_t(BGR_32), int64_t(RGB_24)}) {
    if (QvPixelTypeFactory::HasPixelType(lCandidate) &&
        !QvPixelTypeFactory::HasConverter(lCandidate, RGB_24 | PIXEL_TYPE_PLANAR)) {
      lType = lCandidate;
      break;
    }
  }
  if (lType == 0) GTEST_SKIP() << "every colour type here converts to planar RGB24";
  const uint32_t lBytes = QvPixelTypeFactory::GetPixelType(lType).GetPixelByteSize();
  MilBench lBench(BenchOptions{.mBytesPerPixel = lBytes, .mPixelType = lType});
  const int32_t lID = MilAlloc(0);
  ASSERT_GT(lID, 0);
  QvMilHost_SetMessageBoxes(0);
  SCOPED_TRACE(lType);
  EXPECT_EQ((lType & PIXEL_TYPE_RGB) != 0 ? 3 : 1, QvMdigInquire(lID, 1005, nullptr));
  // The frame's bytes as they came: a grey buffer of the frame's size takes them, a colour one not.
  const int32_t lRaw = QvMilHost_AllocBuffer(64 * int32_t(lBytes), 32, 1, 1);
  const int32_t lColor = QvMilHost_AllocBuffer(64, 32, 3, 1);
  QvMdigGrab(lID, lRaw);
  QvMdigGrab(lID, lColor);
  EXPECT_EQ(1u, QvMilHost_PutCount(lRaw));
  EXPECT_EQ(0u, QvMilHost_PutCount(lColor));
  QvMdigFree(lID);
  QvMilHost_FreeBuffer(lRaw);
  QvMilHost_FreeBuffer(lColor);
}

}  // namespace
