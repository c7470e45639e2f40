// One serial line of the COM port plug-in over termios: exclusive open, the line settings of the
// settings record, and writes and reads that run as operations completed into a completion record,
// so that the caller waits for them together with the host's abort event and its time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <qvp/com/base.h>
#include <qvp/waitable.h>

#include "ComPortBridge.h"

namespace comport {

// 0 or the errno of the failure.
int SetLineSpeed(int aFd, uint32_t aBaudRate);

// The device of "COM<aNumber>" (the communication library's serial port table).
std::string PortDevicePath(int aNumber);

class SerialLine {
 public:
  SerialLine() = default;
  ~SerialLine() { Close(); }
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool IsOpen() const { return mFd >= 0; }
  // S_OK or the result of the system error; on failure nothing stays open.
  qvp::com::HRESULT Open(const std::string& aPath, const SerialPortSettings& aSettings);
  void Close();

  qvp::com::HRESULT Write(const uint8_t* aData, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs);
  qvp::com::HRESULT Read(uint8_t* aBuffer, uint32_t* aCount, qvp::Handle aAbort, uint32_t aTimeoutMs,
                         bool aWaitForFull);

 private:
  // One direction's operation in progress: its worker, the pipe that cancels it, its record.
  struct Operation {
    std::thread mWorker;
    int mWake[2] = {-1, -1};
    qvp::Completion mRecord{};
    std::atomic<uint32_t> mDone{0};  // bytes moved so far, also when cancelled
  };
  // 0 or the errno of the failure.
  int ApplySettings(const SerialPortSettings& aSettings);
  qvp::com::HRESULT Wait(Operation& aOperation, qvp::Handle aAbort, uint32_t aTimeoutMs, bool aKeepOnTimeout,
                         uint32_t* aCount, int aPurge);
  void Cancel(Operation& aOperation);
  void Writer(const uint8_t* aData, uint32_t aSize);
  void Reader(uint8_t* aBuffer, uint32_t aSize, bool aWaitForFull);

  int mFd = -1;
  Operation mWrite;
  Operation mRead;
};

}  // namespace comport
