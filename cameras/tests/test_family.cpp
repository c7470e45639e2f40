// The family's parameters, its seven models and the values they share, on a grabber whose serial
// port leads to a fake camera.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "DurnexOrvex.h"
#include "QvPixelTypeID.h"
#include "QvXMLDocument.h"
#include "orvex_bench.h"

namespace {

using orvextest::ErrorText;
using orvextest::OrvexBench;

// A bare family object: the models' constructors are the ones that talk to the camera.
class BareOrvex : public DurnexOrvex {
 public:
  explicit BareOrvex(QvGrabber* aGrabber) : DurnexOrvex(aGrabber, nullptr) {}
  using QvParameterRepository::GetAttributes;
};

struct ParameterCase {
  const char* mName;
  uint32_t mType;
  double mMin, mMax, mDefault;
  uint32_t mAttributes;
};

constexpr uint32_t T = QV_PARAMETER_STRING, I = QV_PARAMETER_INTEGER, F = QV_PARAMETER_FLOATING_POINT,
                   B = QV_PARAMETER_BOOL, P = QV_PARAMETER_ATTRIBUTE_PERSISTENT,
                   M = QV_PARAMETER_ATTRIBUTE_MULTILINE;

const ParameterCase kParameters[] = {
    {"Last Error String", T, 0, 0, 0, M},
    {"Manufacturer data", T, 0, 0, 0, M},
    {"Camera Software Version", T, 0, 0, 0, M},
    {"Camera Firmware Version", T, 0, 0, 0, M},
    {"Defective Pixels Map", T, 0, 0, 0, M},
    {"Horizontal Window Mode", I, 0, 3, 0, P},
    {"Horizontal Window Position Left", I, 1, 639, 1, P},
    {"Horizontal Window Position Right", I, 2, 640, 640, P},
    {"Vertical Window Mode", I, 0, 2, 0, P},
    {"Vertical Window Top Lines", I, 1, 480, 1, P},
    {"Vertical Window Bottom Lines", I, 1, 480, 480, P},
    {"Shutter Enable", B, 0, 1, 0, P},
    {"Shutter Time", I, 50, 500000, 50, P},
    {"Long Integration Enable", B, 0, 1, 0, P},
    {"Long Integration Time", I, 10, 10000, 10, P},
    {"Strobe Position Enable", B, 0, 1, 0, P},
    {"Strobe Position", I, 50, 500000, 50, P},
    {"Trigger Duration", I, 1, 255, 1, P},
    {"Pre Exposure Standard Time", I, 10, 655320, 10, P},
    {"Pre Exposure Double Time", I, 1, 65532, 10, P},
    {"User LUT", I, 0, 2, 0, P},
    {"Channel 1 Offset", I, 0, 255, 16, P},
    {"Channel 1 Gain", F, 6.0, 40.0, 6.0, P},
    {"Channel 2 Offset", I, 0, 255, 16, P},
    {"Channel 2 Gain", F, 6.0, 40.0, 6.0, P},
    {"Noise Correction Enable", B, 0, 1, 0, P},
    {"Defective Pixels Correction Enable", B, 0, 1, 0, P},
    {"Test Mode", I, 0, 3, 0, P},
    {"Image Reversal Enable", B, 0, 1, 0, P},
    {"Trigger Type", I, 0, 2, 0, P},
    {"Trigger Mode", I, 0, 2, 0, P},
    {"Exposure Pulse Width Control Enable", B, 0, 1, 0, P},
    {"Negative Image Enable", B, 0, 1, 0, P},
    {"Auto Iris Enable", B, 0, 1, 0, P},
    {"Auto Iris Level", I, 1, 255, 1, P},
    {"Orvex Frame Rate Control Enable", B, 0, 1, 0, P},
    {"Orvex Frame Rate", I, 2, 3000, 2, P},
    {"Orvex Frame Time", I, 333, 500000, 500000, P},
    {"Boot Mode", I, 0, 2, 0, P},
    {"Temperature Alarm Enable", B, 0, 1, 0, P},
    {"Temperature Alarm Set", I, -128, 127, 80, P},
    {"Temperature Alarm Clear", I, -128, 127, 75, P},
    {"Current Temperature", F, -128.0, 127.0, 0.0, 0},
    {"Camera Speed", F, 0.0, 3000.0, 0.0, 0},
    {"Camera Exposure", I, 0, 110000000, 50, 0},
    {"Orvex GPIO Program", I, 0, 4, 0, P},
    {"External Trigger Edge", I, 0, 1, 1, P},
    {"Flat Field Correction", B, 0, 1, 0, P},
    {"Orvex Test Point", I, 0, 2, 0, P},
};

}  // namespace

// The 49 parameters follow the camera interface's in table order with automatic identifiers; the
// camera-interface settings are the family's, and the construction sends nothing.
TEST_F(OrvexBench, TheFamilyDeclaresItsParametersInTableOrder) {
  Connect();
  ASSERT_FALSE(HasFatalFailure());
  BareOrvex lCamera(mGrabber.get());
  const uint32_t lFirst = lCamera.GetIndex(QvString(kParameters[0].mName));
  ASSERT_NE(QV_PARAMETER_INVALID_VALUE, lFirst);
  EXPECT_EQ(lFirst + 49, lCamera.GetParameterCount());
  uint32_t lPreviousID = 0;
  for (size_t i = 0; i < std::size(kParameters); ++i) {
    const ParameterCase& c = kParameters[i];
    SCOPED_TRACE(c.mName);
    const QvString lName(c.mName);
    EXPECT_EQ(lFirst + i, lCamera.GetIndex(lName));
    const uint32_t lID = lCamera.GetIdentifier(lName);
    if (i > 0) {
      EXPECT_GT(lID, lPreviousID);
    }
    lPreviousID = lID;
    EXPECT_EQ(c.mType, lCamera.GetParameterType(lName));
    EXPECT_EQ(c.mAttributes, lCamera.GetAttributes(lName));
    if (c.mType == F) {
      double lMin = 0, lMax = 0, lDefault = 0;
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameterRange(lName, lMin, lMax));
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetDefault(lName, lDefault));
      EXPECT_EQ(c.mMin, lMin);
      EXPECT_EQ(c.mMax, lMax);
      EXPECT_EQ(c.mDefault, lDefault);
    } else if (c.mType != T) {
      int64_t lMin = 0, lMax = 0, lDefault = 0;
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameterRange(lName, lMin, lMax));
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetDefault(lName, lDefault));
      EXPECT_EQ(int64_t(c.mMin), lMin);
      EXPECT_EQ(int64_t(c.mMax), lMax);
      EXPECT_EQ(int64_t(c.mDefault), lDefault);
    }
  }
  uint32_t lImageType = 0;
  bool lAuto = false;
  EXPECT_EQ(QV_RESULT_OK, lCamera.GetImageType(lImageType));
  EXPECT_EQ(1u, lImageType);
  EXPECT_EQ(QV_RESULT_OK, lCamera.GetAutoParameterImplementation(lAuto));
  EXPECT_TRUE(lAuto);
  EXPECT_FALSE(lCamera.GetAdjustBayerFlag());
  EXPECT_EQ(0u, mCamera.GetReceivedBytes());
}

// What a configuration document keeps: neither the camera's texts nor its live values.
TEST_F(OrvexBench, SavedSettingsLeaveOutTheTextsAndTheLiveValues) {
  Connect();
  ASSERT_FALSE(HasFatalFailure());
  BareOrvex lCamera(mGrabber.get());
  // A camera without these features refuses to read them, which ends the save at them.
  lCamera.mHasFrameTime = lCamera.mHasFlatFieldCorrection = true;
  const std::string lFile = mFolder.File("camera.xml");
  {
    QvXMLDocument lDocument(lFile.c_str());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 1, 0));
    ASSERT_EQ(QV_RESULT_OK, lCamera.SaveToXML(lDocument)) << ErrorText(lCamera);
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  const std::string lText = qvtest::ReadFile(lFile);
  for (const ParameterCase& c : kParameters) {
    SCOPED_TRACE(c.mName);
    std::string lElement = std::string("<") + c.mName + " ";
    for (char& lChar : lElement) lChar = lChar == ' ' ? '_' : char(tolower(lChar));
    lElement.back() = ' ';
    EXPECT_EQ(c.mAttributes == P, lText.find(lElement) != std::string::npos);
  }
}

namespace {

struct ModelCase {
  const char* mName;
  DurnexOrvex& (*mMake)(OrvexBench&);
  uint32_t mSizeX, mSizeYMin, mSizeY;
  uint32_t mPixelTypes;
  // Left max, right, bottom, shutter, long integration, strobe (each default = minimum except the
  // window's right and bottom, whose defaults are their maxima).
  int64_t mLeftMax, mRight, mBottom, mShutter, mLongIntegration, mStrobe;
  double mGain, mGainMax;
};

}  // namespace

class OrvexModels : public OrvexBench {
 public:
  template <class Model>
  static DurnexOrvex& MakeModel(OrvexBench& aBench) {
    return static_cast<OrvexModels&>(aBench).Make<Model>();
  }
};

// Each model's limits, pixel types and its values of the nine parameters, which become the family's.
TEST_F(OrvexModels, EachModelBringsItsLimitsAndValues) {
  const ModelCase kModels[] = {
      {"HT54", &MakeModel<DurnexOrvexHT54>, 4000, 1, 2672, 20, 3999, 4000, 2672, 140, 420, 140, 6.0, 36.0},
      {"HT17", &MakeModel<DurnexOrvexHT17>, 1000, 1, 1000, 20, 999, 1000, 1000, 100, 30, 100, 0.0, 36.0},
      {"HT26", &MakeModel<DurnexOrvexHT26>, 1600, 1, 1200, 20, 1599, 1600, 1200, 50, 70, 50, 6.0, 30.0},
      {"HT26WD", &MakeModel<DurnexOrvexHT26WD>, 1920, 1, 1080, 20, 1919, 1920, 1080, 50, 70, 50, 6.0, 30.0},
      {"HT39", &MakeModel<DurnexOrvexHT39>, 2048, 1, 2048, 20, 2047, 2048, 2048, 70, 120, 70, 6.0, 32.0},
      {"RQ6600", &MakeModel<DurnexOrvexRQ6600>, 640, 0, 480, 10, 639, 640, 480, 50, 10, 50, 6.0, 30.0},
      {"RQ7700", &MakeModel<DurnexOrvexRQ7700>, 640, 0, 480, 20, 639, 640, 480, 50, 10, 50, 6.0, 30.0},
  };
  Connect();
  ASSERT_FALSE(HasFatalFailure());
  // A camera that reports nothing leaves the models' own values.
  mCamera.SetSilent(true);
  for (const ModelCase& c : kModels) {
    SCOPED_TRACE(c.mName);
    DurnexOrvex& lCamera = c.mMake(*this);
    const QvCameraLimits& l = lCamera.GetLimits();
    EXPECT_EQ(c.mSizeX, l.mSizeXMax);
    EXPECT_EQ(1u, l.mSizeXMin);
    EXPECT_EQ(c.mSizeYMin, l.mSizeYMin);
    EXPECT_EQ(c.mSizeY, l.mSizeYMax);
    EXPECT_EQ(c.mSizeX - 1, l.mOffsetXMax);
    EXPECT_EQ(c.mSizeY - 1, l.mOffsetYMax);
    EXPECT_EQ(1, l.mTapQuantityMin);
    EXPECT_EQ(2, l.mTapQuantityMax);
    EXPECT_EQ(2, l.mBinningXMax);
    EXPECT_EQ(4, l.mTestPatternCount);
    EXPECT_EQ(0.1, l.mFrameRateMin);
    EXPECT_EQ(0.2, l.mFrameRateMax);
    for (int64_t lType : {GRAYSCALE_8, GRAYSCALE_10 | PIXEL_TYPE_PACKED, GRAYSCALE_10 | PIXEL_TYPE_NORMALIZED,
                          GRAYSCALE_12 | PIXEL_TYPE_PACKED, GRAYSCALE_12 | PIXEL_TYPE_NORMALIZED, BAYER_RGB_8,
                          BAYER_RGB_10 | PIXEL_TYPE_PACKED, BAYER_RGB_12 | PIXEL_TYPE_NORMALIZED}) {
      SCOPED_TRACE(lType);
      EXPECT_TRUE(lCamera.SupportsPixelType(lType, 1));
      EXPECT_EQ(c.mPixelTypes == 20, lCamera.SupportsPixelType(lType, 2));
    }
    EXPECT_FALSE(lCamera.SupportsPixelType(RGB_24, 1));
    struct Integer {
      const char* mName;
      int64_t mDefault, mMin, mMax;
    };
    const Integer kIntegers[] = {
        {"Horizontal Window Position Left", 1, 1, c.mLeftMax},
        {"Horizontal Window Position Right", c.mRight, 2, c.mRight},
        {"Vertical Window Top Lines", 1, 1, c.mBottom},
        {"Vertical Window Bottom Lines", c.mBottom, 1, c.mBottom},
        {"Shutter Time", c.mShutter, c.mShutter, 500000},
        {"Long Integration Time", c.mLongIntegration, c.mLongIntegration, 10000},
        {"Strobe Position", c.mStrobe, c.mStrobe, 500000},
    };
    for (const Integer& lInteger : kIntegers) {
      SCOPED_TRACE(lInteger.mName);
      int64_t lValue = -1, lMin = -1, lMax = -1;
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameter(QvString(lInteger.mName), lValue));
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameterRange(QvString(lInteger.mName), lMin, lMax));
      EXPECT_EQ(lInteger.mDefault, lValue);
      EXPECT_EQ(lInteger.mMin, lMin);
      EXPECT_EQ(lInteger.mMax, lMax);
      const DurnexOrvexValue& lFamily = DurnexOrvexFamily::Get()[lInteger.mName];
      EXPECT_EQ(lInteger.mDefault, lFamily.mDefault);
      EXPECT_EQ(lInteger.mDefault, lFamily.mLastSent);
      EXPECT_EQ(lInteger.mMax, lFamily.mMax);
    }
    for (const char* lGain : {"Channel 1 Gain", "Channel 2 Gain"}) {
      SCOPED_TRACE(lGain);
      double lValue = -1, lMin = -1, lMax = -1;
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameter(QvString(lGain), lValue));
      EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameterRange(QvString(lGain), lMin, lMax));
      EXPECT_EQ(c.mGain, lValue);
      EXPECT_EQ(c.mGain, lMin);
      EXPECT_EQ(c.mGainMax, lMax);
      EXPECT_EQ(c.mGain, DurnexOrvexFamily::Get()[lGain].mLastSentF);
    }
    EXPECT_EQ(QV_RESULT_OK, lCamera.GetErrorInfo(nullptr)) << ErrorText(lCamera);
  }
  // An RQ model takes a height of 0, an HT model does not.
  DurnexOrvex& lRQ = Make<DurnexOrvexRQ7700>();
  DurnexOrvex& lHT = Make<DurnexOrvexHT39>();
  EXPECT_EQ(QV_RESULT_OK, lRQ.SetSizeY(0));
  EXPECT_NE(QV_RESULT_OK, lHT.SetSizeY(0));
}

// One set of values for the process: a second model rewrites what the first one declared from, and a
// value written through one object is what every object sees.
TEST_F(OrvexModels, CamerasShareTheFamilyValues) {
  Connect();
  ASSERT_FALSE(HasFatalFailure());
  DurnexOrvex& lFirst = Make<DurnexOrvexHT17>();
  EXPECT_EQ(100, DurnexOrvexFamily::Get()["Shutter Time"].mLastSent);
  Make<DurnexOrvexHT54>();
  EXPECT_EQ(140, DurnexOrvexFamily::Get()["Shutter Time"].mLastSent);
  // The first camera keeps its declared range; the family's is the last model's.
  int64_t lMin = 0, lMax = 0;
  EXPECT_EQ(QV_RESULT_OK, lFirst.GetParameterRange(QvString("Shutter Time"), lMin, lMax));
  EXPECT_EQ(100, lMin);
  EXPECT_EQ(140, DurnexOrvexFamily::Get()["Shutter Time"].mMin);
  // A bare family object declares from the values as they stand.
  BareOrvex lBare(mGrabber.get());
  EXPECT_EQ(QV_RESULT_OK, lBare.GetParameterRange(QvString("Shutter Time"), lMin, lMax));
  EXPECT_EQ(140, lMin);
  DurnexOrvexFamily::Get().Reset();
  EXPECT_EQ(50, DurnexOrvexFamily::Get()["Shutter Time"].mLastSent);
}

// A master camera configures serial port 0, reads its identification and its settings in order
// (applying the taps it read) and then has nothing to send; a slave sends nothing, and construction
// leaves no error behind either way.
TEST_F(OrvexModels, ConstructionReadsTheCameraOnAMasterOnly) {
  Connect();
  ASSERT_FALSE(HasFatalFailure());
  mCamera.SetText("gsv", "Software 9.9");
  DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
  EXPECT_EQ((std::vector<std::string>{"gmn", "gws", "sdm off", "gmd", "gsv", "gfv"}), mCamera.TakeCommands());
  uint32_t lConfig = 0;
  ASSERT_EQ(QV_RESULT_OK,
            mGrabber->GetDevice().ReadRegisters(QvEnginePorts::REGISTER_SERIAL_CONFIG, &lConfig, 1, 0));
  EXPECT_EQ(0u, lConfig & 0xFFFF) << "8N1 at 9600 baud";
  QvString lModel, lSerial, lData;
  EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameter(camera_parameter::CAMERA_MODEL, lModel));
  EXPECT_STREQ("KVR-HT17--G", lModel.c_str());
  EXPECT_TRUE(lCamera.IsReadOnlyByIndex(lCamera.GetIndex(uint32_t(21))));
  EXPECT_EQ(QV_RESULT_OK, lCamera.GetParameter(QvString("Serial Number"), lSerial));
  EXPECT_STREQ("00112233", lSerial.c_str());
  EXPECT_EQ(QV_RESULT_OK, lCamera.GetErrorInfo(nullptr));
}

// With no camera behind the serial port, the camera asks for its model and stops there: the grabber's
// window and the device's stay as they were (the next program gets the device's own images), and the
// camera's silence shows where a caller looks for it.
TEST_F(OrvexModels, ACameraThatDoesNotAnswerLeavesGrabberAndDevice) {
  Connect();
  ASSERT_FALSE(HasFatalFailure());
  mCamera.SetSilent(true);
  // A device whose window is its own, as a frame grabber's is: a camera that answers sets it.
  ASSERT_EQ(QV_RESULT_OK, mGrabber->SetUndefinedSizeX(false));
  ASSERT_EQ(QV_RESULT_OK, mGrabber->SetUndefinedSizeY(false));
  ASSERT_EQ(QV_RESULT_OK, mGrabber->SaveConfig()) << ErrorText(*mGrabber);
  auto lWindow = [&] {
    return std::vector<int64_t>{mGrabber->GetSizeX(),       mGrabber->GetSizeY(),
                                mGrabber->GetOffsetX(),     mGrabber->GetOffsetY(),
                                mGrabber->GetTapQuantity(), mGrabber->GetPixelDepth()};
  };
  const std::vector<int64_t> lBefore = lWindow();
  ASSERT_NE(1000, lBefore[0]) << "the device's own width must differ from the camera's";
  DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
  EXPECT_EQ((std::vector<std::string>{"gmn"}), mCamera.TakeCommands());
  EXPECT_EQ(lBefore, lWindow()) << "the grabber";
  QvString lVersion;
  EXPECT_NE(QV_RESULT_OK, lCamera.GetParameter(QvString("Camera Firmware Version"), lVersion));
  mCameras.clear();
  ASSERT_EQ(QV_RESULT_OK, mGrabber->LoadConfig()) << ErrorText(*mGrabber);
  EXPECT_EQ(lBefore, lWindow()) << "the device";
}

TEST_F(OrvexModels, ASlaveSendsNothing) {
  Connect(true);
  ASSERT_FALSE(HasFatalFailure());
  DurnexOrvex& lCamera = Make<DurnexOrvexRQ6600>();
  EXPECT_EQ(0u, mCamera.GetReceivedBytes());
  EXPECT_EQ(QV_RESULT_OK, lCamera.GetErrorInfo(nullptr));
}

// The module's own name drops the first "_Dbg" only.
TEST(OrvexModule, KeepsItsNameWithoutTheDebugMark) {
  struct Case {
    const char* mIn;
    const char* mOut;
  };
  const Case kCases[] = {{"QvCamDurnexOrvex_Dbg", "QvCamDurnexOrvex"},
                         {"QvCamDurnexOrvex", "QvCamDurnexOrvex"},
                         {"A_DbgB_Dbg", "AB_Dbg"}};
  for (const Case& c : kCases) EXPECT_EQ(c.mOut, DurnexOrvexStripDebug(c.mIn)) << c.mIn;
  EXPECT_EQ("QvCamDurnexOrvex", DurnexOrvexModuleName());
}
