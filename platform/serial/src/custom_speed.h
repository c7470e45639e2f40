// Line speeds through the kernel's termios2 interface, for rates the termios table lacks.
#pragma once

#include <cstdint>

namespace qvp {

// 0 or the errno of the failure.
int SetCustomSpeed(int aFd, uint32_t aBaudRate);
int GetSpeed(int aFd, uint32_t* aBaudRate);

}  // namespace qvp
