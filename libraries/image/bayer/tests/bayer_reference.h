// A plain model of the Bayer line bodies for the tests: one pixel at a time, written from the mosaic's
// geometry rather than from the bodies' tables. The model runs for every pixel of every case, so its
// code is in bayer_reference.cpp, which is compiled optimised, unlike the rest of the test program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "BayerPacking.h"
#include "QvPixelConverter.h"
#include "QvRGBFilter.h"

namespace bayer_test {

// A mosaic held as the converters receive it: W samples a line, each aStep bytes (8-bit samples: the
// last byte is the value) or a little-endian 16-bit word.
struct Mosaic {
  uint32_t mWidth = 0, mHeight = 0, mStep = 1;
  bool mWide = false;
  std::vector<uint8_t> mBytes;

  const uint8_t* Line(uint32_t aY) const { return mBytes.data() + size_t(aY) * mWidth * mStep; }
  uint32_t At(uint32_t aY, uint32_t aX) const {
    const uint8_t* p = Line(aY) + size_t(aX) * mStep;
    return mWide ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : p[mStep - 1];
  }
  void Set(uint32_t aY, uint32_t aX, uint32_t aValue) {
    uint8_t* p = mBytes.data() + (size_t(aY) * mWidth + aX) * mStep;
    if (mWide) {
      p[0] = uint8_t(aValue), p[1] = uint8_t(aValue >> 8);
    } else {
      p[mStep - 1] = uint8_t(aValue);
    }
  }
};

Mosaic RandomMosaic(uint32_t aWidth, uint32_t aHeight, uint32_t aStep, bool aWide, std::mt19937& aRandom);

// Colour of the sample at (y, x) for a phase of the even lines: 0 red, 1 green, 2 blue. The odd lines
// carry the other two colours of the 2 x 2 cell.
int SiteColour(uint32_t aPhaseEven, uint32_t aY, uint32_t aX);

// One pixel in a packing from colour values (8-bit, or 16-bit for RGB48).
void PackPixel(BayerPacking aPacking, uint32_t r, uint32_t g, uint32_t b, uint8_t* aOut);

// Colour value of an index: the 8-bit table for byte samples; for 16-bit containers the 16-bit table at
// the index clamped to the last entry, shifted right by aShift modulo 32 and cut to 8 bits (RGB48: the
// entry itself).
uint32_t ColourValue(const QvRGBFilter& aFilter, int aColour, uint32_t aIndex, bool aWide, uint32_t aShift,
                     BayerPacking aPacking);

// Destination line aY of aCount pixels: each pixel keeps its own sample and takes for each other colour
// the truncated mean of that colour's samples among the 3 x 3 neighbours that lie inside the image
// (lines 0 .. min(destination height, source height) - 1, columns 0 .. aCount - 1), or index 0 when
// there is none.
std::vector<uint8_t> ReferenceLine(const Mosaic& aMosaic, uint32_t aY, uint32_t aDestinationHeight,
                                   uint32_t aCount, uint32_t aPhaseEven, const QvRGBFilter& aFilter,
                                   uint32_t aShift, BayerPacking aPacking);

// The state an area conversion prepares for the line bodies, built by hand.
inline QvPixelConverterContext MakeContext(const QvRGBFilter& aFilter, uint32_t aWidth,
                                           uint32_t aSourceHeight, uint32_t aDestinationHeight,
                                           uint32_t aPhaseEven) {
  QvPixelConverterContext lContext{};
  lContext.mFilter = &aFilter;
  lContext.mSourceHeight = aSourceHeight;
  lContext.mDestinationHeight = aDestinationHeight;
  lContext.mBayer.mPhaseEven = aPhaseEven;
  lContext.mBayer.mPhaseOdd = 3 - aPhaseEven;
  lContext.mBayer.mSourceWidth = aWidth;
  lContext.mBayer.mLineCount = std::min(aSourceHeight, aDestinationHeight);
  const int32_t w = int32_t(aWidth);
  const int32_t kRows[3] = {-w, 0, w}, kColumns[3] = {0, -1, 1};
  for (int g = 0; g < 9; ++g)
    for (int k = 0; k < 4; ++k)
      lContext.mBayer.mNeighbourOffsets[4 * g + k] = kRows[g / 3] + kColumns[g % 3] + 2 * k;
  return lContext;
}

}  // namespace bayer_test
