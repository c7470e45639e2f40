// An instance of the module on a grabber connected to a simulated device on the test's own loopback
// address, with the package's image function recorded by the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HFgInterface.h"
#include "QvCameraInterface.h"
#include "QvCameraLimits.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvEvent.h"
#include "QvSimulatedDevice.h"
#include "hfginstance.h"
#include "qv_test_camera.h"

namespace halcontest {

constexpr const char* kCameraType = "Halcon Test Camera";

// Whether the camera's grabber still had its device connected when the camera went.
inline bool& CameraSawConnectedDevice() {
  static bool sSaw = false;
  return sSaw;
}

class TestCamera : public QvCameraInterface {
 public:
  TestCamera(QvGrabber* aGrabber, const QvCameraLimits& aLimits) : QvCameraInterface(aGrabber, aLimits) {}
  ~TestCamera() override { CameraSawConnectedDevice() = GetGrabber().GetDevice().IsConnected(); }
};

inline QvCameraLimits TestCameraLimits() {
  QvCameraLimits l = qvtest::GreyTestCameraLimits(1024, 0, 4);
  l.mBinningXMin = l.mBinningYMin = 1;
  l.mOffsetXMax = l.mOffsetYMax = 1024;
  l.mTapQuantityMax = 4;
  l.mGainOffsetTapCount = 4;
  l.mGainMin = l.mOffsetMin = -1000;
  l.mGainMax = l.mOffsetMax = 1000;
  l.mBlackLevelMax = 255;
  l.mDigitalShiftMax = 8;
  l.mTestPatternCount = 3;
  l.mExposureTimeMin = 1;
  l.mExposureTimeMax = 1000000;
  l.mFrameRateMin = 1;
  l.mFrameRateMax = 100;
  l.mSupportsImageFlip = 1;
  l.mSupportsFreeRunEdgeControlled = l.mSupportsExSyncLevelControlled = l.mSupportsExSyncProgrammable =
      l.mSupportsExSyncEdgeControlled = 1;
  return l;
}

inline void RegisterTestCamera() {
  qvtest::RegisterTestCamera<TestCamera>(0x7F62, kCameraType, TestCameraLimits());
}

// One call of the package's image function, with the pixels it was given.
struct ImageCall {
  Himage* mImage;
  int32_t mKind, mWidth, mHeight;
  std::vector<uint8_t> mPixels;
};
inline std::vector<ImageCall>& ImageCalls() {
  static std::vector<ImageCall> sCalls;
  return sCalls;
}
// The package's answer to the next image calls.
inline Herror& ImageAnswer() {
  static Herror sAnswer = H_MSG_TRUE;
  return sAnswer;
}
// The package's other functions as the module called them, one text each: "alloc <bytes> <kind>",
// "defaults", "error <call> <number> <source>", "spy <call> <source>".
inline std::vector<std::string>& PackageCalls() {
  static std::vector<std::string> sCalls;
  return sCalls;
}
// What the package's allocation answers; what its error handler answers (0: the error it was given).
inline Herror& AllocAnswer() {
  static Herror sAnswer = H_MSG_TRUE;
  return sAnswer;
}
inline Herror& ErrorAnswer() {
  static Herror sAnswer = 0;
  return sAnswer;
}
// The package's memory, kept until the program ends.
inline std::vector<std::unique_ptr<uint8_t[]>>& Allocations() {
  static std::vector<std::unique_ptr<uint8_t[]>> sBlocks;
  return sBlocks;
}
// Clears the records and answers of the package's functions.
inline void ResetPackage() {
  ImageCalls().clear();
  ImageAnswer() = H_MSG_TRUE;
  PackageCalls().clear();
  AllocAnswer() = H_MSG_TRUE;
  ErrorAnswer() = 0;
}

struct BenchOptions {
  uint32_t mWidth = 16;
  uint32_t mHeight = 8;
  bool mExtensions = true;  // a device with pulse generators, GPIO look-up table and function select
  uint8_t mAddress = 1;     // the last byte of the device's address, one per test
};

class HalconBench {
 public:
  explicit HalconBench(BenchOptions aOptions = {}) : mOptions(aOptions) {
    RegisterTestCamera();
    ResetPackage();
    const std::string lAddress = "127.98.1." + std::to_string(mOptions.mAddress);
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = lAddress;
    lSettings.mIdentity.mModuleID = mOptions.mExtensions ? 3 : 255;
    lSettings.mIdentity.mVersionMajor = 3;
    lSettings.mIdentity.mVersionMinor = 50;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = mOptions.mWidth;
    lSettings.mImage.mHeight = mOptions.mHeight;
    lSettings.mImage.mBytesPerPixel = 1;
    lSettings.mImage.mFramesPerSecond = 0;
    if (mOptions.mExtensions) lSettings.mRegisters = {{240, 0x82851114u}, {344, 0x80000000u}};
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    EXPECT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lAddress + "]").c_str());
    mConfig.SetParameter(ENTRY_DEVICE_NAME, "Halcon Bench");
    mConfig.SetParameter(ENTRY_DEVICE_TYPE, kCameraType);
    mConfig.GoFirst();
    mRecord = std::make_unique<FGInstanceRecord>();
    memset(mRecord.get(), 0, sizeof(FGInstanceRecord));
    strcpy(mRecord->camera_type, kCameraType);
    strcpy(mRecord->color_space, "gray");
    mRecord->horizontal_resolution = mRecord->vertical_resolution = 1;
    mRecord->width_max = int32_t(mOptions.mWidth);
    mRecord->height_max = int32_t(mOptions.mHeight);
    mInstance = std::make_unique<FGInstance>(&mConfig, QvString("Halcon Bench"), 1);
    mOpened = mInstance->Open(mRecord.get());
    EXPECT_EQ(QV_RESULT_OK, mOpened) << "the instance does not open";
  }
  ~HalconBench() {
    mInstance.reset();
    mDevice.reset();
  }

  FGInstance& Instance() { return *mInstance; }
  FGInstanceRecord* Record() { return mRecord.get(); }
  QvCameraInterface& Camera() { return *mInstance->GetCamera(); }
  QvSimulatedDevice& Device() { return *mDevice; }
  void DeleteInstance() { mInstance.reset(); }
  bool Opened() const { return mOpened == QV_RESULT_OK; }

  QvResult SetInt(const char* aName, int32_t aValue, int32_t* aError = nullptr) {
    int32_t lError = 0;
    return mInstance->SetParamInt(mRecord.get(), aName, aValue, aError != nullptr ? aError : &lError);
  }
  QvResult SetText(const char* aName, const char* aValue, int32_t* aError = nullptr) {
    int32_t lError = 0;
    return mInstance->SetParamText(mRecord.get(), aName, aValue, aError != nullptr ? aError : &lError);
  }
  QvResult SetFloat(const char* aName, double aValue, int32_t* aError = nullptr) {
    int32_t lError = 0;
    return mInstance->SetParamFloat(mRecord.get(), aName, aValue, aError != nullptr ? aError : &lError);
  }
  QvResult Get(const char* aName, Hcpar* aValue) {
    int32_t lCount = 0;
    *aValue = Hcpar{};
    aValue->type = 0;
    const QvResult lResult = mInstance->GetParam(mRecord.get(), aName, aValue, &lCount);
    if (lResult == QV_RESULT_OK) {
      EXPECT_EQ(1, lCount) << aName;
    }
    return lResult;
  }
  int32_t GetInt(const char* aName) {
    Hcpar lValue;
    EXPECT_EQ(QV_RESULT_OK, Get(aName, &lValue)) << aName;
    EXPECT_EQ(HCPAR_LONG, lValue.type) << aName;
    return lValue.par.l;
  }
  int64_t CameraInt(uint32_t aID) {
    int64_t lValue = -1;
    EXPECT_EQ(QV_RESULT_OK, Camera().GetParameter(aID, lValue)) << "camera parameter " << aID;
    return lValue;
  }
  // Puts a complete frame of these bytes into the ring buffer, as the grabber would.
  void WriteFrame(const std::vector<uint8_t>& aBytes, uint16_t aIndex = 0) {
    QvImageBuffer& lBuffer = mInstance->GetBuffer(aIndex);
    void* lData = nullptr;
    void* lID = nullptr;
    QvResultEvent* lEvent = nullptr;
    ASSERT_EQ(QV_RESULT_OK, lBuffer.LockForWrite(&lData, &lEvent, &lID, QvBuffer::FLAG_NO_WAIT, nullptr));
    memcpy(lData, aBytes.data(), aBytes.size());
    ASSERT_EQ(QV_RESULT_OK, lBuffer.SignalWriteEnd(lID));
  }
  // The frame in the ring buffer, as the grabber left it.
  std::vector<uint8_t> Frame(uint16_t aIndex = 0) {
    QvImageBuffer& lBuffer = mInstance->GetBuffer(aIndex);
    void* lData = nullptr;
    uint32_t lSize = 0;
    std::vector<uint8_t> lBytes;
    if (lBuffer.LockForRead(&lData, &lSize, QvBuffer::FLAG_NO_WAIT) != QV_RESULT_OK) return lBytes;
    lBytes.assign(static_cast<uint8_t*>(lData), static_cast<uint8_t*>(lData) + lSize);
    lBuffer.SignalReadEnd();
    return lBytes;
  }

 private:
  BenchOptions mOptions;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  QvConfig mConfig;
  std::unique_ptr<FGInstanceRecord> mRecord;
  std::unique_ptr<FGInstance> mInstance;
  QvResult mOpened = QV_RESULT_OK;
};

}  // namespace halcontest
