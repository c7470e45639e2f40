// Grabbing threads against the simulated device: a continuous stream into an image buffer, the
// handshake of start and stop, a stalled device, and the words that the acquisition modes send.
#include <gtest/gtest.h>

#include <qvp/clock.h>
#include <qvp/token.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QvDevice.h"
#include "QvGrabber.h"
#include "grabber/QvGrabberInternal.h"
#include "QvImageBuffer.h"
#include "QvPatternGenerator.h"
#include "QvSimpleBuffer.h"
#include "grabber_bench.h"
#include "qv_address.h"
#include "qv_wait.h"

using grabbertest::GrabberBench;
using grabbertest::IMAGE_HEIGHT;
using grabbertest::IMAGE_WIDTH;

namespace {

const QvChannel kChannel0(0, QvString());

uint32_t Counter(const void* aFrame) {
  const uint8_t* p = static_cast<const uint8_t*>(aFrame);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

class Grabbing : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
  }
  std::vector<uint32_t> Words() { return mBench.ImageChannel().GetGrabControlLog(); }

  GrabberBench mBench{qvtest::OwnAddress("127.43.1."), {.mImages = true}};
  QvGrabber mGrabber{false, 0};
  QvImageBuffer mImages{IMAGE_WIDTH, IMAGE_HEIGHT};
};

// A lossy link costs nothing but resends: every frame reaches the buffer whole, in order, none
// missing. The device's losses are seeded, so a run loses the same packets each time; the device sends
// at a frame rate in several packets a frame, so that a lost packet shows as a gap. The frame period
// runs on the test clock, moved on one frame at a time once the frame before has reached the buffer:
// a loaded host is never outrun by the device, and no window or time-out ends while it lags.
TEST(GrabbingStream, FramesReachTheBufferWholeInOrderWithNoneMissing) {
#if defined(__SANITIZE_THREAD__)
  // A frame that reaches a host with no request waiting is dropped whole, and the thread sanitizer
  // slows the host down that far; the grabbing thread's races are the other grabbing tests' concern.
  GTEST_SKIP() << "the paced stream needs a host that keeps up, which the thread sanitizer prevents";
#endif
  struct Case {
    const char* mWhat;
    double mDrop;
    uint32_t mPacketSize;  // 0: the configuration's
  };
  const Case kCases[] = {
      {.mWhat = "no loss", .mDrop = 0, .mPacketSize = 0},
      {.mWhat = "1 % loss", .mDrop = 0.01, .mPacketSize = 512},
  };
  constexpr uint32_t kFrames = 100;
  constexpr uint32_t kFramesPerSecond = 200;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    QvPacketFaults lLoss;
    lLoss.mDropFraction = c.mDrop;
    lLoss.mSeed = 43;
    // Never a frame's last packet (4 of 0-4 at 512 bytes): its loss shows only when the next frame
    // begins, a loaded host may then give the frame up, and the grabbing thread's pause after a failed
    // grab runs on the clock, which stands still while the test waits (seed 43 drops frame 74's).
    lLoss.mRules.push_back(
        {.mBlockID = QvPacketFaults::ANY_BLOCK, .mPacketID = 4, .mAction = QvPacketFaults::NONE});
    // The device's threads may still read the test clock after it is uninstalled: it outlives them.
    qvp::TestClock lClock(qvp::Now100ns());
    GrabberBench lBench(qvtest::OwnAddress("127.43.1."),
                        {.mImages = true, .mFramesPerSecond = kFramesPerSecond, .mFaults = lLoss});
    if (c.mPacketSize != 0) {
      ASSERT_EQ(QV_RESULT_OK, lBench.Config().SetParameter(ENTRY_PACKET_SIZE, c.mPacketSize));
    }
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
    QvImageBuffer lImages(IMAGE_WIDTH, IMAGE_HEIGHT);
    // A failed check returns early: the grab stops before the buffer goes.
    struct StopFirst {
      QvGrabber& mGrabber;
      ~StopFirst() { mGrabber.StopGrabbing(kChannel0); }
    } lStopFirst{lGrabber};
    ASSERT_EQ(QV_RESULT_OK, lImages.SetQueueSize(kFrames + 50));
    // A full queue keeps what it has: the frames counted are the first ones, none dropped for newer.
    lImages.SetQueueMode(true);
    {
      lClock.Advance100ns(qvp::Now100ns() - lClock.Now100ns());
      qvp::ScopedClock lScoped(lClock);
      ASSERT_EQ(QV_RESULT_OK, lGrabber.StartGrabbing(kChannel0, lImages, 0)) << qvtest::LastError(lGrabber);
      // Frame k goes once the clock reaches its time; a lost last packet is asked for when the next
      // frame begins, so frame k - 1 is awaited after frame k has gone.
      for (uint32_t k = 1; k <= kFrames; ++k) {
        lClock.AdvanceMs(1000 / kFramesPerSecond);
        ASSERT_TRUE(qvtest::Eventually([&] { return lImages.GetQueueItemCount() >= k; }))
            << "only " << lImages.GetQueueItemCount() << " frames arrived";
      }
      // No frame goes once the clock is the real one again, while the grab stops.
      lBench.ImageChannel().SetSending(false);
    }
    ASSERT_EQ(QV_RESULT_OK, lGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(lGrabber);
    std::vector<uint32_t> lCounters;
    std::vector<uint8_t> lExpected(IMAGE_WIDTH * IMAGE_HEIGHT);
    void* lFrame = nullptr;
    uint32_t lSize = 0;
    while (lImages.GetQueueItemCount() > 0) {
      ASSERT_EQ(QV_RESULT_OK, lImages.LockForRead(&lFrame, &lSize, QvBuffer::FLAG_NO_WAIT));
      ASSERT_EQ(IMAGE_WIDTH * IMAGE_HEIGHT, lSize);
      lCounters.push_back(Counter(lFrame));
      QvPatternGenerator::FillFrame(lExpected.data(), lSize, IMAGE_WIDTH, 1, QvPatternGenerator::RAMP,
                                    lCounters.back());
      EXPECT_EQ(0, memcmp(lExpected.data(), lFrame, lSize))
          << "frame " << lCounters.back() << " is not whole";
      lImages.SignalReadEnd();
    }
    ASSERT_GE(lCounters.size(), kFrames);
    for (size_t i = 1; i < lCounters.size(); ++i)
      ASSERT_EQ(lCounters[i - 1] + 1, lCounters[i]) << "frame " << i;
    if (c.mDrop > 0) {
      const QvEngineUDP::SendCounters lSent = lBench.Engine().GetSendCounters();
      EXPECT_GT(lSent.mDropped, 0u) << "the device lost nothing";
      EXPECT_GT(lSent.mResent, 0u) << "nothing was sent again";
    }
  }
}

TEST_F(Grabbing, StartTwiceIsRefusedAndStopDisarmsTheThreadForReuse) {
  EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.StopGrabbing(kChannel0));
  EXPECT_EQ("The acquisition is already stopped", qvtest::LastError(mGrabber));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, mImages, 0x5)) << qvtest::LastError(mGrabber);
  EXPECT_TRUE(mGrabber.IsGrabbing(kChannel0));
  EXPECT_EQ(&mImages, mGrabber.GetGrabbingBuffer(kChannel0));
  const uint32_t lToken = uint32_t(mGrabber.GetParameterInt(grabber_parameter::GRABBING_BUFFER));
  EXPECT_EQ(&mImages, qvp::ResolveToken(lToken, 1));
  EXPECT_EQ(0x5u, mGrabber.GetParameterInt(grabber_parameter::GRABBING_FLAGS));
  QvGrabbingThread* lThread = mGrabber.GetInternal()->GetChannelInfo(kChannel0).mGrabbingThread;
  EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.StartGrabbing(kChannel0, mImages, 0));
  EXPECT_EQ("The acquisition is running", qvtest::LastError(mGrabber));

  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(mGrabber);
  EXPECT_FALSE(mGrabber.IsGrabbing(kChannel0));
  EXPECT_EQ(0u, mGrabber.GetParameterInt(grabber_parameter::GRABBING_BUFFER));
  EXPECT_EQ(0u, mGrabber.GetParameterInt(grabber_parameter::GRABBING_FLAGS));
  EXPECT_EQ(nullptr, qvp::ResolveToken(lToken, 1)) << "the token outlived the acquisition";
  EXPECT_EQ(nullptr, mGrabber.GetGrabbingBuffer(kChannel0));
  // The stop word (count 0, bit 31 clear) closed the stream.
  EXPECT_TRUE(qvtest::Eventually([&] {
    const std::vector<uint32_t> lWords = Words();
    return !lWords.empty() && (lWords.back() & 0x800000FF) == 0;
  })) << "no stop word";

  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, mImages, 0)) << qvtest::LastError(mGrabber);
  EXPECT_EQ(lThread, mGrabber.GetInternal()->GetChannelInfo(kChannel0).mGrabbingThread);
  EXPECT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0));
}

// A stop right after a start, before the channel's new thread has come to its run event (or after a
// stop, before it came back to it): the stop ends, and the thread can be started again.
TEST_F(Grabbing, AStopRightAfterAStartEndsBeforeTheThreadWoke) {
  for (int lRound = 0; lRound < 8; ++lRound) {
    SCOPED_TRACE(lRound);
    QvGrabber lGrabber(false, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(lGrabber);
    for (int lTurn = 0; lTurn < 4; ++lTurn) {
      ASSERT_EQ(QV_RESULT_OK, lGrabber.StartGrabbing(kChannel0, mImages, 0)) << qvtest::LastError(lGrabber);
      ASSERT_EQ(QV_RESULT_OK, lGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(lGrabber);
      EXPECT_FALSE(lGrabber.IsGrabbing(kChannel0));
    }
  }
}

// While the channel's thread grabs, grabs and triggers of another thread are refused before they
// reach the device: they would race the thread's requests on the channel's data link.
TEST_F(Grabbing, GrabAndTriggerAreRefusedBesideTheGrabbingThread) {
  // The thread shares the grabber's error record. Its grabs fail at once (a depth without a size) and
  // it then pauses on a clock that stands still: it writes no record while the refusals are read.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::PIXEL_DEPTH, uint32_t(9)));
  std::optional<qvp::TestClock> lClock(std::in_place);
  std::optional<qvp::ScopedClock> lInForce(std::in_place, *lClock);
  mBench.ImageChannel().ClearGrabControlLog();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, mImages, 0)) << qvtest::LastError(mGrabber);
  ASSERT_TRUE(qvtest::Eventually([&] { return qvtest::LastError(mGrabber) == "Unexpected pixel width"; }))
      << "the thread's grab did not fail";
  ASSERT_TRUE(mGrabber.IsGrabbing(kChannel0));
  std::vector<uint8_t> lMemory(IMAGE_WIDTH * IMAGE_HEIGHT);
  QvSimpleBuffer lSimple(lMemory.data(), uint32_t(lMemory.size()), 0);
  QvImageBuffer lOther(IMAGE_WIDTH, IMAGE_HEIGHT);
  struct Case {
    const char* mWhat;
    std::function<QvResult()> mCall;
  };
  const Case kCases[] = {
      {.mWhat = "raw",
       .mCall =
           [&] {
             return mGrabber.Grab(kChannel0, lMemory.data(), uint32_t(lMemory.size()), nullptr, nullptr, 0,
                                  nullptr);
           }},
      {.mWhat = "simple buffer", .mCall = [&] { return mGrabber.Grab(kChannel0, lSimple, 0); }},
      {.mWhat = "image buffer", .mCall = [&] { return mGrabber.Grab(kChannel0, lOther, 0); }},
      {.mWhat = "trigger", .mCall = [&] { return mGrabber.Trigger(kChannel0, 0, 3); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    EXPECT_EQ(QV_RESULT_THREAD_ERROR, c.mCall());
    EXPECT_EQ("Cannot call Grab while worker thread is running", qvtest::LastError(mGrabber));
  }
  EXPECT_EQ(0u, lOther.GetQueueItemCount());
  // The real clock back, the thread's pause ends and the stop can wait for it.
  lInForce.reset();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(mGrabber);
  // Only the stop word: nothing of the refused calls.
  ASSERT_TRUE(qvtest::Eventually([&] { return !Words().empty(); })) << "no stop word";
  EXPECT_EQ(std::vector<uint32_t>{0}, Words());
  // Idle again, the same calls go through.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::PIXEL_DEPTH, uint32_t(8)));
  EXPECT_EQ(QV_RESULT_OK, kCases[0].mCall()) << qvtest::LastError(mGrabber);
}

// The thread waits in a receive whose image never comes, or in the buffer's write lock with every
// frame held by the reader: both stops end in bounded time.
TEST_F(Grabbing, StopEndsWhateverTheThreadWaitsOn) {
  enum Blocked { RECEIVE, BUFFER };
  for (Blocked lBlocked : {RECEIVE, BUFFER}) {
    SCOPED_TRACE(lBlocked);
    QvImageBuffer lImages(IMAGE_WIDTH, IMAGE_HEIGHT);
    mBench.ImageChannel().SetSending(lBlocked == BUFFER);
    std::vector<void*> lHeld;
    if (lBlocked == BUFFER) {
      ASSERT_EQ(QV_RESULT_OK, lImages.SetQueueSize(1));
      lImages.SetQueueMode(true);
    }
    ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, lImages, 0)) << qvtest::LastError(mGrabber);
    if (lBlocked == BUFFER) {
      // Lock every frame that arrives, so that the writer runs out of frames.
      ASSERT_TRUE(qvtest::Eventually([&] {
        void* lFrame = nullptr;
        void* lID = nullptr;
        uint32_t lSize = 0;
        if (lImages.LockForRead(&lFrame, &lSize, &lID, QvBuffer::FLAG_NO_WAIT) == QV_RESULT_OK)
          lHeld.push_back(lID);
        return lHeld.size() >= 2;
      }));
    }
    EXPECT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0)) << qvtest::LastError(mGrabber);
    EXPECT_FALSE(mGrabber.IsGrabbing(kChannel0));
    for (void* lID : lHeld) lImages.SignalReadEnd(lID);
  }
}

TEST_F(Grabbing, AStalledDeviceTimesOutThenTheStreamRestarts) {
  ASSERT_EQ(QV_RESULT_OK,
            mGrabber.GetDevice().SetParameter(device_parameter::FIRST_PACKET_TIMEOUT, uint32_t(100)));
  mBench.ImageChannel().SetSending(false);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(kChannel0, mImages, 0)) << qvtest::LastError(mGrabber);
  // Each restart sends the continuous word again (bit 31 with count 0).
  auto lStarts = [&] {
    size_t n = 0;
    for (uint32_t lWord : Words()) n += (lWord & 0x800000FF) == 0x80000000;
    return n;
  };
  ASSERT_TRUE(qvtest::Eventually([&] { return lStarts() >= 3; })) << "the stream was not restarted";
  mBench.ImageChannel().SetSending(true);
  // Only counted, not read, while the thread grabs: a reader and the writer share the buffer's
  // error record without a lock.
  ASSERT_TRUE(qvtest::Eventually([&] { return mImages.GetQueueItemCount() > 0; }))
      << "no frame after the device resumed";
  EXPECT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(kChannel0));
}

// A grab into an image buffer whose last frame timed out: an armed channel's stream is stopped (the
// stop word, its heartbeat bit dropped), its receive aborted, and the grab flushes and starts it again;
// a channel that is not armed only grabs once more.
TEST_F(Grabbing, AnImageBufferGrabAfterATimeOutRestartsAnArmedStream) {
  QvDevice& lDevice = mGrabber.GetDevice();
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::FIRST_PACKET_TIMEOUT, uint32_t(100)));
  // Frame skip 4095 and pipe count 2, so that every field of the words shows.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::FRAME_SKIP, uint32_t(4095)));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(grabber_parameter::PIPE_COUNT, uint32_t(2)));
  mBench.ImageChannel().SetSending(false);
  struct Case {
    const char* mWhat;
    bool mArmed;
    std::vector<uint32_t> mWords;  // the second grab's
  };
  const Case kCases[] = {
      {.mWhat = "armed", .mArmed = true, .mWords = {0x4FFF0000, 0xCFFF8000}},
      {.mWhat = "single", .mArmed = false, .mWords = {0x4FFF8001}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    QvImageBuffer lImages(IMAGE_WIDTH, IMAGE_HEIGHT);
    if (c.mArmed) {
      ASSERT_EQ(QV_RESULT_OK, mGrabber.StartContinuous(kChannel0, false, 0));
    }
    mBench.ImageChannel().ClearGrabControlLog();
    EXPECT_EQ(QV_RESULT_TIMEOUT, mGrabber.Grab(kChannel0, lImages, 0));
    ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() == 1; })) << "no word from the first grab";
    EXPECT_EQ(c.mArmed ? 0xCFFF8000u : 0x4FFF8001u, Words()[0]);
    EXPECT_EQ(c.mArmed, (lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT) & 1) != 0)
        << "heartbeat bit";
    mBench.ImageChannel().ClearGrabControlLog();
    EXPECT_EQ(QV_RESULT_TIMEOUT, mGrabber.Grab(kChannel0, lImages, 0));
    ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() >= c.mWords.size(); }));
    EXPECT_EQ(c.mWords, Words());
    EXPECT_EQ(c.mArmed, (lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT) & 1) != 0)
        << "heartbeat bit after the restart";
    if (c.mArmed) {
      ASSERT_EQ(QV_RESULT_OK, mGrabber.StopContinuous(kChannel0));
      // Its stop word is in the log before the next case clears it.
      ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() == c.mWords.size() + 1; }));
    }
  }
}

TEST_F(Grabbing, TheAcquisitionModesSendTheirWords) {
  QvDevice& lDevice = mGrabber.GetDevice();
  // An armed channel: its first grab sends bit 31 with count 0 and sets the heartbeat bit; the
  // second only receives.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartContinuous(kChannel0, false, 0));
  std::vector<uint8_t> lMemory(IMAGE_WIDTH * IMAGE_HEIGHT);
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lMemory.data(), uint32_t(lMemory.size()), nullptr,
                                          nullptr, 0, nullptr))
        << qvtest::LastError(mGrabber);
  std::vector<uint32_t> lWords = Words();
  ASSERT_EQ(1u, lWords.size());
  EXPECT_EQ(0x80000000u, lWords[0] & 0x800000FF);
  EXPECT_EQ(1u, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT) & 1);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopContinuous(kChannel0));
  EXPECT_EQ(0u, lDevice.GetParameterInt(device_parameter::ENABLE_HEARTBEAT) & 1);
  ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() == 2; })) << "no stop word";

  // Start now: one word at once, one more from the next grab.
  mBench.ImageChannel().ClearGrabControlLog();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartContinuous(kChannel0, true, 0));
  ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() == 1; }));
  ASSERT_EQ(QV_RESULT_OK,
            mGrabber.Grab(kChannel0, lMemory.data(), uint32_t(lMemory.size()), nullptr, nullptr, 0, nullptr));
  // The image may come from the stream before the grab's own word reaches the device.
  ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() >= 2; }));
  lWords = Words();
  ASSERT_EQ(2u, lWords.size());
  EXPECT_EQ(0x80000000u, lWords[1] & 0x800000FF);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopContinuous(kChannel0));

  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopContinuous(kChannel0));
}

TEST_F(Grabbing, TriggerFiveThenSixGrabs) {
  QvDevice& lDevice = mGrabber.GetDevice();
  std::vector<uint8_t> lMemory(IMAGE_WIDTH * IMAGE_HEIGHT);
  std::vector<uint32_t> lWords;
  // Five grabs receive without a command, the sixth times out. The five wait as long as a loaded host
  // may need for a frame; only the sixth, which must see nothing, waits briefly.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::FIRST_PACKET_TIMEOUT, uint32_t(10000)));
  mBench.ImageChannel().ClearGrabControlLog();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.Trigger(kChannel0, 0, 5)) << qvtest::LastError(mGrabber);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lMemory.data(), uint32_t(lMemory.size()), nullptr,
                                          nullptr, 0, nullptr))
        << "grab " << i << ": " << qvtest::LastError(mGrabber);
  lWords = Words();
  ASSERT_EQ(1u, lWords.size());
  EXPECT_EQ(0x05u, lWords[0] & 0x800000FF);
  EXPECT_EQ(0x8000u, lWords[0] & 0x8000) << "a trigger flushes";
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::FIRST_PACKET_TIMEOUT, uint32_t(100)));
  EXPECT_EQ(QV_RESULT_TIMEOUT,
            mGrabber.Grab(kChannel0, lMemory.data(), uint32_t(lMemory.size()), nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(1u, Words().size());
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopContinuous(kChannel0));
}

TEST_F(Grabbing, RecordingWordsAndRefusals) {
  mBench.ImageChannel().ClearGrabControlLog();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartRecording(kChannel0, 0)) << qvtest::LastError(mGrabber);
  EXPECT_TRUE(mGrabber.IsRecording(kChannel0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.StartRecording(kChannel0, 0));
  EXPECT_EQ("Recording is already started!", qvtest::LastError(mGrabber));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopRecording(kChannel0)) << qvtest::LastError(mGrabber);
  EXPECT_FALSE(mGrabber.IsRecording(kChannel0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, mGrabber.StopRecording(kChannel0));
  EXPECT_EQ("Recording is not started!", qvtest::LastError(mGrabber));
  ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() == 2; }));
  const std::vector<uint32_t> lWords = Words();
  // Start: bit 31, mode 1, flush, pipe count 0; stop: mode 1 alone.
  EXPECT_EQ(0x80009000u, lWords[0] & 0xE000F0FF);
  EXPECT_EQ(0x1000u, lWords[1] & 0x8000F0FF);
}

// The device keeps the images while it records and sends them, oldest first, to grabs that read the
// recording back (mode 2, no flush).
TEST_F(Grabbing, ARecordingIsReadBackInOrder) {
  const uint32_t lFirst = mBench.Generator().GetFrameCount();
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartRecording(kChannel0, 0)) << qvtest::LastError(mGrabber);
  ASSERT_TRUE(qvtest::Eventually([&] { return mBench.Generator().GetFrameCount() >= lFirst + 3; }))
      << "the device recorded nothing";
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopRecording(kChannel0)) << qvtest::LastError(mGrabber);
  ASSERT_TRUE(qvtest::Eventually([&] { return Words().size() == 2; }));
  std::vector<uint8_t> lMemory(IMAGE_WIDTH * IMAGE_HEIGHT);
  std::vector<uint32_t> lCounters;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.Grab(kChannel0, lMemory.data(), uint32_t(lMemory.size()), nullptr,
                                          nullptr, QvGrabber::FLAG_GRAB_RECORDING, nullptr))
        << qvtest::LastError(mGrabber);
    lCounters.push_back(Counter(lMemory.data()));
  }
  // Read-back words: mode 2, count 1, no flush.
  const std::vector<uint32_t> lWords = Words();
  ASSERT_EQ(5u, lWords.size());
  EXPECT_EQ(0x2001u, lWords[2] & 0x8000F0FF);
  EXPECT_EQ(lCounters[0] + 1, lCounters[1]);
  EXPECT_EQ(lCounters[1] + 1, lCounters[2]);
  EXPECT_GE(lCounters[0], lFirst) << "an image from before the recording";

  struct Case {
    const QvChannel mChannel;
    QvResult mStart;
    const char* mText;
  };
  const Case kCases[] = {{.mChannel = QvChannel(1, QvString()),
                          .mStart = QV_RESULT_INVALID_ARGUMENT,
                          .mText = "Invalid channel"}};
  for (const Case& c : kCases) {
    EXPECT_EQ(c.mStart, mGrabber.StartRecording(c.mChannel, 0));
    EXPECT_EQ(c.mText, qvtest::LastError(mGrabber));
    EXPECT_EQ(c.mStart, mGrabber.StopRecording(c.mChannel));
    EXPECT_EQ(c.mText, qvtest::LastError(mGrabber));
  }
}

// Recording is the master's to command: a slave's start and stop are refused, so a program is not told
// the device records when it does not, and no word reaches the device.
TEST(GrabbingSlave, AConnectedSlaveRefusesRecording) {
  GrabberBench lBench(qvtest::OwnAddress("127.43.1."), {.mImages = true});
  lBench.Config().SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, false);
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  ASSERT_FALSE(lGrabber.GetDevice().GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER));
  lBench.ImageChannel().ClearGrabControlLog();
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.StartRecording(kChannel0, 0));
  EXPECT_EQ("Cannot use recording in multicast slave mode", qvtest::LastError(lGrabber));
  EXPECT_FALSE(lGrabber.IsRecording(kChannel0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.StopRecording(kChannel0));
  EXPECT_EQ("Cannot use recording in multicast slave mode", qvtest::LastError(lGrabber));
  // A master's word sent after the slave's calls is the first the device saw.
  QvGrabber lMaster(false, 0);
  lBench.Config().SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, true);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Disconnect());
  ASSERT_EQ(QV_RESULT_OK, lMaster.Connect(lBench.Config(), 0)) << qvtest::LastError(lMaster);
  ASSERT_EQ(QV_RESULT_OK, lMaster.Trigger(kChannel0, 0, 1)) << qvtest::LastError(lMaster);
  ASSERT_TRUE(qvtest::Eventually([&] { return !lBench.ImageChannel().GetGrabControlLog().empty(); }));
  const std::vector<uint32_t> lWords = lBench.ImageChannel().GetGrabControlLog();
  ASSERT_EQ(1u, lWords.size());
  EXPECT_EQ(0x01u, lWords[0] & 0x800030FF) << "the trigger, not a recording word";
}

TEST(GrabbingSlave, AMulticastSlaveRefusesTriggerAndRecording) {
  // Data sending mode 1 without being the master.
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE, uint32_t(1)));
  ASSERT_EQ(QV_RESULT_OK,
            lGrabber.GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  ASSERT_TRUE(lGrabber.IsMulticastSlave());
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.Trigger(kChannel0, 0, 1));
  EXPECT_EQ("Cannot trigger grabber in multicast slave mode", qvtest::LastError(lGrabber));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.StartRecording(kChannel0, 0));
  EXPECT_EQ("Cannot use recording in multicast slave mode", qvtest::LastError(lGrabber));
  EXPECT_FALSE(lGrabber.IsRecording(kChannel0));
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lGrabber.StopRecording(kChannel0));
  EXPECT_EQ("Cannot use recording in multicast slave mode", qvtest::LastError(lGrabber));
}

}  // namespace
