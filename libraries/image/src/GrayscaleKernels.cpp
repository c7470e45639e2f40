/*
 * Turns lines of 8-bit gray, 16-bit gray and sample pairs packed in three bytes into 8-bit gray,
 * 16-bit gray, 24-bit RGB or 32-bit RGB. For each conversion a scalar loop states the rule, and
 * the x86 kernels have to give the same bytes, because one line may be made partly by each. A
 * dispatcher resolves the vector level and runs a kernel, which converts whole blocks from the
 * start of the line and returns how many pixels or pairs it finished; the scalar loop continues
 * from that offset. The only state kept between calls is a shuffle table and one processor check,
 * both set on first use.
 */
#include "GrayscaleKernels.h"

#include <cstring>

#include "VectorLevel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Without this macro only the scalar loops are built and the dispatchers ignore their level. The
// kernels enable their instruction sets through target attributes, function by function, so the
// file needs no special compiler flags; in return a kernel may run only after the processor has
// been checked.
#define QV_GRAY_X86 1
#endif

namespace qv_gray {

namespace {

// Reads a little-endian 16-bit sample byte by byte, so the address need not be even: the bytes 34
// 12 give 0x1234. The packed formats rely on this, as their second word starts at an odd offset.
uint32_t Word(const uint8_t* aBytes) { return uint32_t(aBytes[0] | (aBytes[1] << 8)); }
// Copies the first two bytes of aValue, which on a little-endian machine are its low 16 bits. The
// copy allows any alignment.
void Store16(uint8_t* aBytes, uint32_t aValue) { std::memcpy(aBytes, &aValue, 2); }
// Right by a positive shift, left by the magnitude of a negative one; 32 or more gives 0.
uint32_t ShiftSigned(uint32_t aValue, int aShift) {
  // C++ leaves a shift by the full width of the type or more undefined, hence the test before
  // shifting.
  if (aShift >= 0) return aShift < 32 ? aValue >> aShift : 0;
  // A left shift can carry bits above the 16th, as 0x1234 by -8 gives 0x123400; the callers mask
  // the result down to 16 bits.
  return -aShift < 32 ? aValue << -aShift : 0;
}
// The same guard for counts that are never negative.
uint32_t ShiftRight(uint32_t aValue, uint32_t aShift) { return aShift < 32 ? aValue >> aShift : 0; }

}  // namespace

// Four bytes a pixel: three copies of the gray value and a zero. With the three components equal,
// red-first and blue-first formats get the same bytes.
void Gray8ToRGB32Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount) {
  for (uint32_t i = 0; i < aCount; ++i) {
    // The product copies the byte into three places: 0x7F becomes 0x007F7F7F, whose zero top byte
    // is the fourth byte of the pixel in little-endian order.
    const uint32_t lValue = aGray[i] * 0x010101u;
    std::memcpy(aDestination + 4 * i, &lValue, 4);
  }
}

// Writes exactly three bytes a pixel. A four-byte store as in the 32-bit form would run one byte
// past the end at the last pixel.
void Gray8ToRGB24Scalar(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount) {
  for (uint32_t i = 0; i < aCount; ++i)
    aDestination[3 * i] = aDestination[3 * i + 1] = aDestination[3 * i + 2] = aGray[i];
}

// Keeps the low 8 bits of the shifted sample and does not saturate: with a shift of 2, 0x3FF gives
// 0xFF but 0x400 gives 0x00. The vector kernels have to reproduce this wrap. aShift must be below
// 32.
void Gray16ToGray8Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift) {
  for (uint32_t i = 0; i < aCount; ++i) aDestination[i] = uint8_t(Word(aSource + 2 * i) >> aShift);
}

// The mask removes bits above the significant ones before the shift can bring them into the kept
// byte. With mask 0x3FF and shift 4, 0xFFFF gives 0x3F; unmasked it would give 0xFF.
void Gray16ToRGB32Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                         uint32_t aMask) {
  for (uint32_t i = 0; i < aCount; ++i) {
    // The shift binds tighter than the &, so the sample is shifted, then cut to 8 bits, then
    // multiplied. The cut must come before the product: 0x1FF * 0x010101 is 0x020100FF, where the
    // carries spoil the neighbouring components.
    const uint32_t lValue = ((Word(aSource + 2 * i) & aMask) >> aShift & 0xFF) * 0x010101u;
    std::memcpy(aDestination + 4 * i, &lValue, 4);
  }
}

// The same gray value as in Gray16ToRGB32Scalar; here the cast to uint8_t does the cut to 8 bits.
void Gray16ToRGB24Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                         uint32_t aMask) {
  for (uint32_t i = 0; i < aCount; ++i)
    aDestination[3 * i] = aDestination[3 * i + 1] = aDestination[3 * i + 2] =
        uint8_t((Word(aSource + 2 * i) & aMask) >> aShift);
}

// A positive aShift drops low bits and a negative one moves the sample up: 0x3FF with -6 becomes
// 0xFFC0. Bits pushed above the 16th are lost.
void Gray16ShiftScalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, int aShift) {
  for (uint32_t i = 0; i < aCount; ++i)
    Store16(aDestination + 2 * i, ShiftSigned(Word(aSource + 2 * i), aShift) & 0xFFFF);
}

// Each pair of samples takes three bytes and is read as two overlapping words, bytes 0-1 and bytes
// 1-2, that share the middle byte. The bytes BC FA DE give 0xFABC and 0xDEFA; with shifts 0 and 4
// and mask 0xFFF the samples are 0xABC and 0xDEF. aPairs counts pairs, so a single last sample is
// not converted here.
void Packed12ToGray16Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs, int aFirst,
                            int aSecond, uint16_t aMask) {
  for (uint32_t k = 0; k < aPairs; ++k) {
    const uint8_t* lPair = aSource + 3 * k;
    // The mask applies after the shift, so it must be given for the final position of the sample.
    // It takes out the half byte that belongs to the other sample of the pair.
    Store16(aDestination + 4 * k, ShiftSigned(Word(lPair), aFirst) & aMask);
    Store16(aDestination + 4 * k + 2, ShiftSigned(Word(lPair + 1), aSecond) & aMask);
  }
}

// Needs no mask, as the cast keeps one byte. The pair BC FA DE with shifts 4 and 8 gives 0xFAB cut
// to 0xAB, and 0xDE.
void Packed12ToGray8Scalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs, uint32_t aFirst,
                           uint32_t aSecond) {
  for (uint32_t k = 0; k < aPairs; ++k) {
    const uint8_t* lPair = aSource + 3 * k;
    aDestination[2 * k] = uint8_t(ShiftRight(Word(lPair), aFirst));
    aDestination[2 * k + 1] = uint8_t(ShiftRight(Word(lPair + 1), aSecond));
  }
}

#ifdef QV_GRAY_X86
namespace {

// Shift counts of 16 or more clear a 16-bit lane, as the scalar rule's shifts of a 16-bit word do.
__m128i RightCount(int aShift) { return _mm_cvtsi32_si128(aShift > 0 ? (aShift < 64 ? aShift : 64) : 0); }
// At most one of the two counts is non-zero, so a kernel shifts right by one and then left by the
// other and needs no branch on the sign: -6 gives counts 0 and 6, and 4 gives 4 and 0.
__m128i LeftCount(int aShift) { return _mm_cvtsi32_si128(aShift < 0 ? (aShift > -64 ? -aShift : 64) : 0); }

// pshufb masks that spread gray bytes to three bytes a pixel: output vector k of a 32-pixel step reads
// a 16-byte window starting at pixel 8k (in both lanes).
struct Spread24 {
  // The kernels read these with aligned loads, which fault on an address that is not a multiple of
  // 32.
  alignas(32) int8_t mMask[3][32];
  Spread24() {
    // Byte b of output vector k is byte 32k + b of the block and belongs to pixel (32k + b) / 3;
    // subtracting the window start 8k gives its index in the window. For k = 1, b = 0 that is 10 -
    // 8 = 2, and the largest, k = 2, b = 31, is 31 - 16 = 15. No index leaves 0..15, where pshufb
    // would wrap or write zero.
    for (int k = 0; k < 3; ++k)
      for (int b = 0; b < 32; ++b) mMask[k][b] = int8_t((32 * k + b) / 3 - 8 * k);
  }
};
// Built on the first call; the language makes the initialization of a local static thread-safe.
// Kernels call it once before their loop, so the check is not paid for each block.
const Spread24& Spread24Masks() {
  static const Spread24 sMasks;
  return sMasks;
}

// ---- 8-bit gray ----

__attribute__((target("ssse3"))) uint32_t Gray8ToRGB24Ssse3(const uint8_t* aGray, uint8_t* aDestination,
                                                            uint32_t aCount) {
  // Sixteen pixels make 48 bytes, and vector borders cut through pixels: the first vector ends
  // with one byte of pixel 5 and the second starts with its other two. Likewise pixel 10 has two
  // bytes in the second vector and one in the third.
  const __m128i lFirst = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i lSecond = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i lThird = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  uint32_t i = 0;
  // A block starts only when all its 16 pixels exist, so neither buffer is touched past its end;
  // up to 15 pixels are left to the caller.
  for (; i + 16 <= aCount; i += 16) {
    const __m128i lGray = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aGray + i));
    __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 3 * i);
    _mm_storeu_si128(lOut, _mm_shuffle_epi8(lGray, lFirst));
    _mm_storeu_si128(lOut + 1, _mm_shuffle_epi8(lGray, lSecond));
    _mm_storeu_si128(lOut + 2, _mm_shuffle_epi8(lGray, lThird));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t Gray8ToRGB24Avx2(const uint8_t* aGray, uint8_t* aDestination,
                                                          uint32_t aCount) {
  // The AVX2 byte shuffle cannot move a byte from one 128-bit half to the other. Each window is
  // therefore loaded into both halves, so that either half can reach all the pixels its output
  // needs.
  const Spread24& lMasks = Spread24Masks();
  const __m256i lMask0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lMasks.mMask[0]));
  const __m256i lMask1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lMasks.mMask[1]));
  const __m256i lMask2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lMasks.mMask[2]));
  uint32_t i = 0;
  for (; i + 32 <= aCount; i += 32) {
    const uint8_t* lIn = aGray + i;
    __m256i* lOut = reinterpret_cast<__m256i*>(aDestination + 3 * i);
    const __m256i lW0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lIn)));
    const __m256i lW1 =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lIn + 8)));
    // The last window covers pixels 16 to 31, so the loads end exactly with the block.
    const __m256i lW2 =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lIn + 16)));
    _mm256_storeu_si256(lOut, _mm256_shuffle_epi8(lW0, lMask0));
    _mm256_storeu_si256(lOut + 1, _mm256_shuffle_epi8(lW1, lMask1));
    _mm256_storeu_si256(lOut + 2, _mm256_shuffle_epi8(lW2, lMask2));
  }
  return i;
}

__attribute__((target("sse2"))) uint32_t Gray8ToRGB32Sse2(const uint8_t* aGray, uint8_t* aDestination,
                                                          uint32_t aCount) {
  const __m128i lZero = _mm_setzero_si128();
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m128i lGray = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aGray + i));
    // SSE2 has no byte shuffle, so pixels are built by two rounds of interleaving: the words (g,
    // g) made here, interleaved with the words (g, 0) made below, give the bytes g, g, g, 0.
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

// Reads exactly eight bytes, so a block may end at the last pixel of the line, and copies them to
// both halves for the in-lane shuffle.
__attribute__((target("avx2"))) inline __m256i Spread8(const uint8_t* aGray, __m256i aSpread) {
  int64_t lBytes;
  std::memcpy(&lBytes, aGray, 8);
  return _mm256_shuffle_epi8(_mm256_set1_epi64x(lBytes), aSpread);
}

// Eight pixels a store: the eight gray bytes broadcast to both lanes by the load itself, and one
// in-lane shuffle that writes pixels 0-3 from the low lane and 4-7 from the high one.
__attribute__((target("avx2"))) uint32_t Gray8ToRGB32Avx2(const uint8_t* aGray, uint8_t* aDestination,
                                                          uint32_t aCount) {
  // An index of -1 has its top bit set, which makes the shuffle write zero: the fourth byte of
  // each pixel, as in the scalar rule.
  const __m256i lSpread = _mm256_setr_epi8(0, 0, 0, -1, 1, 1, 1, -1, 2, 2, 2, -1, 3, 3, 3, -1,  //
                                           4, 4, 4, -1, 5, 5, 5, -1, 6, 6, 6, -1, 7, 7, 7, -1);
  uint32_t i = 0;
  // Four independent stores a round keep the loop overhead low on long lines.
  for (; i + 32 <= aCount; i += 32) {
    __m256i* lOut = reinterpret_cast<__m256i*>(aDestination + 4 * i);
    const __m256i a = Spread8(aGray + i, lSpread), b = Spread8(aGray + i + 8, lSpread),
                  c = Spread8(aGray + i + 16, lSpread), d = Spread8(aGray + i + 24, lSpread);
    _mm256_storeu_si256(lOut, a);
    _mm256_storeu_si256(lOut + 1, b);
    _mm256_storeu_si256(lOut + 2, c);
    _mm256_storeu_si256(lOut + 3, d);
  }
  // Takes the remaining blocks of eight, so at most seven pixels are left for the scalar loop.
  for (; i + 8 <= aCount; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 4 * i), Spread8(aGray + i, lSpread));
  return i;
}

// ---- 16-bit gray ----

__attribute__((target("sse2"))) uint32_t Gray16ToGray8Sse2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift) {
  // The shift instructions take one count for all lanes from the low 64 bits of a vector register.
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m128i lLow = _mm_set1_epi16(0xff);
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m128i* lIn = reinterpret_cast<const __m128i*>(aSource + 2 * i);
    // The & with 0xFF must come before the pack, which saturates: a shifted value of 0x100 would
    // pack to 0xFF, where the scalar rule gives 0x00.
    const __m128i lFirst = _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(lIn), lShift), lLow);
    const __m128i lSecond = _mm_and_si128(_mm_srl_epi16(_mm_loadu_si128(lIn + 1), lShift), lLow);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aDestination + i), _mm_packus_epi16(lFirst, lSecond));
  }
  return i;
}

// 32 samples to their 32 gray bytes in line order: the low 8 bits of (v & mask) >> shift.
__attribute__((target("avx2"))) inline __m256i Gray32(const uint8_t* aSource, __m256i aMask, __m128i aShift) {
  // Clears the high byte of each lane for the same reason as in Gray16ToGray8Sse2: the pack below
  // would saturate instead of wrapping.
  const __m256i lLow = _mm256_set1_epi16(0xff);
  const __m256i* lIn = reinterpret_cast<const __m256i*>(aSource);
  const __m256i lFirst =
      _mm256_and_si256(_mm256_srl_epi16(_mm256_and_si256(_mm256_loadu_si256(lIn), aMask), aShift), lLow);
  const __m256i lSecond =
      _mm256_and_si256(_mm256_srl_epi16(_mm256_and_si256(_mm256_loadu_si256(lIn + 1), aMask), aShift), lLow);
  // The pack works per 128-bit lane: put the quarters back in order.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(lFirst, lSecond), 0xD8);
}

__attribute__((target("avx2"))) uint32_t Gray16ToGray8Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  // An all-ones mask makes the masking step of Gray32 change nothing, since this conversion has no
  // mask.
  const __m256i lAll = _mm256_set1_epi16(-1);
  uint32_t i = 0;
  for (; i + 32 <= aCount; i += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + i), Gray32(aSource + 2 * i, lAll, lShift));
  return i;
}

__attribute__((target("sse2"))) uint32_t Gray16ToRGB32Sse2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift, uint32_t aMask) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  // Samples have 16 bits, so the low half of aMask is enough; its upper bits could not change a
  // result.
  const __m128i lMask = _mm_set1_epi16(int16_t(aMask));
  const __m128i lLow = _mm_set1_epi16(0xff);
  uint32_t i = 0;
  for (; i + 8 <= aCount; i += 8) {
    const __m128i lGray = _mm_and_si128(
        _mm_srl_epi16(
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 2 * i)), lMask), lShift),
        lLow);
    // Valid because the high byte of each lane is already zero: 0x007F becomes 0x7F7F. The
    // unmodified lane 0x007F then supplies the third component and the zero byte when the two are
    // interleaved.
    const __m128i lPairs = _mm_or_si128(lGray, _mm_slli_epi16(lGray, 8));
    __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 4 * i);
    _mm_storeu_si128(lOut, _mm_unpacklo_epi16(lPairs, lGray));
    _mm_storeu_si128(lOut + 1, _mm_unpackhi_epi16(lPairs, lGray));
  }
  return i;
}

// Sixteen samples a step in 16-bit lanes: (g, g) words unpacked with (g, 0) words give four pixels per
// lane and unpack, the lanes put in order by two permutes.
__attribute__((target("avx2"))) uint32_t Gray16ToRGB32Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift, uint32_t aMask) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m256i lMask = _mm256_set1_epi16(int16_t(aMask));
  const __m256i lLow = _mm256_set1_epi16(0xff);
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m256i lGray = _mm256_and_si256(
        _mm256_srl_epi16(
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(aSource + 2 * i)), lMask),
            lShift),
        lLow);
    const __m256i lPairs = _mm256_or_si256(lGray, _mm256_slli_epi16(lGray, 8));
    const __m256i lLowHalves = _mm256_unpacklo_epi16(lPairs, lGray);   // pixels 0-3 | 8-11
    const __m256i lHighHalves = _mm256_unpackhi_epi16(lPairs, lGray);  // pixels 4-7 | 12-15
    __m256i* lOut = reinterpret_cast<__m256i*>(aDestination + 4 * i);
    // 0x20 joins the low halves of both vectors, pixels 0-3 and 4-7, and 0x31 the high halves,
    // pixels 8-11 and 12-15. Storing the unpacked vectors directly would put pixels 8-11 before
    // 4-7.
    _mm256_storeu_si256(lOut, _mm256_permute2x128_si256(lLowHalves, lHighHalves, 0x20));
    _mm256_storeu_si256(lOut + 1, _mm256_permute2x128_si256(lLowHalves, lHighHalves, 0x31));
  }
  return i;
}

__attribute__((target("ssse3"))) uint32_t Gray16ToRGB24Ssse3(const uint8_t* aSource, uint8_t* aDestination,
                                                             uint32_t aCount, uint32_t aShift,
                                                             uint32_t aMask) {
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m128i lMask = _mm_set1_epi16(int16_t(aMask));
  const __m128i lLow = _mm_set1_epi16(0xff);
  const __m128i lFirst = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i lSecond = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i lThird = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m128i* lIn = reinterpret_cast<const __m128i*>(aSource + 2 * i);
    const __m128i lA = _mm_and_si128(_mm_srl_epi16(_mm_and_si128(_mm_loadu_si128(lIn), lMask), lShift), lLow);
    const __m128i lB =
        _mm_and_si128(_mm_srl_epi16(_mm_and_si128(_mm_loadu_si128(lIn + 1), lMask), lShift), lLow);
    // Both inputs hold values of at most 0xFF by now, so the pack is exact. A 128-bit pack keeps
    // the line order and needs no permute; the three shuffles then work as in Gray8ToRGB24Ssse3.
    const __m128i lGray = _mm_packus_epi16(lA, lB);
    __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 3 * i);
    _mm_storeu_si128(lOut, _mm_shuffle_epi8(lGray, lFirst));
    _mm_storeu_si128(lOut + 1, _mm_shuffle_epi8(lGray, lSecond));
    _mm_storeu_si128(lOut + 2, _mm_shuffle_epi8(lGray, lThird));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t Gray16ToRGB24Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                           uint32_t aCount, uint32_t aShift, uint32_t aMask) {
  const Spread24& lMasks = Spread24Masks();
  const __m256i lMask0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lMasks.mMask[0]));
  const __m256i lMask1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lMasks.mMask[1]));
  const __m256i lMask2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lMasks.mMask[2]));
  const __m128i lShift = _mm_cvtsi32_si128(int(aShift));
  const __m256i lMask = _mm256_set1_epi16(int16_t(aMask));
  uint32_t i = 0;
  for (; i + 32 <= aCount; i += 32) {
    // Gray32 returns the 32 gray bytes in line order, which the windows below depend on.
    const __m256i lGray = Gray32(aSource + 2 * i, lMask, lShift);
    __m256i* lOut = reinterpret_cast<__m256i*>(aDestination + 3 * i);
    // Windows of 16 bytes starting at pixels 0, 8 and 16, in both lanes.
    _mm256_storeu_si256(lOut, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lGray, 0x44), lMask0));
    // The constants choose quarters of eight bytes: 0x44 takes 0, 1 (pixels 0-15), 0x99 takes 1, 2
    // (pixels 8-23) and 0xEE takes 2, 3 (pixels 16-31), each twice. These are the window starts
    // that the masks of Spread24 assume.
    _mm256_storeu_si256(lOut + 1, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lGray, 0x99), lMask1));
    _mm256_storeu_si256(lOut + 2, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(lGray, 0xEE), lMask2));
  }
  return i;
}

__attribute__((target("sse2"))) uint32_t Gray16ShiftSse2(const uint8_t* aSource, uint8_t* aDestination,
                                                         uint32_t aCount, int aShift) {
  // One of the two counts is zero, so the pair of shifts below moves the sample one way only. Bits
  // leaving a 16-bit lane are lost, which matches the & 0xFFFF of the scalar loop.
  const __m128i lRight = RightCount(aShift), lLeft = LeftCount(aShift);
  uint32_t i = 0;
  for (; i + 8 <= aCount; i += 8) {
    const __m128i lValue = _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 2 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aDestination + 2 * i),
                     _mm_sll_epi16(_mm_srl_epi16(lValue, lRight), lLeft));
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t Gray16ShiftAvx2(const uint8_t* aSource, uint8_t* aDestination,
                                                         uint32_t aCount, int aShift) {
  // As in Gray16ShiftSse2, with sixteen samples a step. Lanes are never reordered, so no permute
  // is needed.
  const __m128i lRight = RightCount(aShift), lLeft = LeftCount(aShift);
  uint32_t i = 0;
  for (; i + 16 <= aCount; i += 16) {
    const __m256i lValue = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aSource + 2 * i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 2 * i),
                        _mm256_sll_epi16(_mm256_srl_epi16(lValue, lRight), lLeft));
  }
  return i;
}

// ---- Pairs packed in three bytes ----

// The words of four pairs of one 16-byte window (first, second, first, ...): bytes 3j, 3j + 1 and
// 3j + 1, 3j + 2 of pair j, from aBase on.
#define QV_PAIR_WORDS(aBase)                                                                              \
  (aBase) + 0, (aBase) + 1, (aBase) + 1, (aBase) + 2, (aBase) + 3, (aBase) + 4, (aBase) + 4, (aBase) + 5, \
      (aBase) + 6, (aBase) + 7, (aBase) + 7, (aBase) + 8, (aBase) + 9, (aBase) + 10, (aBase) + 10,        \
      (aBase) + 11

// Eight pairs (24 bytes) in sixteen words: pairs 0-3 from the window at byte 0, pairs 4-7 from the
// window at byte 8 (their bytes 12-23), so nothing past the pairs is read.
__attribute__((target("avx2"))) inline __m256i PairWords(const uint8_t* aPairs) {
  // The high half holds bytes 8 to 23, and pair 4 starts at byte 12, hence the base of 4 there: 12
  // - 8 = 4.
  const __m256i lPick = _mm256_setr_epi8(QV_PAIR_WORDS(0), QV_PAIR_WORDS(4));
  // The intrinsic takes the address for the high half first.
  const __m256i lBytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(aPairs + 8),
                                             reinterpret_cast<const __m128i*>(aPairs));
  return _mm256_shuffle_epi8(lBytes, lPick);
}

__attribute__((target("avx2"))) uint32_t Packed12ToGray16Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                              uint32_t aPairs, int aFirst, int aSecond,
                                                              uint16_t aMask) {
  const __m128i lFirstRight = RightCount(aFirst), lFirstLeft = LeftCount(aFirst);
  const __m128i lSecondRight = RightCount(aSecond), lSecondLeft = LeftCount(aSecond);
  const __m256i lMask = _mm256_set1_epi16(int16_t(aMask));
  uint32_t k = 0;
  for (; k + 8 <= aPairs; k += 8) {
    const __m256i lWords = PairWords(aSource + 3 * k);
    // Both shifts are applied to all sixteen words, although only half of each result is used,
    // because this instruction has a single count for all lanes.
    const __m256i lFirst = _mm256_sll_epi16(_mm256_srl_epi16(lWords, lFirstRight), lFirstLeft);
    const __m256i lSecond = _mm256_sll_epi16(_mm256_srl_epi16(lWords, lSecondRight), lSecondLeft);
    // 0xAA picks the odd words from lSecond and the even ones from lFirst, in each half. For the
    // pair BC FA DE with shifts 0 and 4 the words 0xFABC and 0xDEFA become 0xFABC and 0xDEF, and
    // the mask 0xFFF leaves 0xABC and 0xDEF.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 4 * k),
                        _mm256_and_si256(_mm256_blend_epi16(lFirst, lSecond, 0xAA), lMask));
  }
  return k;
}

__attribute__((target("avx2"))) uint32_t Packed12ToGray8Avx2(const uint8_t* aSource, uint8_t* aDestination,
                                                             uint32_t aPairs, uint32_t aFirst,
                                                             uint32_t aSecond) {
  // Limited while still unsigned: a huge count converted to int could turn negative, and
  // RightCount would then answer 0, no shift at all, instead of clearing the lane.
  const __m128i lFirstRight = RightCount(int(aFirst < 64 ? aFirst : 64));
  const __m128i lSecondRight = RightCount(int(aSecond < 64 ? aSecond : 64));
  const __m256i lLow = _mm256_set1_epi16(0xff);
  uint32_t k = 0;
  for (; k + 16 <= aPairs; k += 16) {
    __m256i lHalves[2];
    // Each half turns eight pairs (24 bytes) into sixteen words; two halves fill one vector of 32
    // gray bytes.
    for (int h = 0; h < 2; ++h) {
      const __m256i lWords = PairWords(aSource + 3 * (k + 8 * h));
      lHalves[h] = _mm256_and_si256(_mm256_blend_epi16(_mm256_srl_epi16(lWords, lFirstRight),
                                                       _mm256_srl_epi16(lWords, lSecondRight), 0xAA),
                                    lLow);
    }
    // The 256-bit pack interleaves the quarters of the two halves, and 0xD8 puts them back in line
    // order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(aDestination + 2 * k),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(lHalves[0], lHalves[1]), 0xD8));
  }
  return k;
}

// Four pairs a step from a 16-byte load that reads four bytes past them: two more pairs must follow.
__attribute__((target("ssse3"))) uint32_t Packed12ToGray16Ssse3(const uint8_t* aSource, uint8_t* aDestination,
                                                                uint32_t aPairs, int aFirst, int aSecond,
                                                                uint16_t aMask) {
  const __m128i lPick = _mm_setr_epi8(QV_PAIR_WORDS(0));
  const __m128i lFirstRight = RightCount(aFirst), lFirstLeft = LeftCount(aFirst);
  const __m128i lSecondRight = RightCount(aSecond), lSecondLeft = LeftCount(aSecond);
  const __m128i lMask = _mm_set1_epi16(int16_t(aMask));
  // Selects the upper word of each 32-bit group, the second sample of a pair. It stands in for the
  // word blend of the AVX2 form, an instruction that SSSE3 does not have.
  const __m128i lOdd = _mm_set1_epi32(int(0xFFFF0000u));
  uint32_t k = 0;
  // A step uses 12 bytes but loads 16. Six pairs are 18 bytes and cover the load, while five would
  // be only 15. So after the last step at least two pairs remain for the scalar loop.
  for (; k + 6 <= aPairs; k += 4) {
    const __m128i lWords =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 3 * k)), lPick);
    const __m128i lFirst = _mm_sll_epi16(_mm_srl_epi16(lWords, lFirstRight), lFirstLeft);
    const __m128i lSecond = _mm_sll_epi16(_mm_srl_epi16(lWords, lSecondRight), lSecondLeft);
    const __m128i lBoth = _mm_or_si128(_mm_andnot_si128(lOdd, lFirst), _mm_and_si128(lOdd, lSecond));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aDestination + 4 * k), _mm_and_si128(lBoth, lMask));
  }
  return k;
}

__attribute__((target("ssse3"))) uint32_t Packed12ToGray8Ssse3(const uint8_t* aSource, uint8_t* aDestination,
                                                               uint32_t aPairs, uint32_t aFirst,
                                                               uint32_t aSecond) {
  const __m128i lPick = _mm_setr_epi8(QV_PAIR_WORDS(0));
  const __m128i lFirstRight = RightCount(int(aFirst < 64 ? aFirst : 64));
  const __m128i lSecondRight = RightCount(int(aSecond < 64 ? aSecond : 64));
  const __m128i lOdd = _mm_set1_epi32(int(0xFFFF0000u));
  const __m128i lLow = _mm_set1_epi16(0xff);
  uint32_t k = 0;
  // The second load of a step starts at pair k + 4 and ends 28 bytes after pair k. Ten pairs are
  // 30 bytes; nine, 27 bytes, would be one too few.
  for (; k + 10 <= aPairs; k += 8) {
    __m128i lHalves[2];
    for (int h = 0; h < 2; ++h) {
      const __m128i lWords = _mm_shuffle_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 3 * (k + 4 * h))), lPick);
      const __m128i lBoth = _mm_or_si128(_mm_andnot_si128(lOdd, _mm_srl_epi16(lWords, lFirstRight)),
                                         _mm_and_si128(lOdd, _mm_srl_epi16(lWords, lSecondRight)));
      // Cut to 8 bits before the pack, which would otherwise saturate the bits left over from the
      // neighbouring sample.
      lHalves[h] = _mm_and_si128(lBoth, lLow);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(aDestination + 2 * k),
                     _mm_packus_epi16(lHalves[0], lHalves[1]));
  }
  return k;
}

#undef QV_PAIR_WORDS

// Vector level 1 is enough for the SSE2 kernels, but the byte shuffle needs SSSE3, so the
// dispatchers that use it ask here as well. The processor is queried once and the answer kept.
bool HasShuffle() {
  static const bool sHas = __builtin_cpu_supports("ssse3");
  return sHas;
}

}  // namespace
#endif

// The dispatchers below read the resolved level as 2 for the AVX2 kernels and 1 for the SSE ones;
// with another value the scalar loop does the whole line.
int VectorLevel() { return qv_image::VectorLevel(); }

namespace {

// How many pixels of aBytes bytes bring aDestination to a 32-byte boundary (none when it never gets
// there), at most aCount.
[[maybe_unused]] uint32_t HeadToAlign(const uint8_t* aDestination, uint32_t aBytes, uint32_t aCount) {
  // The negated address modulo 32 is the number of bytes up to the next boundary: an address
  // ending in 28 gives 4, an aligned one 0.
  const uint32_t lMissing = uint32_t(-reinterpret_cast<uintptr_t>(aDestination)) & 31;
  uint32_t lHead = 0;
  // With three bytes a pixel a boundary can be reached from any address. For 4 missing bytes, 4 *
  // 11 = 44 gives 12 pixels, and their 36 bytes are the 4 missing ones plus a full 32.
  if (aBytes == 3)
    lHead = (lMissing * 11) & 31;  // 3 * 11 = 1 modulo 32
  else if (lMissing % aBytes == 0)
    lHead = lMissing / aBytes;
  // On a short line the boundary may lie past the end, so the head is cut to the pixels there are.
  return lHead < aCount ? lHead : aCount;
}

}  // namespace

// Each dispatcher runs the vector path the level allows on the first pixels and the scalar rule on the rest.
void Gray8ToRGB32(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, int aLevel) {
  // Counts the pixels already written. It stays 0 when no kernel runs, and the final scalar call
  // then converts the entire line.
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  if (lLevel == 2) {
    // Stores that straddle cache lines cost twice: the scalar rule takes the pixels up to the first
    // 32-byte boundary of the destination.
    const uint32_t lHead = HeadToAlign(aDestination, 4, aCount);
    Gray8ToRGB32Scalar(aGray, aDestination, lHead);
    // The kernel counts from its own start, so the head is added; without it the scalar call would
    // begin too early and redo pixels.
    lDone = lHead + Gray8ToRGB32Avx2(aGray + lHead, aDestination + 4 * lHead, aCount - lHead);
  } else if (lLevel == 1)
    lDone = Gray8ToRGB32Sse2(aGray, aDestination, aCount);
#else
  (void)aLevel;
#endif
  // The offsets advance by the bytes per pixel of each side, 1 in the source and 4 in the
  // destination. When nothing is left the count is 0 and the loop does not run.
  Gray8ToRGB32Scalar(aGray + lDone, aDestination + 4 * lDone, aCount - lDone);
}

void Gray8ToRGB24(const uint8_t* aGray, uint8_t* aDestination, uint32_t aCount, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  // A level 1 processor without SSSE3 falls through both tests and takes the scalar loop for the
  // whole line.
  if (lLevel == 2)
    lDone = Gray8ToRGB24Avx2(aGray, aDestination, aCount);
  else if (lLevel == 1 && HasShuffle())
    lDone = Gray8ToRGB24Ssse3(aGray, aDestination, aCount);
#else
  (void)aLevel;
#endif
  Gray8ToRGB24Scalar(aGray + lDone, aDestination + 3 * lDone, aCount - lDone);
}

void Gray16ToGray8(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  // Only counts below the lane width of 16 reach the kernels; for larger ones the level is 0 and
  // the scalar rule decides the result for the whole line.
  const int lLevel = aShift < 16 ? qv_image::ResolveVectorLevel(aLevel) : 0;
  if (lLevel == 2)
    lDone = Gray16ToGray8Avx2(aSource, aDestination, aCount, aShift);
  else if (lLevel == 1)
    lDone = Gray16ToGray8Sse2(aSource, aDestination, aCount, aShift);
#else
  (void)aLevel;
#endif
  Gray16ToGray8Scalar(aSource + 2 * lDone, aDestination + lDone, aCount - lDone, aShift);
}

void Gray16ToRGB32(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   uint32_t aMask, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  // As in Gray16ToGray8, a shift of 16 or more goes to the scalar loop alone.
  const int lLevel = aShift < 16 ? qv_image::ResolveVectorLevel(aLevel) : 0;
  if (lLevel == 2)
    lDone = Gray16ToRGB32Avx2(aSource, aDestination, aCount, aShift, aMask);
  else if (lLevel == 1)
    lDone = Gray16ToRGB32Sse2(aSource, aDestination, aCount, aShift, aMask);
#else
  (void)aLevel;
#endif
  Gray16ToRGB32Scalar(aSource + 2 * lDone, aDestination + 4 * lDone, aCount - lDone, aShift, aMask);
}

void Gray16ToRGB24(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, uint32_t aShift,
                   uint32_t aMask, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  const int lLevel = aShift < 16 ? qv_image::ResolveVectorLevel(aLevel) : 0;
  if (lLevel == 2)
    lDone = Gray16ToRGB24Avx2(aSource, aDestination, aCount, aShift, aMask);
  else if (lLevel == 1 && HasShuffle())
    lDone = Gray16ToRGB24Ssse3(aSource, aDestination, aCount, aShift, aMask);
#else
  (void)aLevel;
#endif
  // Two source bytes and three destination bytes a pixel; aShift and aMask must be the same as for
  // the kernel, or the line would change its look where the vector part ends.
  Gray16ToRGB24Scalar(aSource + 2 * lDone, aDestination + 3 * lDone, aCount - lDone, aShift, aMask);
}

void Gray16Shift(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount, int aShift, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  // The shift needs no range test here, because RightCount and LeftCount limit it and oversized
  // counts clear the sample in both forms.
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  if (lLevel == 2)
    lDone = Gray16ShiftAvx2(aSource, aDestination, aCount, aShift);
  else if (lLevel == 1)
    lDone = Gray16ShiftSse2(aSource, aDestination, aCount, aShift);
#else
  (void)aLevel;
#endif
  Gray16ShiftScalar(aSource + 2 * lDone, aDestination + 2 * lDone, aCount - lDone, aShift);
}

void Packed12ToGray16(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs, int aFirst, int aSecond,
                      uint16_t aMask, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  if (lLevel == 2)
    lDone = Packed12ToGray16Avx2(aSource, aDestination, aPairs, aFirst, aSecond, aMask);
  else if (lLevel == 1 && HasShuffle())
    lDone = Packed12ToGray16Ssse3(aSource, aDestination, aPairs, aFirst, aSecond, aMask);
#else
  (void)aLevel;
#endif
  // lDone counts pairs here, not pixels: three source bytes and two 16-bit samples, four bytes,
  // for each.
  Packed12ToGray16Scalar(aSource + 3 * lDone, aDestination + 4 * lDone, aPairs - lDone, aFirst, aSecond,
                         aMask);
}

void Packed12ToGray8(const uint8_t* aSource, uint8_t* aDestination, uint32_t aPairs, uint32_t aFirst,
                     uint32_t aSecond, int aLevel) {
  uint32_t lDone = 0;
#ifdef QV_GRAY_X86
  const int lLevel = qv_image::ResolveVectorLevel(aLevel);
  if (lLevel == 2)
    lDone = Packed12ToGray8Avx2(aSource, aDestination, aPairs, aFirst, aSecond);
  else if (lLevel == 1 && HasShuffle())
    lDone = Packed12ToGray8Ssse3(aSource, aDestination, aPairs, aFirst, aSecond);
#else
  (void)aLevel;
#endif
  // Also in pairs: three source bytes give two gray bytes. The scalar loop also takes the pairs
  // that the SSSE3 kernel leaves because its loads read ahead.
  Packed12ToGray8Scalar(aSource + 3 * lDone, aDestination + 2 * lDone, aPairs - lDone, aFirst, aSecond);
}

}  // namespace qv_gray
