// TxRing: the adapter's transmit descriptors and the packets whose frames are in them. Its packets
// (TxPacketDma) own a buffer for frames built in place and can send a frame made of a part of that
// buffer, a caller's memory read in place (the external part, handed to the adapter through
// TxDmaTransfer) and the rest of the buffer. Descriptors the adapter is done with are reclaimed by
// every packet allocation and by Clean.
//
// The descriptors' buffer addresses are host addresses: the register window's transmitter reads the
// pieces where they lie. The adapter's channel is granted at once and needs no map registers, so an
// external part is always one piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "TxPacket.h"

class RegisterWindow;
class TxRing;

class TxDmaTransfer {
 public:
  // Called when the adapter's channel is granted and again after the transfer (Continue).
  using Callback = void (*)(void* aDevice, void* aIrp, TxDmaTransfer* aTransfer);
  enum State : uint32_t { kWaiting = 0, kInCallback = 2, kHeld = 3, kIdle = 4, kNew = 5 };
  enum Action : uint32_t { kDeallocateObject, kDeallocateObjectKeepRegisters };

  // Asks for the channel for aLength bytes of aMemory from aOffset; the grant (at once) runs the
  // callback before this returns. An empty part is refused (QV_STATUS_INVALID_ARGUMENT).
  uint32_t Initiate(void* aDevice, const uint8_t* aMemory, uint32_t aOffset, uint32_t aLength,
                    Callback aCallback, void* aContext);
  // The next piece of the part: its address and length; false when none is left.
  bool GetNextSegment(uint64_t& aAddress, uint32_t& aLength);
  // Ends the current pass and calls the callback again.
  void Continue();
  void Terminate();
  void* GetContext() const { return mContext; }
  uint32_t GetState() const { return mState; }

 private:
  Action OnAdapterAllocated();

  std::atomic<uint32_t> mFlags = 0;  // bit 0: terminated inside the grant's callback
  uint32_t mRemaining = 0;
  Callback mCallback = nullptr;
  void* mContext = nullptr;
  uint32_t mMapped = 0;
  const uint8_t* mCurrent = nullptr;
  void* mDevice = nullptr;
  uint32_t mMapRegisterCount = 0;
  uint32_t mSegments = 0;
  std::atomic<uint32_t> mState = kNew;
};

class TxPacketDma : public TxPacket {
 public:
  enum State : uint32_t { kIdle = 1, kQueuedOwn = 2, kQueuedExternal = 3, kWaitingAdapter = 4 };

  TxPacketDma() = default;
  ~TxPacketDma() override = default;

  void InitTxRing(TxRing* aRing) { mRing = aRing; }
  // Makes the own buffer of aSize bytes.
  bool Initialize(unsigned aSize);
  SendResult Send(bool aKeepOnFailure) override;
  // The packet's last descriptor is done.
  void CompleteSend() override;
  // True when the packet has no descriptor left in the ring.
  bool DecDescCount();
  void Abort();

  static void SendExternalBufferLINK(void* aDevice, void* aIrp, TxDmaTransfer* aTransfer);
  void SendExternalBuffer(TxDmaTransfer& aTransfer);

  uint32_t GetState() const { return mState; }
  uint32_t GetDescCount() const { return mDescCount; }
  uint64_t BusAddress() const { return reinterpret_cast<uintptr_t>(mOwn.get()); }

 private:
  std::unique_ptr<uint8_t[]> mOwn;
  uint32_t mDescCount = 0;
  TxDmaTransfer mTransfer;
  std::atomic<uint32_t> mState = kIdle;
  TxRing* mRing = nullptr;
};

class TxRing : public ITxPacketEngine {
 public:
  static constexpr uint32_t kDescriptors = 16384;
  static constexpr uint32_t kVectorSize = kDescriptors * 16;

  TxRing() = default;
  ~TxRing() override;
  TxRing(const TxRing&) = delete;
  TxRing& operator=(const TxRing&) = delete;

  void InitBufferSize(uint32_t aSize) { mBufferSize = aSize; }
  void InitMemory(RegisterWindow* aWindow) { mWindow = aWindow; }
  void InitDevice(void* aDevice) { mDevice = aDevice; }
  // Makes the descriptors, all zero.
  uint32_t Initialize();
  uint64_t GetDescVectorAddrP() const { return reinterpret_cast<uintptr_t>(mDescriptors.get()); }
  uint32_t GetDescVectorSize() const { return kVectorSize; }
  void* GetDevice() const { return mDevice; }

  void Lock() { mLock.lock(); }
  void Unlock() { mLock.unlock(); }
  // With the lock held: false when the ring is full (one descriptor always stays empty).
  bool AddDescriptor(uint64_t aAddress, unsigned aLength, bool aEndOfFrame);
  // With the lock held: queues the packet, writes TDT and lets the lock go.
  void AddPendingPacket(TxPacket* aPacket);
  // With the lock held: withdraws the last aCount descriptors (never covered by TDT) and lets the lock
  // go.
  void RewardTail(unsigned aCount);
  // Reclaims the descriptors the adapter is done with, completing their packets.
  void Clean();

  TxPacket* AllocateTxPacket() override;
  void ReleaseTxPacket(TxPacket* aPacket) override;
  void Disown(const TxPacketList* aOwner) override;

  uint32_t GetBufferSize() const { return mBufferSize; }
  uint16_t TailIndex() const { return mTail; }
  uint16_t CleanIndex() const { return mCleanIndex; }
  const uint8_t* Descriptor(uint32_t aIndex) const { return mDescriptors.get() + 16 * aIndex; }

 private:
  uint32_t mBufferSize = 4096;
  uint16_t mCleanIndex = 0;
  std::unique_ptr<uint8_t[]> mDescriptors;
  void* mDevice = nullptr;
  RegisterWindow* mWindow = nullptr;
  uint16_t mTail = 0;
  TxPacketList mIdle;
  TxPacketList mPending;
  std::mutex mLock;
};
