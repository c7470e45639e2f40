// QvDeviceExtension: the base of a device's extension objects (its programmable blocks), each a
// persistent repository bound to one device and owned by it once added. The device knows only this
// interface; the extension classes themselves come from the extension factory.
#pragma once

#include "QvPersistentRepository.h"

class QvDevice;

class QV_EXPORT QvDeviceExtension : public QvPersistentRepository {
 public:
  // The repository's identifier is the extension's identifier.
  QvDeviceExtension(QvDevice& aDevice, const QvString& aName, uint32_t aID);
  ~QvDeviceExtension() override;

  virtual uint32_t GetType() const = 0;
  QvDevice& GetDevice() const { return mDevice; }
  // Writes the extension's settings to the device's registers.
  virtual QvResult SaveToDevice() = 0;

 private:
  QvDevice& mDevice;
};
