// The waitable objects' layer on its own: handles, threads the kit did not start, suspension.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include <qvp/last_error.h>
#include <qvp/thread.h>
#include <qvp/waitable.h>

TEST(WaitableLayer, ClosedHandleIsRefusedWhileOtherHandlesKeepTheObject) {
  qvp::Handle lEvent = qvp::CreateEvent(true, true, "qvtest.layer");
  qvp::Handle lOpened = qvp::OpenEvent("qvtest.layer");
  ASSERT_NE(0u, lOpened);
  EXPECT_TRUE(qvp::CloseHandle(lEvent));
  EXPECT_EQ(qvp::WaitStatus::kFailed, qvp::WaitForObject(lEvent, 0).mStatus);
  EXPECT_EQ(uint32_t(EBADF), qvp::LastError());
  EXPECT_FALSE(qvp::SetEvent(lEvent));
  EXPECT_FALSE(qvp::CloseHandle(lEvent));
  EXPECT_EQ(qvp::WaitStatus::kSignaled, qvp::WaitForObject(lOpened, 0).mStatus);

  // A set that names one object twice cannot be waited on all at once.
  qvp::Handle lTwice[] = {lOpened, lOpened};
  EXPECT_EQ(qvp::WaitStatus::kSignaled, qvp::WaitForObjects(lTwice, 2, false, 0).mStatus);
  EXPECT_EQ(qvp::WaitStatus::kFailed, qvp::WaitForObjects(lTwice, 2, true, 0).mStatus);
  EXPECT_EQ(uint32_t(EINVAL), qvp::LastError());
  EXPECT_TRUE(qvp::CloseHandle(lOpened));
  EXPECT_EQ(0u, qvp::OpenEvent("qvtest.layer"));
  EXPECT_EQ(uint32_t(ENOENT), qvp::LastError());
}

TEST(WaitableLayer, AnyThreadHasAnObjectSignalledAtItsEnd) {
  qvp::Handle lThread = 0;
  bool lSuspendOther = true;
  std::thread lOther([&] { lThread = qvp::OpenCurrentThread(); });
  lOther.join();
  ASSERT_NE(0u, lThread);
  EXPECT_EQ(qvp::WaitStatus::kSignaled, qvp::WaitForObject(lThread, 0).mStatus);
  uint32_t lExitCode = 1;
  EXPECT_TRUE(qvp::GetThreadExitCode(lThread, &lExitCode));
  EXPECT_EQ(0u, lExitCode);
  // An ended thread cannot be suspended, and nor can a living one other than the caller.
  lSuspendOther = qvp::SuspendThread(lThread);
  EXPECT_FALSE(lSuspendOther);
  qvp::Handle lSelf = qvp::OpenCurrentThread();
  EXPECT_EQ(qvp::WaitStatus::kTimeout, qvp::WaitForObject(lSelf, 0).mStatus);
  EXPECT_TRUE(qvp::GetThreadExitCode(lSelf, &lExitCode));
  EXPECT_EQ(qvp::kStillActive, lExitCode);
  uint32_t lError = 0;
  std::thread lTry([&] {
    lSuspendOther = qvp::SuspendThread(lSelf);
    lError = qvp::LastError();
  });
  lTry.join();
  EXPECT_FALSE(lSuspendOther);
  EXPECT_EQ(uint32_t(ENOTSUP), lError);
  qvp::CloseHandle(lSelf);
  qvp::CloseHandle(lThread);
}
