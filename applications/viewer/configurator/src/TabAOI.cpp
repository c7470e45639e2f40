// The configurator's area-of-interest tab.
#include "TabAOI.h"

#include <QLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <qvp/ui/controls.h>
#include <qvp/ui/drawing.h>

#include "CameraLinkGigE.h"
#include "CommonCntrl.h"
#include "ConfiguratorPage.h"
#include "ControlKindNames.h"
#include "PanelControls.h"
#include "QvResult.h"

using namespace qvp::ui;

namespace {

// Lets the user choose the camera's horizontal and vertical window by radios, edits, up-down
// controls and two-marker sliders. The members hold the modes and the inclusive edges; the
// handlers change them, send them through the page's bridge as start and size, and bring markers,
// size texts and controls back in line with ShowValues. Create must run first, then
// RefreshFromCamera, which loads the values and gives the sliders their range. A refused vertical
// write returns to the last accepted window inside AfterVerticalWrite, while horizontal writes
// leave undoing to their caller.
constexpr int kGroupHorizontal = 1610;
constexpr int kGroupVertical = 1611;

using T = CTabAOI;
using control_kind::kEdit;
using control_kind::kLabel;
using control_kind::kRadio;

// The sliders and up-down controls are placeholders the window replaces by its own controls.
const ControlSpec kAoiControls[] = {
    {.mId = kGroupHorizontal, .mKind = ControlKind::kGroup, .mText = "Horizontal AOI", .mRow = 0},
    {.mId = T::IDC_HORZ_NORMAL,
     .mKind = kRadio,
     .mText = "Normal",
     .mRow = 0,
     .mColumn = 0,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_HORZ_WINDOW,
     .mKind = kRadio,
     .mText = "Window",
     .mRow = 0,
     .mColumn = 1,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_HORZ_BINNING,
     .mKind = kRadio,
     .mText = "Binning",
     .mRow = 0,
     .mColumn = 2,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_HORZ_CENTER,
     .mKind = kRadio,
     .mText = "Center",
     .mRow = 0,
     .mColumn = 3,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_HORZ_SLIDER,
     .mKind = kLabel,
     .mRow = 1,
     .mColumn = 0,
     .mColumnSpan = 6,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_HORZ_MIN,
     .mKind = kLabel,
     .mText = "1",
     .mRow = 2,
     .mColumn = 0,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_HORZ_MAX,
     .mKind = kLabel,
     .mText = "1004",
     .mRow = 2,
     .mColumn = 5,
     .mGroup = kGroupHorizontal},
    {.mId = T::IDC_WIDTH,
     .mKind = kLabel,
     .mText = "1002",
     .mRow = 2,
     .mColumn = 2,
     .mGroup = kGroupHorizontal},
    {.mKind = kLabel, .mText = "pixels", .mRow = 2, .mColumn = 3, .mGroup = kGroupHorizontal},
    {.mKind = kLabel, .mText = "start", .mRow = 3, .mColumn = 0, .mGroup = kGroupHorizontal},
    {.mKind = kLabel, .mText = "end", .mRow = 3, .mColumn = 4, .mGroup = kGroupHorizontal},
    {.mId = T::IDC_LEFT, .mKind = kEdit, .mRow = 4, .mColumn = 0, .mGroup = kGroupHorizontal},
    {.mId = T::IDC_LEFT_SPIN, .mKind = kLabel, .mRow = 4, .mColumn = 1, .mGroup = kGroupHorizontal},
    {.mId = T::IDC_RIGHT, .mKind = kEdit, .mRow = 4, .mColumn = 4, .mGroup = kGroupHorizontal},
    {.mId = T::IDC_RIGHT_SPIN, .mKind = kLabel, .mRow = 4, .mColumn = 5, .mGroup = kGroupHorizontal},
    {.mId = kGroupVertical, .mKind = ControlKind::kGroup, .mText = "Vertical AOI", .mRow = 1},
    {.mId = T::IDC_VERT_NORMAL,
     .mKind = kRadio,
     .mText = "Normal",
     .mRow = 0,
     .mColumn = 0,
     .mGroup = kGroupVertical},
    {.mId = T::IDC_VERT_WINDOW,
     .mKind = kRadio,
     .mText = "Window",
     .mRow = 0,
     .mColumn = 1,
     .mGroup = kGroupVertical},
    {.mId = T::IDC_VERT_BINNING,
     .mKind = kRadio,
     .mText = "Binning",
     .mRow = 0,
     .mColumn = 2,
     .mGroup = kGroupVertical},
    {.mId = T::IDC_VERT_SLIDER,
     .mKind = kLabel,
     .mRow = 1,
     .mColumn = 0,
     .mColumnSpan = 6,
     .mGroup = kGroupVertical},
    {.mId = T::IDC_HEIGHT,
     .mKind = kLabel,
     .mText = "1002",
     .mRow = 2,
     .mColumn = 2,
     .mGroup = kGroupVertical},
    {.mKind = kLabel, .mText = "lines", .mRow = 2, .mColumn = 3, .mGroup = kGroupVertical},
    {.mId = T::IDC_VERT_MIN,
     .mKind = kLabel,
     .mText = "1",
     .mRow = 2,
     .mColumn = 0,
     .mGroup = kGroupVertical},
    {.mId = T::IDC_VERT_MAX,
     .mKind = kLabel,
     .mText = "1004",
     .mRow = 2,
     .mColumn = 5,
     .mGroup = kGroupVertical},
    {.mId = T::IDC_TOP, .mKind = kEdit, .mRow = 3, .mColumn = 0, .mGroup = kGroupVertical},
    {.mId = T::IDC_TOP_SPIN, .mKind = kLabel, .mRow = 3, .mColumn = 1, .mGroup = kGroupVertical},
    {.mId = T::IDC_BOTTOM, .mKind = kEdit, .mRow = 3, .mColumn = 4, .mGroup = kGroupVertical},
    {.mId = T::IDC_BOTTOM_SPIN, .mKind = kLabel, .mRow = 3, .mColumn = 5, .mGroup = kGroupVertical},
};

// The position in this list is the mode number sent to the camera, and 1 must stay Window because
// UpdateHorizontalEnabling tests for it. SetHorizontalModeFromText relies on the same order with
// its letters "nwbc".
constexpr int kHorzRadios[] = {T::IDC_HORZ_NORMAL, T::IDC_HORZ_WINDOW, T::IDC_HORZ_BINNING,
                               T::IDC_HORZ_CENTER};
// Same order as the letters "nwb" in SetVerticalModeFromText; here too 1 must stay Window.
constexpr int kVertRadios[] = {T::IDC_VERT_NORMAL, T::IDC_VERT_WINDOW, T::IDC_VERT_BINNING};

// An edge edit's number (digits only); false for none.
bool ParseEdge(const std::string& aText, int& aValue) {
  // Nine digits at most keep the number inside an int, since 999999999 is below 2^31. On false
  // aValue is untouched, which TakeValues and OnDeltaPos rely on to keep the earlier number.
  if (aText.empty() || aText.size() > 9 || aText.find_first_not_of("0123456789") != std::string::npos)
    return false;
  aValue = std::atoi(aText.c_str());
  return true;
}

// The first of the letters the text holds, as its index; -1 for none.
int FirstLetter(std::string_view aText, std::string_view aLetters) {
  // The order of aLetters decides, not the order in the text: with "nwbc", the text "cb" gives 2.
  // Capitals do not match.
  for (size_t i = 0; i < aLetters.size(); ++i)
    if (aText.find(aLetters[i]) != std::string_view::npos) return int(i);
  return -1;
}

}  // namespace

CTabAOI::CTabAOI(QvExternalProgramPage* aPage)
    : Window(kAoiControls),
      mOwner(aPage),
      mLeftSpin(IDC_LEFT_SPIN, *this),
      mRightSpin(IDC_RIGHT_SPIN, *this),
      mTopSpin(IDC_TOP_SPIN, *this),
      mBottomSpin(IDC_BOTTOM_SPIN, *this) {}

CTabAOI::~CTabAOI() {
  // The spin widgets go first, while the window that holds them and the UpDown members they were
  // placed with still exist.
  for (auto& lWidget : mSpinWidgets) lWidget.reset();
  if (HasWindow()) DestroyWindowObjects();
}

std::span<const ControlSpec> CTabAOI::GetControlTable() { return kAoiControls; }

// Create decides which set this is, so it must have run before the controls are used.
Controls& CTabAOI::Controls() { return mHeadless ? *mHeadless : GetControls(); }

// Without a parent the tab works on in-memory controls made from the same table, and the sliders
// are the tab's own models. With a parent it builds the widgets. The rest of the class reaches
// both forms through Controls and Slider.
void CTabAOI::Create(QWidget* aParent) {
  m_pPage = mOwner;
  // Points into the page's record rather than copying it, so the page must outlive its use here.
  m_pDescription = mOwner != nullptr ? &mOwner->m_Description : nullptr;
  if (aParent == nullptr) {
    mHeadless = std::make_unique<HeadlessControls>(kAoiControls);
  } else {
    auto* lWidget = new QWidget(aParent);
    lWidget->setObjectName(QString::number(IDD));
    AttachWindow(lWidget);
    // Leaving an edit hands its text to OnKillFocusEdit. OnOK merely moves the focus to the tab's
    // widget, so an edit that had it loses it and its text takes the same path.
    auto* lFilter = new EditFocusFilter(
        {IDC_LEFT, IDC_RIGHT, IDC_TOP, IDC_BOTTOM}, [this](int aEdit) { OnKillFocusEdit(aEdit); },
        [this] { OnOK(); });
    // The parent now owns the filter and deletes it with the widget.
    lFilter->setParent(lWidget);
    // The sliders take their placeholders' places.
    for (const auto& [lId, lWidgetSlot, lStyle] :
         {std::tuple{IDC_HORZ_SLIDER, &mHorzWidget, TBS_BOTH | TBS_NOTICKS},
          std::tuple{IDC_VERT_SLIDER, &mVertWidget, TBS_BOTH | TBS_NOTICKS}}) {
      QWidget* lPlace = FindControl(lWidget, lId);
      // Without a placeholder the widget pointer stays null and Slider falls back to the tab's own
      // model.
      if (lPlace == nullptr) continue;
      auto* lSlider = new MultiSliderWidget(SLIDER_FLAGS, lStyle, lPlace->parentWidget());
      // replaceWidget hands back the layout item of the old widget, which the caller must delete.
      // The placeholder itself is not part of that item and is deleted separately below.
      if (QLayout* lLayout = lPlace->parentWidget()->layout()) delete lLayout->replaceWidget(lPlace, lSlider);
      delete lPlace;
      // The slider takes over the object name once the placeholder is gone, so the name stays
      // unique in the window.
      lSlider->setObjectName(QString::number(lId));
      *lWidgetSlot = lSlider;
    }
    // Ties each spin to its edit and its model; the position here is also the index into
    // mSpinWidgets.
    const std::tuple<int, int, UpDown*> kSpins[] = {{IDC_LEFT_SPIN, IDC_LEFT, &mLeftSpin},
                                                    {IDC_RIGHT_SPIN, IDC_RIGHT, &mRightSpin},
                                                    {IDC_TOP_SPIN, IDC_TOP, &mTopSpin},
                                                    {IDC_BOTTOM_SPIN, IDC_BOTTOM, &mBottomSpin}};
    for (size_t i = 0; i < std::size(kSpins); ++i) {
      const auto& [lSpin, lEditId, lModel] = kSpins[i];
      mSpinWidgets[i] = PlaceUpDown(lWidget, lSpin, lEditId, *lModel, lFilter, true);
    }
  }
  // Must come after the widgets are made: before that, Slider would return the fallback model and
  // the handler would be set on an object the window does not use.
  for (int lId : {IDC_HORZ_SLIDER, IDC_VERT_SLIDER}) {
    Slider(lId).mNotify = [this](uintptr_t aId, const NMMULTISLIDER& aRecord) {
      if (aRecord.hdr.code == MSN_MARKERMOVED) OnMarkerMoved(int(aId), aRecord.nIndex, aRecord.nValue);
    };
  }
  mLeftSpin.SetBuddy(&Controls(), IDC_LEFT);
  mRightSpin.SetBuddy(&Controls(), IDC_RIGHT);
  mTopSpin.SetBuddy(&Controls(), IDC_TOP);
  mBottomSpin.SetBuddy(&Controls(), IDC_BOTTOM);
}

// Returns the model of the widget when there is one. An id other than the horizontal slider's
// means the vertical one.
CMultiSlider& CTabAOI::Slider(int aSliderId) {
  if (aSliderId == IDC_HORZ_SLIDER) return mHorzWidget != nullptr ? mHorzWidget->Model() : mHorzModel;
  return mVertWidget != nullptr ? mVertWidget->Model() : mVertModel;
}

UpDown& CTabAOI::GetUpDown(int aId) {
  switch (aId) {
    case IDC_LEFT_SPIN:
      return mLeftSpin;
    case IDC_RIGHT_SPIN:
      return mRightSpin;
    case IDC_TOP_SPIN:
      return mTopSpin;
    default:
      return mBottomSpin;
  }
}

// Gives an empty record when there is no page, so that callers can read limits without testing the
// pointer.
const CameraDescription& CTabAOI::Description() const {
  static const CameraDescription kNone{};
  return m_pDescription != nullptr ? *m_pDescription : kNone;
}

void CTabAOI::OnOK() { FocusPage(); }

void CTabAOI::FocusPage() {
  if (HasWindow()) GetWidget()->setFocus(Qt::OtherFocusReason);
}

void CTabAOI::Report(QvResult aResult) {
  if (aResult != QV_RESULT_OK && m_pPage != nullptr) m_pPage->ReportCameraError(aResult);
}

// An m_nTaps of 1 stands for the dual setting. With it the left edge is kept odd and the right
// edge even, which makes the width even: 3 to 10 is 8 pixels.
bool CTabAOI::DualTaps() const {
  return m_pPage != nullptr && m_pPage->m_pCommonCntrl != nullptr && m_pPage->m_pCommonCntrl->m_nTaps == 1;
}

// Without a page this is -1, which matches none of the model numbers tested in the enabling
// methods.
int CTabAOI::ModelIndex() const { return m_pPage != nullptr ? m_pPage->m_nModelIndex : -1; }

void CTabAOI::StartReadbacks() { StartPanelReadbacks(m_pPage); }

// Copies the stored texts as they are, so WidthText or HeightText must run first after an edge
// changes. It also overwrites what was typed in the edits, which removes text that could not be
// read.
void CTabAOI::ShowValues() {
  qvp::ui::Controls& lControls = Controls();
  SetRadio(lControls, kHorzRadios, m_nHorzMode);
  SetRadio(lControls, kVertRadios, m_nVertMode);
  lControls.SetText(IDC_LEFT, std::to_string(m_nLeft));
  lControls.SetText(IDC_RIGHT, std::to_string(m_nRight));
  lControls.SetText(IDC_TOP, std::to_string(m_nTop));
  lControls.SetText(IDC_BOTTOM, std::to_string(m_nBottom));
  lControls.SetText(IDC_HORZ_MIN, m_strHorzMin);
  lControls.SetText(IDC_HORZ_MAX, m_strHorzMax);
  lControls.SetText(IDC_WIDTH, m_strWidth);
  lControls.SetText(IDC_VERT_MIN, m_strVertMin);
  lControls.SetText(IDC_VERT_MAX, m_strVertMax);
  lControls.SetText(IDC_HEIGHT, m_strHeight);
}

// Reads both directions at once. An edit that is empty or holds something other than digits leaves
// its member as it was, and the size texts are not updated here.
void CTabAOI::TakeValues() {
  qvp::ui::Controls& lControls = Controls();
  m_nHorzMode = GetRadio(lControls, kHorzRadios);
  m_nVertMode = GetRadio(lControls, kVertRadios);
  ParseEdge(lControls.GetText(IDC_LEFT), m_nLeft);
  ParseEdge(lControls.GetText(IDC_RIGHT), m_nRight);
  ParseEdge(lControls.GetText(IDC_TOP), m_nTop);
  ParseEdge(lControls.GetText(IDC_BOTTOM), m_nBottom);
}

// Both edges belong to the window, hence the added 1: left 1 and right 1002 give 1002 pixels.
void CTabAOI::WidthText() { m_strWidth = std::to_string(m_nRight - m_nLeft + 1); }
void CTabAOI::HeightText() { m_strHeight = std::to_string(m_nBottom - m_nTop + 1); }

// Goes through the widget when it exists and through the bare model otherwise. Callers must first
// make sure that aMax is above aMin.
void CTabAOI::InitSlider(int aSliderId, float aMin, float aMax, float aFirst, float aSecond) {
  const float lValues[] = {aFirst, aSecond};
  MultiSliderWidget* lWidget = aSliderId == IDC_HORZ_SLIDER ? mHorzWidget : mVertWidget;
  if (lWidget != nullptr) {
    lWidget->Init(aSliderId, aMin, aMax, 1, 2, lValues, m_crSegments, SLIDER_INIT_FLAGS);
  } else {
    Slider(aSliderId).Init(aSliderId, aMin, aMax, 1, 2, lValues, m_crSegments, SLIDER_INIT_FLAGS);
  }
}

// Marker 0 is the left or top edge, marker 1 the right or bottom one.
void CTabAOI::MoveMarker(int aSliderId, int aIndex, int aValue) {
  MultiSliderWidget* lWidget = aSliderId == IDC_HORZ_SLIDER ? mHorzWidget : mVertWidget;
  if (lWidget != nullptr) {
    lWidget->SetMarkerValue(aIndex, float(aValue));
  } else {
    Slider(aSliderId).SetMarkerValue(aIndex, float(aValue));
  }
}

void CTabAOI::UpdateHorizontalEnabling() {
  // Without a record the window controls stay off whatever the mode.
  const bool lWindow = m_nHorzMode == 1 && Description().hRightMax > Description().hLeftMin;
  for (int lId : {IDC_HORZ_SLIDER, IDC_LEFT, IDC_RIGHT, IDC_LEFT_SPIN, IDC_RIGHT_SPIN})
    Controls().Enable(lId, lWindow);
  // Center depends on the camera model alone, not on the mode chosen.
  Controls().Enable(IDC_HORZ_CENTER, ModelIndex() == 7 || ModelIndex() == 8);
}

void CTabAOI::UpdateVerticalEnabling() {
  // Model 3 has no Window choice vertically. The slider and edits below are switched separately,
  // by mode and line range.
  Controls().Enable(IDC_VERT_WINDOW, ModelIndex() != 3);
  const bool lWindow = m_nVertMode == 1 && Description().vLineMax > Description().vLineMin;
  for (int lId : {IDC_VERT_SLIDER, IDC_TOP, IDC_BOTTOM, IDC_TOP_SPIN, IDC_BOTTOM_SPIN})
    Controls().Enable(lId, lWindow);
}

// Sends m_nHorzMode as it stands. A refusal is reported here, but the member keeps the refused
// mode until the caller restores it, as OnCommand does. Success starts the readbacks.
QvResult CTabAOI::WriteHorizontalMode() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult = m_pPage->m_Bridge.SetHorizontalWindowMode(uint32_t(m_nHorzMode));
  if (lResult != QV_RESULT_OK) {
    Report(lResult);
  } else {
    StartReadbacks();
  }
  return lResult;
}

QvResult CTabAOI::WriteVerticalMode() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult = m_pPage->m_Bridge.SetVerticalWindowMode(uint32_t(m_nVertMode));
  if (lResult != QV_RESULT_OK) {
    Report(lResult);
  } else {
    StartReadbacks();
  }
  return lResult;
}

// The bridge takes a start and a size, not two edges: left 101 and right 600 are sent as 101 and
// 500. A refusal is reported and the edges stay as they are, so a caller that wants the old ones
// must have saved them.
QvResult CTabAOI::WriteHorizontalWindow() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult =
      m_pPage->m_Bridge.SetHorizontalWindow(uint32_t(m_nLeft), uint32_t(m_nRight - m_nLeft + 1));
  Report(lResult);
  return lResult;
}

// Sends the same pair as WriteHorizontalWindow, through the call for a changed left edge.
QvResult CTabAOI::WriteLeft() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult =
      m_pPage->m_Bridge.SetHorizontalWindowLeft(uint32_t(m_nLeft), uint32_t(m_nRight - m_nLeft + 1));
  Report(lResult);
  return lResult;
}

QvResult CTabAOI::WriteRight() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  const QvResult lResult =
      m_pPage->m_Bridge.SetHorizontalWindowRight(uint32_t(m_nLeft), uint32_t(m_nRight - m_nLeft + 1));
  Report(lResult);
  return lResult;
}

// Keeps m_nLastTop and m_nLastBottom equal to the last accepted window. On a refusal both edges go
// back, even if just one was changed, so callers must read the members again afterwards. The
// writers return before this when there is no page, and then the edges stay unchanged.
QvResult CTabAOI::AfterVerticalWrite(QvResult aResult) {
  if (aResult != QV_RESULT_OK) {
    Report(aResult);
    m_nTop = m_nLastTop;
    m_nBottom = m_nLastBottom;
  } else {
    m_nLastTop = m_nTop;
    m_nLastBottom = m_nBottom;
    StartReadbacks();
  }
  return aResult;
}

QvResult CTabAOI::WriteVerticalWindow() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  return AfterVerticalWrite(
      m_pPage->m_Bridge.SetVerticalWindow(uint32_t(m_nTop), uint32_t(m_nBottom - m_nTop + 1)));
}

QvResult CTabAOI::WriteTop() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  return AfterVerticalWrite(
      m_pPage->m_Bridge.SetVerticalWindowTop(uint32_t(m_nTop), uint32_t(m_nBottom - m_nTop + 1)));
}

QvResult CTabAOI::WriteBottom() {
  if (m_pPage == nullptr) return QV_RESULT_NOT_CONNECTED;
  return AfterVerticalWrite(
      m_pPage->m_Bridge.SetVerticalWindowBottom(uint32_t(m_nTop), uint32_t(m_nBottom - m_nTop + 1)));
}

void CTabAOI::OnCommand(int aId) {
  if (std::find(std::begin(kHorzRadios), std::end(kHorzRadios), aId) != std::end(kHorzRadios)) {
    // Saved before TakeValues overwrites the mode with the radio just chosen; it is the value to
    // return to if the camera refuses.
    m_nPrevHorzMode = m_nHorzMode;
    TakeValues();
    if (WriteHorizontalMode() != QV_RESULT_OK) m_nHorzMode = m_nPrevHorzMode;
    UpdateHorizontalEnabling();
    // The radios show the mode kept at once.
    SetRadio(Controls(), kHorzRadios, m_nHorzMode);
  } else if (std::find(std::begin(kVertRadios), std::end(kVertRadios), aId) != std::end(kVertRadios)) {
    // The same steps as for the horizontal radios, with the old mode kept in a local.
    const int lPrevious = m_nVertMode;
    TakeValues();
    if (WriteVerticalMode() != QV_RESULT_OK) m_nVertMode = lPrevious;
    UpdateVerticalEnabling();
    SetRadio(Controls(), kVertRadios, m_nVertMode);
  }
}

bool CTabAOI::OnDeltaPos(int aId, int& aPos, int& aDelta) {
  int lShown = aPos;
  const int lBuddy = aId == IDC_LEFT_SPIN    ? IDC_LEFT
                     : aId == IDC_RIGHT_SPIN ? IDC_RIGHT
                     : aId == IDC_TOP_SPIN   ? IDC_TOP
                                             : IDC_BOTTOM;
  // Starts the step from the number in the edit, so a value typed but not yet taken is the one
  // that moves. Unreadable text leaves aPos alone.
  if (ParseEdge(Controls().GetText(lBuddy), lShown)) aPos = lShown;
  if (aId == IDC_LEFT_SPIN || aId == IDC_RIGHT_SPIN) {
    const int lStep = DualTaps() ? 2 : 1;
    // Dropping the odd part and adding 2 makes a dual-tap step even, so the edge keeps its parity:
    // 1 becomes 2, 5 becomes 6 and -5 becomes -6. With single taps 1 stays 1 and 5 stays 5.
    aDelta = aDelta > 0 ? (aDelta / 2) * 2 + lStep : (aDelta / 2) * 2 - lStep;
  }
  return true;
}

// While the spin is moving, the edge, marker and texts follow it without a camera write; the write
// comes with UD_ENDSCROLL. Until then the pending flag is set, which tells OnKillFocusEdit that
// the edge shown still has to be sent.
void CTabAOI::OnUpDownScroll(int aId, int aCode, int aPos) {
  if (aCode != UD_THUMBPOSITION && aCode != UD_ENDSCROLL) return;
  const bool lEnd = aCode == UD_ENDSCROLL;
  int p = aPos;
  switch (aId) {
    case IDC_LEFT_SPIN:
      // The edge may meet the opposite one but not pass it, so the window keeps at least one
      // pixel. The other cases do the same for their edges.
      p = std::min(p, m_nRight);
      // Alignment waits for the end of the scroll and goes outward: a left edge of 10 becomes 9.
      if (lEnd && DualTaps() && p % 2 == 0) --p;
      m_bLeftSpinPending = true;
      m_nLeft = p;
      MoveMarker(IDC_HORZ_SLIDER, 0, m_nLeft);
      WidthText();
      ShowValues();
      if (lEnd) {
        m_bLeftSpinPending = false;
        WriteLeft();
      }
      break;
    case IDC_RIGHT_SPIN:
      p = std::max(p, m_nLeft);
      // Outward again: a right edge of 9 becomes 10.
      if (lEnd && DualTaps() && p % 2 != 0) ++p;
      m_bRightSpinPending = true;
      m_nRight = p;
      MoveMarker(IDC_HORZ_SLIDER, 1, m_nRight);
      WidthText();
      ShowValues();
      if (lEnd) {
        m_bRightSpinPending = false;
        WriteRight();
      }
      break;
    case IDC_TOP_SPIN:
      p = std::min(p, m_nBottom);
      m_bTopSpinPending = true;
      m_nTop = p;
      // The write comes before the marker and texts, unlike in the horizontal cases, because
      // AfterVerticalWrite may put m_nTop back and the display must show the value kept.
      if (lEnd) {
        m_bTopSpinPending = false;
        WriteTop();
      }
      MoveMarker(IDC_VERT_SLIDER, 0, m_nTop);
      HeightText();
      ShowValues();
      break;
    default:
      p = std::max(p, m_nTop);
      m_bBottomSpinPending = true;
      m_nBottom = p;
      // Written before the display for the same reason as the top edge.
      if (lEnd) {
        m_bBottomSpinPending = false;
        WriteBottom();
      }
      MoveMarker(IDC_VERT_SLIDER, 1, m_nBottom);
      HeightText();
      ShowValues();
      break;
  }
}

void CTabAOI::OnMarkerMoved(int aSliderId, int aIndex, int aValue) {
  // Takes over numbers typed in the edits first; the edge of the moved marker is then replaced by
  // the marker's value.
  TakeValues();
  const CameraDescription& lRecord = Description();
  int v = aValue;
  if (aSliderId == IDC_VERT_SLIDER) {
    QvResult lResult = QV_RESULT_OK;
    if (aIndex == 1) {
      // A marker above the last line is held at it. One dragged over the top edge leaves m_nBottom
      // as it was, and that value is written again.
      if (m_nTop <= v && v <= lRecord.vLineMax) {
        m_nBottom = v;
      } else if (v > lRecord.vLineMax) {
        m_nBottom = lRecord.vLineMax;
      }
      lResult = WriteBottom();
    } else {
      // A marker at 0 means the first line the record allows; otherwise the top stops at the
      // bottom edge.
      m_nTop = v == 0 ? lRecord.vLineMin : std::min(v, m_nBottom);
      lResult = WriteTop();
    }
    // After a refusal both edges may have gone back, so both markers are moved, not just the one
    // dragged.
    if (lResult != QV_RESULT_OK) {
      MoveMarker(IDC_VERT_SLIDER, 0, m_nTop);
      MoveMarker(IDC_VERT_SLIDER, 1, m_nBottom);
    }
    HeightText();
  } else {
    if (aIndex == 1) {
      // Rounded up to even before the range test, so the result is still held to hRightMax: 1001
      // becomes 1002.
      if (DualTaps() && v % 2 != 0) ++v;
      if (m_nLeft <= v && v <= lRecord.hRightMax) {
        m_nRight = v;
      } else if (v > lRecord.hRightMax) {
        m_nRight = lRecord.hRightMax;
      }
      WriteRight();
    } else {
      if (DualTaps() && v % 2 == 0) --v;
      m_nLeft = v == 0 ? lRecord.hLeftMin : std::min(v, m_nRight);
      WriteLeft();
    }
    WidthText();
  }
  ShowValues();
  // Takes the focus away from the tab's controls and gives it to the page.
  if (m_pPage != nullptr && m_pPage->HasWindow()) m_pPage->GetWidget()->setFocus(Qt::OtherFocusReason);
}

void CTabAOI::ShowRangeMessage(int aMin, int aMax) {
  ShowRangeBox(HasWindow() ? GetWidget() : nullptr, aMin, aMax);
}

void CTabAOI::OnKillFocusEdit(int aId) {
  const CameraDescription& lRecord = Description();
  // Nothing before the sliders have their range.
  if (Slider(IDC_HORZ_SLIDER).MarkerCount() == 0 && Slider(IDC_VERT_SLIDER).MarkerCount() == 0) return;
  const bool lHorizontal = aId == IDC_LEFT || aId == IDC_RIGHT;
  const bool lFirst = aId == IDC_LEFT || aId == IDC_TOP;
  // A reference to the member, so TakeValues and a refused write change it in place and the code
  // below sees the result.
  int& lValue = aId == IDC_LEFT ? m_nLeft : aId == IDC_RIGHT ? m_nRight : aId == IDC_TOP ? m_nTop : m_nBottom;
  bool& lPending = aId == IDC_LEFT    ? m_bLeftSpinPending
                   : aId == IDC_RIGHT ? m_bRightSpinPending
                   : aId == IDC_TOP   ? m_bTopSpinPending
                                      : m_bBottomSpinPending;
  // Must be read before TakeValues replaces the member. The left edge is compared with its slider
  // marker, the other three with their members.
  const int lPrevious = aId == IDC_LEFT ? Slider(IDC_HORZ_SLIDER).GetMarkerValue(0) : lValue;
  TakeValues();
  // Leaving an edit without a change sends nothing to the camera, unless a spin moved the edge and
  // its write is still due.
  if (lValue == lPrevious && !lPending) return;
  lPending = false;
  // Horizontally the two edges have limits of their own; vertically both share the line range.
  const int lMin = lHorizontal ? (lFirst ? lRecord.hLeftMin : lRecord.hRightMin) : lRecord.vLineMin;
  const int lMax = lHorizontal ? (lFirst ? lRecord.hLeftMax : lRecord.hRightMax) : lRecord.vLineMax;
  // A number outside the limits is not sent: the user is told the range and the old value returns.
  if (lValue < lMin || lValue > lMax) {
    ShowRangeMessage(lMin, lMax);
    lValue = lPrevious;
  } else if (lHorizontal) {
    if ((lFirst ? WriteLeft() : WriteRight()) != QV_RESULT_OK) lValue = lPrevious;
  } else {
    // A refusal returns to the last accepted window.
    lFirst ? WriteTop() : WriteBottom();
  }
  if (lHorizontal) {
    MoveMarker(IDC_HORZ_SLIDER, lFirst ? 0 : 1, lValue);
    WidthText();
  } else {
    // lValue now holds what AfterVerticalWrite kept, so the marker follows a refusal too.
    MoveMarker(IDC_VERT_SLIDER, lFirst ? 0 : 1, lValue);
    HeightText();
  }
  ShowValues();
}

// Fits an existing window to dual taps by moving inward, where the spins and markers round
// outward. From 2 to 1001 it becomes 3 to 1000, which is 998 pixels.
void CTabAOI::AlignToTaps(bool aAlign) {
  if (!aAlign) return;
  bool lChanged = false;
  if (m_nLeft % 2 == 0) {
    ++m_nLeft;
    MoveMarker(IDC_HORZ_SLIDER, 0, m_nLeft);
    lChanged = true;
  }
  if (m_nRight % 2 != 0 && m_nRight > 0) {
    --m_nRight;
    MoveMarker(IDC_HORZ_SLIDER, 1, m_nRight);
    lChanged = true;
  }
  if (lChanged) {
    WidthText();
    // The right edge is sent after the left was accepted. Nothing is sent when both edges already
    // fit.
    if (WriteLeft() == QV_RESULT_OK) WriteRight();
  }
  ShowValues();
}

// Needs a page and a tab that Create has set up; otherwise it returns without a change. A
// parameter that cannot be read keeps its fallback: mode 0, which is Normal, and the record's
// default edges.
void CTabAOI::RefreshFromCamera() {
  if (m_pPage == nullptr || (mHeadless == nullptr && !HasWindow())) return;
  m_pDescription = &m_pPage->m_Description;
  const CameraDescription& lRecord = Description();
  CameraLinkGigE& lBridge = m_pPage->m_Bridge;
  const COLORREF lWindowColour = SysColorRef(qvp::ui::COLOR_WINDOW);
  std::fill(std::begin(m_crSegments), std::end(m_crSegments), lWindowColour);
  m_nHorzMode = m_nPrevHorzMode = 0;
  uint32_t lValue = 0;
  if (lBridge.GetParameter("Horizontal Window Mode", lValue) == QV_RESULT_OK) m_nHorzMode = int(lValue);
  // A zero record gives the sliders no range.
  const bool lRecordSet = lRecord.hRightMax > lRecord.hLeftMin;
  // The slider must get its range before its markers are moved. It starts at the defaults, and the
  // markers go to the camera's edges further down, once those have been read.
  if (lRecordSet)
    InitSlider(IDC_HORZ_SLIDER, float(lRecord.hLeftMin), float(lRecord.hRightMax),
               float(lRecord.hLeftDefault), float(lRecord.hRightDefault));
  m_nLeft = lRecord.hLeftDefault;
  m_nRight = lRecord.hRightDefault;
  if (lBridge.GetParameter("Horizontal Window Position Left", lValue) == QV_RESULT_OK) m_nLeft = int(lValue);
  if (lBridge.GetParameter("Horizontal Window Position Right", lValue) == QV_RESULT_OK)
    m_nRight = int(lValue);
  m_strHorzMin = std::to_string(lRecord.hLeftMin);
  m_strHorzMax = std::to_string(lRecord.hRightMax);
  mLeftSpin.SetRange32(lRecord.hLeftMin, lRecord.hLeftMax);
  mRightSpin.SetRange32(lRecord.hRightMin, lRecord.hRightMax);
  if (lRecordSet) {
    MoveMarker(IDC_HORZ_SLIDER, 0, m_nLeft);
    MoveMarker(IDC_HORZ_SLIDER, 1, m_nRight);
  }
  WidthText();
  // Uses the mode and the record read above, so it has to follow them.
  UpdateHorizontalEnabling();

  m_nVertMode = 0;
  if (lBridge.GetParameter("Vertical Window Mode", lValue) == QV_RESULT_OK) m_nVertMode = int(lValue);
  m_nTop = lRecord.vTopDefault;
  m_nBottom = lRecord.vBottomDefault;
  if (lBridge.GetParameter("Vertical Window Top Lines", lValue) == QV_RESULT_OK) m_nTop = int(lValue);
  if (lBridge.GetParameter("Vertical Window Bottom Lines", lValue) == QV_RESULT_OK) m_nBottom = int(lValue);
  // -1 marks that no window is stored yet. The first refresh fills it in, so a refusal before the
  // first accepted write has a window to return to; later refreshes leave it alone.
  if (m_nLastTop == -1) m_nLastTop = m_nTop;
  if (m_nLastBottom == -1) m_nLastBottom = m_nBottom;
  const bool lLinesSet = lRecord.vLineMax > lRecord.vLineMin;
  // The edges have already been read here, so the slider starts on them directly.
  if (lLinesSet)
    InitSlider(IDC_VERT_SLIDER, float(lRecord.vLineMin), float(lRecord.vLineMax), float(m_nTop),
               float(m_nBottom));
  m_strVertMin = std::to_string(lRecord.vLineMin);
  m_strVertMax = std::to_string(lRecord.vLineMax);
  mTopSpin.SetRange32(lRecord.vLineMin, lRecord.vLineMax);
  mBottomSpin.SetRange32(lRecord.vLineMin, lRecord.vLineMax);
  if (lLinesSet) {
    MoveMarker(IDC_VERT_SLIDER, 0, m_nTop);
    MoveMarker(IDC_VERT_SLIDER, 1, m_nBottom);
  }
  HeightText();
  ShowValues();
  UpdateVerticalEnabling();
}

void CTabAOI::SetHorizontalModeFromText(const std::string& aText) {
  const int lMode = FirstLetter(aText, "nwbc");
  // Text with none of the letters keeps the present mode, which is then applied again.
  if (lMode >= 0) m_nHorzMode = lMode;
  if (m_pPage != nullptr) m_pPage->m_Bridge.ApplyHorizontalWindowSize(uint32_t(m_nHorzMode), true);
  UpdateHorizontalEnabling();
  ShowValues();
}

void CTabAOI::SetVerticalModeFromText(const std::string& aText) {
  const int lMode = FirstLetter(aText, "nwb");
  if (lMode >= 0) m_nVertMode = lMode;
  if (m_pPage != nullptr) m_pPage->m_Bridge.ApplyVerticalWindowSize(uint32_t(m_nVertMode), true);
  UpdateVerticalEnabling();
  ShowValues();
}

void CTabAOI::SetHorizontalWindowFromText(const std::string& aText) {
  // Kept for a refusal, since WriteHorizontalWindow does not undo the edges.
  const int lLeft = m_nLeft, lRight = m_nRight;
  int lNewLeft = m_nLeft, lNewRight = m_nRight;
  // "%i": a leading 0 is octal, 0x hexadecimal.
  const int lRead = std::sscanf(aText.c_str(), "%i %i", &lNewLeft, &lNewRight);
  // One number changes the left edge alone: "100" keeps the right one, "100 500" sets both. With
  // no number the present window is sent again.
  if (lRead >= 1) m_nLeft = lNewLeft;
  if (lRead >= 2) m_nRight = lNewRight;
  if (WriteHorizontalWindow() != QV_RESULT_OK) {
    m_nLeft = lLeft;
    m_nRight = lRight;
  }
  // Done after success and refusal alike, so the markers match the edges kept.
  MoveMarker(IDC_HORZ_SLIDER, 0, m_nLeft);
  MoveMarker(IDC_HORZ_SLIDER, 1, m_nRight);
  WidthText();
  ShowValues();
}

void CTabAOI::SetVerticalWindowFromText(const std::string& aText) {
  const int lTop = m_nTop, lBottom = m_nBottom;
  int lNewTop = m_nTop, lNewBottom = m_nBottom;
  // "%d" reads decimal, unlike the horizontal text: "010" is 10 here and 8 there.
  const int lRead = std::sscanf(aText.c_str(), "%d %d", &lNewTop, &lNewBottom);
  if (lRead >= 1) m_nTop = lNewTop;
  if (lRead >= 2) m_nBottom = lNewBottom;
  if (WriteVerticalWindow() != QV_RESULT_OK) {
    // Goes back to the window from before this call, which also becomes the last accepted one.
    // This replaces what AfterVerticalWrite restored and covers the case without a page, where it
    // does not run.
    m_nTop = m_nLastTop = lTop;
    m_nBottom = m_nLastBottom = lBottom;
  }
  MoveMarker(IDC_VERT_SLIDER, 0, m_nTop);
  MoveMarker(IDC_VERT_SLIDER, 1, m_nBottom);
  HeightText();
  ShowValues();
}
