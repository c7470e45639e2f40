/*
 * Shows and edits the settings of the shared camera host in a small Qt page. SetObjects connects
 * the page to the host, and only then can Activate build the View and fill its controls. The View
 * sends control commands back to OnReceiveMessage, which updates the texts and marks the page
 * dirty but leaves the host alone. The path and row order reach the host in Apply, which does
 * nothing on a page that is not dirty.
 */
#include "CorvelSourcePropertyPage.h"

#include <QLineEdit>
#include <QWidget>

#include <array>
#include <cstdio>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/shell.h>
#include <qvp/ui/window.h>

#include "CorvelSource.h"

using qvp::com::E_POINTER;
using qvp::com::S_OK;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

namespace {

// The group numbers lie outside the IDC_ range of the page's controls. Controls name one of them
// in mGroup to be placed inside that group.
constexpr int kConfigurationGroup = 2001;
constexpr int kHelpGroup = 2002;
// Counts a closing null as well, so the longest path the page takes is 259 characters.
constexpr size_t kCorvelSourcePropertyPagePathLength = 260;

// The page's dialog: its controls in the order and places of the dialog resource.
constexpr std::array<ControlSpec, 14> kPageControls{{
    {.mId = kConfigurationGroup, .mKind = ControlKind::kGroup, .mText = "Configuration", .mRow = 0},
    {.mKind = ControlKind::kLabel, .mText = "Config", .mRow = 0, .mColumn = 0, .mGroup = kConfigurationGroup},
    {.mId = CorvelSourcePropertyPage::IDC_CONFIG_PATH,
     .mKind = ControlKind::kEdit,
     .mRow = 0,
     .mColumn = 1,
     .mColumnSpan = 2,
     .mGroup = kConfigurationGroup},
    {.mId = CorvelSourcePropertyPage::IDC_BROWSE,
     .mKind = ControlKind::kButton,
     .mText = "...",
     .mRow = 0,
     .mColumn = 3,
     .mGroup = kConfigurationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Camera", .mRow = 1, .mColumn = 0, .mGroup = kConfigurationGroup},
    {.mId = CorvelSourcePropertyPage::IDC_CAMERA_CLASS,
     .mKind = ControlKind::kLabel,
     .mText = "standard",
     .mRow = 1,
     .mColumn = 1,
     .mColumnSpan = 3,
     .mGroup = kConfigurationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Size", .mRow = 2, .mColumn = 0, .mGroup = kConfigurationGroup},
    {.mId = CorvelSourcePropertyPage::IDC_IMAGE_SIZE,
     .mKind = ControlKind::kLabel,
     .mText = "640 x 480",
     .mRow = 2,
     .mColumn = 1,
     .mGroup = kConfigurationGroup},
    {.mKind = ControlKind::kLabel, .mText = "Order", .mRow = 2, .mColumn = 2, .mGroup = kConfigurationGroup},
    {.mId = CorvelSourcePropertyPage::IDC_ROW_ORDER,
     .mKind = ControlKind::kDropDownList,
     .mRow = 2,
     .mColumn = 3,
     .mGroup = kConfigurationGroup},
    {.mId = kHelpGroup, .mKind = ControlKind::kGroup, .mText = "Help/Comment", .mRow = 1},
    {.mId = CorvelSourcePropertyPage::IDC_HELP_LINE,
     .mKind = ControlKind::kLabel,
     .mRow = 0,
     .mColumn = 0,
     .mGroup = kHelpGroup},
    {.mKind = ControlKind::kLabel, .mText = "", .mRow = 2},
    {.mKind = ControlKind::kLabel, .mText = "", .mRow = 3},
}};

}  // namespace

// The page's window. It keeps a reference to the page for its commands, so the page must outlive
// it; the page owns the View and drops it in Deactivate.
class CorvelSourcePropertyPage::View : public qvp::ui::Window {
 public:
  explicit View(CorvelSourcePropertyPage& aPage) : qvp::ui::Window(kPageControls), mPage(aPage) {}
  // Called here rather than left to the base destructor, because the object is still a full View
  // at this point and OnCommand still resolves to its override.
  ~View() override { DestroyWindowObjects(); }
  void Create(QWidget* aParent) {
    auto* lWidget = new QWidget(aParent);
    lWidget->setWindowTitle("Corvel");
    AttachWindow(lWidget);
    // The path cannot be typed, only chosen through the browse button, where its length is
    // checked.
    if (auto* lPath = qobject_cast<QLineEdit*>(qvp::ui::FindControl(lWidget, IDC_CONFIG_PATH)))
      lPath->setReadOnly(true);
  }

 protected:
  void OnCommand(int aId) override { mPage.OnReceiveMessage(aId); }

 private:
  CorvelSourcePropertyPage& mPage;
};

dsbase::CountedObject* CorvelSourcePropertyPage::CreateInstance(HRESULT* aResult) {
  auto* lPage = new (std::nothrow) CorvelSourcePropertyPage();
  if (lPage == nullptr) *aResult = qvp::com::E_OUTOFMEMORY;
  return lPage;
}

CorvelSourcePropertyPage::CorvelSourcePropertyPage() = default;

// Drops the View while the page's other members are still whole. Left to member destruction, the
// View would go only after mOnDirty was already gone.
CorvelSourcePropertyPage::~CorvelSourcePropertyPage() { Deactivate(); }

HRESULT CorvelSourcePropertyPage::QueryInterface(const dsbase::IID& aIid, void** aObject) {
  if (aObject != nullptr && aIid == dsbase::IPropertyPage::IID_) {
    *aObject = static_cast<dsbase::IPropertyPage*>(this);
    AddRef();
    return S_OK;
  }
  return dsbase::CountedObject::QueryInterface(aIid, aObject);
}

// A count of zero disconnects before aObjects is looked at, so the array may then be null. Objects
// after the first are ignored.
HRESULT CorvelSourcePropertyPage::SetObjects(uint32_t aCount, qvp::com::IUnknown** aObjects) {
  if (aCount == 0) return OnDisconnect();
  if (aObjects == nullptr) return E_POINTER;
  return OnConnect(aObjects[0]);
}

HRESULT CorvelSourcePropertyPage::OnConnect(qvp::com::IUnknown* aObject) {
  // The object is only tested for null; the settings come from the process-wide host and not from
  // this pointer.
  if (aObject == nullptr) return E_POINTER;
  // The page edits the host every filter of the process shares.
  mHost = CurrentHost();
  return S_OK;
}

HRESULT CorvelSourcePropertyPage::OnDisconnect() {
  // Gives up the page's share of the host. If it was the last one, the host is deleted here.
  mHost.reset();
  return S_OK;
}

QWidget* CorvelSourcePropertyPage::Window() const { return mView != nullptr ? mView->GetWidget() : nullptr; }

// Needs a host from OnConnect, otherwise it fails with E_UNEXPECTED and makes no window. A second
// call replaces the View and fills the controls anew.
HRESULT CorvelSourcePropertyPage::Activate(QWidget* aParent) {
  if (mHost == nullptr) return qvp::com::E_UNEXPECTED;
  mView = std::make_unique<View>(*this);
  mView->Create(aParent);
  qvp::ui::Controls& lControls = mView->GetControls();
  lControls.ResetContent(IDC_ROW_ORDER);
  // The order of the entries matters: the list index is used directly as the host's row order,
  // here and in OnApplyChanges. Top Down is 0 and Bottom Up is 1.
  lControls.AddString(IDC_ROW_ORDER, "Top Down");
  lControls.AddString(IDC_ROW_ORDER, "Bottom Up");
  lControls.SetCurSel(IDC_ROW_ORDER, mHost->RowOrder());
  lControls.SetText(IDC_CONFIG_PATH, mHost->ConfigPath());
  // Two int values of up to 11 characters, the text between them and the closing null need at most
  // 27 bytes.
  char lSize[64];
  snprintf(lSize, sizeof(lSize), "%d x %d ", int(mHost->Width()), int(mHost->Height()));
  lControls.SetText(IDC_IMAGE_SIZE, lSize);
  lControls.SetText(IDC_CAMERA_CLASS, mHost->CameraClassName());
  lControls.SetText(IDC_HELP_LINE, SourceCameraHost::ClassVersionText());
  // The camera is checked first, so a host without one is not asked about grabbing. Only channel 0
  // is looked at, and the warning replaces the version text.
  if (mHost->HasCamera() && mHost->IsGrabbing(0))
    lControls.SetText(IDC_HELP_LINE, "WARNING: Currently acquiring...");
  return S_OK;
}

HRESULT CorvelSourcePropertyPage::Deactivate() {
  // reset() clears mView before it deletes the View, so a command that arrives while the window is
  // taken down finds no View and is dropped.
  mView.reset();
  return S_OK;
}

void CorvelSourcePropertyPage::SetDirty() {
  mDirty = true;
  // The site's callback is optional; without one the flag alone records the change.
  if (mOnDirty) mOnDirty();
}

void CorvelSourcePropertyPage::OnReceiveMessage(int aControlId) {
  if (mView == nullptr) return;
  qvp::ui::Controls& lControls = mView->GetControls();
  switch (aControlId) {
    case IDC_BROWSE: {
      qvp::ui::FileDialogRequest lRequest;
      lRequest.mOpen = true;
      lRequest.mTitle = "config:Open File";
      lRequest.mNameFilters = {"Images(*.xml) (*.xml)", "All Files(*.*) (*)"};
      std::vector<std::string> lPaths;
      // A path of 259 characters is taken, one of 260 is not. A closed dialog or an empty list
      // also takes the other branch, which leaves the path and the dirty flag as they were.
      if (qvp::ui::RunFileDialog(mView->GetWidget(), lRequest, lPaths) && !lPaths.empty() &&
          lPaths[0].size() < kCorvelSourcePropertyPagePathLength) {
        lControls.SetText(IDC_HELP_LINE, "Change will be applied at the next restart.");
        lControls.SetText(IDC_CONFIG_PATH, lPaths[0]);
        SetDirty();
      } else {
        lControls.SetText(IDC_HELP_LINE, "Could not open configuration file.");
      }
      break;
    }
    // The host keeps its old row order until Apply; here only the help text and the dirty flag
    // change.
    case IDC_ROW_ORDER:
      lControls.SetText(IDC_HELP_LINE, "Modifies the image presentation (Top-Down or Bottom-Up)");
      SetDirty();
      break;
    case IDC_CAMERA_CLASS:
      lControls.SetText(IDC_HELP_LINE, "Change will be applied at the next restart.");
      SetDirty();
      break;
    default:
      break;
  }
}

// Copies the controls into the host. Without a View or a host there is nothing to copy, which
// counts as success.
HRESULT CorvelSourcePropertyPage::OnApplyChanges() {
  if (mView == nullptr || mHost == nullptr) return S_OK;
  qvp::ui::Controls& lControls = mView->GetControls();
  std::string lPath = lControls.GetText(IDC_CONFIG_PATH);
  // Holds the path to the page's limit whatever the control contains: 300 characters would be cut
  // to 259.
  if (lPath.size() > kCorvelSourcePropertyPagePathLength - 1)
    lPath.resize(kCorvelSourcePropertyPagePathLength - 1);
  if (!lPath.empty()) mHost->SetConfigPath(lPath);
  const int lOrder = lControls.GetCurSel(IDC_ROW_ORDER);
  // A negative index means no selection and is skipped, and an unchanged order does not reach the
  // host.
  if (lOrder >= 0 && lOrder != mHost->RowOrder()) mHost->ExchangeRowOrder(lOrder);
  return S_OK;
}

HRESULT CorvelSourcePropertyPage::Apply() {
  if (!mDirty) return S_OK;
  const HRESULT lResult = OnApplyChanges();
  // The flag is cleared only on S_OK, so after a failure the page stays dirty and Apply can be
  // tried again.
  if (lResult == S_OK) mDirty = false;
  return lResult;
}
