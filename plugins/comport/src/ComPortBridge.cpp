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

// The bag's keys; a row's field is its place in SerialPortSettings.
constexpr PersistRow kPersistence[] = {
    {u"PortNumber", VT_I2, 0}, {u"BaudRate", VT_UI4, 1}, {u"DataBits", VT_UI1, 2},
    {u"Parity", VT_UI1, 3},    {u"StopBits", VT_UI1, 4}, {u"FlowControl", VT_UI1, 5},
};

// The field aField as an integer of its width, read and written.
int64_t FieldValue(const SerialPortSettings& aSettings, int aField) {
  switch (aField) {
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
void SetField(SerialPortSettings& aSettings, int aField, int64_t aValue) {
  switch (aField) {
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

TerminalPlugin::TerminalPlugin(IUnknown* aOuter)
    : PluginObject(aOuter, {kPluginId, kPluginName, &gModuleLocks}, CLSID_TerminalPlugin) {}

std::span<const PersistRow> TerminalPlugin::Rows() const { return kPersistence; }
HRESULT TerminalPlugin::LoadRow(const PersistRow& aRow, const VARIANT& aValue) {
  SetField(mSettings, aRow.mField, IntegerOf(aValue));
  return S_OK;
}
HRESULT TerminalPlugin::SaveRow(const PersistRow& aRow, VARIANT* aValue) {
  return IntegerValue(aRow.mType, FieldValue(mSettings, aRow.mField), aValue);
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
