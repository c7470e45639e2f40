// QvGPIOFunctionSelect: what each GPIO pin and camera-control line does and how GPIO inputs are
// synchronised, all in register 112. The choices offered depend on the device's variant, picked once
// from its identification when the extension is built.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

#include "QvDeviceRegisters.h"

class QV_EXPORT QvGPIOFunctionSelect : public QvDeviceExtension {
 public:
  static constexpr uint32_t REGISTER = REGISTER_GPIO_FUNCTION_SELECT;
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum gpio_function_select_parameter::Id;
  enum Variant : uint32_t { VARIANT_A, VARIANT_B, VARIANT_C, VARIANT_D };

  explicit QvGPIOFunctionSelect(QvDevice& aDevice);
  ~QvGPIOFunctionSelect() override;

  // The variant for a device's identification.
  static Variant VariantOf(uint8_t aDeviceID, uint8_t aModuleID, uint8_t aMajor, uint8_t aMinor);
  Variant GetVariant() const { return mVariant; }

  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;

 protected:
  // "GPIO" with "gpio0_function" to "gpio7_function" and "cc1_function" to "cc4_function".
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;

 private:
  Variant mVariant;
};

#endif  // __cplusplus
