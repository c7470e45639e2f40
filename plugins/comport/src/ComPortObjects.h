// The plug-in object and what its transports and pages share with it.
#pragma once

#include <atomic>

#include <qvp/com/interfaces.h>

#include "TerminalPluginModule.h"

#include "ComPortBridge.h"

namespace comport {

extern std::atomic<int32_t> gModuleLocks;

using terminal::IdOut;
using terminal::NameOut;
using terminal::SingleObjectArray;

class TerminalPlugin final : public terminal::PluginObject {
 public:
  explicit TerminalPlugin(qvp::com::IUnknown* aOuter = nullptr);

  qvp::com::HRESULT GetTransports(terminal::ObjectArray* aTransports) override;
  qvp::com::HRESULT GetSettingsPages(terminal::ObjectArray* aPages) override;

  const SerialPortSettings& Settings() const { return mSettings; }
  SerialPortSettings& Settings() { return mSettings; }

 private:
  std::span<const terminal::PersistRow> Rows() const override;
  qvp::com::HRESULT LoadRow(const terminal::PersistRow& aRow, const qvp::com::VARIANT& aValue) override;
  qvp::com::HRESULT SaveRow(const terminal::PersistRow& aRow, qvp::com::VARIANT* aValue) override;

  SerialPortSettings mSettings;
};

// A new settings page bound to aPlugin, with one reference; null when memory runs out.
terminal::ISettingsPage* CreateSettingsPage(TerminalPlugin* aPlugin);

}  // namespace comport
