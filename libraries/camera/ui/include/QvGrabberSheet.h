// The grabber's configuration dialog: its property sheet with the grabber's pages and the device's.
#pragma once

#include <string>

#include "QvGrabber.h"

class QWidget;

// "Configuration", with " - Multi-Target Slave" when the device is not the master of its data.
std::string QvGrabberDialogCaption(const QvGrabber& aGrabber);
// The modal dialog: QV_RESULT_OK after OK, QV_RESULT_ABORTED otherwise; 26 without a display, 28
// from another thread than the user interface's.
QvResult QvShowGrabberDialog(QvGrabber& aGrabber, QWidget* aParent);
