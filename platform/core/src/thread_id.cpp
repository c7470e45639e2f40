// Thread identifiers are the kernel's: unique among live threads of the system, never 0.
#include "qvp/thread_id.h"

#include <unistd.h>

namespace qvp {
uint32_t CurrentThreadId() { return static_cast<uint32_t>(::gettid()); }
}  // namespace qvp
