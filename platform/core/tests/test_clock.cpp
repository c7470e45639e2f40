// The clock in force: deadlines on it, and the listeners told when a test clock moves or another
// clock is installed.
#include <gtest/gtest.h>

#include <qvp/clock.h>

namespace {

struct Counter : public qvp::ClockListener {
  int mCalls = 0;
  void ClockChanged() override { ++mCalls; }
};

}  // namespace

TEST(Deadline, RunsOnTheClockInForceAndSurvivesAChangeOfClock) {
  qvp::TestClock lFirst;
  qvp::ScopedClock lUseFirst(lFirst);
  qvp::Deadline lDeadline(100 * 10000);
  qvp::Deadline lNever(-1);
  EXPECT_TRUE(lDeadline.IsLimited());
  EXPECT_FALSE(lNever.IsLimited());
  lFirst.AdvanceMs(30);
  EXPECT_EQ(70 * 10000, lDeadline.Remaining100ns());
  {
    // A clock far from the first one: what was left carries over.
    qvp::TestClock lSecond(5'000'000'000);
    qvp::ScopedClock lUseSecond(lSecond);
    EXPECT_EQ(70 * 10000, lDeadline.Remaining100ns());
    lSecond.AdvanceMs(60);
    EXPECT_EQ(10 * 10000, lDeadline.Remaining100ns());
  }
  EXPECT_EQ(10 * 10000, lDeadline.Remaining100ns());
  lFirst.AdvanceMs(50);
  EXPECT_EQ(0, lDeadline.Remaining100ns());
  EXPECT_EQ(qvp::Deadline::kNever, lNever.Remaining100ns());

  // A deadline on a given clock follows that clock only.
  qvp::TestClock lOwn;
  qvp::Deadline lOnOwn(10, &lOwn);
  lFirst.AdvanceMs(1000);
  EXPECT_EQ(10, lOnOwn.Remaining100ns());
  lOwn.Advance100ns(4);
  EXPECT_EQ(6, lOnOwn.Remaining100ns());
}

TEST(ClockListener, ToldWhenTheClockInForceMovesOrChanges) {
  Counter lCounter;
  qvp::AddClockListener(lCounter);
  qvp::TestClock lClock, lOther;
  {
    qvp::ScopedClock lUse(lClock);
    EXPECT_EQ(1, lCounter.mCalls);
    lClock.AdvanceMs(1);
    EXPECT_EQ(2, lCounter.mCalls);
    lOther.AdvanceMs(1);  // not in force: nobody sleeps on it
    EXPECT_EQ(2, lCounter.mCalls);
  }
  EXPECT_EQ(3, lCounter.mCalls);
  qvp::RemoveClockListener(lCounter);
  lClock.AdvanceMs(1);
  EXPECT_EQ(3, lCounter.mCalls);
}
