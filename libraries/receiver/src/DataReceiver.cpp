// The receive engine: queueing, packet dispatch by request state, gaps and resends, time-outs and the
// in-order completion of requests.
#include "DataReceiver.h"

#include <qvp/clock.h>

#include <algorithm>
#include <vector>

#include "QvResult.h"

namespace {

// Packet size assumed for the automatic time-outs while none is known.
constexpr uint32_t kDefaultPacketSize = 16324;
// Buffer bytes per share of the request time-out in the automatic packet time-out.
constexpr uint32_t kPacketTimeoutUnit = 8128;
// Packet ids are 16-bit: no image has a packet beyond this one.
constexpr uint32_t kMaxPacketId = 0xFFFF;
// A device that starts again is silent meanwhile: packets of image 0 tell a restart only after the
// stream paused this long (100-ns units). Late packets of the first image come amid the stream.
constexpr int64_t kRestartPause = 200 * 10000;
// The largest UDP datagram.
constexpr size_t kMaxDatagram = 65535;

// A packet that is its image's first and last: the whole image in one datagram.
bool IsWholeImage(const DataPacket& aPacket) { return aPacket.IsLast() && aPacket.mHeader.PacketID == 0; }

}  // namespace

DataReceiver::DataReceiver(uint32_t aChannel, SyncGroupTable* aGroups)
    : mBatchNow(0),
      mPacketSize(0),
      mStreamType(DataReceiverRequest::TYPE_UNKNOWN),
      mStreamMultiPacket(false),
      mTypeRefused(false),
      mRestartCandidate(false),
      mRestartPacketId(0),
      mLastStreamPacket(0),
      mChallenged(nullptr),
      mChallengedFrameId(0),
      mRequests{DataReceiverRequest(aGroups, &mHistory), DataReceiverRequest(aGroups, &mHistory),
                DataReceiverRequest(aGroups, &mHistory), DataReceiverRequest(aGroups, &mHistory)},
      mRequestCount(0),
      mRequestIndex(0),
      mHeadsLeft(0),
      mRequestManager(nullptr),
      mFirstPacketTimeout(FIRST_PACKET_TIMEOUT_DEFAULT),
      mPacketTimeout(PACKET_TIMEOUT_DEFAULT),
      mRequestTimeout(REQUEST_TIMEOUT_DEFAULT) {
  for (DataReceiverRequest& lRequest : mRequests) lRequest.mRetryList.SetChannel(aChannel);
  // Room for the largest datagram, so that keeping one never allocates while packets are dispatched.
  mChallenger.reserve(kMaxDatagram);
  mRestartPacket.reserve(kMaxDatagram);
}

DataReceiver::~DataReceiver() {
  // Give the images of unreported requests up, so that no synchronisation slot waits for them.
  for (uint32_t i = 0; i < mRequestCount; ++i) {
    SyncContext& lContext = GetRequest(i).mSyncContext;
    if (!lContext.IsIdle()) lContext.Invalidate();
    lContext.Withdraw();
  }
}

void DataReceiver::SetRequestManager(RequestManager* aManager) {
  QvGateLock lLock(mGate);
  mRequestManager = aManager;
}

void DataReceiver::SetRetryEngine(RetryEngine* aEngine) {
  QvGateLock lLock(mGate);
  QV_ASSERT(aEngine != nullptr);
  for (DataReceiverRequest& lRequest : mRequests) lRequest.mRetryList.SetRetryEngine(aEngine);
}

void DataReceiver::SetFirstPacketTimeout(uint32_t aMs) {
  QV_ASSERT(aMs <= FIRST_PACKET_TIMEOUT_MAX);
  mFirstPacketTimeout = aMs;
}

void DataReceiver::SetPacketTimeout(uint32_t aMs) {
  QV_ASSERT(aMs <= PACKET_TIMEOUT_MAX);
  mPacketTimeout = aMs;
}

void DataReceiver::SetRequestTimeout(uint32_t aMs) {
  QV_ASSERT(aMs <= REQUEST_TIMEOUT_MAX);
  mRequestTimeout = aMs;
}

// Queueing.

bool DataReceiver::Refuse(const uint8_t* aBuffer, uint32_t aSize, void* aContext) {
  if (mRequestCount == REQUEST_QUEUE_SIZE) {
    Report(aContext, QV_RESULT_OVERFLOW, 0);
    return true;
  }
  QV_ASSERT(aBuffer != nullptr && aSize > 0);
  if (aBuffer == nullptr || aSize == 0) {
    Report(aContext, QV_RESULT_INVALID_ARGUMENT, 0);
    return true;
  }
  return false;
}

void DataReceiver::PushRequest(DriverSharedMemory* aSharedMemory, uint8_t* aBuffer, uint32_t aSize,
                               void* aContext, const DataReceiverSetting& aSetting) {
  QvGateLock lLock(mGate);
  if (Refuse(aBuffer, aSize, aContext)) return;
  DataReceiverRequest& lRequest = GetRequest(mRequestCount);
  lRequest.SetSetting(aSetting);
  PushRequest0(lRequest, aSize);
  lRequest.ResetDataCopier();
  lRequest.mDataCopier->SetBuffer(aBuffer, aSize);
  PushRequest1(lRequest, aSharedMemory, aContext);
}

void DataReceiver::PushRequest(DriverSharedMemory* aSharedMemory, uint8_t* aBuffer, uint32_t aSize,
                               void* aContext, bool aBadImagePassthrough) {
  QvGateLock lLock(mGate);
  if (Refuse(aBuffer, aSize, aContext)) return;
  DataReceiverRequest& lRequest = GetRequest(mRequestCount);
  DataReceiverSetting lSetting = lRequest.GetSetting();
  lSetting.SetDefault();
  lSetting.mBadImagePassthrough = aBadImagePassthrough ? 1 : 0;
  lRequest.SetSetting(lSetting);
  PushRequest0(lRequest, aSize);
  lRequest.mDataCopier->SetBuffer(aBuffer, aSize);
  PushRequest1(lRequest, aSharedMemory, aContext);
}

void DataReceiver::PushRequest(uint8_t* aBuffer, uint32_t aSize, void* aContext) {
  QvGateLock lLock(mGate);
  // The record at the front must fit and be aligned for its word-wise updates; an image area must follow.
  bool lFits = aBuffer != nullptr && aSize > DriverSharedMemory::SIZE &&
               reinterpret_cast<uintptr_t>(aBuffer) % alignof(DriverSharedMemory) == 0;
  if (Refuse(lFits ? aBuffer : nullptr, aSize, aContext)) return;
  DataReceiverRequest& lRequest = GetRequest(mRequestCount);
  const uint32_t lSize = aSize - DriverSharedMemory::SIZE;
  PushRequest0(lRequest, lSize);
  lRequest.mDataCopier->SetBuffer(aBuffer + DriverSharedMemory::SIZE, lSize);
  PushRequest1(lRequest, reinterpret_cast<DriverSharedMemory*>(aBuffer), aContext);
}

void DataReceiver::PushRequest0(DataReceiverRequest& aRequest, uint32_t aSize) {
  uint32_t lFirstPacket = mFirstPacketTimeout;
  uint32_t lPacket = mPacketTimeout;
  aRequest.mFirstPacketTimeout.Set_ms(lFirstPacket != TIMEOUT_AUTO ? lFirstPacket
                                                                   : ComputeFirstPacketTimeout(aSize));
  aRequest.mPacketTimeout.Set_ms(lPacket != TIMEOUT_AUTO ? lPacket : ComputePacketTimeout(aSize));
  aRequest.mRequestTimeout.Set_ms(mRequestTimeout);
  aRequest.SetState_INIT();
}

void DataReceiver::PushRequest1(DataReceiverRequest& aRequest, DriverSharedMemory* aSharedMemory,
                                void* aContext) {
  aRequest.mContext = aContext;
  aRequest.mReportedEarly = false;
  aRequest.mSharedMemory = aSharedMemory != nullptr ? aSharedMemory : &aRequest.mOwnSharedMemory;
  SharedClear(*aRequest.mSharedMemory);
  SharedStore(aRequest.mSharedMemory->Status, QV_RESULT_OPERATION_PENDING);
  aRequest.mSyncContext.Join();
  ++mRequestCount;
}

// Automatic time-outs.

uint32_t DataReceiver::ComputePacketTime() const {
  return ((mPacketSize != 0 ? mPacketSize : kDefaultPacketSize) + 60) / 100;
}

uint32_t DataReceiver::ComputeTransfertTime(uint32_t aSize) const {
  // At most (2^32 / packet size) x (packet size + 60) / 100: far below 2^32.
  return (aSize / (mPacketSize != 0 ? mPacketSize : kDefaultPacketSize)) * ComputePacketTime();
}

uint32_t DataReceiver::ComputeFirstPacketTimeout(uint32_t aSize) const {
  // A transfer longer than the whole request leaves no time for the first packet, never a wrapped one.
  uint32_t lRequest = mRequestTimeout;
  uint32_t lTransfer = ComputeTransfertTime(aSize) / 1000;
  return lTransfer < lRequest ? lRequest - lTransfer : 0;
}

uint32_t DataReceiver::ComputePacketTimeout(uint32_t aSize) const {
  uint32_t lRequest = mRequestTimeout;
  return aSize < kPacketTimeoutUnit ? lRequest : lRequest / (aSize / kPacketTimeoutUnit);
}

// Packet dispatch.

bool DataReceiver::ProcessPacket(const uint8_t* aPacket, uint32_t aSize) {
  QvGateLock lLock(mGate);
  return ProcessPacketHeld(aPacket, aSize);
}

bool DataReceiver::ProcessPacketHeld(const uint8_t* aPacket, uint32_t aSize) {
  QV_ASSERT(aPacket != nullptr);
  if (aPacket == nullptr || aSize < Hdr_Data::SIZE) return false;  // not even a header: nothing to read
  const DataPacket lPacket(aPacket, aSize);
  if (IsMalformed(lPacket)) {
    if (mRequestCount > 0) SharedIncrement(GetRequest(0).mSharedMemory->IgnoredPacketCount);
    return false;
  }
  bool lCompleted = false;
  if (NoteRestart(lPacket)) {
    lCompleted = DeviceRestartedHeld();
    // The new run's first packet, kept until the second one confirmed it, goes first.
    if (Dispatch(DataPacket(mRestartPacket.data(), uint32_t(mRestartPacket.size())))) lCompleted = true;
    mRestartPacket.clear();
  }
  // The stream goes on past the head: a first-sent packet of a newer image, whether a reception behind
  // takes it or none is free for it (every one behind a head that waits is full, or not queued yet).
  if (mRequestCount > 0 && (lPacket.mHeader.Flags & DATA_FLAG_RESEND) == 0 &&
      SyncContext::IsNewer(lPacket.mHeader.ImageID, GetRequest(0).mSyncContext.GetFrameId())) {
    mGoesOnImage = lPacket.mHeader.ImageID;
    mGoesOnAt = Now();
  }
  if (Dispatch(lPacket)) lCompleted = true;
  return lCompleted;
}

void DataReceiver::Keep(const DataPacket& aPacket, std::vector<uint8_t>& aCopy) {
  const size_t lPayload = aPacket.mPayloadSize < kMaxDatagram - Hdr_Data::SIZE
                              ? aPacket.mPayloadSize
                              : kMaxDatagram - Hdr_Data::SIZE;
  aCopy.resize(Hdr_Data::SIZE + lPayload);
  aPacket.mHeader.Encode(aCopy.data());
  std::copy(aPacket.mPayload, aPacket.mPayload + lPayload, aCopy.begin() + Hdr_Data::SIZE);
}

bool DataReceiver::NoteRestart(const DataPacket& aPacket) {
  const DataHeader& lHeader = aPacket.mHeader;
  if ((lHeader.Flags & DATA_FLAG_RESEND) != 0) return false;  // answers a request of the old run
  const int64_t lNow = Now();
  if (lHeader.ImageID != 0) {
    mRestartCandidate = false;
    mLastStreamPacket = lNow;
    return false;
  }
  if (!mHistory.IsKnown() || mHistory.GetNewest() == 0 || aPacket.mPayloadSize == 0) return false;
  if (!mRestartCandidate && lNow - mLastStreamPacket < kRestartPause) return false;
  for (uint32_t i = 0; i < mRequestCount; ++i) {
    const DataReceiverRequest& lRequest = GetRequest(i);
    if (lRequest.IsUnderWay() && lRequest.mSyncContext.GetFrameId() == 0)
      return false;  // image 0 is being taken
  }
  // One datagram alone (stray, spoofed, a duplicate) ends nothing.
  if (!mRestartCandidate) {
    mRestartCandidate = true;
    mRestartPacketId = lHeader.PacketID;
    Keep(aPacket, mRestartPacket);
    return false;
  }
  return lHeader.PacketID != mRestartPacketId;
}

bool DataReceiver::IsMalformed(const DataPacket& aPacket) {
  // The device's header never announces more than its datagram holds; such a datagram would only make
  // the packets around it look wrong (a last packet of another size, a start of another geometry).
  const DataHeader& lHeader = aPacket.mHeader;
  const bool lAnnounces =
      lHeader.Type == DATA_TYPE_TRAILER || (lHeader.Type == DATA_TYPE_PLAIN && aPacket.IsLast());
  return lAnnounces && lHeader.DataSize > aPacket.mPayloadSize;
}

bool DataReceiver::RefusesType(const DataPacket& aPacket) const {
  if (!aPacket.IsLast()) return false;
  // The last image taken whole tells the stream's form, and so does an image under way of which two
  // packets have come (before the first image was taken whole).
  uint8_t lType = mStreamType;
  bool lMultiPacket = mStreamMultiPacket;
  for (uint32_t i = 0; i < mRequestCount; ++i) {
    const DataReceiverRequest& lRequest = mRequests[(i + mRequestIndex) % REQUEST_QUEUE_SIZE];
    if (!lRequest.IsUnderWay() || lRequest.mPacketsTaken < 2) continue;
    lMultiPacket = true;
    if (lRequest.mImageType != DataReceiverRequest::TYPE_UNKNOWN) lType = lRequest.mImageType;
  }
  // A plain packet flagged last in a stream whose images end with a trailer would end an image short;
  // a packet that is a whole image by itself, in a stream whose images span several packets, would be
  // a frame of another geometry (a stray or forged datagram).
  return (lType == DATA_TYPE_TRAILER && aPacket.mHeader.Type == DATA_TYPE_PLAIN) ||
         (lMultiPacket && aPacket.mHeader.PacketID == 0);
}

void DataReceiver::ForgetStreamForm() {
  mStreamType = DataReceiverRequest::TYPE_UNKNOWN;
  mStreamMultiPacket = false;
  mTypeRefused = false;
}

bool DataReceiver::TakesOver(const DataReceiverRequest& aRequest, const DataPacket& aPacket) const {
  if ((aPacket.mHeader.Flags & DATA_FLAG_RESEND) != 0 || GetStartPacketSize(aPacket) == 0 ||
      RefusesType(aPacket))
    return false;
  const uint32_t lImageId = aPacket.mHeader.ImageID;
  const uint32_t lFrameId = aRequest.mSyncContext.GetFrameId();
  if (lImageId == lFrameId) return aRequest.CheckPacket(aPacket) != DataReceiverRequest::PACKET_FITS;
  if (mHistory.IsStale(lImageId)) return false;
  // An older image not taken yet: the reception's packet came ahead of the stream.
  if (SyncContext::IsNewer(lFrameId, lImageId)) return true;
  // A newer image: only when the reception's packet came from far behind the stream. An image just
  // behind the newest one taken was the stream's: the receptions behind this one took the images after
  // it, and a newer one taken here would be delivered ahead of theirs.
  if (mHistory.IsKnown())
    return !SyncContext::IsNewer(lFrameId, mHistory.GetNewest()) && !IsPassedBy(aRequest);
  // Before the stream's first image is taken, the reception's one packet is all that names its image
  // and gives its geometry. A newer image whose packets do not fit that geometry, or that comes whole in
  // one packet where the reception's packet was not its image's last, disagrees with it: one of the two
  // is foreign, and the stream's next packets tell which.
  return aRequest.CheckPacket(aPacket) != DataReceiverRequest::PACKET_FITS ||
         (IsWholeImage(aPacket) && !aRequest.IsSizeKnown());
}

bool DataReceiver::IsPassedBy(const DataReceiverRequest& aRequest) const {
  const uint32_t lFrameId = aRequest.mSyncContext.GetFrameId();
  return aRequest.IsTentative() && mHistory.IsStale(lFrameId) &&
         SyncContext::IsNewer(mHistory.GetNewest(), lFrameId);
}

bool DataReceiver::IsLeftBehind(const DataReceiverRequest& aRequest, int64_t aNow) const {
  return SyncContext::IsNewer(mGoesOnImage, aRequest.mSyncContext.GetFrameId()) &&
         aRequest.mPacketTimeout.IsWithin(mGoesOnAt, aNow);
}

bool DataReceiver::Challenge(DataReceiverRequest& aRequest, uint32_t aIndex, const DataPacket& aPacket,
                             bool& aCompleted) {
  const DataHeader& lHeader = aPacket.mHeader;
  const bool lKept = mChallenged == &aRequest && mChallengedFrameId == aRequest.mSyncContext.GetFrameId() &&
                     mChallenger.size() >= Hdr_Data::SIZE;
  // A second packet of the kept one's image confirms it; so does a newer whole image after a kept whole
  // image, which has no second packet.
  const bool lSecond =
      lKept &&
      ((GetLE32(&mChallenger[6]) == lHeader.ImageID && GetLE16(&mChallenger[2]) != lHeader.PacketID) ||
       (IsWholeImage(aPacket) && IsWholeImage(DataPacket(mChallenger.data(), uint32_t(mChallenger.size()))) &&
        SyncContext::IsNewer(lHeader.ImageID, GetLE32(&mChallenger[6]))));
  if (!lSecond) {
    // One packet against one: the first is kept until a second one of its image shows which is the stream.
    mChallenged = &aRequest;
    mChallengedFrameId = aRequest.mSyncContext.GetFrameId();
    Keep(aPacket, mChallenger);
    if (lHeader.ImageID != aRequest.mSyncContext.GetFrameId())
      SharedIncrement(aRequest.mSharedMemory->IgnoredPacketCount);
    return false;
  }
  // The kept packet starts the reception again, and the packet at hand follows it.
  mChallenged = nullptr;
  GiveUp(aRequest);
  ProcessPacket_INIT(aRequest, aIndex, DataPacket(mChallenger.data(), uint32_t(mChallenger.size())),
                     aCompleted);
  mChallenger.clear();
  if (aRequest.mState != DataReceiverRequest::STATE_COMPLETED) return true;
  // The kept packet was a whole image: the queue has moved on, and the packet at hand walks it afresh.
  if (Dispatch(aPacket)) aCompleted = true;
  return false;
}

void DataReceiver::Placed(DataReceiverRequest& aRequest) {
  if (++aRequest.mPacketsTaken != 2 || aRequest.mSyncContext.GetGroupId() != 0) return;
  mHistory.Take(aRequest.mSyncContext.GetFrameId());
  FollowHold(aRequest, HoldEvent::CONFIRMED);
}

void DataReceiver::FollowHold(DataReceiverRequest& aRequest, HoldEvent aEvent) {
  RetryList& lList = aRequest.mRetryList;
  switch (aEvent) {
    case HoldEvent::STARTED:
      // One packet alone may be a stray one (of an image ahead, cut for another geometry): the ids it
      // leaves missing would ask the device for packets of an image it may not be sending, and the
      // device's answers, cut for its own geometry, would then end the reception as corrupted. In a
      // synchronisation group the group names the image.
      if (aRequest.mSyncContext.GetGroupId() == 0) lList.Hold();
      break;
    case HoldEvent::CONFIRMED:
      // A second packet confirms the image and its geometry: what is missing of it is asked for now.
      if (lList.IsHeld()) {
        lList.Release();
        lList.SendRequests();
      }
      break;
    case HoldEvent::PAUSED:
      // Nothing contradicted the one packet: what is missing is asked for as for any reception, by the
      // next batch or the time-out's own asking.
      lList.Release();
      break;
    case HoldEvent::NEXT_IMAGE:
      // What is still missing of the image is all that can come: asked for again, even when one packet
      // of it came.
      lList.Release();
      lList.ResendRequests();
      break;
  }
}

void DataReceiver::GiveUp(DataReceiverRequest& aRequest) {
  mPacketSize = aRequest.mPacketSizeBefore;
  aRequest.Restart();
}

bool DataReceiver::Dispatch(const DataPacket& aPacket) {
  bool lCompleted = false;
  for (uint32_t i = 0; i < mRequestCount; ++i) {
    DataReceiverRequest& lRequest = GetRequest(i);
    // A reception of one packet so far may have been started by a stray packet: the stream's next
    // packet takes its place, so that one datagram costs at most the image it names.
    if (lRequest.IsTentative() && TakesOver(lRequest, aPacket) &&
        !Challenge(lRequest, i, aPacket, lCompleted))
      break;
    bool lNext = true;
    switch (lRequest.mState) {
      case DataReceiverRequest::STATE_INIT:
        lNext = ProcessPacket_INIT(lRequest, i, aPacket, lCompleted);
        break;
      case DataReceiverRequest::STATE_RECEIVING:
        lNext = ProcessPacket_RECEIVING(lRequest, i, aPacket, lCompleted);
        break;
      case DataReceiverRequest::STATE_COMPLETING:
        lNext = ProcessPacket_COMPLETING(lRequest, i, aPacket, lCompleted);
        break;
      case DataReceiverRequest::STATE_WHOLE:
        lNext = ProcessPacket_WHOLE(lRequest, i, aPacket, lCompleted);
        break;
      case DataReceiverRequest::STATE_COMPLETED:
        break;
    }
    if (!lNext) break;
  }
  // A synchronisation group's member that is not the last one to finish does not report.
  if (mRequestCount > 0 && GetRequest(0).mSyncContext.IsLast()) lCompleted = false;
  return lCompleted;
}

uint32_t DataReceiver::GetStartPacketSize(const DataPacket& aPacket) const {
  // The last packet of an image is mostly shorter than the others: placed by its size, every other
  // packet of the image would land at a wrong offset. Unless it is the whole image, it starts a
  // reception only with the size of the stream's full packets, once one has been seen.
  const DataHeader& lHeader = aPacket.mHeader;
  // A type the device never sends tells nothing of the stream's geometry.
  if (lHeader.Type != DATA_TYPE_PLAIN && lHeader.Type != DATA_TYPE_TRAILER) return 0;
  if (aPacket.IsLast() && lHeader.PacketID != 0) return mPacketSize;
  // A trailer image's packets announce their size, and so does a last packet: the geometry is what the
  // header announces, never what else the datagram holds. A full packet of a trailer image that
  // carries other than it announces, or a last packet that announces more than it holds, starts
  // nothing.
  if (aPacket.IsLast()) return lHeader.DataSize <= aPacket.mPayloadSize ? lHeader.DataSize : 0;
  if (lHeader.Type == DATA_TYPE_TRAILER)
    return lHeader.DataSize == aPacket.mPayloadSize ? lHeader.DataSize : 0;
  // 0 without payload: such a packet never starts an image.
  return aPacket.GetPacketSize();
}

bool DataReceiver::ProcessPacket_INIT(DataReceiverRequest& aRequest, uint32_t aIndex,
                                      const DataPacket& aPacket, bool& aCompleted) {
  // A resent packet answers a request that has ended: had it started this one, the request would wait
  // for the rest of an image that is over, while the image meant for it went to the next request.
  if ((aPacket.mHeader.Flags & DATA_FLAG_RESEND) != 0) return false;
  // A trailer stream's images all end with a trailer: a plain packet would end one short.
  if (RefusesType(aPacket)) {
    mTypeRefused = true;
    return false;
  }
  const uint32_t lPacketSize = GetStartPacketSize(aPacket);
  if (lPacketSize == 0) return false;
  DataCopier& lCopier = *aRequest.mDataCopier;
  lCopier.SetPacketSize(lPacketSize);
  const uint32_t lPacketId = aPacket.mHeader.PacketID;
  if (lPacketId > lCopier.GetLastPacketId() || lPacketId >= aRequest.mRetryList.GetListSize()) return false;
  // A packet that does not fit the geometry it would give the image starts nothing, nor does a last
  // packet that would end the image beyond the buffer: alone it shows nothing of the image.
  if (aRequest.CheckPacket(aPacket) != DataReceiverRequest::PACKET_FITS) return false;
  if (aPacket.IsLast() && EndsPastBuffer(lCopier, aPacket)) return false;

  const SyncHistory lHistory = mHistory;
  const uint32_t lStreamPacketSize = mPacketSize;
  switch (GroupAnswer(aRequest, aRequest.mSyncContext.Synchronize(aPacket.mHeader.ImageID))) {
    case CURRENT_FRAME:
      // The channel's history takes the image once a second packet of it came (or it came whole): one
      // stray packet must not make the images before it look taken.
      if (aRequest.mSyncContext.GetGroupId() == 0) mHistory = lHistory;
      aRequest.mPacketSizeBefore = lStreamPacketSize;
      if (!aPacket.IsLast()) mPacketSize = lPacketSize;  // the stream's full packets tell it
      if (SetRequestState_RECEIVING(aIndex, aRequest, aPacket)) aCompleted = true;
      break;
    case OUT_OF_SYNC:
      if (EndAndDispatch(aIndex, QV_RESULT_STATE_ERROR, aPacket)) aCompleted = true;
      break;
    default:
      break;
  }
  return false;
}

bool DataReceiver::SetRequestState_RECEIVING(uint32_t aIndex, DataReceiverRequest& aRequest,
                                             const DataPacket& aPacket) {
  aRequest.mPacketId = 0;
  RetryList& lList = aRequest.mRetryList;
  lList.Reset(aRequest.mSetting.mRetryListSize);
  lList.SetImageId(aRequest.mSyncContext.GetFrameId());
  lList.SetPacketSize(aRequest.mDataCopier->GetPacketSize());
  lList.SetAsking(aRequest.Asks());
  FollowHold(aRequest, HoldEvent::STARTED);
  aRequest.mPacketsTaken = 0;
  aRequest.mImageType = DataReceiverRequest::TYPE_UNKNOWN;
  aRequest.mState = DataReceiverRequest::STATE_RECEIVING;
  return ReceivePacket(aIndex, aRequest, aPacket);
}

bool DataReceiver::ProcessPacket_RECEIVING(DataReceiverRequest& aRequest, uint32_t aIndex,
                                           const DataPacket& aPacket, bool& aCompleted) {
  const DataHeader& lHeader = aPacket.mHeader;
  if (lHeader.PacketID > aRequest.mDataCopier->GetLastPacketId()) {
    if (EndBeyondBuffer(aIndex, aRequest, aPacket)) aCompleted = true;
    return false;
  }

  const uint32_t lTaken = aRequest.mSyncContext.GetFrameId();
  const SynchronizeResult lAnswer = GroupAnswer(aRequest, aRequest.mSyncContext.Synchronize(lHeader.ImageID));
  if (FollowGroup(aIndex, aRequest, aPacket, lTaken, lAnswer, aCompleted)) return false;
  switch (lAnswer) {
    case OLDER_FRAME:
      SharedIncrement(aRequest.mSharedMemory->IgnoredPacketCount);
      return false;

    case CURRENT_FRAME:
      if (TakePacket(aIndex, aRequest, aPacket, false)) aCompleted = true;
      return false;

    case NEWER_FRAME:
      if (!aRequest.Asks()) {
        // Nothing is asked for, so nothing tells a stray packet from the next image: this one goes on
        // until a second packet of the newer image comes (or the packet time-out), its missing tail
        // kept so that late packets are still placed.
        aRequest.SetState_COMPLETING();
        aRequest.mNextImageId = lHeader.ImageID;
        if (!KeepTail(aIndex, aRequest)) {
          if (Dispatch(aPacket)) aCompleted = true;
          return false;
        }
        aRequest.UpdateSharedMemory();
        return true;
      }
      // The next image has begun.
      aRequest.SetState_COMPLETING();
      aRequest.mNextImageId = lHeader.ImageID;
      FollowHold(aRequest, HoldEvent::NEXT_IMAGE);
      if (aRequest.mSetting.mResendOnNextImage) {
        if (AddRetries(aIndex, aRequest)) {
          aRequest.UpdateSharedMemory();
          return true;  // the packet starts the image of the next request
        }
        if (Dispatch(aPacket)) aCompleted = true;  // AddRetries ended the request
      } else {
        CountLostTail(aRequest);
        if (EndAndDispatch(aIndex, CutShortResult(aRequest), aPacket)) aCompleted = true;
      }
      return false;

    case OUT_OF_SYNC:
    default:
      if (EndAndDispatch(aIndex, QV_RESULT_STATE_ERROR, aPacket)) aCompleted = true;
      return false;
  }
}

bool DataReceiver::ProcessPacket_COMPLETING(DataReceiverRequest& aRequest, uint32_t aIndex,
                                            const DataPacket& aPacket, bool& aCompleted) {
  const DataHeader& lHeader = aPacket.mHeader;
  const uint32_t lTaken = aRequest.mSyncContext.GetFrameId();
  const SynchronizeResult lAnswer = GroupAnswer(aRequest, aRequest.mSyncContext.Synchronize(lHeader.ImageID));
  if (FollowGroup(aIndex, aRequest, aPacket, lTaken, lAnswer, aCompleted)) return false;
  switch (lAnswer) {
    case OLDER_FRAME:
      SharedIncrement(aRequest.mSharedMemory->IgnoredPacketCount);
      return false;

    case CURRENT_FRAME:
      if (lHeader.PacketID > aRequest.mDataCopier->GetLastPacketId()) {
        if (EndBeyondBuffer(aIndex, aRequest, aPacket)) aCompleted = true;
      } else if (TakePacket(aIndex, aRequest, aPacket, true)) {
        aCompleted = true;
      }
      return false;

    case NEWER_FRAME:
      if (lHeader.ImageID != aRequest.mNextImageId) {
        aRequest.mNextImageId = lHeader.ImageID;
        FollowHold(aRequest, HoldEvent::NEXT_IMAGE);
      } else if (!aRequest.Asks()) {
        // A second packet of the newer image: the packets still missing here are not coming.
        if (EndAndDispatch(aIndex, CutShortResult(aRequest), aPacket)) aCompleted = true;
        return false;
      }
      return true;

    case OUT_OF_SYNC:
    default:
      if (EndAndDispatch(aIndex, QV_RESULT_STATE_ERROR, aPacket)) aCompleted = true;
      return false;
  }
}

bool DataReceiver::ProcessPacket_WHOLE(DataReceiverRequest& aRequest, uint32_t aIndex,
                                       const DataPacket& aPacket, bool& aCompleted) {
  switch (FollowVerdict(aIndex)) {
    case Followed::KEPT:
      // Still waiting: the device's next image goes on to the requests behind, and what comes of this
      // one is a duplicate.
      return SyncContext::IsNewer(aPacket.mHeader.ImageID, aRequest.mSyncContext.GetFrameId());
    case Followed::SENT_BACK:
      // Another member named a newer image: this packet may be of it.
      ProcessPacket_INIT(aRequest, aIndex, aPacket, aCompleted);
      return false;
    case Followed::ENDED:
      break;
  }
  aCompleted = true;
  // Behind the head the queue stays as it was and the walk goes on; the head's end moved it.
  if (aIndex != 0) return true;
  if (Dispatch(aPacket)) aCompleted = true;
  return false;
}

SynchronizeResult DataReceiver::GroupAnswer(const DataReceiverRequest& aRequest, SynchronizeResult aAnswer) {
  // A newer image while the group has dropped the request's: another member failed, and the request
  // cannot end well. It ends now, as out of synchronisation, rather than waiting for an image that is
  // gone (a request still waiting for its first packet would wait for its whole time-out).
  return aAnswer == NEWER_FRAME && aRequest.mSyncContext.IsDropped() ? OUT_OF_SYNC : aAnswer;
}

bool DataReceiver::FollowGroup(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket,
                               uint32_t aTaken, SynchronizeResult aAnswer, bool& aCompleted) {
  // A group that dropped its image answers newer or out of synchronisation: the request ends as usual.
  if (aRequest.mSyncContext.GetFrameId() == aTaken || (aAnswer != CURRENT_FRAME && aAnswer != OLDER_FRAME))
    return false;
  WaitForGroupImage(aRequest);
  ProcessPacket_INIT(aRequest, aIndex, aPacket, aCompleted);
  return true;
}

bool DataReceiver::EndBeyondBuffer(uint32_t aIndex, DataReceiverRequest& aRequest,
                                   const DataPacket& aPacket) {
  // Once the last packet has come, packets past it belong to no image.
  if (aRequest.IsSizeKnown() || aPacket.mHeader.ImageID != aRequest.mSyncContext.GetFrameId()) return false;
  // No request names a packet beyond the buffer: such a resend answers nothing and tells nothing.
  if ((aPacket.mHeader.Flags & DATA_FLAG_RESEND) != 0) {
    SharedIncrement(aRequest.mSharedMemory->UnexpectedResendCount);
    return false;
  }
  // One datagram alone (stray, forged, corrupt) tells nothing: the image is larger than the buffer once
  // its packets have reached the buffer's end, or a second packet beyond it came. The buffer's last
  // packet has come only when it is not missing: a tail asked for (the next image began, or the packet
  // time-out) moves the reception's place past it before it comes.
  const uint32_t lPacketId = aPacket.mHeader.PacketID;
  const uint32_t lLastId = aRequest.mDataCopier->GetLastPacketId();
  const bool lShown = (aRequest.mPacketId > lLastId && !aRequest.mRetryList.Holds(lLastId)) ||
                      IsBeyondShown(aRequest, lPacketId);
  if (!lShown) {
    aRequest.mBeyondId = lPacketId;
    SharedIncrement(aRequest.mSharedMemory->IgnoredPacketCount);
    return false;
  }
  CompleteRequest(aIndex, QV_RESULT_BUFFER_TOO_SMALL);
  return true;
}

bool DataReceiver::EndsPastBuffer(const DataCopier& aCopier, const DataPacket& aPacket) {
  const DataHeader& lHeader = aPacket.mHeader;
  const uint32_t lTrailer = lHeader.Type == DATA_TYPE_TRAILER ? ImageTrailer::SIZE : 0;
  const uint32_t lImageBytes = lHeader.DataSize > lTrailer ? lHeader.DataSize - lTrailer : 0;
  // Both parts of the offset and the size are 16-bit values: no overflow.
  const uint32_t lEnd = uint32_t(lHeader.PacketID) * aCopier.GetPacketSize() + lImageBytes;
  return aCopier.ComputeOutputSize(lEnd) > aCopier.GetBufferSize();
}

bool DataReceiver::IsBeyondShown(const DataReceiverRequest& aRequest, uint32_t aPacketId) {
  return aRequest.mBeyondId != DataReceiverRequest::NO_PACKET && aRequest.mBeyondId != aPacketId;
}

bool DataReceiver::EndAtBufferEnd(uint32_t aIndex, DataReceiverRequest& aRequest) {
  if (aRequest.mBeyondId == DataReceiverRequest::NO_PACKET || aRequest.IsSizeKnown() ||
      aRequest.GetFirstMissingId() <= aRequest.mDataCopier->GetLastPacketId())
    return false;
  CompleteRequest(aIndex, QV_RESULT_BUFFER_TOO_SMALL);
  return true;
}

bool DataReceiver::EndAndDispatch(uint32_t aIndex, QvResult aStatus, const DataPacket& aPacket) {
  CompleteRequest(aIndex, aStatus);
  return Dispatch(aPacket);
}

bool DataReceiver::TakePacket(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket,
                              bool aResent) {
  if (aPacket.mHeader.Flags & DATA_FLAG_IMAGE_ERROR) {
    aRequest.UpdateSharedMemory();
    CompleteRequest(aIndex, QV_RESULT_IMAGE_ERROR);
    return true;
  }
  if (aResent ? ReceiveRetryPacket(aIndex, aRequest, aPacket) : ReceivePacket(aIndex, aRequest, aPacket))
    return true;
  aRequest.UpdateSharedMemory();
  return false;
}

bool DataReceiver::CheckGeometry(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket,
                                 bool& aCompleted) {
  switch (aRequest.CheckPacket(aPacket)) {
    case DataReceiverRequest::PACKET_FITS:
      return true;
    case DataReceiverRequest::PACKET_MISFIT:
      // One such packet may be a stray one, and is set aside as lost; when a second one comes, the
      // image's packets disagree on their size: whichever is right, the bytes cannot all be placed.
      if (++aRequest.mMisfits < 2) {
        SharedIncrement(aRequest.mSharedMemory->IgnoredPacketCount);
        return false;
      }
      CompleteRequest(aIndex, QV_RESULT_CORRUPTED_IMAGE);
      aCompleted = true;
      return false;
    default:
      // As good as lost: a later packet or the time-out asks for it again.
      return false;
  }
}

bool DataReceiver::ReceivePacket(uint32_t aIndex, DataReceiverRequest& aRequest, const DataPacket& aPacket) {
  // Every packet this receiver asks for lies behind its place in the image: a resend at or ahead of it
  // answers nothing asked (forged, or meant for another host) and would take the place of the device's
  // own packet, which then came as a duplicate. A receiver that asks for nothing takes resends as late
  // packets: in a multicast group they answer another host's requests.
  if ((aPacket.mHeader.Flags & DATA_FLAG_RESEND) != 0 && aRequest.mRetryList.IsAsking() &&
      aPacket.mHeader.PacketID >= aRequest.mPacketId) {
    SharedIncrement(aRequest.mSharedMemory->UnexpectedResendCount);
    return false;
  }
  bool lCompleted = false;
  if (!CheckGeometry(aIndex, aRequest, aPacket, lCompleted)) return lCompleted;
  aRequest.mPacketTimeout.Start(Now());
  const uint32_t lPacketId = aPacket.mHeader.PacketID;
  if (lPacketId < aRequest.mPacketId) return ReceiveRetryPacket(aIndex, aRequest, aPacket);

  if (lPacketId > aRequest.mPacketId) {
    const DataReceiverSetting& lSetting = aRequest.mSetting;
    SharedAdd(aRequest.mSharedMemory->LostPacketCount, lPacketId - aRequest.mPacketId);
    // Without gap resends the gap is kept all the same: its packets may only come out of order.
    const uint32_t lFirstMissing = aRequest.GetFirstMissingId();
    RetryList& lList = aRequest.mRetryList;
    const bool lKept = lSetting.mResendOnGap ? lList.AddRetries(aRequest.mPacketId, lPacketId - 1)
                                             : lList.AddMissing(aRequest.mPacketId, lPacketId - 1);
    // A list that overflowed forgot every id: the image cannot be made whole any more, which only
    // missing packets let through may leave unsaid.
    if (!lKept && (lSetting.mResendOnGap || !lSetting.mIgnoreMissingPackets)) {
      aRequest.mPacketId = lFirstMissing;  // keep what was delivered
      CompleteRequest(aIndex, QV_RESULT_MISSING_PACKETS);
      return true;
    }
  }

  aRequest.mPacketId = lPacketId + 1;
  QvResult lResult;
  const bool lMore = aRequest.CopyPacket(aPacket, lResult);
  Placed(aRequest);
  if (lMore) return EndAtBufferEnd(aIndex, aRequest);
  // A packet that reaches past the buffer, alone, may be a stray one of another geometry: what of it
  // fits is kept, and the image's next packets tell whether it goes on beyond the buffer.
  if (lResult == QV_RESULT_BUFFER_TOO_SMALL && !aPacket.IsLast() && !IsBeyondShown(aRequest, lPacketId)) {
    aRequest.mBeyondId = lPacketId;
    return false;
  }
  if (lResult != QV_RESULT_OK) {
    CompleteRequest(aIndex, lResult);
    return true;
  }
  return Finish(aIndex, aRequest, true);
}

bool DataReceiver::Finish(uint32_t aIndex, DataReceiverRequest& aRequest, bool aEnd) {
  RetryList& lList = aRequest.mRetryList;
  if (aRequest.IsSizeKnown()) {
    // Ids asked for or kept before the last packet told where the image ends: they name no packet.
    const uint32_t lBeyond = lList.RemoveFrom(aRequest.mEndPacketId + 1);
    if (lBeyond != 0) SharedAdd(aRequest.mSharedMemory->LostPacketCount, 0u - lBeyond);
  }
  const bool lHolesLetThrough = aEnd && !aRequest.Asks() && aRequest.mSetting.mIgnoreMissingPackets;
  if (lList.IsEmpty() || lHolesLetThrough) {
    CompleteRequest(aIndex, QV_RESULT_OK);
    return true;
  }
  // The missing packets are still awaited: resent, or late.
  if (aRequest.mState != DataReceiverRequest::STATE_COMPLETING) aRequest.SetState_COMPLETING();
  return false;
}

bool DataReceiver::ReceiveRetryPacket(uint32_t aIndex, DataReceiverRequest& aRequest,
                                      const DataPacket& aPacket) {
  bool lCompleted = false;
  if (!CheckGeometry(aIndex, aRequest, aPacket, lCompleted)) return lCompleted;  // else stays awaited
  const uint32_t lFirstMissing = aRequest.GetFirstMissingId();
  const bool lResent = (aPacket.mHeader.Flags & DATA_FLAG_RESEND) != 0;
  RetryList& lList = aRequest.mRetryList;
  bool lAwaited = false;
  if (!lResent || !lList.IsAsking()) {
    // Late or out of order, not an answer: it fills its own place and says nothing of the others.
    lAwaited = lList.RemovePacket(aPacket.mHeader.PacketID);
  } else if (!lList.RemoveRetry(aPacket.mHeader.PacketID, lAwaited)) {
    // The list overflowed while re-queuing earlier resends: those packets are gone for good.
    aRequest.mPacketId = lFirstMissing;
    const DataReceiverSetting& lSetting = aRequest.mSetting;
    bool lResends = lSetting.mResendOnNextImage || lSetting.mResendOnGap || lSetting.mResendOnPacketTimeout;
    CompleteRequest(aIndex, lResends ? QV_RESULT_MISSING_PACKETS : QV_RESULT_OK);
    return true;
  }
  // The counters tell what the device sent again: a duplicate or a late original is no resend.
  if (!lAwaited) {
    if (lResent) SharedIncrement(aRequest.mSharedMemory->UnexpectedResendCount);
    return false;
  }
  QvResult lResult;
  aRequest.CopyPacket(aPacket, lResult);
  Placed(aRequest);
  if (lResent) SharedIncrement(aRequest.mSharedMemory->ExpectedResendCount);
  if (lResult != QV_RESULT_OK) {
    CompleteRequest(aIndex, lResult);
    return true;
  }
  // A packet beyond the buffer was set aside, and the missing ones up to the buffer's end have come.
  if (EndAtBufferEnd(aIndex, aRequest)) return true;
  if (aRequest.mState == DataReceiverRequest::STATE_COMPLETING)
    return Finish(aIndex, aRequest, aRequest.IsSizeKnown());
  return false;
}

bool DataReceiver::AddRetries(uint32_t aIndex, DataReceiverRequest& aRequest) {
  if (mPacketSize == 0) {
    CompleteRequest(aIndex, QV_RESULT_DEVICE_ERROR);
    return false;
  }
  if (!ListTail(aIndex, aRequest, true)) return false;
  aRequest.UpdateSharedMemory();
  return true;
}

bool DataReceiver::KeepTail(uint32_t aIndex, DataReceiverRequest& aRequest) {
  return ListTail(aIndex, aRequest, false);
}

bool DataReceiver::ListTail(uint32_t aIndex, DataReceiverRequest& aRequest, bool aAsk) {
  const uint32_t lFirst = aRequest.mPacketId;
  uint32_t lLast = aRequest.mDataCopier->GetLastPacketId();
  const bool lBufferBound = lLast <= kMaxPacketId;
  if (!lBufferBound) lLast = kMaxPacketId;
  if (lFirst > lLast) {
    // Every packet the buffer (or the packet ids) can hold has come, and none was the last: the image
    // goes on beyond it, and nothing left to wait for would ever complete it.
    CompleteRequest(aIndex, lBufferBound ? QV_RESULT_BUFFER_TOO_SMALL : QV_RESULT_MISSING_PACKETS);
    return false;
  }
  const uint32_t lFirstMissing = aRequest.GetFirstMissingId();
  SharedAdd(aRequest.mSharedMemory->LostPacketCount, lLast - lFirst + 1);
  aRequest.mPacketId = lLast + 1;
  RetryList& lList = aRequest.mRetryList;
  if (aAsk ? lList.AddRetries(lFirst, lLast) : lList.AddMissing(lFirst, lLast)) return true;
  // The list overflowed: what was delivered is kept, the rest cannot be made whole any more.
  aRequest.mPacketId = lFirstMissing;
  CompleteRequest(aIndex, aAsk ? QV_RESULT_MISSING_PACKETS : CutShortResult(aRequest));
  return false;
}

void DataReceiver::CountLostTail(DataReceiverRequest& aRequest) {
  uint32_t lFirst = aRequest.mPacketId;
  uint32_t lLast = aRequest.mDataCopier->GetLastPacketId();
  if (lLast > kMaxPacketId) lLast = kMaxPacketId;
  if (lFirst <= lLast) SharedAdd(aRequest.mSharedMemory->LostPacketCount, lLast - lFirst + 1);
}

QvResult DataReceiver::CutShortResult(const DataReceiverRequest& aRequest) const {
  // As a gap in the middle: tolerated only when missing packets are to be ignored.
  const DataReceiverSetting& lSetting = aRequest.mSetting;
  bool lFails = lSetting.mResendOnGap || lSetting.mResendOnPacketTimeout || !lSetting.mIgnoreMissingPackets;
  return lFails ? QV_RESULT_MISSING_PACKETS : QV_RESULT_OK;
}

// Completion.

void DataReceiver::CompleteRequest(uint32_t aIndex, QvResult aStatus) {
  DataReceiverRequest& lRequest = GetRequest(aIndex);
  if (aStatus == QV_RESULT_OK && lRequest.mState != DataReceiverRequest::STATE_WHOLE) {
    // A member of a synchronisation group that took its image whole before the group's other members
    // took it: one of them may still find its device past that image and name a newer one, which this
    // member then takes instead; reported now, the two would join two images, or one would wait for an
    // image its device sent before it was queued.
    switch (lRequest.mSyncContext.GetVerdict()) {
      case SyncContext::WAIT:
        lRequest.mState = DataReceiverRequest::STATE_WHOLE;
        return;
      case SyncContext::MOVED:
        WaitForGroupImage(lRequest);
        return;
      default:
        break;
    }
  }
  DriverSharedMemory& lRecord = *lRequest.mSharedMemory;
  uint32_t lSize;
  if (aStatus != QV_RESULT_OK) {
    lSize = lRequest.GetReceived();  // up to the first packet still in the resend list
    lRequest.mSyncContext.Invalidate();
  } else {
    DataCopier& lCopier = *lRequest.mDataCopier;
    lSize =
        lCopier.GetOutputSize() < lCopier.GetBufferSize() ? lCopier.GetOutputSize() : lCopier.GetBufferSize();
    // A whole image tells the stream's form, and where its numbering stands.
    if (lRequest.mImageType != DataReceiverRequest::TYPE_UNKNOWN) mStreamType = lRequest.mImageType;
    if (lRequest.IsSizeKnown()) mStreamMultiPacket = lRequest.mEndPacketId > 0;
    if (lRequest.mSyncContext.GetGroupId() == 0) mHistory.Complete(lRequest.mSyncContext.GetFrameId());
    lRequest.mSyncContext.Complete();
  }
  lRequest.mRetryList.Reset(RetryList::LIST_SIZE);
  SharedStore(lRecord.Size, lSize);
  SharedStore(lRecord.Status, aStatus);
  // From here on nothing updates the record: a request behind the head waits in this state to be
  // reported, the head leaves the queue in it.
  lRequest.SetState_COMPLETED();
  if (aIndex != 0) return;

  // The head and every completed request right behind it, in queue order.
  do {
    DataReceiverRequest& lHead = GetRequest(0);
    mRequestIndex = (mRequestIndex + 1) % REQUEST_QUEUE_SIZE;
    --mRequestCount;
    ++mHeadsLeft;
    if (!lHead.mReportedEarly) {
      Report(lHead.mContext, SharedLoad(lHead.mSharedMemory->Status), SharedLoad(lHead.mSharedMemory->Size));
    }
  } while (mRequestCount > 0 && GetRequest(0).mState == DataReceiverRequest::STATE_COMPLETED);
  ResetTimeoutHeld();
}

void DataReceiver::Report(void* aContext, QvResult aStatus, uint32_t aSize) {
  QV_ASSERT(mRequestManager != nullptr);
  if (mRequestManager != nullptr) mRequestManager->CompleteRequest(aContext, aStatus, aSize);
}

// Time-outs and the host's other calls.

void DataReceiver::VerifyTimeout() {
  QvGateLock lLock(mGate);
  VerifyTimeoutHeld();
}

void DataReceiver::VerifyTimeoutHeld() {
  if (mRequestCount > 0 && FollowVerdict(0) == Followed::KEPT) VerifyDeadlines();
}

void DataReceiver::VerifyDeadlines() {
  const int64_t lNow = Now();
  DataReceiverRequest& lRequest = GetRequest(0);
  const DataReceiverSetting& lSetting = lRequest.mSetting;
  if (lRequest.mState == DataReceiverRequest::STATE_WHOLE) {
    // The group's other members never took the image: it is whole all the same.
    if (lRequest.mRequestTimeout.IsExpired(lNow)) CompleteRequest(0, QV_RESULT_OK);
    return;
  }
  // The stream paused behind the reception.
  if (lRequest.mState != DataReceiverRequest::STATE_INIT && lRequest.mPacketTimeout.IsExpired(lNow))
    FollowHold(lRequest, HoldEvent::PAUSED);
  switch (lRequest.mState) {
    case DataReceiverRequest::STATE_INIT:
      if (lRequest.mFirstPacketTimeout.IsExpired(lNow)) {
        EndWaitingRequest();
        return;
      }
      break;
    case DataReceiverRequest::STATE_RECEIVING:
      if (lRequest.mPacketTimeout.IsExpired(lNow) && lSetting.mResendOnPacketTimeout) {
        lRequest.SetState_COMPLETING();
        if (!AddRetries(0, lRequest)) return;
        lRequest.mPacketTimeout.Start(lNow);
      } else if (lRequest.mPacketTimeout.IsExpired(lNow) && !lRequest.Asks()) {
        // Nothing is asked for and the stream has paused: the rest of the image (its last packet at
        // least) is not coming, and no later image will tell.
        CountLostTail(lRequest);
        CompleteRequest(0, CutShortResult(lRequest));
        return;
      }
      break;
    case DataReceiverRequest::STATE_COMPLETING:
      if (lRequest.mPacketTimeout.IsExpired(lNow) && (IsPassedBy(lRequest) || IsLeftBehind(lRequest, lNow))) {
        // The device did not send the image again in time; the receptions behind hold the images after
        // it, which would otherwise wait for this one's request time-out. A device that cannot send
        // again (its copy of the image gone) would hold the stream a whole request time-out per image.
        CompleteRequest(0, QV_RESULT_MISSING_PACKETS);
        return;
      }
      if (lRequest.mPacketTimeout.IsExpired(lNow) && !lRequest.Asks()) {
        // Nothing was asked for: the packets still missing are not coming.
        CompleteRequest(0, CutShortResult(lRequest));
        return;
      }
      if (lRequest.mPacketTimeout.IsExpired(lNow) && lSetting.mRepeatResendOnTimeout) {
        lRequest.mRetryList.ResendRequests();
        lRequest.mPacketTimeout.Start(lNow);
      }
      break;
    case DataReceiverRequest::STATE_WHOLE:
    case DataReceiverRequest::STATE_COMPLETED:
      break;
  }
  if (lRequest.mRequestTimeout.IsExpired(lNow)) {
    if (lRequest.mState == DataReceiverRequest::STATE_INIT) {
      EndWaitingRequest();
      return;
    }
    if (lRequest.mState == DataReceiverRequest::STATE_RECEIVING) CountLostTail(lRequest);
    // Without resends what is missing now stays missing: the frame has holes, as at its packet time-out.
    CompleteRequest(0, lRequest.Asks() ? QV_RESULT_TIMEOUT : CutShortResult(lRequest));
  }
}

void DataReceiver::EndWaitingRequest() {
  // While it waited, packets of images the channel had taken came, but none of a newer image: the
  // device has numbered its images afresh from behind its last ones (it started again). From now on
  // its images start receptions again.
  if (mHistory.HasIgnored()) mHistory.Forget();
  // The same for packets refused for their form: the device sends the other form now.
  if (mTypeRefused) ForgetStreamForm();
  CompleteRequest(0, QV_RESULT_TIMEOUT);
}

void DataReceiver::SendResendRequests() {
  QvGateLock lLock(mGate);
  SendResendRequestsHeld();
}

void DataReceiver::SendResendRequestsHeld() {
  // The hosts ask for the next batch after every packet they receive, on every channel: the group's
  // word reaches the head then too, so that one half's end ends its group's other half at once.
  if (mRequestCount > 0 && FollowVerdict(0) == Followed::KEPT) GetRequest(0).mRetryList.SendRequests();
}

void DataReceiver::VerifyTimeoutAndResendHeld() {
  if (mRequestCount == 0) return;
  const uint32_t lHeadsLeft = mHeadsLeft;
  if (FollowVerdict(0) == Followed::KEPT) VerifyDeadlines();
  if (mRequestCount == 0) return;
  // The group is asked again only of a new head, whose group may have spoken while it waited behind:
  // a head that stayed keeps the verdict it had a moment ago.
  if (mHeadsLeft != lHeadsLeft && FollowVerdict(0) != Followed::KEPT) return;
  GetRequest(0).mRetryList.SendRequests();
}

DataReceiver::Followed DataReceiver::FollowVerdict(uint32_t aIndex) {
  DataReceiverRequest& lRequest = GetRequest(aIndex);
  if (lRequest.mState == DataReceiverRequest::STATE_COMPLETED || lRequest.mSyncContext.GetGroupId() == 0)
    return Followed::KEPT;
  switch (lRequest.mSyncContext.GetVerdict()) {
    case SyncContext::DROPPED:
      // Another member failed: the group has dropped the image, and the request ends at once, even
      // when its device sends nothing more.
      CompleteRequest(aIndex, QV_RESULT_STATE_ERROR);
      return Followed::ENDED;
    case SyncContext::DONE:
      if (lRequest.mState != DataReceiverRequest::STATE_WHOLE) return Followed::KEPT;
      CompleteRequest(aIndex, QV_RESULT_OK);
      return Followed::ENDED;
    case SyncContext::MOVED:
      if (lRequest.mState != DataReceiverRequest::STATE_WHOLE) return Followed::KEPT;
      WaitForGroupImage(lRequest);
      return Followed::SENT_BACK;
    case SyncContext::WAIT:
      break;
  }
  return Followed::KEPT;
}

void DataReceiver::WaitForGroupImage(DataReceiverRequest& aRequest) {
  aRequest.DropImage();
  aRequest.mFirstPacketTimeout.Start(Now());
}

void DataReceiver::AbordPendingRequest() {
  QvGateLock lLock(mGate);
  while (mRequestCount > 0) CompleteRequest(0, QV_RESULT_ABORTED);
  mChallenged = nullptr;
  mHistory.Forget();
  ForgetStreamForm();
  mRestartCandidate = false;
}

void DataReceiver::EndForRestart() {
  QvGateLock lLock(mGate);
  DeviceRestartedHeld();
  while (mRequestCount > 0) CompleteRequest(0, QV_RESULT_DEVICE_RESET);
}

void DataReceiver::DeviceRestarted() {
  QvGateLock lLock(mGate);
  DeviceRestartedHeld();
}

bool DataReceiver::DeviceRestartedHeld() {
  // Those behind the head first: they wait for it, and the head then reports them in order.
  for (uint32_t i = mRequestCount; i-- > 1;) {
    if (GetRequest(i).IsUnderWay()) CompleteRequest(i, QV_RESULT_DEVICE_RESET);
  }
  const bool lHead = mRequestCount > 0 && GetRequest(0).IsUnderWay();
  if (lHead) CompleteRequest(0, QV_RESULT_DEVICE_RESET);
  mHistory.Forget();
  ForgetStreamForm();
  mRestartCandidate = false;
  return lHead;
}

void DataReceiver::AbortRequests(const std::function<bool(void* aContext)>& aMatch) {
  QvGateLock lLock(mGate);
  for (bool lFound = true; lFound;) {
    lFound = false;
    const bool lHead = mRequestCount > 0 && aMatch(GetRequest(0).mContext);
    // Behind the head first: the head's end below moves the queue. A report may queue a request, which
    // comes behind these and is looked at in the next pass.
    const uint32_t lCount = mRequestCount;
    for (uint32_t i = 1; i < lCount; ++i) {
      DataReceiverRequest& lRequest = GetRequest(i);
      if (lRequest.mReportedEarly || !aMatch(lRequest.mContext)) continue;
      lFound = true;
      // One that ended already waits for its turn with its own result: it is reported with that.
      if (lRequest.mState != DataReceiverRequest::STATE_COMPLETED) CompleteRequest(i, QV_RESULT_ABORTED);
      lRequest.mReportedEarly = true;
      Report(lRequest.mContext, SharedLoad(lRequest.mSharedMemory->Status),
             SharedLoad(lRequest.mSharedMemory->Size));
    }
    if (lHead) {
      lFound = true;
      CompleteRequest(0, QV_RESULT_ABORTED);
    }
  }
}

void DataReceiver::ResetTimeout() {
  QvGateLock lLock(mGate);
  ResetTimeoutHeld();
}

void DataReceiver::ResetTimeoutHeld() {
  const int64_t lNow = Now();
  for (uint32_t i = 0; i < mRequestCount; ++i) {
    DataReceiverRequest& lRequest = GetRequest(i);
    lRequest.mFirstPacketTimeout.Start(lNow);
    lRequest.mPacketTimeout.Start(lNow);
    lRequest.mRequestTimeout.Start(lNow);
  }
}

bool DataReceiver::IsRequestPending() {
  QvGateLock lLock(mGate);
  return mRequestCount > 0;
}

bool DataReceiver::IsRequestQueueFull() {
  QvGateLock lLock(mGate);
  return mRequestCount == REQUEST_QUEUE_SIZE;
}

uint32_t DataReceiver::GetNextTimeout(uint32_t aIndex) {
  QvGateLock lLock(mGate);
  return GetNextTimeoutHeld(aIndex);
}

uint32_t DataReceiver::GetNextTimeoutHeld(uint32_t aIndex) const {
  return aIndex < mRequestCount
             ? mRequests[(aIndex + mRequestIndex) % REQUEST_QUEUE_SIZE].GetRemainingTime(Now())
             : 1000;
}

int64_t DataReceiver::Now() const { return mBatchNow != 0 ? mBatchNow : qvp::Now100ns(); }

// Batches.

DataReceiver::Batch::Batch(DataReceiver& aReceiver)
    : mReceiver(aReceiver), mLock(aReceiver.mGate), mOuterNow(aReceiver.mBatchNow) {
  // A batch inside another keeps the outer one's reading. A clock at 0 reads again each time, which
  // only costs.
  if (mOuterNow == 0) mReceiver.mBatchNow = qvp::Now100ns();
}

DataReceiver::Batch::~Batch() { mReceiver.mBatchNow = mOuterNow; }

uint32_t DataReceiver::GetReceived() {
  QvGateLock lLock(mGate);
  return mRequestCount > 0 ? GetRequest(0).GetReceived() : 0;
}

int32_t DataReceiver::ComputeRemainingTransferTime() {
  QvGateLock lLock(mGate);
  if (mRequestCount == 0) return -1;
  DataReceiverRequest& lHead = GetRequest(0);
  if (!lHead.mRetryList.IsEmpty()) return int32_t(ComputePacketTime());
  uint64_t lDone = uint64_t(lHead.mPacketId) * mPacketSize;
  uint32_t lInput = lHead.mDataCopier->GetInputSize();
  return int32_t(ComputeTransfertTime(lDone < lInput ? uint32_t(lInput - lDone) : 0));
}
