// A full-HD frame through the display (conversion into the back buffer and the window's paint) against
// the plain way: the same bytes as a QImage (a Bayer frame converted first) drawn by QPainter. Both
// windows take the screen's size at most and show the whole frame scaled into it, so that no paint is
// clipped by the screen (the offscreen one is 800 x 600).
// Rates are of real time: the paint is the display's work as much as the conversion. The display's own
// window also keeps a copy of each frame for the pixel information under the pointer (a host window
// does not): its runs beside the host's show what the copy costs.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bin/bench_display
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "QvDisplayEx.h"
#include "QvPixelTypeFactory.h"
#include "bench_frames.h"
#include "qvp/ui/application.h"

namespace {

using namespace bench_frames;

struct Case {
  PixelTypeID mType;
  unsigned long mFlags;
  bool mOwnWindow = false;
};
constexpr Case kGray{GRAYSCALE_8, 0};
constexpr Case kBayer{BAYER_RGGB_8, QvDisplayEx::FLAG_BAYER_RGGB};
constexpr Case kGrayOwn{GRAYSCALE_8, 0, true};
constexpr Case kBayerOwn{BAYER_RGGB_8, QvDisplayEx::FLAG_BAYER_RGGB, true};

// The window's client size: the frame's, cut to what the screen shows.
QSize PaintSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  QSize usable = screen != nullptr ? screen->availableGeometry().size() : QSize(640, 480);
  return QSize(kWidth, kHeight).boundedTo(usable);
}

void Finish(benchmark::State& aState) {
  aState.counters["frames/s"] = benchmark::Counter(double(aState.iterations()), benchmark::Counter::kIsRate);
  aState.counters["painted pixels"] = double(PaintSize().width()) * PaintSize().height();
  aState.SetItemsProcessed(int64_t(aState.iterations()) * kPixels);
}

void DisplayFrames(benchmark::State& aState, Case aCase) {
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) {
    aState.SkipWithError("no display: run with QT_QPA_PLATFORM=offscreen");
    return;
  }
  QWidget host;
  host.resize(PaintSize());
  QvDisplayEx display;
  const QSize size = PaintSize();
  if ((aCase.mOwnWindow ? display.Open(nullptr, 0, 0, static_cast<unsigned short>(size.width()),
                                       static_cast<unsigned short>(size.height()), 1, 1, false)
                        : display.Open(&host, 1, 1, false)) != 0) {
    aState.SkipWithError("Open failed");
    return;
  }
  const std::vector<uint8_t> frame = Frame(kPixels);
  auto* window =
      aCase.mOwnWindow ? static_cast<QWidget*>(display.GetWindowHandle()) : host.findChild<QWidget*>();
  QCoreApplication::processEvents();  // shown and exposed before the first frame
  // The whole frame, scaled into the window.
  if (display.Display(frame.data(), frame.size(), kWidth, kHeight, aCase.mType, 0, aCase.mFlags) != 0 ||
      display.ZoomFit(0) != 0) {
    aState.SkipWithError("the first frame could not be fitted");
    return;
  }
  for (auto _ : aState) {
    if (display.Display(frame.data(), frame.size(), kWidth, kHeight, aCase.mType, 0,
                        aCase.mFlags | QvDisplayEx::FLAG_KEEP_CONVERTER) != 0) {
      QvErrorInfo info;
      display.GetErrorInfo(&info);
      aState.SkipWithError(info.mMessage);
      break;
    }
    window->repaint();
  }
  Finish(aState);
}

class ImageWindow : public QWidget {
 public:
  QImage mImage;
  int mPaints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    ++mPaints;
    QPainter painter(this);
    painter.drawImage(rect(), mImage);
  }
};

void PlainFrames(benchmark::State& aState, Case aCase) {
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) {
    aState.SkipWithError("no display: run with QT_QPA_PLATFORM=offscreen");
    return;
  }
  ImageWindow window;
  window.resize(PaintSize());
  window.show();
  QCoreApplication::processEvents();
  const std::vector<uint8_t> frame = Frame(kPixels);
  std::vector<uint8_t> rgb(size_t(kPixels) * 4);
  const QvPixelConverter& converter = QvPixelTypeFactory::GetConverter(BAYER_RGGB_8, BGR_32);
  for (auto _ : aState) {
    if (aCase.mType == GRAYSCALE_8) {
      window.mImage = QImage(frame.data(), kWidth, kHeight, kWidth, QImage::Format_Grayscale8);
    } else {
      converter.Convert(frame.data(), kWidth, kHeight, rgb.data(), kWidth, kHeight, kWidth, kHeight,
                        uint32_t(aCase.mFlags), 0);
      window.mImage = QImage(rgb.data(), kWidth, kHeight, kWidth * 4, QImage::Format_RGB32);
    }
    window.repaint();
  }
  if (window.mPaints == 0) aState.SkipWithError("the window never painted");
  Finish(aState);
}

BENCHMARK_CAPTURE(DisplayFrames, gray8, kGray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainFrames, gray8, kGray)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DisplayFrames, gray8_own_window, kGrayOwn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DisplayFrames, bayer_rggb8, kBayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainFrames, bayer_rggb8, kBayer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DisplayFrames, bayer_rggb8_own_window, kBayerOwn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
