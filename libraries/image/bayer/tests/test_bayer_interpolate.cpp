// The interpolating line bodies equal a plain per-pixel model for every packing, phase, geometry and
// sample layout, on every vector level the processor offers; and the hand-worked cases.
#include <gtest/gtest.h>

#include <memory>

#include "BayerInterpolate.h"
#include "BayerVector.h"
#include "bayer_reference.h"

namespace {

using namespace bayer_test;

// Restores the best vector level when a test ends, also when it fails.
struct VectorLevel {
  explicit VectorLevel(int aLevel) { qv_bayer::SetBayerVectorLevel(aLevel); }
  ~VectorLevel() { qv_bayer::SetBayerVectorLevel(-1); }
};

std::unique_ptr<QvRGBFilter> RandomFilter(uint32_t aBits, std::mt19937& aRandom) {
  auto lFilter = std::make_unique<QvRGBFilter>(aBits);
  const uint32_t lEntries = lFilter->GetEntryCount();
  for (uint32_t i = 0; i < lEntries; ++i) {
    lFilter->SetRedValue(i, uint16_t(aRandom() % lEntries));
    lFilter->SetGreenValue(i, uint16_t(aRandom() % lEntries));
    lFilter->SetBlueValue(i, uint16_t(aRandom() % lEntries));
  }
  return lFilter;
}

// Converts every line the area would convert, each into a buffer of exactly its pixels, and compares
// with the model.
void ExpectAreaMatches(const Mosaic& aMosaic, uint32_t aDestinationHeight, uint32_t aCount, uint32_t aPhase,
                       const QvRGBFilter& aFilter, uint32_t aShift, BayerPacking aPacking,
                       const char* aWhat) {
  QvPixelConverterContext lContext =
      MakeContext(aFilter, aMosaic.mWidth, aMosaic.mHeight, aDestinationHeight, aPhase);
  const uint32_t lLines = std::min(aMosaic.mHeight, aDestinationHeight);
  for (uint32_t y = 0; y < lLines; ++y) {
    lContext.mCurrentLine = y;
    std::vector<uint8_t> lOut(size_t(aCount) * BayerPixelBytes(aPacking), 0xA5);
    if (aMosaic.mWide)
      InterpolateBayerLine16(lContext, aMosaic.Line(y), lOut.data(), aCount, aShift, aPacking);
    else
      InterpolateBayerLine8(lContext, aMosaic.Line(y), lOut.data(), aCount, aMosaic.mStep, aPacking);
    const std::vector<uint8_t> lExpected =
        ReferenceLine(aMosaic, y, aDestinationHeight, aCount, aPhase, aFilter, aShift, aPacking);
    ASSERT_EQ(lOut, lExpected) << aWhat << ": width " << aMosaic.mWidth << ", heights " << aMosaic.mHeight
                               << "/" << aDestinationHeight << ", count " << aCount << ", phase " << aPhase
                               << ", packing " << int(aPacking) << ", step " << aMosaic.mStep << ", shift "
                               << aShift << ", line " << y << ", vector level "
                               << qv_bayer::ActiveBayerVectorLevel();
  }
}

// Whether a case can take a vector path at all: 16-bit containers always (to the pixels for the
// display's layouts with the identity filter, else to the indexes, which the tables map); byte samples
// of one or two bytes for the display's layouts, with any filter. The vector levels above 0 repeat
// only these; the scalar level runs every case.
bool MayVectorise(BayerPacking aPacking, bool aWide, uint32_t aStep) {
  if (aWide) return true;
  return aStep <= 2 && aPacking != BayerPacking::RGB16 && aPacking != BayerPacking::RGB48;
}

constexpr uint32_t kWidths[] = {1, 2, 3, 6, 16, 18, 33, 640};
constexpr uint32_t kHeights[] = {1, 2, 3, 5};

// Destination heights below, at and above the source height; counts of the width, one less (odd
// when the width is even) and a short run.
template <class F>
void ForEachGeometry(F aCheck) {
  for (uint32_t lWidth : kWidths)
    for (uint32_t lHeight : kHeights)
      for (uint32_t lDestination : {lHeight - 1, lHeight, lHeight + 2}) {
        if (lDestination == 0) continue;
        for (uint32_t lCount : {lWidth, lWidth - 1, lWidth > 37 ? 37u : lWidth / 2})
          aCheck(lWidth, lHeight, lDestination, lCount);
      }
}

TEST(BayerInterpolate, EightBitSamplesMatchTheModel) {
  std::mt19937 lRandom(31);
  const QvRGBFilter lIdentity(8), lSmall(4);
  const auto lRandomFilter = RandomFilter(8, lRandom);
  const QvRGBFilter* const kFilters[] = {&lIdentity, &lSmall, lRandomFilter.get()};
  for (int lLevel = 0; lLevel <= qv_bayer::BayerVectorLevel(); ++lLevel) {
    VectorLevel lForce(lLevel);
    for (uint32_t lStep : {1u, 2u, 3u}) {
      if (lLevel > 0 && lStep > 2) continue;
      ForEachGeometry([&](uint32_t aWidth, uint32_t aHeight, uint32_t aDestination, uint32_t aCount) {
        const Mosaic lMosaic = RandomMosaic(aWidth, aHeight, lStep, false, lRandom);
        for (BayerPacking lPacking : {BayerPacking::RGB16, BayerPacking::RGB24, BayerPacking::BGR24,
                                      BayerPacking::RGB32, BayerPacking::BGR32})
          for (uint32_t lPhase = 0; lPhase < 4; ++lPhase)
            for (const QvRGBFilter* lFilter : kFilters)
              if (lLevel == 0 || MayVectorise(lPacking, false, lStep))
                ExpectAreaMatches(lMosaic, aDestination, aCount, lPhase, *lFilter, 0, lPacking, "8-bit");
      });
      if (HasFatalFailure()) return;
    }
  }
}

TEST(BayerInterpolate, SixteenBitContainersMatchTheModel) {
  std::mt19937 lRandom(32);
  const QvRGBFilter l10(10), l12(12), l8(8), l16(16);
  const auto lRandomFilter = RandomFilter(12, lRandom);
  // Filters with the shift a converter pairs them with, and shifts the modulo and the cut must handle.
  struct Map {
    const QvRGBFilter* mFilter;
    uint32_t mShift;
  };
  const Map kMaps[] = {{.mFilter = &l10, .mShift = 2},
                       {.mFilter = &l12, .mShift = 4},
                       {.mFilter = &l8, .mShift = 0},
                       {.mFilter = &l16, .mShift = 8},
                       {.mFilter = &l12, .mShift = 17},
                       {.mFilter = &l12, .mShift = 36},
                       {.mFilter = lRandomFilter.get(), .mShift = 4}};
  for (int lLevel = 0; lLevel <= qv_bayer::BayerVectorLevel(); ++lLevel) {
    VectorLevel lForce(lLevel);
    ForEachGeometry([&](uint32_t aWidth, uint32_t aHeight, uint32_t aDestination, uint32_t aCount) {
      // Random words: most carry bits above 10 or 12, which the clamp to the table must absorb.
      const Mosaic lMosaic = RandomMosaic(aWidth, aHeight, 2, true, lRandom);
      for (BayerPacking lPacking : {BayerPacking::RGB16, BayerPacking::RGB24, BayerPacking::BGR24,
                                    BayerPacking::RGB32, BayerPacking::BGR32, BayerPacking::RGB48})
        for (uint32_t lPhase = 0; lPhase < 4; ++lPhase)
          for (const Map& lMap : kMaps)
            if (lLevel == 0 || MayVectorise(lPacking, true, 2))
              ExpectAreaMatches(lMosaic, aDestination, aCount, lPhase, *lMap.mFilter, lMap.mShift, lPacking,
                                "16-bit");
    });
    if (HasFatalFailure()) return;
  }
}

// Hand-worked pixels. Samples are given row by row; 16-bit cases read RGB48 through a 16-bit identity
// filter (the indexes themselves), 8-bit cases RGB24 through the 8-bit identity.
struct Spot {
  const char* mName;
  uint32_t mPhase;
  std::vector<std::vector<uint32_t>> mRows;
  uint32_t mLine, mDestinationHeight, mCount, mPixel;
  bool mWide;
  uint32_t mRed, mGreen, mBlue;
};

TEST(BayerInterpolate, HandWorkedPixels) {
  const std::vector<std::vector<uint32_t>> kMiddle = {
      {1, 2, 3, 4}, {10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
  const Spot kSpots[] = {
      {.mName = "GRBG middle line, green site: red from the right, blue from above and below",
       .mPhase = 0,
       .mRows = kMiddle,
       .mLine = 2,
       .mDestinationHeight = 4,
       .mCount = 2,
       .mPixel = 0,
       .mWide = true,
       .mRed = 60,
       .mGreen = 50,
       .mBlue = 50},
      {.mName = "GRBG middle line, red site at a short line's end: green of three, blue of two",
       .mPhase = 0,
       .mRows = kMiddle,
       .mLine = 2,
       .mDestinationHeight = 4,
       .mCount = 2,
       .mPixel = 1,
       .mWide = true,
       .mRed = 60,
       .mGreen = 56,
       .mBlue = 50},
      {.mName = "GRBG line 0 pixel 0: red from the right alone, blue from below alone",
       .mPhase = 0,
       .mRows = {{5, 7, 9, 11}, {13, 15, 17, 19}},
       .mLine = 0,
       .mDestinationHeight = 2,
       .mCount = 4,
       .mPixel = 0,
       .mWide = true,
       .mRed = 7,
       .mGreen = 5,
       .mBlue = 13},
      {.mName = "RGGB line 0 pixel 0: green of right and below, blue below-right",
       .mPhase = 2,
       .mRows = {{5, 7, 9, 11}, {13, 15, 17, 19}},
       .mLine = 0,
       .mDestinationHeight = 2,
       .mCount = 4,
       .mPixel = 0,
       .mWide = true,
       .mRed = 5,
       .mGreen = 10,
       .mBlue = 15},
      {.mName = "BGGR last pixel of a middle line: blue from the left alone, red above and below",
       .mPhase = 3,
       .mRows = {{0, 0, 0, 0}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}},
       .mLine = 2,
       .mDestinationHeight = 4,
       .mCount = 4,
       .mPixel = 3,
       .mWide = true,
       .mRed = 8,
       .mGreen = 8,
       .mBlue = 7},
      {.mName = "three samples 1, 1, 2 give 1",
       .mPhase = 2,
       .mRows = {{9, 1, 9, 1, 9, 9}, {9, 9, 2, 9, 9, 9}},
       .mLine = 0,
       .mDestinationHeight = 2,
       .mCount = 6,
       .mPixel = 2,
       .mWide = true,
       .mRed = 9,
       .mGreen = 1,
       .mBlue = 9},
      {.mName = "four samples of 65535 give 65535",
       .mPhase = 2,
       .mRows = std::vector<std::vector<uint32_t>>(3, std::vector<uint32_t>(4, 65535)),
       .mLine = 1,
       .mDestinationHeight = 3,
       .mCount = 4,
       .mPixel = 1,
       .mWide = true,
       .mRed = 65535,
       .mGreen = 65535,
       .mBlue = 65535},
      {.mName = "bytes 255, 255, 254 give 254",
       .mPhase = 2,
       .mRows = {{9, 255, 9, 255, 9, 9}, {9, 9, 254, 9, 9, 9}},
       .mLine = 0,
       .mDestinationHeight = 2,
       .mCount = 6,
       .mPixel = 2,
       .mWide = false,
       .mRed = 9,
       .mGreen = 254,
       .mBlue = 9},
      {.mName = "a destination of one line: no neighbour row, blue has no sample and takes index 0",
       .mPhase = 0,
       .mRows = {{5, 7, 9, 11}, {13, 15, 17, 19}},
       .mLine = 0,
       .mDestinationHeight = 1,
       .mCount = 4,
       .mPixel = 1,
       .mWide = false,
       .mRed = 7,
       .mGreen = 7,
       .mBlue = 0},
      {.mName = "a count of 1 has both borders",
       .mPhase = 2,
       .mRows = {{5, 7, 9, 11}, {13, 15, 17, 19}},
       .mLine = 0,
       .mDestinationHeight = 2,
       .mCount = 1,
       .mPixel = 0,
       .mWide = false,
       .mRed = 5,
       .mGreen = 13,
       .mBlue = 0},
  };
  const QvRGBFilter lFilter16(16), lFilter8(8);
  for (const Spot& lSpot : kSpots) {
    Mosaic lMosaic{uint32_t(lSpot.mRows[0].size()),
                   uint32_t(lSpot.mRows.size()),
                   lSpot.mWide ? 2u : 1u,
                   lSpot.mWide,
                   {}};
    lMosaic.mBytes.resize(size_t(lMosaic.mWidth) * lMosaic.mHeight * lMosaic.mStep);
    for (uint32_t y = 0; y < lMosaic.mHeight; ++y)
      for (uint32_t x = 0; x < lMosaic.mWidth; ++x) lMosaic.Set(y, x, lSpot.mRows[y][x]);
    const QvRGBFilter& lFilter = lSpot.mWide ? lFilter16 : lFilter8;
    QvPixelConverterContext lContext =
        MakeContext(lFilter, lMosaic.mWidth, lMosaic.mHeight, lSpot.mDestinationHeight, lSpot.mPhase);
    lContext.mCurrentLine = lSpot.mLine;
    std::vector<uint8_t> lOut(size_t(lSpot.mCount) * (lSpot.mWide ? 6 : 3));
    uint32_t lGot[3];
    if (lSpot.mWide) {
      InterpolateBayerLine16(lContext, lMosaic.Line(lSpot.mLine), lOut.data(), lSpot.mCount, 0,
                             BayerPacking::RGB48);
      for (int c = 0; c < 3; ++c)
        lGot[c] = lOut[6 * lSpot.mPixel + 2 * c] | uint32_t(lOut[6 * lSpot.mPixel + 2 * c + 1]) << 8;
    } else {
      InterpolateBayerLine8(lContext, lMosaic.Line(lSpot.mLine), lOut.data(), lSpot.mCount, 1,
                            BayerPacking::RGB24);
      for (int c = 0; c < 3; ++c) lGot[c] = lOut[3 * lSpot.mPixel + c];
    }
    EXPECT_EQ(lGot[0], lSpot.mRed) << lSpot.mName;
    EXPECT_EQ(lGot[1], lSpot.mGreen) << lSpot.mName;
    EXPECT_EQ(lGot[2], lSpot.mBlue) << lSpot.mName;
  }
}

// Colour values of a uniform mosaic (every red sample aRed and so on), so that every mean is the
// sample itself: the first pixel of the middle line in the given packing.
std::vector<uint8_t> UniformPixel(bool aWide, uint32_t aRed, uint32_t aGreen, uint32_t aBlue,
                                  const QvRGBFilter& aFilter, uint32_t aShift, BayerPacking aPacking) {
  Mosaic lMosaic{8, 3, aWide ? 2u : 1u, aWide, {}};
  lMosaic.mBytes.resize(8 * 3 * lMosaic.mStep);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const int lColour = SiteColour(2, y, x);
      lMosaic.Set(y, x, lColour == 0 ? aRed : lColour == 1 ? aGreen : aBlue);
    }
  QvPixelConverterContext lContext = MakeContext(aFilter, 8, 3, 3, 2);
  lContext.mCurrentLine = 1;
  std::vector<uint8_t> lOut(8 * BayerPixelBytes(aPacking));
  if (aWide)
    InterpolateBayerLine16(lContext, lMosaic.Line(1), lOut.data(), 8, aShift, aPacking);
  else
    InterpolateBayerLine8(lContext, lMosaic.Line(1), lOut.data(), 8, 1, aPacking);
  lOut.resize(BayerPixelBytes(aPacking));
  return lOut;
}

TEST(BayerInterpolate, ColourValuesAndPacking) {
  using Bytes = std::vector<uint8_t>;
  const QvRGBFilter l8(8), l10(10), l12(12);
  // Red 7 and green 3 fall below their fields of the 5-6-5 word; blue 255 fills its own.
  EXPECT_EQ(UniformPixel(false, 7, 3, 255, l8, 0, BayerPacking::RGB16), (Bytes{0x1F, 0x00}));
  // A 10-bit red of 1023 shifted by 2 fills the red field.
  EXPECT_EQ(UniformPixel(true, 1023, 0, 0, l10, 2, BayerPacking::RGB16), (Bytes{0x00, 0xF8}));
  // Shifts of 16 or more leave nothing; 32 acts as 0 (and 0 keeps the low 8 bits of the entry).
  EXPECT_EQ(UniformPixel(true, 1000, 2000, 3000, l12, 16, BayerPacking::RGB24), (Bytes{0, 0, 0}));
  EXPECT_EQ(UniformPixel(true, 1000, 2000, 3000, l12, 32, BayerPacking::RGB24),
            UniformPixel(true, 1000, 2000, 3000, l12, 0, BayerPacking::RGB24));
  EXPECT_EQ(UniformPixel(true, 1000, 2000, 3000, l12, 0, BayerPacking::RGB24),
            (Bytes{1000 & 0xFF, 2000 & 0xFF, 3000 & 0xFF}));
  // A filter entry of 256 with no shift gives 0, not 255; a sample past the table reads its last entry.
  QvRGBFilter lBoost(12);
  ASSERT_EQ(lBoost.SetRedValue(300, 256), QV_RESULT_OK);
  ASSERT_EQ(lBoost.SetBlueValue(4095, 77), QV_RESULT_OK);
  EXPECT_EQ(UniformPixel(true, 300, 5, 65535, lBoost, 0, BayerPacking::RGB32), (Bytes{0, 5, 77, 0}));
  EXPECT_EQ(UniformPixel(true, 300, 5, 65535, lBoost, 0, BayerPacking::BGR32), (Bytes{77, 5, 0, 0}));
  EXPECT_EQ(UniformPixel(false, 1, 2, 3, l8, 0, BayerPacking::BGR24), (Bytes{3, 2, 1}));
  EXPECT_EQ(UniformPixel(true, 513, 1025, 4095, l12, 0, BayerPacking::RGB48), (Bytes{1, 2, 1, 4, 255, 15}));
}

TEST(BayerInterpolate, NothingForACountOfZero) {
  const QvRGBFilter lFilter(8);
  const QvPixelConverterContext lContext = MakeContext(lFilter, 4, 2, 2, 0);
  const uint8_t lIn[8] = {};
  uint8_t lOut[4] = {0xA5, 0xA5, 0xA5, 0xA5};
  InterpolateBayerLine8(lContext, lIn, lOut, 0, 1, BayerPacking::RGB32);
  InterpolateBayerLine16(lContext, lIn, lOut, 0, 0, BayerPacking::RGB32);
  EXPECT_EQ(lOut[0], 0xA5);
}

TEST(BayerInterpolate, NoFilterActsAsTheIdentity) {
  std::mt19937 lRandom(35);
  const QvRGBFilter lIdentity(16);
  for (bool lWide : {false, true}) {
    const Mosaic lMosaic = RandomMosaic(40, 3, 1, lWide, lRandom);
    QvPixelConverterContext lContext = MakeContext(lIdentity, 40, 3, 3, 1);
    lContext.mFilter = nullptr;
    lContext.mCurrentLine = 1;
    std::vector<uint8_t> lOut(40 * 4);
    if (lWide)
      InterpolateBayerLine16(lContext, lMosaic.Line(1), lOut.data(), 40, 8, BayerPacking::RGB32);
    else
      InterpolateBayerLine8(lContext, lMosaic.Line(1), lOut.data(), 40, 1, BayerPacking::RGB32);
    EXPECT_EQ(lOut, ReferenceLine(lMosaic, 1, 3, 40, 1, lIdentity, 8, BayerPacking::RGB32));
  }
}

}  // namespace
