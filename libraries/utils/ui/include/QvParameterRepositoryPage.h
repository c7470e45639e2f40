// A property page that shows the parameters of one or more parameter repositories in a property tree:
// one top-level row per repository, one row per parameter that is not hidden, with an editing item
// chosen by the parameter's type. The page writes the rows back when its sheet applies, re-reads the
// volatile parameters of expanded repositories on a timer, resets a row to its default from the
// tree's context menu, and hides advanced parameters while its sheet is in basic mode.
//
// The repositories are referenced, not owned: each must outlive the page. The page owns its rows.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qvp/ui/property_sheet.h>

#include "OptionTree.h"
#include "QvResult.h"

class QvParameterRepository;

// The tree's control identifier on the page, and the page's refresh timer.
inline constexpr int QV_PAGE_TREE_ID = 99;
inline constexpr uint32_t QV_PAGE_REFRESH_TIMER = 1;

class QV_INTERNAL QvParameterRepositoryPage : public qvp::ui::PropertyPage, public OptionTreeListener {
 public:
  explicit QvParameterRepositoryPage(const char* aCaption);
  ~QvParameterRepositoryPage() override;

  // A repository without parameters, or with only hidden ones, is not added; the answer is
  // QV_RESULT_OK either way (GetParameterRepositoryCount tells whether it was).
  QvResult AddParameterRepository(QvParameterRepository* aRepository);
  uint32_t GetParameterRepositoryCount() const { return static_cast<uint32_t>(mRepositories.size()); }

  COptionTree* GetTree() const { return mTree.get(); }
  bool IsAdvancedMode() const { return mAdvancedMode; }
  // The rows the timer refreshes, in refresh order.
  std::vector<COptionTreeItem*> GetVolatileItems() const;
  // The repository and parameter index behind a row (index -1 for a repository row); false for a row
  // the page does not know.
  bool GetItemParameter(const COptionTreeItem* aItem, QvParameterRepository*& aRepository,
                        uint32_t& aIndex) const;
  // The text a parameter row shows: the edit or spinner text, TRUE or FALSE, the selected entry.
  static std::string GetItemValueText(const COptionTreeItem* aItem);

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnKillActive() override;
  // The apply pass; false when a value was refused, which keeps the sheet open on the failing row.
  bool OnApply() override;
  void OnOK() override;
  void OnTimer(uint32_t aId) override;

  // Shows or hides the advanced rows; answers whether any parameter row is shown.
  bool ShowItems(bool aAdvanced);
  // The sheet's mode message (wParam non-zero: advanced).
  intptr_t OnAdvancedMode(uintptr_t aWParam, intptr_t aLParam);
  // The context menu's "reset to default" on the selected row.
  void OnSetDefault();
  void OnShowHideInfo();

  intptr_t OnTreeNotify(COptionTree* aTree, int aCode, COptionTreeItem* aItem) override;
  void OnTreeCommand(COptionTree* aTree, int aId) override;

 protected:
  intptr_t OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) override;

 private:
  struct Row {
    std::unique_ptr<COptionTreeItem> mItem;
    QvParameterRepository* mRepository;
    size_t mRepositoryPosition;
    uint32_t mIndex;  // kRepositoryRow for a repository's own row
  };
  static constexpr uint32_t kRepositoryRow = 0xFFFFFFFFu;

  void ClearRows();
  void AddRows(size_t aPosition, QvParameterRepository* aRepository);
  // Rebuilds the volatile set as it will be once aToggled (may be null) has toggled.
  void OnItemExpanding(COptionTreeItem* aToggled);
  // Puts the repository's value (or default) into the row; false when it could not be read.
  bool LoadRow(const Row& aRow, bool aDefault);
  // One step of the apply pass: false stops it with the error in aError.
  bool ApplyItemValue(const Row& aRow, std::string& aError, bool& aRefused);
  bool RunApplyPass();
  const Row* FindRow(const COptionTreeItem* aItem) const;

  std::unique_ptr<COptionTree> mTree;
  std::vector<QvParameterRepository*> mRepositories;
  std::string mCaption;
  bool mAdvancedMode = true;
  // Ordered by the repository's position in the page's list, then by index: the refresh order follows
  // what the page shows rather than where the repositories happen to lie in memory, and a repository
  // added twice has both its rows refreshed.
  std::map<std::pair<size_t, uint32_t>, COptionTreeItem*> mVolatileItems;
  std::map<std::pair<size_t, uint32_t>, COptionTreeItem*>::iterator mRefreshPosition;
  std::vector<Row> mItems;
  std::map<const COptionTreeItem*, size_t> mItemRows;
  // Rows whose value could not be read when they were built, until the user edits them.
  std::set<const COptionTreeItem*> mUnread;
  COptionTreeItem* mSelectedItem = nullptr;
  bool mActive = false;
};
