// The GPIO control page: the table's widgets in a property page, the read timer while the page is
// active, and the clicks handed to the page's logic.
#include "QvGPIOControlPage.h"

#include "QvDevice.h"
#include "QvPropertySheet.h"

QvGPIOControlPage::QvGPIOControlPage(QvGPIOControlBits* aExtension)
    : qvp::ui::PropertyPage("GPIO Control Bits", gpiocontrol::Table()),
      mExtension(aExtension),
      mLogic(aExtension->GetDevice()) {}

bool QvGPIOControlPage::OnInitDialog() {
  const bool lResult = PropertyPage::OnInitDialog();
  mLogic.Init(GetControls());
  return lResult;
}

bool QvGPIOControlPage::OnSetActive() {
  SetTimer(gpiocontrol::kReadTimer, gpiocontrol::kReadPeriodMs);
  return PropertyPage::OnSetActive();
}

bool QvGPIOControlPage::OnKillActive() {
  if (!PropertyPage::OnKillActive()) return false;
  KillTimer(gpiocontrol::kReadTimer);
  return true;
}

void QvGPIOControlPage::OnTimer(uint32_t aId) {
  if (aId != gpiocontrol::kReadTimer) {
    PropertyPage::OnTimer(aId);
    return;
  }
  mLogic.Refresh(GetControls());
}

void QvGPIOControlPage::OnCommand(int aId) {
  if (!mLogic.OnCommand(GetControls(), aId)) PropertyPage::OnCommand(aId);
}

QvResult QvAddGPIOControlPage(QvGPIOControlBits& aExtension, qvp::ui::PropertySheet& aSheet) {
  auto* lPage = new QvGPIOControlPage(&aExtension);
  aSheet.AddPage(lPage);
  if (auto* lSheet = dynamic_cast<QvPropertySheet*>(&aSheet)) lSheet->SetAdvancedPage(lPage, true);
  return QV_RESULT_OK;
}
