// The device's handle requests, its diagnostic controls and the completion step.
#include "FastNicDevice.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "DevicePorts.h"
#include "CFastMem.h"
#include "Diagnostics.h"
#include "DriverIoctl.h"
#include "EventLog.h"
#include "ParameterList.h"

namespace {

constexpr uint32_t kDiscoveryWaitMs = 100;
constexpr uint32_t kIcmpWaitMs = 1;
constexpr uint32_t kIcmpQueueSize = 8192;

// Trace points: the numbers say where a handler went.
enum Point : uint16_t {
  kOpen = 100,
  kCleanUp = 110,
  kClose = 120,
  kRead = 130,
  kWrite = 140,
  kControl = 150,
  kComplete = 160,
  kReadQueued = 131,
  kReadStart = 132,
  kReadStarted = FastNicDevice::kTraceReadStarted,
  kCompleteNextBuffer = 161,
};

// The places that write event-log entries.
enum Place : uint32_t {
  kPlaceCleanUp = 1,
  kPlaceClose,
  kPlaceRead,
  kPlaceWrite,
  kPlaceParameters,
  kPlaceStart
};

// The routine the receive engines copy packet data with, from a start's fast-copy switches. It is the
// driver's one choice for all its adapters (the last start's switches hold for every adapter), made
// again only when it changes, so that restarting an adapter with the same switches leaves the routine
// alone while the other adapters copy with it.
void ChooseFastCopy(const FastNicDevice::GeneralParameters& aGeneral) {
  struct Choice {
    bool mSse;
    uint32_t mBlockSize;
    uint32_t mPrefetch;
    bool mMmx;
    bool operator==(const Choice&) const = default;
  };
  static std::mutex sLock;
  static std::optional<Choice> sMade;
  const Choice lChoice = {aGeneral.mSseMemcpy, aGeneral.mSseBlockSize, aGeneral.mSsePrefetch,
                          aGeneral.mMmxMemcpy};
  std::lock_guard<std::mutex> lGuard(sLock);
  if (sMade == lChoice) return;
  CFastMem::EnableSSE(lChoice.mSse, lChoice.mBlockSize, lChoice.mPrefetch);
  CFastMem::EnableMMX(lChoice.mMmx);
  sMade = lChoice;
}

}  // namespace

FastStats<FastNicDevice::kCounters>& FastNicDevice::Stats() {
  static FastStats<kCounters> lStats("FastNicDevice");
  return lStats;
}

FastNicDevice::FastNicDevice(uint32_t aUnit, std::unique_ptr<RegisterWindow> aWindow)
    : mName("\\Device\\FastNicDevice" + std::to_string(aUnit)),
      mWindow(std::move(aWindow)),
      mCard(*mWindow),
      mRing(*mWindow, mCard),
      mMulticast([this](uint32_t aOffset, uint32_t aValue) { mWindow->Write(aOffset, aValue); }),
      mContexts(&mRing, this, &mMulticast),
      mArp(&mRing) {
  mEngines.SetPacketEngine(&mRing.Tx());
  mEngines.SetRequestManager(this);
  ParameterList lDefaults(FastNicParameters::kNameServer, FastNicParameters::kNameServerRows);
  lDefaults.QueryDefault(FastNicParameters::kAddress, mHostIp);
  lDefaults.QueryDefault(FastNicParameters::kNetMask, mNetMask);
}

FastNicDevice::~FastNicDevice() { Stop(); }

uint32_t FastNicDevice::Start() {
  if (Started()) return QV_STATUS_SUCCESS;
  mCard.Init0();
  uint8_t lMac[6];
  mCard.GetEthernetAddress(lMac);
  const std::string lKey = FastNicAdapter::KeyOf(lMac);
  LoadParameters(lKey);
  // The poll period is relative (negative) in 100-ns units; none set: a tenth of a second.
  const int64_t lPoll = mGeneral.mPollingDelay != 0 ? std::abs(mGeneral.mPollingDelay) : 1000000;
  FastNicAdapter::Options lOptions;
  lOptions.mPoll100ns = lPoll;
  lOptions.mDhcpClient = mGeneral.mDhcpClientEnabled;
  lOptions.mSmallPackets = mGeneral.mIntOnSmallPackets;
  lOptions.mSmallPacketSize = mGeneral.mSmallPacketsSize;
  ReceiveDispatch::Hooks lHooks;
  lHooks.mArpReply = [this](const ARP& aReply) { mArp.ProcessPacket(aReply); };
  lHooks.mConnectionUdp = [this](const UDP& aDatagram) { return ProcessConnectionUdp(aDatagram); };
  lHooks.mBootpRequest = [this](const Bootp& aRequest) { return ProcessBootpRequest(aRequest); };
  lHooks.mOfferUdp = [this](const UDP& aDatagram) { return mUdp.ProcessPacket(aDatagram); };
  lHooks.mOfferEngines = [this](const UDP& aDatagram) { return mEngines.ProcessPacket(aDatagram); };
  lHooks.mOfferIcmp = [this](const ICMP& aMessage) { return mEngines.ProcessPacket(aMessage); };
  lHooks.mDiscovery = [this](const uint8_t* aFrame, uint32_t aSize) { mDiscovery.Push(aFrame, aSize); };
  lHooks.mIcmpQueue = [this](const uint8_t* aMessage, uint32_t aSize) { mIcmp.Push(aMessage, aSize); };
  // A query is answered for every joined group at once, and each connection owes one report more,
  // sent with its next receive request.
  lHooks.mJoinedGroups = [this] {
    std::vector<uint32_t> lGroups;
    for (Context* lContext = mContexts.FindFirstMulticastContext(); lContext != nullptr;
         lContext = mContexts.FindNextMulticastContext(lContext)) {
      lGroups.push_back(lContext->JoinedGroup());
      lContext->SetReportsDue(1);
    }
    return lGroups;
  };
  // The queues of discovery answers and ICMP messages, as large as the parameters say.
  uint32_t lStatus = mDiscovery.Allocate(mGeneral.mDetectQueueSize);
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  mDiscovery.SetTimeout(kDiscoveryWaitMs);
  mIcmp.SetTimeout(kIcmpWaitMs);
  lStatus = mIcmp.Allocate(kIcmpQueueSize);
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  mAdapter = std::make_unique<FastNicAdapter>(*mWindow, mCard, mRing, mNameServer, lKey, lOptions, lHooks);
  FastNicAdapter::WorkHooks lWork;
  lWork.mRxPending = [this] { return IsRxRequestPending(); };
  lWork.mVerifyRx = [this] { VerifyRxRequest(); };
  lWork.mReceiveWalk = [this](bool aStarting) {
    mInReceiveWalk = aStarting;
    if (!aStarting) EndDataRun();
  };
  lWork.mSendResends = [this] {
    for (uint32_t i = 0;; ++i) {
      ContextPtr lContext(mContexts.GetContext(i));
      if (!lContext) break;
      if (lContext->mChannels.IsRequestPending()) SendResendRequests(*lContext.Get());
    }
  };
  lWork.mSenders = [this](uint32_t aReason) { mEngines.Work(aReason); };
  lWork.mStartIo = [this](ControllerRequest* aRequest) { StartIoControlled(aRequest); };
  lWork.mFastSerial = [this] { return mContexts.IsFastSerialModeEnabled(); };
  // A new lease: later ARP answers, the connections (those made before it too) and engine connections
  // use the new host address.
  lWork.mAddressChanged = [this](const IP::IPAddress& aHost, const IP::IPAddress& aMask) {
    SetHostAddress(aHost, aMask);
    mContexts.SetHostAddresses(mAdapter->Mac(), aHost);
    mArp.SetHostAddresses(mAdapter->Mac(), aHost);
    mEngines.SetHostAddresses(mAdapter->Mac(), aHost);
  };
  mAdapter->SetWorkHooks(std::move(lWork));
  // Before the adapter receives: its engines copy with the routine chosen here.
  ChooseFastCopy(mGeneral);
  lStatus = mAdapter->Start();
  if (lStatus != QV_STATUS_SUCCESS) {
    mAdapter.reset();
    return lStatus;
  }
  // Until its first lease the DHCP client holds no address: the device reports 0.0.0.0, not the name
  // server's address or a lease of an earlier start, since it answers for neither.
  IP::IPAddress lHost = {}, lMask = {};
  mAdapter->GetHostAddr(&lHost, &lMask);
  SetHostAddress(lHost, lMask);
  mContexts.SetHostAddresses(mAdapter->Mac(), lHost);
  mArp.SetHostAddresses(mAdapter->Mac(), lHost);
  mEngines.SetHostAddresses(mAdapter->Mac(), lHost);
  FastNicEvents::LogEvent(ShortName(), FastNicEvents::kStarted, QV_STATUS_SUCCESS, kPlaceStart);
  return QV_STATUS_SUCCESS;
}

void FastNicDevice::Stop() {
  if (mAdapter == nullptr) return;
  mAdapter->Stop();
  mAdapter.reset();
}

void FastNicDevice::LoadParameters(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  auto lReport = [&](bool aValid, const char* aTable) {
    if (!aValid) {
      FastNicEvents::LogEvent(ShortName(), FastNicEvents::kInvalidParameter, QV_STATUS_INVALID_PARAMETER,
                              kPlaceParameters, aTable);
    }
  };
  lReport(mArp.LoadParameters(aAdapterKey), "ARP manager parameters");
  lReport(mContexts.LoadParameters(aAdapterKey), "context list parameters");
  lReport(mNameServer.LoadParameters(aAdapterKey), "name server parameters");
  lReport(mRing.LoadParameters(aAdapterKey), "ring parameters");
  lReport(mUdp.LoadParameters(aAdapterKey), "UDP manager parameters");

  ParameterList lList(kGeneral, kGeneralRows);
  lList.Connect(kService, aAdapterKey);
  GeneralParameters lRead;
  bool lValid = true;
  // Every row is read, also after a corrected one.
  lValid &= lList.Query(kAnswerReplyDelay, lRead.mAnswerReplyDelay);
  lValid &= lList.Query(kDetectQueueSize, lRead.mDetectQueueSize);
  lValid &= lList.Query(kDeviceSharing, lRead.mDeviceSharing);
  lValid &= lList.Query(kDhcpClientEnabled, lRead.mDhcpClientEnabled);
  lValid &= lList.Query(kDHCPEnabled, lRead.mDHCPEnabled);
  lValid &= lList.Query(kForceSpeed, lRead.mForceSpeed);
  lValid &= lList.Query(kHighMemoryEnabled, lRead.mHighMemoryEnabled);
  lValid &= lList.Query(kIntelFifoMode, lRead.mIntelFifoMode);
  lValid &= lList.Query(kPollingDelay, lRead.mPollingDelay);
  lValid &= lList.Query(kIntOnSmallPackets, lRead.mIntOnSmallPackets);
  lValid &= lList.Query(kSmallPacketsSize, lRead.mSmallPacketsSize);
  lValid &= lList.Query(kEnableSseMemcpy, lRead.mSseMemcpy);
  lValid &= lList.Query(kEnableSseBlockSize, lRead.mSseBlockSize);
  lValid &= lList.Query(kEnableSsePrefetch, lRead.mSsePrefetch);
  lValid &= lList.Query(kEnableMmxMemcpy, lRead.mMmxMemcpy);
  mGeneral = lRead;
  if (mGeneral.mDHCPEnabled) lReport(mNameServer.LoadTable(aAdapterKey), "DHCP table");
  lReport(lValid, "general parameters");
}

void FastNicDevice::SetHostAddress(const IP::IPAddress& aAddress, const IP::IPAddress& aMask) {
  std::lock_guard<std::mutex> lLock(mAddressLock);
  mHostIp = aAddress;
  mNetMask = aMask;
}

Context* FastNicDevice::FindContext(uintptr_t aFile, const char* aHandler, uint32_t aPlace) {
  Context* lContext = mContexts.FindContext(uint32_t(aFile));
  if (lContext == nullptr) {
    FastNicEvents::LogEvent(ShortName(), FastNicEvents::kInternalError, QV_STATUS_INTERNAL_ERROR, aPlace,
                            aHandler);
  }
  return lContext;
}

uint32_t FastNicDevice::Open(uintptr_t aFile) {
  mTracer.SetPoint(kOpen);
  return mContexts.CreateContext(uint32_t(aFile));
}

void FastNicDevice::Close(uintptr_t aFile) {
  mUdp.Close(uint32_t(aFile));
  // The last handle to the file went: the readers of its interrupt queues return.
  mTracer.SetPoint(kCleanUp);
  {
    ContextPtr lContext(FindContext(aFile, "FastNicDevice::CleanUp", kPlaceCleanUp));
    if (lContext) lContext->Cleanup();
  }
  // The file goes: the handle leaves its context, which goes when nobody uses it any more.
  mTracer.SetPoint(kClose);
  {
    ContextPtr lContext(FindContext(aFile, "FastNicDevice::Close", kPlaceClose));
    if (lContext) {
      lContext->Disconnect(uint32_t(aFile));
      EndReceives(lContext, aFile, lContext->HandleCount() == 0);
    }
  }
  // The engine connection of the handle ends its sends (the caller may free their memory as soon as
  // the close returns) and loses its own reference.
  if (EngineConnectionPtr lEngine = mEngines.FindContext(aFile)) {
    lEngine->ReleaseReference();
    EndEngineSends(std::move(lEngine));
  }
  mContexts.Clean();
  mEngines.Clean();
}

void FastNicDevice::EndReceives(const ContextPtr& aContext, uintptr_t aFile, bool aLastHandle) {
  if (!Started()) {
    EndReceivesNow(*aContext.Get(), aFile, aLastHandle);
    return;
  }
  // Behind the starts of the handle's requests already queued in the controller, which run in arrival
  // order: a request started there is queued in its channel by then. The close waits for the step.
  auto lDone = std::make_shared<std::promise<void>>();
  std::future<void> lEnded = lDone->get_future();
  auto* lStep = new EngineRequest;
  lStep->mStep = EngineRequest::kCloseReceives;
  lStep->mContext = aContext;
  lStep->mFile = aFile;
  lStep->mLastHandle = aLastHandle;
  lStep->mDone = lDone;
  mAdapter->CallFromPassive(DeviceWork::kStartIo, lStep);
  lEnded.wait();
}

void FastNicDevice::EndReceivesNow(Context& aContext, uintptr_t aFile, bool aLastHandle) {
  // A close ends the handle's receives: its caller may free their buffers as soon as the close returns,
  // and no request of a closed handle is ever read again. The last handle's close ends the
  // connection's stream: every request goes, and the images taken so far are forgotten.
  if (aLastHandle) {
    aContext.mChannels.AbordPendingRequest();
    return;
  }
  aContext.mChannels.AbortRequests([aFile](void* aRequest) {
    const auto* lRequest = static_cast<const EngineRequest*>(aRequest);
    return lRequest != nullptr && lRequest->mRequest != nullptr && lRequest->mRequest->File() == aFile;
  });
}

void FastNicDevice::Dispatch(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  if (aRequest->Kind() == qvp::RequestKind::kControl) {
    DeviceControl(aRequest);
  } else {
    ReadOrWrite(aRequest);
  }
}

void FastNicDevice::ReadOrWrite(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  const bool lRead = aRequest->Kind() == qvp::RequestKind::kRead;
  mTracer.SetPoint(lRead ? kRead : kWrite);
  ContextPtr lContext(FindContext(aRequest->File(), lRead ? "FastNicDevice::Read" : "FastNicDevice::Write",
                                  lRead ? kPlaceRead : kPlaceWrite));
  if (!lContext) {
    aRequest->Complete(QV_STATUS_INTERNAL_ERROR, 0);
    return;
  }
  if (!lContext->IsConnected()) {
    aRequest->Complete(QV_STATUS_NOT_CONNECTED, 0);
    return;
  }
  if (lContext->mResetPending) {
    aRequest->Complete(QV_STATUS_DEVICE_RESET, 0);
    return;
  }
  const uint32_t lSize = lRead ? aRequest->OutputSize() : aRequest->InputSize();
  if (lSize == 0) {
    aRequest->Complete(0, 0);
    return;
  }
  // Nothing is ever sent by a write.
  if (!lRead) {
    aRequest->Complete(QV_STATUS_NOT_IMPLEMENTED, 0);
    return;
  }
  // A read waits for data that only an adapter at work receives.
  if (!Started()) {
    aRequest->Complete(QV_STATUS_LINK_DOWN, 0);
    return;
  }
  // A multicast connection tells the group it is there before it receives.
  if (lContext->GetMulticastResend()) mAdapter->Dispatch().SendIgmpReport(lContext->JoinedGroup());
  mTracer.SetPoint(kReadQueued);
  auto* lEngineRequest = new EngineRequest;
  lEngineRequest->mRequest = aRequest;
  lEngineRequest->mContext = lContext;
  mAdapter->CallFromPassive(DeviceWork::kStartIo, lEngineRequest);
}

void FastNicDevice::StartIoControlled(ControllerRequest* aRequest) {
  auto* lRequest = static_cast<EngineRequest*>(aRequest);
  if (lRequest != nullptr && lRequest->mStep == EngineRequest::kCloseReceives) {
    std::unique_ptr<EngineRequest> lStep(lRequest);
    EndReceivesNow(*lStep->mContext.Get(), lStep->mFile, lStep->mLastHandle);
    // The connection is let go before the close hears of the end: it removes unused contexts next.
    lStep->mContext.Release();
    lStep->mDone->set_value();
    return;
  }
  if (lRequest != nullptr && lRequest->mStep != EngineRequest::kNoStep) {
    EngineStep(lRequest);
    return;
  }
  if (lRequest == nullptr || lRequest->mRequest == nullptr) return;
  if (lRequest->mRequest->Kind() == qvp::RequestKind::kRead) {
    ReadDpc(lRequest);
  } else {
    ControlDpc(lRequest);
  }
}

void FastNicDevice::ReadDpc(EngineRequest* aRequest) {
  mTracer.SetPoint(kReadStart);
  const uint32_t lPushed = aRequest->mContext->mChannels.PushRequest(
      0, aRequest->mRequest->Output(), aRequest->mRequest->OutputSize(), aRequest);
  if (lPushed == ChannelList::NO_MEMORY) {
    // No channel could be made: the request ends here rather than being left neither queued nor
    // completed.
    aRequest->mRequest->Complete(QV_STATUS_NOT_ENOUGH_MEMORY, 0);
    delete aRequest;
    return;
  }
  mAdapter->StartRxRequest();
  mTracer.SetPoint(kReadStarted);
}

bool FastNicDevice::IsRxRequestPending() {
  for (uint32_t i = 0;; ++i) {
    ContextPtr lContext(mContexts.GetContext(i));
    if (!lContext) return false;
    if (lContext->mChannels.IsRequestPending()) return true;
  }
}

void FastNicDevice::VerifyRxRequest() {
  for (uint32_t i = 0;; ++i) {
    ContextPtr lContext(mContexts.GetContext(i));
    if (!lContext) return;
    if (lContext->mChannels.IsRequestPending()) lContext->mChannels.VerifyTimeout();
  }
}

void FastNicDevice::SendResendRequests(Context& aContext) { aContext.mChannels.SendResendRequests(); }

void FastNicDevice::DeviceControl(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  mTracer.SetPoint(kControl);
  Reply lReply{.mStatus = QV_STATUS_INVALID_ARGUMENT};
  switch (aRequest->Code()) {
    case IoctlConnect:
      lReply = OnConnect(aRequest);
      break;
    case IoctlSetTimeout:
      lReply = OnSetTimeout(aRequest);
      break;
    case IoctlResetAck:
      lReply = OnResetAck(aRequest);
      break;
    case IoctlResetDriver:
      lReply = OnResetDriver(aRequest);
      break;
    case IoctlResetRing:
      lReply = OnResetRing(aRequest);
      break;
    case IoctlFastSerialMode:
      lReply = OnFastSerialMode(aRequest);
      break;
    case IoctlOutputChannel:
      lReply = OnOutputChannel(aRequest);
      break;
    case IoctlRead:
      lReply = {.mStatus = QV_STATUS_NOT_IMPLEMENTED};
      break;
    case IoctlReadData:
      lReply = OnReadData(aRequest);
      break;
    case IoctlReadData2:
    case IoctlReadData3:
      lReply = OnReadUserBuffers(aRequest);
      break;
    case IoctlReadToHighMem:
      lReply = OnReadToHighMem(aRequest);
      break;
    case IoctlReceiverAbort:
      lReply = OnReceiverAbort(aRequest);
      break;
    case IoctlPacket:
      lReply = OnPacket(aRequest, false);
      break;
    case IoctlPacketBroadcast:
      lReply = OnPacket(aRequest, true);
      break;
    case IoctlPacketIrq:
      lReply = OnPacketIrq(aRequest);
      break;
    case IoctlPacketData:
      lReply = OnPacketData(aRequest);
      break;
    case IoctlBootp:
      lReply = OnBootp(aRequest);
      break;
    case IoctlDetect:
      lReply = OnDetect(aRequest);
      break;
    case IoctlDetectFlush:
      lReply = OnDetectFlush(aRequest);
      break;
    case IoctlGetICMPPacket:
      lReply = OnGetIcmpPacket(aRequest);
      break;
    case IoctlOpenUDPPort:
      lReply = OnOpenUdpPort(aRequest);
      break;
    case IoctlReceiveFrom:
      lReply = OnReceiveFrom(aRequest);
      break;
    case IoctlSendTo:
      lReply = OnSendTo(aRequest);
      break;
    case IoctlDeviceInfo: {
      FastNicDiagnostics::DeviceInfo lInfo;
      mCard.GetEthernetAddress(lInfo.mMac.mBytes);
      lInfo.mLink = mCard.IsLinkPresent() ? 1 : 0;
      {
        std::lock_guard<std::mutex> lLock(mAddressLock);
        lInfo.mHostIp = mHostIp;
        lInfo.mNetMask = mNetMask;
      }
      lReply.mStatus = FastNicDiagnostics::GetDeviceInfo(lInfo, aRequest->Output(), aRequest->OutputSize(),
                                                         &lReply.mInformation);
      break;
    }
    case IoctlEngineConnect:
      lReply = OnEngineConnect(aRequest);
      break;
    case IoctlEnginePacketReceive:
      lReply = OnEnginePacketReceive(aRequest);
      break;
    case IoctlEnginePacketSend:
      lReply = OnEnginePacketSend(aRequest);
      break;
    case IoctlEngineSendData:
      lReply = OnEngineSendData(aRequest);
      break;
    case IoctlEngineAbort:
      lReply = OnEngineAbort(aRequest);
      break;
    case IoctlEngineSetMaxBandwidth:
      lReply = OnEngineSetMaxBandwidth(aRequest);
      break;
    case IoctlDumpRegisters:
      lReply.mStatus = FastNicDiagnostics::DumpRegisters(
          [this](uint32_t aOffset) { return mWindow->Read(aOffset); }, RegisterWindow::kSize,
          aRequest->Output(), aRequest->OutputSize(), &lReply.mInformation);
      break;
    default:
      break;
  }
  if (!lReply.mPending) aRequest->Complete(lReply.mStatus, lReply.mInformation);
}

void FastNicDevice::CompleteRequest(void* aContext, QvResult aResult, uint32_t aSize) {
  mTracer.SetPoint(kComplete);
  std::unique_ptr<EngineRequest> lRequest(static_cast<EngineRequest*>(aContext));
  const uint32_t lCode = lRequest != nullptr && lRequest->mRequest != nullptr &&
                                 lRequest->mRequest->Kind() == qvp::RequestKind::kControl
                             ? lRequest->mRequest->Code()
                             : 0;
  if (lCode == IoctlReadToHighMem) {
    // A failed unlock has ended the high-memory request already: this request completes as it is.
    if (mHighMemory.UnlockCurrentBuffer(aResult, aSize) == QV_STATUS_SUCCESS &&
        mHighMemory.GoToNextBuffer() && mHighMemory.LockCurrentBuffer() == QV_STATUS_SUCCESS) {
      mTracer.SetPoint(kCompleteNextBuffer);
      ChannelContext* lChannel = lRequest->mChannelContext;
      if (lChannel != nullptr) {
        EngineRequest* lAgain = lRequest.release();
        lChannel->Receiver().PushRequest(mHighMemory.GetBufferSharedMemory(),
                                         mHighMemory.GetBufferSystemAddress(), mHighMemory.GetBufferSize(),
                                         lAgain, true);
        return;
      }
    }
  } else if (lCode == IoctlReadData2 || lCode == IoctlReadData3) {
    UserBufferInfo::DeleteUserBufferInfo(lRequest.get());
  }
  uint32_t lInformation = 0;
  const uint32_t lStatus = CompletionStatus(aResult, aSize, &lInformation);
  struct Row {
    uint32_t mStatus;
    Counter mCounter;
  };
  static constexpr Row kRows[] = {
      {QV_STATUS_SUCCESS, kCompletionSuccess},
      {QV_STATUS_ABORTED, kCompletionAborted},
      {QV_STATUS_DEVICE_ERROR, kCompletionDeviceError},
      {QV_STATUS_INTERNAL_ERROR, kCompletionInternalError},
      {QV_STATUS_NETWORK_ERROR, kCompletionNetworkError},
      {QV_STATUS_OVERFLOW, kCompletionOverflow},
      {QV_STATUS_TIMEOUT, kCompletionTimeout},
      {QV_STATUS_IMAGE_ERROR, kCompletionImageError},
      {QV_STATUS_CORRUPTED_IMAGE, kCompletionCorruptedImage},
      {QV_STATUS_LOST_DATA, kCompletionLostData},
  };
  Counter lCounter = kCompletionUnexpected;
  for (const Row& lRow : kRows) {
    if (lRow.mStatus == lStatus) lCounter = lRow.mCounter;
  }
  Stats().Increment(lCounter);
  if (lRequest != nullptr && lRequest->mRequest != nullptr)
    lRequest->mRequest->Complete(lStatus, lInformation);
}

void FastNicDevice::EndDataRun() {
  if (mRun.mReceiver == nullptr) return;
  mRun.mBatch.reset();
  mRun.mReceiver = nullptr;
  mRun.mContext.Release();
}

bool FastNicDevice::ProcessData(const ContextPtr& aContext, uint32_t aChannel, const UDP& aDatagram,
                                bool* aFound) {
  const uint8_t* lPayload = aDatagram.GetUDPData();
  const uint32_t lSize = aDatagram.GetUDPDataSize();
  if (!mInReceiveWalk) return aContext->ProcessDataPacket(aChannel, lPayload, lSize, aFound);
  DataReceiver* lReceiver = aContext->ReceiverOf(aChannel);
  *aFound = lReceiver != nullptr;
  if (lReceiver == nullptr) return false;
  mRun.mContext = aContext;
  mRun.mReceiver = lReceiver;
  mRun.mBatch.emplace(*lReceiver);
  mRun.mMac = aDatagram.GetEthSrcAddress();
  mRun.mIp = aDatagram.GetIPSrcAddress().Value();
  mRun.mPort = aDatagram.GetUDPDstPort();
  mRun.mSourcePort = aDatagram.GetUDPSrcPort();
  const bool lCompleted = mRun.mBatch->ProcessPacket(lPayload, lSize);
  if (lCompleted) EndDataRun();
  return lCompleted;
}

ReceiveDispatch::ConnectionResult FastNicDevice::ProcessConnectionUdp(const UDP& aDatagram) {
  using Result = ReceiveDispatch::ConnectionResult;
  if (mRun.mReceiver != nullptr) {
    // The run's next packet: the same device, the same ports, so the same connection and channel.
    if (aDatagram.GetUDPDstPort() == mRun.mPort && aDatagram.GetUDPSrcPort() == mRun.mSourcePort &&
        aDatagram.GetEthSrcAddress() == mRun.mMac && aDatagram.GetIPSrcAddress().Value() == mRun.mIp) {
      if (!mRun.mBatch->ProcessPacket(aDatagram.GetUDPData(), aDatagram.GetUDPDataSize()))
        return Result::kTaken;
      EndDataRun();
      return Result::kStop;
    }
    EndDataRun();
  }
  ContextPtr lContext(mContexts.FindContext(aDatagram.GetEthSrcAddress()));
  if (!lContext) lContext = ContextPtr(mContexts.FindContext(aDatagram.GetIPSrcAddress()));
  if (!lContext) return Result::kNoConnection;
  const uint32_t lPort = aDatagram.GetUDPDstPort();
  // Another program on the device's address is not the device: the connection takes answers only from
  // the device's command port, interrupts only from its interrupt port and a channel's data only from
  // that channel's data port, as a socket connected to the device would.
  const uint32_t lSourcePort = aDatagram.GetUDPSrcPort();
  const uint8_t* lPayload = aDatagram.GetUDPData();
  const uint32_t lSize = aDatagram.GetUDPDataSize();
  const uint32_t lGroup = lContext->JoinedGroup();
  bool lFound = false;
  if (lGroup != 0 && lPort >= lGroup && lPort < lGroup + 16) {
    if (lSourcePort != DEVICE_PORT_DATA + (lPort - lGroup)) return Result::kUnreachable;
    if (ProcessData(lContext, lPort - lGroup, aDatagram, &lFound)) return Result::kStop;
    return lFound ? Result::kTaken : Result::kUnreachable;
  }
  switch (lPort) {
    case ReceiveDispatch::kAnswerPort:
      if (lSourcePort != DEVICE_PORT_COMMAND) return Result::kUnreachable;
      lContext->mAnswers.Push(lPayload, lSize);
      return Result::kTaken;
    case 5:
      mDiscovery.Push(aDatagram.GetRawFrame(), aDatagram.GetSize());
      return Result::kTaken;
    case ReceiveDispatch::kInterruptPort:
      if (lSourcePort != DEVICE_PORT_INTERRUPT) return Result::kUnreachable;
      lContext->IrqFifoPush(lPayload, lSize);
      return Result::kTaken;
    case 67:
      return Result::kBootpRequest;
    case 68:
      return Result::kTaken;
    case 0:
    case 1:
    case 3:
    case 4:
      return Result::kOfferPorts;
    default:
      break;
  }
  // Ports 7 and above: image data of channel port - 7, else the open ports' and the engines'.
  if (lSourcePort != DEVICE_PORT_DATA + (lPort - 7)) return Result::kOfferPorts;
  if (ProcessData(lContext, lPort - 7, aDatagram, &lFound)) return Result::kStop;
  return lFound ? Result::kTaken : Result::kOfferPorts;
}

void FastNicDevice::OnDeviceReset(Context& aContext) {
  aContext.mResetPending = true;
  aContext.mChannels.AbordPendingRequest();
  aContext.mAnswers.Reset();
}

uint32_t FastNicDevice::VerifyDeviceEthernetAddress(Context& aContext) {
  if (!mCard.IsLinkPresent()) return QV_STATUS_LINK_DOWN;
  if (aContext.DeviceMacKnown()) {
    if (aContext.DeviceIpKnown()) return QV_STATUS_SUCCESS;
    if (!mGeneral.mDhcpClientEnabled) {
      const IP::IPAddress lAddress = mNameServer.AllocateAddress(aContext.DeviceMac());
      if (lAddress.Value() != 0) {
        aContext.SetDeviceIPAddress(lAddress);
        return QV_STATUS_SUCCESS;
      }
    }
    return QV_STATUS_NO_IP_ADDRESS_AVAILABLE;
  }
  Ethernet::EthAddress lMac;
  const uint32_t lStatus = mArp.GetEthAddress(aContext.DeviceIp(), &lMac);
  if (!IsDriverSuccess(lStatus)) return lStatus;
  aContext.SetDeviceEthAddress(lMac);
  if (!mGeneral.mDhcpClientEnabled) mNameServer.AddAddress(lMac, aContext.DeviceIp(), false);
  return lStatus;
}

std::optional<IP::IPAddress> FastNicDevice::ProcessBootpRequest(const Bootp& aRequest) {
  const Ethernet::EthAddress lMac = aRequest.GetEthSrcAddress();
  ContextPtr lContext(mContexts.FindContext(lMac));
  // A device not known yet: the connection that waits for any device's MAC.
  if (!lContext) lContext = ContextPtr(mContexts.FindContext());
  if (!lContext) return std::nullopt;
  std::optional<IP::IPAddress> lAnswer;
  if (!mGeneral.mDhcpClientEnabled) {
    if (!lContext->DeviceMacKnown()) {
      lContext->SetDeviceEthAddress(lMac);
    } else if (!(lContext->DeviceMac() == lMac) && mNameServer.GetAddressFromPhyAddress(lMac).Value() == 0) {
      return std::nullopt;
    }
    if (!lContext->DeviceIpKnown()) {
      const IP::IPAddress lAddress = mNameServer.AllocateAddress(lMac);
      if (lAddress.Value() == 0) return std::nullopt;
      lContext->SetDeviceIPAddress(lAddress);
    }
    lAnswer = lContext->DeviceIp();
  }
  OnDeviceReset(*lContext.Get());
  return lAnswer;
}
