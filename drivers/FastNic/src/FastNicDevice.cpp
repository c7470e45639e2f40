// The device's handle requests, its diagnostic controls and the completion step.
#include "FastNicDevice.h"

#include <cstdlib>

#include "Diagnostics.h"
#include "DriverIoctl.h"
#include "EventLog.h"
#include "ParameterList.h"

namespace {

// Trace points: the numbers say where a handler went.
enum Point : uint16_t {
  kOpen = 100,
  kCleanUp = 110,
  kClose = 120,
  kRead = 130,
  kWrite = 140,
  kControl = 150,
  kComplete = 160,
};

// The places that write event-log entries.
enum Place : uint32_t { kPlaceCleanUp = 1, kPlaceClose, kPlaceRead, kPlaceWrite, kPlaceParameters };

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
  mAdapter = std::make_unique<FastNicAdapter>(*mWindow, mCard, mRing, mNameServer, lKey, lOptions, lHooks);
  const uint32_t lStatus = mAdapter->Start();
  if (lStatus != QV_STATUS_SUCCESS) {
    mAdapter.reset();
    return lStatus;
  }
  IP::IPAddress lHost = {}, lMask = {};
  if (mAdapter->GetHostAddr(&lHost, &lMask)) SetHostAddress(lHost, lMask);
  mContexts.SetHostAddresses(mAdapter->Mac(), lHost);
  mArp.SetHostAddresses(mAdapter->Mac(), lHost);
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
    if (lContext) lContext->Disconnect(uint32_t(aFile));
  }
  mContexts.Clean();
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
  // Nothing is ever sent by a write; a read of data waits for the receive passes, which this device
  // does not run yet.
  aRequest->Complete(QV_STATUS_NOT_IMPLEMENTED, 0);
}

void FastNicDevice::DeviceControl(const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  mTracer.SetPoint(kControl);
  uint32_t lInformation = 0;
  uint32_t lStatus = QV_STATUS_INVALID_ARGUMENT;
  switch (aRequest->Code()) {
    case IoctlDeviceInfo: {
      FastNicDiagnostics::DeviceInfo lInfo;
      mCard.GetEthernetAddress(lInfo.mMac.mBytes);
      lInfo.mLink = mCard.IsLinkPresent() ? 1 : 0;
      {
        std::lock_guard<std::mutex> lLock(mAddressLock);
        lInfo.mHostIp = mHostIp;
        lInfo.mNetMask = mNetMask;
      }
      lStatus =
          FastNicDiagnostics::GetDeviceInfo(lInfo, aRequest->Output(), aRequest->OutputSize(), &lInformation);
      break;
    }
    case IoctlDumpRegisters:
      lStatus = FastNicDiagnostics::DumpRegisters([this](uint32_t aOffset) { return mWindow->Read(aOffset); },
                                                  RegisterWindow::kSize, aRequest->Output(),
                                                  aRequest->OutputSize(), &lInformation);
      break;
    default:
      break;
  }
  aRequest->Complete(lStatus, lInformation);
}

void FastNicDevice::CompleteRequest(void* aContext, QvResult aResult, uint32_t aSize) {
  mTracer.SetPoint(kComplete);
  std::unique_ptr<EngineRequest> lRequest(static_cast<EngineRequest*>(aContext));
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

ReceiveDispatch::ConnectionResult FastNicDevice::ProcessConnectionUdp(const UDP& aDatagram) {
  using Result = ReceiveDispatch::ConnectionResult;
  ContextPtr lContext(mContexts.FindContext(aDatagram.GetEthSrcAddress()));
  if (!lContext) lContext = ContextPtr(mContexts.FindContext(aDatagram.GetIPSrcAddress()));
  if (!lContext) return Result::kNoConnection;
  const uint32_t lPort = aDatagram.GetUDPDstPort();
  const uint8_t* lPayload = aDatagram.GetUDPData();
  const uint32_t lSize = aDatagram.GetUDPDataSize();
  const uint32_t lGroup = lContext->JoinedGroup();
  bool lFound = false;
  if (lGroup != 0 && lPort >= lGroup && lPort < lGroup + 16) {
    lContext->ProcessDataPacket(lPort - lGroup, aDatagram.GetRawFrame(), aDatagram.GetSize(), &lFound);
    return lFound ? Result::kTaken : Result::kUnreachable;
  }
  switch (lPort) {
    case 2:
      lContext->mAnswers.Push(lPayload, lSize);
      return Result::kTaken;
    case 6:
      lContext->IrqFifoPush(lPayload, lSize);
      return Result::kTaken;
    case 68:
      return Result::kTaken;
    case 0:
    case 1:
    case 3:
    case 4:
    case 5:
    case 67:
      // The UDP manager's ports, discovery answers and BOOTP requests follow the rules without one.
      return Result::kNoConnection;
    default:
      break;
  }
  if (lPort >= 7) {
    lContext->ProcessDataPacket(lPort - 7, aDatagram.GetRawFrame(), aDatagram.GetSize(), &lFound);
    if (lFound) return Result::kTaken;
  }
  return Result::kNoConnection;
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
