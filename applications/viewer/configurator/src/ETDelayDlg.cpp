// The external trigger's programmable and encoder delay panels.
#include "ETDelayDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <algorithm>
#include <qvp/ui/controls.h>

#include "ConfiguratorHost.h"
#include "DurnexOrvex.h"
#include "PulseGenMappings.h"
#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

using PD = CETProgDelayDlg;
using ED = CETEncDelayDlg;

// Column 2 of row 2 has no entry because CETDelayPanel's constructor adds the up-down there,
// between the edit and its unit. The blank text keeps row 0 free inside the frame.
const ControlSpec kProgDelayControls[] = {
    {.mId = PD::IDC_FRAME,
     .mKind = ControlKind::kGroup,
     .mText = "Ext. Trigger Programmable Delay",
     .mRowSpan = 4,
     .mColumnSpan = 5},
    {.mText = " ", .mRow = 0},
    {.mId = PD::IDC_PICTURE, .mRow = 1, .mColumnSpan = 4},
    {.mId = PD::IDC_LABEL, .mText = "Delay", .mRow = 2},
    {.mId = PD::IDC_DELAY, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1},
    {.mId = PD::IDC_UNIT, .mText = "usec", .mRow = 2, .mColumn = 3},
};

const ControlSpec kEncDelayControls[] = {
    {.mId = ED::IDC_FRAME,
     .mKind = ControlKind::kGroup,
     .mText = "Ext. Trigger Encoder Delay",
     .mRowSpan = 4,
     .mColumnSpan = 5},
    {.mText = " ", .mRow = 0},
    {.mId = ED::IDC_PICTURE, .mRow = 1, .mColumnSpan = 4},
    {.mId = ED::IDC_LABEL, .mText = "Delay", .mRow = 2},
    {.mId = ED::IDC_DELAY, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1},
    {.mId = ED::IDC_UNIT, .mText = "encoder ticks", .mRow = 2, .mColumn = 3},
};

constexpr uint16_t kDelayer = 0, kCounter = 0;

// The timing diagrams: the trigger input's pulse, the encoder's pulses (encoder panel), and the
// capture starting after the delay.
QPixmap DrawDelayDiagram(bool aEncoder) {
  // The y axis points down, so the smaller y of a pulse is its high level. The dashed red line
  // runs from x = 24, where the trigger rises, to x = 120, where the capture starts, so it spans
  // the delay itself; the encoder pulses stand at 24, 36 and so on up to 108.
  QPixmap lPicture(180, 56);
  lPicture.fill(Qt::white);
  QPainter lPaint(&lPicture);
  lPaint.setPen(QPen(Qt::black, 2));
  const QPoint kTrigger[] = {{4, 16}, {24, 16}, {24, 4}, {40, 4}, {40, 16}, {176, 16}};
  lPaint.drawPolyline(kTrigger, int(std::size(kTrigger)));
  if (aEncoder) {
    lPaint.setPen(QPen(Qt::darkGray, 1));
    for (int x = 24; x < 120; x += 12) lPaint.drawLine(x, 30, x, 22);
  }
  lPaint.setPen(QPen(Qt::darkBlue, 2));
  const QPoint kCapture[] = {{4, 50}, {120, 50}, {120, 36}, {176, 36}};
  lPaint.drawPolyline(kCapture, int(std::size(kCapture)));
  lPaint.setPen(QPen(Qt::red, 1, Qt::DashLine));
  lPaint.drawLine(24, 40, 120, 40);
  return lPicture;
}

}  // namespace

// The base class does the editing and keeps one value; the derived panels supply the conversion,
// the limits and the device access. A change runs from the edit or the up-down into m_nValue, from
// there to Write(), and back to the edit as text.
CETDelayPanel::CETDelayPanel(std::span<const ControlSpec> aTable, int aTemplate, int aEdit, int aSpin,
                             int64_t aInitial)
    : CConfiguratorTab(nullptr, aTable, aTemplate), m_nValue(aInitial), mEdit(aEdit), mSpin(aSpin) {
  // Inside the frame, which spans the whole grid, below its title.
  AddUpDown(aSpin, aEdit, 2, 2);
}

// Looked up at each use, as the pulse generator panel does: the application deletes its camera object
// when another camera is chosen, while the panels live on.
DurnexOrvex* CETDelayPanel::OrvexCamera() {
  // The result is null without a host and also when the current camera is of another type, which
  // sends Write() and Read() on to Device().
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  return lHost != nullptr ? dynamic_cast<DurnexOrvex*>(lHost->GetCamera()) : nullptr;
}

QvDevice* CETDelayPanel::Device() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  // The pointer belongs to the host's grabber and is fetched again for each access, since a
  // connection can end while the panel stays open.
  if (lHost == nullptr || !lHost->GetHostGrabber().IsConnected()) return nullptr;
  return &lHost->GetHostGrabber().GetDevice();
}

bool CETDelayPanel::IsSlave() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  return lHost != nullptr && lHost->GetHostGrabber().IsMulticastSlave();
}

void CETDelayPanel::OnWidgetsMade(QWidget* aWindow) {
  // The pattern lets digits and blanks through but no sign or decimal point. An empty text passes
  // too, so ReadEdit() has to cope with it. The edit is the validator's parent and deletes it.
  if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, mEdit)))
    lEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9 ]*"), lEdit));
  if (auto* lPicture = qobject_cast<QLabel*>(FindControl(aWindow, PictureId())))
    lPicture->setPixmap(DrawDelayDiagram(PictureId() == ED::IDC_PICTURE));
}

bool CETDelayPanel::OnInitDialog() {
  if (!IsCreated()) return false;
  // The up-down serves as a direction switch and does not hold the delay: 1 is its rest position,
  // 0 means down and 2 means up.
  GetUpDown(mSpin).SetRange32(0, 2);
  ReadFromDevice();
  ShowValue();
  return true;
}

// Suppose the value already stands at its maximum and a larger number is typed: the converted
// value equals m_nValue, and the comparison with the typed number alone reports the change, so
// that Commit() puts the limit back into the edit.
bool CETDelayPanel::ReadEdit() {
  const int64_t lNumber = ReadGroupedNumber(Controls().GetText(mEdit));
  const int64_t lValue = FromNumber(lNumber);
  // A limit applied when the value no longer shows as the number typed (the limits are in the
  // value's units, the number in the edit's).
  const bool lChanged = lValue != m_nValue || ShownOf(lValue) != lNumber;
  m_nValue = lValue;
  return lChanged;
}

// The cast to unsigned needs a shown number of zero or more.
void CETDelayPanel::ShowValue() { Controls().SetText(mEdit, GroupDigits(uint64_t(ShownOf(m_nValue)))); }

void CETDelayPanel::WriteValue() { Write(); }

void CETDelayPanel::ReadFromDevice() { Read(); }

// The text is replaced only after a change, but the device is written on each commit, even with an
// unchanged value.
void CETDelayPanel::Commit() {
  if (ReadEdit()) ShowValue();
  WriteValue();
}

void CETDelayPanel::OnEditKillFocus(int aId) {
  // While Enter is being handled, OnOK() has already committed, and a second commit here would
  // write the device twice.
  if (aId == mEdit && !Entering()) Commit();
}

void CETDelayPanel::OnOK() {
  // The edit the focus leaves has just been committed: its leaving writes nothing more.
  Commit();
  FocusPageAfterEnter();
}

bool CETDelayPanel::OnDeltaPos(int aId, int& aPos, int&) {
  // Back to the middle before the step, so that the position reported afterwards lies to one side
  // of 1 and gives the direction.
  if (aId == mSpin) aPos = 1;
  return true;
}

void CETDelayPanel::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (aId != mSpin || aCode != UD_THUMBPOSITION || aPos == 1) return;
  // The step starts from the stored value, not from the text in the edit, and stops at the limits.
  m_nValue = std::clamp(m_nValue + (aPos > 1 ? Step() : -Step()), Min(), Max());
  WriteValue();
  ShowValue();
}

CETProgDelayDlg::CETProgDelayDlg() : CETDelayPanel(kProgDelayControls, IDD, IDC_DELAY, IDC_DELAY_SPIN, 60) {}

std::span<const ControlSpec> CETProgDelayDlg::GetControlTable() { return kProgDelayControls; }

// The edit takes microseconds, while the value is kept in units of 1/990 microsecond. Min() and
// Max() are in these units as well.
int64_t CETProgDelayDlg::FromNumber(int64_t aNumber) const { return ProgDelayUnitsFromMicroseconds(aNumber); }
int64_t CETProgDelayDlg::Min() const { return kProgDelayUnitMin; }
int64_t CETProgDelayDlg::Max() const { return kProgDelayUnitMax; }

void CETProgDelayDlg::Write() {
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    lOrvex->SetExtTriggerProgDelay(uint32_t(m_nDelayUnits / 990));
  } else if (QvDevice* lDevice = Device(); lDevice != nullptr && !IsSlave()) {
    // A device tick is 90 units, so 100 microseconds are 99000 units or 1100 ticks. The cast to 16
    // bits needs fewer than 65536 * 90 = 5898240 units, which kProgDelayUnitMax has to respect. A
    // multicast slave does not write to the device, though Read() still reads from it.
    lDevice->SetDelayer(kDelayer, uint16_t(m_nDelayUnits / 90), 2, 4);
  }
}

void CETProgDelayDlg::Read() {
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    uint32_t lMicroseconds = 0;
    // A failed read leaves the value as it was, so the panel goes on showing the last known delay.
    if (lOrvex->GetExtTriggerProgDelay(lMicroseconds) == QV_RESULT_OK)
      m_nDelayUnits = int64_t(lMicroseconds) * 990;
  } else if (QvDevice* lDevice = Device()) {
    uint16_t lTicks = 0;
    uint8_t lReference = 0, lInput = 0;
    if (lDevice->GetDelayer(kDelayer, &lTicks, &lReference, &lInput) == QV_RESULT_OK)
      m_nDelayUnits = int64_t(lTicks) * 90;
  }
}

CETEncDelayDlg::CETEncDelayDlg() : CETDelayPanel(kEncDelayControls, IDD, IDC_DELAY, IDC_DELAY_SPIN, 1) {}

std::span<const ControlSpec> CETEncDelayDlg::GetControlTable() { return kEncDelayControls; }

int64_t CETEncDelayDlg::FromNumber(int64_t aNumber) const { return HoldEncoderTicks(aNumber); }
int64_t CETEncDelayDlg::Max() const { return kEncoderTicksMax; }

void CETEncDelayDlg::Write() {
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    // Both paths pass on the low 32 bits of the count.
    lOrvex->SetExtTriggerEncoderTicks(uint32_t(m_nEncoderTicks & 0xFFFFFFFF));
  } else if (QvDevice* lDevice = Device(); lDevice != nullptr && !IsSlave()) {
    lDevice->SetCounterCompareValue(kCounter, uint32_t(m_nEncoderTicks));
  }
}

void CETEncDelayDlg::Read() {
  if (DurnexOrvex* lOrvex = OrvexCamera()) {
    uint32_t lTicks = 0;
    // The count is unsigned, so one above 2147483647 stays positive in the wider value.
    if (lOrvex->GetExtTriggerEncoderTicks(lTicks) == QV_RESULT_OK) m_nEncoderTicks = lTicks;
  } else if (QvDevice* lDevice = Device()) {
    uint32_t lTicks = 0;
    if (lDevice->GetCounterCompareValue(kCounter, &lTicks) == QV_RESULT_OK) m_nEncoderTicks = lTicks;
  }
}
