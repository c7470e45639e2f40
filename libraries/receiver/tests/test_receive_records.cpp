// The receive settings record and the shared-memory record: byte layout, defaults, refusal of input of
// the wrong length.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DataReceiverSetting.h"
#include "DriverSharedMemory.h"
#include "LittleEndian.h"

namespace {

// Encode gets a bare pointer and no length, so the buffer is sized to SIZE before the call. The
// tests compare these bytes to see the whole record, including bits that have no named field here.
std::vector<uint8_t> Encoded(const DataReceiverSetting& aSetting) {
  std::vector<uint8_t> lBytes(DataReceiverSetting::SIZE);
  aSetting.Encode(lBytes.data());
  return lBytes;
}

}  // namespace

TEST(DataReceiverSetting, NewRecordHoldsTheDefaults) {
  DataReceiverSetting lSetting;
  std::vector<uint8_t> lBytes = Encoded(lSetting);
  // 0x3C sets bits 2 to 5 and leaves bits 0 and 1 clear; the slot id in bits 20-23 starts at 0.
  EXPECT_EQ(0x3Cu, GetLE32(&lBytes[0]));
  EXPECT_EQ(0u, GetLE32(&lBytes[4]));
  EXPECT_EQ(512u, GetLE32(&lBytes[8]));
  EXPECT_EQ(0u, GetLE32(&lBytes[12]));
  // ASSERT stops at the first nonzero byte, so one misplaced field doesn't report up to 256
  // failures.
  for (uint32_t i = 16; i < DataReceiverSetting::SIZE; ++i) ASSERT_EQ(0, lBytes[i]) << i;
  // The in-memory record is the same 272 bytes: the drivers read it as it lies.
  EXPECT_EQ(0, memcmp(&lSetting, lBytes.data(), DataReceiverSetting::SIZE));
}

TEST(DataReceiverSetting, SetDefaultWritesItsColumnAndKeepsTheRest) {
  std::vector<uint8_t> lBytes(DataReceiverSetting::SIZE);
  // Every word starts with a non-default value, so a kept bit can be told from a rewritten one.
  // The slot id is the 3 in bits 20-23.
  PutLE32(&lBytes[0], 0x12345678);
  PutLE32(&lBytes[4], 0xABCDEF17);
  PutLE32(&lBytes[8], 7);
  PutLE32(&lBytes[12], 3);
  // The cast wraps at 256, so bytes 256-271 hold 0-15.
  for (uint32_t i = 16; i < DataReceiverSetting::SIZE; ++i) lBytes[i] = uint8_t(i);
  DataReceiverSetting lSetting;
  ASSERT_TRUE(lSetting.Decode(lBytes.data(), uint32_t(lBytes.size())));
  EXPECT_EQ(0x3u, lSetting.mSyncSlotId);
  EXPECT_EQ(0x7u, lSetting.mSyncGroupId);
  EXPECT_EQ(0x1u, lSetting.mSyncMemberCount);

  lSetting.SetDefault();
  std::vector<uint8_t> lAfter = Encoded(lSetting);
  // Bits 20-31 (0x123), slot id included, survive; bits 0-19 (0x45678) are replaced by 0x0003C.
  EXPECT_EQ(0x1230003Cu, GetLE32(&lAfter[0]));
  EXPECT_EQ(0xABCDEF10u, GetLE32(&lAfter[4]));  // group id 0, bits 4-31 kept
  EXPECT_EQ(512u, GetLE32(&lAfter[8]));
  // Only the sequence length is reset: its entries stay in place behind a length of 0.
  EXPECT_EQ(0u, GetLE32(&lAfter[12]));
  EXPECT_EQ(0, memcmp(&lBytes[16], &lAfter[16], DataReceiverSetting::SIZE - 16));  // program untouched
}

TEST(DataReceiverSetting, FieldsSitAtTheirBitsAndWords) {
  DataReceiverSetting lSetting;
  lSetting.mBadImagePassthrough = 1;
  lSetting.mIgnoreMissingPackets = 1;
  lSetting.mResendOnNextImage = 0;
  lSetting.mRepeatResendOnTimeout = 0;
  lSetting.mSyncSlotId = 0xF;
  lSetting.mSyncGroupId = 0x9;
  lSetting.mSyncMemberCount = 2;
  lSetting.mRetryListSize = 4096;
  lSetting.mSequenceLength = 3;
  lSetting.mSequence[0] = {6, 2};
  lSetting.mSequence[31] = {8, 0xDEADBEEF};
  std::vector<uint8_t> lBytes = Encoded(lSetting);
  // From the default 0x3C, the two cleared flags take away 0x24 and the two set flags add 0x03,
  // giving 0x1B; slot 0xF shifted by 20 adds 0x00F00000.
  EXPECT_EQ(0x00F0001Bu, GetLE32(&lBytes[0]));
  // Group 9 fills bits 0-3 and member count 2 starts at bit 4: 0x20 + 0x9.
  EXPECT_EQ(0x29u, GetLE32(&lBytes[4]));
  EXPECT_EQ(4096u, GetLE32(&lBytes[8]));
  EXPECT_EQ(3u, GetLE32(&lBytes[12]));
  EXPECT_EQ(6u, GetLE32(&lBytes[16]));
  EXPECT_EQ(2u, GetLE32(&lBytes[20]));
  // Entries are 8 bytes from offset 16, so the last one, index 31, starts at 16 + 31 * 8 = 264 and
  // ends the record at 272.
  EXPECT_EQ(8u, GetLE32(&lBytes[264]));
  EXPECT_EQ(0xDEADBEEFu, GetLE32(&lBytes[268]));
  EXPECT_EQ(0, memcmp(&lSetting, lBytes.data(), DataReceiverSetting::SIZE));

  DataReceiverSetting lRead;
  ASSERT_TRUE(lRead.Decode(lBytes.data(), uint32_t(lBytes.size())));
  EXPECT_EQ(lBytes, Encoded(lRead));
}

TEST(DataReceiverSetting, DecodeRefusesEveryOtherLength) {
  DataReceiverSetting lSetting;
  std::vector<uint8_t> lBefore = Encoded(lSetting);
  // Exact-size buffers: a read past their end shows in the sanitizer build.
  for (uint32_t lLength : {0u, 4u, 271u, 273u, 1000u}) {
    std::vector<uint8_t> lInput(lLength, 0xAA);
    EXPECT_FALSE(lSetting.Decode(lInput.data(), lLength)) << lLength;
    // A refused decode must leave the record as it was, with no partial copy of the 0xAA input.
    EXPECT_EQ(lBefore, Encoded(lSetting)) << lLength;
  }
  // A null pointer is refused even with the right length.
  EXPECT_FALSE(lSetting.Decode(nullptr, DataReceiverSetting::SIZE));
}

TEST(DriverSharedMemory, EncodesEveryFieldAtItsOffset) {
  DriverSharedMemory lRecord;
  SharedClear(lRecord);
  // The order here is the byte layout: entry i is expected at offset 4 * i, so a reordered record
  // needs the same change in this list.
  uint32_t* lFields[] = {&lRecord.Size,
                         &lRecord.ImageID,
                         &lRecord.Status,
                         &lRecord.ImageStatus,
                         &lRecord.Timestamp,
                         &lRecord.ExpectedResendCount,
                         &lRecord.IgnoredPacketCount,
                         &lRecord.LostPacketCount,
                         &lRecord.ResendRequestCount,
                         &lRecord.StartPacketCount,
                         &lRecord.UnexpectedResendCount};
  // The low byte carries the index, so two swapped fields show up, and the differing upper bytes
  // reveal a wrong byte order.
  for (uint32_t i = 0; i < 11; ++i) SharedStore(*lFields[i], 0x01020300u + i);
  SharedStore(lRecord.SubChannelID, uint8_t(0xAB));

  std::vector<uint8_t> lBytes(DriverSharedMemory::SIZE);
  lRecord.Encode(lBytes.data());
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(0x01020300u + i, GetLE32(&lBytes[4 * i])) << i;
  EXPECT_EQ(0xAB, lBytes[44]);
  // Eleven words end at 44 and the one-byte channel follows; the rest must encode as zero.
  for (uint32_t i = 45; i < DriverSharedMemory::SIZE; ++i) ASSERT_EQ(0, lBytes[i]) << i;
  EXPECT_EQ(0, memcmp(&lRecord, lBytes.data(), DriverSharedMemory::SIZE));

  DriverSharedMemory lRead;
  SharedClear(lRead);
  ASSERT_TRUE(lRead.Decode(lBytes.data(), uint32_t(lBytes.size())));
  EXPECT_EQ(0, memcmp(&lRecord, &lRead, DriverSharedMemory::SIZE));
}

TEST(DriverSharedMemory, ClearAndRefusedDecodes) {
  DriverSharedMemory lRecord;
  // The nonzero fill makes both an unwanted write and an incomplete clear visible.
  memset(&lRecord, 0x5A, sizeof(lRecord));
  SharedIncrement(lRecord.LostPacketCount);
  EXPECT_EQ(0x5A5A5A5Bu, SharedLoad(lRecord.LostPacketCount));

  // 44 covers just the eleven words, while 127 and 129 miss the record size by one byte either
  // way.
  for (uint32_t lLength : {0u, 44u, 127u, 129u}) {
    std::vector<uint8_t> lInput(lLength, 0x11);
    EXPECT_FALSE(lRecord.Decode(lInput.data(), lLength)) << lLength;
  }
  // A decode that had copied its input would have left 0x11111111 here.
  EXPECT_EQ(0x5A5A5A5Bu, SharedLoad(lRecord.LostPacketCount));

  SharedClear(lRecord);
  const uint8_t lZero[DriverSharedMemory::SIZE] = {};
  EXPECT_EQ(0, memcmp(&lRecord, lZero, sizeof(lZero)));
}
