// qv-dshow-host: what a video application does with a capture source, without a graph of its own.
//   qv-dshow-host [--bits 24|32] [--check WxHxB] [--frames N [--out DIR]] [--page --png FILE]
// Finds the first filter of the video input category in the class registry, creates it and lists
// its pins; --bits negotiates that type on every pin; --check asks each pin about one type; --frames
// runs the filter for N samples per pin (each written to DIR/pin<I>_<NNNN>.raw with --out); --page
// renders the filter's property page into a PNG file. Exit status 0, 1 with the failure's text, 2 for
// bad arguments.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/error_info.h>
#include <qvp/ui/application.h>

#include "DShowBase.h"
#include "QvProgramOptions.h"

using dsbase::HRESULT;
using qvp::com::S_OK;

namespace {

// The starting values mean that an option was not given. For the frames that is -1, because 0 is a
// valid request: it negotiates the types without running the filter.
struct HostOptions {
  int mBits = 0;
  bool mCheck = false;
  int32_t mCheckWidth = 0, mCheckHeight = 0;
  int mCheckBits = 0;
  long mFrames = -1;
  std::string mOut;
  bool mPage = false;
  std::string mPng;
};

const char kUsage[] =
    "usage: qv-dshow-host [--bits 24|32] [--check WxHxB] [--frames N [--out DIR]] [--page --png FILE]\n"
    "  stands in for a video application: creates the first filter of the video input category and\n"
    "  prints \"pins N\" and \"pin I <name>\"\n"
    "  --bits 24|32       negotiate that type on every pin\n"
    "  --check WxHxB      ask each pin about one type\n"
    "  --frames N         run the filter for N samples per pin; --out DIR writes each to a file\n"
    "  --page --png FILE  render the filter's property page into FILE\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 done, 1 with the failure's text, 2 for bad arguments\n";

// Tells the shared parser which options exist and which take a value; the values themselves are
// checked in ParseOptions.
const qv_program_options::Program kProgram{"qv-dshow-host",
                                           kUsage,
                                           {{"bits", true, 0, 1, "24 or 32"},
                                            {"check", true, 0, 1, "WxHxB"},
                                            {"frames", true, 0, 1, "0 to 100000"},
                                            {"out", true},
                                            {"page", false},
                                            {"png", true}}};

int Usage(const char* aWhy) { return qv_program_options::UsageError(kProgram.mName, aWhy); }

// Returns the exit status for a failure, so a caller can report and leave in one statement.
int Fail(const char* aWhat, HRESULT aResult) {
  fprintf(stderr, "qv-dshow-host: %s (0x%08X)\n", aWhat, uint32_t(aResult));
  return 1;
}

// Turns the parsed options into HostOptions, checking each value first and then the options that
// depend on each other. On false, aWhy holds the reason and aOptions may be partly filled, so it
// must not be used.
bool ParseOptions(const qv_program_options::Arguments& aGiven, HostOptions& aOptions, std::string& aWhy) {
  if (!aGiven.mOperands.empty()) {
    aWhy = "unexpected argument \"" + aGiven.mOperands[0] + "\"";
    return false;
  }
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lArg = lGiven.mName;
    const char* lArgument = lGiven.mValue.c_str();
    if (lArg == "--bits") {
      const std::string lValue = lArgument;
      if (lValue != "24" && lValue != "32") {
        aWhy = qv_program_options::InvalidValueText(kProgram, lGiven);
        return false;
      }
      aOptions.mBits = std::stoi(lValue);
    } else if (lArg == "--check") {
      char lEnd = 0;
      // The extra character catches trailing text: "640x480x24" yields 3 fields, "640x480x24a"
      // yields 4 and "640x480" only 2, so just the first passes.
      if (sscanf(lArgument, "%dx%dx%d%c", &aOptions.mCheckWidth, &aOptions.mCheckHeight, &aOptions.mCheckBits,
                 &lEnd) != 3) {
        aWhy = qv_program_options::InvalidValueText(kProgram, lGiven);
        return false;
      }
      aOptions.mCheck = true;
    } else if (lArg == "--frames") {
      char* lEnd = nullptr;
      aOptions.mFrames = strtol(lArgument, &lEnd, 10);
      // The empty text is tested apart because strtol leaves its end pointer at the terminator
      // there, as after a good number. "12a" stops at the letter, and a number too large for a
      // long is clamped and fails the upper limit.
      if (*lArgument == '\0' || *lEnd != '\0' || aOptions.mFrames < 0 || aOptions.mFrames > 100000) {
        aWhy = qv_program_options::InvalidValueText(kProgram, lGiven);
        return false;
      }
    } else if (lArg == "--out") {
      aOptions.mOut = lArgument;
    } else if (lArg == "--page") {
      aOptions.mPage = true;
    } else if (lArg == "--png") {
      aOptions.mPng = lArgument;
    }
  }
  // With --frames 0 the option passes, though no sample is then written.
  if (!aOptions.mOut.empty() && aOptions.mFrames < 0) {
    aWhy = "--out needs --frames";
    return false;
  }
  // True when exactly one of the two was given.
  if (aOptions.mPage != !aOptions.mPng.empty()) {
    aWhy = "--page and --png go together";
    return false;
  }
  return true;
}

// The type a downstream filter would propose for a W x H x B image.
dsbase::MediaType ProposedType(int32_t aWidth, int32_t aHeight, int aBits) {
  dsbase::MediaType lType;
  lType.majortype = dsbase::MEDIATYPE_Video;
  lType.subtype = aBits == 24 ? dsbase::MEDIASUBTYPE_RGB24 : dsbase::MEDIASUBTYPE_RGB32;
  lType.formattype = dsbase::FORMAT_VideoInfo;
  auto* lInfo = reinterpret_cast<dsbase::VideoInfo*>(lType.AllocFormat(sizeof(dsbase::VideoInfo)));
  lInfo->bmiHeader.biSize = sizeof(dsbase::BitmapInfoHeader);
  lInfo->bmiHeader.biWidth = aWidth;
  lInfo->bmiHeader.biHeight = aHeight;
  lInfo->bmiHeader.biPlanes = 1;
  lInfo->bmiHeader.biBitCount = uint16_t(aBits);
  // Widened before the negation, since a height given to --check may be negative. 640x-480x24
  // makes 480 rows of 1920 bytes, an image size of 921600.
  const int64_t lRows = aHeight < 0 ? -int64_t(aHeight) : aHeight;
  lInfo->bmiHeader.biSizeImage = uint32_t(dsbase::BitmapStride(aWidth, uint32_t(aBits)) * lRows);
  lType.lSampleSize = lInfo->bmiHeader.biSizeImage;
  return lType;
}

// Lists the pins first, then does what was asked in a fixed order: check, negotiate, run, page. It
// returns the exit status, and the first failure skips the steps after it.
int RunHost(const HostOptions& aOptions) {
  const std::vector<dsbase::CategoryFilter> lFilters =
      dsbase::FiltersInCategory(dsbase::CLSID_VideoInputDeviceCategory);
  if (lFilters.empty()) return Fail("no filter in the video input category", qvp::com::REGDB_E_CLASSNOTREG);
  dsbase::SourceFilter* lFilter = nullptr;
  // Only the first filter found is used, even when the category holds more.
  HRESULT lResult = qvp::com::CoCreateInstance(lFilters[0].mClsid, nullptr, qvp::com::CLSCTX_INPROC_SERVER,
                                               dsbase::IID_IBaseFilter, reinterpret_cast<void**>(&lFilter));
  if (lResult != S_OK || lFilter == nullptr) {
    // The filter's own reason, when it left one (a configuration file it cannot read, a device that
    // does not answer).
    qvp::com::IErrorInfo* lInfo = nullptr;
    // Asked right after the failure, before another COM call can replace the error. The call hands
    // over a reference and the description is a string of the caller's own, so both are released
    // here.
    if (qvp::com::GetErrorInfo(0, &lInfo) == S_OK && lInfo != nullptr) {
      qvp::com::BSTR lText = nullptr;
      // Zeroed, so that it reads as empty when no description is given.
      char lDescription[1024] = {};
      if (lInfo->GetDescription(&lText) == S_OK && lText != nullptr) {
        QvAuto_StringToUtf8(lText, lDescription, sizeof(lDescription));
        QvAuto_FreeString(lText);
      }
      lInfo->Release();
      if (lDescription[0] != '\0') fprintf(stderr, "qv-dshow-host: %s\n", lDescription);
    }
    return Fail("the filter cannot be created", lResult);
  }
  // Releases the filter on each way out from here on, including the many early returns.
  struct Releaser {
    dsbase::SourceFilter* mFilter;
    ~Releaser() { mFilter->Release(); }
  } lRelease{lFilter};

  printf("pins %d\n", lFilter->GetPinCount());
  for (int i = 0; i < lFilter->GetPinCount(); ++i)
    printf("pin %d %s\n", i, lFilter->GetPin(i)->Name().c_str());

  // Asks without connecting, so the pins stay as they are, and a refusal is printed as an answer
  // and not treated as a failure.
  if (aOptions.mCheck) {
    const dsbase::MediaType lType =
        ProposedType(aOptions.mCheckWidth, aOptions.mCheckHeight, aOptions.mCheckBits);
    for (int i = 0; i < lFilter->GetPinCount(); ++i)
      printf("check %d %s\n", i, lFilter->GetPin(i)->CheckMediaType(&lType) == S_OK ? "accepted" : "refused");
  }

  // Running needs connected pins, so --frames negotiates too. Without --bits the type at index 0
  // is taken, the same as for 32.
  if (aOptions.mBits != 0 || aOptions.mFrames >= 0) {
    for (int i = 0; i < lFilter->GetPinCount(); ++i) {
      dsbase::SourceStream& lPin = *lFilter->GetPin(i);
      dsbase::MediaType lType;
      lResult = lPin.GetMediaType(aOptions.mBits == 24 ? 1 : 0, &lType);
      if (lResult != S_OK) return Fail("the pin offers no type", lResult);
      lResult = lPin.Connect(&lType);
      if (lResult != S_OK) return Fail("the pin refuses its type", lResult);
      // Read back from the pin after the connection, so the line shows the type in force.
      const dsbase::BitmapInfoHeader& lHeader = lPin.ConnectionType().Video()->bmiHeader;
      printf("type %d %dx%dx%d %u\n", i, lHeader.biWidth, lHeader.biHeight, lHeader.biBitCount,
             lHeader.biSizeImage);
    }
  }

  // A count of 0 ends here, with the types already negotiated.
  if (aOptions.mFrames > 0) {
    // Guards the counts and the two results, as the pins may deliver from different threads.
    std::mutex lLock;
    std::vector<long> lCounts(size_t(lFilter->GetPinCount()), 0);
    HRESULT lStreamResult = S_OK;
    bool lWriteFailed = false;
    dsbase::SampleSink lSink;
    lSink.mDeliver = [&](int aPin, dsbase::MediaSample& aSample) -> HRESULT {
      std::lock_guard<std::mutex> lGuard(lLock);
      // Takes the number before raising it, so the first sample of a pin is 0.
      const long lIndex = lCounts[size_t(aPin)]++;
      dsbase::REFERENCE_TIME lStart = 0, lStop = 0;
      aSample.GetTime(&lStart, &lStop);
      printf("sample %d %" PRId64 " %" PRId64 " %u %d\n", aPin, lStart, lStop, aSample.GetActualDataLength(),
             aSample.IsSyncPoint() ? 1 : 0);
      if (!aOptions.mOut.empty()) {
        char lName[64];
        // Sample 12 of pin 1 goes to pin1_0012.raw. The four digits are a minimum, so sample 10000
        // gets five.
        snprintf(lName, sizeof(lName), "/pin%d_%04ld.raw", aPin, lIndex);
        std::ofstream lFile(aOptions.mOut + lName, std::ios::binary | std::ios::trunc);
        lFile.write(reinterpret_cast<const char*>(aSample.GetPointer()), aSample.GetActualDataLength());
        if (!lFile.good()) lWriteFailed = true;
      }
      // S_FALSE asks the pin to stop. With --frames 3 the third sample raises the count to 3 and
      // ends that pin. The write failure is shared, so it ends the other pins at their next
      // sample.
      return lCounts[size_t(aPin)] >= aOptions.mFrames || lWriteFailed ? qvp::com::S_FALSE : S_OK;
    };
    lSink.mEndOfStream = [&](int, HRESULT aResult) {
      std::lock_guard<std::mutex> lGuard(lLock);
      // When several streams fail, the last one to report is kept.
      if (aResult != S_OK) lStreamResult = aResult;
    };
    lResult = lFilter->Run(&lSink);
    if (lResult != S_OK) return Fail("the filter does not run", lResult);
    // Waits before stopping, because a stop first could cut off pins that have not reached their
    // count.
    lFilter->WaitForPins();
    lFilter->Stop();
    // The sample lines are pushed out before an error goes to the other stream, which keeps them
    // in order when both end in one place.
    fflush(stdout);
    if (lWriteFailed) return Fail("a sample cannot be written", qvp::com::E_FAIL);
    if (lStreamResult != S_OK) return Fail("a stream ended with an error", lStreamResult);
  }

  if (aOptions.mPage) {
    // The user interface is set up only for the page, so the other options work without a display.
    if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady)
      return Fail("no user interface", qvp::com::E_FAIL);
    dsbase::ISpecifyPropertyPages* lSpecify = nullptr;
    lResult = lFilter->QueryInterface(dsbase::IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&lSpecify));
    if (lResult != S_OK) return Fail("the filter has no pages", lResult);
    dsbase::CAUUID lPages;
    lResult = lSpecify->GetPages(&lPages);
    // Released before the result is tested, so that neither way out keeps the reference.
    lSpecify->Release();
    if (lResult != S_OK || lPages.cElems == 0) return Fail("the filter has no pages", lResult);
    // Copied out first, because the array belongs to the caller and is freed on the next line.
    const dsbase::CLSID lPageClass = lPages.pElems[0];
    qvp::com::CoTaskMemFree(lPages.pElems);
    dsbase::IPropertyPage* lPage = nullptr;
    lResult = qvp::com::CoCreateInstance(lPageClass, nullptr, qvp::com::CLSCTX_INPROC_SERVER,
                                         dsbase::IPropertyPage::IID_, reinterpret_cast<void**>(&lPage));
    if (lResult != S_OK || lPage == nullptr) return Fail("the page cannot be created", lResult);
    qvp::com::IUnknown* lObject = lFilter;
    // The page gets its filter before it is activated, as it has nothing to show without one.
    lResult = lPage->SetObjects(1, &lObject);
    if (lResult == S_OK) lResult = lPage->Activate(nullptr);
    // Rendered while the page is active, and its outcome kept, since the window is not to be used
    // after the deactivation.
    const bool lWritten = lResult == S_OK && qvp::ui::RenderToPng(lPage->PageWindow(), aOptions.mPng);
    lPage->Deactivate();
    // Setting no objects makes the page let go of the filter. This runs even when the steps above
    // failed, and the results are tested only after the page is released.
    lPage->SetObjects(0, nullptr);
    lPage->Release();
    if (lResult != S_OK) return Fail("the page cannot be shown", lResult);
    if (!lWritten) return Fail("the page cannot be written", qvp::com::E_FAIL);
    printf("page %s\n", aOptions.mPng.c_str());
  }
  return 0;
}

}  // namespace

int main(int aArgc, char** aArgv) {
  HostOptions lOptions;
  std::string lWhy;
  qv_program_options::Arguments lGiven;
  // A status of 0 or more means that the parser has finished the program's work or refused the
  // arguments; a negative one means to go on.
  if (const int lParsed = qv_program_options::Parse(aArgc, aArgv, kProgram, lGiven); lParsed >= 0)
    return lParsed;
  if (!ParseOptions(lGiven, lOptions, lWhy)) return Usage(lWhy.c_str());
  const int lStatus = RunHost(lOptions);
  fflush(stdout);
  return lStatus;
}
