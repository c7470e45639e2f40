// Device ports against the simulated device: a serial port that the device's hook loops back, its
// configuration register, and the receive queue every port shares.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>
#include <mutex>
#include <optional>
#include <string>

#include "DevicePortBus.h"
#include "DevicePortI2C.h"
#include "DevicePortSerial.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceInternal.h"
#include "QvSimulatedDevice.h"
#include "qv_test.h"

namespace dp = device_parameter;

namespace {

QvErrorInfo ErrorOf(const QvErrorInterface& aObject) {
  QvErrorInfo lError;
  aObject.GetErrorInfo(&lError);
  return lError;
}

// The simulated device with two serial ports announced in the capability register. Serial port 0
// loops back: a byte written to its data register is read back from it once the transmitter has been
// seen idle. The first read after a write is that idle check; the bytes come on the reads after it.
// With aInterrupts, the byte and the transmit-done event come back as interrupts instead.
class PortBench {
 public:
  // aCapabilities: register 252, two serial ports, one I2C port and the bus by default.
  explicit PortBench(const char* aAddress, bool aInterrupts = false, uint32_t aCapabilities = 0x80000142)
      : mInterrupts(aInterrupts) {
    mSimulated.emplace(aAddress);
    EXPECT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    mSimulated->GetEngine().WriteRegister(252, aCapabilities);
    mSimulated->GetEngine().SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize,
                                                      unsigned short aDstPort, uint32_t, unsigned short) {
      if (aDstPort == DEVICE_PORT_COMMAND && aSize >= HDR_SIZE) Serve(aData, aSize);
      return false;
    });
    mDevice.SetParameter(dp::IP_ADDRESS, (std::string("[") + aAddress + "]").c_str());
    mDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
  }
  ~PortBench() {
    mDevice.Disconnect();
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
  }

  QvDevice& Device() { return mDevice; }
  QvDeviceInternal& Internal() { return *mDevice.GetInternal(); }
  QvEngineUDP& Engine() { return mSimulated->GetEngine(); }
  // The values written to register aAddress, in order.
  std::vector<uint32_t> Written(uint32_t aAddress) {
    std::lock_guard<std::mutex> lLock(mMutex);
    return mWritten[aAddress];
  }
  // What reads of the I2C register see after a transfer is started.
  void SetI2CAnswer(uint32_t aValue) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mI2CAnswer = aValue;
  }

 private:
  // Runs before the engine answers: it sets the data register to what the read is to see.
  void Serve(const unsigned char* aData, uint32_t aSize) {
    const uint32_t lAddress = GetLE32(aData + 6);
    std::lock_guard<std::mutex> lLock(mMutex);
    if (aData[0] == OPCODE_WRITE_REGISTERS && aSize >= HDR_SIZE + 4) {
      mWritten[lAddress].push_back(GetLE32(aData + HDR_SIZE));
    }
    if (lAddress == 92 && aData[0] == OPCODE_READ_REGISTERS) Engine().WriteRegister(lAddress, mI2CAnswer);
    if (lAddress != DevicePortSerial::REGISTER_DATA_0) return;
    if (aData[0] == OPCODE_WRITE_REGISTERS && aSize >= HDR_SIZE + 4 && mInterrupts) {
      // Serial port 0's data (one byte in a 32-bit word), then its transmit-done.
      const unsigned char lWord[4] = {aData[HDR_SIZE], 0, 0, 0};
      Engine().SendInterrupt(0x00000003, lWord, 4);
    } else if (aData[0] == OPCODE_WRITE_REGISTERS && aSize >= HDR_SIZE + 4) {
      mPending.push_back(aData[HDR_SIZE]);
      mArmed = false;
    } else if (aData[0] == OPCODE_READ_REGISTERS) {
      uint32_t lValue = DevicePortSerial::DATA_TRANSMIT_IDLE;
      if (!mArmed) {
        mArmed = true;
        mLooped.insert(mLooped.end(), mPending.begin(), mPending.end());
        mPending.clear();
      } else if (!mLooped.empty()) {
        lValue |= DevicePortSerial::DATA_VALID | mLooped.front();
        mLooped.pop_front();
      }
      Engine().WriteRegister(lAddress, lValue);
    }
  }

  const bool mInterrupts;
  std::optional<QvSimulatedDevice> mSimulated;
  QvDevice mDevice;
  std::mutex mMutex;
  std::deque<uint8_t> mPending;
  std::deque<uint8_t> mLooped;
  bool mArmed = true;
  std::map<uint32_t, std::vector<uint32_t>> mWritten;
  uint32_t mI2CAnswer = 0;
};

}  // namespace

TEST(DevicePort, SerialPortsComeFromTheCapabilitiesAndTheirConfigurationRoundTrips) {
  PortBench lBench("127.20.0.1");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << ErrorOf(lDevice).mMessage;
  ASSERT_TRUE(lDevice.IsPortAvailable(QV_DEVICE_PORT_SERIAL_1));

  QvString lText;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lText)) << ErrorOf(lDevice).mMessage;
  EXPECT_STREQ("8N1-9600", lText.c_str());

  // Port 2: odd parity, two stop bits, code 6, in the high half; port 1's half untouched.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "8E1-19200"))
      << ErrorOf(lDevice).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_1, "8O2-115200"))
      << ErrorOf(lDevice).mMessage;
  uint32_t lValue = 0;
  lBench.Engine().ReadRegister(DevicePortSerial::REGISTER_CONFIG, &lValue);
  EXPECT_EQ((1u << 16 | 1u << 17 | 1u << 19 | 6u << 21) | (1u | 2u << 5), lValue);
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_1, lText));
  EXPECT_STREQ("8O2-115200", lText.c_str());

  // A factor alone keeps parity, stop bits and baud code.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "bf:12")) << ErrorOf(lDevice).mMessage;
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lText));
  EXPECT_STREQ("8E1-19200", lText.c_str());
  lBench.Engine().ReadRegister(DevicePortSerial::REGISTER_CONFIG, &lValue);
  EXPECT_EQ(12u, lValue >> 8 & 0xFF);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "8E1,BF:200"));
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lText));
  EXPECT_STREQ("8E1,BF:200", lText.c_str());

  // Refusals change neither the register nor the text.
  lBench.Engine().ReadRegister(DevicePortSerial::REGISTER_CONFIG, &lValue);
  const struct {
    const char* mText;
    const char* mMessage;
  } kRefused[] = {
      {"8E1-4800", "Invalid serial port speed"},
      {"8X1-9600", "Invalid parity!"},
      {"8E3-9600", "Invalid number of stop bits!"},
      {"8E1,bf:256", "Invalid baud rate factor value, must be between 0 and 255!"},
      {"8", "Invalid serial port configuration"},
      {"8E1-9600,bf:1                                                                     ",
       "Invalid serial port configuration"},
  };
  for (const auto& lCase : kRefused) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, lCase.mText))
        << lCase.mText;
    EXPECT_EQ(std::string(lCase.mMessage), std::string(ErrorOf(lDevice).mMessage)) << lCase.mText;
  }
  uint32_t lAfter = 0;
  lBench.Engine().ReadRegister(DevicePortSerial::REGISTER_CONFIG, &lAfter);
  EXPECT_EQ(lValue, lAfter);
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lText));
  EXPECT_STREQ("8E1,BF:200", lText.c_str());
}

TEST(DevicePort, PolledSerialPortGetsBackTheBytesItWrote) {
  PortBench lBench("127.20.0.2");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << ErrorOf(lDevice).mMessage;
  // Without an interrupt link the port polls its data register.
  lBench.Internal().SetPort(QV_DEVICE_PORT_SERIAL_0,
                            new DevicePortSerial(lDevice, QV_DEVICE_PORT_SERIAL_0, nullptr));

  const uint8_t kSent[] = {'O', 'K', 13, 'x'};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kSent, 4, 0))
      << ErrorOf(lDevice).mMessage;
  uint8_t lBuffer[10] = {};
  uint32_t lSize = 10;
  // Strict behaviour: stopped by the terminator, fewer bytes than asked is a time-out.
  lDevice.SetParameter(dp::RECEIVE_ANSWER_BEHAVIOUR, uint32_t(0));
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 50, 13));
  EXPECT_EQ("OK\r", std::string(reinterpret_cast<char*>(lBuffer), lSize));
  lDevice.SetParameter(dp::RECEIVE_ANSWER_BEHAVIOUR, uint32_t(1));
  lSize = 10;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 50, 0));
  EXPECT_EQ("x", std::string(reinterpret_cast<char*>(lBuffer), lSize));

  // Nothing more: the first byte times out.
  lSize = 10;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 20, 0));
  EXPECT_EQ(0u, lSize);
  EXPECT_STREQ("Timeout while waiting for data on serial port", ErrorOf(lDevice).mMessage);
}

TEST(DevicePort, InterruptDrivenSerialPortQueuesTheBytesItWrote) {
  PortBench lBench("127.20.0.3", true);
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << ErrorOf(lDevice).mMessage;
  ASSERT_TRUE(lDevice.IsPortUsingInterrupts(QV_DEVICE_PORT_SERIAL_0));
  QvEvent lData(true, false);
  DevicePort* lPort = lBench.Internal().FindPort(QV_DEVICE_PORT_SERIAL_0);
  ASSERT_NE(nullptr, lPort);
  lPort->SetDataEvent(&lData);

  const uint8_t kSent[] = {'a', 'b', 'c'};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kSent, 3, 0))
      << ErrorOf(lDevice).mMessage;
  EXPECT_EQ(QV_RESULT_OK, lData.WaitUntilSignaled(5000)) << "no data event";
  EXPECT_EQ(3u, lDevice.GetAnswerQueueSize(QV_DEVICE_PORT_SERIAL_0));
  uint8_t lBuffer[3] = {};
  uint32_t lSize = 3;
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 1000, 0));
  EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(lBuffer), lSize));

  // Reset empties the queue: the next receive waits for its time-out.
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kSent, 1, 0));
  EXPECT_EQ(QV_RESULT_OK, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_SERIAL_0));
  EXPECT_EQ(0u, lDevice.GetAnswerQueueSize(QV_DEVICE_PORT_SERIAL_0));
  lSize = 3;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 20, 0));
  EXPECT_EQ(0u, lSize);
  lPort->SetDataEvent(nullptr);
}

TEST(DevicePort, I2CAndBusTransfersWriteTheirRegisterWords) {
  PortBench lBench("127.20.0.4");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << ErrorOf(lDevice).mMessage;

  // I2C: a write of one byte, a read of two, a refused address that writes nothing.
  const uint8_t kByte = 0x12;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 0x50))
      << ErrorOf(lDevice).mMessage;
  lBench.SetI2CAnswer(0x00003456);
  uint8_t lRead[2] = {};
  uint32_t lSize = 2;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_I2C, lRead, lSize, 0x50, 0))
      << ErrorOf(lDevice).mMessage;
  EXPECT_EQ(0x56, lRead[0]);
  EXPECT_EQ(0x34, lRead[1]);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 128));
  EXPECT_STREQ("aInfo must be between 0 and 127", ErrorOf(lDevice).mMessage);
  EXPECT_EQ((std::vector<uint32_t>{0x80A00012u, 0xC0A10000u}), lBench.Written(DevicePortI2C::REGISTER_I2C));

  // A device that stays busy: the transfer and the reset give up with a time-out.
  lBench.SetI2CAnswer(DevicePortI2C::BUSY);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 0x50));
  EXPECT_STREQ("I2C Timeout", ErrorOf(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_I2C));
  lBench.SetI2CAnswer(DevicePortI2C::OVERFLOW);
  EXPECT_EQ(QV_RESULT_OVERFLOW, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 0x50));
  lBench.SetI2CAnswer(DevicePortI2C::ERROR);
  lSize = 1;
  EXPECT_EQ(QV_RESULT_UNEXPECTED_ERROR, lDevice.ReceiveAnswer(QV_DEVICE_PORT_I2C, lRead, lSize, 0x50, 0));

  // Bus: one word per byte; a receive reads the register per byte; reset writes 1 then 0 to bit 28.
  const uint8_t kBus[] = {0x41, 0x42};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_BUS_0, kBus, 2, 3)) << ErrorOf(lDevice).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_BUS_0));
  EXPECT_EQ((std::vector<uint32_t>{0x80000341u, 0x80000342u, 0x10000000u, 0u}),
            lBench.Written(DevicePortBus::REGISTER_BUS));
  lBench.Engine().WriteRegister(DevicePortBus::REGISTER_BUS, uint32_t(0x1234));
  lSize = 2;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_BUS_0, lRead, lSize, 3, 0));
  EXPECT_EQ(0x34, lRead[0]);
  EXPECT_EQ(0x34, lRead[1]);
}

TEST(DevicePort, InternalPortExchangesRawCommands) {
  PortBench lBench("127.20.0.5");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << ErrorOf(lDevice).mMessage;
  lBench.Engine().WriteRegister(200, uint32_t(0xCAFE0001));
  // Read one register at 200, request identifier 0x7777.
  const uint8_t kRead[HDR_SIZE] = {OPCODE_READ_REGISTERS, CMD_FLAGS, 0x77, 0x77, 4, 0, 200, 0, 0, 0};
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_INTERNAL)) << ErrorOf(lDevice).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_INTERNAL, kRead, HDR_SIZE, 0))
      << ErrorOf(lDevice).mMessage;
  uint8_t lAnswer[64] = {};
  uint32_t lSize = sizeof(lAnswer);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_INTERNAL, lAnswer, lSize, 2000, 0))
      << ErrorOf(lDevice).mMessage;
  ASSERT_EQ(HDR_SIZE + 4, lSize);
  EXPECT_EQ(0x7777, lAnswer[2] | lAnswer[3] << 8);
  EXPECT_EQ(0xCAFE0001u, GetLE32(lAnswer + HDR_SIZE));
}

TEST(DevicePort, ReceiveQueueKeepsOrderTimesOutAndFlushesToZero) {
  DevicePortQueue lQueue;
  uint8_t lByte = 0;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lQueue.Pop(lByte, 0));
  for (uint8_t lValue : {1, 2, 3}) lQueue.Push(lValue);
  EXPECT_EQ(3u, lQueue.Count());
  ASSERT_EQ(QV_RESULT_OK, lQueue.Pop(lByte, 0));
  EXPECT_EQ(1, lByte);
  lQueue.Flush();
  EXPECT_EQ(0u, lQueue.Count());
  EXPECT_EQ(QV_RESULT_TIMEOUT, lQueue.Pop(lByte, 0));
}
