// The rule of a time without images on the test clock: a program's images, failed grabs and looks at
// the device's word as a script, the rule polled every tenth of a second as a program's loop polls it,
// and what it said, asked and decided.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

#include "QvStreamRule.h"
#include "qv_wait.h"

namespace {

using qv_stream_rule::Holder;
using qv_stream_rule::Look;
using qv_stream_rule::Next;
using qv_stream_rule::StreamRule;

constexpr uint32_t kOwn = 0x80008000;
constexpr uint32_t kOther = 0x80000001;
constexpr double kStep = 0.1;

// What the device's word is at a time of the script.
using Device = std::function<Look(double)>;

Look Holding(Holder aHolder) {
  Look lLook;
  lLook.mHolder = aHolder;
  lLook.mWord = aHolder == Holder::kThisProgram ? kOwn : aHolder == Holder::kAnother ? kOther : 0;
  return lLook;
}

struct Outcome {
  std::vector<std::string> mSaid;
  uint32_t mAskedAgain = 0;
  double mOverAt = -1;
};

// A program's loop from 0 to aEnd: an image every aImageEvery seconds while aImages(t) says the device
// sends them to this program, a failed grab (a request time-out) every 5 s after the last image while it
// does not, the device's word from aDevice; the rule's kAskAgain starts the stream again.
struct Script {
  const char* mWhat;
  double mEnd;
  std::function<bool(double)> mImages;
  Device mDevice;
};

Outcome Play(const Script& aScript, double aRequestTimeout = 5.0) {
  Outcome lRun;
  double lNow = 0;
  StreamRule lRule(
      "the device at 127.0.0.1", [&] { return aScript.mDevice(lNow); },
      [&](const std::string& aText) { lRun.mSaid.push_back(aText); }, aRequestTimeout, 0.0, "grabs", true);
  lRule.Asked(0.0, true);
  double lLastNews = 0;
  for (int i = 1; lNow < aScript.mEnd; ++i) {
    lNow = i * kStep;
    if (aScript.mImages(lNow)) {
      lRule.Image(lNow);
      lLastNews = lNow;
    } else if (lNow - lLastNews >= aRequestTimeout - 1e-9) {
      lRule.Failed(lNow, QV_RESULT_TIMEOUT, "Error while grabbing image");
      lLastNews = lNow;
    }
    const Next lNext = lRule.Poll(lNow);
    if (lNext == Next::kOver) {
      lRun.mOverAt = lNow;
      break;
    }
    if (lNext == Next::kAskAgain) {
      ++lRun.mAskedAgain;
      lRule.Asked(lNow);
    }
  }
  lRule.Finish(lNow);
  lRun.mSaid.push_back("summary:" + lRule.Summary() + (lRule.ReachedTimeout() ? " status 1" : " status 0") +
                       " failed " + std::to_string(lRule.FailedCount()));
  return lRun;
}

bool Between(double aNow, double aFrom, double aTo) { return aNow >= aFrom && aNow < aTo; }

}  // namespace

TEST(StreamRule, EachSituationOfATimeWithoutImages) {
  struct Case {
    Script mScript;
    std::vector<std::string> mSaid;  // the lines, then the summary's words, status and failed grabs
    double mOverAt;                  // when the run ended early; -1: it ran to its end
    uint32_t mAskedAgain;
  };
  const Case kCases[] = {
      {.mScript = {.mWhat = "a pause of 4 s, shorter than the request time-out",
                   .mEnd = 12,
                   .mImages = [](double aNow) { return !Between(aNow, 3.0, 7.0); },
                   .mDevice =
                       [](double aNow) {
                         return Holding(Between(aNow, 3.0, 7.0) ? Holder::kSilent : Holder::kThisProgram);
                       }},
       .mSaid = {"summary: status 0 failed 0"},
       .mOverAt = -1,
       .mAskedAgain = 0},
      {.mScript = {
           .mWhat = "a device silent for good: named at the request time-out",
           .mEnd = 20,
           .mImages = [](double aNow) { return aNow < 3.0; },
           .mDevice =
               [](double aNow) { return Holding(aNow < 3.0 ? Holder::kThisProgram : Holder::kSilent); }},
       .mSaid = {"the device at 127.0.0.1 stopped answering; no image for 5.0 s",
                 "summary:; 5.0 s without images: the device stopped answering status 1 failed 1"},
       .mOverAt = 7.9,
       .mAskedAgain = 0},
      {.mScript = {.mWhat = "images stop while the device answers: failed grabs up to the limit",
                   .mEnd = 80,
                   .mImages = [](double aNow) { return aNow < 3.0; },
                   .mDevice = [](double) { return Holding(Holder::kThisProgram); }},
       .mSaid =
           {"the device at 127.0.0.1 answers, but its images do not arrive (no image for 2.1 s)",
            "10 grabs in a row failed, the last: Error while grabbing image",
            "summary:; 50.0 s without images: the device answered, but its images did not arrive status 1 "
            "failed 10"},
       .mOverAt = 52.9,
       .mAskedAgain = 0},
      {.mScript = {.mWhat = "images that do not arrive for 3 s: said, and no failure",
                   .mEnd = 12,
                   .mImages = [](double aNow) { return !Between(aNow, 3.0, 6.0); },
                   .mDevice = [](double) { return Holding(Holder::kThisProgram); }},
       .mSaid = {"the device at 127.0.0.1 answers, but its images do not arrive (no image for 2.1 s)",
                 "images again, after 3.1 s without", "summary: status 0 failed 0"},
       .mOverAt = -1,
       .mAskedAgain = 0},
      {.mScript = {.mWhat = "another program takes the stream for 14 s and lets it go",
                   .mEnd = 30,
                   .mImages = [](double aNow) { return !Between(aNow, 3.0, 17.5); },
                   .mDevice =
                       [](double aNow) {
                         return Holding(Between(aNow, 3.0, 17.0) ? Holder::kAnother
                                        : aNow < 3.0             ? Holder::kThisProgram
                                                                 : Holder::kNobody);
                       }},
       .mSaid =
           {"no image for 2.1 s: another program has the stream of the device at 127.0.0.1; waiting until "
            "it lets the stream go",
            "still no image after 12.1 s: another program has the stream of the device at 127.0.0.1",
            "images again, after 14.6 s without",
            "summary:; 14.6 s without images: another program had the stream status 1 failed 0"},
       .mOverAt = -1,
       .mAskedAgain = 1},
      {.mScript = {
           .mWhat = "a holder killed outright: the program keeps waiting and saying so",
           .mEnd = 30,
           .mImages = [](double aNow) { return aNow < 3.0; },
           .mDevice =
               [](double aNow) { return Holding(aNow < 3.0 ? Holder::kThisProgram : Holder::kAnother); }},
       .mSaid =
           {"no image for 2.1 s: another program has the stream of the device at 127.0.0.1; waiting until "
            "it lets the stream go",
            "still no image after 12.1 s: another program has the stream of the device at 127.0.0.1",
            "still no image after 22.1 s: another program has the stream of the device at 127.0.0.1",
            "summary:; 27.1 s without images: another program had the stream status 1 failed 0"},
       .mOverAt = -1,
       .mAskedAgain = 0},
      {.mScript = {.mWhat = "command answers lost while images flow",
                   .mEnd = 12,
                   .mImages = [](double) { return true; },
                   .mDevice =
                       [](double aNow) {
                         return Holding(Between(aNow, 2.0, 10.0) ? Holder::kSilent : Holder::kThisProgram);
                       }},
       .mSaid = {"summary: status 0 failed 0"},
       .mOverAt = -1,
       .mAskedAgain = 0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mScript.mWhat);
    const Outcome lRun = Play(lCase.mScript);
    EXPECT_EQ(lCase.mSaid, lRun.mSaid);
    EXPECT_NEAR(lCase.mOverAt, lRun.mOverAt, 1e-6);
    EXPECT_EQ(lCase.mAskedAgain, lRun.mAskedAgain);
  }
}

// A program that asked for the stream while another program's word was in force, and finds that word in
// force again while no image comes (none yet, or none since the first): the other's request crossed the
// start, and it asks once more; a word of a third program is no crossing, and neither is one while images
// flow.
TEST(StreamRule, AStartCrossedByTheOtherProgramsRequestIsMadeAgain) {
  struct Case {
    const char* mWhat;
    uint32_t mAfterStart;  // the word found in force a quarter of a second after the start
    int mImages;  // images at 0.1 s and on, one a tenth of a second: 0 none, 1 the first only, 9 flowing
    uint32_t mAskedAgain;
  };
  const Case kCases[] = {
      {"the other's word again", kOther, 0, 1},
      {"a third program's word", 0x80000002, 0, 0},
      {"this program's word", kOwn, 0, 0},
      {"the other's word after the first image, then none", kOther, 1, 1},
      {"the other's word while images flow", kOther, 9, 0},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWhat);
    Look lNow = Holding(Holder::kAnother);
    StreamRule lRule(
        "the device at 127.0.0.1", [&] { return lNow; }, [](const std::string&) {}, 5.0, 0.0, "grabs", true);
    lRule.Asked(0.0, true);
    lNow.mWord = lCase.mAfterStart;
    lNow.mHolder = lCase.mAfterStart == kOwn ? Holder::kThisProgram : Holder::kAnother;
    uint32_t lAskedAgain = 0;
    int lImages = 0;
    for (double t = 0.1; t < 1.0; t += kStep) {
      if (lImages++ < lCase.mImages) lRule.Image(t);
      if (lRule.Poll(t) == Next::kAskAgain) {
        ++lAskedAgain;
        lRule.Asked(t);
        lNow = Holding(Holder::kThisProgram);
      }
    }
    EXPECT_EQ(lCase.mAskedAgain, lAskedAgain);
  }
}

// The looks run on the rule's own thread: a look held by a device that does not answer never holds the
// program's polls, its result is taken by a later poll, and Finish waits for a look under way.
TEST(StreamRule, ALookHeldByTheDeviceNeverHoldsThePolls) {
  std::mutex lMutex;
  std::condition_variable lChanged;
  bool lLooking = false;
  bool lAnswer = false;
  std::vector<std::string> lSaid;
  {
    StreamRule lRule(
        "the device at 127.0.0.1",
        [&] {
          std::unique_lock<std::mutex> lLock(lMutex);
          lLooking = true;
          lChanged.notify_all();
          // A bound, so that a fault fails the test rather than hangs it.
          lChanged.wait_for(lLock, std::chrono::seconds(30), [&] { return lAnswer; });
          return Holding(Holder::kSilent);
        },
        [&](const std::string& aText) { lSaid.push_back(aText); }, 5.0, 0.0);
    lRule.Image(0.0);
    EXPECT_EQ(Next::kGoOn, lRule.Poll(2.0));
    {
      std::unique_lock<std::mutex> lLock(lMutex);
      ASSERT_TRUE(lChanged.wait_for(lLock, std::chrono::seconds(30), [&] { return lLooking; }))
          << "no look began";
    }
    // The device holds the look: the polls go on, and the rule waits for it (less than SLOW_LOOK).
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Next::kGoOn, lRule.Poll(2.0 + 0.1 * i));
    EXPECT_TRUE(lSaid.empty());
    {
      std::lock_guard<std::mutex> lLock(lMutex);
      lAnswer = true;
    }
    lChanged.notify_all();
    // The silent answer, taken by a poll past the request time-out, names the device.
    EXPECT_TRUE(qvtest::Eventually([&] { return lRule.Poll(5.5) == Next::kOver; }))
        << "the look's answer not taken";
    lRule.Finish(5.5);
  }
  EXPECT_EQ(std::vector<std::string>{"the device at 127.0.0.1 stopped answering; no image for 5.5 s"}, lSaid);
}

// Images lost on the way (missing packets) while the stream flows, each look finding the program's own
// word: nothing is said and no time without images begins; ten in a row end the run as before.
TEST(StreamRule, ImagesLostOnTheWayAreNoTimeWithoutImages) {
  std::vector<std::string> lSaid;
  StreamRule lRule(
      "the device at 127.0.0.1", [] { return Holding(Holder::kThisProgram); },
      [&](const std::string& aText) { lSaid.push_back(aText); }, 5.0, 0.0, "grabs", true);
  lRule.LookWhileFlowing();
  lRule.Asked(0.0, true);
  double lNow = 0;
  for (int i = 1; i <= 40; ++i) {
    lNow = i * kStep;
    if (i % 4 == 0)
      lRule.Failed(lNow, QV_RESULT_MISSING_PACKETS, "an image failed: QV_RESULT_MISSING_PACKETS");
    else
      lRule.Image(lNow);
    EXPECT_EQ(Next::kGoOn, lRule.Poll(lNow));
  }
  lRule.Finish(lNow);
  EXPECT_TRUE(lSaid.empty()) << lSaid.front();
  EXPECT_FALSE(lRule.ReachedTimeout());
  EXPECT_EQ(10u, lRule.FailedCount());
}
