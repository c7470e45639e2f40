// What the configurator's panels that keep their own controls (the common controls panel and the
// area-of-interest tab) share: their radio groups, the filter that commits their number edits, and
// the arrows of their up-downs placed beside those edits; and the range box of every tab's edits.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include <QObject>

class QEvent;
class QWidget;
class QvExternalProgramPage;

namespace qvp::ui {
class Controls;
class UpDown;
class UpDownWidget;
}  // namespace qvp::ui

// The radio marked, -1 for none.
int GetRadio(qvp::ui::Controls& aControls, std::span<const int> aIds);
// The chosen radio first: a window's radios let go of their mark only for another one.
void SetRadio(qvp::ui::Controls& aControls, std::span<const int> aIds, int aIndex);

// "You must enter a number between %d and %d" in a box with an OK button.
void ShowRangeBox(QWidget* aParent, int aMin, int aMax);

// The speed and exposure read back a moment after a write the camera took.
void StartPanelReadbacks(QvExternalProgramPage* aPage);

// Whether aEvent tells the edit aObject that it lost the focus. An edit that is being destroyed loses
// the focus as well, by then no line edit any more, while the window and controls around it may be gone
// already: that is no focus-out to act on, whatever filter sees it.
bool IsEditFocusOut(QObject* aObject, QEvent* aEvent);

// A panel's number edits (aEdits) tell it when they lose the focus; Enter in the panel commits (the
// focus goes elsewhere) and Escape closes nothing.
class EditFocusFilter : public QObject {
 public:
  EditFocusFilter(std::vector<int> aEdits, std::function<void(int aEdit)> aKillFocus,
                  std::function<void()> aEnter);
  bool eventFilter(QObject* aObject, QEvent* aEvent) override;

 private:
  std::vector<int> mEdits;
  std::function<void(int)> mKillFocus;
  std::function<void()> mEnter;
};

// The arrows of aModel in the place of the up-down aSpin's placeholder in aWindow, at the right of
// its buddy edit aEdit, which reports to aFilter (and takes digits only when aDigitsOnly); null when
// the window lacks the edit or the placeholder.
std::unique_ptr<qvp::ui::UpDownWidget> PlaceUpDown(QWidget* aWindow, int aSpin, int aEdit,
                                                   qvp::ui::UpDown& aModel, QObject* aFilter,
                                                   bool aDigitsOnly);
