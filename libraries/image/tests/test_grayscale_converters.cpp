// The grayscale converters: one golden table of every class, the odd counts that must not reach past
// the image, the 4-bit packer's two paths, and the dual-lines converter on two threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "GrayscalePrivate.h"
#include "QvGrayscaleConverters.h"
#include "converter_golden.h"

namespace {

constexpr PixelTypeID kDual8 = GRAYSCALE_8;
constexpr PixelTypeID kPacked10 = GRAYSCALE_10 | PIXEL_TYPE_PACKED;
constexpr PixelTypeID kPacked12 = GRAYSCALE_12 | PIXEL_TYPE_PACKED;
// The index is the "kind" used throughout these tests. Entry 0 adds no layout bits, so kind 0 is
// the plain 8-bit copy that the others are compared with.
const PixelTypeID kTaps[] = {0, PIXEL_TYPE_DUAL_LEFT_RIGHT, PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED,
                             PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT,
                             PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED};

// The tap layout belongs to the source identifier only; the destination is plain GRAYSCALE_8, so
// the converter has to put the pixels into line order.
const QvPixelConverter& Dual(int aKind) {
  return Keep<QvDualGrayscale8ToGrayscale8>(kDual8 | kTaps[aKind], GRAYSCALE_8);
}

// Two taps interleaved: 10 to 13 belong to the left half and 20 to 23 to the right one. Kind 1
// gives 10 11 12 13 20 21 22 23; an inverted half comes out in reverse, so kind 2 ends in 23 22 21
// 20.
const Bytes kTap8 = {10, 20, 11, 21, 12, 22, 13, 23};
// Five pairs, one more than a group of eight pixels holds, so the remainder is exercised too. The
// right half now starts at index 5 instead of 4.
const Bytes kTap10 = {10, 20, 11, 21, 12, 22, 13, 23, 14, 24};
// Two packed pixels in three bytes, read as two overlapping little-endian words: 0x4321 at byte 0
// and 0x6543 at byte 1. For 12 bits the first is masked with 0xFFF to 0x321 and the second shifted
// right by 4 to 0x654. For 8 bits the shifts 4 and 8 leave the low bytes 0x32 and 0x65.
const Bytes kPair = {0x21, 0x43, 0x65};

// In the normalized 10-bit row a negative second shift goes left: 0x4321 << 6 and 0x6543 << 2, cut
// to 16 bits, are 0xC840 and 0x950C. In the RGB_16 rows a gray value fills fields of 5, 6 and 5
// bits: 0x32 gives 6, 12 and 6, which is 0x3186, stored low byte first as 86 31.
TEST(GrayscaleConverters, GoldenTable) {
  // Rows that expect QV_RESULT_NOT_SUPPORTED list kCanary for the destination bytes: a refused
  // conversion must leave them as they were. Rows with mPixel set go through the conversion of a
  // single pixel, which needs its own rows because it takes no count.
  const GoldenRow kRows[] = {
      {.mName = "dual kind 0 copies",
       .mConverter = &Dual(0),
       .mSource = kTap8,
       .mCount = 8,
       .mExpected = kTap8},
      {.mName = "dual kind 1",
       .mConverter = &Dual(1),
       .mSource = kTap8,
       .mCount = 8,
       .mExpected = {10, 11, 12, 13, 20, 21, 22, 23}},
      {.mName = "dual kind 2",
       .mConverter = &Dual(2),
       .mSource = kTap8,
       .mCount = 8,
       .mExpected = {10, 11, 12, 13, 23, 22, 21, 20}},
      {.mName = "dual kind 3",
       .mConverter = &Dual(3),
       .mSource = kTap8,
       .mCount = 8,
       .mExpected = {13, 12, 11, 10, 20, 21, 22, 23}},
      {.mName = "dual kind 4",
       .mConverter = &Dual(4),
       .mSource = kTap8,
       .mCount = 8,
       .mExpected = {13, 12, 11, 10, 23, 22, 21, 20}},
      {.mName = "dual kind 0, n 10",
       .mConverter = &Dual(0),
       .mSource = kTap10,
       .mCount = 10,
       .mExpected = kTap10},
      {.mName = "dual kind 1, n 10: the last pair after the group of eight",
       .mConverter = &Dual(1),
       .mSource = kTap10,
       .mCount = 10,
       .mExpected = {10, 11, 12, 13, 14, 20, 21, 22, 23, 24}},
      {.mName = "dual kind 2, n 10",
       .mConverter = &Dual(2),
       .mSource = kTap10,
       .mCount = 10,
       .mExpected = {10, 11, 12, 13, 14, 24, 23, 22, 21, 20}},
      {.mName = "dual kind 3, n 10",
       .mConverter = &Dual(3),
       .mSource = kTap10,
       .mCount = 10,
       .mExpected = {14, 13, 12, 11, 10, 20, 21, 22, 23, 24}},
      {.mName = "dual kind 4, n 10",
       .mConverter = &Dual(4),
       .mSource = kTap10,
       .mCount = 10,
       .mExpected = {14, 13, 12, 11, 10, 24, 23, 22, 21, 20}},
      {.mName = "a destination with a tap layout of its own is a copy",
       .mConverter = &Keep<QvDualGrayscale8ToGrayscale8>(kDual8 | PIXEL_TYPE_DUAL_LEFT_RIGHT,
                                                         GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT),
       .mSource = kTap8,
       .mCount = 8,
       .mExpected = kTap8},
      {.mName = "dual pixel conversion is not supported",
       .mConverter = &Dual(1),
       .mSource = {1},
       .mCount = 1,
       .mExpected = {kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED,
       .mPixel = true},
      {.mName = "packed 12 to 16: second shift 4, mask 0xFFF",
       .mConverter = &Keep<QvGrayscale16PackedToGrayscale16>(kPacked12, GRAYSCALE_12, int16_t(4),
                                                             uint16_t(0xFFF), int16_t(0)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {0x21, 0x03, 0x54, 0x06}},
      {.mName = "packed 10 to 16 normalized: second shift -2, mask 0xFFFF, first shift 6",
       .mConverter = &Keep<QvGrayscale16PackedToGrayscale16>(kPacked10, GRAYSCALE_10_NORMALIZED, int16_t(-2),
                                                             uint16_t(0xFFFF), int16_t(6)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {0x40, 0xC8, 0x0C, 0x95}},
      {.mName = "packed 12 to 8 bits, shifts 4 and 8",
       .mConverter = &Keep<QvGrayscale16PackedToGrayscale8>(kPacked12, uint16_t(4), uint16_t(8)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {0x32, 0x65}},
      {.mName = "packed dual-tap to 8 bits: pairs placed by the tap table",
       .mConverter = &Keep<QvGrayscale16PackedToGrayscale8>(kPacked12 | PIXEL_TYPE_DUAL_LEFT_RIGHT,
                                                            uint16_t(4), uint16_t(8)),
       .mSource = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB},
       .mCount = 4,
       .mExpected = {0x32, 0x98, 0x65, 0xCB}},
      {.mName = "packed to RGB_16",
       .mConverter = &Keep<QvGrayscale16PackedToRGB16>(kPacked12, uint16_t(4), uint16_t(8)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {0x86, 0x31, 0x2C, 0x63}},
      {.mName = "packed to BGR_24",
       .mConverter = &Keep<QvGrayscale16PackedToRGB24>(kPacked12, true, uint16_t(4), uint16_t(8)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {0x32, 0x32, 0x32, 0x65, 0x65, 0x65}},
      {.mName = "packed to RGB_32: the gray value in the fourth byte too",
       .mConverter = &Keep<QvGrayscale16PackedToRGB32>(kPacked12, false, uint16_t(4), uint16_t(8)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {0x32, 0x32, 0x32, 0x32, 0x65, 0x65, 0x65, 0x65}},
      {.mName = "packed base converts nothing",
       .mConverter = &Keep<QvGrayscale16PackedToRGB>(kPacked12, RGB_24, 2u, 3u, 8u, uint16_t(4), uint16_t(8)),
       .mSource = kPair,
       .mCount = 2,
       .mExpected = {kCanary, kCanary, kCanary, kCanary, kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "16-bit right shift 2",
       .mConverter = &Keep<QvGrayscale16ToGrayscale16RightShift>(GRAYSCALE_12, GRAYSCALE_10, 2u),
       .mSource = {0xFC, 0x0F, 0x03, 0x00},
       .mCount = 2,
       .mExpected = {0xFF, 0x03, 0x00, 0x00}},
      {.mName = "16-bit left shift 6 drops the bits above 16",
       .mConverter = &Keep<QvGrayscale16ToGrayscale16LeftShift>(GRAYSCALE_10, GRAYSCALE_16, 6u),
       .mSource = {0xFF, 0x03, 0xFF, 0xFF},
       .mCount = 2,
       .mExpected = {0xC0, 0xFF, 0xC0, 0xFF}},
      {.mName = "16 to 8 bits, shift 4",
       .mConverter = &Keep<QvGrayscale16ToGrayscale8>(GRAYSCALE_12, 4u),
       .mSource = {0xBC, 0x0A, 0xFF, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x20, 0x00},
       .mCount = 5,
       .mExpected = {0xAB, 0xFF, 0x00, 0x01, 0x02}},
      {.mName = "16 to 8 bits, one pixel",
       .mConverter = &Keep<QvGrayscale16ToGrayscale8>(GRAYSCALE_12, 4u),
       .mSource = {0xBC, 0x0A},
       .mCount = 1,
       .mExpected = {0xAB},
       .mPixel = true},
      {.mName = "normalized to 8 bits: the high byte",
       .mConverter = &Keep<QvGrayscale16NormalizedToGrayscale8>(GRAYSCALE_12_NORMALIZED),
       .mSource = {0xCD, 0xAB},
       .mCount = 1,
       .mExpected = {0xAB}},
      {.mName = "16 to RGB_16, shift 2: 1023 is white",
       .mConverter = &Keep<QvGrayscale16ToRGB16>(GRAYSCALE_10, 2u),
       .mSource = {0xFF, 0x03, 0x00, 0x02},
       .mCount = 2,
       .mExpected = {0xFF, 0xFF, 0x10, 0x84}},
      {.mName = "16 to RGB_16, shift 8 is not supported",
       .mConverter = &Keep<QvGrayscale16ToRGB16>(GRAYSCALE_16, 8u),
       .mSource = {0xFF, 0x03},
       .mCount = 1,
       .mExpected = {kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "16 to RGB_16 pixel, shift 8 is not supported",
       .mConverter = &Keep<QvGrayscale16ToRGB16>(GRAYSCALE_16, 8u),
       .mSource = {0xFF, 0x03},
       .mCount = 1,
       .mExpected = {kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED,
       .mPixel = true},
      {.mName = "16 to RGB_24, shift 4",
       .mConverter = &Keep<QvGrayscale16ToRGB24>(GRAYSCALE_12, false, 4u),
       .mSource = {0xBC, 0x0A},
       .mCount = 1,
       .mExpected = {0xAB, 0xAB, 0xAB}},
      {.mName = "16 to BGR_32, shift 2: fourth byte 0",
       .mConverter = &Keep<QvGrayscale16ToRGB32>(GRAYSCALE_10, true, 2u),
       .mSource = {0x00, 0x02},
       .mCount = 1,
       .mExpected = {0x80, 0x80, 0x80, 0x00}},
      {.mName = "16 to RGB_32, shift 8 is not supported",
       .mConverter = &Keep<QvGrayscale16ToRGB32>(GRAYSCALE_16, false, 8u),
       .mSource = {0x00, 0x02},
       .mCount = 1,
       .mExpected = {kCanary, kCanary, kCanary, kCanary},
       .mResult = QV_RESULT_NOT_SUPPORTED},
      {.mName = "8 to RGB_16: 255 and 128",
       .mConverter = &Keep<QvGrayscale8ToRGB16>(GRAYSCALE_8, 0u),
       .mSource = {255, 128, 0},
       .mCount = 3,
       .mExpected = {0xFF, 0xFF, 0x10, 0x84, 0x00, 0x00}},
      {.mName = "8 to RGB_24 with extra bytes 1 reads the high bytes",
       .mConverter = &Keep<QvGrayscale8ToRGB24>(GRAYSCALE_10_NORMALIZED, false, 1u),
       .mSource = {0x11, 0xAA, 0x22, 0xBB, 0x33, 0xCC, 0x44, 0xDD, 0x55, 0xEE},
       .mCount = 5,
       .mExpected = {0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xCC, 0xCC, 0xCC, 0xDD, 0xDD, 0xDD, 0xEE, 0xEE,
                     0xEE}},
      {.mName = "8 to RGB_24 pixel with extra bytes 1",
       .mConverter = &Keep<QvGrayscale8ToRGB24>(GRAYSCALE_10_NORMALIZED, true, 1u),
       .mSource = {0x11, 0xAA},
       .mCount = 1,
       .mExpected = {0xAA, 0xAA, 0xAA},
       .mPixel = true},
      {.mName = "8 to BGR_32: fourth byte 0",
       .mConverter = &Keep<QvGrayscale8ToRGB32>(GRAYSCALE_8, true, 0u),
       .mSource = {0x40, 0xFF},
       .mCount = 2,
       .mExpected = {0x40, 0x40, 0x40, 0x00, 0xFF, 0xFF, 0xFF, 0x00}},
      {.mName = "8 to RGB_16 pixel",
       .mConverter = &Keep<QvGrayscale8ToRGB16>(GRAYSCALE_8, 0u),
       .mSource = {128},
       .mCount = 1,
       .mExpected = {0x10, 0x84},
       .mPixel = true},
  };
  // One row per run, so a new case needs only an entry in the table.
  for (const GoldenRow& lRow : kRows) RunGolden(lRow);
}

TEST(GrayscaleConverters, SizesAndIdentifiers) {
  const auto& lPacked = Keep<QvGrayscale16PackedToGrayscale8>(kPacked12, uint16_t(4), uint16_t(8));
  // A pair takes 3 bytes: 640 pixels are 320 pairs and 960 bytes. An odd count is rounded down to
  // whole pairs, so 5 pixels give 6 bytes, and the bytes of the fifth are not part of the source.
  EXPECT_EQ(lPacked.GetSourceByteSize(640), 960u);
  EXPECT_EQ(lPacked.GetSourceByteSize(5), 6u);
  EXPECT_EQ(lPacked.GetDestinationByteSize(640), 640u);
  // The flag after the source identifier selects the channel order: true reports BGR_24 as the
  // destination.
  EXPECT_EQ(Keep<QvGrayscale16PackedToRGB24>(kPacked12, true, uint16_t(4), uint16_t(8)).GetDestinationType(),
            BGR_24);
  // The last argument is the number of extra bytes per source pixel: with 1, three pixels take 3 *
  // (1 + 1) = 6 bytes.
  EXPECT_EQ(Keep<QvGrayscale8ToRGB32>(GRAYSCALE_10_NORMALIZED, false, 1u).GetSourceByteSize(3), 6u);
  EXPECT_EQ(Keep<QvGrayscale8ToRGB32>(GRAYSCALE_8, false, 0u).GetDestinationType(), RGB_32);
  // The two converters from here on take no arguments, since their source and destination
  // identifiers are fixed by the class.
  const QvDualLinesGrayscale8ToGrayscale8 lLines;
  EXPECT_EQ(lLines.GetSourceType(), PixelTypeID(GRAYSCALE_8 | PIXEL_TYPE_DUAL_LINES));
  EXPECT_EQ(lLines.GetDestinationType(), GRAYSCALE_8);
  const QvGrayscale8ToGrayscale4Packed lPacker;
  EXPECT_EQ(lPacker.GetDestinationType(), PixelTypeID(GRAYSCALE_4 | PIXEL_TYPE_PACKED));
}

// A tap layout makes the area conversion produce whole lines, whatever count the caller gives.
TEST(GrayscaleConverters, TapAwareAreaConvertsWholeLines) {
  const Bytes lSource = kTap8;
  Bytes lDestination(8, kCanary);
  // The area is 4 pixels wide in a line of 8, yet all 8 are written. The two taps fill both halves
  // of the line, so the position of a pixel depends on the full line width and not on the width
  // asked for.
  ASSERT_EQ(Dual(1).Convert(lSource.data(), 8, 1, lDestination.data(), 8, 1, 4, 1, 0, 0), QV_RESULT_OK);
  EXPECT_EQ(Hex(lDestination), Hex({10, 11, 12, 13, 20, 21, 22, 23}));
  // Filled again, because the line left by the first conversion would otherwise hide what the
  // second one leaves alone.
  lDestination.assign(8, kCanary);
  ASSERT_EQ(Dual(0).Convert(lSource.data(), 8, 1, lDestination.data(), 8, 1, 4, 1, 0, 0), QV_RESULT_OK);
  // Without a tap layout the requested width holds: 4 pixels are copied and the other 4 keep their
  // fill.
  EXPECT_EQ(Hex(lDestination), Hex({10, 20, 11, 21, kCanary, kCanary, kCanary, kCanary}));
}

// A sample wider than the camera's depth reads inside the tables and gives what the table-free path
// gives: the low 8 bits of v >> shift.
TEST(GrayscaleConverters, WideSamplesStayInsideTheTables) {
  // Shifts 2, 4 and 6 bring samples of 10, 12 and 14 bits down to 8.
  for (uint32_t lShift : {2u, 4u, 6u}) {
    const auto& l16 = Keep<QvGrayscale16ToRGB16>(GRAYSCALE_10, lShift);
    const auto& l24 = Keep<QvGrayscale16ToRGB24>(GRAYSCALE_10, false, lShift);
    const auto& l32 = Keep<QvGrayscale16ToRGB32>(GRAYSCALE_10, false, lShift);
    const auto& l8 = Keep<QvGrayscale8ToRGB16>(GRAYSCALE_8, 0u);
    // 0x0400, 0x1000 and 0x4000 are the first values beyond 10, 12 and 14 bits, so each shift
    // meets the value just past its own depth. For example, 0x0400 >> 2 is 0x100, whose low 8 bits
    // are 0. 0x03FF is the largest sample that fits 10 bits.
    for (uint16_t lSample : {0xFFFF, 0x0400, 0x1000, 0x4000, 0x03FF, 0x8001}) {
      SCOPED_TRACE(testing::Message() << "shift " << lShift << ", sample " << std::hex << lSample);
      // Samples are stored low byte first, whatever the byte order of the machine that runs the
      // test.
      const Bytes lSource = {uint8_t(lSample), uint8_t(lSample >> 8)};
      Bytes l24Out(3), l16Out(2), l32Out(4), lGray565(2);
      ASSERT_EQ(l24.Convert(lSource.data(), l24Out.data(), 1), QV_RESULT_OK);
      ASSERT_EQ(l16.Convert(lSource.data(), l16Out.data(), 1), QV_RESULT_OK);
      ASSERT_EQ(l32.Convert(lSource.data(), l32Out.data(), 1), QV_RESULT_OK);
      // The cast drops what lies above 8 bits: 0xFFFF >> 2 is 0x3FFF and becomes 0xFF.
      const uint8_t lGray = uint8_t(lSample >> lShift);
      EXPECT_EQ(l24Out[0], lGray);
      // The 8-bit converter serves as the reference for RGB_16: feeding it the reduced gray value
      // must give the same two bytes as the 16-bit converter gives for the wide sample.
      ASSERT_EQ(l8.Convert(&lGray, lGray565.data(), 1), QV_RESULT_OK);
      EXPECT_EQ(Hex(l16Out), Hex(lGray565));
      EXPECT_EQ(Hex(l32Out), Hex({lGray, lGray, lGray, 0}));
    }
  }
}

// Each destination pixel of an odd count: written, or left as it was (seen under two fills).
std::vector<bool> Untouched(const QvPixelConverter& aConverter, uint32_t aCount) {
  const size_t lPixelBytes = aConverter.GetDestinationByteSize();
  // Sized by the converter itself, so for an odd count of a packed format the last pixel's bytes
  // are not in the buffer at all.
  Bytes lSource(aConverter.GetSourceByteSize(aCount));
  for (size_t i = 0; i < lSource.size(); ++i) lSource[i] = uint8_t(0x31 + 7 * i);
  std::vector<Bytes> lRuns;
  for (uint8_t lFill : {uint8_t(0x00), uint8_t(0xFF)}) {
    // Guard bytes behind the last pixel carry the same fill and are checked after each run, so a
    // write past the line is reported by its offset.
    Bytes lDestination(aCount * lPixelBytes + kCanaryBytes, lFill);
    EXPECT_EQ(aConverter.Convert(lSource.data(), lDestination.data(), aCount), QV_RESULT_OK);
    for (size_t i = aCount * lPixelBytes; i < lDestination.size(); ++i)
      EXPECT_EQ(lDestination[i], lFill) << "canary byte " << i - aCount * lPixelBytes;
    lRuns.push_back(lDestination);
  }
  std::vector<bool> lUntouched(aCount);
  for (uint32_t x = 0; x < aCount; ++x) {
    // A pixel counts as untouched only if each of its bytes is; one written byte out of three or
    // four makes it written.
    bool lSame = true;
    for (size_t b = 0; b < lPixelBytes; ++b) {
      lSame = lSame && lRuns[0][x * lPixelBytes + b] == 0x00 && lRuns[1][x * lPixelBytes + b] == 0xFF;
    }
    lUntouched[x] = lSame;
  }
  return lUntouched;
}

// The whole pairs of an odd count are converted; its last pixel's bytes lie outside the source, so it
// is left as it was, except by a plain 8-bit copy.
TEST(GrayscaleConverters, OddCountsTouchNothingPastTheLine) {
  // Converters that work on pairs of pixels. The plain copy, Dual(0), is kept out of the list
  // because it is expected to write the odd pixel as well.
  std::vector<const QvPixelConverter*> lPaired;
  for (int lKind = 1; lKind <= 4; ++lKind) {
    lPaired.push_back(&Dual(lKind));
    lPaired.push_back(&Keep<QvGrayscale16PackedToGrayscale16>(kPacked12 | kTaps[lKind], GRAYSCALE_12,
                                                              int16_t(4), uint16_t(0xFFF), int16_t(0)));
  }
  lPaired.push_back(&Keep<QvGrayscale16PackedToGrayscale16>(kPacked12, GRAYSCALE_12, int16_t(4),
                                                            uint16_t(0xFFF), int16_t(0)));
  lPaired.push_back(&Keep<QvGrayscale16PackedToGrayscale8>(kPacked12, uint16_t(4), uint16_t(8)));
  lPaired.push_back(&Keep<QvGrayscale16PackedToRGB16>(kPacked12, uint16_t(4), uint16_t(8)));
  lPaired.push_back(&Keep<QvGrayscale16PackedToRGB24>(kPacked12 | kTaps[2], false, uint16_t(4), uint16_t(8)));
  lPaired.push_back(&Keep<QvGrayscale16PackedToRGB32>(kPacked12 | kTaps[4], true, uint16_t(4), uint16_t(8)));
  // A count of 1 has no whole pair, so nothing at all is written; 3 and 5 are pairs plus one, and
  // 9 is a group of eight plus one.
  for (uint32_t lCount : {1u, 3u, 5u, 9u}) {
    for (size_t c = 0; c < lPaired.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "converter " << c << ", count " << lCount);
      const std::vector<bool> lUntouched = Untouched(*lPaired[c], lCount);
      // Only the number of untouched pixels is checked, not their position, because with a tap
      // layout the order in the destination differs from that in the source.
      EXPECT_EQ(std::count(lUntouched.begin(), lUntouched.end(), true), 1);
    }
    // The copy has one byte per pixel and needs no partner, so no pixel of an odd count is left
    // out.
    const std::vector<bool> lCopy = Untouched(Dual(0), lCount);
    EXPECT_EQ(std::count(lCopy.begin(), lCopy.end(), true), 0) << "count " << lCount;
  }
}

TEST(Grayscale4Packer, OddCountsPairsAndPixels) {
  // Two 8-bit pixels become one byte: the high nibble of the first goes on top and that of the
  // second below. 0xAB and 0xCD give 0xAC, 0x12 and 0x34 give 0x13, 0xF0 and 0x0F give 0xF0.
  const QvGrayscale8ToGrayscale4Packed lPacker;
  const Bytes lSource = {0xAB, 0xCD, 0x12, 0x34, 0xF0, 0x0F, 0x01};
  Bytes lDestination(4 + kCanaryBytes, kCanary);
  // An odd count would leave half a byte without a pixel. It is refused before anything is
  // written, and the whole pairs in front are not packed either, as the next check shows.
  EXPECT_EQ(lPacker.Convert(lSource.data(), lDestination.data(), 7), QV_RESULT_INVALID_ARGUMENT);
  EXPECT_EQ(Hex(lDestination), Hex(Bytes(4 + kCanaryBytes, kCanary)));
  EXPECT_EQ(lPacker.Convert(lSource.data(), lDestination.data(), 6), QV_RESULT_OK);
  EXPECT_EQ(Hex(lDestination), Hex({0xAC, 0x13, 0xF0, kCanary, kCanary, kCanary, kCanary, kCanary, kCanary,
                                    kCanary, kCanary, kCanary}));
  uint8_t lPixel = 0;
  // A single pixel has no partner: its high nibble lands in the low half of the byte, so 0xAB
  // gives 0x0A and not 0xA0.
  EXPECT_EQ(lPacker.Convert(lSource.data(), &lPixel), QV_RESULT_OK);
  EXPECT_EQ(lPixel, 0x0A);
}

// 300 pixels: 256 through the kernel where the processor has it, 44 on the scalar path; every length
// and both alignments of both buffers give the bytes of the scalar path alone.
TEST(Grayscale4Packer, VectorAndScalarPathsAgree) {
  if (!QvGrayscale8ToGrayscale4Packed::HasVectorKernel()) GTEST_SKIP() << "no SSE2 on this processor";
  // The 16 extra bytes make room for the start offset: the largest, 15, plus 300 pixels still ends
  // inside the buffer.
  alignas(16) uint8_t lSource[300 + 16];
  // i * 37 alone repeats after 256 bytes; adding i >> 3 breaks that, so a block read from 256
  // bytes too early would give other values.
  for (size_t i = 0; i < sizeof lSource; ++i) lSource[i] = uint8_t(i * 37 + (i >> 3));
  alignas(16) uint8_t lVector[150 + 16 + kCanaryBytes];
  alignas(16) uint8_t lScalar[150 + 16 + kCanaryBytes];
  for (uint32_t lCount = 0; lCount <= 300; ++lCount) {
    for (uint32_t lIn = 0; lIn < 16; ++lIn) {
      for (uint32_t lOut = 0; lOut < 16; ++lOut) {
        // Both buffers are refilled for each combination. Bytes left from a longer or shifted pass
        // could otherwise cover a missing or a stray write.
        std::fill(std::begin(lVector), std::end(lVector), kCanary);
        std::fill(std::begin(lScalar), std::end(lScalar), kCanary);
        // The last argument chooses the path: true allows the vector kernel, false keeps to the
        // scalar code. The inputs are otherwise identical.
        QvGrayscale8ToGrayscale4Packed::Pack(lSource + lIn, lVector + lOut, lCount, true);
        QvGrayscale8ToGrayscale4Packed::Pack(lSource + lIn, lScalar + lOut, lCount, false);
        // Compares the whole buffers, including the bytes before the offset and behind the packed
        // data, so a path that writes outside its range fails even when its pixels are right.
        ASSERT_TRUE(std::equal(std::begin(lVector), std::end(lVector), std::begin(lScalar)))
            << "count " << lCount << ", source offset " << lIn << ", destination offset " << lOut;
      }
    }
  }
  // Agreement alone would not notice both paths being wrong in the same way, so the scalar result
  // is checked against the formula. lScalar still holds the last pass, with 300 pixels and both
  // offsets at 15, hence the 15 in each index. Changing the bounds of the loops above means
  // changing these numbers too.
  for (uint32_t k = 0; k < 150; ++k) {
    ASSERT_EQ(lScalar[15 + k], uint8_t((lSource[15 + 2 * k] & 0xF0) | (lSource[15 + 2 * k + 1] >> 4))) << k;
  }
}

// Widths, heights and gap are ignored: 64 x 2 pixels are one run of 128.
TEST(Grayscale4Packer, AreaIsOneRun) {
  const QvGrayscale8ToGrayscale4Packed lPacker;
  // 64 x 2 pixels at two pixels per byte fill 64 destination bytes.
  Bytes lSource(128);
  for (size_t i = 0; i < lSource.size(); ++i) lSource[i] = uint8_t(i * 11);
  Bytes lArea(64 + kCanaryBytes, kCanary), lRun(64 + kCanaryBytes, kCanary);
  // The line widths 100 and 50 and the gap of 13 fit neither each other nor the area. If one of
  // them were used to place the second line, the result would differ from the single run below.
  ASSERT_EQ(lPacker.Convert(lSource.data(), 100, 7, lArea.data(), 50, 9, 64, 2, 0, 13), QV_RESULT_OK);
  ASSERT_EQ(lPacker.Convert(lSource.data(), lRun.data(), 128), QV_RESULT_OK);
  // The guard bytes are part of the comparison, so neither call may write beyond the 64 bytes.
  EXPECT_EQ(Hex(lArea), Hex(lRun));
}

// Destination line y takes the even bytes of source line y, or the odd bytes of line y - 1 for odd y.
Bytes DualLinesExpected(const Bytes& aSource, uint32_t aWidth, uint32_t aHeight, uint32_t aStride) {
  Bytes lExpected(aStride * aHeight, kCanary);
  for (uint32_t y = 0; y < aHeight; ++y) {
    const size_t lStart = size_t(y & ~1u) * aWidth + (y & 1);
    for (uint32_t k = 0; k < aWidth && lStart + 2 * k < aSource.size(); ++k)
      lExpected[y * aStride + k] = aSource[lStart + 2 * k];
  }
  return lExpected;
}

Bytes DualLinesImage(uint32_t aWidth, uint32_t aHeight, uint8_t aSeed) {
  Bytes lSource(aWidth * aHeight);
  // The values wrap at 256. Images of the same size with different seeds differ in each byte by
  // the same amount, so a byte taken from the wrong image is noticed.
  for (size_t i = 0; i < lSource.size(); ++i) lSource[i] = uint8_t(aSeed + i * 3);
  return lSource;
}

// An odd height's last line has no partner: it gets the pixels its own source line holds.
TEST(DualLinesConverter, LinesAlternateAndOddHeightsStayInside) {
  const QvDualLinesGrayscale8ToGrayscale8 lConverter;
  for (uint32_t lHeight : {1u, 2u, 3u, 4u, 5u}) {
    // With the odd width, the even bytes of a pair of lines go over from even to odd columns in
    // its second line, which a converter that restarts its step at each source line would get
    // wrong.
    for (uint32_t lWidth : {7u, 8u}) {
      SCOPED_TRACE(testing::Message() << lWidth << " x " << lHeight);
      // The gap follows each destination line. Its bytes must keep the fill, which the comparison
      // of the whole buffer covers.
      const uint32_t kGap = 3, lStride = lWidth + kGap;
      const Bytes lSource = DualLinesImage(lWidth, lHeight, 1);
      Bytes lDestination(lStride * lHeight, kCanary);
      ASSERT_EQ(lConverter.Convert(lSource.data(), lWidth, lHeight, lDestination.data(), lWidth, lHeight,
                                   lWidth, lHeight, 0, kGap),
                QV_RESULT_OK);
      EXPECT_EQ(Hex(lDestination), Hex(DualLinesExpected(lSource, lWidth, lHeight, lStride)));
    }
  }
}

// The line parity is kept per thread: two threads through one object get the serial result.
TEST(DualLinesConverter, TwoThreadsAtOnce) {
  // Deliberately a single object for both threads, since sharing it is what is being tested.
  const QvDualLinesGrayscale8ToGrayscale8 lConverter;
  // The odd height matters: 33 lines end on the other parity than 32, so a parity carried from one
  // call into the next would swap even and odd lines in the following round.
  constexpr uint32_t kWidth = 64, kHeight = 33, kRounds = 50;
  const Bytes lImages[2] = {DualLinesImage(kWidth, kHeight, 5), DualLinesImage(kWidth, kHeight, 200)};
  Bytes lResults[2];
  // Runs on both threads. It writes only its own element of lResults and only reads the images, so
  // no lock is needed.
  auto lWork = [&](int aIndex) {
    Bytes lDestination(kWidth * kHeight);
    for (uint32_t r = 0; r < kRounds; ++r) {
      // The last line gets 32 of its 64 pixels; the rest keeps this fill, as DualLinesExpected
      // assumes. It also keeps a round from passing on the output of the one before.
      std::fill(lDestination.begin(), lDestination.end(), kCanary);
      const QvResult lResult =
          lConverter.Convert(lImages[aIndex].data(), kWidth, kHeight, lDestination.data(), kWidth, kHeight,
                             kWidth, kHeight, 0, 0);
      // Each round must repeat the previous one. On a failure the thread clears its result and
      // ends; the empty buffer then fails the comparison with the expected 2112 bytes in the main
      // thread.
      if (lResult != QV_RESULT_OK || (r > 0 && lDestination != lResults[aIndex])) {
        lResults[aIndex].clear();
        return;
      }
      lResults[aIndex] = lDestination;
    }
  };
  std::thread lFirst(lWork, 0), lSecond(lWork, 1);
  // Both joins must come before the results are read, and before the locals that the threads use
  // by reference go out of scope.
  lFirst.join();
  lSecond.join();
  for (int i = 0; i < 2; ++i) {
    // The expected lines are computed without the converter, so two threads that are wrong in the
    // same stable way still fail here.
    EXPECT_EQ(Hex(lResults[i]), Hex(DualLinesExpected(lImages[i], kWidth, kHeight, kWidth)))
        << "thread " << i;
  }
}

}  // namespace
