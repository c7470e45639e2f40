// qv-camera-config: a connected grabber's configuration dialog, as a program shows it with
// QvGrabber::ShowDialog: the grabber's pages and its device's; with --camera, the dialog of a camera of
// the registry made for the grabber (QvCameraInterface::ShowDialog), which adds the camera's pages.
// With --list or --png it prints or draws the sheet once it is shown and closes it as Cancel.
#include <cstdio>
#include <memory>
#include <string>

#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvErrorInfo.h"
#include "QvGrabber.h"
#include "sheet_listing.h"

namespace {

using sheet_listing::ErrorText;

const char kUsage[] =
    "usage: qv-camera-config --address A.B.C.D [--camera NAME] [--slave] [--list] [--png FILE] [--advanced]\n"
    "                        [--page N]\n"
    "  --address A.B.C.D  the device's IPv4 address\n"
    "  --camera NAME      show the dialog of this camera of the registry instead of the grabber's\n"
    "  --slave            connect without being the master of the device's data\n"
    "  --list             print the dialog's pages and rows, then close it as Cancel\n"
    "  --png FILE         draw the dialog into a PNG file, then close it as Cancel\n"
    "  --advanced         switch the dialog to its advanced view first\n"
    "  --page N           show page N first\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 once the dialog returned, 1 when connecting or making the camera failed, 2 for bad\n"
    "arguments\n";

// Its own options and the sheet's.
const qv_program_options::Program kProgram{"qv-camera-config", kUsage, [] {
                                             // The lambda joins two lists that a plain initializer
                                             // could not: this program's three options and those
                                             // that sheet_listing declares for the sheet. The flag
                                             // tells whether an option takes a value. An option
                                             // added here also needs a branch in ParseArguments.
                                             std::vector<qv_program_options::Option> lOptions = {
                                                 {"address", true}, {"camera", true}, {"slave", false}};
                                             lOptions.insert(lOptions.end(),
                                                             sheet_listing::kSheetOptions.begin(),
                                                             sheet_listing::kSheetOptions.end());
                                             return lOptions;
                                           }()};

struct Arguments {
  std::string mAddress;
  // Empty means that no camera was named, and main then shows the grabber's own dialog.
  std::string mCamera;
  bool mSlave = false;
  sheet_listing::SheetOptions mSheet;
};

// The result is always false, so a parser can report and give up in one return statement.
bool Fail(const std::string& aText) {
  std::fprintf(stderr, "qv-camera-config: %s\n", aText.c_str());
  return false;
}

bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    std::string lError;
    // Either helper returns true when the option is its own, whether or not the value was good; a
    // text in lError marks a bad value. The address helper is asked only if the sheet's did not
    // take the option.
    if (sheet_listing::ParseSheetOption(lGiven, aArguments.mSheet, lError) ||
        sheet_listing::ParseAddressOption(lGiven, aArguments.mAddress, lError)) {
      if (!lError.empty()) return Fail(lError);
    } else if (lGiven.mName == "--slave") {
      aArguments.mSlave = true;
    } else if (lGiven.mName == "--camera") {
      aArguments.mCamera = lGiven.mValue;
      // An empty name has to be refused here, because main would take it for a missing --camera
      // and show the wrong dialog.
      if (aArguments.mCamera.empty())
        return Fail(qv_program_options::InvalidValueText(lGiven.mName, lGiven.mValue, "a camera's name"));
    }
  }
  // This waits until the loop is done, since the options may come in any order.
  if (aArguments.mAddress.empty()) return Fail("--address is needed");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments lArguments;
  // A status of 0 or more ends the program with that exit code; a negative one means that
  // lArguments is filled and the work can begin.
  if (const int lStatus = example_program::ParseInto(argc, argv, kProgram, ParseArguments, lArguments);
      lStatus >= 0)
    return lStatus;
  // Checked before anything is connected, so a sheet that cannot be shown leaves the device alone.
  if (!sheet_listing::DisplayForSheet(lArguments.mSheet, kProgram.mName)) return 1;

  QvConfig lConfig;
  // Every channel of the device: a decoder module shows the extensions of each.
  QvGrabber lGrabber(true, 0);
  QvResult lResult = example_program::AddDeviceAt(lConfig, lArguments.mAddress);
  // Only --slave touches this parameter; otherwise the configuration keeps its own setting. It is
  // skipped when adding the device failed, so the one check below reports the first failure of the
  // two.
  if (lResult == QV_RESULT_OK && lArguments.mSlave)
    lResult = lConfig.SetParameter(QvString("Data Sending Mode Master"), false);
  if (lResult != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-camera-config: %s\n", ErrorText(lConfig).c_str());
    return 1;
  }
  // Started right before Connect, so that ConnectFailure is given the time of the attempt alone.
  const qv_program_options::Stopwatch lConnecting;
  if (const QvResult lConnected = lGrabber.Connect(lConfig, 0); lConnected != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-camera-config: %s\n",
                 example_program::ConnectFailure(lConfig, lConnecting, lArguments.mAddress, lConnected,
                                                 example_program::Failure(lGrabber, lConnected))
                     .c_str());
    return 1;
  }

  // The camera, when one is named, belongs to this program and goes before the grabber disconnects.
  std::unique_ptr<QvCameraInterface> lCamera;
  if (!lArguments.mCamera.empty()) {
    // The registry lives only in this block, so its error text has to be read before the block
    // ends. The camera outlives it.
    QvCameraRegistry lRegistry;
    QvCameraInterface* lMade = nullptr;
    if (lRegistry.CreateCamera(QvString(lArguments.mCamera.c_str()), &lMade, &lGrabber) != QV_RESULT_OK) {
      std::fprintf(stderr, "qv-camera-config: no camera \"%s\": %s\n", lArguments.mCamera.c_str(),
                   ErrorText(lRegistry).c_str());
      // The grabber is already connected at this point, so this early exit has to disconnect it as
      // the normal end does.
      lGrabber.Disconnect();
      return 1;
    }
    // From here the pointer owns the camera, which was made with the address of lGrabber and
    // therefore must not outlive it.
    lCamera.reset(lMade);
  }

  if (lCamera != nullptr)
    sheet_listing::ShowSteeredDialog(*lCamera, lArguments.mSheet, "qv-camera-config");
  else
    sheet_listing::ShowSteeredDialog(lGrabber, lArguments.mSheet, "qv-camera-config");
  // Without this reset the camera would live until main returns, which is after the Disconnect
  // below.
  lCamera.reset();
  lGrabber.Disconnect();
  return 0;
}
