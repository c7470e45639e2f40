// A time without images, for every program that takes a device's stream: what is said, when the stream
// is asked for again, which grabs failed and when the run ends. The rule decides from facts only: the
// images (and images lost on the way), the looks (one read of the channel's grab-control word: its
// answer, or its failure after the link's full tries), the word read, the request time-out, and the
// program's clock. Its table, W being the time since the last image (or the start):
//
//   fact                                                  outcome
//   W < request time-out (no grab ended by its time-out)  nothing said, no failed grab, whatever the pause
//   a look begun since the last image and since the       asked for again at once (a restarted device, a
//     last ask finds a word asking for no image             stream let go)
//   the k-th grab that failed since the last image, once  the k-th failed grab, said with the cause of the
//     W passed k request time-outs (or W passes k + 1      last look begun since the last image (none
//     request time-outs: a grab that does not end; k:       yet: the next look's, a second or the link's
//     a program kept from asking by another's word)         tries later):
//     the look failed whole                                 "<device> stopped answering"
//     the program's own word                                "<device> answers, but its images do not arrive"
//     another program's word                                "another program has the stream"; this program
//                                                           sends no word while it is in force
//     a word asking for no image, after a re-ask in this    "asked for its images again, but none came"
//       time without images (before it: asked again, no
//       failed grab)
//   IN_A_ROW failed grabs without an image between         the run is over, status 1, the summary names
//                                                         the cause
//   an image lost on the way (missing packets, a mangled   counted as lost; the device sends, so it is no
//     image)                                                time without images and no failed grab
//   an image lost without packets (a restart under way)   counted as lost only
//   a look after a start that took the stream from        asked once more: that program's request
//     another program finds that program's word, before     crossed this one's start (and the same after
//     images went on for a request time-out after it        that ask, up to CROSSINGS asks; then the
//     (whatever the looks before it found)                  program is left the stream)
//   grabs that ended by their time-out and the next image  the failed grabs counted first (a cause no
//     told together (before the rule decided)               look told: "no image for ..."), then the image
//   the program ends: the last look found its own word,    the word that lets the stream go is sent (one
//     or failed whole (the word in force cannot be known)   bounded write; its failure is not the run's);
//                                                           another program's word, or one asking for no
//                                                           image, is left
//
// A look never changes the device object's connection state (LookAtStream reads with FLAG_KEEP_STATE)
// and, in StreamLoop (QvStreamLoop.h), runs on a thread of its own so that it never holds the program's
// loop.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvResult.h"
#include "QvStreamFailures.h"

namespace qv_stream_rule {

// No image for this long: the device is looked at, and again this often while no image comes.
inline constexpr double FIRST_LOOK = 1.0;
inline constexpr double LOOK_EVERY = 1.0;
// A program that sends a word with each image looks this often while its images flow, and sends none
// once another program's word is in force.
inline constexpr double FLOWING_LOOK_EVERY = 0.25;
// Requests of the program a start took the stream from that may cross this program's asks, each asked
// again.
inline constexpr uint32_t CROSSINGS = 3;
// Failed grabs in a row that end the run.
inline constexpr uint32_t IN_A_ROW = qv_stream_failures::IN_A_ROW;

// Who has the stream, by the channel's word in force.
enum class Holder {
  kThisProgram,  // the word this program sent last
  kAnother,      // a word that asks for images and is not this program's
  kNobody,       // a word that asks for no image: let go, a reset, a device that keeps no word
  kSilent,       // the look failed: the device did not answer any of the link's tries
};

// What a look found: the holder and the word in force (0 when the device did not answer).
struct Look {
  Holder mHolder = Holder::kSilent;
  uint32_t mWord = 0;
  // The device that did not answer, when a program looks at several ("the device at A.B.C.D"); empty:
  // the rule's own.
  std::string mWho;
};

// The holder of a word read aWord for a program whose last word was aOwn.
inline Holder HolderOf(uint32_t aWord, uint32_t aOwn) {
  if (!GrabControlAsksForImages(aWord)) return Holder::kNobody;
  return aWord == aOwn ? Holder::kThisProgram : Holder::kAnother;
}

// Whether a program that ends sends the word that lets the stream go, by the last look's holder: its
// own word, or a look that failed whole, whose word cannot be known (a program that waits for the stream
// would otherwise wait for a word left in force); not another program's word, nor one that asks for no
// image.
inline bool LetsGoAtTheEnd(Holder aHolder) {
  return aHolder == Holder::kThisProgram || aHolder == Holder::kSilent;
}

// The word in force on the device's data channel aChannel, for a program whose last word aOwn() gives:
// one register read (the channel's copy of the grab-control register lies at its address | channel <<
// 16). The program may send a word of its own while the read is under way (a grab that begins): a word
// read that is its last word before the read or after it is its own. Its failure leaves the device
// object's connection as it is.
template <class OwnWord>
Look LookAtStream(QvDevice& aDevice, uint32_t aChannel, OwnWord aOwn) {
  Look lLook;
  const uint32_t lBefore = aOwn();
  if (aDevice.ReadRegisters(uint32_t(REGISTER_GRAB_CONTROL) | aChannel << 16, &lLook.mWord, 1,
                            CmdLinkFlags::FLAG_KEEP_STATE) != QV_RESULT_OK) {
    lLook.mWord = 0;
    return lLook;
  }
  lLook.mHolder = HolderOf(lLook.mWord, lBefore);
  if (lLook.mHolder == Holder::kAnother && lLook.mWord == aOwn()) lLook.mHolder = Holder::kThisProgram;
  return lLook;
}
inline Look LookAtStream(QvDevice& aDevice, uint32_t aChannel, uint32_t aOwn) {
  return LookAtStream(aDevice, aChannel, [aOwn] { return aOwn; });
}

// Why grabs failed: what the looks found.
enum class Cause {
  kNone,         // no look told (the device object lost its connection, or no look ran)
  kStopped,      // a whole look failed
  kNotArriving,  // the program's own word in force
  kAnother,      // another program's word in force
  kNotAsked,     // a word asking for no image: asked again, and no image came
};

// What the program does next.
enum class Next {
  kGoOn,
  kAskAgain,  // ask for the stream again, then call Asked
  kOver,      // the run is over (said)
};

class StreamRule {
 public:
  using Sayer = std::function<void(const std::string&)>;

  // aDevice names the device in the lines ("the device at A.B.C.D"); aSay says a line; aRequestTimeout
  // in seconds; aGrabs is what the program calls its grabs; aNow the program's clock, in seconds.
  StreamRule(std::string aDevice, Sayer aSay, double aRequestTimeout, double aNow,
             const char* aGrabs = "grabs")
      : mDevice(std::move(aDevice)),
        mSay(std::move(aSay)),
        mRequestTimeout(aRequestTimeout),
        mGrabs(aGrabs),
        mSince(aNow),
        mAskedAt(aNow) {}

  // Facts.

  // The program sent its word: its start, or again after kAskAgain. aBefore: the word in force just
  // before a start, when the program looked (a start that takes the stream from another program).
  void Asked(double aNow, const std::optional<Look>& aBefore = std::nullopt) {
    mAskedAt = aNow;
    if (aBefore) {
      mRival = aBefore->mHolder == Holder::kAnother;
      mRivalWord = aBefore->mWord;
      mCrossings = 0;
    }
  }

  // An image came. Grabs told to have ended by their time-out before it, and not yet decided on, are
  // failed grabs of the time without images it closes, counted first.
  void Image(double aNow) {
    if (mOver) return;
    Count(aNow, true);
    if (mOver) return;
    if (mSaid) mSay("images again, after " + Seconds(aNow - mSince) + " s without");
    Close(aNow);
    mSince = aNow;
    mCounted = 0;
    mTimedOut = 0;
    mInARow = 0;
    mSaid = false;
    // Images that went on for a request's time-out after the start say that no request crossed it.
    if (aNow - mAskedAt >= mRequestTimeout) mRival = false;
  }

  // aCount images were lost on the way. With aSent their packets came (missing some, or mangled): the
  // device sends, and no time without images goes on; without (a restart under way, nothing to take)
  // they are counted only.
  void Lost(double aNow, uint32_t aCount = 1, bool aSent = true) {
    mLost += aCount;
    if (aSent) Image(aNow);
  }

  // A grab (or reception) ended by its time-out without an image: each is a failed grab, with the
  // cause of the next look when none began since the last image.
  void TimedOut(uint32_t aCount = 1) { mTimedOut += aCount; }

  // A look began (one at a time), and ended with aLook.
  void LookBegan(double aNow) {
    mLooking = true;
    mLookBegan = aNow;
  }
  void Looked(const Look& aLook) {
    mLooking = false;
    mLast = aLook;
    mLastBegan = mLookBegan;
    if (aLook.mHolder == Holder::kSilent) {
      mSilentBegan = mLookBegan;
      mSilentWho = aLook.mWho;
    }
  }

  // The run is over for aWhy (said), as the program could not go on.
  void Stop(double aNow, const std::string& aWhy) { End(aNow, aWhy, Cause::kNone); }

  // Outcomes.

  // What follows from the facts at aNow; the lines are said here.
  Next Decide(double aNow) {
    if (mOver) return Next::kOver;
    Count(aNow, false);
    if (mOver) return Next::kOver;
    const bool lSinceAsked = mLast && mLastBegan >= mSince && mLastBegan >= mAskedAt;
    if (lSinceAsked && mLast->mHolder == Holder::kNobody) return Next::kAskAgain;
    // The other program's request may land after this program's first looks found its own word (a
    // loaded machine holds either program): the watch lasts until images went on for a request's
    // time-out (Image). The ask again is a start that takes the stream from that program once more, and
    // a request of it may cross this one too (its look and its word lie apart on a loaded machine):
    // watched the same way, up to CROSSINGS times; a program that sends its word whatever is in force
    // is then left the stream.
    // A look tells of one crossing: the ask it made is not asked again by it.
    if (lSinceAsked && mRival && mLast->mHolder == Holder::kAnother && mLast->mWord == mRivalWord &&
        mLastBegan > mCrossedLookBegan) {
      mCrossedLookBegan = mLastBegan;
      if (++mCrossings >= CROSSINGS) mRival = false;
      return Next::kAskAgain;
    }
    return Next::kGoOn;
  }

  // Whether a look is due at aNow (none is under way): no image for FIRST_LOOK, then every LOOK_EVERY;
  // with aFlowing (a program that sends a word with each image) every FLOWING_LOOK_EVERY.
  bool LookDue(double aNow, bool aFlowing) const {
    if (mLooking || mOver) return false;
    const double lSinceLook = aNow - mLookBegan;
    if (aFlowing && lSinceLook >= FLOWING_LOOK_EVERY) return true;
    // A start that took the stream from another program is looked after sooner, for a request's
    // time-out: that program's next request may have crossed it.
    const bool lWatch = mRival && aNow - mAskedAt < mRequestTimeout;
    const double lEvery = lWatch ? FLOWING_LOOK_EVERY : LOOK_EVERY;
    return aNow - mSince >= (lWatch ? FLOWING_LOOK_EVERY : FIRST_LOOK) &&
           (lSinceLook >= lEvery || mLookBegan < mSince);
  }

  // Whether the program may send its word: not while a look begun since its last ask found another
  // program's word in force.
  bool MayAsk() const { return !(mLast && mLastBegan >= mAskedAt && mLast->mHolder == Holder::kAnother); }

  // The run ends at aNow: a time without images still open is closed.
  void Finish(double aNow) {
    if (!mOver) Close(aNow);
  }

  bool IsOver() const { return mOver; }
  uint32_t FailedCount() const { return mFailed; }
  uint32_t LostCount() const { return mLost; }
  // Whether a time without images reached the request time-out and cost a failed grab: the run's status
  // is then 1.
  bool ReachedTimeout() const { return mLongest >= mRequestTimeout; }
  // "; 6.1 s without images: the device stopped answering", or empty when no time without images
  // reached the request time-out: the summary's words.
  std::string Summary() const {
    if (!ReachedTimeout()) return std::string();
    return "; " + Seconds(mLongest) + " s without images: " + Words(mLongestCause);
  }
  // The last look's finding, when a look ended.
  const std::optional<Look>& LastLook() const { return mLast; }

  // "4.8": seconds with one decimal.
  static std::string Seconds(double aSeconds) {
    char lText[32];
    std::snprintf(lText, sizeof(lText), "%.1f", aSeconds < 0 ? 0.0 : aSeconds);
    return lText;
  }

 private:
  static Cause CauseOf(Holder aHolder) {
    switch (aHolder) {
      case Holder::kSilent:
        return Cause::kStopped;
      case Holder::kThisProgram:
        return Cause::kNotArriving;
      case Holder::kAnother:
        return Cause::kAnother;
      case Holder::kNobody:
        return Cause::kNotAsked;
    }
    return Cause::kNone;
  }

  static const char* Words(Cause aCause) {
    switch (aCause) {
      case Cause::kStopped:
        return "the device stopped answering";
      case Cause::kAnother:
        return "another program had the stream";
      case Cause::kNotArriving:
        return "the device answered, but its images did not arrive";
      case Cause::kNotAsked:
        return "the stream was asked for again, but no image came";
      default:
        return "no image came";
    }
  }

  // The line of a failed grab for aCause after aWithout seconds without images.
  std::string Line(Cause aCause, double aWithout) const {
    const std::string lFor = "no image for " + Seconds(aWithout) + " s";
    switch (aCause) {
      case Cause::kStopped:
        return (mSilentWho.empty() ? mDevice : mSilentWho) + " stopped answering; " + lFor;
      case Cause::kNotArriving:
        return mDevice + " answers, but its images do not arrive (" + lFor + ")";
      case Cause::kAnother:
        return lFor + ": another program has the stream of " + mDevice +
               "; waiting until it lets the stream go";
      case Cause::kNotAsked:
        return lFor + ": " + mDevice + " was asked for its images again, but none came";
      default:
        return lFor + " from " + mDevice;
    }
  }

  // The failed grabs of the time without images up to aNow. aClosing: an image closes it, so no later
  // look tells about it: a failed grab that no look since the last image told the cause of is counted
  // without one.
  void Count(double aNow, bool aClosing) {
    // The last look that ended tells only when it began since the last image.
    const bool lFresh = mLast && mLastBegan >= mSince;
    const bool lSinceAsked = lFresh && mLastBegan >= mAskedAt;
    const double lWithout = aNow - mSince;
    // The grabs that ended by their time-out since the last image, or, for a grab that does not end,
    // each further request time-out of the clock.
    // A grab that failed sooner (a wrong image) counts once its request time-out has passed too.
    const uint32_t lTimeOuts = uint32_t(std::max(0.0, lWithout / mRequestTimeout));
    // A program kept from asking by another program's word makes no grab: each request time-out is one.
    const uint32_t lByClock = lTimeOuts > 0 && MayAsk() ? lTimeOuts - 1 : lTimeOuts;
    while (!mOver && mCounted < std::max(std::min(mTimedOut, lTimeOuts), lByClock)) {
      // A whole look that failed, begun in this grab's request time-out, is its cause, whatever a later
      // look found: the grab's time ran out while the device did not answer (a loaded machine may tell
      // the failure only after the device is back).
      const double lFrom = mSince + mCounted * mRequestTimeout;
      if (mSilentBegan >= lFrom && mSilentBegan < lFrom + mRequestTimeout) {
        FailedGrab(aNow, Cause::kStopped);
        continue;
      }
      if (!lFresh) {
        if (!aClosing) break;  // the next look tells why
        FailedGrab(aNow, Cause::kNone);
        continue;
      }
      // A word asking for no image: a failed grab once the stream was asked for again in this time
      // without images, by a look since that ask.
      if (mLast->mHolder == Holder::kNobody && (mAskedAt <= mSince || !lSinceAsked)) break;
      FailedGrab(aNow, CauseOf(mLast->mHolder));
    }
  }

  void FailedGrab(double aNow, Cause aCause) {
    ++mCounted;
    ++mFailed;
    ++mInARow;
    mCause = aCause;
    mSay(Line(aCause, aNow - mSince));
    mSaid = true;
    if (mInARow >= IN_A_ROW)
      End(aNow, std::to_string(mInARow) + " " + mGrabs + " in a row failed: " + Words(aCause), aCause);
  }

  void End(double aNow, const std::string& aWhy, Cause aCause) {
    if (mOver) return;
    mSay(aWhy);
    mCause = aCause;
    Close(aNow);
    mOver = true;
  }

  // The time without images up to aNow ends.
  void Close(double aNow) {
    const double lWithout = aNow - mSince;
    // A time without images that cost no failed grab (a stream let go and asked for again) costs nothing.
    if (mCounted > 0 && lWithout >= mLongest) {
      mLongest = lWithout;
      mLongestCause = mCause;
    }
    mCause = Cause::kNone;
  }

  const std::string mDevice;
  const Sayer mSay;
  const double mRequestTimeout;
  const std::string mGrabs;

  double mSince;        // the last image (or one lost on the way), or the start
  double mAskedAt;      // the program last sent its word
  bool mRival = false;  // the start took the stream from another program's word mRivalWord
  uint32_t mRivalWord = 0;
  uint32_t mCrossings = 0;  // asked again since for that program's requests that crossed
  double mCrossedLookBegan = -1e9;  // the look that told of the last crossing began
  bool mLooking = false;  // a look is under way, begun at mLookBegan
  double mLookBegan = -1e9;
  std::optional<Look> mLast;  // the last look that ended, begun at mLastBegan
  double mLastBegan = -1e9;
  // The last look that failed whole began at mSilentBegan; mSilentWho: the device it names, if several.
  double mSilentBegan = -1e9;
  std::string mSilentWho;
  uint32_t mCounted = 0;   // failed grabs of this time without images
  uint32_t mTimedOut = 0;  // grabs that ended by their time-out in it
  uint32_t mInARow = 0;
  uint32_t mFailed = 0;
  uint32_t mLost = 0;
  bool mSaid = false;  // a line was said in this time without images
  Cause mCause = Cause::kNone;
  bool mOver = false;
  double mLongest = 0;
  Cause mLongestCause = Cause::kNone;
};

}  // namespace qv_stream_rule
