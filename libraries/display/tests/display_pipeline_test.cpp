// Images through the pipeline onto the memory screen: types, sizes, copies, converters, loss.
#include <cstring>

#include "QvImageBuffer.h"
#include "QvMemoryManager.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"
#include "display_support.h"

namespace {

using qvtest::FakeDisplay;
using qvtest::LastFailure;

// Repeats one byte in all three colour channels: 0x12 * 0x010101 = 0x121212. A channel never
// exceeds 0xFF, so nothing carries into the next.
uint32_t Gray(uint8_t aValue) { return aValue * 0x010101u; }

// At 24 and 32 bits the RGB mode chooses the channel order, BGR for 0 and RGB for 1. At 16 bits
// both modes give RGB_16.
TEST_F(FakeDisplay, DisplayTypeFollowsTheScreenDepthAndRGBMode) {
  struct Case {
    uint32_t mDepth, mMode;
    PixelTypeID mType;
  };
  for (Case c : {Case{16, 0, RGB_16}, Case{16, 1, RGB_16}, Case{24, 0, BGR_24}, Case{24, 1, RGB_24},
                 Case{32, 0, BGR_32}, Case{32, 1, RGB_32}}) {
    SCOPED_TRACE(testing::Message() << c.mDepth << " bits, mode " << c.mMode);
    // The depth and mode are set while the display is closed, so the Open below starts with them.
    mBackend.mSettings.mDepth = c.mDepth;
    ASSERT_EQ(mDisplay.SetRGBMode(c.mMode), 0u);
    ASSERT_EQ(Open(32, 16), 0u);
    auto image = Ramp(8, 4);
    ASSERT_EQ(Show(image, 8, 4), 0u);
    // The display's type is read as what the converter produces, so an image has to be shown
    // before there is a converter to ask.
    EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mConverter->GetDestinationType(), c.mType);
    EXPECT_EQ(mDisplay.Close(), 0u);
  }
}

// Makes opening fail at three points: the depth, the device and the pixel format. All return 11,
// so the message is what tells them apart.
TEST_F(FakeDisplay, AnEightBitScreenLeavesTheDisplayClosedWithNothingMade) {
  mBackend.mSettings.mDepth = 8;
  // Counted before the attempt, because other widgets may exist; the failed Open must leave no
  // window behind.
  size_t widgets = QApplication::topLevelWidgets().size();
  EXPECT_EQ(Open(32, 16), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Unsupported display mode");
  EXPECT_FALSE(mDisplay.IsOpened());
  EXPECT_EQ(mBackend.DevicesAlive(), 0u);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), widgets);
  // Puts the usual depth back, or the 8-bit refusal could hide the device failure being tested.
  mBackend.mSettings = {};
  mBackend.mSettings.mFailDevice = true;
  EXPECT_EQ(Open(32, 16), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Cannot create DirectDraw device");
  mBackend.mSettings = {};
  mBackend.mSettings.mFailPixelFormat = true;
  EXPECT_EQ(Open(32, 16), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Cannot get pixel information from DirectDraw");
}

// At 24 bits the rows carry a byte of padding, so a copy that ignored the pitch would shift each
// row against the one above.
TEST_F(FakeDisplay, GrayImageShowsOnTheScreenWithBackgroundAround) {
  for (uint32_t depth : {24u, 32u}) {
    SCOPED_TRACE(depth);
    mBackend.mSettings.mDepth = depth;
    ASSERT_EQ(Open(40, 20), 0u);
    auto image = Ramp(5, 3);  // rows of 5 pixels: 15 bytes at 24 bits, a pitch of 16
    ASSERT_EQ(Show(image, 5, 3), 0u);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(ScreenAt(x, y), Gray(image[y * 5 + x])) << x << "," << y;
    // Just right of the image, just below it, and the far corner of the window: all three must
    // have the default background.
    EXPECT_EQ(ScreenAt(5, 0), 0x7F7F7Fu);
    EXPECT_EQ(ScreenAt(0, 3), 0x7F7F7Fu);
    EXPECT_EQ(ScreenAt(39, 19), 0x7F7F7Fu);
    // The count is 1 in the second round too, so reopening the display starts it afresh.
    EXPECT_EQ(mDisplay.GetPerformanceMonitor(0).GetImageCount(), 1u);
    EXPECT_EQ(mDisplay.Close(), 0u);
  }
}

// The shown width is limited to 32767, the largest signed 16-bit number, but the source rows are
// still 40000 bytes apart.
TEST_F(FakeDisplay, AVeryWideImageIsCutWithoutShearingItsRows) {
  ASSERT_EQ(Open(64, 8), 0u);
  std::vector<uint8_t> image(40000 * 3);
  // The rows get 0x10, 0x40 and 0x70. Stepping by the cut width would read pixel 10 of row 1 at
  // byte 32777, which is still in row 0, and show 0x10 in place of 0x40.
  for (size_t row = 0; row < 3; ++row) std::memset(image.data() + row * 40000, int(0x10 + row * 0x30), 40000);
  ASSERT_EQ(Show(image, 40000, 3), 0u);
  const QvDisplayInfo& info = mDisplay.GetSubDisplayInfo(0);
  EXPECT_EQ(info.mImageWidth, 32767u);
  EXPECT_EQ(info.mShownWidth, 32767u);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(ScreenAt(10, y), Gray(uint8_t(0x10 + y * 0x30))) << y;
}

// An image of the same size reuses the back buffer and needs no background fill. A new size
// replaces the buffer, and the fill is then expected.
TEST_F(FakeDisplay, BackBufferIsKeptForTheSameSizeAndRemadeForAnother) {
  ASSERT_EQ(Open(64, 32), 0u);
  auto small = Ramp(8, 4), large = Ramp(16, 8);
  ASSERT_EQ(Show(small, 8, 4), 0u);
  ASSERT_EQ(mBackend.Offscreens().size(), 1u);
  const qvp::dd::Surface* first = mBackend.Offscreens()[0].get();
  // Drops the operations of the first image, whose fill would otherwise be found below.
  mBackend.ClearLog();
  ASSERT_EQ(Show(small, 8, 4), 0u);
  EXPECT_EQ(mBackend.Offscreens().at(0).get(), first);
  for (const auto& op : mBackend.Log()) EXPECT_FALSE(op.mFill) << "no refill for the same size";
  ASSERT_EQ(Show(large, 16, 8), 0u);
  auto second = mBackend.Offscreens();
  // Still one surface: the old buffer is released when its replacement is made.
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].get(), first);
  EXPECT_EQ(second[0]->Describe().mWidth, 16u);
  bool filled = false;
  for (const auto& op : mBackend.Log()) filled |= op.mFill;
  EXPECT_TRUE(filled);
}

// When the image already has the display's type, its bytes must reach the back buffer unchanged.
// The two cases are pairs of depth and mode whose display type is the given one.
TEST_F(FakeDisplay, ImageOfTheDisplayTypeIsCopiedRowByRow) {
  struct Case {
    uint32_t mDepth, mMode;
    PixelTypeID mType;
    uint32_t mBytes;
  };
  for (Case c : {Case{32, 1, RGB_32, 4}, Case{24, 0, BGR_24, 3}}) {
    SCOPED_TRACE(c.mDepth);
    mBackend.mSettings.mDepth = c.mDepth;
    ASSERT_EQ(mDisplay.SetRGBMode(c.mMode), 0u);
    ASSERT_EQ(Open(32, 16), 0u);
    const uint16_t width = 3, height = 2;
    // The buffer size of a type can be larger than its pixels need (3-byte pixels are counted as 4).
    std::vector<uint8_t> image(QvPixelTypeFactory::GetPixelType(c.mType).GetBufferSizeFor(width, height));
    // Gives every pixel byte a different value: the last of 24 is 10 * 23 + 1 = 231, so none wraps
    // and a shifted copy would show.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(10 * i + 1);
    ASSERT_EQ(Show(image, width, height, 0, c.mType), 0u);
    EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mConverter->GetSourceType(), c.mType);
    auto buffer = mBackend.Offscreens().at(0);
    uint32_t pitch = buffer->Describe().mPitch;
    // The buffer's rows are a pitch apart and the source's are width * mBytes apart, 9 bytes for
    // BGR_24. Only pixel bytes are compared, since padding may hold anything.
    for (uint32_t y = 0; y < height; ++y)
      EXPECT_EQ(
          std::memcmp(buffer->Memory() + y * pitch, image.data() + y * width * c.mBytes, width * c.mBytes), 0)
          << "row " << y << " pitch " << pitch << " first " << int(buffer->Memory()[y * pitch]);
    EXPECT_EQ(mDisplay.Close(), 0u);
  }
}

// Each failing case changes one argument of the good call. Two columns make index 2 the first
// invalid one.
TEST_F(FakeDisplay, RawImagesAreCheckedBeforeAnyByteIsRead) {
  ASSERT_EQ(Open(32, 16, 2, 1), 0u);
  auto image = Ramp(8, 4);
  struct Case {
    const uint8_t* mData;
    unsigned long mSize;
    uint16_t mWidth, mHeight;
    PixelTypeID mType;
    unsigned short mSub;
    QvResult mResult;
    const char* mMessage;
  };
  // 8 * 4 = 32 bytes are needed, so 31 is one too few. A width of 0 would need no bytes and pass a
  // size check, so it has to be refused separately. The unknown type returns 25, not 18: it is the
  // converter that can't be found.
  const Case cases[] = {
      {image.data(), 32, 8, 4, GRAYSCALE_8, 0, 0, ""},
      {nullptr, 32, 8, 4, GRAYSCALE_8, 0, 18, "Invalid argument to QvDisplayEx::Display"},
      {image.data(), 32, 0, 4, GRAYSCALE_8, 0, 18, "Invalid argument to QvDisplayEx::Display"},
      {image.data(), 31, 8, 4, GRAYSCALE_8, 0, 18, "Invalid argument to QvDisplayEx::Display"},
      {image.data(), 32, 8, 4, GRAYSCALE_8, 2, 18, "Invalid sub-display index for QvDisplayEx::Display()"},
      {image.data(), 32, 8, 4, 0x7777777, 0, 25, "Could not find a converter for the source pixel type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mMessage);
    EXPECT_EQ(mDisplay.Display(c.mData, c.mSize, c.mWidth, c.mHeight, c.mType, c.mSub, 0), c.mResult);
    if (c.mResult != 0) {
      EXPECT_EQ(LastFailure(mDisplay).mMessage, c.mMessage);
    }
  }
}

// One row of pixels divided among two grid rows is 1 / 2 = 0 high. Open accepts this because its
// limit is on the window, and the failure comes with the first image.
TEST_F(FakeDisplay, NothingVisibleInASubDisplayWithoutRows) {
  ASSERT_EQ(Open(8, 1, 1, 2), 0u);
  auto image = Ramp(4, 4);
  EXPECT_EQ(Show(image, 4, 4), 25u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage,
            "There is nothing to display, window is minimized or effective area is out of range");
}

// With FLAG_KEEP_CONVERTER the Bayer image goes through the grayscale converter already in place.
// Without it, the converter is replaced to suit the image's type. Both types use one byte per
// pixel, so the same data serves for all three calls.
TEST_F(FakeDisplay, KeptConverterServesTheNextImage) {
  ASSERT_EQ(Open(32, 16), 0u);
  auto image = Ramp(8, 4);
  ASSERT_EQ(Show(image, 8, 4), 0u);
  ASSERT_EQ(Show(image, 8, 4, 0, BAYER_RGGB_8, QvDisplayEx::FLAG_KEEP_CONVERTER), 0u);
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mConverter->GetSourceType(), GRAYSCALE_8);
  ASSERT_EQ(Show(image, 8, 4, 0, BAYER_RGGB_8, QvDisplayEx::FLAG_BAYER_RGGB), 0u);
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mConverter->GetSourceType(), BAYER_RGGB_8);
}

// The buffer is never written to. The errors for the closed display and the bad index must come
// before the one for missing data.
TEST_F(FakeDisplay, BufferDisplayChecksStateAndIndexFirst) {
  QvImageBuffer buffer(8, 4, GRAYSCALE_8);
  EXPECT_EQ(mDisplay.Display(buffer, 0, 0), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display must be opened for QvDisplayEx::Display()");
  ASSERT_EQ(Open(32, 16), 0u);
  EXPECT_EQ(mDisplay.Display(buffer, 1, 0), 18u);
  // A refused call leaves no trace in the last image's record.
  EXPECT_EQ(mDisplay.GetLastImageID(0), 0ul);
}

// Counts the frames given back after reading.
class ReadEnds : public QvSimpleMemoryManager {
 public:
  // A call with aWrite false ends a read. It is counted and then passed to the base class, so the
  // buffer behaves as usual.
  QvResult Unlock(unsigned char** aBuffer, bool aWrite, const DriverSharedMemory* aRecord) override {
    if (!aWrite) ++mReadEnds;
    return QvSimpleMemoryManager::Unlock(aBuffer, aWrite, aRecord);
  }
  uint32_t mReadEnds = 0;
};

// Statuses 1, 2 and 3 keep a frame off the screen, while 4 and 0 let it through, so a non-zero
// status alone doesn't stop it. Either way the frame must go back to the buffer and its ID, status
// and timestamp must be recorded.
TEST_F(FakeDisplay, FramesWithAnErrorStatusAreNotDrawnButGivenBack) {
  ASSERT_EQ(Open(32, 16), 0u);
  ReadEnds manager;
  QvImageBuffer buffer(8, 4, GRAYSCALE_8);
  buffer.SetQueueSize(4);
  // Set before the first write, so that every frame passes through the counting manager.
  ASSERT_EQ(buffer.SetMemoryManager(manager), 0u);
  struct Case {
    uint32_t mStatus;
    QvResult mResult;
  };
  uint32_t id = 0;
  for (Case c : {Case{0x1, 17}, Case{0x2, 17}, Case{0x3, 17}, Case{0x4, 0}, Case{0x0, 0}}) {
    SCOPED_TRACE(testing::Message() << "status " << c.mStatus);
    // Removes anything recorded earlier, so that an empty record after a skipped frame means
    // something.
    mDisplay.ClearErrorInfo();
    uint32_t shown = mDisplay.GetPerformanceMonitor(0).GetImageCount();
    Write(buffer, ++id, c.mStatus);
    EXPECT_EQ(mDisplay.Display(buffer, 0, QvDisplayEx::FLAG_WAIT), c.mResult);
    // One frame is written and read per round, so the number of finished reads equals the ID.
    EXPECT_EQ(manager.mReadEnds, id) << "the frame is given back";
    EXPECT_EQ(mDisplay.GetLastImageStatus(0).Value, c.mStatus);
    EXPECT_EQ(mDisplay.GetLastImageID(0), id);
    EXPECT_EQ(mDisplay.GetLastTimestamp(0), id * 10);
    // The comparison adds 1 for a drawn frame and 0 for a skipped one.
    EXPECT_EQ(mDisplay.GetPerformanceMonitor(0).GetImageCount(), shown + (c.mResult == 0));
    if (c.mResult == 17) {
      EXPECT_EQ(LastFailure(mDisplay).mResult, 0u) << "nothing recorded";
    }
  }
  // Takes the test's manager out of the buffer while both objects still exist.
  ASSERT_EQ(buffer.ResetMemoryManager(), 0u);
}

// Without FLAG_WAIT an empty buffer answers at once; the last image's record stays.
TEST_F(FakeDisplay, EmptyBufferWithoutWaitingAnswersAtOnce) {
  ASSERT_EQ(Open(32, 16), 0u);
  QvImageBuffer buffer(8, 4, GRAYSCALE_8);
  Write(buffer, 9, 0x4);
  ASSERT_EQ(mDisplay.Display(buffer, 0, 0), 0u);
  // The buffer held one frame and the call above took it.
  EXPECT_EQ(mDisplay.Display(buffer, 0, 0), QV_RESULT_NO_AVAILABLE_DATA);
  EXPECT_EQ(mDisplay.GetLastImageID(0), 9ul);
  EXPECT_EQ(mDisplay.GetLastTimestamp(0), 90ul);
  EXPECT_EQ(mDisplay.GetLastImageStatus(0).Value, 0x4u);
}

// One lost surface leads to a whole new device at the next image, as does a change of the memory
// type.
TEST_F(FakeDisplay, LostSurfacesAreRestoredAndTheDeviceMadeAgain) {
  ASSERT_EQ(Open(32, 16), 0u);
  auto image = Ramp(8, 4);
  ASSERT_EQ(Show(image, 8, 4), 0u);
  // Counts every device made so far, including released ones; DevicesAlive counts those that still
  // exist.
  size_t devices = mBackend.CreatedDevices().size();
  mBackend.Offscreens().at(0)->MarkLost();
  ASSERT_EQ(Show(image, 8, 4), 0u);
  EXPECT_EQ(mBackend.CreatedDevices().size(), devices + 1);
  EXPECT_EQ(mBackend.DevicesAlive(), 1u);
  // A re-creation makes every surface anew: nothing is left to restore.
  EXPECT_EQ(mBackend.RestoreCount(), 0u);
  // Pixel (1, 1) of an image 8 wide is byte 1 * 8 + 1 = 9.
  EXPECT_EQ(ScreenAt(1, 1), Gray(image[9]));
  // A change of the memory type makes the device again, with surfaces in system memory.
  ASSERT_EQ(mDisplay.SetMemoryType(1), 0u);
  ASSERT_EQ(Show(image, 8, 4), 0u);
  EXPECT_EQ(mBackend.CreatedDevices().size(), devices + 2);
  ASSERT_EQ(mBackend.Offscreens().size(), 1u);
  // Tests the one bit, so the surface may have other capabilities as well.
  EXPECT_EQ(mBackend.Offscreens()[0]->Describe().mCaps & qvp::dd::DDSCAPS_SYSTEMMEMORY,
            qvp::dd::DDSCAPS_SYSTEMMEMORY);
}

// A failed re-creation leaves the display without a device but still open, so the next image can
// try again.
TEST_F(FakeDisplay, FailedRecreationFailsCleanlyUntilTheDeviceComesBack) {
  ASSERT_EQ(Open(32, 16), 0u);
  auto image = Ramp(8, 4);
  ASSERT_EQ(Show(image, 8, 4), 0u);
  mBackend.mSettings.mFailDevice = true;
  // Succeeds although no device can be made now: the setting is stored, and the device is made
  // again when the next image is shown.
  ASSERT_EQ(mDisplay.SetRGBMode(1), 0u);
  EXPECT_EQ(Show(image, 8, 4), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Cannot create DirectDraw device");
  // The old device is gone even though no new one took its place.
  EXPECT_EQ(mBackend.DevicesAlive(), 0u);
  unsigned short w = 0, h = 0;
  EXPECT_EQ(mDisplay.GetSize(w, h), 11u);
  // A paint may arrive while there is no device and has nothing to report to; it must simply
  // return.
  mDisplay.OnPaint();
  EXPECT_EQ(Show(image, 8, 4), 11u);
  mBackend.mSettings.mFailDevice = false;
  EXPECT_EQ(Show(image, 8, 4), 0u);
  // RGB_32 shows that the mode set during the failure took effect with the new device.
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mConverter->GetDestinationType(), RGB_32);
  EXPECT_EQ(mDisplay.GetSize(w, h), 0u);
  EXPECT_EQ(w, 32);
}

// Each fault is switched off before the next is switched on, so every message comes from its own
// stage.
TEST_F(FakeDisplay, DeviceLostAndBlitFailures) {
  ASSERT_EQ(Open(32, 16), 0u);
  auto image = Ramp(8, 4);
  mBackend.mSettings.mCooperativeLost = true;
  EXPECT_EQ(Show(image, 8, 4), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage,
            "Device is lost (probably because fullscreen device window has lsot focus");
  mBackend.mSettings.mCooperativeLost = false;
  mBackend.mSettings.mFailBlt = true;
  EXPECT_EQ(Show(image, 8, 4), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Cannot Blit to display");
  mBackend.mSettings.mFailBlt = false;
  mBackend.mSettings.mFailOffscreen = true;
  // A different size needs a new back buffer, which brings the failing creation into play.
  auto other = Ramp(4, 4);
  EXPECT_EQ(Show(other, 4, 4), 11u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Could not lock back buffer");
  // No pointer to an earlier buffer may remain after the failure.
  EXPECT_EQ(mDisplay.GetSubDisplayInfo(0).mBackBuffer, nullptr);
}

}  // namespace
