// The four serial functions of a Camera Link serial interface library, with the fixed widths this
// system calls them with. Results are negative on failure; -10004 is a time-out.
#pragma once

#include <cstdint>

namespace serialdll {

constexpr int32_t kClErrTimeout = -10004;

using ClSerialInitFunction = int32_t (*)(uint32_t aIndex, void** aRef);
// *aCount: in the bytes offered (wanted), out those written (read).
using ClSerialReadFunction = int32_t (*)(void* aRef, char* aBuffer, uint32_t* aCount, uint32_t aTimeoutMs);
using ClSerialWriteFunction = int32_t (*)(void* aRef, char* aBuffer, uint32_t* aCount, uint32_t aTimeoutMs);
using ClSerialCloseFunction = void (*)(void* aRef);

}  // namespace serialdll
