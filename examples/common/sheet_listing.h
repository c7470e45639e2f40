// What the dialog examples share: the device's address option, the options that list, draw or steer a
// configuration sheet while it runs, and the listing itself.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>

#include "QvCommandLine.h"
#include "QvErrorInfo.h"
#include "QvParameterRepositoryPage.h"
#include "QvPropertySheet.h"
#include "QvSettingsDialog.h"
#include "example_program.h"

namespace sheet_listing {

struct SheetOptions {
  bool mList = false;
  std::string mPng;
  bool mAdvanced = false;
  int mPage = -1;
};

// The options of the sheet, for a program's table of options.
inline const std::vector<qv_program_options::Option> kSheetOptions = {
    {"list", false}, {"png", true}, {"advanced", false}, {"page", true}};

// Takes --list, --png FILE, --advanced and --page N; false when the option is not one of them. A bad
// value sets aError.
inline bool ParseSheetOption(const qv_program_options::Given& aGiven, SheetOptions& aOptions,
                             std::string& aError) {
  const std::string& lOption = aGiven.mName;
  if (lOption == "--list") {
    aOptions.mList = true;
  } else if (lOption == "--advanced") {
    aOptions.mAdvanced = true;
  } else if (lOption == "--png") {
    aOptions.mPng = aGiven.mValue;
  } else if (lOption == "--page") {
    uint32_t lPage = 0;
    if (!qv_command_line::ParseNumber(aGiven.mValue.c_str(), 0, 1000, &lPage)) {
      aError = qv_program_options::InvalidValueText(lOption, aGiven.mValue, "a page number, 0 to 1000");
    } else {
      aOptions.mPage = static_cast<int>(lPage);
    }
  } else {
    return false;
  }
  return true;
}

// Takes --address A.B.C.D; false when the option is another one. A value that is no device's address
// sets aError.
inline bool ParseAddressOption(const qv_program_options::Given& aGiven, std::string& aAddress,
                               std::string& aError) {
  if (aGiven.mName != "--address") return false;
  if (!example_program::IsDeviceAddress(aGiven.mValue)) {
    aError =
        qv_program_options::InvalidValueText(aGiven.mName, aGiven.mValue, "A.B.C.D, a device's IPv4 address");
    return true;
  }
  aAddress = aGiven.mValue;
  return true;
}

// The message of the failure that aObject recorded last.
inline std::string ErrorText(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo{};
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

// The sheet's title, then each page ("page <title>", " (advanced)" for an advanced one) with the rows
// of parameter pages and the values they show.
inline void PrintSheet(QvPropertySheet& aSheet) {
  std::printf("%s\n", aSheet.GetWindow()->windowTitle().toStdString().c_str());
  for (int i = 0; qvp::ui::PropertyPage* lPage = aSheet.GetInternalPage(i); ++i) {
    std::printf("page %s%s\n", lPage->GetTitle().c_str(), aSheet.IsAdvancedPage(lPage) ? " (advanced)" : "");
    auto* lParameters = dynamic_cast<QvParameterRepositoryPage*>(lPage);
    if (lParameters == nullptr) continue;
    COptionTree* lTree = lParameters->GetTree();
    for (COptionTreeItem* lTop = lTree->GetRootItem()->GetChild(); lTop != nullptr;
         lTop = lTop->GetSibling()) {
      std::printf("  %s\n", lTop->GetLabelText().c_str());
      for (COptionTreeItem* lRow = lTop->GetChild(); lRow != nullptr; lRow = lRow->GetSibling()) {
        std::printf("    %s = %s\n", lRow->GetLabelText().c_str(),
                    QvParameterRepositoryPage::GetItemValueText(lRow).c_str());
      }
    }
  }
  std::fflush(stdout);
}

// How a sheet is shown without a display, for the message of a program that has none.
inline constexpr char kHeadlessSheet[] = "list or draw the dialog without one with --list or --png FILE";

// Listing and drawing need no display.
inline void UseOffscreenWhenNeeded(const SheetOptions& aOptions) {
  if ((aOptions.mList || !aOptions.mPng.empty()) && std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Listing and drawing go offscreen; anything else shows the dialog, and needs a display: false, said
// on standard error, when there is none (checked before connecting).
inline bool DisplayForSheet(const SheetOptions& aOptions, const char* aProgram) {
  UseOffscreenWhenNeeded(aOptions);
  return qvp::ui::RequireDisplay(aProgram, kHeadlessSheet);
}

// Once the dialog's sheet is shown: switches it to the advanced view, opens the page, lists and draws
// it and, after listing or drawing, closes it as Cancel. aDrawn turns false when the file could not
// be written.
inline void SteerSheetOnceShown(const SheetOptions& aOptions, const char* aProgram, bool& aDrawn) {
  const bool lClose = aOptions.mList || !aOptions.mPng.empty();
  if (!lClose && !aOptions.mAdvanced && aOptions.mPage < 0) return;
  // The application must exist for the timer; the dialog finds it running.
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) return;
  QTimer::singleShot(0, [aOptions, aProgram, lClose, &aDrawn] {
    QvPropertySheet* lSheet = QvOpenSettingsSheet();
    if (lSheet == nullptr) return;
    if (aOptions.mAdvanced) {
      auto* lCheck = qobject_cast<QCheckBox*>(qvp::ui::FindControl(lSheet->GetWindow(), IDC_SHOW_ADVANCED));
      if (lCheck != nullptr && !lCheck->isChecked()) lCheck->click();
    }
    if (aOptions.mPage >= 0 && !lSheet->SetActivePage(aOptions.mPage))
      std::fprintf(stderr, "%s: the dialog has no page %d\n", aProgram, aOptions.mPage);
    // Pages that came with the switch show their controls, and the sheet takes their size.
    QCoreApplication::processEvents();
    if (aOptions.mList) PrintSheet(*lSheet);
    if (!aOptions.mPng.empty()) aDrawn = qvp::ui::RenderToPng(lSheet->GetWindow(), aOptions.mPng);
    if (lClose) lSheet->PressButton(qvp::ui::IDCANCEL);
  });
}

// Shows the configuration dialog of a connected device or grabber, steered by aOptions, and says how
// it ended: "ShowDialog returned N", with the failure's message on stderr beyond Cancel.
template <class Owner>
void ShowSteeredDialog(Owner& aOwner, const SheetOptions& aOptions, const char* aProgram) {
  bool lDrawn = true;
  SteerSheetOnceShown(aOptions, aProgram, lDrawn);
  const QvResult lShown = aOwner.ShowDialog(nullptr);
  std::printf("ShowDialog returned %u\n", static_cast<unsigned>(lShown));
  if (lShown > 1) std::fprintf(stderr, "%s: %s\n", aProgram, ErrorText(aOwner).c_str());
  if (!lDrawn)
    std::fprintf(stderr, "%s: %s\n", aProgram, qv_program_options::CannotWrite(aOptions.mPng).c_str());
}

}  // namespace sheet_listing
