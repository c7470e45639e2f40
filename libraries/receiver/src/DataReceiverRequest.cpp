// The receive request: the copy of one data packet with its trailer, progress in the shared-memory
// record, and the request's deadlines.
#include "DataReceiverRequest.h"

#include <qvp/clock.h>

#include "QvResult.h"

namespace {

// A host acting as a device pads the image bytes of a last packet to a multiple of this before the
// trailer.
constexpr uint32_t kTrailerPadding = 32;

// The data bytes a packet announces, trailer included: from the header on every packet of a trailer
// image and on the last packet of a plain one; the stream's packet size otherwise (a type the device
// never sends is taken as one full packet).
uint32_t AnnouncedSize(const DataHeader& aHeader, uint32_t aPacketSize) {
  bool lLast = (aHeader.Flags & DATA_FLAG_LAST) != 0;
  if (aHeader.Type == DATA_TYPE_TRAILER || (aHeader.Type == DATA_TYPE_PLAIN && lLast))
    return aHeader.DataSize;
  return aPacketSize;
}

// Where the trailer of a last packet of aSize announced bytes (trailer included) begins. A host acting as
// a device pads the image bytes of the last packet to a multiple of 32 before the trailer and leaves the
// padding out of the data size: the trailer is taken from behind the padding when the datagram has
// exactly that shape.
uint32_t TrailerOffset(const DataPacket& aPacket, uint32_t aSize) {
  const uint32_t lImageBytes = aSize - ImageTrailer::SIZE;
  const uint32_t lPadding = (kTrailerPadding - lImageBytes % kTrailerPadding) % kTrailerPadding;
  return aPacket.mPayloadSize == lImageBytes + lPadding + ImageTrailer::SIZE ? lImageBytes + lPadding
                                                                             : lImageBytes;
}

}  // namespace

DataReceiverRequest::DataReceiverRequest(SyncGroupTable* aGroups, SyncHistory* aHistory)
    : mContext(nullptr),
      mNextImageId(0),
      mPacketId(0),
      mSizeKnown(false),
      mEndPacketId(0),
      mPacketsTaken(0),
      mImageType(TYPE_UNKNOWN),
      mPacketSizeBefore(0),
      mMisfits(0),
      mBeyondId(NO_PACKET),
      mState(STATE_COMPLETED),
      mSyncContext(aGroups, aHistory),
      mSharedMemory(&mOwnSharedMemory),
      mOwnSharedMemory{},
      mDataCopier(&mDataCopierDirect),
      mDataCopierByte(&mSetting),
      mDataCopierDirect(&mSetting) {}

void DataReceiverRequest::SetSetting(const DataReceiverSetting& aSetting) {
  mSetting = aSetting;
  mSyncContext.SetId(mSetting.mSyncGroupId, mSetting.mSyncSlotId, mSetting.mSyncMemberCount);
}

bool DataReceiverRequest::ResetDataCopier() {
  if (mDataCopierDirect.Reset()) {
    mDataCopier = &mDataCopierDirect;
    return true;
  }
  if (mDataCopierByte.Reset()) {
    mDataCopier = &mDataCopierByte;
    return true;
  }
  mSetting.mSequenceLength = 0;
  mDataCopier = &mDataCopierDirect;
  return false;
}

void DataReceiverRequest::SetState_INIT() {
  mFirstPacketTimeout.Start();
  mRequestTimeout.Start();
  ForgetImage();
}

void DataReceiverRequest::ForgetImage() {
  mNextImageId = 0;
  mPacketId = 0;
  mSizeKnown = false;
  mEndPacketId = 0;
  mPacketsTaken = 0;
  mImageType = TYPE_UNKNOWN;
  mMisfits = 0;
  mBeyondId = NO_PACKET;
  mRetryList.Reset(mSetting.mRetryListSize);
  mState = STATE_INIT;
}

bool DataReceiverRequest::IsTentative() const {
  return (mState == STATE_RECEIVING || mState == STATE_COMPLETING) && mPacketsTaken == 1 &&
         mSyncContext.GetGroupId() == 0;
}

void DataReceiverRequest::Restart() {
  mSyncContext.Invalidate();
  DropImage();
}

void DataReceiverRequest::DropImage() {
  mDataCopier->Restart();
  ForgetImage();
  SharedClear(*mSharedMemory);
  SharedStore(mSharedMemory->Status, QV_RESULT_OPERATION_PENDING);
}

void DataReceiverRequest::SetState_COMPLETING() {
  mNextImageId = 0;
  mState = STATE_COMPLETING;
}

void DataReceiverRequest::SetState_COMPLETED() {
  mNextImageId = 0;
  mState = STATE_COMPLETED;
}

DataReceiverRequest::PacketFit DataReceiverRequest::CheckPacket(const DataPacket& aPacket) const {
  const DataHeader& lHeader = aPacket.mHeader;
  const uint32_t lPacketSize = mDataCopier->GetPacketSize();
  const uint32_t lSize = AnnouncedSize(lHeader, lPacketSize);
  const bool lLast = aPacket.IsLast();
  if (lSize > aPacket.mPayloadSize || (lSize == 0 && !lLast)) return PACKET_UNREADABLE;
  // An image is sent with trailer or without: a packet of the other form is no packet of it (a plain
  // last packet would end a trailer image short).
  const bool lKnownType = lHeader.Type == DATA_TYPE_PLAIN || lHeader.Type == DATA_TYPE_TRAILER;
  if (lKnownType && mImageType != TYPE_UNKNOWN && lHeader.Type != mImageType) return PACKET_UNREADABLE;
  if (lLast) {
    if (lHeader.Type != DATA_TYPE_TRAILER) return lSize > lPacketSize ? PACKET_MISFIT : PACKET_FITS;
    // A last packet without room for its trailer, or whose trailer is none, is not the device's.
    if (lSize < ImageTrailer::SIZE ||
        !ImageTrailer::Decode(aPacket.mPayload + TrailerOffset(aPacket, lSize)).IsCheckValid())
      return PACKET_MISFIT;
    return lSize - ImageTrailer::SIZE > lPacketSize ? PACKET_MISFIT : PACKET_FITS;
  }
  // A trailer image's packet announces its size; a plain one carries it.
  const uint32_t lCarried = lHeader.Type == DATA_TYPE_TRAILER ? lSize : aPacket.mPayloadSize;
  if (lCarried < lPacketSize) return PACKET_UNREADABLE;
  return lCarried > lPacketSize ? PACKET_MISFIT : PACKET_FITS;
}

bool DataReceiverRequest::CopyPacket(const DataPacket& aPacket, QvResult& aResult) {
  AssertValid();
  QV_ASSERT(CheckPacket(aPacket) == PACKET_FITS);
  const DataHeader& lHeader = aPacket.mHeader;
  aResult = QV_RESULT_OK;
  const uint32_t lOffset = uint32_t(lHeader.PacketID) * mDataCopier->GetPacketSize();  // both 16-bit
  uint32_t lSize = AnnouncedSize(lHeader, mDataCopier->GetPacketSize());
  if (lSize > aPacket.mPayloadSize) return true;  // never read past the datagram
  const bool lLastPacket = aPacket.IsLast();
  if (mImageType == TYPE_UNKNOWN && (lHeader.Type == DATA_TYPE_PLAIN || lHeader.Type == DATA_TYPE_TRAILER))
    mImageType = lHeader.Type;

  if (lLastPacket && lHeader.Type == DATA_TYPE_PLAIN) SharedStore(mSharedMemory->ImageID, lHeader.ImageID);
  if (lLastPacket && lHeader.Type == DATA_TYPE_TRAILER && lSize < ImageTrailer::SIZE) {
    aResult = QV_RESULT_CORRUPTED_IMAGE;  // CheckPacket refuses it: never read a trailer that is not there
    return false;
  }
  if (lLastPacket && lHeader.Type == DATA_TYPE_TRAILER) {
    // CheckPacket saw room for a trailer with its check pattern.
    const ImageTrailer lTrailer = ImageTrailer::Decode(aPacket.mPayload + TrailerOffset(aPacket, lSize));
    lSize -= ImageTrailer::SIZE;
    SharedStore(mSharedMemory->ImageStatus, lTrailer.ImageStatus);
    SharedStore(mSharedMemory->SubChannelID, lTrailer.SubChannelID);
    SharedStore(mSharedMemory->Timestamp, lTrailer.Timestamp);
    SharedStore(mSharedMemory->ImageID, lTrailer.ImageID);
    if (!mSetting.mBadImagePassthrough && (lTrailer.ImageStatus & ImageTrailer::IMAGE_STATUS_ERRORS) != 0) {
      aResult = QV_RESULT_IMAGE_ERROR;
    }
  }

  bool lLast = lLastPacket;
  // The image goes on past the end of the buffer: no more of it can be taken, and what the buffer
  // holds is not the image. (offset + size stays below 2^32: both parts of the offset and the size are
  // 16-bit values.)
  bool lBeyond;
  if (lLastPacket) {
    mDataCopier->SetInputSize(lOffset + lSize);
    mState = STATE_COMPLETING;
    mSizeKnown = true;
    mEndPacketId = lHeader.PacketID;
    lBeyond = mDataCopier->GetOutputSize() > mDataCopier->GetBufferSize();
  } else {
    lBeyond = !mSizeKnown && mDataCopier->ComputeOutputSize(lOffset + lSize) > mDataCopier->GetBufferSize();
  }
  if (lBeyond) {
    if (aResult == QV_RESULT_OK) aResult = QV_RESULT_BUFFER_TOO_SMALL;
    lLast = true;
  }
  if (lSize != 0 && mDataCopier->CopyPacket(aPacket.mPayload, lSize, lOffset) &&
      lHeader.Type == DATA_TYPE_PLAIN) {
    lLast = true;
  }
  return !lLast;
}

void DataReceiverRequest::UpdateSharedMemory() {
  AssertValid();
  switch (mState) {
    case STATE_INIT:
      SharedStore(mSharedMemory->Size, 0);
      break;
    case STATE_RECEIVING:
    case STATE_COMPLETING:
    case STATE_WHOLE:
      SharedStore(mSharedMemory->Size, GetReceived());
      break;
    case STATE_COMPLETED:
      return;
  }
  SharedStore(mSharedMemory->Status, QV_RESULT_OPERATION_PENDING);
}

uint32_t DataReceiverRequest::GetFirstMissingId() const {
  return mRetryList.IsEmpty() ? mPacketId : mRetryList.GetFirstPacketId();
}

uint32_t DataReceiverRequest::GetReceived() const {
  uint64_t lInput = uint64_t(GetFirstMissingId()) * mDataCopier->GetPacketSize();
  uint32_t lOutput = lInput > mDataCopier->GetInputSize() ? mDataCopier->GetOutputSize()
                                                          : mDataCopier->ComputeOutputSize(uint32_t(lInput));
  uint32_t lBufferSize = mDataCopier->GetBufferSize();
  return lOutput < lBufferSize ? lOutput : lBufferSize;
}

uint32_t DataReceiverRequest::GetRemainingTime() const { return GetRemainingTime(qvp::Now100ns()); }

uint32_t DataReceiverRequest::GetRemainingTime(int64_t aNow) const {
  uint32_t lRemaining = 1000;
  switch (mState) {
    case STATE_INIT:
      lRemaining = mFirstPacketTimeout.GetRemaining_ms(aNow);
      break;
    case STATE_RECEIVING:
    case STATE_COMPLETING:
      lRemaining = mPacketTimeout.GetRemaining_ms(aNow);
      break;
    case STATE_WHOLE:
    case STATE_COMPLETED:
      break;
  }
  uint32_t lRequest = mRequestTimeout.GetRemaining_ms(aNow);
  return lRemaining < lRequest ? lRemaining : lRequest;
}

void DataReceiverRequest::AssertValid() const {
  QV_ASSERT(mDataCopier != nullptr && mSharedMemory != nullptr);
  switch (mState) {
    case STATE_INIT:
      QV_ASSERT(mNextImageId == 0 && mPacketId == 0);
      break;
    case STATE_RECEIVING:
      // A trailer image's packet that fills the buffer without being the last one may leave the next
      // expected id one past the last id the buffer can hold.
      QV_ASSERT(mDataCopier->GetPacketSize() != 0 && mNextImageId == 0);
      QV_ASSERT(mPacketId <= uint64_t(mDataCopier->GetLastPacketId()) + 1);
      break;
    case STATE_COMPLETING:
    case STATE_WHOLE:
      QV_ASSERT(mDataCopier->GetPacketSize() != 0);
      break;
    case STATE_COMPLETED:
      QV_ASSERT(mNextImageId == 0);
      break;
  }
}
