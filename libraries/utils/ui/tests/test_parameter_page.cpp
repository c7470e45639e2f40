// The parameter repository page over real repositories: the rows by type, the volatile refresh on
// the test clock, the apply pass with its changed marks and refusals, reset to default, and the basic
// and advanced views.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QTest>
#include <map>
#include <qvp/clock.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/timers.h>
#include <set>
#include <string>
#include <vector>

#include "OptionTreeItems.h"
#include "QvParameterRepository.h"
#include "QvParameterRepositoryPage.h"
#include "QvPropertySheet.h"
#include "qv_ui_test.h"

using qvp::ui::ID_APPLY_NOW;
using qvp::ui::IDCANCEL;
using qvp::ui::IDOK;

namespace {

// A repository with every kind of row. Its hooks count the reads of each index, refuse reads of the
// indexes in mRefuseGet, and refuse the values in mRefuseValue (index → values) with a message.
class TestRepository : public QvParameterRepository {
 public:
  explicit TestRepository(const char* aName = "Camera") : QvParameterRepository(QvString(aName), 7) {}

  // The adders share one pattern: append the parameter, add the attributes to it, and return its
  // index, by which the tests address it afterwards.
  uint32_t Text(const char* aName, const char* aDefault, uint32_t aAttributes = 0) {
    AddParameter(QvString(aName), QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString(aDefault));
    return Attribute(aAttributes);
  }
  // Tests that don't care about limits get 0 to 100, so their values should stay inside that
  // range.
  uint32_t Int(const char* aName, int64_t aDefault, uint32_t aAttributes = 0, int64_t aMin = 0,
               int64_t aMax = 100) {
    AddParameter(QvString(aName), QV_PARAMETER_INTEGER, aMin, aMax, QV_PARAMETER_INVALID_VALUE, aDefault);
    return Attribute(aAttributes);
  }
  uint32_t Float(const char* aName, double aDefault, uint32_t aAttributes = 0) {
    AddParameter(QvString(aName), QV_PARAMETER_FLOATING_POINT, 0.0, 1000.0, QV_PARAMETER_INVALID_VALUE,
                 aDefault);
    return Attribute(aAttributes);
  }
  uint32_t Bool(const char* aName, bool aDefault, uint32_t aAttributes = 0) {
    // A bool is kept as an integer from 0 to 1; the explicit int64_t selects the integer overload.
    AddParameter(QvString(aName), QV_PARAMETER_BOOL, int64_t{0}, int64_t{1}, QV_PARAMETER_INVALID_VALUE,
                 int64_t{aDefault});
    return Attribute(aAttributes);
  }
  uint32_t Enum(const char* aName, std::vector<const char*> aTexts, uint32_t aAttributes = 0) {
    AddParameter(QvString(aName), QV_PARAMETER_ENUM, int64_t{0}, int64_t{0}, QV_PARAMETER_INVALID_VALUE,
                 int64_t{0});
    // The index is needed before the texts can be added, since each text is attached to the
    // parameter just appended.
    uint32_t lIndex = GetParameterCount() - 1;
    for (const char* lText : aTexts) AddEnumParameterValueByIndex(lIndex, QvString(lText));
    return Attribute(aAttributes);
  }
  // Lets a test give a parameter limits that its adder would not choose.
  void Range(uint32_t aIndex, int64_t aMin, int64_t aMax) { SetParameterRangeByIndex(aIndex, aMin, aMax); }

  std::map<uint32_t, int> mGets;
  std::set<uint32_t> mRefuseGet;
  std::map<uint32_t, std::set<int64_t>> mRefuseValue;
  std::vector<uint32_t> mStored;

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override {
    // Counted before the refusal, so a read that fails is counted too.
    ++mGets[aIndex];
    if (mRefuseGet.count(aIndex) != 0)
      return SetErrorInfo("Not connected", QV_RESULT_STATE_ERROR, __FILE__, __LINE__, 0);
    // The base class is still asked, so a read that is not refused behaves as in an ordinary
    // repository.
    return QvParameterRepository::OnParameterGet(aIndex, aID, aName);
  }
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override {
    auto lFound = mRefuseValue.find(aIndex);
    // The refusal ignores aTestOnly, so a value is turned down both when the page merely tries it
    // out and when it is stored.
    if (lFound != mRefuseValue.end() && lFound->second.count(aValueI) != 0)
      return SetErrorInfo("Value refused", QV_RESULT_INVALID_ARGUMENT, __FILE__, __LINE__, 0);
    // Trials leave no trace in mStored; it lists the real writes in their order.
    if (!aTestOnly) mStored.push_back(aIndex);
    return QvParameterRepository::OnParameterSet(aIndex, aID, aName, aTestOnly, aValueS, aValueI, aValueD);
  }

 private:
  uint32_t Attribute(uint32_t aAttributes) {
    // Works on the parameter added last, so it must follow an AddParameter call directly. On an
    // empty repository the unsigned count would wrap around.
    uint32_t lIndex = GetParameterCount() - 1;
    // The new attributes are added to those already set instead of replacing them.
    SetAttributesByIndex(lIndex, GetAttributesByIndex(lIndex) | aAttributes);
    return lIndex;
  }
};

constexpr uint32_t kReadOnly = QV_PARAMETER_ATTRIBUTE_READ_ONLY;
constexpr uint32_t kHidden = QV_PARAMETER_ATTRIBUTE_HIDDEN;
constexpr uint32_t kVolatile = QV_PARAMETER_ATTRIBUTE_VOLATILE;
constexpr uint32_t kAdvanced = QV_PARAMETER_ATTRIBUTE_ADVANCED;
constexpr uint32_t kMultiLine = QV_PARAMETER_ATTRIBUTE_MULTILINE;
constexpr uint32_t kHighlighted = QV_PARAMETER_ATTRIBUTE_HIGHLIGHTED;

// Runs the script while the sheet is open; the script closes it.
int RunSheet(QvPropertySheet& aSheet, std::function<void()> aScript) {
  // DoModal blocks until the sheet closes, so the script has to be scheduled beforehand. It must
  // end by pressing a button that closes the sheet, or the test would hang.
  qvtest::WhileModal(std::move(aScript));
  return aSheet.DoModal();
}

// Follows the sibling links, not the visible chain, so rows under a collapsed parent are included.
std::vector<COptionTreeItem*> Children(COptionTreeItem* aParent) {
  std::vector<COptionTreeItem*> lItems;
  for (COptionTreeItem* lItem = aParent->GetChild(); lItem != nullptr; lItem = lItem->GetSibling())
    lItems.push_back(lItem);
  return lItems;
}

// Every row linked in the tree, depth first, as "label" or "label = value".
std::vector<std::string> Rows(QvParameterRepositoryPage& aPage) {
  std::vector<std::string> lRows;
  // The page's tree is two levels deep, repositories and their parameters, so two loops reach
  // every row.
  for (COptionTreeItem* lTop : Children(aPage.GetTree()->GetRootItem())) {
    lRows.push_back(lTop->GetLabelText());
    for (COptionTreeItem* lRow : Children(lTop))
      lRows.push_back(lRow->GetLabelText() + " = " + QvParameterRepositoryPage::GetItemValueText(lRow));
  }
  return lRows;
}

COptionTreeItem* Row(QvParameterRepositoryPage& aPage, const std::string& aLabel) {
  // The first match wins, with a repository row tested before its own parameters, so labels should
  // be unique on the page under test.
  for (COptionTreeItem* lTop : Children(aPage.GetTree()->GetRootItem())) {
    if (lTop->GetLabelText() == aLabel) return lTop;
    for (COptionTreeItem* lRow : Children(lTop))
      if (lRow->GetLabelText() == aLabel) return lRow;
  }
  ADD_FAILURE() << "no row " << aLabel;
  // The failure is recorded, but the caller still gets null and would follow it.
  return nullptr;
}

std::vector<std::string> Labels(const std::vector<COptionTreeItem*>& aItems) {
  std::vector<std::string> lLabels;
  for (COptionTreeItem* lItem : aItems) lLabels.push_back(lItem->GetLabelText());
  return lLabels;
}

void SetSpinner(COptionTreeItem* aRow, int64_t aValue) {
  // Valid for integer rows only, as the cast is unchecked. The value goes straight into the
  // spinner, without the notification that a user's edit would cause.
  static_cast<COptionTreeItemSpinner*>(aRow)->GetSpinner()->SetValue(aValue);
}

// Apply as the user would: a changed page enables the button.
void PressApply(QvPropertySheet& aSheet, QvParameterRepositoryPage& aPage) {
  // SetSpinner leaves the page unaware of the change, so the mark is set by hand.
  aPage.SetModified(true);
  aSheet.PressButton(ID_APPLY_NOW);
}

// Clicks a repository row's expand box.
void ClickExpandBox(QvParameterRepositoryPage& aPage, COptionTreeItem* aRow) {
  COptionTree* lTree = aPage.GetTree();
  lTree->EnsureLayout();
  // The box is in content coordinates and the click in client ones, hence the scroll offset.
  QPoint lPoint = aRow->GetExpandBox().center() - QPoint(0, lTree->GetOrigin().y());
  QTest::mouseClick(lTree->GetList()->viewport(), Qt::LeftButton, {}, lPoint);
}

int64_t IntValue(const QvParameterRepository& aRepository, uint32_t aIndex) {
  // A failed read gives -1, which no test here stores, and marks the test as failed.
  int64_t lValue = -1;
  EXPECT_EQ(QV_RESULT_OK, aRepository.GetParameterByIndex(aIndex, lValue));
  return lValue;
}

}  // namespace

TEST(ParameterPage, RepositoriesWithoutShownParametersAreNotAdded) {
  TestRepository lEmpty("Empty"), lHiddenOnly("Hidden"), lShown("Shown");
  lHiddenOnly.Int("Secret", 1, kHidden);
  lShown.Int("Secret", 1, kHidden);
  lShown.Int("Gain", 1);
  QvParameterRepositoryPage lPage("Device");
  // The answer is 0 whether the repository was added or not.
  EXPECT_EQ(QV_RESULT_OK, lPage.AddParameterRepository(&lEmpty));
  EXPECT_EQ(QV_RESULT_OK, lPage.AddParameterRepository(&lHiddenOnly));
  // Neither an empty repository nor one with hidden parameters only is taken in, and the caller
  // learns that from the count alone.
  EXPECT_EQ(0u, lPage.GetParameterRepositoryCount());
  EXPECT_EQ(QV_RESULT_OK, lPage.AddParameterRepository(&lShown));
  // One visible parameter is enough for the whole repository to be accepted.
  EXPECT_EQ(1u, lPage.GetParameterRepositoryCount());
}

// Only the hidden attribute keeps a repository off the page: one whose visible parameters are all of
// a type no row shows is still added, with its repository row alone.
TEST(ParameterPage, ARepositoryOfUnshownTypesIsStillAdded) {
  class UnknownTypes : public TestRepository {
   public:
    UnknownTypes() : TestRepository("Unknown") {}
    // Every index answers the invalid type, so the page finds no kind of row to build for "Blob".
    uint32_t GetParameterTypeByIndex(uint32_t) const override { return QV_PARAMETER_INVALID; }
  } lUnknown;
  lUnknown.Int("Blob", 1);
  QvParameterRepositoryPage lPage("Device");
  EXPECT_EQ(QV_RESULT_OK, lPage.AddParameterRepository(&lUnknown));
  EXPECT_EQ(1u, lPage.GetParameterRepositoryCount());
  QvPropertySheet lSheet("Parameters");
  lSheet.mAdvanced = true;
  lSheet.AddPage(&lPage);
  RunSheet(lSheet, [&] {
    // "Blob" is missing, but the repository's own row is there.
    EXPECT_EQ((std::vector<std::string>{"Unknown"}), Rows(lPage));
    lSheet.PressButton(IDCANCEL);
  });
}

TEST(ParameterPage, RowsByTypeInTheRepositorysOrder) {
  TestRepository lRepository, lSecond("Lens");
  lRepository.Text("Name", "front");
  lRepository.Text("Notes", "a\nb", kMultiLine);
  lRepository.Int("Secret", 3, kHidden);
  lRepository.Int("Gain", 12, kHighlighted);
  lRepository.Float("Exposure", 5.5, kReadOnly);
  lRepository.Bool("Enabled", true);
  lRepository.Bool("Mirror", false, kAdvanced);
  uint32_t lMode = lRepository.Enum("Mode", {"Off", "On", "Auto", "Burst"});
  // Mode refuses value 2, which is "Auto", so that entry should be missing from its list.
  lRepository.mRefuseValue[lMode] = {2};
  uint32_t lUnset = lRepository.Enum("Trigger", {"Free", "Line", "Soft"});
  lRepository.mRefuseValue[lUnset] = {1};
  lRepository.SetParameterByIndex(lUnset, int64_t{1}, true);
  // Stored past the hook: the current value is one the list does not offer.
  lRepository.mRefuseValue[lUnset] = {};
  lRepository.SetParameterByIndex(lUnset, int64_t{1});
  // Refused again before the page is built, so "Line" is not offered while 1 remains the stored
  // value. That is how the row comes to show no text.
  lRepository.mRefuseValue[lUnset] = {1};
  lSecond.Int("Focus", 40);

  QvParameterRepositoryPage lPage("Device");
  lPage.AddParameterRepository(&lRepository);
  lPage.AddParameterRepository(&lSecond);
  QvPropertySheet lSheet("Parameters");
  // Without this the sheet would open in the basic view, and "Mirror" would be missing.
  lSheet.mAdvanced = true;
  lSheet.AddPage(&lPage);
  RunSheet(lSheet, [&] {
    EXPECT_EQ(QV_PAGE_TREE_ID, lPage.GetTree()->GetCtrlId());
    EXPECT_EQ(OTO_SHOWINFO | OTO_DEFAULTINFOTEXT | OTO_SHADEMARGIN | OTO_SHADEROOTITEMS | OTO_NOTIFY,
              lPage.GetTree()->GetTreeOptions());
    // Rows keep the order in which the parameters were added, and the hidden "Secret" leaves no
    // gap. Floating point values show six decimals, bools TRUE or FALSE, and Trigger's value is
    // empty because its list lacks the stored one.
    EXPECT_EQ((std::vector<std::string>{"Camera", "Name = front", "Notes = a\nb", "Gain = 12",
                                        "Exposure = 5.500000", "Enabled = TRUE", "Mirror = FALSE",
                                        "Mode = Off", "Trigger = ", "Lens", "Focus = 40"}),
              Rows(lPage));
    EXPECT_TRUE(Row(lPage, "Camera")->IsExpanded());
    // Only the first repository starts out expanded.
    EXPECT_FALSE(Row(lPage, "Lens")->IsExpanded());
    EXPECT_TRUE(dynamic_cast<COptionTreeItemEdit*>(Row(lPage, "Notes"))->GetOption(EDITOPT_MULTILINE));
    // A multi-line row is made taller than the usual single line.
    EXPECT_EQ(75, Row(lPage, "Notes")->GetItemHeight());
    EXPECT_FALSE(dynamic_cast<COptionTreeItemEdit*>(Row(lPage, "Name"))->GetOption(EDITOPT_MULTILINE));
    EXPECT_TRUE(Row(lPage, "Gain")->GetHighlighted());
    EXPECT_TRUE(Row(lPage, "Exposure")->GetReadOnly());
    EXPECT_TRUE(Row(lPage, "Mirror")->GetAdvanced());
    auto* lCombo = dynamic_cast<COptionTreeItemComboBox*>(Row(lPage, "Mode"));
    ASSERT_NE(nullptr, lCombo);
    ASSERT_EQ(3, lCombo->GetCount());
    EXPECT_EQ("Burst", lCombo->GetComboBox()->itemText(2).toStdString());
    // "Burst" sits at position 2 because "Auto" was left out, but it carries its true value 3.
    // Code that took the position for the value would store the wrong one.
    EXPECT_EQ(3, lCombo->GetItemData(2));
    EXPECT_EQ(1024, lCombo->GetDropDownHeight());
    lSheet.PressButton(IDCANCEL);
  });
}

TEST(ParameterPage, TheTimerVisitsOneVolatileRowATick) {
  // The interval shrinks as rows are added, so that one row a tick still gets round: up to 4 rows
  // use 250 ms, 5 to 9 use 100 ms, and 10 use 50 ms.
  struct Case {
    int mRows;
    int mInterval;  // 0: no timer
  } const kCases[] = {
      {.mRows = 0, .mInterval = 0},   {.mRows = 1, .mInterval = 250}, {.mRows = 4, .mInterval = 250},
      {.mRows = 5, .mInterval = 100}, {.mRows = 9, .mInterval = 100}, {.mRows = 10, .mInterval = 50},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mRows);
    qvp::TestClock lClock;
    // The test clock has to be in place before the page starts its timer, and the line below makes
    // the timers run on it as well.
    qvp::ScopedClock lUse(lClock);
    qvp::ui::ScopedClockTimers lOnClock;
    TestRepository lRepository;
    // This takes index 0 and is not volatile, so the sensors are indexes 1 to mRows, and a read of
    // 0 would show up in the order.
    lRepository.Int("Steady", 1);
    for (int i = 0; i < lCase.mRows; ++i)
      lRepository.Int(("Sensor " + std::to_string(i)).c_str(), i, kVolatile);
    QvParameterRepositoryPage lPage("Device");
    lPage.AddParameterRepository(&lRepository);
    QvPropertySheet lSheet("Parameters");
    lSheet.AddPage(&lPage);
    RunSheet(lSheet, [&] {
      EXPECT_EQ(static_cast<size_t>(lCase.mRows), lPage.GetVolatileItems().size());
      // Building the rows has read each value once; only the reads made by the timer are of
      // interest from here on.
      lRepository.mGets.clear();
      if (lCase.mInterval == 0) {
        lClock.AdvanceMs(1000);
        EXPECT_TRUE(lRepository.mGets.empty());
      } else {
        // One millisecond short of the interval nothing may be read. The first pass of the loop
        // adds the missing one.
        lClock.AdvanceMs(lCase.mInterval - 1);
        EXPECT_TRUE(lRepository.mGets.empty());
        // Each tick reloads the next row, in index order, wrapping after the last.
        std::vector<uint32_t> lOrder;
        // One tick more than there are rows, to see the wrap. Four rows give 1, 2, 3, 4, 1.
        for (int i = 0; i <= lCase.mRows; ++i) {
          lRepository.mGets.clear();
          lClock.AdvanceMs(i == 0 ? 1 : lCase.mInterval);
          // The map has one entry per index read, so its size of 1 means the tick touched a single
          // parameter.
          ASSERT_EQ(1u, lRepository.mGets.size());
          lOrder.push_back(lRepository.mGets.begin()->first);
        }
        EXPECT_EQ(1u, lOrder.front());
        EXPECT_EQ(1u, lOrder.back());
        EXPECT_EQ(static_cast<uint32_t>(lCase.mRows), lOrder[lCase.mRows - 1]);
      }
      lSheet.PressButton(IDCANCEL);
    });
  }
}

TEST(ParameterPage, ExpandingAndCollapsingChangeTheRefreshedRows) {
  TestRepository lFirst("First"), lSecond("Second");
  lFirst.Int("A", 1, kVolatile);
  lFirst.Int("B", 2);
  lSecond.Int("C", 3, kVolatile);
  lSecond.Int("D", 4, kVolatile);
  QvParameterRepositoryPage lPage("Device");
  // The list's order decides the refresh order, whatever the repositories' addresses.
  lPage.AddParameterRepository(&lSecond);
  // Second was added before First, so it is the expanded one, and its rows come first in the
  // refresh list.
  lPage.AddParameterRepository(&lFirst);
  QvPropertySheet lSheet("Parameters");
  lSheet.AddPage(&lPage);
  RunSheet(lSheet, [&] {
    // Only volatile rows of expanded repositories are refreshed, so A has to wait although it is
    // volatile.
    EXPECT_EQ((std::vector<std::string>{"C", "D"}), Labels(lPage.GetVolatileItems()));
    ClickExpandBox(lPage, Row(lPage, "First"));
    EXPECT_TRUE(Row(lPage, "First")->IsExpanded());
    // A joins after C and D, following the page's order. B stays out because it is not volatile.
    EXPECT_EQ((std::vector<std::string>{"C", "D", "A"}), Labels(lPage.GetVolatileItems()));
    ClickExpandBox(lPage, Row(lPage, "Second"));
    // Collapsing Second takes its rows out again at once.
    EXPECT_EQ((std::vector<std::string>{"A"}), Labels(lPage.GetVolatileItems()));
    lSheet.PressButton(IDCANCEL);
  });
}

TEST(ParameterPage, TheTimerLeavesARowBeingEditedAlone) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  qvp::ui::ScopedClockTimers lOnClock;
  TestRepository lRepository;
  uint32_t lLevel = lRepository.Int("Level", 5, kVolatile);
  QvParameterRepositoryPage lPage("Device");
  lPage.AddParameterRepository(&lRepository);
  QvPropertySheet lSheet("Parameters");
  lSheet.AddPage(&lPage);
  RunSheet(lSheet, [&] {
    COptionTreeItem* lRow = Row(lPage, "Level");
    // Stored behind the page's back, so the row can learn of it only from the timer.
    lRepository.SetParameterByIndex(lLevel, int64_t{7});
    lClock.AdvanceMs(250);
    // Index 0 is the repository row, which makes 1 the first parameter.
    EXPECT_EQ("Level = 7", Rows(lPage)[1]);
    // Activation marks the row as being edited, and the refresh goes by that mark.
    lRow->Activate();
    SetSpinner(lRow, 42);
    lRepository.SetParameterByIndex(lLevel, int64_t{8});
    lClock.AdvanceMs(250);
    // A tick has passed, but the 42 typed in must not be replaced by the repository's 8.
    EXPECT_EQ("Level = 42", Rows(lPage)[1]);
    lRow->Commit();
    lClock.AdvanceMs(250);
    // Committing ends the edit without writing to the repository, so the next tick shows 8 and the
    // 42 is lost.
    EXPECT_EQ("Level = 8", Rows(lPage)[1]);
    lSheet.PressButton(IDCANCEL);
  });
}

TEST(ParameterPage, TheChangedMarkDecidesWhoseValueWinsAtApply) {
  TestRepository lRepository;
  uint32_t lEarly = lRepository.Int("Early", 1);
  uint32_t lLate = lRepository.Int("Late", 1);
  uint32_t lMine = lRepository.Int("Mine", 1);
  // Stored by someone else before the page was built; nobody has asked about it yet.
  lRepository.SetParameterByIndex(lEarly, int64_t{20});
  QvParameterRepositoryPage lPage("Device");
  lPage.AddParameterRepository(&lRepository);
  QvPropertySheet lSheet("Parameters");
  lSheet.AddPage(&lPage);
  RunSheet(lSheet, [&] {
    // All three rows get the same edit, so only the marks can explain different results.
    for (const char* lLabel : {"Early", "Late", "Mine"}) SetSpinner(Row(lPage, lLabel), 30);
    // Changed while the page is open, after the row has been edited.
    lRepository.SetParameterByIndex(lLate, int64_t{40});
    PressApply(lSheet, lPage);
    EXPECT_EQ(20, IntValue(lRepository, lEarly));
    EXPECT_EQ(40, IntValue(lRepository, lLate));
    EXPECT_EQ(30, IntValue(lRepository, lMine));
    // Where the repository won, the row takes over its value, and the user's 30 disappears from
    // the display.
    EXPECT_EQ((std::vector<std::string>{"Camera", "Early = 20", "Late = 40", "Mine = 30"}), Rows(lPage));
    // The page's own write left no mark behind.
    EXPECT_FALSE(lRepository.HasParameterChangedByIndex(lMine));
    // The user's edit takes effect at a later apply.
    SetSpinner(Row(lPage, "Early"), 30);
    // The first apply used up the mark on "Early", so this time the row's 30 is written.
    PressApply(lSheet, lPage);
    EXPECT_EQ(30, IntValue(lRepository, lEarly));
    lSheet.PressButton(IDOK);
  });
}

TEST(ParameterPage, ARefusedValueStopsThePassAndKeepsTheSheetOpenOnIt) {
  // Collects the message boxes; a real one would wait for an answer.
  qvp::ui::ScriptedMessageBoxes lBoxes;
  TestRepository lFirst("First"), lSecond("Second");
  uint32_t lBefore = lFirst.Int("Before", 1);
  lFirst.Int("Pulse", 1, kVolatile);
  uint32_t lBad = lSecond.Int("Bad", 1);
  lSecond.Int("Tick", 1, kVolatile);
  uint32_t lAfter = lSecond.Int("After", 1);
  // 13 lies within the range of 0 to 100, so the refusal comes from the hook and not from the
  // limits.
  lSecond.mRefuseValue[lBad] = {13};
  QvParameterRepositoryPage lOther("Other"), lPage("Device");
  TestRepository lOtherRepository("Elsewhere");
  lOtherRepository.Int("X", 1);
  lOther.AddParameterRepository(&lOtherRepository);
  lPage.AddParameterRepository(&lFirst);
  lPage.AddParameterRepository(&lSecond);
  QvPropertySheet lSheet("Parameters");
  lSheet.AddPage(&lOther);
  lSheet.AddPage(&lPage);
  EXPECT_EQ(IDOK, RunSheet(lSheet, [&] {
              // The failing row starts out hidden under a collapsed repository, so the page has to
              // open it.
              EXPECT_FALSE(Row(lPage, "Second")->IsExpanded());
              SetSpinner(Row(lPage, "Before"), 5);
              SetSpinner(Row(lPage, "Bad"), 13);
              SetSpinner(Row(lPage, "After"), 6);
              // The other page is in front when OK is pressed, so the sheet also has to switch to
              // the page that failed.
              lSheet.SetActivePage(&lOther);
              lSheet.PressButton(IDOK);
              // Still open, on the failing row, which shows.
              ASSERT_NE(nullptr, lSheet.GetWindow());
              EXPECT_EQ(&lPage, lSheet.GetActivePage());
              EXPECT_EQ(Row(lPage, "Bad"), lPage.GetTree()->GetFocusedItem());
              EXPECT_TRUE(Row(lPage, "Second")->IsExpanded());
              ASSERT_EQ(1u, lBoxes.mShown.size());
              EXPECT_EQ("Value refused", lBoxes.mShown[0].mText);
              // Values written before the refusal stay written; nothing is rolled back.
              EXPECT_EQ(5, IntValue(lFirst, lBefore));
              // The pass stopped at "Bad", so the row after it was not reached.
              EXPECT_EQ(1, IntValue(lSecond, lAfter));
              EXPECT_TRUE(lSheet.GetButton(ID_APPLY_NOW)->isEnabled());
              // The failing repository's volatile rows are refreshed again, with the others shown.
              EXPECT_EQ((std::vector<std::string>{"Pulse", "Tick"}), Labels(lPage.GetVolatileItems()));
              // Only the refused value is corrected. "After" still holds its 6, which the second
              // pass then stores.
              SetSpinner(Row(lPage, "Bad"), 14);
              lSheet.PressButton(IDOK);
            }));
  EXPECT_EQ(14, IntValue(lSecond, lBad));
  EXPECT_EQ(6, IntValue(lSecond, lAfter));
}

TEST(ParameterPage, RowsNobodyGaveAValueAreNotWritten) {
  qvp::ui::ScriptedMessageBoxes lBoxes;
  TestRepository lRepository;
  uint32_t lUnlisted = lRepository.Enum("Unlisted", {"Free", "Line"});
  lRepository.SetParameterByIndex(lUnlisted, int64_t{1});
  // Asking clears the change mark. Left pending, it would be enough to keep the row from being
  // written, and the test would prove nothing about the missing list entry.
  lRepository.HasParameterChangedByIndex(lUnlisted);
  lRepository.mRefuseValue[lUnlisted] = {1};
  uint32_t lUnread = lRepository.Int("Generator", 3);
  // The read fails while the page is built, so the row has no value to show.
  lRepository.mRefuseGet = {lUnread};
  // Only the texts end the walk over a maximum no loop could reach.
  uint32_t lHuge = lRepository.Enum("Huge", {"A", "B"});
  // The range claims far more values than the two texts, so a walk up to the maximum would not
  // finish.
  lRepository.Range(lHuge, 0, INT64_MAX);
  QvParameterRepositoryPage lPage("Device");
  lPage.AddParameterRepository(&lRepository);
  QvPropertySheet lSheet("Parameters");
  lSheet.AddPage(&lPage);
  RunSheet(lSheet, [&] {
    EXPECT_EQ((std::vector<std::string>{"Camera", "Unlisted = ", "Generator = ", "Huge = A"}), Rows(lPage));
    // Reads work again before the apply, so only the row's missing value can keep "Generator" from
    // being written.
    lRepository.mRefuseGet.clear();
    // Drops the writes made while preparing the repository.
    lRepository.mStored.clear();
    PressApply(lSheet, lPage);
    EXPECT_TRUE(lBoxes.mShown.empty());
    // "Huge" is the only row with a value and is written although nobody edited it.
    EXPECT_EQ(std::vector<uint32_t>{lHuge}, lRepository.mStored);
    // Once the user gives it a value, it is written.
    SetSpinner(Row(lPage, "Generator"), 9);
    // The spinner alone does not tell the page anything. This notification is what marks the row
    // as having a value.
    lPage.OnTreeNotify(lPage.GetTree(), OTN_ITEM_CHANGED, Row(lPage, "Generator"));
    PressApply(lSheet, lPage);
    EXPECT_EQ(9, IntValue(lRepository, lUnread));
    lSheet.PressButton(IDCANCEL);
  });
}

TEST(ParameterPage, ResetToDefaultChangesOnlyTheRowUntilApplied) {
  TestRepository lRepository;
  uint32_t lGain = lRepository.Int("Gain", 10);
  lRepository.Bool("Fixed", true, kReadOnly);
  lRepository.SetParameterByIndex(lGain, int64_t{50});
  // Clears the mark left by the store above, so the repository holds 50 with no change pending.
  lRepository.HasParameterChangedByIndex(lGain);
  QvParameterRepositoryPage lPage("Device");
  lPage.AddParameterRepository(&lRepository);
  QvPropertySheet lSheet("Parameters");
  lSheet.AddPage(&lPage);
  EXPECT_EQ(IDCANCEL, RunSheet(lSheet, [&] {
              // Tells the page which row is meant; the reset command carries no item.
              lPage.OnTreeNotify(lPage.GetTree(), OTN_SELECTION_CHANGED, Row(lPage, "Gain"));
              lPage.OnTreeCommand(lPage.GetTree(), ID_OT_RESETDEFAULT);
              EXPECT_EQ("Gain = 10", Rows(lPage)[1]);
              // The reset counts as an edit in progress, so the row is left activated.
              EXPECT_TRUE(Row(lPage, "Gain")->IsActivated());
              EXPECT_TRUE(lSheet.GetButton(ID_APPLY_NOW)->isEnabled());
              // The default of 10 is in the row alone; the repository is written at apply.
              EXPECT_EQ(50, IntValue(lRepository, lGain));
              lPage.OnTreeCommand(lPage.GetTree(), ID_OT_SHOWHIDEINFO);
              // The same command handler also toggles the information panel.
              EXPECT_FALSE(lPage.GetTree()->IsInfoWindowVisible());
              lSheet.PressButton(IDCANCEL);
            }));
  // Cancelling discards the reset.
  EXPECT_EQ(50, IntValue(lRepository, lGain));
}

TEST(ParameterPage, BasicModeHidesAdvancedRowsAndDropsAPageWithNothingElse) {
  TestRepository lRepository, lExpert("Expert");
  lRepository.Int("Gain", 1);
  lRepository.Int("Offset", 1, kAdvanced);
  lExpert.Int("Deep", 1, kAdvanced);
  QvParameterRepositoryPage lPage("Device"), lExpertPage("Expert");
  lPage.AddParameterRepository(&lRepository);
  lPage.AddParameterRepository(&lExpert);
  lExpertPage.AddParameterRepository(&lExpert);
  QvPropertySheet lSheet("Parameters");
  // Puts the check box on the sheet by which the user switches between the two views.
  lSheet.mAdvancedSwitch = true;
  lSheet.AddPage(&lPage);
  lSheet.AddPage(&lExpertPage);
  auto lShown = [&] {
    std::vector<std::string> lTitles;
    // Counts the pages as the sheet has them now, so a page dropped in the basic view is missing
    // here.
    for (int i = 0; i < lSheet.GetPageCount(); ++i) lTitles.push_back(lSheet.GetPage(i)->GetTitle());
    return lTitles;
  };
  const std::vector<std::string> kAll{"Camera", "Gain = 1", "Offset = 1", "Expert", "Deep = 1"};
  // Opens the same sheet twice, so rows and pages must also be rebuilt properly after it was
  // closed.
  for (int lRun = 0; lRun < 2; ++lRun) {
    RunSheet(lSheet, [&] {
      // The check box, like other controls, is found by its id as object name.
      QCheckBox* lCheck = lSheet.GetWindow()->findChild<QCheckBox*>(QString::number(IDC_SHOW_ADVANCED));
      ASSERT_NE(nullptr, lCheck);
      for (int lToggle = 0; lToggle < 2; ++lToggle) {
        // "Expert" has only advanced parameters, so its repository row goes as well, and the page
        // that shows nothing else is dropped from the sheet.
        EXPECT_EQ((std::vector<std::string>{"Camera", "Gain = 1"}), Rows(lPage));
        EXPECT_EQ(std::vector<std::string>{"Device"}, lShown());
        lCheck->click();
        EXPECT_EQ(kAll, Rows(lPage));
        EXPECT_EQ((std::vector<std::string>{"Device", "Expert"}), lShown());
        // Back to the basic view, so the next round, and the next run, start from the state
        // checked above.
        lCheck->click();
      }
      lSheet.PressButton(IDCANCEL);
    });
  }
}
