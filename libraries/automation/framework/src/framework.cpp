// The shared parts of the automation components, compiled into each module.
#include "QvAutoFramework.h"

#include <QvResult.h>
#include <qvp/module_path.h>

namespace qvauto {

// The function-local static is created on first use, even when threads race to it, and callers
// change the count through the returned reference.
std::atomic<int32_t>& ModuleLocks() {
  static std::atomic<int32_t> lLocks{0};
  return lLocks;
}

// Fills the error record before returning, so the caller can pass the result straight on. The
// source is the class's ProgID, or null when the lookup gives none; a null text is recorded as
// empty.
HRESULT ReportError(const CLSID& aClsid, const IID& aIid, uint32_t aCode, const char* aText) {
  const std::string lSource = ProgIDFromCLSID(aClsid);
  SetErrorRecord(aIid, lSource.empty() ? nullptr : lSource.c_str(), aText != nullptr ? aText : "");
  // Code 5 returns 0x80040005. Zero carries no reason, so it becomes DISP_E_EXCEPTION; the result
  // is a failure either way.
  return aCode == 0 ? DISP_E_EXCEPTION : Code(aCode | 0x80040000u);
}

// Zero returns before ReportError, which would turn it into a failure; the error record stays
// untouched.
HRESULT StatusNameError(const CLSID& aClsid, const IID& aIid, uint32_t aCode) {
  if (aCode == 0) return S_OK;
  return ReportError(aClsid, aIid, aCode, OstrelStatusMessage(static_cast<QvResult>(aCode)));
}

std::string Narrow(BSTR aText) { return BstrToUtf8(aText); }

namespace {

// Component "Lib" with class "Thing" gives "Lib.Thing" and "Lib.Thing.1". Registering and
// unregistering both build their keys here, so they must stay in step.
ClassRegistration Registration(const Component& aComponent, const CoClass& aClass) {
  ClassRegistration lClass;
  lClass.mClsid = aClass.mClsid;
  lClass.mDescription = std::string(aClass.mName) + " Class";
  lClass.mVersionIndependentProgId = std::string(aComponent.mName) + "." + aClass.mName;
  lClass.mProgId = lClass.mVersionIndependentProgId + ".1";
  lClass.mModulePath = qvp::ModuleFileName(aComponent.mAnyAddressInModule);
  lClass.mThreadingModel = "Free";
  lClass.mTypeLib = aComponent.mLibId;
  return lClass;
}

}  // namespace

// Classes come last, so none is registered unless the type library and interface keys succeeded.
// The first failure returns at once and leaves the keys already written.
HRESULT RegisterComponent(const Component& aComponent) {
  const std::string lHelp = std::string(aComponent.mName) + " 1.0 Type Library";
  if (FAILED(RegisterTypeLibKeys(aComponent.mLibId, "1.0", lHelp,
                                 qvp::ModuleFileName(aComponent.mAnyAddressInModule))))
    return SELFREG_E_TYPELIB;
  for (const CoClass& lClass : aComponent.mClasses)
    if (FAILED(RegisterInterfaceKeys(lClass.mTable->mIid, lClass.mTable->mName, aComponent.mLibId)))
      return SELFREG_E_TYPELIB;
  for (const DispInterface* lTable : aComponent.mOtherInterfaces)
    if (FAILED(RegisterInterfaceKeys(lTable->mIid, lTable->mName, aComponent.mLibId)))
      return SELFREG_E_TYPELIB;
  for (const CoClass& lClass : aComponent.mClasses)
    if (FAILED(RegisterClassKeys(Registration(aComponent, lClass)))) return SELFREG_E_CLASS;
  return S_OK;
}

// Classes go first, and a failure there keeps the interface and type library keys. Results of
// removing interfaces are ignored.
HRESULT UnregisterComponent(const Component& aComponent) {
  for (const CoClass& lClass : aComponent.mClasses)
    if (FAILED(UnregisterClassKeys(Registration(aComponent, lClass)))) return SELFREG_E_CLASS;
  // An interface declared again belongs to the component that implements it.
  for (const CoClass& lClass : aComponent.mClasses) UnregisterInterfaceKeys(lClass.mTable->mIid);
  return FAILED(UnregisterTypeLibKeys(aComponent.mLibId, "1.0")) ? SELFREG_E_TYPELIB : S_OK;
}

HRESULT ClassObject(const Component& aComponent, const CLSID& aClsid, const IID& aIid, void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  // A known class returns its factory's own QueryInterface result, so an unsupported interface is
  // reported differently from an unknown class.
  for (const CoClass& lClass : aComponent.mClasses)
    if (lClass.mClsid == aClsid) return lClass.mFactory->QueryInterface(aIid, aObject);
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qvauto
