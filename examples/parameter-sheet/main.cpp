// qv-parameter-sheet: the parameters of a device and of its connection settings in a property sheet
// with a basic and an advanced view, as the kit's settings dialogs show them. With --list it prints
// what the sheet shows and closes it; with --png it draws the sheet into a file.
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qvp/ui/application.h>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvErrorInfo.h"
#include "QvParameterRepositoryPage.h"
#include "QvPropertySheet.h"
#include "sheet_listing.h"

namespace {

using sheet_listing::ErrorText;

const char kUsage[] =
    "usage: qv-parameter-sheet [--address A.B.C.D] [--basic] [--list] [--png FILE]\n"
    "  --address A.B.C.D  connect to the device at that IPv4 address first\n"
    "  --basic            open in the basic view (advanced parameters and pages left out)\n"
    "  --list             print the sheet's pages and rows, then close it\n"
    "  --png FILE         draw the sheet offscreen into a PNG file, then close it\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when done, 1 when the device or the window failed, 2 for bad arguments\n";

// The flag after each name says whether the option takes a value: --address and --png do, --basic
// and --list do not.
const qv_program_options::Program kProgram{
    "qv-parameter-sheet", kUsage, {{"address", true}, {"basic", false}, {"list", false}, {"png", true}}};

// An empty mAddress means no connection is tried. mList and mPng can both be set; the sheet is
// then printed and drawn in one run.
struct Arguments {
  std::string mAddress;
  bool mBasic = false;
  bool mList = false;
  std::string mPng;
};

bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    std::string lError;
    // True means the option was --address and has been dealt with; lError then tells a good
    // address (empty) from a bad one. Other options fall through to the names below.
    if (sheet_listing::ParseAddressOption(lGiven, aArguments.mAddress, lError)) {
      if (lError.empty()) continue;
      std::fprintf(stderr, "qv-parameter-sheet: %s\n", lError.c_str());
      return false;
    }
    if (lGiven.mName == "--basic") {
      aArguments.mBasic = true;
    } else if (lGiven.mName == "--list") {
      aArguments.mList = true;
    } else if (lGiven.mName == "--png") {
      aArguments.mPng = lGiven.mValue;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments lArguments;
  if (const int lStatus = example_program::ParseInto(argc, argv, kProgram, ParseArguments, lArguments);
      lStatus >= 0)
    return lStatus;
  // Listing and drawing need no display.
  if ((lArguments.mList || !lArguments.mPng.empty()) && std::getenv("QT_QPA_PLATFORM") == nullptr)
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Follows the platform choice above, which also has to be in place before the application is
  // made.
  if (!qvp::ui::RequireDisplay(kProgram.mName, sheet_listing::kHeadlessSheet)) return 1;
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    std::fprintf(stderr, "qv-parameter-sheet: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }

  // The pages below get the addresses of these two objects. Declared first, they are destroyed
  // last and outlive the pages and the sheet.
  QvConfig lConfig;
  QvDevice lDevice;
  // The configuration holds one device: the one connected to, or one with the default settings.
  if (lConfig.AddDevice() != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-parameter-sheet: %s\n", ErrorText(lConfig).c_str());
    return 1;
  }
  if (!lArguments.mAddress.empty()) {
    const std::string lAddress = "[" + lArguments.mAddress + "]";
    QvResult lResult = lConfig.SetParameter(QvString("IP Address"), QvString(lAddress.c_str()));
    // Set only if the address was taken, so lResult keeps the first failure.
    if (lResult == QV_RESULT_OK) lResult = lConfig.SetParameter(QvString("Access Mode"), uint32_t(1));
    if (lResult != QV_RESULT_OK) {
      std::fprintf(stderr, "qv-parameter-sheet: %s\n", ErrorText(lConfig).c_str());
      return 1;
    }
    // Started right before Connect, because ConnectFailure uses the time taken to word the
    // message.
    const qv_program_options::Stopwatch lConnecting;
    if (const QvResult lConnected = lDevice.Connect(lConfig, 0); lConnected != QV_RESULT_OK) {
      std::fprintf(stderr, "qv-parameter-sheet: %s\n",
                   example_program::ConnectFailure(lConfig, lConnecting, lArguments.mAddress, lConnected,
                                                   example_program::Failure(lDevice, lConnected))
                       .c_str());
      return 1;
    }
  }

  QvParameterRepositoryPage lDevicePage("Device");
  lDevicePage.AddParameterRepository(&lDevice);
  QvParameterRepositoryPage lConfigPage("Configuration");
  lConfigPage.AddParameterRepository(&lConfig);
  QvPropertySheet lSheet("Parameters");
  lSheet.mAdvancedSwitch = true;
  // The advanced view is the default; --basic only changes how the sheet opens.
  lSheet.mAdvanced = !lArguments.mBasic;
  for (QvParameterRepositoryPage* lPage : {&lDevicePage, &lConfigPage}) {
    // A page without any repository is left out, so the sheet has no empty page.
    if (lPage->GetParameterRepositoryCount() != 0) lSheet.AddPage(lPage);
  }
  // Marks the configuration page as advanced, so the basic view leaves it out.
  lSheet.SetAdvancedPage(&lConfigPage, true);

  // Starts true so that a run without --png does not report a failed drawing.
  bool lDrawn = true;
  if (lArguments.mList || !lArguments.mPng.empty()) {
    // The timer fires only once DoModal below runs its event loop, when the sheet's window exists.
    // Capturing by reference works because DoModal blocks while these locals are alive.
    QTimer::singleShot(0, [&] {
      if (lArguments.mList) sheet_listing::PrintSheet(lSheet);
      if (!lArguments.mPng.empty()) lDrawn = qvp::ui::RenderToPng(lSheet.GetWindow(), lArguments.mPng);
      // Closes the sheet after both outputs are done; without it DoModal would go on waiting for a
      // user.
      lSheet.PressButton(qvp::ui::IDCANCEL);
    });
  }
  const int lResult = lSheet.DoModal();
  // Done before the results are looked at, so the error returns below leave no connection open.
  // Without --address there is nothing to disconnect.
  if (lDevice.IsConnected()) lDevice.Disconnect();
  // Tested before lDrawn, which is still true if the timer never ran.
  if (lResult < 0) {
    std::fputs("qv-parameter-sheet: the sheet could not be shown\n", stderr);
    return 1;
  }
  if (!lDrawn) {
    std::fprintf(stderr, "qv-parameter-sheet: %s\n",
                 qv_program_options::CannotWrite(lArguments.mPng).c_str());
    return 1;
  }
  // The button is reported only when a user pressed it; with --list or --png the Cancel came from
  // the timer. Both buttons end with status 0.
  if (!lArguments.mList && lArguments.mPng.empty()) {
    std::printf("qv-parameter-sheet: %s\n", lResult == qvp::ui::IDOK ? "OK" : "Cancel");
  }
  return 0;
}
