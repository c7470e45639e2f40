// FastStats: a block of diagnostic counters that a debugger finds in memory by its signature. The
// driver only writes the counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

template <uint32_t N>
class FastStats {
 public:
  explicit FastStats(const char* aName) {
    memset(mSignature, 0, sizeof(mSignature));
    strcpy(mSignature, "Halvik::FastNic::FastStats");
    // At most 16 characters, without a terminator when the name fills them.
    memset(mName, 0, sizeof(mName));
    memcpy(mName, aName, strnlen(aName, sizeof(mName)));
  }

  void Increment(uint32_t aCounter) {
    std::atomic_ref<uint32_t>(mCounters[aCounter]).fetch_add(1, std::memory_order_relaxed);
  }
  uint32_t Get(uint32_t aCounter) const {
    return std::atomic_ref<const uint32_t>(mCounters[aCounter]).load(std::memory_order_relaxed);
  }
  const char* Signature() const { return mSignature; }
  const char* Name() const { return mName; }

 private:
  char mSignature[32];
  char mName[16];
  alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t mCounters[N] = {};
};
