// What the kit's configuration dialogs share: the check that a dialog can be shown on this thread,
// the modal run of a settings sheet that then deletes every page it was given, and the sheet that is
// open now (for programs that list or draw it while it runs).
#pragma once

#include <qvp/visibility.h>

#include "QvTypes.h"

class QvErrorInterface;
class QvPropertySheet;

// QV_RESULT_OK when the user interface can run here; else 26 without a display (or without a
// widget application) and 28 from another thread than the user interface's, recorded in aObject.
QV_INTERNAL QvResult QvCheckDialogThread(const QvErrorInterface& aObject);
// Runs the sheet modally and deletes every page it was given, those the basic view left out
// included; answers IDOK, IDCANCEL or -1 as the sheet does.
QV_INTERNAL int QvRunSettingsSheet(QvPropertySheet& aSheet);
// The settings sheet open now (the innermost one), or null.
QV_INTERNAL QvPropertySheet* QvOpenSettingsSheet();
