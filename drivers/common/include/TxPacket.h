// Transmit packets of the image sender: a frame built in the packet's own buffer, optionally with an
// external part (image bytes read in place) between its header and its trailing bytes; the list in
// which finished packets wait for reuse; and the transmit interface that hands packets out.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <mutex>

// Locked by the transmit path while it uses a packet's external memory, released when the frame has
// gone out or failed.
class ILockable {
 public:
  virtual void Lock() = 0;
  virtual void Unlock() = 0;

 protected:
  ~ILockable() = default;
};

class TxPacketList;

class QV_INTERNAL TxPacket {
 public:
  enum SendResult : uint32_t {
    SEND_FAILED_COMPLETED = 0,  // failed, and the packet went back to its owner
    SEND_FAILED_KEPT = 2,       // failed, and the packet stays with the caller
    SEND_QUEUED = 3,            // placed on the transmitter
  };

  TxPacket() = default;
  virtual ~TxPacket() = default;
  TxPacket(const TxPacket&) = delete;
  TxPacket& operator=(const TxPacket&) = delete;

  virtual void ResetExternalBuffer();
  // The frame: aHeaderLength own bytes, aLength bytes of aMemory from aOffset, then the rest of the
  // own bytes up to the data size. aLock is locked while the transmit path reads aMemory.
  virtual void SetExternalBuffer(uint32_t aHeaderLength, const uint8_t* aMemory, uint32_t aOffset,
                                 uint32_t aLength, ILockable* aLock);
  virtual SendResult Send(bool aKeepOnFailure) = 0;
  // The packet is finished: back to its owner list, or deleted when it has none.
  virtual void CompleteSend();

  uint8_t* GetBufferVirtualAddress() const { return mBuffer; }
  uint32_t GetBufferCapacity() const { return mCapacity; }
  void SetBufferSize(uint32_t aSize) { mDataSize = aSize; }
  void SetOwner(TxPacketList* aOwner) { mOwner = aOwner; }
  void ResetOwner() { mOwner = nullptr; }
  // Data size 0, external part and owner cleared.
  void Reset();

 protected:
  friend class TxPacketList;

  TxPacket* mLink = nullptr;  // the list entry
  uint32_t mCapacity = 0;     // of the own buffer, set by the transmitter that provides it
  uint32_t mDataSize = 0;     // own-buffer bytes to send
  uint8_t* mBuffer = nullptr;
  const uint8_t* mExternalMemory = nullptr;  // null: the frame has no external part
  uint32_t mHeaderLength = 0;                // own bytes before the external part
  ILockable* mExternalLock = nullptr;
  uint32_t mExternalOffset = 0;
  uint32_t mExternalLength = 0;
  TxPacketList* mOwner = nullptr;
};

// A list of packets with a lock of its own, taken by every operation.
class QV_INTERNAL TxPacketList {
 public:
  TxPacketList() = default;
  TxPacketList(const TxPacketList&) = delete;
  TxPacketList& operator=(const TxPacketList&) = delete;

  // The head, or null.
  TxPacket* Pop();
  void Push_FIFO(TxPacket* aPacket);
  void Push_LIFO(TxPacket* aPacket);
  // The packets here that belong to aOwner go to no owner: done, they delete themselves.
  void Disown(const TxPacketList* aOwner);

 private:
  std::mutex mLock;
  TxPacket* mHead = nullptr;
  TxPacket* mTail = nullptr;
};

// The transmitter's packets for the image sender.
class ITxPacketEngine {
 public:
  // A packet whose own buffer is ready for a frame, or null when none can be had now.
  virtual TxPacket* AllocateTxPacket() = 0;
  virtual void ReleaseTxPacket(TxPacket* aPacket) = 0;
  // aOwner is going: its packets still on their way delete themselves when done instead of going
  // back to it.
  virtual void Disown(const TxPacketList* aOwner) { (void)aOwner; }
  virtual ~ITxPacketEngine() = default;
};
