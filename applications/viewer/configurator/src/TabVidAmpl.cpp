// The video amplitude tab.
#include "TabVidAmpl.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorPage.h"
#include "NumericEdit.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

using Tab = CTabVidAmpl;

// The grid leaves column 2 free for the sliders and column 5 for the spin buttons, which the
// constructor adds on the same rows. The limit texts here are first values: RefreshFromCamera
// replaces them with those of the camera's record.
const ControlSpec kVidAmplControls[] = {
    {.mText = "Channel #1", .mRow = 0, .mColumn = 0},
    {.mText = "Offset", .mRow = 1, .mColumn = 0},
    {.mId = Tab::IDC_OFFSET1_MIN, .mText = "1", .mRow = 1, .mColumn = 1},
    {.mId = Tab::IDC_OFFSET1_MAX, .mText = "255", .mRow = 1, .mColumn = 3},
    {.mId = Tab::IDC_OFFSET1_EDIT, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 4},
    {.mText = "Gain [dB]", .mRow = 2, .mColumn = 0},
    {.mId = Tab::IDC_GAIN1_MIN, .mText = "1", .mRow = 2, .mColumn = 1},
    {.mId = Tab::IDC_GAIN1_MAX, .mText = "36", .mRow = 2, .mColumn = 3},
    {.mId = Tab::IDC_GAIN1_EDIT, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 4},
    {.mText = "Channel #2", .mRow = 3, .mColumn = 0},
    {.mText = "Offset", .mRow = 4, .mColumn = 0},
    {.mId = Tab::IDC_OFFSET2_MIN, .mText = "1", .mRow = 4, .mColumn = 1},
    {.mId = Tab::IDC_OFFSET2_MAX, .mText = "255", .mRow = 4, .mColumn = 3},
    {.mId = Tab::IDC_OFFSET2_EDIT, .mKind = ControlKind::kEdit, .mRow = 4, .mColumn = 4},
    {.mText = "Gain [dB]", .mRow = 5, .mColumn = 0},
    {.mId = Tab::IDC_GAIN2_MIN, .mText = "1", .mRow = 5, .mColumn = 1},
    {.mId = Tab::IDC_GAIN2_MAX, .mText = "36", .mRow = 5, .mColumn = 3},
    {.mId = Tab::IDC_GAIN2_EDIT, .mKind = ControlKind::kEdit, .mRow = 5, .mColumn = 4},
    {.mId = Tab::IDC_LINK_GAIN, .mKind = ControlKind::kCheck, .mText = "Link Gain", .mRow = 6, .mColumn = 4},
};

// One number at the start of aText (after blanks), as scanf's "%f" reads it, with a point whatever
// the locale; the rest of the text after it in aRest.
bool ReadFloat(std::string_view aText, float& aValue, std::string_view& aRest) {
  size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\t' || aText[i] == '\r' || aText[i] == '\n'))
    ++i;
  // std::from_chars takes a minus sign but no plus and skips no blanks, so both are passed over by
  // hand.
  if (i < aText.size() && aText[i] == '+') ++i;
  const char* lBegin = aText.data() + i;
  const char* lEnd = aText.data() + aText.size();
  const auto [lPtr, lError] = std::from_chars(lBegin, lEnd, aValue);
  // A number outside float's range also ends here. On failure aValue and aRest keep what they
  // held.
  if (lError != std::errc() || lPtr == lBegin) return false;
  aRest = std::string_view(lPtr, static_cast<size_t>(lEnd - lPtr));
  return true;
}

// A text without a number counts as 0, and whatever follows the number is ignored.
float TextValue(const std::string& aText) {
  float lValue = 0;
  std::string_view lRest;
  return ReadFloat(aText, lValue, lRest) ? lValue : 0.0f;
}

// Maps dB to slider positions on a straight line and cuts the fraction off. With 6 to 30 dB over
// positions 0 to 100, 12 dB gives 6 / 24 * 100 = 25, and 12.1 dB gives 25 as well. The result is
// not limited to the position range, and the two dB limits must differ, which HasGainScale tests.
int ValueToPos(float aValue, float aMinDb, float aMaxDb, int aPosMin, int aPosMax) {
  const float lSpan = static_cast<float>(aPosMax - aPosMin);
  return aPosMin + static_cast<int>(std::trunc((aValue - aMinDb) / (aMaxDb - aMinDb) * lSpan));
}

}  // namespace

// The row numbers must match those of the control table: each slider goes between the two limit
// texts of its row, and each spin button after the edit it belongs to.
CTabVidAmpl::CTabVidAmpl(QvExternalProgramPage* aPage) : CConfiguratorTab(aPage, kVidAmplControls, IDD) {
  AddSlider(IDC_OFFSET1_SLIDER, 1, 2, 1);
  AddUpDown(IDC_OFFSET1_SPIN, IDC_OFFSET1_EDIT, 1, 5);
  AddSlider(IDC_GAIN1_SLIDER, 2, 2, 1);
  AddUpDown(IDC_GAIN1_SPIN, IDC_GAIN1_EDIT, 2, 5);
  AddSlider(IDC_OFFSET2_SLIDER, 4, 2, 1);
  AddUpDown(IDC_OFFSET2_SPIN, IDC_OFFSET2_EDIT, 4, 5);
  AddSlider(IDC_GAIN2_SLIDER, 5, 2, 1);
  AddUpDown(IDC_GAIN2_SPIN, IDC_GAIN2_EDIT, 5, 5);
}

std::span<const ControlSpec> CTabVidAmpl::GetControlTable() { return kVidAmplControls; }

void CTabVidAmpl::OnWidgetsMade(QWidget* aWindow) {
  // The two gain edits take only a number's characters from the keyboard.
  auto* lGrid = qobject_cast<QGridLayout*>(aWindow->layout());
  // CNumericEdit can't be asked for in the control table, so the plain edits made from it are
  // swapped here for numeric ones in the same grid cell.
  for (const int lId : {IDC_GAIN1_EDIT, IDC_GAIN2_EDIT}) {
    auto* lOld = qobject_cast<QLineEdit*>(FindControl(aWindow, lId));
    if (lOld == nullptr) continue;
    auto* lEdit = new CNumericEdit(lOld->parentWidget());
    // The new edit takes over the object name, so a search by that name finds it in place of the
    // old one.
    lEdit->setObjectName(lOld->objectName());
    lEdit->setText(lOld->text());
    // replaceWidget hands back the layout item of the old widget and gives up its ownership, so it
    // is deleted here. It returns null when the widget isn't in the layout, and deleting null does
    // nothing.
    if (lGrid != nullptr) delete lGrid->replaceWidget(lOld, lEdit);
    delete lOld;
  }
  // The two offset edits take digits only.
  for (const int lId : {IDC_OFFSET1_EDIT, IDC_OFFSET2_EDIT})
    if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, lId)))
      lEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), lEdit));
  // This must come after the swap above, or the alignment would be set on gain edits that are then
  // deleted.
  for (const int lId : {IDC_OFFSET1_EDIT, IDC_GAIN1_EDIT, IDC_OFFSET2_EDIT, IDC_GAIN2_EDIT})
    if (auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, lId)))
      lEdit->setAlignment(Qt::AlignRight);
}

// std::to_chars writes a point whatever the locale, which ReadFloat expects when the text is read
// back. With width 5 and 2 decimals, 7.5 becomes " 7.50" and 12.5 becomes "12.50".
std::string CTabVidAmpl::FormatFixed(double aValue, int aWidth, int aDecimals) {
  char lBuffer[64];
  const auto [lEnd, lError] =
      std::to_chars(lBuffer, lBuffer + sizeof(lBuffer), aValue, std::chars_format::fixed, aDecimals);
  // A number that doesn't fit the buffer gives an empty text, which is then filled with blanks up
  // to the width.
  std::string lText = lError == std::errc() ? std::string(lBuffer, lEnd) : std::string();
  // The width is a minimum: a longer text is not cut.
  if (static_cast<int>(lText.size()) < aWidth)
    lText.insert(0, static_cast<size_t>(aWidth) - lText.size(), ' ');
  return lText;
}

// Returns how many numbers were read: "12.5 7" gives 2, "12.5" gives 1 and "abc" gives 0. A number
// that isn't there leaves its output as the caller set it.
int CTabVidAmpl::ReadTwoFloats(const std::string& aText, float& aFirst, float& aSecond) {
  std::string_view lRest;
  if (!ReadFloat(aText, aFirst, lRest)) return 0;
  return ReadFloat(lRest, aSecond, lRest) ? 2 : 1;
}

int CTabVidAmpl::GainToPos(const std::string& aText, float aMinDb, float aMaxDb, int aPosMin, int aPosMax) {
  return ValueToPos(TextValue(aText), aMinDb, aMaxDb, aPosMin, aPosMax);
}

// The inverse of GainToPos: position 25 of 0 to 100 on 6 to 30 dB gives 6 + 0.25 * 24, the text
// "12.00". The text is rounded to two decimals while GainToPos truncates, so going there and back
// can lose a step: on 0 to 10 dB over 0 to 300, position 1 gives "0.03", which reads back as 0.
// The two position limits must differ.
std::string CTabVidAmpl::PosToGain(int aPos, float aMinDb, float aMaxDb, int aPosMin, int aPosMax) {
  const float lValue =
      aMinDb + static_cast<float>(aPos - aPosMin) / static_cast<float>(aPosMax - aPosMin) * (aMaxDb - aMinDb);
  return FormatFixed(lValue, 5, 2);
}

// ValueToPos divides by the dB span and PosToGain by the slider span, so both must be other than
// zero before either is called. Channel 1's limits decide for both channels, since ToPos and
// ToText use them for both.
bool CTabVidAmpl::HasGainScale() const {
  const CameraDescription& lRecord = Description();
  return lRecord.gain1MaxDb != lRecord.gain1MinDb && lRecord.gain1SliderMax != lRecord.gain1SliderMin;
}

bool CTabVidAmpl::IsSingleChannel() const {
  return m_pPage != nullptr && m_pPage->m_nModelIndex == MODEL_RQ6600;
}

// Both channels are converted on channel 1's scale, so one position means the same gain on either,
// and the link can work with a plain difference of positions. Call it only when HasGainScale is
// true.
int CTabVidAmpl::ToPos(const std::string& aText) const {
  const CameraDescription& lRecord = Description();
  return GainToPos(aText, lRecord.gain1MinDb, lRecord.gain1MaxDb, lRecord.gain1SliderMin,
                   lRecord.gain1SliderMax);
}

std::string CTabVidAmpl::ToText(int aPos) const {
  const CameraDescription& lRecord = Description();
  return PosToGain(aPos, lRecord.gain1MinDb, lRecord.gain1MaxDb, lRecord.gain1SliderMin,
                   lRecord.gain1SliderMax);
}

// UpdateData(true) brings the controls into the members and UpdateData(false) the members into the
// controls. The spin positions are not exchanged here; the methods that change a gain set them
// themselves.
void CTabVidAmpl::DoDataExchange(DataExchange& aExchange) {
  // The two arrays run in parallel: a slider and its member must stand at the same index.
  const int lSliders[] = {IDC_OFFSET1_SLIDER, IDC_GAIN1_SLIDER, IDC_OFFSET2_SLIDER, IDC_GAIN2_SLIDER};
  int* const lPositions[] = {&m_nOffset1Pos, &m_nGain1Pos, &m_nOffset2Pos, &m_nGain2Pos};
  for (size_t i = 0; i < 4; ++i) {
    if (aExchange.IsSaving()) {
      *lPositions[i] = GetSlider(lSliders[i]).GetPos();
    } else {
      GetSlider(lSliders[i]).SetPos(*lPositions[i]);
    }
  }
  // The whole int range is let through, because LeaveOffset checks the camera's limits itself and
  // can put the old value back.
  aExchange.Int(IDC_OFFSET1_EDIT, m_nOffset1, INT_MIN, INT_MAX);
  aExchange.Text(IDC_OFFSET1_MIN, m_strOffset1Min);
  aExchange.Text(IDC_OFFSET1_MAX, m_strOffset1Max);
  aExchange.Text(IDC_GAIN1_EDIT, m_strGain1);
  aExchange.Int(IDC_OFFSET2_EDIT, m_nOffset2, INT_MIN, INT_MAX);
  aExchange.Text(IDC_OFFSET2_MIN, m_strOffset2Min);
  aExchange.Text(IDC_OFFSET2_MAX, m_strOffset2Max);
  aExchange.Text(IDC_GAIN2_EDIT, m_strGain2);
  aExchange.Text(IDC_GAIN2_MIN, m_strGain2Min);
  aExchange.Text(IDC_GAIN2_MAX, m_strGain2Max);
  aExchange.Text(IDC_GAIN1_MIN, m_strGain1Min);
  aExchange.Text(IDC_GAIN1_MAX, m_strGain1Max);
  // The member is an int and the exchange works on a bool, so the value is converted before and
  // after. When the controls are being filled, it comes back unchanged.
  bool lLink = m_bLinkGain != 0;
  aExchange.Check(IDC_LINK_GAIN, lLink);
  m_bLinkGain = lLink ? 1 : 0;
}

// Each value starts from the record's default and is replaced by the camera's own when that can be
// read, so a failed read leaves the default on show. The members are gathered first and reach the
// controls together in the UpdateData at the end. The page must be set, since its bridge is used
// without a test.
void CTabVidAmpl::RefreshFromCamera() {
  const CameraDescription& lRecord = Description();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  const bool lSingle = IsSingleChannel();
  const bool lScale = HasGainScale();
  // A difference taken from earlier gains would no longer fit the values read below.
  m_nLinkDelta = 0;

  m_strOffset1Min = std::to_string(lRecord.offset1Min);
  m_strOffset1Max = std::to_string(lRecord.offset1Max);
  GetSlider(IDC_OFFSET1_SLIDER).SetRange(lRecord.offset1Min, lRecord.offset1Max);
  GetUpDown(IDC_OFFSET1_SPIN).SetRange32(lRecord.offset1Min, lRecord.offset1Max);
  m_nOffset1 = m_nOffset1Pos = lRecord.offset1Default;
  int32_t lOffset = 0;
  if (lBridge.GetParameter("Channel 1 Offset", lOffset) == QV_RESULT_OK) m_nOffset1 = m_nOffset1Pos = lOffset;

  m_strOffset2Min = std::to_string(lRecord.offset2Min);
  m_strOffset2Max = std::to_string(lRecord.offset2Max);
  GetSlider(IDC_OFFSET2_SLIDER).SetRange(lRecord.offset2Min, lRecord.offset2Max);
  GetUpDown(IDC_OFFSET2_SPIN).SetRange32(lRecord.offset2Min, lRecord.offset2Max);
  m_nOffset2 = m_nOffset2Pos = lRecord.offset2Default;
  // With a single channel, channel 2 is not asked for: its offset shows the minimum, and its
  // controls are disabled further down.
  if (lSingle) {
    m_nOffset2 = m_nOffset2Pos = lRecord.offset2Min;
  } else if (lBridge.GetParameter("Channel 2 Offset", lOffset) == QV_RESULT_OK) {
    m_nOffset2 = m_nOffset2Pos = lOffset;
  }

  m_strGain1Min = FormatFixed(lRecord.gain1MinDb, 2, 0);
  m_strGain1Max = FormatFixed(lRecord.gain1MaxDb, 2, 0);
  GetSlider(IDC_GAIN1_SLIDER).SetRange(lRecord.gain1SliderMin, lRecord.gain1SliderMax);
  GetUpDown(IDC_GAIN1_SPIN).SetRange32(lRecord.gain1SliderMin, lRecord.gain1SliderMax);
  m_nGain1Pos = lRecord.gain1SliderDefault;
  // Without a scale (a record of zeros) no position is computed and the gains stay disabled.
  float lGain = 0;
  if (lScale && lBridge.GetParameter("Channel 1 Gain", lGain) == QV_RESULT_OK)
    m_nGain1Pos = ValueToPos(lGain, lRecord.gain1MinDb, lRecord.gain1MaxDb, lRecord.gain1SliderMin,
                             lRecord.gain1SliderMax);
  // DoDataExchange sets the slider but not the spin button, which would otherwise step on from an
  // old position.
  GetUpDown(IDC_GAIN1_SPIN).SetPos(m_nGain1Pos);
  // The text is formed from the position rather than from the gain read, so edit, slider and spin
  // button agree on the same step.
  if (lScale) m_strGain1 = ToText(m_nGain1Pos);

  m_strGain2Min = FormatFixed(lRecord.gain2MinDb, 2, 0);
  m_strGain2Max = FormatFixed(lRecord.gain2MaxDb, 2, 0);
  GetSlider(IDC_GAIN2_SLIDER).SetRange(lRecord.gain2SliderMin, lRecord.gain2SliderMax);
  GetUpDown(IDC_GAIN2_SPIN).SetRange32(lRecord.gain2SliderMin, lRecord.gain2SliderMax);
  m_nGain2Pos = lRecord.gain2SliderDefault;
  // Channel 2's gain is placed on channel 1's scale, because ToText below converts it back on that
  // scale. The limits shown and the slider's range still come from channel 2's own record.
  if (lScale) {
    bool lHave = true;
    if (lSingle) {
      lGain = lRecord.gain2MinDb;
    } else {
      lHave = lBridge.GetParameter("Channel 2 Gain", lGain) == QV_RESULT_OK;
    }
    if (lHave)
      m_nGain2Pos = ValueToPos(lGain, lRecord.gain1MinDb, lRecord.gain1MaxDb, lRecord.gain1SliderMin,
                               lRecord.gain1SliderMax);
  }
  GetUpDown(IDC_GAIN2_SPIN).SetPos(m_nGain2Pos);
  if (lScale) m_strGain2 = ToText(m_nGain2Pos);

  // There is no second gain to link, and a box left checked would make WriteGain send both.
  if (lSingle) m_bLinkGain = 0;
  EnableControls({IDC_LINK_GAIN, IDC_OFFSET2_SLIDER, IDC_OFFSET2_EDIT, IDC_OFFSET2_SPIN}, !lSingle);
  EnableControls({IDC_GAIN2_SLIDER, IDC_GAIN2_EDIT, IDC_GAIN2_SPIN}, !lSingle && lScale);
  EnableControls({IDC_GAIN1_SLIDER, IDC_GAIN1_EDIT, IDC_GAIN1_SPIN}, lScale);
  UpdateData(false);
}

// Moves the other channel's gain so that the difference taken by OnLinkGain is kept. With gains at
// 100 and 130 the difference is 30: moving channel 1 to 150 puts channel 2 at 180, and moving
// channel 2 to 120 puts channel 1 at 90. The changed channel's position must be set before the
// call, and the caller must then run UpdateData(false) to show the result.
void CTabVidAmpl::ApplyLink(int aChannel) {
  if (m_bLinkGain == 0) return;
  const CameraDescription& lRecord = Description();
  if (aChannel == 1) {
    // At the end of the range the other gain stops, but the difference itself is kept, so moving
    // back restores the old distance.
    m_nGain2Pos = std::clamp(m_nGain1Pos + m_nLinkDelta, lRecord.gain2SliderMin, lRecord.gain2SliderMax);
    m_strGain2 = ToText(m_nGain2Pos);
    GetUpDown(IDC_GAIN2_SPIN).SetPos(m_nGain2Pos);
  } else {
    m_nGain1Pos = std::clamp(m_nGain2Pos - m_nLinkDelta, lRecord.gain1SliderMin, lRecord.gain1SliderMax);
    m_strGain1 = ToText(m_nGain1Pos);
    GetUpDown(IDC_GAIN1_SPIN).SetPos(m_nGain1Pos);
  }
}

// Sends the gains as their texts read, not the slider positions, so the texts must be up to date.
// Linked gains go out in one call, whichever channel was changed. A failure is reported and the
// values on show stay.
void CTabVidAmpl::WriteGain(int aChannel) {
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  QvResult lResult = QV_RESULT_OK;
  if (m_bLinkGain != 0) {
    lResult = lBridge.SetChannelGains(TextValue(m_strGain1), TextValue(m_strGain2));
  } else if (aChannel == 1) {
    lResult = lBridge.SetParameter("Channel 1 Gain", TextValue(m_strGain1));
  } else {
    lResult = lBridge.SetParameter("Channel 2 Gain", TextValue(m_strGain2));
  }
  if (lResult != QV_RESULT_OK) m_pPage->ReportCameraError(lResult);
}

void CTabVidAmpl::WriteOffset(int aChannel) {
  const QvResult lResult =
      m_pPage->m_Bridge.SetParameter(aChannel == 1 ? "Channel 1 Offset" : "Channel 2 Offset",
                                     int32_t(aChannel == 1 ? m_nOffset1 : m_nOffset2));
  if (lResult != QV_RESULT_OK) m_pPage->ReportCameraError(lResult);
}

void CTabVidAmpl::GainRangeMessage(float aMin, float aMax) {
  const std::string lText =
      "You must enter a number between " + FormatFixed(aMin, 5, 2) + " and " + FormatFixed(aMax, 5, 2);
  MessageBox(HasWindow() ? GetWidget() : nullptr, lText, {}, BoxButtons::kOk);
}

// Takes over a typed offset when its edit loses the focus. A value within the limits, both
// included, moves the slider and is written to the camera; another one brings the range message
// and the old value back. With limits 1 and 255, a typed 300 is refused.
void CTabVidAmpl::LeaveOffset(int aChannel) {
  const CameraDescription& lRecord = Description();
  int& lValue = aChannel == 1 ? m_nOffset1 : m_nOffset2;
  bool& lPending = aChannel == 1 ? m_bOffset1SpinPending : m_bOffset2SpinPending;
  const int lMin = aChannel == 1 ? lRecord.offset1Min : lRecord.offset2Min;
  const int lMax = aChannel == 1 ? lRecord.offset1Max : lRecord.offset2Max;
  // Kept before UpdateData, which overwrites the member through the same reference.
  const int lOld = lValue;
  if (!UpdateData(true)) return;
  // Leaving an unchanged edit writes nothing, unless the spin button has changed the value without
  // its end of scroll: the member then already equals the text, and the pending mark alone tells
  // that the camera has yet to get it.
  if (lValue == lOld && !lPending) return;
  lPending = false;
  const bool lInRange = lValue >= lMin && lValue <= lMax;
  if (aChannel == 1) {
    if (lInRange) {
      m_nOffset1Pos = lValue;
      UpdateData(false);
      WriteOffset(1);
    } else {
      lValue = lOld;
      UpdateData(false);
      ShowRangeMessage(lMin, lMax);
    }
  } else {
    if (lInRange) {
      m_nOffset2Pos = lValue;
      WriteOffset(2);
      UpdateData(false);
    } else {
      ShowRangeMessage(lMin, lMax);
      lValue = lOld;
      UpdateData(false);
    }
  }
}

// Takes over a typed gain, moved to the slider step it falls on. On 6 to 30 dB over 0 to 100, a
// typed "12.1" becomes position 25 and the text "12.00". It needs a gain scale, which
// OnEditKillFocus checks before calling.
void CTabVidAmpl::LeaveGain(int aChannel) {
  const CameraDescription& lRecord = Description();
  std::string& lText = aChannel == 1 ? m_strGain1 : m_strGain2;
  int& lPos = aChannel == 1 ? m_nGain1Pos : m_nGain2Pos;
  bool& lPending = aChannel == 1 ? m_bGain1SpinPending : m_bGain2SpinPending;
  const std::string lOld = lText;
  if (!UpdateData(true)) return;
  // Read before the text is replaced by the step's own, so that the range check judges what was
  // typed.
  const float lTyped = TextValue(lText);
  if (aChannel == 1) {
    // Channel 1 compares the text formed from the typed one.
    lPos = ToPos(lText);
    lText = ToText(lPos);
    if (lText == lOld && !lPending) return;
  } else {
    // Channel 2 compares what was typed.
    if (lText == lOld && !lPending) return;
    lPos = ToPos(lText);
    lText = ToText(lPos);
  }
  lPending = false;
  const float lMin = aChannel == 1 ? lRecord.gain1MinDb : lRecord.gain2MinDb;
  const float lMax = aChannel == 1 ? lRecord.gain1MaxDb : lRecord.gain2MaxDb;
  if (lTyped >= lMin && lTyped <= lMax) {
    GetUpDown(aChannel == 1 ? IDC_GAIN1_SPIN : IDC_GAIN2_SPIN).SetPos(lPos);
    // The link comes before the write, because WriteGain sends both texts when the gains are
    // linked.
    ApplyLink(aChannel);
    WriteGain(aChannel);
  } else {
    GainRangeMessage(lMin, lMax);
    lText = lOld;
    // For channel 1 the position was already overwritten above, so it is worked out again from the
    // old text.
    lPos = ToPos(lText);
  }
  UpdateData(false);
}

void CTabVidAmpl::OnEditKillFocus(int aId) {
  if (aId == IDC_OFFSET1_EDIT) LeaveOffset(1);
  if (aId == IDC_OFFSET2_EDIT) LeaveOffset(2);
  // The offsets above need no scale, but LeaveGain would divide by a zero span.
  if (!HasGainScale()) return;
  if (aId == IDC_GAIN1_EDIT) LeaveGain(1);
  if (aId == IDC_GAIN2_EDIT) LeaveGain(2);
}

// Steps of the spin button change the members and the controls; the camera is written at the end
// of the scroll, so holding the button down doesn't send a command for each step.
void CTabVidAmpl::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (aCode != UD_THUMBPOSITION && aCode != UD_ENDSCROLL) return;
  const bool lEnd = aCode == UD_ENDSCROLL;
  if ((aId == IDC_GAIN1_SPIN || aId == IDC_GAIN2_SPIN) && HasGainScale()) {
    const int lChannel = aId == IDC_GAIN1_SPIN ? 1 : 2;
    (lChannel == 1 ? m_nGain1Pos : m_nGain2Pos) = aPos;
    (lChannel == 1 ? m_strGain1 : m_strGain2) = ToText(aPos);
    ApplyLink(lChannel);
    UpdateData(false);
    bool& lPending = lChannel == 1 ? m_bGain1SpinPending : m_bGain2SpinPending;
    // Marks a value the camera hasn't received. If the edit loses the focus before the end of the
    // scroll, LeaveGain sees the mark and writes the value.
    lPending = true;
    if (lEnd) {
      lPending = false;
      WriteGain(lChannel);
    }
  } else if (aId == IDC_OFFSET1_SPIN || aId == IDC_OFFSET2_SPIN) {
    const int lChannel = aId == IDC_OFFSET1_SPIN ? 1 : 2;
    (lChannel == 1 ? m_nOffset1 : m_nOffset2) = aPos;
    (lChannel == 1 ? m_nOffset1Pos : m_nOffset2Pos) = aPos;
    bool& lPending = lChannel == 1 ? m_bOffset1SpinPending : m_bOffset2SpinPending;
    lPending = true;
    if (lEnd) {
      lPending = false;
      WriteOffset(lChannel);
    }
  } else {
    return;
  }
  UpdateData(false);
}

void CTabVidAmpl::OnSliderScroll(int aId, int aCode, int aPos) {
  // The two thumb codes carry the position with them; for the other codes it is read from the
  // slider.
  const int lPos = aCode == TB_THUMBPOSITION || aCode == TB_THUMBTRACK ? aPos : GetSlider(aId).GetPos();
  if ((aId == IDC_GAIN1_SLIDER || aId == IDC_GAIN2_SLIDER) && HasGainScale()) {
    const int lChannel = aId == IDC_GAIN1_SLIDER ? 1 : 2;
    (lChannel == 1 ? m_nGain1Pos : m_nGain2Pos) = lPos;
    GetUpDown(lChannel == 1 ? IDC_GAIN1_SPIN : IDC_GAIN2_SPIN).SetPos(lPos);
    (lChannel == 1 ? m_strGain1 : m_strGain2) = ToText(lPos);
    ApplyLink(lChannel);
    UpdateData(false);
    // Dragging updates the display and the linked gain, and the camera gets the value once the
    // movement ends.
    if (aCode == TB_ENDTRACK) WriteGain(lChannel);
  } else if (aId == IDC_OFFSET1_SLIDER || aId == IDC_OFFSET2_SLIDER) {
    const int lChannel = aId == IDC_OFFSET1_SLIDER ? 1 : 2;
    (lChannel == 1 ? m_nOffset1 : m_nOffset2) = lPos;
    (lChannel == 1 ? m_nOffset1Pos : m_nOffset2Pos) = lPos;
    if (aCode == TB_ENDTRACK) WriteOffset(lChannel);
  } else {
    return;
  }
  UpdateData(false);
}

void CTabVidAmpl::OnCommand(int aId) {
  if (aId == IDC_LINK_GAIN) OnLinkGain();
}

// The exchange brings in the box and both slider positions, so the difference is taken from what
// is on show at the moment of linking.
void CTabVidAmpl::OnLinkGain() {
  UpdateData(true);
  // Clearing the box keeps the last difference and writes nothing.
  if (m_bLinkGain != 0) m_nLinkDelta = m_nGain2Pos - m_nGain1Pos;
}

// Shows an offset given as text. Nothing is written to the camera, and the limits are not checked.
void CTabVidAmpl::SetOffset1FromText(const std::string& aText) {
  m_nOffset1 = m_nOffset1Pos = ParseConsoleNumber(aText);
  UpdateData(false);
}

void CTabVidAmpl::SetOffset2FromText(const std::string& aText) {
  if (!IsControlEnabled(IDC_OFFSET2_SLIDER)) return;
  // "%d %d": the second number when there is one and it is not negative.
  int lValue = ParseConsoleNumber(aText);
  char* lEnd = nullptr;
  const char* lText = aText.c_str();
  std::strtol(lText, &lEnd, 10);
  // Without a first number strtol leaves lEnd at the start, and no second one is looked for.
  if (lEnd != lText) {
    char* lSecondEnd = nullptr;
    const long lSecond = std::strtol(lEnd, &lSecondEnd, 10);
    // "10 20" gives 20, while "10" and "10 -1" keep the first number. The value is limited before
    // the cast because long can be wider than int.
    if (lSecondEnd != lEnd && lSecond >= 0) lValue = static_cast<int>(std::min<long>(lSecond, INT_MAX));
  }
  m_nOffset2 = m_nOffset2Pos = lValue;
  UpdateData(false);
}

// Shows a gain given as text without writing it to the camera. A second number is ignored, and the
// link is not applied.
void CTabVidAmpl::SetGain1FromText(const std::string& aText) {
  float lFirst = 0, lSecond = 0;
  // A text without a number changes nothing.
  if (ReadTwoFloats(aText, lFirst, lSecond) == 0 || !HasGainScale()) return;
  m_strGain1 = FormatFixed(lFirst, 5, 2);
  m_nGain1Pos = ToPos(m_strGain1);
  GetUpDown(IDC_GAIN1_SPIN).SetPos(m_nGain1Pos);
  UpdateData(false);
}

void CTabVidAmpl::SetGain2FromText(const std::string& aText) {
  if (!IsControlEnabled(IDC_GAIN2_SLIDER)) return;
  float lFirst = 0, lSecond = 0;
  const int lCount = ReadTwoFloats(aText, lFirst, lSecond);
  if (lCount == 0 || !HasGainScale()) return;
  // "10 12.5" shows "12.50"; "10" and "10 -1" both show "10.00".
  m_strGain2 = FormatFixed(lCount == 2 && lSecond >= 0 ? lSecond : lFirst, 5, 2);
  m_nGain2Pos = ToPos(m_strGain2);
  GetUpDown(IDC_GAIN2_SPIN).SetPos(m_nGain2Pos);
  UpdateData(false);
}
