// QvGPIOControlBits: the device's general-purpose control bits and inputs, which share register 100.
// It mirrors nothing on load or save: setting "Write current values" (or "Control Bit 3") writes the
// set and clear masks at once, and reading a current value reads the register at once. Its parameters
// are hidden from the generic pages and never saved; the device's GPIO control page shows them.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

class QV_EXPORT QvGPIOControlBits : public QvDeviceExtension {
 public:
  // Identifier and type.
  static constexpr uint32_t ID = 0x1005;
  // The GPIO control register: written, set mask in bits 16-31 and clear mask in bits 0-15; read,
  // the control bits in bits 16-31 and the input levels in bits 0-15.
  static constexpr uint32_t REGISTER_GPIO_CONTROL = 100;

  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum gpio_control_bits_parameter::Id;
  static constexpr uint32_t BIT_PARAMETERS = 4;

  explicit QvGPIOControlBits(QvDevice& aDevice);
  ~QvGPIOControlBits() override;

  // Neither touches the device: the hooks do the work.
  QvResult LoadFromDevice() override;
  QvResult SaveToDevice() override;
  // Adds the GPIO control page to a property sheet (a qvp::ui::PropertySheet) through the device's
  // dialog provider, marked advanced in a QvPropertySheet; nothing for a multicast slave.
  virtual QvResult AddPropertyPage(void* aSheet);

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

 private:
  // Register 100 = the masks, broadcast when asked; a failure is copied from the device.
  QvResult WriteMasks(uint32_t aSet, uint32_t aClear, bool aBroadcast);
  // Stores a value in a read-only parameter.
  void StoreReading(uint32_t aID, uint32_t aValue);
};
