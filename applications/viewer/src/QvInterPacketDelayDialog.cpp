// The inter-packet delay calculator and its dialog.
#include "QvInterPacketDelayDialog.h"

#include <QLineEdit>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <qvp/ui/controls.h>

#include "DeviceParameterIDs.h"
#include "QvApp.h"
#include "QvImageBuffer.h"

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using D = QvInterPacketDelayDialog;

// Works out how long a camera must wait between packets so that a given data rate spreads evenly
// over the link, and shows the figures in a modal-style form. The arithmetic sits in a free
// function that touches no controls. The dialog feeds it the typed rate, the chosen link speed,
// the packet size and the image buffer's capacity, then copies the result into its members and
// refreshes the fields from them. A change of the rate or the link speed starts this again, and
// the rate is kept in the application's profile between uses.
const ControlSpec kDelayTable[] = {
    {.mKind = ControlKind::kLabel, .mText = "Total Data Rate (bytes/s)"},
    {.mId = D::IDC_DATA_RATE, .mKind = ControlKind::kEdit, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Frames per second", .mRow = 1},
    {.mId = D::IDC_FRAMES_PER_SECOND, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Packet Size", .mRow = 2},
    {.mId = D::IDC_PACKET_SIZE, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Packets per second", .mRow = 3},
    {.mId = D::IDC_PACKETS_PER_SECOND, .mKind = ControlKind::kEdit, .mRow = 3, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Link Speed", .mRow = 4},
    {.mId = D::IDC_LINK_SPEED, .mKind = ControlKind::kDropDownList, .mRow = 4, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Time per packet", .mRow = 5},
    {.mId = D::IDC_TIME_PER_PACKET, .mKind = ControlKind::kEdit, .mRow = 5, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Packet transmit time", .mRow = 6},
    {.mId = D::IDC_PACKET_TRANSMIT_TIME, .mKind = ControlKind::kEdit, .mRow = 6, .mColumn = 1},
    {.mKind = ControlKind::kLabel, .mText = "Inter-Packet Delay", .mRow = 7},
    {.mId = D::IDC_INTER_PACKET_DELAY, .mKind = ControlKind::kEdit, .mRow = 7, .mColumn = 1},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 8},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 8, .mColumn = 1},
};

// The list index of a speed is also its index in kNsPerByte, so both arrays must keep the same
// order and length.
constexpr const char* kLinkSpeeds[] = {"Wired 10 mbits/s", "Wired 100 mbits/s", "Wired 1000 mbits/s"};
// Ten bit times a byte.
constexpr double kNsPerByte[] = {1000, 100, 10};
constexpr const char* kRateValue = "mDataRateVal";

}  // namespace

// Takes the time available per packet, subtracts the time the link needs to send it, and converts
// the gap to units of 30 ns, rounded up. At 50000000 bytes/s with 1000-byte packets on the fastest
// link, 20000 ns less 10000 ns leaves 10000 ns, which gives 334.
InterPacketDelayResult ComputeInterPacketDelay(const InterPacketDelayInput& aInput) {
  InterPacketDelayResult lResult;
  if (aInput.mDataRate == 0) return lResult;
  // An index outside 0 to 2 would read beyond kNsPerByte.
  if (aInput.mLinkSpeed < 0 || aInput.mLinkSpeed > 2) return lResult;
  const double lRate = aInput.mDataRate;
  lResult.mFramesPerSecond = aInput.mFrameBytes != 0 ? lRate / aInput.mFrameBytes : 0.0;
  lResult.mPacketTransmitTime = kNsPerByte[aInput.mLinkSpeed] * aInput.mPacketSize;
  lResult.mPacketsPerSecond = aInput.mPacketSize != 0 ? lRate / aInput.mPacketSize : 0.0;
  // A packet size of 0 makes this infinite, which ends in the capped branch below.
  lResult.mTimePerPacket = 1000000000.0 / lResult.mPacketsPerSecond;
  // Compared before it becomes an integer: a very low rate gives a delay far above 32 bits.
  const double lDelay = std::ceil((lResult.mTimePerPacket - lResult.mPacketTransmitTime) * (1.0 / 30));
  lResult.mComputed = true;
  // Rounding up comes first, so a shortfall of less than 30 ns counts as a delay of 0 without the
  // warning.
  if (lDelay < 0) {
    lResult.mInterPacketDelay = 0;
    lResult.mText = "0, Data rate > link speed!";
  } else if (lDelay < 65536) {
    lResult.mInterPacketDelay = uint16_t(lDelay);
    lResult.mText = std::to_string(lResult.mInterPacketDelay);
  } else {
    lResult.mInterPacketDelay = 65535;
    lResult.mText = "65535, but computed higher!";
  }
  return lResult;
}

// The image buffer is borrowed: it may be null, and otherwise must outlive every calculation.
QvInterPacketDelayDialog::QvInterPacketDelayDialog(QvImageBuffer* aImageBuffer, uint32_t aPacketSize,
                                                   uint32_t, QWidget* aParent)
    : Dialog(kDelayTable, "Compute Inter-Packet Delay", aParent),
      mPacketSize(aPacketSize),
      mImageBuffer(aImageBuffer) {
  if (QvApp* lApp = QvApp::Get()) mDataRateVal = int32_t(lApp->GetProfileInt(kSection, kRateValue, 0));
}

// Runs however the dialog was closed, so the last rate parsed is stored after Cancel too.
QvInterPacketDelayDialog::~QvInterPacketDelayDialog() {
  if (QvApp* lApp = QvApp::Get()) lApp->WriteProfileInt(kSection, kRateValue, mDataRateVal);
}

// The data rate and the delay are left out: Compute reads the one and writes the other as text, so
// a refresh never rewrites the field being typed in.
void QvInterPacketDelayDialog::DoDataExchange(qvp::ui::DataExchange& aExchange) {
  aExchange.Double(IDC_FRAMES_PER_SECOND, mFramesPerSecond, -1e300, 1e300);
  int lPacketSize = int(mPacketSize);
  // The range of the configuration entry the packet size comes from, whose largest size is 16224.
  aExchange.Int(IDC_PACKET_SIZE, lPacketSize, int(packet_size::MIN), int(packet_size::MAX));
  aExchange.Double(IDC_PACKETS_PER_SECOND, mPacketsPerSecond, -1e300, 1e300);
  aExchange.Double(IDC_TIME_PER_PACKET, mTimePerPacket, -1e300, 1e300);
  aExchange.Double(IDC_PACKET_TRANSMIT_TIME, mPacketTransmitTime, -1e300, 1e300);
  // Leaving here keeps the packet size and link speed members as they were when a field is
  // rejected.
  if (aExchange.Failed()) return;
  if (aExchange.IsSaving()) {
    mPacketSize = uint32_t(lPacketSize);
    mLinkSpeed = GetControls().GetCurSel(IDC_LINK_SPEED);
  } else {
    GetControls().SetCurSel(IDC_LINK_SPEED, mLinkSpeed);
  }
}

bool QvInterPacketDelayDialog::OnInitDialog() {
  qvp::ui::Controls& lControls = GetControls();
  // The entries must exist before DoDataExchange selects one by its index.
  lControls.ResetContent(IDC_LINK_SPEED);
  for (const char* lSpeed : kLinkSpeeds) lControls.AddString(IDC_LINK_SPEED, lSpeed);
  Dialog::OnInitDialog();
  for (int lId : {IDC_FRAMES_PER_SECOND, IDC_PACKET_SIZE, IDC_PACKETS_PER_SECOND, IDC_TIME_PER_PACKET,
                  IDC_PACKET_TRANSMIT_TIME, IDC_INTER_PACKET_DELAY})
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), lId)))
      lEdit->setReadOnly(true);
  if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), IDC_DATA_RATE)))
    QObject::connect(lEdit, &QLineEdit::textChanged, GetWidget(), [this] { Compute(); });
  // Set ahead of the rate, so that this number cannot overwrite a text Compute produces in
  // response to it.
  lControls.SetText(IDC_INTER_PACKET_DELAY, std::to_string(mInterPacketDelay));
  // The unsigned cast restores rates above the signed range: 3000000000 is held as -1294967296 and
  // shown as 3000000000 again.
  if (mDataRateVal != 0) lControls.SetText(IDC_DATA_RATE, std::to_string(uint32_t(mDataRateVal)));
  return true;
}

void QvInterPacketDelayDialog::OnCommand(int aId) {
  if (aId == IDC_LINK_SPEED) {
    Compute();
    return;
  }
  Dialog::OnCommand(aId);
}

void QvInterPacketDelayDialog::Compute() {
  if (!HasWindow()) return;
  qvp::ui::Controls& lControls = GetControls();
  // Text that does not start with a number gives 0, which yields no result.
  mDataRateVal = int32_t(std::atol(lControls.GetText(IDC_DATA_RATE).c_str()));
  InterPacketDelayInput lInput;
  lInput.mDataRate = mDataRateVal;
  lInput.mFrameBytes = mImageBuffer != nullptr ? mImageBuffer->GetCapacity() : 0;
  lInput.mPacketSize = mPacketSize;
  lInput.mLinkSpeed = lControls.GetCurSel(IDC_LINK_SPEED);
  const InterPacketDelayResult lResult = ComputeInterPacketDelay(lInput);
  // The fields keep the previous figures, though the new rate is already remembered.
  if (!lResult.mComputed) return;
  // Must precede UpdateData, which would otherwise set the list back to the earlier speed.
  mLinkSpeed = lInput.mLinkSpeed;
  mFramesPerSecond = lResult.mFramesPerSecond;
  mPacketTransmitTime = lResult.mPacketTransmitTime;
  mPacketsPerSecond = lResult.mPacketsPerSecond;
  mTimePerPacket = lResult.mTimePerPacket;
  mInterPacketDelay = lResult.mInterPacketDelay;
  lControls.SetText(IDC_INTER_PACKET_DELAY, lResult.mText);
  UpdateData(false);
}
