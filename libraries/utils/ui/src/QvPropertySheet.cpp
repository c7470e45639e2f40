// The kit's property sheet with basic and advanced pages.
#include "QvPropertySheet.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <algorithm>
#include <map>
#include <vector>

using qvp::ui::PropertyPage;

struct PropertySheetPageInfo {
  // Every page the sheet showed when its window was made, in that order; not owned.
  std::vector<PropertyPage*> mPages;
  // Pages not entered are basic.
  std::map<PropertyPage*, bool> mAdvanced;
  std::string mCaption;
};

QvPropertySheet::QvPropertySheet(uint32_t aCaptionId, QWidget* aParent, uint32_t aSelectPage)
    : QvPropertySheet(qvp::ui::LoadString(aCaptionId).c_str(), aParent, aSelectPage) {}

QvPropertySheet::QvPropertySheet(const char* aCaption, QWidget* aParent, uint32_t aSelectPage)
    : PropertySheet(aCaption != nullptr ? aCaption : "", aParent, aSelectPage),
      mInfo(std::make_unique<PropertySheetPageInfo>()) {
  mInfo->mCaption = aCaption != nullptr ? aCaption : "";
}

QvPropertySheet::~QvPropertySheet() = default;

void QvPropertySheet::SetAdvancedPage(PropertyPage* aPage, bool aAdvanced) {
  mInfo->mAdvanced[aPage] = aAdvanced;
}

bool QvPropertySheet::IsAdvancedPage(const PropertyPage* aPage) const {
  auto lFound = mInfo->mAdvanced.find(const_cast<PropertyPage*>(aPage));
  return lFound != mInfo->mAdvanced.end() && lFound->second;
}

int QvPropertySheet::GetInternalPageCount() const { return static_cast<int>(mInfo->mPages.size()); }

// Callers walk the list until null: an index past the end is an answer, not a fault.
PropertyPage* QvPropertySheet::GetInternalPage(int aIndex) const {
  return aIndex >= 0 && aIndex < GetInternalPageCount() ? mInfo->mPages[aIndex] : nullptr;
}

// Every page's window is made with the sheet's, so that every page hears the mode from the start.
void QvPropertySheet::BuildPropPageArray() {
  for (int i = 0; i < GetPageCount(); ++i)
    GetPage(i)->SetFlags(GetPage(i)->GetFlags() | qvp::ui::PSP_PREMATURE);
  PropertySheet::BuildPropPageArray();
}

bool QvPropertySheet::OnInitDialog() {
  bool lAnswer = PropertySheet::OnInitDialog();
  GetButton(qvp::ui::IDCANCEL)->setText("Close");
  GetButton(qvp::ui::ID_APPLY_NOW)->setText("A&pply");

  // 5 pixels left of OK, centred on it.
  mShowAdvanced = new QCheckBox("Show ad&vanced configuration pages");
  mShowAdvanced->setObjectName(QString::number(IDC_SHOW_ADVANCED));
  mShowAdvanced->setChecked(mAdvanced);
  QBoxLayout* lRow = GetButtonRow();
  int lOk = lRow->indexOf(GetButton(qvp::ui::IDOK));
  lRow->insertSpacing(lOk, 5);
  lRow->insertWidget(lOk, mShowAdvanced, 0, Qt::AlignVCenter);
  mShowAdvanced->setVisible(mAdvancedSwitch);
  QObject::connect(mShowAdvanced, &QCheckBox::clicked, GetWindow(), [this] { OnShowAdvancedTabs(); });

  // Opens on the page whose title was shown last. A page shown before is listed once, also when the
  // sheet is shown again: the callers delete every listed page after the dialog.
  int lActive = GetActiveIndex();
  for (int i = 0; i < GetPageCount(); ++i) {
    PropertyPage* lPage = GetPage(i);
    if (lPage->GetTitle() == mLastActivePageTitle) lActive = i;
    if (std::find(mInfo->mPages.begin(), mInfo->mPages.end(), lPage) == mInfo->mPages.end()) {
      mInfo->mPages.push_back(lPage);
    }
  }
  SetActivePage(lActive);
  OnShowAdvancedTabs();
  return lAnswer;
}

void QvPropertySheet::OnShowAdvancedTabs() {
  mAdvanced = mShowAdvanced->isChecked();
  for (PropertyPage* lPage : mInfo->mPages) {
    // The page may mark itself advanced or basic while it hears the mode.
    lPage->SendMessage(PAGE_MSG_ADVANCED_MODE, mAdvanced ? 1 : 0, 0);
    bool lShown = mAdvanced || !mInfo->mAdvanced[lPage];
    bool lInSheet = GetPageIndex(lPage) != -1;
    if (lShown && !lInSheet) AddPage(lPage);
    if (!lShown && lInSheet) RemovePage(lPage);
  }
  SetActivePage(GetActiveIndex());
  std::string lTitle = mInfo->mCaption;
  if (mAdvancedSwitch) lTitle += mAdvanced ? " - Advanced" : " - Basic";
  GetWindow()->setWindowTitle(QString::fromStdString(lTitle));
}

bool QvPropertySheet::DestroyWindow() {
  if (PropertyPage* lActive = GetActivePage()) mLastActivePageTitle = lActive->GetTitle();
  mShowAdvanced = nullptr;
  return PropertySheet::DestroyWindow();
}
