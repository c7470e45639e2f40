// qv-display: frames of the simulated device's patterns shown in every sub-display of a display window.
//   qv-display [--pattern ramp|bars] [--size WxH] [--pixel-type mono8|bayer8] [--grid CxR] [--frames N]
//              [--png FILE]
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QvDisplayEx.h"
#include "QvPatternGenerator.h"
#include "qvp/ui/application.h"

namespace {

struct Options {
  QvPatternGenerator::Pattern mPattern = QvPatternGenerator::RAMP;
  unsigned mWidth = 640, mHeight = 480;
  bool mBayer = false;
  unsigned mColumns = 1, mRows = 1;
  unsigned mFrames = 1;
  std::string mPng;
};

bool ParsePair(const char* aText, unsigned* aFirst, unsigned* aSecond) {
  char tail = 0;
  return std::sscanf(aText, "%ux%u%c", aFirst, aSecond, &tail) == 2 && *aFirst > 0 && *aSecond > 0;
}

bool Parse(int argc, char** argv, Options* aOptions) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char tail = 0;
    if (name == "--pattern" && std::strcmp(value, "ramp") == 0) {
      aOptions->mPattern = QvPatternGenerator::RAMP;
    } else if (name == "--pattern" && std::strcmp(value, "bars") == 0) {
      aOptions->mPattern = QvPatternGenerator::BARS;
    } else if (name == "--pixel-type" &&
               (std::strcmp(value, "mono8") == 0 || std::strcmp(value, "bayer8") == 0)) {
      aOptions->mBayer = std::strcmp(value, "bayer8") == 0;
    } else if (name == "--size") {
      if (!ParsePair(value, &aOptions->mWidth, &aOptions->mHeight) || aOptions->mWidth > 32767 ||
          aOptions->mHeight > 32767)
        return false;
    } else if (name == "--grid") {
      if (!ParsePair(value, &aOptions->mColumns, &aOptions->mRows) ||
          aOptions->mColumns * aOptions->mRows > 64)
        return false;
    } else if (name == "--frames") {
      if (std::sscanf(value, "%u%c", &aOptions->mFrames, &tail) != 1) return false;
    } else if (name == "--png") {
      aOptions->mPng = value;
    } else {
      return false;
    }
  }
  // The window's client area holds the whole grid.
  return aOptions->mWidth * aOptions->mColumns <= 32767 && aOptions->mHeight * aOptions->mRows <= 32767;
}

int Failed(const QvDisplayEx& aDisplay, const char* aCall) {
  QvErrorInfo info;
  aDisplay.GetErrorInfo(&info);
  std::fprintf(stderr, "qv-display: %s failed: %s (%u)\n", aCall, info.mMessage, info.mResult);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!Parse(argc, argv, &options)) {
    std::fprintf(
        stderr,
        "usage: qv-display [--pattern ramp|bars] [--size WxH] [--pixel-type mono8|bayer8] [--grid CxR] "
        "[--frames N] [--png FILE]\n");
    return 2;
  }
  qvp::ui::AppStatus status = qvp::ui::EnsureApplication();
  if (status != qvp::ui::AppStatus::kReady) {
    std::fprintf(stderr, "qv-display: %s\n", qvp::ui::Describe(status));
    return 1;
  }
  QvDisplayEx display;
  if (display.Open(nullptr, 0, 0, static_cast<unsigned short>(options.mWidth * options.mColumns),
                   static_cast<unsigned short>(options.mHeight * options.mRows),
                   static_cast<unsigned short>(options.mColumns), static_cast<unsigned short>(options.mRows),
                   false) != 0)
    return Failed(display, "Open");
  const PixelTypeID type = options.mBayer ? BAYER_RGGB_8 : GRAYSCALE_8;
  const unsigned long flags = options.mBayer ? QvDisplayEx::FLAG_BAYER_RGGB : 0;
  // The simulated device mosaics its colour bars for Bayer images; a ramp stays a ramp.
  QvPatternGenerator::Pattern pattern = options.mBayer && options.mPattern == QvPatternGenerator::BARS
                                            ? QvPatternGenerator::BAYER
                                            : options.mPattern;
  std::vector<uint8_t> frame(size_t(options.mWidth) * options.mHeight);
  for (unsigned n = 0; n < options.mFrames; ++n) {
    QvPatternGenerator::FillFrame(frame.data(), static_cast<uint32_t>(frame.size()), options.mWidth, 1,
                                  pattern, n);
    for (unsigned short sub = 0; sub < display.GetSubDisplayCount(); ++sub)
      if (display.Display(frame.data(), frame.size(), static_cast<unsigned short>(options.mWidth),
                          static_cast<unsigned short>(options.mHeight), type, sub,
                          flags | QvDisplayEx::FLAG_KEEP_CONVERTER * (n > 0)) != 0)
        return Failed(display, "Display");
    QCoreApplication::processEvents();
  }
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  if (!options.mPng.empty()) {
    auto* window = static_cast<QWidget*>(display.GetWindowHandle());
    QPixmap shown = window->screen()->grabWindow(window->winId());
    if (shown.isNull() || !shown.save(QString::fromStdString(options.mPng), "PNG")) {
      std::fprintf(stderr, "qv-display: cannot write %s\n", options.mPng.c_str());
      return 1;
    }
  }
  std::printf("%u frames shown\n", options.mFrames);
  display.Close();
  return 0;
}
