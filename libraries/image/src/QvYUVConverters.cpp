/*
 * Converts lines of YUV pixels, 4:2:2 and 4:4:4, to 16-, 24- and 32-bit RGB. Components are
 * reduced to 8 bits, YUVToRGB turns them into red, green and blue with integer arithmetic, and the
 * filter's byte tables are applied before the pixel is written. The macros generate Convert for
 * each class; they differ in how components are read, and each use supplies its own write
 * expression. With the identity filter a 4:2:2 line can go to a vector kernel first, and
 * Convert422 then finishes from the pair where the kernel stopped.
 */
#include "QvYUVConverters.h"

#include "RGBPixels.h"
#include "GrayscaleKernels.h"
#include "YUVKernels.h"

namespace {

// Saturation of the unclamped results: every red, green and blue value that 8-bit Y, U and V can give
// (red -223..481, green -171..432, blue -277..534) lies inside -512..767.
constexpr int kSaturationOffset = 512;
// Holds the clamp to 0..255 as a lookup in place of comparisons for each component. The 1280
// entries cover -512 to 767: entry 0 stands for -512, entry 512 for 0 and entry 767 for 255, and
// the rest are 255 too.
struct SaturationTable {
  uint8_t mEntries[1280];
  SaturationTable() {
    for (int i = 0; i < 1280; ++i) {
      const int v = i - kSaturationOffset;
      mEntries[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
};

const uint8_t* Saturation() {
  static const SaturationTable sTable;
  // The pointer is moved to the entry for 0, so callers index it with the signed result itself:
  // [-1] reads entry 511, which is 0, and [300] reads entry 812, which is 255.
  return sTable.mEntries + kSaturationOffset;
}
// Built while the library loads, before the catalogue builds any converter.
[[maybe_unused]] const uint8_t* gSaturationAtLoad = Saturation();

// Integer form of the BT.601 conversion for video range, with factors scaled by 256: 298 / 256 is
// about 1.164, which stretches 16..235 to 0..255. The 128 in c makes the shift by 8 round to
// nearest. Inputs must lie in 0..255, or the index could leave the saturation table. The filter
// comes after saturation, so its tables are indexed by bytes.
RGBValue YUVToRGB(int aY, int aU, int aV, const uint8_t* aSaturate, const QvRGBFilter& aFilter) {
  const int c = 298 * (aY - 16) + 128, d = aU - 128, e = aV - 128;
  // Y 81, U 90 and V 240 give c = 19498, d = -38 and e = 112. Red is 65306 >> 8 = 255, green is 2
  // >> 8 = 0, and blue is -110 >> 8 = -1, which the table lifts to 0.
  return {aFilter.GetRedValue8(aSaturate[(c + 409 * e) >> 8]),
          aFilter.GetGreenValue8(aSaturate[(c - 100 * d - 208 * e) >> 8]),
          aFilter.GetBlueValue8(aSaturate[(c + 516 * d) >> 8])};
}

// A 4:2:2 line of exactly aCount pixels; aComponent(pair, j) reads Y0, U, Y1, V (j = 0..3) of a pair
// of aPairBytes bytes. An odd count's last pixel has only its Y and U in the source.
template <class Component, class Write>
void Convert422(const uint8_t* aSource, uint32_t aCount, uint32_t aPairBytes, const QvRGBFilter& aFilter,
                Component aComponent, Write aWrite, uint32_t aFirstPair = 0) {
  const uint8_t* lSaturate = Saturation();
  const uint32_t lPairs = aCount / 2;
  // Starts after the pairs that a vector kernel has already written; without one, aFirstPair stays
  // 0.
  for (uint32_t k = aFirstPair; k < lPairs; ++k) {
    const uint8_t* lPair = aSource + k * aPairBytes;
    const int u = aComponent(lPair, 1), v = aComponent(lPair, 3);
    aWrite(2 * k, YUVToRGB(aComponent(lPair, 0), u, v, lSaturate, aFilter));
    aWrite(2 * k + 1, YUVToRGB(aComponent(lPair, 2), u, v, lSaturate, aFilter));
  }
  if ((aCount & 1) != 0) {
    const uint8_t* lLast = aSource + lPairs * aPairBytes;
    // A line of 5 pixels has 2 whole pairs: pixel 4 takes Y and U from the half pair and V from
    // pair 1. A line of one pixel has no pair before it and gets 128, the neutral value that makes
    // e zero.
    const int v = lPairs > 0 ? aComponent(lLast - aPairBytes, 3) : 128;
    aWrite(2 * lPairs, YUVToRGB(aComponent(lLast, 0), aComponent(lLast, 1), v, lSaturate, aFilter));
  }
}

// A line of 16-bit 4:2:2 components as blocks of 8-bit ones, (word >> aShift) & 0xFF: aBlock(bytes, first
// pixel, pixel count). Blocks hold whole pairs but the last, which keeps at least two pixels so that an
// odd last pixel finds the V of the pair before it in its block.
template <class Block>
void ForEachByteBlock(const uint8_t* aSource, uint32_t aCount, uint32_t aShift, Block aBlock) {
  constexpr uint32_t kBlock = 512;
  uint8_t lBytes[2 * (kBlock + 1)];
  uint32_t lFirst = 0;
  while (lFirst < aCount) {
    const uint32_t lLeft = aCount - lFirst;
    // One pixel beyond 512 is taken along rather than left on its own. 1025 pixels go as 512 and
    // 513, so the last one finds its V inside the block, and 1026 go as 512, 512 and 2. Because
    // 512 is even, each block starts on a pair.
    const uint32_t lCount = lLeft > kBlock + 1 ? kBlock : lLeft;
    // A pixel is two words, hence 4 source bytes a pixel and 2 * lCount components. The offset is
    // computed in size_t so that the product is not limited to 32 bits where size_t is wider.
    qv_gray::Gray16ToGray8(aSource + 4 * size_t(lFirst), lBytes, 2 * lCount, aShift);
    aBlock(lBytes, lFirst, lCount);
    lFirst += lCount;
  }
}

uint8_t* Out(void* aDestination) { return static_cast<uint8_t*>(aDestination); }
const uint8_t* In(const void* aSource) { return static_cast<const uint8_t*>(aSource); }

}  // namespace

// ---- Bases ----

QvYUV10ToRGB::QvYUV10ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                           uint32_t aSourceByteSize, uint32_t aDestinationByteSize, uint32_t aPipeliningSize,
                           bool aBGR, uint32_t aShift, uint32_t aLinesPerConvert)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize, aDestinationByteSize, aPipeliningSize,
                       aLinesPerConvert),
      mBGR(aBGR),
      mShift(aShift),
      mRedIndex(aBGR ? 2 : 0),
      mGreenIndex(1),
      mBlueIndex(aBGR ? 0 : 2) {}
QvYUV10ToRGB::~QvYUV10ToRGB() = default;

QvYUV8toRGB::QvYUV8toRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                         uint32_t aComponentCount, uint32_t aDestinationByteSize, uint32_t aPipeliningSize,
                         bool aBGR, uint32_t aExtraBytes, uint32_t aLinesPerConvert)
    : QvPixelConverter(aSource, aDestination, aComponentCount * (aExtraBytes + 1), aDestinationByteSize,
                       aPipeliningSize, aLinesPerConvert),
      mBGR(aBGR),
      mComponentSize(aExtraBytes + 1),
      mRedIndex(aBGR ? 2 : 0),
      mGreenIndex(1),
      mBlueIndex(aBGR ? 0 : 2) {}
QvYUV8toRGB::~QvYUV8toRGB() = default;

QvYUV8444ToRGB::QvYUV8444ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                               uint32_t aSourceByteSize, uint32_t aDestinationByteSize,
                               uint32_t aPipeliningSize, bool aBGR, uint32_t aExtraBytes, uint32_t aYIndex,
                               uint32_t aUIndex, uint32_t aVIndex, uint32_t aLinesPerConvert)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize, aDestinationByteSize, aPipeliningSize,
                       aLinesPerConvert),
      mBGR(aBGR),
      mComponentSize(aExtraBytes + 1),
      mRedIndex(aBGR ? 2 : 0),
      mGreenIndex(1),
      mBlueIndex(aBGR ? 0 : 2),
      mYIndex(aYIndex),
      mUIndex(aUIndex),
      mVIndex(aVIndex) {}
QvYUV8444ToRGB::~QvYUV8444ToRGB() = default;

// ---- 4:2:2 in 16-bit words ----

// With the identity filter and 24 or 32 bits a pixel, the 16-bit components become bytes by the same
// rule, (word >> shift) & 0xFF, a block at a time, and the blocks go through the 8-bit vector kernel.
#define QV_YUV10_LINE(Class, Write)                                                                        \
  Class::~Class() = default;                                                                               \
  QvResult Class::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {                \
    QvPixelConverterContext* lContext = GetContext();                                                      \
    QvPixelConverterContextGuard lGuard(lContext);                                                         \
    const QvRGBFilter& lFilter = ContextFilter(*lContext, *this);                                          \
    const uint32_t lBytes = GetDestinationByteSize();                                                      \
    uint8_t* d = Out(aDestination);                                                                        \
    auto lWrite = [&](uint32_t i, RGBValue aValue) { Write; };                                             \
    if (lBytes >= 3 && mShift < 16 && lFilter.IsIdentity()) {                                              \
      ForEachByteBlock(                                                                                    \
          In(aSource), aCount, mShift, [&](const uint8_t* aBlock, uint32_t aFirst, uint32_t aBlockCount) { \
            d = Out(aDestination) + size_t(aFirst) * lBytes;                                               \
            const uint32_t lDone = qv_yuv::YUV8ToRGBVector(aBlock, d, aBlockCount, lBytes, mBGR);          \
            Convert422(                                                                                    \
                aBlock, aBlockCount, 4, lFilter,                                                           \
                [](const uint8_t* aPair, uint32_t j) { return int(aPair[j]); }, lWrite, lDone / 2);        \
          });                                                                                              \
      return QV_RESULT_OK;                                                                                 \
    }                                                                                                      \
    Convert422(                                                                                            \
        In(aSource), aCount, 8, lFilter,                                                                   \
        [this](const uint8_t* aPair, uint32_t j) {                                                         \
          return int((LoadWord(aPair + 2 * j) >> mShift) & 0xFF);                                          \
        },                                                                                                 \
        lWrite);                                                                                           \
    return QV_RESULT_OK;                                                                                   \
  }

// Sizes are given per pixel: two pixels share four words, so one pixel counts as 4 source bytes
// although the conversion reads pairs of 8. aShift is the number of low bits dropped from each
// word; with a shift of 2, 1023 becomes 255.
QvYUV10ToRGB16::QvYUV10ToRGB16(const PixelTypeID& aSource, uint32_t aShift)
    : QvYUV10ToRGB(aSource, RGB_16, 4, 2, 4, false, aShift, 1) {}
// Two destination bytes a pixel fail the lBytes >= 3 test, so this class reads straight from the
// words even with the identity filter.
QV_YUV10_LINE(QvYUV10ToRGB16, WriteRGB16(d + 2 * i, aValue))

QvYUV10ToRGB24::QvYUV10ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aShift)
    : QvYUV10ToRGB(aSource, aBGR ? BGR_24 : RGB_24, 4, 3, 4, aBGR, aShift, 1) {}
// The write expression sits in a lambda that holds d by reference. In the block path d is moved to
// the block's first pixel, so i counts from the start of the block; the second block of a long
// line begins at byte 512 * 3 = 1536. In the word path d stays at the start of the line.
QV_YUV10_LINE(QvYUV10ToRGB24, WriteRGB24(d + 3 * i, aValue, mRedIndex, mBlueIndex))

QvYUV10ToRGB32::QvYUV10ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aShift)
    : QvYUV10ToRGB(aSource, aBGR ? BGR_32 : RGB_32, 4, 4, 4, aBGR, aShift, 1) {}
// lDone is taken as the number of pixels the kernel wrote, and lDone / 2 is the pair where
// Convert422 goes on. Should the count be odd, the half-finished pair is written again from its
// start.
QV_YUV10_LINE(QvYUV10ToRGB32, WriteRGB32(d + 4 * i, aValue, mRedIndex, mBlueIndex, 0))

// ---- 4:2:2 in byte components ----

#define QV_YUV8_LINE(Class, Write)                                                               \
  Class::~Class() = default;                                                                     \
  QvResult Class::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {      \
    QvPixelConverterContext* lContext = GetContext();                                            \
    QvPixelConverterContextGuard lGuard(lContext);                                               \
    uint8_t* d = Out(aDestination);                                                              \
    const uint32_t lSize = mComponentSize;                                                       \
    const QvRGBFilter& lFilter = ContextFilter(*lContext, *this);                                \
    /* With the identity filter and one byte a component the vector kernel takes the line. */    \
    const uint32_t lDone =                                                                       \
        lSize == 1 && lFilter.IsIdentity()                                                       \
            ? qv_yuv::YUV8ToRGBVector(In(aSource), d, aCount, GetDestinationByteSize(), mBGR)    \
            : 0;                                                                                 \
    Convert422(                                                                                  \
        In(aSource), aCount, 4 * lSize, lFilter,                                                 \
        [lSize](const uint8_t* aPair, uint32_t j) { return int(aPair[j * lSize + lSize - 1]); }, \
        [&](uint32_t i, RGBValue aValue) { Write; }, lDone / 2);                                 \
    return QV_RESULT_OK;                                                                         \
  }

QvYUV8ToRGB16::QvYUV8ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes)
    : QvYUV8toRGB(aSource, RGB_16, 2, 2, 8, false, aExtraBytes, 1) {}
// Components are read by their top byte, at j * lSize + lSize - 1. With two bytes a component, Y0,
// U, Y1 and V come from bytes 1, 3, 5 and 7 of the pair.
QV_YUV8_LINE(QvYUV8ToRGB16, WriteRGB16(d + 2 * i, aValue))

QvYUV8ToRGB24::QvYUV8ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvYUV8toRGB(aSource, aBGR ? BGR_24 : RGB_24, 2, 3, 8, aBGR, aExtraBytes, 1) {}
// The kernel is given neither the component size nor the filter, so both conditions must hold
// before it is called. Otherwise lDone is 0 and Convert422 does the line from its first pair.
QV_YUV8_LINE(QvYUV8ToRGB24, WriteRGB24(d + 3 * i, aValue, mRedIndex, mBlueIndex))

QvYUV8ToRGB32::QvYUV8ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvYUV8toRGB(aSource, aBGR ? BGR_32 : RGB_32, 2, 4, 8, aBGR, aExtraBytes, 1) {}
// The last pixel of an odd line is written by Convert422 whatever lDone says, because that step
// does not depend on aFirstPair.
QV_YUV8_LINE(QvYUV8ToRGB32, WriteRGB32(d + 4 * i, aValue, mRedIndex, mBlueIndex, 0))

// ---- 4:4:4 ----

#define QV_YUV444_LINE(Class, Write)                                                            \
  Class::~Class() = default;                                                                    \
  QvResult Class::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {     \
    QvPixelConverterContext* lContext = GetContext();                                           \
    QvPixelConverterContextGuard lGuard(lContext);                                              \
    const QvRGBFilter& lFilter = ContextFilter(*lContext, *this);                               \
    const uint8_t* lSaturate = Saturation();                                                    \
    const uint8_t* lTop = In(aSource) + mComponentSize - 1;                                     \
    const uint32_t lStep = 3 * mComponentSize;                                                  \
    uint8_t* d = Out(aDestination);                                                             \
    for (uint32_t i = 0; i < aCount; ++i) {                                                     \
      const uint8_t* p = lTop + i * lStep;                                                      \
      const RGBValue aValue = YUVToRGB(p[mYIndex], p[mUIndex], p[mVIndex], lSaturate, lFilter); \
      Write;                                                                                    \
    }                                                                                           \
    return QV_RESULT_OK;                                                                        \
  }

QvYUV8444ToRGB16::QvYUV8444ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes, uint32_t aYIndex,
                                   uint32_t aUIndex, uint32_t aVIndex)
    : QvYUV8444ToRGB(aSource, RGB_16, 3 * (aExtraBytes + 1), 2, 4, false, aExtraBytes, aYIndex, aUIndex,
                     aVIndex, 1) {}
// Each pixel has its own Y, U and V, so no pairs are needed. The three indices are byte offsets
// from the top byte of the pixel's first component and are not multiplied by mComponentSize here.
// They let one class serve sources that order the components differently.
QV_YUV444_LINE(QvYUV8444ToRGB16, WriteRGB16(d + 2 * i, aValue))

QvYUV8444ToRGB24::QvYUV8444ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes,
                                   uint32_t aYIndex, uint32_t aUIndex, uint32_t aVIndex)
    : QvYUV8444ToRGB(aSource, aBGR ? BGR_24 : RGB_24, 3 * (aExtraBytes + 1), 3, 4, aBGR, aExtraBytes, aYIndex,
                     aUIndex, aVIndex, 1) {}
// With one byte a component and the Y, U and V indices 1, 0 and 2, pixel 2 starts at byte 6 and
// takes Y from byte 7, U from byte 6 and V from byte 8.
QV_YUV444_LINE(QvYUV8444ToRGB24, WriteRGB24(d + 3 * i, aValue, mRedIndex, mBlueIndex))

QvYUV8444ToRGB32::QvYUV8444ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes,
                                   uint32_t aYIndex, uint32_t aUIndex, uint32_t aVIndex)
    : QvYUV8444ToRGB(aSource, aBGR ? BGR_32 : RGB_32, 3 * (aExtraBytes + 1), 4, 4, aBGR, aExtraBytes, aYIndex,
                     aUIndex, aVIndex, 1) {}
// This conversion has no vector path: the pixels go through YUVToRGB and the filter's tables even
// when the filter is the identity.
QV_YUV444_LINE(QvYUV8444ToRGB32, WriteRGB32(d + 4 * i, aValue, mRedIndex, mBlueIndex, 0))
