// The RGB converters: one golden table of every class with the identity and with a red gain, the
// 16-bit tables read inside their entries, and the bare base.
#include <gtest/gtest.h>

#include "QvRGBConverters.h"
#include "converter_golden.h"

namespace {

// Feeds small hand-written pixels to the RGB converters and compares the bytes that come out. Most
// cases are rows of one table, each naming a converter, source bytes, a pixel count, the expected
// bytes and, where needed, a filter, the pixel form or an expected error. The two helpers at the
// top supply filters that are built once per bit size and then shared by the rows. Separate tests
// cover the sizes and types a converter reports and a trip through RGB_16 and back.
const QvRGBFilter& RedGain2(uint32_t aBits) {
  // Indexed by bit size, so 0 to 16 are the only valid arguments. The filters are not deleted,
  // which keeps the pointers held by the table rows valid for the whole run.
  static QvRGBFilter* sFilters[17] = {};
  if (sFilters[aBits] == nullptr) {
    sFilters[aBits] = new QvRGBFilter(aBits);
    // A new filter is the identity, so this leaves green and blue unchanged and doubles red only.
    sFilters[aBits]->SetMultipliers(2.0, 1.0, 1.0);
  }
  return *sFilters[aBits];
}

const QvRGBFilter& Identity(uint32_t aBits) {
  // A separate array from the one in RedGain2, so a request for the identity cannot return a
  // filter with a gain.
  static QvRGBFilter* sFilters[17] = {};
  if (sFilters[aBits] == nullptr) sFilters[aBits] = new QvRGBFilter(aBits);
  return *sFilters[aBits];
}

// Five pixels of three bytes: enough for one group of four and a single pixel left over, so both
// the grouped path and the remainder are run.
const Bytes kFive = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(RGBConverters, GoldenTable) {
  // The boolean picks the output order, false for red first and true for blue first. The last
  // argument is the number of extra bytes per source component; with 1, each component is two
  // bytes and the second, higher one is read.
  const auto& l24 = Keep<QvRGB24ToRGB24>(RGB_24 | PIXEL_TYPE_PACKED, false, 0u);
  const auto& l24BGR = Keep<QvRGB24ToRGB24>(RGB_24 | PIXEL_TYPE_PACKED, true, 0u);
  // Words are little-endian. To RGB_16, 0x12, 0x34, 0x56 keep their top 5, 6 and 5 bits, 2, 13 and
  // 10, which pack to 0x11AA and are stored as AA 11. From RGB_16, the bits are shifted back up
  // with zeros below, so full red gives 248 and full green 252, not 255. For word sources the
  // shift brings a sample down to 8 bits: 0x03FF >> 2 is 0xFF and 0x0100 >> 2 is 0x40. The bare
  // base must leave the canary bytes in the destination as they were.
  const GoldenRow kRows[] = {
      {.mName = "count 0 writes nothing", .mConverter = &l24, .mSource = {}, .mCount = 0, .mExpected = {}},
      {.mName = "count 1", .mConverter = &l24, .mSource = {1, 2, 3}, .mCount = 1, .mExpected = {1, 2, 3}},
      {.mName = "count 3",
       .mConverter = &l24,
       .mSource = {1, 2, 3, 4, 5, 6, 7, 8, 9},
       .mCount = 3,
       .mExpected = {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {.mName = "count 5: one group and one pixel",
       .mConverter = &l24,
       .mSource = kFive,
       .mCount = 5,
       .mExpected = kFive},
      {.mName = "to BGR_24 swaps red and blue",
       .mConverter = &l24BGR,
       .mSource = kFive,
       .mCount = 5,
       .mExpected = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13}},
      {.mName = "extra bytes 1 reads the top byte of each component",
       .mConverter = &Keep<QvRGB24ToRGB24>(RGB_48_10BITS | PIXEL_TYPE_NORMALIZED, false, 1u),
       .mSource = {0xC0, 0xFF, 0x00, 0x80, 0x34, 0x12},
       .mCount = 1,
       .mExpected = {0xFF, 0x80, 0x12}},
      {.mName = "four components to RGB_24 skip the fourth",
       .mConverter = &Keep<QvRGB32ToRGB24>(RGB_32, true, 0u),
       .mSource = {1, 2, 3, 4, 5, 6, 7, 8},
       .mCount = 2,
       .mExpected = {3, 2, 1, 7, 6, 5}},
      {.mName = "RGB_16 from 0xFFFF and 0xF800",
       .mConverter = &Keep<QvRGB16ToRGB24>(RGB_16, false),
       .mSource = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00},
       .mCount = 4,
       .mExpected = {248, 252, 248, 248, 0, 0, 0, 252, 0, 0, 0, 248}},
      {.mName = "RGB_16 to BGR_32: fourth byte 0",
       .mConverter = &Keep<QvRGB16ToRGB32>(RGB_16, true),
       .mSource = {0x00, 0xF8},
       .mCount = 1,
       .mExpected = {0, 0, 248, 0}},
      {.mName = "to RGB_16 keeps the top bits",
       .mConverter = &Keep<QvRGB24ToRGB16>(RGB_8_3, 0u),
       .mSource = {0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56},
       .mCount = 2,
       .mExpected = {0xFF, 0xFF, 0xAA, 0x11}},
      {.mName = "four components to RGB_16",
       .mConverter = &Keep<QvRGB32ToRGB16>(RGB_8_4, 0u),
       .mSource = {0x12, 0x34, 0x56, 0x99},
       .mCount = 1,
       .mExpected = {0xAA, 0x11}},
      {.mName = "three words to RGB_16, shift 2",
       .mConverter = &Keep<QvRGB48ToRGB16>(RGB_48_10BITS, 2u),
       .mSource = {0xFF, 0x03, 0x00, 0x02, 0x00, 0x00},
       .mCount = 1,
       .mExpected = {0x00, 0xFC}},
      {.mName = "four words to RGB_16, shift 4",
       .mConverter = &Keep<QvRGB64ToRGB16>(RGB_64_12BITS, 4u),
       .mSource = {0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x12, 0x34},
       .mCount = 1,
       .mExpected = {0xFF, 0xFF}},
      {.mName = "three words to BGR_24, shift 2",
       .mConverter = &Keep<QvRGB48ToRGB24>(RGB_48_10BITS, 2u, true),
       .mSource = {0xFF, 0x03, 0x00, 0x01, 0x04, 0x00},
       .mCount = 1,
       .mExpected = {0x01, 0x40, 0xFF}},
      {.mName = "four words to RGB_24, shift 4",
       .mConverter = &Keep<QvRGB64ToRGB24>(RGB_64_12BITS, 4u, false),
       .mSource = {0xFF, 0x0F, 0x00, 0x08, 0x10, 0x00, 0xCD, 0xAB},
       .mCount = 1,
       .mExpected = {0xFF, 0x80, 0x01}},
      {.mName = "three words to RGB_32: fourth byte 0",
       .mConverter = &Keep<QvRGB48ToRGB32>(RGB_48_12BITS, 4u, false),
       .mSource = {0xFF, 0x0F, 0x00, 0x08, 0x10, 0x00},
       .mCount = 1,
       .mExpected = {0xFF, 0x80, 0x01, 0x00}},
      {.mName = "four words to BGR_32: fourth word skipped",
       .mConverter = &Keep<QvRGB64ToRGB32>(RGB_64_10BITS, 2u, true),
       .mSource = {0xFF, 0x03, 0x00, 0x02, 0x04, 0x00, 0xFF, 0xFF},
       .mCount = 1,
       .mExpected = {0x01, 0x80, 0xFF, 0x00}},
      {.mName = "three components to RGB_32: fourth byte 0",
       .mConverter = &Keep<QvRGB24ToRGB32>(RGB_8_3, false, 0u),
       .mSource = {1, 2, 3},
       .mCount = 1,
       .mExpected = {1, 2, 3, 0}},
      {.mName = "RGB_32 to RGB_32 keeps the fourth byte",
       .mConverter = &Keep<QvRGB32ToRGB32>(RGB_32, false, 0u),
       .mSource = {1, 2, 3, 0x77, 4, 5, 6, 0x88},
       .mCount = 2,
       .mExpected = {1, 2, 3, 0x77, 4, 5, 6, 0x88}},
      {.mName = "RGB_32 to BGR_32, extra bytes 1: the fourth component's top byte",
       .mConverter = &Keep<QvRGB32ToRGB32>(RGB_64_10BITS | PIXEL_TYPE_NORMALIZED, true, 1u),
       .mSource = {0, 1, 0, 2, 0, 3, 0x11, 0x77},
       .mCount = 1,
       .mExpected = {3, 2, 1, 0x77}},
      {.mName = "planar: red, green and blue planes",
       .mConverter = &Keep<QvRGB24ToRGB24Planar>(RGB_8_3, 0u),
       .mSource = {1, 2, 3, 4, 5, 6, 7, 8, 9},
       .mCount = 3,
       .mExpected = {1, 4, 7, 2, 5, 8, 3, 6, 9},
       .mFilter = &Identity(8)},
      // A red gain of 2, in line and pixel form.
      {.mName = "red gain 2, line",
       .mConverter = &l24,
       .mSource = {100, 50, 60, 200, 50, 60},
       .mCount = 2,
       .mExpected = {200, 50, 60, 255, 50, 60},
       .mFilter = &RedGain2(8)},
      {.mName = "red gain 2, pixel",
       .mConverter = &l24BGR,
       .mSource = {100, 50, 60},
       .mCount = 1,
       .mExpected = {60, 50, 200},
       .mFilter = &RedGain2(8),
       .mPixel = true},
      {.mName = "red gain 2 through RGB_16",
       .mConverter = &Keep<QvRGB16ToRGB24>(RGB_16, false),
       .mSource = {0x00, 0x48},
       .mCount = 1,
       .mExpected = {144, 0, 0},
       .mFilter = &RedGain2(8)},
      {.mName = "red gain 2 through the 16-bit tables, line",
       .mConverter = &Keep<QvRGB48ToRGB24>(RGB_48_10BITS, 2u, false),
       .mSource = {0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x03, 0x00, 0x03, 0x00, 0x03},
       .mCount = 2,
       .mExpected = {128, 64, 192, 255, 192, 192},
       .mFilter = &RedGain2(10)},
      {.mName = "red gain 2 through the 16-bit tables, pixel",
       .mConverter = &Keep<QvRGB64ToRGB32>(RGB_64_10BITS, 2u, false),
       .mSource = {0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00},
       .mCount = 1,
       .mExpected = {128, 64, 64, 0},
       .mFilter = &RedGain2(10),
       .mPixel = true},
      // Words past a 10-bit table's entries read its last entry.
      {.mName = "10-bit words 0xFFFF and 0x0400 through a 10-bit filter, line",
       .mConverter = &Keep<QvRGB48ToRGB32>(RGB_48_10BITS, 2u, false),
       .mSource = {0xFF, 0xFF, 0x00, 0x04, 0xFF, 0x03},
       .mCount = 1,
       .mExpected = {255, 255, 255, 0},
       .mFilter = &Identity(10)},
      {.mName = "10-bit words 0xFFFF and 0x0400 through a 10-bit filter, pixel",
       .mConverter = &Keep<QvRGB48ToRGB16>(RGB_48_10BITS, 2u),
       .mSource = {0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00},
       .mCount = 1,
       .mExpected = {0xE0, 0xFF},
       .mFilter = &Identity(10),
       .mPixel = true},
      {.mName = "a bare base converts no line",
       .mConverter = &Keep<QvRGBtoRGB>(RGB_8_3, RGB_24, 3u, 3u, 4u, false, 0u, 0u, 1u),
       .mSource = {1, 2, 3},
       .mCount = 1,
       .mExpected = {kCanary, kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "a bare base converts no pixel",
       .mConverter = &Keep<QvRGBtoRGB>(RGB_8_3, RGB_24, 3u, 3u, 4u, false, 0u, 0u, 1u),
       .mSource = {1, 2, 3},
       .mCount = 1,
       .mExpected = {kCanary, kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED,
       .mPixel = true},
  };
  // In the filtered rows the table is applied before the shift. With a red gain of 2, the 10-bit
  // word 0x0100 becomes 512, and 512 >> 2 is 128; 0x0300 would become 1536, is held at 1023 and
  // gives 255. From RGB_16, 0x4800 holds red 9, which widens to 72 and doubles to 144. The word
  // 0x0400 lies just past a 10-bit table and reads entry 1023, giving 255; a plain shift would
  // have left a low byte of 0.
  for (const GoldenRow& lRow : kRows) RunGolden(lRow);
}

TEST(RGBConverters, Sizes) {
  // Four components with one extra byte each make 4 x 2 = 8 source bytes per pixel, while the
  // destination stays at 3.
  const auto& lBase = Keep<QvRGBtoRGB>(RGB_8_4, RGB_24, 4u, 3u, 4u, true, 1u, 0u, 1u);
  EXPECT_EQ(lBase.GetSourceByteSize(), 8u);
  EXPECT_EQ(lBase.GetDestinationByteSize(), 3u);
  EXPECT_EQ(Keep<QvRGB64ToRGB24>(RGB_64_12BITS, 4u, true).GetSourceByteSize(), 8u);
  // Asking for blue first changes the reported destination type as well as the byte order.
  EXPECT_EQ(Keep<QvRGB64ToRGB24>(RGB_64_12BITS, 4u, true).GetDestinationType(), BGR_24);
  EXPECT_EQ(Keep<QvRGB24ToRGB24Planar>(RGB_24, 0u).GetDestinationType(),
            PixelTypeID(RGB_24 | PIXEL_TYPE_PLANAR));
  EXPECT_EQ(Keep<QvRGB32ToRGB16>(RGB_64_10BITS | PIXEL_TYPE_NORMALIZED, 1u).GetSourceByteSize(), 8u);
}

// RGB_24 through RGB_16 and back loses the low bits of each component.
TEST(RGBConverters, RGB16RoundTrip) {
  const auto& lTo16 = Keep<QvRGB24ToRGB16>(RGB_8_3, 0u);
  const auto& lBack = Keep<QvRGB16ToRGB24>(RGB_16, false);
  const Bytes lSource = {0xFF, 0x7F, 0x0F};
  // Convert writes through bare pointers, so the buffers must already hold one pixel: two bytes
  // for RGB_16 and three for RGB_24.
  Bytes l16(2), lOut(3);
  ASSERT_EQ(lTo16.Convert(lSource.data(), l16.data(), 1), QV_RESULT_OK);
  ASSERT_EQ(lBack.Convert(l16.data(), lOut.data(), 1), QV_RESULT_OK);
  // Red 0xFF keeps 5 bits and returns as 0xF8, green 0x7F keeps 6 bits (31) and returns as 0x7C,
  // and blue 0x0F keeps 5 bits (1) and returns as 0x08.
  EXPECT_EQ(Hex(lOut), Hex({0xF8, 0x7C, 0x08}));
}

}  // namespace
