// Per-thread error information and the free-threaded marshaler stub.
#include <qvp/com/error_info.h>

#include <cstring>
#include <new>

#include <qvp/unicode.h>

namespace qvp::com {
namespace {

// Keeps one error record for each thread and provides the object that stores it, together with a
// marshaler stub. SetErrorRecord fills a new ErrorInfo through ICreateErrorInfo and places it in
// tError. GetErrorInfo moves the record out and leaves the thread without one, so a reader who
// wants it to remain has to set it again. The marshaler is made for aggregation:
// FreeThreadedMarshaler counts its own references, while its MarshalFace passes queries and
// counting to the outer object.
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
 public:
  ~ErrorInfo() {
    SysFreeString(mSource);
    SysFreeString(mDescription);
    SysFreeString(mHelpFile);
  }
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    // The object has two bases that each contain an IUnknown, so the IErrorInfo one is chosen for
    // both; callers that compare IUnknown pointers then see one identity.
    if (aIid == IID_IUnknown || aIid == IID_IErrorInfo) {
      *aObject = static_cast<IErrorInfo*>(this);
    } else if (aIid == IID_ICreateErrorInfo) {
      *aObject = static_cast<ICreateErrorInfo*>(this);
    } else {
      *aObject = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  HRESULT GetGUID(GUID* aGuid) override { return Give(aGuid, mGuid); }
  HRESULT GetSource(BSTR* aText) override { return Copy(aText, mSource); }
  HRESULT GetDescription(BSTR* aText) override { return Copy(aText, mDescription); }
  HRESULT GetHelpFile(BSTR* aText) override { return Copy(aText, mHelpFile); }
  HRESULT GetHelpContext(uint32_t* aContext) override { return Give(aContext, mHelpContext); }
  HRESULT SetGUID(const GUID& aGuid) override {
    mGuid = aGuid;
    return S_OK;
  }
  HRESULT SetSource(const OLECHAR* aText) override { return Keep(mSource, aText); }
  HRESULT SetDescription(const OLECHAR* aText) override { return Keep(mDescription, aText); }
  HRESULT SetHelpFile(const OLECHAR* aText) override { return Keep(mHelpFile, aText); }
  HRESULT SetHelpContext(uint32_t aContext) override {
    mHelpContext = aContext;
    return S_OK;
  }

 private:
  template <class T>
  static HRESULT Give(T* aTarget, const T& aValue) {
    if (aTarget == nullptr) return E_POINTER;
    *aTarget = aValue;
    return S_OK;
  }
  // Gives the caller a copy to free. A field that was not set yields null and S_OK.
  static HRESULT Copy(BSTR* aTarget, BSTR aText) {
    if (aTarget == nullptr) return E_POINTER;
    *aTarget = aText == nullptr ? nullptr : SysAllocStringLen(aText, SysStringLen(aText));
    // A null result is a failure only when there was a text to copy.
    return aText != nullptr && *aTarget == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  // The new copy is made before the old text is freed, so a lack of memory leaves the field as it
  // was. A null text clears the field.
  static HRESULT Keep(BSTR& aField, const OLECHAR* aText) {
    BSTR lText = SysAllocString(aText);
    if (aText != nullptr && lText == nullptr) return E_OUTOFMEMORY;
    SysFreeString(aField);
    aField = lText;
    return S_OK;
  }

  RefCount mRefs;
  GUID mGuid{};
  BSTR mSource = nullptr;
  BSTR mDescription = nullptr;
  BSTR mHelpFile = nullptr;
  uint32_t mHelpContext = 0;
};

// The thread's record; released when the thread ends.
thread_local ComPtr<IErrorInfo> tError;

class FreeThreadedMarshaler;

// The IMarshal face: its IUnknown is the outer object's.
class MarshalFace final : public IMarshal {
 public:
  // The outer object is held without a reference. It normally owns the inner object, so counting
  // it here would form a cycle that keeps both alive.
  explicit MarshalFace(IUnknown* aOuter) : mOuter(aOuter) {}
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    return mOuter->QueryInterface(aIid, aObject);
  }
  // A reference to this interface keeps the outer object alive, as aggregation requires.
  uint32_t AddRef() override { return mOuter->AddRef(); }
  uint32_t Release() override { return mOuter->Release(); }
  HRESULT GetUnmarshalClass(const IID&, void*, uint32_t, void*, uint32_t, CLSID*) override {
    return E_NOTIMPL;
  }
  HRESULT GetMarshalSizeMax(const IID&, void*, uint32_t, void*, uint32_t, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT MarshalInterface(void*, const IID&, void*, uint32_t, void*, uint32_t) override { return E_NOTIMPL; }
  HRESULT UnmarshalInterface(void*, const IID&, void**) override { return E_NOTIMPL; }
  HRESULT ReleaseMarshalData(void*) override { return E_NOTIMPL; }
  HRESULT DisconnectObject(uint32_t) override { return S_OK; }

 private:
  IUnknown* mOuter;
};

// The inner (non-delegating) object, counted on its own.
class FreeThreadedMarshaler final : public IUnknown {
 public:
  explicit FreeThreadedMarshaler(IUnknown* aOuter) : mFace(aOuter) {}
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    // The inner object answers with itself here. The outer object needs this pointer to control
    // the inner one's lifetime; a query through MarshalFace reaches the outer IUnknown instead.
    if (aIid == IID_IUnknown) {
      *aObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (aIid == IID_IMarshal) {
      *aObject = static_cast<IMarshal*>(&mFace);
      // Counts on the outer object, not on this one, to match the Release that the holder of the
      // IMarshal pointer will call.
      mFace.AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }

 private:
  RefCount mRefs;
  MarshalFace mFace;
};

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** aInfo) noexcept {
  if (aInfo == nullptr) return E_POINTER;
  auto* lInfo = new (std::nothrow) ErrorInfo();
  if (lInfo == nullptr) return E_OUTOFMEMORY;
  // This first reference belongs to the caller.
  lInfo->AddRef();
  *aInfo = lInfo;
  return S_OK;
}

HRESULT SetErrorInfo(uint32_t aReserved, IErrorInfo* aInfo) noexcept {
  if (aReserved != 0) return E_INVALIDARG;
  // Replaces the thread's previous record; a null leaves the thread without one.
  tError = aInfo;
  return S_OK;
}

HRESULT GetErrorInfo(uint32_t aReserved, IErrorInfo** aInfo) noexcept {
  if (aInfo == nullptr) return E_POINTER;
  *aInfo = nullptr;
  if (aReserved != 0) return E_INVALIDARG;
  *aInfo = tError.Detach();
  return *aInfo != nullptr ? S_OK : S_FALSE;
}

HRESULT SetErrorRecord(const GUID& aGuid, const char* aSource, const char* aDescription) noexcept {
  try {
    ComPtr<ICreateErrorInfo> lCreate;
    if (HRESULT lResult = CreateErrorInfo(lCreate.Receive()); FAILED(lResult)) return lResult;
    lCreate->SetGUID(aGuid);
    auto lWide = [](const char* aText) { return Utf8ToUtf16(aText, strlen(aText)); };
    // The temporary wide text lives until the end of the statement, which is enough because
    // SetSource keeps a copy. A null text leaves the field unset.
    if (aSource != nullptr) lCreate->SetSource(lWide(aSource).c_str());
    if (aDescription != nullptr) lCreate->SetDescription(lWide(aDescription).c_str());
    ComPtr<IErrorInfo> lInfo;
    // A failure up to this point leaves the thread's previous record in place.
    if (HRESULT lResult = lCreate.As(IID_IErrorInfo, lInfo); FAILED(lResult)) return lResult;
    return SetErrorInfo(0, lInfo.Get());
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* aOuter, IUnknown** aMarshaler) noexcept {
  if (aMarshaler == nullptr) return E_POINTER;
  *aMarshaler = nullptr;
  // An outer object is required, because the IMarshal interface has no identity or count of its
  // own.
  if (aOuter == nullptr) return E_INVALIDARG;
  auto* lInner = new (std::nothrow) FreeThreadedMarshaler(aOuter);
  if (lInner == nullptr) return E_OUTOFMEMORY;
  lInner->AddRef();
  *aMarshaler = lInner;
  return S_OK;
}

}  // namespace qvp::com
