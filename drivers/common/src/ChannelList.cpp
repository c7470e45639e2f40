// Data channels of a connection and the caller's memory of pending receive requests.
#include "ChannelList.h"

#include <qvp/token.h>

#include <mutex>
#include <new>
#include <utility>

#include "DriverIoctl.h"

// Every channel's receiver joins the process's synchronisation groups: requests of two devices that
// name the same group and slot take the same image.
ChannelContext::ChannelContext(uint32_t aChannel, RequestManager* aManager, RetryEngine* aRetry)
    : mReceiver(aChannel, &SyncGroupTable::Drivers()), mChannel(aChannel) {
  mReceiver.SetRequestManager(aManager);
  mReceiver.SetRetryEngine(aRetry);
}

ChannelList::ChannelList(RequestManager* aManager, RetryEngine* aRetry)
    : mManager(aManager), mRetry(aRetry) {}

ChannelList::~ChannelList() {
  std::unique_lock<std::shared_mutex> lGuard(mLock);
  while (mHead != nullptr) delete std::exchange(mHead, mHead->mNext);
}

// The caller holds mLock in either mode; taking it here would lock it twice on one thread, which
// std::shared_mutex does not allow.
ChannelContext* ChannelList::FindLocked(uint32_t aChannel) const {
  for (ChannelContext* lChannel = mHead; lChannel != nullptr; lChannel = lChannel->mNext) {
    if (lChannel->mChannel == aChannel) return lChannel;
  }
  return nullptr;
}

// The pointer outlives the shared lock because channels are deleted only by the list's destructor.
ChannelContext* ChannelList::Find(uint32_t aChannel) {
  std::shared_lock<std::shared_mutex> lGuard(mLock);
  return FindLocked(aChannel);
}

ChannelContext* ChannelList::FindOrCreate(uint32_t aChannel) {
  if (ChannelContext* lFound = Find(aChannel)) return lFound;
  std::unique_lock<std::shared_mutex> lGuard(mLock);
  if (ChannelContext* lFound = FindLocked(aChannel)) return lFound;  // made meanwhile
  // The limit stops only new channels: with mLimit 4 and four channels made, a fifth number gives
  // null while the four are still found above. The PushRequest overloads report this as NO_MEMORY
  // too.
  if (mCount >= mLimit) return nullptr;
  auto* lChannel = new (std::nothrow) ChannelContext(aChannel, mManager, mRetry);
  if (lChannel == nullptr) return nullptr;
  ++mCount;
  lChannel->mNext = mHead;
  mHead = lChannel;
  // Time-outs set before this channel existed are applied now. The flags tell a value that was
  // set, even 0, from one never set, which leaves the receiver's own in place.
  if ((mFlags & FIRST_PACKET_SET) != 0) lChannel->mReceiver.SetFirstPacketTimeout(mFirstPacketTimeout);
  if ((mFlags & PACKET_SET) != 0) lChannel->mReceiver.SetPacketTimeout(mPacketTimeout);
  if ((mFlags & REQUEST_SET) != 0) lChannel->mReceiver.SetRequestTimeout(mRequestTimeout);
  return lChannel;
}

uint32_t ChannelList::PushRequest(uint32_t aChannel, uint8_t* aBuffer, uint32_t aSize, void* aRequest) {
  ChannelContext* lChannel = FindOrCreate(aChannel);
  if (lChannel == nullptr) return NO_MEMORY;
  lChannel->mReceiver.PushRequest(aBuffer, aSize, aRequest);
  return QUEUED;
}

uint32_t ChannelList::PushRequest(uint32_t aChannel, DriverSharedMemory* aStatus, uint8_t* aBuffer,
                                  uint32_t aSize, void* aRequest, bool aOption) {
  ChannelContext* lChannel = FindOrCreate(aChannel);
  if (lChannel == nullptr) return NO_MEMORY;
  lChannel->mReceiver.PushRequest(aStatus, aBuffer, aSize, aRequest, aOption);
  return QUEUED;
}

uint32_t ChannelList::PushRequest(uint32_t aChannel, DriverSharedMemory* aStatus, uint8_t* aBuffer,
                                  uint32_t aSize, void* aRequest, const DataReceiverSetting& aSetting) {
  ChannelContext* lChannel = FindOrCreate(aChannel);
  if (lChannel == nullptr) return NO_MEMORY;
  lChannel->mReceiver.PushRequest(aStatus, aBuffer, aSize, aRequest, aSetting);
  return QUEUED;
}

// Runs aAction on each receiver with mLock held shared, so no channel can be added meanwhile. An
// action must not come back to a setter or create a channel: the exclusive lock would wait for
// this thread's own shared one.
template <class Action>
void ChannelList::ForEach(Action&& aAction) {
  std::shared_lock<std::shared_mutex> lGuard(mLock);
  for (ChannelContext* lChannel = mHead; lChannel != nullptr; lChannel = lChannel->mNext) {
    aAction(lChannel->mReceiver);
  }
}

bool ChannelList::IsRequestPending() {
  bool lPending = false;
  // Once one receiver reports a pending request, the short circuit leaves the rest unasked, though
  // the walk goes on to the end.
  ForEach([&](DataReceiver& aReceiver) { lPending = lPending || aReceiver.IsRequestPending(); });
  return lPending;
}

void ChannelList::VerifyTimeout() {
  ForEach([](DataReceiver& aReceiver) { aReceiver.VerifyTimeout(); });
}

void ChannelList::SendResendRequests() {
  ForEach([](DataReceiver& aReceiver) { aReceiver.SendResendRequests(); });
}

void ChannelList::AbordPendingRequest() {
  ForEach([](DataReceiver& aReceiver) { aReceiver.AbordPendingRequest(); });
}

void ChannelList::AbortRequests(const std::function<bool(void* aRequest)>& aMatch) {
  ForEach([&](DataReceiver& aReceiver) { aReceiver.AbortRequests(aMatch); });
}

void ChannelList::SetFirstPacketTimeout(uint32_t aMs) {
  {
    // The value is recorded before the walk, so a channel made between the two steps picks it up
    // in FindOrCreate and none is missed. The inner block ends the exclusive lock first because
    // ForEach takes mLock again.
    std::unique_lock<std::shared_mutex> lGuard(mLock);
    mFlags |= FIRST_PACKET_SET;
    mFirstPacketTimeout = aMs;
  }
  ForEach([&](DataReceiver& aReceiver) { aReceiver.SetFirstPacketTimeout(aMs); });
}

void ChannelList::SetPacketTimeout(uint32_t aMs) {
  {
    std::unique_lock<std::shared_mutex> lGuard(mLock);
    mFlags |= PACKET_SET;
    mPacketTimeout = aMs;
  }
  ForEach([&](DataReceiver& aReceiver) { aReceiver.SetPacketTimeout(aMs); });
}

void ChannelList::SetRequestTimeout(uint32_t aMs) {
  {
    std::unique_lock<std::shared_mutex> lGuard(mLock);
    mFlags |= REQUEST_SET;
    mRequestTimeout = aMs;
  }
  ForEach([&](DataReceiver& aReceiver) { aReceiver.SetRequestTimeout(aMs); });
}

void ChannelList::LimitChannels(uint32_t aCount) {
  std::unique_lock<std::shared_mutex> lGuard(mLock);
  // A limit below the present count removes nothing; FindOrCreate just refuses new channels.
  mLimit = aCount;
}

namespace {
// The live records of the whole driver.
std::mutex gRecordsLock;
UserBufferInfo* gRecords = nullptr;
uint32_t gRecordCount = 0;
}  // namespace

UserBufferInfo::UserBufferInfo(void* aRequest, uint32_t aStatusToken, uint32_t aBufferToken,
                               uint32_t aBufferSize) {
  // A status token of 0 means the request has no status block; a nonzero one that does not resolve
  // ends construction before mRequest is set, and the record is never linked.
  if (aStatusToken != 0) {
    mStatus = static_cast<DriverSharedMemory*>(qvp::ResolveToken(aStatusToken, STATUS_SIZE));
    if (mStatus == nullptr) return;
  }
  mBuffer = static_cast<uint8_t*>(qvp::ResolveToken(aBufferToken, aBufferSize));
  if (mBuffer == nullptr || aBufferSize == 0) {
    mStatus = nullptr;
    mBuffer = nullptr;
    return;
  }
  mBufferSize = aBufferSize;
  mRequest = aRequest;
  std::lock_guard<std::mutex> lGuard(gRecordsLock);
  mNext = gRecords;
  gRecords = this;
  ++gRecordCount;
}

UserBufferInfo::~UserBufferInfo() {
  // mRequest is set only when the record is about to be linked, so null marks one refused by the
  // constructor, with nothing to unlink or count down. A linked record therefore needs a non-null
  // request.
  if (mRequest == nullptr) return;
  std::lock_guard<std::mutex> lGuard(gRecordsLock);
  // lLink points at the link that leads to the record, so the head and a middle record are
  // unlinked by the same assignment.
  for (UserBufferInfo** lLink = &gRecords; *lLink != nullptr; lLink = &(*lLink)->mNext) {
    if (*lLink == this) {
      *lLink = mNext;
      --gRecordCount;
      break;
    }
  }
}

uint32_t UserBufferInfo::Create(void* aRequest, uint32_t aStatusToken, uint32_t aBufferToken,
                                uint32_t aBufferSize) {
  auto* lRecord = new (std::nothrow) UserBufferInfo(aRequest, aStatusToken, aBufferToken, aBufferSize);
  if (lRecord == nullptr) return QV_STATUS_NOT_ENOUGH_MEMORY;
  if (!lRecord->IsUsable()) {
    delete lRecord;
    return QV_STATUS_INVALID_ARGUMENT;
  }
  // The record is not returned: gRecords keeps it until DeleteUserBufferInfo is called with the
  // same request.
  return QV_STATUS_SUCCESS;
}

UserBufferInfo* UserBufferInfo::FindUserBufferInfo(void* aRequest) {
  std::lock_guard<std::mutex> lGuard(gRecordsLock);
  for (UserBufferInfo* lRecord = gRecords; lRecord != nullptr; lRecord = lRecord->mNext) {
    // Records are linked at the head, so of two with the same request the newest is found.
    if (lRecord->mRequest == aRequest) return lRecord;
  }
  return nullptr;
}

bool UserBufferInfo::DeleteUserBufferInfo(void* aRequest) {
  // The search has released gRecordsLock by the time it returns, which the delete needs: the
  // destructor takes that non-recursive mutex itself.
  UserBufferInfo* lRecord = FindUserBufferInfo(aRequest);
  if (lRecord == nullptr) return false;
  delete lRecord;
  return true;
}

uint32_t UserBufferInfo::LiveCount() {
  std::lock_guard<std::mutex> lGuard(gRecordsLock);
  return gRecordCount;
}
