// Conversions through the converters the factory hands out after load, checked against bytes worked out
// by hand.
#include <gtest/gtest.h>

#include <vector>

#include "QvPixelConverter.h"
#include "QvPixelTypeFactory.h"
#include "converter_golden.h"

namespace {

struct AreaCase {
  const char* mName;
  PixelTypeID mSource, mDestination;
  Bytes mInput;
  uint32_t mWidth, mHeight;
  Bytes mExpected;
};

TEST(CatalogueGolden, AreaConversionsThroughTheFactory) {
  const AreaCase kCases[] = {
      // Two pixels from three bytes: the low 12 bits, then the high 12 bits of bytes 1 and 2.
      {.mName = "packed 12-bit gray to GRAYSCALE_12",
       .mSource = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mDestination = GRAYSCALE_12,
       .mInput = {0x21, 0x43, 0x65, 0xFF, 0xFF, 0xFF},
       .mWidth = 4,
       .mHeight = 1,
       .mExpected = {0x21, 0x03, 0x54, 0x06, 0xFF, 0x0F, 0xFF, 0x0F}},
      // The even line takes the even bytes of a line pair, the odd line the odd bytes.
      {.mName = "dual lines to GRAYSCALE_8",
       .mSource = GRAYSCALE_8 | PIXEL_TYPE_DUAL_LINES,
       .mDestination = GRAYSCALE_8,
       .mInput = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       .mWidth = 4,
       .mHeight = 4,
       .mExpected = {1, 3, 5, 7, 2, 4, 6, 8, 9, 11, 13, 15, 10, 12, 14, 16}},
      // The first field fills the even lines, the second the odd ones.
      {.mName = "interlaced gray to RGB_32",
       .mSource = GRAYSCALE_8_INTERLACED,
       .mDestination = RGB_32,
       .mInput = {10, 11, 20, 21, 30, 31, 40, 41},
       .mWidth = 2,
       .mHeight = 4,
       .mExpected = {10, 10, 10, 0, 11, 11, 11, 0, 30, 30, 30, 0, 31, 31, 31, 0,
                     20, 20, 20, 0, 21, 21, 21, 0, 40, 40, 40, 0, 41, 41, 41, 0}},
      // Y, Cr, Cb.
      {.mName = "YCrCb red to RGB_24",
       .mSource = YCRCB_8_444 | PIXEL_TYPE_PACKED,
       .mDestination = RGB_24,
       .mInput = {81, 240, 90},
       .mWidth = 1,
       .mHeight = 1,
       .mExpected = {255, 0, 0}},
      // Unpacked RGB_24 goes to planar three bytes a pixel: red plane, green plane, blue plane.
      {.mName = "RGB_24 to planar RGB_24",
       .mSource = RGB_24,
       .mDestination = RGB_24 | PIXEL_TYPE_PLANAR,
       .mInput = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
       .mWidth = 2,
       .mHeight = 2,
       .mExpected = {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}},
      // High nibbles, the first pixel in the high half of the byte.
      {.mName = "GRAYSCALE_8 to packed GRAYSCALE_4",
       .mSource = GRAYSCALE_8,
       .mDestination = GRAYSCALE_4 | PIXEL_TYPE_PACKED,
       .mInput = {0xAB, 0xCD, 0x12, 0x34},
       .mWidth = 4,
       .mHeight = 1,
       .mExpected = {0xAC, 0x13}},
  };
  for (const AreaCase& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    ASSERT_TRUE(QvPixelTypeFactory::HasConverter(lCase.mSource, lCase.mDestination));
    const QvPixelConverter& lConverter = QvPixelTypeFactory::GetConverter(lCase.mSource, lCase.mDestination);
    const Bytes lSource = lCase.mInput;
    Bytes lDestination(lCase.mExpected.size() + kCanaryBytes, kCanary);
    ASSERT_EQ(lConverter.Convert(lSource.data(), lCase.mWidth, lCase.mHeight, lDestination.data(),
                                 lCase.mWidth, lCase.mHeight, lCase.mWidth, lCase.mHeight, 0, 0),
              QV_RESULT_OK);
    Bytes lExpected = lCase.mExpected;
    lExpected.insert(lExpected.end(), kCanaryBytes, kCanary);
    EXPECT_EQ(Hex(lDestination), Hex(lExpected));
  }
}

}  // namespace
