// The device's configuration dialog, and its registration with the device library.
#include "QvDeviceSheet.h"

#include <cstdlib>
#include <set>
#include <string>

#include <qvp/ui/application.h>

#include "QvDeviceDialogs.h"
#include "QvDeviceExtension.h"
#include "QvDeviceFinderDlg.h"
#include "QvErrorInfo.h"
#include "QvParameterRepositoryPage.h"
#include "QvPropertySheet.h"

namespace {

constexpr uint32_t kCameraLinkMediumDevice = 1027;

bool IsCameraLinkMedium(const QvDevice& aDevice) {
  return aDevice.HasParameter(kCameraLinkMediumDevice) && aDevice.GetParameterBool(kCameraLinkMediumDevice);
}

class Provider final : public QvDeviceDialogProvider {
 public:
  QvResult ShowDialog(QvDevice& aDevice, void* aParent) override {
    return QvShowDeviceDialog(aDevice, static_cast<QWidget*>(aParent));
  }
  QvResult AddPropertyPage(QvDevice& aDevice, void* aSheet) override {
    return QvAddDevicePages(aDevice, *static_cast<qvp::ui::PropertySheet*>(aSheet));
  }
  uint8_t GetI2CAddress(void*) override { return 0; }
  QvResult SelectDevice(QvDeviceFinder& aFinder, QvDeviceFinder::DeviceEntry& aEntry, void* aParent,
                        const char* aCaption) override {
    return QvRunDeviceFinderDialog(aFinder, aEntry, static_cast<QWidget*>(aParent), aCaption);
  }
};

Provider gProvider;
// Set on the user interface's thread only.
QvPropertySheet* gOpenSheet = nullptr;

// Loading the library registers its dialogs; unloading withdraws them.
struct Registration {
  Registration() { QvSetDeviceDialogProvider(&gProvider); }
  ~Registration() { QvSetDeviceDialogProvider(nullptr); }
} gRegistration;

}  // namespace

std::string QvDeviceDialogCaption(const QvDevice& aDevice) {
  std::string lCaption = "Configuration";
  if (aDevice.IsMulticastSlave()) lCaption += " - Multicast Slave";
  return lCaption;
}

QvResult QvAddDevicePages(QvDevice& aDevice, qvp::ui::PropertySheet& aSheet) {
  if (!IsCameraLinkMedium(aDevice)) {
    auto* lPage = new QvParameterRepositoryPage("Device Features");
    for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i) {
      if (QvDeviceExtension* lExtension = aDevice.GetExtensionByIndex(i))
        lPage->AddParameterRepository(lExtension);
    }
    if (lPage->GetParameterRepositoryCount() != 0) {
      aSheet.AddPage(lPage);
    } else {
      delete lPage;
    }
  }
  return QV_RESULT_OK;
}

QvResult QvShowDeviceDialog(QvDevice& aDevice, QWidget* aParent) {
  switch (qvp::ui::EnsureApplication()) {
    case qvp::ui::AppStatus::kReady:
      break;
    case qvp::ui::AppStatus::kWrongThread:
      return QV_FAIL(&aDevice, "The user interface runs on another thread", QV_RESULT_STATE_ERROR);
    case qvp::ui::AppStatus::kNoDisplay:
    case qvp::ui::AppStatus::kNotWidgets:
      return QV_FAIL(&aDevice, "No display is available for the user interface", QV_RESULT_NOT_SUPPORTED);
  }
  QvPropertySheet lSheet(QvDeviceDialogCaption(aDevice).c_str(), aParent, 0);
  // The view starts basic; the check box offers the advanced pages.
  lSheet.mAdvancedSwitch = true;
  QvAddDevicePages(aDevice, lSheet);
  QvPropertySheet* lOuter = gOpenSheet;
  gOpenSheet = &lSheet;
  const int lResult = lSheet.DoModal();
  gOpenSheet = lOuter;
  // Every page goes: those the basic view left out, which only the sheet's own list holds once it
  // opened, and those still in the sheet (all of them when it could not open).
  std::set<qvp::ui::PropertyPage*> lPages;
  for (int i = 0; qvp::ui::PropertyPage* lPage = lSheet.GetInternalPage(i); ++i) lPages.insert(lPage);
  for (int i = 0; i < lSheet.GetPageCount(); ++i) lPages.insert(lSheet.GetPage(i));
  for (qvp::ui::PropertyPage* lPage : lPages) delete lPage;
  return lResult == qvp::ui::IDOK ? 0 : 1;
}

QvPropertySheet* QvOpenDeviceSheet() { return gOpenSheet; }
