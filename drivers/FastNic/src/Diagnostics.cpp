// The device information record and the register dump.
#include "Diagnostics.h"

#include <cstring>

#include "DriverIoctl.h"

namespace FastNicDiagnostics {

uint32_t GetDeviceInfo(const DeviceInfo& aInfo, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation) {
  *aInformation = 0;
  if (aOut == nullptr || aOutSize < kDeviceInfoMacOnly) return QV_STATUS_INVALID_ARGUMENT;
  memset(aOut, 0, aOutSize);
  memcpy(aOut, aInfo.mMac.mBytes, 6);
  if (aOutSize < kDeviceInfoRecord) {
    *aInformation = kDeviceInfoMacOnly;
    return QV_STATUS_SUCCESS;
  }
  aOut[6] = aInfo.mLink;
  memcpy(aOut + 7, aInfo.mHostIp.mBytes, 4);
  memcpy(aOut + 12, aInfo.mNetMask.mBytes, 4);
  *aInformation = kDeviceInfoRecord;
  return QV_STATUS_SUCCESS;
}

uint32_t DumpRegisters(const std::function<uint32_t(uint32_t)>& aRead, uint32_t aWindowSize, uint8_t* aOut,
                       uint32_t aOutSize, uint32_t* aInformation) {
  const uint32_t lLength = aOut != nullptr ? aOutSize & ~3u : 0;
  for (uint32_t lAt = 0; lAt < lLength; lAt += 4) {
    const uint64_t lOffset = uint64_t(kDumpStart) + lAt;
    // Past the window there is no register: those bytes report zero rather than what the buffer held.
    const uint32_t lValue = lOffset + 4 <= aWindowSize ? aRead(uint32_t(lOffset)) : 0;
    memcpy(aOut + lAt, &lValue, 4);
  }
  *aInformation = lLength;
  return QV_STATUS_SUCCESS;
}

}  // namespace FastNicDiagnostics
