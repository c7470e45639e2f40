// One block per change, tab-separated, windows before their controls:
//   window  XID  CLASS  TITLE  FRAME  FLAGS         (m: modal, p: pop-up)
//   control XID  KIND  TEXT  PLACE  MINIMUM  SHOWN  FLAGS
//   item    XID  TEXT  PLACE  FLAGS                 (a menu bar's or an open menu's item)
//   widgets: end
// PLACE and SHOWN as X geometry strings (WxH+X+Y) on the screen; SHOWN is the part of the control that
// its parents and window leave in sight (a scrolled area's view aside: FLAGS has s when that hides part
// of it); MINIMUM the size below which its style cannot draw it whole (WxH). KIND: tab (a tab of a tab
// bar), button, check, radio, edit, spin, list, text, or the class of another control. FLAGS: d
// (disabled), f (has the keyboard), r (read only), e (an edit showing its text from past its start),
// m (opens a menu), c (checkable), k (checked), - (none).
#include "widget_places.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QTabBar>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "QvScreenControls.h"

namespace {

std::string Place(const QRect& aRect) {
  char lText[64];
  snprintf(lText, sizeof(lText), "%dx%d%+d%+d", aRect.width(), aRect.height(), aRect.x(), aRect.y());
  return lText;
}

std::string Clean(QString aText) {
  const qsizetype lTab = aText.indexOf('\t');
  if (lTab >= 0) aText.truncate(lTab);
  return aText.remove('&').simplified().toStdString();
}

std::string Kind(const QWidget* aWidget) {
  if (qobject_cast<const QRadioButton*>(aWidget)) return "radio";
  if (qobject_cast<const QCheckBox*>(aWidget)) return "check";
  if (qobject_cast<const QAbstractButton*>(aWidget)) return "button";
  if (qobject_cast<const QLineEdit*>(aWidget)) return "edit";
  if (qobject_cast<const QAbstractSpinBox*>(aWidget)) return "spin";
  if (qobject_cast<const QComboBox*>(aWidget)) return "list";
  if (qobject_cast<const QLabel*>(aWidget)) return "text";
  return aWidget->metaObject()->className();
}

std::string Text(const QWidget* aWidget) {
  if (const auto* lButton = qobject_cast<const QAbstractButton*>(aWidget)) return Clean(lButton->text());
  if (const auto* lEdit = qobject_cast<const QLineEdit*>(aWidget)) return Clean(lEdit->text());
  if (const auto* lSpin = qobject_cast<const QAbstractSpinBox*>(aWidget)) return Clean(lSpin->text());
  if (const auto* lList = qobject_cast<const QComboBox*>(aWidget)) return Clean(lList->currentText());
  if (const auto* lLabel = qobject_cast<const QLabel*>(aWidget)) return Clean(lLabel->text());
  return "";
}

// An edit whose text is wider than it shows from its start while it has no keyboard: the cursor at
// the start. A cursor past it, in a field only read, has the view moved away from the text's start.
bool ShownFromPastItsStart(const QWidget* aWidget) {
  const auto* lEdit = qobject_cast<const QLineEdit*>(aWidget);
  if (lEdit == nullptr || lEdit->hasFocus() || lEdit->text().isEmpty()) return false;
  const int lWidth = lEdit->fontMetrics().horizontalAdvance(lEdit->text());
  return lWidth > lEdit->contentsRect().width() - 4 && lEdit->cursorPosition() > 0;
}

std::string Flags(const QWidget* aWidget, bool aScrolled) {
  std::string lFlags;
  if (!aWidget->isEnabled()) lFlags += 'd';
  if (aWidget->hasFocus()) lFlags += 'f';
  if (const auto* lEdit = qobject_cast<const QLineEdit*>(aWidget); lEdit && lEdit->isReadOnly())
    lFlags += 'r';
  if (ShownFromPastItsStart(aWidget)) lFlags += 'e';
  if (aScrolled) lFlags += 's';
  if (const auto* lButton = qobject_cast<const QAbstractButton*>(aWidget)) {
    if (lButton->isCheckable()) lFlags += 'c';
    if (lButton->isChecked()) lFlags += 'k';
  }
  return lFlags.empty() ? "-" : lFlags;
}

std::string ActionFlags(const QAction* aAction) {
  std::string lFlags;
  if (aAction->menu() != nullptr) lFlags += 'm';
  if (aAction->isCheckable()) lFlags += 'c';
  if (aAction->isChecked()) lFlags += 'k';
  if (!aAction->isEnabled()) lFlags += 'd';
  return lFlags.empty() ? "-" : lFlags;
}

// The smallest size a layout gives the widget, as Qt's layouts reckon it: its minimum size where set,
// else its hint unless its size policy ignores that, within its maximum size.
QSize Minimum(const QWidget* aWidget) {
  const QSize lHint = aWidget->minimumSizeHint();
  const QSizePolicy lPolicy = aWidget->sizePolicy();
  QSize lSize(0, 0);
  if (aWidget->minimumWidth() > 0)
    lSize.setWidth(aWidget->minimumWidth());
  else if (lPolicy.horizontalPolicy() != QSizePolicy::Ignored)
    lSize.setWidth(std::max(lHint.width(), 0));
  if (aWidget->minimumHeight() > 0)
    lSize.setHeight(aWidget->minimumHeight());
  else if (lPolicy.verticalPolicy() != QSizePolicy::Ignored)
    lSize.setHeight(std::max(lHint.height(), 0));
  return lSize.boundedTo(aWidget->maximumSize());
}

QRect Global(const QWidget* aWidget, const QRect& aRect) {
  return aRect.translated(aWidget->mapToGlobal(QPoint(0, 0)));
}

// The part of aRect (on the screen) that aWidget's parents up to its window leave in sight, a scrolled
// area's view left out: what the view hides the user scrolls to, unless the view itself is cut off.
// aScrolled is set when such a view hides part of it.
QRect Shown(const QWidget* aWidget, QRect aRect, bool& aScrolled) {
  aScrolled = false;
  for (const QWidget* lParent = aWidget->parentWidget(); lParent != nullptr;
       lParent = lParent->parentWidget()) {
    const QRect lParentRect = Global(lParent, lParent->rect());
    const auto* lArea = qobject_cast<const QAbstractScrollArea*>(lParent->parentWidget());
    if (lArea != nullptr && lArea->viewport() == lParent) {
      bool lOuter = false;
      const QRect lView = Shown(lParent, lParentRect, lOuter);
      aScrolled = aScrolled || lOuter || !lParentRect.contains(aRect);
      return lView == lParentRect ? aRect : aRect & lView;
    }
    aRect &= lParentRect;
    if (lParent->isWindow()) break;
  }
  return aRect;
}

void AddControls(std::string& aLines, const std::string& aWindow, const QWidget* aParent) {
  for (const QObject* lObject : aParent->children()) {
    const auto* lChild = qobject_cast<const QWidget*>(lObject);
    if (lChild == nullptr || !lChild->isVisible() || lChild->isWindow()) continue;
    if (const auto* lBar = qobject_cast<const QTabBar*>(lChild)) {
      for (int i = 0; i < lBar->count(); ++i) {
        const QRect lPlace = Global(lBar, lBar->tabRect(i));
        bool lScrolled = false;
        const QRect lShown = Shown(lBar, lPlace, lScrolled);
        aLines += "control\t" + aWindow + "\ttab\t" + Clean(lBar->tabText(i)) + "\t" + Place(lPlace) +
                  "\t0x0\t" + Place(lShown) + "\t" + (i == lBar->currentIndex() ? "k" : "-") + "\n";
      }
      continue;
    }
    if (const auto* lBar = qobject_cast<const QMenuBar*>(lChild)) {
      for (QAction* lAction : lBar->actions())
        if (lAction->isVisible())
          aLines += "item\t" + aWindow + "\t" + Clean(lAction->text()) + "\t" +
                    Place(Global(lBar, lBar->actionGeometry(lAction))) + "\t" + ActionFlags(lAction) + "\n";
      continue;
    }
    // A scrolled view (a list, a text) is one control, its view and scroll bars parts of it; a scroll
    // area holding controls is looked into.
    if (IsOneControl(*lChild)) {
      const QRect lPlace = Global(lChild, lChild->rect());
      bool lScrolled = false;
      const QRect lShown = Shown(lChild, lPlace, lScrolled);
      const QSize lMinimum = Minimum(lChild);
      aLines += "control\t" + aWindow + "\t" + Kind(lChild) + "\t" + Text(lChild) + "\t" + Place(lPlace) +
                "\t" + std::to_string(lMinimum.width()) + "x" + std::to_string(lMinimum.height()) + "\t" +
                Place(lShown) + "\t" + Flags(lChild, lScrolled) + "\n";
      continue;
    }
    AddControls(aLines, aWindow, lChild);
  }
}

std::string WidgetPlaces() {
  std::string lLines;
  for (QWidget* lWindow : QApplication::topLevelWidgets()) {
    if (!lWindow->isVisible()) continue;
    const std::string lId = std::to_string(lWindow->winId());
    const bool lPopup = lWindow->windowType() == Qt::Popup;
    std::string lFlags;
    if (lWindow->isModal()) lFlags += 'm';
    if (lPopup) lFlags += 'p';
    lLines += "window\t" + lId + "\t" + lWindow->metaObject()->className() + "\t" +
              Clean(lWindow->windowTitle()) + "\t" + Place(lWindow->frameGeometry()) + "\t" +
              (lFlags.empty() ? "-" : lFlags) + "\n";
    if (const auto* lMenu = qobject_cast<const QMenu*>(lWindow)) {
      for (QAction* lAction : lMenu->actions())
        if (lAction->isVisible() && !lAction->isSeparator())
          lLines += "item\t" + lId + "\t" + Clean(lAction->text()) + "\t" +
                    Place(Global(lMenu, lMenu->actionGeometry(lAction))) + "\t" + ActionFlags(lAction) + "\n";
      continue;
    }
    AddControls(lLines, lId, lWindow);
  }
  return lLines;
}

}  // namespace

void WatchWidgetPlaces(QWidget* aOwner) {
  auto* lTimer = new QTimer(aOwner);
  auto lLast = std::make_shared<std::string>();
  QObject::connect(lTimer, &QTimer::timeout, [lLast] {
    std::string lLines = WidgetPlaces();
    if (lLines == *lLast) return;
    *lLast = lLines;
    printf("%swidgets: end\n", lLines.c_str());
    fflush(stdout);
  });
  lTimer->start(100);
}
