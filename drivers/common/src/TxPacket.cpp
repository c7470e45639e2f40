// Transmit packets and their list.
#include "TxPacket.h"

// Transmit packets can carry a stretch of external memory besides their own buffer, and go back to
// an owning list when a send is over. CompleteSend either queues the packet on its owner or
// deletes it, so the caller must not touch the packet afterwards. TxPacketList chains packets
// through mLink and does its work under mLock.
void TxPacket::ResetExternalBuffer() {
  mExternalMemory = nullptr;
  mHeaderLength = 0;
  mExternalLock = nullptr;
  mExternalOffset = 0;
  mExternalLength = 0;
}

void TxPacket::SetExternalBuffer(uint32_t aHeaderLength, const uint8_t* aMemory, uint32_t aOffset,
                                 uint32_t aLength, ILockable* aLock) {
  mHeaderLength = aHeaderLength;
  mExternalMemory = aMemory;
  mExternalOffset = aOffset;
  mExternalLength = aLength;
  mExternalLock = aLock;
}

void TxPacket::CompleteSend() {
  if (mOwner != nullptr) {
    mOwner->Push_FIFO(this);
  } else {
    delete this;
  }
}

void TxPacket::Reset() {
  mDataSize = 0;
  ResetExternalBuffer();
  ResetOwner();
}

TxPacket* TxPacketList::Pop() {
  std::lock_guard<std::mutex> lLock(mLock);
  TxPacket* lPacket = mHead;
  if (lPacket != nullptr) {
    mHead = lPacket->mLink;
    // Taking the last packet must clear mTail too, or the next Push_FIFO would link behind a
    // packet that has left the list.
    if (mHead == nullptr) mTail = nullptr;
    lPacket->mLink = nullptr;
  }
  return lPacket;
}

void TxPacketList::Push_FIFO(TxPacket* aPacket) {
  std::lock_guard<std::mutex> lLock(mLock);
  aPacket->mLink = nullptr;
  if (mTail != nullptr) {
    mTail->mLink = aPacket;
  } else {
    mHead = aPacket;
  }
  mTail = aPacket;
}

void TxPacketList::Disown(const TxPacketList* aOwner) {
  std::lock_guard<std::mutex> lLock(mLock);
  for (TxPacket* lPacket = mHead; lPacket != nullptr; lPacket = lPacket->mLink) {
    // A packet without an owner is deleted by CompleteSend instead of being pushed to aOwner.
    if (lPacket->mOwner == aOwner) lPacket->mOwner = nullptr;
  }
}

void TxPacketList::Push_LIFO(TxPacket* aPacket) {
  std::lock_guard<std::mutex> lLock(mLock);
  aPacket->mLink = mHead;
  mHead = aPacket;
  if (mTail == nullptr) mTail = aPacket;
}
