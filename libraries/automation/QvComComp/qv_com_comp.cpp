// QvComComp: the network layer's value objects in front of scripts (adapter identity, channel,
// performance monitor) and the component's list of classes; the configuration and discovery classes
// live in their own files.
#include <QvAdapterID.h>
#include <QvChannel.h>
#include <QvPerfMonitor.h>

#include "com_comp.h"

namespace qvauto {
namespace {

// MakeGuid runs at compile time. Clients find classes and interfaces by these values, so a changed
// value cuts off every client built against the old one.
constexpr CLSID CLSID_QvAdapterID = MakeGuid("{02DFD32C-BAA5-4883-96ED-19E786B1A669}");
constexpr IID IID_IQvAdapterID = MakeGuid("{7547BBCB-AC60-48FE-9AF3-47CC6CFBA29E}");
constexpr CLSID CLSID_QvPerfMonitor = MakeGuid("{03295450-7AC8-4CF5-9181-B1E8C6B80F43}");
constexpr IID IID_IQvPerfMonitor = MakeGuid("{1033127E-968A-412F-812B-8D1F32F4A497}");

// clang-format off
#define QVAUTO_IQVADAPTERID_MEMBERS(X) \
  X(METHOD, 1, GetPrivateHandle, ((Out, int32_t, aVal))) \
  X(METHOD, 2, SetPrivateHandle, ((In, int32_t, aVal), (In, int32_t, aDelete))) \
  X(METHOD, 3, Initialize, ((In, IQvAdapterID*, aAdapterID))) \
  X(METHOD, 4, Initialize2, ((In, int32_t, aID1), (In, int32_t, aID2), (In, int32_t, aID3), (In, int32_t, aID4), (In, int32_t, aID5), (In, int32_t, aID6))) \
  X(METHOD, 5, Initialize3, ((In, BSTR, aAdapterID))) \
  X(GET, 6, Identifier, ((Retval, BSTR, aVal))) \
  X(METHOD, 7, GetIdentifier, ((In, int32_t, aMode), (In, int32_t, aIndex), (Out, IQvAdapterID*, aAdapterID), (Retval, int32_t, aResult)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvAdapterID, QVAUTO_IQVADAPTERID_MEMBERS)

// clang-format off
#define QVAUTO_IQVPERFMONITOR_MEMBERS(X) \
  X(METHOD, 1, SetPrivateHandle, ((In, int32_t, aHandle), (In, int32_t, aDelete))) \
  X(GET, 2, AverageFrameRate, ((Retval, double, aVal))) \
  X(GET, 3, BadImageCount, ((Retval, int32_t, aVal))) \
  X(PUT, 3, BadImageCount, ((In, int32_t, aVal))) \
  X(GET, 4, FrameRate, ((Retval, double, aVal))) \
  X(GET, 5, ImageCount, ((Retval, int32_t, aVal))) \
  X(PUT, 5, ImageCount, ((In, int32_t, aVal))) \
  X(GET, 6, RunningTime, ((Retval, double, aVal))) \
  X(METHOD, 7, Reset, ()) \
  X(METHOD, 8, StartContinuous, ()) \
  X(METHOD, 9, StopContinuous, ()) \
  X(GET, 10, Running, ((Retval, int32_t, aVal))) \
  X(METHOD, 11, AddImage, ((In, int32_t, aOK)))
// clang-format on

QVAUTO_DECLARE_INTERFACE(IQvPerfMonitor, QVAUTO_IQVPERFMONITOR_MEMBERS)

QVAUTO_DEFINE_TABLE(AdapterIDTable, "IQvAdapterID", IID_IQvAdapterID, QVAUTO_IQVADAPTERID_MEMBERS)

QVAUTO_DEFINE_TABLE(ChannelTable, "IQvChannel", IID_IQvChannel, QVAUTO_IQVCHANNEL_MEMBERS)

QVAUTO_DEFINE_TABLE(PerfMonitorTable, "IQvPerfMonitor", IID_IQvPerfMonitor, QVAUTO_IQVPERFMONITOR_MEMBERS)

class AdapterID final : public StatusNamed<AdapterID, IQvAdapterID, QvAdapterID> {
 public:
  static constexpr const char* kClassName = "AdapterID";
  static constexpr bool kTraces = false;  // this class writes no construction or teardown trace
  static constexpr CLSID kClsid = CLSID_QvAdapterID;
  static const DispInterface& Table(IQvAdapterID*) { return AdapterIDTable(); }

  // The explicit Wrapper qualifier keeps this from calling itself; SetPrivateHandle below and the
  // same forwards in the other classes depend on it too.
  HRESULT GetPrivateHandle(int32_t* aVal) override { return Wrapper::GetPrivateHandle(aVal); }
  HRESULT SetPrivateHandle(int32_t aVal, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aVal, aDelete);
  }
  // Through dispatch any object comes: it is asked for its adapter interface.
  HRESULT Initialize(IQvAdapterID* aObject) override {
    if (aObject == nullptr) return SetError(kInvalidArgument, "Invalid Adapter ID");
    ComPtr<IQvAdapterID> lAdapterID;
    // A pointer that arrives through dispatch may not really be an IQvAdapterID despite its
    // declared type, so the methods below are called only on the pointer this query returns.
    if (FAILED(aObject->QueryInterface(IID_IQvAdapterID, lAdapterID.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid Adapter ID");
    IQvAdapterID* aAdapterID = lAdapterID.Get();
    int32_t lHandle = 0;
    if (HRESULT lResult = aAdapterID->GetPrivateHandle(&lHandle); FAILED(lResult)) return lResult;
    const QvAdapterID* lSource = ResolveHandle<QvAdapterID>(static_cast<uint32_t>(lHandle));
    // The empty object is the one passed in, but the error is set on this one, because this is
    // where the script made its call.
    if (lSource == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    // The copy is made before Attach runs, so the source is still intact while it is read, even
    // when a script passes an object to its own Initialize.
    return Attach(new (__FILE__, __LINE__) QvAdapterID(*lSource), true);
  }
  // Takes the six parts of the address as numbers from 0 to 255 and checks them all before
  // converting any. Without the check the cast would wrap: 256 would become 0 and -1 would become
  // 255. One bad part refuses the whole call before Attach, so an adapter already held stays as it
  // was.
  HRESULT Initialize2(int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6) override {
    for (int32_t lByte : {a1, a2, a3, a4, a5, a6})
      if (lByte < 0 || lByte > 255) return SetError(kInvalidArgument, "Invalid Adapter ID");
    auto b = [](int32_t v) { return static_cast<unsigned char>(v); };
    return Attach(new (__FILE__, __LINE__) QvAdapterID(b(a1), b(a2), b(a3), b(a4), b(a5), b(a6)), true);
  }
  // Only null is refused here; the text itself goes unchecked to the QvAdapterID constructor.
  HRESULT Initialize3(BSTR aAdapterID) override {
    if (aAdapterID == nullptr) return SetError(kInvalidArgument, "Invalid Adapter ID");
    return Attach(new (__FILE__, __LINE__) QvAdapterID(QvString(Narrow(aAdapterID).c_str())), true);
  }
  // The conversion takes place in the same expression as GetIdentifier, so the returned string is
  // still alive when its characters are read. *aVal is not written when no adapter is held.
  HRESULT get_Identifier(BSTR* aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    const QvAdapterID* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aVal = BstrFromUtf8(lObject->GetIdentifier().c_str());
    return S_OK;
  }
  // Looks up an adapter by mode and index and wraps it in a new object. The lookup is static and
  // does not read the adapter held here, yet this object must hold one, or the call ends with
  // kNotInitialized. lFound belongs to this method until SetPrivateHandle succeeds, so each
  // failure before that point deletes it.
  HRESULT GetIdentifier(int32_t aMode, int32_t aIndex, IQvAdapterID** aAdapterID, int32_t* aResult) override {
    assert(aAdapterID != nullptr && "aAdapterID != NULL");
    assert(aResult != nullptr && "aResult != NULL");
    *aAdapterID = nullptr;  // no object found, or none made, gives none
    if (Object() == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    auto* lFound = new (__FILE__, __LINE__) QvAdapterID();
    if (lFound == nullptr) return SetStatusError(kNotEnoughMemory);
    // Finding nothing is not an error: the script gets S_OK with a result of 0 and a null object,
    // so it has to test the result before using the object.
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
    // The 1 passes ownership: on success the new object is responsible for lFound, and deleting it
    // here as well would free it twice.
    const HRESULT lResult = lMade->SetPrivateHandle(lToken, 1);
    if (FAILED(lResult)) {
      // The token is released before the adapter is deleted, so at no moment does it stand for
      // freed memory.
      ReleaseHandle(static_cast<uint32_t>(lToken));
      delete lFound;
    }
    return lResult;
  }

 private:
  // Creates another object of this class through COM, in process, because the token passed to it
  // afterwards stands for a pointer in this process. aMade is written only on success, and its
  // reference then belongs to the caller.
  static HRESULT CoCreateInstanceEx1(IQvAdapterID*& aMade) {
    MULTI_QI lQuery{&IID_IQvAdapterID, nullptr, S_OK};
    const HRESULT lResult = CoCreateInstanceEx(kClsid, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, &lQuery);
    if (FAILED(lResult)) return lResult;
    // COM reports the call as a whole and each requested interface separately, so both results
    // have to be good before pItf is used.
    if (FAILED(lQuery.hr)) return lQuery.hr;
    aMade = static_cast<IQvAdapterID*>(lQuery.pItf);
    return S_OK;
  }
};

// Wraps a channel's number and name. The class has no setters for them: to change either, a script
// calls Initialize again, which builds a new QvChannel, or native code passes one in through
// SetPrivateHandle.
class Channel final : public StatusNamed<Channel, IQvChannel, QvChannel> {
 public:
  static constexpr const char* kClassName = "Channel";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvChannel;
  static const DispInterface& Table(IQvChannel*) { return ChannelTable(); }

  HRESULT GetPrivateHandle(int32_t* aVal) override { return Wrapper::GetPrivateHandle(aVal); }
  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  // Any number is accepted, since the cast to unsigned keeps the bits and get_ID casts back: -1 is
  // stored as 4294967295 and read as -1. A null name is refused before anything is allocated.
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
  // Returns a new BSTR on each call, which the caller has to free under the usual COM rule for
  // output strings.
  HRESULT get_Name(BSTR* aVal) override {
    assert(aVal != nullptr && "aVal != NULL");
    const QvChannel* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aVal = BstrFromUtf8(lObject->GetName().c_str());
    return S_OK;
  }
};

// Puts a native performance monitor in front of scripts. Nothing in this class creates a
// QvPerfMonitor; one comes in through SetPrivateHandle. Apart from that call, every method reaches
// the monitor through With, which answers kNotInitialized while none is held.
class PerfMonitor final : public StatusNamed<PerfMonitor, IQvPerfMonitor, QvPerfMonitor> {
 public:
  static constexpr const char* kClassName = "PerfMonitor";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvPerfMonitor;
  static const DispInterface& Table(IQvPerfMonitor*) { return PerfMonitorTable(); }

  HRESULT SetPrivateHandle(int32_t aHandle, int32_t aDelete) override {
    return Wrapper::SetPrivateHandle(aHandle, aDelete);
  }
  // The lambda captures aVal by reference, which is valid because With runs it before returning.
  // Without a monitor the lambda does not run and *aVal keeps its old value; this goes for the
  // other getters as well.
  HRESULT get_AverageFrameRate(double* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = m.GetAverageFrameRate(); });
  }
  HRESULT get_BadImageCount(int32_t* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = static_cast<int32_t>(m.GetBadImageCount()); });
  }
  // The count can be reset but not set: 0 calls ResetBadImageCount, while a value such as 5 is
  // refused and leaves the count alone. The monitor is checked first, so an object without one
  // reports that, whatever the value.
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
  // Gives 1 for running, not the -1 that COM uses for VARIANT_TRUE, so a script should test for
  // nonzero rather than compare with its own true value.
  HRESULT get_Running(int32_t* aVal) override {
    return With([&](QvPerfMonitor& m) { *aVal = m.IsRunning() ? 1 : 0; });
  }
  // Any nonzero aOK is passed on as true, so both 1 and a script's -1 mean the same.
  HRESULT AddImage(int32_t aOK) override {
    return With([&](QvPerfMonitor& m) { m.AddImage(aOK != 0); });
  }

 private:
  // Runs aStep on the held monitor and returns S_OK whatever happens inside, because the step's
  // result is not looked at. A monitor call whose status matters to the script therefore needs its
  // own path.
  template <class F>
  HRESULT With(F aStep) {
    QvPerfMonitor* lObject = Object();
    if (lObject == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    aStep(*lObject);
    return S_OK;
  }
};

// Builds the component's class list on the first call and returns the same object from then on.
// Each entry ties a class ID and name to a dispatch table and a factory, so a new class has to be
// added here. Classes from other files come in through their factory functions, while the three
// defined above are visible as types and use ClassOf. The XML document table stands apart, without
// a class ID or factory.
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
       ClassOf<Channel>("QvChannel", ChannelTable()),
       ClassOf<PerfMonitor>("QvPerfMonitor", PerfMonitorTable()),
       ClassOf<AdapterID>("QvAdapterID", AdapterIDTable())},
      {&XMLDocumentTable()},
      reinterpret_cast<const void*>(&ComComponent)};
  return lComponent;
}

}  // namespace
}  // namespace qvauto

// Receives the function by name, so the class list is built when that function is first called.
// The line has to stay in this file, since ComComponent sits in an unnamed namespace and cannot be
// named from another one.
QVAUTO_MODULE(qvauto::ComComponent, "QvComComp")
