// A program the test starts as a process of its own, with its standard output and error on one pipe
// that the test reads; killed and reaped at the end if the test did not end it, and killed with the test
// when the test itself is killed (the watchdog ends a hung test with SIGKILL, which runs no destructor).
// The system's parent-death signal follows the thread that started the program, and tests start
// programs from threads that end before them (in a network namespace, on a thread of its own): a
// watcher process of the test's holds the program and kills it when the test's end closes their pipe.
#pragma once

#include <poll.h>
#include <signal.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qv_wait.h"

extern char** environ;

namespace qvtest {

class SpawnedProgram {
 public:
  // aProgram's path, then its arguments (without the program's name).
  SpawnedProgram(const std::string& aProgram, std::vector<std::string> aArguments) {
    int lPipe[2];
    if (pipe(lPipe) != 0) {
      ADD_FAILURE() << "no pipe";
      return;
    }
    aArguments.insert(aArguments.begin(), aProgram);
    std::vector<char*> lArgv;
    for (std::string& lArgument : aArguments) lArgv.push_back(lArgument.data());
    lArgv.push_back(nullptr);
    // Between fork and exec (or _exit) only calls safe in a child of a threaded process.
    mPid = fork();
    if (mPid == 0) {
      dup2(lPipe[1], 1);
      dup2(lPipe[1], 2);
      close(lPipe[0]);
      if (lPipe[1] > 2) close(lPipe[1]);
      execve(aProgram.c_str(), lArgv.data(), environ);
      static const char kFailed[] = "cannot execute the program\n";
      (void)!write(2, kFailed, sizeof(kFailed) - 1);
      _exit(127);
    }
    if (mPid < 0) {
      ADD_FAILURE() << "cannot start " << aProgram;
      mPid = 0;
    } else {
      Watch();
    }
    close(lPipe[1]);
    mOutput = lPipe[0];
  }
  ~SpawnedProgram() {
    Kill();
    if (mOutput >= 0) close(mOutput);
    if (mWatch >= 0) close(mWatch);
    if (mWatcher > 0) waitpid(mWatcher, nullptr, 0);
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  // How long a program's start (until it says it serves) is waited for: alone it takes milliseconds,
  // on two cores shared by parallel tests and busy loops seconds; the bound of the tree's other waits
  // (qv_wait.h). Tests that restart a program while a host waits for it set the host's time-outs above it.
  static constexpr std::chrono::seconds kStartBound{30};

  // Reads the output until it holds aText or the program ends; bounded to aBound.
  bool WaitForOutput(const std::string& aText, std::chrono::milliseconds aBound = kStartBound) {
    const auto lEnd = std::chrono::steady_clock::now() + aBound;
    while (mText.find(aText) == std::string::npos) {
      const int lLeft =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(lEnd - std::chrono::steady_clock::now())
                  .count());
      pollfd lPoll = {mOutput, POLLIN, 0};
      if (lLeft <= 0 || poll(&lPoll, 1, lLeft) != 1) return false;
      char lBuffer[512];
      const ssize_t lRead = read(mOutput, lBuffer, sizeof(lBuffer));
      if (lRead <= 0) return false;
      mText.append(lBuffer, size_t(lRead));
    }
    return true;
  }

  // The exit status after its end, waited for at most 10 s; -1 when it did not end.
  int WaitForExit() {
    int lStatus = 0;
    const bool lEnded = Eventually([&] { return waitpid(mPid, &lStatus, WNOHANG) == mPid; });
    if (!lEnded) return -1;
    mPid = 0;
    return WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : 128 + WTERMSIG(lStatus);
  }

  // As a pulled cable or a power cut: no goodbye to its peers.
  void Kill() {
    if (mPid == 0) return;
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = 0;
  }

  pid_t Pid() const { return mPid; }
  const std::string& Text() const { return mText; }

 private:
  // The watcher: a child that keeps a handle on the program (so that a number used again is never
  // signalled) and kills it once the pipe's write end, which only this process holds, closes: at the
  // test's end, killed or not. It runs no code of the test's, only system calls.
  void Watch() {
    const int lProgram = int(syscall(SYS_pidfd_open, mPid, 0));
    int lWatch[2];
    if (lProgram < 0 || pipe2(lWatch, O_CLOEXEC) != 0) {
      if (lProgram >= 0) close(lProgram);
      return;
    }
    mWatcher = fork();
    if (mWatcher == 0) {
      // Every other descriptor closed, the write ends of other watchers' pipes among them.
      const unsigned lLow = unsigned(std::min(lProgram, lWatch[0]));
      const unsigned lHigh = unsigned(std::max(lProgram, lWatch[0]));
      syscall(SYS_close_range, 3U, lLow - 1, 0);
      syscall(SYS_close_range, lLow + 1, lHigh - 1, 0);
      syscall(SYS_close_range, lHigh + 1, ~0U, 0);
      char lByte;
      while (read(lWatch[0], &lByte, 1) < 0 && errno == EINTR) {
      }
      syscall(SYS_pidfd_send_signal, lProgram, SIGKILL, nullptr, 0);
      _exit(0);
    }
    if (mWatcher < 0) mWatcher = 0;
    if (lProgram >= 0) close(lProgram);
    close(lWatch[0]);
    mWatch = lWatch[1];
  }

  pid_t mPid = 0;
  pid_t mWatcher = 0;
  int mWatch = -1;
  int mOutput = -1;
  std::string mText;
};

}  // namespace qvtest
