// Menus from menu tables.
#include "qvp/ui/menu.h"

#include <QAction>
#include <QMenu>
#include <qvp/assert.h>
#include <vector>

namespace qvp::ui {

// Turns a flat menu table into a tree of QMenu objects and finds items in it by id. BuildMenu
// keeps a stack of open menus: entries go to the innermost, kPopup pushes and kEndPopup pops, so
// item, popup, item, end gives a root of two entries, the second holding one item. Each id is
// stored as the action's object name, which FindMenuItem and MenuItemId read back.
QMenu* BuildMenu(std::span<const MenuSpec> aTable, QWidget* aParent) {
  auto* lRoot = new QMenu(aParent);
  std::vector<QMenu*> lOpen{lRoot};
  for (const MenuSpec& lSpec : aTable) {
    QMenu* lMenu = lOpen.back();
    switch (lSpec.mKind) {
      case MenuKind::kItem: {
        QAction* lItem = lMenu->addAction(QString::fromUtf8(lSpec.mText));
        lItem->setObjectName(QString::number(lSpec.mId));
        if (lSpec.mDefault) lMenu->setDefaultAction(lItem);
        break;
      }
      case MenuKind::kSeparator:
        lMenu->addSeparator();
        break;
      case MenuKind::kPopup: {
        // Owned by its parent menu, so that a search from the root finds its items.
        auto* lPopup = new QMenu(QString::fromUtf8(lSpec.mText), lMenu);
        lMenu->addMenu(lPopup);
        lOpen.push_back(lPopup);
        break;
      }
      case MenuKind::kEndPopup:
        QV_ASSERT(lOpen.size() > 1);
        // Keeps the root on the stack when the table has a surplus kEndPopup, since back() needs
        // an element.
        if (lOpen.size() > 1) lOpen.pop_back();
        break;
    }
  }
  QV_ASSERT(lOpen.size() == 1);
  return lRoot;
}

QAction* FindMenuItem(QMenu* aMenu, int aId) {
  if (aMenu == nullptr) return nullptr;
  return aMenu->findChild<QAction*>(QString::number(aId));
}

int MenuItemId(const QAction* aItem) {
  if (aItem == nullptr) return 0;
  bool lNumber = false;
  int lId = aItem->objectName().toInt(&lNumber);
  return lNumber ? lId : 0;
}

}  // namespace qvp::ui
