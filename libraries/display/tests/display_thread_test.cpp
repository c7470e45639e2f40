// Display threads on the memory backend, fed by the test through image buffers, on the test clock.
#include "QvDisplayThread.h"
#include "display_support.h"

namespace {

using qvtest::Eventually;
using qvtest::LastFailure;

class DisplayThreads : public qvtest::FakeDisplay {
 protected:
  void SetUp() override {
    FakeDisplay::SetUp();
    UseTestClock();
  }
  QvResult Stop(unsigned short aSub) {
    return WhileClockRuns([this, aSub] { return mDisplay.StopDisplaying(aSub); });
  }
  uint32_t Shown(unsigned short aSub) { return mDisplay.GetPerformanceMonitor(aSub).GetImageCount(); }
};

TEST_F(DisplayThreads, StartStopAndRestartOnOneThread) {
  ASSERT_EQ(Open(64, 32), 0u);
  QvImageBuffer& buffer = Buffer(16, 8);
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 0, 0), 0u);
  EXPECT_TRUE(mDisplay.IsDisplaying(0));
  const QvDisplayThread* thread = mDisplay.GetSubDisplayInfo(0).mThread;
  EXPECT_EQ(mDisplay.StartDisplaying(buffer, 0, 0), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Sub-display is already in use by a display thread");
  // The sub-display belongs to its thread now.
  auto image = Ramp(16, 8);
  EXPECT_EQ(Show(image, 16, 8), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Sub-display is already in use by a display thread");
  // The thread waits for a frame of the empty buffer: the stop aborts its read.
  EXPECT_EQ(Stop(0), 0u);
  EXPECT_FALSE(mDisplay.IsDisplaying(0));
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mImageBuffer, nullptr);
  EXPECT_EQ(mDisplay.StopDisplaying(0), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Sub-display is already in not it use by a display thread");
  EXPECT_EQ(Show(image, 16, 8), 0u) << "the caller draws again once the thread stopped";
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 0, 0), 0u);
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mThread, thread);
  Write(buffer, 7);
  // Pixel (3, 1) of frame 7 is 3 + 7.
  EXPECT_TRUE(Eventually([&] { return mDisplay.GetLastImageID(0) == 7 && ScreenAt(3, 1) == 0x0A0A0Au; }));
  EXPECT_EQ(Shown(0), 1u);
  EXPECT_EQ(Stop(0), 0u);
}

TEST_F(DisplayThreads, ChecksStateAndIndex) {
  QvImageBuffer& buffer = Buffer(16, 8);
  EXPECT_EQ(mDisplay.StartDisplaying(buffer, 0, 0), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display must be opened for QvDisplayEx::StartDisplaying()");
  EXPECT_EQ(mDisplay.StopDisplaying(0), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display must be opened for QvDisplayEx::StopDisplaying()");
  EXPECT_EQ(mDisplay.StopDisplaying(), 0u);
  ASSERT_EQ(Open(64, 32, 2, 1), 0u);
  EXPECT_EQ(mDisplay.StartDisplaying(buffer, 2, 0), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display index for QvDisplayEx::StartDisplaying()");
  EXPECT_FALSE(mDisplay.IsDisplaying(2));
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display index for QvDisplayEx::IsDisplaying()");
}

TEST_F(DisplayThreads, StopAllStopsOnlyThoseDisplaying) {
  ASSERT_EQ(Open(96, 32, 3, 1), 0u);
  QvImageBuffer& first = Buffer(16, 8);
  QvImageBuffer& third = Buffer(16, 8);
  ASSERT_EQ(mDisplay.StartDisplaying(first, 0, 0), 0u);
  ASSERT_EQ(mDisplay.StartDisplaying(third, 2, 0), 0u);
  EXPECT_EQ(WhileClockRuns([this] { return mDisplay.StopDisplaying(); }), 0u);
  for (unsigned short sub = 0; sub < 3; ++sub) EXPECT_FALSE(mDisplay.IsDisplaying(sub)) << sub;
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(1).mThread, nullptr) << "no thread made for sub-display 1";
}

TEST_F(DisplayThreads, FocusElsewherePausesTheThreadUntilReleased) {
  ASSERT_EQ(Open(64, 32, 2, 1), 0u);
  QvImageBuffer& buffer = Buffer(16, 8);
  ASSERT_EQ(mDisplay.FocusOnSubDisplay(0, true), 0u);
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 1, 0), 0u);
  for (uint32_t id = 1; id <= 3; ++id) Write(buffer, id);
  buffer.Wait();
  for (int step = 0; step < 5; ++step) mClock->AdvanceMs(10);
  EXPECT_EQ(buffer.GetQueueItemCount(), 3u) << "the paused thread takes no frame";
  EXPECT_EQ(mDisplay.GetLastImageID(1), 0ul);
  ASSERT_EQ(mDisplay.FocusOnSubDisplay(0, false), 0u);
  // The first read after a start waits for a new frame.
  Write(buffer, 4);
  EXPECT_TRUE(WhenClockRuns([&] { return mDisplay.GetLastImageID(1) == 4; }));
  EXPECT_TRUE(Eventually([&] { return Shown(1) == 1; }));
}

TEST_F(DisplayThreads, StartResetsTheMonitor) {
  ASSERT_EQ(Open(64, 32), 0u);
  auto image = Ramp(16, 8);
  ASSERT_EQ(Show(image, 16, 8), 0u);
  ASSERT_EQ(Show(image, 16, 8), 0u);
  ASSERT_EQ(Shown(0), 2u);
  ASSERT_EQ(mDisplay.StartDisplaying(Buffer(16, 8), 0, 0), 0u);
  EXPECT_EQ(Shown(0), 0u);
}

// Only the first image after a start is waited for: the first read drops what was ready before the
// start, the later ones take every ready frame.
TEST_F(DisplayThreads, OnlyTheFirstImageAfterAStartWaits) {
  ASSERT_EQ(Open(64, 32), 0u);
  QvImageBuffer& buffer = Buffer(16, 8);
  Write(buffer, 1);
  Write(buffer, 2);
  buffer.Wait();
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 0, QvDisplayEx::FLAG_KEEP_CONVERTER), 0u);
  Write(buffer, 3);
  EXPECT_TRUE(Eventually([&] { return mDisplay.GetLastImageID(0) == 3 && Shown(0) == 1; }))
      << "frames 1 and 2 were dropped by the waiting read";
  Write(buffer, 4);
  Write(buffer, 5);
  buffer.Wait();
  EXPECT_TRUE(WhenClockRuns([&] { return mDisplay.GetLastImageID(0) == 5 && Shown(0) == 3; }))
      << "frames 4 and 5 were both taken";
  EXPECT_EQ(mDisplay.GetSubDisplayFlag(0), +QvDisplayEx::FLAG_KEEP_CONVERTER);
}

// A failed image is followed by a pause of 5 ms on the clock, which the next frame waits out.
TEST_F(DisplayThreads, PausesAfterAFailedImage) {
  ASSERT_EQ(Open(64, 32), 0u);
  QvImageBuffer& buffer = Buffer(16, 8);
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 0, 0), 0u);
  Write(buffer, 1, 0x1);  // a frame overrun: 17, nothing drawn
  Write(buffer, 2);
  ASSERT_TRUE(Eventually([&] { return mDisplay.GetLastImageID(0) == 1; }));
  EXPECT_EQ(mDisplay.GetLastImageStatus(0).Value, 0x1u);
  mClock->AdvanceMs(4);
  EXPECT_EQ(mDisplay.GetLastImageID(0), 1ul) << "frame 2 waits for the end of the pause";
  EXPECT_EQ(Shown(0), 0u);
  EXPECT_TRUE(WhenClockRuns([&] { return mDisplay.GetLastImageID(0) == 2; }));
  EXPECT_TRUE(Eventually([&] { return Shown(0) == 1; }));
}

TEST_F(DisplayThreads, CloseStopsTheThreadsFirst) {
  ASSERT_EQ(Open(64, 32, 2, 1), 0u);
  QvImageBuffer& shown = Buffer(16, 8);
  QvImageBuffer& empty = Buffer(16, 8);
  ASSERT_EQ(mDisplay.StartDisplaying(shown, 0, 0), 0u);
  ASSERT_EQ(mDisplay.StartDisplaying(empty, 1, 0), 0u);
  Write(shown, 1);
  ASSERT_TRUE(Eventually([&] { return Shown(0) == 1; }));
  EXPECT_EQ(WhileClockRuns([this] { return mDisplay.Close(); }), 0u);
  EXPECT_FALSE(mDisplay.IsOpened());
  EXPECT_EQ(mBackend.DevicesAlive(), 0u);
  // The threads are idle: a new frame stays in its buffer.
  Write(shown, 2);
  shown.Wait();
  EXPECT_EQ(shown.GetQueueItemCount(), 1u);
}

// A record whose thread still waits in an empty buffer can go: its thread's end releases the read.
TEST_F(DisplayThreads, RecordWithAThreadWaitingInAnEmptyBufferIsDestroyed) {
  ASSERT_EQ(Open(64, 32), 0u);
  auto record = std::make_unique<QvDisplayInfo>();
  record->mImageBuffer = &Buffer(16, 8);
  record->mThread = new QvDisplayThread(mDisplay, 0, *record);
  ASSERT_EQ(record->mThread->Start(), 0u);
  EXPECT_EQ(record->mThread->Start(), 28u);
  EXPECT_EQ(WhileClockRuns([&] {
              record.reset();
              return QV_RESULT_OK;
            }),
            0u);
}

}  // namespace

namespace {

class DisplayThreadZoom : public qvtest::FakeDisplay {
 protected:
  void SetUp() override {
    FakeDisplay::SetUp();
    UseTestClock();
  }
};

// A zoom while the thread waits for the next frame draws the frame shown last at the new view.
TEST_F(DisplayThreadZoom, ZoomWhileWaitingForAFrameDrawsTheLastOne) {
  ASSERT_EQ(Open(200, 100), 0u);
  QvImageBuffer& buffer = Buffer(400, 300);
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 0, 0), 0u);
  Write(buffer, 7);
  ASSERT_TRUE(qvtest::Eventually([&] { return mDisplay.GetPerformanceMonitor(0).GetImageCount() == 1; }))
      << "frame 7 shown";
  for (int step = 0; step < 2; ++step) {
    ASSERT_EQ(step == 0 ? mDisplay.ZoomRatio(0, 2.0) : mDisplay.ZoomFullRes(0), 0u)
        << qvtest::LastFailure(mDisplay).mMessage;
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    // Frame 7's ramp: within two columns of the value at the sampled image column.
    const Samples samples = SampleView(2, 400, 300, [](uint32_t aPixel, double aColumn) {
      bool near = false;
      for (int d = -2; d <= 2; ++d) near |= int(aPixel & 0xFF) == ((int(aColumn) + d + 7) & 0xFF);
      return near;
    });
    EXPECT_GT(samples.mTotal, 0);
    EXPECT_EQ(samples.mWrong, 0) << "step " << step << " of " << samples.mTotal << " ratio "
                                 << mDisplay.GetSubDisplayInfo(0).mZoomRatio;
  }
  EXPECT_EQ(WhileClockRuns([this] { return mDisplay.StopDisplaying(0); }), 0u);
}

}  // namespace
