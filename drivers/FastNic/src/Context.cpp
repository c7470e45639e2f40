// Device connections and their list.
#include "Context.h"

#include <cstring>
#include <new>
#include <utility>

#include "DriverIoctl.h"
#include "ParameterList.h"

// Keeps the state of each device connection and the list that finds connections by handle key,
// device address or index. A connection has a fixed set of slots, one per open handle, and a
// pushed packet is offered to the queues of the used slots in turn, from which each handle pops on
// its own. A lookup adds a reference under the list lock and the caller must release it, while
// Clean takes out the connections no longer in use. Key searches take the slot lock inside the
// list lock, so code that holds a slot lock must not call the list.
Context::Context(uint32_t aKey, PacketEngine* aEngine, RequestManager* aManager, MulticastFilter* aFilter)
    : mChannels(aManager, &mRetry), mRetry(aEngine), mFilter(aFilter), mEngine(aEngine) {
  mSlots[0].mKey = aKey;
}

Context::~Context() {
  Cleanup();
  if (mFilterSlot >= 0) {
    // Leave the group: skipped when no transmit buffer is free.
    if (mEngine != nullptr) {
      if (uint8_t* lBuffer = mEngine->LockTxBuffer(false)) {
        IGMP lLeave(lBuffer);
        bool lBuilt = lLeave.Init(IGMP::IGMP_LEAVE_GROUP, mHostMac, mHostIp, mGroup);
        // The buffer goes back even when the message could not be built, then with size 0, because
        // a locked buffer would otherwise stay taken.
        mEngine->ReleaseTxBuffer(lBuffer, lBuilt ? lLeave.GetSize() : 0, false);
      }
    }
    if (mFilter != nullptr) mFilter->RemoveGroup(mFilterSlot);
  }
}

uint32_t Context::Initialize() {
  for (HandleSlot& lSlot : mSlots) {
    uint32_t lStatus = lSlot.mQueue.Allocate(IRQ_FIFO_SIZE);
    if (lStatus != QV_STATUS_SUCCESS) return lStatus;
    lSlot.mQueue.SetTimeout(IRQ_FIFO_TIMEOUT_MS);
  }
  return QV_STATUS_SUCCESS;
}

uint32_t Context::Connect(bool aPointToPoint, uint16_t aGroup, bool aJoin) {
  mConnected = true;
  mReportsDue = 0;
  mGroup = aJoin ? aGroup : 0;
  mPointToPoint = aPointToPoint;
  // The port base follows aGroup even without a join: with aGroup 5 and aJoin false, mGroup is 0
  // but the base is 5. An aGroup of 0 selects the default base.
  mDataPortBase = aGroup != 0 ? aGroup : RetryEngineKernel::DEFAULT_DATA_PORT_BASE;
  mRetry.SetDataPortBase(mDataPortBase);
  return QV_STATUS_SUCCESS;
}

// A key of 0 marks a free slot, so aKey must not be 0. The same key given twice takes two slots,
// and Disconnect then frees just the first of them per call.
uint32_t Context::Connect(uint32_t aKey) {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  for (HandleSlot& lSlot : mSlots) {
    if (lSlot.mKey == 0) {
      lSlot.mKey = aKey;
      lSlot.mQueue.Reset();
      return QV_STATUS_SUCCESS;
    }
  }
  return QV_STATUS_NO_MORE_CONTEXT;
}

void Context::Disconnect(uint32_t aKey) {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  for (HandleSlot& lSlot : mSlots) {
    if (lSlot.mKey == aKey && aKey != 0) {
      lSlot.mKey = 0;
      lSlot.mQueue.Reset();
      return;
    }
  }
}

uint32_t Context::HandleCount() const {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  uint32_t lCount = 0;
  for (const HandleSlot& lSlot : mSlots) lCount += lSlot.mKey != 0 ? 1 : 0;
  return lCount;
}

uint32_t Context::GetUseCount() const {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  uint32_t lCount = uint32_t(mReferences.load());
  for (const HandleSlot& lSlot : mSlots) lCount += lSlot.mKey != 0 ? 1 : 0;
  return lCount;
}

// The caller must hold mSlotLock, which is not taken here because one thread cannot lock a
// std::mutex twice.
Context::HandleSlot* Context::SlotOf(uint32_t aKey) {
  for (HandleSlot& lSlot : mSlots) {
    if (aKey != 0 && lSlot.mKey == aKey) return &lSlot;
  }
  return nullptr;
}

bool Context::CompareFileObject(uint32_t aKey) const {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  return const_cast<Context*>(this)->SlotOf(aKey) != nullptr;
}

bool Context::CompareEthAddress(const Ethernet::EthAddress& aAddress) const {
  return mConnected && mEthKnown && memcmp(&mDeviceMac, &aAddress, sizeof(aAddress)) == 0;
}

bool Context::CompareIPAddress(const IP::IPAddress& aAddress) const {
  return mConnected && mIpKnown && memcmp(&mDeviceIp, &aAddress, sizeof(aAddress)) == 0;
}

void Context::SetDeviceEthAddress(const Ethernet::EthAddress& aAddress) {
  mDeviceMac = aAddress;
  mEthKnown = true;
  mRetry.SetDeviceAddresses(mDeviceMac, mDeviceIp);
}

void Context::SetDeviceIPAddress(const IP::IPAddress& aAddress) {
  mDeviceIp = aAddress;
  mIpKnown = true;
  mRetry.SetDeviceAddresses(mDeviceMac, mDeviceIp);
}

void Context::SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp) {
  mHostMac = aMac;
  mHostIp = aIp;
  mRetry.SetHostAddresses(aMac, aIp);
}

bool Context::IrqFifoPush(const void* aPacket, uint32_t aSize) {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  for (HandleSlot& lSlot : mSlots) {
    // The first failed push ends the loop: if slot 0 takes the packet and slot 1 fails, slot 0
    // keeps it, so a caller that repeats the push gives slot 0 the packet twice.
    if (lSlot.mKey != 0 && !lSlot.mQueue.Push2(aPacket, aSize)) return false;
  }
  return true;
}

uint32_t Context::IrqFifoPop(uint32_t aKey, void* aBuffer, uint32_t* aSize) {
  Fifo* lQueue;
  {
    std::lock_guard<std::mutex> lGuard(mSlotLock);
    HandleSlot* lSlot = SlotOf(aKey);
    if (lSlot == nullptr) return UNKNOWN_HANDLE;
    lQueue = &lSlot->mQueue;
  }
  // Pop can wait for the queue's timeout, so it runs without the slot lock, which IrqFifoPush
  // needs to deliver the packet being waited for. The caller must hold a reference meanwhile, as
  // the queue lives inside this context.
  return lQueue->Pop(aBuffer, aSize);
}

void Context::SetIrqFifoTimeout(uint32_t aKey, uint32_t aMilliseconds) {
  std::lock_guard<std::mutex> lGuard(mSlotLock);
  if (HandleSlot* lSlot = SlotOf(aKey)) lSlot->mQueue.SetTimeout(aMilliseconds);
}

void Context::Cleanup() {
  for (HandleSlot& lSlot : mSlots) lSlot.mQueue.Reset();
}

// The filter slot is taken at the first due report and kept until the destructor. The count drops
// just when true is returned: from 2, two calls give true and the third false.
bool Context::GetMulticastResend() {
  if (mReportsDue == 0) return false;
  if (mFilterSlot < 0) {
    if (mFilter == nullptr) return false;
    int32_t lSlot = mFilter->AddGroup(mGroup);
    if (lSlot < 0) return false;  // no slot free: the count stays for the next request
    mFilterSlot = lSlot;
  }
  --mReportsDue;
  return true;
}

bool Context::IsWaitingPacket() { return mAnswers.HasWaiter() || mChannels.IsRequestPending(); }

DataReceiver* Context::ReceiverOf(uint32_t aChannel) {
  ChannelContext* lChannel = mChannels.Find(aChannel);
  return lChannel != nullptr ? &lChannel->Receiver() : nullptr;
}

bool Context::ProcessDataPacket(uint32_t aChannel, const uint8_t* aPacket, uint32_t aSize, bool* aFound) {
  ChannelContext* lChannel = mChannels.Find(aChannel);
  *aFound = lChannel != nullptr;
  return lChannel != nullptr && lChannel->Receiver().ProcessPacket(aPacket, aSize);
}

ContextList::ContextList(PacketEngine* aEngine, RequestManager* aManager, MulticastFilter* aFilter)
    : mFilter(aFilter), mEngine(aEngine), mManager(aManager) {}

ContextList::~ContextList() {
  std::lock_guard<std::mutex> lGuard(mLock);
  for (uint32_t i = 0; i < mCount; ++i) delete mContexts[i];
  mCount = 0;
}

void ContextList::SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mHostMac = aMac;
  mHostIp = aIp;
  // A lease reaches the connections already made too: their resend requests and their group's leave
  // go out from the new address.
  for (uint32_t i = 0; i < mCount; ++i) mContexts[i]->SetHostAddresses(aMac, aIp);
}

bool ContextList::LoadParameters(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  ParameterList lList(kContextList, kContextListRows);
  if (!lList.Connect(kService, aAdapterKey)) {
    lList.QueryDefault(kAnswerFifoSize, mAnswerFifoSize);
    lList.QueryDefault(kAnswerTimeout, mAnswerTimeout);
    lList.QueryDefault(kFirstPacketTimeout, mFirstPacketTimeout);
    lList.QueryDefault(kMaxConnection, mMaxConnection);
    lList.QueryDefault(kRequestTimeout, mRequestTimeout);
    return true;
  }
  bool lValid = true;
  // The &= form runs every query even after one has failed, so one bad value does not keep the
  // others from being read.
  lValid &= lList.Query(kAnswerFifoSize, mAnswerFifoSize);
  lValid &= lList.Query(kAnswerTimeout, mAnswerTimeout);
  lValid &= lList.Query(kFirstPacketTimeout, mFirstPacketTimeout);
  lValid &= lList.Query(kMaxConnection, mMaxConnection);
  lValid &= lList.Query(kRequestTimeout, mRequestTimeout);
  return lValid;
}

uint32_t ContextList::CreateContext(uint32_t aKey) {
  bool lNeedVector;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    lNeedVector = mContexts == nullptr;
  }
  if (lNeedVector) {
    // The array is sized once from mMaxConnection, so parameters must be loaded before the first
    // connection: a larger maximum set later would let mCount run past its end.
    std::unique_ptr<Context*[]> lVector(new (std::nothrow) Context*[mMaxConnection]());
    if (lVector == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
    std::lock_guard<std::mutex> lGuard(mLock);
    if (mContexts == nullptr) mContexts = std::move(lVector);  // else another thread's is kept
  }
  std::unique_ptr<Context> lContext(new (std::nothrow) Context(aKey, mEngine, mManager, mFilter));
  if (lContext == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  lContext->mChannels.SetFirstPacketTimeout(mFirstPacketTimeout);
  lContext->mChannels.SetRequestTimeout(mRequestTimeout);
  uint32_t lStatus = lContext->mAnswers.Allocate(mAnswerFifoSize);
  lContext->mAnswers.SetTimeout(mAnswerTimeout);
  if (lStatus == QV_STATUS_SUCCESS) lStatus = lContext->Initialize();
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  std::lock_guard<std::mutex> lGuard(mLock);
  // The limit is checked under the same lock as the insertion, so two threads cannot both take the
  // last place. On refusal lContext still owns the connection and deletes it.
  if (mCount >= mMaxConnection) return QV_STATUS_NO_MORE_CONTEXT;
  // Under the lock: a lease that arrives meanwhile reaches this context either here or in the list.
  lContext->SetHostAddresses(mHostMac, mHostIp);
  mContexts[mCount++] = lContext.release();
  return QV_STATUS_SUCCESS;
}

template <class Match>
Context* ContextList::Find(Match&& aMatch, bool aRemember) {
  std::lock_guard<std::mutex> lGuard(mLock);
  Context* lFound = nullptr;
  if (aRemember && mLastFound >= 0) {
    // Clean may have moved another connection to the remembered index, so the match is tested
    // again before it is used. On a mismatch the full scan below runs and remembers the index it
    // finds.
    if (uint32_t(mLastFound) < mCount && aMatch(*mContexts[mLastFound])) {
      lFound = mContexts[mLastFound];
    } else if (uint32_t(mLastFound) >= mCount) {
      mLastFound = -1;
    }
  }
  for (uint32_t i = 0; lFound == nullptr && i < mCount; ++i) {
    if (aMatch(*mContexts[i])) {
      lFound = mContexts[i];
      if (aRemember) mLastFound = int32_t(i);
    }
  }
  if (lFound != nullptr) lFound->AddReference();
  return lFound;
}

Context* ContextList::FindContext(uint32_t aKey) {
  return Find([&](const Context& aContext) { return aContext.CompareFileObject(aKey); }, true);
}

Context* ContextList::FindContext(const Ethernet::EthAddress& aAddress) {
  return Find([&](const Context& aContext) { return aContext.CompareEthAddress(aAddress); }, true);
}

Context* ContextList::FindContext(const IP::IPAddress& aAddress) {
  return Find([&](const Context& aContext) { return aContext.CompareIPAddress(aAddress); }, true);
}

Context* ContextList::FindContext() {
  return Find(
      [](const Context& aContext) {
        return aContext.IsConnected() && aContext.ByMacOrAny() && !aContext.DeviceMacKnown();
      },
      true);
}

Context* ContextList::FindFirstMulticastContext() {
  return Find([](const Context& aContext) { return aContext.JoinedGroup() != 0; }, false);
}

Context* ContextList::FindNextMulticastContext(Context* aPrevious) {
  // The caller's reference ends here, so aPrevious is just compared by address from now on, as it
  // may already be deleted. If it has left the list, the walk ends with null. A caller that stops
  // the walk early must release its last connection itself.
  aPrevious->ReleaseReference();
  std::lock_guard<std::mutex> lGuard(mLock);
  uint32_t i = 0;
  while (i < mCount && mContexts[i] != aPrevious) ++i;
  if (i == mCount) return nullptr;
  for (++i; i < mCount; ++i) {
    if (mContexts[i]->JoinedGroup() != 0) {
      mContexts[i]->AddReference();
      return mContexts[i];
    }
  }
  return nullptr;
}

Context* ContextList::FindPointToPointContext() {
  return Find([](const Context& aContext) { return aContext.IsPointToPoint(); }, false);
}

Context* ContextList::GetContext(uint32_t aIndex) {
  std::lock_guard<std::mutex> lGuard(mLock);
  if (aIndex >= mCount) return nullptr;
  mContexts[aIndex]->AddReference();
  return mContexts[aIndex];
}

bool ContextList::IsFastSerialModeEnabled() {
  std::lock_guard<std::mutex> lGuard(mLock);
  for (uint32_t i = 0; i < mCount; ++i) {
    if (mContexts[i]->IsFastSerial()) return true;
  }
  return false;
}

void ContextList::Clean() {
  // Sized for the case that all connections are unused. Without memory nothing is removed, and a
  // later call can do it.
  std::unique_ptr<Context*[]> lUnused(new (std::nothrow) Context*[mMaxConnection]());
  if (lUnused == nullptr) return;
  uint32_t lCount = 0;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    for (uint32_t i = 0; i < mCount;) {
      if (!mContexts[i]->IsUsed()) {
        lUnused[lCount++] = mContexts[i];
        // The last entry fills the gap and i stays put so that it is tested too: with A, B, C and
        // A unused, the list becomes C, B and C is looked at next.
        mContexts[i] = mContexts[--mCount];
      } else {
        ++i;
      }
    }
  }
  // Deleted after the lock is dropped, since the destructor may send a leave message and change
  // the filter.
  for (uint32_t i = 0; i < lCount; ++i) delete lUnused[i];
}

uint32_t ContextList::Count() {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mCount;
}
