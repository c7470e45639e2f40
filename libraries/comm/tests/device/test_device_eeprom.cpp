// QvDeviceEEPROM and the flash store against the simulated device, whose test hook keeps an EEPROM
// and a start-up configuration and answers opcodes 14 and 15 and actions 1 and 2 (the engine itself
// drops them).
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "links/CmdLink.h"
#include "device/DeviceFlash.h"
#include "DeviceParameterIDs.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceEEPROM.h"
#include "device/QvDeviceInternal.h"
#include "QvSimulatedDevice.h"
#include "qv_test.h"

namespace dp = device_parameter;

namespace {

// Bench joining a QvDevice to a simulated device on the same address. The hook picks EEPROM and
// static configuration commands out of the datagrams and answers them from the members below, so a
// test drives the library through Device() and then looks at what arrived.
class EEPROMBench {
 public:
  explicit EEPROMBench(const char* aAddress) {
    mSimulated.emplace(aAddress);
    EXPECT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    // True means the bench has answered the datagram itself; false passes it back to the engine.
    // The size check comes before the first look at the data, since the handlers read and copy a
    // whole header.
    mSimulated->GetEngine().SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize,
                                                      unsigned short aDstPort, uint32_t aSrcAddr,
                                                      unsigned short aSrcPort) {
      if (aDstPort != DEVICE_PORT_COMMAND || aSize < HDR_SIZE) return false;
      if (aData[0] == OPCODE_ACTION &&
          (aData[6] == ACTION_SET_STATIC_CONFIGURATION || aData[6] == ACTION_GET_STATIC_CONFIGURATION)) {
        ServeFlash(aData, aSize, aSrcAddr, aSrcPort);
        return true;
      }
      if (aData[0] != OPCODE_READ_EEPROM && aData[0] != OPCODE_WRITE_EEPROM) return false;
      Serve(aData, aSize, aSrcAddr, aSrcPort);
      return true;
    });
    // Capabilities: static configuration.
    mSimulated->GetEngine().WriteRegister(252, uint32_t(0x80100000));
    mDevice.SetParameter(dp::IP_ADDRESS, (std::string("[") + aAddress + "]").c_str());
    mDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
  }
  // The order matters: the device disconnects while its commands can still be answered, then the
  // hook is cleared. The hook uses the mutex, map and log, which are destroyed before mSimulated
  // because they are declared after it.
  ~EEPROMBench() {
    mDevice.Disconnect();
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
  }

  QvDevice& Device() { return mDevice; }
  // Returns a copy, so the caller can look through it without holding the lock. Static
  // configuration commands are not logged.
  std::vector<std::vector<uint8_t>> Commands() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mCommands;
  }
  // A device that answers every EEPROM command with its error bit set.
  void SetRefusing(bool aRefusing) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mRefusing = aRefusing;
  }
  uint8_t Byte(uint32_t aAddress) {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mMemory[aAddress];
  }

 private:
  void Serve(const unsigned char* aData, uint32_t aSize, uint32_t aSrcAddr, unsigned short aSrcPort) {
    std::lock_guard<std::mutex> lLock(mMutex);
    // Logged before the answer goes out and before mRefusing is looked at, so refused commands
    // count too.
    mCommands.emplace_back(aData, aData + aSize);
    // The address is in bytes 6 to 9, low byte first. The top byte is made unsigned before the
    // shift because 0x80 or more shifted by 24 does not fit a signed int.
    const uint32_t lAddress = uint32_t(aData[6] | aData[7] << 8 | aData[8] << 16 | uint32_t(aData[9]) << 24);
    uint8_t lAnswer[HDR_SIZE + 2] = {};
    memcpy(lAnswer, aData, HDR_SIZE);
    lAnswer[1] = mRefusing ? STATUS_ERROR : 0;
    uint32_t lSize = HDR_SIZE;
    if (mRefusing) {
      // A refused read still gets its two data bytes, left at zero.
      if (aData[0] == OPCODE_READ_EEPROM) lSize += 2;
    } else if (aData[0] == OPCODE_WRITE_EEPROM) {
      // The payload starts after the header: four bytes written to address 8 fill 8 to 11.
      for (uint32_t i = HDR_SIZE; i < aSize; ++i) mMemory[lAddress + i - HDR_SIZE] = aData[i];
    } else {
      // An address never written reads as 0, since the map creates the missing entry.
      lAnswer[10] = mMemory[lAddress];
      lAnswer[11] = mMemory[lAddress + 1];
      lSize += 2;
    }
    mSimulated->GetEngine().SendDatagram(lAnswer, lSize, aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
  }

  // The stored record answers a get; a set replaces it, and both are answered with the record.
  void ServeFlash(const unsigned char* aData, uint32_t aSize, uint32_t aSrcAddr, unsigned short aSrcPort) {
    std::lock_guard<std::mutex> lLock(mMutex);
    // A set shorter than the record changes nothing but is still answered.
    if (aData[6] == ACTION_SET_STATIC_CONFIGURATION && aSize >= sizeof(mFlash))
      memcpy(mFlash, aData, sizeof(mFlash));
    uint8_t lAnswer[sizeof(mFlash)];
    memcpy(lAnswer, mFlash, sizeof(lAnswer));
    // Must follow the copy of the record: the request's header replaces the one stored with the
    // last set, so the answer matches the command being served.
    memcpy(lAnswer, aData, HDR_SIZE);
    lAnswer[1] = 0;
    mSimulated->GetEngine().SendDatagram(lAnswer, sizeof(lAnswer), aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
  }

  uint8_t mFlash[64] = {};
  // Declared before mDevice and so destroyed after it.
  std::optional<QvSimulatedDevice> mSimulated;
  QvDevice mDevice;
  // Guards mFlash, mRefusing, mMemory and mCommands, shared by the hook and the test.
  std::mutex mMutex;
  bool mRefusing = false;
  std::map<uint32_t, uint8_t> mMemory;
  std::vector<std::vector<uint8_t>> mCommands;
};

}  // namespace

TEST(DeviceEEPROM, WordsWrittenAreReadBackAndBadWritesSendNothing) {
  EEPROMBench lBench("127.20.0.10");
  QvDevice& lDevice = lBench.Device();
  QvDeviceEEPROM lEEPROM(lDevice);
  // The remaining bytes are zero. The array is 130 long so that the oversized case below has real
  // data behind it.
  const uint8_t kData[130] = {0x34, 0x12, 0x78, 0x56};
  uint16_t lValue = 7;

  // Unconnected: refused before anything is sent.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEEPROM.Write(0, kData, 2));
  EXPECT_STREQ("Cannot write to EEPROM on an unconnected device!", qvtest::LastErrorInfo(lEEPROM).mMessage);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEEPROM.Read(0, lValue));
  EXPECT_EQ(7, lValue);

  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  // Each row breaks one rule and keeps the others, so the message shows which check refused it.
  const struct {
    uint32_t mAddress;
    const uint8_t* mData;
    uint32_t mSize;
    const char* mMessage;
  } kRefused[] = {
      {1, kData, 2, "Address must be a multiple of 2!"},
      {0, nullptr, 2, "Data must not be null!"},
      {0, kData, 3, "Data size must be between 2 and 128 and a multiple of 2"},
      {0, kData, 0, "Data size must be between 2 and 128 and a multiple of 2"},
      {0, kData, 130, "Data size must be between 2 and 128 and a multiple of 2"},
  };
  for (const auto& lCase : kRefused) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lEEPROM.Write(lCase.mAddress, lCase.mData, lCase.mSize));
    EXPECT_STREQ(lCase.mMessage, qvtest::LastErrorInfo(lEEPROM).mMessage);
  }
  // Covers the unconnected attempts above as well.
  EXPECT_TRUE(lBench.Commands().empty());

  ASSERT_EQ(QV_RESULT_OK, lEEPROM.Write(8, kData, 4)) << qvtest::LastErrorInfo(lEEPROM).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lEEPROM.Read(8, lValue)) << qvtest::LastErrorInfo(lEEPROM).mMessage;
  // Low byte first: 0x34 at address 8 and 0x12 at 9 give 0x1234.
  EXPECT_EQ(0x1234, lValue);
  ASSERT_EQ(QV_RESULT_OK, lEEPROM.Read(10, lValue));
  EXPECT_EQ(0x5678, lValue);
  // Reads pass an odd address on unchanged.
  ASSERT_EQ(QV_RESULT_OK, lEEPROM.Read(9, lValue));
  // Bytes 9 and 10 hold 0x12 and 0x78, hence 0x7812.
  EXPECT_EQ(0x7812, lValue);

  // The largest write is one command of 138 bytes.
  ASSERT_EQ(QV_RESULT_OK, lEEPROM.Write(0, kData, 128));
  const std::vector<uint8_t> lLast = lBench.Commands().back();
  EXPECT_EQ(138u, lLast.size());
  EXPECT_EQ(OPCODE_WRITE_EEPROM, lLast[0]);
  // The length field counts the payload without the 10 header bytes: 138 - 10 = 128.
  EXPECT_EQ(128, lLast[4] | lLast[5] << 8);

  // The device's refusal comes back as its own code; a refused read leaves the value as it was.
  lBench.SetRefusing(true);
  EXPECT_EQ(QV_RESULT_DEVICE_ERROR, lEEPROM.Write(8, kData, 2));
  EXPECT_STREQ("The device reported an error", qvtest::LastErrorInfo(lEEPROM).mMessage);
  // Set again because the reads above changed it. The refusal carries zero bytes, so a 7 that
  // survives shows they were not taken over.
  lValue = 7;
  EXPECT_EQ(QV_RESULT_DEVICE_ERROR, lEEPROM.Read(8, lValue));
  EXPECT_EQ(7, lValue);
}

// Saves by two routes, SaveConfiguration on the device and DeviceFlash directly, and checks both
// by asking the simulated device for its record.
TEST(DeviceFlash, StaticConfigurationIsStoredAndReadBackWithTheNameCutTo32) {
  EEPROMBench lBench("127.20.0.11");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_TRUE(lDevice.GetParameterBool(dp::SUPPORTS_STATIC_CONFIGURATION));
  const std::string k32 = "abcdefghijklmnopqrstuvwxyz012345";
  const uint8_t kIP[4] = {127, 20, 0, 11};
  auto lStored = [&](bool* aActive, uint8_t* aIP) {
    // Room for 32 characters and the terminator.
    char lName[33] = {};
    lDevice.GetInternal()->mCmdLink->GetStaticConfiguration(true, &aActive[0], true, &aActive[1], true,
                                                            &aActive[2], true, &aActive[3], aIP, lName);
    return std::string(lName);
  };

  // Through the device: its address and name parameters.
  const std::string lName = lDevice.GetParameterString(dp::DEVICE_NAME).c_str();
  // Alternating flags, so that two neighbours swapped on the way would show.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SaveConfiguration(true, false, true, false))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  bool lActive[4] = {};
  uint8_t lIP[4] = {};
  // substr leaves a name of up to 32 characters whole, so the check holds for either length.
  EXPECT_EQ(lName.substr(0, 32), lStored(lActive, lIP));
  EXPECT_TRUE(lActive[0]);
  EXPECT_FALSE(lActive[1]);
  EXPECT_TRUE(lActive[2]);
  EXPECT_FALSE(lActive[3]);
  // No address was passed to the save, so this one came from the device's parameters.
  EXPECT_EQ(0, memcmp(kIP, lIP, 4));

  // A name of 32 characters is kept whole, a longer one cut to 32; an inactive S0 still carries the
  // address given.
  DeviceFlash lFlash(lDevice);
  ASSERT_EQ(QV_RESULT_OK,
            lFlash.SaveStaticConfiguration(true, true, true, true, true, true, true, true, kIP, k32.c_str()));
  EXPECT_EQ(k32, lStored(lActive, lIP));
  // Differs from the address already stored, so finding it proves that the second save replaced
  // the record; the cut name alone would look the same as before.
  const uint8_t kOther[4] = {10, 1, 2, 3};
  // The second flag is the one that changes from the save above, and it comes back as lActive[0].
  // The name has 36 characters, of which the last four are lost.
  ASSERT_EQ(QV_RESULT_OK, lFlash.SaveStaticConfiguration(true, false, true, true, true, true, true, true,
                                                         kOther, (k32 + "6789").c_str()));
  EXPECT_EQ(k32, lStored(lActive, lIP));
  EXPECT_FALSE(lActive[0]);
  EXPECT_EQ(0, memcmp(kOther, lIP, 4));
}
