// The family's test bench: a grabber connected to a simulated device whose serial port 0 leads to a
// FakeOrvexCamera, on a test clock. The camera's pauses move the clock by their length; a wait for a
// byte that cannot come (the port's queue is empty and every answer is queued before its transmit-done)
// has the clock moved until it ends, so that no test waits for real time.
#pragma once

#include <gtest/gtest.h>
#include <qvp/clock.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DurnexOrvex.h"
#include "FakeOrvexCamera.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvEnginePorts.h"
#include "QvGrabber.h"
#include "QvSimulatedDevice.h"
#include "qv_address.h"
#include "temp_folder.h"

extern char** environ;

namespace orvextest {

// Benches of other programs built on this one take their addresses by this name.
using qvtest::OwnAddress;

inline std::string ErrorText(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo;
  aObject.GetErrorInfo(&lInfo);
  return std::string(lInfo.mMessage) + " (" + std::to_string(lInfo.mResult) + ")";
}

// Switches the process to a German locale (decimal comma). A machine without one installed gets one
// compiled into a temporary folder from the system's locale sources, found through LOCPATH.
inline bool UseGermanLocale(const qvtest::TempFolder& aFolder) {
  if (setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
  const std::string lTarget = aFolder.File("de_DE.UTF-8");
  char* const lArguments[] = {const_cast<char*>("localedef"),
                              const_cast<char*>("-i"),
                              const_cast<char*>("de_DE"),
                              const_cast<char*>("-f"),
                              const_cast<char*>("UTF-8"),
                              const_cast<char*>(lTarget.c_str()),
                              nullptr};
  pid_t lChild = 0;
  if (posix_spawnp(&lChild, "localedef", nullptr, nullptr, lArguments, environ) != 0) return false;
  int lStatus = 0;
  if (waitpid(lChild, &lStatus, 0) != lChild || !WIFEXITED(lStatus) || WEXITSTATUS(lStatus) != 0)
    return false;
  setenv("LOCPATH", aFolder.Path().c_str(), 1);
  return setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Moves the test clock while armed: a wait that nothing can end but time.
class ClockPump {
 public:
  explicit ClockPump(qvp::TestClock& aClock) : mClock(aClock), mThread([this] { Run(); }) {}
  ~ClockPump() {
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mStop = true;
    }
    mChanged.notify_all();
    mThread.join();
  }
  void Arm(bool aArmed) {
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mArmed = aArmed;
    }
    mChanged.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lLock(mMutex);
    while (!mStop) {
      mChanged.wait(lLock, [this] { return mArmed || mStop; });
      while (mArmed && !mStop) {
        lLock.unlock();
        mClock.AdvanceMs(100);
        std::this_thread::yield();
        lLock.lock();
      }
    }
  }
  qvp::TestClock& mClock;
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mArmed = false;
  bool mStop = false;
  std::thread mThread;
};

class OrvexBench : public testing::Test {
 protected:
  static constexpr uint32_t PORTS = 0x80000142;     // register 252: two serial ports, I2C and the bus
  static constexpr uint32_t FEATURES = 0x80001104;  // register 240

  void SetUp() override {
    DurnexOrvexFamily::Get().Reset();
    sBench = this;
    DurnexOrvexTestHooks lHooks;
    lHooks.mPause = &OrvexBench::OnPause;
    lHooks.mBeforeRead = &OrvexBench::OnBeforeRead;
    lHooks.mAfterRead = &OrvexBench::OnAfterRead;
    SetDurnexOrvexTestHooks(lHooks);
  }
  void TearDown() override {
    mCameras.clear();
    if (mGrabber && mGrabber->IsConnected()) mGrabber->Disconnect();
    mGrabber.reset();
    if (mSimulated) mPorts.Disconnect();
    mSimulated.reset();
    SetDurnexOrvexTestHooks({});
    sBench = nullptr;
    DurnexOrvexFamily::Get().Reset();
  }

  // The device and a grabber connected to it; aSlave: a multicast slave of a device in sending mode 1.
  void Connect(bool aSlave = false) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = qvtest::OwnAddress(mNetwork);
    lSettings.mIdentity.mModuleID = mModuleID;
    lSettings.mIdentity.mVersionMajor = mVersionMajor;
    lSettings.mIdentity.mVersionMinor = mVersionMinor;
    lSettings.mRegisters = {{252, PORTS}};
    if (mFeatures != 0) lSettings.mRegisters.emplace_back(240, mFeatures);
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    ASSERT_EQ(QV_RESULT_OK, mPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &mCamera));
    ASSERT_EQ(QV_RESULT_OK, mPorts.Connect(&mSimulated->GetEngine()));
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + lSettings.mAddress + "]").c_str());
    mConfig.SetParameter(ENTRY_DATA_SENDING_MODE_MASTER, true);  // "Data Sending Mode Master"
    mGrabber = std::make_unique<QvGrabber>(false, 0);
    if (aSlave) {
      // A slave cannot connect without a multicast group, which the tests keep off the machine's
      // network: the grabber's device stays unconnected, set as a multicast slave.
      ASSERT_EQ(QV_RESULT_OK,
                mGrabber->GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE, uint32_t(1)));
      ASSERT_EQ(QV_RESULT_OK,
                mGrabber->GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
      ASSERT_TRUE(mGrabber->IsMulticastSlave());
      return;
    }
    ASSERT_EQ(QV_RESULT_OK, mGrabber->Connect(mConfig, 0)) << ErrorText(*mGrabber);
    ASSERT_FALSE(mGrabber->IsMulticastSlave());
  }
  // A model made on the bench's grabber; the camera's commands of its construction are forgotten.
  template <class Model>
  Model& Make() {
    auto lCamera = std::make_unique<Model>(mGrabber.get());
    Model& lModel = *lCamera;
    mCameras.push_back(std::move(lCamera));
    return lModel;
  }
  std::vector<uint32_t> TakePauses() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return std::exchange(mPauses, {});
  }
  // Each byte read while bytes are queued moves the clock by this much (a camera at 9600 baud).
  void SetByteTime(uint32_t aMs) { mByteTimeMs = aMs; }

  // The device a test file connects to: its loopback network, Module ID and register 240 (0: none).
  std::string mNetwork = "127.52.";
  uint8_t mModuleID = 6;
  // Its firmware version: from 3.63 on the pulse generators keep a 16-bit granularity.
  uint8_t mVersionMajor = 2, mVersionMinor = 1;
  uint32_t mFeatures = FEATURES;
  qvp::TestClock mClock;
  qvp::ScopedClock mScoped{mClock};
  ClockPump mPump{mClock};
  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mProfile{"XDG_CONFIG_HOME", mFolder.Path().c_str()};
  FakeOrvexCamera mCamera;
  QvEnginePorts mPorts;
  std::unique_ptr<QvSimulatedDevice> mSimulated;
  QvConfig mConfig;
  std::unique_ptr<QvGrabber> mGrabber;
  std::vector<std::unique_ptr<DurnexOrvex>> mCameras;

 private:
  static void OnPause(uint32_t aMs) {
    {
      std::lock_guard<std::mutex> lLock(sBench->mMutex);
      sBench->mPauses.push_back(aMs);
    }
    sBench->mClock.AdvanceMs(aMs);
  }
  static void OnBeforeRead(QvDevice& aDevice, uint32_t aSize) {
    if (aDevice.GetAnswerQueueSize(DurnexOrvex::SERIAL_PORT) < aSize) {
      sBench->mPump.Arm(true);
    } else if (sBench->mByteTimeMs != 0) {
      sBench->mClock.AdvanceMs(sBench->mByteTimeMs);
    }
  }
  static void OnAfterRead(QvDevice&) { sBench->mPump.Arm(false); }

  static inline OrvexBench* sBench = nullptr;
  std::mutex mMutex;
  std::vector<uint32_t> mPauses;
  std::atomic<uint32_t> mByteTimeMs{0};
};

}  // namespace orvextest
