// System identifier of the calling thread (the kernel's thread id), as gates and threads record it.
#pragma once

#include <cstdint>

namespace qvp {
uint32_t CurrentThreadId();
}
