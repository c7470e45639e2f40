// Device contexts of the filter and their list.
#include "FilterContext.h"

#include <qvp/clock.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "DevicePorts.h"
#include "FilterPackets.h"

namespace corvel {

namespace {

constexpr const char* kContextClass = "Context";

// What the receive engine's results become before the control device maps them.
constexpr QvResult kResultNoMemory = 0xFFFFFFFF;

}  // namespace

Context::Context(uintptr_t aKey, const Ethernet::EthAddress& aHostMac, const IP::IPAddress& aHostIp,
                 PacketEngine* aEngine, corvel::RequestManager* aManager, FlowKeeper* aKeeper)
    : RetryEngineKernel(aEngine),
      mKey(aKey),
      mHostMac(aHostMac),
      mHostIp(aHostIp),
      mChannels(this, this),
      mPacketEngine(aEngine),
      mManager(aManager),
      mKeeper(aKeeper) {
  mAddressEvent = qvp::CreateEvent(true, false);
}

// Ends the waiting requests while the manager and the channels still exist, then gives every flow
// kept from the system back to it.
Context::~Context() {
  AbortAll();
  {
    std::lock_guard<std::mutex> lGuard(mRuleLock);
    if (mKeeper != nullptr) {
      for (const auto& lRule : mRules) mKeeper->LetToSystem(lRule.second);
    }
    mRules.clear();
  }
  if (mAddressEvent != 0) qvp::CloseHandle(mAddressEvent);
}

// The flag is tested first, so the value mDeviceMac holds before an address is learned can never
// match a frame.
bool Context::HasDeviceEthAddress(const Ethernet::EthAddress& aAddress) const {
  if ((Flags() & DEVICE_ETH_KNOWN) == 0) return false;
  std::lock_guard<std::mutex> lGuard(mAddressLock);
  return mDeviceMac == aAddress;
}

bool Context::HasDeviceIPAddress(const IP::IPAddress& aAddress) const {
  if ((Flags() & DEVICE_IP_KNOWN) == 0) return false;
  std::lock_guard<std::mutex> lGuard(mAddressLock);
  return mDeviceIp == aAddress;
}

Ethernet::EthAddress Context::DeviceMac() const {
  std::lock_guard<std::mutex> lGuard(mAddressLock);
  return mDeviceMac;
}

// Stores the address, then sets the flag, then signals the event, so whoever sees the flag or
// wakes from the event finds the address in place. It takes mLock itself, so callers must not hold
// it.
void Context::SetDeviceEthAddress(const Ethernet::EthAddress& aAddress) {
  {
    // The resend pass reads the addresses under the context lock.
    std::lock_guard<std::mutex> lChannels(mLock);
    // mLock comes before mAddressLock here and in Connect and SendDataPacket; the opposite order
    // could deadlock.
    std::lock_guard<std::mutex> lGuard(mAddressLock);
    mDeviceMac = aAddress;
    // Resend requests go to the device's address from now on.
    SetDeviceAddresses(mDeviceMac, mDeviceIp);
  }
  mFlags.fetch_or(DEVICE_ETH_KNOWN, std::memory_order_acq_rel);
  qvp::SetEvent(mAddressEvent);
}

// Ties the context to one device, and only once. The IPv4 address must be given, while the
// Ethernet address may be left open. A refused call does not set CONNECTED, so the caller may try
// again.
uint32_t Context::Connect(const IoctlConnectInput& aInput) {
  if (aInput.mMulticastGroup[0] != 0 || aInput.mMulticastGroup[1] != 0) {
    gDiagTool.AddTrace(kContextClass, "Connect", "return QV_STATUS_NOT_IMPLEMENTED");
    return QV_STATUS_NOT_IMPLEMENTED;
  }
  if ((Flags() & CONNECTED) != 0) {
    gDiagTool.AddTrace(kContextClass, "Connect", "return QV_STATUS_ALREADY_IN_USE");
    return QV_STATUS_ALREADY_IN_USE;
  }
  switch (aInput.mEthAddressState) {
    case IoctlConnectInput::IOCTL_CONNECT_ETH_ANY:
      gDiagTool.AddTrace(kContextClass, "Connect",
                         "return QV_STATUS_NOT_IMPLEMENTED (IOCTL_CONNECT_ETH_ANY)");
      return QV_STATUS_NOT_IMPLEMENTED;
    case IoctlConnectInput::IOCTL_CONNECT_ETH_KNOWN: {
      // Kept even when the IPv4 address is refused below.
      Ethernet::EthAddress lMac;
      memcpy(lMac.mBytes, aInput.mEthAddress.data(), 6);
      SetDeviceEthAddress(lMac);
      break;
    }
    case IoctlConnectInput::IOCTL_CONNECT_ETH_UNKNOWN:
      break;  // resolved by ARP when the first data packet goes out
    default:
      gDiagTool.AddTrace(kContextClass, "Connect", "return QV_STATUS_INVALID_ARGUMENT (mEthAddressState)");
      return QV_STATUS_INVALID_ARGUMENT;
  }
  if (aInput.mIPAddressState == IoctlConnectInput::IOCTL_CONNECT_IP_UNKNOWN) {
    gDiagTool.AddTrace(kContextClass, "Connect",
                       "return QV_STATUS_NOT_IMPLEMENTED (IOCTL_CONNECT_IP_UNKNOWN)");
    return QV_STATUS_NOT_IMPLEMENTED;
  }
  if (aInput.mIPAddressState != IoctlConnectInput::IOCTL_CONNECT_IP_KNOWN) {
    gDiagTool.AddTrace(kContextClass, "Connect", "return QV_STATUS_INVALID_ARGUMENT (mIPAddressState)");
    return QV_STATUS_INVALID_ARGUMENT;
  }
  {
    std::lock_guard<std::mutex> lChannels(mLock);
    std::lock_guard<std::mutex> lGuard(mAddressLock);
    memcpy(mDeviceIp.mBytes, aInput.mIPAddress.data(), 4);
    SetDeviceAddresses(mDeviceMac, mDeviceIp);
    SetHostAddresses(mHostMac, mHostIp);
    SetDataPortBase(SOURCE_PORT_BASE);
  }
  // Set last and in one operation: Queue and SendDataPacket test CONNECTED without a lock and must
  // find the addresses and ports ready.
  mFlags.fetch_or(DEVICE_IP_KNOWN | CONNECTED, std::memory_order_acq_rel);
  return QV_STATUS_SUCCESS;
}

uint32_t Context::SetTimeout(const IoctlSetTimeoutInput& aInput) {
  std::lock_guard<std::mutex> lGuard(mLock);
  const char* lRefused = nullptr;
  // ApplyFilter names the refused word through lRefused, which stays null when all were accepted;
  // the name is used only for the trace.
  uint32_t lStatus = mTimeouts.ApplyFilter(aInput, &lRefused);
  // What was applied stays applied, also when a later word was refused.
  mChannels.SetFirstPacketTimeout(mTimeouts.mFirstPacketTimeout);
  mChannels.SetRequestTimeout(mTimeouts.mRequestTimeout);
  if (lRefused != nullptr) {
    const std::string lText = std::string("return QV_STATUS_INVALID_ARGUMENT (") + lRefused + ")";
    gDiagTool.AddTrace(kContextClass, "SetTimeout", lText.c_str());
  }
  return lStatus;
}

DriverTimeouts Context::Timeouts() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mTimeouts;
}

// Ends the requests of one channel and leaves the others waiting. A key without a channel is an
// invalid argument, not an empty success.
uint32_t Context::AbortRequests(uint32_t aChannelKey) {
  std::lock_guard<std::mutex> lGuard(mLock);
  ChannelContext* lChannel = mChannels.Find(aChannelKey);
  if (lChannel == nullptr) return QV_STATUS_INVALID_ARGUMENT;
  lChannel->Receiver().AbordPendingRequest();
  return QV_STATUS_SUCCESS;
}

void Context::AbortAll() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mChannels.AbordPendingRequest();
}

// Ends a request once: whoever takes it out of mPending completes it, and a later call with the
// same key finds nothing and returns. It must not take mLock, because the channels do their work
// under that lock and a call from them would deadlock.
void Context::CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) {
  std::shared_ptr<qvp::DriverRequest> lRequest;
  {
    std::lock_guard<std::mutex> lGuard(mPendingLock);
    auto lFound = mPending.find(aContext);
    if (lFound == mPending.end()) return;
    // The key is the request's own address. Holding the request here keeps that address from being
    // reused until its buffer information has been deleted.
    lRequest = std::move(lFound->second);
    mPending.erase(lFound);
  }
  UserBufferInfo::DeleteUserBufferInfo(aContext);
  // The context's own mark for a request that could not be queued, caught here because the manager
  // is only meant to map the receive engine's results.
  if (aStatus == kResultNoMemory) {
    lRequest->Complete(QV_STATUS_NOT_ENOUGH_MEMORY, 0);
  } else if (mManager != nullptr) {
    mManager->CompleteRequest(lRequest, aStatus, aSize);
  } else {
    lRequest->Complete(QV_STATUS_UNEXPECTED_ERROR, 0);
  }
}

// Common path of the three receive forms. It owns the outcome: the request is completed at once
// when it cannot wait, otherwise it stays in mPending until CompleteRequest is called with its
// key.
template <class Push>
void Context::Queue(const std::shared_ptr<qvp::DriverRequest>& aRequest, Push&& aPush) {
  void* lKey = aRequest.get();
  if ((Flags() & CONNECTED) == 0) {
    // Nothing could ever arrive for it.
    UserBufferInfo::DeleteUserBufferInfo(lKey);
    aRequest->Complete(QV_STATUS_NOT_CONNECTED, 0);
    return;
  }
  {
    // Entered before the push, because a request may end as soon as a channel has it, and
    // CompleteRequest would ignore a key it cannot find.
    std::lock_guard<std::mutex> lGuard(mPendingLock);
    mPending[lKey] = aRequest;
  }
  uint32_t lResult;
  {
    // Let go before the result is looked at, so a failed request is completed without mLock.
    std::lock_guard<std::mutex> lGuard(mLock);
    lResult = aPush(lKey);
  }
  // A channel that cannot be made would leave the request hanging: it ends now.
  if (lResult != ChannelList::QUEUED) CompleteRequest(lKey, kResultNoMemory, 0);
}

void Context::ReceiveData(uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                          const std::shared_ptr<qvp::DriverRequest>& aRequest) {
  Queue(aRequest, [&](void* aKey) { return mChannels.PushRequest(aChannelKey, aBuffer, aSize, aKey); });
  // Each channel is noted once, whatever became of the request. KeepFlowsFromSystem later makes
  // its rules from this list, so a channel nobody asked for gets none.
  std::lock_guard<std::mutex> lGuard(mRuleLock);
  if (std::find(mRequestedChannels.begin(), mRequestedChannels.end(), aChannelKey) ==
      mRequestedChannels.end())
    mRequestedChannels.push_back(aChannelKey);
}

void Context::ReceiveData(uint32_t aChannelKey, DriverSharedMemory* aStatus, uint8_t* aBuffer, uint32_t aSize,
                          const std::shared_ptr<qvp::DriverRequest>& aRequest, bool aOption) {
  // The lambda runs inside Queue, before it returns, so capturing the arguments by reference is
  // sound.
  Queue(aRequest, [&](void* aKey) {
    return mChannels.PushRequest(aChannelKey, aStatus, aBuffer, aSize, aKey, aOption);
  });
  std::lock_guard<std::mutex> lGuard(mRuleLock);
  if (std::find(mRequestedChannels.begin(), mRequestedChannels.end(), aChannelKey) ==
      mRequestedChannels.end())
    mRequestedChannels.push_back(aChannelKey);
}

void Context::ReceiveData(uint32_t aChannelKey, DriverSharedMemory* aStatus, uint8_t* aBuffer, uint32_t aSize,
                          const std::shared_ptr<qvp::DriverRequest>& aRequest,
                          const DataReceiverSetting& aSetting) {
  Queue(aRequest, [&](void* aKey) {
    return mChannels.PushRequest(aChannelKey, aStatus, aBuffer, aSize, aKey, aSetting);
  });
  std::lock_guard<std::mutex> lGuard(mRuleLock);
  if (std::find(mRequestedChannels.begin(), mRequestedChannels.end(), aChannelKey) ==
      mRequestedChannels.end())
    mRequestedChannels.push_back(aChannelKey);
}

// Makes the missing rules and may be called any number of times. A rule names the device's
// Ethernet address, so none can be made until that is known; channels requested earlier wait in
// mRequestedChannels.
void Context::KeepFlowsFromSystem() {
  if (mKeeper == nullptr || (Flags() & (CONNECTED | DEVICE_ETH_KNOWN)) != (CONNECTED | DEVICE_ETH_KNOWN))
    return;
  Ethernet::EthAddress lMac = DeviceMac();
  std::lock_guard<std::mutex> lGuard(mRuleLock);
  for (uint32_t lChannel : mRequestedChannels) {
    // A channel that already has a rule is skipped; a second one would be made on every send.
    bool lMade =
        std::any_of(mRules.begin(), mRules.end(), [&](const auto& aRule) { return aRule.first == lChannel; });
    if (lMade) continue;
    uint64_t lRule = mKeeper->KeepFromSystem(lMac, uint16_t(DEVICE_PORT_DATA + lChannel));
    // 0 means no rule was made. It is not recorded, so the next call tries this channel again.
    if (lRule != 0) mRules.emplace_back(lChannel, lRule);
  }
}

void Context::LimitChannels(uint32_t aCount) { mChannels.LimitChannels(aCount); }

// Sends up to ARP_ATTEMPTS requests and waits up to ARP_WAIT_MS after each. ProcessARP delivers
// the answer through SetDeviceEthAddress, which needs mLock, so a caller holding that lock would
// wait in vain.
uint32_t Context::VerifyDeviceEthernetAddress() {
  if ((Flags() & DEVICE_ETH_KNOWN) != 0) return QV_STATUS_SUCCESS;
  for (uint32_t lAttempt = 0; lAttempt < ARP_ATTEMPTS; ++lAttempt) {
    if (mPacketEngine != nullptr) {
      // Without a transmit buffer this attempt sends nothing but still waits, since the address
      // may arrive by other means.
      if (uint8_t* lBuffer = mPacketEngine->LockTxBuffer(false)) {
        ARP lRequest(lBuffer);
        lRequest.Init(ARP::ARP_REQUEST, mHostMac, mHostIp, mDeviceIp);
        mPacketEngine->ReleaseTxBuffer(lBuffer, ARP::ARP_FRAME_SIZE, false);
      }
    }
    // The wait's own result is not used; the flag decides, so an address that arrives just as the
    // time runs out still counts.
    qvp::WaitForObject(mAddressEvent, ARP_WAIT_MS);
    if ((Flags() & DEVICE_ETH_KNOWN) != 0) return QV_STATUS_SUCCESS;
  }
  gDiagTool.AddTrace(kContextClass, "VerifyDeviceEthernetAddress", "return QV_STATUS_TIMEOUT");
  return QV_STATUS_TIMEOUT;
}

// Checks the size and the connection, resolves the device's address, then builds the frame in a
// transmit buffer. The first packet may block for the whole ARP exchange; later ones find the
// address known.
uint32_t Context::SendDataPacket(uint32_t aChannelKey, const uint8_t* aData, uint32_t aSize) {
  // Larger data would run past the transmit buffer.
  if (aSize > MAX_DATA_PACKET) return QV_STATUS_INVALID_ARGUMENT;
  // Without a connection there is no device to resolve or send to.
  if ((Flags() & CONNECTED) == 0) return QV_STATUS_NOT_CONNECTED;
  uint32_t lStatus = VerifyDeviceEthernetAddress();
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  // The address may be new: the device's data must be kept from the system before what this packet
  // asks for arrives.
  KeepFlowsFromSystem();
  uint8_t* lBuffer = nullptr;
  // An empty view until the buffer is there. It is declared outside the lock because the data is
  // copied and sent after the lock is released.
  UDP lFrame(static_cast<uint8_t*>(nullptr));
  {
    // Connect writes mDeviceIp under this lock, so the header is filled in under it too.
    std::lock_guard<std::mutex> lGuard(mLock);
    lBuffer = mPacketEngine != nullptr ? mPacketEngine->LockTxBuffer(false) : nullptr;
    if (lBuffer == nullptr) {
      gDiagTool.AddTrace(kContextClass, "SendDataPacket", "return QV_STATUS_LINK_DOWN");
      return QV_STATUS_LINK_DOWN;
    }
    lFrame.InitRawPointer(lBuffer);
    // The channel shifts both ports alike: channel 2 sends from SOURCE_PORT_BASE + 2 to
    // DEVICE_PORT_DATA + 2, and ProcessUDP recovers the channel from the device's port.
    lFrame.Init(mHostMac, DeviceMac(), mHostIp, mDeviceIp, uint16_t(SOURCE_PORT_BASE + aChannelKey),
                uint16_t(DEVICE_PORT_DATA + aChannelKey), aSize);
  }
  // With no data aData may be null, which memcpy must not be given.
  if (aSize > 0) memcpy(lFrame.GetUDPData(), aData, aSize);
  // Releasing the buffer is what sends it. The call returns nothing, so success below means handed
  // over, not sent.
  mPacketEngine->ReleaseTxBuffer(lBuffer, lFrame.GetSize(), false);
  return QV_STATUS_SUCCESS;
}

// Returns false once the address is known, so later ARP frames cannot change it.
bool Context::ProcessARP(const ARP& aFrame) {
  if (!aFrame.IsValid() || (Flags() & DEVICE_ETH_KNOWN) != 0) return false;
  // Only the first ARP frame of the device is taken; it tells its address.
  SetDeviceEthAddress(aFrame.GetEthSrcAddress());
  return true;
}

// Goes from Ethernet to IPv4 to UDP, checking each view before the next one is built on it. False
// means the frame holds no UDP data for a channel of this context.
bool Context::ProcessEthernet(const Ethernet& aFrame) {
  if (aFrame.GetEthProtocol() != Ethernet::TYPE_IPV4) return false;
  IP lIp(aFrame);
  if (!lIp.IsValid() || lIp.GetIPProtocol() != IP::PROTOCOL_UDP) return false;
  UDP lUdp(lIp);
  if (!lUdp.IsValid()) return false;
  return ProcessUDP(lUdp);
}

// Source port DEVICE_PORT_DATA + 3 belongs to channel 3. A port below the base wraps round, so one
// less gives 0xFFFFFFFF, and the frame is refused unless a channel with that key exists.
bool Context::ProcessUDP(const UDP& aFrame) {
  // The view is bounded by the received frame, so is the payload.
  uint32_t lChannelKey = uint32_t(aFrame.GetUDPSrcPort()) - DEVICE_PORT_DATA;
  std::lock_guard<std::mutex> lGuard(mLock);
  ChannelContext* lChannel = mChannels.Find(lChannelKey);
  if (lChannel == nullptr) return false;
  // Runs under mLock, as the timeout and resend passes do, so a packet cannot meet a channel that
  // one of them is changing.
  lChannel->Receiver().ProcessPacket(aFrame.GetUDPData(), aFrame.GetUDPDataSize());
  return true;
}

void Context::SendResendRequest() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mChannels.SendResendRequests();
}

void Context::VerifyTimeout() {
  std::lock_guard<std::mutex> lGuard(mLock);
  mChannels.VerifyTimeout();
}

ContextList::~ContextList() {
  std::unique_lock<std::shared_mutex> lGuard(mLock);
  while (mHead != nullptr) delete std::exchange(mHead, mHead->mNext);
}

// New contexts go to the front, so a search that several would match finds the newest. Keys are
// not compared here; keeping them unique is up to the caller.
void ContextList::Insert(Context* aContext) {
  std::unique_lock<std::shared_mutex> lGuard(mLock);
  aContext->mNext = mHead;
  mHead = aContext;
}

template <class Match>
ContextPtr ContextList::FindIf(Match&& aMatch) {
  std::shared_lock<std::shared_mutex> lGuard(mLock);
  for (Context* lContext = mHead; lContext != nullptr; lContext = lContext->mNext) {
    if (aMatch(*lContext)) {
      // Counted while the list is still locked. Delete unlinks under the exclusive lock, so a
      // context is either found and counted before that or not found at all.
      lContext->AddReference();
      return ContextPtr(lContext);
    }
  }
  return ContextPtr();
}

ContextPtr ContextList::Find(const Ethernet::EthAddress& aAddress) {
  return FindIf([&](const Context& aContext) { return aContext.HasDeviceEthAddress(aAddress); });
}

ContextPtr ContextList::Find(const IP::IPAddress& aAddress) {
  return FindIf([&](const Context& aContext) { return aContext.HasDeviceIPAddress(aAddress); });
}

ContextPtr ContextList::Find(uintptr_t aKey) {
  return FindIf([&](const Context& aContext) { return aContext.Key() == aKey; });
}

// Unlinks the context, ends its requests, waits for its last user and frees it. The caller must
// not hold a ContextPtr to it, or the wait never ends. The wait runs without the list's lock, so
// other handles go on working.
bool ContextList::Delete(uintptr_t aKey) {
  Context* lFound = nullptr;
  {
    std::unique_lock<std::shared_mutex> lGuard(mLock);
    // Walks the links rather than the contexts, so removing the first one needs no special case.
    for (Context** lLink = &mHead; *lLink != nullptr; lLink = &(*lLink)->mNext) {
      if ((*lLink)->Key() == aKey) {
        lFound = *lLink;
        *lLink = lFound->mNext;
        break;
      }
    }
  }
  if (lFound == nullptr) return false;
  // The handle is closing: what it still waits for ends now, while the caller's memory is there.
  lFound->AbortAll();
  // Users found it before it was unlinked; they hold it only for one frame or one pass.
  while (lFound->References() != 0) std::this_thread::yield();
  delete lFound;
  return true;
}

// Keeps the list locked for the whole pass instead of counting references. The action must
// therefore not call Insert or Delete, which need the lock exclusively.
template <class Action>
void ContextList::ForEach(Action&& aAction) {
  std::shared_lock<std::shared_mutex> lGuard(mLock);
  for (Context* lContext = mHead; lContext != nullptr; lContext = lContext->mNext) aAction(*lContext);
}

void ContextList::SendResendRequest() {
  ForEach([](Context& aContext) { aContext.SendResendRequest(); });
}

// Each context takes its own mLock inside the list's lock, so code that holds a context's mLock
// must not wait for the list.
void ContextList::VerifyTimeout() {
  ForEach([](Context& aContext) { aContext.VerifyTimeout(); });
}

uint32_t ContextList::Count() {
  uint32_t lCount = 0;
  ForEach([&](Context&) { ++lCount; });
  return lCount;
}

}  // namespace corvel
