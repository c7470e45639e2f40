// Sending one control through a driver handle and keeping its outcome, shared by the FastNic control
// tests.
#pragma once

#include <qvp/driver.h>
#include <qvp/last_error.h>

#include <cstdint>
#include <vector>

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

}  // namespace qvtest
