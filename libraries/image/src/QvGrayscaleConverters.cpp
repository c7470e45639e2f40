/*
 * Converts gray lines, whether 8-bit dual-tap, packed two pixels in three bytes, or 16-bit, to
 * 8-bit gray, 16-bit gray or RGB. An area call is normally cut into lines by the base class, and
 * each line reaches the converter's three-argument Convert. That method hands the line to a
 * qv_gray kernel where the pixel order and shift allow it, and otherwise loops over pairs or
 * samples here. Shifts, mask, sample size and tap layout are set in the constructors, and the
 * lookup tables are built once and then only read, so line conversions share no changing state.
 */
#include "QvGrayscaleConverters.h"

#include <cstring>

#include "GrayscaleKernels.h"
#include "GrayscalePrivate.h"

namespace {

// Builds the value from single bytes, so the address may be odd, as it is for the second word of a
// packed pair.
uint16_t Load16(const uint8_t* aBytes) { return uint16_t(aBytes[0] | (aBytes[1] << 8)); }
// Copies the first two bytes of the 32-bit value, which are its low 16 bits on a little-endian
// machine. memcpy also allows a destination of any alignment.
void Store16(uint8_t* aBytes, uint32_t aValue) { std::memcpy(aBytes, &aValue, 2); }
void Store32(uint8_t* aBytes, uint32_t aValue) { std::memcpy(aBytes, &aValue, 4); }
void Store3(uint8_t* aBytes, uint8_t aGray) { aBytes[0] = aBytes[1] = aBytes[2] = aGray; }

// Shifts that leave the word entirely give 0 instead of undefined behaviour.
uint32_t ShiftRight(uint32_t aValue, uint32_t aShift) { return aShift < 32 ? aValue >> aShift : 0; }
uint32_t ShiftLeft(uint32_t aValue, uint32_t aShift) { return aShift < 32 ? aValue << aShift : 0; }
// Right by a positive shift, left by the magnitude of a negative one.
uint32_t ShiftSigned(uint32_t aValue, int aShift) {
  // A shift of 4 turns 0x1230 into 0x123, and a shift of -4 turns 0x123 into 0x1230.
  return aShift >= 0 ? ShiftRight(aValue, uint32_t(aShift)) : ShiftLeft(aValue, uint32_t(-aShift));
}

// Bits 24-27 of the source give the tap layout, unless the destination keeps a layout of its own.
uint32_t TapKind(const PixelTypeID& aSource, const PixelTypeID& aDestination) {
  constexpr PixelTypeID kTaps = 0xF000000;
  // A destination with a tap layout of its own takes the samples in the order they arrive, so
  // nothing is rearranged. The result 0 means plain line order to the callers.
  if ((aDestination & kTaps) != 0) return 0;
  if ((aSource & PIXEL_TYPE_DUAL_LEFT_RIGHT) != 0) return 1;
  if ((aSource & PIXEL_TYPE_DUAL_LEFT_RIGHT_INVERTED) != 0) return 2;
  if ((aSource & PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT) != 0) return 3;
  if ((aSource & PIXEL_TYPE_DUAL_LEFT_INVERTED_RIGHT_INVERTED) != 0) return 4;
  return 0;
}

// Calls aPair(k, left position, right position) for the whole pairs of a count of aCount pixels. The
// layout is chosen once, so each loop is free of it.
template <class Pair>
void ForEachPair(uint32_t aTapKind, uint32_t aCount, Pair aPair) {
  // Positions are derived from the full count, so aCount has to be the length of the whole line
  // and even for each position to be written once. The examples below use 8 pixels, so h is 4.
  const uint32_t h = aCount / 2;
  switch (aTapKind) {
    // Both halves are filled from left to right: the pairs go to (0,4), (1,5), (2,6), (3,7).
    case 1:
      for (uint32_t k = 0; k < h; ++k) aPair(k, k, h + k);
      break;
    // The right half is filled backwards, from the edges to the middle: (0,7), (1,6), (2,5),
    // (3,4).
    case 2:
      for (uint32_t k = 0; k < h; ++k) aPair(k, k, aCount - 1 - k);
      break;
    // The left half is filled backwards, from the middle to the edges: (3,4), (2,5), (1,6), (0,7).
    case 3:
      for (uint32_t k = 0; k < h; ++k) aPair(k, h - 1 - k, h + k);
      break;
    // Both halves are filled backwards: (3,7), (2,6), (1,5), (0,4).
    case 4:
      for (uint32_t k = 0; k < h; ++k) aPair(k, h - 1 - k, aCount - 1 - k);
      break;
    // Plain line order: (0,1), (2,3), (4,5), (6,7).
    default:
      for (uint32_t k = 0; k < h; ++k) aPair(k, 2 * k, 2 * k + 1);
      break;
  }
}

// The two little-endian words of a packed pair: bytes 0-1 and bytes 1-2.
struct PackedWords {
  uint32_t mFirst;
  uint32_t mSecond;
};
// The middle byte is in both words, and the converter's shifts pick the part that belongs to each
// pixel. Bytes 0x12, 0x34, 0x56 give 0x3412 and 0x5634.
PackedWords ReadPair(const uint8_t* aPair) { return {Load16(aPair), Load16(aPair + 1)}; }

GrayTables BuildGrayTables() {
  GrayTables lTables{};
  for (uint32_t i = 0; i < 256; ++i) {
    // Five bits of red, six of green, five of blue. Gray 200 gives 25, 50 and 25, which together
    // are 0xCE59.
    lTables.mRGB16From8[i] = uint16_t(((i >> 3) << 11) | ((i >> 2) << 5) | (i >> 3));
    // The packed variant repeats the gray in the fourth byte too, while the other leaves that byte
    // 0: gray 0x80 gives 0x80808080 here and 0x00808080 below.
    lTables.mRGB32Packed[i] = i * 0x01010101u;
    lTables.mRGB32From8[i] = i * 0x010101u;
  }
  for (uint32_t i = 0; i < 1024; ++i) {
    // Wider samples are reduced to 8 bits and looked up in the first table, which therefore has to
    // be filled before these loops. For 10 bits, 1023 >> 2 is 255, its last entry.
    lTables.mRGB16From10[i] = lTables.mRGB16From8[i >> 2];
    lTables.mRGB32From10[i] = (i >> 2) * 0x010101u;
  }
  for (uint32_t i = 0; i < 4096; ++i) {
    lTables.mRGB16From12[i] = lTables.mRGB16From8[i >> 4];
    lTables.mRGB32From12[i] = (i >> 4) * 0x010101u;
  }
  // 16384 entries cover 14 bits, and the shift by 6 leaves 8 of them.
  for (uint32_t i = 0; i < 16384; ++i) {
    lTables.mRGB16From14[i] = lTables.mRGB16From8[i >> 6];
    lTables.mRGB32From14[i] = (i >> 6) * 0x010101u;
  }
  return lTables;
}

// A sample's table for shift 2, 4 or 6 and the mask that keeps its index inside it: a sample wider
// than the camera's depth reads what the table-free path gives, the low 8 bits of v >> shift.
template <class T>
bool WideTable(uint32_t aShift, const T* a10, const T* a12, const T* a14, const T*& aTable, uint32_t& aMask) {
  // Each supported shift is the sample depth less 8, so the mask is the full range of that depth.
  // With shift 2, sample 0x0404 is masked to 0x004 and reads gray 1, the same as the low 8 bits of
  // 0x0404 >> 2, which is 0x101.
  switch (aShift) {
    case 2:
      aTable = a10, aMask = 1023;
      return true;
    case 4:
      aTable = a12, aMask = 4095;
      return true;
    case 6:
      aTable = a14, aMask = 16383;
      return true;
    default:
      // The outputs are left as they were, so a caller must check the result before it uses the
      // table or the mask.
      return false;
  }
}

QvResult TapAwareArea(const QvPixelConverter& aConverter, uint32_t aTapKind, const void* aSource,
                      uint32_t aSourceWidth, uint32_t aSourceHeight, void* aDestination,
                      uint32_t aDestinationWidth, uint32_t aDestinationHeight, uint32_t aCount,
                      uint32_t aLines, uint32_t aFlags, uint32_t aLineGap) {
  // The place of the right-hand pixel depends on the length of the line. In a line of 8 pixels the
  // first pair of layout 1 belongs at 0 and 4, but a count of 6 would put it at 0 and 3. A
  // rearranged line is therefore converted at its full source width, whatever count was asked for.
  if (aTapKind != 0) aCount = aSourceWidth;
  // The qualified name calls the base class version directly. A virtual call would land in the
  // derived area Convert, which calls this function again without end.
  return aConverter.QvPixelConverter::Convert(aSource, aSourceWidth, aSourceHeight, aDestination,
                                              aDestinationWidth, aDestinationHeight, aCount, aLines, aFlags,
                                              aLineGap);
}

const uint8_t* Bytes(const void* aPointer) { return static_cast<const uint8_t*>(aPointer); }
uint8_t* Bytes(void* aPointer) { return static_cast<uint8_t*>(aPointer); }

}  // namespace

const GrayTables& GetGrayTables() {
  // Built on the first call, with the language making sure that only one thread does it. The
  // reference stays valid until the program ends.
  static const GrayTables sTables = BuildGrayTables();
  return sTables;
}

// ---- Dual-tap 8 bits ----

QvDualGrayscale8ToGrayscale8::QvDualGrayscale8ToGrayscale8(const PixelTypeID& aSource,
                                                           const PixelTypeID& aDestination)
    : QvPixelConverter(aSource, aDestination, 1, 1, 8, 1), mTapKind(TapKind(aSource, aDestination)) {}
QvDualGrayscale8ToGrayscale8::~QvDualGrayscale8ToGrayscale8() = default;

QvResult QvDualGrayscale8ToGrayscale8::Convert(const void* aSource, uint32_t aSourceWidth,
                                               uint32_t aSourceHeight, void* aDestination,
                                               uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                                               uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                                               uint32_t aLineGap) const {
  return TapAwareArea(*this, mTapKind, aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                      aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

QvResult QvDualGrayscale8ToGrayscale8::Convert(const void* aSource, void* aDestination,
                                               uint32_t aCount) const {
  const uint8_t* lSource = Bytes(aSource);
  uint8_t* lDestination = Bytes(aDestination);
  // Without a tap layout the line is already in order. memcpy needs source and destination that do
  // not overlap.
  if (mTapKind == 0) {
    std::memcpy(lDestination, lSource, aCount);
    return QV_RESULT_OK;
  }
  // The source alternates between the two taps. Samples A B C D become A C B D with layout 1 and A
  // C D B with layout 2.
  ForEachPair(mTapKind, aCount, [&](uint32_t k, uint32_t aLeft, uint32_t aRight) {
    lDestination[aLeft] = lSource[2 * k];
    lDestination[aRight] = lSource[2 * k + 1];
  });
  return QV_RESULT_OK;
}

// ---- Packed pairs to 16 and 8 bits ----

QvGrayscale16PackedToGrayscale16::QvGrayscale16PackedToGrayscale16(const PixelTypeID& aSource,
                                                                   const PixelTypeID& aDestination,
                                                                   int16_t aSecondShift, uint16_t aMask,
                                                                   int16_t aFirstShift)
    : QvPixelConverter(aSource, aDestination, 2, 2, 8, 1),
      mTapKind(TapKind(aSource, aDestination)),
      mSecondShift(aSecondShift),
      mMask(aMask),
      mFirstShift(aFirstShift) {}
QvGrayscale16PackedToGrayscale16::~QvGrayscale16PackedToGrayscale16() = default;

// Two pixels take three bytes, so 640 pixels need 960. This replaces the 2 bytes a pixel given to
// the base constructor, which would overstate the line. Dividing first rounds an odd count down to
// whole pairs, so 5 pixels count as 6 bytes.
uint32_t QvGrayscale16PackedToGrayscale16::GetSourceByteSize(uint32_t aCount) const { return aCount / 2 * 3; }

QvResult QvGrayscale16PackedToGrayscale16::Convert(const void* aSource, uint32_t aSourceWidth,
                                                   uint32_t aSourceHeight, void* aDestination,
                                                   uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                                                   uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                                                   uint32_t aLineGap) const {
  return TapAwareArea(*this, mTapKind, aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                      aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

QvResult QvGrayscale16PackedToGrayscale16::Convert(const void* aSource, void* aDestination,
                                                   uint32_t aCount) const {
  const uint8_t* lSource = Bytes(aSource);
  uint8_t* lDestination = Bytes(aDestination);
  if (mTapKind == 0) {
    // mFirstShift counts to the left and mSecondShift to the right. The first is negated here and
    // in the loop below, so that a positive number means a right shift for both.
    qv_gray::Packed12ToGray16(lSource, lDestination, aCount / 2, -mFirstShift, mSecondShift, mMask);
    return QV_RESULT_OK;
  }
  ForEachPair(mTapKind, aCount, [&](uint32_t k, uint32_t aLeft, uint32_t aRight) {
    const PackedWords lWords = ReadPair(lSource + 3 * k);
    // Take bytes 0x12, 0x34, 0x56 with a first shift of 0, a second shift of 4 and mask 0x0FFF:
    // the pixels are 0x412 and 0x563. The mask removes the neighbour's nibble, which the shift
    // alone leaves in the first word.
    Store16(lDestination + 2 * aLeft, ShiftSigned(lWords.mFirst, -mFirstShift) & mMask);
    Store16(lDestination + 2 * aRight, ShiftSigned(lWords.mSecond, mSecondShift) & mMask);
  });
  return QV_RESULT_OK;
}

QvGrayscale16PackedToGrayscale8::QvGrayscale16PackedToGrayscale8(const PixelTypeID& aSource,
                                                                 uint16_t aFirstShift, uint16_t aSecondShift)
    : QvPixelConverter(aSource, GRAYSCALE_8, 2, 1, 8, 1),
      mTapKind(TapKind(aSource, GRAYSCALE_8)),
      mFirstShift(aFirstShift),
      mSecondShift(aSecondShift) {}
QvGrayscale16PackedToGrayscale8::~QvGrayscale16PackedToGrayscale8() = default;

uint32_t QvGrayscale16PackedToGrayscale8::GetSourceByteSize(uint32_t aCount) const { return aCount / 2 * 3; }

QvResult QvGrayscale16PackedToGrayscale8::Convert(const void* aSource, uint32_t aSourceWidth,
                                                  uint32_t aSourceHeight, void* aDestination,
                                                  uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                                                  uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                                                  uint32_t aLineGap) const {
  return TapAwareArea(*this, mTapKind, aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                      aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

QvResult QvGrayscale16PackedToGrayscale8::Convert(const void* aSource, void* aDestination,
                                                  uint32_t aCount) const {
  const uint8_t* lSource = Bytes(aSource);
  uint8_t* lDestination = Bytes(aDestination);
  if (mTapKind == 0) {
    // Both shifts are plain right shifts here, because reducing to 8 bits never needs a move to
    // the left.
    qv_gray::Packed12ToGray8(lSource, lDestination, aCount / 2, mFirstShift, mSecondShift);
    return QV_RESULT_OK;
  }
  ForEachPair(mTapKind, aCount, [&](uint32_t k, uint32_t aLeft, uint32_t aRight) {
    const PackedWords lWords = ReadPair(lSource + 3 * k);
    // The cast to 8 bits drops what the neighbour left above. With shifts 4 and 8, bytes 0x12,
    // 0x34, 0x56 give 0x3412 >> 4 = 0x341, kept as 0x41, and 0x5634 >> 8 = 0x56.
    lDestination[aLeft] = uint8_t(ShiftRight(lWords.mFirst, mFirstShift));
    lDestination[aRight] = uint8_t(ShiftRight(lWords.mSecond, mSecondShift));
  });
  return QV_RESULT_OK;
}

// ---- Packed pairs to RGB ----

namespace {

// Whole pairs of a line in line order, unpacked to 8-bit gray a block at a time and expanded by aExpand
// to aBytes bytes a pixel.
void ThroughGray8(const void* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aBytes,
                  uint32_t aFirst, uint32_t aSecond,
                  void (*aExpand)(const uint8_t*, uint8_t*, uint32_t, int)) {
  // The gray buffer lies on the stack, 1024 bytes whatever the line length, so no memory is
  // allocated and threads do not share it.
  constexpr uint32_t kBlockPairs = 512;
  uint8_t lGray[2 * kBlockPairs];
  const uint8_t* lSource = Bytes(aSource);
  const uint32_t lPairs = aCount / 2;
  for (uint32_t k = 0; k < lPairs; k += kBlockPairs) {
    // The last block takes what is left: 2500 pixels are 1250 pairs, done as 512, 512 and 226.
    const uint32_t lBlock = lPairs - k < kBlockPairs ? lPairs - k : kBlockPairs;
    qv_gray::Packed12ToGray8(lSource + 3 * k, lGray, lBlock, aFirst, aSecond);
    // Pair k starts at pixel 2k, hence the factor 2 in the offset. The product is formed as size_t
    // so that it does not wrap at 32 bits on a 64-bit build.
    aExpand(lGray, aDestination + size_t(aBytes) * 2 * k, 2 * lBlock, -1);
  }
}

}  // namespace

// Common base of the packed-to-RGB converters. It holds the shifts and the tap layout, sizes the
// source line and runs the area, while a derived class supplies the line Convert and the writing
// of one pixel.
QvGrayscale16PackedToRGB::QvGrayscale16PackedToRGB(const PixelTypeID& aSource,
                                                   const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                                                   uint32_t aDestinationByteSize, uint32_t aPipeliningSize,
                                                   uint16_t aFirstShift, uint16_t aSecondShift)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize, aDestinationByteSize, aPipeliningSize, 1),
      mTapKind(TapKind(aSource, aDestination)),
      mFirstShift(aFirstShift),
      mSecondShift(aSecondShift) {}
QvGrayscale16PackedToRGB::~QvGrayscale16PackedToRGB() = default;

uint32_t QvGrayscale16PackedToRGB::GetSourceByteSize(uint32_t aCount) const { return aCount / 2 * 3; }

QvResult QvGrayscale16PackedToRGB::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                                           void* aDestination, uint32_t aDestinationWidth,
                                           uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                           uint32_t aFlags, uint32_t aLineGap) const {
  return TapAwareArea(*this, mTapKind, aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth,
                      aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

// aWrite gets a pixel index, not a byte offset, and has to scale it by its own pixel size. With a
// tap layout the indexes do not rise steadily, so a writer must not simply append.
template <class Write>
void QvGrayscale16PackedToRGB::ForEachPixel(const void* aSource, uint32_t aCount, Write aWrite) const {
  const uint8_t* lSource = Bytes(aSource);
  ForEachPair(mTapKind, aCount, [&](uint32_t k, uint32_t aLeft, uint32_t aRight) {
    const PackedWords lWords = ReadPair(lSource + 3 * k);
    aWrite(aLeft, uint8_t(ShiftRight(lWords.mFirst, mFirstShift)));
    aWrite(aRight, uint8_t(ShiftRight(lWords.mSecond, mSecondShift)));
  });
}

QvGrayscale16PackedToRGB16::QvGrayscale16PackedToRGB16(const PixelTypeID& aSource, uint16_t aFirstShift,
                                                       uint16_t aSecondShift)
    : QvGrayscale16PackedToRGB(aSource, RGB_16, 2, 2, 8, aFirstShift, aSecondShift) {}
QvGrayscale16PackedToRGB16::~QvGrayscale16PackedToRGB16() = default;

QvResult QvGrayscale16PackedToRGB16::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  const uint16_t* lTable = GetGrayTables().mRGB16From8;
  uint8_t* lDestination = Bytes(aDestination);
  // One loop serves all tap layouts, since layout 0 is line order in ForEachPair. The gray is a
  // uint8_t and so stays inside the 256 entries.
  ForEachPixel(aSource, aCount,
               [&](uint32_t x, uint8_t aGray) { Store16(lDestination + 2 * x, lTable[aGray]); });
  return QV_RESULT_OK;
}

// aBGR changes only the destination type that is reported. Gray has equal channels, so the bytes
// written are the same in either order.
QvGrayscale16PackedToRGB24::QvGrayscale16PackedToRGB24(const PixelTypeID& aSource, bool aBGR,
                                                       uint16_t aFirstShift, uint16_t aSecondShift)
    : QvGrayscale16PackedToRGB(aSource, aBGR ? BGR_24 : RGB_24, 2, 3, 8, aFirstShift, aSecondShift) {}
QvGrayscale16PackedToRGB24::~QvGrayscale16PackedToRGB24() = default;

QvResult QvGrayscale16PackedToRGB24::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  uint8_t* lDestination = Bytes(aDestination);
  // The block route writes pixels strictly from left to right, so it can serve only lines without
  // a tap layout.
  if (mTapKind == 0) {
    ThroughGray8(aSource, lDestination, aCount, 3, mFirstShift, mSecondShift, &qv_gray::Gray8ToRGB24);
    return QV_RESULT_OK;
  }
  ForEachPixel(aSource, aCount, [&](uint32_t x, uint8_t aGray) { Store3(lDestination + 3 * x, aGray); });
  return QV_RESULT_OK;
}

QvGrayscale16PackedToRGB32::QvGrayscale16PackedToRGB32(const PixelTypeID& aSource, bool aBGR,
                                                       uint16_t aFirstShift, uint16_t aSecondShift)
    : QvGrayscale16PackedToRGB(aSource, aBGR ? BGR_32 : RGB_32, 2, 4, 8, aFirstShift, aSecondShift) {}
QvGrayscale16PackedToRGB32::~QvGrayscale16PackedToRGB32() = default;

QvResult QvGrayscale16PackedToRGB32::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  // This table puts the gray in all four bytes, so 0x41 is stored as 0x41414141, unlike the 8-bit
  // source converters below, whose table has 0 in the fourth byte.
  const uint32_t* lTable = GetGrayTables().mRGB32Packed;
  uint8_t* lDestination = Bytes(aDestination);
  ForEachPixel(aSource, aCount,
               [&](uint32_t x, uint8_t aGray) { Store32(lDestination + 4 * x, lTable[aGray]); });
  return QV_RESULT_OK;
}

// ---- 16-bit sources ----

namespace {

// A line of 16-bit samples through aPixel(sample, destination pixel index).
template <class Pixel>
void ForEachSample(const void* aSource, uint32_t aCount, Pixel aPixel) {
  const uint8_t* lSource = Bytes(aSource);
  // Visits each sample in line order; the pixel function scales the index to its own destination
  // size.
  for (uint32_t i = 0; i < aCount; ++i) aPixel(Load16(lSource + 2 * i), i);
}

}  // namespace

QvGrayscale16ToGrayscale16RightShift::QvGrayscale16ToGrayscale16RightShift(const PixelTypeID& aSource,
                                                                           const PixelTypeID& aDestination,
                                                                           uint32_t aShift)
    : QvPixelConverter(aSource, aDestination, 2, 2, 4, 1), mShift(aShift) {}

QvResult QvGrayscale16ToGrayscale16RightShift::Convert(const void* aSource, void* aDestination,
                                                       uint32_t aCount) const {
  // The limit comes before the cast, because a very large unsigned shift could turn negative as an
  // int and so reverse the direction. 64 is already far beyond the 16 bits of a sample.
  qv_gray::Gray16Shift(Bytes(aSource), Bytes(aDestination), aCount, int(mShift < 64 ? mShift : 64));
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16ToGrayscale16RightShift)

QvGrayscale16ToGrayscale16LeftShift::QvGrayscale16ToGrayscale16LeftShift(const PixelTypeID& aSource,
                                                                         const PixelTypeID& aDestination,
                                                                         uint32_t aShift)
    : QvPixelConverter(aSource, aDestination, 2, 2, 4, 1), mShift(aShift) {}

QvResult QvGrayscale16ToGrayscale16LeftShift::Convert(const void* aSource, void* aDestination,
                                                      uint32_t aCount) const {
  // The same kernel as the right shift, with the sign reversed to move bits to the left.
  qv_gray::Gray16Shift(Bytes(aSource), Bytes(aDestination), aCount, -int(mShift < 64 ? mShift : 64));
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16ToGrayscale16LeftShift)

QvGrayscale16ToGrayscale8::QvGrayscale16ToGrayscale8(const PixelTypeID& aSource, uint32_t aShift)
    : QvPixelConverter(aSource, GRAYSCALE_8, 2, 1, 4, 1), mShift(aShift) {}

QvResult QvGrayscale16ToGrayscale8::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  uint8_t* lDestination = Bytes(aDestination);
  // The kernel takes the shifts that can leave something of a 16-bit sample, such as 0x0ABC >> 4 =
  // 0xAB. From 16 on the result is 0, and the loop below fills the line with zeros.
  if (mShift < 16) {
    qv_gray::Gray16ToGray8(Bytes(aSource), lDestination, aCount, mShift);
    return QV_RESULT_OK;
  }
  ForEachSample(aSource, aCount,
                [&](uint32_t v, uint32_t i) { lDestination[i] = uint8_t(ShiftRight(v, mShift)); });
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16ToGrayscale8)

QvGrayscale16NormalizedToGrayscale8::QvGrayscale16NormalizedToGrayscale8(const PixelTypeID& aSource)
    : QvPixelConverter(aSource, GRAYSCALE_8, 2, 1, 4, 1) {}

QvResult QvGrayscale16NormalizedToGrayscale8::Convert(const void* aSource, void* aDestination,
                                                      uint32_t aCount) const {
  // A normalized sample has its significant bits at the top, so the high byte is the gray: 0xABCD
  // gives 0xAB.
  qv_gray::Gray16ToGray8(Bytes(aSource), Bytes(aDestination), aCount, 8);
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16NormalizedToGrayscale8)

QvGrayscale16ToRGB16::QvGrayscale16ToRGB16(const PixelTypeID& aSource, uint32_t aShift)
    : QvPixelConverter(aSource, RGB_16, 2, 2, 4, 1), mShift(aShift) {}

QvResult QvGrayscale16ToRGB16::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  const GrayTables& lTables = GetGrayTables();
  const uint16_t* lTable = nullptr;
  uint32_t lMask = 0;
  // Only shifts 2, 4 and 6 have tables. Another shift ends here, before a byte of the destination
  // is written.
  if (!WideTable(mShift, lTables.mRGB16From10, lTables.mRGB16From12, lTables.mRGB16From14, lTable, lMask))
    return QV_RESULT_NOT_SUPPORTED;
  uint8_t* lDestination = Bytes(aDestination);
  ForEachSample(aSource, aCount,
                [&](uint32_t v, uint32_t i) { Store16(lDestination + 2 * i, lTable[v & lMask]); });
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16ToRGB16)

QvGrayscale16ToRGB24::QvGrayscale16ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aShift)
    : QvPixelConverter(aSource, aBGR ? BGR_24 : RGB_24, 2, 3, 4, 1), mShift(aShift) {}

QvResult QvGrayscale16ToRGB24::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  uint8_t* lDestination = Bytes(aDestination);
  // Same split as in the 8-bit conversion: the kernel for shifts below 16, otherwise zeros through
  // ShiftRight. The mask 0xFFFF passes the sample unchanged.
  if (mShift < 16) {
    qv_gray::Gray16ToRGB24(Bytes(aSource), lDestination, aCount, mShift, 0xFFFF);
    return QV_RESULT_OK;
  }
  ForEachSample(aSource, aCount, [&](uint32_t v, uint32_t i) {
    Store3(lDestination + 3 * i, uint8_t(ShiftRight(v, mShift)));
  });
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16ToRGB24)

QvGrayscale16ToRGB32::QvGrayscale16ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aShift)
    : QvPixelConverter(aSource, aBGR ? BGR_32 : RGB_32, 2, 4, 4, 1), mShift(aShift) {}

QvResult QvGrayscale16ToRGB32::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  const GrayTables& lTables = GetGrayTables();
  const uint32_t* lTable = nullptr;
  uint32_t lMask = 0;
  // Called for the mask and for the check of the shift, so that this converter accepts the same
  // shifts as the RGB16 one.
  if (!WideTable(mShift, lTables.mRGB32From10, lTables.mRGB32From12, lTables.mRGB32From14, lTable, lMask))
    return QV_RESULT_NOT_SUPPORTED;
  // The table holds ((v & mask) >> shift) times 0x010101: the kernel computes the same bytes.
  (void)lTable;
  qv_gray::Gray16ToRGB32(Bytes(aSource), Bytes(aDestination), aCount, mShift, lMask);
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale16ToRGB32)

// ---- 8-bit gray, possibly the high byte of a wider sample ----

namespace {

// The pixel count of an area conversion that is one run of pixels in both images: a progressive source,
// whole lines, no line gap. 0 when it is not one, or too long for one call.
uint32_t OneRun(const PixelTypeID& aSource, uint32_t aSourceWidth, uint32_t aDestinationWidth,
                uint32_t aCount, uint32_t aLines, uint32_t aLineGap) {
  // Each condition rules out bytes to skip or lines to reorder between two rows. If the count were
  // less than the source width, for example, the rest of each row would be converted as if it were
  // part of the image.
  if ((aSource & PIXEL_TYPE_INTERLACED) != 0 || aLineGap != 0 || aCount != aSourceWidth ||
      aDestinationWidth != aSourceWidth)
    return 0;
  // The product needs 64 bits: 65536 by 65536 would wrap to 0 in 32. An area with no lines also
  // yields 0 and so goes the line-by-line way.
  const uint64_t lPixels = uint64_t(aCount) * aLines;
  return lPixels <= UINT32_MAX ? uint32_t(lPixels) : 0;
}

}  // namespace

// Defines the area Convert of a class. An image without gaps goes as one long line to the
// three-argument Convert, which saves the per-line overhead; other areas go to the base class
// loop.
#define QV_GRAY8_AREA(Class)                                                                                \
  QvResult Class::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,               \
                          void* aDestination, uint32_t aDestinationWidth, uint32_t aDestinationHeight,      \
                          uint32_t aCount, uint32_t aLines, uint32_t aFlags, uint32_t aLineGap) const {     \
    if (const uint32_t lRun =                                                                               \
            OneRun(GetSourceType(), aSourceWidth, aDestinationWidth, aCount, aLines, aLineGap)) {           \
      /* As the line-by-line conversion does, the end of the area ends the filter the caller gave. */       \
      QvPixelConverterContext* lContext = GetContext();                                                     \
      QvPixelConverterContextGuard lGuard(lContext);                                                        \
      const QvResult lResult = Convert(aSource, aDestination, lRun);                                        \
      lContext->mFilter = nullptr;                                                                          \
      return lResult;                                                                                       \
    }                                                                                                       \
    return QvPixelConverter::Convert(aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth, \
                                     aDestinationHeight, aCount, aLines, aFlags, aLineGap);                 \
  }

// A 1920 by 1080 image without gaps becomes a single call for 2073600 pixels. QvGrayscale8ToRGB16
// is not given this shortcut.
QV_GRAY8_AREA(QvGrayscale8ToRGB24)
QV_GRAY8_AREA(QvGrayscale8ToRGB32)

QvGrayscale8ToRGB16::QvGrayscale8ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes)
    : QvPixelConverter(aSource, RGB_16, aExtraBytes + 1, 2, 4, 1), mSampleSize(aExtraBytes + 1) {}

QvResult QvGrayscale8ToRGB16::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  const uint16_t* lTable = GetGrayTables().mRGB16From8;
  // Points at the last byte of the first sample, which is the high byte in little-endian order.
  // With two-byte samples the loop reads bytes 1, 3, 5 and so on; with one byte the offset is 0.
  const uint8_t* lGray = Bytes(aSource) + mSampleSize - 1;
  uint8_t* lDestination = Bytes(aDestination);
  for (uint32_t i = 0; i < aCount; ++i) Store16(lDestination + 2 * i, lTable[lGray[i * mSampleSize]]);
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale8ToRGB16)

QvGrayscale8ToRGB24::QvGrayscale8ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvPixelConverter(aSource, aBGR ? BGR_24 : RGB_24, aExtraBytes + 1, 3, 4, 1),
      mSampleSize(aExtraBytes + 1) {}

QvResult QvGrayscale8ToRGB24::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  const uint8_t* lGray = Bytes(aSource) + mSampleSize - 1;
  uint8_t* lDestination = Bytes(aDestination);
  if (mSampleSize == 1) {
    qv_gray::Gray8ToRGB24(lGray, lDestination, aCount);
    return QV_RESULT_OK;
  }
  // The high byte of a 16-bit sample: (v >> 8) & 0xFF.
  if (mSampleSize == 2) {
    qv_gray::Gray16ToRGB24(Bytes(aSource), lDestination, aCount, 8, 0xFFFF);
    return QV_RESULT_OK;
  }
  // Reached only when a sample has three bytes or more; the gray is still the last byte of each.
  for (uint32_t i = 0; i < aCount; ++i) Store3(lDestination + 3 * i, lGray[i * mSampleSize]);
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale8ToRGB24)

QvGrayscale8ToRGB32::QvGrayscale8ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvPixelConverter(aSource, aBGR ? BGR_32 : RGB_32, aExtraBytes + 1, 4, 4, 1),
      mSampleSize(aExtraBytes + 1) {}

QvResult QvGrayscale8ToRGB32::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  const uint32_t* lTable = GetGrayTables().mRGB32From8;
  const uint8_t* lGray = Bytes(aSource) + mSampleSize - 1;
  uint8_t* lDestination = Bytes(aDestination);
  // One byte a sample is the live-stream case: the vector kernel writes the table's bytes.
  if (mSampleSize == 1) {
    qv_gray::Gray8ToRGB32(lGray, lDestination, aCount);
    return QV_RESULT_OK;
  }
  // A shift of 8 picks the same high byte that lGray points to, so the kernel and the loop below
  // agree on the gray.
  if (mSampleSize == 2) {
    qv_gray::Gray16ToRGB32(Bytes(aSource), lDestination, aCount, 8, 0xFFFF);
    return QV_RESULT_OK;
  }
  for (uint32_t i = 0; i < aCount; ++i) Store32(lDestination + 4 * i, lTable[lGray[i * mSampleSize]]);
  return QV_RESULT_OK;
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvGrayscale8ToRGB32)

namespace {
// Built while the library loads, before the catalogue builds any converter.
[[maybe_unused]] const GrayTables& gGrayTablesAtLoad = GetGrayTables();
}  // namespace
