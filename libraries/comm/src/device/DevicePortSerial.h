// DevicePortSerial: one of the device's two asynchronous serial ports to the camera. Both share the
// configuration register; each has a data register, read by polling or fed by the interrupt link.
#pragma once

#include <qvp/visibility.h>

#include "DevicePort.h"

class QV_INTERNAL DevicePortSerial : public DevicePort {
 public:
  static constexpr uint32_t REGISTER_CONFIG = 72;
  static constexpr uint32_t REGISTER_DATA_0 = 76;
  static constexpr uint32_t REGISTER_DATA_1 = 80;
  // Lets a port write and read in multicast-slave mode as well.
  static constexpr uint32_t COMMAND_FLAG = 0x02000000;
  static constexpr uint32_t DATA_VALID = 1u << 16;
  static constexpr uint32_t DATA_FRAME_ERROR = 1u << 18;
  static constexpr uint32_t DATA_PARITY_ERROR = 1u << 19;
  static constexpr uint32_t DATA_OVERRUN = 1u << 20;
  static constexpr uint32_t DATA_TRANSMIT_IDLE = 1u << 23;
  static constexpr uint32_t TRANSMIT_TIMEOUT = 1020;

  DevicePortSerial(QvDevice& aDevice, uint32_t aPort, IntLink* aIntLink);

  QvResult ConfigPort(const QvString& aConfig) override;
  QvResult GetPortConfigFormat(QvString& aFormat) override;
  QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aDelay) override;
  QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aTimeout, uint8_t aTerminator) override;
  bool OnData(const uint8_t* aData, uint32_t aCount) override;
  bool OnEvent(uint32_t aEvent) override;

  // The configuration text of this port's half of a register 72 value.
  static QvString FormatConfig(uint32_t aRegister, uint32_t aPort);

 private:
  bool UsesInterrupts();
  QvResult WaitTransmitDone(bool aInterruptsAllowed);
  QvResult ReceiveByte(uint32_t aTimeout, uint8_t& aByte);

  uint32_t mDataRegister;
  QvEvent mTransmitDone;
};
