// System serial ports ("COMn:") over termios: opening a port exclusively, its line settings, reads that
// complete a completion record when bytes arrive (so that one thread can wait for them together with
// its other waitable objects), and writes that finish what they started.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "qvp/waitable.h"

QV_INTERNAL_BEGIN
namespace qvp {

struct SerialSettings {
  uint32_t mBaudRate = 9600;  // 9600, 14400, 19200, 38400, 57600 or 115200
  uint8_t mByteSize = 8;      // 7 or 8
  char mParity = 'N';         // 'N' keeps the port's parity setting, 'E' even, 'O' odd
  uint8_t mStopBits = 1;      // 1 or 2
};

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The device behind "COM<aNumber>:": the text value "COM<aNumber>" of section "Serial Ports" of the
  // profile <aRegistryKey>/<aProfileName>, else "/dev/ttyS<aNumber - 1>".
  static std::string DevicePath(const char* aRegistryKey, const char* aProfileName, uint32_t aNumber);

  // For reading and writing, exclusively. False with LastError.
  bool Open(const std::string& aPath);
  bool IsOpen() const { return mFd >= 0; }
  // Raw bytes with the given line settings. False with LastError (EINVAL for a speed not offered).
  bool Configure(const SerialSettings& aSettings);
  // The output rate the port runs at; 0 when it is not open.
  uint32_t GetBaudRate() const;
  // One read of at most aSize bytes into aBuffer, completed through aRecord (its event signalled) as
  // soon as bytes are there; one read at a time. The buffer and the record stay valid until it
  // completed or was cancelled.
  bool StartRead(void* aBuffer, uint32_t aSize, Completion& aRecord);
  // Ends a read that has not completed (its record stays as it is).
  void CancelIo();
  // Writes all of aData, waiting for the line at most aTimeoutMs between two pieces; *aWritten is what
  // went out. False when the port refused or stalled.
  bool Write(const void* aData, uint32_t aSize, uint32_t* aWritten, uint32_t aTimeoutMs = 1000);
  void Close();

 private:
  void Reader(void* aBuffer, uint32_t aSize, Completion* aRecord);

  int mFd = -1;
  // Wakes the reader when the read is cancelled.
  int mWake[2] = {-1, -1};
  std::thread mReader;
};

}  // namespace qvp
QV_INTERNAL_END
