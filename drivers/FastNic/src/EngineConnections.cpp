// The engine connections: their ports, queues and data senders, and the table that holds them.
#include "EngineConnections.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "DriverIoctl.h"

SenderContext::SenderContext(uintptr_t aKey) : mKey(aKey) {}

uint32_t SenderContext::Initialize() {
  mFrame.reset(new (std::nothrow) uint8_t[FRAME_BUFFER_SIZE]);
  if (mFrame == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  return mQueue.Allocate(QUEUE_SIZE);
}

void SenderContext::SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp) {
  mSender.SetHostAddresses(aMac, aIp);
}

void SenderContext::Connect(uint16_t aCommandPort, uint16_t aDataPort, uint16_t aInterruptPort) {
  mCommandPort = aCommandPort;
  mDataPort = aDataPort;
  mInterruptPort = aInterruptPort;
  mSender.SetDataPort(aDataPort);
}

uint32_t SenderContext::PushSend(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory,
                                 void* aRequest) {
  // The push itself only touches the waiting list, which the sender guards; it may wait for an ARP
  // answer that only a receive pass brings, so the sender lock is not held for it.
  const uint32_t lResult = mSender.PushRequest(aInput, aMemory, aRequest);
  if (lResult != 0) return lResult;
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  const uint32_t lBefore = mSender.GetRunningCount();
  mSender.MoveToRunning();
  if (lBefore == 0 && mSender.GetRunningCount() == 1) mStartDue = true;
  return 0;
}

void SenderContext::StartSends() {
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  if (mStartDue) {
    // Sends moved in behind it wait for its packets, which only this pass starts.
    mStartDue = false;
    mSender.MoveToRunning();
    mSender.Work(SendOperation::REASON_START);
    return;
  }
  mSender.StartRequest();
}

void SenderContext::AbortSends() {
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  mSender.AbortRequests();
}

void SenderContext::EndSends() {
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  mSender.AbortAll();
  mStartDue = false;
}

bool SenderContext::HasSends() {
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  return mSender.GetRunningCount() + mSender.GetWaitingCount() > 0;
}

void SenderContext::SenderWork(uint32_t aReason) {
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  mSender.Work(aReason);
}

bool SenderContext::ProcessPacket(const UDP& aPacket) {
  if (aPacket.GetRawFrame() == nullptr) return false;
  {
    std::lock_guard<std::mutex> lGuard(mSenderLock);
    if (mSender.ProcessPacket(aPacket)) return true;
  }
  const uint16_t lPort = aPacket.GetUDPDstPort();
  // Ports not set yet (0) take nothing.
  if (lPort == 0) return false;
  if (lPort != mCommandPort && lPort != mDataPort && lPort != mInterruptPort) return false;
  mQueue.Push2(aPacket.GetRawFrame(), aPacket.GetSize());
  return true;
}

bool SenderContext::ProcessPacket(const ICMP& aPacket) {
  std::lock_guard<std::mutex> lGuard(mSenderLock);
  return mSender.ProcessPacket(aPacket);
}

uint32_t SenderContext::ReceivePacket(uint8_t* aBuffer, uint32_t aSize, uint32_t aTimeoutMs,
                                      uint32_t* aDataSize, IP::IPAddress* aSrcAddress, uint16_t* aSrcPort,
                                      uint16_t* aDstPort) {
  std::lock_guard<std::mutex> lGuard(mReceiveLock);
  mQueue.SetTimeout(aTimeoutMs);
  uint32_t lSize = FRAME_BUFFER_SIZE;
  const uint32_t lStatus = mQueue.Pop(mFrame.get(), &lSize);
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  // The view is as long as the frame popped: a forged UDP length reaches nothing beyond it.
  const UDP lUdp(IP(mFrame.get(), lSize));
  if (!lUdp.IsValid() || lUdp.GetUDPHeaderSize() > lSize) return QV_STATUS_INTERNAL_ERROR;
  *aDataSize = std::min(lUdp.GetUDPDataSize(), lSize - lUdp.GetUDPHeaderSize());
  *aSrcAddress = lUdp.GetIPSrcAddress();
  *aSrcPort = lUdp.GetUDPSrcPort();
  *aDstPort = lUdp.GetUDPDstPort();
  memcpy(aBuffer, lUdp.GetUDPData(), std::min(aSize, *aDataSize));
  return QV_STATUS_SUCCESS;
}

EngineConnectionTable::~EngineConnectionTable() {
  for (uint32_t i = 0; i < mCount; ++i) delete mEntries[i];
  for (SenderContext* lEntry : mClosed) delete lEntry;
}

void EngineConnectionTable::SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mHostMac = aMac;
  mHostIp = aIp;
  // A lease reaches the connections already made too: their next sends go out from it.
  for (uint32_t i = 0; i < mCount; ++i) mEntries[i]->SetHostAddresses(aMac, aIp);
}

void EngineConnectionTable::SetPacketEngine(ITxPacketEngine* aEngine) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mEngine = aEngine;
}

void EngineConnectionTable::SetRequestManager(RequestManager* aManager) {
  std::lock_guard<std::mutex> lGuard(mLock);
  mManager = aManager;
}

uint32_t EngineConnectionTable::CreateContext(uintptr_t aKey) {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    if (mEntries == nullptr) {
      mEntries.reset(new (std::nothrow) SenderContext*[CAPACITY]);
      if (mEntries == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
    }
  }
  std::unique_ptr<SenderContext> lEntry(new (std::nothrow) SenderContext(aKey));
  if (lEntry == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    lEntry->SetPacketEngine(mEngine);
    lEntry->SetRequestManager(mManager);
  }
  const uint32_t lStatus = lEntry->Initialize();
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;
  std::lock_guard<std::mutex> lGuard(mLock);
  if (mCount >= CAPACITY) return QV_STATUS_NO_MORE_CONTEXT;
  // Again under the lock: a lease that arrived since reaches this entry either here or in the table.
  lEntry->SetHostAddresses(mHostMac, mHostIp);
  mEntries[mCount++] = lEntry.release();
  return QV_STATUS_SUCCESS;
}

EngineConnectionPtr EngineConnectionTable::FindContext(uintptr_t aKey) {
  std::lock_guard<std::mutex> lGuard(mLock);
  for (uint32_t i = 0; i < mCount; ++i) {
    if (mEntries[i]->CmpKey(aKey)) {
      mEntries[i]->mUseCount.fetch_add(1);
      return EngineConnectionPtr(mEntries[i]);
    }
  }
  return {};
}

EngineConnectionPtr EngineConnectionTable::GetContext(uint32_t aIndex) {
  std::lock_guard<std::mutex> lGuard(mLock);
  if (aIndex >= mCount) return {};
  mEntries[aIndex]->mUseCount.fetch_add(1);
  return EngineConnectionPtr(mEntries[aIndex]);
}

void EngineConnectionTable::Clean() {
  std::vector<SenderContext*> lTaken;
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    for (uint32_t i = 0; i < mCount;) {
      if (mEntries[i]->mUseCount.load() <= 0) {
        lTaken.push_back(mEntries[i]);
        mEntries[i] = mEntries[--mCount];
      } else {
        ++i;
      }
    }
  }
  std::vector<SenderContext*> lKept;
  for (SenderContext* lEntry : lTaken) {
    // Its sends end before it goes, so that no engine request is left without its completion. A send
    // whose frames are still in the transmitter stays: the frames unlock it when they went out, so
    // freeing it now would leave them with a send that is gone.
    lEntry->EndSends();
    if (lEntry->HasSends()) {
      lKept.push_back(lEntry);
    } else {
      delete lEntry;
    }
  }
  if (lKept.empty()) return;
  std::lock_guard<std::mutex> lGuard(mLock);
  mClosed.insert(mClosed.end(), lKept.begin(), lKept.end());
}

uint32_t EngineConnectionTable::Count() const {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mCount;
}

bool EngineConnectionTable::ProcessPacket(const UDP& aPacket) {
  for (uint32_t i = 0;; ++i) {
    EngineConnectionPtr lEntry = GetContext(i);
    if (!lEntry) return false;
    if (lEntry->ProcessPacket(aPacket)) return true;
  }
}

bool EngineConnectionTable::ProcessPacket(const ICMP& aPacket) {
  for (uint32_t i = 0;; ++i) {
    EngineConnectionPtr lEntry = GetContext(i);
    if (!lEntry) return false;
    if (lEntry->ProcessPacket(aPacket)) return true;
  }
}

void EngineConnectionTable::Work(uint32_t aReason) {
  {
    // Entries whose handles closed while their sends still held frames: the transmitter lets those go on
    // this thread, so the sends end here and the entry goes once none is left.
    std::lock_guard<std::mutex> lGuard(mLock);
    for (auto lEntry = mClosed.begin(); lEntry != mClosed.end();) {
      (*lEntry)->EndSends();
      if ((*lEntry)->HasSends()) {
        ++lEntry;
        continue;
      }
      delete *lEntry;
      lEntry = mClosed.erase(lEntry);
    }
  }
  for (uint32_t i = 0;; ++i) {
    EngineConnectionPtr lEntry = GetContext(i);
    if (!lEntry) return;
    lEntry->SenderWork(aReason);
  }
}
