// The programs' loop around the rule of a time without images: its look thread against the program's
// loop and its end. The looks are the test's own: each one waits until the test lets it end with what
// it found, so that a look is under way exactly when the test says.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvStreamLoop.h"

namespace stream_loop_test {

using qv_stream_rule::Holder;
using qv_stream_rule::Look;
using qv_stream_rule::Next;
using qv_stream_rule::StreamLoop;

constexpr uint32_t kOwn = 0x80008000;
// A bound on the test's own waits for the look thread, far above anything it does: a loop that never
// looks fails the test rather than hanging it.
constexpr auto kNeverLonger = std::chrono::seconds(60);

// The device as the looks see it: each look waits until Answer() lets it end, and counts on which
// thread it ran.
class Device {
 public:
  Look Read() {
    std::unique_lock<std::mutex> lLock(mMutex);
    if (std::this_thread::get_id() == mTestThread)
      ++mLooksOnTheTestThread;
    else
      ++mLooks;
    mEntered.notify_all();
    // The loop's own look at its end, on the program's thread, is answered at once: only the look
    // thread's look is held.
    if (std::this_thread::get_id() != mTestThread) mWake.wait(lLock, [this] { return mAnswered; });
    return mFound;
  }

  // Waits until a look is under way on the look thread.
  bool LookUnderWay() {
    std::unique_lock<std::mutex> lLock(mMutex);
    return mEntered.wait_for(lLock, kNeverLonger, [this] { return mLooks > 0; });
  }

  // The looks from here on end with aFound.
  void Answer(Look aFound) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mFound = aFound;
    mAnswered = true;
    mWake.notify_all();
  }

  int LooksOnTheTestThread() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mLooksOnTheTestThread;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mEntered, mWake;
  const std::thread::id mTestThread = std::this_thread::get_id();
  int mLooks = 0;  // on the look thread
  int mLooksOnTheTestThread = 0;
  bool mAnswered = false;
  Look mFound;
};

Look Found(Holder aHolder) {
  Look lLook;
  lLook.mHolder = aHolder;
  lLook.mWord = aHolder == Holder::kSilent ? 0 : kOwn;
  return lLook;
}

// What a look finds while another program's word is in force.
Look AnotherProgramsWord() {
  Look lLook;
  lLook.mHolder = Holder::kAnother;
  lLook.mWord = kOwn + 1;
  return lLook;
}

// A program ends (Ctrl-C) while a look is under way on a device that does not answer: the run ends
// once that look's tries are over. Its finding is the last look: looking again would make the user wait
// out the link's tries a second time. The word in force cannot be known then, so the stream is let go
// all the same (one bounded write), as after a look that found the program's own word; another
// program's word, or one asking for no image, is left.
TEST(StreamLoop, EndTakesTheLookUnderWayOfASilentDevice) {
  struct Case {
    bool mEachImage;  // the look thread looks on its own cadence, or when the loop asks for a look
    Holder mFound;    // what the look under way finds
    bool mLetGo;      // the stream is let go as the program ends
  };
  const Case kCases[] = {
      {false, Holder::kSilent, true},      {true, Holder::kSilent, true},
      {false, Holder::kThisProgram, true}, {true, Holder::kThisProgram, true},
      {false, Holder::kAnother, false},    {true, Holder::kAnother, false},
      {false, Holder::kNobody, false},     {true, Holder::kNobody, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.mEachImage ? "each image" : "continuous") + ", found " +
                 std::to_string(int(c.mFound)));
    Device lDevice;
    std::atomic<double> lNow{0};
    std::vector<std::string> lSaid;
    int lLetGo = 0;
    StreamLoop::Hooks lHooks;
    lHooks.mLook = [&] { return lDevice.Read(); };
    lHooks.mLetGo = [&] { ++lLetGo; };
    StreamLoop lLoop(
        "the device at 127.0.0.1", lHooks, [&](const std::string& aText) { lSaid.push_back(aText); }, 5.0,
        "grabs", c.mEachImage, [&] { return lNow.load(); });
    lLoop.Starting();
    lLoop.Image();
    // No image for more than a look's wait: the loop looks.
    lNow = 1.5;
    EXPECT_EQ(lLoop.Poll(), Next::kGoOn);
    ASSERT_TRUE(lDevice.LookUnderWay());
    lDevice.Answer(Found(c.mFound));
    lLoop.End();
    // The program's own look just before its start is the only one on its thread, unless the look
    // under way found the device answering.
    EXPECT_EQ(lDevice.LooksOnTheTestThread(), c.mFound == Holder::kSilent ? 1 : 2);
    EXPECT_EQ(lLetGo, c.mLetGo ? 1 : 0);
    EXPECT_TRUE(lSaid.empty());
  }
}

// A program that sends a word with each image grabs while another program takes the stream: the look
// that found the other program's word ends the grab, and by the time the program sees its grab end, the
// loop knows why, so that it sends no word that would take the stream back from that program.
TEST(StreamLoop, AGrabEndedForAnotherProgramIsNotAskedAgainWhileItsWordIsInForce) {
  std::mutex lMutex;
  std::condition_variable lChanged;
  bool lAborted = false, lChecked = false;
  std::atomic<double> lNow{0};
  StreamLoop::Hooks lHooks;
  lHooks.mLook = [] { return AnotherProgramsWord(); };
  // The grab under way ends (as AbortGrab ends it); the program's loop runs on before the hook returns,
  // as a loaded machine may run it.
  lHooks.mInterrupt = [&] {
    std::unique_lock<std::mutex> lLock(lMutex);
    lAborted = true;
    lChanged.notify_all();
    lChanged.wait_for(lLock, kNeverLonger, [&] { return lChecked; });
  };
  StreamLoop lLoop(
      "the device at 127.0.0.1", lHooks, [](const std::string&) {}, 5.0, "grabs", true,
      [&] { return lNow.load(); });
  lLoop.Starting();
  lLoop.Grabbing(true);
  EXPECT_EQ(lLoop.Poll(), Next::kGoOn);
  {
    std::unique_lock<std::mutex> lLock(lMutex);
    ASSERT_TRUE(lChanged.wait_for(lLock, kNeverLonger, [&] { return lAborted; }));
  }
  // The program's grab came back aborted: the loop ended it, and the program looks whether it may ask.
  EXPECT_TRUE(lLoop.Grabbing(false));
  EXPECT_EQ(lLoop.Poll(), Next::kGoOn);
  const bool lMayAsk = lLoop.MayAsk();
  {
    std::lock_guard<std::mutex> lLock(lMutex);
    lChecked = true;
    lChanged.notify_all();
  }
  EXPECT_FALSE(lMayAsk);
  lLoop.End();
}

// A program that sends a word with each image meets a grab that fails at once (a device object that is
// reconnecting, a device that does not answer): it grabs again only once a look begun after that
// failure has ended, not in a spin of grabs and lines; a grab that failed by its time-out waits for
// nothing more.
TEST(StreamLoop, AGrabThatFailedAtOnceWaitsForTheNextLook) {
  // A device object that is reconnecting refuses the grab; a device whose port is unreachable (killed,
  // a new one not yet serving) has the link end it.
  for (const QvResult lAtOnce : {QV_RESULT_NOT_CONNECTED, QV_RESULT_ABORTED}) {
    SCOPED_TRACE(OstrelStatusMessage(lAtOnce));
    Device lDevice;
    std::atomic<double> lNow{0};
    StreamLoop::Hooks lHooks;
    lHooks.mLook = [&] { return lDevice.Read(); };
    StreamLoop lLoop(
        "the device at 127.0.0.1", lHooks, [](const std::string&) {}, 5.0, "grabs", true,
        [&] { return lNow.load(); });
    lLoop.Starting();
    lLoop.Image();
    lLoop.Failed(QV_RESULT_TIMEOUT, "timed out");
    EXPECT_EQ(lLoop.Poll(), Next::kGoOn);
    EXPECT_TRUE(lLoop.MayAsk());
    lNow = 0.5;
    lLoop.Failed(lAtOnce, "failed at once");
    // The cadence's look is held until the device answers: no look has ended since the failure.
    EXPECT_EQ(lLoop.Poll(), Next::kGoOn);
    EXPECT_FALSE(lLoop.MayAsk());
    ASSERT_TRUE(lDevice.LookUnderWay());
    lNow = 1.0;
    lDevice.Answer(Found(Holder::kThisProgram));
    // The looks that end from here on began after the failure: once one is taken, the program grabs.
    const auto lUntil = std::chrono::steady_clock::now() + kNeverLonger;
    bool lMayAsk = false;
    while (!lMayAsk && std::chrono::steady_clock::now() < lUntil) {
      EXPECT_NE(lLoop.Poll(), Next::kOver);
      lMayAsk = lLoop.MayAsk();
      if (!lMayAsk) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(lMayAsk);
    EXPECT_EQ(lLoop.FailedCount(), 0u) << "a failure before the request time-out cost a failed grab";
    lLoop.End();
  }
}

// A program that queues its receptions ahead, each with its word while it may ask (qv-receive), took the
// stream from another program whose request then crossed its start: the loop asks again through the
// program's hook, and the receptions it queues there carry the program's word. Were the word left out
// because the look that decided the ask found the other program's word, no ask would ever reach the
// device, and the program would wait for images it never asked for.
TEST(StreamLoop, AnAskAgainThroughTheHookSendsTheProgramsWord) {
  std::atomic<double> lNow{0};
  StreamLoop::Hooks lHooks;
  lHooks.mLook = [] { return AnotherProgramsWord(); };
  StreamLoop* lLoop = nullptr;
  int lAsks = 0, lWords = 0;
  lHooks.mAsk = [&] {
    ++lAsks;
    if (lLoop->MayAsk()) ++lWords;
    return std::string();
  };
  StreamLoop lTheLoop(
      "the device at 127.0.0.1", lHooks, [](const std::string&) {}, 5.0, "receptions", true,
      [&] { return lNow.load(); });
  lLoop = &lTheLoop;
  // The look before the start finds the other program's word; the start asks all the same.
  lTheLoop.Starting();
  EXPECT_TRUE(lTheLoop.MayAsk());
  // The look thread's first look finds that word again: the other program's request crossed the start.
  lNow = 0.1;
  const auto lUntil = std::chrono::steady_clock::now() + kNeverLonger;
  while (lAsks == 0 && std::chrono::steady_clock::now() < lUntil) {
    EXPECT_EQ(lTheLoop.Poll(), Next::kGoOn);
    if (lAsks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(1, lAsks);
  EXPECT_EQ(lAsks, lWords) << "the ask again queued its receptions without the program's word";
  lTheLoop.End();
}

}  // namespace stream_loop_test
