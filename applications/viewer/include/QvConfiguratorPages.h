// What the application shell uses of the camera configurator: the triggering page, the configurator
// page, the camera information dialog and the camera reset dialog.
#pragma once

#include <qvp/ui/dialog.h>
#include <qvp/ui/property_sheet.h>

#include "ConfiguratorDialogs.h"
#include "ConfiguratorPage.h"
#include "PulseGenPage.h"
#include "QvTypes.h"
