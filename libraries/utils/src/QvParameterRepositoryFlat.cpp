// Flat functions of QvParameterRepository: the handle first, texts in as C strings and out into the
// caller's buffer. A null handle, and a null pointer where a text or an output is needed, are refused.
#include <cstring>
#include <utility>

#include "QvParameterRepository.h"

namespace {

// Gives C callers a flat way into QvParameterRepository, with the object passed around as an
// untyped handle that Init creates and Destroy ends. A typical call checks its pointers, casts the
// handle back and lets the key and value types pick the C++ overload. The functions are noexcept,
// so work that builds a text runs inside QvFlatGuard with a fallback answer. QV_FLAT_RESULT_FORMS
// stamps out the keyed operations that answer a result code, and those that answer a plain value
// are written out one by one. Texts bound for a caller's buffer pass through a local QvString
// first.
QvParameterRepository* Repository(void* aHandle) { return static_cast<QvParameterRepository*>(aHandle); }

// The text and its terminating zero, or 4 with the buffer untouched.
QvResult CopyOut(const QvString& aText, char* aBuffer, uint32_t aBufferSize) {
  // The terminator needs a byte of its own, so a size equal to the length is refused too: "abc"
  // has length 3, fails with a buffer of 3 and fits in 4. An empty text still needs one byte, so a
  // size of 0 fails for every text.
  if (aBufferSize <= aText.length()) return QV_RESULT_BUFFER_TOO_SMALL;
  // The added byte carries the terminating zero along, so "abc" moves 4 bytes. The length is
  // widened first, so the sum is formed in size_t.
  memcpy(aBuffer, aText.c_str(), size_t(aText.length()) + 1);
  return QV_RESULT_OK;
}

// A member read into a text, then copied out.
template <class Member>
QvResult ReadText(Member&& aMember, char* aBuffer, uint32_t aBufferSize) {
  // The local text receives the value instead of the caller's buffer, so a failing member leaves
  // that buffer alone. Its type also makes lMember resolve to the QvString overload.
  QvString lText;
  QvResult lResult = aMember(lText);
  // The member's failure goes out before any size check, so a small buffer is reported only after
  // a successful read. For GetParameter the hooks have run by then, and a retry with a larger
  // buffer runs them again.
  return lResult != QV_RESULT_OK ? lResult : CopyOut(lText, aBuffer, aBufferSize);
}

// An enumeration's text at a position, copied out. A position within the range that names no text
// leaves the member's text as it was, so it leaves the caller's buffer as it was too.
template <class Member>
QvResult ReadEnumText(Member&& aMember, char* aBuffer, uint32_t aBufferSize) {
  QvString lText;
  // Starts false, so a text counts as found only when the member says so.
  bool lNamed = false;
  const QvResult lResult = aMember(lText, lNamed);
  // Two outcomes leave here without a copy: a failure with its own code, and a success without a
  // text, which stays a success. The buffer is not measured in either case, so even a size of 0 is
  // accepted for an unnamed position.
  if (lResult != QV_RESULT_OK || !lNamed) return lResult;
  return CopyOut(lText, aBuffer, aBufferSize);
}

// The pointer leads into aText's own storage, so it is valid only while that string lives
// unchanged, and the caller must not free it. Pass a string that outlives this call, not a
// temporary.
const char* Characters(const QvString& aText) { return aText.c_str(); }

}  // namespace

// The index, identifier and name functions of a member that returns a result code. The trailing
// arguments are the flat parameters after the key, aValid tells that their pointers are usable, aBody
// calls lMember (the member of the function's form, with the key already given).
#define QV_FLAT_RESULT_FORMS(aFlat, aMember, aValid, aBody, ...)                                           \
  QvResult QvParameterRepository_##aFlat##ByIndex(void* aHandle, uint32_t aIndex, __VA_ARGS__) noexcept {  \
    QV_ASSERT(aHandle != 0);                                                                               \
    if (aHandle == nullptr || !(aValid)) return QV_RESULT_INVALID_ARGUMENT;                                \
    auto lMember = [&](auto&&... aArgs) {                                                                  \
      return Repository(aHandle)->aMember##ByIndex(aIndex, std::forward<decltype(aArgs)>(aArgs)...);       \
    };                                                                                                     \
    return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&]() -> QvResult { aBody; });            \
  }                                                                                                        \
  QvResult QvParameterRepository_##aFlat##ByID(void* aHandle, uint32_t aID, __VA_ARGS__) noexcept {        \
    QV_ASSERT(aHandle != 0);                                                                               \
    if (aHandle == nullptr || !(aValid)) return QV_RESULT_INVALID_ARGUMENT;                                \
    auto lMember = [&](auto&&... aArgs) {                                                                  \
      return Repository(aHandle)->aMember(aID, std::forward<decltype(aArgs)>(aArgs)...);                   \
    };                                                                                                     \
    return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&]() -> QvResult { aBody; });            \
  }                                                                                                        \
  QvResult QvParameterRepository_##aFlat##ByName(void* aHandle, const char* aName, __VA_ARGS__) noexcept { \
    QV_ASSERT(aHandle != 0);                                                                               \
    if (aHandle == nullptr || aName == nullptr || !(aValid)) return QV_RESULT_INVALID_ARGUMENT;            \
    return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&]() -> QvResult {                       \
      const QvString lName(aName);                                                                         \
      auto lMember = [&](auto&&... aArgs) {                                                                \
        return Repository(aHandle)->aMember(lName, std::forward<decltype(aArgs)>(aArgs)...);               \
      };                                                                                                   \
      aBody;                                                                                               \
    });                                                                                                    \
  }

// Each use makes three functions. Here ByIndex calls the member GetParameterRangeByIndex, while
// ByID and ByName both call GetParameterRange and differ in the key's type. The dereferenced
// pointers are forwarded as references, and their type selects the overload: int64_t here, double
// in the next use. Setters that take a number have no pointer to check and pass true as aValid.
// The text setter must wrap aValue in a QvString, because a bare const char* converts to bool in
// preference to a class type and would choose the bool overload.
QV_FLAT_RESULT_FORMS(GetParameterRangeInt, GetParameterRange, aMinValue != nullptr && aMaxValue != nullptr,
                     return lMember(*aMinValue, *aMaxValue), int64_t* aMinValue, int64_t* aMaxValue)
QV_FLAT_RESULT_FORMS(GetParameterRangeDouble, GetParameterRange, aMinValue != nullptr && aMaxValue != nullptr,
                     return lMember(*aMinValue, *aMaxValue), double* aMinValue, double* aMaxValue)
QV_FLAT_RESULT_FORMS(GetDefaultString, GetDefault, aBuffer, return ReadText(lMember, aBuffer, aBufferSize),
                     char* aBuffer, uint32_t aBufferSize)
QV_FLAT_RESULT_FORMS(GetDefaultInt, GetDefault, aValue, return lMember(*aValue), int64_t* aValue)
QV_FLAT_RESULT_FORMS(GetDefaultDouble, GetDefault, aValue, return lMember(*aValue), double* aValue)
QV_FLAT_RESULT_FORMS(SetParameterString, SetParameter, aValue,
                     return lMember(QvString(aValue), aTestOnly != 0), const char* aValue, int aTestOnly)
QV_FLAT_RESULT_FORMS(GetParameterString, GetParameter, aBuffer,
                     return ReadText(lMember, aBuffer, aBufferSize), char* aBuffer, uint32_t aBufferSize)
QV_FLAT_RESULT_FORMS(SetParameterInt, SetParameter, true, return lMember(aValue, aTestOnly != 0),
                     int64_t aValue, int aTestOnly)
QV_FLAT_RESULT_FORMS(GetParameterInt, GetParameter, aValue, return lMember(*aValue), int64_t* aValue)
QV_FLAT_RESULT_FORMS(SetParameterDouble, SetParameter, true, return lMember(aValue, aTestOnly != 0),
                     double aValue, int aTestOnly)
QV_FLAT_RESULT_FORMS(GetParameterDouble, GetParameter, aValue, return lMember(*aValue), double* aValue)
QV_FLAT_RESULT_FORMS(GetEnumParameterValue, GetEnumParameterValue, aBuffer,
                     return ReadEnumText([&](QvString& aText,
                                             bool& aNamed) { return lMember(aValueIndex, aText, aNamed); },
                                         aBuffer, aBufferSize),
                     int64_t aValueIndex, char* aBuffer, uint32_t aBufferSize)
QV_FLAT_RESULT_FORMS(FindEnumValue, FindEnumValue, aValue != nullptr && aPosition != nullptr,
                     return lMember(QvString(aValue), *aPosition), const char* aValue, int64_t* aPosition)

void* QvParameterRepository_Init(const char* aName, uint32_t aID) noexcept {
  // Refused up front, because the constructor is given the bare C string.
  if (aName == nullptr) return nullptr;
  // The new object belongs to the caller, who must pass it to Destroy once. A handle has to start
  // as a QvParameterRepository pointer, since Repository casts the void* straight back to that
  // type. Null is also the guard's fallback, so a null name and a failed construction look the
  // same to the caller.
  return QvFlatGuard<void*>(nullptr, [&]() -> void* { return QV_NEW QvParameterRepository(aName, aID); });
}

void QvParameterRepository_Destroy(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // Deleting a null pointer does nothing, so a build without the assertion needs no further check.
  // The handle must not be used after this.
  delete Repository(aHandle);
}

// This and the next two questions depend on the type number alone, so they take no handle and work
// without a repository.
bool QvParameterRepository_IsString(uint32_t aType) noexcept {
  return QvParameterRepository::IsString(aType);
}

bool QvParameterRepository_IsInteger(uint32_t aType) noexcept {
  return QvParameterRepository::IsInteger(aType);
}

bool QvParameterRepository_IsFloatingPoint(uint32_t aType) noexcept {
  return QvParameterRepository::IsFloatingPoint(aType);
}

const char* QvParameterRepository_GetName(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // A null result means a missing handle. An empty name is different: it comes back as a pointer
  // to a terminating zero.
  return aHandle == nullptr ? nullptr : Characters(Repository(aHandle)->GetName());
}

uint32_t QvParameterRepository_GetID(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0 : Repository(aHandle)->GetID();
}

uint32_t QvParameterRepository_GetParameterCount(void* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0 : Repository(aHandle)->GetParameterCount();
}

bool QvParameterRepository_HasParameterByID(void* aHandle, uint32_t aID) noexcept {
  QV_ASSERT(aHandle != 0);
  // The && keeps the member from being called on a null handle, which counts as having no
  // parameters.
  return aHandle != nullptr && Repository(aHandle)->HasParameter(aID);
}

bool QvParameterRepository_HasParameterNyName(void* aHandle, const char* aName) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr || aName == nullptr) return false;
  // Building the QvString can allocate and this function is noexcept, so the conversion happens
  // inside the guard with false as the fallback. The identifier form builds no text and calls the
  // member directly.
  return QvFlatGuard(false, [&] { return Repository(aHandle)->HasParameter(QvString(aName)); });
}

uint32_t QvParameterRepository_GetIndexByID(void* aHandle, uint32_t aID) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0 : Repository(aHandle)->GetIndex(aID);
}

// A null name is no parameter: the not-found answer, not 0 (which is an index).
uint32_t QvParameterRepository_GetIndexByName(void* aHandle, const char* aName) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return 0;
  if (aName == nullptr) return QV_PARAMETER_INVALID_VALUE;
  // The fallback equals the answer for a null name, so a lookup that could not be carried out
  // reads as an unknown parameter and not as index 0.
  return QvFlatGuard(QV_PARAMETER_INVALID_VALUE,
                     [&] { return Repository(aHandle)->GetIndex(QvString(aName)); });
}

uint32_t QvParameterRepository_GetIdentifierByIndex(void* aHandle, uint32_t aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0 : Repository(aHandle)->GetIdentifier(aIndex);
}

uint32_t QvParameterRepository_GetParameterTypeByIndex(void* aHandle, uint32_t aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0 : Repository(aHandle)->GetParameterTypeByIndex(aIndex);
}

uint32_t QvParameterRepository_GetParameterTypeByID(void* aHandle, uint32_t aID) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? 0 : Repository(aHandle)->GetParameterType(aID);
}

const char* QvParameterRepository_GetParameterNameByIndex(void* aHandle, uint32_t aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  // The pointer is not a copy made for the caller. How long it lasts is described at Characters.
  return aHandle == nullptr ? nullptr : Characters(Repository(aHandle)->GetParameterNameByIndex(aIndex));
}

const char* QvParameterRepository_GetParameterDescriptionByIndex(void* aHandle, uint32_t aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? nullptr
                            : Characters(Repository(aHandle)->GetParameterDescriptionByIndex(aIndex));
}

const char* QvParameterRepository_GetParameterDescriptionByID(void* aHandle, uint32_t aID) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? nullptr : Characters(Repository(aHandle)->GetParameterDescription(aID));
}

const char* QvParameterRepository_GetParameterDescriptionByName(void* aHandle, const char* aName) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr || aName == nullptr) return nullptr;
  // The template argument is spelled out because nullptr alone does not have the type const char*,
  // whereas a fallback such as false already has the right type. The temporary QvString serves
  // only as the lookup key and is gone when the call returns.
  return QvFlatGuard<const char*>(
      nullptr, [&] { return Characters(Repository(aHandle)->GetParameterDescription(QvString(aName))); });
}

bool QvParameterRepository_HasParameterChangedByIndex(void* aHandle, uint32_t aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr && Repository(aHandle)->HasParameterChangedByIndex(aIndex);
}

bool QvParameterRepository_HasParameterChangedByID(void* aHandle, uint32_t aID) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr && Repository(aHandle)->HasParameterChanged(aID);
}

bool QvParameterRepository_HasParameterChangedByName(void* aHandle, const char* aName) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr || aName == nullptr) return false;
  return QvFlatGuard(false, [&] { return Repository(aHandle)->HasParameterChanged(QvString(aName)); });
}

uint32_t QvParameterRepository_GetAttributesByIndex(void* aHandle, uint32_t aIndex) noexcept {
  QV_ASSERT(aHandle != 0);
  // The cast gives both arms of the conditional the same type, so the failure code and the
  // attributes leave through one uint32_t.
  return aHandle == nullptr ? uint32_t(QV_RESULT_INVALID_ARGUMENT)
                            : Repository(aHandle)->GetAttributesByIndex(aIndex);
}

uint32_t QvParameterRepository_GetAttributesByID(void* aHandle, uint32_t aID) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? uint32_t(QV_RESULT_INVALID_ARGUMENT) : Repository(aHandle)->GetAttributes(aID);
}

uint32_t QvParameterRepository_GetAttributesByName(void* aHandle, const char* aName) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // A missing name has a different answer from a missing handle: QV_PARAMETER_INVALID_VALUE, which
  // is also the guard's fallback below.
  if (aName == nullptr) return QV_PARAMETER_INVALID_VALUE;
  return QvFlatGuard(QV_PARAMETER_INVALID_VALUE,
                     [&] { return Repository(aHandle)->GetAttributes(QvString(aName)); });
}

uint32_t QvParameterRepository_Copy(void* aTarget, void* aSource) noexcept {
  QV_ASSERT(aTarget != 0);
  QV_ASSERT(aSource != 0);
  if (aTarget == nullptr || aSource == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // The explicit uint32_t fixes the guard's type, so the failure code and the member's result both
  // leave as plain numbers. The target comes first in both argument lists, and swapping them would
  // overwrite the wrong repository.
  return QvFlatGuard<uint32_t>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    return QvParameterRepository::Copy(*Repository(aTarget), *Repository(aSource));
  });
}

QvParameterCallback QvParameterRepository_RegisterCallback(void* aHandle, uint32_t aCallbackID,
                                                           QvParameterCallback aCallback,
                                                           void* aContext) noexcept {
  QV_ASSERT(aHandle != 0);
  // Null is also the answer when no function was registered before, so by itself it does not mean
  // failure.
  return aHandle == nullptr ? nullptr
                            : Repository(aHandle)->RegisterCallback(aCallbackID, aCallback, aContext);
}

QvParameterCallback QvParameterRepository_GetCallback(void* aHandle, uint32_t aCallbackID) noexcept {
  QV_ASSERT(aHandle != 0);
  // Answers the function only; the context registered with it is not part of the result.
  return aHandle == nullptr ? nullptr : Repository(aHandle)->GetCallback(aCallbackID);
}
