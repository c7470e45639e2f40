// The Qt device's drawing of 32-bit surfaces onto a paint device that keeps alpha: opaque at every zoom
// though the filling leaves each pixel's fourth byte 0, and the memory backend's bytes left as they are.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstring>

#include "qvp/dd/fake.h"
#include "qvp/ui/application.h"

namespace qvp::dd {
namespace {

// Odd sizes: the rows are not a whole number of sixteen-byte steps.
constexpr uint32_t kPaintWidth = 7, kPaintHeight = 3;

// A surface of kPaintWidth x kPaintHeight pixels, filled as a converter does: blue, green, red in bytes 0-2
// (red and blue exchanged for the byte-ordered format) and 0 in the fourth byte.
void FillLikeAConverter(Surface& aSurface, uint32_t aColor) {
  uint8_t* memory = nullptr;
  uint32_t pitch = 0;
  ASSERT_EQ(aSurface.Lock(&memory, &pitch), DD_OK);
  const uint32_t pixel = aColor & 0x00FFFFFFu;
  for (uint32_t y = 0; y < kPaintHeight; ++y)
    for (uint32_t x = 0; x < kPaintWidth; ++x) std::memcpy(memory + y * pitch + 4 * x, &pixel, 4);
  ASSERT_EQ(aSurface.Unlock(), DD_OK);
}

TEST(DdQtPaint, ThirtyTwoBitSurfacesDrawOpaqueAtEveryZoom) {
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) GTEST_SKIP() << "no display for Qt";
  struct Case {
    const char* mName;
    QImage::Format mFormat;
    int32_t mTargetWidth, mTargetHeight;  // of the whole surface: 7 x 3 is 1:1
    QRgb mShown;
  };
  const Case kCases[] = {
      {.mName = "RGB32 1:1",
       .mFormat = QImage::Format_RGB32,
       .mTargetWidth = 7,
       .mTargetHeight = 3,
       .mShown = qRgb(0x60, 0x40, 0x20)},
      {.mName = "RGB32 enlarged",
       .mFormat = QImage::Format_RGB32,
       .mTargetWidth = 21,
       .mTargetHeight = 9,
       .mShown = qRgb(0x60, 0x40, 0x20)},
      {.mName = "RGB32 reduced",
       .mFormat = QImage::Format_RGB32,
       .mTargetWidth = 4,
       .mTargetHeight = 2,
       .mShown = qRgb(0x60, 0x40, 0x20)},
      {.mName = "RGBX8888 1:1",
       .mFormat = QImage::Format_RGBX8888,
       .mTargetWidth = 7,
       .mTargetHeight = 3,
       .mShown = qRgb(0x20, 0x40, 0x60)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    QWidget window;
    window.resize(32, 16);
    std::unique_ptr<Device> device;
    ASSERT_EQ(CurrentBackend().CreateDevice("", &device), DD_OK);
    ASSERT_EQ(device->SetCooperativeLevel(&window, DDSCL_NORMAL), DD_OK);
    std::shared_ptr<Surface> surface;
    ASSERT_EQ(device->CreateOffscreen(kPaintWidth, kPaintHeight, DDSCAPS_OFFSCREENPLAIN, &surface), DD_OK);
    if (surface->Describe().mFormat.mBitCount != 32) GTEST_SKIP() << "the screen is not of 32 bits";
    surface->SetImageFormat(c.mFormat);
    FillLikeAConverter(*surface, 0x00604020);
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    ASSERT_EQ(device->Blt({origin.x() + 2, origin.y() + 1, origin.x() + 2 + c.mTargetWidth,
                           origin.y() + 1 + c.mTargetHeight},
                          surface, {0, 0, int32_t(kPaintWidth), int32_t(kPaintHeight)}),
              DD_OK);
    // What a grab or a translucent window paints onto: transparent until drawn.
    QImage canvas(32, 16, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
      QPainter painter(&canvas);
      device->Paint(&window, painter);
    }
    for (QPoint at : {QPoint(2, 1), QPoint(1 + c.mTargetWidth, c.mTargetHeight)})
      EXPECT_EQ(canvas.pixel(at), 0xFF000000u | c.mShown) << at.x() << "," << at.y();
    EXPECT_EQ(qAlpha(canvas.pixel(2 + c.mTargetWidth, 1)), 0) << "nothing drawn past the target";
  }
}

TEST(DdQtPaint, MemorySurfacesKeepTheFourthByteAsFilled) {
  FakeBackend backend;
  std::unique_ptr<Device> device;
  ASSERT_EQ(backend.CreateDevice("", &device), DD_OK);
  std::shared_ptr<Surface> primary, surface;
  ASSERT_EQ(device->CreatePrimary(0, &primary), DD_OK);
  ASSERT_EQ(device->CreateOffscreen(kPaintWidth, kPaintHeight, DDSCAPS_OFFSCREENPLAIN, &surface), DD_OK);
  FillLikeAConverter(*surface, 0x00604020);
  EXPECT_EQ(surface->Memory()[3], 0);
  EXPECT_EQ(surface->Memory()[surface->Describe().mPitch * kPaintHeight - 1], 0);
}

}  // namespace
}  // namespace qvp::dd
