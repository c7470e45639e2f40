// The serial port bridge's settings dialog.
#include "QvSerialConfigDialog.h"

#include <cstdio>

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using S = QvSerialConfigDialogLogic;

// These ids tie a table entry to its group box. Rows and columns of grouped entries count inside
// the group: "Baud Rate" is row 0 of the device group, while the system group itself is row 1 of
// the dialog.
constexpr int kDeviceGroup = 2001;
constexpr int kSystemGroup = 2002;

const ControlSpec kSerialConfigDialogTable[] = {
    {.mId = kDeviceGroup,
     .mKind = ControlKind::kGroup,
     .mText = "Device Serial Port Configuration",
     .mColumnSpan = 2},
    {.mKind = ControlKind::kLabel, .mText = "Baud Rate", .mGroup = kDeviceGroup},
    {.mId = S::IDC_BAUD_RATE, .mKind = ControlKind::kDropDownList, .mColumn = 1, .mGroup = kDeviceGroup},
    {.mKind = ControlKind::kLabel, .mText = "Parity", .mRow = 1, .mGroup = kDeviceGroup},
    {.mId = S::IDC_PARITY,
     .mKind = ControlKind::kDropDownList,
     .mRow = 1,
     .mColumn = 1,
     .mGroup = kDeviceGroup},
    {.mKind = ControlKind::kLabel, .mText = "Bits", .mRow = 2, .mGroup = kDeviceGroup},
    {.mId = S::IDC_BITS,
     .mKind = ControlKind::kDropDownList,
     .mRow = 2,
     .mColumn = 1,
     .mGroup = kDeviceGroup},
    {.mKind = ControlKind::kLabel, .mText = "Stop", .mRow = 3, .mGroup = kDeviceGroup},
    {.mId = S::IDC_STOP,
     .mKind = ControlKind::kDropDownList,
     .mRow = 3,
     .mColumn = 1,
     .mGroup = kDeviceGroup},
    {.mId = kSystemGroup,
     .mKind = ControlKind::kGroup,
     .mText = "System Serial Port Configuration",
     .mRow = 1,
     .mColumnSpan = 2},
    {.mKind = ControlKind::kLabel, .mText = "Port", .mGroup = kSystemGroup},
    {.mId = S::IDC_PORT, .mKind = ControlKind::kDropDownList, .mColumn = 1, .mGroup = kSystemGroup},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 1},
};

// m_nBaudRate is an index into this table, so index 4 means 38400. Inserting or reordering rates
// changes the meaning of indices already held.
constexpr uint32_t kBaudRates[] = {9600, 14400, 19200, 28800, 38400, 57600, 115200};

// Pairs a drop-down list with the member that holds its selected index, so that filling and
// reading can loop over the same table.
struct List {
  int mId;
  int32_t S::*mField;
};
constexpr List kLists[] = {{S::IDC_BAUD_RATE, &S::m_nBaudRate},
                           {S::IDC_PARITY, &S::m_nParity},
                           {S::IDC_BITS, &S::m_nDataBits},
                           {S::IDC_STOP, &S::m_nStopBits},
                           {S::IDC_PORT, &S::m_nPort}};

}  // namespace

std::span<const ControlSpec> QvSerialConfigDialogLogic::GetControlTable() { return kSerialConfigDialogTable; }

// An index outside the table, such as a negative one for no selection, falls back to 9600.
uint32_t QvSerialConfigDialogLogic::GetBaudRate() const {
  return m_nBaudRate >= 0 && m_nBaudRate < int32_t(std::size(kBaudRates)) ? kBaudRates[m_nBaudRate] : 9600;
}

// Joins data bits, parity letter, stop bits and rate: 8, 'N', 1 and 9600 give "8N1-9600". snprintf
// cuts the text to the buffer if it would not fit.
std::string QvSerialConfigDialogLogic::GetConfigText() const {
  char lText[32];
  std::snprintf(lText, sizeof(lText), "%u%c%u-%u", GetDataBits(), GetParity(), GetStopBits(), GetBaudRate());
  return lText;
}

// Emptying the lists first keeps a second call from doubling the entries, and the selections come
// last because an index needs its entry to exist.
void QvSerialConfigDialogLogic::InitDialog(qvp::ui::Controls& aControls) {
  for (const List& lList : kLists) aControls.ResetContent(lList.mId);
  for (uint32_t lRate : kBaudRates) aControls.AddString(IDC_BAUD_RATE, std::to_string(lRate));
  // The order of these strings fixes what the stored indices mean: parity 1 is "Odd", and data
  // bits 1 is "8".
  for (const char* lParity : {"None", "Odd", "Even"}) aControls.AddString(IDC_PARITY, lParity);
  for (const char* lBits : {"7", "8"}) aControls.AddString(IDC_BITS, lBits);
  for (const char* lStop : {"1", "2"}) aControls.AddString(IDC_STOP, lStop);
  // Entries are numbered from 1 but indexed from 0, so m_nPort 0 stands for "COM 1".
  for (int i = 1; i <= 16; ++i) aControls.AddString(IDC_PORT, "COM " + std::to_string(i));
  for (const List& lList : kLists) aControls.SetCurSel(lList.mId, this->*lList.mField);
}

// Stores the selected indices, not the values shown; the getters translate them.
void QvSerialConfigDialogLogic::OnOK(const qvp::ui::Controls& aControls) {
  for (const List& lList : kLists) this->*lList.mField = aControls.GetCurSel(lList.mId);
}

QvSerialConfigDialog::QvSerialConfigDialog(QWidget* aParent)
    : Dialog(QvSerialConfigDialogLogic::GetControlTable(), "Serial Port Configuration", aParent) {}

bool QvSerialConfigDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  mLogic.InitDialog(GetControls());
  return true;
}

void QvSerialConfigDialog::OnOK() {
  // The selections are read before the dialog is ended.
  mLogic.OnOK(GetControls());
  EndDialog(qvp::ui::IDOK);
}
