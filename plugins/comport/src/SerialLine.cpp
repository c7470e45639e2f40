#include "SerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <qvp/serial_port.h>

#include "LineSettings.h"

namespace comport {

using namespace qvp::com;

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
// The gap after received bytes that ends a read which does not wait for a full buffer.
constexpr int kReadGapMs = 10;

HRESULT FromErrno(int aErrno) { return HresultFromErrno(aErrno); }

}  // namespace

std::string PortDevicePath(int aNumber) {
  return qvp::SerialPort::DevicePath(kPortRegistryKey, kPortProfileName, static_cast<uint32_t>(aNumber));
}

HRESULT SerialLine::Open(const std::string& aPath, const SerialPortSettings& aSettings) {
  const int lFd = open(aPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (lFd < 0) {
    // A terminal another holder opened exclusively answers "busy": it is taken, as a held port is.
    return errno == EBUSY ? HRESULT_FROM_WIN32(kErrorAccessDenied) : FromErrno(errno);
  }
  mFd = lFd;
  // No sharing: a lock that every user of the serial layer takes, and the terminal's exclusive mode.
  if (flock(mFd, LOCK_EX | LOCK_NB) != 0) {
    const int lError = errno;
    Close();
    return lError == EWOULDBLOCK ? HRESULT_FROM_WIN32(kErrorAccessDenied) : FromErrno(lError);
  }
  int lError = ioctl(mFd, TIOCEXCL) != 0 ? errno : 0;
  for (Operation* lOperation : {&mWrite, &mRead}) {
    lOperation->mRecord = {};
    lOperation->mRecord.mEvent = qvp::CreateEvent(true, false);
    if (lError == 0 && lOperation->mRecord.mEvent == 0) lError = ENOMEM;
  }
  for (Operation* lOperation : {&mWrite, &mRead}) {
    if (lError == 0 && pipe2(lOperation->mWake, O_CLOEXEC | O_NONBLOCK) != 0) lError = errno;
  }
  if (lError == 0) lError = ApplySettings(aSettings);
  if (lError != 0) {
    Close();
    return FromErrno(lError);
  }
  return S_OK;
}

int SerialLine::ApplySettings(const SerialPortSettings& aSettings) {
  termios lState{};
  if (tcgetattr(mFd, &lState) != 0) lState = termios{};
  bool lCustomSpeed = false;
  if (int lError = MakeLineSettings(aSettings, &lState, &lCustomSpeed); lError != 0) return lError;
  if (tcsetattr(mFd, TCSANOW, &lState) != 0) return errno;
  return lCustomSpeed ? SetLineSpeed(mFd, aSettings.BaudRate) : 0;
}

void SerialLine::Close() {
  Cancel(mWrite);
  Cancel(mRead);
  for (Operation* lOperation : {&mWrite, &mRead}) {
    for (int& lFd : lOperation->mWake) {
      if (lFd >= 0) close(lFd);
      lFd = -1;
    }
    if (lOperation->mRecord.mEvent != 0) qvp::CloseHandle(lOperation->mRecord.mEvent);
    lOperation->mRecord.mEvent = 0;
  }
  if (mFd >= 0) close(mFd);
  mFd = -1;
}

void SerialLine::Cancel(Operation& aOperation) {
  if (!aOperation.mWorker.joinable()) return;
  const char lByte = 1;
  (void)!write(aOperation.mWake[1], &lByte, 1);
  aOperation.mWorker.join();
  char lDrain[16];
  while (read(aOperation.mWake[0], lDrain, sizeof(lDrain)) > 0) {
  }
}

void SerialLine::Writer(const uint8_t* aData, uint32_t aSize) {
  pollfd lFds[2] = {{mFd, POLLOUT, 0}, {mWrite.mWake[0], POLLIN, 0}};
  uint32_t lDone = mWrite.mDone.load();
  while (lDone < aSize) {
    if (poll(lFds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      CompleteIo(mWrite.mRecord, uint32_t(errno), lDone);
      return;
    }
    if (lFds[1].revents != 0) return;  // cancelled
    const ssize_t lWritten = write(mFd, aData + lDone, aSize - lDone);
    if (lWritten < 0 && errno != EAGAIN && errno != EINTR) {
      CompleteIo(mWrite.mRecord, uint32_t(errno), lDone);
      return;
    }
    if (lWritten > 0) {
      lDone += uint32_t(lWritten);
      mWrite.mDone.store(lDone);
    }
  }
  CompleteIo(mWrite.mRecord, 0, lDone);
}

// Until the buffer is full; without wait-for-full also until a gap follows the first bytes.
void SerialLine::Reader(uint8_t* aBuffer, uint32_t aSize, bool aWaitForFull) {
  pollfd lFds[2] = {{mFd, POLLIN, 0}, {mRead.mWake[0], POLLIN, 0}};
  uint32_t lDone = 0;
  while (lDone < aSize) {
    const int lTimeout = lDone > 0 && !aWaitForFull ? kReadGapMs : -1;
    const int lReady = poll(lFds, 2, lTimeout);
    if (lReady < 0) {
      if (errno == EINTR) continue;
      CompleteIo(mRead.mRecord, uint32_t(errno), lDone);
      return;
    }
    if (lReady == 0) break;            // the gap after the bytes
    if (lFds[1].revents != 0) return;  // cancelled
    const ssize_t lRead = read(mFd, aBuffer + lDone, aSize - lDone);
    if (lRead > 0) {
      lDone += uint32_t(lRead);
      mRead.mDone.store(lDone);
      continue;
    }
    if (lRead < 0 && errno != EAGAIN && errno != EINTR) {
      CompleteIo(mRead.mRecord, uint32_t(errno), lDone);
      return;
    }
    // A pseudo-terminal whose other side is closed reports a hang-up until it opens again.
    if ((lFds[0].revents & POLLHUP) != 0) poll(lFds + 1, 1, kReadGapMs);
  }
  CompleteIo(mRead.mRecord, 0, lDone);
}

HRESULT SerialLine::Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs) {
  Cancel(mWrite);
  const uint32_t lSize = *aCount;
  // What the line takes at once completes at once.
  ssize_t lWritten = write(mFd, aData, lSize);
  if (lWritten < 0 && errno != EAGAIN && errno != EINTR) return FromErrno(errno);
  if (lWritten < 0) lWritten = 0;
  if (uint32_t(lWritten) == lSize) {
    *aCount = lSize;
    return S_OK;
  }
  const qvp::Handle lEvent = mWrite.mRecord.mEvent;
  mWrite.mRecord = {};
  mWrite.mRecord.mEvent = lEvent;
  mWrite.mDone.store(uint32_t(lWritten));
  qvp::ResetEvent(lEvent);
  mWrite.mWorker = std::thread([this, aData, lSize] { Writer(aData, lSize); });
  return Wait(mWrite, aAbort, aTimeoutMs, false, aCount, TCOFLUSH);
}

HRESULT SerialLine::Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
                         bool aWaitForFull) {
  Cancel(mRead);
  const uint32_t lSize = *aCount;
  const qvp::Handle lEvent = mRead.mRecord.mEvent;
  mRead.mRecord = {};
  mRead.mRecord.mEvent = lEvent;
  mRead.mDone.store(0);
  qvp::ResetEvent(lEvent);
  mRead.mWorker = std::thread([this, aBuffer, lSize, aWaitForFull] { Reader(aBuffer, lSize, aWaitForFull); });
  // With wait-for-full, a limited time is the read's own total time-out: it ends the read with what
  // arrived, as a line's total time-out does.
  const bool lTotal = aWaitForFull && aTimeoutMs != qvp::kInfinite;
  return Wait(mRead, aAbort, aTimeoutMs, lTotal, aCount, TCIFLUSH);
}

HRESULT SerialLine::Wait(Operation& aOperation, qvp::Handle aAbort, uint32_t aTimeoutMs, bool aKeepOnTimeout,
                         uint32_t* aCount, int aPurge) {
  const qvp::Handle lHandles[2] = {aOperation.mRecord.mEvent, aAbort};
  const qvp::WaitResult lWait = qvp::WaitForObjects(lHandles, aAbort != 0 ? 2 : 1, false, aTimeoutMs);
  if (lWait.mStatus == qvp::WaitStatus::kSignaled && lWait.mIndex == 0) {
    aOperation.mWorker.join();
    uint32_t lBytes = 0;
    if (!qvp::GetIoResult(aOperation.mRecord, &lBytes)) return FromErrno(int(aOperation.mRecord.mStatus));
    *aCount = lBytes;
    return S_OK;
  }
  Cancel(aOperation);
  if (lWait.mStatus == qvp::WaitStatus::kTimeout && aKeepOnTimeout) {
    *aCount = aOperation.mDone.load();
    return S_OK;
  }
  tcflush(mFd, aPurge);
  // A time-out or an abort leaves the operation's own state, still pending.
  if (lWait.mStatus == qvp::WaitStatus::kFailed) return E_HANDLE;
  return HRESULT_FROM_WIN32(ERROR_IO_PENDING);
}

}  // namespace comport
