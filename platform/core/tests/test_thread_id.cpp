// Thread identifiers: the kernel's id of each thread, also right in a forked child.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <qvp/thread_id.h>

TEST(ThreadId, IsTheKernelIdOfEachThreadAndOfAForkedChild) {
  EXPECT_EQ(uint32_t(::gettid()), qvp::CurrentThreadId());
  uint32_t lOther = 0;
  std::thread([&] { lOther = qvp::CurrentThreadId(); }).join();
  EXPECT_NE(0u, lOther);
  EXPECT_NE(qvp::CurrentThreadId(), lOther);

  pid_t lChild = fork();
  ASSERT_GE(lChild, 0);
  if (lChild == 0) _exit(qvp::CurrentThreadId() == uint32_t(::gettid()) ? 0 : 1);
  int lStatus = 0;
  ASSERT_EQ(lChild, waitpid(lChild, &lStatus, 0));
  EXPECT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0);
}
