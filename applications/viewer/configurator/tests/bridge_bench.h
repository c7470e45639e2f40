// The bridge's test bench: the family's bench (a simulated device with a fake camera of the family on
// its serial port, on a test clock), here with two image channels and a grabber of both, and the test
// itself as the configurator's host: it records what the bridge asks of the display, and keeps the
// buffers, the changed mark and the profile.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CameraLinkGigE.h"
#include "ConfiguratorHost.h"
#include "QvCameraInterface.h"
#include "QvCameraLimits.h"
#include "QvCameraRegistry.h"
#include "QvChannel.h"
#include "QvDevice.h"
#include "QvImageBuffer.h"
#include "QvRGBFilter.h"
#include "orvex_bench.h"

namespace bridgetest {

inline QvChannel Channel(uint32_t aIndex) { return QvChannel(aIndex, QvString("")); }

// A camera outside the family whose values and failures the test sets, for what the family's camera
// cannot be made to do (a pixel type with high bits, a read that fails, a write refused halfway). It
// logs every write and update: "Size X=100", "update".
class ScriptedCamera : public QvCameraInterface {
 public:
  explicit ScriptedCamera(QvGrabber* aGrabber) : QvCameraInterface(aGrabber, QvCameraLimits()) {}

  using QvCameraInterface::GetParameter;
  using QvCameraInterface::HasParameter;
  using QvCameraInterface::SetParameter;

  // What the script gives a value or a failure is what the camera declared.
  bool HasParameter(const QvString& aName) const override {
    const std::string lName = aName.c_str();
    return mValues.count(lName) != 0 || mFailures.count("get " + lName) != 0 ||
           mFailures.count("set " + lName) != 0;
  }

  QvResult GetParameter(uint32_t aID, int64_t& aValue) const override { return Read(Name(aID), aValue); }
  QvResult GetParameter(uint32_t aID, uint32_t& aValue) const override { return Read(Name(aID), aValue); }
  QvResult GetParameter(uint32_t aID, uint8_t& aValue) const override { return Read(Name(aID), aValue); }
  QvResult GetParameter(uint32_t aID, QvString& aValue) const override {
    if (Failure("get " + Name(aID)) != QV_RESULT_OK) return Failure("get " + Name(aID));
    aValue = QvString(mModel.c_str());
    return QV_RESULT_OK;
  }
  QvResult GetParameter(const QvString& aName, uint32_t& aValue) const override {
    return Read(aName.c_str(), aValue);
  }
  QvResult GetParameter(const QvString& aName, int64_t& aValue) const override {
    return Read(aName.c_str(), aValue);
  }
  QvResult GetParameter(const QvString& aName, float& aValue) const override {
    return Read(aName.c_str(), aValue);
  }
  QvResult SetParameter(uint32_t aID, uint32_t aValue, bool) override { return Write(Name(aID), aValue); }
  QvResult SetParameter(uint32_t aID, int32_t aValue, bool) override { return Write(Name(aID), aValue); }
  QvResult SetParameter(const QvString& aName, uint32_t aValue, bool) override {
    return Write(aName.c_str(), aValue);
  }
  QvResult SetParameter(const QvString& aName, int32_t aValue, bool) override {
    return Write(aName.c_str(), aValue);
  }
  QvResult SetParameter(const QvString& aName, bool aValue, bool) override {
    return Write(aName.c_str(), aValue);
  }
  QvResult SetParameter(const QvString& aName, float aValue, bool) override {
    const QvResult lResult = Failure("set " + std::string(aName.c_str()));
    if (lResult == QV_RESULT_OK) mLog.push_back(std::string(aName.c_str()) + "=" + std::to_string(aValue));
    return lResult;
  }
  QvResult UpdateToCamera(bool) const override {
    mLog.push_back("update");
    return Failure("update");
  }
  // Buffers of the scripted geometry, 8-bit grey.
  QvResult SetupBuffer(QvImageBuffer& aBuffer) const override {
    uint32_t lWidth = 1, lHeight = 1;
    Read("Size X", lWidth);
    Read("Size Y", lHeight);
    return aBuffer.SetCapacity(lWidth, lHeight, GRAYSCALE_8);
  }
  QvResult ResetCamera() override {
    mLog.push_back("reset");
    return Failure("reset");
  }

  std::map<std::string, int64_t> mValues;
  std::map<std::string, QvResult> mFailures;  // "get NAME", "set NAME", "update", "reset"
  std::string mModel = "KVR-HT26--G";
  mutable std::vector<std::string> mLog;

 private:
  static std::string Name(uint32_t aID) {
    static const std::map<uint32_t, std::string> kNames = {
        {0, "Size X"},      {1, "Size Y"},        {2, "Offset X"},     {3, "Offset Y"},
        {10, "Pixel Type"}, {11, "Tap Quantity"}, {21, "Camera Model"}};
    auto lFound = kNames.find(aID);
    return lFound != kNames.end() ? lFound->second : "parameter " + std::to_string(aID);
  }
  QvResult Failure(const std::string& aKey) const {
    auto lFound = mFailures.find(aKey);
    return lFound != mFailures.end() ? lFound->second : QV_RESULT_OK;
  }
  template <class Value>
  QvResult Read(const std::string& aName, Value& aValue) const {
    if (Failure("get " + aName) != QV_RESULT_OK) return Failure("get " + aName);
    auto lFound = mValues.find(aName);
    if (lFound == mValues.end()) return QV_RESULT_NOT_FOUND;
    aValue = Value(lFound->second);
    return QV_RESULT_OK;
  }
  template <class Value>
  QvResult Write(const std::string& aName, Value aValue) {
    const QvResult lResult = Failure("set " + aName);
    if (lResult != QV_RESULT_OK) return lResult;
    mValues[aName] = int64_t(aValue);
    mLog.push_back(aName + "=" + std::to_string(int64_t(aValue)));
    return QV_RESULT_OK;
  }
};

// The test as the configurator's host: it records what the bridge asks of the display (each call
// saying whether the channel's grabbing ran at that moment), and keeps the buffers, the changed mark
// and the profile.
class RecordingHost : public ConfiguratorHost {
 public:
  RecordingHost() { ConfiguratorHost::Install(this); }
  ~RecordingHost() override { ConfiguratorHost::Install(nullptr); }

  QvCameraInterface* GetCamera() const override { return mHostCamera; }
  QvGrabber& GetHostGrabber() const override { return *mHostGrabber; }
  bool IsDisplaying(unsigned short aSub) const override { return mDisplaying.count(aSub) != 0; }
  QvResult StopDisplaying(unsigned short aSub) override {
    mDisplaying.erase(aSub);
    mCalls.push_back("stop " + std::to_string(aSub) + Grabbing(aSub));
    return QV_RESULT_OK;
  }
  QvResult StartDisplaying(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags) override {
    mDisplaying.insert(aSub);
    const bool lOwnBuffer = &aBuffer == &GetImageBuffer(Channel(aSub));
    mCalls.push_back("start " + std::to_string(aSub) + Grabbing(aSub) + " flags " + std::to_string(aFlags) +
                     (lOwnBuffer ? "" : " foreign buffer"));
    return QV_RESULT_OK;
  }
  QvResult SetRGBFilter(unsigned short aSub, const QvRGBFilter& aFilter) override {
    mCalls.push_back("filter " + std::to_string(aSub) + (&aFilter == &mFilter ? "" : " foreign"));
    return QV_RESULT_OK;
  }
  QvImageBuffer& GetImageBuffer(const QvChannel& aChannel) override {
    std::unique_ptr<QvImageBuffer>& lBuffer = mBuffers[aChannel.GetID()];
    if (!lBuffer) lBuffer = std::make_unique<QvImageBuffer>(1, 1, GRAYSCALE_8);
    return *lBuffer;
  }
  QvRGBFilter* GetRGBFilter() const override { return mHasFilter ? &mFilter : nullptr; }
  uint32_t GetDisplayFlags() const override { return mDisplayFlags; }
  void SetConfigurationChanged(bool aChanged) override { mChanged = aChanged; }
  bool IsConfigurationChanged() const override { return mChanged; }
  uint32_t GetProfileInteger(const char* aSection, const char* aEntry, int aDefault) const override {
    auto lFound = mProfile.find(std::string(aSection) + "/" + aEntry);
    return uint32_t(lFound != mProfile.end() ? lFound->second : aDefault);
  }
  bool WriteProfileInteger(const char* aSection, const char* aEntry, int aValue) override {
    mProfile[std::string(aSection) + "/" + aEntry] = aValue;
    return true;
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return nullptr; }

  std::string Grabbing(uint32_t aChannel) const {
    return mHostGrabber->IsGrabbing(Channel(aChannel)) ? " grabbing" : " idle";
  }

  QvCameraInterface* mHostCamera = nullptr;
  QvGrabber* mHostGrabber = nullptr;
  std::set<unsigned short> mDisplaying;
  std::vector<std::string> mCalls;
  std::map<uint32_t, std::unique_ptr<QvImageBuffer>> mBuffers;
  mutable QvRGBFilter mFilter{8};
  bool mHasFilter = true;
  uint32_t mDisplayFlags = 0x40;
  bool mChanged = false;
  std::map<std::string, int> mProfile;
};

// The family's camera behind a two-channel device, on the family bench's test clock. Nothing grabs
// here: the grabbing thread's pauses would need the clock to run on its own.
class FamilyBridge : public orvextest::OrvexBench, public RecordingHost {
 protected:
  FamilyBridge() {
    mNetwork = "127.67.";
    mVersionMajor = 3;
    mVersionMinor = 0;
  }

  void SetUp() override {
    OrvexBench::SetUp();
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = orvextest::OwnAddress(mNetwork);
    lSettings.mIdentity.mModuleID = mModuleID;
    lSettings.mIdentity.mVersionMajor = mVersionMajor;
    lSettings.mIdentity.mVersionMinor = mVersionMinor;
    lSettings.mIdentity.mChannelCount = 2;
    lSettings.mRegisters = {{252, PORTS}, {240, FEATURES}};
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    ASSERT_EQ(QV_RESULT_OK, mPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &mCamera));
    ASSERT_EQ(QV_RESULT_OK, mPorts.Connect(&mSimulated->GetEngine()));
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lSettings.mAddress + "]").c_str());
    mConfig.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, true);  // "Data Sending Mode Master"
    mGrabber = std::make_unique<QvGrabber>(true, 0);
    ASSERT_EQ(QV_RESULT_OK, mGrabber->Connect(mConfig, 0)) << orvextest::ErrorText(*mGrabber);
    ASSERT_EQ(2, mGrabber->GetDevice().GetChannelCount());
    mHostGrabber = mGrabber.get();
  }
  void TearDown() override {
    mHostCamera = nullptr;
    mMade.reset();
    OrvexBench::TearDown();
  }

  // The family's camera of that name, made through the registry as the application makes it, and
  // made the host's camera; the fake camera answers with that model, and the exchanges of the
  // construction are forgotten.
  QvCameraInterface& CreateCamera(const char* aName = "KVR-HT26W-G") {
    mHostCamera = nullptr;
    mMade.reset();
    mCamera.SetText("gmn", aName);
    QvCameraRegistry lRegistry;
    QvCameraInterface* lMade = nullptr;
    EXPECT_EQ(QV_RESULT_OK, lRegistry.CreateCamera(QvString(aName), &lMade, mGrabber.get()))
        << orvextest::ErrorText(lRegistry);
    mMade.reset(lMade);
    mHostCamera = lMade;
    mCamera.TakeCommands();
    return *lMade;
  }

  std::unique_ptr<QvCameraInterface> mMade;
  CameraLinkGigE mLink;
};

// A scripted camera behind a two-channel device that sends images, on the system's clock, with
// channel 0 displayed and, unless mGrab is false at set-up, grabbing into its buffer; channel 1 idle.
class GrabbingBridge : public testing::Test, public RecordingHost {
 protected:
  void SetUp() override {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = orvextest::OwnAddress("127.67.");
    lSettings.mIdentity.mVersionMajor = 3;
    lSettings.mIdentity.mChannelCount = 2;
    lSettings.mImages = true;
    lSettings.mImage.mWidth = 64;
    lSettings.mImage.mHeight = 48;
    lSettings.mImage.mFramesPerSecond = 20;
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    QvConfig lConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lSettings.mAddress + "]").c_str());
    mGrabber = std::make_unique<QvGrabber>(true, 0);
    ASSERT_EQ(QV_RESULT_OK, mGrabber->Connect(lConfig, 0)) << orvextest::ErrorText(*mGrabber);
    ASSERT_EQ(2, mGrabber->GetDevice().GetChannelCount());
    mHostGrabber = mGrabber.get();
    mScripted = std::make_unique<ScriptedCamera>(mGrabber.get());
    mHostCamera = mScripted.get();
    QvImageBuffer& lBuffer = GetImageBuffer(Channel(0));
    ASSERT_EQ(QV_RESULT_OK, lBuffer.SetCapacity(64, 48, GRAYSCALE_8));
    if (mGrab) {
      ASSERT_EQ(QV_RESULT_OK, mGrabber->StartGrabbing(Channel(0), lBuffer, 0));
    }
    mDisplaying.insert(0);
  }
  void TearDown() override {
    mHostCamera = nullptr;
    if (mGrabber) {
      for (uint32_t i = 0; i < 2; ++i)
        if (mGrabber->IsGrabbing(Channel(i))) mGrabber->StopGrabbing(Channel(i));
    }
    mScripted.reset();
    if (mGrabber && mGrabber->IsConnected()) mGrabber->Disconnect();
    mGrabber.reset();
    mSimulated.reset();
  }

  std::unique_ptr<QvSimulatedDevice> mSimulated;
  std::unique_ptr<QvGrabber> mGrabber;
  std::unique_ptr<ScriptedCamera> mScripted;
  CameraLinkGigE mLink;
  bool mGrab = true;
};

}  // namespace bridgetest
