// QvComComp's configuration and discovery interfaces with their dispatch tables, shared by the files of
// the component and by the tests that hand the component objects of their own.
#pragma once

#include <QvAutoFramework.h>
#include <QvAutoMembers.h>

#include "QvUtilsComp/xml_document.h"

namespace qvauto {

// These identifiers are a published contract: the library id names the type library, a CLSID names
// a class that COM can create, and an IID names an interface an object can be asked for. Changing
// a value cuts off clients built or registered against the old one, even though this code would
// still compile. Being constexpr at namespace scope, each constant has internal linkage, so every
// source file gets its own copy; compare them by value, not by address.
constexpr GUID LIBID_QVCOMCOMPLib = MakeGuid("{F3B2259C-9985-4597-82EB-27177E46B4B3}");
// CLSID and IID constants come in pairs, and the two halves are not interchangeable.
// CreateComObject takes the CLSID to choose the class and the IID to choose the interface pointer
// it gets back; for this class the pair is CLSID_QvConfig with IID_IQvConfig.
constexpr CLSID CLSID_QvConfig = MakeGuid("{3D6D31C9-CE04-4A30-8ACA-77D24E1F4D4A}");
constexpr IID IID_IQvConfig = MakeGuid("{78D951B5-4B86-4049-A77A-FD9891951E7F}");
// The finder works together with the list and info classes below: its Find2 member takes an
// IQvDeviceList supplied by the caller, and SelectDevice2 hands out an IQvDeviceInfo.
constexpr CLSID CLSID_QvDeviceFinder = MakeGuid("{89BD8138-E0DE-4366-92A6-C21F311BEDA5}");
constexpr IID IID_IQvDeviceFinder = MakeGuid("{44E7A227-2334-4717-846D-869B10BC4672}");
constexpr CLSID CLSID_QvDeviceInfo = MakeGuid("{6DE37AF8-D671-4C2C-8B7C-90FCB47F500F}");
constexpr IID IID_IQvDeviceInfo = MakeGuid("{7B43A1B3-0638-419C-BB40-11CE8A54214B}");
// IQvDeviceList offers indexed reading, a count and Clear, but no member that adds an entry.
constexpr CLSID CLSID_QvDeviceList = MakeGuid("{99DCA4A8-86A9-47CA-A961-2D933F7E4D75}");
constexpr IID IID_IQvDeviceList = MakeGuid("{134F7BF1-6F22-4EF7-8B1A-996A65116BDD}");
// Not to be confused with CLSID_QvConfig. IQvConfig is the indexed collection, with Item, Count,
// AddDevice and DeleteDevice, while IQvDeviceConfig carries the settings of one entry, such as its
// address, access mode and timeouts.
constexpr CLSID CLSID_QvDeviceConfig = MakeGuid("{08FBFAF4-7E74-4546-9DE2-1AD110F20326}");
constexpr IID IID_IQvDeviceConfig = MakeGuid("{B39800DB-37C2-4266-B0DB-DE57F2258302}");
constexpr CLSID CLSID_QvDevice = MakeGuid("{CD7DA83C-93EB-4BE3-9503-B22E25AC0F14}");
// IQvDevice exposes its FLAG_ values as get-only properties instead of constants in this header,
// so a late-bound caller that never sees the C++ declarations can still read them from the object.
constexpr IID IID_IQvDevice = MakeGuid("{A28B8C90-5E57-42BA-8F60-8321B4F4BABD}");
// A channel reaches a device through IQvDevice's flush members: FlushData accepts it as a plain
// IUnknown, FlushData2 as a typed IQvChannel.
constexpr CLSID CLSID_QvChannel = MakeGuid("{796FC307-A774-4164-A68B-66258E428105}");
constexpr IID IID_IQvChannel = MakeGuid("{998F9251-167F-4AA7-BAC0-548D59F40585}");

// The enumerations of the type library.
enum Port : int32_t { PORT_SERIAL_0 = 1, PORT_SERIAL_1 = 2, PORT_I2C = 3 };
// The interface members declare modes as plain int32_t, so the numbers themselves are what callers
// pass: MODE_TCP travels as 2. Keep existing values fixed and give new modes new numbers. An
// enumerator converts to int32_t implicitly, but the way back needs a cast, and the compiler does
// not check that the number is one of the four. Zero is a real mode here, MODE_DRV, whereas Port
// starts at 1 and has no enumerator for zero.
enum Mode : int32_t { MODE_DRV = 0, MODE_UDP = 1, MODE_TCP = 2, MODE_FILTER = 3 };

// clang-format off
#define QVAUTO_IQVCHANNEL_MEMBERS(X) \
  X(METHOD, 1, GetPrivateHandle, ((Out, int32_t, aVal))) \
  X(METHOD, 2, Initialize, ((In, int32_t, aID), (In, BSTR, aName))) \
  X(METHOD, 3, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(GET, 4, ID, ((Retval, int32_t, aVal))) \
  X(GET, 5, Name, ((Retval, BSTR, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvChannel, QVAUTO_IQVCHANNEL_MEMBERS)

// clang-format off
#define QVAUTO_IQVDEVICECONFIG_MEMBERS(X) \
  X(GET, 1, AccessMode, ((Retval, int32_t, aVal))) \
  X(PUT, 1, AccessMode, ((In, int32_t, aVal))) \
  X(GET, 2, AnswerTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 2, AnswerTimeOut, ((In, int32_t, aVal))) \
  X(GET, 3, DeviceType, ((Retval, BSTR, aVal))) \
  X(PUT, 3, DeviceType, ((In, BSTR, aVal))) \
  X(GET, 4, Address, ((Retval, BSTR, aVal))) \
  X(PUT, 4, Address, ((In, BSTR, aVal))) \
  X(GET, 5, Name, ((Retval, BSTR, aVal))) \
  X(PUT, 5, Name, ((In, BSTR, aVal))) \
  X(GET, 6, FirstPacketTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 6, FirstPacketTimeOut, ((In, int32_t, aVal))) \
  X(GET, 7, PacketTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 7, PacketTimeOut, ((In, int32_t, aVal))) \
  X(GET, 8, RequestTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 8, RequestTimeOut, ((In, int32_t, aVal))) \
  X(GET, 9, PacketSize, ((Retval, int32_t, aVal))) \
  X(PUT, 9, PacketSize, ((In, int32_t, aVal))) \
  X(METHOD, 10, Initialize, ((In, int32_t, aCfg), (In, int32_t, aIndex))) \
  X(GET, 11, AdapterID, ((Retval, BSTR, aVal))) \
  X(PUT, 11, AdapterID, ((In, BSTR, aVal))) \
  X(GET, 12, MulticastAddress, ((Retval, BSTR, aVal))) \
  X(PUT, 12, MulticastAddress, ((In, BSTR, aVal))) \
  X(GET, 13, MulticastEnabled, ((Retval, int32_t, aVal))) \
  X(GET, 14, MulticastMaster, ((Retval, int32_t, aVal))) \
  X(METHOD, 15, SetMulticast, ((In, int32_t, aEnabled), (In, int32_t, aMaster)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvDeviceConfig, QVAUTO_IQVDEVICECONFIG_MEMBERS)

// clang-format off
#define QVAUTO_IQVCONFIG_MEMBERS(X) \
  X(GET, 1, Item, ((In, int32_t, aIndex), (Retval, IUnknown*, aVal))) \
  X(PUT, 1, Item, ((In, int32_t, aIndex), (In, IUnknown*, aVal))) \
  X(GET, 2, Count, ((Retval, int32_t, aVal))) \
  X(METHOD, 3, AddDevice, ((In, IUnknown*, aVal))) \
  X(METHOD, 4, DeleteDevice, ((In, int32_t, aIndex))) \
  X(METHOD, 5, FindDeviceByName, ((In, BSTR, aName), (Out, int32_t, aIndex))) \
  X(METHOD, 6, LoadFromXML, ((In, IUnknown*, aDoc))) \
  X(METHOD, 7, SaveToXML, ((In, IUnknown*, aDoc))) \
  X(METHOD, 8, GetPrivateHandle, ((Out, int32_t, aHandle))) \
  X(METHOD, 9, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(GET, 10, Item2, ((In, int32_t, aIndex), (Retval, IQvDeviceConfig*, aVal))) \
  X(PUT, 10, Item2, ((In, int32_t, aIndex), (In, IQvDeviceConfig*, aVal))) \
  X(METHOD, 11, AddDevice2, ((In, IQvConfig*, aVal))) \
  X(METHOD, 12, LoadFromXML2, ((In, IQvXMLDocument*, aDoc))) \
  X(METHOD, 13, SaveToXML2, ((In, IQvXMLDocument*, aDoc)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvConfig, QVAUTO_IQVCONFIG_MEMBERS)

// clang-format off
#define QVAUTO_IQVDEVICEINFO_MEMBERS(X) \
  X(GET, 1, AccessMode, ((Retval, int32_t, aVal))) \
  X(GET, 2, AddressIP, ((Retval, BSTR, aVal))) \
  X(GET, 3, AddressMAC, ((Retval, BSTR, aVal))) \
  X(GET, 4, DeviceID, ((Retval, int32_t, aVal))) \
  X(GET, 5, ModuleID, ((Retval, int32_t, aVal))) \
  X(GET, 6, SoftVerMaj, ((Retval, int32_t, aVal))) \
  X(GET, 7, SoftVerMin, ((Retval, int32_t, aVal))) \
  X(GET, 8, SubID, ((Retval, int32_t, aVal))) \
  X(GET, 9, AdapterID, ((Retval, BSTR, aVal))) \
  X(METHOD, 10, GetPrivateHandle, ((Out, int32_t, aHandle))) \
  X(METHOD, 11, Initialize, ((In, int32_t, aHandle))) \
  X(GET, 12, Config, ((Retval, IUnknown*, aVal))) \
  X(GET, 13, MulticastAddress, ((Retval, BSTR, aVal))) \
  X(GET, 14, Config2, ((Retval, IQvConfig*, aVal))) \
  X(GET, 15, VendorID, ((Retval, int32_t, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvDeviceInfo, QVAUTO_IQVDEVICEINFO_MEMBERS)

// clang-format off
#define QVAUTO_IQVDEVICELIST_MEMBERS(X) \
  X(METHOD, 1, GetPrivateHandle, ((Out, int32_t, aHandle))) \
  X(GET, 2, Item, ((In, int32_t, aIndex), (Retval, IUnknown*, aVal))) \
  X(GET, 3, Count, ((Retval, int32_t, aVal))) \
  X(METHOD, 4, Clear, ()) \
  X(GET, 5, Item2, ((In, int32_t, aIndex), (Retval, IQvDeviceInfo*, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvDeviceList, QVAUTO_IQVDEVICELIST_MEMBERS)

// clang-format off
#define QVAUTO_IQVDEVICEFINDER_MEMBERS(X) \
  X(METHOD, 1, SelectDevice, ((Out, IUnknown*, aVal))) \
  X(METHOD, 2, Find, ((In, int32_t, aMode), (In, IUnknown*, aList), (In, int32_t, aTimeOut), (In, int32_t, aFlushList))) \
  X(METHOD, 3, SetIP, ((In, int32_t, aMode), (In, BSTR, aAdapterID), (In, BSTR, aMAC), (In, BSTR, aIP))) \
  X(METHOD, 4, SelectDevice2, ((Out, IQvDeviceInfo*, aVal))) \
  X(METHOD, 5, Find2, ((In, int32_t, aMode), (In, IQvDeviceList*, aList), (In, int32_t, aTimeOut), (In, int32_t, aFlushList))) \
  X(METHOD, 6, SetName, ((In, BSTR, aMAC), (In, BSTR, aName))) \
  X(METHOD, 7, GetName, ((In, BSTR, aMAC), (In, BSTR, aName)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvDeviceFinder, QVAUTO_IQVDEVICEFINDER_MEMBERS)

// clang-format off
#define QVAUTO_IQVDEVICE_MEMBERS(X) \
  X(GET, 1, IsConnected, ((Retval, int32_t, aVal))) \
  X(GET, 2, Config, ((Retval, IUnknown*, aVal))) \
  X(GET, 3, IsStatusChanged, ((Retval, int32_t, aVal))) \
  X(GET, 4, DataGenEnable, ((Retval, int32_t, aVal))) \
  X(PUT, 4, DataGenEnable, ((In, int32_t, aVal))) \
  X(METHOD, 5, GetId, ((Out, int32_t, aDevId), (Out, int32_t, aModId), (Out, int32_t, aSubId))) \
  X(GET, 6, PacketSize, ((Retval, int32_t, aVal))) \
  X(PUT, 6, PacketSize, ((In, int32_t, aVal))) \
  X(GET, 7, AnswerTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 7, AnswerTimeOut, ((In, int32_t, aVal))) \
  X(GET, 8, FirstPacketTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 8, FirstPacketTimeOut, ((In, int32_t, aVal))) \
  X(GET, 9, PacketTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 9, PacketTimeOut, ((In, int32_t, aVal))) \
  X(GET, 10, RequestTimeOut, ((Retval, int32_t, aVal))) \
  X(PUT, 10, RequestTimeOut, ((In, int32_t, aVal))) \
  X(METHOD, 11, Connect, ((In, IUnknown*, aConfig), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 12, Disconnect, ()) \
  X(METHOD, 13, ConfigPort, ((In, int32_t, aPort), (In, BSTR, aConfig))) \
  X(METHOD, 14, ResetAnswerQueue, ((In, int32_t, aPort))) \
  X(METHOD, 15, FlushData, ((In, IUnknown*, aChannel))) \
  X(METHOD, 16, Reset, ()) \
  X(METHOD, 17, ResetLink, ()) \
  X(METHOD, 18, ResetModule, ()) \
  X(METHOD, 19, WriteGPIO, ((In, int32_t, aSet), (In, int32_t, aClear))) \
  X(METHOD, 20, ReadGPIO, ((Out, int32_t, aCtrl), (Out, int32_t, aIn))) \
  X(METHOD, 21, GetPrivateHandle, ((Out, int32_t, aHandle))) \
  X(METHOD, 22, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(METHOD, 23, GetPulseGenerator, ((In, int32_t, aIndex), (Out, int32_t, aDelay), (Out, int32_t, aWidth), (Out, int32_t, aGranularity), (Out, int32_t, aPeriodic), (Out, int32_t, aLevelTriggered))) \
  X(METHOD, 24, SetPulseGenerator, ((In, int32_t, aIndex), (In, int32_t, aDelay), (In, int32_t, aWidth), (In, int32_t, aGranularity), (In, int32_t, aPeriodic), (In, int32_t, aLevelTriggered))) \
  X(METHOD, 25, SetGPIOLookUpTable, ((In, BSTR, aProgram))) \
  X(METHOD, 26, SetGPIOConfiguration, ((In, int32_t, aLI0), (In, int32_t, aLI1), (In, int32_t, aLI2), (In, int32_t, aLI3), (In, int32_t, aLI4), (In, int32_t, aLI5), (In, int32_t, aLI6), (In, int32_t, aLI7))) \
  X(METHOD, 27, GetGPIOConfiguration, ((Out, int32_t, aLI0), (Out, int32_t, aLI1), (Out, int32_t, aLI2), (Out, int32_t, aLI3), (Out, int32_t, aLI4), (Out, int32_t, aLI5), (Out, int32_t, aLI6), (Out, int32_t, aLI7))) \
  X(METHOD, 28, SetGPIOFunction, ((In, int32_t, aGPIO0), (In, int32_t, aGPIO1), (In, int32_t, aGPIO2), (In, int32_t, aGPIO3))) \
  X(METHOD, 29, GetGPIOFunction, ((Out, int32_t, aGPIO0), (Out, int32_t, aGPIO1), (Out, int32_t, aGPIO2), (Out, int32_t, aGPIO3))) \
  X(GET, 30, IsMulticastSlave, ((Retval, int32_t, aVal))) \
  X(METHOD, 31, SendCommand, ((In, int32_t, aPort), (In, BSTR, aCmd), (In, int32_t, aInfo))) \
  X(METHOD, 32, ReceiveAnswer, ((In, int32_t, aPort), (In, int32_t, aSize), (In, int32_t, aInfo), (Out, BSTR, lOut))) \
  X(METHOD, 33, SendCommandBin, ((In, int32_t, aPort), (In, SAFEARRAY*, aData), (In, int32_t, aSize), (In, int32_t, aInfo))) \
  X(METHOD, 34, ReceiveAnswerBin, ((In, int32_t, aPort), (InOut, SAFEARRAY*, aData), (InOut, int32_t, aSize), (In, int32_t, aInfo))) \
  X(GET, 35, Config2, ((Retval, IQvConfig*, aVal))) \
  X(METHOD, 36, Connect2, ((In, IQvConfig*, aConfig), (In, int32_t, aIndex), (In, int32_t, aFlags))) \
  X(METHOD, 37, FlushData2, ((In, IQvChannel*, aChannel))) \
  X(METHOD, 38, EnableSystemSerialPort, ((In, int32_t, aPort), (In, uint16_t, aSystemPort), (In, BSTR, aConfig))) \
  X(METHOD, 39, DisableSystemSerialPort, ()) \
  X(GET, 40, SystemSerialPortEnabled, ((Retval, int32_t, aVal))) \
  X(GET, 41, PulseGeneratorCount, ((Retval, int32_t, aVal))) \
  X(METHOD, 42, SetPulseGenerator2, ((In, int32_t, aIndex), (In, int32_t, aDelay), (In, int32_t, aWidth), (In, int32_t, aGranularity), (In, int32_t, aPeriodic), (In, int32_t, aTriggerMode))) \
  X(METHOD, 43, GetPulseGenerator2, ((In, int32_t, aIndex), (Out, int32_t, aDelay), (Out, int32_t, aWidth), (Out, int32_t, aGranularity), (Out, int32_t, aPeriodic), (Out, int32_t, aTriggerMode))) \
  X(GET, 44, SupportsDebouncing, ((Retval, int32_t, aVal))) \
  X(METHOD, 45, SetDebouncing, ((In, int32_t, aInput0), (In, int32_t, aInput1))) \
  X(METHOD, 46, GetDebouncing, ((Out, int32_t, aInput0), (Out, int32_t, aInput1))) \
  X(GET, 47, RescalerCount, ((Retval, int32_t, aVal))) \
  X(METHOD, 48, SetRescaler, ((In, int32_t, aIndex), (In, int32_t, aGranularity), (In, int32_t, aMultiplicator), (In, int32_t, aDivider), (In, int32_t, aInput), (In, int32_t, aBackupEnabled), (In, int32_t, aBackupInput), (In, int32_t, aBackupWindow))) \
  X(METHOD, 49, GetRescaler, ((In, int32_t, aIndex), (Out, int32_t, aGranularity), (Out, int32_t, aMultiplicator), (Out, int32_t, aDivider), (Out, int32_t, aInput), (Out, int32_t, aBackupEnabled), (Out, int32_t, aBackupInput), (Out, int32_t, aBackupWindow))) \
  X(METHOD, 50, GetRescalerInputFrequency, ((In, int32_t, aIndex), (Out, double, aFrequency))) \
  X(METHOD, 51, GetBestRescalerSettings, ((In, int32_t, aIndex), (In, double, aTargetFrequency), (Out, int32_t, aGranularity), (Out, int32_t, aMultiplicator), (Out, int32_t, aDivider))) \
  X(GET, 52, DelayerCount, ((Retval, int32_t, aVal))) \
  X(METHOD, 53, SetDelayer, ((In, int32_t, aIndex), (In, int32_t, aDelay), (In, int32_t, aReference), (In, int32_t, aInput))) \
  X(METHOD, 54, GetDelayer, ((In, int32_t, aIndex), (Out, int32_t, aDelay), (Out, int32_t, aReference), (Out, int32_t, aInput))) \
  X(GET, 55, CounterCount, ((Retval, int32_t, aVal))) \
  X(METHOD, 56, SetCounter, ((In, int32_t, aIndex), (In, int32_t, aUpEvent), (In, int32_t, aDownEvent), (In, int32_t, aClearEvent), (In, int32_t, aClearInput))) \
  X(METHOD, 57, GetCounter, ((In, int32_t, aIndex), (Out, int32_t, aUpEvent), (Out, int32_t, aDownEvent), (Out, int32_t, aClearEvent), (Out, int32_t, aClearInput))) \
  X(METHOD, 58, SetCounterCompareValue, ((In, int32_t, aIndex), (In, uint32_t, aValue))) \
  X(METHOD, 59, GetCounterCompareValue, ((In, int32_t, aIndex), (Out, uint32_t, aValue))) \
  X(METHOD, 60, GetCurrentCounterValue, ((In, int32_t, aIndex), (Out, uint32_t, aValue))) \
  X(GET, 61, SupportsTimestampCounter, ((Retval, int32_t, aVal))) \
  X(GET, 62, SupportsTimestampTriggers, ((Retval, int32_t, aVal))) \
  X(GET, 63, TimestampTriggerFIFOFull, ((Retval, int32_t, aVal))) \
  X(GET, 64, TimestampTriggerFIFOEmpty, ((Retval, int32_t, aVal))) \
  X(METHOD, 65, SetTimestampCounter, ((In, int32_t, aGranularity), (In, int32_t, aSetMode), (In, int32_t, aSetInput), (In, int32_t, aClearMode), (In, int32_t, aClearInput), (In, int32_t, aCounterSelect), (In, int32_t, aBroadcast))) \
  X(METHOD, 66, GetTimestampCounter, ((Out, int32_t, aGranularity), (Out, int32_t, aSetMode), (Out, int32_t, aSetInput), (Out, int32_t, aClearMode), (Out, int32_t, aClearInput), (Out, int32_t, aCounterSelect))) \
  X(GET, 67, TimestampCounterSetValue, ((Retval, int32_t, aVal))) \
  X(PUT, 67, TimestampCounterSetValue, ((In, int32_t, aVal))) \
  X(GET, 68, TimestampCounterCurrentValue, ((Retval, int32_t, aVal))) \
  X(METHOD, 69, SetTimestampTrigger, ((In, int32_t, aMask), (In, int32_t, aCounter), (In, int32_t, aTime))) \
  X(METHOD, 70, ClearTimestampTriggers, ()) \
  X(METHOD, 71, SetGPIOFunction2, ((In, int32_t, aGPIO0), (In, int32_t, aGPIO1), (In, int32_t, aGPIO2), (In, int32_t, aGPIO3), (In, int32_t, aGPIO4), (In, int32_t, aGPIO5), (In, int32_t, aGPIO6), (In, int32_t, aGPIO7), (In, int32_t, aGPIO8), (In, int32_t, aGPIO9), (In, int32_t, aGPIO10), (In, int32_t, aGPIO11), (In, int32_t, aCC1), (In, int32_t, aCC2), (In, int32_t, aCC3), (In, int32_t, aCC4))) \
  X(METHOD, 72, GetGPIOFunction2, ((Out, int32_t, aGPIO0), (Out, int32_t, aGPIO1), (Out, int32_t, aGPIO2), (Out, int32_t, aGPIO3), (Out, int32_t, aGPIO4), (Out, int32_t, aGPIO5), (Out, int32_t, aGPIO6), (Out, int32_t, aGPIO7), (Out, int32_t, aGPIO8), (Out, int32_t, aGPIO9), (Out, int32_t, aGPIO10), (Out, int32_t, aGPIO11), (Out, int32_t, aCC1), (Out, int32_t, aCC2), (Out, int32_t, aCC3), (Out, int32_t, aCC4))) \
  X(GET, 73, SupportsGPIOFunctionSelect, ((Retval, int32_t, aVal))) \
  X(PUT, 74, TimestampCounterSetValueBroadcast, ((In, int32_t, aVal))) \
  X(METHOD, 75, WriteGPIOBroadcast, ((In, int32_t, aSet), (In, int32_t, aClear))) \
  X(METHOD, 76, SetDebouncingEx, ((In, int32_t, aInput0), (In, int32_t, aInput1), (In, int32_t, aInput2), (In, int32_t, aInput3))) \
  X(METHOD, 77, GetDebouncingEx, ((Out, int32_t, aInput0), (Out, int32_t, aInput1), (Out, int32_t, aInput2), (Out, int32_t, aInput3))) \
  X(GET, 78, RescalerSize, ((Retval, int32_t, aVal))) \
  X(GET, 79, ChannelCount, ((Retval, int32_t, aVal))) \
  X(GET, 80, AnswerQueueSize, ((In, int32_t, aPort), (Retval, int32_t, aVal))) \
  X(GET, 81, InterPacketDelay, ((Retval, int32_t, aVal))) \
  X(PUT, 81, InterPacketDelay, ((In, int32_t, aVal))) \
  X(GET, 82, FLAG_COMMAND_ONLY, ((Retval, int32_t, aVal))) \
  X(GET, 83, FLAG_SET_IP_ON_CONNECT, ((Retval, int32_t, aVal))) \
  X(GET, 84, FLAG_MULTICAST_NO_DATA, ((Retval, int32_t, aVal))) \
  X(GET, 85, CommandRetryCount, ((Retval, int32_t, aVal))) \
  X(PUT, 85, CommandRetryCount, ((In, int32_t, aVal))) \
  X(GET, 86, FLAG_NO_DATA_LINK_CHECK_ON_ERROR, ((Retval, int32_t, aVal))) \
  X(GET, 87, CanEnableGPIOInterrupts, ((Retval, int32_t, aVal))) \
  X(GET, 88, GPIOInterrupts, ((Retval, int32_t, aVal))) \
  X(PUT, 88, GPIOInterrupts, ((In, int32_t, aVal)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvDevice, QVAUTO_IQVDEVICE_MEMBERS)

const DispInterface& DeviceTable();
// In the member lists behind these tables, the number in the second column is the dispatch id. The
// GET and PUT rows of a property share it: AccessMode is 1 in both. Late-bound clients may have
// stored such ids, so a new member takes an unused number and an existing one keeps its own.
// MulticastEnabled and MulticastMaster have no PUT row; SetMulticast takes both values in one
// call.
const DispInterface& DeviceConfigTable();
// IQvConfig lists several operations twice, once with IUnknown and once with a typed pointer: Item
// is 1 and Item2 is 10, LoadFromXML is 6 and LoadFromXML2 is 12, SaveToXML is 7 and SaveToXML2 is
// 13. The two forms have separate ids, so a change to one signature does not carry over to the
// other.
const DispInterface& ConfigTable();
// Apart from GetPrivateHandle and Initialize, the rows of IQvDeviceInfo are GET only, so a client
// cannot assign its properties one by one. Initialize takes the int32_t handle.
const DispInterface& DeviceInfoTable();
// The list follows the same pairing as the configuration: Item, id 2, returns IUnknown and Item2,
// id 5, returns IQvDeviceInfo for an index.
const DispInterface& DeviceListTable();
// Find and Find2 take the list as an In argument, so the caller creates the list object first and
// passes it in; neither returns a new one.
const DispInterface& DeviceFinderTable();

// The class factories of the component's configuration and discovery classes.
IClassFactory* DeviceFactory();
// CreateComObject does not call these factories directly. It passes a CLSID to COM, which must be
// able to locate the matching class object, so declaring or defining a factory is not enough by
// itself to make a class creatable through that helper.
IClassFactory* ConfigFactory();
IClassFactory* DeviceConfigFactory();
IClassFactory* DeviceFinderFactory();
IClassFactory* DeviceListFactory();
IClassFactory* DeviceInfoFactory();

// A new object of the component's class, asked for one interface, as a member that hands one out
// makes it.
template <class Interface>
HRESULT CreateComObject(const CLSID& aClsid, const IID& aIid, Interface*& aMade) {
  // Cleared before anything can fail, so each error return below leaves the caller with a null
  // pointer and not with whatever the variable held before.
  aMade = nullptr;
  // The fields are the requested IID, the returned pointer and the result for that one interface.
  // COM expects the pointer to be null and the result to be zero on entry. The structure only
  // borrows the address of aIid, which is enough because it is used within this call.
  MULTI_QI lQuery{&aIid, nullptr, S_OK};
  // No outer object is given, so the new object is not aggregated; CLSCTX_ALL accepts any kind of
  // server, and the null server information leaves the choice of machine to COM's configuration.
  // The 1 is the number of entries in the query array and must match lQuery. COM has to be
  // initialised on the calling thread beforehand, or the call fails.
  const HRESULT lResult = CoCreateInstanceEx(aClsid, nullptr, CLSCTX_ALL, nullptr, 1, &lQuery);
  // Covers failures of the creation as a whole, such as a class that is not registered.
  if (FAILED(lResult)) return lResult;
  // The overall result can be a success code even when an interface was not obtained,
  // CO_S_NOTALLINTERFACES being one, so the entry's own result is tested before its pointer is
  // used.
  if (FAILED(lQuery.hr)) return lQuery.hr;
  // COM returns the pointer as IUnknown and the cast checks nothing at run time, so aIid must be
  // the IID of Interface: IQvDeviceInfo goes with IID_IQvDeviceInfo. A mismatched pair compiles
  // and then calls through the wrong function table. The reference COM added passes to the caller,
  // who must release it; no further AddRef is made here.
  aMade = static_cast<Interface*>(lQuery.pItf);
  // Returns plain S_OK in place of lResult, so callers see a single success value.
  return S_OK;
}

// Library failures of these classes are reported with the status name of the code.
template <class Derived, class Interface, class T>
class StatusNamed : public AutoObject<Derived, Interface>, public Wrapper<T> {
 public:
  // Both bases are fully constructed when this body runs, but Derived is not, so an override in
  // Derived would not be reached from here. The this-> is required because the names come from
  // bases that depend on template parameters and would otherwise not be looked up there.
  StatusNamed() { this->SetIdentity(this->Identity()); }
  // A derived class that overrides this again has to call on to this version, or the Detach below
  // is skipped.
  void FinalRelease() override {
    // Detach comes first, while the object is still intact, and the base's own final step follows.
    this->Detach();
    // The qualified name calls the base version directly; an unqualified call would dispatch back
    // to this override and recurse. Additional cleanup belongs above this line, so that nothing
    // touches the object after the base has finished.
    AutoObject<Derived, Interface>::FinalRelease();
  }
  // Used when the failure comes with its own text: code and text go to Fail unchanged, and its
  // HRESULT is returned, without the status name lookup used by SetStatusError.
  HRESULT SetError(uint32_t aCode, const char* aText) override { return this->Fail(aCode, aText); }
  // Used when only a code is available; StatusNameError builds the result from the class id, the
  // interface id and that code.
  HRESULT SetStatusError(uint32_t aCode) override {
    // Derived must provide a kClsid and a static Table that accepts a null pointer, since it is
    // called here without an object. As this function is virtual, a class lacking either normally
    // fails to compile once it is instantiated. Only mIid is read from the table, so the error is
    // attributed to the interface that table describes.
    return StatusNameError(Derived::kClsid, Derived::Table(nullptr).mIid, aCode);
  }
};

}  // namespace qvauto
