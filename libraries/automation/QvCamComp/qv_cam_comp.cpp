// QvCamComp: the camera library's grabber and image buffers in front of scripts. A script connects a
// grabber object to a device through a configuration object of QvComComp, grabs into an image buffer
// object and reads the frames in place, as byte arrays laid over the frames' memory.
#include <QvCameraInterface.h>
#include <QvChannel.h>
#include <QvConfig.h>
#include <QvDevice.h>
#include <QvGrabber.h>
#include <QvImageBuffer.h>
#include <QvPerfMonitor.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <vector>

#include <qvp/com/creation.h>

#include "QvAutoFramework.h"

namespace qvauto {
namespace {

constexpr GUID LIBID_QVCAMCOMPLib = MakeGuid("{7E4A3F5D-0C51-4E49-9C7B-6B3C1C2E9A11}");
constexpr CLSID CLSID_QvImageBuffer = MakeGuid("{088F12FD-E36D-476D-AC3C-87D974104B82}");
constexpr IID IID_IQvImageBuffer = MakeGuid("{F3A33F5F-D421-4D7F-820C-8AB43473A9AC}");
constexpr CLSID CLSID_QvGrabber = MakeGuid("{B155C26E-FCCD-4597-B2F6-40BEB0B54E33}");
constexpr IID IID_IQvGrabber = MakeGuid("{24C16518-8F89-49E7-AE25-FE4738E5E6A8}");

// The interfaces of other components that this one's members name.
constexpr IID IID_IQvDevice = MakeGuid("{A28B8C90-5E57-42BA-8F60-8321B4F4BABD}");
constexpr IID IID_IQvConfig = MakeGuid("{78D951B5-4B86-4049-A77A-FD9891951E7F}");
constexpr IID IID_IQvChannel = MakeGuid("{998F9251-167F-4AA7-BAC0-548D59F40585}");
constexpr IID IID_IQvPerfMonitor = MakeGuid("{1033127E-968A-412F-812B-8D1F32F4A497}");
constexpr IID IID_IQvCameraInterface = MakeGuid("{43F2BC8D-23E4-44F2-AAD4-8AA07A8F9C2A}");
constexpr IID IID_IQvXMLDocument = MakeGuid("{24ADD82D-13C7-4987-AF1E-C6E726C361BB}");
constexpr CLSID CLSID_QvDevice = MakeGuid("{CD7DA83C-93EB-4BE3-9503-B22E25AC0F14}");
constexpr CLSID CLSID_QvPerfMonitor = MakeGuid("{03295450-7AC8-4CF5-9181-B1E8C6B80F43}");

constexpr uint32_t kInternalError = 17;
constexpr const char* kNotInitializedText = "Object is not initialized";

// Declared again so that the type library names them; their members belong to the component that
// implements them and are reached through dispatch.
const DispInterface kDeviceDecl{"IQvDevice", IID_IQvDevice, "IQvDevice Interface", {}};
const DispInterface kConfigDecl{"IQvConfig", IID_IQvConfig, "IQvConfig Interface", {}};
const DispInterface kChannelDecl{"IQvChannel", IID_IQvChannel, "IQvChannel Interface", {}};
const DispInterface kPerfMonitorDecl{"IQvPerfMonitor", IID_IQvPerfMonitor, "IQvPerfMonitor Interface", {}};
const DispInterface kXMLDocumentDecl{"IQvXMLDocument", IID_IQvXMLDocument, "IQvXMLDocument Interface", {}};

// ---- table helpers ----
DispMember Method(DISPID aId, const char* aName, std::vector<DispArg> aArgs = {}) {
  return {aId, aName, DISPATCH_METHOD, std::move(aArgs), ""};
}
DispMember Get(DISPID aId, const char* aName, VARTYPE aType = VT_I4, std::vector<DispArg> aArgs = {}) {
  aArgs.push_back({"aVal", aType, ArgDir::Retval});
  return {aId, aName, DISPATCH_PROPERTYGET, std::move(aArgs), ""};
}
DispMember Put(DISPID aId, const char* aName, std::vector<DispArg> aArgs = {}) {
  aArgs.push_back({"aVal", VT_I4});
  return {aId, aName, DISPATCH_PROPERTYPUT, std::move(aArgs), ""};
}
// Help strings as the type library gives them: "method X" or "property X".
DispInterface WithHelp(DispInterface aTable) {
  static std::vector<std::string>* lTexts = new std::vector<std::string>();
  lTexts->reserve(lTexts->size() + aTable.mMembers.size());
  for (DispMember& lMember : aTable.mMembers) {
    lTexts->push_back(std::string(lMember.mKind == DISPATCH_METHOD ? "method " : "property ") +
                      lMember.mName);
    lMember.mHelp = lTexts->back().c_str();
  }
  return aTable;
}

const DispArg kObj(const char* aName) { return {aName, VT_DISPATCH}; }
const DispArg kLong(const char* aName) { return {aName, VT_I4}; }

const DispInterface& ImageBufferTable() {
  static const DispInterface lTable = WithHelp(
      {"IQvImageBuffer",
       IID_IQvImageBuffer,
       "IQvImageBuffer Interface",
       {
           Method(1, "Initialize", {{"aSizeX", VT_I4}, {"aSizeY", VT_I4}, kLong("aType")}),
           Get(2, "SizeX"),
           Get(3, "SizeY"),
           Method(4, "SetCapacity", {kLong("aX"), kLong("aY"), kLong("aType")}),
           Method(5, "Load", {{"aFileName", VT_BSTR}, kLong("aType"), kLong("aFlag")}),
           Method(6, "GetPrivateHandle", {{"aVal", VT_I4, ArgDir::Retval}}),
           Method(7, "Save", {{"aFileName", VT_BSTR}, kLong("aType"), kLong("aFlag")}),
           Get(8, "FLAG_NO_FLUSH"),
           Get(9, "FLAG_NO_WAIT"),
           Method(10, "LockForRead", {kLong("aFlags"), {"aOut", VT_ARRAY | VT_UI1, ArgDir::Retval}}),
           Method(11, "SignalReadEnd"),
           Method(12, "LockForReadPtr", {kLong("aFlags"), {"aOut", VT_I4, ArgDir::Retval}}),
           Get(13, "FLAG_ERROR_IF_EMPTY"),
           Get(14, "QueueSize"),
           Put(14, "QueueSize"),
           Get(15, "QueueItemCount"),
           Method(
               16, "LockForRead2",
               {kLong("aFlags"), {"aID", VT_I4, ArgDir::Out}, {"aOut", VT_ARRAY | VT_UI1, ArgDir::Retval}}),
           Method(17, "LockForReadPtr2",
                  {kLong("aFlags"), {"aID", VT_I4, ArgDir::Out}, {"aOut", VT_I4, ArgDir::Retval}}),
           Method(18, "SignalReadEnd2", {kLong("aID")}),
           Get(19, "ReadImageStatus"),
           Get(20, "ReadSubChannelID"),
           Get(21, "ReadTimestamp"),
           Get(22, "ReadSize"),
           Get(23, "ReadImageID"),
           Get(24, "ReadExpectedResendCount"),
           Get(25, "ReadIgnoredPacketCount"),
           Get(26, "ReadLostPacketCount"),
           Get(27, "ReadResendRequestCount"),
           Get(28, "ReadStartPacketCount"),
           Get(29, "ReadUnexpectedResendCount"),
           Get(30, "ReadImageStatus2", VT_I4, {kLong("aID")}),
           Get(31, "ReadSubChannelID2", VT_I4, {kLong("aID")}),
           Get(32, "ReadTimestamp2", VT_I4, {kLong("aID")}),
           Get(33, "ReadSize2", VT_I4, {kLong("aID")}),
           Get(34, "ReadImageID2", VT_I4, {kLong("aID")}),
           Get(35, "ReadExpectedResendCount2", VT_I4, {kLong("aID")}),
           Get(36, "ReadIgnoredPacketCount2", VT_I4, {kLong("aID")}),
           Get(37, "ReadLostPacketCount2", VT_I4, {kLong("aID")}),
           Get(38, "ReadResendRequestCount2", VT_I4, {kLong("aID")}),
           Get(39, "ReadStartPacketCount2", VT_I4, {kLong("aID")}),
           Get(40, "ReadUnexpectedResendCount2", VT_I4, {kLong("aID")}),
           Method(41, "ClearQueue"),
           Get(42, "QueueMode"),
           Put(42, "QueueMode"),
           Get(43, "Capacity"),
       }});
  return lTable;
}

// The grabber's interface. Get/put pairs of plain values.
const DispInterface& GrabberTable() {
  auto lPair = [](std::vector<DispMember>& aTo, DISPID aId, const char* aName,
                  std::vector<DispArg> aArgs = {}) {
    aTo.push_back(Get(aId, aName, VT_I4, aArgs));
    aTo.push_back(Put(aId, aName, aArgs));
  };
  static const DispInterface lTable = [&] {
    std::vector<DispMember> m;
    m.push_back(Method(1, "GetPrivateHandle", {{"aVal", VT_I4, ArgDir::Retval}}));
    m.push_back(Get(2, "FLAG_NO_WAIT"));
    m.push_back(Get(3, "FLAG_NO_FLUSH"));
    m.push_back(Method(4, "Initialize", {kObj("aDevice")}));
    m.push_back(Method(5, "LinkTo", {kObj("aCamera")}));
    m.push_back(Method(6, "UnlinkFrom", {kObj("aCamera")}));
    m.push_back(Get(7, "IsLinkedTo", VT_I4, {kObj("aCamera")}));
    const char* kValues[] = {"OffsetX",     "OffsetY",        "SizeX",           "SizeY",      "DecimationX",
                             "DecimationY", "PixelDepth",     "TapQuantity",     "RGBEnabled", "Interlaced",
                             "Normalized",  "ImageGenerator", "ForceSingleShot", "LineScan",   "FrameSkip"};
    for (DISPID i = 0; i < 15; ++i) lPair(m, 8 + i, kValues[i]);
    m.push_back(Method(23, "LoadConfig"));
    m.push_back(Method(24, "SaveConfig"));
    m.push_back(Get(25, "IsConnected"));
    m.push_back(Get(26, "IsStarted", VT_I4, {kObj("aChannel")}));
    m.push_back(Get(27, "IsStopped", VT_I4, {kObj("aChannel")}));
    m.push_back(Get(28, "PerformanceMonitor", VT_DISPATCH));
    m.push_back(Get(29, "Device", VT_DISPATCH));
    lPair(m, 30, "ImageSize");
    m.push_back(Method(31, "Connect", {kObj("aConfig"), kLong("aIndex")}));
    m.push_back(Method(32, "Disconnect"));
    m.push_back(Method(33, "Grab", {kObj("aChannel"), kObj("aBuf"), kLong("aFlags")}));
    m.push_back(Method(34, "StartGrabbing", {kObj("aChannel"), kObj("aBuf")}));
    m.push_back(Method(35, "StopGrabbing", {kObj("aChannel")}));
    m.push_back(Method(36, "SetPrivateHandle", {kLong("aVal"), kLong("aDelete")}));
    m.push_back(Get(37, "IsMulticastSlave"));
    lPair(m, 38, "Packed");
    m.push_back(Method(39, "Initialize2", {kObj("aDevice")}));
    m.push_back(Get(43, "IsStarted2", VT_I4, {kObj("aChannel")}));
    m.push_back(Get(44, "IsStopped2", VT_I4, {kObj("aChannel")}));
    m.push_back(Get(45, "PerformanceMonitor2", VT_DISPATCH));
    m.push_back(Get(46, "Device2", VT_DISPATCH));
    m.push_back(Method(47, "Connect2", {kObj("aConfig"), kLong("aIndex")}));
    m.push_back(Method(48, "Grab2", {kObj("aChannel"), kObj("aBuf"), kLong("aFlags")}));
    m.push_back(Method(49, "StartGrabbing2", {kObj("aChannel"), kObj("aBuf")}));
    m.push_back(Method(50, "StopGrabbing2", {kObj("aChannel")}));
    m.push_back(Get(51, "FLAG_REUSE_SETTINGS"));
    m.push_back(Get(52, "FLAG_GRAB_RECORDING"));
    lPair(m, 53, "InterlacedFieldMode");
    lPair(m, 54, "GPIOTrigger");
    lPair(m, 55, "AutoInternalRetrigger", {kObj("aChannel")});
    lPair(m, 56, "AutoInternalRetrigger2", {kObj("aChannel")});
    lPair(m, 57, "PipeCount", {kObj("aChannel")});
    lPair(m, 58, "PipeCount2", {kObj("aChannel")});
    m.push_back(Method(59, "StartContinuous", {kObj("aChannel"), kLong("aTriggerNow"), kLong("aFlags")}));
    m.push_back(Method(60, "StartContinuous2", {kObj("aChannel"), kLong("aTriggerNow"), kLong("aFlags")}));
    m.push_back(Method(61, "Trigger", {kObj("aChannel"), kLong("aFlags"), kLong("aQuantity")}));
    m.push_back(Method(62, "Trigger2", {kObj("aChannel"), kLong("aFlags"), kLong("aQuantity")}));
    m.push_back(Method(63, "StartRecording", {kObj("aChannel"), kLong("aFlags")}));
    m.push_back(Method(64, "StartRecording2", {kObj("aChannel"), kLong("aFlags")}));
    m.push_back(Method(65, "StopRecording", {kObj("aChannel")}));
    m.push_back(Method(66, "StopRecording2", {kObj("aChannel")}));
    m.push_back(Get(67, "IsRecording", VT_I4, {kObj("aChannel")}));
    m.push_back(Get(68, "IsRecording2", VT_I4, {kObj("aChannel")}));
    const char* kMore[] = {"WaterLevel",    "BadImagePassthrough", "IgnoreMissingPackets",
                           "PixelShifting", "PortMapping",         "PixelInversion"};
    for (DISPID i = 0; i < 6; ++i) lPair(m, 69 + i, kMore[i]);
    m.push_back(Get(75, "ChannelPerformanceMonitor", VT_DISPATCH, {kObj("aChannel")}));
    m.push_back(Get(76, "ChannelPerformanceMonitor2", VT_DISPATCH, {kObj("aChannel")}));
    const char* kLast[] = {"DecimationBlockX", "DecimationBlockY", "UndefinedSizeX", "UndefinedSizeY",
                           "ImageSequenceInData"};
    for (DISPID i = 0; i < 5; ++i) lPair(m, 77 + i, kLast[i]);
    m.push_back(Method(82, "AbortGrab", {kObj("aChannel")}));
    m.push_back(Method(83, "AbortGrab2", {kObj("aChannel")}));
    lPair(m, 84, "MaximumPendingResends");
    m.push_back(Method(85, "Connect3", {kObj("aConfig"), kLong("aIndex"), kLong("aFlags")}));
    m.push_back(Method(86, "StopContinuous", {kObj("aChannel")}));
    m.push_back(Method(87, "StopContinuous2", {kObj("aChannel")}));
    return WithHelp({"IQvGrabber", IID_IQvGrabber, "IQvGrabber Interface", std::move(m)});
  }();
  return lTable;
}

// The dual interfaces' vtables: the members are reached through dispatch; the classes implement
// them in one Call each.
class IQvImageBuffer : public IDispatch {
 protected:
  ~IQvImageBuffer() = default;
};
class IQvGrabber : public IDispatch {
 protected:
  ~IQvGrabber() = default;
};

// Library failures carry the library object's own last message.
template <class Derived, class Interface, class T>
class LibraryNamed : public AutoObject<Derived, Interface>, public Wrapper<T> {
 public:
  LibraryNamed() { this->SetIdentity(this->Identity()); }
  HRESULT SetError(uint32_t aCode, const char* aText) override { return this->Fail(aCode, aText); }
  HRESULT SetStatusError(uint32_t aCode) override {
    if (aCode == 0) return S_OK;
    QvErrorInfo lInfo;
    if (const T* lObject = this->Object(); lObject != nullptr) lObject->GetErrorInfo(&lInfo);
    return this->Fail(aCode, lInfo.mMessage);
  }
};

// Asks an incoming object for its private handle by name, as the member of every interface that
// carries one is called.
HRESULT AskHandle(IDispatch* aObject, int32_t* aHandle) {
  BSTR lName = BstrFromUtf8("GetPrivateHandle");
  DISPID lId = 0;
  const HRESULT lFound = aObject->GetIDsOfNames(GUID_NULL, &lName, 1, 0, &lId);
  SysFreeString(lName);
  if (FAILED(lFound)) return lFound;
  VARIANT lOut{};
  lOut.vt = VT_I4 | VT_BYREF;
  lOut.plVal = aHandle;
  DISPPARAMS lParams{&lOut, nullptr, 1, 0};
  VARIANT lResult{};
  HRESULT lCall = aObject->Invoke(lId, GUID_NULL, 0, DISPATCH_METHOD, &lParams, &lResult, nullptr, nullptr);
  if (lCall == DISP_E_BADPARAMCOUNT) {  // the form that gives the handle as its result
    DISPPARAMS lNone{nullptr, nullptr, 0, 0};
    lCall = aObject->Invoke(lId, GUID_NULL, 0, DISPATCH_METHOD, &lNone, &lResult, nullptr, nullptr);
    if (lCall == S_OK) *aHandle = lResult.vt == VT_I4 ? lResult.lVal : 0;
  }
  VariantClear(&lResult);
  return lCall;
}

// ---------------------------------------------------------------------------------------------
// ImageBuffer

class ImageBuffer final : public LibraryNamed<ImageBuffer, IQvImageBuffer, QvImageBuffer> {
 public:
  static constexpr const char* kClassName = "ImageBuffer";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvImageBuffer;
  static const DispInterface& Table(IQvImageBuffer*) { return ImageBufferTable(); }

  void FinalRelease() override {
    ForgetAll();
    Detach();
    AutoObject::FinalRelease();
  }

  HRESULT Call(IQvImageBuffer*, const DispMember& aMember, void* const* a) {
    const bool lPut = aMember.mKind == DISPATCH_PROPERTYPUT;
    auto L = [&](size_t i) -> int32_t& { return Arg<int32_t>(a, i); };
    switch (aMember.mId) {
      case 1:
        return Initialize(L(0), L(1), L(2));
      case 2:
        return Value(&L(0), [](QvImageBuffer& b) { return b.GetSizeX(); });
      case 3:
        return Value(&L(0), [](QvImageBuffer& b) { return b.GetSizeY(); });
      case 4:
        return SetCapacity(L(0), L(1), L(2));
      case 5:
        return LoadOrSave(false, Arg<BSTR>(a, 0), L(1), L(2));
      case 6:
        return GetPrivateHandle(&L(0));
      case 7:
        return LoadOrSave(true, Arg<BSTR>(a, 0), L(1), L(2));
      case 8:
        L(0) = static_cast<int32_t>(QvGrabber::FLAG_NO_FLUSH);
        return S_OK;
      case 9:
        L(0) = static_cast<int32_t>(QvBuffer::FLAG_NO_WAIT);
        return S_OK;
      case 10:
        return LockForRead(L(0), nullptr, &Arg<SAFEARRAY*>(a, 1));
      case 11:
        return SignalReadEnd(nullptr);
      case 12:
        return LockForReadPtr(L(0), nullptr, &L(1));
      case 13:
        L(0) = static_cast<int32_t>(QvBuffer::FLAG_ERROR_IF_EMPTY);
        return S_OK;
      case 14:
        if (lPut)
          return WithBuffer([&](QvImageBuffer& b) { return SetStatusError(b.SetQueueSize(uint32_t(L(0)))); });
        return Value(&L(0), [](QvImageBuffer& b) { return b.GetQueueSize(); });
      case 15:
        return Value(&L(0), [](QvImageBuffer& b) { return b.GetQueueItemCount(); });
      case 16:
        return LockForRead(L(0), &L(1), &Arg<SAFEARRAY*>(a, 2));
      case 17:
        return LockForReadPtr(L(0), &L(1), &L(2));
      case 18:
        return SignalReadEnd(&L(0));
      case 41:
        return WithBuffer([](QvImageBuffer& b) {
          b.ClearQueue();
          return S_OK;
        });
      case 42:
        if (lPut)
          return WithBuffer([&](QvImageBuffer& b) {
            b.SetQueueMode(L(0) != 0);
            return S_OK;
          });
        return Value(&L(0), [](QvImageBuffer& b) { return b.GetQueueMode() ? 1u : 0u; });
      case 43:
        return Value(&L(0), [](QvImageBuffer& b) { return b.GetCapacity(); });
      default:
        if (aMember.mId >= 19 && aMember.mId <= 29) return ReadValue(aMember.mId - 19, nullptr, &L(0));
        if (aMember.mId >= 30 && aMember.mId <= 40) return ReadValue(aMember.mId - 30, &L(0), &L(1));
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // A frame locked for reading through this object, and what was handed out over it.
  struct Locked {
    int32_t mId;   // the read identifier scripts see
    void* mFrame;  // the library's identifier
    uint8_t* mData;
    uint32_t mSize;
    uint32_t mMemory = 0;  // the memory token of LockForReadPtr
    std::vector<SAFEARRAY*> mArrays;
  };

  template <class F>
  HRESULT WithBuffer(F aStep) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aStep(*lBuffer);
  }
  template <class F>
  HRESULT Value(int32_t* aOut, F aRead) {
    return WithBuffer([&](QvImageBuffer& b) {
      *aOut = static_cast<int32_t>(aRead(b));
      return S_OK;
    });
  }

  HRESULT Initialize(int32_t aSizeX, int32_t aSizeY, int32_t aType) {
    if (aSizeX < 1 || aSizeY < 1) return SetError(kInvalidArgument, "Invalid size");
    auto* lBuffer = new (__FILE__, __LINE__)
        QvImageBuffer(static_cast<unsigned>(aSizeX), static_cast<unsigned>(aSizeY), PixelTypeID{aType});
    if (lBuffer == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    ForgetAll();
    return Attach(lBuffer, true);
  }

  HRESULT SetCapacity(int32_t aX, int32_t aY, int32_t aType) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (aX < 1 || aY < 1) return SetError(kInvalidArgument, "Invalid size");
    const uint32_t lBefore = lBuffer->GetCapacity();
    const QvResult lResult =
        lBuffer->SetCapacity(static_cast<unsigned>(aX), static_cast<unsigned>(aY), PixelTypeID{aType});
    // The frames were made again: whatever lay over the old ones reads nothing from now on.
    if (lBuffer->GetCapacity() != lBefore) ForgetAll();
    return SetStatusError(lResult);
  }

  HRESULT LoadOrSave(bool aSave, BSTR aName, int32_t aType, int32_t aFlag) {
    if (aName == nullptr) return SetError(kInvalidArgument, "Invalid file name");
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    const std::string lName = Narrow(aName);
    return SetStatusError(
        aSave ? lBuffer->Save(lName.c_str(), PixelTypeID{aType}, static_cast<uint32_t>(aFlag))
              : lBuffer->Load(lName.c_str(), PixelTypeID{aType}, static_cast<uint32_t>(aFlag)));
  }

  // Locks the next frame; its entry goes last in mLocked, *aID receives its read identifier.
  HRESULT Lock(int32_t aFlags, int32_t* aID) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    void* lData = nullptr;
    uint32_t lSize = 0;
    void* lFrame = nullptr;
    // Not waiting means not waiting for a frame when none is being received either: the buffer then
    // fails at once with its own message instead of blocking the script.
    uint32_t lFlags = static_cast<uint32_t>(aFlags);
    if ((lFlags & QvBuffer::FLAG_NO_WAIT) != 0) lFlags |= QvBuffer::FLAG_ERROR_IF_EMPTY;
    const QvResult lResult = lBuffer->LockForRead(&lData, &lSize, &lFrame, lFlags);
    if (lResult != QV_RESULT_OK) return SetStatusError(lResult);
    std::lock_guard<std::mutex> lLock(mLock);
    if (++mLastId <= 0) mLastId = 1;
    mLocked.push_back({mLastId, lFrame, static_cast<uint8_t*>(lData), lSize, 0, {}});
    if (aID != nullptr) *aID = mLastId;
    return S_OK;
  }

  HRESULT LockForRead(int32_t aFlags, int32_t* aID, SAFEARRAY** aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    int32_t lId = 0;
    if (HRESULT lResult = Lock(aFlags, &lId); FAILED(lResult)) return lResult;
    SAFEARRAY* lArray = nullptr;
    // A descriptor that cannot be had leaves the frame locked; its failure goes back as it is.
    if (HRESULT lResult = SafeArrayAllocDescriptorEx(VT_UI1, 1, &lArray); FAILED(lResult)) return lResult;
    lArray->fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
    lArray->cbElements = 1;
    lArray->cLocks = 0;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      // Looked up again: another thread may have given the frame back meanwhile (the array is empty then).
      if (Locked* lStill = Find(lId); lStill != nullptr) {
        lArray->pvData = lStill->mData;
        lArray->rgsabound[0].cElements = lStill->mSize;
        SafeArrayMarkForeign(lArray);
        lStill->mArrays.push_back(lArray);
      }
      lArray->rgsabound[0].lLbound = 0;
    }
    *aOut = lArray;
    if (aID != nullptr) *aID = lId;
    return S_OK;
  }

  HRESULT LockForReadPtr(int32_t aFlags, int32_t* aID, int32_t* aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    int32_t lId = 0;
    if (HRESULT lResult = Lock(aFlags, &lId); FAILED(lResult)) return lResult;
    std::lock_guard<std::mutex> lLock(mLock);
    *aOut = 0;
    if (Locked* lStill = Find(lId); lStill != nullptr) {
      lStill->mMemory = RegisterMemory(lStill->mData, lStill->mSize, Identity());
      *aOut = static_cast<int32_t>(lStill->mMemory);
    }
    if (aID != nullptr) *aID = lId;
    return S_OK;
  }

  // The entry of a read identifier; mLock held.
  Locked* Find(int32_t aId) {
    for (Locked& l : mLocked)
      if (l.mId == aId) return &l;
    return nullptr;
  }

  // Gives a frame back: the earliest one, or the one of *aID. Nothing locked, or an identifier of no
  // locked frame: nothing to give back.
  HRESULT SignalReadEnd(const int32_t* aID) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    void* lFrame = nullptr;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      auto lFound = aID == nullptr ? mLocked.begin()
                                   : std::find_if(mLocked.begin(), mLocked.end(),
                                                  [&](const Locked& l) { return l.mId == *aID; });
      if (lFound == mLocked.end()) return S_OK;
      lFrame = lFound->mFrame;
      Empty(*lFound);
      mLocked.erase(lFound);
    }
    lBuffer->SignalReadEnd(lFrame);
    return S_OK;
  }

  // The values the receive engine recorded for the latest frame locked, or for the one of *aID; 0
  // when there is no such frame.
  HRESULT ReadValue(int aWhich, const int32_t* aID, int32_t* aOut) {
    QvImageBuffer* lBuffer = Object();
    if (lBuffer == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aOut = 0;
    void* lFrame = nullptr;
    {
      std::lock_guard<std::mutex> lLock(mLock);
      if (aID == nullptr) {
        if (!mLocked.empty()) lFrame = mLocked.back().mFrame;
      } else {
        for (const Locked& l : mLocked)
          if (l.mId == *aID) lFrame = l.mFrame;
      }
    }
    if (lFrame == nullptr) return S_OK;
    using Getter = uint32_t (QvBuffer::*)(void*) const;
    static const Getter kGetters[] = {&QvBuffer::GetReadImageStatus,
                                      nullptr,
                                      &QvBuffer::GetReadTimestamp,
                                      &QvBuffer::GetReadSize,
                                      &QvBuffer::GetReadImageID,
                                      &QvBuffer::GetReadExpectedResendCount,
                                      &QvBuffer::GetReadIgnoredPacketCount,
                                      &QvBuffer::GetReadLostPacketCount,
                                      &QvBuffer::GetReadResendRequestCount,
                                      &QvBuffer::GetReadStartPacketCount,
                                      &QvBuffer::GetReadUnexpectedResendCount};
    *aOut = aWhich == 1 ? static_cast<int32_t>(lBuffer->GetReadSubChannelID(lFrame))
                        : static_cast<int32_t>((lBuffer->*kGetters[aWhich])(lFrame));
    return S_OK;
  }

  // Every array over the frame reads nothing from now on; its memory token is gone.
  static void Empty(Locked& aEntry) {
    for (SAFEARRAY* lArray : aEntry.mArrays) SafeArrayEmptyForeign(lArray);
    aEntry.mArrays.clear();
    if (aEntry.mMemory != 0) ReleaseHandle(aEntry.mMemory);
    aEntry.mMemory = 0;
  }
  void ForgetAll() {
    std::lock_guard<std::mutex> lLock(mLock);
    for (Locked& l : mLocked) Empty(l);
    mLocked.clear();
  }

  std::mutex mLock;           // guards mLocked: a script thread and a waiting lock may meet here
  std::list<Locked> mLocked;  // in locking order
  int32_t mLastId = 0;
};

// ---------------------------------------------------------------------------------------------
// Grabber

// A grabber parameter served by a get/put property: its identifier, its width, and whether it is
// per channel or a device parameter.
enum class Width { U8, U16, U32, Bool, S32, SizeU16 };
struct ValueProperty {
  DISPID mId;
  uint32_t mParameter;
  Width mWidth;
  bool mDevice = false;
  bool mIgnorePut = false;
};
const ValueProperty kValueProperties[] = {
    {8, 4, Width::SizeU16},
    {9, 5, Width::SizeU16},
    {10, 0, Width::SizeU16},
    {11, 1, Width::SizeU16},
    {12, 6, Width::U16},
    {13, 7, Width::U16},
    {14, 10, Width::U16},
    {15, 11, Width::U16},
    {16, 12, Width::Bool},
    {17, 14, Width::Bool},
    {18, 15, Width::Bool},
    {19, 27, Width::Bool, true},
    {20, 64, Width::Bool},
    {21, 13, Width::Bool},
    {22, 80, Width::U16},
    {30, 32, Width::U32},
    {38, 16, Width::Bool},
    {53, 17, Width::U8},
    {54, 96, Width::Bool},
    {69, 19, Width::U8},
    {70, 20, Width::Bool, false, true},
    {71, 21, Width::Bool, false, true},
    {72, 23, Width::U8},
    {73, 25, Width::U8},
    {74, 24, Width::Bool},
    {77, 8, Width::U16},
    {78, 9, Width::U16},
    {79, 2, Width::Bool},
    {80, 3, Width::Bool},
    {81, 18, Width::Bool},
    {84, 22, Width::S32},
};

class Grabber final : public LibraryNamed<Grabber, IQvGrabber, QvGrabber> {
 public:
  static constexpr const char* kClassName = "Grabber";
  static constexpr bool kTraces = true;
  static constexpr CLSID kClsid = CLSID_QvGrabber;
  static const DispInterface& Table(IQvGrabber*) { return GrabberTable(); }

  HRESULT FinalConstruct() {
    if (HRESULT lResult = AutoObject::FinalConstruct(); FAILED(lResult)) return lResult;
    return Attach(new (__FILE__, __LINE__) QvGrabber(true, 0), true);
  }
  void FinalRelease() override {
    ReleaseLent();
    Detach();
    AutoObject::FinalRelease();
  }

  HRESULT Call(IQvGrabber*, const DispMember& aMember, void* const* a) {
    const bool lPut = aMember.mKind == DISPATCH_PROPERTYPUT;
    auto L = [&](size_t i) -> int32_t& { return Arg<int32_t>(a, i); };
    auto O = [&](size_t i) { return Arg<IDispatch*>(a, i); };
    for (const ValueProperty& p : kValueProperties)
      if (p.mId == aMember.mId) return lPut ? PutValue(p, L(0)) : GetValue(p, &L(0));
    switch (aMember.mId) {
      case 1:
        return GetPrivateHandle(&L(0));
      case 2:
        L(0) = static_cast<int32_t>(QvGrabber::FLAG_NO_WAIT);
        return S_OK;
      case 3:
        L(0) = static_cast<int32_t>(QvGrabber::FLAG_NO_FLUSH);
        return S_OK;
      case 51:
        L(0) = static_cast<int32_t>(QvGrabber::FLAG_REUSE_SETTINGS);
        return S_OK;
      case 52:
        L(0) = static_cast<int32_t>(QvGrabber::FLAG_GRAB_RECORDING);
        return S_OK;
      case 4:
      case 39:
        return Initialize(O(0));
      case 5:
      case 6:
      case 7:
        return Link(aMember.mId, O(0), aMember.mId == 7 ? &L(1) : nullptr);
      case 23:
        return Status([](QvGrabber& g) { return g.LoadConfig(); });
      case 24:
        return Status([](QvGrabber& g) { return g.SaveConfig(); });
      case 32:
        return Status([](QvGrabber& g) { return g.Disconnect(); });
      case 25:
        return WithGrabber([&](QvGrabber& g) {
          L(0) = g.GetDevice().IsConnected() ? 1 : 0;
          return S_OK;
        });
      case 37:
        return WithGrabber([&](QvGrabber& g) {
          L(0) = g.IsMulticastSlave() ? 1 : 0;
          return S_OK;
        });
      case 26:
      case 43:
        return OnChannel(O(0), [&](QvGrabber& g, QvChannel& c) {
          L(1) = g.IsGrabbing(c) ? 1 : 0;
          return S_OK;
        });
      case 27:
      case 44:
        return OnChannel(O(0), [&](QvGrabber& g, QvChannel& c) {
          L(1) = g.IsGrabbing(c) ? 0 : 1;
          return S_OK;
        });
      case 67:
      case 68:
        return OnChannel(O(0), [&](QvGrabber& g, QvChannel& c) {
          L(1) = g.IsRecording(c) ? 1 : 0;
          return S_OK;
        });
      case 28:
      case 45:
        return HandOutMonitor(nullptr, false, &Arg<IDispatch*>(a, 0));
      case 75:
      case 76:
        return HandOutMonitor(O(0), true, &Arg<IDispatch*>(a, 1));
      case 29:
      case 46:
        return HandOutDevice(&Arg<IDispatch*>(a, 0));
      case 31:
      case 47:
        return Connect(O(0), L(1), 0);
      case 85:
        return Connect(O(0), L(1), L(2));
      case 33:
      case 48:
        return GrabInto(O(0), O(1), L(2), false);
      case 34:
      case 49:
        return GrabInto(O(0), O(1), 0, true);
      case 35:
      case 50:
        return OnChannel(O(0), [](QvGrabber& g, QvChannel& c) { return Lib(g, g.StopGrabbing(c)); });
      case 36:
        return SetHandle(L(0), L(1));
      case 55:
      case 56:
        return ChannelParameter(O(0), 112, true, lPut, &L(1));
      case 57:
      case 58:
        return ChannelParameter(O(0), 128, false, lPut, &L(1));
      case 59:
      case 60:
        return OnChannel(O(0), [&](QvGrabber& g, QvChannel& c) {
          return Lib(g, g.StartContinuous(c, L(1) != 0, static_cast<uint32_t>(L(2))));
        });
      case 86:
      case 87:
        return OnChannel(O(0), [](QvGrabber& g, QvChannel& c) { return Lib(g, g.StopContinuous(c)); });
      case 61:
      case 62:
        if (O(0) != nullptr && Object() != nullptr && (L(2) < 0 || L(2) > 255))
          return SetError(kInvalidArgument, "Invalid quantity");
        return OnChannel(O(0), [&](QvGrabber& g, QvChannel& c) {
          return Lib(g, g.Trigger(c, static_cast<uint32_t>(L(1)), static_cast<uint8_t>(L(2))));
        });
      case 63:
      case 64:
        return OnChannel(O(0), [&](QvGrabber& g, QvChannel& c) {
          return Lib(g, g.StartRecording(c, static_cast<uint32_t>(L(1))));
        });
      case 65:
      case 66:
        return OnChannel(O(0), [](QvGrabber& g, QvChannel& c) { return Lib(g, g.StopRecording(c)); });
      case 82:
      case 83:
        return OnChannel(O(0), [](QvGrabber& g, QvChannel& c) { return Lib(g, g.AbortGrab(c)); });
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // A library result: its failure is reported with the grabber's own message. (A marker the
  // caller turns into SetStatusError.)
  static HRESULT Lib(QvGrabber&, QvResult aResult) { return static_cast<HRESULT>(aResult); }

  template <class F>
  HRESULT WithGrabber(F aStep) {
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return aStep(*lGrabber);
  }
  template <class F>
  HRESULT Status(F aStep) {
    return WithGrabber([&](QvGrabber& g) { return SetStatusError(aStep(g)); });
  }

  // Resolving an incoming object as interface aIid: the library object behind its private handle.
  template <class T>
  HRESULT Resolve(IDispatch* aObject, const IID& aIid, T** aFound) {
    ComPtr<IDispatch> lAsked;
    if (aObject == nullptr || FAILED(aObject->QueryInterface(aIid, lAsked.ReceiveVoid())))
      return SetError(kInvalidArgument, "Invalid object");
    int32_t lHandle = 0;
    if (AskHandle(lAsked.Get(), &lHandle) != S_OK) return SetError(kInternalError, "Invalid object");
    if (lHandle == 0) return SetError(kInvalidArgument, "Invalid object state");
    *aFound = ResolveHandle<T>(static_cast<uint32_t>(lHandle));
    if (*aFound == nullptr) return SetError(kInvalidArgument, "Invalid object state");
    return S_OK;
  }

  // The members that take a channel: null check, initialised check, resolution, then the step. A
  // step's positive result is a library code.
  template <class F>
  HRESULT OnChannel(IDispatch* aChannel, F aStep) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvChannel* lChannel = nullptr;
    if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
    const HRESULT lResult = aStep(*lGrabber, *lChannel);
    return lResult > 0 ? SetStatusError(static_cast<uint32_t>(lResult)) : lResult;
  }

  HRESULT Initialize(IDispatch* aDevice) {
    if (aDevice == nullptr) return SetError(kInvalidArgument, "Invalid device object");
    QvDevice* lDevice = nullptr;
    if (HRESULT lResult = Resolve(aDevice, IID_IQvDevice, &lDevice); FAILED(lResult)) return lResult;
    auto* lGrabber = new (__FILE__, __LINE__) QvGrabber(*lDevice, true, 0);
    if (lGrabber == nullptr) return SetError(kNotEnoughMemory, "Not enough memory");
    ReleaseLent();
    return Attach(lGrabber, true);
  }

  HRESULT SetHandle(int32_t aHandle, int32_t aDelete) {
    const QvGrabber* lBefore = Object();
    const HRESULT lResult = SetPrivateHandle(aHandle, aDelete);
    if (Object() != lBefore) ReleaseLent();
    return lResult;
  }

  HRESULT Link(DISPID aId, IDispatch* aCamera, int32_t* aOut) {
    if (aCamera == nullptr) return SetError(kInvalidArgument, "Invalid camera object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvCameraInterface* lCamera = nullptr;
    if (HRESULT lResult = Resolve(aCamera, IID_IQvCameraInterface, &lCamera); FAILED(lResult)) return lResult;
    if (aId == 5) return SetStatusError(lGrabber->LinkTo(*lCamera));
    if (aId == 6) return SetStatusError(lGrabber->UnlinkFrom(*lCamera));
    *aOut = lGrabber->IsLinkedTo(*lCamera) ? 1 : 0;
    return S_OK;
  }

  HRESULT Connect(IDispatch* aConfig, int32_t aIndex, int32_t aFlags) {
    if (aConfig == nullptr) return SetError(kInvalidArgument, "Invalid config object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvConfig* lConfig = nullptr;
    if (HRESULT lResult = Resolve(aConfig, IID_IQvConfig, &lConfig); FAILED(lResult)) return lResult;
    if (QvResult lSelect = lConfig->SetParameter(uint32_t(1), static_cast<uint32_t>(aIndex)); lSelect != 0) {
      QvErrorInfo lInfo;
      lConfig->GetErrorInfo(&lInfo);
      return SetError(lSelect, lInfo.mMessage);
    }
    return SetStatusError(lGrabber->Connect(*lConfig, static_cast<uint32_t>(aFlags)));
  }

  HRESULT GrabInto(IDispatch* aChannel, IDispatch* aBuf, int32_t aFlags, bool aStart) {
    if (aChannel == nullptr) return SetError(kInvalidArgument, "Invalid channel object");
    if (aBuf == nullptr) return SetError(kInvalidArgument, "Invalid image buffer object");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvImageBuffer* lBuffer = nullptr;
    if (HRESULT lResult = Resolve(aBuf, IID_IQvImageBuffer, &lBuffer); FAILED(lResult)) return lResult;
    QvChannel* lChannel = nullptr;
    if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
    return SetStatusError(aStart ? lGrabber->StartGrabbing(*lChannel, *lBuffer, 0)
                                 : lGrabber->Grab(*lChannel, *lBuffer, static_cast<uint32_t>(aFlags)));
  }

  // ---- parameters ----
  static bool Fits(Width aWidth, int32_t aValue) {
    switch (aWidth) {
      case Width::U8:
        return aValue >= 0 && aValue <= 0xFF;
      case Width::U16:
      case Width::SizeU16:
        return aValue >= 0 && aValue <= 0xFFFF;
      default:
        return true;
    }
  }

  HRESULT GetValue(const ValueProperty& p, int32_t* aOut) {
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    *aOut = 0;
    QvParameterRepository& lOwner =
        p.mDevice ? static_cast<QvParameterRepository&>(lGrabber->GetDevice()) : *lGrabber;
    if (p.mWidth == Width::Bool) {
      const uint32_t lIndex = lOwner.GetIndex(p.mParameter);
      int64_t lValue = 0;
      if (lOwner.HasParameter(p.mParameter) && lOwner.GetParameterByIndex(lIndex, lValue) == 0)
        *aOut = lValue != 0 ? 1 : 0;
      return S_OK;
    }
    if (p.mWidth == Width::S32) {
      int32_t lValue = 0;
      const QvResult lResult = lOwner.GetParameter(p.mParameter, lValue);
      if (lResult != 0) return SetStatusError(lResult);
      *aOut = lValue;
      return S_OK;
    }
    uint32_t lValue = 0;
    lOwner.GetParameter(p.mParameter, lValue);
    *aOut = static_cast<int32_t>(lValue);
    return S_OK;
  }

  HRESULT PutValue(const ValueProperty& p, int32_t aValue) {
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    if (!Fits(p.mWidth, aValue)) return SetError(kInvalidArgument, "Invalid value");
    QvParameterRepository& lOwner =
        p.mDevice ? static_cast<QvParameterRepository&>(lGrabber->GetDevice()) : *lGrabber;
    QvResult lResult = 0;
    switch (p.mWidth) {
      case Width::Bool:
        lResult = lOwner.SetParameter(p.mParameter, aValue != 0);
        break;
      case Width::U8:
        lResult = lOwner.SetParameter(p.mParameter, static_cast<uint8_t>(aValue));
        break;
      case Width::U16:
        lResult = lOwner.SetParameter(p.mParameter, static_cast<uint16_t>(aValue));
        break;
      case Width::S32:
        lResult = lOwner.SetParameter(p.mParameter, aValue);
        break;
      default:
        lResult = lOwner.SetParameter(p.mParameter, static_cast<uint32_t>(aValue));
        break;
    }
    if (p.mIgnorePut) return S_OK;
    if (p.mDevice) {
      if (lResult == 0) return S_OK;
      QvErrorInfo lInfo;
      lOwner.GetErrorInfo(&lInfo);
      return SetError(lResult, lInfo.mMessage);
    }
    return SetStatusError(lResult);
  }

  // A per-channel parameter: the base identifier plus the channel's.
  HRESULT ChannelParameter(IDispatch* aChannel, uint32_t aBase, bool aBool, bool aPut, int32_t* aValue) {
    return OnChannel(aChannel, [&](QvGrabber& g, QvChannel& c) -> HRESULT {
      const uint32_t lId = aBase + c.GetID();
      if (aPut) {
        const QvResult lResult =
            aBool ? g.SetParameter(lId, *aValue != 0) : g.SetParameter(lId, static_cast<uint32_t>(*aValue));
        return static_cast<HRESULT>(lResult);
      }
      if (aBool) {
        int64_t lValue = 0;
        *aValue = 0;
        if (g.HasParameter(lId) && g.GetParameterByIndex(g.GetIndex(lId), lValue) == 0) *aValue = lValue != 0;
      } else {
        uint32_t lValue = 0;
        g.GetParameter(lId, lValue);
        *aValue = static_cast<int32_t>(lValue);
      }
      return S_OK;
    });
  }

  // ---- objects handed out ----
  // A token of a library object this grabber lends; the same token each time, until the grabber
  // changes.
  template <class T>
  uint32_t Lend(T* aObject) {
    for (const auto& [lPointer, lToken] : mLent)
      if (lPointer == aObject) return lToken;
    const uint32_t lToken = RegisterHandle(aObject, Identity());
    mLent.emplace_back(aObject, lToken);
    return lToken;
  }
  void ReleaseLent() {
    for (const auto& lEntry : mLent) ReleaseHandle(lEntry.second);
    mLent.clear();
  }

  HRESULT HandOut(const CLSID& aClsid, const IID& aIid, uint32_t aToken, IDispatch** aOut) {
    ComPtr<IUnknown> lMade;
    ComPtr<IDispatch> lTyped;
    if (FAILED(CoCreateInstance(aClsid, nullptr, CLSCTX_ALL, IID_IUnknown, lMade.ReceiveVoid())) ||
        FAILED(OleRun(lMade.Get())) || FAILED(lMade->QueryInterface(aIid, lTyped.ReceiveVoid())))
      return SetError(kNotEnoughMemory, "Not enough memory");
    if (!CallSetHandle(lTyped.Get(), static_cast<int32_t>(aToken)))
      return SetError(kInternalError, "Cannot create COM wrapper");
    *aOut = lTyped.Detach();
    return S_OK;
  }
  static bool CallSetHandle(IDispatch* aObject, int32_t aToken) {
    BSTR lName = BstrFromUtf8("SetPrivateHandle");
    DISPID lId = 0;
    const HRESULT lFound = aObject->GetIDsOfNames(GUID_NULL, &lName, 1, 0, &lId);
    SysFreeString(lName);
    if (FAILED(lFound)) return false;
    VARIANT lArgs[2]{};  // reversed: aDelete, then the handle
    lArgs[0].vt = VT_I4;
    lArgs[0].lVal = 0;
    lArgs[1].vt = VT_I4;
    lArgs[1].lVal = aToken;
    DISPPARAMS lParams{lArgs, nullptr, 2, 0};
    return aObject->Invoke(lId, GUID_NULL, 0, DISPATCH_METHOD, &lParams, nullptr, nullptr, nullptr) == S_OK;
  }

  HRESULT HandOutMonitor(IDispatch* aChannel, bool aOfChannel, IDispatch** aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    QvPerfMonitor* lMonitor = nullptr;
    if (aOfChannel) {
      QvChannel* lChannel = nullptr;
      if (HRESULT lResult = Resolve(aChannel, IID_IQvChannel, &lChannel); FAILED(lResult)) return lResult;
      lMonitor = &lGrabber->GetPerformanceMonitor(*lChannel);
    } else {
      lMonitor = &lGrabber->GetPerformanceMonitor(QvChannel(0, QvString()));
    }
    return HandOut(CLSID_QvPerfMonitor, IID_IQvPerfMonitor, Lend(lMonitor), aOut);
  }
  HRESULT HandOutDevice(IDispatch** aOut) {
    assert(aOut != nullptr && "aOut != NULL");
    QvGrabber* lGrabber = Object();
    if (lGrabber == nullptr) return SetError(kNotInitialized, kNotInitializedText);
    return HandOut(CLSID_QvDevice, IID_IQvDevice, Lend(&lGrabber->GetDevice()), aOut);
  }

  std::vector<std::pair<void*, uint32_t>> mLent;
};

Factory<ImageBuffer> gImageBufferFactory;
Factory<Grabber> gGrabberFactory;

const Component& CamComponent() {
  static const Component lComponent{
      "QvCamComp",
      LIBID_QVCAMCOMPLib,
      {{CLSID_QvImageBuffer, "QvImageBuffer", &ImageBufferTable(), &gImageBufferFactory},
       {CLSID_QvGrabber, "QvGrabber", &GrabberTable(), &gGrabberFactory}},
      {&kDeviceDecl, &kConfigDecl, &kChannelDecl, &kPerfMonitorDecl, &kXMLDocumentDecl},
      reinterpret_cast<const void*>(&CamComponent)};
  return lComponent;
}

}  // namespace
}  // namespace qvauto

// The component's string table.
extern "C" __attribute__((visibility("default"))) const char* QvAutoString(int32_t aId) {
  return aId == 100 ? "QvCamComp" : nullptr;
}

QVAUTO_MODULE_ENTRY_POINTS(qvauto::CamComponent)
