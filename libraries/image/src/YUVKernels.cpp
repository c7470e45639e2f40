#include "YUVKernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_YUV_X86 1
#endif

namespace qv_yuv {

#ifdef QV_YUV_X86
namespace {

__attribute__((target("avx2"))) inline __m256i Clamp(__m256i aValue) {
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(aValue, 8), _mm256_setzero_si256()),
                          _mm256_set1_epi32(255));
}

// Eight pixels a step, in 32-bit lanes with the scalar path's arithmetic: c = 298 (Y - 16) + 128,
// red (c + 409 e) >> 8, green (c - 100 d - 208 e) >> 8, blue (c + 516 d) >> 8, each clamped to 0..255.
// A 24-bit store writes four bytes past its pixels, so the loop keeps two pixels after its last step.
__attribute__((target("avx2"))) uint32_t Avx2(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                              uint32_t aBytes, bool aBGR) {
  const __m128i lPickY = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i lPickU = _mm_setr_epi8(1, 1, 5, 5, 9, 9, 13, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i lPickV = _mm_setr_epi8(3, 3, 7, 7, 11, 11, 15, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i l16 = _mm256_set1_epi32(16), l128 = _mm256_set1_epi32(128);
  const __m256i l298 = _mm256_set1_epi32(298), l409 = _mm256_set1_epi32(409), l100 = _mm256_set1_epi32(100);
  const __m256i l208 = _mm256_set1_epi32(208), l516 = _mm256_set1_epi32(516);
  const __m128i l24 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const uint32_t lTail = aBytes == 3 ? 2 : 0;
  uint32_t i = 0;
  for (; i + 8 + lTail <= aCount; i += 8) {
    const __m128i lIn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 2 * i));
    const __m256i y = _mm256_cvtepu8_epi32(_mm_shuffle_epi8(lIn, lPickY));
    const __m256i d = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(lIn, lPickU)), l128);
    const __m256i e = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_shuffle_epi8(lIn, lPickV)), l128);
    const __m256i c = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(y, l16), l298), l128);
    const __m256i r = Clamp(_mm256_add_epi32(c, _mm256_mullo_epi32(e, l409)));
    const __m256i g = Clamp(
        _mm256_sub_epi32(_mm256_sub_epi32(c, _mm256_mullo_epi32(d, l100)), _mm256_mullo_epi32(e, l208)));
    const __m256i b = Clamp(_mm256_add_epi32(c, _mm256_mullo_epi32(d, l516)));
    const __m256i lFirst = aBGR ? b : r, lThird = aBGR ? r : b;
    const __m256i lPixels =
        _mm256_or_si256(lFirst, _mm256_or_si256(_mm256_slli_epi32(g, 8), _mm256_slli_epi32(lThird, 16)));
    if (aBytes == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 4 * i), lPixels);
    } else {
      uint8_t* lOut = aDestination + 3 * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut),
                       _mm_shuffle_epi8(_mm256_castsi256_si128(lPixels), l24));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut + 12),
                       _mm_shuffle_epi8(_mm256_extracti128_si256(lPixels, 1), l24));
    }
  }
  return i;
}

}  // namespace
#endif

uint32_t YUV8ToRGBVector(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aBytes,
                         bool aBGR) {
#ifdef QV_YUV_X86
  static const bool sAvx2 = __builtin_cpu_supports("avx2");
  if (sAvx2 && (aBytes == 3 || aBytes == 4)) return Avx2(aSource, aDestination, aCount, aBytes, aBGR);
#else
  (void)aSource, (void)aDestination, (void)aCount, (void)aBytes, (void)aBGR;
#endif
  return 0;
}

}  // namespace qv_yuv
