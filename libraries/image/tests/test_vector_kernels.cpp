// The vector paths of the live-stream conversions give the scalar path's bytes, whatever the line length
// and the alignment of source and destination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "GrayscaleKernels.h"
#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"
#include "RGBKernels.h"

namespace {

// Runs both paths over the same random bytes and compares the whole destination buffers, not just
// the converted part. The counts 0 to 67 cover the empty line, lines too short for a vector and
// each kind of remainder after full vectors. The fixed seed makes a failure repeatable.
TEST(VectorKernels, Gray8ToRGB32MatchesScalar) {
  std::mt19937 lRandom(29);
  // The largest read starts at offset 2 and takes 67 bytes, so it ends at index 68 of 70.
  std::vector<uint8_t> lSource(67 + 3);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  for (uint32_t lCount = 0; lCount <= 67; ++lCount) {
    for (uint32_t lIn = 0; lIn < 3; ++lIn) {
      for (uint32_t lOut = 0; lOut < 3; ++lOut) {
        // Level 0 is left out because the scalar function is called directly below; where
        // VectorLevel() returns 0 the body does not run.
        for (int lLevel = 1; lLevel <= qv_gray::VectorLevel(); ++lLevel) {
          // Both buffers start with the same fill, so a vector store that goes past the line shows
          // up as a difference. The longest line ends at 2 + 4 * 67 = 270 of 276 bytes, which
          // leaves 6 fill bytes behind it, and an offset of 1 or 2 leaves fill bytes in front.
          std::vector<uint8_t> lVector(4 * 67 + 8, 0xA5), lScalar(4 * 67 + 8, 0xA5);
          qv_gray::Gray8ToRGB32(lSource.data() + lIn, lVector.data() + lOut, lCount, lLevel);
          qv_gray::Gray8ToRGB32Scalar(lSource.data() + lIn, lScalar.data() + lOut, lCount);
          ASSERT_EQ(lVector, lScalar)
              << "level " << lLevel << ", count " << lCount << ", offsets " << lIn << " " << lOut;
        }
      }
    }
  }
}

// Three output bytes per pixel do not divide a vector register evenly, so the end of the line
// falls at changing places within the last store. The comparison of whole buffers covers the bytes
// around it.
TEST(VectorKernels, Gray8ToRGB24MatchesScalar) {
  std::mt19937 lRandom(34);
  std::vector<uint8_t> lSource(67 + 3);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  for (uint32_t lCount = 0; lCount <= 67; ++lCount) {
    for (uint32_t lIn = 0; lIn < 3; ++lIn) {
      for (uint32_t lOut = 0; lOut < 3; ++lOut) {
        for (int lLevel = 1; lLevel <= qv_gray::VectorLevel(); ++lLevel) {
          // The longest line ends at 2 + 3 * 67 = 203 of 209 bytes, so 6 fill bytes remain to
          // catch a store that is too wide.
          std::vector<uint8_t> lVector(3 * 67 + 8, 0xA5), lScalar(3 * 67 + 8, 0xA5);
          qv_gray::Gray8ToRGB24(lSource.data() + lIn, lVector.data() + lOut, lCount, lLevel);
          qv_gray::Gray8ToRGB24Scalar(lSource.data() + lIn, lScalar.data() + lOut, lCount);
          ASSERT_EQ(lVector, lScalar)
              << "level " << lLevel << ", count " << lCount << ", offsets " << lIn << " " << lOut;
        }
      }
    }
  }
}

TEST(VectorKernels, Gray16KernelsMatchScalar) {
  std::mt19937 lRandom(30);
  // A sample has two bytes, so offset 1 splits every sample across the natural 16-bit boundary.
  // The longest read ends at 2 + 134 = 136 of 137 bytes.
  std::vector<uint8_t> lSource(2 * 67 + 3);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  struct Depth {
    uint32_t mShift, mMask;
  };
  // Each shift is the depth less 8 and each mask is the full range of the depth, so the largest
  // sample becomes 255: 1023 >> 2 and 16383 >> 6 both give 255.
  const Depth kDepths[] = {{.mShift = 2, .mMask = 1023},
                           {.mShift = 4, .mMask = 4095},
                           {.mShift = 6, .mMask = 16383},
                           {.mShift = 8, .mMask = 0xffff}};
  for (const Depth& lDepth : kDepths) {
    for (uint32_t lCount = 0; lCount <= 67; ++lCount) {
      for (uint32_t lIn = 0; lIn < 3; ++lIn) {
        for (uint32_t lOut = 0; lOut < 3; ++lOut) {
          SCOPED_TRACE(testing::Message() << "shift " << lDepth.mShift << ", count " << lCount << ", offsets "
                                          << lIn << " " << lOut);
          for (int lLevel = 1; lLevel <= qv_gray::VectorLevel(); ++lLevel) {
            // One pair of buffers serves both kernels and is sized for the wider RGB32 output. The
            // second kernel starts on the gray bytes of the first, which the assertion in between
            // has shown to be equal, so a later difference belongs to the second kernel.
            std::vector<uint8_t> lVector(4 * 67 + 8, 0xA5), lScalar(4 * 67 + 8, 0xA5);
            qv_gray::Gray16ToGray8(lSource.data() + lIn, lVector.data() + lOut, lCount, lDepth.mShift,
                                   lLevel);
            qv_gray::Gray16ToGray8Scalar(lSource.data() + lIn, lScalar.data() + lOut, lCount, lDepth.mShift);
            ASSERT_EQ(lVector, lScalar);
            qv_gray::Gray16ToRGB32(lSource.data() + lIn, lVector.data() + lOut, lCount, lDepth.mShift,
                                   lDepth.mMask, lLevel);
            qv_gray::Gray16ToRGB32Scalar(lSource.data() + lIn, lScalar.data() + lOut, lCount, lDepth.mShift,
                                         lDepth.mMask);
            ASSERT_EQ(lVector, lScalar);
          }
        }
      }
    }
  }
}

TEST(VectorKernels, ShiftAndUnpackKernelsMatchScalarAtEveryShift) {
  // Shifts both ways and past the word, including those no converter uses: the vector paths clear a
  // lane where the scalar rule's shift leaves nothing, and mask as it does.
  std::mt19937 lRandom(36);
  // Random bytes fill all 16 bits of a sample, so bits above a 10-bit or 12-bit depth are set as
  // well and the masks have something to remove.
  std::vector<uint8_t> lSource(3 * 70 + 3);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  const int kShifts[] = {-20, -16, -6, -2, 0, 2, 4, 6, 8, 15, 16, 40};
  // Steps of 3 give 0, 3, 6 and so on up to 66, so odd and even counts alternate. Packed samples
  // come in pairs, and an odd count ends in the middle of one.
  for (uint32_t lCount = 0; lCount <= 67; lCount += 3) {
    for (uint32_t lIn = 0; lIn < 2; ++lIn) {
      for (int lFirst : kShifts) {
        for (int lSecond : {-2, 0, 4, 6, 17}) {
          SCOPED_TRACE(testing::Message() << "count " << lCount << ", offset " << lIn << ", shifts " << lFirst
                                          << " " << lSecond);
          for (int lLevel = 1; lLevel <= qv_gray::VectorLevel(); ++lLevel) {
            // The buffers are not refilled between the kernels below. Each one writes over what
            // the one before it left, and this stays comparable because an assertion ends the test
            // at the first difference.
            std::vector<uint8_t> lVector(4 * 70 + 8, 0xA5), lScalar(4 * 70 + 8, 0xA5);
            qv_gray::Gray16Shift(lSource.data() + lIn, lVector.data() + 1, lCount, lFirst, lLevel);
            qv_gray::Gray16ShiftScalar(lSource.data() + lIn, lScalar.data() + 1, lCount, lFirst);
            ASSERT_EQ(lVector, lScalar) << "level " << lLevel;
            // The masks keep 10, 12 and all 16 bits of the result.
            for (uint16_t lMask : {uint16_t(0x3ff), uint16_t(0xfff), uint16_t(0xffff)}) {
              qv_gray::Packed12ToGray16(lSource.data() + lIn, lVector.data() + 1, lCount, lFirst, lSecond,
                                        lMask, lLevel);
              qv_gray::Packed12ToGray16Scalar(lSource.data() + lIn, lScalar.data() + 1, lCount, lFirst,
                                              lSecond, lMask);
              ASSERT_EQ(lVector, lScalar) << "level " << lLevel << ", mask " << lMask;
            }
            // The 8-bit form takes unsigned shifts. A negative value such as -2 would turn into
            // 4294967294 in the cast, so those combinations are tried with the 16-bit form only.
            if (lFirst >= 0 && lSecond >= 0) {
              qv_gray::Packed12ToGray8(lSource.data() + lIn, lVector.data() + 1, lCount, uint32_t(lFirst),
                                       uint32_t(lSecond), lLevel);
              qv_gray::Packed12ToGray8Scalar(lSource.data() + lIn, lScalar.data() + 1, lCount,
                                             uint32_t(lFirst), uint32_t(lSecond));
              ASSERT_EQ(lVector, lScalar) << "level " << lLevel;
            }
          }
        }
      }
    }
  }
}

TEST(VectorKernels, FactoryGray16ConvertersKeepTheirBytes) {
  // Samples wider than the depth included: the byte kept is the low 8 bits of v >> shift.
  std::mt19937 lRandom(31);
  std::vector<uint8_t> lSource(2 * 67 + 1);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  // Starting one byte in puts the 16-bit samples at odd addresses.
  const uint8_t* lIn = lSource.data() + 1;
  struct Case {
    PixelTypeID mSource;
    uint32_t mShift, mMask;
  };
  const Case kCases[] = {{.mSource = GRAYSCALE_10, .mShift = 2, .mMask = 1023},
                         {.mSource = GRAYSCALE_12, .mShift = 4, .mMask = 4095},
                         {.mSource = GRAYSCALE_12_INTERLACED, .mShift = 4, .mMask = 4095},
                         {.mSource = GRAYSCALE_14, .mShift = 6, .mMask = 16383}};
  for (const Case& lCase : kCases) {
    std::vector<uint8_t> lGray(67), lRGB(4 * 67);
    // This goes through the converter object instead of the kernel, with no level passed, and is
    // checked against a formula written out below instead of the scalar kernel.
    ASSERT_EQ(QvPixelTypeFactory::GetConverter(lCase.mSource, GRAYSCALE_8).Convert(lIn, lGray.data(), 67),
              QV_RESULT_OK);
    ASSERT_EQ(QvPixelTypeFactory::GetConverter(lCase.mSource, RGB_32).Convert(lIn, lRGB.data(), 67),
              QV_RESULT_OK);
    for (uint32_t i = 0; i < 67; ++i) {
      // The sample is put together from its bytes, low byte first, which works at an odd address
      // and does not depend on the byte order of the machine.
      const uint32_t v = lIn[2 * i] | (lIn[2 * i + 1] << 8);
      ASSERT_EQ(lGray[i], uint8_t(v >> lCase.mShift)) << i;
      // With these pairs the mask removes only bits that the cast would drop too. For 10 bits,
      // 0x1234 >> 2 is 0x48D and keeps 0x8D, and (0x1234 & 1023) >> 2 is 0x8D as well, so gray and
      // RGB agree even for samples wider than the depth.
      const uint8_t g = uint8_t((v & lCase.mMask) >> lCase.mShift);
      const uint8_t lExpected[4] = {g, g, g, 0};
      ASSERT_EQ(0, memcmp(lRGB.data() + 4 * i, lExpected, 4)) << i;
    }
  }
  std::vector<uint8_t> lGray(67);
  ASSERT_EQ(QvPixelTypeFactory::GetConverter(GRAYSCALE_16, GRAYSCALE_8).Convert(lIn, lGray.data(), 67),
            QV_RESULT_OK);
  // For 16 bits the byte kept is the high one, the second in memory: the bytes 34 12 give 12.
  for (uint32_t i = 0; i < 67; ++i) ASSERT_EQ(lGray[i], lIn[2 * i + 1]) << i;
}

TEST(VectorKernels, FactoryGray8ToRGB32GivesEveryValue) {
  // Every gray value at an odd address through the converter the factory hands out.
  std::vector<uint8_t> lSource(257);
  for (uint32_t i = 0; i < 256; ++i) lSource[i + 1] = uint8_t(i);
  for (PixelTypeID lDestination : {RGB_32, BGR_32}) {
    std::vector<uint8_t> lOut(4 * 256 + 1, 0xA5);
    ASSERT_EQ(QvPixelTypeFactory::GetConverter(GRAYSCALE_8, lDestination)
                  .Convert(lSource.data() + 1, lOut.data() + 1, 256),
              QV_RESULT_OK);
    EXPECT_EQ(lOut[0], 0xA5);
    for (uint32_t i = 0; i < 256; ++i) {
      // The three colour bytes are equal, so one expected pixel serves both the RGB and the BGR
      // order; the fourth byte must be written as 0 over the fill.
      const uint8_t lExpected[4] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
      ASSERT_EQ(0, memcmp(lOut.data() + 1 + 4 * i, lExpected, 4)) << i;
    }
  }
}

TEST(VectorKernels, RGB32ToRGB24MatchesScalar) {
  std::mt19937 lRandom(32);
  std::vector<uint8_t> lSource(4 * 67 + 3);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  // The value is the byte of the destination pixel that takes red: 0 for RGB order, 2 for BGR
  // order.
  for (uint32_t lRed : {0u, 2u}) {
    for (uint32_t lCount = 0; lCount <= 67; ++lCount) {
      for (uint32_t lIn = 0; lIn < 3; ++lIn) {
        for (uint32_t lOut = 0; lOut < 3; ++lOut) {
          for (int lLevel = 1; lLevel <= qv_gray::VectorLevel(); ++lLevel) {
            std::vector<uint8_t> lVector(3 * 67 + 8, 0xA5), lScalar(3 * 67 + 8, 0xA5);
            qv_rgb::RGB32ToRGB24(lSource.data() + lIn, lVector.data() + lOut, lCount, lRed, lLevel);
            qv_rgb::RGB32ToRGB24Scalar(lSource.data() + lIn, lScalar.data() + lOut, lCount, lRed);
            ASSERT_EQ(lVector, lScalar) << "level " << lLevel << ", red at " << lRed << ", count " << lCount
                                        << ", offsets " << lIn << " " << lOut;
          }
        }
      }
    }
  }
}

TEST(VectorKernels, RGB32ToRGB24TakesTheTablesOfAFilter) {
  // A filter that is not the identity goes through its tables; the default one leaves bytes as they are.
  std::mt19937 lRandom(33);
  const uint32_t kWidth = 37, kHeight = 3;
  std::vector<uint8_t> lSource(4 * kWidth * kHeight);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  QvRGBFilter lGains(8);
  ASSERT_EQ(lGains.SetMultipliers(1.5, 0.5, 1.25), QV_RESULT_OK);
  // Without this check the test could pass on a filter that never leaves the direct path.
  ASSERT_FALSE(lGains.IsIdentity());
  const QvRGBFilter lIdentity(8);
  for (PixelTypeID lDestination : {RGB_24, BGR_24}) {
    const uint32_t lRed = lDestination == RGB_24 ? 0 : 2;
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(RGB_32, lDestination);
    // The cast gives both pointers the same type. The list would not compile with one pointer to
    // const and one to non-const.
    for (const QvRGBFilter* lFilter : {static_cast<const QvRGBFilter*>(&lGains), &lIdentity}) {
      std::vector<uint8_t> lOut(3 * kWidth * kHeight + 1, 0xA5);
      // Source, destination and converted area have the same size and there is no gap between
      // lines, so the loop below can index all 37 * 3 = 111 pixels as one run.
      ASSERT_EQ(lConverter.Convert(*lFilter, lSource.data(), kWidth, kHeight, lOut.data() + 1, kWidth,
                                   kHeight, kWidth, kHeight, 0, 0),
                QV_RESULT_OK);
      EXPECT_EQ(lOut[0], 0xA5);
      for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
        const uint8_t* d = lOut.data() + 1 + 3 * i;
        ASSERT_EQ(d[lRed], lFilter->GetRedValue8(lSource[4 * i])) << i;
        ASSERT_EQ(d[1], lFilter->GetGreenValue8(lSource[4 * i + 1])) << i;
        // Blue goes to the byte opposite red: 2 - 0 = 2 for RGB_24 and 2 - 2 = 0 for BGR_24. Green
        // stays in the middle.
        ASSERT_EQ(d[2 - lRed], lFilter->GetBlueValue8(lSource[4 * i + 2])) << i;
      }
    }
  }
}

uint8_t Clamp8(int aValue) { return uint8_t(aValue < 0 ? 0 : aValue > 255 ? 255 : aValue); }

TEST(VectorKernels, YUV8LinesGiveTheScalarFormula) {
  // Every length up to 67 at odd addresses: the vector kernel takes the first pixels, the scalar loop
  // the rest, and an odd last pixel takes the V of the pair before it.
  std::mt19937 lRandom(35);
  std::vector<uint8_t> lSource(2 * 68 + 1);
  for (uint8_t& lByte : lSource) lByte = uint8_t(lRandom());
  const uint8_t* lIn = lSource.data() + 1;
  for (PixelTypeID lDestination : {RGB_24, BGR_24, RGB_32, BGR_32}) {
    const uint32_t lBytes = (lDestination == RGB_24 || lDestination == BGR_24) ? 3 : 4;
    const bool lBGR = lDestination == BGR_24 || lDestination == BGR_32;
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(YUV_8, lDestination);
    for (uint32_t lCount = 0; lCount <= 67; ++lCount) {
      std::vector<uint8_t> lOut(4 * 67 + 9, 0xA5);
      ASSERT_EQ(lConverter.Convert(lIn, lOut.data() + 1, lCount), QV_RESULT_OK);
      // The expected buffer has the same fill and size as the output, so bytes outside the line
      // must stay untouched, and a count of 0 must write nothing.
      std::vector<uint8_t> lExpected(4 * 67 + 9, 0xA5);
      for (uint32_t i = 0; i < lCount; ++i) {
        const uint32_t lPair = i / 2;
        const int y = lIn[2 * i], u = lIn[4 * lPair + 1];
        // With 67 pixels the last has i = 66 and pair 33, whose V lies beyond the line, so it
        // takes byte 4 * 33 - 1 = 131, the V of pair 32. A single pixel has no pair before it and
        // uses 128, which makes e zero.
        const int v = (i + 1 < lCount || (i & 1) != 0) ? lIn[4 * lPair + 3]
                      : lPair > 0                      ? lIn[4 * lPair - 1]
                                                       : 128;
        // The coefficients are scaled by 256, and the 128 added here rounds the later shift by 8.
        // Y = 235 with neutral U and V gives 298 * 219 + 128 = 65390, which shifts to 255; Y = 16
        // gives 0.
        const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
        uint8_t* lPixel = lExpected.data() + 1 + lBytes * i;
        // Clamping comes after the shift, since sums can fall below 0 or above 255 and a bare cast
        // would wrap them round.
        lPixel[lBGR ? 2 : 0] = Clamp8((c + 409 * e) >> 8);
        lPixel[1] = Clamp8((c - 100 * d - 208 * e) >> 8);
        lPixel[lBGR ? 0 : 2] = Clamp8((c + 516 * d) >> 8);
        if (lBytes == 4) lPixel[3] = 0;
      }
      ASSERT_EQ(lOut, lExpected) << std::hex << lDestination << std::dec << ", count " << lCount;
    }
  }
}

}  // namespace
