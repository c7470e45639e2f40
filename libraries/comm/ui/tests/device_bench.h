// The simulated device that the dialog tests talk to: it offers its ports (Module ID 4), its serial
// ports loop back and its I2C master reaches register files; a device connected to it in access mode
// 1 carries one extension with a parameter to show.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "device/QvDeviceInternal.h"
#include "QvEnginePorts.h"
#include "QvErrorInfo.h"
#include "QvSimulatedDevice.h"

// An extension with one parameter to show, as a device's feature.
class Feature : public QvDeviceExtension {
 public:
  explicit Feature(QvDevice& aDevice) : QvDeviceExtension(aDevice, "Feature", 0x2000) {
    AddParameter("Width", QV_PARAMETER_INTEGER, int64_t(1), int64_t(4096), 1, int64_t(16));
  }
  uint32_t GetType() const override { return 0x2000; }
  QvResult SaveToDevice() override { return QV_RESULT_OK; }
};

inline std::string LastError(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo{};
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

// A simulated device that offers its ports, and a device connected to it in access mode 1.
struct Bench {
  explicit Bench(const char* aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = 4;
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    EXPECT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    EXPECT_EQ(QV_RESULT_OK, mPorts.Connect(&mSimulated->GetEngine()));
    EXPECT_EQ(QV_RESULT_OK, mConfig.AddDevice());
    EXPECT_EQ(QV_RESULT_OK, mConfig.SetParameter(QvString("IP Address"),
                                                 QvString(("[" + std::string(aAddress) + "]").c_str())));
    EXPECT_EQ(QV_RESULT_OK, mConfig.SetParameter(QvString("Access Mode"), uint32_t(1)));
    mConnected = mDevice.Connect(mConfig, 0) == QV_RESULT_OK;
    EXPECT_TRUE(mConnected) << LastError(mDevice);
    EXPECT_EQ(QV_RESULT_OK, mDevice.GetInternal()->AddExtension(*new Feature(mDevice)));
  }
  ~Bench() {
    if (mDevice.IsConnected()) mDevice.Disconnect();
  }
  std::unique_ptr<QvSimulatedDevice> mSimulated;
  // Serial ports that loop back, I2C register files.
  QvEnginePorts mPorts;
  QvConfig mConfig;
  QvDevice mDevice;
  bool mConnected = false;
};
