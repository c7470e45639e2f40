// QvDevice: one Corvel device with its parameters, its connection states, links, ports, extensions
// and data channels; the connect flags, port and callback identifiers of its operations; its place in
// configuration documents; and its flat functions, which C clients include this header for.
#pragma once

#include "QvConfig.h"
#include "QvPersistentRepository.h"

#ifdef __cplusplus
#include <concepts>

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

  // Kind 0 runs as every connection and reconnection completes, when the device is ready again:
  // CB_ON_DEVICE_OK is its other name.
  enum : uint32_t {
    CB_ON_CONNECT = 0,
    CB_ON_DEVICE_OK = CB_ON_CONNECT,
    CB_ON_INTERRUPT_GPIO = 1,
    CB_QTY = 2
  };
  typedef QvDeviceCallback Callback;
  typedef QvDeviceCallbackGPIO CallbackGPIO;

  QvDevice();
  ~QvDevice() override;

  QvResult GetId(uint8_t* aDeviceID, uint8_t* aModuleID, uint8_t* aSubModuleID, uint8_t* aVendorID) const;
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

  // Driver I/O controls: only a device reached through the performance driver has them. A control the
  // driver completes with another byte count than aOutputSize gives 18 "Bad output buffer size".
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

  // Callbacks. The device's own kinds (connect, interrupts) by design take the name of the repository's
  // parameter callbacks, which stay reachable as QvParameterRepository::RegisterCallback; a using
  // declaration would make every call with a null function ambiguous.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
  void RegisterCallback(uint32_t aId, Callback aFunction, void* aContext);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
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

  // Backward-compatibility members: the older plain operations on the device's extensions and its
  // own parameters, defined inline in QvDeviceBackwardCompatibility.h and compiled into each client.
  // Extension members: without the extension (not connected, Module ID 255, a multicast slave, an
  // index beyond the device's blocks) 25 "Extension with specified ID does not exits!", nothing
  // touched; otherwise the extension's failure is copied into the device, except where noted.
  // Indexed blocks take the index as 16 bits. Getters marked "loads" read the extension from the
  // device first; setters marked "saves" write it to the device last.
  //
  // Pulse generators (identifier index): set saves, get loads. The trigger-mode forms take the mode
  // (0 rising edge, 1 high level, 2 falling edge, 3 both edges, 4 low level); delay, width and
  // granularity reach the block whole, so a value beyond its range is refused there. The level forms
  // take or give "level-triggered", which is trigger mode 1; the get writes its outputs only on
  // success. The level form of the set is chosen only by a last argument that is a bool: any number
  // there is a trigger mode.
  uint32_t GetPulseGeneratorCount() const;
  QvResult SetPulseGenerator(uint16_t aIndex, uint32_t aDelay, uint32_t aWidth, uint32_t aGranularity,
                             bool aPeriodic, uint8_t aTriggerMode);
  template <std::same_as<bool> Level>
  QvResult SetPulseGenerator(uint16_t aIndex, uint16_t aDelay, uint16_t aWidth, uint8_t aGranularity,
                             bool aPeriodic, Level aLevelTriggered);
  QvResult GetPulseGenerator(uint16_t aIndex, uint16_t* aDelay, uint16_t* aWidth, uint8_t* aGranularity,
                             bool* aPeriodic, uint8_t* aTriggerMode);
  QvResult GetPulseGenerator(uint16_t aIndex, uint16_t* aDelay, uint16_t* aWidth, uint8_t* aGranularity,
                             bool* aPeriodic, bool* aLevelTriggered);
  // The GPIO look-up table (0x1000): the program (compiled as it is set; a program that does not
  // compile gives 18 and writes nothing) and the sources of its inputs LI0 to LI7. Set saves, get
  // loads.
  QvResult SetGPIOLookUpTable(const QvString& aProgram);
  QvResult SetGPIOConfiguration(uint8_t aLI0, uint8_t aLI1, uint8_t aLI2, uint8_t aLI3, uint8_t aLI4,
                                uint8_t aLI5, uint8_t aLI6, uint8_t aLI7);
  QvResult GetGPIOConfiguration(uint8_t* aLI0, uint8_t* aLI1, uint8_t* aLI2, uint8_t* aLI3, uint8_t* aLI4,
                                uint8_t* aLI5, uint8_t* aLI6, uint8_t* aLI7);
  // Debouncing (0x1001) of inputs 0 to 3; set saves, get loads (the two-output form loads all four
  // and gives the first two).
  bool SupportsDebouncing() const;
  QvResult SetDebouncing(uint16_t aInput0, uint16_t aInput1, uint16_t aInput2, uint16_t aInput3);
  QvResult GetDebouncing(uint16_t* aInput0, uint16_t* aInput1, uint16_t* aInput2, uint16_t* aInput3);
  QvResult GetDebouncing(uint16_t* aInput0, uint16_t* aInput1);
  // The function select (0x1002) of GPIO 0 to 7 and CC1 to CC4. The device has no GPIO 8 to 11: the
  // set ignores them and the get gives 0 for them. Set saves, get loads; the four-output form gives
  // GPIO 0 to 3.
  bool SupportsGPIOFunctionSelect() const;
  QvResult SetGPIOFunction(uint8_t aGPIO0, uint8_t aGPIO1, uint8_t aGPIO2, uint8_t aGPIO3, uint8_t aGPIO4,
                           uint8_t aGPIO5, uint8_t aGPIO6, uint8_t aGPIO7, uint8_t aGPIO8, uint8_t aGPIO9,
                           uint8_t aGPIO10, uint8_t aGPIO11, uint8_t aCC1, uint8_t aCC2, uint8_t aCC3,
                           uint8_t aCC4);
  QvResult GetGPIOFunction(uint8_t* aGPIO0, uint8_t* aGPIO1, uint8_t* aGPIO2, uint8_t* aGPIO3,
                           uint8_t* aGPIO4, uint8_t* aGPIO5, uint8_t* aGPIO6, uint8_t* aGPIO7,
                           uint8_t* aGPIO8, uint8_t* aGPIO9, uint8_t* aGPIO10, uint8_t* aGPIO11,
                           uint8_t* aCC1, uint8_t* aCC2, uint8_t* aCC3, uint8_t* aCC4);
  QvResult GetGPIOFunction(uint8_t* aGPIO0, uint8_t* aGPIO1, uint8_t* aGPIO2, uint8_t* aGPIO3);
  // Rescalers (0x10 + index). Set saves (the backup input before the backup window), get loads. The
  // input frequency is measured as it is read and its result handed back as the rescaler gives it.
  // The best settings for a target frequency are computed by the rescaler without load or save.
  // GetRescalerSize is the upper bound of the first rescaler's divider (65535 or 4095), 0 without one.
  uint32_t GetRescalerCount() const;
  uint32_t GetRescalerSize() const;
  QvResult SetRescaler(uint16_t aIndex, uint8_t aGranularity, uint8_t aMultiplier, uint16_t aDivider,
                       uint8_t aInput, bool aBackupEnabled, uint8_t aBackupInput, uint16_t aBackupWindow);
  QvResult GetRescaler(uint16_t aIndex, uint8_t* aGranularity, uint8_t* aMultiplier, uint16_t* aDivider,
                       uint8_t* aInput, bool* aBackupEnabled, uint8_t* aBackupInput, uint16_t* aBackupWindow);
  QvResult GetRescalerInputFrequency(uint16_t aIndex, double* aFrequency);
  QvResult GetBestRescalerSettings(uint16_t aIndex, double aTargetFrequency, uint8_t* aGranularity,
                                   uint8_t* aMultiplier, uint32_t* aDivider);
  // Delayers (0x30 + index): set saves, get loads.
  uint32_t GetDelayerCount() const;
  QvResult SetDelayer(uint16_t aIndex, uint16_t aDelay, uint8_t aReference, uint8_t aInput);
  QvResult GetDelayer(uint16_t aIndex, uint16_t* aDelay, uint8_t* aReference, uint8_t* aInput);
  // Counters (0x20 + index): the events and clear input (set saves, get loads); the compare and
  // current values, which the counter itself takes to and from the device: their result is the
  // counter's own, its record not copied.
  uint32_t GetCounterCount() const;
  QvResult SetCounter(uint16_t aIndex, uint8_t aUpEvent, uint8_t aDownEvent, uint8_t aClearEvent,
                      uint8_t aInput);
  QvResult GetCounter(uint16_t aIndex, uint8_t* aUpEvent, uint8_t* aDownEvent, uint8_t* aClearEvent,
                      uint8_t* aInput);
  QvResult SetCounterCompareValue(uint16_t aIndex, uint32_t aValue);
  QvResult GetCounterCompareValue(uint16_t aIndex, uint32_t* aValue);
  QvResult GetCurrentCounterValue(uint16_t aIndex, uint32_t* aValue);
  // The time-stamp counter (0x1003): its settings (set saves, get loads, "broadcast" sends the save to
  // every device), the value it is set to (the broadcast request first, then the value, no save) and
  // its current count. The two value reads hand back the counter's own result, its record not copied.
  bool SupportsTimestampCounter() const;
  QvResult SetTimestampCounter(uint8_t aGranularity, uint8_t aSetMode, uint8_t aSetInput, uint8_t aClearMode,
                               uint8_t aClearInput, uint8_t aCounterSelect, bool aBroadcast);
  QvResult GetTimestampCounter(uint8_t* aGranularity, uint8_t* aSetMode, uint8_t* aSetInput,
                               uint8_t* aClearMode, uint8_t* aClearInput, uint8_t* aCounterSelect);
  QvResult SetTimestampCounterSetValue(uint32_t aValue, bool aBroadcast);
  QvResult GetTimestampCounterSetValue(uint32_t* aValue);
  QvResult GetTimestampCounterCurrentValue(uint32_t* aValue);
  // Time-stamp triggers (0x1004): the queue's state (false when it cannot be read), and one trigger
  // queued with its mask, counter and time; clearing queues mask 0, counter 0, time 0.
  bool SupportsTimestampTriggers() const;
  bool IsTimestampTriggerFIFOFull();
  bool IsTimestampTriggerFIFOEmpty();
  QvResult SetTimestampTrigger(uint16_t aMask, uint8_t aCounter, uint32_t aTime);
  QvResult ClearTimestampTriggers();
  // The GPIO control bits and input levels (0x1005): read from the device, and written as a set and a
  // clear mask.
  QvResult ReadGPIO(uint16_t* aControlBits, uint16_t* aInputs);
  QvResult WriteGPIO(uint16_t aSetBits, uint16_t aClearBits, bool aBroadcast);
  // GPIO interrupts (0x1006) as a mask: bit 0 Q15, 1 Q3, 2 Q7, 3 Q10. Without the extension 26 "Not
  // supported". Set saves, get loads.
  bool CanEnableGPIOInterrupts() const;
  QvResult SetGPIOInterrupts(uint16_t aMask);
  QvResult GetGPIOInterrupts(uint16_t* aMask);
  // The flow control extension's "Inter Packet Delay" (ticks of 30 ns), as stored: no load, no save.
  QvResult GetInterPacketDelay(uint16_t* aDelay);
  QvResult SetInterPacketDelay(uint16_t aDelay);
  //
  // The device's own settings. The value forms answer 0 when the parameter cannot be read; the setters
  // hand back the parameter's result (its range failure among them). A null output gives 18 "aVal can
  // not be NULL!".
  QvResult GetPacketSize(uint32_t* aVal) const;
  uint32_t GetPacketSize() const;
  uint32_t GetAnswerTimeOut() const;
  uint32_t GetFirstPacketTimeOut() const;
  uint32_t GetPacketTimeOut() const;
  uint32_t GetRequestTimeOut() const;
  uint32_t GetCommandRetryCount() const;
  QvResult SetPacketSize(uint32_t aValue);
  QvResult SetAnswerTimeOut(uint32_t aValue);
  QvResult SetFirstPacketTimeOut(uint32_t aValue);
  QvResult SetPacketTimeOut(uint32_t aValue);
  QvResult SetCommandRetryCount(uint32_t aValue);
  QvResult GetDataGenEnable(bool* aVal) const;
  QvResult SetDataGenEnable(bool aValue);
  uint16_t GetChannelCount() const;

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

#include "QvDeviceBackwardCompatibility.h"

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
