// The camera's updates: the checks of its parameter hooks, the conversion flags, the effective pixel
// type, buffer set-up against the grabber's image size, the RGB filters, and the way its settings reach
// the device on a master, a slave and after a reconnection.
#include <gtest/gtest.h>

#include <memory>

#include "grabber/GrabberRegisters.h"
#include "QvCameraInterface.h"
#include "QvDevice.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "QvRGBFilter.h"
#include "QvEvent.h"
#include "camera_bench.h"

using cameratest::CameraBench;
using cameratest::SmallLimits;
namespace gr = grabber_register;

namespace {

// Each constant is one bit, so a pattern combines with the others by OR: GRBG | INTERPOLATE is
// 0x110, and the inversion makes it 0x111.
constexpr uint32_t GRBG = 0x10, GBRG = 0x20, RGGB = 0x40, BGGR = 0x80, INTERPOLATE = 0x100, INVERT = 0x1;
// The grabber's parameter is addressed by its number, so the tests that lean on it first or soon
// show that it exists: HasParameter is asserted, or the set itself is.
constexpr uint32_t kPixelShifting = 23;

using CameraUpdate = CameraBench;

// The rows run in order on one camera, and what an accepted row sets stays for the rows after it.
// For parameter 0, 642 leaves a remainder of 2 when divided by 4 and is refused, while 644 is 161
// * 4 and is taken.
TEST_F(CameraUpdate, RefusedValuesKeepThePreviousOneWithTheirMessage) {
  auto c = MakeCamera();
  struct Case {
    uint32_t mID;
    int64_t mValue;
    // The result is written as a number: 0 is success, and the check in the loop uses it to choose
    // which value must be read back.
    QvResult mResult;
    const char* mMessage;
  };
  const Case kCases[] = {
      {.mID = 0, .mValue = 642, .mResult = 18, .mMessage = "Value must be a multiple of 4!"},
      {.mID = 0, .mValue = 644, .mResult = 0, .mMessage = nullptr},
      {.mID = 10, .mValue = 0x7777, .mResult = 18, .mMessage = "Invalid pixel type"},
      {.mID = 10, .mValue = GRAYSCALE_12, .mResult = 0, .mMessage = nullptr},
      {.mID = 13,
       .mValue = 3,
       .mResult = 18,
       .mMessage = "Synchronization mode value \"Ex Sync Programmable\" ( 3 ) is not supported!"},
      {.mID = 13, .mValue = 4, .mResult = 0, .mMessage = nullptr},
      {.mID = 32, .mValue = INTERPOLATE, .mResult = 18, .mMessage = ""},
      {.mID = 32, .mValue = BGGR | INTERPOLATE, .mResult = 0, .mMessage = nullptr},
  };
  for (const Case& lCase : kCases) {
    // The value is read before each set instead of being written in the table, so a refused row
    // does not depend on the camera's defaults or on the rows before it.
    int64_t lBefore = 0, lAfter = 0;
    ASSERT_EQ(QV_RESULT_OK, c->GetParameter(lCase.mID, lBefore));
    EXPECT_EQ(lCase.mResult, c->SetParameter(lCase.mID, lCase.mValue)) << lCase.mID << " = " << lCase.mValue;
    ASSERT_EQ(QV_RESULT_OK, c->GetParameter(lCase.mID, lAfter));
    // An accepted row must read back its own value, a refused one the value from before the set.
    // After the refused 0x7777, for example, parameter 10 still holds the pixel type it had.
    EXPECT_EQ(lCase.mResult == 0 ? lCase.mValue : lBefore, lAfter) << lCase.mID;
    if (lCase.mMessage != nullptr) {
      EXPECT_EQ(lCase.mMessage, qvtest::LastError(*c));
    }
  }
}

// One tap gets a gain of its own, 7, before the common gain is set, so reading 5 from all the
// identifiers shows that the common gain overwrites it and does not only fill in untouched taps.
TEST_F(CameraUpdate, GainAndOffsetGoToEveryTapFirst) {
  auto c = MakeCamera();
  ASSERT_EQ(QV_RESULT_OK, c->SetTapGain(2, 7));
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::GAIN, int32_t(5))) << qvtest::LastError(*c);
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::OFFSET, int32_t(-3))) << qvtest::LastError(*c);
  // Identifier 64 is the common gain and the next ones are the taps; the offsets are laid out the
  // same way from 96. The cast to int32_t makes the comparison signed, which the offset of -3
  // needs.
  for (uint32_t lID : {64u, 65u, 66u}) EXPECT_EQ(5, int32_t(c->GetParameterInt(lID))) << lID;
  for (uint32_t lID : {96u, 97u, 98u}) EXPECT_EQ(-3, int32_t(c->GetParameterInt(lID))) << lID;
  // A test-only set changes no tap.
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::GAIN, int32_t(9), true));
  // The set of 9 above returns success because the value is valid, yet the tap still reads 5 from
  // the last real set.
  EXPECT_EQ(5, int32_t(c->GetParameterInt(camera_parameter::TAP_GAIN)));
}

// An odd offset starts the image one column or one row later in the Bayer mosaic, so the pattern
// changes its name; an even offset starts on the same colour again. The flags that are read
// combine this shifted pattern with the interpolation bit and the inversion bit.
TEST_F(CameraUpdate, ConversionFlagsFollowTheOffsetsParityAndTheInversion) {
  auto c = MakeCamera();
  struct Case {
    uint32_t mBayer;
    // With this false the pattern is reported as it was set, whatever the offsets are.
    bool mAdjust;
    uint32_t mOffsetX, mOffsetY;
    bool mInversion;
    uint32_t mExpected;
  };
  // GRBG reads G R over B G. One column later it is R G over G B, which is RGGB; one row later it
  // is B G over G R, which is BGGR; both together give GBRG. Only the parity counts, so offsets 3
  // and 5 act on GBRG as 1 and 1 would and give GRBG.
  const Case kCases[] = {
      {.mBayer = GRBG, .mAdjust = true, .mOffsetX = 1, .mOffsetY = 0, .mInversion = false, .mExpected = RGGB},
      {.mBayer = GRBG, .mAdjust = true, .mOffsetX = 2, .mOffsetY = 2, .mInversion = false, .mExpected = GRBG},
      {.mBayer = GRBG, .mAdjust = true, .mOffsetX = 0, .mOffsetY = 1, .mInversion = false, .mExpected = BGGR},
      {.mBayer = GRBG, .mAdjust = true, .mOffsetX = 1, .mOffsetY = 1, .mInversion = false, .mExpected = GBRG},
      {.mBayer = GBRG, .mAdjust = true, .mOffsetX = 1, .mOffsetY = 0, .mInversion = false, .mExpected = BGGR},
      {.mBayer = GBRG, .mAdjust = true, .mOffsetX = 3, .mOffsetY = 5, .mInversion = false, .mExpected = GRBG},
      {.mBayer = RGGB, .mAdjust = true, .mOffsetX = 0, .mOffsetY = 1, .mInversion = false, .mExpected = GBRG},
      {.mBayer = BGGR, .mAdjust = true, .mOffsetX = 1, .mOffsetY = 1, .mInversion = false, .mExpected = RGGB},
      {.mBayer = BGGR,
       .mAdjust = false,
       .mOffsetX = 1,
       .mOffsetY = 1,
       .mInversion = false,
       .mExpected = BGGR},
      {.mBayer = GRBG | INTERPOLATE,
       .mAdjust = true,
       .mOffsetX = 1,
       .mOffsetY = 0,
       .mInversion = false,
       .mExpected = RGGB | INTERPOLATE},
      {.mBayer = GRBG | INTERPOLATE,
       .mAdjust = true,
       .mOffsetX = 2,
       .mOffsetY = 0,
       .mInversion = true,
       .mExpected = GRBG | INTERPOLATE | INVERT},
  };
  for (const Case& lCase : kCases) {
    // Each pass sets the pattern, both offsets and the inversion again, so no setting of an
    // earlier row can leak into the flags of this one.
    ASSERT_EQ(QV_RESULT_OK, c->SetBayerFlag(lCase.mBayer, lCase.mAdjust)) << qvtest::LastError(*c);
    ASSERT_EQ(QV_RESULT_OK, c->SetOffsetX(lCase.mOffsetX));
    ASSERT_EQ(QV_RESULT_OK, c->SetOffsetY(lCase.mOffsetY));
    ASSERT_EQ(QV_RESULT_OK, c->SetInterlacedInversion(lCase.mInversion));
    uint32_t lFlags = 0;
    ASSERT_EQ(QV_RESULT_OK, c->GetParameter(camera_parameter::CONVERSION_FLAGS, lFlags))
        << qvtest::LastError(*c);
    EXPECT_EQ(lCase.mExpected, lFlags)
        << std::hex << lCase.mBayer << " at " << std::dec << lCase.mOffsetX << "," << lCase.mOffsetY;
    // IsReadOnlyByIndex takes a position in the repository, not an identifier, so 34 goes through
    // GetIndex first.
    EXPECT_TRUE(c->IsReadOnlyByIndex(c->GetIndex(uint32_t(34))));
  }
  // SetBayerFlag stops at a refused flag.
  ASSERT_EQ(QV_RESULT_OK, c->SetBayerFlag(RGGB, false));
  // INTERPOLATE without a pattern bit is refused, as in the first test. The adjustment passed with
  // it must not be stored either: it still reads false, the value given with RGGB.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, c->SetBayerFlag(INTERPOLATE, true));
  EXPECT_EQ(RGGB, c->GetBayerFlag());
  EXPECT_FALSE(c->GetAdjustBayerFlag());
}

// The shifting belongs to the grabber and the pixel type to the camera; the effective type is the
// camera's type with that many bits fewer per sample.
TEST_F(CameraUpdate, EveryPixelShiftingGivesItsEffectiveType) {
  auto c = MakeCamera();
  ASSERT_TRUE(mGrabber.HasParameter(kPixelShifting));
  struct Case {
    uint32_t mShift;
    int64_t mCamera;
    int64_t mEffective;
    // Rows that succeed leave this out and take the default, so only the rows without an effective
    // type name a result.
    QvResult mResult = QV_RESULT_OK;
  };
  // Bit depth minus shift gives the new type: 14 - 6 = 8 for grayscale, and RGB_48_10BITS by 2
  // falls to 8 bits per channel, which is RGB_8_3. GRAYSCALE_8 by 2 and the packed 12 bits by 6
  // would both leave 6 bits; no type is found, and the camera's own type is given back.
  const Case kCases[] = {
      {.mShift = 2, .mCamera = GRAYSCALE_10, .mEffective = GRAYSCALE_8},
      {.mShift = 2, .mCamera = GRAYSCALE_12, .mEffective = GRAYSCALE_10},
      {.mShift = 2, .mCamera = GRAYSCALE_14, .mEffective = GRAYSCALE_12},
      {.mShift = 2, .mCamera = GRAYSCALE_16, .mEffective = GRAYSCALE_14},
      {.mShift = 2, .mCamera = BAYER_RGB_10, .mEffective = BAYER_RGB_8},
      {.mShift = 2, .mCamera = BAYER_RGB_12, .mEffective = BAYER_RGB_10},
      {.mShift = 2, .mCamera = BAYER_RGGB_10, .mEffective = BAYER_RGGB_8},
      {.mShift = 2, .mCamera = BAYER_RGGB_12, .mEffective = BAYER_RGGB_10},
      {.mShift = 2, .mCamera = RGB_48_10BITS, .mEffective = RGB_8_3},
      {.mShift = 2, .mCamera = RGB_64_10BITS, .mEffective = RGB_8_4},
      {.mShift = 2, .mCamera = RGB_48_12BITS, .mEffective = RGB_48_10BITS},
      {.mShift = 2, .mCamera = RGB_64_12BITS, .mEffective = RGB_64_10BITS},
      {.mShift = 2, .mCamera = YUV_10, .mEffective = YUV_8},
      {.mShift = 4, .mCamera = GRAYSCALE_12, .mEffective = GRAYSCALE_8},
      {.mShift = 4, .mCamera = GRAYSCALE_14, .mEffective = GRAYSCALE_10},
      {.mShift = 4, .mCamera = GRAYSCALE_16, .mEffective = GRAYSCALE_12},
      {.mShift = 4, .mCamera = BAYER_RGB_12, .mEffective = BAYER_RGB_8},
      {.mShift = 4, .mCamera = BAYER_RGGB_12, .mEffective = BAYER_RGGB_8},
      {.mShift = 4, .mCamera = RGB_48_12BITS, .mEffective = RGB_8_3},
      {.mShift = 4, .mCamera = RGB_64_12BITS, .mEffective = RGB_8_4},
      {.mShift = 6, .mCamera = GRAYSCALE_14, .mEffective = GRAYSCALE_8},
      {.mShift = 6, .mCamera = GRAYSCALE_16, .mEffective = GRAYSCALE_10},
      // Packed is dropped with the two lowest bits, kept otherwise.
      {.mShift = 4, .mCamera = GRAYSCALE_12 | PIXEL_TYPE_PACKED, .mEffective = GRAYSCALE_8},
      {.mShift = 2,
       .mCamera = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mEffective = GRAYSCALE_10 | PIXEL_TYPE_PACKED},
      {.mShift = 6,
       .mCamera = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mEffective = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mResult = QV_RESULT_NOT_FOUND},
      {.mShift = 2, .mCamera = GRAYSCALE_8, .mEffective = GRAYSCALE_8, .mResult = QV_RESULT_NOT_FOUND},
      {.mShift = 0, .mCamera = GRAYSCALE_16, .mEffective = GRAYSCALE_16},
  };
  for (const Case& lCase : kCases) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(kPixelShifting, lCase.mShift));
    ASSERT_EQ(QV_RESULT_OK, c->SetPixelType(lCase.mCamera)) << std::hex << lCase.mCamera;
    // The type is checked even when the call fails, so it starts at -1: a failing call that left
    // its output untouched would be caught.
    int64_t lType = -1;
    EXPECT_EQ(lCase.mResult, c->GetEffectivePixelType(lType)) << std::hex << lCase.mCamera;
    EXPECT_EQ(lCase.mEffective, lType) << std::hex << lCase.mCamera << " shifted by " << lCase.mShift;
    if (lCase.mResult != QV_RESULT_OK) {
      EXPECT_EQ("Could not compute an effective pixel type with this pixel shifting option",
                qvtest::LastError(*c));
    }
  }
}

TEST(CameraTapReconstruction, HardwareTapReconstructionClearsTheTapLayout) {
  qvtest::TempFolder lFolder;
  // The variable is set before the grabber is made, so configuration files looked up through it
  // come from the temporary folder and not from the user's own.
  qvtest::ScopedEnv lProfile("XDG_CONFIG_HOME", lFolder.Path().c_str());
  grabbertest::GrabberBench lBench(qvtest::OwnAddress("127.44."));
  // The register is set before Connect, and the option is asserted to exist once connected. That
  // is why this test builds its own bench and grabber instead of using the fixture.
  lBench.SetRegister(gr::TAP_CONTROL, gr::TAP_CONTROL_PRESENT);
  // The order of these locals matters: they are destroyed in reverse, so the camera goes before
  // the grabber it refers to, and the grabber before the bench it is connected to.
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  ASSERT_TRUE(lGrabber.HasParameter(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION));
  QvCameraInterface c(lGrabber, SmallLimits());
  const int64_t lDual = GRAYSCALE_8 | PIXEL_TYPE_DUAL_LEFT_RIGHT;
  ASSERT_TRUE(QvPixelTypeFactory::HasPixelType(lDual));
  ASSERT_EQ(QV_RESULT_OK, c.SetPixelType(lDual));
  // The same camera type is read with the option off and then on. Off keeps the dual tap layout;
  // on leaves the bare GRAYSCALE_8, as the hardware has then put the taps in order.
  for (bool lOn : {false, true}) {
    ASSERT_EQ(QV_RESULT_OK,
              lGrabber.SetParameter(grabber_parameter::ENABLE_HARDWARE_TAP_RECONSTRUCTION, lOn));
    int64_t lType = 0;
    ASSERT_EQ(QV_RESULT_OK, c.GetEffectivePixelType(lType));
    EXPECT_EQ(lOn ? GRAYSCALE_8 : lDual, lType);
  }
}

// The camera's buffer keeps whole blocks of pixels, while the grabber's image size counts single
// pixels and knows no blocks, so the two widths differ for the same settings.
TEST_F(CameraUpdate, BuffersDecimateByBlocksAndTheGrabberByPixels) {
  QvCameraLimits l = SmallLimits();
  // The maximum is raised so that the width of 1000 used below lies within the camera's limits.
  l.mSizeXMax = 1024;
  auto c = MakeCamera(l);
  // Both of the grabber's undefined-size options are turned off first, since the image size
  // checked below is the product of a fixed width and a fixed height.
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(false));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeY(false));
  ASSERT_EQ(QV_RESULT_OK, c->SetSizeX(1000)) << qvtest::LastError(*c);
  ASSERT_EQ(QV_RESULT_OK, c->SetSizeY(10));
  ASSERT_EQ(QV_RESULT_OK, c->SetDecimationX(3));
  ASSERT_EQ(QV_RESULT_OK, c->SetDecimationBlockX(4));
  ASSERT_EQ(QV_RESULT_OK, c->SetPixelType(GRAYSCALE_8));
  QvImageBuffer lBuffer;
  EXPECT_EQ(QV_RESULT_OK, c->SetupBuffer(lBuffer));
  // Blocks of 4 with a decimation of 3 keep 4 pixels out of every 12. 1000 holds 83 full groups,
  // which is 332 pixels, and the 4 pixels left over make one more block: 336.
  EXPECT_EQ(336u, lBuffer.GetSizeX());
  EXPECT_EQ(10u, lBuffer.GetSizeY());
  ASSERT_EQ(QV_RESULT_OK, c->UpdateToCamera(false)) << qvtest::LastError(*c);
  // The grabber receives the full width; the decimation shows only in its image size. 1000 / 3
  // rounded up is 334, times 10 lines at one byte per pixel gives 3340.
  EXPECT_EQ(1000u, mGrabber.GetSizeX());
  EXPECT_EQ(334u * 10u, mGrabber.GetParameterInt(grabber_parameter::IMAGE_SIZE));
  EXPECT_EQ(334u * 10u, mBench.Register(gr::IMAGE_SIZE)) << "the master's settings reach the device";

  // A shifting the type does not allow sizes for the camera's own type.
  ASSERT_EQ(QV_RESULT_OK, c->SetPixelType(GRAYSCALE_16));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetParameter(kPixelShifting, uint32_t(6)));
  ASSERT_EQ(QV_RESULT_OK, c->UpdateToCamera(false)) << qvtest::LastError(*c);
  // The pixel count is still 3340, now at two bytes each: 6680 bytes.
  EXPECT_EQ(334u * 10u * 2u, mGrabber.GetParameterInt(grabber_parameter::IMAGE_SIZE));
  EXPECT_EQ(QV_RESULT_OK, c->SetupBuffer(lBuffer));
  // The buffer takes the effective type, 16 - 6 = 10 bits, although the camera itself is set to
  // GRAYSCALE_16.
  EXPECT_EQ(GRAYSCALE_10, lBuffer.GetFormat().GetTypeID());
}

// The gain and the offset are set once, before any pixel type is chosen, so each filter handed out
// later must already carry them, not just the one in use at the time of the set.
TEST_F(CameraUpdate, EachBitSizeHasItsFilterFollowingTheGainsAndOffsets) {
  auto c = MakeCamera();
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::RGB_FILTER_RED_GAIN, 2.0));
  ASSERT_EQ(QV_RESULT_OK, c->SetParameter(camera_parameter::RGB_FILTER_GREEN_OFFSET, uint32_t(3)));
  struct Case {
    int64_t mType;
    uint32_t mBits;
  };
  // The grayscale types get the filter of their own bit depth; RGB_24 gets the 16-bit one.
  const Case kCases[] = {{.mType = GRAYSCALE_8, .mBits = 8},   {.mType = GRAYSCALE_10, .mBits = 10},
                         {.mType = GRAYSCALE_12, .mBits = 12}, {.mType = GRAYSCALE_14, .mBits = 14},
                         {.mType = GRAYSCALE_16, .mBits = 16}, {.mType = RGB_24, .mBits = 16}};
  for (const Case& lCase : kCases) {
    ASSERT_EQ(QV_RESULT_OK, c->SetPixelType(lCase.mType));
    // The reference is fetched again in each pass, because the filter handed out depends on the
    // pixel type just set.
    const QvRGBFilter& lFilter = c->GetRGBFilter();
    EXPECT_EQ(lCase.mBits, lFilter.GetBitSize()) << std::hex << lCase.mType;
    // Red has a gain of 2, so 10 becomes 20; green has only the offset, 10 + 3 = 13; blue has
    // neither and stays at 10.
    EXPECT_EQ(20, lFilter.GetRedValue16(10));
    EXPECT_EQ(13, lFilter.GetGreenValue16(10));
    EXPECT_EQ(10, lFilter.GetBlueValue16(10));
  }
}

TEST(CameraSlave, UpdatesOnlyTheGrabber) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lProfile("XDG_CONFIG_HOME", lFolder.Path().c_str());
  grabbertest::GrabberBench lBench(qvtest::OwnAddress("127.44."));
  // The mode is part of the configuration handed to Connect, so it has to be changed before the
  // connection is made.
  lBench.Config().SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, false);  // "Data Sending Mode Master"
  QvGrabber lGrabber(false, 0);
  ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lBench.Config(), 0)) << qvtest::LastError(lGrabber);
  QvCameraInterface c(lGrabber, SmallLimits());
  // A constructor returns no result, so the camera is asked for its last error to learn whether
  // its construction went well.
  ASSERT_EQ(QV_RESULT_OK, c.GetErrorInfo(nullptr)) << qvtest::LastError(c);
  ASSERT_EQ(QV_RESULT_OK, c.SetOffsetX(8));
  // Connecting writes registers too; forgetting those leaves only the writes made by the update
  // for the check at the end.
  lBench.Forget();
  EXPECT_EQ(QV_RESULT_OK, c.UpdateToCamera(true)) << qvtest::LastError(c);
  // The offset arrives in the grabber object, yet no register is written: both halves are needed
  // to tell a slave's update from one that did nothing.
  EXPECT_EQ(8u, lGrabber.GetOffsetX());
  EXPECT_TRUE(lBench.Writes().empty());
}

// The device's end of connection runs the camera's update, whose SaveConfig resets the module again
// from inside that step.
TEST(CameraReconnection, TheDeviceGetsTheCamerasSettings) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lProfile("XDG_CONFIG_HOME", lFolder.Path().c_str());
  grabbertest::GrabberBench mBench(qvtest::OwnAddress("127.44."));
  QvGrabber mGrabber(false, 0);
  mBench.Config().SetParameter(ENTRY_ANSWER_TIMEOUT,
                               uint32_t(200));  // "Answer Timeout": a dead device fails fast
  ASSERT_EQ(QV_RESULT_OK, mGrabber.Connect(mBench.Config(), 0)) << qvtest::LastError(mGrabber);
  auto c = std::make_unique<QvCameraInterface>(mGrabber, SmallLimits());
  // The reconnection reaches the camera through this link, so without it the checks at the end
  // could not hold.
  ASSERT_TRUE(mGrabber.IsLinkedTo(*c));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeY(false));
  // Only the camera knows the new height until the device reconnects.
  ASSERT_EQ(QV_RESULT_OK, c->SetSizeY(100));
  // This guards the test itself: if the grabber already had a height of 100, the final checks
  // would pass without any reconnection.
  ASSERT_NE(100u, mGrabber.GetSizeY());
  mBench.Stop();
  uint32_t lValue = 0;
  // The read must fail while the bench is stopped, which shows that the device is really out of
  // reach before it is started again.
  EXPECT_NE(QV_RESULT_OK, mGrabber.GetDevice().ReadRegisters(uint32_t(0), &lValue, 1, 0));
  // The device answers again: the reconnection gets the device's own answer time-out, which a loaded
  // host needs.
  mGrabber.GetDevice().SetParameter(device_parameter::ANSWER_TIMEOUT, uint32_t(1000));  // "Answer Timeout"
  mBench.Start();
  uint8_t lBuffer[64];
  QvResultEvent lEvent(true, false);
  QvDevice& lDevice = mGrabber.GetDevice();
  // This is the first exchange with the device after the restart, and the test makes no second
  // Connect: the reconnection happens within this call.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveData(QvChannel(0, ""), lBuffer, sizeof(lBuffer), &lEvent, nullptr,
                                              nullptr, 0, nullptr))
      << qvtest::LastError(lDevice);
  // The request is aborted while the buffer and the event it was given, both locals of this test,
  // still exist.
  EXPECT_EQ(QV_RESULT_OK, lDevice.AbortReceiveData(QvChannel(0, "")));
  EXPECT_EQ(100u, mGrabber.GetSizeY());
  // The height is in the low 16 bits of the register, so the mask drops the upper half before
  // comparing.
  EXPECT_EQ(100u, mBench.Register(gr::WINDOW_Y) & 0xFFFF);
}

}  // namespace
