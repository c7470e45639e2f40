// The system log and its replaceable sink.
#include "qvp/system_log.h"

#include <syslog.h>

#include <mutex>

namespace qvp {
namespace {

std::mutex gSystemLogLock;
SystemLogSink& TheSink() {
  static auto* lSink = new SystemLogSink();  // lines may be written while statics go at exit
  return *lSink;
}

}  // namespace

void SystemLog(int aPriority, const std::string& aName, const std::string& aLine) {
  std::lock_guard<std::mutex> lLock(gSystemLogLock);
  if (TheSink()) {
    TheSink()(aPriority, aName, aLine);
    return;
  }
  // Under the writer's name, without changing the identity the program gave its own log lines.
  syslog(LOG_DAEMON | aPriority, "%s: %s", aName.c_str(), aLine.c_str());
}

void SetSystemLogSink(SystemLogSink aSink) {
  std::lock_guard<std::mutex> lLock(gSystemLogLock);
  TheSink() = std::move(aSink);
}

}  // namespace qvp
