// A connection's data channels over the real receive engine, resend requests going out through the
// drivers' resend sender, and the records of the caller's memory named by tokens.
#include <gtest/gtest.h>
#include <qvp/clock.h>
#include <qvp/token.h>

#include <string>
#include <vector>

#include "ChannelList.h"
#include "DevicePorts.h"
#include "DriverIoctl.h"
#include "QvResult.h"
#include "RetryEngineKernel.h"
#include "capture_engine.h"
#include "receiver_test_stream.h"

namespace {

// Drives ChannelList with hand-built stream packets and checks how requests end, then checks the
// UserBufferInfo records on their own. PushRequest places a request on a channel, the channel's
// receiver is fed packets through ProcessPacket, and the tests call VerifyTimeout and
// SendResendRequests by hand where that periodic work matters. Completions land in
// ChannelCompletions and outgoing frames in CaptureEngine, and the outcome is read from there and
// from the request's own memory. Where two rigs stand for two devices, they meet in a slot of
// SyncGroupTable::Drivers().
const Ethernet::EthAddress kChannelHostMac = {{0x02, 0x80, 0x00, 0x00, 0x00, 0x01}};
const Ethernet::EthAddress kChannelDeviceMac = {{0x02, 0x80, 0x00, 0x00, 0x00, 0x02}};
const IP::IPAddress kChannelHostIp = {{127, 80, 0, 1}};
const IP::IPAddress kChannelDeviceIp = {{127, 80, 0, 2}};

// Keeps each completion.
struct ChannelCompletions : RequestManager {
  struct Call {
    void* mRequest;
    QvResult mStatus;
    uint32_t mSize;
  };
  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override {
    mCalls.push_back({aContext, aStatus, aSize});
  }
  // Kept in order of arrival. The tests check the count as well as the status, so a request
  // completed twice is caught too.
  std::vector<Call> mCalls;
};

// A receive request with its status record apart from the buffer.
struct ChannelRequest {
  // The buffer starts as 0xCD rather than zero, so a stretch that was never written is not
  // mistaken for zero image bytes.
  explicit ChannelRequest(uint32_t aSize) : mBuffer(aSize, 0xCD) {}
  DriverSharedMemory mRecord = {};
  std::vector<uint8_t> mBuffer;
};

struct ChannelRig {
  ChannelRig() : mSender(&mEngine), mList(&mManager, &mSender) {
    mSender.SetHostAddresses(kChannelHostMac, kChannelHostIp);
    mSender.SetDeviceAddresses(kChannelDeviceMac, kChannelDeviceIp);
    // Channel n sends its requests from port 7 + n, which the first test reads back from the
    // captured frame.
    mSender.SetDataPortBase(7);
  }
  // Requests still pending are ended while mManager, which receives their completions, is still
  // alive.
  ~ChannelRig() { mList.AbordPendingRequest(); }
  // The declaration order matters: mSender holds the engine's address and mList those of mManager
  // and mSender, so mList must be built last and destroyed first.
  qvtest::CaptureEngine mEngine;
  RetryEngineKernel mSender;
  ChannelCompletions mManager;
  ChannelList mList;
};

// Reads a 16-bit field in network byte order: bytes 0x00 0x09 give 9.
uint16_t ChannelBE16(const qvtest::Frame& aFrame, size_t aAt) {
  return uint16_t(aFrame[aAt] << 8 | aFrame[aAt + 1]);
}

}  // namespace

TEST(ChannelList, ARequestCompletesThroughTheReceiverAndAMissingPacketIsAskedFor) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ChannelRig lRig;
  constexpr uint32_t kChannel = 2;
  // Image 41 has 1600 bytes in packets of 400, so packets 0 to 3 make it whole.
  TestStream lStream(41, 1600, 400);
  ChannelRequest lRequest(1600);
  // Find only looks a channel up; it is PushRequest that makes it, as the second Find shows.
  ASSERT_EQ(lRig.mList.Find(kChannel), nullptr);
  EXPECT_EQ(
      lRig.mList.PushRequest(kChannel, &lRequest.mRecord, lRequest.mBuffer.data(), 1600, &lRequest, false),
      ChannelList::QUEUED);
  ChannelContext* lChannel = lRig.mList.Find(kChannel);
  ASSERT_NE(lChannel, nullptr);
  EXPECT_TRUE(lRig.mList.IsRequestPending());
  // Packet 1 is left out, so the gap shows as soon as packet 2 follows packet 0. The test clock is
  // not advanced, so the resend request cannot be owed to elapsed time.
  for (uint32_t lId : {0u, 2u, 3u}) {
    std::vector<uint8_t> lPacket = lStream.Packet(lId);
    lChannel->Receiver().ProcessPacket(lPacket.data(), uint32_t(lPacket.size()));
    lRig.mList.VerifyTimeout();
    lRig.mList.SendResendRequests();
  }
  // Packet 1 was asked for from the channel's data port to the device's.
  ASSERT_FALSE(lRig.mEngine.mFrames.empty());
  const qvtest::Frame& lFrame = lRig.mEngine.mFrames.front();
  ASSERT_GE(lFrame.size(), 42u + ResendRequestCommand::SIZE);
  // The UDP header starts at byte 34, after 14 bytes of Ethernet and 20 of IP: the source port is
  // at 34, the destination port at 36 and the payload at 42. For channel 2 the source port is 7 +
  // 2 = 9.
  EXPECT_EQ(ChannelBE16(lFrame, 34), 7 + kChannel);
  EXPECT_EQ(ChannelBE16(lFrame, 36), DEVICE_PORT_DATA + kChannel);
  // Unlike the ports, this field of the command is read low byte first; it holds the id of the
  // missing packet.
  EXPECT_EQ(lFrame[42 + 8] | lFrame[42 + 9] << 8, 1);
  EXPECT_TRUE(lRig.mManager.mCalls.empty());

  std::vector<uint8_t> lMissing = lStream.Packet(1, DATA_FLAG_RESEND);
  // The completion is expected from within this call: no VerifyTimeout or SendResendRequests runs
  // before the checks that follow.
  EXPECT_TRUE(lChannel->Receiver().ProcessPacket(lMissing.data(), uint32_t(lMissing.size())));
  ASSERT_EQ(lRig.mManager.mCalls.size(), 1u);
  EXPECT_EQ(lRig.mManager.mCalls[0].mRequest, &lRequest);
  EXPECT_EQ(lRig.mManager.mCalls[0].mStatus, QV_RESULT_OK);
  EXPECT_EQ(lRig.mManager.mCalls[0].mSize, 1600u);
  EXPECT_EQ(lRequest.mBuffer, lStream.mImage);
  EXPECT_FALSE(lRig.mList.IsRequestPending());
}

TEST(ChannelList, ATimeOutSetBeforeTheFirstRequestAppliesToTheChannelMadeLater) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  ChannelRig lRig;
  // Channel 4 does not exist yet, so the list has to keep both settings for it. The first-packet
  // limit is set far beyond the 50 ms request limit, so that the latter is what ends the request.
  lRig.mList.SetFirstPacketTimeout(5000);
  lRig.mList.SetRequestTimeout(50);
  ChannelRequest lRequest(1000);
  ASSERT_EQ(lRig.mList.PushRequest(4, &lRequest.mRecord, lRequest.mBuffer.data(), 1000, &lRequest, false),
            ChannelList::QUEUED);
  // The limit is inclusive: at 49 ms the request is still pending, and one more millisecond ends
  // it at exactly 50.
  lClock.AdvanceMs(49);
  lRig.mList.VerifyTimeout();
  EXPECT_TRUE(lRig.mManager.mCalls.empty());
  lClock.AdvanceMs(1);
  lRig.mList.VerifyTimeout();
  ASSERT_EQ(lRig.mManager.mCalls.size(), 1u);
  EXPECT_NE(lRig.mManager.mCalls[0].mStatus, QV_RESULT_OK);
}

// Channel 1 holds two requests and channel 6 one, so the three completions show that the abort
// empties each queue and reaches beyond the first channel.
TEST(ChannelList, AbortEndsThePendingRequestsOfEveryChannel) {
  ChannelRig lRig;
  ChannelRequest lFirst(1000), lSecond(1000), lThird(1000);
  lRig.mList.PushRequest(1, &lFirst.mRecord, lFirst.mBuffer.data(), 1000, &lFirst, false);
  lRig.mList.PushRequest(1, &lSecond.mRecord, lSecond.mBuffer.data(), 1000, &lSecond, false);
  lRig.mList.PushRequest(6, &lThird.mRecord, lThird.mBuffer.data(), 1000, &lThird, false);
  lRig.mList.AbordPendingRequest();
  ASSERT_EQ(lRig.mManager.mCalls.size(), 3u);
  for (const ChannelCompletions::Call& lCall : lRig.mManager.mCalls)
    EXPECT_EQ(lCall.mStatus, QV_RESULT_ABORTED);
  EXPECT_FALSE(lRig.mList.IsRequestPending());
  // Using channels 1 and 6 does not create the unused numbers between them.
  EXPECT_EQ(lRig.mList.Find(3), nullptr);
}

TEST(ChannelList, AChannelThatCannotBeMadeLeavesTheRequestToTheCaller) {
  ChannelRig lRig;
  lRig.mList.LimitChannels(1);
  ChannelRequest lFirst(1000), lSecond(1000);
  EXPECT_EQ(lRig.mList.PushRequest(1, lFirst.mBuffer.data(), 1000, &lFirst), ChannelList::QUEUED);
  // The limit of one is taken up by channel 1. A refused request is not completed by the list, so
  // the abort below reports lFirst alone and lSecond stays with the caller.
  EXPECT_EQ(lRig.mList.PushRequest(2, lSecond.mBuffer.data(), 1000, &lSecond), ChannelList::NO_MEMORY);
  EXPECT_EQ(lRig.mList.Find(2), nullptr);
  lRig.mList.AbordPendingRequest();
  ASSERT_EQ(lRig.mManager.mCalls.size(), 1u);
  EXPECT_EQ(lRig.mManager.mCalls[0].mRequest, &lFirst);
}

// Two connections (two devices) with one request each in the same synchronisation group and slot, as
// the two halves of one camera: the second device numbers its images one ahead of the first. Whichever
// packet comes first, both requests take the same image, whole: the one behind waits for it.
TEST(ChannelList, RequestsOfOneSynchronisationSlotTakeTheSameImageOnEveryConnection) {
  struct Delivery {
    uint32_t mConnection, mImageId, mPacketId;
  };
  struct Case {
    const char* mName;
    // The image id that both requests must end up with, whichever connection names it.
    uint32_t mTaken;
    std::vector<Delivery> mDeliveries;
  };
  // In the second case connection 1 opens with image 11, so connection 0 has to pass over all four
  // packets of image 10 and fill from 11; packet 0 of image 12 reaches connection 1 after its
  // image is whole and must change nothing. In the third case connection 0 has taken two packets
  // of image 10 before 11 is named, and must start over.
  const Case kCases[] = {
      {.mName = "equal ids",
       .mTaken = 10,
       .mDeliveries =
           {{0, 10, 0}, {1, 10, 0}, {1, 10, 1}, {0, 10, 1}, {0, 10, 2}, {1, 10, 2}, {1, 10, 3}, {0, 10, 3}}},
      {.mName = "named by the device ahead",
       .mTaken = 11,
       .mDeliveries = {{1, 11, 0},
                       {0, 10, 0},
                       {1, 11, 1},
                       {0, 10, 1},
                       {1, 11, 2},
                       {1, 11, 3},
                       {0, 10, 2},
                       {0, 10, 3},
                       {0, 11, 0},
                       {1, 12, 0},
                       {0, 11, 1},
                       {0, 11, 2},
                       {0, 11, 3}}},
      // The device behind begins its own image first; the other names a newer one, which the group
      // takes: what came of the older image must not stay in the buffer.
      {.mName = "named by the device behind",
       .mTaken = 11,
       .mDeliveries = {{0, 10, 0},
                       {0, 10, 1},
                       {1, 11, 0},
                       {0, 10, 2},
                       {1, 11, 1},
                       {1, 11, 2},
                       {1, 11, 3},
                       {0, 10, 3},
                       {0, 11, 0},
                       {0, 11, 1},
                       {0, 11, 2},
                       {0, 11, 3}}},
  };
  constexpr uint32_t kGroup = 2, kSlot = 7, kSize = 1600;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    // The rigs are new for each case, but the group table is not part of them. A slot left
    // occupied by one case would carry over into the next, hence the state check at the end of the
    // loop.
    ChannelRig lRigs[2];
    // The vector is filled before any pointer is taken and does not grow afterwards, so the record
    // and buffer addresses given to PushRequest stay valid.
    std::vector<ChannelRequest> lRequests(2, ChannelRequest(kSize));
    DataReceiverSetting lSetting;
    lSetting.mSyncGroupId = kGroup;
    lSetting.mSyncSlotId = kSlot;
    for (uint32_t i = 0; i < 2; ++i) {
      ASSERT_EQ(lRigs[i].mList.PushRequest(0, &lRequests[i].mRecord, lRequests[i].mBuffer.data(), kSize,
                                           &lRequests[i], lSetting),
                ChannelList::QUEUED);
    }
    for (const Delivery& d : c.mDeliveries) {
      // The stream is rebuilt from the image id for each delivery, so both connections get
      // identical bytes for the same image.
      const std::vector<uint8_t> lPacket = TestStream(d.mImageId, kSize, 400).Packet(d.mPacketId);
      lRigs[d.mConnection].mList.Find(0)->Receiver().ProcessPacket(lPacket.data(), uint32_t(lPacket.size()));
      // The drivers' pass over every connection after each frame: a request that has its image whole
      // learns there that the other one took it too.
      for (ChannelRig& lRig : lRigs) lRig.mList.SendResendRequests();
    }
    for (uint32_t i = 0; i < 2; ++i) {
      SCOPED_TRACE("connection " + std::to_string(i));
      // Exactly one completion: the packets of the older or newer image must not end the request
      // early or a second time.
      ASSERT_EQ(lRigs[i].mManager.mCalls.size(), 1u);
      EXPECT_EQ(lRigs[i].mManager.mCalls[0].mStatus, QV_RESULT_OK);
      EXPECT_EQ(lRequests[i].mRecord.ImageID, c.mTaken);
      EXPECT_EQ(lRequests[i].mBuffer, TestStream(c.mTaken, kSize, 400).mImage);
    }
    // Both members let the slot go.
    EXPECT_EQ(SyncGroupTable::Drivers().mGroups[kGroup].mSlots[kSlot].mState, 0u);
  }
}

// One half of a paired grab fails (here: aborted) while the other is taking the image: the group drops
// it, and the other half ends out of synchronisation at its next packet of that image rather than waiting
// for its own time-out; the slot is free again.
TEST(ChannelList, AFailedRequestOfASynchronisationSlotEndsTheOtherAtItsNextPacket) {
  // A different slot from the previous test, so the two tests do not share state in the group
  // table.
  constexpr uint32_t kGroup = 2, kSlot = 8, kSize = 1600;
  ChannelRig lRigs[2];
  std::vector<ChannelRequest> lRequests(2, ChannelRequest(kSize));
  DataReceiverSetting lSetting;
  lSetting.mSyncGroupId = kGroup;
  lSetting.mSyncSlotId = kSlot;
  const TestStream lStream(10, kSize, 400);
  for (uint32_t i = 0; i < 2; ++i) {
    lRigs[i].mList.PushRequest(0, &lRequests[i].mRecord, lRequests[i].mBuffer.data(), kSize, &lRequests[i],
                               lSetting);
    const std::vector<uint8_t> lPacket = lStream.Packet(0);
    lRigs[i].mList.Find(0)->Receiver().ProcessPacket(lPacket.data(), uint32_t(lPacket.size()));
  }
  lRigs[0].mList.AbordPendingRequest();
  ASSERT_EQ(lRigs[0].mManager.mCalls.size(), 1u);
  EXPECT_EQ(lRigs[0].mManager.mCalls[0].mStatus, QV_RESULT_ABORTED);
  // The abort alone does not complete the other half. This test makes no VerifyTimeout call, so it
  // is the packet fed below that ends it.
  EXPECT_TRUE(lRigs[1].mManager.mCalls.empty());
  const std::vector<uint8_t> lNext = lStream.Packet(1);
  lRigs[1].mList.Find(0)->Receiver().ProcessPacket(lNext.data(), uint32_t(lNext.size()));
  ASSERT_EQ(lRigs[1].mManager.mCalls.size(), 1u);
  EXPECT_EQ(lRigs[1].mManager.mCalls[0].mStatus, QV_RESULT_STATE_ERROR);
  EXPECT_EQ(SyncGroupTable::Drivers().mGroups[kGroup].mSlots[kSlot].mState, 0u);
}

TEST(UserBufferInfo, TokensThatCannotBeResolvedLeaveNoRecord) {
  std::vector<uint8_t> lStatus(UserBufferInfo::STATUS_SIZE), lShortStatus(64), lImage(4096);
  qvp::ScopedToken lStatusToken(lStatus.data(), uint32_t(lStatus.size()));
  qvp::ScopedToken lShortToken(lShortStatus.data(), uint32_t(lShortStatus.size()));
  qvp::ScopedToken lImageToken(lImage.data(), uint32_t(lImage.size()));
  // Registered and released at once, which leaves a token number that was valid before but no
  // longer names memory.
  uint32_t lReleased = qvp::RegisterToken(lStatus.data(), 128, nullptr);
  qvp::ReleaseToken(lReleased);
  struct Case {
    uint32_t mStatusToken, mBufferToken, mBufferSize;
  };
  // Each row has a single thing wrong. The short status token covers 64 bytes, less than a record
  // needs, and 4097 asks for one byte more than the image token covers.
  const Case kBad[] = {
      {.mStatusToken = 0xFFFFFF01, .mBufferToken = lImageToken.Get(), .mBufferSize = 4096},  // unknown
      {.mStatusToken = lReleased, .mBufferToken = lImageToken.Get(), .mBufferSize = 4096},
      {.mStatusToken = lShortToken.Get(), .mBufferToken = lImageToken.Get(), .mBufferSize = 4096},
      {.mStatusToken = lStatusToken.Get(), .mBufferToken = lImageToken.Get(), .mBufferSize = 4097},
      {.mStatusToken = lStatusToken.Get(), .mBufferToken = 0, .mBufferSize = 4096},
  };
  // Just the address of this variable matters: it is the key under which the record is found and
  // deleted.
  int lRequest = 0;
  // Counts are compared with this starting value rather than with zero, so records alive before
  // the test do not disturb it.
  const uint32_t lBefore = UserBufferInfo::LiveCount();
  for (const Case& lCase : kBad) {
    EXPECT_EQ(UserBufferInfo::Create(&lRequest, lCase.mStatusToken, lCase.mBufferToken, lCase.mBufferSize),
              QV_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(UserBufferInfo::FindUserBufferInfo(&lRequest), nullptr);
  }
  EXPECT_EQ(UserBufferInfo::LiveCount(), lBefore);
  EXPECT_FALSE(UserBufferInfo::DeleteUserBufferInfo(&lRequest));

  ASSERT_EQ(UserBufferInfo::Create(&lRequest, lStatusToken.Get(), lImageToken.Get(), 4096),
            QV_STATUS_SUCCESS);
  UserBufferInfo* lRecord = UserBufferInfo::FindUserBufferInfo(&lRequest);
  ASSERT_NE(lRecord, nullptr);
  EXPECT_EQ(static_cast<void*>(lRecord->GetSharedMemory()), lStatus.data());
  EXPECT_EQ(lRecord->GetBuffer(), lImage.data());
  // Without a status record.
  int lOther = 0;
  // Token 0 is accepted for the status, where it means no record, though it was refused for the
  // buffer above. The size may also be less than the token covers, here 100 of 4096 bytes.
  ASSERT_EQ(UserBufferInfo::Create(&lOther, 0, lImageToken.Get(), 100), QV_STATUS_SUCCESS);
  EXPECT_EQ(UserBufferInfo::FindUserBufferInfo(&lOther)->GetSharedMemory(), nullptr);
  EXPECT_TRUE(UserBufferInfo::DeleteUserBufferInfo(&lRequest));
  EXPECT_TRUE(UserBufferInfo::DeleteUserBufferInfo(&lOther));
  // The first delete removed the record, so a second one for the same request finds nothing and
  // reports false.
  EXPECT_FALSE(UserBufferInfo::DeleteUserBufferInfo(&lRequest));
  EXPECT_EQ(UserBufferInfo::LiveCount(), lBefore);
}
