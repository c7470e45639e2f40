// The colour filter's tables: identity, multipliers, single entries and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "QvImgFlat.h"
#include "QvRGBFilter.h"

namespace {

// Every entry of the three 16-bit tables and the 8-bit tables for each index.
struct Tables {
  // The 16-bit lists have one element per filter entry, so their length follows the bit size; the
  // 8-bit lists hold 256 elements for any filter.
  std::vector<unsigned> mRed16, mGreen16, mBlue16, mRed8, mGreen8, mBlue8;
  // Compares the lists member by member, lengths included, so snapshots of filters with different
  // bit sizes are never equal.
  bool operator==(const Tables&) const = default;
};

// Takes a full snapshot through the public readers. Tests compare one taken before an operation
// with one taken after it, which catches a change in any entry of any channel.
Tables Read(const QvRGBFilter& aFilter) {
  Tables lTables;
  for (uint32_t i = 0; i < aFilter.GetEntryCount(); ++i) {
    lTables.mRed16.push_back(aFilter.GetRedValue16(i));
    lTables.mGreen16.push_back(aFilter.GetGreenValue16(i));
    lTables.mBlue16.push_back(aFilter.GetBlueValue16(i));
  }
  // The 8-bit readers use only the low byte of the index, so 0 to 255 reaches every entry whatever
  // the bit size.
  for (uint32_t i = 0; i < 256; ++i) {
    lTables.mRed8.push_back(aFilter.GetRedValue8(i));
    lTables.mGreen8.push_back(aFilter.GetGreenValue8(i));
    lTables.mBlue8.push_back(aFilter.GetBlueValue8(i));
  }
  return lTables;
}

TEST(QvRGBFilter, IdentityAfterConstruction) {
  for (uint32_t lBits : {8u, 10u, 12u, 16u}) {
    const QvRGBFilter lFilter(lBits);
    EXPECT_EQ(lFilter.GetBitSize(), lBits);
    EXPECT_EQ(lFilter.GetEntryCount(), 1u << lBits);
    EXPECT_TRUE(lFilter.IsIdentity());
    const Tables lTables = Read(lFilter);
    for (uint32_t i = 0; i < lFilter.GetEntryCount(); ++i) {
      // ASSERT stops at the first wrong entry; a 16-bit filter has 65536 of them and could
      // otherwise flood the output.
      ASSERT_EQ(lTables.mRed16[i], i);
      ASSERT_EQ(lTables.mGreen16[i], i);
      ASSERT_EQ(lTables.mBlue16[i], i);
    }
    for (uint32_t i = 0; i < 256; ++i) {
      // The 8-bit tables are not scaled down for deeper filters: entry 200 of a 12-bit filter is
      // 200, not 200 >> 4.
      ASSERT_EQ(lTables.mRed8[i], i);
      ASSERT_EQ(lTables.mGreen8[i], i);
      ASSERT_EQ(lTables.mBlue8[i], i);
    }
  }
}

// An entry is index times gain plus offset, with the fraction cut off and the result held at the
// top value of the bit size. At 8 bits, 3 x 1.5 = 4.5 gives 4 and 200 x 2 = 400 gives 255; at 10
// bits, 100 + 1000 gives 1023.
TEST(QvRGBFilter, Multipliers) {
  struct Case {
    uint32_t mBits;
    double mGains[3];
    unsigned short mOffsets[3] = {0, 0, 0};
    uint32_t mIndex;
    unsigned mExpected[3];
  };
  const Case kCases[] = {
      {.mBits = 8, .mGains = {2.0, 1.0, 0.5}, .mIndex = 3, .mExpected = {6, 3, 1}},
      {.mBits = 8, .mGains = {2.0, 1.0, 0.5}, .mIndex = 200, .mExpected = {255, 200, 100}},
      {.mBits = 8, .mGains = {1.0, 1.0, 1.0}, .mOffsets = {10, 0, 0}, .mIndex = 5, .mExpected = {15, 5, 5}},
      {.mBits = 8,
       .mGains = {1.0, 1.0, 1.0},
       .mOffsets = {10, 0, 0},
       .mIndex = 250,
       .mExpected = {255, 250, 250}},
      {.mBits = 8, .mGains = {1.5, 1.5, 1.5}, .mIndex = 1, .mExpected = {1, 1, 1}},
      {.mBits = 8, .mGains = {1.5, 1.5, 1.5}, .mIndex = 3, .mExpected = {4, 4, 4}},
      {.mBits = 16, .mGains = {2.0, 1.0, 1.0}, .mIndex = 32767, .mExpected = {65534, 32767, 32767}},
      {.mBits = 16, .mGains = {2.0, 1.0, 1.0}, .mIndex = 32768, .mExpected = {65535, 32768, 32768}},
      {.mBits = 16, .mGains = {1.0, 1.0, 1.0}, .mIndex = 65535, .mExpected = {65535, 65535, 65535}},
      {.mBits = 10,
       .mGains = {0.0, 1.0, 1.0},
       .mOffsets = {0, 0, 1000},
       .mIndex = 100,
       .mExpected = {0, 100, 1023}},
  };
  for (const Case& lCase : kCases) {
    QvRGBFilter lFilter(lCase.mBits);
    ASSERT_EQ(lFilter.SetMultipliers(lCase.mGains[0], lCase.mGains[1], lCase.mGains[2], lCase.mOffsets[0],
                                     lCase.mOffsets[1], lCase.mOffsets[2]),
              QV_RESULT_OK);
    EXPECT_EQ(lFilter.GetRedValue16(lCase.mIndex), lCase.mExpected[0])
        << lCase.mBits << " bits, " << lCase.mIndex;
    EXPECT_EQ(lFilter.GetGreenValue16(lCase.mIndex), lCase.mExpected[1])
        << lCase.mBits << " bits, " << lCase.mIndex;
    EXPECT_EQ(lFilter.GetBlueValue16(lCase.mIndex), lCase.mExpected[2])
        << lCase.mBits << " bits, " << lCase.mIndex;
    // Larger indices would wrap to their low byte in the 8-bit tables and read another entry.
    // Below 256 the 8-bit value is the 16-bit one, held at 255.
    if (lCase.mIndex < 256) {
      EXPECT_EQ(lFilter.GetRedValue8(lCase.mIndex), std::min(lCase.mExpected[0], 255u));
      EXPECT_EQ(lFilter.GetBlueValue8(lCase.mIndex), std::min(lCase.mExpected[2], 255u));
    }
    // Unit gains alone are not enough: an offset of 10 in one channel already ends the identity.
    const bool lIdentity = lCase.mGains[0] == 1.0 && lCase.mGains[1] == 1.0 && lCase.mGains[2] == 1.0 &&
                           lCase.mOffsets[0] == 0 && lCase.mOffsets[1] == 0 && lCase.mOffsets[2] == 0;
    EXPECT_EQ(lFilter.IsIdentity(), lIdentity);
  }
}

// A negative, NaN or infinite gain in any channel is refused and leaves every table as it was (the
// flat form too).
TEST(QvRGBFilter, AnUnusableGainChangesNothing) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  QvRGBFilter lFilter(8);
  // Starting from a red gain of 2 makes a partial update visible. The refused calls below pass 1.0
  // for the other channels, so writing red before checking green or blue would change the red
  // table.
  ASSERT_EQ(lFilter.SetMultipliers(2.0, 1.0, 1.0), QV_RESULT_OK);
  const Tables lBefore = Read(lFilter);
  // NaN compares false with every number, so a test for "less than zero" alone would let it
  // through.
  for (const double lBad : {-0.1, -1.0, kNaN, -kNaN, kInfinity, -kInfinity}) {
    SCOPED_TRACE(lBad);
    EXPECT_EQ(lFilter.SetMultipliers(lBad, 1.0, 1.0), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(lFilter.SetMultipliers(1.0, lBad, 1.0, 0, 0, 0), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(lFilter.SetMultipliers(1.0, 1.0, lBad, 0, 0, 0), QV_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(QvRGBFilter_SetMultipliers(&lFilter, 1.0, lBad, 1.0, 0, 0, 0), QV_RESULT_INVALID_ARGUMENT);
  }
  EXPECT_TRUE(Read(lFilter) == lBefore);
  EXPECT_FALSE(lFilter.IsIdentity());
  // The largest finite gain is a gain: every entry but the first is the top one.
  ASSERT_EQ(lFilter.SetMultipliers(std::numeric_limits<double>::max(), 1.0, 1.0), QV_RESULT_OK);
  // Entry 0 stays 0 because zero times any finite gain is zero; an infinite gain would make it
  // NaN.
  EXPECT_EQ(0, lFilter.GetRedValue8(0));
  EXPECT_EQ(255, lFilter.GetRedValue8(1));
}

TEST(QvRGBFilter, SingleEntries) {
  QvRGBFilter lFilter(10);
  EXPECT_EQ(lFilter.SetRedValue(5, 700), QV_RESULT_OK);
  EXPECT_EQ(lFilter.GetRedValue16(5), 700);
  // 700 fits the 10-bit table but not a byte, so the 8-bit table holds 255.
  EXPECT_EQ(lFilter.GetRedValue8(5), 255);
  EXPECT_FALSE(lFilter.IsIdentity());
  EXPECT_EQ(lFilter.SetRedValue(300, 700), QV_RESULT_OK);
  EXPECT_EQ(lFilter.GetRedValue16(300), 700);
  // Index 300 has the low byte 44. Setting entry 300 changes the 16-bit table only, and 8-bit
  // entry 44 keeps its identity value; an index below 256, such as 5 or 7, updates both tables.
  EXPECT_EQ(lFilter.GetRedValue8(300), lFilter.GetRedValue8(300 & 0xFF));
  EXPECT_EQ(lFilter.GetRedValue8(44), 44);
  EXPECT_EQ(lFilter.SetGreenValue(7, 3), QV_RESULT_OK);
  EXPECT_EQ(lFilter.GetGreenValue8(7), 3);
  EXPECT_EQ(lFilter.GetGreenValue8(0x107), 3);
  const Tables lBefore = Read(lFilter);
  // A 10-bit filter takes indices and values from 0 to 1023. The three calls try a bad index, a
  // bad value and both at once, one channel each, and none may write anything.
  EXPECT_EQ(lFilter.SetRedValue(1024, 5), QV_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lFilter.SetGreenValue(5, 1024), QV_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(lFilter.SetBlueValue(1024, 1024), QV_RESULT_INVALID_ARGUMENT);
  EXPECT_TRUE(Read(lFilter) == lBefore);
  // Past the entry count the 16-bit readers answer the last entry.
  EXPECT_EQ(lFilter.GetBlueValue16(1024), 1023);
  EXPECT_EQ(lFilter.GetBlueValue16(0xFFFFFFFF), 1023);
  // Identity multipliers make it the identity again.
  ASSERT_EQ(lFilter.SetMultipliers(1.0, 1.0, 1.0), QV_RESULT_OK);
  EXPECT_TRUE(lFilter.IsIdentity());
  EXPECT_EQ(lFilter.GetRedValue16(5), 5);
}

TEST(QvRGBFilter, CopyOutlivesItsOriginal) {
  auto lOriginal = std::make_unique<QvRGBFilter>(12);
  ASSERT_EQ(lOriginal->SetMultipliers(0.5, 1.0, 2.0, 1, 2, 3), QV_RESULT_OK);
  const Tables lExpected = Read(*lOriginal);
  QvRGBFilter lCopy(*lOriginal);
  // Built with 8 bits on purpose: the assignment has to replace 256 entries with 4096 and take
  // over the bit size.
  QvRGBFilter lAssigned(8);
  lAssigned = *lOriginal;
  // The copies own their tables: a change to the original or its end leaves them as they were.
  ASSERT_EQ(lOriginal->SetRedValue(0, 4000), QV_RESULT_OK);
  lOriginal.reset();
  EXPECT_EQ(lCopy.GetBitSize(), 12u);
  EXPECT_TRUE(Read(lCopy) == lExpected);
  EXPECT_TRUE(Read(lAssigned) == lExpected);
  EXPECT_FALSE(lAssigned.IsIdentity());
  ASSERT_EQ(lCopy.SetBlueValue(1, 1), QV_RESULT_OK);
  // The two copies are independent of each other as well. Blue entry 1 is 1 x 2.0 + 3 = 5 and
  // stays 5 here after the other copy's entry was set to 1.
  EXPECT_EQ(lAssigned.GetBlueValue16(1), lExpected.mBlue16[1]);
}

}  // namespace
