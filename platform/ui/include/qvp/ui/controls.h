// Controls declared in tables, as the kit's dialog resources were, built into Qt widgets; and the one
// interface through which logic classes reach them by identifier, over the widgets or, in logic
// tests, over a headless store of the same table.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvp/ui/application.h"

class QComboBox;
class QTabBar;
class QTreeWidget;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// kDropDownList: a list that drops down, items with a number each (item data), no typing; its text
// is the selected item's. kMultiLineEdit: a text of several lines, lines ended by "\r\n" as the
// logic sees them. kTabs: a row of tabs, items as a drop-down list's (a number each), the user's
// choice of a tab a command. kListView: rows of text cells under titled columns. kProgress: a bar.
enum class ControlKind {
  kLabel,
  kEdit,
  kCheck,
  kRadio,
  kButton,
  kDefaultButton,
  kGroup,
  kDropDownList,
  kMultiLineEdit,
  kTabs,
  kListView,
  kProgress
};

// A list view's column: title, width in pixels, centred or left.
struct ListColumn {
  std::string mTitle;
  int mWidth = 60;
  bool mCentred = false;
};

// One control: placed on the grid of its window, or of the group box whose identifier is mGroup.
struct ControlSpec {
  int mId = IDC_STATIC;
  ControlKind mKind = ControlKind::kLabel;
  const char* mText = "";
  int mRow = 0;
  int mColumn = 0;
  int mRowSpan = 1;
  int mColumnSpan = 1;
  int mGroup = 0;
};

// Makes the table's widgets inside aParent on grid layouts; each widget's object name is its
// identifier in decimal. A click on a button, check box or radio button, and a selection the user
// makes in a drop-down list, call aOnCommand with its identifier.
void BuildControls(QWidget* aParent, std::span<const ControlSpec> aTable,
                   std::function<void(int)> aOnCommand = {});
// The widget of a control, or null.
QWidget* FindControl(QWidget* aRoot, int aId);

// An identifier the window does not have is a caller error (debug check); reads answer empty.
class Controls {
 public:
  virtual ~Controls() = default;
  virtual bool Has(int aId) const = 0;
  virtual std::string GetText(int aId) const = 0;
  virtual void SetText(int aId, std::string_view aText) = 0;
  virtual bool GetCheck(int aId) const = 0;
  virtual void SetCheck(int aId, bool aChecked) = 0;
  virtual bool IsEnabled(int aId) const = 0;
  virtual void Enable(int aId, bool aEnabled) = 0;
  virtual bool IsShown(int aId) const = 0;
  virtual void Show(int aId, bool aShown) = 0;
  // The control that has (or gets, once its window is active) the focus; 0 for none.
  virtual int GetFocus() const = 0;
  virtual void SetFocus(int aId) = 0;
  // An edit field takes no longer text than this, typed or set (0: no limit).
  virtual void SetMaxLength(int aId, int aLength) = 0;
  // Drop-down lists: items in the order added, each with its number; the selection is -1 for none.
  virtual void ResetContent(int aId) = 0;
  virtual int AddItem(int aId, std::string_view aText, uintptr_t aData) = 0;
  virtual int GetItemCount(int aId) const = 0;
  virtual uintptr_t GetItemData(int aId, int aIndex) const = 0;
  // The text of an item ("" out of range).
  virtual std::string GetItemText(int aId, int aIndex) const = 0;
  virtual int GetCurSel(int aId) const = 0;
  // An item without a number.
  void AddString(int aId, std::string_view aText) { AddItem(aId, aText, 0); }
  virtual void SetCurSel(int aId, int aIndex) = 0;
  // List views: the columns replace any there were; rows are appended; ResetContent empties the rows.
  virtual void SetColumns(int aId, std::span<const ListColumn> aColumns) = 0;
  virtual std::vector<ListColumn> GetColumns(int aId) const = 0;
  virtual int AddRow(int aId, const std::vector<std::string>& aCells) = 0;
  virtual int GetRowCount(int aId) const = 0;
  // The cells of a row (empty out of range).
  virtual std::vector<std::string> GetRow(int aId, int aIndex) const = 0;
};

// Over the widgets under a root.
class WidgetControls : public Controls {
 public:
  explicit WidgetControls(QWidget* aRoot) : mRoot(aRoot) {}
  bool Has(int aId) const override;
  std::string GetText(int aId) const override;
  void SetText(int aId, std::string_view aText) override;
  bool GetCheck(int aId) const override;
  void SetCheck(int aId, bool aChecked) override;
  bool IsEnabled(int aId) const override;
  void Enable(int aId, bool aEnabled) override;
  bool IsShown(int aId) const override;
  void Show(int aId, bool aShown) override;
  int GetFocus() const override;
  void SetFocus(int aId) override;
  void SetMaxLength(int aId, int aLength) override;
  void ResetContent(int aId) override;
  int AddItem(int aId, std::string_view aText, uintptr_t aData) override;
  int GetItemCount(int aId) const override;
  uintptr_t GetItemData(int aId, int aIndex) const override;
  std::string GetItemText(int aId, int aIndex) const override;
  int GetCurSel(int aId) const override;
  void SetCurSel(int aId, int aIndex) override;
  void SetColumns(int aId, std::span<const ListColumn> aColumns) override;
  std::vector<ListColumn> GetColumns(int aId) const override;
  int AddRow(int aId, const std::vector<std::string>& aCells) override;
  int GetRowCount(int aId) const override;
  std::vector<std::string> GetRow(int aId, int aIndex) const override;

 private:
  QWidget* Find(int aId) const;
  QComboBox* FindList(int aId) const;
  QTabBar* FindTabs(int aId) const;
  QTreeWidget* FindView(int aId) const;
  QWidget* mRoot;
};

// The controls of a table as plain values, for logic classes run without Qt.
class HeadlessControls : public Controls {
 public:
  explicit HeadlessControls(std::span<const ControlSpec> aTable);
  bool Has(int aId) const override { return mControls.count(aId) != 0; }
  std::string GetText(int aId) const override;
  void SetText(int aId, std::string_view aText) override;
  bool GetCheck(int aId) const override;
  void SetCheck(int aId, bool aChecked) override;
  bool IsEnabled(int aId) const override;
  void Enable(int aId, bool aEnabled) override;
  bool IsShown(int aId) const override;
  void Show(int aId, bool aShown) override;
  int GetFocus() const override { return mFocus; }
  void SetFocus(int aId) override;
  void SetMaxLength(int aId, int aLength) override;
  void ResetContent(int aId) override;
  int AddItem(int aId, std::string_view aText, uintptr_t aData) override;
  int GetItemCount(int aId) const override;
  uintptr_t GetItemData(int aId, int aIndex) const override;
  std::string GetItemText(int aId, int aIndex) const override;
  int GetCurSel(int aId) const override;
  void SetCurSel(int aId, int aIndex) override;
  void SetColumns(int aId, std::span<const ListColumn> aColumns) override;
  std::vector<ListColumn> GetColumns(int aId) const override;
  int AddRow(int aId, const std::vector<std::string>& aCells) override;
  int GetRowCount(int aId) const override;
  std::vector<std::string> GetRow(int aId, int aIndex) const override;

 private:
  struct State {
    ControlKind mKind;
    std::string mText;
    bool mChecked = false;
    bool mEnabled = true;
    bool mShown = true;
    size_t mMaxLength = 0;
    std::vector<std::pair<std::string, uintptr_t>> mItems = {};
    int mSelection = -1;
    std::vector<ListColumn> mColumns = {};
    std::vector<std::vector<std::string>> mRows = {};
  };
  State* FindView(int aId);
  const State* FindView(int aId) const;
  State* Find(int aId);
  const State* Find(int aId) const;
  State* FindList(int aId);
  const State* FindList(int aId) const;
  std::map<int, State> mControls;
  int mFocus = 0;
};

}  // namespace qvp::ui
QV_INTERNAL_END
