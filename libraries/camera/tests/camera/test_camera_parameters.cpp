// The camera's parameters and limits: the table, the gain block, the size range that follows the
// grabber's undefined size, construction from the grabber's settings, the link, and the pixel-type
// table of the limits.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "QvCameraInterface.h"
#include "QvImageBuffer.h"
#include "QvPixelTypeFactory.h"
#include "camera_bench.h"

using cameratest::CameraBench;
using cameratest::SmallLimits;

namespace {

constexpr uint32_t RO = 0x1, H = 0x2, V = 0x4, P = 0x8, A40 = 0x40;

std::vector<uint32_t> Identifiers(const QvCameraInterface& c) {
  std::vector<uint32_t> lIDs;
  for (uint32_t i = 0; i < c.GetParameterCount(); ++i) lIDs.push_back(c.GetIdentifier(i));
  return lIDs;
}

using CameraParameters = CameraBench;

TEST_F(CameraParameters, TheTableInOrderWithNamesAttributesAndDefaults) {
  auto c = MakeCamera();
  const std::vector<uint32_t> lExpected = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                           14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 32, 33,
                                           34, 35, 36, 37, 38, 39, 40, 64, 96, 65, 97, 66, 98};
  EXPECT_EQ(lExpected, Identifiers(*c));
  struct Row {
    uint32_t mID;
    const char* mName;
    uint32_t mAttributes;
  };
  // SmallLimits: two synchronisation modes, every range open, no image flip.
  const Row kRows[] = {
      {.mID = 0, .mName = "Size X", .mAttributes = H | P | A40},
      {.mID = 2, .mName = "Offset X", .mAttributes = H | P},
      {.mID = 6, .mName = "Decimation Block X", .mAttributes = H | P | A40},
      {.mID = 10, .mName = "Pixel Type", .mAttributes = H | P | A40},
      {.mID = 12, .mName = "Image Type", .mAttributes = H | P | A40},
      {.mID = 13, .mName = "Synchronization Mode", .mAttributes = P},
      {.mID = 14, .mName = "Exposure Time", .mAttributes = P},
      {.mID = 15, .mName = "Frame Rate", .mAttributes = P},
      {.mID = 17, .mName = "Test Pattern", .mAttributes = P},
      {.mID = 18, .mName = "Image Flip", .mAttributes = H | P},
      {.mID = 20, .mName = "Vendor Name", .mAttributes = RO | H},
      {.mID = 24, .mName = "Interlaced Inversion", .mAttributes = H | P},
      {.mID = 25, .mName = "Auto Parameter Implementation", .mAttributes = H},
      {.mID = 32, .mName = "Starting Bayer Flag", .mAttributes = H | P},
      {.mID = 33, .mName = "Adjust Bayer Flag with offsets", .mAttributes = H | P},
      {.mID = 34, .mName = "Conversion Flags", .mAttributes = RO | H | V},
      {.mID = 35, .mName = "RGB Filter Red Gain", .mAttributes = P},
      {.mID = 40, .mName = "RGB Filter Blue Offset", .mAttributes = P},
      {.mID = 64, .mName = "Gain", .mAttributes = P},
      {.mID = 96, .mName = "Offset", .mAttributes = P},
      {.mID = 65, .mName = "Gain 1", .mAttributes = P},
      {.mID = 98, .mName = "Offset 2", .mAttributes = P},
  };
  for (const Row& lRow : kRows) {
    EXPECT_EQ(QvString(lRow.mName), c->GetParameterName(lRow.mID)) << lRow.mID;
    EXPECT_EQ(lRow.mAttributes, c->GetAttributes(lRow.mID)) << lRow.mName;
  }
  int64_t lDefault = 0, lMin = 0, lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetDefault(uint32_t(2), lDefault));
  EXPECT_EQ(636, lDefault) << "\"Offset X\" starts at its maximum";
  ASSERT_EQ(QV_RESULT_OK, c->GetParameterRange(camera_parameter::TAP_GAIN, lMin, lMax));
  EXPECT_EQ(-10, lMin);
  EXPECT_EQ(100, lMax);
  QvString lText;
  ASSERT_EQ(QV_RESULT_OK, c->GetEnumParameterValue(camera_parameter::SYNCHRONIZATION_MODE, 3, lText));
  EXPECT_EQ(QvString("Ex Sync Programmable"), lText);
}

TEST_F(CameraParameters, LimitsDecideWhatIsHiddenAndWhetherTheGainBlockExists) {
  struct Case {
    int mSyncFlags;
    unsigned short mTaps;
    bool mSyncHidden;
  };
  const Case kCases[] = {{.mSyncFlags = 1, .mTaps = 0, .mSyncHidden = true},
                         {.mSyncFlags = 2, .mTaps = 1, .mSyncHidden = false},
                         {.mSyncFlags = 0, .mTaps = 0, .mSyncHidden = true}};
  for (const Case& lCase : kCases) {
    QvCameraLimits l = SmallLimits();
    l.mSupportsFreeRunProgrammable = lCase.mSyncFlags >= 1;
    l.mSupportsExSyncEdgeControlled = lCase.mSyncFlags >= 2;
    l.mGainOffsetTapCount = lCase.mTaps;
    auto c = MakeCamera(l);
    EXPECT_EQ(lCase.mSyncHidden, c->IsHiddenByIndex(c->GetIndex(uint32_t(13)))) << lCase.mSyncFlags;
    EXPECT_EQ(lCase.mTaps > 0, c->HasParameter(camera_parameter::GAIN));
    EXPECT_EQ(lCase.mTaps > 0, c->HasParameter(camera_parameter::OFFSET));
    EXPECT_EQ(lCase.mTaps > 0, c->HasParameter(camera_parameter::TAP_GAIN));
    EXPECT_FALSE(c->HasParameter(camera_parameter::TAP_GAIN + 1));
  }
}

TEST_F(CameraParameters, SizeXFollowsTheGrabbersUndefinedSizeWithoutTouchingTheValue) {
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(true));
  auto c = MakeCamera();
  int64_t lMin = 0, lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetParameterRange(camera_parameter::SIZE_X, lMin, lMax));
  EXPECT_EQ(0xFFFF, lMax);
  ASSERT_EQ(QV_RESULT_OK, c->SetSizeX(1000)) << qvtest::LastError(*c);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(false));
  ASSERT_EQ(QV_RESULT_OK, c->GetParameterRange(camera_parameter::SIZE_X, lMin, lMax));
  EXPECT_EQ(4, lMin);
  EXPECT_EQ(640, lMax);
  uint32_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetSizeX(lValue));
  EXPECT_EQ(1000u, lValue);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeY(true));
  ASSERT_EQ(QV_RESULT_OK, c->GetParameterRange(camera_parameter::SIZE_Y, lMin, lMax));
  EXPECT_EQ(0xFFFF, lMax);
}

TEST_F(CameraParameters, ARefusedSecondCameraLeavesTheFirstItsCallback) {
  auto lFirst = MakeCamera();
  {
    QvCameraInterface lSecond(mGrabber, SmallLimits());
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lSecond.GetErrorInfo(nullptr));
    EXPECT_EQ("A camera is already linked to the grabber", qvtest::LastError(lSecond));
    EXPECT_TRUE(mGrabber.IsLinkedTo(*lFirst));
  }
  EXPECT_TRUE(mGrabber.IsLinkedTo(*lFirst)) << "a refused camera unlinked the first";
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(true));
  int64_t lMin = 0, lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, lFirst->GetParameterRange(camera_parameter::SIZE_X, lMin, lMax));
  EXPECT_EQ(0xFFFF, lMax);
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(false));
  ASSERT_EQ(QV_RESULT_OK, lFirst->GetParameterRange(camera_parameter::SIZE_X, lMin, lMax));
  EXPECT_EQ(640, lMax);
  // Destroyed, the camera leaves nothing behind that a change could reach.
  lFirst.reset();
  EXPECT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(true));
  EXPECT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeY(true));
  // The grabber takes a new camera.
  auto lThird = MakeCamera();
  EXPECT_TRUE(mGrabber.IsLinkedTo(*lThird));
}

// A caller may let a grabber go before the cameras built on it (a script's objects end in any order):
// the linked camera and one the grabber refused are left without it, and their own end no longer
// reaches it (the unlink, the stops and the callback's withdrawal went with the grabber).
TEST_F(CameraParameters, CamerasThatOutliveTheirGrabberEndWithoutIt) {
  QvImageBuffer lImages(640, 480, GRAYSCALE_8);
  auto lGrabber = std::make_unique<QvGrabber>(mGrabber.GetDevice(), false, 0);
  auto lLinked = std::make_unique<QvCameraInterface>(*lGrabber, SmallLimits());
  ASSERT_EQ(QV_RESULT_OK, lLinked->GetErrorInfo(nullptr)) << qvtest::LastError(*lLinked);
  ASSERT_TRUE(lGrabber->IsLinkedTo(*lLinked));
  ASSERT_EQ(QV_RESULT_OK, lGrabber->StartGrabbing(QvChannel(0, QvString()), lImages, 0));
  // Refused while the grab runs: it writes none of the settings the grabbing thread reads.
  auto lRefused = std::make_unique<QvCameraInterface>(*lGrabber, SmallLimits());
  ASSERT_EQ(QV_RESULT_STATE_ERROR, lRefused->GetErrorInfo(nullptr));
  lGrabber.reset();
  // The cameras' own parameters are still theirs; their end touches no grabber (the sanitizers see it).
  EXPECT_EQ(640u, lLinked->GetParameterInt(camera_parameter::SIZE_X));
  lRefused.reset();
  lLinked.reset();
}

// A camera made while the grabber grabs would write the settings the grabbing thread reads: it is
// refused and writes nothing, its own values are what it would have made of the grabber's, and the
// grabber takes a camera once the grab has stopped.
TEST_F(CameraParameters, ACameraMadeWhileTheGrabberGrabsIsRefusedAndWritesNothing) {
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetDecimationX(1));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeX(64));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetSizeY(48));
  QvCameraLimits l = SmallLimits();
  l.mDecimationXMin = 2;
  l.mSizeXMax = 32;
  QvImageBuffer lImages(64, 48, GRAYSCALE_8);
  const QvChannel lChannel(0, QvString());
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StartGrabbing(lChannel, lImages, 0)) << qvtest::LastError(mGrabber);
  {
    QvCameraInterface lRefused(mGrabber, l);
    EXPECT_EQ(QV_RESULT_STATE_ERROR, lRefused.GetErrorInfo(nullptr));
    EXPECT_EQ("The acquisition is running", qvtest::LastError(lRefused));
    EXPECT_FALSE(mGrabber.IsLinkedTo(lRefused));
    EXPECT_EQ(1, mGrabber.GetDecimationX());
    EXPECT_EQ(64u, mGrabber.GetSizeX());
    uint16_t lDecimation = 0;
    ASSERT_EQ(QV_RESULT_OK, lRefused.GetDecimationX(lDecimation));
    EXPECT_EQ(2, lDecimation);
    uint32_t lSize = 0;
    ASSERT_EQ(QV_RESULT_OK, lRefused.GetSizeX(lSize));
    EXPECT_EQ(32u, lSize);
  }
  EXPECT_TRUE(mGrabber.IsStarted(lChannel)) << "a refused camera's end stops no grab";
  ASSERT_EQ(QV_RESULT_OK, mGrabber.StopGrabbing(lChannel)) << qvtest::LastError(mGrabber);
  auto c = MakeCamera(l);
  EXPECT_TRUE(mGrabber.IsLinkedTo(*c));
  EXPECT_EQ(2, mGrabber.GetDecimationX());
}

// Two threads (a script's free-threaded objects) make and drop cameras on one grabber: one camera at a
// time holds it, the other is refused, and the grabber's list of cameras stays whole (the sanitizers
// watch the list, the link, the callback and the settings).
TEST_F(CameraParameters, TwoThreadsMakingAndDroppingCamerasShareTheGrabber) {
  // Enough for the two threads to meet many times: a lost link or a broken list shows without the
  // sanitizers too.
  constexpr int kRounds = 100;
  std::atomic<int> lLinked{0}, lRefused{0}, lOther{0};
  auto lWork = [&] {
    for (int i = 0; i < kRounds; ++i) {
      QvCameraInterface c(mGrabber, SmallLimits());
      const QvResult lResult = c.GetErrorInfo(nullptr);
      if (lResult == QV_RESULT_OK && mGrabber.IsLinkedTo(c))
        ++lLinked;
      else if (lResult == QV_RESULT_STATE_ERROR &&
               qvtest::LastError(c) == "A camera is already linked to the grabber")
        ++lRefused;
      else
        ++lOther;
    }
  };
  std::thread lFirst(lWork), lSecond(lWork);
  lFirst.join();
  lSecond.join();
  EXPECT_EQ(0, lOther.load());
  EXPECT_EQ(2 * kRounds, lLinked.load() + lRefused.load());
  EXPECT_GE(lLinked.load(), 1);
  // Every camera has gone: the grabber takes a new one, and its changes reach only that one.
  auto c = MakeCamera();
  EXPECT_TRUE(mGrabber.IsLinkedTo(*c));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetUndefinedSizeX(true));
  int64_t lMin = 0, lMax = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetParameterRange(camera_parameter::SIZE_X, lMin, lMax));
  EXPECT_EQ(0xFFFF, lMax);
}

TEST_F(CameraParameters, AGrabberThatIsNotConnectedGetsNoCamera) {
  QvGrabber lIdle(false, 0);
  QvCameraInterface c(lIdle, SmallLimits());
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, c.GetErrorInfo(nullptr));
  EXPECT_EQ("Grabber is NULL or is not connected", qvtest::LastError(c));
  EXPECT_EQ(0u, c.GetParameterCount());
  EXPECT_FALSE(lIdle.IsLinkedTo(c));
}

TEST_F(CameraParameters, TheGrabberIsBroughtInsideTheLimitsAndCopied) {
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetDecimationX(1));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetDecimationY(8));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetDecimationBlockX(3));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SetTapQuantity(4));
  ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveConfig()) << qvtest::LastError(mGrabber);
  QvCameraLimits l = SmallLimits();
  l.mDecimationXMin = 2;
  l.mSizeXMax = 32;
  auto c = MakeCamera(l);
  EXPECT_EQ(2, mGrabber.GetDecimationX());
  EXPECT_EQ(4, mGrabber.GetDecimationY());
  EXPECT_EQ(2, mGrabber.GetTapQuantity());
  uint16_t lValue = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetDecimationX(lValue));
  EXPECT_EQ(2, lValue);
  ASSERT_EQ(QV_RESULT_OK, c->GetDecimationY(lValue));
  EXPECT_EQ(4, lValue);
  ASSERT_EQ(QV_RESULT_OK, c->GetDecimationBlockX(lValue));
  EXPECT_EQ(3, lValue);
  uint8_t lTaps = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetTapQuantity(lTaps));
  EXPECT_EQ(2, lTaps);
  EXPECT_EQ(32u, mGrabber.GetSizeX());
  uint32_t lSize = 0;
  ASSERT_EQ(QV_RESULT_OK, c->GetSizeX(lSize));
  EXPECT_EQ(32u, lSize);
}

TEST_F(CameraParameters, ThePixelTypeComesFromTheGrabbersFormat) {
  struct Case {
    uint16_t mDepth;
    bool mRGN;
    uint16_t mTaps;
    bool mPacked;
    int64_t mExpected;
  };
  // The limits' first type is GRAYSCALE_12: the fallback differs from the parameter's default.
  QvCameraLimits l = SmallLimits();
  l.ClearPixelTypes();
  l.AddPixelTypeInfo(QvString("Grayscale 12"), GRAYSCALE_12, 1);
  ASSERT_TRUE(QvPixelTypeFactory::HasPixelType(GRAYSCALE_12 | PIXEL_TYPE_PACKED));
  const Case kCases[] = {
      {.mDepth = 12,
       .mRGN = false,
       .mTaps = 1,
       .mPacked = true,
       .mExpected = GRAYSCALE_12 | PIXEL_TYPE_PACKED},
      {.mDepth = 32, .mRGN = false, .mTaps = 1, .mPacked = false, .mExpected = GRAYSCALE_12},
      {.mDepth = 8, .mRGN = true, .mTaps = 1, .mPacked = false, .mExpected = RGB_24},
      {.mDepth = 8, .mRGN = true, .mTaps = 2, .mPacked = false, .mExpected = RGB_32},
      {.mDepth = 10, .mRGN = false, .mTaps = 1, .mPacked = false, .mExpected = GRAYSCALE_10},
  };
  for (const Case& lCase : kCases) {
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetPixelDepth(lCase.mDepth));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetRGNEnabled(lCase.mRGN));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetTapQuantity(lCase.mTaps));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SetPacked(lCase.mPacked));
    ASSERT_EQ(QV_RESULT_OK, mGrabber.SaveConfig())
        << qvtest::LastError(mGrabber) << " depth " << lCase.mDepth;
    auto c = MakeCamera(l);
    int64_t lType = 0;
    ASSERT_EQ(QV_RESULT_OK, c->GetPixelType(lType));
    EXPECT_EQ(lCase.mExpected, lType) << "depth " << lCase.mDepth << ", taps " << lCase.mTaps;
  }
}

TEST(CameraLimits, PixelTypeTableKeysDepthsAndTaps) {
  QvCameraLimits l;
  EXPECT_EQ(0, l.GetPixelTypeID(0)) << "an empty table";
  l.AddPixelTypeInfo(QvString("Grayscale 10"), GRAYSCALE_10, 2);
  ASSERT_EQ(2u, l.mPixelTypes->size());
  const int64_t lBayer = 0x4000000000020000LL;
  for (int64_t lKey : {int64_t(0x10000), lBayer}) {
    const QvCameraLimits::PixelTypeArrangement& lArrangement = l.mPixelTypes->at(lKey);
    EXPECT_EQ(lKey, lArrangement.mKey);
    EXPECT_EQ((std::vector<unsigned char>{2}), lArrangement.mTaps.at(10));
  }
  EXPECT_EQ(lBayer, l.mPixelTypes->rbegin()->first) << "the Bayer key orders last";
  l.AddPixelTypeInfo(QvString(), GRAYSCALE_10, 1);
  l.AddPixelTypeInfo(QvString(), GRAYSCALE_10, 2);
  EXPECT_EQ((std::vector<unsigned char>{1, 2}), l.mPixelTypes->at(0x10000).mTaps.at(10));
  EXPECT_EQ((std::vector<unsigned char>{1, 2}), l.mPixelTypes->at(lBayer).mTaps.at(10));
  l.AddPixelTypeInfo(QvString(), 0x7777, 1);
  EXPECT_EQ(2u, l.mPixelTypes->size()) << "an unknown identifier adds nothing";
  EXPECT_EQ(GRAYSCALE_10, l.GetPixelTypeID(5));
  EXPECT_EQ(0u, l.GetPixelTypeCount());

  // Copies own their tables.
  l.mSupportsAreaScan = 0;
  QvCameraLimits lCopy(l);
  QvCameraLimits lAssigned;
  lAssigned = l;
  l.ClearPixelTypes();
  EXPECT_TRUE(l.mPixelTypes->empty());
  for (const QvCameraLimits* lOther : {&lCopy, &lAssigned}) {
    EXPECT_EQ(0, lOther->mSupportsAreaScan);
    EXPECT_EQ(2u, lOther->mPixelTypes->size());
  }
  QvCameraLimits& lSame = lAssigned;  // through a reference: a self-assignment the compiler lets pass
  lAssigned = lSame;
  EXPECT_EQ(2u, lAssigned.mPixelTypes->size());
}

}  // namespace
