// CPulseGenPage: the "Triggering" page of the application's sheet. It has no controls of its own: it
// holds the trigger panel in its top left corner, refuses to become active while the application
// holds no camera, and refreshes the trigger panel from the camera each time it becomes active.
#pragma once

#include <cstdint>
#include <memory>

#include <qvp/ui/property_sheet.h>

#include "QvTypes.h"

class CTabTrigger;

class QV_EXPORT CPulseGenPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = 158;
  static constexpr uint32_t HELP_CONTEXT = 158;

  CPulseGenPage();
  ~CPulseGenPage() override;

  // Makes the trigger panel (once) and places it; without a window the panel is a headless store.
  bool OnInitDialog() override;
  // Refused without a camera; otherwise the trigger panel re-reads the camera.
  bool OnSetActive() override;
  // Every help request on the page asks for the page's own context; no help file ships, so it is
  // traced.
  void WinHelp(uint32_t aData, uint32_t aCommand);

  std::unique_ptr<CTabTrigger> m_pTriggerTab;
};
