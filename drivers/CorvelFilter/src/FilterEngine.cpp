#include "FilterEngine.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DevicePorts.h"
#include "FilterAdapter.h"
#include "FilterPackets.h"

namespace corvel {

namespace {

constexpr const char* kEngineClass = "Engine";

bool IsZero(const IP::IPAddress& aAddress) { return aAddress.Value() == 0; }

}  // namespace

bool PacketReceiver::ParsePacket(const uint8_t*, uint32_t) { return true; }

bool PacketReceiver::SendPacket(const uint8_t*, uint32_t) { return false; }

uint32_t FilterCompletionStatus(uint32_t aResult, uint32_t aInformation, uint32_t* aReturned) {
  *aReturned = 0;
  switch (aResult) {
    case 0:  // the image arrived
      *aReturned = aInformation;
      return QV_STATUS_SUCCESS;
    case 1:  // aborted
      return QV_STATUS_ABORTED;
    case 27:  // a fifth request on a channel
      return QV_STATUS_NO_MORE_CONTEXT;
    case 30:  // timed out
      return QV_STATUS_TIMEOUT;
    default:
      return QV_STATUS_UNEXPECTED_ERROR;
  }
}

Engine::Engine(const char*, uint32_t aUnit) : mUnit(aUnit) { gDiagTool.AddTrace(kEngineClass, this); }

Engine::~Engine() { SetPacketEngine(nullptr); }

uint32_t Engine::Init() {
  if (mDetectQueue.Allocate(DETECT_QUEUE_SIZE) != QV_STATUS_SUCCESS) {
    gDiagTool.AddTrace(kEngineClass, "Init", "Fifo::Allocate - Not enough memory\n");
    return QV_STATUS_NOT_ENOUGH_MEMORY;
  }
  mDetectQueue.SetTimeout(DETECT_TIMEOUT_MS);
  return QV_STATUS_SUCCESS;
}

void Engine::SetPacketEngine(Adapter* aAdapter) {
  Adapter* lOld = mAdapter.exchange(aAdapter);
  if (lOld != nullptr && lOld != aAdapter) lOld->SetReceiver(nullptr);
  if (aAdapter == nullptr) return;
  uint8_t lMac[6];
  if (aAdapter->GetMACAddress(lMac)) {
    memcpy(mHostMac.mBytes, lMac, 6);
    mFlags.fetch_or(HOST_ETH_KNOWN);
  } else {
    mFlags.fetch_and(~uint32_t(HOST_ETH_KNOWN));
  }
  // A driver running since boot would have learnt the address from the host's traffic long ago; the
  // in-process one starts with its program and takes it from the interface.
  uint32_t lAddress = aAdapter->GetIPv4Address();
  if (lAddress != 0 && (mFlags.load() & HOST_IP_KNOWN) == 0) {
    mHostIp = IP::IPAddress::FromValue(lAddress);
    mFlags.fetch_or(HOST_IP_KNOWN);
  }
  aAdapter->SetReceiver(this);
}

void Engine::LearnHostMac(const Ethernet::EthAddress& aAddress) {
  mHostMac = aAddress;
  mFlags.fetch_or(HOST_ETH_KNOWN, std::memory_order_release);
}

void Engine::LearnHostIp(const IP::IPAddress& aAddress) {
  if (IsZero(aAddress)) return;
  mHostIp = aAddress;
  mFlags.fetch_or(HOST_IP_KNOWN, std::memory_order_release);
}

bool Engine::ReceivePacket(const uint8_t* aFrame, uint32_t aSize) {
  // Every length read from the frame is bounded by the bytes received.
  Ethernet lFrame(const_cast<uint8_t*>(aFrame), aSize);
  if (aSize < Ethernet::ETH_HEADER_SIZE) return false;
  if ((Flags() & HOST_ETH_KNOWN) == 0 && !lFrame.IsEthBroadcast()) LearnHostMac(lFrame.GetEthDstAddress());
  // The frames of a handle's device go to that handle's context first.
  bool lTaken = false;
  if (ContextPtr lContext = mContexts.Find(lFrame.GetEthSrcAddress()))
    lTaken = lContext->ProcessEthernet(lFrame);
  if (!lTaken) {
    switch (lFrame.GetEthProtocol()) {
      case Ethernet::TYPE_ARP:
        lTaken = ProcessARP(lFrame);
        break;
      case Ethernet::TYPE_IPV4:
        lTaken = ProcessIP(IP(lFrame));
        break;
      default:
        break;
    }
  }
  // Resend requests due in any channel leave after every frame, taken or not.
  mContexts.SendResendRequest();
  return lTaken;
}

bool Engine::ProcessARP(const Ethernet& aFrame) {
  ARP lArp(aFrame);
  if (!lArp.IsValid()) return false;
  // Only a handle's device is taken; the host's own stack answers for the host.
  ContextPtr lContext = mContexts.Find(lArp.GetARPSrcAddress());
  return lContext && lContext->ProcessARP(lArp);
}

bool Engine::ProcessIP(const IP& aFrame) {
  if (!aFrame.IsValid()) return false;
  uint32_t lFlags = Flags();
  if ((lFlags & HOST_IP_KNOWN) == 0 && (lFlags & HOST_ETH_KNOWN) != 0 && !aFrame.IsEthBroadcast() &&
      aFrame.GetEthDstAddress() == mHostMac) {
    LearnHostIp(aFrame.GetIPDstAddress());
  }
  if (aFrame.GetIPProtocol() != IP::PROTOCOL_UDP) return false;
  return ProcessUDP(UDP(aFrame));
}

bool Engine::ProcessUDP(const UDP& aFrame) {
  if (!aFrame.IsValid() || mDiscoveryOwner.load() == nullptr) return false;
  if (aFrame.GetUDPDstPort() != DISCOVERY_HOST_PORT) return false;
  mDetectQueue.Push(aFrame.GetRawFrame(), aFrame.GetSize());
  return true;
}

bool Engine::SendPacket(const uint8_t* aFrame, uint32_t aSize) {
  if (aSize < Ethernet::ETH_HEADER_SIZE) return false;
  Ethernet lFrame(const_cast<uint8_t*>(aFrame), aSize);
  if ((Flags() & HOST_ETH_KNOWN) == 0) LearnHostMac(lFrame.GetEthSrcAddress());
  if ((Flags() & HOST_IP_KNOWN) == 0) {
    IP lIp(lFrame);
    if (lIp.IsValid()) LearnHostIp(lIp.GetIPSrcAddress());
  }
  return false;
}

bool Engine::ParsePacket(const uint8_t* aFrame, uint32_t aSize) {
  if (aSize < Ethernet::ETH_HEADER_SIZE) return true;
  Ethernet lFrame(const_cast<uint8_t*>(aFrame), aSize);
  if ((Flags() & HOST_ETH_KNOWN) == 0 && !lFrame.IsEthBroadcast()) return true;
  if (mContexts.Find(lFrame.GetEthSrcAddress())) return true;
  if (aSize <= Ethernet::ETH_HEADER_SIZE + IP::IP_HEADER_SIZE) return true;
  if (lFrame.GetEthProtocol() != Ethernet::TYPE_IPV4) return true;
  // Only the header is looked at: the lookahead need not hold the whole datagram.
  const uint8_t* lHeader = aFrame + Ethernet::ETH_HEADER_SIZE;
  if (lHeader[0] < 0x45 || uint32_t((lHeader[2] << 8) | lHeader[3]) < IP::IP_HEADER_SIZE) return false;
  return lHeader[9] == IP::PROTOCOL_UDP;
}

uint32_t Engine::ContextCount() const { return mContexts.Count(); }

uint64_t Engine::KeepFromSystem(const Ethernet::EthAddress& aSource, uint16_t aSourcePort) {
  Adapter* lAdapter = mAdapter.load();
  return lAdapter != nullptr ? lAdapter->KeepDataFromSystem(aSource.mBytes, aSourcePort) : 0;
}

void Engine::LetToSystem(uint64_t aRule) {
  if (Adapter* lAdapter = mAdapter.load()) lAdapter->LetDataToSystem(aRule);
}

void Engine::SetDiscoveryOwner(Context* aOwner) {
  Context* lOld = mDiscoveryOwner.exchange(aOwner);
  Adapter* lAdapter = mAdapter.load();
  if (lAdapter != nullptr && (lOld == nullptr) != (aOwner == nullptr))
    lAdapter->KeepDiscoveryFromSystem(aOwner != nullptr);
}

uint32_t Engine::Create(uintptr_t aKey) {
  uint32_t lFlags = Flags();
  if ((lFlags & HOST_ETH_KNOWN) == 0 || (lFlags & HOST_IP_KNOWN) == 0) {
    gDiagTool.AddTrace(kEngineClass, "Create", "QV_STATUS_NO_DEVICE_AVAILABLE");
    return QV_STATUS_NO_DEVICE_AVAILABLE;
  }
  auto* lContext =
      new (std::nothrow) Context(aKey, mHostMac, mHostIp, mAdapter.load(), mRequestManager, this);
  if (lContext == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  std::lock_guard<std::mutex> lGuard(mMutex);
  mContexts.Insert(lContext);
  return QV_STATUS_SUCCESS;
}

uint32_t Engine::Close(uintptr_t aKey) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  {
    ContextPtr lContext = mContexts.Find(aKey);
    if (!lContext) return QV_STATUS_SUCCESS;
    if (mDiscoveryOwner.load() == lContext.Get()) SetDiscoveryOwner(nullptr);
  }
  mContexts.Delete(aKey);
  return QV_STATUS_SUCCESS;
}

uint32_t Engine::CleanUp(uintptr_t aKey) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  return lContext ? lContext->CleanUp() : QV_STATUS_SUCCESS;
}

uint32_t Engine::Connect(uintptr_t aKey, const IoctlConnectInput& aInput) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  Ethernet::EthAddress lEth;
  memcpy(lEth.mBytes, aInput.mEthAddress.data(), 6);
  IP::IPAddress lIp;
  memcpy(lIp.mBytes, aInput.mIPAddress.data(), 4);
  if (aInput.mEthAddressState == IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN && mContexts.Find(lEth))
    return QV_STATUS_ALREADY_IN_USE;
  if (aInput.mIPAddressState == IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN && mContexts.Find(lIp))
    return QV_STATUS_ALREADY_IN_USE;
  ContextPtr lContext = mContexts.Find(aKey);
  return lContext ? lContext->Connect(aInput) : QV_STATUS_INTERNAL_ERROR;
}

uint32_t Engine::SetTimeout(uintptr_t aKey, const IoctlSetTimeoutInput& aInput) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  return lContext ? lContext->SetTimeout(aInput) : QV_STATUS_INTERNAL_ERROR;
}

uint32_t Engine::AbortRequests(uintptr_t aKey, uint32_t aChannelKey) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  return lContext ? lContext->AbortRequests(aChannelKey) : QV_STATUS_INTERNAL_ERROR;
}

template <class Work>
void Engine::WithContext(uintptr_t aKey, const std::shared_ptr<qvp::DriverRequest>& aRequest, Work&& aWork) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  if (!lContext) {
    UserBufferInfo::DeleteUserBufferInfo(aRequest.get());
    aRequest->Complete(QV_STATUS_INTERNAL_ERROR, 0);
    return;
  }
  aWork(*lContext.Get());
  // The device's data frames are the context's alone from now on.
  lContext->KeepFlowsFromSystem();
}

void Engine::ReceiveData(uintptr_t aKey, uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                         const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  WithContext(aKey, aRequest,
              [&](Context& aContext) { aContext.ReceiveData(aChannelKey, aBuffer, aSize, aRequest); });
}

void Engine::ReceiveData(uintptr_t aKey, uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                         DriverSharedMemory* aStatus, const std::shared_ptr<qvp::DriverRequest>& aRequest,
                         bool aOption) {
  WithContext(aKey, aRequest, [&](Context& aContext) {
    aContext.ReceiveData(aChannelKey, aStatus, aBuffer, aSize, aRequest, aOption);
  });
}

void Engine::ReceiveData(uintptr_t aKey, uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                         DriverSharedMemory* aStatus, const std::shared_ptr<qvp::DriverRequest>& aRequest,
                         const DataReceiverSetting& aSetting) {
  WithContext(aKey, aRequest, [&](Context& aContext) {
    aContext.ReceiveData(aChannelKey, aStatus, aBuffer, aSize, aRequest, aSetting);
  });
}

uint32_t Engine::SendDataPacket(uintptr_t aKey, uint32_t aChannel, const uint8_t* aData, uint32_t aSize) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  if (!lContext) return QV_STATUS_INTERNAL_ERROR;
  return lContext->SendDataPacket(aChannel, aData, aSize);
}

uint32_t Engine::ResetDriver(uintptr_t) {
  std::lock_guard<std::mutex> lGuard(mMutex);
  return QV_STATUS_SUCCESS;
}

uint32_t Engine::SendDetectPacket(uintptr_t aKey, const uint8_t* aData, uint32_t aSize) {
  if (aSize > MAX_COMMAND_SIZE) return QV_STATUS_INVALID_ARGUMENT;
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  if (!lContext) return QV_STATUS_NOT_CONNECTED;
  SetDiscoveryOwner(lContext.Get());
  Adapter* lAdapter = mAdapter.load();
  uint8_t* lBuffer = lAdapter != nullptr ? lAdapter->LockTxBuffer(false) : nullptr;
  if (lBuffer == nullptr) return QV_STATUS_LINK_DOWN;
  UDP lFrame(lBuffer);
  lFrame.Init(mHostMac, Ethernet::ETH_BROADCAST, mHostIp, IP::IP_BROADCAST, DISCOVERY_HOST_PORT,
              DEVICE_PORT_COMMAND, aSize);
  if (aSize > 0) memcpy(lFrame.GetUDPData(), aData, aSize);
  lAdapter->ReleaseTxBuffer(lBuffer, lFrame.GetSize(), false);
  return QV_STATUS_SUCCESS;
}

uint32_t Engine::ReceiveDetectPacket(uintptr_t aKey, uint8_t* aBuffer, uint32_t aSize, uint32_t* aSizeOut) {
  *aSizeOut = aSize;
  std::lock_guard<std::mutex> lGuard(mMutex);
  ContextPtr lContext = mContexts.Find(aKey);
  if (!lContext || mDiscoveryOwner.load() != lContext.Get()) {
    *aSizeOut = 0;
    return QV_STATUS_NOT_CONNECTED;
  }
  uint32_t lStatus = mDetectQueue.Pop(aBuffer, aSizeOut);
  if (lStatus != QV_STATUS_SUCCESS) *aSizeOut = 0;
  return lStatus;
}

void Engine::FlushDetectQueue() {
  // Not under the engine mutex: a reader waits for answers holding it, and a flush must reach it.
  mDetectQueue.Reset();
}

void Engine::VerifyTimeout() { mContexts.VerifyTimeout(); }

}  // namespace corvel
