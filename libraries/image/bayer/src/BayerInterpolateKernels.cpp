/*
 * Works out the two missing colours of the inner pixels of a Bayer line with SSE2 or AVX2, by
 * averaging neighbouring samples of the wanted colour. Each public function reads the active
 * vector level once, and ByPhase turns the run-time phase into a template argument, so the choice
 * of neighbours is settled at compile time. A kernel loads a vector of samples and its eight
 * neighbour vectors, forms five candidate sources, lets Pick blend them by column parity, and
 * stores pixels or colour indexes. This rests on steps starting at odd pixels and on source lines
 * lying exactly one line width apart.
 */
#include "BayerInterpolateKernels.h"

#include <cstddef>

#include "BayerSimd.h"
#include "BayerVector.h"
#include "VectorLevel.h"

namespace qv_bayer {

// The image library's switch rules every converter's kernels, the Bayer ones among them.
int BayerVectorLevel() { return qv_image::VectorLevel(); }

void SetBayerVectorLevel(int aLevel) { qv_image::SetVectorLevel(aLevel); }

// The public functions below read this once on entry, so a single call keeps one level throughout
// even if the switch changes meanwhile.
int ActiveBayerVectorLevel() { return qv_image::ActiveVectorLevel(); }

#ifdef QV_BAYER_X86
namespace {

using namespace qv_bayer::simd;

constexpr int kRed = 0, kGreen = 1, kBlue = 2;

// Colour of the current line's sample at a column of parity aParity, in phase aPhase.
constexpr int CurrentColour(uint32_t aPhase, int aParity) {
  // The row is the phase, the column the parity: in phase 0 the line reads green, red, green, red
  // from column 0 on.
  constexpr int kColours[4][2] = {{kGreen, kRed}, {kGreen, kBlue}, {kRed, kGreen}, {kBlue, kGreen}};
  return kColours[aPhase][aParity];
}

// Where component aColour of a pixel of parity aParity comes from: 0 its own sample, 1 the mean of left
// and right, 2 the mean of above and below, 3 the mean of the four orthogonal neighbours, 4 the mean
// of the four diagonal ones.
constexpr int Source(uint32_t aPhase, int aParity, int aColour) {
  const int lOwn = CurrentColour(aPhase, aParity);
  // In phase 0 an odd column is red, so its red, green and blue come from sources 0, 3 and 4; an
  // even column is green, and they come from 1, 0 and 2.
  if (lOwn == aColour) return 0;
  // Beside a green sample the line holds just the colour of the other parity, so that one comes
  // from left and right and the remaining one from above and below.
  if (lOwn == kGreen) return aColour == CurrentColour(aPhase, 1 - aParity) ? 1 : 2;
  // Around a red or blue sample the orthogonal neighbours are green and the diagonal ones have the
  // opposite colour.
  return aColour == kGreen ? 3 : 4;
}

// The loops start at pixel 1, so the even lanes of a step hold odd pixels.
#define QV_BAYER_PICK(kTarget, V)                                                                        \
  template <uint32_t kPhase>                                                                             \
  __attribute__((target(kTarget))) inline void Pick(const V(&aFrom)[5], V aOddLanes, V& aRed, V& aGreen, \
                                                    V& aBlue) {                                          \
    aRed = Select(aFrom[Source(kPhase, 1, kRed)], aFrom[Source(kPhase, 0, kRed)], aOddLanes);            \
    aGreen = Select(aFrom[Source(kPhase, 1, kGreen)], aFrom[Source(kPhase, 0, kGreen)], aOddLanes);      \
    aBlue = Select(aFrom[Source(kPhase, 1, kBlue)], aFrom[Source(kPhase, 0, kBlue)], aOddLanes);         \
  }
// One overload for each register type, as the target attribute takes a literal. With kPhase fixed,
// Source is a constant, so no branch depends on the pixel: even lanes take the source for parity
// 1, odd lanes the one for parity 0.
QV_BAYER_PICK("sse2", __m128i)
QV_BAYER_PICK("avx2", __m256i)
#undef QV_BAYER_PICK

__attribute__((target("sse2"))) inline __m128i Load128(const uint8_t* p) {
  // Unaligned, because the loops begin at pixel 1 and also load from one sample to either side, so
  // no alignment could hold for all these addresses.
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("sse2"))) inline void StoreSse2(uint16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
__attribute__((target("avx2"))) inline void StoreAvx2(uint16_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The values of consecutive samples of kStep bytes (1, or 2 whose high byte is the value).
template <uint32_t kStep>
__attribute__((target("sse2"))) inline __m128i LoadSamples128(const uint8_t* p) {
  // Two-byte samples take 32 source bytes for 16 values. Shifting each little-endian word right by
  // 8 leaves its high byte, at most 255, so the saturating pack alters nothing: the bytes 0x34,
  // 0x12 give 0x12.
  if constexpr (kStep == 1)
    return Load128(p);
  else
    return _mm_packus_epi16(_mm_srli_epi16(Load128(p), 8), _mm_srli_epi16(Load128(p + 16), 8));
}
template <uint32_t kStep>
__attribute__((target("avx2"))) inline __m256i LoadSamples256(const uint8_t* p) {
  // Here 64 source bytes give 32 values. AVX2 packs work within each 128-bit half, so PackBytes
  // has to deliver its result in pixel order, or lanes would no longer match columns.
  if constexpr (kStep == 1)
    return Load256(p);
  else
    return PackBytes(_mm256_srli_epi16(Load256(p), 8), _mm256_srli_epi16(Load256(p + 32), 8));
}

// A step of N pixels leaves its last store's spill and the right border outside it.
// Step starts over a line: aFirst, aFirst + aStep, ... while a whole step fits, then one last step
// moved back to where the room ends, overlapping the step before it (it writes the same bytes again).
// The last start that leaves aRoom pixels after its step, with aFirst's parity; -1 when none does.
inline int64_t LastStart(uint32_t aFirst, uint32_t aStep, uint32_t aCount, uint32_t aRoom) {
  // Signed 64-bit, so a short line gives a negative start instead of wrapping. With aFirst 1,
  // aStep 16 and aRoom 1, a count of 40 gives 23, 18 gives 1, and 17 ends as -1.
  int64_t lStart = int64_t(aCount) - aStep - aRoom;
  // A start of the wrong parity would swap the sources of even and odd lanes in Pick. Moving back,
  // not forward, keeps the room: with aRoom 2 a count of 40 gives 22, which becomes 21.
  if (((lStart ^ aFirst) & 1) != 0) --lStart;
  return lStart >= aFirst ? lStart : -1;
}
// The start after aX, or -1 when aX was the last.
inline int64_t NextStart(int64_t aX, uint32_t aStep, int64_t aLast) {
  // With a step of 16 and a last start of 23, the starts are 1, 17, 23 and then -1; the step at 23
  // does pixels 23 to 32 a second time.
  if (aX + aStep <= aLast) return aX + aStep;
  return aX < aLast ? aLast : -1;
}

// Does sixteen pixels a step, with aRowBytes the distance between source lines in bytes. The lines
// before and after aIn must be readable, and aOut must not overlap the source, since the
// moved-back last step reads samples again.
template <uint32_t kPhase, uint32_t kStep>
__attribute__((target("sse2"))) uint32_t Interior8Sse2(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount,
                                                       ptrdiff_t aRowBytes, uint32_t aBytes, bool aBGR) {
  // Marks the high byte of each little-endian word, which is the odd byte lane. Lane 0 is the odd
  // pixel x, so the marked lanes are the even pixels.
  const __m128i lOddLanes = _mm_set1_epi16(int16_t(0xFF00));
  // One pixel of room also keeps the load of right neighbours inside the line: for a count of 40
  // the last step does pixels 23 to 38 and reads sample 39.
  const int64_t lLast = LastStart(1, 16, aCount, aBytes == 3 ? 2 : 1);
  // Happens below 18 pixels, or below 19 with three-byte pixels.
  if (lLast < 0) return 1;
  for (int64_t lX = 1; lX >= 0; lX = NextStart(lX, 16, lLast)) {
    const uint32_t x = uint32_t(lX);
    const uint8_t* c = aIn + size_t(x) * kStep;
    const uint8_t* u = c - aRowBytes;
    const uint8_t* d = c + aRowBytes;
    auto Load = LoadSamples128<kStep>;
    const __m128i lC = Load(c), lL = Load(c - kStep), lR = Load(c + kStep), lU = Load(u), lD = Load(d);
    // The order must match the numbers that Source answers, as Pick uses them as indexes. All five
    // are formed because even and odd lanes need different ones.
    const __m128i lFrom[5] = {lC, Mean2U8(lL, lR), Mean2U8(lU, lD), Mean4U8(lU, lD, lL, lR),
                              Mean4U8(Load(u - kStep), Load(u + kStep), Load(d - kStep), Load(d + kStep))};
    __m128i r, g, b;
    Pick<kPhase>(lFrom, lOddLanes, r, g, b);
    // Pick does not know the component order; exchanging red and blue here serves both layouts.
    StorePixels(aBGR ? b : r, g, aBGR ? r : b, aOut + size_t(x) * aBytes, aBytes);
  }
  // For a count of 40 this is 39 with four-byte pixels and 37 with three-byte ones.
  return uint32_t(lLast) + 16;
}

// The same method with thirty-two pixels a step. It needs 34 pixels, or 35 with three-byte pixels;
// a shorter line goes back to the caller whole and is not passed to the SSE2 kernel.
template <uint32_t kPhase, uint32_t kStep>
__attribute__((target("avx2"))) uint32_t Interior8Avx2(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount,
                                                       ptrdiff_t aRowBytes, uint32_t aBytes, bool aBGR) {
  const __m256i lOddLanes = _mm256_set1_epi16(int16_t(0xFF00));
  const int64_t lLast = LastStart(1, 32, aCount, aBytes == 3 ? 2 : 1);
  if (lLast < 0) return 1;
  for (int64_t lX = 1; lX >= 0; lX = NextStart(lX, 32, lLast)) {
    const uint32_t x = uint32_t(lX);
    const uint8_t* c = aIn + size_t(x) * kStep;
    const uint8_t* u = c - aRowBytes;
    const uint8_t* d = c + aRowBytes;
    auto Load = LoadSamples256<kStep>;
    const __m256i lC = Load(c), lL = Load(c - kStep), lR = Load(c + kStep), lU = Load(u), lD = Load(d);
    const __m256i lFrom[5] = {lC, Mean2U8(lL, lR), Mean2U8(lU, lD), Mean4U8(lU, lD, lL, lR),
                              Mean4U8(Load(u - kStep), Load(u + kStep), Load(d - kStep), Load(d + kStep))};
    __m256i r, g, b;
    Pick<kPhase>(lFrom, lOddLanes, r, g, b);
    StorePixels(aBGR ? b : r, g, aBGR ? r : b, aOut + size_t(x) * aBytes, aBytes);
  }
  return uint32_t(lLast) + 32;
}

// Eight 16-bit pixels starting at sample c, as identity colour values.
// The three colour indexes of the eight 16-bit pixels from sample c on.
template <uint32_t kPhase>
__attribute__((target("sse2"))) inline void Indexes16Sse2(const uint8_t* c, ptrdiff_t aRow, __m128i& aRed,
                                                          __m128i& aGreen, __m128i& aBlue) {
  auto Load = Load128;
  const uint8_t* u = c - aRow;
  const uint8_t* d = c + aRow;
  const __m128i lC = Load(c), lL = Load(c - 2), lR = Load(c + 2), lU = Load(u), lD = Load(d);
  const __m128i lFrom[5] = {lC, Mean2U16(lL, lR), Mean2U16(lU, lD), Mean4U16(lU, lD, lL, lR),
                            Mean4U16(Load(u - 2), Load(u + 2), Load(d - 2), Load(d + 2))};
  // Lanes are 16 bits wide here, so the mask covers the upper word of each pair. It fits the phase
  // only if c points at an odd pixel.
  Pick<kPhase>(lFrom, _mm_set1_epi32(int32_t(0xFFFF0000)), aRed, aGreen, aBlue);
}

// The same pixels as identity colour values.
template <uint32_t kPhase>
__attribute__((target("sse2"))) inline void Means16Sse2(const uint8_t* c, ptrdiff_t aRow, __m128i aTop,
                                                        __m128i aShift, __m128i& aRed, __m128i& aGreen,
                                                        __m128i& aBlue) {
  __m128i r, g, b;
  Indexes16Sse2<kPhase>(c, aRow, r, g, b);
  aRed = Identity16(r, aTop, aShift);
  aGreen = Identity16(g, aTop, aShift);
  aBlue = Identity16(b, aTop, aShift);
}

// Indexes of the pixels from aX on, a step at a time while a step ends before aEnd, into the three
// arrays; answers how many pixels it did.
template <uint32_t kPhase>
__attribute__((target("sse2"))) uint32_t IndexLoop16Sse2(const uint8_t* aIn, uint32_t aX, uint32_t aEnd,
                                                         ptrdiff_t aWidth, uint16_t* aRed, uint16_t* aGreen,
                                                         uint16_t* aBlue) {
  constexpr uint32_t kStep = sizeof(__m128i) / 2;
  uint32_t x = aX;
  // The 64-bit sum cannot wrap when aEnd is near the top of its range. No step is moved back here:
  // aX 1 and aEnd 39 do pixels 1 to 32, and the caller does the rest.
  for (; uint64_t(x) + kStep <= aEnd; x += kStep) {
    __m128i r, g, b;
    Indexes16Sse2<kPhase>(aIn + 2 * size_t(x), 2 * aWidth, r, g, b);
    StoreSse2(aRed + (x - aX), r);
    StoreSse2(aGreen + (x - aX), g);
    StoreSse2(aBlue + (x - aX), b);
  }
  return x - aX;
}

template <uint32_t kPhase>
__attribute__((target("sse2"))) uint32_t Interior16Sse2(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount,
                                                        ptrdiff_t aWidth, uint32_t aShift, uint32_t aTop,
                                                        uint32_t aBytes, bool aBGR) {
  // aTop must fit 16 bits, as only its low half survives the cast; 65535 fills every lane with
  // 0xFFFF. The shift count is taken modulo 32.
  const __m128i lTop = _mm_set1_epi16(int16_t(aTop)), lShift = _mm_cvtsi32_si128(int(aShift & 31));
  const int64_t lLast = LastStart(1, 16, aCount, aBytes == 3 ? 2 : 1);
  if (lLast < 0) return 1;
  for (int64_t lX = 1; lX >= 0; lX = NextStart(lX, 16, lLast)) {
    const uint32_t x = uint32_t(lX);
    __m128i r0, g0, b0, r1, g1, b1;
    Means16Sse2<kPhase>(aIn + 2 * size_t(x), 2 * aWidth, lTop, lShift, r0, g0, b0);
    // The second half starts 16 bytes, or eight samples, further on. That distance is even, so it
    // begins at an odd pixel again and the same lane mask holds.
    Means16Sse2<kPhase>(aIn + 2 * size_t(x) + 16, 2 * aWidth, lTop, lShift, r1, g1, b1);
    // This pack saturates instead of cutting off upper bits, so the values must already be reduced
    // to their low 8 bits when they arrive here.
    const __m128i r = _mm_packus_epi16(r0, r1), g = _mm_packus_epi16(g0, g1), b = _mm_packus_epi16(b0, b1);
    StorePixels(aBGR ? b : r, g, aBGR ? r : b, aOut + size_t(x) * aBytes, aBytes);
  }
  return uint32_t(lLast) + 16;
}

// The three colour indexes of the sixteen 16-bit pixels from sample c on.
template <uint32_t kPhase>
__attribute__((target("avx2"))) inline void Indexes16Avx2(const uint8_t* c, ptrdiff_t aRow, __m256i& aRed,
                                                          __m256i& aGreen, __m256i& aBlue) {
  auto Load = Load256;
  const uint8_t* u = c - aRow;
  const uint8_t* d = c + aRow;
  const __m256i lC = Load(c), lL = Load(c - 2), lR = Load(c + 2), lU = Load(u), lD = Load(d);
  const __m256i lFrom[5] = {lC, Mean2U16(lL, lR), Mean2U16(lU, lD), Mean4U16(lU, lD, lL, lR),
                            Mean4U16(Load(u - 2), Load(u + 2), Load(d - 2), Load(d + 2))};
  Pick<kPhase>(lFrom, _mm256_set1_epi32(int32_t(0xFFFF0000)), aRed, aGreen, aBlue);
}

// The same pixels as identity colour values.
template <uint32_t kPhase>
__attribute__((target("avx2"))) inline void Means16Avx2(const uint8_t* c, ptrdiff_t aRow, __m256i aTop,
                                                        __m128i aShift, __m256i& aRed, __m256i& aGreen,
                                                        __m256i& aBlue) {
  __m256i r, g, b;
  Indexes16Avx2<kPhase>(c, aRow, r, g, b);
  aRed = Identity16(r, aTop, aShift);
  aGreen = Identity16(g, aTop, aShift);
  aBlue = Identity16(b, aTop, aShift);
}

// Indexes of the pixels from aX on, a step at a time while a step ends before aEnd, into the three
// arrays; answers how many pixels it did.
template <uint32_t kPhase>
__attribute__((target("avx2"))) uint32_t IndexLoop16Avx2(const uint8_t* aIn, uint32_t aX, uint32_t aEnd,
                                                         ptrdiff_t aWidth, uint16_t* aRed, uint16_t* aGreen,
                                                         uint16_t* aBlue) {
  constexpr uint32_t kStep = sizeof(__m256i) / 2;
  uint32_t x = aX;
  // Sixteen pixels a step keep x odd. With aX 1 and aEnd 32 one step fits, the answer is 16, and
  // pixels 17 to 31 remain for the caller.
  for (; uint64_t(x) + kStep <= aEnd; x += kStep) {
    __m256i r, g, b;
    Indexes16Avx2<kPhase>(aIn + 2 * size_t(x), 2 * aWidth, r, g, b);
    StoreAvx2(aRed + (x - aX), r);
    StoreAvx2(aGreen + (x - aX), g);
    StoreAvx2(aBlue + (x - aX), b);
  }
  return x - aX;
}

template <uint32_t kPhase>
__attribute__((target("avx2"))) uint32_t Interior16Avx2(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount,
                                                        ptrdiff_t aWidth, uint32_t aShift, uint32_t aTop,
                                                        uint32_t aBytes, bool aBGR) {
  const __m256i lTop = _mm256_set1_epi16(int16_t(aTop));
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift & 31));
  const int64_t lLast = LastStart(1, 32, aCount, aBytes == 3 ? 2 : 1);
  if (lLast < 0) return 1;
  for (int64_t lX = 1; lX >= 0; lX = NextStart(lX, 32, lLast)) {
    const uint32_t x = uint32_t(lX);
    __m256i r0, g0, b0, r1, g1, b1;
    Means16Avx2<kPhase>(aIn + 2 * size_t(x), 2 * aWidth, lTop, lShift, r0, g0, b0);
    // Sixteen samples are 32 bytes, again an even number of pixels, so both halves share one
    // parity.
    Means16Avx2<kPhase>(aIn + 2 * size_t(x) + 32, 2 * aWidth, lTop, lShift, r1, g1, b1);
    const __m256i r = PackBytes(r0, r1), g = PackBytes(g0, g1), b = PackBytes(b0, b1);
    StorePixels(aBGR ? b : r, g, aBGR ? r : b, aOut + size_t(x) * aBytes, aBytes);
  }
  return uint32_t(lLast) + 32;
}

// Calls the kernel compiled for the given phase. Masking with 3 keeps the phase inside the four
// rows of the colour table, so a phase of 4 acts as 0.
template <template <uint32_t> class K, class... A>
uint32_t ByPhase(uint32_t aPhase, A... aArgs) {
  switch (aPhase & 3) {
    case 0:
      return K<0>::Run(aArgs...);
    case 1:
      return K<1>::Run(aArgs...);
    case 2:
      return K<2>::Run(aArgs...);
    default:
      return K<3>::Run(aArgs...);
  }
}

// A function template cannot be passed as a template template argument, so structs like this one
// wrap the kernels for ByPhase. Here the sample size is fixed at two bytes as well.
template <uint32_t P>
struct Run8Sse2Wide {
  template <class... A>
  static uint32_t Run(A... a) {
    return Interior8Sse2<P, 2>(a...);
  }
};
template <uint32_t P>
struct Run8Sse2 {
  template <class... A>
  static uint32_t Run(A... a) {
    return Interior8Sse2<P, 1>(a...);
  }
};
template <uint32_t P>
struct Run8Avx2Wide {
  template <class... A>
  static uint32_t Run(A... a) {
    return Interior8Avx2<P, 2>(a...);
  }
};
template <uint32_t P>
struct Run8Avx2 {
  template <class... A>
  static uint32_t Run(A... a) {
    return Interior8Avx2<P, 1>(a...);
  }
};
template <uint32_t P>
struct Run16Sse2 {
  template <class... A>
  static uint32_t Run(A... a) {
    return Interior16Sse2<P>(a...);
  }
};
template <uint32_t P>
struct Run16Avx2 {
  template <class... A>
  static uint32_t Run(A... a) {
    return Interior16Avx2<P>(a...);
  }
};

template <uint32_t P>
struct Index16Sse2 {
  template <class... A>
  static uint32_t Run(A... a) {
    return IndexLoop16Sse2<P>(a...);
  }
};
template <uint32_t P>
struct Index16Avx2 {
  template <class... A>
  static uint32_t Run(A... a) {
    return IndexLoop16Avx2<P>(a...);
  }
};

}  // namespace
#endif

uint32_t InterpolateInterior8(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount, uint32_t aWidth,
                              uint32_t aSampleBytes, uint32_t aPhase, uint32_t aBytes, bool aBGR) {
#ifdef QV_BAYER_X86
  const int lLevel = ActiveBayerVectorLevel();
  // Widened before multiplying, so the product is not formed in 32 bits. The 8-bit kernels take
  // this distance in bytes.
  const ptrdiff_t lRow = ptrdiff_t(aWidth) * aSampleBytes;
  if (aSampleBytes == 1) {
    if (lLevel == 2) return ByPhase<Run8Avx2>(aPhase, aIn, aOut, aCount, lRow, aBytes, aBGR);
    if (lLevel == 1) return ByPhase<Run8Sse2>(aPhase, aIn, aOut, aCount, lRow, aBytes, aBGR);
  } else if (aSampleBytes == 2) {
    if (lLevel == 2) return ByPhase<Run8Avx2Wide>(aPhase, aIn, aOut, aCount, lRow, aBytes, aBGR);
    if (lLevel == 1) return ByPhase<Run8Sse2Wide>(aPhase, aIn, aOut, aCount, lRow, aBytes, aBGR);
  }
#else
  (void)aIn, (void)aOut, (void)aCount, (void)aWidth, (void)aSampleBytes, (void)aPhase, (void)aBytes,
      (void)aBGR;
#endif
  return 1;
}

// Hands aWidth on in samples, unlike InterpolateInterior8; the 16-bit kernels double it to bytes
// themselves, so scaling it here too would make them read the wrong lines.
uint32_t InterpolateInterior16(const uint8_t* aIn, uint8_t* aOut, uint32_t aCount, uint32_t aWidth,
                               uint32_t aPhase, uint32_t aShift, uint32_t aTop, uint32_t aBytes, bool aBGR) {
#ifdef QV_BAYER_X86
  const int lLevel = ActiveBayerVectorLevel();
  if (lLevel == 2)
    return ByPhase<Run16Avx2>(aPhase, aIn, aOut, aCount, ptrdiff_t(aWidth), aShift, aTop, aBytes, aBGR);
  if (lLevel == 1)
    return ByPhase<Run16Sse2>(aPhase, aIn, aOut, aCount, ptrdiff_t(aWidth), aShift, aTop, aBytes, aBGR);
#else
  (void)aIn, (void)aOut, (void)aCount, (void)aWidth, (void)aPhase, (void)aShift, (void)aTop, (void)aBytes,
      (void)aBGR;
#endif
  return 1;
}

// The answer counts pixels from aX and is not a column, which is why doing nothing gives 0 here
// but 1 in the two functions above.
uint32_t InterpolateIndexes16(const uint8_t* aIn, uint32_t aX, uint32_t aEnd, uint32_t aWidth,
                              uint32_t aPhase, uint16_t* aRed, uint16_t* aGreen, uint16_t* aBlue) {
#ifdef QV_BAYER_X86
  const int lLevel = ActiveBayerVectorLevel();
  if (lLevel == 2) return ByPhase<Index16Avx2>(aPhase, aIn, aX, aEnd, ptrdiff_t(aWidth), aRed, aGreen, aBlue);
  if (lLevel == 1) return ByPhase<Index16Sse2>(aPhase, aIn, aX, aEnd, ptrdiff_t(aWidth), aRed, aGreen, aBlue);
#else
  (void)aIn, (void)aX, (void)aEnd, (void)aWidth, (void)aPhase, (void)aRed, (void)aGreen, (void)aBlue;
#endif
  return 0;
}

}  // namespace qv_bayer
