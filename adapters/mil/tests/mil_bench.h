// The digitizer library's peers in the tests: simulated devices on the test's own loopback addresses
// with the looped-back serial ports, and a "config.xml" in a folder of the test's own that names them,
// with the camera settings a camera object saved there. The test runs in that folder, as an outside
// program runs in the folder of its configuration.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QvCameraInterface.h"
#include "QvCameraLimits.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvEnginePorts.h"
#include "QvGrabber.h"
#include "QvMILDriver.h"
#include "QvMilHost.h"
#include "QvPatternGenerator.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "qv_address.h"
#include "qv_test.h"
#include "qv_test_camera.h"
#include "temp_folder.h"

namespace miltest {

constexpr const char* kCamera = "Brannic Receiver";
// A camera class of the tests whose binning and decimation go from 0 to 4.
constexpr const char* kTestCamera = "MIL Test Camera";

struct BenchOptions {
  uint32_t mDevices = 1;
  uint32_t mWidth = 64;
  uint32_t mHeight = 32;
  uint32_t mBytesPerPixel = 1;
  QvPatternGenerator::Pattern mPattern = QvPatternGenerator::RAMP;
  // The camera settings saved beside the configuration; 0 keeps the camera's own.
  int64_t mPixelType = GRAYSCALE_8;
  uint32_t mCameraWidth = 0;  // the camera's sensor; 0: the image's
  uint32_t mCameraHeight = 0;
  uint16_t mBinning = 0;     // both directions
  uint16_t mDecimation = 0;  // both directions
  // The entry's device type: the camera class made at allocation; and the class whose settings the
  // file holds.
  std::string mDeviceType = kCamera;
  std::string mSavedCamera = kCamera;
  std::string mMAC = "";        // the entry's hardware address text
  std::string mAdapterID = "";  // the entry's adapter identity
  bool mCameraSettings = true;  // false: the document holds no camera settings
  uint32_t mChannels = 1;
  uint32_t mFirstPacketTimeout = 0;  // ms; 0 keeps the configuration's
};

class MilBench {
 public:
  explicit MilBench(BenchOptions aOptions = {}) : mOptions(aOptions) {
    qvtest::RegisterTestCamera(0x7F01, kTestCamera, qvtest::GreyTestCameraLimits(4096, 0, 4));
    for (uint32_t i = 0; i < mOptions.mDevices; ++i) {
      mAddresses.push_back(qvtest::OwnAddress("127.100.", i, 4));
      mDevices.emplace_back();
      mPorts.emplace_back(std::make_unique<QvEnginePorts>());
      StartDevice(i);
    }
    WriteConfiguration();
    char lHere[4096];
    mHome = getcwd(lHere, sizeof(lHere)) != nullptr ? lHere : "/";
    EXPECT_EQ(0, chdir(mFolder.Path().c_str()));
    QvMilHost_SetMessageBoxes(1);
  }
  ~MilBench() {
    QvMilHost_HoldPuts(0);
    if (chdir(mHome.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << mHome;
    for (uint32_t i = 0; i < mDevices.size(); ++i) StopDevice(i);
  }

  // The device as it starts: images of the options' size and pattern, sent as fast as they go, two
  // looped-back serial ports.
  void StartDevice(uint32_t i) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = mAddresses[i];
    lSettings.mIdentity.mModuleID = 2;
    lSettings.mIdentity.mVersionMajor = 4;
    lSettings.mIdentity.mVersionMinor = 0;
    lSettings.mIdentity.mChannelCount = uint8_t(mOptions.mChannels);
    lSettings.mImages = true;
    lSettings.mImage.mWidth = mOptions.mWidth;
    lSettings.mImage.mHeight = mOptions.mHeight;
    lSettings.mImage.mBytesPerPixel = mOptions.mBytesPerPixel;
    lSettings.mImage.mPattern = mOptions.mPattern;
    lSettings.mImage.mFramesPerSecond = 0;
    lSettings.mRegisters = {{252, 0x80000142}};
    mDevices[i] = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mDevices[i]->GetResult()) << "the simulated device does not serve";
    ASSERT_EQ(QV_RESULT_OK, mPorts[i]->Connect(&mDevices[i]->GetEngine()));
  }
  void StopDevice(uint32_t i) {
    if (mDevices[i] == nullptr) return;
    mPorts[i]->Disconnect();
    mDevices[i].reset();
  }

  QvSimulatedDevice& Device(uint32_t i = 0) { return *mDevices[i]; }
  const std::string& Folder() const { return mFolder.Path(); }
  std::string ConfigPath() const { return mFolder.File("config.xml"); }
  uint32_t FrameBytes() const { return mOptions.mWidth * mOptions.mHeight * mOptions.mBytesPerPixel; }

  // The configuration of every device, entry i on mAddresses[i].
  void Describe(QvConfig& aConfig) const {
    for (uint32_t i = 0; i < mAddresses.size(); ++i) {
      aConfig.AddDevice();
      aConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
      aConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + mAddresses[i] + "]").c_str());
      aConfig.SetParameter(ENTRY_DEVICE_NAME, ("MIL Bench " + std::to_string(i)).c_str());
      aConfig.SetParameter(ENTRY_DEVICE_TYPE, mOptions.mDeviceType.c_str());
      // A lost device shows within a few heartbeats.
      aConfig.SetParameter(ENTRY_HEARTBEAT_INTERVAL, uint32_t(100));
      aConfig.SetParameter(ENTRY_HEARTBEAT_EXPIRATION, uint32_t(300));
      // An answer's wait long enough for a device whose threads a loaded machine (and the thread
      // sanitizer) delays: a connection must not fail because an answer took a few hundred ms.
      aConfig.SetParameter(QvString("Answer Timeout"), uint32_t(1000));
      if (mOptions.mFirstPacketTimeout != 0)
        aConfig.SetParameter(QvString("First Packet Timeout"), mOptions.mFirstPacketTimeout);
      if (i == 0 && !mOptions.mMAC.empty()) aConfig.SetParameter(ENTRY_MAC_ADDRESS, mOptions.mMAC.c_str());
      if (!mOptions.mAdapterID.empty()) aConfig.SetParameter(ENTRY_ADAPTER_ID, mOptions.mAdapterID.c_str());
    }
    aConfig.GoFirst();
  }

 private:
  // The configuration, then for each device the camera settings a camera object of the class saves.
  void WriteConfiguration() {
    QvXMLDocument lDocument(QvString(ConfigPath().c_str()));
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
    QvConfig lConfig;
    Describe(lConfig);
    ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument)) << qvtest::LastError(lConfig);
    if (mOptions.mCameraSettings) {
      for (uint32_t i = 0; i < mAddresses.size(); ++i) {
        lConfig.SetParameter(ENTRY_CURRENT_INDEX, int32_t(i));
        SaveCamera(lConfig, lDocument);
      }
    }
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile()) << qvtest::LastError(lDocument);
  }

  void SaveCamera(const QvConfig& aConfig, QvXMLDocument& aDocument) {
    QvGrabber lGrabber(true, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(aConfig, 0)) << qvtest::LastError(lGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    ASSERT_EQ(QV_RESULT_OK,
              lRegistry.CreateCamera(QvString(mOptions.mSavedCamera.c_str()), &lCamera, &lGrabber));
    std::unique_ptr<QvCameraInterface> lOwner(lCamera);
    EXPECT_EQ(QV_RESULT_OK,
              lCamera->SetParameter(camera_parameter::SIZE_X,
                                    mOptions.mCameraWidth != 0 ? mOptions.mCameraWidth : mOptions.mWidth))
        << qvtest::LastError(*lCamera);
    EXPECT_EQ(QV_RESULT_OK,
              lCamera->SetParameter(camera_parameter::SIZE_Y,
                                    mOptions.mCameraHeight != 0 ? mOptions.mCameraHeight : mOptions.mHeight))
        << qvtest::LastError(*lCamera);
    EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::PIXEL_TYPE, mOptions.mPixelType))
        << qvtest::LastError(*lCamera);
    if (mOptions.mBinning != 0 || mOptions.mDecimation != 0) {
      EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::BINNING_X, mOptions.mBinning))
          << qvtest::LastError(*lCamera);
      EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::BINNING_Y, mOptions.mBinning))
          << qvtest::LastError(*lCamera);
    }
    if (mOptions.mBinning != 0 || mOptions.mDecimation != 0) {
      EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::DECIMATION_X, mOptions.mDecimation))
          << qvtest::LastError(*lCamera);
      EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::DECIMATION_Y, mOptions.mDecimation))
          << qvtest::LastError(*lCamera);
    }
    ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(aDocument)) << qvtest::LastError(*lCamera);
    lOwner.reset();
    lGrabber.Disconnect();
  }

  BenchOptions mOptions;
  qvtest::TempFolder mFolder;
  std::string mHome;
  std::vector<std::string> mAddresses;
  std::vector<std::unique_ptr<QvSimulatedDevice>> mDevices;
  std::vector<std::unique_ptr<QvEnginePorts>> mPorts;
};

// Standard error of a block: the warnings it gave, one per line.
inline std::vector<std::string> WarningsOf(const std::function<void()>& aBlock) {
  testing::internal::CaptureStderr();
  aBlock();
  const std::string lText = testing::internal::GetCapturedStderr();
  std::vector<std::string> lLines;
  size_t lStart = 0;
  while (lStart < lText.size()) {
    size_t lEnd = lText.find('\n', lStart);
    if (lEnd == std::string::npos) lEnd = lText.size();
    lLines.push_back(lText.substr(lStart, lEnd - lStart));
    lStart = lEnd + 1;
  }
  return lLines;
}

inline std::string Warning(const std::string& aText) { return "Halvik MIL Digitizer: " + aText; }

}  // namespace miltest
