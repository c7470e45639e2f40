// The camera selection dialog, its tree, and the placement values the camera dialogs share.
#include "QvCameraSelectionDlg.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <algorithm>

#include <qvp/profile.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/menu.h>

#include "QvCameraPropertiesDlg.h"
#include "QvCameraRegistry.h"
#include "QvErrorInfo.h"
#include "QvSettingsDialog.h"

using namespace qvp::ui;

namespace {

// Shows the registered cameras as a tree grouped by company and lets the user pick one; it also
// holds the placement and icon helpers that the module dialog uses. QvRunCameraSelection sets the
// name and ID on the dialog before running it; FillTree then gets sorted groups from
// QvBuildCameraTree and selects the named camera or, failing that, the first. OnSelectionChanged
// enables OK just while a camera is selected, and OnOK copies its name into mCameraName, which
// goes back to the caller. After OK in the module dialog the tree is built again, as the registry
// may then offer other cameras.
const char kFirstCompany[] = "Durnex Inc.";
const char kFirstCamera[] = "Standard CameraLink Camera";
const char kLastCamera[] = "Brannic Receiver";

const ControlSpec kCameraSelectionDlgControls[] = {
    // Stands in for the tree, which takes its place when the window opens.
    {.mId = QvCameraSelectionDlg::IDC_CAMERA_TREE,
     .mKind = ControlKind::kLabel,
     .mText = "Tree1",
     .mRow = 0,
     .mColumnSpan = 3},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 1, .mColumn = 0},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 1, .mColumn = 1},
    {.mId = QvCameraSelectionDlg::IDC_OPTIONS,
     .mKind = ControlKind::kButton,
     .mText = "O&ptions...",
     .mRow = 1,
     .mColumn = 2},
};

constexpr SideRule CameraSelectionDlgAnchor(int aSide) { return {RESIZE_ANCHOR, RESIZE_CLIENT, aSide}; }
constexpr SideRule kCameraSelectionDlgKeepWidth{RESIZE_KEEP_WIDTH, 0, 0};
constexpr SideRule kCameraSelectionDlgKeepHeight{RESIZE_KEEP_HEIGHT, 0, 0};

// The tree is tied to the four sides and so grows with the window; the three buttons keep their
// size and move with the bottom edge and the horizontal centre.
const ResizeEntry kCameraSelectionDlgResize[] = {
    {QvCameraSelectionDlg::IDC_CAMERA_TREE, CameraSelectionDlgAnchor(SIDE_LEFT),
     CameraSelectionDlgAnchor(SIDE_TOP), CameraSelectionDlgAnchor(SIDE_RIGHT),
     CameraSelectionDlgAnchor(SIDE_BOTTOM)},
    {IDOK, CameraSelectionDlgAnchor(SIDE_HCENTER), CameraSelectionDlgAnchor(SIDE_BOTTOM),
     kCameraSelectionDlgKeepWidth, kCameraSelectionDlgKeepHeight},
    {IDCANCEL, CameraSelectionDlgAnchor(SIDE_HCENTER), CameraSelectionDlgAnchor(SIDE_BOTTOM),
     kCameraSelectionDlgKeepWidth, kCameraSelectionDlgKeepHeight},
    {QvCameraSelectionDlg::IDC_OPTIONS, CameraSelectionDlgAnchor(SIDE_HCENTER),
     CameraSelectionDlgAnchor(SIDE_BOTTOM), kCameraSelectionDlgKeepWidth, kCameraSelectionDlgKeepHeight},
};

// The camera selection menu: how the user reaches it is the tree's context menu.
const MenuSpec kMenu[] = {
    {.mKind = MenuKind::kPopup, .mText = "dummy menu"},
    {.mId = QvCameraSelectionDlg::ID_EXPAND_ALL, .mText = "E&xpand all"},
    {.mId = QvCameraSelectionDlg::ID_COLLAPSE_ALL, .mText = "&Collapse all"},
    {.mKind = MenuKind::kEndPopup},
};

qvp::Profile LibraryProfile() { return qvp::Profile::User("Durnex Inc.", "Ostrel Camera Library"); }

// Joins prefix and part with one space: "Main" and "Pos X" give "Main Pos X". Dialogs with
// different prefixes thus keep separate values in the one profile.
std::string ValueName(const char* aPrefix, const char* aPart) { return std::string(aPrefix) + " " + aPart; }

// The first item, depth first, whose text is aText.
QTreeWidgetItem* FindItem(QTreeWidget& aTree, const QString& aText) {
  for (int i = 0; i < aTree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* lCompany = aTree.topLevelItem(i);
    if (lCompany->text(0) == aText) return lCompany;
    for (int j = 0; j < lCompany->childCount(); ++j) {
      if (lCompany->child(j)->text(0) == aText) return lCompany->child(j);
    }
  }
  return nullptr;
}

}  // namespace

// Order for std::stable_sort: kFirstCompany comes before the rest, which go by byte value, so
// "Zeta" precedes "alpha". Equal names return false first, as a sort predicate must not put an
// element before itself.
bool QvCompanyBefore(const std::string& aLeft, const std::string& aRight) {
  if (aLeft == aRight) return false;
  if (aLeft == kFirstCompany) return true;
  if (aRight == kFirstCompany) return false;
  return aLeft < aRight;
}

// Like QvCompanyBefore, but with a fixed name at each end. The true cases are tested first:
// kFirstCamera against kLastCamera gives true there, while the swapped pair falls through to the
// next test and gives false, so the two answers agree.
bool QvCameraBefore(const std::string& aLeft, const std::string& aRight) {
  if (aLeft == aRight) return false;
  if (aLeft == kFirstCamera || aRight == kLastCamera) return true;
  if (aRight == kFirstCamera || aLeft == kLastCamera) return false;
  return aLeft < aRight;
}

// Walks the cameras that the registry finds for aID, groups them by company in the order found,
// then sorts. A linear search finds the group; a company gets an entry only when its first camera
// turns up, so no company is empty, which FillTree relies on. Repeated camera names are kept, one
// row apiece.
std::vector<QvCameraTreeCompany> QvBuildCameraTree(uint32_t aID) {
  QvCameraRegistry lRegistry;
  std::vector<QvCameraTreeCompany> lTree;
  for (QvResult lFound = lRegistry.FindCamera(aID); lFound == QV_RESULT_OK;
       lFound = lRegistry.FindNextCamera(aID)) {
    QvString lName, lCompany;
    lRegistry.GetName(lName);
    lRegistry.GetCompanyName(lCompany);
    auto lEntry = std::find_if(lTree.begin(), lTree.end(), [&](const QvCameraTreeCompany& aCompany) {
      return aCompany.mName == lCompany.c_str();
    });
    // insert returns an iterator to the new element, which is valid even when the vector had to
    // grow; the one left from the search would not be.
    if (lEntry == lTree.end()) lEntry = lTree.insert(lTree.end(), QvCameraTreeCompany{lCompany.c_str(), {}});
    lEntry->mCameras.push_back(lName.c_str());
  }
  std::stable_sort(lTree.begin(), lTree.end(),
                   [](const QvCameraTreeCompany& aLeft, const QvCameraTreeCompany& aRight) {
                     return QvCompanyBefore(aLeft.mName, aRight.mName);
                   });
  for (QvCameraTreeCompany& lCompany : lTree)
    std::stable_sort(lCompany.mCameras.begin(), lCompany.mCameras.end(), QvCameraBefore);
  return lTree;
}

QvWindowPlacement QvReadPlacement(const char* aPrefix) {
  const qvp::Profile lProfile = LibraryProfile();
  QvWindowPlacement lPlacement;
  // A value absent from the profile reads as -1; the dialogs use the placement only if IsComplete
  // accepts it.
  lPlacement.mX = lProfile.GetInteger("", ValueName(aPrefix, "Pos X"), -1);
  lPlacement.mY = lProfile.GetInteger("", ValueName(aPrefix, "Pos Y"), -1);
  lPlacement.mWidth = lProfile.GetInteger("", ValueName(aPrefix, "Size X"), -1);
  lPlacement.mHeight = lProfile.GetInteger("", ValueName(aPrefix, "Size Y"), -1);
  return lPlacement;
}

void QvWritePlacement(const char* aPrefix, const QvWindowPlacement& aPlacement) {
  qvp::Profile lProfile = LibraryProfile();
  lProfile.SetInteger("", ValueName(aPrefix, "Pos X"), aPlacement.mX);
  lProfile.SetInteger("", ValueName(aPrefix, "Pos Y"), aPlacement.mY);
  lProfile.SetInteger("", ValueName(aPrefix, "Size X"), aPlacement.mWidth);
  lProfile.SetInteger("", ValueName(aPrefix, "Size Y"), aPlacement.mHeight);
}

QIcon QvCameraLibraryIcon() {
  QPixmap lPixmap(32, 32);
  lPixmap.fill(Qt::transparent);
  QPainter lPainter(&lPixmap);
  lPainter.setRenderHint(QPainter::Antialiasing);
  lPainter.setPen(QPen(Qt::black, 1));
  lPainter.setBrush(QColor(60, 60, 60));
  lPainter.drawRoundedRect(QRectF(2, 9, 22, 17), 2, 2);
  lPainter.drawPolygon(QPolygonF({QPointF(24, 13), QPointF(30, 9), QPointF(30, 26), QPointF(24, 22)}));
  lPainter.setBrush(QColor(0, 90, 200));
  // The centre of the body: x runs from 2 to 24 and y from 9 to 26, so the middle is (13, 17.5).
  lPainter.drawEllipse(QPointF(13, 17.5), 5, 5);
  return QIcon(lPixmap);
}

// Places the controls whenever the window is resized.
class QvCameraSelectionDlg::EventFilter : public QObject {
 public:
  explicit EventFilter(QvCameraSelectionDlg& aOwner) : mOwner(aOwner) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Resize && aObject == mOwner.GetWidget()) mOwner.mResizer.Resize();
    return false;
  }

 private:
  // A plain reference: the filter is a child of the window, so the dialog object must outlive its
  // window.
  QvCameraSelectionDlg& mOwner;
};

QvCameraSelectionDlg::QvCameraSelectionDlg(QWidget* aParent)
    : Dialog(kCameraSelectionDlgControls, "Select Camera", aParent) {}

QvCameraSelectionDlg::~QvCameraSelectionDlg() = default;

std::span<const ResizeEntry> QvCameraSelectionDlg::ResizeTable() { return kCameraSelectionDlgResize; }

bool QvCameraSelectionDlg::OnInitDialog() {
  QDialog* lView = GetDialog();
  lView->setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  lView->setWindowIcon(QvCameraLibraryIcon());

  QWidget* lPlaceholder = FindControl(lView, IDC_CAMERA_TREE);
  mTree = new QTreeWidget;
  // Whatever looks the control up by object name now gets the tree.
  mTree->setObjectName(lPlaceholder->objectName());
  mTree->setHeaderHidden(true);
  mTree->setRootIsDecorated(true);
  mTree->setSelectionMode(QAbstractItemView::SingleSelection);
  mTree->setDragDropMode(QAbstractItemView::NoDragDrop);
  mTree->setMouseTracking(true);  // hot tracking
  mTree->setContextMenuPolicy(Qt::CustomContextMenu);
  delete lView->layout()->replaceWidget(lPlaceholder, mTree);
  delete lPlaceholder;
  QObject::connect(mTree, &QTreeWidget::itemSelectionChanged, lView, [this] { OnSelectionChanged(); });
  // Single expand: the item the user selects opens, and a company selected before closes unless the
  // new item lies in it.
  QObject::connect(mTree, &QTreeWidget::currentItemChanged, lView,
                   [](QTreeWidgetItem* aCurrent, QTreeWidgetItem* aPrevious) {
                     if (aCurrent != nullptr) aCurrent->setExpanded(true);
                     if (aPrevious != nullptr && aPrevious->childCount() != 0 && aCurrent != nullptr &&
                         aCurrent->parent() != aPrevious)
                       aPrevious->setExpanded(false);
                   });
  // A company has no parent item, so double-clicking one doesn't accept the dialog; on a camera it
  // acts as OK does.
  QObject::connect(mTree, &QTreeWidget::itemDoubleClicked, lView, [this](QTreeWidgetItem*, int) {
    const QList<QTreeWidgetItem*> lSelected = mTree->selectedItems();
    if (!lSelected.isEmpty() && lSelected.front()->parent() != nullptr) OnOK();
  });

  mMenu = BuildMenu(kMenu, lView);
  // value(0) yields null on an empty action list, so a menu without the popup leaves lPopup null.
  QMenu* lPopup = mMenu->actions().value(0) != nullptr ? mMenu->actions().value(0)->menu() : nullptr;
  for (int lId : {ID_EXPAND_ALL, ID_COLLAPSE_ALL}) {
    if (QAction* lItem = FindMenuItem(mMenu, lId))
      QObject::connect(lItem, &QAction::triggered, lView, [this, lId] { OnMenuCommand(lId); });
  }
  // The commands are looked up in the outer menu first; from here mMenu is the popup itself, so a
  // right click shows the two commands rather than the "dummy menu" entry.
  if (lPopup != nullptr) mMenu = lPopup;
  // A scroll area reports this position in viewport coordinates, so the viewport does the mapping
  // to the screen.
  QObject::connect(mTree, &QWidget::customContextMenuRequested, lView,
                   [this](const QPoint& aAt) { mMenu->exec(mTree->viewport()->mapToGlobal(aAt)); });

  // The layout gives the controls their places at the dialog's first size; from then on the resizer
  // moves them.
  lView->resize(lView->sizeHint().expandedTo(QSize(300, 320)));
  lView->layout()->setGeometry(lView->rect());
  delete lView->layout();
  lView->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  mResizer.Initialise(lView, kCameraSelectionDlgResize);
  auto* lFilter = new EventFilter(*this);
  lFilter->setParent(lView);
  lView->installEventFilter(lFilter);

  FillTree();
  const QvWindowPlacement lPlacement = QvReadPlacement(kPlacement);
  if (lPlacement.IsComplete())
    lView->setGeometry(int(lPlacement.mX), int(lPlacement.mY), int(lPlacement.mWidth),
                       int(lPlacement.mHeight));
  lView->setSizeGripEnabled(true);
  if (mTree->selectedItems().isEmpty()) GetControls().Enable(IDOK, false);
  mTree->setFocus(Qt::OtherFocusReason);
  return false;
}

void QvCameraSelectionDlg::FillTree() {
  if (mTree == nullptr) return;
  // With the tree's signals blocked, the single-expand and selection handlers don't run while
  // items come and go. The code below therefore opens the company itself and ends with a direct
  // call to OnSelectionChanged.
  const QSignalBlocker lQuiet(mTree);
  mTree->clear();
  for (const QvCameraTreeCompany& lCompany : QvBuildCameraTree(mCameraID)) {
    auto* lItem = new QTreeWidgetItem(mTree, QStringList(QString::fromStdString(lCompany.mName)));
    QFont lBold = lItem->font(0);
    lBold.setBold(true);
    lItem->setFont(0, lBold);
    for (const std::string& lCamera : lCompany.mCameras)
      new QTreeWidgetItem(lItem, QStringList(QString::fromStdString(lCamera)));
  }
  QTreeWidgetItem* lShow =
      mCameraName.empty() ? nullptr : FindItem(*mTree, QString::fromStdString(mCameraName));
  // Falls back to the first camera of the first company when no name is given or the name is not
  // in the tree. child(0) exists, as no company is without a camera.
  if (lShow == nullptr && mTree->topLevelItemCount() != 0) lShow = mTree->topLevelItem(0)->child(0);
  if (lShow != nullptr) {
    if (lShow->parent() != nullptr) lShow->parent()->setExpanded(true);
    mTree->setCurrentItem(lShow);
    lShow->setSelected(true);
    mTree->scrollToItem(lShow);
  }
  OnSelectionChanged();
}

void QvCameraSelectionDlg::OnSelectionChanged() {
  const QList<QTreeWidgetItem*> lSelected = mTree->selectedItems();
  // Companies are top-level items without a parent, so selecting one turns OK off.
  GetControls().Enable(IDOK, !lSelected.isEmpty() && lSelected.front()->parent() != nullptr);
}

void QvCameraSelectionDlg::OnMenuCommand(int aId) {
  if (mTree == nullptr) return;
  for (int i = 0; i < mTree->topLevelItemCount(); ++i)
    mTree->topLevelItem(i)->setExpanded(aId == ID_EXPAND_ALL);
}

void QvCameraSelectionDlg::OnOptions() {
  QvCameraPropertiesDlg lModules;
  // OK may have loaded or unloaded modules, so the tree is read afresh; after Cancel the old tree
  // still holds.
  if (lModules.DoModal() == IDOK) FillTree();
}

void QvCameraSelectionDlg::OnCommand(int aId) {
  if (aId == IDC_OPTIONS) {
    OnOptions();
    return;
  }
  Dialog::OnCommand(aId);
}

void QvCameraSelectionDlg::OnOK() {
  const QList<QTreeWidgetItem*> lSelected = mTree->selectedItems();
  if (!lSelected.isEmpty() && lSelected.front()->parent() != nullptr)
    mCameraName = lSelected.front()->text(0).toStdString();
  Finish(IDOK);
}

void QvCameraSelectionDlg::OnCancel() { Finish(IDCANCEL); }

void QvCameraSelectionDlg::Finish(int aResult) {
  if (!HasWindow()) return;
  const QRect lFrame = GetWidget()->geometry();
  QvWritePlacement(kPlacement, {lFrame.x(), lFrame.y(), lFrame.width(), lFrame.height()});
  mResizer.Release();
  EndDialog(aResult);
}

QvResult QvRunCameraSelection(QvErrorInterface& aOwner, QWidget* aParent, uint32_t aID, std::string& aName) {
  // The thread check comes before the dialog is made; its error code goes back unchanged.
  if (const QvResult lReady = QvCheckDialogThread(aOwner); lReady != QV_RESULT_OK) return lReady;
  QvCameraSelectionDlg lDialog(aParent);
  lDialog.mCameraName = aName;
  lDialog.mCameraID = aID;
  // On abort aName keeps what the caller passed in. The dialog's name and ID are set earlier
  // because OnInitDialog reads them during DoModal.
  if (lDialog.DoModal() != IDOK) return QV_RESULT_ABORTED;
  aName = lDialog.mCameraName;
  return QV_RESULT_OK;
}
