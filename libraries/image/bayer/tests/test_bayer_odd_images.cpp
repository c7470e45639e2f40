// Images of odd width or height, and odd gaps after the destination lines: nothing is read or written
// outside the images (run under the address sanitizer), and the missing samples of a cell come from the
// nearest column or line the image has.
#include <gtest/gtest.h>

#include "bayer_support.h"

namespace {

// The four samples of the cell that gives pixel (x, y), for an image of aWidth x aHeight samples of
// which aCount x aLines are converted.
void CellOf(const std::vector<uint32_t>& aSamples, uint32_t aWidth, uint32_t aHeight, uint32_t aCount,
            uint32_t x, uint32_t y, uint32_t aCell[4]) {
  const uint32_t lFirst = y & ~1u;
  // The second row: the line below the pair's first line, else the one above, else zeros.
  int64_t lSecond = -1;
  if (lFirst + 1 < aHeight)
    lSecond = lFirst + 1;
  else if (lFirst > 0)
    lSecond = lFirst - 1;
  const uint32_t lLeft = x & ~1u;
  // The right column: the next one, else the right column of the cell before, else zeros.
  int64_t lRight = -1;
  if (lLeft + 1 < aCount)
    lRight = lLeft + 1;
  else if (aCount < aWidth)
    lRight = aCount;
  else if (aCount >= 2)
    lRight = aCount - 2;
  auto At = [&](int64_t aRow, int64_t aColumn) -> uint32_t {
    return aRow < 0 || aColumn < 0 ? 0 : aSamples[size_t(aRow) * aWidth + size_t(aColumn)];
  };
  aCell[0] = At(lFirst, lLeft);
  aCell[1] = At(lFirst, lRight);
  aCell[2] = At(lSecond, lLeft);
  aCell[3] = At(lSecond, lRight);
}

TEST(BayerOddImages, OddSizesAndOddLineGaps) {
  struct Case {
    uint32_t mWidth, mHeight;  // of the source
    uint32_t mCount, mLines;   // converted
    uint32_t mGap;
  };
  const Case kCases[] = {
      {.mWidth = 1, .mHeight = 1, .mCount = 1, .mLines = 1, .mGap = 1},
      {.mWidth = 3, .mHeight = 1, .mCount = 3, .mLines = 1, .mGap = 0},
      {.mWidth = 5, .mHeight = 1, .mCount = 5, .mLines = 1, .mGap = 3},
      {.mWidth = 1, .mHeight = 3, .mCount = 1, .mLines = 3, .mGap = 0},
      {.mWidth = 3, .mHeight = 3, .mCount = 3, .mLines = 3, .mGap = 1},
      {.mWidth = 5, .mHeight = 3, .mCount = 5, .mLines = 3, .mGap = 1},
      // Fewer pixels than the line has: the right column comes from column n.
      {.mWidth = 5, .mHeight = 3, .mCount = 3, .mLines = 3, .mGap = 1},
      // Fewer lines than the source has: the lone line's second row is the line below.
      {.mWidth = 4, .mHeight = 4, .mCount = 4, .mLines = 3, .mGap = 1},
      // Even sizes with an odd gap: the second line of every pair starts at its byte.
      {.mWidth = 6, .mHeight = 4, .mCount = 6, .mLines = 4, .mGap = 1},
  };
  for (const Member& lMember : kMembers) {
    for (const Phase& lPhase : kPhases) {
      for (const Case& lCase : kCases) {
        SCOPED_TRACE(std::string(lMember.mName) + " " + lPhase.mPattern + " " + std::to_string(lCase.mWidth) +
                     "x" + std::to_string(lCase.mHeight) + " n=" + std::to_string(lCase.mCount) +
                     " lines=" + std::to_string(lCase.mLines) + " gap=" + std::to_string(lCase.mGap));
        std::vector<uint32_t> lSamples(lCase.mWidth * lCase.mHeight);
        for (uint32_t i = 0; i < lSamples.size(); ++i) lSamples[i] = (lMember.mWide ? 64 : 16) + 9 * i;
        // Exactly the image: a read past it is a fault under the sanitizer.
        const Bytes lSource = Store(lMember, lSamples);
        const Bytes lOut = ConvertArea(lMember.Converter(), lSource, lCase.mWidth, lCase.mHeight,
                                       lCase.mCount, lCase.mLines, lPhase.mFlag, lCase.mGap);
        Bytes lExpected;
        for (uint32_t y = 0; y < lCase.mLines; ++y) {
          for (uint32_t x = 0; x < lCase.mCount; ++x) {
            uint32_t lCell[4];
            CellOf(lSamples, lCase.mWidth, lCase.mHeight, lCase.mCount, x, y, lCell);
            const Bytes lPixel = CellPixel(lMember, lPhase, lCell, (x & 1) != 0);
            lExpected.insert(lExpected.end(), lPixel.begin(), lPixel.end());
          }
          lExpected.insert(lExpected.end(), lCase.mGap, kCanary);
        }
        EXPECT_EQ(lOut, lExpected);
      }
    }
  }
}

}  // namespace
