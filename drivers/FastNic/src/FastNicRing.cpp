// The receive ring and the adapter's one-buffer-at-a-time transmit path.
#include "FastNicRing.h"

#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include <qvp/trace.h>

#include "DriverIoctl.h"
#include "ParameterList.h"

namespace {
// Moves frames between memory and the controller through a receive and a transmit ring.
// LoadParameters sets count and sizes, AllocMemory builds the buffers from them and ConfigDevice
// hands their addresses to the controller, so they run in that order. Reception polls the
// descriptor at mNext with LockRxBuffer and returns it with ReleaseRxBuffer; sending borrows one
// packet between LockTxBuffer and ReleaseTxBuffer. An empty descriptor vector marks a receive ring
// without memory.
constexpr uint32_t kRctlBase = 0x04408022;  // EN, LPE, BAM, DPF, SECRC
constexpr uint32_t kTransmitTag = 0x54584C4B;
}  // namespace

FastNicRing::FastNicRing(RegisterWindow& aWindow, Card& aCard) : mWindow(aWindow), mCard(aCard) {
  mTx.InitMemory(&aWindow);
}

FastNicRing::~FastNicRing() { FreeMemory(); }

// Rounds up to a size the controller can be set to: 1500 gives 2048, 9000 gives 16384, and
// anything larger stays at 16384.
uint32_t FastNicRing::ControllerBufferSize(uint32_t aBufferSize) {
  for (uint32_t lSize = 256; lSize < 16384; lSize *= 2) {
    if (aBufferSize <= lSize) return lSize;
  }
  return 16384;
}

bool FastNicRing::LoadParameters(std::string_view aAdapterKey) {
  using namespace FastNicParameters;
  ParameterList lList(kRing, kRingRows);
  bool lValid = true;
  if (!lList.Connect(kService, aAdapterKey)) {
    lList.QueryDefault(kDma64KProtect, mDma64KProtect);
    lList.QueryDefault(kIntThreshold, mRx.mThreshold);
    lList.QueryDefault(kRxBufferQty, mRx.mRing.mCount);
    lList.QueryDefault(kRxBufferSize, mRx.mRing.mSize);
    lList.QueryDefault(kTxBufferSize, mTxBufferSize);
  } else {
    // The &= runs each Query even after one has failed, so one bad value does not keep the others
    // from being read.
    lValid &= lList.Query(kDma64KProtect, mDma64KProtect);
    lValid &= lList.Query(kIntThreshold, mRx.mThreshold);
    lValid &= lList.Query(kRxBufferQty, mRx.mRing.mCount);
    lValid &= lList.Query(kRxBufferSize, mRx.mRing.mSize);
    lValid &= lList.Query(kTxBufferSize, mTxBufferSize);
  }
  mTx.InitBufferSize(mTxBufferSize);
  return lValid;
}

uint32_t FastNicRing::AllocMemory() {
  FreeMemory();
  RecvDescRing::Ring& lRing = mRx.mRing;
  // The descriptors: at least a page. Buffers are plain memory, so the 64-KB protection has nothing to
  // refuse.
  lRing.mVector.assign(std::max<size_t>(lRing.mCount * 16, 4096) / sizeof(uint64_t), 0);
  lRing.mBufferBytes = kFrameOffset + ControllerBufferSize(lRing.mSize);
  lRing.mBuffers.resize(lRing.mCount);
  for (uint32_t i = 0; i < lRing.mCount; ++i) {
    lRing.mBuffers[i].reset(new (std::nothrow) uint8_t[lRing.mBufferBytes]());
    // mVector is already filled, so a later FreeMemory does not return early and clears the
    // buffers made so far.
    if (lRing.mBuffers[i] == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
    uint64_t lAddress = reinterpret_cast<uintptr_t>(lRing.mBuffers[i].get()) + kFrameOffset;
    memcpy(RxDescriptor(i), &lAddress, 8);
  }
  mRx.mNext = 0;
  mRx.mReleased = -1;
  return mTx.Initialize();
}

void FastNicRing::FreeMemory() {
  if (mRx.mRing.mVector.empty()) return;
  // The receiver stops writing into this memory before it goes.
  mWindow.Write(Reg::RCTL, mWindow.Read(Reg::RCTL) & ~Reg::RCTL_EN);
  mWindow.Write(Reg::RDLEN, 0);
  mRx.mRing.mBuffers.clear();
  mRx.mRing.mVector.clear();
}

void FastNicRing::ConfigDevice() {
  for (uint32_t i = 0; i < 128; ++i) mWindow.Write(Reg::MTA + 4 * i, 0);
  uint64_t lDescriptors = reinterpret_cast<uintptr_t>(mRx.mRing.mVector.data());
  mWindow.Write(Reg::RDBAL, uint32_t(lDescriptors));
  mWindow.Write(Reg::RDBAH, uint32_t(lDescriptors >> 32));
  mWindow.Write(Reg::RDLEN, mRx.mRing.mCount * 16);
  mWindow.Write(Reg::RDH, 0);
  // The controller owns the slots from head up to, but without, the tail: of 256 descriptors it
  // gets 0 to 254. Head equal to tail means none, so one slot stays out.
  mWindow.Write(Reg::RDT, mRx.mRing.mCount - 1);
  mWindow.Write(Reg::RXDCTL, 0x01011010);
  uint32_t lSize = mRx.mRing.mSize;
  // Must pick the same size as ControllerBufferSize, or the controller writes past a buffer. Bit
  // 25 makes the two size bits count 16 times as much: 1 << 16 is 1024 bytes without it and 16384
  // with it.
  uint32_t lBuffer = lSize > 8192   ? (1u << 25) | (1u << 16)
                     : lSize > 4096 ? (1u << 25) | (2u << 16)
                     : lSize > 2048 ? (1u << 25) | (3u << 16)
                     : lSize > 1024 ? 0
                     : lSize > 512  ? (1u << 16)
                     : lSize > 256  ? (2u << 16)
                                    : (3u << 16);
  // This write switches the receiver on, so the ring's address, length and tail go before it.
  mWindow.Write(Reg::RCTL, kRctlBase | (mRx.mThreshold & 3) << 8 | lBuffer);
  uint64_t lTransmit = mTx.GetDescVectorAddrP();
  mWindow.Write(Reg::TDBAL, uint32_t(lTransmit));
  mWindow.Write(Reg::TDBAH, uint32_t(lTransmit >> 32));
  mWindow.Write(Reg::TDLEN, mTx.GetDescVectorSize());
  mWindow.Write(Reg::TDH, 0);
  mWindow.Write(Reg::TDT, 0);
}

// Looks at one descriptor without waiting. mNext moves only on release, so a second call before
// that finds the same frame.
uint8_t* FastNicRing::LockRxBuffer() {
  if (mRx.mRing.mVector.empty()) return nullptr;
  uint8_t* lDescriptor = RxDescriptor(mRx.mNext);
  std::atomic_ref<uint8_t> lStatus(lDescriptor[12]);
  uint8_t lValue = lStatus.load(std::memory_order_acquire);
  if (lValue == 0) {
    mEndOfFrame = true;
    return nullptr;
  }
  lValue &= 0x1B;  // DD, EOP, VP, bit 4
  lStatus.store(lValue, std::memory_order_relaxed);
  mEndOfFrame = (lValue & Reg::RX_EOP) != 0;
  // Takes just a whole frame without errors: masked status 3, error byte 0. With VP set the status
  // is 0x0B and the frame is given back below.
  if (lValue == (Reg::RX_DD | Reg::RX_EOP) && lDescriptor[13] == 0) {
    // Over a packet port the frame lies in the port's ring slot the descriptor borrowed, read in place.
    if (const uint8_t* lLent = mWindow.LentFrame(mRx.mNext))
      return const_cast<uint8_t*>(lLent) - kFrameOffset;
    return mRx.mRing.mBuffers[mRx.mNext].get();
  }
  // An errored frame, a piece of a longer one or anything unexpected: given back, lost.
  qvp::Trace("FastNicRing::LockRxBuffer - Packet error\n");
  ReleaseRxBuffer();
  return nullptr;
}

// With aLater the tail write waits for CommitRxReleases: slots 0, 1 and 2 released that way need a
// single write of 2 to RDT.
void FastNicRing::ReleaseRxBuffer(bool aLater) {
  if (mRx.mRing.mVector.empty()) return;
  // Cleared before the tail moves, or LockRxBuffer could take the old status for a new frame once
  // the ring wraps.
  std::atomic_ref<uint8_t>(RxDescriptor(mRx.mNext)[12]).store(0, std::memory_order_release);
  mRx.mReleased = mRx.mNext;
  mRx.mNext = uint16_t((mRx.mNext + 1) % mRx.mRing.mCount);
  if (!aLater) CommitRxReleases();
}

void FastNicRing::CommitRxReleases() {
  if (mRx.mReleased < 0) return;
  mWindow.Write(Reg::RDT, uint32_t(std::exchange(mRx.mReleased, -1)));
}

// A buffer handed out leaves the transmit lock held until ReleaseTxBuffer, so each one needs its
// release, even if unused. On null the lock is not held.
uint8_t* FastNicRing::LockTxBuffer(bool) {
  if (!mCard.IsLinkPresent()) return nullptr;
  mTransmitLock.Lock(false, kTransmitTag);
  TxPacket* lPacket = mTx.AllocateTxPacket();
  if (lPacket == nullptr) {
    mTransmitLock.Unlock(kTransmitTag);
    return nullptr;
  }
  mLocked = lPacket;
  return lPacket->GetBufferVirtualAddress();
}

void FastNicRing::ReleaseTxBuffer(uint8_t*, uint32_t aSize, bool aFlag) { ReleaseTxBuffer(aSize, aFlag); }

void FastNicRing::ReleaseTxBuffer(uint32_t aSize, bool) {
  if (mLocked == nullptr) return;  // nothing handed out: the lock is not held either
  TxPacket* lPacket = std::exchange(mLocked, nullptr);
  // Size 0 returns the packet unsent.
  if (aSize == 0) {
    mTx.ReleaseTxPacket(lPacket);
  } else {
    lPacket->SetBufferSize(std::min(aSize, lPacket->GetBufferCapacity()));
    lPacket->Send(false);  // a full ring takes the packet back: the frame is lost
  }
  mTransmitLock.Unlock(kTransmitTag);
}
