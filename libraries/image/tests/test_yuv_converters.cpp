// The YUV converters: one golden table with the BT.601 colour points and their saturation, both 4:4:4
// orders, the 4:2:2 pairs with odd counts converted exactly, the filter and the refused pixels.
#include <gtest/gtest.h>

#include "QvYUVConverters.h"
#include "converter_golden.h"

namespace {

// The filter is built on the first call and never deleted, so the pointers that table rows keep to
// it stay valid until the process ends.
const QvRGBFilter& RedGain2() {
  static QvRGBFilter* sFilter = [] {
    auto* lFilter = new QvRGBFilter(8);
    lFilter->SetMultipliers(2.0, 1.0, 1.0);
    return lFilter;
  }();
  return *sFilter;
}

// Joins copies of one pixel or pair into a longer source; zero times gives an empty one.
Bytes Repeat(const Bytes& aUnit, size_t aTimes) {
  Bytes lBytes;
  for (size_t i = 0; i < aTimes; ++i) lBytes.insert(lBytes.end(), aUnit.begin(), aUnit.end());
  return lBytes;
}

// Word w of 10-bit components, little-endian.
Bytes Words(std::initializer_list<uint16_t> aWords) {
  Bytes lBytes;
  // The cast keeps the low byte and the shift brings down the high one, so 0x3AC is stored as AC
  // 03.
  for (uint16_t w : aWords) lBytes.insert(lBytes.end(), {uint8_t(w), uint8_t(w >> 8)});
  return lBytes;
}

// The expected bytes follow from c = 298 * (Y - 16) + 128 with the U and V terms added, shifted
// right by 8 and clamped. For Y = U = V = 0, c is -4640 and green is (-4640 + 12800 + 26624) >> 8
// = 135, while red and blue fall below 0 and become 0.
TEST(YUVConverters, GoldenTable) {
  // The last two arguments are the places of U and V within the pixel. The YCrCb row passes them
  // as 2 and 1, and its source has the same two bytes swapped to give the same red.
  const auto& l444 = Keep<QvYUV8444ToRGB24>(YUV_8_444, false, 0u, 0u, 1u, 2u);
  // The last argument picks the byte read from each component: 0 for plain 8-bit data, 1 in the
  // normalized row, where the word 0xFFC0 is stored as C0 FF and reads as 255.
  const auto& l422 = Keep<QvYUV8ToRGB24>(YUV_8, false, 0u);
  // RGB_16 rows hold 5, 6 and 5 bits, low byte first: the pixel 255, 179, 178 becomes 31, 44 and
  // 22, which is 0xFD96, stored as 96 FD. The gain acts on finished colours: Y = 100 gives 98 and
  // then 196, while 128 doubles to 256 and is held at 255. Rows that expect kCanary belong to
  // refused calls, which must return QV_RESULT_NOT_SUPPORTED and leave the destination as it was.
  const GoldenRow kRows[] = {
      {.mName = "black, white, mid gray",
       .mConverter = &l444,
       .mSource = {16, 128, 128, 235, 128, 128, 126, 128, 128},
       .mCount = 3,
       .mExpected = {0, 0, 0, 255, 255, 255, 128, 128, 128}},
      {.mName = "red, green, blue",
       .mConverter = &l444,
       .mSource = {81, 90, 240, 145, 54, 34, 41, 240, 110},
       .mCount = 3,
       .mExpected = {255, 0, 0, 0, 255, 1, 0, 0, 255}},
      {.mName = "saturation: Y 0 and 255 at U = V = 128, all 0 and all 255",
       .mConverter = &l444,
       .mSource = {0, 128, 128, 255, 128, 128, 0, 0, 0, 255, 255, 255},
       .mCount = 4,
       .mExpected = {0, 0, 0, 255, 255, 255, 0, 135, 0, 255, 125, 255}},
      {.mName = "four and one pixels",
       .mConverter = &l444,
       .mSource = Repeat({126, 128, 128}, 5),
       .mCount = 5,
       .mExpected = Bytes(15, 128)},
      {.mName = "YCrCb order",
       .mConverter = &Keep<QvYUV8444ToRGB24>(YCRCB_8_444, false, 0u, 0u, 2u, 1u),
       .mSource = {81, 240, 90},
       .mCount = 1,
       .mExpected = {255, 0, 0}},
      {.mName = "BGR: red to byte 2",
       .mConverter = &Keep<QvYUV8444ToRGB24>(YUV_8_444, true, 0u, 0u, 1u, 2u),
       .mSource = {81, 90, 240},
       .mCount = 1,
       .mExpected = {0, 0, 255}},
      {.mName = "4:4:4 to RGB_16",
       .mConverter = &Keep<QvYUV8444ToRGB16>(YUV_8_444, 0u, 0u, 1u, 2u),
       .mSource = {81, 90, 240, 235, 128, 128},
       .mCount = 2,
       .mExpected = {0x00, 0xF8, 0xFF, 0xFF}},
      {.mName = "4:4:4 to BGR_32: fourth byte 0",
       .mConverter = &Keep<QvYUV8444ToRGB32>(YUV_8_444, true, 0u, 0u, 1u, 2u),
       .mSource = {41, 240, 110},
       .mCount = 1,
       .mExpected = {255, 0, 0, 0}},
      {.mName = "4:2:2 pair: both pixels share U and V",
       .mConverter = &l422,
       .mSource = {81, 90, 81, 240},
       .mCount = 2,
       .mExpected = {255, 0, 0, 255, 0, 0}},
      {.mName = "4:2:2, 3 pixels: the last takes its own Y and U and the V before",
       .mConverter = &l422,
       .mSource = {16, 90, 235, 240, 81, 90},
       .mCount = 3,
       .mExpected = {179, 0, 0, 255, 179, 178, 255, 0, 0}},
      {.mName = "4:2:2, 1 pixel: V 128",
       .mConverter = &l422,
       .mSource = {81, 90},
       .mCount = 1,
       .mExpected = {76, 91, 0}},
      {.mName = "4:2:2, 12 pixels: one step and two pairs",
       .mConverter = &l422,
       .mSource = Repeat({126, 128, 126, 128}, 6),
       .mCount = 12,
       .mExpected = Bytes(36, 128)},
      {.mName = "4:2:2 normalized: the top byte of each component",
       .mConverter = &Keep<QvYUV8ToRGB32>(YUV_10_NORMALIZED, false, 1u),
       .mSource = {0xC0, 0xFF, 0x00, 0x80, 0x00, 0x10, 0x00, 0x80},
       .mCount = 2,
       .mExpected = {255, 255, 255, 0, 0, 0, 0, 0}},
      {.mName = "4:2:2 to RGB_16",
       .mConverter = &Keep<QvYUV8ToRGB16>(YUV_8, 0u),
       .mSource = {81, 90, 235, 240},
       .mCount = 2,
       .mExpected = {0x00, 0xF8, 0x96, 0xFD}},
      {.mName = "10-bit words, shift 2: 0x3FF reads 255",
       .mConverter = &Keep<QvYUV10ToRGB24>(YUV_10, true, 2u),
       .mSource = Words({0x3FF, 0x200, 0x040, 0x200}),
       .mCount = 2,
       .mExpected = {255, 255, 255, 0, 0, 0}},
      {.mName = "10-bit words to RGB_16, 3 pixels",
       .mConverter = &Keep<QvYUV10ToRGB16>(YUV_10, 2u),
       .mSource = Words({0x3AC, 0x200, 0x040, 0x200, 0x3AC, 0x200}),
       .mCount = 3,
       .mExpected = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}},
      {.mName = "10-bit words to RGB_32",
       .mConverter = &Keep<QvYUV10ToRGB32>(YUV_10, false, 2u),
       .mSource = Words({0x144, 0x168, 0x144, 0x3C0}),
       .mCount = 2,
       .mExpected = {255, 0, 0, 0, 255, 0, 0, 0}},
      {.mName = "red gain 2 after saturation",
       .mConverter = &l422,
       .mSource = {100, 128, 126, 128},
       .mCount = 2,
       .mExpected = {196, 98, 98, 255, 128, 128},
       .mFilter = &RedGain2()},
      {.mName = "red gain 2, 4:4:4",
       .mConverter = &l444,
       .mSource = {100, 128, 128, 81, 90, 240},
       .mCount = 2,
       .mExpected = {196, 98, 98, 255, 0, 0},
       .mFilter = &RedGain2()},
      {.mName = "a 4:2:2 pixel is not converted",
       .mConverter = &l422,
       .mSource = {81, 90},
       .mCount = 1,
       .mExpected = {kCanary, kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED,
       .mPixel = true},
      {.mName = "nor a 4:4:4 pixel",
       .mConverter = &l444,
       .mSource = {81, 90, 240},
       .mCount = 1,
       .mExpected = {kCanary, kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED,
       .mPixel = true},
      {.mName = "base of the 10-bit family",
       .mConverter = &Keep<QvYUV10ToRGB>(YUV_10, RGB_24, 4u, 3u, 4u, false, 2u, 1u),
       .mSource = Words({0, 0, 0, 0}),
       .mCount = 2,
       .mExpected = Bytes(6, kCanary),
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "base of the 8-bit family",
       .mConverter = &Keep<QvYUV8toRGB>(YUV_8, RGB_24, 2u, 3u, 8u, false, 0u, 1u),
       .mSource = {0, 0, 0, 0},
       .mCount = 2,
       .mExpected = Bytes(6, kCanary),
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "base of the 4:4:4 family",
       .mConverter = &Keep<QvYUV8444ToRGB>(YUV_8_444, RGB_24, 3u, 3u, 4u, false, 0u, 0u, 1u, 2u, 1u),
       .mSource = {0, 0, 0},
       .mCount = 1,
       .mExpected = Bytes(3, kCanary),
       .mResult = QV_RESULT_NOT_SUPPORTED},
  };
  for (const GoldenRow& lRow : kRows) RunGolden(lRow);
}

TEST(YUVConverters, Sizes) {
  // The size follows the source type and not the class alone: the same class reads two bytes per
  // pixel from YUV_8 but two 16-bit words from YUV_10_NORMALIZED.
  EXPECT_EQ(Keep<QvYUV8ToRGB24>(YUV_10_NORMALIZED, true, 1u).GetSourceByteSize(), 4u);
  // The flag set to true turns the destination type into the BGR one.
  EXPECT_EQ(Keep<QvYUV8ToRGB24>(YUV_10_NORMALIZED, true, 1u).GetDestinationType(), BGR_24);
  EXPECT_EQ(Keep<QvYUV10ToRGB32>(YUV_10, false, 2u).GetSourceByteSize(), 4u);
  EXPECT_EQ(Keep<QvYUV8444ToRGB16>(YUV_8_444, 0u, 0u, 1u, 2u).GetSourceByteSize(), 3u);
  EXPECT_EQ(Keep<QvYUV8444ToRGB32>(YUV_8_444, true, 0u, 0u, 1u, 2u).GetDestinationByteSize(), 4u);
}

// Odd counts of every 4:2:2 class write exactly the count from a source of exactly the count's bytes.
TEST(YUVConverters, OddCountsConvertExactly) {
  const QvPixelConverter* kConverters[] = {&Keep<QvYUV10ToRGB16>(YUV_10, 2u),
                                           &Keep<QvYUV10ToRGB24>(YUV_10, false, 2u),
                                           &Keep<QvYUV10ToRGB32>(YUV_10, true, 2u),
                                           &Keep<QvYUV8ToRGB16>(YUV_8, 0u),
                                           &Keep<QvYUV8ToRGB24>(YUV_10_NORMALIZED, true, 1u),
                                           &Keep<QvYUV8ToRGB32>(YUV_8, false, 0u)};
  for (const QvPixelConverter* lConverter : kConverters) {
    // A count of 1 has no pair before it to lend a V; 3, 5 and 9 end with a lone pixel after one,
    // two and four full pairs.
    for (uint32_t lCount : {1u, 3u, 5u, 9u}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << lConverter->GetDestinationType() << std::dec << ", count " << lCount);
      // The source has no spare byte, so reading the missing V of the last pixel would leave the
      // allocation.
      Bytes lSource(lConverter->GetSourceByteSize(lCount));
      // The step of 29 is odd, so values repeat only after 256 bytes and neighbouring components
      // differ: 17, 46, 75 and so on.
      for (size_t i = 0; i < lSource.size(); ++i) lSource[i] = uint8_t(17 + 29 * i);
      const size_t lBytes = lConverter->GetDestinationByteSize(lCount);
      // Two fills are needed because a stray byte equal to the fill would go unnoticed: a 0
      // written past the end is hidden by the first fill and seen with the second, and 0xFF the
      // other way round.
      for (uint8_t lFill : {uint8_t(0x00), uint8_t(0xFF)}) {
        Bytes lDestination(lBytes + kCanaryBytes, lFill);
        ASSERT_EQ(lConverter->Convert(lSource.data(), lDestination.data(), lCount), QV_RESULT_OK);
        // Only the bytes behind the last pixel are compared here; the colours themselves are
        // checked by the golden table.
        EXPECT_EQ(Hex(Bytes(lDestination.begin() + lBytes, lDestination.end())),
                  Hex(Bytes(kCanaryBytes, lFill)));
      }
    }
  }
}

}  // namespace
