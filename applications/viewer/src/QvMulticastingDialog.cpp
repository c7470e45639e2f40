// The multicast settings dialog.
#include "QvMulticastingDialog.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <cstdlib>

#include "QvMainSheet.h"

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using M = QvMulticastingDialogLogic;

const ControlSpec kMulticastingDialogTable[] = {
    {.mId = M::IDC_ENABLED, .mKind = ControlKind::kCheck, .mText = "Enabled", .mColumnSpan = 4},
    {.mKind = ControlKind::kLabel, .mText = "Address", .mRow = 1},
    {.mId = M::IDC_ADDRESS, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1},
    {.mId = M::IDC_ADDRESS_1, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 2},
    {.mId = M::IDC_ADDRESS_2, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 3},
    {.mId = M::IDC_ADDRESS_3, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 4},
    {.mId = M::IDC_MASTER,
     .mKind = ControlKind::kCheck,
     .mText = "This application is master",
     .mRow = 2,
     .mColumnSpan = 4},
    {.mId = M::IDC_DO_NOT_JOIN,
     .mKind = ControlKind::kCheck,
     .mText = "Do not join group (data sent to slaves only)",
     .mRow = 3,
     .mColumnSpan = 4},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 4, .mColumn = 2},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 4, .mColumn = 3},
};

// The help topic is derived from the dialog's id and the control's id together.
constexpr uint32_t MulticastHelpId(int aControl) {
  return qvp::ui::HelpContextId(M::IDD, uint32_t(aControl));
}

// The four address edits share the topic of the first, so help on any octet explains the whole
// address.
const qvp::ui::HelpIdPair kMulticastingHelpIds[] = {
    {M::IDC_ENABLED, MulticastHelpId(M::IDC_ENABLED)},
    {M::IDC_ADDRESS, MulticastHelpId(M::IDC_ADDRESS)},
    {M::IDC_ADDRESS_1, MulticastHelpId(M::IDC_ADDRESS)},
    {M::IDC_ADDRESS_2, MulticastHelpId(M::IDC_ADDRESS)},
    {M::IDC_ADDRESS_3, MulticastHelpId(M::IDC_ADDRESS)},
    {M::IDC_MASTER, MulticastHelpId(M::IDC_MASTER)},
    {M::IDC_DO_NOT_JOIN, MulticastHelpId(M::IDC_DO_NOT_JOIN)},
};

}  // namespace

std::span<const ControlSpec> QvMulticastingDialogLogic::GetControlTable() { return kMulticastingDialogTable; }

std::span<const qvp::ui::HelpIdPair> QvMulticastingDialogLogic::GetHelpIds() { return kMulticastingHelpIds; }

// Turns typed text into an octet inside the field's own range. Text without leading digits, such
// as an empty edit, gives the lower bound. The comparison runs on the wide value before it is
// narrowed: with an upper bound of 255, "300" gives 255, whereas narrowing first would give 44.
uint8_t QvMulticastingDialogLogic::ReadField(size_t aIndex, const std::string& aText) {
  char* lEnd = nullptr;
  const unsigned long lValue = std::strtoul(aText.c_str(), &lEnd, 10);
  if (lEnd == aText.c_str() || lValue < kFieldMin[aIndex]) return kFieldMin[aIndex];
  return lValue > kFieldMax[aIndex] ? kFieldMax[aIndex] : uint8_t(lValue);
}

// Sets the enabled states from the members, which hold the right values while the dialog opens.
// OnCommand uses the check boxes instead, because the members do not follow them until OnOK.
void QvMulticastingDialogLogic::Enable(qvp::ui::Controls& aControls) {
  for (int lId : kAddressFields) aControls.Enable(lId, m_bEnabled);
  aControls.Enable(IDC_MASTER, m_bEnabled);
  aControls.Enable(IDC_DO_NOT_JOIN, m_bMaster);
}

void QvMulticastingDialogLogic::InitDialog(qvp::ui::Controls& aControls) {
  // Whatever the caller passed, the group lies in 224.64.0.0/16.
  m_Address[0] = 224;
  m_Address[1] = 64;
  // The first two octets are the fixed ones set above; the last two are shown as the caller passed
  // them.
  for (size_t i = 0; i < kAddressFields.size(); ++i)
    aControls.SetText(kAddressFields[i], std::to_string(m_Address[i]));
  aControls.SetCheck(IDC_ENABLED, m_bEnabled);
  aControls.SetCheck(IDC_MASTER, m_bMaster);
  aControls.SetCheck(IDC_DO_NOT_JOIN, m_bDoNotJoin);
  Enable(aControls);
}

// Changes enabled states and leaves the members alone, so a dialog closed without OnOK keeps the
// flags it was opened with.
void QvMulticastingDialogLogic::OnCommand(qvp::ui::Controls& aControls, int aId) {
  if (aId == IDC_ENABLED) {
    const bool lOn = aControls.GetCheck(IDC_ENABLED);
    for (int lId : kAddressFields) aControls.Enable(lId, lOn);
    aControls.Enable(IDC_MASTER, lOn);
  } else if (aId == IDC_MASTER) {
    aControls.Enable(IDC_DO_NOT_JOIN, aControls.GetCheck(IDC_MASTER));
  }
}

// Reads every field whether or not it is enabled, so an address typed before "Enabled" was cleared
// is still stored.
void QvMulticastingDialogLogic::OnOK(const qvp::ui::Controls& aControls) {
  m_bEnabled = aControls.GetCheck(IDC_ENABLED);
  m_bMaster = aControls.GetCheck(IDC_MASTER);
  m_bDoNotJoin = aControls.GetCheck(IDC_DO_NOT_JOIN);
  // The index pairs an edit with its octet and its bounds, so kAddressFields, m_Address, kFieldMin
  // and kFieldMax must keep the same order.
  for (size_t i = 0; i < kAddressFields.size(); ++i)
    m_Address[i] = ReadField(i, aControls.GetText(kAddressFields[i]));
}

QvMulticastingDialog::QvMulticastingDialog(QWidget* aParent)
    : Dialog(QvMulticastingDialogLogic::GetControlTable(), "Multicasting", aParent) {}

bool QvMulticastingDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  // Each field takes up to three digits; its range applies as the address is read.
  for (int lId : QvMulticastingDialogLogic::kAddressFields) {
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), lId))) {
      lEdit->setMaxLength(3);
      // The edit is the validator's parent and deletes it. The pattern accepts an empty text so
      // that a field can be cleared while typing; ReadField later turns it into the lower bound.
      lEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), lEdit));
    }
  }
  mLogic.InitDialog(GetControls());
  qvp::ui::InstallContextHelp(GetWidget(), QvMulticastingDialogLogic::GetHelpIds(),
                              QvMainSheet::HelpFilePath());
  return true;
}

// The controls are read before the dialog is ended.
void QvMulticastingDialog::OnOK() {
  mLogic.OnOK(GetControls());
  EndDialog(qvp::ui::IDOK);
}

void QvMulticastingDialog::OnCommand(int aId) {
  // These two checks decide which other controls are usable, so they go to the logic; every other
  // id is left to the base class.
  if (aId == M::IDC_ENABLED || aId == M::IDC_MASTER) {
    mLogic.OnCommand(GetControls(), aId);
    return;
  }
  Dialog::OnCommand(aId);
}
