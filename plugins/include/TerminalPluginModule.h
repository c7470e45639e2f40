// What every terminal plug-in module shares: the out-parameter helpers of its objects, its plug-in
// object (aggregatable, persisted through a property bag by a table of keys), the objects that one
// hands out (transports, settings pages, views), the class factory of the plug-in object, and the
// module's registration (class, ProgIDs, AppID, type library, category) with the module's exported
// entry points.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <utility>

#include <qvp/com/interfaces.h>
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

// One property-bag key of a plug-in's settings, in the order they are read and written: its type in
// the bag, and which of the plug-in's fields it stands for (the plug-in's own numbering).
struct PersistRow {
  const char16_t* mKey;
  qvp::com::VARTYPE mType;
  int mField;
};

// An integer value of a bag as a number: VT_I2, VT_UI1 or VT_UI4; VT_NULL (a key left empty) is 0.
inline int64_t IntegerOf(const qvp::com::VARIANT& aValue) {
  switch (aValue.vt) {
    case qvp::com::VT_I2:
      return aValue.iVal;
    case qvp::com::VT_UI1:
      return aValue.bVal;
    case qvp::com::VT_UI4:
      return aValue.ulVal;
    default:
      return 0;
  }
}

// aNumber as a bag value of aType (VT_I2, VT_UI1 or VT_UI4); E_FAIL for another type.
inline qvp::com::HRESULT IntegerValue(qvp::com::VARTYPE aType, int64_t aNumber, qvp::com::VARIANT* aValue) {
  aValue->vt = aType;
  switch (aType) {
    case qvp::com::VT_I2:
      aValue->iVal = static_cast<int16_t>(aNumber);
      return qvp::com::S_OK;
    case qvp::com::VT_UI1:
      aValue->bVal = static_cast<uint8_t>(aNumber);
      return qvp::com::S_OK;
    case qvp::com::VT_UI4:
      aValue->ulVal = static_cast<uint32_t>(aNumber);
      return qvp::com::S_OK;
    default:
      return qvp::com::E_FAIL;
  }
}

// The IUnknown of a module's object that has interfaces beside the plug-in's: one answer for all of
// them, the plug-in's.
#define QV_FORWARD_TO_PLUGIN_UNKNOWN                                                     \
  qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override { \
    return terminal::AggregatablePlugin::QueryInterface(aIid, aObject);                  \
  }                                                                                      \
  uint32_t AddRef() override { return terminal::AggregatablePlugin::AddRef(); }          \
  uint32_t Release() override { return terminal::AggregatablePlugin::Release(); }

// What the plug-in object of every module is: the plug-in behind an IUnknown of its own that an
// aggregating object can hold, counted among the module's live objects. A module derives its object
// from this one and answers its further interfaces in Interface.
class AggregatablePlugin : public ITerminalPlugin {
 public:
  // What tells the module's object apart: its plug-in id and name, and the module's count of live
  // objects and server locks.
  struct Identity {
    GUID mId;
    const char* mName;
    std::atomic<int32_t>* mLocks;
  };

  // aOuter: the object that aggregates this one (its IUnknown answers for all), or null.
  AggregatablePlugin(qvp::com::IUnknown* aOuter, const Identity& aIdentity)
      : mOuter(aOuter != nullptr ? aOuter : &mInner), mIdentity(aIdentity) {
    ++*mIdentity.mLocks;
  }
  virtual ~AggregatablePlugin() { --*mIdentity.mLocks; }
  AggregatablePlugin(const AggregatablePlugin&) = delete;
  AggregatablePlugin& operator=(const AggregatablePlugin&) = delete;

  // The object's own IUnknown, which an aggregating object holds.
  qvp::com::IUnknown* Inner() { return &mInner; }

  // A module's object with further interfaces forwards theirs here too (QV_FORWARD_TO_PLUGIN_UNKNOWN).
  qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override {
    return mOuter->QueryInterface(aIid, aObject);
  }
  uint32_t AddRef() override { return mOuter->AddRef(); }
  uint32_t Release() override { return mOuter->Release(); }
  qvp::com::HRESULT GetId(GUID* aId) final { return IdOut(mIdentity.mId, aId); }
  qvp::com::HRESULT GetName(BSTR* aName) final { return NameOut(mIdentity.mName, aName); }

 protected:
  // The object's interface aIid other than IUnknown, or null for one it does not have.
  virtual void* Interface(const qvp::com::IID& aIid) {
    if (aIid == IID_ITerminalObject || aIid == IID_ITerminalPlugin)
      return static_cast<ITerminalPlugin*>(this);
    return nullptr;
  }

 private:
  // The reference count and interfaces of the object itself; the interfaces' IUnknown delegates to
  // the aggregating object when there is one.
  class InnerUnknown final : public qvp::com::IUnknown {
   public:
    explicit InnerUnknown(AggregatablePlugin* aOwner) : mOwner(aOwner) {}
    qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override {
      using namespace qvp::com;
      if (aObject == nullptr) return E_POINTER;
      *aObject = nullptr;
      if (aIid == IID_IUnknown) {
        *aObject = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      *aObject = mOwner->Interface(aIid);
      if (*aObject == nullptr) return E_NOINTERFACE;
      mOwner->AddRef();
      return S_OK;
    }
    uint32_t AddRef() override { return mRefs.Add(); }
    uint32_t Release() override {
      const uint32_t lLeft = mRefs.Drop();
      if (lLeft == 0) delete mOwner;
      return lLeft;
    }

   private:
    AggregatablePlugin* mOwner;
    qvp::com::RefCount mRefs;
  };
  InnerUnknown mInner{this};
  qvp::com::IUnknown* mOuter;
  Identity mIdentity;
};

// The interfaces, beside IUnknown, of an object a plug-in object hands out: its own and those it
// derives from.
template <class Interface>
struct PartInterfaces;
template <>
struct PartInterfaces<ITransport> {
  static constexpr IID kIids[] = {IID_ITerminalObject, IID_ITransport};
};
template <>
struct PartInterfaces<ISettingsPage> {
  static constexpr IID kIids[] = {IID_ITerminalObject, IID_ITerminalWindow, IID_ISettingsPage};
};
template <>
struct PartInterfaces<ITerminalView> {
  static constexpr IID kIids[] = {IID_ITerminalObject, IID_ITerminalWindow, IID_ITerminalView};
};

// What a transport, settings page or view of a module is: an object of Interface (Self, derived from
// this one) that its plug-in object hands out, keeping that object alive and counted among the
// module's live objects until its own last reference goes. Its id and name are fixed when it is made.
template <class Self, class Interface, class Plugin>
class PluginPart : public Interface {
 public:
  PluginPart(const PluginPart&) = delete;
  PluginPart& operator=(const PluginPart&) = delete;

  qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override {
    if (aObject == nullptr) return qvp::com::E_POINTER;
    *aObject = nullptr;
    bool lKnown = aIid == qvp::com::IID_IUnknown;
    for (const IID& lIid : PartInterfaces<Interface>::kIids) lKnown = lKnown || aIid == lIid;
    if (!lKnown) return qvp::com::E_NOINTERFACE;
    *aObject = static_cast<Interface*>(this);
    AddRef();
    return qvp::com::S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete static_cast<Self*>(this);
    return lLeft;
  }
  qvp::com::HRESULT GetId(GUID* aId) override { return IdOut(mIdentity.mId, aId); }
  qvp::com::HRESULT GetName(BSTR* aName) override { return NameOut(mIdentity.mName, aName); }

 protected:
  // aIdentity: the object's own id and name, and the module's count of live objects.
  PluginPart(Plugin* aPlugin, const AggregatablePlugin::Identity& aIdentity)
      : mPlugin(aPlugin), mIdentity(aIdentity) {
    mPlugin->AddRef();
    ++*mIdentity.mLocks;
  }
  ~PluginPart() {
    mPlugin->Release();
    --*mIdentity.mLocks;
  }

  Plugin* const mPlugin;

 private:
  qvp::com::RefCount mRefs;
  AggregatablePlugin::Identity mIdentity;
};

// A new Object made from aArgs, holding one reference; null when memory runs out.
template <class Object, class... Args>
Object* NewObject(Args&&... aArgs) {
  auto* lObject = new (std::nothrow) Object(std::forward<Args>(aArgs)...);
  if (lObject != nullptr) lObject->AddRef();
  return lObject;
}

// The plug-in object of a module with transports and settings pages, persisted through a property
// bag: a module adds its settings, the rows of its bag and its providers.
class PluginObject : public AggregatablePlugin,
                     public qvp::com::IPersistPropertyBag,
                     public ITransportProvider,
                     public ISettingsPageProvider {
 public:
  PluginObject(qvp::com::IUnknown* aOuter, const Identity& aIdentity, const qvp::com::CLSID& aClsid)
      : AggregatablePlugin(aOuter, aIdentity), mClsid(aClsid) {}

  QV_FORWARD_TO_PLUGIN_UNKNOWN
  qvp::com::HRESULT GetClassID(qvp::com::CLSID* aClsid) final { return IdOut(mClsid, aClsid); }
  qvp::com::HRESULT InitNew() final { return qvp::com::S_OK; }

  // Every row of the bag in turn; a value of another type is changed to the row's (VT_NULL stays).
  qvp::com::HRESULT Load(qvp::com::IPropertyBag* aBag, qvp::com::IErrorLog* aLog) final {
    using namespace qvp::com;
    if (aBag == nullptr) return E_POINTER;
    for (const PersistRow& lRow : Rows()) {
      Variant lValue;
      lValue.vt = lRow.mType;
      if (HRESULT lResult = aBag->Read(lRow.mKey, &lValue, aLog); FAILED(lResult)) return lResult;
      if (lValue.vt != lRow.mType && lValue.vt != VT_NULL) {
        if (HRESULT lResult = VariantChangeType(&lValue, &lValue, 0, lRow.mType); FAILED(lResult))
          return lResult;
      }
      if (HRESULT lResult = LoadRow(lRow, lValue); FAILED(lResult)) return lResult;
    }
    return S_OK;
  }
  qvp::com::HRESULT Save(qvp::com::IPropertyBag* aBag, int32_t, int32_t) final {
    using namespace qvp::com;
    if (aBag == nullptr) return E_POINTER;
    for (const PersistRow& lRow : Rows()) {
      Variant lValue;
      if (HRESULT lResult = SaveRow(lRow, &lValue); FAILED(lResult)) return lResult;
      if (HRESULT lResult = aBag->Write(lRow.mKey, &lValue); FAILED(lResult)) return lResult;
    }
    return S_OK;
  }

 protected:
  void* Interface(const qvp::com::IID& aIid) override {
    using namespace qvp::com;
    if (aIid == IID_IPersist || aIid == IID_IPersistPropertyBag)
      return static_cast<IPersistPropertyBag*>(this);
    if (aIid == IID_ITransportProvider) return static_cast<ITransportProvider*>(this);
    if (aIid == IID_ISettingsPageProvider) return static_cast<ISettingsPageProvider*>(this);
    return AggregatablePlugin::Interface(aIid);
  }
  // The keys of the module's bag.
  virtual std::span<const PersistRow> Rows() const = 0;
  // Takes aValue, of the row's type or VT_NULL, into the row's field.
  virtual qvp::com::HRESULT LoadRow(const PersistRow& aRow, const qvp::com::VARIANT& aValue) = 0;
  // The row's field as a value of the row's type.
  virtual qvp::com::HRESULT SaveRow(const PersistRow& aRow, qvp::com::VARIANT* aValue) = 0;

 private:
  qvp::com::CLSID mClsid;
};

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

// A module's class factory over its plug-in object aPlugin (the class aClsid, counted in aLocks) and
// its exported entry points, at file scope once in the module. aRegistration(aModulePath) gives what
// the module registers, aModulePath being its file: found here from an address of this module's own,
// as an inline function's address may be another module's copy.
#define QV_TERMINAL_PLUGIN_MODULE(aPlugin, aClsid, aLocks, aRegistration)                                \
  namespace {                                                                                            \
  terminal::PluginFactory<aPlugin, aLocks> gPluginFactory;                                               \
  terminal::PluginRegistration PluginModuleRegistration() {                                              \
    return aRegistration(qvp::ModuleFileName(reinterpret_cast<const void*>(&PluginModuleRegistration))); \
  }                                                                                                      \
  }                                                                                                      \
  QV_TERMINAL_PLUGIN_ENTRY_POINTS(gPluginFactory, aClsid, aLocks, PluginModuleRegistration)
