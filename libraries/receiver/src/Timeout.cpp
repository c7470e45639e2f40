// Time-outs on the injectable monotonic clock.
#include "Timeout.h"

#include <qvp/clock.h>

void Timeout::Start() { Start(qvp::Now100ns()); }

bool Timeout::IsExpired() const { return IsExpired(qvp::Now100ns()); }

uint32_t Timeout::GetRemaining_ms() const { return GetRemaining_ms(qvp::Now100ns()); }
