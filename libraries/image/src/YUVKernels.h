// Vector line kernel of the 8-bit 4:2:2 conversions to 24-bit and 32-bit RGB with the identity filter.
#pragma once

#include <cstdint>

namespace qv_yuv {

// Converts the first pixels of a line of aCount pixels (Y0 U Y1 V a pair, one byte each) to aBytes (3 or
// 4) bytes a pixel and answers how many it converted: an even number, the caller converts the rest.
// aLevel: below 0 the image library's active level (VectorLevel.h), 0 none, 1 SSE2, 2 AVX2.
uint32_t YUV8ToRGBVector(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aBytes,
                         bool aBGR, int aLevel = -1);

}  // namespace qv_yuv
