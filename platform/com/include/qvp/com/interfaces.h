// The interfaces of the automation layer. Each keeps its binary shape on x86-64: an abstract class
// with the table of virtual functions first and the slots in their fixed order (IUnknown 0-2,
// IDispatch 3-6, then the members). No interface has a virtual destructor, which would add slots.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <utility>

#include <qvp/com/base.h>

QV_INTERNAL_BEGIN
namespace qvp::com {

using BSTR = OLECHAR*;
struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;

constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
constexpr IID IID_IMarshal = MakeGuid("{00000003-0000-0000-C000-000000000046}");
constexpr IID IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
constexpr IID IID_ISupportErrorInfo = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
constexpr IID IID_IErrorInfo = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
constexpr IID IID_ICreateErrorInfo = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
constexpr IID IID_IPersistPropertyBag = MakeGuid("{37D84F60-42CB-11CE-8135-00AA004BB851}");
constexpr IID IID_IPropertyBag = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
constexpr IID IID_IErrorLog = MakeGuid("{3127CA40-446E-11CE-8135-00AA004BB851}");

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& aIid, void** aObject) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* aOuter, const IID& aIid, void** aObject) = 0;
  virtual HRESULT LockServer(int32_t aLock) = 0;

 protected:
  ~IClassFactory() = default;
};

class ISupportErrorInfo : public IUnknown {
 public:
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& aIid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

class IErrorInfo : public IUnknown {
 public:
  virtual HRESULT GetGUID(GUID* aGuid) = 0;
  virtual HRESULT GetSource(BSTR* aSource) = 0;
  virtual HRESULT GetDescription(BSTR* aDescription) = 0;
  virtual HRESULT GetHelpFile(BSTR* aHelpFile) = 0;
  virtual HRESULT GetHelpContext(uint32_t* aContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

class ICreateErrorInfo : public IUnknown {
 public:
  virtual HRESULT SetGUID(const GUID& aGuid) = 0;
  virtual HRESULT SetSource(const OLECHAR* aSource) = 0;
  virtual HRESULT SetDescription(const OLECHAR* aDescription) = 0;
  virtual HRESULT SetHelpFile(const OLECHAR* aHelpFile) = 0;
  virtual HRESULT SetHelpContext(uint32_t aContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

// Type information is not handed out (there are no type-library files): the slot exists so that
// IDispatch keeps its shape, and the layer answers it with E_NOTIMPL.
class ITypeInfo;

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(uint32_t* aCount) = 0;
  virtual HRESULT GetTypeInfo(uint32_t aIndex, LCID aLocale, ITypeInfo** aInfo) = 0;
  virtual HRESULT GetIDsOfNames(const IID& aIid, OLECHAR** aNames, uint32_t aCount, LCID aLocale,
                                DISPID* aIds) = 0;
  virtual HRESULT Invoke(DISPID aId, const IID& aIid, LCID aLocale, uint16_t aFlags, DISPPARAMS* aParams,
                         VARIANT* aResult, EXCEPINFO* aException, uint32_t* aArgError) = 0;

 protected:
  ~IDispatch() = default;
};

class IPersist : public IUnknown {
 public:
  virtual HRESULT GetClassID(CLSID* aClsid) = 0;

 protected:
  ~IPersist() = default;
};

class IErrorLog : public IUnknown {
 public:
  virtual HRESULT AddError(const OLECHAR* aPropertyName, EXCEPINFO* aException) = 0;

 protected:
  ~IErrorLog() = default;
};

class IPropertyBag : public IUnknown {
 public:
  // aValue's type on entry is the type wanted (VT_EMPTY: any).
  virtual HRESULT Read(const OLECHAR* aName, VARIANT* aValue, IErrorLog* aLog) = 0;
  virtual HRESULT Write(const OLECHAR* aName, VARIANT* aValue) = 0;

 protected:
  ~IPropertyBag() = default;
};

class IPersistPropertyBag : public IPersist {
 public:
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* aBag, IErrorLog* aLog) = 0;
  virtual HRESULT Save(IPropertyBag* aBag, int32_t aClearDirty, int32_t aSaveAll) = 0;

 protected:
  ~IPersistPropertyBag() = default;
};

// Streams never appear: the layer has no marshalling, so the slots that take one are declared
// with an opaque pointer.
class IMarshal : public IUnknown {
 public:
  virtual HRESULT GetUnmarshalClass(const IID& aIid, void* aObject, uint32_t aDestContext, void* aReserved,
                                    uint32_t aFlags, CLSID* aClsid) = 0;
  virtual HRESULT GetMarshalSizeMax(const IID& aIid, void* aObject, uint32_t aDestContext, void* aReserved,
                                    uint32_t aFlags, uint32_t* aSize) = 0;
  virtual HRESULT MarshalInterface(void* aStream, const IID& aIid, void* aObject, uint32_t aDestContext,
                                   void* aReserved, uint32_t aFlags) = 0;
  virtual HRESULT UnmarshalInterface(void* aStream, const IID& aIid, void** aObject) = 0;
  virtual HRESULT ReleaseMarshalData(void* aStream) = 0;
  virtual HRESULT DisconnectObject(uint32_t aReserved) = 0;

 protected:
  ~IMarshal() = default;
};

// A counted reference: releases what it holds when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* aObject) : mObject(aObject) {  // NOLINT: adds a reference, as an assignment would
    if (mObject != nullptr) mObject->AddRef();
  }
  ComPtr(const ComPtr& aOther) : ComPtr(aOther.mObject) {}
  ComPtr(ComPtr&& aOther) noexcept : mObject(std::exchange(aOther.mObject, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr aOther) noexcept {
    std::swap(mObject, aOther.mObject);
    return *this;
  }
  // Takes over a reference already counted (an out-parameter's).
  static ComPtr Adopt(T* aObject) {
    ComPtr lPtr;
    lPtr.mObject = aObject;
    return lPtr;
  }
  void Reset() {
    if (T* lObject = std::exchange(mObject, nullptr)) lObject->Release();
  }
  T* Detach() { return std::exchange(mObject, nullptr); }
  T* Get() const { return mObject; }
  T* operator->() const { return mObject; }
  explicit operator bool() const { return mObject != nullptr; }
  // For out-parameters: releases what it holds first.
  T** Receive() {
    Reset();
    return &mObject;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }
  template <class U>
  HRESULT As(const IID& aIid, ComPtr<U>& aOther) const {
    if (mObject == nullptr) return E_POINTER;
    return mObject->QueryInterface(aIid, aOther.ReceiveVoid());
  }

 private:
  T* mObject = nullptr;
};

// An interlocked reference count for the objects of servers and of the layer.
class RefCount {
 public:
  uint32_t Add() { return mCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count left; 0 means the caller deletes the object.
  uint32_t Drop() { return mCount.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  uint32_t Count() const { return mCount.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> mCount{0};
};

}  // namespace qvp::com
QV_INTERNAL_END
