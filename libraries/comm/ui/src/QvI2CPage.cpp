// The I2C page.
#include "QvI2CPage.h"

#include <cstdio>

#include <qvp/ui/message_box.h>

#include "QvDevice.h"
#include "QvDeviceDialogs.h"
#include "QvErrorInfo.h"
#include "port/PortLine.h"

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

namespace {

// Lets the user read or write one byte of an I2C device through the camera's I2C port. The table
// describes the controls, OnInitDialog fills them, and a button leads to Read or Write. Both parse
// their fields through ReadField before anything is sent, and report a refused transfer through
// ShowDeviceError.
constexpr uint32_t kI2CPort = QV_DEVICE_PORT_I2C;
constexpr int kAccessGroup = 1900;

// Entries with mGroup count rows inside the group box; the two buttons have none, so their row 1
// lies below the box.
const ControlSpec kI2CPageTable[] = {
    {.mId = kAccessGroup, .mKind = ControlKind::kGroup, .mText = "I2C Access", .mColumnSpan = 2},
    {.mKind = ControlKind::kLabel, .mText = "Master Address", .mGroup = kAccessGroup},
    {.mId = QvI2CPage::IDC_ADDRESS, .mKind = ControlKind::kEdit, .mColumn = 1, .mGroup = kAccessGroup},
    {.mKind = ControlKind::kLabel, .mText = "Address", .mRow = 1, .mGroup = kAccessGroup},
    {.mId = QvI2CPage::IDC_REGISTER,
     .mKind = ControlKind::kEdit,
     .mRow = 1,
     .mColumn = 1,
     .mGroup = kAccessGroup},
    {.mKind = ControlKind::kLabel, .mText = "Value", .mRow = 2, .mGroup = kAccessGroup},
    {.mId = QvI2CPage::IDC_VALUE,
     .mKind = ControlKind::kEdit,
     .mRow = 2,
     .mColumn = 1,
     .mGroup = kAccessGroup},
    {.mId = QvI2CPage::IDC_WRITE, .mKind = ControlKind::kButton, .mText = "&Write", .mRow = 1},
    {.mId = QvI2CPage::IDC_READ, .mKind = ControlKind::kButton, .mText = "&Read", .mRow = 1, .mColumn = 1},
};

// Two digits with a leading zero: 10 gives "0A" and 255 gives "FF", which fits the buffer with its
// terminator.
std::string Hex(uint8_t aByte) {
  char lText[4];
  std::snprintf(lText, sizeof(lText), "%02X", aByte);
  return lText;
}

}  // namespace

QvI2CPage::QvI2CPage(QvDevice* aDevice) : PropertyPage("I2C", kI2CPageTable), mDevice(aDevice) {}

QvI2CPage::~QvI2CPage() {
  QvDeviceDialogState& lState = mDevice->GetDialogState();
  // Clears the device's record only if it still names this page, so a page registered later stays
  // known. The device must outlive the page.
  if (lState.mI2CPage == static_cast<qvp::ui::PropertyPage*>(this)) lState.mI2CPage = nullptr;
}

bool QvI2CPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  qvp::ui::Controls& lControls = GetControls();
  // mAddress has to be set before the window opens, as QvAddDevicePages does right after
  // construction.
  lControls.SetText(IDC_ADDRESS, Hex(mAddress));
  lControls.SetText(IDC_REGISTER, "00");
  lControls.SetText(IDC_VALUE, "00");
  return true;
}

void QvI2CPage::OnCommand(int aId) {
  if (aId == IDC_READ) Read();
  if (aId == IDC_WRITE) Write();
}

// On bad text it tells the user and puts the focus on the field, so the caller only has to return.
bool QvI2CPage::ReadField(int aId, uint8_t& aByte) {
  if (portline::I2CField(GetControls().GetText(aId), aByte)) return true;
  qvp::ui::MessageBox(GetWidget(), portline::kI2CFieldError);
  GetControls().SetFocus(aId);
  return false;
}

void QvI2CPage::ShowDeviceError() {
  QvErrorInfo lInfo{};
  mDevice->GetErrorInfo(&lInfo);
  qvp::ui::MessageBox(GetWidget(), lInfo.mMessage);
}

void QvI2CPage::Read() {
  uint8_t lAddress = 0;
  uint8_t lRegister = 0;
  if (!ReadField(IDC_ADDRESS, lAddress) || !ReadField(IDC_REGISTER, lRegister)) return;
  // The register number goes out first as a one-byte write; the answer is then one byte from the
  // same address.
  if (mDevice->SendCommand(kI2CPort, &lRegister, 1, lAddress) != QV_RESULT_OK) {
    ShowDeviceError();
    return;
  }
  uint8_t lValue = 0;
  uint32_t lSize = 1;
  if (mDevice->ReceiveAnswer(kI2CPort, &lValue, lSize, lAddress, 0) != QV_RESULT_OK) {
    ShowDeviceError();
    return;
  }
  GetControls().SetText(IDC_VALUE, Hex(lValue));
}

void QvI2CPage::Write() {
  uint8_t lBytes[2] = {};
  uint8_t lAddress = 0;
  // The chain stops at the first bad field, so one message appears and nothing is sent.
  if (!ReadField(IDC_ADDRESS, lAddress) || !ReadField(IDC_REGISTER, lBytes[0]) ||
      !ReadField(IDC_VALUE, lBytes[1]))
    return;
  // Register and value travel in one command, in that order.
  if (mDevice->SendCommand(kI2CPort, lBytes, 2, lAddress) != QV_RESULT_OK) ShowDeviceError();
}
