// qv-camera: talks to a camera of the Orvex family behind a device: connects a grabber to the device,
// creates the named camera through the camera registry and runs the steps of the command line in
// order: parameter sets, gets and the list of them all, an update, raw terminal commands, the camera's
// setting spaces and its trigger through the device's GPIO block.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DurnexOrvex.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvGrabber.h"
#include "example_program.h"

namespace {

const char kUsage[] =
    "usage: qv-camera --address A.B.C.D --camera NAME [--slave] [--console] STEP...\n"
    "  --address A.B.C.D  the device's IPv4 address\n"
    "  --camera NAME      the camera's registered name, e.g. \"KVR-HT17--G\"\n"
    "  --slave            connect as a multicast slave (\"Data Sending Mode Master\" off)\n"
    "  --console          print every text the camera sends as \"console: TEXT\"\n"
    "steps, run in order:\n"
    "  --set NAME=VALUE   set a camera parameter: \"set NAME: 0\", or \"set NAME: RESULT MESSAGE\"\n"
    "  --get NAME         read one: \"NAME = VALUE\", or \"get NAME: RESULT MESSAGE\"\n"
    "  --list             every parameter of the camera, one a line: \"NAME = VALUE (TYPE)\", the type\n"
    "                     with its range or values, \"read-only\" for those that cannot be set; a value\n"
    "                     that cannot be read shows as \"? (RESULT MESSAGE)\"\n"
    "  --update           send the settings to the camera and the grabber: \"update: RESULT\"\n"
    "  --terminal TEXT    send TEXT as it is (C escapes: \\r, \\n, \\t, \\\\, \\xHH) and print the\n"
    "                     reply: \"reply: TEXT\"\n"
    "  --load-space N, --save-space N  load or store the camera's setting space N (0 factory, 1 and\n"
    "                     2 user): \"load-space: RESULT\", \"save-space: RESULT\"\n"
    "  --cc-set W,D,G,N   the CC pulse train: width and delay in ns, granularity, pulse count\n"
    "                     (4294967295: no count): \"cc-set: RESULT\"\n"
    "  --cc-get           \"cc-get: RESULT W D G N\"\n"
    "  --cc-start, --cc-stop  \"cc-start: RESULT\", \"cc-stop: RESULT\"\n"
    "  --cc-started       \"cc-started: RESULT 0|1\"\n"
    "  --ticks-set N, --ticks-get  the external trigger's encoder ticks: \"ticks-set: RESULT\",\n"
    "                     \"ticks-get: RESULT N\"\n"
    "  --delay-set US, --delay-get  the external trigger's delay in us: \"delay-set: RESULT\",\n"
    "                     \"delay-get: RESULT US\"\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "carriage returns and line feeds print as \\r and \\n. Exit status: 0 once the camera exists and every\n"
    "--set and --get succeeded, 1 when connecting or creating it fails or a --set or --get failed (the\n"
    "steps after it still run), 2 for bad arguments.\n";

// The names stand here without their dashes, while ParseArguments sees them with "--" in front.
// The first flag tells whether an option takes a value. A new step needs an entry here, a branch
// in ParseArguments and one in RunStep or RunTriggerStep.
const qv_program_options::Program kProgram{
    "qv-camera",
    kUsage,
    {{"slave", false},
     {"console", false},
     {"update", false},
     {"list", false},
     {"cc-get", false},
     {"cc-start", false},
     {"cc-stop", false},
     {"cc-started", false},
     {"ticks-get", false},
     {"delay-get", false},
     {"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
     {"camera", true, 0, 1, "a camera's name"},
     {"set", true, 0, 1, "NAME=VALUE"},
     {"get", true, 0, 1, "a parameter's name"},
     {"terminal", true, 0, 1, "text; escapes \\r, \\n, \\t, \\\\, \\xHH"},
     {"load-space", true, 0, 1, "0 to 9"},
     {"save-space", true, 0, 1, "0 to 9"},
     {"cc-set", true, 0, 1, "WIDTH,DELAY,GRANULARITY,COUNT"},
     {"ticks-set", true, 0, 1, "a 32-bit number"},
     {"delay-set", true, 0, 1, "a 32-bit number"}}};

struct Step {
  // "set", "get", "list", "update", "terminal", "load-space", "save-space", or a trigger step (its
  // option's name)
  std::string mKind;
  // For "set" the whole NAME=VALUE, for "terminal" the text with its escapes already resolved, for
  // other steps the text as given; empty for steps without a value.
  std::string mValue;
};

struct Arguments {
  std::string mAddress;
  std::string mCamera;
  bool mSlave = false;
  bool mConsole = false;
  // Kept in command-line order, which is the order Run executes them in.
  std::vector<Step> mSteps;
};

// Carriage returns and line feeds made visible.
std::string Visible(const std::string& aText) {
  // Only these two characters change. A backslash is copied as it is, so a carriage return and a
  // literal backslash followed by r look the same in the output.
  std::string lOut;
  for (char lChar : aText) {
    if (lChar == '\r') {
      lOut += "\\r";
    } else if (lChar == '\n') {
      lOut += "\\n";
    } else {
      lOut.push_back(lChar);
    }
  }
  return lOut;
}

// The trigger steps without a value.
bool IsTriggerQuery(const std::string& aOption) {
  // The names include the dashes. --cc-start and --cc-stop are actions rather than queries, but
  // belong here because they take no value either.
  for (const char* lQuery :
       {"--cc-get", "--cc-start", "--cc-stop", "--cc-started", "--ticks-get", "--delay-get"})
    if (aOption == lQuery) return true;
  return false;
}

// The numbers of a trigger step's value: "W,D,G,N" for --cc-set, one unsigned 32-bit number otherwise.
struct TriggerValues {
  int64_t mWidth = 0, mDelay = 0;
  // mCount also carries the single number of the ticks and delay steps, both on the way in and on
  // the way out.
  uint32_t mGranularity = 0, mCount = 0;
};

bool ParseSigned(const std::string& aText, int64_t& aValue) {
  char* lEnd = nullptr;
  // strtoll reports a number out of range only through errno and does not clear it on success, so
  // an old value would spoil the check below.
  errno = 0;
  const long long lValue = strtoll(aText.c_str(), &lEnd, 10);
  // The empty text needs its own test: strtoll would stop at its terminator and pass it as 0.
  // Requiring the end of the text refuses "12x". On failure aValue keeps its old content.
  if (aText.empty() || *lEnd != '\0' || errno != 0) return false;
  aValue = lValue;
  return true;
}

bool ParseUnsigned32(const std::string& aText, uint32_t& aValue) {
  // Reading into 64 bits first lets the range check see 4294967296 as too large; converted
  // straight away it would wrap to 0. 4294967295 is the largest value that passes.
  int64_t lValue = 0;
  if (aText.empty() || aText[0] == '-' || !ParseSigned(aText, lValue) || lValue > int64_t(UINT32_MAX))
    return false;
  aValue = uint32_t(lValue);
  return true;
}

bool ParseTriggerValues(const std::string& aOption, const std::string& aText, TriggerValues& aValues) {
  // Steps with one number leave it in mCount, and the other fields keep their zeros.
  if (aOption != "--cc-set") return ParseUnsigned32(aText, aValues.mCount);
  // Starting with one empty part keeps empty pieces visible: "5,,1,2" has an empty second part,
  // which ParseSigned refuses, and "1,2,3,4," has five parts, which the size check refuses.
  std::vector<std::string> lParts(1);
  for (char lChar : aText) {
    if (lChar == ',') {
      lParts.emplace_back();
    } else {
      lParts.back().push_back(lChar);
    }
  }
  return lParts.size() == 4 && ParseSigned(lParts[0], aValues.mWidth) &&
         ParseSigned(lParts[1], aValues.mDelay) && ParseUnsigned32(lParts[2], aValues.mGranularity) &&
         ParseUnsigned32(lParts[3], aValues.mCount);
}

// Options without a value end their round with continue. The others set lGood and meet at the one
// check at the bottom of the loop. A step may be stored before its value is known to be good,
// which does no harm because a bad value ends the parsing with an error.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    if (lOption == "--slave") {
      aArguments.mSlave = true;
      continue;
    }
    if (lOption == "--console") {
      aArguments.mConsole = true;
      continue;
    }
    if (lOption == "--update" || lOption == "--list") {
      // substr(2) drops the two dashes, so a step's kind is the option's bare name.
      aArguments.mSteps.push_back({lOption.substr(2), ""});
      continue;
    }
    if (IsTriggerQuery(lOption)) {
      aArguments.mSteps.push_back({lOption.substr(2), ""});
      continue;
    }
    const std::string& lValue = lGiven.mValue;
    bool lGood = true;
    if (lOption == "--address") {
      aArguments.mAddress = lValue;
      lGood = example_program::IsDeviceAddress(lValue);
    } else if (lOption == "--camera") {
      aArguments.mCamera = lValue;
      lGood = !lValue.empty();
    } else if (lOption == "--set") {
      const size_t lEqual = lValue.find('=');
      // The first '=' divides name and value, so "A=b=c" sets A to "b=c". An empty name is
      // refused, while an empty value, as in "A=", is let through.
      lGood = lEqual != std::string::npos && lEqual > 0;
      aArguments.mSteps.push_back({"set", lValue});
    } else if (lOption == "--get") {
      lGood = !lValue.empty();
      aArguments.mSteps.push_back({"get", lValue});
    } else if (lOption == "--terminal") {
      std::string lText;
      // Resolving the escapes here reports a malformed one before any connection is made.
      lGood = example_program::Unescape(lValue, lText);
      aArguments.mSteps.push_back({"terminal", lText});
    } else if (lOption == "--load-space" || lOption == "--save-space") {
      // Exactly one digit, which lets RunStep convert it without a further check. Digits above 2
      // pass as well and get their result from LoadFrom or SaveTo.
      lGood = lValue.size() == 1 && lValue[0] >= '0' && lValue[0] <= '9';
      aArguments.mSteps.push_back({lOption.substr(2), lValue});
    } else if (lOption == "--cc-set" || lOption == "--ticks-set" || lOption == "--delay-set") {
      // These numbers serve only to check the text. The step keeps the text itself, and
      // RunTriggerStep parses it again.
      TriggerValues lValues;
      lGood = ParseTriggerValues(lOption, lValue, lValues);
      aArguments.mSteps.push_back({lOption.substr(2), lValue});
    } else {
      // Reached by an option that none of the branches above handles, including one added to
      // kProgram alone.
      fprintf(stderr, "qv-camera: unknown option %s\n", lOption.c_str());
      return false;
    }
    if (!lGood) return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  if (aArguments.mAddress.empty() || aArguments.mCamera.empty()) {
    fprintf(stderr, "qv-camera: --address and --camera are needed\n");
    return false;
  }
  return true;
}

std::string Message(const QvErrorInterface& aObject, QvResult aResult) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  // The object's own message counts only if it was recorded for this very result; otherwise it may
  // stem from an earlier call. In that case, or when it is empty, the general text for the result
  // is used.
  if (lInfo.mResult == aResult && lInfo.mMessage[0] != '\0') return lInfo.mMessage;
  return OstrelStatusMessage(aResult);
}

class ConsolePrinter : public DurnexOrvex::IConsoleListener {
 public:
  void OnConsoleText(QvString aText) override {
    printf("console: %s\n", Visible(aText.c_str()).c_str());
    // Flushed at once so that the camera's text appears in its place among the steps' output even
    // when stdout is a pipe.
    fflush(stdout);
  }
};

// What a step on an unknown name says, in place of the repository's bare "not found".
const char kUnknownName[] = "the camera has no parameter of that name (--list lists them)";

// The texts of an enumeration's positions, "A, B, C".
std::string EnumValues(const QvCameraInterface& aCamera, uint32_t aIndex) {
  // The start values describe an empty range, so if the call below leaves them unset the loop does
  // not run and the list stays empty.
  int64_t lFirst = 0, lLast = -1;
  aCamera.GetParameterRangeByIndex(aIndex, lFirst, lLast);
  std::string lValues;
  for (int64_t lPosition = lFirst; lPosition <= lLast; ++lPosition) {
    QvString lText;
    bool lNamed = false;
    // A position without a name is left out, so gaps in the range do not produce empty entries.
    if (aCamera.GetEnumParameterValueByIndex(aIndex, lPosition, lText, lNamed) != QV_RESULT_OK || !lNamed)
      continue;
    lValues += (lValues.empty() ? "" : ", ") + std::string(lText.c_str());
  }
  return lValues;
}

// A value given as text, set as the parameter's type takes it; 18 with aWhy for a text that is no
// such value, 25 with aWhy for a name the camera does not have.
QvResult SetByType(QvCameraInterface& aCamera, const QvString& aName, const std::string& aText,
                   std::string& aWhy) {
  // Tested first, so the type lookup and the conversions below deal only with names the camera
  // has.
  if (!aCamera.HasParameter(aName)) {
    aWhy = kUnknownName;
    return QV_RESULT_NOT_FOUND;
  }
  const uint32_t lType = aCamera.GetParameterType(aName);
  char* lEnd = nullptr;
  if (lType == QV_PARAMETER_BOOL) {
    // The comparison is exact: "True" or "yes" is refused with the reason below.
    if (aText == "true" || aText == "1") return aCamera.SetParameter(aName, true);
    if (aText == "false" || aText == "0") return aCamera.SetParameter(aName, false);
    aWhy = "\"" + aText + "\" is none of true, false, 1 and 0";
    return QV_RESULT_INVALID_ARGUMENT;
  }
  // Enumerations are kept out of this branch so that their text reaches the string call at the end
  // and is not read as a number.
  if (QvParameterRepository::IsInteger(lType) && lType != QV_PARAMETER_ENUM) {
    // Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. The trigger steps read
    // base 10 instead.
    const long long lValue = strtoll(aText.c_str(), &lEnd, 0);
    if (!aText.empty() && *lEnd == '\0') return aCamera.SetParameter(aName, int64_t(lValue));
    aWhy = "\"" + aText + "\" is not a whole number";
    return QV_RESULT_INVALID_ARGUMENT;
  }
  if (QvParameterRepository::IsFloatingPoint(lType)) {
    const double lValue = strtod(aText.c_str(), &lEnd);
    // strtod must have used up the whole text, so "1e3" is taken as 1000 and "1.5V" is refused.
    if (!aText.empty() && *lEnd == '\0') return aCamera.SetParameter(aName, lValue);
    aWhy = "\"" + aText + "\" is not a number";
    return QV_RESULT_INVALID_ARGUMENT;
  }
  // Enumerations and texts go in as strings, and the camera judges them. Only a refused
  // enumeration gets a reason here, its message followed by the valid names; for other types aWhy
  // stays empty and RunStep falls back to Message.
  const QvResult lResult = aCamera.SetParameter(aName, QvString(aText.c_str()));
  if (lResult != QV_RESULT_OK && lType == QV_PARAMETER_ENUM)
    aWhy = Message(aCamera, lResult) + " (one of " + EnumValues(aCamera, aCamera.GetIndex(aName)) + ")";
  return lResult;
}

// The parameter's value as text, read as its type.
QvResult GetByType(QvCameraInterface& aCamera, const QvString& aName, std::string& aText) {
  // The name is not checked here; RunStep does that once a read has failed. aText is filled even
  // then, for instance with "0" or "false", so callers must look at the result before using it.
  const uint32_t lType = aCamera.GetParameterType(aName);
  QvResult lResult = QV_RESULT_OK;
  if (lType == QV_PARAMETER_BOOL) {
    // Read through the integer overload, where any value other than 0 counts as true.
    int64_t lValue = 0;
    lResult = aCamera.GetParameter(aName, lValue);
    aText = lValue != 0 ? "true" : "false";
  } else if (QvParameterRepository::IsInteger(lType) && lType != QV_PARAMETER_ENUM) {
    int64_t lValue = 0;
    lResult = aCamera.GetParameter(aName, lValue);
    aText = std::to_string(lValue);
  } else if (QvParameterRepository::IsFloatingPoint(lType)) {
    double lValue = 0;
    lResult = aCamera.GetParameter(aName, lValue);
    char lNumber[64];
    // %g keeps six significant digits, so 1234567 shows as 1.23457e+06.
    snprintf(lNumber, sizeof(lNumber), "%g", lValue);
    aText = lNumber;
  } else {
    QvString lValue;
    lResult = aCamera.GetParameter(aName, lValue);
    aText = lValue.c_str();
  }
  return lResult;
}

// The type of parameter aIndex with its range or values, and whether it is read-only.
std::string Describe(const QvCameraInterface& aCamera, uint32_t aIndex) {
  const uint32_t lType = aCamera.GetParameterTypeByIndex(aIndex);
  std::string lText;
  if (lType == QV_PARAMETER_BOOL) {
    lText = "true or false";
  } else if (lType == QV_PARAMETER_ENUM) {
    // Enumerations are handled before the integer test so that the list shows their names and not
    // a range of positions.
    lText = "one of " + EnumValues(aCamera, aIndex);
  } else if (QvParameterRepository::IsInteger(lType)) {
    int64_t lMin = 0, lMax = 0;
    aCamera.GetParameterRangeByIndex(aIndex, lMin, lMax);
    lText = "whole number, " + std::to_string(lMin) + " to " + std::to_string(lMax);
  } else if (QvParameterRepository::IsFloatingPoint(lType)) {
    double lMin = 0, lMax = 0;
    aCamera.GetParameterRangeByIndex(aIndex, lMin, lMax);
    char lRange[80];
    snprintf(lRange, sizeof(lRange), "number, %g to %g", lMin, lMax);
    lText = lRange;
  } else {
    lText = "text";
  }
  if (aCamera.IsReadOnlyByIndex(aIndex)) lText += ", read-only";
  return lText;
}

// Every parameter with its value, type and range; a value that cannot be read says why.
void ListParameters(QvCameraInterface& aCamera) {
  const uint32_t lCount = aCamera.GetParameterCount();
  for (uint32_t lIndex = 0; lIndex < lCount; ++lIndex) {
    const QvString lName = aCamera.GetParameterNameByIndex(lIndex);
    std::string lValue;
    // Cleared for each parameter; otherwise Message could attach the text of an earlier failure
    // that had the same result code.
    aCamera.ClearErrorInfo();
    const QvResult lResult = GetByType(aCamera, lName, lValue);
    // A failed read replaces whatever GetByType left in lValue, so a default such as "0" is not
    // shown as the parameter's value.
    lValue = lResult == QV_RESULT_OK
                 ? Visible(lValue)
                 : "? (" + std::to_string(lResult) + " " + Message(aCamera, lResult) + ")";
    printf("%s = %s (%s)\n", lName.c_str(), lValue.c_str(), Describe(aCamera, lIndex).c_str());
  }
}

// The camera's trigger operations on the device's GPIO block.
void RunTriggerStep(const Step& aStep, DurnexOrvex& aFamily) {
  const std::string& lKind = aStep.mKind;
  TriggerValues lValues;
  // The return value can be ignored: ParseArguments has already accepted the text of the steps
  // that have one. For the others the text is empty, parsing fails and the zeros stay as start
  // values for the getters.
  ParseTriggerValues("--" + lKind, aStep.mValue, lValues);
  QvResult lResult = QV_RESULT_OK;
  // Steps that report only a result fall through to the printf at the end; those that also print
  // values do so in their branch and return.
  if (lKind == "cc-set") {
    lResult =
        aFamily.SetCCPulseGeneratorData(lValues.mWidth, lValues.mDelay, lValues.mGranularity, lValues.mCount);
  } else if (lKind == "cc-get") {
    lResult =
        aFamily.GetCCPulseGeneratorData(lValues.mWidth, lValues.mDelay, lValues.mGranularity, lValues.mCount);
    // The values are printed whatever the result is, so after a failed call they may just be the
    // initial zeros. The casts match %lld on platforms where int64_t is not long long.
    printf("cc-get: %u %lld %lld %u %u\n", unsigned(lResult), (long long)lValues.mWidth,
           (long long)lValues.mDelay, unsigned(lValues.mGranularity), unsigned(lValues.mCount));
    return;
  } else if (lKind == "cc-start") {
    lResult = aFamily.StartCCPulseGenerator();
  } else if (lKind == "cc-stop") {
    lResult = aFamily.StopCCPulseGenerator();
  } else if (lKind == "cc-started") {
    bool lStarted = false;
    lResult = aFamily.IsCCPulseGeneratorStarted(lStarted);
    printf("cc-started: %u %d\n", unsigned(lResult), lStarted ? 1 : 0);
    return;
  } else if (lKind == "ticks-set") {
    lResult = aFamily.SetExtTriggerEncoderTicks(lValues.mCount);
  } else if (lKind == "delay-set") {
    lResult = aFamily.SetExtTriggerProgDelay(lValues.mCount);
  } else {
    // This last branch takes "ticks-get" and treats any other kind as "delay-get", so a new
    // trigger step needs its own branch above.
    lResult = lKind == "ticks-get" ? aFamily.GetExtTriggerEncoderTicks(lValues.mCount)
                                   : aFamily.GetExtTriggerProgDelay(lValues.mCount);
    printf("%s: %u %u\n", lKind.c_str(), unsigned(lResult), unsigned(lValues.mCount));
    return;
  }
  printf("%s: %u\n", lKind.c_str(), unsigned(lResult));
}

// Runs one step; false when a --set or --get failed, which the exit status tells.
bool RunStep(const Step& aStep, QvCameraInterface& aCamera, DurnexOrvex* aFamily) {
  // Only "set" and "get" can turn this false. The other steps print their result and leave the
  // exit status alone.
  bool lDone = true;
  if (aStep.mKind == "set") {
    // ParseArguments has made sure that there is an '=', so the position is valid for both substr
    // calls.
    const size_t lEqual = aStep.mValue.find('=');
    const std::string lName = aStep.mValue.substr(0, lEqual);
    std::string lWhy;
    // Message trusts the camera's error info when its result matches, so leftovers from an earlier
    // step have to go first.
    aCamera.ClearErrorInfo();
    const QvResult lResult =
        SetByType(aCamera, QvString(lName.c_str()), aStep.mValue.substr(lEqual + 1), lWhy);
    if (lResult == QV_RESULT_OK) {
      printf("set %s: 0\n", lName.c_str());
    } else {
      // A reason found by SetByType wins over the camera's message, because it names the text or
      // the values concerned.
      printf("set %s: %u %s\n", lName.c_str(), unsigned(lResult),
             (lWhy.empty() ? Message(aCamera, lResult) : lWhy).c_str());
      lDone = false;
    }
  } else if (aStep.mKind == "get") {
    std::string lValue;
    aCamera.ClearErrorInfo();
    const QvResult lResult = GetByType(aCamera, QvString(aStep.mValue.c_str()), lValue);
    if (lResult == QV_RESULT_OK) {
      printf("%s = %s\n", aStep.mValue.c_str(), Visible(lValue).c_str());
    } else {
      // Asked only after a failure, to tell an unknown name from a known parameter that could not
      // be read.
      const bool lKnown = aCamera.HasParameter(QvString(aStep.mValue.c_str()));
      printf("get %s: %u %s\n", aStep.mValue.c_str(), unsigned(lResult),
             lKnown ? Message(aCamera, lResult).c_str() : kUnknownName);
      lDone = false;
    }
  } else if (aStep.mKind == "list") {
    ListParameters(aCamera);
  } else if (aStep.mKind == "update") {
    printf("update: %u\n", unsigned(aCamera.UpdateToCamera(true)));
  } else if (aFamily == nullptr) {
    // The remaining steps need the DurnexOrvex interface. This branch has to stay ahead of them
    // because they use aFamily without testing it; the steps above work with any camera.
    printf("%s: %u the camera is not of the Orvex family\n", aStep.mKind.c_str(),
           unsigned(QV_RESULT_NOT_SUPPORTED));
  } else if (aStep.mKind.rfind("cc-", 0) == 0 || aStep.mKind.rfind("ticks-", 0) == 0 ||
             aStep.mKind.rfind("delay-", 0) == 0) {
    // rfind with position 0 can match only at the start, which makes these comparisons prefix
    // tests.
    RunTriggerStep(aStep, *aFamily);
  } else if (aStep.mKind == "terminal") {
    QvString lReply;
    // The text goes out exactly as parsed. Nothing is appended here, so a line end has to be part
    // of the step's value.
    aFamily->SendTerminalCmd(QvString(aStep.mValue.c_str()), lReply, 0);
    printf("reply: %s\n", Visible(lReply.c_str()).c_str());
  } else {
    // The value is a single digit by now, so atoi has no bad input to deal with. Both kinds that
    // reach this branch, load and save, use it as the space's number.
    const uint32_t lSpace = uint32_t(atoi(aStep.mValue.c_str()));
    const QvResult lResult =
        aStep.mKind == "load-space" ? aFamily->LoadFrom(lSpace) : aFamily->SaveTo(lSpace);
    printf("%s: %u\n", aStep.mKind.c_str(), unsigned(lResult));
  }
  // Each step's output is flushed before the next begins, so it can be seen while a slow step is
  // still running.
  fflush(stdout);
  return lDone;
}

int Run(const Arguments& aArguments) {
  QvConfig lConfig;
  // The master setting is written in both cases, true unless --slave was given, so it does not
  // depend on the configuration's default. It is not attempted if adding the device failed.
  if (example_program::AddDeviceAt(lConfig, aArguments.mAddress) != QV_RESULT_OK ||
      lConfig.SetParameter(QvString("Data Sending Mode Master"), !aArguments.mSlave) != QV_RESULT_OK) {
    fprintf(stderr, "qv-camera: %s\n", example_program::Failure(lConfig, QV_RESULT_INVALID_ARGUMENT).c_str());
    return 1;
  }
  QvGrabber lGrabber(false, 0);
  // Started just before Connect, so that ConnectFailure gets the duration of the attempt only.
  const qv_program_options::Stopwatch lConnecting;
  QvResult lResult = lGrabber.Connect(lConfig, 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-camera: %s\n",
            example_program::ConnectFailure(lConfig, lConnecting, aArguments.mAddress, lResult,
                                            Message(lGrabber, lResult) + " (" + std::to_string(lResult) + ")")
                .c_str());
    return 1;
  }
  // Stays 1 if the camera cannot be made, becomes 0 once it exists, and goes back to 1 when a step
  // fails. Later steps still run and cannot reset it.
  int lExit = 1;
  {
    // The block ends before Disconnect, so the camera, made with a pointer to lGrabber, is
    // destroyed while the grabber is still connected. The camera goes before the registry, because
    // it is declared after it.
    QvCameraRegistry lRegistry;
    QvCameraInterface* lMade = nullptr;
    lResult = lRegistry.CreateCamera(QvString(aArguments.mCamera.c_str()), &lMade, &lGrabber);
    // Taking ownership before looking at the result also frees a camera that came back together
    // with an error.
    std::unique_ptr<QvCameraInterface> lCamera(lMade);
    if (lResult != QV_RESULT_OK || !lCamera) {
      fprintf(stderr, "qv-camera: no camera \"%s\": %s (%u)\n", aArguments.mCamera.c_str(),
              Message(lRegistry, lResult).c_str(), unsigned(lResult));
    } else {
      lExit = 0;
      printf("qv-camera: camera \"%s\"\n", aArguments.mCamera.c_str());
      fflush(stdout);
      // Null for a camera of another family. Its set, get, list and update steps still work
      // through the base interface, and RunStep answers the others with "not supported".
      DurnexOrvex* lFamily = dynamic_cast<DurnexOrvex*>(lCamera.get());
      ConsolePrinter lPrinter;
      if (lFamily != nullptr && aArguments.mConsole) lFamily->SetConsoleListener(&lPrinter);
      for (const Step& lStep : aArguments.mSteps)
        if (!RunStep(lStep, *lCamera, lFamily)) lExit = 1;
      // lPrinter is declared after lCamera and is therefore destroyed first. Removing the listener
      // keeps the camera from holding a pointer to a dead object during its own destruction.
      if (lFamily != nullptr) lFamily->SetConsoleListener(nullptr);
    }
  }
  lGrabber.Disconnect();
  return lExit;
}

}  // namespace

int main(int argc, char** argv) {
  return example_program::Main<Arguments>(argc, argv, kProgram, ParseArguments, Run);
}
