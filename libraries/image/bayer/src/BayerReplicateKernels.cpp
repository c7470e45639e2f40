/*
 * Turns pairs of raw Bayer lines into 24-bit or 32-bit pixels with SSE2 or AVX2, giving both
 * pixels of a cell the same red and blue. The two exported functions check packing, filter and
 * active vector level, then pick one of four loops by sample width and vector width. Each loop
 * loads both lines, lets BayerReplicateKernelsCells spread the samples into red, green and blue
 * vectors, swaps red and blue for BGR, and stores the result to one or two output lines. LastStart
 * and NextStart drive all four loops, so steps begin on even pixels and no cell is split. Nothing
 * is kept between calls.
 */
#include "BayerReplicateKernels.h"

#include <cstddef>
#include <utility>

#include "BayerSimd.h"
#include "BayerVector.h"

#ifdef QV_BAYER_X86
namespace {

using namespace qv_bayer::simd;

// Where a cell's colours sit, by phase: red and blue are copied to both pixels of the cell; the left
// pixel takes the first line's green and the right pixel the second line's.
//   GRBG: red first-right, blue second-left, greens first-left / second-right (their own columns)
//   GBRG: red second-left, blue first-right, greens as GRBG
//   RGGB: red first-left, blue second-right, greens first-right / second-left (crossed)
//   BGGR: red second-right, blue first-left, greens as RGGB
// kUnit is the sample width in bytes (1 or 2); a cell is two samples.

template <int kUnit>
__attribute__((target("sse2"))) inline __m128i CopyLeft(__m128i v) {
  // The left sample is the low byte of each 16-bit lane, so a cell of left 0x12 and right 0x34
  // loads as 0x3412. The mask leaves 0x0012 and the shifted copy makes 0x1212. Without the mask
  // the right sample would be ORed into the copy.
  if constexpr (kUnit == 1) {
    const __m128i t = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
    return _mm_or_si128(t, _mm_slli_epi16(t, 8));
  } else {
    // For two-byte samples the cell is a 32-bit lane with the left sample in its low half:
    // 0x00050003 becomes 0x00030003.
    const __m128i t = _mm_and_si128(v, _mm_set1_epi32(0xFFFF));
    return _mm_or_si128(t, _mm_slli_epi32(t, 16));
  }
}
template <int kUnit>
__attribute__((target("sse2"))) inline __m128i CopyRight(__m128i v) {
  // The right sample is the high half of the lane: 0x3412 is masked to 0x3400 and becomes 0x3434.
  // The shift has to be the logical one, since an arithmetic shift would fill the upper byte with
  // ones for samples of 0x80 and above.
  if constexpr (kUnit == 1) {
    const __m128i t = _mm_and_si128(v, _mm_set1_epi16(int16_t(0xFF00)));
    return _mm_or_si128(t, _mm_srli_epi16(t, 8));
  } else {
    const __m128i t = _mm_and_si128(v, _mm_set1_epi32(int32_t(0xFFFF0000)));
    return _mm_or_si128(t, _mm_srli_epi32(t, 16));
  }
}
// Left pixel from a's right sample, right pixel from b's left sample.
template <int kUnit>
__attribute__((target("sse2"))) inline __m128i Cross(__m128i a, __m128i b) {
  // No masks are needed, because each shift pushes the unwanted sample out and brings zeros in.
  // With a = 0x3412 and b = 0x7856 the lane becomes 0x0034 | 0x5600 = 0x5634.
  if constexpr (kUnit == 1)
    return _mm_or_si128(_mm_srli_epi16(a, 8), _mm_slli_epi16(b, 8));
  else
    return _mm_or_si128(_mm_srli_epi32(a, 16), _mm_slli_epi32(b, 16));
}

template <int kUnit>
__attribute__((target("avx2"))) inline __m256i CopyLeft(__m256i v) {
  // The shifts stay inside 16-bit or 32-bit lanes, so a cell never straddles the two 128-bit
  // halves and no reordering is needed.
  if constexpr (kUnit == 1) {
    const __m256i t = _mm256_and_si256(v, _mm256_set1_epi16(0x00FF));
    return _mm256_or_si256(t, _mm256_slli_epi16(t, 8));
  } else {
    const __m256i t = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
    return _mm256_or_si256(t, _mm256_slli_epi32(t, 16));
  }
}
template <int kUnit>
__attribute__((target("avx2"))) inline __m256i CopyRight(__m256i v) {
  if constexpr (kUnit == 1) {
    const __m256i t = _mm256_and_si256(v, _mm256_set1_epi16(int16_t(0xFF00)));
    return _mm256_or_si256(t, _mm256_srli_epi16(t, 8));
  } else {
    const __m256i t = _mm256_and_si256(v, _mm256_set1_epi32(int32_t(0xFFFF0000)));
    return _mm256_or_si256(t, _mm256_srli_epi32(t, 16));
  }
}
template <int kUnit>
__attribute__((target("avx2"))) inline __m256i Cross(__m256i a, __m256i b) {
  if constexpr (kUnit == 1)
    return _mm256_or_si256(_mm256_srli_epi16(a, 8), _mm256_slli_epi16(b, 8));
  else
    return _mm256_or_si256(_mm256_srli_epi32(a, 16), _mm256_slli_epi32(b, 16));
}

// Per-pixel red, green and blue of the cells in a (first line) and b (second line).
#define QV_BAYER_CELLS(kTarget, V)                                                                  \
  template <int kUnit>                                                                              \
  __attribute__((target(kTarget))) inline void BayerReplicateKernelsCells(                          \
      uint32_t aPhase, V a, V b, V aRightLanes, V& aRed, V& aGreen, V& aBlue) {                     \
    switch (aPhase) {                                                                               \
      case 0:                                                                                       \
        aRed = CopyRight<kUnit>(a), aBlue = CopyLeft<kUnit>(b), aGreen = Select(a, b, aRightLanes); \
        break;                                                                                      \
      case 1:                                                                                       \
        aRed = CopyLeft<kUnit>(b), aBlue = CopyRight<kUnit>(a), aGreen = Select(a, b, aRightLanes); \
        break;                                                                                      \
      case 2:                                                                                       \
        aRed = CopyLeft<kUnit>(a), aBlue = CopyRight<kUnit>(b), aGreen = Cross<kUnit>(a, b);        \
        break;                                                                                      \
      default:                                                                                      \
        aRed = CopyRight<kUnit>(b), aBlue = CopyLeft<kUnit>(a), aGreen = Cross<kUnit>(a, b);        \
        break;                                                                                      \
    }                                                                                               \
  }
// The helpers are overloaded on the vector type, so one macro body serves both widths. Example for
// phase 2, with 10 20 in the first line and 30 40 in the second: red is 10 10, blue 40 40 and
// green 20 30. Phase 0 on the same cell gives red 20 20, blue 30 30 and green 10 40.
QV_BAYER_CELLS("sse2", __m128i)
QV_BAYER_CELLS("avx2", __m256i)
#undef QV_BAYER_CELLS

// Step starts over a line: aFirst, aFirst + aStep, ... while a whole step fits, then one last step
// moved back to where the room ends, overlapping the step before it (it writes the same bytes again).
// The last start that leaves aRoom pixels after its step, with aFirst's parity; -1 when none does.
inline int64_t LastStart(uint32_t aFirst, uint32_t aStep, uint32_t aCount, uint32_t aRoom) {
  // Computed in 64 bits, so a short line gives a negative start instead of wrapping. aCount 101,
  // aStep 16 and aRoom 2 give 83, which the parity step lowers to 82; an odd start would exchange
  // the left and right samples of every cell.
  int64_t lStart = int64_t(aCount) - aStep - aRoom;
  if (((lStart ^ aFirst) & 1) != 0) --lStart;
  return lStart >= aFirst ? lStart : -1;
}
// The start after aX, or -1 when aX was the last.
inline int64_t NextStart(int64_t aX, uint32_t aStep, int64_t aLast) {
  // With aLast 82 and aStep 16 the starts are 0, 16, 32, 48, 64, 80, 82 and then -1. Pixels 82 to
  // 95 are read and written twice, so an output line must not share memory with the source lines.
  if (aX + aStep <= aLast) return aX + aStep;
  return aX < aLast ? aLast : -1;
}

__attribute__((target("sse2"))) uint32_t Cells8Sse2(const uint8_t* aFirst, const uint8_t* aSecond,
                                                    uint8_t* aOut1, uint8_t* aOut2, uint32_t aCount,
                                                    uint32_t aPhase, uint32_t aBytes, bool aBGR) {
  // Marks the right byte of each cell, where Select takes the second line's green in phases 0 and
  // 1.
  const __m128i lRight = _mm_set1_epi16(int16_t(0xFF00));
  // Three-byte stores spill past their pixels, two bytes here and four with AVX2. The two pixels
  // kept free hold that spill until the caller writes them. Four-byte pixels fill their stores
  // exactly and need no room.
  const int64_t lLast = LastStart(0, 16, aCount, aBytes == 3 ? 2 : 0);
  if (lLast < 0) return 0;
  for (int64_t lX = 0; lX >= 0; lX = NextStart(lX, 16, lLast)) {
    const uint32_t x = uint32_t(lX);
    __m128i r, g, b;
    BayerReplicateKernelsCells<1>(aPhase, _mm_loadu_si128(reinterpret_cast<const __m128i*>(aFirst + x)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSecond + x)), lRight, r,
                                  g, b);
    // Green is the middle component in both orders, so exchanging the outer two is enough.
    if (aBGR) std::swap(r, b);
    StorePixels(r, g, b, aOut1 + size_t(x) * aBytes, aBytes);
    if (aOut2 != nullptr) StorePixels(r, g, b, aOut2 + size_t(x) * aBytes, aBytes);
  }
  // The end of the last step, not a multiple of 16: for aCount 101 and three-byte pixels it is 82
  // + 16 = 98, leaving three pixels to the caller.
  return uint32_t(lLast) + 16;
}

// Takes 32 pixels a step, so a line under 32 pixels, or under 34 with three-byte pixels, returns
// 0; it does not drop to the SSE2 loop. It may run only after the level test, as a processor
// without AVX2 faults on these instructions.
__attribute__((target("avx2"))) uint32_t Cells8Avx2(const uint8_t* aFirst, const uint8_t* aSecond,
                                                    uint8_t* aOut1, uint8_t* aOut2, uint32_t aCount,
                                                    uint32_t aPhase, uint32_t aBytes, bool aBGR) {
  const __m256i lRight = _mm256_set1_epi16(int16_t(0xFF00));
  const int64_t lLast = LastStart(0, 32, aCount, aBytes == 3 ? 2 : 0);
  if (lLast < 0) return 0;
  for (int64_t lX = 0; lX >= 0; lX = NextStart(lX, 32, lLast)) {
    const uint32_t x = uint32_t(lX);
    __m256i r, g, b;
    BayerReplicateKernelsCells<1>(aPhase, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aFirst + x)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aSecond + x)), lRight,
                                  r, g, b);
    if (aBGR) std::swap(r, b);
    StorePixels(r, g, b, aOut1 + size_t(x) * aBytes, aBytes);
    if (aOut2 != nullptr) StorePixels(r, g, b, aOut2 + size_t(x) * aBytes, aBytes);
  }
  return uint32_t(lLast) + 32;
}

__attribute__((target("sse2"))) uint32_t Cells16Sse2(const uint8_t* aFirst, const uint8_t* aSecond,
                                                     uint8_t* aOut1, uint8_t* aOut2, uint32_t aCount,
                                                     uint32_t aPhase, uint32_t aShift, uint32_t aTop,
                                                     uint32_t aBytes, bool aBGR) {
  const __m128i lRight = _mm_set1_epi32(int32_t(0xFFFF0000));
  // With aTop 1023 and a shift of 2, sample 1023 gives 255, and 1500 is clamped to 1023 first and
  // gives 255 too. The int16_t cast keeps the bits of a top such as 65535, which the clamp treats
  // as unsigned.
  const __m128i lTop = _mm_set1_epi16(int16_t(aTop)), lShift = _mm_cvtsi32_si128(int(aShift & 31));
  const int64_t lLast = LastStart(0, 16, aCount, aBytes == 3 ? 2 : 0);
  if (lLast < 0) return 0;
  for (int64_t lX = 0; lX >= 0; lX = NextStart(lX, 16, lLast)) {
    const uint32_t x = uint32_t(lX);
    __m128i lC[2][3];
    for (int h = 0; h < 2; ++h) {
      // x counts pixels but lAt counts bytes, and h chooses the first or second eight samples: for
      // x = 82 the loads begin at bytes 164 and 180.
      const size_t lAt = 2 * (size_t(x) + 8 * h);
      BayerReplicateKernelsCells<2>(aPhase, _mm_loadu_si128(reinterpret_cast<const __m128i*>(aFirst + lAt)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSecond + lAt)), lRight,
                                    lC[h][0], lC[h][1], lC[h][2]);
      for (__m128i& v : lC[h]) v = Identity16(v, lTop, lShift);
    }
    // The pack saturates to 0..255, but Identity16 has already cut each value to its low 8 bits,
    // so nothing changes here.
    __m128i r = _mm_packus_epi16(lC[0][0], lC[1][0]), g = _mm_packus_epi16(lC[0][1], lC[1][1]),
            b = _mm_packus_epi16(lC[0][2], lC[1][2]);
    if (aBGR) std::swap(r, b);
    StorePixels(r, g, b, aOut1 + size_t(x) * aBytes, aBytes);
    if (aOut2 != nullptr) StorePixels(r, g, b, aOut2 + size_t(x) * aBytes, aBytes);
  }
  return uint32_t(lLast) + 16;
}

__attribute__((target("avx2"))) uint32_t Cells16Avx2(const uint8_t* aFirst, const uint8_t* aSecond,
                                                     uint8_t* aOut1, uint8_t* aOut2, uint32_t aCount,
                                                     uint32_t aPhase, uint32_t aShift, uint32_t aTop,
                                                     uint32_t aBytes, bool aBGR) {
  const __m256i lRight = _mm256_set1_epi32(int32_t(0xFFFF0000));
  const __m256i lTop = _mm256_set1_epi16(int16_t(aTop));
  // The AVX2 shift by a common count takes that count from a 128-bit register.
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift & 31));
  const int64_t lLast = LastStart(0, 32, aCount, aBytes == 3 ? 2 : 0);
  if (lLast < 0) return 0;
  for (int64_t lX = 0; lX >= 0; lX = NextStart(lX, 32, lLast)) {
    const uint32_t x = uint32_t(lX);
    __m256i lC[2][3];
    for (int h = 0; h < 2; ++h) {
      const size_t lAt = 2 * (size_t(x) + 16 * h);
      BayerReplicateKernelsCells<2>(aPhase,
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aFirst + lAt)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aSecond + lAt)),
                                    lRight, lC[h][0], lC[h][1], lC[h][2]);
      for (__m256i& v : lC[h]) v = Identity16(v, lTop, lShift);
    }
    // The AVX2 pack works within each 128-bit half, so PackBytes also reorders the quarters; with
    // a bare pack, pixels 8 to 15 would change places with 16 to 23.
    __m256i r = PackBytes(lC[0][0], lC[1][0]), g = PackBytes(lC[0][1], lC[1][1]),
            b = PackBytes(lC[0][2], lC[1][2]);
    if (aBGR) std::swap(r, b);
    StorePixels(r, g, b, aOut1 + size_t(x) * aBytes, aBytes);
    if (aOut2 != nullptr) StorePixels(r, g, b, aOut2 + size_t(x) * aBytes, aBytes);
  }
  return uint32_t(lLast) + 32;
}

}  // namespace
#endif

uint32_t ReplicateBayerCells8(const uint8_t* aFirst, const uint8_t* aSecond, uint8_t* aOut1, uint8_t* aOut2,
                              uint32_t aCount, uint32_t aPhase, const QvRGBFilter& aFilter,
                              BayerPacking aPacking) {
#ifdef QV_BAYER_X86
  bool lBGR = false;
  const uint32_t lBytes = BayerVectorBytes(aPacking, lBGR);
  // The 8-bit identity tables map every byte to itself only when the filter has 256 entries or more.
  if (lBytes == 0 || !aFilter.IsIdentity() || aFilter.GetEntryCount() < 256) return 0;
  // Any level other than 2 or 1 falls through to the 0 at the end. The mask on aPhase keeps it
  // within the four cell layouts.
  const int lLevel = qv_bayer::ActiveBayerVectorLevel();
  if (lLevel == 2) return Cells8Avx2(aFirst, aSecond, aOut1, aOut2, aCount, aPhase & 3, lBytes, lBGR);
  if (lLevel == 1) return Cells8Sse2(aFirst, aSecond, aOut1, aOut2, aCount, aPhase & 3, lBytes, lBGR);
#else
  (void)aFirst, (void)aSecond, (void)aOut1, (void)aOut2, (void)aCount, (void)aPhase, (void)aFilter,
      (void)aPacking;
#endif
  return 0;
}

uint32_t ReplicateBayerCells16(const uint8_t* aFirst, const uint8_t* aSecond, uint8_t* aOut1, uint8_t* aOut2,
                               uint32_t aCount, uint32_t aPhase, uint32_t aShift, const QvRGBFilter& aFilter,
                               BayerPacking aPacking) {
#ifdef QV_BAYER_X86
  bool lBGR = false;
  const uint32_t lBytes = BayerVectorBytes(aPacking, lBGR);
  if (lBytes == 0 || !aFilter.IsIdentity()) return 0;
  // The last valid index. A filter with fewer than 256 entries is accepted here, unlike in the
  // 8-bit function, because the index is clamped: with 128 entries sample 200 is read as 127
  // before the shift.
  const uint32_t lTop = aFilter.GetEntryCount() - 1;
  const int lLevel = qv_bayer::ActiveBayerVectorLevel();
  if (lLevel == 2)
    return Cells16Avx2(aFirst, aSecond, aOut1, aOut2, aCount, aPhase & 3, aShift, lTop, lBytes, lBGR);
  if (lLevel == 1)
    return Cells16Sse2(aFirst, aSecond, aOut1, aOut2, aCount, aPhase & 3, aShift, lTop, lBytes, lBGR);
#else
  (void)aFirst, (void)aSecond, (void)aOut1, (void)aOut2, (void)aCount, (void)aPhase, (void)aShift,
      (void)aFilter, (void)aPacking;
#endif
  return 0;
}
