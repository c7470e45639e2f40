#include "GrayscaleKernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_GRAY_X86 1
#endif

namespace qv_gray {

void Gray8ToRGB32Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount) {
  for (uint32_t i = 0; i < aCount; ++i) {
    const uint32_t lValue = aGray[i] * 0x010101u;
    std::memcpy(aDestination + 4 * i, &lValue, 4);
  }
}

#ifdef QV_GRAY_X86
namespace {

__attribute__((target("sse2"))) uint32_t Gray8ToRGB32Sse2(const uint8_t* aGray, uint8_t* aDestination,
                                                          uint32_t aCount) {
  const __m128i lZero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m128i lGray = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aGray + i));
    const __m128i lPairsLow = _mm_unpacklo_epi8(lGray, lGray);
    const __m128i lPairsHigh = _mm_unpackhi_epi8(lGray, lGray);
    const __m128i lZeroLow = _mm_unpacklo_epi8(lGray, lZero);
    const __m128i lZeroHigh = _mm_unpackhi_epi8(lGray, lZero);
    __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 4 * i);
    _mm_storeu_si128(lOut, _mm_unpacklo_epi16(lPairsLow, lZeroLow));
    _mm_storeu_si128(lOut + 1, _mm_unpackhi_epi16(lPairsLow, lZeroLow));
    _mm_storeu_si128(lOut + 2, _mm_unpacklo_epi16(lPairsHigh, lZeroHigh));
    _mm_storeu_si128(lOut + 3, _mm_unpackhi_epi16(lPairsHigh, lZeroHigh));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t Gray8ToRGB32Avx2(const uint8_t* aGray, uint8_t* aDestination,
                                                          uint32_t aCount) {
  uint32_t i = 0;
  for (; i + 32 <= aCount; i += 32) {
    for (uint32_t k = 0; k < 32; k += 8) {
      const __m256i lValue =
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(aGray + i + k)));
      const __m256i lRGB = _mm256_or_si256(
          lValue, _mm256_or_si256(_mm256_slli_epi32(lValue, 8), _mm256_slli_epi32(lValue, 16)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 4 * (i + k)), lRGB);
    }
  }
  return i;
}

}  // namespace
#endif

int VectorLevel() {
#ifdef QV_GRAY_X86
  static const int sLevel = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse2") ? 1 : 0;
  return sLevel;
#else
  return 0;
#endif
}

void Gray8ToRGB32(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, bool aVector) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  if (aVector) {
    const int lLevel = VectorLevel();
    if (lLevel == 2)
      lDone = Gray8ToRGB32Avx2(aGray, aDestination, aCount);
    else if (lLevel == 1)
      lDone = Gray8ToRGB32Sse2(aGray, aDestination, aCount);
  }
#else
  (void)aVector;
#endif
  Gray8ToRGB32Scalar(aGray + lDone, aDestination + 4 * lDone, aCount - lDone);
}

}  // namespace qv_gray
