// Copy routines of the receive engine: processor feature detection, the choice of routine, and the
// streaming copies. The streaming paths are x86-64 only; elsewhere every routine is the standard copy
// and detection reports no feature, so the standard memcpy stays in use.
#include "CFastMem.h"

#include <cstring>

#include "QvTypes.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#define QV_FAST_MEM_STREAMING 1
#else
#define QV_FAST_MEM_STREAMING 0
#endif

namespace {

// Linux saves the SSE register state of every thread, so the processor's report is enough. Our 8-byte
// routine uses the SSE2 non-temporal integer store in place of MMX registers (no MMX state to clear),
// so both routines need SSE2 besides their own feature.
bool DetectMMX() {
#if QV_FAST_MEM_STREAMING
  __builtin_cpu_init();
  return __builtin_cpu_supports("mmx") && __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

bool DetectSSE() {
#if QV_FAST_MEM_STREAMING
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse") && __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

const bool gMMXDetected = DetectMMX();
const bool gSSEDetected = DetectSSE();

#if QV_FAST_MEM_STREAMING
// Prefetch addresses may lie past the source's end (a prefetch never faults): computed as integers.
inline void PrefetchNTA(const uint8_t* aBase, size_t aOffset) {
  _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(aBase) + aOffset), _MM_HINT_NTA);
}
#endif

inline void CopyBytes(uint8_t* aDestination, const uint8_t* aSource, size_t aCount) {
  for (size_t i = 0; i < aCount; ++i) aDestination[i] = aSource[i];
}

}  // namespace

CFastMem::Routine CFastMem::memcpy = &::memcpy;
bool CFastMem::mMMXAvailable = gMMXDetected;
bool CFastMem::mSSEAvailable = gSSEDetected;
bool CFastMem::mMMXEnabled = false;
bool CFastMem::mSSEEnabled = false;
uint32_t CFastMem::mBlockCount = 64;
uint32_t CFastMem::mPrefetch = 0;

void CFastMem::EnableSSE(bool aEnable, uint32_t aBlockSize, uint32_t aPrefetch) {
  mBlockCount = aBlockSize == 1 ? 64 : aBlockSize == 2 ? 128 : 32;
  QV_ASSERT(aPrefetch <= 7);
  mPrefetch = aPrefetch > 7 ? 7 : aPrefetch;
  mSSEEnabled = aEnable && mSSEAvailable;
  SelectRoutine();
}

void CFastMem::EnableMMX(bool aEnable) {
  mMMXEnabled = aEnable && mMMXAvailable;
  SelectRoutine();
}

void CFastMem::RestrictFeatures(bool aAllowMMX, bool aAllowSSE) {
  mMMXAvailable = aAllowMMX && gMMXDetected;
  mSSEAvailable = aAllowSSE && gSSEDetected;
  SelectRoutine();
}

void CFastMem::SelectRoutine() {
  static constexpr Routine kSSE[8] = {&memcpySSE1, &memcpySSE2, &memcpySSE3, &memcpySSE4,
                                      &memcpySSE5, &memcpySSE6, &memcpySSE7, &memcpySSE8};
  if (mSSEEnabled && mSSEAvailable) {
    memcpy = kSSE[mPrefetch];
  } else if (mMMXEnabled && mMMXAvailable) {
    memcpy = &memcpyMMX;
  } else {
    memcpy = &::memcpy;
  }
}

template <uint32_t K>
void* CFastMem::CopySSE(void* aDestination, const void* aSource, size_t aCount) {
#if QV_FAST_MEM_STREAMING
  if (((uintptr_t(aDestination) | uintptr_t(aSource)) & 15) != 0) {
    return mMMXEnabled && mMMXAvailable ? memcpyMMX(aDestination, aSource, aCount)
                                        : ::memcpy(aDestination, aSource, aCount);
  }
  uint8_t* lDst = static_cast<uint8_t*>(aDestination);
  const uint8_t* lSrc = static_cast<const uint8_t*>(aSource);
  size_t lChunks = aCount / 128;
  while (lChunks > 0) {
    size_t lBlock = lChunks < mBlockCount ? lChunks : mBlockCount;
    // Touch pass: the block's source comes into the cache (and stays there for the copy pass), the
    // data K chunks ahead is already on its way.
    for (size_t lLine = 0; lLine < K * 128; lLine += 32) PrefetchNTA(lSrc, lLine);
    __m128i lTouched = _mm_setzero_si128();
    for (size_t i = 0; i < lBlock; ++i) {
      const uint8_t* lChunk = lSrc + i * 128;
      PrefetchNTA(lChunk, K * 128);
      for (size_t j = 0; j < 8; ++j) {
        lTouched = _mm_or_si128(lTouched, _mm_load_si128(reinterpret_cast<const __m128i*>(lChunk + 16 * j)));
      }
    }
    __asm__ volatile("" : : "x"(lTouched));  // keep the touching loads
    // Copy pass: aligned loads, stores that bypass the cache.
    for (size_t i = 0; i < lBlock; ++i) {
      const __m128i* lFrom = reinterpret_cast<const __m128i*>(lSrc + i * 128);
      __m128i* lTo = reinterpret_cast<__m128i*>(lDst + i * 128);
      __m128i lR0 = _mm_load_si128(lFrom + 0), lR1 = _mm_load_si128(lFrom + 1);
      __m128i lR2 = _mm_load_si128(lFrom + 2), lR3 = _mm_load_si128(lFrom + 3);
      __m128i lR4 = _mm_load_si128(lFrom + 4), lR5 = _mm_load_si128(lFrom + 5);
      __m128i lR6 = _mm_load_si128(lFrom + 6), lR7 = _mm_load_si128(lFrom + 7);
      _mm_stream_si128(lTo + 0, lR0);
      _mm_stream_si128(lTo + 1, lR1);
      _mm_stream_si128(lTo + 2, lR2);
      _mm_stream_si128(lTo + 3, lR3);
      _mm_stream_si128(lTo + 4, lR4);
      _mm_stream_si128(lTo + 5, lR5);
      _mm_stream_si128(lTo + 6, lR6);
      _mm_stream_si128(lTo + 7, lR7);
    }
    lSrc += lBlock * 128;
    lDst += lBlock * 128;
    lChunks -= lBlock;
  }
  // Non-temporal stores are weakly ordered: whoever is told the image is complete must see them.
  _mm_sfence();
  CopyBytes(lDst, lSrc, aCount % 128);
  return aDestination;
#else
  return ::memcpy(aDestination, aSource, aCount);
#endif
}

void* CFastMem::memcpySSE1(void* aD, const void* aS, size_t aN) { return CopySSE<1>(aD, aS, aN); }
void* CFastMem::memcpySSE2(void* aD, const void* aS, size_t aN) { return CopySSE<2>(aD, aS, aN); }
void* CFastMem::memcpySSE3(void* aD, const void* aS, size_t aN) { return CopySSE<3>(aD, aS, aN); }
void* CFastMem::memcpySSE4(void* aD, const void* aS, size_t aN) { return CopySSE<4>(aD, aS, aN); }
void* CFastMem::memcpySSE5(void* aD, const void* aS, size_t aN) { return CopySSE<5>(aD, aS, aN); }
void* CFastMem::memcpySSE6(void* aD, const void* aS, size_t aN) { return CopySSE<6>(aD, aS, aN); }
void* CFastMem::memcpySSE7(void* aD, const void* aS, size_t aN) { return CopySSE<7>(aD, aS, aN); }
void* CFastMem::memcpySSE8(void* aD, const void* aS, size_t aN) { return CopySSE<8>(aD, aS, aN); }

void* CFastMem::memcpyMMX(void* aDestination, const void* aSource, size_t aCount) {
#if QV_FAST_MEM_STREAMING
  uint8_t* lDst = static_cast<uint8_t*>(aDestination);
  const uint8_t* lSrc = static_cast<const uint8_t*>(aSource);
  size_t lChunks = aCount / 64;
  while (lChunks > 0) {
    size_t lBlock = lChunks < 64 ? lChunks : 64;
    uint64_t lTouched = 0;
    for (size_t i = 0; i < lBlock; ++i) {
      const uint8_t* lChunk = lSrc + i * 64;
      PrefetchNTA(lChunk, 64);
      PrefetchNTA(lChunk, 96);
      for (size_t j = 0; j < 8; ++j) {
        uint64_t lWord;
        ::memcpy(&lWord, lChunk + 8 * j, 8);
        lTouched |= lWord;
      }
    }
    __asm__ volatile("" : : "r"(lTouched));
    for (size_t i = 0; i < lBlock; ++i) {
      uint64_t lWords[8];
      ::memcpy(lWords, lSrc + i * 64, 64);
      long long* lTo = reinterpret_cast<long long*>(lDst + i * 64);
      for (size_t j = 0; j < 8; ++j) _mm_stream_si64(lTo + j, static_cast<long long>(lWords[j]));
    }
    lSrc += lBlock * 64;
    lDst += lBlock * 64;
    lChunks -= lBlock;
  }
  _mm_sfence();
  CopyBytes(lDst, lSrc, aCount % 64);
  return aDestination;
#else
  return ::memcpy(aDestination, aSource, aCount);
#endif
}
