// FastNicRing: the adapter's descriptor rings. The receive descriptors and their buffers live in host
// memory where the register window's receiver writes the frames; the work routines take them one
// descriptor at a time. Every sender of the adapter gets one transmit buffer at a time through
// PacketEngine; the transmit descriptors are the TxRing's.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Card.h"
#include "PacketEngine.h"
#include "SpinLock.h"
#include "TxRing.h"

class FastNicRing : public PacketEngine {
 public:
  // The frame lies this far into each receive buffer.
  static constexpr uint32_t kFrameOffset = 12;

  FastNicRing(RegisterWindow& aWindow, Card& aCard);
  ~FastNicRing() override;
  FastNicRing(const FastNicRing&) = delete;
  FastNicRing& operator=(const FastNicRing&) = delete;

  void InitDevice(void* aDevice) { mTx.InitDevice(aDevice); }
  // Dma64KProtect, IntThreshold, RxBufferQty, RxBufferSize and TxBufferSize from the adapter's key:
  // false when a value was out of its range (it takes the nearest bound; the caller reports "A
  // parameter is invalid (ring parameters)").
  bool LoadParameters(std::string_view aAdapterKey);
  // The receive descriptors and buffers, then the transmit descriptors.
  uint32_t AllocMemory();
  void FreeMemory();
  // The multicast table and the rings' registers.
  void ConfigDevice();

  // The next complete, error-free frame's buffer (the frame kFrameOffset bytes in), or null.
  uint8_t* LockRxBuffer();
  // The length the adapter wrote into the current descriptor (the locked frame's).
  uint32_t RxFrameLength() {
    uint16_t lLength;
    memcpy(&lLength, RxDescriptor(mRx.mNext) + 8, 2);
    return lLength;
  }
  // The current descriptor's index.
  uint32_t RxDescriptorIndex() const { return mRx.mNext; }
  // Gives the current descriptor back to the adapter and moves on. With aLater the adapter hears of it
  // at the next CommitRxReleases (or release without aLater): one register write for many frames.
  void ReleaseRxBuffer(bool aLater = false);
  void CommitRxReleases();
  // Whether the adapter has written the current descriptor (a frame, or a piece to drop, waits).
  bool RxPending() {
    if (mRx.mRing.mVector.empty()) return false;
    return std::atomic_ref<uint8_t>(RxDescriptor(mRx.mNext)[12]).load(std::memory_order_acquire) != 0;
  }

  uint8_t* LockTxBuffer(bool aWait) override;
  void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize, bool aFlag) override;
  void ReleaseTxBuffer(uint32_t aSize, bool aFlag);

  // The controller's receive buffer size that RCTL selects for aBufferSize.
  static uint32_t ControllerBufferSize(uint32_t aBufferSize);

  bool EndOfFrame() const { return mEndOfFrame; }
  uint32_t RxBufferQty() const { return mRx.mRing.mCount; }
  uint32_t RxBufferSize() const { return mRx.mRing.mSize; }
  uint32_t IntThreshold() const { return mRx.mThreshold; }
  bool Dma64KProtect() const { return mDma64KProtect; }
  uint32_t TxBufferSize() const { return mTxBufferSize; }
  size_t RxDescriptorVectorSize() const { return mRx.mRing.mVector.size() * sizeof(uint64_t); }
  size_t RxBufferBytes() const { return mRx.mRing.mBufferBytes; }
  uint8_t* RxDescriptor(uint32_t aIndex) {
    return reinterpret_cast<uint8_t*>(mRx.mRing.mVector.data()) + 16 * aIndex;
  }
  TxRing& Tx() { return mTx; }
  SpinLock& TransmitLock() { return mTransmitLock; }

 private:
  struct RecvDescRing {
    uint32_t mThreshold = 2;
    uint16_t mNext = 0;
    int32_t mReleased = -1;  // the last descriptor released and not yet told the adapter
    struct Ring {
      uint32_t mCount = 256;
      uint32_t mSize = 8192;
      size_t mBufferBytes = 0;
      std::vector<uint64_t> mVector;  // the descriptors, 16 bytes each
      std::vector<std::unique_ptr<uint8_t[]>> mBuffers;
    } mRing;
  };

  uint32_t mTxBufferSize = 4096;
  TxRing mTx;
  bool mDma64KProtect = false;
  RecvDescRing mRx;
  RegisterWindow& mWindow;
  Card& mCard;
  SpinLock mTransmitLock;
  TxPacket* mLocked = nullptr;
  bool mEndOfFrame = true;
};
