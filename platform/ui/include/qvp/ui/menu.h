// Menus declared in tables, as the kit's menu resources were: pop-ups, items by identifier,
// separators and a default item.
#pragma once

#include <qvp/visibility.h>

#include <span>

class QAction;
class QMenu;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

enum class MenuKind { kItem, kSeparator, kPopup, kEndPopup };

// A pop-up row opens a sub-menu that holds the rows up to its kEndPopup.
struct MenuSpec {
  MenuKind mKind = MenuKind::kItem;
  int mId = 0;
  const char* mText = "";
  bool mDefault = false;
};

// The menu of a table (owned by aParent, or by the caller when it is null); each item's object name
// is its identifier in decimal.
QMenu* BuildMenu(std::span<const MenuSpec> aTable, QWidget* aParent = nullptr);
// The item of that identifier in the menu or its pop-ups, or null.
QAction* FindMenuItem(QMenu* aMenu, int aId);
// The identifier of a chosen item; 0 for none.
int MenuItemId(const QAction* aItem);

}  // namespace qvp::ui
QV_INTERNAL_END
