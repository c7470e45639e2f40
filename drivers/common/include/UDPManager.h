// The UDP ports user mode opens through the driver: datagrams to an open port are queued whole (from
// the Ethernet header on) until a receive of the key that opened the port takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "Fifo.h"
#include "HeaderViews.h"
#include "LinkedList.h"

class UDPConnection : public LinkedListItem {
 public:
  // aStagingSize: the largest frame the adapter accepts, so that no queued frame is read shortened.
  UDPConnection(uint32_t aKey, uint16_t aPort, uint32_t aStagingSize);
  ~UDPConnection() override;

  // Makes the receive queue: its status (QV_STATUS_NOT_ENOUGH_MEMORY when it cannot be had).
  uint32_t Allocate(uint32_t aFifoSize, uint32_t aTimeoutMs);
  // One datagram's payload into aBuffer (*aLength bytes in, the payload size out). A buffer smaller
  // than the payload: QV_STATUS_BUFFER_TOO_SMALL, length 0, the datagram consumed. Nothing within the
  // receive time-out: QV_STATUS_TIMEOUT. One receive per port at a time.
  uint32_t ReceiveFrom(uint8_t* aBuffer, uint32_t* aLength, IP::IPAddress* aSrcAddress, uint16_t* aSrcPort);

  uint32_t GetKey() const { return mKey; }
  uint16_t GetPort() const { return mPort; }
  Fifo& Queue() { return mQueue; }

 private:
  std::mutex mReceiveLock;
  Fifo mQueue;
  std::unique_ptr<uint8_t[]> mStaging;
  uint32_t mStagingSize;
  uint32_t mKey;
  uint16_t mPort;
};

class UDPManager {
 public:
  static constexpr uint16_t FIRST_AUTOMATIC_PORT = 2048;

  UDPManager();
  ~UDPManager();
  UDPManager(const UDPManager&) = delete;
  UDPManager& operator=(const UDPManager&) = delete;

  // Reads UDPRxFifoSize and UDPRxTimeout from the adapter's key: false when one was out of range and
  // clamped (no key: the defaults, true). The adapter's RxBufferSize sizes each port's staging buffer.
  bool LoadParameters(std::string_view aAdapterKey);

  // Opens aPort for aKey. The same key again: its queue emptied, success; another key:
  // QV_STATUS_ALREADY_IN_USE.
  uint32_t Open(uint32_t aKey, uint16_t aPort);
  // Opens a port of the manager's choosing: 2048, or one above the highest open port. Past 65535 the
  // lowest free port from 2048 up; none free: QV_STATUS_NO_MORE_CONTEXT.
  uint32_t Open(uint32_t aKey, uint16_t* aPort);
  // Closes every port of aKey.
  void Close(uint32_t aKey);

  // A datagram from the receive walk: true when an open port queued it.
  bool ProcessPacket(const UDP& aPacket);
  // QV_STATUS_INVALID_ARGUMENT when aKey has not opened aPort; otherwise the connection's receive.
  uint32_t ReceiveFrom(uint32_t aKey, uint16_t aPort, uint8_t* aBuffer, uint32_t* aLength,
                       IP::IPAddress* aSrcAddress, uint16_t* aSrcPort);

  uint32_t GetRxFifoSize() const { return mRxFifoSize; }
  uint32_t GetRxTimeout() const { return mRxTimeout; }
  uint32_t GetStagingSize() const { return mStagingSize; }
  // The connection of aPort, or null (for tests; valid until its key closes it).
  UDPConnection* FindConnection(uint16_t aPort);

 private:
  uint32_t Create(uint32_t aKey, uint16_t aPort);

  LinkedListHead mConnections;
  uint32_t mRxFifoSize;
  uint32_t mRxTimeout;
  uint32_t mStagingSize;
};
