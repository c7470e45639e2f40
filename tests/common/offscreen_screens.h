// Tests on Qt's offscreen platform with screens of their own choosing. The platform reads its screens
// once, when the application starts, and the test programs start theirs on its one default screen: such
// a test runs again in a process of its own whose platform has the screens it asks for.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_folder.h"

extern char** environ;

namespace qvtest {

struct OffscreenScreen {
  const char* mName;
  int mX, mY, mWidth, mHeight;
};

// In the process that has the screens: true, and the test goes on there. Anywhere else: the current
// test runs again in a child process on the offscreen platform with these screens (the first is the
// primary one), its failures are reported here with its output, a skip there is a skip here, and the
// answer is false: the test ends in this process.
inline bool OnOffscreenScreens(const std::vector<OffscreenScreen>& aScreens) {
  static constexpr const char* kMarker = "QV_OFFSCREEN_SCREENS";
  if (const char* lMarked = std::getenv(kMarker); lMarked != nullptr && *lMarked != '\0') return true;

  TempFolder lFolder;
  const std::string lConfig = lFolder.File("screens.json");
  {
    std::ofstream lOut(lConfig);
    lOut << "{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": true, \"screens\": [";
    for (size_t i = 0; i < aScreens.size(); ++i) {
      const OffscreenScreen& s = aScreens[i];
      lOut << (i == 0 ? "" : ", ") << "{\"name\": \"" << s.mName << "\", \"x\": " << s.mX
           << ", \"y\": " << s.mY << ", \"width\": " << s.mWidth << ", \"height\": " << s.mHeight
           << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}";
    }
    lOut << "]}\n";
  }
  const testing::TestInfo* lTest = testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> lArguments = {
      "/proc/self/exe", std::string("--gtest_filter=") + lTest->test_suite_name() + "." + lTest->name()};
  std::vector<std::string> lEnvironment = {std::string("QT_QPA_PLATFORM=offscreen:configfile=") + lConfig,
                                           std::string(kMarker) + "=1"};
  for (char** lEntry = environ; *lEntry != nullptr; ++lEntry)
    if (std::strncmp(*lEntry, "QT_QPA_PLATFORM=", 16) != 0) lEnvironment.emplace_back(*lEntry);

  int lPipe[2];
  if (pipe(lPipe) != 0) {
    ADD_FAILURE() << "no pipe";
    return false;
  }
  posix_spawn_file_actions_t lActions;
  posix_spawn_file_actions_init(&lActions);
  posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 1);
  posix_spawn_file_actions_adddup2(&lActions, lPipe[1], 2);
  posix_spawn_file_actions_addclose(&lActions, lPipe[0]);
  std::vector<char*> lArgv, lEnvp;
  for (std::string& lArgument : lArguments) lArgv.push_back(lArgument.data());
  lArgv.push_back(nullptr);
  for (std::string& lEntry : lEnvironment) lEnvp.push_back(lEntry.data());
  lEnvp.push_back(nullptr);
  pid_t lPid = 0;
  const int lSpawned = posix_spawn(&lPid, lArgv[0], &lActions, nullptr, lArgv.data(), lEnvp.data());
  posix_spawn_file_actions_destroy(&lActions);
  close(lPipe[1]);
  if (lSpawned != 0) {
    close(lPipe[0]);
    ADD_FAILURE() << "cannot run the test again in a process of its own";
    return false;
  }

  // The child's whole output, until it closes it; bounded below the watchdog of one test.
  std::string lOutput;
  const auto lEnd = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  bool lEnded = false;
  while (!lEnded) {
    const auto lLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(lEnd - std::chrono::steady_clock::now())
            .count();
    pollfd lPoll = {lPipe[0], POLLIN, 0};
    if (lLeft <= 0 || poll(&lPoll, 1, int(lLeft)) != 1) break;
    char lBuffer[4096];
    const ssize_t lRead = read(lPipe[0], lBuffer, sizeof(lBuffer));
    if (lRead <= 0) lEnded = true;
    if (lRead > 0) lOutput.append(lBuffer, size_t(lRead));
  }
  close(lPipe[0]);
  if (!lEnded) kill(lPid, SIGKILL);
  int lStatus = 0;
  waitpid(lPid, &lStatus, 0);
  EXPECT_TRUE(lEnded) << "the test on its screens did not end within 100 s:\n" << lOutput;
  EXPECT_TRUE(WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 0) << "on its screens:\n" << lOutput;
  if (lEnded && lOutput.find("[  SKIPPED ]") != std::string::npos &&
      lOutput.find("[  FAILED  ]") == std::string::npos)
    [&] { GTEST_SKIP() << "skipped on its screens:\n" << lOutput; }();
  return false;
}

}  // namespace qvtest
