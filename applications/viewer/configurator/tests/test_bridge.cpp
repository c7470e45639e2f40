// The bridge on the family's real camera, made through the registry, behind a two-channel simulated
// device: the change bracket, the guards, the model's description, and what reaches the camera.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DurnexOrvex.h"
#include "bridge_bench.h"

namespace {

using bridgetest::Channel;
using Calls = std::vector<std::string>;

// Adds nothing to FamilyBridge. It gives these tests their suite name, while mLink, mCamera,
// mCalls, mDisplaying and mChanged all come from the base, so a change there affects each test
// below that uses the fixture.
class Bridge : public bridgetest::FamilyBridge {};

// AsOrvexCamera has to answer null both for a null pointer and for a camera of another class, so
// callers can use its result as the test for the family.
TEST_F(Bridge, TheRegistrysCameraIsOfTheFamily) {
  QvCameraInterface& lCamera = CreateCamera();
  EXPECT_NE(nullptr, AsOrvexCamera(&lCamera));
  EXPECT_EQ(nullptr, AsOrvexCamera(nullptr));
  // Passes through the same interface pointer type as the real camera, so the answer has to depend
  // on the object itself and not on the pointer's static type.
  bridgetest::ScriptedCamera lOther(nullptr);
  EXPECT_EQ(nullptr, AsOrvexCamera(&lOther));
}

// A change on the family's camera: the display of channel 0 stops and restarts, the setting goes out
// as its command, both buffers take the camera's geometry.
TEST_F(Bridge, ChangeReachesTheCameraAndTheBuffers) {
  QvCameraInterface& lCamera = CreateCamera();
  // Only channel 0 is marked as displayed, and nothing here starts a grab. That is why the
  // expected calls name channel 0 alone and say idle.
  mDisplaying.insert(0);
  // The cast chooses the unsigned overload. A bare 20 is an int and would go to the int32_t
  // overload instead.
  EXPECT_EQ(QV_RESULT_OK, mLink.SetParameter("Channel 1 Offset", uint32_t(20)));
  EXPECT_EQ((Calls{"stop 0 idle", "filter 0", "start 0 idle flags 64"}), mCalls);
  // The whole list is compared, so an extra command fails the test just as a missing one does.
  EXPECT_EQ((std::vector<std::string>{"sao 1 20"}), mCamera.TakeCommands());
  EXPECT_TRUE(mChanged);
  uint32_t lWidth = 0, lHeight = 0;
  ASSERT_EQ(QV_RESULT_OK, lCamera.GetParameter(camera_parameter::SIZE_X, lWidth));
  ASSERT_EQ(QV_RESULT_OK, lCamera.GetParameter(camera_parameter::SIZE_Y, lHeight));
  // Pins the width to a known number. Without it the loop below would also pass if the camera and
  // both buffers agreed on a wrong size.
  EXPECT_EQ(1920u, lWidth);
  // Channel 1 is neither displayed nor restarted, yet its buffer must take the new size too.
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lWidth, GetImageBuffer(Channel(i)).GetSizeX()) << "channel " << i;
    EXPECT_EQ(lHeight, GetImageBuffer(Channel(i)).GetSizeY()) << "channel " << i;
  }
  // A gain out of the camera's range is the result; the second gain is not written; the bracket
  // closed.
  mCalls.clear();
  // The current second gain is read first so that the call can ask for a different one, lGain2 +
  // 1. If that write went out, lAfter would no longer equal lGain2.
  float lGain2 = 0;
  ASSERT_EQ(QV_RESULT_OK, mLink.GetParameter("Channel 2 Gain", lGain2));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mLink.SetChannelGains(1000.0f, lGain2 + 1.0f));
  float lAfter = 0;
  ASSERT_EQ(QV_RESULT_OK, mLink.GetParameter("Channel 2 Gain", lAfter));
  EXPECT_EQ(lGain2, lAfter);
  // mCalls was cleared before the gains, so this shows exactly one stop and one restart for the
  // refused change, although two gains were passed.
  EXPECT_EQ((Calls{"stop 0 idle", "filter 0", "start 0 idle flags 64"}), mCalls);
  // A command the camera refuses makes the update fail: the result, after the restart.
  mCalls.clear();
  mCamera.Refuse("sao");
  // 30 differs from the 20 set earlier, so this is a real change of the setting. The test asks
  // only for some failure code and does not fix which one.
  EXPECT_NE(QV_RESULT_OK, mLink.SetParameter("Channel 1 Offset", uint32_t(30)));
  EXPECT_EQ((Calls{"stop 0 idle", "filter 0", "start 0 idle flags 64"}), mCalls);
}

// CreateCamera is not called here. Each entry point must then return its own error code without
// opening the bracket: typed reads and writes, the gains and the save give the internal error, the
// others in the table give not connected.
TEST_F(Bridge, WithoutACamera) {
  // With channel 0 displayed, a bracket opened by mistake would leave a stop in mCalls. Without
  // this line the check for an empty list at the end would prove little.
  mDisplaying.insert(0);
  QvString lText;
  float lFloat = 0;
  uint32_t lUnsigned = 0;
  int32_t lSigned = 0;
  bool lBool = false;
  int lBits = 0;
  bool lBayer = false, lPacked = false;
  // Each call is wrapped in a std::function so that overloads with different arguments fit in one
  // table. The lambdas capture the output variables above by reference, so those must be declared
  // before the table and outlive it.
  struct Case {
    const char* mWhat;
    QvResult mResult;
    std::function<QvResult()> mCall;
  };
  const QvResult kInternal = QV_RESULT_INTERNAL_ERROR, kNotConnected = QV_RESULT_NOT_CONNECTED;
  const Case kCases[] = {
      {"get text", kInternal, [&] { return mLink.GetParameter("Manufacturer data", lText); }},
      {"get float", kInternal, [&] { return mLink.GetParameter("Channel 1 Gain", lFloat); }},
      {"get unsigned", kInternal, [&] { return mLink.GetParameter("Orvex Frame Time", lUnsigned); }},
      {"get signed", kInternal, [&] { return mLink.GetParameter("Temperature Alarm Set", lSigned); }},
      {"get bool", kInternal, [&] { return mLink.GetParameter("Flat Field Correction", lBool); }},
      {"set unsigned", kInternal, [&] { return mLink.SetParameter("Test Mode", uint32_t(1)); }},
      {"set signed", kInternal, [&] { return mLink.SetParameter("Temperature Alarm Set", int32_t(-5)); }},
      {"set float", kInternal, [&] { return mLink.SetParameter("Channel 1 Gain", 7.0f); }},
      {"set bool", kInternal, [&] { return mLink.SetParameter("Image Reversal Enable", true); }},
      {"gains", kInternal, [&] { return mLink.SetChannelGains(7.0f, 7.0f); }},
      {"save", kInternal, [&] { return mLink.SaveTo(1); }},
      {"load", kNotConnected, [&] { return mLink.LoadFrom(1); }},
      {"begin", kNotConnected, [&] { return mLink.BeginChange(); }},
      {"end", kNotConnected, [&] { return mLink.EndChange(); }},
      {"pixel format", kNotConnected, [&] { return mLink.GetPixelFormat(lBits, lBayer, lPacked); }},
      {"hwindow", kNotConnected, [&] { return mLink.SetHorizontalWindow(1, 100); }},
      {"hwindow left", kNotConnected, [&] { return mLink.SetHorizontalWindowLeft(1, 100); }},
      {"hwindow right", kNotConnected, [&] { return mLink.SetHorizontalWindowRight(1, 100); }},
      {"vwindow", kNotConnected, [&] { return mLink.SetVerticalWindow(1, 100); }},
      {"vwindow top", kNotConnected, [&] { return mLink.SetVerticalWindowTop(1, 100); }},
      {"vwindow bottom", kNotConnected, [&] { return mLink.SetVerticalWindowBottom(1, 100); }},
      {"apply h", kNotConnected, [&] { return mLink.ApplyHorizontalWindowSize(0, false); }},
      {"apply v", kNotConnected, [&] { return mLink.ApplyVerticalWindowSize(0, true); }},
      {"hmode", kNotConnected, [&] { return mLink.SetHorizontalWindowMode(0); }},
      {"vmode", kNotConnected, [&] { return mLink.SetVerticalWindowMode(0); }},
      {"reset", kNotConnected, [&] { return mLink.ResetCamera(); }},
      {"pixel type", kNotConnected, [&] { return mLink.SetPixelType(8, false, false); }},
      {"taps", kNotConnected, [&] { return mLink.SetTapQuantity(1); }},
  };
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mResult, lCase.mCall()) << lCase.mWhat;
  // Starts at 5 so that the 0 below shows the output was written and not just left alone.
  int lTaps = 5;
  mLink.GetTapQuantity(lTaps);
  EXPECT_EQ(0, lTaps);
  // Puts a known model in the cache by hand. With no camera, reading the model must still give an
  // empty text and not this cached one, and the description read after it must hold zero, not the
  // HT17 numbers.
  mLink.m_strCameraModel = "KVR-HT17--G";
  EXPECT_EQ("", mLink.GetCameraModel());
  EXPECT_EQ(0, mLink.GetCameraDescription().hRightMax);
  // Nothing was stopped, nothing marked.
  EXPECT_TRUE(mCalls.empty());
  EXPECT_FALSE(mChanged);
}

// A camera of the family without frame time and flat field correction: the guarded names are refused
// before anything stops; with them, they reach the camera.
TEST_F(Bridge, GuardsOfTheFamily) {
  // Both settings are emptied before the camera is made, and the new camera object then has both
  // capability flags false, as asserted below. The second half fills them in and makes another
  // camera to get the flags true.
  mCamera.SetSetting("ft", "");
  mCamera.SetSetting("fc", "");
  QvCameraInterface& lCamera = CreateCamera();
  DurnexOrvex* lOrvex = AsOrvexCamera(&lCamera);
  ASSERT_NE(nullptr, lOrvex);
  ASSERT_FALSE(lOrvex->mHasFrameTime);
  ASSERT_FALSE(lOrvex->mHasFlatFieldCorrection);
  mDisplaying.insert(0);
  // 77 and true are marker values. The checks further down find them unchanged, which shows that a
  // refused read leaves the caller's variables alone.
  uint32_t lTime = 77;
  bool lFlat = true;
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mLink.GetParameter("Orvex Frame Time", lTime));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mLink.SetParameter("Orvex Frame Time", uint32_t(1000)));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mLink.GetParameter("Flat Field Correction", lFlat));
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, mLink.SetParameter("Flat Field Correction", false));
  EXPECT_EQ(77u, lTime);
  EXPECT_TRUE(lFlat);
  EXPECT_TRUE(mCalls.empty()) << "nothing stopped";
  EXPECT_FALSE(mChanged);
  EXPECT_TRUE(mCamera.TakeCommands().empty()) << "the camera was not asked";

  // A camera that has both.
  mCamera.SetSetting("ft", "5000");
  mCamera.SetSetting("fc", "off");
  QvCameraInterface& lFull = CreateCamera();
  // The flags are looked up on the camera just made, not through lOrvex, which was obtained from
  // the earlier one.
  ASSERT_TRUE(AsOrvexCamera(&lFull)->mHasFrameTime);
  EXPECT_EQ(QV_RESULT_OK, mLink.GetParameter("Orvex Frame Time", lTime));
  EXPECT_EQ(5000u, lTime);
  EXPECT_EQ(QV_RESULT_OK, mLink.GetParameter("Flat Field Correction", lFlat));
  EXPECT_FALSE(lFlat);
  EXPECT_EQ(QV_RESULT_OK, mLink.SetParameter("Orvex Frame Time", uint32_t(6000)));
  // Two reads and one write came before this, and the list holds the write alone.
  EXPECT_EQ((std::vector<std::string>{"sft 6000"}), mCamera.TakeCommands());
}

// A window written through the bridge is in the camera: a new camera object reads it back.
TEST_F(Bridge, WindowReachesTheCamera) {
  CreateCamera();
  // The mode has to be set before the window. In mode 1 SetHorizontalWindow also sets the size,
  // while in mode 0 it writes the edges only, and the size checks below would fail.
  EXPECT_EQ(QV_RESULT_OK, mLink.SetHorizontalWindowMode(1));
  // The arguments are the left edge and the width, and the edges are inclusive: 11 + 100 - 1 gives
  // the right edge 110 read back below. The vertical call works alike, 21 + 200 - 1 = 220.
  EXPECT_EQ(QV_RESULT_OK, mLink.SetHorizontalWindow(11, 100));
  EXPECT_EQ(QV_RESULT_OK, mLink.SetVerticalWindowMode(1));
  EXPECT_EQ(QV_RESULT_OK, mLink.SetVerticalWindow(21, 200));
  uint32_t lSizeX = 0, lSizeY = 0;
  EXPECT_EQ(QV_RESULT_OK, mHostCamera->GetParameter(camera_parameter::SIZE_X, lSizeX));
  EXPECT_EQ(QV_RESULT_OK, mHostCamera->GetParameter(camera_parameter::SIZE_Y, lSizeY));
  EXPECT_EQ(100u, lSizeX);
  EXPECT_EQ(200u, lSizeY);
  // The buffer got this width when the bracket closed, without a separate resize call in the test.
  EXPECT_EQ(100u, GetImageBuffer(Channel(0)).GetSizeX());

  CreateCamera();
  struct Edge {
    const char* mName;
    uint32_t mValue;
  };
  for (const Edge& lEdge :
       {Edge{"Horizontal Window Mode", 1}, Edge{"Horizontal Window Position Left", 11},
        Edge{"Horizontal Window Position Right", 110}, Edge{"Vertical Window Mode", 1},
        Edge{"Vertical Window Top Lines", 21}, Edge{"Vertical Window Bottom Lines", 220}}) {
    // Declared inside the loop so that a failed read shows 0 and not the value of the previous
    // edge.
    uint32_t lValue = 0;
    EXPECT_EQ(QV_RESULT_OK, mLink.GetParameter(lEdge.mName, lValue)) << lEdge.mName;
    EXPECT_EQ(lEdge.mValue, lValue) << lEdge.mName;
  }
}

TEST_F(Bridge, ModelAndDescriptionOfTheCamera) {
  CreateCamera("KVR-HT26W-G");
  EXPECT_EQ(std::string("PLM-3330 Camera Configuration Utility"), mLink.GetCameraDescription().title);
  // The cache is already filled here although the test has not called GetCameraModel itself.
  EXPECT_EQ("KVR-HT26W-G", mLink.m_strCameraModel);
  int lBits = 0;
  // Both flags start true and the bit count at 0, the opposite of what is expected, so the checks
  // prove that all three outputs were written.
  bool lBayer = true, lPacked = true;
  EXPECT_EQ(QV_RESULT_OK, mLink.GetPixelFormat(lBits, lBayer, lPacked));
  EXPECT_EQ(8, lBits);
  EXPECT_FALSE(lBayer);
  EXPECT_FALSE(lPacked);
  // After a camera change the cached model stands until the model is read again.
  CreateCamera("KVR-RQ6600G");
  // Must run before GetCameraModel below, because that call refreshes the cache and the old title
  // would be gone.
  EXPECT_EQ(std::string("PLM-3330 Camera Configuration Utility"), mLink.GetCameraDescription().title);
  EXPECT_EQ("KVR-RQ6600G", mLink.GetCameraModel());
  // The RQ6600 has no record of its own and shares the one of the RQ7700, so the title names the
  // other model.
  EXPECT_EQ(std::string("KVR-RQ7700 Camera Configuration Utility"), mLink.GetCameraDescription().title);
}

// The manufacturer data the camera information cuts into its four texts: the part number from
// "ASSY", then the fields after three colons.
TEST_F(Bridge, ManufacturerDataHasTheAssemblyFields) {
  CreateCamera();
  QvString lValue;
  ASSERT_EQ(QV_RESULT_OK, mLink.GetParameter("Manufacturer data", lValue));
  const std::string lData = lValue.c_str();
  const size_t lAssembly = lData.find("ASSY");
  ASSERT_NE(std::string::npos, lAssembly) << lData;
  // The part number is 19 characters long, so the search starts 20 past its beginning. If the text
  // is too short, find returns npos and the assertion stops the test before substr is reached.
  const size_t lFirst = lData.find(':', lAssembly + 20);
  ASSERT_NE(std::string::npos, lFirst) << lData;
  // The first value fills offsets 2 to 7 after its colon, so starting at 9 skips it. The next
  // search starts at 14 for the same reason, since the second value fills offsets 7 to 12.
  const size_t lSecond = lData.find(':', lFirst + 9);
  ASSERT_NE(std::string::npos, lSecond) << lData;
  const size_t lThird = lData.find(':', lSecond + 14);
  ASSERT_NE(std::string::npos, lThird) << lData;
  EXPECT_EQ("ASSY 200-0117-03 RA", lData.substr(lAssembly, 19));
  EXPECT_EQ("001122", lData.substr(lFirst + 2, 6));
  EXPECT_EQ("334455", lData.substr(lSecond + 7, 6));
  EXPECT_EQ("20260101", lData.substr(lThird + 8, 8));
}

TEST(CameraDescriptions, TheSixRecords) {
  // Holds just the values that differ between the models. Those common to all six are written as
  // literals in lExpected.
  struct Case {
    CameraDescriptionModel mModel;
    const char* mTitle;
    // Height and bottom are separate columns because they differ for two models: HT26W has 1080
    // and 1078, HT39 has 2048 and 2046. The strobe default is separate because HT54 has 1 there,
    // while in the other rows it equals the shutter minimum.
    int32_t mWidth, mHeight, mBottom, mShutterMin, mLongMin, mStrobeDefault;
    float mGainMin, mGainMax;
    int32_t mOffsetDefault;
  };
  using M = CameraDescriptionModel;
  const Case kCases[] = {
      {M::HT17, "PLM-3310 Camera Configuration Utility", 1000, 1000, 1000, 100, 30, 100, 0.0f, 36.0f, 255},
      {M::HT26, "PLM-3320 Camera Configuration Utility", 1600, 1200, 1200, 50, 70, 50, 6.0f, 30.0f, 16},
      {M::RQ7700, "KVR-RQ7700 Camera Configuration Utility", 640, 480, 480, 50, 10, 50, 6.0f, 30.0f, 16},
      {M::HT26W, "PLM-3330 Camera Configuration Utility", 1920, 1080, 1078, 50, 70, 50, 6.0f, 30.0f, 16},
      {M::HT39, "PLM-3340 Camera Configuration Utility", 2048, 2048, 2046, 70, 120, 70, 6.0f, 32.0f, 16},
      {M::HT54, "KVR-54M Camera Configuration Utility", 4000, 2672, 2672, 140, 420, 1, 6.0f, 36.0f, 16},
  };
  for (const Case& lCase : kCases) {
    const CameraDescription& lRecord = GetCameraDescriptionRecord(lCase.mModel);
    SCOPED_TRACE(lCase.mTitle);
    EXPECT_STREQ(lCase.mTitle, lRecord.title);
    // Field numbers start at 1, so field i is at index i - 1. For HT26W field 2 is 1920 - 1 = 1919
    // and field 10 is 1078. The zeros at fields 29, 30, 34 and 35 are not compared, because the
    // gains are floats and are checked apart. A new field in the record has to be added here at
    // its own position.
    const int32_t lExpected[CAMERA_DESCRIPTION_FIELDS] = {1,
                                                          lCase.mWidth - 1,
                                                          1,
                                                          2,
                                                          lCase.mWidth,
                                                          lCase.mWidth,
                                                          1,
                                                          lCase.mHeight,
                                                          1,
                                                          lCase.mBottom,
                                                          1,
                                                          255,
                                                          1,
                                                          10,
                                                          655320,
                                                          10,
                                                          1,
                                                          65532,
                                                          10,
                                                          lCase.mShutterMin,
                                                          500000,
                                                          lCase.mShutterMin,
                                                          lCase.mLongMin,
                                                          10000,
                                                          lCase.mLongMin,
                                                          lCase.mShutterMin,
                                                          500000,
                                                          lCase.mStrobeDefault,
                                                          0,
                                                          0,
                                                          0,
                                                          1023,
                                                          1023,
                                                          0,
                                                          0,
                                                          0,
                                                          1023,
                                                          1023,
                                                          0,
                                                          255,
                                                          lCase.mOffsetDefault,
                                                          0,
                                                          255,
                                                          lCase.mOffsetDefault,
                                                          1,
                                                          255,
                                                          1,
                                                          2,
                                                          3000,
                                                          2};
    for (int i = 1; i <= CAMERA_DESCRIPTION_FIELDS; ++i) {
      const CameraDescriptionField& lField = GetCameraDescriptionField(i);
      // Integer and float fields both come back as a double, which holds each int32_t and float
      // exactly, so the comparisons below need no tolerance.
      const double lValue = GetCameraDescriptionValue(lRecord, i);
      // 29 and 34 are the minimum gains of the two channels, 30 and 35 the maximum ones. Both
      // channels of a model share the same range.
      if (i == 29 || i == 34) {
        EXPECT_TRUE(lField.mFloat);
        EXPECT_EQ(double(lCase.mGainMin), lValue) << lField.mName;
      } else if (i == 30 || i == 35) {
        EXPECT_TRUE(lField.mFloat);
        EXPECT_EQ(double(lCase.mGainMax), lValue) << lField.mName;
      } else {
        EXPECT_FALSE(lField.mFloat) << lField.mName;
        EXPECT_EQ(double(lExpected[i - 1]), lValue) << lField.mName << " (field " << i << ")";
      }
    }
  }
  // The loop checks values by number only. These lines tie a few numbers to names, at both ends
  // and at the first float field, so a shifted name table is noticed.
  EXPECT_STREQ("hLeftMin", GetCameraDescriptionField(1).mName);
  EXPECT_STREQ("gain1MinDb", GetCameraDescriptionField(29).mName);
  EXPECT_STREQ("frameRateDefault", GetCameraDescriptionField(50).mName);
  // Reads the struct members directly, which checks that the named members hold the same values as
  // the numbered fields.
  EXPECT_EQ(6.0f, GetCameraDescriptionRecord(M::HT26).gain2MinDb);
  EXPECT_EQ(3000, GetCameraDescriptionRecord(M::HT54).frameRateMax);
}

// The model text is searched for a code and need not match as a whole: a bare RQ is enough, and
// the KVR- prefix is not required. HT26W also contains HT26 and must still get its own record.
TEST(CameraDescriptions, ModelRules) {
  using M = CameraDescriptionModel;
  struct Case {
    const char* mModel;
    const CameraDescription* mRecord;  // null: the all-zero record
  };
  const Case kCases[] = {
      {"KVR-HT17--G", &GetCameraDescriptionRecord(M::HT17)},
      {"KVR-HT26--G", &GetCameraDescriptionRecord(M::HT26)},
      {"KVR-HT26W-G", &GetCameraDescriptionRecord(M::HT26W)},
      {"KVR-HT39--G", &GetCameraDescriptionRecord(M::HT39)},
      {"KVR-HT54--G", &GetCameraDescriptionRecord(M::HT54)},
      {"KVR-RQ7700G", &GetCameraDescriptionRecord(M::RQ7700)},
      {"KVR-RQ6600G", &GetCameraDescriptionRecord(M::RQ7700)},
      // A later code wins over an earlier one.
      {"HT17 HT54", &GetCameraDescriptionRecord(M::HT54)},
      {"HT54 RQ", &GetCameraDescriptionRecord(M::RQ7700)},
      {"KVR-XY11--G", nullptr},
      {"", nullptr},
  };
  const CameraDescription kZero{};
  for (const Case& lCase : kCases) {
    const CameraDescription lRecord = CameraDescriptionForModel(lCase.mModel);
    // Both branches are const objects of the same type, so the reference binds to the record or to
    // kZero directly, without a copy.
    const CameraDescription& lExpected = lCase.mRecord != nullptr ? *lCase.mRecord : kZero;
    // Compares every byte, padding included, so this check relies on CameraDescription staying a
    // plain struct that can be compared as raw memory.
    EXPECT_EQ(0, memcmp(&lExpected, &lRecord, sizeof(lRecord))) << lCase.mModel;
  }
}

}  // namespace
