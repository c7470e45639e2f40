// The plug-in object, its serial transport and its settings page as objects of the automation
// layer, the class factory and the module's registration.
#include "ComPortBridge.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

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

// The transport, the settings page and the plug-in object are each given this counter's address,
// and the module macro at the end takes the same counter.
std::atomic<int32_t> gModuleLocks{0};  // live objects and server locks

namespace {

// Each transport owns its own line. A second transport opening the same port is refused with
// access denied, because SerialLine opens it exclusively.
class SerialTransport final : public PluginPart<SerialTransport, ITransport, TerminalPlugin> {
 public:
  explicit SerialTransport(TerminalPlugin* aPlugin)
      : PluginPart(aPlugin, {kTransportId, kTransportName, &gModuleLocks}) {}
  // Close stops and joins the workers. The line's own destructor calls it again and finds nothing
  // left to release.
  ~SerialTransport() { mLine.Close(); }

  HRESULT Open() override {
    // SerialLine::Open would overwrite the descriptor it holds, so an open line is turned away
    // first.
    if (mLine.IsOpen()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_ACTIVE);
    // A copy: settings applied later by the page take effect at the next Open, not on the open
    // line.
    const SerialPortSettings lSettings = mPlugin->Settings();
    if (lSettings.PortNumber < 0) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    return mLine.Open(PortDevicePath(lSettings.PortNumber), lSettings);
  }
  HRESULT Close() override {
    mLine.Close();
    return S_OK;
  }
  int32_t IsClosed() override { return mLine.IsOpen() ? 0 : 1; }
  // *aCount is the size on entry and the bytes written on success; a failure leaves it unchanged.
  // The worker is joined before the call returns, so aData need not outlive it. On a time-out or
  // abort, output still queued in the port is discarded.
  HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) override {
    if (!mLine.IsOpen()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aData == nullptr && *aCount != 0)) return E_POINTER;
    return mLine.Write(aData, aCount, aAbort, aTimeoutMs);
  }
  // Without aWaitForFull, 5 bytes followed by a 10 ms gap end a 16-byte read with S_OK and a count
  // of 5. With it, a limited time-out also gives S_OK, with whatever arrived, possibly 0 bytes.
  HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
               int16_t aWaitForFull) override {
    if (!mLine.IsOpen()) return HRESULT_FROM_WIN32(ERROR_CONNECTION_INVALID);
    if (aCount == nullptr || (aBuffer == nullptr && *aCount != 0)) return E_POINTER;
    return mLine.Read(aBuffer, aCount, aAbort, aTimeoutMs, aWaitForFull != 0);
  }

 private:
  SerialLine mLine;
};

// The bag's keys; a row's field is its place in SerialPortSettings.
constexpr PersistRow kPersistence[] = {
    {u"PortNumber", VT_I2, 0}, {u"BaudRate", VT_UI4, 1}, {u"DataBits", VT_UI1, 2},
    {u"Parity", VT_UI1, 3},    {u"StopBits", VT_UI1, 4}, {u"FlowControl", VT_UI1, 5},
};

// The field aField as an integer of its width, read and written.
int64_t FieldValue(const SerialPortSettings& aSettings, int aField) {
  // int64_t holds both a negative port number and the full unsigned baud rate. A new field needs a
  // row in kPersistence and a case both here and in SetField, as the default stands for field 5.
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
// The casts narrow without a range check: a port number of 40000 wraps to -25536, which Open then
// treats as no port chosen.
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
  // The row's type sets the width stored, so it must match the field: the port number goes out as
  // VT_I2.
  return IntegerValue(aRow.mType, FieldValue(mSettings, aRow.mField), aValue);
}

HRESULT TerminalPlugin::GetTransports(ObjectArray* aTransports) {
  // Every call makes a new transport, closed until its Open.
  return SingleObjectArray(NewObject<SerialTransport>(this), aTransports);
}

HRESULT TerminalPlugin::GetSettingsPages(ObjectArray* aPages) {
  // The page's Apply writes into this object's settings, which the next transport Open copies.
  return SingleObjectArray(CreateSettingsPage(this), aPages);
}

namespace {

// What the module registers, its file being aModulePath.
PluginRegistration Registration(std::string aModulePath) {
  // Designated initialisers must keep the member order of PluginRegistration.
  return {.mClsid = CLSID_TerminalPlugin,
          .mAppId = APPID_ComPortBridge,
          .mTypeLib = LIBID_ComPortBridge,
          .mDescription = "QvComPortBridge",
          .mAppDescription = "QvComPortBridge",
          .mTypeLibDescription = "QvComPortBridge 1.0 Type Library",
          .mProgId = kProgId,
          .mVersionIndependentProgId = kVersionIndependentProgId,
          .mModulePath = std::move(aModulePath)};
}

}  // namespace

}  // namespace comport

// Stands outside the namespace, hence the qualified names; Registration is still reachable because
// its unnamed namespace belongs to this source file.
QV_TERMINAL_PLUGIN_MODULE(comport::TerminalPlugin, comport::CLSID_TerminalPlugin, comport::gModuleLocks,
                          comport::Registration)
