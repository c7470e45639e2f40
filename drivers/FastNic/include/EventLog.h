// The performance driver's event-log entries: its start, internal errors naming the handler and
// corrected parameters. An entry's text (its %2 filled in) goes to the system log (qvp/system_log.h,
// whose sink tests replace) under the driver's name "FastNic", with the severity its identifier
// carries, and to the trace lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace FastNicEvents {

constexpr uint32_t kStarted = 0x68010000;           // "Halvik performance driver started"
constexpr uint32_t kInternalError = 0xE8010000;     // "An internal error occured (%2)"
constexpr uint32_t kInvalidParameter = 0xE8010001;  // "A parameter is invalid (%2)"

// The message of aId with %2 replaced by aInsert, ending with CR LF; empty for an unknown identifier.
std::string EventText(uint32_t aId, std::string_view aInsert = {});

// One entry of the device aDevice ("FastNicDevice0", or an interface's name when no device exists):
// the identifier, the final status, the unique value naming the place that wrote it, and %2.
void LogEvent(std::string_view aDevice, uint32_t aId, uint32_t aFinalStatus, uint32_t aUnique,
              std::string_view aInsert = {});

}  // namespace FastNicEvents
