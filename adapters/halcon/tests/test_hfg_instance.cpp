// The frame-grabber instance on a grabber connected to the simulated device: opening, the pixel type the
// package's colour space and depth select, grabbing into the ring, the images handed to the package
// (plain, de-interlaced and converted colour), and the order of destruction.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QvPixelTypeFactory.h"
#include "QvPixelTypeID.h"
#include "halcon_bench.h"

namespace {

using halcontest::BenchOptions;
using halcontest::HalconBench;
using halcontest::ImageCalls;

// The rows run in order on one instance and depend on each other. Only a known depth has a type of
// its own: grey at depth 11 and rgb at depth 9 fall back to the 8-bit type of their space.
TEST(HfgInstance, SelectsThePixelTypeByColourSpaceDepthAndGrabberFlags) {
  HalconBench lBench({.mAddress = 1});
  ASSERT_TRUE(lBench.Opened());
  struct Case {
    const char* mSpace = "";
    uint16_t mDepth = 0;
    bool mNormalized = false, mInterlaced = false;
    PixelTypeID mType = 0;
    int32_t mKind = 0, mChannels = 0;
  };
  // The kind is written by grey rows only, so the 1024 in the colour rows comes from the grey
  // 12-bit row before them. Had the grey depth 11 row been last, they would all show 1. An unknown
  // space gives type 0 and touches neither value: the last row still sees kind 1024 and the 3
  // channels of the rgb row.
  const Case kCases[] = {
      {.mSpace = "gray", .mDepth = 8, .mType = GRAYSCALE_8, .mKind = 1, .mChannels = 1},
      {.mSpace = "gray", .mDepth = 10, .mType = GRAYSCALE_10, .mKind = 1024, .mChannels = 1},
      {.mSpace = "gray", .mDepth = 11, .mType = GRAYSCALE_8, .mKind = 1, .mChannels = 1},
      {.mSpace = "gray",
       .mDepth = 16,
       .mNormalized = true,
       .mType = GRAYSCALE_16 | PIXEL_TYPE_NORMALIZED,
       .mKind = 1024,
       .mChannels = 1},
      {.mSpace = "gray",
       .mDepth = 12,
       .mInterlaced = true,
       .mType = GRAYSCALE_12 | PIXEL_TYPE_INTERLACED,
       .mKind = 1024,
       .mChannels = 1},
      // Colour leaves the kind of the previous grey row.
      {.mSpace = "yuv", .mDepth = 10, .mType = YUV_10, .mKind = 1024, .mChannels = 3},
      {.mSpace = "yuv", .mDepth = 8, .mType = YUV_8, .mKind = 1024, .mChannels = 3},
      {.mSpace = "rgb", .mDepth = 12, .mType = BAYER_RGB_12, .mKind = 1024, .mChannels = 3},
      {.mSpace = "rgb", .mDepth = 9, .mType = BAYER_RGB_8, .mKind = 1024, .mChannels = 3},
      {.mSpace = "Gray", .mDepth = 8, .mType = 0, .mKind = 1024, .mChannels = 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mSpace) + " " + std::to_string(c.mDepth));
    ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("bits_per_channel", c.mDepth));
    ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("normalized", c.mNormalized));
    ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("interlaced", c.mInterlaced));
    // The space goes straight into the record because a set by name refuses "Gray", which would
    // keep the last row from reaching SelectPixelType.
    strcpy(lBench.Record()->color_space, c.mSpace);
    EXPECT_EQ(c.mType, lBench.Instance().SelectPixelType(lBench.Record()));
    EXPECT_EQ(c.mKind, lBench.Instance().ImageKind());
    EXPECT_EQ(c.mChannels, lBench.Record()->num_channels);
  }
  // A colour space none of the three: ApplySettings refuses and keeps the mark.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.Instance().ApplySettings(lBench.Record()));
  // The refusal rests on the "Gray" the last table row left in the record, and the mark on the
  // sets made in the loop. A row with a known space added at the end would take away the reason
  // for the refusal.
  EXPECT_TRUE(lBench.Instance().SettingsChanged());
}

TEST(HfgInstance, AGreyFrameGivesOneImageOfTheFramesSize) {
  HalconBench lBench({.mWidth = 16, .mHeight = 8, .mAddress = 2});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_width", 16));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 8));
  // A record resolution of 0 and a record size larger than the frame do not change the image.
  lBench.Record()->horizontal_resolution = 0;
  // Both record fields are changed after the sets and before ApplySettings, so the apply sees
  // them. The image must still come out 16 by 8, the size set by name.
  lBench.Record()->width_max = 4000;
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  std::vector<uint8_t> lFrame(16 * 8);
  // The values wrap at 256: pixel 86 is 258 and is stored as 2. Each row starts 48 further on than
  // the row above, so a shifted or swapped row shows up in the comparison.
  for (size_t i = 0; i < lFrame.size(); ++i) lFrame[i] = uint8_t(i * 3);
  lBench.WriteFrame(lFrame);
  std::vector<Himage> lImages(3);
  int32_t lCount = 0;
  ASSERT_EQ(QV_RESULT_OK,
            lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), lImages.data(), &lCount, 0));
  EXPECT_EQ(1, lCount);
  ASSERT_EQ(1u, ImageCalls().size());
  // This refers to an element of the recorded calls. It is read to the end before the second copy,
  // which may record another call and move the elements.
  const halcontest::ImageCall& lCall = ImageCalls()[0];
  EXPECT_EQ(lImages.data(), lCall.mImage);
  EXPECT_EQ(1, lCall.mKind);
  EXPECT_EQ(16, lCall.mWidth);
  EXPECT_EQ(8, lCall.mHeight);
  EXPECT_EQ(lFrame, lCall.mPixels);

  // The package refusing the image is an internal error.
  halcontest::ImageAnswer() = 0;
  // The frame is written again so that the second copy has a complete one to hand over, and the
  // error can come only from the refused image.
  lBench.WriteFrame(lFrame);
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR,
            lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), lImages.data(), &lCount, 0));
}

TEST(HfgInstance, AnInterlacedGreyFrameIsInterleavedFieldByField) {
  HalconBench lBench({.mAddress = 3});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_width", 8));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 5));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("interlaced", 1));
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  EXPECT_EQ(GRAYSCALE_8 | PIXEL_TYPE_INTERLACED, lBench.Instance().GetBuffer(0).GetFormat().GetTypeID());
  // Line i holds the value 10 * i + column.
  std::vector<uint8_t> lFrame(8 * 5);
  for (size_t i = 0; i < lFrame.size(); ++i) lFrame[i] = uint8_t(i / 8 * 10 + i % 8);
  lBench.WriteFrame(lFrame);
  Himage lImage;
  int32_t lCount = 0;
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), &lImage, &lCount, 0));
  ASSERT_EQ(1u, ImageCalls().size());
  const std::vector<uint8_t>& lImagePixels = ImageCalls()[0].mPixels;
  ASSERT_EQ(8u * 5u, lImagePixels.size());
  // Field one (frame lines 0 to 2) to rows 0, 2, 4; field two (lines 3, 4) to rows 1, 3.
  const int kFromLine[5] = {0, 3, 1, 4, 2};
  for (int lRow = 0; lRow < 5; ++lRow) {
    EXPECT_TRUE(std::equal(lImagePixels.begin() + lRow * 8, lImagePixels.begin() + lRow * 8 + 8,
                           lFrame.begin() + kFromLine[lRow] * 8))
        << "row " << lRow;
  }
}

TEST(HfgInstance, AGrabAppliesPendingSettingsFirst) {
  HalconBench lBench({.mWidth = 16, .mHeight = 8, .mAddress = 10});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_width", 16));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 8));
  // The sets leave the mark standing, and no ApplySettings call follows here. Grab has to apply
  // the settings itself before it uses the buffer, or the frame would meet a buffer of the old
  // size.
  ASSERT_TRUE(lBench.Instance().SettingsChanged());
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().Grab(lBench.Record(), 0));
  EXPECT_FALSE(lBench.Instance().SettingsChanged());
  EXPECT_EQ(16u, lBench.Instance().GetBuffer(0).GetSizeX());
  EXPECT_EQ(8u, lBench.Instance().GetBuffer(0).GetSizeY());
  Himage lImage;
  int32_t lCount = 0;
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), &lImage, &lCount, 0));
  ASSERT_EQ(1u, ImageCalls().size());
  EXPECT_EQ(16, ImageCalls()[0].mWidth);
  EXPECT_EQ(8, ImageCalls()[0].mHeight);
}

TEST(HfgInstance, DecimationZeroKeepsTheBuffersAndTheRingTurns) {
  HalconBench lBench({.mWidth = 16, .mHeight = 8, .mAddress = 4});
  ASSERT_TRUE(lBench.Opened());
  // A resolution of 0 gives no size to divide by, yet ApplySettings succeeds. It leaves the
  // buffers at the 1 by 1 they have had since opening.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("horizontal_resolution", 0));
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  EXPECT_EQ(1u, lBench.Instance().GetBuffer(0).GetSizeX());
  EXPECT_EQ(1u, lBench.Instance().GetBuffer(0).GetSizeY());
  EXPECT_EQ(0, lBench.Instance().NextBufferIndex());
  // The step from buffer 0 comes back to buffer 0 both times, as it does in a ring of one. The
  // index must never run past the last buffer.
  EXPECT_EQ(0, lBench.Instance().NextBufferIndex());
}

TEST(HfgInstance, AFrameNotCompleteGivesTheLocksFailureAndNoImage) {
  HalconBench lBench({.mWidth = 16, .mHeight = 8, .mAddress = 5});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_width", 16));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 8));
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  // Locked for writing by the test: no frame is complete.
  // A frame whose reception ended without its image.
  QvImageBuffer& lBuffer = lBench.Instance().GetBuffer(0);
  void* lData = nullptr;
  void* lID = nullptr;
  QvResultEvent* lEvent = nullptr;
  ASSERT_EQ(QV_RESULT_OK, lBuffer.LockForWrite(&lData, &lEvent, &lID, QvBuffer::FLAG_NO_WAIT, nullptr));
  // Signalling ends the write with the timeout as its result. The copy's own lock on the buffer
  // then returns that result, and CopyToHalcon passes it on before any image is made.
  lEvent->Signal(QV_RESULT_TIMEOUT);
  Himage lImage;
  int32_t lCount = 0;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), &lImage, &lCount, 0));
  EXPECT_EQ(0, lCount);
  EXPECT_TRUE(ImageCalls().empty());
}

TEST(HfgInstance, ABayerFrameGivesThreePlanesOfTheConverter) {
  HalconBench lBench({.mWidth = 8, .mHeight = 4, .mAddress = 6});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_width", 8));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("image_height", 4));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetText("color_space", "rgb"));
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("bits_per_channel", 12));
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  // The format is taken after ApplySettings, which gives the buffer its type from the "rgb" space
  // and the depth of 12. Before that it would still be the type from opening.
  const QvPixelType& lFormat = lBench.Instance().GetBuffer(0).GetFormat();
  ASSERT_EQ(BAYER_RGB_12, lFormat.GetTypeID());
  EXPECT_EQ(3, lBench.Record()->num_channels);
  ASSERT_TRUE(lFormat.HasConverterTo(FGPlanarRGB24()));
  // A known frame in the buffer, as the grabber would leave it.
  std::vector<uint8_t> lFrame(lFormat.GetBufferSizeFor(8, 4));
  // Every byte stays below 16, so a sample held in two bytes stays within 12 bits: at most 15 *
  // 256 + 15 = 3855. The step of 7 runs through all 16 values before it repeats.
  for (size_t i = 0; i < lFrame.size(); ++i) lFrame[i] = uint8_t(i * 7 % 16);
  lBench.WriteFrame(lFrame);
  std::vector<uint8_t> lExpected(3 * 8 * 4);
  // The expected planes come from the same converter the instance should use. What is tested is
  // therefore the choice of converter and the split into planes, not the colour arithmetic.
  ASSERT_EQ(QV_RESULT_OK, lFormat.GetConverterTo(FGPlanarRGB24())
                              .Convert(lFrame.data(), 8, 4, lExpected.data(), 8, 4, 8, 4, 0, 0));
  std::vector<Himage> lImages(3);
  int32_t lCount = 0;
  ASSERT_EQ(QV_RESULT_OK,
            lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), lImages.data(), &lCount, 0));
  EXPECT_EQ(3, lCount);
  ASSERT_EQ(3u, ImageCalls().size());
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(&lImages[p], ImageCalls()[p].mImage);
    // The kind is 1 although the camera delivers 12 bits, because the converter's output has 8
    // bits per channel. Plane p starts at byte p * 32, so plane 1 is bytes 32 to 63.
    EXPECT_EQ(1, ImageCalls()[p].mKind);
    EXPECT_EQ(std::vector<uint8_t>(lExpected.begin() + p * 32, lExpected.begin() + p * 32 + 32),
              ImageCalls()[p].mPixels)
        << "plane " << p;
  }
}

TEST(HfgInstance, AColourFrameWithoutAConverterIsNotSupported) {
  HalconBench lBench({.mAddress = 7});
  ASSERT_TRUE(lBench.Opened());
  // A registered colour type with no converter to planar RGB24.
  PixelTypeID lType = 0;
  // The first match is kept: once lType is no longer 0 the innermost loop ends at once for the
  // remaining spaces and modifiers. 0 stands for nothing found.
  for (PixelTypeID lSpace : {PIXEL_TYPE_RGB, PIXEL_TYPE_YUV}) {
    for (PixelTypeID lModifier :
         {PixelTypeID(0), PIXEL_TYPE_PACKED, PIXEL_TYPE_PLANAR, PIXEL_TYPE_INTERLACED}) {
      for (PixelTypeID lIndex = 1; lIndex < 0x40 && lType == 0; ++lIndex) {
        const PixelTypeID lCandidate = lSpace | lModifier | lIndex;
        // The registration check comes first, and the short circuit keeps GetPixelType from being
        // asked for a type the factory does not have.
        if (QvPixelTypeFactory::HasPixelType(lCandidate) &&
            !QvPixelTypeFactory::GetPixelType(lCandidate).HasConverterTo(FGPlanarRGB24()))
          lType = lCandidate;
      }
    }
  }
  if (lType == 0) GTEST_SKIP() << "every colour type has a converter to planar RGB24";
  // With a decimation of 0 the settings keep the buffer's own type.
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().GetBuffer(0).SetCapacity(8, 4, lType));
  // Without this 0, ApplySettings would select a type from the record's colour space and overwrite
  // the one just put into the buffer.
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("horizontal_resolution", 0));
  ASSERT_EQ(QV_RESULT_OK, lBench.Instance().ApplySettings(lBench.Record()));
  const QvPixelType& lFormat = lBench.Instance().GetBuffer(0).GetFormat();
  ASSERT_EQ(lType, lFormat.GetTypeID());
  lBench.WriteFrame(std::vector<uint8_t>(lFormat.GetBufferSizeFor(8, 4)));
  std::vector<Himage> lImages(3);
  int32_t lCount = 0;
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED,
            lBench.Instance().CopyToHalcon(nullptr, lBench.Record(), lImages.data(), &lCount, 0))
      << "type " << std::hex << lType;
  EXPECT_EQ(0, lCount);
  EXPECT_TRUE(ImageCalls().empty());
}

TEST(HfgInstance, TheCameraGoesBeforeTheGrabber) {
  HalconBench lBench({.mAddress = 8});
  ASSERT_TRUE(lBench.Opened());
  ASSERT_EQ(QV_RESULT_OK, lBench.SetInt("continuous", 1));
  // The flag is cleared right before the instance is deleted, so a true value afterwards can only
  // come from the destruction. If the grabber went first, the camera would find its device
  // disconnected and the flag would stay false.
  halcontest::CameraSawConnectedDevice() = false;
  lBench.DeleteInstance();
  EXPECT_TRUE(halcontest::CameraSawConnectedDevice());
}

TEST(HfgInstance, TheCameraParameterWalkNamesEveryParameter) {
  HalconBench lBench({.mAddress = 11});
  ASSERT_TRUE(lBench.Opened());
  const uint32_t lCount = lBench.Instance().GetCameraParameterCount();
  ASSERT_EQ(lBench.Camera().GetParameterCount(), lCount);
  QvString lName;
  lBench.Instance().GetCameraParameterName(0, lName);
  EXPECT_STREQ("Size X", lName.c_str());
  // Indices run from 0 to the count less one. Both ends are checked, and the same string is passed
  // again, so the second call has to replace the first name.
  lBench.Instance().GetCameraParameterName(lCount - 1, lName);
  EXPECT_STREQ(lBench.Camera().GetParameterNameByIndex(lCount - 1).c_str(), lName.c_str());
}

TEST(HfgInstance, OpenFailsForADeviceNotInTheList) {
  HalconBench lBench({.mAddress = 9});
  ASSERT_TRUE(lBench.Opened());
  QvConfig lConfig;
  // The bench has already opened its own instance, so a device is connected and the failure rests
  // on the unknown name. The configuration is declared first and outlives the instance that is
  // given its address.
  FGInstance lUnknownDevice(&lConfig, QvString("No Such Device"), 1);
  EXPECT_NE(QV_RESULT_OK, lUnknownDevice.Open(lBench.Record()));
}

}  // namespace
