// Rates outside the termios table (14400 baud) through the kernel's termios2 interface. Kept apart
// because <asm/termbits.h> cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "custom_speed.h"

namespace qvp {

int SetCustomSpeed(int aFd, uint32_t aBaudRate) {
  struct termios2 lState;
  if (ioctl(aFd, TCGETS2, &lState) != 0) return errno;
  lState.c_cflag &= ~tcflag_t(CBAUD);
  lState.c_cflag |= BOTHER;
  lState.c_ispeed = aBaudRate;
  lState.c_ospeed = aBaudRate;
  if (ioctl(aFd, TCSETS2, &lState) != 0) return errno;
  return 0;
}

int GetSpeed(int aFd, uint32_t* aBaudRate) {
  struct termios2 lState;
  if (ioctl(aFd, TCGETS2, &lState) != 0) return errno;
  *aBaudRate = lState.c_ospeed;
  return 0;
}

}  // namespace qvp
