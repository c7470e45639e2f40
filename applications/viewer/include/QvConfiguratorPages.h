// What the application shell uses of the camera configurator: the triggering page (in its least form
// until the triggering work replaces it), the configurator page, the camera information dialog and
// the camera reset dialog.
#pragma once

#include <qvp/ui/dialog.h>
#include <qvp/ui/property_sheet.h>

#include "ConfiguratorDialogs.h"
#include "ConfiguratorPage.h"
#include "QvTypes.h"

// The "Triggering" page.
class CPulseGenPage : public qvp::ui::PropertyPage {
 public:
  CPulseGenPage();
  ~CPulseGenPage() override;
};
