// termios serial ports: exclusive open, line settings, reads on a helper thread that completes the
// caller's record, writes that go on after a partial write.
#include "qvp/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "custom_speed.h"
#include "qvp/last_error.h"
#include "qvp/profile.h"

namespace qvp {

namespace {

// Drives one serial line over a non-blocking descriptor, with a pipe beside it to wake the reading
// thread. Open has to succeed before Configure, StartRead and Write can do more than fail.
// StartRead hands the caller's buffer and record to a thread that polls line and pipe together and
// completes the record there; Write stays on the calling thread and polls when the line takes no
// more. CancelIo wakes that thread through the pipe and joins it, and Close does so before it
// gives up the descriptors. Rates outside this switch are refused.
bool Speed(uint32_t aBaudRate, speed_t* aSpeed) {
  switch (aBaudRate) {
    case 9600:
      *aSpeed = B9600;
      return true;
    case 14400:  // no termios constant: set through termios2 after the rest
      *aSpeed = B9600;
      return true;
    case 19200:
      *aSpeed = B19200;
      return true;
    case 38400:
      *aSpeed = B38400;
      return true;
    case 57600:
      *aSpeed = B57600;
      return true;
    case 115200:
      *aSpeed = B115200;
      return true;
  }
  return false;
}

}  // namespace

SerialPort::~SerialPort() { Close(); }

// Port numbers start at 1 and the system's at 0: number 1 looks up "COM1" and falls back to
// /dev/ttyS0.
std::string SerialPort::DevicePath(const char* aRegistryKey, const char* aProfileName, uint32_t aNumber) {
  char lName[16];
  snprintf(lName, sizeof(lName), "COM%u", aNumber);
  char lDefault[32];
  snprintf(lDefault, sizeof(lDefault), "/dev/ttyS%u", aNumber - 1);
  return Profile::User(aRegistryKey, aProfileName).GetText("Serial Ports", lName, lDefault);
}

bool SerialPort::Open(const std::string& aPath) {
  if (mFd >= 0) {
    SetLastError(EBUSY);
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a carrier and lets Reader and Write get EAGAIN
  // instead of hanging; O_NOCTTY keeps the line from becoming the process's controlling terminal.
  int lFd = open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (lFd < 0) {
    SetLastError(uint32_t(errno));
    return false;
  }
  // Nobody else opens it while we hold it: the terminal's own exclusive mode, which the privileged
  // pass, and a lock that every user of this layer takes.
  if (flock(lFd, LOCK_EX | LOCK_NB) != 0 || ioctl(lFd, TIOCEXCL) != 0 ||
      pipe2(mWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    // The errno is taken before close can change it. The pipe is made last, so no failure here
    // leaves one to close.
    SetLastError(uint32_t(errno));
    close(lFd);
    return false;
  }
  mFd = lFd;
  return true;
}

bool SerialPort::Configure(const SerialSettings& aSettings) {
  termios lState;
  speed_t lSpeed;
  if (mFd < 0 || tcgetattr(mFd, &lState) != 0) {
    SetLastError(mFd < 0 ? EBADF : uint32_t(errno));
    return false;
  }
  if (!Speed(aSettings.mBaudRate, &lSpeed) || (aSettings.mByteSize != 7 && aSettings.mByteSize != 8) ||
      (aSettings.mStopBits != 1 && aSettings.mStopBits != 2)) {
    SetLastError(EINVAL);
    return false;
  }
  const tcflag_t lParity = lState.c_cflag & (PARENB | PARODD);
  cfmakeraw(&lState);
  lState.c_cflag |= CLOCAL | CREAD;
  lState.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
  lState.c_cflag |= aSettings.mByteSize == 7 ? CS7 : CS8;
  if (aSettings.mStopBits == 2) lState.c_cflag |= CSTOPB;
  if (aSettings.mParity == 'E') lState.c_cflag |= PARENB;
  if (aSettings.mParity == 'O') lState.c_cflag |= PARENB | PARODD;
  if (aSettings.mParity == 'N') lState.c_cflag |= lParity;
  cfsetispeed(&lState, lSpeed);
  cfsetospeed(&lState, lSpeed);
  if (tcsetattr(mFd, TCSANOW, &lState) != 0) {
    SetLastError(uint32_t(errno));
    return false;
  }
  if (aSettings.mBaudRate == 14400) {
    const int lError = SetCustomSpeed(mFd, aSettings.mBaudRate);
    if (lError != 0) {
      SetLastError(uint32_t(lError));
      return false;
    }
  }
  return true;
}

uint32_t SerialPort::GetBaudRate() const {
  uint32_t lRate = 0;
  return mFd >= 0 && GetSpeed(mFd, &lRate) == 0 ? lRate : 0;
}

bool SerialPort::StartRead(void* aBuffer, uint32_t aSize, Completion& aRecord) {
  if (mFd < 0) {
    SetLastError(EBADF);
    return false;
  }
  // Assigning to a joinable thread would end the process, so a second StartRead blocks here until
  // the earlier read has finished.
  if (mReader.joinable()) mReader.join();
  // Cleared before the thread starts, so that its completion is not overwritten. Buffer and record
  // must live until the read completes or is cancelled.
  aRecord.mCompleted = 0;
  mReader = std::thread([this, aBuffer, aSize, lRecord = &aRecord] { Reader(aBuffer, aSize, lRecord); });
  return true;
}

void SerialPort::Reader(void* aBuffer, uint32_t aSize, Completion* aRecord) {
  pollfd lFds[2] = {{mFd, POLLIN, 0}, {mWake[0], POLLIN, 0}};
  for (;;) {
    if (poll(lFds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      CompleteIo(*aRecord, uint32_t(errno), 0);
      return;
    }
    // Looked at before the line, so a cancelled read takes no bytes even when some are waiting.
    if (lFds[1].revents != 0) return;  // cancelled
    ssize_t lRead = read(mFd, aBuffer, aSize);
    if (lRead > 0) {
      CompleteIo(*aRecord, 0, uint32_t(lRead));
      return;
    }
    // A read of 0 bytes, EAGAIN and EINTR go back to polling. After a hang-up the 10 ms wait is on
    // the pipe alone, because polling the line would return at once and spin.
    if (lRead < 0 && errno != EAGAIN && errno != EINTR) {
      CompleteIo(*aRecord, uint32_t(errno), 0);
      return;
    }
    // A pseudo-terminal whose other side closed reports a hang-up until it is opened again.
    if ((lFds[0].revents & POLLHUP) != 0) poll(lFds + 1, 1, 10);
  }
}

void SerialPort::CancelIo() {
  if (!mReader.joinable()) return;
  const char lByte = 1;
  (void)!write(mWake[1], &lByte, 1);
  mReader.join();
  // The reader never empties the pipe, and may have finished before the byte came. A byte left
  // here would cancel the next read at its start.
  char lDrain[16];
  while (read(mWake[0], lDrain, sizeof(lDrain)) > 0) {
  }
}

// The timeout holds for each wait for room, not for the whole call, so steady progress can take
// longer.
bool SerialPort::Write(const void* aData, uint32_t aSize, uint32_t* aWritten, uint32_t aTimeoutMs) {
  uint32_t lDone = 0;
  bool lResult = mFd >= 0;
  if (!lResult) SetLastError(EBADF);
  // A write may take only part: the rest goes after it, as long as the line takes more in time.
  while (lResult && lDone < aSize) {
    ssize_t lWritten = write(mFd, static_cast<const uint8_t*>(aData) + lDone, aSize - lDone);
    if (lWritten > 0) {
      lDone += uint32_t(lWritten);
      continue;
    }
    if (lWritten < 0 && errno != EAGAIN && errno != EINTR) {
      SetLastError(uint32_t(errno));
      lResult = false;
      break;
    }
    pollfd lFd = {mFd, POLLOUT, 0};
    if (poll(&lFd, 1, int(aTimeoutMs)) <= 0) {
      SetLastError(ETIMEDOUT);
      lResult = false;
    }
  }
  // Set on failure too, so the caller knows where to resume.
  if (aWritten != nullptr) *aWritten = lDone;
  return lResult;
}

void SerialPort::Close() {
  // The reader uses both the line and the pipe, so it has to be gone before either is closed.
  CancelIo();
  if (mFd >= 0) close(mFd);
  for (int& lFd : mWake) {
    if (lFd >= 0) close(lFd);
    lFd = -1;
  }
  mFd = -1;
}

}  // namespace qvp
