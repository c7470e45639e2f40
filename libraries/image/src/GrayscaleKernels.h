// Line kernels of the live-stream grayscale conversions: a vector path chosen at run time and the
// scalar path it must match byte for byte.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

namespace qv_gray {

// aLevel, last argument of each kernel: below 0 the image library's active level (VectorLevel.h), 0
// scalar, 1 SSE2 (with SSSE3 where a kernel says so), 2 AVX2; lowered to what the processor offers.

// Eight-bit gray to four bytes a pixel (v, v, v, 0): the same bytes for RGB_32 and BGR_32.
QV_INTERNAL void Gray8ToRGB32Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount);
QV_INTERNAL void Gray8ToRGB32(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, int aLevel = -1);

// Eight-bit gray to three bytes a pixel (v, v, v): the same bytes for RGB_24 and BGR_24. Its level-1
// path needs SSSE3.
QV_INTERNAL void Gray8ToRGB24Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount);
QV_INTERNAL void Gray8ToRGB24(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, int aLevel = -1);

// 16-bit little-endian samples to one byte: the low 8 bits of v >> aShift (aShift below 16).
QV_INTERNAL void Gray16ToGray8Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                     uint32_t aShift);
QV_INTERNAL void Gray16ToGray8(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                               uint32_t aShift, int aLevel = -1);

// 16-bit little-endian samples to (g, g, g, 0) and to (g, g, g) with g the low 8 bits of
// (v & aMask) >> aShift (aShift below 16).
QV_INTERNAL void Gray16ToRGB32Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                     uint32_t aShift, uint32_t aMask);
QV_INTERNAL void Gray16ToRGB32(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                               uint32_t aShift, uint32_t aMask, int aLevel = -1);
QV_INTERNAL void Gray16ToRGB24Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                     uint32_t aShift, uint32_t aMask);
QV_INTERNAL void Gray16ToRGB24(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                               uint32_t aShift, uint32_t aMask, int aLevel = -1);

// 16-bit little-endian samples shifted: right by aShift when it is positive, left by -aShift when it is
// negative, the low 16 bits kept (a shift of 16 or more gives 0).
QV_INTERNAL void Gray16ShiftScalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                   int aShift);
QV_INTERNAL void Gray16Shift(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, int aShift,
                             int aLevel = -1);

// Pairs of samples packed in three bytes (the first in the word of bytes 0-1, the second in the word of
// bytes 1-2), aPairs of them, in line order. To 16 bits: each word shifted as Gray16Shift does (aFirst
// for the first, aSecond for the second), then masked. To 8 bits: the low 8 bits of the word shifted
// right by aFirst or aSecond (16 or more gives 0).
QV_INTERNAL void Packed12ToGray16Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs,
                                        int aFirst, int aSecond, uint16_t aMask);
QV_INTERNAL void Packed12ToGray16(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs, int aFirst,
                                  int aSecond, uint16_t aMask, int aLevel = -1);
QV_INTERNAL void Packed12ToGray8Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs,
                                       uint32_t aFirst, uint32_t aSecond);
QV_INTERNAL void Packed12ToGray8(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs,
                                 uint32_t aFirst, uint32_t aSecond, int aLevel = -1);

// Which vector path the processor offers: 2 for AVX2, 1 for SSE2, 0 for none.
QV_INTERNAL int VectorLevel();

}  // namespace qv_gray
