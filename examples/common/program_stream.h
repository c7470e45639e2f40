// What the programs that take a stream of images share around the kit's loop of a time without images
// (QvStreamLoop.h): their clock, the rule's lines on stderr as "<program>: TEXT" and the request
// time-out in force.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <functional>
#include <utility>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvStreamLoop.h"

namespace program_stream {

// The programs' clock, in seconds.
inline double Now() { return qv_stream_rule::SteadyNow(); }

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

// The kit's loop of a time without images for a program (QvStreamLoop.h), its lines on stderr.
inline qv_stream_rule::StreamLoop::Hooks Hooks(std::function<qv_stream_rule::Look()> aLook,
                                               std::function<std::string()> aAsk = nullptr,
                                               std::function<void()> aLetGo = nullptr,
                                               std::function<void()> aInterrupt = nullptr) {
  return {std::move(aLook), std::move(aAsk), std::move(aLetGo), std::move(aInterrupt)};
}

}  // namespace program_stream
