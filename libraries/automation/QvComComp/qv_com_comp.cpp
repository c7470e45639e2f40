// QvComComp: the network layer's value objects in front of scripts (adapter identity, channel,
// performance monitor) and the component's list of classes; the configuration and discovery classes
// live in their own files.
#include <QvAdapterID.h>
#include <QvChannel.h>
#include <QvPerfMonitor.h>

#include "com_comp.h"

namespace qvauto {
namespace {

constexpr CLSID CLSID_QvAdapterID = MakeGuid("{02DFD32C-BAA5-4883-96ED-19E786B1A669}");
constexpr IID IID_IQvAdapterID = MakeGuid("{7547BBCB-AC60-48FE-9AF3-47CC6CFBA29E}");
constexpr CLSID CLSID_QvPerfMonitor = MakeGuid("{03295450-7AC8-4CF5-9181-B1E8C6B80F43}");
constexpr IID IID_IQvPerfMonitor = MakeGuid("{1033127E-968A-412F-812B-8D1F32F4A497}");

class IQvAdapterID : public IDispatch {
 public:
  virtual HRESULT GetPrivateHandle(int32_t* aVal) = 0;                  // 1
  virtual HRESULT SetPrivateHandle(int32_t aVal, int32_t aDelete) = 0;  // 2
  virtual HRESULT Initialize(IQvAdapterID* aAdapterID) = 0;             // 3
  virtual HRESULT Initialize2(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                              int32_t a6) = 0;       // 4
  virtual HRESULT Initialize3(BSTR aAdapterID) = 0;  // 5
  virtual HRESULT get_Identifier(BSTR* aVal) = 0;    // 6
  virtual HRESULT GetIdentifier(int32_t aMode, int32_t aIndex, IQvAdapterID** aAdapterID,
                                int32_t* aResult) = 0;  // 7

 protected:
  ~IQvAdapterID() = default;
};

class IQvPerfMonitor : public IDispatch {
 public:
  virtual HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) = 0;  // 1
  virtual HRESULT get_AverageFrameRate(double* aVal) = 0;                  // 2
  virtual HRESULT get_BadImageCount(int32_t* aVal) = 0;                    // 3
  virtual HRESULT put_BadImageCount(int32_t aVal) = 0;                     // 3
  virtual HRESULT get_FrameRate(double* aVal) = 0;                         // 4
  virtual HRESULT get_ImageCount(int32_t* aVal) = 0;                       // 5
  virtual HRESULT put_ImageCount(int32_t aVal) = 0;                        // 5
  virtual HRESULT get_RunningTime(double* aVal) = 0;                       // 6
  virtual HRESULT Reset() = 0;                                             // 7
  virtual HRESULT StartContinuous() = 0;                                   // 8
  virtual HRESULT StopContinuous() = 0;                                    // 9
  virtual HRESULT get_Running(int32_t* aVal) = 0;                          // 10
  virtual HRESULT AddImage(int32_t aOK) = 0;                               // 11

 protected:
  ~IQvPerfMonitor() = default;
};

const DispInterface kAdapterIDTable{
    "IQvAdapterID",
    IID_IQvAdapterID,
    "IQvAdapterID Interface",
    {
        {1, "GetPrivateHandle", DISPATCH_METHOD, {{"aVal", VT_I4, ArgDir::Out}}, "method GetPrivateHandle"},
        {2,
         "SetPrivateHandle",
         DISPATCH_METHOD,
         {{"aVal", VT_I4}, {"aDelete", VT_I4}},
         "method SetPrivateHandle"},
        {3, "Initialize", DISPATCH_METHOD, {{"aAdapterID", VT_DISPATCH}}, "method Initialize"},
        {4,
         "Initialize2",
         DISPATCH_METHOD,
         {{"aID1", VT_I4},
          {"aID2", VT_I4},
          {"aID3", VT_I4},
          {"aID4", VT_I4},
          {"aID5", VT_I4},
          {"aID6", VT_I4}},
         "method Initialize2"},
        {5, "Initialize3", DISPATCH_METHOD, {{"aAdapterID", VT_BSTR}}, "method Initialize3"},
        {6, "Identifier", DISPATCH_PROPERTYGET, {{"aVal", VT_BSTR, ArgDir::Retval}}, "property Identifier"},
        {7,
         "GetIdentifier",
         DISPATCH_METHOD,
         {{"aMode", VT_I4},
          {"aIndex", VT_I4},
          {"aAdapterID", VT_DISPATCH, ArgDir::Out},
          {"aResult", VT_I4, ArgDir::Retval}},
         "method GetIdentifier"},
    }};

const DispInterface kChannelTable{
    "IQvChannel",
    IID_IQvChannel,
    "IQvChannel Interface",
    {
        {1, "GetPrivateHandle", DISPATCH_METHOD, {{"aVal", VT_I4, ArgDir::Out}}, "method GetPrivateHandle"},
        {2, "Initialize", DISPATCH_METHOD, {{"aID", VT_I4}, {"aName", VT_BSTR}}, "method Initialize"},
        {3,
         "SetPrivateHandle",
         DISPATCH_METHOD,
         {{"aHandle", VT_I4}, {"aDelete", VT_I4}},
         "method SetPrivateHandle"},
        {4, "ID", DISPATCH_PROPERTYGET, {{"aVal", VT_I4, ArgDir::Retval}}, "property ID"},
        {5, "Name", DISPATCH_PROPERTYGET, {{"aVal", VT_BSTR, ArgDir::Retval}}, "property Name"},
    }};

const DispInterface kPerfMonitorTable{
    "IQvPerfMonitor",
    IID_IQvPerfMonitor,
    "IQvPerfMonitor Interface",
    {
        {1,
         "SetPrivateHandle",
         DISPATCH_METHOD,
         {{"aHandle", VT_I4}, {"aDelete", VT_I4}},
         "method SetPrivateHandle"},
        {2,
         "AverageFrameRate",
         DISPATCH_PROPERTYGET,
         {{"aVal", VT_R8, ArgDir::Retval}},
         "property AverageFrameRate"},
        {3,
         "BadImageCount",
         DISPATCH_PROPERTYGET,
         {{"aVal", VT_I4, ArgDir::Retval}},
         "property BadImageCount"},
        {3, "BadImageCount", DISPATCH_PROPERTYPUT, {{"aVal", VT_I4}}, "property BadImageCount"},
        {4, "FrameRate", DISPATCH_PROPERTYGET, {{"aVal", VT_R8, ArgDir::Retval}}, "property FrameRate"},
        {5, "ImageCount", DISPATCH_PROPERTYGET, {{"aVal", VT_I4, ArgDir::Retval}}, "property ImageCount"},
        {5, "ImageCount", DISPATCH_PROPERTYPUT, {{"aVal", VT_I4}}, "property ImageCount"},
        {6, "RunningTime", DISPATCH_PROPERTYGET, {{"aVal", VT_R8, ArgDir::Retval}}, "property RunningTime"},
        {7, "Reset", DISPATCH_METHOD, {}, "method Reset"},
        {8, "StartContinuous", DISPATCH_METHOD, {}, "method StartContinuous"},
        {9, "StopContinuous", DISPATCH_METHOD, {}, "method StopContinuous"},
        {10, "Running", DISPATCH_PROPERTYGET, {{"aVal", VT_I4, ArgDir::Retval}}, "property Running"},
        {11, "AddImage", DISPATCH_METHOD, {{"aOK", VT_I4}}, "method AddImage"},
    }};

class AdapterID final : public StatusNamed<AdapterID, IQvAdapterID, QvAdapterID> {
 public:
  static constexpr const char* kClassName = "AdapterID";
  static constexpr bool kTraces = false;  // this class writes no construction or teardown trace
  static constexpr CLSID kClsid = CLSID_QvAdapterID;
  static const DispInterface& Table(IQvAdapterID*) { return kAdapterIDTable; }

  HRESULT Call(IQvAdapterID*, const DispMember& aMember, void* const* a) {
    switch (aMember.mId) {
      case 1:
        return GetPrivateHandle(&Arg<int32_t>(a, 0));
      case 2:
        return SetPrivateHandle(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1));
      case 3:
        return InitializeFrom(Arg<IDispatch*>(a, 0));
      case 4:
        return Initialize2(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1), Arg<int32_t>(a, 2), Arg<int32_t>(a, 3),
                           Arg<int32_t>(a, 4), Arg<int32_t>(a, 5));
      case 5:
        return Initialize3(Arg<BSTR>(a, 0));
      case 6:
        return get_Identifier(&Arg<BSTR>(a, 0));
      case 7: {
        IQvAdapterID* lMade = nullptr;
        const HRESULT lResult =
            GetIdentifier(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1), &lMade, &Arg<int32_t>(a, 3));
        Arg<IDispatch*>(a, 2) = lMade;
        return lResult;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

  HRESULT GetPrivateHandle(int32_t* aVal) override { return Wrapper::GetPrivateHandle(aVal); }
  HRESULT SetPrivateHandle(int32_t aVal, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aVal, aDelete);
  }
  // Through dispatch the object comes as IDispatch: it is asked for its adapter interface.
  HRESULT InitializeFrom(IDispatch* aObject) {
    if (aObject == nullptr) return SetError(kInvalidArgument, "Invalid Adapter ID");
    ComPtr<IQvAdapterID> lOther;
    if (FAILED(aObject->QueryInterface(IID_IQvAdapterID, lOther.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid Adapter ID");
    return Initialize(lOther.Get());
  }
  HRESULT Initialize(IQvAdapterID* aAdapterID) override {
    if (aAdapterID == nullptr) return SetError(kInvalidArgument, "Invalid Adapter ID");
    int32_t lHandle = 0;
    if (HRESULT lResult = aAdapterID->GetPrivateHandle(&lHandle); FAILED(lResult)) return lResult;
    const QvAdapterID* lSource = ResolveHandle<QvAdapterID>(static_cast<uint32_t>(lHandle));
    if (lSource == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return Attach(new (__FILE__, __LINE__) QvAdapterID(*lSource), true);
  }
  HRESULT Initialize2(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6) override {
    for (int32_t lByte : {a1, a2, a3, a4, a5, a6})
      if (lByte < 0 || lByte > 255) return SetError(kInvalidArgument, "Invalid Adapter ID");
    auto b = [](int32_t v) { return static_cast<unsigned char>(v); };
    return Attach(new (__FILE__, __LINE__) QvAdapterID(b(a1), b(a2), b(a3), b(a4), b(a5), b(a6)), true);
  }
  HRESULT Initialize3(BSTR aAdapterID) override {
    if (aAdapterID == nullptr) return SetError(kInvalidArgument, "Invalid Adapter ID");
    return Attach(new (__FILE__, __LINE__) QvAdapterID(QvString(Narrow(aAdapterID).c_str())), true);
  }
  HRESULT get_Identifier(BSTR* aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    const QvAdapterID* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aVal = BstrFromUtf8(lObject->GetIdentifier().c_str());
    return S_OK;
  }
  HRESULT GetIdentifier(int32_t aMode, int32_t aIndex, IQvAdapterID** aAdapterID, int32_t* aResult) override {
    assert(aAdapterID != nullptr && "aAdapterID != NULL");
    assert(aResult != nullptr && "aResult != NULL");
    if (Object() == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    auto* lFound = new (__FILE__, __LINE__) QvAdapterID();
    if (lFound == nullptr) return SetStatusError(kNotEnoughMemory);
    if (!QvAdapterID::GetIdentifier(static_cast<uint32_t>(aMode), static_cast<uint32_t>(aIndex), *lFound)) {
      delete lFound;
      *aResult = 0;
      return S_OK;
    }
    *aResult = 1;
    IQvAdapterID* lMade = nullptr;
    if (FAILED(CoCreateInstanceEx1(lMade)) || lMade == nullptr) {
      delete lFound;
      return SetStatusError(kNotEnoughMemory);
    }
    *aAdapterID = lMade;
    const int32_t lToken = HandOut(lFound);
    const HRESULT lResult = lMade->SetPrivateHandle(lToken, 1);
    if (FAILED(lResult)) {
      ReleaseHandle(static_cast<uint32_t>(lToken));
      delete lFound;
    }
    return lResult;
  }

 private:
  static HRESULT CoCreateInstanceEx1(IQvAdapterID*& aMade) {
    MULTI_QI lQuery{&IID_IQvAdapterID, nullptr, S_OK};
    const HRESULT lResult = CoCreateInstanceEx(kClsid, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, &lQuery);
    if (FAILED(lResult)) return lResult;
    if (FAILED(lQuery.hr)) return lQuery.hr;
    aMade = static_cast<IQvAdapterID*>(lQuery.pItf);
    return S_OK;
  }
};

class Channel final : public StatusNamed<Channel, IQvChannel, QvChannel> {
 public:
  static constexpr const char* kClassName = "Channel";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvChannel;
  static const DispInterface& Table(IQvChannel*) { return kChannelTable; }

  HRESULT Call(IQvChannel*, const DispMember& aMember, void* const* a) {
    switch (aMember.mId) {
      case 1:
        return GetPrivateHandle(&Arg<int32_t>(a, 0));
      case 2:
        return Initialize(Arg<int32_t>(a, 0), Arg<BSTR>(a, 1));
      case 3:
        return SetPrivateHandle(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1));
      case 4:
        return get_ID(&Arg<int32_t>(a, 0));
      case 5:
        return get_Name(&Arg<BSTR>(a, 0));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT GetPrivateHandle(int32_t* aVal) override { return Wrapper::GetPrivateHandle(aVal); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  HRESULT Initialize(int32_t aID, BSTR aName) override {
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid name");
    return Attach(new (__FILE__, __LINE__)
                      QvChannel(static_cast<uint32_t>(aID), QvString(Narrow(aName).c_str())),
                  true);
  }
  HRESULT get_ID(int32_t* aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    const QvChannel* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aVal = static_cast<int32_t>(lObject->GetID());
    return S_OK;
  }
  HRESULT get_Name(BSTR* aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    const QvChannel* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aVal = BstrFromUtf8(lObject->GetName().c_str());
    return S_OK;
  }
};

class PerfMonitor final : public StatusNamed<PerfMonitor, IQvPerfMonitor, QvPerfMonitor> {
 public:
  static constexpr const char* kClassName = "PerfMonitor";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvPerfMonitor;
  static const DispInterface& Table(IQvPerfMonitor*) { return kPerfMonitorTable; }

  HRESULT Call(IQvPerfMonitor*, const DispMember& aMember, void* const* a) {
    const bool lPut = aMember.mKind == DISPATCH_PROPERTYPUT;
    switch (aMember.mId) {
      case 1:
        return SetPrivateHandle(Arg<int32_t>(a, 0), Arg<int32_t>(a, 1));
      case 2:
        return get_AverageFrameRate(&Arg<double>(a, 0));
      case 3:
        return lPut ? put_BadImageCount(Arg<int32_t>(a, 0)) : get_BadImageCount(&Arg<int32_t>(a, 0));
      case 4:
        return get_FrameRate(&Arg<double>(a, 0));
      case 5:
        return lPut ? put_ImageCount(Arg<int32_t>(a, 0)) : get_ImageCount(&Arg<int32_t>(a, 0));
      case 6:
        return get_RunningTime(&Arg<double>(a, 0));
      case 7:
        return Reset();
      case 8:
        return StartContinuous();
      case 9:
        return StopContinuous();
      case 10:
        return get_Running(&Arg<int32_t>(a, 0));
      case 11:
        return AddImage(Arg<int32_t>(a, 0));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  HRESULT get_AverageFrameRate(double* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = m.GetAverageFrameRate(); });
  }
  HRESULT get_BadImageCount(int32_t* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = static_cast<int32_t>(m.GetBadImageCount()); });
  }
  HRESULT put_BadImageCount(int32_t aVal) override {
    if (Object() == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aVal != 0) return SetError(kInvalidArgument, "Invalid bad image count");
    return With([](QvPerfMonitor& m) { m.ResetBadImageCount(); });
  }
  HRESULT get_FrameRate(double* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = m.GetFrameRate(); });
  }
  HRESULT get_ImageCount(int32_t* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = static_cast<int32_t>(m.GetImageCount()); });
  }
  HRESULT put_ImageCount(int32_t aVal) override {
    if (Object() == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aVal != 0) return SetError(kInvalidArgument, "Invalid bad image count");
    return With([](QvPerfMonitor& m) { m.ResetImageCount(); });
  }
  HRESULT get_RunningTime(double* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = m.GetRunningTime(); });
  }
  HRESULT Reset() override {
    return With([](QvPerfMonitor& m) { m.Reset(); });
  }
  HRESULT StartContinuous() override {
    return With([](QvPerfMonitor& m) { m.StartContinuous(); });
  }
  HRESULT StopContinuous() override {
    return With([](QvPerfMonitor& m) { m.StopContinuous(); });
  }
  HRESULT get_Running(int32_t* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = m.IsRunning() ? 1 : 0; });
  }
  HRESULT AddImage(int32_t aOK) override {
    return With([&](QvPerfMonitor& m) { m.AddImage(aOK != 0); });
  }

 private:
  template <class F>
  HRESULT With(F aStep) {
    QvPerfMonitor* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    aStep(*lObject);
    return S_OK;
  }
};

Factory<AdapterID> gAdapterIDFactory;
Factory<Channel> gChannelFactory;
Factory<PerfMonitor> gPerfMonitorFactory;

const Component& ComComponent() {
  static const Component lComponent{
      "QvComComp",
      LIBID_QVCOMCOMPLib,
      {{CLSID_QvDevice, "QvDevice", &DeviceTable(), DeviceFactory()},
       {CLSID_QvConfig, "QvConfig", &ConfigTable(), ConfigFactory()},
       {CLSID_QvDeviceFinder, "QvDeviceFinder", &DeviceFinderTable(), DeviceFinderFactory()},
       {CLSID_QvDeviceInfo, "QvDeviceInfo", &DeviceInfoTable(), DeviceInfoFactory()},
       {CLSID_QvDeviceList, "QvDeviceList", &DeviceListTable(), DeviceListFactory()},
       {CLSID_QvDeviceConfig, "QvDeviceConfig", &DeviceConfigTable(), DeviceConfigFactory()},
       {CLSID_QvChannel, "QvChannel", &kChannelTable, &gChannelFactory},
       {CLSID_QvPerfMonitor, "QvPerfMonitor", &kPerfMonitorTable, &gPerfMonitorFactory},
       {CLSID_QvAdapterID, "QvAdapterID", &kAdapterIDTable, &gAdapterIDFactory}},
      {&XMLDocumentTable()},
      reinterpret_cast<const void*>(&ComComponent)};
  return lComponent;
}

}  // namespace
}  // namespace qvauto

// The component's string table.
extern "C" __attribute__((visibility("default"))) const char* QvAutoString(int32_t aId) {
  return aId == 100 ? "QvComComp" : nullptr;
}

QVAUTO_MODULE_ENTRY_POINTS(qvauto::ComComponent)
