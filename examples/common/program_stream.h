// What the programs that take a stream of images share around the kit's rule of a time without images
// (QvStreamRule.h): their clock, the rule's lines on stderr as "<program>: TEXT", the request time-out
// in force, and the wait for a look that tells what failed grabs were.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvStreamRule.h"
#include "interruption.h"

namespace program_stream {

// The programs' clock, in seconds.
inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The rule's lines, on stderr.
inline qv_stream_rule::StreamRule::Sayer SayAs(const char* aProgram) {
  return [aProgram](const std::string& aText) {
    std::fprintf(stderr, "%s: %s\n", aProgram, aText.c_str());
    std::fflush(stderr);
  };
}

// The device's request time-out in force, in seconds.
inline double RequestTimeout(QvDevice& aDevice) {
  uint32_t lMs = QvConfig::DEFAULT_REQUEST_TIMEOUT;
  aDevice.GetParameter(QvString("Request Timeout"), lMs);
  return lMs / 1000.0;
}

// Polls aRule until the look that tells what the last failed grabs were came, or Ctrl-C.
inline void WaitForLook(qv_stream_rule::StreamRule& aRule) {
  while (aRule.IsWaitingForLook() && !interruption::Requested() &&
         aRule.Poll(Now()) != qv_stream_rule::Next::kOver)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace program_stream
