// The device finder dialog.
#include "QvDeviceFinderDlg.h"

#include <atomic>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTreeWidget>

#include <qvp/profile.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/menu.h>
#include <qvp/ui/message_box.h>

#include "DeviceFinderTexts.h"
#include "QvSetIPDialog.h"

using namespace qvp::ui;
using Entry = QvDeviceFinder::DeviceEntry;

// Searches the network for devices in a modal dialog and returns the connection the user picks. A
// worker thread runs the finder and hands each entry to the window's thread, waiting until it has
// been dealt with. Tree items hold only an index into mEntries, so tree and list are emptied
// together. mSearching holds off further searches, choices and closing while the worker runs.
// Setting an address or a name, or hiding a device, ends in a new search, after which SearchEnded
// restores the selection from mSelectedEntry. Options, hidden devices and the window's placement
// live in the user's profile.
const char QvDeviceFinderDlg::kProfileKey[] = "Durnex Inc.";
const char QvDeviceFinderDlg::kProfileName[] = "Ostrel Communication Library";

namespace {

using D = QvDeviceFinderDlg;

// These rows and columns serve only for the first layout; once OnInitDialog has deleted the
// layout, kResize governs the places. A new control therefore needs an entry in both tables.
const ControlSpec kControls[] = {
    // Stands in for the tree, which takes its place when the window opens.
    {.mId = D::IDC_DEVICE_LIST, .mKind = ControlKind::kLabel, .mRow = 0, .mColumn = 0, .mColumnSpan = 6},
    {.mId = D::IDC_INFORMATION_LABEL, .mKind = ControlKind::kLabel, .mText = "Device Information", .mRow = 1},
    {.mId = D::IDC_INFORMATION, .mKind = ControlKind::kLabel, .mRow = 1, .mColumn = 1, .mColumnSpan = 5},
    {.mId = D::IDC_TIMEOUT_LABEL, .mKind = ControlKind::kLabel, .mText = "Timeout (ms)", .mRow = 2},
    {.mId = D::IDC_TIMEOUT, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1},
    {.mId = D::IDC_SET_IP, .mKind = ControlKind::kButton, .mText = "Set IP...", .mRow = 2, .mColumn = 2},
    {.mId = D::IDC_SET_NAME, .mKind = ControlKind::kButton, .mText = "Set Name...", .mRow = 2, .mColumn = 3},
    {.mId = D::IDC_SHOW_ALL,
     .mKind = ControlKind::kCheck,
     .mText = "Show all devices",
     .mRow = 2,
     .mColumn = 4,
     .mColumnSpan = 2},
    {.mId = D::IDC_FIND, .mKind = ControlKind::kButton, .mText = "Find", .mRow = 3, .mColumn = 1},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 3, .mColumn = 2},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 3, .mColumn = 3},
};

// Reference 0 means the dialog itself; another number names a control.
constexpr SideRule Anchor(int aReference, int aSide) { return {RESIZE_ANCHOR, aReference, aSide}; }
constexpr SideRule kKeepWidth{RESIZE_KEEP_WIDTH, 0, 0};
constexpr SideRule kKeepHeight{RESIZE_KEEP_HEIGHT, 0, 0};

// The rules run left, top, right, bottom. The tree follows all four sides of the window and so
// takes up the growth in height; the rows below it keep their height and move with the bottom
// edge.
const ResizeEntry kResize[] = {
    {D::IDC_DEVICE_LIST, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_TOP), Anchor(0, SIDE_RIGHT),
     Anchor(0, SIDE_BOTTOM)},
    {D::IDC_INFORMATION_LABEL, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {D::IDC_INFORMATION, Anchor(D::IDC_INFORMATION_LABEL, SIDE_LEFT), Anchor(0, SIDE_BOTTOM),
     Anchor(0, SIDE_RIGHT), kKeepHeight},
    {D::IDC_TIMEOUT_LABEL, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {D::IDC_TIMEOUT, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {D::IDC_SET_IP, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {D::IDC_SET_NAME, Anchor(0, SIDE_LEFT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {D::IDC_SHOW_ALL, Anchor(0, SIDE_RIGHT), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {D::IDC_FIND, Anchor(0, SIDE_HCENTER), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {IDOK, Anchor(0, SIDE_HCENTER), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {IDCANCEL, Anchor(0, SIDE_HCENTER), Anchor(0, SIDE_BOTTOM), kKeepWidth, kKeepHeight},
};

// Menu 175: a connection's popup, a shown device's and a hidden device's.
constexpr const char kFirstAdapter[] = "All the following commands use the first available adapter";
// ContextMenu picks a popup by its position, 0 to 2, so the order of the three is fixed. The id -1
// marks a line of plain text, which OnInitDialog disables.
const MenuSpec kMenu[] = {
    {.mKind = MenuKind::kPopup, .mText = "Connection"},
    {.mId = D::ID_SELECT_ITEM, .mText = "&Select Item", .mDefault = true},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_SET_IP, .mText = "Set &IP..."},
    {.mId = D::ID_SET_NAME, .mText = "Set Device &Name..."},
    {.mKind = MenuKind::kEndPopup},
    {.mKind = MenuKind::kPopup, .mText = "Device"},
    {.mId = -1, .mText = kFirstAdapter},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_SELECT_ITEM, .mText = "&Select Item", .mDefault = true},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_SET_IP, .mText = "Set &IP..."},
    {.mId = D::ID_SET_NAME, .mText = "Set Device &Name..."},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_HIDE_DEVICE, .mText = "&Hide device"},
    {.mKind = MenuKind::kEndPopup},
    {.mKind = MenuKind::kPopup, .mText = "Hidden device"},
    {.mId = -1, .mText = kFirstAdapter},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_SELECT_ITEM, .mText = "&Select Item", .mDefault = true},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_SET_IP, .mText = "Set &IP..."},
    {.mId = D::ID_SET_NAME, .mText = "Set Device &Name..."},
    {.mKind = MenuKind::kSeparator},
    {.mId = D::ID_SHOW_DEVICE, .mText = "S&how device"},
    {.mKind = MenuKind::kEndPopup},
};

constexpr int kDeviceImage = 3;
constexpr const char kStatusSection[] = "Device Status";

// Images 0 to 3, drawn here: a card for the performance driver, a network socket, a funnel for the
// filter driver, a camera body for a device.
QIcon MakeImage(int aIndex) {
  QPixmap lPixmap(16, 16);
  // A new QPixmap has undefined contents, so the background must be cleared before drawing.
  lPixmap.fill(Qt::transparent);
  QPainter lPainter(&lPixmap);
  lPainter.setRenderHint(QPainter::Antialiasing);
  lPainter.setPen(QPen(Qt::black, 1));
  switch (aIndex) {
    case 0:
      lPainter.setBrush(QColor(0, 128, 0));
      lPainter.drawRect(1, 4, 14, 8);
      lPainter.fillRect(3, 12, 2, 3, QColor(200, 160, 0));
      lPainter.fillRect(7, 12, 2, 3, QColor(200, 160, 0));
      lPainter.fillRect(11, 12, 2, 3, QColor(200, 160, 0));
      break;
    case 1:
      lPainter.setBrush(QColor(0, 90, 200));
      lPainter.drawRect(2, 2, 12, 12);
      lPainter.fillRect(5, 5, 6, 6, Qt::white);
      break;
    case 2:
      lPainter.setBrush(QColor(200, 100, 0));
      lPainter.drawPolygon(
          QPolygon({QPoint(1, 2), QPoint(15, 2), QPoint(9, 9), QPoint(9, 14), QPoint(7, 14), QPoint(7, 9)}));
      break;
    default:
      lPainter.setBrush(QColor(60, 60, 60));
      lPainter.drawRect(1, 4, 10, 9);
      lPainter.drawPolygon(QPolygon({QPoint(11, 6), QPoint(15, 4), QPoint(15, 13), QPoint(11, 11)}));
      lPainter.setBrush(Qt::white);
      lPainter.drawEllipse(QPoint(6, 8), 2, 2);
      break;
  }
  return QIcon(lPixmap);
}

// The numbers are the cases of MakeImage and have to change together with them.
int ImageOf(uint32_t aMode) {
  switch (aMode) {
    case QvDeviceFinder::MODE_DRV:
      return 0;
    case QvDeviceFinder::MODE_FILTER:
      return 2;
    default:
      return 1;
  }
}

qvp::Profile Settings() {
  return qvp::Profile::User(QvDeviceFinderDlg::kProfileKey, QvDeviceFinderDlg::kProfileName);
}

// The tree of the dialog: reports the pointer's moves so that the dialog can tell about the item under
// it, and F5 asks for a new search.
class TreeCtrl : public QTreeWidget {
 public:
  explicit TreeCtrl(QvDeviceFinderDlg& aOwner) : mOwner(aOwner) {
    // Without tracking, Qt reports moves only while a button is held, and the information line
    // would not follow the pointer.
    setMouseTracking(true);
    setHeaderHidden(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setContextMenuPolicy(Qt::DefaultContextMenu);
  }

 protected:
  void mouseMoveEvent(QMouseEvent* aEvent) override {
    mOwner.ShowInformationAt(aEvent->position().toPoint());
    QTreeWidget::mouseMoveEvent(aEvent);
  }
  void leaveEvent(QEvent* aEvent) override {
    // A point outside the viewport stands for "no item" and empties the information line.
    mOwner.ShowInformationAt(QPoint(-1, -1));
    QTreeWidget::leaveEvent(aEvent);
  }
  void keyPressEvent(QKeyEvent* aEvent) override {
    // The key is consumed here; Search itself refuses if one is already running.
    if (aEvent->key() == Qt::Key_F5) {
      mOwner.Search();
      return;
    }
    QTreeWidget::keyPressEvent(aEvent);
  }
  void contextMenuEvent(QContextMenuEvent* aEvent) override {
    QPoint lAt = aEvent->pos();
    // The menu acts on the selection, so a right click first selects the item under the pointer.
    // That runs OnSelectionChanged at once, and ContextMenu then sees the new item. A click beside
    // the items keeps the old selection.
    if (aEvent->reason() == QContextMenuEvent::Mouse) {
      if (QTreeWidgetItem* lItem = itemAt(lAt)) setCurrentItem(lItem);
    } else if (currentItem() != nullptr) {
      // From the keyboard: at the top-left corner of the selected item's label.
      lAt = visualItemRect(currentItem()).topLeft();
    }
    if (QMenu* lMenu = mOwner.ContextMenu()) lMenu->exec(viewport()->mapToGlobal(lAt));
  }

 private:
  QvDeviceFinderDlg& mOwner;
};

}  // namespace

// Places the controls whenever the window is resized.
class QvDeviceFinderDlg::EventFilter : public QObject {
 public:
  explicit EventFilter(QvDeviceFinderDlg& aOwner) : mOwner(aOwner) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Resize && aObject == mOwner.GetWidget()) mOwner.OnResize();
    // False lets the dialog handle the event as well.
    return false;
  }

 private:
  QvDeviceFinderDlg& mOwner;
};

QvDeviceFinderDlg::QvDeviceFinderDlg(QWidget* aParent) : Dialog(kControls, "Network Device Finder", aParent) {
  const qvp::Profile lProfile = Settings();
  // Without a stored value all devices are shown.
  mShowAll = lProfile.GetInteger("", "Detect Show All", 1) != 0;
  for (const qvp::ProfileValue& lValue : lProfile.Values(kStatusSection)) {
    // The section maps MAC addresses to flags, and nonzero means hidden. Values of another type
    // are ignored.
    if (lValue.mType == qvp::ProfileType::Integer)
      mHidden[lValue.mName] = static_cast<uint32_t>(lValue.mInteger) != 0;
  }
}

QvDeviceFinderDlg::~QvDeviceFinderDlg() {
  // A search that still runs needs this thread for its entries.
  while (mSearching && HasWindow()) QApplication::processEvents(QEventLoop::AllEvents);
  // Destroying a std::thread that is still joinable ends the program. SearchEnded normally has
  // joined it already, hence the test.
  if (mThread.joinable()) mThread.join();
  qvp::Profile lProfile = Settings();
  lProfile.SetInteger("", "Detect Show All", mShowAll ? 1 : 0);
  // Writes the zeros too, so a device shown again overwrites its earlier flag.
  for (const auto& [lMAC, lHidden] : mHidden) lProfile.SetInteger(kStatusSection, lMAC, lHidden ? 1 : 0);
}

std::span<const ResizeEntry> QvDeviceFinderDlg::ResizeTable() { return kResize; }

// A MAC address not met before counts as shown.
bool QvDeviceFinderDlg::IsHidden(const std::string& aMAC) {
  // Looking a device up adds it, so that every device listed gets a value in the profile.
  return mHidden[aMAC];
}

void QvDeviceFinderDlg::DoDataExchange(DataExchange& aExchange) {
  // The timeout is in milliseconds and limited to one minute. Search gives up when the exchange
  // fails.
  aExchange.Int(IDC_TIMEOUT, mTimeOut, 0, 60000);
  aExchange.Check(IDC_SHOW_ALL, mShowAll);
}

bool QvDeviceFinderDlg::OnInitDialog() {
  QDialog* lView = GetDialog();
  if (!mCaption.empty()) lView->setWindowTitle(QString::fromStdString(mCaption));
  lView->setWindowIcon(MakeImage(kDeviceImage));

  QWidget* lPlaceholder = FindControl(lView, IDC_DEVICE_LIST);
  mTree = new TreeCtrl(*this);
  // The tree takes over the object name along with the place, so a lookup by that name now finds
  // the tree.
  mTree->setObjectName(lPlaceholder->objectName());
  // replaceWidget returns the old layout item and leaves it to the caller, as it does the replaced
  // widget; both are deleted here.
  delete lView->layout()->replaceWidget(lPlaceholder, mTree);
  delete lPlaceholder;
  // With lView as the context object, the connection ends when the window is destroyed.
  QObject::connect(mTree, &QTreeWidget::itemSelectionChanged, lView, [this] { OnSelectionChanged(); });
  QObject::connect(mTree, &QTreeWidget::itemDoubleClicked, lView,
                   [this](QTreeWidgetItem*, int) { Choose(true); });

  FindControl(lView, IDC_SET_IP)->hide();
  FindControl(lView, IDC_SET_NAME)->hide();
  GetControls().Enable(IDOK, false);
  GetControls().Enable(IDC_SET_IP, false);
  GetControls().Enable(IDC_SET_NAME, false);
  UpdateData(false);

  // The layout gives the controls their places at the dialog's first size; from then on the resizer
  // moves them.
  lView->resize(lView->sizeHint().expandedTo(QSize(480, 360)));
  // Applies the layout at once. The window is not shown yet, so the controls might otherwise have
  // no places when the layout is deleted. Deleting a layout leaves its widgets alone.
  lView->layout()->setGeometry(lView->rect());
  delete lView->layout();
  lView->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  // Comes after the controls have their first places, which are the starting point for the rules,
  // and before the filter that calls the resizer.
  mResizer.Initialise(lView, kResize);
  mFilter = new EventFilter(*this);
  mFilter->setParent(lView);
  lView->installEventFilter(mFilter);
  lView->setSizeGripEnabled(true);

  mMenu = BuildMenu(kMenu, lView);
  for (QAction* lPopup : mMenu->actions()) {
    QMenu* lSub = lPopup->menu();
    if (lSub == nullptr) continue;
    for (QAction* lItem : lSub->actions()) {
      const int lId = MenuItemId(lItem);
      // Only positive ids get a handler, which leaves out the text lines.
      if (lId == -1) lItem->setEnabled(false);
      if (lItem == lSub->defaultAction()) {
        QFont lBold = lItem->font();
        lBold.setBold(true);
        lItem->setFont(lBold);
      }
      if (lId > 0) QObject::connect(lItem, &QAction::triggered, lView, [this, lId] { OnMenuCommand(lId); });
    }
  }

  const qvp::Profile lProfile = Settings();
  const int64_t lX = lProfile.GetInteger("", "Detect Pos X", -1);
  const int64_t lY = lProfile.GetInteger("", "Detect Pos Y", -1);
  const int64_t lWidth = lProfile.GetInteger("", "Detect Size X", -1);
  const int64_t lHeight = lProfile.GetInteger("", "Detect Size Y", -1);
  // One missing value, read as -1, drops the whole stored placement. The stored size is applied
  // after the filter is installed, so the resizer moves the controls to fit it.
  if (lX != -1 && lY != -1 && lWidth != -1 && lHeight != -1) {
    lView->setGeometry(static_cast<int>(lX), static_cast<int>(lY), static_cast<int>(lWidth),
                       static_cast<int>(lHeight));
  }
  // Needs the tree, the menu and the resizer in place, because entries start to arrive as soon as
  // events are processed.
  Search();
  mTree->setFocus(Qt::OtherFocusReason);
  return false;
}

void QvDeviceFinderDlg::OnResize() { mResizer.Resize(); }

// Only a selected connection enables OK; a selected device leaves it off, though a double click or
// the menu can still choose its first connection.
void QvDeviceFinderDlg::EnableControls(bool aIdle) {
  Controls& lControls = GetControls();
  for (int lId : {IDCANCEL, IDC_FIND, IDC_TIMEOUT, IDC_SHOW_ALL}) lControls.Enable(lId, aIdle);
  const bool lChosen = aIdle && mItemID != nullptr;
  for (int lId : {IDOK, IDC_SET_IP, IDC_SET_NAME}) lControls.Enable(lId, lChosen);
}

// Returns false, with nothing changed in the list, when a search is running, the window is gone or
// the timeout field is refused.
bool QvDeviceFinderDlg::Search() {
  if (mSearching || !HasWindow()) return false;
  GetControls().SetText(IDC_INFORMATION, "");
  if (!UpdateData(true)) return false;
  mSearching = true;
  // Noted before the selection is cleared, for SearchEnded. It is false when a device rather than
  // a connection was selected.
  mHadConnection = mItemID != nullptr;
  mItemID = nullptr;
  mDeviceItemID = nullptr;
  EnableControls(false);
  mEntries.clear();
  {
    // Clearing the tree would otherwise signal a selection change and run OnSelectionChanged while
    // mEntries is already empty.
    const QSignalBlocker lQuiet(mTree);
    mTree->clear();
  }
  // The previous search has ended: its last act was to hand over its end.
  if (mThread.joinable()) mThread.join();
  // The worker gets its own copy, so it never reads a member that the window's thread may change.
  const unsigned int lTimeOut = static_cast<unsigned int>(mTimeOut);
  QObject* lView = GetDialog();
  // The modes run one after another, so a device's connections appear in the order driver, UDP,
  // filter. The first child, which SelectedConnection takes for a device, is therefore the
  // performance driver's whenever that one found it.
  mThread = std::thread([this, lTimeOut, lView] {
    QvDeviceFinder lFinder;
    QvDeviceFinder::DeviceList lList;
    for (uint32_t lMode : {QvDeviceFinder::MODE_DRV, QvDeviceFinder::MODE_UDP, QvDeviceFinder::MODE_FILTER})
      lFinder.Find(lMode, lList, lTimeOut, true, &QvDeviceFinderDlg::OnFoundEntry, this);
    // Queued, not blocking: SearchEnded joins this thread, and a worker waiting for it would
    // deadlock.
    QMetaObject::invokeMethod(
        lView, [this] { SearchEnded(); }, Qt::QueuedConnection);
  });
  return true;
}

// Runs on the worker. The blocking call keeps aEntry and the local answer alive while the window's
// thread uses them, but that thread must go on processing events, or the worker never returns.
bool QvDeviceFinderDlg::OnFoundEntry(const Entry& aEntry, void* aContext) {
  auto* lThis = static_cast<QvDeviceFinderDlg*>(aContext);
  // Qt's hand-over is invisible to race checkers; the answer goes through an atomic so that its
  // ordering is our own.
  std::atomic<bool> lGoOn{true};
  QMetaObject::invokeMethod(
      lThis->GetDialog(), [lThis, &aEntry, &lGoOn] { lGoOn.store(lThis->AddEntry(aEntry)); },
      Qt::BlockingQueuedConnection);
  return lGoOn.load();
}

bool QvDeviceFinderDlg::AddEntry(const Entry& aEntry) {
  // IsHidden comes first on purpose: it records the MAC address even when all devices are shown. A
  // skipped entry still returns true, so the search goes on.
  if (IsHidden(aEntry.mMACAddress.c_str()) && !mShowAll) return true;
  mEntries.push_back(aEntry);
  const int lIndex = static_cast<int>(mEntries.size() - 1);
  const QString lDeviceText = QString::fromStdString(finder::DeviceText(aEntry));
  QTreeWidgetItem* lDevice = nullptr;
  for (int i = 0; i < mTree->topLevelItemCount() && lDevice == nullptr; ++i) {
    // Devices are matched by their displayed text, so a second connection of the same device goes
    // under the existing item.
    if (mTree->topLevelItem(i)->text(0) == lDeviceText) lDevice = mTree->topLevelItem(i);
  }
  if (lDevice == nullptr) {
    lDevice = new QTreeWidgetItem(mTree, QStringList(lDeviceText));
    QFont lBold = lDevice->font(0);
    lBold.setBold(true);
    lDevice->setFont(0, lBold);
    lDevice->setIcon(0, MakeImage(kDeviceImage));
    // The device item refers to its first connection's entry, which supplies its information line.
    lDevice->setData(0, Qt::UserRole, lIndex);
  }
  auto* lConnection =
      new QTreeWidgetItem(lDevice, QStringList(QString::fromStdString(finder::ConnectionText(aEntry))));
  lConnection->setIcon(0, MakeImage(ImageOf(aEntry.mMode)));
  lConnection->setData(0, Qt::UserRole, lIndex);
  lDevice->setExpanded(true);
  return true;
}

void QvDeviceFinderDlg::SearchEnded() {
  // The worker has nothing left to do after posting this call, so the wait is short.
  if (mThread.joinable()) mThread.join();
  QTreeWidgetItem* lSelect = nullptr;
  for (int i = 0; i < mTree->topLevelItemCount() && lSelect == nullptr; ++i) {
    QTreeWidgetItem* lDevice = mTree->topLevelItem(i);
    for (int j = 0; j < lDevice->childCount() && lSelect == nullptr; ++j) {
      QTreeWidgetItem* lConnection = lDevice->child(j);
      const Entry& lEntry = mEntries[lConnection->data(0, Qt::UserRole).toInt()];
      // Without an earlier connection the first one is taken. Otherwise only an entry equal to
      // mSelectedEntry counts, which RunSetIP and RunSetName have updated with the new value; if
      // none is equal, nothing is selected and OK stays off.
      if (!mHadConnection || lEntry == mSelectedEntry) lSelect = lConnection;
    }
  }
  // Reset before the selection is made, so that OnSelectionChanged finds the dialog idle.
  mSearching = false;
  if (lSelect != nullptr) mTree->setCurrentItem(lSelect);
  EnableControls(true);
  mTree->setFocus(Qt::OtherFocusReason);
  // Carries out a cancel that came during the search. The exchange clears the request before the
  // dialog ends.
  if (mPendingClose != 0) Finish(std::exchange(mPendingClose, 0));
}

void QvDeviceFinderDlg::OnSelectionChanged() {
  QTreeWidgetItem* lItem = mTree->currentItem();
  // A current item that is not selected changes nothing, so the last choice stays.
  if (lItem == nullptr || !lItem->isSelected()) return;
  QTreeWidgetItem* lConnection = lItem;
  // An item with a parent is a connection, one without is a device. At most one of mItemID and
  // mDeviceItemID is set at a time.
  if (lItem->parent() != nullptr) {
    mItemID = lItem;
    mDeviceItemID = nullptr;
  } else {
    mDeviceItemID = lItem;
    mItemID = nullptr;
    lConnection = lItem->childCount() != 0 ? lItem->child(0) : nullptr;
  }
  // A copy, since mEntries is emptied by the next search while this value is still needed to find
  // the entry again.
  if (lConnection != nullptr) mSelectedEntry = mEntries[lConnection->data(0, Qt::UserRole).toInt()];
  if (!mSearching) EnableControls(true);
}

// The pointer leads into mEntries and is valid only until the next search or added entry. Callers
// copy what they need before they open a dialog or search.
const Entry* QvDeviceFinderDlg::SelectedConnection() {
  QTreeWidgetItem* lConnection = mItemID;
  if (lConnection == nullptr && mDeviceItemID != nullptr && mDeviceItemID->childCount() != 0)
    lConnection = mDeviceItemID->child(0);
  if (lConnection == nullptr) return nullptr;
  return &mEntries[lConnection->data(0, Qt::UserRole).toInt()];
}

void QvDeviceFinderDlg::ShowInformationAt(const QPoint& aPosition) {
  if (!HasWindow()) return;
  QTreeWidgetItem* lItem = mTree->itemAt(aPosition);
  std::string lText;
  if (lItem != nullptr) {
    const int lIndex = lItem->data(0, Qt::UserRole).toInt();
    // Guards against an index without an entry; the line is then left empty.
    if (lIndex >= 0 && lIndex < static_cast<int>(mEntries.size()))
      lText = finder::InformationText(mEntries[lIndex]);
  }
  GetControls().SetText(IDC_INFORMATION, lText);
}

// With aAsk false the warning is skipped and the dialog ends as if the user had declined to assign
// an address.
void QvDeviceFinderDlg::Choose(bool aAsk) {
  if (mSearching) return;
  const Entry* lEntry = SelectedConnection();
  if (lEntry == nullptr) return;
  mSelectedEntry = *lEntry;
  switch (finder::ChooseConnection(mSelectedEntry)) {
    case finder::Choice::kEnd:
      Finish(IDOK);
      return;
    case finder::Choice::kAskWarning:
      if (!aAsk) {
        Finish(IDOK);
      } else if (MessageBox(GetWidget(), finder::kNoAddressWarning, {}, BoxButtons::kYesNo,
                            BoxIcon::kWarning) == IDYES) {
        // Yes keeps this dialog open: after the address is set, a new search runs and the user
        // chooses again.
        RunSetIP();
      } else {
        Finish(IDOK);
      }
      return;
    case finder::Choice::kAssignIP:
      RunSetIP();
      return;
  }
}

void QvDeviceFinderDlg::RunSetIP() {
  const Entry* lEntry = SelectedConnection();
  if (lEntry == nullptr) return;
  // A copy, because Search empties the list the pointer leads into.
  Entry lSelected = *lEntry;
  QvSetIPDialog lDialog(GetWidget());
  lDialog.mMode = lSelected.mMode;
  lDialog.mAdapterID = lSelected.mAdapterID;
  lDialog.mMACAddress = lSelected.mMACAddress.c_str();
  lDialog.mIPAddress = lSelected.mIPAddress.c_str();
  // A device without an address gets a proposal in its adapter's network, or the default if the
  // adapter's address is not found.
  if (lDialog.mIPAddress.empty()) {
    QvString lAdapterIP;
    const bool lFound = QvAdapterID::GetAdapterIP(lSelected.mMode, lSelected.mAdapterID, lAdapterIP);
    lDialog.mIPAddress = finder::ProposeDeviceAddress(lFound ? lAdapterIP.c_str() : "");
  }
  if (lDialog.DoModal() != IDOK) return;
  // The new address goes into mSelectedEntry, so that SearchEnded can recognise the device under
  // its new address. Cancelling leaves everything as it was, without a search.
  lSelected.mIPAddress = lDialog.mIPAddress.c_str();
  mSelectedEntry = lSelected;
  Search();
}

void QvDeviceFinderDlg::RunSetName() {
  const Entry* lEntry = SelectedConnection();
  if (lEntry == nullptr) return;
  Entry lSelected = *lEntry;
  QvSetNameDialog lDialog(GetWidget());
  lDialog.mMode = lSelected.mMode;
  lDialog.mAdapterID = lSelected.mAdapterID;
  lDialog.mIPAddress = lSelected.mIPAddress.c_str();
  lDialog.mMACAddress = lSelected.mMACAddress.c_str();
  lDialog.mName = lSelected.mName.c_str();
  if (lDialog.DoModal() != IDOK) return;
  // As with the address, the entry has to carry the new name to be found again after the search.
  lSelected.mName = lDialog.mName.c_str();
  mSelectedEntry = lSelected;
  Search();
}

void QvDeviceFinderDlg::SetHidden(bool aHidden) {
  // Hiding applies to a device as a whole, so a selected connection is ignored. The MAC address
  // comes from the device's first connection.
  if (mDeviceItemID == nullptr) return;
  const Entry* lEntry = SelectedConnection();
  if (lEntry == nullptr) return;
  mHidden[lEntry->mMACAddress.c_str()] = aHidden;
  // The new search applies the flag: with "Show all devices" off, a hidden device drops out of the
  // tree.
  Search();
}

QMenu* QvDeviceFinderDlg::ContextMenu() {
  if (mMenu == nullptr || (mItemID == nullptr && mDeviceItemID == nullptr)) return nullptr;
  const QList<QAction*> lPopups = mMenu->actions();
  int lPopup = 0;
  if (mDeviceItemID != nullptr) {
    const Entry* lEntry = SelectedConnection();
    // The numbers are positions in kMenu: 0 for a connection, 1 for a shown device, 2 for a hidden
    // one.
    lPopup = lEntry != nullptr && IsHidden(lEntry->mMACAddress.c_str()) ? 2 : 1;
  }
  // QList::value returns null for a position out of range, so the test also covers a missing
  // popup.
  return lPopups.value(lPopup) != nullptr ? lPopups.value(lPopup)->menu() : nullptr;
}

void QvDeviceFinderDlg::OnMenuCommand(int aId) {
  if (mSearching) return;
  switch (aId) {
    case ID_SELECT_ITEM:
      Choose(true);
      break;
    case ID_SET_IP:
      RunSetIP();
      break;
    case ID_SET_NAME:
      RunSetName();
      break;
    case ID_HIDE_DEVICE:
      SetHidden(true);
      break;
    case ID_SHOW_DEVICE:
      SetHidden(false);
      break;
  }
}

void QvDeviceFinderDlg::OnCommand(int aId) {
  switch (aId) {
    case IDC_FIND:
      Search();
      return;
    case IDC_SHOW_ALL:
      // Search reads the check box into mShowAll itself before it lists anything.
      Search();
      return;
    case IDC_SET_IP:
    case IDC_SET_NAME:
      // Shown nowhere and without action; the context menu offers both.
      return;
  }
  Dialog::OnCommand(aId);
}

void QvDeviceFinderDlg::OnOK() {
  if (mSearching) return;
  // OK does not end the dialog directly: a connection without an address may first lead to the
  // warning or the set-IP dialog.
  Choose(true);
}

void QvDeviceFinderDlg::OnCancel() {
  if (mSearching) {
    // The search still hands its entries to this thread: close once it has ended.
    mPendingClose = IDCANCEL;
    return;
  }
  Finish(IDCANCEL);
}

void QvDeviceFinderDlg::SavePlacement() {
  // geometry() leaves out the window frame, as setGeometry does in OnInitDialog, so the window
  // does not creep from one run to the next.
  const QRect lFrame = GetWidget()->geometry();
  qvp::Profile lProfile = Settings();
  lProfile.SetInteger("", "Detect Pos X", lFrame.x());
  lProfile.SetInteger("", "Detect Pos Y", lFrame.y());
  lProfile.SetInteger("", "Detect Size X", lFrame.width());
  lProfile.SetInteger("", "Detect Size Y", lFrame.height());
}

void QvDeviceFinderDlg::Finish(int aResult) {
  // Without a window there is no placement to save and nothing to end. Placement and resizer are
  // dealt with before EndDialog, while the window still exists.
  if (!HasWindow()) return;
  SavePlacement();
  mResizer.Release();
  EndDialog(aResult);
}

// aFinder only carries the error; the search uses a finder of its own on the worker thread. aEntry
// is written only when the user ends with OK, and a cancelled dialog is reported as
// QV_RESULT_NOT_FOUND.
QvResult QvRunDeviceFinderDialog(QvDeviceFinder& aFinder, Entry& aEntry, QWidget* aParent,
                                 const char* aCaption) {
  switch (EnsureApplication()) {
    case AppStatus::kReady:
      break;
    case AppStatus::kWrongThread:
      return QV_FAIL(&aFinder, "The user interface runs on another thread", QV_RESULT_STATE_ERROR);
    case AppStatus::kNoDisplay:
    case AppStatus::kNotWidgets:
      return QV_FAIL(&aFinder, "No display is available for the user interface", QV_RESULT_NOT_SUPPORTED);
  }
  QvDeviceFinderDlg lDialog(aParent);
  if (aCaption != nullptr) lDialog.SetCaption(aCaption);
  if (lDialog.DoModal() == IDOK) {
    aEntry = lDialog.GetSelectedEntry();
    return QV_RESULT_OK;
  }
  return QV_FAIL(&aFinder, "No device was found!", QV_RESULT_NOT_FOUND);
}
