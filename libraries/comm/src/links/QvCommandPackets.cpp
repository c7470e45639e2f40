// Byte forms of the command, answer and interrupt packets, and the answer check.
#include "QvCommandPackets.h"

#include <cstring>

#include "LittleEndian.h"
#include "QvResult.h"

namespace {

// The 10-byte header shared by every packet; byte 1 is the flags of a command, the status of an answer.
void PutHeader(uint8_t* aOut, uint8_t aOpcode, uint8_t aByte1, uint16_t aRequestID, uint16_t aDataSize,
               uint32_t aAddress) {
  // Each field goes to a fixed offset, whatever the struct's layout in memory: the request ID at
  // 2, the data size at 4, the address at 6 to 9. A request ID of 0x1234 is stored as 0x34, 0x12.
  aOut[0] = aOpcode;
  aOut[1] = aByte1;
  PutLE16(aOut + 2, aRequestID);
  PutLE16(aOut + 4, aDataSize);
  PutLE32(aOut + 6, aAddress);
}

// A header of aLength bytes (a short answer keeps only its first fields): the bytes are copied into a
// zeroed header first, so nothing past aLength is read.
template <class Packet>
void GetHeader(const uint8_t* aIn, uint32_t aLength, Packet& aPacket, uint8_t& aByte1) {
  // With aLength 4 the opcode, byte 1 and the request ID come from the input, while DataSize and
  // Address read as 0.
  uint8_t lHeader[HDR_SIZE] = {};
  memcpy(lHeader, aIn, aLength < HDR_SIZE ? aLength : HDR_SIZE);
  aPacket.Opcode = lHeader[0];
  aByte1 = lHeader[1];
  aPacket.RequestID = GetLE16(lHeader + 2);
  aPacket.DataSize = GetLE16(lHeader + 4);
  aPacket.Address = GetLE32(lHeader + 6);
}

// Header plus aDataBytes of aData; 0 when the data exceeds aDataMax or the packet exceeds aOutSize.
template <class Packet>
uint32_t EncodeWithData(const Packet& aPacket, uint8_t aByte1, const uint8_t* aData, uint32_t aDataBytes,
                        uint32_t aDataMax, uint8_t* aOut, uint32_t aOutSize) {
  // The data limit is tested before the sum is formed, so a huge aDataBytes cannot wrap it. Four
  // data bytes need 14 bytes of room; with 13 the result is 0 and aOut stays untouched.
  if (aOut == nullptr || aDataBytes > aDataMax || aOutSize < HDR_SIZE + aDataBytes) return 0;
  // DataSize is written as the packet holds it, not derived from aDataBytes, so the caller answers
  // for both.
  PutHeader(aOut, aPacket.Opcode, aByte1, aPacket.RequestID, aPacket.DataSize, aPacket.Address);
  memcpy(aOut + HDR_SIZE, aData, aDataBytes);
  return HDR_SIZE + aDataBytes;
}

// Fills the packet from received bytes. The length checks come before the first write, so after
// false the packet keeps its old content. aMinLength lets an answer be shorter than the header,
// while a command must have it whole.
template <class Packet>
bool DecodeWithData(const uint8_t* aIn, uint32_t aLength, uint32_t aMinLength, Packet& aPacket,
                    uint8_t& aByte1, uint8_t* aData, uint32_t aDataMax) {
  if (aIn == nullptr || aLength < aMinLength || aLength > HDR_SIZE + aDataMax) return false;
  GetHeader(aIn, aLength, aPacket, aByte1);
  // The comparison keeps the unsigned subtraction from wrapping: 4 bytes give 0 data bytes, 14
  // give 4.
  uint32_t lDataBytes = aLength > HDR_SIZE ? aLength - HDR_SIZE : 0;
  if (lDataBytes > 0) memcpy(aData, aIn + HDR_SIZE, lDataBytes);
  // Clears the rest of the data so that bytes of an earlier, longer packet do not survive in a
  // reused object.
  memset(aData + lDataBytes, 0, aDataMax - lDataBytes);
  return true;
}

// The data size is 4 to match the one word at the start of Data; Encode must be given aDataBytes 4
// to carry it.
Hdr_Cmd MakeWordCommand(uint8_t aOpcode, uint16_t aRequestID, uint32_t aAddress, uint32_t aWord) {
  Hdr_Cmd lCmd = MakeCommand(aOpcode, aRequestID, 4, aAddress);
  PutLE32(lCmd.Data, aWord);
  return lCmd;
}

}  // namespace

uint32_t Hdr_Cmd::Encode(uint32_t aDataBytes, uint8_t* aOut, uint32_t aOutSize) const {
  return EncodeWithData(*this, Flags, Data, aDataBytes, DATA_MAX, aOut, aOutSize);
}

bool Hdr_Cmd::Decode(const uint8_t* aIn, uint32_t aLength) {
  return DecodeWithData(aIn, aLength, HDR_SIZE, *this, Flags, Data, DATA_MAX);
}

uint32_t Hdr_Answer::Encode(uint32_t aDataBytes, uint8_t* aOut, uint32_t aOutSize) const {
  return EncodeWithData(*this, Status, Data, aDataBytes, DATA_MAX, aOut, aOutSize);
}

bool Hdr_Answer::Decode(const uint8_t* aIn, uint32_t aLength) {
  return DecodeWithData(aIn, aLength, MIN_SIZE, *this, Status, Data, DATA_MAX);
}

// Null gives an empty name and longer names are cut. A name of exactly NAME_SIZE characters fills
// the field without a terminator.
void StaticConfiguration::SetName(const char* aName) {
  memset(Name, 0, NAME_SIZE);
  if (aName == nullptr) return;
  for (uint32_t i = 0; i < NAME_SIZE && aName[i] != '\0'; ++i) Name[i] = aName[i];
}

// aOut needs room for NAME_SIZE + 1 characters, as the stored name may have no terminator of its
// own.
void StaticConfiguration::GetName(char* aOut) const {
  memcpy(aOut, Name, NAME_SIZE);
  aOut[NAME_SIZE] = '\0';
}

uint32_t StaticConfiguration::Encode(uint8_t* aOut, uint32_t aOutSize) const {
  // sizeof serves as the packet length, so the struct's size must stay equal to the 32 + NAME_SIZE
  // bytes written below.
  if (aOut == nullptr || aOutSize < sizeof(StaticConfiguration)) return 0;
  PutHeader(aOut, Opcode, Flags, RequestID, DataSize, Address);
  PutLE16(aOut + 10, Mask);
  PutLE16(aOut + 12, S0);
  PutLE16(aOut + 14, S1);
  PutLE16(aOut + 16, S2);
  PutLE16(aOut + 18, S3);
  memcpy(aOut + 20, IPAddress, sizeof(IPAddress));
  memcpy(aOut + 24, Reserved, sizeof(Reserved));
  memcpy(aOut + 32, Name, NAME_SIZE);
  return sizeof(StaticConfiguration);
}

bool StaticConfiguration::Decode(const uint8_t* aIn, uint32_t aLength) {
  // The packet has one fixed length; anything shorter or longer is refused before a field changes.
  if (aIn == nullptr || aLength != sizeof(StaticConfiguration)) return false;
  GetHeader(aIn, aLength, *this, Flags);
  Mask = GetLE16(aIn + 10);
  S0 = GetLE16(aIn + 12);
  S1 = GetLE16(aIn + 14);
  S2 = GetLE16(aIn + 16);
  S3 = GetLE16(aIn + 18);
  memcpy(IPAddress, aIn + 20, sizeof(IPAddress));
  memcpy(Reserved, aIn + 24, sizeof(Reserved));
  memcpy(Name, aIn + 32, NAME_SIZE);
  return true;
}

uint32_t InterruptPacket::Encode(uint32_t aPayloadBytes, uint8_t* aOut, uint32_t aOutSize) const {
  if (aOut == nullptr || aPayloadBytes > PAYLOAD_MAX || aOutSize < MIN_SIZE + aPayloadBytes) return 0;
  PutHeader(aOut, Opcode, Status, RequestID, DataSize, Address);
  PutLE32(aOut + 10, StatusMask);
  memcpy(aOut + MIN_SIZE, Payload, aPayloadBytes);
  return MIN_SIZE + aPayloadBytes;
}

// Since aLength is at least MIN_SIZE, the payload length cannot wrap. Clearing the tail relies on
// MAX_SIZE being no more than MIN_SIZE + PAYLOAD_MAX.
bool InterruptPacket::Decode(const uint8_t* aIn, uint32_t aLength) {
  if (aIn == nullptr || aLength < MIN_SIZE || aLength > MAX_SIZE) return false;
  GetHeader(aIn, aLength, *this, Status);
  StatusMask = GetLE32(aIn + 10);
  memcpy(Payload, aIn + MIN_SIZE, aLength - MIN_SIZE);
  memset(Payload + (aLength - MIN_SIZE), 0, PAYLOAD_MAX - (aLength - MIN_SIZE));
  return true;
}

Hdr_Cmd MakeCommand(uint8_t aOpcode, uint16_t aRequestID, uint16_t aDataSize, uint32_t aAddress) {
  Hdr_Cmd lCmd;
  // Zeroes Data as well, so a command without data carries no leftover stack bytes.
  memset(&lCmd, 0, sizeof(lCmd));
  lCmd.Opcode = aOpcode;
  lCmd.Flags = CMD_FLAGS;
  lCmd.RequestID = aRequestID;
  lCmd.DataSize = aDataSize;
  lCmd.Address = aAddress;
  return lCmd;
}

Hdr_Cmd MakeInterruptMaskCommand(uint16_t aRequestID, uint32_t aMask) {
  return MakeWordCommand(OPCODE_INTERRUPT, aRequestID, REGISTER_INTERRUPT_MASK, aMask);
}

Hdr_Cmd MakeInterruptAcknowledge(uint16_t aRequestID, uint32_t aStatusMask) {
  return MakeWordCommand(OPCODE_INTERRUPT_ACKNOWLEDGE, aRequestID, REGISTER_INTERRUPT_ACKNOWLEDGE,
                         aStatusMask);
}

QvResult CheckAnswer(const uint8_t* aAnswer, uint32_t aLength, uint32_t aFlags, const char** aMessage) {
  const char* lMessage = nullptr;
  QvResult lResult = QV_RESULT_OK;
  // The length is checked first because the branches below read the status from byte 1 of the raw
  // answer.
  if (aAnswer == nullptr || aLength < Hdr_Answer::MIN_SIZE) {
    lResult = QV_RESULT_UNEXPECTED_ERROR;
    lMessage = "Answer too small";
  } else if ((aFlags & CmdLinkFlags::FLAG_IGNORE_RESET) == 0 && (aAnswer[1] & STATUS_RESET) != 0) {
    // An answer with both bits set reports the reset; with FLAG_IGNORE_RESET it goes on to the
    // error test instead.
    lResult = QV_RESULT_DEVICE_RESET;
    lMessage = "Device reset";
  } else if ((aAnswer[1] & STATUS_ERROR) != 0) {
    lResult = QV_RESULT_DEVICE_ERROR;
    lMessage = "The device reported an error";
  }
  // On success *aMessage is left as it was. The messages are string literals, so the caller may
  // keep the pointer and must not free it.
  if (aMessage != nullptr && lResult != QV_RESULT_OK) *aMessage = lMessage;
  return lResult;
}
