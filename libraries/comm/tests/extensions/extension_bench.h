// The extension tests' peer: a simulated device with a chosen identity and feature registers on its
// own loopback address, a device object set up to reach it, and a log of the commands that reached it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DeviceParameterIDs.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvSimulatedDevice.h"
#include "qv_test.h"

namespace extensiontest {

namespace dp = device_parameter;

struct Profile {
  uint8_t mDeviceID = 1;
  uint8_t mModuleID = 3;
  uint8_t mMajor = 3;
  uint8_t mMinor = 50;
  std::vector<std::pair<uint32_t, uint32_t>> mRegisters = {};
};

// Module 3 at 3.50 with debouncing and function select (register 240), the streaming interface (344).
inline Profile Everything() { return {.mRegisters = {{240, 0x80810000u}, {344, 0x80000000u}}}; }

class Bench {
 public:
  Bench(const std::string& aAddress, Profile aProfile) : mAddress(aAddress), mProfile(std::move(aProfile)) {
    Start();
    mDevice.SetParameter(dp::IP_ADDRESS, ("[" + mAddress + "]").c_str());
    mDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
    mDevice.SetParameter(dp::PACKET_SIZE, uint32_t(1440));
    Patience(true);
  }
  ~Bench() {
    mDevice.Disconnect();
    Stop();
  }

  // A fresh device: the registers start from the profile again.
  void Start() {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = mAddress;
    lSettings.mIdentity.mDeviceID = mProfile.mDeviceID;
    lSettings.mIdentity.mModuleID = mProfile.mModuleID;
    lSettings.mIdentity.mVersionMajor = mProfile.mMajor;
    lSettings.mIdentity.mVersionMinor = mProfile.mMinor;
    lSettings.mRegisters = mProfile.mRegisters;
    mSimulated.emplace(lSettings);
    Patience(true);
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    mSimulated->GetEngine().SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize,
                                                      unsigned short aPort, uint32_t aSrcAddr,
                                                      unsigned short aSrcPort) {
      if (aPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE) return false;
      std::lock_guard<std::mutex> lLock(mMutex);
      const uint32_t lAddress = GetLE32(aData + 6);
      mCommands.emplace_back(aData[0], lAddress);
      if (aData[0] == OPCODE_WRITE_REGISTERS && aSize >= HDR_SIZE + 4)
        mRegisterWrites.emplace_back(lAddress, GetLE32(aData + HDR_SIZE));
      if (aData[0] == OPCODE_READ_REGISTERS && mRefused.count(lAddress) != 0) {
        // The device's error answer; the engine never sees the read.
        uint8_t lAnswer[HDR_SIZE] = {aData[0], STATUS_ERROR, aData[2], aData[3], 0, 0};
        std::memcpy(lAnswer + 6, aData + 6, 4);
        mSimulated->GetEngine().SendDatagram(lAnswer, HDR_SIZE, aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
        return true;
      }
      return false;
    });
  }
  void Stop() {
    if (!mSimulated) return;
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    mSimulated.reset();
    Patience(false);
  }

  QvDevice& Device() { return mDevice; }
  QvEngineUDP& Engine() { return mSimulated->GetEngine(); }
  uint32_t Register(uint32_t aAddress) {
    uint32_t lValue = 0;
    Engine().ReadRegister(aAddress, &lValue);
    return lValue;
  }
  uint16_t Config(uint32_t aAddress) {
    unsigned short lValue = 0;
    Engine().ReadConfig(aAddress, &lValue);
    return lValue;
  }
  void Forget() {
    std::lock_guard<std::mutex> lLock(mMutex);
    mCommands.clear();
    mRegisterWrites.clear();
  }
  // Register writes (address and first value) that reached the device since the last Forget.
  std::vector<std::pair<uint32_t, uint32_t>> RegisterWrites() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mRegisterWrites;
  }
  // From now on the device answers a read that starts at aAddress with its error status.
  void RefuseReads(uint32_t aAddress) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mRefused.insert(aAddress);
  }
  // Register and configuration writes that reached the device since the last Forget.
  size_t Writes() {
    std::lock_guard<std::mutex> lLock(mMutex);
    size_t lCount = 0;
    for (const auto& lCommand : mCommands)
      lCount += lCommand.first == OPCODE_WRITE_REGISTERS || lCommand.first == OPCODE_WRITE_CONFIGS;
    return lCount;
  }

  template <class T>
  T& Extension(uint32_t aID) {
    QvDeviceExtension* lExtension = mDevice.HasExtension(aID) ? mDevice.GetExtension(aID) : nullptr;
    T* lTyped = dynamic_cast<T*>(lExtension);
    // The test ends here rather than reaching through a missing extension.
    if (lTyped == nullptr) throw std::runtime_error("no extension " + std::to_string(aID) + " of this type");
    return *lTyped;
  }

 private:
  // A serving device gets the default answer time-out and retries, so that a loaded host does not
  // lose an answer; one that went away is noticed at once.
  void Patience(bool aServing) {
    mDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(aServing ? 1000 : 100));
    mDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(aServing ? 3 : 1));
  }

  std::string mAddress;
  Profile mProfile;
  std::mutex mMutex;
  std::vector<std::pair<uint8_t, uint32_t>> mCommands;
  std::vector<std::pair<uint32_t, uint32_t>> mRegisterWrites;
  std::set<uint32_t> mRefused;
  std::optional<QvSimulatedDevice> mSimulated;
  QvDevice mDevice;
};

// Every persistent parameter value of the device's extensions by "extension/parameter" identifiers.
inline std::map<std::string, int64_t> PersistentValues(const QvDevice& aDevice) {
  std::map<std::string, int64_t> lValues;
  for (uint32_t i = 0; i < aDevice.GetExtensionCount(); ++i) {
    const QvDeviceExtension& lExtension = *aDevice.GetExtensionByIndex(i);
    for (uint32_t j = 0; j < lExtension.GetParameterCount(); ++j) {
      if (!lExtension.IsPersistentByIndex(j)) continue;
      int64_t lValue = 0;
      lExtension.GetParameterByIndex(j, lValue);
      lValues[std::to_string(lExtension.GetID()) + "/" + std::to_string(lExtension.GetIdentifier(j))] =
          lValue;
    }
  }
  return lValues;
}

inline QvResult ErrorCode(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mResult;
}

}  // namespace extensiontest
