// QvPatternGenerator: the frame buffers with their events and status blocks, the patterns, and the
// thread that sends a frame per trigger (or per frame period towards a fixed destination).
#include "QvPatternGenerator.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include <qvp/clock.h>

#include "LittleEndian.h"
#include "QvDeviceRegisters.h"
#include "QvEngine.h"
#include "QvEngineGrabber.h"
#include "QvEngineSharedMemory.h"
#include "QvEvent.h"

namespace {

// A frame buffer, free when its event is signalled (the engine is done with it).
struct FrameBuffer {
  std::vector<uint8_t> mData;
  QvResultEvent mEvent{true, true};
  QvEngineSharedMemory mSharedMemory;
};

uint32_t BytesPerPixel(uint32_t aPixelFormat) {
  switch ((aPixelFormat >> 20) & 0xF) {
    case 4:
      return 2;
    case 6:
      return 3;
    case 8:
      return 4;
    default:
      return 1;
  }
}

// The colour bars, left to right, as red, green and blue on or off.
constexpr uint8_t kColourBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                       {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

// The sample of the RGGB mosaic at (aX, aY) in bar aBar: red on even lines' even pixels, blue on odd
// lines' odd pixels, green elsewhere.
uint8_t BayerSample(uint32_t aX, uint32_t aY, uint32_t aBar) {
  const uint32_t lColour = (aY & 1) == 0 ? ((aX & 1) == 0 ? 0 : 1) : ((aX & 1) == 0 ? 1 : 2);
  return kColourBars[aBar & 7][lColour] != 0 ? 0xE0 : 0x20;
}

// One pixel of aBytesPerPixel bytes (at most aRoom of them) holding aSample: the byte itself, or the
// sample widened to 12 bits in a little-endian word followed by zeros.
void PutBayerPixel(uint8_t* aPixel, uint32_t aBytesPerPixel, uint32_t aRoom, uint8_t aSample) {
  if (aBytesPerPixel == 1) {
    aPixel[0] = aSample;
    return;
  }
  const uint16_t lSample = uint16_t((aSample << 4) | (aSample >> 4));
  for (uint32_t k = 0; k < aBytesPerPixel && k < aRoom; ++k)
    aPixel[k] = k == 0 ? uint8_t(lSample & 0xFF) : k == 1 ? uint8_t(lSample >> 8) : 0;
}

// A wait after a failed send, so that a refusing engine does not make the thread spin.
constexpr uint32_t kFailurePauseMs = 10;
constexpr uint32_t kBufferWaitMs = 100;
// The largest frame the device makes: a host may write any image size, and each of the buffers grows
// to it.
constexpr uint32_t kLargestFrame = 64u << 20;

}  // namespace

struct QvPatternGeneratorInternal : public QvObject {
  QvPatternGeneratorInternal(QvEngine& aEngine, QvEngineGrabber& aGrabber)
      : mEngine(aEngine), mGrabber(aGrabber) {}
  QvEngine& mEngine;
  QvEngineGrabber& mGrabber;
  QvPatternGenerator::Settings mSettings;
  bool mPrepared = false;  // the frame buffers exist and the grabber has the image size
  std::unique_ptr<FrameBuffer> mBuffers[QvPatternGenerator::BUFFER_COUNT];
  QvEvent mStop{true, false};
  std::atomic<uint32_t> mFrameCount{0};
};

QvPatternGenerator::QvPatternGenerator(QvEngine& aEngine, QvEngineGrabber& aGrabber)
    : QvThread(NORMAL), mInternal(QV_NEW QvPatternGeneratorInternal(aEngine, aGrabber)) {
  if (mInternal == nullptr) throw std::bad_alloc();
}

QvPatternGenerator::~QvPatternGenerator() {
  Stop();
  // The engine reads the buffers until it signals their events.
  for (std::unique_ptr<FrameBuffer>& lBuffer : mInternal->mBuffers) {
    if (lBuffer) lBuffer->mEvent.QvSynchro::WaitUntilSignaled();
  }
  delete mInternal;
}

QvResult QvPatternGenerator::Prepare(const Settings& aSettings) {
  if (IsRunning()) return QV_FAIL(this, "The pattern generator is already running", QV_RESULT_STATE_ERROR);
  QvResult lResult =
      mInternal->mGrabber.SetImageSize(aSettings.mWidth, aSettings.mHeight, aSettings.mBytesPerPixel);
  if (lResult != QV_RESULT_OK) return SetErrorInfo(mInternal->mGrabber);
  // Buffers still on their way keep their memory: the sizes are only changed on free buffers.
  uint32_t lSize = aSettings.mWidth * aSettings.mHeight * aSettings.mBytesPerPixel;
  for (std::unique_ptr<FrameBuffer>& lBuffer : mInternal->mBuffers) {
    if (!lBuffer) lBuffer = std::make_unique<FrameBuffer>();
    lBuffer->mEvent.QvSynchro::WaitUntilSignaled();
    lBuffer->mData.assign(lSize, 0);
  }
  mInternal->mSettings = aSettings;
  mInternal->mPrepared = true;
  return QV_RESULT_OK;
}

QvResult QvPatternGenerator::Start() {
  if (IsRunning()) return QV_FAIL(this, "The pattern generator is already running", QV_RESULT_STATE_ERROR);
  if (!mInternal->mPrepared)
    return QV_FAIL(this, "The pattern generator has no image settings", QV_RESULT_STATE_ERROR);
  mInternal->mStop.Reset();
  return StartThread();
}

QvResult QvPatternGenerator::Start(const Settings& aSettings) {
  QvResult lResult = Prepare(aSettings);
  return lResult == QV_RESULT_OK ? Start() : lResult;
}

QvResult QvPatternGenerator::Stop() {
  if (!IsRunning()) return QV_RESULT_OK;
  StopThread();
  return WaitUntilSignaled();
}

QvResult QvPatternGenerator::StopThread() {
  QvResult lResult = QvThread::StopThread();
  mInternal->mStop.Signal();
  return lResult;
}

uint32_t QvPatternGenerator::GetFrameCount() const { return mInternal->mFrameCount; }

void QvPatternGenerator::FillFrame(uint8_t* aFrame, uint32_t aSize, uint32_t aWidth, uint32_t aBytesPerPixel,
                                   Pattern aPattern, uint32_t aFrameCounter, uint32_t aChannel,
                                   uint8_t aPatternOffset) {
  if (aWidth == 0) aWidth = 1;
  if (aBytesPerPixel == 0) aBytesPerPixel = 1;
  const uint32_t lBarWidth = aWidth >= 8 ? aWidth / 8 : 1;
  uint32_t lX = 0;
  uint32_t lY = 0;
  for (uint32_t i = 0; i < aSize; i += aBytesPerPixel) {
    uint8_t lValue;
    if (aPattern == BAYER) {
      // Moved by an even count of pixels, so that the mosaic keeps its phase.
      PutBayerPixel(aFrame + i, aBytesPerPixel, aSize - i,
                    BayerSample(lX, lY, (lX + aFrameCounter * 4) / lBarWidth));
      if (++lX == aWidth) {
        lX = 0;
        ++lY;
      }
      continue;
    }
    if (aPattern == BARS) {
      // Eight bars that move four pixels to the left with each frame.
      lValue = (((lX + aFrameCounter * 4) / lBarWidth) & 1) != 0 ? 0xE0 : 0x20;
    } else {
      lValue = uint8_t(lX + lY);
    }
    for (uint32_t k = 0; k < aBytesPerPixel && i + k < aSize; ++k) aFrame[i + k] = lValue;
    if (++lX == aWidth) {
      lX = 0;
      ++lY;
    }
  }
  for (uint32_t i = 4; i < aSize && aPatternOffset != 0; ++i) aFrame[i] = uint8_t(aFrame[i] + aPatternOffset);
  if (aSize >= 4) PutLE32(aFrame, aFrameCounter);
  if (aChannel != 0 && aSize >= 8) PutLE32(aFrame + 4, aChannel);
}

QvResult QvPatternGenerator::Run() {
  const Settings& lSettings = mInternal->mSettings;
  QvEngine& lEngine = mInternal->mEngine;
  QvEngineGrabber& lGrabber = mInternal->mGrabber;
  const bool lStream = lSettings.mDestinationAddress != 0;
  const int64_t lPeriod = lSettings.mFramesPerSecond > 0 ? 10000000 / lSettings.mFramesPerSecond : 0;
  // When the last frame was made: a triggered frame is made once its trigger came.
  int64_t lMadeAt = 0;
  // A frame from the registers as they are now: aSize bytes (at most the buffer's) of the pattern.
  const auto lMake = [&](FrameBuffer& aBuffer, uint32_t aSize, uint32_t aCounter) {
    uint32_t lWidth = 0, lFormat = 0;
    lEngine.ReadRegister(REGISTER_WIDTH, &lWidth);
    // The register's high half is the host's horizontal offset: the width is the low half.
    lWidth &= 0xFFFF;
    lEngine.ReadRegister(REGISTER_PIXEL_FORMAT, &lFormat);
    const uint32_t lFill = aSize < aBuffer.mData.size() ? aSize : uint32_t(aBuffer.mData.size());
    FillFrame(aBuffer.mData.data(), lFill, lWidth, BytesPerPixel(lFormat), lSettings.mPattern, aCounter,
              lSettings.mChannel, lSettings.mPatternOffset);
    aBuffer.mSharedMemory.Reset();
    lMadeAt = qvp::Now100ns();
    return lFill;
  };
  int64_t lNextFrame = qvp::Now100ns();
  uint32_t lSlot = 0;
  // A frame sent on a trigger is made once the trigger came (into the slot's buffer, with the count
  // of frames sent so far): the host may change the image registers while the send waits for it, and
  // the frame must show them as they are then.
  if (!lStream) {
    lGrabber.SetBeforeSend(
        [&](uint32_t aSize) { lMake(*mInternal->mBuffers[lSlot], aSize, mInternal->mFrameCount); });
    // The device sends the image size the host wrote, as a frame grabber takes the window it is told:
    // the slot's buffer, free while its send runs, grows to it.
    lGrabber.SetGrowBuffer([&](uint32_t aSize) -> const void* {
      if (aSize > kLargestFrame) return nullptr;
      std::vector<uint8_t>& lData = mInternal->mBuffers[lSlot]->mData;
      if (lData.size() < aSize) lData.resize(aSize, 0);
      return lData.data();
    });
  }
  while (!IsStopping()) {
    FrameBuffer& lBuffer = *mInternal->mBuffers[lSlot];
    // The frame period, and the buffer's previous send.
    int64_t lEarly = lNextFrame - qvp::Now100ns();
    if (lEarly > 0 && mInternal->mStop.WaitUntilSignaled(uint32_t((lEarly + 9999) / 10000)) == QV_RESULT_OK)
      break;
    if (lBuffer.mEvent.QvSynchro::WaitUntilSignaled(kBufferWaitMs) != QV_RESULT_OK) continue;

    const uint32_t lCounter = mInternal->mFrameCount;
    lMadeAt = 0;
    QvResult lResult;
    if (lStream) {
      uint32_t lSize = 0;
      lEngine.ReadRegister(REGISTER_IMAGE_SIZE, &lSize);
      const uint32_t lFill = lMake(lBuffer, lSize, lCounter);
      lResult = lEngine.SendData(lBuffer.mData.data(), lFill, lSettings.mDestinationAddress,
                                 lSettings.mDestinationPort, &lBuffer.mEvent, &lBuffer.mSharedMemory, false);
    } else {
      lResult = lGrabber.SendData(lBuffer.mData.data(), TRIGGER_WAIT_MS, &lBuffer.mEvent,
                                  &lBuffer.mSharedMemory, false);
      if (lResult == QV_RESULT_TIMEOUT) continue;  // no trigger yet
    }
    if (lResult != QV_RESULT_OK) {
      if (mInternal->mStop.WaitUntilSignaled(kFailurePauseMs) == QV_RESULT_OK) break;
      continue;
    }
    mInternal->mFrameCount = lCounter + 1;
    lSlot = (lSlot + 1) % BUFFER_COUNT;
    // A frame that went more than a period late, as the first one after a long wait for the host's start,
    // begins the pace anew: the next one follows a period after it, not at once.
    const int64_t lBegan = lMadeAt != 0 ? lMadeAt : qvp::Now100ns();
    lNextFrame = (lBegan - lNextFrame >= lPeriod ? lBegan : lNextFrame) + lPeriod;
  }
  if (!lStream) {
    lGrabber.SetBeforeSend({});
    lGrabber.SetGrowBuffer({});
  }
  return QV_RESULT_OK;
}
