// Shared by the Bayer tests: the seven members as the catalogue builds them, the expected layout of a
// destination pixel, and a mosaic built from a phase's pattern.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QvBayerConverters.h"
#include "QvPixelTypeFactory.h"

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCanary = 0xA5;

enum class Layout { RGB16, RGB24, BGR24, RGB32, BGR32, RGB48 };

inline uint32_t PixelBytes(Layout aLayout) {
  switch (aLayout) {
    case Layout::RGB16:
      return 2;
    case Layout::RGB24:
    case Layout::BGR24:
      return 3;
    case Layout::RGB32:
    case Layout::BGR32:
      return 4;
    case Layout::RGB48:
      return 6;
  }
  return 0;
}

// One destination pixel from its components (8-bit values, 16-bit ones for RGB48).
inline Bytes Pixel(Layout aLayout, uint32_t aRed, uint32_t aGreen, uint32_t aBlue) {
  switch (aLayout) {
    case Layout::RGB16: {
      const uint32_t lWord = ((aRed >> 3) << 11) | ((aGreen >> 2) << 5) | (aBlue >> 3);
      return {uint8_t(lWord), uint8_t(lWord >> 8)};
    }
    case Layout::RGB24:
      return {uint8_t(aRed), uint8_t(aGreen), uint8_t(aBlue)};
    case Layout::BGR24:
      return {uint8_t(aBlue), uint8_t(aGreen), uint8_t(aRed)};
    case Layout::RGB32:
      return {uint8_t(aRed), uint8_t(aGreen), uint8_t(aBlue), 0};
    case Layout::BGR32:
      return {uint8_t(aBlue), uint8_t(aGreen), uint8_t(aRed), 0};
    case Layout::RGB48:
      return {uint8_t(aRed),        uint8_t(aRed >> 8), uint8_t(aGreen),
              uint8_t(aGreen >> 8), uint8_t(aBlue),     uint8_t(aBlue >> 8)};
  }
  return {};
}

// A member as the factory hands it out, with how its samples are stored and its components made.
struct Member {
  const char* mName;
  PixelTypeID mSource, mDestination;
  Layout mLayout;
  bool mWide;  // 16-bit containers of 10-bit samples (shift 2); else one byte a sample
  const QvPixelConverter& Converter() const {
    return QvPixelTypeFactory::GetConverter(mSource, mDestination);
  }
  uint32_t SampleBytes() const { return mWide ? 2 : 1; }
  // The component a sample gives with the default (identity) filter.
  uint32_t Component(uint32_t aSample) const {
    if (mLayout == Layout::RGB48) return aSample;
    return mWide ? (aSample >> 2) & 0xFF : aSample;
  }
};

inline const Member kMembers[] = {
    {.mName = "16 to RGB16",
     .mSource = BAYER_RGB_10,
     .mDestination = RGB_16,
     .mLayout = Layout::RGB16,
     .mWide = true},
    {.mName = "16 to RGB24",
     .mSource = BAYER_RGB_10,
     .mDestination = RGB_24,
     .mLayout = Layout::RGB24,
     .mWide = true},
    {.mName = "16 to BGR24",
     .mSource = BAYER_RGB_10,
     .mDestination = BGR_24,
     .mLayout = Layout::BGR24,
     .mWide = true},
    {.mName = "16 to RGB32",
     .mSource = BAYER_RGB_10,
     .mDestination = RGB_32,
     .mLayout = Layout::RGB32,
     .mWide = true},
    {.mName = "16 to BGR32",
     .mSource = BAYER_RGB_10,
     .mDestination = BGR_32,
     .mLayout = Layout::BGR32,
     .mWide = true},
    {.mName = "16 to RGB48",
     .mSource = BAYER_RGB_10,
     .mDestination = RGB_48,
     .mLayout = Layout::RGB48,
     .mWide = true},
    {.mName = "8 to RGB16",
     .mSource = BAYER_RGB_8,
     .mDestination = RGB_16,
     .mLayout = Layout::RGB16,
     .mWide = false},
    {.mName = "8 to RGB24",
     .mSource = BAYER_RGB_8,
     .mDestination = RGB_24,
     .mLayout = Layout::RGB24,
     .mWide = false},
    {.mName = "8 to BGR24",
     .mSource = BAYER_RGB_8,
     .mDestination = BGR_24,
     .mLayout = Layout::BGR24,
     .mWide = false},
    {.mName = "8 to RGB32",
     .mSource = BAYER_RGB_8,
     .mDestination = RGB_32,
     .mLayout = Layout::RGB32,
     .mWide = false},
    {.mName = "8 to BGR32",
     .mSource = BAYER_RGB_8,
     .mDestination = BGR_32,
     .mLayout = Layout::BGR32,
     .mWide = false},
};

// A phase by its flag and its pattern: the colours of the first two samples of an even line, then of
// the odd line below.
struct Phase {
  uint32_t mFlag;
  const char* mPattern;
};
inline const Phase kPhases[] = {{0x10, "GRBG"}, {0x20, "GBRG"}, {0x40, "RGGB"}, {0x80, "BGGR"}};

// A source image of samples in the member's storage.
inline Bytes Store(const Member& aMember, const std::vector<uint32_t>& aSamples) {
  Bytes lBytes;
  for (uint32_t lSample : aSamples) {
    lBytes.push_back(uint8_t(lSample));
    if (aMember.mWide) lBytes.push_back(uint8_t(lSample >> 8));
  }
  return lBytes;
}

// The pixel that the cell with the given four samples (first line left, right, second line left,
// right) gives at its left or right column: red and blue of the cell, the green of the first line on
// the left and of the second line on the right.
inline Bytes CellPixel(const Member& aMember, const Phase& aPhase, const uint32_t aCell[4], bool aRight) {
  uint32_t lRed = 0, lBlue = 0, lGreens[2] = {};
  for (int i = 0; i < 4; ++i) {
    switch (aPhase.mPattern[i]) {
      case 'R':
        lRed = aCell[i];
        break;
      case 'B':
        lBlue = aCell[i];
        break;
      default:
        lGreens[i / 2] = aCell[i];
    }
  }
  return Pixel(aMember.mLayout, aMember.Component(lRed), aMember.Component(lGreens[aRight ? 1 : 0]),
               aMember.Component(lBlue));
}

// Runs an area conversion into a destination of exactly aLines lines of aCount pixels, each followed by
// aGap canary bytes; returns the destination.
inline Bytes ConvertArea(const QvPixelConverter& aConverter, const Bytes& aSource, uint32_t aWidth,
                         uint32_t aHeight, uint32_t aCount, uint32_t aLines, uint32_t aFlags, uint32_t aGap,
                         QvResult* aResult = nullptr) {
  const uint32_t lStride = aConverter.GetDestinationByteSize(aCount) + aGap;
  Bytes lOut(size_t(lStride) * aLines, kCanary);
  const QvResult lResult = aConverter.Convert(aSource.data(), aWidth, aHeight, lOut.data(), aCount, aLines,
                                              aCount, aLines, aFlags, aGap);
  if (aResult != nullptr)
    *aResult = lResult;
  else
    EXPECT_EQ(lResult, QV_RESULT_OK);
  return lOut;
}
