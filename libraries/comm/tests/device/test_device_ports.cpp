// Device ports against the simulated device: a serial port that the device's own ports loop back, its
// configuration register, the bulk interface with its bulk-send commands and transmit interrupts, the
// receive queue every port shares, a device that stops answering, and the worker thread's bridge
// between a pseudo-terminal and a looped-back serial port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qvp/profile.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceParameterIDs.h"
#include "device/DevicePortBulk.h"
#include "device/DevicePortBus.h"
#include "device/DevicePortI2C.h"
#include "device/DevicePortSerial.h"
#include "links/IntLink.h"
#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvDevice.h"
#include "QvDeviceCreator.h"
#include "device/QvDeviceInternal.h"
#include "QvDeviceRegisters.h"
#include "QvEnginePorts.h"
#include "QvSimulatedDevice.h"
#include "pseudo_terminal.h"
#include "qv_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

namespace dp = device_parameter;

namespace {

// Exchanges the device answers get the device's own time-outs (1000 ms, three tries), which a loaded
// host needs; those meant to go unanswered give up after two tries of 100 ms.
void AnswerPatiently(QvDevice& aDevice) {
  aDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(1000));
  aDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(3));
}
void GiveUpSoon(QvDevice& aDevice) {
  aDevice.SetParameter(dp::ANSWER_TIMEOUT, uint32_t(100));
  aDevice.SetParameter(dp::COMMAND_RETRY_COUNT, uint32_t(2));
}

// One bulk-send command as the device received it.
struct BulkPacket {
  uint8_t mFlags;
  uint16_t mRequestID;
  uint32_t mAddress;
  std::vector<uint8_t> mData;
};

// The simulated device with two serial ports announced in the capability register; its ports loop
// them back (a polled port reads the bytes after the transmitter's idle check, a port on the interrupt
// link gets them and the transmit-done event as interrupts).
// Bulk interface 0 takes bulk-send commands (which the engine itself drops): each is recorded and
// answered, its bytes come back as received data, and an interrupt asks for the next part (the
// water-level or the transmitter-empty event, as set) or, after the last part, tells the send is over.
class PortBench {
 public:
  // Bulk interface 0's transmit interrupts: water level (type 9) and transmitter empty (type 8); its
  // received data (type 5).
  static constexpr uint32_t INTERRUPT_WATER_LEVEL = 0x00001000;
  static constexpr uint32_t INTERRUPT_TRANSMITTER_EMPTY = 0x00000800;
  static constexpr uint32_t INTERRUPT_BULK_DATA = 0x00000100;

  // aCapabilities: register 252, two serial ports, one I2C port and the bus by default.
  explicit PortBench(const char* aAddress, uint32_t aCapabilities = 0x80000142) {
    mSimulated.emplace(aAddress);
    EXPECT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    EXPECT_EQ(QV_RESULT_OK, mPorts.Connect(&mSimulated->GetEngine()));
    mSimulated->GetEngine().WriteRegister(252, aCapabilities);
    mSimulated->GetEngine().SetRawDatagramHook([this](const unsigned char* aData, uint32_t aSize,
                                                      unsigned short aDstPort, uint32_t aSrcAddr,
                                                      unsigned short aSrcPort) {
      if (aDstPort != DEVICE_PORT_COMMAND) return false;
      if (aSize == sizeof(kProbe) && memcmp(aData, kProbe, sizeof(kProbe)) == 0) {
        ++mProbes;
        return true;
      }
      if (aSize < HDR_SIZE) return false;
      return Serve(aData, aSize, aSrcAddr, aSrcPort);
    });
    memset(&mCommandPort, 0, sizeof(mCommandPort));
    mCommandPort.sin_family = AF_INET;
    mCommandPort.sin_port = htons(DEVICE_PORT_COMMAND);
    inet_pton(AF_INET, aAddress, &mCommandPort.sin_addr);
    mDevice.SetParameter(dp::IP_ADDRESS, (std::string("[") + aAddress + "]").c_str());
    mDevice.SetParameter(dp::DEVICE_MODE, uint32_t(1));
  }
  ~PortBench() {
    mDevice.Disconnect();
    mSimulated->GetEngine().SetRawDatagramHook(nullptr);
    mPorts.Disconnect();
  }

  QvDevice& Device() { return mDevice; }
  QvDeviceInternal& Internal() { return *mDevice.GetInternal(); }
  QvEngineUDP& Engine() { return mSimulated->GetEngine(); }
  QvEnginePorts& Ports() { return mPorts; }
  // Serial port 0 polls its data register, as without an interrupt link, and the device is told to send
  // no interrupts: its port then keeps the received bytes for those reads. Connected with
  // FLAG_NO_INTERRUPT_REENABLE, nothing sends the mask again.
  void PollSerialPort0() {
    Internal().SetPort(QV_DEVICE_PORT_SERIAL_0,
                       new DevicePortSerial(mDevice, QV_DEVICE_PORT_SERIAL_0, nullptr));
    if (Internal().mIntLink != nullptr) Internal().mIntLink->DisableInterrupts();
  }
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
  // The interrupt that asks for the next part of a bulk send; 0 for none (an interface that stalls).
  void SetBulkPacing(uint32_t aInterrupt) {
    std::lock_guard<std::mutex> lLock(mMutex);
    mBulkPacing = aInterrupt;
  }
  // The bulk-send commands received since the last call.
  std::vector<BulkPacket> TakeBulkPackets() {
    std::lock_guard<std::mutex> lLock(mMutex);
    return std::move(mBulkPackets);
  }
  // A device that stops answering: every command is dropped unanswered. The device serves its
  // commands on a thread of its own, which a loaded host may leave behind: before the device answers
  // again, every command sent while it was silent has been dropped, so that none (a bulk send sent
  // again by a try that already gave up) is served late.
  void SetSilent(bool aSilent) {
    if (!aSilent) Sync();
    std::lock_guard<std::mutex> lLock(mMutex);
    mSilent = aSilent;
  }
  // Reads of register aAddress are dropped unanswered; 0 for none. As with silence, the reads sent
  // before are dropped before the others are answered again.
  void DropReadsOf(uint32_t aAddress) {
    if (aAddress == 0) Sync();
    std::lock_guard<std::mutex> lLock(mMutex);
    mDroppedRead = aAddress;
  }

 private:
  // Runs before the engine answers: it records writes and sets the I2C register to what the read is to
  // see. True for a command it has served itself (or dropped).
  bool Serve(const unsigned char* aData, uint32_t aSize, uint32_t aSrcAddr, unsigned short aSrcPort) {
    const uint32_t lAddress = GetLE32(aData + 6);
    std::lock_guard<std::mutex> lLock(mMutex);
    if (mSilent) return true;
    if (aData[0] == OPCODE_READ_REGISTERS && mDroppedRead != 0 && lAddress == mDroppedRead) return true;
    if (aData[0] == OPCODE_BULK_SEND) {
      ServeBulk(aData, aSize, aSrcAddr, aSrcPort);
      return true;
    }
    if (aData[0] == OPCODE_WRITE_REGISTERS && aSize >= HDR_SIZE + 4) {
      mWritten[lAddress].push_back(GetLE32(aData + HDR_SIZE));
    }
    if (lAddress == 92 && aData[0] == OPCODE_READ_REGISTERS) Engine().WriteRegister(lAddress, mI2CAnswer);
    return false;
  }

  void ServeBulk(const unsigned char* aData, uint32_t aSize, uint32_t aSrcAddr, unsigned short aSrcPort) {
    const uint32_t lAddress = GetLE32(aData + 6);
    const uint32_t lCount = std::min<uint32_t>(GetLE16(aData + 4), aSize - HDR_SIZE);
    mBulkPackets.push_back(
        {aData[1], uint16_t(GetLE16(aData + 2)), lAddress, {aData + HDR_SIZE, aData + HDR_SIZE + lCount}});
    unsigned char lAnswer[HDR_SIZE];
    memcpy(lAnswer, aData, HDR_SIZE);
    lAnswer[1] = 0;
    PutLE16(lAnswer + 4, 0);
    Engine().SendDatagram(lAnswer, HDR_SIZE, aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
    const bool lLast = (lAddress & DevicePortBulk::SEND_LAST) != 0;
    const uint32_t lEvent = lLast ? INTERRUPT_TRANSMITTER_EMPTY : mBulkPacing;
    if (lEvent != 0) Engine().SendInterrupt(lEvent | INTERRUPT_BULK_DATA, aData + HDR_SIZE, lCount);
  }

  // Until every datagram sent to the command port before the call has been served: loopback queues a
  // datagram when it is sent, so a probe sent now is served after them.
  void Sync() {
    const int lBefore = mProbes;
    const int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lSocket, 0) << "no socket for the probe";
    sendto(lSocket, kProbe, sizeof(kProbe), 0, reinterpret_cast<const sockaddr*>(&mCommandPort),
           sizeof(mCommandPort));
    close(lSocket);
    EXPECT_TRUE(qvtest::Eventually([&] { return mProbes > lBefore; }))
        << "the probe did not reach the device's command port";
  }

  static constexpr unsigned char kProbe[] = {'p', 'r', 'o', 'b', 'e'};
  std::optional<QvSimulatedDevice> mSimulated;
  sockaddr_in mCommandPort;
  std::atomic<int> mProbes{0};
  QvEnginePorts mPorts;
  QvDevice mDevice;
  std::mutex mMutex;
  std::map<uint32_t, std::vector<uint32_t>> mWritten;
  uint32_t mI2CAnswer = 0;
  uint32_t mBulkPacing = INTERRUPT_TRANSMITTER_EMPTY;
  std::vector<BulkPacket> mBulkPackets;
  bool mSilent = false;
  uint32_t mDroppedRead = 0;
};

}  // namespace

TEST(DevicePort, SerialPortsComeFromTheCapabilitiesAndTheirConfigurationRoundTrips) {
  PortBench lBench("127.20.0.1");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_TRUE(lDevice.IsPortAvailable(QV_DEVICE_PORT_SERIAL_1));

  QvString lText;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lText))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_STREQ("8N1-9600", lText.c_str());

  // Port 2: odd parity, two stop bits, code 6, in the high half; port 1's half untouched.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "8E1-19200"))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_1, "8O2-115200"))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  uint32_t lValue = 0;
  lBench.Engine().ReadRegister(DevicePortSerial::REGISTER_CONFIG, &lValue);
  EXPECT_EQ((1u << 16 | 1u << 17 | 1u << 19 | 6u << 21) | (1u | 2u << 5), lValue);
  EXPECT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_1, lText));
  EXPECT_STREQ("8O2-115200", lText.c_str());

  // A factor alone keeps parity, stop bits and baud code.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "bf:12"))
      << qvtest::LastErrorInfo(lDevice).mMessage;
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
      // The factor, then the stop bits, then the parity are checked before the speed.
      {"8E1-4800,bf:256", "Invalid baud rate factor value, must be between 0 and 255!"},
      {"8E3-4800", "Invalid number of stop bits!"},
      {"8X1-4800", "Invalid parity!"},
      {"8", "Invalid serial port configuration"},
      {"8E1-9600,bf:1                                                                     ",
       "Invalid serial port configuration"},
  };
  for (const auto& lCase : kRefused) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, lCase.mText))
        << lCase.mText;
    EXPECT_EQ(std::string(lCase.mMessage), std::string(qvtest::LastErrorInfo(lDevice).mMessage))
        << lCase.mText;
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
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(QvDevice::FLAG_NO_INTERRUPT_REENABLE))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  // Without an interrupt link the port polls its data register.
  lBench.PollSerialPort0();

  const uint8_t kSent[] = {'O', 'K', 13, 'x'};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kSent, 4, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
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
  EXPECT_STREQ("Timeout while waiting for data on serial port", qvtest::LastErrorInfo(lDevice).mMessage);
}

TEST(DevicePort, PolledSerialPortReportsALineErrorAtOnce) {
  PortBench lBench("127.20.2.1");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(QvDevice::FLAG_NO_INTERRUPT_REENABLE))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  lBench.PollSerialPort0();
  lDevice.SetParameter(dp::RECEIVE_ANSWER_BEHAVIOUR, uint32_t(0));
  const struct {
    uint32_t mError;
    const char* mMessage;
  } kCases[] = {
      {DevicePortSerial::DATA_FRAME_ERROR, "Serial Port Frame Error"},
      {DevicePortSerial::DATA_OVERRUN | DevicePortSerial::DATA_PARITY_ERROR, "Serial Port Overrun"},
      {DevicePortSerial::DATA_PARITY_ERROR, "Serial Port Parity Error"},
  };
  for (const auto& lCase : kCases) {
    SCOPED_TRACE(lCase.mMessage);
    // A byte, then the error: the short answer carries the error, and no read follows it (a port that
    // waited for its time-out would go on reading).
    ASSERT_EQ(QV_RESULT_OK,
              lBench.Ports().QueueSerialInput(DevicePortSerial::REGISTER_DATA_0, "A", lCase.mError));
    const uint32_t lReads = lBench.Ports().GetSerialReadCount(DevicePortSerial::REGISTER_DATA_0);
    uint8_t lBuffer[4] = {};
    uint32_t lSize = sizeof(lBuffer);
    EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 5000, 0));
    EXPECT_EQ(1u, lSize);
    EXPECT_EQ('A', lBuffer[0]);
    EXPECT_STREQ(lCase.mMessage, qvtest::LastErrorInfo(lDevice).mMessage);
    EXPECT_EQ(lReads + 2, lBench.Ports().GetSerialReadCount(DevicePortSerial::REGISTER_DATA_0));
  }
}

TEST(DevicePort, InterruptDrivenSerialPortQueuesTheBytesItWrote) {
  PortBench lBench("127.20.0.3");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_TRUE(lDevice.IsPortUsingInterrupts(QV_DEVICE_PORT_SERIAL_0));
  QvEvent lData(true, false);
  DevicePort* lPort = lBench.Internal().FindPort(QV_DEVICE_PORT_SERIAL_0);
  ASSERT_NE(nullptr, lPort);
  lPort->SetDataEvent(&lData);

  const uint8_t kSent[] = {'a', 'b', 'c'};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kSent, 3, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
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
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;

  // I2C: a write of one byte, a read of two, a refused address that writes nothing.
  const uint8_t kByte = 0x12;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 0x50))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  lBench.SetI2CAnswer(0x00003456);
  uint8_t lRead[2] = {};
  uint32_t lSize = 2;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_I2C, lRead, lSize, 0x50, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(0x56, lRead[0]);
  EXPECT_EQ(0x34, lRead[1]);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 128));
  EXPECT_STREQ("aInfo must be between 0 and 127", qvtest::LastErrorInfo(lDevice).mMessage);
  // A size other than 1 or 2: the send and the receive each name it in their own words.
  const uint8_t kThree[3] = {1, 2, 3};
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SendCommand(QV_DEVICE_PORT_I2C, kThree, 3, 0x50));
  EXPECT_STREQ("aSize must be 1", qvtest::LastErrorInfo(lDevice).mMessage);
  lSize = 3;
  uint8_t lThree[3] = {};
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_I2C, lThree, lSize, 0x50, 0));
  EXPECT_STREQ("aSize must be 1 or 2", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ((std::vector<uint32_t>{0x80A00012u, 0xC0A10000u}), lBench.Written(DevicePortI2C::REGISTER_I2C));

  // A device that stays busy: the transfer and the reset give up with a time-out.
  lBench.SetI2CAnswer(DevicePortI2C::BUSY);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 0x50));
  EXPECT_STREQ("I2C Timeout", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_I2C));
  lBench.SetI2CAnswer(DevicePortI2C::OVERFLOW);
  EXPECT_EQ(QV_RESULT_OVERFLOW, lDevice.SendCommand(QV_DEVICE_PORT_I2C, &kByte, 1, 0x50));
  lBench.SetI2CAnswer(DevicePortI2C::ERROR);
  lSize = 1;
  EXPECT_EQ(QV_RESULT_UNEXPECTED_ERROR, lDevice.ReceiveAnswer(QV_DEVICE_PORT_I2C, lRead, lSize, 0x50, 0));

  // Bus: one word per byte; a receive reads the register per byte; reset writes 1 then 0 to bit 28.
  const uint8_t kBus[] = {0x41, 0x42};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_BUS_0, kBus, 2, 3))
      << qvtest::LastErrorInfo(lDevice).mMessage;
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
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  lBench.Engine().WriteRegister(200, uint32_t(0xCAFE0001));
  // Read one register at 200, request identifier 0x7777.
  const uint8_t kRead[HDR_SIZE] = {OPCODE_READ_REGISTERS, CMD_FLAGS, 0x77, 0x77, 4, 0, 200, 0, 0, 0};
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_INTERNAL))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_INTERNAL, kRead, HDR_SIZE, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  uint8_t lAnswer[64] = {};
  uint32_t lSize = sizeof(lAnswer);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_INTERNAL, lAnswer, lSize, 2000, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_EQ(HDR_SIZE + 4, lSize);
  EXPECT_EQ(0x7777, lAnswer[2] | lAnswer[3] << 8);
  EXPECT_EQ(0xCAFE0001u, GetLE32(lAnswer + HDR_SIZE));
}

// A send without bytes is refused by the device in every build, after its connection checks: on a
// connected device with "There are no bytes to send" and nothing reaches a port; on a device that went
// away with its state's own failure.
TEST(DevicePort, ASendWithoutBytesIsRefusedAfterTheConnectionChecks) {
  PortBench lBench("127.20.0.6");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  const uint8_t kByte = 0x41;
  qvtest::ResetAssertions();
  for (uint32_t lPort : {QV_DEVICE_PORT_INTERNAL, QV_DEVICE_PORT_SERIAL_0, QV_DEVICE_PORT_SERIAL_1,
                         QV_DEVICE_PORT_I2C, QV_DEVICE_PORT_BUS_0}) {
    SCOPED_TRACE(lPort);
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.SendCommand(lPort, &kByte, 0, 3));
    EXPECT_STREQ("There are no bytes to send", qvtest::LastErrorInfo(lDevice).mMessage);
  }
  // As the flat interface passes it: no bytes and no source.
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_SendCommand(static_cast<QvParameterRepository*>(&lDevice),
                                                             QV_DEVICE_PORT_SERIAL_0, nullptr, 0, 0));
  EXPECT_TRUE(lBench.Written(DevicePortSerial::REGISTER_DATA_0).empty());
  EXPECT_TRUE(lBench.Written(DevicePortBus::REGISTER_BUS).empty());
  EXPECT_TRUE(lBench.Written(DevicePortI2C::REGISTER_I2C).empty());
  ASSERT_EQ(QV_RESULT_OK, lDevice.Disconnect());
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, &kByte, 0, 0));
  EXPECT_EQ(0, qvtest::Assertions().mCount)
      << "a debug build asserts " << qvtest::Assertions().mLastExpression;
}

// A receive with no room for an answer, and an empty port configuration, are refused by the device in
// every build before the port is touched: the queued answer stays for the next read, the configuration
// stays as it was, and no debug check fires (the flat forms as well).
TEST(DevicePort, AReceiveWithoutRoomAndAnEmptyConfigurationAreRefusedBeforeThePortIsTouched) {
  PortBench lBench("127.20.0.8");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  void* lHandle = static_cast<QvParameterRepository*>(&lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, "8E1-19200"));
  const uint8_t kSent[] = {'a', 'b', 'c', 'd', 'e'};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kSent, 5, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_TRUE(qvtest::Eventually([&] { return lDevice.GetAnswerQueueSize(QV_DEVICE_PORT_SERIAL_0) == 5; }))
      << "the looped-back bytes never arrived";
  qvtest::ResetAssertions();
  uint8_t lBuffer[8] = {};
  uint32_t lSize = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 100, 0));
  EXPECT_STREQ("There is no room for the answer", qvtest::LastErrorInfo(lDevice).mMessage);
  lSize = 4;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, nullptr, lSize, 100, 0));
  lSize = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvDevice_ReceiveAnswer(lHandle, QV_DEVICE_PORT_SERIAL_0, nullptr, &lSize, 100));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT,
            QvDevice_ReceiveAnswer(lHandle, QV_DEVICE_PORT_SERIAL_0, lBuffer, &lSize, 100));
  EXPECT_EQ(5u, lDevice.GetAnswerQueueSize(QV_DEVICE_PORT_SERIAL_0)) << "a refused receive took the answer";

  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_0, QvString()));
  EXPECT_STREQ("The port configuration must not be empty", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_ConfigPort(lHandle, QV_DEVICE_PORT_SERIAL_0, ""));
  QvString lConfig;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(QV_DEVICE_PORT_SERIAL_0, lConfig));
  EXPECT_STREQ("8E1-19200", lConfig.c_str());
  EXPECT_EQ(0, qvtest::Assertions().mCount)
      << "a debug build asserts " << qvtest::Assertions().mLastExpression;

  // The next read starts with the answer's first byte.
  lSize = 1;
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 1000, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ('a', lBuffer[0]);
  // Not connected is still named first.
  ASSERT_EQ(QV_RESULT_OK, lDevice.Disconnect());
  lSize = 0;
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 100, 0));
}

// A creator that gives the devices no interrupt link and leaves the rest to the creator in force.
class NoInterruptLinkCreator : public QvDeviceCreator {
 public:
  NoInterruptLinkCreator() : mPrevious(gDeviceCreator) { gDeviceCreator = this; }
  ~NoInterruptLinkCreator() override { gDeviceCreator = mPrevious; }
  bool AcceptDevice(QvDevice&, QvDeviceInternal&) override { return false; }
  QvResult CheckCompatibility(QvDevice& aDevice, QvDeviceInternal& aInternal) override {
    return mPrevious->CheckCompatibility(aDevice, aInternal);
  }
  QvResult CreateExtensions(QvDevice& aDevice, QvDeviceInternal& aInternal, uint32_t aFlags) override {
    return mPrevious->CreateExtensions(aDevice, aInternal, aFlags);
  }

 private:
  QvDeviceCreator* mPrevious;
};

// A device connected without an interrupt link has ports that poll, and no answer queue to count: 0 with
// "PORT_USRT_0 is not supported!", in every build.
TEST(DevicePort, ADeviceWithoutInterruptLinkHasNoAnswerQueueToCount) {
  PortBench lBench("127.20.0.7");
  QvDevice& lDevice = lBench.Device();
  {
    NoInterruptLinkCreator lCreator;
    ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  }
  EXPECT_EQ(nullptr, lBench.Internal().mIntLink);
  ASSERT_TRUE(lDevice.IsPortAvailable(QV_DEVICE_PORT_SERIAL_0));
  EXPECT_FALSE(lDevice.IsPortUsingInterrupts(QV_DEVICE_PORT_SERIAL_0));
  qvtest::ResetAssertions();
  EXPECT_EQ(0u, lDevice.GetAnswerQueueSize(QV_DEVICE_PORT_SERIAL_0));
  EXPECT_EQ(0, qvtest::Assertions().mCount)
      << "a debug build asserts " << qvtest::Assertions().mLastExpression;
  EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, qvtest::LastErrorInfo(lDevice).mResult);
  EXPECT_STREQ("PORT_USRT_0 is not supported!", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_TRUE(lDevice.IsConnected());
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

namespace {

// Register 252 with four bulk interfaces besides two serial ports, the I2C port and the bus.
constexpr uint32_t kFourBulkInterfaces = 0x80000142 | 0x8;

DevicePortBulk* BulkPort(PortBench& aBench) {
  return dynamic_cast<DevicePortBulk*>(aBench.Internal().FindPort(QV_DEVICE_PORT_BULK_0));
}

std::string PortConfig(QvDevice& aDevice, uint32_t aPort) {
  QvString lText;
  if (aDevice.GetPortConfig(aPort, lText) != QV_RESULT_OK) return "(failed)";
  return lText.c_str();
}

}  // namespace

TEST(DevicePortBulk, SendsAreSegmentedByModeAndTransmitEventAndTheirBytesComeBack) {
  PortBench lBench("127.20.1.1", kFourBulkInterfaces);
  QvDevice& lDevice = lBench.Device();
  lBench.Engine().WriteRegister(REGISTER_BULK_CAPABILITIES, uint32_t(0x0F));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_NE(nullptr, BulkPort(lBench));

  const uint32_t kLevel = PortBench::INTERRUPT_WATER_LEVEL;
  const uint32_t kEmpty = PortBench::INTERRUPT_TRANSMITTER_EMPTY;
  const uint32_t kXYZ = DevicePortBulk::FLAG_X | DevicePortBulk::FLAG_Y | DevicePortBulk::FLAG_Z;
  const struct {
    const char* mConfig;
    uint32_t mPacing;
    uint32_t mSize;
    uint32_t mFlags;
    std::vector<uint32_t> mParts;
  } kCases[] = {
      {"N1-2", kLevel, 600, 0, {256, 128, 128, 88}},
      {"N1-2", kEmpty, 600, kXYZ, {256, 256, 88}},
      {"E1-115200,MODE:UART", kLevel, 600, DevicePortBulk::FLAG_Y, {256, 128, 128, 88}},
      {"N1-0,MODE:TW", kEmpty, 600, DevicePortBulk::FLAG_X, {254, 254, 92}},
      {"N1-0,MODE:TW", kLevel, 600, DevicePortBulk::FLAG_Z, {254, 127, 127, 92}},
      {"MODE:SPI", kLevel, 256, kXYZ, {256}},
      {"MODE:SPI", kEmpty, 257, 0, {256, 1}},
  };
  for (const auto& lCase : kCases) {
    SCOPED_TRACE(std::string(lCase.mConfig) + ", " + std::to_string(lCase.mSize) + " bytes");
    ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, lCase.mConfig))
        << qvtest::LastErrorInfo(lDevice).mMessage;
    const bool lTW = std::string(lCase.mConfig).find("TW") != std::string::npos;
    lBench.SetBulkPacing(lCase.mPacing);
    lBench.TakeBulkPackets();
    std::vector<uint8_t> lData(lCase.mSize);
    for (uint32_t i = 0; i < lCase.mSize; ++i) lData[i] = uint8_t(i * 7 + lCase.mFlags);
    ASSERT_EQ(QV_RESULT_OK,
              lDevice.SendCommand(QV_DEVICE_PORT_BULK_0, lData.data(), lCase.mSize, lCase.mFlags))
        << qvtest::LastErrorInfo(lDevice).mMessage;

    const std::vector<BulkPacket> lPackets = lBench.TakeBulkPackets();
    ASSERT_EQ(lCase.mParts.size(), lPackets.size());
    std::vector<uint8_t> lJoined;
    for (size_t i = 0; i < lPackets.size(); ++i) {
      const BulkPacket& lPacket = lPackets[i];
      const bool lFirst = i == 0;
      const bool lLast = i + 1 == lPackets.size();
      EXPECT_EQ(CMD_FLAGS, lPacket.mFlags);
      EXPECT_EQ(lCase.mParts[i], lPacket.mData.size()) << "part " << i;
      lJoined.insert(lJoined.end(), lPacket.mData.begin(), lPacket.mData.end());
      // Each part follows the one before with the next identifier: only the first starts afresh.
      if (!lFirst) {
        EXPECT_EQ(uint16_t(lPackets[i - 1].mRequestID + 1), lPacket.mRequestID);
      }
      const uint32_t lExpected =
          ((lCase.mFlags & DevicePortBulk::FLAG_X) != 0 ? DevicePortBulk::SEND_X : 0) |
          ((lCase.mFlags & DevicePortBulk::FLAG_Y) != 0 && lLast ? DevicePortBulk::SEND_Y : 0) |
          ((lCase.mFlags & DevicePortBulk::FLAG_Z) != 0 && lFirst ? DevicePortBulk::SEND_Z : 0) |
          (lTW ? DevicePortBulk::SEND_TW : 0) | (lLast ? DevicePortBulk::SEND_LAST : 0) |
          (lFirst ? DevicePortBulk::SEND_FIRST | DevicePortBulk::SEND_RESTART : 0);
      EXPECT_EQ(lExpected, lPacket.mAddress) << "part " << i;
    }
    EXPECT_TRUE(lJoined == lData);

    // The device hands every byte back as received data, in order.
    std::vector<uint8_t> lReceived(lCase.mSize);
    uint32_t lSize = lCase.mSize;
    ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_BULK_0, lReceived.data(), lSize, 2000, 0))
        << qvtest::LastErrorInfo(lDevice).mMessage;
    EXPECT_EQ(lCase.mSize, lSize);
    EXPECT_TRUE(lReceived == lData);
  }

  // A receive ends after the terminator; the rest waits for the next one.
  const uint8_t kLine[] = {'a', 'b', 13, 'c'};
  ASSERT_EQ(QV_RESULT_OK, lDevice.SendCommand(QV_DEVICE_PORT_BULK_0, kLine, 4, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  uint8_t lBuffer[8] = {};
  uint32_t lSize = sizeof(lBuffer);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_BULK_0, lBuffer, lSize, 2000, 13));
  EXPECT_EQ("ab\r", std::string(reinterpret_cast<char*>(lBuffer), lSize));
  lSize = sizeof(lBuffer);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_BULK_0, lBuffer, lSize, 20, 13));
  EXPECT_EQ("c", std::string(reinterpret_cast<char*>(lBuffer), lSize));

  // Nothing waiting: the first byte times out.
  lSize = 1;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_BULK_0, lBuffer, lSize, 20, 0));
  EXPECT_EQ(0u, lSize);
  EXPECT_STREQ("Timeout while waiting for data on bulk interface", qvtest::LastErrorInfo(lDevice).mMessage);
}

TEST(DevicePortBulk, ConfigurationTextsRoundTripAndRefusalsLeaveTheDeviceAsItWas) {
  PortBench lBench("127.20.1.2", kFourBulkInterfaces);
  QvDevice& lDevice = lBench.Device();
  // Interface 0 without two-wire mode; the device left it as an odd-parity UART at 115200 with
  // water levels 10 and 20 and factor 5.
  lBench.Engine().WriteRegister(REGISTER_BULK_CAPABILITIES, uint32_t(0x0B));
  lBench.Engine().WriteRegister(DevicePortBulk::REGISTER_CONFIG,
                                uint32_t(20u << 24 | 10u << 16 | 1u << 12 | 6u << 5 | 1u << 4 | 1u << 3));
  lBench.Engine().WriteRegister(DevicePortBulk::REGISTER_FACTOR, uint32_t(5));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ("O1-115200-10-20,MODE:UART,BF:5", PortConfig(lDevice, QV_DEVICE_PORT_BULK_0));

  // A factor alone keeps the UART's speed and everything else.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, "bf:9"))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ("O1-115200-10-20,MODE:UART,BF:9", PortConfig(lDevice, QV_DEVICE_PORT_BULK_0));

  const struct {
    const char* mText;
    const char* mExpected;
    uint32_t mRegister;  // the configuration register as written
  } kRoundTrips[] = {
      {"n2-16-128-128-1,mode:usrt", "N2-16-128-128-1", 128u << 24 | 128u << 16 | 0x705 | 3u << 5},
      {"O1-4-10-20", "O1-4-10-20", 20u << 24 | 10u << 16 | 0x319 | 1u << 5},
      {"E2-57600-1-255,MODE:UART,BF:0", "E2-57600-1-255,MODE:UART,BF:0",
       255u << 24 | 1u << 16 | 1u << 12 | 0x315 | 5u << 5},
      {"N1-0-30-40,MODE:UART", "N1-0-30-40,MODE:UART,BF:0",
       40u << 24 | 30u << 16 | 1u << 12 | 0x301 | 7u << 5},
      {"MODE:SPI", "MODE:SPI", 40u << 24 | 30u << 16 | 3u << 12 | 0x301 | 7u << 5},
      {"N1-2", "MODE:SPI", 128u << 24 | 128u << 16 | 3u << 12 | 0x301},
      {"N1-2,MODE:USRT", "N1-2-128-128", 128u << 24 | 128u << 16 | 0x301},
  };
  // A text without a mode keeps the mode, one that begins with the mode keeps the rest.
  for (const auto& lCase : kRoundTrips) {
    ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, lCase.mText))
        << lCase.mText << ": " << qvtest::LastErrorInfo(lDevice).mMessage;
    EXPECT_EQ(lCase.mExpected, PortConfig(lDevice, QV_DEVICE_PORT_BULK_0)) << lCase.mText;
    // Written with the apply bit, then without it.
    const std::vector<uint32_t> lWritten = lBench.Written(DevicePortBulk::REGISTER_CONFIG);
    ASSERT_LE(2u, lWritten.size());
    EXPECT_EQ(lCase.mRegister | DevicePortBulk::CONFIG_APPLY, lWritten[lWritten.size() - 2]) << lCase.mText;
    EXPECT_EQ(lCase.mRegister, lWritten.back()) << lCase.mText;
  }
  EXPECT_EQ(0u, lBench.Written(DevicePortBulk::REGISTER_FACTOR).back());

  const struct {
    const char* mText;
    const char* mMessage;
  } kRefused[] = {
      {"N1-16,MODE:TW,BF:200", "Bulk interface does not support I2C!"},
      {"N1-2-0", "Invalid receive High Water Level Mark"},
      {"N1-2-10-256", "Invalid transmit High Water Level Mark"},
      {"N", "Invalid port configuration"},
      {"X1-2", "Invalid parity"},
      {"N3-2", "Invalid stop bits"},
      {"N1-3", "Invalid clock speed divider"},
      {"N1-4800,MODE:UART", "Invalid baud rate"},
      {"N1-2,BF:256", "Baud Rate Factor must be between 0 and 255."},
      {"N1-2-128-128                                                           ",
       "Invalid port configuration"},
  };
  const size_t lWrites = lBench.Written(DevicePortBulk::REGISTER_CONFIG).size();
  const double lTimePerByte = BulkPort(lBench)->GetTimePerByte();
  for (const auto& lCase : kRefused) {
    EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, lCase.mText))
        << lCase.mText;
    EXPECT_EQ(std::string(lCase.mMessage), std::string(qvtest::LastErrorInfo(lDevice).mMessage))
        << lCase.mText;
  }
  EXPECT_EQ(lWrites, lBench.Written(DevicePortBulk::REGISTER_CONFIG).size());
  EXPECT_EQ("N1-2-128-128", PortConfig(lDevice, QV_DEVICE_PORT_BULK_0));
  EXPECT_EQ(lTimePerByte, BulkPort(lBench)->GetTimePerByte());

  // Interfaces 1 to 3 have no registers: no configuration, no send, nothing reaches the device.
  lBench.TakeBulkPackets();
  const uint8_t kByte = 0x55;
  for (uint32_t lPort : {6u, 7u, 8u}) {
    EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.ConfigPort(lPort, "N1-2")) << lPort;
    EXPECT_EQ(QV_RESULT_NOT_SUPPORTED, lDevice.SendCommand(lPort, &kByte, 1, 0)) << lPort;
    EXPECT_EQ("", PortConfig(lDevice, lPort));
  }
  EXPECT_TRUE(lBench.TakeBulkPackets().empty());
  EXPECT_EQ(lWrites, lBench.Written(DevicePortBulk::REGISTER_CONFIG).size());
}

TEST(DevicePortBulk, SendTimeOutFollowsTheTimePerByteOfTheConfiguration) {
  PortBench lBench("127.20.1.3", kFourBulkInterfaces);
  QvDevice& lDevice = lBench.Device();
  lBench.Engine().WriteRegister(REGISTER_BULK_CAPABILITIES, uint32_t(0x0F));
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  DevicePortBulk* lPort = BulkPort(lBench);
  ASSERT_NE(nullptr, lPort);
  EXPECT_DOUBLE_EQ(0.03, lPort->GetTimePerByte());

  const struct {
    const char* mConfig;  // null: keep the one before
    double mTimePerByte;
    uint32_t mSize;
    uint32_t mFlags;
    uint32_t mTimeout;
  } kCases[] = {
      // Divider 16 with the flag: 0.96 ms a byte; 100 bytes wait at most 2 x 96 + 200 ms.
      {"N1-16-128-128-1", 0.96, 100, 0, 392},
      // A UART keeps the time per byte it had.
      {"N1-9600,MODE:UART", 0.96, 1000, 0, 2120},
      {"N1-256,MODE:USRT", 7.68, 10, 0, 352},
      // At least 50 ms of sending.
      {"N1-2", 0.06, 100, 0, 300},
      // Divider 0: no time a byte, whatever the size.
      {"N1-0", 0.0, 1000, 0, 300},
      // Two-wire mode: 0.09 ms a byte; with flag X a quarter of the wait.
      {"N1-0,MODE:TW", 0.09, 1000, 0, 380},
      {nullptr, 0.09, 1000, DevicePortBulk::FLAG_X, 95},
      {nullptr, 0.09, 1000, DevicePortBulk::FLAG_Y | DevicePortBulk::FLAG_Z, 380},
  };
  for (const auto& lCase : kCases) {
    if (lCase.mConfig != nullptr) {
      ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, lCase.mConfig))
          << qvtest::LastErrorInfo(lDevice).mMessage;
    }
    EXPECT_DOUBLE_EQ(lCase.mTimePerByte, lPort->GetTimePerByte()) << (lCase.mConfig ? lCase.mConfig : "");
    EXPECT_EQ(lCase.mTimeout, lPort->GetSendTimeout(lCase.mSize, lCase.mFlags))
        << (lCase.mConfig ? lCase.mConfig : "") << ", " << lCase.mSize;
  }
  // However large a send, its wait has a bound.
  ASSERT_EQ(QV_RESULT_OK, lDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, "N1-256-128-128-1"));
  EXPECT_GT(qvp::kInfinite, lPort->GetSendTimeout(0xFFFFFFFF, 0));
}

TEST(DevicePort, PortsOfADeviceThatStopsAnsweringTimeOut) {
  PortBench lBench("127.20.1.4", kFourBulkInterfaces);
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  const uint8_t kData[300] = {1, 2, 3};

  // The bulk interface takes the first part but never asks for the rest: the send gives up after its
  // wait, the transmitter not being empty.
  lBench.SetBulkPacing(0);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.SendCommand(QV_DEVICE_PORT_BULK_0, kData, 300, 0));
  EXPECT_STREQ("USRT did not send byte in the expected time", qvtest::LastErrorInfo(lDevice).mMessage);
  EXPECT_EQ(1u, lBench.TakeBulkPackets().size());

  // A device that answers nothing at all: each port gives up within the command link's own limits
  // (two tries of 100 ms a command). A failed register access drops the connection, so each case
  // starts from a fresh one.
  const struct {
    const char* mName;
    std::function<QvResult(QvDevice&)> mOperation;
  } kCases[] = {
      {"bulk send",
       [&](QvDevice& aDevice) { return aDevice.SendCommand(QV_DEVICE_PORT_BULK_0, kData, 300, 0); }},
      {"bulk configuration",
       [](QvDevice& aDevice) { return aDevice.ConfigPort(QV_DEVICE_PORT_BULK_0, "N1-2"); }},
      {"serial send",
       [&](QvDevice& aDevice) { return aDevice.SendCommand(QV_DEVICE_PORT_SERIAL_0, kData, 2, 0); }},
      {"serial configuration",
       [](QvDevice& aDevice) { return aDevice.ConfigPort(QV_DEVICE_PORT_SERIAL_1, "8N1-9600"); }},
      {"I2C read",
       [](QvDevice& aDevice) {
         uint8_t lByte = 0;
         uint32_t lSize = 1;
         return aDevice.ReceiveAnswer(QV_DEVICE_PORT_I2C, &lByte, lSize, 0x50, 0);
       }},
      {"I2C reset", [](QvDevice& aDevice) { return aDevice.ResetAnswerQueue(QV_DEVICE_PORT_I2C); }},
      {"bus send", [&](QvDevice& aDevice) { return aDevice.SendCommand(QV_DEVICE_PORT_BUS_0, kData, 2, 3); }},
  };
  // Connected while the device answers, with the time-outs a loaded host needs, then silenced.
  auto lFresh = [&] {
    lBench.SetSilent(false);
    AnswerPatiently(lDevice);
    const QvResult lResult = lDevice.Connect(0);
    GiveUpSoon(lDevice);
    lBench.SetSilent(true);
    return lResult;
  };
  for (const auto& lCase : kCases) {
    ASSERT_EQ(QV_RESULT_OK, lFresh()) << lCase.mName << ": " << qvtest::LastErrorInfo(lDevice).mMessage;
    EXPECT_EQ(QV_RESULT_TIMEOUT, lCase.mOperation(lDevice))
        << lCase.mName << ": " << qvtest::LastErrorInfo(lDevice).mMessage;
  }
  ASSERT_EQ(QV_RESULT_OK, lFresh()) << qvtest::LastErrorInfo(lDevice).mMessage;
  // The internal port hands on what the command link has: nothing, as an empty answer.
  uint8_t lAnswer[64];
  uint32_t lAnswerSize = sizeof(lAnswer);
  ASSERT_EQ(QV_RESULT_OK, lDevice.ResetAnswerQueue(QV_DEVICE_PORT_INTERNAL));
  EXPECT_EQ(QV_RESULT_OK, lDevice.ReceiveAnswer(QV_DEVICE_PORT_INTERNAL, lAnswer, lAnswerSize, 50, 0));
  EXPECT_EQ(0u, lAnswerSize);
  // A polled serial port (made while the device answers) reads its data register for each byte.
  lBench.SetSilent(false);
  AnswerPatiently(lDevice);
  lBench.Internal().SetPort(QV_DEVICE_PORT_SERIAL_0,
                            new DevicePortSerial(lDevice, QV_DEVICE_PORT_SERIAL_0, nullptr));
  GiveUpSoon(lDevice);
  lBench.SetSilent(true);
  uint8_t lBuffer[4];
  uint32_t lSize = sizeof(lBuffer);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReceiveAnswer(QV_DEVICE_PORT_SERIAL_0, lBuffer, lSize, 50, 0))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ(0u, lSize);
  EXPECT_TRUE(lBench.TakeBulkPackets().empty());
  lBench.SetSilent(false);
}

TEST(DevicePort, ARegisterReadThatFailsWhilePortsAreMadeEndsTheConnect) {
  PortBench lBench("127.20.1.6", kFourBulkInterfaces);
  QvDevice& lDevice = lBench.Device();
  lBench.Engine().WriteRegister(REGISTER_BULK_CAPABILITIES, uint32_t(0x0F));
  GiveUpSoon(lDevice);
  // The bulk port reads its configuration register as it is made: the failed read must not drop the
  // connection under the pass that makes the ports, it ends that pass.
  lBench.DropReadsOf(DevicePortBulk::REGISTER_CONFIG);
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_FALSE(lDevice.IsConnected());
  lBench.DropReadsOf(0);
  AnswerPatiently(lDevice);
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_NE(nullptr, BulkPort(lBench));
}

TEST(DevicePort, APortThatThrowsFailsItsOperationAndLeavesLaterFallBacksAlone) {
  class ThrowingPort : public DevicePortI2C {
   public:
    using DevicePortI2C::DevicePortI2C;
    QvResult ConfigPort(const QvString&) override { QV_THROW("Port out of order", QV_RESULT_INTERNAL_ERROR); }
  };
  PortBench lBench("127.20.1.7");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  GiveUpSoon(lDevice);
  lBench.Internal().SetPort(QV_DEVICE_PORT_I2C, new ThrowingPort(lDevice, QV_DEVICE_PORT_I2C));
  EXPECT_EQ(QV_RESULT_INTERNAL_ERROR, lDevice.ConfigPort(QV_DEVICE_PORT_I2C, "x"));
  EXPECT_STREQ("Port out of order", qvtest::LastErrorInfo(lDevice).mMessage);

  // The operation that threw is over: a register access that fails afterwards drops the connection.
  lBench.SetSilent(true);
  uint32_t lValue = 0;
  EXPECT_EQ(QV_RESULT_TIMEOUT, lDevice.ReadRegisters(0u, &lValue, 1, 0));
  EXPECT_EQ(uint32_t(QvDeviceInternal::STATE_ADDRESS_OK), lBench.Internal().mState);
  lBench.SetSilent(false);
}

TEST(DevicePort, SerialBridgeCarriesBytesBetweenAPseudoTerminalAndALoopedBackPort) {
  qvtest::TempFolder lFolder;
  qvtest::ScopedEnv lHome("XDG_CONFIG_HOME", lFolder.Path().c_str());
  qvtest::PseudoTerminal lTerminal;
  ASSERT_TRUE(lTerminal.IsOpen());
  ASSERT_TRUE(qvp::Profile::User("Durnex Inc.", "Ostrel Communication Library")
                  .SetText("Serial Ports", "COM5", lTerminal.SlavePath()));

  PortBench lBench("127.20.1.5");
  QvDevice& lDevice = lBench.Device();
  ASSERT_EQ(QV_RESULT_OK, lDevice.Connect(0)) << qvtest::LastErrorInfo(lDevice).mMessage;
  ASSERT_TRUE(lDevice.IsPortUsingInterrupts(QV_DEVICE_PORT_SERIAL_0));
  ASSERT_EQ(QV_RESULT_OK, lDevice.EnableSystemSerialPort(QV_DEVICE_PORT_SERIAL_0, 5, "8E1-19200"))
      << qvtest::LastErrorInfo(lDevice).mMessage;
  EXPECT_EQ("8E1-19200", PortConfig(lDevice, QV_DEVICE_PORT_SERIAL_0));

  // Typed on the terminal, written to the device's port byte by byte, looped back by the device and
  // written to the terminal again.
  ASSERT_TRUE(lTerminal.Type("hello"));
  EXPECT_EQ("hello", lTerminal.ReadUntil(5));
  std::string lLine;
  for (int i = 0; i < 200; ++i) lLine += char('a' + i % 26);
  ASSERT_TRUE(lTerminal.Type(lLine));
  EXPECT_EQ(lLine, lTerminal.ReadUntil(lLine.size()));

  EXPECT_EQ(QV_RESULT_OK, lDevice.DisableSystemSerialPort());
}
