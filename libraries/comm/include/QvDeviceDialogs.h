// How the device reaches its dialogs. The device library links no user-interface toolkit: its
// user-interface library (libQvComLibUi.so) registers a provider when it is loaded, and the device's
// dialog members load that library from the binaries folder at their first call without a provider.
#pragma once

#include <cstdint>

#include "QvDeviceFinder.h"
#include "QvTypes.h"

class QvDevice;
class QvGPIOControlBits;

class QvDeviceDialogProvider {
 public:
  virtual ~QvDeviceDialogProvider() = default;
  // A parent is a QWidget or null; a sheet a qvp::ui::PropertySheet; a page a qvp::ui::PropertyPage.
  virtual QvResult ShowDialog(QvDevice& aDevice, void* aParent) = 0;
  virtual QvResult AddPropertyPage(QvDevice& aDevice, void* aSheet) = 0;
  // The GPIO control page of the extension, added to the sheet.
  virtual QvResult AddGPIOControlPage(QvGPIOControlBits& aExtension, void* aSheet) = 0;
  // The I2C address a page of the provider shows (the page is the device's I2C page).
  virtual uint8_t GetI2CAddress(void* aPage) = 0;
  // The device finder dialog of QvDeviceFinder::SelectDevice: 0 with the chosen entry, else the code
  // recorded in the finder. A provider without it refuses (26).
  virtual QvResult SelectDevice(QvDeviceFinder& aFinder, QvDeviceFinder::DeviceEntry& aEntry, void* aParent,
                                const char* aCaption) {
    (void)aEntry;
    (void)aParent;
    (void)aCaption;
    return QV_FAIL(&aFinder, "The device finder dialog is not available", QV_RESULT_NOT_SUPPORTED);
  }
};

// The user-interface library registers itself (and null as it unloads). The provider is not owned.
QV_EXPORT void QvSetDeviceDialogProvider(QvDeviceDialogProvider* aProvider) noexcept;
// The registered provider, loading the user-interface library first when there is none; null when it
// cannot be loaded (the reason in the device's error record when a device is given).
QV_EXPORT QvDeviceDialogProvider* QvGetDeviceDialogProvider(const QvDevice* aDevice) noexcept;

// The dialog state a device keeps between dialogs: the I2C page of the last dialog (only compared,
// cleared by the page when it is destroyed) and the I2C device address it showed last.
struct QvDeviceDialogState {
  void* mI2CPage = nullptr;
  uint8_t mI2CAddress = 0;
};
