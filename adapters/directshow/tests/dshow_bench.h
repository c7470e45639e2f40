// The filter's peers in the tests: simulated devices on the test's own loopback addresses, a
// configuration file naming them with the camera settings saved beside it, and a settings folder of
// the test's own (the user configuration folder points there while the bench exists).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "CorvelSource.h"
#include "QvCameraInterface.h"
#include "QvCameraLimits.h"
#include "QvCameraRegistry.h"
#include "QvConfig.h"
#include "QvEnginePorts.h"
#include "QvGrabber.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "qv_address.h"
#include "qv_test.h"
#include "qv_test_camera.h"
#include "temp_folder.h"

namespace dshowtest {

// A camera class of the tests with a sensor of any size up to 4096 x 4096.
constexpr const char* kDShowCamera = "DShow Test Camera";

// The user configuration folder points at aFolder while the object exists.
struct ScopedConfigHome : qvtest::ScopedEnv {
  explicit ScopedConfigHome(const std::string& aFolder) : ScopedEnv("XDG_CONFIG_HOME", aFolder.c_str()) {}
};

struct DShowBenchOptions {
  uint32_t mWidth = 64;
  uint32_t mHeight = 32;
  uint32_t mChannels = 1;
  // The settings file's lines; empty: no file. "@CONFIG" stands for the configuration's path.
  std::string mSettings = "[GENERAL]\nCONFIG_FILE=@CONFIG\n";
};

class DShowBench {
 public:
  explicit DShowBench(DShowBenchOptions aOptions = {})
      : mOptions(aOptions), mAddress(qvtest::OwnAddress("127.101.")) {
    qvtest::RegisterTestCamera(0x7F11, kDShowCamera, qvtest::GreyTestCameraLimits(4096, 1, 1));
    StartDevice();
    WriteConfiguration();
    if (!mOptions.mSettings.empty()) WriteSettings(mOptions.mSettings);
  }
  ~DShowBench() { StopDevice(); }

  void StartDevice() {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = mAddress;
    lSettings.mIdentity.mModuleID = 2;
    lSettings.mIdentity.mVersionMajor = 4;
    lSettings.mIdentity.mChannelCount = uint8_t(mOptions.mChannels);
    lSettings.mImages = true;
    lSettings.mImage.mWidth = mOptions.mWidth;
    lSettings.mImage.mHeight = mOptions.mHeight;
    lSettings.mImage.mBytesPerPixel = 1;
    lSettings.mImage.mPattern = QvPatternGenerator::RAMP;
    lSettings.mImage.mFramesPerSecond = 0;
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve on " << mAddress;
    mPorts = std::make_unique<QvEnginePorts>();
    ASSERT_EQ(QV_RESULT_OK, mPorts->Connect(&mDevice->GetEngine()));
  }
  void StopDevice() {
    if (mPorts != nullptr) mPorts->Disconnect();
    mPorts.reset();
    mDevice.reset();
  }

  std::string ConfigPath() const { return mFolder.File("config.xml"); }
  std::string SettingsPath() const { return mFolder.File("config-home/Durnex Inc./CorvelDShowSource.ini"); }
  std::string Folder() const { return mFolder.Path(); }
  const DShowBenchOptions& Options() const { return mOptions; }

  void WriteSettings(std::string aText) {
    const size_t lAt = aText.find("@CONFIG");
    if (lAt != std::string::npos) aText.replace(lAt, 7, ConfigPath());
    std::filesystem::create_directories(mFolder.File("config-home/Durnex Inc."));
    std::ofstream lFile(SettingsPath(), std::ios::binary | std::ios::trunc);
    lFile << aText;
  }
  std::string ReadSettings() const {
    std::ifstream lFile(SettingsPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  }

 private:
  void WriteConfiguration() {
    QvXMLDocument lDocument(QvString(ConfigPath().c_str()));
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument("configuration", 2, 2));
    QvConfig lConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + mAddress + "]").c_str());
    lConfig.SetParameter(ENTRY_DEVICE_NAME, "Default");
    lConfig.SetParameter(ENTRY_DEVICE_TYPE, kDShowCamera);
    // A lost device shows within a few heartbeats.
    lConfig.SetParameter(ENTRY_HEARTBEAT_INTERVAL, uint32_t(100));
    lConfig.SetParameter(ENTRY_HEARTBEAT_EXPIRATION, uint32_t(300));
    lConfig.SetParameter(QvString("Answer Timeout"), uint32_t(200));
    lConfig.SetParameter(QvString("First Packet Timeout"), uint32_t(1000));
    lConfig.GoFirst();
    ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument)) << qvtest::LastError(lConfig);
    QvGrabber lGrabber(true, 0);
    ASSERT_EQ(QV_RESULT_OK, lGrabber.Connect(lConfig, 0)) << qvtest::LastError(lGrabber);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lCamera = nullptr;
    ASSERT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString(kDShowCamera), &lCamera, &lGrabber));
    std::unique_ptr<QvCameraInterface> lOwner(lCamera);
    EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::SIZE_X, mOptions.mWidth))
        << qvtest::LastError(*lCamera);
    EXPECT_EQ(QV_RESULT_OK, lCamera->SetParameter(camera_parameter::SIZE_Y, mOptions.mHeight))
        << qvtest::LastError(*lCamera);
    ASSERT_EQ(QV_RESULT_OK, lCamera->SaveToXML(lDocument)) << qvtest::LastError(*lCamera);
    lOwner.reset();
    lGrabber.Disconnect();
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile()) << qvtest::LastError(lDocument);
  }

  DShowBenchOptions mOptions;
  qvtest::TempFolder mFolder;
  ScopedConfigHome mConfigHome{mFolder.File("config-home")};
  std::string mAddress;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::unique_ptr<QvEnginePorts> mPorts;
};

// A filter made by the class's creation function, released with the holder.
struct FilterRef {
  CorvelSourceFilter* mFilter = nullptr;
  HRESULT mResult = 0;
  FilterRef() {
    dsbase::CountedObject* lObject = CorvelSourceFilter::CreateInstance(&mResult);
    if (lObject != nullptr) {
      lObject->AddRef();
      mFilter = static_cast<CorvelSourceFilter*>(static_cast<dsbase::SourceFilter*>(lObject));
    }
  }
  ~FilterRef() {
    if (mFilter != nullptr) mFilter->Release();
  }
  FilterRef(const FilterRef&) = delete;
  FilterRef& operator=(const FilterRef&) = delete;
  CorvelSourceFilter* operator->() const { return mFilter; }
};

// A sink that keeps copies of the first samples of each pin and ends each pin's stream after aCount.
struct SampleRecord {
  int mPin;
  dsbase::REFERENCE_TIME mStart, mStop;
  bool mSync;
  std::vector<uint8_t> mData;
};

class RecordingSink {
 public:
  explicit RecordingSink(int aCount) : mCount(aCount) {
    mSink.mDeliver = [this](int aPin, dsbase::MediaSample& aSample) {
      std::lock_guard<std::mutex> lLock(mLock);
      SampleRecord lRecord{aPin, 0, 0, aSample.IsSyncPoint(), {}};
      aSample.GetTime(&lRecord.mStart, &lRecord.mStop);
      lRecord.mData.assign(aSample.GetPointer(), aSample.GetPointer() + aSample.GetActualDataLength());
      mSamples.push_back(std::move(lRecord));
      int lOfPin = 0;
      for (const SampleRecord& lOne : mSamples) lOfPin += lOne.mPin == aPin ? 1 : 0;
      return lOfPin >= mCount ? qvp::com::S_FALSE : qvp::com::S_OK;
    };
    mSink.mEndOfStream = [this](int aPin, HRESULT aResult) {
      std::lock_guard<std::mutex> lLock(mLock);
      mEnds.emplace_back(aPin, aResult);
    };
  }
  dsbase::SampleSink* Sink() { return &mSink; }
  // Runs the filter until every connected pin has ended its stream, then stops it.
  void RunToEnd(CorvelSourceFilter& aFilter) {
    mSamples.clear();
    mEnds.clear();
    ASSERT_EQ(qvp::com::S_OK, aFilter.Run(&mSink));
    aFilter.WaitForPins();
    aFilter.Stop();
  }
  std::vector<SampleRecord> mSamples;
  std::vector<std::pair<int, HRESULT>> mEnds;

 private:
  int mCount;
  std::mutex mLock;
  dsbase::SampleSink mSink;
};

}  // namespace dshowtest
