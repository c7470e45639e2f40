// Line kernel of the live-stream RGB conversion: four bytes a pixel to three, used when the filter in
// use maps every value to itself; the vector path writes the scalar path's bytes.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

namespace qv_rgb {

// Bytes 0, 1, 2 of each source pixel to bytes aRedIndex, 1, 2 - aRedIndex of the destination pixel.
QV_INTERNAL void RGB32ToRGB24Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                    uint32_t aRedIndex);
// aLevel: below 0 the image library's active level (VectorLevel.h), 0 scalar, 1 SSSE3, 2 AVX2.
QV_INTERNAL void RGB32ToRGB24(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                              uint32_t aRedIndex, int aLevel = -1);
QV_INTERNAL bool HasShuffle();

}  // namespace qv_rgb
