// The filter's property page: the configuration file (taking effect at the next creation of the
// filter), the row order (at the next sample), the camera class, the image size and a help line.
#pragma once

#include <qvp/visibility.h>

#include <memory>
#include <string>

#include "CameraHost.h"
#include "DShowBase.h"

class QWidget;

using HRESULT = qvp::com::HRESULT;

class QV_INTERNAL CorvelSourcePropertyPage : public dsbase::CountedObject, public dsbase::IPropertyPage {
 public:
  // Control identifiers of the page's dialog.
  static constexpr int IDC_CONFIG_PATH = 1002;
  static constexpr int IDC_HELP_LINE = 1003;
  static constexpr int IDC_CAMERA_CLASS = 1004;
  static constexpr int IDC_IMAGE_SIZE = 1005;
  static constexpr int IDC_BROWSE = 1006;
  static constexpr int IDC_ROW_ORDER = 1009;

  // The class factory's creation function.
  static dsbase::CountedObject* CreateInstance(HRESULT* aResult);

  CorvelSourcePropertyPage();
  ~CorvelSourcePropertyPage() override;

  HRESULT QueryInterface(const dsbase::IID& aIid, void** aObject) override;
  uint32_t AddRef() override { return dsbase::CountedObject::AddRef(); }
  uint32_t Release() override { return dsbase::CountedObject::Release(); }
  // The site's side: the first object is the filter (none: the page lets go of it).
  HRESULT SetObjects(uint32_t aCount, qvp::com::IUnknown** aObjects) override;
  QWidget* PageWindow() override { return Window(); }

  // The object the page edits (the filter); E_POINTER for none.
  HRESULT OnConnect(qvp::com::IUnknown* aObject);
  HRESULT OnDisconnect();
  // Makes the page's window inside aParent and fills it from the host.
  HRESULT Activate(QWidget* aParent) override;
  HRESULT Deactivate() override;
  // A command of the page's controls, as the dialog sends it.
  void OnReceiveMessage(int aControlId);
  HRESULT OnApplyChanges();
  HRESULT Apply() override;
  HRESULT IsPageDirty() override { return mDirty ? qvp::com::S_OK : qvp::com::S_FALSE; }
  // Told when the page becomes dirty (the page site).
  void SetPageSite(std::function<void()> aOnDirty) { mOnDirty = std::move(aOnDirty); }
  const char* Title() const { return "Corvel"; }
  QWidget* Window() const;

 private:
  class View;
  void SetDirty();
  std::shared_ptr<SourceCameraHost> mHost;
  std::unique_ptr<View> mView;
  bool mDirty = false;
  std::function<void()> mOnDirty;
};
