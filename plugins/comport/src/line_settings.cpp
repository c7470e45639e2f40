/*
 * Translates serial port settings into a raw-mode termios, returning 0, or EINVAL for a data size,
 * parity or stop bit value it cannot express. It works on the structure alone and touches no
 * device. A rate missing from the table is flagged, not refused.
 */
#include <cerrno>
#include <iterator>

#include "LineSettings.h"

namespace comport {

namespace {

bool TableSpeed(uint32_t aRate, speed_t* aSpeed) {
  static constexpr struct {
    uint32_t mRate;
    speed_t mSpeed;
  } kSpeeds[] = {{110, B110},       {300, B300},       {600, B600},       {1200, B1200},    {2400, B2400},
                 {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},  {57600, B57600},
                 {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
  for (const auto& lEntry : kSpeeds) {
    if (lEntry.mRate == aRate) {
      *aSpeed = lEntry.mSpeed;
      return true;
    }
  }
  // *aSpeed stays untouched on a miss, so the caller's default survives.
  return false;
}

}  // namespace

// On EINVAL *aState is already partly changed and *aCustomSpeed unwritten.
int MakeLineSettings(const SerialPortSettings& aSettings, termios* aState, bool* aCustomSpeed) {
  termios& lState = *aState;
  cfmakeraw(&lState);
  lState.c_cflag |= CLOCAL | CREAD;
  // cfmakeraw sets CS8, which would swallow a smaller size ORed in below unless CSIZE is cleared
  // first.
  lState.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
  lState.c_iflag &= ~tcflag_t(INPCK | IXON | IXOFF | IXANY);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  if (aSettings.DataBits < 5 || aSettings.DataBits > 8) return EINVAL;
  // 7 data bits give index 2, CS7.
  lState.c_cflag |= kSizes[aSettings.DataBits - 5];
  // Mark and space parity are the sticky parity bit, set (odd) or clear (even).
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD,
                                         PARENB | CMSPAR};
  if (aSettings.Parity >= std::size(kParity)) return EINVAL;
  lState.c_cflag |= kParity[aSettings.Parity];
  if (aSettings.Parity != 0) lState.c_iflag |= INPCK;
  // One and a half stop bits have no termios counterpart.
  if (aSettings.StopBits == 2) {
    lState.c_cflag |= CSTOPB;
  } else if (aSettings.StopBits != 0) {
    return EINVAL;
  }
  // Hardware flow control is RTS/CTS; the DTR/DSR handshakes have no counterpart.
  if (aSettings.FlowControl == 2) lState.c_cflag |= CRTSCTS;
  if (aSettings.FlowControl == 1) lState.c_iflag |= IXON | IXOFF;
  // Fallback: 250000 is not in the table, so B9600 stays and *aCustomSpeed becomes true.
  speed_t lSpeed = B9600;
  *aCustomSpeed = !TableSpeed(aSettings.BaudRate, &lSpeed);
  cfsetispeed(&lState, lSpeed);
  cfsetospeed(&lState, lSpeed);
  return 0;
}

}  // namespace comport
