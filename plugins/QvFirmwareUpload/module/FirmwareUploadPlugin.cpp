// The plug-in object with its one view, "Loader View", the class factory and the module's
// registration.
#include "FirmwareUploadPlugin.h"

#include <atomic>
#include <new>
#include <string>
#include <utility>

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

class TerminalPlugin final : public AggregatablePlugin, public IViewProvider {
 public:
  explicit TerminalPlugin(IUnknown* aOuter)
      : AggregatablePlugin(aOuter, {kPluginId, kPluginName, &gModuleLocks}) {}

  QV_FORWARD_TO_PLUGIN_UNKNOWN
  HRESULT GetViews(ObjectArray* aViews) override;

 private:
  void* Interface(const IID& aIid) override {
    if (aIid == IID_IViewProvider) return static_cast<IViewProvider*>(this);
    return AggregatablePlugin::Interface(aIid);
  }
};

// The view object: its window (made by Create, owned by the host's parent window) holds the logic;
// the object keeps the connection to hand it over when the window comes after Attach.
class FirmwareUploadView final : public PluginPart<FirmwareUploadView, ITerminalView, TerminalPlugin> {
 public:
  explicit FirmwareUploadView(TerminalPlugin* aPlugin)
      : PluginPart(aPlugin, {kViewId, kViewName, &gModuleLocks}) {}
  ~FirmwareUploadView() { mConnection.Reset(); }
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
  ComPtr<ITerminalConnection> mConnection;
  QPointer<LoaderViewWindow> mWindow;
};

HRESULT TerminalPlugin::GetViews(ObjectArray* aViews) {
  return SingleObjectArray(NewObject<FirmwareUploadView>(this), aViews);
}

// What the module registers, its file being aModulePath.
PluginRegistration Registration(std::string aModulePath) {
  return {.mClsid = CLSID_TerminalPlugin,
          .mAppId = APPID_FirmwareUpload,
          .mTypeLib = LIBID_FirmwareUpload,
          .mDescription = "QvFirmwareUpload",
          .mAppDescription = "VeskarTerminalQvFirmwareUpload",
          .mTypeLibDescription = "QvFirmwareUpload 1.0 Type Library",
          .mProgId = kProgId,
          .mVersionIndependentProgId = kVersionIndependentProgId,
          .mModulePath = std::move(aModulePath)};
}

}  // namespace

}  // namespace firmware

QV_TERMINAL_PLUGIN_MODULE(firmware::TerminalPlugin, firmware::CLSID_TerminalPlugin, firmware::gModuleLocks,
                          firmware::Registration)
