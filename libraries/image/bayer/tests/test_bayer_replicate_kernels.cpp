// The fast replication kernels give the cell rule's bytes for the pixels they claim, claim an even
// number of them, serve only the identity filter, and never write past the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "BayerReplicateKernels.h"
#include "BayerVector.h"
#include "bayer_reference.h"

namespace {

using namespace bayer_test;

// Forces a level for one scope. The destructor matters because a failed ASSERT returns from the
// middle of ExpectCellsMatch, and the forced level must not outlast it.
struct ReplicateVectorLevel {
  explicit ReplicateVectorLevel(int aLevel) { qv_bayer::SetBayerVectorLevel(aLevel); }
  ~ReplicateVectorLevel() { qv_bayer::SetBayerVectorLevel(-1); }
};

// The cell rule: cell k of the two lines gives pixel 2k (red, first line's green, blue) and pixel
// 2k + 1 (red, second line's green, blue); red and blue come from wherever the phase puts them.
std::vector<uint8_t> ReferenceCells(const Mosaic& aMosaic, uint32_t aPixels, uint32_t aPhase,
                                    const QvRGBFilter& aFilter, uint32_t aShift, BayerPacking aPacking) {
  std::vector<uint8_t> lLine(size_t(aPixels) * BayerPixelBytes(aPacking));
  for (uint32_t x = 0; x < aPixels; ++x) {
    const uint32_t lLeft = x & ~1u;
    uint32_t lIndex[3] = {0, 0, 0};
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t i = lLeft; i < lLeft + 2; ++i) {
        const int lColour = SiteColour(aPhase, y, i);
        if (lColour != 1 || y == (x & 1)) lIndex[lColour] = aMosaic.At(y, i);
      }
    uint32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = ColourValue(aFilter, c, lIndex[c], aMosaic.mWide, aShift, aPacking);
    PackPixel(aPacking, v[0], v[1], v[2], lLine.data() + size_t(x) * BayerPixelBytes(aPacking));
  }
  return lLine;
}

// A filter and shift to try, and whether the kernels are expected to take it on. The shift reaches
// only the model and the 16-bit kernel; the 8-bit one has no such parameter.
struct Map {
  const QvRGBFilter* mFilter;
  uint32_t mShift;
  bool mServed;
};

void ExpectCellsMatch(bool aWide, const Map* aMaps, size_t aMapCount) {
  std::mt19937 lRandom(aWide ? 41 : 40);
  // Covers the empty line, odd counts that leave a pixel without a full cell, and values on both
  // sides of 32 and 64.
  const uint32_t kCounts[] = {0, 1, 2, 31, 32, 33, 34, 35, 36, 63, 66, 67, 100, 640};
  for (int lLevel = 0; lLevel <= qv_bayer::BayerVectorLevel(); ++lLevel) {
    ReplicateVectorLevel lForce(lLevel);
    for (uint32_t lCount : kCounts) {
      // Two lines of exactly lCount samples, so that a read past the count leaves the buffer.
      const Mosaic lMosaic = RandomMosaic(lCount, 2, 1, aWide, lRandom);
      const uint8_t* lSecond = lMosaic.Line(1);
      for (BayerPacking lPacking : {BayerPacking::RGB16, BayerPacking::RGB24, BayerPacking::BGR24,
                                    BayerPacking::RGB32, BayerPacking::BGR32, BayerPacking::RGB48})
        for (uint32_t lPhase = 0; lPhase < 4; ++lPhase)
          for (size_t m = 0; m < aMapCount; ++m)
            for (bool lTwo : {false, true}) {
              const Map& lMap = aMaps[m];
              const size_t lBytes = size_t(lCount) * BayerPixelBytes(lPacking);
              // Eight spare bytes after each line reveal a write past the count, and the fill
              // shows whether the second line was touched at all.
              std::vector<uint8_t> lOut1(lBytes + 8, 0xA5), lOut2(lBytes + 8, 0xA5);
              // A null second destination asks for one line only. The return value is the number
              // of pixels claimed from the left.
              const uint32_t lDone = aWide
                                         ? ReplicateBayerCells16(lMosaic.Line(0), lSecond, lOut1.data(),
                                                                 lTwo ? lOut2.data() : nullptr, lCount,
                                                                 lPhase, lMap.mShift, *lMap.mFilter, lPacking)
                                         : ReplicateBayerCells8(lMosaic.Line(0), lSecond, lOut1.data(),
                                                                lTwo ? lOut2.data() : nullptr, lCount, lPhase,
                                                                *lMap.mFilter, lPacking);
              const std::string lWhat = "count " + std::to_string(lCount) + ", packing " +
                                        std::to_string(int(lPacking)) + ", phase " + std::to_string(lPhase) +
                                        ", map " + std::to_string(m) + ", level " + std::to_string(lLevel);
              ASSERT_EQ(lDone % 2, 0u) << lWhat;
              ASSERT_LE(lDone, lCount) << lWhat;
              // Level 0 must claim nothing, and neither may RGB16 or RGB48 at any level, whatever
              // the filter.
              const bool lServed = lMap.mServed && lLevel > 0 && lPacking != BayerPacking::RGB16 &&
                                   lPacking != BayerPacking::RGB48;
              if (!lServed) {
                ASSERT_EQ(lDone, 0u) << lWhat;
              } else if (lCount >= 64) {
                // Below 64 pixels a kernel may decline and return 0, so claiming is only demanded
                // for 66, 67, 100 and 640.
                ASSERT_GT(lDone, 0u) << lWhat;
              }
              // The model is built for the claimed pixels alone; with nothing claimed it is empty
              // and the comparisons pass trivially.
              const std::vector<uint8_t> lExpected =
                  ReferenceCells(lMosaic, lDone, lPhase, *lMap.mFilter, lMap.mShift, lPacking);
              const size_t lDoneBytes = lExpected.size();
              ASSERT_TRUE(std::equal(lExpected.begin(), lExpected.end(), lOut1.begin())) << lWhat;
              if (lTwo) {
                ASSERT_TRUE(std::equal(lExpected.begin(), lExpected.end(), lOut2.begin())) << lWhat;
              } else {
                // Without a second destination its buffer must keep every canary byte, the line
                // area included.
                ASSERT_EQ(lOut2, std::vector<uint8_t>(lBytes + 8, 0xA5)) << lWhat;
              }
              // Bytes between the claimed pixels and the count are the caller's to write; past the count
              // nothing changes.
              for (size_t i = std::max(lBytes, lDoneBytes); i < lBytes + 8; ++i)
                ASSERT_EQ(lOut1[i], 0xA5) << lWhat << ", byte " << i;
            }
    }
  }
}

TEST(BayerReplicateKernels, EightBitCellsMatchTheCellRule) {
  // A table of 4 bits is refused even unaltered, and a single changed entry (green 3 to 4) is
  // enough to refuse an 8-bit one.
  const QvRGBFilter lIdentity(8), lSmall(4);
  QvRGBFilter lAltered(8);
  ASSERT_EQ(lAltered.SetGreenValue(3, 4), QV_RESULT_OK);
  const Map kMaps[] = {{.mFilter = &lIdentity, .mShift = 0, .mServed = true},
                       {.mFilter = &lSmall, .mShift = 0, .mServed = false},
                       {.mFilter = &lAltered, .mShift = 0, .mServed = false}};
  ExpectCellsMatch(false, kMaps, std::size(kMaps));
}

TEST(BayerReplicateKernels, SixteenBitCellsMatchTheCellRule) {
  const QvRGBFilter l10(10), l12(12), l16(16), l8(8);
  QvRGBFilter lAltered(12);
  ASSERT_EQ(lAltered.SetRedValue(3, 4), QV_RESULT_OK);
  // Shifts 19 and 36 exceed the 16 bits of a sample; the kernels must still claim pixels and agree
  // with the model there. The 8-bit table with shift 0 is served too, although the samples are in
  // 16-bit containers. The position in this list is the map number in failure messages.
  const Map kMaps[] = {
      {.mFilter = &l10, .mShift = 2, .mServed = true},      {.mFilter = &l12, .mShift = 4, .mServed = true},
      {.mFilter = &l16, .mShift = 8, .mServed = true},      {.mFilter = &l8, .mShift = 0, .mServed = true},
      {.mFilter = &l12, .mShift = 19, .mServed = true},     {.mFilter = &l12, .mShift = 36, .mServed = true},
      {.mFilter = &lAltered, .mShift = 4, .mServed = false}};
  ExpectCellsMatch(true, kMaps, std::size(kMaps));
}

}  // namespace
