// The receive settings record: its option words and its little-endian byte form.
#include "DataReceiverSetting.h"

#include <bit>

#include "LittleEndian.h"

namespace {

struct Words {
  uint32_t mWord[68];
};

[[maybe_unused]] constexpr Words Layout(uint32_t aSlot, uint32_t aGroup, uint32_t aReserved1,
                                        uint32_t aMembers = 0) {
  DataReceiverSetting lSetting;
  lSetting.mBadImagePassthrough = 1;
  lSetting.mSyncSlotId = aSlot;
  lSetting.mReserved1 = aReserved1;
  lSetting.mSyncGroupId = aGroup;
  lSetting.mSyncMemberCount = aMembers;
  return std::bit_cast<Words>(lSetting);
}

// The drivers read the record as it lies in memory: the bit-fields must sit where the table puts them.
static_assert(std::endian::native == std::endian::little);
// Clang before 15 cannot bit_cast bit-fields at compile time (the fuzzing build); the tests compare the
// record's bytes with its encoding at run time as well.
#if !defined(__clang__) || __clang_major__ >= 15
static_assert(Layout(0xA, 0x5, 0x81).mWord[0] == 0x81A0003D);
static_assert(Layout(0xA, 0x5, 0).mWord[1] == 0x5);
static_assert(Layout(0xA, 0x5, 0, 2).mWord[1] == 0x25);
static_assert(Layout(0, 0, 0).mWord[2] == 512);
#endif

}  // namespace

uint32_t DataReceiverSetting::GetWord0() const {
  return uint32_t(mBadImagePassthrough) | (uint32_t(mIgnoreMissingPackets) << 1) |
         (uint32_t(mResendOnNextImage) << 2) | (uint32_t(mResendOnGap) << 3) |
         (uint32_t(mResendOnPacketTimeout) << 4) | (uint32_t(mRepeatResendOnTimeout) << 5) |
         (uint32_t(mReserved0) << 6) | (uint32_t(mSyncSlotId) << 20) | (uint32_t(mReserved1) << 24);
}

uint32_t DataReceiverSetting::GetWord1() const {
  return uint32_t(mSyncGroupId) | (uint32_t(mSyncMemberCount) << 4) | (uint32_t(mReserved2) << 8);
}

void DataReceiverSetting::SetWord0(uint32_t aWord) {
  mBadImagePassthrough = aWord & 1;
  mIgnoreMissingPackets = (aWord >> 1) & 1;
  mResendOnNextImage = (aWord >> 2) & 1;
  mResendOnGap = (aWord >> 3) & 1;
  mResendOnPacketTimeout = (aWord >> 4) & 1;
  mRepeatResendOnTimeout = (aWord >> 5) & 1;
  mReserved0 = (aWord >> 6) & 0x3FFF;
  mSyncSlotId = (aWord >> 20) & 0xF;
  mReserved1 = aWord >> 24;
}

void DataReceiverSetting::SetWord1(uint32_t aWord) {
  mSyncGroupId = aWord & 0xF;
  mSyncMemberCount = (aWord >> 4) & 0xF;
  mReserved2 = aWord >> 8;
}

void DataReceiverSetting::Encode(uint8_t* aOut) const {
  PutLE32(aOut, GetWord0());
  PutLE32(aOut + 4, GetWord1());
  PutLE32(aOut + 8, mRetryListSize);
  PutLE32(aOut + 12, mSequenceLength);
  for (uint32_t i = 0; i < SEQUENCE_MAX; ++i) {
    PutLE32(aOut + 16 + 8 * i, mSequence[i].mOperation);
    PutLE32(aOut + 20 + 8 * i, mSequence[i].mCount);
  }
}

bool DataReceiverSetting::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength != SIZE) return false;
  SetWord0(GetLE32(aIn));
  SetWord1(GetLE32(aIn + 4));
  mRetryListSize = GetLE32(aIn + 8);
  mSequenceLength = GetLE32(aIn + 12);
  for (uint32_t i = 0; i < SEQUENCE_MAX; ++i) {
    mSequence[i].mOperation = GetLE32(aIn + 16 + 8 * i);
    mSequence[i].mCount = GetLE32(aIn + 20 + 8 * i);
  }
  return true;
}
