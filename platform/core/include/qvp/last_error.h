// The calling thread's last system error code, as the system's own objects leave it: the stand-in
// layers set it (errno values) when a call fails, and error records carry it.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

QV_INTERNAL_BEGIN
namespace qvp {
uint32_t LastError();
void SetLastError(uint32_t aError);
}  // namespace qvp
QV_INTERNAL_END
