// Line kernels of the live-stream grayscale conversions: a vector path chosen at run time and the
// scalar path it must match byte for byte.
#pragma once

#include <cstdint>

namespace qv_gray {

// Eight-bit gray to four bytes a pixel (v, v, v, 0): the same bytes for RGB_32 and BGR_32.
void Gray8ToRGB32Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount);
void Gray8ToRGB32(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, bool aVector = true);

// Which vector path the processor offers: 2 for AVX2, 1 for SSE2, 0 for none.
int VectorLevel();

}  // namespace qv_gray
