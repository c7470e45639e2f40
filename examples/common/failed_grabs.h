// What the examples that take a stream of images share: the failed grabs counted, and the end of the
// loop once the stream is over, by the kit's rule (QvStreamFailures.h).
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "QvDevice.h"
#include "QvDeviceRegisters.h"
#include "QvResult.h"
#include "QvStreamFailures.h"

namespace grab_frames {

// The exit status of a run that Ctrl-C (or a termination request) ended: the one a shell gives a
// program that SIGINT killed, so that a script never takes an interrupted run for a whole one.
inline constexpr int INTERRUPTED = 130;

inline volatile sig_atomic_t gInterrupted = 0;

inline void OnInterrupt(int) { gInterrupted = 1; }

// From here on, Ctrl-C and a termination request end the program's loop, which still says its summary
// and leaves its files whole; a second one ends the program at once, as it would have without this.
inline void CatchInterrupt() {
  struct sigaction lAction = {};
  lAction.sa_handler = OnInterrupt;
  lAction.sa_flags = SA_RESETHAND;
  sigemptyset(&lAction.sa_mask);
  sigaction(SIGINT, &lAction, nullptr);
  sigaction(SIGTERM, &lAction, nullptr);
}

inline bool Interrupted() { return gInterrupted != 0; }

// The seconds since aSince, one decimal, as a text: "4.8".
inline std::string SecondsSince(std::chrono::steady_clock::time_point aSince) {
  char lText[32];
  std::snprintf(lText, sizeof(lText), "%.1f",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - aSince).count());
  return lText;
}

// Whether the device's channel 0 was last told to send no image (the grab-control word it keeps asks
// neither for a count of images nor for a continuous stream): whoever took the stream has stopped it,
// and the images asked for before were dropped with it, so a program without images asks again. False
// when it cannot be read.
inline bool StreamStopped(QvDevice& aDevice) {
  // The word's bits that ask for images: the continuous stream's and the image count's.
  constexpr uint32_t kAsksForImages = 0x800000FFu;
  uint32_t lWord = 0;
  return aDevice.ReadRegisters(uint32_t(REGISTER_GRAB_CONTROL), &lWord, 1, 0) == QV_RESULT_OK &&
         (lWord & kAsksForImages) == 0;
}

// The failed grabs of a loop, and its end once the stream is over (qv_stream_failures: the device
// stopped answering, or too many grabs in a row failed), said on stderr as "<program>: <why>".
class FailedGrabs {
 public:
  // aDevice names the device in the message: "the device at A.B.C.D"; aGrabs what the program calls its
  // grabs.
  FailedGrabs(const char* aProgram, std::string aDevice, const char* aGrabs = "grabs")
      : mProgram(aProgram), mDevice(std::move(aDevice)), mGrabs(aGrabs) {}

  // A grab that brought an image: the run of failures ends, and a time without images is said over.
  void Good() {
    mInARow = 0;
    if (mStarved)
      std::fprintf(stderr, "%s: images again, after %s s without\n", mProgram,
                   SecondsSince(mLastImage).c_str());
    mStarved = false;
    mLastImage = std::chrono::steady_clock::now();
  }

  // aNew more grabs failed, the last with aResult, which aText tells in the kit's words; aAnswers()
  // asks the device once. False once the stream is over. A grab that waited its whole time for an image
  // from a device that still answers is a time without images (Starved).
  template <class Answers>
  bool Failed(QvResult aResult, const std::string& aText, Answers&& aAnswers, uint32_t aNew = 1) {
    mCount += aNew;
    mInARow += aNew;
    if (!qv_stream_failures::StillAnswers(aResult, aAnswers))
      return End(mDevice + " stopped answering; the last failure: " + aText);
    if (aResult == QV_RESULT_TIMEOUT) Starved();
    if (mInARow >= qv_stream_failures::IN_A_ROW)
      return End(std::to_string(mInARow) + " " + mGrabs + " in a row failed, the last: " + aText);
    return true;
  }

  // No image and no failure for a while: false once the device no longer answers either, said with the
  // time that passed since the last image (or the start). A device that still answers while no image
  // comes gives its images to someone else (Starved), and the stream goes on.
  template <class Answers>
  bool Silent(Answers&& aAnswers) {
    if (!qv_stream_failures::StillAnswers(QV_RESULT_TIMEOUT, aAnswers))
      return End(mDevice + " stopped answering; no image for " + SecondsSince(mLastImage) + " s");
    Starved();
    return true;
  }

  // Whether no image comes now while the device answers.
  bool IsStarved() const { return mStarved; }
  // Whether images stopped for a while in the run, the device still answering.
  bool WasStarved() const { return mEverStarved; }

  uint32_t Count() const { return mCount; }
  bool IsOver() const { return mOver; }

 private:
  // No image comes while the device answers: another program may have taken its stream. Said once
  // until images come again.
  void Starved() {
    if (!mStarved)
      std::fprintf(
          stderr,
          "%s: no image for %s s, though %s still answers: another program may have taken its images\n",
          mProgram, SecondsSince(mLastImage).c_str(), mDevice.c_str());
    mStarved = true;
    mEverStarved = true;
  }

  bool End(const std::string& aWhy) {
    std::fprintf(stderr, "%s: %s\n", mProgram, aWhy.c_str());
    mOver = true;
    return false;
  }

  const char* mProgram;
  std::string mDevice;
  std::string mGrabs;
  uint32_t mCount = 0;
  uint32_t mInARow = 0;
  bool mOver = false;
  bool mStarved = false;
  bool mEverStarved = false;
  // The last image, or the start of the loop.
  std::chrono::steady_clock::time_point mLastImage = std::chrono::steady_clock::now();
};

}  // namespace grab_frames
