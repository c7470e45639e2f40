// QvComComp's configuration and discovery interfaces with their dispatch tables, shared by the files of
// the component and by the tests that hand the component objects of their own.
#pragma once

#include <QvAutoFramework.h>

#include "../QvUtilsComp/xml_document.h"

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

constexpr const char* kNotInitializedText = "Object is not initialized";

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

// The device's members are reached through its dispatch table (DeviceTable).
class IQvDevice : public IDispatch {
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
