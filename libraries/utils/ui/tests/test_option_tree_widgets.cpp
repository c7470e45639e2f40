// The property tree's windows, offscreen: mouse, wheel, keys and context menus at points taken from
// the layout, the information panel's bar and texts, and colours read back from rendered images.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <memory>
#include <string>
#include <vector>

#include "OptionTree.h"

namespace {

class WidgetRecorder : public OptionTreeListener {
 public:
  // Records before answering, so a cancelled notification is heard as well.
  intptr_t OnTreeNotify(COptionTree*, int aCode, COptionTreeItem* aItem) override {
    mHeard.emplace_back(aCode, aItem);
    return aCode == mCancelCode ? 1 : 0;
  }
  // Commands chosen in a context menu arrive here, apart from the notifications.
  void OnTreeCommand(COptionTree*, int aId) override { mCommands.push_back(aId); }
  std::vector<std::pair<int, COptionTreeItem*>> mHeard;
  std::vector<int> mCommands;
  int mCancelCode = 0;
};

class EditItem : public COptionTreeItem {
 public:
  explicit EditItem(const char* aLabel) { SetLabelText(aLabel); }
  // Counting in place of opening an editor lets tests see how often the tree asked for one.
  void ShowEditor() override { ++mOpened; }
  int mOpened = 0;
};

// A tree 300 x 400 in a shown window: "Camera" with "Exposure" and the read-only "Serial", then
// "Network" with "Address"; both categories expanded.
class TreeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget is made, so this has to come first.
    ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
    mParent = std::make_unique<QWidget>();
    mParent->resize(300, 400);
    ASSERT_TRUE(mTree.Create(mParent.get(), QRect(0, 0, 300, 400), OTO_SHOWINFO | OTO_DEFAULTINFOTEXT, 99,
                             &mRecorder));
    mTree.SetNotify(true, &mRecorder);
    mCamera = Add("Camera", nullptr);
    mExposure = Add("Exposure", mCamera);
    mSerial = Add("Serial", mCamera);
    mSerial->ReadOnly();
    mNetwork = Add("Network", nullptr);
    mAddress = Add("Address", mNetwork);
    mCamera->Expand(true);
    mNetwork->Expand(true);
    // Rows were added and expanded above, so the tree is told to bring its layout and scroll range
    // up to date before it is shown.
    mTree.UpdatedItems();
    mParent->show();
    // Delivers the pending show and resize events, so the tests start with the final geometry.
    QApplication::processEvents();
    // Forgets what the set-up itself caused, so a test sees only the notifications of its own
    // actions.
    mRecorder.mHeard.clear();
  }
  EditItem* Add(const char* aLabel, COptionTreeItem* aParent) {
    auto* lItem = new EditItem(aLabel);
    mTree.InsertItem(lItem, aParent);
    return lItem;
  }
  QWidget* Viewport() { return mTree.GetList()->viewport(); }
  int RowY(COptionTreeItem* aItem) {
    // A change of rows may have left the layout stale, and positions read without this could be
    // the old ones.
    mTree.EnsureLayout();
    // Locations are content coordinates, so the scroll offset comes off: a row at 42 with height
    // 21, scrolled by 21, has its middle at 42 - 21 + 10 = 31.
    return aItem->GetLocation().y() - mTree.GetOrigin().y() + aItem->GetItemHeight() / 2;
  }
  QPoint Label(COptionTreeItem* aItem) {
    mTree.EnsureLayout();
    // Label rectangles are already in client coordinates, so no offset is subtracted here.
    return aItem->GetLabelRect().center();
  }
  // Far enough right of the divider not to grab it.
  QPoint Value(COptionTreeItem* aItem) { return {mTree.GetDivider() + 30, RowY(aItem)}; }
  QPoint Divider(COptionTreeItem* aItem) { return {mTree.GetDivider(), RowY(aItem)}; }
  std::vector<int> Codes() {
    std::vector<int> lCodes;
    for (const auto& lHeard : mRecorder.mHeard) lCodes.push_back(lHeard.first);
    return lCodes;
  }
  // Opens the context menu at aPoint; answers the entries (object names, "-" for a separator) and
  // chooses aChoose.
  std::vector<std::string> ContextMenu(QPoint aPoint, int aChoose = 0) {
    std::vector<std::string> lEntries;
    // The runner stands in for the popup, which would wait for a user: it reads the entries and
    // returns the chosen command, 0 for none. It refers to locals of this call, so a test must
    // send its context menu events through this helper, which installs a new runner each time.
    mTree.GetList()->SetMenuRunner([&](QMenu& aMenu, const QPoint&) {
      for (QAction* lAction : aMenu.actions()) {
        // The object name holds the command id, so an entry reads like "40001 Reset to
        // default...".
        lEntries.push_back(lAction->isSeparator()
                               ? "-"
                               : lAction->objectName().toStdString() + " " + lAction->text().toStdString());
      }
      if (aMenu.defaultAction() != aMenu.actions().front()) ADD_FAILURE() << "first entry not default";
      return aChoose;
    });
    QContextMenuEvent lEvent(QContextMenuEvent::Mouse, aPoint, Viewport()->mapToGlobal(aPoint));
    // sendEvent returns after the event has been handled, so the runner has filled lEntries by
    // now.
    QApplication::sendEvent(Viewport(), &lEvent);
    return lEntries;
  }
  // 120 is one notch of a wheel, and a negative delta scrolls down, towards later rows.
  void Wheel(int aDelta) {
    QPoint lAt(100, 10);
    QWheelEvent lEvent(lAt, Viewport()->mapToGlobal(lAt), QPoint(), QPoint(0, aDelta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Viewport(), &lEvent);
  }
  QImage Render(QWidget* aWidget) { return aWidget->grab().toImage(); }
  // Counts exact matches only, so the blended pixels at the edge of smoothed glyphs don't count.
  // Widget coordinates are used as pixel positions, which assumes a render at scale 1.
  static int CountColour(const QImage& aImage, const QRect& aRect, QColor aColour) {
    int lCount = 0;
    // QRect's bottom and right are the last pixels inside, hence the inclusive loops.
    for (int y = aRect.top(); y <= aRect.bottom(); ++y) {
      for (int x = aRect.left(); x <= aRect.right(); ++x)
        lCount += aImage.pixelColor(x, y).rgb() == aColour.rgb();
    }
    return lCount;
  }

  // Members are destroyed from the bottom up: the tree goes before its parent window, and the
  // recorder it notifies goes last.
  WidgetRecorder mRecorder;
  std::unique_ptr<QWidget> mParent;
  COptionTree mTree;
  EditItem* mCamera = nullptr;
  EditItem* mExposure = nullptr;
  EditItem* mSerial = nullptr;
  EditItem* mNetwork = nullptr;
  EditItem* mAddress = nullptr;
};

}  // namespace

TEST_F(TreeWindow, ChildrenAreLaidOutInTheirPlaces) {
  // The height of 400 is shared out as 297 for the list, 3 for the bar and 100 for the panel.
  EXPECT_EQ(QRect(0, 0, 300, 297), mTree.GetList()->geometry());
  EXPECT_EQ(QRect(0, 300, 300, 100), mTree.GetInfo()->geometry());
  // The list carries its control id as object name, which is how it can be found from the tree's
  // window.
  EXPECT_EQ(mTree.GetList(), mTree.GetWindow()->findChild<QWidget*>(QString::number(OT_LIST_ID)));
  EXPECT_EQ(QRect(0, 0, 300, 297), mTree.GetListClient());
}

TEST_F(TreeWindow, ReleasingTheDividerClampsIt) {
  // A release keeps 41 from the left edge and 25 from the right, tighter limits than the 16 of
  // SetDivider.
  struct Case {
    int mReleaseX;
    int mExpected;
  } const kCases[] = {
      {.mReleaseX = 10, .mExpected = 41},
      {.mReleaseX = 1000, .mExpected = 300 - 25},
      {.mReleaseX = 120, .mExpected = 120},
  };
  for (const Case& lCase : kCases) {
    // Each case moves the divider, so it goes back to 150 before the point to press is worked out.
    mTree.SetDivider(150);
    QPoint lPress = Divider(mExposure);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, lPress);
    // The drag begins with the press, before the mouse has moved.
    EXPECT_TRUE(mTree.GetList()->IsDraggingDivider());
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, QPoint(lCase.mReleaseX, lPress.y()));
    EXPECT_EQ(lCase.mExpected, mTree.GetDivider()) << lCase.mReleaseX;
  }
  EXPECT_EQ(OTN_DIVIDER_DRAGGING, Codes().front());
  // A cancelled drag does not start.
  mRecorder.mCancelCode = OTN_DIVIDER_DRAGGING;
  // The press is refused, so the release at x 10 is an ordinary one. Had the drag begun, the
  // divider would have moved to 41; it keeps the 120 of the last case.
  QTest::mousePress(Viewport(), Qt::LeftButton, {}, Divider(mExposure));
  EXPECT_FALSE(mTree.GetList()->IsDraggingDivider());
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, {10, RowY(mExposure)});
  EXPECT_EQ(120, mTree.GetDivider());
}

TEST_F(TreeWindow, DoubleClickOnTheDividerFitsTheWidestLabel) {
  int lWidest = 0;
  // Only the rows below the categories are measured, since categories have no divider that their
  // labels could run into.
  for (COptionTreeItem* lItem : {mExposure, mSerial, mAddress})
    lWidest = std::max(lWidest, qvp::ui::Right(lItem->GetLabelRect()));
  QPoint lAt = Divider(mExposure);
  // A real double click starts with a single one. That press and release on the same spot must not
  // shift the divider.
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, lAt);
  QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, lAt);
  QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, lAt);
  // The divider lands 5 right of the widest label's edge.
  EXPECT_EQ(lWidest + 5, mTree.GetDivider());
}

TEST_F(TreeWindow, AValueClickOpensOnlyAWritableRow) {
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Value(mSerial));
  EXPECT_EQ(mSerial, mTree.GetFocusedItem());
  EXPECT_TRUE(mSerial->IsSelected());
  // A read-only row takes focus and selection like any other, but neither the click nor the Return
  // key below opens its editor.
  EXPECT_EQ(0, mSerial->mOpened);
  QTest::keyClick(mTree.GetList(), Qt::Key_Return);
  EXPECT_EQ(0, mSerial->mOpened);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Value(mExposure));
  EXPECT_EQ(1, mExposure->mOpened);
  // The selection follows the focus, so the former row loses it.
  EXPECT_FALSE(mSerial->IsSelected());
  // Cancelled by the parent, the editor stays shut.
  mRecorder.mCancelCode = OTN_EDIT_STARTING;
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Value(mExposure));
  // The count stays at 1, because the refusal comes before the editor is opened.
  EXPECT_EQ(1, mExposure->mOpened);
}

TEST_F(TreeWindow, ContextMenusOfReadOnlyAndWritableRows) {
  // A read-only row has nothing to reset, so only the panel entry is offered. The right click also
  // moves the focus to the row.
  EXPECT_EQ((std::vector<std::string>{"40003 Hide information panel"}), ContextMenu(Label(mSerial)));
  EXPECT_EQ(mSerial, mTree.GetFocusedItem());
  EXPECT_EQ((std::vector<std::string>{"40001 Reset to default...", "-", "40003 Hide information panel"}),
            ContextMenu(Label(mExposure), ID_OT_RESETDEFAULT));
  EXPECT_EQ(mExposure, mTree.GetFocusedItem());
  // The tree does not reset the value itself: the chosen id goes to the listener as a command.
  EXPECT_EQ((std::vector<int>{ID_OT_RESETDEFAULT}), mRecorder.mCommands);
  mTree.ShowInfoWindow(false);
  // Even on a writable row the value side offers no reset, only the label does. With the panel
  // hidden, the entry changes from Hide to Show.
  EXPECT_EQ((std::vector<std::string>{"40003 Show information panel"}), ContextMenu(Value(mExposure)));
}

TEST_F(TreeWindow, TheWheelScrollsALineAWholeNotchInALongListOnly) {
  Wheel(-120);
  // The five rows fit in the list, so the wheel has nothing to scroll.
  EXPECT_EQ(0, mTree.GetOrigin().y());
  QScrollBar* lBar = mTree.GetList()->verticalScrollBar();
  EXPECT_FALSE(lBar->isVisible());
  for (int i = 0; i < 20; ++i) Add(("Row " + std::to_string(i)).c_str(), mNetwork);
  mTree.UpdatedItems();
  QApplication::processEvents();  // the scroll bar shows at the next layout
  EXPECT_TRUE(lBar->isVisible());
  // A step is one row of 21 per full notch. The first -60 is only stored, and the second completes
  // the notch and moves to 42. The last 240 would lead from 21 to -21 and is stopped at 0.
  struct Step {
    int mDelta;
    int mOffset;
  } const kSteps[] = {
      {.mDelta = -120, .mOffset = 21}, {.mDelta = -60, .mOffset = 21}, {.mDelta = -60, .mOffset = 42},
      {.mDelta = 120, .mOffset = 21},  {.mDelta = 240, .mOffset = 0},
  };
  for (const Step& lStep : kSteps) {
    Wheel(lStep.mDelta);
    EXPECT_EQ(lStep.mOffset, mTree.GetOrigin().y()) << lStep.mDelta;
    // The scroll bar counts pixels, not rows, and has to agree with the tree's offset.
    EXPECT_EQ(lStep.mOffset, lBar->value());
  }
  // Rows that fit again bring the list back to the top, without a scroll bar.
  Wheel(-240);
  mNetwork->Expand(false);
  // The collapse leaves rows that fit, and this update is what pulls the offset back.
  mTree.UpdatedItems();
  QApplication::processEvents();
  EXPECT_EQ(0, mTree.GetOrigin().y());
  EXPECT_FALSE(lBar->isVisible());
}

TEST_F(TreeWindow, CollapsingTheCategoryOfTheFocusedRowDropsTheFocus) {
  // Gives the focus to a row that the click on its category is about to hide.
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mExposure));
  ASSERT_EQ(mExposure, mTree.GetFocusedItem());
  mRecorder.mHeard.clear();
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mCamera));
  EXPECT_FALSE(mCamera->IsExpanded());
  EXPECT_EQ(nullptr, mTree.GetFocusedItem());
  ASSERT_EQ(2u, mRecorder.mHeard.size());
  // The same code announces a collapse and an expansion.
  EXPECT_EQ(OTN_ITEM_EXPANDING, mRecorder.mHeard[0].first);
  // The focused row is no longer visible, so the focus is dropped, reported as a selection change
  // with a null item. The category does not take it over.
  EXPECT_EQ(std::make_pair(OTN_SELECTION_CHANGED, static_cast<COptionTreeItem*>(nullptr)),
            mRecorder.mHeard[1]);
}

TEST_F(TreeWindow, LeftOnALeafAsksToCollapseThenMovesUp) {
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mSerial));
  mRecorder.mHeard.clear();
  // Left asks to collapse even on a row without children, and then moves to the row above, here
  // Exposure, not to the parent.
  QTest::keyClick(mTree.GetList(), Qt::Key_Left);
  EXPECT_EQ(mExposure, mTree.GetFocusedItem());
  EXPECT_EQ((std::vector<int>{OTN_ITEM_EXPANDING, OTN_SELECTION_CHANGED}), Codes());
  EXPECT_EQ(mSerial, mRecorder.mHeard[0].second);
  // On a category, Left collapses it; a cancelled Right moves down instead of expanding.
  QTest::keyClick(mTree.GetList(), Qt::Key_Up);
  EXPECT_EQ(mCamera, mTree.GetFocusedItem());
  QTest::keyClick(mTree.GetList(), Qt::Key_Left);
  EXPECT_FALSE(mCamera->IsExpanded());
  mRecorder.mCancelCode = OTN_ITEM_EXPANDING;
  QTest::keyClick(mTree.GetList(), Qt::Key_Right);
  EXPECT_FALSE(mCamera->IsExpanded());
  // The refused expansion is treated like a row that can't be expanded, so Right steps on. Camera
  // is still collapsed, which makes Network the next visible row.
  EXPECT_EQ(mNetwork, mTree.GetFocusedItem());
}

TEST_F(TreeWindow, ACancelledExpandOnACategoryLabelSelectsIt) {
  mRecorder.mCancelCode = OTN_ITEM_EXPANDING;
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mNetwork));
  // A refused toggle leaves the category open, and the click falls back to selecting the row. An
  // accepted toggle does not focus it.
  EXPECT_TRUE(mNetwork->IsExpanded());
  EXPECT_EQ(mNetwork, mTree.GetFocusedItem());
  EXPECT_TRUE(mNetwork->IsSelected());
  EXPECT_EQ((std::vector<int>{OTN_ITEM_EXPANDING, OTN_SELECTION_CHANGED}), Codes());
}

TEST_F(TreeWindow, DraggingTheBarUpMakesThePanelTaller) {
  QWidget* lWindow = mTree.GetWindow();
  // The bar covers y 297 to 299, between list and panel, so 298 is its middle.
  QPoint lBar(150, 298);
  QTest::mousePress(lWindow, Qt::LeftButton, {}, lBar);
  QTest::mouseMove(lWindow, lBar - QPoint(0, 30));
  QTest::mouseRelease(lWindow, Qt::LeftButton, {}, lBar - QPoint(0, 30));
  // Moving up by 30 adds 30 to the panel's 100. The list gives them up: 400 - 130 - 3 = 267.
  EXPECT_EQ(130, mTree.GetInfoHeight());
  EXPECT_EQ(QRect(0, 270, 300, 130), mTree.GetInfo()->geometry());
  EXPECT_EQ(400 - 130 - 3, mTree.GetList()->height());
  EXPECT_FALSE(mTree.IsDraggingBar());
}

TEST_F(TreeWindow, ThePanelDescribesTheFocusedRow) {
  COptionTreeInfo* lInfo = mTree.GetInfo();
  EXPECT_EQ("No Item Selected", lInfo->GetTitle());
  EXPECT_EQ("Select an item to see its description or right-click its label for more options.",
            lInfo->GetBody());
  // Set before the click, because the panel takes its texts when the row gets the focus.
  mSerial->SetInfoText("The serial number");
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mSerial));
  // The suffix is added for the panel; the row's own label stays "Serial".
  EXPECT_EQ("Serial (read-only)", lInfo->GetTitle());
  EXPECT_EQ("The serial number", lInfo->GetBody());
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mExposure));
  EXPECT_EQ("Exposure", lInfo->GetTitle());
  mTree.SetFocusedItem(nullptr);
  mTree.SetDefaultInfoText(false);
  // With neither a focused row nor the default text there is nothing to describe.
  EXPECT_EQ("", lInfo->GetTitle());
}

TEST_F(TreeWindow, DisabledTreeDrawsGreyTextAndIgnoresClicks) {
  const QColor lGrey = qvp::ui::GetSysColor(qvp::ui::COLOR_GRAYTEXT, mTree.GetInfo());
  const QColor lText = qvp::ui::GetSysColor(qvp::ui::COLOR_BTNTEXT, mTree.GetInfo());
  // The outer 4 pixels are left out, so that the panel's edge does not enter the count.
  const QRect lArea = mTree.GetInfo()->rect().adjusted(4, 4, -4, -4);
  QImage lEnabled = Render(mTree.GetInfo());
  // Proves that the text colour can be found at all; without this, the zero in the disabled image
  // would mean little.
  EXPECT_GT(CountColour(lEnabled, lArea, lText), 0);
  // Qt passes the disabled state on to the child widgets, so the list and the panel are both
  // affected.
  mTree.GetWindow()->setEnabled(false);
  QImage lDisabled = Render(mTree.GetInfo());
  EXPECT_GT(CountColour(lDisabled, lArea, lGrey), 0);
  EXPECT_EQ(0, CountColour(lDisabled, lArea, lText));
  QImage lList = Render(Viewport());
  EXPECT_GT(CountColour(lList, mExposure->GetLabelRect(), lGrey), 0);
  QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Label(mExposure));
  EXPECT_EQ(nullptr, mTree.GetFocusedItem());
}

TEST_F(TreeWindow, HighlightedLabelsAreRedAndDarkRedWhenReadOnly) {
  mExposure->SetHighlighted(true);
  mSerial->SetHighlighted(true);
  // Selected as well as highlighted, to show that the highlight colour still appears on a selected
  // label.
  mSerial->Select(true);
  QImage lImage = Render(Viewport());
  const QColor lRed(255, 0, 0);
  const QColor lDarkRed(127, 0, 0);
  EXPECT_GT(CountColour(lImage, mExposure->GetLabelRect(), lRed), 0);
  // Each label is checked for the other's shade too, so one red used for both would fail.
  EXPECT_EQ(0, CountColour(lImage, mExposure->GetLabelRect(), lDarkRed));
  EXPECT_GT(CountColour(lImage, mSerial->GetLabelRect(), lDarkRed), 0);
  EXPECT_EQ(0, CountColour(lImage, mSerial->GetLabelRect(), lRed));
  EXPECT_EQ(0, CountColour(lImage, mAddress->GetLabelRect(), lRed));
}

TEST_F(TreeWindow, AChangedValueReachesTheParentAsItemChanged) {
  COptionTreeList* lList = mTree.GetList();
  EXPECT_EQ(0, lList->SendMessage(OTM_VALUECHANGED, mExposure->GetCtrlId(), 0));
  // No row has id 999, so the message is dropped, yet the answer is the same 0. The single
  // notification below tells the two calls apart.
  EXPECT_EQ(0, lList->SendMessage(OTM_VALUECHANGED, 999, 0));
  ASSERT_EQ(1u, mRecorder.mHeard.size());
  // The cast makes both pairs the same type, which the comparison needs.
  EXPECT_EQ(std::make_pair(OTN_ITEM_CHANGED, static_cast<COptionTreeItem*>(mExposure)), mRecorder.mHeard[0]);
}

TEST_F(TreeWindow, KeysMoveTheFocusOverThePaintedRows) {
  // The steps build on each other: the focus starts at nothing and mExposureOpened is a running
  // total. Backtab from Serial opens Exposure for the first time, and Return opens it again
  // without moving the focus.
  struct Step {
    Qt::Key mKey;
    COptionTreeItem* mFocused;
    int mExposureOpened;
  } const kSteps[] = {
      {.mKey = Qt::Key_Down, .mFocused = mCamera, .mExposureOpened = 0},
      {.mKey = Qt::Key_End, .mFocused = mAddress, .mExposureOpened = 0},
      {.mKey = Qt::Key_Home, .mFocused = mCamera, .mExposureOpened = 0},
      {.mKey = Qt::Key_Tab, .mFocused = mCamera, .mExposureOpened = 0},  // not from a category
      {.mKey = Qt::Key_Down, .mFocused = mExposure, .mExposureOpened = 0},
      {.mKey = Qt::Key_Tab, .mFocused = mSerial, .mExposureOpened = 0},  // read-only: nothing opens
      {.mKey = Qt::Key_Backtab, .mFocused = mExposure, .mExposureOpened = 1},
      {.mKey = Qt::Key_Return, .mFocused = mExposure, .mExposureOpened = 2},
  };
  for (const Step& lStep : kSteps) {
    QTest::keyClick(mTree.GetList(), lStep.mKey);
    EXPECT_EQ(lStep.mFocused, mTree.GetFocusedItem()) << lStep.mKey;
    EXPECT_EQ(lStep.mExposureOpened, mExposure->mOpened) << lStep.mKey;
  }
  EXPECT_EQ(0, mSerial->mOpened);
}

TEST_F(TreeWindow, CursorsAndExpandBoxesFollowTheLayout) {
  auto lCursorAt = [&](QPoint aPoint) {
    // A move without buttons, sent straight to the viewport, so the cursor is set at once and does
    // not depend on where the real pointer is.
    QMouseEvent lMove(QEvent::MouseMove, aPoint, Viewport()->mapToGlobal(aPoint), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &lMove);
    return Viewport()->cursor().shape();
  };
  EXPECT_EQ(Qt::SizeHorCursor, lCursorAt(Divider(mExposure)));
  // The expand box is in content coordinates. They equal client coordinates here because the list
  // is not scrolled.
  EXPECT_EQ(Qt::PointingHandCursor, lCursorAt(mCamera->GetExpandBox().center()));
  EXPECT_EQ(Qt::ArrowCursor, lCursorAt(Label(mExposure)));
  EXPECT_EQ(Qt::ArrowCursor, lCursorAt(Divider(mCamera)));  // categories have no divider
  // A collapsed box shows a plus (its vertical stroke), an expanded one a minus.
  mNetwork->Expand(false);
  mTree.UpdatedItems();
  QImage lImage = Render(Viewport());
  auto lStroke = [&](COptionTreeItem* aItem) {
    QRect lBox = aItem->GetExpandBox().translated(0, -mTree.GetOrigin().y());
    // The box is 8 by 8. The point 4 across and 2 down lies above the horizontal stroke, so only a
    // plus has a black pixel there.
    return lImage.pixelColor(lBox.left() + 4, lBox.top() + 2).rgb() == QColor(Qt::black).rgb();
  };
  EXPECT_TRUE(lStroke(mNetwork));
  EXPECT_FALSE(lStroke(mCamera));
}
