// The grabber's and the camera's configuration dialogs, and their registration with the camera library.
#include "QvGrabberSheet.h"

#include <functional>
#include <memory>

#include "ColorAdjustmentDialog.h"
#include "QvCameraDialogs.h"
#include "QvCameraInterface.h"
#include "QvCameraSelectionDlg.h"
#include "QvCameraSheet.h"
#include "QvDevice.h"
#include "QvErrorInfo.h"
#include "QvGrabberDialogs.h"
#include "QvGrabberExtension.h"
#include "QvGrabberPage.h"
#include "QvImagePage.h"
#include "QvParameterRepositoryPage.h"
#include "QvPixelTypePage.h"
#include "QvPropertySheet.h"
#include "QvSettingsDialog.h"
#include "TapReconstructionPage.h"

namespace {

// Builds the property sheets of the grabber and the camera and runs them. The camera library
// reaches this code through one provider object, registered while this library is loaded, and
// passes sheets, pages and parent windows as void pointers. An Add method creates a page, fills
// its fields, puts it in the sheet and returns it as a handle; the matching Get method later turns
// that handle back into the page to read its fields. For a camera, CreateCameraSheet comes first,
// then the pages, then RunCameraSheet, which also destroys the sheet.
qvp::ui::PropertySheet& Sheet(void* aSheet) { return *static_cast<qvp::ui::PropertySheet*>(aSheet); }
// The parameter type turns any page into a PropertyPage pointer before it becomes void, so the
// address is the base's. Page relies on this when it casts back; a derived pointer stored directly
// might hold another address.
void* Handle(qvp::ui::PropertyPage* aPage) { return aPage; }
qvp::ui::PropertyPage* Page(void* aPage) { return static_cast<qvp::ui::PropertyPage*>(aPage); }

// The camera's pages hand themselves to the camera's apply.
std::function<QvResult(qvp::ui::PropertyPage*)> CameraApply(QvCameraInterface& aCamera) {
  // Holds the camera by reference, so the camera must outlive the pages that carry this function.
  return [&aCamera](qvp::ui::PropertyPage* aPage) { return aCamera.OnApply(Handle(aPage)); };
}

// Keeps no state of its own: what a call needs comes in through its arguments, so one object
// serves all grabbers and cameras. Casts from handles are mostly unchecked, so a handle must go
// back to the getter that matches the method that made it.
class Provider final : public QvGrabberDialogProvider {
 public:
  QvResult ShowDialog(QvGrabber& aGrabber, void* aParent) override {
    return QvShowGrabberDialog(aGrabber, static_cast<QWidget*>(aParent));
  }
  void* AddGrabberPage(QvGrabber& aGrabber, void* aSheet, const QvGrabberPageFields& aFields) override {
    auto* lPage = new QvGrabberPage(aGrabber);
    lPage->GetLogic().mFields = aFields;
    Sheet(aSheet).AddPage(lPage);
    return Handle(lPage);
  }
  // Gathers the grabber's extensions on one page and returns null, with nothing added to the
  // sheet, when the page took none of them.
  void* AddFeaturesPage(QvGrabber& aGrabber, void* aSheet) override {
    auto* lPage = new QvParameterRepositoryPage("Grabber Features");
    for (uint32_t i = 0; i < aGrabber.GetExtensionCount(); ++i) {
      if (QvGrabberExtension* lExtension = aGrabber.GetExtensionByIndex(i))
        lPage->AddParameterRepository(lExtension);
    }
    // Counts what the page accepted, not what was offered. The page is not in the sheet yet, so it
    // has to be deleted here.
    if (lPage->GetParameterRepositoryCount() == 0) {
      delete lPage;
      return nullptr;
    }
    Sheet(aSheet).AddPage(lPage);
    return Handle(lPage);
  }
  void* AddRepositoryPage(void* aSheet, const char* aTitle,
                          const std::vector<QvParameterRepository*>& aRepositories) override {
    if (aRepositories.empty()) return nullptr;
    auto* lPage = new QvParameterRepositoryPage(aTitle);
    for (QvParameterRepository* lRepository : aRepositories) lPage->AddParameterRepository(lRepository);
    // The page takes no repository whose parameters are all hidden: with none taken it is not shown.
    if (lPage->GetParameterRepositoryCount() == 0) {
      delete lPage;
      return nullptr;
    }
    Sheet(aSheet).AddPage(lPage);
    return Handle(lPage);
  }
  void* AddTapReconstructionPage(QvGrabber& aGrabber, void* aSheet,
                                 const QvTapReconstructionFields& aFields) override {
    auto* lPage = new TapReconstructionPage(aGrabber);
    lPage->GetLogic().mFields = aFields;
    Sheet(aSheet).AddPage(lPage);
    // The sheet may be a plain PropertySheet, which has no notion of advanced pages; the cast then
    // gives null and the page is simply an ordinary one.
    if (auto* lSheet = dynamic_cast<QvPropertySheet*>(&Sheet(aSheet))) lSheet->SetAdvancedPage(lPage, true);
    return Handle(lPage);
  }
  // Returns a reference into the page, so the caller must copy what it needs before the page is
  // destroyed. The cast goes through PropertyPage because that is the type the handle was made
  // from.
  const QvGrabberPageFields& GetGrabberPageFields(void* aPage) override {
    return static_cast<QvGrabberPage*>(static_cast<qvp::ui::PropertyPage*>(aPage))->GetFields();
  }
  const QvTapReconstructionFields& GetTapReconstructionFields(void* aPage) override {
    return static_cast<TapReconstructionPage*>(static_cast<qvp::ui::PropertyPage*>(aPage))
        ->GetLogic()
        .mFields;
  }

  void* CreateCameraSheet(QvCameraInterface& aCamera, const char* aCaption, void* aParent,
                          bool aAdvanced) override {
    // A failed check comes back as null, without its result code, so the caller must test the
    // pointer before adding pages.
    if (QvCheckDialogThread(aCamera) != QV_RESULT_OK) return nullptr;
    // The caller holds this sheet until it passes it to RunCameraSheet, which takes ownership.
    auto* lSheet = new QvPropertySheet(aCaption, static_cast<QWidget*>(aParent), 0);
    lSheet->mAdvanced = aAdvanced;
    lSheet->mAdvancedSwitch = true;
    return lSheet;
  }
  bool HasModulePages(void* aSheet) override { return QvSheetHasModulePages(Sheet(aSheet)); }
  void AddParameterPage(void* aSheet, QvParameterRepository& aRepository, const char* aCaption) override {
    auto* lPage = new QvParameterRepositoryPage(aCaption);
    lPage->AddParameterRepository(&aRepository);
    Sheet(aSheet).AddPage(lPage);
  }
  QvResult RunCameraSheet(QvCameraInterface&, void* aSheet, std::string& aStartPage,
                          bool& aAdvanced) override {
    // Takes over the sheet, which is destroyed on return whatever the result; the sheet handle
    // must not be used afterwards. The downcast needs a sheet made by CreateCameraSheet.
    std::unique_ptr<QvPropertySheet> lSheet(static_cast<QvPropertySheet*>(&Sheet(aSheet)));
    // Reopens the page that was in front last time, found by its title. With no match the sheet
    // keeps its own choice; if two pages share the title, the later one is activated last.
    for (int i = 0; i < lSheet->GetPageCount(); ++i) {
      if (lSheet->GetPage(i)->GetTitle() == aStartPage) lSheet->SetActivePage(i);
    }
    const int lResult = QvRunSettingsSheet(*lSheet);
    // The advanced view is remembered even after Cancel, whereas the start page changes only on
    // OK.
    aAdvanced = lSheet->mAdvanced;
    if (lResult == qvp::ui::IDOK) {
      aStartPage = lSheet->mLastActivePageTitle;
      return QV_RESULT_OK;
    }
    return QV_RESULT_ABORTED;
  }
  void* AddImagePage(QvCameraInterface& aCamera, void* aSheet, const QvImagePageFields& aFields) override {
    auto* lPage = new QvImagePage(CameraApply(aCamera));
    lPage->GetLogic().mFields = aFields;
    // The pixel type page and the grabber page of the same sheet store into the camera and the
    // grabber while this page is open.
    lPage->GetLogic().mReadChangingFields = [&aCamera](QvImagePageFields& aNow) {
      // Reads the camera into a scratch set and copies over just the two values that other pages
      // can change, so the user's unsaved entries in aNow survive.
      QvImagePageFields lFields;
      QvFillImagePageFields(aCamera, lFields);
      aNow.mRetriggerOn = lFields.mRetriggerOn;
      aNow.mInterlaced = lFields.mInterlaced;
    };
    Sheet(aSheet).AddPage(lPage);
    return Handle(lPage);
  }
  void* AddPixelTypePage(QvCameraInterface& aCamera, void* aSheet,
                         const QvPixelTypePageFields& aFields) override {
    auto* lPage = new QvPixelTypePage(&aCamera, CameraApply(aCamera));
    lPage->GetLogic().mFields = aFields;
    Sheet(aSheet).AddPage(lPage);
    return Handle(lPage);
  }
  void* AddColorAdjustmentPage(QvCameraInterface& aCamera, void* aSheet, QvImageBuffer* aBuffer,
                               uint32_t aFlags, const QvColorAdjustmentFields& aFields) override {
    // The address of the camera's filter is taken once, so the filter must stay in place while the
    // page exists.
    auto* lPage =
        new ColorAdjustmentDialog(&aCamera, &aCamera.GetRGBFilter(), aBuffer, aFlags, CameraApply(aCamera));
    lPage->GetLogic().mFields = aFields;
    // The pixel type and image pages of the same sheet may change the camera's phase meanwhile.
    lPage->GetLogic().mReadFlags = [&aCamera] {
      // Called when the user starts an analysis, where it takes precedence over the aFlags given
      // to the constructor.
      return aCamera.GetParameterInt(camera_parameter::CONVERSION_FLAGS);
    };
    Sheet(aSheet).AddPage(lPage);
    if (auto* lSheet = dynamic_cast<QvPropertySheet*>(&Sheet(aSheet))) lSheet->SetAdvancedPage(lPage, true);
    return Handle(lPage);
  }
  // This getter and the two below refer to the page's live fields, which change with the next save
  // on that page.
  const QvImagePageFields& GetImagePageFields(void* aPage) override {
    return static_cast<QvImagePage*>(Page(aPage))->GetLogic().mFields;
  }
  const QvPixelTypePageFields& GetPixelTypePageFields(void* aPage) override {
    return static_cast<QvPixelTypePage*>(Page(aPage))->GetLogic().mFields;
  }
  const QvColorAdjustmentFields& GetColorAdjustmentFields(void* aPage) override {
    return static_cast<ColorAdjustmentDialog*>(Page(aPage))->GetLogic().mFields;
  }
  QvResult SelectCamera(QvErrorInterface& aOwner, void* aParent, uint32_t aID, std::string& aName) override {
    return QvRunCameraSelection(aOwner, static_cast<QWidget*>(aParent), aID, aName);
  }
};

// Must stay above gRegistration: objects in one source file are built in order and destroyed in
// reverse, so the provider exists before it is registered and is withdrawn before it goes.
Provider gProvider;

// Loading the library registers its pages; unloading withdraws them.
struct Registration {
  Registration() { QvSetGrabberDialogProvider(&gProvider); }
  ~Registration() { QvSetGrabberDialogProvider(nullptr); }
} gRegistration;

}  // namespace

// Gives "Configuration" for a device that is the data sending master and "Configuration -
// Multi-Target Slave" for any other.
std::string QvGrabberDialogCaption(const QvGrabber& aGrabber) {
  std::string lCaption = "Configuration";
  if (!aGrabber.GetDevice().GetParameterBool(device_parameter::DATA_SENDING_MODE_MASTER))
    lCaption += " - Multi-Target Slave";
  return lCaption;
}

// Tests a single bit, so other flags on a page do not matter. A sheet without pages gives false.
bool QvSheetHasModulePages(const qvp::ui::PropertySheet& aSheet) {
  for (int i = 0; i < aSheet.GetPageCount(); ++i) {
    if ((aSheet.GetPage(i)->GetFlags() & QV_PAGE_FROM_CAMERA_MODULE) != 0) return true;
  }
  return false;
}

QvResult QvShowGrabberDialog(QvGrabber& aGrabber, QWidget* aParent) {
  // The check comes before any window is created, and its own result is passed on, so the caller
  // can tell it from a cancelled dialog.
  if (const QvResult lReady = QvCheckDialogThread(aGrabber); lReady != QV_RESULT_OK) return lReady;
  QvPropertySheet lSheet(QvGrabberDialogCaption(aGrabber).c_str(), aParent, 0);
  // The view starts basic; the check box offers the advanced pages.
  lSheet.mAdvanced = false;
  lSheet.mAdvancedSwitch = true;
  // The grabber fills the sheet, so this has to happen before the sheet runs.
  aGrabber.AddPropertyPage(&lSheet);
  return QvRunSettingsSheet(lSheet) == qvp::ui::IDOK ? QV_RESULT_OK : QV_RESULT_ABORTED;
}
