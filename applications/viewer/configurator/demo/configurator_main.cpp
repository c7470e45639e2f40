// qv-configurator: runs the configurator bridge's operations, step by step, on a camera of the Orvex
// family behind a device: connects a grabber, creates the camera through the registry, installs a host
// without a display and prints one line per step, then whether each channel is grabbing.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CameraLinkGigE.h"
#include "ConfiguratorHost.h"
#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvChannel.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"

namespace {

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
    "then \"grabbing: C yes|no\" per channel. Exit status: 0, 1 when connecting or the camera fails, 2 for\n"
    "bad arguments.\n";

struct Step {
  std::string mKind;  // the option without its dashes
  std::string mValue;
};

struct Arguments {
  std::string mAddress;
  std::string mCamera = "KVR-HT26--G";
  bool mGrab = false;
  std::vector<Step> mSteps;
};

bool ParseNumber(const std::string& aText, uint32_t& aValue) {
  if (aText.empty() || aText[0] < '0' || aText[0] > '9') return false;
  char* lEnd = nullptr;
  errno = 0;
  const unsigned long long lValue = strtoull(aText.c_str(), &lEnd, 10);
  if (*lEnd != '\0' || errno != 0 || lValue > UINT32_MAX) return false;
  aValue = uint32_t(lValue);
  return true;
}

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

bool ParsePair(const std::string& aText, uint32_t& aFirst, uint32_t& aSecond) {
  const std::vector<std::string> lParts = Split(aText);
  return lParts.size() == 2 && ParseNumber(lParts[0], aFirst) && ParseNumber(lParts[1], aSecond);
}

struct PixelTypeValue {
  uint32_t mBits = 0;
  bool mBayer = false, mPacked = false;
};

bool ParsePixelType(const std::string& aText, PixelTypeValue& aValue) {
  const std::vector<std::string> lParts = Split(aText);
  if (lParts.size() != 3 || !ParseNumber(lParts[0], aValue.mBits) || aValue.mBits > 64) return false;
  if (lParts[1] != "bayer" && lParts[1] != "gray") return false;
  if (lParts[2] != "packed" && lParts[2] != "normal") return false;
  aValue.mBayer = lParts[1] == "bayer";
  aValue.mPacked = lParts[2] == "packed";
  return true;
}

bool IsAddress(const std::string& aText) {
  uint32_t lParts = 0;
  std::string lPart;
  for (size_t i = 0; i <= aText.size(); ++i) {
    if (i < aText.size() && aText[i] != '.') {
      lPart.push_back(aText[i]);
      continue;
    }
    uint32_t lValue = 0;
    if (!ParseNumber(lPart, lValue) || lValue > 255 || lPart.size() > 3) return false;
    lPart.clear();
    ++lParts;
  }
  return lParts == 4;
}

bool ValidValue(const std::string& aKind, const std::string& aValue) {
  uint32_t lFirst = 0, lSecond = 0;
  PixelTypeValue lType;
  if (aKind == "get") return !aValue.empty();
  if (aKind == "set") return aValue.find('=') != std::string::npos && aValue.find('=') > 0;
  if (aKind == "hwindow" || aKind == "vwindow") return ParsePair(aValue, lFirst, lSecond);
  if (aKind == "hmode" || aKind == "vmode" || aKind == "taps") return ParseNumber(aValue, lFirst);
  if (aKind == "pixel-type") return ParsePixelType(aValue, lType);
  return false;
}

bool ParseArguments(int argc, char** argv, Arguments& aArguments, bool* aHelp) {
  for (int i = 1; i < argc; ++i) {
    const std::string lOption = argv[i];
    if (lOption == "--help" || lOption == "-h") {
      *aHelp = true;
      return true;
    }
    if (lOption == "--grab") {
      aArguments.mGrab = true;
      continue;
    }
    if (lOption == "--describe" || lOption == "--pixel-format") {
      aArguments.mSteps.push_back({lOption.substr(2), ""});
      continue;
    }
    if (lOption.rfind("--", 0) != 0) {
      fprintf(stderr, "qv-configurator: unexpected argument %s\n", lOption.c_str());
      return false;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "qv-configurator: %s needs a value\n", lOption.c_str());
      return false;
    }
    const std::string lValue = argv[++i];
    bool lGood = true;
    if (lOption == "--address") {
      aArguments.mAddress = lValue;
      lGood = IsAddress(lValue);
    } else if (lOption == "--camera") {
      aArguments.mCamera = lValue;
      lGood = !lValue.empty();
    } else {
      const std::string lKind = lOption.substr(2);
      lGood = ValidValue(lKind, lValue);
      if (!lGood && lKind != "get" && lKind != "set" && lKind != "hwindow" && lKind != "vwindow" &&
          lKind != "hmode" && lKind != "vmode" && lKind != "taps" && lKind != "pixel-type") {
        fprintf(stderr, "qv-configurator: unknown option %s\n", lOption.c_str());
        return false;
      }
      aArguments.mSteps.push_back({lKind, lValue});
    }
    if (!lGood) {
      fprintf(stderr, "qv-configurator: invalid value for %s: \"%s\"\n", lOption.c_str(), lValue.c_str());
      return false;
    }
  }
  if (aArguments.mAddress.empty()) {
    fprintf(stderr, "qv-configurator: --address is needed\n");
    return false;
  }
  return true;
}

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
  explicit DemoHost(QvGrabber& aGrabber) : mGrabber(aGrabber) { Install(this); }
  ~DemoHost() override {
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
    QvImageBuffer*& lBuffer = mBuffers[aChannel.GetID()];
    if (lBuffer == nullptr) lBuffer = new QvImageBuffer(1, 1, GRAYSCALE_8);
    return *lBuffer;
  }
  QvRGBFilter* GetRGBFilter() const override { return nullptr; }
  uint32_t GetDisplayFlags() const override { return 0; }
  void SetConfigurationChanged(bool aChanged) override { mChanged = aChanged; }
  bool IsConfigurationChanged() const override { return mChanged; }
  uint32_t GetProfileInteger(const char* aSection, const char* aEntry, int aDefault) const override {
    auto lFound = mProfile.find(std::string(aSection) + "/" + aEntry);
    return uint32_t(lFound != mProfile.end() ? lFound->second : aDefault);
  }
  bool WriteProfileInteger(const char* aSection, const char* aEntry, int aValue) override {
    mProfile[std::string(aSection) + "/" + aEntry] = aValue;
    return true;
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return nullptr; }

  QvCameraInterface* mCamera = nullptr;

 private:
  QvGrabber& mGrabber;
  std::map<uint32_t, QvImageBuffer*> mBuffers;
  std::map<std::string, int> mProfile;
  bool mChanged = false;
};

void Describe(CameraLinkGigE& aLink) {
  const CameraDescription lRecord = aLink.GetCameraDescription();
  printf("description: %s\n", lRecord.title);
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
  int64_t lMin = 0, lMax = 0;
  return aCamera.GetParameterRange(aName, lMin, lMax) == QV_RESULT_OK && lMin < 0;
}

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
  if (lResult != QV_RESULT_OK) {
    printf("%s: error %u\n", aName.c_str(), unsigned(lResult));
  } else {
    printf("%s = %s\n", aName.c_str(), lValue.c_str());
  }
}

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
    if (aText.empty() || *lEnd != '\0') return QV_RESULT_INVALID_ARGUMENT;
    return aLink.SetParameter(aName, lValue);
  }
  if (QvParameterRepository::IsInteger(lType)) {
    errno = 0;
    const long long lValue = strtoll(aText.c_str(), &lEnd, 10);
    if (aText.empty() || *lEnd != '\0' || errno != 0 || lValue < INT32_MIN || lValue > UINT32_MAX)
      return QV_RESULT_INVALID_ARGUMENT;
    if (lValue < 0) return aLink.SetParameter(aName, int32_t(lValue));
    return aLink.SetParameter(aName, uint32_t(lValue));
  }
  // Texts are the camera's to give, not to take.
  return QV_RESULT_NOT_SUPPORTED;
}

void RunStep(const Step& aStep, CameraLinkGigE& aLink, QvCameraInterface& aCamera) {
  const std::string& lKind = aStep.mKind;
  uint32_t lFirst = 0, lSecond = 0;
  QvResult lResult = QV_RESULT_OK;
  if (lKind == "describe") {
    Describe(aLink);
  } else if (lKind == "get") {
    Get(aLink, aCamera, aStep.mValue);
  } else if (lKind == "set") {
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
    lResult = lKind == "hmode"   ? aLink.SetHorizontalWindowMode(lFirst)
              : lKind == "vmode" ? aLink.SetVerticalWindowMode(lFirst)
                                 : aLink.SetTapQuantity(int(lFirst));
    printf("%s: %u\n", lKind.c_str(), unsigned(lResult));
  }
  fflush(stdout);
}

int Run(const Arguments& aArguments) {
  QvConfig lConfig;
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
  lResult = lGrabber.Connect(lConfig, 0);
  if (lResult != QV_RESULT_OK) {
    fprintf(stderr, "qv-configurator: no device answers at %s: %s (%u)\n", aArguments.mAddress.c_str(),
            Message(lGrabber, lResult).c_str(), unsigned(lResult));
    return 1;
  }
  int lExit = 1;
  {
    DemoHost lHost(lGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lMade = nullptr;
    lResult = lRegistry.CreateCamera(QvString(aArguments.mCamera.c_str()), &lMade, &lGrabber);
    std::unique_ptr<QvCameraInterface> lCamera(lMade);
    if (lResult != QV_RESULT_OK || !lCamera) {
      fprintf(stderr, "qv-configurator: no camera \"%s\": %s (%u)\n", aArguments.mCamera.c_str(),
              Message(lRegistry, lResult).c_str(), unsigned(lResult));
    } else {
      lExit = 0;
      lHost.mCamera = lCamera.get();
      const QvChannel lFirst(0, QvString(""));
      if (aArguments.mGrab) {
        QvImageBuffer& lBuffer = lHost.GetImageBuffer(lFirst);
        lCamera->SetupBuffer(lBuffer);
        lResult = lGrabber.StartGrabbing(lFirst, lBuffer, 0);
        if (lResult != QV_RESULT_OK)
          fprintf(stderr, "qv-configurator: grabbing does not start: %s\n",
                  Message(lGrabber, lResult).c_str());
      }
      {
        CameraLinkGigE lLink;
        for (const Step& lStep : aArguments.mSteps) RunStep(lStep, lLink, *lCamera);
      }
      const uint16_t lChannels = lGrabber.GetDevice().GetChannelCount();
      for (uint32_t i = 0; i < lChannels; ++i)
        printf("grabbing: %u %s\n", unsigned(i),
               lGrabber.IsGrabbing(QvChannel(i, QvString(""))) ? "yes" : "no");
      fflush(stdout);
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
  Arguments lArguments;
  bool lHelp = false;
  if (!ParseArguments(argc, argv, lArguments, &lHelp)) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (lHelp) {
    fputs(kUsage, stdout);
    return 0;
  }
  return Run(lArguments);
}
