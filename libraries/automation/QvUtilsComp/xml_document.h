// The document interface, shared with the components that take documents.
#pragma once

#include <QvAutoFramework.h>

namespace qvauto {

constexpr IID IID_IQvXMLDocument = MakeGuid("{24ADD82D-13C7-4987-AF1E-C6E726C361BB}");

class IQvXMLDocument : public IDispatch {
 public:
  virtual HRESULT GetPrivateHandle(int32_t* aHandle) = 0;      // 1
  virtual HRESULT Initialize(BSTR aFileName) = 0;              // 2
  virtual HRESULT WriteToFile() = 0;                           // 3
  virtual HRESULT LoadDocument() = 0;                          // 4
  virtual HRESULT CreateDocument(BSTR aRoot) = 0;              // 5
  virtual HRESULT get_Name(BSTR* aName) = 0;                   // 6
  virtual HRESULT put_Name(BSTR aName) = 0;                    // 6
  virtual HRESULT CreateElement(BSTR aName) = 0;               // 7
  virtual HRESULT DeleteElement() = 0;                         // 8
  virtual HRESULT GotoElement(BSTR aName) = 0;                 // 9
  virtual HRESULT GotoFirstChild() = 0;                        // 10
  virtual HRESULT GotoLastChild() = 0;                         // 11
  virtual HRESULT GotoNextElement() = 0;                       // 12
  virtual HRESULT GotoParentElement() = 0;                     // 13
  virtual HRESULT GotoPreviousElement() = 0;                   // 14
  virtual HRESULT get_HasChildElements(int32_t* aResult) = 0;  // 15

 protected:
  ~IQvXMLDocument() = default;
};

inline const DispInterface& XMLDocumentTable() {
  static const DispInterface lTable{
      "IQvXMLDocument",
      IID_IQvXMLDocument,
      "IQvXMLDocument Interface",
      {
          {1,
           "GetPrivateHandle",
           DISPATCH_METHOD,
           {{"aHandle", VT_I4, ArgDir::Retval}},
           "method GetPrivateHandle"},
          {2, "Initialize", DISPATCH_METHOD, {{"aFileName", VT_BSTR}}, "method Initialize"},
          {3, "WriteToFile", DISPATCH_METHOD, {}, "method WriteToFile"},
          {4, "LoadDocument", DISPATCH_METHOD, {}, "method LoadDocument"},
          {5, "CreateDocument", DISPATCH_METHOD, {{"aRoot", VT_BSTR}}, "method CreateDocument"},
          {6, "Name", DISPATCH_PROPERTYGET, {{"aName", VT_BSTR, ArgDir::Retval}}, "property Name"},
          {6, "Name", DISPATCH_PROPERTYPUT, {{"aName", VT_BSTR}}, "property Name"},
          {7, "CreateElement", DISPATCH_METHOD, {{"aName", VT_BSTR}}, "method CreateElement"},
          {8, "DeleteElement", DISPATCH_METHOD, {}, "method DeleteElement"},
          {9, "GotoElement", DISPATCH_METHOD, {{"aName", VT_BSTR}}, "method GotoElement"},
          {10, "GotoFirstChild", DISPATCH_METHOD, {}, "method GotoFirstChild"},
          {11, "GotoLastChild", DISPATCH_METHOD, {}, "method GotoLastChild"},
          {12, "GotoNextElement", DISPATCH_METHOD, {}, "method GotoNextElement"},
          {13, "GotoParentElement", DISPATCH_METHOD, {}, "method GotoParentElement"},
          {14, "GotoPreviousElement", DISPATCH_METHOD, {}, "method GotoPreviousElement"},
          {15,
           "HasChildElements",
           DISPATCH_PROPERTYGET,
           {{"aResult", VT_I4, ArgDir::Retval}},
           "property HasChildElements"},
      }};
  return lTable;
}

}  // namespace qvauto
