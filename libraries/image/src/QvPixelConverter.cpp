/*
 * Base for pixel converters: it keeps each converter's formats and sizes and breaks an area
 * conversion into line conversions that derived classes supply. The area call fills a per-thread
 * context with strides, flags, plane offsets and a filter, then ConvertLines advances the pointers
 * and calls the line conversion. Nested calls on one thread share that context through its
 * reference count, and the last release resets it. Ordinary construction also registers the
 * converter with the factory if its pair of types is still free.
 */
#include "QvPixelConverter.h"

#include "ConverterContext.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"

// The flags are separate bits and can be combined. The four Bayer patterns fill the 0xF0 group
// that Convert tests as a whole, so a new flag must stay outside that mask unless it names a
// pattern.
const uint32_t QvPixelConverter::FLAG_INVERT_DEINTERLACER = 0x1;
const uint32_t QvPixelConverter::FLAG_BAYER_GRBG = 0x10;
const uint32_t QvPixelConverter::FLAG_BAYER_GBRG = 0x20;
const uint32_t QvPixelConverter::FLAG_BAYER_RGGB = 0x40;
const uint32_t QvPixelConverter::FLAG_BAYER_BGGR = 0x80;
const uint32_t QvPixelConverter::FLAG_BAYER_INTERPOLATE = 0x100;

// Filled once by the constructor and owned by the converter. The byte sizes are for one pixel, and
// mLinesPerConvert is how many lines one line conversion advances.
struct QvPixelConverter::Record {
  PixelTypeID mSource;
  PixelTypeID mDestination;
  uint32_t mSourceByteSize;
  uint32_t mDestinationByteSize;
  uint32_t mPipeliningSize;
  uint32_t mLinesPerConvert;
};

namespace {

// One context per thread, kept with its reference count: line conversions take it several times a
// line, and nothing but its own thread ever sees it, so it needs no map and no lock.
thread_local QvPixelConverterContext tContext{};

// The tables are built on the first call and last until the program ends, so their addresses can
// be kept in a context. Any width not listed, such as 24, gets the 16-bit table.
const QvRGBFilter& DefaultFilter(uint32_t aBitSize) {
  static const QvRGBFilter s8(8), s10(10), s12(12), s14(14), s16(16);
  switch (aBitSize) {
    case 8:
      return s8;
    case 10:
      return s10;
    case 12:
      return s12;
    case 14:
      return s14;
    default:
      return s16;
  }
}

}  // namespace

// Must run on the thread that took the context. The count is tested again after the assertion so
// that an unmatched release cannot take it below zero. At zero the whole context is replaced,
// dropping the filter, strides and flags together.
void ReleasePixelConverterContext(QvPixelConverterContext* aContext) {
  QV_ASSERT(aContext == &tContext && aContext->mReferenceCount > 0);
  if (aContext->mReferenceCount > 0 && --aContext->mReferenceCount == 0)
    *aContext = QvPixelConverterContext{};
}

QvPixelConverter::QvPixelConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                   uint32_t aSourceByteSize, uint32_t aDestinationByteSize,
                                   uint32_t aPipeliningSize, uint32_t aLinesPerConvert)
    : mRecord(new Record{aSource, aDestination, aSourceByteSize, aDestinationByteSize, aPipeliningSize,
                         aLinesPerConvert}) {
  // The first converter for a pair keeps its registration; a later one still works through its own
  // object. The derived part does not exist yet at this point, so registration cannot rely on
  // derived overrides.
  if (!QvPixelTypeFactory::HasConverter(aSource, aDestination))
    QvPixelTypeFactory::RegisterPixelConverter(*this);
}

// Leaves the factory untouched. With both pixel sizes at 0, the base size functions answer 0 for
// any count.
QvPixelConverter::QvPixelConverter(Unlisted, const PixelTypeID& aSource, const PixelTypeID& aDestination)
    : mRecord(new Record{aSource, aDestination, 0, 0, 1, 1}) {}

QvPixelConverter::~QvPixelConverter() { delete mRecord; }

const PixelTypeID& QvPixelConverter::GetSourceType() const { return mRecord->mSource; }
const PixelTypeID& QvPixelConverter::GetDestinationType() const { return mRecord->mDestination; }
// Convert derives its source line length from this. QvIdentityConverter replaces it for packed
// pairs, where two pixels share a byte and a plain product would be too large.
uint32_t QvPixelConverter::GetSourceByteSize(uint32_t aCount) const {
  return aCount * mRecord->mSourceByteSize;
}
uint32_t QvPixelConverter::GetSourceByteSize() const { return mRecord->mSourceByteSize; }
uint32_t QvPixelConverter::GetDestinationByteSize(uint32_t aCount) const {
  return aCount * mRecord->mDestinationByteSize;
}
uint32_t QvPixelConverter::GetDestinationByteSize() const { return mRecord->mDestinationByteSize; }
uint32_t QvPixelConverter::GetPipeliningSize() const { return mRecord->mPipeliningSize; }
uint32_t QvPixelConverter::GetLinesPerConvert() const { return mRecord->mLinesPerConvert; }

// Each call needs one matching release on the same thread, or the context keeps its old values for
// later conversions.
QvPixelConverterContext* TakePixelConverterContext() {
  ++tContext.mReferenceCount;
  return &tContext;
}

QvPixelConverterContext* QvPixelConverter::GetContext() const { return TakePixelConverterContext(); }

const QvRGBFilter& QvPixelConverter::GetDefaultFilter() const {
  // A source that is not registered, or whose samples sit at the top of 16 bits, gets the 16-bit
  // filter: a narrower table would be indexed past its end.
  const PixelTypeID& lSource = GetSourceType();
  if ((lSource & PIXEL_TYPE_NORMALIZED) != 0 || !QvPixelTypeFactory::HasPixelType(lSource)) {
    return DefaultFilter(16);
  }
  return DefaultFilter(QvPixelTypeFactory::GetPixelType(lSource).GetPixelBitSize());
}

// Stores the filter before entering the ordinary area conversion, which keeps a filter it finds
// and chooses a default only when there is none.
QvResult QvPixelConverter::Convert(const QvRGBFilter& aFilter, const void* aSource, uint32_t aSourceWidth,
                                   uint32_t aSourceHeight, void* aDestination, uint32_t aDestinationWidth,
                                   uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                   uint32_t aFlags, uint32_t aLineGap) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  lContext->mFilter = &aFilter;
  return Convert(aSource, aSourceWidth, aSourceHeight, aDestination, aDestinationWidth, aDestinationHeight,
                 aCount, aLines, aFlags, aLineGap);
}

// k counts destination lines and aCalls limits the source lines read; whichever runs out first
// ends the pass. With aStep 2 and aLimit 5, k takes 0, 2 and 4, making three calls. The first
// failure stops the pass and leaves earlier lines written.
QvResult QvPixelConverter::ConvertLines(QvPixelConverterContext* aContext, const uint8_t* aSource,
                                        size_t aSourceAdvance, uint8_t* aDestination,
                                        size_t aDestinationAdvance, uint32_t aStep, uint32_t aLimit,
                                        uint32_t aCalls, uint32_t aCount) const {
  for (uint32_t k = 0; k < aLimit && aCalls > 0; k += aStep, --aCalls) {
    aContext->mCurrentLine = k;
    const QvResult lResult = Convert(aSource, aDestination, aCount);
    if (lResult != QV_RESULT_OK) return lResult;
    aSource += aSourceAdvance;
    aDestination += aDestinationAdvance;
  }
  return QV_RESULT_OK;
}

QvResult QvPixelConverter::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                                   void* aDestination, uint32_t aDestinationWidth,
                                   uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                   uint32_t aFlags, uint32_t aLineGap) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  if (lContext->mFilter == nullptr) lContext->mFilter = &GetDefaultFilter();
  // With no Bayer pattern given, GRBG is assumed; interpolation alone, 0x100, becomes 0x110.
  if ((aFlags & 0xF0) == 0) aFlags |= FLAG_BAYER_GRBG;

  const PixelTypeID& lSourceType = GetSourceType();
  const PixelTypeID& lDestinationType = GetDestinationType();
  // Line lengths come from the full image widths, not from aCount, so a narrower area still steps
  // to the right next line. Only the destination has a gap: 10 pixels of 3 bytes with a gap of 2
  // give a stride of 32.
  lContext->mSourceLineBytes = GetSourceByteSize(aSourceWidth);
  lContext->mSourceHeight = aSourceHeight;
  lContext->mDestinationStride = GetDestinationByteSize(aDestinationWidth) + aLineGap;
  lContext->mDestinationHeight = aDestinationHeight;
  lContext->mFlags = aFlags;
  // Splitting interleaved pixels into planes needs three start offsets. For a 640 by 480
  // destination they are 0, 307200 and 614400.
  if ((lDestinationType & PIXEL_TYPE_PLANAR) != 0 && (lSourceType & PIXEL_TYPE_PLANAR) == 0) {
    const uint32_t lPlane = aDestinationWidth * aDestinationHeight;
    lContext->mPlaneOffsets[0] = 0;
    lContext->mPlaneOffsets[1] = lPlane;
    lContext->mPlaneOffsets[2] = 2 * lPlane;
    lContext->mDestinationStride = aSourceWidth;
  }

  const uint8_t* lSource = static_cast<const uint8_t*>(aSource);
  uint8_t* lDestination = static_cast<uint8_t*>(aDestination);
  const size_t lSourceLine = lContext->mSourceLineBytes;
  const size_t lStride = lContext->mDestinationStride;
  QvResult lResult;
  if ((lSourceType & PIXEL_TYPE_INTERLACED) != 0) {
    // The first field holds (height + 1) / 2 lines, the second the rest. Each pass fills every other
    // destination line from one field and stops at the end of its field or below aLines, so an odd
    // height or line count reads and writes nothing beyond the images.
    const uint32_t lFirstLines = (aSourceHeight + 1) / 2;
    // A height of 5 gives 3 lines in the first field and 2 in the second, which then starts 3
    // source lines in.
    const uint32_t lSecondLines = aSourceHeight / 2;
    const uint8_t* lSecondField = lSource + lSourceLine * lFirstLines;
    const bool lInvert = (aFlags & FLAG_INVERT_DEINTERLACER) != 0;
    lResult = ConvertLines(lContext, lInvert ? lSecondField : lSource, lSourceLine, lDestination, 2 * lStride,
                           2, aLines, lInvert ? lSecondLines : lFirstLines, aCount);
    // The test for aLines keeps aLines - 1 from wrapping to the largest value when no lines are
    // asked for. The pass starts one stride down to fill the odd lines.
    if (lResult == QV_RESULT_OK && aLines > 0) {
      lResult = ConvertLines(lContext, lInvert ? lSource : lSecondField, lSourceLine, lDestination + lStride,
                             2 * lStride, 2, aLines - 1, lInvert ? lFirstLines : lSecondLines, aCount);
    }
  } else {
    uint32_t lStep = GetLinesPerConvert();
    // A step of 0 would leave k and both pointers where they are and convert the first line over
    // and over.
    if (lStep == 0) lStep = 1;
    // There is no field to run out of here, so the call limit is set out of reach and aLines alone
    // ends the loop.
    lResult = ConvertLines(lContext, lSource, lStep * lSourceLine, lDestination, lStep * lStride, lStep,
                           aLines, UINT32_MAX, aCount);
  }
  // An outer reference may keep the context alive after this call, and the caller's filter may be
  // gone by the next conversion, so the pointer is dropped here.
  lContext->mFilter = nullptr;
  return lResult;
}

// Fallback for converters without a line version. An area conversion then fails on its first line,
// though one with aLines at 0 still succeeds because no line is tried.
QvResult QvPixelConverter::Convert(const void*, void*, uint32_t) const { return QV_RESULT_NOT_SUPPORTED; }
QvResult QvPixelConverter::Convert(const void*, void*) const { return QV_RESULT_NOT_SUPPORTED; }
