// QvGPIOInterrupts: which of the look-up table outputs Q15, Q3, Q7 and Q10 may send a GPIO interrupt
// (register 244, bits 28 to 31).
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

#include "QvDeviceRegisters.h"

class QV_EXPORT QvGPIOInterrupts : public QvDeviceExtension {
 public:
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum gpio_interrupts_parameter::Id;

  static constexpr uint32_t REGISTER = REGISTER_GPIO_INTERRUPTS;

  explicit QvGPIOInterrupts(QvDevice& aDevice);
  ~QvGPIOInterrupts() override;

  // A failed read is no error: the enables stay.
  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  // "GPIO"/"enabled_interrupts" at the device's "input_output" element: bits 0 to 3 for Q15, Q3, Q7
  // and Q10; without it only Q15.
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;
};

#endif  // __cplusplus
