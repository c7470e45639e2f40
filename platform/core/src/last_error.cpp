// One last-error word per thread.
#include "qvp/last_error.h"

namespace qvp {
namespace {
thread_local uint32_t tLastError = 0;
}
uint32_t LastError() { return tLastError; }
void SetLastError(uint32_t aError) { tLastError = aError; }
}  // namespace qvp
