// A pulse generator's settings read whole. QvDevice::GetPulseGenerator hands the granularity out in 8
// bits, and firmware from 3.63 on keeps 16: a caller that shows that tick, or writes a train back at it,
// reads the generator here instead.
#pragma once

#include <cstdint>

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceBackwardCompatibility.h"

// The five settings, each as wide as the generator holds it.
struct QvPulseGeneratorSettings {
  uint32_t mDelay = 0, mWidth = 0, mGranularity = 0, mTriggerMode = 0;
  bool mPeriodic = false;
};

// Loads pulse generator aIndex from the device and reads its settings. A failure is copied into the
// device and returned (25 without the generator); the settings may then be partly written.
inline QvResult QvReadPulseGenerator(QvDevice& aDevice, uint16_t aIndex,
                                     QvPulseGeneratorSettings& aSettings) {
  namespace pg = pulse_generator_parameter;
  using qvdevice_inline::P;
  return qvdevice_inline::Access(
      aDevice, qvdevice_inline::Indexed(QV_DEVICE_EXTENSION_PULSE_GENERATOR, aIndex), true, false,
      [&](QvDeviceExtension& aBlock) {
        return qvdevice_inline::GetInOrder(
            aBlock, P(pg::WIDTH, &aSettings.mWidth), P(pg::DELAY, &aSettings.mDelay),
            P(pg::GRANULARITY, &aSettings.mGranularity), P(pg::PERIODIC, &aSettings.mPeriodic),
            P(pg::TRIGGER_MODE, &aSettings.mTriggerMode));
      });
}
