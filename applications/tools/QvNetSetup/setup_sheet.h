// QvNetSetup's window: one property sheet without Apply holding the adapters, filter, high-memory and
// drivers pages. The pages read the records of the application's last scan; their commands change the
// service files through SetupActions and rescan.
#pragma once

#include <qvp/ui/property_sheet.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "setup_actions.h"
#include "setup_app.h"

class QMenu;
class QPoint;
class QObject;
class QTreeWidget;

namespace qvsetup {

class SetupSheet;

// Identifiers of the pages' controls and commands.
enum : int {
  IDC_SETUP_LIST = 1000,
  IDC_FILTER_INSTALL = 1004,
  IDC_FILTER_UNINSTALL = 1005,
  IDC_HIMEM_INSTALL = 1006,
  IDC_HIMEM_UNINSTALL = 1007,
  IDC_HIMEM_STATE = 1008,
  IDC_HIMEM_START_TYPE = 1009,
  IDC_HIMEM_APPLY = 1010,
  IDC_HIMEM_START = 1011,
  IDC_HIMEM_STOP = 1012,
  IDC_HIMEM_RESTART = 1013,
  IDC_FILTER_OLDER = 1012,
  ID_GO_TO_DRIVER = 32772,
  ID_GO_TO_FILTER = 32773,
  ID_UNINSTALL_DRIVER = 32774,
  ID_INSTALL_FASTNIC = 32775,
  ID_INSTALL_INTEL = 32776,
  ID_FILTER_DISABLE = 32781,
  ID_FILTER_ENABLE = 32782,
  ID_DRIVER_REMOVE = 32783,
  ID_DRIVER_UPDATE = 32784,
  ID_ADAPTER_PROPERTIES = 32785,
};

// What the pages share: the list control 1000, its selection, and its context menu (pop-up of menu 129
// by position), by mouse over an item or by keyboard at the selected item.
class SetupPage : public qvp::ui::PropertyPage, public SetupParent {
 public:
  SetupPage(std::string aTitle, std::span<const qvp::ui::ControlSpec> aTable, SetupSheet& aSheet);
  ~SetupPage() override;

  bool OnInitDialog() override;
  bool OnSetActive() override;
  virtual void Refresh() = 0;
  // Runs a command of the page's menu or buttons on the selected item.
  virtual void RunCommand(int aId) = 0;
  // What --check prints of the page after a command: its state and the controls enabled, empty for a
  // page whose list --check prints at its end.
  virtual std::string StateLine() { return {}; }

  // The list of the page, or null for a page without one.
  QTreeWidget* List() const;
  // The first selected row, -1 for none.
  int SelectedRow() const;
  // Selects every row whose column-0 text equals aText (same case), deselecting the others; the first
  // becomes current. The number selected.
  virtual int SelectRowsByText(const std::string& aText);
  // The context menu of a row with its items enabled as the page's rules say (owned by the caller).
  QMenu* BuildContextMenu(int aRow);
  // The menu's request: over the list's viewport at aPoint (mouse), or by keyboard (aKeyboard: at the
  // selected item's top-left corner, nothing without one). The command chosen, or 0.
  int ContextMenu(const QPoint& aPoint, bool aKeyboard);

  // How a built menu is shown: the chosen command (0: none). Replaced by tests and --check.
  std::function<int(QMenu&, const QPoint&)> mTrackMenu;

  // A box on the page (OK button).
  void Tell(const std::string& aText) override;

 protected:
  virtual int MenuPopup(int aRow) const = 0;
  virtual void PrepareMenu(QMenu& aMenu, int aRow) = 0;
  // Keys of the list: true when the page took the key.
  virtual bool OnListKey(int aKey, bool aAlt);
  // The page's buttons and lists run as commands.
  void OnCommand(int aId) override { RunCommand(aId); }
  // A failure: the box (error icon) and the sheet's failure mark.
  void ShowFailure(const std::string& aText);
  bool Ask(const std::string& aText, const std::string& aCaption = std::string());

  SetupSheet& mSheet;
  SetupApp& mApp;

 private:
  class ListFilter;
  ListFilter* mFilter = nullptr;
};

class HighPerformancePage : public SetupPage {
 public:
  explicit HighPerformancePage(SetupSheet& aSheet);
  bool OnInitDialog() override;
  void Refresh() override;
  void RunCommand(int aId) override;

 protected:
  int MenuPopup(int) const override { return 0; }
  void PrepareMenu(QMenu& aMenu, int aRow) override;
  bool OnListKey(int aKey, bool aAlt) override;

 private:
  PciAdapter* Selected() const;
  void Install(bool aFastNic);
  void Uninstall();
  bool mQuiet = false;
};

class FilterPage : public SetupPage {
 public:
  explicit FilterPage(SetupSheet& aSheet);
  bool OnInitDialog() override;
  void Refresh() override;
  void RunCommand(int aId) override;

 protected:
  int MenuPopup(int aRow) const override;
  void PrepareMenu(QMenu&, int) override {}

 private:
  NetworkBinding* Selected() const;
};

class HimemPage : public SetupPage {
 public:
  explicit HimemPage(SetupSheet& aSheet);
  bool OnInitDialog() override;
  bool OnSetActive() override;
  void Refresh() override;
  void RunCommand(int aId) override;
  std::string StateLine() override;
  // The page has no list: selects the start-up type of that text (1), or nothing (0).
  int SelectRowsByText(const std::string& aText) override;

  // The service the page controls; the pool's file unless a test gives another.
  std::unique_ptr<ServiceControl> mService;
  // Told when the start's wait pauses on the clock in force (tests move their clock there).
  void (*mPauseStarted)(uint32_t aMilliseconds) = nullptr;

 protected:
  int MenuPopup(int) const override { return -1; }
  void PrepareMenu(QMenu&, int) override {}

 private:
  int Position() const;
  void EnableRunning(bool aRunning);
  // The state text and the buttons of an installed service that runs or not.
  void ShowState(bool aRunning);
  bool Start();
  bool Stop();
};

class DriversPage : public SetupPage {
 public:
  explicit DriversPage(SetupSheet& aSheet);
  bool OnInitDialog() override;
  void Refresh() override;
  void RunCommand(int aId) override;

 protected:
  int MenuPopup(int) const override { return 3; }
  void PrepareMenu(QMenu& aMenu, int aRow) override;

 private:
  InstallableDriver* Selected() const;
  void Run(bool aUpdate);
};

class SetupSheet : public qvp::ui::PropertySheet {
  // First: the pages take them as they are made.
  SetupApp& mApp;
  SetupActions mActions;

 public:
  SetupSheet(SetupApp& aApp, InterfaceCheck aCheck = SystemInterfaceRefusal);
  ~SetupSheet() override;

  SetupApp& App() { return mApp; }
  SetupActions& Actions() { return mActions; }
  SetupPage* Page(int aIndex) const;
  // Activates a page and selects its rows of that column-0 text.
  void GoTo(int aPage, const std::string& aText);
  // Counted failure messages (--check's exit status).
  int FailureCount() const { return mFailures; }
  void CountFailure() { ++mFailures; }
  // Opens the read-only sheet of a record's parameters (replaced by tests and --check).
  std::function<void(QvParameterRepository&, const std::string& aTitle)> mShowProperties;

  HighPerformancePage mAdapters;
  FilterPage mFilter;
  HimemPage mHimem;
  DriversPage mDrivers;

 protected:
  bool OnInitDialog() override;

 private:
  int mFailures = 0;
};

// The start-up of the program with its sheet: the lock, the read-only notice, the scan, then the sheet.
// aRun (may be empty) runs inside the open sheet before it is left to the user; with aClose the sheet
// then closes. The exit status.
int RunSetup(SetupApp& aApp, const std::function<void(SetupSheet&)>& aRun, bool aClose,
             InterfaceCheck aCheck = SystemInterfaceRefusal);

}  // namespace qvsetup
