// QvDeviceEEPROM: word-wise access to a connected device's non-volatile EEPROM through its command
// link: reads of one 16-bit word, writes of up to 128 bytes at even addresses.
#pragma once

#include "QvErrorInfo.h"
#include "QvTypes.h"

class QvDevice;
struct QvDeviceEEPROMInternal;

class QV_EXPORT QvDeviceEEPROM : public QvErrorInterface {
 public:
  // aDevice must outlive the object.
  explicit QvDeviceEEPROM(QvDevice& aDevice);
  ~QvDeviceEEPROM() override;
  QvDeviceEEPROM(const QvDeviceEEPROM&) = delete;
  QvDeviceEEPROM& operator=(const QvDeviceEEPROM&) = delete;

  QvResult Write(uint32_t aAddress, const uint8_t* aData, uint32_t aSize);
  // aValue is left unchanged on failure.
  QvResult Read(uint32_t aAddress, uint16_t& aValue);

 private:
  QvDeviceEEPROMInternal* mInternal;
};
