// The device's command, answer and interrupt packets: layouts, operation and action codes, status bits
// and the call flags of every command operation. Every multi-byte field is little-endian on the wire;
// the structs hold host values and Encode/Decode convert them byte by byte.
#pragma once

#include <qvp/visibility.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "DevicePorts.h"        // the device's UDP ports
#include "QvDeviceRegisters.h"  // the interrupt mask and acknowledge registers
#include "QvTypes.h"

enum : uint8_t {
  OPCODE_READ_REGISTERS = 4,
  OPCODE_WRITE_REGISTERS = 5,
  OPCODE_READ_CONFIGS = 6,
  OPCODE_WRITE_CONFIGS = 7,
  OPCODE_ACTION = 9,
  OPCODE_INTERRUPT = 10,
  OPCODE_INTERRUPT_ACKNOWLEDGE = 11,
  OPCODE_BULK_SEND = 13,
  OPCODE_READ_EEPROM = 14,
  OPCODE_WRITE_EEPROM = 15,
};

// Action codes: in Address on the command channel, in its low 16 bits on a data channel.
enum : uint32_t {
  ACTION_IDENTIFY = 0,
  ACTION_SET_STATIC_CONFIGURATION = 1,
  ACTION_GET_STATIC_CONFIGURATION = 2,
  ACTION_GRAB_CONTROL = 28,
  ACTION_RESEND_REQUEST = 29,
  ACTION_HEARTBEAT = 30,
  ACTION_MODULE_RESET = 0x2004,
};

// Answer status bits; 0x02 to 0x20 mean nothing to the host.
enum : uint8_t {
  STATUS_ERROR = 0x01,
  STATUS_RESET = 0xC0,
};

// The high bits of the flags word of every register, configuration and command operation; the command
// link takes them as its own (CmdLink::FLAG_...).
struct CmdLinkFlags {
  static constexpr uint32_t FLAG_NO_ACKNOWLEDGE = 0x40000000;
  static constexpr uint32_t FLAG_IGNORE_RESET = 0x10000000;
  static constexpr uint32_t FLAG_BROADCAST = 0x08000000;
  static constexpr uint32_t FLAG_ANY_ANSWER_SIZE = 0x04000000;
  static constexpr uint32_t FLAG_MULTICAST_SLAVE_ALLOWED = 0x02000000;
  // A read whose failure says nothing of the connection (a look at who has a stream): the device object
  // keeps its state, and the caller tells what the failure means.
  static constexpr uint32_t FLAG_KEEP_STATE = 0x01000000;
};

constexpr uint32_t HDR_SIZE = 10;
constexpr uint8_t CMD_FLAGS = 1;  // the Flags byte of every command

// Packed: Address sits at offset 6. Copy a multi-byte field before binding a reference to it.
#pragma pack(push, 1)

// Command packet: header and at most 256 data bytes. For reads, DataSize is the count asked for and
// no data follows; for writes and actions it is the count of data bytes that follow.
struct QV_INTERNAL Hdr_Cmd {
  static constexpr uint32_t DATA_MAX = 256;

  uint8_t Opcode;
  uint8_t Flags;
  uint16_t RequestID;
  uint16_t DataSize;
  uint32_t Address;
  uint8_t Data[DATA_MAX];

  // Writes the header and aDataBytes bytes of Data; returns the packet length, or 0 (nothing written)
  // when aDataBytes exceeds DATA_MAX or the packet does not fit in aOutSize.
  uint32_t Encode(uint32_t aDataBytes, uint8_t* aOut, uint32_t aOutSize) const;
  // Reads a received command of aLength bytes (10 to 266); the data bytes past aLength read as zero.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// Answer packet: header and at most 64 data bytes.
struct QV_INTERNAL Hdr_Answer {
  static constexpr uint32_t DATA_MAX = 64;
  // An answer of 6 bytes or more is an answer (length, status and request identifier are there).
  static constexpr uint32_t MIN_SIZE = 6;

  uint8_t Opcode;
  uint8_t Status;
  uint16_t RequestID;
  uint16_t DataSize;
  uint32_t Address;
  uint8_t Data[DATA_MAX];

  uint32_t Encode(uint32_t aDataBytes, uint8_t* aOut, uint32_t aOutSize) const;
  // Reads an answer of aLength bytes (6 to 74); fields and data past aLength read as zero. DataSize is
  // kept as sent: callers that rely on it compare it with aLength themselves.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// The device's start-up configuration, the same 64 bytes in the set command and in both answers. The
// get command is the first 12 bytes (header and mask).
struct QV_INTERNAL StaticConfiguration {
  static constexpr uint32_t NAME_SIZE = 32;
  static constexpr uint16_t SET_DATA_SIZE = 54;
  static constexpr uint16_t GET_DATA_SIZE = 2;
  static constexpr uint32_t GET_COMMAND_SIZE = 12;

  uint8_t Opcode;
  uint8_t Flags;  // the status byte in answers
  uint16_t RequestID;
  uint16_t DataSize;
  uint32_t Address;
  uint16_t Mask;  // bit n: setting Sn is addressed
  uint16_t S0;    // per setting: 1 inactive, 0 active
  uint16_t S1;
  uint16_t S2;
  uint16_t S3;
  uint8_t IPAddress[4];
  uint8_t Reserved[8];
  char Name[NAME_SIZE];  // zero-padded; a 32-character name has no terminator

  // Copies at most 32 characters of aName into Name, zero-padded.
  void SetName(const char* aName);
  // Name as a terminated text in aOut (at least 33 bytes).
  void GetName(char* aOut) const;

  // Always 64 bytes; 0 when aOutSize is smaller.
  uint32_t Encode(uint8_t* aOut, uint32_t aOutSize) const;
  // Exactly 64 bytes.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// Interrupt packet from the device: header, 32-bit status mask, payload. The interrupt link receives at
// most 522 bytes.
struct QV_INTERNAL InterruptPacket {
  static constexpr uint32_t MIN_SIZE = 14;
  static constexpr uint32_t MAX_SIZE = 522;
  static constexpr uint32_t PAYLOAD_MAX = MAX_SIZE - MIN_SIZE;

  uint8_t Opcode;
  uint8_t Status;  // bit 0: invalid, ignored
  uint16_t RequestID;
  uint16_t DataSize;
  uint32_t Address;
  uint32_t StatusMask;
  uint8_t Payload[PAYLOAD_MAX];

  uint32_t Encode(uint32_t aPayloadBytes, uint8_t* aOut, uint32_t aOutSize) const;
  // Reads a packet of aLength bytes (14 to 522); the payload is aLength - 14 bytes, the rest zero.
  bool Decode(const uint8_t* aIn, uint32_t aLength);
};

// The grab-control action that tells a device what to send on a data channel: a command header whose
// address carries the action code, and the grab-control word. Sent on the channel's data port; no
// answer comes.
struct GrabControlCommand {
  static constexpr uint32_t SIZE = 14;

  uint8_t Opcode;  // OPCODE_ACTION
  uint8_t Flags;   // CMD_FLAGS
  uint16_t RequestID;
  uint16_t DataSize;        // 4
  uint16_t ActionCode;      // ACTION_GRAB_CONTROL
  uint16_t ActionArgument;  // 0
  uint32_t GrabControl;

  // All fields little-endian, as this target stores them.
  static GrabControlCommand Make(uint16_t aRequestID, uint32_t aGrabControl) {
    return GrabControlCommand{OPCODE_ACTION, CMD_FLAGS, aRequestID, 4, ACTION_GRAB_CONTROL, 0, aGrabControl};
  }
};

#pragma pack(pop)

// The record goes out as it lies in memory.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(GrabControlCommand) == GrabControlCommand::SIZE);
static_assert(offsetof(GrabControlCommand, RequestID) == 2);
static_assert(offsetof(GrabControlCommand, DataSize) == 4);
static_assert(offsetof(GrabControlCommand, ActionCode) == 6);
static_assert(offsetof(GrabControlCommand, ActionArgument) == 8);
static_assert(offsetof(GrabControlCommand, GrabControl) == HDR_SIZE);

static_assert(sizeof(Hdr_Cmd) == 266);
static_assert(offsetof(Hdr_Cmd, Flags) == 1);
static_assert(offsetof(Hdr_Cmd, RequestID) == 2);
static_assert(offsetof(Hdr_Cmd, DataSize) == 4);
static_assert(offsetof(Hdr_Cmd, Address) == 6);
static_assert(offsetof(Hdr_Cmd, Data) == HDR_SIZE);
static_assert(sizeof(Hdr_Answer) == 74);
static_assert(offsetof(Hdr_Answer, Status) == 1);
static_assert(offsetof(Hdr_Answer, RequestID) == 2);
static_assert(offsetof(Hdr_Answer, DataSize) == 4);
static_assert(offsetof(Hdr_Answer, Address) == 6);
static_assert(offsetof(Hdr_Answer, Data) == HDR_SIZE);
static_assert(sizeof(StaticConfiguration) == 64);
static_assert(offsetof(StaticConfiguration, Address) == 6);
static_assert(offsetof(StaticConfiguration, Mask) == 10);
static_assert(offsetof(StaticConfiguration, S0) == 12);
static_assert(offsetof(StaticConfiguration, S3) == 18);
static_assert(offsetof(StaticConfiguration, IPAddress) == 20);
static_assert(offsetof(StaticConfiguration, Reserved) == 24);
static_assert(offsetof(StaticConfiguration, Name) == 32);
static_assert(sizeof(InterruptPacket) == InterruptPacket::MAX_SIZE);
static_assert(offsetof(InterruptPacket, StatusMask) == 10);
static_assert(offsetof(InterruptPacket, Payload) == 14);

// A command header with Flags 1 and no data yet.
QV_INTERNAL Hdr_Cmd MakeCommand(uint8_t aOpcode, uint16_t aRequestID, uint16_t aDataSize, uint32_t aAddress);
// The 14-byte mask command (types the host wants; 0 disables) and the acknowledge of one interrupt.
QV_INTERNAL Hdr_Cmd MakeInterruptMaskCommand(uint16_t aRequestID, uint32_t aMask);
QV_INTERNAL Hdr_Cmd MakeInterruptAcknowledge(uint16_t aRequestID, uint32_t aStatusMask);

// The answer check, in this order: fewer than 6 bytes "Answer too small" (32); reset bits without
// FLAG_IGNORE_RESET "Device reset" (13); error bit "The device reported an error" (12); else 0. The
// message is set for a failure only.
QV_INTERNAL QvResult CheckAnswer(const uint8_t* aAnswer, uint32_t aLength, uint32_t aFlags,
                                 const char** aMessage);
