// QvDevice: one Corvel device with its parameters, its connection states, links, ports, extensions
// and data channels; the connect flags, port and callback identifiers of its operations.
#pragma once

#include "QvChannel.h"
#include "QvConfig.h"
#include "QvEvent.h"
#include "QvPersistentRepository.h"

class QvDeviceInternal;
class QvDeviceExtension;
struct DriverSharedMemory;
struct DataReceiverSetting;

// Port identifiers of a device.
enum : uint32_t {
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
union QvInterruptStatus {
  uint32_t mValue;
  uint8_t mBytes[4];
};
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
  typedef uint32_t (*Callback)(void* aContext, uint32_t aId);
  typedef uint32_t (*CallbackGPIO)(void* aContext, uint32_t aId, uint32_t aValue, QvInterruptStatus aStatus);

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

  // The private record, for the library's own classes (links, creator, ports).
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
