// Tagged allocation: every block carries a 256-byte header "<line>:<file>" in front of the object, so
// a leak report names where each leaked block came from. Blocks may be freed by any library.
#pragma once

#include <new>

#include "QvTypes.h"

class QV_EXPORT QvObject {
 public:
  static constexpr size_t HEADER_SIZE = 256;

  // Allocation failure gives null (the operators do not throw), which the new-expression then returns.
  static void* operator new(size_t aSize, const char* aUser, int aLine) noexcept;
  static void* operator new(size_t aSize) noexcept;
  static void* operator new[](size_t aSize, const char* aUser, int aLine) noexcept;
  static void* operator new[](size_t aSize) noexcept;
  static void* operator new(size_t aSize, void* aAddress) noexcept { (void)aSize; return aAddress; }

  static void operator delete(void* aAddress, const char* aUser, int aLine);
  static void operator delete(void* aAddress);
  static void operator delete[](void* aAddress, const char* aUser, int aLine);
  static void operator delete[](void* aAddress);
  static void operator delete(void* aAddress, void* aPlace) noexcept { (void)aAddress; (void)aPlace; }

  static void EnableMemoryLeakChecking(bool aEnable);
  static bool MemoryLeakCheckingEnabled();

  // The raw block operations behind the operators, for records that are not QvObjects.
  static void* Allocate(size_t aSize, const char* aUser, int aLine) noexcept;
  static void Free(void* aAddress);
  // The header text of a block allocated here ("61:module.x").
  static const char* HeaderOf(const void* aAddress);
};

// new with the caller's source file and line in the block header.
#define QV_NEW new (__FILE__, __LINE__)
