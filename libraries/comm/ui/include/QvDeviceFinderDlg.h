// The device finder dialog that QvDeviceFinder::SelectDevice runs: it searches every network on a
// thread of its own, shows the devices found with the connections that reach each, lets the user hide
// devices, give one an address or a name, and returns the chosen connection.
//
// The search thread never touches a widget: every entry it finds reaches the dialog's thread as a
// blocking queued call (the search needs the answer), so the dialog's thread never waits for the
// search thread while it runs. A close request during a search (Escape, the close box) is remembered
// and carried out when the search ends.
#pragma once

#include <qvp/visibility.h>

#include <atomic>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <qvp/ui/dialog.h>
#include <qvp/ui/resizer.h>

#include "QvDeviceFinder.h"

class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

class QV_INTERNAL QvDeviceFinderDlg : public qvp::ui::Dialog {
 public:
  static constexpr int IDD = 172;
  static constexpr int IDC_DEVICE_LIST = 1221;
  static constexpr int IDC_INFORMATION_LABEL = 1005;
  static constexpr int IDC_INFORMATION = 1004;
  static constexpr int IDC_TIMEOUT_LABEL = 1006;
  static constexpr int IDC_TIMEOUT = 1223;
  static constexpr int IDC_SET_IP = 1008;
  static constexpr int IDC_SET_NAME = 1009;
  static constexpr int IDC_SHOW_ALL = 1007;
  static constexpr int IDC_FIND = 1219;
  // Menu 175's commands.
  static constexpr int ID_SELECT_ITEM = 40002;
  static constexpr int ID_SET_IP = 32781;
  static constexpr int ID_SET_NAME = 40001;
  static constexpr int ID_HIDE_DEVICE = 40005;
  static constexpr int ID_SHOW_DEVICE = 40006;
  static constexpr int MIN_WIDTH = 320;
  static constexpr int MIN_HEIGHT = 240;

  explicit QvDeviceFinderDlg(QWidget* aParent = nullptr);
  ~QvDeviceFinderDlg() override;

  // Before DoModal: the caption, when not empty. After IDOK: the chosen connection.
  void SetCaption(const std::string& aCaption) { mCaption = aCaption; }
  const QvDeviceFinder::DeviceEntry& GetSelectedEntry() const { return mSelectedEntry; }

  // The placement rules of the dialog's controls.
  static std::span<const qvp::ui::ResizeEntry> ResizeTable();
  // The profile of these settings: "Detect ..." values in the section "", hidden devices in
  // "Device Status".
  static const char kProfileKey[];
  static const char kProfileName[];

  // While the window exists.
  QTreeWidget* GetTree() const { return mTree; }
  bool IsSearching() const { return mSearching; }
  // Starts a search unless one runs or the time-out does not fit; false then.
  bool Search();
  // The popup the context menu shows for the selected item (null when nothing is selected); its items
  // run their commands when triggered.
  QMenu* ContextMenu();
  void OnMenuCommand(int aId);
  // Shows the information of the item under aPosition (tree viewport coordinates), or clears it.
  void ShowInformationAt(const QPoint& aPosition);
  const std::vector<QvDeviceFinder::DeviceEntry>& GetEntries() const { return mEntries; }
  bool IsHidden(const std::string& aMAC);

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnCommand(int aId) override;

 private:
  class EventFilter;
  static bool OnFoundEntry(const QvDeviceFinder::DeviceEntry& aEntry, void* aContext);
  bool AddEntry(const QvDeviceFinder::DeviceEntry& aEntry);
  void SearchEnded();
  void EnableControls(bool aIdle);
  void OnSelectionChanged();
  // The entry of the selected connection, or of the selected device's first connection; null for none.
  const QvDeviceFinder::DeviceEntry* SelectedConnection();
  void Choose(bool aAsk);
  void RunSetIP();
  void RunSetName();
  void SetHidden(bool aHidden);
  void Finish(int aResult);
  void SavePlacement();
  void OnResize();

  std::string mCaption;
  int mTimeOut = 100;
  bool mShowAll = true;
  std::vector<QvDeviceFinder::DeviceEntry> mEntries;
  QvDeviceFinder::DeviceEntry mSelectedEntry;
  QTreeWidgetItem* mItemID = nullptr;
  QTreeWidgetItem* mDeviceItemID = nullptr;
  std::map<std::string, bool> mHidden;
  QTreeWidget* mTree = nullptr;
  QMenu* mMenu = nullptr;
  EventFilter* mFilter = nullptr;
  qvp::ui::WidgetResizer mResizer;
  std::thread mThread;
  std::atomic<bool> mSearching{false};
  bool mHadConnection = false;
  int mPendingClose = 0;
};

// What SelectDevice runs: the dialog, modal, under aParent (a QWidget or null). 0 with the entry on OK,
// 25 "No device was found!" for any other end, 26 without a display, 28 on a thread other than the
// user interface's.
QV_INTERNAL QvResult QvRunDeviceFinderDialog(QvDeviceFinder& aFinder, QvDeviceFinder::DeviceEntry& aEntry,
                                             QWidget* aParent, const char* aCaption);
