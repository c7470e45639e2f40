// DevicePortBus: a register write per byte sent, a register read per byte received.
#include "DevicePortBus.h"

#include "QvDevice.h"

// Moves bytes one at a time through REGISTER_BUS, each with its own register access, and stops at
// the first failure with the device's error. Bytes handled before the failure are already written,
// or already in the caller's buffer. Address 0x12 with byte 0x34 goes out as 0x80001234.
QvResult DevicePortBus::SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aAddress) {
  for (uint32_t i = 0; i < aSize; ++i) {
    const uint32_t lWord = WRITE | (aAddress & 0xFF) << 8 | aData[i];
    if (mDevice.WriteRegister(REGISTER_BUS, lWord, COMMAND_FLAG) != QV_RESULT_OK)
      return SetErrorInfo(mDevice);
  }
  return QV_RESULT_OK;
}

QvResult DevicePortBus::ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aAddress,
                                      uint8_t aTerminator) {
  (void)aAddress;
  (void)aTerminator;
  for (uint32_t i = 0; i < aSize; ++i) {
    uint32_t lValue = 0;
    if (mDevice.ReadRegisters(REGISTER_BUS, &lValue, 1, COMMAND_FLAG) != QV_RESULT_OK)
      return SetErrorInfo(mDevice);
    aBuffer[i] = uint8_t(lValue);
  }
  return QV_RESULT_OK;
}

QvResult DevicePortBus::ResetAnswerQueue() {
  // The reset is a pulse: RESET is written first, and the write of 0 then takes the bit away
  // again.
  if (mDevice.WriteRegister(REGISTER_BUS, RESET, COMMAND_FLAG) != QV_RESULT_OK) return SetErrorInfo(mDevice);
  if (mDevice.WriteRegister(REGISTER_BUS, 0, COMMAND_FLAG) != QV_RESULT_OK) return SetErrorInfo(mDevice);
  return QV_RESULT_OK;
}
