// Property sheets: page windows made per showing, the hooks of OK, Apply and Cancel in order, pages
// that refuse, pages removed and added while the sheet is open, a sheet without pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTabWidget>
#include <qvp/ui/property_sheet.h>

#include "qv_ui_test.h"

using namespace qvp::ui;

namespace {

// Opens property sheets modally and compares the order of the page hooks with an expected list.
// The pages of a test append their entries to one shared log, and public flags on each page decide
// what its hooks answer. The lambda given to WhileModal is set up before DoModal and acts on the
// open sheet, ending with the button or reject that closes it. Clearing the log inside the lambda
// separates the calls made on opening from those under test.
enum : int { IDC_VALUE = 1020 };
const ControlSpec kPage[] = {{.mId = IDC_VALUE, .mKind = ControlKind::kEdit}};

// Holds the log by reference, so the log has to outlive the page; the tests declare it first. With
// the default PSP_PREMATURE a page gets its window when the sheet opens, with flags 0 only when it
// is first shown.
class RecordingPage : public PropertyPage {
 public:
  RecordingPage(std::string aTitle, std::vector<std::string>& aLog, uint32_t aFlags = PSP_PREMATURE)
      : PropertyPage(aTitle, kPage), mLog(aLog) {
    SetFlags(aFlags);
  }
  // Answer of OnKillActive: false holds the sheet on this page, both for OK and for a change of
  // page.
  bool mLetGo = true;
  // Answer of OnApply: false keeps the sheet open and makes this page the active one.
  bool mApplies = true;
  // A page to send the sheet to while this one is activated (-1: none).
  int mSendTo = -1;
  // Read only while mSendTo is negative, since a page that sends the sheet elsewhere always
  // answers false.
  bool mActivates = true;

  // Records the value field as the page finds it: a new window starts empty.
  bool OnInitDialog() override {
    // The controls can already be read here, before the base class runs. The quotes make an empty
    // field visible in the log as ''.
    Log("init '" + GetControls().GetText(IDC_VALUE) + "'");
    return PropertyPage::OnInitDialog();
  }
  bool OnSetActive() override {
    Log("set");
    if (mSendTo < 0) return mActivates;
    // A nested change of page, complete before this hook returns. The false afterwards tells the
    // outer SetActivePage not to settle on this page, which would undo the move.
    GetSheet()->SetActivePage(mSendTo);
    return false;
  }
  // The comma operator logs first and then returns the flag, so a refusal is recorded as well.
  bool OnKillActive() override { return Log("kill"), mLetGo; }
  bool OnApply() override { return Log("apply"), mApplies; }
  void OnCancel() override { Log("cancel"); }

 private:
  void Log(const std::string& aWhat) { mLog.push_back(GetTitle() + " " + aWhat); }
  std::vector<std::string>& mLog;
};

using Log = std::vector<std::string>;

}  // namespace

TEST(UiPropertySheet, OkLetsTheActivePageGoThenAppliesEveryPageWithAWindow) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog), lLater("C", lLog, 0);
  PropertySheet lSheet("Sheet");
  lSheet.AddPage(&lA);
  lSheet.AddPage(&lB);
  lSheet.AddPage(&lLater);
  qvtest::WhileModal([&] {
    // Both early windows are initialised before the first page is activated.
    EXPECT_EQ((Log{"A init ''", "B init ''", "A set"}), lLog);
    EXPECT_FALSE(lLater.HasWindow());  // made when first shown
    EXPECT_EQ("1", lSheet.GetButton(IDOK)->objectName().toStdString());
    lLog.clear();
    lSheet.PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
  // Only the active page is asked to let go, while OnApply goes to A and B in page order. C was
  // never shown, has no window and is left out.
  EXPECT_EQ((Log{"A kill", "A apply", "B apply"}), lLog);
  EXPECT_FALSE(lA.HasWindow());
}

TEST(UiPropertySheet, APageThatRefusesKeepsTheSheetOpenOnIt) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog), lC("C", lLog);
  PropertySheet lSheet("Sheet");
  for (RecordingPage* lPage : {&lA, &lB, &lC}) lSheet.AddPage(lPage);
  qvtest::WhileModal([&] {
    lLog.clear();
    lA.mLetGo = false;
    // The refusal comes before any OnApply, so nothing is applied and the log gains just "A kill".
    lSheet.PressButton(IDOK);
    EXPECT_TRUE(lSheet.GetWindow()->isVisible());
    EXPECT_FALSE(lSheet.SetActivePage(2));
    EXPECT_EQ(0, lSheet.GetActiveIndex());
    // One entry for the OK button and one for SetActivePage(2).
    EXPECT_EQ((Log{"A kill", "A kill"}), lLog);

    lLog.clear();
    lA.mLetGo = true;
    lB.mApplies = false;
    lSheet.PressButton(IDOK);
    EXPECT_TRUE(lSheet.GetWindow()->isVisible());
    EXPECT_EQ(1, lSheet.GetActiveIndex());
    EXPECT_EQ(&lB, lSheet.GetActivePage());
    // A has applied by the time B refuses, and C is not asked at all. Moving to B is an ordinary
    // page change, hence the second "A kill" before "B set".
    EXPECT_EQ((Log{"A kill", "A apply", "B apply", "A kill", "B set"}), lLog);

    lLog.clear();
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  // Cancel asks no page to let go; each page with a window is told, including A, which had already
  // applied.
  EXPECT_EQ((Log{"A cancel", "B cancel", "C cancel"}), lLog);
}

TEST(UiPropertySheet, APageThatSendsTheSheetElsewhereWhileActivatedStaysBehind) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog), lC("C", lLog);
  PropertySheet lSheet("Sheet");
  for (RecordingPage* lPage : {&lA, &lB, &lC}) lSheet.AddPage(lPage);
  lC.mSendTo = 0;
  qvtest::WhileModal([&] {
    // Starting on page 1 makes the three outcomes distinct: staying would give 1, the requested
    // page 2, the redirect 0.
    ASSERT_TRUE(lSheet.SetActivePage(1));
    lLog.clear();
    // False means that page 2 did not become active, not that nothing moved: the sheet is now on
    // page 0.
    EXPECT_FALSE(lSheet.SetActivePage(2));
    EXPECT_EQ(0, lSheet.GetActiveIndex());
    EXPECT_EQ(&lA, lSheet.GetActivePage());
    // C counts as active during its own OnSetActive, so the nested change asks it to let go. B is
    // not activated again.
    EXPECT_EQ((Log{"B kill", "C set", "C kill", "A set"}), lLog);
    // The user's click on the tab ends the same way.
    auto* lTabs = lSheet.GetWindow()->findChild<QTabWidget*>();
    ASSERT_NE(nullptr, lTabs);
    // C still redirects to page 0, so the tab widget's own index has to come back to 0 along with
    // the sheet's active page.
    lTabs->setCurrentIndex(2);
    EXPECT_EQ(0, lTabs->currentIndex());
    EXPECT_EQ(&lA, lSheet.GetActivePage());
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}

// A page that refuses to become active (it lacks what it shows) leaves the sheet on the page it was
// on, which is told it is active again.
TEST(UiPropertySheet, APageThatRefusesActivationLeavesTheSheetWhereItWas) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog), lC("C", lLog);
  PropertySheet lSheet("Sheet");
  for (RecordingPage* lPage : {&lA, &lB, &lC}) lSheet.AddPage(lPage);
  qvtest::WhileModal([&] {
    ASSERT_TRUE(lSheet.SetActivePage(2));
    lLog.clear();
    lB.mActivates = false;
    EXPECT_FALSE(lSheet.SetActivePage(1));
    EXPECT_EQ(2, lSheet.GetActiveIndex());
    EXPECT_EQ(&lC, lSheet.GetActivePage());
    // C had already let go, so it gets a second OnSetActive. B never became active and gets no
    // "kill".
    EXPECT_EQ((Log{"C kill", "B set", "C set"}), lLog);
    // A refusal is not remembered: the same page is asked again and can now accept.
    lB.mActivates = true;
    EXPECT_TRUE(lSheet.SetActivePage(1));
    EXPECT_EQ(1, lSheet.GetActiveIndex());
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}

TEST(UiPropertySheet, ApplyOnlyAfterAPageChangedAndWithoutClosing) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog);
  PropertySheet lSheet("Sheet");
  lSheet.AddPage(&lA);
  lSheet.AddPage(&lB);
  qvtest::WhileModal([&] {
    lLog.clear();
    QAbstractButton* lApply = lSheet.GetButton(ID_APPLY_NOW);
    EXPECT_FALSE(lApply->isEnabled());
    // Pressing the disabled button must reach no hook, as the empty log shows.
    lSheet.PressButton(ID_APPLY_NOW);
    EXPECT_TRUE(lLog.empty());
    // B is not the active page, yet its change enables the button that all pages share.
    lB.SetModified();
    EXPECT_TRUE(lApply->isEnabled());
    lSheet.PressButton(ID_APPLY_NOW);
    // Same order as OK: the unchanged A is applied too. No "set" follows, as A simply remains
    // active.
    EXPECT_EQ((Log{"A kill", "A apply", "B apply"}), lLog);
    EXPECT_FALSE(lApply->isEnabled());
    EXPECT_TRUE(lSheet.GetWindow()->isVisible());
    lSheet.GetWindow()->reject();  // Escape: Cancel
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}

TEST(UiPropertySheet, EachShowingMakesThePageWindowsAnew) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog);
  // The last argument picks the first active page, here index 1, which is why "B set" ends the
  // opening log.
  PropertySheet lSheet("Sheet", nullptr, 1);
  lSheet.AddPage(&lA);
  lSheet.AddPage(&lB);
  for (int lShowing = 0; lShowing < 2; ++lShowing) {
    lLog.clear();
    qvtest::WhileModal([&] {
      EXPECT_EQ((Log{"A init ''", "B init ''", "B set"}), lLog);
      // Left behind for the second pass: if the window were reused, A would log "init 'typed'"
      // instead of an empty field.
      lA.GetControls().SetText(IDC_VALUE, "typed");
      lSheet.PressButton(IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, lSheet.DoModal());
  }
}

TEST(UiPropertySheet, PagesRemovedAndAddedWhileOpenKeepTheirWindows) {
  Log lLog;
  RecordingPage lA("A", lLog), lB("B", lLog), lC("C", lLog);
  PropertySheet lSheet("Sheet");
  for (RecordingPage* lPage : {&lA, &lB, &lC}) lSheet.AddPage(lPage);
  qvtest::WhileModal([&] {
    auto* lTabs = lSheet.GetWindow()->findChild<QTabWidget*>();
    ASSERT_TRUE(lSheet.SetActivePage(&lB));
    QWidget* lWindow = lB.GetWidget();
    lB.GetControls().SetText(IDC_VALUE, "kept");
    lLog.clear();
    // Pages A, B, C become A, C, so index 1 stays active but now means C.
    lSheet.RemovePage(&lB);
    // The neighbour is shown in its place; the removed page neither lets go nor is told.
    EXPECT_EQ((Log{"C set"}), lLog);
    EXPECT_EQ(2, lSheet.GetPageCount());
    EXPECT_EQ(2, lTabs->count());
    EXPECT_EQ(1, lSheet.GetActiveIndex());
    // While the sheet is open, removal takes away the tab but neither the window nor the page's
    // link to its sheet.
    EXPECT_EQ(lWindow, lB.GetWidget());
    EXPECT_EQ(&lSheet, lB.GetSheet());

    lLog.clear();
    lSheet.AddPage(&lB);
    EXPECT_TRUE(lLog.empty());  // no second OnInitDialog
    // A page added again goes to the end, giving A, C, B, and does not return to its old index 1.
    EXPECT_EQ(2, lSheet.GetPageIndex(&lB));
    EXPECT_EQ("B", lTabs->tabText(2).toStdString());
    EXPECT_EQ("kept", lB.GetControls().GetText(IDC_VALUE));
    lSheet.PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
  EXPECT_FALSE(lB.HasWindow());
}

TEST(UiPropertySheet, ASheetWithoutPagesRunsAndCloses) {
  PropertySheet lSheet("Empty");
  qvtest::WhileModal([&] {
    // With no page, the index is -1 and the page pointer null; OK then has nobody to ask and
    // closes at once.
    EXPECT_EQ(-1, lSheet.GetActiveIndex());
    EXPECT_EQ(nullptr, lSheet.GetActivePage());
    lSheet.PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet.DoModal());
}

// A sheet that opened without pages grows to fit the first page it gains.
TEST(UiPropertySheet, ASheetGrowsToThePageItGainsWhileOpen) {
  const ControlSpec kTall[] = {{.mId = IDC_VALUE, .mKind = ControlKind::kMultiLineEdit}};
  PropertyPage lTall("Tall", kTall);
  PropertySheet lSheet("Sheet");
  qvtest::WhileModal([&] {
    const QSize lBefore = lSheet.GetWindow()->size();
    lSheet.AddPage(&lTall);
    ASSERT_TRUE(lTall.HasWindow());
    // Qt handles layout changes through posted events, so the new size can be read only after
    // these have run.
    QApplication::processEvents();
    const QSize lAfter = lSheet.GetWindow()->size();
    EXPECT_GT(lAfter.height(), lBefore.height());
    EXPECT_GE(lAfter.height(), lSheet.GetWindow()->sizeHint().height());
    EXPECT_GE(lAfter.width(), lSheet.GetWindow()->sizeHint().width());
    lSheet.PressButton(IDCANCEL);
  });
  EXPECT_EQ(IDCANCEL, lSheet.DoModal());
}

TEST(UiPropertySheet, APageOutlivingItsSheetOrTheOtherWayRound) {
  Log lLog;
  // Both are held by unique_ptr so that the test can choose the order of destruction: first a
  // page, later the sheet.
  auto lSheet = std::make_unique<PropertySheet>("Sheet");
  auto lPage = std::make_unique<RecordingPage>("A", lLog);
  RecordingPage lKept("B", lLog);
  lSheet->AddPage(lPage.get());
  lSheet->AddPage(&lKept);
  // Deleted while the sheet is open: its tab goes with it.
  qvtest::WhileModal([&] {
    // A is the active page at index 0; its destructor must detach it, and B moves up to index 0
    // and becomes active.
    lPage.reset();
    EXPECT_EQ(1, lSheet->GetPageCount());
    EXPECT_EQ(1, lSheet->GetWindow()->findChild<QTabWidget*>()->count());
    EXPECT_EQ(&lKept, lSheet->GetActivePage());
    lSheet->PressButton(IDOK);
  });
  EXPECT_EQ(IDOK, lSheet->DoModal());
  EXPECT_EQ(&lKept, lSheet->GetPage(0));
  lSheet.reset();
  // The sheet's destructor clears the link in the surviving page, which would otherwise dangle.
  EXPECT_EQ(nullptr, lKept.GetSheet());
}
