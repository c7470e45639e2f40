// A plain model of the Bayer line bodies for the tests: one pixel at a time, written from the mosaic's
// geometry rather than from the bodies' tables.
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

inline Mosaic RandomMosaic(uint32_t aWidth, uint32_t aHeight, uint32_t aStep, bool aWide,
                           std::mt19937& aRandom) {
  Mosaic lMosaic{aWidth, aHeight, aWide ? 2u : aStep, aWide, {}};
  lMosaic.mBytes.resize(size_t(aWidth) * aHeight * lMosaic.mStep);
  for (uint8_t& lByte : lMosaic.mBytes) lByte = uint8_t(aRandom());
  return lMosaic;
}

// Colour of the sample at (y, x) for a phase of the even lines: 0 red, 1 green, 2 blue. The odd lines
// carry the other two colours of the 2 x 2 cell.
inline int SiteColour(uint32_t aPhaseEven, uint32_t aY, uint32_t aX) {
  static const char* const kCells[4] = {"GRBG", "GBRG", "RGGB", "BGGR"};
  const char lName = kCells[aPhaseEven][2 * (aY & 1) + (aX & 1)];
  return lName == 'R' ? 0 : lName == 'G' ? 1 : 2;
}

inline uint32_t BytesOf(BayerPacking aPacking) {
  switch (aPacking) {
    case BayerPacking::RGB16:
      return 2;
    case BayerPacking::RGB24:
    case BayerPacking::BGR24:
      return 3;
    case BayerPacking::RGB48:
      return 6;
    default:
      return 4;
  }
}

// One pixel in a packing from colour values (8-bit, or 16-bit for RGB48).
inline void PackPixel(BayerPacking aPacking, uint32_t r, uint32_t g, uint32_t b, uint8_t* aOut) {
  switch (aPacking) {
    case BayerPacking::RGB16: {
      const uint32_t lWord = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      aOut[0] = uint8_t(lWord), aOut[1] = uint8_t(lWord >> 8);
      break;
    }
    case BayerPacking::RGB24:
      aOut[0] = uint8_t(r), aOut[1] = uint8_t(g), aOut[2] = uint8_t(b);
      break;
    case BayerPacking::BGR24:
      aOut[0] = uint8_t(b), aOut[1] = uint8_t(g), aOut[2] = uint8_t(r);
      break;
    case BayerPacking::RGB32:
      aOut[0] = uint8_t(r), aOut[1] = uint8_t(g), aOut[2] = uint8_t(b), aOut[3] = 0;
      break;
    case BayerPacking::BGR32:
      aOut[0] = uint8_t(b), aOut[1] = uint8_t(g), aOut[2] = uint8_t(r), aOut[3] = 0;
      break;
    case BayerPacking::RGB48:
      for (uint32_t v : {r, g, b}) *aOut++ = uint8_t(v), *aOut++ = uint8_t(v >> 8);
      break;
  }
}

// Colour value of an index: the 8-bit table for byte samples; for 16-bit containers the 16-bit table at
// the index clamped to the last entry, shifted right by aShift modulo 32 and cut to 8 bits (RGB48: the
// entry itself).
inline uint32_t ColourValue(const QvRGBFilter& aFilter, int aColour, uint32_t aIndex, bool aWide,
                            uint32_t aShift, BayerPacking aPacking) {
  if (!aWide) {
    return aColour == 0   ? aFilter.GetRedValue8(aIndex)
           : aColour == 1 ? aFilter.GetGreenValue8(aIndex)
                          : aFilter.GetBlueValue8(aIndex);
  }
  const uint32_t lIndex = std::min(aIndex, aFilter.GetEntryCount() - 1);
  const uint32_t lEntry = aColour == 0   ? aFilter.GetRedValue16(lIndex)
                          : aColour == 1 ? aFilter.GetGreenValue16(lIndex)
                                         : aFilter.GetBlueValue16(lIndex);
  if (aPacking == BayerPacking::RGB48) return lEntry;
  return (lEntry >> (aShift % 32)) & 0xFF;
}

// Destination line aY of aCount pixels: each pixel keeps its own sample and takes for each other colour
// the truncated mean of that colour's samples among the 3 x 3 neighbours that lie inside the image
// (lines 0 .. min(destination height, source height) - 1, columns 0 .. aCount - 1), or index 0 when
// there is none.
inline std::vector<uint8_t> ReferenceLine(const Mosaic& aMosaic, uint32_t aY, uint32_t aDestinationHeight,
                                          uint32_t aCount, uint32_t aPhaseEven, const QvRGBFilter& aFilter,
                                          uint32_t aShift, BayerPacking aPacking) {
  std::vector<uint8_t> lLine(size_t(aCount) * BytesOf(aPacking));
  const int64_t lLastRow = int64_t(std::min(aDestinationHeight, aMosaic.mHeight)) - 1;
  for (uint32_t x = 0; x < aCount; ++x) {
    uint32_t lSum[3] = {0, 0, 0}, lSeen[3] = {0, 0, 0}, lIndex[3];
    for (int64_t y = int64_t(aY) - 1; y <= int64_t(aY) + 1; ++y) {
      for (int64_t i = int64_t(x) - 1; i <= int64_t(x) + 1; ++i) {
        if (y < 0 || (y > aY && y > lLastRow) || i < 0 || i >= aCount || (y == aY && i == x)) continue;
        const int lColour = SiteColour(aPhaseEven, uint32_t(y), uint32_t(i));
        lSum[lColour] += aMosaic.At(uint32_t(y), uint32_t(i));
        ++lSeen[lColour];
      }
    }
    for (int c = 0; c < 3; ++c) {
      const uint32_t lDivisor[5] = {1, 1, 2, 3, 4};
      lIndex[c] = lSeen[c] == 0 ? 0 : lSum[c] / lDivisor[lSeen[c]];
    }
    lIndex[SiteColour(aPhaseEven, aY, x)] = aMosaic.At(aY, x);
    uint32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = ColourValue(aFilter, c, lIndex[c], aMosaic.mWide, aShift, aPacking);
    PackPixel(aPacking, v[0], v[1], v[2], lLine.data() + size_t(x) * BytesOf(aPacking));
  }
  return lLine;
}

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
