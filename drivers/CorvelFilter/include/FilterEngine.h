// The filter's packet engine: one per adapter, inside its control device. The adapter shows it every
// received frame (it takes discovery answers while a handle owns discovery, and later the devices'
// data) and every frame the system sends (it learns the host's addresses from them). Every request of
// a handle comes here: opening makes the handle's context, discovery commands go out through the
// adapter and their answers wait in the discovery queue.
#pragma once

#include <qvp/driver.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "DriverIoctl.h"
#include "Fifo.h"
#include "FilterContext.h"
#include "HeaderViews.h"
#include "PacketEngine.h"

namespace corvel {

class Adapter;

// What the adapter shows its engine.
class PacketReceiver {
 public:
  virtual ~PacketReceiver() = default;
  // For a frame offered in parts: may it be the engine's (fetch it whole)?
  virtual bool ParsePacket(const uint8_t* aFrame, uint32_t aSize);
  // True: the engine takes the frame, nobody else gets it.
  virtual bool ReceivePacket(const uint8_t* aFrame, uint32_t aSize) = 0;
  virtual bool SendPacket(const uint8_t* aFrame, uint32_t aSize);
  // Whether the receiver knows the host's Ethernet and IPv4 addresses (it learns no more).
  virtual bool KnowsHostAddresses() const { return false; }
};

// The status and returned length of a receive request the engine ended with aResult: success with the
// image's size, otherwise one of four failures and no length.
uint32_t FilterCompletionStatus(uint32_t aResult, uint32_t aInformation, uint32_t* aReturned);

class Engine : public PacketReceiver, private FlowKeeper {
 public:
  static constexpr uint16_t DISCOVERY_HOST_PORT = 3341;
  static constexpr uint32_t DETECT_QUEUE_SIZE = 4096;
  static constexpr uint32_t DETECT_TIMEOUT_MS = 100;
  // The transmit buffer less the Ethernet, IPv4 and UDP headers.
  static constexpr uint32_t MAX_COMMAND_SIZE = 1458;
  enum : uint32_t { HOST_ETH_KNOWN = 1, HOST_IP_KNOWN = 2 };

  Engine(const char* aName, uint32_t aUnit);
  ~Engine() override;
  uint32_t Init();
  // Attaches the engine to its adapter (the adapter shows it frames from now on) and takes the host's
  // addresses from the interface. Null detaches it.
  void SetPacketEngine(Adapter* aAdapter);
  void SetRequestManager(RequestManager* aManager) { mRequestManager = aManager; }

  bool ParsePacket(const uint8_t* aFrame, uint32_t aSize) override;
  bool ReceivePacket(const uint8_t* aFrame, uint32_t aSize) override;
  bool SendPacket(const uint8_t* aFrame, uint32_t aSize) override;
  bool KnowsHostAddresses() const override { return Flags() == (HOST_ETH_KNOWN | HOST_IP_KNOWN); }

  uint32_t Create(uintptr_t aKey);
  uint32_t Close(uintptr_t aKey);
  uint32_t CleanUp(uintptr_t aKey);
  uint32_t Connect(uintptr_t aKey, const IoctlConnectInput& aInput);
  uint32_t SetTimeout(uintptr_t aKey, const IoctlSetTimeoutInput& aInput);
  uint32_t AbortRequests(uintptr_t aKey, uint32_t aChannelKey);
  // The three receive forms: into the request's own buffer (the status record first), into the
  // caller's memory with an option word, or with a receive settings record.
  void ReceiveData(uintptr_t aKey, uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                   const std::shared_ptr<qvp::DriverRequest>& aRequest);
  void ReceiveData(uintptr_t aKey, uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                   DriverSharedMemory* aStatus, const std::shared_ptr<qvp::DriverRequest>& aRequest,
                   bool aOption);
  void ReceiveData(uintptr_t aKey, uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                   DriverSharedMemory* aStatus, const std::shared_ptr<qvp::DriverRequest>& aRequest,
                   const DataReceiverSetting& aSetting);
  uint32_t SendDataPacket(uintptr_t aKey, uint32_t aChannel, const uint8_t* aData, uint32_t aSize);
  // The handle's context (its count raised), for the control device and tests.
  ContextPtr FindContext(uintptr_t aKey) { return mContexts.Find(aKey); }
  uint32_t ResetDriver(uintptr_t aKey);
  uint32_t SendDetectPacket(uintptr_t aKey, const uint8_t* aData, uint32_t aSize);
  uint32_t ReceiveDetectPacket(uintptr_t aKey, uint8_t* aBuffer, uint32_t aSize, uint32_t* aSizeOut);
  void FlushDetectQueue();
  void VerifyTimeout();

  uint32_t Flags() const { return mFlags.load(std::memory_order_acquire); }
  Ethernet::EthAddress HostMac() const { return mHostMac; }
  IP::IPAddress HostIp() const { return mHostIp; }
  bool HasDiscoveryOwner() const { return mDiscoveryOwner.load() != nullptr; }
  uint32_t ContextCount() const;
  // The semaphore readers of the discovery queue wait on.
  qvp::Handle DetectWaitHandle() const { return mDetectQueue.WaitHandle(); }

 private:
  bool ProcessARP(const Ethernet& aFrame);
  bool ProcessIP(const IP& aFrame);
  bool ProcessUDP(const UDP& aFrame);
  uint64_t KeepFromSystem(const Ethernet::EthAddress& aSource, uint16_t aSourcePort) override;
  void LetToSystem(uint64_t aRule) override;
  template <class Work>
  void WithContext(uintptr_t aKey, const std::shared_ptr<qvp::DriverRequest>& aRequest, Work&& aWork);
  // Sets the discovery owner and keeps the system from the answers while there is one.
  void SetDiscoveryOwner(Context* aOwner);
  void LearnHostMac(const Ethernet::EthAddress& aAddress);
  void LearnHostIp(const IP::IPAddress& aAddress);

  std::mutex mMutex;  // every per-handle operation
  uint32_t mUnit;
  Fifo mDetectQueue;
  std::atomic<Adapter*> mAdapter{nullptr};
  mutable ContextList mContexts;
  std::atomic<Context*> mDiscoveryOwner{nullptr};
  Ethernet::EthAddress mHostMac = Ethernet::ETH_BROADCAST;
  IP::IPAddress mHostIp = IP::IP_BROADCAST;
  RequestManager* mRequestManager = nullptr;
  std::atomic<uint32_t> mFlags{0};
};

}  // namespace corvel
