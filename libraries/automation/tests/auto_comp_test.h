// The fixture of the automation component tests: the components registered into an installation root
// of the test's own, objects created by ProgID and called through dispatch by member name, as a script
// calls them; with the helpers that build arguments and read the thread's error information.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/trace.h>

#include "temp_folder.h"

namespace qvautotest {

using namespace qvp::com;

inline constexpr const char* kAutoCompModules[] = {QV_UTILS_COMP_MODULE, QV_COM_COMP_MODULE};

struct AutoCompError {
  std::string mText;
  std::string mSource;
  std::string mGuid;
};

// The thread's error information, taken.
inline AutoCompError TakeAutoCompError() {
  char lText[256] = {};
  char lSource[128] = {};
  char lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  return {lText, lSource, lGuid};
}

inline VARIANT AutoLong(int32_t aValue) {
  VARIANT lValue{};
  lValue.vt = VT_I4;
  lValue.lVal = aValue;
  return lValue;
}

// A text argument; null gives the null BSTR that many clients pass for an empty text.
inline VARIANT AutoText(const char* aText) {
  VARIANT lValue{};
  lValue.vt = VT_BSTR;
  lValue.bstrVal = aText == nullptr ? nullptr : BstrFromUtf8(aText);
  return lValue;
}

inline VARIANT AutoObjectArg(IDispatch* aObject) {
  VARIANT lValue{};
  lValue.vt = VT_DISPATCH;
  lValue.pdispVal = aObject;
  return lValue;
}

// Captures the trace lines while it lives.
class AutoCompTraces {
 public:
  AutoCompTraces() {
    qvp::SetTraceSink([this](const std::string& aLine) {
      std::lock_guard<std::mutex> lLock(mLock);
      mLines.push_back(aLine);
    });
  }
  ~AutoCompTraces() { qvp::SetTraceSink({}); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mLines;
  }

 private:
  std::mutex mLock;
  std::vector<std::string> mLines;
};

class AutoComponents : public testing::Test {
 protected:
  AutoComponents() {
    std::filesystem::create_directories(mRoot.File("Binaries"));
    for (const char* lName : kAutoCompModules) {
      const std::string lTarget = mRoot.File("Binaries/") + lName;
      std::filesystem::copy_file(std::string(QV_BINARIES_DIR) + "/" + lName, lTarget);
      EXPECT_EQ(Entry(lTarget, "DllRegisterServer"), S_OK) << lName;
    }
  }
  ~AutoComponents() override { CoFreeUnusedLibraries(); }

  HRESULT Entry(const std::string& aModule, const char* aName) {
    std::string lReason;
    void* lHandle = LoadServerModule(aModule, &lReason);
    if (lHandle == nullptr) {
      ADD_FAILURE() << lReason;
      return E_FAIL;
    }
    auto lEntry = reinterpret_cast<HRESULT (*)()>(dlsym(lHandle, aName));
    return lEntry != nullptr ? lEntry() : E_NOTIMPL;
  }

  ComPtr<IDispatch> Create(const char* aProgId) {
    CLSID lClsid{};
    EXPECT_EQ(CLSIDFromProgID(aProgId, &lClsid), S_OK) << aProgId;
    ComPtr<IDispatch> lObject;
    EXPECT_EQ(CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, lObject.ReceiveVoid()),
              S_OK)
        << aProgId;
    return lObject;
  }

  // A member called by name with its arguments in call order; arguments are cleared afterwards.
  static HRESULT Call(IDispatch* aObject, const char* aName, uint16_t aKind, std::vector<VARIANT> aArgs = {},
                      VARIANT* aResult = nullptr) {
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
  static HRESULT Method(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs = {},
                        VARIANT* aResult = nullptr) {
    return Call(aObject, aName, DISPATCH_METHOD, std::move(aArgs), aResult);
  }
  static int32_t GetLong(IDispatch* aObject, const char* aName) {
    VARIANT lValue{};
    EXPECT_EQ(Call(aObject, aName, DISPATCH_PROPERTYGET, {}, &lValue), S_OK) << aName;
    return lValue.vt == VT_I4 ? lValue.lVal : -12345;
  }
  static std::string GetText(IDispatch* aObject, const char* aName) {
    VARIANT lValue{};
    EXPECT_EQ(Call(aObject, aName, DISPATCH_PROPERTYGET, {}, &lValue), S_OK) << aName;
    std::string lText = lValue.vt == VT_BSTR ? BstrToUtf8(lValue.bstrVal) : "<not a text>";
    VariantClear(&lValue);
    return lText;
  }
  // The private handle, asked as a script asks it (an out-parameter by reference).
  static int32_t Handle(IDispatch* aObject) {
    int32_t lHandle = -1;
    VARIANT lOut{};
    lOut.vt = VT_I4 | VT_BYREF;
    lOut.plVal = &lHandle;
    HRESULT lResult = Method(aObject, "GetPrivateHandle", {lOut});
    if (lResult == DISP_E_BADPARAMCOUNT) {  // the document's form hands the handle back as its result
      VARIANT lValue{};
      lResult = Method(aObject, "GetPrivateHandle", {}, &lValue);
      lHandle = lValue.lVal;
    }
    EXPECT_EQ(lResult, S_OK);
    return lHandle;
  }
  // The failure value and the error information's text.
  static void ExpectFailure(HRESULT aResult, uint32_t aCode, const char* aText) {
    EXPECT_EQ(static_cast<uint32_t>(aResult), aCode | 0x80040000u);
    EXPECT_EQ(TakeAutoCompError().mText, aText);
  }
  // An object a property get hands out (as IUnknown or IDispatch), asked for IDispatch; null on failure.
  static ComPtr<IDispatch> GetObject(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs = {},
                                     HRESULT* aResult = nullptr) {
    VARIANT lValue{};
    const HRESULT lResult = Call(aObject, aName, DISPATCH_PROPERTYGET, std::move(aArgs), &lValue);
    if (aResult != nullptr) *aResult = lResult;
    ComPtr<IDispatch> lObject;
    if ((lValue.vt == VT_UNKNOWN || lValue.vt == VT_DISPATCH) && lValue.punkVal != nullptr)
      lValue.punkVal->QueryInterface(IID_IDispatch, lObject.ReceiveVoid());
    VariantClear(&lValue);
    return lObject;
  }
  static int32_t GetLongAt(IDispatch* aObject, const char* aName, int32_t aIndex) {
    VARIANT lValue{};
    EXPECT_EQ(Call(aObject, aName, DISPATCH_PROPERTYGET, {AutoLong(aIndex)}, &lValue), S_OK) << aName;
    return lValue.vt == VT_I4 ? lValue.lVal : -12345;
  }
  static HRESULT Put(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs) {
    return Call(aObject, aName, DISPATCH_PROPERTYPUT, std::move(aArgs));
  }

  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mEnvironment{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
};

}  // namespace qvautotest
