// 32-bit tokens for memory named in driver records: where a record keeps an address in a 32-bit field,
// it keeps a token of this process-wide table instead, and the side that takes the record looks the
// token up with the length it needs. Tokens are never reused, so a released token stays unknown.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

QV_INTERNAL_BEGIN
namespace qvp {

// Registers aLength bytes at aPointer for aOwner (any address that names who registered it, so that
// all its tokens can be released at once). 0 for a null pointer; never 0 otherwise.
uint32_t RegisterToken(void* aPointer, uint32_t aLength, const void* aOwner);
// The memory of a known token whose length is at least aNeeded; null when the token is unknown,
// released or too short. *aLength (when given) receives the registered length.
void* ResolveToken(uint32_t aToken, uint32_t aNeeded, uint32_t* aLength = nullptr);
// False when the token is not known.
bool ReleaseToken(uint32_t aToken);
// Releases every token of the owner; returns how many.
uint32_t ReleaseTokens(const void* aOwner);

// A token held for the life of a scope.
class ScopedToken {
 public:
  ScopedToken(void* aPointer, uint32_t aLength, const void* aOwner = nullptr)
      : mToken(RegisterToken(aPointer, aLength, aOwner)) {}
  ~ScopedToken() {
    if (mToken != 0) ReleaseToken(mToken);
  }
  ScopedToken(const ScopedToken&) = delete;
  ScopedToken& operator=(const ScopedToken&) = delete;
  uint32_t Get() const { return mToken; }

 private:
  uint32_t mToken;
};

}  // namespace qvp
QV_INTERNAL_END
