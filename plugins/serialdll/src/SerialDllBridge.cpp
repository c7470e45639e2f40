// The plug-in object, its Camera Link transports, the class factory and the module's registration.
#include <dlfcn.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <string>

#include <qvp/clock.h>
#include <qvp/com/property_bag.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/module_path.h>
#include <qvp/waitable.h>

#include "ClSerial.h"
#include "SerialDllObjects.h"
#include "TerminalPluginModule.h"

namespace serialdll {

using namespace qvp::com;
using namespace terminal;

std::atomic<int32_t> gModuleLocks{0};  // live objects and server locks

namespace {

constexpr uint32_t kNoTimeout = 0xFFFFFFFF;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;

// A time limit on the tick counter of the clock in force.
class TickDeadline {
 public:
  explicit TickDeadline(uint32_t aTimeoutMs) : mStart(qvp::TickCountMs()), mTimeout(aTimeoutMs) {}
  bool Passed() const { return mTimeout != kNoTimeout && qvp::TickCountMs() - mStart > mTimeout; }

 private:
  uint32_t mStart;
  uint32_t mTimeout;
};

bool Signalled(qvp::Handle aEvent) {
  return qvp::WaitForObject(aEvent, 0).mStatus == qvp::WaitStatus::kSignaled;
}

class CameraLinkTransport final : public ITransport {
 public:
  CameraLinkTransport(TerminalPlugin* aPlugin, int aKind) : mPlugin(aPlugin), mKind(aKind) {
    mPlugin->AddRef();
    ++gModuleLocks;
  }
  ~CameraLinkTransport() {
    Close();
    mPlugin->Release();
    --gModuleLocks;
  }
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid != IID_IUnknown && aIid != IID_ITerminalObject && aIid != IID_ITransport) return E_NOINTERFACE;
    *aObject = static_cast<ITransport*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  virtual int GetTransportKind() const { return mKind; }
  HRESULT GetId(GUID* aId) override { return IdOut(kTransportIds[GetTransportKind()], aId); }
  HRESULT GetName(BSTR* aName) override { return NameOut(kKindNames[GetTransportKind()], aName); }

  HRESULT Open() override {
    const CameraLinkSettings* lSettings = mPlugin->Settings(GetTransportKind());
    if (lSettings == nullptr) return E_FAIL;
    // Read at every Open, also one that then fails, so that an edited file counts at the next try.
    mParameters = ReadTransferParameters(TransferParametersFile());
    if (mOpen) return HRESULT_FROM_WIN32(ERROR_CONNECTION_ACTIVE);
    const std::string lPath = DriverPathUtf8(*lSettings);
    if (!IsLoadableLibrary(lPath)) {
      Close();
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    // A library that does not load or lacks a function leaves no system error: E_FAIL below.
    int lError = 0;
    mLibrary = dlopen(lPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mLibrary != nullptr) {
      mInit = reinterpret_cast<ClSerialInitFunction>(dlsym(mLibrary, "clSerialInit"));
      mRead = reinterpret_cast<ClSerialReadFunction>(dlsym(mLibrary, "clSerialRead"));
      mWrite = reinterpret_cast<ClSerialWriteFunction>(dlsym(mLibrary, "clSerialWrite"));
      mClose = reinterpret_cast<ClSerialCloseFunction>(dlsym(mLibrary, "clSerialClose"));
      if (mInit != nullptr && mRead != nullptr && mWrite != nullptr && mClose != nullptr) {
        errno = 0;
        if (mInit(lSettings->PortNumber, &mRef) >= 0) {
          mOpen = true;
          return S_OK;
        }
        lError = errno;
      }
    }
    mOpen = false;
    Close();
    // Success with a closed transport would tell the host it may write.
    return lError != 0 ? HresultFromErrno(lError) : E_FAIL;
  }

  HRESULT Close() override {
    if (mOpen && mClose != nullptr) mClose(mRef);
    mOpen = false;
    mRef = nullptr;
    if (mLibrary != nullptr) dlclose(mLibrary);
    mLibrary = nullptr;
    mInit = nullptr;
    mRead = nullptr;
    mWrite = nullptr;
    mClose = nullptr;
    return S_OK;
  }

  int32_t IsClosed() override { return mOpen ? 0 : 1; }

  HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) override {
    if (!mOpen) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aData == nullptr && *aCount != 0)) return E_POINTER;
    const TickDeadline lDeadline(aTimeoutMs);
    const uint32_t lCount = *aCount;
    if (lCount == 0) return S_OK;
    const TransferDirection& lParameters = mParameters.Write;
    uint32_t lSent = 0;
    while (aAbort == 0 || !Signalled(aAbort)) {
      if (lDeadline.Passed()) {
        // The host learns how far it got: the bytes sent so far, and the time-out as a failure.
        *aCount = lSent;
        return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
      }
      const uint32_t lChunk = std::min(lParameters.BuffSize, lCount - lSent);
      uint32_t lDone = lChunk;
      const int32_t lResult = mWrite(mRef, reinterpret_cast<char*>(const_cast<uint8_t*>(aData + lSent)),
                                     &lDone, CallTimeout(lParameters, lChunk));
      if (lResult < 0 && lParameters.ZeroBufferOnError != 0) lDone = 0;
      lDone = std::min(lDone, lChunk);
      if (lResult < 0 && lDone == 0 && lResult != kClErrTimeout && lParameters.CL11TimeoutAsError == 0)
        return E_FAIL;
      lSent += lDone;
      if (lSent == lCount) return S_OK;
    }
    *aCount = lSent;
    return E_ABORT;
  }

  HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
               int16_t aWaitForFull) override {
    if (!mOpen) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aBuffer == nullptr && *aCount != 0)) return E_POINTER;
    const TickDeadline lDeadline(aTimeoutMs);
    const uint32_t lWanted = *aCount;
    if (lWanted == 0) {
      *aCount = 0;
      return S_OK;
    }
    const TransferDirection& lParameters = mParameters.Read;
    uint32_t lRead = 0;
    while (!lDeadline.Passed()) {
      if (aAbort != 0) {
        if (Signalled(aAbort)) return E_ABORT;
      } else {
        sched_yield();
      }
      const uint32_t lChunk = std::min(lParameters.BuffSize, lWanted - lRead);
      uint32_t lDone = lChunk;
      const int32_t lResult =
          mRead(mRef, reinterpret_cast<char*>(aBuffer + lRead), &lDone, CallTimeout(lParameters, lChunk));
      lDone = std::min(lDone, lChunk);
      if ((lResult < 0 && lParameters.ZeroBufferOnError != 0) || lDone == 0) {
        if (aWaitForFull == 0 && lRead > 0) break;
        continue;
      }
      if (lResult < 0 && lResult != kClErrTimeout && lParameters.CL11TimeoutAsError == 0) return E_FAIL;
      lRead += lDone;
      if (lRead == lWanted) break;
    }
    *aCount = lRead;
    return S_OK;
  }

 private:
  RefCount mRefs;
  TerminalPlugin* mPlugin;
  int mKind;
  void* mRef = nullptr;
  bool mOpen = false;
  void* mLibrary = nullptr;
  ClSerialInitFunction mInit = nullptr;
  ClSerialReadFunction mRead = nullptr;
  ClSerialWriteFunction mWrite = nullptr;
  ClSerialCloseFunction mClose = nullptr;
  TransferParameters mParameters;
};

// A new array of one new object for each kind; E_OUTOFMEMORY and no array when one cannot be made.
template <class Make>
HRESULT PairArray(ObjectArray* aArray, Make aMake) {
  if (aArray == nullptr) return E_POINTER;
  *aArray = {0, nullptr};
  IUnknown* lObjects[2] = {aMake(0), aMake(1)};
  auto** lBlock = static_cast<IUnknown**>(CoTaskMemAlloc(2 * sizeof(IUnknown*)));
  if (lBlock == nullptr || lObjects[0] == nullptr || lObjects[1] == nullptr) {
    for (IUnknown* lObject : lObjects)
      if (lObject != nullptr) lObject->Release();
    CoTaskMemFree(lBlock);
    return E_OUTOFMEMORY;
  }
  lBlock[0] = lObjects[0];
  lBlock[1] = lObjects[1];
  *aArray = {2, lBlock};
  return S_OK;
}

// The property-bag keys in the order read and written.
struct PersistRow {
  const char16_t* mKey;
  VARTYPE mType;
  int mKind;
};
constexpr PersistRow kPersistence[] = {
    {u"CameraLink.PortNumber", VT_UI4, 0},
    {u"CameraLink.DriverPath", VT_BSTR, 0},
    {u"GigE.PortNumber", VT_UI4, 1},
    {u"GigE.DriverPath", VT_BSTR, 1},
};

}  // namespace

TerminalPlugin::TerminalPlugin(IUnknown* aOuter) : mOuter(aOuter != nullptr ? aOuter : &mInner) {
  ++gModuleLocks;
}
TerminalPlugin::~TerminalPlugin() { --gModuleLocks; }

HRESULT TerminalPlugin::InnerUnknown::QueryInterface(const IID& aIid, void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  if (aIid == IID_IUnknown) {
    *aObject = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  if (aIid == IID_ITerminalObject || aIid == IID_ITerminalPlugin) {
    *aObject = static_cast<ITerminalPlugin*>(mOwner);
  } else if (aIid == IID_IPersist || aIid == IID_IPersistPropertyBag) {
    *aObject = static_cast<IPersistPropertyBag*>(mOwner);
  } else if (aIid == IID_ITransportProvider) {
    *aObject = static_cast<ITransportProvider*>(mOwner);
  } else if (aIid == IID_ISettingsPageProvider) {
    *aObject = static_cast<ISettingsPageProvider*>(mOwner);
  } else {
    return E_NOINTERFACE;
  }
  mOwner->AddRef();
  return S_OK;
}
uint32_t TerminalPlugin::InnerUnknown::Release() {
  const uint32_t lLeft = mRefs.Drop();
  if (lLeft == 0) delete mOwner;
  return lLeft;
}

HRESULT TerminalPlugin::QueryInterface(const IID& aIid, void** aObject) {
  return mOuter->QueryInterface(aIid, aObject);
}
uint32_t TerminalPlugin::AddRef() { return mOuter->AddRef(); }
uint32_t TerminalPlugin::Release() { return mOuter->Release(); }
HRESULT TerminalPlugin::GetId(GUID* aId) { return IdOut(kPluginId, aId); }
HRESULT TerminalPlugin::GetName(BSTR* aName) { return NameOut(kPluginName, aName); }
HRESULT TerminalPlugin::GetClassID(CLSID* aClsid) { return IdOut(CLSID_TerminalPlugin, aClsid); }
HRESULT TerminalPlugin::InitNew() { return S_OK; }

HRESULT TerminalPlugin::Load(IPropertyBag* aBag, IErrorLog* aLog) {
  if (aBag == nullptr) return E_POINTER;
  for (const PersistRow& lRow : kPersistence) {
    Variant lValue;
    lValue.vt = lRow.mType;
    if (HRESULT lResult = aBag->Read(lRow.mKey, &lValue, aLog); FAILED(lResult)) return lResult;
    if (lValue.vt != lRow.mType && lValue.vt != VT_NULL) {
      if (HRESULT lResult = VariantChangeType(&lValue, &lValue, 0, lRow.mType); FAILED(lResult))
        return lResult;
    }
    if (lRow.mType == VT_BSTR) {
      if (HRESULT lResult = LoadDriverPath(mSettings, lRow.mKey, lValue); FAILED(lResult)) return lResult;
    } else {
      mSettings[lRow.mKind].PortNumber = lValue.vt == VT_NULL ? 0 : lValue.ulVal;
    }
  }
  return S_OK;
}

HRESULT TerminalPlugin::Save(IPropertyBag* aBag, int32_t, int32_t) {
  if (aBag == nullptr) return E_POINTER;
  for (const PersistRow& lRow : kPersistence) {
    Variant lValue;
    if (lRow.mType == VT_BSTR) {
      if (HRESULT lResult = SaveDriverPath(mSettings, lRow.mKey, &lValue); FAILED(lResult)) return lResult;
    } else {
      lValue.vt = VT_UI4;
      lValue.ulVal = mSettings[lRow.mKind].PortNumber;
    }
    if (HRESULT lResult = aBag->Write(lRow.mKey, &lValue); FAILED(lResult)) return lResult;
  }
  return S_OK;
}

HRESULT TerminalPlugin::GetTransports(ObjectArray* aTransports) {
  return PairArray(aTransports, [this](int aKind) -> IUnknown* {
    ITransport* lTransport = new (std::nothrow) CameraLinkTransport(this, aKind);
    if (lTransport != nullptr) lTransport->AddRef();
    return lTransport;
  });
}

HRESULT TerminalPlugin::GetSettingsPages(ObjectArray* aPages) {
  return PairArray(aPages, [this](int aKind) -> IUnknown* { return CreateSettingsPage(this, aKind); });
}

namespace {

PluginFactory<TerminalPlugin, gModuleLocks> gFactory;

PluginRegistration Registration() {
  PluginRegistration lPlugin;
  lPlugin.mClsid = CLSID_TerminalPlugin;
  lPlugin.mAppId = APPID_SerialDllBridge;
  lPlugin.mTypeLib = LIBID_SerialDllBridge;
  lPlugin.mDescription = kPluginName;
  lPlugin.mAppDescription = kPluginName;
  lPlugin.mTypeLibDescription = "QvSerialDllBridge 1.0 Type Library";
  lPlugin.mProgId = kProgId;
  lPlugin.mVersionIndependentProgId = kVersionIndependentProgId;
  lPlugin.mModulePath = qvp::ModuleFileName(reinterpret_cast<const void*>(&Registration));
  return lPlugin;
}

}  // namespace

}  // namespace serialdll

QV_TERMINAL_PLUGIN_ENTRY_POINTS(serialdll::gFactory, serialdll::CLSID_TerminalPlugin, serialdll::gModuleLocks,
                                serialdll::Registration)
