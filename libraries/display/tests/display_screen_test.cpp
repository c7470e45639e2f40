// Images on the screen through the Qt backend: own and host windows, read back from the screen.
#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "QvPixelTypeFactory.h"
#include "display_support.h"
#include "offscreen_screens.h"

namespace {

using qvtest::LastFailure;

// What the screen shows of a window once its queued repaints ran; a bounded number of passes.
QImage Shown(QWidget* aWindow, QPoint aProbe, QRgb aWanted) {
  // If the probe pixel never takes the wanted colour, the last grab is returned after 50 passes,
  // so the caller's own comparisons report the difference and the test cannot hang.
  QImage shown;
  for (int pass = 0; pass < 50; ++pass) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // Converting to RGB32 gives every grab the format of the images it is compared with. The top
    // byte holds no colour there, so comparisons mask it off with 0xFFFFFF.
    shown = aWindow->screen()->grabWindow(aWindow->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    // A grab may be null or smaller than the window is meant to be, and QImage::pixel() is valid
    // only inside the image, so the bounds are checked before the probe is read.
    if (!shown.isNull() && shown.rect().contains(aProbe) &&
        (shown.pixel(aProbe) & 0xFFFFFF) == (aWanted & 0xFFFFFF))
      break;
  }
  return shown;
}

// One way to read the same test bytes: mFlags goes to both Display() and the converter called
// directly, so both results rest on the same request.
struct Frame {
  const char* mName;
  PixelTypeID mType;
  unsigned long mFlags;
};

// The parameter chooses the window: false lets the display open its own, true opens it on a widget
// made by the test.
class ScreenDisplay : public ::testing::TestWithParam<bool> {
 protected:
  // A fatal failure here keeps the test body from running, so no QWidget is constructed without an
  // application.
  void SetUp() override { ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady); }
};

// Draws a 40 x 24 image in a 100 x 60 area and compares the screen with a direct call of the
// converter, so a difference lies in the drawing and not in the pixel conversion.
TEST_P(ScreenDisplay, RampAndBayerFramesShowAsTheConvertersGiveThem) {
  const bool host = GetParam();
  const uint16_t width = 40, height = 24;
  for (Frame f :
       {Frame{"ramp", GRAYSCALE_8, 0}, Frame{"bayer", BAYER_RGGB_8, QvDisplayEx::FLAG_BAYER_RGGB}}) {
    SCOPED_TRACE(testing::Message() << f.mName << (host ? " in a host window" : " in an own window"));
    // Declared before the display, so it is destroyed after it: the widget a display was opened on
    // outlives that display.
    QWidget hostWindow;
    hostWindow.resize(100, 60);
    QvDisplayEx display;
    ASSERT_EQ(
        host ? display.Open(&hostWindow, 1, 1, false) : display.Open(nullptr, 0, 0, 100, 60, 1, 1, false), 0u)
        << LastFailure(display).mMessage;
    std::vector<uint8_t> image(size_t(width) * height);
    // Values rise by 6 per column and 3 per row, so an image shifted by one column or one row does
    // not match. They wrap at 256: the bottom-right byte is 39 * 6 + 23 * 3 = 303, stored as 47.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i % width) * 6 + (i / width) * 3);
    ASSERT_EQ(display.Display(image.data(), image.size(), width, height, f.mType, 0, f.mFlags), 0u)
        << LastFailure(display).mMessage;
    // The screen's pixels as the converter gives them.
    QImage wanted(width, height, QImage::Format_RGB32);
    const QvPixelConverter& converter = QvPixelTypeFactory::GetConverter(f.mType, BGR_32);
    ASSERT_EQ(converter.Convert(image.data(), width, height, wanted.bits(), width, height, width, height,
                                uint32_t(f.mFlags), 0),
              0u);
    auto* window = static_cast<QWidget*>(display.GetWindowHandle());
    // The probe is the image's bottom-right pixel, so a grab taken while only the upper or left
    // part is drawn does not end the wait.
    QImage shown = Shown(window, {width - 1, height - 1}, wanted.pixel(width - 1, height - 1));
    ASSERT_GE(shown.width(), 100);
    // Mismatches are counted and checked once, which gives one message instead of up to 960.
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        wrong += (shown.pixel(x, y) & 0xFFFFFF) != (wanted.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << "first pixel " << std::hex << shown.pixel(0, 0) << " wanted "
                        << wanted.pixel(0, 0);
    // Column 45 is right of the 40 columns of the image and row 29, probed next, is below its 24
    // rows; both lie inside the 100 x 60 area.
    EXPECT_EQ(shown.pixel(width + 5, 5) & 0xFFFFFF, 0x7F7F7Fu) << "background beside the image";
    EXPECT_EQ(shown.pixel(5, height + 5) & 0xFFFFFF, 0x7F7F7Fu) << "background below the image";
  }
}

INSTANTIATE_TEST_SUITE_P(OwnAndHost, ScreenDisplay, ::testing::Values(false, true));

}  // namespace

namespace {

// After a zoom the window shows the last image again, drawn from what the display kept of it, at the
// new ratio: not black, not the background, until the next image comes.
TEST(ScreenZoom, ZoomRedrawsTheLastImage) {
  ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady);
  struct Step {
    const char* mName;
    std::function<QvResult(QvDisplayEx&)> mCall;
  };
  const uint16_t width = 400, height = 300;
  std::vector<uint8_t> image(size_t(width) * height);
  // The values run from 16 to 16 + 99 + 74 = 189, so they never wrap and no image pixel is black:
  // a black sample means that the image was not drawn there.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(16 + (i % width) / 4 + (i / width) / 4);
  for (int windowCase = 0; windowCase < 4; ++windowCase) {
    // Even cases take a window smaller than the 400 x 300 image, odd ones a larger window; cases 2
    // and 3 repeat both sizes on a host widget.
    const unsigned short ww = windowCase % 2 == 0 ? 200 : 640, wh = windowCase % 2 == 0 ? 100 : 480;
    const bool host = windowCase >= 2;
    SCOPED_TRACE(std::to_string(ww) + "x" + std::to_string(wh) + (host ? " host" : " own"));
    QWidget hostWindow;
    hostWindow.resize(ww, wh);
    QvDisplayEx display;
    ASSERT_EQ(
        host ? display.Open(&hostWindow, 1, 1, false) : display.Open(nullptr, 0, 0, ww, wh, 1, 1, false), 0u)
        << LastFailure(display).mMessage;
    ASSERT_EQ(display.Display(image.data(), image.size(), width, height, GRAYSCALE_8, 0, 0), 0u);
    auto* window = static_cast<QWidget*>(display.GetWindowHandle());
    // Lets the first image's repaints run before the first zoom.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
    }
    // The steps build on each other: full resolution is entered from the opening state, from ratio
    // 2 and from fit. Display() is not called between them, so each picture has to come from the
    // kept image.
    for (Step s : {Step{"full res first", [](QvDisplayEx& d) { return d.ZoomFullRes(0); }},
                   Step{"ratio 2", [](QvDisplayEx& d) { return d.ZoomRatio(0, 2.0); }},
                   Step{"full res", [](QvDisplayEx& d) { return d.ZoomFullRes(0); }},
                   Step{"fit", [](QvDisplayEx& d) { return d.ZoomFit(0); }},
                   Step{"full res", [](QvDisplayEx& d) { return d.ZoomFullRes(0); }}}) {
      SCOPED_TRACE(s.mName);
      QvResult r = s.mCall(display);
      EXPECT_TRUE(r == 0u) << LastFailure(display).mMessage;
      const QvDisplayInfo& info = display.GetSubDisplayInfo(0);
      for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
      }
      QImage shown =
          window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
      // Samples every seventh pixel in both directions, leaving out a border of two pixels.
      int wrong = 0, black = 0, total = 0;
      for (int y = 2; y < window->contentsRect().height() - 2; y += 7)
        for (int x = 2; x < window->contentsRect().width() - 2; x += 7) {
          // Maps a screen pixel back to the image. With ratio 2 and offset -300, screen column 100
          // is image column (100 + 300) / 2 = 200.
          double ix = (x - info.mOffsetX) / info.mZoomRatio, iy = (y - info.mOffsetY) / info.mZoomRatio;
          // Screen pixels whose neighbours all lie on the image: its edges are cut to whole pixels.
          const double margin = 1 / info.mZoomRatio + 1;
          // At ratio 2 the margin is 1.5 image pixels, at ratio 0.5 it is 3. Skipping here also
          // keeps the index into the image below within its bounds.
          if (ix < margin || iy < margin || ix >= width - margin || iy >= height - margin) continue;
          ++total;
          uint32_t got = shown.pixel(x, y) & 0xFFFFFF;
          uint32_t v = image[size_t(iy) * width + size_t(ix)];
          // Black samples also count as wrong, since the image holds nothing below 16; the
          // separate count only tells in the message how the drawing failed.
          if (got == 0) ++black;
          // The painter's scaling may pick a neighbour a few image pixels away: a step of 1 every 4.
          if (std::abs(int(got & 0xFF) - int(v)) > 4) ++wrong;
        }
      // Without a sample on the image the check for wrong pixels would pass with nothing compared.
      EXPECT_GT(total, 0);
      EXPECT_EQ(wrong, 0) << "black " << black << " of " << total << " ratio " << info.mZoomRatio << " off "
                          << info.mOffsetX << "," << info.mOffsetY;
    }
  }
}

}  // namespace

namespace {

// A full-screen display covers the screen of the system display chosen, takes that screen's size as its
// area and draws from the screen's corner; a windowed display opens on the default screen whatever the
// choice.
TEST(ScreenFullScreen, OpensOnTheChosenScreenAtItsSize) {
  // The screens differ in origin and in size, so a window on the wrong one fails the geometry
  // checks.
  const std::vector<qvtest::OffscreenScreen> kScreens = {{"Left", 0, 0, 1024, 768},
                                                         {"Right", 1024, 0, 800, 600}};
  if (!qvtest::OnOffscreenScreens(kScreens)) return;
  ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady);
  // Both counts are fatal checks because the loop indexes the screens with 0 and 1.
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  ASSERT_EQ(QvDisplayEx::GetSystemDisplayCount(), 2);
  const uint16_t width = 40, height = 24;
  std::vector<uint8_t> image(size_t(width) * height);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t((i % width) * 6 + (i / width) * 3);
  for (unsigned short index = 0; index < 2; ++index) {
    SCOPED_TRACE(testing::Message() << "system display " << index);
    const QRect wanted(kScreens[index].mX, kScreens[index].mY, kScreens[index].mWidth,
                       kScreens[index].mHeight);
    // The choice is static, not part of one display, so it is set before Open() and again in each
    // pass, as the previous pass leaves the other screen chosen.
    ASSERT_EQ(QvDisplayEx::SetCurrentSystemDisplay(index), 0u);
    QvDisplayEx display;
    // The 640 x 480 asked for matches neither screen, so the size checks below show that full
    // screen takes the screen's size instead.
    ASSERT_EQ(display.Open(nullptr, QvDisplayEx::DEFAULT_POSITION, QvDisplayEx::DEFAULT_POSITION, 640, 480, 1,
                           1, true),
              0u)
        << LastFailure(display).mMessage;
    auto* window = static_cast<QWidget*>(display.GetWindowHandle());
    EXPECT_EQ(window->screen(), QGuiApplication::screens()[index]);
    EXPECT_EQ(window->geometry(), wanted);
    unsigned short areaWidth = 0, areaHeight = 0;
    ASSERT_EQ(display.GetSize(areaWidth, areaHeight), 0u);
    EXPECT_EQ(QSize(areaWidth, areaHeight), wanted.size());
    ASSERT_EQ(display.Display(image.data(), image.size(), width, height, GRAYSCALE_8, 0, 0), 0u)
        << LastFailure(display).mMessage;
    QImage converted(width, height, QImage::Format_RGB32);
    ASSERT_EQ(QvPixelTypeFactory::GetConverter(GRAYSCALE_8, BGR_32)
                  .Convert(image.data(), width, height, converted.bits(), width, height, width, height, 0, 0),
              0u);
    QImage shown = Shown(window, {width - 1, height - 1}, converted.pixel(width - 1, height - 1));
    ASSERT_EQ(shown.size(), wanted.size());
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        wrong += (shown.pixel(x, y) & 0xFFFFFF) != (converted.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << "the image drawn from the screen's corner";
    // The pixel under the pointer is the one drawn there.
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 2), window->mapToGlobal(QPointF(3, 2)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // sendEvent() delivers the event before it returns, so the title can be read at once.
    QApplication::sendEvent(window, &move);
    // The title counts from 1: position (3, 2) reads as 4,3. Its value is 3 * 6 + 2 * 3 = 24, so
    // the title ends with "| 4,3 24".
    EXPECT_TRUE(window->windowTitle().endsWith(QString::asprintf("| 4,3 %u", unsigned(image[2 * width + 3]))))
        << window->windowTitle().toStdString();
    EXPECT_EQ(shown.pixel(width + 5, 5) & 0xFFFFFF, 0x7F7F7Fu) << "background beside the image";

    // The device made again for the other system display takes the window to its screen.
    const unsigned short other = index == 0 ? 1 : 0;
    const QRect otherScreen(kScreens[other].mX, kScreens[other].mY, kScreens[other].mWidth,
                            kScreens[other].mHeight);
    // The choice alone is not expected to move the open window; the checks follow only after the
    // next image.
    ASSERT_EQ(QvDisplayEx::SetCurrentSystemDisplay(other), 0u);
    ASSERT_EQ(display.SetRGBMode(0), 0u);  // the next image makes the device again
    ASSERT_EQ(display.Display(image.data(), image.size(), width, height, GRAYSCALE_8, 0, 0), 0u)
        << LastFailure(display).mMessage;
    shown = Shown(window, {width - 1, height - 1}, converted.pixel(width - 1, height - 1));
    EXPECT_EQ(window->screen(), QGuiApplication::screens()[other]);
    EXPECT_EQ(window->geometry(), otherScreen);
    ASSERT_EQ(display.GetSize(areaWidth, areaHeight), 0u);
    EXPECT_EQ(QSize(areaWidth, areaHeight), otherScreen.size());
    EXPECT_EQ(shown.size(), otherScreen.size());
    EXPECT_EQ(shown.pixel(width - 1, height - 1) & 0xFFFFFF,
              converted.pixel(width - 1, height - 1) & 0xFFFFFF);
    ASSERT_EQ(display.Close(), 0u);

    QvDisplayEx windowed;
    // In the first pass the right-hand screen is the chosen one here, yet the window is expected
    // on the primary screen.
    ASSERT_EQ(windowed.Open(nullptr, 10, 10, 200, 100, 1, 1, false), 0u) << LastFailure(windowed).mMessage;
    EXPECT_EQ(static_cast<QWidget*>(windowed.GetWindowHandle())->screen(), QGuiApplication::primaryScreen());
    ASSERT_EQ(windowed.Close(), 0u);
  }
}

}  // namespace
