// Trace sink: stderr when "QV_TRACE" is set, or a sink installed by the caller.
#include "qvp/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qvp {
namespace {

// Formats trace lines and passes them to the installed sink, or to stderr when QV_TRACE asks for
// it. The mutex is held while the sink runs, so a sink must not call Trace or SetTraceSink.
std::mutex gSinkMutex;
TraceSink gSink;

bool EnvironmentWantsTrace() {
  // Read once; later changes to the variable have no effect. Any value starting with 0 means off.
  static const bool lOn = [] {
    const char* lValue = std::getenv("QV_TRACE");
    return lValue != nullptr && *lValue != '\0' && *lValue != '0';
  }();
  return lOn;
}

}  // namespace

bool TraceEnabled() {
  {
    std::lock_guard<std::mutex> lLock(gSinkMutex);
    if (gSink) return true;
  }
  return EnvironmentWantsTrace();
}

void SetTraceSink(TraceSink aSink) {
  std::lock_guard<std::mutex> lLock(gSinkMutex);
  gSink = std::move(aSink);
}

void Trace(const char* aFormat, ...) {
  if (!TraceEnabled()) return;
  char lBuffer[1024];
  va_list lArgs;
  va_start(lArgs, aFormat);
  int lCount = vsnprintf(lBuffer, sizeof(lBuffer), aFormat, lArgs);
  va_end(lArgs);
  // vsnprintf returns the untruncated length: 2000 is cut to the 1023 characters that fit.
  std::string lLine(lBuffer, lCount < 0 ? 0 : std::min<size_t>(size_t(lCount), sizeof(lBuffer) - 1));
  if (lLine.empty() || lLine.back() != '\n') lLine += '\n';

  std::lock_guard<std::mutex> lLock(gSinkMutex);
  if (gSink) {
    gSink(lLine);
  } else {
    fputs(lLine.c_str(), stderr);
  }
}

}  // namespace qvp
