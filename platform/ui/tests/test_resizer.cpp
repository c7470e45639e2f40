// The resizer: rectangles from rules, refused tables, and the rules applied to a window's widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QWidget>
#include <qvp/ui/controls.h>
#include <qvp/ui/resizer.h>

#include "qv_test.h"

using namespace qvp::ui;

namespace {

// Tests the layout rules in two layers: CheckResizeTable and ComputeLayout on plain rectangles,
// then WidgetResizer on real Qt widgets. A table entry holds a control's identifier and its rules
// for left, top, right and bottom, in that order. Reference 0 stands for the client area, another
// number for a control listed earlier. These small helpers keep the tables readable.
constexpr SideRule Anchor(int aReference, int aSide) { return {RESIZE_ANCHOR, aReference, aSide}; }
constexpr SideRule Proportional(int aReference, int aSide) {
  return {RESIZE_PROPORTIONAL, aReference, aSide};
}
// The keep rules measure from the control's own opposite side, so reference and side are unused
// and left at 0.
constexpr SideRule kKeepWidth{RESIZE_KEEP_WIDTH, 0, 0};
constexpr SideRule kKeepHeight{RESIZE_KEEP_HEIGHT, 0, 0};

// The client area that the initial rectangles belong to; distances and proportions are taken from
// it.
const LayoutRect kClient{0, 0, 400, 300};

}  // namespace

// One control per case, laid out in a 400 x 300 client area and placed again in another.
TEST(Resizer, SidesFollowTheirRules) {
  struct Case {
    const char* mName;
    ResizeEntry mEntry;
    LayoutRect mInitial;
    LayoutRect mClient;
    LayoutRect mExpected;
  };
  // An anchor keeps the distance: right 392 is 8 short of 400, so 600 gives 592. The centre of 601
  // is 300 in whole numbers; the button began 40 before centre 200, so it lands at 260.
  // Proportional sides scale with the client: 100 * 800 / 400 = 200 and 30 * 450 / 300 = 45. In
  // the last case 101 * 399 / 400 is 100.7, cut to 100.
  const Case kCases[] = {
      {.mName = "anchored on all sides grows",
       .mEntry = {10, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_TOP), Anchor(0, SIDE_RIGHT),
                  Anchor(0, SIDE_BOTTOM)},
       .mInitial = {8, 8, 392, 250},
       .mClient = {0, 0, 600, 500},
       .mExpected = {8, 8, 592, 450}},
      {.mName = "anchored on all sides shrinks",
       .mEntry = {10, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_TOP), Anchor(0, SIDE_RIGHT),
                  Anchor(0, SIDE_BOTTOM)},
       .mInitial = {8, 8, 392, 250},
       .mClient = {0, 0, 320, 240},
       .mExpected = {8, 8, 312, 190}},
      {.mName = "centred button keeps its size",
       .mEntry = {11, Anchor(0, SIDE_HCENTER), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
       .mInitial = {160, 270, 240, 292},
       .mClient = {0, 0, 601, 400},
       .mExpected = {260, 370, 340, 392}},
      {.mName = "proportional scales the distance",
       .mEntry = {12, Proportional(0, SIDE_LEFT), Proportional(0, SIDE_TOP), Proportional(0, SIDE_LEFT),
                  Proportional(0, SIDE_TOP)},
       .mInitial = {100, 30, 200, 60},
       .mClient = {0, 0, 800, 450},
       .mExpected = {200, 45, 400, 90}},
      {.mName = "proportional rounds toward zero",
       .mEntry = {13, Proportional(0, SIDE_LEFT), Anchor(0, SIDE_TOP), kKeepWidth, kKeepHeight},
       .mInitial = {101, 0, 111, 10},
       .mClient = {0, 0, 399, 300},
       .mExpected = {100, 0, 110, 10}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    const ResizeControl lControl{.mEntry = lCase.mEntry, .mInitial = lCase.mInitial};
    // The table has to be valid before a layout is computed from it; an empty string means no
    // error.
    ASSERT_EQ("", CheckResizeTable(std::span(&lCase.mEntry, 1)));
    std::vector<ResizePlacement> lPlaced = ComputeLayout(kClient, lCase.mClient, std::span(&lControl, 1));
    ASSERT_EQ(1u, lPlaced.size());
    EXPECT_EQ(lCase.mExpected, lPlaced[0].mRect);
    EXPECT_FALSE(lPlaced[0].mHidden);
  }
}

// A control anchored to another takes that control's new place, not its old one.
TEST(Resizer, AReferenceIsTheComputedPlaceOfAnEarlierControl) {
  // Control 1 keeps its top 30 above the bottom: 400 - 30 = 370. Control 2 shares that top, so it
  // also moves to 370; measured from the old place it would stay at 270. Its left stays 10 past
  // control 1's right side, 90 + 10 = 100, and its right 10 short of the client's, 490.
  const ResizeControl lControls[] = {
      {.mEntry = {1, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
       .mInitial = {10, 270, 90, 290}},
      {.mEntry = {2, Anchor(1, SIDE_RIGHT), Anchor(1, SIDE_TOP), Anchor(0, SIDE_RIGHT), kKeepHeight},
       .mInitial = {100, 270, 390, 290}},
  };
  std::vector<ResizePlacement> lPlaced = ComputeLayout(kClient, {0, 0, 500, 400}, lControls);
  EXPECT_EQ((LayoutRect{10, 370, 90, 390}), lPlaced[0].mRect);
  EXPECT_EQ((LayoutRect{100, 370, 490, 390}), lPlaced[1].mRect);
}

TEST(Resizer, RefusesIdZeroTwiceListedIdsAndForwardReferences) {
  struct Case {
    const char* mName;
    std::vector<ResizeEntry> mTable;
    const char* mError;
    const char* mDebugCheck;  // the text a debug build reports
  };
  // Each table breaks one rule. In "forward" control 6 does exist, but only after 5, so its place
  // is not yet known when 5 is computed; a control that refers to itself fails for the same
  // reason.
  const Case kCases[] = {
      {"id 0",
       {{0, Anchor(0, 1), Anchor(0, 2), kKeepWidth, kKeepHeight}},
       "a control has the identifier of the client area (0)",
       "ci.pInfo->nID != IDC_MAIN"},
      {"twice",
       {{5, Anchor(0, 1), Anchor(0, 2), kKeepWidth, kKeepHeight},
        {5, Anchor(0, 1), Anchor(0, 2), kKeepWidth, kKeepHeight}},
       "control 5 is listed twice",
       "ciPrevious.pInfo->nID != ci.pInfo->nID"},
      {"forward",
       {{5, Anchor(6, 3), Anchor(0, 2), kKeepWidth, kKeepHeight},
        {6, Anchor(0, 1), Anchor(0, 2), kKeepWidth, kKeepHeight}},
       "control 5 refers to control 6, which does not come earlier",
       "false"},
      {"itself",
       {{7, Anchor(0, 1), Anchor(7, 2), kKeepWidth, kKeepHeight}},
       "control 7 refers to control 7, which does not come earlier",
       "false"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    // The assertion record is shared by all cases, so without this reset the counts would add up.
    qvtest::ResetAssertions();
    EXPECT_EQ(lCase.mError, CheckResizeTable(lCase.mTable));
    // A debug build reports one assertion per refused table, other builds none; the error text is
    // returned in both.
    EXPECT_EQ(qvtest::kDebugChecks ? 1 : 0, qvtest::Assertions().mCount);
    if (qvtest::kDebugChecks) {
      EXPECT_EQ(lCase.mDebugCheck, qvtest::Assertions().mLastExpression);
    }
  }
}

// Two buttons anchored to the bottom right and bottom left meet when the window narrows: the later one
// vanishes and comes back once there is room again; a hidden control takes no part.
TEST(Resizer, OverlapHidesTheLaterControlUntilThereIsRoom) {
  // Qt needs its application object before the first widget is constructed, so this precedes
  // lWindow.
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  QWidget lWindow;
  lWindow.resize(400, 300);
  auto* lLeft = new QPushButton("Left", &lWindow);
  // The object name carries the identifier by which kTable refers to the button.
  lLeft->setObjectName("1");
  lLeft->setGeometry(10, 260, 120, 30);
  auto* lRight = new QPushButton("Right", &lWindow);
  lRight->setObjectName("2");
  lRight->setGeometry(270, 260, 120, 30);
  auto* lSpare = new QPushButton("Spare", &lWindow);
  lSpare->setObjectName("3");
  lSpare->setGeometry(140, 260, 120, 30);
  // Hidden before Initialise. Its place, x from 140 to 260, would collide with the right button at
  // width 260 if hidden controls took part.
  lSpare->hide();
  const ResizeEntry kTable[] = {
      {1, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
      {2, Anchor(0, SIDE_RIGHT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
      {3, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
  };
  WidgetResizer lResizer;
  // Comes after the geometry is set, because the current places and the 400 x 300 window are the
  // base for later layouts. The window is not shown yet, so the children are not visible, but only
  // lSpare is hidden explicitly.
  ASSERT_TRUE(lResizer.Initialise(&lWindow, kTable));
  lWindow.show();

  struct Step {
    int mWidth;
    bool mRightShown;
    QRect mRight;
  };
  // The right button starts 130 before the window's right side. At width 200 it would begin at 70,
  // inside the left button, which covers 10 to 130. At 260 it begins at exactly 130: touching is
  // not overlapping, so it is shown again.
  const Step kSteps[] = {
      {.mWidth = 500, .mRightShown = true, .mRight = QRect(370, 260, 120, 30)},
      {.mWidth = 200, .mRightShown = false, .mRight = QRect(370, 260, 120, 30)},
      {.mWidth = 260, .mRightShown = true, .mRight = QRect(130, 260, 120, 30)},
  };
  // The steps depend on their order: the rectangle expected at width 200 is the one placed at 500.
  for (const Step& lStep : kSteps) {
    SCOPED_TRACE(lStep.mWidth);
    lWindow.resize(lStep.mWidth, 300);
    lResizer.Resize();
    EXPECT_EQ(QRect(10, 260, 120, 30), lLeft->geometry());
    EXPECT_TRUE(lLeft->isVisible());
    EXPECT_EQ(lStep.mRightShown, lRight->isVisible());
    // A hidden control stays where it was last placed.
    EXPECT_EQ(lStep.mRight, lRight->geometry());
    EXPECT_TRUE(lSpare->isHidden());
  }
  // An unknown control refuses the whole table.
  const ResizeEntry kUnknown[] = {{99, Anchor(0, 1), Anchor(0, 2), kKeepWidth, kKeepHeight}};
  qvtest::ResetAssertions();
  // The failed call also drops the table set up before, so the resizer no longer counts as
  // initialised.
  EXPECT_FALSE(lResizer.Initialise(&lWindow, kUnknown));
  EXPECT_FALSE(lResizer.IsInitialised());
}
