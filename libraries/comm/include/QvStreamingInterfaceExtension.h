// QvStreamingInterfaceExtension: which device interface feeds streaming interface 0, the UART 0 or
// the bulk interface 0 (register 344, bit 0; bit 31 tells that the device has the choice).
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

#include "QvDeviceRegisters.h"

class QV_EXPORT QvStreamingInterfaceExtension : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum streaming_interface_parameter::Id;

  static constexpr uint32_t REGISTER = REGISTER_STREAMING_INTERFACE;
  static constexpr uint32_t PRESENT = 0x80000000u;

  explicit QvStreamingInterfaceExtension(QvDevice& aDevice);
  ~QvStreamingInterfaceExtension() override;

  // A failed read is no error: the selection stays.
  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;
};

#endif  // __cplusplus
