// A time without images, for every program that takes a device's stream: who has the stream, when the
// device is asked, what is said, when the run ends and with which status. One rule, so that qv-grab,
// qv-display, qv-receive, qv-medium-grab, the GStreamer element and the application tell a user the same
// thing about the same situation:
// - a pause shorter than the request time-out costs nothing: no failed grab, images again after it;
// - a device silent for longer is named "stopped answering" at the failed grab that follows, within
//   about a question (a second) of its request time-out, and the run ends;
// - images that stop while the device answers and the stream is still this program's are said as that,
//   counted as failed grabs, and end the run after qv_stream_failures::IN_A_ROW of them;
// - another program that took the stream is said once and then every WAITING_EVERY seconds; its time-outs
//   are not failures of this program, the stream is not taken back while its word is in force, and is
//   asked for again at once when it was let go;
// - a run whose time without images reached the request time-out ends with status 1, its summary saying
//   how long and why.
// The device holds one grab-control word per channel (register 28): it sends the channel's images to the
// host whose word came last. Two programs that send the same word cannot be told apart by it.
// The looks at the word run on a thread of the rule's own, so that a device that does not answer never
// holds the program's loop (its per-second lines, Ctrl-C, its end).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvResult.h"
#include "QvStreamFailures.h"

namespace qv_stream_rule {

// No image for this long: the device is asked who has the stream (the first look).
inline constexpr double LOOK_AFTER = 2.0;
// Then again this often while no image comes, so that a stream let go is asked for again within it.
inline constexpr double LOOK_EVERY = 1.0;
// While images flow, a program that sends a word with each image looks this often whether another
// program took the stream, and sends none while one did (a few register reads a second, not one an image).
inline constexpr double FLOWING_LOOK_EVERY = 0.25;
// A program that asked for the stream while another program's word was in force looks this often, and
// for this long, whether that word came back (its request crossed the other's last one): then it asks
// once more.
inline constexpr double RETAKE_LOOK_EVERY = 0.25;
inline constexpr double RETAKE_LOOK_FOR = 1.8;
// A look that took longer than this (a command's answer time-out) met a device that did not answer for
// a while: whatever it found in the end, the time without images was the device's pause.
inline constexpr double SLOW_LOOK = 1.0;
// A line this often while another program has the stream.
inline constexpr double WAITING_EVERY = 10.0;

// Who has the stream, by the channel's word in force.
enum class Holder {
  kThisProgram,  // the word this program sent last
  kAnother,      // a word that asks for images and is not this program's
  kNobody,       // a word that asks for no image: let go, or never asked for
  kSilent,       // the device did not answer the read
};

// What a look found: the holder and the word in force (0 when the device did not answer).
struct Look {
  Holder mHolder = Holder::kSilent;
  uint32_t mWord = 0;
  // The device that did not answer, when a program looks at several ("the device at A.B.C.D"); empty:
  // the rule's own.
  std::string mWho;
};

// The word in force on the device's data channel aChannel, for a program whose last word was aOwn: one
// register read (the channel's copy of register 28 lies at its address | channel << 16).
inline Look LookAtStream(QvDevice& aDevice, uint32_t aChannel, uint32_t aOwn) {
  Look lLook;
  if (aDevice.ReadRegisters(uint32_t(REGISTER_GRAB_CONTROL) | aChannel << 16, &lLook.mWord, 1, 0) !=
      QV_RESULT_OK) {
    lLook.mWord = 0;
    return lLook;
  }
  if (!GrabControlAsksForImages(lLook.mWord))
    lLook.mHolder = Holder::kNobody;
  else
    lLook.mHolder = lLook.mWord == aOwn ? Holder::kThisProgram : Holder::kAnother;
  return lLook;
}

// Why a time without images lasted: what the looks found while it lasted.
enum class Cause {
  kNone,
  kPaused,       // the device did not answer for a while, then sent again
  kStopped,      // the device did not answer, and the run ended for it
  kAnother,      // another program had the stream
  kNotArriving,  // the device answered and the stream was this program's, but no image arrived
};

// What the program does next (Poll).
enum class Next {
  kGoOn,
  kAskAgain,  // ask for the stream again (nobody has it, or a start was crossed), then call Asked
  kOver,      // the run is over (said): the device stopped answering, or too many failures in a row
};

class StreamRule {
 public:
  using Looker = std::function<Look()>;
  using Sayer = std::function<void(const std::string&)>;

  // aDevice names the device in the texts ("the device at A.B.C.D"); aLook reads the word in force;
  // aSay says a line (a program: "<program>: TEXT" on stderr); aRequestTimeout in seconds; aGrabs is
  // what the program calls its grabs. aNow: the program's clock, in seconds. With aInline the looks
  // run inside Poll (tests on a test clock); otherwise on the rule's own thread.
  StreamRule(std::string aDevice, Looker aLook, Sayer aSay, double aRequestTimeout, double aNow,
             const char* aGrabs = "grabs", bool aInline = false)
      : mDevice(std::move(aDevice)),
        mLook(std::move(aLook)),
        mSay(std::move(aSay)),
        mRequestTimeout(aRequestTimeout),
        mGrabs(aGrabs),
        mInline(aInline),
        mSince(aNow) {}

  ~StreamRule() { StopLooking(); }

  StreamRule(const StreamRule&) = delete;
  StreamRule& operator=(const StreamRule&) = delete;

  // The program is about to ask for the stream: its start (aLookFirst: the word in force is read first,
  // one register read on the caller's thread), or again after kAskAgain. When another program's word was
  // in force, this start may cross that program's next request: Poll looks for that word's return for
  // RETAKE_LOOK_FOR after the first of these starts, and asks once more when it came back.
  void Asked(double aNow, bool aLookFirst = false) {
    mAskedAt = aNow;
    if (aLookFirst) mLast = mLook();
    const bool lRival = mLast && mLast->mHolder == Holder::kAnother;
    if (lRival && !mRival) mRetakeUntil = aNow + RETAKE_LOOK_FOR;
    mRival = lRival;
    mRivalWord = lRival ? mLast->mWord : 0;
    mNextRetakeLook = aNow + RETAKE_LOOK_EVERY;
    mLast.reset();
  }

  // An image came: a time without images ends, said when a line began it.
  void Image(double aNow) {
    mInARow = 0;
    mPending = 0;
    if (mWithout) {
      const double lWithout = aNow - mSince;
      if (mSaid) mSay("images again, after " + Seconds(lWithout) + " s without");
      Close(lWithout, mCause);
    }
    mWithout = mSaid = false;
    mCause = Cause::kNone;
    mSince = aNow;
  }

  // aNew grabs failed, the last with aResult that aText tells in the kit's words. A failure that cost
  // one image is counted at once; any other waits for the next look, which tells whether the device
  // answers and who has the stream (Poll).
  void Failed(double aNow, QvResult aResult, const std::string& aText, uint32_t aNew = 1) {
    mLastFailure = aText;
    // An image lost on the way (packets, a restart) is no time without images: the stream goes on.
    if (qv_stream_failures::CostsOneImage(aResult)) {
      Count(aNew, aNow);
      return;
    }
    mWithout = true;
    if (aResult == QV_RESULT_NOT_CONNECTED) {
      mFailed += aNew;
      End(mDevice + " stopped answering; the last failure: " + aText, Cause::kStopped, aNow);
      return;
    }
    mPending += aNew;
    // A look moments ago found the device silent: that is its answer.
    if (mLast && mLast->mHolder == Holder::kSilent && mSilentAt >= mSince && aNow - mSilentAt <= LOOK_EVERY) {
      Found(*mLast, aNow);
      return;
    }
    Want(aNow);
  }

  // To be called often (each turn of the program's loop; it never waits for the device): takes a look's
  // result, asks for a look when one is due, says the lines of a time without images; what the program
  // does next.
  Next Poll(double aNow) {
    if (mOver) return Next::kOver;
    if (aNow - mSince >= LOOK_AFTER) mWithout = true;
    if (mInline && mWanted) {
      mResult = mLook();
      mWanted = false;
    }
    if (std::optional<Look> lLook = Take()) {
      const Next lNext = Found(*lLook, aNow);
      if (lNext != Next::kGoOn) return lNext;
    }
    // The device was found silent since the last image (or has not answered a look for SLOW_LOOK: the
    // link's tries, and the exchanges before it in line, may hold a look for seconds), and a request's
    // time-out has passed: it stopped answering, whether or not a failed grab says so yet.
    if (mWithout && aNow - mSince >= mRequestTimeout && IsSilentSince(aNow)) {
      mFailed += mPending;
      End((mLast && !mLast->mWho.empty() ? mLast->mWho : mDevice) + " stopped answering; no image for " +
              Seconds(aNow - mSince) + " s",
          Cause::kStopped, aNow);
      return Next::kOver;
    }
    if (mWithout && mCause == Cause::kAnother && aNow >= mNextWaitingLine) {
      mSay("still no image after " + Seconds(aNow - mSince) + " s: another program has the stream of " +
           mDevice);
      mNextWaitingLine = aNow + WAITING_EVERY;
    }
    if (LookDue(aNow)) Want(aNow);
    return Next::kGoOn;
  }

  // Whether a program that sends a word with each image may send its next one: not while another
  // program's word was found in force.
  bool MayAsk() const { return !(mLast && mLast->mHolder == Holder::kAnother); }
  // Such a program looks while its images flow too (FLOWING_LOOK_EVERY), and sends no word once another
  // program took the stream.
  void LookWhileFlowing() { mFlowingLooks = true; }

  // The run ends at aNow (its time, Ctrl-C, its frames): a time without images still open is closed, and
  // no look runs from here on (one under way is waited for: a device that does not answer holds it for
  // the link's tries), so that the program may stop grabbing and disconnect.
  void Finish(double aNow) {
    if (mWithout && !mOver) Close(aNow - mSince, mCause);
    mWithout = false;
    StopLooking();
  }

  bool IsOver() const { return mOver; }
  // The grabs that failed and count as failures: not the time-outs of a stream another program had or
  // that was let go, whose images went to no one waiting for them here.
  uint32_t FailedCount() const { return mFailed; }
  // Whether a time without images reached the request time-out: the run's status is then 1.
  bool ReachedTimeout() const { return mLongest >= mRequestTimeout; }
  // "; 6.1 s without images: the device stopped answering", or empty when no time without images
  // reached the request time-out: the summary's words.
  std::string Summary() const {
    if (!ReachedTimeout()) return std::string();
    return "; " + Seconds(mLongest) + " s without images: " + Words(mLongestCause);
  }
  // Whether the last look found another program's word in force.
  bool AnotherHasIt() const { return !MayAsk(); }
  // Whether the last look found the stream let go, or another program's word in force: a reception
  // that then brings nothing lost no image of this program's.
  bool NotAsked() const {
    return mLast && (mLast->mHolder == Holder::kAnother || mLast->mHolder == Holder::kNobody);
  }
  // The looks ask several devices and name the one that did not answer (Look::mWho): a device is named
  // stopped only once a look found it silent.
  void LooksName() { mLooksName = true; }
  // Whether failed grabs wait for a look to tell what they were (a program of single grabs waits for
  // it before its next grab: Poll until this is false).
  bool IsWaitingForLook() const { return mPending > 0; }

  // "4.8": seconds with one decimal.
  static std::string Seconds(double aSeconds) {
    char lText[32];
    std::snprintf(lText, sizeof(lText), "%.1f", aSeconds < 0 ? 0.0 : aSeconds);
    return lText;
  }

 private:
  static const char* Words(Cause aCause) {
    switch (aCause) {
      case Cause::kPaused:
        return "the device did not answer for a while";
      case Cause::kStopped:
        return "the device stopped answering";
      case Cause::kAnother:
        return "another program had the stream";
      case Cause::kNotArriving:
        return "the device answered, but its images did not arrive";
      default:
        return "no image came";
    }
  }

  // A time without images of aWithout seconds ended, for aCause.
  void Close(double aWithout, Cause aCause) {
    if (aWithout < mLongest) return;
    mLongest = aWithout;
    mLongestCause = aCause;
  }

  // Whether a start that may have been crossed is looked after now: within RETAKE_LOOK_FOR of it, while
  // no image came for RETAKE_LOOK_EVERY (the first images may come before the other's request takes the
  // stream back; images that go on say that it did not).
  bool Retaking(double aNow) const {
    return mRival && aNow < mRetakeUntil && aNow - mSince >= RETAKE_LOOK_EVERY;
  }

  // Whether the device did not answer since the last image: a look found it silent, or the one under way
  // has waited for its answer for SLOW_LOOK (not when the look names which of several devices).
  bool IsSilentSince(double aNow) const {
    if (mLast && mLast->mHolder == Holder::kSilent && mSilentAt >= mSince) return true;
    return !mLooksName && mWanted && mLookedAt >= mSince && aNow - mLookedAt >= SLOW_LOOK;
  }

  bool LookDue(double aNow) const {
    if (mWanted) return false;
    const double lSinceLook = aNow - mLookedAt;
    if (Retaking(aNow) && aNow >= mNextRetakeLook) return true;
    if (mWithout && aNow - mSince >= LOOK_AFTER) return lSinceLook >= LOOK_EVERY || mLookedAt < mSince;
    return mFlowingLooks && lSinceLook >= FLOWING_LOOK_EVERY;
  }

  // A look is asked for: run by the thread (or inline, at the next Poll). One at a time: a look asked for
  // while one is under way is that one.
  void Want(double aNow) {
    if (mWanted || mFinished) return;
    mWanted = true;
    mLookedAt = aNow;
    mNextRetakeLook = aNow + RETAKE_LOOK_EVERY;
    if (mInline) return;
    std::lock_guard<std::mutex> lLock(mMutex);
    mRequest = true;
    if (!mThread.joinable()) mThread = std::thread([this] { Thread(); });
    mWake.notify_all();
  }

  void StopLooking() {
    mFinished = true;
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mQuit = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) mThread.join();
  }

  std::optional<Look> Take() {
    std::optional<Look> lResult;
    if (mInline) {
      lResult.swap(mResult);
      return lResult;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    lResult.swap(mResult);
    if (lResult) mWanted = false;
    return lResult;
  }

  void Thread() {
    std::unique_lock<std::mutex> lLock(mMutex);
    for (;;) {
      mWake.wait(lLock, [this] { return mQuit || mRequest; });
      if (mQuit) return;
      mRequest = false;
      lLock.unlock();
      const Look lLook = mLook();
      lLock.lock();
      mResult = lLook;
    }
  }

  // What a look found, and what follows from it.
  Next Found(const Look& aLook, double aNow) {
    const bool lYielded = AnotherHasIt();
    mLast = aLook;
    if (mWithout && aNow - mLookedAt > SLOW_LOOK && mCause == Cause::kNone) mCause = Cause::kPaused;
    if (Retaking(aNow) && aLook.mHolder == Holder::kAnother && aLook.mWord == mRivalWord) {
      // The other program's request came just after this program's start and took the stream back.
      mPending = 0;
      return Next::kAskAgain;
    }
    switch (aLook.mHolder) {
      case Holder::kSilent:
        mSilentAt = aNow;
        if (mPending > 0 || (mWithout && aNow - mSince >= mRequestTimeout)) {
          mFailed += mPending;
          End((aLook.mWho.empty() ? mDevice : aLook.mWho) + " stopped answering; no image for " +
                  Seconds(aNow - mSince) + " s",
              Cause::kStopped, aNow);
          return Next::kOver;
        }
        if (mWithout) mCause = Cause::kPaused;
        return Next::kGoOn;
      case Holder::kNobody:
        // Let go (or never asked for) while this program waited for it: asked for again at once. A
        // program that asks with each image and finds a word that stops the stream after its own (a
        // program ending that took its word for its own) has its requests dropped: it asks again too,
        // once its own word had time to arrive.
        if (!mWithout && !lYielded && !(mFlowingLooks && aNow - mAskedAt >= RETAKE_LOOK_EVERY))
          return Next::kGoOn;
        mPending = 0;
        return Next::kAskAgain;
      case Holder::kAnother:
        mPending = 0;
        if (!mWithout) return Next::kGoOn;
        if (mCause != Cause::kAnother) {
          mSay("no image for " + Seconds(aNow - mSince) + " s: another program has the stream of " + mDevice +
               "; waiting until it lets the stream go");
          mSaid = true;
          mNextWaitingLine = aNow + WAITING_EVERY;
        }
        mCause = Cause::kAnother;
        mInARow = 0;
        return Next::kGoOn;
      case Holder::kThisProgram:
        if (!mWithout) return Next::kGoOn;
        // A device that did not answer a moment ago is back: its images follow. Said once a request
        // timed out, or after LOOK_AFTER without an image.
        if (mCause != Cause::kNotArriving && mCause != Cause::kPaused &&
            (mPending > 0 || aNow - mSince >= LOOK_AFTER)) {
          mSay(mDevice + " answers, but its images do not arrive (no image for " + Seconds(aNow - mSince) +
               " s)");
          mSaid = true;
          mCause = Cause::kNotArriving;
        }
        if (mPending > 0) {
          const uint32_t lPending = mPending;
          mPending = 0;
          Count(lPending, aNow);
        }
        return mOver ? Next::kOver : Next::kGoOn;
    }
    return Next::kGoOn;
  }

  void Count(uint32_t aNew, double aNow) {
    mFailed += aNew;
    mInARow += aNew;
    if (mInARow >= qv_stream_failures::IN_A_ROW)
      End(std::to_string(mInARow) + " " + mGrabs + " in a row failed, the last: " + mLastFailure,
          mCause == Cause::kNone ? Cause::kNotArriving : mCause, aNow);
  }

  void End(const std::string& aWhy, Cause aCause, double aNow) {
    if (mOver) return;
    mSay(aWhy);
    mOver = true;
    if (mWithout) Close(aNow - mSince, aCause);
    mWithout = false;
  }

  const std::string mDevice;
  const Looker mLook;
  const Sayer mSay;
  const double mRequestTimeout;
  const std::string mGrabs;
  const bool mInline;

  // The program's loop alone.
  double mSince;          // the last image, or the start
  bool mWithout = false;  // no image since mSince for LOOK_AFTER, or a grab failed since
  bool mSaid = false;     // a line was said in this time without images
  Cause mCause = Cause::kNone;
  double mNextWaitingLine = 0;
  double mAskedAt = 0;  // the program last asked for the stream
  bool mRival = false;  // asked while another program's word mRivalWord was in force
  uint32_t mRivalWord = 0;
  double mRetakeUntil = 0;
  double mNextRetakeLook = 0;
  double mLookedAt = -1e9;  // the last look asked for
  bool mFlowingLooks = false;
  bool mLooksName = false;
  bool mWanted = false;       // a look was asked for and its result not taken yet
  std::optional<Look> mLast;  // the last look taken since the program asked
  double mSilentAt = 0;       // when a look last found the device silent
  uint32_t mPending = 0;      // failures waiting for a look
  uint32_t mInARow = 0;
  uint32_t mFailed = 0;
  std::string mLastFailure;
  bool mOver = false;
  bool mFinished = false;  // no look runs any more
  double mLongest = 0;
  Cause mLongestCause = Cause::kNone;

  // Shared with the look thread, under mMutex (and mResult in the inline form, the loop's alone).
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mRequest = false;
  bool mQuit = false;
  std::optional<Look> mResult;
  std::thread mThread;
};

}  // namespace qv_stream_rule
