// The grabber's peer in the tests: a simulated device with a chosen identity (module, firmware,
// channels) that records the commands reaching it and serves the register windows of channels 1 to 3
// (address | channel << 16, beyond the engine's 32 KB) through its raw-datagram hook, so that every
// channel's registers have a peer; and a configuration that selects it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvConfig.h"
#include "QvSimulatedDevice.h"
#include "qv_test.h"

namespace grabbertest {

struct Identity {
  uint8_t mModule = 2;
  uint8_t mMajor = 4;
  uint8_t mMinor = 0;
  uint32_t mChannels = 1;
  // Images of IMAGE_WIDTH x IMAGE_HEIGHT 8-bit pixels, one per grab control; else the device stays
  // silent on its data port.
  bool mImages = false;
  uint32_t mFramesPerSecond = 0;  // 0: as fast as the device's sender takes them
  unsigned short mExtraPort = 0;  // a data port served through the raw-datagram hook only
  // Faults of the image stream, as the simulated device injects them; drawn from a seeded generator,
  // so a run loses the same packets each time.
  QvPacketFaults mFaults = {};
  uint8_t mSubModule = 0;
  // Modules 8 and 10: channel 0's settings register announces black-and-white progressive mode.
  bool mProgressive = false;
};

constexpr uint32_t IMAGE_WIDTH = 64, IMAGE_HEIGHT = 32;

struct Command {
  uint8_t mOpcode;
  uint32_t mAddress;
  std::vector<uint32_t> mValues;  // the values of a register write
};

class GrabberBench {
 public:
  // Registers from this address on are the bench's own.
  static constexpr uint32_t WINDOW_START = 0x8000;

  GrabberBench(const std::string& aAddress, Identity aIdentity = {})
      : mAddress(aAddress), mIdentity(aIdentity) {
    Start();
    mConfig.AddDevice();
    mConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    mConfig.SetParameter(ENTRY_IP_ADDRESS, ("[" + mAddress + "]").c_str());
  }
  ~GrabberBench() { Stop(); }

  // A fresh device: the engine's registers and the windows start at zero again.
  void Start() {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = mAddress;
    lSettings.mIdentity.mModuleID = mIdentity.mModule;
    lSettings.mIdentity.mVersionMajor = mIdentity.mMajor;
    lSettings.mIdentity.mVersionMinor = mIdentity.mMinor;
    lSettings.mIdentity.mChannelCount = mIdentity.mChannels;
    lSettings.mImages = mIdentity.mImages;
    lSettings.mImage.mWidth = IMAGE_WIDTH;
    lSettings.mImage.mHeight = IMAGE_HEIGHT;
    lSettings.mImage.mFramesPerSecond = mIdentity.mFramesPerSecond;
    lSettings.mFaults = mIdentity.mFaults;
    lSettings.mIdentity.mSubModuleID = mIdentity.mSubModule;
    lSettings.mProgressiveSupported = mIdentity.mProgressive;
    if (mIdentity.mExtraPort != 0) lSettings.mExtraPorts = {mIdentity.mExtraPort};
    {
      std::lock_guard<std::mutex> lLock(mMutex);
      mWindows.clear();
    }
    mSimulated.emplace(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    mSimulated->GetEngine().SetRawDatagramHook(
        [this](const unsigned char* aData, uint32_t aSize, unsigned short aDstPort, uint32_t aSrcAddr,
               unsigned short aSrcPort) { return See(aData, aSize, aDstPort, aSrcAddr, aSrcPort); });
  }
  void Stop() {
    if (!mSimulated) return;
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    mSimulated.reset();
  }

  QvConfig& Config() { return mConfig; }
  QvEngineUDP& Engine() { return mSimulated->GetEngine(); }
  // An image channel: its grab-control log, register and send switch.
  QvEngineGrabber& ImageChannel(uint32_t aChannel = 0) { return mSimulated->GetGrabber(aChannel); }
  QvPatternGenerator& Generator() { return mSimulated->GetGenerator(); }
  // The video decoders of modules 8 and 10.
  QvEngineVideoDecoders& Decoders() { return *mSimulated->GetVideoDecoders(); }
  // Register commands this answers with the device's error status instead of the device: a write
  // (aValue the first value) or a read (aValue 0) of aAddress.
  using Refusal = std::function<bool(uint8_t aOpcode, uint32_t aAddress, uint32_t aValue)>;
  void Refuse(Refusal aRefusal) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mRefusal = std::move(aRefusal);
  }

  // The device's own registers: its register space, and the further channels' grab-control words
  // (register 28 | channel << 16); the bench keeps the windows beyond them.
  static bool DevicesOwn(uint32_t aAddress) {
    return aAddress < WINDOW_START || (aAddress & 0xFFFF) == REGISTER_GRAB_CONTROL;
  }

  void SetRegister(uint32_t aAddress, uint32_t aValue) {
    if (DevicesOwn(aAddress)) {
      Engine().WriteRegister(aAddress, aValue);
      return;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    mWindows[aAddress] = aValue;
  }
  uint32_t Register(uint32_t aAddress) {
    uint32_t lValue = 0;
    if (DevicesOwn(aAddress)) {
      Engine().ReadRegister(aAddress, &lValue);
      return lValue;
    }
    std::lock_guard<std::mutex> lLock(mMutex);
    return mWindows[aAddress];
  }

  std::vector<Command> Commands() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCommands;
  }
  // The register writes seen, in order, as (address, value).
  std::vector<std::pair<uint32_t, uint32_t>> Writes() {
    std::vector<std::pair<uint32_t, uint32_t>> lWrites;
    for (const Command& lCommand : Commands()) {
      if (lCommand.mOpcode != OPCODE_WRITE_REGISTERS) continue;
      for (size_t i = 0; i < lCommand.mValues.size(); ++i)
        lWrites.emplace_back(lCommand.mAddress + 4 * uint32_t(i), lCommand.mValues[i]);
    }
    return lWrites;
  }
  void Forget() {
    std::lock_guard<std::mutex> lLock(mMutex);
    mCommands.clear();
    mDatagrams.clear();
  }
  // Datagrams that reached a data port (20202 and up), with their port.
  std::vector<std::pair<unsigned short, std::vector<uint8_t>>> DataDatagrams() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mDatagrams;
  }

 private:
  bool See(const unsigned char* aData, uint32_t aSize, unsigned short aDstPort, uint32_t aSrcAddr,
           unsigned short aSrcPort) {
    std::lock_guard<std::mutex> lLock(mMutex);
    if (aDstPort >= DEVICE_PORT_DATA) {
      mDatagrams.emplace_back(aDstPort, std::vector<uint8_t>(aData, aData + aSize));
      return false;
    }
    if (aDstPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE) return false;
    Command lCommand{aData[0], GetLE32(aData + 6), {}};
    if (lCommand.mOpcode == OPCODE_WRITE_REGISTERS) {
      for (uint32_t i = HDR_SIZE; i + 4 <= aSize; i += 4) lCommand.mValues.push_back(GetLE32(aData + i));
    }
    mCommands.push_back(lCommand);
    if (mRefusal &&
        (lCommand.mOpcode == OPCODE_READ_REGISTERS || lCommand.mOpcode == OPCODE_WRITE_REGISTERS) &&
        mRefusal(lCommand.mOpcode, lCommand.mAddress, lCommand.mValues.empty() ? 0 : lCommand.mValues[0])) {
      unsigned char lError[HDR_SIZE] = {};
      memcpy(lError, aData, HDR_SIZE);
      lError[1] = STATUS_ERROR;
      Engine().SendDatagram(lError, HDR_SIZE, aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
      return true;
    }
    const bool lRegisters =
        lCommand.mOpcode == OPCODE_READ_REGISTERS || lCommand.mOpcode == OPCODE_WRITE_REGISTERS;
    if (!lRegisters || DevicesOwn(lCommand.mAddress)) return false;
    unsigned char lAnswer[HDR_SIZE + Hdr_Answer::DATA_MAX] = {};
    memcpy(lAnswer, aData, HDR_SIZE);
    lAnswer[1] = 0;
    uint32_t lSize = HDR_SIZE;
    if (lCommand.mOpcode == OPCODE_WRITE_REGISTERS) {
      for (size_t i = 0; i < lCommand.mValues.size(); ++i)
        mWindows[lCommand.mAddress + 4 * uint32_t(i)] = lCommand.mValues[i];
      PutLE16(lAnswer + 4, 0);
    } else {
      const uint32_t lCount = std::min<uint32_t>(GetLE16(aData + 4), Hdr_Answer::DATA_MAX) / 4;
      for (uint32_t i = 0; i < lCount; ++i)
        PutLE32(lAnswer + HDR_SIZE + 4 * i, mWindows[lCommand.mAddress + 4 * i]);
      lSize += 4 * lCount;
    }
    Engine().SendDatagram(lAnswer, lSize, aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
    return true;
  }

  std::string mAddress;
  Identity mIdentity;
  QvConfig mConfig;
  std::optional<QvSimulatedDevice> mSimulated;
  std::mutex mMutex;
  std::map<uint32_t, uint32_t> mWindows;
  std::vector<Command> mCommands;
  Refusal mRefusal;
  std::vector<std::pair<unsigned short, std::vector<uint8_t>>> mDatagrams;
};

}  // namespace grabbertest
