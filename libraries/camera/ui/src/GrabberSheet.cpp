// The grabber's configuration dialog, and its registration with the camera library.
#include "QvGrabberSheet.h"

#include "QvDevice.h"
#include "QvErrorInfo.h"
#include "QvGrabberDialogs.h"
#include "QvGrabberExtension.h"
#include "QvGrabberPage.h"
#include "QvParameterRepositoryPage.h"
#include "QvPropertySheet.h"
#include "QvSettingsDialog.h"
#include "TapReconstructionPage.h"

namespace {

constexpr uint32_t kDataSendingModeMaster = 24;

qvp::ui::PropertySheet& Sheet(void* aSheet) { return *static_cast<qvp::ui::PropertySheet*>(aSheet); }
void* Handle(qvp::ui::PropertyPage* aPage) { return aPage; }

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
  void* AddFeaturesPage(QvGrabber& aGrabber, void* aSheet) override {
    auto* lPage = new QvParameterRepositoryPage("Grabber Features");
    for (uint32_t i = 0; i < aGrabber.GetExtensionCount(); ++i) {
      if (QvGrabberExtension* lExtension = aGrabber.GetExtensionByIndex(i))
        lPage->AddParameterRepository(lExtension);
    }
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
    Sheet(aSheet).AddPage(lPage);
    return Handle(lPage);
  }
  void* AddTapReconstructionPage(QvGrabber& aGrabber, void* aSheet,
                                 const QvTapReconstructionFields& aFields) override {
    auto* lPage = new TapReconstructionPage(aGrabber);
    lPage->GetLogic().mFields = aFields;
    Sheet(aSheet).AddPage(lPage);
    if (auto* lSheet = dynamic_cast<QvPropertySheet*>(&Sheet(aSheet))) lSheet->SetAdvancedPage(lPage, true);
    return Handle(lPage);
  }
  const QvGrabberPageFields& GetGrabberPageFields(void* aPage) override {
    return static_cast<QvGrabberPage*>(static_cast<qvp::ui::PropertyPage*>(aPage))->GetFields();
  }
  const QvTapReconstructionFields& GetTapReconstructionFields(void* aPage) override {
    return static_cast<TapReconstructionPage*>(static_cast<qvp::ui::PropertyPage*>(aPage))
        ->GetLogic()
        .mFields;
  }
};

Provider gProvider;

// Loading the library registers its pages; unloading withdraws them.
struct Registration {
  Registration() { QvSetGrabberDialogProvider(&gProvider); }
  ~Registration() { QvSetGrabberDialogProvider(nullptr); }
} gRegistration;

}  // namespace

std::string QvGrabberDialogCaption(const QvGrabber& aGrabber) {
  std::string lCaption = "Configuration";
  if (!aGrabber.GetDevice().GetParameterBool(kDataSendingModeMaster)) lCaption += " - Multi-Target Slave";
  return lCaption;
}

QvResult QvShowGrabberDialog(QvGrabber& aGrabber, QWidget* aParent) {
  if (const QvResult lReady = QvCheckDialogThread(aGrabber); lReady != QV_RESULT_OK) return lReady;
  QvPropertySheet lSheet(QvGrabberDialogCaption(aGrabber).c_str(), aParent, 0);
  // The view starts basic; the check box offers the advanced pages.
  lSheet.mAdvanced = false;
  lSheet.mAdvancedSwitch = true;
  aGrabber.AddPropertyPage(&lSheet);
  return QvRunSettingsSheet(lSheet) == qvp::ui::IDOK ? QV_RESULT_OK : QV_RESULT_ABORTED;
}
