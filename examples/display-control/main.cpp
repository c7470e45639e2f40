// qv-display-control: the display control in a window, as a form holds it. The control, created by its
// ProgID, fills the window's 400 x 300 client area at run time or design time; it can be initialised,
// opened on a grid of sub-displays and fed a simulated device's live images, and the window's client
// area written as a PNG file.
//   qv-display-control [--mode run|design] [--dialog-based] [--init [--grid CxR]]
//                      [--address A.B.C.D [--frames N]] [--png FILE]
// Exit status: 0, 1 with the failure's text when a call fails, 2 for bad arguments.
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QvAutoScript.h"
#include "QvProgramOptions.h"
#include "example_program.h"
#include "QvConfig.h"
#include "QvDispComp.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "qvp/com/auto.h"
#include "qvp/com/creation.h"
#include "qvp/com/handles.h"
#include "qvp/com/registry.h"
#include "qvp/com/variant.h"
#include "qvp/ui/application.h"

using namespace qvp::com;
using namespace qvauto::script;

namespace {

// Puts the display control in a Qt window and drives it by calls made by name, as an automation
// container does. main turns the command line into Options, sees to a display and a Qt
// application, and hands over to Run. Run creates the control, parents its widget to the window
// and makes the calls in a fixed order: DialogBased, Initialize, OpenEx2. With an address,
// ShowLive then fills one image buffer from a grabber and lets the control reach it through a
// registered token. Once the widget is in place, the first failure sets status 1 and the steps
// after it are skipped, but the control is still taken out of the window and released.
struct Options {
  bool mDesign = false;
  bool mDialogBased = false;
  bool mInit = false;
  // Both stay 0 unless --grid was given; TakeValue refuses a 0 from the user, so 0 columns tells
  // Parse and Run that no grid was asked for.
  unsigned mColumns = 0, mRows = 0;
  std::string mAddress;
  // Read by ShowLive alone, so --frames without --address is accepted and changes nothing.
  unsigned mFrames = 30;
  std::string mPng;
};

const char kUsage[] =
    "usage: qv-display-control [--mode run|design] [--dialog-based] [--init [--grid CxR]]\n"
    "                          [--address A.B.C.D [--frames N]] [--png FILE]\n"
    "  --mode run|design  the container's ambient user mode (default run)\n"
    "  --dialog-based     the control sits in a dialog rather than a plain window\n"
    "  --init             call Initialize; --grid CxR then opens that many sub-displays (OpenEx2)\n"
    "  --address A.B.C.D  grab the device's channel 0 and show it in every sub-display until N frames\n"
    "                     (--frames, 30 by default) have been shown (needs --init)\n"
    "  --png FILE         write the client area and end; otherwise the window stays until closed\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when done, 1 with the failure's text when a call fails, 2 for bad arguments\n";

const qv_program_options::Program kProgram{"qv-display-control",
                                           kUsage,
                                           {{"mode", true, 0, 1, "run or design"},
                                            {"dialog-based", false},
                                            {"init", false},
                                            {"grid", true, 0, 1, "CxR, each at least 1, at most 64 cells"},
                                            {"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"frames", true, 0, 1, "a number above 0"},
                                            {"png", true}}};

// Whether the value of the option aName is taken, into aOptions.
bool TakeValue(const std::string& aName, const char* aValue, Options* aOptions) {
  // Catches text left after the numbers: the extra %c makes sscanf count one item more. "2x3"
  // gives 2 and is taken, "2x3a" gives 3 and is refused.
  char lRest = 0;
  if (aName == "--mode") {
    aOptions->mDesign = std::strcmp(aValue, "design") == 0;
    // A word that is neither design nor run has left mDesign false by now, so the second
    // comparison is what refuses it.
    return aOptions->mDesign || std::strcmp(aValue, "run") == 0;
  }
  if (aName == "--dialog-based") {
    aOptions->mDialogBased = true;
  } else if (aName == "--init") {
    aOptions->mInit = true;
  } else if (aName == "--grid") {
    return std::sscanf(aValue, "%ux%u%c", &aOptions->mColumns, &aOptions->mRows, &lRest) == 2 &&
           aOptions->mColumns >= 1 && aOptions->mRows >= 1 && aOptions->mColumns * aOptions->mRows <= 64;
  } else if (aName == "--address") {
    // Checked here, so that a mistyped address is refused rather than reaching some other host.
    aOptions->mAddress = aValue;
    // aOptions already holds the text when this is false; main ends on a refusal, so the refused
    // value goes no further.
    return qv_program_options::IsDeviceAddress(aValue);
  } else if (aName == "--frames") {
    return std::sscanf(aValue, "%u%c", &aOptions->mFrames, &lRest) == 1 && aOptions->mFrames >= 1;
  } else if (aName == "--png") {
    aOptions->mPng = aValue;
  }
  // Reached by the flags and --png, whose values need no check. A name without a branch above
  // would be taken silently too, so an option added to kProgram needs its own branch.
  return true;
}

// false with the reason on stderr for anything it cannot take.
bool Parse(const qv_program_options::Arguments& aGiven, Options* aOptions) {
  if (!qv_program_options::NoOperands(kProgram.mName, aGiven)) return false;
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    if (!TakeValue(lGiven.mName, lGiven.mValue.c_str(), aOptions))
      return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  // A grid and live images need a display.
  if ((aOptions->mColumns != 0 || !aOptions->mAddress.empty()) && !aOptions->mInit) {
    // Tested after the loop and not in TakeValue, so that --init may also follow --grid or
    // --address on the command line.
    std::fprintf(stderr, "qv-display-control: --grid and --address go with --init\n");
    return false;
  }
  return true;
}

// Returns 1, so that a caller reports the failure and gets its exit status in one statement.
int Failed(const char* aWhat, HRESULT aResult) {
  std::fprintf(stderr, "qv-display-control: %s failed (0x%08X): %s\n", aWhat, static_cast<unsigned>(aResult),
               ErrorText().c_str());
  return 1;
}

// Live images: a grabber fills one image buffer, which the display threads of every sub-display read
// (each frame shows on one of them) until aFrames have been shown.
int ShowLive(IDispatch* aControl, const Options& aOptions, unsigned aSubDisplays) {
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  // The square brackets mark the address as a numeric one.
  lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + aOptions.mAddress + "]").c_str());
  QvGrabber lGrabber(false, 0);
  const qv_program_options::Stopwatch lConnecting;
  if (const QvResult lResult = lGrabber.Connect(lConfig, 0); lResult != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-display-control: %s\n",
                 example_program::ConnectFailure(lConfig, lConnecting, aOptions.mAddress, lResult,
                                                 example_program::Failure(lGrabber, lResult))
                     .c_str());
    return 1;
  }
  // The size comes from the connected grabber, so this has to stay after Connect.
  QvImageBuffer lImages(lGrabber.GetSizeX(), lGrabber.GetSizeY(), GRAYSCALE_8);
  lImages.SetQueueSize(8);
  // The control is called with automation values, so it gets this token as a long in place of a
  // C++ pointer. The token has to stay registered for as long as a sub-display may use the buffer.
  const uint32_t lToken = RegisterHandle(&lImages, nullptr);
  int lExit = 0;
  std::vector<ComPtr<IDispatch>> lMonitors;
  // Every sub-display gets the same token and its own index; a 2x2 grid uses 0 to 3. All are
  // started before StartGrabbing, so that they are set up when the first image arrives.
  for (unsigned lSub = 0; lSub < aSubDisplays && lExit == 0; ++lSub) {
    if (HRESULT lResult =
            Call(aControl, "StartDisplayingEx2", DISPATCH_METHOD,
                 {ArgLong(static_cast<int32_t>(lToken)), ArgLong(static_cast<int32_t>(lSub)), ArgLong(0)});
        FAILED(lResult)) {
      lExit = Failed("StartDisplayingEx2", lResult);
      break;
    }
    VARIANT lMonitor{};
    if (HRESULT lResult =
            Call(aControl, "PerformanceMonitorEx", DISPATCH_PROPERTYGET, {ArgLong(int32_t(lSub))}, &lMonitor);
        FAILED(lResult)) {
      lExit = Failed("PerformanceMonitorEx", lResult);
      break;
    }
    ComPtr<IDispatch> lCounter;
    // The counter takes its own reference here, before VariantClear drops the one the variant
    // holds. A monitor without IDispatch stays null and is skipped when the frames are counted.
    lMonitor.punkVal->QueryInterface(IID_IDispatch, lCounter.ReceiveVoid());
    VariantClear(&lMonitor);
    lMonitors.push_back(lCounter);
  }
  const QvChannel lChannel(0, QvString());
  // Not tried when a sub-display failed to start; in either case control goes on to the clean-up
  // below instead of returning.
  if (lExit == 0 && lGrabber.StartGrabbing(lChannel, lImages, 0) != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-display-control: StartGrabbing failed\n");
    lExit = 1;
  }
  if (lExit == 0) {
    // The frames shown so far, counted by the sub-displays' monitors; at most 30 s.
    QElapsedTimer lClock;
    lClock.start();
    unsigned lShown = 0;
    while (lShown < aOptions.mFrames && lClock.elapsed() < 30000) {
      // This loop keeps the window's thread busy, so the events have to be run here for the window
      // to paint while the frames come in.
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      // ImageCount is a running total, so the sum starts afresh on each pass; adding to the last
      // sum would count frames twice. Four monitors at 8, 7, 8 and 7 make 30, which meets the
      // default.
      lShown = 0;
      for (const ComPtr<IDispatch>& lCounter : lMonitors) {
        VARIANT lCount{};
        if (lCounter && SUCCEEDED(Call(lCounter.Get(), "ImageCount", DISPATCH_PROPERTYGET, {}, &lCount)))
          lShown += static_cast<unsigned>(lCount.lVal);
      }
    }
    lGrabber.StopGrabbing(lChannel);
    std::printf("%u frames shown\n", lShown);
    // Running out of time short of the frames asked for is a failure, though the count is printed
    // first.
    if (lShown < aOptions.mFrames) lExit = 1;
  }
  // Reached after success and failure alike. The results are ignored, so that the clean-up runs to
  // its end and lExit keeps the first failure. The displays stop first, then the grabber lets go,
  // and the token is released last, while lImages still exists.
  Call(aControl, "StopDisplaying", DISPATCH_METHOD);
  for (unsigned lSub = 0; lSub < aSubDisplays; ++lSub)
    Call(aControl, "StopDisplayingEx", DISPATCH_METHOD, {ArgLong(int32_t(lSub))});
  lGrabber.Disconnect();
  ReleaseHandle(lToken);
  return lExit;
}

// Until the widget is in the window a failure returns at once; from there on lExit carries the
// status, and every path has to reach the release at the end.
int Run(const Options& aOptions) {
  QWidget lWindow;
  lWindow.setWindowTitle("qv-display-control");
  lWindow.resize(400, 300);
  // The ambient user mode travels as a dynamic property of the parent window, true for run mode.
  // It is set before the control's widget gets this window as its parent.
  lWindow.setProperty("UserMode", !aOptions.mDesign);
  CLSID lClsid{};
  if (HRESULT lResult = CLSIDFromProgID("QVDISPCOMP.QvDisplay.1", &lClsid); FAILED(lResult))
    return Failed("CLSIDFromProgID", lResult);
  ComPtr<IDispatch> lControl;
  if (HRESULT lResult =
          CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, lControl.ReceiveVoid());
      FAILED(lResult))
    return Failed("CoCreateInstance", lResult);
  // IDispatch serves the calls by name; this second interface gives the QWidget behind the
  // control, which is what can be placed in a window.
  ComPtr<qvdisp::IQvControlWidget> lSite;
  if (HRESULT lResult = lControl->QueryInterface(qvdisp::IID_IQvControlWidget, lSite.ReceiveVoid());
      FAILED(lResult))
    return Failed("QueryInterface", lResult);
  QWidget* lWidget = lSite->Widget();
  // The window now owns the widget as a child and would delete it in its destructor, which is why
  // the parent is taken away again at the end.
  lWidget->setParent(&lWindow);
  lWidget->setGeometry(0, 0, 400, 300);
  // Shown once the widget is a child, because show() brings up the children too; a widget added to
  // a visible window would need a show() of its own.
  lWindow.show();
  int lExit = 0;
  // Does nothing once a call has failed, so the calls below can follow each other without checks
  // and the first failure is the one reported.
  auto lStep = [&](const char* aName, uint16_t aKind, std::vector<VARIANT> aArgs) {
    if (lExit != 0) return;
    if (HRESULT lResult = Call(lControl.Get(), aName, aKind, std::move(aArgs)); FAILED(lResult))
      lExit = Failed(aName, lResult);
  };
  // Put ahead of Initialize, so that the property is already set when the control initialises.
  if (aOptions.mDialogBased) lStep("DialogBased", DISPATCH_PROPERTYPUT, {ArgBool(true)});
  // VARIANT{} is all zero and so of type VT_EMPTY: the argument is passed but carries no value.
  if (aOptions.mInit) lStep("Initialize", DISPATCH_METHOD, {VARIANT{}});
  // 0 without a grid; 3x2 gives 6, which ShowLive counts as sub-displays 0 to 5.
  unsigned lSubDisplays = aOptions.mColumns * aOptions.mRows;
  if (aOptions.mColumns != 0)
    lStep("OpenEx2", DISPATCH_METHOD,
          {ArgLong(int32_t(aOptions.mColumns)), ArgLong(int32_t(aOptions.mRows)), ArgBool(false)});
  if (lExit == 0 && !aOptions.mAddress.empty()) {
    if (lSubDisplays == 0) {
      // Live images need a sub-display to show them, so without --grid a single one is opened.
      lStep("OpenEx2", DISPATCH_METHOD, {ArgLong(1), ArgLong(1), ArgBool(false)});
      lSubDisplays = 1;
    }
    if (lExit == 0) lExit = ShowLive(lControl.Get(), aOptions, lSubDisplays);
  }
  if (lExit == 0 && !aOptions.mPng.empty()) {
    // Handling one event can post others, such as paint requests, so a few passes are made before
    // the picture is taken.
    for (int lPass = 0; lPass < 3; ++lPass) QApplication::processEvents();
    if (!qvp::ui::RenderToPng(&lWindow, aOptions.mPng)) {
      std::fprintf(stderr, "qv-display-control: %s\n",
                   qv_program_options::CannotWrite(aOptions.mPng).c_str());
      lExit = 1;
    }
  } else if (lExit == 0) {
    // Without --png the window stays until it is closed, also after live images have ended well.
    QApplication::exec();
  }
  // The container gives its references back, then the window goes.
  lWidget->setParent(nullptr);
  // Both references go while lWindow is still alive.
  lSite = nullptr;
  lControl = nullptr;
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  Options lOptions;
  qv_program_options::Arguments lGiven;
  // A status of 0 or more ends the program here; a negative one means go on.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  if (!Parse(lGiven, &lOptions)) {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram.mName);
    return qv_program_options::kUsageError;
  }
  // Asked before the application is made, because QApplication ends the process itself when it
  // cannot start its platform plugin.
  if (!qvp::ui::RequireDisplay(kProgram.mName, "run it offscreen with QT_QPA_PLATFORM=offscreen")) return 1;
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    std::fprintf(stderr, "qv-display-control: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }
  return Run(lOptions);
}
