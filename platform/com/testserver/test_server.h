// The test server's interfaces: a dual interface with members of every argument kind the layer
// handles, and a second dual interface of the same object.
#pragma once

#include <qvp/com/dispatch.h>

namespace qvtest::server {

using namespace qvp::com;

// Declares the identifiers and the two abstract interfaces through which clients reach the test
// object. Results come back through pointer arguments, while the HRESULT tells success or failure.
// The order of the virtual methods is the vtable layout, so client and server must be built with
// the same order. Each interface numbers its members from 1, so a DISPID has meaning only together
// with its interface.
constexpr CLSID CLSID_TestObject = MakeGuid("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A13}");
constexpr IID IID_ITestObject = MakeGuid("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A14}");
constexpr IID IID_ITestOther = MakeGuid("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A15}");
constexpr GUID LIBID_TestServer = MakeGuid("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A16}");
constexpr GUID CATID_TestComponents = MakeGuid("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8A17}");
constexpr const char* kProgId = "QvComTest.TestObject.1";
constexpr const char* kVersionIndependentProgId = "QvComTest.TestObject";
constexpr const char* kModuleName = "QvComTestServer.so";

// DISPIDs are the members' positions; a property's put follows its get.
class ITestObject : public IDispatch {
 public:
  virtual HRESULT Add(int32_t aLeft, int32_t aRight, int32_t* aSum) = 0;                    // 1
  virtual HRESULT get_Value(int32_t* aValue) = 0;                                           // 2
  // Sharing 2 with the get makes numbers lag behind method positions: put_Name is the fifth method
  // but has number 3.
  virtual HRESULT put_Value(int32_t aValue) = 0;                                            // 2
  virtual HRESULT get_Name(BSTR* aName) = 0;                                                // 3
  virtual HRESULT put_Name(BSTR aName) = 0;                                                 // 3
  virtual HRESULT IsNull(BSTR aText, int32_t* aNull) = 0;                                   // 4
  virtual HRESULT Split(int32_t aValue, int16_t* aHigh, int16_t* aLow, int32_t* aSum) = 0;  // 5
  virtual HRESULT Fail(int32_t aCode, BSTR aText) = 0;                                      // 6
  virtual HRESULT MakeBytes(int32_t aCount, SAFEARRAY** aBytes) = 0;                        // 7
  virtual HRESULT LockView(SAFEARRAY** aView) = 0;                                          // 8
  virtual HRESULT EndView() = 0;                                                            // 9
  virtual HRESULT SumBytes(SAFEARRAY* aBytes, int32_t* aSum) = 0;                           // 10
  // The double pointer lets the callee hand back a different array, which SumBytes's single
  // pointer cannot.
  virtual HRESULT Reverse(SAFEARRAY** aBytes) = 0;                                          // 11
  virtual HRESULT get_Item(int32_t aIndex, int32_t* aValue) = 0;                            // 12
  // The new value must come last: IDispatch passes arguments in reverse, so it is element 0 and
  // the index element 1.
  virtual HRESULT put_Item(int32_t aIndex, int32_t aValue) = 0;                             // 12
  virtual HRESULT Echo(VARIANT aValue, VARIANT* aCopy) = 0;                                 // 13
  virtual HRESULT get_Peer(IDispatch** aPeer) = 0;                                          // 14
  // By COM's rules, an implementation that keeps this pointer must AddRef it.
  virtual HRESULT put_Peer(IDispatch* aPeer) = 0;                                           // 14

 protected:
  // Protected and non-virtual, so deleting through an interface pointer does not compile; clients
  // end their use with Release.
  ~ITestObject() = default;
};

class ITestOther : public IDispatch {
 public:
  virtual HRESULT Twice(int32_t aValue, int32_t* aTwice) = 0;  // 1
  virtual HRESULT get_Label(BSTR* aLabel) = 0;                 // 2

 protected:
  ~ITestOther() = default;
};

}  // namespace qvtest::server
