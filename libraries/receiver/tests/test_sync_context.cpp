// Image-id synchronisation: serial-number comparison across wrap-around, the ungrouped context of the
// communication library, slot and group checks, and the group protocol of the driver engines.
#include <gtest/gtest.h>

#include "SyncContext.h"
#include "qv_test.h"

TEST(SyncContext, SerialNumberComparison) {
  struct Case {
    uint32_t mA, mB;
    bool mNewer, mOlder;  // a against b
  };
  const Case lCases[] = {
      {.mA = 1, .mB = 0, .mNewer = true, .mOlder = false},
      {.mA = 0, .mB = 1, .mNewer = false, .mOlder = true},
      {.mA = 0, .mB = 0xFFFFFFFF, .mNewer = true, .mOlder = false},  // wrap-around
      {.mA = 0xFFFFFFFF, .mB = 0, .mNewer = false, .mOlder = true},
      {.mA = 5, .mB = 7, .mNewer = false, .mOlder = true},
      {.mA = 7, .mB = 5, .mNewer = true, .mOlder = false},
      {.mA = 0x7FFFFFFF, .mB = 0, .mNewer = true, .mOlder = false},
      {.mA = 0x80000001, .mB = 0, .mNewer = false, .mOlder = true},
      // Exactly half way: the larger counts as older.
      {.mA = 0x80000000, .mB = 0, .mNewer = false, .mOlder = true},
      {.mA = 0, .mB = 0x80000000, .mNewer = true, .mOlder = false},
      {.mA = 0x80000005, .mB = 5, .mNewer = false, .mOlder = true},
      {.mA = 42, .mB = 42, .mNewer = false, .mOlder = false},
  };
  for (const Case& lCase : lCases) {
    EXPECT_EQ(lCase.mNewer, SyncContext::IsNewer(lCase.mA, lCase.mB)) << lCase.mA << " " << lCase.mB;
    EXPECT_EQ(lCase.mOlder, SyncContext::IsNewer(lCase.mB, lCase.mA)) << lCase.mA << " " << lCase.mB;
  }
}

TEST(SyncContext, UngroupedFollowsItsImage) {
  SyncContext lContext;
  ASSERT_TRUE(lContext.SetId(15, 15));  // accepted; without a group table the context stays ungrouped
  struct Step {
    uint32_t mImageId;
    SynchronizeResult mAnswer;
  };
  const Step lSteps[] = {
      // The first packet names the image.
      {.mImageId = 0xFFFFFFFE, .mAnswer = CURRENT_FRAME},
      {.mImageId = 0xFFFFFFFE, .mAnswer = CURRENT_FRAME},
      {.mImageId = 0, .mAnswer = NEWER_FRAME},
      {.mImageId = 0xFFFFFFF0, .mAnswer = OLDER_FRAME},
      {.mImageId = 0x7FFFFFFE, .mAnswer = NEWER_FRAME},
      // 2^31 after: counts as older.
      {.mImageId = 0x7FFFFFFF, .mAnswer = OLDER_FRAME},
  };
  for (const Step& lStep : lSteps) {
    EXPECT_EQ(lStep.mAnswer, lContext.Synchronize(lStep.mImageId)) << lStep.mImageId;
    EXPECT_EQ(0xFFFFFFFEu, lContext.GetFrameId());
    EXPECT_FALSE(lContext.IsLast());
  }
  lContext.Complete();
  EXPECT_TRUE(lContext.IsIdle());
  EXPECT_EQ(0u, lContext.GetFrameId());

  EXPECT_EQ(CURRENT_FRAME, lContext.Synchronize(7));
  EXPECT_EQ(OLDER_FRAME, lContext.Synchronize(5));
  lContext.Invalidate();
  EXPECT_TRUE(lContext.IsIdle());
  EXPECT_EQ(CURRENT_FRAME, lContext.Synchronize(5));
  lContext.Complete();
}

TEST(SyncContext, UngroupedWithAHistoryTakesOnlyImagesNewerThanItsChannelTook) {
  SyncHistory lHistory;
  SyncContext lFirst(nullptr, &lHistory), lSecond(nullptr, &lHistory);
  EXPECT_EQ(CURRENT_FRAME, lFirst.Synchronize(10));  // nothing taken yet: any image
  EXPECT_FALSE(lHistory.HasIgnored());
  // While one reception has image 10 and after it ended, 10 and older start nothing.
  EXPECT_EQ(OLDER_FRAME, lSecond.Synchronize(10));
  EXPECT_TRUE(lSecond.IsIdle());
  EXPECT_TRUE(lHistory.HasIgnored());
  lFirst.Complete();
  EXPECT_EQ(OLDER_FRAME, lSecond.Synchronize(9));
  EXPECT_EQ(OLDER_FRAME, lFirst.Synchronize(10 - SyncHistory::STALE_WINDOW + 1));
  EXPECT_EQ(CURRENT_FRAME, lSecond.Synchronize(11));
  EXPECT_FALSE(lHistory.HasIgnored());
  lSecond.Invalidate();  // given up: still taken
  EXPECT_EQ(OLDER_FRAME, lFirst.Synchronize(11));
  // From further back than the window the device may number its images afresh: such an image starts a
  // reception, but the images just taken stay stale until it has come whole.
  EXPECT_EQ(CURRENT_FRAME, lFirst.Synchronize(11 - SyncHistory::STALE_WINDOW));
  lFirst.Invalidate();
  EXPECT_EQ(OLDER_FRAME, lSecond.Synchronize(10));
  EXPECT_EQ(CURRENT_FRAME, lFirst.Synchronize(11 - SyncHistory::STALE_WINDOW));
  lHistory.Complete(11 - SyncHistory::STALE_WINDOW);
  lFirst.Complete();
  EXPECT_EQ(OLDER_FRAME, lFirst.Synchronize(11 - SyncHistory::STALE_WINDOW));
  EXPECT_EQ(CURRENT_FRAME, lSecond.Synchronize(10));  // the new run's images come after it
  lSecond.Complete();
  lHistory.Forget();
  EXPECT_EQ(CURRENT_FRAME, lFirst.Synchronize(3));
  lFirst.Complete();
  // Across the wrap-around of the ids.
  lHistory.Forget();
  lHistory.Take(0xFFFFFFFF);
  EXPECT_EQ(OLDER_FRAME, lFirst.Synchronize(0xFFFFFFF0));
  EXPECT_EQ(CURRENT_FRAME, lFirst.Synchronize(0));
  lFirst.Complete();
}

TEST(SyncContext, SlotAndGroupChecked) {
  struct Case {
    uint32_t mGroup, mSlot;
    bool mAccepted;
  };
  const Case lCases[] = {
      {.mGroup = 0, .mSlot = 0, .mAccepted = true},
      {.mGroup = 15, .mSlot = 15, .mAccepted = true},
      // Group or slot beyond 15.
      {.mGroup = 1, .mSlot = 16, .mAccepted = false},
      {.mGroup = 16, .mSlot = 1, .mAccepted = false},
      {.mGroup = 0xFFFFFFFF, .mSlot = 0, .mAccepted = false},
  };
  for (const Case& lCase : lCases) {
    qvtest::ResetAssertions();
    SyncGroupTable lGroups;
    SyncContext lContext(&lGroups);
    EXPECT_EQ(lCase.mAccepted, lContext.SetId(lCase.mGroup, lCase.mSlot));
    EXPECT_EQ(lCase.mAccepted ? lCase.mGroup : 0u, lContext.GetGroupId());
    EXPECT_EQ(lCase.mAccepted ? lCase.mSlot : 0u, lContext.GetSlotId());
    EXPECT_EQ(qvtest::kDebugChecks && !lCase.mAccepted ? 1 : 0, qvtest::Assertions().mCount);
    // A refused id leaves the context ungrouped: it never touches a slot.
    EXPECT_EQ(CURRENT_FRAME, lContext.Synchronize(3));
    lContext.Complete();
  }
}

TEST(SyncContext, GroupMembersAgreeOnTheImage) {
  SyncGroupTable lGroups;
  SyncContext lA(&lGroups), lB(&lGroups), lOther(&lGroups);
  ASSERT_TRUE(lA.SetId(15, 15));
  ASSERT_TRUE(lB.SetId(15, 15));
  ASSERT_TRUE(lOther.SetId(15, 14));  // another slot of the same group is independent

  EXPECT_EQ(CURRENT_FRAME, lA.Synchronize(100));  // A names the image
  EXPECT_FALSE(lA.IsLast());
  EXPECT_EQ(OLDER_FRAME, lB.Synchronize(99));  // B is told which image the group takes
  EXPECT_TRUE(lB.IsLast());                    // named by another member, not yet taken
  EXPECT_EQ(100u, lB.GetFrameId());
  EXPECT_EQ(CURRENT_FRAME, lB.Synchronize(100));
  EXPECT_FALSE(lB.IsLast());
  EXPECT_EQ(CURRENT_FRAME, lOther.Synchronize(500));

  EXPECT_EQ(CURRENT_FRAME, lA.Synchronize(100));
  EXPECT_EQ(NEWER_FRAME, lB.Synchronize(101));
  lA.Complete();
  EXPECT_TRUE(lA.IsIdle());
  // A completed first: B's next packet of the image tells it that it is the last member.
  EXPECT_EQ(CURRENT_FRAME, lB.Synchronize(100));
  EXPECT_TRUE(lB.IsLast());
  lB.Complete();
  EXPECT_EQ(lGroups.mGroups[15].mSlots[15].mState, 0u);
  EXPECT_EQ(lGroups.mGroups[15].mSlots[15].mFrameId, 0u);

  // The slot is free again: the next image is named afresh.
  EXPECT_EQ(CURRENT_FRAME, lB.Synchronize(102));
  EXPECT_EQ(102u, lB.GetFrameId());
  lB.Invalidate();
  lA.Invalidate();
  lOther.Complete();
}

TEST(SyncContext, DroppedImageHoldsTheGroupUntilEveryMemberLetGo) {
  SyncGroupTable lGroups;
  SyncContext lA(&lGroups), lB(&lGroups);
  ASSERT_TRUE(lA.SetId(1, 0));
  ASSERT_TRUE(lB.SetId(1, 0));
  EXPECT_EQ(CURRENT_FRAME, lA.Synchronize(200));
  EXPECT_EQ(CURRENT_FRAME, lB.Synchronize(200));

  lA.Invalidate();  // A's request failed: the group drops the image
  EXPECT_EQ(OUT_OF_SYNC, lB.Synchronize(0));
  // The slot keeps the image it dropped: B, still at it, learns that it is out of synchronisation.
  EXPECT_EQ(200u, lGroups.mGroups[1].mSlots[0].mFrameId);
  EXPECT_EQ(OUT_OF_SYNC, lB.Synchronize(200));
  EXPECT_EQ(NEWER_FRAME, lB.Synchronize(201));
  EXPECT_EQ(NEWER_FRAME, lA.Synchronize(201));  // A's next request waits: the slot is still dropped
  lB.Invalidate();
  lA.Invalidate();
  EXPECT_EQ(0u, lGroups.mGroups[1].mSlots[0].mState);
  EXPECT_EQ(CURRENT_FRAME, lA.Synchronize(201));
  lA.Complete();
  lB.Invalidate();
}

// B took its image whole just as A's failure dropped it: B leaves as A did, and the slot is free, so that
// the next grab on it names its image instead of waiting for its time-out.
TEST(SyncContext, AMemberThatCompletesAfterTheDropFreesTheSlot) {
  SyncGroupTable lGroups;
  SyncContext lA(&lGroups), lB(&lGroups);
  ASSERT_TRUE(lA.SetId(2, 3));
  ASSERT_TRUE(lB.SetId(2, 3));
  EXPECT_EQ(CURRENT_FRAME, lA.Synchronize(300));
  EXPECT_EQ(CURRENT_FRAME, lB.Synchronize(300));
  lA.Invalidate();
  lB.Complete();
  EXPECT_EQ(0u, lGroups.mGroups[2].mSlots[3].mState);
  EXPECT_FALSE(lA.IsOutOfStep());
  EXPECT_EQ(CURRENT_FRAME, lA.Synchronize(316));
  EXPECT_EQ(CURRENT_FRAME, lB.Synchronize(316));
  lA.Complete();
  lB.Complete();
  EXPECT_EQ(0u, lGroups.mGroups[2].mSlots[3].mState);
}
