// QvDeviceExtension: the base of a device's extension objects (its programmable blocks), each a
// persistent repository bound to one device and owned by it once added; the table of extension
// identifiers and types; and the flat functions, which C clients include this header for.
#pragma once

#include "QvPersistentRepository.h"

// Extension types. A single-instance extension's identifier is its type; a block that a device has
// several of has the identifier type + index (index 0 to 7 at most).
#ifdef __cplusplus
enum : uint32_t {
#else
enum {  // C has no typed enumerations
#endif
  QV_DEVICE_EXTENSION_PULSE_GENERATOR = 0x0000,
  QV_DEVICE_EXTENSION_RESCALER = 0x0010,
  QV_DEVICE_EXTENSION_COUNTER = 0x0020,
  QV_DEVICE_EXTENSION_DELAYER = 0x0030,
  QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE = 0x1000,
  QV_DEVICE_EXTENSION_DEBOUNCING = 0x1001,
  QV_DEVICE_EXTENSION_GPIO_FUNCTION_SELECT = 0x1002,
  QV_DEVICE_EXTENSION_TIMESTAMP = 0x1003,
  QV_DEVICE_EXTENSION_TIMESTAMP_TRIGGERS = 0x1004,
  QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS = 0x1005,
  QV_DEVICE_EXTENSION_GPIO_INTERRUPTS = 0x1006,
  QV_DEVICE_EXTENSION_FLOW_CONTROL = 0x1007,
  QV_DEVICE_EXTENSION_STREAMING_INTERFACE = 0x1008
};

#ifdef __cplusplus

class QvDevice;
class QvXMLDocument;
struct QvDeviceExtensionInternal;

class QV_EXPORT QvDeviceExtension : public QvPersistentRepository {
 public:
  // Pure so that only the extension classes are built; it has a body.
  ~QvDeviceExtension() override = 0;

  // Documents before version 2.2 (2.002 as one number) go to LoadFromXML_214, the others to the
  // repository reader at the current element.
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;

  virtual uint32_t GetType() const;
  virtual QvDevice& GetDevice() const;
  // Reads the extension's registers into its parameters; the base reads nothing.
  virtual QvResult LoadFromDevice();
  // Writes the parameters into the extension's registers; the base writes nothing. Not const: a block
  // may clear a one-shot parameter of its own once it is written.
  virtual QvResult SaveToDevice();

  // "Pulse Generator 3": a block's name from its base word and index.
  static QvString IndexedName(const char* aBase, uint32_t aIndex);
  // The identifier of block aIndex of type aType.
  static uint32_t IndexedID(uint32_t aType, uint16_t aIndex) { return aType + aIndex; }

 protected:
  // The repository's name and identifier are the extension's. Descriptions are not loaded here: each
  // extension adds its parameters, then calls PostContruct.
  QvDeviceExtension(QvDevice& aDevice, const QvString& aName, uint32_t aID, uint32_t aType);
  // A single-instance extension: its type is its identifier.
  QvDeviceExtension(QvDevice& aDevice, const QvString& aName, uint32_t aID);

  // What the parameter pages call on apply: the values go to the device.
  QvResult ApplyChanges() override;
  virtual QvResult OnApply(void* aPropertyPage);
  // The older layout, at the device's "input_output" element; the base reads nothing.
  virtual QvResult LoadFromXML_214(QvXMLDocument& aDocument);

  // Loads the descriptions of "device_extensions.xml" in the binaries folder under the extension's
  // type, so that every block of one kind shares them. A missing file leaves the parameters bare.
  QvResult PostContruct();

  // For the hooks: stores a value in a read-only parameter (the attribute lifted for the set).
  QvResult SetReadOnlyValue(uint32_t aID, int64_t aValue);
  // Copies the device's record into the extension and returns its code.
  QvResult DeviceFailure() const;
  // The device is a multicast slave: the extension writes nothing to it.
  bool IsSlave() const;

 private:
  QvDeviceExtensionInternal* mInternal;
};

#endif  // __cplusplus

// Flat interface. The handle is the one QvDevice_GetExtension or QvDevice_GetExtensionByIndex handed
// out. A null handle asserts and gives 0 (GetType) or QV_RESULT_INVALID_ARGUMENT; GetDevice gives null
// without an assertion, its result is a device handle.
QV_FLAT uint32_t QvDeviceExtension_GetType(void* aHandle) QV_NOEXCEPT;
QV_FLAT void* QvDeviceExtension_GetDevice(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDeviceExtension_LoadFromDevice(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDeviceExtension_SaveToDevice(void* aHandle) QV_NOEXCEPT;
