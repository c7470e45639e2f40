// Property sheets and pages with the kit's life cycle. A sheet holds pages it does not own, shows
// them as tabs over OK, Cancel and Apply, and runs modally. Each DoModal makes the page windows anew:
// a page's window appears when the sheet opens (PSP_PREMATURE) or when the page is first shown, and
// its OnInitDialog runs on empty controls. OK asks the active page to let go (OnKillActive), then
// applies every page that has a window (OnApply, in the sheet's order); a page that refuses keeps the
// sheet open on itself. Apply does the same without closing; Cancel tells every such page OnCancel.
// RemovePage and AddPage on an open sheet hide and show the tab: the page keeps its window.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "qvp/ui/window.h"

class QAbstractButton;
class QBoxLayout;
class QDialog;
class QTabWidget;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// Page flag: the page's window is made together with the sheet's.
inline constexpr uint32_t PSP_PREMATURE = 0x400;

class PropertySheet;

class PropertyPage : public Window {
 public:
  explicit PropertyPage(std::string aTitle, std::span<const ControlSpec> aTable = {});
  ~PropertyPage() override;

  // The page's window text, shown on its tab.
  const std::string& GetTitle() const { return mTitle; }
  uint32_t GetFlags() const { return mFlags; }
  void SetFlags(uint32_t aFlags) { mFlags = aFlags; }
  // The sheet the page was last added to, while both exist.
  PropertySheet* GetSheet() const { return mSheet; }
  // A changed page enables the sheet's Apply button until the next apply.
  void SetModified(bool aChanged = true);

  virtual bool OnInitDialog();
  // false refuses the activation: the sheet stays on the page it was on.
  virtual bool OnSetActive();
  // false keeps the page active (the values are saved and checked first).
  virtual bool OnKillActive();
  // false keeps the sheet open on this page; by default runs OnOK.
  virtual bool OnApply();
  virtual void OnOK() {}
  virtual void OnCancel() {}
  // A help request (F1, a help command) while the page is shown: a page with help of its own opens
  // its topic and answers true; false leaves the request to the sheet's owner.
  virtual bool WinHelp(uint32_t aData, uint32_t aCommand);

 private:
  friend class PropertySheet;
  std::string mTitle;
  uint32_t mFlags = 0;
  PropertySheet* mSheet = nullptr;
};

class PropertySheet {
 public:
  PropertySheet(std::string aCaption, QWidget* aParent = nullptr, unsigned aSelectPage = 0);
  virtual ~PropertySheet();
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  void AddPage(PropertyPage* aPage);
  void RemovePage(PropertyPage* aPage);
  void RemovePage(int aIndex);
  // -1 for a page not in the sheet.
  int GetPageIndex(const PropertyPage* aPage) const;
  int GetPageCount() const { return static_cast<int>(mPages.size()); }
  PropertyPage* GetPage(int aIndex) const;
  // While the sheet is open, the shown page (-1 with no page); before, the page to open on.
  int GetActiveIndex() const;
  PropertyPage* GetActivePage() const;
  // false when the active page refused to let go or there is no such page.
  bool SetActivePage(int aIndex);
  bool SetActivePage(PropertyPage* aPage);

  // IDOK or IDCANCEL; -1 when no window can be shown.
  int DoModal();
  // The sheet's window while it is open, and its buttons IDOK, IDCANCEL and ID_APPLY_NOW.
  QDialog* GetWindow() const { return mWindow; }
  QAbstractButton* GetButton(int aId) const;
  // Runs a button as a click would.
  void PressButton(int aId);

 protected:
  // Before the page windows are made: pages' flags may still change.
  virtual void BuildPropPageArray() {}
  // Once the sheet window and the windows of the first page (and of every PSP_PREMATURE page) exist.
  virtual bool OnInitDialog() { return true; }
  // As the sheet window closes, before any window is deleted.
  virtual bool DestroyWindow();
  // The row of buttons, for controls that sit beside them.
  QBoxLayout* GetButtonRow() const { return mButtonRow; }

 private:
  friend class PropertyPage;
  class View;
  void ForgetPage(PropertyPage* aPage);
  void SetPageModified(PropertyPage* aPage, bool aChanged);
  void ShowTab(PropertyPage* aPage);
  void CreatePage(PropertyPage* aPage);
  bool Activate(int aIndex);
  bool Apply();
  void OnOK();
  void OnCancel();
  void OnTabChanged(int aIndex);

  std::string mCaption;
  QWidget* mParent;
  int mStartPage;
  std::vector<PropertyPage*> mPages;
  // Every page whose mSheet is this sheet.
  std::set<PropertyPage*> mKnown;
  // While open.
  QDialog* mWindow = nullptr;
  QTabWidget* mTabs = nullptr;
  QBoxLayout* mButtonRow = nullptr;
  std::map<int, QAbstractButton*> mButtons;
  std::map<PropertyPage*, QWidget*> mFrames;
  std::set<PropertyPage*> mModified;
  PropertyPage* mActivePage = nullptr;
  int mResult = 0;
};

}  // namespace qvp::ui
QV_INTERNAL_END
