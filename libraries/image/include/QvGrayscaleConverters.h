// Converters from the monochrome camera formats: dual-tap reordering, unpacking of two samples packed
// in three bytes, 16-bit shifts, reduction to 8 bits and expansion of gray to the display formats.
// None reads the colour filter: gray values pass unchanged or through tables built once at load.
#pragma once

#include "QvPixelConverter.h"

#ifdef __cplusplus

// Dual-tap 8-bit lines reordered into one image; the tap kind comes from the source identifier.
class QV_EXPORT QvDualGrayscale8ToGrayscale8 : public QvPixelConverter {
 public:
  QvDualGrayscale8ToGrayscale8(const PixelTypeID& aSource, const PixelTypeID& aDestination);
  ~QvDualGrayscale8ToGrayscale8() override;

  using QvPixelConverter::Convert;
  // A reordered line can only be produced whole: with a tap layout the count becomes the source width.
  QV_PIXEL_CONVERTER_AREA
  // Whole pairs; the last pixel of an odd count is written only by a plain copy.
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;

 private:
  uint32_t mTapKind;
};

// Two samples of 10 or 12 bits in three bytes, to 16-bit pixels.
class QV_EXPORT QvGrayscale16PackedToGrayscale16 : public QvPixelConverter {
 public:
  QvGrayscale16PackedToGrayscale16(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                   int16_t aSecondShift, uint16_t aMask, int16_t aFirstShift);
  QV_PIXEL_CONVERTER_LINE(QvGrayscale16PackedToGrayscale16)
  QV_PIXEL_CONVERTER_AREA

  using QvPixelConverter::GetSourceByteSize;
  uint32_t GetSourceByteSize(uint32_t aCount) const override;

 private:
  uint32_t mTapKind;
  int16_t mSecondShift;
  uint16_t mMask;
  int16_t mFirstShift;
};

// Two packed samples to their top 8 bits.
class QV_EXPORT QvGrayscale16PackedToGrayscale8 : public QvPixelConverter {
 public:
  QvGrayscale16PackedToGrayscale8(const PixelTypeID& aSource, uint16_t aFirstShift, uint16_t aSecondShift);
  QV_PIXEL_CONVERTER_LINE(QvGrayscale16PackedToGrayscale8)
  QV_PIXEL_CONVERTER_AREA

  using QvPixelConverter::GetSourceByteSize;
  uint32_t GetSourceByteSize(uint32_t aCount) const override;

 private:
  uint32_t mTapKind;
  uint16_t mFirstShift;
  uint16_t mSecondShift;
};

// The common base of the packed-to-RGB converters; converts nothing itself.
class QV_EXPORT QvGrayscale16PackedToRGB : public QvPixelConverter {
 public:
  QvGrayscale16PackedToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                           uint32_t aSourceByteSize, uint32_t aDestinationByteSize, uint32_t aPipeliningSize,
                           uint16_t aFirstShift, uint16_t aSecondShift);
  ~QvGrayscale16PackedToRGB() override;

  using QvPixelConverter::GetSourceByteSize;
  uint32_t GetSourceByteSize(uint32_t aCount) const override;
  using QvPixelConverter::Convert;
  QV_PIXEL_CONVERTER_AREA

 protected:
  // Writes the 8-bit values of whole pairs in tap order through aWrite(destination pixel, value).
  template <class Write>
  void ForEachPixel(const void* aSource, uint32_t aCount, Write aWrite) const;

  uint32_t mTapKind;
  uint16_t mFirstShift;
  uint16_t mSecondShift;
};

class QV_EXPORT QvGrayscale16PackedToRGB16 : public QvGrayscale16PackedToRGB {
 public:
  QvGrayscale16PackedToRGB16(const PixelTypeID& aSource, uint16_t aFirstShift, uint16_t aSecondShift);
  QV_PIXEL_CONVERTER_LINE(QvGrayscale16PackedToRGB16)
};

class QV_EXPORT QvGrayscale16PackedToRGB24 : public QvGrayscale16PackedToRGB {
 public:
  QvGrayscale16PackedToRGB24(const PixelTypeID& aSource, bool aBGR, uint16_t aFirstShift,
                             uint16_t aSecondShift);
  QV_PIXEL_CONVERTER_LINE(QvGrayscale16PackedToRGB24)
};

class QV_EXPORT QvGrayscale16PackedToRGB32 : public QvGrayscale16PackedToRGB {
 public:
  QvGrayscale16PackedToRGB32(const PixelTypeID& aSource, bool aBGR, uint16_t aFirstShift,
                             uint16_t aSecondShift);
  QV_PIXEL_CONVERTER_LINE(QvGrayscale16PackedToRGB32)
};

// v >> shift.
class QV_EXPORT QvGrayscale16ToGrayscale16RightShift : public QvPixelConverter {
 public:
  QvGrayscale16ToGrayscale16RightShift(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                       uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16ToGrayscale16RightShift)

 private:
  uint32_t mShift;
};

// (v << shift) & 0xFFFF.
class QV_EXPORT QvGrayscale16ToGrayscale16LeftShift : public QvPixelConverter {
 public:
  QvGrayscale16ToGrayscale16LeftShift(const PixelTypeID& aSource, const PixelTypeID& aDestination,
                                      uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16ToGrayscale16LeftShift)

 private:
  uint32_t mShift;
};

// Low 8 bits of v >> shift.
class QV_EXPORT QvGrayscale16ToGrayscale8 : public QvPixelConverter {
 public:
  QvGrayscale16ToGrayscale8(const PixelTypeID& aSource, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16ToGrayscale8)

 private:
  uint32_t mShift;
};

// The high byte of a left-aligned sample.
class QV_EXPORT QvGrayscale16NormalizedToGrayscale8 : public QvPixelConverter {
 public:
  explicit QvGrayscale16NormalizedToGrayscale8(const PixelTypeID& aSource);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16NormalizedToGrayscale8)
};

// Through the 5-6-5 table of 10, 12 or 14 bits (shift 2, 4, 6). Any other shift has no table: the
// conversion writes nothing and answers QV_RESULT_NOT_SUPPORTED rather than success.
class QV_EXPORT QvGrayscale16ToRGB16 : public QvPixelConverter {
 public:
  QvGrayscale16ToRGB16(const PixelTypeID& aSource, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16ToRGB16)

 private:
  uint32_t mShift;
};

class QV_EXPORT QvGrayscale16ToRGB24 : public QvPixelConverter {
 public:
  QvGrayscale16ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16ToRGB24)

 private:
  uint32_t mShift;
};

// Through the 32-bit table of 10, 12 or 14 bits (shift 2, 4, 6). Any other shift has no table: the
// conversion writes nothing and answers QV_RESULT_NOT_SUPPORTED rather than success.
class QV_EXPORT QvGrayscale16ToRGB32 : public QvPixelConverter {
 public:
  QvGrayscale16ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale16ToRGB32)

 private:
  uint32_t mShift;
};

// The gray value is the last byte of a sample of extra + 1 bytes.
class QV_EXPORT QvGrayscale8ToRGB16 : public QvPixelConverter {
 public:
  QvGrayscale8ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale8ToRGB16)

 private:
  uint32_t mSampleSize;
};

class QV_EXPORT QvGrayscale8ToRGB24 : public QvPixelConverter {
 public:
  QvGrayscale8ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale8ToRGB24)
  // A progressive image without line gaps, converted whole, is one line as long as the image.
  QV_PIXEL_CONVERTER_AREA

 private:
  uint32_t mSampleSize;
};

class QV_EXPORT QvGrayscale8ToRGB32 : public QvPixelConverter {
 public:
  QvGrayscale8ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvGrayscale8ToRGB32)
  // A progressive image without line gaps, converted whole, is one line as long as the image.
  QV_PIXEL_CONVERTER_AREA

 private:
  uint32_t mSampleSize;
};
#endif
