// Two receive engines whose requests share a synchronisation group and slot, as the two halves of one
// paired grab do: when one half fails, the other ends at once, whatever its device sends next, and the
// slot is free for the next grab; a half that has its image whole waits for the other half to take it,
// or takes the newer image the other half names. The clock moves only where a case says so: elsewhere a
// request that waited for its time-out would never end.
#include <gtest/gtest.h>
#include <qvp/clock.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "DataReceiver.h"
#include "QvResult.h"
#include "receiver_test_stream.h"
#include "recording_engine.h"

namespace {

constexpr uint32_t kGroup = 5, kSlot = 9, kSize = 1600, kPacketSize = 400;

struct Completions : RequestManager {
  void CompleteRequest(void*, QvResult aStatus, uint32_t) override { mResults.push_back(aStatus); }
  std::vector<QvResult> mResults;
};

// One device's channel: its engine, its requests' buffers and their completions.
struct Half;
// The drivers' pass over every channel after each frame they receive.
void Pass(std::initializer_list<Half*> aHalves);

struct Half {
  explicit Half(SyncGroupTable& aGroups) : mReceiver(0, &aGroups) {
    mReceiver.SetRequestManager(&mCompletions);
    mReceiver.SetRetryEngine(&mEngine);
  }
  void SetTimeouts(uint32_t aFirstPacketMs, uint32_t aRequestMs) {
    mReceiver.SetFirstPacketTimeout(aFirstPacketMs);
    mReceiver.SetRequestTimeout(aRequestMs);
  }
  ~Half() { mReceiver.AbordPendingRequest(); }
  // aMembers: the requests of one image of the slot, 0 when not known.
  void Push(uint32_t aSlot, uint32_t aMembers = 0) {
    DataReceiverSetting lSetting;
    // Nothing asked again, as through the filter driver: a lost packet is lost.
    lSetting.SetWord0(lSetting.GetWord0() & ~0x3Fu);
    lSetting.mSyncGroupId = kGroup;
    lSetting.mSyncSlotId = aSlot;
    lSetting.mSyncMemberCount = aMembers;
    mBuffers.emplace_back(kSize);
    mReceiver.PushRequest(nullptr, mBuffers.back().data(), kSize, nullptr, lSetting);
  }
  void Whole(uint32_t aImageId) { Feed(aImageId, {0, 1, 2, 3}); }
  void Feed(uint32_t aImageId, std::initializer_list<uint32_t> aPackets) {
    const TestStream lStream(aImageId, kSize, kPacketSize);
    for (uint32_t lId : aPackets) {
      const std::vector<uint8_t> lPacket = lStream.Packet(lId);
      mReceiver.ProcessPacket(lPacket.data(), uint32_t(lPacket.size()));
    }
  }

  RecordingEngine mEngine;
  Completions mCompletions;
  DataReceiver mReceiver;
  std::vector<std::vector<uint8_t>> mBuffers = {};
};

void Pass(std::initializer_list<Half*> aHalves) {
  for (Half* lHalf : aHalves) lHalf->mReceiver.SendResendRequests();
}

// The drivers' look at every channel's deadlines.
void Deadlines(std::initializer_list<Half*> aHalves) {
  for (Half* lHalf : aHalves) lHalf->mReceiver.VerifyTimeout();
}

// The two devices' channels of one paired camera, on a clock that never moves.
struct Pair {
  // A grab: one request of each half in the slot.
  void Push() {
    mFirst.Push(kSlot);
    mSecond.Push(kSlot);
  }
  const SyncSlot& Slot() const { return mGroups.mGroups[kGroup].mSlots[kSlot]; }

  qvp::TestClock mClock;
  qvp::ScopedClock mUse{mClock};
  SyncGroupTable mGroups;
  Half mFirst{mGroups}, mSecond{mGroups};
};

TEST(SyncGroupReceivers, AFailedHalfEndsTheOtherAtOnce) {
  enum Then { NEWER_IMAGES, DEADLINES, PASS };
  struct Case {
    const char* mName;
    // What the other half's engine gets once the first half failed: images after the dropped one, or
    // nothing from its device while its engine is asked for its deadlines, or the drivers' pass after a
    // frame of another channel.
    Then mThen;
  };
  const Case kCases[] = {{.mName = "its device sends newer images", .mThen = NEWER_IMAGES},
                         {.mName = "its device sends nothing more", .mThen = DEADLINES},
                         {.mName = "the pass after another channel's frame", .mThen = PASS}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Pair lPair;
    Half &lFirst = lPair.mFirst, &lSecond = lPair.mSecond;
    lPair.Push();
    // The first half names image 10 and loses its packet 1; the next image shows the loss, and the
    // request fails. The second device's image 10 went by before its request was there.
    lFirst.Feed(10, {0, 2, 3});
    lFirst.Feed(11, {0, 1});
    ASSERT_EQ(lFirst.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_MISSING_PACKETS});
    EXPECT_TRUE(lSecond.mCompletions.mResults.empty());
    if (c.mThen == NEWER_IMAGES)
      lSecond.Feed(11, {0, 1});
    else if (c.mThen == DEADLINES)
      lSecond.mReceiver.VerifyTimeout();
    else
      Pass({&lSecond});
    ASSERT_EQ(lSecond.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_STATE_ERROR})
        << "the second half waits for an image the group has dropped";
    EXPECT_EQ(lPair.Slot().mState, 0u) << "the slot is free again";

    // The next grab on the same slot takes the next image, both halves whole.
    lPair.Push();
    lFirst.Whole(12);
    lSecond.Whole(12);
    Pass({&lFirst, &lSecond});
    EXPECT_EQ(lFirst.mCompletions.mResults.back(), QV_RESULT_OK);
    EXPECT_EQ(lSecond.mCompletions.mResults.back(), QV_RESULT_OK);
    EXPECT_EQ(lSecond.mBuffers.back(), TestStream(12, kSize, kPacketSize).mImage);
  }
}

// The grab began while the first device's image 10 was on its way and the second device's was past: the
// first half has image 10 whole before the second half took anything. Reported then, the second half
// would wait out its time-out for an image its device sent before it was queued.
TEST(SyncGroupReceivers, AHalfWithItsImageWholeWaitsForTheOtherHalf) {
  struct Case {
    const char* mName;
    uint32_t mSecondImage;  // the first image of the second device's that its half sees
    bool mPassFirst;        // the drivers' pass comes before the first device's next image
    uint32_t mJoined;       // the image both halves end with
  };
  const Case kCases[] = {
      // Its device lags: an older image first, then image 10.
      {.mName = "the other device sends the image later",
       .mSecondImage = 9,
       .mPassFirst = true,
       .mJoined = 10},
      // Its device is past image 10: the group takes image 11, which the first device sends next.
      {.mName = "the other device is past the image", .mSecondImage = 11, .mPassFirst = true, .mJoined = 11},
      {.mName = "the newer image comes before a pass",
       .mSecondImage = 11,
       .mPassFirst = false,
       .mJoined = 11},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Pair lPair;
    Half &lFirst = lPair.mFirst, &lSecond = lPair.mSecond;
    lPair.Push();
    lFirst.Whole(10);
    Pass({&lFirst, &lSecond});
    EXPECT_TRUE(lFirst.mCompletions.mResults.empty()) << "reported before the other half took the image";
    lSecond.Whole(c.mSecondImage);
    if (c.mPassFirst) Pass({&lFirst, &lSecond});
    if (c.mSecondImage < c.mJoined) lSecond.Whole(c.mJoined);
    if (c.mJoined != 10) lFirst.Whole(c.mJoined);
    Pass({&lFirst, &lSecond});
    for (Half* lHalf : {&lFirst, &lSecond}) {
      EXPECT_EQ(lHalf->mCompletions.mResults, std::vector<QvResult>{QV_RESULT_OK});
      EXPECT_EQ(lHalf->mBuffers.back(), TestStream(c.mJoined, kSize, kPacketSize).mImage);
    }
    EXPECT_EQ(lPair.Slot().mState, 0u) << "the slot is free again";
    EXPECT_EQ(lPair.Slot().mMembers, 0u);
  }
}

// A half that its group sends back to wait for the newer image the other half named came by its own
// image in time: it waits for the newer one with a first-packet time-out of its own, not with the one
// started when it was queued, spent meanwhile. The other side: a device that never sends the newer
// image still ends that wait, one first-packet time-out after the half went back.
TEST(SyncGroupReceivers, AHalfSentBackForANewerImageWaitsAFreshFirstPacketTimeOut) {
  constexpr uint32_t kFirstPacketMs = 1000, kRequestMs = 5000;
  enum Taken { WHOLE, BEGUN };
  struct Case {
    const char* mName;
    // How far the first half got with image 10 before the second half named image 11: whole and held
    // for the group, or begun, its next packet then showing the group's move.
    Taken mTaken;
    bool mSendsNewer;  // the first device sends image 11
  };
  const Case kCases[] = {
      {.mName = "held whole, then the newer image", .mTaken = WHOLE, .mSendsNewer = true},
      {.mName = "begun, then the newer image", .mTaken = BEGUN, .mSendsNewer = true},
      {.mName = "held whole, the newer image never comes", .mTaken = WHOLE, .mSendsNewer = false},
      {.mName = "begun, the newer image never comes", .mTaken = BEGUN, .mSendsNewer = false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Pair lPair;
    Half &lFirst = lPair.mFirst, &lSecond = lPair.mSecond;
    for (Half* lHalf : {&lFirst, &lSecond}) lHalf->SetTimeouts(kFirstPacketMs, kRequestMs);
    lPair.Push();
    lPair.mClock.AdvanceMs(900);
    lFirst.Feed(10, c.mTaken == WHOLE ? std::initializer_list<uint32_t>{0, 1, 2, 3}
                                      : std::initializer_list<uint32_t>{0, 1});
    Pass({&lFirst, &lSecond});
    lPair.mClock.AdvanceMs(200);
    lSecond.Whole(11);
    if (c.mTaken == BEGUN) lFirst.Feed(10, {2, 3});
    Pass({&lFirst, &lSecond});
    // The drivers look at the deadlines until just before the half's fresh first-packet time-out.
    Deadlines({&lFirst, &lSecond});
    lPair.mClock.AdvanceMs(kFirstPacketMs - 1);
    Deadlines({&lFirst, &lSecond});
    EXPECT_TRUE(lFirst.mCompletions.mResults.empty()) << "the half sent back ended before its time-out";
    EXPECT_TRUE(lSecond.mCompletions.mResults.empty());
    if (c.mSendsNewer) {
      lFirst.Whole(11);
      Pass({&lFirst, &lSecond});
      for (Half* lHalf : {&lFirst, &lSecond}) {
        EXPECT_EQ(lHalf->mCompletions.mResults, std::vector<QvResult>{QV_RESULT_OK});
        EXPECT_TRUE(lHalf->mBuffers.back() == TestStream(11, kSize, kPacketSize).mImage) << "not image 11";
      }
    } else {
      lPair.mClock.AdvanceMs(1);
      Deadlines({&lFirst, &lSecond});
      EXPECT_EQ(lFirst.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_TIMEOUT});
      EXPECT_EQ(lSecond.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_STATE_ERROR});
    }
    EXPECT_EQ(lPair.Slot().mState, 0u) << "the slot is free again";
    EXPECT_EQ(lPair.Slot().mMembers, 0u);
  }
}

// The host's step after a datagram asks the head's group once; a head that its deadline ends there
// makes way for the one behind, whose group may have spoken meanwhile: it is reported in the same step,
// not one datagram or deadline later.
TEST(SyncGroupReceivers, TheStepAfterADatagramReportsTheHeadBehindOneThatEnded) {
  constexpr uint32_t kOtherSlot = 10, kRequestMs = 5000;
  Pair lPair;
  Half &lFirst = lPair.mFirst, &lSecond = lPair.mSecond;
  // A third channel's request shares the first grab's slot and never takes an image.
  Half lThird{lPair.mGroups};
  lFirst.SetTimeouts(DataReceiver::TIMEOUT_AUTO, kRequestMs);
  lFirst.Push(kSlot);
  lFirst.Push(kOtherSlot);
  lSecond.Push(kOtherSlot);
  lThird.Push(kSlot);
  // The first channel's two requests have their images whole and wait for their groups.
  lFirst.Whole(10);
  lFirst.Whole(11);
  lSecond.Whole(11);
  ASSERT_EQ(lSecond.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_OK});
  EXPECT_TRUE(lFirst.mCompletions.mResults.empty());
  lPair.mClock.AdvanceMs(kRequestMs);
  {
    DataReceiver::Batch lBatch(lFirst.mReceiver);
    lBatch.VerifyTimeoutAndResend();
  }
  EXPECT_EQ(lFirst.mCompletions.mResults, (std::vector<QvResult>{QV_RESULT_OK, QV_RESULT_OK}));
  EXPECT_TRUE(lFirst.mBuffers.back() == TestStream(11, kSize, kPacketSize).mImage) << "not image 11";
}

// The other side: a request alone in a slot whose member count is not known (one device) is reported as
// soon as its image is whole. A request queued after it took its image, whose device is past that image,
// ends at once instead of waiting out its time-out for it.
TEST(SyncGroupReceivers, AHalfAloneIsReportedAtOnceAndOneLeftBehindEndsAtOnce) {
  Pair lPair;
  Half &lFirst = lPair.mFirst, &lSecond = lPair.mSecond;
  lFirst.Push(kSlot);
  lFirst.Whole(10);
  EXPECT_EQ(lFirst.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_OK});
  lSecond.Push(kSlot);
  lSecond.Feed(11, {0});
  EXPECT_EQ(lSecond.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_STATE_ERROR})
      << "the half waits for an image its device went past";
  EXPECT_EQ(lPair.Slot().mState, 0u);
  EXPECT_EQ(lPair.Slot().mMembers, 0u);
}

// The halves of a paired grab are queued one after the other. On a loaded machine the first one queued
// can have its image whole before the second is queued, and the second one's device may be past that
// image by then (it sent it before its request was there). Reported at once, the first half would leave
// the second out of step with a group whose image is gone: the grab failed with a state error although
// both devices went on sending. The slot knows it has two members: the first half waits for the second,
// which names the image both then take, or takes the same one.
TEST(SyncGroupReceivers, AHalfQueuedBeforeTheOtherWaitsForIt) {
  constexpr uint32_t kRequestMs = 5000;
  struct Case {
    const char* mName;
    uint32_t mSecondImage;  // the first image of its device's that the second half sees
    uint32_t mJoined;       // the image both halves end with
  };
  const Case kCases[] = {
      {.mName = "the second device is past the image", .mSecondImage = 11, .mJoined = 11},
      {.mName = "the second device sends the image later", .mSecondImage = 10, .mJoined = 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    Pair lPair;
    Half &lFirst = lPair.mFirst, &lSecond = lPair.mSecond;
    for (Half* lHalf : {&lFirst, &lSecond}) lHalf->SetTimeouts(DataReceiver::TIMEOUT_AUTO, kRequestMs);
    lFirst.Push(kSlot, 2);
    lFirst.Whole(10);
    Pass({&lFirst});
    Deadlines({&lFirst});
    EXPECT_TRUE(lFirst.mCompletions.mResults.empty()) << "reported before the other half was queued";
    lSecond.Push(kSlot, 2);
    lSecond.Whole(c.mSecondImage);
    Pass({&lFirst, &lSecond});
    if (c.mJoined != 10) lFirst.Whole(c.mJoined);
    Pass({&lFirst, &lSecond});
    for (Half* lHalf : {&lFirst, &lSecond}) {
      EXPECT_EQ(lHalf->mCompletions.mResults, std::vector<QvResult>{QV_RESULT_OK});
      EXPECT_TRUE(lHalf->mBuffers.back() == TestStream(c.mJoined, kSize, kPacketSize).mImage)
          << "not image " << c.mJoined;
    }
    EXPECT_EQ(lPair.Slot().mState, 0u) << "the slot is free again";
    EXPECT_EQ(lPair.Slot().mMembers, 0u);
  }
}

// Every wait ends: a half whose other half is never queued (its start failed and was not undone) is
// reported with its whole image at its request time-out, not sooner and not never.
TEST(SyncGroupReceivers, AHalfWhoseOtherHalfNeverComesIsReportedAtItsRequestTimeOut) {
  constexpr uint32_t kRequestMs = 5000;
  Pair lPair;
  Half& lFirst = lPair.mFirst;
  lFirst.SetTimeouts(DataReceiver::TIMEOUT_AUTO, kRequestMs);
  lFirst.Push(kSlot, 2);
  lFirst.Whole(10);
  lPair.mClock.AdvanceMs(kRequestMs - 1);
  Deadlines({&lFirst});
  EXPECT_TRUE(lFirst.mCompletions.mResults.empty()) << "reported before its request time-out";
  lPair.mClock.AdvanceMs(1);
  Deadlines({&lFirst});
  EXPECT_EQ(lFirst.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_OK});
  EXPECT_TRUE(lFirst.mBuffers.back() == TestStream(10, kSize, kPacketSize).mImage) << "not image 10";
  EXPECT_EQ(lPair.Slot().mMembers, 0u);
}

}  // namespace
