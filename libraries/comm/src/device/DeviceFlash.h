// DeviceFlash: stores a device's start-up configuration (stored address, stored name and two further
// settings) in its flash memory through the device's command link.
#pragma once

#include <qvp/visibility.h>

#include "QvTypes.h"

class QvDevice;

class QV_INTERNAL DeviceFlash {
 public:
  explicit DeviceFlash(QvDevice& aDevice) : mDevice(aDevice) {}

  // Throws nothing and records nothing: the exchange's failure code is returned for the caller to record.
  QvResult SaveStaticConfiguration(bool aSetS0, bool aS0Active, bool aSetS1, bool aS1Active, bool aSetS2,
                                   bool aS2Active, bool aSetS3, bool aS3Active, const uint8_t* aIpAddr,
                                   const char* aName);

 private:
  QvDevice& mDevice;
};
