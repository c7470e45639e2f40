// The loop of a program that takes a device's stream, around the rule of a time without images
// (QvStreamRule.h): the program tells it what happened (images, failed grabs), it runs the looks on a
// thread of its own, asks for the stream again through the program's hook, says the rule's lines, tells
// when the run is over, and lets the stream go as the program ends when the word in force is its own.
// No program wires the rule by hand:
//
//   StreamLoop lLoop(who, hooks, say, request time-out, "grabs", asks with each image?);
//   lLoop.Starting();                 // just before the program's first word (looks who has it)
//   ... start ...
//   loop:
//     lLoop.Image() / lLoop.Failed(result, text) for what the grabs gave
//     if (lLoop.Poll() == Next::kOver) break;   // never waits for the device
//     a program that sends a word with each image grabs only while lLoop.MayAsk(), between
//     lLoop.Grabbing(true) and lLoop.Grabbing(false) (true: the loop ended that grab; grab it again)
//   lLoop.End();                      // before the program stops: the looks end, the stream is let go
//   summary: FailedCount(), LostCount(), Summary(), Failed() (status 1)
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QvResult.h"
#include "QvStreamFailures.h"
#include "QvStreamRule.h"

namespace qv_stream_rule {

// The programs' clock, in seconds.
inline double SteadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class StreamLoop {
 public:
  using Clock = std::function<double()>;

  struct Hooks {
    // One look at the word in force (on the loop's look thread, or the caller's in Starting and End).
    std::function<Look()> mLook;
    // Asks for the stream again (a continuous program: stop and start); the kit's words of a failure,
    // empty when it asked. None for a program that sends a word with each image: its next grab asks.
    std::function<std::string()> mAsk;
    // Sends the word that lets the stream go, without a look of its own (one bounded write, whose
    // failure is not the run's); called by End by the last look (LetsGoAtTheEnd). None when the
    // program's own stop does it.
    std::function<void()> mLetGo;
    // Ends the grab under way (on the look thread), when a look finds that its image will not come:
    // another program's word, or one asking for no image, in force while the program grabs (Grabbing).
    std::function<void()> mInterrupt;
  };

  // aDevice names the device in the lines ("the device at A.B.C.D"); aSay says a line; aRequestTimeout
  // in seconds; aGrabs what the program calls its grabs; aEachImage: the program sends a word with each
  // image (single grabs, receptions), so it looks while its images flow too. aNow: the clock (a test
  // clock in tests).
  StreamLoop(const std::string& aDevice, Hooks aHooks, StreamRule::Sayer aSay, double aRequestTimeout,
             const char* aGrabs = "grabs", bool aEachImage = false, Clock aNow = SteadyNow)
      : mHooks(std::move(aHooks)),
        mNow(std::move(aNow)),
        mEachImage(aEachImage),
        mRule(aDevice, std::move(aSay), aRequestTimeout, mNow(), aGrabs) {}

  ~StreamLoop() { StopLooking(); }

  StreamLoop(const StreamLoop&) = delete;
  StreamLoop& operator=(const StreamLoop&) = delete;

  // Just before the program's first word: the word in force is looked at (one read on the caller's
  // thread), so that a start that took the stream from another program is asked once more when that
  // program's request crossed it.
  void Starting() { mRule.Asked(mNow(), mHooks.mLook()); }

  // An image came.
  void Image() { mRule.Image(mNow()); }

  // aCount grabs failed, the last with aResult (aText: the kit's words). An image lost on the way is
  // counted as lost; any other failure (a time-out, a device object that is reconnecting) is a failed
  // grab once its request time-out passed, with the cause the looks find.
  // A grab that failed at once (not by its time-out: a device object that is reconnecting, a command
  // that found no answer) tells nothing new until the device was looked at again: a program that sends
  // a word with each image grabs again only once a look begun after that failure has ended (MayAsk), so
  // that a device that does not answer is not asked hundreds of times a second.
  void Failed(QvResult aResult, const std::string& /*aText*/, uint32_t aCount = 1) {
    if (qv_stream_failures::CostsOneImage(aResult)) {
      mRule.Lost(mNow(), aCount, aResult != QV_RESULT_DEVICE_RESET && aResult != QV_RESULT_NO_AVAILABLE_DATA);
      return;
    }
    mRule.TimedOut(aCount);
    // A grab the loop ended is made again without being told here: an abort told is the link's (a
    // device whose port is unreachable ends every grab at once).
    if (aResult != QV_RESULT_TIMEOUT) mAwaitingLookSince = mNow();
  }

  // A program that sends a word with each image tells when its grab is under way: its looks go on
  // meanwhile, and end the grab (mInterrupt) when its image will not come.
  // Grabbing(false) tells whether the loop ended the grab.
  bool Grabbing(bool aUnderWay) {
    mGrabbing.store(aUnderWay);
    return mInterrupted.exchange(false);
  }

  // Each turn of the program's loop; never waits for the device. kGoOn or kOver: a re-ask is made here
  // (through the hook), and one that failed is said and ends the run.
  Next Poll() {
    for (const auto& [lBegan, lLook] : Take()) {
      mRule.LookBegan(lBegan);
      mRule.Looked(lLook);
      if (mAwaitingLookSince && lBegan >= *mAwaitingLookSince) mAwaitingLookSince.reset();
    }
    if (mEachImage && !mThread.joinable()) {
      // A program that sends a word with each image looks on its own cadence, beside its grabs.
      std::lock_guard<std::mutex> lLock(mMutex);
      if (!mQuit) mThread = std::thread([this] { Cadence(); });
    }
    Next lNext = mRule.Decide(mNow());
    if (lNext == Next::kAskAgain) {
      // The hook asks, whatever the look that decided it found: a program whose asks go through
      // MayAsk (receptions queued again, each with its word) sends its word. The ask is marked after
      // the hook, so that a look begun during it does not tell about it.
      mAsking = true;
      const std::string lWhy = mHooks.mAsk ? mHooks.mAsk() : std::string();
      mAsking = false;
      mRule.Asked(mNow());
      if (!lWhy.empty()) {
        mRule.Stop(mNow(), "the stream did not start again: " + lWhy);
        return Next::kOver;
      }
      lNext = mRule.Decide(mNow());
    }
    if (lNext != Next::kOver && !mEachImage && mRule.LookDue(mNow(), false)) Want();
    return lNext;
  }

  // Whether a program that sends a word with each image may send its next one: not while another
  // program's word is in force, nor after a grab that failed at once until a later look has ended;
  // always while the loop asks again through the program's hook.
  bool MayAsk() const { return mAsking || (mRule.MayAsk() && !mAwaitingLookSince); }
  bool IsOver() const { return mRule.IsOver(); }

  // The program ends: no look runs from here on (one under way is waited for: the link's tries), and
  // the stream is let go (mLetGo) when the last look finds the program's own word in force, or fails
  // whole: the program cannot know the word then, and a word of its own left in force would keep a
  // program that waits for the stream waiting. A look that ended since the last Poll and found the
  // device silent (one under way as the program ended: Ctrl-C during a silent device's tries) is the
  // last look: looking again would make the end wait out the link's tries once more.
  void End() {
    StopLooking();
    const std::vector<std::pair<double, Look>> lPending = Take();
    mRule.Finish(mNow());
    if (!mHooks.mLetGo) return;
    const bool lSilent = !lPending.empty() && lPending.back().second.mHolder == Holder::kSilent;
    if (LetsGoAtTheEnd(lSilent ? Holder::kSilent : mHooks.mLook().mHolder)) mHooks.mLetGo();
  }

  uint32_t FailedCount() const { return mRule.FailedCount(); }
  uint32_t LostCount() const { return mRule.LostCount(); }
  // The summary's words of a time without images that reached the request time-out, or empty.
  std::string Summary() const { return mRule.Summary(); }
  // Whether the rule makes the run's status 1: over, a failed grab, a time without images as long as a
  // request's time-out.
  bool Failed() const { return mRule.IsOver() || mRule.FailedCount() > 0 || mRule.ReachedTimeout(); }
  const StreamRule& Rule() const { return mRule; }

 private:
  void Want() {
    mRule.LookBegan(mNow());
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mQuit) return;
    mRequest = true;
    mRequestedAt = mNow();
    if (!mThread.joinable()) mThread = std::thread([this] { Thread(); });
    mWake.notify_all();
  }

  std::vector<std::pair<double, Look>> Take() {
    std::lock_guard<std::mutex> lLock(mMutex);
    std::vector<std::pair<double, Look>> lResults;
    lResults.swap(mResults);
    return lResults;
  }

  void StopLooking() {
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mQuit = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
  }

  void Thread() {
    std::unique_lock<std::mutex> lLock(mMutex);
    for (;;) {
      mWake.wait(lLock, [this] { return mQuit || mRequest; });
      if (mQuit) return;
      mRequest = false;
      const double lBegan = mRequestedAt;
      lLock.unlock();
      const Look lLook = mHooks.mLook();
      lLock.lock();
      mResults.emplace_back(lBegan, lLook);
    }
  }

  // A look every FLOWING_LOOK_EVERY (the link's tries when the device does not answer), until the end.
  void Cadence() {
    std::unique_lock<std::mutex> lLock(mMutex);
    Holder lBefore = Holder::kSilent;
    while (!mQuit) {
      const double lBegan = mNow();
      lLock.unlock();
      const Look lLook = mHooks.mLook();
      // Another program's word, or a word asking for no image that followed one asking for images (a
      // stream let go; a device that keeps no word reads so all along).
      const bool lLost = lLook.mHolder == Holder::kAnother ||
                         (lLook.mHolder == Holder::kNobody &&
                          (lBefore == Holder::kThisProgram || lBefore == Holder::kAnother));
      if (lLook.mHolder != Holder::kSilent) lBefore = lLook.mHolder;
      lLock.lock();
      // The finding goes to the loop before the grab is ended: the program that sees its grab end
      // finds why at its next Poll, and sends no word while another program's is in force.
      mResults.emplace_back(lBegan, lLook);
      if (lLost && mGrabbing.load() && mHooks.mInterrupt) {
        mInterrupted.store(true);
        lLock.unlock();
        mHooks.mInterrupt();
        lLock.lock();
      }
      mWake.wait_for(lLock, std::chrono::duration<double>(FLOWING_LOOK_EVERY), [this] { return mQuit; });
    }
  }

  const Hooks mHooks;
  const Clock mNow;
  const bool mEachImage;
  StreamRule mRule;

  std::mutex mMutex;
  std::condition_variable mWake;
  bool mRequest = false;
  double mRequestedAt = 0;
  bool mQuit = false;
  std::vector<std::pair<double, Look>> mResults;
  std::thread mThread;
  std::atomic<bool> mGrabbing{false};
  std::atomic<bool> mInterrupted{false};
  // The program's loop alone: a grab failed at once at this time, and no look begun since has ended.
  std::optional<double> mAwaitingLookSince;
  // The program's loop alone: the loop asks again through the hook (Poll).
  bool mAsking = false;
};

}  // namespace qv_stream_rule
