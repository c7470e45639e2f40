// Widgets from control tables, and the two stores logic classes reach them through.
#include "qvp/ui/controls.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTreeWidget>
#include <QRadioButton>
#include <qvp/assert.h>

namespace qvp::ui {
namespace {

// Builds Qt widgets from a table of control specs and lets logic code read and change controls by
// number, either in real widgets or in plain records without a window. BuildControls names each
// widget with its number, and WidgetControls looks that name up under its root on every call, so
// the widgets must be built first. HeadlessControls keeps one state per number and follows the
// same rules for selections, columns and rows. In both, a number that is not found trips an
// assertion in Find, after which the methods fall back to neutral results such as an empty text, 0
// or -1. Only the widgets report user actions, through the callback given to BuildControls.
QString Q(std::string_view aText) {
  return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
}

// A multi-line edit holds "\n" where the logic writes and reads "\r\n".
QString FromLines(std::string_view aText) {
  QString lText = Q(aText);
  lText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return lText;
}

// The edit's plain text separates lines with a lone "\n", so each one can be widened without
// doubling a "\r". A lone "\n" written by the logic therefore comes back as "\r\n".
std::string ToLines(const QString& aText) {
  QString lText = aText;
  lText.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return lText.toStdString();
}

// Makes the widget without a parent; the layout it is added to in BuildControls gives it one.
QWidget* MakeWidget(const ControlSpec& aSpec) {
  QString lText = QString::fromUtf8(aSpec.mText);
  switch (aSpec.mKind) {
    case ControlKind::kLabel:
      return new QLabel(lText);
    case ControlKind::kEdit: {
      auto* lEdit = new QLineEdit();
      lEdit->setText(lText);
      return lEdit;
    }
    case ControlKind::kCheck:
      return new QCheckBox(lText);
    case ControlKind::kRadio:
      return new QRadioButton(lText);
    case ControlKind::kButton:
      return new QPushButton(lText);
    case ControlKind::kDefaultButton: {
      auto* lButton = new QPushButton(lText);
      lButton->setDefault(true);
      return lButton;
    }
    case ControlKind::kGroup: {
      auto* lGroup = new QGroupBox(lText);
      // The grid becomes the box's own layout, which BuildControls fetches with layout() to place
      // the group's members.
      new QGridLayout(lGroup);
      return lGroup;
    }
    case ControlKind::kDropDownList:
      return new QComboBox();
    case ControlKind::kMultiLineEdit: {
      auto* lEdit = new QPlainTextEdit();
      lEdit->setPlainText(FromLines(aSpec.mText));
      return lEdit;
    }
    case ControlKind::kTabs: {
      auto* lTabs = new QTabBar();
      // Tabs keep their natural width instead of stretching to fill the row.
      lTabs->setExpanding(false);
      return lTabs;
    }
    case ControlKind::kListView: {
      auto* lView = new QTreeWidget();
      lView->setRootIsDecorated(false);
      // Rows must stay in the order they were added, because AddRow and GetRow address them by
      // position.
      lView->setSortingEnabled(false);
      lView->header()->setSectionsClickable(false);
      // A new tree widget starts with one column; none exist here until SetColumns names them.
      lView->setColumnCount(0);
      return lView;
    }
    case ControlKind::kProgress: {
      auto* lBar = new QProgressBar();
      lBar->setTextVisible(false);
      return lBar;
    }
  }
  // Reached only by a kind without a case above. The plain widget means that BuildControls never
  // gets null and can use the result unchecked.
  return new QWidget();
}

}  // namespace

// Fills aParent in two passes over the table: the first makes the group boxes and notes their
// grids by number, the second names, places and connects every control. aParent must not have a
// layout yet, since the outer grid becomes its layout. An empty aOnCommand is allowed and leaves
// the controls unconnected.
void BuildControls(QWidget* aParent, std::span<const ControlSpec> aTable,
                   std::function<void(int)> aOnCommand) {
  auto* lGrid = new QGridLayout(aParent);
  std::map<int, QGridLayout*> lGroups;
  // Group boxes first, so that a control may come before its group in the table.
  for (const ControlSpec& lSpec : aTable) {
    if (lSpec.mKind != ControlKind::kGroup) continue;
    QWidget* lWidget = MakeWidget(lSpec);
    lGroups[lSpec.mId] = static_cast<QGridLayout*>(lWidget->layout());
  }
  std::map<int, QWidget*> lGroupWidgets;
  for (const ControlSpec& lSpec : aTable) {
    QWidget* lWidget = nullptr;
    if (lSpec.mKind == ControlKind::kGroup) {
      // The first pass kept only the grid, whose parent widget is the group box itself.
      lWidget = lGroups[lSpec.mId]->parentWidget();
    } else {
      lWidget = MakeWidget(lSpec);
    }
    // This name is the only link between a number and its widget: FindControl searches for it and
    // GetFocus turns it back into a number. Control 1001 is named "1001".
    lWidget->setObjectName(QString::number(lSpec.mId));
    auto lGroup = lGroups.find(lSpec.mGroup);
    // Group 0 means the outer grid. An unknown group number also ends up there if execution goes
    // on past the assertion below.
    QGridLayout* lTarget = lSpec.mGroup != 0 && lGroup != lGroups.end() ? lGroup->second : lGrid;
    QV_ASSERT(lSpec.mGroup == 0 || lGroup != lGroups.end());
    lTarget->addWidget(lWidget, lSpec.mRow, lSpec.mColumn, lSpec.mRowSpan, lSpec.mColumnSpan);
    auto* lButton = qobject_cast<QAbstractButton*>(lWidget);
    const int lId = lSpec.mId;
    if (lButton != nullptr && aOnCommand) {
      // The lambda holds its own copies of the callback and the number, as it outlives this call
      // and the table may not. With the button as context, the connection ends when the button is
      // destroyed. The clicked signal does not fire for setChecked, so SetCheck stays silent.
      QObject::connect(lButton, &QAbstractButton::clicked, lButton, [aOnCommand, lId] { aOnCommand(lId); });
    }
    // Only the user's choice: a selection the logic sets tells nobody.
    auto* lList = qobject_cast<QComboBox*>(lWidget);
    if (lList != nullptr && aOnCommand) {
      QObject::connect(lList, &QComboBox::activated, lList, [aOnCommand, lId] { aOnCommand(lId); });
    }
    // The logic's own changes block the signal (see SetCurSel and AddItem).
    auto* lTabs = qobject_cast<QTabBar*>(lWidget);
    if (lTabs != nullptr && aOnCommand) {
      QObject::connect(lTabs, &QTabBar::currentChanged, lTabs, [aOnCommand, lId] { aOnCommand(lId); });
    }
  }
}

// Looks at aRoot itself first, since findChild searches only below it. That search goes through
// all levels, so controls inside group boxes are found too.
QWidget* FindControl(QWidget* aRoot, int aId) {
  if (aRoot == nullptr) return nullptr;
  QString lName = QString::number(aId);
  if (aRoot->objectName() == lName) return aRoot;
  return aRoot->findChild<QWidget*>(lName);
}

// For callers that expect the control to exist. They still cope with null: a qobject_cast of null
// gives null, so the type tests in GetText and SetText simply fail.
QWidget* WidgetControls::Find(int aId) const {
  QWidget* lWidget = FindControl(mRoot, aId);
  QV_ASSERT(lWidget != nullptr);
  return lWidget;
}

// Goes past Find so that asking about an absent control does not trip its assertion.
bool WidgetControls::Has(int aId) const { return FindControl(mRoot, aId) != nullptr; }

// The widget's type decides where the text comes from. A kind without a branch, such as a progress
// bar, gives an empty text.
std::string WidgetControls::GetText(int aId) const {
  QWidget* lWidget = Find(aId);
  QString lText;
  if (auto* lEdit = qobject_cast<QLineEdit*>(lWidget)) {
    lText = lEdit->text();
  } else if (auto* lLines = qobject_cast<QPlainTextEdit*>(lWidget)) {
    // Returns at once because this text alone needs its line ends turned back to "\r\n".
    return ToLines(lLines->toPlainText());
  } else if (auto* lList = qobject_cast<QComboBox*>(lWidget)) {
    lText = lList->currentText();
  } else if (auto* lButton = qobject_cast<QAbstractButton*>(lWidget)) {
    lText = lButton->text();
  } else if (auto* lLabel = qobject_cast<QLabel*>(lWidget)) {
    lText = lLabel->text();
  } else if (auto* lGroup = qobject_cast<QGroupBox*>(lWidget)) {
    lText = lGroup->title();
  }
  return lText.toStdString();
}

// A drop-down list has no branch here: the text GetText reports for it follows the selection made
// with SetCurSel.
void WidgetControls::SetText(int aId, std::string_view aText) {
  QWidget* lWidget = Find(aId);
  if (auto* lEdit = qobject_cast<QLineEdit*>(lWidget)) {
    lEdit->setText(Q(aText));
    // A field that only shows a text is read from its start: a text longer than the field shows its
    // beginning, not its end (where setText leaves the cursor). A field the user types in keeps the
    // cursor at the end, where typing goes on.
    if (lEdit->isReadOnly() && !lEdit->hasFocus()) lEdit->setCursorPosition(0);
  } else if (auto* lLines = qobject_cast<QPlainTextEdit*>(lWidget)) {
    // The end shows: logs grow at the bottom.
    lLines->setPlainText(FromLines(aText));
    lLines->moveCursor(QTextCursor::End);
  } else if (auto* lButton = qobject_cast<QAbstractButton*>(lWidget)) {
    lButton->setText(Q(aText));
  } else if (auto* lLabel = qobject_cast<QLabel*>(lWidget)) {
    lLabel->setText(Q(aText));
  } else if (auto* lGroup = qobject_cast<QGroupBox*>(lWidget)) {
    lGroup->setTitle(Q(aText));
  }
}

bool WidgetControls::GetCheck(int aId) const {
  auto* lButton = qobject_cast<QAbstractButton*>(Find(aId));
  return lButton != nullptr && lButton->isChecked();
}

void WidgetControls::SetCheck(int aId, bool aChecked) {
  if (auto* lButton = qobject_cast<QAbstractButton*>(Find(aId))) lButton->setChecked(aChecked);
}

// Qt also answers false while a parent is disabled, so a control in a disabled group box reads as
// disabled although Enable was never called on it.
bool WidgetControls::IsEnabled(int aId) const {
  QWidget* lWidget = Find(aId);
  return lWidget != nullptr && lWidget->isEnabled();
}

void WidgetControls::Enable(int aId, bool aEnabled) {
  if (QWidget* lWidget = Find(aId)) lWidget->setEnabled(aEnabled);
}

bool WidgetControls::IsShown(int aId) const {
  QWidget* lWidget = Find(aId);
  // isHidden() tells whether the control itself was hidden; isVisible() would be false for every
  // control until the window is shown.
  return lWidget != nullptr && !lWidget->isHidden();
}

void WidgetControls::Show(int aId, bool aShown) {
  if (QWidget* lWidget = Find(aId)) lWidget->setVisible(aShown);
}

// Gives 0 when the window's focus widget lies outside the root, when there is none, or when its
// name is not a number.
int WidgetControls::GetFocus() const {
  if (mRoot == nullptr) return 0;
  // The window remembers its focus widget even while it is not active. It may hold widgets beyond
  // mRoot, hence the ancestor test that follows.
  QWidget* lFocus = mRoot->window()->focusWidget();
  if (lFocus == nullptr || (lFocus != mRoot && !mRoot->isAncestorOf(lFocus))) return 0;
  bool lNumber = false;
  int lId = lFocus->objectName().toInt(&lNumber);
  return lNumber ? lId : 0;
}

void WidgetControls::SetFocus(int aId) {
  if (QWidget* lWidget = Find(aId)) lWidget->setFocus(Qt::OtherFocusReason);
}

void WidgetControls::SetMaxLength(int aId, int aLength) {
  auto* lEdit = qobject_cast<QLineEdit*>(Find(aId));
  QV_ASSERT(lEdit != nullptr);
  // QLineEdit's own default limit stands for "none".
  if (lEdit != nullptr) lEdit->setMaxLength(aLength > 0 ? aLength : 32767);
}

QComboBox* WidgetControls::FindList(int aId) const {
  auto* lList = qobject_cast<QComboBox*>(Find(aId));
  QV_ASSERT(lList != nullptr);
  return lList;
}

// Uses FindControl and does not assert, because the item methods call it first as a test: null
// means "not a row of tabs", and they go on to FindList, which does assert.
QTabBar* WidgetControls::FindTabs(int aId) const { return qobject_cast<QTabBar*>(FindControl(mRoot, aId)); }

QTreeWidget* WidgetControls::FindView(int aId) const {
  auto* lView = qobject_cast<QTreeWidget*>(Find(aId));
  QV_ASSERT(lView != nullptr);
  return lView;
}

// Tries tabs, then a list view, then a drop-down list; the last lookup is the one that asserts, so
// it must stay last.
void WidgetControls::ResetContent(int aId) {
  if (QTabBar* lTabs = FindTabs(aId)) {
    // Removing the current tab makes another one current, which would otherwise reach the command
    // callback once for each such step.
    QSignalBlocker lQuiet(lTabs);
    while (lTabs->count() > 0) lTabs->removeTab(0);
    return;
  }
  if (QWidget* lWidget = FindControl(mRoot, aId); qobject_cast<QTreeWidget*>(lWidget) != nullptr) {
    // Drops the rows only; the header and its columns stay for the next AddRow.
    static_cast<QTreeWidget*>(lWidget)->clear();
    return;
  }
  if (QComboBox* lList = FindList(aId)) lList->clear();
}

// Returns the index of the new item, which is always added at the end, or -1 when there is no such
// list.
int WidgetControls::AddItem(int aId, std::string_view aText, uintptr_t aData) {
  if (QTabBar* lTabs = FindTabs(aId)) {
    // The first tab added to an empty bar becomes current by itself, and that must not look like a
    // user's choice.
    QSignalBlocker lQuiet(lTabs);
    const int lIndex = lTabs->addTab(Q(aText));
    lTabs->setTabData(lIndex, QVariant::fromValue<qulonglong>(aData));
    return lIndex;
  }
  QComboBox* lList = FindList(aId);
  if (lList == nullptr) return -1;
  // Qt selects the first item put into an empty box on its own; the count of 1 below catches just
  // that case, and later items leave the selection alone.
  lList->addItem(Q(aText), QVariant::fromValue<qulonglong>(aData));
  // A new list selects nothing until told to.
  if (lList->count() == 1) lList->setCurrentIndex(-1);
  return lList->count() - 1;
}

int WidgetControls::GetItemCount(int aId) const {
  if (QTabBar* lTabs = FindTabs(aId)) return lTabs->count();
  QComboBox* lList = FindList(aId);
  return lList != nullptr ? lList->count() : 0;
}

// An index out of range gives 0, the same as an item stored with 0, so compare the index with
// GetItemCount where the difference matters.
uintptr_t WidgetControls::GetItemData(int aId, int aIndex) const {
  if (QTabBar* lTabs = FindTabs(aId)) {
    if (aIndex < 0 || aIndex >= lTabs->count()) return 0;
    return static_cast<uintptr_t>(lTabs->tabData(aIndex).toULongLong());
  }
  QComboBox* lList = FindList(aId);
  if (lList == nullptr || aIndex < 0 || aIndex >= lList->count()) return 0;
  return static_cast<uintptr_t>(lList->itemData(aIndex).toULongLong());
}

std::string WidgetControls::GetItemText(int aId, int aIndex) const {
  if (QTabBar* lTabs = FindTabs(aId)) {
    if (aIndex < 0 || aIndex >= lTabs->count()) return {};
    return lTabs->tabText(aIndex).toStdString();
  }
  QComboBox* lList = FindList(aId);
  if (lList == nullptr || aIndex < 0 || aIndex >= lList->count()) return {};
  return lList->itemText(aIndex).toStdString();
}

int WidgetControls::GetCurSel(int aId) const {
  if (QTabBar* lTabs = FindTabs(aId)) return lTabs->currentIndex();
  QComboBox* lList = FindList(aId);
  return lList != nullptr ? lList->currentIndex() : -1;
}

// An index out of range clears a drop-down list's selection but leaves tabs as they are. With
// three items, index 3 gives -1 in the list and changes nothing in the tabs.
void WidgetControls::SetCurSel(int aId, int aIndex) {
  if (QTabBar* lTabs = FindTabs(aId)) {
    QSignalBlocker lQuiet(lTabs);
    if (aIndex >= 0 && aIndex < lTabs->count()) lTabs->setCurrentIndex(aIndex);
    return;
  }
  QComboBox* lList = FindList(aId);
  if (lList != nullptr) lList->setCurrentIndex(aIndex >= 0 && aIndex < lList->count() ? aIndex : -1);
}

void WidgetControls::SetColumns(int aId, std::span<const ListColumn> aColumns) {
  QTreeWidget* lView = FindView(aId);
  if (lView == nullptr) return;
  QStringList lTitles;
  for (const ListColumn& lColumn : aColumns) lTitles << Q(lColumn.mTitle);
  // Set before the titles because setHeaderLabels adds missing columns but never removes extra
  // ones: going from four columns to two would leave four.
  lView->setColumnCount(static_cast<int>(aColumns.size()));
  lView->setHeaderLabels(lTitles);
  for (size_t i = 0; i < aColumns.size(); ++i) {
    const int lColumn = static_cast<int>(i);
    lView->setColumnWidth(lColumn, aColumns[i].mWidth);
    // The header item is where the alignment is kept: AddRow copies it to each cell and GetColumns
    // reads it back. Rows added earlier do not change, so set the columns first.
    lView->headerItem()->setTextAlignment(lColumn, aColumns[i].mCentred ? Qt::AlignCenter : Qt::AlignLeft);
  }
}

std::vector<ListColumn> WidgetControls::GetColumns(int aId) const {
  std::vector<ListColumn> lColumns;
  QTreeWidget* lView = FindView(aId);
  if (lView == nullptr) return lColumns;
  for (int i = 0; i < lView->columnCount(); ++i) {
    // Qt::AlignCenter contains the AlignHCenter bit and AlignLeft does not, so this one bit
    // recovers mCentred. The width is the view's present one, not necessarily the one passed to
    // SetColumns.
    lColumns.push_back({.mTitle = lView->headerItem()->text(i).toStdString(),
                        .mWidth = lView->columnWidth(i),
                        .mCentred = (lView->headerItem()->textAlignment(i) & Qt::AlignHCenter) != 0});
  }
  return lColumns;
}

int WidgetControls::AddRow(int aId, const std::vector<std::string>& aCells) {
  QTreeWidget* lView = FindView(aId);
  if (lView == nullptr) return -1;
  auto* lItem = new QTreeWidgetItem();
  for (size_t i = 0; i < aCells.size(); ++i) {
    const int lColumn = static_cast<int>(i);
    lItem->setText(lColumn, Q(aCells[i]));
    // A cell past the last column has no header alignment to copy. Its text is stored all the
    // same, but GetRow does not read it.
    if (lColumn < lView->columnCount())
      lItem->setTextAlignment(lColumn, Qt::Alignment(lView->headerItem()->textAlignment(lColumn)));
  }
  lView->addTopLevelItem(lItem);
  return lView->topLevelItemCount() - 1;
}

int WidgetControls::GetRowCount(int aId) const {
  QTreeWidget* lView = FindView(aId);
  return lView != nullptr ? lView->topLevelItemCount() : 0;
}

std::vector<std::string> WidgetControls::GetRow(int aId, int aIndex) const {
  std::vector<std::string> lCells;
  QTreeWidget* lView = FindView(aId);
  if (lView == nullptr || aIndex < 0 || aIndex >= lView->topLevelItemCount()) return lCells;
  QTreeWidgetItem* lItem = lView->topLevelItem(aIndex);
  // Runs over the columns, not over the cells that were given, so a short row comes back filled up
  // with empty texts.
  for (int i = 0; i < lView->columnCount(); ++i) lCells.push_back(lItem->text(i).toStdString());
  return lCells;
}

// Keeps the kind and the first text of each spec; the group and grid position play no part here.
// If a number occurs twice, the later spec replaces the earlier one.
HeadlessControls::HeadlessControls(std::span<const ControlSpec> aTable) {
  for (const ControlSpec& lSpec : aTable)
    mControls[lSpec.mId] = State{.mKind = lSpec.mKind, .mText = lSpec.mText};
}

HeadlessControls::State* HeadlessControls::Find(int aId) {
  auto lFound = mControls.find(aId);
  QV_ASSERT(lFound != mControls.end());
  return lFound == mControls.end() ? nullptr : &lFound->second;
}

const HeadlessControls::State* HeadlessControls::Find(int aId) const {
  // Shares the lookup and its assertion with the other overload, which changes nothing, so casting
  // away const has no effect on the object.
  return const_cast<HeadlessControls*>(this)->Find(aId);
}

std::string HeadlessControls::GetText(int aId) const {
  const State* lState = Find(aId);
  return lState != nullptr ? lState->mText : std::string();
}

void HeadlessControls::SetText(int aId, std::string_view aText) {
  State* lState = Find(aId);
  if (lState == nullptr) return;
  lState->mText = aText;
  // Only a single-line edit is cut, and a limit of 0 means none. The size test matters as well,
  // since resize would pad a shorter text with zero characters.
  if (lState->mKind == ControlKind::kEdit && lState->mMaxLength > 0 &&
      lState->mText.size() > lState->mMaxLength) {
    lState->mText.resize(lState->mMaxLength);
  }
}

bool HeadlessControls::GetCheck(int aId) const {
  const State* lState = Find(aId);
  return lState != nullptr && lState->mChecked;
}

void HeadlessControls::SetCheck(int aId, bool aChecked) {
  if (State* lState = Find(aId)) lState->mChecked = aChecked;
}

bool HeadlessControls::IsEnabled(int aId) const {
  const State* lState = Find(aId);
  return lState != nullptr && lState->mEnabled;
}

void HeadlessControls::Enable(int aId, bool aEnabled) {
  if (State* lState = Find(aId)) lState->mEnabled = aEnabled;
}

bool HeadlessControls::IsShown(int aId) const {
  const State* lState = Find(aId);
  return lState != nullptr && lState->mShown;
}

void HeadlessControls::Show(int aId, bool aShown) {
  if (State* lState = Find(aId)) lState->mShown = aShown;
}

void HeadlessControls::SetFocus(int aId) {
  // An unknown number leaves the focus where it was.
  if (Find(aId) != nullptr) mFocus = aId;
}

void HeadlessControls::SetMaxLength(int aId, int aLength) {
  State* lState = Find(aId);
  QV_ASSERT(lState == nullptr || lState->mKind == ControlKind::kEdit);
  if (lState == nullptr) return;
  // Zero and negative lengths both become 0, "no limit"; casting -1 straight to size_t would give
  // a huge limit instead.
  lState->mMaxLength = aLength > 0 ? static_cast<size_t>(aLength) : 0;
  // Setting the text again applies the new limit to what is already there: with a limit of 3,
  // "abcdef" becomes "abc". The copy keeps the argument separate from the string that SetText
  // overwrites.
  SetText(aId, std::string(lState->mText));
}

// Covers drop-down lists and tabs, which share items and a selection. A list view passes the
// assertion yet gives null, so AddItem answers -1 for it and GetItemCount 0.
HeadlessControls::State* HeadlessControls::FindList(int aId) {
  State* lState = Find(aId);
  const bool lList = lState != nullptr &&
                     (lState->mKind == ControlKind::kDropDownList || lState->mKind == ControlKind::kTabs);
  QV_ASSERT(lState == nullptr || lList || lState->mKind == ControlKind::kListView);
  return lList ? lState : nullptr;
}

HeadlessControls::State* HeadlessControls::FindView(int aId) {
  State* lState = Find(aId);
  QV_ASSERT(lState == nullptr || lState->mKind == ControlKind::kListView);
  return lState != nullptr && lState->mKind == ControlKind::kListView ? lState : nullptr;
}

const HeadlessControls::State* HeadlessControls::FindView(int aId) const {
  return const_cast<HeadlessControls*>(this)->FindView(aId);
}

const HeadlessControls::State* HeadlessControls::FindList(int aId) const {
  return const_cast<HeadlessControls*>(this)->FindList(aId);
}

void HeadlessControls::ResetContent(int aId) {
  if (const State* lFound = Find(aId); lFound != nullptr && lFound->mKind == ControlKind::kListView) {
    // The kind was tested just above, so FindView cannot give null here. The columns stay, as in
    // the widget.
    FindView(aId)->mRows.clear();
    return;
  }
  if (State* lState = FindList(aId)) {
    lState->mItems.clear();
    // Selection and text go together with the items; otherwise GetText would still return the text
    // of an item that is gone.
    lState->mSelection = -1;
    lState->mText.clear();
  }
}

int HeadlessControls::AddItem(int aId, std::string_view aText, uintptr_t aData) {
  State* lState = FindList(aId);
  if (lState == nullptr) return -1;
  lState->mItems.emplace_back(std::string(aText), aData);
  // The first tab of a row is the selected one, as in the widget.
  if (lState->mKind == ControlKind::kTabs && lState->mItems.size() == 1) {
    // GetText reads only mText, so whatever moves the selection must also copy the selected item's
    // text there, as SetCurSel does.
    lState->mSelection = 0;
    lState->mText = lState->mItems[0].first;
  }
  return static_cast<int>(lState->mItems.size()) - 1;
}

int HeadlessControls::GetItemCount(int aId) const {
  const State* lState = FindList(aId);
  return lState != nullptr ? static_cast<int>(lState->mItems.size()) : 0;
}

uintptr_t HeadlessControls::GetItemData(int aId, int aIndex) const {
  const State* lState = FindList(aId);
  if (lState == nullptr || aIndex < 0 || aIndex >= static_cast<int>(lState->mItems.size())) return 0;
  return lState->mItems[static_cast<size_t>(aIndex)].second;
}

std::string HeadlessControls::GetItemText(int aId, int aIndex) const {
  const State* lState = FindList(aId);
  if (lState == nullptr || aIndex < 0 || aIndex >= static_cast<int>(lState->mItems.size())) return {};
  return lState->mItems[static_cast<size_t>(aIndex)].first;
}

int HeadlessControls::GetCurSel(int aId) const {
  const State* lState = FindList(aId);
  return lState != nullptr ? lState->mSelection : -1;
}

void HeadlessControls::SetCurSel(int aId, int aIndex) {
  State* lState = FindList(aId);
  if (lState == nullptr) return;
  const bool lValid = aIndex >= 0 && aIndex < static_cast<int>(lState->mItems.size());
  // A row of tabs always keeps a selection.
  if (lState->mKind == ControlKind::kTabs && !lValid) return;
  lState->mSelection = lValid ? aIndex : -1;
  // Keeps the text in step with the selection; clearing a drop-down list's selection empties it.
  lState->mText = lValid ? lState->mItems[static_cast<size_t>(aIndex)].first : std::string();
}

void HeadlessControls::SetColumns(int aId, std::span<const ListColumn> aColumns) {
  // Replaces the columns only. Rows already stored keep the number of cells they were given, so
  // columns belong before rows.
  if (State* lState = FindView(aId)) lState->mColumns.assign(aColumns.begin(), aColumns.end());
}

std::vector<ListColumn> HeadlessControls::GetColumns(int aId) const {
  const State* lState = FindView(aId);
  return lState != nullptr ? lState->mColumns : std::vector<ListColumn>();
}

int HeadlessControls::AddRow(int aId, const std::vector<std::string>& aCells) {
  State* lState = FindView(aId);
  if (lState == nullptr) return -1;
  std::vector<std::string> lRow = aCells;
  // Fits the row to the columns, so that GetRow gives as many cells as the widget would. With
  // three columns, "a", "b" gains an empty third cell, and a row of five loses its last two; with
  // no columns set, the row is stored empty.
  lRow.resize(lState->mColumns.size());
  lState->mRows.push_back(std::move(lRow));
  return static_cast<int>(lState->mRows.size()) - 1;
}

int HeadlessControls::GetRowCount(int aId) const {
  const State* lState = FindView(aId);
  return lState != nullptr ? static_cast<int>(lState->mRows.size()) : 0;
}

std::vector<std::string> HeadlessControls::GetRow(int aId, int aIndex) const {
  const State* lState = FindView(aId);
  // A bad index gives an empty vector, as does a row stored without columns; GetRowCount tells the
  // two apart.
  if (lState == nullptr || aIndex < 0 || aIndex >= static_cast<int>(lState->mRows.size())) return {};
  return lState->mRows[static_cast<size_t>(aIndex)];
}

}  // namespace qvp::ui
