// QvPerfMonitor on the test clock: counts, running time, average rate, the current rate over the
// history and how the history's length follows the rate, and the flat functions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <qvp/clock.h>

#include "QvPerfMonitor.h"
#include "qv_test.h"

namespace {

class PerfMonitorTest : public ::testing::Test {
 protected:
  // Adds aCount good images aGapMs apart, the first one aGapMs from now.
  void AddImages(QvPerfMonitor& aMonitor, uint32_t aCount, int64_t aGapMs) {
    for (uint32_t i = 0; i < aCount; ++i) {
      mClock.AdvanceMs(aGapMs);
      aMonitor.AddImage(true);
    }
  }
  void AddImages(uint32_t aCount, int64_t aGapMs) { AddImages(mMonitor, aCount, aGapMs); }

  // How many entries the history keeps now. Images whose gaps shrink by 1 ms down to 1 ms give a
  // rate of 2000 / length over the newest entries whatever the length is. Changes the history.
  long HistoryLength(QvPerfMonitor& aMonitor) {
    const uint32_t lImages = 1100;
    for (uint32_t lGap = lImages; lGap > 0; --lGap) {
      mClock.AdvanceMs(lGap);
      aMonitor.AddImage(true);
    }
    return std::lround(2000.0 / aMonitor.GetFrameRate());
  }

  qvp::TestClock mClock;
  qvp::ScopedClock mInForce{mClock};
  QvPerfMonitor mMonitor;
};

}  // namespace

TEST_F(PerfMonitorTest, HistoryLengthFollowsTheRate) {
  struct Case {
    const char* mName;
    uint32_t mImages;
    int64_t mGapMs;
    double mRate;
    long mLength;
  };
  const Case kCases[] = {
      // 10 per second: 13 is far below 100 and is raised to the floor.
      {"11 images 0.1 s apart", 11, 100, 10.0, 50},
      // 500 per second: 650 entries.
      {"100 images 2 ms apart", 100, 2, 500.0, 650},
      // 80 per second: 104 is within 10 of 100, so the length stays.
      {"40 images 12.5 ms apart", 40, 0, 80.0, 100},
      // A single image: no rate, and the length falls to the floor.
      {"one image", 1, 5, 0.0, 50},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    QvPerfMonitor lMonitor;
    lMonitor.StartContinuous();
    if (lCase.mGapMs == 0) {
      // 12.5 ms steps on a millisecond clock: 12 and 13 in turn.
      for (uint32_t i = 0; i < lCase.mImages; ++i) {
        mClock.AdvanceMs(i % 2 == 0 ? 12 : 13);
        lMonitor.AddImage(true);
      }
      EXPECT_NEAR(lCase.mRate, lMonitor.GetFrameRate(), 0.1);
    } else {
      AddImages(lMonitor, lCase.mImages, lCase.mGapMs);
      EXPECT_NEAR(lCase.mRate, lMonitor.GetFrameRate(), 1e-6);
    }
    EXPECT_EQ(lCase.mLength, HistoryLength(lMonitor));
    lMonitor.StopContinuous();
  }
}

TEST_F(PerfMonitorTest, EqualTimesGiveAnInfiniteRateAndTheLongestHistory) {
  mMonitor.StartContinuous();
  mMonitor.AddImage(true);
  mMonitor.AddImage(true);
  EXPECT_EQ(std::numeric_limits<double>::infinity(), mMonitor.GetFrameRate());
  EXPECT_EQ(1000, HistoryLength(mMonitor));
  mMonitor.StopContinuous();
}

TEST_F(PerfMonitorTest, CountsRunningTimeAndAverageRate) {
  mMonitor.StartContinuous();
  EXPECT_TRUE(mMonitor.IsRunning());
  EXPECT_EQ(0.0, mMonitor.GetRunningTime());
  EXPECT_EQ(0.0, mMonitor.GetAverageFrameRate());
  EXPECT_EQ(0.0, mMonitor.GetFrameRate());  // no history yet

  AddImages(10, 200);  // 10 images in 2 s
  for (int i = 0; i < 3; ++i) mMonitor.AddImage(false);
  EXPECT_EQ(10u, mMonitor.GetImageCount());
  EXPECT_EQ(3u, mMonitor.GetBadImageCount());
  EXPECT_NEAR(2.0, mMonitor.GetRunningTime(), 1e-9);
  EXPECT_NEAR(5.0, mMonitor.GetAverageFrameRate(), 1e-9);
  // Bad images have no time: the rate is that of the good ones.
  EXPECT_NEAR(5.0, mMonitor.GetFrameRate(), 1e-9);

  mMonitor.StopContinuous();
  mClock.AdvanceMs(3000);
  EXPECT_FALSE(mMonitor.IsRunning());
  EXPECT_NEAR(2.0, mMonitor.GetRunningTime(), 1e-9);
  EXPECT_NEAR(5.0, mMonitor.GetAverageFrameRate(), 1e-9);
  // Stopped: no current rate, but images are still counted.
  EXPECT_EQ(0.0, mMonitor.GetFrameRate());
  mMonitor.AddImage(true);
  EXPECT_EQ(11u, mMonitor.GetImageCount());

  mMonitor.ResetImageCount();
  EXPECT_EQ(0u, mMonitor.GetImageCount());
  EXPECT_EQ(3u, mMonitor.GetBadImageCount());
  mMonitor.ResetBadImageCount();
  EXPECT_EQ(0u, mMonitor.GetBadImageCount());

  mMonitor.AddImage(true);
  mMonitor.Reset();
  EXPECT_EQ(0u, mMonitor.GetImageCount());
  EXPECT_EQ(0.0, mMonitor.GetRunningTime());
  EXPECT_EQ(0.0, mMonitor.GetAverageFrameRate());
}

TEST(QvPerfMonitorFlat, ForwardsAndIgnoresNullHandles) {
  qvp::TestClock lClock;
  qvp::ScopedClock lInForce(lClock);
  QvPerfMonitor* lMonitor = QvPerfMonitor_Init();
  ASSERT_NE(nullptr, lMonitor);
  QvPerfMonitor_StartContinuous(lMonitor);
  EXPECT_TRUE(QvPerfMonitor_IsRunning(lMonitor));
  for (int i = 0; i < 5; ++i) {
    lClock.AdvanceMs(250);
    lMonitor->AddImage(true);
  }
  lMonitor->AddImage(false);
  EXPECT_EQ(5u, QvPerfMonitor_GetImageCount(lMonitor));
  EXPECT_EQ(1u, QvPerfMonitor_GetBadImageCount(lMonitor));
  EXPECT_NEAR(4.0, QvPerfMonitor_GetFrameRate(lMonitor), 1e-9);
  EXPECT_NEAR(1.25, QvPerfMonitor_GetRunningTime(lMonitor), 1e-9);
  EXPECT_NEAR(4.0, QvPerfMonitor_GetAverageFrameRate(lMonitor), 1e-9);
  QvPerfMonitor_ResetImageCount(lMonitor);
  QvPerfMonitor_ResetBadImageCount(lMonitor);
  EXPECT_EQ(0u, QvPerfMonitor_GetImageCount(lMonitor) + QvPerfMonitor_GetBadImageCount(lMonitor));
  QvPerfMonitor_Reset(lMonitor);
  EXPECT_EQ(0.0, QvPerfMonitor_GetRunningTime(lMonitor));
  QvPerfMonitor_StopContinuous(lMonitor);
  EXPECT_FALSE(QvPerfMonitor_IsRunning(lMonitor));
  QvPerfMonitor_Destroy(lMonitor);

  qvtest::ResetAssertions();
  EXPECT_EQ(0.0, QvPerfMonitor_GetAverageFrameRate(nullptr));
  EXPECT_EQ(0u, QvPerfMonitor_GetBadImageCount(nullptr));
  EXPECT_EQ(0.0, QvPerfMonitor_GetFrameRate(nullptr));
  EXPECT_EQ(0u, QvPerfMonitor_GetImageCount(nullptr));
  EXPECT_EQ(0.0, QvPerfMonitor_GetRunningTime(nullptr));
  EXPECT_FALSE(QvPerfMonitor_IsRunning(nullptr));
  QvPerfMonitor_Reset(nullptr);
  QvPerfMonitor_ResetBadImageCount(nullptr);
  QvPerfMonitor_ResetImageCount(nullptr);
  QvPerfMonitor_StartContinuous(nullptr);
  QvPerfMonitor_StopContinuous(nullptr);
  QvPerfMonitor_Destroy(nullptr);
  EXPECT_EQ(qvtest::kDebugChecks ? 12 : 0, qvtest::Assertions().mCount);
}
