// The camera module dialog.
#include "QvCameraPropertiesDlg.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QListWidget>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>

#include "QvCamLoader.h"
#include "QvCameraSelectionDlg.h"

using namespace qvp::ui;

namespace {

using D = QvCameraPropertiesDlg;

// Lets the user tick which camera modules to load, and carries the choice into the loader. When
// the window opens, QvListCameraModules turns the loader's entries into rows and OnInitDialog
// fills a check list from them; on OK, GetRows reads the list back and QvApplyCameraModules sets
// the flags and loads or unloads modules to match. QvCamLoader is the state both functions share.
// The layout places the controls once, then mResizer moves them, driven by EventFilter. OK and
// Cancel both end in Finish, which stores the window's placement.
const ControlSpec kCameraPropertiesDlgControls[] = {
    // Stands in for the list, which takes its place when the window opens.
    {.mId = D::IDC_MODULE_LIST, .mKind = ControlKind::kLabel, .mText = "List1", .mRow = 0, .mColumnSpan = 2},
    {.mId = D::IDC_RESTART_NOTE,
     .mKind = ControlKind::kLabel,
     .mText = "Changes require a restart of the application",
     .mRow = 1,
     .mColumnSpan = 2},
    {.mId = IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 2, .mColumn = 0},
    {.mId = IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 2, .mColumn = 1},
};

constexpr SideRule Anchor(int aSide) { return {RESIZE_ANCHOR, RESIZE_CLIENT, aSide}; }
constexpr SideRule kKeepWidth{RESIZE_KEEP_WIDTH, 0, 0};
constexpr SideRule kKeepHeight{RESIZE_KEEP_HEIGHT, 0, 0};

const ResizeEntry kResize[] = {
    {D::IDC_MODULE_LIST, Anchor(SIDE_LEFT), Anchor(SIDE_TOP), Anchor(SIDE_RIGHT), Anchor(SIDE_BOTTOM)},
    {D::IDC_RESTART_NOTE, Anchor(SIDE_LEFT), Anchor(SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {IDOK, Anchor(SIDE_HCENTER), Anchor(SIDE_BOTTOM), kKeepWidth, kKeepHeight},
    {IDCANCEL, Anchor(SIDE_HCENTER), Anchor(SIDE_BOTTOM), kKeepWidth, kKeepHeight},
};

}  // namespace

std::vector<QvCameraModuleRow> QvListCameraModules() {
  const QvCamLoader& lLoader = QvCamLoader::GetInstance();
  std::vector<QvCameraModuleRow> lRows;
  QvString lName, lPath;
  bool lEnabled = false, lLoaded = false;
  for (uint32_t i = 0; lLoader.GetModuleInfo(i, lName, lPath, lEnabled, lLoaded); ++i) {
    // A module known only from the profile has no file to load.
    if (!lPath.empty()) lRows.push_back({lName.c_str(), lEnabled});
  }
  return lRows;
}

// Passes on each flag first and then asks the loader for the module's state, so the decision to
// load or unload rests on what the loader reports. A row enabled but not yet loaded calls
// LoadModule; one whose flag and state agree calls neither.
void QvApplyCameraModules(std::span<const QvCameraModuleRow> aRows) {
  QvCamLoader& lLoader = QvCamLoader::GetInstance();
  for (const QvCameraModuleRow& lRow : aRows) {
    const QvString lName(lRow.mName.c_str());
    lLoader.SetModuleEnabled(lName, lRow.mEnabled);
    QvString lPath;
    bool lEnabled = false, lLoaded = false;
    // A name the loader can't describe has no path to load or unload, but its flag has been passed
    // on already.
    if (!lLoader.GetModuleInfo(lName, lPath, lEnabled, lLoaded)) continue;
    if (lEnabled && !lLoaded) lLoader.LoadModule(lPath);
    // The loader keeps a module whose cameras still live; its flag takes effect at the next start.
    if (!lEnabled && lLoaded) lLoader.UnloadModule(lPath);
  }
}

// Places the controls whenever the window is resized.
class QvCameraPropertiesDlg::EventFilter : public QObject {
 public:
  explicit EventFilter(QvCameraPropertiesDlg& aOwner) : mOwner(aOwner) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::Resize && aObject == mOwner.GetWidget()) mOwner.OnResize();
    return false;
  }

 private:
  QvCameraPropertiesDlg& mOwner;
};

QvCameraPropertiesDlg::QvCameraPropertiesDlg(QWidget* aParent)
    : Dialog(kCameraPropertiesDlgControls, "Select camera modules to load", aParent) {}

QvCameraPropertiesDlg::~QvCameraPropertiesDlg() = default;

std::span<const ResizeEntry> QvCameraPropertiesDlg::ResizeTable() { return kResize; }

bool QvCameraPropertiesDlg::OnInitDialog() {
  QDialog* lView = GetDialog();
  lView->setWindowIcon(QvCameraLibraryIcon());

  QWidget* lPlaceholder = FindControl(lView, IDC_MODULE_LIST);
  mList = new QListWidget;
  mList->setObjectName(lPlaceholder->objectName());
  mList->setSelectionMode(QAbstractItemView::SingleSelection);
  // replaceWidget hands back the old layout item, which the caller then owns, and leaves the
  // placeholder widget alive, so both are deleted here.
  delete lView->layout()->replaceWidget(lPlaceholder, mList);
  delete lPlaceholder;
  for (const QvCameraModuleRow& lRow : QvListCameraModules()) {
    auto* lItem = new QListWidgetItem(QString::fromStdString(lRow.mName), mList);
    lItem->setFlags(lItem->flags() | Qt::ItemIsUserCheckable);
    lItem->setCheckState(lRow.mEnabled ? Qt::Checked : Qt::Unchecked);
  }

  // The layout gives the controls their places at the dialog's first size; from then on the resizer
  // moves them.
  lView->resize(lView->sizeHint().expandedTo(QSize(320, 240)));
  lView->layout()->setGeometry(lView->rect());
  delete lView->layout();
  lView->setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
  // Runs once the layout has placed the controls and is gone, as a live layout would move them
  // again on each resize. The filter follows, so no resize event reaches the resizer before it is
  // initialised.
  mResizer.Initialise(lView, kResize);
  auto* lFilter = new EventFilter(*this);
  lFilter->setParent(lView);
  lView->installEventFilter(lFilter);

  const QvWindowPlacement lPlacement = QvReadPlacement(kPlacement);
  // Restored after the filter is installed, so the controls follow the window to its stored size.
  if (lPlacement.IsComplete())
    lView->setGeometry(int(lPlacement.mX), int(lPlacement.mY), int(lPlacement.mWidth),
                       int(lPlacement.mHeight));
  lView->setSizeGripEnabled(true);
  return true;
}

void QvCameraPropertiesDlg::OnResize() { mResizer.Resize(); }

std::vector<QvCameraModuleRow> QvCameraPropertiesDlg::GetRows() const {
  std::vector<QvCameraModuleRow> lRows;
  for (int i = 0; mList != nullptr && i < mList->count(); ++i)
    lRows.push_back({mList->item(i)->text().toStdString(), mList->item(i)->checkState() == Qt::Checked});
  return lRows;
}

void QvCameraPropertiesDlg::OnOK() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The rows are read from the list, so this comes before Finish ends the dialog.
  QvApplyCameraModules(GetRows());
  QApplication::restoreOverrideCursor();
  Finish(IDOK);
}

void QvCameraPropertiesDlg::OnCancel() { Finish(IDCANCEL); }

void QvCameraPropertiesDlg::Finish(int aResult) {
  if (!HasWindow()) return;
  // geometry() leaves out the window frame, as setGeometry does in OnInitDialog, so a stored
  // window reopens at the same place and size.
  const QRect lFrame = GetWidget()->geometry();
  QvWritePlacement(kPlacement, {lFrame.x(), lFrame.y(), lFrame.width(), lFrame.height()});
  mResizer.Release();
  EndDialog(aResult);
}
