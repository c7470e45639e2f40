/*
 * Settles the line kernels' vector level: one process-wide request, seeded from the environment,
 * is capped by what the processor offers whenever a level is resolved.
 */
#include "VectorLevel.h"

#include <atomic>
#include <cstdlib>

namespace qv_image {

namespace {

int StartLevel() {
  const char* lText = std::getenv("QV_VECTOR_LEVEL");
  // Exactly one digit passes: "12" gives -1, no request.
  if (lText == nullptr || lText[0] < '0' || lText[0] > '2' || lText[1] != '\0') return -1;
  return lText[0] - '0';
}

std::atomic<int>& Requested() {
  // The environment is read once, at first use; later changes to it go unseen.
  static std::atomic<int> sRequested{StartLevel()};
  return sRequested;
}

}  // namespace

int VectorLevel() {
#if defined(__x86_64__) || defined(__i386__)
  static const int sLevel = __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("sse2") ? 1 : 0;
  return sLevel;
#else
  return 0;
#endif
}

void SetVectorLevel(int aLevel) { Requested().store(aLevel < 0 ? -1 : aLevel, std::memory_order_relaxed); }

int ActiveVectorLevel() { return ResolveVectorLevel(Requested().load(std::memory_order_relaxed)); }

int ResolveVectorLevel(int aLevel) {
  if (aLevel < 0) {
    aLevel = Requested().load(std::memory_order_relaxed);
    if (aLevel < 0) return VectorLevel();
  }
  // Asking for 2 where the processor offers 1 gives 1.
  return aLevel > VectorLevel() ? VectorLevel() : aLevel;
}

}  // namespace qv_image
