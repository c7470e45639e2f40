// The performance driver's two diagnostic controls, on plain buffers: the device information record
// and the register dump (so that adapters can be listed and looked into).
#pragma once

#include <cstdint>
#include <functional>

#include "HeaderViews.h"

namespace FastNicDiagnostics {

struct DeviceInfo {
  Ethernet::EthAddress mMac = {};
  uint8_t mLink = 0;  // the adapter's link state
  IP::IPAddress mHostIp = {};
  IP::IPAddress mNetMask = {};
};

constexpr uint32_t kDeviceInfoMacOnly = 6;
constexpr uint32_t kDeviceInfoRecord = 32;

// Under 6 bytes: QV_STATUS_INVALID_ARGUMENT and Information 0. Otherwise the whole buffer is zeroed and
// gets the MAC at 0; from 32 bytes on also the link at 6, the host address at 7 and the mask at 12
// (Information 32), else Information 6.
uint32_t GetDeviceInfo(const DeviceInfo& aInfo, uint8_t* aOut, uint32_t aOutSize, uint32_t* aInformation);

// Adapter registers from offset 0x2000 on, four bytes each, as many as fit; the bytes a register
// beyond the window of aWindowSize bytes would fill are zeroes. Information: the length with its two
// low bits cleared; always QV_STATUS_SUCCESS.
constexpr uint32_t kDumpStart = 0x2000;
uint32_t DumpRegisters(const std::function<uint32_t(uint32_t)>& aRead, uint32_t aWindowSize, uint8_t* aOut,
                       uint32_t aOutSize, uint32_t* aInformation);

}  // namespace FastNicDiagnostics
