// The copy routine through which the receive engine moves packet payloads into image buffers: the
// standard memcpy, or routines that stream the data past the cache with non-temporal prefetches and
// stores, chosen once by the host (the driver engines) before packets are copied.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>

class QV_INTERNAL CFastMem {
 public:
  typedef void* (*Routine)(void* aDestination, const void* aSource, size_t aCount);

  // The routine in use; the standard memcpy until EnableSSE or EnableMMX choose another.
  static Routine memcpy;

  // aBlockSize: 1 gives blocks of 64 chunks of 128 bytes, 2 of 128, anything else 32. aPrefetch 0..7
  // picks memcpySSE1..memcpySSE8 (how far ahead the source is prefetched); above 7 is taken as 7.
  static void EnableSSE(bool aEnable, uint32_t aBlockSize, uint32_t aPrefetch);
  static void EnableMMX(bool aEnable);

  // Streaming copies in 128-byte chunks, the source prefetched k x 128 bytes ahead. Source and
  // destination must be 16-byte aligned for the streaming path; other addresses are handed to a
  // routine without that need (memcpyMMX when enabled, else the standard memcpy).
  static void* memcpySSE1(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE2(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE3(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE4(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE5(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE6(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE7(void* aDestination, const void* aSource, size_t aCount);
  static void* memcpySSE8(void* aDestination, const void* aSource, size_t aCount);
  // Streaming copy in 64-byte chunks with 8-byte non-temporal stores; any alignment.
  static void* memcpyMMX(void* aDestination, const void* aSource, size_t aCount);

  static bool IsMMXAvailable() { return mMMXAvailable; }
  static bool IsSSEAvailable() { return mSSEAvailable; }
  static bool IsMMXEnabled() { return mMMXEnabled; }
  static bool IsSSEEnabled() { return mSSEEnabled; }
  static uint32_t GetBlockCount() { return mBlockCount; }
  static uint32_t GetPrefetch() { return mPrefetch; }

  // Narrows what detection found (never widens it), e.g. to force the portable path; the routine is
  // chosen again. RestrictFeatures (true, true) restores the detected features.
  static void RestrictFeatures(bool aAllowMMX, bool aAllowSSE);

 private:
  static void SelectRoutine();
  template <uint32_t K>
  static void* CopySSE(void* aDestination, const void* aSource, size_t aCount);

  static bool mMMXAvailable;
  static bool mSSEAvailable;
  static bool mMMXEnabled;
  static bool mSSEEnabled;
  static uint32_t mBlockCount;  // 128-byte chunks per block of the SSE routines
  static uint32_t mPrefetch;    // prefetch distance selector 0..7
};
