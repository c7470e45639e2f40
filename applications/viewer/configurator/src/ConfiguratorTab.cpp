// The configurator tabs' common window handling.
#include "ConfiguratorTab.h"

#include <QEvent>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QSlider>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <qvp/ui/controls.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorPage.h"
#include "PanelControls.h"

using namespace qvp::ui;

// Turns an edit's focus loss and the Enter and Escape keys into calls on the tab. It knows the
// edit by its control id and holds the tab by reference, so the tab must still exist whenever the
// edit can send events.
class CConfiguratorTab::FocusFilter : public QObject {
 public:
  FocusFilter(CConfiguratorTab& aTab, int aId) : mTab(aTab), mId(aId) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    // An edit being destroyed, or one that loses the focus because the tab is going, commits nothing:
    // the controls it would be read with may be gone before it.
    if (IsEditFocusOut(aObject, aEvent) && !mTab.mDestroying && mTab.IsCreated()) mTab.OnEditKillFocus(mId);
    if (aEvent->type() == QEvent::KeyPress) {
      const int lKey = static_cast<QKeyEvent*>(aEvent)->key();
      // Return and the keypad's Enter arrive as different key codes and are treated alike.
      // Returning true ends the handling here, so neither the edit nor a parent widget acts on the
      // key as well.
      if (lKey == Qt::Key_Return || lKey == Qt::Key_Enter) {
        mTab.OnOK();
        return true;
      }
      if (lKey == Qt::Key_Escape) {
        mTab.OnCancel();
        return true;
      }
    }
    return QObject::eventFilter(aObject, aEvent);
  }

 private:
  CConfiguratorTab& mTab;
  int mId;
};

CConfiguratorTab::CConfiguratorTab(QvExternalProgramPage* aPage, std::span<const ControlSpec> aTable,
                                   int aTemplate)
    : Window(aTable),
      m_pPage(aPage),
      m_pDescription(aPage != nullptr ? &aPage->m_Description : nullptr),
      mTable(aTable),
      mTemplate(aTemplate) {}

// The order matters. The flag goes up first because tearing down the window can take the focus
// from an edit, and FocusFilter must not commit then. The holders go next, while the sliders and
// up-downs they were built on still exist, and the window goes last.
CConfiguratorTab::~CConfiguratorTab() {
  mDestroying = true;
  mSliderWidgets.clear();
  mUpDownWidgets.clear();
  if (HasWindow()) DestroyWindowObjects();
}

// Without a page the reader gets one shared, default-built description, so callers need no null
// check. With a page this refers to the page's own object, which must outlive the tab.
const CameraDescription& CConfiguratorTab::Description() const {
  static const CameraDescription kNone{};
  return m_pDescription != nullptr ? *m_pDescription : kNone;
}

// Stores the slider and its grid place; the widget itself is made in Create, so a slider added
// after that gets none. Ids must be distinct, since a repeated id replaces the slider but still
// adds a second place.
void CConfiguratorTab::AddSlider(int aId, int aRow, int aColumn, int aColumnSpan) {
  mSliders[aId] = std::make_unique<Slider>(aId, *this);
  mSliderPlaces.push_back({aId, 0, aRow, aColumn, aColumnSpan});
}

// Works as AddSlider does, but the enabled state is kept in this class, in mUpDownEnabled, and
// carried to the widget by SyncWidgets. It starts as enabled.
void CConfiguratorTab::AddUpDown(int aId, int aBuddy, int aRow, int aColumn) {
  mUpDowns[aId] = std::make_unique<UpDown>(aId, *this);
  mUpDownEnabled[aId] = true;
  mUpDownPlaces.push_back({aId, aBuddy, aRow, aColumn, 1});
}

// An id that was not added makes at() throw std::out_of_range.
Slider& CConfiguratorTab::GetSlider(int aId) { return *mSliders.at(aId); }
std::vector<int> CConfiguratorTab::GetSliderIds() const {
  std::vector<int> lIds;
  for (const Placement& lPlace : mSliderPlaces) lIds.push_back(lPlace.mId);
  return lIds;
}

UpDown& CConfiguratorTab::GetUpDown(int aId) { return *mUpDowns.at(aId); }
std::vector<int> CConfiguratorTab::GetUpDownIds() const {
  std::vector<int> lIds;
  for (const Placement& lPlace : mUpDownPlaces) lIds.push_back(lPlace.mId);
  return lIds;
}

Controls& CConfiguratorTab::Controls() { return mHeadless ? *mHeadless : GetControls(); }

// A null parent gives a tab without a window, driven through HeadlessControls built from the same
// table. Otherwise the window is attached and filled by OnWidgetsMade before its layout is read.
// When that layout is no grid, the sliders and up-downs are still made, just not placed.
void CConfiguratorTab::Create(QWidget* aParent) {
  if (aParent == nullptr) {
    mHeadless = std::make_unique<HeadlessControls>(mTable);
  } else {
    auto* lWidget = new QWidget(aParent);
    lWidget->setObjectName(QString::number(mTemplate));
    AttachWindow(lWidget);
    OnWidgetsMade(lWidget);
    auto* lGrid = qobject_cast<QGridLayout*>(lWidget->layout());
    for (const Placement& lPlace : mSliderPlaces) {
      auto lSlider = std::make_unique<SliderWidget>(*mSliders[lPlace.mId], lWidget);
      if (lGrid != nullptr)
        lGrid->addWidget(lSlider->GetWidget(), lPlace.mRow, lPlace.mColumn, 1, lPlace.mColumnSpan);
      mSliderWidgets.push_back(std::move(lSlider));
    }
    for (const Placement& lPlace : mUpDownPlaces) {
      // The buddy is null when the control is absent or is not a line edit.
      auto* lBuddy = qobject_cast<QLineEdit*>(FindControl(lWidget, lPlace.mBuddy));
      auto lUpDown = std::make_unique<UpDownWidget>(*mUpDowns[lPlace.mId], lWidget, lBuddy);
      lUpDown->GetWidget()->setObjectName(QString::number(lPlace.mId));
      if (lGrid != nullptr) lGrid->addWidget(lUpDown->GetWidget(), lPlace.mRow, lPlace.mColumn);
      mUpDownWidgets.push_back(std::move(lUpDown));
    }
    // Every edit commits its value when it loses the focus; Enter moves the focus to the tab.
    for (const ControlSpec& lSpec : mTable) {
      if (lSpec.mKind != ControlKind::kEdit) continue;
      if (QWidget* lEdit = FindControl(lWidget, lSpec.mId)) {
        auto* lFilter = new FocusFilter(*this, lSpec.mId);
        // The edit owns its filter, so both are deleted together and nothing here has to track it.
        lFilter->setParent(lEdit);
        lEdit->installEventFilter(lFilter);
      }
    }
    // With this policy the tab itself can take the focus by a click or the Tab key, which draws it
    // out of an edit and so commits that edit.
    lWidget->setFocusPolicy(Qt::StrongFocus);
    // The widgets go with the window when the page's window goes; their holders (no Qt objects) go here.
    QObject::connect(lWidget, &QObject::destroyed, [this] {
      mSliderWidgets.clear();
      mUpDownWidgets.clear();
    });
  }
  // Runs after both branches because Controls() gives the right set only once the window or the
  // headless controls exist.
  for (const Placement& lPlace : mUpDownPlaces) mUpDowns[lPlace.mId]->SetBuddy(&Controls(), lPlace.mBuddy);
  SyncWidgets();
}

// Saving reads the controls into the tab's values, loading writes them back. After loading, the
// widgets must be synced, since ExchangeSlider sets the Slider object and not its widget. False
// means the tab is not created yet or the exchange failed.
bool CConfiguratorTab::UpdateData(bool aSave) {
  if (!IsCreated()) return false;
  DataExchange lExchange(Controls(), aSave, HasWindow() ? GetWidget() : nullptr);
  DoDataExchange(lExchange);
  if (!aSave) SyncWidgets();
  return !lExchange.Failed();
}

// Sliders and up-downs are looked up first because their state lives outside the control table,
// with or without a window. An id of another kind counts as disabled until the tab is created.
bool CConfiguratorTab::IsControlEnabled(int aId) const {
  if (auto lSlider = mSliders.find(aId); lSlider != mSliders.end()) return lSlider->second->IsEnabled();
  if (auto lUpDown = mUpDownEnabled.find(aId); lUpDown != mUpDownEnabled.end()) return lUpDown->second;
  if (mHeadless != nullptr) return mHeadless->IsEnabled(aId);
  return HasWindow() && const_cast<CConfiguratorTab*>(this)->GetControls().IsEnabled(aId);
}

// Slider and up-down states set before Create are kept and reach the widgets through its closing
// SyncWidgets. For other controls a call before Create has no effect.
void CConfiguratorTab::EnableControls(std::initializer_list<int> aIds, bool aEnabled) {
  for (int lId : aIds) {
    if (auto lSlider = mSliders.find(lId); lSlider != mSliders.end()) {
      lSlider->second->Enable(aEnabled);
    } else if (auto lUpDown = mUpDownEnabled.find(lId); lUpDown != mUpDownEnabled.end()) {
      lUpDown->second = aEnabled;
    } else if (IsCreated()) {
      Controls().Enable(lId, aEnabled);
    }
  }
  SyncWidgets();
}

void CConfiguratorTab::SyncWidgets() {
  for (auto& lSlider : mSliderWidgets) lSlider->Sync();
  // Widget i belongs to place i, because Create fills mUpDownWidgets in the order of
  // mUpDownPlaces. Keep the two in step.
  for (size_t i = 0; i < mUpDownWidgets.size(); ++i)
    mUpDownWidgets[i]->GetWidget()->setEnabled(mUpDownEnabled[mUpDownPlaces[i].mId]);
}

bool CConfiguratorTab::OnDeltaPos(int aId, int& aPos, int&) {
  // The control steps from what its buddy shows, as a buddy-integer up-down does.
  for (const Placement& lPlace : mUpDownPlaces) {
    if (lPlace.mId != aId || !IsCreated()) continue;
    const std::string lText = Controls().GetText(lPlace.mBuddy);
    // stoi throws on text without a leading number or on one out of int's range; aPos then keeps
    // the value it came with. "12 ms" gives 12.
    try {
      aPos = std::stoi(lText);
    } catch (...) {
    }
  }
  return true;
}

// With a window nothing is committed directly: moving the focus to the tab makes the edit lose it,
// and FocusFilter then calls OnEditKillFocus.
void CConfiguratorTab::OnOK() {
  if (HasWindow()) {
    GetWidget()->setFocus();
  } else if (mHeadless != nullptr) {
    // Without a window the focused edit commits at once.
    if (const int lFocused = mHeadless->GetFocus(); lFocused != 0) OnEditKillFocus(lFocused);
  }
}

void CConfiguratorTab::FocusTab() {
  if (HasWindow()) GetWidget()->setFocus();
}

void CConfiguratorTab::FocusPageAfterEnter() {
  if (!HasWindow()) return;
  QWidget* lParent = GetWidget()->parentWidget();
  // Qt delivers the focus change inside setFocus, so handlers it triggers see mEntering as true.
  // The flag must be down again before any later, ordinary focus loss.
  mEntering = true;
  (lParent != nullptr ? lParent : GetWidget())->setFocus();
  mEntering = false;
}

int CConfiguratorTab::ParseConsoleNumber(const std::string& aText) {
  // Leading blanks and a sign, then digits up to the first other character; 0 without a digit.
  const long lValue = std::strtol(aText.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(lValue, INT32_MIN, INT32_MAX));
}

void CConfiguratorTab::ExchangeSlider(DataExchange& aExchange, int aId, int& aPos) {
  if (aExchange.IsSaving()) {
    aPos = GetSlider(aId).GetPos();
  } else {
    GetSlider(aId).SetPos(aPos);
  }
}

void CConfiguratorTab::ShowRangeMessage(int aMin, int aMax) {
  ShowRangeBox(HasWindow() ? GetWidget() : nullptr, aMin, aMax);
}
