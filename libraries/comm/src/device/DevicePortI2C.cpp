// DevicePortI2C: one register write starts a transfer; polling the register tells when it is over.
#include "DevicePortI2C.h"

#include "QvDevice.h"

// Checks size and address, then hands both directions to Transfer, which packs the whole request
// into one register word and polls the same register until BUSY clears. The poll loops are limited
// by a number of reads, not by a clock. Received bytes travel through a two-byte local array and
// reach the caller only after success.
QvResult DevicePortI2C::SendCommand(const uint8_t* aData, uint32_t aSize, uint32_t aAddress) {
  // A send takes one or two bytes too; its refusal keeps the shorter text callers have always read.
  if (aSize != 1 && aSize != 2) return QV_FAIL(this, "aSize must be 1", QV_RESULT_INVALID_ARGUMENT);
  if (aAddress > 127) return QV_FAIL(this, "aInfo must be between 0 and 127", QV_RESULT_INVALID_ARGUMENT);
  uint8_t lData[2] = {aData[0], aSize == 2 ? aData[1] : uint8_t(0)};
  return Transfer(aAddress, lData, aSize, false);
}

QvResult DevicePortI2C::ReceiveAnswer(uint8_t* aBuffer, uint32_t& aSize, uint32_t aAddress,
                                      uint8_t aTerminator) {
  (void)aTerminator;
  if (aSize != 1 && aSize != 2) return QV_FAIL(this, "aSize must be 1 or 2", QV_RESULT_INVALID_ARGUMENT);
  if (aAddress > 127) return QV_FAIL(this, "aInfo must be between 0 and 127", QV_RESULT_INVALID_ARGUMENT);
  uint8_t lData[2] = {};
  QvResult lResult = Transfer(aAddress, lData, aSize, true);
  if (lResult == QV_RESULT_OK) {
    for (uint32_t i = 0; i < aSize; ++i) aBuffer[i] = lData[i];
  }
  return lResult;
}

QvResult DevicePortI2C::Transfer(uint32_t aAddress, uint8_t* aData, uint32_t aSize, bool aRead) {
  // Bit 31 is set for either size and bit 30 only for two bytes, because 1 + 1 is binary 10 and 2
  // + 1 is binary 11. The address fills bits 17 to 23. One byte 0x34 sent to address 0x50 gives
  // 0x80A00034.
  uint32_t lWord = (aSize + 1) << 30 | aAddress << 17;
  if (aRead) {
    lWord |= 1u << 16;
  } else {
    lWord |= uint32_t(aData[0]) | uint32_t(aData[1]) << 8;
  }
  if (mDevice.WriteRegister(REGISTER_I2C, lWord, COMMAND_FLAG) != QV_RESULT_OK) return SetErrorInfo(mDevice);
  for (uint32_t lPoll = 0; lPoll < MAX_POLLS; ++lPoll) {
    uint32_t lValue = 0;
    if (mDevice.ReadRegisters(REGISTER_I2C, &lValue, 1, COMMAND_FLAG) != QV_RESULT_OK)
      return SetErrorInfo(mDevice);
    // Tested before BUSY, so an overflow ends the wait at once even while the register still reads
    // busy.
    if ((lValue & OVERFLOW) != 0) return QV_FAIL(this, "I2C Overflow error", QV_RESULT_OVERFLOW);
    if ((lValue & BUSY) != 0) continue;
    if (aRead) {
      aData[0] = uint8_t(lValue);
      aData[1] = uint8_t(lValue >> 8);
    }
    // ERROR counts only once BUSY is clear; aData may be filled by then, but ReceiveAnswer drops
    // it on failure.
    if ((lValue & ERROR) != 0)
      return QV_FAIL(this, "Unexpected error from device", QV_RESULT_UNEXPECTED_ERROR);
    return QV_RESULT_OK;
  }
  return QV_FAIL(this, "I2C Timeout", QV_RESULT_TIMEOUT);
}

QvResult DevicePortI2C::ResetAnswerQueue() {
  // Bounded like a transfer: a device that stays busy must not hold the caller forever.
  for (uint32_t lPoll = 0; lPoll < MAX_POLLS; ++lPoll) {
    uint32_t lValue = 0;
    if (mDevice.ReadRegisters(REGISTER_I2C, &lValue, 1, COMMAND_FLAG) != QV_RESULT_OK)
      return SetErrorInfo(mDevice);
    if ((lValue & BUSY) == 0) return QV_RESULT_OK;
  }
  return QV_FAIL(this, "I2C Timeout", QV_RESULT_TIMEOUT);
}
