// A display on the memory backend: its window is an offscreen widget, its screen memory.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DriverSharedMemory.h"
#include "QvDisplayEx.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "qv_wait.h"
#include "qvp/clock.h"
#include "qvp/dd/fake.h"
#include "qvp/ui/application.h"

namespace qvtest {

struct Failure {
  QvResult mResult;
  std::string mMessage;
};

inline Failure LastFailure(const QvErrorInterface& aObject) {
  QvErrorInfo info;
  aObject.GetErrorInfo(&info);
  return {info.mResult, info.mMessage};
}

class FakeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady);
    mBackend.mSettings.mScreenWidth = 1600;
    mBackend.mSettings.mScreenHeight = 1200;
  }
  // An own window at (0, 0) with the given client size and grid.
  QvResult Open(unsigned short aWidth, unsigned short aHeight, unsigned short aColumns = 1,
                unsigned short aRows = 1) {
    return mDisplay.Open(nullptr, 0, 0, aWidth, aHeight, aColumns, aRows, false);
  }
  std::vector<uint8_t> Ramp(uint32_t aWidth, uint32_t aHeight) {
    std::vector<uint8_t> image(size_t(aWidth) * aHeight);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i % aWidth + i / aWidth * 16);
    return image;
  }
  QvResult Show(const std::vector<uint8_t>& aImage, uint16_t aWidth, uint16_t aHeight,
                unsigned short aSub = 0, PixelTypeID aType = GRAYSCALE_8, unsigned long aFlags = 0) {
    return mDisplay.Display(aImage.data(), aImage.size(), aWidth, aHeight, aType, aSub, aFlags);
  }
  // The client area's top-left corner on the screen.
  std::pair<short, short> Origin() {
    short x = 0, y = 0;
    mDisplay.GetPosition(x, y);
    return {x, y};
  }
  uint32_t ScreenAt(int aX, int aY) {
    auto [x, y] = Origin();
    return mBackend.ScreenPixel(x + aX, y + aY);
  }
  struct Samples {
    int mTotal = 0;  // screen pixels sampled
    int mWrong = 0;  // of them, those that do not show what they should
  };
  // Every third screen pixel of sub-display 0 whose image position lies aMargin or more inside an image
  // of aWidth x aHeight: aShows(screen pixel, image column) says whether it shows what it should.
  Samples SampleView(double aMargin, int aWidth, int aHeight,
                     const std::function<bool(uint32_t, double)>& aShows) {
    const QvDisplayInfo& info = mDisplay.GetSubDisplayInfo(0);
    short x = 0, y = 0;
    unsigned short w = 0, h = 0;
    EXPECT_EQ(mDisplay.GetSubDisplay(0, x, y, w, h), 0u);
    Samples samples;
    for (int py = 1; py < h - 1; py += 3)
      for (int px = 1; px < w - 1; px += 3) {
        const double ix = (px - info.mOffsetX) / info.mZoomRatio, iy = (py - info.mOffsetY) / info.mZoomRatio;
        if (ix < aMargin || iy < aMargin || ix >= aWidth - aMargin || iy >= aHeight - aMargin) continue;
        ++samples.mTotal;
        samples.mWrong += !aShows(ScreenAt(px, py), ix);
      }
    return samples;
  }

  // The test clock in force from here on; it, and the buffers, outlive the display's threads.
  void UseTestClock() {
    mClock = std::make_unique<qvp::TestClock>();
    mClockScope = std::make_unique<qvp::ScopedClock>(*mClock);
  }
  // A buffer of the given shape that keeps up to 16 frames ready, alive as long as the display.
  QvImageBuffer& Buffer(uint32_t aWidth, uint32_t aHeight, PixelTypeID aType = GRAYSCALE_8) {
    mBuffers.push_back(std::make_unique<QvImageBuffer>(aWidth, aHeight, aType));
    mBuffers.back()->SetQueueSize(16);
    return *mBuffers.back();
  }
  // Writes a frame as a receiver would: a ramp, image aID with time stamp aID * 10 and a status.
  static void Write(QvImageBuffer& aBuffer, uint32_t aID, uint32_t aStatus = 0) {
    void* data = nullptr;
    void* frame = nullptr;
    QvResultEvent* event = nullptr;
    ASSERT_EQ(aBuffer.LockForWrite(&data, &event, &frame, 0, nullptr), 0u);
    auto* bytes = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < aBuffer.GetCapacity(); ++i) bytes[i] = uint8_t(i % aBuffer.GetSizeX() + aID);
    DriverSharedMemory* record = aBuffer.GetSharedMemory(frame);
    record->Size = aBuffer.GetCapacity();
    record->ImageID = aID;
    record->ImageStatus = aStatus;
    record->Timestamp = aID * 10;
    ASSERT_EQ(aBuffer.SignalWriteEnd(frame), 0u);
  }
  // Runs aCall on this thread while another moves the test clock 10 ms at a time, so that the waits of
  // aCall on the clock pass; the clock stops moving after at most 10 s of real time.
  QvResult WhileClockRuns(std::function<QvResult()> aCall) {
    std::atomic<bool> done{false};
    std::thread ticker([&] {
      Eventually([&] {
        mClock->AdvanceMs(10);
        return done.load();
      });
    });
    QvResult result = aCall();
    done = true;
    ticker.join();
    return result;
  }
  // Moves the test clock until aCondition holds; false when it did not within the bound.
  template <class Condition>
  bool WhenClockRuns(Condition&& aCondition) {
    return Eventually([&] {
      if (aCondition()) return true;
      mClock->AdvanceMs(1);
      return false;
    });
  }
  void TearDown() override {
    if (mClock && mDisplay.IsOpened()) {
      EXPECT_EQ(WhileClockRuns([this] { return mDisplay.StopDisplaying(); }), 0u);
    }
  }

  qvp::dd::FakeBackend mBackend;
  qvp::dd::BackendScope mScope{&mBackend};
  std::unique_ptr<qvp::TestClock> mClock;
  std::unique_ptr<qvp::ScopedClock> mClockScope;
  std::vector<std::unique_ptr<QvImageBuffer>> mBuffers;
  QvDisplayEx mDisplay;
};

}  // namespace qvtest
