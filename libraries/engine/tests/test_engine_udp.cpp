// The engine on real sockets, talked to by a raw UDP client over loopback: golden answers, write and
// read sizes, malformed datagrams, Disconnect's bound, interrupts sent by the device, the raw-datagram
// hook, the simulated device's identity and the interface-bound form. Every test has an address of its
// own, so that tests running side by side do not share the device ports.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <qvp/clock.h>

#include "QvCommandPackets.h"
#include "QvDeviceRegisters.h"
#include "QvEngineUDP.h"
#include "QvSimulatedDevice.h"
#include "qv_wait.h"
#include "qv_test.h"
#include "udp_client.h"

using qvtest::Bytes;
using qvtest::Command;
using qvtest::LE16;
using qvtest::LE32;
using qvtest::UdpClient;

namespace {

using qvtest::LastError;

// An engine serving on one address for the life of the object.
struct ServedEngine {
  // The engine's receive thread runs from ConnectAddress until Disconnect, so a test declares this
  // object before its UdpClient and lets scope end the serving.
  QvEngineUDP mEngine;
  // EXPECT and not ASSERT, since a fatal assertion returns from the function it stands in and
  // cannot be used in a constructor. A failed connect therefore shows up as a failure, but the
  // test goes on.
  explicit ServedEngine(const char* aAddress) {
    EXPECT_EQ(QV_RESULT_OK, mEngine.ConnectAddress(aAddress)) << LastError(mEngine);
  }
  // A test may disconnect the engine itself. A second Disconnect answers QV_RESULT_STATE_ERROR, so
  // the check comes first.
  ~ServedEngine() {
    if (mEngine.IsConnected()) {
      EXPECT_EQ(QV_RESULT_OK, mEngine.Disconnect());
    }
  }
};

// aCount little-endian elements of aWidth bytes holding 1, 2, 3 ...
Bytes Counting(uint32_t aCount, uint32_t aWidth) {
  Bytes lOut;
  for (uint32_t i = 0; i < aCount; ++i) {
    // Elements start at 1 because the size test clears the target to 0 first: a non-zero value
    // then means "written", and the value tells which element it was. Counting(2, 4) gives 01 00
    // 00 00 02 00 00 00.
    Bytes lElement = aWidth == 4 ? LE32(i + 1) : LE16(uint16_t(i + 1));
    lOut.insert(lOut.end(), lElement.begin(), lElement.end());
  }
  return lOut;
}

// The engine copies a command's ID into its answer, so this ID must differ from those of the
// packets tested with ExpectNoAnswer.
constexpr uint16_t kProbeID = 0xBEEF;

// A datagram that the engine answers on the same port, so that its answer arrives after whatever the
// datagram before it caused.
Bytes Probe(unsigned short aPort) {
  // Each port needs a command it accepts: the data port drops a register read, so it gets an
  // action. The interrupt probe really writes the mask, leaving it at 0.
  if (aPort == DEVICE_PORT_INTERRUPT)
    return Command(OPCODE_INTERRUPT, kProbeID, 4, REGISTER_INTERRUPT_MASK, LE32(0));
  if (aPort == DEVICE_PORT_DATA) return Command(OPCODE_ACTION, kProbeID, 0, ACTION_MODULE_RESET);
  return Command(OPCODE_READ_REGISTERS, kProbeID, 4, 0);
}

// The first datagram back must be the probe's answer: the packet before it got none.
void ExpectNoAnswer(UdpClient& aClient, unsigned short aPort, const Bytes& aPacket) {
  // Send does not wait for anything, so the probe follows at once. This proves silence without
  // sitting out a receive timeout, and it also shows that the engine still serves the port after
  // the packet.
  aClient.Send(aPort, aPacket);
  Bytes lAnswer = aClient.Exchange(aPort, Probe(aPort));
  // Guards the access to bytes 2 and 3 when nothing came back. A failure here leaves only this
  // helper; the calling test carries on with its next case.
  ASSERT_GE(lAnswer.size(), 4u);
  // The ID is little-endian: 0xEF | 0xBE << 8 = 0xBEEF. If the packet had been answered, its own
  // ID would stand here.
  EXPECT_EQ(kProbeID, lAnswer[2] | (lAnswer[3] << 8)) << "the packet before the probe was answered";
}

}  // namespace

// Sends one command per table row and compares the answer byte for byte, together with the port it
// came from. The engine's registers and configuration words are filled beforehand through its own
// interface, and read back through it afterwards to see that the commands sent over the wire took
// effect.
TEST(EngineUDP, GoldenAnswers) {
  ServedEngine lServed("127.10.0.1");
  QvEngineUDP& lEngine = lServed.mEngine;
  // Each byte differs from its neighbours, so a wrong byte order or a shifted read is visible.
  // 32760 is the last register that holds a value: the rows at 32764 read zeros, and a write there
  // is answered all the same.
  lEngine.WriteRegister(12, uint32_t(0xA1A2A3A4));
  lEngine.WriteRegister(16, uint32_t(0xB1B2B3B4));
  lEngine.WriteRegister(32760, uint32_t(0xC1C2C3C4));
  lEngine.WriteConfig(0, (unsigned short)0x1234);
  lEngine.WriteConfig(2, (unsigned short)0x5678);
  UdpClient lClient("127.10.0.1");

  // The answer is 62 bytes long, a 10-byte header and 52 bytes of data, although the count in this
  // header says 20 (0x14). With a name set, as in SimulatedDeviceAnswersWithItsIdentity, the count
  // is 52, the 32 bytes of the name included.
  Bytes lIdentification(62, 0);
  Bytes lIdentHead = {0x09, 0x00, 0x31, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0xFF, 0xFF, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 127,  10,   0,    1,    0x00, 0x00, 0x01};
  // The head covers 29 bytes; the 33 after it stay zero, among them the empty name.
  std::copy(lIdentHead.begin(), lIdentHead.end(), lIdentification.begin());

  struct Case {
    const char* mName;
    unsigned short mPort;
    Bytes mCommand;
    Bytes mAnswer;
    // The answer's source port need not be the port asked: the action sent to the data port is
    // answered from the command port.
    unsigned short mFromPort;
  };
  // An answer's header is opcode, 0, ID, data count and address, all little-endian, so ID 0x0201
  // appears as 01 02. The address is returned as it was sent, while the data comes from the
  // register containing it: a read at 13 returns 0x0D and the bytes from 12 on. Writes are
  // answered with count 0; the interrupt answer's count, 14, is the length of the whole datagram.
  const Case kCases[] = {
      {"identification", DEVICE_PORT_COMMAND, Command(OPCODE_ACTION, 0x31, 0, ACTION_IDENTIFY),
       lIdentification, DEVICE_PORT_COMMAND},
      {"register read at 12",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_REGISTERS, 0x0201, 8, 12),
       {0x04, 0x00, 0x01, 0x02, 0x08, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2,
        0xB1},
       DEVICE_PORT_COMMAND},
      {"register read at 13",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_REGISTERS, 2, 8, 13),
       {0x04, 0x00, 0x02, 0x00, 0x08, 0x00, 0x0D, 0x00, 0x00, 0x00, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2,
        0xB1},
       DEVICE_PORT_COMMAND},
      {"register read across the end",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_REGISTERS, 3, 8, 32760),
       {0x04, 0x00, 0x03, 0x00, 0x08, 0x00, 0xF8, 0x7F, 0x00, 0x00, 0xC4, 0xC3, 0xC2, 0xC1, 0, 0, 0, 0},
       DEVICE_PORT_COMMAND},
      {"register read outside",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_REGISTERS, 4, 4, 32764),
       {0x04, 0x00, 0x04, 0x00, 0x04, 0x00, 0xFC, 0x7F, 0x00, 0x00, 0, 0, 0, 0},
       DEVICE_PORT_COMMAND},
      {"packet size register",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_REGISTERS, 5, 4, 8),
       {0x04, 0x00, 0x05, 0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0xA0, 0x05, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"register read of 6 bytes",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_REGISTERS, 6, 6, 12),
       {0x04, 0x00, 0x06, 0x00, 0x06, 0x00, 0x0C, 0x00, 0x00, 0x00, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3},
       DEVICE_PORT_COMMAND},
      {"configuration read",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_CONFIGS, 7, 4, 0),
       {0x06, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78, 0x56},
       DEVICE_PORT_COMMAND},
      {"multicast group word",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_CONFIGS, 8, 2, 6),
       {0x06, 0x00, 0x08, 0x00, 0x02, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"configuration read outside",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_READ_CONFIGS, 9, 2, 126),
       {0x06, 0x00, 0x09, 0x00, 0x02, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"register write",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_WRITE_REGISTERS, 10, 4, 20, LE32(0xD1D2D3D4)),
       {0x05, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"register write outside",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_WRITE_REGISTERS, 11, 4, 32764, LE32(1)),
       {0x05, 0x00, 0x0B, 0x00, 0x00, 0x00, 0xFC, 0x7F, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"configuration write",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_WRITE_CONFIGS, 12, 2, 10, LE16(0xE1E2)),
       {0x07, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"module reset",
       DEVICE_PORT_COMMAND,
       Command(OPCODE_ACTION, 13, 0, ACTION_MODULE_RESET),
       {0x09, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00},
       DEVICE_PORT_COMMAND},
      {"interrupt mask",
       DEVICE_PORT_INTERRUPT,
       Command(OPCODE_INTERRUPT, 14, 4, REGISTER_INTERRUPT_MASK, LE32(0x000000FF)),
       {0x0B, 0x00, 0x0E, 0x00, 0x0E, 0x00, 0x38, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00},
       DEVICE_PORT_INTERRUPT},
      {"action on the data port", DEVICE_PORT_DATA, Command(OPCODE_ACTION, 0x31, 0, ACTION_IDENTIFY),
       lIdentification, DEVICE_PORT_COMMAND},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    unsigned short lFromPort = 0;
    EXPECT_EQ(lCase.mAnswer, lClient.Exchange(lCase.mPort, lCase.mCommand, &lFromPort));
    EXPECT_EQ(lCase.mFromPort, lFromPort);
  }
  // A write's answer looks the same inside and outside the register space, so only reading back
  // shows that the value was stored.
  uint32_t lValue = 0;
  lEngine.ReadRegister(20, &lValue);
  EXPECT_EQ(0xD1D2D3D4u, lValue);
  unsigned short lWord = 0;
  lEngine.ReadConfig(10, &lWord);
  EXPECT_EQ(0xE1E2, lWord);
  uint32_t lMask = 0;
  EXPECT_TRUE(lEngine.GetInterruptMask(&lMask));
  EXPECT_EQ(0xFFu, lMask);
}

// For each size, clears the target area, sends one write and counts the elements that arrived. The
// accepted length is judged by the bytes the datagram carries; the number stored follows from the
// smaller of that and the header's count, divided by the element width and rounded down.
TEST(EngineUDP, WriteAndReadSizes) {
  ServedEngine lServed("127.10.0.2");
  QvEngineUDP& lEngine = lServed.mEngine;
  UdpClient lClient("127.10.0.2");
  EXPECT_FALSE(lEngine.GetFullCommandSizes());

  struct Case {
    bool mFull;
    uint8_t mOpcode;
    uint16_t mDataSize;   // the header's count
    uint32_t mDataBytes;  // what the datagram carries
    bool mAnswered;
    uint32_t mStored;  // elements written
  };
  // Worked rows: count 200 with 8 bytes carried stores 8 / 4 = 2 registers, and is answered
  // although 200 is over the 32-byte limit. Count 6 with 8 bytes stores one, as 6 / 4 rounds down.
  // 256 bytes of configuration words are 128 elements, of which the space keeps 63.
  const Case kCases[] = {
      // Registers: 4 to 32 data bytes, or up to 256 with full sizes.
      {false, OPCODE_WRITE_REGISTERS, 4, 3, false, 0},
      {false, OPCODE_WRITE_REGISTERS, 4, 4, true, 1},
      {false, OPCODE_WRITE_REGISTERS, 32, 32, true, 8},
      {false, OPCODE_WRITE_REGISTERS, 33, 33, false, 0},
      {false, OPCODE_WRITE_REGISTERS, 256, 256, false, 0},
      {true, OPCODE_WRITE_REGISTERS, 4, 3, false, 0},
      {true, OPCODE_WRITE_REGISTERS, 33, 33, true, 8},
      {true, OPCODE_WRITE_REGISTERS, 256, 256, true, 64},
      {true, OPCODE_WRITE_REGISTERS, 257, 257, false, 0},
      // The header's count is bounded by the datagram, and whole elements only are written.
      {false, OPCODE_WRITE_REGISTERS, 200, 8, true, 2},
      {false, OPCODE_WRITE_REGISTERS, 4, 8, true, 1},
      {false, OPCODE_WRITE_REGISTERS, 6, 8, true, 1},
      {false, OPCODE_WRITE_REGISTERS, 0, 8, true, 0},
      // Configuration words: 2 to 32 data bytes, or up to 256 with full sizes (the space holds 63).
      {false, OPCODE_WRITE_CONFIGS, 2, 1, false, 0},
      {false, OPCODE_WRITE_CONFIGS, 2, 2, true, 1},
      {false, OPCODE_WRITE_CONFIGS, 32, 32, true, 16},
      {false, OPCODE_WRITE_CONFIGS, 33, 33, false, 0},
      {true, OPCODE_WRITE_CONFIGS, 33, 33, true, 16},
      {true, OPCODE_WRITE_CONFIGS, 256, 256, true, 63},
      {true, OPCODE_WRITE_CONFIGS, 257, 257, false, 0},
      {true, OPCODE_WRITE_CONFIGS, 100, 4, true, 2},
  };
  // Incremented before use, so the cases have IDs from 101 on, clear of the probe's.
  uint16_t lRequestID = 100;
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(testing::Message() << "opcode " << int(lCase.mOpcode) << " size " << lCase.mDataSize << "/"
                                    << lCase.mDataBytes << " full " << lCase.mFull);
    bool lRegisters = lCase.mOpcode == OPCODE_WRITE_REGISTERS;
    uint32_t lWidth = lRegisters ? 4 : 2;
    // Registers are tested from 1024 up, away from the low ones with a meaning of their own, such
    // as the packet size at 8, whose non-zero value would be counted as a stored element.
    uint32_t lBase = lRegisters ? 1024 : 0;
    // Without clearing, elements left by an earlier case would be counted again. 128 elements
    // cover the largest accepted write of either kind: 64 registers or 128 words.
    for (uint32_t i = 0; i < 128; ++i) {
      lEngine.WriteRegister(lBase + 4 * i, uint32_t(0));
      lEngine.WriteConfig(2 * i, (unsigned short)0);
    }
    lEngine.SetFullCommandSizes(lCase.mFull);
    // Rounds up to whole elements, then cuts to the exact byte count. For 33 bytes of registers,
    // (33 + 3) / 4 = 9 elements make 36 bytes, cut to 33; the ninth keeps its low byte, 9, so
    // storing a partial element would show up in the count.
    Bytes lData = Counting((lCase.mDataBytes + lWidth - 1) / lWidth, lWidth);
    lData.resize(lCase.mDataBytes);
    Bytes lCommand = Command(lCase.mOpcode, ++lRequestID, lCase.mDataSize, lBase, lData);
    if (!lCase.mAnswered) {
      ExpectNoAnswer(lClient, DEVICE_PORT_COMMAND, lCommand);
    } else {
      Bytes lAnswer = lClient.Exchange(DEVICE_PORT_COMMAND, lCommand);
      // A write's answer is a bare header, as long as a command without data: 10 bytes.
      EXPECT_EQ(Command(lCase.mOpcode, lRequestID, 0, lBase).size(), lAnswer.size());
    }
    // Scans past what the case should have written, so a write that ran too far is noticed too.
    // Unanswered cases go through the same scan and must have stored nothing.
    uint32_t lStored = 0;
    for (uint32_t i = 0; i < 128; ++i) {
      uint32_t lValue = 0;
      unsigned short lWord = 0;
      if (lRegisters) {
        lEngine.ReadRegister(lBase + 4 * i, &lValue);
      } else {
        lEngine.ReadConfig(2 * i, &lWord);
        lValue = lWord;
      }
      if (lValue != 0) {
        // Element i must hold i + 1, which rules out elements stored at the wrong place or in the
        // wrong order.
        EXPECT_EQ(i + 1, lValue) << "element " << i;
        ++lStored;
      }
    }
    EXPECT_EQ(lCase.mStored, lStored);
  }

  // Reads: an answer carries at most 64 data bytes; a larger read is not answered, whatever the option.
  for (bool lFull : {false, true}) {
    lEngine.SetFullCommandSizes(lFull);
    // 74 is the 10-byte header plus 64 data bytes. A read of 0 bytes is still answered, with the
    // header alone.
    EXPECT_EQ(74u, lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 1, 64, 0)).size());
    EXPECT_EQ(74u, lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_CONFIGS, 2, 64, 0)).size());
    EXPECT_EQ(10u, lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 3, 0, 0)).size());
    ExpectNoAnswer(lClient, DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 4, 65, 0));
    ExpectNoAnswer(lClient, DEVICE_PORT_COMMAND, Command(OPCODE_READ_CONFIGS, 5, 0xFFFF, 0));
  }
}

TEST(EngineUDP, MalformedDatagramsGetNoAnswer) {
  ServedEngine lServed("127.10.0.3");
  UdpClient lClient("127.10.0.3");
  // Command builds packets the engine accepts; byte 1 of the header is the flags byte, and both 0
  // and 2 there make it drop the packet.
  Bytes lFlagsZero = Command(OPCODE_READ_REGISTERS, 1, 4, 0);
  lFlagsZero[1] = 0;
  Bytes lFlagsTwo = Command(OPCODE_ACTION, 2, 0, ACTION_IDENTIFY);
  lFlagsTwo[1] = 2;
  // The header asks for only 4 bytes, so the count itself is acceptable; it is the 5010-byte
  // datagram that is too long.
  Bytes lHuge = Command(OPCODE_WRITE_REGISTERS, 3, 4, 0, Bytes(5000, 0x11));
  struct Case {
    const char* mName;
    unsigned short mPort;
    Bytes mData;
  };
  // Many rows sit just beside a valid size: 9 bytes are one short of a header, a read with 1 or 2
  // bytes after its header is dropped, and the 43-byte write carries 33 data bytes, one over the
  // limit without full sizes.
  const Case kCases[] = {
      {"empty", DEVICE_PORT_COMMAND, {}},
      {"one byte", DEVICE_PORT_COMMAND, {OPCODE_ACTION}},
      {"truncated header", DEVICE_PORT_COMMAND, {OPCODE_ACTION, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"flags 0", DEVICE_PORT_COMMAND, lFlagsZero},
      {"flags 2", DEVICE_PORT_COMMAND, lFlagsTwo},
      {"register read of 11 bytes", DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 4, 4, 0, {0})},
      {"configuration read of 12 bytes", DEVICE_PORT_COMMAND, Command(OPCODE_READ_CONFIGS, 5, 2, 0, {0, 0})},
      {"register write of 13 bytes", DEVICE_PORT_COMMAND,
       Command(OPCODE_WRITE_REGISTERS, 6, 4, 0, {1, 2, 3})},
      {"register write of 43 bytes", DEVICE_PORT_COMMAND,
       Command(OPCODE_WRITE_REGISTERS, 7, 33, 0, Bytes(33, 1))},
      {"configuration write of 11 bytes", DEVICE_PORT_COMMAND, Command(OPCODE_WRITE_CONFIGS, 8, 2, 0, {1})},
      {"opcode 8", DEVICE_PORT_COMMAND, Command(8, 9, 0, 0)},
      {"bulk send", DEVICE_PORT_COMMAND, Command(OPCODE_BULK_SEND, 10, 4, 0, LE32(1))},
      {"EEPROM read", DEVICE_PORT_COMMAND, Command(OPCODE_READ_EEPROM, 11, 2, 0)},
      {"EEPROM write", DEVICE_PORT_COMMAND, Command(OPCODE_WRITE_EEPROM, 12, 2, 0, LE16(1))},
      {"opcode 255", DEVICE_PORT_COMMAND, Command(255, 13, 0, 0)},
      {"datagram over the receive buffer", DEVICE_PORT_COMMAND, lHuge},
      {"interrupt packet of 13 bytes", DEVICE_PORT_INTERRUPT,
       Command(OPCODE_INTERRUPT, 14, 4, 56, {1, 0, 0})},
      {"empty interrupt packet", DEVICE_PORT_INTERRUPT, {}},
      {"data packet other than an action", DEVICE_PORT_DATA, Command(OPCODE_READ_REGISTERS, 15, 4, 0)},
      {"data action of 9 bytes", DEVICE_PORT_DATA, {OPCODE_ACTION, 1, 16, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    // The probe goes to the same port, so each row also shows that its receive path survived the
    // packet.
    ExpectNoAnswer(lClient, lCase.mPort, lCase.mData);
  }
  EXPECT_TRUE(lServed.mEngine.IsConnected());
}

TEST(EngineUDP, DisconnectReturnsWithinItsBound) {
  // A plain engine instead of ServedEngine, because this test checks each connect and disconnect
  // result itself.
  QvEngineUDP lEngine;
  ASSERT_EQ(QV_RESULT_OK, lEngine.ConnectAddress("127.10.0.4")) << LastError(lEngine);
  EXPECT_TRUE(lEngine.IsConnected());
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEngine.ConnectAddress("127.10.0.4"));
  // The idle receive thread is woken by the stop request; 0 says it ended within the 3000-ms wait.
  auto lDisconnect = std::async(std::launch::async, [&] { return lEngine.Disconnect(); });
  // The limit is well above the 3000 ms that Disconnect allows itself, so a slow machine does not
  // fail the test, while a hang is still reported.
  ASSERT_EQ(std::future_status::ready, lDisconnect.wait_for(std::chrono::seconds(10)))
      << "Disconnect did not return within 10 s";
  EXPECT_EQ(QV_RESULT_OK, lDisconnect.get());
  EXPECT_FALSE(lEngine.IsConnected());
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEngine.Disconnect());
  // The sockets are closed: the same ports can be bound again, also by the same engine.
  ServedEngine lOther("127.10.0.4");
  // Two engines cannot hold the same address and ports, so this one must let go before lEngine
  // connects again.
  lOther.mEngine.Disconnect();
  ASSERT_EQ(QV_RESULT_OK, lEngine.ConnectAddress("127.10.0.4")) << LastError(lEngine);
  UdpClient lClient("127.10.0.4");
  // 14 bytes are the header and one register. The answer shows that the second connect started a
  // working receive thread, not merely that the ports could be bound.
  EXPECT_EQ(14u, lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 1, 4, 8)).size());
}

// Blocks the receive thread inside the hook, so that it cannot follow the stop request, and moves
// a test clock forward until Disconnect times out. The engine must then still count as connected,
// and a second Disconnect must succeed once the hook returns.
TEST(EngineUDP, DisconnectGivesUpAfter3000msOnTheClockInForce) {
  QvEngineUDP lEngine;
  std::promise<void> lRelease;
  // A shared future can be waited on more than once, so the hook may run again after the release
  // and will then pass straight through.
  std::shared_future<void> lReleased = lRelease.get_future().share();
  std::atomic<bool> lEntered{false};
  // The hook holds the receive thread until the test lets it go (bounded, so a failing test ends).
  lEngine.SetRawDatagramHook([&](const unsigned char*, uint32_t, unsigned short, uint32_t, unsigned short) {
    // Set before the wait, as this is what tells the test that the receive thread is now held. The
    // flag is atomic because the two threads share it.
    lEntered = true;
    lReleased.wait_for(std::chrono::seconds(10));
    return true;
  });
  ASSERT_EQ(QV_RESULT_OK, lEngine.ConnectAddress("127.10.0.5")) << LastError(lEngine);
  UdpClient lClient("127.10.0.5");
  lClient.Send(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 1, 4, 0));
  // Disconnect must not start before the hook is entered: an idle receive thread would end at once
  // and there would be no timeout to see.
  ASSERT_TRUE(qvtest::Eventually([&] { return lEntered.load(); })) << "the hook never ran";

  {
    qvp::TestClock lClock;
    qvp::ScopedClock lScoped(lClock);
    auto lDisconnect = std::async(std::launch::async, [&] { return lEngine.Disconnect(); });
    // The clock advances in steps of 100 ms, one per poll, because Disconnect runs on another
    // thread and may note its starting time only after some steps have gone by. A single jump made
    // too early would be lost; repeated steps get past 3000 ms whenever it starts.
    ASSERT_TRUE(qvtest::Eventually([&] {
      lClock.AdvanceMs(100);
      return lDisconnect.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    })) << "Disconnect did not give up when its clock passed 3000 ms";
    EXPECT_EQ(QV_RESULT_TIMEOUT, lDisconnect.get());
    // A timed-out Disconnect leaves the engine connected, which is what permits the second call
    // below.
    EXPECT_TRUE(lEngine.IsConnected());
  }
  // Released outside the block, so the final Disconnect runs with the test clock no longer in
  // force.
  lRelease.set_value();
  EXPECT_EQ(QV_RESULT_OK, lEngine.Disconnect());
  EXPECT_FALSE(lEngine.IsConnected());
}

TEST(EngineUDP, InterruptsOnTheDevicesInitiative) {
  ServedEngine lServed("127.10.0.6");
  QvEngineUDP& lEngine = lServed.mEngine;
  UdpClient lClient("127.10.0.6");
  // Until a host has sent an interrupt mask there is nobody to send to, so SendInterrupt is
  // refused and GetInterruptMask returns false.
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEngine.SendInterrupt(1));
  EXPECT_FALSE(lEngine.GetInterruptMask(nullptr));
  // This exchange both sets the mask and makes this client the receiver of the interrupts that
  // follow. 0x0C has the bits of the two sent below, 0x04 and 0x08.
  lClient.Exchange(DEVICE_PORT_INTERRUPT,
                   Command(OPCODE_INTERRUPT, 9, 4, REGISTER_INTERRUPT_MASK, LE32(0x0C)));
  uint32_t lMask = 0;
  EXPECT_TRUE(lEngine.GetInterruptMask(&lMask));
  EXPECT_EQ(0x0Cu, lMask);

  const unsigned char kPayload[] = {1, 2, 3};
  ASSERT_EQ(QV_RESULT_OK, lEngine.SendInterrupt(0x04, kPayload, sizeof(kPayload)));
  ASSERT_EQ(QV_RESULT_OK, lEngine.SendInterrupt(0x08));
  Bytes lFirst, lSecond;
  unsigned short lFromPort = 0;
  ASSERT_TRUE(lClient.Receive(lFirst, &lFromPort)) << "no interrupt within 5 s";
  EXPECT_EQ(DEVICE_PORT_INTERRUPT, lFromPort);
  // The device numbers its interrupts itself, 1 and then 2, regardless of the host's ID 9. The
  // count covers the 4-byte interrupt word and the payload: 4 + 3 = 7 here, and 4 for the one
  // without payload.
  EXPECT_EQ(
      (Bytes{0x0A, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 1, 2, 3}),
      lFirst);
  ASSERT_TRUE(lClient.Receive(lSecond)) << "no second interrupt within 5 s";
  EXPECT_EQ((Bytes{0x0A, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}),
            lSecond);

  // One byte over the largest payload, the smallest size that must be refused.
  unsigned char lTooMuch[InterruptPacket::PAYLOAD_MAX + 1] = {};
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lEngine.SendInterrupt(1, lTooMuch, sizeof(lTooMuch)));
}

TEST(EngineUDP, RawDatagramHookServesWhatTheEngineDrops) {
  constexpr unsigned short kExtraPort = 20299;
  QvEngineUDP lEngine;
  // Extra ports are added before connecting; once the engine is connected, AddPort answers
  // QV_RESULT_STATE_ERROR.
  ASSERT_EQ(QV_RESULT_OK, lEngine.AddPort(kExtraPort));
  std::atomic<int> lSeen{0};
  // EEPROM reads are answered by the hook with one word; the extra port echoes.
  lEngine.SetRawDatagramHook([&](const unsigned char* aData, uint32_t aDataSize, unsigned short aDstPort,
                                 uint32_t aSrcAddr, unsigned short aSrcPort) {
    // Counted before the decision, so datagrams that the hook leaves to the engine are included.
    // The hook runs on the receive thread, hence the atomic counter.
    ++lSeen;
    // Returning true tells the engine that the datagram is dealt with; false hands it on to the
    // engine's own handling.
    if (aDstPort == kExtraPort) {
      lEngine.SendDatagram(aData, aDataSize, aSrcAddr, aSrcPort, kExtraPort);
      return true;
    }
    // The size is tested first, as the answer below reads header bytes up to index 7 and a
    // datagram may be shorter than that.
    if (aDataSize < 10 || aData[0] != OPCODE_READ_EEPROM) return false;
    // The ID and the low two address bytes are copied from the request. The count is 2 and the
    // word 0x1234 goes out low byte first.
    unsigned char lAnswer[12] = {OPCODE_READ_EEPROM, 0,        aData[2], aData[3], 2,    0,
                                 aData[6],           aData[7], 0,        0,        0x34, 0x12};
    lEngine.SendDatagram(lAnswer, sizeof(lAnswer), aSrcAddr, aSrcPort, DEVICE_PORT_COMMAND);
    return true;
  });
  ASSERT_EQ(QV_RESULT_OK, lEngine.ConnectAddress("127.10.0.7")) << LastError(lEngine);
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lEngine.AddPort(kExtraPort + 1));
  UdpClient lClient("127.10.0.7");

  EXPECT_EQ((Bytes{0x0E, 0x00, 0x05, 0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x34, 0x12}),
            lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_EEPROM, 5, 2, 16)));
  // What the hook leaves goes to the engine.
  EXPECT_EQ(14u, lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_READ_REGISTERS, 6, 4, 8)).size());
  unsigned short lFromPort = 0;
  EXPECT_EQ((Bytes{1, 2, 3}), lClient.Exchange(kExtraPort, {1, 2, 3}, &lFromPort));
  EXPECT_EQ(kExtraPort, lFromPort);
  // Three datagrams: the EEPROM read, the register read that the hook declined and the one on the
  // extra port.
  EXPECT_EQ(3, lSeen.load());

  // Without the hook, EEPROM commands are dropped again.
  lEngine.SetRawDatagramHook(nullptr);
  ExpectNoAnswer(lClient, DEVICE_PORT_COMMAND, Command(OPCODE_READ_EEPROM, 7, 2, 16));
  EXPECT_EQ(QV_RESULT_OK, lEngine.Disconnect());
}

TEST(EngineUDP, SimulatedDeviceAnswersWithItsIdentity) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.10.0.8";
  // A reference into lSettings, so the fields are filled in place and must be complete before the
  // device is constructed from the settings.
  QvEngineIdentity::Fields& lFields = lSettings.mIdentity;
  lFields.mDeviceID = 0x01;
  lFields.mModuleID = 0x42;
  lFields.mSubModuleID = 0x03;
  lFields.mVendorID = 0x07;
  lFields.mVersionMajor = 3;
  lFields.mVersionMinor = 4;
  lFields.mChannelCount = 2;
  lFields.mDataSendingMode = 1;
  lFields.mHasMACAddress = true;
  const unsigned char kMAC[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  memcpy(lFields.mMACAddress, kMAC, 6);
  lFields.mName = "SimCam";
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult()) << LastError(lDevice.GetEngine());
  // The group is part of the identification: 0x0102 appears in it as 02 01, right after the IPv4
  // address.
  lDevice.GetEngine().WriteConfig(CONFIG_MULTICAST_GROUP, (unsigned short)0x0102);
  UdpClient lClient("127.10.0.8");

  Bytes lExpected(62, 0);
  // From byte 10 on: the four IDs, the version with minor before major (04 03), the hardware
  // address, the IPv4 address, the multicast group and two more bytes; the name starts at byte 30.
  Bytes lHead = {0x09, 0x00, 0x01, 0x00, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42,
                 0x03, 0x07, 0x04, 0x03, 0x02, 0x00, 0x5E, 0x10, 0x20, 0x30, 127,  10,
                 0,    8,    0x02, 0x01, 0x01, 0x01, 'S',  'i',  'm',  'C',  'a',  'm'};
  std::copy(lHead.begin(), lHead.end(), lExpected.begin());
  EXPECT_EQ(lExpected, lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_ACTION, 1, 0, ACTION_IDENTIFY)));
  // Full command sizes: a write of 64 registers is taken.
  EXPECT_EQ(10u,
            lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_WRITE_REGISTERS, 2, 256, 0, Counting(64, 4)))
                .size());
  uint32_t lValue = 0;
  // Counting(64, 4) written from address 0 puts element 64 at 63 * 4 = 252, so the last register
  // shows that the whole write was taken.
  lDevice.GetEngine().ReadRegister(252, &lValue);
  EXPECT_EQ(64u, lValue);

  // Identities that cannot be announced are refused; a second device cannot take the same ports.
  QvEngineIdentity::Fields lBad;
  // 0 and 257 lie just outside the accepted channel counts. The count is put back to 1 before the
  // name is tried, so that the 33 characters, one more than the name's 32 bytes, are the only
  // reason for refusal.
  lBad.mChannelCount = 0;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.GetIdentity().SetFields(lBad));
  lBad.mChannelCount = 257;
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.GetIdentity().SetFields(lBad));
  lBad.mChannelCount = 1;
  lBad.mName = std::string(33, 'x');
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lDevice.GetIdentity().SetFields(lBad));
  // A refused SetFields leaves the previous identity in place.
  EXPECT_EQ(0x42, lDevice.GetIdentity().GetFields().mModuleID);
  QvSimulatedDevice lSecond("127.10.0.8");
  // The constructor reports failure through GetResult. An address in use is a network error,
  // whereas one that cannot be parsed, as with the 300 below, is an invalid argument.
  EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lSecond.GetResult());
  EXPECT_EQ("Cannot bind the engine's UDP port 20200", LastError(lSecond.GetEngine()));
  QvSimulatedDevice lNoAddress("127.10.0.300");
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, lNoAddress.GetResult());
}

// Bound to an interface, the engine takes every address of it. Runs in a network namespace of its own
// (root only), whose loopback interface no other test uses.
TEST(EngineUDP, InterfaceBoundInItsOwnNetworkNamespace) {
  // Carries the reason out of the thread, since GTEST_SKIP returns from the function it is used in
  // and has to stand in the test body. It is read only after the join, so it needs no lock.
  std::string lSkip;
  std::promise<void> lDone;
  // unshare moves only the calling thread into the new namespace, so the work is done on a thread
  // of its own and the rest of the process keeps its network. Sockets opened here, and threads
  // started from here, belong to the new namespace.
  std::thread lThread([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      lSkip = std::string("no network namespace: ") + strerror(errno);
      return;
    }
    int lSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lRequest = {};
    strcpy(lRequest.ifr_name, "lo");
    // A new namespace starts with its loopback interface down. The present flags are read first so
    // that IFF_UP is added to them and the others are kept.
    bool lUp = ioctl(lSocket, SIOCGIFFLAGS, &lRequest) == 0;
    lRequest.ifr_flags |= IFF_UP;
    lUp = lUp && ioctl(lSocket, SIOCSIFFLAGS, &lRequest) == 0;
    close(lSocket);
    // Checked after the socket is closed, because a failing ASSERT returns from the lambda at
    // once.
    ASSERT_TRUE(lUp) << "cannot bring up the namespace's loopback interface";

    // Adapter 0 of the socket access mode is the namespace's only interface.
    QvEngineUDP lEngine;
    ASSERT_EQ(QV_RESULT_OK, lEngine.Connect(0u)) << LastError(lEngine);
    for (const char* lAddress : {"127.0.0.1", "127.0.0.5"}) {
      UdpClient lClient(lAddress);
      Bytes lAnswer = lClient.Exchange(DEVICE_PORT_COMMAND, Command(OPCODE_ACTION, 1, 0, ACTION_IDENTIFY));
      // The length must be certain before bytes 16 to 25, the hardware and IPv4 addresses, are cut
      // out below.
      ASSERT_EQ(62u, lAnswer.size()) << lAddress;
      // The interface's own addresses: no hardware address on loopback, its first IPv4 address.
      EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 127, 0, 0, 1}), Bytes(lAnswer.begin() + 16, lAnswer.begin() + 26));
    }
    // The engine refuses to connect while connected, so it disconnects before each new form is
    // tried.
    EXPECT_EQ(QV_RESULT_OK, lEngine.Disconnect());
    ASSERT_EQ(QV_RESULT_OK, lEngine.ConnectInterface("lo")) << LastError(lEngine);
    EXPECT_EQ(QV_RESULT_OK, lEngine.Disconnect());
    // An unknown interface name and an adapter index past the last one give different results, and
    // neither leaves the engine connected.
    EXPECT_EQ(QV_RESULT_NETWORK_ERROR, lEngine.ConnectInterface("qvnosuch0"));
    EXPECT_EQ(QV_RESULT_NOT_FOUND, lEngine.Connect(1u));
    EXPECT_FALSE(lEngine.IsConnected());
  });
  lThread.join();
  if (!lSkip.empty()) GTEST_SKIP() << lSkip;
}
