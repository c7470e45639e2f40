// The plug-in object, its serial transport and its settings page as objects of the automation
// layer, the class factory and the module's registration.
#include "ComPortBridge.h"

#include <atomic>
#include <new>
#include <string>

#include <qvp/com/property_bag.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/module_path.h>

#include "ComPortObjects.h"
#include "TerminalPluginModule.h"
#include "SerialLine.h"

namespace comport {

using namespace qvp::com;
using namespace terminal;

std::atomic<int32_t> gModuleLocks{0};  // live objects and server locks

namespace {

class SerialTransport final : public ITransport {
 public:
  explicit SerialTransport(TerminalPlugin* aPlugin) : mPlugin(aPlugin) {
    mPlugin->AddRef();
    ++gModuleLocks;
  }
  ~SerialTransport() {
    mLine.Close();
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
  HRESULT GetId(GUID* aId) override { return IdOut(kTransportId, aId); }
  HRESULT GetName(BSTR* aName) override { return NameOut(kTransportName, aName); }

  HRESULT Open() override {
    if (mLine.IsOpen()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_ACTIVE);
    const SerialPortSettings lSettings = mPlugin->Settings();
    if (lSettings.PortNumber < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    return mLine.Open(PortDevicePath(lSettings.PortNumber), lSettings);
  }
  HRESULT Close() override {
    mLine.Close();
    return S_OK;
  }
  int32_t IsClosed() override { return mLine.IsOpen() ? 0 : 1; }
  HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) override {
    if (!mLine.IsOpen()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aData == nullptr && *aCount != 0)) return E_POINTER;
    return mLine.Write(aData, aCount, aAbort, aTimeoutMs);
  }
  HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
               int16_t aWaitForFull) override {
    if (!mLine.IsOpen()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aBuffer == nullptr && *aCount != 0)) return E_POINTER;
    return mLine.Read(aBuffer, aCount, aAbort, aTimeoutMs, aWaitForFull != 0);
  }

 private:
  RefCount mRefs;
  TerminalPlugin* mPlugin;
  SerialLine mLine;
};

struct PersistRow {
  const char16_t* mKey;
  VARTYPE mType;
};
constexpr PersistRow kPersistence[] = {
    {u"PortNumber", VT_I2}, {u"BaudRate", VT_UI4}, {u"DataBits", VT_UI1},
    {u"Parity", VT_UI1},    {u"StopBits", VT_UI1}, {u"FlowControl", VT_UI1},
};

// The field of row aRow as an integer of its width, read and written.
int64_t FieldValue(const SerialPortSettings& aSettings, size_t aRow) {
  switch (aRow) {
    case 0:
      return aSettings.PortNumber;
    case 1:
      return aSettings.BaudRate;
    case 2:
      return aSettings.DataBits;
    case 3:
      return aSettings.Parity;
    case 4:
      return aSettings.StopBits;
    default:
      return aSettings.FlowControl;
  }
}
void SetField(SerialPortSettings& aSettings, size_t aRow, int64_t aValue) {
  switch (aRow) {
    case 0:
      aSettings.PortNumber = static_cast<int16_t>(aValue);
      break;
    case 1:
      aSettings.BaudRate = static_cast<uint32_t>(aValue);
      break;
    case 2:
      aSettings.DataBits = static_cast<uint8_t>(aValue);
      break;
    case 3:
      aSettings.Parity = static_cast<uint8_t>(aValue);
      break;
    case 4:
      aSettings.StopBits = static_cast<uint8_t>(aValue);
      break;
    default:
      aSettings.FlowControl = static_cast<uint8_t>(aValue);
      break;
  }
}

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
  for (size_t i = 0; i < std::size(kPersistence); ++i) {
    const PersistRow& lRow = kPersistence[i];
    Variant lValue;
    lValue.vt = lRow.mType;
    if (HRESULT lResult = aBag->Read(lRow.mKey, &lValue, aLog); FAILED(lResult)) return lResult;
    if (lValue.vt != lRow.mType && lValue.vt != VT_NULL) {
      if (HRESULT lResult = VariantChangeType(&lValue, &lValue, 0, lRow.mType); FAILED(lResult))
        return lResult;
    }
    if (lValue.vt == VT_NULL) {
      SetField(mSettings, i, 0);
      continue;
    }
    switch (lRow.mType) {
      case VT_I2:
        SetField(mSettings, i, lValue.iVal);
        break;
      case VT_UI4:
        SetField(mSettings, i, lValue.ulVal);
        break;
      case VT_UI1:
        SetField(mSettings, i, lValue.bVal);
        break;
      default:
        return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT TerminalPlugin::Save(IPropertyBag* aBag, int32_t, int32_t) {
  if (aBag == nullptr) return E_POINTER;
  for (size_t i = 0; i < std::size(kPersistence); ++i) {
    const PersistRow& lRow = kPersistence[i];
    Variant lValue;
    lValue.vt = lRow.mType;
    const int64_t lField = FieldValue(mSettings, i);
    switch (lRow.mType) {
      case VT_I2:
        lValue.iVal = static_cast<int16_t>(lField);
        break;
      case VT_UI4:
        lValue.ulVal = static_cast<uint32_t>(lField);
        break;
      case VT_UI1:
        lValue.bVal = static_cast<uint8_t>(lField);
        break;
      default:
        return E_FAIL;
    }
    if (HRESULT lResult = aBag->Write(lRow.mKey, &lValue); FAILED(lResult)) return lResult;
  }
  return S_OK;
}

HRESULT TerminalPlugin::GetTransports(ObjectArray* aTransports) {
  ITransport* lTransport = new (std::nothrow) SerialTransport(this);
  if (lTransport != nullptr) lTransport->AddRef();
  return SingleObjectArray(lTransport, aTransports);
}

HRESULT TerminalPlugin::GetSettingsPages(ObjectArray* aPages) {
  return SingleObjectArray(CreateSettingsPage(this), aPages);
}

namespace {

PluginFactory<TerminalPlugin, gModuleLocks> gFactory;

PluginRegistration Registration() {
  PluginRegistration lPlugin;
  lPlugin.mClsid = CLSID_TerminalPlugin;
  lPlugin.mAppId = APPID_ComPortBridge;
  lPlugin.mTypeLib = LIBID_ComPortBridge;
  lPlugin.mDescription = "QvComPortBridge";
  lPlugin.mAppDescription = "QvComPortBridge";
  lPlugin.mTypeLibDescription = "QvComPortBridge 1.0 Type Library";
  lPlugin.mProgId = kProgId;
  lPlugin.mVersionIndependentProgId = kVersionIndependentProgId;
  lPlugin.mModulePath = qvp::ModuleFileName(reinterpret_cast<const void*>(&Registration));
  return lPlugin;
}

}  // namespace

}  // namespace comport

QV_TERMINAL_PLUGIN_ENTRY_POINTS(comport::gFactory, comport::CLSID_TerminalPlugin, comport::gModuleLocks,
                                comport::Registration)
