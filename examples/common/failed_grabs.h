// What the examples that take a stream of images share: the failed grabs counted, and the end of the
// loop once the stream is over, by the kit's rule (QvStreamFailures.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "QvResult.h"
#include "QvStreamFailures.h"

namespace grab_frames {

// The failed grabs of a loop, and its end once the stream is over (qv_stream_failures: the device
// stopped answering, or too many grabs in a row failed), said on stderr as "<program>: <why>".
class FailedGrabs {
 public:
  // aDevice names the device in the message: "the device at A.B.C.D"; aGrabs what the program calls its
  // grabs.
  FailedGrabs(const char* aProgram, std::string aDevice, const char* aGrabs = "grabs")
      : mProgram(aProgram), mDevice(std::move(aDevice)), mGrabs(aGrabs) {}

  // A grab that brought an image: the run of failures ends.
  void Good() { mInARow = 0; }

  // aNew more grabs failed, the last with aResult, which aText tells in the kit's words; aAnswers()
  // asks the device once. False once the stream is over.
  template <class Answers>
  bool Failed(QvResult aResult, const std::string& aText, Answers&& aAnswers, uint32_t aNew = 1) {
    mCount += aNew;
    mInARow += aNew;
    if (!qv_stream_failures::StillAnswers(aResult, aAnswers))
      return End(mDevice + " stopped answering; the last failure: " + aText);
    if (mInARow >= qv_stream_failures::IN_A_ROW)
      return End(std::to_string(mInARow) + " " + mGrabs + " in a row failed, the last: " + aText);
    return true;
  }

  // No image and no failure for aSeconds: false once the device no longer answers either.
  template <class Answers>
  bool Silent(uint32_t aSeconds, Answers&& aAnswers) {
    if (qv_stream_failures::StillAnswers(QV_RESULT_TIMEOUT, aAnswers)) return true;
    return End(mDevice + " stopped answering; no image for " + std::to_string(aSeconds) + " s");
  }

  uint32_t Count() const { return mCount; }
  bool IsOver() const { return mOver; }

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
};

}  // namespace grab_frames
