// The tests that work the application as a user does, under an X server of their own (tools/with-xvfb)
// with no window manager: clicks and keys through the X server's test extension (xdotool).
#pragma once

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <qvp/ui/application.h>

#include "temp_folder.h"

namespace xsession {

// Runs xdotool with aArguments; the X server queues what it sends for the application's next turn.
// The application's own requests reach the server first (a menu's keyboard grab, a window's mapping,
// still in its connection's buffer): input that overtook them would go to the window that had the
// keyboard before.
inline void XTest(const std::string& aArguments) {
  if (qGuiApp != nullptr) QGuiApplication::sync();
  const std::string lCommand = "xdotool " + aArguments;
  ASSERT_EQ(0, std::system(lCommand.c_str())) << lCommand;
}

inline void PointAt(QPoint aAt) {
  XTest("mousemove " + std::to_string(aAt.x()) + " " + std::to_string(aAt.y()));
}

inline void ClickOn(const QWidget& aWidget, const QRect& aRect) {
  const QPoint lAt = aWidget.mapToGlobal(aRect.center());
  XTest("mousemove " + std::to_string(lAt.x()) + " " + std::to_string(lAt.y()) + " click 1");
}

inline void ClickOn(const QWidget& aWidget) { ClickOn(aWidget, aWidget.rect()); }

// How a test runs under its own X server.
enum class Where {
  kHere,     // this run is under the X server: do the test
  kOutside,  // the run under the X server did it (and told its outcome)
  kSkipped,  // no X server could be had, or no xdotool
};

// The test's own program again, under an X server of its own at aScreen ("WxH"), for the current test
// alone. Under the X server already: kHere, with xdotool checked for.
inline Where RunUnderXvfb(const std::string& aScreen) {
  const testing::TestInfo* lInfo = testing::UnitTest::GetInstance()->current_test_info();
  const std::string lTest = std::string(lInfo->test_suite_name()) + "." + lInfo->name();
  EXPECT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  if (QGuiApplication::platformName() == "xcb") {
    if (std::system("command -v xdotool >/dev/null && command -v xwininfo >/dev/null") != 0) {
      std::printf("with-xvfb: skipped: xdotool or xwininfo is not installed\n");
      std::exit(77);
    }
    return Where::kHere;
  }
  char lSelf[4096];
  const ssize_t lLength = readlink("/proc/self/exe", lSelf, sizeof(lSelf) - 1);
  EXPECT_GT(lLength, 0);
  if (lLength <= 0) return Where::kOutside;
  lSelf[lLength] = '\0';
  qvtest::TempFolder lFolder;
  const std::string lOutput = lFolder.Path() + "/output.txt";
  // The run under the X server ends within this test's own bound (its watchdog, QV_TEST_TIMEOUT), so
  // that a hang there fails here with what it printed: its test gets a bound 25 s shorter, which names
  // the step that hangs, and the whole run (the server's start, the program's end) 10 s less, after
  // which it is ended.
  const char* lBoundText = std::getenv("QV_TEST_TIMEOUT");
  const long lBound = lBoundText != nullptr ? std::strtol(lBoundText, nullptr, 10) : 0;
  std::string lBounded;
  if (lBound > 60)
    lBounded = "QV_TEST_TIMEOUT=" + std::to_string(lBound - 25) + " timeout -k 5 " + std::to_string(lBound - 10) + " ";
  const std::string lCommand = "env -u WAYLAND_DISPLAY " + lBounded + std::string(QV_SOURCE_DIR) +
                               "/tools/with-xvfb --screen " + aScreen + "x24 " + lSelf +
                               " --gtest_filter=" + lTest + " >" + lOutput + " 2>&1";
  const int lStatus = std::system(lCommand.c_str());
  std::ifstream lIn(lOutput);
  const std::string lText((std::istreambuf_iterator<char>(lIn)), std::istreambuf_iterator<char>());
  if (!lBounded.empty() && WIFEXITED(lStatus) && (WEXITSTATUS(lStatus) == 124 || WEXITSTATUS(lStatus) == 137)) {
    ADD_FAILURE() << "the run under the X server did not end within " << lBound - 10 << " s:\n" << lText;
    return Where::kOutside;
  }
  const bool lSkipped = (WIFEXITED(lStatus) && WEXITSTATUS(lStatus) == 77) ||
                        lText.find("[  SKIPPED ] " + lTest) != std::string::npos;
  if (lSkipped) {
    std::printf("%s\n", lText.c_str());
    return Where::kSkipped;
  }
  EXPECT_EQ(0, lStatus) << lText;
  EXPECT_NE(std::string::npos, lText.find("[       OK ] " + lTest)) << lText;
  return Where::kOutside;
}

}  // namespace xsession

// First in a test that runs under an X server of its own at the screen size aScreen ("WxH"): the rest
// of the test runs there.
#define QV_UNDER_XVFB(aScreen)                                          \
  switch (xsession::RunUnderXvfb(aScreen)) {                            \
    case xsession::Where::kSkipped:                                     \
      GTEST_SKIP() << "no X server or no xdotool (tools/install-deps)"; \
    case xsession::Where::kOutside:                                     \
      return;                                                           \
    case xsession::Where::kHere:                                        \
      break;                                                            \
  }
