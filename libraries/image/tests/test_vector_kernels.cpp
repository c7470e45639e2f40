// The vector paths of the live-stream conversions give the scalar path's bytes, whatever the line length
// and the alignment of source and destination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "GrayscaleKernels.h"
#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"

namespace {

TEST(VectorKernels, Gray8ToRGB32MatchesScalar) {
  std::mt19937 lRandom(29);
  std::vector<uint8_t> lSource(67 + 3);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  for (uint32_t lCount = 0; lCount <= 67; ++lCount) {
    for (uint32_t lIn = 0; lIn < 3; ++lIn) {
      for (uint32_t lOut = 0; lOut < 3; ++lOut) {
        std::vector<uint8_t> lVector(4 * 67 + 8, 0xA5), lScalar(4 * 67 + 8, 0xA5);
        qv_gray::Gray8ToRGB32(lSource.data() + lIn, lVector.data() + lOut, lCount, true);
        qv_gray::Gray8ToRGB32Scalar(lSource.data() + lIn, lScalar.data() + lOut, lCount);
        ASSERT_EQ(lVector, lScalar) << "count " << lCount << ", offsets " << lIn << " " << lOut;
      }
    }
  }
}

TEST(VectorKernels, FactoryGray8ToRGB32GivesEveryValue) {
  // Every gray value at an odd address through the converter the factory hands out.
  std::vector<uint8_t> lSource(257);
  for (uint32_t i = 0; i < 256; ++i) lSource[i + 1] = uint8_t(i);
  for (PixelTypeID lDestination : {PixelTypeID(0x20003), PixelTypeID(0x20007)}) {
    std::vector<uint8_t> lOut(4 * 256 + 1, 0xA5);
    ASSERT_EQ(QvPixelTypeFactory::GetConverter(0x10001, lDestination)
                  .Convert(lSource.data() + 1, lOut.data() + 1, 256),
              QV_RESULT_OK);
    EXPECT_EQ(lOut[0], 0xA5);
    for (uint32_t i = 0; i < 256; ++i) {
      const uint8_t lExpected[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
      ASSERT_EQ(0, memcmp(lOut.data() + 1 + 4 * i, lExpected, 4)) << i;
    }
  }
}

}  // namespace
