// QvDevice: one Corvel device with its parameters, its connection states, links, ports, extensions
// and data channels; the connect flags, port and callback identifiers of its operations; its place in
// configuration documents; and its flat functions, which C clients include this header for.
#pragma once

#include "QvConfig.h"
#include "QvPersistentRepository.h"

#ifdef __cplusplus
#include "QvChannel.h"
#include "QvEvent.h"

class DeviceOwner;
class QvDeviceInternal;
class QvDeviceExtension;
class QvXMLDocument;
struct DataReceiverSetting;
struct QvDeviceDialogState;
#else
typedef struct QvResultEvent QvResultEvent;
#endif
struct DriverSharedMemory;

// Port identifiers of a device.
#ifdef __cplusplus
enum : uint32_t {
#else
enum {  // C has no typed enumerations
#endif
  QV_DEVICE_PORT_INTERNAL = 0,
  QV_DEVICE_PORT_SERIAL_0 = 1,
  QV_DEVICE_PORT_SERIAL_1 = 2,
  QV_DEVICE_PORT_I2C = 3,
  QV_DEVICE_PORT_BULK_0 = 4,
  QV_DEVICE_PORT_BUS_0 = 5,
  QV_DEVICE_PORT_BULK_1 = 6,
  QV_DEVICE_PORT_BULK_2 = 7,
  QV_DEVICE_PORT_BULK_3 = 8,
};

// The status word handed to the GPIO callback with each interrupt.
typedef union QvInterruptStatus {
  uint32_t mValue;
  uint8_t mBytes[4];
} QvInterruptStatus;

// The connect callback (kind 0) and the GPIO interrupt callback (kind 1).
typedef uint32_t (*QvDeviceCallback)(void* aContext, uint32_t aId);
typedef uint32_t (*QvDeviceCallbackGPIO)(void* aContext, uint32_t aId, uint32_t aValue,
                                         QvInterruptStatus aStatus);

#ifdef __cplusplus
static_assert(sizeof(QvInterruptStatus) == 4);

class QV_EXPORT QvDevice : public QvPersistentRepository {
 public:
  static constexpr uint32_t FLAG_COMMAND_ONLY = 0x1;
  static constexpr uint32_t FLAG_SET_IP_ON_CONNECT = 0x2;
  static constexpr uint32_t FLAG_BAD_IMAGE_PASSTHROUGH = 0x4;
  static constexpr uint32_t FLAG_DATA_ONLY = 0x8;
  static constexpr uint32_t FLAG_NO_RESEND_PACKETS = 0x10;
  static constexpr uint32_t FLAG_MULTICAST_NO_DATA = 0x20;
  static constexpr uint32_t FLAG_NO_DATA_LINK_CHECK_ON_ERROR = 0x40;
  static constexpr uint32_t FLAG_NO_LOAD_EXTENSION_ON_CONNECT = 0x100;
  // The UDP interrupt link goes without its periodic re-enabling.
  static constexpr uint32_t FLAG_NO_INTERRUPT_REENABLE = 0x200;

  static constexpr uint32_t PORT_QTY = 9;
  static constexpr uint32_t PORT_USRT_0 = QV_DEVICE_PORT_BULK_0;

  enum : uint32_t { CB_ON_CONNECT = 0, CB_ON_INTERRUPT_GPIO = 1, CB_QTY = 2 };
  typedef QvDeviceCallback Callback;
  typedef QvDeviceCallbackGPIO CallbackGPIO;

  QvDevice();
  ~QvDevice() override;

  QvResult GetId(uint8_t* aDeviceID, uint8_t* aModuleID, uint8_t* aSubModuleID, uint8_t* aVendorID) const;
  uint16_t GetChannelCount() const;
  bool IsMulticastSlave() const;
  bool SupportsStaticConfiguration() const;

  // Connection (the states: see QvDeviceInternal).
  QvResult Connect(uint32_t aFlags);
  QvResult Connect(const QvConfig& aConfig, uint32_t aFlags);
  QvResult Disconnect();
  bool IsConnected();
  bool GetChangedStatus();
  const QvConfig& GetConfig() const;

  // Registers and configuration words.
  QvResult ReadRegisters(uint32_t aAddress, uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  QvResult ReadRegisters(const uint32_t* aAddresses, uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  QvResult WriteRegister(uint32_t aAddress, uint32_t aValue, uint32_t aFlags);
  QvResult WriteRegisters(uint32_t aAddress, const uint32_t* aValues, uint16_t aCount, uint32_t aFlags);
  QvResult WriteRegisters(const uint32_t* aAddresses, const uint32_t* aValues, uint16_t aCount,
                          uint32_t aFlags);
  QvResult ReadConfigs(uint16_t aAddress, uint16_t* aValues, uint16_t aCount, uint32_t aFlags);
  QvResult WriteConfig(uint16_t aAddress, uint16_t aValue, uint32_t aFlags);
  QvResult WriteConfigs(uint16_t aAddress, const uint16_t* aValues, uint16_t aCount, uint32_t aFlags);

  // Driver I/O controls: only a device reached through the performance driver has them.
  QvResult DeviceIoControl(uint32_t aCode, const void* aInput, uint32_t aInputSize, void* aOutput,
                           uint32_t aOutputSize);
  QvResult DeviceIoControl(uint32_t aCode, const void* aInput, uint32_t aInputSize, void* aOutput,
                           uint32_t aOutputSize, QvResultEvent* aEvent, uint32_t* aResult);

  QvResult Reset();
  QvResult ResetLink();
  QvResult ResetModule();
  QvResult SaveConfiguration(bool aS0, bool aS1, bool aS2, bool aS3);

  // Ports.
  bool IsPortAvailable(uint32_t aPort);
  bool IsPortUsingInterrupts(uint32_t aPort);
  QvResult ConfigPort(uint32_t aPort, const QvString& aConfig);
  QvResult GetPortConfig(uint32_t aPort, QvString& aConfig);
  QvResult GetPortConfigFormat(uint32_t aPort, QvString& aFormat);
  QvResult ReceiveAnswer(uint32_t aPort, uint8_t* aDst, uint32_t& aSize, uint32_t aTimeout, uint8_t aFlag);
  QvResult ResetAnswerQueue(uint32_t aPort);
  QvResult SendCommand(uint32_t aPort, const uint8_t* aSrc, uint32_t aSize, uint32_t aArgument);
  uint32_t GetAnswerQueueSize(uint32_t aPort);

  // The bridge of a device port to a system serial port.
  QvResult EnableSystemSerialPort(uint32_t aPort, uint16_t aSystemPort, const char* aConfig);
  QvResult DisableSystemSerialPort();
  bool IsSystemSerialPortEnabled();

  // Data channels.
  QvResult FlushData(const QvChannel& aChannel);
  QvResult ReceiveData(const QvChannel& aChannel, void* aDst, uint32_t aSize, QvResultEvent* aEvent,
                       DriverSharedMemory* aSharedMemory, const uint32_t* aGrabControl, uint32_t aFlags,
                       const DataReceiverSetting* aSetting);
  QvResult ReceiveDataToHighMemory(const QvChannel& aChannel, uint32_t aBufferSize, uint32_t aFirstIndex,
                                   uint32_t aLastIndex, QvResultEvent* aEvent, uint32_t* aResult,
                                   const uint32_t* aGrabControl);
  QvResult SendData(const QvChannel& aChannel, const void* aSrc, uint32_t aSize);
  QvResult AbortReceiveData(const QvChannel& aChannel);

  // Callbacks.
  void RegisterCallback(uint32_t aId, Callback aFunction, void* aContext);
  void RegisterCallback2(uint32_t aId, CallbackGPIO aFunction, void* aContext);
  uint32_t Call(uint32_t aId, uint32_t aValue = 0, QvInterruptStatus aStatus = {0});

  uint16_t GetNextRequestID();
  QvResult GetDeviceInfo(uint8_t* aDeviceID, uint8_t* aModuleID, uint8_t* aSubModuleID, uint8_t* aVendorID,
                         uint8_t* aMac0, uint8_t* aMac1, uint8_t* aMac2, uint8_t* aMac3, uint8_t* aMac4,
                         uint8_t* aMac5, uint8_t* aIp0, uint8_t* aIp1, uint8_t* aIp2, uint8_t* aIp3,
                         uint8_t* aVersionMajor, uint8_t* aVersionMinor, uint8_t* aChannelCount);

  // Extensions.
  uint32_t GetExtensionCount() const;
  bool HasExtensionByIndex(uint32_t aIndex) const;
  bool HasExtension(uint32_t aExtensionID) const;
  uint32_t GetExtensionIndex(uint32_t aExtensionID) const;
  // Null, with the failure recorded, for an index or identifier not in the table.
  QvDeviceExtension* GetExtensionByIndex(uint32_t aIndex) const;
  QvDeviceExtension* GetExtension(uint32_t aExtensionID) const;
  uint32_t GetExtensionCountByType(uint32_t aType) const;

  // Backward-compatibility members, compiled into each client: the flow control extension's "Inter
  // Packet Delay" (ticks of 30 ns). Without that extension (not connected, or a multicast slave) they
  // fail with 25 and touch nothing; a failure of the extension is copied into the device.
  QvResult GetInterPacketDelay(uint16_t* aDelay);
  QvResult SetInterPacketDelay(uint16_t aDelay);
  // The GPIO control bits and input levels, through the GPIO control bits extension (0x1005): read
  // from the device, and written as a set and a clear mask. Without that extension (not connected,
  // Module ID 255, a multicast slave) 25, nothing touched; a failure of the extension is copied.
  QvResult ReadGPIO(uint16_t* aControlBits, uint16_t* aInputs);
  QvResult WriteGPIO(uint16_t aSetBits, uint16_t aClearBits, bool aBroadcast);
  // Programs the GPIO look-up table extension (0x1000): its "LUT Program" is set (which compiles the
  // text while connected) and the extension saved, inputs and table. Without that extension (not
  // connected, Module ID 255, a multicast slave) 25, nothing touched; a program that does not compile
  // gives 18 and writes nothing; a failure of the extension is copied.
  QvResult SetGPIOLookUpTable(const QvString& aProgram);
  // The timing blocks: how many the device has, the divider maximum of its rescaler (0 without one),
  // and their settings through the pulse generator (identifier index), counter (32 + index) and
  // delayer (48 + index) extensions. A Set saves the block to the device and a Get loads it first,
  // except for the counter's compare and current values, which the counter itself takes to and from
  // the device. Without the extension 25, nothing touched; a failure of the extension is copied.
  uint32_t GetPulseGeneratorCount() const;
  uint32_t GetRescalerCount() const;
  uint32_t GetCounterCount() const;
  uint32_t GetDelayerCount() const;
  uint32_t GetRescalerSize() const;
  // Delay, width and granularity reach the block whole: a value beyond its range is refused there,
  // not cut to the register's field.
  QvResult SetPulseGenerator(uint16_t aIndex, uint32_t aDelay, uint32_t aWidth, uint32_t aGranularity,
                             bool aPeriodic, uint8_t aTriggerMode);
  QvResult GetPulseGenerator(uint16_t aIndex, uint16_t* aDelay, uint16_t* aWidth, uint8_t* aGranularity,
                             bool* aPeriodic, uint8_t* aTriggerMode);
  QvResult SetCounter(uint16_t aIndex, uint8_t aUpEvent, uint8_t aDownEvent, uint8_t aClearEvent,
                      uint8_t aInput);
  QvResult SetCounterCompareValue(uint16_t aIndex, uint32_t aValue);
  QvResult GetCounterCompareValue(uint16_t aIndex, uint32_t* aValue);
  QvResult GetCurrentCounterValue(uint16_t aIndex, uint32_t* aValue);
  QvResult SetDelayer(uint16_t aIndex, uint16_t aDelay, uint8_t aReference, uint8_t aInput);
  QvResult GetDelayer(uint16_t aIndex, uint16_t* aDelay, uint8_t* aReference, uint8_t* aInput);

  // The configuration dialog, through the user-interface library (see QvDeviceDialogs.h), on the
  // thread of the user interface. ShowDialog takes a QWidget* parent or null and answers 0 for OK,
  // 1 for any other way of closing; 26 without the user-interface library or a display, 28 from
  // another thread. AddPropertyPage adds the device's pages to a caller's qvp::ui::PropertySheet (the
  // caller deletes them); OnApply is called by those pages as they apply.
  QvResult ShowDialog(void* aParent);
  QvResult AddPropertyPage(void* aSheet);
  QvResult OnApply(void* aPropertyPage);
  QvDeviceDialogState& GetDialogState() const;

  // Configuration documents: below the cursor's element, one "camera" element per Device Name (with
  // "name" and "type") holding "corvel", the device's persistent parameters, which holds
  // "corvel_extensions", the extensions' own elements.
  // Locate and Create move the cursor to the device's "camera" element (Create makes it if missing).
  QvResult LocateDeviceInXML(QvXMLDocument& aDocument) const;
  QvResult CreateDeviceInXML(QvXMLDocument& aDocument) const;
  // Save and Load leave the cursor where they found it. A failed save leaves the document as it was;
  // a failed load puts the device's and the extensions' values back as they were.
  QvResult SaveToXML(QvXMLDocument& aDocument) const override;
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;
  // At the "camera" element.
  QvResult InternalSave(QvXMLDocument& aDocument) const;
  QvResult InternalLoad(QvXMLDocument& aDocument);

  // The device as its ports, EEPROM and flash see it: the command link and the port-operation bracket.
  // Null when the device has no private record, as GetInternal.
  DeviceOwner* GetOwner() const;
  // The private record, for the device's own parts (its record, creator and worker thread) and tests.
  QvDeviceInternal* GetInternal() const { return mInternal; }

 protected:
  QvResult OnParameterGet(uint32_t aIndex, uint32_t aID, const QvString& aName) override;
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;
  QvResult OnParameterChanged(uint32_t aIndex, uint32_t aID, const QvString& aName, const QvString& aValueS,
                              int64_t aValueI, double aValueD) override;

 private:
  friend class QvDeviceInternal;

  // The operation pattern: master check, state check, the work, the fall-back state on failure.
  template <class Work>
  QvResult Operate(bool aMasterCheck, uint32_t aMask, bool aAdvance, uint32_t aFallBack, Work&& aWork);
  template <class Work>
  QvResult OperatePort(uint32_t aPort, bool aRequireState, Work&& aWork);
  template <class Work>
  QvResult OperateChannel(const QvChannel& aChannel, uint32_t aMask, Work&& aWork);
  bool CanSendCommand() const;

  QvDeviceInternal* mInternal;
};

#include "QvDeviceExtension.h"
#include "QvErrorInfo.h"

inline QvResult QvDevice::GetInterPacketDelay(uint16_t* aDelay) {
  QV_ASSERT(aDelay != 0);
  if (aDelay == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  if (!HasExtension(QV_DEVICE_EXTENSION_FLOW_CONTROL))
    return QV_FAIL(this, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  QvDeviceExtension* lFlow = GetExtension(QV_DEVICE_EXTENSION_FLOW_CONTROL);
  if (lFlow->GetParameter(uint32_t(0), *aDelay) != QV_RESULT_OK) return SetErrorInfo(*lFlow);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::SetInterPacketDelay(uint16_t aDelay) {
  if (!HasExtension(QV_DEVICE_EXTENSION_FLOW_CONTROL))
    return QV_FAIL(this, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  QvDeviceExtension* lFlow = GetExtension(QV_DEVICE_EXTENSION_FLOW_CONTROL);
  if (lFlow->SetParameter(uint32_t(0), aDelay) != QV_RESULT_OK) return SetErrorInfo(*lFlow);
  return QV_RESULT_OK;
}

// Compiled into each client: the extension's parameters 4 and 5 (each read refreshes from the device),
// and 0 to 3 (setting 3 writes the masks).
inline QvResult QvDevice::ReadGPIO(uint16_t* aControlBits, uint16_t* aInputs) {
  QV_ASSERT(aControlBits != 0);
  QV_ASSERT(aInputs != 0);
  if (!HasExtension(0x00001005)) {
    return QV_FAIL(this, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  }
  QvDeviceExtension& lExtension = *GetExtension(0x00001005);
  QvResult lResult = lExtension.GetParameter(uint32_t(4), *aControlBits);
  if (lResult == QV_RESULT_OK) lResult = lExtension.GetParameter(uint32_t(5), *aInputs);
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lExtension);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::WriteGPIO(uint16_t aSetBits, uint16_t aClearBits, bool aBroadcast) {
  if (!HasExtension(0x00001005)) {
    return QV_FAIL(this, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  }
  QvDeviceExtension& lExtension = *GetExtension(0x00001005);
  QvResult lResult = lExtension.SetParameter(uint32_t(0), uint32_t(aSetBits));
  if (lResult == QV_RESULT_OK) lResult = lExtension.SetParameter(uint32_t(1), uint32_t(aClearBits));
  if (lResult == QV_RESULT_OK) lResult = lExtension.SetParameter(uint32_t(2), aBroadcast);
  if (lResult == QV_RESULT_OK) lResult = lExtension.SetParameter(uint32_t(3), false);
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lExtension);
  return QV_RESULT_OK;
}

// Compiled into each client: parameter 8 "LUT Program" of the look-up table, then its save.
inline QvResult QvDevice::SetGPIOLookUpTable(const QvString& aProgram) {
  if (!HasExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE)) {
    return QV_FAIL(this, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  }
  QvDeviceExtension& lTable = *GetExtension(QV_DEVICE_EXTENSION_GPIO_LOOK_UP_TABLE);
  QvResult lResult = lTable.SetParameter(uint32_t(8), aProgram);
  if (lResult == QV_RESULT_OK) lResult = lTable.SaveToDevice();
  if (lResult != QV_RESULT_OK) return SetErrorInfo(lTable);
  return QV_RESULT_OK;
}

// The timing blocks' members, compiled into each client.
namespace qvdevice_inline {
// The extension aID of the device, or null with 25 recorded in the device.
inline QvDeviceExtension* Block(QvDevice& aDevice, uint32_t aID) {
  if (aDevice.HasExtension(aID)) return aDevice.GetExtension(aID);
  QV_FAIL(&aDevice, "Extension with specified ID does not exits!", QV_RESULT_NOT_FOUND);
  return nullptr;
}
}  // namespace qvdevice_inline

inline uint32_t QvDevice::GetPulseGeneratorCount() const {
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_PULSE_GENERATOR);
}
inline uint32_t QvDevice::GetRescalerCount() const {
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_RESCALER);
}
inline uint32_t QvDevice::GetCounterCount() const {
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_COUNTER);
}
inline uint32_t QvDevice::GetDelayerCount() const {
  return GetExtensionCountByType(QV_DEVICE_EXTENSION_DELAYER);
}

// The upper bound of the first rescaler's "Divider": 65535 or 4095.
inline uint32_t QvDevice::GetRescalerSize() const {
  if (!HasExtension(QV_DEVICE_EXTENSION_RESCALER)) return 0;
  int64_t lMin = 0, lMax = 0;
  if (GetExtension(QV_DEVICE_EXTENSION_RESCALER)->GetParameterRange(uint32_t(2), lMin, lMax) != QV_RESULT_OK)
    return 0;
  return uint32_t(lMax);
}

inline QvResult QvDevice::SetPulseGenerator(uint16_t aIndex, uint32_t aDelay, uint32_t aWidth,
                                            uint32_t aGranularity, bool aPeriodic, uint8_t aTriggerMode) {
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_PULSE_GENERATOR + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  QvResult lResult = lBlock->SetParameter(uint32_t(0), uint32_t(aWidth));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(1), uint32_t(aDelay));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(2), uint32_t(aGranularity));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(3), aPeriodic);
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(4), uint32_t(aTriggerMode));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SaveToDevice();
  if (lResult != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::GetPulseGenerator(uint16_t aIndex, uint16_t* aDelay, uint16_t* aWidth,
                                            uint8_t* aGranularity, bool* aPeriodic, uint8_t* aTriggerMode) {
  QV_ASSERT(aDelay != 0 && aWidth != 0 && aGranularity != 0 && aPeriodic != 0 && aTriggerMode != 0);
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_PULSE_GENERATOR + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  QvResult lResult = lBlock->LoadFromDevice();
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(0), *aWidth);
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(1), *aDelay);
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(2), *aGranularity);
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(3), *aPeriodic);
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(4), *aTriggerMode);
  if (lResult != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::SetCounter(uint16_t aIndex, uint8_t aUpEvent, uint8_t aDownEvent,
                                     uint8_t aClearEvent, uint8_t aInput) {
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_COUNTER + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  QvResult lResult = lBlock->SetParameter(uint32_t(0), uint32_t(aUpEvent));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(1), uint32_t(aDownEvent));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(2), uint32_t(aClearEvent));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(3), uint32_t(aInput));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SaveToDevice();
  if (lResult != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::SetCounterCompareValue(uint16_t aIndex, uint32_t aValue) {
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_COUNTER + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  if (lBlock->SetParameter(uint32_t(4), aValue) != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::GetCounterCompareValue(uint16_t aIndex, uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_COUNTER + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  if (lBlock->GetParameter(uint32_t(4), *aValue) != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::GetCurrentCounterValue(uint16_t aIndex, uint32_t* aValue) {
  QV_ASSERT(aValue != 0);
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_COUNTER + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  if (lBlock->GetParameter(uint32_t(5), *aValue) != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::SetDelayer(uint16_t aIndex, uint16_t aDelay, uint8_t aReference, uint8_t aInput) {
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_DELAYER + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  QvResult lResult = lBlock->SetParameter(uint32_t(0), uint32_t(aDelay));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(1), uint32_t(aReference));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SetParameter(uint32_t(2), uint32_t(aInput));
  if (lResult == QV_RESULT_OK) lResult = lBlock->SaveToDevice();
  if (lResult != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

inline QvResult QvDevice::GetDelayer(uint16_t aIndex, uint16_t* aDelay, uint8_t* aReference,
                                     uint8_t* aInput) {
  QV_ASSERT(aDelay != 0 && aReference != 0 && aInput != 0);
  QvDeviceExtension* lBlock = qvdevice_inline::Block(*this, QV_DEVICE_EXTENSION_DELAYER + aIndex);
  if (lBlock == nullptr) return QV_RESULT_NOT_FOUND;
  QvResult lResult = lBlock->LoadFromDevice();
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(0), *aDelay);
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(1), *aReference);
  if (lResult == QV_RESULT_OK) lResult = lBlock->GetParameter(uint32_t(2), *aInput);
  if (lResult != QV_RESULT_OK) return SetErrorInfo(*lBlock);
  return QV_RESULT_OK;
}

#endif  // __cplusplus

// Flat interface. The handle is the device's parameter-repository address, so the
// QvParameterRepository_, QvPersistentRepository_ and QvErrorInterface_ functions take it too;
// configurations are QvConfig handles, documents QvXMLDocument handles, extensions come back as
// persistent-repository handles. Booleans in are 32-bit integers (non-zero: true). A null handle gives
// QV_RESULT_INVALID_ARGUMENT from the functions returning a result, false, 0 or null from the others.
QV_FLAT void* QvDevice_Init(void) QV_NOEXCEPT;
QV_FLAT void QvDevice_Destroy(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvDevice_IsConnected(void* aHandle) QV_NOEXCEPT;
QV_FLAT void* QvDevice_GetConfig(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvDevice_GetChangedStatus(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_GetDeviceInfo(void* aHandle, uint8_t* aDeviceID, uint8_t* aModuleID,
                                        uint8_t* aSubModuleID, uint8_t* aVendorID, uint8_t* aMac0,
                                        uint8_t* aMac1, uint8_t* aMac2, uint8_t* aMac3, uint8_t* aMac4,
                                        uint8_t* aMac5, uint8_t* aIp0, uint8_t* aIp1, uint8_t* aIp2,
                                        uint8_t* aIp3, uint8_t* aVersionMajor, uint8_t* aVersionMinor,
                                        uint8_t* aChannelCount) QV_NOEXCEPT;
QV_FLAT uint16_t QvDevice_GetNextRequestID(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_Connect2(void* aHandle, void* aConfig, uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_Disconnect(void* aHandle) QV_NOEXCEPT;
// The configuration dialog; the parent is a QWidget* or null.
QV_FLAT QvResult QvDevice_ShowDialog(void* aHandle, void* aParent) QV_NOEXCEPT;

// Registers and configuration words, one at a time; the flags are the command flags. A null value
// pointer gives QV_RESULT_INVALID_ARGUMENT.
QV_FLAT QvResult QvDevice_ReadRegister(void* aHandle, uint32_t aAddress, uint32_t* aValue,
                                       uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_WriteRegister(void* aHandle, uint32_t aAddress, uint32_t aValue,
                                        uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ReadConfig(void* aHandle, uint16_t aAddress, uint16_t* aValue,
                                     uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_WriteConfig(void* aHandle, uint16_t aAddress, uint16_t aValue,
                                      uint32_t aFlags) QV_NOEXCEPT;

// Ports. GetPortConfig needs room for the text and its terminating zero (else 4, buffer untouched).
QV_FLAT bool QvDevice_IsPortAvailable(void* aHandle, uint32_t aPort) QV_NOEXCEPT;
QV_FLAT bool QvDevice_IsPortUsingInterrupts(void* aHandle, uint32_t aPort) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ConfigPort(void* aHandle, uint32_t aPort, const char* aConfig) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_GetPortConfig(void* aHandle, uint32_t aPort, char* aBuffer,
                                        uint32_t aSize) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ReceiveAnswer(void* aHandle, uint32_t aPort, uint8_t* aDst, uint32_t* aSize,
                                        uint32_t aTimeout) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ResetAnswerQueue(void* aHandle, uint32_t aPort) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_SendCommand(void* aHandle, uint32_t aPort, const uint8_t* aSrc, uint32_t aSize,
                                      uint32_t aArgument) QV_NOEXCEPT;
QV_FLAT uint32_t QvDevice_GetAnswerQueueSize(void* aHandle, uint32_t aPort) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_EnableSystemSerialPort(void* aHandle, uint32_t aPort, uint16_t aSystemPort,
                                                 const char* aConfig) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_DisableSystemSerialPort(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvDevice_IsSystemSerialPortEnabled(void* aHandle) QV_NOEXCEPT;

// Data channels, by channel identifier.
QV_FLAT QvResult QvDevice_FlushData(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ReceiveData(void* aHandle, uint32_t aChannel, void* aDst, uint32_t aSize,
                                      QvResultEvent* aEvent, struct DriverSharedMemory* aSharedMemory,
                                      const uint32_t* aGrabControl, uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ReceiveDataToHighMemory(void* aHandle, uint32_t aChannel, uint32_t aBufferSize,
                                                  uint32_t aFirstIndex, uint32_t aLastIndex,
                                                  QvResultEvent* aEvent, uint32_t* aResult,
                                                  const uint32_t* aGrabControl) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_SendData(void* aHandle, uint32_t aChannel, const void* aSrc,
                                   uint32_t aSize) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_AbortReceiveData(void* aHandle, uint32_t aChannel) QV_NOEXCEPT;

QV_FLAT void QvDevice_RegisterCallback(void* aHandle, uint32_t aId, QvDeviceCallback aFunction,
                                       void* aContext) QV_NOEXCEPT;
QV_FLAT void QvDevice_RegisterCallback2(void* aHandle, uint32_t aId, QvDeviceCallbackGPIO aFunction,
                                        void* aContext) QV_NOEXCEPT;

QV_FLAT QvResult QvDevice_Reset(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ResetLink(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ResetModule(void* aHandle) QV_NOEXCEPT;
QV_FLAT bool QvDevice_SupportsStaticConfiguration(void* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_SaveConfiguration(void* aHandle, uint32_t aS0, uint32_t aS1, uint32_t aS2,
                                            uint32_t aS3) QV_NOEXCEPT;

// Configuration documents (a null document gives QV_RESULT_INVALID_ARGUMENT).
QV_FLAT QvResult QvDevice_SaveToXML(void* aHandle, void* aDocument) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_LoadFromXML(void* aHandle, void* aDocument) QV_NOEXCEPT;

// Extensions. A null handle gives 0 from GetExtensionIndex, not the 0xFFFFFFFF of an unknown one.
QV_FLAT uint32_t QvDevice_GetExtensionCount(void* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvDevice_GetExtensionCountByType(void* aHandle, uint32_t aType) QV_NOEXCEPT;
QV_FLAT uint32_t QvDevice_GetExtensionIndex(void* aHandle, uint32_t aExtensionID) QV_NOEXCEPT;
QV_FLAT bool QvDevice_HasExtensionByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT bool QvDevice_HasExtension(void* aHandle, uint32_t aExtensionID) QV_NOEXCEPT;
QV_FLAT void* QvDevice_GetExtensionByIndex(void* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT void* QvDevice_GetExtension(void* aHandle, uint32_t aExtensionID) QV_NOEXCEPT;

// GPIO control bits (see QvDevice::ReadGPIO and WriteGPIO); null value pointers give
// QV_RESULT_INVALID_ARGUMENT.
QV_FLAT QvResult QvDevice_WriteGPIO(void* aHandle, uint16_t aSetBits, uint16_t aClearBits,
                                    uint32_t aBroadcast) QV_NOEXCEPT;
QV_FLAT QvResult QvDevice_ReadGPIO(void* aHandle, uint16_t* aControlBits, uint16_t* aInputs) QV_NOEXCEPT;
