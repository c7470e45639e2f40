// The process-wide token table.
#include "qvp/token.h"

#include <mutex>
#include <unordered_map>

namespace qvp {
namespace {

// Hands out 32-bit numbers that stand for pointers, so that a pointer can be looked up again from
// its number. RegisterToken stores pointer, length and owner in one table under a lock,
// ResolveToken reads them back, and the release functions remove one token or all of an owner's.
// The table does not own the memory: the pointer must stay valid until its token is released and
// nobody uses a resolved copy.
struct TokenEntry {
  void* mPointer;
  uint32_t mLength;
  const void* mOwner;
};

struct Tokens {
  std::mutex mLock;
  uint32_t mLast = 0;
  std::unordered_map<uint32_t, TokenEntry> mEntries;
};

// Leaked on purpose: owners may release their tokens while statics are destroyed at exit.
Tokens& TheTokens() {
  static Tokens* lTokens = new Tokens();
  return *lTokens;
}

}  // namespace

uint32_t RegisterToken(void* aPointer, uint32_t aLength, const void* aOwner) {
  if (aPointer == nullptr) return 0;
  Tokens& lTokens = TheTokens();
  std::lock_guard<std::mutex> lLock(lTokens.mLock);
  // Skip 0 and any number still in use when the counter wraps.
  do {
    ++lTokens.mLast;
  } while (lTokens.mLast == 0 || lTokens.mEntries.count(lTokens.mLast) != 0);
  lTokens.mEntries[lTokens.mLast] = TokenEntry{aPointer, aLength, aOwner};
  return lTokens.mLast;
}

// Null for an unknown token or a region shorter than aNeeded; aLength is then left untouched.
void* ResolveToken(uint32_t aToken, uint32_t aNeeded, uint32_t* aLength) {
  Tokens& lTokens = TheTokens();
  std::lock_guard<std::mutex> lLock(lTokens.mLock);
  auto lFound = lTokens.mEntries.find(aToken);
  if (lFound == lTokens.mEntries.end() || lFound->second.mLength < aNeeded) return nullptr;
  if (aLength != nullptr) *aLength = lFound->second.mLength;
  return lFound->second.mPointer;
}

bool ReleaseToken(uint32_t aToken) {
  Tokens& lTokens = TheTokens();
  std::lock_guard<std::mutex> lLock(lTokens.mLock);
  return lTokens.mEntries.erase(aToken) != 0;
}

uint32_t ReleaseTokens(const void* aOwner) {
  Tokens& lTokens = TheTokens();
  std::lock_guard<std::mutex> lLock(lTokens.mLock);
  uint32_t lCount = 0;
  for (auto lIt = lTokens.mEntries.begin(); lIt != lTokens.mEntries.end();) {
    if (lIt->second.mOwner == aOwner) {
      // erase returns the next element, so the loop advances only in the other branch.
      lIt = lTokens.mEntries.erase(lIt);
      ++lCount;
    } else {
      ++lIt;
    }
  }
  return lCount;
}

}  // namespace qvp
