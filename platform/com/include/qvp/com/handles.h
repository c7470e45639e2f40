// Private handles: where an automation member hands a library object to another component as a
// 32-bit integer, it hands a token of this process-wide table. A token names the pointer, the
// library type it points at and its owner; tokens are never reused, so a released one stays unknown,
// and a token of another type is refused.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <typeinfo>

QV_INTERNAL_BEGIN
namespace qvp::com {

// 0 for a null pointer; never 0 otherwise. aType names the library type (compared by text, so
// that modules agree).
uint32_t RegisterHandle(void* aPointer, const char* aType, const void* aOwner);
// Null when the token is unknown, released or of another type.
void* ResolveHandle(uint32_t aToken, const char* aType);
bool ReleaseHandle(uint32_t aToken);
// As ResolveHandle, and stores the token's owner (null for a token that no one owns yet).
void* ResolveHandle(uint32_t aToken, const char* aType, const void** aOwner);
// Gives a token that no one owns to aOwner; false when it is unknown, of another type or owned.
bool AdoptHandle(uint32_t aToken, const char* aType, const void* aOwner);
// Releases every token of the owner; returns how many.
uint32_t ReleaseHandles(const void* aOwner);

template <class T>
uint32_t RegisterHandle(T* aPointer, const void* aOwner) {
  return RegisterHandle(static_cast<void*>(aPointer), typeid(T).name(), aOwner);
}
template <class T>
T* ResolveHandle(uint32_t aToken) {
  return static_cast<T*>(ResolveHandle(aToken, typeid(T).name()));
}

}  // namespace qvp::com
QV_INTERNAL_END
