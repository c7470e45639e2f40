/*
 * Converts lines of RGB pixels between layouts of 16 to 64 bits, passing the colour components
 * through the tables of a QvRGBFilter. Each class fixes its pixel sizes, component order and shift
 * in the constructor, and its Convert normally hands ForEachPixel a small function that reads one
 * pixel into an RGBValue and writes it in the destination layout. ReadBytes, ReadWords and Read565
 * cover the source layouts. The filter and the plane offsets come from the converter's context,
 * which is held by a guard while the line is converted.
 */
#include "QvRGBConverters.h"

#include "RGBKernels.h"
#include "RGBPixels.h"

namespace {

// Brings 5- and 6-bit components to the 8-bit scale by filling the low bits with zeros. The first
// 32 entries serve 5 bits and the next 64 serve 6 bits; the highest input gives 31 * 8 = 248 in
// the first part and 63 * 4 = 252 in the second.
struct WideningTable {
  uint8_t mEntries[96];
  WideningTable() {
    for (uint32_t i = 0; i < 32; ++i) mEntries[i] = uint8_t(i * 8);
    for (uint32_t i = 32; i < 96; ++i) mEntries[i] = uint8_t((i - 32) * 4);
  }
};

// Components of mComponentSize bytes, read by their most significant byte through the 8-bit tables.
RGBValue ReadBytes(const uint8_t* aPixel, uint32_t aComponentSize, const QvRGBFilter& aFilter) {
  // The top byte of a component is its last one. With two bytes a component, bytes 1, 3 and 5 of
  // the pixel are read; with one, bytes 0, 1 and 2.
  const uint8_t* lTop = aPixel + aComponentSize - 1;
  return {aFilter.GetRedValue8(lTop[0]), aFilter.GetGreenValue8(lTop[aComponentSize]),
          aFilter.GetBlueValue8(lTop[2 * aComponentSize])};
}

// 16-bit words through the 16-bit tables; a word past the table's entries reads its last entry.
RGBValue ReadWords(const uint8_t* aPixel, uint32_t aShift, const QvRGBFilter& aFilter) {
  // The table works at full depth and the shift comes after it, so a gain acts on all bits of the
  // word. With a shift of 2, a table value of 1023 gives 255. The shift must bring the values down
  // to 8 bits, as the cast drops what lies above.
  return {uint8_t(aFilter.GetRedValue16(LoadWord(aPixel)) >> aShift),
          uint8_t(aFilter.GetGreenValue16(LoadWord(aPixel + 2)) >> aShift),
          uint8_t(aFilter.GetBlueValue16(LoadWord(aPixel + 4)) >> aShift)};
}

RGBValue Read565(const uint8_t* aPixel, const QvRGBFilter& aFilter) {
  const uint8_t* lWiden = GetWideningTable();
  // Red sits in the top five bits, green in the middle six and blue in the low five. The word
  // 0xF81F splits into 31, 0 and 31, which reach the filter as 248, 0 and 248. Adding 32 for green
  // skips the 5-bit part of the table.
  const uint32_t w = LoadWord(aPixel);
  return {aFilter.GetRedValue8(lWiden[(w >> 11) & 31]), aFilter.GetGreenValue8(lWiden[32 + ((w >> 5) & 63)]),
          aFilter.GetBlueValue8(lWiden[w & 31])};
}

constexpr uint32_t kLine = 1;
constexpr uint32_t kPipelining = 4;

}  // namespace

const uint8_t* GetWideningTable() {
  // Whichever caller comes first builds the table, so the order in which units are initialised
  // does not matter.
  static const WideningTable sTable;
  return sTable.mEntries;
}

namespace {
// Filled while the library loads, before the catalogue builds any converter.
[[maybe_unused]] const uint8_t* gWideningAtLoad = GetWideningTable();
}  // namespace

// The source size follows from the components: three with one extra byte each make 3 * 2 = 6
// bytes. BGR order swaps the places of red and blue in the destination, while green stays at 1.
QvRGBtoRGB::QvRGBtoRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aComponentCount,
                       uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR,
                       uint32_t aExtraBytes, uint32_t aShift, uint32_t aLinesPerConvert)
    : QvPixelConverter(aSource, aDestination, aComponentCount * (aExtraBytes + 1), aDestinationByteSize,
                       aPipeliningSize, aLinesPerConvert),
      mBGR(aBGR),
      mComponentSize(aExtraBytes + 1),
      mShift(aShift),
      mRedIndex(aBGR ? 2 : 0),
      mGreenIndex(1),
      mBlueIndex(aBGR ? 0 : 2) {}

// Takes the byte sizes as given, which also suits layouts such as 5-6-5 whose components are not
// whole bytes. The converter classes below use this form.
QvRGBtoRGB::QvRGBtoRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, const Sizes& aSizes,
                       bool aBGR)
    : QvPixelConverter(aSource, aDestination, aSizes.mSourceBytes, aSizes.mDestinationBytes, kPipelining,
                       kLine),
      mBGR(aBGR),
      mComponentSize(aSizes.mComponentSize),
      mShift(aSizes.mShift),
      mRedIndex(aBGR ? 2 : 0),
      mGreenIndex(1),
      mBlueIndex(aBGR ? 0 : 2) {}

QvRGBtoRGB::~QvRGBtoRGB() = default;

// Runs aPixel over a line. Source and destination advance by the byte sizes given to the
// constructor, so these must match what the pixel function reads and writes. With aCount 0 no
// pixel is touched and the result is still QV_RESULT_OK.
template <class Pixel>
QvResult QvRGBtoRGB::ForEachPixel(const void* aSource, void* aDestination, uint32_t aCount,
                                  Pixel aPixel) const {
  QvPixelConverterContext* lContext = GetContext();
  // The guard has to last until the loop is done, as the filter and the context are used for each
  // pixel.
  QvPixelConverterContextGuard lGuard(lContext);
  const QvRGBFilter& lFilter = ContextFilter(*lContext, *this);
  const uint8_t* lSource = static_cast<const uint8_t*>(aSource);
  uint8_t* lDestination = static_cast<uint8_t*>(aDestination);
  const uint32_t lIn = GetSourceByteSize(), lOut = GetDestinationByteSize();
  for (uint32_t i = 0; i < aCount; ++i)
    aPixel(lSource + i * lIn, lDestination + i * lOut, i, lFilter, *lContext);
  return QV_RESULT_OK;
}

// Each class: its sizes, and one pixel's conversion that its line and pixel conversions share.
#define QV_RGB_CONVERTER_BODY(Class, Body)                                                  \
  QvResult Class::Convert(const void* aSource, void* aDestination, uint32_t aCount) const { \
    return ForEachPixel(aSource, aDestination, aCount,                                      \
                        [&](const uint8_t* s, uint8_t* d, uint32_t i, const QvRGBFilter& f, \
                            const QvPixelConverterContext& c) Body);                        \
  }                                                                                         \
  QV_PIXEL_CONVERTER_PIXEL_BY_LINE(Class)

// The shared macro passes the pixel index and the context to each body; bodies that need neither
// use this to avoid warnings about unused parameters.
#define QV_UNUSED_PIXEL_ARGUMENTS (void)i, (void)c

QvRGB24ToRGB16::QvRGB24ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, RGB_16, Sizes{3 * (aExtraBytes + 1), 2, aExtraBytes + 1, 0}, false) {}
QV_RGB_CONVERTER_BODY(QvRGB24ToRGB16, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB16(d, ReadBytes(s, mComponentSize, f));
})

QvRGB32ToRGB16::QvRGB32ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, RGB_16, Sizes{4 * (aExtraBytes + 1), 2, aExtraBytes + 1, 0}, false) {}
// ReadBytes stops after the third component. The fourth is stepped over because the source size is
// 4 * mComponentSize.
QV_RGB_CONVERTER_BODY(QvRGB32ToRGB16, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB16(d, ReadBytes(s, mComponentSize, f));
})

QvRGB48ToRGB16::QvRGB48ToRGB16(const PixelTypeID& aSource, uint32_t aShift)
    : QvRGBtoRGB(aSource, RGB_16, Sizes{6, 2, 1, aShift}, false) {}
// ReadWords advances by two bytes on its own, so the component size of 1 set in the constructor
// has no effect on this conversion.
QV_RGB_CONVERTER_BODY(QvRGB48ToRGB16, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB16(d, ReadWords(s, mShift, f));
})

QvRGB64ToRGB16::QvRGB64ToRGB16(const PixelTypeID& aSource, uint32_t aShift)
    : QvRGBtoRGB(aSource, RGB_16, Sizes{8, 2, 1, aShift}, false) {}
QV_RGB_CONVERTER_BODY(QvRGB64ToRGB16, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB16(d, ReadWords(s, mShift, f));
})

QvRGB16ToRGB24::QvRGB16ToRGB24(const PixelTypeID& aSource, bool aBGR)
    : QvRGBtoRGB(aSource, aBGR ? BGR_24 : RGB_24, Sizes{2, 3, 1, 0}, aBGR) {}
QV_RGB_CONVERTER_BODY(QvRGB16ToRGB24, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB24(d, Read565(s, f), mRedIndex, mBlueIndex);
})

QvRGB24ToRGB24::QvRGB24ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, aBGR ? BGR_24 : RGB_24, Sizes{3 * (aExtraBytes + 1), 3, aExtraBytes + 1, 0}, aBGR) {
}
// With one byte a component the pixel size stays at 3; what remains is to apply the filter and,
// for BGR_24, to swap red and blue.
QV_RGB_CONVERTER_BODY(QvRGB24ToRGB24, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB24(d, ReadBytes(s, mComponentSize, f), mRedIndex, mBlueIndex);
})

QvRGB32ToRGB24::QvRGB32ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, aBGR ? BGR_24 : RGB_24, Sizes{4 * (aExtraBytes + 1), 3, aExtraBytes + 1, 0}, aBGR) {
}
QvResult QvRGB32ToRGB24::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  // Wider components do not qualify for the shortcut, because their top bytes have to be picked
  // out by ReadBytes.
  if (mComponentSize == 1) {
    // An identity filter leaves the bytes as they are: the tables can be skipped.
    QvPixelConverterContext* lContext = GetContext();
    // This guard ends with the block, before ForEachPixel asks for a context itself when the
    // filter is not the identity.
    QvPixelConverterContextGuard lGuard(lContext);
    if (ContextFilter(*lContext, *this).IsIdentity()) {
      qv_rgb::RGB32ToRGB24(static_cast<const uint8_t*>(aSource), static_cast<uint8_t*>(aDestination), aCount,
                           mRedIndex);
      return QV_RESULT_OK;
    }
  }
  return ForEachPixel(
      aSource, aDestination, aCount,
      [&](const uint8_t* s, uint8_t* d, uint32_t, const QvRGBFilter& f, const QvPixelConverterContext&) {
        WriteRGB24(d, ReadBytes(s, mComponentSize, f), mRedIndex, mBlueIndex);
      });
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvRGB32ToRGB24)

QvRGB48ToRGB24::QvRGB48ToRGB24(const PixelTypeID& aSource, uint32_t aShift, bool aBGR)
    : QvRGBtoRGB(aSource, aBGR ? BGR_24 : RGB_24, Sizes{6, 3, 1, aShift}, aBGR) {}
QV_RGB_CONVERTER_BODY(QvRGB48ToRGB24, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB24(d, ReadWords(s, mShift, f), mRedIndex, mBlueIndex);
})

QvRGB64ToRGB24::QvRGB64ToRGB24(const PixelTypeID& aSource, uint32_t aShift, bool aBGR)
    : QvRGBtoRGB(aSource, aBGR ? BGR_24 : RGB_24, Sizes{8, 3, 1, aShift}, aBGR) {}
QV_RGB_CONVERTER_BODY(QvRGB64ToRGB24, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB24(d, ReadWords(s, mShift, f), mRedIndex, mBlueIndex);
})

// Each plane one byte a pixel: the destination pointer is the pixel's line inside the red plane.
QvRGB24ToRGB24Planar::QvRGB24ToRGB24Planar(const PixelTypeID& aSource, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, RGB_24 | PIXEL_TYPE_PLANAR, Sizes{3 * (aExtraBytes + 1), 3, aExtraBytes + 1, 0},
                 false) {}
QvResult QvRGB24ToRGB24Planar::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  uint8_t* lRed = static_cast<uint8_t*>(aDestination);
  // The per-pixel destination pointer is ignored: it advances three bytes a pixel, while each
  // plane is indexed by i, one byte a pixel.
  return ForEachPixel(
      aSource, aDestination, aCount,
      [&](const uint8_t* s, uint8_t*, uint32_t i, const QvRGBFilter& f, const QvPixelConverterContext& c) {
        const RGBValue lValue = ReadBytes(s, mComponentSize, f);
        lRed[i] = lValue.mRed;
        // Only the distance between planes is added, because lRed already points at the current
        // line of the red plane. With offsets 0, 1000 and 2000, pixel 5 goes to lRed[5],
        // lRed[1005] and lRed[2005].
        lRed[c.mPlaneOffsets[1] - c.mPlaneOffsets[0] + i] = lValue.mGreen;
        lRed[c.mPlaneOffsets[2] - c.mPlaneOffsets[0] + i] = lValue.mBlue;
      });
}
QV_PIXEL_CONVERTER_PIXEL_BY_LINE(QvRGB24ToRGB24Planar)

QvRGB16ToRGB32::QvRGB16ToRGB32(const PixelTypeID& aSource, bool aBGR)
    : QvRGBtoRGB(aSource, aBGR ? BGR_32 : RGB_32, Sizes{2, 4, 1, 0}, aBGR) {}
QV_RGB_CONVERTER_BODY(QvRGB16ToRGB32, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB32(d, Read565(s, f), mRedIndex, mBlueIndex, 0);
})

QvRGB24ToRGB32::QvRGB24ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, aBGR ? BGR_32 : RGB_32, Sizes{3 * (aExtraBytes + 1), 4, aExtraBytes + 1, 0}, aBGR) {
}
QV_RGB_CONVERTER_BODY(QvRGB24ToRGB32, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB32(d, ReadBytes(s, mComponentSize, f), mRedIndex, mBlueIndex, 0);
})

QvRGB32ToRGB32::QvRGB32ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes)
    : QvRGBtoRGB(aSource, aBGR ? BGR_32 : RGB_32, Sizes{4 * (aExtraBytes + 1), 4, aExtraBytes + 1, 0}, aBGR) {
}
// The fourth component bypasses the filter and is passed on by its top byte: s[3] with one byte a
// component, s[7] with two.
QV_RGB_CONVERTER_BODY(QvRGB32ToRGB32, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB32(d, ReadBytes(s, mComponentSize, f), mRedIndex, mBlueIndex, s[4 * mComponentSize - 1]);
})

QvRGB48ToRGB32::QvRGB48ToRGB32(const PixelTypeID& aSource, uint32_t aShift, bool aBGR)
    : QvRGBtoRGB(aSource, aBGR ? BGR_32 : RGB_32, Sizes{6, 4, 1, aShift}, aBGR) {}
QV_RGB_CONVERTER_BODY(QvRGB48ToRGB32, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB32(d, ReadWords(s, mShift, f), mRedIndex, mBlueIndex, 0);
})

QvRGB64ToRGB32::QvRGB64ToRGB32(const PixelTypeID& aSource, uint32_t aShift, bool aBGR)
    : QvRGBtoRGB(aSource, aBGR ? BGR_32 : RGB_32, Sizes{8, 4, 1, aShift}, aBGR) {}
// ReadWords takes the words at offsets 0, 2 and 4. The fourth word is not carried over, and 0 is
// passed in its place.
QV_RGB_CONVERTER_BODY(QvRGB64ToRGB32, {
  QV_UNUSED_PIXEL_ARGUMENTS;
  WriteRGB32(d, ReadWords(s, mShift, f), mRedIndex, mBlueIndex, 0);
})
