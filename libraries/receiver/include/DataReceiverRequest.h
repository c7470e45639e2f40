// One receive request of the engine: an order to receive one image into a caller buffer, with its
// state, time-outs, resend list, packet copier and the shared-memory record it reports into.
#pragma once

#include <cstdint>

#include "DataCopier.h"
#include "DataPacket.h"
#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "QvTypes.h"
#include "RetryList.h"
#include "SyncContext.h"
#include "Timeout.h"

// A data header's fields as host values, each at its own alignment. The engine reads them one by one
// right after the datagram came: the image id, read across the two pieces in which a copy of the packed
// 10-byte header is stored, would wait for both to reach the cache on every datagram.
struct DataHeader {
  uint8_t Type;
  uint8_t Flags;
  uint16_t PacketID;
  uint16_t DataSize;
  uint32_t ImageID;

  static DataHeader Decode(const uint8_t* aIn) {
    return {aIn[0], aIn[1], GetLE16(aIn + 2), GetLE16(aIn + 4), GetLE32(aIn + 6)};
  }
  void Encode(uint8_t* aOut) const { Hdr_Data{Type, Flags, PacketID, DataSize, ImageID}.Encode(aOut); }
};

// A received datagram of at least Hdr_Data::SIZE bytes: its header decoded, and its payload.
struct DataPacket {
  DataPacket(const uint8_t* aBytes, uint32_t aSize)
      : mHeader(DataHeader::Decode(aBytes)),
        mPayload(aBytes + Hdr_Data::SIZE),
        mPayloadSize(aSize - Hdr_Data::SIZE) {}

  // Payload bytes as the stream's packet size: a 16-bit value.
  uint16_t GetPacketSize() const { return uint16_t(mPayloadSize); }
  // The last packet of its image (a packet of a type the device never sends is never the last).
  bool IsLast() const {
    return (mHeader.Type == DATA_TYPE_PLAIN || mHeader.Type == DATA_TYPE_TRAILER) &&
           (mHeader.Flags & DATA_FLAG_LAST) != 0;
  }

  DataHeader mHeader;
  const uint8_t* mPayload;
  uint32_t mPayloadSize;  // what the datagram really holds behind the header
};

class DataReceiverRequest {
 public:
  enum State : uint32_t {
    STATE_INIT = 0,        // waits for the first packet of its image
    STATE_RECEIVING = 1,   // the image is arriving
    STATE_COMPLETING = 2,  // last packet seen or next image begun: only resends are awaited
    STATE_COMPLETED = 3,   // ended; reported once it reaches the head of the queue (or not queued)
    // The image is whole, and the request, a member of a synchronisation group, waits until the group's
    // other members have taken it too.
    STATE_WHOLE = 4,
  };

  // How a packet of the request's image fits the reception's geometry.
  enum PacketFit : uint32_t {
    PACKET_FITS = 0,
    PACKET_UNREADABLE = 1,  // carries less than it must: as good as lost, asked for again
    PACKET_MISFIT = 2,      // cut for another geometry, or a last packet whose trailer is none
  };

  // aGroups: the synchronisation groups of a driver engine, or none; aHistory: the images the
  // channel's receptions have taken, or none.
  explicit DataReceiverRequest(SyncGroupTable* aGroups = nullptr, SyncHistory* aHistory = nullptr);
  DataReceiverRequest(const DataReceiverRequest&) = delete;
  DataReceiverRequest& operator=(const DataReceiverRequest&) = delete;

  // Copies the setting and gives the synchronisation context its group and slot.
  void SetSetting(const DataReceiverSetting& aSetting);
  const DataReceiverSetting& GetSetting() const { return mSetting; }
  // Chooses the copier for the stored setting; false when its program was refused (the setting then
  // has no program and the direct copier is used).
  bool ResetDataCopier();

  // Starts the first-packet and request time-outs and empties the resend list.
  void SetState_INIT();
  void SetState_COMPLETING();
  void SetState_COMPLETED();
  State GetState() const { return mState; }
  // Its image begun and not yet ended.
  bool IsUnderWay() const {
    return mState == STATE_RECEIVING || mState == STATE_COMPLETING || mState == STATE_WHOLE;
  }

  // Every packet but the last carries exactly the reception's packet size, the last one at most that
  // many image bytes (and a trailer image's last one a trailer with its check pattern). A packet that
  // claims more than the datagram holds, or less than a packet other than the last must carry, is never
  // copied: it counts as lost. One that carries more than the packet size was cut for another geometry:
  // its bytes do not belong where the reception would put them.
  PacketFit CheckPacket(const DataPacket& aPacket) const;
  // Copies a fitting packet's payload (the trailer goes to the record). aResult: 0, or the image's error
  // (QV_RESULT_IMAGE_ERROR, QV_RESULT_CORRUPTED_IMAGE), or QV_RESULT_BUFFER_TOO_SMALL when the image
  // goes on past the end of the buffer. True while more packets are to come.
  bool CopyPacket(const DataPacket& aPacket, QvResult& aResult);
  // Whether the image's last packet has come, which tells the image's size.
  bool IsSizeKnown() const { return mSizeKnown; }
  // Whether the setting asks the device for any resend.
  bool Asks() const {
    return mSetting.mResendOnGap || mSetting.mResendOnNextImage || mSetting.mResendOnPacketTimeout;
  }
  // A reception of one packet so far, without a synchronisation group: that packet may be a stray one
  // (late, spoofed, corrupt), and another image's packet may take its place.
  bool IsTentative() const;
  // Back to waiting for an image, as queued, without restarting the time-outs: what the packets so far
  // left in the record is cleared.
  void Restart();
  // The same, the synchronisation context kept: its group takes another image than the one begun.
  void DropImage();
  // Forgets the image taken so far (its ids, size, form and resend list): back to STATE_INIT.
  void ForgetImage();

  // Publishes the progress in the record: bytes delivered so far, status pending.
  void UpdateSharedMemory();
  // Image bytes delivered contiguously from the start of the image.
  uint32_t GetReceived() const;
  // The first packet not delivered: the smallest id in the resend list, else the next expected one.
  uint32_t GetFirstMissingId() const;
  // Milliseconds to the request's next deadline (at the clock's reading aNow).
  uint32_t GetRemainingTime() const;
  uint32_t GetRemainingTime(int64_t aNow) const;

  DriverSharedMemory& GetSharedMemory() { return *mSharedMemory; }
  void AssertValid() const;

 private:
  friend class DataReceiver;

  void* mContext;
  // Reported ahead of its turn (DataReceiver::AbortRequests): it leaves the queue unreported, without
  // its record or context being looked at again.
  bool mReportedEarly = false;
  uint32_t mNextImageId;
  // Next expected packet id. Wider than the 16-bit ids: after packet 0xFFFF the next one is 0x10000.
  uint32_t mPacketId;
  bool mSizeKnown;         // the last packet has come
  uint32_t mEndPacketId;   // the last packet's id, once it has come
  uint32_t mPacketsTaken;  // packets placed into the buffer
  static constexpr uint8_t TYPE_UNKNOWN = 0xFF;
  uint8_t mImageType;  // plain or trailer, from the first such packet placed
  // The channel's packet size before this reception started: restored when a tentative reception gives
  // its image up.
  uint32_t mPacketSizeBefore;
  // What one datagram alone cannot decide, set aside until the image's own packets do: packets of the
  // image that disagree with its geometry, and the id of a packet beyond the buffer (NO_PACKET: none).
  static constexpr uint32_t NO_PACKET = 0xFFFFFFFF;
  uint32_t mMisfits;
  uint32_t mBeyondId;
  RetryList mRetryList;
  State mState;
  SyncContext mSyncContext;
  DriverSharedMemory* mSharedMemory;
  DriverSharedMemory mOwnSharedMemory;
  DataCopier* mDataCopier;
  DataCopierByte mDataCopierByte;
  DataCopierDirect mDataCopierDirect;
  Timeout mFirstPacketTimeout;
  Timeout mPacketTimeout;
  Timeout mRequestTimeout;
  DataReceiverSetting mSetting;
};
