// QvDebouncing: the debouncing settings of four device inputs, two 16-bit settings to a register
// (registers 148 and 204).
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

#include "QvDeviceRegisters.h"

class QV_EXPORT QvDebouncing : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum debouncing_parameter::Id;

  static constexpr uint32_t REGISTER_INPUTS_0_1 = REGISTER_DEBOUNCING_INPUTS_0_1;
  static constexpr uint32_t REGISTER_INPUTS_2_3 = REGISTER_DEBOUNCING_INPUTS_2_3;

  explicit QvDebouncing(QvDevice& aDevice);
  ~QvDebouncing() override;

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  // "debouncer_0" to "debouncer_3" at the device's "input_output" element; a missing one counts as 0.
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;
};

#endif  // __cplusplus
