// The simulated device's serial loopback and I2C register files, driven by raw register commands as a
// host without interrupts drives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeOrvexCamera.h"
#include "QvCommandPackets.h"
#include "QvEnginePorts.h"
#include "QvSimulatedDevice.h"
#include "udp_client.h"

namespace {

using qvtest::Bytes;
using qvtest::UdpClient;

constexpr uint32_t kTransmitIdle = 1u << 23;
constexpr uint32_t kDataValid = 1u << 16;
constexpr uint32_t kI2CError = 1u << 25;

struct PortsBench {
  explicit PortsBench(const char* aAddress) : mSimulated(aAddress), mClient(aAddress) {
    EXPECT_EQ(QV_RESULT_OK, mSimulated.GetResult()) << "the simulated device does not serve";
    EXPECT_EQ(QV_RESULT_OK, mPorts.Connect(&mSimulated.GetEngine()));
  }
  uint32_t Read(uint32_t aAddress) {
    const Bytes lAnswer =
        mClient.Exchange(DEVICE_PORT_COMMAND, qvtest::Command(OPCODE_READ_REGISTERS, ++mID, 4, aAddress));
    if (lAnswer.size() < HDR_SIZE + 4) return 0xFFFFFFFF;
    return uint32_t(lAnswer[10]) | uint32_t(lAnswer[11]) << 8 | uint32_t(lAnswer[12]) << 16 |
           uint32_t(lAnswer[13]) << 24;
  }
  void Write(uint32_t aAddress, uint32_t aValue) {
    mClient.Exchange(DEVICE_PORT_COMMAND,
                     qvtest::Command(OPCODE_WRITE_REGISTERS, ++mID, 4, aAddress, qvtest::LE32(aValue)));
  }
  QvSimulatedDevice mSimulated;
  QvEnginePorts mPorts;
  UdpClient mClient;
  uint16_t mID = 0;
};

// An I2C transfer word: byte count, address, read bit, data.
uint32_t I2CWord(uint32_t aCount, uint32_t aAddress, bool aRead, uint32_t aData = 0) {
  return (aCount + 1) << 30 | aAddress << 17 | (aRead ? 1u << 16 : 0) | aData;
}

}  // namespace

// Each port loops back on itself: the first read after the writes is the idle check, the bytes come
// on the reads after it, in order, and then the port is idle and empty again.
TEST(EnginePorts, SerialPortsLoopBackThroughTheirDataRegisters) {
  PortsBench lBench("127.10.38.1");
  for (uint32_t lRegister : {QvEnginePorts::REGISTER_SERIAL_DATA_0, QvEnginePorts::REGISTER_SERIAL_DATA_1}) {
    SCOPED_TRACE(lRegister);
    lBench.Write(lRegister, 0x41);
    lBench.Write(lRegister, 0x0D);
    EXPECT_EQ(kTransmitIdle, lBench.Read(lRegister));
    EXPECT_EQ(kTransmitIdle | kDataValid | 0x41, lBench.Read(lRegister));
    EXPECT_EQ(kTransmitIdle | kDataValid | 0x0D, lBench.Read(lRegister));
    EXPECT_EQ(kTransmitIdle, lBench.Read(lRegister));
  }
}

// Bytes from a port's far end are read after what waits already; a line error comes as one word of
// its own, without a byte; every read of the data register is counted.
TEST(EnginePorts, QueuedSerialInputAndLineErrorsAreReadInOrder) {
  PortsBench lBench("127.10.52.2");
  const uint32_t kData = QvEnginePorts::REGISTER_SERIAL_DATA_1;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.mPorts.QueueSerialInput(72, "A"));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.mPorts.QueueSerialInput(kData, "A", kDataValid));
  lBench.Write(kData, 0x41);
  EXPECT_EQ(kTransmitIdle, lBench.Read(kData));
  ASSERT_EQ(QV_RESULT_OK,
            lBench.mPorts.QueueSerialInput(
                kData, "bc", QvEnginePorts::SERIAL_FRAME_ERROR | QvEnginePorts::SERIAL_OVERRUN));
  ASSERT_EQ(QV_RESULT_OK, lBench.mPorts.QueueSerialInput(kData, "", QvEnginePorts::SERIAL_PARITY_ERROR));
  const uint32_t kExpected[] = {
      kTransmitIdle | kDataValid | 'A',
      kTransmitIdle | kDataValid | 'b',
      kTransmitIdle | kDataValid | 'c',
      kTransmitIdle | QvEnginePorts::SERIAL_FRAME_ERROR | QvEnginePorts::SERIAL_OVERRUN,
      kTransmitIdle | QvEnginePorts::SERIAL_PARITY_ERROR,
      kTransmitIdle,
  };
  for (uint32_t lValue : kExpected) EXPECT_EQ(lValue, lBench.Read(kData));
  EXPECT_EQ(7u, lBench.mPorts.GetSerialReadCount(kData));
  EXPECT_EQ(0u, lBench.mPorts.GetSerialReadCount(QvEnginePorts::REGISTER_SERIAL_DATA_0));
  EXPECT_EQ(0u, lBench.mPorts.GetSerialReadCount(72));
}

// A one-byte write sets the register pointer, a two-byte write stores, a read gives the bytes from
// the pointer on; an address without a register file answers with the error bit.
TEST(EnginePorts, TheI2CMasterReachesTheRegisterFiles) {
  PortsBench lBench("127.10.38.2");
  ASSERT_EQ(QV_RESULT_OK, lBench.mPorts.SetI2CRegister(0x50, 0x10, 0xA5));
  ASSERT_EQ(QV_RESULT_OK, lBench.mPorts.SetI2CRegister(0x50, 0x11, 0x5A));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.mPorts.SetI2CRegister(0x80, 0, 0));
  const uint32_t kI2C = QvEnginePorts::REGISTER_I2C;
  struct Case {
    uint32_t mWord;
    uint32_t mAnswer;
    std::vector<QvEnginePorts::I2CTransfer> mTransfers;
  };
  const Case kCases[] = {
      {.mWord = I2CWord(1, 0x50, false, 0x10),
       .mAnswer = 0,
       .mTransfers = {{.mAddress = 0x50, .mBytes = {0x10}}}},
      {.mWord = I2CWord(2, 0x50, true),
       .mAnswer = 0x5AA5,
       .mTransfers = {{.mAddress = 0x50, .mRead = true, .mBytes = {0xA5, 0x5A}}}},
      {.mWord = I2CWord(2, 0x50, false, 0x0720),
       .mAnswer = 0,
       .mTransfers = {{.mAddress = 0x50, .mBytes = {0x20, 0x07}}}},
      {.mWord = I2CWord(1, 0x50, true),
       .mAnswer = 0x07,
       .mTransfers = {{.mAddress = 0x50, .mRead = true, .mBytes = {0x07}}}},
      {.mWord = I2CWord(1, 0x51, true), .mAnswer = kI2CError, .mTransfers = {}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mWord);
    lBench.Write(kI2C, lCase.mWord);
    EXPECT_EQ(lCase.mAnswer, lBench.Read(kI2C));
    EXPECT_EQ(lCase.mTransfers, lBench.mPorts.TakeI2CTransfers());
  }
  uint8_t lValue = 0;
  EXPECT_EQ(QV_RESULT_OK, lBench.mPorts.GetI2CRegister(0x50, 0x20, &lValue));
  EXPECT_EQ(0x07, lValue);
}

// A camera of the family behind serial port 0: it echoes what is written and answers each line; the
// setting words change what "gws" reports, an unknown word gets "Error".
TEST(EnginePorts, AFakeCameraAnswersOnItsSerialPort) {
  PortsBench lBench("127.10.52.1");
  FakeOrvexCamera lCamera("KVR-RQ7700G");
  ASSERT_EQ(QV_RESULT_OK, lBench.mPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &lCamera));
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lBench.mPorts.AttachSerialPeer(72, &lCamera));
  const uint32_t kData = QvEnginePorts::REGISTER_SERIAL_DATA_0;
  // What a line brings back: its echo and the answer.
  auto Exchange = [&](const std::string& aLine) {
    for (char lChar : aLine) lBench.Write(kData, uint8_t(lChar));
    std::string lAnswer;
    EXPECT_EQ(kTransmitIdle, lBench.Read(kData));
    for (uint32_t lValue = lBench.Read(kData); (lValue & kDataValid) != 0 && lAnswer.size() < 4096;
         lValue = lBench.Read(kData))
      lAnswer.push_back(char(lValue & 0xFF));
    return lAnswer;
  };
  struct Case {
    std::string mLine;
    std::string mAnswer;
  };
  const Case kCases[] = {
      {"gmn\r", "gmn\r\n\r\nKVR-RQ7700G\r\n:"},    {"sst 100\r", "sst 100\r\n\r\nOK\r\n:"},
      {"sag 2 7.5\r", "sag 2 7.5\r\n\r\nOK\r\n:"}, {"xyz\r", "xyz\r\n\r\nError - invalid command\r\n:"},
      {"gct\r", "gct\r\n\r\n45.5 C\r\n:"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.mAnswer, Exchange(c.mLine));
  EXPECT_EQ("100", lCamera.GetSetting("st"));
  EXPECT_EQ("7.5", lCamera.GetSetting("ag 2"));
  const std::string lSettings = Exchange("gws\r");
  EXPECT_NE(std::string::npos, lSettings.find("\r\nst 100\r\n")) << lSettings;
  EXPECT_NE(std::string::npos, lSettings.find("\r\nfc off\r\n")) << lSettings;
  lCamera.SetSetting("fc", "");
  EXPECT_EQ(std::string::npos, Exchange("gws\r").find("\r\nfc "));
  EXPECT_EQ("sfc on\r\n\r\nError - invalid command\r\n:", Exchange("sfc on\r")) << "no flat field correction";
  EXPECT_EQ((std::vector<std::string>{"gmn", "sst 100", "sag 2 7.5", "xyz", "gct", "gws", "gws", "sfc on"}),
            lCamera.TakeCommands());
  lBench.mPorts.AttachSerialPeer(kData, nullptr);
}
