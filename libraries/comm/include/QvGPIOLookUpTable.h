// QvGPIOLookUpTable: the device's GPIO look-up table, eight inputs each wired to one of sixteen signal
// sources (register 120) and 256 entries of eighteen outputs (written and read through register 116).
// The table is set as a program of Boolean equations, "LUT Program", compiled when it is set; the
// sources are named by "gpio.xml" beside the libraries.
#pragma once

#include "DeviceExtensionParameterIDs.h"
#include "QvDeviceExtension.h"

#ifdef __cplusplus

#include "QvDeviceRegisters.h"

class QV_EXPORT QvGPIOLookUpTable : public QvDeviceExtension {
 public:
  static constexpr uint32_t ID = QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE;
  static constexpr uint32_t REGISTER_INPUT_CONFIGURATION = REGISTER_GPIO_INPUT_CONFIGURATION;
  static constexpr uint32_t REGISTER_TABLE_ACCESS = REGISTER_GPIO_LOOK_UP_TABLE_ACCESS;
  static constexpr uint32_t INPUT_COUNT = 8;
  static constexpr uint32_t ENTRY_COUNT = 256;
  // Parameter identifiers (DeviceExtensionParameterIDs.h).
  using enum gpio_look_up_table_parameter::Id;
  // Devices before this firmware cannot read their table back.
  static constexpr uint8_t READABLE_TABLE_MAJOR = 4;

  explicit QvGPIOLookUpTable(QvDevice& aDevice);
  ~QvGPIOLookUpTable() override;

  // The inputs from register 120, then the program: "" for an all-zero table, "LOCKED" for any
  // other or for a device whose table cannot be read.
  QvResult LoadFromDevice() override;
  // Register 120 and, unless the program is "LOCKED", all 256 entries, in one list write.
  QvResult SaveToDevice() override;

  // The compiled table, entry i for the input combination i; and whether the program is "LOCKED".
  const uint32_t* GetLookUpTable() const { return mLookUpTable; }
  bool IsLocked() const { return mLocked; }

 protected:
  // "GPIO" with "look_up_table" and "input0" to "input7".
  QvResult LoadFromXML_214(QvXMLDocument& aDocument) override;
  // "LUT Program" set while connected is compiled: a program that does not compile is refused (18).
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

 private:
  uint32_t mLookUpTable[ENTRY_COUNT];
  bool mLocked;
};

#endif  // __cplusplus
