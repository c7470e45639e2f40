// The property tree without a window: the item tree and its notifications, walks, divider, focus
// moves, hit tests and the geometry of the layout pass, with labels measured at a fixed pitch.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OptionTree.h"

namespace {

// Six pixels a character, 13 a line.
class FixedMetrics : public OptionTreeTextMetrics {
 public:
  // The pitch counts bytes, not characters, so a two-byte "é" measures 12, and bold text is as
  // wide as plain text.
  int TextWidth(std::string_view aText, bool) const override { return 6 * static_cast<int>(aText.size()); }
  int TextHeight(bool) const override { return 13; }
};

// Trees are given its address, so it lives at namespace scope and outlasts the tree of each test.
const FixedMetrics kMetrics;

// A plain function over the same pitch, so that FitLabelText can take it as its measuring
// function.
int Width(std::string_view aText) { return kMetrics.TextWidth(aText, false); }

// Records the notifications; answers aAnswer for one code.
class Recorder : public OptionTreeListener {
 public:
  intptr_t OnTreeNotify(COptionTree*, int aCode, COptionTreeItem* aItem) override {
    // The pointer is kept for comparing only: once the item has been deleted it must not be
    // followed.
    mHeard.emplace_back(aCode, aItem);
    // Deleted items are gone after the call: keep the label.
    mLabels.emplace_back(aCode, aItem != nullptr ? aItem->GetLabelText() : "(none)");
    // A non-zero answer is the veto. The call has been recorded by then, so a cancelled
    // notification still shows up in both lists.
    return aCode == mCancelCode ? 1 : 0;
  }
  std::vector<std::pair<int, COptionTreeItem*>> mHeard;
  std::vector<std::pair<int, std::string>> mLabels;
  int mCancelCode = 0;
};

// Counts what the tree calls on its items.
class CountingItem : public COptionTreeItem {
 public:
  explicit CountingItem(std::string aLabel = "Item") { SetLabelText(std::move(aLabel)); }
  // These overrides count without calling the base class, so committing and activating need no
  // editor control.
  void CommitEditor() override { ++mCommits; }
  void RefreshEditor() override { ++mRefreshes; }
  void ShowEditor() override { ++mShows; }
  int mCommits = 0;
  int mRefreshes = 0;
  int mShows = 0;
};

// A tree 300 x 400 without information panel, notifying a recorder.
struct TreeFixture {
  // Nothing calls Create here: the size and the text metrics are enough for the layout. The
  // listener is set before any row exists, so insertions are heard too, and a test that is not
  // interested in them clears the recorder first.
  TreeFixture() {
    mTree.SetTextMetrics(&kMetrics);
    mTree.ResizeAllWindows(300, 400);
    mTree.SetNotify(true, &mRecorder);
  }
  // The tree takes over the new item, so tests don't delete it. A null parent puts the row at the
  // top level, directly under the root item.
  CountingItem* Add(const char* aLabel, COptionTreeItem* aParent = nullptr) {
    auto* lItem = new CountingItem(aLabel);
    mTree.InsertItem(lItem, aParent);
    return lItem;
  }
  // Declared before the tree and therefore destroyed after it, because the tree holds a pointer to
  // it.
  Recorder mRecorder;
  COptionTree mTree;
};

std::vector<std::string> Labels(const Recorder& aRecorder, int aCode) {
  std::vector<std::string> lLabels;
  for (const auto& [lCode, lLabel] : aRecorder.mLabels) {
    if (lCode == aCode) lLabels.push_back(lLabel);
  }
  return lLabels;
}

}  // namespace

TEST(OptionTree, ControlIdsCountFromOneAndAgainAfterDeleteAll) {
  TreeFixture lFix;
  // Inserting null answers null and has no side effects: nothing is notified and the root stays
  // childless.
  EXPECT_EQ(nullptr, lFix.mTree.InsertItem(nullptr));
  EXPECT_TRUE(lFix.mRecorder.mHeard.empty());
  EXPECT_EQ(nullptr, lFix.mTree.GetRootItem()->GetChild());
  std::vector<uint32_t> lIds;
  for (const char* lLabel : {"A", "B", "C"}) lIds.push_back(lFix.Add(lLabel)->GetCtrlId());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), lIds);
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), Labels(lFix.mRecorder, OTN_ITEM_INSERTED));
  lFix.mTree.DeleteAllItems();
  // Numbering after DeleteAllItems resumes at 2, where a fresh tree starts at 1. The three ids
  // given before do not count on to 4.
  EXPECT_EQ(2u, lFix.Add("D")->GetCtrlId());
  // An id the item brought along is kept, and a second one is ignored.
  auto* lOwnId = new CountingItem("E");
  lOwnId->SetCtrlId(77);
  // The first id set wins, so the item is inserted, and found, as 77.
  lOwnId->SetCtrlId(78);
  lFix.mTree.InsertItem(lOwnId);
  EXPECT_EQ(77u, lOwnId->GetCtrlId());
  EXPECT_EQ(lOwnId, lFix.mTree.FindItem(77));
}

TEST(OptionTree, DeletionNotifiesInPreOrderAndClearsTheFocus) {
  TreeFixture lFix;
  CountingItem* lA = lFix.Add("A");
  CountingItem* lB = lFix.Add("B", lA);
  lFix.Add("C", lB);
  lFix.Add("D", lA);
  CountingItem* lE = lFix.Add("E");
  // The focus sits on B, inside the subtree about to go, so deleting its parent A has to clear it.
  // Setting it sends a notification, which is why the recorder is cleared only afterwards.
  lFix.mTree.SetFocusedItem(lB);
  lFix.mRecorder.mHeard.clear();
  lFix.mRecorder.mLabels.clear();
  lFix.mTree.DeleteItem(lA);
  // Parents are reported before their children, A, B, C, D, and while the item can still be read,
  // since the recorder copies its label during the call.
  EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), Labels(lFix.mRecorder, OTN_ITEM_DELETED));
  EXPECT_EQ(nullptr, lFix.mTree.GetFocusedItem());
  // E was A's sibling and moves up to be the root's first child, so the chain is relinked after
  // the deletion.
  EXPECT_EQ(lE, lFix.mTree.GetRootItem()->GetChild());
  lFix.mRecorder.mHeard.clear();
  lFix.mRecorder.mLabels.clear();
  lFix.mTree.DeleteAllItems();
  // DeleteAllItems announces itself once with a null item before it reports the rows that are
  // left.
  EXPECT_EQ((std::vector<std::string>{"(none)", "E"}), Labels(lFix.mRecorder, OTN_ITEM_DELETED));
}

TEST(OptionTree, EnumItemsSkipsTheRootAndASubtreeRefused) {
  TreeFixture lFix;
  CountingItem* lA = lFix.Add("A");
  lFix.Add("A1", lA);
  lFix.Add("B");
  // The visitor captures nothing, so what it sees goes to a static, which must be cleared before
  // each walk.
  static std::vector<std::string> sSeen;
  sSeen.clear();
  auto lVisit = [](COptionTree*, COptionTreeItem* aItem, intptr_t aRefuse) {
    sSeen.push_back(aItem->GetLabelText());
    // The extra argument carries a C string through an integer. The std::string on the left makes
    // this compare the characters, not the addresses.
    return aItem->GetLabelText() != reinterpret_cast<const char*>(aRefuse);
  };
  EXPECT_TRUE(lFix.mTree.EnumItems(lFix.mTree.GetRootItem(), lVisit, reinterpret_cast<intptr_t>("")));
  EXPECT_EQ((std::vector<std::string>{"A", "A1", "B"}), sSeen);
  sSeen.clear();
  // A is still visited, since refusing happens in its own visit. A1 below it is skipped, the walk
  // goes on with B, and the overall answer becomes false.
  EXPECT_FALSE(lFix.mTree.EnumItems(lFix.mTree.GetRootItem(), lVisit, reinterpret_cast<intptr_t>("A")));
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), sSeen);
  // A missing start item or a missing visitor also answers false.
  EXPECT_FALSE(lFix.mTree.EnumItems(nullptr, lVisit, 0));
  EXPECT_FALSE(lFix.mTree.EnumItems(lA, nullptr, 0));
}

TEST(OptionTree, FindItemLastMatchWinsAndASubtreeOfAMatchIsNotSearched) {
  TreeFixture lFix;
  auto lWithId = [&](const char* aLabel, uint32_t aId, COptionTreeItem* aParent) {
    auto* lItem = new CountingItem(aLabel);
    // The id has to be set before the insertion, otherwise the tree would hand out one of its own.
    lItem->SetCtrlId(aId);
    lFix.mTree.InsertItem(lItem, aParent);
    return lItem;
  };
  CountingItem* lFirst = lWithId("first", 50, nullptr);
  lWithId("inside first", 50, lFirst);
  CountingItem* lLast = lWithId("last", 50, nullptr);
  // Three rows share id 50. The search does not stop at the first hit, so the later top-level row
  // is returned.
  EXPECT_EQ(lLast, lFix.mTree.FindItem(50));
  EXPECT_EQ(nullptr, lFix.mTree.FindItem(51));
}

TEST(OptionTree, SetDividerClampsToTheClient) {
  struct Case {
    int mWidth;
    int mX;
    int mExpected;
  } const kCases[] = {
      {.mWidth = 300, .mX = 5, .mExpected = 16},
      {.mWidth = 300, .mX = 290, .mExpected = 284},
      {.mWidth = 300, .mX = 150, .mExpected = 150},
      {.mWidth = 20, .mX = 100, .mExpected = 4},
  };
  // The limits are 16 from either edge: at width 300, 5 becomes 16 and 290 becomes 284. At width
  // 20 the two limits cross and the upper one wins, 20 - 16 = 4, although that is below 16.
  for (const Case& lCase : kCases) {
    // A new tree for each case, so that the starting position of 150 can be checked before any
    // size is set.
    COptionTree lTree;
    EXPECT_EQ(150, lTree.GetDivider());
    lTree.ResizeAllWindows(lCase.mWidth, 200);
    lTree.SetDivider(lCase.mX);
    EXPECT_EQ(lCase.mExpected, lTree.GetDivider()) << lCase.mWidth << " " << lCase.mX;
  }
}

TEST(OptionTree, FocusNextFromNothingAndOnTheLastRow) {
  TreeFixture lFix;
  CountingItem* lCat = lFix.Add("Cat");
  lCat->Expand(true);
  CountingItem* lA = lFix.Add("A", lCat);
  CountingItem* lB = lFix.Add("B", lCat);
  lFix.mRecorder.mHeard.clear();
  lFix.mRecorder.mLabels.clear();
  // Without a focus, "next" means the first visible row.
  EXPECT_EQ(lCat, lFix.mTree.FocusNext());
  EXPECT_EQ(lCat, lFix.mTree.GetFocusedItem());
  EXPECT_EQ((std::vector<std::string>{"Cat"}), Labels(lFix.mRecorder, OTN_SELECTION_CHANGED));
  EXPECT_EQ(lA, lFix.mTree.FocusNext());
  EXPECT_TRUE(lA->IsSelected());
  EXPECT_FALSE(lCat->IsSelected());
  EXPECT_EQ(lB, lFix.mTree.FocusNext());
  lFix.mRecorder.mHeard.clear();
  lFix.mRecorder.mLabels.clear();
  // On the last row the answer is null, but the focus stays where it was and nobody is notified.
  EXPECT_EQ(nullptr, lFix.mTree.FocusNext());
  EXPECT_EQ(lB, lFix.mTree.GetFocusedItem());
  EXPECT_TRUE(lFix.mRecorder.mHeard.empty());
  EXPECT_EQ(lA, lFix.mTree.FocusPrev());
  EXPECT_EQ(lCat, lFix.mTree.FocusFirst());
  EXPECT_EQ(lB, lFix.mTree.FocusLast());
}

TEST(OptionTree, SendNotifyAnswersZeroWithoutATargetAndDropsOtherCodes) {
  TreeFixture lFix;
  lFix.mRecorder.mCancelCode = OTN_ITEM_EXPANDING;
  // The listener's answer is handed back to the caller, and a null item is allowed.
  EXPECT_EQ(1, lFix.mTree.SendNotify(OTN_ITEM_EXPANDING, nullptr));
  // Stopped before the listener, as the count of one at the end of the test proves.
  EXPECT_EQ(0, lFix.mTree.SendNotify(-2, nullptr));  // a click code of the list
  lFix.mTree.SetNotify(false, &lFix.mRecorder);
  EXPECT_EQ(0, lFix.mTree.SendNotify(OTN_ITEM_EXPANDING, nullptr));
  lFix.mTree.SetNotify(true, nullptr);
  EXPECT_EQ(0, lFix.mTree.SendNotify(OTN_ITEM_EXPANDING, nullptr));
  // Of the four calls only the first reached the recorder: the others had a foreign code,
  // notifications switched off, or no listener.
  EXPECT_EQ(1u, lFix.mRecorder.mHeard.size());
}

TEST(OptionTree, LayoutGivesTheRowsGeometry) {
  TreeFixture lFix;
  CountingItem* lCat = lFix.Add("Category");
  CountingItem* lA = lFix.Add("Alpha", lCat);
  CountingItem* lB = lFix.Add("Beta", lA);
  CountingItem* lC = lFix.Add("Gamma", lCat);
  lCat->Expand(true);
  lA->Expand(true);
  lFix.mTree.LayOutRows(nullptr);
  std::vector<COptionTreeItem*> lChain;
  // The visible chain is in display order, with Beta between its parent Alpha and Alpha's sibling
  // Gamma.
  for (COptionTreeItem* lRow = lFix.mTree.GetVisibleList(); lRow != nullptr; lRow = lRow->GetNextVisible()) {
    lChain.push_back(lRow);
  }
  EXPECT_EQ((std::vector<COptionTreeItem*>{lCat, lA, lB, lC}), lChain);
  // Rows are 21 high, so they start at 0, 21, 42 and 63. Beta is indented by 16 because its parent
  // is an ordinary row, and only the two rows with children have an expand box, 5 below the row's
  // top.
  struct Case {
    COptionTreeItem* mItem;
    QPoint mLocation;
    QRect mExpandBox;
  } const kCases[] = {
      {.mItem = lCat, .mLocation = {0, 0}, .mExpandBox = {4, 5, 8, 8}},
      {.mItem = lA, .mLocation = {0, 21}, .mExpandBox = {4, 26, 8, 8}},  // not indented under a category
      {.mItem = lB, .mLocation = {16, 42}, .mExpandBox = {}},
      {.mItem = lC, .mLocation = {0, 63}, .mExpandBox = {}},
  };
  for (const Case& lCase : kCases) {
    const std::string& lLabel = lCase.mItem->GetLabelText();
    EXPECT_EQ(lCase.mLocation, lCase.mItem->GetLocation()) << lLabel;
    EXPECT_EQ(lCase.mExpandBox, lCase.mItem->GetExpandBox()) << lLabel;
    // The value starts 5 right of the divider and ends a pixel above the row's bottom line.
    EXPECT_EQ(QRect(155, lCase.mLocation.y(), 145, 20), lCase.mItem->GetAttribRect()) << lLabel;
    // The label starts 21 right of the row's own x, so Beta's is at 16 + 21 = 37 and is 4 * 6 = 24
    // wide.
    EXPECT_EQ(QRect(lCase.mLocation.x() + 21, lCase.mLocation.y(), Width(lLabel), 13),
              lCase.mItem->GetLabelRect())
        << lLabel;
  }
  // With the list scrolled, rectangles are in client coordinates, the expand box in content ones.
  lFix.mTree.SetScrollOffset(21);
  lFix.mTree.EnsureLayout();
  EXPECT_EQ(QRect(155, 0, 145, 20), lA->GetAttribRect());
  EXPECT_EQ(QRect(4, 26, 8, 8), lA->GetExpandBox());
  // The point is in client coordinates: y 7 plus the offset of 21 is 28, inside Alpha's box, which
  // covers 26 to 33.
  EXPECT_EQ(OTHT_EXPANDBOX, lFix.mTree.HitTest({6, 7}));
}

TEST(OptionTree, HitTestCodes) {
  TreeFixture lFix;
  CountingItem* lCat = lFix.Add("Category");
  lFix.Add("Alpha", lCat);
  lCat->Expand(true);
  // The divider is caught a few pixels to either side: 145 still hits it at position 150, while
  // 156 is already the value. The category row spans the divider, so 152 at y 8 counts as its
  // label. Two rows end at y 42, which leaves 200 below them.
  struct Case {
    QPoint mPoint;
    int mExpected;
  } const kCases[] = {
      {.mPoint = {150, 30}, .mExpected = OTHT_DIVIDER}, {.mPoint = {145, 30}, .mExpected = OTHT_DIVIDER},
      {.mPoint = {156, 30}, .mExpected = OTHT_VALUE},   {.mPoint = {40, 30}, .mExpected = OTHT_LABEL},
      {.mPoint = {6, 8}, .mExpected = OTHT_EXPANDBOX},  {.mPoint = {152, 8}, .mExpected = OTHT_LABEL},
      {.mPoint = {40, 200}, .mExpected = OTHT_NOWHERE},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(lCase.mExpected, lFix.mTree.HitTest(lCase.mPoint))
        << lCase.mPoint.x() << "," << lCase.mPoint.y();
  }
}

TEST(OptionTree, TotalHeightOfACollapsedItemIsItsOwn) {
  TreeFixture lFix;
  CountingItem* lA = lFix.Add("A");
  lFix.Add("A1", lA)->SetItemHeight(40);
  lFix.Add("A2", lA);
  // The children's 40 and 21 don't count while A is collapsed.
  EXPECT_EQ(21, lA->GetTotalHeight());
  lA->Expand(true);
  EXPECT_EQ(21 + 40 + 21, lA->GetTotalHeight());
  // The scroll range follows the expanded height, 21 + 40 + 21 = 82.
  EXPECT_EQ(82, lFix.mTree.GetScrollRange());
}

TEST(OptionTree, CommitActsOncePerActivation) {
  TreeFixture lFix;
  CountingItem* lItem = lFix.Add("A");
  lItem->Activate();
  EXPECT_TRUE(lItem->IsActivated());
  lItem->Commit();
  // The first Commit ends the activation, so the second finds nothing to do and the editor is
  // neither committed nor refreshed again.
  lItem->Commit();
  EXPECT_EQ(1, lItem->mCommits);
  EXPECT_EQ(1, lItem->mRefreshes);
  EXPECT_FALSE(lItem->IsActivated());
  lItem->Activate();
  lItem->Commit();
  EXPECT_EQ(2, lItem->mCommits);
  // Without owner only the flags change.
  CountingItem lLoose;
  lLoose.Activate();
  lLoose.Commit();
  EXPECT_TRUE(lLoose.IsCommitted());
  EXPECT_EQ(0, lLoose.mCommits);
  lLoose.Expand(true);
  // An item outside a tree ignores Expand. It is not the lack of children that stops it: a
  // childless row in a tree can be expanded before its children are added.
  EXPECT_FALSE(lLoose.IsExpanded());
}

TEST(OptionTree, EnsureVisibleExpandsTheAncestorsAndScrolls) {
  COptionTree lTree;
  lTree.SetTextMetrics(&kMetrics);
  // Three rows of 21 fit, so the seven rows must scroll.
  lTree.ResizeAllWindows(300, 63);
  std::vector<CountingItem*> lRows;
  for (int i = 0; i < 6; ++i) {
    lRows.push_back(new CountingItem("Row " + std::to_string(i)));
    lTree.InsertItem(lRows.back());
  }
  auto* lDeep = new CountingItem("Deep");
  lTree.InsertItem(lDeep, lRows[5]);
  // Deep lies in a collapsed row below the visible part, so focusing it has to open Row 5 first
  // and then scroll.
  lTree.SetFocusedItem(lDeep);
  EXPECT_TRUE(lRows[5]->IsExpanded());
  EXPECT_TRUE(lTree.IsItemVisible(lDeep));
  // Scrolled to the end: the rows' height less the page (client height + 1).
  EXPECT_EQ(7 * 21 - 64, lTree.GetOrigin().y());
  // Fewer rows pull the offset back to the new end.
  lRows[5]->Expand(false);
  lTree.UpdatedItems();
  // Six rows give 126 - 64 = 62, so the former offset of 83 would lie past the end.
  EXPECT_EQ(6 * 21 - 64, lTree.GetOrigin().y());
  lTree.EnsureVisible(lRows[0]);
  EXPECT_EQ(0, lTree.GetOrigin().y());
}

TEST(OptionTree, FitLabelTextKeepsAFittingLabelAndCutsALongOne) {
  const std::string lLong(5000, 'x');
  // A text must stay below the width: "Exposure" is exactly 48 wide and is cut at 48, where seven
  // characters (42) are the longest that fit. One character is kept even if it does not fit, so a
  // width of 5 gives "E...". At 61, seven x and the dots take 60.
  struct Case {
    std::string mText;
    int mWidth;
    std::string mExpected;
  } const kCases[] = {
      {.mText = "", .mWidth = 0, .mExpected = ""},
      {.mText = "Gain", .mWidth = 25, .mExpected = "Gain"},
      {.mText = "Exposure", .mWidth = 48, .mExpected = "Expo..."},
      {.mText = "Exposure", .mWidth = 5, .mExpected = "E..."},
      {.mText = lLong, .mWidth = 61, .mExpected = "xxxxxxx..."},
      // A character of several bytes is never split.
      {.mText = "\xC3\xA9t\xC3\xA9", .mWidth = 25, .mExpected = "\xC3\xA9..."},
  };
  for (const Case& lCase : kCases) {
    EXPECT_EQ(lCase.mExpected, FitLabelText(Width, lCase.mText, lCase.mWidth, 1)) << lCase.mWidth;
  }
}
