// Who has a device's stream of images, and asking for it again: the job of a program that takes a
// stream (qv-grab, qv-receive, qv-display) when no image comes while the device still answers. The
// device sends a channel's images to the host whose grab-control word came last and keeps that word in
// the channel's register 28: a word that asks for no image says that whoever had the stream let it go,
// one that asks for images but is not the word this program's images came with says that another
// program took it. A program that lost the stream leaves it to the other while that one runs and asks
// for it again once it was let go; each program lets the stream go as it ends, so that the one it took
// the stream from gets its images again within seconds.
// The device has no compare-and-set: a program that looked at the word just before another program's
// start sends its own request just after it, and the newcomer's start is lost (at once, or after an
// image or two). So a program that asked for the stream while another's word was in force, and finds
// that word in force again while no image comes, asks once more (SharedStream::Retake); the other one
// sees the new word at its next look and leaves the stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "QvChannel.h"
#include "QvCommandPackets.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvResult.h"
#include "failed_grabs.h"

namespace shared_stream {

enum class Holder {
  kThisProgram,  // the word in force is the one this program's images came with
  kAnother,      // a word that asks for images and is not this program's: another program took the stream
  kNobody,       // a word that asks for no image: the stream was let go (or the device started afresh)
  kUnknown,      // this program has had no image yet to know its own word
  kSilent,       // the device did not answer the read
};

// A stream that brought no image for this long while its word is still this program's has stalled (the
// device dropped it): it is asked for again, as the kit's grabber does at its request time-out. A
// program with the same word (a second qv-grab with the same settings) cannot be told from that, and
// gets the stream taken back this often.
inline constexpr double STALLED_SECONDS = QvConfig::DEFAULT_REQUEST_TIMEOUT / 1000.0;

// How often a start that may have been overwritten is looked at, and for how long after the program
// asked: within a program's 2 s of silence, so that a lost start costs no visible time without images,
// and a stream the device is slow to send is not asked for more than a few times.
inline constexpr std::chrono::milliseconds RETAKE_LOOK_EVERY{250};
inline constexpr std::chrono::milliseconds RETAKE_LOOK_FOR{1800};

class SharedStream {
 public:
  // The stream of aDevice's data channel aChannel, for the program aProgram's messages.
  SharedStream(const char* aProgram, QvDevice& aDevice, uint32_t aChannel)
      : mProgram(aProgram), mDevice(aDevice), mChannel(aChannel) {}

  // The program is about to ask for the stream (its first start; AskAgain does this itself): the word in
  // force is read (one register read) to know whether another program's request may overwrite the start.
  void Asking() {
    uint32_t lWord = 0;
    // The program's own word, stalled, is no rival: only a word another program sent is watched for.
    mRival = Read(lWord) && GrabControlAsksForImages(lWord) && !(mKnown && lWord == mOwn);
    mBefore = lWord;
    mLooked = mKnown = mDoubtful = false;
    mAsked = std::chrono::steady_clock::now();
    mLastImage.reset();
    mNextRetakeLook = mAsked + RETAKE_LOOK_EVERY;
    mRetakeUntil = mAsked + RETAKE_LOOK_FOR;
  }

  // Images come: the first after a start tells the word they come with (one register read). When that
  // is the word that was in force before the start, another program may have taken the stream back just
  // after the start, or its word is this program's own: Retake tells them apart by whether images go on.
  void Flowing() {
    mLastImage = std::chrono::steady_clock::now();
    if (mLooked) return;
    mLooked = true;
    uint32_t lWord = 0;
    mKnown = Read(lWord) && GrabControlAsksForImages(lWord);
    mOwn = lWord;
    mDoubtful = mRival && lWord == mBefore;
  }

  // Who has the stream now (one register read).
  Holder Look() {
    uint32_t lWord = 0;
    if (!Read(lWord)) return Holder::kSilent;
    if (!GrabControlAsksForImages(lWord)) return Holder::kNobody;
    if (!mKnown) return Holder::kUnknown;
    return lWord == mOwn ? Holder::kThisProgram : Holder::kAnother;
  }

  // Whether to ask for the stream again after aWithout seconds without images while it is aHolder's:
  // at once when it was let go, never while another program has it, else once it stalled (counted from
  // the last time it was asked for, too).
  bool ShouldAskAgain(Holder aHolder, double aWithout) const {
    if (aHolder == Holder::kNobody) return true;
    if (aHolder == Holder::kAnother || aHolder == Holder::kSilent) return false;
    return aWithout >= STALLED_SECONDS && grab_frames::Seconds(mAsked) >= STALLED_SECONDS;
  }

  // Asks for the stream again by aStart(), which gives the kit's words of its failure or an empty text;
  // a failure is said on stderr ("<program>: the stream did not start again: TEXT"), and false. The word
  // of the images is learnt afresh from the next one.
  template <class Start>
  bool AskAgain(Start&& aStart) {
    Asking();
    return Ask(aStart);
  }

  // The program asked for the stream while another program's word was in force, and its own word is not
  // known yet (or was read as that other word): when no image came for RETAKE_LOOK_EVERY and that other word
  // is in force again, the other program's request came after the start and took the stream back (it had
  // looked at the word just before the start), and the stream is asked for again by aStart (as AskAgain),
  // quietly. Looked at every RETAKE_LOOK_EVERY (one register read) for RETAKE_LOOK_FOR after the program
  // asked; asking again here does not lengthen that. A stream whose images come is never asked for again here
  // (a program whose word is the same as the other's cannot tell them apart). False only when the stream did
  // not start again (said on stderr).
  template <class Start>
  bool Retake(Start&& aStart) {
    if (!mRival || (mLooked && !mDoubtful)) return true;
    const auto lNow = std::chrono::steady_clock::now();
    if (lNow < mNextRetakeLook || lNow >= mRetakeUntil) return true;
    mNextRetakeLook = lNow + RETAKE_LOOK_EVERY;
    if (mLastImage && lNow - *mLastImage < RETAKE_LOOK_EVERY) return true;
    uint32_t lWord = 0;
    if (!Read(lWord) || lWord != mBefore) return true;
    // The window stays the first start's: a device slow to send is not asked for again and again.
    const auto lUntil = mRetakeUntil;
    Asking();
    mRetakeUntil = lUntil;
    return Ask(aStart);
  }

  // Lets the stream go as the program ends, when it is still this program's: a word that asks for no
  // image, which drops the images asked for and tells a program waiting for the stream that it may ask
  // again. A stream another program took is left to it.
  void LetGo() {
    if (Look() != Holder::kThisProgram) return;
    const GrabControlCommand lStop = GrabControlCommand::Make(mDevice.GetNextRequestID(), 0);
    mDevice.SendData(QvChannel(mChannel, QvString()), &lStop, GrabControlCommand::SIZE);
  }

 private:
  template <class Start>
  bool Ask(Start&& aStart) {
    const std::string lWhy = aStart();
    if (lWhy.empty()) return true;
    std::fprintf(stderr, "%s: the stream did not start again: %s\n", mProgram, lWhy.c_str());
    return false;
  }

  // The channel's copy of register 28 lies at its address | channel << 16.
  bool Read(uint32_t& aWord) {
    return mDevice.ReadRegisters(uint32_t(REGISTER_GRAB_CONTROL) | mChannel << 16, &aWord, 1, 0) ==
           QV_RESULT_OK;
  }

  const char* mProgram;
  QvDevice& mDevice;
  uint32_t mChannel;
  uint32_t mOwn = 0;
  bool mLooked = false;  // the word of the images since the last start was read
  bool mKnown = false;   // and it asked for images: mOwn is this program's word
  // The start, or the last time the stream was asked for again.
  std::chrono::steady_clock::time_point mAsked = std::chrono::steady_clock::now();
  // The word in force as the program last asked, and whether it was another program's (Retake).
  uint32_t mBefore = 0;
  bool mRival = false;
  bool mDoubtful = false;  // the word read with the first image was that one
  // The last image since the program asked.
  std::optional<std::chrono::steady_clock::time_point> mLastImage;
  std::chrono::steady_clock::time_point mNextRetakeLook = mAsked;
  std::chrono::steady_clock::time_point mRetakeUntil = mAsked + RETAKE_LOOK_FOR;
};

// No image and no failure for a while: the device is asked who has the stream (that one read is the
// question whether it still answers, aFailures.Silent). False once the device no longer answers, or the
// stream did not start again. Otherwise the time without images is said, blaming another program only
// when the word says that one took the stream, and the stream is asked for again by aStart (see
// SharedStream::AskAgain) when SharedStream::ShouldAskAgain says so.
template <class Start>
bool WhenSilent(grab_frames::FailedGrabs& aFailures, SharedStream& aStream, Start&& aStart) {
  Holder lHolder = Holder::kSilent;
  if (!aFailures.Silent([&] { return (lHolder = aStream.Look()) != Holder::kSilent; })) return false;
  aFailures.Starved(lHolder == Holder::kAnother);
  if (!aStream.ShouldAskAgain(lHolder, aFailures.SecondsWithout())) return true;
  return aStream.AskAgain(aStart);
}

}  // namespace shared_stream
