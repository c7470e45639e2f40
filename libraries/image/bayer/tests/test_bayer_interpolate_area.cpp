// Every Bayer member interpolates whole areas as the per-pixel model says, through the factory: default
// and given filters, named and default phases, destinations shorter and taller than the source, short
// lines and line gaps; and two threads sharing one converter get their serial results.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "BayerVector.h"
#include "QvPixelTypeFactory.h"
#include "bayer_reference.h"

namespace {

using namespace bayer_test;

// One row of the conversion table: the two pixel types handed to the factory, and the numbers the
// model needs to predict the result. Sample size and container width are separate because
// normalized 10 and 12 bit sources take two bytes a sample yet count as 8-bit members, with mWide
// false and shift 0.
struct Pair {
  const char* mName;
  PixelTypeID mSource, mDestination;
  BayerPacking mPacking;
  uint32_t mSampleBytes;  // bytes a source sample: 1 or 2 (the high byte) for 8-bit members
  bool mWide;             // 16-bit containers
  // Goes to the model together with the filter. Wide 10-bit rows with 8-bit colours use 2 (1023 >>
  // 2 = 255), 12-bit ones 4 (4095 >> 4 = 255), and RGB_48 rows 0.
  uint32_t mShift;
  uint32_t mDefaultPhase;
};

// Phase numbers in the numbering ExpectArea derives from the flags: 0x10 gives 0 and 0x40 gives 2.
constexpr uint32_t GRBG = 0, RGGB = 2;

// The two-thread test picks its row by position (index 10), so a row inserted before that one
// changes which pair it runs.
const Pair kPairs[] = {
    {"BAYER_RGB_8->RGB_16", BAYER_RGB_8, RGB_16, BayerPacking::RGB16, 1, false, 0, GRBG},
    {"BAYER_RGGB_8->RGB_24", BAYER_RGGB_8, RGB_24, BayerPacking::RGB24, 1, false, 0, RGGB},
    {"BAYER_RGGB_8->BGR_24", BAYER_RGGB_8, BGR_24, BayerPacking::BGR24, 1, false, 0, RGGB},
    {"BAYER_RGB_8->RGB_32", BAYER_RGB_8, RGB_32, BayerPacking::RGB32, 1, false, 0, GRBG},
    {"BAYER_RGGB_8->BGR_32", BAYER_RGGB_8, BGR_32, BayerPacking::BGR32, 1, false, 0, RGGB},
    {"BAYER_RGB_10 normalized->RGB_24", BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED, RGB_24, BayerPacking::RGB24, 2,
     false, 0, GRBG},
    {"BAYER_RGGB_12 normalized->BGR_32", BAYER_RGGB_12 | PIXEL_TYPE_NORMALIZED, BGR_32, BayerPacking::BGR32,
     2, false, 0, RGGB},
    {"BAYER_RGB_10->RGB_16", BAYER_RGB_10, RGB_16, BayerPacking::RGB16, 2, true, 2, GRBG},
    {"BAYER_RGB_12->RGB_24", BAYER_RGB_12, RGB_24, BayerPacking::RGB24, 2, true, 4, GRBG},
    {"BAYER_RGGB_10->BGR_24", BAYER_RGGB_10, BGR_24, BayerPacking::BGR24, 2, true, 2, RGGB},
    {"BAYER_RGGB_12->RGB_32", BAYER_RGGB_12, RGB_32, BayerPacking::RGB32, 2, true, 4, RGGB},
    {"BAYER_RGB_10->BGR_32", BAYER_RGB_10, BGR_32, BayerPacking::BGR32, 2, true, 2, GRBG},
    {"BAYER_RGB_12->RGB_48", BAYER_RGB_12, RGB_48, BayerPacking::RGB48, 2, true, 0, GRBG},
    {"BAYER_RGGB_10 normalized->RGB_48 normalized", BAYER_RGGB_10 | PIXEL_TYPE_NORMALIZED, RGB_48_NORMALIZED,
     BayerPacking::RGB48, 2, true, 0, RGGB},
};

// Destination height and converted lines are separate: an area may convert only the first lines of
// a taller destination, as 3 lines of 5. The count may likewise be below the width, and the gap is
// in bytes, not pixels.
struct Area {
  uint32_t mWidth, mHeight, mDestinationHeight, mCount, mLines, mGap;
};

// Converts an area through the factory's converter and checks every line against the model; the
// destination buffer holds exactly its lines, and the gaps keep their canary.
void ExpectArea(const Pair& aPair, const Mosaic& aMosaic, const Area& aArea, uint32_t aFlags,
                const QvRGBFilter* aFilter) {
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(aPair.mSource, aPair.mDestination);
  const uint32_t lPixelBytes = BayerPixelBytes(aPair.mPacking);
  // Buffer size, stride and model all build on this pixel size, so a disagreement has to stop the
  // check before anything is converted.
  ASSERT_EQ(lConverter.GetDestinationByteSize(), lPixelBytes) << aPair.mName;
  // The gap follows the last line too. For 17 RGB_24 pixels and a gap of 1 the stride is 17 * 3 +
  // 1 = 52 bytes, and three lines take 156.
  const size_t lStride = size_t(aArea.mCount) * lPixelBytes + aArea.mGap;
  std::vector<uint8_t> lOut(lStride * aArea.mLines, 0xA5);
  const QvResult lResult =
      aFilter != nullptr
          ? lConverter.Convert(*aFilter, aMosaic.mBytes.data(), aArea.mWidth, aArea.mHeight, lOut.data(),
                               aArea.mCount, aArea.mDestinationHeight, aArea.mCount, aArea.mLines, aFlags,
                               aArea.mGap)
          : lConverter.Convert(aMosaic.mBytes.data(), aArea.mWidth, aArea.mHeight, lOut.data(), aArea.mCount,
                               aArea.mDestinationHeight, aArea.mCount, aArea.mLines, aFlags, aArea.mGap);
  ASSERT_EQ(lResult, QV_RESULT_OK) << aPair.mName;
  // The model reads the converter's own default table, so both sides map samples through the same
  // values.
  const QvRGBFilter& lFilter = aFilter != nullptr ? *aFilter : lConverter.GetDefaultFilter();
  const uint32_t lPhaseFlags = aFlags & 0xF0;
  // The lowest phase bit set wins, so 0x30 means phase 0, as 0x10 does. Without a phase bit the
  // member's own default applies; bits outside 0xF0 have no say here.
  const uint32_t lPhase = lPhaseFlags == 0       ? aPair.mDefaultPhase
                          : (lPhaseFlags & 0x10) ? 0
                          : (lPhaseFlags & 0x20) ? 1
                          : (lPhaseFlags & 0x40) ? 2
                                                 : 3;
  // Only the converted lines exist in the buffer, but the model is given the full destination
  // height, since that height and not mLines belongs to the scaling between source and
  // destination.
  for (uint32_t y = 0; y < aArea.mLines; ++y) {
    const std::vector<uint8_t> lExpected = ReferenceLine(aMosaic, y, aArea.mDestinationHeight, aArea.mCount,
                                                         lPhase, lFilter, aPair.mShift, aPair.mPacking);
    const auto lLine = lOut.begin() + ptrdiff_t(y * lStride);
    ASSERT_TRUE(std::equal(lExpected.begin(), lExpected.end(), lLine))
        << aPair.mName << ": width " << aArea.mWidth << ", heights " << aArea.mHeight << "/"
        << aArea.mDestinationHeight << ", count " << aArea.mCount << ", flags " << aFlags << ", line " << y
        << (aFilter != nullptr ? ", given filter" : ", default filter");
    // Starts right after the last pixel byte, so it covers just the gap and does nothing when the
    // gap is 0.
    for (size_t i = lExpected.size(); i < lStride; ++i) ASSERT_EQ(lLine[ptrdiff_t(i)], 0xA5) << aPair.mName;
  }
}

// Fills the three tables with unrelated values below the entry count, so a swapped colour or a
// skipped lookup shows. One statement per colour also fixes the order of the random draws.
std::unique_ptr<QvRGBFilter> RandomAreaFilter(uint32_t aBits, std::mt19937& aRandom) {
  auto lFilter = std::make_unique<QvRGBFilter>(aBits);
  for (uint32_t i = 0; i < lFilter->GetEntryCount(); ++i) {
    lFilter->SetRedValue(i, uint16_t(aRandom() % lFilter->GetEntryCount()));
    lFilter->SetGreenValue(i, uint16_t(aRandom() % lFilter->GetEntryCount()));
    lFilter->SetBlueValue(i, uint16_t(aRandom() % lFilter->GetEntryCount()));
  }
  return lFilter;
}

TEST(BayerInterpolateArea, EveryMemberMatchesTheModel) {
  std::mt19937 lRandom(33);
  const auto lFilter12 = RandomAreaFilter(12, lRandom);
  const auto lFilter8 = RandomAreaFilter(8, lRandom);
  // Between them: a single sample, odd widths, a destination shorter (5 to 4) and taller (3 to 7)
  // than the source, and counts below the width (17 of 18, 601 of 640).
  const Area kAreas[] = {
      {.mWidth = 1, .mHeight = 1, .mDestinationHeight = 1, .mCount = 1, .mLines = 1, .mGap = 0},
      {.mWidth = 6, .mHeight = 2, .mDestinationHeight = 2, .mCount = 6, .mLines = 2, .mGap = 3},
      {.mWidth = 33, .mHeight = 5, .mDestinationHeight = 4, .mCount = 33, .mLines = 4, .mGap = 0},
      {.mWidth = 18, .mHeight = 3, .mDestinationHeight = 7, .mCount = 17, .mLines = 3, .mGap = 1},
      {.mWidth = 640, .mHeight = 5, .mDestinationHeight = 5, .mCount = 640, .mLines = 5, .mGap = 0},
      {.mWidth = 640, .mHeight = 5, .mDestinationHeight = 5, .mCount = 601, .mLines = 3, .mGap = 2},
  };
  for (int lLevel = 0; lLevel <= qv_bayer::BayerVectorLevel(); ++lLevel) {
    qv_bayer::SetBayerVectorLevel(lLevel);
    for (const Pair& lPair : kPairs)
      for (const Area& lArea : kAreas) {
        // Drawn anew for each level, pair and area from one seeded generator, so levels are
        // compared with the model and not with each other. Adding a row changes the later images.
        const Mosaic lMosaic =
            RandomMosaic(lArea.mWidth, lArea.mHeight, lPair.mSampleBytes, lPair.mWide, lRandom);
        for (uint32_t lPhaseFlag : {0u, 0x10u, 0x20u, 0x40u, 0x80u, 0x30u}) {
          const uint32_t lFlags = QvPixelConverter::FLAG_BAYER_INTERPOLATE | lPhaseFlag;
          ExpectArea(lPair, lMosaic, lArea, lFlags, nullptr);
          // The choice goes by container alone, so wide 10-bit sources get the 12-bit filter as
          // well.
          ExpectArea(lPair, lMosaic, lArea, lFlags, lPair.mWide ? lFilter12.get() : lFilter8.get());
        }
      }
    // Leaves by break and not by return, so that the level is reset below. A failed assertion only
    // ends its own ExpectArea call; the rest of the level still runs.
    if (HasFatalFailure()) break;
  }
  qv_bayer::SetBayerVectorLevel(-1);
}

TEST(BayerInterpolateArea, TwoThreadsOnOnePairGetTheirSerialResults) {
  const Pair& lPair = kPairs[10];  // BAYER_RGGB_12 -> RGB_32
  std::mt19937 lRandom(34);
  struct Job {
    Area mArea;
    uint32_t mFlags;
    Mosaic mMosaic;
    std::vector<uint8_t> mSerial;
  };
  // The jobs differ in size, scaling (5 to 5 lines, 6 to 4) and phase (0x40 gives 2, 0x80 gives
  // 3), so state leaking from one conversion into the other would change bytes.
  Job lJobs[2] = {
      {.mArea = {.mWidth = 70, .mHeight = 5, .mDestinationHeight = 5, .mCount = 69, .mLines = 5, .mGap = 0},
       .mFlags = 0x140,
       .mMosaic = {},
       .mSerial = {}},
      {.mArea = {.mWidth = 48, .mHeight = 6, .mDestinationHeight = 4, .mCount = 48, .mLines = 4, .mGap = 0},
       .mFlags = 0x180,
       .mMosaic = {},
       .mSerial = {}}};
  const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lPair.mSource, lPair.mDestination);
  auto Convert = [&](const Job& aJob) {
    // Each call has its own output, so the threads share only the converter and the jobs they
    // read. The 4 is the pixel size of RGB_32.
    std::vector<uint8_t> lOut(size_t(aJob.mArea.mCount) * 4 * aJob.mArea.mLines);
    const QvResult lResult = lConverter.Convert(
        aJob.mMosaic.mBytes.data(), aJob.mArea.mWidth, aJob.mArea.mHeight, lOut.data(), aJob.mArea.mCount,
        aJob.mArea.mDestinationHeight, aJob.mArea.mCount, aJob.mArea.mLines, aJob.mFlags, 0);
    // A failure becomes an empty vector, which differs from any successful serial result and so
    // counts as a mismatch.
    return lResult == QV_RESULT_OK ? lOut : std::vector<uint8_t>();
  };
  for (Job& lJob : lJobs) {
    lJob.mMosaic = RandomMosaic(lJob.mArea.mWidth, lJob.mArea.mHeight, 2, true, lRandom);
    lJob.mSerial = Convert(lJob);
    // If conversion failed every time, the empty results would compare equal in the threads; the
    // assertions in here report that case.
    ExpectArea(lPair, lJob.mMosaic, lJob.mArea, lJob.mFlags, nullptr);
  }
  constexpr int kRounds = 300;
  int lMismatches[2] = {};
  auto Run = [&](int aIndex) {
    // Each thread writes only its own counter, which needs no lock because it is read after the
    // joins.
    for (int lRound = 0; lRound < kRounds; ++lRound)
      if (Convert(lJobs[aIndex]) != lJobs[aIndex].mSerial) ++lMismatches[aIndex];
  };
  std::thread lFirst(Run, 0), lSecond(Run, 1);
  lFirst.join();
  lSecond.join();
  EXPECT_EQ(lMismatches[0], 0);
  EXPECT_EQ(lMismatches[1], 0);
}

}  // namespace
