// The host side of the receive engine's resend requests: the sender interface that each data link or
// driver engine implements, and the 18-byte resend request command written into its transmit buffers.
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <cstdint>

// Sends resend requests to the device on a data channel. One sender may serve several channels, which
// then share its request counter.
class RetryEngine {
 public:
  virtual ~RetryEngine() {}

  // A writable transmit buffer of aSize bytes for a packet to the device on data channel aChannel, or
  // null when none is available now (the request is tried again in a later batch).
  virtual uint8_t* LockTxBuffer(uint32_t aSize, uint32_t aChannel) = 0;
  // Sends the first aSize bytes of a buffer from LockTxBuffer and gives the buffer back.
  virtual void ReleaseTxBuffer(uint8_t* aBuffer, uint32_t aSize) = 0;

  // Request identifier of each resend command: taken, then incremented (wraps at 16 bits).
  uint16_t mRequestId = 0;
};

// The resend request: a command header (action opcode, action code in the low half of the address and
// the packet id in its high half) followed by two 32-bit words. Little-endian on the wire.
#pragma pack(push, 1)
struct QV_INTERNAL ResendRequestCommand {
  static constexpr uint32_t SIZE = 18;
  static constexpr uint8_t OPCODE = 9;  // action
  static constexpr uint8_t FLAGS = 1;
  static constexpr uint16_t ACTION_CODE = 29;

  uint8_t Opcode;
  uint8_t Flags;
  uint16_t RequestID;
  uint16_t DataSize;
  uint16_t ActionCode;
  uint16_t PacketID;
  uint32_t ImageID;
  uint32_t Check;  // PacketID x packet size + ImageID: lets the device match the request to its image

  // A request for one packet of an image.
  static ResendRequestCommand Make(uint16_t aRequestId, uint16_t aPacketId, uint32_t aImageId,
                                   uint32_t aPacketSize);
  // Writes the 18 bytes.
  void Encode(uint8_t* aOut) const;
};
#pragma pack(pop)

static_assert(sizeof(ResendRequestCommand) == ResendRequestCommand::SIZE);
static_assert(offsetof(ResendRequestCommand, RequestID) == 2);
static_assert(offsetof(ResendRequestCommand, DataSize) == 4);
static_assert(offsetof(ResendRequestCommand, ActionCode) == 6);
static_assert(offsetof(ResendRequestCommand, PacketID) == 8);
static_assert(offsetof(ResendRequestCommand, ImageID) == 10);
static_assert(offsetof(ResendRequestCommand, Check) == 14);
