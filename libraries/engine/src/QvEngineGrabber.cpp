// QvEngineGrabber: image registers, the grab-control action and its trigger semaphore, the send of
// one image per trigger; the flat interface.
#include "QvEngineGrabber.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngine.h"
#include "QvEngineSharedMemory.h"
#include "QvEvent.h"
#include "QvSemaphore.h"

namespace {

constexpr uint32_t kTriggerMaximum = 255;
constexpr uint32_t kGrabControlSize = HDR_SIZE + 4;
constexpr uint32_t kResetWidth = 640;
constexpr uint32_t kResetHeight = 480;
constexpr uint32_t kResetBytesPerPixel = 1;
// Recording mode (bits 12-13 of the grab-control word): 1 keeps the images, 2 sends the kept ones.
constexpr uint32_t kRecordingShift = 12;
constexpr uint32_t kRecordingKeep = 1;
constexpr uint32_t kRecordingSendKept = 2;
// The device's memory holds a few images; the oldest goes for a new one.
constexpr size_t kRecordedMaximum = 8;
// Images sent from the memory stay alive while the engine may still send them.
constexpr size_t kSentKeptMaximum = 8;

// Pixel width code of the pixel format register (bits 20-23), by bits per pixel.
uint32_t PixelWidthCode(uint32_t aBitsPerPixel) {
  switch (aBitsPerPixel) {
    case 8:
      return 0;
    case 10:
      return 1;
    case 12:
      return 2;
    case 14:
      return 3;
    case 16:
      return 4;
    case 20:
      return 5;
    case 24:
      return 6;
    case 30:
      return 7;
    case 32:
      return 8;
    default:
      return 0;
  }
}

// Destination address and port are kept in one word, so that a send never takes the address of one
// grab-control action and the port of another.
uint64_t PackDestination(uint32_t aAddress, unsigned short aPort) {
  return (uint64_t(aAddress) << 16) | aPort;
}

}  // namespace

// Written by the engine's receive thread (grab-control actions, module reset) and read by the
// application's sending thread: every word is atomic.
struct QvEngineGrabberInternal : public QvObject {
  std::atomic<uint64_t> mDestination{0};
  std::atomic<uint32_t> mGrabControl{0};
  std::atomic<uint32_t> mLastWord{0};
  std::atomic<uint32_t> mChannel{0};
  // A pending trigger wakes the sending thread through the semaphore and carries the word that
  // released it (mArmMutex): an image is kept or read back by the word in force when its trigger
  // came, not by a word that arrived while the send was on its way.
  QvSemaphore mTrigger{0, kTriggerMaximum};
  std::deque<uint32_t> mTriggerWords;
  // The image buffer size of the last SetImageSize; before any, the module reset's image.
  std::atomic<uint32_t> mBufferSize{kResetWidth * kResetHeight * kResetBytesPerPixel};
  // Signalled while sending is on.
  QvEvent mSending{true, true};
  mutable std::mutex mLogMutex;
  std::vector<uint32_t> mLog;
  // The recorded images, oldest first, and the last ones sent from there (only the sending thread).
  std::deque<std::vector<unsigned char>> mRecorded;
  std::deque<std::vector<unsigned char>> mSentRecorded;
  std::function<void(uint32_t)> mBeforeSend;
  std::function<const void*(uint32_t)> mGrowBuffer;
  // Held while a send arms the stream's next image and while a word that ends the stream clears the
  // triggers: a send that saw the stream running just before the stop came must not leave a trigger
  // behind, which would send an image nobody asked for.
  std::mutex mArmMutex;
};

namespace {

uint32_t RecordingMode(uint32_t aWord) { return (aWord >> kRecordingShift) & 3; }

// A trigger with the word that released it; false past the maximum of pending triggers.
bool ReleaseTrigger(QvEngineGrabberInternal& aInternal, uint32_t aWord) {
  if (aInternal.mTriggerWords.size() >= kTriggerMaximum) return false;
  aInternal.mTriggerWords.push_back(aWord);
  aInternal.mTrigger.Release(1);
  return true;
}

// In continuous mode every image sent (or kept) arms the next.
void ArmNext(QvEngineGrabberInternal& aInternal) {
  std::lock_guard<std::mutex> lLock(aInternal.mArmMutex);
  const uint32_t lWord = aInternal.mGrabControl;
  if ((lWord & QvEngineGrabber::GRAB_CONTINUOUS) != 0) ReleaseTrigger(aInternal, lWord);
}

// Keeps the image in the device's memory instead of sending it.
void KeepRecorded(QvEngineGrabberInternal& aInternal, const void* aBuffer, uint32_t aSize) {
  const unsigned char* lBytes = static_cast<const unsigned char*>(aBuffer);
  aInternal.mRecorded.emplace_back(lBytes, lBytes + aSize);
  if (aInternal.mRecorded.size() > kRecordedMaximum) aInternal.mRecorded.pop_front();
}

// The oldest kept image, to be sent in place of the new one; null when none is left.
const void* TakeRecorded(QvEngineGrabberInternal& aInternal, uint32_t* aSize) {
  if (aInternal.mRecorded.empty()) return nullptr;
  aInternal.mSentRecorded.push_back(std::move(aInternal.mRecorded.front()));
  aInternal.mRecorded.pop_front();
  if (aInternal.mSentRecorded.size() > kSentKeptMaximum) aInternal.mSentRecorded.pop_front();
  *aSize = uint32_t(aInternal.mSentRecorded.back().size());
  return aInternal.mSentRecorded.back().data();
}

}  // namespace

QvEngineGrabber::QvEngineGrabber() : mInternal(QV_NEW QvEngineGrabberInternal()) {}

QvEngineGrabber::~QvEngineGrabber() {
  // Disconnected first, so that the engine's receive thread no longer reaches the record.
  if (mEngine != nullptr) Disconnect();
  delete mInternal;
  mInternal = nullptr;
}

bool QvEngineGrabber::IsValid() const { return mInternal != nullptr && QvEngineExtension::IsValid(); }

QvResult QvEngineGrabber::Connect(QvEngine* aEngine) {
  if (aEngine == nullptr) return QV_FAIL(this, "aEngine parameter is not valid!", QV_RESULT_INVALID_ARGUMENT);
  return Connect(*aEngine);
}

QvResult QvEngineGrabber::Connect(QvEngine& aEngine) {
  QvResult lResult = QvEngineExtension::Connect(&aEngine);
  if (lResult == QV_RESULT_OK) OnModuleReset();
  return lResult;
}

void QvEngineGrabber::OnModuleReset() { WriteImageRegisters(kResetWidth, kResetHeight, kResetBytesPerPixel); }

QvResult QvEngineGrabber::SetImageSize(uint32_t aWidth, uint32_t aHeight, uint32_t aBytesPerPixel) {
  QV_ASSERT(mInternal != 0);
  QvResult lResult = WriteImageRegisters(aWidth, aHeight, aBytesPerPixel);
  if (lResult == QV_RESULT_OK) mInternal->mBufferSize = aWidth * aHeight * aBytesPerPixel;
  return lResult;
}

QvResult QvEngineGrabber::WriteImageRegisters(uint32_t aWidth, uint32_t aHeight, uint32_t aBytesPerPixel) {
  QV_ASSERT(mEngine != 0);
  if (mEngine == nullptr)
    return QV_FAIL(this, "The grabber is not connected to an engine", QV_RESULT_NOT_CONNECTED);
  // Computed wide: a product past 32 bits would otherwise wrap to a small, valid-looking size.
  uint64_t lSize = uint64_t(aWidth) * aHeight * aBytesPerPixel;
  if (lSize == 0 || lSize % 32 != 0 || lSize > 0xFFFFFFFFu) {
    return QV_FAIL(this, "Invalid image size", QV_RESULT_INVALID_ARGUMENT);
  }
  // Five bytes per pixel or more are outside the table: code 0.
  uint32_t lFormat = aBytesPerPixel <= 4 ? PixelWidthCode(aBytesPerPixel * 8) << 20 : 0;
  const uint32_t kWrites[4][2] = {{REGISTER_IMAGE_SIZE, uint32_t(lSize)},
                                  {REGISTER_WIDTH, aWidth & 0xFFFF},
                                  {REGISTER_HEIGHT, aHeight & 0xFFFF},
                                  {REGISTER_PIXEL_FORMAT, lFormat}};
  for (const auto& lWrite : kWrites) {
    QvResult lResult = mEngine->WriteRegister(lWrite[0], lWrite[1]);
    if (lResult != QV_RESULT_OK) {
      SetErrorInfo(*mEngine);
      return lResult;
    }
  }
  return QV_RESULT_OK;
}

void QvEngineGrabber::OnUnknownAction(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                      unsigned short aPort) {
  QV_ASSERT(aData != 0);
  QV_ASSERT(aDataSize >= (10 + (0)));
  if (mInternal->mChannel == 0) TakeGrabControl(aData, aDataSize, aAddress, aPort);
}

void QvEngineGrabber::OnChannelAction(uint32_t aChannel, const unsigned char* aData, uint32_t aDataSize,
                                      uint32_t aAddress, unsigned short aPort) {
  if (aChannel != 0 && aChannel == mInternal->mChannel) TakeGrabControl(aData, aDataSize, aAddress, aPort);
}

void QvEngineGrabber::SetChannel(uint32_t aChannel) { mInternal->mChannel = aChannel; }
uint32_t QvEngineGrabber::GetChannel() const { return mInternal->mChannel; }
uint32_t QvEngineGrabber::GetGrabControlRegister() const { return mInternal->mLastWord; }

void QvEngineGrabber::TakeGrabControl(const unsigned char* aData, uint32_t aDataSize, uint32_t aAddress,
                                      unsigned short aPort) {
  // The word follows the header: a shorter action carries none and is not read past its end.
  if (aData == nullptr || aDataSize < kGrabControlSize || GetLE16(aData + 6) != ACTION_GRAB_CONTROL) return;
  uint32_t lWord = GetLE32(aData + HDR_SIZE);
  mInternal->mDestination = PackDestination(aAddress, aPort);
  mInternal->mGrabControl = lWord;
  mInternal->mLastWord = lWord;
  // Kept at the channel's own address, where a host that looks at who has the stream reads it.
  if (mEngine != nullptr)
    mEngine->WriteRegister(uint32_t(REGISTER_GRAB_CONTROL) | mInternal->mChannel << 16, lWord);
  {
    std::lock_guard<std::mutex> lLock(mInternal->mLogMutex);
    mInternal->mLog.push_back(lWord);
  }
  if (!GrabControlAsksForImages(lWord)) {
    // The word is in force before the triggers go: a send that arms the next image after the clear
    // sees the stream ended, one that armed it before has its trigger taken.
    ClearTrigger();
    return;
  }
  // Releases past the maximum of 255 are lost.
  uint32_t lCount = (lWord & GRAB_CONTINUOUS) != 0 ? 1 : (lWord & GRAB_CONTROL_IMAGE_COUNT_MASK);
  std::lock_guard<std::mutex> lArm(mInternal->mArmMutex);
  for (uint32_t i = 0; i < lCount; ++i) {
    if (!ReleaseTrigger(*mInternal, lWord)) break;
  }
}

void QvEngineGrabber::ClearTrigger() {
  QV_ASSERT(mInternal != 0);
  std::lock_guard<std::mutex> lArm(mInternal->mArmMutex);
  // Zero-time waits take what is there without waiting on the clock.
  while (mInternal->mTrigger.WaitUntilSignaled(0u) == QV_RESULT_OK) {
  }
  mInternal->mTriggerWords.clear();
  mInternal->mGrabControl.fetch_and(~GRAB_CONTINUOUS);
}

QvResult QvEngineGrabber::SendData(const void* aBuffer, uint32_t aTimeout, QvResultEvent* aEvent,
                                   QvEngineSharedMemory* aSharedMemory, bool aConcurrent) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aEvent != 0);
  if (aEvent == nullptr) return QV_FAIL(this, "No event", QV_RESULT_INVALID_ARGUMENT);
  if (aBuffer == nullptr) {
    aEvent->Signal(QV_RESULT_INVALID_ARGUMENT);
    return QV_FAIL(this, "No image buffer", QV_RESULT_INVALID_ARGUMENT);
  }
  if (mEngine == nullptr) {
    aEvent->Signal(QV_RESULT_NOT_CONNECTED);
    return QV_FAIL(this, "The grabber is not connected to an engine", QV_RESULT_NOT_CONNECTED);
  }
  QvSynchro* lWaited = &mInternal->mSending;
  QvResult lResult = mInternal->mSending.WaitUntilSignaled(aTimeout);
  if (lResult == QV_RESULT_OK) {
    lWaited = &mInternal->mTrigger;
    lResult = mInternal->mTrigger.WaitUntilSignaled(aTimeout);
  }
  if (lResult != QV_RESULT_OK) {
    aEvent->Signal(lResult);
    SetErrorInfo(*lWaited);
    return lResult;
  }
  uint32_t lWord = 0;
  {
    std::lock_guard<std::mutex> lArm(mInternal->mArmMutex);
    // Cleared by a word that ended the stream after this send took the semaphore: no trigger left.
    if (mInternal->mTriggerWords.empty()) {
      aEvent->Signal(QV_RESULT_TIMEOUT);
      return QV_FAIL(this, "The trigger was cleared", QV_RESULT_TIMEOUT);
    }
    lWord = mInternal->mTriggerWords.front();
    if (!mInternal->mSending.IsSignaled()) {
      // Switched off while this send waited for its trigger: the trigger stays for later.
      mInternal->mTrigger.Release(1);
      aEvent->Signal(QV_RESULT_TIMEOUT);
      return QV_FAIL(this, "Sending is switched off", QV_RESULT_TIMEOUT);
    }
    mInternal->mTriggerWords.pop_front();
  }
  uint32_t lSize = 0;
  lResult = mEngine->ReadRegister(REGISTER_IMAGE_SIZE, &lSize);
  if (lResult != QV_RESULT_OK) {
    aEvent->Signal(lResult);
    SetErrorInfo(*mEngine);
    return lResult;
  }
  // Register 12 is writable by any peer: never more than the buffer holds.
  // A buffer grown for this send holds its size; the others keep the size they were given.
  uint32_t lCapacity = mInternal->mBufferSize;
  if (lSize > lCapacity && mInternal->mGrowBuffer) {
    if (const void* lGrown = mInternal->mGrowBuffer(lSize); lGrown != nullptr) {
      aBuffer = lGrown;
      lCapacity = lSize;
    }
  }
  if (lSize > lCapacity) {
    ClearTrigger();
    aEvent->Signal(QV_RESULT_INVALID_ARGUMENT);
    return QV_FAIL(this, "The image size register exceeds the image buffer", QV_RESULT_INVALID_ARGUMENT);
  }
  const uint32_t lRecording = RecordingMode(lWord);
  if (lRecording != kRecordingSendKept && mInternal->mBeforeSend) mInternal->mBeforeSend(lSize);
  if (lRecording == kRecordingKeep) {
    KeepRecorded(*mInternal, aBuffer, lSize);
    aEvent->Signal(QV_RESULT_OK);
    ArmNext(*mInternal);
    return QV_RESULT_OK;
  }
  if (lRecording == kRecordingSendKept) {
    aBuffer = TakeRecorded(*mInternal, &lSize);
    if (aBuffer == nullptr) {
      // The memory is empty: the read-back ends here.
      ClearTrigger();
      aEvent->Signal(QV_RESULT_TIMEOUT);
      return QV_FAIL(this, "No recorded image left", QV_RESULT_TIMEOUT);
    }
  }
  uint64_t lDestination = mInternal->mDestination;
  lResult =
      mEngine->SendChannelData(mInternal->mChannel, aBuffer, lSize, uint32_t(lDestination >> 16),
                               (unsigned short)(lDestination & 0xFFFF), aEvent, aSharedMemory, aConcurrent);
  if (lResult != QV_RESULT_OK) {
    ClearTrigger();
    return lResult;
  }
  ArmNext(*mInternal);
  return QV_RESULT_OK;
}

void QvEngineGrabber::SetBeforeSend(std::function<void(uint32_t aSize)> aHook) {
  mInternal->mBeforeSend = std::move(aHook);
}

void QvEngineGrabber::SetGrowBuffer(std::function<const void*(uint32_t aSize)> aHook) {
  mInternal->mGrowBuffer = std::move(aHook);
}

void QvEngineGrabber::SetSending(bool aSending) {
  if (aSending)
    mInternal->mSending.Signal();
  else
    mInternal->mSending.Reset();
}

bool QvEngineGrabber::IsSending() const { return mInternal->mSending.IsSignaled(); }

std::vector<uint32_t> QvEngineGrabber::GetGrabControlLog() const {
  std::lock_guard<std::mutex> lLock(mInternal->mLogMutex);
  return mInternal->mLog;
}

void QvEngineGrabber::ClearGrabControlLog() {
  std::lock_guard<std::mutex> lLock(mInternal->mLogMutex);
  mInternal->mLog.clear();
}

QvEngineGrabber* QvEngineGrabber_Init() noexcept {
  return QvFlatGuard<QvEngineGrabber*>(nullptr, [] { return new QvEngineGrabber(); });
}

QvResult QvEngineGrabber_SetImageSize(QvEngineGrabber* aHandle, uint32_t aWidth, uint32_t aHeight,
                                      uint32_t aBytesPerPixel) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION,
                               [&] { return aHandle->SetImageSize(aWidth, aHeight, aBytesPerPixel); });
}

QvResult QvEngineGrabber_Connect(QvEngineGrabber* aHandle, QvEngine* aEngine) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aHandle->Connect(aEngine); });
}

void QvEngineGrabber_ClearTrigger(QvEngineGrabber* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return;
  QvFlatGuard<int>(0, [&] {
    aHandle->ClearTrigger();
    return 0;
  });
}

QvResult QvEngineGrabber_SendData(QvEngineGrabber* aHandle, const void* aBuffer, uint32_t aTimeout,
                                  QvResultEvent* aEvent, QvEngineSharedMemory* aSharedMemory,
                                  bool aConcurrent) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] {
    return aHandle->SendData(aBuffer, aTimeout, aEvent, aSharedMemory, aConcurrent);
  });
}
