// The base of every converter between two pixel types: a whole area (with a caller's colour filter or
// the default one), one line step or one pixel. The area loop lives here and hands its geometry,
// flags, filter and current line to the line conversions through the calling thread's context.
#pragma once

#include "QvImgFlat.h"

#ifdef __cplusplus
#include "QvObject.h"

// What a Bayer area conversion prepares before its first line. It lives in the calling thread's
// context rather than in the converter, which every thread converting that pair shares: two displays
// of one pair at different widths or phases must not read each other's offsets.
struct QvBayerState {
  uint32_t mPhaseEven;            // phase number of the even source lines: 0 GRBG, 1 GBRG, 2 RGGB, 3 BGGR
  uint32_t mPhaseOdd;             // of the odd lines: 3 - mPhaseEven
  int32_t mNeighbourOffsets[36];  // nine groups of four, in samples (rows above, same, below x centre, left,
                                  // right)
  uint32_t mSourceWidth;          // samples in a source line: the vertical distance between neighbours
  uint32_t mLineCount;            // destination lines the area conversion converts
};

// The calling thread's conversion state, shared by the nested conversions of one outermost call.
struct QvPixelConverterContext {
  uint32_t mReferenceCount;
  uint32_t mSourceLineBytes;
  uint32_t mSourceHeight;
  uint32_t mDestinationStride;
  uint32_t mDestinationHeight;
  uint32_t mPlaneOffsets[3];
  uint32_t mFlags;
  const QvRGBFilter* mFilter;
  uint32_t mCurrentLine;
  // Where the area conversion in progress writes its first line, for converters whose line step
  // depends on the line's parity.
  const uint8_t* mDestinationStart;
  QvBayerState mBayer;
};

// Drops one reference to the calling thread's context; the last one clears it.
QV_EXPORT void ReleasePixelConverterContext(QvPixelConverterContext* aContext);

// Releases a context that a conversion took, also when the conversion is left by an exception.
class QV_EXPORT QvPixelConverterContextGuard {
 public:
  explicit QvPixelConverterContextGuard(QvPixelConverterContext* aContext)
      : mOwns(aContext != nullptr), mContext(aContext) {}
  ~QvPixelConverterContextGuard() { Release(); }
  QvPixelConverterContextGuard(const QvPixelConverterContextGuard&) = delete;
  QvPixelConverterContextGuard& operator=(const QvPixelConverterContextGuard&) = delete;

  void Release() {
    if (mOwns) {
      mOwns = false;
      ReleasePixelConverterContext(mContext);
    }
  }

 private:
  bool mOwns;
  QvPixelConverterContext* mContext;
};

class QV_EXPORT QvPixelConverter : public QvObject {
 public:
  static const uint32_t FLAG_INVERT_DEINTERLACER;  // 0x1: the field stored second fills the even lines
  static const uint32_t FLAG_BAYER_GRBG;           // 0x10, the phase taken when none is given
  static const uint32_t FLAG_BAYER_GBRG;           // 0x20
  static const uint32_t FLAG_BAYER_RGGB;           // 0x40
  static const uint32_t FLAG_BAYER_BGGR;           // 0x80
  static const uint32_t FLAG_BAYER_INTERPOLATE;    // 0x100

  virtual ~QvPixelConverter();

  virtual const PixelTypeID& GetSourceType() const;
  virtual const PixelTypeID& GetDestinationType() const;
  virtual uint32_t GetSourceByteSize(uint32_t aCount) const;
  virtual uint32_t GetSourceByteSize() const;
  virtual uint32_t GetDestinationByteSize(uint32_t aCount) const;
  virtual uint32_t GetDestinationByteSize() const;

 protected:
  virtual uint32_t GetPipeliningSize() const;
  virtual uint32_t GetLinesPerConvert() const;

 public:
  // Area conversion: aLines destination lines of aCount pixels each, every destination line followed by
  // aLineGap bytes left untouched. Stops at the first line conversion that fails and returns its code,
  // so that a caller never takes a partly converted image for a whole one.
  virtual QvResult Convert(const QvRGBFilter& aFilter, const void* aSource, uint32_t aSourceWidth,
                           uint32_t aSourceHeight, void* aDestination, uint32_t aDestinationWidth,
                           uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines, uint32_t aFlags,
                           uint32_t aLineGap) const;
  virtual QvResult Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight,
                           void* aDestination, uint32_t aDestinationWidth, uint32_t aDestinationHeight,
                           uint32_t aCount, uint32_t aLines, uint32_t aFlags, uint32_t aLineGap) const;
  // One line step of aCount pixels; the base answers QV_RESULT_NOT_SUPPORTED.
  virtual QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const;
  // One pixel; the base answers QV_RESULT_NOT_SUPPORTED.
  virtual QvResult Convert(const void* aSource, void* aDestination) const;

  // The filter an area conversion takes when the caller gives none.
  const QvRGBFilter& GetDefaultFilter() const;

 protected:
  // Registers the new converter with the factory when its pair is free.
  QvPixelConverter(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                   uint32_t aDestinationByteSize, uint32_t aPipeliningSize, uint32_t aLinesPerConvert);
  // A converter the factory never lists: its stand-in for a pair without one.
  struct Unlisted {};
  QvPixelConverter(Unlisted, const PixelTypeID& aSource, const PixelTypeID& aDestination);

  // The calling thread's context with one more reference; release it on every path.
  QvPixelConverterContext* GetContext() const;

 private:
  friend class QvComplexConverter;
  struct Record;

  QvPixelConverter(const QvPixelConverter&) = delete;
  QvPixelConverter& operator=(const QvPixelConverter&) = delete;

  // One pass of the area loop: lines k = 0, aStep, ... below aLimit, at most aCalls of them.
  QvResult ConvertLines(QvPixelConverterContext* aContext, const uint8_t* aSource, size_t aSourceAdvance,
                        uint8_t* aDestination, size_t aDestinationAdvance, uint32_t aStep, uint32_t aLimit,
                        uint32_t aCalls, uint32_t aCount) const;

  Record* mRecord;
};

// What the converter classes declare beside their constructors, written once. LINE: the destructor and
// the line step, the base's other conversions kept in view; LINE_AND_PIXEL: also the single pixel, which
// QV_PIXEL_CONVERTER_PIXEL_BY_LINE defines as a line step of one; AREA: an area conversion of their own.
#define QV_PIXEL_CONVERTER_LINE(Class) \
  ~Class() override;                   \
  using QvPixelConverter::Convert;     \
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;
#define QV_PIXEL_CONVERTER_LINE_AND_PIXEL(Class) \
  QV_PIXEL_CONVERTER_LINE(Class)                 \
  QvResult Convert(const void* aSource, void* aDestination) const override;
#define QV_PIXEL_CONVERTER_AREA                                                                            \
  QvResult Convert(const void* aSource, uint32_t aSourceWidth, uint32_t aSourceHeight, void* aDestination, \
                   uint32_t aDestinationWidth, uint32_t aDestinationHeight, uint32_t aCount,               \
                   uint32_t aLines, uint32_t aFlags, uint32_t aLineGap) const override;
// The definitions that go with LINE_AND_PIXEL: the destructor, and the pixel as a line step of one.
#define QV_PIXEL_CONVERTER_PIXEL_BY_LINE(Class)                            \
  Class::~Class() = default;                                               \
  QvResult Class::Convert(const void* aSource, void* aDestination) const { \
    return Convert(aSource, aDestination, 1);                              \
  }
#endif
