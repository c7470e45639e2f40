// The performance driver's event-log entries: its start, internal errors naming the handler and
// corrected parameters. An entry's text (its %2 filled in) goes to the system log under the driver's
// name, with the severity its identifier carries, and to the trace lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace FastNicEvents {

constexpr uint32_t kStarted = 0x68010000;           // "Halvik performance driver started"
constexpr uint32_t kInternalError = 0xE8010000;     // "An internal error occured (%2)"
constexpr uint32_t kInvalidParameter = 0xE8010001;  // "A parameter is invalid (%2)"

// The message of aId with %2 replaced by aInsert, ending with CR LF; empty for an unknown identifier.
std::string EventText(uint32_t aId, std::string_view aInsert = {});

// Where entries go: a syslog priority and the line. The default writes to the system log; tests put
// their own in place (an empty function restores the default).
using EventSink = std::function<void(int aPriority, const std::string& aLine)>;
void SetEventSink(EventSink aSink);

// One entry of the device aDevice ("FastNicDevice0", or an interface's name when no device exists):
// the identifier, the final status, the unique value naming the place that wrote it, and %2.
void LogEvent(std::string_view aDevice, uint32_t aId, uint32_t aFinalStatus, uint32_t aUnique,
              std::string_view aInsert = {});

}  // namespace FastNicEvents
