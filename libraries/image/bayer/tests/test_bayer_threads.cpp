// One Bayer converter shared by two threads that convert at once with different geometry and phases:
// each gets what it gets alone. Meaningful under the thread sanitizer too.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "bayer_support.h"

namespace {

struct Job {
  uint32_t mWidth, mHeight, mCount, mLines, mFlags;
};

Bytes Source(const Job& aJob) {
  Bytes lBytes;
  for (uint32_t i = 0; i < aJob.mWidth * aJob.mHeight; ++i) {
    const uint32_t lSample = (11 * i + aJob.mFlags) % 1024;
    lBytes.push_back(uint8_t(lSample));
    lBytes.push_back(uint8_t(lSample >> 8));
  }
  return lBytes;
}

TEST(BayerThreads, TwoThreadsOnOnePairGetTheirSerialResults) {
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(BAYER_RGB_10, RGB_32);
  // Odd counts and line counts, so that the width and height each thread's conversion prepared decide
  // where the missing samples come from.
  const Job kJobs[2] = {{.mWidth = 9, .mHeight = 5, .mCount = 7, .mLines = 5, .mFlags = 0x40},
                        {.mWidth = 12, .mHeight = 6, .mCount = 11, .mLines = 3, .mFlags = 0x80}};
  Bytes lSerial[2];
  for (int i = 0; i < 2; ++i) {
    const Job& lJob = kJobs[i];
    lSerial[i] = ConvertArea(lConverter, Source(lJob), lJob.mWidth, lJob.mHeight, lJob.mCount, lJob.mLines,
                             lJob.mFlags, 1);
  }
  ASSERT_NE(lSerial[0].size(), lSerial[1].size());

  constexpr int kRounds = 300;
  std::latch lStart(2);
  int lMismatches[2] = {};
  auto Run = [&](int aIndex) {
    const Job& lJob = kJobs[aIndex];
    const Bytes lSource = Source(lJob);
    lStart.arrive_and_wait();
    for (int lRound = 0; lRound < kRounds; ++lRound) {
      QvResult lResult = QV_RESULT_OK;
      const Bytes lOut = ConvertArea(lConverter, lSource, lJob.mWidth, lJob.mHeight, lJob.mCount, lJob.mLines,
                                     lJob.mFlags, 1, &lResult);
      if (lResult != QV_RESULT_OK || lOut != lSerial[aIndex]) ++lMismatches[aIndex];
    }
  };
  std::thread lFirst(Run, 0), lSecond(Run, 1);
  lFirst.join();
  lSecond.join();
  EXPECT_EQ(lMismatches[0], 0);
  EXPECT_EQ(lMismatches[1], 0);
}

}  // namespace
