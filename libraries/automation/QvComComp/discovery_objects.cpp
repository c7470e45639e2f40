// The discovery objects of QvComComp: QvDeviceFinder (search, IP addresses and local names, the device
// finder dialog), QvDeviceList (the devices a search found) and QvDeviceInfo (a copy of one of them,
// which becomes a configuration for a connection).
#include <new>
#include <string>

#include <QvConfig.h>
#include <QvDeviceFinder.h>

#include "com_comp.h"

namespace qvauto {

using DeviceEntry = QvDeviceFinder::DeviceEntry;
using DeviceList = QvDeviceFinder::DeviceList;

// Defines the function that the Table overload below returns from and that the component's class
// list calls too, so both describe the interface from the same member list.
QVAUTO_DEFINE_TABLE(DeviceFinderTable, "IQvDeviceFinder", IID_IQvDeviceFinder, QVAUTO_IQVDEVICEFINDER_MEMBERS)

QVAUTO_DEFINE_TABLE(DeviceListTable, "IQvDeviceList", IID_IQvDeviceList, QVAUTO_IQVDEVICELIST_MEMBERS)

QVAUTO_DEFINE_TABLE(DeviceInfoTable, "IQvDeviceInfo", IID_IQvDeviceInfo, QVAUTO_IQVDEVICEINFO_MEMBERS)

namespace {

// A copy of one found device.
class DeviceInfo final : public StatusNamed<DeviceInfo, IQvDeviceInfo, DeviceEntry> {
 public:
  static constexpr const char* kClassName = "DeviceInfo";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvDeviceInfo;
  // The pointer is never read; its type alone says which interface the returned table describes.
  static const DispInterface& Table(IQvDeviceInfo*) { return DeviceInfoTable(); }

  HRESULT get_AccessMode(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return static_cast<int32_t>(e.mMode); });
  }
  HRESULT get_AddressIP(BSTR* aVal) override {
    return Text(aVal, [](const DeviceEntry& e) { return std::string(e.mIPAddress.c_str()); });
  }
  HRESULT get_AddressMAC(BSTR* aVal) override {
    return Text(aVal, [](const DeviceEntry& e) { return std::string(e.mMACAddress.c_str()); });
  }
  // The braces compile only if every value of the field's type fits int32_t. A field changed to a
  // wider type therefore stops the build here instead of wrapping; the same holds for the other
  // numeric getters written this way.
  HRESULT get_DeviceID(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return int32_t{e.mDeviceID}; });
  }
  HRESULT get_ModuleID(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return int32_t{e.mModuleID}; });
  }
  HRESULT get_SoftVerMaj(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return int32_t{e.mVersionMajor}; });
  }
  HRESULT get_SoftVerMin(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return int32_t{e.mVersionMinor}; });
  }
  HRESULT get_SubID(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return int32_t{e.mSubModuleID}; });
  }
  HRESULT get_VendorID(int32_t* aVal) override {
    return Property(aVal, [](const DeviceEntry& e) { return int32_t{e.mVendorID}; });
  }
  // The identifier is copied into a std::string before the reader returns, so Text never works on
  // characters that belong to a temporary.
  HRESULT get_AdapterID(BSTR* aVal) override {
    return Text(aVal, [](const DeviceEntry& e) { return std::string(e.mAdapterID.GetIdentifier().c_str()); });
  }
  // An empty object answers as every other getter does.
  HRESULT get_MulticastAddress(BSTR* aVal) override {
    return Text(aVal, [](const DeviceEntry& e) { return std::string(e.mMulticastAddress.c_str()); });
  }
  // The qualifier is required: without it the call would find this override again and recurse
  // without end.
  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  // Turns a token back into a native entry and keeps a separate copy of it. The source has to stay
  // alive only until this call returns, which is what HandOutEntry relies on. The copy is complete
  // before Attach is called, and an unknown token or a failed allocation returns earlier, without
  // reaching Attach.
  HRESULT Initialize(int32_t aHandle) override {
    const DeviceEntry* lSource = ResolveHandle<DeviceEntry>(static_cast<uint32_t>(aHandle));
    if (lSource == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    auto* lCopy = new (std::nothrow) DeviceEntry();
    if (lCopy == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    *lCopy = *lSource;
    return Attach(lCopy, true);
  }
  // Builds a new configuration object and fills the native QvConfig behind it from the entry held
  // here. The result is a snapshot: nothing links it to this object afterwards. *aVal is written
  // only on success, so a caller that wants null on failure has to set it beforehand, as
  // get_Config2 does.
  HRESULT get_Config(IUnknown** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    const DeviceEntry* lEntry = Object();
    if (lEntry == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    IQvConfig* lMade = nullptr;
    if (FAILED(CreateComObject(CLSID_QvConfig, IID_IQvConfig, lMade)))
      return SetError(kNotEnoughMemory, "Not enough memory");
    // Adopt takes over the reference that creation returned, so each error return below releases
    // the new object. Detach at the end passes that same reference to the caller.
    ComPtr<IQvConfig> lObject = ComPtr<IQvConfig>::Adopt(lMade);
    int32_t lHandle = 0;
    QvConfig* lConfig = nullptr;
    // The interface gives only a token; the setters used below belong to the native QvConfig, so
    // the token has to be resolved first.
    if (SUCCEEDED(lObject->GetPrivateHandle(&lHandle)) && lHandle != 0)
      lConfig = ResolveHandle<QvConfig>(static_cast<uint32_t>(lHandle));
    if (lConfig == nullptr) return SetError(17, "Invalid object state");
    // The chain stops at the first call that does not return QV_RESULT_OK. Keep AddDevice in
    // front, since the setters fill in the device it adds. If SetAdapterID fails, for example,
    // neither address is set, and the error text is then read from the same QvConfig.
    const bool lWritten = lConfig->AddDevice() == QV_RESULT_OK &&
                          lConfig->SetAccessMode(lEntry->mMode) == QV_RESULT_OK &&
                          lConfig->SetAdapterID(lEntry->mAdapterID) == QV_RESULT_OK &&
                          lConfig->SetAddress(lEntry->mIPAddress.c_str()) == QV_RESULT_OK &&
                          lConfig->SetMulticastAddress(lEntry->mMulticastAddress.c_str()) == QV_RESULT_OK;
    if (!lWritten) {
      QvErrorInfo lInfo;
      const QvResult lCode = lConfig->GetErrorInfo(&lInfo);
      return SetError(lCode, lInfo.mMessage);
    }
    // An entry without a multicast address has an empty string here, so its first character is the
    // terminator and the block is skipped.
    if (lEntry->mMulticastAddress.c_str()[0] != '\0') {
      // A found device that sends to a group is joined as a slave.
      lConfig->SetMulticast(true, false);
      lConfig->SetMulticastAddress(lEntry->mMulticastAddress.c_str());
    }
    *aVal = lObject.Detach();
    return S_OK;
  }
  // Typed form of get_Config. The cast adds no reference, so the caller receives exactly the one
  // get_Config detached. On failure lMade is still null, and null is what *aVal gets.
  HRESULT get_Config2(IQvConfig** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    IUnknown* lMade = nullptr;
    const HRESULT lResult = get_Config(&lMade);
    *aVal = static_cast<IQvConfig*>(lMade);  // get_Config hands out that interface
    return lResult;
  }

 private:
  // Shared path of the text getters: aRead picks a string from the entry and the result goes out
  // as a BSTR. The std::string from aRead lives until BstrFromUtf8 has returned, so its c_str()
  // stays valid during the conversion.
  template <class Read>
  HRESULT Text(BSTR* aVal, Read aRead) {
    return Property(aVal,
                    [&aRead](const DeviceEntry& aEntry) { return BstrFromUtf8(aRead(aEntry).c_str()); });
  }
};

// A new device information object given a copy of aEntry.
template <class Owner>
HRESULT HandOutEntry(Owner& aOwner, const DeviceEntry& aEntry, IUnknown** aVal) {
  IQvDeviceInfo* lMade = nullptr;
  if (FAILED(CreateComObject(CLSID_QvDeviceInfo, IID_IQvDeviceInfo, lMade)))
    return aOwner.SetError(kNotEnoughMemory, "Not enough memory");
  *aVal = lMade;
  // The entry is lent by token for the time of the copy only.
  const uint32_t lToken = RegisterHandle(const_cast<DeviceEntry*>(&aEntry), aOwner.Identity());
  // Initialize reads the entry through the token and copies it before returning, so the token can
  // be released straight after. It must not be kept longer: SelectDevice passes a local variable
  // that is gone once it returns. The casts keep the bits, so token 0x80000001 travels as a
  // negative int32_t and is resolved as 0x80000001 again.
  const HRESULT lResult = lMade->Initialize(static_cast<int32_t>(lToken));
  ReleaseHandle(lToken);
  return lResult;
}

// The devices a search found.
class DeviceListObject final : public StatusNamed<DeviceListObject, IQvDeviceList, DeviceList> {
 public:
  static constexpr const char* kClassName = "DeviceList";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvDeviceList;
  static const DispInterface& Table(IQvDeviceList*) { return DeviceListTable(); }

  // The base class is set up first and its failure ends construction. An empty list is then
  // attached, so a script can pass a fresh object straight to Find, whereas a DeviceInfo gets its
  // entry only through Initialize.
  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    return Attach(new (std::nothrow) DeviceList(), true);
  }

  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  // Hands out a new DeviceInfo with its own copy of the entry. Two calls with the same index give
  // two separate objects, and neither changes when the list is cleared or searched into again.
  HRESULT get_Item(int32_t aIndex, IUnknown** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    DeviceList* lList = Object();
    if (lList == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    // Indexes start at zero: with three devices, 2 is the last one accepted, while 3 and -1 are
    // refused. An empty list refuses every index.
    if (aIndex < 0 || static_cast<uint32_t>(aIndex) >= lList->size())
      return SetError(kInvalidArgument, "Invalid index");
    DeviceList::Iterator lAt = lList->begin();
    // The iterator is moved one entry at a time, so index 5 takes five steps and reading a long
    // list by index gets slower towards its end.
    for (int32_t i = 0; i < aIndex; ++i) lAt++;
    return HandOutEntry(*this, *lAt, aVal);
  }
  HRESULT get_Count(int32_t* aVal) override { return Property(aVal, &DeviceList::size); }
  // Empties the native list only; DeviceInfo objects handed out earlier keep their copies.
  HRESULT Clear() override {
    DeviceList* lList = Object();
    if (lList == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    lList->clear();
    return S_OK;
  }
  // get_Item stores an IQvDeviceInfo pointer, which is what makes this plain downcast valid. A
  // refused index leaves lMade null, and the caller then gets null with the error.
  HRESULT get_Item2(int32_t aIndex, IQvDeviceInfo** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    IUnknown* lMade = nullptr;
    const HRESULT lResult = get_Item(aIndex, &lMade);
    *aVal = static_cast<IQvDeviceInfo*>(lMade);
    return lResult;
  }
};

// Search, IP addresses, local names and the device finder dialog.
class DeviceFinder final : public StatusNamed<DeviceFinder, IQvDeviceFinder, QvDeviceFinder> {
 public:
  static constexpr const char* kClassName = "DeviceFinder";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvDeviceFinder;
  static const DispInterface& Table(IQvDeviceFinder*) { return DeviceFinderTable(); }

  // The finder is attached during construction, so the methods below need no initializing call
  // from the script.
  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    return Attach(new (__FILE__, __LINE__) QvDeviceFinder(), true);
  }

  HRESULT SelectDevice(IUnknown** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    QvDeviceFinder* lFinder = Object();
    if (lFinder == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    DeviceEntry lEntry;
    // Compared with S_OK rather than tested by FAILED, so any other status ends here too and no
    // device object is made from an entry that was not selected.
    if (HRESULT lResult = SetStatusError(lFinder->SelectDevice(lEntry, nullptr, nullptr)); lResult != S_OK)
      return lResult;
    return HandOutEntry(*this, lEntry, aVal);
  }
  // Searches straight into the native list behind aList, so the script reads the results from the
  // object it passed in. The list is checked in steps (present, right interface, resolvable token)
  // before the search starts.
  HRESULT Find(int32_t aMode, IUnknown* aList, int32_t aTimeOut, int32_t aFlushList) override {
    const QvDeviceFinder* lFinder = Object();
    if (lFinder == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aList == nullptr) return SetError(kInvalidArgument, "Invalid output list");
    ComPtr<IQvDeviceList> lListObject;
    // aList is a bare IUnknown and may be any object, so it is asked for the list interface
    // instead of being cast. The ComPtr releases the reference on every return.
    if (FAILED(aList->QueryInterface(IID_IQvDeviceList, lListObject.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (FAILED(lListObject->GetPrivateHandle(&lHandle))) return SetError(17, "Invalid object");
    DeviceList* lList = lHandle != 0 ? ResolveHandle<DeviceList>(static_cast<uint32_t>(lHandle)) : nullptr;
    if (lList == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    // The casts keep the bits and do not check the range: an aTimeOut of -1 reaches the finder as
    // 4294967295. Any nonzero aFlushList counts as true.
    return SetStatusError(lFinder->Find(static_cast<uint32_t>(aMode), *lList,
                                        static_cast<unsigned int>(aTimeOut), aFlushList != 0, nullptr,
                                        nullptr));
  }
  // COM commonly treats a null BSTR as an empty string, but here null is refused, with a message
  // naming the argument. An empty, non-null string passes on to the finder.
  HRESULT SetIP(int32_t aMode, BSTR aAdapterID, BSTR aMAC, BSTR aIP) override {
    if (aMAC == nullptr) return SetError(kInvalidArgument, "Invalid MAC address");
    if (aIP == nullptr) return SetError(kInvalidArgument, "Invalid IP address");
    if (aAdapterID == nullptr) return SetError(kInvalidArgument, "Invalid Adapter ID");
    const QvDeviceFinder* lFinder = Object();
    if (lFinder == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    const QvAdapterID lAdapter(QvString(Narrow(aAdapterID).c_str()));
    return SetStatusError(lFinder->SetIP(static_cast<uint32_t>(aMode), lAdapter,
                                         QvString(Narrow(aMAC).c_str()), QvString(Narrow(aIP).c_str()),
                                         QvString(""), QvString("")));
  }
  // Typed form of SelectDevice; when no device object was made, *aVal becomes null.
  HRESULT SelectDevice2(IQvDeviceInfo** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    IUnknown* lMade = nullptr;
    const HRESULT lResult = SelectDevice(&lMade);
    *aVal = static_cast<IQvDeviceInfo*>(lMade);
    return lResult;
  }
  // The typed pointer converts to IUnknown and Find queries it again, so both entry points go
  // through the same checks.
  HRESULT Find2(int32_t aMode, IQvDeviceList* aList, int32_t aTimeOut, int32_t aFlushList) override {
    return Find(aMode, aList, aTimeOut, aFlushList);
  }
  // The arguments are checked before the finder, so a null MAC address is reported even by an
  // object without a finder.
  HRESULT SetName(BSTR aMAC, BSTR aName) override {
    if (aMAC == nullptr) return SetError(kInvalidArgument, "Invalid MAC address");
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid name");
    const QvDeviceFinder* lFinder = Object();
    if (lFinder == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return SetStatusError(lFinder->SetName(QvString(Narrow(aMAC).c_str()), QvString(Narrow(aName).c_str())));
  }
  // Both arguments are inputs: the name read is not handed back.
  HRESULT GetName(BSTR aMAC, BSTR aName) override {
    if (aMAC == nullptr) return SetError(kInvalidArgument, "Invalid MAC address");
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid name");
    const QvDeviceFinder* lFinder = Object();
    if (lFinder == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvString lName;
    return SetStatusError(lFinder->GetName(QvString(Narrow(aMAC).c_str()), lName));
  }
};

}  // namespace

// The factory is created on the first call and lives until the process ends. Every call returns
// the same pointer, which the caller must not delete. The class is local to this file, so the
// component's class list reaches it through this function.
IClassFactory* DeviceFinderFactory() {
  static Factory<DeviceFinder> lFactory;
  return &lFactory;
}
IClassFactory* DeviceListFactory() {
  static Factory<DeviceListObject> lFactory;
  return &lFactory;
}
IClassFactory* DeviceInfoFactory() {
  static Factory<DeviceInfo> lFactory;
  return &lFactory;
}

}  // namespace qvauto
