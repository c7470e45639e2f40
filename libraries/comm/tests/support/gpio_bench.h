// A device connected in access mode 1 to a simulated device on one loopback address, for the tests of
// the GPIO control bits and their page: the commands that reach the device's register 100, and a
// command link that keeps the flags of every exchange. Header only: the device's tests and those of its
// dialogs both use it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "links/CmdLinkUDP.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvConfig.h"
#include "qv_test.h"
#include "QvDevice.h"
#include "device/QvDeviceInternal.h"
#include "QvErrorInfo.h"
#include "QvSimulatedDevice.h"

namespace qvtest {


// Sends every command to the device itself and keeps the flags each exchange was asked with: a
// broadcast of a test must not leave the loopback interface.
class FlagRecordingLink : public CmdLinkUDP {
 public:
  using CmdLinkUDP::CmdLinkUDP;
  uint32_t SendCommandAndWaitAnswer(const uint8_t* aCmd, uint32_t aCmdSize, uint8_t* aAnswer,
                                    uint32_t aAnswerSize, uint32_t aFlags) override {
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mFlags.push_back(aFlags);
    }
    return CmdLinkUDP::SendCommandAndWaitAnswer(aCmd, aCmdSize, aAnswer, aAnswerSize,
                                                aFlags & ~FLAG_BROADCAST);
  }
  std::vector<uint32_t> TakeFlags() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return std::exchange(mFlags, {});
  }

 private:
  std::mutex mMutex;
  std::vector<uint32_t> mFlags;
};

class GPIOBench {
 public:
  // Connects with aFlags to a device of Module ID aModule on aAddress.
  GPIOBench(const char* aAddress, uint8_t aModule = 4, uint32_t aFlags = 0) : mAddress(aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = aModule;
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    EXPECT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    mSimulated->GetEngine().SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize,
                                                      unsigned short aDstPort, uint32_t, unsigned short) {
      if (aDstPort == DEVICE_PORT_COMMAND && aSize >= HDR_SIZE && GetLE32(aData + 6) == 100) {
        std::lock_guard<std::mutex> lLock(mMutex);
        mRegisterCommands.push_back(aData[0]);
      }
      return false;
    });
    EXPECT_EQ(QV_RESULT_OK, mConfig.AddDevice());
    EXPECT_EQ(QV_RESULT_OK, mConfig.SetParameter(QvString("IP Address"), QvString(Bracketed().c_str())));
    EXPECT_EQ(QV_RESULT_OK, mConfig.SetParameter(QvString("Access Mode"), uint32_t(1)));
    mConnected = mDevice.Connect(mConfig, aFlags) == QV_RESULT_OK;
    EXPECT_TRUE(mConnected) << LastMessage(mDevice);
  }
  ~GPIOBench() {
    if (mLink) mDevice.GetInternal()->mCmdLink = mOriginalLink;
    mDevice.Disconnect();
    StopDevice();
  }

  // From now on the device's commands go through a flag-recording link, until the bench goes. Not for
  // tests that fail commands: a failure tears the link down.
  FlagRecordingLink& RecordFlags() {
    QvDeviceInternal& lInternal = *mDevice.GetInternal();
    mLink = std::make_unique<FlagRecordingLink>(mDevice);
    mLink->Connect(QvAdapterID(), Bracketed().c_str());
    mLink->SetTimeout();
    mOriginalLink = lInternal.mCmdLink;
    lInternal.mCmdLink = mLink.get();
    return *mLink;
  }

  void StopDevice() {
    if (!mSimulated) return;
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    mSimulated.reset();
  }

  uint32_t Register() {
    uint32_t lValue = 0;
    mSimulated->GetEngine().ReadRegister(100, &lValue);
    return lValue;
  }
  void SetRegister(uint32_t aValue) { mSimulated->GetEngine().WriteRegister(100, aValue); }
  // The opcodes of the commands for register 100 so far, which are then forgotten.
  std::vector<uint8_t> TakeCommands() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return std::exchange(mRegisterCommands, {});
  }

  std::string Bracketed() const { return "[" + mAddress + "]"; }

  std::string mAddress;
  std::unique_ptr<QvSimulatedDevice> mSimulated;
  QvConfig mConfig;
  QvDevice mDevice;
  bool mConnected = false;

 private:
  std::mutex mMutex;
  std::vector<uint8_t> mRegisterCommands;
  std::unique_ptr<FlagRecordingLink> mLink;
  CmdLink* mOriginalLink = nullptr;
};

}  // namespace qvtest
