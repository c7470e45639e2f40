// The configuration objects of QvComComp: QvConfig over a configuration list, and QvDeviceConfig, one
// device entry's settings held in the object or read and written through an entry of a configuration.
#include <string>

#include <QvConfig.h>
#include <QvErrorInfo.h>
#include <QvXMLDocument.h>

#include "com_comp.h"

namespace qvauto {

QVAUTO_DEFINE_TABLE(DeviceConfigTable, "IQvDeviceConfig", IID_IQvDeviceConfig, QVAUTO_IQVDEVICECONFIG_MEMBERS)

QVAUTO_DEFINE_TABLE(ConfigTable, "IQvConfig", IID_IQvConfig, QVAUTO_IQVCONFIG_MEMBERS)

namespace {

// Frees a BSTR that a property read handed over.
struct OwnedText {
  BSTR mText = nullptr;
  ~OwnedText() { SysFreeString(mText); }
  std::string Narrow() const { return qvauto::Narrow(mText); }
};

// One device entry's settings. Standalone it keeps them in its fields; attached (Initialize) it reads and
// writes the entry of a configuration that it borrows, selecting its entry again at every access, and
// keeps that configuration's owner alive.
class DeviceConfig final : public AutoObject<DeviceConfig, IQvDeviceConfig> {
 public:
  static constexpr const char* kClassName = "DeviceConfig";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvDeviceConfig;
  static const DispInterface& Table(IQvDeviceConfig*) { return DeviceConfigTable(); }

  ~DeviceConfig() override {
    if (mOwner != nullptr) mOwner->Release();
    SysFreeString(mAddress);
    SysFreeString(mDeviceType);
    SysFreeString(mName);
    SysFreeString(mMulticastAddress);
  }

  HRESULT SetError(uint32_t aCode, const char* aText) { return Fail(aCode, aText); }
  HRESULT SetStatusError(uint32_t aCode) { return StatusNameError(kClsid, IID_IQvDeviceConfig, aCode); }

  HRESULT get_AccessMode(int32_t* aVal) override {
    return GetNumber(aVal, mAccessMode, &QvConfig::GetAccessMode);
  }
  HRESULT put_AccessMode(int32_t aVal) override {
    return SetNumber(aVal, mAccessMode, &QvConfig::SetAccessMode);
  }
  HRESULT get_AnswerTimeOut(int32_t* aVal) override {
    return GetNumber(aVal, mAnswerTimeOut, &QvConfig::GetAnswerTimeOut);
  }
  HRESULT put_AnswerTimeOut(int32_t aVal) override {
    return SetNumber(aVal, mAnswerTimeOut, &QvConfig::SetAnswerTimeOut);
  }
  HRESULT get_DeviceType(BSTR* aVal) override { return GetText(aVal, mDeviceType, &QvConfig::GetDeviceType); }
  HRESULT put_DeviceType(BSTR aVal) override {
    return SetText(aVal, "Invalid device type", mDeviceType, &QvConfig::SetDeviceType);
  }
  HRESULT get_Address(BSTR* aVal) override { return GetText(aVal, mAddress, &QvConfig::GetAddress); }
  HRESULT put_Address(BSTR aVal) override {
    return SetText(aVal, "Invalid address", mAddress, &QvConfig::SetAddress);
  }
  HRESULT get_Name(BSTR* aVal) override { return GetText(aVal, mName, &QvConfig::GetName); }
  HRESULT put_Name(BSTR aVal) override { return SetText(aVal, "Invalid name", mName, &QvConfig::SetName); }
  HRESULT get_FirstPacketTimeOut(int32_t* aVal) override {
    return GetNumber(aVal, mFirstPacketTimeOut, &QvConfig::GetFirstPacketTimeOut);
  }
  HRESULT put_FirstPacketTimeOut(int32_t aVal) override {
    return SetNumber(aVal, mFirstPacketTimeOut, &QvConfig::SetFirstPacketTimeOut);
  }
  HRESULT get_PacketTimeOut(int32_t* aVal) override {
    return GetNumber(aVal, mPacketTimeOut, &QvConfig::GetPacketTimeOut);
  }
  HRESULT put_PacketTimeOut(int32_t aVal) override {
    return SetNumber(aVal, mPacketTimeOut, &QvConfig::SetPacketTimeOut);
  }
  HRESULT get_RequestTimeOut(int32_t* aVal) override {
    return GetNumber(aVal, mRequestTimeOut, &QvConfig::GetRequestTimeOut);
  }
  HRESULT put_RequestTimeOut(int32_t aVal) override {
    return SetNumber(aVal, mRequestTimeOut, &QvConfig::SetRequestTimeOut);
  }
  HRESULT get_PacketSize(int32_t* aVal) override {
    return GetNumber(aVal, mPacketSize, &QvConfig::GetPacketSize);
  }
  // The whole value reaches the entry, whose range refuses what a packet size cannot be.
  HRESULT put_PacketSize(int32_t aVal) override {
    return SetNumber(aVal, mPacketSize, &QvConfig::SetPacketSize);
  }

  HRESULT Initialize(int32_t aCfg, int32_t aIndex) override {
    if (aCfg == 0) return SetError(kInvalidArgument, "Invalid config handle");
    const void* lOwner = nullptr;
    const auto lToken = static_cast<uint32_t>(aCfg);
    if (ResolveHandle(lToken, typeid(QvConfig).name(), &lOwner) == nullptr)
      return SetError(kInvalidArgument, "Invalid object state");
    auto* lOwnerObject = static_cast<IUnknown*>(const_cast<void*>(lOwner));
    if (lOwnerObject != nullptr) lOwnerObject->AddRef();
    if (mOwner != nullptr) mOwner->Release();
    mOwner = lOwnerObject;
    mToken = lToken;
    mIndex = aIndex;
    return S_OK;
  }

  HRESULT get_AdapterID(BSTR* aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    if (mToken == 0) {
      *aVal = BstrFromUtf8(mAdapter.GetIdentifier().c_str());
      return S_OK;
    }
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    QvAdapterID lAdapter;
    lConfig->GetAdapterID(&lAdapter);  // only a failed selection is reported
    *aVal = BstrFromUtf8(lAdapter.GetIdentifier().c_str());
    return S_OK;
  }
  HRESULT put_AdapterID(BSTR aVal) override {
    mAdapter = QvAdapterID(QvString(Narrow(aVal).c_str()));
    if (mToken == 0) return S_OK;
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    return SetStatusError(lConfig->SetAdapterID(mAdapter));
  }
  HRESULT get_MulticastAddress(BSTR* aVal) override {
    return GetText(aVal, mMulticastAddress, &QvConfig::GetMulticastAddress);
  }
  HRESULT put_MulticastAddress(BSTR aVal) override {
    return SetText(aVal, "Invalid multicast address", mMulticastAddress, &QvConfig::SetMulticastAddress);
  }
  HRESULT get_MulticastEnabled(int32_t* aVal) override { return GetMulticast(aVal, true); }
  HRESULT get_MulticastMaster(int32_t* aVal) override { return GetMulticast(aVal, false); }
  HRESULT SetMulticast(int32_t aEnabled, int32_t aMaster) override {
    if (mToken == 0) {
      mMulticastEnabled = aEnabled;
      mMulticastMaster = aMaster;
      return S_OK;
    }
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    return SetStatusError(lConfig->SetMulticast(aEnabled != 0, aMaster != 0));
  }

 private:
  // The attached configuration with this object's entry made current. An owner that has let the
  // configuration go leaves it not initialised.
  HRESULT Select(QvConfig*& aConfig) {
    aConfig = ResolveHandle<QvConfig>(mToken);
    if (aConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return SetStatusError(aConfig->SetParameter(ENTRY_CURRENT_INDEX, static_cast<uint32_t>(mIndex)));
  }

  HRESULT GetNumber(int32_t* aVal, int32_t aField, QvResult (QvConfig::*aGet)(uint32_t*) const) {
    assert(aVal != nullptr && "aVal != NULL");
    if (mToken == 0) {
      *aVal = aField;
      return S_OK;
    }
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    uint32_t lValue = 0;
    const QvResult lResult = (lConfig->*aGet)(&lValue);
    *aVal = static_cast<int32_t>(lValue);
    return SetStatusError(lResult);
  }
  HRESULT SetNumber(int32_t aVal, int32_t& aField, QvResult (QvConfig::*aSet)(uint32_t)) {
    aField = aVal;
    if (mToken == 0) return S_OK;
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    return SetStatusError((lConfig->*aSet)(static_cast<uint32_t>(aVal)));
  }
  HRESULT GetText(BSTR* aVal, BSTR aField, QvResult (QvConfig::*aGet)(char*, uint32_t) const) {
    assert(aVal != nullptr && "aVal != NULL");
    if (mToken == 0) {
      *aVal = BstrFromUtf8(Narrow(aField).c_str());
      return S_OK;
    }
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    char lBuffer[512] = {};
    const QvResult lResult = (lConfig->*aGet)(lBuffer, sizeof(lBuffer) - 1);
    *aVal = BstrFromUtf8(lBuffer);
    return SetStatusError(lResult);
  }
  HRESULT SetText(BSTR aVal, const char* aNullText, BSTR& aField, QvResult (QvConfig::*aSet)(const char*)) {
    if (aVal == nullptr) return SetError(kInvalidArgument, aNullText);
    BSTR lCopy = SysAllocStringLen(aVal, SysStringLen(aVal));
    if (lCopy == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    SysFreeString(aField);
    aField = lCopy;
    if (mToken == 0) return S_OK;
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    return SetStatusError((lConfig->*aSet)(Narrow(aVal).c_str()));
  }
  HRESULT GetMulticast(int32_t* aVal, bool aEnabled) {
    assert(aVal != nullptr && "aVal != NULL");
    if (mToken == 0) {
      *aVal = aEnabled ? mMulticastEnabled : mMulticastMaster;
      return S_OK;
    }
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Select(lConfig); lResult != S_OK) return lResult;
    bool lEnabled = false;
    bool lMaster = false;
    const QvResult lResult = lConfig->GetMulticast(&lEnabled, &lMaster);
    *aVal = (aEnabled ? lEnabled : lMaster) ? 1 : 0;
    return SetStatusError(lResult);
  }

  uint32_t mToken = 0;  // the attached configuration; 0 while standalone
  IUnknown* mOwner = nullptr;
  int32_t mIndex = 0;
  int32_t mAccessMode = MODE_DRV;
  QvAdapterID mAdapter;
  BSTR mAddress = BstrFromUtf8("Default address");
  int32_t mAnswerTimeOut = 1000;
  BSTR mDeviceType = BstrFromUtf8("Default type");
  int32_t mFirstPacketTimeOut = 0;
  BSTR mName = BstrFromUtf8("Default name");
  BSTR mMulticastAddress = BstrFromUtf8("");
  int32_t mMulticastEnabled = 0;
  int32_t mMulticastMaster = 0;
  int32_t mPacketSize = 8128;
  int32_t mPacketTimeOut = 1;
  int32_t mRequestTimeOut = 1;
};

// The list of device entries with its XML persistence.
class Config final : public AutoObject<Config, IQvConfig>, public Wrapper<QvConfig> {
 public:
  static constexpr const char* kClassName = "Config";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvConfig;
  static const DispInterface& Table(IQvConfig*) { return ConfigTable(); }

  Config() { SetIdentity(Identity()); }
  ~Config() override { assert(mObj == nullptr); }

  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    return Attach(new (__FILE__, __LINE__) QvConfig(), true);
  }
  void FinalRelease() override {
    Detach();
    AutoObject::FinalRelease();
  }

  HRESULT SetError(uint32_t aCode, const char* aText) override { return Fail(aCode, aText); }
  // The configuration's own last error message.
  HRESULT SetStatusError(uint32_t aCode) override {
    if (aCode == 0) return S_OK;
    QvErrorInfo lInfo;
    if (const QvConfig* lConfig = Object(); lConfig != nullptr) lConfig->GetErrorInfo(&lInfo);
    return SetError(aCode, lInfo.mMessage);
  }

  HRESULT get_Item(int32_t aIndex, IUnknown** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    QvConfig* lConfig = Object();
    if (lConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (HRESULT lResult = Select(*lConfig, aIndex); lResult != S_OK) return lResult;
    IQvDeviceConfig* lMade = nullptr;
    if (HRESULT lResult = CreateComObject(CLSID_QvDeviceConfig, IID_IQvDeviceConfig, lMade);
        FAILED(lResult)) {
      SetError(kNotEnoughMemory, "Not enough memory");
      return lResult;
    }
    // The interface pointer is also the object's IUnknown and IDispatch.
    *aVal = lMade;
    return lMade->Initialize(Token(), aIndex);
  }
  HRESULT put_Item(int32_t aIndex, IUnknown* aVal) override {
    QvConfig* lConfig = Object();
    if (lConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aVal == nullptr) return SetError(kInvalidArgument, "Invalid device config");
    if (HRESULT lResult = Select(*lConfig, aIndex); lResult != S_OK) return lResult;
    return CopyInto(*lConfig, aVal);
  }
  HRESULT get_Count(int32_t* aVal) override {
    return Property(aVal,
                    [](const QvConfig& aConfig) { return aConfig.GetParameterInt(ENTRY_DEVICE_COUNT); });
  }
  HRESULT AddDevice(IUnknown* aVal) override {
    QvConfig* lConfig = Object();
    if (lConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aVal == nullptr) return SetError(kInvalidArgument, "The name cannot be null");
    if (HRESULT lResult = SetStatusError(lConfig->AddDevice()); lResult != S_OK) return lResult;
    return CopyInto(*lConfig, aVal);
  }
  HRESULT DeleteDevice(int32_t aIndex) override {
    QvConfig* lConfig = Object();
    if (lConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (HRESULT lResult = Select(*lConfig, aIndex); lResult != S_OK) return lResult;
    return SetStatusError(lConfig->DeleteDevice());
  }
  HRESULT FindDeviceByName(BSTR aName, int32_t* aIndex) override {
    assert(aIndex != nullptr && "aIndex != NULL");
    QvConfig* lConfig = Object();
    if (lConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid name");
    const QvResult lResult = lConfig->FindDeviceByName(QvString(Narrow(aName).c_str()));
    if (lResult == QV_RESULT_OK)
      *aIndex = static_cast<int32_t>(lConfig->GetParameterInt(ENTRY_CURRENT_INDEX));
    return SetStatusError(lResult);
  }
  HRESULT LoadFromXML(IUnknown* aDoc) override {
    return WithDocument(aDoc, [](QvConfig& c, QvXMLDocument& d) { return c.LoadFromXML(d); });
  }
  HRESULT SaveToXML(IUnknown* aDoc) override {
    return WithDocument(aDoc, [](QvConfig& c, QvXMLDocument& d) { return c.SaveToXML(d); });
  }
  HRESULT GetPrivateHandle(int32_t* aHandle) override { return Wrapper::GetPrivateHandle(aHandle); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  HRESULT get_Item2(int32_t aIndex, IQvDeviceConfig** aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    IUnknown* lMade = nullptr;
    const HRESULT lResult = get_Item(aIndex, &lMade);
    *aVal = static_cast<IQvDeviceConfig*>(lMade);  // get_Item hands out that interface
    return lResult;
  }
  HRESULT put_Item2(int32_t aIndex, IQvDeviceConfig* aVal) override { return put_Item(aIndex, aVal); }
  HRESULT AddDevice2(IQvConfig* aVal) override { return AddDevice(aVal); }
  HRESULT LoadFromXML2(IQvXMLDocument* aDoc) override { return LoadFromXML(aDoc); }
  HRESULT SaveToXML2(IQvXMLDocument* aDoc) override { return SaveToXML(aDoc); }

 private:
  HRESULT Select(QvConfig& aConfig, int32_t aIndex) {
    return SetStatusError(aConfig.SetParameter(ENTRY_CURRENT_INDEX, static_cast<uint32_t>(aIndex)));
  }

  // A device configuration's properties written into the current entry one after the other; a failed
  // read stops the copy with what the object reported, and what was written before it stays.
  static HRESULT CopyInto(QvConfig& aConfig, IUnknown* aSource) {
    ComPtr<IQvDeviceConfig> lSource;
    if (HRESULT lResult = aSource->QueryInterface(IID_IQvDeviceConfig, lSource.ReceiveVoid());
        FAILED(lResult))
      return lResult;
    int32_t lNumber = 0;
    if (HRESULT r = lSource->get_AccessMode(&lNumber); FAILED(r)) return r;
    aConfig.SetAccessMode(static_cast<uint32_t>(lNumber));
    {
      OwnedText lText;
      if (HRESULT r = lSource->get_AdapterID(&lText.mText); FAILED(r)) return r;
      aConfig.SetAdapterID(QvAdapterID(QvString(lText.Narrow().c_str())));
    }
    {
      OwnedText lText;
      if (HRESULT r = lSource->get_Address(&lText.mText); FAILED(r)) return r;
      if (lText.mText == nullptr)
        return ReportError(kClsid, IID_IQvConfig, kInvalidArgument, "The address cannot be null");
      aConfig.SetAddress(lText.Narrow().c_str());
    }
    if (HRESULT r = lSource->get_AnswerTimeOut(&lNumber); FAILED(r)) return r;
    aConfig.SetAnswerTimeOut(static_cast<uint32_t>(lNumber));
    {
      OwnedText lText;
      if (HRESULT r = lSource->get_DeviceType(&lText.mText); FAILED(r)) return r;
      aConfig.SetDeviceType(lText.Narrow().c_str());  // a null text is an empty one
    }
    if (HRESULT r = lSource->get_FirstPacketTimeOut(&lNumber); FAILED(r)) return r;
    aConfig.SetFirstPacketTimeOut(static_cast<uint32_t>(lNumber));
    int32_t lEnabled = 0;
    int32_t lMaster = 0;
    if (HRESULT r = lSource->get_MulticastEnabled(&lEnabled); FAILED(r)) return r;
    if (HRESULT r = lSource->get_MulticastMaster(&lMaster); FAILED(r)) return r;
    aConfig.SetMulticast(lEnabled != 0, lMaster != 0);
    {
      OwnedText lText;
      if (HRESULT r = lSource->get_MulticastAddress(&lText.mText); FAILED(r)) return r;
      aConfig.SetMulticastAddress(lText.Narrow().c_str());
    }
    {
      OwnedText lText;
      if (HRESULT r = lSource->get_Name(&lText.mText); FAILED(r)) return r;
      if (lText.mText == nullptr)
        return ReportError(kClsid, IID_IQvConfig, kInvalidArgument, "The name cannot be null");
      aConfig.SetName(lText.Narrow().c_str());
    }
    if (HRESULT r = lSource->get_PacketSize(&lNumber); FAILED(r)) return r;
    aConfig.SetPacketSize(static_cast<uint32_t>(lNumber));
    if (HRESULT r = lSource->get_PacketTimeOut(&lNumber); FAILED(r)) return r;
    aConfig.SetPacketTimeOut(static_cast<uint32_t>(lNumber));
    if (HRESULT r = lSource->get_RequestTimeOut(&lNumber); FAILED(r)) return r;
    aConfig.SetRequestTimeOut(static_cast<uint32_t>(lNumber));
    return S_OK;
  }

  // The library document behind a document object. A null document is reported like any other bad
  // argument.
  template <class Step>
  HRESULT WithDocument(IUnknown* aDoc, Step aStep) {
    QvConfig* lConfig = Object();
    if (lConfig == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aDoc == nullptr) return SetError(kInvalidArgument, "Invalid XML document object");
    ComPtr<IQvXMLDocument> lDocument;
    if (FAILED(aDoc->QueryInterface(IID_IQvXMLDocument, lDocument.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (FAILED(lDocument->GetPrivateHandle(&lHandle))) return SetError(17, "Invalid object");
    QvXMLDocument* lLibraryDocument =
        lHandle != 0 ? ResolveHandle<QvXMLDocument>(static_cast<uint32_t>(lHandle)) : nullptr;
    if (lLibraryDocument == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return SetStatusError(aStep(*lConfig, *lLibraryDocument));
  }
};

}  // namespace

IClassFactory* ConfigFactory() {
  static Factory<Config> lFactory;
  return &lFactory;
}
IClassFactory* DeviceConfigFactory() {
  static Factory<DeviceConfig> lFactory;
  return &lFactory;
}

}  // namespace qvauto
