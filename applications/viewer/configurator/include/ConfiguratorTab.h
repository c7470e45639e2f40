// What the configurator's tabs share: a child window of the page's tab control built from a control
// table (or, without a parent, a headless store of it for logic tests), its sliders and up-down
// controls as models that live with the tab and widgets placed on the table's grid while the window
// exists, a data exchange pass that works on either, and the edits' loss of focus as a notification;
// and the handlers of a tab's table of numbers that each have an edit, an up-down and a slider.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <qvp/ui/slider.h>
#include <qvp/ui/updown.h>
#include <qvp/ui/window.h>

#include "QvTypes.h"

class QvExternalProgramPage;
class QWidget;
struct CameraDescription;

namespace qvp::ui {
class HeadlessControls;
class SliderWidget;
class UpDownWidget;
}  // namespace qvp::ui

class QV_EXPORT CConfiguratorTab : public qvp::ui::Window,
                                   public qvp::ui::SliderOwner,
                                   public qvp::ui::UpDownOwner {
 public:
  ~CConfiguratorTab() override;

  // Makes the window inside aParent (the page's tab control area); without a parent the controls are
  // a headless store. Sliders and up-down controls keep their state either way.
  void Create(QWidget* aParent);
  qvp::ui::Controls& Controls();
  bool IsCreated() const { return mHeadless != nullptr || HasWindow(); }

  // Members to controls (false) or controls to members (true); false when a text is no number (its
  // prompt shown, the members kept).
  bool UpdateData(bool aSave = true);

  qvp::ui::Slider& GetSlider(int aId);
  // The sliders' identifiers, in the order they were declared.
  std::vector<int> GetSliderIds() const;
  qvp::ui::UpDown& GetUpDown(int aId);
  // The up-down controls' identifiers, in the order they were declared.
  std::vector<int> GetUpDownIds() const;
  // Edits, sliders and up-downs alike.
  bool IsControlEnabled(int aId) const;

  // An edit lost the keyboard focus: its value is committed.
  virtual void OnEditKillFocus(int aId) = 0;
  // Enter: the focus goes to the tab, so that the focused edit commits; Escape changes nothing.
  virtual void OnOK();
  void OnCancel() {}
  // The sliders are drawn as the style draws them at every stage, enabled or not.
  static int OnSliderCustomDraw() { return 0; }
  // Before an up-down step: the step starts from the number the buddy edit shows.
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;

 protected:
  CConfiguratorTab(QvExternalProgramPage* aPage, std::span<const qvp::ui::ControlSpec> aTable, int aTemplate);

  // Declared before Create: where the widgets go on the table's grid.
  void AddSlider(int aId, int aRow, int aColumn, int aColumnSpan);
  void AddUpDown(int aId, int aBuddy, int aRow, int aColumn);
  // The table's widgets are made, before the tab hooks its own to them: a tab swaps in edits of
  // its own kind here.
  virtual void OnWidgetsMade(QWidget*) {}
  void EnableControls(std::initializer_list<int> aIds, bool aEnabled);
  // "You must enter a number between %d and %d" in a box with an OK button.
  void ShowRangeMessage(int aMin, int aMax);
  const CameraDescription& Description() const;
  // The keyboard focus to the tab itself (its window's), committing nothing else.
  void FocusTab();
  // Enter has committed the focused edit itself: the keyboard focus goes to the page (the tab's parent;
  // the tab without one), and while it moves Entering() tells OnEditKillFocus that the edit it leaves
  // has nothing more to commit.
  void FocusPageAfterEnter();
  bool Entering() const { return mEntering; }
  // A console value: leading blanks and a sign, digits to the first other character, 0 without any.
  static int ParseConsoleNumber(const std::string& aText);
  // A slider's position to the member (saving) or the member to the slider.
  void ExchangeSlider(qvp::ui::DataExchange& aExchange, int aId, int& aPos);

  // A number of a tab (Tab) that has an edit, an up-down and a slider and is written to the camera at
  // every change: its controls, its member and the up-down's pending flag, its limits, how its slider
  // position and text follow a new value, how a slider position gives the value, and what the tab's
  // write of the value needs (Write, the tab's own).
  template <class Tab, class Write>
  struct ValueRow {
    int mEdit;
    int mSpin;
    int mSlider;
    int Tab::*mValue;
    bool Tab::*mPending;
    void (*mRange)(const Tab& aTab, int& aMin, int& aMax);
    void (*mShow)(Tab& aTab);
    void (*mFromSlider)(Tab& aTab, int aPos);
    Write mWrite;
  };

  // The edit, up-down and slider handlers of a tab's table of value rows. The tab's write of a row
  // reports a refusal itself and says whether it may have changed what the controls show.
  template <class Tab, class Write>
  class ValueRows {
   public:
    using Row = ValueRow<Tab, Write>;
    using WriteFunction = bool (Tab::*)(const Row& aRow);

    ValueRows(Tab& aTab, std::span<const Row> aRows, WriteFunction aWrite)
        : mTab(aTab), mRows(aRows), mWrite(aWrite) {}

    // A row's edit lost the focus: a changed number (or one the up-down left unwritten) inside the
    // row's limits is shown and written, one outside them refused with the range and put back.
    void OnEditKillFocus(int aId) {
      const Row* lRow = Find(&Row::mEdit, aId);
      if (lRow == nullptr) return;
      int& lValue = mTab.*lRow->mValue;
      bool& lPending = mTab.*lRow->mPending;
      int lMin = 0, lMax = 0;
      lRow->mRange(mTab, lMin, lMax);
      const int lOld = lValue;
      if (!mTab.UpdateData(true)) return;
      if (lValue == lOld && !lPending) return;
      lPending = false;
      if (lValue < lMin || lValue > lMax) {
        static_cast<CConfiguratorTab&>(mTab).ShowRangeMessage(lMin, lMax);
        lValue = lOld;
      } else {
        lRow->mShow(mTab);
        (mTab.*mWrite)(*lRow);
      }
      mTab.UpdateData(false);
    }
    // A row's up-down moved: the value shown at once, written when the arrows are let go.
    void OnUpDownScroll(int aId, int aCode, int aPos) {
      if (aCode != qvp::ui::UD_THUMBPOSITION && aCode != qvp::ui::UD_ENDSCROLL) return;
      const Row* lRow = Find(&Row::mSpin, aId);
      if (lRow == nullptr) return;
      mTab.*lRow->mValue = aPos;
      lRow->mShow(mTab);
      mTab.UpdateData(false);
      bool& lPending = mTab.*lRow->mPending;
      lPending = true;
      if (aCode != qvp::ui::UD_ENDSCROLL) return;
      lPending = false;
      if ((mTab.*mWrite)(*lRow)) mTab.UpdateData(false);
    }
    // A row's slider moved: the value shown at once, written at the end of the track.
    void OnSliderScroll(int aId, int aCode, int aPos) {
      const Row* lRow = Find(&Row::mSlider, aId);
      if (lRow == nullptr) return;
      lRow->mFromSlider(mTab, aPos);
      mTab.UpdateData(false);
      if (aCode != qvp::ui::TB_ENDTRACK) return;
      if ((mTab.*mWrite)(*lRow)) mTab.UpdateData(false);
    }

   private:
    // The row whose control aControl (edit, up-down or slider) is aId; null for none.
    const Row* Find(int Row::*aControl, int aId) const {
      for (const Row& lRow : mRows)
        if (lRow.*aControl == aId) return &lRow;
      return nullptr;
    }

    Tab& mTab;
    std::span<const Row> mRows;
    WriteFunction mWrite;
  };

  QvExternalProgramPage* m_pPage;
  const CameraDescription* m_pDescription;

 private:
  struct Placement {
    int mId, mBuddy, mRow, mColumn, mColumnSpan;
  };
  void SyncWidgets();

  std::span<const qvp::ui::ControlSpec> mTable;
  int mTemplate;
  std::unique_ptr<qvp::ui::HeadlessControls> mHeadless;
  std::map<int, std::unique_ptr<qvp::ui::Slider>> mSliders;
  std::map<int, std::unique_ptr<qvp::ui::UpDown>> mUpDowns;
  std::map<int, bool> mUpDownEnabled;
  std::vector<Placement> mSliderPlaces, mUpDownPlaces;
  std::vector<std::unique_ptr<qvp::ui::SliderWidget>> mSliderWidgets;
  std::vector<std::unique_ptr<qvp::ui::UpDownWidget>> mUpDownWidgets;
  bool mDestroying = false;
  bool mEntering = false;
  class FocusFilter;
};
