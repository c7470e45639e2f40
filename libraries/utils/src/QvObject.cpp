// Tagged allocation: [256-byte header][object]. The header text is "%d:%s" (line, base name).
#include "QvObject.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<bool> gLeakChecking{true};

// The base name is what follows the last '\' or '/' (names come from both kinds of systems).
const char* BaseName(const char* aName) {
  const char* lBase = aName;
  for (const char* p = aName; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') lBase = p + 1;
  }
  return lBase;
}
}  // namespace

void* QvObject::Allocate(size_t aSize, const char* aUser, int aLine) noexcept {
  QV_ASSERT(aUser != 0);
  QV_ASSERT(strlen(aUser) > 0);
  QV_ASSERT(strlen(aUser) < 240);
  if (aUser == nullptr) aUser = "";
  if (aSize > SIZE_MAX - HEADER_SIZE) return nullptr;
  char* lBlock = static_cast<char*>(malloc(aSize + HEADER_SIZE));
  if (lBlock == nullptr) return nullptr;
  // snprintf keeps the text inside the header even for names beyond the asserted bounds.
  snprintf(lBlock, HEADER_SIZE, "%d:%s", aLine, BaseName(aUser));
  return lBlock + HEADER_SIZE;
}

void QvObject::Free(void* aAddress) {
  if (aAddress == nullptr) return;
  free(static_cast<char*>(aAddress) - HEADER_SIZE);
}

const char* QvObject::HeaderOf(const void* aAddress) {
  return static_cast<const char*>(aAddress) - HEADER_SIZE;
}

void* QvObject::operator new(size_t aSize, const char* aUser, int aLine) noexcept {
  return Allocate(aSize, aUser, aLine);
}
void* QvObject::operator new(size_t aSize) noexcept { return Allocate(aSize, "User Memory", 0); }
void* QvObject::operator new[](size_t aSize, const char* aUser, int aLine) noexcept {
  return Allocate(aSize, aUser, aLine);
}
void* QvObject::operator new[](size_t aSize) noexcept { return Allocate(aSize, "User Memory", 0); }

void QvObject::operator delete(void* aAddress, const char*, int) { Free(aAddress); }
void QvObject::operator delete(void* aAddress) { Free(aAddress); }
void QvObject::operator delete[](void* aAddress, const char*, int) { Free(aAddress); }
void QvObject::operator delete[](void* aAddress) { Free(aAddress); }

void QvObject::EnableMemoryLeakChecking(bool aEnable) { gLeakChecking = aEnable; }
bool QvObject::MemoryLeakCheckingEnabled() { return gLeakChecking; }
