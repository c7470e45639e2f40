// The serial command exchange of the family against the fake camera: collection with its escape
// filter and warnings, console text, single values, settings applied at once, spaces, reset, the
// parameter hooks, a multicast slave, and the limits of a collection.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DurnexOrvex.h"
#include "QvPixelTypeID.h"
#include "orvex_bench.h"
#include "temp_folder.h"

// The family's private state, for the tests.
struct DurnexOrvexAccess {
  static bool ColorCamera(const DurnexOrvex& aCamera) { return aCamera.mColorCamera; }
  static size_t HeldInput(const DurnexOrvex& aCamera) { return aCamera.mSerialInput.size(); }
};

namespace {

using orvextest::ErrorText;
using orvextest::OrvexBench;
using orvextest::UseGermanLocale;

const std::string kEsc = "\x1b";

struct Console : DurnexOrvex::IConsoleListener, DurnexOrvex::ITempWarningListener {
  void OnConsoleText(QvString aText) override { mTexts.push_back(aText.c_str()); }
  void OnTemperatureWarningSet(QvString aText) override { mSet.push_back(aText.c_str()); }
  void OnTemperatureWarningCleared(QvString aText) override { mCleared.push_back(aText.c_str()); }
  std::string All() const {
    std::string lAll;
    for (const std::string& lText : mTexts) lAll += lText;
    return lAll;
  }
  std::vector<std::string> mTexts, mSet, mCleared;
};

class OrvexExchange : public OrvexBench {
 protected:
  void SetUp() override {
    OrvexBench::SetUp();
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    mOrvex = &Make<DurnexOrvexHT17>();
    mCamera.TakeCommands();
    TakePauses();
  }
  std::string Terminal(const std::string& aCommand, QvResult aExpected = QV_RESULT_OK) {
    QvString lReply;
    EXPECT_EQ(aExpected, mOrvex->SendTerminalCmd(QvString(aCommand.c_str()), lReply, 0));
    return lReply.c_str();
  }
  DurnexOrvex* mOrvex = nullptr;
};

}  // namespace

// Terminal control sequences leave the input; a broken one keeps what came of it.
TEST_F(OrvexExchange, CollectionDropsEscapeSequences) {
  struct Case {
    const char* mName;
    std::string mSlipped;
    bool mAtEnd;
    std::string mKept;     // in the reply
    std::string mMissing;  // not in the reply
  };
  const Case kCases[] = {
      {.mName = "whole sequence",
       .mSlipped = "ab" + kEsc + "[1234cd",
       .mAtEnd = false,
       .mKept = "abcd",
       .mMissing = kEsc},
      {.mName = "ESC without [",
       .mSlipped = "ab" + kEsc + "Xcd",
       .mAtEnd = false,
       .mKept = "ab" + kEsc + "cd",
       .mMissing = "X"},
      {.mName = "short sequence, then silence",
       .mSlipped = kEsc + "[12",
       .mAtEnd = true,
       .mKept = kEsc + "[12",
       .mMissing = "\x01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    mCamera.InsertIntoNextAnswer(c.mSlipped, c.mAtEnd);
    const std::string lReply = Terminal("gsv\r");
    EXPECT_NE(std::string::npos, lReply.find(c.mKept)) << lReply;
    EXPECT_EQ(std::string::npos, lReply.find(c.mMissing)) << lReply;
    EXPECT_NE(std::string::npos, lReply.find("Software 1.07")) << lReply;
  }
}

// A temperature warning inside a reply goes to the warning listener once and leaves the reply; the
// console sees it; a collection that found nothing still reaches the console, empty.
TEST_F(OrvexExchange, WarningsLeaveTheReplyAndReachTheListeners) {
  Console lConsole;
  mOrvex->SetConsoleListener(&lConsole);
  mOrvex->SetTempWarningListener(&lConsole);
  for (const char* lWarning : {FakeOrvexCamera::WARNING_SET, FakeOrvexCamera::WARNING_CLEARED}) {
    SCOPED_TRACE(lWarning);
    lConsole = Console();
    mCamera.InsertIntoNextAnswer(lWarning);
    const std::string lReply = Terminal("gfv\r");
    EXPECT_EQ(std::string::npos, lReply.find("Warning")) << lReply;
    EXPECT_NE(std::string::npos, lReply.find("Firmware 2.31")) << lReply;
    EXPECT_NE(std::string::npos, lConsole.All().find(lWarning));
    const bool lSet = lWarning == FakeOrvexCamera::WARNING_SET;
    EXPECT_EQ(lSet ? std::vector<std::string>{lWarning} : std::vector<std::string>{}, lConsole.mSet);
    EXPECT_EQ(lSet ? std::vector<std::string>{} : std::vector<std::string>{lWarning}, lConsole.mCleared);
  }
  lConsole = Console();
  const uint64_t lBefore = mCamera.GetReceivedBytes();
  EXPECT_EQ("", Terminal(""));
  EXPECT_EQ(lBefore, mCamera.GetReceivedBytes()) << "an empty command sends nothing";
  EXPECT_EQ(std::vector<std::string>{""}, lConsole.mTexts);
  mOrvex->SetConsoleListener(nullptr);
  mOrvex->SetTempWarningListener(nullptr);
}

// The console's raw exchange: the command goes out unchanged, the reply is everything that came.
TEST_F(OrvexExchange, TerminalCommandsGoOutUnchanged) {
  QvString lLast;
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Last Error String"), lLast));
  EXPECT_STREQ("gfv\r\n\r\nFirmware 2.31\r\n:", lLast.c_str()) << "the last read of the construction";
  const std::string lReply = Terminal("gmn\r");
  EXPECT_EQ("gmn\r\n\r\nKVR-HT17--G\r\n:", lReply);
  EXPECT_EQ(std::vector<std::string>{"gmn"}, mCamera.TakeCommands());
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Last Error String"), lLast));
  EXPECT_STREQ("", lLast.c_str()) << "a terminal exchange leaves the last reply alone";
}

// An error reply fails the exchange with 17 and stays readable once as "Last Error String".
TEST_F(OrvexExchange, AnErrorReplyIsTheLastErrorStringOnce) {
  mCamera.Refuse("sdm");
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, mOrvex->SetParameter(camera_parameter::TAP_QUANTITY, uint8_t(2)));
  QvString lText;
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Last Error String"), lText));
  EXPECT_NE(nullptr, strstr(lText.c_str(), "Error")) << lText.c_str();
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Last Error String"), lText));
  EXPECT_STREQ("", lText.c_str());
  EXPECT_EQ(std::vector<std::string>{"sdm on"}, mCamera.TakeCommands());
  // Setting the texts stores nothing.
  EXPECT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Defective Pixels Map"), QvString("x")));
}

// Live values are read from the camera on every read, numbers the same under any locale.
TEST_F(OrvexExchange, LiveValuesAreReadFromTheCamera) {
  double lTemperature = 0, lSpeed = 0;
  int64_t lExposure = 0;
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Current Temperature"), lTemperature));
  EXPECT_EQ(45.5, lTemperature);
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Camera Speed"), lSpeed));
  EXPECT_FLOAT_EQ(29.97f, float(lSpeed));
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Camera Exposure"), lExposure));
  EXPECT_EQ(20000, lExposure);
  EXPECT_EQ((std::vector<std::string>{"gct", "gcs", "gce"}), mCamera.TakeCommands());
  QvString lText;
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Defective Pixels Map"), lText));
  EXPECT_STREQ("0 defective pixels\r\n:", lText.c_str());
  // An error reply fails the read and keeps the value.
  mCamera.Refuse("gct");
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, mOrvex->GetParameter(QvString("Current Temperature"), lTemperature));
  mCamera.SetSetting("ct", "-3.25");
  mCamera.SetSetting("cs", "12.5");
  qvtest::TempFolder lLocales;
  if (!UseGermanLocale(lLocales)) {
    GTEST_SKIP() << "no German locale and no locale sources on this machine: the numbers were read under "
                    "the C locale only";
  }
  char lPrinted[16];
  std::snprintf(lPrinted, sizeof lPrinted, "%.1f", 12.5);
  EXPECT_STREQ("12,5", lPrinted) << "the locale in force writes a decimal comma";
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Camera Speed"), lSpeed));
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(12.5, lSpeed);
}

// The model text marks a colour camera by a "C" as its twelfth character; "Camera Model" stays
// read-only either way. Manufacturer data without a serial label keeps the serial number.
TEST_F(OrvexExchange, IdentificationTexts) {
  struct Case {
    const char* mModel;
    bool mColor;
  };
  for (const Case& c : {Case{"KVR-HT17--GC", true}, Case{"KVR-HT17--G", false}}) {
    SCOPED_TRACE(c.mModel);
    mCamera.SetText("gmn", c.mModel);
    DurnexOrvex& lCamera = Make<DurnexOrvexHT17>();
    EXPECT_EQ(c.mColor, DurnexOrvexAccess::ColorCamera(lCamera));
    QvString lModel;
    lCamera.GetParameter(camera_parameter::CAMERA_MODEL, lModel);
    EXPECT_STREQ(c.mModel, lModel.c_str());
    EXPECT_TRUE(lCamera.IsReadOnlyByIndex(lCamera.GetIndex(uint32_t(21))));
  }
  mCamera.SetText("gmd", "Durnex Inc.\r\nno label here");
  QvString lData, lSerial;
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Manufacturer data"), lData));
  EXPECT_STREQ("Durnex Inc.\nno label here\n:", lData.c_str());
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Serial Number"), lSerial));
  EXPECT_STREQ("00112233", lSerial.c_str());
}

// Setting spaces: a bad space sends nothing; a store goes out with its wait, a load also reads the
// settings back (and applies the taps it read).
TEST_F(OrvexExchange, SettingSpaces) {
  struct Case {
    bool mLoad;
    uint32_t mSpace;
    QvResult mResult;
    std::vector<std::string> mSent;
    std::vector<uint32_t> mWaits;
  };
  const Case kCases[] = {
      {true, 3, QV_RESULT_INVALID_ARGUMENT, {}, {}},
      {false, 3, QV_RESULT_INVALID_ARGUMENT, {}, {}},
      {false, 1, QV_RESULT_OK, {"stu 1"}, {300}},
      {false, 0, QV_RESULT_OK, {"stf"}, {300}},
      {true, 2, QV_RESULT_OK, {"lfu 2", "gws", "sdm off"}, {300, 300}},
      {true, 0, QV_RESULT_OK, {"lff", "gws", "sdm off"}, {300, 300}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mLoad ? "load " : "save ") + std::to_string(c.mSpace));
    EXPECT_EQ(c.mResult, c.mLoad ? mOrvex->LoadFrom(c.mSpace) : mOrvex->SaveTo(c.mSpace));
    EXPECT_EQ(c.mSent, mCamera.TakeCommands());
    std::vector<uint32_t> lWaits;
    for (uint32_t lPause : TakePauses()) {
      if (lPause > 1) lWaits.push_back(lPause);
    }
    EXPECT_EQ(c.mWaits, lWaits);
  }
}

// Reset: "rc", 10 ms, "y", 10 s and the read-back; a refused step ends it with its code and nothing
// waits.
TEST_F(OrvexExchange, ResetEndsAtTheFirstFailure) {
  EXPECT_EQ(QV_RESULT_OK, mOrvex->ResetCamera());
  EXPECT_EQ((std::vector<std::string>{"rc", "y", "gws", "sdm off"}), mCamera.TakeCommands());
  std::vector<uint32_t> lLong;
  for (uint32_t lPause : TakePauses()) {
    if (lPause > 1) lLong.push_back(lPause);
  }
  EXPECT_EQ((std::vector<uint32_t>{10, 10000, 300}), lLong);
  mCamera.Refuse("rc");
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, mOrvex->ResetCamera());
  EXPECT_EQ(std::vector<std::string>{"rc"}, mCamera.TakeCommands());
  for (uint32_t lPause : TakePauses()) EXPECT_EQ(1u, lPause);
}

// Tap quantity and bit depth reach the camera when set; an unknown pixel type changes nothing.
TEST_F(OrvexExchange, TapsAndBitDepthAreSentAtOnce) {
  struct Case {
    uint32_t mID;
    int64_t mValue;
    QvResult mResult;
    std::vector<std::string> mSent;
  };
  const Case kCases[] = {
      {11, 1, QV_RESULT_OK, {"sdm off"}},
      {11, 2, QV_RESULT_OK, {"sdm on"}},
      {10, GRAYSCALE_12, QV_RESULT_OK, {"sbd 12"}},
      {10, GRAYSCALE_12, QV_RESULT_OK, {}},
      {10, 0x7777777, QV_RESULT_INVALID_ARGUMENT, {}},
      {10, GRAYSCALE_8, QV_RESULT_OK, {"sbd 8"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mID) + " " + std::to_string(c.mValue));
    EXPECT_EQ(c.mResult, c.mID == 11 ? mOrvex->SetParameter(c.mID, uint8_t(c.mValue))
                                     : mOrvex->SetParameter(c.mID, c.mValue));
    EXPECT_EQ(c.mSent, mCamera.TakeCommands());
  }
  int64_t lType = 0;
  mOrvex->GetParameter(camera_parameter::PIXEL_TYPE, lType);
  EXPECT_EQ(GRAYSCALE_8, lType);
}

// The hooks on parameters: unsupported features refuse with 26; flat field correction and a user
// look-up table exclude each other; the trigger type picks the synchronization mode.
TEST_F(OrvexExchange, ParameterHooks) {
  // A camera that reports neither feature.
  mCamera.SetSetting("ft", "");
  mCamera.SetSetting("fc", "");
  mOrvex->ReadAllSettings();
  bool lFlat = false;
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mOrvex->SetParameter(QvString("Flat Field Correction"), true));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mOrvex->GetParameter(QvString("Flat Field Correction"), lFlat));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mOrvex->SetParameter(QvString("Orvex Frame Time"), int64_t(1000)));
  mOrvex->mHasFlatFieldCorrection = true;
  EXPECT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Flat Field Correction"), true));
  EXPECT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("User LUT"), int64_t(2)));
  EXPECT_EQ(QV_RESULT_OK, mOrvex->GetParameter(QvString("Flat Field Correction"), lFlat));
  EXPECT_FALSE(lFlat);
  // A check-only try of flat field correction keeps the table; storing it zeroes the table.
  EXPECT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Flat Field Correction"), true, true));
  EXPECT_EQ(2, mOrvex->GetParameterInt(mOrvex->GetIdentifier(QvString("User LUT"))));
  EXPECT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Flat Field Correction"), true));
  EXPECT_EQ(0, mOrvex->GetParameterInt(mOrvex->GetIdentifier(QvString("User LUT"))));
  EXPECT_EQ(0, DurnexOrvexFamily::Get()["User LUT"].mLastSent);
  struct Case {
    int64_t mType;
    uint32_t mMode;
  };
  for (const Case& c : {Case{1, 3}, Case{2, 0}, Case{1, 3}, Case{0, 0}}) {
    EXPECT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString("Trigger Type"), c.mType));
    EXPECT_EQ(c.mMode, uint32_t(mOrvex->GetParameterInt(camera_parameter::SYNCHRONIZATION_MODE))) << c.mType;
  }
}

// The Bayer phase from the window's last-sent values, the reversal and the pixel type.
TEST_F(OrvexExchange, BayerFlagsFollowTheWindow) {
  struct Case {
    const char* mName;
    int64_t mHorizontalMode, mLeft, mRight, mVerticalMode, mTop, mReversal;
    int64_t mPixelType;
    uint32_t mFlag;
  };
  const Case kCases[] = {
      {"full width, reversed", 0, 1, 1000, 0, 1, 1, BAYER_RGB_8, 0x40},
      {"window 2..5", 1, 2, 5, 1, 1, 0, BAYER_RGB_8, 0x40},
      {"window 2..5 reversed", 1, 2, 5, 1, 1, 1, BAYER_RGB_8, 0},
      {"window 1..4, top 2", 1, 1, 4, 1, 2, 0, BAYER_RGB_8, 0x80},
      {"window 2..5, top 2", 1, 2, 5, 1, 2, 0, BAYER_RGB_8, 0x20},
      {"grey", 1, 2, 5, 1, 2, 0, GRAYSCALE_8, 0},
  };
  DurnexOrvexFamily& lFamily = DurnexOrvexFamily::Get();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    lFamily["Horizontal Window Mode"].mLastSent = c.mHorizontalMode;
    lFamily["Horizontal Window Position Left"].mLastSent = c.mLeft;
    lFamily["Horizontal Window Position Right"].mLastSent = c.mRight;
    lFamily["Vertical Window Mode"].mLastSent = c.mVerticalMode;
    lFamily["Vertical Window Top Lines"].mLastSent = c.mTop;
    lFamily["Image Reversal Enable"].mLastSent = c.mReversal;
    // The parameters say the same, so that the update inside sends nothing.
    for (const char* lName :
         {"Horizontal Window Mode", "Horizontal Window Position Left", "Horizontal Window Position Right",
          "Vertical Window Mode", "Vertical Window Top Lines", "Image Reversal Enable"})
      ASSERT_EQ(QV_RESULT_OK, mOrvex->SetParameter(QvString(lName), lFamily[lName].mLastSent)) << lName;
    mOrvex->SetParameter(camera_parameter::ADJUST_BAYER_FLAG_WITH_OFFSETS, true);
    ASSERT_EQ(QV_RESULT_OK, mOrvex->SetParameter(camera_parameter::PIXEL_TYPE, c.mPixelType))
        << ErrorText(*mOrvex);
    EXPECT_EQ(c.mFlag, uint32_t(mOrvex->GetParameterInt(camera_parameter::STARTING_BAYER_FLAG)));
    EXPECT_TRUE(mOrvex->IsReadOnlyByIndex(mOrvex->GetIndex(uint32_t(34))));
    // Parameter 33 is left alone for a grey type.
    EXPECT_EQ(c.mPixelType == GRAYSCALE_8, mOrvex->GetAdjustBayerFlag());
  }
}

// A camera that never falls silent: a collection ends at 64 KiB or after 5 s, and what stays is
// collected later.
TEST_F(OrvexExchange, ACollectionHasItsLimits) {
  // The chatter of one byte written fits one interrupt, as a real port's bytes come.
  constexpr uint32_t kChatter = 126;
  const size_t kAnswer = strlen("\n\r\nError - invalid command\r\n:");
  mCamera.SetChatter(kChatter);
  const std::string lCommand = std::string(539, 'a') + "\r";
  std::string lReply = Terminal(lCommand);
  EXPECT_EQ(DurnexOrvex::COLLECT_MAX_BYTES, lReply.size());
  EXPECT_LE(DurnexOrvexAccess::HeldInput(*mOrvex), DurnexOrvex::COLLECT_MAX_BYTES);
  mCamera.SetChatter(0);
  // Every byte arrives in the end: the echoes, the chatter and the camera's refusal.
  size_t lTotal = lReply.size();
  for (int i = 0; i < 4; ++i) lTotal += Terminal("").size();
  EXPECT_EQ(lCommand.size() * (kChatter + 1) + kAnswer, lTotal);

  // At a byte a millisecond the collections of the write and of the reply stop at 5 s each.
  SetByteTime(1);
  mCamera.SetChatter(kChatter);
  const std::string lSecond = std::string(79, 'b') + "\r";
  lReply = Terminal(lSecond);
  mCamera.SetChatter(0);
  EXPECT_EQ(2 * DurnexOrvex::COLLECT_MAX_MS, lReply.size());
  SetByteTime(0);
  lReply = Terminal("");
  EXPECT_EQ(lSecond.size() * (kChatter + 1) + kAnswer - 2 * DurnexOrvex::COLLECT_MAX_MS, lReply.size())
      << "the rest, with the answer";
}

// A multicast slave: every operation gives 19 and nothing reaches the camera.
TEST_F(OrvexBench, ASlaveRefusesEveryOperation) {
  Connect(true);
  ASSERT_FALSE(HasFatalFailure());
  DurnexOrvex& lCamera = Make<DurnexOrvexHT26>();
  QvString lText;
  double lValue = 0;
  const std::vector<std::pair<const char*, QvResult>> kCases = {
      {"WriteCommand", lCamera.WriteCommand(QvString("gmn\r"))},
      {"ReadReply", lCamera.ReadReply(lText)},
      {"SendTerminalCmd", lCamera.SendTerminalCmd(QvString("gmn\r"), lText, 0)},
      {"SetParameter text", lCamera.SetParameter(QvString("Test Mode"), QvString("1"))},
      {"GetParameter text", lCamera.GetParameter(QvString("Test Mode"), lText)},
      {"live value", lCamera.GetParameter(QvString("Current Temperature"), lValue)},
      {"LoadFrom", lCamera.LoadFrom(1)},
      {"SaveTo", lCamera.SaveTo(1)},
      {"ResetCamera", lCamera.ResetCamera()},
  };
  for (const auto& [lName, lResult] : kCases) EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lResult) << lName;
  EXPECT_EQ(0u, mCamera.GetReceivedBytes());
}
