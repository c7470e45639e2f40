// qv-viewer-check --widgets: where every window of the application and every control in it are on the
// screen, printed whenever that changes, for a test that works the application with the pointer and
// the keys through the X server and must know where to click. Places only: nothing here works a control.
#pragma once

#include <QWidget>

// Prints the places every 100 ms while they change, until aOwner goes.
void WatchWidgetPlaces(QWidget* aOwner);
