// QvNetSetup's sheet offscreen over fake sysfs trees: the pages' lists, menus, questions and commands;
// the program in a network namespace of its own with a veth pair (root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include <OptionTree.h>
#include <OptionTreeItem.h>
#include <QvParameterRepositoryPage.h>
#include <QvPropertySheet.h>
#include <QvSettingsDialog.h>

#include <qvp/clock.h>
#include <qvp/profile.h>
#include <qvp/ui/cursor.h>
#include <qvp/ui/menu.h>
#include <qvp/ui/message_box.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "net_lab.h"
#include "qv_ui_test.h"
#include "setup_bench.h"
#include "setup_sheet.h"

using namespace qvsetup;
using qvsetuptest::SetupBench;
namespace fs = std::filesystem;

namespace {

// The adapters of ThreeAdapters have three different models, so each of these texts selects
// exactly one row of the adapter list.
constexpr const char* kDescription82546 = "Intel PRO/1000 Grabber Adapter (82546 EB)";
constexpr const char* kDescription82571 = "Intel PRO/1000 Grabber Adapter (82571 EB)";
constexpr const char* kDescription82540 = "Intel PRO/1000 Grabber Adapter (82540 EM)";

// No adapter of a fake tree is the system's: the interfaces the test names are refused with its text.
InterfaceCheck SheetCheck(std::map<std::string, std::string> aRefusals = {}) {
  // The map is captured by value because the returned check outlives this call. An empty answer
  // accepts the interface, and a text refuses it and is shown as the reason.
  return [aRefusals](const std::string& aName) {
    auto lFound = aRefusals.find(aName);
    return lFound == aRefusals.end() ? std::string() : lFound->second;
  };
}

// Runs the sheet with aScript inside it, then closes it.
void RunSheet(SetupSheet& aSheet, const std::function<void()>& aScript) {
  // Has to be arranged before DoModal, which blocks until the sheet closes; the script then runs
  // while the sheet is open. Accepting the window at the end is what lets DoModal return IDOK.
  qvtest::WhileModal([&] {
    aScript();
    if (aSheet.GetWindow() != nullptr) aSheet.GetWindow()->accept();
  });
  ASSERT_EQ(qvp::ui::IDOK, aSheet.DoModal());
}

// Collects what a user could choose: disabled items are left out, and so are entries without a
// positive id. Comparing sets ignores the order of the menu.
std::set<int> EnabledItems(QMenu& aMenu) {
  std::set<int> lIds;
  for (QAction* lItem : aMenu.actions()) {
    const int lId = qvp::ui::MenuItemId(lItem);
    if (lId > 0 && lItem->isEnabled()) lIds.insert(lId);
  }
  return lIds;
}

// The texts come in the order the boxes were shown, so a comparison covers their number and
// sequence too.
std::vector<std::string> BoxTexts(const qvp::ui::ScriptedMessageBoxes& aBoxes) {
  std::vector<std::string> lTexts;
  for (const auto& lBox : aBoxes.mShown) lTexts.push_back(lBox.mText);
  return lTexts;
}

// "(none)" tells a missing entry from an empty list. The difference matters: the filter's
// uninstall takes the entry away, while FastNic's list stays as "" once its last interface has
// gone.
std::string ListedInterfaces(const SetupBench& aBench, const char* aService) {
  return qvp::Profile(aBench.ServiceFile(aService)).GetText("Parameters", "Interfaces", "(none)");
}

// Three adapters: gb0 without a driver, gb1 on FastNic, gb2 on the kernel's e1000.
void ThreeAdapters(const SetupBench& aBench) {
  // gb1 is listed here and also bound to the kernel's e1000e in the tree below. The list decides,
  // so the adapter counts as FastNic's, and it falls back to the kernel's driver once it leaves
  // the list.
  aBench.Service("FastNic",
                 "[Parameters]\nInterfaces=text:gb1\n[Service]\nVersion=text:" QV_PROJECT_VERSION "\n");
  aBench.Deliver("FastNic");
  aBench.AddPci("0000:00:05.0", "0x8086", "0x1010", "gb0");
  aBench.AddPci("0000:00:06.0", "0x8086", "0x105e", "gb1", "e1000e");
  aBench.AddPci("0000:00:07.0", "0x8086", "0x100e", "gb2", "e1000", 7);
}

// Records the wait cursor: how deep it nests now, and whether it was ever shown.
class RecordedCursor : public qvp::ui::CursorHandler {
 public:
  // Takes over as cursor handler for its lifetime and keeps the one before for the destructor to
  // put back, so several of these must be destroyed in reverse order.
  RecordedCursor() : mPrevious(qvp::ui::SetCursorHandler(this)) {}
  ~RecordedCursor() { qvp::ui::SetCursorHandler(mPrevious); }
  void SetWait(bool aWait) override {
    // Counts up for each show and down for each hide. A depth of 0 at the end means that each show
    // was matched by a hide.
    mDepth += aWait ? 1 : -1;
    // Once set it stays set, so a cursor that was shown and hidden again within a command is still
    // noticed.
    mShown = mShown || aWait;
  }
  int mDepth = 0;
  bool mShown = false;

 private:
  qvp::ui::CursorHandler* mPrevious;
};

}  // namespace

// The page order checked here is the one that the other tests and the program's --command option
// use as numbers, 0 to 3.
TEST(NetSetupSheet, TheSheetHoldsFourPagesWithoutApply) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  RunSheet(lSheet, [&] {
    EXPECT_EQ("QvNetSetup (x86)", lSheet.GetWindow()->windowTitle().toStdString());
    // The button exists in the sheet but stays hidden, since the pages act at once on their own
    // commands.
    EXPECT_FALSE(lSheet.GetButton(qvp::ui::ID_APPLY_NOW)->isVisible());
    const char* const kTitles[] = {"FastNic Adapters", "Universal IP Filter Driver", "High Memory Driver",
                                   "Drivers"};
    for (int lPage = 0; lPage < 4; ++lPage) EXPECT_EQ(kTitles[lPage], lSheet.GetPage(lPage)->GetTitle());
    qvp::ui::Controls& lAdapters = lSheet.mAdapters.GetControls();
    ASSERT_EQ(3, lAdapters.GetRowCount(IDC_SETUP_LIST));
    // Row 2 is gb2, the one adapter with a slot, so all four columns have a value to compare.
    EXPECT_EQ((std::vector<std::string>{kDescription82540, "Ethernet Controller",
                                        "PCI bus 0, device 7, function 0", "7"}),
              lAdapters.GetRow(IDC_SETUP_LIST, 2));
    // The drivers page is made active before its controls are read.
    ASSERT_TRUE(lSheet.SetActivePage(3));
    qvp::ui::Controls& lDrivers = lSheet.mDrivers.GetControls();
    std::vector<std::string> lTitles;
    for (const auto& lColumn : lDrivers.GetColumns(IDC_SETUP_LIST)) lTitles.push_back(lColumn.mTitle);
    EXPECT_EQ(
        (std::vector<std::string>{"Service", "In use?", "Installed Version", "Current Version", "Status"}),
        lTitles);
    EXPECT_EQ((std::vector<std::string>{"FastNic", "Yes", QV_PROJECT_VERSION, QV_PROJECT_VERSION, "OK"}),
              lDrivers.GetRow(IDC_SETUP_LIST, 0));
  });
}

TEST(NetSetupSheet, AdapterMenusFollowTheAdaptersDriver) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  RunSheet(lSheet, [&] {
    HighPerformancePage& lPage = lSheet.mAdapters;
    // One set for each row. Without a driver there are only the two installs. FastNic's adapter
    // offers Intel's driver but not the filter, which cannot be bound to it. The kernel's adapter
    // offers the filter and FastNic.
    const std::set<int> kExpected[] = {
        {ID_INSTALL_FASTNIC, ID_INSTALL_INTEL},
        {ID_GO_TO_DRIVER, ID_UNINSTALL_DRIVER, ID_INSTALL_INTEL, ID_ADAPTER_PROPERTIES},
        {ID_GO_TO_DRIVER, ID_GO_TO_FILTER, ID_UNINSTALL_DRIVER, ID_INSTALL_FASTNIC, ID_ADAPTER_PROPERTIES},
    };
    for (int lRow = 0; lRow < 3; ++lRow) {
      // The caller owns the menu that BuildContextMenu returns, hence the unique_ptr.
      std::unique_ptr<QMenu> lMenu(lPage.BuildContextMenu(lRow));
      ASSERT_TRUE(lMenu);
      EXPECT_EQ(kExpected[lRow], EnabledItems(*lMenu)) << lRow;
    }

    // By keyboard: nothing without a selection, else at the selected item; by mouse only over an item,
    // which becomes the selection.
    std::vector<std::set<int>> lShown;
    // Replaces the popup, which would wait for a user. It records what the menu offers and returns
    // 0, for no choice, so that no command runs.
    lPage.mTrackMenu = [&](QMenu& aMenu, const QPoint&) {
      lShown.push_back(EnabledItems(aMenu));
      return 0;
    };
    QTreeWidget* lList = lPage.List();
    lList->clearSelection();
    // Sent to the list itself as a key would cause it. The mouse events further down go to the
    // viewport, where Qt delivers them for a scrolling widget and whose coordinates visualItemRect
    // uses.
    QContextMenuEvent lKeyboard(QContextMenuEvent::Keyboard, QPoint(1, 1), QPoint(1, 1));
    QApplication::sendEvent(lList, &lKeyboard);
    EXPECT_TRUE(lShown.empty());
    ASSERT_EQ(1, lPage.SelectRowsByText(kDescription82571));
    QApplication::sendEvent(lList, &lKeyboard);
    ASSERT_EQ(1u, lShown.size());
    EXPECT_EQ(kExpected[1], lShown[0]);
    const QPoint lOverThird = lList->visualItemRect(lList->topLevelItem(2)).center();
    QContextMenuEvent lMouse(QContextMenuEvent::Mouse, lOverThird, lOverThird);
    QApplication::sendEvent(lList->viewport(), &lMouse);
    ASSERT_EQ(2u, lShown.size());
    EXPECT_EQ(kExpected[2], lShown[1]);
    EXPECT_EQ(2, lPage.SelectedRow());
    // Near the lower edge of the viewport, below the three rows, so no item lies under the mouse
    // and no third menu may appear.
    const QPoint lEmpty(2, lList->viewport()->height() - 2);
    QContextMenuEvent lBelow(QContextMenuEvent::Mouse, lEmpty, lEmpty);
    QApplication::sendEvent(lList->viewport(), &lBelow);
    EXPECT_EQ(2u, lShown.size());

    // The menu's choice runs: go to the driver selects FastNic's line.
    lPage.mTrackMenu = [](QMenu&, const QPoint&) { return int(ID_GO_TO_DRIVER); };
    // Selects gb1 again, because the right click over the third row had moved the selection.
    lPage.SelectRowsByText(kDescription82571);
    QApplication::sendEvent(lList, &lKeyboard);
    EXPECT_EQ(SetupApp::kDriversPage, lSheet.GetActiveIndex());
    EXPECT_EQ(0, lSheet.mDrivers.SelectedRow());
  });
}

// The steps share one sheet and one service file, each starting from the list the step before
// left: gb1, then gb1,gb2, then gb2, then empty. Reordering them changes what each one expects.
TEST(NetSetupSheet, InstallsAndUninstallsMoveTheInterfaceInAndOutOfFastNicsList) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(true);
  const std::string kRefusal = "gb0 has an IPv4 address: the system's network stack uses it.";
  // The check refuses gb0 alone and accepts the other interfaces, so exactly one step can fail for
  // this reason.
  SetupSheet lSheet(*lApp, SheetCheck({{"gb0", kRefusal}}));
  RunSheet(lSheet, [&] {
    HighPerformancePage& lPage = lSheet.mAdapters;
    struct Step {
      const char* mAdapter;
      int mCommand;
      std::vector<std::string> mBoxes;
      const char* mListed;  // FastNic's interfaces afterwards
      // The sheet's count of failures since it opened, not of this step: the one refusal of gb0
      // makes it 1 for all later steps.
      int mFailures;
    };
    // The question depends on who has the adapter. With no driver it is a plain one; with the
    // other driver present it names that driver and asks to uninstall it first. In both kinds of
    // change a single Yes carries out the uninstall and the install together.
    const Step kSteps[] = {
        // The system holds gb2: one question, then FastNic has it.
        {.mAdapter = kDescription82540,
         .mCommand = ID_INSTALL_FASTNIC,
         .mBoxes =
             {"The Intel network driver is currently installed\non this adapter!\n\nDo you want to uninstall "
              "it, then install the High\nPerformance IP Device Driver?"},
         .mListed = "gb1,gb2",
         .mFailures = 0},
        // An interface the system uses is refused with the reason.
        {.mAdapter = kDescription82546,
         .mCommand = ID_INSTALL_FASTNIC,
         .mBoxes = {"Are you sure you want to install the High Performance IP Device Driver?", kRefusal},
         .mListed = "gb1,gb2",
         .mFailures = 1},
        {.mAdapter = kDescription82571,
         .mCommand = ID_UNINSTALL_DRIVER,
         .mBoxes = {"Are you sure you want to uninstall the current driver for this adapter?"},
         .mListed = "gb2",
         .mFailures = 1},
        // gb1 is the system's again: uninstalling changes nothing, and says so.
        {.mAdapter = kDescription82571,
         .mCommand = ID_UNINSTALL_DRIVER,
         .mBoxes = {"Are you sure you want to uninstall the current driver for this adapter?",
                    kKeepsKernelDriverText},
         .mListed = "gb2",
         .mFailures = 1},
        {.mAdapter = kDescription82540,
         .mCommand = ID_INSTALL_INTEL,
         .mBoxes =
             {"The High Performance IP Device Driver is currently installed\non this adapter!\n\nDo you want "
              "to uninstall it, then install the Intel\nnetwork driver?"},
         .mListed = "",
         .mFailures = 1},
    };
    for (const Step& lStep : kSteps) {
      // New for each step, so that mShown speaks of this command alone and not of an earlier one.
      RecordedCursor lCursor;
      qvp::ui::ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
      // The row is selected anew for each step by its text, which does not depend on what the
      // previous command did to the list.
      ASSERT_EQ(1, lPage.SelectRowsByText(lStep.mAdapter));
      lPage.RunCommand(lStep.mCommand);
      EXPECT_EQ(lStep.mBoxes, BoxTexts(lBoxes)) << lStep.mAdapter << " " << lStep.mCommand;
      // Read from the service file on disk, so the step is judged by what was written and not by
      // what the page shows.
      EXPECT_EQ(lStep.mListed, ListedInterfaces(lBench, "FastNic"))
          << lStep.mAdapter << " " << lStep.mCommand;
      EXPECT_EQ(lStep.mFailures, lSheet.FailureCount()) << lStep.mAdapter << " " << lStep.mCommand;
      // The wait cursor showed while a command worked (one that leaves the adapter alone has no work),
      // and is gone at its end.
      EXPECT_EQ(lStep.mBoxes.back() != kKeepsKernelDriverText, lCursor.mShown) << lStep.mAdapter;
      EXPECT_EQ(0, lCursor.mDepth);
    }
  });
}

// An uninstall that cannot give the interface back says so in the page's one text for it, also when an
// install runs it quietly first; FastNic keeps the interface.
TEST(NetSetupSheet, AFailedUninstallSaysTheDriverCouldNotBeUnregistered) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(false);  // without root the service file is not written
  SetupSheet lSheet(*lApp, SheetCheck());
  RunSheet(lSheet, [&] {
    HighPerformancePage& lPage = lSheet.mAdapters;
    // The plain uninstall shows its question and the failure. The install of Intel's driver runs
    // the same uninstall first, so it shows that failure and then its own, which gives the reason:
    // no root.
    const struct {
      int mCommand;
      std::vector<std::string> mBoxes;
    } kSteps[] = {
        {.mCommand = ID_UNINSTALL_DRIVER,
         .mBoxes = {"Are you sure you want to uninstall the current driver for this adapter?",
                    kUnregisterFailedText}},
        {.mCommand = ID_INSTALL_INTEL,
         .mBoxes =
             {"The High Performance IP Device Driver is currently installed\non this adapter!\n\nDo you want "
              "to uninstall it, then install the Intel\nnetwork driver?",
              kUnregisterFailedText, kNotRootText}},
    };
    int lFailures = 0;
    for (const auto& lStep : kSteps) {
      qvp::ui::ScriptedMessageBoxes lBoxes({qvp::ui::IDYES});
      ASSERT_EQ(1, lPage.SelectRowsByText(kDescription82571));
      lPage.RunCommand(lStep.mCommand);
      EXPECT_EQ(lStep.mBoxes, BoxTexts(lBoxes)) << lStep.mCommand;
      // The list must still name gb1 after both commands: a failed change leaves the file as it
      // was.
      EXPECT_EQ("gb1", ListedInterfaces(lBench, "FastNic")) << lStep.mCommand;
      // Each box after the question is a failure: 2 - 1 gives 1 after the first step, and 3 - 1
      // brings the total to 3 after the second.
      lFailures += int(lStep.mBoxes.size()) - 1;
      EXPECT_EQ(lFailures, lSheet.FailureCount()) << lStep.mCommand;
    }
  });
}

TEST(NetSetupSheet, AltEnterOpensThePropertiesEnterAloneNothing) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  std::vector<std::string> lOpened;
  // Stands in for the real properties sheet, which would open a modal window of its own. The
  // interface name in the record proves that the right adapter was passed.
  lSheet.mShowProperties = [&](QvParameterRepository& aRecord, const std::string& aTitle) {
    lOpened.push_back(aTitle + " / " + ParameterText(aRecord, "Interface"));
  };
  RunSheet(lSheet, [&] {
    QTreeWidget* lList = lSheet.mAdapters.List();
    lSheet.mAdapters.SelectRowsByText(kDescription82540);
    QKeyEvent lEnter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(lList, &lEnter);
    EXPECT_TRUE(lOpened.empty());
    // Enter would press a dialog's default button and close the sheet; in the list it must do
    // nothing.
    EXPECT_TRUE(lSheet.GetWindow()->isVisible());
    QKeyEvent lAltEnter(QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier);
    QApplication::sendEvent(lList, &lAltEnter);
    EXPECT_EQ(std::vector<std::string>{std::string(kDescription82540) + " / gb2"}, lOpened);
  });
}

// Closing a FastNic adapter's properties always offers the restart; none is ever needed here, so the
// answer rescans and the page shows what the scan found. Another adapter's properties change nothing.
TEST(NetSetupSheet, ClosingAFastNicAdaptersPropertiesRescans) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  int lOpened = 0;
  // Simulates a change of hardware behind an open properties window. The first call adds gb3 at
  // 08.0 and the second gb4 at 09.0, so the two never collide.
  lSheet.mShowProperties = [&](QvParameterRepository&, const std::string&) {
    // While the properties are open, an adapter comes.
    lBench.AddPci("0000:00:0" + std::to_string(8 + lOpened) + ".0", "0x8086", "0x100e",
                  "gb" + std::to_string(3 + lOpened));
    ++lOpened;
  };
  RunSheet(lSheet, [&] {
    QTreeWidget* lList = lSheet.mAdapters.List();
    lSheet.mAdapters.SelectRowsByText(kDescription82540);  // gb2, the kernel's e1000
    lSheet.mAdapters.RunCommand(ID_ADAPTER_PROPERTIES);
    // gb3 is already in the tree, but the properties of an adapter on the kernel's driver do not
    // lead to a rescan, so the list still has three rows.
    EXPECT_EQ(3, lList->topLevelItemCount());
    lSheet.mAdapters.SelectRowsByText(kDescription82571);  // gb1, FastNic's
    lSheet.mAdapters.RunCommand(ID_ADAPTER_PROPERTIES);
    EXPECT_EQ(2, lOpened);
    // Now the rescan finds both additions, the one from the first call included: 3 + 2 rows.
    EXPECT_EQ(5, lList->topLevelItemCount());
    EXPECT_EQ(0, lSheet.FailureCount());
  });
}

// Uses the real properties sheet, unlike the tests that replace mShowProperties, to see which
// parameters reach the user and that they cannot be edited.
TEST(NetSetupSheet, ThePropertiesAreTheAdaptersParametersReadOnly) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  RunSheet(lSheet, [&] {
    std::string lTitle;
    std::vector<std::string> lRows;
    // RunCommand below blocks while the properties are open. The timer is therefore set up first
    // and fires inside that nested event loop, where the open sheet can be inspected.
    QTimer::singleShot(0, [&] {
      QvPropertySheet* lOpen = QvOpenSettingsSheet();
      ASSERT_NE(nullptr, lOpen);
      lTitle = lOpen->GetWindow()->windowTitle().toStdString();
      auto* lPage = dynamic_cast<QvParameterRepositoryPage*>(lOpen->GetPage(0));
      ASSERT_NE(nullptr, lPage);
      // Walks two levels: the items under the root are groups, and their children are the
      // parameter rows.
      for (COptionTreeItem* lItem = lPage->GetTree()->GetRootItem()->GetChild(); lItem != nullptr;
           lItem = lItem->GetSibling()) {
        for (COptionTreeItem* lRow = lItem->GetChild(); lRow != nullptr; lRow = lRow->GetSibling())
          lRows.push_back(lRow->GetLabelText() + (lRow->GetReadOnly() ? " (read-only)" : ""));
      }
      // Closes the properties, without which RunCommand would never return.
      lOpen->GetWindow()->reject();
    });
    lSheet.mAdapters.SelectRowsByText(kDescription82540);
    lSheet.mAdapters.RunCommand(ID_ADAPTER_PROPERTIES);
    EXPECT_EQ(std::string(kDescription82540) + " Properties", lTitle);
    EXPECT_FALSE(lRows.empty());
    EXPECT_NE(lRows.end(), std::find(lRows.begin(), lRows.end(), "Interface (read-only)"));
    // The hidden parameters are not shown.
    EXPECT_EQ(lRows.end(), std::find(lRows.begin(), lRows.end(), "Device ID (Int) (read-only)"));
  });
}

// Takes the filter from unbound through install, disable, enable and uninstall. After each command
// the page must show the new state by itself, without being left and entered again.
TEST(NetSetupSheet, TheFilterButtonsFollowTheBindingList) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  lBench.Deliver("CorvelFilter");
  // A version without an "Interfaces" entry: the driver's file is there, but the filter is bound
  // to nothing, so the page offers the install and not the uninstall.
  lBench.Service("CorvelFilter", "[Service]\nVersion=text:" QV_PROJECT_VERSION "\n");
  lBench.AddNet("lo", "772");
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  RunSheet(lSheet, [&] {
    ASSERT_TRUE(lSheet.SetActivePage(SetupApp::kFilterPage));
    FilterPage& lPage = lSheet.mFilter;
    qvp::ui::Controls& lControls = lPage.GetControls();
    // Joins the rows into one text, such as "gb0=Enabled gb2=Disabled ", so that one comparison
    // covers names, states and order.
    auto lRows = [&] {
      std::string lText;
      for (int lRow = 0; lRow < lControls.GetRowCount(IDC_SETUP_LIST); ++lRow) {
        const auto lCells = lControls.GetRow(IDC_SETUP_LIST, lRow);
        lText += lCells[0] + "=" + lCells[1] + " ";
      }
      return lText;
    };
    EXPECT_EQ("", lRows());
    EXPECT_TRUE(lControls.IsEnabled(IDC_FILTER_INSTALL));
    EXPECT_FALSE(lControls.IsEnabled(IDC_FILTER_UNINSTALL));
    EXPECT_FALSE(lControls.IsShown(IDC_FILTER_OLDER));

    // Lives to the end of the script, so the questions of the later commands are answered here as
    // well instead of blocking the test.
    qvp::ui::ScriptedMessageBoxes lBoxes;
    lPage.RunCommand(IDC_FILTER_INSTALL);
    EXPECT_EQ(std::vector<std::string>{"Are you sure you want to install the Universal IP Filter Driver"},
              BoxTexts(lBoxes));
    // Every Ethernet interface but FastNic's and loopback.
    EXPECT_EQ("*", ListedInterfaces(lBench, "CorvelFilter"));
    EXPECT_EQ("gb0=Enabled gb2=Enabled ", lRows());
    EXPECT_FALSE(lControls.IsEnabled(IDC_FILTER_INSTALL));
    EXPECT_TRUE(lControls.IsEnabled(IDC_FILTER_UNINSTALL));

    // An enabled binding's menu disables, a disabled one's enables; "*" becomes the others' list.
    std::unique_ptr<QMenu> lMenu(lPage.BuildContextMenu(1));
    EXPECT_EQ((std::set<int>{ID_GO_TO_DRIVER, ID_FILTER_DISABLE}), EnabledItems(*lMenu));
    lPage.SelectRowsByText("gb2");
    // "*" cannot leave out a single interface. It is replaced by the names of those that stay
    // enabled, here gb0 alone.
    lPage.RunCommand(ID_FILTER_DISABLE);
    EXPECT_EQ("gb0", ListedInterfaces(lBench, "CorvelFilter"));
    EXPECT_EQ("gb0=Enabled gb2=Disabled ", lRows());
    lMenu.reset(lPage.BuildContextMenu(1));
    EXPECT_EQ((std::set<int>{ID_GO_TO_DRIVER, ID_FILTER_ENABLE}), EnabledItems(*lMenu));
    lPage.SelectRowsByText("gb2");
    lPage.RunCommand(ID_FILTER_ENABLE);
    // Enabling the last disabled interface gives a list of names and not "*" again, even though
    // all present interfaces are enabled.
    EXPECT_EQ("gb0,gb2", ListedInterfaces(lBench, "CorvelFilter"));
    lPage.SelectRowsByText("gb0");
    lPage.RunCommand(ID_GO_TO_DRIVER);
    EXPECT_EQ(SetupApp::kDriversPage, lSheet.GetActiveIndex());
    // Row 3 is the filter: the drivers come in the order FastNic, E1000, E1Express, filter, High
    // Memory Driver.
    EXPECT_EQ(3, lSheet.mDrivers.SelectedRow());

    // Going to the driver has left the filter page, so it is made active again before the
    // uninstall.
    ASSERT_TRUE(lSheet.SetActivePage(SetupApp::kFilterPage));
    lPage.RunCommand(IDC_FILTER_UNINSTALL);
    EXPECT_EQ("(none)", ListedInterfaces(lBench, "CorvelFilter"));
    EXPECT_EQ("", lRows());
    EXPECT_TRUE(lControls.IsEnabled(IDC_FILTER_INSTALL));
    EXPECT_EQ(0, lSheet.FailureCount());
  });
}

TEST(NetSetupSheet, TheDriversPageOffersWhatTheRecordsPermit) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  lBench.Service("FastNic", "[Parameters]\nInterfaces=text:gb1\n[Service]\nVersion=text:0.0.1\n");
  // Without root the menu still offers the update, because the records alone decide what is
  // permitted; the refusal comes when the command runs.
  auto lApp = lBench.App(false);
  SetupSheet lSheet(*lApp, SheetCheck());
  RunSheet(lSheet, [&] {
    ASSERT_TRUE(lSheet.SetActivePage(SetupApp::kDriversPage));
    DriversPage& lPage = lSheet.mDrivers;
    // One entry for each row of the drivers page, in the same fixed order. The first column is the
    // text under "In use?", the second the items the menu enables.
    const struct {
      const char* mInUse;
      std::set<int> mItems;
    } kExpected[] = {
        {"Yes", {ID_DRIVER_UPDATE}},  // in use: no removal; older than delivered: the update
        {"Yes", {}},                  // e1000: neither
        {"No", {}},                   // e1express: its adapter is FastNic's
        {"No", {}},                   // the filter, not installed: nothing to remove
        {"No", {}},                   // the pool, not installed
    };
    for (int lRow = 0; lRow < 5; ++lRow) {
      EXPECT_EQ(kExpected[lRow].mInUse, lPage.GetControls().GetRow(IDC_SETUP_LIST, lRow)[1]) << lRow;
      std::unique_ptr<QMenu> lMenu(lPage.BuildContextMenu(lRow));
      EXPECT_EQ(kExpected[lRow].mItems, EnabledItems(*lMenu)) << lRow;
    }
    // The steps for Intel's driver name only commands the sheet offers: not the e1000 rows' "Remove..."
    // or "Update...", which they never enable, but the adapters' installs, each one of their menu's.
    const std::string lSteps = kIntelUpdateText;
    for (const char* lAbsent : {"\"Remove...\"", "\"Update...\""})
      EXPECT_EQ(std::string::npos, lSteps.find(lAbsent)) << lAbsent;
    // Row 0 is the adapter without a driver, for which both installs are enabled. Their texts are
    // therefore what a reader of the steps would find.
    std::unique_ptr<QMenu> lAdapterMenu(lSheet.mAdapters.BuildContextMenu(0));
    ASSERT_TRUE(lAdapterMenu);
    for (const int lId : {ID_INSTALL_FASTNIC, ID_INSTALL_INTEL}) {
      std::string lText;
      for (QAction* lItem : lAdapterMenu->actions())
        if (qvp::ui::MenuItemId(lItem) == lId) lText = lItem->text().toStdString();
      ASSERT_FALSE(lText.empty()) << lId;
      // The quotes are part of the search: the steps must name the menu item exactly, so renaming
      // it in the menu without changing the steps fails here.
      EXPECT_NE(std::string::npos, lSteps.find("\"" + lText + "\"")) << lText;
    }

    // A refusal of our own shows the record's message alone: no system error stands behind it.
    qvp::ui::ScriptedMessageBoxes lBoxes;
    lPage.SelectRowsByText("FastNic");
    lPage.RunCommand(ID_DRIVER_UPDATE);
    EXPECT_EQ((std::vector<std::string>{"Are you sure you want to update this driver?", kNotRootText}),
              BoxTexts(lBoxes));
    // One failure, although two boxes were shown: the question does not count.
    EXPECT_EQ(1, lSheet.FailureCount());
  });
}

namespace {

// The high-memory page's service as a test scripts it: each query answers the next state of the
// script (the last one stays).
class ScriptedService : public ServiceControl {
 public:
  bool Installed() override { return mInstalled; }
  // With the script {pending, pending, running} the answers are pending, pending, running, running
  // and so on. The last entry is kept, so the script must hold at least one state; front() of an
  // empty one is undefined.
  ServiceState State() override {
    ++mQueries;
    const ServiceState lState = mStates.front();
    if (mStates.size() > 1) mStates.erase(mStates.begin());
    return lState;
  }
  int StartType() override { return mStart; }
  // The comma makes the change first and then returns the empty text, which means success for
  // these calls. Uninstall and SetStartType do the same.
  std::string Install() override { return mInstalled = true, std::string(); }
  std::string Uninstall() override { return mInstalled = false, std::string(); }
  // Reports success without touching the states, so the script alone decides whether the service
  // then gets to run.
  std::string Start() override { return {}; }
  // Replaces what is left of the script by a single stopped state, so that each later query says
  // stopped.
  std::string Stop() override {
    mStates = {ServiceState::kStopped};
    return {};
  }
  std::string SetStartType(int aStart) override { return mStart = aStart, std::string(); }

  bool mInstalled = true;
  std::vector<ServiceState> mStates{ServiceState::kStopped};
  int mStart = 2;
  int mQueries = 0;
};

// A plain function without captures serves as the page's pause hook, so it reaches the test's
// clock through this pointer. It must be set before the first pause.
qvp::TestClock* gHimemClock = nullptr;
// Moves the test clock on by the length of the pause, so a wait of 10 s is over without that time
// really passing.
void AdvanceHimemClock(uint32_t aMilliseconds) { gHimemClock->AdvanceMs(aMilliseconds); }

}  // namespace

TEST(NetSetupSheet, TheHighMemoryPageFollowsTheService) {
  SetupBench lBench;
  auto lApp = lBench.App(true);
  SetupSheet lSheet(*lApp, SheetCheck());
  auto lOwned = std::make_unique<ScriptedService>();
  // Taken before the move below. The object stays where it is and only its owner changes, so the
  // reference holds as long as the page keeps the service.
  ScriptedService& lService = *lOwned;
  lSheet.mHimem.mService = std::move(lOwned);
  qvp::TestClock lClock;
  // Makes the page measure its waiting time on the test's clock; with the real one the hook's
  // steps would not count.
  qvp::ScopedClock lUseClock(lClock);
  gHimemClock = &lClock;
  lSheet.mHimem.mPauseStarted = AdvanceHimemClock;
  RunSheet(lSheet, [&] {
    HimemPage& lPage = lSheet.mHimem;
    struct Case {
      bool mInstalled;
      ServiceState mState;
      int mStart;
      const char* mText;
      std::set<int> mEnabled;  // of start, stop, restart, apply, list, install, uninstall
    };
    // Start type 2 is shown as "Automatic", 3 as "Manual" and 4 as "Disabled". A disabled service
    // can be stopped but not started or restarted, uninstalling needs it stopped, and without an
    // installation there is only the install. Apply is off in all of them, since nothing was
    // changed in the list.
    const Case kCases[] = {
        {false, ServiceState::kStopped, 2, "High-Memory Driver is not installed", {IDC_HIMEM_INSTALL}},
        {true,
         ServiceState::kRunning,
         2,
         "Started",
         {IDC_HIMEM_STOP, IDC_HIMEM_RESTART, IDC_HIMEM_START_TYPE}},
        {true,
         ServiceState::kStopped,
         3,
         "Stopped",
         {IDC_HIMEM_START, IDC_HIMEM_START_TYPE, IDC_HIMEM_UNINSTALL}},
        {true, ServiceState::kStopped, 4, "Stopped", {IDC_HIMEM_START_TYPE, IDC_HIMEM_UNINSTALL}},
        {true, ServiceState::kRunning, 4, "Started", {IDC_HIMEM_STOP, IDC_HIMEM_START_TYPE}},
    };
    const int kControls[] = {IDC_HIMEM_START,      IDC_HIMEM_STOP,    IDC_HIMEM_RESTART,  IDC_HIMEM_APPLY,
                             IDC_HIMEM_START_TYPE, IDC_HIMEM_INSTALL, IDC_HIMEM_UNINSTALL};
    auto lEnabled = [&] {
      std::set<int> lIds;
      for (int lId : kControls)
        if (lPage.GetControls().IsEnabled(lId)) lIds.insert(lId);
      return lIds;
    };
    for (const Case& lCase : kCases) {
      lService.mInstalled = lCase.mInstalled;
      lService.mStates = {lCase.mState};
      lService.mStart = lCase.mStart;
      // Leaving the page and coming back makes it read the service again, which was changed behind
      // its back.
      ASSERT_TRUE(lSheet.SetActivePage(SetupApp::kDriversPage));
      ASSERT_TRUE(lSheet.SetActivePage(SetupApp::kHimemPage));
      EXPECT_EQ(lCase.mText, lPage.GetControls().GetText(IDC_HIMEM_STATE)) << lCase.mText << lCase.mStart;
      EXPECT_EQ(lCase.mEnabled, lEnabled()) << lCase.mText << lCase.mStart;
      // Without an installed service there is no start type to compare.
      if (lCase.mInstalled) {
        EXPECT_EQ(lCase.mStart == 3   ? "Manual"
                  : lCase.mStart == 4 ? "Disabled"
                                      : "Automatic",
                  lPage.GetControls().GetText(IDC_HIMEM_START_TYPE));
      }
    }

    // Only a change of the list enables Apply; Apply writes the type and disables itself again.
    lService.mStates = {ServiceState::kStopped};
    lService.mStart = 2;
    lSheet.SetActivePage(SetupApp::kDriversPage);
    lSheet.SetActivePage(SetupApp::kHimemPage);
    EXPECT_FALSE(lPage.GetControls().IsEnabled(IDC_HIMEM_APPLY));
    // Setting the selection from code does not count as a user's change, so Apply stays off until
    // the list's command is run. Entry 1 is "Manual", which is why 3 is written afterwards.
    lPage.GetControls().SetCurSel(IDC_HIMEM_START_TYPE, 1);
    EXPECT_FALSE(lPage.GetControls().IsEnabled(IDC_HIMEM_APPLY));
    lPage.RunCommand(IDC_HIMEM_START_TYPE);
    EXPECT_TRUE(lPage.GetControls().IsEnabled(IDC_HIMEM_APPLY));
    lPage.RunCommand(IDC_HIMEM_APPLY);
    EXPECT_EQ(3, lService.mStart);
    EXPECT_FALSE(lPage.GetControls().IsEnabled(IDC_HIMEM_APPLY));

    // A start: pending past 10 s fails; pending, then stopped, fails too; pending, then running, has
    // started.
    struct Start {
      std::vector<ServiceState> mStates;
      const char* mText;
      bool mFailed;
    };
    const ServiceState kPending = ServiceState::kStartPending;
    // The first script never leaves the pending state and runs into the time limit. The second
    // shows that the wait also ends when the service falls back to stopped.
    const Start kStarts[] = {
        {{kPending}, "Stopped", true},
        {{kPending, kPending, ServiceState::kStopped}, "Stopped", true},
        {{kPending, kPending, ServiceState::kRunning}, "Started", false},
    };
    for (const Start& lStart : kStarts) {
      // The page first has to see a stopped service, or Start would not be enabled. The script for
      // the start itself is put in only after that, so its states are not used up by the page's
      // own reading.
      lService.mStates = {ServiceState::kStopped};
      lSheet.SetActivePage(SetupApp::kDriversPage);
      lSheet.SetActivePage(SetupApp::kHimemPage);
      lService.mStates = lStart.mStates;
      qvp::ui::ScriptedMessageBoxes lBoxes;
      const int64_t lBefore = lClock.Now100ns();
      lPage.RunCommand(IDC_HIMEM_START);
      EXPECT_EQ(lStart.mFailed ? std::vector<std::string>{"Could not start the service!"}
                               : std::vector<std::string>{},
                BoxTexts(lBoxes));
      EXPECT_EQ(lStart.mText, lPage.GetControls().GetText(IDC_HIMEM_STATE));
      // Only the endless pending script has a single state, so only there is the full waiting time
      // checked.
      if (lStart.mStates.size() == 1) {
        // The wait polled every 100 ms until its 10 s were over.
        EXPECT_GT(lClock.Now100ns() - lBefore, 10000 * 10000LL);
        // The clock counts in 100 ns, so 10000 of its units are 1 ms. The upper limit of 10200 ms
        // leaves room for two pauses of 100 ms beyond the limit.
        EXPECT_LE(lClock.Now100ns() - lBefore, 10200 * 10000LL);
      }
    }
    // The last script ended in running and that state stays, so the page now offers the stop and
    // not the uninstall.
    EXPECT_TRUE(lPage.GetControls().IsEnabled(IDC_HIMEM_STOP));
    EXPECT_FALSE(lPage.GetControls().IsEnabled(IDC_HIMEM_UNINSTALL));
    lPage.RunCommand(IDC_HIMEM_STOP);
    EXPECT_EQ("Stopped", lPage.GetControls().GetText(IDC_HIMEM_STATE));
    EXPECT_TRUE(lPage.GetControls().IsEnabled(IDC_HIMEM_UNINSTALL));
  });
  // lClock ends with this test, and the pointer must not outlive it.
  gHimemClock = nullptr;
}

// Tests the real service control against its file: start type, stopped mark, version and pool size
// are all kept there, and the state is derived from them.
TEST(NetSetupSheet, ThePoolsServiceFile) {
  SetupBench lBench;
  lBench.Deliver("AmbrelHighMem");
  auto lApp = lBench.App(true);
  PoolServiceControl lPool(lApp->Context());
  EXPECT_FALSE(lPool.Installed());
  // These calls return an error text; an empty one means success.
  ASSERT_EQ("", lPool.Install());
  // This one reader is used to the end and has to see what others write later, such as the pool
  // size of 4096 set through a second Profile.
  const qvp::Profile lFile(lBench.ServiceFile("AmbrelHighMem"));
  EXPECT_EQ(PoolServiceControl::kDefaultPoolSize, lFile.GetInteger("Parameters", "PoolSize", 0));
  EXPECT_EQ(2, lFile.GetInteger("Service", "Start", 0));
  // Installed stopped, as a new service is: no program loads the pool before it is started.
  EXPECT_EQ(1, lFile.GetInteger("Service", "Stopped", 0));
  EXPECT_EQ(QV_PROJECT_VERSION, lFile.GetText("Service", "Version", ""));
  EXPECT_EQ(ServiceState::kStopped, lPool.State());
  ASSERT_EQ("", lPool.Start());
  EXPECT_EQ(ServiceState::kRunning, lPool.State());
  ASSERT_EQ("", lPool.Stop());
  EXPECT_EQ(ServiceState::kStopped, lPool.State());
  ASSERT_EQ("", lPool.Start());
  EXPECT_EQ(ServiceState::kRunning, lPool.State());
  ASSERT_EQ("", lPool.SetStartType(4));
  // Disabling takes effect at once: the service was running just before, and now it is stopped and
  // cannot be started.
  EXPECT_EQ(ServiceState::kStopped, lPool.State());
  EXPECT_NE("", lPool.Start());
  // A size already there stays.
  qvp::Profile(lBench.ServiceFile("AmbrelHighMem")).SetInteger("Parameters", "PoolSize", 4096);
  // Installing over an existing file resets the start type, disabled above, and the stopped mark,
  // but leaves the pool size the user chose.
  ASSERT_EQ("", lPool.Install());
  EXPECT_EQ(4096, lFile.GetInteger("Parameters", "PoolSize", 0));
  EXPECT_EQ(2, lFile.GetInteger("Service", "Start", 0));
  EXPECT_EQ(1, lFile.GetInteger("Service", "Stopped", 0));
  // The High Memory Driver is the last entry of the driver list.
  EXPECT_EQ("High Memory Driver", std::string(lBench.App(true)->Drivers().back()->GetName().c_str_ascii()));
  ASSERT_EQ("", lPool.Uninstall());
  EXPECT_FALSE(fs::exists(lBench.ServiceFile("AmbrelHighMem")));

  // An engine that would not load has not started: without its module the start fails and the service
  // stays stopped, rather than start unasked once a module comes.
  ASSERT_EQ("", lPool.Install());
  fs::remove(lBench.Root() + "/Binaries/AmbrelHighMem.so");
  EXPECT_NE("", lPool.Start());
  // The failed start has to leave the stopped mark in the file. If it were cleared, the service
  // would count as running as soon as a module is delivered.
  EXPECT_EQ(1, lFile.GetInteger("Service", "Stopped", 0));
  EXPECT_EQ(ServiceState::kStopped, lPool.State());
}

namespace {

// Returns what the program prints on standard output and puts its exit code into aStatus. If the
// pipe cannot be opened aStatus is left alone, so callers should start it with a value they do not
// expect.
std::string RunSetupProgram(const SetupBench& aBench, const std::string& aArguments, int& aStatus) {
  const std::string lCommand = "ORVEXGIGE_ROOT='" + aBench.Root() + "' QV_SYSFS_ROOT='" + aBench.Sys() +
                               "' " + QV_NETSETUP + " " + aArguments + " 2>/dev/null";
  FILE* lPipe = popen(lCommand.c_str(), "r");
  std::string lOutput;
  if (lPipe == nullptr) return lOutput;
  char lBuffer[1024];
  while (fgets(lBuffer, sizeof(lBuffer), lPipe) != nullptr) lOutput += lBuffer;
  const int lStatus = pclose(lPipe);
  // A child that was ended by a signal has no exit code; -1 keeps it apart from the codes 0, 1 and
  // 2 that the program returns.
  aStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
  return lOutput;
}

}  // namespace

TEST(NetSetupProgram, ASecondInstanceShowsTheLockedMessageAndEnds) {
  SetupBench lBench;
  ThreeAdapters(lBench);
  auto lRunning = lBench.App(true);
  // The lock is held by this process while the program tries to take it in another one, so it must
  // work between processes and not just between objects.
  ASSERT_TRUE(lRunning->Lock());
  int lStatus = 0;
  // With --check the message boxes are printed as "message: " lines instead of waiting for an
  // answer, so the whole run can be compared as text.
  EXPECT_EQ(
      "message: The network configuration is locked by another application!\nThis application will now "
      "close.\n",
      RunSetupProgram(lBench, "--check", lStatus));
  EXPECT_EQ(1, lStatus);
  lRunning.reset();
  // Free again: the check runs, a page's command included, and ends with the list.
  const std::string lOutput = RunSetupProgram(
      lBench, "--check --command 3 FastNic 32783 --png '" + lBench.Root() + "/page.png' --page 3", lStatus);
  EXPECT_EQ(1, lStatus) << lOutput;  // FastNic is in use: the removal fails
  EXPECT_NE(std::string::npos, lOutput.find("message: Are you sure you want to remove this driver?\n"))
      << lOutput;
  EXPECT_NE(std::string::npos, lOutput.find("driver \"FastNic\" in-use=Yes")) << lOutput;
  EXPECT_TRUE(fs::exists(lBench.Root() + "/page.png"));
  // The comma operator runs the program first and then reads the status it set. There is no page
  // 9, so the program ends with the code for wrong arguments.
  EXPECT_EQ(2, (RunSetupProgram(lBench, "--check --command 9 x 1", lStatus), lStatus));
}

// The high-memory driver as the user meets it, through --check: installed, its service is stopped until
// started; "Disabled" applied stops it at once, and the page says so; stopped, its line on the drivers
// page offers its removal, which takes its file. The e1000 line's update only shows the manual steps.
TEST(NetSetupProgram, TheHighMemoryDriverThroughTheCheck) {
  if (geteuid() != 0) GTEST_SKIP() << "QvNetSetup changes the drivers as root only";
  SetupBench lBench;
  lBench.Deliver("AmbrelHighMem");
  // Picks the lines that begin with aStart, in their order. A last line without a line break is
  // taken as well: find then gives npos, substr reads to the end and the loop stops.
  auto lLines = [](const std::string& aOutput, const char* aStart) {
    std::string lFound;
    for (size_t lAt = 0; lAt < aOutput.size();) {
      const size_t lEnd = aOutput.find('\n', lAt);
      const std::string lLine = aOutput.substr(lAt, lEnd - lAt);
      if (lLine.rfind(aStart, 0) == 0) lFound += lLine + "\n";
      lAt = lEnd == std::string::npos ? aOutput.size() : lEnd + 1;
    }
    return lFound;
  };
  const std::string lDriverLine = "driver \"High Memory Driver\" in-use=";
  const std::string lVersions =
      " installed=" QV_PROJECT_VERSION " current=" QV_PROJECT_VERSION " status=\"OK\"";
  // The three runs are separate processes on one bench. What one leaves in the service file is
  // where the next begins: started after the first, disabled and stopped after the second, gone
  // after the third. Each command for page 2 prints one page line, so the lines show the state
  // after each step. In the second run choosing "Disabled" only enables Apply, and the next
  // command makes the service stop.
  const struct {
    const char* mCommands;
    const char* mPage;  // the page lines
    std::string mDriver;
  } kRuns[] = {
      {"--command 2 '' 0 --command 2 '' 1006 --command 2 '' 1011",
       "page 2: status=\"High-Memory Driver is not installed\" startup= enabled=Install\n"
       "page 2: status=\"Stopped\" startup=Automatic enabled=Start,Startup,Uninstall\n"
       "page 2: status=\"Started\" startup=Automatic enabled=Stop,Restart,Startup\n",
       lDriverLine + "Yes" + lVersions + " remove=0 update=0\n"},
      {"--command 2 Disabled 1009 --command 2 '' 1010",
       "page 2: status=\"Started\" startup=Disabled enabled=Stop,Restart,Apply,Startup\n"
       "page 2: status=\"Stopped\" startup=Disabled enabled=Startup,Uninstall\n",
       lDriverLine + "No" + lVersions + " remove=1 update=0\n"},
      {"--command 3 'High Memory Driver' 32783 --command 3 E1000 32784 --command 2 '' 0",
       "page 2: status=\"High-Memory Driver is not installed\" startup= enabled=Install\n",
       lDriverLine + "No installed=- current=" QV_PROJECT_VERSION
                     " status=\"Not installed!\" remove=0 update=0\n"},
  };
  for (const auto& lRun : kRuns) {
    int lStatus = -1;
    const std::string lOutput = RunSetupProgram(lBench, std::string("--check ") + lRun.mCommands, lStatus);
    EXPECT_EQ(0, lStatus) << lRun.mCommands << "\n" << lOutput;
    EXPECT_EQ(lRun.mPage, lLines(lOutput, "page 2: ")) << lRun.mCommands;
    EXPECT_EQ(lRun.mDriver, lLines(lOutput, lDriverLine.c_str())) << lRun.mCommands;
    // Compares the pointers, which is enough here: lRun refers to the elements of kRuns itself, so
    // they are equal in the third run.
    if (lRun.mCommands == kRuns[2].mCommands) {
      // The removal asks once; the update of Intel's driver asks, shows the steps and asks nothing more.
      const std::string lAsked =
          "message: Are you sure you want to remove this driver?\n"
          "message: Are you sure you want to update this driver?\n"
          "message: " +
          std::string(kIntelUpdateText) + "\n";
      // The three messages are searched for as one block, so their order and the absence of others
      // between them are checked at once.
      EXPECT_NE(std::string::npos, lOutput.find(lAsked)) << lOutput;
      size_t lBoxes = 0;
      // Counts the boxes of the whole output. Together with the block above, 3 means that there
      // was none before or after it.
      for (size_t lAt = lOutput.find("message: "); lAt != std::string::npos;
           lAt = lOutput.find("message: ", lAt + 1))
        ++lBoxes;
      EXPECT_EQ(3u, lBoxes) << lOutput;
    }
  }
  EXPECT_FALSE(fs::exists(lBench.ServiceFile("AmbrelHighMem")));
}

namespace {

// What a test must find unchanged on the namespace's interfaces: addresses, link state and flags, and the
// IPv6 switch of each.
std::string InterfaceSettings(const char* aNames) {
  // Names are separated by blanks and become the words of the shell's loop, so they must not be
  // quoted. Error output is joined in, so that a missing interface changes the text instead of
  // passing unseen.
  const std::string lCommand = std::string("for i in ") + aNames +
                               "; do ip -o addr show dev $i; ip -o link show dev $i;"
                               " cat /proc/sys/net/ipv6/conf/$i/disable_ipv6; done 2>&1";
  FILE* lPipe = popen(lCommand.c_str(), "r");
  std::string lText;
  if (lPipe == nullptr) return lText;
  char lBuffer[1024];
  while (fgets(lBuffer, sizeof(lBuffer), lPipe) != nullptr) lText += lBuffer;
  pclose(lPipe);
  return lText;
}

}  // namespace

// Runs the program against real interfaces. The fake tree says which adapters there are, while the
// address check looks at the veth pair in the namespace. Binding an interface must only change the
// service files, never the interface.
TEST(NetSetupNamespace, AVethEndWithoutAddressIsBoundAndNothingOfEitherEndChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces and file capabilities need root";
  qvtest::NetNamespace lNamespace;
  if (!lNamespace.Valid()) GTEST_SKIP() << "no network namespace: " << lNamespace.Error();
  SetupBench lBench;
  lBench.Deliver("FastNic");
  lBench.Deliver("CorvelFilter");
  // The fake tree names both ends as supported adapters with the kernel's driver.
  lBench.AddPci("0000:00:05.0", "0x8086", "0x100e", "qv108a", "e1000");
  lBench.AddPci("0000:00:06.0", "0x8086", "0x1010", "qv108b", "e1000");
  lBench.AddNet("lo", "772");
  // The script runs inside the namespace, and the programs it starts inherit it, so the machine's
  // own interfaces are not involved.
  lNamespace.Run([&] {
    // Without duplicate address detection the link-local addresses are final at once.
    ASSERT_EQ(0, system("echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad"));
    const uint8_t kMacA[6] = {0x02, 0x00, 0x00, 0x01, 0x08, 0x0A};
    const uint8_t kMacB[6] = {0x02, 0x00, 0x00, 0x01, 0x08, 0x0B};
    const std::string lPair = qvtest::AddVethPair("qv108a", kMacA, "qv108b", kMacB, lNamespace);
    // Skips when the machine cannot provide such a pair; any other problem in setting it up fails
    // at the next line.
    if (qvtest::MachineCannotJoin(lPair)) GTEST_SKIP() << lPair;
    ASSERT_EQ("", lPair);
    // This end is brought up without an IPv4 address and the other one gets 10.108.0.2. That
    // difference is what decides which of them FastNic may have.
    ASSERT_EQ("", qvtest::BringUp("qv108a"));
    ASSERT_EQ("", qvtest::ConfigureInterface("qv108b", "10.108.0.2", "255.255.255.0", true));
    // Both ends have to be running before the snapshot is taken, or a link still coming up would
    // later look like a change made by the program.
    ASSERT_EQ("", qvtest::WaitUntilRunning("qv108a"));
    ASSERT_EQ("", qvtest::WaitUntilRunning("qv108b"));
    const std::string lSettings = InterfaceSettings("qv108a qv108b");
    // Makes sure that the snapshot has real content. If the ip command failed, two equal error
    // texts would otherwise pass as unchanged.
    ASSERT_NE(std::string::npos, lSettings.find("10.108.0.2")) << lSettings;

    struct Run {
      std::string mArguments;
      int mStatus;
      std::vector<std::string> mFound;  // lines of the output
      const char* mFastNic;             // FastNic's interfaces afterwards
      const char* mFilter;              // the filter's
    };
    // The runs build on each other. First qv108a goes to FastNic and qv108b is refused for its
    // address, so the status is 1. Then the filter is installed with "*" and is bound to qv108b.
    // Last, qv108a goes back to the kernel's driver, leaves FastNic's list empty, and turns up
    // among the filter's bindings without any change to the filter's list.
    const Run kRuns[] = {
        {.mArguments = std::string("--check --command 0 '") + kDescription82540 + "' 32775 --command 0 '" +
                       kDescription82546 + "' 32775",
         .mStatus = 1,
         .mFound = {"message: qv108b has an IPv4 address: the system's network stack uses it. Remove the "
                    "address in "
                    "the system's network settings, then install the driver again.",
                    "adapter \"" + std::string(kDescription82540) +
                        "\" service=FastNic interface=qv108a slot=-",
                    "adapter \"" + std::string(kDescription82546) +
                        "\" service=e1000 interface=qv108b slot=-"},
         .mFastNic = "qv108a",
         .mFilter = "(none)"},
        {.mArguments = "--check --command 1 '' 1004",
         .mStatus = 0,
         .mFound = {"binding \"qv108b\" state=Enabled"},
         .mFastNic = "qv108a",
         .mFilter = "*"},
        {.mArguments = std::string("--check --command 0 '") + kDescription82540 + "' 32776",
         .mStatus = 0,
         .mFound = {"adapter \"" + std::string(kDescription82540) +
                        "\" service=e1000 interface=qv108a slot=-",
                    "binding \"qv108a\" state=Enabled", "binding \"qv108b\" state=Enabled"},
         .mFastNic = "",
         .mFilter = "*"},
    };
    for (const Run& lRun : kRuns) {
      // Begins at -1, so that a run that never started cannot pass for exit code 0.
      int lStatus = -1;
      const std::string lOutput = RunSetupProgram(lBench, lRun.mArguments, lStatus);
      EXPECT_EQ(lRun.mStatus, lStatus) << lRun.mArguments << "\n" << lOutput;
      for (const std::string& lLine : lRun.mFound)
        EXPECT_NE(std::string::npos, lOutput.find(lLine + "\n")) << lLine << "\n" << lOutput;
      EXPECT_EQ(lRun.mFastNic, ListedInterfaces(lBench, "FastNic")) << lRun.mArguments;
      EXPECT_EQ(lRun.mFilter, ListedInterfaces(lBench, "CorvelFilter")) << lRun.mArguments;
      // Compared after each run and not just at the end, so a change that a later run would undo
      // is still noticed.
      EXPECT_EQ(lSettings, InterfaceSettings("qv108a qv108b")) << lRun.mArguments;
    }
  });
}
