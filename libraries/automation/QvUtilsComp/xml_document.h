// The document interface, shared with the components that take documents.
#pragma once

#include <QvAutoFramework.h>
#include <QvAutoMembers.h>

namespace qvauto {

// Declares the document interface from a single member list, expanded once into the abstract
// interface and once into the dispatch table that carries this id. Both follow the list, so a
// changed row alters the methods an implementing class must override as well as what scripts can
// call. The reading and writing rows of Name share number 6 because they form one property.
constexpr IID IID_IQvXMLDocument = MakeGuid("{24ADD82D-13C7-4987-AF1E-C6E726C361BB}");

// clang-format off
#define QVAUTO_IQVXMLDOCUMENT_MEMBERS(X) \
  X(METHOD, 1, GetPrivateHandle, ((Retval, int32_t, aHandle))) \
  X(METHOD, 2, Initialize, ((In, BSTR, aFileName))) \
  X(METHOD, 3, WriteToFile, ()) \
  X(METHOD, 4, LoadDocument, ()) \
  X(METHOD, 5, CreateDocument, ((In, BSTR, aRoot))) \
  X(GET, 6, Name, ((Retval, BSTR, aName))) \
  X(PUT, 6, Name, ((In, BSTR, aName))) \
  X(METHOD, 7, CreateElement, ((In, BSTR, aName))) \
  X(METHOD, 8, DeleteElement, ()) \
  X(METHOD, 9, GotoElement, ((In, BSTR, aName))) \
  X(METHOD, 10, GotoFirstChild, ()) \
  X(METHOD, 11, GotoLastChild, ()) \
  X(METHOD, 12, GotoNextElement, ()) \
  X(METHOD, 13, GotoParentElement, ()) \
  X(METHOD, 14, GotoPreviousElement, ()) \
  X(GET, 15, HasChildElements, ((Retval, int32_t, aResult)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvXMLDocument, QVAUTO_IQVXMLDOCUMENT_MEMBERS)

inline QVAUTO_DEFINE_TABLE(XMLDocumentTable, "IQvXMLDocument", IID_IQvXMLDocument,
                           QVAUTO_IQVXMLDOCUMENT_MEMBERS)

}  // namespace qvauto
