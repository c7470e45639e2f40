// Converters from YUV to the display formats: 4:2:2 with 10-bit components in 16-bit words, 4:2:2 with
// byte components (or normalized components read by their top byte), and 4:4:4 in Y-U-V or Y-Cr-Cb
// order. Studio-range BT.601 in integers, saturated to 0..255, then the colour filter of the calling
// thread's conversion context. A 4:2:2 pixel needs its partner, so no class converts single pixels.
#pragma once

#include "QvPixelConverter.h"

#ifdef __cplusplus

// 4:2:2, four 16-bit words Y0, U, Y1, V a pair; converts nothing itself.
class QV_EXPORT QvYUV10ToRGB : public QvPixelConverter {
 public:
  QvYUV10ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
               uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR, uint32_t aShift,
               uint32_t aLinesPerConvert);
  ~QvYUV10ToRGB() override;

 protected:
  bool mBGR;
  uint32_t mShift;
  uint32_t mRedIndex;
  uint32_t mGreenIndex;
  uint32_t mBlueIndex;
};

// 4:2:2, components Y0, U, Y1, V of extra + 1 bytes each, read by their top byte; converts nothing itself.
class QV_EXPORT QvYUV8toRGB : public QvPixelConverter {
 public:
  QvYUV8toRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aComponentCount,
              uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR, uint32_t aExtraBytes,
              uint32_t aLinesPerConvert);
  ~QvYUV8toRGB() override;

 protected:
  bool mBGR;
  uint32_t mComponentSize;
  uint32_t mRedIndex;
  uint32_t mGreenIndex;
  uint32_t mBlueIndex;
};

// 4:4:4, Y, U and V at their byte offsets within the pixel; converts nothing itself.
class QV_EXPORT QvYUV8444ToRGB : public QvPixelConverter {
 public:
  QvYUV8444ToRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aSourceByteSize,
                 uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR, uint32_t aExtraBytes,
                 uint32_t aYIndex, uint32_t aUIndex, uint32_t aVIndex, uint32_t aLinesPerConvert);
  ~QvYUV8444ToRGB() override;

 protected:
  bool mBGR;
  uint32_t mComponentSize;
  uint32_t mRedIndex;
  uint32_t mGreenIndex;
  uint32_t mBlueIndex;
  uint32_t mYIndex;
  uint32_t mUIndex;
  uint32_t mVIndex;
};

// The 4:2:2 converters convert exactly the count, so that a line of odd width reads and writes nothing
// past its end: the last pixel of an odd count takes its own Y and U and the V of the pair before it
// (128 without one).
class QV_EXPORT QvYUV10ToRGB16 : public QvYUV10ToRGB {
 public:
  QvYUV10ToRGB16(const PixelTypeID& aSource, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE(QvYUV10ToRGB16)
};

class QV_EXPORT QvYUV10ToRGB24 : public QvYUV10ToRGB {
 public:
  QvYUV10ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE(QvYUV10ToRGB24)
};

class QV_EXPORT QvYUV10ToRGB32 : public QvYUV10ToRGB {
 public:
  QvYUV10ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE(QvYUV10ToRGB32)
};

class QV_EXPORT QvYUV8ToRGB16 : public QvYUV8toRGB {
 public:
  QvYUV8ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE(QvYUV8ToRGB16)
};

class QV_EXPORT QvYUV8ToRGB24 : public QvYUV8toRGB {
 public:
  QvYUV8ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE(QvYUV8ToRGB24)
};

class QV_EXPORT QvYUV8ToRGB32 : public QvYUV8toRGB {
 public:
  QvYUV8ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE(QvYUV8ToRGB32)
};

class QV_EXPORT QvYUV8444ToRGB16 : public QvYUV8444ToRGB {
 public:
  QvYUV8444ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes, uint32_t aYIndex, uint32_t aUIndex,
                   uint32_t aVIndex);
  QV_PIXEL_CONVERTER_LINE(QvYUV8444ToRGB16)
};

class QV_EXPORT QvYUV8444ToRGB24 : public QvYUV8444ToRGB {
 public:
  QvYUV8444ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes, uint32_t aYIndex,
                   uint32_t aUIndex, uint32_t aVIndex);
  QV_PIXEL_CONVERTER_LINE(QvYUV8444ToRGB24)
};

class QV_EXPORT QvYUV8444ToRGB32 : public QvYUV8444ToRGB {
 public:
  QvYUV8444ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes, uint32_t aYIndex,
                   uint32_t aUIndex, uint32_t aVIndex);
  QV_PIXEL_CONVERTER_LINE(QvYUV8444ToRGB32)
};

#endif
