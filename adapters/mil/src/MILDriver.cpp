/*
 * Runs one digitizer: connects a grabber and its camera, grabs single frames or a continuous run,
 * and copies frames into an image buffer of the imaging package. In a run, AcquisitionThread keeps
 * grabs queued at the device and passes completed buffers as jobs to ProcessingThread, which
 * converts and puts them and hands the buffers back to the free list. A single grab does the same
 * work on the caller's thread with the first buffer. Connect has to succeed before grabbing, and
 * mRunGate keeps grabs, starts and halts apart. Hooks run on the raising thread, or on HookThread
 * when posted.
 */
#include "MILDriver.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "QvCameraRegistry.h"
#include "QvDevice.h"
#include "QvMilHost.h"
#include "QvPixelTypeFactory.h"
#include "QvSynchro.h"

namespace {

// Serial port 1 of the device: the port the camera sits behind.
constexpr uint32_t kSerialPort = QV_DEVICE_PORT_SERIAL_0;
// Identifier bits of the pixel types.
constexpr int64_t kGrayscaleBit = PIXEL_TYPE_GRAYSCALE;
constexpr int64_t kInterlacedBit = PIXEL_TYPE_INTERLACED;
constexpr int64_t kPackedBit = PIXEL_TYPE_PACKED;
constexpr int64_t kPlanarRGB24 = RGB_24 | PIXEL_TYPE_PLANAR;
constexpr int64_t kGrayscale16 = GRAYSCALE_16;
// How long a queued grab may take to complete before clearing the queue aborts it.
constexpr uint32_t kGiveUpMs = 100;
// How long the processing thread waits for a job before it looks for a stop request.
constexpr uint32_t kJobWaitMs = 100;

// The entry's address texts: empty, or "[]" as a configuration holds for no address, count as none.
bool HasText(const QvConfig& aConfig, uint32_t aID) {
  QvString lText;
  if (aConfig.GetParameter(aID, lText) != QV_RESULT_OK) return false;
  return !lText.empty() && !(lText == "[]");
}

// Rounds up, so a partial last pixel still counts; aDivisor must not be 0.
uint32_t CeilDiv(uint32_t aValue, uint32_t aDivisor) { return (aValue + aDivisor - 1) / aDivisor; }

}  // namespace

uint32_t MilConnectFlags(const QvConfig& aConfig) {
  return HasText(aConfig, 11) && HasText(aConfig, 10) ? QvDevice::FLAG_SET_IP_ON_CONNECT : 0;
}

bool MilWantsBoxes() {
  // Starts at 1, no boxes, because an inquiry for a setting the package does not know leaves the
  // value alone.
  int32_t lValue = 1;
  QvMilHost_Inquire(QV_MIL_HOST_MESSAGE_BOXES, &lValue);
  return lValue != 1;
}

int32_t ShowMilWarning(const char* aText, int32_t aCode) {
  // A library inside another program opens no window: the warning is one line of standard error.
  if (MilWantsBoxes()) {
    fprintf(stderr, "Halvik MIL Digitizer: %s\n", aText);
    fflush(stderr);
  }
  return aCode;
}

// ---------------------------------------------------------------------------------------------------
// HookThread

HookThread::HookThread(MILDriver& aOwner) : QvThread(NORMAL), mOwner(aOwner) {}

HookThread::~HookThread() {
  if (IsRunning()) StopThread();
}

QvResult HookThread::StopThread() {
  const QvResult lResult = QvThread::StopThread();
  mStop.Signal();
  WaitUntilSignaled();
  return lResult;
}

QvResult HookThread::Run() {
  QvSynchro::Vector lWait;
  lWait.AddSynchro(mStop);
  lWait.AddSynchro(mPosted);
  for (;;) {
    const QvResult lWhich = QvSynchro::WaitUntilSignaled(lWait, false);
    // Position 0 is the stop and 1 a post. Anything but a post, a failed wait included, ends the
    // loop, and types still queued are then not called.
    if (lWhich != QvSynchro::OBJECT_0 + 1) break;
    int32_t lType = 0;
    {
      QvGateLock lLock(mGate);
      if (mTypes.empty()) continue;
      lType = mTypes.front();
      mTypes.pop_front();
    }
    mOwner.CallHook(lType);
  }
  return QV_RESULT_OK;
}

void HookThread::Post(int32_t aType) {
  {
    QvGateLock lLock(mGate);
    mTypes.push_back(aType);
  }
  // Released after the push, one count for each type, so a woken thread finds its type in the
  // list.
  mPosted.Release(1);
}

// ---------------------------------------------------------------------------------------------------
// AcquisitionThread

AcquisitionThread::AcquisitionThread(MILDriver& aOwner, const QvConfig& aConfig, QvCameraInterface& aCamera,
                                     const QvChannel& aChannel, const std::vector<QvSimpleBuffer*>& aBuffers)
    : QvThread(NORMAL),
      mOwner(aOwner),
      mCamera(aCamera),
      mChannel(aChannel),
      mBuffers(aBuffers),
      mJobs(0, uint32_t(aBuffers.size())) {
  // The configuration the digitizer was connected with, its entry current: a reconnection goes to the
  // same device.
  QvConfig::Copy(aConfig, mConfig);
  uint32_t lCount = 0;
  mConfig.GetParameter(ENTRY_DEVICE_COUNT, lCount);
  QV_ASSERT(lCount > 0);
  QV_ASSERT(mBuffers.size() > 0);
}

AcquisitionThread::~AcquisitionThread() {
  if (IsRunning()) StopThread();
}

uint32_t AcquisitionThread::OnInterrupt(void* aContext, uint32_t) {
  return static_cast<AcquisitionThread*>(aContext)->mInterrupt.Signal();
}

QvResult AcquisitionThread::StartThread() {
  // A stop signal left over from an earlier run could otherwise end the new one at its first wait.
  mStopEvent.Reset();
  // The run grabs from the channel selected now.
  mChannel = mOwner.GetChannel();
  mFirstImage = true;
  Grabber().GetDevice().RegisterCallback(1, &AcquisitionThread::OnInterrupt, this);
  return QvThread::StartThread();
}

QvResult AcquisitionThread::StopThread() {
  const QvResult lResult = QvThread::StopThread();
  mStopEvent.Signal();
  WaitUntilSignaled();
  // Taken back only after the thread has ended: the device holds a pointer to this object, which
  // may be destroyed next.
  Grabber().GetDevice().RegisterCallback(1, nullptr, nullptr);
  return lResult;
}

bool AcquisitionThread::QueueGrab() {
  QV_ASSERT(mQueuedBuffers.size() < QUEUE_DEPTH);
  QvSimpleBuffer* lBuffer = nullptr;
  {
    QvGateLock lLock(mFreeGate);
    // ReclaimJobs locks mFreeGate a second time from here, so the gate must let its owner enter
    // again. With mDropUnprocessed set, frames still waiting for processing are given up to keep
    // grabbing; otherwise the grab has to wait until a buffer is released.
    if (mFree.empty() && !(mDropUnprocessed && ReclaimJobs())) {
      // On failure Run puts the slot back and soon comes here again; the pause keeps that retry
      // from spinning.
      QvThread::Sleep(1);
      return false;
    }
    lBuffer = mFree.front();
    mFree.pop_front();
  }
  // After a failed frame the stream is restarted and the grabs still queued are cleared before the
  // next one. lBuffer is in no list at this point, so ClearQueue does not touch it.
  if (mBadImage) {
    mBadImage = false;
    Grabber().StopContinuous(mChannel);
    Grabber().StartContinuous(mChannel, false, 0);
    ClearQueue();
  }
  if (!Grabber().IsConnected()) {
    mResetNeeded.Signal();
    ReleaseJob(lBuffer);
    return false;
  }
  if (Grabber().Grab(mChannel, *lBuffer, QvGrabber::FLAG_NO_WAIT) != QV_RESULT_OK) {
    ReleaseJob(lBuffer);
    return false;
  }
  mOwner.RaisePending();
  mOwner.TriggerHook(QV_MDIG_HOOK_GRAB_QUEUED, false);
  mQueuedBuffers.push_back(lBuffer);
  return true;
}

QvResult AcquisitionThread::Run() {
  QvPerfMonitor& lMonitor = Grabber().GetPerformanceMonitor(mChannel);
  Grabber().StartContinuous(mChannel, false, 0);
  {
    QvGateLock lLock(mFreeGate);
    mFree.clear();
    // Every buffer is entered as free, which holds only if no thread still uses one.
    // GrabContinuous therefore waits for the earlier processing thread first; otherwise a buffer
    // could end up listed twice.
    for (QvSimpleBuffer* lBuffer : mBuffers) {
      lBuffer->GetCompletionEvent().Reset();
      mFree.push_back(lBuffer);
    }
  }
  SetPriority(TIME_CRITICAL);

  bool lStop = false;
  while (!lStop) {
    QV_ASSERT(mQueuedBuffers.size() <= QUEUE_DEPTH);
    // The positions decide the branches below: 0 stop, 1 reset, 2 free queue slot, 3 interrupt,
    // and from 4 on the queued buffers in queue order.
    QvSynchro::Vector lWait;
    lWait.AddSynchro(mStopEvent);
    lWait.AddSynchro(mResetNeeded);
    lWait.AddSynchro(mQueueSlots);
    lWait.AddSynchro(mInterrupt);
    for (QvSimpleBuffer* lBuffer : mQueuedBuffers) lWait.AddSynchro(lBuffer->GetCompletionEvent());
    for (size_t i = mQueuedBuffers.size(); i < QUEUE_DEPTH; ++i) lWait.AddSynchro(mNever);
    const QvResult lWhich = QvSynchro::WaitUntilSignaled(lWait, false);
    const uint32_t lEntry = lWhich - QvSynchro::OBJECT_0;
    // With three grabs queued, entry 6 is in range (6 < 7) and means the third buffer, at 6 - 4 =
    // 2; entry 7 would be padding and falls through to the last branch.
    if (lWhich >= QvSynchro::OBJECT_0 + 4 && lEntry < 4 + mQueuedBuffers.size()) {
      mOwner.LowerPending();
      if (mFirstImage) {
        mFirstImage = false;
        mOwner.TriggerHook(QV_MDIG_HOOK_GRAB_START, false);
      }
      mOwner.TriggerHook(QV_MDIG_HOOK_FRAME_END, false);
      auto lAt = mQueuedBuffers.begin();
      std::advance(lAt, lEntry - 4);
      QvSimpleBuffer* lBuffer = *lAt;
      mQueuedBuffers.erase(lAt);
      const QvResult lResult = lBuffer->GetCompletionEvent().GetResult();
      mBadImage = lResult != QV_RESULT_OK;
      lMonitor.AddImage(lResult == QV_RESULT_OK);
      // The completed grab's slot passes straight to the next grab and is released only if none
      // could be queued. Queueing comes before PushJob, so the device gets its next buffer first
      // and ReclaimJobs cannot take back the frame just completed.
      if (!QueueGrab()) mQueueSlots.Release(1);
      // Failed frames are pushed too: GetJob reports their result, and the processing thread
      // counts them as bad and releases the buffer.
      PushJob(lBuffer);
    } else if (lWhich == QvSynchro::OBJECT_0) {
      lStop = true;
    } else if (lWhich == QvSynchro::OBJECT_0 + 2) {
      if (!QueueGrab()) mQueueSlots.Release(1);
    } else if (lWhich == QvSynchro::OBJECT_0 + 1) {
      printf("Device Reset Required!\n");
      if (ResetDevice() != QV_RESULT_OK) printf("ERROR: Could not reset the Corvel!\n");
      printf("Clearing the queue buffers\n");
      fflush(stdout);
      ClearQueue();
    } else if (lWhich == QvSynchro::OBJECT_0 + 3) {
      // The interrupt only wakes the loop.
    } else {
      QV_ASSERT(false);
      lStop = true;
    }
  }
  mOwner.TriggerHook(QV_MDIG_HOOK_GRAB_END, false);
  ClearQueue();
  // Completed frames that the processing thread has not taken yet return to the free list
  // uncopied.
  ReclaimJobs();
  if (Grabber().IsConnected()) Grabber().StopContinuous(mChannel);
  return QV_RESULT_OK;
}

void AcquisitionThread::ClearQueue() {
  // Each queued grab holds one slot. All are given back here, or later passes could queue fewer
  // than QUEUE_DEPTH grabs.
  if (!mQueuedBuffers.empty()) mQueueSlots.Release(uint32_t(mQueuedBuffers.size()));
  for (QvSimpleBuffer* lBuffer : mQueuedBuffers) {
    // A grab that a lost or stalled device leaves pending is given up rather than waited for without
    // end: aborting it completes the receiver's current request, and the next is waited for in turn.
    QvSynchro::Vector lCompletion;
    lCompletion.AddSynchro(lBuffer->GetCompletionEvent());
    while (QvSynchro::WaitUntilSignaled(lCompletion, kGiveUpMs, false) != QvSynchro::OBJECT_0)
      Grabber().AbortGrab(mChannel);
    // A cleared grab is no longer pending: the pending-grab inquiry falls back to 0 after a halt.
    mOwner.LowerPending();
    ReleaseJob(lBuffer);
  }
  mQueuedBuffers.clear();
}

bool AcquisitionThread::ReclaimJobs() {
  QvGateLock lFree(mFreeGate);
  QvGateLock lJobs(mJobGate);
  // Moves the jobs without taking their counts from mJobs, so GetJob can be woken with an empty
  // queue. Where both gates are needed, mFreeGate comes first; the reverse order elsewhere could
  // deadlock.
  mFree.splice(mFree.end(), mJobQueue);
  QV_ASSERT(mJobQueue.empty());
  return !mFree.empty();
}

void AcquisitionThread::PushJob(QvSimpleBuffer* aBuffer) {
  QV_ASSERT(aBuffer != 0);
  {
    QvGateLock lLock(mJobGate);
    mJobQueue.push_back(aBuffer);
  }
  mJobs.Release(1);
}

// Takes the oldest job. QV_RESULT_NOT_FOUND means that none came within aTimeout, or that a count
// outlived its reclaimed job; otherwise the result is the grab's own, and *aBuffer is set even if
// that grab failed. A buffer received has to go back through ReleaseJob.
QvResult AcquisitionThread::GetJob(QvSimpleBuffer** aBuffer, uint32_t aTimeout) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(*aBuffer == 0);
  QV_ASSERT(aTimeout > 0);
  QvResult lResult = QV_RESULT_NOT_FOUND;
  if (mJobs.WaitUntilSignaled(aTimeout) == QV_RESULT_OK) {
    QvGateLock lLock(mJobGate);
    if (!mJobQueue.empty()) {
      *aBuffer = mJobQueue.front();
      mJobQueue.pop_front();
      lResult = (*aBuffer)->GetCompletionEvent().GetResult();
    }
  }
  return lResult;
}

void AcquisitionThread::ReleaseJob(QvSimpleBuffer* aBuffer) {
  QV_ASSERT(aBuffer);
  QvGateLock lLock(mFreeGate);
  mFree.push_back(aBuffer);
}

QvResult AcquisitionThread::ResetDevice() {
  QV_ASSERT(GetThreadID() == GetCurrentThreadID());
  printf("Disconnecting from Corvel.\n");
  fflush(stdout);
  // A device that is gone already, or a reconnection that failed before, leaves nothing to disconnect:
  // that failure does not keep a later attempt from connecting.
  QvResult lResult = Grabber().Disconnect();
  if (lResult != QV_RESULT_OK && Grabber().IsConnected()) return lResult;
  printf("Connecting to Corvel.\n");
  fflush(stdout);
  lResult = Grabber().Connect(mConfig, MilConnectFlags(mConfig) | QvGrabber::FLAG_REUSE_SETTINGS);
  if (lResult != QV_RESULT_OK) return lResult;
  printf("Connected to Corvel.\n");
  fflush(stdout);
  // Run starts the channel only once, before its loop, so after a reconnection it is started again
  // here.
  Grabber().StartContinuous(mChannel, false, 0);
  return QV_RESULT_OK;
}

// ---------------------------------------------------------------------------------------------------
// ProcessingThread

ProcessingThread::ProcessingThread(AcquisitionThread& aAcquisition, uint16_t aWidth, uint16_t aHeight,
                                   PixelTypeID aPixelType)
    : QvThread(NORMAL), mAcquisition(aAcquisition), mWidth(aWidth), mHeight(aHeight) {
  const uint32_t lPixels = uint32_t(aWidth) * aHeight;
  mGrayscale = (aPixelType & kGrayscaleBit) != 0;
  // Packed samples are unpacked to 16 bits: 640 x 480 pixels need 307200 * 2 = 614400 bytes. This
  // test comes first, so a type with both bits is treated as packed.
  if (mGrayscale && (aPixelType & kPackedBit) != 0) {
    mConverter = QvPixelTypeFactory::FindConverter(aPixelType, kGrayscale16);
    if (mConverter != nullptr) mConversion.resize(size_t(lPixels) * 2);
  } else if (mGrayscale && (aPixelType & kInterlacedBit) != 0) {
    const PixelTypeID lPlain = aPixelType & ~kInterlacedBit;
    mConverter = QvPixelTypeFactory::FindConverter(aPixelType, lPlain);
    if (mConverter != nullptr) {
      mConversion.resize(QvPixelTypeFactory::HasPixelType(lPlain)
                             ? QvPixelTypeFactory::GetPixelType(lPlain).GetBufferSizeFor(aWidth, aHeight)
                             : size_t(lPixels) * 4);
    }
  } else if (!mGrayscale) {
    mConverter = QvPixelTypeFactory::FindConverter(aPixelType, kPlanarRGB24);
    // One byte in each of three planes: 640 x 480 pixels need 921600 bytes.
    if (mConverter != nullptr) mConversion.resize(size_t(lPixels) * 3);
  }
}

ProcessingThread::~ProcessingThread() {
  if (IsRunning()) {
    QvThread::StopThread();
    WaitUntilSignaled();
  }
}

QvResult ProcessingThread::Start(int32_t aDestination) {
  mDestination = aDestination;
  return StartThread();
}

// Converts into mConversion, the one scratch block, or puts the grabbed bytes as they are when
// there is no converter. Both Run and MILDriver::Grab call it, and the two must not overlap: a
// second conversion would overwrite the first before it is put.
QvResult ProcessingThread::Process(QvSimpleBuffer& aBuffer, int32_t aDestination) {
  int32_t lPut = 0;
  try {
    if (mConverter == nullptr) {
      lPut = QvMilHost_Put(aDestination, aBuffer.GetBuffer(), aBuffer.GetBufferSize());
    } else {
      const QvResult lResult = mConverter->Convert(aBuffer.GetBuffer(), mWidth, mHeight, mConversion.data(),
                                                   mWidth, mHeight, mWidth, mHeight, 0, 0);
      if (lResult != QV_RESULT_OK) return lResult;
      lPut = mGrayscale ? QvMilHost_Put(aDestination, mConversion.data(), uint32_t(mConversion.size()))
                        : QvMilHost_PutColor(aDestination, QV_MIL_HOST_PLANAR, QV_MIL_HOST_ALL_BANDS,
                                             mConversion.data(), uint32_t(mConversion.size()));
    }
  } catch (...) {
    return QV_RESULT_UNEXPECTED_EXCEPTION;
  }
  // The package refuses a frame whose size is not the destination's.
  return lPut != 0 ? QV_RESULT_OK : QV_RESULT_INVALID_ARGUMENT;
}

QvResult ProcessingThread::Run() {
  mMonitor.StartContinuous();
  while (!IsStopping()) {
    QvSimpleBuffer* lBuffer = nullptr;
    // The time limit bounds how long a stop request goes unseen while no frames arrive.
    const QvResult lResult = mAcquisition.GetJob(&lBuffer, kJobWaitMs);
    if (lResult == QV_RESULT_OK) {
      mMonitor.AddImage(Process(*lBuffer, mDestination) == QV_RESULT_OK);
    } else if (lResult != QV_RESULT_NOT_FOUND) {
      mMonitor.AddImage(false);
    }
    if (lBuffer != nullptr) mAcquisition.ReleaseJob(lBuffer);
  }
  mMonitor.StopContinuous();
  return QV_RESULT_OK;
}

// ---------------------------------------------------------------------------------------------------
// MILDriver

MILDriver::MILDriver(int32_t aSystem, int32_t aID) : mSystem(aSystem), mID(aID) {
  mHookThread = std::make_unique<HookThread>(*this);
  mHookThread->StartThread();
}

MILDriver::~MILDriver() {
  // The order matters throughout: the run ends before the threads go, the threads before the
  // connection, and the memory last, since grabs and jobs hold plain pointers to it.
  Halt(false);
  // Processing first: it takes its jobs from the acquisition thread.
  mProcThread.reset();
  mAcqThread.reset();
  mGrabber.StopGrabbing(GetChannel());
  Disconnect();
  if (mHookThread->IsRunning()) mHookThread->StopThread();
  mHookThread.reset();
  mBuffers.clear();
  mBlocks.clear();
}

void MILDriver::Disconnect() {
  // The camera was created with a pointer to mGrabber, so it goes before the connection does.
  // Clearing the pointer lets a second call pass without effect.
  delete mCamera;
  mCamera = nullptr;
  if (mGrabber.IsConnected()) mGrabber.Disconnect();
}

QvResult MILDriver::Connect(const QvConfig& aConfig, QvXMLDocument& aDocument, uint32_t aBufferCount) {
  int32_t lCurrent = -1;
  aConfig.GetParameter(ENTRY_CURRENT_INDEX, lCurrent);
  QV_ASSERT(lCurrent >= 0);
  if (lCurrent < 0) return QV_RESULT_STATE_ERROR;
  QvResult lResult = mGrabber.Connect(aConfig, MilConnectFlags(aConfig));
  if (lResult != QV_RESULT_OK) return lResult;

  QvString lType;
  aConfig.GetParameter(ENTRY_DEVICE_TYPE, lType);
  QvCameraRegistry lRegistry;
  lResult = lRegistry.CreateCamera(lType, &mCamera, &mGrabber);
  if (lResult != QV_RESULT_OK) {
    mCamera = nullptr;
    return lResult;
  }
  lResult = mCamera->LoadFromXML(aDocument);
  if (lResult == QV_RESULT_OK) lResult = mCamera->UpdateToCamera(false);
  if (lResult != QV_RESULT_OK) {
    Disconnect();
    return lResult;
  }

  uint16_t lSize[2] = {}, lDecimation[2] = {}, lBinning[2] = {};
  mCamera->GetParameter(camera_parameter::SIZE_X, lSize[0]);
  mCamera->GetParameter(camera_parameter::SIZE_Y, lSize[1]);
  mCamera->GetParameter(camera_parameter::DECIMATION_X, lDecimation[0]);
  mCamera->GetParameter(camera_parameter::DECIMATION_Y, lDecimation[1]);
  mCamera->GetParameter(camera_parameter::BINNING_X, lBinning[0]);
  mCamera->GetParameter(camera_parameter::BINNING_Y, lBinning[1]);
  uint32_t lWidth = lSize[0], lHeight = lSize[1];
  // A parameter the camera does not fill in stays 0; the plain size is then used, as CeilDiv
  // cannot divide by 0.
  if (lDecimation[0] != 0 && lDecimation[1] != 0 && lBinning[0] != 0 && lBinning[1] != 0) {
    // A width of 1281 with binning 2 and decimation 2 gives 641, then 321.
    lWidth = CeilDiv(CeilDiv(lSize[0], lBinning[0]), lDecimation[0]);
    lHeight = CeilDiv(CeilDiv(lSize[1], lBinning[1]), lDecimation[1]);
  }
  int64_t lPixelType = GRAYSCALE_8;
  mCamera->GetEffectivePixelType(lPixelType);
  lResult = mBuffer.SetCapacity(lWidth, lHeight, lPixelType);
  if (lResult != QV_RESULT_OK) {
    Disconnect();
    return lResult;
  }

  const uint32_t lBytes = mBuffer.GetCapacity();
  std::vector<QvSimpleBuffer*> lBuffers;
  // At least one buffer is needed, as Grab uses mBuffers[0]. The wrappers are held by pointer, so
  // the addresses in lBuffers stay valid while mBuffers grows.
  for (uint32_t i = 0; i < aBufferCount; ++i) {
    mBlocks.emplace_back(new (std::nothrow) uint8_t[lBytes]());
    if (mBlocks.back() == nullptr) {
      Disconnect();
      return QV_RESULT_NOT_ENOUGH_MEMORY;
    }
    mBuffers.push_back(std::make_unique<QvSimpleBuffer>(mBlocks.back().get(), lBytes, i));
    lBuffers.push_back(mBuffers.back().get());
  }

  mAcqThread.reset(QV_NEW AcquisitionThread(*this, aConfig, *mCamera, GetChannel(), lBuffers));
  if (mAcqThread == nullptr) {
    Disconnect();
    return QV_RESULT_NOT_ENOUGH_MEMORY;
  }
  mProcThread.reset(QV_NEW ProcessingThread(*mAcqThread, uint16_t(mBuffer.GetSizeX()),
                                            uint16_t(mBuffer.GetSizeY()), mBuffer.GetFormat().GetTypeID()));
  if (mProcThread == nullptr) {
    mAcqThread.reset();
    Disconnect();
    return QV_RESULT_NOT_ENOUGH_MEMORY;
  }
  return QV_RESULT_OK;
}

void MILDriver::SetChannel(uint32_t aChannel) {
  QV_ASSERT(mGrabber.IsConnected());
  // A number out of range is ignored. A run in progress keeps its channel, which AcquisitionThread
  // copied when it started.
  if (aChannel < mGrabber.GetDevice().GetChannelCount()) mChannelNumber = aChannel;
}

void MILDriver::SetHook(int32_t aType, QvMdigHookPtr aFunction, void* aUser) {
  QV_ASSERT(aFunction != 0);
  QvGateLock lLock(mHookGate);
  mHooks[aType] = Hook{aFunction, aUser};
}

void MILDriver::ClearHook(int32_t aType) {
  QvGateLock lLock(mHookGate);
  mHooks[aType] = Hook{};
}

void MILDriver::TriggerHook(int32_t aType, bool aAsynchronously) {
  // Signaled before the hook and even if none is set, so GrabWait does not depend on a hook.
  if (aType == QV_MDIG_HOOK_GRAB_END) mGrabEnd.Signal();
  if (aAsynchronously) {
    mHookThread->Post(aType);
  } else {
    CallHook(aType);
  }
}

void MILDriver::CallHook(int32_t aType) {
  Hook lHook;
  {
    QvGateLock lLock(mHookGate);
    // Copied under the gate and called outside it, so a hook can set or clear hooks without
    // holding up other threads. A copy taken just before ClearHook can still be called afterwards,
    // so the user pointer has to stay valid a little longer.
    lHook = mHooks[aType];
  }
  if (lHook.mFunction == nullptr) return;
  try {
    lHook.mFunction(aType, 0, lHook.mUser);
  } catch (...) {
    // A hook's failure is the caller's; grabbing goes on.
  }
}

// Grabs one frame and copies it before returning, holding mRunGate throughout: a Halt or a new run
// waits for it. Once a grab has been tried, the grab-end hook is raised on failure as well as on
// success.
QvResult MILDriver::Grab(int32_t aDestination) {
  QvGateLock lRun(mRunGate);
  if (mAcqThread == nullptr || mProcThread == nullptr) return QV_RESULT_STATE_ERROR;
  if (mAcqThread->IsRunning()) return QV_RESULT_STATE_ERROR;
  // A halted run's processing thread may still be copying its last frame with the same converter.
  if (mProcThread->IsRunning()) mProcThread->WaitUntilSignaled();
  QvSimpleBuffer& lBuffer = *mBuffers[0];
  TriggerHook(QV_MDIG_HOOK_GRAB_START, false);
  // The count stays raised until the frame is in, not only while the grab is queued: the pending-grab
  // inquiry answers 1 for the whole time the image is on its way.
  RaisePending();
  QvResult lResult = mGrabber.Grab(GetChannel(), lBuffer, QvGrabber::FLAG_NO_WAIT);
  if (lResult != QV_RESULT_OK) LowerPending();
  if (lResult != QV_RESULT_OK) {
    TriggerHook(QV_MDIG_HOOK_GRAB_END, false);
    return lResult;
  }
  TriggerHook(QV_MDIG_HOOK_GRAB_QUEUED, false);
  // The grab's own result decides: a failed or timed-out frame is not copied.
  lResult = lBuffer.GetCompletionEvent().WaitUntilSignaled();
  if (lResult == QV_RESULT_OK) lResult = lBuffer.GetCompletionEvent().GetResult();
  LowerPending();
  // Raised before the copy, while the grab-end hook comes after it: only the latter can count on
  // finding a good frame in the destination.
  TriggerHook(QV_MDIG_HOOK_FRAME_END, false);
  if (lResult == QV_RESULT_OK) lResult = mProcThread->Process(lBuffer, aDestination);
  TriggerHook(QV_MDIG_HOOK_GRAB_END, false);
  return lResult;
}

QvResult MILDriver::GrabContinuous(int32_t aDestination) {
  QvGateLock lRun(mRunGate);
  if (mAcqThread == nullptr || mProcThread == nullptr) return QV_RESULT_STATE_ERROR;
  if (mAcqThread->IsRunning()) return QV_RESULT_STATE_ERROR;
  // After a halt the processing thread ends within one wait for a job.
  if (mProcThread->IsRunning()) mProcThread->WaitUntilSignaled();
  // A wait of this run waits for this run: the end of an earlier grab no longer counts.
  mGrabEnd.Reset();
  // Started after the reset above: the other way round, the end of a very short run could be
  // erased and GrabWait left waiting.
  QvResult lResult = mAcqThread->StartThread();
  if (lResult == QV_RESULT_OK) lResult = mProcThread->Start(aDestination);
  return lResult;
}

// Does not take mRunGate: Halt needs it to end the run and would be shut out for as long as this
// wait held it. Without a run it returns at once.
void MILDriver::GrabWait() {
  if (mAcqThread != nullptr && mAcqThread->IsRunning()) mGrabEnd.WaitUntilSignaled();
}

QvResult MILDriver::Halt(bool aReport) {
  QvGateLock lRun(mRunGate);
  if (mAcqThread == nullptr || !mAcqThread->IsRunning()) return QV_RESULT_STATE_ERROR;
  // Only asks the processing thread to stop; it may still be copying a last frame when Halt
  // returns, so Grab and GrabContinuous wait for it before they go on. The acquisition thread, by
  // contrast, has ended after the next line.
  mProcThread->QvThread::StopThread();
  mAcqThread->StopThread();
  if (aReport && MilWantsBoxes()) {
    QvPerfMonitor& lProcessed = mProcThread->GetPerfMonitor();
    QvPerfMonitor& lGrabbed = mGrabber.GetPerformanceMonitor(GetChannel());
    // The info box's caption, then its text as it stands: two lines, processing then grabbing.
    fprintf(stderr,
            "Info: Processing: %3.3f fps, average %3.3f fps, %u images, %u bad\nGrabbing: %3.3f fps, average "
            "%3.3f fps, %u images, %u bad\n",
            lProcessed.GetFrameRate(), lProcessed.GetAverageFrameRate(), lProcessed.GetImageCount(),
            lProcessed.GetBadImageCount(), lGrabbed.GetFrameRate(), lGrabbed.GetAverageFrameRate(),
            lGrabbed.GetImageCount(), lGrabbed.GetBadImageCount());
    fflush(stderr);
  }
  return QV_RESULT_OK;
}

void MILDriver::WriteByte(uint8_t aByte) { mGrabber.GetDevice().SendCommand(kSerialPort, &aByte, 1, 0); }

void MILDriver::ReadByte(uint8_t* aByte) {
  uint32_t lSize = 1;
  mGrabber.GetDevice().ReceiveAnswer(kSerialPort, aByte, lSize, 0, 0);
}

// Length 0 sends nothing. The default length sends byte by byte up to the delimiter, which is not
// sent itself: A, B, delimiter puts two bytes on the line. aData must then contain the delimiter,
// since only that or a failed send ends the loop.
void MILDriver::WriteString(const uint8_t* aData) {
  QvDevice& lDevice = mGrabber.GetDevice();
  if (mWriteLength == 0) return;
  if (mWriteLength == uint32_t(QV_MDIG_DEFAULT)) {
    for (const uint8_t* p = aData; *p != mDelimiter; ++p) {
      if (lDevice.SendCommand(kSerialPort, p, 1, 0) != QV_RESULT_OK) break;
    }
    return;
  }
  lDevice.SendCommand(kSerialPort, aData, mWriteLength, 0);
}

// Adds no terminator of its own. With the default length it reads until the delimiter, which is
// stored too, unlike in WriteString, or until mReadMaximum bytes, a failure or an empty answer.
void MILDriver::ReadString(uint8_t* aData) {
  QvDevice& lDevice = mGrabber.GetDevice();
  if (mReadLength == 0) return;
  if (mReadLength == uint32_t(QV_MDIG_DEFAULT)) {
    for (uint32_t i = 0; i < mReadMaximum; ++i) {
      uint32_t lSize = 1;
      if (lDevice.ReceiveAnswer(kSerialPort, aData + i, lSize, 0, 0) != QV_RESULT_OK || lSize != 1) break;
      if (aData[i] == mDelimiter) break;
    }
    return;
  }
  // A length of 64 with a maximum of 16 asks for 16 bytes, so aData never needs room for more than
  // mReadMaximum.
  uint32_t lSize = std::min(mReadLength, mReadMaximum);
  if (lSize > 0) lDevice.ReceiveAnswer(kSerialPort, aData, lSize, 0, 0);
}

bool MILDriver::HasSerialBytes() { return mGrabber.GetDevice().GetAnswerQueueSize(kSerialPort) > 0; }
