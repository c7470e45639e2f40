/*
 * Converts Bayer mosaics with 8-bit or 16-bit samples to RGB or BGR pixels, by replicating cells
 * or by interpolating. An area conversion goes through ConvertArea, which prepares the phase and
 * neighbour table in the context's Bayer state, runs the base class's area conversion and puts the
 * earlier state back. The line form of Convert picks the method from the interpolate flag in the
 * context. The bodies generated by the two macros then pass the line, the context and the class's
 * packing to ReplicateBayerLines or to one of the InterpolateBayerLine functions.
 */
#include "QvBayerConverters.h"

#include "BayerInterpolate.h"
#include "BayerPrivate.h"
#include "BayerReplicate.h"
#include "QvPixelTypeID.h"
#include "QvRGBFilter.h"

namespace {

// A copy of the state ConvertArea prepared last on this thread. It outlives the conversion,
// whereas the context's own state is put back at the end.
thread_local QvBayerState tLastPrepared{};

// Restores the caller's Bayer state when an area conversion ends, however it ends: a Bayer conversion
// nested in another one must not leave its table behind.
class SavedBayerState {
 public:
  // Copies the state on entry, so it has to be built before PrepareBayerState overwrites that
  // state. It keeps a reference to the context, which must outlive it.
  explicit SavedBayerState(QvPixelConverterContext& aContext) : mContext(aContext), mSaved(aContext.mBayer) {}
  ~SavedBayerState() { mContext.mBayer = mSaved; }
  // A copy would write the saved state back a second time, perhaps over a newer one.
  SavedBayerState(const SavedBayerState&) = delete;
  SavedBayerState& operator=(const SavedBayerState&) = delete;

 private:
  QvPixelConverterContext& mContext;
  QvBayerState mSaved;
};

// Bits 4 to 7. ConvertArea adds the converter's default flag only when all four are clear, so a
// bit the caller sets there wins: 0x10 stays as it is, while 0x01 gets the default added.
constexpr uint32_t kPhaseFlags = 0xF0;

// Replication fills both lines of a cell at once, interpolation one line. The answer follows the
// context's flags at the time of the call and must agree with the choice made in the line form of
// Convert, which tests the same flag.
uint32_t LinesPerConvert(QvPixelConverterContext* aContext) {
  QvPixelConverterContextGuard lGuard(aContext);
  return (aContext->mFlags & QvPixelConverter::FLAG_BAYER_INTERPOLATE) != 0 ? 1 : 2;
}

// The preparation both bases share, around the base area conversion.
template <class Converter>
QvResult ConvertArea(const Converter& aConverter, QvPixelConverterContext* aContext, uint32_t aDefaultFlag,
                     const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight, void* aDestination,
                     uint32_t aDestinationWidth, uint32_t aDestinationHeight, uint32_t aCount,
                     uint32_t aLines, uint32_t aFlags, uint32_t aLineGap) {
  // Declared before lSaved and so destroyed after it: the Bayer state is put back while this guard
  // is still in place.
  QvPixelConverterContextGuard lGuard(aContext);
  const SavedBayerState lSaved(*aContext);
  // Done before the state is prepared, and the completed flags also go on to the base conversion,
  // so both see the same phase.
  if ((aFlags & kPhaseFlags) == 0) aFlags |= aDefaultFlag;
  PrepareBayerState(aContext->mBayer, aFlags, aSourceWidth, aLines);
  tLastPrepared = aContext->mBayer;
  // The qualified name switches off virtual dispatch. A plain Convert call would reach the derived
  // class's area form, which calls ConvertArea again without end.
  return aConverter.QvPixelConverter::Convert(aSource, aSourceWidth, aSourceHeight, aDestination,
                                              aDestinationWidth, aDestinationHeight, aCount, aLines, aFlags,
                                              aLineGap);
}

// The order is chosen at run time from the converter's mBGR, which its constructor sets from the
// same argument as the destination type, so type and byte order agree.
BayerPacking Packing24(bool aBGR) { return aBGR ? BayerPacking::BGR24 : BayerPacking::RGB24; }
BayerPacking Packing32(bool aBGR) { return aBGR ? BayerPacking::BGR32 : BayerPacking::RGB32; }

// The interpolating bodies run under the calling thread's context; whatever they throw becomes 33.
template <class Body>
QvResult Interpolate(QvPixelConverterContext* aContext, Body aBody) {
  // Built outside the try block, so only exceptions from the body itself are turned into a result
  // code. A body that returns normally counts as success.
  QvPixelConverterContextGuard lGuard(aContext);
  try {
    aBody(*aContext);
  } catch (...) {
    return QV_RESULT_UNEXPECTED_EXCEPTION;
  }
  return QV_RESULT_OK;
}

// A filter set in the context takes precedence over the converter's default. The result is a
// reference, valid only as long as the filter it came from.
const QvRGBFilter& FilterOf(const QvPixelConverterContext& aContext, const QvPixelConverter& aConverter) {
  return aContext.mFilter != nullptr ? *aContext.mFilter : aConverter.GetDefaultFilter();
}

}  // namespace

// Fills the state for one area conversion from its flags and size. The flags are tested in a fixed
// order, so when several are set the first match wins, and with none set the phase is 0, GRBG.
void PrepareBayerState(QvBayerState& aState, uint32_t aFlags, uint32_t aWidth, uint32_t aLines) {
  aState.mPhaseEven = 0;
  if ((aFlags & QvPixelConverter::FLAG_BAYER_GRBG) != 0)
    aState.mPhaseEven = 0;
  else if ((aFlags & QvPixelConverter::FLAG_BAYER_GBRG) != 0)
    aState.mPhaseEven = 1;
  else if ((aFlags & QvPixelConverter::FLAG_BAYER_RGGB) != 0)
    aState.mPhaseEven = 2;
  else if ((aFlags & QvPixelConverter::FLAG_BAYER_BGGR) != 0)
    aState.mPhaseEven = 3;
  // An odd line sees the pattern one row down, which pairs the phases as 0 with 3 and 1 with 2.
  // GRBG has the rows G R and B G; starting from the second row they read B G, G R, which is BGGR.
  aState.mPhaseOdd = 3 - aState.mPhaseEven;
  // Nine groups of four: rows above, same, below; within each the centre, left and right columns.
  const int32_t lWidth = int32_t(aWidth);
  // The width is made signed first, because negating the unsigned value would wrap instead of
  // pointing to the line above.
  const int32_t lRows[3] = {-lWidth, 0, lWidth};
  const int32_t lColumns[3] = {0, -1, 1};
  // Each group holds four offsets two columns apart, the distance between samples of one colour in
  // a line. Example for width 640: row 0, column 1, k 2 fills index (0 * 3 + 1) * 4 + 2 = 6 with
  // -640 - 1 + 4 = -637. The three loops fill 36 entries.
  for (int lRow = 0; lRow < 3; ++lRow)
    for (int lColumn = 0; lColumn < 3; ++lColumn)
      for (int k = 0; k < 4; ++k)
        aState.mNeighbourOffsets[(lRow * 3 + lColumn) * 4 + k] = lRows[lRow] + lColumns[lColumn] + 2 * k;
  aState.mSourceWidth = aWidth;
  aState.mLineCount = aLines;
}

// Refers to the calling thread's own copy, so another thread's conversions do not show here, and
// the next area conversion on this thread changes what the reference sees.
const QvBayerState& LastPreparedBayerState() { return tLastPrepared; }

// ---- 16-bit containers ----

QvBayerRGB16ToRGB::QvBayerRGB16ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                     uint32_t aSourceByteSize, uint32_t aDestinationByteSize,
                                     uint32_t aPipeliningSize, bool aBGR, uint32_t aShift,
                                     uint32_t aDefaultBayerFlag)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize, aDestinationByteSize, aPipeliningSize, 1),
      mBGR(aBGR),
      mShift(aShift),
      mDefaultBayerFlag(aDefaultBayerFlag) {}

QvBayerRGB16ToRGB::~QvBayerRGB16ToRGB() = default;

uint32_t QvBayerRGB16ToRGB::GetLinesPerConvert() const { return LinesPerConvert(GetContext()); }

QvResult QvBayerRGB16ToRGB::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                                    void* aDestination, uint32_t aDestinationWidth,
                                    uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                    uint32_t aFlags, uint32_t aLineGap) const {
  // The context and the default phase flag are the only things added; the 8-bit base class makes
  // the same call, so a change to the preparation belongs in ConvertArea.
  return ConvertArea(*this, GetContext(), mDefaultBayerFlag, aSource, aSourceWidth, aSourceHeight,
                     aDestination, aDestinationWidth, aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

// Converts by the method the context's flags ask for. It prepares no Bayer state itself and works
// with whatever the context holds. The replicating and interpolating bodies build a guard on the
// context again, so guards must be able to nest.
QvResult QvBayerRGB16ToRGB::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  if ((lContext->mFlags & FLAG_BAYER_INTERPOLATE) != 0)
    return ConvertLineInterpolated(aSource, aDestination, aCount);
  return ConvertLineReplicated(aSource, aDestination, aCount);
}

// The numbers are source bytes, destination bytes and pipelining size. The packing has a single
// component order here, so aBGR is fixed to false.
QvBayerRGB16ToRGB16::QvBayerRGB16ToRGB16(const PixelTypeID& aSource, unsigned int aShift,
                                         uint32_t aDefaultBayerFlag)
    : QvBayerRGB16ToRGB(aSource, RGB_16, 2, 2, 8, false, aShift, aDefaultBayerFlag) {}
QvBayerRGB16ToRGB16::~QvBayerRGB16ToRGB16() = default;

// The pipelining size is 2 here, while the other 16-bit converters pass 8.
QvBayerRGB16ToRGB24::QvBayerRGB16ToRGB24(const PixelTypeID& aSource, bool aBGR, unsigned int aShift,
                                         uint32_t aDefaultBayerFlag)
    : QvBayerRGB16ToRGB(aSource, aBGR ? BGR_24 : RGB_24, 2, 3, 2, aBGR, aShift, aDefaultBayerFlag) {}
QvBayerRGB16ToRGB24::~QvBayerRGB16ToRGB24() = default;

QvBayerRGB16ToRGB32::QvBayerRGB16ToRGB32(const PixelTypeID& aSource, bool aBGR, unsigned int aShift,
                                         uint32_t aDefaultBayerFlag)
    : QvBayerRGB16ToRGB(aSource, aBGR ? BGR_32 : RGB_32, 2, 4, 8, aBGR, aShift, aDefaultBayerFlag) {}
QvBayerRGB16ToRGB32::~QvBayerRGB16ToRGB32() = default;

// The shift is 0, so components keep their full 16 bits in the 6-byte pixel. aNormalized changes
// only the destination type; the line bodies do the same work either way.
QvBayerRGB16ToRGB48::QvBayerRGB16ToRGB48(const PixelTypeID& aSource, bool aNormalized,
                                         uint32_t aDefaultBayerFlag)
    : QvBayerRGB16ToRGB(aSource, aNormalized ? (RGB_48 | PIXEL_TYPE_NORMALIZED) : RGB_48, 2, 6, 8, false, 0,
                        aDefaultBayerFlag) {}
QvBayerRGB16ToRGB48::~QvBayerRGB16ToRGB48() = default;

// Defines both line bodies of a 16-bit class, with samples fixed at two bytes and mShift applied.
// The replicating body returns the result of ReplicateBayerLines directly and lets exceptions
// through, unlike the interpolating one, which Interpolate wraps.
#define QV_BAYER16_BODIES(Class, Packing)                                                                   \
  QvResult Class::ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const {   \
    QvPixelConverterContext* lContext = GetContext();                                                       \
    QvPixelConverterContextGuard lGuard(lContext);                                                          \
    const BayerSamples lSamples{true, mShift, 2};                                                           \
    return ReplicateBayerLines(*lContext, FilterOf(*lContext, *this), static_cast<const uint8_t*>(aSource), \
                               static_cast<uint8_t*>(aDestination), aCount, lSamples, Packing);             \
  }                                                                                                         \
  QvResult Class::ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const { \
    return Interpolate(GetContext(), [&](const QvPixelConverterContext& aContext) {                         \
      InterpolateBayerLine16(aContext, static_cast<const uint8_t*>(aSource),                                \
                             static_cast<uint8_t*>(aDestination), aCount, mShift, Packing);                 \
    });                                                                                                     \
  }

// The packing argument is pasted into the member functions, so Packing24(mBGR) is evaluated at
// each call with the object's own mBGR.
QV_BAYER16_BODIES(QvBayerRGB16ToRGB16, BayerPacking::RGB16)
QV_BAYER16_BODIES(QvBayerRGB16ToRGB24, Packing24(mBGR))
QV_BAYER16_BODIES(QvBayerRGB16ToRGB32, Packing32(mBGR))
QV_BAYER16_BODIES(QvBayerRGB16ToRGB48, BayerPacking::RGB48)

// ---- 8-bit samples ----

QvBayerRGB8ToRGB::QvBayerRGB8ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                   uint32_t aSourceByteSize, uint32_t aDestinationByteSize,
                                   uint32_t aPipeliningSize, bool aBGR, uint32_t aExtraBytes,
                                   uint32_t aDefaultBayerFlag)
    : QvPixelConverter(aSource, aDestination, aSourceByteSize * (aExtraBytes + 1), aDestinationByteSize,
                       aPipeliningSize, 1),
      mBGR(aBGR),
      mSampleBytes(aExtraBytes + 1),
      mDefaultBayerFlag(aDefaultBayerFlag) {}

QvBayerRGB8ToRGB::~QvBayerRGB8ToRGB() = default;

uint32_t QvBayerRGB8ToRGB::GetLinesPerConvert() const { return LinesPerConvert(GetContext()); }

QvResult QvBayerRGB8ToRGB::Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                                   void* aDestination, uint32_t aDestinationWidth,
                                   uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                   uint32_t aFlags, uint32_t aLineGap) const {
  return ConvertArea(*this, GetContext(), mDefaultBayerFlag, aSource, aSourceWidth, aSourceHeight,
                     aDestination, aDestinationWidth, aDestinationHeight, aCount, aLines, aFlags, aLineGap);
}

// Same choice as in the 16-bit class: the flag comes from the context, not from the converter, so
// one converter can serve both methods.
QvResult QvBayerRGB8ToRGB::Convert(const void* aSource, void* aDestination, uint32_t aCount) const {
  QvPixelConverterContext* lContext = GetContext();
  QvPixelConverterContextGuard lGuard(lContext);
  if ((lContext->mFlags & FLAG_BAYER_INTERPOLATE) != 0)
    return ConvertLineInterpolated(aSource, aDestination, aCount);
  return ConvertLineReplicated(aSource, aDestination, aCount);
}

// The source size of 1 is multiplied in the base constructor by aExtraBytes + 1. With one extra
// byte the source pixel takes 2 bytes and mSampleBytes is 2, which keeps the base class's stepping
// and the line bodies in agreement.
QvBayerRGB8ToRGB16::QvBayerRGB8ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes,
                                       uint32_t aDefaultBayerFlag)
    : QvBayerRGB8ToRGB(aSource, RGB_16, 1, 2, 8, false, aExtraBytes, aDefaultBayerFlag) {}
QvBayerRGB8ToRGB16::~QvBayerRGB8ToRGB16() = default;

QvBayerRGB8ToRGB24::QvBayerRGB8ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes,
                                       uint32_t aDefaultBayerFlag)
    : QvBayerRGB8ToRGB(aSource, aBGR ? BGR_24 : RGB_24, 1, 3, 8, aBGR, aExtraBytes, aDefaultBayerFlag) {}
QvBayerRGB8ToRGB24::~QvBayerRGB8ToRGB24() = default;

QvBayerRGB8ToRGB32::QvBayerRGB8ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes,
                                       uint32_t aDefaultBayerFlag)
    : QvBayerRGB8ToRGB(aSource, aBGR ? BGR_32 : RGB_32, 1, 4, 8, aBGR, aExtraBytes, aDefaultBayerFlag) {}
QvBayerRGB8ToRGB32::~QvBayerRGB8ToRGB32() = default;

// The 8-bit counterpart: the shift is 0 and the distance between samples comes from mSampleBytes,
// so bytes that follow a sample are stepped over. mSampleBytes goes to both methods, which must
// read the same layout.
#define QV_BAYER8_BODIES(Class, Packing)                                                                    \
  QvResult Class::ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const {   \
    QvPixelConverterContext* lContext = GetContext();                                                       \
    QvPixelConverterContextGuard lGuard(lContext);                                                          \
    const BayerSamples lSamples{false, 0, mSampleBytes};                                                    \
    return ReplicateBayerLines(*lContext, FilterOf(*lContext, *this), static_cast<const uint8_t*>(aSource), \
                               static_cast<uint8_t*>(aDestination), aCount, lSamples, Packing);             \
  }                                                                                                         \
  QvResult Class::ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const { \
    return Interpolate(GetContext(), [&](const QvPixelConverterContext& aContext) {                         \
      InterpolateBayerLine8(aContext, static_cast<const uint8_t*>(aSource),                                 \
                            static_cast<uint8_t*>(aDestination), aCount, mSampleBytes, Packing);            \
    });                                                                                                     \
  }

// There is no 48-bit class for 8-bit samples, so three classes get bodies here against four above.
QV_BAYER8_BODIES(QvBayerRGB8ToRGB16, BayerPacking::RGB16)
QV_BAYER8_BODIES(QvBayerRGB8ToRGB24, Packing24(mBGR))
QV_BAYER8_BODIES(QvBayerRGB8ToRGB32, Packing32(mBGR))
