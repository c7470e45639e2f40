// Every conversion from the live-stream sources, through the converter object the factory hands out,
// gives the same bytes with the vector paths as with the scalar rule alone: random images of odd sizes
// (widths that are no multiple of the vector width, one-pixel images), odd addresses and odd line gaps.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "VectorLevel.h"

namespace {

// Restores the level the process started with, whatever the test does.
struct LevelGuard {
  ~LevelGuard() { qv_image::SetVectorLevel(-1); }
};

struct Size {
  uint32_t mWidth, mHeight;
};

// Gray 8, 10, 12, 14 and 16 bits plain, normalized, interlaced, packed and dual-tap; YUV 4:2:2 and 4:4:4;
// Bayer 8 and 12 bits; RGB 32 and 24.
const PixelTypeID kSources[] = {GRAYSCALE_8,
                                GRAYSCALE_8_INTERLACED,
                                GRAYSCALE_10,
                                GRAYSCALE_12,
                                GRAYSCALE_14,
                                GRAYSCALE_16,
                                GRAYSCALE_10_NORMALIZED,
                                GRAYSCALE_12_NORMALIZED,
                                GRAYSCALE_16_NORMALIZED,
                                GRAYSCALE_12_INTERLACED,
                                GRAYSCALE_10 | PIXEL_TYPE_PACKED,
                                GRAYSCALE_12 | PIXEL_TYPE_PACKED,
                                GRAYSCALE_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT,
                                YUV_8,
                                YUV_8_INTERLACED,
                                YUV_10,
                                YUV_8_444 | PIXEL_TYPE_PACKED,
                                BAYER_RGB_8,
                                BAYER_RGGB_8,
                                BAYER_RGB_10,
                                BAYER_RGB_12,
                                BAYER_RGB_12_NORMALIZED,
                                RGB_32,
                                BGR_32,
                                RGB_24};

// 1027 and 1538: lines that some kernels take in blocks of 512 pixels, with a short or odd last block.
const Size kSizes[] = {{1, 1},  {2, 1},  {3, 2},   {17, 3},   {31, 2},  {33, 3},
                       {66, 2}, {97, 5}, {131, 3}, {1027, 2}, {1538, 1}};

// The destination bytes of one area conversion at the level set now: aGap bytes after each line, the
// buffer starting one byte past a sentinel so that odd addresses are exercised and stray writes seen.
std::vector<uint8_t> ConvertArea(const QvPixelConverter& aConverter, const std::vector<uint8_t>& aSource,
                                 Size aSize, uint32_t aGap, uint32_t aFlags, QvResult& aResult) {
  const size_t lBytes = (size_t(aConverter.GetDestinationByteSize(aSize.mWidth)) + aGap) * aSize.mHeight + 64;
  std::vector<uint8_t> lDestination(lBytes + 1, 0xA5);
  aResult = aConverter.Convert(aSource.data() + 1, aSize.mWidth, aSize.mHeight, lDestination.data() + 1,
                               aSize.mWidth, aSize.mHeight, aSize.mWidth, aSize.mHeight, aFlags, aGap);
  return lDestination;
}

TEST(VectorTable, EveryLevelGivesTheScalarBytes) {
  LevelGuard lGuard;
  std::mt19937 lRandom(125);
  uint32_t lConversions = 0;
  for (PixelTypeID lSource : kSources) {
    ASSERT_TRUE(QvPixelTypeFactory::HasPixelType(lSource)) << std::hex << lSource;
    PixelTypeID lDestination = 0;
    for (uint32_t lIndex = 0; QvPixelTypeFactory::EnumConverterFrom(lIndex, lSource, lDestination);
         ++lIndex) {
      const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lSource, lDestination);
      for (const Size& lSize : kSizes) {
        std::vector<uint8_t> lImage(size_t(lConverter.GetSourceByteSize(lSize.mWidth)) * lSize.mHeight + 1);
        for (uint8_t& lByte : lImage) lByte = uint8_t(lRandom());
        for (uint32_t lGap : {0u, 3u}) {
          for (uint32_t lFlags : {0u, QvPixelConverter::FLAG_BAYER_INTERPOLATE}) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << lSource << " -> " << lDestination << std::dec << ", " << lSize.mWidth
                         << "x" << lSize.mHeight << ", gap " << lGap << ", flags " << lFlags);
            qv_image::SetVectorLevel(0);
            QvResult lScalarResult = QV_RESULT_OK;
            const std::vector<uint8_t> lScalar =
                ConvertArea(lConverter, lImage, lSize, lGap, lFlags, lScalarResult);
            for (int lLevel = 1; lLevel <= qv_image::VectorLevel(); ++lLevel) {
              qv_image::SetVectorLevel(lLevel);
              ASSERT_EQ(qv_image::ActiveVectorLevel(), lLevel);
              QvResult lResult = QV_RESULT_OK;
              const std::vector<uint8_t> lVector =
                  ConvertArea(lConverter, lImage, lSize, lGap, lFlags, lResult);
              ASSERT_EQ(lResult, lScalarResult) << "level " << lLevel;
              ASSERT_EQ(lVector, lScalar) << "level " << lLevel;
            }
          }
        }
      }
      ++lConversions;
    }
  }
  // Each source has its display conversions at least.
  EXPECT_GE(lConversions, 3 * std::size(kSources));
}

TEST(VectorTable, ScalarSwitchIsProcessWide) {
  LevelGuard lGuard;
  qv_image::SetVectorLevel(0);
  EXPECT_EQ(qv_image::ActiveVectorLevel(), 0);
  qv_image::SetVectorLevel(7);  // above what any processor offers: the best there is
  EXPECT_EQ(qv_image::ActiveVectorLevel(), qv_image::VectorLevel());
  qv_image::SetVectorLevel(-1);
  EXPECT_EQ(qv_image::ActiveVectorLevel(), qv_image::VectorLevel());
}

}  // namespace
