// QvXMLDocument: one XML file with its parsed tree, a cursor on which every element, attribute and
// value operation acts, and a stack of saved cursor positions; typed values and the format version;
// and its flat functions.
#pragma once

#include "QvErrorInfo.h"
#include "QvString.h"

struct QvXMLDocumentInternal;

// The integers keep the widths of the configuration syntax: char 8, short 16, int (and the 32-bit
// "long" of the files) 32, int64_t 64 bits.
class QV_EXPORT QvXMLDocument : public QvErrorInterface {
 public:
  QvXMLDocument(const QvString& aFileName);
  virtual ~QvXMLDocument();
  QvXMLDocument(const QvXMLDocument&) = delete;
  QvXMLDocument& operator=(const QvXMLDocument&) = delete;

  QvResult LoadDocument();
  QvResult CreateDocument(const QvString& aRootName, unsigned char aMajorVersion,
                          unsigned char aMinorVersion);
  QvResult WriteToFile();

  // Elements.
  QvResult CreateElement(const QvString& aName);
  QvResult CreateElement(const QvString& aName, const char* aValue);
  QvResult CreateElement(const QvString& aName, const QvString& aValue);
  QvResult DeleteElement();
  // Moves the current element behind its last sibling; the cursor stays on it.
  QvResult MoveToEnd();
  QvResult SetName(const QvString& aName);
  QvResult GetName(QvString& aName) const;

  // Attributes and values as text.
  QvResult SetAttribute(const QvString& aName, const char* aValue);
  QvResult SetAttribute(const QvString& aName, const QvString& aValue);
  QvResult RemoveAttribute(const QvString& aName);
  QvResult GetAttribute(const QvString& aName, QvString& aValue) const;
  QvResult SetValue(const char* aValue);
  QvResult SetValue(const QvString& aValue);
  QvResult GetValue(QvString& aValue) const;
  QvResult GetValue(const QvString& aChildName, QvString& aValue) const;

  // Typed values and attributes.
#define QV_XML_TYPED(T)                                          \
  QvResult CreateElement(const QvString& aName, T aValue);       \
  QvResult SetAttribute(const QvString& aName, T aValue);        \
  QvResult SetValue(T aValue);                                   \
  QvResult GetAttribute(const QvString& aName, T& aValue) const; \
  QvResult GetValue(T& aValue) const;                            \
  QvResult GetValue(const QvString& aChildName, T& aValue) const;
  QV_XML_TYPED(char)
  QV_XML_TYPED(unsigned char)
  QV_XML_TYPED(short)
  QV_XML_TYPED(unsigned short)
  QV_XML_TYPED(int)
  QV_XML_TYPED(unsigned int)
  QV_XML_TYPED(int64_t)
  QV_XML_TYPED(uint64_t)
  QV_XML_TYPED(float)
  QV_XML_TYPED(double)
  QV_XML_TYPED(bool)
#undef QV_XML_TYPED

  // The format version in the root's "version" attribute.
  QvResult SetVersion(unsigned char aMajorVersion, unsigned char aMinorVersion);
  QvResult GetVersion(unsigned char& aMajorVersion, unsigned char& aMinorVersion) const;
  QvResult GetVersion(double& aVersion) const;

  // Cursor.
  QvResult GotoParentElement();
  QvResult GotoFirstChild();
  QvResult GotoLastChild();
  QvResult GotoNextElement();
  QvResult GotoPreviousElement();
  QvResult GotoElement(const QvString& aName);
  QvResult GotoElement(const QvString& aName, const QvString& aAttributeName,
                       const QvString& aAttributeValue);
  bool HasChildElements();
  QvResult PushLocation();
  QvResult PopLocation();

 private:
  QvXMLDocumentInternal* mInternal;
};

// Flat interface. Texts out: GetValueString and GetSubValueString need size + 1 bytes (the text and
// its terminator, or 4 when the text is longer than size); GetName and GetAttributeString copy at
// most size characters and add the terminator when it fits.
QV_FLAT QvXMLDocument* QvXMLDocument_Init(const char* aFileName) noexcept;
QV_FLAT void QvXMLDocument_Destroy(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_LoadDocument(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_CreateDocument(QvXMLDocument* aHandle, const char* aRootName) noexcept;
QV_FLAT QvResult QvXMLDocument_WriteToFile(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_CreateElement(QvXMLDocument* aHandle, const char* aName) noexcept;
QV_FLAT QvResult QvXMLDocument_DeleteElement(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_SetName(QvXMLDocument* aHandle, const char* aName) noexcept;
QV_FLAT QvResult QvXMLDocument_GetName(QvXMLDocument* aHandle, char* aBuffer, uint32_t aSize) noexcept;
QV_FLAT QvResult QvXMLDocument_RemoveAttribute(QvXMLDocument* aHandle, const char* aName) noexcept;
QV_FLAT QvResult QvXMLDocument_GetAttributeString(QvXMLDocument* aHandle, const char* aName, char* aBuffer,
                                                  uint32_t aSize) noexcept;
QV_FLAT QvResult QvXMLDocument_GetValueString(QvXMLDocument* aHandle, char* aBuffer, uint32_t aSize) noexcept;
QV_FLAT QvResult QvXMLDocument_GetSubValueString(QvXMLDocument* aHandle, const char* aChildName,
                                                 char* aBuffer, uint32_t aSize) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoParentElement(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoFirstChild(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoLastChild(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoNextElement(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoPreviousElement(QvXMLDocument* aHandle) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoElement(QvXMLDocument* aHandle, const char* aName) noexcept;
QV_FLAT QvResult QvXMLDocument_GotoElementAttrib(QvXMLDocument* aHandle, const char* aName,
                                                 const char* aAttributeName,
                                                 const char* aAttributeValue) noexcept;
QV_FLAT bool QvXMLDocument_HasChildElements(QvXMLDocument* aHandle) noexcept;

// Typed families: CreateElement<Suffix>, SetAttribute<Suffix>, SetValue<Suffix>, GetAttribute<Suffix>,
// GetValue<Suffix>, GetSubValue<Suffix>. Boolean inputs are 32-bit integers (non-zero is true).
#define QV_XML_FLAT_SETTERS(Suffix, T)                                                            \
  QV_FLAT QvResult QvXMLDocument_CreateElement##Suffix(QvXMLDocument* aHandle, const char* aName, \
                                                       T aValue) noexcept;                        \
  QV_FLAT QvResult QvXMLDocument_SetAttribute##Suffix(QvXMLDocument* aHandle, const char* aName,  \
                                                      T aValue) noexcept;                         \
  QV_FLAT QvResult QvXMLDocument_SetValue##Suffix(QvXMLDocument* aHandle, T aValue) noexcept;
#define QV_XML_FLAT_GETTERS(Suffix, T)                                                               \
  QV_FLAT QvResult QvXMLDocument_GetAttribute##Suffix(QvXMLDocument* aHandle, const char* aName,     \
                                                      T* aValue) noexcept;                           \
  QV_FLAT QvResult QvXMLDocument_GetValue##Suffix(QvXMLDocument* aHandle, T* aValue) noexcept;       \
  QV_FLAT QvResult QvXMLDocument_GetSubValue##Suffix(QvXMLDocument* aHandle, const char* aChildName, \
                                                     T* aValue) noexcept;
#define QV_XML_FLAT_TYPES(X)                \
  X(Char, char, char)                       \
  X(Byte, unsigned char, unsigned char)     \
  X(Short, short, short)                    \
  X(UShort, unsigned short, unsigned short) \
  X(Int, int, int)                          \
  X(UInt, unsigned int, unsigned int)       \
  X(Long, int32_t, int32_t)                 \
  X(ULong, uint32_t, uint32_t)              \
  X(Int64, int64_t, int64_t)                \
  X(UInt64, uint64_t, uint64_t)             \
  X(Float, float, float)                    \
  X(Double, double, double)                 \
  X(Bool, int32_t, bool)
#define QV_XML_FLAT_DECLARE(Suffix, TIn, TOut) \
  QV_XML_FLAT_SETTERS(Suffix, TIn) QV_XML_FLAT_GETTERS(Suffix, TOut)
QV_XML_FLAT_SETTERS(String, const char*)
QV_XML_FLAT_TYPES(QV_XML_FLAT_DECLARE)
#undef QV_XML_FLAT_DECLARE
#undef QV_XML_FLAT_SETTERS
#undef QV_XML_FLAT_GETTERS
