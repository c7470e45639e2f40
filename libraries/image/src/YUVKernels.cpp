#include "YUVKernels.h"

#include "VectorLevel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QV_YUV_X86 1
#endif

namespace qv_yuv {

#ifdef QV_YUV_X86
namespace {

// The scalar rule, with y = Y - 16, d = U - 128, e = V - 128 and c = 298 y + 128:
//   red (c + 409 e) >> 8, green (c - 100 d - 208 e) >> 8, blue (c + 516 d) >> 8, each clamped to 0..255.
// Each sum splits into a multiple of 256 and a rest that fits 16 bits, so that in 16-bit lanes
//   red   = y + e      + ((42 y + 128 + 153 e) >> 8)
//   green = y - e      + ((42 y + 128 + 48 e - 100 d) >> 8)
//   blue  = y + 2 d    + ((42 y + 128 + 4 d) >> 8)
// give the same values exactly (the rests lie within -20128..29597), and the saturating pack clamps them.

// 16 pixels a step. A 24-bit store writes four bytes past its pixels, so the loop keeps two pixels after
// its last step.
template <bool BGR, uint32_t Bytes>
__attribute__((target("avx2"))) uint32_t Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                              uint32_t aCount) {
  const __m256i lPickU = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1,  //
                                          1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1);
  const __m256i lPickV = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,  //
                                          3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
  const __m256i lLowBytes = _mm256_set1_epi16(0xFF), l16 = _mm256_set1_epi16(16),
                l128 = _mm256_set1_epi16(128);
  const __m256i l42 = _mm256_set1_epi16(42), l153 = _mm256_set1_epi16(153), l48 = _mm256_set1_epi16(48);
  const __m256i l100 = _mm256_set1_epi16(100), lZero = _mm256_setzero_si256();
  const __m128i l24 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i l24x2 = _mm256_broadcastsi128_si256(l24);
  const uint32_t lTail = Bytes == 3 ? 2 : 0;
  uint32_t i = 0;
  for (; i + 16 + lTail <= aCount; i += 16) {
    const __m256i lIn = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aSource + 2 * i));
    const __m256i y = _mm256_sub_epi16(_mm256_and_si256(lIn, lLowBytes), l16);
    const __m256i d = _mm256_sub_epi16(_mm256_shuffle_epi8(lIn, lPickU), l128);
    const __m256i e = _mm256_sub_epi16(_mm256_shuffle_epi8(lIn, lPickV), l128);
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(y, l42), l128);
    const __m256i r = _mm256_add_epi16(
        _mm256_add_epi16(y, e), _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_mullo_epi16(e, l153)), 8));
    const __m256i g = _mm256_add_epi16(
        _mm256_sub_epi16(y, e),
        _mm256_srai_epi16(
            _mm256_sub_epi16(_mm256_add_epi16(t, _mm256_mullo_epi16(e, l48)), _mm256_mullo_epi16(d, l100)),
            8));
    const __m256i b = _mm256_add_epi16(_mm256_add_epi16(y, _mm256_add_epi16(d, d)),
                                       _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_slli_epi16(d, 2)), 8));
    // Per lane: first and third component bytes, green bytes, then pixels of four bytes.
    const __m256i lFirstThird = _mm256_packus_epi16(BGR ? b : r, BGR ? r : b);
    const __m256i lGreen = _mm256_packus_epi16(g, lZero);
    const __m256i lFirstGreen = _mm256_unpacklo_epi8(lFirstThird, lGreen);
    const __m256i lThirdZero = _mm256_unpackhi_epi8(lFirstThird, lZero);
    const __m256i lLow = _mm256_unpacklo_epi16(lFirstGreen, lThirdZero);   // pixels 0-3 | 8-11
    const __m256i lHigh = _mm256_unpackhi_epi16(lFirstGreen, lThirdZero);  // pixels 4-7 | 12-15
    if constexpr (Bytes == 4) {
      __m256i* lOut = reinterpret_cast<__m256i*>(aDestination + 4 * i);
      _mm256_storeu_si256(lOut, _mm256_permute2x128_si256(lLow, lHigh, 0x20));
      _mm256_storeu_si256(lOut + 1, _mm256_permute2x128_si256(lLow, lHigh, 0x31));
    } else {
      const __m256i lLow24 = _mm256_shuffle_epi8(lLow, l24x2), lHigh24 = _mm256_shuffle_epi8(lHigh, l24x2);
      uint8_t* lOut = aDestination + 3 * i;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut), _mm256_castsi256_si128(lLow24));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut + 12), _mm256_castsi256_si128(lHigh24));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut + 24), _mm256_extracti128_si256(lLow24, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lOut + 36), _mm256_extracti128_si256(lHigh24, 1));
    }
  }
  return i;
}

// Eight pixels a step with the same arithmetic. Three bytes a pixel: each 8-byte store writes two bytes
// past its two pixels, so the loop keeps two pixels after its last step.
template <bool BGR, uint32_t Bytes>
__attribute__((target("sse2"))) uint32_t Sse2(const uint8_t* aSource, uint8_t* aDestination,
                                              uint32_t aCount) {
  const __m128i lLowBytes = _mm_set1_epi16(0xFF), l16 = _mm_set1_epi16(16), l128 = _mm_set1_epi16(128);
  const __m128i l42 = _mm_set1_epi16(42), l153 = _mm_set1_epi16(153), l48 = _mm_set1_epi16(48);
  const __m128i l100 = _mm_set1_epi16(100), lZero = _mm_setzero_si128();
  const __m128i lLow3 = _mm_set1_epi64x(0xFFFFFF), lHigh3 = _mm_set1_epi64x(0xFFFFFF000000);
  const uint32_t lTail = Bytes == 3 ? 2 : 0;
  uint32_t i = 0;
  for (; i + 8 + lTail <= aCount; i += 8) {
    const __m128i lIn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 2 * i));
    const __m128i y = _mm_sub_epi16(_mm_and_si128(lIn, lLowBytes), l16);
    const __m128i lChroma = _mm_srli_epi16(lIn, 8);  // U, V, U, V, ... one word each
    const __m128i d = _mm_sub_epi16(
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(lChroma, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0)),
        l128);
    const __m128i e = _mm_sub_epi16(
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(lChroma, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1)),
        l128);
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(y, l42), l128);
    const __m128i r =
        _mm_add_epi16(_mm_add_epi16(y, e), _mm_srai_epi16(_mm_add_epi16(t, _mm_mullo_epi16(e, l153)), 8));
    const __m128i g = _mm_add_epi16(
        _mm_sub_epi16(y, e),
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(t, _mm_mullo_epi16(e, l48)), _mm_mullo_epi16(d, l100)),
                       8));
    const __m128i b = _mm_add_epi16(_mm_add_epi16(y, _mm_add_epi16(d, d)),
                                    _mm_srai_epi16(_mm_add_epi16(t, _mm_slli_epi16(d, 2)), 8));
    const __m128i lFirstThird = _mm_packus_epi16(BGR ? b : r, BGR ? r : b);
    const __m128i lGreen = _mm_packus_epi16(g, lZero);
    const __m128i lFirstGreen = _mm_unpacklo_epi8(lFirstThird, lGreen);
    const __m128i lThirdZero = _mm_unpackhi_epi8(lFirstThird, lZero);
    const __m128i lPixels[2] = {_mm_unpacklo_epi16(lFirstGreen, lThirdZero),
                                _mm_unpackhi_epi16(lFirstGreen, lThirdZero)};
    if constexpr (Bytes == 4) {
      __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 4 * i);
      _mm_storeu_si128(lOut, lPixels[0]);
      _mm_storeu_si128(lOut + 1, lPixels[1]);
    } else {
      for (int h = 0; h < 2; ++h) {
        const __m128i lSix = _mm_or_si128(_mm_and_si128(lPixels[h], lLow3),
                                          _mm_and_si128(_mm_srli_epi64(lPixels[h], 8), lHigh3));
        uint8_t* lOut = aDestination + 3 * i + 12 * h;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lOut), lSix);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lOut + 6), _mm_srli_si128(lSix, 8));
      }
    }
  }
  return i;
}

template <bool BGR, uint32_t Bytes>
uint32_t Level(int aLevel, const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount) {
  if (aLevel == 2) return Avx2<BGR, Bytes>(aSource, aDestination, aCount);
  if (aLevel == 1) return Sse2<BGR, Bytes>(aSource, aDestination, aCount);
  return 0;
}

}  // namespace
#endif

uint32_t YUV8ToRGBVector(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aBytes,
                         bool aBGR, int aLevel) {
#ifdef QV_YUV_X86
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  if (aBytes == 3)
    return aBGR ? Level<true, 3>(lLevel, aSource, aDestination, aCount)
                : Level<false, 3>(lLevel, aSource, aDestination, aCount);
  if (aBytes == 4)
    return aBGR ? Level<true, 4>(lLevel, aSource, aDestination, aCount)
                : Level<false, 4>(lLevel, aSource, aDestination, aCount);
#else
  (void)aSource, (void)aDestination, (void)aCount, (void)aBytes, (void)aBGR, (void)aLevel;
#endif
  return 0;
}

}  // namespace qv_yuv
