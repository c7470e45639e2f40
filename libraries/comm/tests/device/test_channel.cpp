// QvChannel: number and name.
#include <gtest/gtest.h>

#include "QvChannel.h"

// Checks that a channel starts as number 0 without a name, and that copies are independent:
// assigning to the copy leaves its source unchanged.
TEST(QvChannel, DefaultCopyAndAssignment) {
  QvChannel lDefault;
  EXPECT_EQ(0u, lDefault.GetID());
  EXPECT_TRUE(lDefault.GetName().empty());

  QvChannel lSource(3, QvString("Channel 3"));
  QvChannel lCopy(lSource);
  EXPECT_EQ(3u, lCopy.GetID());
  EXPECT_EQ(QvString("Channel 3"), lCopy.GetName());

  lCopy = QvChannel(7, QvString("other"));
  EXPECT_EQ(7u, lCopy.GetID());
  EXPECT_EQ(QvString("other"), lCopy.GetName());
  EXPECT_EQ(3u, lSource.GetID());
  EXPECT_EQ(QvString("Channel 3"), lSource.GetName());

  // A second name for the same object makes the next line a self-assignment, which must keep the
  // name.
  QvChannel& lSame = lSource;
  lSource = lSame;
  EXPECT_EQ(3u, lSource.GetID());
  EXPECT_EQ(QvString("Channel 3"), lSource.GetName());
}
