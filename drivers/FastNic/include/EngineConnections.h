// The engine connections of a performance-driver device: one per handle of the software device
// engine that connected, keyed by the handle's file. Each keeps the three UDP ports the engine serves
// (commands, data, interrupts), queues the frames addressed to them until the engine fetches them, and
// owns the data sender that runs the engine's image sends and takes the receivers' resend requests and
// ICMP errors. The receive dispatch offers them what no device connection takes, in table order.
//
// Every lookup raises the entry's use count; EngineConnectionPtr lowers it again. An entry goes at the
// table's Clean once nobody uses it, so one found by a handler or by the dispatch outlives a concurrent
// Clean until its pointer is let go.
//
// The data sender's running list changes both in the passes and on the engine's thread, which moves a
// send it pushes to the running list at once: each entry's sender lock serialises the two. It is taken
// for one sender call at a time and never held while waiting for anything but that call; completions
// made under it only signal the engine's requests, which call nothing back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ARPManager.h"
#include "DataSender.h"
#include "Fifo.h"
#include "HeaderViews.h"

class SenderContext {
 public:
  static constexpr uint32_t QUEUE_SIZE = 4096;
  static constexpr uint32_t FRAME_BUFFER_SIZE = 4096;

  explicit SenderContext(uintptr_t aKey);
  SenderContext(const SenderContext&) = delete;
  SenderContext& operator=(const SenderContext&) = delete;

  // The packet queue: QV_STATUS_SUCCESS or QV_STATUS_NOT_ENOUGH_MEMORY.
  uint32_t Initialize();
  void SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp);
  void SetPacketEngine(ITxPacketEngine* aEngine) { mSender.SetPacketEngine(aEngine); }
  void SetRequestManager(RequestManager* aManager) { mSender.SetRequestManager(aManager); }
  void SetARPManager(ARPManager* aManager) { mSender.SetARPManager(aManager); }
  // The engine's ports; the data port also takes the resend requests.
  void Connect(uint16_t aCommandPort, uint16_t aDataPort, uint16_t aInterruptPort);

  // An image send of the engine (on the engine's thread): pushed, then moved to the running list at
  // once when it has room. Otherwise a caller quicker than the passes would find three sends waiting
  // behind an empty running list, and its next send refused as an overflow. PushRequest's result.
  uint32_t PushSend(const IoctlEngineSendDataInput& aInput, const SendMemory& aMemory, void* aRequest);
  // The start pass of the sends pushed: the first send of an empty running list gets its first
  // packets out here even when later sends were moved in behind it before the pass came.
  void StartSends();
  // The running sends end as aborted (the waiting ones move up); every send ends (a close).
  void AbortSends();
  void EndSends();
  // Sends still held: waiting, running, or ended with frames the transmitter has not let go yet.
  bool HasSends();
  // A pass of the data sender: 0 poll, 1 receive, 3 transmit-complete.
  void SenderWork(uint32_t aReason);
  void SetSenderSettings(const DataSender::Settings& aSettings) { mSender.SetSettings(aSettings); }
  // aRead(const DataSender&) under the sender lock: for looking at its lists.
  template <typename Read>
  auto ReadSender(Read&& aRead) {
    std::lock_guard<std::mutex> lGuard(mSenderLock);
    return aRead(static_cast<const DataSender&>(mSender));
  }

  // A received datagram: the data sender's resend requests first, then whole frames to the three
  // ports into the queue (dropped when it is full). True when this connection took it.
  bool ProcessPacket(const UDP& aPacket);
  // An ICMP message about one of the running sends.
  bool ProcessPacket(const ICMP& aPacket);
  // The next queued datagram: its payload (at most aSize bytes) into aBuffer, its full payload size,
  // source address and ports out. The queue's status when none came within aTimeoutMs.
  uint32_t ReceivePacket(uint8_t* aBuffer, uint32_t aSize, uint32_t aTimeoutMs, uint32_t* aDataSize,
                         IP::IPAddress* aSrcAddress, uint16_t* aSrcPort, uint16_t* aDstPort);

  bool CmpKey(uintptr_t aKey) const { return mKey == aKey; }
  // The connection's own reference, held from its connect until its handle closes.
  void AddReference() { mUseCount.fetch_add(1); }
  void ReleaseReference() { mUseCount.fetch_sub(1); }
  Fifo& Queue() { return mQueue; }
  uint16_t DataPort() const { return mDataPort; }

 private:
  friend class EngineConnectionTable;
  friend class EngineConnectionPtr;

  uintptr_t mKey;
  std::atomic<int32_t> mUseCount{0};
  std::atomic<uint16_t> mCommandPort{0};
  std::atomic<uint16_t> mDataPort{0};
  std::atomic<uint16_t> mInterruptPort{0};
  std::mutex mSenderLock;  // over mSender's running list and mStartDue (see above)
  DataSender mSender;
  // A push moved its send to an empty running list: the next start pass runs for it.
  bool mStartDue = false;
  std::mutex mReceiveLock;  // one fetch at a time over the frame buffer
  std::unique_ptr<uint8_t[]> mFrame;
  Fifo mQueue;
};

// Holds an entry found through the table and lowers its use count when let go.
class EngineConnectionPtr {
 public:
  EngineConnectionPtr() = default;
  // Takes over the count a lookup raised.
  explicit EngineConnectionPtr(SenderContext* aContext) : mContext(aContext) {}
  EngineConnectionPtr(const EngineConnectionPtr&) = delete;
  EngineConnectionPtr& operator=(const EngineConnectionPtr&) = delete;
  EngineConnectionPtr(EngineConnectionPtr&& aOther) noexcept
      : mContext(std::exchange(aOther.mContext, nullptr)) {}
  EngineConnectionPtr& operator=(EngineConnectionPtr&& aOther) noexcept {
    if (this != &aOther) {
      Release();
      mContext = std::exchange(aOther.mContext, nullptr);
    }
    return *this;
  }
  ~EngineConnectionPtr() { Release(); }
  // Another holder of the same entry.
  EngineConnectionPtr Share() const {
    if (mContext != nullptr) mContext->AddReference();
    return EngineConnectionPtr(mContext);
  }
  void Release() {
    if (mContext != nullptr) std::exchange(mContext, nullptr)->mUseCount.fetch_sub(1);
  }
  SenderContext* operator->() const { return mContext; }
  SenderContext* Get() const { return mContext; }
  explicit operator bool() const { return mContext != nullptr; }

 private:
  SenderContext* mContext = nullptr;
};

class EngineConnectionTable {
 public:
  static constexpr uint32_t CAPACITY = 16;

  EngineConnectionTable() = default;
  ~EngineConnectionTable();
  EngineConnectionTable(const EngineConnectionTable&) = delete;
  EngineConnectionTable& operator=(const EngineConnectionTable&) = delete;

  // Handed to every entry made from now on and to those already made.
  void SetHostAddresses(const Ethernet::EthAddress& aMac, const IP::IPAddress& aIp);
  void SetPacketEngine(ITxPacketEngine* aEngine);
  void SetRequestManager(RequestManager* aManager);

  // A new entry for aKey: QV_STATUS_SUCCESS, QV_STATUS_NO_MORE_CONTEXT when the table is full,
  // QV_STATUS_NOT_ENOUGH_MEMORY.
  uint32_t CreateContext(uintptr_t aKey);
  EngineConnectionPtr FindContext(uintptr_t aKey);
  // The entry at aIndex, or none past the end.
  EngineConnectionPtr GetContext(uint32_t aIndex);
  // Deletes every entry nobody uses. One whose sends still have frames in the transmitter leaves the
  // table but is kept until a pass finds them gone: those frames unlock its sends when they went out.
  void Clean();
  uint32_t Count() const;

  // The dispatch's offers, in table order: true when an entry took the packet.
  bool ProcessPacket(const UDP& aPacket);
  bool ProcessPacket(const ICMP& aPacket);
  // Every entry's data sender runs a pass (0 poll, 1 receive, 3 transmit-complete).
  void Work(uint32_t aReason);

 private:
  mutable std::mutex mLock;
  std::unique_ptr<SenderContext*[]> mEntries;
  uint32_t mCount = 0;
  std::vector<SenderContext*> mClosed;  // out of the table, kept for their frames in flight
  Ethernet::EthAddress mHostMac = {};
  IP::IPAddress mHostIp = {};
  ITxPacketEngine* mEngine = nullptr;
  RequestManager* mManager = nullptr;
};
