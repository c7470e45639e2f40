// Which widgets on the screen are the controls a user meets.
#include "QvScreenControls.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>
#include <algorithm>

namespace {

// A control the user works; a scroll area is one only as a view of its own (a list, a text), not as
// the holder of other controls.
bool IsWorkedControl(const QWidget& aWidget) {
  const QWidget* lWidget = &aWidget;
  if (qobject_cast<const QAbstractButton*>(lWidget) != nullptr ||
      qobject_cast<const QComboBox*>(lWidget) != nullptr ||
      qobject_cast<const QLineEdit*>(lWidget) != nullptr ||
      qobject_cast<const QAbstractSpinBox*>(lWidget) != nullptr)
    return true;
  return qobject_cast<const QAbstractScrollArea*>(lWidget) != nullptr &&
         qobject_cast<const QScrollArea*>(lWidget) == nullptr;
}

}  // namespace

bool IsOneControl(const QWidget& aWidget) {
  if (IsWorkedControl(aWidget)) return true;
  const auto lWidgets = aWidget.findChildren<const QWidget*>(Qt::FindDirectChildrenOnly);
  const bool lLeaf = std::none_of(lWidgets.begin(), lWidgets.end(),
                                  [](const QWidget* aChild) { return aChild->isVisible(); });
  const QMetaObject* lClass = aWidget.metaObject();
  const bool lEmpty = lClass == &QWidget::staticMetaObject || lClass == &QFrame::staticMetaObject;
  return lLeaf && !lEmpty;
}
