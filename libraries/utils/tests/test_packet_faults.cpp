// The faults' record carries every setting to a driver and back, and refuses what it cannot hold; the
// chooser gives a rule's packet its action, spares resends unless the rule says otherwise, and draws
// the same faults again from the same seed.
#include <gtest/gtest.h>

#include <vector>

#include "QvPacketFaults.h"

TEST(PacketFaults, TheRecordCarriesEverySettingAndRefusesBadOnes) {
  QvPacketFaults lFaults;
  lFaults.mDropFraction = 0.01;
  lFaults.mDuplicateFraction = 0.25;
  lFaults.mReorderFraction = 0.125;
  lFaults.mDelayFraction = 0.5;
  lFaults.mDelay_ms = 70;
  lFaults.mSeed = 0xDEADBEEF;
  lFaults.mRules = {{7, 3, QvPacketFaults::DELAY, true}, {QvPacketFaults::ANY_BLOCK, 0xFFFF}};
  std::vector<uint8_t> lRecord = lFaults.Encode();
  ASSERT_EQ(44u + 2 * 8, lRecord.size());

  QvPacketFaults lBack;
  ASSERT_TRUE(lBack.Decode(lRecord.data(), uint32_t(lRecord.size())));
  EXPECT_EQ(lFaults.mDropFraction, lBack.mDropFraction);
  EXPECT_EQ(lFaults.mDuplicateFraction, lBack.mDuplicateFraction);
  EXPECT_EQ(lFaults.mReorderFraction, lBack.mReorderFraction);
  EXPECT_EQ(lFaults.mDelayFraction, lBack.mDelayFraction);
  EXPECT_EQ(70u, lBack.mDelay_ms);
  EXPECT_EQ(0xDEADBEEFu, lBack.mSeed);
  ASSERT_EQ(2u, lBack.mRules.size());
  EXPECT_EQ(7u, lBack.mRules[0].mBlockID);
  EXPECT_EQ(3u, lBack.mRules[0].mPacketID);
  EXPECT_EQ(QvPacketFaults::DELAY, lBack.mRules[0].mAction);
  EXPECT_TRUE(lBack.mRules[0].mResends);
  EXPECT_EQ(QvPacketFaults::ANY_BLOCK, lBack.mRules[1].mBlockID);
  EXPECT_EQ(0xFFFFu, lBack.mRules[1].mPacketID);
  EXPECT_EQ(QvPacketFaults::DROP, lBack.mRules[1].mAction);
  EXPECT_FALSE(lBack.mRules[1].mResends);

  // Short, longer or shorter than its rules, an unknown action, a resend flag other than 0 and 1: the
  // settings stay as they were.
  struct BadRecord {
    const char* mName;
    std::vector<uint8_t> mBytes;
  };
  std::vector<uint8_t> lUnknownAction = lRecord;
  lUnknownAction[44 + 6] = 5;
  std::vector<uint8_t> lBadFlag = lRecord;
  lBadFlag[44 + 7] = 2;
  std::vector<uint8_t> lMoreRules = lRecord;
  lMoreRules[40] = 3;
  std::vector<uint8_t> lLonger = lRecord;
  lLonger.push_back(0);
  const BadRecord kBad[] = {{"short", std::vector<uint8_t>(lRecord.begin(), lRecord.begin() + 43)},
                            {"more rules than bytes", lMoreRules},
                            {"bytes beyond the rules", lLonger},
                            {"unknown action", lUnknownAction},
                            {"resend flag", lBadFlag}};
  for (const BadRecord& lCase : kBad) {
    QvPacketFaults lKept;
    lKept.mSeed = 9;
    EXPECT_FALSE(lKept.Decode(lCase.mBytes.data(), uint32_t(lCase.mBytes.size()))) << lCase.mName;
    EXPECT_EQ(9u, lKept.mSeed) << lCase.mName;
    EXPECT_TRUE(lKept.mRules.empty()) << lCase.mName;
  }
}

TEST(PacketFaults, TheChooserFollowsRulesAndItsSeed) {
  QvPacketFaults lFaults;
  lFaults.mDropFraction = 0.5;
  lFaults.mDelay_ms = 30;
  lFaults.mRules = {{4, 2, QvPacketFaults::DUPLICATE, false},
                    {QvPacketFaults::ANY_BLOCK, 9, QvPacketFaults::REORDER, true}};
  QvPacketFaultChooser lChooser;
  lChooser.Set(lFaults);
  uint32_t lDelay = 0;
  EXPECT_EQ(QvPacketFaults::DUPLICATE, lChooser.Choose(4, 2, false, &lDelay));
  EXPECT_EQ(30u, lDelay);
  EXPECT_EQ(QvPacketFaults::NONE, lChooser.Choose(4, 2, true, &lDelay)) << "a resend the rule spares";
  EXPECT_EQ(QvPacketFaults::REORDER, lChooser.Choose(1, 9, true, &lDelay));
  EXPECT_EQ(QvPacketFaults::NONE, lChooser.Choose(1, 5, true, &lDelay)) << "resends draw nothing";

  // The same draws from the same seed, and about half the packets dropped.
  std::vector<QvPacketFaults::Action> lFirst, lSecond;
  lChooser.Set(lFaults);
  for (uint16_t i = 100; i < 300; ++i) lFirst.push_back(lChooser.Choose(1, i, false, &lDelay));
  lChooser.Set(lFaults);
  for (uint16_t i = 100; i < 300; ++i) lSecond.push_back(lChooser.Choose(1, i, false, &lDelay));
  EXPECT_EQ(lFirst, lSecond);
  size_t lDropped = 0;
  for (QvPacketFaults::Action lAction : lFirst) lDropped += lAction == QvPacketFaults::DROP ? 1 : 0;
  EXPECT_GT(lDropped, 50u);
  EXPECT_LT(lDropped, 150u);
}
