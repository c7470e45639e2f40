// The destination layouts that the Bayer line bodies write.
#pragma once

#include <cstdint>

enum class BayerPacking : uint8_t {
  RGB16,  // one little-endian word: r >> 3 in bits 15-11, g >> 2 in bits 10-5, b >> 3 in bits 4-0
  RGB24,  // bytes r, g, b
  BGR24,  // bytes b, g, r
  RGB32,  // bytes r, g, b, 0
  BGR32,  // bytes b, g, r, 0
  RGB48,  // three little-endian words r, g, b (16-bit values)
};

// Bytes of one pixel of the layout.
constexpr uint32_t BayerPixelBytes(BayerPacking aPacking) {
  switch (aPacking) {
    case BayerPacking::RGB16:
      return 2;
    case BayerPacking::RGB24:
    case BayerPacking::BGR24:
      return 3;
    case BayerPacking::RGB32:
    case BayerPacking::BGR32:
      return 4;
    case BayerPacking::RGB48:
      return 6;
  }
  return 0;
}

constexpr bool BayerBlueFirst(BayerPacking aPacking) {
  return aPacking == BayerPacking::BGR24 || aPacking == BayerPacking::BGR32;
}

// The byte layouts the vector paths write (24- and 32-bit, either order): their bytes a pixel, 0 for
// the others; aBGR tells the component order.
constexpr uint32_t BayerVectorBytes(BayerPacking aPacking, bool& aBGR) {
  aBGR = BayerBlueFirst(aPacking);
  const uint32_t lBytes = BayerPixelBytes(aPacking);
  return lBytes == 3 || lBytes == 4 ? lBytes : 0;
}

// Writes one pixel of the layout from its red, green and blue values: 8-bit values, 16-bit ones for
// RGB48.
template <BayerPacking P>
inline void BayerPackPixel(uint8_t* aPixel, uint32_t aRed, uint32_t aGreen, uint32_t aBlue) {
  auto lStoreWord = [](uint8_t* aAt, uint32_t aWord) {
    aAt[0] = uint8_t(aWord);
    aAt[1] = uint8_t(aWord >> 8);
  };
  if constexpr (P == BayerPacking::RGB16) {
    lStoreWord(aPixel, ((aRed & 0xF8) << 8) | ((aGreen & 0xFC) << 3) | (aBlue >> 3));
  } else if constexpr (P == BayerPacking::RGB48) {
    lStoreWord(aPixel, aRed);
    lStoreWord(aPixel + 2, aGreen);
    lStoreWord(aPixel + 4, aBlue);
  } else {
    constexpr bool kBlueFirst = BayerBlueFirst(P);
    aPixel[0] = uint8_t(kBlueFirst ? aBlue : aRed);
    aPixel[1] = uint8_t(aGreen);
    aPixel[2] = uint8_t(kBlueFirst ? aRed : aBlue);
    if constexpr (BayerPixelBytes(P) == 4) aPixel[3] = 0;
  }
}
