// qv-device-dialog: a connected device's configuration dialog, as a program shows it with
// QvDevice::ShowDialog. With --list or --png it prints or draws the sheet once it is shown and closes
// it as Cancel. With --finder it runs the device finder dialog of QvDeviceFinder::SelectDevice instead.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <string>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceFinder.h"
#include "QvErrorInfo.h"
#include "sheet_listing.h"

namespace {

using sheet_listing::ErrorText;

// Shows a device's configuration dialog or the device finder dialog, and can list or draw either
// one unattended. main parses the options into an Arguments, settles whether a display is needed
// and then takes one of two paths. The finder path, RunFinder, needs no address and no connection.
// The other path builds a QvConfig, connects a QvDevice and leaves the dialog to
// ShowSteeredDialog. Both dialogs block their caller, so the listing and drawing are set up
// beforehand and run from a timer while the dialog is open.
const char kUsage[] =
    "usage: qv-device-dialog --address A.B.C.D [--list] [--png FILE] [--advanced] [--page N]\n"
    "       qv-device-dialog --finder [--list] [--png FILE]\n"
    "  --finder           run the device finder dialog and print the chosen connection\n"
    "  --address A.B.C.D  the device's IPv4 address\n"
    "  --list             print the dialog's pages and rows, then close it as Cancel\n"
    "  --png FILE         draw the dialog into a PNG file, then close it as Cancel\n"
    "  --advanced         switch the dialog to its advanced view first\n"
    "  --page N           show page N first\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "without --list or --png it needs a display\n"
    "exit status: 0 once the dialog returned, 1 when connecting failed or there is no display, 2 for bad\n"
    "  arguments\n";

// Its own options and the sheet's.
const qv_program_options::Program kProgram{
    "qv-device-dialog", kUsage, [] {
      // The function is called on the spot, so the table is complete when kProgram is initialised.
      // kSheetOptions is an inline variable defined earlier in this translation unit and is
      // therefore built before it is copied here.
      std::vector<qv_program_options::Option> lOptions = {{"address", true}, {"finder", false}};
      lOptions.insert(lOptions.end(), sheet_listing::kSheetOptions.begin(),
                      sheet_listing::kSheetOptions.end());
      return lOptions;
    }()};

// An empty mAddress and a page of -1 mean "not given", which ParseArguments relies on to find
// options that do not go together.
struct Arguments {
  std::string mAddress;
  sheet_listing::SheetOptions mSheet;
  bool mFinder = false;
};

// Returns false in every case, so that a parser can report and refuse in one statement.
bool Fail(const std::string& aText) {
  std::fprintf(stderr, "qv-device-dialog: %s\n", aText.c_str());
  return false;
}

// Offers each option to the shared parsers in turn. They return true for an option they recognise
// even when its value is bad, so lError has to be looked at as well: "--page 2000" is recognised,
// sets lError and ends the parsing here.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    std::string lError;
    if (sheet_listing::ParseSheetOption(lGiven, aArguments.mSheet, lError) ||
        sheet_listing::ParseAddressOption(lGiven, aArguments.mAddress, lError)) {
      if (!lError.empty()) return Fail(lError);
    } else if (lGiven.mName == "--finder") {
      aArguments.mFinder = true;
    }
  }
  if (aArguments.mFinder) {
    // Page 0 counts as given, because an unset page is -1; "--finder --page 0" is therefore
    // refused.
    if (!aArguments.mAddress.empty() || aArguments.mSheet.mAdvanced || aArguments.mSheet.mPage >= 0)
      return Fail("--finder takes only --list and --png");
    return true;
  }
  if (aArguments.mAddress.empty()) return Fail("--address is needed");
  return true;
}

// The finder dialog's title, then each device and, indented, its connections.
void PrintFinder(QWidget* aDialog) {
  std::printf("%s\n", aDialog->windowTitle().toStdString().c_str());
  // Without a tree in the dialog only the title is printed.
  if (auto* lTree = aDialog->findChild<QTreeWidget*>()) {
    for (int i = 0; i < lTree->topLevelItemCount(); ++i) {
      QTreeWidgetItem* lDevice = lTree->topLevelItem(i);
      std::printf("%s\n", lDevice->text(0).toStdString().c_str());
      for (int j = 0; j < lDevice->childCount(); ++j)
        std::printf("  %s\n", lDevice->child(j)->text(0).toStdString().c_str());
    }
  }
  std::fflush(stdout);
}

// Runs SelectDevice with no caption. With --list or --png, once the dialog's first search has ended
// (its Find button is enabled again) it is listed or drawn and closed as Cancel.
int RunFinder(const Arguments& aArguments) {
  // The timer's callback writes this through a reference. That works because SelectDevice does not
  // return before the dialog has closed, so RunFinder's variables are still alive when the
  // callback runs.
  bool lDrawn = true;
  if (aArguments.mSheet.mList || !aArguments.mSheet.mPng.empty()) {
    if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) {
      Fail("no display is available");
      return 1;
    }
    // Allocated on the heap because it disposes of itself in its own callback. The pointer is
    // captured by value, everything else by reference.
    auto* lPoll = new QTimer();
    QObject::connect(lPoll, &QTimer::timeout, [&, lPoll] {
      auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QWidget* lFind = lDialog != nullptr ? qvp::ui::FindControl(lDialog, 1219) : nullptr;
      // Until the dialog is open and the button is enabled, a tick does nothing and the next one,
      // 20 ms later, looks again.
      if (lFind == nullptr || !lFind->isEnabled()) return;
      // Stopped first, so that no further tick can list or draw the dialog a second time.
      // deleteLater puts off the deletion because the timer is still emitting its signal.
      lPoll->stop();
      lPoll->deleteLater();
      if (aArguments.mSheet.mList) PrintFinder(lDialog);
      if (!aArguments.mSheet.mPng.empty()) lDrawn = qvp::ui::RenderToPng(lDialog, aArguments.mSheet.mPng);
      // Ends the dialog and lets SelectDevice return, so it has to come after the listing and the
      // drawing.
      lDialog->reject();
    });
    // Has to start before SelectDevice, whose event loop delivers the ticks.
    lPoll->start(20);
  }
  QvDeviceFinder lFinder;
  QvDeviceFinder::DeviceEntry lEntry;
  const QvResult lResult = lFinder.SelectDevice(lEntry, nullptr, nullptr);
  // Closing with Cancel keeps this success status; only a finder that did not run changes it. A
  // picture that could not be written is reported on standard error without changing it.
  int lStatus = qv_program_options::kSuccess;
  if (lResult == QV_RESULT_OK) {
    std::printf("mode %u, adapter %s, IP %s, MAC %s, name %s\n", static_cast<unsigned>(lEntry.mMode),
                lEntry.mAdapterID.GetIdentifier().c_str(), lEntry.mIPAddress.c_str(),
                lEntry.mMACAddress.c_str(), lEntry.mName.c_str());
  } else if (lResult == QV_RESULT_NOT_FOUND) {
    // The dialog ended without a device chosen: closed with Cancel, by the user or after the listing.
    std::printf("no device chosen: the dialog was closed with Cancel%s\n",
                aArguments.mSheet.mList || !aArguments.mSheet.mPng.empty()
                    ? " once it was listed or drawn"
                    : "; choose a device and press OK to connect to it");
  } else {
    std::fprintf(stderr, "qv-device-dialog: the device finder did not run: %s\n",
                 example_program::Failure(lFinder, lResult).c_str());
    lStatus = qv_program_options::kFailure;
  }
  if (!lDrawn)
    std::fprintf(stderr, "qv-device-dialog: %s\n",
                 qv_program_options::CannotWrite(aArguments.mSheet.mPng).c_str());
  return lStatus;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments lArguments;
  if (const int lStatus = example_program::ParseInto(argc, argv, kProgram, ParseArguments, lArguments);
      lStatus >= 0)
    return lStatus;
  // Comes before anything that creates the Qt application, because Qt reads QT_QPA_PLATFORM when
  // the application is constructed.
  if (!sheet_listing::DisplayForSheet(lArguments.mSheet, kProgram.mName)) return 1;
  if (lArguments.mFinder) return RunFinder(lArguments);

  QvConfig lConfig;
  QvDevice lDevice;
  QvResult lResult = example_program::AddDeviceAt(lConfig, lArguments.mAddress);
  if (lResult != QV_RESULT_OK) {
    // The message comes from lConfig, since the device has not been involved yet.
    std::fprintf(stderr, "qv-device-dialog: %s\n", ErrorText(lConfig).c_str());
    return 1;
  }
  const qv_program_options::Stopwatch lConnecting;
  if (const QvResult lConnected = lDevice.Connect(lConfig, 0); lConnected != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-device-dialog: %s\n",
                 example_program::ConnectFailure(lConfig, lConnecting, lArguments.mAddress, lConnected,
                                                 example_program::Failure(lDevice, lConnected))
                     .c_str());
    return 1;
  }

  sheet_listing::ShowSteeredDialog(lDevice, lArguments.mSheet, "qv-device-dialog");
  // The dialog works on the open connection, so disconnecting waits until it has returned.
  lDevice.Disconnect();
  return 0;
}
