// QvComComp's configuration and discovery interfaces with their dispatch tables, shared by the files of
// the component and by the tests that hand the component objects of their own.
#pragma once

#include <QvAutoFramework.h>

#include "QvUtilsComp/xml_document.h"

namespace qvauto {

constexpr GUID LIBID_QVCOMCOMPLib = MakeGuid("{F3B2259C-9985-4597-82EB-27177E46B4B3}");
constexpr CLSID CLSID_QvConfig = MakeGuid("{3D6D31C9-CE04-4A30-8ACA-77D24E1F4D4A}");
constexpr IID IID_IQvConfig = MakeGuid("{78D951B5-4B86-4049-A77A-FD9891951E7F}");
constexpr CLSID CLSID_QvDeviceFinder = MakeGuid("{89BD8138-E0DE-4366-92A6-C21F311BEDA5}");
constexpr IID IID_IQvDeviceFinder = MakeGuid("{44E7A227-2334-4717-846D-869B10BC4672}");
constexpr CLSID CLSID_QvDeviceInfo = MakeGuid("{6DE37AF8-D671-4C2C-8B7C-90FCB47F500F}");
constexpr IID IID_IQvDeviceInfo = MakeGuid("{7B43A1B3-0638-419C-BB40-11CE8A54214B}");
constexpr CLSID CLSID_QvDeviceList = MakeGuid("{99DCA4A8-86A9-47CA-A961-2D933F7E4D75}");
constexpr IID IID_IQvDeviceList = MakeGuid("{134F7BF1-6F22-4EF7-8B1A-996A65116BDD}");
constexpr CLSID CLSID_QvDeviceConfig = MakeGuid("{08FBFAF4-7E74-4546-9DE2-1AD110F20326}");
constexpr IID IID_IQvDeviceConfig = MakeGuid("{B39800DB-37C2-4266-B0DB-DE57F2258302}");
constexpr CLSID CLSID_QvDevice = MakeGuid("{CD7DA83C-93EB-4BE3-9503-B22E25AC0F14}");
constexpr IID IID_IQvDevice = MakeGuid("{A28B8C90-5E57-42BA-8F60-8321B4F4BABD}");
constexpr CLSID CLSID_QvChannel = MakeGuid("{796FC307-A774-4164-A68B-66258E428105}");
constexpr IID IID_IQvChannel = MakeGuid("{998F9251-167F-4AA7-BAC0-548D59F40585}");

// The enumerations of the type library.
enum Port : int32_t { PORT_SERIAL_0 = 1, PORT_SERIAL_1 = 2, PORT_I2C = 3 };
enum Mode : int32_t { MODE_DRV = 0, MODE_UDP = 1, MODE_TCP = 2, MODE_FILTER = 3 };

class IQvChannel : public IDispatch {
 public:
  virtual HRESULT GetPrivateHandle(int32_t* aVal) = 0;                     // 1
  virtual HRESULT Initialize(int32_t aID, BSTR aName) = 0;                 // 2
  virtual HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) = 0;  // 3
  virtual HRESULT get_ID(int32_t* aVal) = 0;                               // 4
  virtual HRESULT get_Name(BSTR* aVal) = 0;                                // 5

 protected:
  ~IQvChannel() = default;
};

class IQvDeviceConfig : public IDispatch {
 public:
  virtual HRESULT get_AccessMode(int32_t* aVal) = 0;                    // 1
  virtual HRESULT put_AccessMode(int32_t aVal) = 0;                     // 1
  virtual HRESULT get_AnswerTimeOut(int32_t* aVal) = 0;                 // 2
  virtual HRESULT put_AnswerTimeOut(int32_t aVal) = 0;                  // 2
  virtual HRESULT get_DeviceType(BSTR* aVal) = 0;                       // 3
  virtual HRESULT put_DeviceType(BSTR aVal) = 0;                        // 3
  virtual HRESULT get_Address(BSTR* aVal) = 0;                          // 4
  virtual HRESULT put_Address(BSTR aVal) = 0;                           // 4
  virtual HRESULT get_Name(BSTR* aVal) = 0;                             // 5
  virtual HRESULT put_Name(BSTR aVal) = 0;                              // 5
  virtual HRESULT get_FirstPacketTimeOut(int32_t* aVal) = 0;            // 6
  virtual HRESULT put_FirstPacketTimeOut(int32_t aVal) = 0;             // 6
  virtual HRESULT get_PacketTimeOut(int32_t* aVal) = 0;                 // 7
  virtual HRESULT put_PacketTimeOut(int32_t aVal) = 0;                  // 7
  virtual HRESULT get_RequestTimeOut(int32_t* aVal) = 0;                // 8
  virtual HRESULT put_RequestTimeOut(int32_t aVal) = 0;                 // 8
  virtual HRESULT get_PacketSize(int32_t* aVal) = 0;                    // 9
  virtual HRESULT put_PacketSize(int32_t aVal) = 0;                     // 9
  virtual HRESULT Initialize(int32_t aCfg, int32_t aIndex) = 0;         // 10
  virtual HRESULT get_AdapterID(BSTR* aVal) = 0;                        // 11
  virtual HRESULT put_AdapterID(BSTR aVal) = 0;                         // 11
  virtual HRESULT get_MulticastAddress(BSTR* aVal) = 0;                 // 12
  virtual HRESULT put_MulticastAddress(BSTR aVal) = 0;                  // 12
  virtual HRESULT get_MulticastEnabled(int32_t* aVal) = 0;              // 13
  virtual HRESULT get_MulticastMaster(int32_t* aVal) = 0;               // 14
  virtual HRESULT SetMulticast(int32_t aEnabled, int32_t aMaster) = 0;  // 15

 protected:
  ~IQvDeviceConfig() = default;
};

class IQvConfig : public IDispatch {
 public:
  virtual HRESULT get_Item(int32_t aIndex, IUnknown** aVal) = 0;           // 1
  virtual HRESULT put_Item(int32_t aIndex, IUnknown* aVal) = 0;            // 1
  virtual HRESULT get_Count(int32_t* aVal) = 0;                            // 2
  virtual HRESULT AddDevice(IUnknown* aVal) = 0;                           // 3
  virtual HRESULT DeleteDevice(int32_t aIndex) = 0;                        // 4
  virtual HRESULT FindDeviceByName(BSTR aName, int32_t* aIndex) = 0;       // 5
  virtual HRESULT LoadFromXML(IUnknown* aDoc) = 0;                         // 6
  virtual HRESULT SaveToXML(IUnknown* aDoc) = 0;                           // 7
  virtual HRESULT GetPrivateHandle(int32_t* aHandle) = 0;                  // 8
  virtual HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) = 0;  // 9
  virtual HRESULT get_Item2(int32_t aIndex, IQvDeviceConfig** aVal) = 0;   // 10
  virtual HRESULT put_Item2(int32_t aIndex, IQvDeviceConfig* aVal) = 0;    // 10
  virtual HRESULT AddDevice2(IQvConfig* aVal) = 0;                         // 11
  virtual HRESULT LoadFromXML2(IQvXMLDocument* aDoc) = 0;                  // 12
  virtual HRESULT SaveToXML2(IQvXMLDocument* aDoc) = 0;                    // 13

 protected:
  ~IQvConfig() = default;
};

class IQvDeviceInfo : public IDispatch {
 public:
  virtual HRESULT get_AccessMode(int32_t* aVal) = 0;       // 1
  virtual HRESULT get_AddressIP(BSTR* aVal) = 0;           // 2
  virtual HRESULT get_AddressMAC(BSTR* aVal) = 0;          // 3
  virtual HRESULT get_DeviceID(int32_t* aVal) = 0;         // 4
  virtual HRESULT get_ModuleID(int32_t* aVal) = 0;         // 5
  virtual HRESULT get_SoftVerMaj(int32_t* aVal) = 0;       // 6
  virtual HRESULT get_SoftVerMin(int32_t* aVal) = 0;       // 7
  virtual HRESULT get_SubID(int32_t* aVal) = 0;            // 8
  virtual HRESULT get_AdapterID(BSTR* aVal) = 0;           // 9
  virtual HRESULT GetPrivateHandle(int32_t* aHandle) = 0;  // 10
  virtual HRESULT Initialize(int32_t aHandle) = 0;         // 11
  virtual HRESULT get_Config(IUnknown** aVal) = 0;         // 12
  virtual HRESULT get_MulticastAddress(BSTR* aVal) = 0;    // 13
  virtual HRESULT get_Config2(IQvConfig** aVal) = 0;       // 14
  virtual HRESULT get_VendorID(int32_t* aVal) = 0;         // 15

 protected:
  ~IQvDeviceInfo() = default;
};

class IQvDeviceList : public IDispatch {
 public:
  virtual HRESULT GetPrivateHandle(int32_t* aHandle) = 0;               // 1
  virtual HRESULT get_Item(int32_t aIndex, IUnknown** aVal) = 0;        // 2
  virtual HRESULT get_Count(int32_t* aVal) = 0;                         // 3
  virtual HRESULT Clear() = 0;                                          // 4
  virtual HRESULT get_Item2(int32_t aIndex, IQvDeviceInfo** aVal) = 0;  // 5

 protected:
  ~IQvDeviceList() = default;
};

class IQvDeviceFinder : public IDispatch {
 public:
  virtual HRESULT SelectDevice(IUnknown** aVal) = 0;                                                     // 1
  virtual HRESULT Find(int32_t aMode, IUnknown* aList, int32_t aTimeOut, int32_t aFlushList) = 0;        // 2
  virtual HRESULT SetIP(int32_t aMode, BSTR aAdapterID, BSTR aMAC, BSTR aIP) = 0;                        // 3
  virtual HRESULT SelectDevice2(IQvDeviceInfo** aVal) = 0;                                               // 4
  virtual HRESULT Find2(int32_t aMode, IQvDeviceList* aList, int32_t aTimeOut, int32_t aFlushList) = 0;  // 5
  virtual HRESULT SetName(BSTR aMAC, BSTR aName) = 0;                                                    // 6
  virtual HRESULT GetName(BSTR aMAC, BSTR aName) = 0;                                                    // 7

 protected:
  ~IQvDeviceFinder() = default;
};

class IQvDevice : public IDispatch {
 public:
  virtual HRESULT get_IsConnected(int32_t* aVal) = 0;                              // 1
  virtual HRESULT get_Config(IUnknown** aVal) = 0;                                 // 2
  virtual HRESULT get_IsStatusChanged(int32_t* aVal) = 0;                          // 3
  virtual HRESULT get_DataGenEnable(int32_t* aVal) = 0;                            // 4
  virtual HRESULT put_DataGenEnable(int32_t aVal) = 0;                             // 4
  virtual HRESULT GetId(int32_t* aDevId, int32_t* aModId, int32_t* aSubId) = 0;    // 5
  virtual HRESULT get_PacketSize(int32_t* aVal) = 0;                               // 6
  virtual HRESULT put_PacketSize(int32_t aVal) = 0;                                // 6
  virtual HRESULT get_AnswerTimeOut(int32_t* aVal) = 0;                            // 7
  virtual HRESULT put_AnswerTimeOut(int32_t aVal) = 0;                             // 7
  virtual HRESULT get_FirstPacketTimeOut(int32_t* aVal) = 0;                       // 8
  virtual HRESULT put_FirstPacketTimeOut(int32_t aVal) = 0;                        // 8
  virtual HRESULT get_PacketTimeOut(int32_t* aVal) = 0;                            // 9
  virtual HRESULT put_PacketTimeOut(int32_t aVal) = 0;                             // 9
  virtual HRESULT get_RequestTimeOut(int32_t* aVal) = 0;                           // 10
  virtual HRESULT put_RequestTimeOut(int32_t aVal) = 0;                            // 10
  virtual HRESULT Connect(IUnknown* aConfig, int32_t aIndex, int32_t aFlags) = 0;  // 11
  virtual HRESULT Disconnect() = 0;                                                // 12
  virtual HRESULT ConfigPort(int32_t aPort, BSTR aConfig) = 0;                     // 13
  virtual HRESULT ResetAnswerQueue(int32_t aPort) = 0;                             // 14
  virtual HRESULT FlushData(IUnknown* aChannel) = 0;                               // 15
  virtual HRESULT Reset() = 0;                                                     // 16
  virtual HRESULT ResetLink() = 0;                                                 // 17
  virtual HRESULT ResetModule() = 0;                                               // 18
  virtual HRESULT WriteGPIO(int32_t aSet, int32_t aClear) = 0;                     // 19
  virtual HRESULT ReadGPIO(int32_t* aCtrl, int32_t* aIn) = 0;                      // 20
  virtual HRESULT GetPrivateHandle(int32_t* aHandle) = 0;                          // 21
  virtual HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) = 0;          // 22
  virtual HRESULT GetPulseGenerator(int32_t aIndex, int32_t* aDelay, int32_t* aWidth, int32_t* aGranularity,
                                    int32_t* aPeriodic, int32_t* aLevelTriggered) = 0;  // 23
  virtual HRESULT SetPulseGenerator(int32_t aIndex, int32_t aDelay, int32_t aWidth, int32_t aGranularity,
                                    int32_t aPeriodic, int32_t aLevelTriggered) = 0;  // 24
  virtual HRESULT SetGPIOLookUpTable(BSTR aProgram) = 0;                              // 25
  virtual HRESULT SetGPIOConfiguration(int32_t aLI0, int32_t aLI1, int32_t aLI2, int32_t aLI3, int32_t aLI4,
                                       int32_t aLI5, int32_t aLI6, int32_t aLI7) = 0;  // 26
  virtual HRESULT GetGPIOConfiguration(int32_t* aLI0, int32_t* aLI1, int32_t* aLI2, int32_t* aLI3,
                                       int32_t* aLI4, int32_t* aLI5, int32_t* aLI6, int32_t* aLI7) = 0;  // 27
  virtual HRESULT SetGPIOFunction(int32_t aGPIO0, int32_t aGPIO1, int32_t aGPIO2, int32_t aGPIO3) = 0;   // 28
  virtual HRESULT GetGPIOFunction(int32_t* aGPIO0, int32_t* aGPIO1, int32_t* aGPIO2,
                                  int32_t* aGPIO3) = 0;                                               // 29
  virtual HRESULT get_IsMulticastSlave(int32_t* aVal) = 0;                                            // 30
  virtual HRESULT SendCommand(int32_t aPort, BSTR aCmd, int32_t aInfo) = 0;                           // 31
  virtual HRESULT ReceiveAnswer(int32_t aPort, int32_t aSize, int32_t aInfo, BSTR* lOut) = 0;         // 32
  virtual HRESULT SendCommandBin(int32_t aPort, SAFEARRAY* aData, int32_t aSize, int32_t aInfo) = 0;  // 33
  virtual HRESULT ReceiveAnswerBin(int32_t aPort, SAFEARRAY** aData, int32_t* aSize,
                                   int32_t aInfo) = 0;                                            // 34
  virtual HRESULT get_Config2(IQvConfig** aVal) = 0;                                              // 35
  virtual HRESULT Connect2(IQvConfig* aConfig, int32_t aIndex, int32_t aFlags) = 0;               // 36
  virtual HRESULT FlushData2(IQvChannel* aChannel) = 0;                                           // 37
  virtual HRESULT EnableSystemSerialPort(int32_t aPort, uint16_t aSystemPort, BSTR aConfig) = 0;  // 38
  virtual HRESULT DisableSystemSerialPort() = 0;                                                  // 39
  virtual HRESULT get_SystemSerialPortEnabled(int32_t* aVal) = 0;                                 // 40
  virtual HRESULT get_PulseGeneratorCount(int32_t* aVal) = 0;                                     // 41
  virtual HRESULT SetPulseGenerator2(int32_t aIndex, int32_t aDelay, int32_t aWidth, int32_t aGranularity,
                                     int32_t aPeriodic, int32_t aTriggerMode) = 0;  // 42
  virtual HRESULT GetPulseGenerator2(int32_t aIndex, int32_t* aDelay, int32_t* aWidth, int32_t* aGranularity,
                                     int32_t* aPeriodic, int32_t* aTriggerMode) = 0;  // 43
  virtual HRESULT get_SupportsDebouncing(int32_t* aVal) = 0;                          // 44
  virtual HRESULT SetDebouncing(int32_t aInput0, int32_t aInput1) = 0;                // 45
  virtual HRESULT GetDebouncing(int32_t* aInput0, int32_t* aInput1) = 0;              // 46
  virtual HRESULT get_RescalerCount(int32_t* aVal) = 0;                               // 47
  virtual HRESULT SetRescaler(int32_t aIndex, int32_t aGranularity, int32_t aMultiplicator, int32_t aDivider,
                              int32_t aInput, int32_t aBackupEnabled, int32_t aBackupInput,
                              int32_t aBackupWindow) = 0;  // 48
  virtual HRESULT GetRescaler(int32_t aIndex, int32_t* aGranularity, int32_t* aMultiplicator,
                              int32_t* aDivider, int32_t* aInput, int32_t* aBackupEnabled,
                              int32_t* aBackupInput, int32_t* aBackupWindow) = 0;     // 49
  virtual HRESULT GetRescalerInputFrequency(int32_t aIndex, double* aFrequency) = 0;  // 50
  virtual HRESULT GetBestRescalerSettings(int32_t aIndex, double aTargetFrequency, int32_t* aGranularity,
                                          int32_t* aMultiplicator, int32_t* aDivider) = 0;             // 51
  virtual HRESULT get_DelayerCount(int32_t* aVal) = 0;                                                 // 52
  virtual HRESULT SetDelayer(int32_t aIndex, int32_t aDelay, int32_t aReference, int32_t aInput) = 0;  // 53
  virtual HRESULT GetDelayer(int32_t aIndex, int32_t* aDelay, int32_t* aReference,
                             int32_t* aInput) = 0;      // 54
  virtual HRESULT get_CounterCount(int32_t* aVal) = 0;  // 55
  virtual HRESULT SetCounter(int32_t aIndex, int32_t aUpEvent, int32_t aDownEvent, int32_t aClearEvent,
                             int32_t aClearInput) = 0;  // 56
  virtual HRESULT GetCounter(int32_t aIndex, int32_t* aUpEvent, int32_t* aDownEvent, int32_t* aClearEvent,
                             int32_t* aClearInput) = 0;                          // 57
  virtual HRESULT SetCounterCompareValue(int32_t aIndex, uint32_t aValue) = 0;   // 58
  virtual HRESULT GetCounterCompareValue(int32_t aIndex, uint32_t* aValue) = 0;  // 59
  virtual HRESULT GetCurrentCounterValue(int32_t aIndex, uint32_t* aValue) = 0;  // 60
  virtual HRESULT get_SupportsTimestampCounter(int32_t* aVal) = 0;               // 61
  virtual HRESULT get_SupportsTimestampTriggers(int32_t* aVal) = 0;              // 62
  virtual HRESULT get_TimestampTriggerFIFOFull(int32_t* aVal) = 0;               // 63
  virtual HRESULT get_TimestampTriggerFIFOEmpty(int32_t* aVal) = 0;              // 64
  virtual HRESULT SetTimestampCounter(int32_t aGranularity, int32_t aSetMode, int32_t aSetInput,
                                      int32_t aClearMode, int32_t aClearInput, int32_t aCounterSelect,
                                      int32_t aBroadcast) = 0;  // 65
  virtual HRESULT GetTimestampCounter(int32_t* aGranularity, int32_t* aSetMode, int32_t* aSetInput,
                                      int32_t* aClearMode, int32_t* aClearInput,
                                      int32_t* aCounterSelect) = 0;                         // 66
  virtual HRESULT get_TimestampCounterSetValue(int32_t* aVal) = 0;                          // 67
  virtual HRESULT put_TimestampCounterSetValue(int32_t aVal) = 0;                           // 67
  virtual HRESULT get_TimestampCounterCurrentValue(int32_t* aVal) = 0;                      // 68
  virtual HRESULT SetTimestampTrigger(int32_t aMask, int32_t aCounter, int32_t aTime) = 0;  // 69
  virtual HRESULT ClearTimestampTriggers() = 0;                                             // 70
  virtual HRESULT SetGPIOFunction2(int32_t aGPIO0, int32_t aGPIO1, int32_t aGPIO2, int32_t aGPIO3,
                                   int32_t aGPIO4, int32_t aGPIO5, int32_t aGPIO6, int32_t aGPIO7,
                                   int32_t aGPIO8, int32_t aGPIO9, int32_t aGPIO10, int32_t aGPIO11,
                                   int32_t aCC1, int32_t aCC2, int32_t aCC3, int32_t aCC4) = 0;  // 71
  virtual HRESULT GetGPIOFunction2(int32_t* aGPIO0, int32_t* aGPIO1, int32_t* aGPIO2, int32_t* aGPIO3,
                                   int32_t* aGPIO4, int32_t* aGPIO5, int32_t* aGPIO6, int32_t* aGPIO7,
                                   int32_t* aGPIO8, int32_t* aGPIO9, int32_t* aGPIO10, int32_t* aGPIO11,
                                   int32_t* aCC1, int32_t* aCC2, int32_t* aCC3, int32_t* aCC4) = 0;  // 72
  virtual HRESULT get_SupportsGPIOFunctionSelect(int32_t* aVal) = 0;                                 // 73
  virtual HRESULT put_TimestampCounterSetValueBroadcast(int32_t aVal) = 0;                           // 74
  virtual HRESULT WriteGPIOBroadcast(int32_t aSet, int32_t aClear) = 0;                              // 75
  virtual HRESULT SetDebouncingEx(int32_t aInput0, int32_t aInput1, int32_t aInput2,
                                  int32_t aInput3) = 0;  // 76
  virtual HRESULT GetDebouncingEx(int32_t* aInput0, int32_t* aInput1, int32_t* aInput2,
                                  int32_t* aInput3) = 0;                    // 77
  virtual HRESULT get_RescalerSize(int32_t* aVal) = 0;                      // 78
  virtual HRESULT get_ChannelCount(int32_t* aVal) = 0;                      // 79
  virtual HRESULT get_AnswerQueueSize(int32_t aPort, int32_t* aVal) = 0;    // 80
  virtual HRESULT get_InterPacketDelay(int32_t* aVal) = 0;                  // 81
  virtual HRESULT put_InterPacketDelay(int32_t aVal) = 0;                   // 81
  virtual HRESULT get_FLAG_COMMAND_ONLY(int32_t* aVal) = 0;                 // 82
  virtual HRESULT get_FLAG_SET_IP_ON_CONNECT(int32_t* aVal) = 0;            // 83
  virtual HRESULT get_FLAG_MULTICAST_NO_DATA(int32_t* aVal) = 0;            // 84
  virtual HRESULT get_CommandRetryCount(int32_t* aVal) = 0;                 // 85
  virtual HRESULT put_CommandRetryCount(int32_t aVal) = 0;                  // 85
  virtual HRESULT get_FLAG_NO_DATA_LINK_CHECK_ON_ERROR(int32_t* aVal) = 0;  // 86
  virtual HRESULT get_CanEnableGPIOInterrupts(int32_t* aVal) = 0;           // 87
  virtual HRESULT get_GPIOInterrupts(int32_t* aVal) = 0;                    // 88
  virtual HRESULT put_GPIOInterrupts(int32_t aVal) = 0;                     // 88

 protected:
  ~IQvDevice() = default;
};

const DispInterface& DeviceTable();
const DispInterface& DeviceConfigTable();
const DispInterface& ConfigTable();
const DispInterface& DeviceInfoTable();
const DispInterface& DeviceListTable();
const DispInterface& DeviceFinderTable();

// The class factories of the component's configuration and discovery classes.
IClassFactory* DeviceFactory();
IClassFactory* ConfigFactory();
IClassFactory* DeviceConfigFactory();
IClassFactory* DeviceFinderFactory();
IClassFactory* DeviceListFactory();
IClassFactory* DeviceInfoFactory();

// A new object of the component's class, asked for one interface, as a member that hands one out
// makes it.
template <class Interface>
HRESULT CreateComObject(const CLSID& aClsid, const IID& aIid, Interface*& aMade) {
  aMade = nullptr;
  MULTI_QI lQuery{&aIid, nullptr, S_OK};
  const HRESULT lResult = CoCreateInstanceEx(aClsid, nullptr, CLSCTX_ALL, nullptr, 1, &lQuery);
  if (FAILED(lResult)) return lResult;
  if (FAILED(lQuery.hr)) return lQuery.hr;
  aMade = static_cast<Interface*>(lQuery.pItf);
  return S_OK;
}

// Library failures of these classes are reported with the status name of the code.
template <class Derived, class Interface, class T>
class StatusNamed : public AutoObject<Derived, Interface>, public Wrapper<T> {
 public:
  StatusNamed() { this->SetIdentity(this->Identity()); }
  void FinalRelease() override {
    this->Detach();
    AutoObject<Derived, Interface>::FinalRelease();
  }
  HRESULT SetError(uint32_t aCode, const char* aText) override { return this->Fail(aCode, aText); }
  HRESULT SetStatusError(uint32_t aCode) override {
    return StatusNameError(Derived::kClsid, Derived::Table(nullptr).mIid, aCode);
  }
};

}  // namespace qvauto
