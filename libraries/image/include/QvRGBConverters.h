// Converters between RGB formats: 5-6-5, 24-bit and 32-bit RGB, 8-bit components and 10-bit or 12-bit
// components in 16-bit words, into the display formats and the planar form. Every component passes
// through the colour filter of the calling thread's conversion context.
#pragma once

#include "QvPixelConverter.h"

#ifdef __cplusplus
class QvRGBFilter;

// The base of the family; converts nothing itself.
class QV_EXPORT QvRGBtoRGB : public QvPixelConverter {
 public:
  // The source pixel is aComponentCount components of aExtraBytes + 1 bytes each.
  QvRGBtoRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, uint32_t aComponentCount,
             uint32_t aDestinationByteSize, uint32_t aPipeliningSize, bool aBGR, uint32_t aExtraBytes,
             uint32_t aShift, uint32_t aLinesPerConvert);
  ~QvRGBtoRGB() override;

 protected:
  struct Sizes {
    uint32_t mSourceBytes;
    uint32_t mDestinationBytes;
    uint32_t mComponentSize;
    uint32_t mShift;
  };
  QvRGBtoRGB(const PixelTypeID& aSource, const PixelTypeID& aDestination, const Sizes& aSizes, bool aBGR);

  // Runs aPixel(source pixel, destination pixel, index, filter, context) over aCount pixels.
  template <class Pixel>
  QvResult ForEachPixel(const void* aSource, void* aDestination, uint32_t aCount, Pixel aPixel) const;

  bool mBGR;
  uint32_t mComponentSize;
  uint32_t mShift;
  uint32_t mRedIndex;
  uint32_t mGreenIndex;
  uint32_t mBlueIndex;
};

class QV_EXPORT QvRGB24ToRGB16 : public QvRGBtoRGB {
 public:
  QvRGB24ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB24ToRGB16)
};

class QV_EXPORT QvRGB32ToRGB16 : public QvRGBtoRGB {
 public:
  QvRGB32ToRGB16(const PixelTypeID& aSource, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB32ToRGB16)
};

class QV_EXPORT QvRGB48ToRGB16 : public QvRGBtoRGB {
 public:
  QvRGB48ToRGB16(const PixelTypeID& aSource, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB48ToRGB16)
};

class QV_EXPORT QvRGB64ToRGB16 : public QvRGBtoRGB {
 public:
  QvRGB64ToRGB16(const PixelTypeID& aSource, uint32_t aShift);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB64ToRGB16)
};

class QV_EXPORT QvRGB16ToRGB24 : public QvRGBtoRGB {
 public:
  QvRGB16ToRGB24(const PixelTypeID& aSource, bool aBGR);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB16ToRGB24)
};

class QV_EXPORT QvRGB24ToRGB24 : public QvRGBtoRGB {
 public:
  QvRGB24ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB24ToRGB24)
};

class QV_EXPORT QvRGB32ToRGB24 : public QvRGBtoRGB {
 public:
  QvRGB32ToRGB24(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB32ToRGB24)
};

class QV_EXPORT QvRGB48ToRGB24 : public QvRGBtoRGB {
 public:
  QvRGB48ToRGB24(const PixelTypeID& aSource, uint32_t aShift, bool aBGR);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB48ToRGB24)
};

class QV_EXPORT QvRGB64ToRGB24 : public QvRGBtoRGB {
 public:
  QvRGB64ToRGB24(const PixelTypeID& aSource, uint32_t aShift, bool aBGR);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB64ToRGB24)
};

// Red, green and blue planes; the context gives the planes' offsets.
class QV_EXPORT QvRGB24ToRGB24Planar : public QvRGBtoRGB {
 public:
  QvRGB24ToRGB24Planar(const PixelTypeID& aSource, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB24ToRGB24Planar)
};

class QV_EXPORT QvRGB16ToRGB32 : public QvRGBtoRGB {
 public:
  QvRGB16ToRGB32(const PixelTypeID& aSource, bool aBGR);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB16ToRGB32)
};

class QV_EXPORT QvRGB24ToRGB32 : public QvRGBtoRGB {
 public:
  QvRGB24ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB24ToRGB32)
};

// Keeps the top byte of the source's fourth component, unfiltered.
class QV_EXPORT QvRGB32ToRGB32 : public QvRGBtoRGB {
 public:
  QvRGB32ToRGB32(const PixelTypeID& aSource, bool aBGR, uint32_t aExtraBytes);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB32ToRGB32)
};

class QV_EXPORT QvRGB48ToRGB32 : public QvRGBtoRGB {
 public:
  QvRGB48ToRGB32(const PixelTypeID& aSource, uint32_t aShift, bool aBGR);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB48ToRGB32)
};

class QV_EXPORT QvRGB64ToRGB32 : public QvRGBtoRGB {
 public:
  QvRGB64ToRGB32(const PixelTypeID& aSource, uint32_t aShift, bool aBGR);
  QV_PIXEL_CONVERTER_LINE_AND_PIXEL(QvRGB64ToRGB32)
};

#endif
