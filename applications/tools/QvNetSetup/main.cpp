// QvNetSetup: installs, updates and removes the kit's driver engines and binds them to the adapters.
// Without arguments its sheet; --list prints what the scans find; --check runs the sheet offscreen and
// drives its commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QDialog>

#include <QvParameterRepository.h>
#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include "setup_app.h"
#include "setup_sheet.h"

namespace {

int Usage() {
  fprintf(
      stderr,
      "usage: QvNetSetup [--list | --check [--command PAGE ITEM ID]... [--png FILE --page N]]\n"
      "  --list     one line per adapter, driver and filter binding\n"
      "  --check    the sheet offscreen: each command selects ITEM (the row's first column, \"\" for a\n"
      "             page button) on page PAGE (0-3) and runs command ID; message boxes are printed as\n"
      "             \"message: TEXT\" and answered Yes; the --list lines at the end; exit 1 when a command\n"
      "             ended in a failure message\n");
  return 2;
}

// Prints every box and answers it Yes (OK for a box without Yes).
class PrintingBoxes : public qvp::ui::MessageBoxHandler {
 public:
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    printf("message: %s\n", aBox.mText.c_str());
    fflush(stdout);
    const bool lYes =
        aBox.mButtons == qvp::ui::BoxButtons::kYesNo || aBox.mButtons == qvp::ui::BoxButtons::kYesNoCancel;
    return lYes ? qvp::ui::IDYES : qvp::ui::IDOK;
  }
};

struct Command {
  int mPage;
  std::string mItem;
  int mId;
};

bool ReadInt(const char* aText, int& aValue) {
  char* lEnd = nullptr;
  const long lValue = strtol(aText, &lEnd, 10);
  if (*aText == '\0' || *lEnd != '\0') return false;
  aValue = int(lValue);
  return true;
}

}  // namespace

int main(int aArgc, char** aArgv) {
  bool lList = false, lCheck = false;
  std::vector<Command> lCommands;
  std::string lPng;
  int lPngPage = -1;
  for (int lIndex = 1; lIndex < aArgc; ++lIndex) {
    const std::string lArgument = aArgv[lIndex];
    if (lArgument == "--list") {
      lList = true;
    } else if (lArgument == "--check") {
      lCheck = true;
    } else if (lArgument == "--command" && lIndex + 3 < aArgc) {
      Command lCommand{0, aArgv[lIndex + 2], 0};
      if (!ReadInt(aArgv[lIndex + 1], lCommand.mPage) || !ReadInt(aArgv[lIndex + 3], lCommand.mId) ||
          lCommand.mPage < 0 || lCommand.mPage > 3)
        return Usage();
      lCommands.push_back(lCommand);
      lIndex += 3;
    } else if (lArgument == "--png" && lIndex + 1 < aArgc) {
      lPng = aArgv[++lIndex];
    } else if (lArgument == "--page" && lIndex + 1 < aArgc) {
      if (!ReadInt(aArgv[++lIndex], lPngPage) || lPngPage < 0 || lPngPage > 3) return Usage();
    } else {
      return Usage();
    }
  }
  if (lList && lCheck) return Usage();
  if (!lCheck && (!lCommands.empty() || !lPng.empty() || lPngPage >= 0)) return Usage();
  if (lPng.empty() != (lPngPage < 0)) return Usage();

  qvsetup::SetupApp lApp;
  if (lList) {
    if (const std::string lNotice = lApp.ReadOnlyNotice(); !lNotice.empty())
      fprintf(stderr, "%s\n", lNotice.c_str());
    if (lApp.Rescan() != QV_RESULT_OK) {
      fprintf(stderr, "Could not enumerate hardware!\n");
      return 1;
    }
    fputs(lApp.ListText().c_str(), stdout);
    return 0;
  }

  if (lCheck && !qvp::ui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    fprintf(stderr, "QvNetSetup: %s\n", qvp::ui::Describe(lStatus));
    return 3;
  }
  if (!lCheck) return qvsetup::RunSetup(lApp, {}, false);

  PrintingBoxes lBoxes;
  qvp::ui::SetMessageBoxHandler(&lBoxes);
  bool lMissing = false, lRan = false;
  const int lResult = qvsetup::RunSetup(
      lApp,
      [&](qvsetup::SetupSheet& aSheet) {
        lRan = true;
        aSheet.mShowProperties = [](QvParameterRepository& aRecord, const std::string& aTitle) {
          printf("properties: %s\n", aTitle.c_str());
          for (uint32_t lIndex = 0; lIndex < aRecord.GetParameterCount(); ++lIndex) {
            if (aRecord.IsHiddenByIndex(lIndex)) continue;
            const QvString& lName = aRecord.GetParameterNameByIndex(lIndex);
            printf("  %s=%s\n", lName.c_str_ascii(), qvsetup::GetParameterText(aRecord, lName).c_str_ascii());
          }
        };
        for (const Command& lCommand : lCommands) {
          if (!aSheet.SetActivePage(lCommand.mPage)) continue;
          qvsetup::SetupPage* lPage = aSheet.Page(lCommand.mPage);
          if (!lCommand.mItem.empty() && lPage->SelectRowsByText(lCommand.mItem) == 0) {
            fprintf(stderr, "QvNetSetup: page %d has no item \"%s\"\n", lCommand.mPage,
                    lCommand.mItem.c_str());
            lMissing = true;
            continue;
          }
          lPage->RunCommand(lCommand.mId);
        }
        if (!lPng.empty()) {
          aSheet.SetActivePage(lPngPage);
          if (!qvp::ui::RenderToPng(aSheet.GetWindow(), lPng)) {
            fprintf(stderr, "QvNetSetup: cannot write %s\n", lPng.c_str());
            lMissing = true;
          }
        }
      },
      true);
  qvp::ui::SetMessageBoxHandler(nullptr);
  if (lRan && lApp.Rescan() == QV_RESULT_OK) fputs(lApp.ListText().c_str(), stdout);
  return lResult != 0 || lMissing ? 1 : 0;
}
