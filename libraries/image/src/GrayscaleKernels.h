// Line kernels of the live-stream grayscale conversions: a vector path chosen at run time and the
// scalar path it must match byte for byte.
#pragma once

#include <cstdint>

namespace qv_gray {

// Eight-bit gray to four bytes a pixel (v, v, v, 0): the same bytes for RGB_32 and BGR_32.
void Gray8ToRGB32Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount);
void Gray8ToRGB32(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, int aLevel = -1);

// Eight-bit gray to three bytes a pixel (v, v, v): the same bytes for RGB_24 and BGR_24. Its vector
// path needs SSSE3.
void Gray8ToRGB24Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount);
void Gray8ToRGB24(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, bool aVector = true);

// 16-bit little-endian samples to one byte: the low 8 bits of v >> aShift (aShift below 16).
void Gray16ToGray8Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift);
void Gray16ToGray8(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   int aLevel = -1);

// 16-bit little-endian samples to (g, g, g, 0) with g = (v & aMask) >> aShift, below 256.
void Gray16ToRGB32Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                         uint32_t aMask);
void Gray16ToRGB32(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   uint32_t aMask, int aLevel = -1);

// aLevel: -1 the best the processor offers, 0 scalar, 1 SSE2, 2 AVX2 (lowered to what it offers).
// Which vector path the processor offers: 2 for AVX2, 1 for SSE2, 0 for none.
int VectorLevel();

}  // namespace qv_gray
