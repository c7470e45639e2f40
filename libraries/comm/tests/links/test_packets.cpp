// Command, answer, static-configuration and interrupt packets: golden bytes, size limits, refusal of
// short and oversized input, and the answer check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "QvCommandPackets.h"
#include "QvResult.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The buffer holds one whole packet, and the packet's own Encode returns how many bytes it used. A
// refused encode returns 0, so the caller gets an empty vector and the byte comparison fails.
template <class Packet>
Bytes Encode(const Packet& aPacket, uint32_t aDataBytes) {
  Bytes lOut(sizeof(Packet));
  uint32_t lLength = aPacket.Encode(aDataBytes, lOut.data(), uint32_t(lOut.size()));
  lOut.resize(lLength);
  return lOut;
}

}  // namespace

TEST(CommandPackets, IdentificationQueryOnTheWire) {
  Bytes lWire = Encode(MakeCommand(OPCODE_ACTION, 0x1234, 0, ACTION_IDENTIFY), 0);
  // Opcode and flags take one byte each, then come the request identifier and DataSize with two
  // bytes each and a four-byte address: ten header bytes, with 0x1234 sent as 34 12.
  EXPECT_EQ((Bytes{0x09, 0x01, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), lWire);
}

TEST(CommandPackets, HeaderFieldsAreLittleEndian) {
  Hdr_Cmd lCmd = MakeCommand(OPCODE_WRITE_REGISTERS, 0xBEEF, 8, 0x11223344);
  PutLE32(lCmd.Data, 0xA1A2A3A4);
  PutLE32(lCmd.Data + 4, 0xB1B2B3B4);
  EXPECT_EQ((Bytes{0x05, 0x01, 0xEF, 0xBE, 0x08, 0x00, 0x44, 0x33, 0x22, 0x11, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4,
                   0xB3, 0xB2, 0xB1}),
            Encode(lCmd, 8));
  // The module reset action and a read, which carries its count in DataSize and nothing after.
  EXPECT_EQ((Bytes{0x09, 0x01, 0x02, 0x00, 0x00, 0x00, 0x04, 0x20, 0x00, 0x00}),
            Encode(MakeCommand(OPCODE_ACTION, 2, 0, ACTION_MODULE_RESET), 0));
  // DataSize says 64 (0x40) while the argument of Encode is 0. The argument, not DataSize, decides
  // how many data bytes follow the header.
  EXPECT_EQ((Bytes{0x04, 0x01, 0x03, 0x00, 0x40, 0x00, 0x08, 0x00, 0x00, 0x00}),
            Encode(MakeCommand(OPCODE_READ_REGISTERS, 3, 64, 8), 0));
}

TEST(CommandPackets, SizeLimitsOfCommandsAndAnswers) {
  // A write of 64 registers is the largest command; one more register does not fit.
  Hdr_Cmd lWrite = MakeCommand(OPCODE_WRITE_REGISTERS, 1, 256, 0);
  for (int i = 0; i < 256; ++i) lWrite.Data[i] = uint8_t(i);
  Bytes lWire = Encode(lWrite, 256);
  ASSERT_EQ(266u, lWire.size());
  // Ten header bytes and 256 data bytes make 266, so index 265 holds Data[255], which the loop set
  // to 255.
  EXPECT_EQ(0xFF, lWire[265]);
  uint8_t lBig[300];
  memset(lBig, 0xEE, sizeof(lBig));
  // The 300-byte output has room for 267 bytes, so this refusal can only come from the packet's
  // own data limit.
  EXPECT_EQ(0u, lWrite.Encode(257, lBig, sizeof(lBig)));
  EXPECT_EQ(0u, lWrite.Encode(256, lBig, 265));  // the output is one byte short
  // A header written before the size check would have put the opcode here. Both refused calls
  // share this buffer, so the one check covers them both.
  EXPECT_EQ(0xEE, lBig[0]);                      // nothing written

  // A read of 16 registers is answered in 74 bytes; 17 would exceed the answer.
  Hdr_Answer lAnswer = {};
  lAnswer.Opcode = OPCODE_READ_REGISTERS;
  lAnswer.DataSize = 64;
  EXPECT_EQ(74u, Encode(lAnswer, 64).size());
  // 68 bytes are 17 registers of four bytes, one register more than the 64 data bytes an answer
  // holds.
  EXPECT_EQ(0u, lAnswer.Encode(68, lBig, sizeof(lBig)));
}

TEST(CommandPackets, DecodeRefusesShortAndOversizedInput) {
  // Each kind is tried on both sides of its limits. Commands take 10 to 266 bytes, answers 6 to 74
  // and interrupts 14 to 522, while a static configuration must have exactly 64.
  struct Case {
    const char* mPacket;
    uint32_t mLength;
    bool mAccepted;
  } lCases[] = {
      {"command", 9, false},    {"command", 10, true},   {"command", 266, true},   {"command", 267, false},
      {"answer", 5, false},     {"answer", 6, true},     {"answer", 74, true},     {"answer", 75, false},
      {"static", 12, false},    {"static", 63, false},   {"static", 64, true},     {"static", 65, false},
      {"interrupt", 13, false}, {"interrupt", 14, true}, {"interrupt", 522, true}, {"interrupt", 523, false},
  };
  for (const Case& c : lCases) {
    // An exact-size buffer: a read past its end shows in the sanitizer build.
    Bytes lInput(c.mLength);
    // The counting bytes put 0x0605 (1541) into DataSize, far more than ever arrives, yet the
    // lengths within the limits are accepted. Decode judges the length received, so code that uses
    // DataSize afterwards must bound it itself.
    for (uint32_t i = 0; i < c.mLength; ++i) lInput[i] = uint8_t(i + 1);
    std::string lPacket = c.mPacket;
    bool lAccepted;
    if (lPacket == "command") {
      Hdr_Cmd lCmd;
      lAccepted = lCmd.Decode(lInput.data(), c.mLength);
    } else if (lPacket == "answer") {
      Hdr_Answer lAnswer;
      lAccepted = lAnswer.Decode(lInput.data(), c.mLength);
    } else if (lPacket == "static") {
      StaticConfiguration lConfig;
      lAccepted = lConfig.Decode(lInput.data(), c.mLength);
    } else {
      // Every name not matched above ends here, so a new packet kind in the table needs its own
      // branch first.
      InterruptPacket lInterrupt;
      lAccepted = lInterrupt.Decode(lInput.data(), c.mLength);
    }
    EXPECT_EQ(c.mAccepted, lAccepted) << c.mPacket << " " << c.mLength;
  }
}

TEST(CommandPackets, DecodedPacketsKeepOnlyWhatArrived) {
  Hdr_Cmd lWrite = MakeCommand(OPCODE_WRITE_CONFIGS, 77, 4, 0x10);
  PutLE16(lWrite.Data, 0x1234);
  PutLE16(lWrite.Data + 2, 0x5678);
  Bytes lWire = Encode(lWrite, 4);
  Hdr_Cmd lRead;
  // Filling the target with 0xCC makes stale bytes visible: a zero found later must have been
  // written by Decode.
  memset(&lRead, 0xCC, sizeof(lRead));
  ASSERT_TRUE(lRead.Decode(lWire.data(), uint32_t(lWire.size())));
  // Packed fields are compared as values (unary +): gtest binds references, which an unaligned field
  // does not allow.
  EXPECT_EQ(OPCODE_WRITE_CONFIGS, lRead.Opcode);
  EXPECT_EQ(CMD_FLAGS, lRead.Flags);
  EXPECT_EQ(77, +lRead.RequestID);
  EXPECT_EQ(4, +lRead.DataSize);
  EXPECT_EQ(0x10u, +lRead.Address);
  EXPECT_EQ(0x5678, GetLE16(lRead.Data + 2));
  EXPECT_EQ(0, lRead.Data[4]);  // past what arrived: zero
  EXPECT_EQ(lWire, Encode(lRead, 4));

  // An answer of 6 bytes keeps its opcode, status, identifier and data size; the address reads as 0.
  const Bytes lShort = {0x04, 0x02, 0x09, 0x00, 0x40, 0x00};
  Hdr_Answer lAnswer;
  memset(&lAnswer, 0xCC, sizeof(lAnswer));
  ASSERT_TRUE(lAnswer.Decode(lShort.data(), uint32_t(lShort.size())));
  EXPECT_EQ(0x02, lAnswer.Status);
  EXPECT_EQ(9, +lAnswer.RequestID);
  // A caller must not take this as the number of bytes present: the input ended after the six
  // bytes that include this field.
  EXPECT_EQ(64, +lAnswer.DataSize);  // kept as sent, although no data came
  EXPECT_EQ(0u, +lAnswer.Address);
  EXPECT_EQ(0, lAnswer.Data[0]);
}

TEST(CommandPackets, AnswerCheck) {
  // Status bits 0x40 and 0x80 each mean a reset, and a reset is reported ahead of the error bit
  // 0x01. With this flag the reset bits are passed over but the error bit still counts: 0xC1
  // becomes a device error and 0xC0 is accepted. Bits 0x02 to 0x20 alone change nothing, as 0x3E
  // shows.
  const uint32_t kIgnore = CmdLinkFlags::FLAG_IGNORE_RESET;
  struct Case {
    uint32_t mLength;
    uint8_t mStatus;
    uint32_t mFlags;
    QvResult mResult;
    const char* mMessage;
  } lCases[] = {
      {5, 0x00, 0, QV_RESULT_UNEXPECTED_ERROR, "Answer too small"},
      {0, 0x00, 0, QV_RESULT_UNEXPECTED_ERROR, "Answer too small"},
      {6, 0x00, 0, QV_RESULT_OK, nullptr},
      {10, 0x02, 0, QV_RESULT_OK, nullptr},
      {10, 0x3E, 0, QV_RESULT_OK, nullptr},
      {10, 0x01, 0, QV_RESULT_DEVICE_ERROR, "The device reported an error"},
      {10, 0x40, 0, QV_RESULT_DEVICE_RESET, "Device reset"},
      {10, 0x80, 0, QV_RESULT_DEVICE_RESET, "Device reset"},
      {10, 0xC1, 0, QV_RESULT_DEVICE_RESET, "Device reset"},
      {10, 0xC1, kIgnore, QV_RESULT_DEVICE_ERROR, "The device reported an error"},
      {10, 0xC0, kIgnore, QV_RESULT_OK, nullptr},
  };
  for (const Case& c : lCases) {
    Bytes lAnswer(c.mLength);
    // The status is the second byte, which the empty answer does not have.
    if (c.mLength > 1) lAnswer[1] = c.mStatus;
    // Starting from null in each round keeps the message of an earlier row from satisfying this
    // one.
    const char* lMessage = nullptr;
    EXPECT_EQ(c.mResult, CheckAnswer(lAnswer.data(), c.mLength, c.mFlags, &lMessage))
        << c.mLength << " " << int(c.mStatus);
    if (c.mMessage == nullptr) {
      EXPECT_EQ(nullptr, lMessage);
    } else {
      EXPECT_STREQ(c.mMessage, lMessage);
    }
  }
}

TEST(CommandPackets, StaticConfigurationWithA32CharacterName) {
  const char* kName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters
  StaticConfiguration lSet = {};
  lSet.Opcode = OPCODE_ACTION;
  lSet.Flags = CMD_FLAGS;
  lSet.RequestID = 0x0102;
  lSet.DataSize = StaticConfiguration::SET_DATA_SIZE;
  lSet.Address = ACTION_SET_STATIC_CONFIGURATION;
  lSet.Mask = 0x3;
  lSet.S0 = 0;
  lSet.S1 = 1;
  const uint8_t lIP[4] = {192, 168, 1, 10};
  memcpy(lSet.IPAddress, lIP, 4);
  lSet.SetName(kName);

  uint8_t lWire[64];
  ASSERT_EQ(64u, lSet.Encode(lWire, sizeof(lWire)));
  // DataSize is 0x36, or 54: the 64 bytes of the packet less the ten of the header. The mask
  // follows the header at byte 10, the IP address starts at byte 20 and the name fills bytes 32 to
  // 63.
  const Bytes lHead = {0x09, 0x01, 0x02, 0x01, 0x36, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
                       0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 192,  168,
                       1,    10,   0,    0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(lHead, Bytes(lWire, lWire + 32));
  EXPECT_EQ(std::string(kName), std::string(reinterpret_cast<char*>(lWire + 32), 32));  // no terminator

  StaticConfiguration lRead;
  ASSERT_TRUE(lRead.Decode(lWire, sizeof(lWire)));
  char lName[33];
  // The name fills all 32 bytes of its field, so GetName has to add the terminator as the 33rd.
  // With 'x' there beforehand, the string comparison fails if it does not.
  memset(lName, 'x', sizeof(lName));
  lRead.GetName(lName);
  EXPECT_STREQ(kName, lName);
  EXPECT_EQ(1, +lRead.S1);
  EXPECT_EQ(0, memcmp(lIP, lRead.IPAddress, 4));
  EXPECT_EQ(0x3, +lRead.Mask);

  // A longer name is cut at 32; a shorter one is zero-padded.
  lSet.SetName("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  lSet.GetName(lName);
  EXPECT_STREQ(kName, lName);
  lSet.SetName("cam");
  // The field held 32 characters just before, so this also shows that SetName clears what a longer
  // name left behind.
  EXPECT_EQ(0, memcmp(lSet.Name, "cam\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 32));

  // The get command is the first 12 bytes: header with DataSize 2, then the mask.
  StaticConfiguration lGet = {};
  lGet.Opcode = OPCODE_ACTION;
  lGet.Flags = CMD_FLAGS;
  lGet.RequestID = 5;
  lGet.DataSize = StaticConfiguration::GET_DATA_SIZE;
  lGet.Address = ACTION_GET_STATIC_CONFIGURATION;
  lGet.Mask = 0xF;
  // Encode fills the whole 64 bytes even for a get, so the sender has to cut the output to
  // GET_COMMAND_SIZE.
  ASSERT_EQ(64u, lGet.Encode(lWire, sizeof(lWire)));
  EXPECT_EQ((Bytes{0x09, 0x01, 0x05, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x0F, 0x00}),
            Bytes(lWire, lWire + StaticConfiguration::GET_COMMAND_SIZE));
  // The full 64 bytes are required of the output although a get uses only 12 of them.
  EXPECT_EQ(0u, lGet.Encode(lWire, 63));
}

TEST(CommandPackets, InterruptPacketMaskAndAcknowledge) {
  // A device interrupt reporting type 5 (bit 0x100) with three payload bytes.
  const Bytes lIn = {0x0A, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x01, 0x00, 0x00, 'a',  'b',  'c'};
  InterruptPacket lPacket;
  ASSERT_TRUE(lPacket.Decode(lIn.data(), uint32_t(lIn.size())));
  EXPECT_EQ(OPCODE_INTERRUPT, lPacket.Opcode);
  EXPECT_EQ(7, +lPacket.RequestID);
  EXPECT_EQ(0x100u, +lPacket.StatusMask);
  EXPECT_EQ(0, memcmp("abc", lPacket.Payload, 3));
  EXPECT_EQ(0, lPacket.Payload[3]);
  // For this packet the count covers the payload alone: 14 bytes up to the end of the mask plus 3
  // make the 17 received.
  EXPECT_EQ(lIn, Encode(lPacket, 3));

  // Here the mask is itself the command's data, so the count and DataSize are both 4. The mask
  // 0x00010003 goes out as 03 00 01 00.
  EXPECT_EQ((Bytes{0x0A, 0x01, 0x34, 0x12, 0x04, 0x00, 0x38, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00}),
            Encode(MakeInterruptMaskCommand(0x1234, 0x00010003), 4));
  // A mask of zero is still sent as four data bytes and DataSize stays 4.
  EXPECT_EQ((Bytes{0x0A, 0x01, 0x01, 0x00, 0x04, 0x00, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
            Encode(MakeInterruptMaskCommand(1, 0), 4));
  // The acknowledgement has its own opcode and address, 0x0B and 0x3C against 0x0A and 0x38 for
  // the mask command, but the same layout. The highest request identifier, 0xFFFF, passes
  // unchanged.
  EXPECT_EQ((Bytes{0x0B, 0x01, 0xFF, 0xFF, 0x04, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}),
            Encode(MakeInterruptAcknowledge(0xFFFF, 0x200), 4));
}
