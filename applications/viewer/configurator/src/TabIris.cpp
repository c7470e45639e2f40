// The auto iris tab.
#include "TabIris.h"

#include <climits>
#include <qvp/ui/controls.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorPage.h"
#include "ExposureMappings.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

// Columns 2 and 5 of row 0 are left free for the slider and up-down that the constructor adds.
// RefreshFromCamera replaces the range labels "1" and "63".
const ControlSpec kIrisControls[] = {
    {.mId = CTabIris::IDC_IRIS_ENABLE, .mKind = ControlKind::kCheck, .mText = "Check1", .mRow = 0},
    {.mId = CTabIris::IDC_IRIS_MIN, .mText = "1", .mRow = 0, .mColumn = 1},
    {.mId = CTabIris::IDC_IRIS_MAX, .mText = "63", .mRow = 0, .mColumn = 3},
    {.mId = CTabIris::IDC_IRIS_EDIT, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 4},
    {.mText = "Iris Threshold", .mRow = 1, .mColumn = 2},
};

}  // namespace

CTabIris::CTabIris(QvExternalProgramPage* aPage) : CConfiguratorTab(aPage, kIrisControls, IDD) {
  AddSlider(IDC_IRIS_SLIDER, 0, 2, 1);
  AddUpDown(IDC_IRIS_SPIN, IDC_IRIS_EDIT, 0, 5);
}

std::span<const ControlSpec> CTabIris::GetControlTable() { return kIrisControls; }

// A maximum level of 0 counts as no record: the level controls are disabled and nothing is written
// to the camera.
bool CTabIris::HasRecord() const { return Description().autoIrisLevelMax > 0; }

void CTabIris::DoDataExchange(DataExchange& aExchange) {
  bool lOn = m_bAutoIrisEnable != 0;
  aExchange.Check(IDC_IRIS_ENABLE, lOn);
  m_bAutoIrisEnable = lOn ? 1 : 0;
  // The slider is exchanged by hand, so the direction must be tested: saving reads its position,
  // showing sets it.
  if (aExchange.IsSaving()) {
    m_nIrisPos = GetSlider(IDC_IRIS_SLIDER).GetPos();
  } else {
    GetSlider(IDC_IRIS_SLIDER).SetPos(m_nIrisPos);
  }
  // No limit is applied here; OnEditKillFocus checks the level against the record.
  aExchange.Int(IDC_IRIS_EDIT, m_nIrisLevel, INT_MIN, INT_MAX);
  aExchange.Text(IDC_IRIS_MIN, m_strIrisMin);
  aExchange.Text(IDC_IRIS_MAX, m_strIrisMax);
}

void CTabIris::Enable() {
  EnableControls({IDC_IRIS_SLIDER, IDC_IRIS_SPIN, IDC_IRIS_EDIT}, m_bAutoIrisEnable != 0 && HasRecord());
}

void CTabIris::RefreshFromCamera() {
  const CameraDescription& lRecord = Description();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  m_bAutoIrisEnable = 0;
  bool lOn = false;
  if (lBridge.GetParameter("Auto Iris Enable", lOn) == QV_RESULT_OK && lOn) m_bAutoIrisEnable = 1;
  // The trackbar's own line and page sizes.
  GetSlider(IDC_IRIS_SLIDER).SetRange(lRecord.autoIrisLevelMin, lRecord.autoIrisLevelMax);
  GetUpDown(IDC_IRIS_SPIN).SetRange32(lRecord.autoIrisLevelMin, lRecord.autoIrisLevelMax);
  m_strIrisMin = RangeLabel(lRecord.autoIrisLevelMin);
  m_strIrisMax = RangeLabel(lRecord.autoIrisLevelMax);
  // The default goes in first and stays if the read below fails. Position and level are equal
  // because the slider is linear.
  m_nIrisPos = m_nIrisLevel = lRecord.autoIrisLevelDefault;
  int32_t lValue = 0;
  if (lBridge.GetParameter("Auto Iris Level", lValue) == QV_RESULT_OK) m_nIrisPos = m_nIrisLevel = lValue;
  Enable();
  UpdateData(false);
}

// A refusal is only reported; the level shown stays as entered.
void CTabIris::WriteLevel() {
  const QvResult lResult = m_pPage->m_Bridge.SetParameter("Auto Iris Level", int32_t(m_nIrisLevel));
  if (lResult != QV_RESULT_OK) m_pPage->ReportCameraError(lResult);
}

void CTabIris::OnEditKillFocus(int aId) {
  if (aId != IDC_IRIS_EDIT || !HasRecord()) return;
  const CameraDescription& lRecord = Description();
  // Copied before UpdateData(true) overwrites it, both to detect a change and to restore the level
  // if it is out of range.
  const int lOld = m_nIrisLevel;
  if (!UpdateData(true)) return;
  // An up-down step has already stored its level, so comparing would show no change. The pending
  // flag lets that level through to be written.
  if (m_nIrisLevel == lOld && !m_bIrisSpinPending) return;
  m_bIrisSpinPending = false;
  // With limits 1 and 63, an entry of 70 shows the message and returns to the old level without a
  // write.
  if (m_nIrisLevel < lRecord.autoIrisLevelMin || m_nIrisLevel > lRecord.autoIrisLevelMax) {
    ShowRangeMessage(lRecord.autoIrisLevelMin, lRecord.autoIrisLevelMax);
    m_nIrisLevel = lOld;
  } else {
    m_nIrisPos = m_nIrisLevel;
    WriteLevel();
  }
  UpdateData(false);
}

void CTabIris::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (aId != IDC_IRIS_SPIN || (aCode != UD_THUMBPOSITION && aCode != UD_ENDSCROLL) || !HasRecord()) return;
  m_nIrisLevel = m_nIrisPos = aPos;
  // Steps only mark the level as pending; the end of the scroll clears the mark and writes once,
  // however many steps came before.
  m_bIrisSpinPending = true;
  UpdateData(false);
  if (aCode != UD_ENDSCROLL) return;
  m_bIrisSpinPending = false;
  WriteLevel();
  UpdateData(false);
}

void CTabIris::OnSliderScroll(int aId, int aCode, int aPos) {
  if (aId != IDC_IRIS_SLIDER || !HasRecord()) return;
  m_nIrisPos = m_nIrisLevel = aPos;
  UpdateData(false);
  // While the slider is dragged only the display follows; the camera is written when tracking
  // ends.
  if (aCode == TB_ENDTRACK) WriteLevel();
}

void CTabIris::OnCommand(int aId) {
  if (aId != IDC_IRIS_ENABLE) return;
  UpdateData(true);
  // Done before the record test, so the controls match the box even when nothing is sent.
  Enable();
  if (!HasRecord()) return;
  const QvResult lResult = m_pPage->m_Bridge.SetParameter("Auto Iris Enable", m_bAutoIrisEnable == 1);
  if (lResult != QV_RESULT_OK) m_pPage->ReportCameraError(lResult);
}

// Updates only the tab, with no write to the camera. "off" clears the box and keeps the level.
void CTabIris::SetIrisFromText(const std::string& aText) {
  m_bAutoIrisEnable = 1;
  if (aText.find("off") != std::string::npos) {
    m_bAutoIrisEnable = 0;
  } else {
    m_nIrisLevel = m_nIrisPos = ParseConsoleNumber(aText);
  }
  Enable();
  UpdateData(false);
}
