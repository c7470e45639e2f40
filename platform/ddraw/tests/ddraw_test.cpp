// Memory surfaces, the device list and the memory backend's blits and fills.
#include <gtest/gtest.h>

#include <cstring>

#include "qvp/dd/fake.h"

namespace qvp::dd {
namespace {

// Pins down what the display code relies on: row alignment, the order of lock, loss and restore,
// the device list's fallback, and the memory backend's drawing and failures. Each test builds its
// own surface or backend and shares no state with the others. The drawing test runs the whole
// path, from device to primary to offscreen surface to blit, and reads the result back through
// ScreenPixel and the log.
TEST(DdSurface, PitchFollowsDepthAlignedToFourBytes) {
  struct Case {
    uint32_t mDepth, mWidth, mPitch;
  };
  for (Case c : {Case{.mDepth = 8, .mWidth = 5, .mPitch = 8}, Case{.mDepth = 16, .mWidth = 3, .mPitch = 8},
                 Case{.mDepth = 24, .mWidth = 3, .mPitch = 12}, Case{.mDepth = 24, .mWidth = 5, .mPitch = 16},
                 Case{.mDepth = 32, .mWidth = 7, .mPitch = 28}}) {
    // The pitch is passed as 0, so the value checked is the constructor's: 3 pixels of 16 bits
    // need 6 bytes and get 8.
    Surface surface({c.mWidth, 2, 0, 0, FormatForDepth(c.mDepth)});
    EXPECT_EQ(surface.Describe().mPitch, c.mPitch) << c.mDepth << " bits, width " << c.mWidth;
  }
  EXPECT_EQ(FormatForDepth(16), (PixelFormat{16, 0xF800, 0x07E0, 0x1F}));
  EXPECT_EQ(FormatForDepth(32).mRedMask, 0xFF0000u);
  EXPECT_EQ(FormatForDepth(8).mRedMask, 0u);
}

TEST(DdSurface, LostSurfaceRefusesLocksUntilRestored) {
  Surface surface({4, 4, 0, 0, FormatForDepth(32)});
  uint8_t* memory = nullptr;
  uint32_t pitch = 0;
  ASSERT_EQ(surface.Lock(&memory, &pitch), DD_OK);
  EXPECT_EQ(pitch, 16u);
  EXPECT_TRUE(surface.IsLocked());
  EXPECT_EQ(surface.Unlock(), DD_OK);
  // The first Unlock cleared the flag, so a second has nothing to release.
  EXPECT_EQ(surface.Unlock(), DDERR_NOTLOCKED);
  surface.MarkLost();
  EXPECT_EQ(surface.IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(surface.Lock(&memory, &pitch), DDERR_SURFACELOST);
  EXPECT_EQ(surface.Restore(), DD_OK);
  EXPECT_EQ(surface.Lock(&memory, &pitch), DD_OK);
}

TEST(DdDeviceList, OneEntryPerIdentifiedDeviceElseTheDefault) {
  FakeBackend backend;
  auto list = BuildDeviceList(backend);
  ASSERT_EQ(list.size(), 1u);
  // The backend names no devices yet, which must still give one usable entry.
  EXPECT_TRUE(list[0].mDefault);
  backend.mSettings.mDevices = {"a", "b"};
  list = BuildDeviceList(backend);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].mDefault);
  EXPECT_EQ(list[1].mGuid, "b");
}

TEST(DdFake, BlitStretchesIntoTheScreenAndFillsAreLogged) {
  for (uint32_t depth : {16u, 24u, 32u}) {
    FakeBackend backend;
    backend.mSettings.mScreenWidth = 16;
    backend.mSettings.mScreenHeight = 8;
    backend.mSettings.mDepth = depth;
    std::unique_ptr<Device> device;
    ASSERT_EQ(backend.CreateDevice("", &device), DD_OK);
    std::shared_ptr<Surface> primary, source;
    ASSERT_EQ(device->CreatePrimary(0, &primary), DD_OK);
    ASSERT_EQ(device->CreateOffscreen(2, 1, DDSCAPS_OFFSCREENPLAIN, &source), DD_OK);
    uint32_t bytes = depth / 8;
    // The low three bits of each channel are clear, so the same expected values hold after a trip
    // through 16 bits.
    uint32_t red = 0xF80000, blue = 0x0000F8;
    // Copies nothing at 16 bits, where the two pixels are written already packed below.
    std::memcpy(source->Memory(), &red, bytes == 2 ? 0 : bytes);
    std::memcpy(source->Memory() + bytes, &blue, bytes == 2 ? 0 : bytes);
    if (bytes == 2) {
      uint16_t pixels[2] = {0xF800, 0x001F};
      std::memcpy(source->Memory(), pixels, 4);
    }
    ASSERT_EQ(device->Fill({0, 0, 16, 8}, 0x404040), DD_OK);
    // Two pixels stretch to four columns and two rows: columns 2 and 3 come out red, 4 and 5 blue.
    // Column 6 is the exclusive right edge and keeps the fill.
    ASSERT_EQ(device->Blt({2, 2, 6, 4}, source, {0, 0, 2, 1}), DD_OK);
    EXPECT_EQ(backend.ScreenPixel(1, 1), 0x404040u) << depth;
    EXPECT_EQ(backend.ScreenPixel(2, 2), red) << depth;
    EXPECT_EQ(backend.ScreenPixel(3, 3), red) << depth;
    EXPECT_EQ(backend.ScreenPixel(4, 2), blue) << depth;
    EXPECT_EQ(backend.ScreenPixel(6, 2), 0x404040u) << depth;
    auto log = backend.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].mFill);
    EXPECT_EQ(log[1].mDestination, (Rect{2, 2, 6, 4}));
    // A blit past the screen is cut at its edge.
    EXPECT_EQ(device->Blt({14, 6, 30, 20}, source, {0, 0, 2, 1}), DD_OK);
    source->MarkLost();
    // The source is tested before any pixel is copied, so the loss is reported although its memory
    // is still there.
    EXPECT_EQ(device->Blt({0, 0, 2, 1}, source, {0, 0, 2, 1}), DDERR_SURFACELOST);
    EXPECT_EQ(device->RestoreAllSurfaces(), DD_OK);
    EXPECT_EQ(source->IsLost(), DD_OK);
  }
}

TEST(DdFake, FailuresAsConfigured) {
  FakeBackend backend;
  std::unique_ptr<Device> device;
  backend.mSettings.mFailDevice = true;
  EXPECT_EQ(backend.CreateDevice("", &device), E_FAIL);
  // Settings are read at each call, so one backend can be switched from failing to working midway.
  backend.mSettings.mFailDevice = false;
  backend.mSettings.mFailOffscreen = true;
  backend.mSettings.mCooperativeLost = true;
  ASSERT_EQ(backend.CreateDevice("x", &device), DD_OK);
  std::shared_ptr<Surface> primary, surface;
  ASSERT_EQ(device->CreatePrimary(1, &primary), DD_OK);
  EXPECT_EQ(primary->Describe().mCaps & DDSCAPS_FLIP, DDSCAPS_FLIP);
  EXPECT_EQ(device->CreateOffscreen(4, 4, 0, &surface), DDERR_OUTOFMEMORY);
  // A failed creation leaves the caller's pointer untouched.
  EXPECT_EQ(surface, nullptr);
  EXPECT_EQ(device->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);
  // Just "x" is listed, because the first, refused attempt left no record.
  EXPECT_EQ(backend.CreatedDevices(), std::vector<std::string>{"x"});
  EXPECT_EQ(backend.DevicesAlive(), 1u);
  device.reset();
  EXPECT_EQ(backend.DevicesAlive(), 0u);
}

}  // namespace
}  // namespace qvp::dd
