// The replicating method: every 2 x 2 cell becomes two pixels written to both destination lines.
#include <gtest/gtest.h>

#include "bayer_support.h"

namespace {

// Samples all different, and different again after the 10-bit shift: u in the top 8 bits of 10, some
// low bits set that the shift must drop.
uint32_t SampleValue(const Member& aMember, uint32_t aIndex) {
  const uint32_t lUnique = 1 + (aIndex * 7) % 251;
  return aMember.mWide ? (lUnique << 2) | (aIndex & 3) : lUnique;
}

TEST(BayerReplicate, EveryMemberAndPhaseFollowsTheCellRule) {
  constexpr uint32_t kWidth = 16, kGap = 5;
  for (const Member& lMember : kMembers) {
    std::vector<uint32_t> lSamples(2 * kWidth);
    for (uint32_t i = 0; i < lSamples.size(); ++i) lSamples[i] = SampleValue(lMember, i);
    const Bytes lSource = Store(lMember, lSamples);
    for (const Phase& lPhase : kPhases) {
      for (uint32_t lCount : {0u, 10u, 16u}) {
        SCOPED_TRACE(std::string(lMember.mName) + " " + lPhase.mPattern + " n=" + std::to_string(lCount));
        const QvPixelConverter& lConverter = lMember.Converter();
        const Bytes lOut = ConvertArea(lConverter, lSource, kWidth, 2, lCount, 2, lPhase.mFlag, kGap);

        Bytes lLine;
        for (uint32_t lColumn = 0; lColumn < lCount; ++lColumn) {
          const uint32_t lLeft = lColumn & ~1u;
          const uint32_t lCell[4] = {lSamples[lLeft], lSamples[lLeft + 1], lSamples[kWidth + lLeft],
                                     lSamples[kWidth + lLeft + 1]};
          const Bytes lPixel = CellPixel(lMember, lPhase, lCell, (lColumn & 1) != 0);
          lLine.insert(lLine.end(), lPixel.begin(), lPixel.end());
        }
        lLine.insert(lLine.end(), kGap, kCanary);
        Bytes lExpected = lLine;
        lExpected.insert(lExpected.end(), lLine.begin(), lLine.end());
        EXPECT_EQ(lOut, lExpected);
      }
    }
  }
}

// The worked example of the greens: with GRBG each stays in its column, with RGGB they cross.
TEST(BayerReplicate, GreensOfTheTwoLines) {
  const Member& lMember = kMembers[7];  // 8-bit to RGB24
  // GRBG: G0 R0 G1 R1 / B0 H0 B1 H1.
  const Bytes lGRBG = ConvertArea(lMember.Converter(), {10, 20, 11, 21, 30, 40, 31, 41}, 4, 2, 4, 2, 0x10, 0);
  const Bytes lLine = {20, 10, 30, 20, 40, 30, 21, 11, 31, 21, 41, 31};
  Bytes lExpected = lLine;
  lExpected.insert(lExpected.end(), lLine.begin(), lLine.end());
  EXPECT_EQ(lGRBG, lExpected);
  // RGGB: R0 G0 / H0 B0.
  EXPECT_EQ(ConvertArea(lMember.Converter(), {1, 2, 3, 4}, 2, 2, 2, 2, 0x40, 0),
            (Bytes{1, 2, 4, 1, 3, 4, 1, 2, 4, 1, 3, 4}));
}

// Eight different cells: none is taken twice, whatever step the body converts in.
TEST(BayerReplicate, SixteenPixelsAreEightDifferentCells) {
  const Member& lMember = kMembers[7];
  Bytes lSource(32);
  for (uint32_t i = 0; i < 32; ++i) lSource[i] = uint8_t(100 + i);
  const Bytes lOut = ConvertArea(lMember.Converter(), lSource, 16, 2, 16, 2, 0x40, 0);
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(lOut[6 * k], 100 + 2 * k) << k;      // red: first line, left
    EXPECT_EQ(lOut[6 * k + 2], 117 + 2 * k) << k;  // blue: second line, right
  }
}

}  // namespace
