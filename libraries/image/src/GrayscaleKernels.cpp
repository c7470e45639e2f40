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

void Gray8ToRGB24Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount) {
  for (uint32_t i = 0; i < aCount; ++i)
    aDestination[3 * i] = aDestination[3 * i + 1] = aDestination[3 * i + 2] = aGray[i];
}

void Gray16ToGray8Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift) {
  for (uint32_t i = 0; i < aCount; ++i)
    aDestination[i] = uint8_t(uint32_t(aSource[2 * i] | (aSource[2 * i + 1] << 8)) >> aShift);
}

void Gray16ToRGB32Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                         uint32_t aMask) {
  for (uint32_t i = 0; i < aCount; ++i) {
    const uint32_t lValue =
        ((uint32_t(aSource[2 * i] | (aSource[2 * i + 1] << 8)) & aMask) >> aShift) * 0x010101u;
    std::memcpy(aDestination + 4 * i, &lValue, 4);
  }
}

#ifdef QV_GRAY_X86
namespace {

__attribute__((target("ssse3"))) uint32_t Gray8ToRGB24Ssse3(const uint8_t* aGray, uint8_t* aDestination,
                                                            uint32_t aCount) {
  const __m128i lFirst = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i lSecond = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i lThird = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m128i lGray = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aGray + i));
    __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 3 * i);
    _mm_storeu_si128(lOut, _mm_shuffle_epi8(lGray, lFirst));
    _mm_storeu_si128(lOut + 1, _mm_shuffle_epi8(lGray, lSecond));
    _mm_storeu_si128(lOut + 2, _mm_shuffle_epi8(lGray, lThird));
  }
  return i;
}

__attribute__((target("sse2"))) uint32_t Gray16ToGray8Sse2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m128i lLow = _mm_set1_epi16(0xff);
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m128i* lIn = reinterpret_cast<const __m128i*>(aSource + 2 * i);
    const __m128i lFirst = _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(lIn), lShift), lLow);
    const __m128i lSecond = _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(lIn + 1), lShift), lLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aDestination + i), _mm_packus_epi16(lFirst, lSecond));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t Gray16ToGray8Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m256i lLow = _mm256_set1_epi16(0xff);
  uint32_t i = 0;
  for (; i + 32 <= aCount; i += 32) {
    const __m256i* lIn = reinterpret_cast<const __m256i*>(aSource + 2 * i);
    const __m256i lFirst = _mm256_and_si256(_mm256_srl_epi16(_mm256_loadu_si256(lIn), lShift), lLow);
    const __m256i lSecond = _mm256_and_si256(_mm256_srl_epi16(_mm256_loadu_si256(lIn + 1), lShift), lLow);
    // The pack works per 128-bit lane: put the quarters back in order.
    const __m256i lPacked = _mm256_permute4x64_epi64(_mm256_packus_epi16(lFirst, lSecond), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + i), lPacked);
  }
  return i;
}

__attribute__((target("sse2"))) uint32_t Gray16ToRGB32Sse2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift, uint32_t aMask) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m128i lMask = _mm_set1_epi16(int16_t(aMask));
  uint32_t i = 0;
  for (; i + 8 <= aCount; i += 8) {
    const __m128i lGray = _mm_srl_epi16(
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 2 * i)), lMask), lShift);
    const __m128i lPairs = _mm_or_si128(lGray, _mm_slli_epi16(lGray, 8));
    __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 4 * i);
    _mm_storeu_si128(lOut, _mm_unpacklo_epi16(lPairs, lGray));
    _mm_storeu_si128(lOut + 1, _mm_unpackhi_epi16(lPairs, lGray));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t Gray16ToRGB32Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift, uint32_t aMask) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m256i lMask = _mm256_set1_epi32(int(aMask));
  uint32_t i = 0;
  for (; i + 8 <= aCount; i += 8) {
    const __m256i lValue = _mm256_srl_epi32(
        _mm256_and_si256(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 2 * i))), lMask),
        lShift);
    const __m256i lRGB =
        _mm256_or_si256(lValue, _mm256_or_si256(_mm256_slli_epi32(lValue, 8), _mm256_slli_epi32(lValue, 16)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 4 * i), lRGB);
  }
  return i;
}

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

void Gray8ToRGB32(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  if (aLevel != 0) {
    const int lLevel = aLevel < 0 || aLevel > VectorLevel() ? VectorLevel() : aLevel;
    if (lLevel == 2)
      lDone = Gray8ToRGB32Avx2(aGray, aDestination, aCount);
    else if (lLevel == 1)
      lDone = Gray8ToRGB32Sse2(aGray, aDestination, aCount);
  }
#else
  (void)aLevel;
#endif
  Gray8ToRGB32Scalar(aGray + lDone, aDestination + 4 * lDone, aCount - lDone);
}

void Gray8ToRGB24(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, bool aVector) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  static const bool sShuffle = __builtin_cpu_supports("ssse3");
  if (aVector && sShuffle) lDone = Gray8ToRGB24Ssse3(aGray, aDestination, aCount);
#else
  (void)aVector;
#endif
  Gray8ToRGB24Scalar(aGray + lDone, aDestination + 3 * lDone, aCount - lDone);
}

void Gray16ToGray8(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  if (aLevel != 0 && aShift < 16) {
    const int lLevel = aLevel < 0 || aLevel > VectorLevel() ? VectorLevel() : aLevel;
    if (lLevel == 2)
      lDone = Gray16ToGray8Avx2(aSource, aDestination, aCount, aShift);
    else if (lLevel == 1)
      lDone = Gray16ToGray8Sse2(aSource, aDestination, aCount, aShift);
  }
#else
  (void)aLevel;
#endif
  Gray16ToGray8Scalar(aSource + 2 * lDone, aDestination + lDone, aCount - lDone, aShift);
}

void Gray16ToRGB32(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   uint32_t aMask, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  if (aLevel != 0 && aShift < 16 && (aMask >> aShift) < 256) {
    const int lLevel = aLevel < 0 || aLevel > VectorLevel() ? VectorLevel() : aLevel;
    if (lLevel == 2)
      lDone = Gray16ToRGB32Avx2(aSource, aDestination, aCount, aShift, aMask);
    else if (lLevel == 1)
      lDone = Gray16ToRGB32Sse2(aSource, aDestination, aCount, aShift, aMask);
  }
#else
  (void)aLevel;
#endif
  Gray16ToRGB32Scalar(aSource + 2 * lDone, aDestination + 4 * lDone, aCount - lDone, aShift, aMask);
}

}  // namespace qv_gray
