// Joined grabs from two simulated devices whose patterns differ: each mode lays the two halves where
// they belong, paired devices must agree on the image, an abort ends every outstanding grab, the
// grabber's own grabbing thread fills an image buffer with joined frames, and a grabber destroyed with
// grabs outstanding lets both devices go.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvEvent.h"
#include "QvGrabberExtension.h"
#include "QvGrabberMedium.h"
#include "QvImageBuffer.h"
#include "QvPatternGenerator.h"
#include "medium_bench.h"
#include "qv_wait.h"

using mediumtest::HEIGHT;
using mediumtest::MediumBench;
using mediumtest::SentFrame;
using mediumtest::WIDTH;

namespace {

const QvChannel kChannel0(0, QvString());
constexpr uint32_t kWaitMs = 10000;

class MediumGrab : public testing::Test {
 protected:
  void Connect(uint32_t aFlags = 0) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Both(), aFlags)) << qvtest::LastError(mGrabber);
  }
  // A mode with the medium image of 2 x WIDTH by HEIGHT pixels written to both devices.
  void SetMode(uint32_t aMode) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(QvGrabberMedium::MEDIUM_MODE, int64_t(aMode)));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(false));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeY(false));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeX(2 * WIDTH));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeY(HEIGHT));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveConfig()) << qvtest::LastError(mGrabber);
  }
  QvResult GrabOnce(std::vector<uint8_t>& aImage, DriverSharedMemory& aShared) {
    aImage.assign(kSize, 0xEE);
    QvResultEvent lEvent(true, false);
    SharedClear(aShared);
    return mGrabber.Grab(kChannel0, aImage.data(), kSize, &lEvent, &aShared, 0, nullptr);
  }

  static constexpr uint32_t kSize = 2 * WIDTH * HEIGHT;
  MediumBench mBench{"127.57.6."};
  QvGrabberMedium mGrabber;
};

TEST_F(MediumGrab, EachModeJoinsTheHalvesOfTheTwoDevices) {
  struct Case {
    const char* mName;
    uint32_t mMode;
    // Where the byte at x, y of the medium image comes from: device, and its place in that frame.
    void (*mSource)(uint32_t x, uint32_t y, uint32_t& aDevice, uint32_t& aOffset);
    // The size in the caller's record: the halves' sum, or the second half's, whose program covers the
    // whole buffer.
    uint32_t mReceived;
  };
  const Case kCases[] = {
      {.mName = "half-frame",
       .mMode = 0,
       .mSource =
           [](uint32_t x, uint32_t y, uint32_t& d, uint32_t& o) {
             d = y < HEIGHT / 2 ? 0 : 1;
             o = (y % (HEIGHT / 2)) * 2 * WIDTH + x;
           },
       .mReceived = kSize},
      {.mName = "half-line",
       .mMode = 1,
       .mSource =
           [](uint32_t x, uint32_t y, uint32_t& d, uint32_t& o) {
             d = x < WIDTH ? 0 : 1;
             o = y * WIDTH + x % WIDTH;
           },
       .mReceived = kSize},
      {.mName = "interlaced",
       .mMode = 2,
       .mSource =
           [](uint32_t x, uint32_t y, uint32_t& d, uint32_t& o) {
             d = y % 2;
             o = (y / 2) * 2 * WIDTH + x;
           },
       .mReceived = kSize},
  };
  Connect();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    SetMode(c.mMode);
    std::vector<uint8_t> lImage;
    DriverSharedMemory lShared;
    // The devices made their next frames before the new settings arrived: the second grab shows them.
    ASSERT_EQ(QV_RESULT_OK, GrabOnce(lImage, lShared)) << qvtest::LastError(mGrabber);
    ASSERT_EQ(QV_RESULT_OK, GrabOnce(lImage, lShared)) << qvtest::LastError(mGrabber);
    const uint32_t lDeviceWidth = c.mMode == 1 ? WIDTH : 2 * WIDTH;
    EXPECT_EQ(c.mReceived, lShared.Size);
    // Each device's frame starts with its counter: find where, and rebuild what it sent.
    std::vector<uint8_t> lSent[2];
    for (uint32_t d = 0; d < 2; ++d) {
      uint32_t lX = 0, lY = 0;
      for (; lY < HEIGHT && lSent[d].empty(); ++lY)
        for (lX = 0; lX < 2 * WIDTH; ++lX) {
          uint32_t lDevice = 0, lOffset = 0;
          c.mSource(lX, lY, lDevice, lOffset);
          if (lDevice != d || lOffset != 0) continue;
          lSent[d] = SentFrame(d, &lImage[lY * 2 * WIDTH + lX], kSize / 2, lDeviceWidth);
          break;
        }
      ASSERT_FALSE(lSent[d].empty());
    }
    uint32_t lWrong = 0;
    for (uint32_t y = 0; y < HEIGHT; ++y)
      for (uint32_t x = 0; x < 2 * WIDTH; ++x) {
        uint32_t lDevice = 0, lOffset = 0;
        c.mSource(x, y, lDevice, lOffset);
        if (lImage[y * 2 * WIDTH + x] != lSent[lDevice][lOffset] && lWrong++ < 3)
          ADD_FAILURE() << "x " << x << ", y " << y << ": " << int(lImage[y * 2 * WIDTH + x])
                        << " from device " << lDevice << ", which sent " << int(lSent[lDevice][lOffset]);
      }
  }
}

TEST_F(MediumGrab, PairedDevicesMustSendTheSameImage) {
  struct Case {
    const char* mName;
    uint32_t mFlags;
    QvResult mResult;
  };
  const Case kCases[] = {
      {.mName = "paired", .mFlags = 0, .mResult = QV_RESULT_DEVICE_ERROR},
      {.mName = "two base", .mFlags = QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE, .mResult = QV_RESULT_OK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Connect(c.mFlags);
    std::vector<uint8_t> lImage;
    DriverSharedMemory lShared;
    ASSERT_EQ(QV_RESULT_OK, GrabOnce(lImage, lShared)) << qvtest::LastError(mGrabber);
    // One image more from the second device alone: from now on the halves' identifiers differ.
    std::vector<uint8_t> lHalf(kSize / 2);
    ASSERT_EQ(QV_RESULT_OK,
              mGrabber.GetGrabber(1).Grab(kChannel0, lHalf.data(), kSize / 2, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(c.mResult, GrabOnce(lImage, lShared));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Disconnect());
  }
}

// The two muted devices may count a different number of aborted images, so their identifiers need
// not agree afterwards: connected as two Base devices, the next grab does not compare them.
TEST_F(MediumGrab, AnAbortEndsEveryOutstandingGrabAndTheNextOneWorks) {
  Connect(QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE);
  for (uint32_t d = 0; d < 2; ++d) mBench.Device(d).GetGrabber().SetSending(false);
  constexpr uint32_t kOutstanding = 4;
  std::vector<std::vector<uint8_t>> lImages(kOutstanding, std::vector<uint8_t>(kSize));
  std::vector<DriverSharedMemory> lShared(kOutstanding);
  std::vector<std::unique_ptr<QvResultEvent>> lEvents;
  for (uint32_t i = 0; i < kOutstanding; ++i) {
    lEvents.push_back(std::make_unique<QvResultEvent>(true, false));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lImages[i].data(), kSize, lEvents[i].get(), &lShared[i],
                                          QvGrabber::FLAG_NO_WAIT, nullptr))
        << qvtest::LastError(mGrabber);
  }
  ASSERT_EQ(QV_RESULT_OK, mGrabber.AbortGrab(kChannel0)) << qvtest::LastError(mGrabber);
  for (uint32_t i = 0; i < kOutstanding; ++i)
    EXPECT_EQ(QV_RESULT_ABORTED, lEvents[i]->WaitUntilSignaled(kWaitMs)) << "grab " << i;
  for (uint32_t d = 0; d < 2; ++d) mBench.Device(d).GetGrabber().SetSending(true);
  std::vector<uint8_t> lImage;
  DriverSharedMemory lOne;
  EXPECT_EQ(QV_RESULT_OK, GrabOnce(lImage, lOne)) << qvtest::LastError(mGrabber);
}

// The grabber's grabbing thread grabs through the medium grab: every frame of the image buffer holds
// the half-lines of both devices, each half one whole frame of its device. Grabs and triggers of
// other threads are refused meanwhile.
TEST_F(MediumGrab, TheGrabbingThreadFillsAnImageBufferWithJoinedFrames) {
  Connect(QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE);
  SetMode(QvGrabberMedium::HALF_LINE);
  QvImageBuffer lImages(2 * WIDTH, HEIGHT);
  ASSERT_EQ(QV_RESULT_OK, lImages.SetQueueSize(4));
  lImages.SetQueueMode(true);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, lImages, 0)) << qvtest::LastError(mGrabber);
  EXPECT_TRUE(mGrabber.IsGrabbing(kChannel0));
  {
    SCOPED_TRACE("beside the grabbing thread");
    std::vector<uint8_t> lOther(kSize);
    QvResultEvent lEvent(true, false);
    DriverSharedMemory lShared;
    EXPECT_EQ(QV_RESULT_THREAD_ERROR, mGrabber.Grab(kChannel0, lOther.data(), kSize, &lEvent, &lShared,
                                                    QvGrabber::FLAG_NO_WAIT, nullptr));
    EXPECT_EQ(QV_RESULT_THREAD_ERROR, lEvent.WaitUntilSignaled(0u));
    EXPECT_EQ(QV_RESULT_THREAD_ERROR, mGrabber.Trigger(kChannel0, 0, 1));
  }
  const bool lArrived = qvtest::Eventually([&] { return lImages.GetQueueItemCount() >= 3; });
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(mGrabber);
  ASSERT_TRUE(lArrived) << "only " << lImages.GetQueueItemCount() << " frames arrived";
  uint32_t lFrames = 0;
  while (lImages.GetQueueItemCount() > 0) {
    SCOPED_TRACE("frame " + std::to_string(lFrames++));
    void* lData = nullptr;
    uint32_t lSize = 0;
    ASSERT_EQ(QV_RESULT_OK, lImages.LockForRead(&lData, &lSize, QvBuffer::FLAG_NO_WAIT));
    ASSERT_EQ(kSize, lSize);
    const uint8_t* lImage = static_cast<const uint8_t*>(lData);
    // Each half's frame, line by line as it was sent, from the counter at the start of its first line.
    for (uint32_t d = 0; d < 2; ++d) {
      std::vector<uint8_t> lHalf(WIDTH * HEIGHT);
      for (uint32_t y = 0; y < HEIGHT; ++y)
        std::copy_n(lImage + y * 2 * WIDTH + d * WIDTH, WIDTH, lHalf.begin() + y * WIDTH);
      EXPECT_EQ(SentFrame(d, lHalf.data(), WIDTH * HEIGHT, WIDTH), lHalf) << "device " << d;
    }
    lImages.SignalReadEnd();
  }
}

// Disconnect ends the grabbing thread as a grabber's Disconnect does: nothing grabs on through devices
// that are gone, and the next connection starts it again.
TEST_F(MediumGrab, DisconnectEndsTheGrabbingThread) {
  Connect(QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE);
  SetMode(QvGrabberMedium::HALF_LINE);
  QvImageBuffer lImages(2 * WIDTH, HEIGHT);
  ASSERT_EQ(QV_RESULT_OK, lImages.SetQueueSize(4));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, lImages, 0)) << qvtest::LastError(mGrabber);
  ASSERT_TRUE(mGrabber.IsGrabbing(kChannel0));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.Disconnect()) << qvtest::LastError(mGrabber);
  EXPECT_FALSE(mGrabber.IsGrabbing(kChannel0));
  Connect(QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, lImages, 0)) << qvtest::LastError(mGrabber);
  EXPECT_TRUE(mGrabber.IsGrabbing(kChannel0));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(mGrabber);
}

// Destroyed while connected, with grabs outstanding on both muted devices: the grabs end aborted,
// both devices are unpaired and let go, and nothing of the grabber is touched afterwards (the address
// and thread sanitizer builds run this too).
TEST_F(MediumGrab, DestroyedWhileGrabbingItEndsTheGrabsAndLetsBothDevicesGo) {
  constexpr uint32_t kOutstanding = 4;
  std::vector<std::vector<uint8_t>> lImages(kOutstanding, std::vector<uint8_t>(kSize));
  std::vector<DriverSharedMemory> lShared(kOutstanding);
  std::vector<std::unique_ptr<QvResultEvent>> lEvents;
  {
    QvGrabberMedium lGrabber;
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(mBench.Both(), 0)) << qvtest::LastError(lGrabber);
    for (uint32_t d = 0; d < 2; ++d) mBench.Device(d).GetGrabber().SetSending(false);
    for (uint32_t i = 0; i < kOutstanding; ++i) {
      lEvents.push_back(std::make_unique<QvResultEvent>(true, false));
      ASSERT_EQ(QV_RESULT_OK, lGrabber.Grab(kChannel0, lImages[i].data(), kSize, lEvents[i].get(),
                                            &lShared[i], QvGrabber::FLAG_NO_WAIT, nullptr))
          << qvtest::LastError(lGrabber);
    }
  }
  for (uint32_t i = 0; i < kOutstanding; ++i)
    EXPECT_EQ(QV_RESULT_ABORTED, lEvents[i]->WaitUntilSignaled(kWaitMs)) << "grab " << i;
  for (uint32_t d = 0; d < 2; ++d)
    EXPECT_EQ(0u, mBench.Register(d, QvGrabberMedium::REGISTER_MEDIUM_PAIRING)) << "device " << d;
  // Both devices are free for the next host (as two Base devices: the muted devices may have counted
  // different numbers of aborted images).
  for (uint32_t d = 0; d < 2; ++d) mBench.Device(d).GetGrabber().SetSending(true);
  Connect(QvGrabberMedium::FLAG_CONNECT_AS_TWO_BASE);
  std::vector<uint8_t> lImage;
  DriverSharedMemory lOne;
  EXPECT_EQ(QV_RESULT_OK, GrabOnce(lImage, lOne)) << qvtest::LastError(mGrabber);
}

// An extension that counts how often it is written to its grabber, and can refuse.
class CountingExtension : public QvGrabberExtension {
 public:
  explicit CountingExtension(QvGrabber& aGrabber) : QvGrabberExtension(aGrabber, "Counting", 77, 77) {}
  QvResult SaveToGrabber() const override {
    ++mSaves;
    if (mRefuse) return QV_FAIL(this, "Refused by the test", QV_RESULT_STATE_ERROR);
    return QV_RESULT_OK;
  }
  mutable uint32_t mSaves = 0;
  bool mRefuse = false;
};

// An extension goes through the medium grabber (its first device) and then the second inner grabber;
// a refusal or a missing connection ends it with its record.
TEST_F(MediumGrab, AnExtensionIsWrittenThroughBothHalves) {
  struct Case {
    const char* mName;
    bool mConnected;
    bool mRefuse;
    QvResult mResult;
    const char* mText;
    uint32_t mSaves;
  };
  const Case kCases[] = {
      {.mName = "not connected",
       .mConnected = false,
       .mRefuse = false,
       .mResult = QV_RESULT_NOT_CONNECTED,
       .mText = "Grabber is not connected",
       .mSaves = 0},
      {.mName = "both halves",
       .mConnected = true,
       .mRefuse = false,
       .mResult = QV_RESULT_OK,
       .mText = "",
       .mSaves = 2},
      {.mName = "refused by the first",
       .mConnected = true,
       .mRefuse = true,
       .mResult = QV_RESULT_STATE_ERROR,
       .mText = "Refused by the test",
       .mSaves = 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    if (c.mConnected && !mGrabber.IsConnected()) Connect();
    CountingExtension lExtension(mGrabber);
    lExtension.mRefuse = c.mRefuse;
    EXPECT_EQ(c.mResult, mGrabber.SetExtension(lExtension));
    if (c.mResult != QV_RESULT_OK) {
      EXPECT_EQ(c.mText, qvtest::LastError(mGrabber));
    }
    EXPECT_EQ(c.mSaves, lExtension.mSaves);
  }
}

// The grab control goes to both halves; not connected, it is refused before either is asked.
TEST_F(MediumGrab, GrabControlNeedsAConnectionAndReachesBothHalves) {
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, mGrabber.StartContinuous(kChannel0, false, 0));
  EXPECT_EQ("Not connected", qvtest::LastError(mGrabber));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, mGrabber.Trigger(kChannel0, 0, 1));
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, mGrabber.StopContinuous(kChannel0));
  EXPECT_EQ(QV_RESULT_OK, mGrabber.AbortGrab(kChannel0)) << "an abort needs no connection";
  Connect();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartRecording(kChannel0, 0)) << qvtest::LastError(mGrabber);
  EXPECT_TRUE(mGrabber.IsRecording(kChannel0));
  for (unsigned int i : {0u, 1u}) EXPECT_TRUE(mGrabber.GetGrabber(i).IsRecording(kChannel0)) << i;
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopRecording(kChannel0)) << qvtest::LastError(mGrabber);
  for (unsigned int i : {0u, 1u}) EXPECT_FALSE(mGrabber.GetGrabber(i).IsRecording(kChannel0)) << i;
  // The second half goes first, and the first half's refusal ends the call with its record.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.GetGrabber(0).StartRecording(kChannel0, 0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.StartRecording(kChannel0, 0));
  EXPECT_EQ("Recording is already started!", qvtest::LastError(mGrabber));
  EXPECT_TRUE(mGrabber.GetGrabber(1).IsRecording(kChannel0));
}

}  // namespace
