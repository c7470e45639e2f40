// Property sheets and pages.
#include "qvp/ui/property_sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <qvp/assert.h>

#include "qvp/ui/application.h"

namespace qvp::ui {

// Runs tabbed modal dialogs in which a PropertySheet supplies the window, tabs and buttons and
// PropertyPage objects supply the contents. Pages are added before or during DoModal, which builds
// the window, runs it and tears it down when exec returns. Tab clicks and calls to SetActivePage
// on an open sheet go through Activate, where the old page can refuse to be left and the new one
// to be shown. Page and sheet point at each other, and the destructor of either clears the link.
PropertyPage::PropertyPage(std::string aTitle, std::span<const ControlSpec> aTable)
    : Window(aTable), mTitle(std::move(aTitle)) {}

PropertyPage::~PropertyPage() {
  if (mSheet != nullptr) mSheet->ForgetPage(this);
}

void PropertyPage::SetModified(bool aChanged) {
  if (mSheet != nullptr) mSheet->SetPageModified(this, aChanged);
}

bool PropertyPage::OnInitDialog() {
  UpdateData(false);
  return true;
}

bool PropertyPage::OnSetActive() { return true; }
// A false result keeps the user on this page and also stops Apply.
bool PropertyPage::OnKillActive() { return UpdateData(true); }

bool PropertyPage::WinHelp(uint32_t, uint32_t) { return false; }

// An override that returns false stops the sheet's Apply, which then tries to bring this page to
// the front.
bool PropertyPage::OnApply() {
  OnOK();
  return true;
}

// Escape and the close box cancel as the Cancel button does.
class PropertySheet::View : public QDialog {
 public:
  View(PropertySheet& aOwner, QWidget* aParent) : QDialog(aParent), mOwner(aOwner) {}
  void reject() override { mOwner.OnCancel(); }

 private:
  PropertySheet& mOwner;
};

PropertySheet::PropertySheet(std::string aCaption, QWidget* aParent, unsigned aSelectPage)
    : mCaption(std::move(aCaption)), mParent(aParent), mStartPage(static_cast<int>(aSelectPage)) {}

PropertySheet::~PropertySheet() {
  QV_ASSERT(mWindow == nullptr);
  // Goes through mKnown rather than mPages because removed pages still point at this sheet and
  // would call it from their destructors.
  for (PropertyPage* lPage : mKnown) lPage->mSheet = nullptr;
}

// Called from the page's destructor, also for a page already taken out of mPages. Erasing its
// mFrames entry matters most, since DestroyWindow calls every page listed there.
void PropertySheet::ForgetPage(PropertyPage* aPage) {
  int lIndex = GetPageIndex(aPage);
  if (lIndex != -1) RemovePage(lIndex);
  mKnown.erase(aPage);
  mModified.erase(aPage);
  mFrames.erase(aPage);
  if (mActivePage == aPage) mActivePage = nullptr;
}

void PropertySheet::AddPage(PropertyPage* aPage) {
  QV_ASSERT(aPage != nullptr && GetPageIndex(aPage) == -1);
  if (aPage == nullptr || GetPageIndex(aPage) != -1) return;
  if (aPage->mSheet != nullptr && aPage->mSheet != this) aPage->mSheet->mKnown.erase(aPage);
  aPage->mSheet = this;
  mKnown.insert(aPage);
  mPages.push_back(aPage);
  // Before the window exists the page is only listed; DoModal creates its tab.
  if (mWindow == nullptr) return;
  ShowTab(aPage);
  // A PSP_PREMATURE page gets its controls at once, while others wait until Activate first shows
  // them.
  if (!aPage->HasWindow() && (aPage->mFlags & PSP_PREMATURE) != 0) CreatePage(aPage);
  if (mActivePage == nullptr) Activate(GetPageCount() - 1);
  // A page the sheet gains while it shows gets the room it asks for, once its controls show (their
  // layouts show them at the next turn of the event loop).
  if (mWindow->isVisible()) {
    QDialog* lWindow = mWindow;
    // With the window as context, Qt drops the queued call if the window is deleted first. The
    // resize only grows: 400 by 300 with a hint of 350 by 380 becomes 400 by 380.
    QMetaObject::invokeMethod(
        lWindow, [lWindow] { lWindow->resize(lWindow->size().expandedTo(lWindow->sizeHint())); },
        Qt::QueuedConnection);
  }
}

void PropertySheet::RemovePage(PropertyPage* aPage) { RemovePage(GetPageIndex(aPage)); }

void PropertySheet::RemovePage(int aIndex) {
  QV_ASSERT(aIndex >= 0 && aIndex < GetPageCount());
  if (aIndex < 0 || aIndex >= GetPageCount()) return;
  PropertyPage* lPage = mPages[aIndex];
  mPages.erase(mPages.begin() + aIndex);
  if (mWindow == nullptr) return;
  {
    // Removing the current tab makes Qt select another and emit currentChanged, which would run
    // Activate while mActivePage still names the removed page.
    QSignalBlocker lQuiet(mTabs);
    mTabs->removeTab(aIndex);
  }
  // The page keeps its window, hidden, until the sheet closes; the neighbour takes over when it was
  // the page shown.
  if (lPage == mActivePage) {
    mActivePage = nullptr;
    // The page that moved into the gap takes over, or the new last page. Removing index 2 of three
    // leaves two pages, and min(2, 1) picks index 1.
    if (!mPages.empty()) Activate(std::min(aIndex, GetPageCount() - 1));
  }
}

int PropertySheet::GetPageIndex(const PropertyPage* aPage) const {
  auto lFound = std::find(mPages.begin(), mPages.end(), aPage);
  return lFound == mPages.end() ? -1 : static_cast<int>(lFound - mPages.begin());
}

PropertyPage* PropertySheet::GetPage(int aIndex) const {
  return aIndex >= 0 && aIndex < GetPageCount() ? mPages[aIndex] : nullptr;
}

int PropertySheet::GetActiveIndex() const {
  return mWindow != nullptr ? GetPageIndex(mActivePage) : mStartPage;
}

PropertyPage* PropertySheet::GetActivePage() const {
  return mWindow != nullptr ? mActivePage : GetPage(mStartPage);
}

// On a closed sheet this only stores the index for DoModal, and no page is asked. On an open one
// the pages can refuse, which gives false.
bool PropertySheet::SetActivePage(int aIndex) {
  if (mWindow != nullptr) return Activate(aIndex);
  if (aIndex < 0 || aIndex >= GetPageCount()) return false;
  mStartPage = aIndex;
  return true;
}

bool PropertySheet::SetActivePage(PropertyPage* aPage) { return SetActivePage(GetPageIndex(aPage)); }

QAbstractButton* PropertySheet::GetButton(int aId) const {
  auto lFound = mButtons.find(aId);
  return lFound == mButtons.end() ? nullptr : lFound->second;
}

void PropertySheet::PressButton(int aId) {
  if (QAbstractButton* lButton = GetButton(aId)) lButton->click();
}

int PropertySheet::DoModal() {
  if (EnsureApplication() != AppStatus::kReady) return -1;
  BuildPropPageArray();
  auto* lView = new View(*this, mParent);
  mWindow = lView;
  lView->setWindowTitle(QString::fromStdString(mCaption));
  auto* lLayout = new QVBoxLayout(lView);
  mTabs = new QTabWidget();
  lLayout->addWidget(mTabs, 1);
  // No spacing of its own: controls placed beside the buttons keep the distance they ask for.
  mButtonRow = new QHBoxLayout();
  mButtonRow->setSpacing(0);
  mButtonRow->addStretch(1);
  lLayout->addLayout(mButtonRow);
  const struct {
    int mId;
    const char* mText;
    void (PropertySheet::*mAction)();
  } kButtons[] = {{IDOK, "OK", &PropertySheet::OnOK},
                  {IDCANCEL, "Cancel", &PropertySheet::OnCancel},
                  {ID_APPLY_NOW, "&Apply", nullptr}};
  for (const auto& lSpec : kButtons) {
    if (lSpec.mId != IDOK) mButtonRow->addSpacing(6);
    auto* lButton = new QPushButton(QString::fromUtf8(lSpec.mText));
    lButton->setObjectName(QString::number(lSpec.mId));
    // Stops Apply or Cancel from becoming the default button when focused, so that Enter stays
    // with OK.
    lButton->setAutoDefault(false);
    mButtonRow->addWidget(lButton);
    mButtons[lSpec.mId] = lButton;
    auto lAction = lSpec.mAction;
    QObject::connect(lButton, &QPushButton::clicked, lView, [this, lAction] {
      // A null action stands for Apply, whose bool result doesn't fit the void member pointer
      // type.
      if (lAction != nullptr) {
        (this->*lAction)();
      } else {
        Apply();
      }
    });
  }
  static_cast<QPushButton*>(mButtons[IDOK])->setDefault(true);
  mButtons[ID_APPLY_NOW]->setEnabled(false);

  for (PropertyPage* lPage : mPages) ShowTab(lPage);
  QObject::connect(mTabs, &QTabWidget::currentChanged, lView, [this](int aIndex) { OnTabChanged(aIndex); });
  // Loops over a copy, because a page's OnInitDialog may add or remove pages and so invalidate
  // iterators into mPages.
  std::vector<PropertyPage*> lPages = mPages;
  for (PropertyPage* lPage : lPages) {
    if ((lPage->mFlags & PSP_PREMATURE) != 0 && !lPage->HasWindow()) CreatePage(lPage);
  }
  // A start index past the end falls back to the first page: 3 with two pages gives 0.
  if (!mPages.empty()) Activate(mStartPage < GetPageCount() ? mStartPage : 0);
  OnInitDialog();
  int lResult = lView->exec();
  DestroyWindow();
  return lResult;
}

bool PropertySheet::DestroyWindow() {
  if (mWindow == nullptr) return false;
  // mFrames also lists pages removed while the sheet was open, which still have their windows.
  for (auto& [lPage, lFrame] : mFrames) lPage->DestroyWindowObjects();
  mFrames.clear();
  mButtons.clear();
  mModified.clear();
  mActivePage = nullptr;
  QDialog* lWindow = mWindow;
  // The members are cleared before the delete, so that code running during it finds no window and
  // calls such as SetPageModified return early.
  mWindow = nullptr;
  mTabs = nullptr;
  mButtonRow = nullptr;
  delete lWindow;
  return true;
}

void PropertySheet::SetPageModified(PropertyPage* aPage, bool aChanged) {
  if (mWindow == nullptr) return;
  if (aChanged) {
    mModified.insert(aPage);
  } else {
    mModified.erase(aPage);
  }
  mButtons[ID_APPLY_NOW]->setEnabled(!mModified.empty());
}

// Appends the tab just as AddPage appends to mPages, which keeps tab and page indices equal. A
// page that was removed and added again gets its old frame back, window included.
void PropertySheet::ShowTab(PropertyPage* aPage) {
  QWidget*& lFrame = mFrames[aPage];
  if (lFrame == nullptr) {
    lFrame = new QWidget();
    (new QVBoxLayout(lFrame))->setContentsMargins(0, 0, 0, 0);
  }
  QSignalBlocker lQuiet(mTabs);
  mTabs->addTab(lFrame, QString::fromStdString(aPage->GetTitle()));
}

// Needs the frame that ShowTab made. The window is attached before OnInitDialog so that the page
// can fill its controls there.
void PropertySheet::CreatePage(PropertyPage* aPage) {
  auto* lWidget = new QWidget();
  lWidget->setWindowTitle(QString::fromStdString(aPage->GetTitle()));
  mFrames[aPage]->layout()->addWidget(lWidget);
  aPage->AttachWindow(lWidget);
  aPage->OnInitDialog();
}

bool PropertySheet::Activate(int aIndex) {
  PropertyPage* lPage = GetPage(aIndex);
  if (lPage == nullptr) return false;
  if (lPage != mActivePage) {
    // After a tab click Qt has already switched tabs, so a refusal has to move the bar back, with
    // signals blocked to avoid coming here again.
    if (mActivePage != nullptr && GetPageIndex(mActivePage) != -1 && !mActivePage->OnKillActive()) {
      QSignalBlocker lQuiet(mTabs);
      mTabs->setCurrentIndex(GetPageIndex(mActivePage));
      return false;
    }
    if (!lPage->HasWindow()) CreatePage(lPage);
    PropertyPage* lPrevious = mActivePage;
    // Set before OnSetActive, so that a page calling SetActivePage from there leaves from the
    // right page and the change shows in the check below.
    mActivePage = lPage;
    const bool lShown = lPage->OnSetActive();
    // A page that sent the sheet to another page while it was activated (refusing to be shown)
    // leaves that page in front.
    if (mActivePage != lPage) return false;
    // A page that refuses to become active leaves the sheet on the page it was on.
    if (!lShown) {
      mActivePage = lPrevious;
      if (lPrevious != nullptr && GetPageIndex(lPrevious) != -1) {
        // The previous page has already been through OnKillActive, so it is activated again.
        lPrevious->OnSetActive();
        QSignalBlocker lQuiet(mTabs);
        mTabs->setCurrentIndex(GetPageIndex(lPrevious));
      }
      return false;
    }
  }
  // Also reached when the page was already active, which just brings the tab bar into line.
  QSignalBlocker lQuiet(mTabs);
  mTabs->setCurrentIndex(aIndex);
  return true;
}

void PropertySheet::OnTabChanged(int aIndex) { Activate(aIndex); }

bool PropertySheet::Apply() {
  // Only the active page can hold input not yet checked by OnKillActive, as the others passed it
  // when they were left.
  if (mActivePage != nullptr && !mActivePage->OnKillActive()) return false;
  std::vector<PropertyPage*> lPages = mPages;
  for (PropertyPage* lPage : lPages) {
    // Pages never opened have nothing to apply, and an earlier page's OnApply may have removed
    // this one from the sheet.
    if (!lPage->HasWindow() || GetPageIndex(lPage) == -1) continue;
    if (!lPage->OnApply()) {
      Activate(GetPageIndex(lPage));
      return false;
    }
  }
  mModified.clear();
  mButtons[ID_APPLY_NOW]->setEnabled(false);
  return true;
}

void PropertySheet::OnOK() {
  if (Apply()) mWindow->done(IDOK);
}

void PropertySheet::OnCancel() {
  std::vector<PropertyPage*> lPages = mPages;
  for (PropertyPage* lPage : lPages) {
    if (lPage->HasWindow() && GetPageIndex(lPage) != -1) lPage->OnCancel();
  }
  // Only ends the event loop started by exec; DoModal then destroys the window.
  mWindow->done(IDCANCEL);
}

}  // namespace qvp::ui
