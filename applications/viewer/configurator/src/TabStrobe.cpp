// The strobe tab.
#include "TabStrobe.h"

#include <climits>
#include <qvp/ui/controls.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorPage.h"
#include "ExposureMappings.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

// Shows and edits the camera's strobe position and its on/off switch. RefreshFromCamera takes the
// limits and default from the camera description and reads the present values over the bridge; the
// handlers rely on the slider limits it sets. A typed, stepped or dragged value lands in
// m_nStrobePosition, in microseconds, and WriteStrobePosition sends it. When the camera refuses,
// m_nLastStrobePosition is the value to fall back on. UpdateData(false) carries the members to the
// controls and UpdateData(true) brings them back, both by way of DoDataExchange.
const ControlSpec kStrobeControls[] = {
    {.mId = CTabStrobe::IDC_STROBE_ENABLE, .mKind = ControlKind::kCheck, .mText = "Check1", .mRow = 0},
    {.mId = CTabStrobe::IDC_STROBE_MIN, .mText = "1", .mRow = 0, .mColumn = 1},
    {.mId = CTabStrobe::IDC_STROBE_MAX, .mText = "63", .mRow = 0, .mColumn = 3},
    {.mId = CTabStrobe::IDC_STROBE_EDIT, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 4},
    {.mId = CTabStrobe::IDC_STROBE_TEXT, .mText = "X.XX msec", .mRow = 0, .mColumn = 6},
    {.mText = "uSec", .mRow = 1, .mColumn = 1},
    {.mText = "Strobe Position", .mRow = 1, .mColumn = 2},
    {.mText = "mSec", .mRow = 1, .mColumn = 3},
};

// The strobe's up-down speeds up after 3 and 6 seconds held.
const std::vector<UpDownAccel> kStrobeAccel = {{0, 10}, {3, 100}, {6, 500}};

}  // namespace

// The slider and the up-down go into row 0 at columns 2 and 5, which the control table leaves free
// for them.
CTabStrobe::CTabStrobe(QvExternalProgramPage* aPage) : CConfiguratorTab(aPage, kStrobeControls, IDD) {
  AddSlider(IDC_STROBE_SLIDER, 0, 2, 1);
  AddUpDown(IDC_STROBE_SPIN, IDC_STROBE_EDIT, 0, 5);
}

std::span<const ControlSpec> CTabStrobe::GetControlTable() { return kStrobeControls; }

bool CTabStrobe::HasRecord() const { return Description().strobePositionMax > 0; }

void CTabStrobe::DoDataExchange(DataExchange& aExchange) {
  // The exchange works on a bool while the member is an int, so a local carries the state in both
  // directions.
  bool lOn = m_bStrobeEnable != 0;
  aExchange.Check(IDC_STROBE_ENABLE, lOn);
  m_bStrobeEnable = lOn ? 1 : 0;
  if (aExchange.IsSaving()) {
    m_nStrobePos = GetSlider(IDC_STROBE_SLIDER).GetPos();
  } else {
    GetSlider(IDC_STROBE_SLIDER).SetPos(m_nStrobePos);
  }
  // The full int range is allowed here because OnEditKillFocus checks the camera's limits itself
  // and can then put the old value back.
  aExchange.Int(IDC_STROBE_EDIT, m_nStrobePosition, INT_MIN, INT_MAX);
  aExchange.Text(IDC_STROBE_MIN, m_strStrobeMin);
  aExchange.Text(IDC_STROBE_MAX, m_strStrobeMax);
  aExchange.Text(IDC_STROBE_TEXT, m_strStrobeText);
}

// The check box is not in the list, so the strobe can still be switched on again while its value
// controls are grey.
void CTabStrobe::Enable() {
  EnableControls({IDC_STROBE_SLIDER, IDC_STROBE_EDIT, IDC_STROBE_SPIN}, m_bStrobeEnable != 0 && HasRecord());
}

void CTabStrobe::SetPosAndText() {
  m_nStrobePos = LogPosition(m_nStrobePosition, m_nStrobePosMin);
  m_strStrobeText = MicrosecondText(m_nStrobePosition);
}

void CTabStrobe::RefreshFromCamera() {
  const CameraDescription& lRecord = Description();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  m_nStrobePosMin = LogPositionMin(lRecord.strobePositionMin);
  m_nStrobePosMax = LogPositionMax(lRecord.strobePositionMax);
  // A negative value means there is no position to fall back on yet, so the default serves until
  // the camera accepts or reports one.
  if (m_nLastStrobePosition < 0) m_nLastStrobePosition = lRecord.strobePositionDefault;
  m_bStrobeEnable = 0;
  bool lOn = false;
  if (lBridge.GetParameter("Strobe Position Enable", lOn) == QV_RESULT_OK && lOn) m_bStrobeEnable = 1;
  Slider& lSlider = GetSlider(IDC_STROBE_SLIDER);
  lSlider.SetRange(m_nStrobePosMin, m_nStrobePosMax);
  lSlider.SetLineSize(1);
  lSlider.SetPageSize(10);
  GetUpDown(IDC_STROBE_SPIN).SetRange32(lRecord.strobePositionMin, lRecord.strobePositionMax);
  GetUpDown(IDC_STROBE_SPIN).SetAccel(kStrobeAccel);
  m_strStrobeMin = RangeLabel(lRecord.strobePositionMin);
  // The upper label is in milliseconds, under the mSec caption, while the lower one stays in
  // microseconds: a maximum of 63000 shows as 63.
  m_strStrobeMax = RangeLabel(lRecord.strobePositionMax / 1000);
  m_nStrobePosition = lRecord.strobePositionDefault;
  int32_t lValue = 0;
  if (lBridge.GetParameter("Strobe Position", lValue) == QV_RESULT_OK)
    m_nStrobePosition = m_nLastStrobePosition = lValue;
  Enable();
  SetPosAndText();
  UpdateData(false);
}

// Ends with the controls showing what the camera holds as far as is known: the new value if
// accepted, else the last good one with its slider position and text worked out again.
void CTabStrobe::WriteStrobePosition() {
  const QvResult lResult = m_pPage->m_Bridge.SetParameter("Strobe Position", int32_t(m_nStrobePosition));
  if (lResult == QV_RESULT_OK) {
    m_nLastStrobePosition = m_nStrobePosition;
  } else {
    m_pPage->ReportCameraError(lResult);
    m_nStrobePosition = m_nLastStrobePosition;
    SetPosAndText();
  }
  UpdateData(false);
}

void CTabStrobe::OnEditKillFocus(int aId) {
  if (aId != IDC_STROBE_EDIT || !HasRecord()) return;
  const CameraDescription& lRecord = Description();
  // UpdateData(true) overwrites the member with the typed number, so the old value must be kept
  // first.
  const int lOld = m_nStrobePosition;
  if (!UpdateData(true)) return;
  // A pending up-down step has already changed the member, so edit and member agree though nothing
  // was sent; the flag forces the write.
  if (m_nStrobePosition == lOld && !m_bStrobeSpinPending) return;
  m_bStrobeSpinPending = false;
  if (m_nStrobePosition < lRecord.strobePositionMin || m_nStrobePosition > lRecord.strobePositionMax) {
    ShowRangeMessage(lRecord.strobePositionMin, lRecord.strobePositionMax);
    m_nStrobePosition = lOld;
  } else {
    SetPosAndText();
    WriteStrobePosition();
  }
  UpdateData(false);
}

void CTabStrobe::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (aId != IDC_STROBE_SPIN || (aCode != UD_THUMBPOSITION && aCode != UD_ENDSCROLL) || !HasRecord()) return;
  m_nStrobePosition = aPos;
  SetPosAndText();
  m_bStrobeSpinPending = true;
  UpdateData(false);
  if (aCode != UD_ENDSCROLL) return;
  m_bStrobeSpinPending = false;
  WriteStrobePosition();
}

void CTabStrobe::OnSliderScroll(int aId, int aCode, int aPos) {
  if (aId != IDC_STROBE_SLIDER || !HasRecord()) return;
  const CameraDescription& lRecord = Description();
  m_nStrobePos = aPos;
  // The slider position is kept as given and not worked out again from the rounded value, so the
  // handle stays where the user dragged it.
  m_nStrobePosition = LogValue(aPos, m_nStrobePosMax, lRecord.strobePositionMin, lRecord.strobePositionMax);
  m_strStrobeText = MicrosecondText(m_nStrobePosition);
  UpdateData(false);
  if (aCode == TB_ENDTRACK) WriteStrobePosition();
}

void CTabStrobe::OnCommand(int aId) {
  if (aId != IDC_STROBE_ENABLE) return;
  UpdateData(true);
  Enable();
  if (HasRecord()) {
    const QvResult lResult = m_pPage->m_Bridge.SetParameter("Strobe Position Enable", m_bStrobeEnable == 1);
    if (lResult != QV_RESULT_OK) m_pPage->ReportCameraError(lResult);
  }
  m_nLastStrobePosition = m_nStrobePosition;
}

void CTabStrobe::SetStrobeFromText(const std::string& aText) {
  m_bStrobeEnable = 1;
  // Any text containing "off" in lower case clears the switch and leaves the position as it was;
  // other text is parsed as the new position. Only the tab changes, nothing is sent.
  if (aText.find("off") != std::string::npos) {
    m_bStrobeEnable = 0;
  } else {
    m_nStrobePosition = ParseConsoleNumber(aText);
    m_nStrobePos = LogPosition(m_nStrobePosition, m_nStrobePosMin);
  }
  m_strStrobeText = MicrosecondText(m_nStrobePosition);
  Enable();
  UpdateData(false);
}
