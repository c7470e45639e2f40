// A program the test starts as a process of its own, with its standard output and error on one pipe
// that the test reads; killed and reaped at the end if the test did not end it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    posix_spawn_file_actions_t lActions;
    posix_spawn_file_actions_init(&lActions);
    posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
    posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 2);
    posix_spawn_file_actions_addclose(&lActions, lPipe[0]);
    aArguments.insert(aArguments.begin(), aProgram);
    std::vector<char*> lArgv;
    for (std::string& lArgument : aArguments) lArgv.push_back(lArgument.data());
    lArgv.push_back(nullptr);
    if (posix_spawn(&mPid, aProgram.c_str(), &lActions, nullptr, lArgv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << aProgram;
      mPid = 0;
    }
    posix_spawn_file_actions_destroy(&lActions);
    close(lPipe[1]);
    mOutput = lPipe[0];
  }
  ~SpawnedProgram() {
    Kill();
    if (mOutput >= 0) close(mOutput);
  }
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  // Reads the output until it holds aText or the program ends; bounded to 10 s.
  bool WaitForOutput(const std::string& aText) {
    const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
  pid_t mPid = 0;
  int mOutput = -1;
  std::string mText;
};

}  // namespace qvtest
