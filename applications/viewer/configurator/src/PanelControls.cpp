// The radio groups, edit filter and up-down arrows of the panels with controls of their own.
#include "PanelControls.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QWidget>
#include <string>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/updown.h>

#include "ConfiguratorPage.h"

using namespace qvp::ui;

// The result is a position in aIds, not a control id; if several were checked, the earliest in
// aIds wins.
int GetRadio(Controls& aControls, std::span<const int> aIds) {
  for (size_t i = 0; i < aIds.size(); ++i)
    if (aControls.GetCheck(aIds[i])) return int(i);
  return -1;
}

void SetRadio(Controls& aControls, std::span<const int> aIds, int aIndex) {
  // An index outside aIds, -1 included, marks nothing here, and the loop below then asks each
  // radio to clear.
  if (aIndex >= 0 && size_t(aIndex) < aIds.size()) aControls.SetCheck(aIds[size_t(aIndex)], true);
  for (size_t i = 0; i < aIds.size(); ++i)
    if (int(i) != aIndex) aControls.SetCheck(aIds[i], false);
}

void ShowRangeBox(QWidget* aParent, int aMin, int aMax) {
  const std::string lText =
      "You must enter a number between " + std::to_string(aMin) + " and " + std::to_string(aMax);
  MessageBox(aParent, lText, {}, BoxButtons::kOk);
}

void StartPanelReadbacks(QvExternalProgramPage* aPage) {
  if (aPage == nullptr) return;
  aPage->SetPageTimer(QvExternalProgramPage::TIMER_SPEED_READBACK, 1500);
  aPage->SetPageTimer(QvExternalProgramPage::TIMER_EXPOSURE_READBACK, 1000);
}

EditFocusFilter::EditFocusFilter(std::vector<int> aEdits, std::function<void(int)> aKillFocus,
                                 std::function<void()> aEnter)
    : mEdits(std::move(aEdits)), mKillFocus(std::move(aKillFocus)), mEnter(std::move(aEnter)) {}

bool IsEditFocusOut(QObject* aObject, QEvent* aEvent) {
  return aEvent->type() == QEvent::FocusOut && qobject_cast<QLineEdit*>(aObject) != nullptr;
}

bool EditFocusFilter::eventFilter(QObject* aObject, QEvent* aEvent) {
  if (IsEditFocusOut(aObject, aEvent)) {
    // The edit is known by its object name, which holds its control id in decimal; a name that is
    // no number reads as 0.
    const int lId = aObject->objectName().toInt();
    for (int lEdit : mEdits)
      if (lEdit == lId) mKillFocus(lId);
  } else if (aEvent->type() == QEvent::KeyPress) {
    const int lKey = static_cast<QKeyEvent*>(aEvent)->key();
    if (lKey == Qt::Key_Return || lKey == Qt::Key_Enter) {
      mEnter();
      // The key ends here, so neither the edit nor a window above it acts on it. A focus-out, by
      // contrast, still goes on to the base class and the edit.
      return true;
    }
    if (lKey == Qt::Key_Escape) return true;
  }
  return QObject::eventFilter(aObject, aEvent);
}

std::unique_ptr<UpDownWidget> PlaceUpDown(QWidget* aWindow, int aSpin, int aEdit, UpDown& aModel,
                                          QObject* aFilter, bool aDigitsOnly) {
  auto* lEdit = qobject_cast<QLineEdit*>(FindControl(aWindow, aEdit));
  QWidget* lPlace = FindControl(aWindow, aSpin);
  // Both lookups come before the first change, so a null result leaves the window as it was.
  if (lEdit == nullptr || lPlace == nullptr) return nullptr;
  lEdit->installEventFilter(aFilter);
  // The edit is the validator's parent and deletes it.
  if (aDigitsOnly) lEdit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), lEdit));
  auto lArrows = std::make_unique<UpDownWidget>(aModel, lPlace->parentWidget(), lEdit);
  QWidget* lWidget = lArrows->GetWidget();
  // replaceWidget hands back the placeholder's old layout item, which the caller then owns, or
  // null, which delete ignores. The swap needs the placeholder alive, so it is deleted only
  // afterwards.
  if (QLayout* lLayout = lPlace->parentWidget()->layout()) delete lLayout->replaceWidget(lPlace, lWidget);
  delete lPlace;
  // The arrows take over the placeholder's id once the placeholder is gone, so the two never carry
  // it together.
  lWidget->setObjectName(QString::number(aSpin));
  return lArrows;
}
