// Images on the screen through the Qt backend: own and host windows, read back from the screen.
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "QvPixelTypeFactory.h"
#include "display_support.h"

namespace {

using qvtest::LastFailure;

// What the screen shows of a window once its queued repaints ran; a bounded number of passes.
QImage Shown(QWidget* aWindow, QPoint aProbe, QRgb aWanted) {
  QImage shown;
  for (int pass = 0; pass < 50; ++pass) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    shown = aWindow->screen()->grabWindow(aWindow->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    if (!shown.isNull() && shown.rect().contains(aProbe) &&
        (shown.pixel(aProbe) & 0xFFFFFF) == (aWanted & 0xFFFFFF))
      break;
  }
  return shown;
}

struct Frame {
  const char* mName;
  PixelTypeID mType;
  unsigned long mFlags;
};

class ScreenDisplay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady); }
};

TEST_P(ScreenDisplay, RampAndBayerFramesShowAsTheConvertersGiveThem) {
  const bool host = GetParam();
  const uint16_t width = 40, height = 24;
  for (Frame f :
       {Frame{"ramp", GRAYSCALE_8, 0}, Frame{"bayer", BAYER_RGGB_8, QvDisplayEx::FLAG_BAYER_RGGB}}) {
    SCOPED_TRACE(testing::Message() << f.mName << (host ? " in a host window" : " in an own window"));
    QWidget hostWindow;
    hostWindow.resize(100, 60);
    QvDisplayEx display;
    ASSERT_EQ(
        host ? display.Open(&hostWindow, 1, 1, false) : display.Open(nullptr, 0, 0, 100, 60, 1, 1, false), 0u)
        << LastFailure(display).mMessage;
    std::vector<uint8_t> image(size_t(width) * height);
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
    QImage shown = Shown(window, {width - 1, height - 1}, wanted.pixel(width - 1, height - 1));
    ASSERT_GE(shown.width(), 100);
    int wrong = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        wrong += (shown.pixel(x, y) & 0xFFFFFF) != (wanted.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << "first pixel " << std::hex << shown.pixel(0, 0) << " wanted "
                        << wanted.pixel(0, 0);
    EXPECT_EQ(shown.pixel(width + 5, 5) & 0xFFFFFF, 0x7F7F7Fu) << "background beside the image";
    EXPECT_EQ(shown.pixel(5, height + 5) & 0xFFFFFF, 0x7F7F7Fu) << "background below the image";
  }
}

INSTANTIATE_TEST_SUITE_P(OwnAndHost, ScreenDisplay, ::testing::Values(false, true));

}  // namespace
