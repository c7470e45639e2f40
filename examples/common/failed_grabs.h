// The failed grabs of a program that takes a stream of images, and the end of its loop once the stream
// is over, by the kit's rule (QvStreamFailures.h); with them the times without images, said as they
// begin and end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "QvResult.h"
#include "QvStreamFailures.h"

namespace grab_frames {

// The seconds since aSince.
inline double Seconds(std::chrono::steady_clock::time_point aSince) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aSince).count();
}

// The seconds since aSince, one decimal, as a text: "4.8".
inline std::string SecondsSince(std::chrono::steady_clock::time_point aSince) {
  char lText[32];
  std::snprintf(lText, sizeof(lText), "%.1f", Seconds(aSince));
  return lText;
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
  // from a device that still answers begins a time without images (Starved).
  template <class Answers>
  bool Failed(QvResult aResult, const std::string& aText, Answers&& aAnswers, uint32_t aNew = 1) {
    mCount += aNew;
    mInARow += aNew;
    if (!qv_stream_failures::StillAnswers(aResult, aAnswers))
      return End(mDevice + " stopped answering; the last failure: " + aText);
    if (aResult == QV_RESULT_TIMEOUT) Starved(false);
    if (mInARow >= qv_stream_failures::IN_A_ROW)
      return End(std::to_string(mInARow) + " " + mGrabs + " in a row failed, the last: " + aText);
    return true;
  }

  // No image and no failure for a while: false once the device no longer answers either (aAnswers()
  // asks it once), said with the time that passed since the last image (or the start).
  template <class Answers>
  bool Silent(Answers&& aAnswers) {
    if (!qv_stream_failures::StillAnswers(QV_RESULT_TIMEOUT, aAnswers))
      return End(mDevice + " stopped answering; no image for " + SecondsSince(mLastImage) + " s");
    return true;
  }

  // No image comes while the device answers: said once until images come again, naming another
  // program only when aTaken (something said that one took the stream: a device that pauses is not
  // another program).
  void Starved(bool aTaken) {
    if (!mStarved)
      std::fprintf(stderr, "%s: no image for %s s, though %s still answers%s\n", mProgram,
                   SecondsSince(mLastImage).c_str(), mDevice.c_str(),
                   aTaken ? ": another program may have taken its images" : "");
    mStarved = true;
  }

  // Whether no image comes now while the device answers.
  bool IsStarved() const { return mStarved; }
  // The seconds since the last image, or the start.
  double SecondsWithout() const { return Seconds(mLastImage); }

  uint32_t Count() const { return mCount; }
  bool IsOver() const { return mOver; }

  // The device the messages name from now on: the one of several that was found silent.
  void Rename(std::string aDevice) { mDevice = std::move(aDevice); }

 private:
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
  // The last image, or the start of the loop.
  std::chrono::steady_clock::time_point mLastImage = std::chrono::steady_clock::now();
};

}  // namespace grab_frames
