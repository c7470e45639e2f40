// qv-extensions: connects to a device and lists its extensions (its programmable blocks) with every
// parameter, after setting the parameters given by extension and parameter name, programming the GPIO
// look-up table and saving the touched extensions to the device when asked.

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvErrorInfo.h"
#include "example_program.h"

namespace {

// Connects to one device, changes its extensions' parameters as asked and prints what they then
// hold. ParseArguments collects the options as text, and Apply carries them out in a fixed order:
// the settings, the look-up table, then the saving. WriteValue and ReadValue turn text into typed
// values and back, both choosing by the type the extension reports. List runs only when Apply took
// everything. The first refusal ends the work with status 1, and nothing here undoes the settings
// made before it.
const char kUsage[] =
    "usage: qv-extensions --address A.B.C.D [--set \"EXTENSION/PARAMETER=VALUE\"]... [--lut TEXT] [--save]\n"
    "  --address A.B.C.D  the device to connect to (access mode 1)\n"
    "  --set E/P=V        sets parameter P of extension E to V, in the order given\n"
    "  --lut TEXT         programs the GPIO look-up table (C escapes: \\r, \\n, \\t, \\\\, \\xHH)\n"
    "  --save             writes every extension that a --set touched to the device\n"
    "The extensions are listed last, in index order, each parameter read now.\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when done, 1 when the device or a value was refused, 2 for bad arguments\n";

const qv_program_options::Program kProgram{"qv-extensions",
                                           kUsage,
                                           {{"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"set", true, 0, 1, "EXTENSION/PARAMETER=VALUE"},
                                            {"lut", true, 0, 1, "text; escapes \\r, \\n, \\t, \\\\, \\xHH"},
                                            {"save", false}}};

// One --set in its three parts; the value stays text until WriteValue can ask for the parameter's
// type.
struct Setting {
  std::string mExtension;
  std::string mParameter;
  std::string mValue;
};

struct Arguments {
  std::string mAddress;
  std::vector<Setting> mSettings;
  // Kept apart from the text, so that a --lut with an empty text still counts as given.
  bool mLut = false;
  std::string mLutText;
  bool mSave = false;
};

// Splits at the first slash and at the first equals sign after it, so the value may hold both
// signs or be empty. "Filter/Gain=a=b" gives "Filter", "Gain" and "a=b"; "/Gain=1" and "Filter/=1"
// are refused for their empty names.
bool ParseSetting(const std::string& aText, Setting& aSetting) {
  const size_t lSlash = aText.find('/');
  if (lSlash == std::string::npos || lSlash == 0) return false;
  const size_t lEquals = aText.find('=', lSlash + 1);
  if (lEquals == std::string::npos || lEquals == lSlash + 1) return false;
  aSetting = {aText.substr(0, lSlash), aText.substr(lSlash + 1, lEquals - lSlash - 1),
              aText.substr(lEquals + 1)};
  return true;
}

// Passed to ParseInto by main, and called with the options already split into names and values. A
// repeated --set adds a setting, and their order is kept for Apply.
bool ParseArguments(const qv_program_options::Arguments& aGiven, Arguments& aArguments) {
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    const std::string& lOption = lGiven.mName;
    if (lOption == "--save") {
      aArguments.mSave = true;
      continue;
    }
    const std::string& lValue = lGiven.mValue;
    if (lOption == "--lut") {
      aArguments.mLut = true;
      if (!example_program::Unescape(lValue, aArguments.mLutText))
        return qv_program_options::SayInvalidValue(kProgram, lGiven);
    } else if (lOption == "--set") {
      Setting lSetting;
      if (!ParseSetting(lValue, lSetting)) return qv_program_options::SayInvalidValue(kProgram, lGiven);
      aArguments.mSettings.push_back(lSetting);
    } else {
      // Whatever was not named above is taken for --address, so a new option in kProgram needs a
      // branch of its own before this one.
      if (!example_program::IsDeviceAddress(lValue))
        return qv_program_options::SayInvalidValue(kProgram, lGiven);
      aArguments.mAddress = lValue;
    }
  }
  // The address has no default, so an empty one means the option was not given.
  if (aArguments.mAddress.empty()) {
    std::fputs("qv-extensions: --address is required\n", stderr);
    return false;
  }
  return true;
}

// Ask the object whose call failed, as the callers do: the extension for a parameter, the device
// for the look-up table.
std::string ErrorText(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo{};
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

QvResult ErrorCode(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo{};
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mResult;
}

// A parameter's value as text, by its type; false when the read failed.
bool ReadValue(const QvDeviceExtension& aExtension, uint32_t aIndex, std::string& aText) {
  const uint32_t lType = aExtension.GetParameterTypeByIndex(aIndex);
  if (lType == QV_PARAMETER_BOOL) {
    bool lValue = false;
    if (aExtension.GetParameterByIndex(aIndex, lValue) != QV_RESULT_OK) return false;
    aText = lValue ? "true" : "false";
  } else if (lType != QV_PARAMETER_ENUM && QvParameterRepository::IsInteger(lType)) {
    // One 64-bit read serves all the integer types. Enumerations are kept out by the condition, so
    // that they reach the last branch and are listed by their text rather than their number.
    int64_t lValue = 0;
    if (aExtension.GetParameterByIndex(aIndex, lValue) != QV_RESULT_OK) return false;
    aText = std::to_string(lValue);
  } else if (QvParameterRepository::IsFloatingPoint(lType)) {
    double lValue = 0;
    if (aExtension.GetParameterByIndex(aIndex, lValue) != QV_RESULT_OK) return false;
    char lText[64];
    // Six significant digits: 0.1234567 is listed as 0.123457 and 1234567 as 1.23457e+06, so the
    // listing can be less exact than the value held.
    std::snprintf(lText, sizeof(lText), "%.6g", lValue);
    aText = lText;
  } else {
    // Strings, and enumerations by their text.
    QvString lValue;
    if (aExtension.GetParameterByIndex(aIndex, lValue) != QV_RESULT_OK) return false;
    aText = lValue.c_str();
  }
  return true;
}

// Sets a parameter from text by its type: booleans take true, false, 1 or 0, numbers the whole text as a
// number, enumerations a value's text or its number.
QvResult WriteValue(QvDeviceExtension& aExtension, const QvString& aName, const std::string& aText) {
  // A text that fits no form for the type leaves its branch without returning and ends at the
  // QV_FAIL below.
  const uint32_t lType = aExtension.GetParameterType(aName);
  char* lEnd = nullptr;
  if (lType == QV_PARAMETER_BOOL) {
    if (aText == "true" || aText == "1") return aExtension.SetParameter(aName, true);
    if (aText == "false" || aText == "0") return aExtension.SetParameter(aName, false);
  } else if (QvParameterRepository::IsInteger(lType) || lType == QV_PARAMETER_ENUM) {
    // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8 and "10" is ten.
    const long long lValue = std::strtoll(aText.c_str(), &lEnd, 0);
    // The end pointer stands on the terminator only when the whole text was a number, so "12ms"
    // fails. An empty text would pass that test and is ruled out separately.
    if (!aText.empty() && *lEnd == '\0') return aExtension.SetParameter(aName, int64_t(lValue));
    // For an enumeration, a text that is no number is tried as the name of a value; for an integer
    // it is refused.
    if (lType == QV_PARAMETER_ENUM) return aExtension.SetParameter(aName, QvString(aText.c_str()));
  } else if (QvParameterRepository::IsFloatingPoint(lType)) {
    const double lValue = std::strtod(aText.c_str(), &lEnd);
    if (!aText.empty() && *lEnd == '\0') return aExtension.SetParameter(aName, lValue);
  } else {
    return aExtension.SetParameter(aName, QvString(aText.c_str()));
  }
  // The error is set on the extension itself, because that is where Apply looks for the message.
  return QV_FAIL(&aExtension, "The value does not fit the parameter's type", QV_RESULT_INVALID_ARGUMENT);
}

// The extension of that name, and its index; null when the device has none.
QvDeviceExtension* FindExtension(const QvDevice& aDevice, const std::string& aName, uint32_t& aIndex) {
  // Names are compared exactly, case included, and the first match wins. aIndex is written only on
  // a match.
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i) {
    QvDeviceExtension* lExtension = aDevice.GetExtensionByIndex(i);
    if (aName == lExtension->GetName().c_str()) {
      aIndex = i;
      return lExtension;
    }
  }
  return nullptr;
}

// Applies the settings in order and saves the touched extensions in index order; false after the
// first refusal, which is printed.
bool Apply(QvDevice& aDevice, const Arguments& aArguments) {
  // Holds indices, so an extension set several times is saved once: settings for extensions 2, 0
  // and 2 save 0 and then 2.
  std::set<uint32_t> lTouched;
  for (const Setting& lSetting : aArguments.mSettings) {
    uint32_t lIndex = 0;
    QvDeviceExtension* lExtension = FindExtension(aDevice, lSetting.mExtension, lIndex);
    if (lExtension == nullptr) {
      std::fprintf(stderr, "qv-extensions: the device has no extension \"%s\"\n",
                   lSetting.mExtension.c_str());
      return false;
    }
    const QvString lName(lSetting.mParameter.c_str());
    // Asked before WriteValue, so that an unknown name gets a message of its own instead of one
    // about its value.
    if (!lExtension->HasParameter(lName)) {
      std::fprintf(stderr, "qv-extensions: %s has no parameter \"%s\"\n", lSetting.mExtension.c_str(),
                   lSetting.mParameter.c_str());
      return false;
    }
    if (WriteValue(*lExtension, lName, lSetting.mValue) != QV_RESULT_OK) {
      std::fprintf(stderr, "qv-extensions: %s/%s = %s refused: %s\n", lSetting.mExtension.c_str(),
                   lSetting.mParameter.c_str(), lSetting.mValue.c_str(), ErrorText(*lExtension).c_str());
      return false;
    }
    lTouched.insert(lIndex);
  }
  // Programming the table adds nothing to lTouched, so --lut with --save but without --set saves
  // no extension.
  if (aArguments.mLut && aDevice.SetGPIOLookUpTable(QvString(aArguments.mLutText.c_str())) != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-extensions: the look-up table was refused: %s\n", ErrorText(aDevice).c_str());
    return false;
  }
  if (!aArguments.mSave) return true;
  // Reached only when every setting and the table were accepted, so a refusal above leaves nothing
  // saved. A failure in this loop leaves the extensions before it saved.
  for (uint32_t lIndex : lTouched) {
    QvDeviceExtension& lExtension = *aDevice.GetExtensionByIndex(lIndex);
    if (lExtension.SaveToDevice() != QV_RESULT_OK) {
      std::fprintf(stderr, "qv-extensions: %s could not be saved: %s\n", lExtension.GetName().c_str(),
                   ErrorText(lExtension).c_str());
      return false;
    }
  }
  return true;
}

// A parameter that cannot be read gets an error line in place of its value; the listing goes on
// and the exit status stays 0.
void List(const QvDevice& aDevice) {
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i) {
    QvDeviceExtension& lExtension = *aDevice.GetExtensionByIndex(i);
    std::printf("%u %u %s\n", lExtension.GetID(), lExtension.GetType(), lExtension.GetName().c_str());
    for (uint32_t j = 0; j < lExtension.GetParameterCount(); ++j) {
      const QvString lName = lExtension.GetParameterNameByIndex(j);
      std::string lValue;
      // Every read goes through the extension, so that the volatile values come from the device now.
      if (ReadValue(lExtension, j, lValue)) {
        std::printf("  %s = %s\n", lName.c_str(), lValue.c_str());
      } else {
        // Both texts describe the extension's last error, so they are fetched before the next
        // parameter is read.
        std::printf("  %s: error %d %s\n", lName.c_str(), int(ErrorCode(lExtension)),
                    ErrorText(lExtension).c_str());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Arguments lArguments;
  if (const int lStatus = example_program::ParseInto(argc, argv, kProgram, ParseArguments, lArguments);
      lStatus >= 0)
    return lStatus;
  QvConfig lConfig;
  QvResult lResult = example_program::AddDeviceAt(lConfig, lArguments.mAddress);
  if (lResult != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-extensions: %s\n", ErrorText(lConfig).c_str());
    return 1;
  }
  QvDevice lDevice;
  const qv_program_options::Stopwatch lConnecting;
  // Index 0 is the device that AddDeviceAt has just put into the configuration.
  if (const QvResult lConnected = lDevice.Connect(lConfig, 0); lConnected != QV_RESULT_OK) {
    std::fprintf(stderr, "qv-extensions: %s\n",
                 example_program::ConnectFailure(lConfig, lConnecting, lArguments.mAddress, lConnected,
                                                 example_program::Failure(lDevice, lConnected))
                     .c_str());
    return 1;
  }
  // The outcome is held rather than returned, so that the device is disconnected after a refusal
  // as well.
  const bool lApplied = Apply(lDevice, lArguments);
  if (lApplied) List(lDevice);
  lDevice.Disconnect();
  return lApplied ? 0 : 1;
}
