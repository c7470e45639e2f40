// UDP ports opened through the driver and the receive of their queued datagrams.
#include "UDPManager.h"

#include <new>
#include <vector>

#include "DriverIoctl.h"
#include "ParameterList.h"

// Gives each opened UDP port a queue of received frames and lets the holder of the port's key read
// the payloads. ProcessPacket matches a frame's destination port and pushes the whole frame;
// ReceiveFrom later pops it into the connection's staging buffer, parses it again and copies out
// the payload with the sender's address and port. Opening and closing walk the list with the
// iterator's exclusive flag set, lookups and traffic without it. A connection takes its queue
// size, timeout and staging size when it is created, so LoadParameters affects just the ports
// opened after it.
UDPConnection::UDPConnection(uint32_t aKey, uint16_t aPort, uint32_t aStagingSize)
    : mStaging(new (std::nothrow) uint8_t[aStagingSize]),
      mStagingSize(mStaging ? aStagingSize : 0),
      mKey(aKey),
      mPort(aPort) {}

UDPConnection::~UDPConnection() {
  mKey = 0;
  mPort = 0;
}

uint32_t UDPConnection::Allocate(uint32_t aFifoSize, uint32_t aTimeoutMs) {
  // The constructor allocates the staging buffer with nothrow, so a failure first shows here, as a
  // null mStaging.
  if (!mStaging) return QV_STATUS_NOT_ENOUGH_MEMORY;
  uint32_t lStatus = mQueue.Allocate(aFifoSize);
  mQueue.SetTimeout(aTimeoutMs);
  return lStatus;
}

uint32_t UDPConnection::ReceiveFrom(uint8_t* aBuffer, uint32_t* aLength, IP::IPAddress* aSrcAddress,
                                    uint16_t* aSrcPort) {
  // Readers of one connection share mStaging, so the lock is held from the pop until the payload
  // has been copied out.
  std::lock_guard<std::mutex> lGuard(mReceiveLock);
  uint32_t lSize = mStagingSize;
  uint32_t lStatus = mQueue.Pop(mStaging.get(), &lSize);
  if (lStatus != QV_STATUS_SUCCESS) return lStatus;

  UDP lDatagram{IP(mStaging.get(), lSize)};
  if (!lDatagram.IsValid()) {
    // Only checked datagrams are queued; a frame that no longer reads as one is dropped.
    *aLength = 0;
    return QV_STATUS_LOST_DATA;
  }
  const uint32_t lPayload = lDatagram.GetUDPDataSize();
  // The datagram has already left the queue, so a short buffer uses it up: with 200 payload bytes
  // and room for 100, the caller gets a length of 0 and the next call pops the datagram after it.
  if (*aLength < lPayload) {
    *aLength = 0;
    return QV_STATUS_BUFFER_TOO_SMALL;
  }
  memcpy(aBuffer, lDatagram.GetUDPData(), lPayload);
  *aLength = lPayload;
  *aSrcAddress = lDatagram.GetIPSrcAddress();
  *aSrcPort = lDatagram.GetUDPSrcPort();
  return lStatus;
}

UDPManager::UDPManager() {
  using namespace FastNicParameters;
  mRxFifoSize = kUdp[kUDPRxFifoSize].mDefault;
  mRxTimeout = kUdp[kUDPRxTimeout].mDefault;
  mStagingSize = kRing[kRxBufferSize].mDefault;
}

UDPManager::~UDPManager() { mConnections.DeleteAll(); }

bool UDPManager::LoadParameters(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  // The ring's own loader reports a bad RxBufferSize; here it only sizes the staging buffers.
  ParameterList lRing(kRing, kRingRows);
  lRing.Connect(kService, aAdapterKey);
  lRing.Query(kRxBufferSize, mStagingSize);

  ParameterList lList(kUdp, kUdpRows);
  if (!lList.Connect(kService, aAdapterKey)) {
    lList.QueryDefault(kUDPRxFifoSize, mRxFifoSize);
    lList.QueryDefault(kUDPRxTimeout, mRxTimeout);
    return true;
  }
  // Both queries run before their results are combined; joining the calls with && would skip the
  // timeout whenever the size was refused.
  bool lSizeTaken = lList.Query(kUDPRxFifoSize, mRxFifoSize);
  bool lTimeoutTaken = lList.Query(kUDPRxTimeout, mRxTimeout);
  return lSizeTaken && lTimeoutTaken;
}

uint32_t UDPManager::Create(uint32_t aKey, uint16_t aPort) {
  // The caller holds the exclusive lock.
  UDPConnection* lConnection = new (std::nothrow) UDPConnection(aKey, aPort, mStagingSize);
  if (lConnection == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  uint32_t lStatus = lConnection->Allocate(mRxFifoSize, mRxTimeout);
  if (lStatus != QV_STATUS_SUCCESS) {
    delete lConnection;
    return lStatus;
  }
  mConnections.InsertFirst(lConnection);
  return QV_STATUS_SUCCESS;
}

uint32_t UDPManager::Open(uint32_t aKey, uint16_t aPort) {
  LinkedListIterator<UDPConnection> lAt(mConnections, true);
  while (lAt && lAt->GetPort() != aPort) lAt.Next();
  if (lAt) {
    // A port belongs to one key: another key is refused, while the same key keeps its existing
    // connection, with the queue reset.
    if (lAt->GetKey() != aKey) return QV_STATUS_ALREADY_IN_USE;
    lAt->Queue().Reset();
    return QV_STATUS_SUCCESS;
  }
  return Create(aKey, aPort);
}

uint32_t UDPManager::Open(uint32_t aKey, uint16_t* aPort) {
  LinkedListIterator<UDPConnection> lAt(mConnections, true);
  uint32_t lHighest = 0;
  std::vector<bool> lTaken(0x10000, false);
  for (; lAt; lAt.Next()) {
    lTaken[lAt->GetPort()] = true;
    if (lAt->GetPort() > lHighest) lHighest = lAt->GetPort();
  }
  // With 2048 and 3000 open the next port is 3001. The sum is 32 bits wide, so 65535 + 1 gives
  // 65536 and fails the range test below instead of wrapping to 0.
  uint32_t lPort = lHighest + 1 > FIRST_AUTOMATIC_PORT ? lHighest + 1 : FIRST_AUTOMATIC_PORT;
  if (lPort > 0xFFFF) {
    // Above the highest there is no room: the lowest gap from 2048 up.
    lPort = FIRST_AUTOMATIC_PORT;
    while (lPort <= 0xFFFF && lTaken[lPort]) ++lPort;
    if (lPort > 0xFFFF) return QV_STATUS_NO_MORE_CONTEXT;
  }
  // lAt is still alive here, which keeps the exclusive lock that Create expects.
  uint32_t lStatus = Create(aKey, uint16_t(lPort));
  if (lStatus == QV_STATUS_SUCCESS) *aPort = uint16_t(lPort);
  return lStatus;
}

void UDPManager::Close(uint32_t aKey) {
  LinkedListIterator<UDPConnection> lAt(mConnections, true);
  while (lAt) {
    if (lAt->GetKey() == aKey) {
      // The loop counts on Remove to step the iterator to the following connection, so Next is
      // called only when nothing was removed.
      delete lAt.Remove();
    } else {
      lAt.Next();
    }
  }
}

UDPConnection* UDPManager::FindConnection(uint16_t aPort) {
  for (LinkedListIterator<UDPConnection> lAt(mConnections, false); lAt; lAt.Next()) {
    if (lAt->GetPort() == aPort) return lAt.Current();
  }
  return nullptr;
}

bool UDPManager::ProcessPacket(const UDP& aPacket) {
  if (!aPacket.IsValid()) return false;
  const uint16_t lPort = aPacket.GetUDPDstPort();
  for (LinkedListIterator<UDPConnection> lAt(mConnections, false); lAt; lAt.Next()) {
    if (lAt->GetPort() == lPort) {
      lAt->Queue().Push(aPacket.GetRawFrame(), aPacket.GetSize());
      return true;
    }
  }
  return false;
}

uint32_t UDPManager::ReceiveFrom(uint32_t aKey, uint16_t aPort, uint8_t* aBuffer, uint32_t* aLength,
                                 IP::IPAddress* aSrcAddress, uint16_t* aSrcPort) {
  UDPConnection* lConnection = nullptr;
  {
    LinkedListIterator<UDPConnection> lAt(mConnections, false);
    while (lAt && !(lAt->GetPort() == aPort && lAt->GetKey() == aKey)) lAt.Next();
    lConnection = lAt.Current();
  }
  if (lConnection == nullptr) return QV_STATUS_INVALID_ARGUMENT;
  return lConnection->ReceiveFrom(aBuffer, aLength, aSrcAddress, aSrcPort);
}
