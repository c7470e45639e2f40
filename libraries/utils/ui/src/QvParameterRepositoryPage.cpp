// The parameter repository page.
#include "QvParameterRepositoryPage.h"

#include <QComboBox>
#include <QLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>
#include <qvp/ui/message_box.h>

#include "OptionTreeItems.h"
#include "QvErrorInfo.h"
#include "QvParameterRepository.h"
#include "QvPropertySheet.h"
#include "QvString.h"

namespace {

// Shows the parameters of one or more repositories as rows of an option tree and writes the edited
// values back. OnInitDialog has AddRows build a heading row for each repository and, below it, one
// editor row for each shown parameter, chosen by type. LoadRow carries values from repository to
// row; ApplyItemValue carries them back, for all rows, when the sheet applies. mItems owns the
// rows in display order, mItemRows finds them by item, and mVolatileItems holds those that a timer
// refreshes in turn. Rows in mUnread have no value yet and are not written until the user or a
// later read supplies one.
bool IsIntegerType(uint32_t aType) {
  return aType == QV_PARAMETER_INTEGER ||
         (aType >= QV_PARAMETER_INTEGER_5 && aType <= QV_PARAMETER_INTEGER_11);
}
bool IsFloatType(uint32_t aType) {
  return aType == QV_PARAMETER_FLOATING_POINT || aType == QV_PARAMETER_FLOAT;
}

// Types above QV_PARAMETER_FLOAT have no editor on this page, so they get no row. LoadRow uses the
// same upper limit.
bool IsShown(const QvParameterRepository& aRepository, uint32_t aIndex) {
  return !aRepository.IsHiddenByIndex(aIndex) &&
         aRepository.GetParameterTypeByIndex(aIndex) <= QV_PARAMETER_FLOAT;
}

// The first entry whose item data, as an unsigned 32-bit value widened to 64 bits, is the value.
int FindComboIndexByData(const COptionTreeItemComboBox& aCombo, int64_t aValue) {
  for (int i = 0; i < aCombo.GetCount(); ++i) {
    // Widened data is never negative, so a negative value finds no entry. The resulting -1 is
    // passed to SetCurSel by the callers and leaves the combo box without a selection.
    if (static_cast<int64_t>(static_cast<uint32_t>(aCombo.GetItemData(i))) == aValue) return i;
  }
  return -1;
}

// The timer visits one row a tick: more rows, shorter ticks.
uint32_t RefreshInterval(size_t aRows) {
  // A full round over 12 rows takes 12 x 50 = 600 ms, over 5 rows 5 x 100 = 500 ms and over 2 rows
  // 2 x 250 = 500 ms, so a row's refresh rate stays in the same region as rows are added.
  if (aRows >= 10) return 50;
  if (aRows >= 5) return 100;
  return 250;
}

void ClearSpinner(COptionTreeItemSpinner& aSpinner) {
  if (COptionTreeSpinnerButton* lButton = aSpinner.GetSpinner()) {
    // Emptying the edit must not look like a change of value, so its signals are held back
    // meanwhile.
    const QSignalBlocker lQuiet(lButton->GetEdit());
    lButton->GetEdit()->clear();
  }
}

// True while the row's own editing window is on screen. OnTimer asks this before it overwrites a
// row.
bool EditorOpen(const COptionTreeItem* aItem) {
  const auto* lItem = dynamic_cast<const COptionTreeWindowItem*>(aItem);
  return lItem != nullptr && lItem->GetEditorWindow() != nullptr && lItem->GetEditorWindow()->isVisible();
}

}  // namespace

QvParameterRepositoryPage::QvParameterRepositoryPage(const char* aCaption)
    : PropertyPage(aCaption != nullptr ? aCaption : ""),
      mTree(std::make_unique<COptionTree>()),
      mCaption(aCaption != nullptr ? aCaption : "") {
  // The end position means that there is nothing to refresh, and OnTimer tests for it. Whenever
  // mVolatileItems is emptied or refilled this iterator has to be set again, because the old one
  // no longer points to a valid entry.
  mRefreshPosition = mVolatileItems.end();
}

QvParameterRepositoryPage::~QvParameterRepositoryPage() { ClearRows(); }

// Adds the repository only if at least one of its parameters is not hidden, so no heading appears
// without cause. A null pointer is accepted and ignored. The page keeps the bare pointer and
// doesn't own it: the repository has to outlive its use here.
QvResult QvParameterRepositoryPage::AddParameterRepository(QvParameterRepository* aRepository) {
  if (aRepository == nullptr) return QV_RESULT_OK;
  for (uint32_t i = 0; i < aRepository->GetParameterCount(); ++i) {
    if (!aRepository->IsHiddenByIndex(i)) {
      mRepositories.push_back(aRepository);
      break;
    }
  }
  return QV_RESULT_OK;
}

std::vector<COptionTreeItem*> QvParameterRepositoryPage::GetVolatileItems() const {
  std::vector<COptionTreeItem*> lItems;
  for (const auto& [lKey, lItem] : mVolatileItems) lItems.push_back(lItem);
  return lItems;
}

// The map holds positions in mItems rather than pointers, because the vector moves its rows as it
// grows. For the same reason the returned pointer is good only until mItems changes. An unknown or
// null item gives null.
const QvParameterRepositoryPage::Row* QvParameterRepositoryPage::FindRow(const COptionTreeItem* aItem) const {
  auto lFound = mItemRows.find(aItem);
  return lFound == mItemRows.end() ? nullptr : &mItems[lFound->second];
}

// For a repository's heading row this also succeeds, with kRepositoryRow as the index, so test for
// that before using the index with the repository. On false both outputs keep their old values.
bool QvParameterRepositoryPage::GetItemParameter(const COptionTreeItem* aItem,
                                                 QvParameterRepository*& aRepository,
                                                 uint32_t& aIndex) const {
  const Row* lRow = FindRow(aItem);
  if (lRow == nullptr) return false;
  aRepository = lRow->mRepository;
  aIndex = lRow->mIndex;
  return true;
}

// Returns what the row shows, not what the repository holds: the two differ while an edit has not
// been applied. A row without an editor, or a combo box without a selection, gives an empty
// string.
std::string QvParameterRepositoryPage::GetItemValueText(const COptionTreeItem* aItem) {
  if (const auto* lEdit = dynamic_cast<const COptionTreeItemEdit*>(aItem)) return lEdit->GetWindowText();
  if (const auto* lSpinner = dynamic_cast<const COptionTreeItemSpinner*>(aItem)) {
    return lSpinner->GetSpinner() != nullptr ? lSpinner->GetSpinner()->GetEditText() : std::string();
  }
  if (const auto* lCheck = dynamic_cast<const COptionTreeItemCheckBox*>(aItem)) {
    COptionTreeCheckButton* lButton = lCheck->GetButton();
    if (lButton == nullptr) return {};
    return lCheck->GetCheck() ? lButton->GetCheckedText() : lButton->GetUncheckedText();
  }
  if (const auto* lCombo = dynamic_cast<const COptionTreeItemComboBox*>(aItem)) {
    int lSelected = lCombo->GetCurSel();
    return lSelected >= 0 ? lCombo->GetComboBox()->itemText(lSelected).toStdString() : std::string();
  }
  return {};
}

// Each new window of the page starts from an empty tree: the rows of an earlier window are freed,
// those that basic mode had unlinked included.
void QvParameterRepositoryPage::ClearRows() {
  mVolatileItems.clear();
  mRefreshPosition = mVolatileItems.end();
  mItemRows.clear();
  mUnread.clear();
  mSelectedItem = nullptr;
  // The tree holds plain pointers to rows that mItems owns. It has to let go of them before
  // mItems.clear() frees them, and the lookups above are emptied first for the same reason.
  if (mTree) mTree->DeleteAllItems(false, false);
  mItems.clear();
  mTree = std::make_unique<COptionTree>();
}

bool QvParameterRepositoryPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  ClearRows();
  // The rows are all linked again: the sheet's mode message sorts them out.
  mAdvancedMode = true;
  QWidget* lWidget = GetWidget();
  lWidget->setMinimumSize(468, 462);
  QRect lRect(QPoint(0, 0), lWidget->size());
  if (!mTree->Create(lWidget, lRect,
                     OTO_SHOWINFO | OTO_DEFAULTINFOTEXT | OTO_SHADEMARGIN | OTO_SHADEROOTITEMS,
                     QV_PAGE_TREE_ID, this)) {
    qWarning("%s", "Failed to create options control.");
    return false;
  }
  // The tree fills the page.
  QLayout* lLayout = lWidget->layout();
  if (lLayout == nullptr) lLayout = new QVBoxLayout(lWidget);
  lLayout->setContentsMargins(0, 0, 0, 0);
  lLayout->addWidget(mTree->GetWindow());
  mTree->SetNotify(true, this);

  // The position in mRepositories becomes part of the key of a volatile row, which makes the
  // refresh follow the display order.
  for (size_t i = 0; i < mRepositories.size(); ++i) AddRows(i, mRepositories[i]);

  mRefreshPosition = mVolatileItems.begin();
  if (COptionTreeItem* lFirst = mTree->GetRootItem()->GetChild()) {
    // Opens the first repository. OnItemExpanding expects to be called before the state changes,
    // as the tree's own notification does, and reads the collapsed row as about to open; after
    // Expand it would take it for closing.
    OnItemExpanding(lFirst);
    lFirst->Expand(true);
  }
  mTree->UpdatedItems();
  return true;
}

// Adds the heading row and then the parameter rows in index order. ShowItems relies on this order
// in mItems: a heading comes directly before its own parameters.
void QvParameterRepositoryPage::AddRows(size_t aPosition, QvParameterRepository* aRepository) {
  QvParameterRepository& lRepository = *aRepository;
  auto lOwnRow = std::make_unique<COptionTreeItem>();
  COptionTreeItem* lRepositoryRow = lOwnRow.get();
  mTree->InsertItem(lRepositoryRow, nullptr, true);
  lRepositoryRow->SetLabelText(lRepository.GetName().c_str());
  lRepositoryRow->SetInfoText(lRepository.GetName().c_str());
  // Taken before the push_back, the size is the position that the new row is about to get.
  mItemRows[lRepositoryRow] = mItems.size();
  mItems.push_back({std::move(lOwnRow), aRepository, aPosition, kRepositoryRow});

  for (uint32_t lIndex = 0; lIndex < lRepository.GetParameterCount(); ++lIndex) {
    if (!IsShown(lRepository, lIndex)) continue;
    const uint32_t lType = lRepository.GetParameterTypeByIndex(lIndex);
    std::unique_ptr<COptionTreeItem> lItem;
    if (lType == QV_PARAMETER_STRING) {
      lItem = std::make_unique<COptionTreeItemEdit>();
    } else if (IsIntegerType(lType) || IsFloatType(lType)) {
      lItem = std::make_unique<COptionTreeItemSpinner>();
    } else if (lType == QV_PARAMETER_BOOL) {
      lItem = std::make_unique<COptionTreeItemCheckBox>();
    } else {
      lItem = std::make_unique<COptionTreeItemComboBox>();
    }
    // The plain pointer stays valid after the unique_ptr moves into mItems, so the rest of the
    // loop works with it.
    COptionTreeItem* lRow = lItem.get();
    mTree->InsertItem(lRow, lRepositoryRow, true);
    lRow->ReadOnly(lRepository.IsReadOnlyByIndex(lIndex));
    lRow->SetHighlighted(lRepository.IsHighlightedByIndex(lIndex));
    lRow->SetAdvanced(lRepository.IsAdvancedByIndex(lIndex));
    mItemRows[lRow] = mItems.size();
    mItems.push_back({std::move(lItem), aRepository, aPosition, lIndex});
    lRow->SetLabelText(lRepository.GetParameterNameByIndex(lIndex).c_str());
    lRow->SetInfoText(lRepository.GetParameterDescriptionByIndex(lIndex).c_str());

    // A value that cannot be read now leaves the row empty; the apply pass leaves it alone until
    // the user gives it one.
    bool lRead = true;
    if (lType == QV_PARAMETER_STRING) {
      auto* lEdit = static_cast<COptionTreeItemEdit*>(lRow);
      QvString lValue;
      lRead = lRepository.GetParameterByIndex(lIndex, lValue) == QV_RESULT_OK;
      bool lMulti = lRepository.IsMultiLineByIndex(lIndex);
      if (lEdit->CreateEditItem(lMulti ? EDITOPT_MULTILINE : 0,
                                lMulti ? ES_AUTOVSCROLL | ES_WANTRETURN : 0) &&
          lRead) {
        lEdit->SetWindowText(lValue.c_str());
      }
    } else if (IsIntegerType(lType)) {
      int64_t lValue = 0, lMin = 0, lMax = 0;
      lRead = lRepository.GetParameterByIndex(lIndex, lValue) == QV_RESULT_OK;
      lRepository.GetParameterRangeByIndex(lIndex, lMin, lMax);
      auto* lSpinner = static_cast<COptionTreeItemSpinner*>(lRow);
      // A failed read leaves lValue at 0, and a displayed 0 would pass for a real value, so the
      // spinner is emptied. A check box has no empty state and shows FALSE; there only the entry
      // in mUnread tells the difference.
      if (lSpinner->CreateSpinnerItem(SPINOPT_USEREDIT, lValue, lMin, lMax) && !lRead) {
        ClearSpinner(*lSpinner);
      }
    } else if (IsFloatType(lType)) {
      double lValue = 0, lMin = 0, lMax = 0;
      lRead = lRepository.GetParameterByIndex(lIndex, lValue) == QV_RESULT_OK;
      lRepository.GetParameterRangeByIndex(lIndex, lMin, lMax);
      auto* lSpinner = static_cast<COptionTreeItemSpinner*>(lRow);
      if (lSpinner->CreateSpinnerItem(SPINOPT_USEREDIT, lValue, lMin, lMax) && !lRead) {
        ClearSpinner(*lSpinner);
      }
    } else if (lType == QV_PARAMETER_BOOL) {
      int64_t lValue = 0;
      lRead = lRepository.GetParameterByIndex(lIndex, lValue) == QV_RESULT_OK;
      auto* lCheck = static_cast<COptionTreeItemCheckBox*>(lRow);
      if (lCheck->CreateCheckBoxItem(lValue != 0, CHECKOPT_SHOWCHECK | CHECKOPT_SHOWTEXT)) {
        lCheck->SetCheckText("TRUE", "FALSE");
      }
    } else {
      auto* lCombo = static_cast<COptionTreeItemComboBox*>(lRow);
      int64_t lValue = 0;
      lRead = lRepository.GetParameterByIndex(lIndex, lValue) == QV_RESULT_OK;
      if (lCombo->CreateComboItem(0)) {
        // Long enough for the entries of any enumeration to show without scrolling.
        lCombo->SetDropDownHeight(1024);
        int64_t lMin = 0, lMax = 0;
        lRepository.GetParameterRangeByIndex(lIndex, lMin, lMax);
        // Every entry the repository would take now, in value order; the texts end the walk, which a
        // 64-bit maximum alone would not.
        for (int64_t k = 0; k <= lMax; ++k) {
          QvString lText;
          // Past the last text the repository gives none, and lText stays empty (or it fails).
          if (lRepository.GetEnumParameterValueByIndex(lIndex, k, lText) != QV_RESULT_OK || lText.empty())
            break;
          // The last argument is true here and false in the apply pass, which does the storing:
          // this call only asks whether the value would be accepted. Refused values are skipped,
          // so entry numbers and values can drift apart: if 1 is refused, entry 1 holds value 2.
          // The value therefore travels as item data.
          if (lRepository.SetParameterByIndex(lIndex, k, true) != QV_RESULT_OK) continue;
          int lEntry = lCombo->AddString(lText.c_str());
          lCombo->SetItemData(lEntry, static_cast<intptr_t>(static_cast<uint32_t>(k)));
        }
        // A value that is not among the entries leaves nothing selected, just as an unread one
        // does, and ApplyItemValue then writes nothing.
        lCombo->SetCurSel(lRead ? FindComboIndexByData(*lCombo, lValue) : -1);
      }
    }
    if (!lRead) mUnread.insert(lRow);
  }
}

// Copies the parameter's current value, or its default, into the row; the repository itself is not
// changed. If the read fails the row keeps what it shows and stays in mUnread if it was there. Not
// for heading rows: the callers sort those out, because kRepositoryRow is no parameter index.
bool QvParameterRepositoryPage::LoadRow(const Row& aRow, bool aDefault) {
  QvParameterRepository& lRepository = *aRow.mRepository;
  const uint32_t lIndex = aRow.mIndex;
  const uint32_t lType = lRepository.GetParameterTypeByIndex(lIndex);
  COptionTreeItem* lItem = aRow.mItem.get();
  // Generic over the value type, so the same choice between default and current value serves
  // strings, doubles and integers.
  auto lRead = [&](auto& aValue) {
    return (aDefault ? lRepository.GetDefaultByIndex(lIndex, aValue)
                     : lRepository.GetParameterByIndex(lIndex, aValue)) == QV_RESULT_OK;
  };
  if (lType == QV_PARAMETER_STRING) {
    QvString lValue;
    if (!lRead(lValue)) return false;
    static_cast<COptionTreeItemEdit*>(lItem)->SetWindowText(lValue.c_str());
  } else if (IsFloatType(lType)) {
    double lValue = 0;
    if (!lRead(lValue)) return false;
    if (auto* lSpinner = static_cast<COptionTreeItemSpinner*>(lItem)->GetSpinner())
      lSpinner->SetValue(lValue, "%f");
  } else if (lType <= QV_PARAMETER_FLOAT) {
    int64_t lValue = 0;
    if (!lRead(lValue)) return false;
    if (IsIntegerType(lType)) {
      if (auto* lSpinner = static_cast<COptionTreeItemSpinner*>(lItem)->GetSpinner())
        lSpinner->SetValue(lValue);
    } else if (lType == QV_PARAMETER_BOOL) {
      static_cast<COptionTreeItemCheckBox*>(lItem)->SetCheck(lValue != 0);
    } else {
      auto* lCombo = static_cast<COptionTreeItemComboBox*>(lItem);
      lCombo->SetCurSel(FindComboIndexByData(*lCombo, lValue));
    }
  } else {
    return false;
  }
  // The row now shows a real value, so the apply pass may write it again.
  mUnread.erase(lItem);
  return true;
}

// Rebuilds the set of rows to refresh: the volatile, unhidden parameters below expanded headings.
// The tree calls this before it toggles a row, so the state of aToggled is read inverted. Pass
// null when the expansion is already final, as RunApplyPass does.
void QvParameterRepositoryPage::OnItemExpanding(COptionTreeItem* aToggled) {
  bool lActive = mActive;
  // Stops the timer while mVolatileItems still holds the old rows, since OnKillActive does nothing
  // to the timer when the map is empty. It also clears mActive, hence the saved copy, which
  // decides at the end whether refreshing starts again.
  OnKillActive();
  mActive = lActive;
  mVolatileItems.clear();
  for (COptionTreeItem* lTop = mTree->GetRootItem()->GetChild(); lTop != nullptr; lTop = lTop->GetSibling()) {
    bool lExpanded = lTop == aToggled ? !lTop->IsExpanded() : lTop->IsExpanded();
    if (!lExpanded) continue;
    for (COptionTreeItem* lChild = lTop->GetChild(); lChild != nullptr; lChild = lChild->GetSibling()) {
      const Row* lRow = FindRow(lChild);
      if (lRow == nullptr || lRow->mIndex == kRepositoryRow) continue;
      if (!lRow->mRepository->IsHiddenByIndex(lRow->mIndex) &&
          lRow->mRepository->IsVolatileByIndex(lRow->mIndex)) {
        mVolatileItems[{lRow->mRepositoryPosition, lRow->mIndex}] = lChild;
      }
    }
  }
  mRefreshPosition = mVolatileItems.begin();
  if (mActive) OnSetActive();
}

// Starts the refresh from the first row, with an interval that suits the number of rows. Without
// volatile rows no timer runs.
bool QvParameterRepositoryPage::OnSetActive() {
  if (!mVolatileItems.empty()) {
    mRefreshPosition = mVolatileItems.begin();
    SetTimer(QV_PAGE_REFRESH_TIMER, RefreshInterval(mVolatileItems.size()));
  }
  mActive = true;
  return PropertyPage::OnSetActive();
}

bool QvParameterRepositoryPage::OnKillActive() {
  if (!mVolatileItems.empty()) KillTimer(QV_PAGE_REFRESH_TIMER);
  mActive = false;
  return PropertyPage::OnKillActive();
}

void QvParameterRepositoryPage::OnTimer(uint32_t aId) {
  if (aId == QV_PAGE_REFRESH_TIMER && mRefreshPosition != mVolatileItems.end()) {
    COptionTreeItem* lItem = mRefreshPosition->second;
    // A row being edited keeps what the user types.
    if (const Row* lRow = FindRow(lItem); lRow != nullptr && !EditorOpen(lItem)) LoadRow(*lRow, false);
    mTree->Repaint();
    // Moves on to the next row and from the last back to the first, so one tick never costs more
    // than one read.
    if (++mRefreshPosition == mVolatileItems.end()) mRefreshPosition = mVolatileItems.begin();
  }
  PropertyPage::OnTimer(aId);
}

// Writes one row to its repository. True also covers the rows with nothing to write: headings,
// unread and read-only rows, and a combo box without a selection. On false, aError holds the
// repository's message and aRefused is set.
bool QvParameterRepositoryPage::ApplyItemValue(const Row& aRow, std::string& aError, bool& aRefused) {
  aRefused = false;
  if (aRow.mIndex == kRepositoryRow) return true;
  QvParameterRepository& lRepository = *aRow.mRepository;
  const uint32_t lIndex = aRow.mIndex;
  // Something else stored a new value since the mark was last read: the repository's value wins.
  if (lRepository.HasParameterChangedByIndex(lIndex)) {
    LoadRow(aRow, false);
    return true;
  }
  if (mUnread.count(aRow.mItem.get()) != 0 || lRepository.IsReadOnlyByIndex(lIndex)) return true;
  const uint32_t lType = lRepository.GetParameterTypeByIndex(lIndex);
  COptionTreeItem* lItem = aRow.mItem.get();
  QvResult lResult = QV_RESULT_OK;
  if (lType == QV_PARAMETER_STRING) {
    lResult = lRepository.SetParameterByIndex(
        lIndex, QvString(static_cast<COptionTreeItemEdit*>(lItem)->GetWindowText().c_str()), false);
  } else if (IsIntegerType(lType)) {
    int64_t lValue = 0;
    if (auto* lSpinner = static_cast<COptionTreeItemSpinner*>(lItem)->GetSpinner())
      lSpinner->GetValue(lValue);
    lResult = lRepository.SetParameterByIndex(lIndex, lValue, false);
  } else if (IsFloatType(lType)) {
    double lValue = 0;
    if (auto* lSpinner = static_cast<COptionTreeItemSpinner*>(lItem)->GetSpinner())
      lSpinner->GetValue(lValue);
    lResult = lRepository.SetParameterByIndex(lIndex, lValue, false);
  } else if (lType == QV_PARAMETER_BOOL) {
    lResult = lRepository.SetParameterByIndex(
        lIndex, static_cast<COptionTreeItemCheckBox*>(lItem)->GetCheck(), false);
  } else if (lType == QV_PARAMETER_ENUM) {
    auto* lCombo = static_cast<COptionTreeItemComboBox*>(lItem);
    int lSelected = lCombo->GetCurSel();
    // No entry selected: nobody chose a value, so there is nothing to write.
    if (lSelected < 0) return true;
    // Undoes the packing done in AddRows: going through uint32_t first keeps a value of 2^31 or
    // more from turning negative when it is widened.
    lResult = lRepository.SetParameterByIndex(
        lIndex, static_cast<int64_t>(static_cast<uint32_t>(lCombo->GetItemData(lSelected))), false);
  }
  if (lResult != QV_RESULT_OK) {
    QvErrorInfo lInfo{};
    lRepository.GetErrorInfo(&lInfo);
    aError = lInfo.mMessage;
    aRefused = true;
    return false;
  }
  // Our own write set the mark: clear it.
  lRepository.HasParameterChangedByIndex(lIndex);
  return true;
}

// Writes the rows in order and stops at the first refusal. Rows before it have reached their
// repositories by then, but ApplyChanges is called only after every row has passed. On a refusal
// the page comes to the front with the failing row selected and the message shown, and it stays
// marked as modified.
bool QvParameterRepositoryPage::RunApplyPass() {
  std::string lError;
  const Row* lFailed = nullptr;
  for (const Row& lRow : mItems) {
    bool lRefused = false;
    if (!ApplyItemValue(lRow, lError, lRefused)) {
      lFailed = &lRow;
      break;
    }
  }
  bool lPassed = lFailed == nullptr;
  if (lPassed) {
    for (QvParameterRepository* lRepository : mRepositories) lRepository->ApplyChanges();
    if (mTree->HasWindow()) mTree->RefreshItems();
  } else {
    if (GetSheet() != nullptr) GetSheet()->SetActivePage(this);
    COptionTreeItem* lItem = lFailed->mItem.get();
    // Its repository shows, and with it that repository's volatile rows are refreshed again.
    if (COptionTreeItem* lParent = lItem->GetParent();
        lParent != nullptr && lParent != mTree->GetRootItem()) {
      lParent->Expand(true);
    }
    // The heading is already expanded here, so there is no pending toggle to take into account.
    OnItemExpanding(nullptr);
    // Read before the selection changes, so that the notice below goes out only when the focus
    // really moves to another row. The notice returns through OnTreeNotify and updates
    // mSelectedItem.
    COptionTreeItem* lFocused = mTree->GetFocusedItem();
    mTree->SelectItems(nullptr, false);
    lItem->Select(true);
    if (lItem != lFocused) mTree->SendNotify(OTN_SELECTION_CHANGED, lItem);
    mTree->SetFocusedItem(lItem);
    mTree->UpdatedItems();
    mTree->Repaint();
    qvp::ui::MessageBox(GetWidget(), lError);
    SetModified(true);
  }
  // The sheet let the page go before applying; volatile rows go on refreshing while it stays shown.
  if (GetSheet() != nullptr && GetSheet()->GetActivePage() == this && !mActive && HasWindow()) OnSetActive();
  return lPassed;
}

// Passes on whether all rows were accepted, which OnOK cannot do, having no return value.
bool QvParameterRepositoryPage::OnApply() { return RunApplyPass(); }

void QvParameterRepositoryPage::OnOK() { RunApplyPass(); }

// Relinks the tree for basic or advanced mode from the rows in mItems, which exist throughout and
// keep their values. Returns whether at least one parameter is shown. Rows left out here are still
// in mItems, so the apply pass covers them as well.
bool QvParameterRepositoryPage::ShowItems(bool aAdvanced) {
  mTree->DeleteAllItems(false, false);
  COptionTreeItem* lRepositoryRow = nullptr;
  bool lRepositoryLinked = false;
  bool lShown = false;
  for (Row& lRow : mItems) {
    COptionTreeItem* lItem = lRow.mItem.get();
    // The links of the previous layout would still lead to rows that may now be left out, so each
    // row starts with none and InsertItem sets them anew.
    lItem->SetParent(nullptr);
    lItem->SetChild(nullptr);
    lItem->SetSibling(nullptr);
    lItem->SetNextVisible(nullptr);
    if (lRow.mIndex == kRepositoryRow) {
      lRepositoryRow = lItem;
      lRepositoryLinked = false;
      continue;
    }
    if (lItem->GetAdvanced() && !aAdvanced) {
      // Unlinked, its editing window must not stay over the list.
      if (auto* lWindowItem = dynamic_cast<COptionTreeWindowItem*>(lItem);
          lWindowItem != nullptr && lWindowItem->GetEditorWindow() != nullptr) {
        lWindowItem->GetEditorWindow()->hide();
      }
      continue;
    }
    // The heading goes in only when its first visible parameter turns up. A repository with
    // nothing but advanced parameters thus disappears completely in basic mode.
    if (!lRepositoryLinked && lRepositoryRow != nullptr) {
      mTree->InsertItem(lRepositoryRow, nullptr, false);
      lRepositoryLinked = true;
    }
    mTree->InsertItem(lItem, lRepositoryRow, false);
    lShown = true;
  }
  mTree->UpdatedItems();
  mTree->Repaint();
  return lShown;
}

intptr_t QvParameterRepositoryPage::OnAdvancedMode(uintptr_t aWParam, intptr_t) {
  bool lMode = aWParam != 0;
  // The mode is already in force: relinking would only disturb the tree.
  if (lMode == mAdvancedMode) return 0;
  mAdvancedMode = lMode;
  bool lShown = ShowItems(lMode);
  // A page on which this mode shows no parameter at all is reported to the sheet as an advanced
  // page.
  if (auto* lSheet = dynamic_cast<QvPropertySheet*>(GetSheet())) lSheet->SetAdvancedPage(this, !lShown);
  return 0;
}

// Puts the default of the selected parameter into its row. The repository receives it with the
// next apply, which is why the page is marked as modified. Headings, read-only parameters and an
// empty selection are passed over.
void QvParameterRepositoryPage::OnSetDefault() {
  const Row* lRow = FindRow(mSelectedItem);
  if (lRow == nullptr || lRow->mIndex == kRepositoryRow || lRow->mRepository->IsReadOnlyByIndex(lRow->mIndex))
    return;
  LoadRow(*lRow, true);
  COptionTreeItem* lItem = lRow->mItem.get();
  mTree->SelectItems(nullptr, false);
  lItem->Select(true);
  lItem->Activate();
  mTree->SetFocusedItem(lItem);
  SetModified(true);
}

void QvParameterRepositoryPage::OnShowHideInfo() { mTree->ShowInfoWindow(!mTree->IsInfoWindowVisible()); }

intptr_t QvParameterRepositoryPage::OnTreeNotify(COptionTree*, int aCode, COptionTreeItem* aItem) {
  switch (aCode) {
    case OTN_ITEM_EXPANDING:
      if (aItem != nullptr) OnItemExpanding(aItem);
      return 0;
    case OTN_ITEM_CHANGED:
      if (aItem != nullptr) {
        // The user has given the row a value, so it no longer counts as unread and the next apply
        // pass writes it.
        mUnread.erase(aItem);
        SetModified(true);
      }
      return 0;
    case OTN_SELECTION_CHANGED:
      // Remembered for OnSetDefault, which the tree's reset command reaches through OnTreeCommand.
      // ClearRows sets it back to null so that it does not outlive its row.
      mSelectedItem = aItem;
      return 0;
    default:
      return 0;
  }
}

void QvParameterRepositoryPage::OnTreeCommand(COptionTree*, int aId) {
  if (aId == ID_OT_RESETDEFAULT) OnSetDefault();
  if (aId == ID_OT_SHOWHIDEINFO) OnShowHideInfo();
}

// Takes the sheet's mode message for itself and leaves all others to the base class.
intptr_t QvParameterRepositoryPage::OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) {
  if (aMessage == PAGE_MSG_ADVANCED_MODE) return OnAdvancedMode(aWParam, aLParam);
  return PropertyPage::OnMessage(aMessage, aWParam, aLParam);
}
