// QvPatternGenerator: the images of the simulated device. A thread fills frames after the engine's
// image registers (size, width, height, pixel format) with a ramp, moving gray bars or moving colour bars
// mosaicked in RGGB order (8-bit samples, or 12-bit samples in 16-bit words), writes the frame
// counter into the first four bytes so that a receiver can tell the frames apart, and sends one frame
// per trigger through the engine grabber, as a host's grab control asks; with a destination it streams
// to it without a host.
#pragma once

#include "QvThread.h"

class QvEngine;
class QvEngineGrabber;
struct QvPatternGeneratorInternal;

class QV_EXPORT QvPatternGenerator : public QvThread {
 public:
  enum Pattern { RAMP, BARS, BAYER };
  struct Settings {
    uint32_t mWidth = 640;
    uint32_t mHeight = 480;
    uint32_t mBytesPerPixel = 1;
    Pattern mPattern = RAMP;
    uint32_t mFramesPerSecond = 30;  // 0: as fast as the sender takes them
    // Non-zero: frames go here (address as in a socket address, port) without grab control.
    uint32_t mDestinationAddress = 0;
    unsigned short mDestinationPort = 0;
    // The data channel whose frames these are: from 1 on its number follows the frame counter.
    uint32_t mChannel = 0;
    // Added to every pattern byte after the frame counter, so that two devices send different images.
    uint8_t mPatternOffset = 0;
  };
  // Frames on their way at most at once: each has its own buffer.
  static constexpr uint32_t BUFFER_COUNT = 4;
  // How long one wait for a trigger lasts before the thread looks for a stop request.
  static constexpr uint32_t TRIGGER_WAIT_MS = 100;

  QvPatternGenerator(QvEngine& aEngine, QvEngineGrabber& aGrabber);
  // Stops the thread, then waits until the engine is done with every frame buffer (disconnecting the
  // engine ends its sends).
  ~QvPatternGenerator() override;

  // Gives the grabber the image size (the size of the frame buffers) and keeps the pattern, without
  // starting the thread: an owner applies them before its engine answers, then calls Start ().
  QvResult Prepare(const Settings& aSettings);
  // Starts the thread with the prepared settings; a state error when none are.
  QvResult Start();
  // Prepare, then Start.
  QvResult Start(const Settings& aSettings);
  // Stops the thread; frames already handed to the engine stay on their way.
  QvResult Stop();
  uint32_t GetFrameCount() const;

  // One frame of aSize bytes, aWidth pixels a row: the pattern, then the counter in bytes 0-3 and a
  // channel other than 0 in bytes 4-7, so that a receiver can tell the channels apart. BAYER
  // writes one 8-bit sample a pixel of one byte, else one little-endian 12-bit sample in the first two
  // bytes and zero in the others.
  static void FillFrame(uint8_t* aFrame, uint32_t aSize, uint32_t aWidth, uint32_t aBytesPerPixel,
                        Pattern aPattern, uint32_t aFrameCounter, uint32_t aChannel = 0,
                        uint8_t aPatternOffset = 0);

  QvResult Run() override;
  QvResult StopThread() override;

 private:
  QvPatternGeneratorInternal* mInternal;
};
