// The library's own grayscale converters (one object each, not exported) and the gray tables that
// the grayscale converters share.
#pragma once

#include <qvp/visibility.h>

#include "QvPixelConverter.h"

// Gray expanded to the display formats, filled once before the first converter is built.
struct GrayTables {
  uint16_t mRGB16From8[256];
  uint16_t mRGB16From10[1024];
  uint16_t mRGB16From12[4096];
  uint16_t mRGB16From14[16384];
  uint32_t mRGB32Packed[256];
  uint32_t mRGB32From8[256];
  uint32_t mRGB32From10[1024];
  uint32_t mRGB32From12[4096];
  uint32_t mRGB32From14[16384];
};
QV_INTERNAL const GrayTables& GetGrayTables();

// Two sensor lines interleaved byte by byte in one source line pair; every other destination line
// takes the odd bytes of the line before. The destination start lives in the calling thread's
// context, so threads may share the object.
class QV_INTERNAL QvDualLinesGrayscale8ToGrayscale8 : public QvPixelConverter {
 public:
  QvDualLinesGrayscale8ToGrayscale8();
  ~QvDualLinesGrayscale8ToGrayscale8() override;

  using QvPixelConverter::Convert;
  QV_PIXEL_CONVERTER_AREA
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;
};

// 8-bit gray to pairs of 4-bit pixels, the first pixel in the upper nibble.
class QV_INTERNAL QvGrayscale8ToGrayscale4Packed : public QvPixelConverter {
 public:
  QvGrayscale8ToGrayscale4Packed();
  ~QvGrayscale8ToGrayscale4Packed() override;

  using QvPixelConverter::Convert;
  // One run of count x lines pixels: the packed image has no line gaps.
  QV_PIXEL_CONVERTER_AREA
  // 18 for an odd count, with nothing written.
  QvResult Convert(const void* aSource, void* aDestination, uint32_t aCount) const override;
  QvResult Convert(const void* aSource, void* aDestination) const override;

  // The packing of an even count, through the vector kernel where the processor has it, or not.
  static void Pack(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, bool aVector);
  static bool HasVectorKernel();
};
