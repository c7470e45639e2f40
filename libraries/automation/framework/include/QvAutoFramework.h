// What the automation components share: the wrapper that holds an object's library object, the
// common object base (identity, error information, construction and teardown traces), the class
// factory and the registration of a component's classes and dispatch tables.
//
// Private handles are tokens of the process-wide handle table, never addresses. A token of an object
// that an automation object owns can only be borrowed; the borrower holds a reference to the owner
// and resolves the token at each use, so that an object its owner let go reads as not initialised.
// A token that a member made to hand out, owned by none, can be taken with ownership once. The
// owner recorded with a token is always an automation object's identity (or none).
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <qvp/com/creation.h>
#include <qvp/com/dispatch.h>
#include <qvp/com/error_info.h>
#include <qvp/com/handles.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/trace.h>

namespace qvauto {

using namespace qvp::com;

constexpr uint32_t kInvalidArgument = 18;
constexpr uint32_t kNotEnoughMemory = 24;
constexpr uint32_t kNotInitialized = 28;
constexpr const char* kNotInitializedText = "Object is not initialized";

// Memory that a member takes as a 32-bit "address": a token of the handle table naming a block and
// its length, never a pointer. The image buffer's locks hand such tokens out; whoever registers one
// keeps the block alive until the token is released. Members refuse an unknown or released token and
// one whose block is shorter than the member needs.
struct MemoryArea {
  uint8_t* mData = nullptr;
  size_t mSize = 0;
};

// The block of a memory token, or null for an unknown or released token.
inline MemoryArea* ResolveMemory(int32_t aToken) {
  return ResolveHandle<MemoryArea>(static_cast<uint32_t>(aToken));
}

// The module's count of live objects and server locks (DllCanUnloadNow).
std::atomic<int32_t>& ModuleLocks();

// Records the thread's error information and gives the failure value: code | 0x80040000, or
// DISP_E_EXCEPTION for code 0.
HRESULT ReportError(const CLSID& aClsid, const IID& aIid, uint32_t aCode, const char* aText);
// The text as a library takes it; incoming texts are UTF-8 on this system.
std::string Narrow(BSTR aText);

template <class T>
class Wrapper {
 public:
  Wrapper() = default;
  virtual ~Wrapper() { Detach(); }
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  virtual HRESULT SetError(uint32_t aCode, const char* aText) = 0;
  virtual HRESULT SetStatusError(uint32_t aCode) = 0;

  // Owned: a null object fails with 24 and leaves the wrapper as it was. Borrowed: null empties it.
  HRESULT Attach(T* aObject, bool aOwned) { return Attach(aObject, aOwned, 0, nullptr); }

  void Detach() {
    assert((mObj != nullptr) || (!mDelete));
    if (mToken != 0 && mDelete) ReleaseHandle(mToken);
    if (mDelete && mObj != nullptr) delete mObj;
    if (mOwner != nullptr) mOwner->Release();
    mOwner = nullptr;
    mToken = 0;
    mDelete = false;
    mObj = nullptr;
  }

  bool mDelete = false;
  T* mObj = nullptr;

 protected:
  // The library object as it is now: a borrowed one is looked up again, null once its owner let it go.
  T* Object() const {
    if (mObj == nullptr || mDelete || mToken == 0) return mObj;
    return ResolveHandle<T>(mToken);
  }
  int32_t Token() const { return static_cast<int32_t>(mToken); }

  // A property's getter: the library object's value through aRead (a member function of T or a
  // callable taking const T&), converted to the output's type; 28 and the output untouched when the
  // wrapper holds no object.
  template <class Out, class Read>
  HRESULT Property(Out* aOut, Read aRead) {
    assert(aOut != nullptr && "aOut != NULL");
    const T* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aOut = static_cast<Out>(std::invoke(aRead, *lObject));
    return S_OK;
  }

  // The automation object's identity: owner of the tokens of the objects it owns.
  void SetIdentity(IUnknown* aIdentity) { mIdentity = aIdentity; }

  HRESULT GetPrivateHandle(int32_t* aHandle) {
    assert(aHandle != nullptr && "aHandle != NULL");
    *aHandle = mObj != nullptr ? Token() : 0;
    return S_OK;
  }

  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) {
    const bool lOwned = aDelete != 0;
    const auto lToken = static_cast<uint32_t>(aHandle);
    if (lToken == 0) return Attach(nullptr, lOwned);
    const void* lOwner = nullptr;
    T* lObject = static_cast<T*>(ResolveHandle(lToken, typeid(T).name(), &lOwner));
    if (lObject == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    // Its own object again: kept alive, whether asked to own or to borrow it.
    if (lOwner == mIdentity && lObject == mObj) return S_OK;
    if (lOwned) {
      if (lOwner != nullptr || !AdoptHandle(lToken, typeid(T).name(), mIdentity))
        return SetError(kInvalidArgument, "Invalid object state");
      return Attach(lObject, true, lToken, nullptr);
    }
    return Attach(lObject, false, lToken, static_cast<IUnknown*>(const_cast<void*>(lOwner)));
  }

  // A library object made to be handed out: its token is owned by none until an object takes it.
  static int32_t HandOut(T* aObject) { return static_cast<int32_t>(RegisterHandle(aObject, nullptr)); }

 private:
  HRESULT Attach(T* aObject, bool aOwned, uint32_t aToken, IUnknown* aOwner) {
    if (aOwned) {
      if (aObject == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
      if (aObject == mObj && mDelete) return S_OK;
      Detach();
      mDelete = true;
      mObj = aObject;
      mToken = aToken != 0 ? aToken : RegisterHandle(aObject, mIdentity);
      return S_OK;
    }
    Detach();
    mObj = aObject;
    mToken = aToken;
    if (aOwner != nullptr) aOwner->AddRef();
    mOwner = aOwner;
    return S_OK;
  }

  uint32_t mToken = 0;
  IUnknown* mOwner = nullptr;  // the automation object whose library object this one borrows
  IUnknown* mIdentity = nullptr;
};

// The common base of the automation classes: Derived names its class, CLSID, interface and table.
// Derived provides: static constexpr const char* kClassName; static constexpr CLSID kClsid;
// static const DispInterface& Table(Interface*); HRESULT Call(Interface*, const DispMember&, void* const*).
template <class Derived, class Interface>
class AutoObject : public DispatchImpl<Interface, Derived>, public ISupportErrorInfo {
 public:
  AutoObject() { ++ModuleLocks(); }
  virtual ~AutoObject() {
    if (mMarshaler != nullptr) mMarshaler->Release();
    --ModuleLocks();
  }

  IUnknown* Identity() { return static_cast<Interface*>(this); }

  HRESULT FinalConstruct() {
    if (Derived::kTraces) qvp::Trace("%s::FinalConstruct()\n", Derived::kClassName);
    return CoCreateFreeThreadedMarshaler(Identity(), &mMarshaler);
  }
  virtual void FinalRelease() {
    if (Derived::kTraces) qvp::Trace("%s::FinalRelease()\n", Derived::kClassName);
  }

  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid == IID_IUnknown || aIid == IID_IDispatch ||
        aIid == Derived::Table(static_cast<Interface*>(nullptr)).mIid) {
      *aObject = static_cast<Interface*>(this);
    } else if (aIid == IID_ISupportErrorInfo) {
      *aObject = static_cast<ISupportErrorInfo*>(this);
    } else if (aIid == IID_IMarshal && mMarshaler != nullptr) {
      return mMarshaler->QueryInterface(aIid, aObject);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) {
      static_cast<Derived*>(this)->FinalRelease();
      delete static_cast<Derived*>(this);
    }
    return lLeft;
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& aIid) override {
    return aIid == Derived::Table(static_cast<Interface*>(nullptr)).mIid ? S_OK : S_FALSE;
  }

  // The call of a member of an interface whose members are declared once (QvAutoMembers.h): the
  // interface's CallMember reaches the class's override. A class that dispatches otherwise has a Call
  // of its own.
  HRESULT Call(Interface*, const DispMember& aMember, void* const* aArgs) {
    return CallMember(static_cast<Interface*>(this), aMember, aArgs);
  }

 protected:
  HRESULT Fail(uint32_t aCode, const char* aText) {
    return ReportError(Derived::kClsid, Derived::Table(static_cast<Interface*>(nullptr)).mIid, aCode, aText);
  }

 private:
  RefCount mRefs;
  IUnknown* mMarshaler = nullptr;
};

// The status name of the code, or nothing for code 0.
HRESULT StatusNameError(const CLSID& aClsid, const IID& aIid, uint32_t aCode);

// The class factory of one class.
template <class Derived>
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid != IID_IUnknown && aIid != IID_IClassFactory) return E_NOINTERFACE;
    *aObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++ModuleLocks()); }
  uint32_t Release() override { return static_cast<uint32_t>(--ModuleLocks()); }
  HRESULT CreateInstance(IUnknown* aOuter, const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto* lObject = new (std::nothrow) Derived();
    if (lObject == nullptr) return E_OUTOFMEMORY;
    lObject->AddRef();
    HRESULT lResult = lObject->FinalConstruct();
    if (SUCCEEDED(lResult)) lResult = lObject->QueryInterface(aIid, aObject);
    lObject->Release();
    return lResult;
  }
  HRESULT LockServer(int32_t aLock) override {
    aLock ? ++ModuleLocks() : --ModuleLocks();
    return S_OK;
  }
};

// A coclass as the component registers it.
struct CoClass {
  CLSID mClsid;
  const char* mName;  // "QvAdapterID": the ProgID's second word and the description's first
  const DispInterface* mTable;
  IClassFactory* mFactory;
};

struct Component {
  const char* mName;  // "QvComComp"
  GUID mLibId;
  std::vector<CoClass> mClasses;
  std::vector<const DispInterface*> mOtherInterfaces;  // declared again, implemented elsewhere
  const void* mAnyAddressInModule;
};

// A class as its component registers it, with its class factory.
template <class Derived>
CoClass ClassOf(const char* aName, const DispInterface& aTable) {
  static Factory<Derived> lFactory;
  return {Derived::kClsid, aName, &aTable, &lFactory};
}

HRESULT RegisterComponent(const Component& aComponent);
HRESULT UnregisterComponent(const Component& aComponent);
HRESULT ClassObject(const Component& aComponent, const CLSID& aClsid, const IID& aIid, void** aObject);

}  // namespace qvauto

// The tail of a component's module: its string table (100: the component's name) and its four entry
// points.
#define QVAUTO_MODULE(aComponentFunction, aName)                                            \
  extern "C" __attribute__((visibility("default"))) const char* QvAutoString(int32_t aId) { \
    return aId == 100 ? aName : nullptr;                                                    \
  }                                                                                         \
  QVAUTO_MODULE_ENTRY_POINTS(aComponentFunction)

// The four entry points of a component's module.
#define QVAUTO_MODULE_ENTRY_POINTS(aComponentFunction)                                                      \
  extern "C" {                                                                                              \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllGetClassObject(const qvp::com::CLSID& aClsid, \
                                                                             const qvp::com::IID& aIid,     \
                                                                             void** aObject) {              \
    return qvauto::ClassObject(aComponentFunction(), aClsid, aIid, aObject);                                \
  }                                                                                                         \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllCanUnloadNow() {                              \
    return qvauto::ModuleLocks().load() == 0 ? qvp::com::S_OK : qvp::com::S_FALSE;                          \
  }                                                                                                         \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllRegisterServer() {                            \
    return qvauto::RegisterComponent(aComponentFunction());                                                 \
  }                                                                                                         \
  __attribute__((visibility("default"))) qvp::com::HRESULT DllUnregisterServer() {                          \
    return qvauto::UnregisterComponent(aComponentFunction());                                               \
  }                                                                                                         \
  }
