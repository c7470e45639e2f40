// The trigger tab's pure parts as tables: the enabling of its control groups, the first-frame times
// and the frame count's text.
#include <gtest/gtest.h>

#include "ExposureMappings.h"
#include "TriggerMappings.h"

namespace {

// Type 0 turns the six groups off. Type 1 gives the same result for both exposure values in mode
// 0. Under type 2 the exposure matters in modes 0 and 2: a 1 turns off the third group in mode 0
// and the fourth in mode 2, while mode 1 ignores it.
TEST(TriggerTabMappings, EnablingOverEveryRowOfTheTable) {
  struct Row {
    int mType, mMode, mExposure;
    TriggerEnabling mOn;
  };
  constexpr bool Y = true, N = false;
  const Row kRows[] = {
      {.mType = 0, .mMode = 0, .mExposure = 0, .mOn = {N, N, N, N, N, N}},
      {.mType = 0, .mMode = 2, .mExposure = 1, .mOn = {N, N, N, N, N, N}},
      // External: the exposure control is not consulted.
      {.mType = 1, .mMode = 0, .mExposure = 0, .mOn = {Y, Y, Y, N, Y, Y}},
      {.mType = 1, .mMode = 0, .mExposure = 1, .mOn = {Y, Y, Y, N, Y, Y}},
      {.mType = 1, .mMode = 1, .mExposure = 1, .mOn = {Y, N, N, N, Y, Y}},
      {.mType = 1, .mMode = 2, .mExposure = 1, .mOn = {Y, N, N, Y, Y, Y}},
      {.mType = 2, .mMode = 0, .mExposure = 0, .mOn = {Y, Y, Y, N, Y, N}},
      {.mType = 2, .mMode = 0, .mExposure = 1, .mOn = {Y, Y, N, N, Y, N}},
      {.mType = 2, .mMode = 1, .mExposure = 0, .mOn = {Y, N, N, N, N, N}},
      {.mType = 2, .mMode = 1, .mExposure = 1, .mOn = {Y, N, N, N, N, N}},
      {.mType = 2, .mMode = 2, .mExposure = 0, .mOn = {Y, N, N, Y, Y, N}},
      {.mType = 2, .mMode = 2, .mExposure = 1, .mOn = {Y, N, N, N, Y, N}},
  };
  for (const Row& lRow : kRows)
    EXPECT_EQ(lRow.mOn, DecideTriggerEnabling(lRow.mType, lRow.mMode, lRow.mExposure))
        << lRow.mType << " " << lRow.mMode << " " << lRow.mExposure;
}

TEST(TriggerTabMappings, FirstFrameTimesAndTexts) {
  // Standard 10..655320 µs on positions 100..582, Double 1..65532 on 0..482.
  EXPECT_EQ(100, LogPositionMin(10));
  // The scale has 100 positions per decade: 100 * log10(655320) is about 581.6, which gives 582.
  EXPECT_EQ(582, LogPositionMax(655320));
  EXPECT_EQ(0, LogPositionMin(1));
  EXPECT_EQ(482, LogPositionMax(65532));
  struct Case {
    int mPos, mLast, mMin, mMax, mTime;
    const char* mText;
  };
  // Position 300 is 10^3 = 1000 µs. The last position gives the maximum itself: 10^5.82 would be
  // about 660693, beyond 655320, and likewise 482 gives 65532. The number is padded to six
  // characters.
  const Case kCases[] = {
      {.mPos = 582, .mLast = 582, .mMin = 10, .mMax = 655320, .mTime = 655320, .mText = "655.32mSec"},
      {.mPos = 300, .mLast = 582, .mMin = 10, .mMax = 655320, .mTime = 1000, .mText = "  1.00mSec"},
      {.mPos = 100, .mLast = 582, .mMin = 10, .mMax = 655320, .mTime = 10, .mText = " 10.00uSec"},
      {.mPos = 482, .mLast = 482, .mMin = 1, .mMax = 65532, .mTime = 65532, .mText = " 65.53mSec"},
      {.mPos = 0, .mLast = 482, .mMin = 1, .mMax = 65532, .mTime = 1, .mText = "  1.00uSec"},
  };
  for (const Case& lCase : kCases) {
    const int lTime = FirstFrameTime(lCase.mPos, lCase.mLast, lCase.mMin, lCase.mMax);
    EXPECT_EQ(lCase.mTime, lTime) << lCase.mPos;
    EXPECT_EQ(lCase.mText, MicrosecondText(lTime)) << lCase.mPos;
  }
  // The largest whole value still shown in microseconds; 1000 in the table above already reads as
  // milliseconds.
  EXPECT_EQ("999.00uSec", MicrosecondText(999));

  // 250 is the last count shown as a number, and from 251 the text is CONT.
  const std::pair<int, const char*> kFrames[] = {{1, "1"}, {250, "250"}, {251, "CONT"}, {255, "CONT"}};
  for (auto [lFrames, lText] : kFrames) EXPECT_EQ(lText, TriggerDurationText(lFrames)) << lFrames;
}

}  // namespace
