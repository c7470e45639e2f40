// The user-interface layer: the application, controls and menus from tables, a logic class over
// widgets and over the headless store, message boxes, timers on the test clock, snapshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QKeyEvent>
#include <QToolButton>
#include <QWidget>
#include <clocale>
#include <cstring>
#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/menu.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/timers.h>
#include <qvp/ui/updown.h>
#include <thread>
#include <vector>

#include "qv_ui_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

using namespace qvp::ui;

namespace {

// Tests the layer from the start of the application up to controls that repeat on timers. Logic
// written against Controls is run twice, over real widgets and over the headless store, by one
// function holding the expected answers, so the two stores cannot drift apart unnoticed. Timer
// tests put a test clock in charge and move it by hand, which makes due times exact; one test
// leaves it out to reach Qt's own timers. Helpers such as this one return widgets the caller must
// own.
QWidget* Built(std::span<const ControlSpec> aTable) {
  EXPECT_EQ(AppStatus::kReady, EnsureApplication());
  auto* lRoot = new QWidget();
  BuildControls(lRoot, aTable);
  return lRoot;
}

}  // namespace

// A null pointer stands for an unset variable. An option after a colon does not hide the
// platform's name, as in "minimal:enable_fonts", but the name must match whole: "offscreenx" does
// not count as headless, and an empty DISPLAY counts as none.
TEST(UiApplication, StartsOnlyWithADisplayOrAHeadlessPlatform) {
  struct Case {
    const char* mPlatform;
    const char* mDisplay;
    const char* mWayland;
    bool mAvailable;
  } const kCases[] = {
      {.mPlatform = nullptr, .mDisplay = nullptr, .mWayland = nullptr, .mAvailable = false},
      {.mPlatform = "xcb", .mDisplay = nullptr, .mWayland = nullptr, .mAvailable = false},
      {.mPlatform = "offscreen", .mDisplay = nullptr, .mWayland = nullptr, .mAvailable = true},
      {.mPlatform = "minimal:enable_fonts", .mDisplay = nullptr, .mWayland = nullptr, .mAvailable = true},
      {.mPlatform = "offscreenx", .mDisplay = "", .mWayland = nullptr, .mAvailable = false},
      {.mPlatform = nullptr, .mDisplay = ":0", .mWayland = nullptr, .mAvailable = true},
      {.mPlatform = "wayland", .mDisplay = nullptr, .mWayland = "wayland-0", .mAvailable = true},
  };
  for (const Case& lCase : kCases) {
    qvtest::ScopedEnv lPlatform("QT_QPA_PLATFORM", lCase.mPlatform);
    qvtest::ScopedEnv lDisplay("DISPLAY", lCase.mDisplay);
    qvtest::ScopedEnv lWayland("WAYLAND_DISPLAY", lCase.mWayland);
    EXPECT_EQ(lCase.mAvailable, DisplayAvailable()) << (lCase.mPlatform ? lCase.mPlatform : "(unset)");
  }
}

// What is wrong with the display is found before Qt starts, which would end the process on a display it
// cannot open.
TEST(UiApplication, ADisplayThatCannotBeOpenedIsNamedWithWhatIsWrong) {
  struct Case {
    const char* mPlatform;
    const char* mDisplay;
    const char* mWayland;
    std::string mProblem;
  } const kCases[] = {
      {.mPlatform = nullptr,
       .mDisplay = nullptr,
       .mWayland = nullptr,
       .mProblem = "no display (DISPLAY and WAYLAND_DISPLAY are not set)"},
      {.mPlatform = "xcb",
       .mDisplay = nullptr,
       .mWayland = "wayland-0",
       .mProblem = "no display (DISPLAY is not set)"},
      {.mPlatform = "offscreen", .mDisplay = ":917", .mWayland = nullptr, .mProblem = ""},
      {.mPlatform = "eglfs", .mDisplay = nullptr, .mWayland = nullptr, .mProblem = ""},
      {.mPlatform = nullptr,
       .mDisplay = ":917",
       .mWayland = nullptr,
       .mProblem = "cannot open display \":917\" (DISPLAY): no X server answers there, or it does not "
                   "let this user in"},
      {.mPlatform = "xcb",
       .mDisplay = "no-display",
       .mWayland = nullptr,
       .mProblem = "cannot open display \"no-display\" (DISPLAY): it is not a display name such as :0"},
      {.mPlatform = "wayland",
       .mDisplay = ":917",
       .mWayland = "/nonexistent/wayland-9",
       .mProblem = "cannot open Wayland display \"/nonexistent/wayland-9\" (WAYLAND_DISPLAY) "
                   "(/nonexistent/wayland-9): No such file or directory"},
  };
  for (const Case& lCase : kCases) {
    qvtest::ScopedEnv lPlatform("QT_QPA_PLATFORM", lCase.mPlatform);
    qvtest::ScopedEnv lDisplay("DISPLAY", lCase.mDisplay);
    qvtest::ScopedEnv lWayland("WAYLAND_DISPLAY", lCase.mWayland);
    EXPECT_EQ(lCase.mProblem, DisplayProblem())
        << (lCase.mPlatform ? lCase.mPlatform : "(unset)") << " " << (lCase.mDisplay ? lCase.mDisplay : "");
  }
  // The message is put together from the problem found and the caller's own alternative, which
  // goes in after the general advice.
  EXPECT_EQ(
      "no display (DISPLAY is not set); it needs a display: set DISPLAY to a running X display (such as :0), "
      "or write it with --output FILE",
      NoDisplayMessage("no display (DISPLAY is not set)", "write it with --output FILE"));
}

TEST(UiApplication, RunsOnItsOwnThreadAndWritesNumbersWithAPoint) {
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  QCoreApplication* lApplication = QCoreApplication::instance();
  // DataExchange::Double writes with snprintf, which follows the C locale, and reads with
  // from_chars, which expects a point; another decimal sign would keep a shown value from being
  // read back.
  EXPECT_STREQ(".", localeconv()->decimal_point);
  // A second call is harmless: it reports ready and keeps the same application object.
  EXPECT_EQ(AppStatus::kReady, EnsureApplication());
  EXPECT_EQ(lApplication, QCoreApplication::instance());
  AppStatus lElsewhere = AppStatus::kReady;
  // lElsewhere starts as kReady, so the check below can pass only if the other thread's call
  // changed it. The join comes first, so the result is read after the thread has written it.
  std::thread([&] { lElsewhere = EnsureApplication(); }).join();
  EXPECT_EQ(AppStatus::kWrongThread, lElsewhere);
}

namespace {

enum : int { IDC_GROUP = 1000, IDC_LAYER_NAME = 1001, IDC_LIMITED = 1002, IDC_COUNT = 1003, IDC_AUTO = 1004 };
// Members of a group count their rows from 0 again inside it, so IDC_AUTO and IDC_LIMITED can both
// be in row 1 without meeting.
const ControlSpec kControls[] = {
    {.mId = IDC_GROUP, .mKind = ControlKind::kGroup, .mText = "Acquisition", .mRow = 0, .mColumnSpan = 2},
    {.mId = IDC_STATIC, .mKind = ControlKind::kLabel, .mText = "Name", .mRow = 0, .mGroup = IDC_GROUP},
    {.mId = IDC_LAYER_NAME,
     .mKind = ControlKind::kEdit,
     .mText = "cam",
     .mRow = 0,
     .mColumn = 1,
     .mGroup = IDC_GROUP},
    {.mId = IDC_AUTO, .mKind = ControlKind::kCheck, .mText = "&Automatic", .mRow = 1, .mGroup = IDC_GROUP},
    {.mId = IDC_COUNT,
     .mKind = ControlKind::kEdit,
     .mText = "4",
     .mRow = 1,
     .mColumn = 1,
     .mGroup = IDC_GROUP},
    {.mId = IDC_LIMITED, .mKind = ControlKind::kEdit, .mRow = 1},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2},
};

// A logic class of the kind every dialog has: rules over controls, no widget in sight. The count is
// typed only when the automatic mode is off.
class AcquisitionLogic {
 public:
  // Keeps a reference only, so the controls must outlive the logic.
  explicit AcquisitionLogic(Controls& aControls) : mControls(aControls) {}
  // The check mark is set first because OnAutomatic reads the mode back from the control.
  void Init(bool aAutomatic) {
    mControls.SetCheck(IDC_AUTO, aAutomatic);
    mControls.SetMaxLength(IDC_LAYER_NAME, 8);
    OnAutomatic();
  }
  // Brings the other controls in line with the check box; called after each change of it, and
  // harmless when repeated.
  void OnAutomatic() {
    bool lAutomatic = mControls.GetCheck(IDC_AUTO);
    mControls.Enable(IDC_COUNT, !lAutomatic);
    mControls.Show(IDC_LIMITED, !lAutomatic);
    // The count has just been disabled and the limited edit hidden, so the focus goes to a field
    // that can still be used.
    if (lAutomatic) mControls.SetFocus(IDC_LAYER_NAME);
  }

 private:
  Controls& mControls;
};

// The same steps and answers over any store of the table.
void RunLogic(Controls& aControls) {
  // The control texts from the table must be untouched when this starts, so each store is built
  // fresh before its run.
  AcquisitionLogic lLogic(aControls);
  EXPECT_EQ("cam", aControls.GetText(IDC_LAYER_NAME));
  // The '&' of the mnemonic stays part of the text that is read back.
  EXPECT_EQ("&Automatic", aControls.GetText(IDC_AUTO));
  lLogic.Init(true);
  EXPECT_TRUE(aControls.GetCheck(IDC_AUTO));
  EXPECT_FALSE(aControls.IsEnabled(IDC_COUNT));
  EXPECT_FALSE(aControls.IsShown(IDC_LIMITED));
  EXPECT_EQ(IDC_LAYER_NAME, aControls.GetFocus());
  // Init set a limit of 8, and setting a text obeys it: "camera-left-07" is cut to "camera-l".
  aControls.SetText(IDC_LAYER_NAME, "camera-left-07");
  EXPECT_EQ("camera-l", aControls.GetText(IDC_LAYER_NAME));
  aControls.SetCheck(IDC_AUTO, false);
  // Called by hand, as the logic is not connected to the controls here.
  lLogic.OnAutomatic();
  EXPECT_TRUE(aControls.IsEnabled(IDC_COUNT));
  EXPECT_TRUE(aControls.IsShown(IDC_LIMITED));
  EXPECT_TRUE(aControls.Has(IDOK));
  EXPECT_FALSE(aControls.Has(4711));
}

}  // namespace

TEST(UiControls, BuiltFromTheTableAndFoundById) {
  std::unique_ptr<QWidget> lRoot(Built(kControls));
  auto* lName = qobject_cast<QLineEdit*>(FindControl(lRoot.get(), IDC_LAYER_NAME));
  ASSERT_NE(nullptr, lName);
  // The object name is the id in decimal; a widget made outside the table can be found the same
  // way if it is named like this.
  EXPECT_EQ("1001", lName->objectName());
  auto* lGroup = qobject_cast<QGroupBox*>(FindControl(lRoot.get(), IDC_GROUP));
  ASSERT_NE(nullptr, lGroup);
  EXPECT_TRUE(lGroup->isAncestorOf(lName));
  // IDC_LIMITED names no group in the table, so it sits directly under the root.
  EXPECT_FALSE(lGroup->isAncestorOf(FindControl(lRoot.get(), IDC_LIMITED)));
  EXPECT_EQ(nullptr, FindControl(lRoot.get(), 4711));
}

TEST(UiControls, OneLogicClassRunsOverWidgetsAndOverTheHeadlessStore) {
  std::unique_ptr<QWidget> lRoot(Built(kControls));
  WidgetControls lWidgets(lRoot.get());
  RunLogic(lWidgets);
  // Typing stops at the limit too, not only setting.
  auto* lName = qobject_cast<QLineEdit*>(FindControl(lRoot.get(), IDC_LAYER_NAME));
  // Reaches past the Controls interface to the edit itself, where the limit that RunLogic left in
  // place must cut the ten digits to eight.
  lName->clear();
  lName->insert("0123456789");
  EXPECT_EQ("01234567", lWidgets.GetText(IDC_LAYER_NAME));

  HeadlessControls lHeadless(kControls);
  RunLogic(lHeadless);
}

namespace {

enum : int { IDC_PORTS = 1207, IDC_LOG = 1016 };
const ControlSpec kListControls[] = {
    {.mId = IDC_PORTS, .mKind = ControlKind::kDropDownList},
    {.mId = IDC_LOG, .mKind = ControlKind::kMultiLineEdit, .mRow = 1},
};

// Items keep their numbers, the selection is told by index and its text is the item's; the log's
// lines come back ended as they were written.
void RunList(Controls& aControls) {
  EXPECT_EQ(-1, aControls.GetCurSel(IDC_PORTS));
  // AddItem returns the new index, while the last argument is a number of the caller's that stays
  // with the item.
  EXPECT_EQ(0, aControls.AddItem(IDC_PORTS, "Serial Port 0", 1));
  EXPECT_EQ(1, aControls.AddItem(IDC_PORTS, "Bulk Interface 0", 4));
  // Adding items selects nothing in a drop-down list, unlike in a row of tabs.
  EXPECT_EQ(-1, aControls.GetCurSel(IDC_PORTS));
  aControls.SetCurSel(IDC_PORTS, 1);
  EXPECT_EQ(2, aControls.GetItemCount(IDC_PORTS));
  EXPECT_EQ(1, aControls.GetCurSel(IDC_PORTS));
  EXPECT_EQ(4u, aControls.GetItemData(IDC_PORTS, 1));
  // Index 2 is one past the end: the number comes back as 0 and the text, below, as empty.
  EXPECT_EQ(0u, aControls.GetItemData(IDC_PORTS, 2));
  EXPECT_EQ("Bulk Interface 0", aControls.GetText(IDC_PORTS));
  EXPECT_EQ("Serial Port 0", aControls.GetItemText(IDC_PORTS, 0));
  EXPECT_EQ("", aControls.GetItemText(IDC_PORTS, 2));
  // An index outside the list clears the selection instead of keeping the old one.
  aControls.SetCurSel(IDC_PORTS, 5);
  EXPECT_EQ(-1, aControls.GetCurSel(IDC_PORTS));
  aControls.ResetContent(IDC_PORTS);
  EXPECT_EQ(0, aControls.GetItemCount(IDC_PORTS));
  // The widget and the headless store must both return the carriage return, though Qt's text
  // widgets keep lines without one.
  aControls.SetText(IDC_LOG, "> AB\r\n01");
  EXPECT_EQ("> AB\r\n01", aControls.GetText(IDC_LOG));
}

}  // namespace

TEST(UiControls, DropDownListsAndMultiLineEditsOverWidgetsAndHeadless) {
  std::vector<int> lCommands;
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  QWidget lRoot;
  BuildControls(&lRoot, kListControls, [&](int aId) { lCommands.push_back(aId); });
  WidgetControls lWidgets(&lRoot);
  RunList(lWidgets);
  // The user's choice is a command; the logic's own selection is not.
  lWidgets.AddItem(IDC_PORTS, "Serial Port 0", 1);
  lWidgets.AddItem(IDC_PORTS, "Serial Port 1", 2);
  lWidgets.SetCurSel(IDC_PORTS, 0);
  auto* lList = qobject_cast<QComboBox*>(FindControl(&lRoot, IDC_PORTS));
  ASSERT_NE(nullptr, lList);
  // Two selections by the logic and a change of content have gone by without a command; otherwise
  // logic that reacts to commands could call itself.
  EXPECT_TRUE(lCommands.empty());
  lList->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
  // signal is sent by hand. That the list then holds exactly one command shows that the index
  // change alone sent none.
  emit lList->activated(1);
  EXPECT_EQ(std::vector<int>{IDC_PORTS}, lCommands);

  HeadlessControls lHeadless(kListControls);
  RunList(lHeadless);
}

namespace {

enum : int { IDC_TAB_ROW = 1152, IDC_DEFECT_LIST = 1218, IDC_WAIT_BAR = 1153 };
const ControlSpec kTabAndViewControls[] = {
    {.mId = IDC_TAB_ROW, .mKind = ControlKind::kTabs},
    {.mId = IDC_DEFECT_LIST, .mKind = ControlKind::kListView, .mRow = 1},
    {.mId = IDC_WAIT_BAR, .mKind = ControlKind::kProgress, .mRow = 2},
};

// A row of tabs selects its first tab and keeps a selection; items keep their numbers. A list view
// takes its columns anew, rows as cells, and empties its rows only.
void RunTabsAndView(Controls& aControls) {
  EXPECT_EQ(-1, aControls.GetCurSel(IDC_TAB_ROW));
  EXPECT_EQ(0, aControls.AddItem(IDC_TAB_ROW, "AOI", 7));
  EXPECT_EQ(1, aControls.AddItem(IDC_TAB_ROW, "Video Amp", 9));
  // The first tab added became the selected one without a call to SetCurSel.
  EXPECT_EQ(0, aControls.GetCurSel(IDC_TAB_ROW));
  aControls.SetCurSel(IDC_TAB_ROW, 1);
  // There is no tab 5, so tab 1 stays selected; a drop-down list would lose its selection here.
  aControls.SetCurSel(IDC_TAB_ROW, 5);
  EXPECT_EQ(1, aControls.GetCurSel(IDC_TAB_ROW));
  EXPECT_EQ(9u, aControls.GetItemData(IDC_TAB_ROW, 1));
  EXPECT_EQ("Video Amp", aControls.GetItemText(IDC_TAB_ROW, 1));

  const ListColumn kColumns[] = {{.mTitle = "Num", .mWidth = 60, .mCentred = true},
                                 {.mTitle = "Row (Y)", .mWidth = 90, .mCentred = false}};
  aControls.SetColumns(IDC_DEFECT_LIST, kColumns);
  // Set twice on purpose: the second call must replace the columns, or the count below would be 4.
  aControls.SetColumns(IDC_DEFECT_LIST, kColumns);
  const std::vector<ListColumn> lColumns = aControls.GetColumns(IDC_DEFECT_LIST);
  ASSERT_EQ(2u, lColumns.size());
  EXPECT_EQ("Row (Y)", lColumns[1].mTitle);
  EXPECT_EQ(90, lColumns[1].mWidth);
  EXPECT_TRUE(lColumns[0].mCentred);
  EXPECT_FALSE(lColumns[1].mCentred);
  EXPECT_EQ(0, aControls.AddRow(IDC_DEFECT_LIST, {"1", "34"}));
  EXPECT_EQ(1, aControls.AddRow(IDC_DEFECT_LIST, {"2", "6"}));
  EXPECT_EQ((std::vector<std::string>{"2", "6"}), aControls.GetRow(IDC_DEFECT_LIST, 1));
  // A row past the end gives an empty vector, not an error.
  EXPECT_TRUE(aControls.GetRow(IDC_DEFECT_LIST, 2).empty());
  aControls.ResetContent(IDC_DEFECT_LIST);
  EXPECT_EQ(0, aControls.GetRowCount(IDC_DEFECT_LIST));
  // ResetContent takes the rows away but leaves the columns, so a list can be filled again without
  // setting them up.
  EXPECT_EQ(2u, aControls.GetColumns(IDC_DEFECT_LIST).size());
  aControls.Show(IDC_WAIT_BAR, false);
  EXPECT_FALSE(aControls.IsShown(IDC_WAIT_BAR));
}

}  // namespace

TEST(UiControls, TabsAndListViewsOverWidgetsAndHeadless) {
  std::vector<int> lCommands;
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  QWidget lRoot;
  BuildControls(&lRoot, kTabAndViewControls, [&](int aId) { lCommands.push_back(aId); });
  WidgetControls lWidgets(&lRoot);
  RunTabsAndView(lWidgets);
  // The user's choice of a tab is a command; the logic's own is not.
  EXPECT_TRUE(lCommands.empty());
  auto* lTabs = qobject_cast<QTabBar*>(FindControl(&lRoot, IDC_TAB_ROW));
  ASSERT_NE(nullptr, lTabs);
  // A change made on the tab bar itself counts as the user's. RunTabsAndView left tab 1 selected,
  // so going to 0 is a real change; choosing the current tab again would send no signal.
  lTabs->setCurrentIndex(0);
  EXPECT_EQ(std::vector<int>{IDC_TAB_ROW}, lCommands);

  HeadlessControls lHeadless(kTabAndViewControls);
  RunTabsAndView(lHeadless);
}

TEST(UiMenu, PopupsSeparatorsAndTheDefaultItemFoundById) {
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  // The menu is a plain list: entries between kPopup and kEndPopup belong to the pop-up, those
  // after it to the outer menu again.
  const MenuSpec kMenu[] = {
      {.mKind = MenuKind::kItem, .mId = 32771, .mText = "&Reset to default", .mDefault = true},
      {.mKind = MenuKind::kSeparator},
      {.mKind = MenuKind::kPopup, .mText = "&View"},
      {.mKind = MenuKind::kItem, .mId = 32772, .mText = "&Expand all"},
      {.mKind = MenuKind::kEndPopup},
      {.mKind = MenuKind::kItem, .mId = 32773, .mText = "&Help"},
  };
  std::unique_ptr<QMenu> lMenu(BuildMenu(kMenu));
  QAction* lDefault = FindMenuItem(lMenu.get(), 32771);
  ASSERT_NE(nullptr, lDefault);
  EXPECT_EQ(lDefault, lMenu->defaultAction());
  QAction* lNested = FindMenuItem(lMenu.get(), 32772);
  ASSERT_NE(nullptr, lNested);
  // The action's parent is the pop-up's own menu, whose title tells where the item was put.
  EXPECT_EQ("&View", lNested->parent()->property("title").toString().toStdString());
  EXPECT_EQ(32772, MenuItemId(lNested));
  // No action gives 0, so the result of a cancelled menu can be passed on without a check.
  EXPECT_EQ(0, MenuItemId(nullptr));
  EXPECT_EQ(nullptr, FindMenuItem(lMenu.get(), 1));
  // Only the outer level is counted; "Expand all" belongs to the pop-up, and its end mark makes no
  // action.
  ASSERT_EQ(4, lMenu->actions().size());  // item, separator, pop-up, item
  EXPECT_TRUE(lMenu->actions()[1]->isSeparator());
  EXPECT_EQ(32773, MenuItemId(lMenu->actions()[3]));
}

TEST(UiMessageBox, RecordedAndAnsweredFromTheScriptNotShown) {
  // The answers are given in this order, one for each box.
  ScriptedMessageBoxes lBoxes({IDNO, IDCANCEL});
  EXPECT_EQ(IDNO, MessageBox(nullptr, "Save?", "Camera", BoxButtons::kYesNo, BoxIcon::kQuestion));
  EXPECT_EQ(IDCANCEL, MessageBox(nullptr, "Lost", {}, BoxButtons::kYesNoCancel, BoxIcon::kWarning));
  // The script is used up: the box's first button.
  EXPECT_EQ(IDOK, MessageBox(nullptr, "Done"));
  ASSERT_EQ(3u, lBoxes.mShown.size());
  EXPECT_EQ("Save?", lBoxes.mShown[0].mText);
  EXPECT_EQ("Camera", lBoxes.mShown[0].mCaption);
  EXPECT_EQ(BoxButtons::kYesNo, lBoxes.mShown[0].mButtons);
  EXPECT_EQ(BoxIcon::kQuestion, lBoxes.mShown[0].mIcon);
  // No caption: the program's name.
  EXPECT_EQ("QvPlatformUi_tests", lBoxes.mShown[1].mCaption);
  EXPECT_EQ(BoxButtons::kOk, lBoxes.mShown[2].mButtons);
}

namespace {

// Records each firing and then runs mThen, if one is set, so that a test can act from inside
// OnTimer.
struct TimerLog : public TimerTarget {
  std::vector<uint32_t> mFired;
  std::function<void(uint32_t)> mThen;
  void OnTimer(uint32_t aId) override {
    mFired.push_back(aId);
    if (mThen) mThen(aId);
  }
};

}  // namespace

TEST(UiTimers, FireWhenTheTestClockAdvancesInTheOrderTheyFellDue) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  // Stands after the clock's scope and before the timers are made, so that these run on the test
  // clock and not on Qt's timers.
  ScopedClockTimers lOnClock;
  TimerLog lFirst, lSecond;
  // Each window has its own set of timers, so KillTimer on one set does not touch the other.
  auto lFirstTimers = MakeWindowTimers(lFirst);
  auto lSecondTimers = MakeWindowTimers(lSecond);
  std::vector<std::string> lOrder;
  lFirst.mThen = [&](uint32_t aId) { lOrder.push_back("first " + std::to_string(aId)); };
  lSecond.mThen = [&](uint32_t aId) { lOrder.push_back("second " + std::to_string(aId)); };
  lFirstTimers->SetTimer(1, 100);
  lSecondTimers->SetTimer(7, 30);
  lFirstTimers->SetTimer(2, 50);

  // One millisecond short of the shortest period, 30, so nothing may fire yet.
  lClock.AdvanceMs(29);
  EXPECT_TRUE(lOrder.empty());
  lClock.AdvanceMs(1);
  EXPECT_EQ(std::vector<std::string>{"second 7"}, lOrder);
  // 30 ms later: 2 fell due at 50, 7 again at 60; a due timer fires once however far the clock moved.
  lOrder.clear();
  // The clock goes from 30 to 530. Timer 2 fell due at 50, 7 at 60 and 1 at 100, which gives the
  // order; timer 2 could have fired ten times in that span but fires once.
  lClock.AdvanceMs(500);
  EXPECT_EQ((std::vector<std::string>{"first 2", "second 7", "first 1"}), lOrder);

  // Killed, set anew, and killed from inside another timer's OnTimer.
  lOrder.clear();
  lFirstTimers->KillTimer(2);
  // Timer 7 has the shorter period and is due before timer 1 in the next move. Its OnTimer kills
  // timer 1 while that move is being handled, and timer 1 must then stay silent although its time
  // has come.
  lSecond.mThen = [&](uint32_t aId) {
    lOrder.push_back("second " + std::to_string(aId));
    lFirstTimers->KillTimer(1);
  };
  lClock.AdvanceMs(100);
  EXPECT_EQ(std::vector<std::string>{"second 7"}, lOrder);
  // Destroying the set ends its timers: with 1 and 2 killed before, a whole second passes without
  // a further entry.
  lSecondTimers.reset();
  lClock.AdvanceMs(1000);
  EXPECT_EQ(std::vector<std::string>{"second 7"}, lOrder);
}

// A thread other than the scope's (a pump moving the clock through a camera's wait) fires nothing:
// the timer that fell due there fires at the next move on the test's own thread.
TEST(UiTimers, FireOnlyWhenTheScopesThreadMovesTheClock) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ScopedClockTimers lOnClock;
  TimerLog lLog;
  auto lTimers = MakeWindowTimers(lLog);
  lTimers->SetTimer(3, 100);
  // The join makes sure that the clock has moved and the thread has ended before the log is read.
  std::thread([&] { lClock.AdvanceMs(500); }).join();
  EXPECT_TRUE(lLog.mFired.empty());
  // A move by 0 ms is enough to fire what is overdue; the 400 ms of delay lead to one firing, not
  // several.
  lClock.AdvanceMs(0);
  EXPECT_EQ(std::vector<uint32_t>{3}, lLog.mFired);
}

// With no ScopedClockTimers in place the timers run on Qt's event loop, so events have to be
// processed by hand for them to fire.
TEST(UiTimers, OnQtTimersOutsideTheTests) {
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  TimerLog lLog;
  auto lTimers = MakeWindowTimers(lLog);
  // Killed by its own OnTimer: fires once.
  lLog.mThen = [&](uint32_t aId) { lTimers->KillTimer(aId); };
  lTimers->SetTimer(5, 0);
  EXPECT_TRUE(qvtest::Eventually([&] {
    QCoreApplication::processEvents();
    return !lLog.mFired.empty();
  }));
  // Another round of events gives a timer that was not really killed the chance to fire again and
  // spoil the count.
  QCoreApplication::processEvents();
  EXPECT_EQ(std::vector<uint32_t>{5}, lLog.mFired);
}

TEST(UiMessageBox, TheQtBoxesAnswerByTheButtonPressed) {
  struct Case {
    BoxButtons mButtons;
    QMessageBox::StandardButton mPress;  // NoButton: Escape
    int mAnswer;
  } const kCases[] = {
      {.mButtons = BoxButtons::kYesNoCancel, .mPress = QMessageBox::No, .mAnswer = IDNO},
      {.mButtons = BoxButtons::kOkCancel, .mPress = QMessageBox::Ok, .mAnswer = IDOK},
      {.mButtons = BoxButtons::kOkCancel, .mPress = QMessageBox::NoButton, .mAnswer = IDCANCEL},
      {.mButtons = BoxButtons::kYesNo, .mPress = QMessageBox::NoButton, .mAnswer = IDNO},
  };
  for (const Case& lCase : kCases) {
    // Set up before MessageBox is called, since that call blocks until the box is answered; the
    // steps then find the box as the active modal widget.
    qvtest::WhileModal([&] {
      auto* lBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Inside the lambda this assertion ends only the lambda, leaving the test itself to go on.
      ASSERT_NE(nullptr, lBox);
      EXPECT_EQ("Camera", lBox->windowTitle().toStdString());
      if (lCase.mPress == QMessageBox::NoButton) {
        lBox->reject();
      } else {
        lBox->button(lCase.mPress)->click();
      }
    });
    EXPECT_EQ(lCase.mAnswer, MessageBox(nullptr, "Save?", "Camera", lCase.mButtons, BoxIcon::kQuestion));
  }
}

TEST(UiRender, WritesThePngOfAWidget) {
  std::unique_ptr<QWidget> lRoot(Built(kControls));
  // Wider than the hint by 40 pixels, so the size check below shows that the widget's actual size
  // is drawn, not its preferred one.
  lRoot->resize(lRoot->sizeHint() + QSize(40, 0));
  qvtest::TempFolder lFolder;
  ASSERT_TRUE(RenderToPng(lRoot.get(), lFolder.File("controls.png")));
  QImage lImage(QString::fromStdString(lFolder.File("controls.png")));
  EXPECT_EQ(lRoot->size(), lImage.size());
  // The folder "missing" does not exist, so the file cannot be written and the failure comes back
  // as false.
  EXPECT_FALSE(RenderToPng(lRoot.get(), lFolder.File("missing/controls.png")));
}

namespace {

// The up-down's owner: records each report; may refuse steps or change them.
struct UpDownLog : UpDownOwner {
  // The step is recorded as it was offered, before a refusal or a doubling. Returning false
  // refuses it; a change to aDelta goes back to the up-down through the reference.
  bool OnDeltaPos(int, int& aPos, int& aDelta) override {
    mAsked.push_back(aDelta);
    if (mRefuse) return false;
    if (mDoubled) aDelta *= 2;
    (void)aPos;
    return true;
  }
  // Written as id:code@position, so "1036:4@1010" is a step of control 1036 that arrived at 1010.
  void OnUpDownScroll(int aId, int aCode, int aPos) override {
    mReports.push_back(std::to_string(aId) + ":" + std::to_string(aCode) + "@" + std::to_string(aPos));
  }
  bool mRefuse = false;
  bool mDoubled = false;
  std::vector<int> mAsked;
  std::vector<std::string> mReports;
};

enum : int { IDC_SPIN_BUDDY = 1035 };
const ControlSpec kSpinControls[] = {{.mId = IDC_SPIN_BUDDY, .mKind = ControlKind::kEdit}};

}  // namespace

// Held, the step grows with the time held on the clock: 10, then 50 after 3 s, 500 after 6 s; each
// step is reported with code 4 and the buddy shows the position; the release reports code 8.
TEST(UiUpDown, StepsAccelerateWhileHeldAndReportEachStepAndTheRelease) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ScopedClockTimers lOnClock;
  UpDownLog lOwner;
  HeadlessControls lBuddy(kSpinControls);
  UpDown lSpin(1036, lOwner);
  // SetRange32 is needed for 100000, as SetRange cuts its limits to 16 bits.
  lSpin.SetRange32(0, 100000);
  lSpin.SetBuddy(&lBuddy, IDC_SPIN_BUDDY);
  // Pairs of seconds held and step size, given out of order on purpose: the up-down must find the
  // right one by time, not by place in the list.
  lSpin.SetAccel({{6, 500}, {0, 10}, {3, 50}});
  lSpin.SetPos(1000);
  EXPECT_EQ("1000", lBuddy.GetText(IDC_SPIN_BUDDY)) << "no thousands separator";
  // The repeats fall due every 100 ms; the clock moves one period at a time.
  auto lHold = [&](int aPeriods) {
    for (int i = 0; i < aPeriods; ++i) lClock.AdvanceMs(UpDown::REPEAT_MS);
  };
  // The press itself steps at once, before any time has passed: 1000 becomes 1010.
  lSpin.Press(1);
  EXPECT_EQ(1010, lSpin.GetPos());
  // 29 repeats take 2.9 s, still under the 3 s limit: 1010 + 29 * 10 = 1300.
  lHold(29);  // 29 repeats of 10
  EXPECT_EQ(1300, lSpin.GetPos());
  lHold(1);  // 3 s: 50 a step
  EXPECT_EQ(1350, lSpin.GetPos());
  // Repeats from 3.1 s to 5.9 s add 29 * 50 = 1450, and the one at 6 s already adds 500: 1350 +
  // 1450 + 500 = 3300.
  lHold(30);  // 29 steps of 50, then 6 s: 500
  EXPECT_EQ(1350 + 29 * 50 + 500, lSpin.GetPos());
  EXPECT_EQ(std::to_string(lSpin.GetPos()), lBuddy.GetText(IDC_SPIN_BUDDY));
  lSpin.Release();
  const int lReleasedAt = lSpin.GetPos();
  lHold(10);
  EXPECT_EQ(lReleasedAt, lSpin.GetPos()) << "no steps after the release";
  EXPECT_EQ("1036:4@1010", lOwner.mReports.front());
  EXPECT_EQ("1036:8@" + std::to_string(lReleasedAt), lOwner.mReports.back());
  // The press and 60 repeats make 61 steps asked for, and the release adds one report: 62.
  EXPECT_EQ(lOwner.mAsked.size() + 1, lOwner.mReports.size()) << "a code 4 per step, one code 8";
}

TEST(UiUpDown, OwnerRefusesOrChangesTheStepAndTheRangeHolds) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ScopedClockTimers lOnClock;
  struct Case {
    const char* mWhat;
    int mMin = 0, mMax = 0, mStart = 0, mDirection = 0;
    bool mRefuse = false, mDoubled = false;
    int mAfter = 0;
  };
  // Direction 1 means towards the maximum, so in the range from 10 down to 0 it lowers 5 to 4. In
  // the 16-bit case the limit of 100000 becomes 32767, which holds back the start value of 40000
  // as well.
  const Case kCases[] = {
      {.mWhat = "a step", .mMin = 0, .mMax = 10, .mStart = 5, .mDirection = 1, .mAfter = 6},
      {.mWhat = "refused", .mMin = 0, .mMax = 10, .mStart = 5, .mDirection = 1, .mRefuse = true, .mAfter = 5},
      {.mWhat = "doubled",
       .mMin = 0,
       .mMax = 10,
       .mStart = 5,
       .mDirection = -1,
       .mDoubled = true,
       .mAfter = 3},
      {.mWhat = "at the top", .mMin = 0, .mMax = 10, .mStart = 10, .mDirection = 1, .mAfter = 10},
      {.mWhat = "a downward range", .mMin = 10, .mMax = 0, .mStart = 5, .mDirection = 1, .mAfter = 4},
      {.mWhat = "16-bit cut",
       .mMin = -100000,
       .mMax = 100000,
       .mStart = 40000,
       .mDirection = 1,
       .mAfter = 32767},
      {.mWhat = "negative", .mMin = -128, .mMax = 127, .mStart = -128, .mDirection = -1, .mAfter = -128},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mWhat);
    // A new owner and a new up-down for each case keep positions and reports from carrying over.
    UpDownLog lOwner;
    lOwner.mRefuse = c.mRefuse;
    lOwner.mDoubled = c.mDoubled;
    UpDown lSpin(7, lOwner);
    lSpin.SetRange(c.mMin, c.mMax);
    lSpin.SetPos(c.mStart);
    // The clock does not move between press and release, so exactly one step is tried.
    lSpin.Press(c.mDirection);
    lSpin.Release();
    EXPECT_EQ(c.mAfter, lSpin.GetPos());
    // A step that the range stops still counts as reported: at the top, 10 stays 10 and two
    // reports arrive all the same.
    EXPECT_EQ(c.mRefuse ? 1u : 2u, lOwner.mReports.size())
        << "a refused step reports nothing but the release";
  }
}

// The arrows and the buddy's Up and Down keys press the control; a key's own repeats do nothing.
TEST(UiUpDown, ArrowsAndTheBuddysKeys) {
  ASSERT_EQ(AppStatus::kReady, EnsureApplication());
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ScopedClockTimers lOnClock;
  UpDownLog lOwner;
  QWidget lRoot;
  BuildControls(&lRoot, kSpinControls);
  WidgetControls lControls(&lRoot);
  auto* lBuddy = qobject_cast<QLineEdit*>(FindControl(&lRoot, IDC_SPIN_BUDDY));
  ASSERT_NE(nullptr, lBuddy);
  UpDown lSpin(3, lOwner);
  lSpin.SetRange(0, 50);
  lSpin.SetBuddy(&lControls, IDC_SPIN_BUDDY);
  lSpin.SetPos(20);
  // Given the buddy as well, because the Up and Down keys arrive there and not at the arrows.
  UpDownWidget lWidget(lSpin, &lRoot, lBuddy);
  // One click is a press and a release, so it leaves a code 4 and a code 8 in the log.
  lWidget.GetButton(1)->click();
  EXPECT_EQ(21, lSpin.GetPos());
  QKeyEvent lPress(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  // The last argument marks the event as the keyboard's own repeat; the up-down repeats by its
  // timer, and counting both would step twice.
  QKeyEvent lRepeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
  QKeyEvent lRelease(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
  // Sent straight to the edit, so the window needs neither to be shown nor to have the focus.
  QApplication::sendEvent(lBuddy, &lPress);
  QApplication::sendEvent(lBuddy, &lRepeat);
  QApplication::sendEvent(lBuddy, &lRelease);
  EXPECT_EQ(20, lSpin.GetPos());
  EXPECT_EQ("20", lBuddy->text().toStdString());
  // The key's press and release add just one more pair, from 21 to 20: the repeat in between left
  // no trace.
  EXPECT_EQ((std::vector<std::string>{"3:4@21", "3:8@21", "3:4@20", "3:8@20"}), lOwner.mReports);
}
