// QvSharedMemory: its record, its readers, the image status bits and the flat interface.
#include <gtest/gtest.h>

#include <cstring>

#include "QvResult.h"
#include "QvSharedMemory.h"
#include "qv_test.h"

namespace {

// Every reader of the flat interface, in the record's order.
uint32_t (*const kFlatReaders[])(QvSharedMemory*) = {
    QvSharedMemory_GetSize,
    QvSharedMemory_GetImageID,
    QvSharedMemory_GetStatus,
    QvSharedMemory_GetImageStatus,
    QvSharedMemory_GetTimestamp,
    QvSharedMemory_GetExpectedResendCount,
    QvSharedMemory_GetIgnoredPacketCount,
    QvSharedMemory_GetLostPacketCount,
    QvSharedMemory_GetResendRequestCount,
    QvSharedMemory_GetStartPacketCount,
    QvSharedMemory_GetUnexpectedResendCount,
};

}  // namespace

// The record is filled once through its raw pointer, then read through the member readers and the
// flat ones, so both interfaces are held to the same bytes.
TEST(QvSharedMemory, ReadersShowTheRecordTheReceiverFills) {
  QvSharedMemory lMemory;
  // The conversion yields the object's own record, not a copy, so what is decoded through lRecord
  // later shows up in lMemory.
  DriverSharedMemory* lRecord = lMemory;
  EXPECT_EQ(&lMemory.GetSharedMemory(), lRecord);
  const uint8_t lZero[DriverSharedMemory::SIZE] = {};
  EXPECT_EQ(0, memcmp(lRecord, lZero, sizeof(lZero)));

  // What a receiver writes, field by field (each a distinct value to catch a reader on the wrong field).
  uint8_t lBytes[DriverSharedMemory::SIZE] = {};
  for (uint32_t i = 0; i < 11; ++i) {
    // The upper half is the field's position counted from one, the lower half its index: i = 2
    // gives 0x30002 at byte 8. No value is zero, so a field left unfilled shows as well.
    uint32_t lValue = 0x10000 * (i + 1) + i;
    memcpy(lBytes + 4 * i, &lValue, 4);
  }
  lBytes[44] = 0xAB;
  // An assertion that ends the test, since the readers below mean nothing if the record was not
  // decoded.
  ASSERT_TRUE(lRecord->Decode(lBytes, sizeof(lBytes)));

  EXPECT_EQ(0x10000u, lMemory.GetSize());
  EXPECT_EQ(0x20001u, lMemory.GetImageID());
  EXPECT_EQ(0x30002u, lMemory.GetStatus());
  EXPECT_EQ(0x40003u, lMemory.GetImageStatus().Value);
  EXPECT_EQ(0x50004u, lMemory.GetTimestamp());
  EXPECT_EQ(0x60005u, lMemory.GetExpectedResendCount());
  EXPECT_EQ(0x70006u, lMemory.GetIgnoredPacketCount());
  EXPECT_EQ(0x80007u, lMemory.GetLostPacketCount());
  EXPECT_EQ(0x90008u, lMemory.GetResendRequestCount());
  EXPECT_EQ(0xA0009u, lMemory.GetStartPacketCount());
  EXPECT_EQ(0xB000Au, lMemory.GetUnexpectedResendCount());
  EXPECT_EQ(0xAB, lMemory.GetSubChannelID());  // byte 44 alone
  // The index serves as both table position and word number, so kFlatReaders must keep the
  // record's order; the last, i = 10, expects 0xB000A.
  for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(0x10000 * (i + 1) + i, kFlatReaders[i](&lMemory)) << i;
  EXPECT_EQ(0xAB, QvSharedMemory_GetSubChannelID(&lMemory));

  lMemory.Reset();
  EXPECT_EQ(0, memcmp(lRecord, lZero, sizeof(lZero)));
}

TEST(QvSharedMemory, ImageStatusBitsInTableOrder) {
  // One bit is set at a time: lBit = 2 makes Value 4, and ImageDropped alone must read 1.
  // Bit-field layout is up to the compiler, so this pins it to the word's bits.
  for (uint32_t lBit = 0; lBit < 5; ++lBit) {
    QvBufferImageStatus lStatus;
    lStatus.Value = 1u << lBit;
    uint32_t lFields[] = {lStatus.FrameOverrun, lStatus.GrabberFIFOOverrun, lStatus.ImageDropped,
                          lStatus.PartialLineMissing, lStatus.FullLineMissing};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(i == lBit ? 1u : 0u, lFields[i]) << lBit << " " << i;
  }
  QvBufferImageStatus lStatus;
  // Clears the whole word first, as assigning one bit-field leaves the other bits as they were.
  lStatus.Value = 0;
  lStatus.ImageDropped = 1;
  EXPECT_EQ(0x04u, lStatus.Value);
}

TEST(QvSharedMemory, FlatInterface) {
  QvSharedMemory* lHandle = QvSharedMemory_Init();
  ASSERT_NE(nullptr, lHandle);
  lHandle->GetSharedMemory().Status = QV_RESULT_OPERATION_PENDING;
  EXPECT_EQ(36u, QvSharedMemory_GetStatus(lHandle));
  QvSharedMemory_Reset(lHandle);
  EXPECT_EQ(0u, QvSharedMemory_GetStatus(lHandle));
  QvSharedMemory_Destroy(lHandle);

  // A null handle: every reader gives 0, Reset and Destroy do nothing; debug builds report each.
  qvtest::ResetAssertions();
  for (auto lReader : kFlatReaders) EXPECT_EQ(0u, lReader(nullptr));
  EXPECT_EQ(0, QvSharedMemory_GetSubChannelID(nullptr));
  QvSharedMemory_Reset(nullptr);
  QvSharedMemory_Destroy(nullptr);
  // Eleven table readers, the sub-channel reader, Reset and Destroy make 14 reports, one for each
  // call.
  EXPECT_EQ(qvtest::kDebugChecks ? 14 : 0, qvtest::Assertions().mCount);
  EXPECT_EQ(qvtest::kDebugChecks ? "aHandle != 0" : "", qvtest::Assertions().mLastExpression);
}
