// The plug-in object and what its transports and pages share with it.
#pragma once

#include <atomic>

#include <qvp/com/interfaces.h>

#include "TerminalPluginModule.h"

#include "SerialDllBridge.h"

namespace serialdll {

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

  // The block of a transport kind; null for a kind without one.
  CameraLinkSettings* Settings(int aKind) { return aKind == 0 || aKind == 1 ? &mSettings[aKind] : nullptr; }

 private:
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
  SettingsBlocks mSettings;
};

// A new settings page of aKind bound to aPlugin, with one reference; null when memory runs out.
terminal::ISettingsPage* CreateSettingsPage(TerminalPlugin* aPlugin, int aKind);

}  // namespace serialdll
