// QvGate: owner, count, exclusion between threads and the scope lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <qvp/thread_id.h>

#include "QvErrorInfo.h"
#include "QvGate.h"

// Checks that a QvGate counts nested entries of its owning thread, keeps other threads out until
// each entry is left, and that QvGateLock gives its entry back at the end of a scope. A gate that
// nobody holds has owner 0 and count 0.
TEST(QvGate, CountsRecursiveEntriesOfItsOwner) {
  QvGate lGate;
  EXPECT_EQ(0u, lGate.GetOwner());
  EXPECT_EQ(0u, lGate.GetLockCount());
  for (int i = 0; i < 3; ++i) lGate.Enter();
  EXPECT_EQ(3u, lGate.GetLockCount());
  EXPECT_EQ(qvp::CurrentThreadId(), lGate.GetOwner());
  for (int i = 0; i < 3; ++i) lGate.Leave();
  EXPECT_EQ(0u, lGate.GetOwner());
  EXPECT_EQ(0u, lGate.GetLockCount());
}

TEST(QvGate, SecondThreadWaitsUntilEveryEntryIsLeft) {
  QvGate lGate;
  std::atomic<bool> lEntered{false};
  // Both entries come before the thread starts, so it cannot get in first.
  lGate.Enter();
  lGate.Enter();
  std::thread lOther([&] {
    lGate.Enter();
    lEntered = true;
    lGate.Leave();
  });
  lGate.Leave();
  // Still held once: the other thread cannot be inside.
  EXPECT_FALSE(lEntered.load());
  EXPECT_EQ(1u, lGate.GetLockCount());
  lGate.Leave();
  lOther.join();
  EXPECT_TRUE(lEntered.load());
}

TEST(QvGate, ScopeLockLeavesOnThrowAndAfterRelease) {
  QvGate lGate;
  try {
    QvGateLock lLock(&lGate);
    EXPECT_EQ(1u, lGate.GetLockCount());
    QV_THROW("failed inside", QV_RESULT_DEVICE_ERROR);
  } catch (const QvErrorInfo&) {
  }
  EXPECT_EQ(0u, lGate.GetLockCount());
  {
    QvGateLock lLock(&lGate);
    lGate.Enter();
    // Release leaves at once, taking the count from 2 to 1, and the destructor must not leave a
    // second time.
    lLock.Release();
    EXPECT_EQ(1u, lGate.GetLockCount());
    lGate.Leave();
  }
  EXPECT_EQ(0u, lGate.GetLockCount());
  {
    QvGateLock lLock(&lGate);
    lLock.Release(true);  // keeps it entered for the caller
  }
  EXPECT_EQ(1u, lGate.GetLockCount());
  lGate.Leave();
}

TEST(QvGateFlat, NullHandles) {
  // A null handle gives a value other than 0, since 0 is the owner of a free gate.
  EXPECT_EQ(0x0FFFFFFFu, QvGate_GetOwner(nullptr));
  EXPECT_EQ(0u, QvGate_GetLockCount(nullptr));
  QvGate_Enter(nullptr);
  QvGate_Leave(nullptr);
  QvGate_Destroy(nullptr);
  QvGate* lGate = QvGate_Init();
  QvGate_Enter(lGate);
  EXPECT_EQ(1u, QvGate_GetLockCount(lGate));
  QvGate_Leave(lGate);
  QvGate_Destroy(lGate);
}
