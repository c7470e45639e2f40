// The configurator's common controls panel.
#include "CommonCntrl.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "ConfiguratorDialogs.h"
#include "ConfiguratorPage.h"
#include "ControlKindNames.h"
#include "DurnexOrvex.h"
#include "PanelControls.h"
#include "QvResult.h"
#include "QvString.h"

using namespace qvp::ui;

namespace {

// Group boxes and the hidden label have no identifiers of their own in the layout's numbering.
constexpr int kGroupTaps = 1600;
constexpr int kGroupDepth = 1601;
constexpr int kGroupPixelType = 1602;
constexpr int kGroupLut = 1603;
constexpr int kGroupTestMode = 1604;
constexpr int kGroupLoad = 1605;
constexpr int kGroupSave = 1606;
constexpr int kGroupAlarm = 1607;
constexpr int kGroupTemperature = 1608;
// The label has an identifier only so that OnInitDialog can hide it together with the IDC_AUX2
// check box. The other plain labels are never addressed and carry none.
constexpr int kAux2Label = 1609;

using C = CCommonCntrl;
using control_kind::kButton;
using control_kind::kCheck;
using control_kind::kGroup;
using control_kind::kLabel;
using control_kind::kRadio;

// Template order; the up-down controls are placeholders that the window replaces by its arrows.
const ControlSpec kPanelControls[] = {
    {.mId = C::IDC_SPEED, .mText = "Frame Rate: XXXX fps", .mRow = 0, .mColumn = 0, .mColumnSpan = 5},
    {.mId = C::IDC_EXPOSURE, .mText = "Exposure: XXXX msec", .mRow = 1, .mColumn = 0, .mColumnSpan = 5},
    {.mKind = kLabel, .mText = "Image Reversal", .mRow = 2, .mColumn = 0},
    {.mKind = kLabel, .mText = "Negative Image", .mRow = 2, .mColumn = 1},
    {.mKind = kLabel, .mText = "Noise Corr.", .mRow = 2, .mColumn = 2},
    {.mKind = kLabel, .mText = "Defect\nCorr.", .mRow = 2, .mColumn = 3},
    {.mId = kAux2Label, .mKind = kLabel, .mText = "Aux\n2", .mRow = 2, .mColumn = 4},
    {.mId = C::IDC_IMAGE_REVERSAL, .mKind = kCheck, .mText = "Check1", .mRow = 3, .mColumn = 0},
    {.mId = C::IDC_NEGATIVE_IMAGE, .mKind = kCheck, .mText = "Check1", .mRow = 3, .mColumn = 1},
    {.mId = C::IDC_NOISE_CORRECTION, .mKind = kCheck, .mText = "Check1", .mRow = 3, .mColumn = 2},
    {.mId = C::IDC_DEFECT_CORRECTION, .mKind = kCheck, .mText = "Check1", .mRow = 3, .mColumn = 3},
    {.mId = C::IDC_AUX2, .mKind = kCheck, .mText = "Check1", .mRow = 3, .mColumn = 4},
    {.mId = kGroupTaps, .mKind = kGroup, .mText = "Taps", .mRow = 4, .mColumn = 0},
    {.mId = C::IDC_TAPS_SINGLE, .mKind = kRadio, .mText = "Single", .mRow = 0, .mGroup = kGroupTaps},
    {.mId = C::IDC_TAPS_DUAL, .mKind = kRadio, .mText = "Dual", .mRow = 1, .mGroup = kGroupTaps},
    {.mId = kGroupDepth, .mKind = kGroup, .mText = "Depth", .mRow = 4, .mColumn = 1},
    {.mId = C::IDC_DEPTH_8, .mKind = kRadio, .mText = " 8 Bits", .mRow = 0, .mGroup = kGroupDepth},
    {.mId = C::IDC_DEPTH_10, .mKind = kRadio, .mText = "10 Bits", .mRow = 1, .mGroup = kGroupDepth},
    {.mId = C::IDC_DEPTH_12, .mKind = kRadio, .mText = "12 Bits", .mRow = 2, .mGroup = kGroupDepth},
    {.mId = kGroupPixelType, .mKind = kGroup, .mText = "Pixel Type", .mRow = 4, .mColumn = 2},
    {.mId = C::IDC_GRAYSCALE, .mKind = kRadio, .mText = "Grayscale", .mRow = 0, .mGroup = kGroupPixelType},
    {.mId = C::IDC_BAYER, .mKind = kRadio, .mText = "Bayer", .mRow = 1, .mGroup = kGroupPixelType},
    {.mId = C::IDC_RGGB, .mKind = kRadio, .mText = "RG-GB", .mRow = 2, .mGroup = kGroupPixelType},
    {.mId = kGroupLut, .mKind = kGroup, .mText = "LUT/FFC", .mRow = 4, .mColumn = 3, .mColumnSpan = 2},
    {.mId = C::IDC_LUT_OFF, .mKind = kRadio, .mText = "Off", .mRow = 0, .mGroup = kGroupLut},
    {.mId = C::IDC_LUT_USER1, .mKind = kRadio, .mText = "User 1", .mRow = 1, .mGroup = kGroupLut},
    {.mId = C::IDC_LUT_USER2, .mKind = kRadio, .mText = "User 2", .mRow = 2, .mGroup = kGroupLut},
    {.mId = C::IDC_FFC, .mKind = kRadio, .mText = "FFC", .mRow = 3, .mGroup = kGroupLut},
    {.mId = kGroupTestMode, .mKind = kGroup, .mText = "Test mode", .mRow = 5, .mColumn = 0},
    {.mId = C::IDC_TEST_OFF, .mKind = kRadio, .mText = "Off", .mRow = 0, .mGroup = kGroupTestMode},
    {.mId = C::IDC_TEST_PATTERN1,
     .mKind = kRadio,
     .mText = "Pattern #1",
     .mRow = 1,
     .mGroup = kGroupTestMode},
    {.mId = C::IDC_TEST_PATTERN2,
     .mKind = kRadio,
     .mText = "Pattern #2",
     .mRow = 2,
     .mGroup = kGroupTestMode},
    {.mId = C::IDC_TEST_MOVING, .mKind = kRadio, .mText = "Moving", .mRow = 3, .mGroup = kGroupTestMode},
    {.mId = kGroupLoad, .mKind = kGroup, .mText = "Load from:", .mRow = 5, .mColumn = 1},
    {.mId = C::IDC_LOAD_FACTORY, .mKind = kButton, .mText = "Factory", .mRow = 0, .mGroup = kGroupLoad},
    {.mId = C::IDC_LOAD_USER1, .mKind = kButton, .mText = "User Space#1", .mRow = 1, .mGroup = kGroupLoad},
    {.mId = C::IDC_LOAD_USER2, .mKind = kButton, .mText = "User Space#2", .mRow = 2, .mGroup = kGroupLoad},
    {.mId = kGroupSave, .mKind = kGroup, .mText = "Save to:", .mRow = 5, .mColumn = 2},
    {.mId = C::IDC_SAVE_USER1, .mKind = kButton, .mText = "User Space#1", .mRow = 0, .mGroup = kGroupSave},
    {.mId = C::IDC_SAVE_USER2, .mKind = kButton, .mText = "User Space#2", .mRow = 1, .mGroup = kGroupSave},
    {.mId = kGroupAlarm,
     .mKind = kGroup,
     .mText = "Temperature Alarm",
     .mRow = 5,
     .mColumn = 3,
     .mColumnSpan = 2},
    {.mId = C::IDC_ALARM_ENABLE,
     .mKind = kCheck,
     .mText = "Enable",
     .mRow = 0,
     .mColumn = 0,
     .mGroup = kGroupAlarm},
    {.mId = C::IDC_ALARM_LAMP, .mKind = kLabel, .mRow = 0, .mColumn = 1, .mGroup = kGroupAlarm},
    {.mKind = kLabel, .mText = "Set", .mRow = 1, .mColumn = 0, .mGroup = kGroupAlarm},
    {.mId = C::IDC_ALARM_SET, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1, .mGroup = kGroupAlarm},
    {.mId = C::IDC_ALARM_SET_SPIN, .mKind = kLabel, .mRow = 1, .mColumn = 2, .mGroup = kGroupAlarm},
    {.mKind = kLabel, .mText = "C", .mRow = 1, .mColumn = 3, .mGroup = kGroupAlarm},
    {.mKind = kLabel, .mText = "Clear", .mRow = 2, .mColumn = 0, .mGroup = kGroupAlarm},
    {.mId = C::IDC_ALARM_CLEAR, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1, .mGroup = kGroupAlarm},
    {.mId = C::IDC_ALARM_CLEAR_SPIN, .mKind = kLabel, .mRow = 2, .mColumn = 2, .mGroup = kGroupAlarm},
    {.mKind = kLabel, .mText = "C", .mRow = 2, .mColumn = 3, .mGroup = kGroupAlarm},
    {.mId = kGroupTemperature,
     .mKind = kGroup,
     .mText = "Current Temperature",
     .mRow = 6,
     .mColumn = 0,
     .mColumnSpan = 2},
    {.mId = C::IDC_CURRENT_TEMPERATURE,
     .mKind = ControlKind::kEdit,
     .mRow = 0,
     .mColumn = 0,
     .mGroup = kGroupTemperature},
    {.mId = C::IDC_READ_TEMPERATURE,
     .mKind = kButton,
     .mText = "Read",
     .mRow = 0,
     .mColumn = 1,
     .mGroup = kGroupTemperature},
    {.mKind = kLabel, .mText = "Boot from:", .mRow = 6, .mColumn = 2},
    {.mId = C::IDC_BOOT_FROM, .mKind = ControlKind::kDropDownList, .mRow = 6, .mColumn = 3},
    {.mId = C::IDC_DEFECT_MAP, .mKind = kButton, .mText = "Defect Map", .mRow = 6, .mColumn = 4},
    {.mId = C::IDC_CAMERA_INFO, .mKind = kButton, .mText = "Camera Info", .mRow = 7, .mColumn = 4},
    {.mId = C::IDC_PACKED, .mKind = kCheck, .mText = "Packed", .mRow = 3, .mGroup = kGroupDepth},
};

// In this and the next four arrays, the position of a radio is the value its member holds. The
// order is therefore part of the camera protocol as well as of the layout: m_nTaps + 1 is the tap
// quantity, m_nBitDepth indexes the 8, 10, 12 table, and 3 in m_nLut means flat field. Reordering
// an entry changes what is written.
constexpr int kTapsRadios[] = {C::IDC_TAPS_SINGLE, C::IDC_TAPS_DUAL};
constexpr int kDepthRadios[] = {C::IDC_DEPTH_8, C::IDC_DEPTH_10, C::IDC_DEPTH_12};
constexpr int kKindRadios[] = {C::IDC_GRAYSCALE, C::IDC_BAYER, C::IDC_RGGB};
constexpr int kLutRadios[] = {C::IDC_LUT_OFF, C::IDC_LUT_USER1, C::IDC_LUT_USER2, C::IDC_FFC};
constexpr int kTestRadios[] = {C::IDC_TEST_OFF, C::IDC_TEST_PATTERN1, C::IDC_TEST_PATTERN2,
                               C::IDC_TEST_MOVING};
// The arrows are listed with their edits, so FollowAlarm locks and unlocks both ways of changing a
// limit together.
constexpr int kLimitControls[] = {C::IDC_ALARM_SET, C::IDC_ALARM_SET_SPIN, C::IDC_ALARM_CLEAR,
                                  C::IDC_ALARM_CLEAR_SPIN};

// The search is case sensitive and matches anywhere in the text, so the parsers below depend on
// the order in which they test their parts.
bool TextContains(std::string_view aText, std::string_view aPart) {
  return aText.find(aPart) != std::string_view::npos;
}

// A limit edit's integer; false for a text that is none.
bool ParseInt(const std::string& aText, int& aValue) {
  const char* lStart = aText.c_str();
  char* lEnd = nullptr;
  const long lValue = std::strtol(lStart, &lEnd, 10);
  // strtol leaves the end at the start when it finds no digits, which covers the empty text.
  // Spaces after the number are accepted, so "25 " gives 25, while "25C" stops at the C and is
  // refused below.
  if (lEnd == lStart) return false;
  while (*lEnd == ' ') ++lEnd;
  // The range test matters where long is wider than int: there 3000000000 is parsed but would not
  // survive the cast. aValue is written only after every test has passed, so callers may hand in
  // the member itself and keep its old value on failure.
  if (*lEnd != '\0' || lValue < -2147483647L - 1 || lValue > 2147483647L) return false;
  aValue = int(lValue);
  return true;
}

QColor LampColour(int aIcon) {
  switch (aIcon) {
    case C::IDI_LED_GREEN:
      return QColor(0, 200, 0);
    case C::IDI_LED_RED:
      return QColor(230, 0, 0);
    case C::IDI_LED_YELLOW:
      return QColor(240, 220, 0);
    default:
      return QColor(150, 150, 150);
  }
}

}  // namespace

// Returns the index used by kDepthRadios, or -1 when no depth is named. The first match wins: "12"
// fails the tests for 8 and 10 and gives 2.
int BitDepthIndexFromText(std::string_view aText) {
  if (TextContains(aText, "8")) return 0;
  if (TextContains(aText, "10")) return 1;
  if (TextContains(aText, "12")) return 2;
  return -1;
}

// Takes the line that ends in the first capital C, with the C kept. From "Temp\n41.25C" the cut
// ends after the C, the last line feed before it is at 4, and the result is "41.25C". Without a C,
// or without a line feed before it, the result is false and aTemperature is untouched.
bool TemperatureFromText(std::string_view aText, std::string& aTemperature) {
  const size_t lC = aText.find('C');
  if (lC == std::string_view::npos) return false;
  const std::string_view lCut = aText.substr(0, lC + 1);
  const size_t lFeed = lCut.rfind('\n');
  if (lFeed == std::string_view::npos) return false;
  aTemperature = std::string(lCut.substr(lFeed + 1));
  return true;
}

// Strips leading spaces, then trailing spaces and colons: " 30.00 : " becomes "Speed: 30.00 fps".
// A text of nothing but those characters leaves the number empty, and the npos tests keep substr
// from being called with a position past the end.
std::string SpeedFromText(std::string_view aText) {
  const size_t lFirst = aText.find_first_not_of(' ');
  aText = lFirst == std::string_view::npos ? std::string_view() : aText.substr(lFirst);
  const size_t lLast = aText.find_last_not_of(" :");
  aText = lLast == std::string_view::npos ? std::string_view() : aText.substr(0, lLast + 1);
  return "Speed: " + std::string(aText) + " fps";
}

// atof yields 0 for a text that does not start with a number, so such a text is shown as 0.00.
// snprintf cuts an overlong result to the buffer and still terminates it.
std::string ExposureFromText(std::string_view aText) {
  char lText[64];
  std::snprintf(lText, sizeof(lText), "Exposure: %5.2f uSec", std::atof(std::string(aText).c_str()));
  return lText;
}

// One index stands for two settings: 0 to 2 are the table, 3 is flat field. aTable remembers the
// table while flat field hides it. With aCurrent 2, "fc on" stores 2 in aTable and returns 3; a
// later "fc off" with aCurrent 3 leaves aTable alone and returns 2.
int LutFromText(std::string_view aText, int aCurrent, int& aTable) {
  bool lFlatField = aCurrent == 3;
  if (aCurrent != 3) aTable = aCurrent;
  int& lTable = aTable;
  // A table command received while flat field is on changes only aTable; the function still
  // returns 3, and the new table appears once flat field is switched off. A text that names
  // neither setting returns the current selection.
  if (TextContains(aText, "lt")) {
    if (TextContains(aText, "off")) {
      lTable = 0;
    } else if (TextContains(aText, "1")) {
      lTable = 1;
    } else if (TextContains(aText, "2")) {
      lTable = 2;
    }
  } else if (TextContains(aText, "fc")) {
    if (TextContains(aText, "off")) {
      lFlatField = false;
    } else if (TextContains(aText, "on")) {
      lFlatField = true;
    }
  }
  return lFlatField ? 3 : lTable;
}

// The first digit found in the order 1, 2, 3 decides, and a text with none of them means off, so
// there is no failure value here.
int TestModeFromText(std::string_view aText) {
  if (TextContains(aText, "1")) return 1;
  if (TextContains(aText, "2")) return 2;
  if (TextContains(aText, "3")) return 3;
  return 0;
}

// Reads the set limit from the start of the text and the clear limit from behind the first C. "50C
// 45C" has its C at 2, so the second number is read from 3 and the pair is 50 and 45. Without a C
// the second number is expected at the fixed offset 3, as in "50 45".
bool TemperatureLimitsFromText(std::string_view aText, int& aSet, int& aClear) {
  const std::string lText(aText);
  const int lSet = std::atoi(lText.c_str());
  size_t lSecond = lText.find('C');
  if (lSecond != std::string::npos) {
    ++lSecond;
  } else if (lText.size() >= 3) {
    lSecond = 3;
  } else {
    // Too short for a second number: nothing is read past the text's end.
    return false;
  }
  const int lClear = std::atoi(lText.c_str() + lSecond);
  // The clear limit must lie strictly below the set limit. Both outputs are assigned only after
  // this test, so a refused pair leaves the two old limits together and never mixes old with new.
  if (lClear >= lSet) return false;
  aSet = lSet;
  aClear = lClear;
  return true;
}

// Returns the index of the boot list: 0 factory, 1 and 2 the user spaces. -1 tells the caller to
// keep the mode it has.
int BootModeFromText(std::string_view aText) {
  if (TextContains(aText, "f")) return 0;
  if (TextContains(aText, "u1")) return 1;
  if (TextContains(aText, "u2")) return 2;
  return -1;
}

// The page is kept in mOwner only. m_pPage, which the handlers test and use, is set from it in
// OnInitDialog, so the page is not reached through this panel before Create has run.
CCommonCntrl::CCommonCntrl(QvExternalProgramPage* aPage)
    : Window(kPanelControls),
      mOwner(aPage),
      mSetSpin(IDC_ALARM_SET_SPIN, *this),
      mClearSpin(IDC_ALARM_CLEAR_SPIN, *this) {}

CCommonCntrl::~CCommonCntrl() {
  // The arrows' widgets go with the window; their models are this object's.
  mSetSpinWidget.reset();
  mClearSpinWidget.reset();
  // Only a panel created with a parent has window objects. A headless one keeps its controls in
  // mHeadless, which is released with the members.
  if (HasWindow()) DestroyWindowObjects();
}

std::span<const ControlSpec> CCommonCntrl::GetControlTable() { return kPanelControls; }

// The rest of the class goes through this accessor, so the same handlers work on a real window and
// on the headless control set. Create must have chosen one of the two first.
Controls& CCommonCntrl::Controls() { return mHeadless ? *mHeadless : GetControls(); }

// A null parent selects the headless form, which has the same control table but no widgets. Both
// forms then share the buddy and initialisation steps at the end, which need Controls() to be
// usable already.
void CCommonCntrl::Create(QWidget* aParent) {
  if (aParent == nullptr) {
    mHeadless = std::make_unique<HeadlessControls>(kPanelControls);
  } else {
    auto* lWidget = new QWidget(aParent);
    lWidget->setObjectName(QString::number(IDD));
    AttachWindow(lWidget);
    // The limit edits tell the panel when they lose the focus; Enter and Escape in the panel close nothing.
    auto* lFilter = new EditFocusFilter(
        {IDC_ALARM_SET, IDC_ALARM_CLEAR}, [this](int aEdit) { OnKillFocusLimit(aEdit); }, [this] { OnOK(); });
    // The filter's callbacks hold this object's pointer. Making the filter a child of the panel
    // widget ends its life with the widget, and the destructor destroys the window before this
    // object is gone.
    lFilter->setParent(lWidget);
    mSetSpinWidget = PlaceUpDown(lWidget, IDC_ALARM_SET_SPIN, IDC_ALARM_SET, mSetSpin, lFilter, false);
    mClearSpinWidget =
        PlaceUpDown(lWidget, IDC_ALARM_CLEAR_SPIN, IDC_ALARM_CLEAR, mClearSpin, lFilter, false);
    // These three only display values, which is why TakeValues does not read them back. The casts
    // let the loop serve an edit or a label, and a control of another kind or a missing one is
    // skipped.
    for (int lId : {IDC_CURRENT_TEMPERATURE, IDC_SPEED, IDC_EXPOSURE}) {
      QWidget* lControl = FindControl(lWidget, lId);
      if (auto* lEdit = qobject_cast<QLineEdit*>(lControl)) {
        lEdit->setReadOnly(true);
        lEdit->setAlignment(Qt::AlignCenter);
      } else if (auto* lLabel = qobject_cast<QLabel*>(lControl)) {
        lLabel->setAlignment(Qt::AlignCenter);
      }
    }
    lWidget->installEventFilter(lFilter);
  }
  // The buddies are tied through Controls(), so the headless form gets them too. This comes before
  // OnInitDialog, which gives the arrows their ranges.
  mSetSpin.SetBuddy(&Controls(), IDC_ALARM_SET);
  mClearSpin.SetBuddy(&Controls(), IDC_ALARM_CLEAR);
  OnInitDialog();
}

bool CCommonCntrl::OnInitDialog() {
  m_pPage = mOwner;
  // Without a window or a headless set there is nothing for Controls() to return, so this test
  // must stay ahead of the first use of it.
  if (mHeadless == nullptr && !HasWindow()) return false;
  for (int lId : {IDC_AUX2, kAux2Label, IDC_RGGB, IDC_CAMERA_INFO}) Controls().Show(lId, false);
  Controls().Enable(IDC_AUX2, false);
  mSetSpin.SetRange(m_nAlarmMin, m_nAlarmMax);
  mClearSpin.SetRange(m_nAlarmMin, m_nAlarmMax);
  FillBootList();
  Controls().SetCurSel(IDC_BOOT_FROM, 0);
  // Draws the lamp from m_nAlarmLamp as it stands. The camera has not been asked yet;
  // RefreshFromCamera brings in its values.
  ShowAlarmLamp();
  return true;
}

UpDown& CCommonCntrl::GetUpDown(int aId) { return aId == IDC_ALARM_CLEAR_SPIN ? mClearSpin : mSetSpin; }

// The key filter of Create calls this. Moving the focus to the panel makes a limit edit lose it,
// and that loss is what commits the typed limit through OnKillFocusLimit.
void CCommonCntrl::OnOK() { FocusPanel(); }

void CCommonCntrl::FocusPanel() {
  if (HasWindow()) GetWidget()->setFocus(Qt::OtherFocusReason);
}

// Does nothing for a success or without a page, so callers can pass the result of a camera call
// straight in without testing it.
void CCommonCntrl::Report(QvResult aResult) {
  if (aResult != QV_RESULT_OK && m_pPage != nullptr) m_pPage->ReportCameraError(aResult);
}

// For model index 7 the tap choice is fixed: EnableTaps locks both radios and RefreshFromCamera
// forces the index to 0, whatever tap quantity was read.
bool CCommonCntrl::IsRq6600() const { return m_pPage != nullptr && m_pPage->m_nModelIndex == 7; }

// This runs at initialisation and again at each refresh, so the list has to be emptied first or
// its entries would pile up. The selection must be set again afterwards: OnInitDialog does it
// directly, RefreshFromCamera through ShowValues.
void CCommonCntrl::FillBootList() {
  // Sorted, the three entries keep this order: the index is the boot mode.
  Controls().ResetContent(IDC_BOOT_FROM);
  for (const char* lEntry : {"Factory", "User Space#1", "User Space#2"})
    Controls().AddString(IDC_BOOT_FROM, lEntry);
}

// Copies the members to the controls; TakeValues is the way back. A member that is changed in code
// must be shown before the next TakeValues, or the stale control would overwrite it. Handlers that
// undo a change therefore put back both the member and its control.
void CCommonCntrl::ShowValues() {
  qvp::ui::Controls& lControls = Controls();
  lControls.SetText(IDC_SPEED, m_strSpeed);
  lControls.SetText(IDC_EXPOSURE, m_strExposure);
  lControls.SetCheck(IDC_IMAGE_REVERSAL, m_bImageReversal != 0);
  lControls.SetCheck(IDC_NEGATIVE_IMAGE, m_bNegativeImage != 0);
  lControls.SetCheck(IDC_NOISE_CORRECTION, m_bNoiseCorrection != 0);
  lControls.SetCheck(IDC_DEFECT_CORRECTION, m_bDefectCorrection != 0);
  SetRadio(lControls, kTapsRadios, m_nTaps);
  SetRadio(lControls, kDepthRadios, m_nBitDepth);
  SetRadio(lControls, kKindRadios, m_nPixelKind);
  SetRadio(lControls, kLutRadios, m_nLut);
  SetRadio(lControls, kTestRadios, m_nTestMode);
  lControls.SetCurSel(IDC_BOOT_FROM, m_nBootMode);
  lControls.SetCheck(IDC_ALARM_ENABLE, m_bAlarmEnable != 0);
  // A limit being typed is left as it is.
  const int lTyped = TypedLimit();
  // A limit lives in two places, the position of its arrows and the text of its edit. Both are
  // skipped while that edit has the focus, so a refresh during typing does not disturb either.
  if (lTyped != IDC_ALARM_SET) mSetSpin.SetPos(m_nAlarmSet);
  if (lTyped != IDC_ALARM_CLEAR) mClearSpin.SetPos(m_nAlarmClear);
  if (lTyped != IDC_ALARM_SET) lControls.SetText(IDC_ALARM_SET, std::to_string(m_nAlarmSet));
  if (lTyped != IDC_ALARM_CLEAR) lControls.SetText(IDC_ALARM_CLEAR, std::to_string(m_nAlarmClear));
  lControls.SetText(IDC_CURRENT_TEMPERATURE, m_strCurrentTemperature);
  lControls.SetCheck(IDC_PACKED, m_bPacked != 0);
}

// Reads all the input controls, not only the one that was used. A handler that may have to undo
// its change must therefore save the old member before calling this, since afterwards it is gone.
void CCommonCntrl::TakeValues() {
  qvp::ui::Controls& lControls = Controls();
  m_bImageReversal = lControls.GetCheck(IDC_IMAGE_REVERSAL);
  m_bNegativeImage = lControls.GetCheck(IDC_NEGATIVE_IMAGE);
  m_bNoiseCorrection = lControls.GetCheck(IDC_NOISE_CORRECTION);
  m_bDefectCorrection = lControls.GetCheck(IDC_DEFECT_CORRECTION);
  m_nTaps = GetRadio(lControls, kTapsRadios);
  m_nBitDepth = GetRadio(lControls, kDepthRadios);
  m_nPixelKind = GetRadio(lControls, kKindRadios);
  m_nLut = GetRadio(lControls, kLutRadios);
  m_nTestMode = GetRadio(lControls, kTestRadios);
  m_nBootMode = lControls.GetCurSel(IDC_BOOT_FROM);
  m_bAlarmEnable = lControls.GetCheck(IDC_ALARM_ENABLE);
  // A text that is no number leaves the limit as it was.
  const int lTyped = TypedLimit();
  if (lTyped != IDC_ALARM_SET) ParseInt(lControls.GetText(IDC_ALARM_SET), m_nAlarmSet);
  if (lTyped != IDC_ALARM_CLEAR) ParseInt(lControls.GetText(IDC_ALARM_CLEAR), m_nAlarmClear);
  m_bPacked = lControls.GetCheck(IDC_PACKED);
}

// The result is whatever control has the focus, not necessarily a limit, so callers compare it
// with the two limit identifiers. An edit under commit gives 0 instead; otherwise TakeValues would
// skip the very text that is to be committed.
int CCommonCntrl::TypedLimit() {
  // The window may still report the focus in the edit that is losing it: when the window is not the
  // active one, or has just stopped being it. That edit is typed no more.
  const int lFocus = Controls().GetFocus();
  return lFocus == mLeavingLimit ? 0 : lFocus;
}

// The limits can be edited only while the alarm is off, and the temperature is polled only while
// it is on. This must be called after each change of m_bAlarmEnable, or the controls and the timer
// keep following the old state.
void CCommonCntrl::FollowAlarm() {
  for (int lId : kLimitControls) Controls().Enable(lId, m_bAlarmEnable == 0);
  if (m_pPage == nullptr) return;
  if (m_bAlarmEnable != 0) {
    m_pPage->SetPageTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL, uint32_t(m_nTemperaturePollPeriod));
  } else {
    m_pPage->KillPageTimer(QvExternalProgramPage::TIMER_TEMPERATURE_POLL);
  }
}

void CCommonCntrl::EnableTaps() {
  for (int lId : kTapsRadios) Controls().Enable(lId, !IsRq6600());
}

void CCommonCntrl::StartReadbacks() { StartPanelReadbacks(m_pPage); }

// Routes the panel's commands by identifier; unknown ones are ignored. The limits are not handled
// here: typed values arrive through OnKillFocusLimit and the arrows through OnDeltaPos and
// OnUpDownScroll.
void CCommonCntrl::OnCommand(int aId) {
  switch (aId) {
    case IDC_IMAGE_REVERSAL:
    case IDC_NEGATIVE_IMAGE:
    case IDC_NOISE_CORRECTION:
    case IDC_DEFECT_CORRECTION:
    case IDC_ALARM_ENABLE:
      OnCheckBox(aId);
      break;
    case IDC_TAPS_SINGLE:
    case IDC_TAPS_DUAL:
      OnTaps();
      break;
    case IDC_DEPTH_8:
    case IDC_DEPTH_10:
    case IDC_DEPTH_12:
      OnDepth();
      break;
    case IDC_GRAYSCALE:
    case IDC_BAYER:
    case IDC_RGGB:
      TakeValues();
      WritePixelType();
      FocusPanel();
      break;
    case IDC_PACKED:
      TakeValues();
      WritePixelType();
      break;
    case IDC_LUT_OFF:
    case IDC_LUT_USER1:
    case IDC_LUT_USER2:
    case IDC_FFC:
      OnLut();
      break;
    case IDC_TEST_OFF:
    case IDC_TEST_PATTERN1:
    case IDC_TEST_PATTERN2:
    case IDC_TEST_MOVING:
      TakeValues();
      // TakeValues has just stored the position of the chosen radio, and that index is itself the
      // value sent: "Pattern #2" is the third entry and goes out as 2.
      if (m_pPage != nullptr) Report(m_pPage->m_Bridge.SetParameter("Test Mode", uint32_t(m_nTestMode)));
      FocusPanel();
      break;
    case IDC_BOOT_FROM:
      TakeValues();
      if (m_pPage != nullptr) Report(m_pPage->m_Bridge.SetParameter("Boot Mode", uint32_t(m_nBootMode)));
      FocusPanel();
      break;
    case IDC_LOAD_FACTORY:
      OnLoadFactory();
      break;
    case IDC_LOAD_USER1:
      OnLoadUserSpace1();
      break;
    case IDC_LOAD_USER2:
      OnLoadUserSpace2();
      break;
    case IDC_SAVE_USER1:
      OnSave(1);
      break;
    case IDC_SAVE_USER2:
      OnSave(2);
      break;
    case IDC_READ_TEMPERATURE:
      OnReadTemperature();
      break;
    case IDC_DEFECT_MAP:
      OnDefectMap();
      break;
    default:
      break;
  }
}

// Writes one switch to the camera and undoes the click if the camera refuses it. aId must be one
// of the five listed identifiers, because the search below has no other end; OnCommand passes no
// others.
void CCommonCntrl::OnCheckBox(int aId) {
  static const std::pair<int, const char*> kNames[] = {
      {IDC_IMAGE_REVERSAL, "Image Reversal Enable"},
      {IDC_NEGATIVE_IMAGE, "Negative Image Enable"},
      {IDC_NOISE_CORRECTION, "Noise Correction Enable"},
      {IDC_DEFECT_CORRECTION, "Defective Pixels Correction Enable"},
      {IDC_ALARM_ENABLE, "Temperature Alarm Enable"},
  };
  // The order must match kNames entry by entry, since one index picks both the parameter name and
  // the member.
  int* const lMembers[] = {&m_bImageReversal, &m_bNegativeImage, &m_bNoiseCorrection, &m_bDefectCorrection,
                           &m_bAlarmEnable};
  size_t lIndex = 0;
  while (kNames[lIndex].first != aId) ++lIndex;
  // A reference, so after TakeValues it holds the new state while lOld keeps the one before the
  // click. Without a page the result is QV_RESULT_NOT_CONNECTED and the box goes back in the same
  // way.
  int& lValue = *lMembers[lIndex];
  const int lOld = lValue;
  TakeValues();
  const QvResult lResult = m_pPage != nullptr
                               ? m_pPage->m_Bridge.SetParameter(kNames[lIndex].second, lValue != 0)
                               : QV_RESULT_NOT_CONNECTED;
  if (lResult != QV_RESULT_OK) {
    Report(lResult);
    lValue = lOld;
    Controls().SetCheck(aId, lOld != 0);
  }
  // The lamp is evaluated anew only if the camera took the switch. FollowAlarm runs in both cases
  // and works from m_bAlarmEnable, which has already been put back after a refusal.
  if (aId == IDC_ALARM_ENABLE) {
    if (lResult == QV_RESULT_OK) UpdateAlarmLamp();
    FollowAlarm();
  }
  if (aId == IDC_DEFECT_CORRECTION) ShowValues();
  FocusPanel();
}

// The member counts from 0 and the camera from 1, so Single is sent as 1 and Dual as 2. Failures
// are reported here; a caller only has to undo its own state. Readbacks are started only after an
// accepted change.
QvResult CCommonCntrl::WriteTapQuantity() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult = m_pPage->m_Bridge.SetTapQuantity(m_nTaps + 1);
  if (lResult != QV_RESULT_OK) {
    Report(lResult);
  } else {
    StartReadbacks();
  }
  return lResult;
}

void CCommonCntrl::OnTaps() {
  const int lOld = m_nTaps;
  TakeValues();
  if (WriteTapQuantity() != QV_RESULT_OK) {
    m_nTaps = lOld;
    // The old index can be -1, when a refresh read a tap quantity of 0. It is then shown as
    // Single.
    SetRadio(Controls(), kTapsRadios, lOld == 1 ? 1 : 0);
  }
  // Tested after the possible undo, so the area of interest is aligned for the tap count that
  // finally stands and not for one that was refused.
  if (m_nTaps == 1 && m_pPage != nullptr) m_pPage->OnAlignAoiToTaps();
  FocusPanel();
}

// Sends depth, Bayer flag and packing as one setting, because the camera call takes them together.
// A depth index outside 0 to 2 is sent as 0 bits. With index 1, Bayer chosen and Packed ticked the
// call gets 10, true, true; with index 0 packing is sent as false even if the box is ticked.
QvResult CCommonCntrl::WritePixelType() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  static const int kBits[] = {8, 10, 12};
  const int lBits = m_nBitDepth >= 0 && m_nBitDepth <= 2 ? kBits[m_nBitDepth] : 0;
  const QvResult lWrite =
      m_pPage->m_Bridge.SetPixelType(lBits, m_nPixelKind == 1, lBits != 8 && m_bPacked != 0);
  // A refused type is told, and the depth radios then go back.
  Report(lWrite);
  Controls().Enable(IDC_PACKED, m_nBitDepth == 1 || m_nBitDepth == 2);
  // The values read back are not stored; only the result of the read counts. It is asked for even
  // after a refused write, and a failure of either makes the whole call fail, with the write's
  // result taking precedence.
  int lReadBits = 0;
  bool lBayer = false, lPacked = false;
  const QvResult lRead = m_pPage->m_Bridge.GetPixelFormat(lReadBits, lBayer, lPacked);
  Report(lRead);
  return lWrite != QV_RESULT_OK ? lWrite : lRead;
}

void CCommonCntrl::OnDepth() {
  const int lOld = m_nBitDepth;
  TakeValues();
  if (WritePixelType() != QV_RESULT_OK) {
    m_nBitDepth = lOld;
    SetRadio(Controls(), kDepthRadios, lOld);
    // WritePixelType has already set the Packed box for the refused depth, so it has to be put
    // back along with the radio. Going back from 10 to 8 bits, for example, disables it again.
    Controls().Enable(IDC_PACKED, lOld == 1 || lOld == 2);
  }
  FocusPanel();
}

// Flat field and the user table are separate camera parameters behind one radio group. Choosing
// FFC switches flat field on, going from FFC to Off switches it off, and every other choice writes
// the table number.
void CCommonCntrl::OnLut() {
  if (m_pPage == nullptr) return;
  const int lOld = m_nLut;
  TakeValues();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  if (m_nLut == 3) {
    Report(lBridge.SetParameter("Flat Field Correction", true));
  } else if (lOld == 3 && m_nLut == 0) {
    Report(lBridge.SetParameter("Flat Field Correction", false));
  } else {
    Report(lBridge.SetParameter("User LUT", uint32_t(m_nLut)));
  }
  // The selection shown comes from the camera's answers, not from the click. A failed read counts
  // as flat field off or table 0. If flat field is on and the table is 2, the result is 3, because
  // flat field takes precedence.
  bool lFlatField = false;
  if (lBridge.GetParameter("Flat Field Correction", lFlatField) != QV_RESULT_OK) lFlatField = false;
  uint32_t lTable = 0;
  if (lBridge.GetParameter("User LUT", lTable) != QV_RESULT_OK) lTable = 0;
  m_nLut = lFlatField ? 3 : int(lTable);
  ShowValues();
}

// The space is stored before LoadFromSpace, which reads it from the member: 0 is the factory
// space, 1 and 2 are the user spaces.
void CCommonCntrl::OnLoadFactory() {
  m_nLoadSpace = 0;
  LoadFromSpace();
}

void CCommonCntrl::OnLoadUserSpace1() {
  m_nLoadSpace = 1;
  LoadFromSpace();
}

void CCommonCntrl::OnLoadUserSpace2() {
  m_nLoadSpace = 2;
  LoadFromSpace();
}

void CCommonCntrl::LoadFromSpace() {
  if (m_pPage == nullptr) return;
  Report(m_pPage->m_Bridge.LoadFrom(uint32_t(m_nLoadSpace)));
  // The camera re-read its settings whatever the load did: so do the tabs.
  m_pPage->RefreshTabs();
  FocusPanel();
}

// OnCommand passes 1 or 2 only; space 0, the factory one, can be loaded but has no save button.
void CCommonCntrl::OnSave(int aSpace) {
  m_nSaveSpace = aSpace;
  if (m_pPage != nullptr) Report(m_pPage->m_Bridge.SaveTo(uint32_t(m_nSaveSpace)));
  FocusPanel();
}

void CCommonCntrl::OnKillFocusLimit(int aId) {
  // The leaving edit must be noted before the commit, so that TypedLimit does not take it for one
  // still being typed. The previous value is restored rather than cleared, because a message box
  // opened by the commit can move the focus and cause a nested call.
  const int lOuter = std::exchange(mLeavingLimit, aId);
  CommitLimit(aId);
  mLeavingLimit = lOuter;
}

// Takes over a typed limit when its edit loses the focus. It is checked against the range first,
// then against the other limit, and only a value that passes both is sent. With set 50 and clear
// 45, typing 40 as set fails the second check, shows the message and returns to 50.
void CCommonCntrl::CommitLimit(int aId) {
  const bool lSet = aId == IDC_ALARM_SET;
  int& lValue = lSet ? m_nAlarmSet : m_nAlarmClear;
  const int lOld = lValue;
  TakeValues();
  // A text that is no number also ends here, since ParseInt then leaves the member unchanged.
  // Leaving an edit without a change thus causes no camera write.
  if (lValue == lOld) return;
  QWidget* lParent = HasWindow() ? GetWidget() : nullptr;
  bool lRestore = true;
  if (lValue < m_nAlarmMin || lValue > m_nAlarmMax) {
    ShowRangeBox(lParent, m_nAlarmMin, m_nAlarmMax);
  } else if (m_nAlarmClear < m_nAlarmSet) {
    lRestore = false;
    if (m_pPage != nullptr)
      Report(m_pPage->m_Bridge.SetParameter(lSet ? "Temperature Alarm Set" : "Temperature Alarm Clear",
                                            int32_t(lValue)));
  } else {
    MessageBox(lParent, "Temperature Clear can not be greater than Temperature Set", {}, BoxButtons::kOk);
  }
  if (lRestore) lValue = lOld;
  // Needed after both outcomes: it brings the arrows in line with an accepted value and replaces a
  // rejected text by the old limit.
  ShowValues();
}

bool CCommonCntrl::OnDeltaPos(int aId, int& aPos, int&) {
  // The step starts from what the edit shows, typed or not.
  int lShown = aPos;
  if (ParseInt(Controls().GetText(aId == IDC_ALARM_SET_SPIN ? IDC_ALARM_SET : IDC_ALARM_CLEAR), lShown))
    aPos = lShown;
  return true;
}

// Each step updates the member, but the camera is written only when the scroll ends, so holding an
// arrow down does not send every value on the way.
void CCommonCntrl::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (aCode != UD_THUMBPOSITION && aCode != UD_ENDSCROLL) return;
  // Only the limit whose arrows moved: the other one is not written.
  const bool lSet = aId == IDC_ALARM_SET_SPIN;
  int& lValue = lSet ? m_nAlarmSet : m_nAlarmClear;
  const int lOld = lValue;
  TakeValues();
  // Assigned after TakeValues, which may have read this limit from the edit; the arrows' position
  // has to win.
  lValue = aPos;
  // The limits may not meet or cross. With clear 45 and set 46, a step down gives 45 for set, so
  // the member and the arrows both go back to 46.
  if (m_nAlarmClear >= m_nAlarmSet) {
    lValue = lOld;
    GetUpDown(aId).SetPos(lOld);
  }
  if (aCode == UD_ENDSCROLL && m_pPage != nullptr)
    Report(m_pPage->m_Bridge.SetParameter(lSet ? "Temperature Alarm Set" : "Temperature Alarm Clear",
                                          int32_t(lValue)));
}

void CCommonCntrl::OnReadTemperature() {
  ReadCurrentTemperature();
  ShowValues();
}

// A failed read is reported and leaves the last temperature and the lamp as they were. The caller
// has to show the new text; only the lamp is updated from here.
void CCommonCntrl::ReadCurrentTemperature() {
  if (m_pPage == nullptr) return;
  float lTemperature = 0;
  const QvResult lResult = m_pPage->m_Bridge.GetParameter("Current Temperature", lTemperature);
  if (lResult != QV_RESULT_OK) {
    Report(lResult);
    return;
  }
  char lText[64];
  // The width of 6 pads short values: 41.5 becomes " 41.50C". UpdateAlarmLamp parses this text
  // again, so the lamp judges the value rounded to two decimals.
  std::snprintf(lText, sizeof(lText), "%6.2fC", double(lTemperature));
  m_strCurrentTemperature = lText;
  UpdateAlarmLamp();
}

// Derives the lamp from the shown temperature and both limits. With set 50 and clear 45, 51 gives
// 1 (red), 44 gives 0 (green), and 45 to 50 with both ends included gives 2 (yellow). A disabled
// alarm gives -1, which is shown grey. atof skips the padding and stops at the C.
void CCommonCntrl::UpdateAlarmLamp() {
  if (m_bAlarmEnable != 0) {
    const double lTemperature = std::atof(m_strCurrentTemperature.c_str());
    if (lTemperature > m_nAlarmSet) {
      m_nAlarmLamp = 1;
    } else if (lTemperature < m_nAlarmClear) {
      m_nAlarmLamp = 0;
    } else {
      m_nAlarmLamp = 2;
    }
  } else {
    m_nAlarmLamp = -1;
  }
  ShowAlarmLamp();
}

void CCommonCntrl::ShowAlarmLamp() {
  // The icon is chosen before the window test, so mLampIcon is right for a headless panel too;
  // only the drawing is left out there.
  mLampIcon = m_nAlarmLamp == 0   ? IDI_LED_GREEN
              : m_nAlarmLamp == 1 ? IDI_LED_RED
              : m_nAlarmLamp == 2 ? IDI_LED_YELLOW
                                  : IDI_LED_GREY;
  if (!HasWindow()) return;
  auto* lLamp = qobject_cast<QLabel*>(FindControl(GetWidget(), IDC_ALARM_LAMP));
  if (lLamp == nullptr) return;
  QPixmap lIcon(LAMP_SIZE, LAMP_SIZE);
  lIcon.fill(Qt::transparent);
  QPainter lPainter(&lIcon);
  lPainter.setRenderHint(QPainter::Antialiasing);
  lPainter.setPen(QPen(LampColour(mLampIcon).darker(160), 1));
  lPainter.setBrush(LampColour(mLampIcon));
  // The inset of 1.5 on each side keeps the one pixel outline inside the pixmap, so the circle is
  // not clipped at the edges.
  lPainter.drawEllipse(QRectF(1.5, 1.5, LAMP_SIZE - 3, LAMP_SIZE - 3));
  // Painting must be finished before the pixmap is handed to the label, as the painter is still
  // active on it until then.
  lPainter.end();
  lLamp->setPixmap(lIcon);
  lLamp->setFixedSize(LAMP_SIZE, LAMP_SIZE);
  // Paints at once instead of waiting for the event loop, so the lamp changes even while a handler
  // is still busy.
  lLamp->repaint();
}

void CCommonCntrl::OnDefectMap() {
  if (m_pPage == nullptr) return;
  QvString lMap;
  const QvResult lResult = m_pPage->m_Bridge.GetParameter("Defective Pixels Map", lMap);
  if (lResult != QV_RESULT_OK) {
    Report(lResult);
    return;
  }
  // Building a std::string from a null pointer is undefined, so a null map is turned into an empty
  // one. An empty map opens no dialog.
  const std::string lText = lMap.c_str() != nullptr ? lMap.c_str() : "";
  if (!lText.empty()) ShowDefectMap(lText);
}

void CCommonCntrl::ShowDefectMap(const std::string& aMap) {
  CDefectMap lDialog(nullptr);
  // The dialog gets a bare pointer into aMap. That holds because the dialog is local and runs
  // modally, so the string outlives it.
  lDialog.m_pszMap = aMap.c_str();
  lDialog.DoModal();
}

// Reads the camera's settings into the members and shows them all at the end. Most parameters
// replace their member only if the read succeeds, so one that the camera refuses keeps its last
// value. Does nothing before Create or without a page.
void CCommonCntrl::RefreshFromCamera() {
  if (m_pPage == nullptr || (mHeadless == nullptr && !HasWindow())) return;
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  mSetSpin.SetRange(m_nAlarmMin, m_nAlarmMax);
  mClearSpin.SetRange(m_nAlarmMin, m_nAlarmMax);
  FillBootList();

  bool lFlag = false;
  if (lBridge.GetParameter("Negative Image Enable", lFlag) == QV_RESULT_OK) m_bNegativeImage = lFlag;
  if (lBridge.GetParameter("Image Reversal Enable", lFlag) == QV_RESULT_OK) m_bImageReversal = lFlag;
  if (lBridge.GetParameter("Noise Correction Enable", lFlag) == QV_RESULT_OK) m_bNoiseCorrection = lFlag;
  if (lBridge.GetParameter("Defective Pixels Correction Enable", lFlag) == QV_RESULT_OK)
    m_bDefectCorrection = lFlag;

  uint32_t lValue = 0;
  if (lBridge.GetParameter("User LUT", lValue) == QV_RESULT_OK) m_nLut = int(lValue);
  // The flag is shared by the reads above and must be cleared first. Flat field is asked after the
  // table because it overrides it: table 2 with flat field on ends as 3.
  lFlag = false;
  const QvResult lFlatField = lBridge.GetParameter("Flat Field Correction", lFlag);
  // Only a camera that does not support flat field loses the radio; any other read error leaves it
  // enabled.
  Controls().Enable(IDC_FFC, lFlatField != QV_RESULT_NOT_SUPPORTED);
  if (lFlatField == QV_RESULT_OK && lFlag) m_nLut = 3;

  int lTaps = 0;
  lBridge.GetTapQuantity(lTaps);
  m_nTaps = lTaps - 1;
  if (lBridge.GetParameter("Test Mode", lValue) == QV_RESULT_OK) m_nTestMode = int(lValue);
  if (IsRq6600()) m_nTaps = 0;
  EnableTaps();

  int lBits = 0;
  bool lBayer = false, lPacked = false;
  lBridge.GetPixelFormat(lBits, lBayer, lPacked);
  // A depth other than these three leaves the index as it was.
  if (lBits == 8) m_nBitDepth = 0;
  if (lBits == 10) m_nBitDepth = 1;
  if (lBits == 12) m_nBitDepth = 2;
  m_nPixelKind = lBayer ? 1 : 0;
  Controls().Enable(IDC_PACKED, m_nBitDepth != 0);
  m_bPacked = lPacked;

  if (lBridge.GetParameter("Temperature Alarm Enable", lFlag) == QV_RESULT_OK) m_bAlarmEnable = lFlag;
  int32_t lLimit = 0;
  if (lBridge.GetParameter("Temperature Alarm Set", lLimit) == QV_RESULT_OK) m_nAlarmSet = lLimit;
  if (lBridge.GetParameter("Temperature Alarm Clear", lLimit) == QV_RESULT_OK) m_nAlarmClear = lLimit;
  // Follows the enable flag just read, so the limit controls and the poll timer match the camera
  // and not the panel's earlier state.
  FollowAlarm();

  if (lBridge.GetParameter("Boot Mode", lValue) == QV_RESULT_OK) m_nBootMode = int(lValue);
  // Must come after the alarm flag and the limits have been read, because the lamp is worked out
  // from them, and before ShowValues, which displays the new temperature text.
  ReadCurrentTemperature();
  ShowValues();
  StartReadbacks();
}

// An unrecognised text keeps the current depth and only redraws the panel. A recognised one is
// shown first and then written, with the Bayer and packing choices the panel already holds.
void CCommonCntrl::SetBitDepthFromText(const std::string& aText) {
  const int lDepth = BitDepthIndexFromText(aText);
  if (lDepth >= 0) m_nBitDepth = lDepth;
  ShowValues();
  // A text naming no depth writes nothing.
  static const int kBits[] = {8, 10, 12};
  if (lDepth >= 0 && m_pPage != nullptr)
    m_pPage->m_Bridge.SetPixelType(kBits[lDepth], m_nPixelKind > 0, m_bPacked != 0);
}

// The result can be ignored because the parser leaves the member alone when it finds no
// temperature; the old reading is then shown again.
void CCommonCntrl::SetTemperatureFromText(const std::string& aText) {
  TemperatureFromText(aText, m_strCurrentTemperature);
  ShowValues();
}

void CCommonCntrl::SetSpeedFromText(const std::string& aText) {
  m_strSpeed = SpeedFromText(aText);
  ShowValues();
}

void CCommonCntrl::SetExposureFromText(const std::string& aText) {
  m_strExposure = ExposureFromText(aText);
  ShowValues();
}

// Only a lower-case "off" in the text switches this off; anything else, even an empty text, counts
// as on. The same rule holds for the next three setters and the alarm. They update the panel
// without writing the parameter to the camera.
void CCommonCntrl::SetImageReversalFromText(const std::string& aText) {
  m_bImageReversal = !TextContains(aText, "off");
  ShowValues();
}

void CCommonCntrl::SetNegativeImageFromText(const std::string& aText) {
  m_bNegativeImage = !TextContains(aText, "off");
  ShowValues();
}

void CCommonCntrl::SetNoiseCorrectionFromText(const std::string& aText) {
  m_bNoiseCorrection = !TextContains(aText, "off");
  ShowValues();
}

void CCommonCntrl::SetDefectCorrectionFromText(const std::string& aText) {
  m_bDefectCorrection = !TextContains(aText, "off");
  ShowValues();
}

// mLutTable carries the table number from call to call, so that a "fc off" can return to the table
// used before flat field.
void CCommonCntrl::SetLutFromText(const std::string& aText) {
  m_nLut = LutFromText(aText, m_nLut, mLutTable);
  ShowValues();
}

void CCommonCntrl::SetTestModeFromText(const std::string& aText) {
  m_nTestMode = TestModeFromText(aText);
  ShowValues();
}

// FollowAlarm is needed besides ShowValues: the check box alone would neither lock the limit edits
// nor start the temperature poll.
void CCommonCntrl::SetTemperatureAlarmFromText(const std::string& aText) {
  m_bAlarmEnable = !TextContains(aText, "off");
  FollowAlarm();
  ShowValues();
}

// Limits are taken as a pair or not at all, so a refused text simply shows the old two again.
void CCommonCntrl::SetTemperatureLimitsFromText(const std::string& aText) {
  TemperatureLimitsFromText(aText, m_nAlarmSet, m_nAlarmClear);
  ShowValues();
}

void CCommonCntrl::SetBootModeFromText(const std::string& aText) {
  const int lMode = BootModeFromText(aText);
  if (lMode >= 0) m_nBootMode = lMode;
  ShowValues();
}

// "off" means one tap and anything else two. Unlike most setters fed from a text, this one also
// writes to the camera. The write comes last, after the alignment and the display, and starts the
// readbacks if it succeeds.
void CCommonCntrl::SetTapsFromText(const std::string& aText) {
  m_nTaps = TextContains(aText, "off") ? 0 : 1;
  if (m_nTaps == 1 && m_pPage != nullptr) m_pPage->OnAlignAoiToTaps();
  EnableTaps();
  ShowValues();
  WriteTapQuantity();
}
