// The state of one open handle of a filter control device: the one network device the handle connects
// to, its data channels with their receive engines, and what it takes to send to that device (data
// packets, resend requests, ARP requests). Frames from the device are recognised by its Ethernet source
// address and handed to the channel numbered by the UDP source port less the device's first data port.
//
// A context is used by the handle's requests, by the receive path, by the resend pass and by the
// one-second timer. Every lookup through the list raises its count; deleting waits until the count is
// back at zero, so none of them ever sees a context go from under it.
#pragma once

#include <qvp/driver.h>
#include <qvp/waitable.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "ChannelList.h"
#include "DriverIoctl.h"
#include "HeaderViews.h"
#include "PacketEngine.h"
#include "RetryEngineKernel.h"

namespace corvel {

// Completes deferred requests for the receive engine.
class RequestManager {
 public:
  virtual ~RequestManager() = default;
  virtual void CompleteRequest(const std::shared_ptr<qvp::DriverRequest>& aRequest, uint32_t aResult,
                               uint32_t aInformation) = 0;
};

// Keeps the system from the flows a context takes (the device's data frames): the handle of a rule, 0
// when none was made.
class FlowKeeper {
 public:
  virtual uint64_t KeepFromSystem(const Ethernet::EthAddress& aSource, uint16_t aSourcePort) = 0;
  virtual void LetToSystem(uint64_t aRule) = 0;

 protected:
  ~FlowKeeper() = default;
};

class Context : public RetryEngineKernel, private ::RequestManager {
 public:
  static constexpr uint16_t SOURCE_PORT_BASE = 0xE0E0;
  static constexpr uint32_t ARP_ATTEMPTS = 4;
  static constexpr uint32_t ARP_WAIT_MS = 1000;
  // A 1500-byte transmit buffer less the Ethernet, IPv4 and UDP headers.
  static constexpr uint32_t MAX_DATA_PACKET = 1458;
  enum : uint32_t { CONNECTED = 1, DEVICE_ETH_KNOWN = 2, DEVICE_IP_KNOWN = 4 };

  Context(uintptr_t aKey, const Ethernet::EthAddress& aHostMac, const IP::IPAddress& aHostIp,
          PacketEngine* aEngine, corvel::RequestManager* aManager, FlowKeeper* aKeeper = nullptr);
  ~Context() override;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  uintptr_t Key() const { return mKey; }
  uint32_t Flags() const { return mFlags.load(std::memory_order_acquire); }
  Ethernet::EthAddress HostMac() const { return mHostMac; }
  IP::IPAddress HostIp() const { return mHostIp; }
  PacketEngine* Sender() const { return mPacketEngine; }
  corvel::RequestManager* Manager() const { return mManager; }
  // The device this handle talks to, once known.
  bool HasDeviceEthAddress(const Ethernet::EthAddress& aAddress) const;
  bool HasDeviceIPAddress(const IP::IPAddress& aAddress) const;
  Ethernet::EthAddress DeviceMac() const;
  // Signalled once the device's Ethernet address is known.
  qvp::Handle AddressEvent() const { return mAddressEvent; }

  uint32_t Connect(const IoctlConnectInput& aInput);
  uint32_t SetTimeout(const IoctlSetTimeoutInput& aInput);
  DriverTimeouts Timeouts() const;
  uint32_t AbortRequests(uint32_t aChannelKey);
  // Ends every pending request of every channel as aborted.
  void AbortAll();
  uint32_t CleanUp() { return QV_STATUS_SUCCESS; }

  // The three receive forms. The request is completed later through the request manager, or at once
  // with QV_STATUS_NOT_ENOUGH_MEMORY when its channel cannot be made.
  void ReceiveData(uint32_t aChannelKey, uint8_t* aBuffer, uint32_t aSize,
                   const std::shared_ptr<qvp::DriverRequest>& aRequest);
  void ReceiveData(uint32_t aChannelKey, DriverSharedMemory* aStatus, uint8_t* aBuffer, uint32_t aSize,
                   const std::shared_ptr<qvp::DriverRequest>& aRequest, bool aOption);
  void ReceiveData(uint32_t aChannelKey, DriverSharedMemory* aStatus, uint8_t* aBuffer, uint32_t aSize,
                   const std::shared_ptr<qvp::DriverRequest>& aRequest, const DataReceiverSetting& aSetting);

  uint32_t SendDataPacket(uint32_t aChannelKey, const uint8_t* aData, uint32_t aSize);
  // Waits (four attempts of a second on the clock in force) for the device's Ethernet address.
  uint32_t VerifyDeviceEthernetAddress();

  // Receive path: true when the context takes the frame.
  bool ProcessARP(const ARP& aFrame);
  bool ProcessEthernet(const Ethernet& aFrame);

  void SendResendRequest();
  void VerifyTimeout();
  // Makes the flow rules of every channel that has had a request, once the device's address is known.
  void KeepFlowsFromSystem();
  // Stands in for exhausted memory: at most aCount channels are ever made.
  void LimitChannels(uint32_t aCount);

  void Lock() { mLock.lock(); }
  void Unlock() { mLock.unlock(); }

  void AddReference() { mReferences.fetch_add(1, std::memory_order_acq_rel); }
  void ReleaseReference() { mReferences.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t References() const { return mReferences.load(std::memory_order_acquire); }

 private:
  friend class ContextList;
  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override;
  template <class Push>
  void Queue(const std::shared_ptr<qvp::DriverRequest>& aRequest, Push&& aPush);
  bool ProcessUDP(const UDP& aFrame);
  void SetDeviceEthAddress(const Ethernet::EthAddress& aAddress);

  Context* mNext = nullptr;
  std::atomic<uint32_t> mFlags{0};
  uintptr_t mKey;
  Ethernet::EthAddress mDeviceMac = {};
  qvp::Handle mAddressEvent = 0;
  IP::IPAddress mDeviceIp = {};
  Ethernet::EthAddress mHostMac;
  IP::IPAddress mHostIp;
  ChannelList mChannels;
  PacketEngine* mPacketEngine;
  corvel::RequestManager* mManager;
  FlowKeeper* mKeeper;
  mutable std::mutex mLock;  // all channel work
  mutable std::mutex mAddressLock;
  DriverTimeouts mTimeouts;
  // The requests the channels hold, by the pointer the receive engine knows them by.
  std::mutex mPendingLock;
  std::map<void*, std::shared_ptr<qvp::DriverRequest>> mPending;
  // The flow rules made, by channel.
  std::mutex mRuleLock;
  std::vector<std::pair<uint32_t, uint64_t>> mRules;
  std::vector<uint32_t> mRequestedChannels;
  std::atomic<int32_t> mReferences{0};
};

// Holds a context found through the list and lowers its count when let go.
class ContextPtr {
 public:
  ContextPtr() = default;
  explicit ContextPtr(Context* aContext) : mContext(aContext) {}
  ContextPtr(ContextPtr&& aOther) noexcept : mContext(std::exchange(aOther.mContext, nullptr)) {}
  ContextPtr& operator=(ContextPtr&& aOther) noexcept {
    if (this != &aOther) {
      Release();
      mContext = std::exchange(aOther.mContext, nullptr);
    }
    return *this;
  }
  ContextPtr(const ContextPtr&) = delete;
  ContextPtr& operator=(const ContextPtr&) = delete;
  ~ContextPtr() { Release(); }
  void Release() {
    if (mContext != nullptr) std::exchange(mContext, nullptr)->ReleaseReference();
  }
  Context* operator->() const { return mContext; }
  Context* Get() const { return mContext; }
  explicit operator bool() const { return mContext != nullptr; }

 private:
  Context* mContext = nullptr;
};

class ContextList {
 public:
  ContextList() = default;
  ~ContextList();
  ContextList(const ContextList&) = delete;
  ContextList& operator=(const ContextList&) = delete;

  // At the head of the list.
  void Insert(Context* aContext);
  ContextPtr Find(const Ethernet::EthAddress& aAddress);
  ContextPtr Find(const IP::IPAddress& aAddress);
  ContextPtr Find(uintptr_t aKey);
  // Unlinks the context of the key, ends its pending requests as aborted and destroys it once nobody
  // uses it any more. False when the key has none.
  bool Delete(uintptr_t aKey);
  void SendResendRequest();
  void VerifyTimeout();
  uint32_t Count();

 private:
  template <class Match>
  ContextPtr FindIf(Match&& aMatch);
  template <class Action>
  void ForEach(Action&& aAction);

  std::shared_mutex mLock;
  Context* mHead = nullptr;
};

}  // namespace corvel
