// ARP resolution: entries, their answer event and lifetime on the clock in force.
#include "ARPManager.h"

#include "DriverIoctl.h"
#include "ParameterList.h"

#include <new>

// Resolves IPv4 addresses to Ethernet addresses with ARP requests and keeps each answer for a
// limited lifetime. The manager finds or inserts the entry of an address; the entry then sends
// requests and sleeps on its event until the receive path, coming through ProcessPacket, stores an
// answer and signals it. Entries stay in the list until the manager is destroyed, which is why
// they can be used after the list lock is released.
ARPEntry::ARPEntry(const IP::IPAddress& aAddress)
    : mIpAddress(aAddress), mAnswerEvent(qvp::CreateEvent(true, false)) {
  mLifetime.Set_ms(LIFETIME_MS);
}

ARPEntry::~ARPEntry() { qvp::CloseHandle(mAnswerEvent); }

// Besides answering, this rearms the event for the wait that follows. The reset happens under
// mLock, so an answer stored later signals after it and is not lost, while one stored earlier
// makes the entry valid instead.
bool ARPEntry::IsValid() {
  std::lock_guard<std::mutex> lGuard(mLock);
  if (mAnswered && !mLifetime.IsExpired()) return true;
  qvp::ResetEvent(mAnswerEvent);
  return false;
}

void ARPEntry::SetEthAddress(const Ethernet::EthAddress& aAddress) {
  {
    std::lock_guard<std::mutex> lGuard(mLock);
    mEthAddress = aAddress;
    mLifetime.Start();
    mAnswered = true;
  }
  qvp::SetEvent(mAnswerEvent);
}

uint32_t ARPEntry::GetEthAddress(const GetParameters& aParameters, Ethernet::EthAddress* aAddress) {
  uint32_t lStatus = QV_STATUS_TIMEOUT;
  if (IsValid()) {
    lStatus = QV_STATUS_SUCCESS;
  } else {
    // Whole milliseconds of the relative delay; the registry stores milliseconds, so nothing is lost.
    const uint32_t lDelayMs = uint32_t(-aParameters.mRetryDelay / 10000);
    // A delay of -1000000 gives 100 ms, so with mRetryMax 3 an unanswered call lasts about 300 ms.
    // A round without a transmit buffer still waits, since an answer to an earlier request may
    // arrive; mRetryMax 0 times out at once.
    for (uint32_t i = 0; i < aParameters.mRetryMax; ++i) {
      uint8_t* lBuffer =
          aParameters.mPacketEngine != nullptr ? aParameters.mPacketEngine->LockTxBuffer(false) : nullptr;
      if (lBuffer != nullptr) {
        ARP lRequest(lBuffer);
        lRequest.Init(ARP::ARP_REQUEST, aParameters.mHostEthAddress, aParameters.mHostIpAddress, mIpAddress);
        aParameters.mPacketEngine->ReleaseTxBuffer(lBuffer, ARP::ARP_FRAME_SIZE, false);
      }
      if (qvp::WaitForObject(mAnswerEvent, lDelayMs).mStatus == qvp::WaitStatus::kSignaled) {
        lStatus = 0;
        break;
      }
    }
  }
  // The address is copied out even after a time-out, so only the status tells whether it may be
  // used.
  std::lock_guard<std::mutex> lGuard(mLock);
  *aAddress = mEthAddress;
  return lStatus;
}

ARPManager::ARPManager(PacketEngine* aPacketEngine) { mParameters.mPacketEngine = aPacketEngine; }

ARPManager::~ARPManager() { mEntries.DeleteAll(); }

bool ARPManager::LoadParameters(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  ParameterList lList(kArp, kArpRows);
  if (!lList.Connect(kService, aAdapterKey)) {
    lList.QueryDefault(kARPRetryDelay, mParameters.mRetryDelay);
    lList.QueryDefault(kARPRetryMax, mParameters.mRetryMax);
    return true;
  }
  bool lDelayTaken = lList.Query(kARPRetryDelay, mParameters.mRetryDelay);
  bool lMaxTaken = lList.Query(kARPRetryMax, mParameters.mRetryMax);
  return lDelayTaken && lMaxTaken;
}

void ARPManager::SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp) {
  mParameters.mHostEthAddress = aEth;
  mParameters.mHostIpAddress = aIp;
}

ARPEntry* ARPManager::FindEntry(const IP::IPAddress& aAddress) {
  for (LinkedListIterator<ARPEntry> lAt(mEntries, false); lAt; lAt.Next()) {
    if (lAt->GetIpAddress() == aAddress) return lAt.Current();
  }
  return nullptr;
}

uint32_t ARPManager::GetEthAddress(const IP::IPAddress& aAddress, Ethernet::EthAddress* aEthAddress) {
  ARPEntry* lEntry = FindEntry(aAddress);
  if (lEntry == nullptr) {
    ARPEntry* lNew = new (std::nothrow) ARPEntry(aAddress);
    if (lNew == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
    // Another resolver of the same address may have inserted its entry meanwhile: that one is used.
    LinkedListIterator<ARPEntry> lAt(mEntries, true);
    while (lAt && !(lAt->GetIpAddress() == aAddress)) lAt.Next();
    if (lAt) {
      lEntry = lAt.Current();
      delete lNew;
    } else {
      // lAt still holds the exclusive lock that InsertFirst requires and drops it at the end of
      // this block, before the wait for an answer, during which ProcessPacket must be able to walk
      // the list.
      mEntries.InsertFirst(lNew);
      lEntry = lNew;
    }
  }
  return lEntry->GetEthAddress(mParameters, aEthAddress);
}

bool ARPManager::ProcessPacket(const ARP& aPacket) {
  if (!aPacket.IsValid()) return false;
  const IP::IPAddress lSender = aPacket.GetARPSrcAddress();
  for (LinkedListIterator<ARPEntry> lAt(mEntries, false); lAt; lAt.Next()) {
    if (lAt->GetIpAddress() == lSender) {
      lAt->SetEthAddress(aPacket.GetEthSrcAddress());
      return true;
    }
  }
  return false;
}
