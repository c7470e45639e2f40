// Pixel writers and readers shared by the RGB and YUV converters.
#pragma once

#include <cstring>

#include "QvPixelConverter.h"
#include "QvRGBFilter.h"

struct RGBValue {
  uint8_t mRed;
  uint8_t mGreen;
  uint8_t mBlue;
};

inline uint16_t LoadWord(const uint8_t* aBytes) { return uint16_t(aBytes[0] | (aBytes[1] << 8)); }

// RGB_16: the top five bits of red, six of green, five of blue.
inline void WriteRGB16(uint8_t* aPixel, RGBValue aValue) {
  const uint16_t lWord =
      uint16_t(((aValue.mRed & 0xF8) << 8) | ((aValue.mGreen & 0xFC) << 3) | (aValue.mBlue >> 3));
  std::memcpy(aPixel, &lWord, 2);
}

inline void WriteRGB24(uint8_t* aPixel, RGBValue aValue, uint32_t aRedIndex, uint32_t aBlueIndex) {
  aPixel[aRedIndex] = aValue.mRed;
  aPixel[1] = aValue.mGreen;
  aPixel[aBlueIndex] = aValue.mBlue;
}

inline void WriteRGB32(uint8_t* aPixel, RGBValue aValue, uint32_t aRedIndex, uint32_t aBlueIndex,
                       uint8_t aFourth) {
  WriteRGB24(aPixel, aValue, aRedIndex, aBlueIndex);
  aPixel[3] = aFourth;
}

// The filter an area conversion put in the context; a direct line call outside one gets the
// converter's default filter.
inline const QvRGBFilter& ContextFilter(const QvPixelConverterContext& aContext,
                                        const QvPixelConverter& aConverter) {
  return aContext.mFilter != nullptr ? *aContext.mFilter : aConverter.GetDefaultFilter();
}

// Entries 0-31 widen a 5-bit value to 8 bits, entries 32-95 a 6-bit value.
const uint8_t* GetWideningTable();
