// Transmit descriptors, their packets and the external parts handed to the adapter.
#include "TxRing.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DriverIoctl.h"
#include "RegisterWindow.h"

// Queues transmit frames on a circular array of descriptors and takes them back once the adapter
// has marked them done. Send puts a packet's own buffer straight on the ring; an external part
// goes through TxDmaTransfer, whose callback adds header, external bytes and trailer. Packets wait
// in a list in the order of their descriptors, and Clean walks both together, so the two orders
// must agree. The ring's lock is taken before a frame's first descriptor is added and let go by
// AddPendingPacket, RewardTail or Unlock.
uint32_t TxDmaTransfer::Initiate(void* aDevice, const uint8_t* aMemory, uint32_t aOffset, uint32_t aLength,
                                 Callback aCallback, void* aContext) {
  if (aLength == 0 || aMemory == nullptr) return QV_STATUS_INVALID_ARGUMENT;
  mMapped = 0;
  mSegments = 0;
  mCallback = aCallback;
  mContext = aContext;
  mDevice = aDevice;
  mRemaining = aLength;
  mCurrent = aMemory + aOffset;
  // No map registers: the whole part is one piece.
  mMapRegisterCount = 1;
  mState = kWaiting;
  // The callback runs inside this call, so the frame may already be queued or withdrawn when
  // Initiate returns success.
  OnAdapterAllocated();
  return QV_STATUS_SUCCESS;
}

TxDmaTransfer::Action TxDmaTransfer::OnAdapterAllocated() {
  mState = kInCallback;
  mCallback(mDevice, nullptr, this);
  // Terminated during the callback: nothing is held any more.
  if ((mFlags.fetch_and(~1u) & 1u) != 0) return kDeallocateObject;
  uint32_t lExpected = kInCallback;
  // Only kInCallback becomes kHeld: a plain store would revive a transfer that Terminate has set
  // idle in the meantime.
  mState.compare_exchange_strong(lExpected, kHeld);
  return kDeallocateObjectKeepRegisters;
}

// Hands out the whole rest at once: for 300 bytes the first call gives 300, the second finds none
// left and leaves the outputs alone.
bool TxDmaTransfer::GetNextSegment(uint64_t& aAddress, uint32_t& aLength) {
  uint32_t lRest = mRemaining - mMapped;
  if (lRest == 0 || mSegments >= mMapRegisterCount) return false;
  aAddress = reinterpret_cast<uintptr_t>(mCurrent + mMapped);
  aLength = lRest;
  mMapped += lRest;
  ++mSegments;
  return true;
}

void TxDmaTransfer::Continue() {
  mCurrent += mMapped;
  mRemaining -= mMapped;
  mMapped = 0;
  mSegments = 0;
  mCallback(mDevice, nullptr, this);
}

void TxDmaTransfer::Terminate() {
  if (mState == kInCallback) mFlags |= 1u;
  mState = kIdle;
}

bool TxPacketDma::Initialize(unsigned aSize) {
  mOwn.reset(new (std::nothrow) uint8_t[aSize]());
  if (mOwn == nullptr) return false;
  mCapacity = aSize;
  mBuffer = mOwn.get();
  return true;
}

TxPacket::SendResult TxPacketDma::Send(bool aKeepOnFailure) {
  if (mExternalMemory == nullptr) {
    mRing->Lock();
    if (mRing->AddDescriptor(BusAddress(), mDataSize, true)) {
      // Count and state are set under the lock, since Clean may complete the packet as soon as
      // AddPendingPacket lets it go.
      ++mDescCount;
      mState = kQueuedOwn;
      mRing->AddPendingPacket(this);
      return SEND_QUEUED;
    }
    mRing->Unlock();
  } else {
    mState = kWaitingAdapter;
    // Held until SendExternalBuffer completes or withdraws the frame; here it is released only if
    // Initiate refuses.
    if (mExternalLock != nullptr) mExternalLock->Lock();
    if (mTransfer.Initiate(mRing->GetDevice(), mExternalMemory, mExternalOffset, mExternalLength,
                           SendExternalBufferLINK, this) == QV_STATUS_SUCCESS) {
      return SEND_QUEUED;
    }
    if (mExternalLock != nullptr) mExternalLock->Unlock();
    mState = kIdle;
  }
  if (aKeepOnFailure) return SEND_FAILED_KEPT;
  CompleteSend();
  return SEND_FAILED_COMPLETED;
}

void TxPacketDma::SendExternalBufferLINK(void*, void*, TxDmaTransfer* aTransfer) {
  static_cast<TxPacketDma*>(aTransfer->GetContext())->SendExternalBuffer(*aTransfer);
}

void TxPacketDma::SendExternalBuffer(TxDmaTransfer& aTransfer) {
  if (mState == kQueuedExternal) {
    // The frame went out.
    aTransfer.Terminate();
    if (mExternalLock != nullptr) mExternalLock->Unlock();
    mState = kIdle;
    TxPacket::CompleteSend();
    return;
  }
  if (mState != kWaitingAdapter) return;

  mRing->Lock();
  uint32_t lHeader = std::min(mHeaderLength, mDataSize);
  // With header 42 and data 50, the own buffer gives 42 bytes before the external part and 8 after
  // it; with 64 and 20 it gives 20 and no trailer.
  uint32_t lTrailer = mHeaderLength < mDataSize ? mDataSize - mHeaderLength : 0;
  bool lAdded = true;
  bool lRollBack = false;
  if (lHeader > 0) {
    lAdded = mRing->AddDescriptor(BusAddress(), lHeader, false);
    if (lAdded) ++mDescCount;
  }
  if (lAdded) {
    uint64_t lAddress;
    uint32_t lLength;
    bool lHave = aTransfer.GetNextSegment(lAddress, lLength);
    while (lHave && lAdded) {
      uint64_t lNextAddress;
      uint32_t lNextLength;
      // Looks one segment ahead, because the end-of-frame bit belongs on the last descriptor
      // alone.
      bool lNext = aTransfer.GetNextSegment(lNextAddress, lNextLength);
      lAdded = mRing->AddDescriptor(lAddress, lLength, !lNext && lTrailer == 0);
      if (lAdded) ++mDescCount;
      lHave = lNext;
      lAddress = lNextAddress;
      lLength = lNextLength;
    }
    if (lAdded && lTrailer > 0) {
      lAdded = mRing->AddDescriptor(BusAddress() + lHeader, lTrailer, true);
      if (lAdded) ++mDescCount;
    }
    // Reached only if the header fitted or there was none; a refused header leaves nothing to take
    // back.
    lRollBack = !lAdded;
  }
  if (lAdded) {
    mState = kQueuedExternal;
    mRing->AddPendingPacket(this);
    return;
  }
  // The ring is full: the frame is withdrawn and lost.
  if (lRollBack) {
    mRing->RewardTail(mDescCount);
  } else {
    mRing->Unlock();
  }
  mDescCount = 0;
  if (mExternalLock != nullptr) mExternalLock->Unlock();
  mState = kIdle;
  aTransfer.Terminate();
  TxPacket::CompleteSend();
}

// Clean calls this with the ring's lock held, so the finishing branch of SendExternalBuffer must
// not take it.
void TxPacketDma::CompleteSend() {
  if (mState == kQueuedExternal) {
    mTransfer.Continue();  // ends in SendExternalBuffer, which completes the packet
    return;
  }
  mState = kIdle;
  TxPacket::CompleteSend();
}

// True at the packet's last descriptor; a count of zero also means done and is not decremented.
bool TxPacketDma::DecDescCount() { return mDescCount == 0 || --mDescCount == 0; }

void TxPacketDma::Abort() {
  mDescCount = 0;
  mState = kIdle;
  CompleteSend();
}

TxRing::~TxRing() {
  // The adapter stops reading these descriptors before they go.
  if (mWindow != nullptr && mDescriptors != nullptr) {
    mWindow->Write(Reg::TCTL, mWindow->Read(Reg::TCTL) & ~Reg::TCTL_EN);
    mWindow->Write(Reg::TDLEN, 0);
  }
  while (TxPacket* lPacket = mPending.Pop()) {
    lPacket->ResetOwner();
    static_cast<TxPacketDma*>(lPacket)->Abort();  // without an owner it deletes itself
  }
  while (TxPacket* lPacket = mIdle.Pop()) delete lPacket;
}

uint32_t TxRing::Initialize() {
  mDescriptors.reset(new (std::nothrow) uint8_t[kVectorSize]());
  return mDescriptors != nullptr ? QV_STATUS_SUCCESS : QV_STATUS_NOT_ENOUGH_MEMORY;
}

// Needs the lock. One slot stays empty, so that equal indices mean an empty ring and not a full
// one.
bool TxRing::AddDescriptor(uint64_t aAddress, unsigned aLength, bool aEndOfFrame) {
  uint16_t lNext = uint16_t((mTail + 1) % kDescriptors);
  if (lNext == mCleanIndex) return false;
  uint8_t* lDescriptor = mDescriptors.get() + 16 * mTail;
  // Also clears the done bit of the slot's previous frame, which Clean would take for this one's.
  memset(lDescriptor, 0, 16);
  memcpy(lDescriptor, &aAddress, 8);
  uint16_t lLength = uint16_t(aLength);
  memcpy(lDescriptor + 8, &lLength, 2);
  lDescriptor[11] = aEndOfFrame ? (Reg::TX_EOP | Reg::TX_IFCS | Reg::TX_RS) : (Reg::TX_IFCS | Reg::TX_RS);
  mTail = lNext;
  return true;
}

void TxRing::AddPendingPacket(TxPacket* aPacket) {
  mPending.Push_FIFO(aPacket);
  if (mWindow != nullptr) mWindow->Write(Reg::TDT, mTail);
  mLock.unlock();
}

void TxRing::RewardTail(unsigned aCount) {
  // The adapter has not been told of these descriptors, as only AddPendingPacket writes TDT.
  mTail = uint16_t((mTail + kDescriptors - aCount % kDescriptors) % kDescriptors);
  mLock.unlock();
}

void TxRing::Clean() {
  std::lock_guard<std::mutex> lGuard(mLock);
  TxPacket* lPacket = mPending.Pop();
  while (mCleanIndex != mTail &&
         (std::atomic_ref<uint8_t>(mDescriptors[16 * mCleanIndex + 12]).load(std::memory_order_acquire) &
          Reg::TX_DD) != 0) {
    if (lPacket != nullptr && static_cast<TxPacketDma*>(lPacket)->DecDescCount()) {
      lPacket->CompleteSend();
      lPacket = mPending.Pop();
    }
    mCleanIndex = uint16_t((mCleanIndex + 1) % kDescriptors);
  }
  // A frame with descriptors outstanding goes back to the front with its reduced count, for the
  // next call to resume.
  if (lPacket != nullptr) mPending.Push_LIFO(lPacket);
}

TxPacket* TxRing::AllocateTxPacket() {
  // Finished packets owned by the idle list return to it first, so they are reused before a new
  // one is made.
  Clean();
  TxPacket* lPacket = mIdle.Pop();
  if (lPacket != nullptr) {
    lPacket->Reset();
  } else {
    auto* lNew = new (std::nothrow) TxPacketDma;
    if (lNew == nullptr) return nullptr;
    lNew->InitTxRing(this);
    if (!lNew->Initialize(mBufferSize)) {
      delete lNew;
      return nullptr;
    }
    lPacket = lNew;
  }
  lPacket->SetOwner(&mIdle);
  return lPacket;
}

void TxRing::ReleaseTxPacket(TxPacket* aPacket) { mIdle.Push_LIFO(aPacket); }

void TxRing::Disown(const TxPacketList* aOwner) {
  // Under the ring's lock: Clean holds it while a packet it took off the pending list completes.
  std::lock_guard<std::mutex> lGuard(mLock);
  mPending.Disown(aOwner);
}
