// The fixtures of the automation component tests: the components registered into an installation
// root of the test's own, objects created by ProgID and called through dispatch by member name, as a
// script calls them (the calls and arguments of QvAutoScript.h); with trace capture.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <QvAutoScript.h>
#include <qvp/trace.h>

#include "temp_folder.h"

namespace qvautotest {

using namespace qvp::com;
using namespace qvauto::script;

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

// The modules registered into a root of the test's own, which is in force while the test runs.
class ScriptTest : public testing::Test {
 protected:
  explicit ScriptTest(const std::vector<const char*>& aModules) {
    EXPECT_EQ(RegisterModules(mRoot.Path(), aModules, QV_BINARIES_DIR), "");
  }
  ~ScriptTest() override { CoFreeUnusedLibraries(); }

  // An entry point of a module, its failure to load a test failure.
  static HRESULT Entry(const std::string& aModule, const char* aName) {
    std::string lReason;
    const HRESULT lResult = CallModuleEntry(aModule, aName, &lReason);
    if (!lReason.empty()) ADD_FAILURE() << lReason;
    return lResult;
  }
  static ComPtr<IDispatch> Create(const char* aProgId) {
    HRESULT lResult = S_OK;
    ComPtr<IDispatch> lObject = CreateByProgId(aProgId, &lResult);
    EXPECT_EQ(lResult, S_OK) << aProgId;
    return lObject;
  }
  // The failure value and the error information's text.
  static void ExpectFailure(HRESULT aResult, uint32_t aCode, const std::string& aText) {
    EXPECT_EQ(static_cast<uint32_t>(aResult), aCode | 0x80040000u);
    EXPECT_EQ(TakeError().mText, aText);
  }
  // A long property, with its index arguments; a value of another type reads -12345.
  static int32_t Long(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs = {}) {
    VARIANT lValue{};
    EXPECT_EQ(Call(aObject, aName, DISPATCH_PROPERTYGET, std::move(aArgs), &lValue), S_OK) << aName;
    return lValue.vt == VT_I4 ? lValue.lVal : -12345;
  }

  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mEnvironment{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
};

#ifdef QV_UTILS_COMP_MODULE
inline const std::vector<const char*> kAutoCompModules = {QV_UTILS_COMP_MODULE, QV_COM_COMP_MODULE};

class AutoComponents : public ScriptTest {
 protected:
  AutoComponents() : ScriptTest(kAutoCompModules) {}

  static int32_t GetLong(IDispatch* aObject, const char* aName) { return Long(aObject, aName); }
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
    HRESULT lResult = Method(aObject, "GetPrivateHandle", {ArgOutLong(&lHandle)});
    if (lResult == DISP_E_BADPARAMCOUNT) {  // the document's form hands the handle back as its result
      VARIANT lValue{};
      lResult = Method(aObject, "GetPrivateHandle", {}, &lValue);
      lHandle = lValue.lVal;
    }
    EXPECT_EQ(lResult, S_OK);
    return lHandle;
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
    return Long(aObject, aName, {ArgLong(aIndex)});
  }
};
#endif

}  // namespace qvautotest
