#include "RGBKernels.h"

#include "VectorLevel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_RGB_X86 1
#endif

namespace qv_rgb {

void RGB32ToRGB24Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aRedIndex) {
  const uint32_t lBlueIndex = 2 - aRedIndex;
  for (uint32_t i = 0; i < aCount; ++i) {
    aDestination[3 * i + aRedIndex] = aSource[4 * i];
    aDestination[3 * i + 1] = aSource[4 * i + 1];
    aDestination[3 * i + lBlueIndex] = aSource[4 * i + 2];
  }
}

bool HasShuffle() {
#ifdef QV_RGB_X86
  static const bool sHas = __builtin_cpu_supports("ssse3");
  return sHas;
#else
  return false;
#endif
}

#ifdef QV_RGB_X86
namespace {

// Four pixels a step; each store writes four bytes past its twelve, which the next step (or the scalar
// tail, as at least two pixels always follow) writes again.
__attribute__((target("ssse3"))) uint32_t RGB32ToRGB24Ssse3(const uint8_t* aSource, uint8_t* aDestination,
                                                            uint32_t aCount, uint32_t aRedIndex) {
  const __m128i lRGB = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i lBGR = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m128i lOrder = aRedIndex == 0 ? lRGB : lBGR;
  uint32_t i = 0;
  for (; i + 6 <= aCount; i += 4) {
    const __m128i lPixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 4 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aDestination + 3 * i), _mm_shuffle_epi8(lPixels, lOrder));
  }
  return i;
}

// Eight pixels of four bytes, each lane's four packed into its low twelve bytes in the order asked.
__attribute__((target("avx2"))) inline __m256i Pack12(const uint8_t* aPixels, __m256i aOrder) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(aPixels)), aOrder);
}

// 32 pixels a step in three full stores: an in-lane shuffle packs each lane's four pixels into its low
// twelve bytes (dwords 0-2 and 4-6 of a vector then hold its eight pixels), and cross-lane permutes
// with blends join the four vectors' 24 dwords; eight pixels at a time finish the line.
__attribute__((target("avx2"))) uint32_t RGB32ToRGB24Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                          uint32_t aCount, uint32_t aRedIndex) {
  const __m256i lRGB = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i lBGR = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lOrder = aRedIndex == 0 ? lRGB : lBGR;
  const __m256i lJoin = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  const __m256i lA0 = lJoin, lB0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
  const __m256i lB1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0),
                lC1 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
  const __m256i lC2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0),
                lD2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
  uint32_t i = 0;
  for (; i + 32 <= aCount; i += 32) {
    const uint8_t* lIn = aSource + 4 * i;
    const __m256i a = Pack12(lIn, lOrder), b = Pack12(lIn + 32, lOrder), c = Pack12(lIn + 64, lOrder),
                  d = Pack12(lIn + 96, lOrder);
    __m256i* lOut = reinterpret_cast<__m256i*>(aDestination + 3 * i);
    _mm256_storeu_si256(lOut, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(a, lA0),
                                                 _mm256_permutevar8x32_epi32(b, lB0), 0xC0));
    _mm256_storeu_si256(lOut + 1, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(b, lB1),
                                                     _mm256_permutevar8x32_epi32(c, lC1), 0xF0));
    _mm256_storeu_si256(lOut + 2, _mm256_blend_epi32(_mm256_permutevar8x32_epi32(c, lC2),
                                                     _mm256_permutevar8x32_epi32(d, lD2), 0xFC));
  }
  for (; i + 8 <= aCount; i += 8) {
    const __m256i lPacked = _mm256_permutevar8x32_epi32(Pack12(aSource + 4 * i, lOrder), lJoin);
    uint8_t* lOut = aDestination + 3 * i;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut), _mm256_castsi256_si128(lPacked));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lOut + 16), _mm256_extracti128_si256(lPacked, 1));
  }
  return i;
}

}  // namespace
#endif

void RGB32ToRGB24(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aRedIndex,
                  int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_RGB_X86
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  if (lLevel == 2)
    lDone = RGB32ToRGB24Avx2(aSource, aDestination, aCount, aRedIndex);
  else if (lLevel == 1 && HasShuffle())
    lDone = RGB32ToRGB24Ssse3(aSource, aDestination, aCount, aRedIndex);
#else
  (void)aLevel;
#endif
  RGB32ToRGB24Scalar(aSource + 4 * lDone, aDestination + 3 * lDone, aCount - lDone, aRedIndex);
}

}  // namespace qv_rgb
