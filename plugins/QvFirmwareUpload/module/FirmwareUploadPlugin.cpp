// The plug-in object with its one view, "Loader View", the class factory and the module's
// registration.
#include "FirmwareUploadPlugin.h"

#include <atomic>
#include <new>

#include <QIcon>
#include <QPixmap>
#include <QPointer>

#include "LoaderViewWindow.h"
#include "TerminalPluginModule.h"

namespace firmware {

using namespace qvp::com;
using namespace terminal;

namespace {

std::atomic<int32_t> gModuleLocks{0};  // live objects and server locks

class TerminalPlugin final : public ITerminalPlugin, public IViewProvider {
 public:
  explicit TerminalPlugin(IUnknown* aOuter) : mOuter(aOuter != nullptr ? aOuter : &mInner) { ++gModuleLocks; }
  ~TerminalPlugin() { --gModuleLocks; }
  IUnknown* Inner() { return &mInner; }

  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    return mOuter->QueryInterface(aIid, aObject);
  }
  uint32_t AddRef() override { return mOuter->AddRef(); }
  uint32_t Release() override { return mOuter->Release(); }
  HRESULT GetId(GUID* aId) override { return IdOut(kPluginId, aId); }
  HRESULT GetName(BSTR* aName) override { return NameOut(kPluginName, aName); }
  HRESULT GetViews(ObjectArray* aViews) override;

 private:
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(TerminalPlugin* aOwner) : mOwner(aOwner) {}
    HRESULT QueryInterface(const IID& aIid, void** aObject) override {
      if (aObject == nullptr) return E_POINTER;
      *aObject = nullptr;
      if (aIid == IID_IUnknown) {
        *aObject = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
      }
      if (aIid == IID_ITerminalObject || aIid == IID_ITerminalPlugin) {
        *aObject = static_cast<ITerminalPlugin*>(mOwner);
      } else if (aIid == IID_IViewProvider) {
        *aObject = static_cast<IViewProvider*>(mOwner);
      } else {
        return E_NOINTERFACE;
      }
      mOwner->AddRef();
      return S_OK;
    }
    uint32_t AddRef() override { return mRefs.Add(); }
    uint32_t Release() override {
      const uint32_t lLeft = mRefs.Drop();
      if (lLeft == 0) delete mOwner;
      return lLeft;
    }

   private:
    TerminalPlugin* mOwner;
    RefCount mRefs;
  };
  InnerUnknown mInner{this};
  IUnknown* mOuter;
};

// The view object: its window (made by Create, owned by the host's parent window) holds the logic;
// the object keeps the connection to hand it over when the window comes after Attach.
class FirmwareUploadView final : public ITerminalView {
 public:
  explicit FirmwareUploadView(TerminalPlugin* aPlugin) : mPlugin(aPlugin) {
    mPlugin->AddRef();
    ++gModuleLocks;
  }
  ~FirmwareUploadView() {
    mConnection.Reset();
    mPlugin->Release();
    --gModuleLocks;
  }
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aIid != IID_IUnknown && aIid != IID_ITerminalObject && aIid != IID_ITerminalWindow &&
        aIid != IID_ITerminalView)
      return E_NOINTERFACE;
    *aObject = static_cast<ITerminalView*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return mRefs.Add(); }
  uint32_t Release() override {
    const uint32_t lLeft = mRefs.Drop();
    if (lLeft == 0) delete this;
    return lLeft;
  }
  HRESULT GetId(GUID* aId) override { return IdOut(kViewId, aId); }
  HRESULT GetName(BSTR* aName) override { return NameOut(kViewName, aName); }
  HRESULT GetIcon(void** aIcon) override {
    if (aIcon == nullptr) return E_POINTER;
    // The view's small icon, kept by the module.
    static QIcon* sIcon = [] {
      QPixmap lPixmap(16, 16);
      lPixmap.fill(Qt::darkBlue);
      return new QIcon(lPixmap);
    }();
    *aIcon = sIcon;
    return S_OK;
  }
  HRESULT Create(QWidget* aParent, QWidget** aWindow) override {
    if (aWindow == nullptr) return E_POINTER;
    *aWindow = nullptr;
    auto* lWindow = new (std::nothrow) LoaderViewWindow(aParent);
    if (lWindow == nullptr || !lWindow->Logic().WorkerStarted()) {
      delete lWindow;
      return E_OUTOFMEMORY;
    }
    mWindow = lWindow;
    if (mConnection) lWindow->Logic().Attach(mConnection.Get());
    *aWindow = lWindow;
    return S_OK;
  }
  HRESULT Attach(ITerminalConnection* aConnection) override {
    mConnection = aConnection;
    if (mWindow) mWindow->Logic().Attach(aConnection);
    return S_OK;
  }
  HRESULT Stop() override {
    if (mWindow) mWindow->Logic().Stop();
    return S_OK;
  }
  HRESULT OnData(const DataRecord* aRecord) override {
    if (aRecord == nullptr) return E_INVALIDARG;
    if (aRecord->Data == nullptr) return E_POINTER;
    if (mWindow) mWindow->Logic().OnData(aRecord->Data, aRecord->Count, aRecord->Flag != 0);
    return S_OK;
  }
  HRESULT HostSlot10() override { return S_OK; }
  HRESULT HostSlot11() override { return S_OK; }
  HRESULT GetCommandState(uint32_t aCommand, uint32_t* aState) override {
    if (aState == nullptr) return E_POINTER;
    *aState = EditCommandState(aCommand, LoaderViewWindow::FocusedEdit(), *aState);
    return S_OK;
  }

 private:
  RefCount mRefs;
  TerminalPlugin* mPlugin;
  ComPtr<ITerminalConnection> mConnection;
  QPointer<LoaderViewWindow> mWindow;
};

HRESULT TerminalPlugin::GetViews(ObjectArray* aViews) {
  ITerminalView* lView = new (std::nothrow) FirmwareUploadView(this);
  if (lView != nullptr) lView->AddRef();
  return SingleObjectArray(lView, aViews);
}

PluginFactory<TerminalPlugin, gModuleLocks> gFactory;

PluginRegistration Registration() {
  PluginRegistration lPlugin;
  lPlugin.mClsid = CLSID_TerminalPlugin;
  lPlugin.mAppId = APPID_FirmwareUpload;
  lPlugin.mTypeLib = LIBID_FirmwareUpload;
  lPlugin.mDescription = "QvFirmwareUpload";
  lPlugin.mAppDescription = "VeskarTerminalQvFirmwareUpload";
  lPlugin.mTypeLibDescription = "QvFirmwareUpload 1.0 Type Library";
  lPlugin.mProgId = kProgId;
  lPlugin.mVersionIndependentProgId = kVersionIndependentProgId;
  lPlugin.mModulePath = qvp::ModuleFileName(reinterpret_cast<const void*>(&Registration));
  return lPlugin;
}

}  // namespace

}  // namespace firmware

QV_TERMINAL_PLUGIN_ENTRY_POINTS(firmware::gFactory, firmware::CLSID_TerminalPlugin, firmware::gModuleLocks,
                                firmware::Registration)
