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

#include "QvProgramOptions.h"
#include "setup_app.h"
#include "setup_sheet.h"

namespace {

// Turns the command line into one of three runs on a single SetupApp: a text listing, the
// interactive sheet, or a scripted sheet whose commands were given as options. The arguments are
// checked in full before the SetupApp is built, so a bad call ends early. In the scripted run
// PrintingBoxes answers the message boxes, and a callback handed to RunSetup selects rows, runs
// the commands in order and draws the picture. Two flags set by that callback tell main whether it
// ran and whether something failed, and with RunSetup's result they decide the closing listing and
// the exit status.
const char kUsage[] =
    "usage: QvNetSetup [--list | --check [--command PAGE ITEM ID]... [--png FILE --page N]]\n"
    "  without options the sheet, to install, update and remove the driver engines and bind them\n"
    "  --list     one line per adapter, driver and filter binding\n"
    "  --check    the sheet offscreen: each command selects ITEM (the row's first column, \"\" for a\n"
    "             page button; on page 2 a start-up type) on page PAGE (0-3) and runs command ID (0:\n"
    "             none); message boxes are printed as \"message: TEXT\" and answered Yes; after each\n"
    "             command on page 2 its state, \"page 2: status=TEXT startup=TYPE enabled=CONTROLS\";\n"
    "             the --list lines at the end; exit 1 when a command ended in a failure message\n"
    "  --png FILE --page N  with --check: draw page N of the sheet into FILE\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 done, 1 failure, 2 bad arguments\n";

// The page range is only worded here; main tests the bounds 0 and 3 itself, so another page means
// changes here, in kUsage and in both tests.
const qv_program_options::Program kProgram{"QvNetSetup",
                                           kUsage,
                                           {{"list", false},
                                            {"check", false},
                                            {"command", true, 0, 3, "PAGE ITEM ID, PAGE 0 to 3, ID a number"},
                                            {"png", true},
                                            {"page", true, 0, 1, "0 to 3"}}};

int Usage(const std::string& aWhy) { return qv_program_options::UsageError(kProgram.mName, aWhy); }

// Prints every box and answers it Yes (OK for a box without Yes).
class PrintingBoxes : public qvp::ui::MessageBoxHandler {
 public:
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    printf("message: %s\n", aBox.mText.c_str());
    // Flushed at once, so that the text keeps its place among the stderr lines when stdout is a
    // pipe.
    fflush(stdout);
    const bool lYes =
        aBox.mButtons == qvp::ui::BoxButtons::kYesNo || aBox.mButtons == qvp::ui::BoxButtons::kYesNoCancel;
    return lYes ? qvp::ui::IDYES : qvp::ui::IDOK;
  }
};

// One --command, kept until the sheet exists. An empty mItem leaves the page's selection as it is.
struct Command {
  int mPage;
  std::string mItem;
  int mId;
};

// Accepts a text only when strtol consumes it to its end: "2x" fails. The empty text needs its own
// test, as there the end is reached without a digit. "-1" is read as a number, so callers test the
// range.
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
  // -1 means that no --page was given; the tests after the loop rely on it.
  int lPngPage = -1;
  qv_program_options::Arguments lGiven;
  // A status of 0 or more is the exit status and ends the program here; a negative one means go on
  // with lGiven.
  if (const int lStatus = qv_program_options::Parse(aArgc, aArgv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  if (!lGiven.mOperands.empty()) return Usage("unexpected argument \"" + lGiven.mOperands[0] + "\"");
  for (const qv_program_options::Given& lOption : lGiven.mOptions) {
    const std::string& lArgument = lOption.mName;
    if (lArgument == "--list") {
      lList = true;
    } else if (lArgument == "--check") {
      lCheck = true;
    } else if (lArgument == "--command") {
      // PAGE arrives in mValue, ITEM and ID in mMore: for --command 2 "" 5 the page is 2, the item
      // empty and the ID 5.
      Command lCommand{0, lOption.mMore[0], 0};
      if (!ReadInt(lOption.mValue.c_str(), lCommand.mPage) ||
          !ReadInt(lOption.mMore[1].c_str(), lCommand.mId) || lCommand.mPage < 0 || lCommand.mPage > 3)
        return qv_program_options::InvalidValue(
            kProgram, {lArgument, lOption.mValue + " " + lOption.mMore[0] + " " + lOption.mMore[1], {}});
      lCommands.push_back(lCommand);
    } else if (lArgument == "--png") {
      lPng = lOption.mValue;
    } else if (lArgument == "--page") {
      if (!ReadInt(lOption.mValue.c_str(), lPngPage) || lPngPage < 0 || lPngPage > 3)
        return qv_program_options::InvalidValue(kProgram, lOption);
    }
  }
  if (lList && lCheck) return Usage("--list and --check do not go together");
  if (!lCheck && (!lCommands.empty() || !lPng.empty() || lPngPage >= 0))
    return Usage("--command, --png and --page go with --check");
  if (lPng.empty() != (lPngPage < 0)) return Usage("--png and --page go together");

  qvsetup::SetupApp lApp;
  if (lList) {
    // The notice goes to stderr, so stdout holds nothing but the listing.
    if (const std::string lNotice = lApp.ReadOnlyNotice(); !lNotice.empty())
      fprintf(stderr, "%s\n", lNotice.c_str());
    if (lApp.Rescan() != QV_RESULT_OK) {
      fprintf(stderr, "Could not enumerate hardware!\n");
      return 1;
    }
    fputs(lApp.ListText().c_str(), stdout);
    return 0;
  }

  // Must precede EnsureApplication: Qt chooses its platform from this variable when the
  // application object is created.
  if (lCheck && !qvp::ui::DisplayAvailable()) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!qvp::ui::RequireDisplay("QvNetSetup", "list what it finds without one with --list")) return 1;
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
        // Set first, so that main can tell a sheet that came up from a RunSetup that ended before
        // it.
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
          // Without a matching row the command is not run, since it would act on whatever was
          // selected before. The later commands still run, and lMissing makes the exit status 1.
          if (!lCommand.mItem.empty() && lPage->SelectRowsByText(lCommand.mItem) == 0) {
            fprintf(stderr, "QvNetSetup: page %d has no item \"%s\"\n", lCommand.mPage,
                    lCommand.mItem.c_str());
            lMissing = true;
            continue;
          }
          lPage->RunCommand(lCommand.mId);
          if (const std::string lState = lPage->StateLine(); !lState.empty())
            printf("page %d: %s\n", lCommand.mPage, lState.c_str());
        }
        // Drawn after the last command, so the picture shows what the commands left.
        if (!lPng.empty()) {
          aSheet.SetActivePage(lPngPage);
          if (!qvp::ui::RenderToPng(aSheet.GetWindow(), lPng)) {
            fprintf(stderr, "QvNetSetup: %s\n", qv_program_options::CannotWrite(lPng).c_str());
            lMissing = true;
          }
        }
      },
      true);
  // lBoxes lives in this stack frame, so its pointer is withdrawn before main returns.
  qvp::ui::SetMessageBoxHandler(nullptr);
  // Scans again so that the listing shows the state after the commands.
  if (lRan && lApp.Rescan() == QV_RESULT_OK) fputs(lApp.ListText().c_str(), stdout);
  return lResult != 0 || lMissing ? 1 : 0;
}
