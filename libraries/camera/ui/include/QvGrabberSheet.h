// The grabber's configuration dialog: its property sheet with the grabber's pages and the device's.
#pragma once

#include <qvp/visibility.h>

#include <string>

#include "QvGrabber.h"

class QWidget;

// "Configuration", with " - Multi-Target Slave" when the device is not the master of its data.
QV_INTERNAL std::string QvGrabberDialogCaption(const QvGrabber& aGrabber);
// The modal dialog: QV_RESULT_OK after OK, QV_RESULT_ABORTED otherwise; 26 without a display, 28
// from another thread than the user interface's.
QV_INTERNAL QvResult QvShowGrabberDialog(QvGrabber& aGrabber, QWidget* aParent);
