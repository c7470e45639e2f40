// The per-request receive settings record: option bits, synchronisation ids, resend list size and the
// byte-sequence program. The drivers read the same 272 bytes, so the layout is fixed byte for byte.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>

struct QV_INTERNAL DataReceiverSetting {
  static constexpr uint32_t SIZE = 272;
  static constexpr uint32_t SEQUENCE_MAX = 32;

  // One entry of the byte-sequence program; only the low 8 bits of the operation are read.
  struct Operation {
    uint32_t mOperation;
    uint32_t mCount;
  };

  // Word 0 (bit-fields are allocated from the least significant bit on this target; checked below).
  uint32_t mBadImagePassthrough : 1;
  uint32_t mIgnoreMissingPackets : 1;
  uint32_t mResendOnNextImage : 1;
  uint32_t mResendOnGap : 1;
  uint32_t mResendOnPacketTimeout : 1;
  uint32_t mRepeatResendOnTimeout : 1;
  uint32_t mReserved0 : 14;
  uint32_t mSyncSlotId : 4;
  uint32_t mReserved1 : 8;
  // Word 1.
  uint32_t mSyncGroupId : 4;
  // How many requests make up one image of the group's slot (the halves of a paired grab: 2), 0 when
  // not known. A member that has its image whole waits while fewer have been queued: the others, queued
  // a moment later, may still find their devices past that image.
  uint32_t mSyncMemberCount : 4;
  uint32_t mReserved2 : 24;
  // Words 2 to 67.
  uint32_t mRetryListSize;
  uint32_t mSequenceLength;
  Operation mSequence[SEQUENCE_MAX];

  // A new record: the defaults over a record whose other fields are zero.
  constexpr DataReceiverSetting()
      : mBadImagePassthrough(0),
        mIgnoreMissingPackets(0),
        mResendOnNextImage(0),
        mResendOnGap(0),
        mResendOnPacketTimeout(0),
        mRepeatResendOnTimeout(0),
        mReserved0(0),
        mSyncSlotId(0),
        mReserved1(0),
        mSyncGroupId(0),
        mSyncMemberCount(0),
        mReserved2(0),
        mRetryListSize(0),
        mSequenceLength(0),
        mSequence{} {
    SetDefault();
  }

  // Writes the defaults; keeps the slot id, word 0 bits 24-31, word 1 bits 4-31 (the member count
  // among them) and the program.
  constexpr void SetDefault() {
    mBadImagePassthrough = 0;
    mIgnoreMissingPackets = 0;
    mResendOnNextImage = 1;
    mResendOnGap = 1;
    mResendOnPacketTimeout = 1;
    mRepeatResendOnTimeout = 1;
    mReserved0 = 0;
    mSyncGroupId = 0;
    mRetryListSize = 512;
    mSequenceLength = 0;
  }

  // The two option words as 32-bit values.
  uint32_t GetWord0() const;
  uint32_t GetWord1() const;
  void SetWord0(uint32_t aWord);
  void SetWord1(uint32_t aWord);

  // The 272 little-endian bytes of the record.
  void Encode(uint8_t* aOut) const;
  // Refuses (false, record untouched) any length other than 272.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

static_assert(sizeof(DataReceiverSetting) == DataReceiverSetting::SIZE);
static_assert(offsetof(DataReceiverSetting, mRetryListSize) == 8);
static_assert(offsetof(DataReceiverSetting, mSequenceLength) == 12);
static_assert(offsetof(DataReceiverSetting, mSequence) == 16);
static_assert(sizeof(DataReceiverSetting::Operation) == 8);
