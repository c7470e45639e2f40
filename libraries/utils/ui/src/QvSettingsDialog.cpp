// The modal run of the kit's configuration sheets.
#include "QvSettingsDialog.h"

#include <set>

#include <qvp/ui/application.h>

#include "QvErrorInfo.h"
#include "QvPropertySheet.h"

namespace {

// Set on the user interface's thread only.
QvPropertySheet* gOpenSheet = nullptr;

}  // namespace

QvResult QvCheckDialogThread(const QvErrorInterface& aObject) {
  switch (qvp::ui::EnsureApplication()) {
    case qvp::ui::AppStatus::kReady:
      return QV_RESULT_OK;
    case qvp::ui::AppStatus::kWrongThread:
      return QV_FAIL(&aObject, "The user interface runs on another thread", QV_RESULT_STATE_ERROR);
    case qvp::ui::AppStatus::kNoDisplay:
    case qvp::ui::AppStatus::kNotWidgets:
      break;
  }
  return QV_FAIL(&aObject, "No display is available for the user interface", QV_RESULT_NOT_SUPPORTED);
}

int QvRunSettingsSheet(QvPropertySheet& aSheet) {
  QvPropertySheet* lOuter = gOpenSheet;
  gOpenSheet = &aSheet;
  const int lResult = aSheet.DoModal();
  gOpenSheet = lOuter;
  // Every page goes: those the basic view left out, which only the sheet's own list holds once it
  // opened, and those still in the sheet (all of them when it could not open).
  std::set<qvp::ui::PropertyPage*> lPages;
  for (int i = 0; qvp::ui::PropertyPage* lPage = aSheet.GetInternalPage(i); ++i) lPages.insert(lPage);
  for (int i = 0; i < aSheet.GetPageCount(); ++i) lPages.insert(aSheet.GetPage(i));
  for (qvp::ui::PropertyPage* lPage : lPages) delete lPage;
  return lResult;
}

QvPropertySheet* QvOpenSettingsSheet() { return gOpenSheet; }
