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

class TerminalPlugin final : public terminal::ITerminalPlugin,
                             public qvp::com::IPersistPropertyBag,
                             public terminal::ITransportProvider,
                             public terminal::ISettingsPageProvider {
 public:
  // aOuter: the object that aggregates this one (its IUnknown answers for all), or null.
  explicit TerminalPlugin(qvp::com::IUnknown* aOuter = nullptr);
  ~TerminalPlugin();
  // The object's own IUnknown, which an aggregating object holds.
  qvp::com::IUnknown* Inner() { return &mInner; }

  qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  qvp::com::HRESULT GetId(qvp::com::GUID* aId) override;
  qvp::com::HRESULT GetName(qvp::com::BSTR* aName) override;
  qvp::com::HRESULT GetClassID(qvp::com::CLSID* aClsid) override;
  qvp::com::HRESULT InitNew() override;
  qvp::com::HRESULT Load(qvp::com::IPropertyBag* aBag, qvp::com::IErrorLog* aLog) override;
  qvp::com::HRESULT Save(qvp::com::IPropertyBag* aBag, int32_t aClearDirty, int32_t aSaveAll) override;
  qvp::com::HRESULT GetTransports(terminal::ObjectArray* aTransports) override;
  qvp::com::HRESULT GetSettingsPages(terminal::ObjectArray* aPages) override;

  const SerialPortSettings& Settings() const { return mSettings; }
  SerialPortSettings& Settings() { return mSettings; }

 private:
  // The reference count and interfaces of the object itself; the interfaces' IUnknown delegates to
  // the aggregating object when there is one.
  class InnerUnknown final : public qvp::com::IUnknown {
   public:
    explicit InnerUnknown(TerminalPlugin* aOwner) : mOwner(aOwner) {}
    qvp::com::HRESULT QueryInterface(const qvp::com::IID& aIid, void** aObject) override;
    uint32_t AddRef() override { return mRefs.Add(); }
    uint32_t Release() override;

   private:
    TerminalPlugin* mOwner;
    qvp::com::RefCount mRefs;
  };
  InnerUnknown mInner{this};
  qvp::com::IUnknown* mOuter;
  SerialPortSettings mSettings;
};

// A new settings page bound to aPlugin, with one reference; null when memory runs out.
terminal::ISettingsPage* CreateSettingsPage(TerminalPlugin* aPlugin);

}  // namespace comport
