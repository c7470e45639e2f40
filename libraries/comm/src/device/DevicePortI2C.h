// DevicePortI2C: single I2C transfers of one or two data bytes through the device's I2C register.
#pragma once

#include <qvp/visibility.h>

#include "DevicePort.h"

class QV_INTERNAL DevicePortI2C : public DevicePort {
 public:
  static constexpr uint32_t REGISTER_I2C = 92;
  static constexpr uint32_t COMMAND_FLAG = 0x02000000;
  static constexpr uint32_t BUSY = 1u << 24;
  static constexpr uint32_t ERROR = 1u << 25;
  static constexpr uint32_t OVERFLOW = 1u << 26;
  // Reads of the register before a transfer, or a reset, that stays busy gives up.
  static constexpr uint32_t MAX_POLLS = 101;

  DevicePortI2C(QvDevice& aDevice, uint32_t aPort) : DevicePort(aDevice, aPort) {}

  QvResult SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aAddress) override;
  QvResult ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aAddress, uint8_t aTerminator) override;
  QvResult ResetAnswerQueue() override;

 private:
  QvResult Transfer(uint32_t aAddress, uint8_t* aData, uint32_t aSize, bool aRead);
};
