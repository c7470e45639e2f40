// The device's controls: connecting a handle to a device connection, the time-out, reset and mode
// controls, the image receives and their abort with their deferred steps; commands and their answers,
// interrupt packets, packets on a data channel, discovery, the BOOTP reply, the ICMP queue and the UDP
// ports user mode opens.
#include <chrono>
#include <cstring>

#include <qvp/trace.h>

#include "DevicePorts.h"
#include "EventLog.h"
#include "FastNicDevice.h"

namespace {

// Answers control requests on the device's handles. Short controls finish in the caller's thread;
// image receives, their abort and the two resets are wrapped in an EngineRequest, handed over
// through CallFromPassive and carried on in ControlDpc, which looks the connection up again by
// handle. A Reply with mPending set leaves the completion to that later step. Packets leave
// through SendUdp, those for a connected device by way of SendToDevice, which settles the device's
// Ethernet address first. The reads of answers, interrupts, discovery and datagrams ask for a
// receive pass before they pop their queue.
constexpr uint32_t kPlaceControls = 20;

// The handler's name in an internal-error entry.
struct Named {
  uint32_t mCode;
  const char* mName;
};
constexpr Named kHandlerNames[] = {
    {IoctlConnect, "FastNicDevice::IoctlConnect"},
    {IoctlSetTimeout, "FastNicDevice::IoctlSetTimeout"},
    {IoctlResetAck, "FastNicDevice::IoctlResetAck"},
    {IoctlResetDriver, "FastNicDevice::IoctlResetDriver"},
    {IoctlResetRing, "FastNicDevice::IoctlResetRing"},
    {IoctlFastSerialMode, "FastNicDevice::IoctlFastSerialMode"},
    {IoctlOutputChannel, "FastNicDevice::IoctlOutputChannel"},
    {IoctlReadData, "FastNicDevice::IoctlReadData"},
    {IoctlReadData2, "FastNicDevice::IoctlReadData2"},
    {IoctlReadData3, "FastNicDevice::IoctlReadData3"},
    {IoctlReadToHighMem, "FastNicDevice::IoctlReadToHighMem"},
    {IoctlReceiverAbort, "FastNicDevice::IoctlReceiverAbort"},
    {IoctlPacket, "FastNicDevice::IoctlPacket"},
    {IoctlPacketBroadcast, "FastNicDevice::IoctlPacket"},
    {IoctlPacketIrq, "FastNicDevice::IoctlPacketIrq"},
    {IoctlPacketData, "FastNicDevice::IoctlPacketData"},
};

// A code without an entry gets the general name, so the result is never null and can go straight
// into the log entry as its insert. Both packet codes share one name because OnPacket serves both.
const char* HandlerName(uint32_t aCode) {
  for (const Named& lNamed : kHandlerNames) {
    if (lNamed.mCode == aCode) return lNamed.mName;
  }
  return "FastNicDevice::DeviceControl";
}

}  // namespace

// Takes ownership: the request is freed when this returns, so the caller must not touch aRequest
// afterwards. The user buffer record goes before Complete, so the owner is not told of the end
// while the record still exists.
void FastNicDevice::Finish(EngineRequest* aRequest, uint32_t aStatus, uint32_t aInformation) {
  std::unique_ptr<EngineRequest> lOwned(aRequest);
  UserBufferInfo::DeleteUserBufferInfo(aRequest);
  lOwned->mRequest->Complete(aStatus, aInformation);
}

// The receive handlers call this before they hand their request over, so a group report that is
// due goes out ahead of the receive. The context is asked first, even when the adapter is not
// started.
void FastNicDevice::SendReportIfDue(Context& aContext) {
  if (aContext.GetMulticastResend() && Started()) mAdapter->Dispatch().SendIgmpReport(aContext.JoinedGroup());
}

// Nothing is allocated while the adapter is stopped. Otherwise the new EngineRequest travels as a
// bare pointer and belongs to the engine's side from CallFromPassive on; Finish is what frees it.
// Controls without a channel pass 0.
FastNicDevice::Reply FastNicDevice::Defer(const Request& aRequest, uint32_t aChannel) {
  if (!Started()) return {.mStatus = QV_STATUS_LINK_DOWN};
  auto* lRequest = new EngineRequest(aRequest);
  lRequest->mChannel = aChannel;
  mAdapter->CallFromPassive(DeviceWork::kStartIo, lRequest);
  return {.mPending = true};
}

// Looks the handle's context up; none: the internal-error entry naming the handler.
#define QV_FIND_CONTEXT(aRequest, aName)                                                          \
  ContextPtr aName(mContexts.FindContext(uint32_t(aRequest->File())));                            \
  if (!aName) {                                                                                   \
    FastNicEvents::LogEvent(ShortName(), FastNicEvents::kInternalError, QV_STATUS_INTERNAL_ERROR, \
                            kPlaceControls, HandlerName(aRequest->Code()));                       \
    return {.mStatus = QV_STATUS_INTERNAL_ERROR};                                                 \
  }

// A handle's first connect may end up on another handle's context, which is why only that branch
// gets the output record and sweeps the context list. A handle already connected can only complete
// or confirm its addresses.
FastNicDevice::Reply FastNicDevice::OnConnect(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  IoctlConnectInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  Reply lReply;
  IoctlConnectOutput lOutput;
  // Stays null when the caller left no room for the record: the connection is made all the same,
  // but the caller does not learn whether it is shared.
  IoctlConnectOutput* lOut = nullptr;
  if (aRequest->OutputSize() >= IoctlConnectOutput::SIZE) {
    lOut = &lOutput;
    lReply.mInformation = IoctlConnectOutput::SIZE;
  }
  if (lContext->IsConnected()) {
    lReply.mStatus = Reconnect(*lContext.Get(), lInput);
  } else {
    lReply.mStatus = Connect(uint32_t(aRequest->File()), *lContext.Get(), lInput, lOut);
    // The handler's own hold on the context ends before Clean goes over the list, since
    // ShareConnection may just have taken the handle off that context.
    lContext = ContextPtr();
    mContexts.Clean();
  }
  // Copied on failure too; the flag keeps its initial value unless ShareConnection set it to 1.
  if (lOut != nullptr) memcpy(aRequest->Output(), &lOutput.mShared, sizeof(lOutput.mShared));
  return lReply;
}

// Looks for an existing connection by Ethernet address, then by IP address, then for the
// point-to-point one, and shares the first that matches. Only when none matches does the handle's
// own context become the connection, with whatever addresses the input gave.
uint32_t FastNicDevice::Connect(uint32_t aKey, Context& aOwn, const IoctlConnectInput& aInput,
                                IoctlConnectOutput* aOutput) {
  // Stays true only if the input names no address at all. A known Ethernet or IP address clears
  // it, and the point-to-point lookup is then skipped.
  bool lPointToPoint = true;
  Ethernet::EthAddress lMac;
  memcpy(lMac.mBytes, aInput.mEthAddress.data(), 6);
  IP::IPAddress lIp;
  memcpy(lIp.mBytes, aInput.mIPAddress.data(), 4);
  switch (aInput.mEthAddressState) {
    case IoctlConnectInput::IOCTL_CONNECT_ETH_ANY:
      aOwn.SetByMacOrAny(true);
      break;
    case IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN:
      // The ContextPtr holds the found context for as long as ShareConnection works on it.
      if (ContextPtr lFound{mContexts.FindContext(lMac)}) {
        return ShareConnection(aKey, aOutput, aOwn, *lFound.Get());
      }
      aOwn.SetByMacOrAny(true);
      aOwn.SetDeviceEthAddress(lMac);
      lPointToPoint = false;
      break;
    case IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN:
      break;
    default:
      return QV_STATUS_INVALID_ARGUMENT;
  }
  switch (aInput.mIPAddressState) {
    case IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN:
      if (ContextPtr lFound{mContexts.FindContext(lIp)}) {
        return ShareConnection(aKey, aOutput, aOwn, *lFound.Get());
      }
      aOwn.SetDeviceIPAddress(lIp);
      lPointToPoint = false;
      break;
    case IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN:
      break;
    default:
      return QV_STATUS_INVALID_ARGUMENT;
  }
  if (lPointToPoint) {
    if (ContextPtr lFound{mContexts.FindPointToPointContext()}) {
      return ShareConnection(aKey, aOutput, aOwn, *lFound.Get());
    }
  }
  // Reached with nothing set when both addresses are given as unknown. Such a request can only
  // join a point-to-point connection that exists already; it cannot open one.
  if (!aOwn.ByMacOrAny() && !aOwn.DeviceMacKnown() && !aOwn.DeviceIpKnown())
    return QV_STATUS_INVALID_ARGUMENT;
  // With both halves known the pair is entered in the name server, so it can be resolved there.
  // Where the host is itself a DHCP client the name server is left alone.
  if (aOwn.DeviceMacKnown() && aOwn.DeviceIpKnown() && !mGeneral.mDhcpClientEnabled) {
    mNameServer.AddAddress(aOwn.DeviceMac(), aOwn.DeviceIp(), false);
  }
  // The "any" case: no address was given, so the device is taken to have the first one the name
  // server hands out. As a DHCP client the host has no such range to draw on, and the connect is
  // refused.
  if (!aOwn.DeviceMacKnown() && !aOwn.DeviceIpKnown()) {
    if (mGeneral.mDhcpClientEnabled) return QV_STATUS_INVALID_ARGUMENT;
    aOwn.SetDeviceIPAddress(mNameServer.GetFirstAddress());
  }
  // Low byte first: the bytes 0x34, 0x12 give the group 0x1234.
  const uint16_t lGroup = uint16_t(aInput.mMulticastGroup[0] | aInput.mMulticastGroup[1] << 8);
  aOwn.Connect(lPointToPoint, lGroup, aInput.mMasterJoinsGroup != 0);
  // Marks two membership reports as due, and only if the context really joined a group; the
  // sending is left to later calls.
  if (aOwn.JoinedGroup() != 0) aOwn.SetReportsDue(2);
  return QV_STATUS_SUCCESS;
}

// Moves the handle from its own context to the one found. It joins the found context before it
// leaves its own, so a failed join leaves the handle where it was. With sharing switched off, a
// second handle for the same device is turned away.
uint32_t FastNicDevice::ShareConnection(uint32_t aKey, IoctlConnectOutput* aOutput, Context& aOwn,
                                        Context& aFound) {
  if (!mGeneral.mDeviceSharing) return QV_STATUS_ALREADY_IN_USE;
  const uint32_t lStatus = aFound.Connect(aKey);
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  aOwn.Disconnect(aKey);
  if (aOutput != nullptr) aOutput->mShared = 1;
  return QV_STATUS_SUCCESS;
}

// Fills in an address the connection lacks, but never changes one it has: a known address that
// differs from the input is an invalid argument, an equal one is accepted. Unlike Connect it
// searches no other contexts and leaves the multicast group as it is.
uint32_t FastNicDevice::Reconnect(Context& aContext, const IoctlConnectInput& aInput) {
  Ethernet::EthAddress lMac;
  memcpy(lMac.mBytes, aInput.mEthAddress.data(), 6);
  IP::IPAddress lIp;
  memcpy(lIp.mBytes, aInput.mIPAddress.data(), 4);
  switch (aInput.mEthAddressState) {
    case IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN:
      if (aContext.DeviceMacKnown()) {
        if (!(aContext.DeviceMac() == lMac)) return QV_STATUS_INVALID_ARGUMENT;
      } else {
        aContext.SetDeviceEthAddress(lMac);
      }
      break;
    case IoctlConnectInput::IOCTL_CONNECT_ETH_ANY:
    case IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN:
      break;
    default:
      return QV_STATUS_INVALID_ARGUMENT;
  }
  switch (aInput.mIPAddressState) {
    case IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN:
      return QV_STATUS_SUCCESS;
    case IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN:
      if (aContext.DeviceIpKnown())
        return aContext.DeviceIp() == lIp ? QV_STATUS_SUCCESS : QV_STATUS_INVALID_ARGUMENT;
      aContext.SetDeviceIPAddress(lIp);
      return QV_STATUS_SUCCESS;
    default:
      return QV_STATUS_INVALID_ARGUMENT;
  }
}

FastNicDevice::Reply FastNicDevice::OnSetTimeout(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  if (aRequest->InputSize() < IoctlSetTimeoutInput::MINIMUM_SIZE)
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  IoctlSetTimeoutInput lInput;
  // Words the input does not reach stay at KEEP, so a caller with a shorter record leaves the
  // later time-outs alone. A longer input is cut: of 24 bytes only the first 20, five words, are
  // copied.
  int32_t lWords[5] = {IoctlSetTimeoutInput::KEEP, IoctlSetTimeoutInput::KEEP, IoctlSetTimeoutInput::KEEP,
                       IoctlSetTimeoutInput::KEEP, IoctlSetTimeoutInput::KEEP};
  memcpy(lWords, aRequest->Input(), std::min<uint32_t>(aRequest->InputSize(), sizeof(lWords)));
  lInput.mAnswerTimeout = lWords[0];
  lInput.mFirstPacketTimeout = lWords[1];
  lInput.mPacketTimeout = lWords[2];
  lInput.mRequestTimeout = lWords[3];
  lInput.mInterruptTimeout = lWords[4];
  DriverTimeouts& lTimeouts = lContext->mTimeouts;
  // The queues below get their times from lTimeouts as Apply left it, not from the raw input, and
  // they get them whatever status Apply returned.
  const uint32_t lStatus = lTimeouts.Apply(lInput);
  lContext->mAnswers.SetTimeout(lTimeouts.mAnswerTimeout);
  lContext->mChannels.SetFirstPacketTimeout(lTimeouts.mFirstPacketTimeout);
  lContext->mChannels.SetPacketTimeout(lTimeouts.mPacketTimeout);
  lContext->mChannels.SetRequestTimeout(lTimeouts.mRequestTimeout);
  // The interrupt time-out is set for this handle only; the answer and channel time-outs above
  // belong to the context and so hold for handles that share it.
  lContext->SetIrqFifoTimeout(uint32_t(aRequest->File()), lTimeouts.mInterruptTimeout);
  return {.mStatus = lStatus};
}

FastNicDevice::Reply FastNicDevice::OnResetAck(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  // Until this acknowledgement the image receive controls answer QV_STATUS_DEVICE_RESET.
  lContext->mResetPending = false;
  return {};
}

// The waiting answers are dropped at once, in the caller's thread. The deferred step does no more
// than complete the request with success.
FastNicDevice::Reply FastNicDevice::OnResetDriver(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  lContext->mAnswers.Reset();
  return Defer(aRequest, 0);
}

// The context is looked up only to turn away a handle the driver does not know; ControlDpc then
// just completes the request.
FastNicDevice::Reply FastNicDevice::OnResetRing(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  return Defer(aRequest, 0);
}

FastNicDevice::Reply FastNicDevice::OnFastSerialMode(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  IoctlFastSerialModeInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  lContext->SetFastSerial(lInput.mEnable != 0);
  return {};
}

FastNicDevice::Reply FastNicDevice::OnOutputChannel(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  IoctlOutputChannelRecord lRecord;
  if (aRequest->OutputSize() < IoctlOutputChannelRecord::SIZE ||
      !lRecord.Decode(aRequest->Input(), aRequest->InputSize())) {
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  }
  // Read before it may be overwritten, because the answer carries the old value's low byte: with
  // 0x02 stored and 0x0105 sent to be set, 0x0105 is stored and 0x0102 goes back.
  const uint32_t lPrevious = lContext->mOutputChannel;
  if (lRecord.mSetFlag != 0) {
    lContext->mOutputChannel = lRecord.mValue;
  } else {
    // A query: the stored channel stays, and the record goes back with the set flag raised.
    lRecord.mSetFlag = 1;
  }
  // Only byte 0 of the previous value goes back: the record's value word keeps its other bytes.
  lRecord.mValue = (lRecord.mValue & ~0xFFu) | (lPrevious & 0xFF);
  lRecord.Encode(aRequest->Output());
  return {.mInformation = IoctlOutputChannelRecord::SIZE};
}

FastNicDevice::Reply FastNicDevice::OnReadData(const Request& aRequest) {
  IoctlReadDataInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (lContext->mResetPending) return {.mStatus = QV_STATUS_DEVICE_RESET};
  // A read without an output buffer succeeds here and queues nothing. One that holds the header or
  // less is refused next, as it would leave no room for data.
  if (aRequest->OutputSize() == 0) return {};
  if (aRequest->OutputSize() <= IoctlReadDataInput::OUTPUT_HEADER_SIZE)
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  SendReportIfDue(*lContext.Get());
  return Defer(aRequest, lInput.mChannelKey);
}

// Serves both user-buffer reads; they differ in the input record, and ControlDpc later reads the
// option or the settings from it. Defer is not used because the buffer has to be attached to the
// EngineRequest before it is handed over.
FastNicDevice::Reply FastNicDevice::OnReadUserBuffers(const Request& aRequest) {
  const bool lSettings = aRequest->Code() == IoctlReadData3;
  IoctlReadData2Input lInput2;
  IoctlReadData3Input lInput3;
  if (lSettings ? !lInput3.Decode(aRequest->Input(), aRequest->InputSize())
                : !lInput2.Decode(aRequest->Input(), aRequest->InputSize())) {
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  }
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (lContext->mResetPending) return {.mStatus = QV_STATUS_DEVICE_RESET};
  if (!Started()) return {.mStatus = QV_STATUS_LINK_DOWN};
  auto* lRequest = new EngineRequest(aRequest);
  lRequest->mChannel = lSettings ? lInput3.mChannelKey : lInput2.mChannelKey;
  // The caller's memory is resolved here, in the caller's thread.
  const uint32_t lStatus =
      lSettings
          ? UserBufferInfo::Create(lRequest, lInput3.mSharedMemory, lInput3.mBuffer, lInput3.mBufferSize)
          : UserBufferInfo::Create(lRequest, lInput2.mSharedMemory, lInput2.mBuffer, lInput2.mBufferSize);
  // The request was not handed over yet, so it is deleted here. Finish would be wrong: it would
  // complete the request, whose status already goes back in this reply.
  if (lStatus != QV_STATUS_SUCCESS) {
    delete lRequest;
    return {.mStatus = lStatus};
  }
  SendReportIfDue(*lContext.Get());
  // From here on the engine's side owns lRequest, and it may be finished and freed at any moment.
  mAdapter->CallFromPassive(DeviceWork::kStartIo, lRequest);
  return {.mPending = true};
}

FastNicDevice::Reply FastNicDevice::OnReadToHighMem(const Request& aRequest) {
  IoctlReadToHighMemInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  if (!mGeneral.mHighMemoryEnabled) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (lContext->mResetPending) return {.mStatus = QV_STATUS_DEVICE_RESET};
  // Checked before StartRequest: once that succeeds the high-memory request is open, and ending it
  // early takes a StopRequest, as the failing paths of ControlDpc do.
  if (!Started()) return {.mStatus = QV_STATUS_LINK_DOWN};
  const uint32_t lStatus =
      mHighMemory.StartRequest(lInput.mBufferSize, lInput.mFirstIndex, lInput.mLastIndex);
  if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  SendReportIfDue(*lContext.Get());
  return Defer(aRequest, lInput.mChannelKey);
}

// A pending reset does not stop an abort, unlike the receives, so receives can still be ended
// while the reset awaits its acknowledgement.
FastNicDevice::Reply FastNicDevice::OnReceiverAbort(const Request& aRequest) {
  IoctlReceiverAbortInput lInput;
  if (!lInput.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  return Defer(aRequest, lInput.mChannelKey);
}

// The deferred half of the controls. Each path either ends the request through Finish and returns,
// or leaves it queued with a receiver and goes on to start the receive; doing both would leave the
// receiver with a freed request.
void FastNicDevice::ControlDpc(EngineRequest* aRequest) {
  const uint32_t lCode = aRequest->mRequest->Code();
  // The resets come before the connection lookup, so they succeed even if the handle was closed
  // meanwhile.
  if (lCode == IoctlResetDriver || lCode == IoctlResetRing) {
    Finish(aRequest, QV_STATUS_SUCCESS);
    return;
  }
  // The connection again, by the request's handle: gone meanwhile, its handle was closed after the
  // request came, and the request ends as the close ends the handle's other requests.
  aRequest->mContext = ContextPtr(mContexts.FindContext(uint32_t(aRequest->mRequest->File())));
  if (!aRequest->mContext) {
    if (lCode == IoctlReadToHighMem) mHighMemory.StopRequest();
    Finish(aRequest, QV_STATUS_ABORTED);
    return;
  }
  ChannelList& lChannels = aRequest->mContext->mChannels;
  // The high-memory case pushes straight to the receiver and gets no result back, so it counts as
  // queued unless it says otherwise.
  uint32_t lPushed = ChannelList::QUEUED;
  switch (lCode) {
    case IoctlReadData:
      lPushed = lChannels.PushRequest(aRequest->mChannel, aRequest->mRequest->Output(),
                                      aRequest->mRequest->OutputSize(), aRequest);
      break;
    case IoctlReadData2:
    case IoctlReadData3: {
      UserBufferInfo* lInfo = UserBufferInfo::FindUserBufferInfo(aRequest);
      if (lInfo == nullptr || !lInfo->IsUsable()) {
        Finish(aRequest, QV_STATUS_INVALID_ARGUMENT);
        return;
      }
      if (lCode == IoctlReadData2) {
        IoctlReadData2Input lInput;
        // Decoded a second time: the EngineRequest carries only the channel and the buffer, so the
        // option comes from the request's own input, which OnReadUserBuffers has already checked.
        lInput.Decode(aRequest->mRequest->Input(), aRequest->mRequest->InputSize());
        lPushed = lChannels.PushRequest(aRequest->mChannel, lInfo->GetSharedMemory(), lInfo->GetBuffer(),
                                        lInfo->GetBufferSize(), aRequest, lInput.mOption != 0);
      } else {
        IoctlReadData3Input lInput;
        lInput.Decode(aRequest->mRequest->Input(), aRequest->mRequest->InputSize());
        DataReceiverSetting lSetting;
        // The settings travel as raw bytes, so the layout of DataReceiverSetting is part of the
        // interface with user mode: moving a field changes what callers are understood to say.
        memcpy(&lSetting, lInput.mSettings.data(), sizeof(lSetting));
        lPushed = lChannels.PushRequest(aRequest->mChannel, lInfo->GetSharedMemory(), lInfo->GetBuffer(),
                                        lInfo->GetBufferSize(), aRequest, lSetting);
      }
      break;
    }
    case IoctlReadToHighMem: {
      const uint32_t lLocked = mHighMemory.LockCurrentBuffer();
      // The request was opened by OnReadToHighMem, so a buffer that cannot be locked has to close
      // it again before the caller hears of the failure.
      if (lLocked != QV_STATUS_SUCCESS) {
        mHighMemory.StopRequest();
        Finish(aRequest, lLocked);
        return;
      }
      ChannelContext* lChannel = lChannels.Make(aRequest->mChannel);
      if (lChannel == nullptr) {
        lPushed = ChannelList::NO_MEMORY;
        break;
      }
      // This path goes round ChannelList::PushRequest, so the request's link to its channel is set
      // here, before the receiver gets the request.
      aRequest->mChannelContext = lChannel;
      lChannel->Receiver().PushRequest(mHighMemory.GetBufferSharedMemory(),
                                       mHighMemory.GetBufferSystemAddress(), mHighMemory.GetBufferSize(),
                                       aRequest, true);
      break;
    }
    case IoctlReceiverAbort: {
      // Find, not Make: aborting a channel that was never used must not create it, and is reported
      // as an invalid argument. The abort control itself ends here and starts no receive.
      ChannelContext* lChannel = lChannels.Find(aRequest->mChannel);
      if (lChannel != nullptr) lChannel->Receiver().AbordPendingRequest();
      Finish(aRequest, lChannel != nullptr ? QV_STATUS_SUCCESS : QV_STATUS_INVALID_ARGUMENT);
      return;
    }
    default:
      Finish(aRequest, QV_STATUS_INVALID_ARGUMENT);
      return;
  }
  if (lPushed == ChannelList::NO_MEMORY) {
    // No channel could be made: the request ends rather than being left neither queued nor completed.
    if (lCode == IoctlReadToHighMem) mHighMemory.StopRequest();
    Finish(aRequest, QV_STATUS_NOT_ENOUGH_MEMORY);
    return;
  }
  // Only after the request is queued: this walks the ring at once and picks up frames that were
  // left there while nobody waited for them. The walk may complete the request, so aRequest is not
  // used after it.
  mAdapter->StartRxRequest();
  mTracer.SetPoint(kTraceReadStarted);
}

namespace {

constexpr uint16_t kBootpServerPort = 67;
constexpr uint16_t kBootpClientPort = 68;
// Ethernet 14, IPv4 20 and UDP 8 bytes: the part of a frame that precedes the payload.
constexpr uint32_t kHeaders = 42;

// A short spin: the device's answer is usually there within a few microseconds.
void SpinMicroseconds(uint32_t aMicroseconds) {
  // The steady clock, so that setting the system time neither stretches nor cuts the spin. A delay
  // of 0 returns at once.
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(aMicroseconds);
  while (std::chrono::steady_clock::now() < lEnd) {
  }
}

}  // namespace

// A null aDstMac sends a broadcast, and aDstIp is then not read; with a MAC given, aDstIp must not
// be null. The payload is copied into the transmit buffer, so the caller's memory is free again on
// return.
uint32_t FastNicDevice::SendUdp(const Ethernet::EthAddress* aDstMac, const IP::IPAddress* aDstIp,
                                uint16_t aSrcPort, uint16_t aDstPort, const uint8_t* aPayload, uint32_t aSize,
                                bool aRestartIdle, bool aCheckLease) {
  // The headers share the buffer with the payload: a buffer of 1514 bytes would take at most 1472
  // bytes of payload.
  if (aSize + kHeaders > mRing.TxBufferSize()) return QV_STATUS_INVALID_ARGUMENT;
  if (!Started()) return QV_STATUS_LINK_DOWN;
  IP::IPAddress lHost = {}, lMask = {};
  // Fails while a DHCP client host has no lease. Callers that ask for the check get an error; for
  // the others, such as interrupt packets, the frame goes out with the dispatcher's host address,
  // or all zeros if there is none.
  if (!mAdapter->GetHostAddr(&lHost, &lMask)) {
    if (aCheckLease) return QV_STATUS_NOT_CONNECTED;
    lHost = mAdapter->Dispatch().HostAddress().value_or(IP::IPAddress{});
  }
  uint8_t* lBuffer = mRing.LockTxBuffer(true);
  if (lBuffer == nullptr) return QV_STATUS_LINK_DOWN;
  UDP lUdp(lBuffer);
  if (aDstMac != nullptr) {
    lUdp.Init(mAdapter->Mac(), *aDstMac, lHost, *aDstIp, aSrcPort, aDstPort, aSize);
  } else {
    lUdp.Init(mAdapter->Mac(), lHost, aSrcPort, aDstPort, aSize);
  }
  if (aSize != 0) memcpy(lUdp.GetUDPData(), aPayload, aSize);
  // No return lies between the lock and this release, so a locked buffer always goes back to the
  // ring; an early exit added between them would have to release it too.
  mRing.ReleaseTxBuffer(lBuffer, kHeaders + aSize, false);
  if (aRestartIdle) mAdapter->Dispatch().RestartIdleTimer();
  return QV_STATUS_SUCCESS;
}

uint32_t FastNicDevice::SendToDevice(Context& aContext, uint16_t aSrcPort, uint16_t aDstPort,
                                     const uint8_t* aPayload, uint32_t aSize, bool aBroadcast,
                                     bool aCheckLease) {
  // The size is checked before the address is verified: that may wait for an ARP reply.
  if (aSize + kHeaders > mRing.TxBufferSize()) return QV_STATUS_INVALID_ARGUMENT;
  const uint32_t lStatus = VerifyDeviceEthernetAddress(aContext);
  if (!IsDriverSuccess(lStatus)) return lStatus;
  // Read after the verification, which may be what supplies the Ethernet address. A broadcast is
  // verified as well; it only leaves the MAC out when sending.
  const Ethernet::EthAddress lMac = aContext.DeviceMac();
  const IP::IPAddress lIp = aContext.DeviceIp();
  return SendUdp(aBroadcast ? nullptr : &lMac, &lIp, aSrcPort, aDstPort, aPayload, aSize, true, aCheckLease);
}

// Lets frames already in the ring reach the queues before the caller pops one. With the adapter
// stopped it does nothing, and the pop alone decides the result.
void FastNicDevice::RunReceiveOnce() {
  if (Started()) mAdapter->CallFromPassive(DeviceWork::kReceive, nullptr);
}

// Input alone sends a command, output alone waits for an answer, and both together make one
// exchange. A failed send returns before the wait, so the caller does not sit out the time-out for
// an answer that cannot come.
FastNicDevice::Reply FastNicDevice::OnPacket(const Request& aRequest, bool aBroadcast) {
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (aRequest->InputSize() > 0) {
    const uint32_t lStatus = SendToDevice(*lContext.Get(), ReceiveDispatch::kAnswerPort, DEVICE_PORT_COMMAND,
                                          aRequest->Input(), aRequest->InputSize(), aBroadcast, true);
    if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  }
  if (aRequest->OutputSize() == 0) return {};
  SpinMicroseconds(mGeneral.mAnswerReplyDelay);
  RunReceiveOnce();
  // Goes in as the room in the caller's buffer and comes back as the answer's length; it is
  // reported only on success.
  uint32_t lSize = aRequest->OutputSize();
  const uint32_t lStatus = lContext->mAnswers.Pop(aRequest->Output(), &lSize);
  return {.mStatus = lStatus, .mInformation = lStatus == QV_STATUS_SUCCESS ? lSize : 0};
}

// Interrupt packets are popped by handle, while command answers come from one queue of the
// connection. The send does not ask for a lease.
FastNicDevice::Reply FastNicDevice::OnPacketIrq(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (aRequest->InputSize() > 0) {
    const uint32_t lStatus =
        SendToDevice(*lContext.Get(), ReceiveDispatch::kInterruptPort, DEVICE_PORT_INTERRUPT,
                     aRequest->Input(), aRequest->InputSize(), false, false);
    if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  }
  if (aRequest->OutputSize() == 0) return {};
  RunReceiveOnce();
  uint32_t lSize = aRequest->OutputSize();
  // Nothing within the interrupt time-out is no failure: success without bytes.
  if (lContext->IrqFifoPop(uint32_t(aRequest->File()), aRequest->Output(), &lSize) != QV_STATUS_SUCCESS)
    return {};
  return {.mInformation = lSize};
}

FastNicDevice::Reply FastNicDevice::OnPacketData(const Request& aRequest) {
  QV_FIND_CONTEXT(aRequest, lContext);
  if (!lContext->IsConnected()) return {.mStatus = QV_STATUS_NOT_CONNECTED};
  if (aRequest->InputSize() < IoctlPacketDataInput::HEADER_SIZE || aRequest->OutputSize() != 0)
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  // Cannot wrap, as the input was just found to hold at least the header. A payload of 0 bytes is
  // allowed.
  const uint32_t lPayload = aRequest->InputSize() - IoctlPacketDataInput::HEADER_SIZE;
  uint32_t lWord = 0;
  memcpy(&lWord, aRequest->Input(), sizeof(lWord));
  // The low half of the header's first word: 0x00010002 selects channel 2, which adds 2 to both
  // the connection's source port and the device's data port.
  const uint16_t lChannel = uint16_t(lWord & 0xFFFF);
  return {.mStatus =
              SendToDevice(*lContext.Get(), uint16_t(lContext->GetSourcePort() + lChannel),
                           uint16_t(DEVICE_PORT_DATA + lChannel),
                           aRequest->Input() + IoctlPacketDataInput::HEADER_SIZE, lPayload, false, true)};
}

FastNicDevice::Reply FastNicDevice::OnBootp(const Request& aRequest) {
  if (aRequest->InputSize() == 0) return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  // Sent as a broadcast, since the device that asks has no address yet. The caller supplies the
  // whole BOOTP message; only the headers are added here.
  return {.mStatus = SendUdp(nullptr, nullptr, kBootpServerPort, kBootpClientPort, aRequest->Input(),
                             aRequest->InputSize(), true)};
}

// Needs no connection, because it serves to find devices before one is made. The answers come from
// one queue of the device object, not of the handle.
FastNicDevice::Reply FastNicDevice::OnDetect(const Request& aRequest) {
  bool lSent = false;
  if (aRequest->InputSize() > 0) {
    const uint32_t lStatus = SendUdp(nullptr, nullptr, ReceiveDispatch::kDiscoveryPort, DEVICE_PORT_COMMAND,
                                     aRequest->Input(), aRequest->InputSize(), true);
    if (lStatus == QV_STATUS_LINK_DOWN) qvp::Trace("FastNicDevice::IoctlDetect - QV_STATUS_LINK_DOWN\n");
    if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
    lSent = true;
  }
  if (aRequest->OutputSize() == 0) return {};
  // The spin only makes sense after a probe of this call; a caller that just collects further
  // answers goes straight to the receive pass.
  if (lSent) SpinMicroseconds(mGeneral.mAnswerReplyDelay);
  RunReceiveOnce();
  uint32_t lSize = aRequest->OutputSize();
  const uint32_t lStatus = mDiscovery.Pop(aRequest->Output(), &lSize);
  return {.mStatus = lStatus, .mInformation = lStatus == QV_STATUS_SUCCESS ? lSize : 0};
}

FastNicDevice::Reply FastNicDevice::OnDetectFlush(const Request&) {
  mDiscovery.Reset();
  return {};
}

// Takes what is already queued and, unlike the other reads, asks for no receive pass first.
FastNicDevice::Reply FastNicDevice::OnGetIcmpPacket(const Request& aRequest) {
  uint32_t lSize = aRequest->OutputSize();
  const uint32_t lStatus = mIcmp.Pop(aRequest->Output(), &lSize);
  return {.mStatus = lStatus, .mInformation = lStatus == QV_STATUS_SUCCESS ? lSize : 0};
}

FastNicDevice::Reply FastNicDevice::OnOpenUdpPort(const Request& aRequest) {
  IoctlOpenUDPPortRecord lRecord;
  if (aRequest->OutputSize() < IoctlOpenUDPPortRecord::SIZE ||
      !lRecord.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  const uint32_t lKey = uint32_t(aRequest->File());
  // A raised flag asks for exactly the port in the record; otherwise Open gets a pointer and can
  // put the port it chose there. The flag is then reused to tell the caller whether a port was
  // opened.
  const uint32_t lStatus =
      lRecord.mFlag != 0 ? mUdp.Open(lKey, lRecord.mPort) : mUdp.Open(lKey, &lRecord.mPort);
  lRecord.mFlag = lStatus == QV_STATUS_SUCCESS ? 1 : 0;
  lRecord.Encode(aRequest->Output());
  return {.mStatus = lStatus,
          .mInformation = lStatus == QV_STATUS_SUCCESS ? IoctlOpenUDPPortRecord::SIZE : 0};
}

FastNicDevice::Reply FastNicDevice::OnReceiveFrom(const Request& aRequest) {
  if (aRequest->InputSize() < IoctlReceiveFromInput::SIZE ||
      aRequest->OutputSize() <= IoctlDatagramHeader::SIZE)
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  uint16_t lLocalPort = 0;
  memcpy(&lLocalPort, aRequest->Input(), sizeof(lLocalPort));
  RunReceiveOnce();
  // The datagram is received directly behind the header's place in the output. The size check
  // above leaves at least one byte for it.
  uint32_t lLength = aRequest->OutputSize() - IoctlDatagramHeader::SIZE;
  IP::IPAddress lFrom = {};
  uint16_t lFromPort = 0;
  const uint32_t lStatus =
      mUdp.ReceiveFrom(uint32_t(aRequest->File()), lLocalPort, aRequest->Output() + IoctlDatagramHeader::SIZE,
                       &lLength, &lFrom, &lFromPort);
  if (lStatus != QV_STATUS_SUCCESS) return {.mStatus = lStatus};
  IoctlDatagramHeader lHeader;
  memcpy(&lHeader.mPeerAddress, lFrom.mBytes, 4);
  lHeader.mPeerPort = lFromPort;
  lHeader.mLocalPort = lLocalPort;
  // Only the peer's address and port are written: the rest of the caller's header stays.
  uint8_t lEncoded[IoctlDatagramHeader::SIZE] = {};
  lHeader.Encode(lEncoded);
  // Six bytes are the four of the address and the two of the port, so this relies on Encode
  // placing those two fields first.
  memcpy(aRequest->Output(), lEncoded, 6);
  return {.mInformation = IoctlDatagramHeader::SIZE + lLength};
}

FastNicDevice::Reply FastNicDevice::OnSendTo(const Request& aRequest) {
  IoctlDatagramHeader lHeader;
  if (aRequest->InputSize() <= IoctlDatagramHeader::SIZE ||
      !lHeader.Decode(aRequest->Input(), aRequest->InputSize()))
    return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  const uint32_t lPayload = aRequest->InputSize() - IoctlDatagramHeader::SIZE;
  // SendUdp checks this too, but an oversized datagram should fail before the address lookup. The
  // peer need not be a connected device, so its MAC comes from ARP rather than from a context.
  if (lPayload + kHeaders > mRing.TxBufferSize()) return {.mStatus = QV_STATUS_INVALID_ARGUMENT};
  IP::IPAddress lPeer;
  memcpy(lPeer.mBytes, &lHeader.mPeerAddress, 4);
  Ethernet::EthAddress lMac;
  const uint32_t lStatus = mArp.GetEthAddress(lPeer, &lMac);
  if (!IsDriverSuccess(lStatus)) return {.mStatus = lStatus};
  return {.mStatus = SendUdp(&lMac, &lPeer, lHeader.mLocalPort, lHeader.mPeerPort,
                             aRequest->Input() + IoctlDatagramHeader::SIZE, lPayload, true)};
}
