// What every terminal plug-in module shares: the out-parameter helpers of its objects, the class
// factory of its plug-in object, and the module's registration (class, ProgIDs, AppID, type library,
// category) with the module's exported entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <string>

#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/module_path.h>

#include "TerminalHost.h"

namespace terminal {

inline HRESULT NameOut(const char* aName, BSTR* aOut) {
  if (aOut == nullptr) return qvp::com::E_POINTER;
  *aOut = qvp::com::BstrFromUtf8(aName);
  return *aOut != nullptr ? qvp::com::S_OK : qvp::com::E_OUTOFMEMORY;
}

inline HRESULT IdOut(const GUID& aId, GUID* aOut) {
  if (aOut == nullptr) return qvp::com::E_POINTER;
  *aOut = aId;
  return qvp::com::S_OK;
}

// A new array holding aObject (one reference, taken over); E_OUTOFMEMORY for a null object.
inline HRESULT SingleObjectArray(IUnknown* aObject, ObjectArray* aArray) {
  if (aArray == nullptr) return qvp::com::E_POINTER;
  *aArray = {0, nullptr};
  if (aObject == nullptr) return qvp::com::E_OUTOFMEMORY;
  auto** lObjects = static_cast<IUnknown**>(qvp::com::CoTaskMemAlloc(sizeof(IUnknown*)));
  if (lObjects == nullptr) {
    aObject->Release();
    return qvp::com::E_OUTOFMEMORY;
  }
  lObjects[0] = aObject;
  *aArray = {1, lObjects};
  return qvp::com::S_OK;
}

// The class factory of a plug-in object that can be aggregated: Plugin(IUnknown* aOuter) with
// Inner(), its own IUnknown. aLocks counts the module's live objects and server locks.
template <class Plugin, std::atomic<int32_t>& aLocks>
class PluginFactory final : public qvp::com::IClassFactory {
 public:
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return qvp::com::E_POINTER;
    *aObject = nullptr;
    if (aIid != qvp::com::IID_IUnknown && aIid != qvp::com::IID_IClassFactory) return qvp::com::E_NOINTERFACE;
    *aObject = static_cast<qvp::com::IClassFactory*>(this);
    return qvp::com::S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* aOuter, const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return qvp::com::E_POINTER;
    *aObject = nullptr;
    // An aggregating object asks for the inner IUnknown and nothing else.
    if (aOuter != nullptr && aIid != qvp::com::IID_IUnknown) return qvp::com::CLASS_E_NOAGGREGATION;
    auto* lObject = new (std::nothrow) Plugin(aOuter);
    if (lObject == nullptr) return qvp::com::E_OUTOFMEMORY;
    IUnknown* lInner = lObject->Inner();
    lInner->AddRef();
    const HRESULT lResult = lInner->QueryInterface(aIid, aObject);
    lInner->Release();
    return lResult;
  }
  HRESULT LockServer(int32_t aLock) override {
    aLock ? ++aLocks : --aLocks;
    return qvp::com::S_OK;
  }
};

// What a plug-in module writes into the class registry.
struct PluginRegistration {
  GUID mClsid{};
  GUID mAppId{};
  GUID mTypeLib{};
  std::string mDescription;     // the class and its ProgIDs
  std::string mAppDescription;  // the AppID key
  std::string mTypeLibDescription;
  std::string mProgId;
  std::string mVersionIndependentProgId;
  std::string mModulePath;
};

inline qvp::com::ClassRegistration ClassKeys(const PluginRegistration& aPlugin) {
  qvp::com::ClassRegistration lClass;
  lClass.mClsid = aPlugin.mClsid;
  lClass.mDescription = aPlugin.mDescription;
  lClass.mProgId = aPlugin.mProgId;
  lClass.mVersionIndependentProgId = aPlugin.mVersionIndependentProgId;
  lClass.mModulePath = aPlugin.mModulePath;
  lClass.mThreadingModel = "Apartment";
  lClass.mTypeLib = aPlugin.mTypeLib;
  lClass.mCategories = {CATID_TerminalPlugins};
  lClass.mProgrammable = false;
  return lClass;
}

inline std::string ModuleFileOf(const std::string& aPath) { return aPath.substr(aPath.rfind('/') + 1); }

inline HRESULT RegisterPlugin(const PluginRegistration& aPlugin) {
  using namespace qvp::com;
  const std::string lAppId = GuidText(aPlugin.mAppId);
  if (FAILED(RegisterTypeLibKeys(aPlugin.mTypeLib, "1.0", aPlugin.mTypeLibDescription, aPlugin.mModulePath)))
    return SELFREG_E_TYPELIB;
  if (FAILED(RegisterCategoryKeys(CATID_TerminalPlugins, "Terminal plug-ins")) ||
      FAILED(SetKeyValue("AppID\\" + lAppId, "@", aPlugin.mAppDescription)) ||
      FAILED(SetKeyValue("AppID\\" + ModuleFileOf(aPlugin.mModulePath), "AppID", lAppId)) ||
      FAILED(RegisterClassKeys(ClassKeys(aPlugin))) ||
      FAILED(SetKeyValue("CLSID\\" + GuidText(aPlugin.mClsid), "AppID", lAppId)))
    return SELFREG_E_CLASS;
  return S_OK;
}

inline HRESULT UnregisterPlugin(const PluginRegistration& aPlugin) {
  using namespace qvp::com;
  if (FAILED(UnregisterClassKeys(ClassKeys(aPlugin)))) return SELFREG_E_CLASS;
  DeleteKeyTree("AppID\\" + GuidText(aPlugin.mAppId));
  DeleteKeyTree("AppID\\" + ModuleFileOf(aPlugin.mModulePath));
  return FAILED(UnregisterTypeLibKeys(aPlugin.mTypeLib, "1.0")) ? SELFREG_E_TYPELIB : S_OK;
}

}  // namespace terminal

// The module's exported entry points over its factory (an object), the CLSID it serves, its lock
// count and a function returning its PluginRegistration.
#define QV_TERMINAL_PLUGIN_ENTRY_POINTS(aFactory, aClsid, aLocks, aRegistration)                            \
  extern "C" {                                                                                              \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllGetClassObject(const qvp::com::CLSID& aClass, \
                                                                             const qvp::com::IID& aIid,     \
                                                                             void** aObject) {              \
    if (aObject == nullptr) return qvp::com::E_POINTER;                                                     \
    *aObject = nullptr;                                                                                     \
    if (aClass != (aClsid)) return qvp::com::CLASS_E_CLASSNOTAVAILABLE;                                     \
    return (aFactory).QueryInterface(aIid, aObject);                                                        \
  }                                                                                                         \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllCanUnloadNow() {                              \
    return (aLocks).load() == 0 ? qvp::com::S_OK : qvp::com::S_FALSE;                                       \
  }                                                                                                         \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllRegisterServer() {                            \
    return terminal::RegisterPlugin(aRegistration());                                                       \
  }                                                                                                         \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllUnregisterServer() {                          \
    return terminal::UnregisterPlugin(aRegistration());                                                     \
  }                                                                                                         \
  }
