// The rule of a time without images as its table, on the test clock: a device and its word as a
// script (what it sends, whether it answers, which word is in force and who writes it), a program's
// loop turning every tenth of a second, looks that take the link's tries when the device does not
// answer, and what the rule said, asked and decided, at which time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QvStreamRule.h"

namespace {

using qv_stream_rule::Holder;
using qv_stream_rule::HolderOf;
using qv_stream_rule::Look;
using qv_stream_rule::Next;
using qv_stream_rule::StreamRule;

constexpr uint32_t kOwn = 0x80008000;
constexpr uint32_t kOther = 0x80000001;
constexpr uint32_t kLetGo = 0x00000100;  // count 0, not continuous: asks for no image
constexpr double kStep = 0.1;
// The link's tries: an answer time-out of 1 s, three tries.
constexpr double kAnswerTimeout = 1.0;
constexpr int kTries = 3;

bool Between(double aNow, double aFrom, double aTo) { return aNow >= aFrom - 1e-9 && aNow < aTo - 1e-9; }

// The device and the other programs, by the script's time.
struct Script {
  const char* mWhat;
  double mEnd;
  // Whether the device's images reach the program while its word is in force.
  std::function<bool(double)> mSends = [](double) { return true; };
  // Whether the device answers a command (a look, a word).
  std::function<bool(double)> mAnswers = [](double) { return true; };
  // A word that another program, a restart or a let-go writes at this time (none: the word stays).
  std::function<std::optional<uint32_t>(double)> mWrites = [](double) { return std::nullopt; };
  // One image in this many seconds while it flows.
  double mImageEvery = kStep;
  // Every mLoseEvery-th image is lost on the way (0: none).
  int mLoseEvery = 0;
  // Whether the program's loop runs (a loaded machine may hold it while the look thread goes on).
  std::function<bool(double)> mLoopRuns = [](double) { return true; };
  // The word in force when the program starts.
  uint32_t mWordAtStart = 0;
  double mRequestTimeout = 5.0;
  // The device keeps no word: a read finds 0 whatever was sent.
  bool mKeepsNoWord = false;
};

struct Said {
  double mAt;
  std::string mText;
};

struct Outcome {
  std::vector<Said> mSaid;
  std::vector<double> mAskedAgain;
  double mOverAt = -1;
  uint32_t mFailed = 0;
  uint32_t mLost = 0;
  std::string mSummary;
  bool mStatus1 = false;
};

// The program's loop from 0 to the script's end.
Outcome Play(const Script& s) {
  Outcome lRun;
  uint32_t lWord = s.mWordAtStart;
  double lNow = 0;
  StreamRule lRule(
      "the device at 127.0.0.1",
      [&](const std::string& aText) {
        lRun.mSaid.push_back({lNow, aText});
      },
      s.mRequestTimeout, 0.0);
  const auto Read = [&] {
    Look lLook;
    lLook.mWord = s.mKeepsNoWord ? 0 : lWord;
    lLook.mHolder = HolderOf(lLook.mWord, kOwn);
    return lLook;
  };
  lRule.Asked(0.0, Read());
  lWord = kOwn;
  // A look under way: when it ends and what it found.
  std::optional<std::pair<double, Look>> lLook;
  double lNextImage = s.mImageEvery;
  double lGrabFrom = 0;  // the program's grab under way began
  int lImages = 0;
  for (int i = 1; lNow < s.mEnd - 1e-9; ++i) {
    lNow = i * kStep;
    if (std::optional<uint32_t> lWrite = s.mWrites(lNow)) lWord = *lWrite;
    if (lLook && lLook->first <= lNow + 1e-9) {
      lRule.Looked(lLook->second);
      lLook.reset();
    }
    if (!s.mLoopRuns(lNow)) continue;
    // The program's grab ends by its request time-out, and the next one begins.
    if (lNow - lGrabFrom >= s.mRequestTimeout - 1e-9) {
      lRule.TimedOut();
      lGrabFrom = lNow;
    }
    if (lNow >= lNextImage - 1e-9) {
      lNextImage += s.mImageEvery;
      if (lWord == kOwn && s.mSends(lNow)) {
        if (s.mLoseEvery != 0 && ++lImages % s.mLoseEvery == 0)
          lRule.Lost(lNow);
        else
          lRule.Image(lNow);
        lGrabFrom = lNow;
      }
    }
    const Next lNext = lRule.Decide(lNow);
    if (lNext == Next::kOver) {
      lRun.mOverAt = lNow;
      break;
    }
    if (lNext == Next::kAskAgain) {
      lRun.mAskedAgain.push_back(lNow);
      if (s.mAnswers(lNow)) lWord = kOwn;
      lRule.Asked(lNow);
    }
    if (!lLook && lRule.LookDue(lNow, false)) {
      lRule.LookBegan(lNow);
      // The first try answered ends the look; none answered: it failed after all the tries.
      Look lFound;
      double lEnds = lNow + kTries * kAnswerTimeout;
      for (int t = 0; t < kTries; ++t) {
        const double lTry = lNow + t * kAnswerTimeout;
        if (s.mAnswers(lTry)) {
          lEnds = lTry + kStep / 2;
          lFound = Read();
          break;
        }
      }
      lLook.emplace(lEnds, lFound);
    }
  }
  lRule.Finish(lNow);
  lRun.mFailed = lRule.FailedCount();
  lRun.mLost = lRule.LostCount();
  lRun.mSummary = lRule.Summary();
  lRun.mStatus1 = lRule.IsOver() || lRule.FailedCount() > 0 || lRule.ReachedTimeout();
  return lRun;
}

std::string Lines(const Outcome& aRun) {
  std::string lText;
  for (const Said& lSaid : aRun.mSaid) lText += "  " + std::to_string(lSaid.mAt) + " " + lSaid.mText + "\n";
  return lText;
}

// What a row expects: the lines' beginnings in order with the window each is said in, the run's end,
// the failed grabs and the status.
struct Line {
  std::string mText;  // a part of the line
  double mFrom, mTo;
};

struct Row {
  Script mScript;
  std::vector<Line> mLines = {};
  double mOverFrom = -1, mOverTo = -1;  // -1: runs to its end
  uint32_t mFailed = 0;
  bool mStatus1 = false;
  // Re-asks: at least mAskedMin, the first within [mAskFrom, mAskTo).
  size_t mAskedMin = 0, mAskedMax = 1000;
  double mAskFrom = 0, mAskTo = 1e9;
};

void Check(const Row& aRow) {
  const Outcome lRun = Play(aRow.mScript);
  SCOPED_TRACE(std::string(aRow.mScript.mWhat) + "; said:\n" + Lines(lRun) + "summary:" + lRun.mSummary);
  ASSERT_EQ(lRun.mSaid.size(), aRow.mLines.size());
  for (size_t i = 0; i < aRow.mLines.size(); ++i) {
    EXPECT_NE(lRun.mSaid[i].mText.find(aRow.mLines[i].mText), std::string::npos) << "line " << i;
    EXPECT_TRUE(Between(lRun.mSaid[i].mAt, aRow.mLines[i].mFrom, aRow.mLines[i].mTo)) << "line " << i;
  }
  if (aRow.mOverFrom < 0) {
    EXPECT_EQ(lRun.mOverAt, -1);
  } else {
    EXPECT_TRUE(Between(lRun.mOverAt, aRow.mOverFrom, aRow.mOverTo)) << "over at " << lRun.mOverAt;
  }
  EXPECT_EQ(lRun.mFailed, aRow.mFailed);
  EXPECT_EQ(lRun.mStatus1, aRow.mStatus1);
  EXPECT_GE(lRun.mAskedAgain.size(), aRow.mAskedMin);
  EXPECT_LE(lRun.mAskedAgain.size(), aRow.mAskedMax);
  if (!lRun.mAskedAgain.empty()) {
    EXPECT_TRUE(Between(lRun.mAskedAgain[0], aRow.mAskFrom, aRow.mAskTo))
        << "asked at " << lRun.mAskedAgain[0];
  }
}

std::function<bool(double)> Except(double aFrom, double aTo) {
  return [=](double t) { return !Between(t, aFrom, aTo); };
}

std::function<std::optional<uint32_t>(double)> WritesAt(std::vector<std::pair<double, uint32_t>> aWrites) {
  return [=](double t) -> std::optional<uint32_t> {
    for (const auto& w : aWrites)
      if (std::fabs(t - w.first) < kStep / 2) return w.second;
    return std::nullopt;
  };
}

const char kStopped[] = "stopped answering; no image for";
const char kNotArriving[] = "answers, but its images do not arrive";
const char kAnother[] = "another program has the stream";
const char kNotAsked[] = "was asked for its images again, but none came";

// Ten failed grabs, one a request time-out, from aFrom on, said with aText; the run over at the tenth.
std::vector<Line> TenFailed(const char* aText, double aFrom) {
  std::vector<Line> lLines;
  for (int k = 1; k <= 10; ++k) lLines.push_back({aText, aFrom + 5.0 * k - 0.2, aFrom + 5.0 * k + 0.2});
  lLines.push_back({"10 grabs in a row failed", aFrom + 50 - 0.2, aFrom + 50.2});
  return lLines;
}

}  // namespace

// Less than the request time-out costs nothing, whatever the pause.
TEST(StreamRule, LessThanTheRequestTimeOutCostsNothing) {
  for (double lPause : {2.0, 4.0, 4.8}) {
    Check({.mScript = {.mWhat = "everything the device sends lost",
                       .mEnd = 20,
                       .mSends = Except(2, 2 + lPause),
                       .mAnswers = Except(2, 2 + lPause)}});
    Check({.mScript = {
               .mWhat = "images lost while answers come", .mEnd = 20, .mSends = Except(2, 2 + lPause)}});
  }
  Check({.mScript = {.mWhat = "answers lost for good while images flow",
                     .mEnd = 20,
                     .mAnswers = [](double t) { return t < 2; }}});
  Check({.mScript = {.mWhat = "a stream of one image in 5 s, request time-out 10 s",
                     .mEnd = 60,
                     .mImageEvery = 5.0,
                     .mRequestTimeout = 10.0}});
  Check({.mScript = {
             .mWhat = "a lossy stream: every fifth image lost on the way", .mEnd = 30, .mLoseEvery = 5}});
  const Outcome lLossy = Play({.mWhat = "a stream of lost images only", .mEnd = 30, .mLoseEvery = 1});
  EXPECT_EQ(lLossy.mLost, 300u);
  EXPECT_TRUE(lLossy.mSaid.empty());
}

// A stream lost (a device that restarted, another program that let it go) is asked for again within
// a look, before the request time-out: nothing said.
TEST(StreamRule, AStreamLostIsAskedForAgainAtOnce) {
  Check({.mScript = {.mWhat = "a device restart: silent 2 s, then word 0",
                     .mEnd = 20,
                     .mSends = Except(2, 4),
                     .mAnswers = Except(2, 4),
                     .mWrites = WritesAt({{3.0, 0}})},
         .mAskedMin = 1,
         .mAskedMax = 1,
         .mAskFrom = 4,
         .mAskTo = 5.2});
  Check({.mScript = {.mWhat = "another program took the stream and let it go",
                     .mEnd = 20,
                     .mWrites = WritesAt({{2.0, kOther}, {4.0, kLetGo}})},
         .mAskedMin = 1,
         .mAskedMax = 1,
         .mAskFrom = 4,
         .mAskTo = 5.2});
}

// At the request time-out, each further time-out is one failed grab with the cause the looks found;
// ten in a row end the run. A rule that ignored the look's answer would say one cause for all; one that
// never ends a wait would not end; one that ends early fails the windows.
TEST(StreamRule, EachRequestTimeOutIsAFailedGrabWithTheLooksCause) {
  Check({.mScript = {.mWhat = "the device silent for good",
                     .mEnd = 80,
                     .mSends = Except(2, 1e9),
                     .mAnswers = Except(2, 1e9)},
         .mLines = TenFailed(kStopped, 2),
         .mOverFrom = 51.8,
         .mOverTo = 52.2,
         .mFailed = 10,
         .mStatus1 = true});
  Check({.mScript = {.mWhat = "images lost for good while the device answers",
                     .mEnd = 80,
                     .mSends = Except(2, 1e9)},
         .mLines = TenFailed(kNotArriving, 2),
         .mOverFrom = 51.8,
         .mOverTo = 52.2,
         .mFailed = 10,
         .mStatus1 = true});
  Check({.mScript = {.mWhat = "another program keeps the stream (a killed holder)",
                     .mEnd = 80,
                     .mWrites = WritesAt({{2.0, kOther}})},
         .mLines = TenFailed(kAnother, 2),
         .mOverFrom = 51.8,
         .mOverTo = 52.2,
         .mFailed = 10,
         .mStatus1 = true,
         .mAskedMax = 0});
  Check({.mScript = {.mWhat = "a device that keeps no word: asked again, no image",
                     .mEnd = 80,
                     .mSends = [](double t) { return t < 2; },
                     .mKeepsNoWord = true},
         .mLines = TenFailed(kNotAsked, 2),
         .mOverFrom = 51.8,
         .mOverTo = 52.2,
         .mFailed = 10,
         .mStatus1 = true,
         .mAskedMin = 10,
         .mAskFrom = 3,
         .mAskTo = 4.2});
  // Six seconds: one failed grab, then images again; the run goes on, its status 1.
  Check({.mScript = {.mWhat = "everything lost for 6 s",
                     .mEnd = 30,
                     .mSends = Except(2, 8),
                     .mAnswers = Except(2, 8)},
         .mLines = {{kStopped, 6.8, 7.2}, {"images again, after 6.", 8, 8.2}},
         .mFailed = 1,
         .mStatus1 = true});
  Check({.mScript = {.mWhat = "images lost for 6 s while the device answers",
                     .mEnd = 30,
                     .mSends = Except(2, 8)},
         .mLines = {{kNotArriving, 6.8, 7.2}, {"images again", 8, 8.2}},
         .mFailed = 1,
         .mStatus1 = true});
}

// A grab that ended by its request time-out in the same turn as the next image (told before it, and
// before the rule decided) is still a failed grab of the time the image closes, and the image still
// ends that time.
TEST(StreamRule, ATimeOutToldWithTheNextImageIsAFailedGrab) {
  Check({.mScript = {.mWhat = "images lost for 5 s: the grab's time-out and the next image in one turn",
                     .mEnd = 20,
                     .mSends = Except(2, 6.9)},
         .mLines = {{kNotArriving, 6.8, 7.0}, {"images again, after 5.0 s without", 6.8, 7.0}},
         .mFailed = 1,
         .mStatus1 = true});
  // No look told why before the image: the failed grab is counted all the same, said without a cause.
  std::vector<std::string> lSaid;
  StreamRule lRule(
      "the device", [&](const std::string& aText) { lSaid.push_back(aText); }, 5.0, 0.0);
  lRule.Asked(0.0);
  lRule.TimedOut();
  lRule.Image(5.2);
  EXPECT_EQ(lRule.FailedCount(), 1u);
  EXPECT_TRUE(lRule.ReachedTimeout());
  ASSERT_EQ(lSaid.size(), 2u);
  EXPECT_EQ(lSaid[0], "no image for 5.2 s from the device");
  EXPECT_EQ(lSaid[1], "images again, after 5.2 s without");
  // The image began a new time: nothing more until a request time-out after it.
  EXPECT_EQ(lRule.Decide(10.1), Next::kGoOn);
  EXPECT_EQ(lRule.FailedCount(), 1u);
}

// A look whose first try lost its answer is not a stopped device: answers lost for 1.5 s during a wait
// past the request time-out keep the cause the looks found.
// A loaded machine holds the program's loop past the device's return: the failed grab is told late, after
// a look that found the device back, and is still the device's silence, which a whole look found in its
// request time-out.
TEST(StreamRule, AFailedGrabToldLateKeepsTheCauseOfItsTime) {
  Check({.mScript = {.mWhat = "answers lost for 5.5 s, images for 7.5 s, the loop held from 6.9 to 9.2 s",
                     .mEnd = 20,
                     .mSends = Except(2, 9.5),
                     .mAnswers = Except(2, 7.5),
                     .mLoopRuns = Except(6.9, 9.2)},
         .mLines = {{kStopped, 9.1, 9.4}, {"images again", 9.4, 9.7}},
         .mFailed = 1,
         .mStatus1 = true});
}

TEST(StreamRule, AnswersLostDuringAWaitAreNoStoppedDevice) {
  Check({.mScript = {.mWhat = "another program's time, answers lost 1.5 s",
                     .mEnd = 30,
                     .mAnswers = Except(10, 11.5),
                     .mWrites = WritesAt({{2.0, kOther}, {20.0, kLetGo}})},
         .mLines = {{kAnother, 6.8, 7.2},
                    {kAnother, 11.8, 12.2},
                    {kAnother, 16.8, 17.2},
                    {"images again", 20, 21.2}},
         .mFailed = 3,
         .mStatus1 = true,
         .mAskedMin = 1,
         .mAskedMax = 1,
         .mAskFrom = 20,
         .mAskTo = 21.2});
}

// A start that took the stream from another program whose next request crossed it is asked for once
// more; a start whose word stays says nothing.
TEST(StreamRule, AStartThatACrossingRequestTookBackIsAskedOnceMore) {
  Check({.mScript = {.mWhat = "the other program's word comes back after the start",
                     .mEnd = 20,
                     .mWrites = WritesAt({{0.3, kOther}}),
                     .mWordAtStart = kOther},
         .mAskedMin = 1,
         .mAskedMax = 1,
         .mAskFrom = 0.5,
         .mAskTo = 1.5});
  // A loaded machine holds both programs: this one's images are slow to come, and the other's request
  // lands after the looks meanwhile found this program's own word.
  for (const double lLands : {1.2, 3.5})
    Check({.mScript = {.mWhat = "the other program's word comes back after the first looks",
                       .mEnd = 20,
                       .mSends = Except(0, 1.0),
                       .mWrites = WritesAt({{lLands, kOther}}),
                       .mWordAtStart = kOther},
           .mAskedMin = 1,
           .mAskedMax = 1,
           .mAskFrom = lLands,
           .mAskTo = lLands + 0.5});
  // Its next request crosses the ask again too: asked once more again.
  Check({.mScript = {.mWhat = "the other program's word comes back after the ask again",
                     .mEnd = 20,
                     .mSends = Except(0, 1.0),
                     .mWrites = WritesAt({{1.2, kOther}, {2.5, kOther}}),
                     .mWordAtStart = kOther},
         .mAskedMin = 2,
         .mAskedMax = 2,
         .mAskFrom = 1.2,
         .mAskTo = 1.7});
  // A program that sends its word whatever is in force, twice a second: asked again CROSSINGS times,
  // then left the stream.
  Check({.mScript = {.mWhat = "the other program sends its word twice a second",
                     .mEnd = 20,
                     .mWrites = [](double t) -> std::optional<uint32_t> {
                       if (t > 0.9 && std::fabs(t * 2 - std::round(t * 2)) < kStep) return kOther;
                       return std::nullopt;
                     },
                     .mWordAtStart = kOther},
         .mLines = {{kAnother, 4, 10}, {kAnother, 8, 16}, {kAnother, 12, 20}},
         .mFailed = 3,
         .mStatus1 = true,
         .mAskedMin = qv_stream_rule::CROSSINGS,
         .mAskedMax = qv_stream_rule::CROSSINGS,
         .mAskFrom = 1.0,
         .mAskTo = 1.5});
  Check({.mScript = {.mWhat = "another word comes later: left to it",
                     .mEnd = 20,
                     .mWrites = WritesAt({{8.0, kOther}}),
                     .mWordAtStart = kOther},
         .mLines = {{kAnother, 12.8, 13.2}, {kAnother, 17.8, 18.2}},
         .mFailed = 2,
         .mStatus1 = true,
         .mAskedMax = 0});
}

// The rule says nothing before a look's answer tells why: a look held by the link's tries delays the
// failed grab, never the loop, and never makes it "stopped answering" before a whole look failed.
TEST(StreamRule, AFailedGrabWaitsForTheLookUnderWay) {
  StreamRule lRule(
      "the device", [](const std::string&) {}, 5.0, 0.0);
  lRule.Asked(0.0);
  lRule.LookBegan(4.5);
  lRule.TimedOut();
  EXPECT_EQ(lRule.Decide(5.5), Next::kGoOn);
  EXPECT_EQ(lRule.FailedCount(), 0u);
  Look lOwn;
  lOwn.mHolder = Holder::kThisProgram;
  lOwn.mWord = kOwn;
  lRule.Looked(lOwn);
  EXPECT_EQ(lRule.Decide(5.6), Next::kGoOn);
  EXPECT_EQ(lRule.FailedCount(), 1u);
  EXPECT_TRUE(lRule.MayAsk());
  Look lOther;
  lOther.mHolder = Holder::kAnother;
  lOther.mWord = kOther;
  lRule.LookBegan(6.0);
  lRule.Looked(lOther);
  EXPECT_FALSE(lRule.MayAsk());
  lRule.Asked(7.0);
  EXPECT_TRUE(lRule.MayAsk());
}

// A grab that ended by its time-out with part of an image lost it on the way: no failed grab, as the
// device sends. A grab that never ends is counted by the clock, a request time-out later.
TEST(StreamRule, PartOfAnImageIsNoFailedGrabAndAGrabThatNeverEndsIsCounted) {
  StreamRule lRule(
      "the device", [](const std::string&) {}, 5.0, 0.0);
  lRule.Asked(0.0);
  Look lOwn;
  lOwn.mHolder = Holder::kThisProgram;
  lOwn.mWord = kOwn;
  lRule.LookBegan(1.0);
  lRule.Looked(lOwn);
  lRule.Lost(5.0);
  EXPECT_EQ(lRule.Decide(5.0), Next::kGoOn);
  EXPECT_EQ(lRule.FailedCount(), 0u);
  EXPECT_EQ(lRule.LostCount(), 1u);
  lRule.LookBegan(6.5);
  lRule.Looked(lOwn);
  EXPECT_EQ(lRule.Decide(14.9), Next::kGoOn);
  EXPECT_EQ(lRule.FailedCount(), 0u);
  EXPECT_EQ(lRule.Decide(15.0), Next::kGoOn);
  EXPECT_EQ(lRule.FailedCount(), 1u);
}

// Grabs that fail at once (images that do not fit, devices out of step) say nothing before the request
// time-out, then count one failed grab a request time-out.
TEST(StreamRule, GrabsThatFailAtOnceCountOneARequestTimeOut) {
  std::vector<std::string> lSaid;
  StreamRule lRule(
      "the device", [&](const std::string& aText) { lSaid.push_back(aText); }, 5.0, 0.0);
  lRule.Asked(0.0);
  Look lOwn;
  lOwn.mHolder = Holder::kThisProgram;
  lOwn.mWord = kOwn;
  for (int i = 1; i <= 120; ++i) {
    const double lNow = i * kStep;
    lRule.TimedOut();
    if (i % 10 == 0) {
      lRule.LookBegan(lNow);
      lRule.Looked(lOwn);
    }
    lRule.Decide(lNow);
    EXPECT_EQ(lRule.FailedCount(), uint32_t(lNow / 5.0 + 1e-9)) << lNow;
  }
  EXPECT_EQ(lSaid.size(), 2u);
}
