// Sending controls through a driver handle, at once or overlapped, shared by the FastNic control tests.
#pragma once

#include <qvp/driver.h>
#include <qvp/last_error.h>
#include <qvp/waitable.h>

#include <cstdint>
#include <vector>

#include "DriverIoctl.h"

namespace qvtest {

struct ControlResult {
  bool mOk = false;
  uint32_t mStatus = 0;
  uint32_t mBytes = 0;
};

// Sends aCode with aIn (none when empty) and returns whether it succeeded, its status and the bytes
// written to aOut.
inline ControlResult SendControl(qvp::DriverFile& aFile, uint32_t aCode, const std::vector<uint8_t>& aIn,
                                 void* aOut = nullptr, uint32_t aOutSize = 0) {
  ControlResult lResult;
  lResult.mOk = aFile.IoControl(aCode, aIn.empty() ? nullptr : aIn.data(), uint32_t(aIn.size()), aOut,
                                aOutSize, &lResult.mBytes);
  lResult.mStatus = lResult.mOk ? QV_STATUS_SUCCESS : qvp::LastError();
  return lResult;
}

// The record of IoctlEngineConnect for the device protocol's ports, cut to aSize bytes.
inline std::vector<uint8_t> EngineConnectRecord(uint32_t aSize = IoctlEngineConnectInput::SIZE) {
  IoctlEngineConnectInput lInput;
  lInput.mCommandPort = 20200;
  lInput.mDataPort = 20202;
  lInput.mInterruptPort = 20201;
  std::vector<uint8_t> lRecord(IoctlEngineConnectInput::SIZE);
  lInput.Encode(lRecord.data());
  lRecord.resize(aSize);
  return lRecord;
}

// A control sent overlapped: pending until the device completes it.
struct PendingControl {
  PendingControl() { mRecord.mEvent = qvp::CreateEvent(true, false); }
  ~PendingControl() { qvp::CloseHandle(mRecord.mEvent); }
  PendingControl(const PendingControl&) = delete;
  PendingControl& operator=(const PendingControl&) = delete;
  // Whether it completes at once or later, the record tells.
  void Send(qvp::DriverFile& aFile, uint32_t aCode, const std::vector<uint8_t>& aIn) {
    uint32_t lBytes = 0;
    aFile.IoControl(aCode, aIn.data(), uint32_t(aIn.size()), nullptr, 0, &lBytes, &mRecord);
  }
  bool Done() { return qvp::WaitForObject(mRecord.mEvent, 0).mStatus == qvp::WaitStatus::kSignaled; }
  // Waits (bounded) for the completion: its status.
  uint32_t Wait() {
    if (qvp::WaitForObject(mRecord.mEvent, 10000, qvp::WaitClock::kSystem).mStatus !=
        qvp::WaitStatus::kSignaled)
      return 0xFFFFFFFF;
    uint32_t lBytes = 0;
    return qvp::GetIoResult(mRecord, &lBytes) ? QV_STATUS_SUCCESS : qvp::LastError();
  }
  qvp::Completion mRecord{};
};

}  // namespace qvtest
