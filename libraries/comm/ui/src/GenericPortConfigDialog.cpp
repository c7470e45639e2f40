// The port configuration dialog.
#include "GenericPortConfigDialog.h"

#include <qvp/ui/message_box.h>

#include "QvDevice.h"
#include "QvErrorInfo.h"

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using D = GenericPortConfigDialog;

namespace {

// Lays out a one-field dialog and decides when OK may close it. The typed text goes from the edit
// field through DoDataExchange into mConfig, from there to the port as a trial, and reaches
// EndDialog only if the device took it. After a refusal the dialog stays open with the focus back
// on the field.
const ControlSpec kTable[] = {
    {.mId = D::IDC_CONFIG, .mKind = ControlKind::kEdit, .mColumnSpan = 2},
    {.mId = D::IDC_FORMAT, .mKind = ControlKind::kButton, .mText = "Format...", .mColumn = 2},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 1},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 1, .mColumn = 1},
};

}  // namespace

GenericPortConfigDialog::GenericPortConfigDialog(QvDevice* aDevice, uint32_t aPort, QWidget* aParent)
    : Dialog(kTable, "Port Configuration", aParent), mDevice(aDevice), mPort(aPort) {}

void GenericPortConfigDialog::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  aExchange.Text(IDC_CONFIG, mConfig);
}

void GenericPortConfigDialog::OnOK() {
  if (!UpdateData(true)) return;
  // The device takes no empty configuration text.
  if (mConfig.empty()) {
    qvp::ui::MessageBox(GetWidget(), "The port configuration must not be empty");
    GetControls().SetFocus(IDC_CONFIG);
    return;
  }
  // The port keeps its configuration: the text is tried, then the old one goes back whatever the try
  // gave.
  QvString lPrevious;
  mDevice->GetPortConfig(mPort, lPrevious);
  const QvResult lTried = mDevice->ConfigPort(mPort, QvString(mConfig.c_str()));
  // The error is fetched before the old configuration goes back, so that the message belongs to
  // the trial and not to the restoring call.
  QvErrorInfo lError{};
  if (lTried != QV_RESULT_OK) mDevice->GetErrorInfo(&lError);
  // Without a previous text there is nothing to put back, since ConfigPort takes no empty one.
  if (!lPrevious.empty()) mDevice->ConfigPort(mPort, lPrevious);
  if (lTried != QV_RESULT_OK) {
    qvp::ui::MessageBox(GetWidget(), lError.mMessage);
    GetControls().SetFocus(IDC_CONFIG);
    return;
  }
  EndDialog(qvp::ui::IDOK);
}

void GenericPortConfigDialog::OnCommand(int aId) {
  // The format text is only shown; neither mConfig nor the port changes.
  if (aId == IDC_FORMAT) {
    qvp::ui::MessageBox(GetWidget(), mFormat.c_str());
    return;
  }
  Dialog::OnCommand(aId);
}
