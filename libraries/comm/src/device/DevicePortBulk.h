// DevicePortBulk: a bulk interface of the device, a byte pipe that works as a USRT, a UART, a two-wire
// master or an SPI master. Sends go out in bulk-send commands on the command link, paced by the
// interface's transmit interrupts; received bytes come in by interrupt.
#pragma once

#include <qvp/visibility.h>

#include "DevicePort.h"
#include "QvEvent.h"
#include "QvGate.h"

class CmdLink;

class QV_INTERNAL DevicePortBulk : public DevicePort {
 public:
  // Registers of bulk interface 0; the others have none.
  static constexpr uint32_t REGISTER_CONFIG = 152;
  static constexpr uint32_t REGISTER_FACTOR = 340;
  static constexpr uint32_t REGISTER_STATUS = 168;

  // Configuration register.
  static constexpr uint32_t CONFIG_ENABLES = 1u | 1u << 8 | 1u << 9;
  static constexpr uint32_t CONFIG_TWO_STOP_BITS = 1u << 2;
  static constexpr uint32_t CONFIG_ODD_PARITY = 1u << 3;
  static constexpr uint32_t CONFIG_PARITY = 1u << 4;
  static constexpr uint32_t CONFIG_FLAG = 1u << 10;
  static constexpr uint32_t CONFIG_APPLY = 1u << 11;
  // What a configuration register that cannot be read is taken to hold.
  static constexpr uint32_t DEFAULT_CONFIG = 0x80800000;
  static constexpr uint32_t STATUS_TRANSMITTER_EMPTY = 1u << 16;

  enum : uint32_t { MODE_USRT = 0, MODE_UART = 1, MODE_TW = 2, MODE_SPI = 3 };
  enum : uint32_t { CAPABILITY_USRT = 0x1, CAPABILITY_UART = 0x2, CAPABILITY_TW = 0x4, CAPABILITY_SPI = 0x8 };

  // The address word of a bulk-send command.
  static constexpr uint32_t SEND_X = 1u << 25;
  static constexpr uint32_t SEND_Y = 1u << 26;
  static constexpr uint32_t SEND_Z = 1u << 27;
  static constexpr uint32_t SEND_TW = 1u << 28;
  static constexpr uint32_t SEND_LAST = 1u << 29;
  static constexpr uint32_t SEND_FIRST = 1u << 30;
  static constexpr uint32_t SEND_RESTART = 1u << 31;
  // SendCommand's flags.
  static constexpr uint32_t FLAG_X = 0x4;
  static constexpr uint32_t FLAG_Y = 0x2;
  static constexpr uint32_t FLAG_Z = 0x1;

  // Transmit sizes on the transmitter-empty event and on the water-level event; two-wire mode keeps
  // room for its address byte.
  static constexpr uint32_t TX_SIZE_ON_EMPTY = 256;
  static constexpr uint32_t TX_SIZE_ON_LEVEL = 128;
  static constexpr uint32_t TX_SIZE_ON_EMPTY_TW = 254;
  static constexpr uint32_t TX_SIZE_ON_LEVEL_TW = 127;

  // The transmit interrupts, as the device routes them (OnEvent's number).
  static constexpr uint32_t EVENT_WATER_LEVEL = 1;
  static constexpr uint32_t EVENT_TRANSMITTER_EMPTY = 2;

  // The device must have its command link.
  DevicePortBulk(QvDevice& aDevice, uint32_t aPort, IntLink* aIntLink);

  QvResult ConfigPort(const QvString& aConfig) override;
  QvResult GetPortConfigFormat(QvString& aFormat) override;
  // aFlags: FLAG_X, FLAG_Y, FLAG_Z.
  QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aFlags) override;
  QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aTimeout, uint8_t aTerminator) override;
  bool OnData(const uint8_t* aData, uint32_t aCount) override;
  bool OnEvent(uint32_t aEvent) override;

  // Milliseconds the interface takes for one byte, as the configuration gives it.
  double GetTimePerByte() const { return mTimePerByte; }
  // How long a send of aSize bytes with aFlags waits for the interface to finish, in ms.
  uint32_t GetSendTimeout(uint32_t aSize, uint32_t aFlags) const;
  // The configuration text of a configuration and a factor register value.
  static QvString FormatConfig(uint32_t aConfig, uint32_t aFactor);

 private:
  // Bulk interfaces 1 to 3 have no register space.
  bool HasRegisters() const;
  void ReadRegisters(uint32_t& aConfig, uint32_t& aFactor);
  // Takes mSendGate's owner: one packet of a send.
  QvResult SendPacket(const uint8_t* aData, uint32_t aSize, bool aFirst, bool aLast, bool aY, bool aZ);

  CmdLink& mCmdLink;
  uint32_t mCapabilities;
  double mTimePerByte;
  // Guards what a running send shares with the interrupt link's thread (the transmit sizes, the
  // two-wire flag, the send flags, the remainder and the last identifier). Lock order: this gate,
  // then the command link's.
  QvGate mSendGate;
  uint32_t mTxSizeOnEmpty;
  uint32_t mTxSizeOnLevel;
  bool mTW;
  bool mX;
  bool mY;
  const uint8_t* mPending;
  uint32_t mPendingSize;
  uint16_t mLastRequestID;
  QvResultEvent mSendDone;
};
