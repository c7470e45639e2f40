// The model's code, compiled at the build's optimisation (see CMakeLists.txt): at -O0 and under a
// sanitizer it took most of the Bayer tests' time.
#include "bayer_reference.h"

namespace bayer_test {

// Computes the expected bytes of one interpolated destination line straight from a mosaic.
// ReferenceLine sums the neighbours by the colour SiteColour gives their position, turns the three
// resulting indexes into values with ColourValue and has PackPixel store them. RandomMosaic makes
// the input: a wide mosaic gets a step of 2 whatever aStep says, and its bytes come from the
// caller's engine, so the order of calls decides the samples.
Mosaic RandomMosaic(uint32_t aWidth, uint32_t aHeight, uint32_t aStep, bool aWide, std::mt19937& aRandom) {
  Mosaic lMosaic{aWidth, aHeight, aWide ? 2u : aStep, aWide, {}};
  lMosaic.mBytes.resize(size_t(aWidth) * aHeight * lMosaic.mStep);
  for (uint8_t& lByte : lMosaic.mBytes) lByte = uint8_t(aRandom());
  return lMosaic;
}

int SiteColour(uint32_t aPhaseEven, uint32_t aY, uint32_t aX) {
  static const char* const kCells[4] = {"GRBG", "GBRG", "RGGB", "BGGR"};
  const char lName = kCells[aPhaseEven][2 * (aY & 1) + (aX & 1)];
  return lName == 'R' ? 0 : lName == 'G' ? 1 : 2;
}

void PackPixel(BayerPacking aPacking, uint32_t r, uint32_t g, uint32_t b, uint8_t* aOut) {
  switch (aPacking) {
    case BayerPacking::RGB16: {
      // Low bits are dropped, not rounded: 255, 128, 0 gives 31 << 11 | 32 << 5 = 0xFC00, stored
      // as 00 FC.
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

uint32_t ColourValue(const QvRGBFilter& aFilter, int aColour, uint32_t aIndex, bool aWide, uint32_t aShift,
                     BayerPacking aPacking) {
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
  // The modulo keeps the shift defined in C++, where 32 or more is not: 36 acts as 4.
  return (lEntry >> (aShift % 32)) & 0xFF;
}

std::vector<uint8_t> ReferenceLine(const Mosaic& aMosaic, uint32_t aY, uint32_t aDestinationHeight,
                                   uint32_t aCount, uint32_t aPhaseEven, const QvRGBFilter& aFilter,
                                   uint32_t aShift, BayerPacking aPacking) {
  std::vector<uint8_t> lLine(size_t(aCount) * BayerPixelBytes(aPacking));
  // Signed 64-bit, so that line -1 and column -1 in the loops below stay negative instead of
  // wrapping.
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
      // At most four neighbours share a colour, so lSeen stays within the table. Greens 20, 50 and
      // 100 give 170 / 3 = 56.
      lIndex[c] = lSeen[c] == 0 ? 0 : lSum[c] / lDivisor[lSeen[c]];
    }
    // Must follow the means: a green site has also summed its diagonal greens, and its own sample
    // replaces that mean.
    lIndex[SiteColour(aPhaseEven, aY, x)] = aMosaic.At(aY, x);
    uint32_t v[3];
    for (int c = 0; c < 3; ++c) v[c] = ColourValue(aFilter, c, lIndex[c], aMosaic.mWide, aShift, aPacking);
    PackPixel(aPacking, v[0], v[1], v[2], lLine.data() + size_t(x) * BayerPixelBytes(aPacking));
  }
  return lLine;
}

}  // namespace bayer_test
