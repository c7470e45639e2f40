/*
 * Packs 8-bit gray into 4-bit gray, two pixels to a byte, by keeping the upper nibble of each
 * pixel. Area and line conversions both end in Pack, which lets the SSE2 kernel take the blocks of
 * 128 pixels and leaves the rest to the scalar loop. Both routes must give identical bytes, since
 * one line may be split between them. The converter keeps no state of its own between calls.
 */
#include "GrayscalePrivate.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define QV_GRAY4_VECTOR 1
#endif

namespace {

constexpr uint32_t kKernelPixels = 128;

// The first pixel goes to the upper nibble: 0xAB and 0xCD give 0xAC.
uint8_t PackPair(uint8_t aFirst, uint8_t aSecond) { return uint8_t((aFirst & 0xF0) | (aSecond >> 4)); }

// Eight pixels a step, then pair by pair.
void PackScalar(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount) {
  uint32_t k = 0;
  // Whole pairs only; the last pixel of an odd count would not be read.
  const uint32_t lBytes = aCount / 2;
  for (; k + 4 <= lBytes; k += 4) {
    aDestination[k] = PackPair(aSource[2 * k], aSource[2 * k + 1]);
    aDestination[k + 1] = PackPair(aSource[2 * k + 2], aSource[2 * k + 3]);
    aDestination[k + 2] = PackPair(aSource[2 * k + 4], aSource[2 * k + 5]);
    aDestination[k + 3] = PackPair(aSource[2 * k + 6], aSource[2 * k + 7]);
  }
  for (; k < lBytes; ++k) aDestination[k] = PackPair(aSource[2 * k], aSource[2 * k + 1]);
}

#ifdef QV_GRAY4_VECTOR
// 32 pixels: in each 16-bit word the first pixel's upper nibble stays in place and the second
// pixel's upper nibble comes down from bits 12-15 by the 64-bit shift; the masked low nibbles keep
// the neighbouring word's bits out of the low byte.
template <bool kAlignedSource>
__m128i PackStep(const uint8_t* aSource, __m128i aHighNibbles, __m128i aLowBytes) {
  const __m128i lFirst = kAlignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(aSource))
                                        : _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource));
  const __m128i lSecond = kAlignedSource ? _mm_load_si128(reinterpret_cast<const __m128i*>(aSource + 16))
                                         : _mm_loadu_si128(reinterpret_cast<const __m128i*>(aSource + 16));
  // With pixels 0xAB and 0xCD the little-endian word is 0xCDAB. The mask leaves 0xC0A0, the shift
  // brings 0xC down to bits 0-3, and the OR with the low-byte mask ends in 0x00AC, as PackPair
  // gives.
  const __m128i lMaskedFirst = _mm_and_si128(lFirst, aHighNibbles);
  const __m128i lMaskedSecond = _mm_and_si128(lSecond, aHighNibbles);
  const __m128i lWordsFirst =
      _mm_and_si128(_mm_or_si128(lMaskedFirst, _mm_srli_epi64(lMaskedFirst, 12)), aLowBytes);
  const __m128i lWordsSecond =
      _mm_and_si128(_mm_or_si128(lMaskedSecond, _mm_srli_epi64(lMaskedSecond, 12)), aLowBytes);
  // Each word is at most 0xFF, so the saturating pack changes no value and keeps the pixel order.
  return _mm_packus_epi16(lWordsFirst, lWordsSecond);
}

// 128 pixels (64 output bytes) a step, in four sub-steps of 32.
template <bool kAlignedSource, bool kAlignedDestination>
void PackKernel(const uint8_t* aSource, uint8_t* aDestination, uint32_t aSteps) {
  const __m128i lHighNibbles = _mm_set1_epi8(char(0xF0));
  const __m128i lLowBytes = _mm_set1_epi16(0x00FF);
  for (uint32_t lStep = 0; lStep < aSteps; ++lStep) {
    for (uint32_t lSub = 0; lSub < 4; ++lSub) {
      const __m128i lPacked = PackStep<kAlignedSource>(aSource + 32 * lSub, lHighNibbles, lLowBytes);
      __m128i* lOut = reinterpret_cast<__m128i*>(aDestination + 16 * lSub);
      if (kAlignedDestination)
        _mm_store_si128(lOut, lPacked);
      else
        _mm_storeu_si128(lOut, lPacked);
    }
    // The steps of 128 and 64 bytes are multiples of 16, so an alignment tested once before the
    // loop holds for all of it.
    aSource += kKernelPixels;
    aDestination += kKernelPixels / 2;
  }
}

bool Aligned(const void* aPointer) { return (reinterpret_cast<uintptr_t>(aPointer) & 15) == 0; }
#endif

}  // namespace

bool QvGrayscale8ToGrayscale4Packed::HasVectorKernel() {
#ifdef QV_GRAY4_VECTOR
  // The processor is asked once; initialisation of a local static is thread-safe.
  static const bool sHas = __builtin_cpu_supports("sse") && __builtin_cpu_supports("sse2");
  return sHas;
#else
  return false;
#endif
}

void QvGrayscale8ToGrayscale4Packed::Pack(const uint8_t* aSource, uint8_t* aDestination, uint32_t aCount,
                                          bool aVector) {
#ifdef QV_GRAY4_VECTOR
  const uint32_t lSteps = aCount / kKernelPixels;
  if (aVector && lSteps > 0 && HasVectorKernel()) {
    // Aligned loads and stores fault on other addresses, so each side is tested and selects its
    // own template variant.
    const bool lSource = Aligned(aSource), lDestination = Aligned(aDestination);
    if (lSource && lDestination)
      PackKernel<true, true>(aSource, aDestination, lSteps);
    else if (lSource)
      PackKernel<true, false>(aSource, aDestination, lSteps);
    else if (lDestination)
      PackKernel<false, true>(aSource, aDestination, lSteps);
    else
      PackKernel<false, false>(aSource, aDestination, lSteps);
    // For 300 pixels the kernel does 2 steps, or 256 pixels, and PackScalar gets the other 44 as
    // 22 bytes.
    const uint32_t lDone = lSteps * kKernelPixels;
    aSource += lDone;
    aDestination += lDone / 2;
    aCount -= lDone;
  }
#else
  (void)aVector;
#endif
  PackScalar(aSource, aDestination, aCount);
}

QvGrayscale8ToGrayscale4Packed::QvGrayscale8ToGrayscale4Packed()
    : QvPixelConverter(GRAYSCALE_8, GRAYSCALE_4 | PIXEL_TYPE_PACKED, 1, 1, 1, 1) {}
QvGrayscale8ToGrayscale4Packed::~QvGrayscale8ToGrayscale4Packed() = default;

QvResult QvGrayscale8ToGrayscale4Packed::Convert(const void* aSource, uint32_t, uint32_t, void* aDestination,
                                                 uint32_t, uint32_t, uint32_t aCount, uint32_t aLines,
                                                 uint32_t, uint32_t) const {
  // The area is taken as one run, so the pairing of pixels continues from one line into the next.
  return Convert(aSource, aDestination, aCount * aLines);
}

QvResult QvGrayscale8ToGrayscale4Packed::Convert(const void* aSource, void* aDestination,
                                                 uint32_t aCount) const {
  // An odd count would leave half a byte, so it is refused before anything is written.
  if ((aCount & 1) != 0) return QV_RESULT_INVALID_ARGUMENT;
  Pack(static_cast<const uint8_t*>(aSource), static_cast<uint8_t*>(aDestination), aCount, true);
  return QV_RESULT_OK;
}

// A lone pixel lands in the low nibble: 0xAB gives 0x0A.
QvResult QvGrayscale8ToGrayscale4Packed::Convert(const void* aSource, void* aDestination) const {
  *static_cast<uint8_t*>(aDestination) = uint8_t(*static_cast<const uint8_t*>(aSource) >> 4);
  return QV_RESULT_OK;
}
