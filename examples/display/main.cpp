// qv-display: frames of the simulated device's patterns shown in every sub-display of a display window;
// or, with --address, a device's live images: a grabber fills an image buffer continuously and a
// display thread shows its frames.
// --pointer X,Y then moves the pointer to that point of the client area and prints the window's title,
// which tells the pixel under it.
//   qv-display [--pattern ramp|bars] [--size WxH] [--pixel-type mono8|bayer8] [--grid CxR] [--frames N]
//              [--png FILE] [--pointer X,Y]
//   qv-display --address A.B.C.D [--seconds S] [--pixel-type mono8|bayer8] [--png FILE] [--pointer X,Y]
#include <arpa/inet.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "QvChannel.h"
#include "QvDevice.h"
#include "QvDisplayEx.h"
#include "QvProgramOptions.h"
#include "example_program.h"
#include "interruption.h"
#include "program_stream.h"
#include "QvGrabber.h"
#include "QvGrabberStream.h"
#include "QvImageBuffer.h"
#include "QvPerfMonitor.h"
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
  std::string mAddress;  // live images from this device
  unsigned mSeconds = 2;
  int mPointerX = -1, mPointerY = -1;  // none below 0
};

bool ParsePair(const char* aText, unsigned* aFirst, unsigned* aSecond) {
  char tail = 0;
  return std::sscanf(aText, "%ux%u%c", aFirst, aSecond, &tail) == 2 && *aFirst > 0 && *aSecond > 0;
}

const char kUsage[] =
    "usage: qv-display [--pattern ramp|bars] [--size WxH] [--pixel-type mono8|bayer8] [--grid CxR] "
    "[--frames N] [--png FILE] [--pointer X,Y]\n"
    "       qv-display --address A.B.C.D [--seconds S] [--pixel-type mono8|bayer8] [--png FILE] "
    "[--pointer X,Y]\n"
    "  --pattern ramp|bars  the simulated device's pattern shown (default ramp)\n"
    "  --size WxH          each image's size (default 640x480)\n"
    "  --pixel-type mono8|bayer8  GRAYSCALE_8, or BAYER_RGGB_8 converted for display\n"
    "  --grid CxR          sub-displays in columns and rows (default 1x1)\n"
    "  --frames N          frames shown in every sub-display\n"
    "  --png FILE          write the client area as the screen shows it\n"
    "  --pointer X,Y       where the pointer rests over the window\n"
    "  --address A.B.C.D   show a device's live images (channel 0) instead, for --seconds S (default 2)\n"
    "  --help, --version   this text; the program's and the kit's version\n"
    "  a time without images follows the kit's rule (docs/programs.md): a stream another program took\n"
    "  is left to it and asked for again once that one let it go\n"
    "exit status: 0 when done, 1 on a failed call (with its message) or when a live grab failed, the\n"
    "live images stopped as long as a request's time-out or ended early, 2 for bad arguments, 130 when\n"
    "Ctrl-C or a termination request ended the live images (the frames shown are said)\n";

const qv_program_options::Program kProgram{"qv-display",
                                           kUsage,
                                           {{"pattern", true, 0, 1, "ramp or bars"},
                                            {"pixel-type", true, 0, 1, "mono8 or bayer8"},
                                            {"size", true, 0, 1, "WxH, each 1 to 32767"},
                                            {"grid", true, 0, 1, "CxR, at most 64 cells"},
                                            {"frames", true, 0, 1, "a number"},
                                            {"png", true},
                                            {"address", true, 0, 1, "A.B.C.D, a device's IPv4 address"},
                                            {"pointer", true, 0, 1, "X,Y, neither below 0"},
                                            {"seconds", true, 0, 1, "1 to 3600"}}};

// Whether the option's value is taken, into aOptions.
bool TakeValue(const std::string& name, const char* value, Options* aOptions) {
  char tail = 0;
  if (name == "--pattern") {
    if (std::strcmp(value, "ramp") != 0 && std::strcmp(value, "bars") != 0) return false;
    aOptions->mPattern =
        std::strcmp(value, "ramp") == 0 ? QvPatternGenerator::RAMP : QvPatternGenerator::BARS;
    return true;
  }
  if (name == "--pixel-type") {
    aOptions->mBayer = std::strcmp(value, "bayer8") == 0;
    return std::strcmp(value, "mono8") == 0 || aOptions->mBayer;
  }
  if (name == "--size")
    return ParsePair(value, &aOptions->mWidth, &aOptions->mHeight) && aOptions->mWidth <= 32767 &&
           aOptions->mHeight <= 32767;
  if (name == "--grid")
    return ParsePair(value, &aOptions->mColumns, &aOptions->mRows) &&
           aOptions->mColumns * aOptions->mRows <= 64;
  if (name == "--frames") return std::sscanf(value, "%u%c", &aOptions->mFrames, &tail) == 1;
  if (name == "--png") {
    aOptions->mPng = value;
    return true;
  }
  if (name == "--address") {
    // Checked here, so that a mistyped address is refused rather than reaching some other host.
    aOptions->mAddress = value;
    return qv_program_options::IsDeviceAddress(value);
  }
  if (name == "--pointer")
    return std::sscanf(value, "%d,%d%c", &aOptions->mPointerX, &aOptions->mPointerY, &tail) == 2 &&
           aOptions->mPointerX >= 0 && aOptions->mPointerY >= 0;
  return name == "--seconds" && std::sscanf(value, "%u%c", &aOptions->mSeconds, &tail) == 1 &&
         aOptions->mSeconds >= 1 && aOptions->mSeconds <= 3600;
}

// false with the reason on stderr for anything it cannot take.
bool Parse(const qv_program_options::Arguments& aGiven, Options* aOptions) {
  if (!qv_program_options::NoOperands(kProgram.mName, aGiven)) return false;
  for (const qv_program_options::Given& lGiven : aGiven.mOptions) {
    if (!TakeValue(lGiven.mName, lGiven.mValue.c_str(), aOptions))
      return qv_program_options::SayInvalidValue(kProgram, lGiven);
  }
  // The window's client area holds the whole grid.
  if (aOptions->mWidth * aOptions->mColumns > 32767 || aOptions->mHeight * aOptions->mRows > 32767) {
    std::fprintf(stderr, "qv-display: the grid of --size images is more than 32767 pixels across or down\n");
    return false;
  }
  return true;
}

int Failed(const QvErrorInterface& aObject, const char* aCall) {
  QvErrorInfo info;
  aObject.GetErrorInfo(&info);
  std::fprintf(stderr, "qv-display: %s failed: %s (%u)\n", aCall, info.mMessage, info.mResult);
  return 1;
}

// The window's client area as the screen shows it, once the queued paints ran.
bool WritePng(const QvDisplayEx& aDisplay, const std::string& aFile) {
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  auto* window = static_cast<QWidget*>(aDisplay.GetWindowHandle());
  QPixmap shown = window->screen()->grabWindow(window->winId());
  if (shown.isNull() || !shown.save(QString::fromStdString(aFile), "PNG")) {
    std::fprintf(stderr, "qv-display: %s\n", qv_program_options::CannotWrite(aFile).c_str());
    return false;
  }
  return true;
}

// The pointer moved over a point of the client area, as the window system would tell the window; the
// pixel information it queues runs before the title is read.
void PointAt(QvDisplayEx& aDisplay, const Options& aOptions) {
  if (aOptions.mPointerX < 0) return;
  auto* window = static_cast<QWidget*>(aDisplay.GetWindowHandle());
  QPointF point(aOptions.mPointerX, aOptions.mPointerY);
  QMouseEvent move(QEvent::MouseMove, point, window->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(window, &move);
  aDisplay.UpdateWndPixelInfo();
  for (int pass = 0; pass < 3; ++pass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  std::printf("title: %s\n", window->windowTitle().toUtf8().constData());
}

// Live images of channel 0 for the seconds asked, shown by the sub-display's thread; over early, with
// status 1, once the device stops answering.
int ShowLive(const Options& aOptions, QvDevice& aDevice) {
  QvGrabber grabber(aDevice, false, 0);
  const PixelTypeID type = aOptions.mBayer ? BAYER_RGGB_8 : GRAYSCALE_8;
  const unsigned long flags = aOptions.mBayer ? QvDisplayEx::FLAG_BAYER_RGGB : 0;
  const unsigned width = grabber.GetSizeX(), height = grabber.GetSizeY();
  QvImageBuffer images(width, height, type);
  if (images.GetSizeX() != width || images.GetSizeY() != height || width > 32767 || height > 32767) {
    std::fprintf(stderr, "qv-display: no image buffer of %ux%u\n", width, height);
    return 1;
  }
  images.SetQueueSize(8);
  // After the buffer, so that the display (and its thread) goes first.
  QvDisplayEx display;
  if (display.Open(nullptr, 0, 0, static_cast<unsigned short>(width), static_cast<unsigned short>(height), 1,
                   1, false) != 0)
    return Failed(display, "Open");
  if (display.StartDisplaying(images, 0, flags | QvDisplayEx::FLAG_KEEP_CONVERTER) != 0)
    return Failed(display, "StartDisplaying");
  const QvChannel channel(0, QvString());
  // A time without images follows the kit's loop (QvStreamLoop.h): a stream another program took is
  // left to it and asked for again once it was let go; ten failed grabs in a row end the run.
  qv_stream_rule::StreamLoop rule(
      "the device at " + aOptions.mAddress,
      program_stream::Hooks([&] { return LookAtStream(grabber, channel); },
                            [&]() -> std::string {
                              grabber.StopGrabbing(channel);
                              const QvResult start = grabber.StartGrabbing(channel, images, 0);
                              return start == QV_RESULT_OK ? std::string()
                                                           : example_program::Failure(grabber, start);
                            }),
      program_stream::SayAs("qv-display"), program_stream::RequestTimeout(aDevice));
  rule.Starting();
  if (grabber.StartGrabbing(channel, images, 0) != 0) {
    display.StopDisplaying();
    return Failed(grabber, "StartGrabbing");
  }
  // The seconds asked, unless the stream is over first: the grabs that fail and the frames shown are
  // looked at every tenth of a second.
  QvPerfMonitor& grabbed = grabber.GetPerformanceMonitor(channel);
  uint32_t failed = grabbed.GetBadImageCount(), seen = 0;
  // Lost packets since what was last counted: a grab that timed out with part of its image lost that
  // image (the device sends), it is no failed grab.
  uint32_t lostPackets = grabbed.GetLostPacketCount();
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(aOptions.mSeconds * 1000), &loop, &QEventLoop::quit);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (const uint32_t now = grabbed.GetBadImageCount(); now > failed) {
      QvResult result = grabber.GetErrorInfo(nullptr);
      if (result == QV_RESULT_TIMEOUT && grabbed.GetLostPacketCount() > lostPackets)
        result = QV_RESULT_MISSING_PACKETS;
      rule.Failed(result, example_program::Failure(grabber, result), now - failed);
      failed = now;
      lostPackets = grabbed.GetLostPacketCount();
    }
    if (const uint32_t now = display.GetPerformanceMonitor(0).GetImageCount(); now != seen) {
      rule.Image();
      seen = now;
      lostPackets = grabbed.GetLostPacketCount();
    }
    const qv_stream_rule::Next next = rule.Poll();
    // A start (the loop's ask) counts the channel's images afresh.
    failed = std::min(failed, grabbed.GetBadImageCount());
    if (next == qv_stream_rule::Next::kOver || interruption::Requested()) loop.quit();
  });
  watch.start(100);
  loop.exec();
  watch.stop();
  rule.End();
  // Stopping lets the stream go when the word in force is this program's.
  if (grabber.IsGrabbing(channel)) grabber.StopGrabbing(channel);
  display.StopDisplaying(0);
  const uint32_t frames = display.GetPerformanceMonitor(0).GetImageCount();
  PointAt(display, aOptions);
  if (!aOptions.mPng.empty() && !WritePng(display, aOptions.mPng)) return 1;
  const bool interrupted = interruption::Requested();
  // Failed grabs lost frames: they make the status 1 and are named, as a stream that ended and a time
  // without images as long as a request's time-out are.
  const uint32_t failedGrabs = rule.FailedCount();
  std::string more;
  if (failedGrabs > 0)
    more += "; " + std::to_string(failedGrabs) + (failedGrabs == 1 ? " failed grab" : " failed grabs");
  if (rule.LostCount() > 0)
    more +=
        "; " + std::to_string(rule.LostCount()) + (rule.LostCount() == 1 ? " image lost" : " images lost");
  if (rule.IsOver()) more += "; the stream ended";
  more += rule.Summary();
  if (interrupted) more += "; interrupted";
  std::printf("%u frames shown%s\n", frames, more.c_str());
  std::fflush(stdout);
  display.Close();
  if (interrupted) return interruption::STATUS;
  return frames > 0 && !rule.Failed() ? 0 : 1;
}

int Live(const Options& aOptions) {
  QvDevice device;
  // Access mode 1 (UDP through the system's sockets) to the address given; "[...]" marks a numeric one.
  const std::string address = "[" + aOptions.mAddress + "]";
  if (device.SetParameter(QvString("IP Address"), QvString(address.c_str())) != 0 ||
      device.SetParameter(QvString("Device Mode"), uint32_t(1)) != 0)
    return Failed(device, "SetParameter");
  const qv_program_options::Stopwatch lConnecting;
  if (const QvResult result = device.Connect(0); result != QV_RESULT_OK) {
    QvErrorInfo info;
    device.GetErrorInfo(&info);
    const std::string text = std::string(info.mMessage) + " (" + std::to_string(result) + ")";
    std::fprintf(
        stderr, "qv-display: %s\n",
        example_program::ConnectFailure(device, lConnecting, aOptions.mAddress, result, text).c_str());
    return 1;
  }
  int exit = ShowLive(aOptions, device);
  device.Disconnect();
  return exit;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  qv_program_options::Arguments given;
  if (const int status = qv_program_options::Parse(argc, argv, kProgram, given); status >= 0) return status;
  if (!Parse(given, &options)) {
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram.mName);
    return qv_program_options::kUsageError;
  }
  if (!qvp::ui::RequireDisplay(kProgram.mName, "run it offscreen with QT_QPA_PLATFORM=offscreen")) return 1;
  qvp::ui::AppStatus status = qvp::ui::EnsureApplication();
  if (status != qvp::ui::AppStatus::kReady) {
    std::fprintf(stderr, "qv-display: %s\n", qvp::ui::Describe(status));
    return 1;
  }
  if (!options.mAddress.empty()) {
    interruption::Catch();
    return Live(options);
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
  PointAt(display, options);
  if (!options.mPng.empty() && !WritePng(display, options.mPng)) return 1;
  std::printf("%u frames shown\n", options.mFrames);
  display.Close();
  return 0;
}
