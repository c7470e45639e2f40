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

// Blits the whole surface onto aTarget (window coordinates) and paints the window into aCanvas.
void PaintOnce(Device& aDevice, QWidget& aWindow, const std::shared_ptr<Surface>& aSurface,
               const QRect& aTarget, QImage& aCanvas) {
  const QPoint origin = aWindow.mapToGlobal(aTarget.topLeft());
  ASSERT_EQ(aDevice.Blt({origin.x(), origin.y(), origin.x() + aTarget.width(), origin.y() + aTarget.height()},
                        aSurface, {0, 0, int32_t(kPaintWidth), int32_t(kPaintHeight)}),
            DD_OK);
  aCanvas.fill(Qt::transparent);
  QPainter painter(&aCanvas);
  aDevice.Paint(&aWindow, painter);
}

TEST(DdQtPaint, ThirtyTwoBitSurfacesDrawOpaqueAtEveryZoom) {
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) GTEST_SKIP() << "no display for Qt";
  struct Case {
    const char* mName;
    QImage::Format mFormat;  // the surface's
    QImage::Format mCanvas;  // what the window is painted on
    QSize mTarget;           // of the whole surface: 7 x 3 is 1:1
    bool mRedAtByteZero;     // the byte-ordered format
  };
  const Case kCases[] = {
      {.mName = "RGB32 1:1, grabbed",
       .mFormat = QImage::Format_RGB32,
       .mCanvas = QImage::Format_ARGB32_Premultiplied,
       .mTarget = {7, 3},
       .mRedAtByteZero = false},
      {.mName = "RGB32 enlarged, grabbed",
       .mFormat = QImage::Format_RGB32,
       .mCanvas = QImage::Format_ARGB32_Premultiplied,
       .mTarget = {21, 9},
       .mRedAtByteZero = false},
      {.mName = "RGB32 reduced, grabbed",
       .mFormat = QImage::Format_RGB32,
       .mCanvas = QImage::Format_ARGB32_Premultiplied,
       .mTarget = {4, 2},
       .mRedAtByteZero = false},
      {.mName = "RGBX8888 1:1, grabbed",
       .mFormat = QImage::Format_RGBX8888,
       .mCanvas = QImage::Format_ARGB32_Premultiplied,
       .mTarget = {7, 3},
       .mRedAtByteZero = true},
      {.mName = "RGB32 1:1, a window's store",
       .mFormat = QImage::Format_RGB32,
       .mCanvas = QImage::Format_RGB32,
       .mTarget = {7, 3},
       .mRedAtByteZero = false},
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
    const QRect target(QPoint(2, 1), c.mTarget);
    QImage canvas(32, 16, c.mCanvas);
    // Twice: a second filling after a paint draws opaque again.
    for (uint32_t color : {0x00604020u, 0x00103050u}) {
      FillLikeAConverter(*surface, color);
      PaintOnce(*device, window, surface, target, canvas);
      const QRgb shown =
          c.mRedAtByteZero ? qRgb(color & 0xFF, (color >> 8) & 0xFF, color >> 16) : 0xFF000000u | color;
      for (QPoint at : {target.topLeft(), target.bottomRight()})
        EXPECT_EQ(canvas.pixel(at), shown) << std::hex << color << " at " << at.x() << "," << at.y();
      if (c.mCanvas == QImage::Format_ARGB32_Premultiplied) {
        EXPECT_EQ(qAlpha(canvas.pixel(target.right() + 1, target.top())), 0)
            << "nothing drawn past the target";
      }
    }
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
