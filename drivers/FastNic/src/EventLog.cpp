// The event-log entries, their message table and the system log.
#include "EventLog.h"

#include <syslog.h>

#include <cstdio>

#include <qvp/system_log.h>
#include <qvp/trace.h>

namespace FastNicEvents {
namespace {

// Turns a driver event into one line of text for the trace and the system log. EventText finds the
// identifier in the message table and puts the insert in place of "%2"; LogEvent strips the line
// ending, adds device name, identifier, status and place, and takes the priority from the
// identifier's top bits.
struct Message {
  uint32_t mId;
  const char* mText;
};
constexpr Message kMessages[] = {
    {kStarted, "Halvik performance driver started"},
    {kInternalError, "An internal error occured (%2)"},
    {kInvalidParameter, "A parameter is invalid (%2)"},
};

// Severity: the identifier's two top bits (0 success, 1 informational, 2 warning, 3 error).
int PriorityOf(uint32_t aId) {
  // 0x80000005 >> 30 is 2, a warning; success and informational (0 and 1) share the default.
  switch (aId >> 30) {
    case 3:
      return LOG_ERR;
    case 2:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

}  // namespace

std::string EventText(uint32_t aId, std::string_view aInsert) {
  for (const Message& lMessage : kMessages) {
    if (lMessage.mId != aId) continue;
    std::string lText = lMessage.mText;
    const size_t lAt = lText.find("%2");
    if (lAt != std::string::npos) lText.replace(lAt, 2, aInsert);
    return lText + "\r\n";
  }
  // Empty means an identifier the table lacks; LogEvent then writes its number instead.
  return {};
}

void LogEvent(std::string_view aDevice, uint32_t aId, uint32_t aFinalStatus, uint32_t aUnique,
              std::string_view aInsert) {
  std::string lText = EventText(aId, aInsert);
  if (lText.empty()) {
    char lUnknown[32];
    snprintf(lUnknown, sizeof(lUnknown), "event 0x%08X", aId);
    lText = lUnknown;
  }
  while (!lText.empty() && (lText.back() == '\n' || lText.back() == '\r')) lText.pop_back();
  char lDetail[64];
  snprintf(lDetail, sizeof(lDetail), " (event 0x%08X, status 0x%08X, place %u)", aId, aFinalStatus, aUnique);
  const std::string lLine = std::string(aDevice) + ": " + lText + lDetail;
  qvp::Trace("FastNic: %s", lLine.c_str());
  qvp::SystemLog(PriorityOf(aId), "FastNic", lLine);
}

}  // namespace FastNicEvents
