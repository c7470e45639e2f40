// The medium grabber's peers in the tests: two simulated devices on two loopback addresses whose
// patterns differ by an offset, and the configurations that select them (one with both entries, and
// one for each).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QvConfig.h"
#include "QvErrorInfo.h"
#include "QvPatternGenerator.h"
#include "QvSimulatedDevice.h"
#include "qv_address.h"
#include "qv_test.h"

namespace mediumtest {

constexpr uint32_t WIDTH = 64, HEIGHT = 32;
constexpr uint8_t OFFSETS[2] = {0, 100};

struct BenchOptions {
  bool mImages = true;
  uint32_t mWidth = WIDTH;
  uint32_t mHeight = HEIGHT;
  bool mTapControl = false;  // the tap control register tells that the device reorders taps
};
constexpr uint32_t REGISTER_TAP_CONTROL = 0x100, TAP_CONTROL_PRESENT = 1u << 27;

inline void SelectUDP(QvConfig& aConfig, const std::string& aAddress) {
  aConfig.AddDevice();
  aConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  aConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + aAddress + "]").c_str());
}

class MediumBench {
 public:
  explicit MediumBench(const char* aSubnet, BenchOptions aOptions = {}) {
    for (uint32_t i = 0; i < 2; ++i) {
      mAddresses[i] = qvtest::OwnAddress(aSubnet, i, 2);
      QvSimulatedDevice::Settings lSettings;
      lSettings.mAddress = mAddresses[i];
      lSettings.mIdentity.mModuleID = 2;
      lSettings.mIdentity.mVersionMajor = 4;
      lSettings.mIdentity.mVersionMinor = 0;
      lSettings.mImages = aOptions.mImages;
      lSettings.mImage.mWidth = aOptions.mWidth;
      lSettings.mImage.mHeight = aOptions.mHeight;
      lSettings.mImage.mFramesPerSecond = 0;
      lSettings.mImage.mPatternOffset = OFFSETS[i];
      mDevices[i] = std::make_unique<QvSimulatedDevice>(lSettings);
      EXPECT_EQ(QV_RESULT_OK, mDevices[i]->GetResult()) << "the simulated device does not serve";
      if (aOptions.mTapControl)
        mDevices[i]->GetEngine().WriteRegister(REGISTER_TAP_CONTROL, TAP_CONTROL_PRESENT);
      SelectUDP(mSingle[i], mAddresses[i]);
      SelectUDP(mBoth, mAddresses[i]);
    }
    mBoth.GoFirst();
  }

  // Both devices, the first selected.
  QvConfig& Both() { return mBoth; }
  QvConfig& Single(uint32_t i) { return mSingle[i]; }
  QvSimulatedDevice& Device(uint32_t i) { return *mDevices[i]; }
  const std::string& Address(uint32_t i) const { return mAddresses[i]; }
  uint32_t Register(uint32_t i, uint32_t aAddress) {
    uint32_t lValue = 0;
    mDevices[i]->GetEngine().ReadRegister(aAddress, &lValue);
    return lValue;
  }

 private:
  std::string mAddresses[2];
  std::unique_ptr<QvSimulatedDevice> mDevices[2];
  QvConfig mBoth;
  QvConfig mSingle[2];
};

// The frame device i sent with the counter that aReceived carries in its first four bytes.
inline std::vector<uint8_t> SentFrame(uint32_t i, const uint8_t* aReceived, uint32_t aSize, uint32_t aWidth) {
  std::vector<uint8_t> lFrame(aSize);
  const uint32_t lCounter = uint32_t(aReceived[0]) | uint32_t(aReceived[1]) << 8 |
                            uint32_t(aReceived[2]) << 16 | uint32_t(aReceived[3]) << 24;
  QvPatternGenerator::FillFrame(lFrame.data(), aSize, aWidth, 1, QvPatternGenerator::RAMP, lCounter, 0,
                                OFFSETS[i]);
  return lFrame;
}

}  // namespace mediumtest
