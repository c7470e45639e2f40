// The device's configuration dialog, and its registration with the device library.
#include "QvDeviceSheet.h"

#include <cstdlib>
#include <string>

#include <qvp/ui/application.h>

#include "DeviceParameterIDs.h"
#include "QvCameraFreeFormPage.h"
#include "QvDeviceDialogs.h"
#include "QvDeviceExtension.h"
#include "QvDeviceFinderDlg.h"
#include "QvErrorInfo.h"
#include "QvGPIOControlPage.h"
#include "QvI2CPage.h"
#include "QvParameterRepositoryPage.h"
#include "QvPropertySheet.h"
#include "QvSettingsDialog.h"

namespace {

// Fills a property sheet with the pages a device can support and offers this to the device library
// through a provider object. A static object hands the provider over when the library loads.
// ShowDialog leads to QvShowDeviceDialog, which checks the thread, creates a sheet, has
// QvAddDevicePages fill it and runs it; AddPropertyPage uses the same function for a sheet the
// caller owns. Extensions, ports, the multicast role and one environment variable decide which
// pages appear.
bool IsCameraLinkMedium(const QvDevice& aDevice) {
  // The presence test comes first, so a device without this parameter is never asked for its value
  // and counts as not medium.
  return aDevice.HasParameter(device_parameter::CAMERA_LINK_MEDIUM_DEVICE) &&
         aDevice.GetParameterBool(device_parameter::CAMERA_LINK_MEDIUM_DEVICE);
}

// The pages that only the advanced view shows, in the kit's own sheet.
void AddAdvancedPage(qvp::ui::PropertySheet& aSheet, qvp::ui::PropertyPage* aPage) {
  aSheet.AddPage(aPage);
  // In a sheet of any other type the cast gives null and the page stays an ordinary one.
  if (auto* lSheet = dynamic_cast<QvPropertySheet*>(&aSheet)) lSheet->SetAdvancedPage(aPage, true);
}

// Stops at the first port available. The I2C port is not in the list, so a device that offers only
// that one gets no free-form page.
bool OffersPorts(QvDevice& aDevice) {
  for (uint32_t lPort : {QV_DEVICE_PORT_SERIAL_0, QV_DEVICE_PORT_SERIAL_1, QV_DEVICE_PORT_BULK_0,
                         QV_DEVICE_PORT_BULK_1, QV_DEVICE_PORT_BULK_2, QV_DEVICE_PORT_BULK_3}) {
    if (aDevice.IsPortAvailable(lPort)) return true;
  }
  return false;
}

// The interface passes widgets and sheets as void*, and static_cast does not check them. Callers
// must pass exactly a QWidget* or a qvp::ui::PropertySheet*; a pointer to a derived class has to
// be converted to that base first.
class Provider final : public QvDeviceDialogProvider {
 public:
  QvResult ShowDialog(QvDevice& aDevice, void* aParent) override {
    return QvShowDeviceDialog(aDevice, static_cast<QWidget*>(aParent));
  }
  QvResult AddPropertyPage(QvDevice& aDevice, void* aSheet) override {
    return QvAddDevicePages(aDevice, *static_cast<qvp::ui::PropertySheet*>(aSheet));
  }
  QvResult AddGPIOControlPage(QvGPIOControlBits& aExtension, void* aSheet) override {
    return QvAddGPIOControlPage(aExtension, *static_cast<qvp::ui::PropertySheet*>(aSheet));
  }
  uint8_t GetI2CAddress(void* aPage) override {
    // Goes back to PropertyPage* first, the type under which the page was stored, and only then
    // tests for the I2C page. Null or another kind of page gives 0.
    auto* lPage = dynamic_cast<QvI2CPage*>(static_cast<qvp::ui::PropertyPage*>(aPage));
    return lPage != nullptr ? lPage->mAddress : 0;
  }
  QvResult SelectDevice(QvDeviceFinder& aFinder, QvDeviceFinder::DeviceEntry& aEntry, void* aParent,
                        const char* aCaption) override {
    return QvRunDeviceFinderDialog(aFinder, aEntry, static_cast<QWidget*>(aParent), aCaption);
  }
};

// Defined before gRegistration, so it is constructed earlier and destroyed later than the object
// that publishes its address.
Provider gProvider;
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
    // A page without repositories is not handed to the sheet, so it has to be deleted here.
    if (lPage->GetParameterRepositoryCount() != 0) {
      aSheet.AddPage(lPage);
    } else {
      delete lPage;
    }
  }
  const bool lSlave = aDevice.IsMulticastSlave();

  // The GPIO control bits add their own page; a multicast slave may only look.
  if (!lSlave && aDevice.HasExtension(QvGPIOControlBits::ID)) {
    if (auto* lBits = dynamic_cast<QvGPIOControlBits*>(aDevice.GetExtension(QvGPIOControlBits::ID)))
      lBits->AddPropertyPage(&aSheet);
  }
  if (!lSlave && !aDevice.IsSystemSerialPortEnabled() && OffersPorts(aDevice))
    AddAdvancedPage(aSheet, new QvCameraFreeFormPage(&aDevice));
  // Only the variable's existence counts; an empty value shows the page too.
  if (std::getenv("QV_SHOW_I2C") != nullptr && !lSlave && aDevice.IsPortAvailable(QV_DEVICE_PORT_I2C)) {
    auto* lPage = new QvI2CPage(&aDevice);
    QvDeviceDialogState& lState = aDevice.GetDialogState();
    lPage->mAddress = lState.mI2CAddress;
    // Stored as PropertyPage* because GetI2CAddress and the page's destructor both rely on that
    // exact pointer. The destructor clears the field again.
    lState.mI2CPage = static_cast<qvp::ui::PropertyPage*>(lPage);
    AddAdvancedPage(aSheet, lPage);
  }
  return QV_RESULT_OK;
}

QvResult QvShowDeviceDialog(QvDevice& aDevice, QWidget* aParent) {
  // Runs before any widget is created; a refusal goes back to the caller unchanged.
  if (const QvResult lReady = QvCheckDialogThread(aDevice); lReady != QV_RESULT_OK) return lReady;
  QvPropertySheet lSheet(QvDeviceDialogCaption(aDevice).c_str(), aParent, 0);
  // The view starts basic; the check box offers the advanced pages.
  lSheet.mAdvancedSwitch = true;
  QvAddDevicePages(aDevice, lSheet);
  return QvRunSettingsSheet(lSheet) == qvp::ui::IDOK ? 0 : 1;
}

QvPropertySheet* QvOpenDeviceSheet() { return QvOpenSettingsSheet(); }
