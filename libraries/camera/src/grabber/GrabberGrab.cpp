// Single grabs: the three Grab forms, the grab-control word and the command that stops a channel.
#include <qvp/assert.h>

#include <algorithm>
#include <qvp/clock.h>
#include <qvp/last_error.h>
#include <string>

#include "DataReceiverSetting.h"
#include "GrabberRegisters.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvEvent.h"
#include "QvGrabber.h"
#include "QvGrabberInternal.h"
#include "QvGrabberStream.h"
#include "QvImageBuffer.h"
#include "QvPerfMonitor.h"
#include "QvSimpleBuffer.h"

namespace gp = grabber_parameter;
namespace gd = device_parameter;

// Every receive, flush, abort and send addresses the device channel, shifted by the single-mode id.
QvChannel DeviceChannel(const QvGrabber& g, const QvChannel& aChannel) {
  return QvChannel(aChannel.GetID() + g.GetParameterInt(gp::SINGLE_MODE_CHANNEL_ID), QvString());
}

namespace {

using namespace grab_control;

bool Flag(const QvGrabber& g, uint32_t aID) { return g.HasParameter(aID) && g.GetParameterBool(aID); }

uint32_t ReceiveFlags(const QvGrabber& g) {
  uint32_t lFlags = 0;
  if (g.GetParameterBool(gp::BAD_IMAGE_PASSTHROUGH)) lFlags |= QvDevice::FLAG_BAD_IMAGE_PASSTHROUGH;
  if (g.GetParameterBool(gp::IGNORE_MISSING_PACKETS)) lFlags |= QvDevice::FLAG_NO_RESEND_PACKETS;
  return lFlags;
}

DataReceiverSetting DefaultSetting(const QvGrabber& g) {
  DataReceiverSetting lSetting;
  lSetting.mBadImagePassthrough = g.GetParameterBool(gp::BAD_IMAGE_PASSTHROUGH) ? 1 : 0;
  lSetting.mResendOnGap = g.GetParameterBool(gp::IGNORE_MISSING_PACKETS) ? 0 : 1;
  lSetting.mRetryListSize = g.GetParameterInt(gp::MAXIMUM_PENDING_REQUESTS);
  return lSetting;
}

// The time-out that ended a reception which failed by time-out after aWaited_ms, with its value, in
// words; empty when no time-out of the grab can have ended it. The link also ends a reception when the
// device fell silent, which it learns only from a question unanswered for the answer time-out: a
// first-packet time-out is named only when the reception ended sooner than that after it.
std::string ExpiredTimeout(const QvDevice& aDevice, int64_t aWaited_ms) {
  const int64_t lFirstPacket = aDevice.GetParameterInt(gd::FIRST_PACKET_TIMEOUT);
  const int64_t lRequest = aDevice.GetParameterInt(gd::REQUEST_TIMEOUT);
  const int64_t lAnswer = aDevice.GetParameterInt(gd::ANSWER_TIMEOUT);
  if (aWaited_ms >= lRequest) return "the request time-out of " + std::to_string(lRequest) + " ms expired";
  if (lFirstPacket == 0 && aWaited_ms < lAnswer)
    return "the first-packet time-out expired (0: the request time-out of " + std::to_string(lRequest) +
           " ms less the image's transfer time)";
  if (lFirstPacket != 0 && aWaited_ms >= lFirstPacket && aWaited_ms < lFirstPacket + lAnswer)
    return "the first-packet time-out of " + std::to_string(lFirstPacket) + " ms expired";
  return {};
}

QvResult RefuseBesideThread(QvGrabber& g) {
  return g.SetErrorInfo("Cannot call Grab while worker thread is running", QV_RESULT_THREAD_ERROR, __FILE__,
                        __LINE__, qvp::LastError());
}

}  // namespace

uint32_t BuildGrabControlWord(const QvGrabber& g, uint32_t c, bool aFlush) {
  // Not while a camera being made writes the settings.
  const auto lLock = g.GetInternal()->LockSettings();
  uint32_t lWord = 0;
  if (Flag(g, gp::AUTOMATIC_INTERNAL_RETRIGGER + c)) lWord |= kRetrigger;
  if (aFlush) lWord |= kFlush;
  lWord |= (g.GetParameterInt(gp::FRAME_SKIP + c) & 0xFFF) << 16;
  if (Flag(g, gp::GPIO_TRIGGER + c)) lWord |= kGPIOTrigger;
  lWord |= (g.GetParameterInt(gp::PIPE_COUNT + c) & 3) << 29;
  return lWord;
}

void QvGrabberInternal::SetHeartbeatChannel(uint32_t aChannel, bool aOn) {
  const uint64_t lDeviceChannel = uint64_t(aChannel) + mGrabber.GetParameterInt(gp::SINGLE_MODE_CHANNEL_ID);
  const uint32_t lBit = lDeviceChannel < 32 ? 1u << lDeviceChannel : 0;
  std::lock_guard<std::mutex> lLock(mHeartbeatMutex);
  uint32_t lMask = mDevice->GetParameterInt(gd::ENABLE_HEARTBEAT);
  lMask = aOn ? (lMask | lBit) : (lMask & ~lBit);
  mDevice->SetParameter(uint32_t(gd::ENABLE_HEARTBEAT), lMask);
}

qv_stream_rule::Look LookAtStream(QvGrabber& aGrabber, const QvChannel& aChannel) {
  return LookAtStream(aGrabber, aGrabber.GetInternal()->GetChannelInfo(aChannel));
}

qv_stream_rule::Look LookAtStream(QvGrabber& aGrabber, const ChannelInfo& aInfo) {
  return qv_stream_rule::LookAtStream(aGrabber.GetDevice(), DeviceChannel(aGrabber, aInfo).GetID(),
                                      [&aInfo] { return aInfo.mLastWord.load(std::memory_order_acquire); });
}

QvResult StopChannelStream(QvGrabber& g, uint32_t c, const QvChannel& aDeviceChannel, bool aLook) {
  const uint32_t lWord = BuildGrabControlWord(g, c, false);
  if (g.IsMulticastSlave()) return QV_RESULT_OK;
  ChannelInfo& lInfo = g.GetInternal()->GetChannelInfo(QvChannel(c, QvString()));
  QvResult lResult = QV_RESULT_OK;
  // A stream another program took since is left to it: the stop word would end that program's images.
  // A device that does not answer the look is sent the word all the same.
  if (!aLook || LookAtStream(g, lInfo).mHolder != qv_stream_rule::Holder::kAnother) {
    QvDevice& lDevice = g.GetDevice();
    const GrabControlCommand lCommand = GrabControlCommand::Make(lDevice.GetNextRequestID(), lWord);
    lInfo.mLastWord.store(lWord, std::memory_order_release);
    lResult = lDevice.SendData(aDeviceChannel, &lCommand, GrabControlCommand::SIZE);
  }
  g.GetInternal()->SetHeartbeatChannel(c, false);
  return lResult;
}

QvResult LetStreamGo(QvGrabber& aGrabber, const QvChannel& aChannel, bool aLook) {
  if (aChannel.GetID() >= aGrabber.GetParameterInt(gp::CHANNEL_COUNT)) return QV_RESULT_INVALID_ARGUMENT;
  if (aLook && !qv_stream_rule::LetsGoAtTheEnd(LookAtStream(aGrabber, aChannel).mHolder)) return QV_RESULT_OK;
  return StopChannelStream(aGrabber, aChannel.GetID(), DeviceChannel(aGrabber, aChannel), false);
}

QvResult QvGrabber::Grab(const QvChannel& aChannel, uint8_t* aBuffer, uint32_t aSize, QvResultEvent* aEvent,
                         DriverSharedMemory* aSharedMemory, uint32_t aFlags,
                         const DataReceiverSetting* aSetting) {
  QvResultEvent lLocalEvent(true, false);
  // A grab without an event always waits: nobody else could.
  if (aEvent == nullptr) {
    aEvent = &lLocalEvent;
    aFlags &= ~FLAG_NO_WAIT;
  }
  aEvent->Reset();
  // Every failure completes the event: a buffer's frame waiting on it would otherwise be held for ever
  // (a device found gone between the buffer's grab and this one, say).
  auto lRefuse = [&](QvResult aResult) {
    aEvent->Signal(aResult);
    return aResult;
  };
  const uint32_t c = aChannel.GetID();
  if (c >= GetParameterInt(gp::CHANNEL_COUNT))
    return lRefuse(QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT));
  if (!IsConnected())
    return lRefuse(SetErrorInfo("Grabber is not connected to device", QV_RESULT_NOT_CONNECTED, __FILE__,
                                __LINE__, qvp::LastError()));
  if (aBuffer == nullptr) return lRefuse(QV_FAIL(this, "Buffer cannot be NULL!", QV_RESULT_INVALID_ARGUMENT));
  if (aSize == 0)
    return lRefuse(QV_FAIL(this, "Buffer must be larger that 0 bytes!", QV_RESULT_INVALID_ARGUMENT));
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  if (IsGrabbingElsewhere(lInfo)) return lRefuse(RefuseBesideThread(*this));

  QvPerfMonitor& lMonitor = *lInfo.mPerfMonitor;
  const uint32_t lBadImages = lMonitor.GetBadImageCount();
  // A failure counts one bad image, unless the receive counted it already.
  auto lCountBad = [&] {
    if (lMonitor.GetBadImageCount() == lBadImages) lMonitor.AddImage(false);
  };
  QvResult lResult = QV_RESULT_INTERNAL_ERROR;
  try {
    const QvChannel lDeviceChannel = DeviceChannel(*this, aChannel);
    QvDevice& lDevice = GetDevice();
    uint32_t lReceiveFlags = 0;
    DataReceiverSetting lDefault;
    {
      const auto lLock = mInternal->LockSettings();
      lReceiveFlags = ReceiveFlags(*this);
      lDefault = DefaultSetting(*this);
    }
    const int64_t lQueued = qvp::Now100ns();
    if (aSetting == nullptr) aSetting = &lDefault;
    if (lInfo.mContinuous) {
      // The device streams the channel already: only the request is queued.
      lResult = lDevice.ReceiveData(lDeviceChannel, aBuffer, aSize, aEvent, aSharedMemory, nullptr,
                                    lReceiveFlags, aSetting);
    } else {
      const bool lFlush = (aFlags & FLAG_NO_FLUSH) == 0;
      if (lFlush && lDevice.FlushData(lDeviceChannel) != QV_RESULT_OK) {
        return lRefuse(SetErrorInfo(lDevice));
      }
      uint32_t lWord = BuildGrabControlWord(*this, c, lFlush);
      if ((aFlags & FLAG_GRAB_RECORDING) != 0)
        lWord = (lWord & ~(kRecordingModeMask | kFlush)) | kSendRecorded;
      const bool lArmed = lInfo.mContinuousRequested;
      if (lArmed) {
        lWord |= kContinuous;
        mInternal->SetHeartbeatChannel(c, true);
      } else {
        lWord = (lWord & ~kImageCountMask) | 1;
      }
      lInfo.mLastWord.store(lWord, std::memory_order_release);
      lResult = lDevice.ReceiveData(lDeviceChannel, aBuffer, aSize, aEvent, aSharedMemory, &lWord,
                                    lReceiveFlags, aSetting);
      if (lArmed) lInfo.mContinuous = true;
    }
    if (lResult == QV_RESULT_OK && (aFlags & FLAG_NO_WAIT) == 0) lResult = aEvent->WaitUntilSignaled();
    if (lResult != QV_RESULT_OK) {
      lCountBad();
      // A time-out is named with its value: a configuration's time-outs may be far too short (a new
      // entry of the automation layer gives a request a millisecond).
      std::string lWhy = "Error while grabbing image";
      if (lResult == QV_RESULT_TIMEOUT) {
        const std::string lExpired = ExpiredTimeout(lDevice, (qvp::Now100ns() - lQueued) / 10000);
        if (!lExpired.empty()) lWhy += ": " + lExpired;
      }
      return SetErrorInfo(lWhy.c_str(), lResult, __FILE__, __LINE__, qvp::LastError());
    }
    return QV_RESULT_OK;
  } catch (const QvErrorInfo& lError) {
    // Nothing throws once the reception is queued: nobody else will complete the event.
    lCountBad();
    return lRefuse(SetErrorInfo(lError));
  } catch (...) {
    lCountBad();
    return lRefuse(QV_FAIL(this, "Unexpected exception", QV_RESULT_UNEXPECTED_EXCEPTION));
  }
}

QvResult QvGrabber::Grab(const QvChannel& aChannel, QvSimpleBuffer& aBuffer, uint32_t aFlags) {
  return Grab(aChannel, aBuffer.GetBuffer(), aBuffer.GetBufferSize(), &aBuffer.GetCompletionEvent(),
              aBuffer.GetSharedMemory(), aFlags, nullptr);
}

QvResult QvGrabber::Grab(const QvChannel& aChannel, QvImageBuffer& aBuffer, uint32_t aFlags) {
  const uint32_t c = aChannel.GetID();
  if (c >= GetParameterInt(gp::CHANNEL_COUNT))
    return QV_FAIL(this, "Invalid channel", QV_RESULT_INVALID_ARGUMENT);
  if (!IsConnected())
    return SetErrorInfo("Grabber is not connected to device", QV_RESULT_NOT_CONNECTED, __FILE__, __LINE__,
                        qvp::LastError());
  ChannelInfo& lInfo = mInternal->GetChannelInfo(aChannel);
  if (IsGrabbingElsewhere(lInfo)) return RefuseBesideThread(*this);
  // The size first: settings without a size fail before a frame is locked that nobody would complete.
  uint32_t lImageSize = 0;
  const QvResult lSized = QvGuard(this, [&] {
    const auto lLock = mInternal->LockSettings();
    lImageSize = ComputeImageSize(*this);
    return QV_RESULT_OK;
  });
  if (lSized != QV_RESULT_OK) return lSized;
  if ((aFlags & FLAG_NO_FLUSH) == 0) aBuffer.Wait();
  void* lFrame = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  if (aBuffer.LockForWrite(&lFrame, &lEvent, &lID, aFlags & QvBuffer::FLAG_MASK, lInfo.mPerfMonitor.get()) !=
      QV_RESULT_OK)
    return SetErrorInfo(aBuffer);
  ClearErrorInfo();
  if (aBuffer.GetErrorInfo(nullptr) == QV_RESULT_TIMEOUT) {
    // The buffer's last frame ended by time-out: a stream that stalled is stopped and started again,
    // unless another program took it (its word is in force): then the images go to that program, and
    // the grab waits for the stream without asking for it, until that program lets it go.
    SetErrorInfo(aBuffer);
    if (lInfo.mContinuousRequested &&
        LookAtStream(*this, lInfo).mHolder != qv_stream_rule::Holder::kAnother) {
      const QvChannel lDeviceChannel = DeviceChannel(*this, aChannel);
      const QvResult lStop = StopChannelStream(*this, c, lDeviceChannel, false);
      GetDevice().AbortReceiveData(lDeviceChannel);
      lInfo.mContinuous = false;
      aFlags &= ~FLAG_NO_FLUSH;
      if (lStop != QV_RESULT_OK) {
        lEvent->Signal(lStop);
        return lStop;
      }
    }
  }
  // The receive engine is never told that a frame is larger than it is: a camera may shape frames
  // smaller than the grabber's image.
  const uint32_t lSize = std::min(lImageSize, aBuffer.GetCapacity());
  return Grab(aChannel, static_cast<uint8_t*>(lFrame), lSize, lEvent, aBuffer.GetSharedMemory(lID), aFlags,
              nullptr);
}

QvResult QvGrabber::AbortGrab(const QvChannel& aChannel) {
  return GetDevice().AbortReceiveData(DeviceChannel(*this, aChannel));
}
