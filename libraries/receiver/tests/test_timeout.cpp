// Time-outs on the test clock.
#include <gtest/gtest.h>

#include <qvp/clock.h>

#include "Timeout.h"

// Steps one 500 ms run through its whole life on a hand-moved clock, down to single 100 ns ticks,
// so both sides of the deadline are checked exactly.
TEST(Timeout, CountsDownAndExpiresAtTheDeadline) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  Timeout lTimeout;
  lTimeout.Set_ms(500);
  lTimeout.Start();
  EXPECT_FALSE(lTimeout.IsExpired());
  EXPECT_EQ(500u, lTimeout.GetRemaining_ms());

  lClock.Advance100ns(1);
  EXPECT_EQ(499u, lTimeout.GetRemaining_ms());  // whole milliseconds, rounded down
  lClock.AdvanceMs(250);
  EXPECT_EQ(249u, lTimeout.GetRemaining_ms());
  // The run is 5,000,000 ticks long: 1 + 2,500,000 + 2,499,998 leaves one.
  lClock.Advance100ns(250 * 10000 - 2);  // 100 ns before the deadline
  EXPECT_FALSE(lTimeout.IsExpired());
  // Zero remaining milliseconds does not mean expired: the last fraction of a millisecond rounds
  // down to 0 too.
  EXPECT_EQ(0u, lTimeout.GetRemaining_ms());
  lClock.Advance100ns(1);
  EXPECT_TRUE(lTimeout.IsExpired());
  EXPECT_EQ(0u, lTimeout.GetRemaining_ms());
  // Far past the deadline the unsigned remainder must stay 0, not wrap to a huge value.
  lClock.AdvanceMs(100000);
  EXPECT_TRUE(lTimeout.IsExpired());
  EXPECT_EQ(0u, lTimeout.GetRemaining_ms());
}

TEST(Timeout, NeverStartedIsExpired) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  Timeout lNew;
  EXPECT_TRUE(lNew.IsExpired());
  EXPECT_EQ(0u, lNew.GetRemaining_ms());
  lNew.Set_ms(1000);  // setting alone starts nothing
  EXPECT_TRUE(lNew.IsExpired());
}

TEST(Timeout, MicrosecondsAndRestarts) {
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  // Set_us (1500) is Set_ms (1) plus 500 us.
  Timeout lMicro;
  lMicro.Set_us(1500);
  lMicro.Start();
  // 1500 us is 15000 ticks, so one is left; a duration cut to whole milliseconds would have
  // expired at 10000.
  lClock.Advance100ns(14999);
  EXPECT_FALSE(lMicro.IsExpired());
  EXPECT_EQ(0u, lMicro.GetRemaining_ms());
  lClock.Advance100ns(1);
  EXPECT_TRUE(lMicro.IsExpired());

  // A new duration applies from the next Start only.
  Timeout lTimeout;
  lTimeout.Set_ms(500);
  lTimeout.Start();
  lTimeout.Set_ms(100);
  EXPECT_EQ(500u, lTimeout.GetRemaining_ms());
  lClock.AdvanceMs(400);
  lTimeout.Start();
  EXPECT_EQ(100u, lTimeout.GetRemaining_ms());
}
