// The resend list of one receive request: a ring of missing packet ids, split into ids already asked
// for (awaited) and ids still to be asked for, sent to the device in paced batches.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "RetryEngine.h"

class QV_INTERNAL RetryList {
 public:
  static constexpr uint32_t LIST_SIZE = 4096;

  RetryList();

  // Empties the list, clears image id and packet size; the ring size is aSize bounded to 2..LIST_SIZE.
  void Reset(uint32_t aSize);
  // Whether the ids are asked for at all (kept through Reset): a reception without resends keeps the
  // list only to know which packets are still missing, so that packets that come out of order are
  // placed when they come.
  void SetAsking(bool aAsking) { mAsking = aAsking; }
  bool IsAsking() const { return mAsking; }
  // While held, ids are listed as still to be asked for but nothing goes to the device: the reception
  // rests on one datagram so far, which may be a stray one whose image and geometry the ids would name.
  // Reset ends the hold; Release ends it and leaves the asking to the next SendRequests. The receive
  // engine says when a reception holds and when it asks (DataReceiver::FollowHold).
  void Hold() { mHeld = true; }
  void Release() { mHeld = false; }
  bool IsHeld() const { return mHeld; }

  void SetChannel(uint32_t aChannel) { mChannel = aChannel; }
  void SetImageId(uint32_t aImageId) { mImageId = aImageId; }
  // Non-zero, once after each Reset.
  void SetPacketSize(uint32_t aPacketSize);
  void SetRetryEngine(RetryEngine* aRetryEngine);

  uint32_t GetListSize() const { return mListSize; }
  // Commands per batch.
  uint32_t GetMaxResends() const { return mListSize < 160 ? 4 : mListSize / 32; }
  // The smallest id held; the list must not be empty.
  uint32_t GetFirstPacketId() const;
  bool IsEmpty() const { return mListIn == mListOut; }
  // Whether aPacketId is still missing.
  bool Holds(uint32_t aPacketId) const;

  // Appends aFirst..aLast and sends a batch. False when the ring overflowed: every id is then dropped.
  bool AddRetries(uint32_t aFirst, uint32_t aLast);
  // Appends aFirst..aLast as awaited without asking for them now (a later ResendRequests asks for them
  // when the list asks at all). False when the ring overflowed: every id is then dropped.
  bool AddMissing(uint32_t aFirst, uint32_t aLast);
  // A resent packet came back. aToProcess tells whether it was awaited (its data is wanted); awaited
  // ids older than it are presumed lost again and queued anew. False only when that re-queuing
  // overflowed the ring (every id dropped).
  bool RemoveRetry(uint32_t aPacketId, bool& aToProcess);
  // A packet that was not sent again (late, out of order) came: its id alone leaves the list, wherever
  // it is. True when it was held.
  bool RemovePacket(uint32_t aPacketId);
  // Drops every id from aFirst on (the image ends before them); returns how many there were.
  uint32_t RemoveFrom(uint32_t aFirst);
  // Sends the next batch.
  void SendRequests();
  // Asks again for every awaited id.
  void ResendRequests();

 private:
  uint32_t Next(uint32_t aIndex) const { return aIndex + 1 == mListSize ? 0 : aIndex + 1; }
  // How far ring position aIndex lies behind the oldest id.
  uint32_t Distance(uint32_t aIndex) const { return (aIndex + mListSize - mListOut) % mListSize; }
  bool InternalAddRetry(uint32_t aPacketId);
  bool SendRequest(uint32_t aPacketId);

  uint32_t mChannel;
  uint32_t mImageId;
  uint32_t mList[LIST_SIZE];
  uint32_t mListIn;      // where the next id is appended
  uint32_t mListOut;     // oldest id still missing
  uint32_t mListSize;    // ring size in use; one slot always stays free
  uint32_t mListToSend;  // first id not yet asked for
  uint32_t mPacketSize;
  RetryEngine* mRetryEngine;
  bool mAsking;
  bool mHeld;
};
