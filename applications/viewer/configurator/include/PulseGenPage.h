// CPulseGenPage: the "Triggering" page of the application's sheet. It has no controls of its own: it
// holds the trigger panel in its top left corner, the programmable and encoder delay panels side by
// side below it and the CC pulse generator panel below those, refuses to become active while the
// application holds no camera, and refreshes the trigger panel from the camera each time it becomes
// active.
#pragma once

#include <cstdint>
#include <memory>

#include <qvp/ui/property_sheet.h>

#include "QvTypes.h"

class CETEncDelayDlg;
class CETProgDelayDlg;
class CPulseGenDlg;
class CTabTrigger;

class QV_EXPORT CPulseGenPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = 158;
  static constexpr uint32_t HELP_CONTEXT = 158;

  CPulseGenPage();
  // Deletes the pulse generator, the programmable delay, the encoder delay and the trigger panel, in
  // this order.
  ~CPulseGenPage() override;

  // Makes the panels (each once) and places them; without a window they are headless stores.
  bool OnInitDialog() override;
  // Refused without a camera; otherwise the trigger panel re-reads the camera.
  bool OnSetActive() override;
  // Every help request on the page opens the page's own topic, whatever was asked for; one made
  // inside the pulse generator panel is the panel's.
  bool WinHelp(uint32_t aData, uint32_t aCommand) override;

  std::unique_ptr<CPulseGenDlg> m_pPulseGenDlg;
  std::unique_ptr<CTabTrigger> m_pTriggerTab;
  std::unique_ptr<CETProgDelayDlg> m_pProgDelayDlg;
  std::unique_ptr<CETEncDelayDlg> m_pEncDelayDlg;
};
