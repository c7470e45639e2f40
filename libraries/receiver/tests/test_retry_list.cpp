// The resend list and its command: bytes on the wire, batch pacing, re-queuing of lost resends, ring
// overflow and wrap-around, through a sender that keeps every command it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "RetryList.h"
#include "qv_test.h"
#include "recording_engine.h"

namespace {

std::vector<uint32_t> Ids(uint32_t aFirst, uint32_t aLast) {
  std::vector<uint32_t> lIds;
  for (uint32_t i = aFirst; i <= aLast; ++i) lIds.push_back(i);
  return lIds;
}

struct RetryListTest : ::testing::Test {
  RetryListTest() {
    mList.SetRetryEngine(&mEngine);
    qvtest::ResetAssertions();
  }
  RecordingEngine mEngine;
  RetryList mList;
};

}  // namespace

TEST_F(RetryListTest, CommandBytes) {
  // The command is the device's action command: its constants are the packet layer's.
  static_assert(ResendRequestCommand::OPCODE == OPCODE_ACTION);
  static_assert(ResendRequestCommand::ACTION_CODE == ACTION_RESEND_REQUEST);
  static_assert(ResendRequestCommand::FLAGS == CMD_FLAGS);

  mEngine.mRequestId = 0x1234;
  mList.SetChannel(3);
  mList.Reset(512);
  mList.SetImageId(7);
  mList.SetPacketSize(1440);
  ASSERT_TRUE(mList.AddRetries(3, 3));
  ASSERT_EQ(1u, mEngine.mSent.size());
  // Packet 3 of image 7, packet size 1440: 3 x 1440 + 7 = 4327 (0x10E7) in the last word.
  const std::vector<uint8_t> lExpected = {0x09, 0x01, 0x34, 0x12, 0x00, 0x00, 0x1D, 0x00, 0x03,
                                          0x00, 0x07, 0x00, 0x00, 0x00, 0xE7, 0x10, 0x00, 0x00};
  EXPECT_EQ(lExpected, mEngine.mSent[0]);
  EXPECT_EQ(std::vector<uint32_t>{3}, mEngine.mChannels);
  EXPECT_EQ(0x1235, mEngine.mRequestId);

  // The packed record is the same 18 bytes (little-endian host).
  ResendRequestCommand lCommand = ResendRequestCommand::Make(0x1234, 3, 7, 1440);
  EXPECT_EQ(0, memcmp(&lCommand, lExpected.data(), ResendRequestCommand::SIZE));

  // The request counter is taken, then incremented, and wraps at 16 bits.
  mEngine.mRequestId = 0xFFFF;
  mEngine.mSent.clear();
  ASSERT_TRUE(mList.AddRetries(4, 5));
  ASSERT_EQ(2u, mEngine.mSent.size());
  EXPECT_EQ(0xFFFF, GetLE16(&mEngine.mSent[0][2]));
  EXPECT_EQ(0x0000, GetLE16(&mEngine.mSent[1][2]));
  EXPECT_EQ(5u * 1440 + 7, GetLE32(&mEngine.mSent[1][14]));
}

TEST_F(RetryListTest, SizesAndBatches) {
  struct Case {
    uint32_t mRequested, mSize, mBatch;
  };
  const Case lCases[] = {
      {.mRequested = 0, .mSize = 2, .mBatch = 4},
      {.mRequested = 1, .mSize = 2, .mBatch = 4},
      {.mRequested = 2, .mSize = 2, .mBatch = 4},
      {.mRequested = 159, .mSize = 159, .mBatch = 4},
      {.mRequested = 160, .mSize = 160, .mBatch = 5},
      {.mRequested = 512, .mSize = 512, .mBatch = 16},
      {.mRequested = 4096, .mSize = 4096, .mBatch = 128},
      {.mRequested = 5000, .mSize = 4096, .mBatch = 128},
      {.mRequested = 0xFFFFFFFF, .mSize = 4096, .mBatch = 128},
  };
  for (const Case& lCase : lCases) {
    mList.Reset(lCase.mRequested);
    EXPECT_EQ(lCase.mSize, mList.GetListSize()) << lCase.mRequested;
    EXPECT_EQ(lCase.mBatch, mList.GetMaxResends()) << lCase.mRequested;
    EXPECT_TRUE(mList.IsEmpty());
  }
}

TEST_F(RetryListTest, SendsInBatchesAndRetriesRefusedBuffers) {
  mList.Reset(512);
  mList.SetPacketSize(1000);
  ASSERT_TRUE(mList.AddRetries(0, 39));
  EXPECT_EQ(Ids(0, 15), mEngine.TakeIds());  // 16 commands per batch with 512 entries
  mList.SendRequests();
  EXPECT_EQ(Ids(16, 31), mEngine.TakeIds());
  mList.SendRequests();
  EXPECT_EQ(Ids(32, 39), mEngine.TakeIds());
  mList.SendRequests();
  EXPECT_TRUE(mEngine.TakeIds().empty());

  // A missing transmit buffer uses up an attempt; the id is sent in a later batch, in order.
  mEngine.mRefusals = 3;
  ASSERT_TRUE(mList.AddRetries(40, 59));
  EXPECT_EQ(Ids(40, 52), mEngine.TakeIds());
  mList.SendRequests();
  EXPECT_EQ(Ids(53, 59), mEngine.TakeIds());

  // Everything awaited is asked for once more.
  mList.ResendRequests();
  EXPECT_EQ(Ids(0, 15), mEngine.TakeIds());
  EXPECT_EQ(0u, mList.GetFirstPacketId());
}

TEST_F(RetryListTest, ResentPacketRequeuesOlderAwaitedIds) {
  mList.Reset(512);
  mList.SetPacketSize(1000);
  ASSERT_TRUE(mList.AddRetries(10, 12));
  EXPECT_EQ(Ids(10, 12), mEngine.TakeIds());

  // 12 came back first: 10 and 11 are presumed lost again and asked for once more.
  bool lToProcess = false;
  ASSERT_TRUE(mList.RemoveRetry(12, lToProcess));
  EXPECT_TRUE(lToProcess);
  EXPECT_EQ(Ids(10, 11), mEngine.TakeIds());
  EXPECT_EQ(10u, mList.GetFirstPacketId());

  // Not awaited: an id never listed, and one already received.
  for (uint32_t lId : {12u, 99u}) {
    lToProcess = true;
    EXPECT_TRUE(mList.RemoveRetry(lId, lToProcess));
    EXPECT_FALSE(lToProcess) << lId;
  }
  ASSERT_TRUE(mList.RemoveRetry(10, lToProcess));
  EXPECT_TRUE(lToProcess);
  ASSERT_TRUE(mList.RemoveRetry(11, lToProcess));
  EXPECT_TRUE(lToProcess);
  EXPECT_TRUE(mList.IsEmpty());
  EXPECT_TRUE(mEngine.TakeIds().empty());
}

TEST_F(RetryListTest, QueuedButNotAskedIdIsNotTaken) {
  mList.Reset(8);  // batches of 4
  mList.SetPacketSize(1000);
  ASSERT_TRUE(mList.AddRetries(0, 5));
  EXPECT_EQ(Ids(0, 3), mEngine.TakeIds());
  bool lToProcess = true;
  EXPECT_TRUE(mList.RemoveRetry(5, lToProcess));
  EXPECT_FALSE(lToProcess);
  EXPECT_TRUE(mEngine.TakeIds().empty());
  mList.SendRequests();
  EXPECT_EQ(Ids(4, 5), mEngine.TakeIds());  // 5 is still listed
}

TEST_F(RetryListTest, OverflowDropsEveryId) {
  mList.Reset(512);
  mList.SetImageId(9);
  mList.SetPacketSize(1000);
  ASSERT_TRUE(mList.AddRetries(0, 510));  // 511 ids fit
  EXPECT_FALSE(mList.AddRetries(511, 511));
  EXPECT_TRUE(mList.IsEmpty());
  EXPECT_EQ(512u, mList.GetListSize());

  // Image id and packet size were cleared with the ids: a new packet size may be given.
  mList.SetPacketSize(1440);
  EXPECT_EQ(0, qvtest::Assertions().mCount);
  mEngine.TakeIds();
  ASSERT_TRUE(mList.AddRetries(2, 2));
  ASSERT_EQ(1u, mEngine.mSent.size());
  EXPECT_EQ(0u, GetLE32(&mEngine.mSent[0][10]));
  EXPECT_EQ(2u * 1440, GetLE32(&mEngine.mSent[0][14]));

  // A range far larger than the ring stops at the overflow.
  mList.Reset(8);
  EXPECT_FALSE(mList.AddRetries(0, 0xFFFFFFFF));
  EXPECT_TRUE(mList.IsEmpty());
}

TEST_F(RetryListTest, RequeueOverflowOfAFullRing) {
  mList.Reset(4);  // 3 usable entries
  mList.SetPacketSize(1000);
  ASSERT_TRUE(mList.AddRetries(0, 2));
  bool lToProcess = true;
  EXPECT_FALSE(mList.RemoveRetry(2, lToProcess));  // re-queuing 0 does not fit
  EXPECT_FALSE(lToProcess);
  EXPECT_TRUE(mList.IsEmpty());
}

TEST_F(RetryListTest, RingWrapsAround) {
  mList.Reset(4);
  mList.SetPacketSize(1000);
  bool lToProcess = false;
  // Many rounds through a ring of 4: indices wrap again and again.
  for (uint32_t lRound = 0; lRound < 10; ++lRound) {
    uint32_t lId = 100 + 2 * lRound;
    ASSERT_TRUE(mList.AddRetries(lId, lId + 1));
    ASSERT_EQ(Ids(lId, lId + 1), mEngine.TakeIds()) << lRound;
    ASSERT_TRUE(mList.RemoveRetry(lId, lToProcess));
    ASSERT_TRUE(lToProcess);
    ASSERT_EQ(lId + 1, mList.GetFirstPacketId());
    ASSERT_TRUE(mList.RemoveRetry(lId + 1, lToProcess));
    ASSERT_TRUE(lToProcess);
    ASSERT_TRUE(mList.IsEmpty());
  }

  // The smallest id is found across the ring's end, not only at its oldest entry.
  ASSERT_TRUE(mList.AddRetries(0, 1));
  ASSERT_TRUE(mList.RemoveRetry(1, lToProcess));  // 0 re-queued behind
  ASSERT_TRUE(mList.AddRetries(5, 5));
  ASSERT_TRUE(mList.RemoveRetry(0, lToProcess));
  ASSERT_TRUE(mList.AddRetries(3, 3));
  EXPECT_EQ(3u, mList.GetFirstPacketId());
  ASSERT_TRUE(mList.RemoveRetry(5, lToProcess));
  EXPECT_TRUE(lToProcess);
  ASSERT_TRUE(mList.RemoveRetry(3, lToProcess));
  EXPECT_TRUE(lToProcess);
  EXPECT_TRUE(mList.IsEmpty());
}

TEST_F(RetryListTest, LatePacketsLeaveTheListWhereverTheyStand) {
  // A list of 8 with a batch of 4: ids 1-4 asked for, 5 and 6 still to be asked. Late originals leave
  // the list one by one, from either part, and only the ids still to be asked for are asked next.
  mList.Reset(8);
  mList.SetImageId(7);
  mList.SetPacketSize(100);
  ASSERT_TRUE(mList.AddRetries(1, 6));
  EXPECT_EQ(Ids(1, 4), mEngine.TakeIds());
  EXPECT_TRUE(mList.RemovePacket(3));  // asked for
  EXPECT_TRUE(mList.RemovePacket(6));  // not yet
  EXPECT_FALSE(mList.RemovePacket(6));
  EXPECT_FALSE(mList.RemovePacket(9));
  mList.SendRequests();
  EXPECT_EQ(std::vector<uint32_t>{5}, mEngine.TakeIds());
  mList.ResendRequests();
  std::vector<uint32_t> lLeft = mEngine.TakeIds();
  std::sort(lLeft.begin(), lLeft.end());
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 5}), lLeft);
  EXPECT_EQ(1u, mList.GetFirstPacketId());

  // Ids past an image's end go at once; the rest keep their parts.
  EXPECT_EQ(2u, mList.RemoveFrom(4));
  mList.ResendRequests();
  lLeft = mEngine.TakeIds();
  std::sort(lLeft.begin(), lLeft.end());
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), lLeft);
  EXPECT_EQ(0u, mList.RemoveFrom(4));
  EXPECT_EQ(2u, mList.RemoveFrom(0));
  EXPECT_TRUE(mList.IsEmpty());
}

TEST_F(RetryListTest, AListThatDoesNotAskKeepsItsIdsSilently) {
  mList.Reset(8);
  mList.SetImageId(7);
  mList.SetPacketSize(100);
  mList.SetAsking(false);
  ASSERT_TRUE(mList.AddMissing(2, 4));
  ASSERT_TRUE(mList.AddRetries(6, 6));
  mList.SendRequests();
  mList.ResendRequests();
  EXPECT_TRUE(mEngine.mSent.empty());
  EXPECT_EQ(2u, mList.GetFirstPacketId());
  EXPECT_TRUE(mList.RemovePacket(2));
  EXPECT_EQ(3u, mList.GetFirstPacketId());
  // The ring of 8 holds 7 ids: more overflow, and the list forgets them all.
  EXPECT_FALSE(mList.AddMissing(10, 14));
  EXPECT_TRUE(mList.IsEmpty());
  EXPECT_FALSE(mList.IsAsking()) << "kept through the overflow";

  // Missing ids of a list that asks wait for the next round of requests.
  mList.Reset(8);
  mList.SetAsking(true);
  ASSERT_TRUE(mList.AddMissing(2, 3));
  EXPECT_TRUE(mEngine.mSent.empty());
  mList.ResendRequests();
  EXPECT_EQ(Ids(2, 3), mEngine.TakeIds());
}
