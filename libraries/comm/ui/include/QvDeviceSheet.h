// The device's configuration dialog: its property sheet and the pages a device adds to a sheet.
#pragma once

#include <qvp/visibility.h>

#include <string>

#include "QvDevice.h"

namespace qvp::ui {
class PropertySheet;
}
class QWidget;
class QvPropertySheet;

// The caption of the device's dialog: "Configuration", with " - Multicast Slave" for a slave.
QV_INTERNAL std::string QvDeviceDialogCaption(const QvDevice& aDevice);
// The pages of the device, in the order of the sheet (see QvDevice::AddPropertyPage). Those that
// only the advanced view shows are marked advanced when the sheet is a QvPropertySheet.
QV_INTERNAL QvResult QvAddDevicePages(QvDevice& aDevice, qvp::ui::PropertySheet& aSheet);
// The modal dialog: 0 for OK, 1 otherwise; 26 without a display, 28 from another thread than the
// user interface's.
QV_INTERNAL QvResult QvShowDeviceDialog(QvDevice& aDevice, QWidget* aParent);
// The sheet of the device dialog that is open now (null when none is), for programs that list or
// draw it while it runs.
QV_INTERNAL QvPropertySheet* QvOpenDeviceSheet();
