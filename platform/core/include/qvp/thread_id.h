// System identifier of the calling thread (the kernel's thread id), as gates and threads record it.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

QV_INTERNAL_BEGIN
namespace qvp {
uint32_t CurrentThreadId();
}
QV_INTERNAL_END
