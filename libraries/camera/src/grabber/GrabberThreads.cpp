// Grabbing threads and the channel's acquisition modes: continuous grabbing into an image buffer, the
// continuous and triggered words sent by hand, and recording into the device's memory.
#include <qvp/assert.h>
#include <qvp/last_error.h>
#include <qvp/token.h>
#include <qvp/waitable.h>

#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvEvent.h"
#include "QvGrabber.h"
#include "QvGrabberInternal.h"
#include "QvImageBuffer.h"
#include "QvPerfMonitor.h"
#include "QvThread.h"
#include "GrabberRegisters.h"

namespace gp = grabber_parameter;
namespace gd = device_parameter;

bool IsMaster(const QvGrabber& g) { return g.GetDevice().GetParameterBool(gd::DATA_SENDING_MODE_MASTER); }

namespace {

using namespace grab_control;
// The pause after a failed grab, and the slice of the wait for the thread to leave its grab loop.
constexpr uint32_t kPauseMs = 10;
// The grabber whose grabbing thread the calling thread is.
thread_local const QvGrabber* tGrabbingFor = nullptr;

// The channel's word with the flush bit unless FLAG_NO_FLUSH, or the read-back of a recording.
uint32_t StreamWord(const QvGrabber& g, uint32_t c, uint32_t aFlags) {
  uint32_t lWord = BuildGrabControlWord(g, c, (aFlags & QvGrabber::FLAG_NO_FLUSH) == 0);
  if ((aFlags & QvGrabber::FLAG_GRAB_RECORDING) != 0)
    lWord = (lWord & ~(kRecordingModeMask | kFlush)) | kSendRecorded;
  return lWord;
}

QvResult SendWord(QvGrabber& g, const QvChannel& aChannel, uint32_t aWord) {
  QvDevice& lDevice = g.GetDevice();
  g.GetInternal()->GetChannelInfo(aChannel).mLastWord.store(aWord, std::memory_order_release);
  const GrabControlCommand lCommand = GrabControlCommand::Make(lDevice.GetNextRequestID(), aWord);
  return lDevice.SendData(DeviceChannel(g, aChannel), &lCommand, GrabControlCommand::SIZE);
}

}  // namespace

// The thread that keeps one channel's buffer filled. The run event says "grab", the idle event "not
// in the grab loop". The thread resets idle itself once it has woken, before it looks at run; Stop
// resets run before it waits for idle. So a Start that a Stop takes back before the thread has woken
// (or while it is still on its way back to the run event) cannot leave Stop waiting for a thread that
// never saw the run event signalled: either the thread reset idle first and Stop waits until it is out
// of the loop, or it looks at run only after Stop reset it and never enters the loop.
class QvGrabbingThread : public QvThread {
 public:
  explicit QvGrabbingThread(ChannelInfo& aInfo)
      : QvThread(NORMAL), mChannel(aInfo.GetID(), QvString()), mGrabber(aInfo.mGrabber), mInfo(&aInfo) {}

  ~QvGrabbingThread() override {
    StopThread();
    mRun.Signal();
    mPause.Signal();
    WaitUntilSignaled();
  }

  // The run event is signalled: tested without waiting.
  bool IsGrabbing() { return mRun.WaitUntilSignaled(0u) == QV_RESULT_OK; }

  QvResult Start(QvImageBuffer& aBuffer) {
    QV_ASSERT(!IsGrabbing());
    if (IsGrabbing()) return QV_RESULT_STATE_ERROR;
    // Armed: the thread's first grab starts the device's stream.
    if (mGrabber->StartContinuous(mChannel, false, 0) != QV_RESULT_OK) return mGrabber->GetErrorInfo(nullptr);
    mBuffer = &aBuffer;
    mToken = qvp::RegisterToken(&aBuffer, sizeof(QvImageBuffer), this);
    mFlags = mInfo->mGrabbingFlags | QvGrabber::FLAG_NO_WAIT;
    mGrabber->SetParameter(uint32_t(gp::GRABBING_BUFFER), mToken);
    mGrabber->SetParameter(uint32_t(gp::GRABBING_FLAGS), uint32_t(mInfo->mGrabbingFlags));
    return mRun.Signal();
  }

  QvResult Stop() {
    QV_ASSERT(IsGrabbing());
    if (!IsGrabbing()) return QV_RESULT_STATE_ERROR;
    mRun.Reset();
    // A thread pausing after a failed grab goes on at once (the pause may run on a test clock that
    // stands still).
    mPause.Signal();
    // The thread may wait in a receive whose image never comes or in the buffer's write lock: every
    // slice releases both, so that Stop ends in bounded time. The slices are real time: they only
    // repeat the aborts for a thread that was about to wait, and a test clock standing still must not
    // hold them.
    while (qvp::WaitForObject(mIdle.GetHandle(), kPauseMs, qvp::WaitClock::kSystem).mStatus ==
           qvp::WaitStatus::kTimeout) {
      mGrabber->AbortGrab(mChannel);
      mBuffer->AbortWrite();
    }
    mPause.Reset();
    mGrabber->StopContinuous(mChannel);
    QV_ASSERT(!mInfo->mContinuous);
    mGrabber->AbortGrab(mChannel);
    mBuffer->Wait();
    mBuffer = nullptr;
    if (mToken != 0) qvp::ReleaseToken(mToken);
    mToken = 0;
    return QV_RESULT_OK;
  }

  QvImageBuffer* GetBuffer() const { return IsArmed() ? mBuffer : nullptr; }
  bool IsArmed() const { return mBuffer != nullptr; }
  uint32_t GetToken() const { return mToken; }

  QvResult Run() override {
    tGrabbingFor = mGrabber;
    SetPriority(TIME_CRITICAL);
    while (!IsStopping()) {
      mRun.WaitUntilSignaled();
      mIdle.Reset();
      while (!IsStopping() && IsGrabbing()) {
        uint32_t lNext = QvGrabber::FLAG_NO_WAIT;
        bool lFailed = false;
        try {
          if (mGrabber->Grab(mChannel, *mBuffer, mFlags) == QV_RESULT_OK)
            lNext |= QvGrabber::FLAG_NO_FLUSH;
          else
            lFailed = true;
        } catch (const QvErrorInfo& lError) {
          mGrabber->SetErrorInfo(lError);
          lFailed = true;
        } catch (...) {
          mGrabber->SetErrorInfo("Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__,
                                 qvp::LastError());
          lFailed = true;
        }
        if ((mInfo->mGrabbingFlags & QvGrabber::FLAG_GRAB_RECORDING) != 0)
          lNext |= QvGrabber::FLAG_GRAB_RECORDING;
        mFlags = lNext;
        if (lFailed) {
          // The stream restarts with the next grab, after a pause on the clock in force: not when the
          // grabbing is being stopped (a grab the stop aborted), nor when another program took the
          // stream, which is left to it.
          if (IsGrabbing() && LookAtStream(*mGrabber, *mInfo).mHolder != qv_stream_rule::Holder::kAnother)
            mInfo->mContinuous = false;
          mPause.WaitUntilSignaled(kPauseMs);
        }
      }
      mIdle.Signal();
    }
    return QV_RESULT_OK;
  }

 private:
  QvChannel mChannel;
  QvGrabber* mGrabber;
  ChannelInfo* mInfo;
  // Written by Start and Stop while the thread is idle; the events order them with the thread.
  QvImageBuffer* mBuffer = nullptr;
  uint32_t mToken = 0;
  uint32_t mFlags = 0;
  QvEvent mRun{true, false};
  QvEvent mIdle{true, true};
  // Signalled by Stop until the thread is idle, and by the destructor: the pause after a failure waits
  // on it.
  QvEvent mPause{true, false};
};

void DestroyGrabbingThread(QvGrabbingThread* aThread) { delete aThread; }

bool IsGrabbingThreadOf(const QvGrabber& aGrabber) { return tGrabbingFor == &aGrabber; }

bool IsGrabbingElsewhere(const ChannelInfo& aInfo) {
  QvGrabbingThread* lThread = aInfo.mGrabbingThread;
  return lThread != nullptr && lThread->IsGrabbing() &&
         QvThread::GetCurrentThreadID() != lThread->GetThreadID();
}

QvResult QvGrabber::StartGrabbing(const QvChannel& aChannel, QvImageBuffer& aBuffer, uint32_t aFlags) {
  if (aChannel.GetID() >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  ClearErrorInfo();
  if (!IsConnected())
    return SetErrorInfo("Grabber is not connected to device", QV_RESULT_NOT_CONNECTED, __FILE__, __LINE__,
                        qvp::LastError());
  // A camera being made on this grabber writes its settings: the thread starts after it.
  std::lock_guard<std::recursive_mutex> lLock(mInternal->mCameraMutex);
  if (IsStarted(aChannel))
    return SetErrorInfo("The acquisition is running", QV_RESULT_STATE_ERROR, __FILE__, __LINE__,
                        qvp::LastError());
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  try {
    QvGrabbingThread* lThread = lInfo.mGrabbingThread;
    if (lThread == nullptr) {
      lThread = new QvGrabbingThread(lInfo);
      if (lThread->StartThread() != QV_RESULT_OK) {
        SetErrorInfo(*lThread);
        delete lThread;
        return SetErrorInfo("Could not start grabbing thread", QV_RESULT_THREAD_ERROR, __FILE__, __LINE__,
                            qvp::LastError());
      }
      lInfo.mGrabbingThread = lThread;
    }
    lInfo.mGrabbingFlags = aFlags;
    // The parameters are written while the thread is still idle: the repository takes no lock, so
    // nothing of it is written while the thread reads the settings in its grabs.
    const QvResult lStart = lThread->Start(aBuffer);
    if (lStart != QV_RESULT_OK) {
      SetParameter(uint32_t(gp::GRABBING_BUFFER), uint32_t(0));
      SetParameter(uint32_t(gp::GRABBING_FLAGS), uint32_t(0));
      return SetErrorInfo("Could not start grabbing thread", QV_RESULT_THREAD_ERROR, __FILE__, __LINE__,
                          qvp::LastError());
    }
    return QV_RESULT_OK;
  } catch (...) {
    return QV_FAIL(this, "Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
}

QvResult QvGrabber::StopGrabbing(const QvChannel& aChannel) {
  if (aChannel.GetID() >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  // One stop at a time (the caller's and a dropped camera's): the second finds the grab stopped. The
  // grabbing parameters written below dispatch the change callback, which a camera being made or
  // dropped rewrites.
  std::lock_guard<std::recursive_mutex> lLock(mInternal->mCameraMutex);
  if (!IsStarted(aChannel))
    return SetErrorInfo("The acquisition is already stopped", QV_RESULT_STATE_ERROR, __FILE__, __LINE__,
                        qvp::LastError());
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  QV_ASSERT(lInfo.mGrabbingThread != 0);
  try {
    lInfo.mGrabbingThread.load()->Stop();
  } catch (...) {
    return QV_FAIL(this, "Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION);
  }
  // Once the thread is idle (see StartGrabbing).
  SetParameter(uint32_t(gp::GRABBING_BUFFER), uint32_t(0));
  SetParameter(uint32_t(gp::GRABBING_FLAGS), uint32_t(0));
  return SetErrorInfo("", QV_RESULT_OK, __FILE__, __LINE__, 0);
}

bool QvGrabber::IsGrabbing(const QvChannel& aChannel) const {
  if (aChannel.GetID() >= GetParameterInt(gp::CHANNEL_COUNT)) {
    QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
    return false;
  }
  QvGrabbingThread* lThread = mInternal->GetChannelInfo(aChannel).mGrabbingThread;
  return lThread != nullptr && lThread->IsGrabbing();
}

QvImageBuffer* QvGrabber::GetGrabbingBuffer(const QvChannel& aChannel) const {
  if (!IsGrabbing(aChannel)) return nullptr;
  return mInternal->GetChannelInfo(aChannel).mGrabbingThread.load()->GetBuffer();
}

QvResult QvGrabber::StartContinuous(const QvChannel& aChannel, bool aStartNow, uint32_t aFlags) {
  if (!IsConnected()) return QV_FAIL(this, "Grabber is not connected", QV_RESULT_NOT_CONNECTED);
  const uint32_t c = aChannel.GetID();
  if (c >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  QV_ASSERT(!lInfo.mContinuous);
  lInfo.mContinuousRequested = true;
  lInfo.mPerfMonitor->StartContinuous();
  if (aStartNow && IsMaster(*this)) {
    const uint32_t lWord = StreamWord(*this, c, aFlags) | kContinuous;
    mInternal->SetHeartbeatChannel(c, true);
    if (SendWord(*this, aChannel, lWord) != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  }
  return QV_RESULT_OK;
}

QvResult QvGrabber::StopContinuous(const QvChannel& aChannel) {
  if (aChannel.GetID() >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  lInfo.mContinuousRequested = false;
  lInfo.mPerfMonitor->StopContinuous();
  // The grabber's own state ends even when the device cannot be told (its connection was lost): kept,
  // the next start would take the device for streaming already and never ask it for its images.
  const bool lConnected = IsConnected();
  if (lConnected) StopChannelStream(*this, aChannel.GetID(), DeviceChannel(*this, aChannel));
  lInfo.mContinuous = false;
  if (!lConnected) return QV_FAIL(this, "Grabber is not connected", QV_RESULT_NOT_CONNECTED);
  return QV_RESULT_OK;
}

QvResult QvGrabber::Trigger(const QvChannel& aChannel, uint32_t aFlags, uint8_t aQuantity) {
  const uint32_t c = aChannel.GetID();
  if (IsMulticastSlave())
    return SetErrorInfo("Cannot trigger grabber in multicast slave mode", QV_RESULT_STATE_ERROR, __FILE__,
                        __LINE__, qvp::LastError());
  if (c >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  if (!IsConnected())
    return SetErrorInfo("Grabber is not connected to device", QV_RESULT_NOT_CONNECTED, __FILE__, __LINE__,
                        qvp::LastError());
  if (aQuantity == 0)
    return QV_FAIL(this, "Trigger quantity must be between 1 and 255.", QV_RESULT_INVALID_ARGUMENT);
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  if (IsGrabbingElsewhere(lInfo))
    return SetErrorInfo("Cannot call Grab while worker thread is running", QV_RESULT_THREAD_ERROR, __FILE__,
                        __LINE__, qvp::LastError());
  const uint32_t lWord = (StreamWord(*this, c, aFlags) & ~kImageCountMask) | aQuantity;
  if (SendWord(*this, aChannel, lWord) != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  lInfo.mContinuous = true;
  return QV_RESULT_OK;
}

QvResult QvGrabber::StartRecording(const QvChannel& aChannel, uint32_t aFlags) {
  const uint32_t c = aChannel.GetID();
  if (c >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  if (IsStarted(aChannel))
    return SetErrorInfo("Cannot record while an acquisition is running!", QV_RESULT_STATE_ERROR, __FILE__,
                        __LINE__, qvp::LastError());
  if (IsRecording(aChannel))
    return SetErrorInfo("Recording is already started!", QV_RESULT_STATE_ERROR, __FILE__, __LINE__,
                        qvp::LastError());
  // A slave that answered success while the device recorded nothing would hide the failure.
  if (!IsMaster(*this))
    return QV_FAIL(this, "Cannot use recording in multicast slave mode", QV_RESULT_STATE_ERROR);
  uint32_t lWord = BuildGrabControlWord(*this, c, (aFlags & FLAG_NO_FLUSH) == 0);
  lWord = (lWord & ~(kRecordingModeMask | kPipeCountMask)) | kRecord | kContinuous;
  // The device's record of a failed send is the grabber's, so that the caller reads the real cause.
  if (SendWord(*this, aChannel, lWord) != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  mInternal->GetChannelInfo(aChannel).mRecording = true;
  return QV_RESULT_OK;
}

QvResult QvGrabber::StopRecording(const QvChannel& aChannel) {
  const uint32_t c = aChannel.GetID();
  if (c >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  // A slave never records, so it is told why rather than "not started".
  if (!IsMaster(*this))
    return QV_FAIL(this, "Cannot use recording in multicast slave mode", QV_RESULT_STATE_ERROR);
  if (!IsRecording(aChannel))
    return SetErrorInfo("Recording is not started!", QV_RESULT_STATE_ERROR, __FILE__, __LINE__,
                        qvp::LastError());
  if (IsStarted(aChannel))
    return SetErrorInfo("Cannot use recording while an acquisition is running!", QV_RESULT_STATE_ERROR,
                        __FILE__, __LINE__, qvp::LastError());
  const uint32_t lWord = (BuildGrabControlWord(*this, c, false) & ~kRecordingModeMask) | kRecord;
  if (SendWord(*this, aChannel, lWord) != QV_RESULT_OK) return SetErrorInfo(GetDevice());
  mInternal->GetChannelInfo(aChannel).mRecording = false;
  return QV_RESULT_OK;
}

bool QvGrabber::IsRecording(const QvChannel& aChannel) const {
  if (aChannel.GetID() >= GetParameterInt(gp::CHANNEL_COUNT)) {
    QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
    return false;
  }
  return mInternal->GetChannelInfo(aChannel).mRecording;
}
