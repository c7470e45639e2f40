// The kit's property sheet: its buttons and check box, basic and advanced views, the page to open
// on, and the list of pages the caller deletes.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <functional>

#include "QvPropertySheet.h"
#include "qv_ui_test.h"

using qvp::ui::ID_APPLY_NOW;
using qvp::ui::IDCANCEL;
using qvp::ui::IDOK;
using qvp::ui::PropertyPage;

namespace {

// Records the modes it hears; may answer the message by marking itself, as a parameter page whose
// parameters are all advanced does.
class ModePage : public PropertyPage {
 public:
  // A null mOnMode is the normal state: the page then only records the modes, and a test sets the
  // callback when the page has to react.
  explicit ModePage(std::string aTitle) : PropertyPage(std::move(aTitle)) {}
  std::vector<uintptr_t> mModes;
  std::function<void(QvPropertySheet&, uintptr_t)> mOnMode;

 protected:
  // Only the advanced mode message is expected here, with a zero last parameter; anything else the
  // sheet delivered through this method would fail the running test.
  intptr_t OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) override {
    EXPECT_EQ(PAGE_MSG_ADVANCED_MODE, aMessage);
    EXPECT_EQ(0, aLParam);
    mModes.push_back(aWParam);
    // The mode is recorded before the callback runs, so mModes is complete even if the callback
    // changes the sheet. The cast result is dereferenced at once, so a page with a callback must
    // sit in a QvPropertySheet when the message arrives.
    if (mOnMode) mOnMode(*dynamic_cast<QvPropertySheet*>(GetSheet()), aWParam);
    return 0;
  }
};

// The check box is looked up by object name, which is its control id in decimal. The result is
// null if the window has no such child, and the window must exist, so the tests call this while
// the sheet is modal.
QCheckBox* ShowAdvanced(QvPropertySheet& aSheet) {
  return aSheet.GetWindow()->findChild<QCheckBox*>(QString::number(IDC_SHOW_ADVANCED));
}

std::string Title(QvPropertySheet& aSheet) { return aSheet.GetWindow()->windowTitle().toStdString(); }

// Walks the pages of the current view in order; GetInternalPageCount and GetInternalPage reach the
// whole list, left-out pages included.
std::vector<std::string> Shown(QvPropertySheet& aSheet) {
  std::vector<std::string> lTitles;
  for (int i = 0; i < aSheet.GetPageCount(); ++i) lTitles.push_back(aSheet.GetPage(i)->GetTitle());
  return lTitles;
}

}  // namespace

TEST(QvPropertySheet, CloseApplyAndTheCheckBoxBesideOk) {
  struct Case {
    bool mSwitch;
    bool mAdvanced;
    const char* mTitle;
  } const kCases[] = {
      {.mSwitch = false, .mAdvanced = false, .mTitle = "Configuration"},
      {.mSwitch = true, .mAdvanced = false, .mTitle = "Configuration - Basic"},
      {.mSwitch = true, .mAdvanced = true, .mTitle = "Configuration - Advanced"},
  };
  for (const Case& lCase : kCases) {
    ModePage lPage("Network");
    QvPropertySheet lSheet("Configuration");
    lSheet.mAdvancedSwitch = lCase.mSwitch;
    lSheet.mAdvanced = lCase.mAdvanced;
    lSheet.AddPage(&lPage);
    // The callback is handed over before DoModal because it has to run while the sheet is up. It
    // presses the button that ends the loop, and DoModal returns that button's id.
    qvtest::WhileModal([&] {
      EXPECT_EQ("OK", lSheet.GetButton(IDOK)->text().toStdString());
      EXPECT_EQ("Close", lSheet.GetButton(IDCANCEL)->text().toStdString());
      EXPECT_EQ("A&pply", lSheet.GetButton(ID_APPLY_NOW)->text().toStdString());
      // OK, Close and Apply: no help button.
      EXPECT_EQ(3, lSheet.GetWindow()->findChildren<QPushButton*>().size());
      EXPECT_EQ(lCase.mTitle, Title(lSheet));
      QCheckBox* lCheck = ShowAdvanced(lSheet);
      ASSERT_NE(nullptr, lCheck);
      EXPECT_EQ("Show ad&vanced configuration pages", lCheck->text().toStdString());
      // Without the switch the check box still exists and is merely hidden, which is why the null
      // check above holds in all three cases.
      EXPECT_EQ(lCase.mSwitch, lCheck->isVisible());
      EXPECT_EQ(lCase.mAdvanced, lCheck->isChecked());
      // The starting mode reaches the page once, shown check box or not.
      EXPECT_EQ(std::vector<uintptr_t>{lCase.mAdvanced}, lPage.mModes);
      if (lCase.mSwitch) {
        QRect lOk = lSheet.GetButton(IDOK)->geometry();
        QRect lBox = lCheck->geometry();
        // QRect::right() is left + width - 1, so one is added to get the true edge. A box at 100
        // with width 50 has right() 149 and ends at 150; OK must then start at 155, a gap of 5
        // pixels.
        EXPECT_EQ(lOk.left() - 5, lBox.right() + 1);
        // Centres are whole pixels, so heights of different parity may differ by one: 23 high from
        // 0 gives 11, while 20 high from 1 gives 10.
        EXPECT_LE(std::abs(lOk.center().y() - lBox.center().y()), 1);
      }
      lSheet.PressButton(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  }
}

TEST(QvPropertySheet, TheBasicViewLeavesOutAdvancedPagesAndTheListKeepsThem) {
  ModePage lBasic("Network"), lMarked("Ports"), lSelfMarked("Expert");
  // Advanced when it hears the basic mode: none of its parameters would show.
  lSelfMarked.mOnMode = [&](QvPropertySheet& aSheet, uintptr_t aMode) {
    // Mode 0 sets the mark and mode 1 clears it, so this page changes its own place in the view
    // during each switch.
    aSheet.SetAdvancedPage(&lSelfMarked, aMode == 0);
  };
  QvPropertySheet lSheet("Configuration");
  lSheet.mAdvancedSwitch = true;
  for (ModePage* lPage : {&lBasic, &lMarked, &lSelfMarked}) lSheet.AddPage(lPage);
  lSheet.SetAdvancedPage(&lMarked, true);
  qvtest::WhileModal([&] {
    EXPECT_EQ(std::vector<std::string>{"Network"}, Shown(lSheet));
    // A page left out of the view still has its window.
    EXPECT_TRUE(lMarked.HasWindow());
    ShowAdvanced(lSheet)->click();
    EXPECT_TRUE(lSheet.mAdvanced);
    EXPECT_EQ("Configuration - Advanced", Title(lSheet));
    EXPECT_EQ((std::vector<std::string>{"Network", "Ports", "Expert"}), Shown(lSheet));
    // One entry for the starting mode and one for the click; the page heard mode 0 although it was
    // then left out.
    EXPECT_EQ((std::vector<uintptr_t>{0, 1}), lSelfMarked.mModes);
    ShowAdvanced(lSheet)->click();
    EXPECT_EQ(std::vector<std::string>{"Network"}, Shown(lSheet));
    EXPECT_EQ("Configuration - Basic", Title(lSheet));
    lSheet.PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
  EXPECT_FALSE(lSheet.mAdvanced);
  // Closing in the basic view leaves the full list in the order of adding, so the caller can still
  // reach each page to delete it. An index past the end gives null.
  ASSERT_EQ(3, lSheet.GetInternalPageCount());
  EXPECT_EQ(&lBasic, lSheet.GetInternalPage(0));
  EXPECT_EQ(&lMarked, lSheet.GetInternalPage(1));
  EXPECT_EQ(&lSelfMarked, lSheet.GetInternalPage(2));
  EXPECT_EQ(nullptr, lSheet.GetInternalPage(3));
}

TEST(QvPropertySheet, AllPagesAdvancedGiveAnEmptyBasicView) {
  ModePage lA("A"), lB("B");
  QvPropertySheet lSheet("Configuration");
  lSheet.AddPage(&lA);
  lSheet.AddPage(&lB);
  lSheet.SetAdvancedPage(&lA, true);
  lSheet.SetAdvancedPage(&lB, true);
  qvtest::WhileModal([&] {
    EXPECT_EQ(0, lSheet.GetPageCount());
    // With no page to show there is no active index, and the title stored on closing is empty.
    EXPECT_EQ(-1, lSheet.GetActiveIndex());
    lSheet.PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
  EXPECT_EQ("", lSheet.mLastActivePageTitle);
  EXPECT_EQ(2, lSheet.GetInternalPageCount());
}

TEST(QvPropertySheet, OpensOnThePageOfTheLastTitleAndListsEachPageOnce) {
  ModePage lA("Network"), lB("Ports"), lC("Expert");
  QvPropertySheet lSheet("Configuration");
  lSheet.mAdvancedSwitch = true;
  for (ModePage* lPage : {&lA, &lB, &lC}) lSheet.AddPage(lPage);
  lSheet.SetAdvancedPage(&lC, true);
  // The caller chooses the first page by its title.
  lSheet.mLastActivePageTitle = "Ports";
  qvtest::WhileModal([&] {
    EXPECT_EQ(&lB, lSheet.GetActivePage());
    ShowAdvanced(lSheet)->click();
    ASSERT_TRUE(lSheet.SetActivePage(&lC));
    ShowAdvanced(lSheet)->click();  // the basic view takes the shown page away
    // Expert was at index 2, so its neighbour Ports at index 1 takes over, not the first page.
    EXPECT_EQ(&lB, lSheet.GetActivePage());
    ShowAdvanced(lSheet)->click();
    ASSERT_TRUE(lSheet.SetActivePage(&lC));
    lSheet.PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
  EXPECT_EQ("Expert", lSheet.mLastActivePageTitle);
  EXPECT_TRUE(lSheet.mAdvanced);

  // Shown again: opens on that page, in the mode it closed in, and lists every page once.
  qvtest::WhileModal([&] {
    EXPECT_EQ(&lC, lSheet.GetActivePage());
    EXPECT_EQ("Configuration - Advanced", Title(lSheet));
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  // Showing the same sheet a second time must not add the pages to the list again.
  ASSERT_EQ(3, lSheet.GetInternalPageCount());
  EXPECT_EQ(&lC, lSheet.GetInternalPage(2));

  // In the basic view the page of that title is left out: its neighbour is shown.
  lSheet.mAdvanced = false;
  qvtest::WhileModal([&] {
    EXPECT_EQ(&lB, lSheet.GetActivePage());
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  EXPECT_EQ(3, lSheet.GetInternalPageCount());
}

TEST(QvPropertySheet, TheCaptionFromTheStringTable) {
  const qvp::ui::StringEntry kStrings[] = {{.mId = 61200, .mText = "Camera Settings"}};
  qvp::ui::AddStringTable(kStrings);
  ModePage lPage("Image");
  // The caption is given by id, so the table holding 61200 is added before the sheet is built. The
  // switch stays off, hence no mode suffix in the title.
  QvPropertySheet lSheet(61200u, nullptr, 0);
  lSheet.AddPage(&lPage);
  qvtest::WhileModal([&] {
    EXPECT_EQ("Camera Settings", Title(lSheet));
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}
