// QvNetSetup's sheet and pages.
#include "setup_sheet.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

#include <QvParameterRepositoryPage.h>
#include <QvPropertySheet.h>
#include <QvSettingsDialog.h>
#include <qvp/clock.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/cursor.h>
#include <qvp/ui/menu.h>
#include <qvp/ui/message_box.h>

#include <cstring>

namespace qvsetup {
namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::ListColumn;
using qvp::ui::MenuKind;
using qvp::ui::MenuSpec;

// Shared by the three dialogs that hold a list; the high memory page has no list and goes without
// it.
constexpr const char* kRightClickText = "Right-click any item to get an item-specific context menu !";

// Menu 129: four pop-ups taken by position.
constexpr MenuSpec kMenu129[] = {
    {.mKind = MenuKind::kPopup, .mText = "HPD Menu"},
    {.mId = ID_GO_TO_DRIVER, .mText = "Go to Driver"},
    {.mId = ID_GO_TO_FILTER, .mText = "Go to Filter Driver"},
    {.mKind = MenuKind::kSeparator},
    {.mId = ID_INSTALL_FASTNIC, .mText = "Install High Performance IP Device Driver..."},
    {.mId = ID_INSTALL_INTEL, .mText = "Install Intel Network Driver..."},
    {.mId = ID_UNINSTALL_DRIVER, .mText = "Uninstall Driver..."},
    {.mKind = MenuKind::kSeparator},
    {.mId = ID_ADAPTER_PROPERTIES, .mText = "Properties..."},
    {.mKind = MenuKind::kEndPopup},
    {.mKind = MenuKind::kPopup, .mText = "Filter Enabled Menu"},
    {.mId = ID_GO_TO_DRIVER, .mText = "Go to driver"},
    {.mKind = MenuKind::kSeparator},
    {.mId = ID_FILTER_DISABLE, .mText = "Disable..."},
    {.mKind = MenuKind::kEndPopup},
    {.mKind = MenuKind::kPopup, .mText = "Filter Disabled Menu"},
    {.mId = ID_GO_TO_DRIVER, .mText = "Go to driver"},
    {.mKind = MenuKind::kSeparator},
    {.mId = ID_FILTER_ENABLE, .mText = "Enable..."},
    {.mKind = MenuKind::kEndPopup},
    {.mKind = MenuKind::kPopup, .mText = "Drivers Menu"},
    {.mId = ID_DRIVER_REMOVE, .mText = "Remove..."},
    {.mId = ID_DRIVER_UPDATE, .mText = "Update..."},
    {.mKind = MenuKind::kEndPopup},
};

// The list carries the same id here as in the other list dialogs, and SetupPage::List finds it by
// that id, so the common selection and menu code works on each of them unchanged.
constexpr ControlSpec kDialog102[] = {
    {.mId = IDC_SETUP_LIST, .mKind = ControlKind::kListView, .mRow = 0},
    {.mText = kRightClickText, .mRow = 1},
};

// Three columns wide, so that the two buttons share row 2 while the list and the texts span the
// full width.
constexpr ControlSpec kDialog131[] = {
    {.mId = IDC_SETUP_LIST, .mKind = ControlKind::kListView, .mRow = 0, .mColumnSpan = 3},
    {.mId = IDC_FILTER_OLDER,
     .mText = "An older version of the Universal IP Filter Driver is currently installed!\nYou will need to "
              "uninstall it prior to the installation of the new version.",
     .mRow = 1,
     .mColumnSpan = 3},
    {.mId = IDC_FILTER_INSTALL,
     .mKind = ControlKind::kButton,
     .mText = "Install Filter Driver...",
     .mRow = 2},
    {.mId = IDC_FILTER_UNINSTALL,
     .mKind = ControlKind::kButton,
     .mText = "Uninstall Filter Driver...",
     .mRow = 2,
     .mColumn = 1},
    {.mText = kRightClickText, .mRow = 3, .mColumnSpan = 3},
};

// This table has no IDC_SETUP_LIST: List() gives null here, and the common row and menu code of
// SetupPage does nothing for the page. It fills rows 0 to 3, and HimemPage::OnInitDialog relies on
// row 4 being free.
constexpr ControlSpec kDialog133[] = {
    {.mText = "Status", .mRow = 0},
    {.mId = IDC_HIMEM_STATE, .mText = "Status", .mRow = 0, .mColumn = 1, .mColumnSpan = 3},
    {.mText = "Startup Type", .mRow = 1},
    {.mId = IDC_HIMEM_START_TYPE,
     .mKind = ControlKind::kDropDownList,
     .mRow = 1,
     .mColumn = 1,
     .mColumnSpan = 2},
    {.mId = IDC_HIMEM_APPLY, .mKind = ControlKind::kButton, .mText = "A&pply", .mRow = 1, .mColumn = 3},
    {.mId = IDC_HIMEM_START, .mKind = ControlKind::kButton, .mText = "Start", .mRow = 2},
    {.mId = IDC_HIMEM_STOP, .mKind = ControlKind::kButton, .mText = "Stop", .mRow = 2, .mColumn = 1},
    {.mId = IDC_HIMEM_RESTART, .mKind = ControlKind::kButton, .mText = "Restart", .mRow = 2, .mColumn = 2},
    {.mId = IDC_HIMEM_INSTALL,
     .mKind = ControlKind::kButton,
     .mText = "Install High Memory Driver...",
     .mRow = 3,
     .mColumnSpan = 2},
    {.mId = IDC_HIMEM_UNINSTALL,
     .mKind = ControlKind::kButton,
     .mText = "Uninstall High Memory Driver...",
     .mRow = 3,
     .mColumn = 2,
     .mColumnSpan = 2},
};

constexpr ControlSpec kDialog132[] = {
    {.mId = IDC_SETUP_LIST, .mKind = ControlKind::kListView, .mRow = 0},
    {.mText = kRightClickText, .mRow = 1},
};

// An id the menu lacks is passed over, so a caller may name a command without knowing whether the
// pop-up has it.
void EnableItem(QMenu& aMenu, int aId, bool aEnabled) {
  if (QAction* lItem = qvp::ui::FindMenuItem(&aMenu, aId)) lItem->setEnabled(aEnabled);
}

std::string Text(const QvParameterRepository& aRecord, const char* aName) {
  return ParameterText(aRecord, aName);
}

// Takes the failure recorded in aObject. A caller that also needs the system's error number passes
// aInfo and gets the whole record, as DriversPage::Run does.
std::string ErrorMessage(const QvErrorInterface& aObject, QvErrorInfo* aInfo = nullptr) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  if (aInfo != nullptr) *aInfo = lInfo;
  return lInfo.mMessage;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The pages' common part

// The list's keys and keyboard context menu.
class SetupPage::ListFilter : public QObject {
 public:
  explicit ListFilter(SetupPage& aPage) : mPage(aPage) {}
  // Sees the events of both the list and its viewport. A key is swallowed only when the page's
  // OnListKey says it handled it; a context menu event is always swallowed, even when no menu
  // comes up.
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::KeyPress) {
      auto* lKey = static_cast<QKeyEvent*>(aEvent);
      return mPage.OnListKey(lKey->key(), (lKey->modifiers() & Qt::AltModifier) != 0);
    }
    if (aEvent->type() == QEvent::ContextMenu) {
      auto* lMenu = static_cast<QContextMenuEvent*>(aEvent);
      QTreeWidget* lList = mPage.List();
      const bool lKeyboard = lMenu->reason() == QContextMenuEvent::Keyboard;
      QPoint lPoint = lMenu->pos();
      // The event's position is relative to the widget that received it, while ContextMenu expects
      // viewport coordinates. A position from the list itself is therefore shifted; one from the
      // viewport is already right.
      if (aObject == lList && lList != nullptr) lPoint = lList->viewport()->mapFrom(lList, lPoint);
      mPage.ContextMenu(lPoint, lKeyboard);
      return true;
    }
    return false;
  }

 private:
  SetupPage& mPage;
};

SetupPage::SetupPage(std::string aTitle, std::span<const ControlSpec> aTable, SetupSheet& aSheet)
    : qvp::ui::PropertyPage(std::move(aTitle), aTable), mSheet(aSheet), mApp(aSheet.App()) {
  // Runs the menu until the user chooses and turns the chosen action into its command id. It is
  // held in a member, so the way a menu is tracked can be replaced without touching ContextMenu.
  mTrackMenu = [](QMenu& aMenu, const QPoint& aGlobal) { return qvp::ui::MenuItemId(aMenu.exec(aGlobal)); };
}

SetupPage::~SetupPage() = default;

// Null before the page has a window and on a page without a list; callers must check for it.
QTreeWidget* SetupPage::List() const {
  if (!HasWindow()) return nullptr;
  return qobject_cast<QTreeWidget*>(qvp::ui::FindControl(GetWidget(), IDC_SETUP_LIST));
}

// The derived pages set their columns first, then call this, then fill the rows. Extended
// selection lets SelectRowsByText mark several rows at once, for example two adapters with the
// same text; the commands then work on the topmost one.
bool SetupPage::OnInitDialog() {
  if (QTreeWidget* lList = List()) {
    lList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lList->setContextMenuPolicy(Qt::DefaultContextMenu);
    mFilter = new ListFilter(*this);
    // The list becomes the filter's parent and deletes it, so mFilter must not be deleted by the
    // page.
    mFilter->setParent(lList);
    lList->installEventFilter(mFilter);
    lList->viewport()->installEventFilter(mFilter);
  }
  return qvp::ui::PropertyPage::OnInitDialog();
}

// The rows are rebuilt at each activation, because a command on another page may have rescanned
// and replaced the records they show. A selection made before the activation does not survive it.
bool SetupPage::OnSetActive() {
  Refresh();
  return qvp::ui::PropertyPage::OnSetActive();
}

// The topmost selected row, or -1. The pages use this number as an index into the application's
// records, which holds only while the rows stand in the records' order.
int SetupPage::SelectedRow() const {
  QTreeWidget* lList = List();
  if (lList == nullptr) return -1;
  for (int lRow = 0; lRow < lList->topLevelItemCount(); ++lRow) {
    if (lList->topLevelItem(lRow)->isSelected()) return lRow;
  }
  return -1;
}

// Selects each row whose first column equals aText exactly, upper and lower case included, and
// returns how many there were. Without a match the old selection is cleared all the same and the
// result is 0.
int SetupPage::SelectRowsByText(const std::string& aText) {
  QTreeWidget* lList = List();
  if (lList == nullptr) return 0;
  int lCount = 0;
  lList->clearSelection();
  for (int lRow = 0; lRow < lList->topLevelItemCount(); ++lRow) {
    QTreeWidgetItem* lItem = lList->topLevelItem(lRow);
    if (lItem->text(0).toStdString() != aText) continue;
    // The first match becomes the current row, so that the keyboard goes on from there. NoUpdate
    // keeps this call from changing the selection, which the next line alone sets.
    if (lCount++ == 0) lList->setCurrentItem(lItem, 0, QItemSelectionModel::NoUpdate);
    lItem->setSelected(true);
  }
  return lCount;
}

// Builds the pop-up for a row, or returns null when the page names none. MenuPopup gives the
// position of a pop-up in kMenu129, 0 to 3, so reordering that table changes which menu a page
// gets. The caller owns the result.
QMenu* SetupPage::BuildContextMenu(int aRow) {
  const int lPopup = MenuPopup(aRow);
  if (lPopup < 0 || aRow < 0) return nullptr;
  std::unique_ptr<QMenu> lAll(qvp::ui::BuildMenu(kMenu129));
  QList<QAction*> lPopups = lAll->actions();
  if (lPopup >= lPopups.size() || lPopups[lPopup]->menu() == nullptr) return nullptr;
  // The pop-up becomes a menu of its own, the rest goes with the table's menu.
  auto* lMenu = new QMenu();
  for (QAction* lItem : lPopups[lPopup]->menu()->actions()) {
    if (lItem->isSeparator()) {
      lMenu->addSeparator();
    } else {
      QAction* lCopy = lMenu->addAction(lItem->text());
      // The copy takes over only the text and the object name. Enabled states are not copied,
      // which is why PrepareMenu runs on the finished copy and not on the table's menu.
      lCopy->setObjectName(lItem->objectName());
    }
  }
  PrepareMenu(*lMenu, aRow);
  return lMenu;
}

// Returns the command chosen, or 0 when no menu could be shown. From the keyboard the menu belongs
// to the topmost selected row and opens at its corner; with the mouse it belongs to the row under
// the pointer, and a click on the empty part of the list shows nothing.
int SetupPage::ContextMenu(const QPoint& aPoint, bool aKeyboard) {
  QTreeWidget* lList = List();
  if (lList == nullptr) return 0;
  QPoint lAt;
  int lRow = -1;
  if (aKeyboard) {
    lRow = SelectedRow();
    if (lRow < 0) return 0;
    // This rectangle is in viewport coordinates, like the mouse position below, so one mapToGlobal
    // serves both cases.
    lAt = lList->visualItemRect(lList->topLevelItem(lRow)).topLeft();
  } else {
    QTreeWidgetItem* lItem = lList->itemAt(aPoint);
    if (lItem == nullptr) return 0;
    // The item under the point becomes the selection the command works on.
    lList->clearSelection();
    // RunCommand gets only the command id and finds its record through the selection, so the row
    // the menu was built for must be the one selected before the menu opens.
    lList->setCurrentItem(lItem);
    lItem->setSelected(true);
    lRow = lList->indexOfTopLevelItem(lItem);
    lAt = aPoint;
  }
  std::unique_ptr<QMenu> lMenu(BuildContextMenu(lRow));
  if (!lMenu) return 0;
  const int lChosen = mTrackMenu(*lMenu, lList->viewport()->mapToGlobal(lAt));
  if (lChosen > 0) RunCommand(lChosen);
  return lChosen;
}

// True means handled, and the list filter then stops the key. An override should pass on the keys
// it does not use, or Enter would reach the sheet again.
bool SetupPage::OnListKey(int aKey, bool /*aAlt*/) {
  // Enter in the list is the list's own: it must not reach the sheet's default button.
  return aKey == Qt::Key_Return || aKey == Qt::Key_Enter;
}

// The failure is counted as well as shown: RunSetup returns 1 when the count is not 0, even if
// later commands succeed.
void SetupPage::ShowFailure(const std::string& aText) {
  mSheet.CountFailure();
  qvp::ui::MessageBox(GetWidget(), aText, {}, qvp::ui::BoxButtons::kOk, qvp::ui::BoxIcon::kError);
}

// Only Yes counts as consent; closing the box in another way is a no.
bool SetupPage::Ask(const std::string& aText, const std::string& aCaption) {
  return qvp::ui::MessageBox(GetWidget(), aText, aCaption, qvp::ui::BoxButtons::kYesNo,
                             qvp::ui::BoxIcon::kQuestion) == qvp::ui::IDYES;
}

// This makes the page usable as the SetupParent of a driver record: DriversPage::Run passes
// itself, and what the record has to say appears over the page.
void SetupPage::Tell(const std::string& aText) { qvp::ui::MessageBox(GetWidget(), aText); }

// ---------------------------------------------------------------------------------------------------------
// Adapters

HighPerformancePage::HighPerformancePage(SetupSheet& aSheet)
    : SetupPage("FastNic Adapters", kDialog102, aSheet) {}

bool HighPerformancePage::OnInitDialog() {
  // The order of the columns must match the order of the texts that Refresh gives to AddRow.
  const ListColumn kColumns[] = {
      {"Device Description", 225}, {"Device Class", 150}, {"Location Information", 150}, {"Slot", 40}};
  GetControls().SetColumns(IDC_SETUP_LIST, kColumns);
  SetupPage::OnInitDialog();
  Refresh();
  return true;
}

// Adds one row for each adapter in the order of mApp.Adapters(). Selected and PrepareMenu use the
// row number as an index into that vector, so rows must be neither sorted nor left out.
void HighPerformancePage::Refresh() {
  if (!HasWindow()) return;
  qvp::ui::WaitCursor lWait;
  GetControls().ResetContent(IDC_SETUP_LIST);
  for (const auto& lAdapter : mApp.Adapters()) {
    GetControls().AddRow(IDC_SETUP_LIST,
                         {Text(*lAdapter, "Device Description"), Text(*lAdapter, "Device Class"),
                          Text(*lAdapter, "LocationInformation"), Text(*lAdapter, "Slot")});
  }
}

// The record belongs to the application. Do not keep the pointer across a Rescan, which may
// replace the records.
PciAdapter* HighPerformancePage::Selected() const {
  const int lRow = SelectedRow();
  return lRow >= 0 && size_t(lRow) < mApp.Adapters().size() ? mApp.Adapters()[size_t(lRow)].get() : nullptr;
}

// Items start enabled and are switched off by the adapter's driver. On FastNic the filter jump and
// the FastNic install go; on another driver the Intel install goes; without a driver both installs
// stay and the rest is switched off.
void HighPerformancePage::PrepareMenu(QMenu& aMenu, int aRow) {
  const PciAdapter& lAdapter = *mApp.Adapters()[size_t(aRow)];
  if (HasParameterNamed(lAdapter, "Service")) {
    if (Text(lAdapter, "Service") == "FastNic") {
      EnableItem(aMenu, ID_GO_TO_FILTER, false);
      EnableItem(aMenu, ID_INSTALL_FASTNIC, false);
    } else {
      EnableItem(aMenu, ID_INSTALL_INTEL, false);
    }
  } else {
    for (int lId : {ID_GO_TO_DRIVER, ID_GO_TO_FILTER, ID_UNINSTALL_DRIVER, ID_ADAPTER_PROPERTIES})
      EnableItem(aMenu, lId, false);
  }
}

// Alt+Enter opens the properties; Enter alone falls through to the common handling.
bool HighPerformancePage::OnListKey(int aKey, bool aAlt) {
  if ((aKey == Qt::Key_Return || aKey == Qt::Key_Enter) && aAlt) {
    RunCommand(ID_ADAPTER_PROPERTIES);
    return true;
  }
  return SetupPage::OnListKey(aKey, aAlt);
}

// The check for a selected adapter here is also the precondition of Install, which uses Selected()
// without testing it.
void HighPerformancePage::RunCommand(int aId) {
  PciAdapter* lAdapter = Selected();
  if (lAdapter == nullptr) return;
  switch (aId) {
    case ID_INSTALL_FASTNIC:
    case ID_INSTALL_INTEL:
      Install(aId == ID_INSTALL_FASTNIC);
      break;
    case ID_UNINSTALL_DRIVER:
      Uninstall();
      break;
    case ID_GO_TO_DRIVER:
      // GoTo looks this text up in the first column of the target page, so it has to be the
      // driver's name as that page lists it.
      mSheet.GoTo(SetupApp::kDriversPage, Text(*lAdapter, "Service"));
      break;
    case ID_GO_TO_FILTER:
      // The filter page names the interfaces.
      mSheet.GoTo(SetupApp::kFilterPage, Text(*lAdapter, "Interface"));
      break;
    case ID_ADAPTER_PROPERTIES: {
      // The display function is a replaceable member and may be empty; the command then shows
      // nothing.
      if (mSheet.mShowProperties) mSheet.mShowProperties(*lAdapter, Text(*lAdapter, "Device Description"));
      // Closing a FastNic adapter's properties always offers the restart (none is ever needed here: the
      // question's answer rescans, and the page shows what the scan found).
      if (Text(*lAdapter, "Service") == "FastNic" && mApp.AskForReboot("") == 0) Refresh();
      break;
    }
    default:
      break;
  }
}

// Moves the selected adapter to the other driver. If it has a driver already, one question covers
// both the removal and the install; the removal runs quietly, the record is looked up again, and
// then the install itself runs. A rescan and a refresh follow only on success.
void HighPerformancePage::Install(bool aFastNic) {
  PciAdapter* lAdapter = Selected();
  // The uninstall may rescan: the record is found again by its instance.
  const std::string lInstance = Text(*lAdapter, "Device Instance ID");
  if (HasParameterNamed(*lAdapter, "Service")) {
    const char* lQuestion =
        aFastNic
            ? "The Intel network driver is currently installed\non this adapter!\n\nDo you want to uninstall "
              "it, then install the High\nPerformance IP Device Driver?"
            : "The High Performance IP Device Driver is currently installed\non this adapter!\n\nDo you want "
              "to uninstall it, then install the Intel\nnetwork driver?";
    if (!Ask(lQuestion)) return;
    // Quiet mode holds back only Uninstall's question and its message about the kernel's driver; a
    // failure still shows its box. For an adapter on the Intel driver Uninstall returns without a
    // change, which leaves the whole move to InstallFastNic.
    mQuiet = true;
    Uninstall();
    mQuiet = false;
  } else if (!Ask(aFastNic ? "Are you sure you want to install the High Performance IP Device Driver?"
                           : "Are you sure you want to install the Intel network Driver?")) {
    return;
  }
  // The old pointer may be dead after a rescan, so it is dropped before the search. If the adapter
  // is no longer among the records, the command ends without a message.
  lAdapter = nullptr;
  for (const auto& lAt : mApp.Adapters())
    if (Text(*lAt, "Device Instance ID") == lInstance) lAdapter = lAt.get();
  if (lAdapter == nullptr) return;
  QvResult lResult;
  {
    qvp::ui::WaitCursor lWait;
    // Installing the Intel driver means releasing the adapter: the same ReleaseAdapter call that
    // Uninstall makes.
    lResult =
        aFastNic ? mSheet.Actions().InstallFastNic(*lAdapter) : mSheet.Actions().ReleaseAdapter(*lAdapter);
  }
  if (lResult != QV_RESULT_OK) {
    ShowFailure(ErrorMessage(mSheet.Actions()));
    mApp.AskForPendingReboot();
    return;
  }
  // Refresh only copies the application's records into the list, so the scan must come first or
  // the row would still show the old driver.
  mApp.Rescan();
  Refresh();
}

// Works only on an adapter whose Service is FastNic. With another driver it changes nothing and,
// unless quiet, tells the user why.
void HighPerformancePage::Uninstall() {
  PciAdapter* lAdapter = Selected();
  if (lAdapter == nullptr) return;
  if (!mQuiet &&
      !Ask("Are you sure you want to uninstall the current driver for this adapter?", "Uninstall driver"))
    return;
  if (Text(*lAdapter, "Service") != "FastNic") {
    if (!mQuiet) Tell(kKeepsKernelDriverText);
    return;
  }
  QvResult lResult;
  {
    qvp::ui::WaitCursor lWait;
    lResult = mSheet.Actions().ReleaseAdapter(*lAdapter);
  }
  if (lResult != QV_RESULT_OK) {
    ShowFailure(kUnregisterFailedText);
    return;
  }
  mApp.Rescan();
  Refresh();
}

// ---------------------------------------------------------------------------------------------------------
// Filter

FilterPage::FilterPage(SetupSheet& aSheet) : SetupPage("Universal IP Filter Driver", kDialog131, aSheet) {}

bool FilterPage::OnInitDialog() {
  const ListColumn kColumns[] = {{"Network Adapter Name", 400}, {"State", 75}};
  GetControls().SetColumns(IDC_SETUP_LIST, kColumns);
  SetupPage::OnInitDialog();
  Refresh();
  return true;
}

// Shows one row for each binding, in the order Selected and MenuPopup index them. Every state
// other than "0" reads as Enabled, a missing one included, since its text is then empty.
void FilterPage::Refresh() {
  if (!HasWindow()) return;
  qvp::ui::WaitCursor lWait;
  qvp::ui::Controls& lControls = GetControls();
  lControls.ResetContent(IDC_SETUP_LIST);
  // The older filter is never found here: its warning stays hidden.
  lControls.Show(IDC_SETUP_LIST, true);
  lControls.Show(IDC_FILTER_OLDER, false);
  for (const auto& lBinding : mApp.Bindings()) {
    lControls.AddRow(IDC_SETUP_LIST,
                     {Text(*lBinding, "Network Display Name"),
                      Text(*lBinding, "Network Binding Path State") != "0" ? "Enabled" : "Disabled"});
  }
  // The filter counts as installed when there is at least one binding, so exactly one of the two
  // buttons is enabled.
  lControls.Enable(IDC_FILTER_INSTALL, mApp.Bindings().empty());
  lControls.Enable(IDC_FILTER_UNINSTALL, !mApp.Bindings().empty());
}

NetworkBinding* FilterPage::Selected() const {
  const int lRow = SelectedRow();
  return lRow >= 0 && size_t(lRow) < mApp.Bindings().size() ? mApp.Bindings()[size_t(lRow)].get() : nullptr;
}

// aRow must be a row of the list, as it is used as an index directly. Results 1 and 2 are the
// positions of the enabled and the disabled pop-up in kMenu129. The test on "0" is the one Refresh
// makes, so the menu agrees with the State column.
int FilterPage::MenuPopup(int aRow) const {
  return Text(*mApp.Bindings()[size_t(aRow)], "Network Binding Path State") != "0" ? 1 : 2;
}

// Serves the two buttons as well as the context menu. Only a change that succeeded reaches the
// rescan at the end; a refused question, a failure, the jump to the driver and an unknown id
// return before it.
void FilterPage::RunCommand(int aId) {
  QvResult lResult = QV_RESULT_OK;
  if (aId == IDC_FILTER_INSTALL || aId == IDC_FILTER_UNINSTALL) {
    const bool lInstall = aId == IDC_FILTER_INSTALL;
    if (!Ask(lInstall ? "Are you sure you want to install the Universal IP Filter Driver"
                      : "Are you sure you want to uninstall the Universal IP Filter Driver"))
      return;
    {
      qvp::ui::WaitCursor lWait;
      lResult = lInstall ? mSheet.Actions().InstallFilter() : mSheet.Actions().UninstallFilter();
    }
    if (lResult != QV_RESULT_OK) {
      ShowFailure(ErrorMessage(mSheet.Actions()));
      // The restart question follows a failed install or uninstall, but not a failed change of a
      // single binding.
      mApp.AskForPendingReboot();
      return;
    }
  } else if (aId == ID_FILTER_ENABLE || aId == ID_FILTER_DISABLE) {
    NetworkBinding* lBinding = Selected();
    if (lBinding == nullptr) return;
    const bool lEnable = aId == ID_FILTER_ENABLE;
    if (!Ask(lEnable ? "Are you sure you want to enable the Universal IP Filter Driver for this adapter?"
                     : "Are you sure you want to disable the Universal IP Filter Driver for this adapter?"))
      return;
    {
      qvp::ui::WaitCursor lWait;
      // The binding is identified by its display name, the same text as in the first column.
      lResult = mSheet.Actions().EnableFilterBinding(Text(*lBinding, "Network Display Name"), lEnable);
    }
    if (lResult != QV_RESULT_OK) {
      ShowFailure(ErrorMessage(mSheet.Actions()));
      return;
    }
  } else if (aId == ID_GO_TO_DRIVER) {
    // The text must equal the filter record's name on the drivers page, or nothing is selected
    // there.
    if (Selected() != nullptr) mSheet.GoTo(SetupApp::kDriversPage, "Universal IP Filter Driver");
    return;
  } else {
    return;
  }
  mApp.Rescan();
  Refresh();
}

// ---------------------------------------------------------------------------------------------------------
// High memory

HimemPage::HimemPage(SetupSheet& aSheet)
    : SetupPage("High Memory Driver", kDialog133, aSheet),
      mService(std::make_unique<PoolServiceControl>(aSheet.App().Context())) {}

bool HimemPage::OnInitDialog() {
  // The controls keep to the top of the page, as the dialog placed them.
  if (auto* lGrid = qobject_cast<QGridLayout*>(GetWidget()->layout())) lGrid->setRowStretch(4, 1);
  return SetupPage::OnInitDialog();
}

bool HimemPage::OnSetActive() {
  Refresh();
  return qvp::ui::PropertyPage::OnSetActive();
}

// The place in the start-type list: 0 automatic, 1 manual, 2 disabled, and 0 when nothing is
// selected. It is what the list shows now, which may be a choice not yet applied. The cast is
// needed because GetControls is not const.
int HimemPage::Position() const {
  const int lSelection = const_cast<HimemPage*>(this)->GetControls().GetCurSel(IDC_HIMEM_START_TYPE);
  return lSelection < 0 ? 0 : lSelection;
}

// Start needs a stopped service and Restart a running one, and neither is offered while the list
// shows Disabled; Stop depends on running alone. The list must hold its selection before this is
// called.
void HimemPage::EnableRunning(bool aRunning) {
  qvp::ui::Controls& lControls = GetControls();
  const bool lDisabled = Position() == 2;
  lControls.Enable(IDC_HIMEM_START, !aRunning && !lDisabled);
  lControls.Enable(IDC_HIMEM_STOP, aRunning);
  lControls.Enable(IDC_HIMEM_RESTART, aRunning && !lDisabled);
}

void HimemPage::Refresh() {
  if (!HasWindow()) return;
  qvp::ui::Controls& lControls = GetControls();
  // Refresh runs at each activation, so the texts are added only while the list is empty. Their
  // order gives the positions that Position and SetStartType's argument are computed from.
  if (lControls.GetItemCount(IDC_HIMEM_START_TYPE) == 0) {
    for (const char* lText : {"Automatic", "Manual", "Disabled"})
      lControls.AddString(IDC_HIMEM_START_TYPE, lText);
  }
  // Without the service only Install stays enabled. The early return leaves the start type's
  // selection as it was.
  if (!mService->Installed()) {
    for (int lId :
         {IDC_HIMEM_START, IDC_HIMEM_STOP, IDC_HIMEM_RESTART, IDC_HIMEM_APPLY, IDC_HIMEM_START_TYPE})
      lControls.Enable(lId, false);
    lControls.Enable(IDC_HIMEM_INSTALL, true);
    lControls.Enable(IDC_HIMEM_UNINSTALL, false);
    lControls.SetText(IDC_HIMEM_STATE, "High-Memory Driver is not installed");
    return;
  }
  // Only kRunning counts as running; a service whose start is still pending shows as Stopped.
  const bool lRunning = mService->State() == ServiceState::kRunning;
  const int lStart = mService->StartType();
  // Start values to positions: 3 gives 1, 4 gives 2, and 2 or any other value gives 0. The
  // selection has to be set before ShowState, which reads it through Position.
  lControls.SetCurSel(IDC_HIMEM_START_TYPE, lStart == 3 ? 1 : lStart == 4 ? 2 : 0);
  ShowState(lRunning);
  // The list now shows the stored start type, so there is nothing to apply until the user picks
  // another one.
  lControls.Enable(IDC_HIMEM_APPLY, false);
  lControls.Enable(IDC_HIMEM_START_TYPE, true);
  lControls.Enable(IDC_HIMEM_INSTALL, false);
}

// With no rows to select, the text is looked up among the start types instead. Each entry is
// selected in turn and its text compared; the match stays selected and 1 is returned, otherwise
// the earlier selection is put back and the result is 0.
int HimemPage::SelectRowsByText(const std::string& aText) {
  if (!HasWindow()) return 0;
  qvp::ui::Controls& lControls = GetControls();
  const int lBefore = lControls.GetCurSel(IDC_HIMEM_START_TYPE);
  for (int lAt = 0; lAt < lControls.GetItemCount(IDC_HIMEM_START_TYPE); ++lAt) {
    lControls.SetCurSel(IDC_HIMEM_START_TYPE, lAt);
    if (lControls.GetText(IDC_HIMEM_START_TYPE) == aText) return 1;
  }
  lControls.SetCurSel(IDC_HIMEM_START_TYPE, lBefore);
  return 0;
}

// Sums up the page in one line of text. A running service with automatic start gives:
// status="Started" startup=Automatic enabled=Stop,Restart,Startup. Without a window the line is
// empty.
std::string HimemPage::StateLine() {
  if (!HasWindow()) return {};
  qvp::ui::Controls& lControls = GetControls();
  std::string lLine = "status=\"";
  lLine.append(lControls.GetText(IDC_HIMEM_STATE)).append("\" startup=");
  lLine.append(lControls.GetText(IDC_HIMEM_START_TYPE)).append(" enabled=");
  const struct {
    int mId;
    const char* mName;
  } kControls[] = {{IDC_HIMEM_START, "Start"},        {IDC_HIMEM_STOP, "Stop"},
                   {IDC_HIMEM_RESTART, "Restart"},    {IDC_HIMEM_APPLY, "Apply"},
                   {IDC_HIMEM_START_TYPE, "Startup"}, {IDC_HIMEM_INSTALL, "Install"},
                   {IDC_HIMEM_UNINSTALL, "Uninstall"}};
  bool lFirst = true;
  for (const auto& lControl : kControls) {
    if (!lControls.IsEnabled(lControl.mId)) continue;
    if (!lFirst) lLine += ',';
    lLine += lControl.mName;
    lFirst = false;
  }
  return lLine;
}

// A running service cannot be uninstalled from here: the button is enabled only while it is
// stopped.
void HimemPage::ShowState(bool aRunning) {
  EnableRunning(aRunning);
  GetControls().SetText(IDC_HIMEM_STATE, aRunning ? "Started" : "Stopped");
  GetControls().Enable(IDC_HIMEM_UNINSTALL, !aRunning);
}

// Starts the service and waits for the outcome, returning true only when it runs. An empty text
// from the service control means that the request was accepted, not yet that the service runs.
bool HimemPage::Start() {
  bool lStarted = false;
  {
    qvp::ui::WaitCursor lWait;
    if (mService->Start().empty()) {
      ServiceState lState = mService->State();
      const uint32_t lBegin = qvp::TickCountMs();
      // Asks again about every 100 ms while the start is pending, for some 10 seconds at most. A
      // service that runs at once skips the loop, and one still pending at the end counts as
      // failed.
      while (lState == ServiceState::kStartPending && qvp::TickCountMs() - lBegin <= 10000) {
        qvp::PauseOnClock(100, mPauseStarted);
        lState = mService->State();
      }
      // Only a service that runs at the end of the wait has started; one that went back to stopped
      // has not.
      lStarted = lState == ServiceState::kRunning;
    }
  }
  // The block above has ended the wait cursor before the box opens. After a failure the buttons
  // and the status text stay as they were.
  if (!lStarted) {
    ShowFailure("Could not start the service!");
    return false;
  }
  qvp::ui::Controls& lControls = GetControls();
  lControls.SetText(IDC_HIMEM_STATE, "Started");
  lControls.Enable(IDC_HIMEM_START, false);
  lControls.Enable(IDC_HIMEM_STOP, true);
  lControls.Enable(IDC_HIMEM_RESTART, Position() != 2);
  lControls.Enable(IDC_HIMEM_UNINSTALL, false);
  return true;
}

// An empty error text means success. Unlike Start it does not poll the state afterwards.
// RunCommand uses the result to decide whether a restart may go on.
bool HimemPage::Stop() {
  std::string lError;
  {
    qvp::ui::WaitCursor lWait;
    lError = mService->Stop();
  }
  if (!lError.empty()) {
    ShowFailure("Could not stop the service!");
    return false;
  }
  qvp::ui::Controls& lControls = GetControls();
  lControls.SetText(IDC_HIMEM_STATE, "Stopped");
  lControls.Enable(IDC_HIMEM_START, Position() != 2);
  lControls.Enable(IDC_HIMEM_STOP, false);
  lControls.Enable(IDC_HIMEM_RESTART, false);
  lControls.Enable(IDC_HIMEM_UNINSTALL, true);
  return true;
}

void HimemPage::RunCommand(int aId) {
  qvp::ui::Controls& lControls = GetControls();
  const bool lPrivileged = mApp.Context().mPrivileged;
  // Returns true when the command must not go on, after telling the user so. That message counts
  // as a failure like any other, so it also affects the result of RunSetup.
  auto lRefuse = [&] {
    if (lPrivileged) return false;
    ShowFailure(kNotRootText);
    return true;
  };
  switch (aId) {
    case IDC_HIMEM_START_TYPE:
      // Picking a start type changes nothing by itself; it only makes Apply available.
      lControls.Enable(IDC_HIMEM_APPLY, true);
      break;
    case IDC_HIMEM_START:
      if (!lRefuse()) Start();
      break;
    case IDC_HIMEM_STOP:
      if (!lRefuse()) Stop();
      break;
    case IDC_HIMEM_RESTART:
      // Start runs only after a Stop that succeeded; if Stop fails, its own message is the only
      // one.
      if (!lRefuse() && Stop()) Start();
      break;
    case IDC_HIMEM_APPLY: {
      if (lRefuse()) break;
      std::string lError;
      {
        qvp::ui::WaitCursor lWait;
        // Positions to Start values, the reverse of the mapping in Refresh: 0 gives 2 (automatic),
        // 1 gives 3 (manual), 2 gives 4 (disabled).
        lError = mService->SetStartType(Position() + 2);
      }
      if (!lError.empty()) {
        ShowFailure("Could not change driver start-up mode!");
        break;
      }
      // The engine of a disabled service no longer loads: the state and the buttons follow at once.
      ShowState(mService->State() == ServiceState::kRunning);
      lControls.Enable(IDC_HIMEM_APPLY, false);
      break;
    }
    case IDC_HIMEM_INSTALL:
    case IDC_HIMEM_UNINSTALL: {
      const bool lInstall = aId == IDC_HIMEM_INSTALL;
      if (!Ask(lInstall ? "Are you sure you want to install the High Memory Driver"
                        : "Are you sure you want to uninstall the High Memory Driver"))
        break;
      // Here the question comes before the check for root, so a user without the rights sees the
      // refusal only after answering Yes.
      if (lRefuse()) break;
      std::string lError;
      {
        qvp::ui::WaitCursor lWait;
        lError = lInstall ? mService->Install() : mService->Uninstall();
      }
      if (!lError.empty()) {
        ShowFailure(lError);
        break;
      }
      // This page asks the service control directly; the rescan is for the application's records,
      // which the other pages show.
      mApp.Rescan();
      Refresh();
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Drivers

DriversPage::DriversPage(SetupSheet& aSheet) : SetupPage("Drivers", kDialog132, aSheet) {}

bool DriversPage::OnInitDialog() {
  const ListColumn kColumns[] = {
      {"Service", 130}, {"In use?", 60}, {"Installed Version", 90}, {"Current Version", 90}, {"Status", 160}};
  GetControls().SetColumns(IDC_SETUP_LIST, kColumns);
  SetupPage::OnInitDialog();
  Refresh();
  return true;
}

// A driver is in use when its Instance Count is at least 1; a record without that parameter counts
// as 0 and shows No. The first column is the record's name, which is what GoTo matches against.
void DriversPage::Refresh() {
  if (!HasWindow()) return;
  qvp::ui::WaitCursor lWait;
  GetControls().ResetContent(IDC_SETUP_LIST);
  for (const auto& lDriver : mApp.Drivers()) {
    int64_t lCount = 0;
    if (HasParameterNamed(*lDriver, "Instance Count"))
      lDriver->GetParameter(QvString("Instance Count"), lCount);
    GetControls().AddRow(IDC_SETUP_LIST, {lDriver->GetName().c_str_ascii(), lCount >= 1 ? "Yes" : "No",
                                          Text(*lDriver, "Installed Version"), Text(*lDriver, "New Version"),
                                          Text(*lDriver, "Status")});
  }
}

InstallableDriver* DriversPage::Selected() const {
  const int lRow = SelectedRow();
  return lRow >= 0 && size_t(lRow) < mApp.Drivers().size() ? mApp.Drivers()[size_t(lRow)].get() : nullptr;
}

// Only the presence of the two marks counts, as their values are empty. A record that never sets
// them, such as the kernel's own drivers, gets a menu with both items switched off.
void DriversPage::PrepareMenu(QMenu& aMenu, int aRow) {
  const InstallableDriver& lDriver = *mApp.Drivers()[size_t(aRow)];
  EnableItem(aMenu, ID_DRIVER_REMOVE, HasParameterNamed(lDriver, "Remove Permitted"));
  EnableItem(aMenu, ID_DRIVER_UPDATE, HasParameterNamed(lDriver, "Update Recommended"));
}

void DriversPage::RunCommand(int aId) {
  if (aId == ID_DRIVER_UPDATE || aId == ID_DRIVER_REMOVE) Run(aId == ID_DRIVER_UPDATE);
}

// Runs the selected record's own Update or Remove after a question, with this page as the parent
// for its messages.
void DriversPage::Run(bool aUpdate) {
  InstallableDriver* lDriver = Selected();
  if (lDriver == nullptr) return;
  if (!Ask(aUpdate ? "Are you sure you want to update this driver?"
                   : "Are you sure you want to remove this driver?"))
    return;
  QvResult lResult;
  {
    qvp::ui::WaitCursor lWait;
    lResult = aUpdate ? lDriver->Update(this) : lDriver->Remove(this);
  }
  // An update that reports it was aborted ends without a message and is not counted as a failure.
  // The same code from a removal is treated as an error.
  if (aUpdate && lResult == QV_RESULT_ABORTED) return;
  if (lResult != QV_RESULT_OK) {
    QvErrorInfo lInfo;
    const std::string lMessage = ErrorMessage(*lDriver, &lInfo);
    // The system's text only when the system gave an error: a refusal of our own has none.
    std::string lText = lMessage;
    if (lInfo.mOSError != 0) lText += std::string(" System error is: ") + strerror(int(lInfo.mOSError));
    ShowFailure(lText);
    mApp.AskForPendingReboot();
    return;
  }
  // Do not use lDriver after this call: the scan behind the question may have replaced the
  // records. The rows are rebuilt only when the answer is 0.
  if (mApp.AskForReboot("") == 0) Refresh();
}

// ---------------------------------------------------------------------------------------------------------
// The sheet

SetupSheet::SetupSheet(SetupApp& aApp, InterfaceCheck aCheck)
    : qvp::ui::PropertySheet("QvNetSetup (x86)"),
      mApp(aApp),
      mActions(aApp, std::move(aCheck)),
      mAdapters(*this),
      mFilter(*this),
      mHimem(*this),
      mDrivers(*this) {
  // The order added here is the order of the tabs, and the page numbers that GoTo takes must agree
  // with it. The pages' constructors already call App() on this sheet, so mApp must be declared
  // ahead of them.
  AddPage(&mAdapters);
  AddPage(&mFilter);
  AddPage(&mHimem);
  AddPage(&mDrivers);
  // The record is lent to the page by address, so it must stay alive until the properties sheet
  // has closed; a rescan must not happen in between.
  mShowProperties = [this](QvParameterRepository& aRecord, const std::string& aTitle) {
    QvPropertySheet lSheet((aTitle + " Properties").c_str(), GetWindow());
    auto* lPage = new QvParameterRepositoryPage("General");
    lPage->AddParameterRepository(&aRecord);
    lSheet.AddPage(lPage);
    QvRunSettingsSheet(lSheet);
  };
}

SetupSheet::~SetupSheet() = default;

// Null when the page at that position is not a SetupPage; callers test the result.
SetupPage* SetupSheet::Page(int aIndex) const { return dynamic_cast<SetupPage*>(GetPage(aIndex)); }

bool SetupSheet::OnInitDialog() {
  // No Apply: every command applies itself.
  if (QAbstractButton* lApply = GetButton(qvp::ui::ID_APPLY_NOW)) lApply->hide();
  // The pages' 416 x 217 dialog units, and room for the tabs and buttons.
  GetWindow()->resize(GetWindow()->sizeHint().expandedTo(QSize(680, 420)));
  return true;
}

// The page is activated first because activation rebuilds its rows, which would drop a selection
// made earlier. If the sheet refuses the change of page, nothing is selected.
void SetupSheet::GoTo(int aPage, const std::string& aText) {
  if (!SetActivePage(aPage)) return;
  if (SetupPage* lPage = Page(aPage)) lPage->SelectRowsByText(aText);
}

// Returns 0 only when the sheet ran and no failure was shown, and 1 otherwise. The lock comes
// first, then the notice, then the scan, since the pages are filled from the records it finds.
// aRun, if given, drives the open sheet, and aClose closes it afterwards.
int RunSetup(SetupApp& aApp, const std::function<void(SetupSheet&)>& aRun, bool aClose,
             InterfaceCheck aCheck) {
  if (!aApp.Lock()) {
    qvp::ui::MessageBox(nullptr, std::string(kLockedText) + kCloseText, {}, qvp::ui::BoxButtons::kOk,
                        qvp::ui::BoxIcon::kError);
    return 1;
  }
  if (const std::string lNotice = aApp.ReadOnlyNotice(); !lNotice.empty())
    qvp::ui::MessageBox(nullptr, lNotice, {}, qvp::ui::BoxButtons::kOk, qvp::ui::BoxIcon::kInformation);
  if (aApp.Rescan() != QV_RESULT_OK) {
    qvp::ui::MessageBox(nullptr, "Could not enumerate hardware!\nThis application will now close");
    return 1;
  }
  SetupSheet lSheet(aApp, std::move(aCheck));
  bool lRan = false;
  if (aRun || aClose) {
    // The timer fires once an event loop runs, which is inside DoModal below, when the sheet is
    // open. The lambda holds references to locals, which works because DoModal does not return
    // before the sheet is done.
    QTimer::singleShot(0, [&] {
      lRan = true;
      if (aRun) aRun(lSheet);
      // The window is tested because aRun may have closed the sheet already.
      if (aClose && lSheet.GetWindow() != nullptr) lSheet.GetWindow()->accept();
    });
  }
  if (lSheet.DoModal() < 0) return 1;
  // Work was asked for but the sheet ended before the timer fired: this counts as a failure, so
  // that a caller does not take it for success.
  if ((aRun || aClose) && !lRan) return 1;
  return lSheet.FailureCount() == 0 ? 0 : 1;
}

}  // namespace qvsetup
