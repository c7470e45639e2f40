// The script's side of the automation components: argument VARIANTs, calls of a member by name with
// the arguments in call order, the thread's error information, objects created by ProgID and the
// components registered into an installation root. Components call each other's objects through it,
// as the tests and examples call theirs.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>

namespace qvauto::script {

inline qvp::com::VARIANT ArgLong(int32_t aValue) {
  qvp::com::VARIANT lValue{};
  lValue.vt = qvp::com::VT_I4;
  lValue.lVal = aValue;
  return lValue;
}
inline qvp::com::VARIANT ArgBool(bool aValue) {
  qvp::com::VARIANT lValue{};
  lValue.vt = qvp::com::VT_BOOL;
  lValue.boolVal = aValue ? qvp::com::VARIANT_TRUE : qvp::com::VARIANT_FALSE;
  return lValue;
}
inline qvp::com::VARIANT ArgDouble(double aValue) {
  qvp::com::VARIANT lValue{};
  lValue.vt = qvp::com::VT_R8;
  lValue.dblVal = aValue;
  return lValue;
}
// A text argument (Call frees it); null gives the null BSTR that many clients pass for an empty text.
inline qvp::com::VARIANT ArgText(const char* aText) {
  qvp::com::VARIANT lValue{};
  lValue.vt = qvp::com::VT_BSTR;
  lValue.bstrVal = aText == nullptr ? nullptr : qvp::com::BstrFromUtf8(aText);
  return lValue;
}
// An object argument, borrowed: as IDispatch, or as IUnknown with aType VT_UNKNOWN.
inline qvp::com::VARIANT ArgObject(qvp::com::IUnknown* aObject,
                                   qvp::com::VARTYPE aType = qvp::com::VT_DISPATCH) {
  qvp::com::VARIANT lValue{};
  lValue.vt = aType;
  lValue.punkVal = aObject;
  return lValue;
}
inline qvp::com::VARIANT ArgUnknown(qvp::com::IUnknown* aObject) {
  return ArgObject(aObject, qvp::com::VT_UNKNOWN);
}
// An out-parameter by reference, as a script passes a variable.
inline qvp::com::VARIANT ArgOutLong(int32_t* aTo) {
  qvp::com::VARIANT lValue{};
  lValue.vt = qvp::com::VT_I4 | qvp::com::VT_BYREF;
  lValue.plVal = aTo;
  return lValue;
}

// A member called by name with its arguments in call order; text arguments are freed afterwards.
inline qvp::com::HRESULT Call(qvp::com::IDispatch* aObject, const char* aName, uint16_t aKind,
                              std::vector<qvp::com::VARIANT> aArgs = {},
                              qvp::com::VARIANT* aResult = nullptr) {
  using namespace qvp::com;
  BSTR lName = BstrFromUtf8(aName);
  DISPID lId = 0;
  const HRESULT lFound = aObject->GetIDsOfNames(GUID_NULL, &lName, 1, 0, &lId);
  SysFreeString(lName);
  if (FAILED(lFound)) return lFound;
  std::vector<VARIANT> lReversed(aArgs.rbegin(), aArgs.rend());
  DISPID lPut = DISPID_PROPERTYPUT;
  DISPPARAMS lParams{lReversed.data(), nullptr, static_cast<uint32_t>(lReversed.size()), 0};
  if (aKind == DISPATCH_PROPERTYPUT) {
    lParams.rgdispidNamedArgs = &lPut;
    lParams.cNamedArgs = 1;
  }
  VARIANT lIgnored{};
  const HRESULT lResult = aObject->Invoke(lId, GUID_NULL, 0, aKind, &lParams,
                                          aResult != nullptr ? aResult : &lIgnored, nullptr, nullptr);
  VariantClear(&lIgnored);
  for (VARIANT& lArg : lReversed)
    if (lArg.vt == VT_BSTR) VariantClear(&lArg);
  return lResult;
}
inline qvp::com::HRESULT Method(qvp::com::IDispatch* aObject, const char* aName,
                                std::vector<qvp::com::VARIANT> aArgs = {},
                                qvp::com::VARIANT* aResult = nullptr) {
  return Call(aObject, aName, qvp::com::DISPATCH_METHOD, std::move(aArgs), aResult);
}
// A property put: the index arguments first, the value last.
inline qvp::com::HRESULT Put(qvp::com::IDispatch* aObject, const char* aName,
                             std::vector<qvp::com::VARIANT> aArgs) {
  return Call(aObject, aName, qvp::com::DISPATCH_PROPERTYPUT, std::move(aArgs));
}

// The thread's error information, taken (a second read finds none).
struct ErrorRecord {
  std::string mText;
  std::string mSource;
  std::string mGuid;
};
inline ErrorRecord TakeError() {
  char lText[512] = {};
  char lSource[128] = {};
  char lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  return {lText, lSource, lGuid};
}
inline std::string ErrorText() { return TakeError().mText; }

// A new object of the class registered under the ProgID, asked for IDispatch; null on failure.
inline qvp::com::ComPtr<qvp::com::IDispatch> CreateByProgId(const char* aProgId,
                                                            qvp::com::HRESULT* aResult = nullptr) {
  using namespace qvp::com;
  CLSID lClsid{};
  HRESULT lResult = CLSIDFromProgID(aProgId, &lClsid);
  ComPtr<IDispatch> lObject;
  if (SUCCEEDED(lResult))
    lResult = CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, lObject.ReceiveVoid());
  if (aResult != nullptr) *aResult = lResult;
  return lObject;
}

// Calls an entry point of a server module (DllRegisterServer, say), loading it first; the reason of
// a failure to load goes to aReason.
inline qvp::com::HRESULT CallModuleEntry(const std::string& aModule, const char* aEntry,
                                         std::string* aReason) {
  using namespace qvp::com;
  void* lHandle = LoadServerModule(aModule, aReason);
  if (lHandle == nullptr) return E_FAIL;
  auto lEntry = reinterpret_cast<HRESULT (*)()>(dlsym(lHandle, aEntry));
  return lEntry != nullptr ? lEntry() : E_NOTIMPL;
}

// Copies the modules from aFrom into aRoot/Binaries and registers them there, as an installation
// does; the root must be the one in force (ORVEXGIGE_ROOT). Empty, or what went wrong.
inline std::string RegisterModules(const std::string& aRoot, const std::vector<const char*>& aModules,
                                   const std::string& aFrom) {
  std::error_code lError;
  std::filesystem::create_directories(aRoot + "/Binaries", lError);
  for (const char* lName : aModules) {
    const std::string lTarget = aRoot + "/Binaries/" + lName;
    if (!std::filesystem::copy_file(aFrom + "/" + lName, lTarget, lError))
      return lName + (": " + lError.message());
    std::string lReason;
    if (CallModuleEntry(lTarget, "DllRegisterServer", &lReason) != qvp::com::S_OK)
      return std::string(lName) + ": registration failed " + lReason;
  }
  return {};
}

}  // namespace qvauto::script
