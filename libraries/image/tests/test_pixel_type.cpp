// Pixel types: the Bayer flag, buffer sizes, clones and display names.
#include <gtest/gtest.h>

#include <memory>

#include "QvPixelType.h"

namespace {

// Checks what a pixel type derives from its identifier, bit size, byte size and Bayer flag:
// whether it counts as a Bayer pattern, how many bytes an image takes, what a clone holds and how
// the type is named for display. The size and name checks are tables, where each row builds its
// own type and compares one result. No state is shared between the tests.
TEST(QvPixelType, BayerFlagOnlyForRgbIdentifiers) {
  // The constructor is given true here and for YUV, yet the type must answer false. For
  // BAYER_RGB_8 the argument decides, so a Bayer pattern needs both an RGB identifier and the
  // flag.
  EXPECT_FALSE(QvPixelType(GRAYSCALE_8, 8, 1, true).IsBayerPattern());
  EXPECT_FALSE(QvPixelType(YUV_8, 16, 2, true).IsBayerPattern());
  EXPECT_TRUE(QvPixelType(BAYER_RGB_8, 8, 1, true).IsBayerPattern());
  EXPECT_FALSE(QvPixelType(BAYER_RGB_8, 8, 1, false).IsBayerPattern());
}

// Packed 10 and 12-bit samples, grayscale or Bayer, are counted in pairs of 3 bytes over the whole
// image, not line by line. For 641x481 that is 308321 pixels, rounded up to 154161 pairs, so
// 462483 bytes; rounding each line up to whole bytes would give 462722.
TEST(QvPixelType, BufferSizes) {
  struct Case {
    PixelTypeID mID;
    unsigned short mBits;
    unsigned short mBytes;
    // Rows that leave this out are not Bayer. The rows name their fields, and C++ wants those
    // names in the order declared here.
    bool mBayer = false;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mSize;
  };
  // Outside the paired formats, the size is pixels times whole bytes. RGB_24 takes 4 bytes a pixel
  // unless it is packed, hence 400 against 300 for 10x10, while packed 14-bit gray keeps 2 bytes a
  // pixel and gives 200. At the upper limit, 32768x32768 at 4 bytes is exactly 2^32, one more than
  // fits, so it answers 0xFFFFFFFF; 65536x65535 at 1 byte still fits and stays exact.
  const Case kCases[] = {
      {.mID = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mBits = 12,
       .mBytes = 2,
       .mWidth = 3,
       .mHeight = 3,
       .mSize = 15},
      {.mID = BAYER_RGB_10 | PIXEL_TYPE_PACKED,
       .mBits = 10,
       .mBytes = 2,
       .mBayer = true,
       .mWidth = 4,
       .mHeight = 4,
       .mSize = 24},
      {.mID = BAYER_RGB_10 | PIXEL_TYPE_PACKED,
       .mBits = 10,
       .mBytes = 2,
       .mBayer = true,
       .mWidth = 641,
       .mHeight = 481,
       .mSize = 462483},
      // Not a Bayer pattern and not grayscale: packed RGB 10 bits counts whole samples.
      {.mID = BAYER_RGB_10 | PIXEL_TYPE_PACKED,
       .mBits = 10,
       .mBytes = 2,
       .mWidth = 4,
       .mHeight = 4,
       .mSize = 32},
      {.mID = RGB_24, .mBits = 24, .mBytes = 3, .mWidth = 10, .mHeight = 10, .mSize = 400},
      {.mID = RGB_24 | PIXEL_TYPE_PACKED,
       .mBits = 24,
       .mBytes = 3,
       .mWidth = 10,
       .mHeight = 10,
       .mSize = 300},
      {.mID = RGB_32, .mBits = 32, .mBytes = 4, .mWidth = 10, .mHeight = 10, .mSize = 400},
      {.mID = GRAYSCALE_14 | PIXEL_TYPE_PACKED,
       .mBits = 14,
       .mBytes = 2,
       .mWidth = 10,
       .mHeight = 10,
       .mSize = 200},
      {.mID = YUV_10 | PIXEL_TYPE_PACKED,
       .mBits = 20,
       .mBytes = 4,
       .mWidth = 10,
       .mHeight = 10,
       .mSize = 400},
      {.mID = GRAYSCALE_4 | PIXEL_TYPE_PACKED,
       .mBits = 4,
       .mBytes = 1,
       .mWidth = 10,
       .mHeight = 10,
       .mSize = 100},
      {.mID = GRAYSCALE_8, .mBits = 8, .mBytes = 1, .mWidth = 1, .mHeight = 1, .mSize = 1},
      {.mID = GRAYSCALE_8, .mBits = 8, .mBytes = 1, .mWidth = 0, .mHeight = 480, .mSize = 0},
      // Sizes past 32 bits answer the largest value, never a wrapped one.
      {.mID = RGB_32, .mBits = 32, .mBytes = 4, .mWidth = 32768, .mHeight = 32768, .mSize = 0xFFFFFFFF},
      {.mID = RGB_24, .mBits = 24, .mBytes = 3, .mWidth = 65536, .mHeight = 16384, .mSize = 0xFFFFFFFF},
      {.mID = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mBits = 12,
       .mBytes = 2,
       .mWidth = 0xFFFFFFFF,
       .mHeight = 2,
       .mSize = 0xFFFFFFFF},
      {.mID = GRAYSCALE_8, .mBits = 8, .mBytes = 1, .mWidth = 65536, .mHeight = 65535, .mSize = 0xFFFF0000},
  };
  for (const Case& lCase : kCases) {
    const QvPixelType lType(lCase.mID, lCase.mBits, lCase.mBytes, lCase.mBayer);
    EXPECT_EQ(lType.GetBufferSizeFor(lCase.mWidth, lCase.mHeight), lCase.mSize)
        << std::hex << lCase.mID << std::dec << " " << lCase.mWidth << "x" << lCase.mHeight;
  }
}

TEST(QvPixelType, CloneIsAPlainCopy) {
  // Derived adds only a constructor, so the test can tell a clone of the exact base class from a
  // copy of the derived one.
  struct Derived : QvPixelType {
    Derived() : QvPixelType(BAYER_RGB_12 | PIXEL_TYPE_PACKED, 12, 2, true) {}
  };
  const Derived lOriginal;
  // The caller owns the clone, and the unique_ptr deletes it.
  std::unique_ptr<QvPixelType> lClone(lOriginal.Clone());
  ASSERT_NE(lClone, nullptr);
  const QvPixelType& lCloned = *lClone;
  EXPECT_EQ(typeid(lCloned), typeid(QvPixelType));
  EXPECT_EQ(lClone->GetTypeID(), lOriginal.GetTypeID());
  EXPECT_EQ(lClone->GetPixelBitSize(), 12);
  EXPECT_EQ(lClone->GetPixelByteSize(), 2);
  EXPECT_TRUE(lClone->IsBayerPattern());
}

// A name is the colour space, the bit size, then the modifiers in a fixed order: Normalized,
// Interlaced, Packed or Planar, and the dual output last. "Bayer" comes from the flag, not the
// identifier, so BAYER_RGB_10 without it reads "RGB 10-bits". Two dual modes combined match no
// known mode and add no text.
TEST(BuildPixelTypeName, Names) {
  struct Case {
    PixelTypeID mID;
    // The number in the name comes from here, not from the identifier: YUV_8_444 with 24 bits
    // reads "YUV 24-bits".
    unsigned short mBits;
    bool mBayer = false;
    const char* mName;
  };
  const Case kCases[] = {
      {.mID = RGB_16, .mBits = 16, .mName = "RGB 16-bits"},
      {.mID = BAYER_RGB_10 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_RIGHT,
       .mBits = 10,
       .mBayer = true,
       .mName = "Bayer RGB 10-bits, Packed, Dual Left+Right output"},
      {.mID = BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED | PIXEL_TYPE_INTERLACED,
       .mBits = 10,
       .mBayer = true,
       .mName = "Bayer RGB 10-bits, Normalized, Interlaced"},
      {.mID = GRAYSCALE_10_INTERLACED | PIXEL_TYPE_PACKED,
       .mBits = 10,
       .mName = "Grayscale 10-bits, Interlaced, Packed"},
      {.mID = RGB_24 | PIXEL_TYPE_PLANAR, .mBits = 24, .mName = "RGB 24-bits, Planar"},
      {.mID = BAYER_RGB_10, .mBits = 10, .mName = "RGB 10-bits"},
      {.mID = YUV_8_444 | PIXEL_TYPE_PACKED, .mBits = 24, .mName = "YUV 24-bits, Packed"},
      {.mID = BAYER_RGB_12 | PIXEL_TYPE_PACKED | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED,
       .mBits = 12,
       .mBayer = true,
       .mName = "Bayer RGB 12-bits, Packed, Dual Left Inverted+Right Inverted output"},
      {.mID = GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
       .mBits = 8,
       .mName = "Grayscale 8-bits, Dual Left+Right Inverted output"},
      {.mID = GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
       .mBits = 8,
       .mName = "Grayscale 8-bits, Dual Left Inverted+Right output"},
      {.mID = GRAYSCALE_8 | PIXEL_TYPE_DUAL_LINES,
       .mBits = 8,
       .mName = "Grayscale 8-bits, Dual Lines output"},
      {.mID = 0x30001, .mBits = 8, .mName = "Unknown Colorspace 8-bits"},
      {.mID = 0x00001, .mBits = 8, .mName = "Unknown Colorspace 8-bits"},
      {.mID = GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT | PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
       .mBits = 8,
       .mName = "Grayscale 8-bits"},
      // Only the low 32 bits count.
      {.mID = 0x700010001, .mBits = 8, .mName = "Grayscale 8-bits"},
  };
  for (const Case& lCase : kCases) {
    // The byte size is 1 in every row, even for 24-bit types, since the name does not depend on
    // it.
    const QvPixelType lType(lCase.mID, lCase.mBits, 1, lCase.mBayer);
    // Starts with text in it, to show that the name replaces the old content and is not appended
    // to it.
    QvString lName("stale");
    BuildPixelTypeName(lCase.mID, lType, lCase.mBayer, lName);
    EXPECT_STREQ(lName.c_str(), lCase.mName) << std::hex << lCase.mID;
  }
}

}  // namespace
