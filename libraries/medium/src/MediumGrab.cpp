// One grab of the medium grabber: two inner grabs into the caller's buffer with receive settings that
// lay each half where it belongs, joined by the worker thread.
#include <qvp/assert.h>

#include <initializer_list>

#include "DataReceiverSetting.h"
#include "QvGrabberMedium.h"
#include "QvMediumInternal.h"

namespace {

// Image-buffer grabs running on this thread: while the channel's grabbing thread runs, only the joined
// grabs it makes through them are taken.
thread_local unsigned int tImageGrabs = 0;
const char kBesideThread[] = "Cannot call Grab while worker thread is running";

// The receive engine's byte program operations.
constexpr uint32_t OPERATION_COPY = 0;
constexpr uint32_t OPERATION_SKIP_OUTPUT = 6;

// Bytes of one line of the medium image: "Pixel Depth" less "Pixel Shifting", rounded up to bytes.
uint32_t LineSize(const QvGrabber& aGrabber) {
  const uint32_t lShift =
      aGrabber.HasParameter(grabber_parameter::PIXEL_SHIFTING) ? aGrabber.GetPixelShifting() : 0;
  const uint32_t lBits = aGrabber.GetPixelDepth() > lShift ? aGrabber.GetPixelDepth() - lShift : 0;
  const uint32_t lBytes = lBits / 8 + (lBits % 8 != 0 ? 1 : 0);
  return aGrabber.GetSizeX() * lBytes;
}

// Copies aFirst output bytes and skips aSecond, or the other way round, over the whole output.
void SetProgram(DataReceiverSetting& aSetting, bool aCopyFirst, uint32_t aCount) {
  aSetting.mSequenceLength = 2;
  aSetting.mSequence[0] = {aCopyFirst ? OPERATION_COPY : OPERATION_SKIP_OUTPUT, aCount};
  aSetting.mSequence[1] = {aCopyFirst ? OPERATION_SKIP_OUTPUT : OPERATION_COPY, aCount};
}

}  // namespace

QvResult QvGrabberMedium::Grab(const QvChannel& aChannel, uint8_t* aBuffer, uint32_t aSize,
                               QvResultEvent* aEvent, DriverSharedMemory* aSharedMemory, uint32_t aFlags,
                               const DataReceiverSetting*) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aSize > 0);
  QV_ASSERT(aEvent != 0);
  QV_ASSERT(aSharedMemory != 0);
  // The halves are laid out by the caller's buffer: refused in every build rather than overrun.
  if (aBuffer == nullptr || aEvent == nullptr || aSharedMemory == nullptr) {
    if (aEvent != nullptr) aEvent->Signal(QV_RESULT_INVALID_ARGUMENT);
    return QV_FAIL(this, "Invalid argument", QV_RESULT_INVALID_ARGUMENT);
  }
  // A grab that does not start completes the caller's event with its failure at once, as a receive
  // that cannot start does: an image buffer's frame locked for it would otherwise never complete.
  auto Failed = [aEvent](QvResult aResult) {
    aEvent->Signal(aResult);
    return aResult;
  };
  if (aSize < 2 || aSize % 2 != 0)
    return Failed(QV_FAIL(this, "Buffer size must be even and at least 2", QV_RESULT_INVALID_ARGUMENT));
  if (!IsConnected()) return Failed(QV_FAIL(this, "Not connected", QV_RESULT_NOT_CONNECTED));
  // Beside the grabbing thread a grab would take the thread's images from both devices.
  if (tImageGrabs == 0 && IsGrabbing(aChannel))
    return Failed(QV_FAIL(this, kBesideThread, QV_RESULT_THREAD_ERROR));

  QvMediumInternal& lInternal = *mInternal;
  const uint8_t lSequence = ++lInternal.mSequence;
  const uint32_t lMode = GetParameterInt(MEDIUM_MODE);
  if (lMode > INTERLACED) return Failed(QV_RESULT_INTERNAL_ERROR);

  DataReceiverSetting lSettings[2];
  uint8_t* lBuffers[2] = {aBuffer, aBuffer};
  uint32_t lSizes[2] = {aSize, aSize};
  for (DataReceiverSetting& lSetting : lSettings) {
    lSetting.mSyncGroupId = GetParameterInt(SYNCHRONIZATION_GROUP) & 0xF;
    lSetting.mSyncSlotId = lSequence & 0xF;
    // The halves are queued one after the other: on a loaded machine the first one queued may have its
    // image whole before the other is there. It waits for it, so that the other half, whose device may
    // be past that image, names the image both then take instead of failing out of step.
    lSetting.mSyncMemberCount = 2;
  }
  if (lMode == HALF_FRAME) {
    lBuffers[1] = aBuffer + aSize / 2;
    lSizes[0] = lSizes[1] = aSize / 2;
  } else {
    const uint32_t lLineSize = LineSize(*this);
    const uint32_t lCount = lMode == HALF_LINE ? lLineSize / 2 : lLineSize;
    if (lCount == 0) return Failed(QV_FAIL(this, "Line size is 0", QV_RESULT_INVALID_ARGUMENT));
    SetProgram(lSettings[0], true, lCount);
    SetProgram(lSettings[1], false, lCount);
  }

  MediumWorkerThread& lWorker = lInternal.mWorker;
  MediumWorkItem* lItem = lWorker.GetFreeWorkItem();
  if (lItem == nullptr) return Failed(QV_FAIL(this, "Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY));
  aEvent->Reset();
  lItem->SetUserEvent(aEvent);
  lItem->SetUserSharedMemory(aSharedMemory);
  lItem->SetImageIDCheck(lInternal.mTwoBase == 0);
  lItem->SetSumReceived(lMode == HALF_FRAME);
  // The place among the outstanding grabs is taken before any device is asked, so that a started
  // half always has an item to complete.
  if (!lWorker.QueueWorkItem(lItem)) {
    lWorker.ReleaseWorkItem(lItem);
    return Failed(QV_FAIL(this, "Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY));
  }
  const uint32_t lFlags = aFlags | FLAG_NO_WAIT;
  for (unsigned int i : {1u, 0u}) {
    QvGrabber& lGrabber = GetGrabber(i);
    if (lGrabber.Grab(aChannel, lBuffers[i], lSizes[i], lItem->mEvents[i], &lItem->mSharedMemory[i], lFlags,
                      &lSettings[i]) == QV_RESULT_OK)
      continue;
    const QvResult lResult = SetErrorInfo(lGrabber);
    if (i == 0) {
      // The second half runs already: it ends aborted, and the item stays with the worker until it
      // did, without the caller.
      GetGrabber(1).AbortGrab(aChannel);
      lWorker.MarkDone(lItem, 1, true);
    } else {
      lWorker.MarkDone(lItem, 3, true);
    }
    return Failed(lResult);
  }
  if ((aFlags & FLAG_NO_WAIT) != 0) return QV_RESULT_OK;
  return aEvent->WaitUntilSignaled();
}

QvResult QvGrabberMedium::Grab(const QvChannel& aChannel, QvImageBuffer& aBuffer, uint32_t aFlags) {
  struct Scope {
    Scope() { ++tImageGrabs; }
    ~Scope() { --tImageGrabs; }
  } lScope;
  return QvGrabber::Grab(aChannel, aBuffer, aFlags);
}
