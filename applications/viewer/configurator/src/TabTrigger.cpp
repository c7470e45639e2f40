// The trigger panel: source, mode, exposure control, frames after a trigger, first-frame times,
// delay kind, edge and test point.
#include "TabTrigger.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <climits>
#include <cstdlib>
#include <qvp/ui/controls.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorHost.h"
#include "ConfiguratorPage.h"
#include "ControlKindNames.h"
#include "ExposureMappings.h"
#include "QvResult.h"
#include "TriggerMappings.h"

using namespace qvp::ui;

namespace {
// Edits the camera's trigger settings: five sets of radios, three numeric rows and a test point
// list. RefreshFromCamera loads the members from the camera description and the bridge, then fills
// the controls. A radio or list handler keeps the old choice, pulls the new one in with
// UpdateData(true), writes it and goes back to the old one if the write fails. The numeric rows
// are described by the table in Rows() and mostly handled by shared code through Values().
// UpdateEnabling follows changes of trigger type, mode and exposure control, and also restarts the
// page's read-back timers.
constexpr ControlKind kTabTriggerRadio = ControlKind::kRadio;
constexpr ControlKind kTabTriggerEdit = ControlKind::kEdit;
using control_kind::kGroup;

// These ids tie the radios to their box through mGroup. A radio's mRow counts inside its box, not
// in the tab's own grid.
constexpr int kGroupTrigger = 1620;
constexpr int kGroupMode = 1621;
constexpr int kGroupExposure = 1622;
constexpr int kGroupDelay = 1623;
constexpr int kGroupEdge = 1624;

// Five group boxes across the top; below them three rows of range labels, slider, edit, up-down and
// text, each under its caption. The sliders and up-downs are placed by the tab.
const ControlSpec kTriggerControls[] = {
    {.mId = kGroupTrigger, .mKind = kGroup, .mText = "Trigger", .mRow = 0, .mColumn = 0},
    {.mId = CTabTrigger::IDC_TRIGGER_OFF, .mKind = kTabTriggerRadio, .mText = "Off", .mRow = 0, .mGroup = kGroupTrigger},
    {.mId = CTabTrigger::IDC_TRIGGER_EXTERNAL,
     .mKind = kTabTriggerRadio,
     .mText = "External",
     .mRow = 2,
     .mGroup = kGroupTrigger},
    {.mId = CTabTrigger::IDC_TRIGGER_CC, .mKind = kTabTriggerRadio, .mText = "CC", .mRow = 1, .mGroup = kGroupTrigger},
    {.mId = kGroupMode, .mKind = kGroup, .mText = "Mode", .mRow = 0, .mColumn = 1},
    {.mId = CTabTrigger::IDC_MODE_STANDARD, .mKind = kTabTriggerRadio, .mText = "Standard", .mRow = 0, .mGroup = kGroupMode},
    {.mId = CTabTrigger::IDC_MODE_FAST, .mKind = kTabTriggerRadio, .mText = "Fast", .mRow = 1, .mGroup = kGroupMode},
    {.mId = CTabTrigger::IDC_MODE_DOUBLE, .mKind = kTabTriggerRadio, .mText = "Double", .mRow = 2, .mGroup = kGroupMode},
    {.mId = kGroupExposure, .mKind = kGroup, .mText = "Exposure Control", .mRow = 0, .mColumn = 2},
    {.mId = CTabTrigger::IDC_EXPOSURE_CAMERA, .mKind = kTabTriggerRadio, .mText = "Camera", .mRow = 0, .mGroup = kGroupExposure},
    {.mId = CTabTrigger::IDC_EXPOSURE_PULSE_WIDTH,
     .mKind = kTabTriggerRadio,
     .mText = "Pulse Width",
     .mRow = 1,
     .mGroup = kGroupExposure},
    {.mId = kGroupDelay, .mKind = kGroup, .mText = "Ext. Trigger Delay", .mRow = 0, .mColumn = 3},
    {.mId = CTabTrigger::IDC_DELAY_NONE, .mKind = kTabTriggerRadio, .mText = "None", .mRow = 0, .mGroup = kGroupDelay},
    {.mId = CTabTrigger::IDC_DELAY_PROGRAMMABLE,
     .mKind = kTabTriggerRadio,
     .mText = "Programmable",
     .mRow = 1,
     .mGroup = kGroupDelay},
    {.mId = CTabTrigger::IDC_DELAY_ENCODER, .mKind = kTabTriggerRadio, .mText = "Encoder", .mRow = 2, .mGroup = kGroupDelay},
    {.mId = kGroupEdge,
     .mKind = kGroup,
     .mText = "Ext. Trigger Edge",
     .mRow = 0,
     .mColumn = 4,
     .mColumnSpan = 2},
    {.mId = CTabTrigger::IDC_EDGE_RISING, .mKind = kTabTriggerRadio, .mText = "Rising Edge", .mRow = 0, .mGroup = kGroupEdge},
    {.mId = CTabTrigger::IDC_EDGE_FALLING, .mKind = kTabTriggerRadio, .mText = "Falling Edge", .mRow = 1, .mGroup = kGroupEdge},

    {.mText = "Captured Frames after Trigger", .mRow = 1, .mColumn = 1, .mColumnSpan = 2},
    {.mId = CTabTrigger::IDC_DURATION_MIN, .mText = "1", .mRow = 2, .mColumn = 0},
    {.mId = CTabTrigger::IDC_DURATION_MAX, .mText = "CONT", .mRow = 2, .mColumn = 2},
    {.mId = CTabTrigger::IDC_DURATION_EDIT, .mKind = kTabTriggerEdit, .mRow = 2, .mColumn = 3},
    {.mText = "Frames", .mRow = 2, .mColumn = 5},

    {.mText = "First Frame Exp. - Standard", .mRow = 3, .mColumn = 1, .mColumnSpan = 2},
    {.mId = CTabTrigger::IDC_STD_MIN, .mText = "1", .mRow = 4, .mColumn = 0},
    {.mId = CTabTrigger::IDC_STD_MAX, .mText = "63", .mRow = 4, .mColumn = 2},
    {.mId = CTabTrigger::IDC_STD_EDIT, .mKind = kTabTriggerEdit, .mRow = 4, .mColumn = 3},
    {.mId = CTabTrigger::IDC_STD_TEXT, .mText = "X.XX msec", .mRow = 4, .mColumn = 5},
    {.mText = "uSec", .mRow = 5, .mColumn = 0},
    {.mText = "mSec", .mRow = 5, .mColumn = 2},

    {.mId = CTabTrigger::IDC_DBL_CAPTION,
     .mText = "First Frame Exp. - Double",
     .mRow = 6,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = CTabTrigger::IDC_DBL_MIN, .mText = "1", .mRow = 7, .mColumn = 0},
    {.mId = CTabTrigger::IDC_DBL_MAX, .mText = "63", .mRow = 7, .mColumn = 2},
    {.mId = CTabTrigger::IDC_DBL_EDIT, .mKind = kTabTriggerEdit, .mRow = 7, .mColumn = 3},
    {.mId = CTabTrigger::IDC_DBL_TEXT, .mText = "X.XX msec", .mRow = 7, .mColumn = 5},
    {.mId = CTabTrigger::IDC_DBL_USEC, .mText = "uSec", .mRow = 8, .mColumn = 0},
    {.mId = CTabTrigger::IDC_DBL_MSEC, .mText = "mSec", .mRow = 8, .mColumn = 2},

    {.mId = CTabTrigger::IDC_TEST_POINT_LABEL, .mText = "Test point:", .mRow = 9, .mColumn = 0},
    {.mId = CTabTrigger::IDC_TEST_POINT, .mKind = ControlKind::kDropDownList, .mRow = 9, .mColumn = 1},
};

// The order matters: the index is the value written as "Trigger Type", so Off is 0, External 1 and
// CC 2. On screen CC stands above External, so the table's rows must not be taken as the values.
constexpr int kTriggerRadios[] = {CTabTrigger::IDC_TRIGGER_OFF, CTabTrigger::IDC_TRIGGER_EXTERNAL, CTabTrigger::IDC_TRIGGER_CC};
// The index is written unchanged as "Trigger Mode": Standard 0, Fast 1, Double 2. StartReadbacks
// also tests for index 1.
constexpr int kModeRadios[] = {CTabTrigger::IDC_MODE_STANDARD, CTabTrigger::IDC_MODE_FAST, CTabTrigger::IDC_MODE_DOUBLE};
// Index 1, Pulse Width, is the one that becomes true in the camera's enable parameter.
constexpr int kExposureRadios[] = {CTabTrigger::IDC_EXPOSURE_CAMERA, CTabTrigger::IDC_EXPOSURE_PULSE_WIDTH};
// This index is not written as it stands. It selects an entry of kDelayPrograms, so both arrays
// must keep the same order.
constexpr int kDelayRadios[] = {CTabTrigger::IDC_DELAY_NONE, CTabTrigger::IDC_DELAY_PROGRAMMABLE, CTabTrigger::IDC_DELAY_ENCODER};
// The camera counts the other way round: Rising is index 0 but is written as 1, and Falling is
// index 1 but is written as 0.
constexpr int kEdgeRadios[] = {CTabTrigger::IDC_EDGE_RISING, CTabTrigger::IDC_EDGE_FALLING};

// The GPIO routing of each delay kind of the external trigger: none, programmable, encoder.
constexpr uint32_t kDelayPrograms[] = {3, 1, 2};

// Used by both first-frame up-downs: steps of 10 at first, 50 after 3 seconds held and 500 after
// 6. The frames up-down gets no such table.
const std::vector<UpDownAccel> kFirstFrameAccel = {{0, 10}, {3, 50}, {6, 500}};
constexpr uint32_t kReadbackMs = 1500;

bool HasId(std::span<const int> aIds, int aId) {
  for (int lId : aIds)
    if (lId == aId) return true;
  return false;
}

// The index of the checked radio; the value stays when none is checked.
void ExchangeRadios(DataExchange& aExchange, Controls& aControls, std::span<const int> aIds, int& aValue) {
  // When saving, a checked radio sets the value to its place in aIds, and were several checked,
  // the last would win.
  if (aExchange.IsSaving()) {
    for (size_t i = 0; i < aIds.size(); ++i)
      if (aControls.GetCheck(aIds[i])) aValue = int(i);
    return;
  }
  // Each radio is set or cleared, so a value outside the list, such as 5 for three radios, leaves
  // the whole set unchecked.
  for (size_t i = 0; i < aIds.size(); ++i) aControls.SetCheck(aIds[i], int(i) == aValue);
}

// A number typed into the frames edit: its leading digits, 0 when it does not begin with one.
int LeadingNumber(const std::string& aText) {
  // Testing the first character keeps strtol from skipping blanks or taking a sign: "-5" and " 12"
  // both give 0, as does an empty text.
  if (aText.empty() || aText[0] < '0' || aText[0] > '9') return 0;
  const long lValue = std::strtol(aText.c_str(), nullptr, 10);
  // strtol stops at its own maximum on overflow; this brings a long that is wider than int down to
  // INT_MAX, so a huge entry stays large instead of wrapping into a small valid number.
  return lValue > INT_MAX ? INT_MAX : int(lValue);
}

}  // namespace

// Without a host the page is null, which is why the methods here test m_pPage before using the
// bridge. aParent is kept only so that FocusParent can hand the focus back.
CTabTrigger::CTabTrigger(Window* aParent)
    : CConfiguratorTab(
          ConfiguratorHost::Get() != nullptr ? ConfiguratorHost::Get()->GetConfiguratorPage() : nullptr,
          kTriggerControls, IDD),
      m_pParent(aParent) {
  // The sliders take column 1, between the two range labels, and the up-downs column 4, right
  // after the edit. Rows 2, 4 and 7 must match those of the edits in the table.
  AddSlider(IDC_DURATION_SLIDER, 2, 1, 1);
  AddUpDown(IDC_DURATION_SPIN, IDC_DURATION_EDIT, 2, 4);
  AddSlider(IDC_STD_SLIDER, 4, 1, 1);
  AddUpDown(IDC_STD_SPIN, IDC_STD_EDIT, 4, 4);
  AddSlider(IDC_DBL_SLIDER, 7, 1, 1);
  AddUpDown(IDC_DBL_SPIN, IDC_DBL_EDIT, 7, 4);
}

std::span<const ControlSpec> CTabTrigger::GetControlTable() { return kTriggerControls; }

void CTabTrigger::OnWidgetsMade(QWidget* aWindow) {
  // Digits only, centred; the test point and its label are not shown.
  for (int lId : {IDC_DURATION_EDIT, IDC_STD_EDIT, IDC_DBL_EDIT}) {
    // The cast gives null for a missing control as well as for one of another class, so both are
    // passed over. The edit is the validator's parent and deletes it.
    if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, lId))) {
      lEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), lEdit));
      lEdit->setAlignment(Qt::AlignCenter);
    }
  }
  // Hidden only: the list is still filled, exchanged and read from the camera like the other
  // controls.
  for (int lId : {IDC_TEST_POINT, IDC_TEST_POINT_LABEL})
    if (QWidget* lWidget = FindControl(aWindow, lId)) lWidget->hide();
  // Setting the property by name avoids a cast to the widget's own class.
  for (int lId : {IDC_STD_TEXT, IDC_DBL_TEXT})
    if (QWidget* lWidget = FindControl(aWindow, lId))
      lWidget->setProperty("alignment", int(Qt::AlignRight | Qt::AlignVCenter));
}

// One missing limit is enough to fail. If only preExposureDblMax is 0, all three numeric rows are
// disabled and their scroll and focus handlers do nothing, while the radios go on working.
bool CTabTrigger::HasRecord() const {
  const CameraDescription& lRecord = Description();
  return m_pPage != nullptr && lRecord.triggerDurationMax > 0 && lRecord.preExposureStdMin > 0 &&
         lRecord.preExposureStdMax > 0 && lRecord.preExposureDblMin > 0 && lRecord.preExposureDblMax > 0;
}

void CTabTrigger::DoDataExchange(DataExchange& aExchange) {
  // The type needs its full name here, because inside the class plain Controls means the method.
  qvp::ui::Controls& lControls = this->Controls();
  ExchangeRadios(aExchange, lControls, kTriggerRadios, m_nTriggerType);
  ExchangeRadios(aExchange, lControls, kModeRadios, m_nTriggerMode);
  ExchangeRadios(aExchange, lControls, kExposureRadios, m_nExposureControl);
  ExchangeRadios(aExchange, lControls, kDelayRadios, m_nTriggerDelay);
  ExchangeRadios(aExchange, lControls, kEdgeRadios, m_nTriggerEdge);
  // The frames slider is linear: its position is the frame count itself. Saving therefore
  // overwrites m_nTriggerDuration from the slider, which OnEditKillFocus has to undo.
  ExchangeSlider(aExchange, IDC_DURATION_SLIDER, m_nTriggerDuration);
  // Exchanged as text because the edit shows the wording from TriggerDurationText; LeadingNumber
  // takes the number out of it later.
  aExchange.Text(IDC_DURATION_EDIT, m_strDurationText);
  aExchange.Text(IDC_DURATION_MIN, m_strDurationMin);
  aExchange.Text(IDC_DURATION_MAX, m_strDurationMax);
  ExchangeSlider(aExchange, IDC_STD_SLIDER, m_nPreExpStdPos);
  // No camera limits are applied during the exchange; an out-of-range time is dealt with when the
  // edit loses the focus.
  aExchange.Int(IDC_STD_EDIT, m_nPreExpStdTime, INT_MIN, INT_MAX);
  aExchange.Text(IDC_STD_MIN, m_strPreExpStdMin);
  aExchange.Text(IDC_STD_MAX, m_strPreExpStdMax);
  aExchange.Text(IDC_STD_TEXT, m_strPreExpStdText);
  ExchangeSlider(aExchange, IDC_DBL_SLIDER, m_nPreExpDblPos);
  aExchange.Int(IDC_DBL_EDIT, m_nPreExpDblTime, INT_MIN, INT_MAX);
  aExchange.Text(IDC_DBL_MIN, m_strPreExpDblMin);
  aExchange.Text(IDC_DBL_MAX, m_strPreExpDblMax);
  aExchange.Text(IDC_DBL_TEXT, m_strPreExpDblText);
  if (aExchange.IsSaving()) {
    m_nTestPoint = lControls.GetCurSel(IDC_TEST_POINT);
  } else {
    lControls.SetCurSel(IDC_TEST_POINT, m_nTestPoint);
  }
}

// With no page this counts as a failed write, so callers take their usual failure path. The
// uint32_t and bool overloads choose the parameter's type, and a plain int would be ambiguous
// between them, hence the casts at the calls.
QvResult CTabTrigger::Write(const char* aName, uint32_t aValue) {
  return m_pPage != nullptr ? m_pPage->m_Bridge.SetParameter(aName, aValue) : QV_RESULT_INTERNAL_ERROR;
}

QvResult CTabTrigger::Write(const char* aName, bool aValue) {
  return m_pPage != nullptr ? m_pPage->m_Bridge.SetParameter(aName, aValue) : QV_RESULT_INTERNAL_ERROR;
}

// Needs m_nPreExpStdPosMin, so RefreshFromCamera works out the slider limits before its first
// call. It changes members only; the caller shows them with UpdateData(false).
void CTabTrigger::SetStdPosAndText() {
  m_nPreExpStdPos = LogPosition(m_nPreExpStdTime, m_nPreExpStdPosMin);
  m_strPreExpStdText = MicrosecondText(m_nPreExpStdTime);
}

void CTabTrigger::SetDblPosAndText() {
  m_nPreExpDblPos = LogPosition(m_nPreExpDblTime, m_nPreExpDblPosMin);
  m_strPreExpDblText = MicrosecondText(m_nPreExpDblTime);
}

// Each setting is first given a fallback or keeps its former value, and a reading replaces it only
// when the bridge reports success. One failed parameter thus does not stop the others from
// loading.
void CTabTrigger::RefreshFromCamera() {
  if (m_pPage == nullptr || !IsCreated()) return;
  const CameraDescription& lRecord = Description();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  const bool lRecorded = HasRecord();

  // The Double limits are copied into members, which the Double row in Rows() reads later; the
  // Standard row goes back to the description each time.
  m_nPreExpDblMin = lRecord.preExposureDblMin;
  m_nPreExpDblMax = lRecord.preExposureDblMax;
  m_nPreExpDblDefault = lRecord.preExposureDblDefault;
  m_nPreExpStdPosMin = LogPositionMin(lRecord.preExposureStdMin);
  m_nPreExpStdPosMax = LogPositionMax(lRecord.preExposureStdMax);
  m_nPreExpDblPosMin = LogPositionMin(m_nPreExpDblMin);
  m_nPreExpDblPosMax = LogPositionMax(m_nPreExpDblMax);

  // Shared by the reads below. It is used only after a successful read, so a value left over from
  // an earlier parameter is not taken for the next one.
  uint32_t lValue = 0;
  m_nTriggerType = 0;
  if (lBridge.GetParameter("Trigger Type", lValue) == QV_RESULT_OK) m_nTriggerType = int(lValue);
  // The CC trigger is routed as continuous CC pulses, also after a counted burst.
  if (m_nTriggerType == 2) Write("Orvex GPIO Program", uint32_t(0));
  m_nTriggerMode = 0;
  if (lBridge.GetParameter("Trigger Mode", lValue) == QV_RESULT_OK) m_nTriggerMode = int(lValue);
  m_nExposureControl = 0;
  bool lOn = false;
  if (lBridge.GetParameter("Exposure Pulse Width Control Enable", lOn) == QV_RESULT_OK && lOn)
    m_nExposureControl = 1;

  // Without usable limits the ranges are left as they are, and UpdateEnabling greys the row out.
  if (lRecorded) {
    GetSlider(IDC_DURATION_SLIDER).SetRange(lRecord.triggerDurationMin, lRecord.triggerDurationMax);
    GetUpDown(IDC_DURATION_SPIN).SetRange32(lRecord.triggerDurationMin, lRecord.triggerDurationMax);
  }
  m_nTriggerDuration = lRecord.triggerDurationDefault;
  if (lBridge.GetParameter("Trigger Duration", lValue) == QV_RESULT_OK) m_nTriggerDuration = int(lValue);
  m_strDurationText = TriggerDurationText(m_nTriggerDuration);
  // The up-down's position is set directly here, as in the other places where a new frame count is
  // taken from the slider or the edit, so that stepping goes on from that count.
  GetUpDown(IDC_DURATION_SPIN).SetPos(m_nTriggerDuration);

  m_strPreExpStdMin = RangeLabel(lRecord.preExposureStdMin);
  // Whole milliseconds for the mSec caption: 63000 microseconds gives 63. The lower label stays in
  // microseconds.
  m_strPreExpStdMax = RangeLabel(lRecord.preExposureStdMax / 1000);
  if (lRecorded) {
    Slider& lStd = GetSlider(IDC_STD_SLIDER);
    lStd.SetRange(m_nPreExpStdPosMin, m_nPreExpStdPosMax);
    lStd.SetLineSize(1);
    lStd.SetPageSize(10);
    GetUpDown(IDC_STD_SPIN).SetRange32(lRecord.preExposureStdMin, lRecord.preExposureStdMax);
    GetUpDown(IDC_STD_SPIN).SetAccel(kFirstFrameAccel);
  }
  // The description's default stands if the camera cannot report its own time.
  m_nPreExpStdTime = lRecord.preExposureStdDefault;
  SetStdPosAndText();
  if (lBridge.GetParameter("Pre Exposure Standard Time", lValue) == QV_RESULT_OK)
    m_nPreExpStdTime = int(lValue);
  SetStdPosAndText();

  m_strPreExpDblMin = RangeLabel(m_nPreExpDblMin);
  m_strPreExpDblMax = RangeLabel(m_nPreExpDblMax / 1000);
  if (lRecorded) {
    Slider& lDbl = GetSlider(IDC_DBL_SLIDER);
    lDbl.SetRange(m_nPreExpDblPosMin, m_nPreExpDblPosMax);
    lDbl.SetLineSize(1);
    lDbl.SetPageSize(10);
    GetUpDown(IDC_DBL_SPIN).SetRange32(m_nPreExpDblMin, m_nPreExpDblMax);
    GetUpDown(IDC_DBL_SPIN).SetAccel(kFirstFrameAccel);
  }
  m_nPreExpDblTime = m_nPreExpDblDefault;
  SetDblPosAndText();
  if (lBridge.GetParameter("Pre Exposure Double Time", lValue) == QV_RESULT_OK)
    m_nPreExpDblTime = int(lValue);
  SetDblPosAndText();

  // Turns the routing back into a radio index, the reverse of kDelayPrograms: 1 is Programmable, 2
  // Encoder and 3 None. For the CC trigger 0 was written further up, so if that write took effect
  // the last branch applies. A failed read leaves the former delay.
  if (lBridge.GetParameter("Orvex GPIO Program", lValue) == QV_RESULT_OK) {
    if (lValue == 1) {
      m_nTriggerDelay = 1;
    } else if (lValue == 2) {
      m_nTriggerDelay = 2;
    } else if (lValue == 3) {
      m_nTriggerDelay = 0;
    } else {
      // CC routings (continuous or a counted burst) have no external delay.
      m_nTriggerDelay = 0;
      m_nTriggerEdge = 0;
    }
  }
  // Read after the routing so that the camera's own edge replaces the one the CC branch may have
  // set. A reading of 1 selects Rising, anything else Falling.
  if (lBridge.GetParameter("External Trigger Edge", lValue) == QV_RESULT_OK)
    m_nTriggerEdge = lValue == 1 ? 0 : 1;
  if (lBridge.GetParameter("Orvex Test Point", lValue) == QV_RESULT_OK) m_nTestPoint = int(lValue);
  // Emptied first, as each refresh would otherwise add the items again. The list must be filled
  // before UpdateData(false), which selects the entry by m_nTestPoint; the entry's index is also
  // the value written.
  Controls().ResetContent(IDC_TEST_POINT);
  for (const char* lItem : {"None", "CC", "External"}) Controls().AddString(IDC_TEST_POINT, lItem);

  UpdateEnabling();
  UpdateData(false);
}

// Works from the members, not the controls, so call it after UpdateData(true) and after a refused
// choice has been put back. The numeric rows also need usable limits; the radios do not.
void CTabTrigger::UpdateEnabling() {
  const TriggerEnabling lOn = DecideTriggerEnabling(m_nTriggerType, m_nTriggerMode, m_nExposureControl);
  const bool lValues = HasRecord();
  EnableControls({IDC_MODE_STANDARD, IDC_MODE_FAST, IDC_MODE_DOUBLE}, lOn.mModeRadios);
  EnableControls({IDC_DURATION_SLIDER, IDC_DURATION_EDIT, IDC_DURATION_SPIN}, lOn.mFrames && lValues);
  EnableControls({IDC_STD_SLIDER, IDC_STD_EDIT, IDC_STD_SPIN}, lOn.mStandard && lValues);
  EnableControls({IDC_DBL_SLIDER, IDC_DBL_EDIT, IDC_DBL_SPIN}, lOn.mDouble && lValues);
  EnableControls({IDC_EXPOSURE_CAMERA, IDC_EXPOSURE_PULSE_WIDTH}, lOn.mExposureRadios);
  EnableControls(
      {IDC_DELAY_NONE, IDC_DELAY_PROGRAMMABLE, IDC_DELAY_ENCODER, IDC_EDGE_RISING, IDC_EDGE_FALLING},
      lOn.mDelayAndEdgeRadios);
  // Every call sets the timers again, so a change of trigger type, mode or exposure control also
  // starts new read-backs.
  StartReadbacks();
}

void CTabTrigger::StartReadbacks() {
  // The read-backs run on the configurator page's window, and only while it has one.
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  QvExternalProgramPage* lPage = lHost != nullptr ? lHost->GetConfiguratorPage() : nullptr;
  if (lPage == nullptr || !lPage->HasWindow()) return;
  // With a trigger on and the Fast mode, the two POLL timers are set. In all other cases,
  // including Fast with the trigger off, they are killed and the two READBACK timers are set
  // instead.
  if (m_nTriggerType != 0 && m_nTriggerMode == 1) {
    lPage->SetPageTimer(QvExternalProgramPage::TIMER_SPEED_POLL, kReadbackMs);
    lPage->SetPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_POLL, kReadbackMs);
  } else {
    lPage->KillPageTimer(QvExternalProgramPage::TIMER_SPEED_POLL);
    lPage->SetPageTimer(QvExternalProgramPage::TIMER_SPEED_READBACK, kReadbackMs);
    lPage->KillPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_POLL);
    lPage->SetPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_READBACK, kReadbackMs);
  }
}

// Writes the type first and the matching GPIO routing only if the type was accepted. External with
// the Encoder delay, for example, writes type 1 and then program 2, while Off and CC write program
// 0. The first failure is reported to the page and returned.
QvResult CTabTrigger::WriteTriggerType() {
  QvResult lResult = Write("Trigger Type", uint32_t(m_nTriggerType));
  if (lResult == QV_RESULT_OK) {
    uint32_t lProgram = 0;
    if (m_nTriggerType == 1 && m_nTriggerDelay >= 0 && m_nTriggerDelay <= 2)
      lProgram = kDelayPrograms[m_nTriggerDelay];
    lResult = Write("Orvex GPIO Program", lProgram);
  }
  if (lResult != QV_RESULT_OK && m_pPage != nullptr) m_pPage->ReportCameraError(lResult);
  return lResult;
}

// A refusal is reported, but the tab's own value is not changed back.
void CTabTrigger::WriteNumber(const char* aName, int aValue) {
  const QvResult lResult = Write(aName, uint32_t(aValue));
  if (lResult != QV_RESULT_OK && m_pPage != nullptr) m_pPage->ReportCameraError(lResult);
}

void CTabTrigger::FocusParent() {
  if (m_pParent != nullptr && m_pParent->HasWindow()) m_pParent->GetWidget()->setFocus();
}

// The id only tells which set was clicked; the handler finds the new choice by reading the radios
// again.
void CTabTrigger::OnCommand(int aId) {
  if (HasId(kTriggerRadios, aId)) OnTriggerType();
  if (HasId(kModeRadios, aId)) OnTriggerMode();
  if (HasId(kExposureRadios, aId)) OnExposureControl();
  if (HasId(kDelayRadios, aId)) OnTriggerDelay();
  if (HasId(kEdgeRadios, aId)) OnTriggerEdge();
  if (aId == IDC_TEST_POINT) OnTestPoint();
}

void CTabTrigger::OnTriggerType() {
  // Must be kept before UpdateData(true), which replaces the member with the radio just checked.
  const int lOld = m_nTriggerType;
  UpdateData(true);
  if (WriteTriggerType() != QV_RESULT_OK) {
    m_nTriggerType = lOld;
    UpdateData(false);
  }
  // Written once more for the CC trigger, whatever the first write did.
  if (m_nTriggerType == 2) Write("Orvex GPIO Program", uint32_t(0));
  // Comes after any return to the old type, so the enabled controls match the type that is shown.
  UpdateEnabling();
  FocusParent();
}

// The old mode comes back if the write fails, and only then is the enabling worked out, since the
// mode decides which rows are usable and which timers run.
void CTabTrigger::OnTriggerMode() {
  const int lOld = m_nTriggerMode;
  UpdateData(true);
  const QvResult lResult = Write("Trigger Mode", uint32_t(m_nTriggerMode));
  if (lResult != QV_RESULT_OK) {
    if (m_pPage != nullptr) m_pPage->ReportCameraError(lResult);
    m_nTriggerMode = lOld;
    UpdateData(false);
  }
  UpdateEnabling();
  FocusTab();
}

void CTabTrigger::OnExposureControl() {
  const int lOld = m_nExposureControl;
  UpdateData(true);
  // The comparison yields a bool and so picks the bool overload of Write; Camera sends false and
  // Pulse Width true.
  const QvResult lResult = Write("Exposure Pulse Width Control Enable", m_nExposureControl == 1);
  if (lResult != QV_RESULT_OK) {
    if (m_pPage != nullptr) m_pPage->ReportCameraError(lResult);
    m_nExposureControl = lOld;
    UpdateData(false);
  }
  UpdateEnabling();
  FocusTab();
}

// UpdateEnabling is not needed here, because the delay is not among the values it decides by.
void CTabTrigger::OnTriggerDelay() {
  const int lOld = m_nTriggerDelay;
  UpdateData(true);
  // An index outside the table falls back to 3, the same routing as None.
  const uint32_t lProgram =
      m_nTriggerDelay >= 0 && m_nTriggerDelay <= 2 ? kDelayPrograms[m_nTriggerDelay] : 3;
  if (Write("Orvex GPIO Program", lProgram) != QV_RESULT_OK) {
    m_nTriggerDelay = lOld;
    UpdateData(false);
  }
}

void CTabTrigger::OnTriggerEdge() {
  const int lOld = m_nTriggerEdge;
  UpdateData(true);
  // Sends 1 for Rising and 0 for Falling, which RefreshFromCamera turns back in the same way.
  if (Write("External Trigger Edge", uint32_t(m_nTriggerEdge == 0 ? 1 : 0)) != QV_RESULT_OK) {
    m_nTriggerEdge = lOld;
    UpdateData(false);
  }
  FocusTab();
}

void CTabTrigger::OnTestPoint() {
  const int lOld = m_nTestPoint;
  UpdateData(true);
  if (Write("Orvex Test Point", uint32_t(m_nTestPoint)) != QV_RESULT_OK) {
    m_nTestPoint = lOld;
    UpdateData(false);
  }
  FocusTab();
}

// Describes the numeric rows for the shared handling: their controls, value, limits and camera
// parameter. The table is static, so the returned span stays valid and all tabs can use it. For
// that reason the entries hold member pointers and lambdas that are given the tab, not pointers
// into one object.
std::span<const CTabTrigger::TriggerRow> CTabTrigger::Rows() {
  static const TriggerRow kRows[] = {
      // Its edit shows a text: OnEditKillFocus reads it itself.
      {.mEdit = IDC_DURATION_EDIT,
       .mSpin = IDC_DURATION_SPIN,
       .mSlider = IDC_DURATION_SLIDER,
       .mValue = &CTabTrigger::m_nTriggerDuration,
       .mPending = &CTabTrigger::m_bDurationSpinPending,
       .mRange =
           [](const CTabTrigger& aTab, int& aMin, int& aMax) {
             // Fetched at each call, so the limits follow the current description.
             aMin = aTab.Description().triggerDurationMin;
             aMax = aTab.Description().triggerDurationMax;
           },
       .mShow =
           [](CTabTrigger& aTab) { aTab.m_strDurationText = TriggerDurationText(aTab.m_nTriggerDuration); },
       .mFromSlider =
           [](CTabTrigger& aTab, int aPos) {
             // No scale is involved: slider position 12 means 12 frames, and the up-down is moved
             // to match.
             aTab.m_nTriggerDuration = aPos;
             aTab.GetUpDown(IDC_DURATION_SPIN).SetPos(aPos);
             aTab.m_strDurationText = TriggerDurationText(aTab.m_nTriggerDuration);
           },
       .mWrite = "Trigger Duration"},
      {.mEdit = IDC_STD_EDIT,
       .mSpin = IDC_STD_SPIN,
       .mSlider = IDC_STD_SLIDER,
       .mValue = &CTabTrigger::m_nPreExpStdTime,
       .mPending = &CTabTrigger::m_bPreExpStdSpinPending,
       .mRange =
           [](const CTabTrigger& aTab, int& aMin, int& aMax) {
             aMin = aTab.Description().preExposureStdMin;
             aMax = aTab.Description().preExposureStdMax;
           },
       .mShow = [](CTabTrigger& aTab) { aTab.SetStdPosAndText(); },
       .mFromSlider =
           [](CTabTrigger& aTab, int aPos) {
             const CameraDescription& lRecord = aTab.Description();
             // The position is stored as given and not derived from the time through
             // SetStdPosAndText, so rounding cannot move the handle under the user's hand.
             aTab.m_nPreExpStdPos = aPos;
             aTab.m_nPreExpStdTime = FirstFrameTime(aPos, aTab.m_nPreExpStdPosMax, lRecord.preExposureStdMin,
                                                    lRecord.preExposureStdMax);
             aTab.m_strPreExpStdText = MicrosecondText(aTab.m_nPreExpStdTime);
           },
       .mWrite = "Pre Exposure Standard Time"},
      {.mEdit = IDC_DBL_EDIT,
       .mSpin = IDC_DBL_SPIN,
       .mSlider = IDC_DBL_SLIDER,
       .mValue = &CTabTrigger::m_nPreExpDblTime,
       .mPending = &CTabTrigger::m_bPreExpDblSpinPending,
       .mRange =
           [](const CTabTrigger& aTab, int& aMin, int& aMax) {
             // These come from the copies made by RefreshFromCamera and so are only as fresh as
             // the last refresh.
             aMin = aTab.m_nPreExpDblMin;
             aMax = aTab.m_nPreExpDblMax;
           },
       .mShow = [](CTabTrigger& aTab) { aTab.SetDblPosAndText(); },
       .mFromSlider =
           [](CTabTrigger& aTab, int aPos) {
             aTab.m_nPreExpDblPos = aPos;
             // The same conversion as in the Standard row, but with the Double limits held in the
             // tab.
             aTab.m_nPreExpDblTime =
                 FirstFrameTime(aPos, aTab.m_nPreExpDblPosMax, aTab.m_nPreExpDblMin, aTab.m_nPreExpDblMax);
             aTab.m_strPreExpDblText = MicrosecondText(aTab.m_nPreExpDblTime);
           },
       .mWrite = "Pre Exposure Double Time"},
  };
  return kRows;
}

// Put together for each event: this tab, its rows and the method that sends a row's value.
CTabTrigger::TriggerRows CTabTrigger::Values() { return {*this, Rows(), &CTabTrigger::WriteValue}; }

// The member pointer lets one method serve every row: the Standard row sends m_nPreExpStdTime
// under "Pre Exposure Standard Time".
bool CTabTrigger::WriteValue(const TriggerRow& aRow) {
  WriteNumber(aRow.mWrite, this->*aRow.mValue);
  // The value stays whatever the camera says: nothing to show again.
  return false;
}

// Without limits there is no range to scale a position to, so the scroll is ignored.
void CTabTrigger::OnSliderScroll(int aId, int aCode, int aPos) {
  if (HasRecord()) Values().OnSliderScroll(aId, aCode, aPos);
}

void CTabTrigger::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (HasRecord()) Values().OnUpDownScroll(aId, aCode, aPos);
}

// The frames row is handled here because its edit holds a text; the other two rows hold plain
// numbers and go to the shared code.
void CTabTrigger::OnEditKillFocus(int aId) {
  if (!HasRecord()) return;
  const CameraDescription& lRecord = Description();
  if (aId == IDC_DURATION_EDIT) {
    // UpdateData(true) puts the slider's position into m_nTriggerDuration, not the typed number.
    // The old count is therefore kept here, the entry is parsed from the text, and the member is
    // set back until the entry has passed the checks.
    const int lOld = m_nTriggerDuration;
    if (!UpdateData(true)) return;
    const int lTyped = LeadingNumber(m_strDurationText);
    m_nTriggerDuration = lOld;
    // Leaving the edit unchanged sends nothing, unless an up-down step is still waiting to be
    // written.
    if (lTyped == lOld && !m_bDurationSpinPending) return;
    m_bDurationSpinPending = false;
    // With limits 1 to 100 and an old count of 10, typing 25 is stored, shown and written, while
    // 250 brings up the range message and the text for 10 again. An empty edit parses as 0 and is
    // refused in the same way.
    if (lTyped >= lRecord.triggerDurationMin && lTyped <= lRecord.triggerDurationMax) {
      m_nTriggerDuration = lTyped;
      GetUpDown(IDC_DURATION_SPIN).SetPos(lTyped);
      m_strDurationText = TriggerDurationText(lTyped);
      WriteNumber("Trigger Duration", m_nTriggerDuration);
    } else {
      ShowRangeMessage(lRecord.triggerDurationMin, lRecord.triggerDurationMax);
      m_strDurationText = TriggerDurationText(lOld);
    }
    UpdateData(false);
    return;
  }
  Values().OnEditKillFocus(aId);
}
