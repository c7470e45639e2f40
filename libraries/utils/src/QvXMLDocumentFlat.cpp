// Flat functions of QvXMLDocument: each forwards to the member and returns its result; a null handle
// gives QV_RESULT_INVALID_ARGUMENT.
#include <cstring>

#include "QvResult.h"
#include "QvXMLDocument.h"

namespace {

// Runs a forwarder: a null handle or text argument is refused, nothing escapes.
template <class Body>
QvResult Forward(QvXMLDocument* aHandle, Body&& aBody) noexcept {
  // The assert flags a null handle during development; the plain test after it gives the caller a
  // result even where the assert does nothing.
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  // The body runs only once the handle is known to be non-null, so the lambdas below use aHandle
  // without testing it. The guard takes the result to hand back when the body throws; this matters
  // because an exception leaving a noexcept function would end the process.
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, aBody);
}

// Tests for null only. An empty text is not missing and goes on to the member, which decides what
// to do with it.
bool Missing(const char* aText) { return aText == nullptr; }

// Copies at most aSize characters. The caller learns no length, so the terminator follows when the
// buffer has room for it; a text that fills the buffer is cut without one.
void CopyCut(const QvString& aText, char* aBuffer, uint32_t aSize) {
  // With aSize 4, "abc" is copied with its terminator, while "abcd" fills all four characters and
  // gets none. With aSize 0 nothing is written.
  size_t lLength = aText.length();
  size_t lCopied = lLength < aSize ? lLength : aSize;
  memcpy(aBuffer, aText.c_str(), lCopied);
  // Strictly less, because index lLength exists in the buffer only when the text is shorter than
  // aSize.
  if (lLength < aSize) aBuffer[lLength] = '\0';
}

// The text with its terminator (aSize + 1 bytes), or 4 when it has more than aSize characters.
QvResult CopyWhole(const QvString& aText, char* aBuffer, uint32_t aSize) {
  // aSize counts characters without the terminator, so the buffer must hold aSize + 1 bytes. With
  // aSize 4, "abcd" writes five bytes, while "abcde" is refused and the buffer stays as it was.
  // With aSize 0 only an empty text fits, and it still writes one byte.
  if (aText.length() > aSize) return QV_RESULT_BUFFER_TOO_SMALL;
  memcpy(aBuffer, aText.c_str(), aText.length() + 1);
  return QV_RESULT_OK;
}

}  // namespace

// The caller owns the returned object and releases it with QvXMLDocument_Destroy. There is no
// result code here: null stands both for a null file name and for an exception during
// construction, so the two can't be told apart.
QvXMLDocument* QvXMLDocument_Init(const char* aFileName) noexcept {
  if (aFileName == nullptr) return nullptr;
  return QvFlatGuard<QvXMLDocument*>(nullptr, [&] { return QV_NEW QvXMLDocument(aFileName); });
}

// Null is accepted and does nothing, since delete ignores a null pointer. The handle must not be
// used afterwards.
void QvXMLDocument_Destroy(QvXMLDocument* aHandle) noexcept { delete aHandle; }

// Name serves both as the suffix of the flat function and as the member to call, so the two must
// match. These functions take nothing but the handle, so the null test in Forward is enough.
#define QV_XML_FLAT_PLAIN(Name)                                    \
  QvResult QvXMLDocument_##Name(QvXMLDocument* aHandle) noexcept { \
    return Forward(aHandle, [&] { return aHandle->Name(); });      \
  }
QV_XML_FLAT_PLAIN(LoadDocument)
QV_XML_FLAT_PLAIN(WriteToFile)
QV_XML_FLAT_PLAIN(DeleteElement)
QV_XML_FLAT_PLAIN(GotoParentElement)
QV_XML_FLAT_PLAIN(GotoPreviousElement)
QV_XML_FLAT_PLAIN(GotoNextElement)
QV_XML_FLAT_PLAIN(GotoFirstChild)
QV_XML_FLAT_PLAIN(GotoLastChild)
#undef QV_XML_FLAT_PLAIN

#define QV_XML_FLAT_NAMED(Name, Member)                                                      \
  QvResult QvXMLDocument_##Name(QvXMLDocument* aHandle, const char* aName) noexcept {        \
    return Forward(aHandle, [&] {                                                            \
      return Missing(aName) ? QvResult(QV_RESULT_INVALID_ARGUMENT) : aHandle->Member(aName); \
    });                                                                                      \
  }
QV_XML_FLAT_NAMED(CreateElement, CreateElement)
QV_XML_FLAT_NAMED(SetName, SetName)
QV_XML_FLAT_NAMED(RemoveAttribute, RemoveAttribute)
QV_XML_FLAT_NAMED(GotoElement, GotoElement)
#undef QV_XML_FLAT_NAMED

QvResult QvXMLDocument_CreateDocument(QvXMLDocument* aHandle, const char* aRootName) noexcept {
  return Forward(aHandle, [&] {
    // The last two arguments are fixed here; a flat caller chooses only the root name.
    return Missing(aRootName) ? QvResult(QV_RESULT_INVALID_ARGUMENT)
                              : aHandle->CreateDocument(aRootName, 1, 0);
  });
}

QvResult QvXMLDocument_GotoElementAttrib(QvXMLDocument* aHandle, const char* aName,
                                         const char* aAttributeName, const char* aAttributeValue) noexcept {
  return Forward(aHandle, [&] {
    // All three texts are required. QvResult is spelled out because a lambda without a declared
    // return type needs the same type from each of its returns.
    if (Missing(aName) || Missing(aAttributeName) || Missing(aAttributeValue))
      return QvResult(QV_RESULT_INVALID_ARGUMENT);
    return aHandle->GotoElement(aName, aAttributeName, aAttributeValue);
  });
}

// Returns bool, so it can't go through Forward and repeats the handle test itself. False can mean
// no child elements, a null handle or a caught exception; the caller can't tell which.
bool QvXMLDocument_HasChildElements(QvXMLDocument* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return false;
  return QvFlatGuard<bool>(false, [&] { return aHandle->HasChildElements(); });
}

// Texts out.

QvResult QvXMLDocument_GetName(QvXMLDocument* aHandle, char* aBuffer, uint32_t aSize) noexcept {
  return Forward(aHandle, [&] {
    // A null buffer is refused even when aSize is 0.
    if (aBuffer == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    QvString lName;
    QvResult lResult = aHandle->GetName(lName);
    // The name is fetched into a local first, so the buffer stays untouched when the member fails.
    // A name that was cut still reports QV_RESULT_OK.
    if (lResult == QV_RESULT_OK) CopyCut(lName, aBuffer, aSize);
    return lResult;
  });
}

QvResult QvXMLDocument_GetAttributeString(QvXMLDocument* aHandle, const char* aName, char* aBuffer,
                                          uint32_t aSize) noexcept {
  return Forward(aHandle, [&] {
    if (Missing(aName) || aBuffer == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    QvString lValue;
    QvResult lResult = aHandle->GetAttribute(aName, lValue);
    // Same contract as GetName: a long value is cut, the result stays OK, and the terminator is
    // there only if the value is shorter than aSize.
    if (lResult == QV_RESULT_OK) CopyCut(lValue, aBuffer, aSize);
    return lResult;
  });
}

QvResult QvXMLDocument_GetValueString(QvXMLDocument* aHandle, char* aBuffer, uint32_t aSize) noexcept {
  return Forward(aHandle, [&] {
    if (aBuffer == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    QvString lValue;
    QvResult lResult = aHandle->GetValue(lValue);
    // Unlike the name and attribute getters, a value that is too long is refused, not cut. The
    // needed length isn't reported, so a caller can only retry with a larger buffer.
    return lResult != QV_RESULT_OK ? lResult : CopyWhole(lValue, aBuffer, aSize);
  });
}

QvResult QvXMLDocument_GetSubValueString(QvXMLDocument* aHandle, const char* aChildName, char* aBuffer,
                                         uint32_t aSize) noexcept {
  return Forward(aHandle, [&] {
    if (Missing(aChildName) || aBuffer == nullptr) return QvResult(QV_RESULT_INVALID_ARGUMENT);
    QvString lValue;
    // The overload with a child name reads that child's value; copying then follows the same rule
    // as GetValueString.
    QvResult lResult = aHandle->GetValue(aChildName, lValue);
    return lResult != QV_RESULT_OK ? lResult : CopyWhole(lValue, aBuffer, aSize);
  });
}

// Typed families. TIn is the type a setter takes, TOut the one a getter fills, TMember the member's.

#define QV_XML_FLAT_SET(Suffix, TIn, TMember)                                                 \
  QvResult QvXMLDocument_CreateElement##Suffix(QvXMLDocument* aHandle, const char* aName,     \
                                               TIn aValue) noexcept {                         \
    return Forward(aHandle, [&] {                                                             \
      return Missing(aName) ? QvResult(QV_RESULT_INVALID_ARGUMENT)                            \
                            : aHandle->CreateElement(aName, static_cast<TMember>(aValue));    \
    });                                                                                       \
  }                                                                                           \
  QvResult QvXMLDocument_SetAttribute##Suffix(QvXMLDocument* aHandle, const char* aName,      \
                                              TIn aValue) noexcept {                          \
    return Forward(aHandle, [&] {                                                             \
      return Missing(aName) ? QvResult(QV_RESULT_INVALID_ARGUMENT)                            \
                            : aHandle->SetAttribute(aName, static_cast<TMember>(aValue));     \
    });                                                                                       \
  }                                                                                           \
  QvResult QvXMLDocument_SetValue##Suffix(QvXMLDocument* aHandle, TIn aValue) noexcept {      \
    return Forward(aHandle, [&] { return aHandle->SetValue(static_cast<TMember>(aValue)); }); \
  }

// The pointer is tested before it is dereferenced. There is no cast as in the setters: the member
// fills the caller's variable directly, so TOut itself selects the overload.
#define QV_XML_FLAT_GET(Suffix, TOut)                                                               \
  QvResult QvXMLDocument_GetAttribute##Suffix(QvXMLDocument* aHandle, const char* aName,            \
                                              TOut* aValue) noexcept {                              \
    return Forward(aHandle, [&] {                                                                   \
      return Missing(aName) || aValue == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT)             \
                                                 : aHandle->GetAttribute(aName, *aValue);           \
    });                                                                                             \
  }                                                                                                 \
  QvResult QvXMLDocument_GetValue##Suffix(QvXMLDocument* aHandle, TOut* aValue) noexcept {          \
    return Forward(aHandle, [&] {                                                                   \
      return aValue == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT) : aHandle->GetValue(*aValue); \
    });                                                                                             \
  }                                                                                                 \
  QvResult QvXMLDocument_GetSubValue##Suffix(QvXMLDocument* aHandle, const char* aChildName,        \
                                             TOut* aValue) noexcept {                               \
    return Forward(aHandle, [&] {                                                                   \
      return Missing(aChildName) || aValue == nullptr ? QvResult(QV_RESULT_INVALID_ARGUMENT)        \
                                                      : aHandle->GetValue(aChildName, *aValue);     \
    });                                                                                             \
  }

// A null text to a String setter is refused like a null name.
QvResult QvXMLDocument_CreateElementString(QvXMLDocument* aHandle, const char* aName,
                                           const char* aValue) noexcept {
  // The String functions are written by hand because their text can be null, which the typed
  // setters never test for, and because their getters need a buffer and a size.
  return Forward(aHandle, [&] {
    return Missing(aName) || Missing(aValue) ? QvResult(QV_RESULT_INVALID_ARGUMENT)
                                             : aHandle->CreateElement(aName, aValue);
  });
}
QvResult QvXMLDocument_SetAttributeString(QvXMLDocument* aHandle, const char* aName,
                                          const char* aValue) noexcept {
  return Forward(aHandle, [&] {
    return Missing(aName) || Missing(aValue) ? QvResult(QV_RESULT_INVALID_ARGUMENT)
                                             : aHandle->SetAttribute(aName, aValue);
  });
}
QvResult QvXMLDocument_SetValueString(QvXMLDocument* aHandle, const char* aValue) noexcept {
  // There is no name here, so only the value is tested; an empty text is passed on.
  return Forward(aHandle, [&] {
    return Missing(aValue) ? QvResult(QV_RESULT_INVALID_ARGUMENT) : aHandle->SetValue(aValue);
  });
}

// TOut is also the setter's member type, so writing and reading one suffix use the same type
// inside the document. An entry (X, A, B) gives a SetValueX that takes an A and casts it to B, and
// a GetValueX that fills a B.
#define QV_XML_FLAT_DEFINE(Suffix, TIn, TOut) QV_XML_FLAT_SET(Suffix, TIn, TOut) QV_XML_FLAT_GET(Suffix, TOut)
// Each entry of the type list expands to six functions, three setters and three getters.
QV_XML_FLAT_TYPES(QV_XML_FLAT_DEFINE)
