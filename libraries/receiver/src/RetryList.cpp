// The resend list and the byte form of the resend request command.
#include "RetryList.h"

#include <cstring>

#include "LittleEndian.h"
#include "QvTypes.h"

ResendRequestCommand ResendRequestCommand::Make(uint16_t aRequestId, uint16_t aPacketId, uint32_t aImageId,
                                                uint32_t aPacketSize) {
  ResendRequestCommand lCommand;
  lCommand.Opcode = OPCODE;
  lCommand.Flags = FLAGS;
  lCommand.RequestID = aRequestId;
  lCommand.DataSize = 0;
  lCommand.ActionCode = ACTION_CODE;
  lCommand.PacketID = aPacketId;
  lCommand.ImageID = aImageId;
  lCommand.Check = uint32_t(aPacketId) * aPacketSize + aImageId;
  return lCommand;
}

void ResendRequestCommand::Encode(uint8_t* aOut) const {
  aOut[0] = Opcode;
  aOut[1] = Flags;
  PutLE16(aOut + 2, RequestID);
  PutLE16(aOut + 4, DataSize);
  PutLE16(aOut + 6, ActionCode);
  PutLE16(aOut + 8, PacketID);
  PutLE32(aOut + 10, ImageID);
  PutLE32(aOut + 14, Check);
}

RetryList::RetryList() : mChannel(0), mRetryEngine(nullptr), mAsking(true), mHeld(false) { Reset(LIST_SIZE); }

void RetryList::Reset(uint32_t aSize) {
  mImageId = 0;
  mPacketSize = 0;
  mListIn = 0;
  mListOut = 0;
  mListToSend = 0;
  mHeld = false;
  mListSize = aSize < 2 ? 2 : aSize > LIST_SIZE ? LIST_SIZE : aSize;
}

void RetryList::SetPacketSize(uint32_t aPacketSize) {
  QV_ASSERT(aPacketSize != 0);
  QV_ASSERT(mPacketSize == 0);
  mPacketSize = aPacketSize;
}

void RetryList::SetRetryEngine(RetryEngine* aRetryEngine) {
  QV_ASSERT(aRetryEngine != nullptr);
  mRetryEngine = aRetryEngine;
}

uint32_t RetryList::GetFirstPacketId() const {
  QV_ASSERT(!IsEmpty());
  // Re-queued ids go to the end of the ring, so the ring is not sorted.
  uint32_t lFirst = 0xFFFFFFFF;
  for (uint32_t i = mListOut; i != mListIn; i = Next(i)) {
    if (mList[i] < lFirst) lFirst = mList[i];
  }
  return lFirst;
}

bool RetryList::Holds(uint32_t aPacketId) const {
  for (uint32_t i = mListOut; i != mListIn; i = Next(i)) {
    if (mList[i] == aPacketId) return true;
  }
  return false;
}

bool RetryList::InternalAddRetry(uint32_t aPacketId) {
  mList[mListIn] = aPacketId;
  mListIn = Next(mListIn);
  if (mListIn == mListOut) {
    Reset(mListSize);
    return false;
  }
  return true;
}

bool RetryList::AddRetries(uint32_t aFirst, uint32_t aLast) {
  QV_ASSERT(aLast >= aFirst);
  // 64-bit so that a last id of 0xFFFFFFFF still ends the loop (the ring overflows long before).
  for (uint64_t lId = aFirst; lId <= aLast; ++lId) {
    if (!InternalAddRetry(uint32_t(lId))) return false;
  }
  SendRequests();
  return true;
}

bool RetryList::AddMissing(uint32_t aFirst, uint32_t aLast) {
  QV_ASSERT(aLast >= aFirst);
  // Behind ids that were all asked for, the new ones join the awaited part; behind ids still to be asked
  // for, they join those.
  const bool lAllAsked = mListToSend == mListIn;
  for (uint64_t lId = aFirst; lId <= aLast; ++lId) {
    if (!InternalAddRetry(uint32_t(lId))) return false;
  }
  if (lAllAsked) mListToSend = mListIn;
  return true;
}

bool RetryList::RemovePacket(uint32_t aPacketId) {
  uint32_t lFound = mListOut;
  while (lFound != mListIn && mList[lFound] != aPacketId) lFound = Next(lFound);
  if (lFound == mListIn) return false;
  // The list is not sorted: the hole is filled from the front of its part, and the front advances.
  if (Distance(lFound) >= Distance(mListToSend)) {
    // Not asked for yet: the first id still to be asked for fills the hole, the oldest awaited id
    // takes that place, and the awaited part grows by it.
    mList[lFound] = mList[mListToSend];
    mList[mListToSend] = mList[mListOut];
    mListToSend = Next(mListToSend);
  } else {
    mList[lFound] = mList[mListOut];
  }
  mListOut = Next(mListOut);
  return true;
}

uint32_t RetryList::RemoveFrom(uint32_t aFirst) {
  // Kept ids are packed towards the front in their order, each part on its own.
  uint32_t lRemoved = 0;
  uint32_t lIn = mListOut;
  uint32_t lToSend = mListOut;
  for (uint32_t i = mListOut; i != mListIn; i = Next(i)) {
    if (i == mListToSend) lToSend = lIn;
    if (mList[i] >= aFirst) {
      ++lRemoved;
      continue;
    }
    mList[lIn] = mList[i];
    lIn = Next(lIn);
  }
  if (mListToSend == mListIn) lToSend = lIn;
  mListIn = lIn;
  mListToSend = lToSend;
  return lRemoved;
}

bool RetryList::RemoveRetry(uint32_t aPacketId, bool& aToProcess) {
  aToProcess = false;
  uint32_t lFound = mListOut;
  while (lFound != mListToSend && mList[lFound] != aPacketId) lFound = Next(lFound);
  if (lFound == mListToSend) return true;

  // The device answers in order: the awaited ids before this one are lost again.
  while (mListOut != lFound) {
    if (!InternalAddRetry(mList[mListOut])) return false;
    mListOut = Next(mListOut);
  }
  if (mListToSend == mListOut) mListToSend = Next(mListToSend);
  mListOut = Next(mListOut);
  SendRequests();
  aToProcess = true;
  return true;
}

void RetryList::SendRequests() {
  if (IsEmpty() || !mAsking || mHeld) return;
  // A missing transmit buffer uses up an attempt; the id waits for the next batch.
  for (uint32_t lAttempt = GetMaxResends(); lAttempt > 0 && mListToSend != mListIn; --lAttempt) {
    if (SendRequest(mList[mListToSend])) mListToSend = Next(mListToSend);
  }
}

void RetryList::ResendRequests() {
  mListToSend = mListOut;
  SendRequests();
}

bool RetryList::SendRequest(uint32_t aPacketId) {
  QV_ASSERT(mRetryEngine != nullptr);
  if (mRetryEngine == nullptr) return false;
  uint8_t* lBuffer = mRetryEngine->LockTxBuffer(ResendRequestCommand::SIZE, mChannel);
  if (lBuffer == nullptr) return false;
  memset(lBuffer, 0, ResendRequestCommand::SIZE);
  ResendRequestCommand::Make(mRetryEngine->mRequestId++, uint16_t(aPacketId), mImageId, mPacketSize)
      .Encode(lBuffer);
  mRetryEngine->ReleaseTxBuffer(lBuffer, ResendRequestCommand::SIZE);
  return true;
}
