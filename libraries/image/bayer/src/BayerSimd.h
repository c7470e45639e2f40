// Vector pieces shared by the Bayer kernels: truncating means of two and four samples, the identity
// colour value of 16-bit samples, and the stores of three component vectors as 24-bit or 32-bit pixels.
// Only the kernel files include this header; every function carries its own target.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>

#define QV_BAYER_X86 1

namespace qv_bayer::simd {

// ---- SSE2, 16 bytes ----

// (a + b) >> 1 per byte: the rounding average less the bit it rounded up.
__attribute__((target("sse2"))) inline __m128i Mean2U8(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
// (a + b + c + d) >> 2 per byte, exactly: the mean of the two pair means, rounded up only when both
// pairs dropped a half.
__attribute__((target("sse2"))) inline __m128i Mean4U8(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i lOne = _mm_set1_epi8(1);
  const __m128i lAB = _mm_xor_si128(a, b), lCD = _mm_xor_si128(c, d);
  const __m128i lH1 = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(lAB, lOne));
  const __m128i lH2 = _mm_sub_epi8(_mm_avg_epu8(c, d), _mm_and_si128(lCD, lOne));
  const __m128i lCarry = _mm_and_si128(_mm_and_si128(lAB, lCD), lOne);
  const __m128i lDrop = _mm_andnot_si128(lCarry, _mm_and_si128(_mm_xor_si128(lH1, lH2), lOne));
  return _mm_sub_epi8(_mm_avg_epu8(lH1, lH2), lDrop);
}
__attribute__((target("sse2"))) inline __m128i Mean2U16(__m128i a, __m128i b) {
  return _mm_sub_epi16(_mm_avg_epu16(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi16(1)));
}
__attribute__((target("sse2"))) inline __m128i Mean4U16(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i lOne = _mm_set1_epi16(1);
  const __m128i lAB = _mm_xor_si128(a, b), lCD = _mm_xor_si128(c, d);
  const __m128i lH1 = _mm_sub_epi16(_mm_avg_epu16(a, b), _mm_and_si128(lAB, lOne));
  const __m128i lH2 = _mm_sub_epi16(_mm_avg_epu16(c, d), _mm_and_si128(lCD, lOne));
  const __m128i lCarry = _mm_and_si128(_mm_and_si128(lAB, lCD), lOne);
  const __m128i lDrop = _mm_andnot_si128(lCarry, _mm_and_si128(_mm_xor_si128(lH1, lH2), lOne));
  return _mm_sub_epi16(_mm_avg_epu16(lH1, lH2), lDrop);
}
// Picks aOdd in the lanes that aMask sets, aEven elsewhere.
__attribute__((target("sse2"))) inline __m128i Select(__m128i aEven, __m128i aOdd, __m128i aMask) {
  return _mm_or_si128(_mm_and_si128(aMask, aOdd), _mm_andnot_si128(aMask, aEven));
}
// The identity table's value of a 16-bit index: min(v, aTop) >> shift, low 8 bits (a shift of 16 or
// more gives 0, as the scalar shift of a 16-bit entry does).
__attribute__((target("sse2"))) inline __m128i Identity16(__m128i v, __m128i aTop, __m128i aShift) {
  const __m128i lMin = _mm_sub_epi16(v, _mm_subs_epu16(v, aTop));
  return _mm_and_si128(_mm_srl_epi16(lMin, aShift), _mm_set1_epi16(0xFF));
}

// Sixteen pixels from their first, second and third component bytes. Four bytes a pixel: c0 c1 c2 0.
// Three bytes a pixel: every 8-byte store writes two bytes past its pixels, so the caller keeps at
// least one pixel after them, which it writes later.
__attribute__((target("sse2"))) inline void StorePixels(__m128i c0, __m128i c1, __m128i c2, uint8_t* aOut,
                                                        uint32_t aBytes) {
  const __m128i lZero = _mm_setzero_si128();
  const __m128i l01L = _mm_unpacklo_epi8(c0, c1), l01H = _mm_unpackhi_epi8(c0, c1);
  const __m128i l2L = _mm_unpacklo_epi8(c2, lZero), l2H = _mm_unpackhi_epi8(c2, lZero);
  const __m128i lP[4] = {_mm_unpacklo_epi16(l01L, l2L), _mm_unpackhi_epi16(l01L, l2L),
                         _mm_unpacklo_epi16(l01H, l2H), _mm_unpackhi_epi16(l01H, l2H)};
  if (aBytes == 4) {
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + 16 * i), lP[i]);
    return;
  }
  const __m128i lLow = _mm_set1_epi64x(0xFFFFFF), lHigh = _mm_set1_epi64x(0xFFFFFF000000);
  for (int i = 0; i < 4; ++i) {
    const __m128i lSix =
        _mm_or_si128(_mm_and_si128(lP[i], lLow), _mm_and_si128(_mm_srli_epi64(lP[i], 8), lHigh));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(aOut + 12 * i), lSix);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(aOut + 12 * i + 6), _mm_srli_si128(lSix, 8));
  }
}

// ---- AVX2, 32 bytes ----

__attribute__((target("avx2"))) inline __m256i Mean2U8(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                         _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}
__attribute__((target("avx2"))) inline __m256i Mean4U8(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i lOne = _mm256_set1_epi8(1);
  const __m256i lAB = _mm256_xor_si256(a, b), lCD = _mm256_xor_si256(c, d);
  const __m256i lH1 = _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(lAB, lOne));
  const __m256i lH2 = _mm256_sub_epi8(_mm256_avg_epu8(c, d), _mm256_and_si256(lCD, lOne));
  const __m256i lCarry = _mm256_and_si256(_mm256_and_si256(lAB, lCD), lOne);
  const __m256i lDrop = _mm256_andnot_si256(lCarry, _mm256_and_si256(_mm256_xor_si256(lH1, lH2), lOne));
  return _mm256_sub_epi8(_mm256_avg_epu8(lH1, lH2), lDrop);
}
__attribute__((target("avx2"))) inline __m256i Mean2U16(__m256i a, __m256i b) {
  return _mm256_sub_epi16(_mm256_avg_epu16(a, b),
                          _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi16(1)));
}
__attribute__((target("avx2"))) inline __m256i Mean4U16(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i lOne = _mm256_set1_epi16(1);
  const __m256i lAB = _mm256_xor_si256(a, b), lCD = _mm256_xor_si256(c, d);
  const __m256i lH1 = _mm256_sub_epi16(_mm256_avg_epu16(a, b), _mm256_and_si256(lAB, lOne));
  const __m256i lH2 = _mm256_sub_epi16(_mm256_avg_epu16(c, d), _mm256_and_si256(lCD, lOne));
  const __m256i lCarry = _mm256_and_si256(_mm256_and_si256(lAB, lCD), lOne);
  const __m256i lDrop = _mm256_andnot_si256(lCarry, _mm256_and_si256(_mm256_xor_si256(lH1, lH2), lOne));
  return _mm256_sub_epi16(_mm256_avg_epu16(lH1, lH2), lDrop);
}
__attribute__((target("avx2"))) inline __m256i Select(__m256i aEven, __m256i aOdd, __m256i aMask) {
  return _mm256_blendv_epi8(aEven, aOdd, aMask);
}
__attribute__((target("avx2"))) inline __m256i Identity16(__m256i v, __m256i aTop, __m128i aShift) {
  return _mm256_and_si256(_mm256_srl_epi16(_mm256_min_epu16(v, aTop), aShift), _mm256_set1_epi16(0xFF));
}
// Two vectors of sixteen 16-bit values below 256 to thirty-two bytes in pixel order.
__attribute__((target("avx2"))) inline __m256i PackBytes(__m256i aFirst, __m256i aSecond) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(aFirst, aSecond), 0xD8);
}

// Thirty-two pixels; three bytes a pixel writes four bytes past them (the caller keeps two pixels after
// them, which it writes later).
__attribute__((target("avx2"))) inline void StorePixels(__m256i c0, __m256i c1, __m256i c2, uint8_t* aOut,
                                                        uint32_t aBytes) {
  const __m256i lZero = _mm256_setzero_si256();
  const __m256i l01L = _mm256_unpacklo_epi8(c0, c1), l01H = _mm256_unpackhi_epi8(c0, c1);
  const __m256i l2L = _mm256_unpacklo_epi8(c2, lZero), l2H = _mm256_unpackhi_epi8(c2, lZero);
  // Pixels 0-3 and 16-19, 4-7 and 20-23, 8-11 and 24-27, 12-15 and 28-31.
  const __m256i lP0 = _mm256_unpacklo_epi16(l01L, l2L), lP1 = _mm256_unpackhi_epi16(l01L, l2L);
  const __m256i lP2 = _mm256_unpacklo_epi16(l01H, l2H), lP3 = _mm256_unpackhi_epi16(l01H, l2H);
  if (aBytes == 4) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut), _mm256_permute2x128_si256(lP0, lP1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut + 32), _mm256_permute2x128_si256(lP2, lP3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut + 64), _mm256_permute2x128_si256(lP0, lP1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aOut + 96), _mm256_permute2x128_si256(lP2, lP3, 0x31));
    return;
  }
  const __m256i l24 = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                                       6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i lQ[4] = {_mm256_shuffle_epi8(lP0, l24), _mm256_shuffle_epi8(lP1, l24),
                         _mm256_shuffle_epi8(lP2, l24), _mm256_shuffle_epi8(lP3, l24)};
  for (int i = 0; i < 4; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + 12 * i), _mm256_castsi256_si128(lQ[i]));
  for (int i = 0; i < 4; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aOut + 48 + 12 * i), _mm256_extracti128_si256(lQ[i], 1));
}

}  // namespace qv_bayer::simd
#endif
