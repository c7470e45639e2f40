// The driver side of device connections. Every handle opened on the device gets a Context: the
// device's addresses, the queue of command answers, an interrupt queue for each of up to four handles
// that share the connection, the data channels, the sender of resend requests and the connection's
// multicast membership. ContextList owns them, finds them for the controls (by handle) and for the
// receive path (by the sender's addresses) and deletes those nobody uses any more. Every lookup
// returns its context with the count raised; ContextPtr lowers it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "ChannelList.h"
#include "DriverIoctl.h"
#include "Fifo.h"
#include "HeaderViews.h"
#include "PacketEngine.h"
#include "RetryEngineKernel.h"

// The adapter's receive filter for multicast groups.
class MulticastFilter {
 public:
  // A filter slot for the group, or -1 when none is free.
  virtual int32_t AddGroup(uint16_t aGroup) = 0;
  virtual void RemoveGroup(int32_t aSlot) = 0;

 protected:
  ~MulticastFilter() = default;
};

class Context {
 public:
  static constexpr uint32_t HANDLE_SLOTS = 4;
  static constexpr uint32_t IRQ_FIFO_SIZE = 8192;
  static constexpr uint32_t IRQ_FIFO_TIMEOUT_MS = 1000;
  // What IrqFifoPop gives for a handle the context does not hold.
  static constexpr uint32_t UNKNOWN_HANDLE = 0xE8010000;

  Context(uint32_t aKey, PacketEngine* aEngine, RequestManager* aManager, MulticastFilter* aFilter);
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The four interrupt queues.
  uint32_t Initialize();
  // The connection is made: port base aGroup (7 for group 0), the group joined when aJoin.
  uint32_t Connect(bool aPointToPoint, uint16_t aGroup, bool aJoin);
  // Another handle shares the connection: QV_STATUS_NO_MORE_CONTEXT when four already do.
  uint32_t Connect(uint32_t aKey);
  void Disconnect(uint32_t aKey);

  uint32_t GetUseCount() const;
  // The handles attached to the connection's user slots.
  uint32_t HandleCount() const;
  bool IsUsed() const { return GetUseCount() != 0; }
  void AddReference() { mReferences.fetch_add(1); }
  void ReleaseReference() { mReferences.fetch_sub(1); }

  bool CompareFileObject(uint32_t aKey) const;
  bool CompareEthAddress(const Ethernet::EthAddress& aAddress) const;
  bool CompareIPAddress(const IP::IPAddress& aAddress) const;
  // The connect handler's findings.
  void SetDeviceEthAddress(const Ethernet::EthAddress& aAddress);
  void SetDeviceIPAddress(const IP::IPAddress& aAddress);
  void SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp);
  void SetByMacOrAny(bool aOn) { mByMacOrAny = aOn; }
  void SetFastSerial(bool aOn) { mFastSerial = aOn; }

  // Into the queue of every handle in slot order; false at the first queue that refuses it (the
  // later ones do not get it).
  bool IrqFifoPush(const void* aPacket, uint32_t aSize);
  uint32_t IrqFifoPop(uint32_t aKey, void* aBuffer, uint32_t* aSize);
  void SetIrqFifoTimeout(uint32_t aKey, uint32_t aMilliseconds);
  // Wakes every reader of the interrupt queues.
  void Cleanup();

  // Whether a membership report is to be sent now (joining the filter first).
  bool GetMulticastResend();
  // Any IGMP message seen: one more report is due.
  void SetReportsDue(uint32_t aCount) { mReportsDue = aCount; }
  uint16_t GetSourcePort() const { return mDataPortBase; }
  bool IsWaitingPacket();
  bool ProcessDataPacket(uint32_t aChannel, const uint8_t* aPacket, uint32_t aSize, bool* aFound);
  // The receiver of a data channel, null when the connection has no such channel.
  DataReceiver* ReceiverOf(uint32_t aChannel);

  bool IsConnected() const { return mConnected; }
  bool IsPointToPoint() const { return mPointToPoint; }
  bool IsFastSerial() const { return mFastSerial; }
  bool ByMacOrAny() const { return mByMacOrAny; }
  bool DeviceMacKnown() const { return mEthKnown; }
  bool DeviceIpKnown() const { return mIpKnown; }
  const Ethernet::EthAddress& DeviceMac() const { return mDeviceMac; }
  const IP::IPAddress& DeviceIp() const { return mDeviceIp; }
  uint16_t JoinedGroup() const { return mGroup; }
  int32_t FilterSlot() const { return mFilterSlot; }

  Fifo mAnswers;
  ChannelList mChannels;
  RetryEngineKernel mRetry;
  uint32_t mOutputChannel = 0;
  // The time-outs the connection's controls set, kept to judge the next setting against.
  DriverTimeouts mTimeouts;
  bool mResetPending = true;

 private:
  struct HandleSlot {
    uint32_t mKey = 0;
    Fifo mQueue;
  };
  HandleSlot* SlotOf(uint32_t aKey);

  Ethernet::EthAddress mDeviceMac = {};
  bool mEthKnown = false;
  IP::IPAddress mDeviceIp = {};
  bool mIpKnown = false;
  bool mFastSerial = false;
  bool mByMacOrAny = false;
  bool mConnected = false;
  HandleSlot mSlots[HANDLE_SLOTS];
  mutable std::mutex mSlotLock;
  MulticastFilter* mFilter;
  uint16_t mGroup = 0;
  int32_t mFilterSlot = -1;
  uint32_t mReportsDue = 0;
  PacketEngine* mEngine;
  bool mPointToPoint = false;
  uint16_t mDataPortBase = RetryEngineKernel::DEFAULT_DATA_PORT_BASE;
  Ethernet::EthAddress mHostMac = {};
  IP::IPAddress mHostIp = {};
  std::atomic<int32_t> mReferences = 0;
};

class ContextList {
 public:
  ContextList(PacketEngine* aEngine, RequestManager* aManager, MulticastFilter* aFilter);
  virtual ~ContextList();
  ContextList(const ContextList&) = delete;
  ContextList& operator=(const ContextList&) = delete;

  // The adapter's addresses, for the contexts made from now on and those already made.
  void SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp);
  // AnswerFifoSize, AnswerTimeout, FirstPacketTimeout, MaxConnection and RequestTimeout from the
  // adapter's key: false when one was out of its range (it takes the nearer limit; the caller reports
  // "A parameter is invalid (context list parameters)").
  bool LoadParameters(std::string_view aAdapterKey);

  uint32_t CreateContext(uint32_t aKey);
  Context* FindContext(uint32_t aKey);
  Context* FindContext(const Ethernet::EthAddress& aAddress);
  Context* FindContext(const IP::IPAddress& aAddress);
  // A connected context waiting for any device (by MAC or any, MAC not known yet).
  Context* FindContext();
  Context* FindFirstMulticastContext();
  // Lowers the count of aPrevious.
  Context* FindNextMulticastContext(Context* aPrevious);
  Context* FindPointToPointContext();
  Context* GetContext(uint32_t aIndex);
  bool IsFastSerialModeEnabled();
  // Deletes every unused context.
  void Clean();

  uint32_t Count();
  uint32_t AnswerFifoSize() const { return mAnswerFifoSize; }
  uint32_t AnswerTimeout() const { return mAnswerTimeout; }
  uint32_t FirstPacketTimeout() const { return mFirstPacketTimeout; }
  uint32_t MaxConnection() const { return mMaxConnection; }
  uint32_t RequestTimeout() const { return mRequestTimeout; }

 private:
  template <class Match>
  Context* Find(Match&& aMatch, bool aRemember);

  std::unique_ptr<Context*[]> mContexts;
  uint32_t mCount = 0;
  Ethernet::EthAddress mHostMac = {};
  IP::IPAddress mHostIp = {};
  MulticastFilter* mFilter;
  PacketEngine* mEngine;
  RequestManager* mManager;
  int32_t mLastFound = -1;
  std::mutex mLock;
  uint32_t mAnswerFifoSize = 8192;
  uint32_t mAnswerTimeout = 1000;
  uint32_t mFirstPacketTimeout = 0;
  uint32_t mMaxConnection = 64;
  uint32_t mRequestTimeout = 60000;
};

// Holds a context found through the list and lowers its count when let go.
class ContextPtr {
 public:
  ContextPtr() = default;
  // Takes over the count a lookup raised.
  explicit ContextPtr(Context* aContext) : mContext(aContext) {}
  ContextPtr(const ContextPtr& aOther) : mContext(aOther.mContext) {
    if (mContext != nullptr) mContext->AddReference();
  }
  ContextPtr& operator=(const ContextPtr& aOther) {
    if (aOther.mContext != nullptr) aOther.mContext->AddReference();
    Release();
    mContext = aOther.mContext;
    return *this;
  }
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
