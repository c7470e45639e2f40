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
    std::vector<uint8_t> lOut(size_t(aCount) * BytesOf(aPacking), 0xA5);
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
      ForEachGeometry([&](uint32_t aWidth, uint32_t aHeight, uint32_t aDestination, uint32_t aCount) {
        const Mosaic lMosaic = RandomMosaic(aWidth, aHeight, lStep, false, lRandom);
        for (BayerPacking lPacking : {BayerPacking::RGB16, BayerPacking::RGB24, BayerPacking::BGR24,
                                      BayerPacking::RGB32, BayerPacking::BGR32})
          for (uint32_t lPhase = 0; lPhase < 4; ++lPhase)
            for (const QvRGBFilter* lFilter : kFilters)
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
            ExpectAreaMatches(lMosaic, aDestination, aCount, lPhase, *lMap.mFilter, lMap.mShift, lPacking,
                              "16-bit");
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
