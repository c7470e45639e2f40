// QvGPIOControlPage: the page "GPIO Control Bits" of the device's GPIO control bits extension. It shows
// the device's 16 inputs and 16 control bits, read five times a second while it is the active page,
// and sets or clears the first four control bits, optionally as a broadcast.
#pragma once

#include <qvp/visibility.h>

#include <qvp/ui/property_sheet.h>

#include "gpio/GPIOControlLogic.h"
#include "QvGPIOControlBits.h"

class QV_INTERNAL QvGPIOControlPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = gpiocontrol::IDD_GPIO_CONTROL;

  // The extension is not owned; it outlives the page.
  explicit QvGPIOControlPage(QvGPIOControlBits* aExtension);
  QvGPIOControlBits* GetExtension() const { return mExtension; }

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  void OnTimer(uint32_t aId) override;

 protected:
  void OnCommand(int aId) override;

 private:
  QvGPIOControlBits* mExtension;
  gpiocontrol::GPIOControlLogic mLogic;
};

// A new page for the extension, added to the sheet and, in a QvPropertySheet, marked advanced. The
// sheet's owner deletes it.
QV_INTERNAL QvResult QvAddGPIOControlPage(QvGPIOControlBits& aExtension, qvp::ui::PropertySheet& aSheet);
