// QvDeviceCreator: the factory a device asks, while it connects, whether to make an interrupt link,
// whether it is compatible, and which extensions it has; gDeviceCreator points at the one in force.
#pragma once

#include "QvResult.h"

class QvDevice;
class QvDeviceInternal;

class QV_EXPORT QvDeviceCreator {
 public:
  QvDeviceCreator();
  virtual ~QvDeviceCreator();
  QvDeviceCreator(const QvDeviceCreator&) = delete;
  QvDeviceCreator& operator=(const QvDeviceCreator&) = delete;

  // True: the device makes its interrupt link.
  virtual bool AcceptDevice(QvDevice& aDevice, QvDeviceInternal& aInternal);
  // A failure is recorded in the device, whose code the device then throws.
  virtual QvResult CheckCompatibility(QvDevice& aDevice, QvDeviceInternal& aInternal);
  virtual QvResult CreateExtensions(QvDevice& aDevice, QvDeviceInternal& aInternal, uint32_t aFlags);
};

// Never null while the library is loaded: a default creator until the library's own replaces it.
extern QV_EXPORT QvDeviceCreator* gDeviceCreator;
