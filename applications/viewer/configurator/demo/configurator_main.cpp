// qv-configurator: runs the configurator bridge's operations, step by step, on a camera of the Orvex
// family behind a device: connects a grabber, creates the camera through the registry, installs a host
// without a display and prints one line per step, then whether each channel is grabbing. With steps
// of the user interface, the steps run inside a sheet of the configurator's pages, opened on the
// configurator page, and the sheet's state can be listed or drawn at the end.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/private_profile.h>
#include <qvp/ui/property_sheet.h>

#include "CameraLinkGigE.h"
#include "QvProgramOptions.h"
#include "CommonCntrl.h"
#include "ConfiguratorDialogs.h"
#include "ConfiguratorHost.h"
#include "ConfiguratorPage.h"
#include "ETDelayDlg.h"
#include "PulseGenDlg.h"
#include "PulseGenPage.h"
#include "MultiSlider.h"
#include "TabAOI.h"
#include "Terminal.h"
#include "TabExposure.h"
#include "TabIris.h"
#include "TabVidAmpl.h"
#include "TabStrobe.h"
#include "TabTrigger.h"
#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvChannel.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"

namespace {

// This text and the tables have to agree: a step's name stands here, in kProgram's option list and
// in ValidValue, and a step of the user interface in IsSheetStep as well. A name added in one
// place alone is either refused while parsing or run by the wrong function.
const char kUsage[] =
    "usage: qv-configurator --address A.B.C.D [--camera NAME] [--grab] STEP...\n"
    "  --address A.B.C.D  the device's IPv4 address\n"
    "  --camera NAME      the camera's registered name (default \"KVR-HT26--G\")\n"
    "  --grab             grab channel 0 continuously while the steps run\n"
    "steps, run in order, one line each:\n"
    "  --describe         \"description: TITLE\", then \"FIELD VALUE\" per field of the model's ranges\n"
    "  --get NAME         \"NAME = VALUE\" or \"NAME: error N\"\n"
    "  --set NAME=VALUE   \"set NAME: N\"\n"
    "  --hwindow L,W      the horizontal window from left L, W pixels wide: \"hwindow: N\"\n"
    "  --vwindow T,H      the vertical window from top T, H lines high: \"vwindow: N\"\n"
    "  --hmode M, --vmode M  the window modes: \"hmode: N\", \"vmode: N\"\n"
    "  --taps N           \"taps: N\"\n"
    "  --pixel-type BITS,bayer|gray,packed|normal  \"pixel-type: N\"\n"
    "  --pixel-format     \"pixel-format: N BITS bayer|gray packed|normal\"\n"
    "steps of the user interface (the sheet of the configurator's pages opens for them):\n"
    "  --page CAPTION     shows that page\n"
    "  --tab CAPTION      selects that tab of the configurator page\n"
    "  --click DLG:ID     clicks a button, check box or radio button (DLG: the window's class name)\n"
    "  --edit DLG:ID=TEXT types the text into an edit, then moves the focus away\n"
    "  --select DLG:ID=N  chooses item N of a list or tab row\n"
    "  --scroll DLG:ID=POS, --spin DLG:ID=+-N  drags a slider, steps an up-down control\n"
    "  --drag DLG:ID=I:V  drags marker I of a multi-marker slider to value V with the mouse\n"
    "  --type LINE        types a line into the console\n"
    "  --command ID       runs the main window's command 1175 (camera information) or 32779 (reset)\n"
    "  --list             at the end: pages, tabs, windows, controls (up-downs with their positions and\n"
    "                     ranges), sliders, timers, console (tab-separated)\n"
    "  --png FILE         at the end: draws the sheet into FILE\n"
    "  --profile FILE     keeps the profile's values in FILE from run to run (in memory without it)\n"
    "every modal dialog shown prints \"dialog NAME CAPTION\" and its controls and is answered with its\n"
    "default button; every message box prints \"message TEXT\".\n"
    "then \"grabbing: C yes|no\" per channel. Exit status: 0, 1 when connecting or the camera fails or a\n"
    "control is missing, disabled or hidden, 2 for bad arguments.\n"
    "  --help, --version  this text; the program's and the kit's version\n";

// The option list is built by a lambda called on the spot, when the program's globals are
// initialised, so main can hand the finished table to the parser. SayInvalidValue gets this same
// object, so a refused value is reported from the same table.
const qv_program_options::Program kProgram{"qv-configurator", kUsage, [] {
                                             std::vector<qv_program_options::Option> lOptions = {
                                                 {"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                                 {"camera", true, 0, 1, "a camera's registered name"},
                                                 {"grab", false},
                                                 {"describe", false},
                                                 {"pixel-format", false},
                                                 {"list", false},
                                                 {"profile", true, 0, 1, "a file name"},
                                                 {"png", true, 0, 1, "a file name"},
                                                 {"get", true, 0, 1, "a parameter's name"},
                                                 {"set", true, 0, 1, "NAME=VALUE"},
                                                 {"hwindow", true, 0, 1, "L,W"},
                                                 {"vwindow", true, 0, 1, "T,H"},
                                                 {"hmode", true, 0, 1, "a number"},
                                                 {"vmode", true, 0, 1, "a number"},
                                                 {"taps", true, 0, 1, "a number"},
                                                 {"pixel-type", true, 0, 1, "BITS,bayer|gray,packed|normal"}};
                                             // The steps run inside the sheet, each with its value.
                                             const std::pair<const char*, const char*> kSteps[] = {
                                                 {"page", nullptr},
                                                 {"tab", nullptr},
                                                 {"click", "DLG:ID"},
                                                 {"edit", "DLG:ID=TEXT"},
                                                 {"select", "DLG:ID=N"},
                                                 {"scroll", "DLG:ID=POS"},
                                                 {"spin", "DLG:ID=+N or DLG:ID=-N"},
                                                 {"type", nullptr},
                                                 {"command", "1175 or 32779"},
                                                 {"drag", "DLG:ID=I:V"}};
                                             // The sheet's steps share one shape of option and
                                             // differ in name and form. A null form goes with
                                             // page, tab and type, whose value ValidValue accepts
                                             // whatever it is.
                                             for (const auto& [lStep, lForm] : kSteps)
                                               lOptions.push_back({lStep, true, 0, 1, lForm});
                                             return lOptions;
                                           }()};

// A step as it was typed. The value stays text and is parsed a second time when the step runs;
// ValidValue has accepted it by then, so the later parses do not look at their results.
struct Step {
  std::string mKind;  // the option without its dashes
  std::string mValue;
};

// Filled by ParseArguments and only read after that. mSteps keeps the order of the command line,
// the options without a value included. An empty mAddress means that none was given, which
// ParseArguments refuses at its end.
struct Arguments {
  std::string mAddress;
  std::string mCamera = "KVR-HT26--G";
  bool mGrab = false;
  std::vector<Step> mSteps;
  bool mList = false;
  std::string mPng;
  // The profile's integers kept in this file from run to run; in memory without it.
  std::string mProfile;
  // Any step of the user interface, --list or --png.
  bool mSheet = false;
};

// Decides twice: in ParseArguments that a sheet has to open, and in SheetRun::RunSteps that the
// step goes to RunSheetStep and not to the bridge. A user interface step accepted by ValidValue
// but left out of this list would end in RunStep, whose last branch takes an unknown kind for
// --taps.
bool IsSheetStep(const std::string& aKind) {
  static const char* const kKinds[] = {"page",   "tab",  "click", "edit",    "select",
                                       "scroll", "spin", "type",  "command", "drag"};
  for (const char* lKind : kKinds)
    if (aKind == lKind) return true;
  return false;
}

// Takes plain decimal digits up to 4294967295 and writes aValue on success only, so a caller's
// default outlives a refused text. "4294967296", "12x" and the empty text are refused.
bool ParseNumber(const std::string& aText, uint32_t& aValue) {
  // strtoull by itself would skip leading blanks and accept a sign, turning "-1" into a huge
  // positive number. Asking for a digit first rules both out.
  if (aText.empty() || aText[0] < '0' || aText[0] > '9') return false;
  char* lEnd = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would make
  // a good number look bad.
  errno = 0;
  const unsigned long long lValue = strtoull(aText.c_str(), &lEnd, 10);
  // Three separate refusals: text left after the digits, a number too large for 64 bits, and one
  // that fits 64 bits but not 32.
  if (*lEnd != '\0' || errno != 0 || lValue > UINT32_MAX) return false;
  aValue = uint32_t(lValue);
  return true;
}

// Cuts at commas and keeps empty parts, so the callers can test the exact number of parts: "1,,2"
// gives three parts with an empty one in the middle, and the empty text gives one empty part.
// ParseNumber then refuses the empty ones.
std::vector<std::string> Split(const std::string& aText) {
  std::vector<std::string> lParts(1);
  for (char lChar : aText) {
    if (lChar == ',') {
      lParts.emplace_back();
    } else {
      lParts.back().push_back(lChar);
    }
  }
  return lParts;
}

// Needs exactly two numbers. aFirst may be written although the result is false: "10,x" leaves 10
// in it and aSecond untouched.
bool ParsePair(const std::string& aText, uint32_t& aFirst, uint32_t& aSecond) {
  const std::vector<std::string> lParts = Split(aText);
  return lParts.size() == 2 && ParseNumber(lParts[0], aFirst) && ParseNumber(lParts[1], aSecond);
}

struct PixelTypeValue {
  uint32_t mBits = 0;
  bool mBayer = false, mPacked = false;
};

// "12,bayer,packed" gives 12 bits with both marks set. The bits are written before the two words
// are looked at, so aValue counts only when the result is true. The limit of 64 also keeps
// RunStep's cast to int in range.
bool ParsePixelType(const std::string& aText, PixelTypeValue& aValue) {
  const std::vector<std::string> lParts = Split(aText);
  if (lParts.size() != 3 || !ParseNumber(lParts[0], aValue.mBits) || aValue.mBits > 64) return false;
  if (lParts[1] != "bayer" && lParts[1] != "gray") return false;
  if (lParts[2] != "packed" && lParts[2] != "normal") return false;
  aValue.mBayer = lParts[1] == "bayer";
  aValue.mPacked = lParts[2] == "packed";
  return true;
}

// Accepts four numbers of 0 to 255 with dots between them. Host names are refused, as ParseNumber
// takes digits only.
bool IsAddress(const std::string& aText) {
  uint32_t lParts = 0;
  std::string lPart;
  // Runs one position past the end, so that the last part is closed by the same code that closes
  // the others at a dot. A text ending in a dot therefore has an empty last part and is refused.
  for (size_t i = 0; i <= aText.size(); ++i) {
    if (i < aText.size() && aText[i] != '.') {
      lPart.push_back(aText[i]);
      continue;
    }
    uint32_t lValue = 0;
    // The length is tested besides the value because leading zeros do not change the number:
    // "0010" is 10 but has four digits. "010" passes and counts as decimal 10.
    if (!ParseNumber(lPart, lValue) || lValue > 255 || lPart.size() > 3) return false;
    lPart.clear();
    ++lParts;
  }
  return lParts == 4;
}

// Checks the form of a value while the arguments are parsed, before anything is connected. Whether
// a window, control or parameter of that name exists shows only when the step runs. A kind it does
// not know gives false, like a bad value; ParseArguments tells the two apart.
bool ValidValue(const std::string& aKind, const std::string& aValue) {
  uint32_t lFirst = 0, lSecond = 0;
  PixelTypeValue lType;
  if (aKind == "get") return !aValue.empty();
  // The name before the equals sign must not be empty, but the value may be: "NAME=" passes here,
  // and Set decides by the parameter's type what an empty text means.
  if (aKind == "set") return aValue.find('=') != std::string::npos && aValue.find('=') > 0;
  if (aKind == "hwindow" || aKind == "vwindow") return ParsePair(aValue, lFirst, lSecond);
  if (aKind == "hmode" || aKind == "vmode" || aKind == "taps") return ParseNumber(aValue, lFirst);
  if (aKind == "pixel-type") return ParsePixelType(aValue, lType);
  if (aKind == "page" || aKind == "tab" || aKind == "type") return true;
  if (aKind == "command") return aValue == "1175" || aValue == "32779";
  if (aKind == "click") {
    const size_t lColon = aValue.find(':');
    return lColon != std::string::npos && lColon > 0 && ParseNumber(aValue.substr(lColon + 1), lFirst);
  }
  if (aKind == "drag") {
    const size_t lColon = aValue.find(':');
    const size_t lEqual = aValue.find('=');
    // The colon between marker and value is searched from the equals sign on, since the first
    // colon belongs to DLG:ID. In "Dlg:12=0:55" the first colon is at 3, the equals sign at 6 and
    // the second colon at 8: control 12, marker 0, value 55.
    const size_t lMarker = lEqual == std::string::npos ? std::string::npos : aValue.find(':', lEqual);
    return lColon != std::string::npos && lColon > 0 && lEqual != std::string::npos && lEqual > lColon &&
           lMarker != std::string::npos &&
           ParseNumber(aValue.substr(lColon + 1, lEqual - lColon - 1), lFirst) &&
           ParseNumber(aValue.substr(lEqual + 1, lMarker - lEqual - 1), lSecond) &&
           ParseNumber(aValue.substr(lMarker + 1), lSecond);
  }
  if (aKind == "edit" || aKind == "select" || aKind == "scroll" || aKind == "spin") {
    const size_t lColon = aValue.find(':');
    const size_t lEqual = aValue.find('=');
    // Both finds stop at the first match, so the text of an edit may itself hold colons and equals
    // signs: "Dlg:5=a:b=c" is control 5 with the text "a:b=c". A colon that first comes after the
    // equals sign is refused, as no ID stands before it.
    if (lColon == std::string::npos || lColon == 0 || lEqual == std::string::npos || lEqual < lColon)
      return false;
    if (!ParseNumber(aValue.substr(lColon + 1, lEqual - lColon - 1), lFirst)) return false;
    const std::string lRest = aValue.substr(lEqual + 1);
    if (aKind == "select" || aKind == "scroll") return ParseNumber(lRest, lSecond);
    // The sign is required and cut off before ParseNumber, which takes no signs. It later picks
    // the arrow to press, and the digits say how often.
    if (aKind == "spin")
      return lRest.size() > 1 && (lRest[0] == '+' || lRest[0] == '-') &&
             ParseNumber(lRest.substr(1), lSecond);
    return true;
  }
  return false;
}

// Turns the parsed options into this program's arguments and stops at the first one it refuses,
// having printed the reason; main adds the hint about --help. The address is tested last, so that
// it may stand anywhere on the command line.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  if (!aGiven.mOperands.empty()) {
    fprintf(stderr, "qv-configurator: unexpected argument %s\n", aGiven.mOperands[0].c_str());
    return false;
  }
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    if (lOption == "--grab") {
      aArguments.mGrab = true;
      continue;
    }
    if (lOption == "--describe" || lOption == "--pixel-format") {
      // The two dashes are dropped here and for the other steps below, because ValidValue,
      // IsSheetStep and the functions running the steps compare names without them.
      aArguments.mSteps.push_back({lOption.substr(2), ""});
      continue;
    }
    if (lOption == "--list") {
      aArguments.mList = aArguments.mSheet = true;
      continue;
    }
    const std::string& lValue = lGiven.mValue;
    bool lGood = true;
    if (lOption == "--address") {
      aArguments.mAddress = lValue;
      lGood = IsAddress(lValue);
    } else if (lOption == "--camera") {
      aArguments.mCamera = lValue;
      lGood = !lValue.empty();
    } else if (lOption == "--profile") {
      aArguments.mProfile = lValue;
      lGood = !lValue.empty();
    } else if (lOption == "--png") {
      aArguments.mPng = lValue;
      aArguments.mSheet = true;
      lGood = !lValue.empty();
    } else {
      const std::string lKind = lOption.substr(2);
      lGood = ValidValue(lKind, lValue);
      // ValidValue says false both for a bad value and for an unknown kind. A kind named here was
      // recognised, so "--taps x" falls through to the message about an invalid value, while a
      // name found neither here nor in IsSheetStep is reported as an unknown option. A new bridge
      // step needs its name in this condition.
      if (!lGood && lKind != "get" && lKind != "set" && lKind != "hwindow" && lKind != "vwindow" &&
          lKind != "hmode" && lKind != "vmode" && lKind != "taps" && lKind != "pixel-type" &&
          !IsSheetStep(lKind)) {
        fprintf(stderr, "qv-configurator: unknown option %s\n", lOption.c_str());
        return false;
      }
      // The step is stored before lGood is tested. With a bad value the return below makes main
      // give up, so the list is never run.
      aArguments.mSteps.push_back({lKind, lValue});
      aArguments.mSheet = aArguments.mSheet || IsSheetStep(lKind);
    }
    if (!lGood) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  if (aArguments.mAddress.empty()) {
    fprintf(stderr, "qv-configurator: --address is needed\n");
    return false;
  }
  return true;
}

// Gives the text of the object's error record or, where that is empty, the bare number, such as
// "result 5". aObject has to be the one whose call failed, and it should be asked before another
// call is made on it.
std::string Message(const QvErrorInterface& aObject, QvResult aResult) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  if (lInfo.mMessage[0] != '\0') return lInfo.mMessage;
  return "result " + std::to_string(aResult);
}

// The demo's host: the camera and grabber of this program, no display, the changed mark and profile
// integers kept in memory.
class DemoHost : public ConfiguratorHost {
 public:
  // Creating the object installs it as the host, so it has to exist before the camera link or the
  // pages are used. The grabber is held by reference and must outlive it; Run declares the grabber
  // first for that.
  explicit DemoHost(QvGrabber& aGrabber) : mGrabber(aGrabber) { Install(this); }
  ~DemoHost() override {
    // Taken out as the host before the buffers are deleted, so that nobody can ask an installed
    // host for a buffer already gone.
    Install(nullptr);
    for (auto& lEntry : mBuffers) delete lEntry.second;
  }
  QvCameraInterface* GetCamera() const override { return mCamera; }
  QvGrabber& GetHostGrabber() const override { return mGrabber; }
  bool IsDisplaying(unsigned short) const override { return false; }
  QvResult StopDisplaying(unsigned short) override { return QV_RESULT_OK; }
  QvResult StartDisplaying(QvImageBuffer&, unsigned short, unsigned long) override { return QV_RESULT_OK; }
  QvResult SetRGBFilter(unsigned short, const QvRGBFilter&) override { return QV_RESULT_OK; }
  QvImageBuffer& GetImageBuffer(const QvChannel& aChannel) override {
    // The reference into the map makes a new channel's entry start as null and lets the next line
    // fill it in place. The buffer begins at 1 by 1 pixel, belongs to this host, and is the same
    // object at each later call for that channel ID.
    QvImageBuffer*& lBuffer = mBuffers[aChannel.GetID()];
    if (lBuffer == nullptr) lBuffer = new QvImageBuffer(1, 1, GRAYSCALE_8);
    return *lBuffer;
  }
  QvRGBFilter* GetRGBFilter() const override { return nullptr; }
  uint32_t GetDisplayFlags() const override { return 0; }
  void SetConfigurationChanged(bool aChanged) override { mChanged = aChanged; }
  bool IsConfigurationChanged() const override { return mChanged; }
  uint32_t GetProfileInteger(const char* aSection, const char* aEntry, int aDefault) const override {
    // Reading and writing choose the store by the same test, so a value written is found again. In
    // memory the key is section and entry joined by a slash. A negative value comes back as its
    // unsigned counterpart: a default of -1 is returned as 4294967295.
    if (!mProfileFile.empty())
      return uint32_t(qvp::GetPrivateProfileInt(aSection, aEntry, aDefault, mProfileFile));
    auto lFound = mProfile.find(std::string(aSection) + "/" + aEntry);
    return uint32_t(lFound != mProfile.end() ? lFound->second : aDefault);
  }
  bool WriteProfileInteger(const char* aSection, const char* aEntry, int aValue) override {
    if (!mProfileFile.empty())
      return qvp::WritePrivateProfileString(aSection, aEntry, std::to_string(aValue), mProfileFile);
    mProfile[std::string(aSection) + "/" + aEntry] = aValue;
    return true;
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return mPage; }

  // Borrowed pointers, null while there is nothing to point to. Run sets the camera and clears it
  // before the camera is destroyed; SheetRun::Run sets the page while its sheet is open.
  QvCameraInterface* mCamera = nullptr;
  QvExternalProgramPage* mPage = nullptr;
  std::string mProfileFile;

 private:
  QvGrabber& mGrabber;
  std::map<uint32_t, QvImageBuffer*> mBuffers;
  std::map<std::string, int> mProfile;
  bool mChanged = false;
};

void Describe(CameraLinkGigE& aLink) {
  const CameraDescription lRecord = aLink.GetCameraDescription();
  printf("description: %s\n", lRecord.title);
  // The fields are numbered from 1, and the last number is included. Fields not marked as float
  // are cut to whole numbers for printing.
  for (int i = 1; i <= CAMERA_DESCRIPTION_FIELDS; ++i) {
    const CameraDescriptionField& lField = GetCameraDescriptionField(i);
    const double lValue = GetCameraDescriptionValue(lRecord, i);
    if (lField.mFloat) {
      printf("%s %.1f\n", lField.mName, lValue);
    } else {
      printf("%s %d\n", lField.mName, int(lValue));
    }
  }
}

// Integers with a negative minimum are read and written as signed numbers.
bool IsSigned(QvCameraInterface& aCamera, const QvString& aName) {
  // A range that cannot be read counts as unsigned, so Get then reads the parameter as a uint32_t.
  int64_t lMin = 0, lMax = 0;
  return aCamera.GetParameterRange(aName, lMin, lMax) == QV_RESULT_OK && lMin < 0;
}

// Asks the camera for the parameter's type and then reads through the overload of GetParameter
// that fits it. The order of the branches matters: the signed case is a part of the integer case
// and has to be tried before it. A type that is neither bool, float nor integer is read as text.
void Get(CameraLinkGigE& aLink, QvCameraInterface& aCamera, const std::string& aName) {
  const QvString lName(aName.c_str());
  const uint32_t lType = aCamera.GetParameterType(lName);
  QvResult lResult = QV_RESULT_OK;
  char lText[64] = "";
  std::string lValue;
  if (lType == QV_PARAMETER_BOOL) {
    bool lBool = false;
    lResult = aLink.GetParameter(aName, lBool);
    lValue = lBool ? "TRUE" : "FALSE";
  } else if (QvParameterRepository::IsFloatingPoint(lType)) {
    float lFloat = 0;
    lResult = aLink.GetParameter(aName, lFloat);
    snprintf(lText, sizeof(lText), "%.2f", double(lFloat));
    lValue = lText;
  } else if (QvParameterRepository::IsInteger(lType) && IsSigned(aCamera, lName)) {
    int32_t lSigned = 0;
    lResult = aLink.GetParameter(aName, lSigned);
    lValue = std::to_string(lSigned);
  } else if (QvParameterRepository::IsInteger(lType)) {
    uint32_t lUnsigned = 0;
    lResult = aLink.GetParameter(aName, lUnsigned);
    lValue = std::to_string(lUnsigned);
  } else {
    QvString lString;
    lResult = aLink.GetParameter(aName, lString);
    lValue = lString.c_str();
  }
  // The value is printed only after a good result, since the branches above format their zero or
  // empty start value even when reading failed.
  if (lResult != QV_RESULT_OK) {
    printf("%s: error %u\n", aName.c_str(), unsigned(lResult));
  } else {
    printf("%s = %s\n", aName.c_str(), lValue.c_str());
  }
}

// Converts the text by the parameter's type, then calls the matching overload of SetParameter. A
// text that does not fit the type gives an invalid argument result without the link being asked to
// set anything.
QvResult Set(CameraLinkGigE& aLink, QvCameraInterface& aCamera, const std::string& aName,
             const std::string& aText) {
  const QvString lName(aName.c_str());
  const uint32_t lType = aCamera.GetParameterType(lName);
  char* lEnd = nullptr;
  if (lType == QV_PARAMETER_BOOL) {
    if (aText == "TRUE" || aText == "true" || aText == "1") return aLink.SetParameter(aName, true);
    if (aText == "FALSE" || aText == "false" || aText == "0") return aLink.SetParameter(aName, false);
    return QV_RESULT_INVALID_ARGUMENT;
  }
  if (QvParameterRepository::IsFloatingPoint(lType)) {
    const float lValue = strtof(aText.c_str(), &lEnd);
    // strtof leaves lEnd at the start of an empty text, where it already finds the closing zero,
    // so the test for trailing text alone would let an empty value pass as 0.
    if (aText.empty() || *lEnd != '\0') return QV_RESULT_INVALID_ARGUMENT;
    return aLink.SetParameter(aName, lValue);
  }
  if (QvParameterRepository::IsInteger(lType)) {
    errno = 0;
    const long long lValue = strtoll(aText.c_str(), &lEnd, 10);
    // The accepted range spans both integer overloads, from -2147483648 to 4294967295. The lines
    // below then choose by sign: -5 goes out as int32_t, while 3000000000, too large for that
    // type, goes out as uint32_t.
    if (aText.empty() || *lEnd != '\0' || errno != 0 || lValue < INT32_MIN || lValue > UINT32_MAX)
      return QV_RESULT_INVALID_ARGUMENT;
    if (lValue < 0) return aLink.SetParameter(aName, int32_t(lValue));
    return aLink.SetParameter(aName, uint32_t(lValue));
  }
  // Texts are the camera's to give, not to take.
  return QV_RESULT_NOT_SUPPORTED;
}

// Runs one bridge step and prints its line. Run calls it directly when no sheet is needed, and
// otherwise SheetRun calls it through its callback between the sheet's own steps. An error result
// is printed but changes neither the exit status nor the steps that follow.
void RunStep(const Step& aStep, CameraLinkGigE& aLink, QvCameraInterface& aCamera) {
  const std::string& lKind = aStep.mKind;
  uint32_t lFirst = 0, lSecond = 0;
  QvResult lResult = QV_RESULT_OK;
  if (lKind == "describe") {
    Describe(aLink);
  } else if (lKind == "get") {
    Get(aLink, aCamera, aStep.mValue);
  } else if (lKind == "set") {
    // Splits at the first equals sign, so the value may hold more of them: "A=B=C" sets A to
    // "B=C".
    const size_t lEqual = aStep.mValue.find('=');
    const std::string lName = aStep.mValue.substr(0, lEqual);
    lResult = Set(aLink, aCamera, lName, aStep.mValue.substr(lEqual + 1));
    printf("set %s: %u\n", lName.c_str(), unsigned(lResult));
  } else if (lKind == "pixel-format") {
    int lBits = 0;
    bool lBayer = false, lPacked = false;
    lResult = aLink.GetPixelFormat(lBits, lBayer, lPacked);
    printf("pixel-format: %u %d %s %s\n", unsigned(lResult), lBits, lBayer ? "bayer" : "gray",
           lPacked ? "packed" : "normal");
  } else if (lKind == "pixel-type") {
    PixelTypeValue lType;
    ParsePixelType(aStep.mValue, lType);
    printf("pixel-type: %u\n", unsigned(aLink.SetPixelType(int(lType.mBits), lType.mBayer, lType.mPacked)));
  } else if (lKind == "hwindow" || lKind == "vwindow") {
    ParsePair(aStep.mValue, lFirst, lSecond);
    lResult = lKind == "hwindow" ? aLink.SetHorizontalWindow(lFirst, lSecond)
                                 : aLink.SetVerticalWindow(lFirst, lSecond);
    printf("%s: %u\n", lKind.c_str(), unsigned(lResult));
  } else {
    ParseNumber(aStep.mValue, lFirst);
    // What is left after the branches above is hmode, vmode or taps, and taps is not tested by
    // name. A new kind of bridge step needs its branch before this one, or it would set the number
    // of taps.
    lResult = lKind == "hmode"   ? aLink.SetHorizontalWindowMode(lFirst)
              : lKind == "vmode" ? aLink.SetVerticalWindowMode(lFirst)
                                 : aLink.SetTapQuantity(int(lFirst));
    printf("%s: %u\n", lKind.c_str(), unsigned(lResult));
  }
  // Output into a pipe or file is held back by the C library. Flushing after each step lets a
  // reader see its line at once and keeps it ahead of later messages on stderr.
  fflush(stdout);
}

// One line of tab-separated fields; CR, LF, TAB and backslash in a field are written as escapes.
std::string Escape(const std::string& aText) {
  std::string lOut;
  for (char lChar : aText) {
    switch (lChar) {
      case '\r':
        lOut += "\\r";
        break;
      case '\n':
        lOut += "\\n";
        break;
      case '\t':
        lOut += "\\t";
        break;
      // The backslash is doubled so that escapes stay unambiguous: a backslash followed by the
      // letter n in the text comes out with two backslashes, a real line feed with one.
      case '\\':
        lOut += "\\\\";
        break;
      default:
        lOut.push_back(lChar);
    }
  }
  return lOut;
}

void PrintFields(const std::vector<std::string>& aFields) {
  std::string lLine;
  // An empty field still gets its tab, so a column keeps its place: a tab that is not selected
  // prints as the word, its caption and a trailing tab with nothing after it.
  for (size_t i = 0; i < aFields.size(); ++i) {
    if (i != 0) lLine.push_back('\t');
    lLine.append(Escape(aFields[i]));
  }
  printf("%s\n", lLine.c_str());
  fflush(stdout);
}

// Every box is printed and answered with its first button.
class PrintedBoxes : public qvp::ui::MessageBoxHandler {
 public:
  // The handler is in force from construction to destruction, and the one before it is put back at
  // the end. SheetRun::Run keeps an object of this class around the whole modal loop.
  PrintedBoxes() : mPrevious(qvp::ui::SetMessageBoxHandler(this)) {}
  ~PrintedBoxes() { qvp::ui::SetMessageBoxHandler(mPrevious); }
  int Show(QWidget*, const qvp::ui::BoxRequest& aBox) override {
    PrintFields({"message", aBox.mText});
    // The answer is returned without opening a box, so a message cannot hold up the run. Boxes
    // asking yes or no are answered with yes, and other kinds with OK even if they offer a choice.
    switch (aBox.mButtons) {
      case qvp::ui::BoxButtons::kYesNo:
      case qvp::ui::BoxButtons::kYesNoCancel:
        return qvp::ui::IDYES;
      default:
        return qvp::ui::IDOK;
    }
  }

 private:
  qvp::ui::MessageBoxHandler* mPrevious;
};

// A window whose controls the steps reach: its class name, the window and its control table; and its
// up-down controls (in the table as placeholders or beside it), with their models.
struct NamedWindow {
  // Matched exactly against the part of DLG:ID before the colon, and printed in the listing's
  // lines.
  std::string mName;
  // Borrowed from a page or dialog. SheetRun::Windows builds these records afresh at each call, so
  // they should not be kept across a step that may destroy the window.
  qvp::ui::Window* mWindow;
  std::span<const qvp::ui::ControlSpec> mTable;
  // When this holds IDs, mUpDown must be set, because PrintUpDown calls it untested.
  // mUpDownEnabled may stay empty; the state is then taken from the widget.
  std::vector<int> mUpDownIds = {};
  std::function<qvp::ui::UpDown&(int)> mUpDown = {};
  std::function<bool(int)> mUpDownEnabled = {};
};

// An up-down control's lines: its position and flags, then its range.
void PrintUpDown(const NamedWindow& aWindow, int aId) {
  const qvp::ui::UpDown& lModel = aWindow.mUpDown(aId);
  QWidget* lWidget = qvp::ui::FindControl(aWindow.mWindow->GetWidget(), aId);
  // The window's own function has the first word on whether the control is enabled. Without one
  // the widget decides, and a control that has no widget counts as enabled.
  const bool lEnabled =
      aWindow.mUpDownEnabled ? aWindow.mUpDownEnabled(aId) : lWidget == nullptr || lWidget->isEnabled();
  std::string lFlags = lEnabled ? "" : "disabled";
  if (lWidget != nullptr && lWidget->isHidden()) lFlags += lFlags.empty() ? "hidden" : ",hidden";
  const std::string lId = std::to_string(aId);
  PrintFields({"control", aWindow.mName, lId, std::to_string(lModel.GetPos()), lFlags});
  int lMin = 0, lMax = 0;
  lModel.GetRange(lMin, lMax);
  PrintFields({"range", aWindow.mName, lId, std::to_string(lMin), std::to_string(lMax)});
}

// The control lines of a window: value and flags per control, then ranges, items and rows; the
// up-down controls outside the table after them.
void PrintControls(const NamedWindow& aWindow) {
  using qvp::ui::ControlKind;
  // A window object can exist before its widgets do; there is nothing to read from it then.
  if (!aWindow.mWindow->HasWindow()) return;
  qvp::ui::Controls& lControls = aWindow.mWindow->GetControls();
  auto lIsUpDown = [&](int aId) {
    return std::find(aWindow.mUpDownIds.begin(), aWindow.mUpDownIds.end(), aId) != aWindow.mUpDownIds.end();
  };
  for (const qvp::ui::ControlSpec& lSpec : aWindow.mTable) {
    // Up-down controls in the table are printed from their models, at their place in the table's
    // order. The general code below would ask the control table for a text or a check mark
    // instead.
    if (lIsUpDown(lSpec.mId)) {
      PrintUpDown(aWindow, lSpec.mId);
      continue;
    }
    // Labels share the ID IDC_STATIC and cannot be told apart by it, so they are left out, as are
    // table entries that have no control in this window.
    if (lSpec.mId == qvp::ui::IDC_STATIC || !lControls.Has(lSpec.mId)) continue;
    std::string lValue;
    // The value depends on the kind: 1 or 0 for a check box or radio button, the selected index
    // for a list or tab row, the text for the rest. List views and progress bars keep an empty
    // value; the rows of a list view follow on lines of their own.
    switch (lSpec.mKind) {
      case ControlKind::kCheck:
      case ControlKind::kRadio:
        lValue = lControls.GetCheck(lSpec.mId) ? "1" : "0";
        break;
      case ControlKind::kDropDownList:
      case ControlKind::kTabs:
        lValue = std::to_string(lControls.GetCurSel(lSpec.mId));
        break;
      case ControlKind::kListView:
      case ControlKind::kProgress:
        break;
      default:
        lValue = lControls.GetText(lSpec.mId);
    }
    std::string lFlags;
    if (!lControls.IsEnabled(lSpec.mId)) lFlags = "disabled";
    if (!lControls.IsShown(lSpec.mId)) lFlags += lFlags.empty() ? "hidden" : ",hidden";
    const std::string lId = std::to_string(lSpec.mId);
    PrintFields({"control", aWindow.mName, lId, lValue, lFlags});
    if (lSpec.mKind == ControlKind::kDropDownList) {
      std::string lItems;
      for (int i = 0; i < lControls.GetItemCount(lSpec.mId); ++i) {
        if (i != 0) lItems.push_back('|');
        lItems.append(lControls.GetItemText(lSpec.mId, i));
      }
      PrintFields({"items", aWindow.mName, lId, lItems});
    }
    if (lSpec.mKind == ControlKind::kListView) {
      for (int i = 0; i < lControls.GetRowCount(lSpec.mId); ++i) {
        std::vector<std::string> lFields = {"row", aWindow.mName, lId};
        for (const std::string& lCell : lControls.GetRow(lSpec.mId, i)) lFields.push_back(lCell);
        PrintFields(lFields);
      }
    }
  }
  // The second pass prints the up-downs that have no entry in the table. Those with one were
  // printed by the loop above and would otherwise appear twice.
  for (int lId : aWindow.mUpDownIds) {
    const bool lInTable = std::any_of(aWindow.mTable.begin(), aWindow.mTable.end(),
                                      [lId](const qvp::ui::ControlSpec& aSpec) { return aSpec.mId == lId; });
    if (!lInTable) PrintUpDown(aWindow, lId);
  }
}

// The sheet of the configurator's pages in the application's order, opened on the configurator page;
// the steps run inside its modal loop, each modal dialog printed and answered with its default button.
class SheetRun {
 public:
  SheetRun(const Arguments& aArguments, DemoHost& aHost, std::function<void(const Step&)> aBridgeStep)
      : mArguments(aArguments), mHost(aHost), mBridgeStep(std::move(aBridgeStep)) {}

  // Builds the pages and the sheet on the stack, queues the steps and blocks in DoModal until they
  // are done. It returns 1 if there is no display, the sheet cannot be shown or a step called
  // Fail, and 0 otherwise.
  int Run() {
    if (!qvp::ui::RequireDisplay("qv-configurator", "run the sheet offscreen with QT_QPA_PLATFORM=offscreen"))
      return 1;
    if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) {
      fprintf(stderr, "qv-configurator: no display for the sheet\n");
      return 1;
    }
    PrintedBoxes lBoxes;
    QvExternalProgramPage lPage;
    // Listed or drawn, the page's timers keep their periods but never fire.
    lPage.FreezeTimers(mArguments.mList || !mArguments.mPng.empty());
    mPage = &lPage;
    mHost.mPage = &lPage;
    // The triggering page before the configurator page, as the application orders them.
    CPulseGenPage lTriggering;
    mTriggering = &lTriggering;
    qvp::ui::PropertySheet lSheet("OrvexGigE");
    mSheet = &lSheet;
    lSheet.AddPage(&lTriggering);
    lSheet.AddPage(&lPage);
    lSheet.SetActivePage(&lPage);
    // Queued before DoModal, because that call blocks. The timer fires as soon as the sheet's own
    // event loop runs, so the steps find an open window. The reject afterwards ends that loop,
    // also when RunSteps stopped early; without it DoModal would wait for a user.
    QTimer::singleShot(0, [this] {
      RunSteps();
      if (QDialog* lWindow = mSheet->GetWindow()) lWindow->reject();
    });
    const int lShown = lSheet.DoModal();
    // The pages are locals of this function, so the host and the members must not go on pointing
    // to them after it returns.
    mHost.mPage = nullptr;
    mPage = nullptr;
    mTriggering = nullptr;
    if (lShown < 0) {
      fprintf(stderr, "qv-configurator: the sheet cannot be shown\n");
      return 1;
    }
    return mExit;
  }

 private:
  // Only records the failure and prints it. Stopping is up to the caller, which returns false from
  // its step; the status stays 1 for the rest of the run.
  void Fail(const std::string& aWhy) {
    fprintf(stderr, "qv-configurator: %s\n", aWhy.c_str());
    mExit = 1;
  }

  void RunSteps() {
    // Sheet steps and bridge steps run in the order given. The first sheet step that fails ends
    // the run, with --list and --png skipped, as the steps after it may rely on what it should
    // have done. Bridge steps report no failure to this loop.
    for (const Step& lStep : mArguments.mSteps) {
      if (!IsSheetStep(lStep.mKind)) {
        mBridgeStep(lStep);
      } else if (!RunSheetStep(lStep)) {
        return;
      }
    }
    if (mArguments.mList) List();
    if (!mArguments.mPng.empty()) Draw();
  }

  // The windows the steps can reach now: the shown page.
  std::vector<NamedWindow> Windows() const {
    std::vector<NamedWindow> lWindows;
    // The set depends on the active page and on which panels have widgets at this moment, so it is
    // collected anew for each step and not kept.
    if (mSheet->GetActivePage() == mTriggering) {
      for (const NamedTab& lPanel : Panels())
        if (lPanel.mTab->HasWindow()) lWindows.push_back(TabWindow(lPanel));
    }
    if (mSheet->GetActivePage() == mPage && mPage->HasWindow()) {
      lWindows.push_back({"QvExternalProgramPage", mPage, QvExternalProgramPage::GetControlTable()});
      if (mPage->m_pTerminal != nullptr && mPage->m_pTerminal->HasWindow())
        lWindows.push_back({"CTerminal", mPage->m_pTerminal.get(), CTerminal::GetControlTable()});
      // The up-downs of this tab and of the panel below come without an enabled function, so
      // PrintUpDown judges them by their widgets.
      if (CTabAOI* lAoi = mPage->m_pTabAOI.get(); lAoi != nullptr && lAoi->HasWindow())
        lWindows.push_back({"CTabAOI",
                            lAoi,
                            CTabAOI::GetControlTable(),
                            {CTabAOI::IDC_LEFT_SPIN, CTabAOI::IDC_RIGHT_SPIN, CTabAOI::IDC_TOP_SPIN,
                             CTabAOI::IDC_BOTTOM_SPIN},
                            [lAoi](int aId) -> qvp::ui::UpDown& { return lAoi->GetUpDown(aId); }});
      if (CCommonCntrl* lPanel = mPage->m_pCommonCntrl.get(); lPanel != nullptr && lPanel->HasWindow())
        lWindows.push_back({"CCommonCntrl",
                            lPanel,
                            CCommonCntrl::GetControlTable(),
                            {CCommonCntrl::IDC_ALARM_SET_SPIN, CCommonCntrl::IDC_ALARM_CLEAR_SPIN},
                            [lPanel](int aId) -> qvp::ui::UpDown& { return lPanel->GetUpDown(aId); }});
      // Tabs() also names the triggering page's panels. With the configurator page in front, a
      // step on one of their controls can thus be found here, and Usable then decides by whether
      // the widget is visible.
      for (const NamedTab& lTab : Tabs())
        if (lTab.mTab->HasWindow()) lWindows.push_back(TabWindow(lTab));
    }
    return lWindows;
  }

  // The tabs that exist, with their class names and control tables: the configurator page's, and the
  // triggering page's trigger panel.
  struct NamedTab {
    std::string mName;
    CConfiguratorTab* mTab;
    std::span<const qvp::ui::ControlSpec> mTable;
  };
  std::vector<NamedTab> Tabs() const {
    // Lists the tabs that have been created, with or without widgets. Callers that need a widget
    // test HasWindow themselves; List does not for the sliders, since it reads those from the tab
    // objects.
    std::vector<NamedTab> lTabs;
    if (mPage->m_pTabExposure != nullptr)
      lTabs.push_back({"CTabExposure", mPage->m_pTabExposure.get(), CTabExposure::GetControlTable()});
    if (mPage->m_pTabStrobe != nullptr)
      lTabs.push_back({"CTabStrobe", mPage->m_pTabStrobe.get(), CTabStrobe::GetControlTable()});
    if (mPage->m_pTabIris != nullptr)
      lTabs.push_back({"CTabIris", mPage->m_pTabIris.get(), CTabIris::GetControlTable()});
    if (mPage->m_pTabVidAmpl != nullptr)
      lTabs.push_back({"CTabVidAmpl", mPage->m_pTabVidAmpl.get(), CTabVidAmpl::GetControlTable()});
    for (const NamedTab& lPanel : Panels()) lTabs.push_back(lPanel);
    return lTabs;
  }
  // A tab as a window with its up-down controls.
  static NamedWindow TabWindow(const NamedTab& aTab) {
    // The functions stored in the result hold the bare pointer to the tab, so the record is good
    // only as long as the tab lives.
    CConfiguratorTab* lTab = aTab.mTab;
    return {aTab.mName,
            lTab,
            aTab.mTable,
            lTab->GetUpDownIds(),
            [lTab](int aId) -> qvp::ui::UpDown& { return lTab->GetUpDown(aId); },
            [lTab](int aId) { return lTab->IsControlEnabled(aId); }};
  }
  // The triggering page's panels that exist.
  std::vector<NamedTab> Panels() const {
    std::vector<NamedTab> lPanels;
    if (mTriggering->m_pTriggerTab != nullptr)
      lPanels.push_back({"CTabTrigger", mTriggering->m_pTriggerTab.get(), CTabTrigger::GetControlTable()});
    if (mTriggering->m_pProgDelayDlg != nullptr)
      lPanels.push_back(
          {"CETProgDelayDlg", mTriggering->m_pProgDelayDlg.get(), CETProgDelayDlg::GetControlTable()});
    if (mTriggering->m_pEncDelayDlg != nullptr)
      lPanels.push_back(
          {"CETEncDelayDlg", mTriggering->m_pEncDelayDlg.get(), CETEncDelayDlg::GetControlTable()});
    if (mTriggering->m_pPulseGenDlg != nullptr)
      lPanels.push_back({"CPulseGenDlg", mTriggering->m_pPulseGenDlg.get(), CPulseGenDlg::GetControlTable()});
    return lPanels;
  }
  CConfiguratorTab* FindTab(const std::string& aTarget) const {
    // Without a colon find gives npos, and the whole text is taken as the name. A tab without
    // widgets is passed over, so a result other than null has a window.
    const std::string lName = aTarget.substr(0, aTarget.find(':'));
    for (const NamedTab& lTab : Tabs())
      if (lTab.mName == lName && lTab.mTab->HasWindow()) return lTab.mTab;
    return nullptr;
  }
  // A step on a tab's control first brings that tab to the front, as a user's click on it would.
  void ShowTabOf(const std::string& aTarget) {
    CConfiguratorTab* lTab = FindTab(aTarget);
    // Does nothing for controls that are not on a tab, such as those of the page itself or the
    // console, nor while another page is active.
    if (lTab == nullptr || mSheet->GetActivePage() != mPage) return;
    qvp::ui::Controls& lControls = mPage->GetControls();
    for (int i = 0; i < lControls.GetItemCount(QvExternalProgramPage::IDC_TAB); ++i) {
      // Each item of the tab row carries the address of its window as a qvp::ui::Window. The tab
      // is cast to that base before its address is taken, because a base class may sit at another
      // address than the object derived from it and the comparison would then fail.
      if (lControls.GetItemData(QvExternalProgramPage::IDC_TAB, i) !=
          reinterpret_cast<uintptr_t>(static_cast<qvp::ui::Window*>(lTab)))
        continue;
      // A tab already in front is left alone, so the page's handler does not run without a change.
      // Otherwise the handler is called by hand, right after the selection is set.
      if (lControls.GetCurSel(QvExternalProgramPage::IDC_TAB) != i) {
        lControls.SetCurSel(QvExternalProgramPage::IDC_TAB, i);
        mPage->OnSelChangeTab();
      }
    }
  }

  // The widget of DLG:ID when it can be used: it exists, shows and is enabled.
  QWidget* Usable(const std::string& aTarget, int& aId) {
    const size_t lColon = aTarget.find(':');
    const std::string lName = aTarget.substr(0, lColon);
    uint32_t lId = 0;
    // The ID reaches from the colon to the equals sign, or to the end when there is none. In
    // "Dlg:12=5" the colon is at 3 and the equals sign at 6, so 6 - 3 - 1 = 2 characters are
    // taken: "12".
    ParseNumber(
        aTarget.substr(lColon + 1, aTarget.find('=') == std::string::npos ? std::string::npos
                                                                          : aTarget.find('=') - lColon - 1),
        lId);
    aId = int(lId);
    for (const NamedWindow& lWindow : Windows()) {
      if (lWindow.mName != lName) continue;
      QWidget* lWidget = qvp::ui::FindControl(lWindow.mWindow->GetWidget(), aId);
      if (lWidget == nullptr) break;
      // isVisible is also false when a parent is hidden, as on a tab at the back. A control both
      // hidden and disabled is reported as hidden.
      if (!lWidget->isVisible() || !lWidget->isEnabled()) {
        Fail(aTarget + ": the control is " + (lWidget->isVisible() ? "disabled" : "hidden"));
        return nullptr;
      }
      return lWidget;
    }
    Fail(aTarget + ": no such control shown");
    return nullptr;
  }

  // A modal dialog about to open is printed and answered with its default button.
  void AnswerDialog(const std::string& aName, std::span<const qvp::ui::ControlSpec> aTable,
                    qvp::ui::Dialog& aDialog) {
    // Has to be called before DoModal, which blocks; the timer then fires inside the dialog's own
    // loop. The name is copied, but the dialog is captured by reference and must still exist when
    // the timer fires.
    QTimer::singleShot(0, [aName, aTable, &aDialog] {
      QDialog* lWindow = aDialog.GetDialog();
      if (lWindow == nullptr) return;
      PrintFields({"dialog", aName, lWindow->windowTitle().toStdString()});
      PrintControls({aName, &aDialog, aTable});
      for (const qvp::ui::ControlSpec& lSpec : aTable) {
        // The first default button in the table that has a widget is clicked, and the search ends
        // there. If there is none, the reject below closes the dialog, so the step cannot hang.
        if (lSpec.mKind != qvp::ui::ControlKind::kDefaultButton) continue;
        if (auto* lButton = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lWindow, lSpec.mId))) {
          lButton->click();
          return;
        }
      }
      lWindow->reject();
    });
  }

  // Returns false after a call to Fail, which makes RunSteps stop. The kinds that name no control
  // (page, tab, command, type) are dealt with first; the others share the lookup of DLG:ID and
  // then branch by kind. What no branch could carry out reaches the Fail at the end.
  bool RunSheetStep(const Step& aStep) {
    const std::string& lKind = aStep.mKind;
    int lId = 0;
    if (lKind == "page") {
      for (int i = 0; i < mSheet->GetPageCount(); ++i) {
        if (mSheet->GetPage(i)->GetTitle() != aStep.mValue) continue;
        // The active index is read back besides the result, so a change of page that did not take
        // place counts as a failure.
        if (!mSheet->SetActivePage(i) || mSheet->GetActiveIndex() != i) {
          Fail("the page \"" + aStep.mValue + "\" is not shown");
          return false;
        }
        return true;
      }
      Fail("no page \"" + aStep.mValue + "\"");
      return false;
    }
    if (lKind == "tab") {
      if (mSheet->GetActivePage() == mPage && mPage->HasWindow()) {
        auto* lTabs =
            qobject_cast<QTabBar*>(qvp::ui::FindControl(mPage->GetWidget(), QvExternalProgramPage::IDC_TAB));
        // A tab row that was not found ends the loop at once and leads to the same failure as an
        // unknown caption.
        for (int i = 0; lTabs != nullptr && i < lTabs->count(); ++i) {
          if (lTabs->tabText(i).toStdString() != aStep.mValue) continue;
          lTabs->setCurrentIndex(i);
          return true;
        }
      }
      Fail("no tab \"" + aStep.mValue + "\" shown");
      return false;
    }
    if (lKind == "command") {
      if (aStep.mValue == "1175") {
        // The information is read before the dialog is built, and the answer is queued before
        // DoModal blocks.
        mPage->ReadCameraInfo(0);
        CCamInfo lInfo(mPage, mSheet->GetWindow());
        AnswerDialog("CCamInfo", CCamInfo::GetControlTable(), lInfo);
        lInfo.DoModal();
      } else if (mHost.mCamera != nullptr) {
        CDlgReset lReset(mSheet->GetWindow());
        AnswerDialog("CDlgReset", CDlgReset::GetControlTable(), lReset);
        // The page's controls are set up again only when the dialog was answered with OK, the
        // reset itself gave a good result and the configurator page is in front.
        if (lReset.DoModal() == qvp::ui::IDOK && lReset.m_nResetResult == QV_RESULT_OK &&
            mSheet->GetActivePage() == mPage)
          mPage->SetupCameraControls();
      }
      return true;
    }
    if (lKind == "type") {
      CTerminal* lConsole = mSheet->GetActivePage() == mPage ? mPage->m_pTerminal.get() : nullptr;
      QWidget* lInput = lConsole != nullptr && lConsole->HasWindow()
                            ? qvp::ui::FindControl(lConsole->GetWidget(), CTerminal::IDC_INPUT)
                            : nullptr;
      if (lInput == nullptr || !lInput->isVisible()) {
        Fail("no console shown");
        return false;
      }
      // The line is put into the input field whole, and then a carriage return is passed on as the
      // typed character that ends it.
      lConsole->Controls().SetText(CTerminal::IDC_INPUT, aStep.mValue);
      lConsole->OnInputChar('\r');
      return true;
    }
    // Must come before Usable: a control on a tab at the back is not visible and would be refused.
    ShowTabOf(aStep.mValue);
    // A tab's sliders are reached through the tab's own list of sliders and not as widgets, so
    // they take a separate way. A scroll step on another window goes on to the lookup and ends as
    // not being a slider.
    if (lKind == "scroll" && FindTab(aStep.mValue) != nullptr) return ScrollTabSlider(aStep.mValue);
    QWidget* lWidget = Usable(aStep.mValue, lId);
    if (lWidget == nullptr) return false;
    const std::string lRest =
        aStep.mValue.find('=') == std::string::npos ? "" : aStep.mValue.substr(aStep.mValue.find('=') + 1);
    if (lKind == "click") {
      auto* lButton = qobject_cast<QAbstractButton*>(lWidget);
      if (lButton == nullptr) {
        Fail(aStep.mValue + ": not a button");
        return false;
      }
      // QAbstractButton::click does nothing on a disabled button; Usable has refused that case
      // already, so a click step cannot pass without effect for that reason.
      lButton->click();
      return true;
    }
    if (lKind == "edit") {
      auto* lEdit = qobject_cast<QLineEdit*>(lWidget);
      if (lEdit == nullptr) {
        Fail(aStep.mValue + ": not an edit");
        return false;
      }
      lEdit->setFocus();
      // A window that is not active gives no focus: the edit is told it lost the focus all the same,
      // while its window may still name it as its focused control. Every window commits then.
      const bool lFocused = lEdit->hasFocus();
      // Setting the text from code makes QLineEdit emit textChanged but not textEdited. The loss
      // of focus that follows is what makes the window take the value over.
      lEdit->setText(QString::fromStdString(lRest));
      if (lFocused) {
        lEdit->clearFocus();
      } else {
        QFocusEvent lOut(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(lEdit, &lOut);
      }
      return true;
    }
    if (lKind == "select") {
      const int lIndex = std::atoi(lRest.c_str());
      if (auto* lList = qobject_cast<QComboBox*>(lWidget); lList != nullptr && lIndex < lList->count()) {
        lList->setCurrentIndex(lIndex);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice made by the user.
        // It is emitted here, so that code listening for such a choice runs as well, even when the
        // index was already the current one.
        emit lList->activated(lIndex);
        return true;
      }
      if (auto* lTabs = qobject_cast<QTabBar*>(lWidget); lTabs != nullptr && lIndex < lTabs->count()) {
        lTabs->setCurrentIndex(lIndex);
        return true;
      }
      Fail(aStep.mValue + ": no such item");
      return false;
    }
    // An up-down control: its arrow pressed and released N times.
    if (lKind == "spin" && lRest.size() > 1) {
      // "+3" looks for the button with the up arrow and presses it three times, "-3" for the one
      // with the down arrow. A count of 0 presses nothing and succeeds. If no child button has the
      // wanted arrow, the step falls through to the failure at the end.
      const Qt::ArrowType lArrow = lRest[0] == '+' ? Qt::UpArrow : Qt::DownArrow;
      for (QToolButton* lButton : lWidget->findChildren<QToolButton*>()) {
        if (lButton->arrowType() != lArrow) continue;
        for (int i = std::atoi(lRest.c_str() + 1); i > 0; --i) {
          emit lButton->pressed();
          emit lButton->released();
        }
        return true;
      }
    }
    // A marker dragged with the mouse from its middle to the value's place on the channel.
    if (lKind == "drag") {
      auto* lSlider = dynamic_cast<MultiSliderWidget*>(lWidget);
      uint32_t lIndex = 0, lValue = 0;
      const size_t lColon = lRest.find(':');
      if (lSlider != nullptr && ParseNumber(lRest.substr(0, lColon), lIndex) &&
          ParseNumber(lRest.substr(lColon + 1), lValue)) {
        // The marker and channel rectangles read below come from the layout, so it has to be
        // brought up to date first.
        lSlider->EnsureLayout();
        CMultiSlider& lModel = lSlider->Model();
        // Markers are counted from 0, so an index equal to the count is already out of range.
        if (int(lIndex) >= lModel.MarkerCount()) {
          Fail(aStep.mValue + ": no such marker");
          return false;
        }
        const MsRect& lBody = lModel.Marker(int(lIndex)).m_rcBody;
        const MsRect& lChannel = lModel.Channel();
        const QPoint lFrom((lBody.left + lBody.right) / 2, (lBody.top + lBody.bottom) / 2);
        const int lAlong = lModel.ValueToPixel(float(lValue));
        // The lowest bit of the orientation chooses the axis: when it is set, the value's pixel is
        // the y coordinate and x is the middle of the channel; otherwise it is the other way
        // round.
        const QPoint lTo = (lModel.Orientation() & 1) != 0
                               ? QPoint((lChannel.left + lChannel.right) / 2, lAlong)
                               : QPoint(lAlong, (lChannel.top + lChannel.bottom) / 2);
        for (const auto& [lType, lAt] :
             {std::pair{QEvent::MouseButtonPress, lFrom}, std::pair{QEvent::MouseMove, lTo},
              std::pair{QEvent::MouseButtonRelease, lTo}}) {
          // Follows Qt's convention for mouse events: a move names no button as its cause but
          // lists the left one as held, and a release names the left button but no longer lists it
          // as held. sendEvent delivers at once, so the drag is over when the loop ends.
          QMouseEvent lEvent(lType, QPointF(lAt), lSlider->mapToGlobal(QPointF(lAt)),
                             lType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                             lType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                             Qt::NoModifier);
          QApplication::sendEvent(lSlider, &lEvent);
        }
        return true;
      }
    }
    // Sliders come with the tabs that hold them.
    Fail(aStep.mValue + ": not a slider or up-down control");
    return false;
  }

  // DLG:ID=POS on a tab's slider: the thumb dragged there and let go.
  bool ScrollTabSlider(const std::string& aTarget) {
    // Cannot be null here: the caller comes this way only after FindTab has found the tab, and
    // nothing in between changes the tabs.
    CConfiguratorTab* lTab = FindTab(aTarget);
    const size_t lColon = aTarget.find(':'), lEquals = aTarget.find('=');
    uint32_t lId = 0;
    // The ID is checked against this list first, so GetSlider is asked only for sliders the tab
    // says it has.
    const std::vector<int> lIds = lTab->GetSliderIds();
    if (lEquals == std::string::npos || !ParseNumber(aTarget.substr(lColon + 1, lEquals - lColon - 1), lId) ||
        std::find(lIds.begin(), lIds.end(), int(lId)) == lIds.end()) {
      Fail(aTarget + ": not a slider");
      return false;
    }
    qvp::ui::Slider& lSlider = lTab->GetSlider(int(lId));
    if (!lSlider.IsEnabled()) {
      Fail(aTarget + ": the control is disabled");
      return false;
    }
    lSlider.Drag(std::atoi(aTarget.c_str() + lEquals + 1));
    lSlider.ReleaseThumb();
    return true;
  }

  void List() {
    for (int i = 0; i < mSheet->GetPageCount(); ++i)
      PrintFields({"page", mSheet->GetPage(i)->GetTitle(), i == mSheet->GetActiveIndex() ? "active" : ""});
    if (mPage->HasWindow()) {
      qvp::ui::Controls& lControls = mPage->GetControls();
      const int lSelected = lControls.GetCurSel(QvExternalProgramPage::IDC_TAB);
      for (int i = 0; i < lControls.GetItemCount(QvExternalProgramPage::IDC_TAB); ++i)
        PrintFields({"tab", lControls.GetItemText(QvExternalProgramPage::IDC_TAB, i),
                     i == lSelected ? "selected" : ""});
    }
    // Windows() covers the active page alone, whereas the sliders below are listed for each tab
    // that exists, also for one without widgets.
    for (const NamedWindow& lWindow : Windows()) {
      PrintFields({"dialog", lWindow.mName, mSheet->GetActivePage()->GetTitle()});
      PrintControls(lWindow);
    }
    for (const NamedTab& lTab : Tabs()) {
      for (int lId : lTab.mTab->GetSliderIds()) {
        qvp::ui::Slider& lSlider = lTab.mTab->GetSlider(lId);
        PrintFields({"slider", lTab.mName, std::to_string(lId), std::to_string(lSlider.GetPos()),
                     std::to_string(lSlider.GetRangeMin()), std::to_string(lSlider.GetRangeMax()),
                     lSlider.IsEnabled() ? "" : "disabled"});
      }
    }
    // The timers were frozen before the sheet opened, because --list was given, so they are listed
    // with their periods but have not changed the page during the steps.
    for (const auto& [lId, lPeriod] : mPage->GetTimers())
      PrintFields({"timer", std::to_string(lId), std::to_string(lPeriod)});
    if (mPage->m_pTerminal != nullptr) {
      const std::string lOutput = mPage->m_pTerminal->Controls().GetText(CTerminal::IDC_OUTPUT);
      for (size_t i = 0, lCount = ConsoleLineCount(lOutput); i < lCount; ++i) {
        const std::string_view lRest = ConsoleTextFromLine(lOutput, i);
        // ConsoleTextFromLine gives the text from the line on to the end of the output, so it is
        // cut at the first line break. The last line may have none; find_first_of then gives npos,
        // and substr takes the whole rest.
        const size_t lEnd = lRest.find_first_of("\r\n");
        PrintFields({"console", std::string(lRest.substr(0, lEnd))});
      }
    }
  }

  void Draw() {
    QDialog* lWindow = mSheet->GetWindow();
    const QImage lImage = lWindow->grab().toImage();
    // Both a picture that could not be taken and a file that could not be written end in the same
    // message and exit status 1.
    if (lImage.isNull() || !lImage.save(QString::fromStdString(mArguments.mPng), "PNG")) {
      Fail(qv_program_options::CannotWrite(mArguments.mPng));
      return;
    }
    printf("png: %dx%d\n", lImage.width(), lImage.height());
  }

  const Arguments& mArguments;
  DemoHost& mHost;
  std::function<void(const Step&)> mBridgeStep;
  QvExternalProgramPage* mPage = nullptr;
  CPulseGenPage* mTriggering = nullptr;
  qvp::ui::PropertySheet* mSheet = nullptr;
  int mExit = 0;
};

// Connects, makes the camera, runs the steps and reports the channels, undoing this in reverse
// order at the end. Failures up to the camera's creation give status 1; after that the status is 0
// unless the sheet gives another.
int Run(const Arguments& aArguments) {
  QvConfig lConfig;
  // Each call is made only if the one before succeeded, so lResult holds the first failure and the
  // error text in lConfig belongs to it.
  QvResult lResult = lConfig.AddDevice();
  if (lResult == QV_RESULT_OK)
    lResult =
        lConfig.SetParameter(QvString("IP Address"), QvString(("[" + aArguments.mAddress + "]").c_str()));
  if (lResult == QV_RESULT_OK) lResult = lConfig.SetParameter(QvString("Access Mode"), uint32_t(1));
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-configurator: %s\n", Message(lConfig, lResult).c_str());
    return 1;
  }
  QvGrabber lGrabber(true, 0);
  // Started right before Connect, so that the time used in the message is that of the connection
  // attempt alone.
  const qv_program_options::Stopwatch lConnecting;
  lResult = lGrabber.Connect(lConfig, 0);
  if (lResult != QV_RESULT_OK) {
    // A device that gave no answer: no network reaches it, the connection failed at once, or the time
    // it was given passed, each try of "Command Retry Count" waiting "Answer Timeout". The kit's text
    // names the address where it can; then the words leave it out.
    const std::string lText = Message(lGrabber, lResult);
    std::string lWhat = qv_program_options::CannotConnectBefore(lText, aArguments.mAddress);
    if (lResult == QV_RESULT_NETWORK_ERROR || lResult == QV_RESULT_TIMEOUT) {
      // The defaults stay in place when the configuration cannot give a value, which is why the
      // results of the two calls are not looked at.
      uint32_t lTimeout = QvConfig::DEFAULT_ANSWER_TIMEOUT, lTries = QvConfig::DEFAULT_COMMAND_RETRY_COUNT;
      lConfig.GetParameter(QvString("Answer Timeout"), lTimeout);
      lConfig.GetParameter(QvString("Command Retry Count"), lTries);
      lWhat = qv_program_options::ConnectionProblemBefore(lText, aArguments.mAddress, lTimeout, lTries,
                                                          lConnecting.ElapsedMs());
    }
    fprintf(stderr, "qv-configurator: %s: %s (%u)\n", lWhat.c_str(), lText.c_str(), unsigned(lResult));
    return 1;
  }
  int lExit = 1;
  {
    // The order of these declarations matters, as they are destroyed in reverse: first the camera,
    // then the registry, then the host with its buffers. The surrounding block ends before
    // Disconnect, so this happens while the grabber is still connected.
    DemoHost lHost(lGrabber);
    lHost.mProfileFile = aArguments.mProfile;
    QvCameraRegistry lRegistry;
    QvCameraInterface* lMade = nullptr;
    lResult = lRegistry.CreateCamera(QvString(aArguments.mCamera.c_str()), &lMade, &lGrabber);
    // Owned from here on, even if the result is an error, so an object handed out along with a
    // failure is freed too.
    std::unique_ptr<QvCameraInterface> lCamera(lMade);
    if (lResult != QV_RESULT_OK || !lCamera) {
      fprintf(stderr, "qv-configurator: no camera \"%s\": %s (%u)\n", aArguments.mCamera.c_str(),
              Message(lRegistry, lResult).c_str(), unsigned(lResult));
    } else {
      lExit = 0;
      // Set before the link and the sheet are made, as neither is handed the camera directly.
      lHost.mCamera = lCamera.get();
      const QvChannel lFirst(0, QvString(""));
      if (aArguments.mGrab) {
        QvImageBuffer& lBuffer = lHost.GetImageBuffer(lFirst);
        // The host's buffer starts at 1 by 1 pixel, so the camera sets it up before grabbing
        // begins. If grabbing does not start, that is printed, but the steps still run and the
        // exit status stays as it is.
        lCamera->SetupBuffer(lBuffer);
        lResult = lGrabber.StartGrabbing(lFirst, lBuffer, 0);
        if (lResult != QV_RESULT_OK)
          fprintf(stderr, "qv-configurator: grabbing does not start: %s\n",
                  Message(lGrabber, lResult).c_str());
      }
      {
        // The link lives in a block of its own and is gone before the channels are stopped and the
        // host loses its camera.
        CameraLinkGigE lLink;
        if (aArguments.mSheet) {
          SheetRun lRun(aArguments, lHost, [&](const Step& aStep) { RunStep(aStep, lLink, *lCamera); });
          lExit = lRun.Run();
        } else {
          for (const Step& lStep : aArguments.mSteps) RunStep(lStep, lLink, *lCamera);
        }
      }
      const uint16_t lChannels = lGrabber.GetDevice().GetChannelCount();
      for (uint32_t i = 0; i < lChannels; ++i)
        printf("grabbing: %u %s\n", unsigned(i),
               lGrabber.IsGrabbing(QvChannel(i, QvString(""))) ? "yes" : "no");
      fflush(stdout);
      // A second loop, so that the report above shows the state the steps left behind. Channels
      // are stopped whoever started them, and this has to happen before the host goes, since its
      // destructor deletes the buffers being grabbed into.
      for (uint32_t i = 0; i < lChannels; ++i) {
        const QvChannel lChannel(i, QvString(""));
        if (lGrabber.IsGrabbing(lChannel)) lGrabber.StopGrabbing(lChannel);
      }
      lHost.mCamera = nullptr;
    }
  }
  lGrabber.Disconnect();
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  qv_program_options::Arguments lGiven;
  // A status of 0 or more means the run ends here with that exit status; a negative one means the
  // program should go on with the options in lGiven.
  if (const int lStatus = qv_program_options::Parse(argc, argv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  Arguments lArguments;
  if (!ParseArguments(lGiven, lArguments)) {
    fputs("Try 'qv-configurator --help' for more information.\n", stderr);
    return qv_program_options::kUsageError;
  }
  return Run(lArguments);
}
