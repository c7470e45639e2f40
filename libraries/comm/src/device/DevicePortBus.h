// DevicePortBus: single bytes over the device's parallel bus through the bus register.
#pragma once

#include "DevicePort.h"

// Every operation is an access to one register word: a send combines WRITE, address and byte, a
// reset uses RESET, and a receive just reads.
class DevicePortBus : public DevicePort {
 public:
  static constexpr uint32_t REGISTER_BUS = 104;
  static constexpr uint32_t COMMAND_FLAG = 0x02000000;
  static constexpr uint32_t WRITE = 0x80000000;
  static constexpr uint32_t RESET = 0x10000000;

  DevicePortBus(QvDevice& aDevice, uint32_t aPort) : DevicePort(aDevice, aPort) {}

  QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aAddress) override;
  // aSize stays as given; aAddress and aTerminator have no effect.
  QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aAddress, uint8_t aTerminator) override;
  QvResult ResetAnswerQueue() override;
};
