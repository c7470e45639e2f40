// The bridge's decisions on values and failures that the family's camera cannot be made to give: a
// scripted camera outside the family behind the two-channel device, channel 0 displayed, and grabbing
// in the tests of the bracket itself (a grab stopping takes real time, so the tables go without).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "bridge_bench.h"
#include "qv_wait.h"

namespace {

using bridgetest::Channel;
using bridgetest::ScriptedCamera;
using Log = std::vector<std::string>;

constexpr QvResult kRefused = 19;    // what the scripted camera answers a refused write with
constexpr QvResult kUnreadable = 9;  // and a read that fails

class BridgeScripted : public bridgetest::GrabbingBridge {
 protected:
  BridgeScripted() { mGrab = false; }
  void SetUp() override {
    GrabbingBridge::SetUp();
    if (HasFatalFailure()) return;
    mScripted->mValues = {{"Size X", 1603},
                          {"Size Y", 1200},
                          {"Pixel Type", GRAYSCALE_8},
                          {"Horizontal Window Mode", 1},
                          {"Vertical Window Mode", 1},
                          {"Horizontal Window Position Left", 11},
                          {"Horizontal Window Position Right", 110},
                          {"Vertical Window Top Lines", 5},
                          {"Vertical Window Bottom Lines", 104}};
  }
  // The writes of the last operation, without the update that closed its bracket; a failure when the
  // bracket did not close as it should (channel 0 running again as before, the camera updated last).
  Log Writes() {
    Log lLog = std::exchange(mScripted->mLog, {});
    EXPECT_FALSE(lLog.empty()) << "the bracket never closed";
    if (!lLog.empty()) {
      EXPECT_EQ("update", lLog.back()) << "the bracket closes with the update";
      lLog.pop_back();
    }
    EXPECT_EQ(mGrab, mGrabber->IsGrabbing(Channel(0))) << "channel 0 grabs again as it did";
    EXPECT_EQ(1u, mDisplaying.count(0)) << "channel 0 is displayed again";
    EXPECT_TRUE(mChanged);
    return lLog;
  }
};

// The same with channel 0 grabbing.
class BridgeScriptedGrabbing : public BridgeScripted {
 protected:
  BridgeScriptedGrabbing() { mGrab = true; }
};

// Channel 0 grabbing and displayed, channel 1 idle: display stops while grabbing still runs, both
// buffers take the camera's geometry, and only channel 0 restarts, grabbing before its display.
TEST_F(BridgeScriptedGrabbing, ChangeRestartsExactlyWhatRan) {
  mScripted->mValues["Size X"] = 320;
  mScripted->mValues["Size Y"] = 240;
  EXPECT_EQ(QV_RESULT_OK, mLink.SetParameter("Test Mode", uint32_t(2)));
  EXPECT_EQ((Log{"stop 0 grabbing", "filter 0", "start 0 grabbing flags 64"}), mCalls);
  EXPECT_EQ(Log({"Test Mode=2"}), Writes());
  EXPECT_FALSE(mGrabber->IsGrabbing(Channel(1)));
  EXPECT_EQ(0u, mDisplaying.count(1));
  EXPECT_EQ((std::map<uint32_t, bool>{{0, true}, {1, false}}), mLink.m_GrabbingChannels);
  EXPECT_EQ((std::map<uint32_t, bool>{{0, true}, {1, false}}), mLink.m_DisplayingChannels);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(320u, GetImageBuffer(Channel(i)).GetSizeX()) << "channel " << i;
    EXPECT_EQ(240u, GetImageBuffer(Channel(i)).GetSizeY()) << "channel " << i;
  }
  // The device streams into the re-sized buffer again.
  EXPECT_TRUE(qvtest::Eventually([&] { return mSimulated->GetGrabber(0).GetGrabControlRegister() != 0; }));
}

TEST_F(BridgeScriptedGrabbing, ChangeWithNothingRunningSizesTheBuffersOnly) {
  ASSERT_EQ(QV_RESULT_OK, mGrabber->StopGrabbing(Channel(0)));
  mDisplaying.clear();
  mScripted->mValues["Size X"] = 160;
  EXPECT_EQ(QV_RESULT_OK, mLink.SetParameter("Test Mode", uint32_t(1)));
  EXPECT_TRUE(mCalls.empty());
  EXPECT_FALSE(mGrabber->IsGrabbing(Channel(0)));
  EXPECT_FALSE(mGrabber->IsGrabbing(Channel(1)));
  EXPECT_EQ(160u, GetImageBuffer(Channel(0)).GetSizeX());
  EXPECT_EQ(160u, GetImageBuffer(Channel(1)).GetSizeX());
  EXPECT_TRUE(mChanged);
}

// A refused write is the result after the bracket closed; a failing update is the result and still
// restarts what ran; without a colour filter the display restarts with its own.
TEST_F(BridgeScriptedGrabbing, FailuresStillCloseTheBracket) {
  mScripted->mFailures = {{"set Test Mode", kRefused}};
  EXPECT_EQ(kRefused, mLink.SetParameter("Test Mode", uint32_t(2)));
  EXPECT_EQ(Log(), Writes());
  EXPECT_EQ((Log{"stop 0 grabbing", "filter 0", "start 0 grabbing flags 64"}), std::exchange(mCalls, {}));
  mScripted->mFailures = {{"update", kRefused}};
  mHasFilter = false;
  mDisplayFlags = 0x180;
  EXPECT_EQ(kRefused, mLink.SetParameter("Test Mode", uint32_t(2)));
  EXPECT_EQ(Log({"Test Mode=2"}), Writes());
  EXPECT_EQ((Log{"stop 0 grabbing", "start 0 grabbing flags 384"}), mCalls);
}

TEST_F(BridgeScripted, DecodesThePixelTypes) {
  struct Case {
    int64_t mType;
    QvResult mResult;
    int mBits;
    bool mBayer, mPacked;
  };
  const Case kCases[] = {
      {.mType = GRAYSCALE_8, .mResult = 0, .mBits = 8, .mBayer = false, .mPacked = false},
      {.mType = BAYER_RGB_8, .mResult = 0, .mBits = 8, .mBayer = true, .mPacked = false},
      {.mType = GRAYSCALE_10_NORMALIZED, .mResult = 0, .mBits = 10, .mBayer = false, .mPacked = false},
      {.mType = GRAYSCALE_12_NORMALIZED, .mResult = 0, .mBits = 12, .mBayer = false, .mPacked = false},
      {.mType = BAYER_RGB_10 | PIXEL_TYPE_NORMALIZED,
       .mResult = 0,
       .mBits = 10,
       .mBayer = true,
       .mPacked = false},
      {.mType = BAYER_RGB_12_NORMALIZED, .mResult = 0, .mBits = 12, .mBayer = true, .mPacked = false},
      {.mType = GRAYSCALE_10 | PIXEL_TYPE_PACKED,
       .mResult = 0,
       .mBits = 10,
       .mBayer = false,
       .mPacked = true},
      {.mType = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mResult = 0,
       .mBits = 12,
       .mBayer = false,
       .mPacked = true},
      {.mType = BAYER_RGB_10 | PIXEL_TYPE_PACKED, .mResult = 0, .mBits = 10, .mBayer = true, .mPacked = true},
      {.mType = BAYER_RGB_12 | PIXEL_TYPE_PACKED, .mResult = 0, .mBits = 12, .mBayer = true, .mPacked = true},
      // Types the configurator has no controls for, and a known type with high bits set.
      {.mType = GRAYSCALE_10,
       .mResult = QV_RESULT_INTERNAL_ERROR,
       .mBits = -1,
       .mBayer = true,
       .mPacked = true},
      {.mType = RGB_24, .mResult = QV_RESULT_INTERNAL_ERROR, .mBits = -1, .mBayer = true, .mPacked = true},
      {.mType = 0x100010001,
       .mResult = QV_RESULT_INTERNAL_ERROR,
       .mBits = -1,
       .mBayer = true,
       .mPacked = true},
  };
  for (const Case& lCase : kCases) {
    mScripted->mValues["Pixel Type"] = lCase.mType;
    int lBits = -1;
    bool lBayer = true, lPacked = true;
    EXPECT_EQ(lCase.mResult, mLink.GetPixelFormat(lBits, lBayer, lPacked)) << std::hex << lCase.mType;
    EXPECT_EQ(lCase.mBits, lBits) << std::hex << lCase.mType;
    EXPECT_EQ(lCase.mBayer, lBayer) << std::hex << lCase.mType;
    EXPECT_EQ(lCase.mPacked, lPacked) << std::hex << lCase.mType;
  }
  // A failed read is the result, and the outputs keep what they held.
  mScripted->mFailures["get Pixel Type"] = kUnreadable;
  int lBits = 99;
  bool lBayer = true, lPacked = true;
  EXPECT_EQ(kUnreadable, mLink.GetPixelFormat(lBits, lBayer, lPacked));
  EXPECT_EQ(99, lBits);
  EXPECT_TRUE(mScripted->mLog.empty()) << "reading opens no bracket";
  EXPECT_TRUE(mCalls.empty());
}

TEST_F(BridgeScripted, EncodesThePixelTypeAndRealignsTheWidth) {
  struct Case {
    int mBits;
    bool mBayer, mPacked;
    Log mWrites;
  };
  const Case kCases[] = {
      // 8 bits is never packed.
      {.mBits = 8, .mBayer = false, .mPacked = true, .mWrites = {"Pixel Type=65537", "Size X=1600"}},
      {.mBits = 8, .mBayer = true, .mPacked = false, .mWrites = {"Pixel Type=131088", "Size X=1600"}},
      {.mBits = 12, .mBayer = true, .mPacked = false, .mWrites = {"Pixel Type=1179666", "Size X=1600"}},
      {.mBits = 10, .mBayer = false, .mPacked = true, .mWrites = {"Pixel Type=4259842", "Size X=1600"}},
      {.mBits = 10, .mBayer = true, .mPacked = true, .mWrites = {"Pixel Type=4325393", "Size X=1600"}},
      {.mBits = 12, .mBayer = false, .mPacked = false, .mWrites = {"Pixel Type=1114115", "Size X=1600"}},
      // Another bit count writes no pixel type; the width is still aligned.
      {.mBits = 9, .mBayer = false, .mPacked = false, .mWrites = {"Size X=1600"}},
  };
  for (const Case& lCase : kCases) {
    mScripted->mValues["Size X"] = 1603;
    EXPECT_EQ(QV_RESULT_OK, mLink.SetPixelType(lCase.mBits, lCase.mBayer, lCase.mPacked)) << lCase.mBits;
    EXPECT_EQ(lCase.mWrites, Writes()) << lCase.mBits << (lCase.mBayer ? " bayer" : "");
  }
  // The Size X write's code is the result; a refused type ends the operation before Size X.
  mScripted->mFailures["set Size X"] = kRefused;
  EXPECT_EQ(kRefused, mLink.SetPixelType(10, false, false));
  EXPECT_EQ(Log({"Pixel Type=1114114"}), Writes());
  mScripted->mFailures["set Pixel Type"] = kRefused;
  EXPECT_EQ(kRefused, mLink.SetPixelType(12, true, true));
  EXPECT_EQ(Log(), Writes());
  // A width that could not be read is never written back.
  mScripted->mFailures.clear();
  mScripted->mFailures["get Size X"] = kUnreadable;
  EXPECT_EQ(kUnreadable, mLink.SetPixelType(8, false, false));
  EXPECT_EQ(Log({"Pixel Type=65537"}), Writes());
}

TEST_F(BridgeScripted, HorizontalWindowEdges) {
  struct Case {
    const char* mWhat;
    uint32_t mMode;
    bool mPacked;
    QvResult (CameraLinkGigE::*mOperation)(uint32_t, uint32_t);
    uint32_t mLeft, mWidth;
    Log mWrites;
  };
  const Case kCases[] = {
      {.mWhat = "window",
       .mMode = 1,
       .mPacked = false,
       .mOperation = &CameraLinkGigE::SetHorizontalWindow,
       .mLeft = 11,
       .mWidth = 100,
       .mWrites = {"Offset X=0", "Size X=100", "Horizontal Window Position Left=11",
                   "Horizontal Window Position Right=110"}},
      {.mWhat = "packed",
       .mMode = 1,
       .mPacked = true,
       .mOperation = &CameraLinkGigE::SetHorizontalWindow,
       .mLeft = 11,
       .mWidth = 103,
       .mWrites = {"Offset X=0", "Size X=100", "Horizontal Window Position Left=11",
                   "Horizontal Window Position Right=113"}},
      {.mWhat = "left",
       .mMode = 1,
       .mPacked = false,
       .mOperation = &CameraLinkGigE::SetHorizontalWindowLeft,
       .mLeft = 21,
       .mWidth = 50,
       .mWrites = {"Offset X=0", "Size X=48", "Horizontal Window Position Left=21"}},
      {.mWhat = "right keeps Offset X",
       .mMode = 1,
       .mPacked = false,
       .mOperation = &CameraLinkGigE::SetHorizontalWindowRight,
       .mLeft = 21,
       .mWidth = 50,
       .mWrites = {"Size X=48", "Horizontal Window Position Right=70"}},
      {.mWhat = "full mode: edges only",
       .mMode = 0,
       .mPacked = false,
       .mOperation = &CameraLinkGigE::SetHorizontalWindow,
       .mLeft = 11,
       .mWidth = 100,
       .mWrites = {"Horizontal Window Position Left=11", "Horizontal Window Position Right=110"}},
  };
  for (const Case& lCase : kCases) {
    mScripted->mValues["Horizontal Window Mode"] = lCase.mMode;
    ASSERT_EQ(QV_RESULT_OK, mGrabber->SetParameter(grabber_parameter::PACKED, lCase.mPacked))
        << "the grabber's Packed";
    EXPECT_EQ(QV_RESULT_OK, (mLink.*lCase.mOperation)(lCase.mLeft, lCase.mWidth)) << lCase.mWhat;
    EXPECT_EQ(lCase.mWrites, Writes()) << lCase.mWhat;
  }
  // A failed mode read or a refused write ends the operation, whose bracket still closes.
  mScripted->mValues["Horizontal Window Mode"] = 1;
  mScripted->mFailures["get Horizontal Window Mode"] = kUnreadable;
  EXPECT_EQ(kUnreadable, mLink.SetHorizontalWindow(11, 100));
  EXPECT_EQ(Log(), Writes());
  mScripted->mFailures = {{"set Offset X", kRefused}};
  EXPECT_EQ(kRefused, mLink.SetHorizontalWindow(11, 100));
  EXPECT_EQ(Log(), Writes());
  mScripted->mFailures = {{"set Horizontal Window Position Left", kRefused}};
  EXPECT_EQ(kRefused, mLink.SetHorizontalWindow(11, 100));
  EXPECT_EQ(Log({"Offset X=0", "Size X=100"}), Writes());
}

TEST_F(BridgeScripted, WindowSizeFromTheMode) {
  struct Case {
    const char* mWhat;
    bool mHorizontal;
    uint32_t mMode;
    int64_t mPixelType;
    Log mWrites;
  };
  const Case kCases[] = {
      // The scripted camera is an HT26: 1600 x 1200.
      {.mWhat = "full",
       .mHorizontal = true,
       .mMode = 0,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"Size X=1600"}},
      {.mWhat = "half",
       .mHorizontal = true,
       .mMode = 2,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"Size X=800"}},
      {.mWhat = "reduced",
       .mHorizontal = true,
       .mMode = 3,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"Size X=228"}},
      {.mWhat = "window 11-110",
       .mHorizontal = true,
       .mMode = 1,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"Offset X=0", "Size X=100"}},
      {.mWhat = "full",
       .mHorizontal = false,
       .mMode = 0,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"update", "Size Y=1200"}},
      {.mWhat = "half",
       .mHorizontal = false,
       .mMode = 2,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"update", "Size Y=600"}},
      {.mWhat = "window 5-105 gray",
       .mHorizontal = false,
       .mMode = 1,
       .mPixelType = GRAYSCALE_8,
       .mWrites = {"Offset Y=0", "update", "Size Y=101"}},
      {.mWhat = "window 5-105 bayer",
       .mHorizontal = false,
       .mMode = 1,
       .mPixelType = BAYER_RGB_8,
       .mWrites = {"Offset Y=0", "update", "Size Y=100"}},
  };
  mScripted->mValues["Vertical Window Bottom Lines"] = 105;
  for (const Case& lCase : kCases) {
    mScripted->mValues["Pixel Type"] = lCase.mPixelType;
    const QvResult lResult = lCase.mHorizontal ? mLink.ApplyHorizontalWindowSize(lCase.mMode, false)
                                               : mLink.ApplyVerticalWindowSize(lCase.mMode, false);
    EXPECT_EQ(QV_RESULT_OK, lResult) << lCase.mWhat;
    EXPECT_EQ(lCase.mWrites, std::exchange(mScripted->mLog, {})) << lCase.mWhat;
  }
  EXPECT_TRUE(mCalls.empty()) << "no bracket was asked for";
  // With the bracket: the mode's size, then the mode itself, inside one bracket.
  EXPECT_EQ(QV_RESULT_OK, mLink.SetHorizontalWindowMode(3));
  EXPECT_EQ(Log({"Size X=228", "Horizontal Window Mode=3"}), Writes());
  EXPECT_EQ(QV_RESULT_OK, mLink.ApplyHorizontalWindowSize(2, true));
  EXPECT_EQ(Log({"Size X=800"}), Writes());
  // A failed edge read ends mode 1 with its code, horizontally as vertically, before any size.
  mScripted->mFailures = {{"get Horizontal Window Position Right", kUnreadable},
                          {"get Vertical Window Top Lines", kUnreadable}};
  EXPECT_EQ(kUnreadable, mLink.ApplyHorizontalWindowSize(1, false));
  EXPECT_EQ(Log({"Offset X=0"}), std::exchange(mScripted->mLog, {}));
  EXPECT_EQ(kUnreadable, mLink.ApplyVerticalWindowSize(1, false));
  EXPECT_EQ(Log(), std::exchange(mScripted->mLog, {}));
  // A mode without an edge pair: 18 inside the bracket, nothing written.
  mScripted->mFailures.clear();
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mLink.SetHorizontalWindowMode(4));
  EXPECT_EQ(Log(), Writes());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mLink.SetVerticalWindowMode(3));
  EXPECT_EQ(Log(), Writes());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mLink.ApplyVerticalWindowSize(3, true));
  EXPECT_EQ(Log(), Writes());
}

TEST_F(BridgeScripted, VerticalWindowFallsBackOnlyToWhatWasRead) {
  struct Case {
    const char* mWhat;
    std::map<std::string, QvResult> mFailures;
    QvResult mResult;
    Log mWrites;
  };
  const Case kCases[] = {
      {.mWhat = "all written",
       .mFailures = {},
       .mResult = QV_RESULT_OK,
       .mWrites = {"Vertical Window Top Lines=20", "Vertical Window Bottom Lines=119", "Offset Y=0",
                   "Size Y=100", "update"}},
      // The current top (5) stands in for a refused top.
      {.mWhat = "top refused",
       .mFailures = {{"set Vertical Window Top Lines", kRefused}},
       .mResult = kRefused,
       .mWrites = {"Vertical Window Bottom Lines=104", "Offset Y=0", "Size Y=100", "update"}},
      // The height follows the current bottom (104) from the new top.
      {.mWhat = "bottom refused",
       .mFailures = {{"set Vertical Window Bottom Lines", kRefused}},
       .mResult = kRefused,
       .mWrites = {"Vertical Window Top Lines=20", "Offset Y=0", "Size Y=85", "update"}},
      // Without the current top nothing can stand in: the refusal ends it.
      {.mWhat = "top refused and unread",
       .mFailures = {{"set Vertical Window Top Lines", kRefused},
                     {"get Vertical Window Top Lines", kUnreadable}},
       .mResult = kRefused,
       .mWrites = {}},
      {.mWhat = "bottom refused and unread",
       .mFailures = {{"set Vertical Window Bottom Lines", kRefused},
                     {"get Vertical Window Bottom Lines", kUnreadable}},
       .mResult = kRefused,
       .mWrites = {"Vertical Window Top Lines=20"}},
      {.mWhat = "mode unread",
       .mFailures = {{"get Vertical Window Mode", kUnreadable}},
       .mResult = kUnreadable,
       .mWrites = {}},
      // A failed update puts the previous height back.
      {.mWhat = "update fails",
       .mFailures = {{"update", kRefused}},
       .mResult = kRefused,
       .mWrites = {"Vertical Window Top Lines=20", "Vertical Window Bottom Lines=119", "Offset Y=0",
                   "Size Y=100", "update", "Size Y=1200"}},
      // ... but only when it was read.
      {.mWhat = "update fails, height unread",
       .mFailures = {{"update", kRefused}, {"get Size Y", kUnreadable}},
       .mResult = kRefused,
       .mWrites = {"Vertical Window Top Lines=20", "Vertical Window Bottom Lines=119", "Offset Y=0",
                   "Size Y=100", "update"}},
  };
  for (const Case& lCase : kCases) {
    mScripted->mValues["Vertical Window Top Lines"] = 5;
    mScripted->mValues["Vertical Window Bottom Lines"] = 104;
    mScripted->mValues["Size Y"] = 1200;
    mScripted->mFailures = lCase.mFailures;
    EXPECT_EQ(lCase.mResult, mLink.SetVerticalWindow(20, 100)) << lCase.mWhat;
    EXPECT_EQ(lCase.mWrites, Writes()) << lCase.mWhat;
  }
}

TEST_F(BridgeScripted, VerticalWindowTopAndBottom) {
  mScripted->mValues["Pixel Type"] = BAYER_RGB_8;  // Bayer: the height goes even
  EXPECT_EQ(QV_RESULT_OK, mLink.SetVerticalWindowTop(7, 101));
  EXPECT_EQ(Log({"Offset Y=0", "Size Y=100", "Vertical Window Top Lines=7", "update"}), Writes());
  EXPECT_EQ(QV_RESULT_OK, mLink.SetVerticalWindowBottom(7, 101));
  EXPECT_EQ(Log({"Offset Y=0", "Size Y=100", "Vertical Window Bottom Lines=106", "update"}), Writes());
  // Outside window mode the height is the caller's and the grabber's height is not touched.
  mScripted->mValues["Vertical Window Mode"] = 0;
  EXPECT_EQ(QV_RESULT_OK, mLink.SetVerticalWindowBottom(7, 101));
  EXPECT_EQ(Log({"Vertical Window Bottom Lines=107", "update"}), Writes());
  // The first failure puts the previous height back and is the result.
  mScripted->mValues["Vertical Window Mode"] = 1;
  mScripted->mValues["Size Y"] = 1201;
  mScripted->mFailures = {{"set Vertical Window Top Lines", kRefused}};
  EXPECT_EQ(kRefused, mLink.SetVerticalWindowTop(7, 101));
  EXPECT_EQ(Log({"Offset Y=0", "Size Y=100", "Size Y=1200"}), Writes());
  // A failed mode read ends it as it ends the horizontal operations.
  mScripted->mFailures = {{"get Vertical Window Mode", kUnreadable}};
  EXPECT_EQ(kUnreadable, mLink.SetVerticalWindowBottom(7, 101));
  EXPECT_EQ(Log(), Writes());
}

TEST_F(BridgeScripted, TapsGainsAndReset) {
  // Taps other than 1 and 2 are refused, the bracket still opening and closing.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, mLink.SetTapQuantity(3));
  EXPECT_EQ(Log(), Writes());
  EXPECT_EQ((Log{"stop 0 idle", "filter 0", "start 0 idle flags 64"}), std::exchange(mCalls, {}));
  EXPECT_EQ(QV_RESULT_OK, mLink.SetTapQuantity(2));
  EXPECT_EQ(Log({"Tap Quantity=2"}), Writes());
  // The second gain is not written when the first is refused.
  EXPECT_EQ(QV_RESULT_OK, mLink.SetChannelGains(7.5f, 8.25f));
  EXPECT_EQ(Log({"Channel 1 Gain=7.500000", "Channel 2 Gain=8.250000"}), Writes());
  mScripted->mFailures = {{"set Channel 1 Gain", kRefused}};
  EXPECT_EQ(kRefused, mLink.SetChannelGains(7.5f, 8.25f));
  EXPECT_EQ(Log(), Writes());
  // A reset runs inside the bracket.
  mScripted->mFailures.clear();
  EXPECT_EQ(QV_RESULT_OK, mLink.ResetCamera());
  EXPECT_EQ(Log({"reset"}), Writes());
  // Reads of the taps: 0 when the read fails.
  mScripted->mValues["Tap Quantity"] = 2;
  int lTaps = -1;
  mLink.GetTapQuantity(lTaps);
  EXPECT_EQ(2, lTaps);
  mScripted->mFailures = {{"get Tap Quantity", kUnreadable}};
  mLink.GetTapQuantity(lTaps);
  EXPECT_EQ(0, lTaps);
}

// A camera outside the family is never refused the guarded names: it is asked.
TEST_F(BridgeScripted, GuardedNamesGoToACameraOutsideTheFamily) {
  mScripted->mValues["Orvex Frame Time"] = 1234;
  mScripted->mValues["Flat Field Correction"] = 1;
  uint32_t lTime = 0;
  bool lFlat = false;
  EXPECT_EQ(QV_RESULT_OK, mLink.GetParameter("Orvex Frame Time", lTime));
  EXPECT_EQ(1234u, lTime);
  EXPECT_EQ(QV_RESULT_OK, mLink.GetParameter("Flat Field Correction", lFlat));
  EXPECT_TRUE(lFlat);
  EXPECT_EQ(QV_RESULT_OK, mLink.SetParameter("Orvex Frame Time", uint32_t(2000)));
  EXPECT_EQ(Log({"Orvex Frame Time=2000"}), Writes());
  EXPECT_EQ(QV_RESULT_OK, mLink.SetParameter("Flat Field Correction", false));
  EXPECT_EQ(Log({"Flat Field Correction=0"}), Writes());
  // Storing settings is the family's alone; loading them still brackets.
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, mLink.SaveTo(1));
  EXPECT_TRUE(mScripted->mLog.empty());
  EXPECT_EQ(QV_RESULT_OK, mLink.LoadFrom(1));
  EXPECT_EQ(Log(), Writes());
}

}  // namespace
