// Two receive engines whose requests share a synchronisation group and slot, as the two halves of one
// paired grab do: when one half fails, the other ends at once, whatever its device sends next, and the
// slot is free for the next grab. The clock never moves: a request that waited for its time-out would
// never end.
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
struct Half {
  explicit Half(SyncGroupTable& aGroups) : mReceiver(0, &aGroups) {
    mReceiver.SetRequestManager(&mCompletions);
    mReceiver.SetRetryEngine(&mEngine);
  }
  ~Half() { mReceiver.AbordPendingRequest(); }
  void Push(uint32_t aSlot) {
    DataReceiverSetting lSetting;
    // Nothing asked again, as through the filter driver: a lost packet is lost.
    lSetting.SetWord0(lSetting.GetWord0() & ~0x3Fu);
    lSetting.mSyncGroupId = kGroup;
    lSetting.mSyncSlotId = aSlot;
    mBuffers.emplace_back(kSize);
    mReceiver.PushRequest(nullptr, mBuffers.back().data(), kSize, nullptr, lSetting);
  }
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

TEST(SyncGroupReceivers, AFailedHalfEndsTheOtherAtOnce) {
  struct Case {
    const char* mName;
    // What the other half's device sends once the first half failed: images after the dropped one, or
    // nothing (its engine is then only asked for its deadlines).
    bool mNewerImages;
  };
  const Case kCases[] = {{.mName = "its device sends newer images", .mNewerImages = true},
                         {.mName = "its device sends nothing more", .mNewerImages = false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mName);
    qvp::TestClock lClock;
    qvp::ScopedClock lUse(lClock);
    SyncGroupTable lGroups;
    Half lFirst(lGroups), lSecond(lGroups);
    lFirst.Push(kSlot);
    lSecond.Push(kSlot);
    // The first half names image 10 and loses its packet 1; the next image shows the loss, and the
    // request fails. The second device's image 10 went by before its request was there.
    lFirst.Feed(10, {0, 2, 3});
    lFirst.Feed(11, {0, 1});
    ASSERT_EQ(lFirst.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_MISSING_PACKETS});
    EXPECT_TRUE(lSecond.mCompletions.mResults.empty());
    if (c.mNewerImages)
      lSecond.Feed(11, {0, 1});
    else
      lSecond.mReceiver.VerifyTimeout();
    ASSERT_EQ(lSecond.mCompletions.mResults, std::vector<QvResult>{QV_RESULT_STATE_ERROR})
        << "the second half waits for an image the group has dropped";
    EXPECT_EQ(lGroups.mGroups[kGroup].mSlots[kSlot].mState, 0u) << "the slot is free again";

    // The next grab on the same slot takes the next image, both halves whole.
    lFirst.Push(kSlot);
    lSecond.Push(kSlot);
    lFirst.Feed(12, {0, 1, 2, 3});
    lSecond.Feed(12, {0, 1, 2, 3});
    EXPECT_EQ(lFirst.mCompletions.mResults.back(), QV_RESULT_OK);
    EXPECT_EQ(lSecond.mCompletions.mResults.back(), QV_RESULT_OK);
    EXPECT_EQ(lSecond.mBuffers.back(), TestStream(12, kSize, kPacketSize).mImage);
  }
}

}  // namespace
