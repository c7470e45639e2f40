// Converters from Bayer mosaics (one colour sample per pixel, in 2 x 2 cells of two greens, one red and
// one blue) to the RGB pixel types. Two methods, chosen per area conversion by FLAG_BAYER_INTERPOLATE:
// without it each 2 x 2 cell is replicated into two pixels on two lines, with it every pixel takes the
// mean of its 3 x 3 neighbourhood. The phase of the mosaic comes from the flags (FLAG_BAYER_GRBG,
// _GBRG, _RGGB, _BGGR, the first present wins), else from the converter's default phase.
//
// The converters are shared by every thread that converts their pair: everything a conversion prepares
// lives in the calling thread's conversion context.
#pragma once

#include "QvPixelConverter.h"

#ifdef __cplusplus

// Samples in 16-bit little-endian containers (10- and 12-bit samples in the low bits; normalized
// samples fill the top bits and go to RGB_48 only). Components are the 16-bit filter table values,
// shifted right by the shift (2 for 10 bits, 4 for 12 bits) for 8-bit components.
class QV_EXPORT QvBayerRGB16ToRGB : public QvPixelConverter {
 public:
  QvBayerRGB16ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                    uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR, uint32_t aShift,
                    uint32_t aDefaultBayerFlag);
  ~QvBayerRGB16ToRGB() override;

  // 1 while the calling thread converts with FLAG_BAYER_INTERPOLATE, else 2.
  uint32_t GetLinesPerConvert() const override;

  using QvPixelConverter::Convert;
  QV_PIXEL_CONVERTER_AREA
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;

  bool IsBGR() const { return mBGR; }
  uint32_t GetShift() const { return mShift; }
  uint32_t GetDefaultBayerFlag() const { return mDefaultBayerFlag; }

 protected:
  // Two source lines (the even one first) into two destination lines; 18 without a phase flag.
  virtual QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const = 0;
  // One source line into one destination line.
  virtual QvResult ConvertLineInterpolated(const void* aSource, void* aDestination,
                                           uint32_t aCount) const = 0;

  bool mBGR;
  uint32_t mShift;
  uint32_t mDefaultBayerFlag;
};

// 8-bit samples, or the last (most significant) byte of wider little-endian samples.
class QV_EXPORT QvBayerRGB8ToRGB : public QvPixelConverter {
 public:
  // The source pixel byte size is aSourceByteSize x (aExtraBytes + 1).
  QvBayerRGB8ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                   uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR, uint32_t aExtraBytes,
                   uint32_t aDefaultBayerFlag);
  ~QvBayerRGB8ToRGB() override;

  uint32_t GetLinesPerConvert() const override;

  using QvPixelConverter::Convert;
  QV_PIXEL_CONVERTER_AREA
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;

  bool IsBGR() const { return mBGR; }
  uint32_t GetSampleBytes() const { return mSampleBytes; }
  uint32_t GetDefaultBayerFlag() const { return mDefaultBayerFlag; }

 protected:
  virtual QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const = 0;
  virtual QvResult ConvertLineInterpolated(const void* aSource, void* aDestination,
                                           uint32_t aCount) const = 0;

  bool mBGR;
  uint32_t mSampleBytes;
  uint32_t mDefaultBayerFlag;
};

class QV_EXPORT QvBayerRGB16ToRGB16 : public QvBayerRGB16ToRGB {
 public:
  QvBayerRGB16ToRGB16(const PixelTypeID& aSource, unsigned int aShift, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB16ToRGB16() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

// BGR_24 when aBGR, else RGB_24.
class QV_EXPORT QvBayerRGB16ToRGB24 : public QvBayerRGB16ToRGB {
 public:
  QvBayerRGB16ToRGB24(const PixelTypeID& aSource, bool aBGR, unsigned int aShift, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB16ToRGB24() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

// BGR_32 when aBGR, else RGB_32; the fourth byte is 0.
class QV_EXPORT QvBayerRGB16ToRGB32 : public QvBayerRGB16ToRGB {
 public:
  QvBayerRGB16ToRGB32(const PixelTypeID& aSource, bool aBGR, unsigned int aShift, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB16ToRGB32() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

// RGB_48, or RGB_48 normalized (RGB_48_NORMALIZED) when aNormalized; the 16-bit table values, unshifted.
class QV_EXPORT QvBayerRGB16ToRGB48 : public QvBayerRGB16ToRGB {
 public:
  QvBayerRGB16ToRGB48(const PixelTypeID& aSource, bool aNormalized, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB16ToRGB48() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

class QV_EXPORT QvBayerRGB8ToRGB16 : public QvBayerRGB8ToRGB {
 public:
  QvBayerRGB8ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB8ToRGB16() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

class QV_EXPORT QvBayerRGB8ToRGB24 : public QvBayerRGB8ToRGB {
 public:
  QvBayerRGB8ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB8ToRGB24() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

class QV_EXPORT QvBayerRGB8ToRGB32 : public QvBayerRGB8ToRGB {
 public:
  QvBayerRGB8ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes, uint32_t aDefaultBayerFlag);
  ~QvBayerRGB8ToRGB32() override;

 protected:
  QvResult ConvertLineReplicated(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult ConvertLineInterpolated(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

#endif
