// Line speeds through the kernel's termios2 interface, which takes any rate. Kept apart because
// <asm/termbits.h> cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "SerialLine.h"

namespace comport {

int SetLineSpeed(int aFd, uint32_t aBaudRate) {
  struct termios2 lState;
  if (ioctl(aFd, TCGETS2, &lState) != 0) return errno;
  lState.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
  lState.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  lState.c_ispeed = aBaudRate;
  lState.c_ospeed = aBaudRate;
  if (ioctl(aFd, TCSETS2, &lState) != 0) return errno;
  return 0;
}

}  // namespace comport
