// The drivers' sender of the receive engine's resend requests: each request goes out in a frame of
// the adapter's transmit path, from the host's data port of the channel to the device's. The header
// views come from a pool made up front, so a request allocates nothing.
#pragma once

#include <cstdint>
#include <mutex>

#include "DevicePorts.h"
#include "HeaderViews.h"
#include "PacketEngine.h"
#include "RetryEngine.h"

class RetryEngineKernel : public RetryEngine {
 public:
  static constexpr uint16_t DEFAULT_DATA_PORT_BASE = 7;
  static constexpr uint32_t FRAME_OVERHEAD =
      Ethernet::ETH_HEADER_SIZE + IP::IP_HEADER_SIZE + UDP::UDP_HEADER_SIZE;

  class UDP2Pool;

  // The UDP view over the frame between lock and release. Each one knows the pool it returns to.
  class UDP2 : public UDP {
   public:
    UDP2() : UDP(static_cast<uint8_t*>(nullptr)) {}
    UDP2Pool* mPool = nullptr;
    UDP2* mNextFree = nullptr;
  };

  // A fixed set of views with a free list. The driver-wide one serves every connection.
  class UDP2Pool {
   public:
    static constexpr uint32_t DRIVER_POOL_SIZE = 64;
    explicit UDP2Pool(uint32_t aCount);
    ~UDP2Pool();
    UDP2Pool(const UDP2Pool&) = delete;
    UDP2Pool& operator=(const UDP2Pool&) = delete;

    UDP2* Allocate();
    static void Free(UDP2* aView);
    uint32_t FreeCount() const;

    static UDP2Pool& Driver();

   private:
    mutable std::mutex mLock;
    UDP2* mViews;
    UDP2* mFree = nullptr;
    uint32_t mFreeCount = 0;
  };

  // aPool: the pool the views come from (the driver-wide one by default).
  explicit RetryEngineKernel(PacketEngine* aPacketEngine, UDP2Pool* aPool = nullptr);
  ~RetryEngineKernel() override;

  void SetDeviceAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp);
  void SetHostAddresses(const Ethernet::EthAddress& aEth, const IP::IPAddress& aIp);
  // The connection's group number, or 7: the host's data port of channel n is the base + n.
  void SetDataPortBase(uint16_t aBase) { mDataPortBase = aBase; }

  // The payload of a frame to the device's data port of aChannel, or null (no transmit buffer, no view).
  uint8_t* LockTxBuffer(uint32_t aSize, uint32_t aChannel) override;
  // Sends the frame of the last lock at the size fixed then; both arguments are ignored.
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) override;

 private:
  Ethernet::EthAddress mDeviceEthAddress = {};
  IP::IPAddress mDeviceIpAddress = {};
  Ethernet::EthAddress mHostEthAddress = {};
  IP::IPAddress mHostIpAddress = {};
  PacketEngine* mPacketEngine;
  UDP2Pool* mPool;
  uint16_t mDataPortBase = DEFAULT_DATA_PORT_BASE;
  UDP2* mCurrent = nullptr;
  uint32_t mCurrentSize = 0;
};
