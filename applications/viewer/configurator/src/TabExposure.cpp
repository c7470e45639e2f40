// The exposure tab: shutter, long integration, frame rate and frame time.
#include "TabExposure.h"

#include <algorithm>
#include <climits>
#include <qvp/ui/controls.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorPage.h"
#include "ExposureMappings.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

// Four rows of check box, range labels, slider, edit, up-down and text; each slider's caption below it.
const ControlSpec kExposureControls[] = {
    {.mId = CTabExposure::IDC_SHUTTER_ENABLE, .mKind = ControlKind::kCheck, .mText = "Check1", .mRow = 0},
    {.mId = CTabExposure::IDC_SHUTTER_MIN, .mText = "1", .mRow = 0, .mColumn = 1},
    {.mId = CTabExposure::IDC_SHUTTER_MAX, .mText = "63", .mRow = 0, .mColumn = 3},
    {.mId = CTabExposure::IDC_SHUTTER_EDIT, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 4},
    {.mId = CTabExposure::IDC_SHUTTER_TEXT, .mText = "X.XX uSec", .mRow = 0, .mColumn = 6},
    {.mText = "uSec", .mRow = 1, .mColumn = 1},
    {.mText = "Shutter Time", .mRow = 1, .mColumn = 2},
    {.mText = "mSec", .mRow = 1, .mColumn = 3},
    {.mId = CTabExposure::IDC_LONGINT_ENABLE, .mKind = ControlKind::kCheck, .mText = "Check1", .mRow = 2},
    {.mId = CTabExposure::IDC_LONGINT_MIN, .mText = "1", .mRow = 2, .mColumn = 1},
    {.mId = CTabExposure::IDC_LONGINT_MAX, .mText = "63", .mRow = 2, .mColumn = 3},
    {.mId = CTabExposure::IDC_LONGINT_EDIT, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 4},
    {.mId = CTabExposure::IDC_LONGINT_TEXT, .mText = "XX uSec", .mRow = 2, .mColumn = 6},
    {.mText = "mSec", .mRow = 3, .mColumn = 1},
    {.mText = "Long Integration", .mRow = 3, .mColumn = 2},
    {.mText = "Sec", .mRow = 3, .mColumn = 3},
    {.mId = CTabExposure::IDC_FRAMERATE_ENABLE, .mKind = ControlKind::kCheck, .mText = "Check1", .mRow = 4},
    {.mId = CTabExposure::IDC_FRAMERATE_MIN, .mText = "2", .mRow = 4, .mColumn = 1},
    {.mId = CTabExposure::IDC_FRAMERATE_MAX, .mText = "3000", .mRow = 4, .mColumn = 3},
    {.mId = CTabExposure::IDC_FRAMERATE_EDIT, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 4},
    {.mId = CTabExposure::IDC_FRAMERATE_UNIT, .mText = "XXXX fps", .mRow = 4, .mColumn = 6},
    {.mText = "Programmable Frame Rate", .mRow = 5, .mColumn = 2},
    {.mId = CTabExposure::IDC_FRAMETIME_MIN, .mText = "2", .mRow = 6, .mColumn = 1},
    {.mId = CTabExposure::IDC_FRAMETIME_MAX, .mText = "3000", .mRow = 6, .mColumn = 3},
    {.mId = CTabExposure::IDC_FRAMETIME_EDIT, .mKind = ControlKind::kEdit, .mRow = 6, .mColumn = 4},
    {.mId = CTabExposure::IDC_FRAMETIME_UNIT, .mText = "uSec", .mRow = 6, .mColumn = 6},
    {.mText = "Programmable Frame Time", .mRow = 7, .mColumn = 2},
};

// The shutter's and long integration's up-downs speed up after 3 and 6 seconds held.
const std::vector<UpDownAccel> kTimeAccel = {{0, 10}, {3, 50}, {6, 500}};

// StartReadbacks is the one user of these two delays. When both timers are set, the exposure one
// is given 1000 ms and the speed one 1500 ms, so the exposure delay is the shorter.
constexpr uint32_t kExposureReadbackMs = 1000;
constexpr uint32_t kSpeedReadbackMs = 1500;

// This is a plain substring search that respects case: "off" is found anywhere in the text, while
// "OFF" is not found and goes on to be parsed as a number.
bool Has(const std::string& aText, const char* aWord) { return aText.find(aWord) != std::string::npos; }

// A slider by decades: its line size follows the decade of the position.
void FollowDecade(Slider& aSlider, int aPos) {
  // The present line size goes in together with the position, so the result can depend on both.
  // Call it after each slider move, or the step stays that of the decade just left.
  aSlider.SetLineSize(DecadeLineSize(aPos, aSlider.GetLineSize()));
}

}  // namespace

// The table leaves columns 2 and 5 free in rows 0, 2, 4 and 6, and the sliders and up-downs are
// added there. A change to the table's columns must keep those cells free. Each up-down is given
// the id of the edit in its own row.
CTabExposure::CTabExposure(QvExternalProgramPage* aPage) : CConfiguratorTab(aPage, kExposureControls, IDD) {
  AddSlider(IDC_SHUTTER_SLIDER, 0, 2, 1);
  AddUpDown(IDC_SHUTTER_SPIN, IDC_SHUTTER_EDIT, 0, 5);
  AddSlider(IDC_LONGINT_SLIDER, 2, 2, 1);
  AddUpDown(IDC_LONGINT_SPIN, IDC_LONGINT_EDIT, 2, 5);
  AddSlider(IDC_FRAMERATE_SLIDER, 4, 2, 1);
  AddUpDown(IDC_FRAMERATE_SPIN, IDC_FRAMERATE_EDIT, 4, 5);
  AddSlider(IDC_FRAMETIME_SLIDER, 6, 2, 1);
  AddUpDown(IDC_FRAMETIME_SPIN, IDC_FRAMETIME_EDIT, 6, 5);
}

std::span<const ControlSpec> CTabExposure::GetControlTable() { return kExposureControls; }

// A description with zero in any of these four limits counts as no record. The sliders, edits and
// up-downs are then disabled and their events ignored, and the check boxes send nothing to the
// camera.
bool CTabExposure::HasRecord() const {
  const CameraDescription& lRecord = Description();
  return lRecord.shutterTimeMax > 0 && lRecord.longIntegrationMax > 0 && lRecord.frameRateMin > 0 &&
         lRecord.frameRateMax > 0;
}

// The same code serves both directions: UpdateData(true) fills the members from the controls and
// UpdateData(false) shows the members. A new control needs one line here to work both ways.
void CTabExposure::DoDataExchange(DataExchange& aExchange) {
  // The members are ints but the exchange works on a bool, so the value goes through a local. It
  // comes back as exactly 0 or 1, which OnSwitch relies on when it compares with 1.
  auto lCheck = [&](int aId, int& aValue) {
    bool lValue = aValue != 0;
    aExchange.Check(aId, lValue);
    aValue = lValue ? 1 : 0;
  };
  lCheck(IDC_SHUTTER_ENABLE, m_bShutterEnable);
  ExchangeSlider(aExchange, IDC_SHUTTER_SLIDER, m_nShutterPos);
  // The full int range means that no camera limit is applied here. The limits of each value come
  // from the mRange function of its entry in Rows.
  aExchange.Int(IDC_SHUTTER_EDIT, m_nShutterTime, INT_MIN, INT_MAX);
  aExchange.Text(IDC_SHUTTER_MIN, m_strShutterMin);
  aExchange.Text(IDC_SHUTTER_MAX, m_strShutterMax);
  aExchange.Text(IDC_SHUTTER_TEXT, m_strShutterText);
  lCheck(IDC_LONGINT_ENABLE, m_bLongIntEnable);
  ExchangeSlider(aExchange, IDC_LONGINT_SLIDER, m_nLongIntPos);
  aExchange.Int(IDC_LONGINT_EDIT, m_nLongIntTime, INT_MIN, INT_MAX);
  aExchange.Text(IDC_LONGINT_MIN, m_strLongIntMin);
  aExchange.Text(IDC_LONGINT_MAX, m_strLongIntMax);
  aExchange.Text(IDC_LONGINT_TEXT, m_strLongIntText);
  lCheck(IDC_FRAMERATE_ENABLE, m_bFrameRateEnable);
  ExchangeSlider(aExchange, IDC_FRAMERATE_SLIDER, m_nFrameRatePos);
  aExchange.Int(IDC_FRAMERATE_EDIT, m_nFrameRate, INT_MIN, INT_MAX);
  aExchange.Text(IDC_FRAMERATE_MIN, m_strFrameRateMin);
  aExchange.Text(IDC_FRAMERATE_MAX, m_strFrameRateMax);
  aExchange.Text(IDC_FRAMERATE_UNIT, m_strFrameRateUnit);
  ExchangeSlider(aExchange, IDC_FRAMETIME_SLIDER, m_nFrameTimePos);
  aExchange.Text(IDC_FRAMETIME_MIN, m_strFrameTimeMin);
  aExchange.Text(IDC_FRAMETIME_MAX, m_strFrameTimeMax);
  aExchange.Int(IDC_FRAMETIME_EDIT, m_nFrameTime, INT_MIN, INT_MAX);
  aExchange.Text(IDC_FRAMETIME_UNIT, m_strFrameTimeUnit);
}

// The check box itself is not in the list, so it stays usable while the shutter is off. The result
// depends on m_bShutterEnable, so set that first.
void CTabExposure::EnableShutter() {
  const bool lOn = m_bShutterEnable != 0 && HasRecord();
  EnableControls({IDC_SHUTTER_SLIDER, IDC_SHUTTER_EDIT, IDC_SHUTTER_SPIN}, lOn);
}

void CTabExposure::EnableLongInt() {
  const bool lOn = m_bLongIntEnable != 0 && HasRecord();
  EnableControls({IDC_LONGINT_SLIDER, IDC_LONGINT_EDIT, IDC_LONGINT_SPIN}, lOn);
}

// One check box governs both the rate and the time. The time controls also need m_bHasFrameTime,
// which RefreshFromCamera sets only if the camera answered the frame time parameter.
void CTabExposure::EnableFrameControls() {
  const bool lRate = m_bFrameRateEnable != 0 && HasRecord();
  EnableControls({IDC_FRAMERATE_SLIDER, IDC_FRAMERATE_EDIT, IDC_FRAMERATE_SPIN}, lRate);
  EnableControls({IDC_FRAMETIME_SLIDER, IDC_FRAMETIME_EDIT, IDC_FRAMETIME_SPIN}, lRate && m_bHasFrameTime);
}

// The position is worked out against m_nShutterPosMin, so RefreshFromCamera must have set that
// first. Only members change here; the controls follow at the next UpdateData(false).
void CTabExposure::SetShutterPosAndText() {
  m_nShutterPos = LogPosition(m_nShutterTime, m_nShutterPosMin);
  m_strShutterText = MicrosecondText(m_nShutterTime);
}

// Rate and time use the decade scale, unlike the shutter's logarithmic one. The lower end of the
// slider must be known before this is called.
void CTabExposure::SetFrameRatePos() { m_nFrameRatePos = DecadePosition(m_nFrameRate, m_nFrameRatePosMin); }

void CTabExposure::SetFrameTimePos() { m_nFrameTimePos = DecadePosition(m_nFrameTime, m_nFrameTimePosMin); }

// Each value is rebuilt in the same order: limits, check box, control ranges, the record's
// default, then the camera's own value over it. A failed read therefore leaves the default in
// place, or the box off. The positions come after the limits because they are computed from them.
void CTabExposure::RefreshFromCamera() {
  const CameraDescription& lRecord = Description();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  // A negative last value means that none has been recorded yet. Only then is the default taken,
  // so a later refresh keeps the value that a refused write falls back on.
  if (m_nLastShutterTime < 0) m_nLastShutterTime = lRecord.shutterTimeDefault;
  m_nFrameRateMin = lRecord.frameRateMin;
  m_nFrameRateMax = lRecord.frameRateMax;
  m_nFrameRateDefault = lRecord.frameRateDefault;
  // Rate and time run opposite ways, so the ends swap: the highest rate gives the shortest frame
  // time and the lowest rate the longest.
  m_nFrameTimeMin = RateToTime(m_nFrameRateMax);
  m_nFrameTimeMax = RateToTime(m_nFrameRateMin);
  m_nFrameTimeDefault = RateToTime(m_nFrameRateDefault);
  m_nShutterPosMin = LogPositionMin(lRecord.shutterTimeMin);
  m_nShutterPosMax = LogPositionMax(lRecord.shutterTimeMax);
  if (m_nLastFrameRate < 0) m_nLastFrameRate = m_nFrameRateDefault;
  if (m_nLastFrameTime < 0) m_nLastFrameTime = m_nFrameTimeDefault;

  bool lOn = false;
  m_bShutterEnable = 0;
  // The box goes on only if the read succeeded and returned true; a failed read shows it off.
  if (lBridge.GetParameter("Shutter Enable", lOn) == QV_RESULT_OK && lOn) m_bShutterEnable = 1;
  m_strShutterMin = RangeLabel(lRecord.shutterTimeMin);
  // The two ends are labelled in different units, as the captions below say: the minimum in
  // microseconds, the maximum in milliseconds. A maximum of 63000 is shown as 63. The division
  // drops any remainder, so 1999 would show as 1.
  m_strShutterMax = RangeLabel(lRecord.shutterTimeMax / 1000);
  Slider& lShutter = GetSlider(IDC_SHUTTER_SLIDER);
  // The slider moves over logarithmic positions, while the up-down below works on the time itself.
  // Their ranges are therefore not interchangeable.
  lShutter.SetRange(m_nShutterPosMin, m_nShutterPosMax);
  lShutter.SetLineSize(1);
  lShutter.SetPageSize(10);
  GetUpDown(IDC_SHUTTER_SPIN).SetRange32(lRecord.shutterTimeMin, lRecord.shutterTimeMax);
  GetUpDown(IDC_SHUTTER_SPIN).SetAccel(kTimeAccel);
  m_nShutterTime = lRecord.shutterTimeDefault;
  m_nShutterPos = LogPosition(m_nShutterTime, m_nShutterPosMin);
  int32_t lValue = 0;
  if (lBridge.GetParameter("Shutter Time", lValue) == QV_RESULT_OK) m_nShutterTime = lValue;
  // The position and text are worked out again because the camera's value may have replaced the
  // default.
  SetShutterPosAndText();
  EnableShutter();

  m_bLongIntEnable = 0;
  // The flag is shared by the three enable reads, so it is cleared before each one and cannot
  // carry over the answer of the read before.
  lOn = false;
  if (lBridge.GetParameter("Long Integration Enable", lOn) == QV_RESULT_OK && lOn) m_bLongIntEnable = 1;
  m_strLongIntMin = RangeLabel(lRecord.longIntegrationMin);
  // As with the shutter, the upper label is in the larger unit: 5000 ms is shown as 5, above the
  // caption "Sec".
  m_strLongIntMax = RangeLabel(lRecord.longIntegrationMax / 1000);
  Slider& lLongInt = GetSlider(IDC_LONGINT_SLIDER);
  // This slider is linear. Its position is the time in milliseconds, so the record's limits serve
  // as its range unchanged and position and time are set together below.
  lLongInt.SetRange(lRecord.longIntegrationMin, lRecord.longIntegrationMax);
  lLongInt.SetLineSize(10);
  lLongInt.SetPageSize(1000);
  GetUpDown(IDC_LONGINT_SPIN).SetRange32(lRecord.longIntegrationMin, lRecord.longIntegrationMax);
  GetUpDown(IDC_LONGINT_SPIN).SetAccel(kTimeAccel);
  m_nLongIntTime = m_nLongIntPos = lRecord.longIntegrationDefault;
  if (lBridge.GetParameter("Long Integration Time", lValue) == QV_RESULT_OK)
    m_nLongIntTime = m_nLongIntPos = lValue;
  EnableLongInt();
  m_strLongIntText = MillisecondText(m_nLongIntTime);

  m_bFrameRateEnable = 0;
  lOn = false;
  if (lBridge.GetParameter("Orvex Frame Rate Control Enable", lOn) == QV_RESULT_OK && lOn)
    m_bFrameRateEnable = 1;
  GetUpDown(IDC_FRAMERATE_SPIN).SetRange32(m_nFrameRateMin, m_nFrameRateMax);
  // The lower end is computed with 0 as its base, then serves as the base in SetFrameRatePos. It
  // must be set before that call.
  m_nFrameRatePosMin = DecadePosition(m_nFrameRateMin, 0);
  m_nFrameRatePosMax = DecadePosition(m_nFrameRateMax, 0);
  Slider& lRate = GetSlider(IDC_FRAMERATE_SLIDER);
  lRate.SetRange(m_nFrameRatePosMin, m_nFrameRatePosMax);
  lRate.SetLineSize(10);
  lRate.SetPageSize(10);
  m_strFrameRateMin = RangeLabel(m_nFrameRateMin);
  m_strFrameRateMax = RangeLabel(m_nFrameRateMax);
  m_nFrameRate = m_nFrameRateDefault;
  if (lBridge.GetParameter("Orvex Frame Rate", lValue) == QV_RESULT_OK) m_nFrameRate = lValue;
  SetFrameRatePos();

  // The same steps as for the rate, but with limits derived from the rate's limits instead of
  // being read from the record.
  GetUpDown(IDC_FRAMETIME_SPIN).SetRange32(m_nFrameTimeMin, m_nFrameTimeMax);
  m_nFrameTimePosMin = DecadePosition(m_nFrameTimeMin, 0);
  m_nFrameTimePosMax = DecadePosition(m_nFrameTimeMax, 0);
  Slider& lTime = GetSlider(IDC_FRAMETIME_SLIDER);
  lTime.SetRange(m_nFrameTimePosMin, m_nFrameTimePosMax);
  lTime.SetLineSize(10);
  lTime.SetPageSize(10);
  m_strFrameTimeMin = RangeLabel(m_nFrameTimeMin);
  m_strFrameTimeMax = RangeLabel(m_nFrameTimeMax);
  // This read also tells whether the camera has a frame time parameter. If it fails, the time is
  // derived from the rate, so the rate must be settled above first, and the time's controls stay
  // disabled.
  if (lBridge.GetParameter("Orvex Frame Time", lValue) == QV_RESULT_OK) {
    m_nFrameTime = lValue;
    m_bHasFrameTime = true;
  } else {
    m_nFrameTime = RateToTime(m_nFrameRate);
    m_bHasFrameTime = false;
  }
  SetFrameTimePos();
  EnableFrameControls();
  // The controls are filled once, after the ranges are in place, so that no position is shown
  // against an old range.
  UpdateData(false);
}

// The exposure readback is started on every call. The speed readback is added for long
// integration, frame rate, frame time and the check boxes, but not for a shutter time write.
void CTabExposure::StartReadbacks(bool aSpeed) {
  if (aSpeed) m_pPage->SetPageTimer(QvExternalProgramPage::TIMER_SPEED_READBACK, kSpeedReadbackMs);
  m_pPage->SetPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_READBACK, kExposureReadbackMs);
}

// What writing one of the four values takes besides its number: the camera parameter, what a refusal
// puts back or an acceptance carries over, and the readbacks started.
struct CTabExposure::ValueWrite {
  const char* mParameter;
  void (*mSettle)(CTabExposure& aTab, bool aAccepted);  // null: nothing to put back or carry over
  bool mSpeedReadback;
  bool mRefocus;  // the whole tab shown again and the focus back on it
};

// The table is static and shared by all tabs, so its functions take the tab as an argument and
// values are reached through member pointers. mRange gives the limits, mShow derives position and
// text from the value, mFromSlider derives the value from a position, and mWrite says how it is
// sent. Frame rate and frame time share one pending flag, m_bRateSpinPending.
std::span<const CTabExposure::ExposureRow> CTabExposure::Rows() {
  static const ExposureRow kRows[] = {
      {.mEdit = IDC_SHUTTER_EDIT,
       .mSpin = IDC_SHUTTER_SPIN,
       .mSlider = IDC_SHUTTER_SLIDER,
       .mValue = &CTabExposure::m_nShutterTime,
       .mPending = &CTabExposure::m_bShutterSpinPending,
       .mRange =
           [](const CTabExposure& aTab, int& aMin, int& aMax) {
             // The limits are taken from the description at the time of the call, so they follow
             // the current record without a copy in the tab.
             aMin = aTab.Description().shutterTimeMin;
             aMax = aTab.Description().shutterTimeMax;
           },
       .mShow = [](CTabExposure& aTab) { aTab.SetShutterPosAndText(); },
       .mFromSlider =
           [](CTabExposure& aTab, int aPos) {
             const CameraDescription& lRecord = aTab.Description();
             // The position is kept as given and only the time and text are derived from it.
             // Calling SetShutterPosAndText here would compute the position again from the time,
             // and rounding could shift the slider.
             aTab.m_nShutterPos = aPos;
             aTab.m_nShutterTime =
                 LogValue(aPos, aTab.m_nShutterPosMax, lRecord.shutterTimeMin, lRecord.shutterTimeMax);
             aTab.m_strShutterText = MicrosecondText(aTab.m_nShutterTime);
           },
       .mWrite = {.mParameter = "Shutter Time",
                  .mSettle =
                      [](CTabExposure& aTab, bool aAccepted) {
                        // Back to the last accepted time when it was shorter; a refused shorter time
                        // stays.
                        if (!aAccepted && aTab.m_nLastShutterTime < aTab.m_nShutterTime) {
                          // With 500 as the last time, a refused 800 goes back to 500 here, while
                          // an accepted 800 takes the other branch and becomes the new last time.
                          aTab.m_nShutterTime = aTab.m_nLastShutterTime;
                        } else {
                          aTab.m_nLastShutterTime = aTab.m_nShutterTime;
                        }
                        // After an acceptance the position and text already match the time, so
                        // they are rebuilt only after a refusal.
                        if (!aAccepted) aTab.SetShutterPosAndText();
                      },
                  .mSpeedReadback = false,
                  .mRefocus = false}},
      {.mEdit = IDC_LONGINT_EDIT,
       .mSpin = IDC_LONGINT_SPIN,
       .mSlider = IDC_LONGINT_SLIDER,
       .mValue = &CTabExposure::m_nLongIntTime,
       .mPending = &CTabExposure::m_bLongIntSpinPending,
       .mRange =
           [](const CTabExposure& aTab, int& aMin, int& aMax) {
             aMin = aTab.Description().longIntegrationMin;
             aMax = aTab.Description().longIntegrationMax;
           },
       .mShow =
           [](CTabExposure& aTab) {
             // No conversion is needed because this slider's position is the time in milliseconds.
             aTab.m_nLongIntPos = aTab.m_nLongIntTime;
             aTab.m_strLongIntText = MillisecondText(aTab.m_nLongIntTime);
           },
       .mFromSlider =
           [](CTabExposure& aTab, int aPos) {
             aTab.m_nLongIntPos = aTab.m_nLongIntTime = aPos;
             aTab.m_strLongIntText = MillisecondText(aTab.m_nLongIntTime);
           },
       .mWrite = {.mParameter = "Long Integration Time",
                  .mSettle = nullptr,
                  .mSpeedReadback = true,
                  .mRefocus = false}},
      {.mEdit = IDC_FRAMERATE_EDIT,
       .mSpin = IDC_FRAMERATE_SPIN,
       .mSlider = IDC_FRAMERATE_SLIDER,
       .mValue = &CTabExposure::m_nFrameRate,
       .mPending = &CTabExposure::m_bRateSpinPending,
       .mRange =
           [](const CTabExposure& aTab, int& aMin, int& aMax) {
             aMin = aTab.m_nFrameRateMin;
             aMax = aTab.m_nFrameRateMax;
           },
       .mShow = [](CTabExposure& aTab) { aTab.SetFrameRatePos(); },
       .mFromSlider =
           [](CTabExposure& aTab, int aPos) {
             aTab.m_nFrameRatePos = aPos;
             // A decade position can convert to a rate just outside the limits, so the rate is
             // clamped. std::clamp requires that the minimum is not above the maximum. The
             // position itself is left where the user put it.
             aTab.m_nFrameRate = std::clamp(DecadeValue(aPos), aTab.m_nFrameRateMin, aTab.m_nFrameRateMax);
             FollowDecade(aTab.GetSlider(IDC_FRAMERATE_SLIDER), aPos);
           },
       .mWrite = {.mParameter = "Orvex Frame Rate",
                  .mSettle =
                      [](CTabExposure& aTab, bool aAccepted) {
                        if (aAccepted) {
                          aTab.m_nLastFrameRate = aTab.m_nFrameRate;
                          // An accepted rate fixes the frame time too, so time, last time and time
                          // slider follow it here. The time is not sent to the camera as a second
                          // write.
                          aTab.m_nFrameTime = aTab.m_nLastFrameTime = RateToTime(aTab.m_nFrameRate);
                          aTab.SetFrameTimePos();
                          return;
                        }
                        // After a refusal the last rate is used only if it was lower than the one
                        // refused. With 30 as the last rate, a refused 60 returns to 30; with 60
                        // as the last, a refused 30 sets both rate and last rate to the default.
                        if (aTab.m_nLastFrameRate < aTab.m_nFrameRate) {
                          aTab.m_nFrameRate = aTab.m_nLastFrameRate;
                        } else {
                          aTab.m_nFrameRate = aTab.m_nLastFrameRate = aTab.m_nFrameRateDefault;
                        }
                        aTab.SetFrameRatePos();
                      },
                  .mSpeedReadback = true,
                  .mRefocus = true}},
      {.mEdit = IDC_FRAMETIME_EDIT,
       .mSpin = IDC_FRAMETIME_SPIN,
       .mSlider = IDC_FRAMETIME_SLIDER,
       .mValue = &CTabExposure::m_nFrameTime,
       .mPending = &CTabExposure::m_bRateSpinPending,
       .mRange =
           [](const CTabExposure& aTab, int& aMin, int& aMax) {
             // These limits were derived from the rate limits in RefreshFromCamera, so they are
             // only as current as the last refresh.
             aMin = aTab.m_nFrameTimeMin;
             aMax = aTab.m_nFrameTimeMax;
           },
       .mShow = [](CTabExposure& aTab) { aTab.SetFrameTimePos(); },
       .mFromSlider =
           [](CTabExposure& aTab, int aPos) {
             aTab.m_nFrameTimePos = aPos;
             // Clamped for the same reason as the rate. m_nFrameRate is not touched until the
             // camera has accepted the time.
             aTab.m_nFrameTime = std::clamp(DecadeValue(aPos), aTab.m_nFrameTimeMin, aTab.m_nFrameTimeMax);
             FollowDecade(aTab.GetSlider(IDC_FRAMETIME_SLIDER), aPos);
           },
       .mWrite = {.mParameter = "Orvex Frame Time",
                  .mSettle =
                      [](CTabExposure& aTab, bool aAccepted) {
                        if (aAccepted) {
                          aTab.m_nLastFrameTime = aTab.m_nFrameTime;
                          // RateToTime is used in both directions, here to turn a time into a
                          // rate. The rate, its last value and its slider thus stay in step with
                          // the accepted time.
                          aTab.m_nFrameRate = aTab.m_nLastFrameRate = RateToTime(aTab.m_nFrameTime);
                          aTab.SetFrameRatePos();
                          return;
                        }
                        if (aTab.m_nLastFrameTime < aTab.m_nFrameTime) {
                          // A refused time longer than the last one goes to the default, not to
                          // the last time. With 1000 as the last, a refused 2000 sets both time
                          // and last time to the default.
                          aTab.m_nFrameTime = aTab.m_nLastFrameTime = aTab.m_nFrameTimeDefault;
                        } else {
                          // The rate has not changed on this path, so deriving the time from it
                          // makes the two agree again.
                          aTab.m_nFrameTime = RateToTime(aTab.m_nFrameRate);
                        }
                        aTab.SetFrameTimePos();
                      },
                  .mSpeedReadback = true,
                  .mRefocus = true}},
  };
  return kRows;
}

// Each call joins this tab to the shared rows and names WriteValue as the sender. State that must
// last between events, such as the pending flags, is therefore kept in the tab.
CTabExposure::ExposureRows CTabExposure::Values() { return {*this, Rows(), &CTabExposure::WriteValue}; }

// The order matters: the camera's answer decides what mSettle does, and mSettle must finish before
// the tab is shown again. The readbacks are started after a refusal as well.
bool CTabExposure::WriteValue(const ExposureRow& aRow) {
  const ValueWrite& lWrite = aRow.mWrite;
  // The cast fixes the type as int32_t, the type RefreshFromCamera reads these parameters with.
  // The check boxes send a bool instead.
  const QvResult lResult = m_pPage->m_Bridge.SetParameter(lWrite.mParameter, int32_t(this->*aRow.mValue));
  if (lResult != QV_RESULT_OK) m_pPage->ReportCameraError(lResult);
  if (lWrite.mSettle != nullptr) lWrite.mSettle(*this, lResult == QV_RESULT_OK);
  StartReadbacks(lWrite.mSpeedReadback);
  // Set for frame rate and frame time, where settling one value can also change the other row.
  // Showing only the written row would leave the other one out of date.
  if (lWrite.mRefocus) {
    UpdateData(false);
    FocusTab();
  }
  // What the write settled is shown again.
  return true;
}

// Without a usable record there are no limits to check against, so the event is dropped. The
// up-down and slider handlers below do the same.
void CTabExposure::OnEditKillFocus(int aId) {
  if (HasRecord()) Values().OnEditKillFocus(aId);
}

void CTabExposure::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (HasRecord()) Values().OnUpDownScroll(aId, aCode, aPos);
}

void CTabExposure::OnSliderScroll(int aId, int aCode, int aPos) {
  if (HasRecord()) Values().OnSliderScroll(aId, aCode, aPos);
}

// The three check boxes: each switches its camera parameter, and a refusal puts the box back (the
// shutter's to what it was, the others' to off).
struct CTabExposure::SwitchRow {
  int mCheck;
  int CTabExposure::*mOn;
  const char* mParameter;
  bool mRefusalRestores;  // false: a refusal leaves the box off
  void (CTabExposure::*mEnable)();
};

// Ids that match no row are ignored. A further check box needs only a row here, provided its
// member is exchanged in DoDataExchange.
void CTabExposure::OnCommand(int aId) {
  static const SwitchRow kSwitches[] = {
      {.mCheck = IDC_SHUTTER_ENABLE,
       .mOn = &CTabExposure::m_bShutterEnable,
       .mParameter = "Shutter Enable",
       .mRefusalRestores = true,
       .mEnable = &CTabExposure::EnableShutter},
      {.mCheck = IDC_LONGINT_ENABLE,
       .mOn = &CTabExposure::m_bLongIntEnable,
       .mParameter = "Long Integration Enable",
       .mRefusalRestores = false,
       .mEnable = &CTabExposure::EnableLongInt},
      {.mCheck = IDC_FRAMERATE_ENABLE,
       .mOn = &CTabExposure::m_bFrameRateEnable,
       .mParameter = "Orvex Frame Rate Control Enable",
       .mRefusalRestores = false,
       .mEnable = &CTabExposure::EnableFrameControls},
  };
  for (const SwitchRow& lRow : kSwitches)
    if (lRow.mCheck == aId) OnSwitch(lRow);
}

void CTabExposure::OnSwitch(const SwitchRow& aRow) {
  // This is a reference to the member, so UpdateData(true) changes it. The old state has to be
  // copied before that call, or a refused shutter switch would have nothing to return to.
  int& lOn = this->*aRow.mOn;
  const int lBefore = lOn;
  UpdateData(true);
  if (HasRecord()) {
    // The comparison turns the int member into a bool, the type these parameters are read with.
    const QvResult lResult = m_pPage->m_Bridge.SetParameter(aRow.mParameter, lOn == 1);
    if (lResult != QV_RESULT_OK) {
      m_pPage->ReportCameraError(lResult);
      lOn = aRow.mRefusalRestores ? lBefore : 0;
    }
    StartReadbacks(true);
  }
  (this->*aRow.mEnable)();
  UpdateData(false);
}

// Brings the tab in line with a text and sends nothing to the camera. Text without "off" is parsed
// as the time and turns the box on; with "off" the time stays as it was.
void CTabExposure::SetShutterFromText(const std::string& aText) {
  m_bShutterEnable = 1;
  if (Has(aText, "off")) {
    m_bShutterEnable = 0;
  } else {
    m_nShutterTime = ParseConsoleNumber(aText);
  }
  SetShutterPosAndText();
  // Recorded as the last time too, so that a later refused longer time falls back to this one.
  m_nLastShutterTime = m_nShutterTime;
  EnableShutter();
  UpdateData(false);
}

// Works like the shutter's version, but position and time take the same number and no last value
// is kept. Here too nothing is sent to the camera.
void CTabExposure::SetLongIntegrationFromText(const std::string& aText) {
  m_bLongIntEnable = 1;
  if (Has(aText, "off")) {
    m_bLongIntEnable = 0;
  } else {
    m_nLongIntTime = m_nLongIntPos = ParseConsoleNumber(aText);
  }
  m_strLongIntText = MillisecondText(m_nLongIntTime);
  EnableLongInt();
  UpdateData(false);
}

void CTabExposure::SetFrameRateFromText(const std::string& aText) {
  m_bFrameRateEnable = 1;
  bool lValid = true;
  if (Has(aText, "off")) {
    m_bFrameRateEnable = 0;
  } else {
    // A rate of 0 or less has no frame time: the box follows, the values stay.
    const int lRate = ParseConsoleNumber(aText);
    lValid = lRate > 0;
    if (lValid) m_nFrameRate = lRate;
  }
  // With "off" lValid is still true, so the stored rate is tested as well. This keeps a stored
  // rate of 0 out of RateToTime.
  if (lValid && m_nFrameRate > 0) {
    SetFrameRatePos();
    // The time is derived after the new rate is stored. Both last values then follow, so a later
    // refusal starts from this pair.
    m_nFrameTime = RateToTime(m_nFrameRate);
    SetFrameTimePos();
    m_nLastFrameTime = m_nFrameTime;
    m_nLastFrameRate = m_nFrameRate;
  }
  EnableFrameControls();
  UpdateData(false);
}

// The mirror of SetFrameRateFromText: the time is given and the rate derived from it. The text "0"
// turns the box on but leaves both values as they were.
void CTabExposure::SetFrameTimeFromText(const std::string& aText) {
  m_bFrameRateEnable = 1;
  bool lValid = true;
  if (Has(aText, "off")) {
    m_bFrameRateEnable = 0;
  } else {
    const int lTime = ParseConsoleNumber(aText);
    lValid = lTime > 0;
    if (lValid) m_nFrameTime = lTime;
  }
  // As above, the stored time is tested too, because "off" arrives here without a newly parsed
  // number.
  if (lValid && m_nFrameTime > 0) {
    SetFrameTimePos();
    m_nLastFrameTime = m_nFrameTime;
    m_nFrameRate = RateToTime(m_nFrameTime);
    SetFrameRatePos();
  }
  EnableFrameControls();
  UpdateData(false);
}
