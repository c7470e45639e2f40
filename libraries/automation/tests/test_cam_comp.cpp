// The camera component as a script drives it: a grabber object connected to the simulated device over
// loopback, grabbing into an image buffer object whose frames are read as byte arrays laid over them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QvAutoFramework.h>
#include <QvConfig.h>
#include <QvPatternGenerator.h>
#include <QvPixelTypeID.h>
#include <QvSimulatedDevice.h>
#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/handles.h>
#include <qvp/com/variant.h>

#include "qv_wait.h"
#include "temp_folder.h"

using namespace qvp::com;

namespace {

constexpr const char* kCamCompModules[] = {QV_UTILS_COMP_MODULE, QV_COM_COMP_MODULE, QV_CAM_COMP_MODULE};
constexpr uint32_t kCamWidth = 64, kCamHeight = 32;
constexpr IID kCamIidConfig = MakeGuid("{78D951B5-4B86-4049-A77A-FD9891951E7F}");

std::string CamErrorText() {
  char lText[256] = {};
  char lSource[128] = {};
  char lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  return lText;
}
std::string CamErrorSource() {
  char lText[256] = {};
  char lSource[128] = {};
  char lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  return lSource;
}

VARIANT CamLong(int32_t aValue) {
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = aValue;
  return v;
}
VARIANT CamObject(IDispatch* aObject) {
  VARIANT v{};
  v.vt = VT_DISPATCH;
  v.pdispVal = aObject;
  return v;
}
VARIANT CamText(const char* aText) {
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(aText);
  return v;
}

const DispInterface kCamConfigTable{
    "IQvConfig",
    kCamIidConfig,
    "IQvConfig Interface",
    {{1, "GetPrivateHandle", DISPATCH_METHOD, {{"aVal", VT_I4, ArgDir::Out}}, ""}}};

// The configuration a script hands the grabber, as the communication component's object offers it:
// a configuration of the library behind the configuration interface's private handle.
class CamConfigObject final : public qvauto::AutoObject<CamConfigObject, IDispatch>,
                              public qvauto::Wrapper<QvConfig> {
 public:
  static constexpr const char* kClassName = "Config";
  static constexpr bool kTraces = false;
  static constexpr CLSID kClsid = kCamIidConfig;
  static const DispInterface& Table(IDispatch*) { return kCamConfigTable; }
  explicit CamConfigObject(const std::string& aAddress) {
    SetIdentity(Identity());
    auto* lConfig = new QvConfig();
    lConfig->AddDevice();
    lConfig->SetParameter(uint32_t(8), uint32_t(QvConfig::MODE_UDP));
    lConfig->SetParameter(uint32_t(10), ("[" + aAddress + "]").c_str());
    lConfig->SetParameter(uint32_t(6), uint32_t(512));  // packet size: a frame takes several packets
    Attach(lConfig, true);
  }
  void FinalRelease() override { Detach(); }
  HRESULT Call(IDispatch*, const DispMember&, void* const* a) {
    return GetPrivateHandle(&Arg<int32_t>(a, 0));
  }
  HRESULT SetError(uint32_t aCode, const char* aText) override { return Fail(aCode, aText); }
  HRESULT SetStatusError(uint32_t aCode) override { return aCode == 0 ? S_OK : Fail(aCode, ""); }
};

class CamComp : public testing::Test {
 protected:
  CamComp() {
    std::filesystem::create_directories(mRoot.File("Binaries"));
    for (const char* lName : kCamCompModules) {
      const std::string lTarget = mRoot.File("Binaries/") + lName;
      std::filesystem::copy_file(std::string(QV_BINARIES_DIR) + "/" + lName, lTarget);
      std::string lReason;
      void* lHandle = LoadServerModule(lTarget, &lReason);
      EXPECT_NE(lHandle, nullptr) << lReason;
      auto lRegister = reinterpret_cast<HRESULT (*)()>(dlsym(lHandle, "DllRegisterServer"));
      EXPECT_EQ(lRegister != nullptr ? lRegister() : E_NOTIMPL, S_OK) << lName;
    }
  }
  ~CamComp() override { CoFreeUnusedLibraries(); }

  ComPtr<IDispatch> Create(const char* aProgId) {
    CLSID lClsid{};
    EXPECT_EQ(CLSIDFromProgID(aProgId, &lClsid), S_OK) << aProgId;
    ComPtr<IDispatch> lObject;
    EXPECT_EQ(CoCreateInstance(lClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, lObject.ReceiveVoid()),
              S_OK)
        << aProgId;
    return lObject;
  }
  static HRESULT Call(IDispatch* aObject, const char* aName, uint16_t aKind, std::vector<VARIANT> aArgs = {},
                      VARIANT* aResult = nullptr) {
    BSTR lName = BstrFromUtf8(aName);
    DISPID lId = 0;
    const HRESULT lFound = aObject->GetIDsOfNames(GUID_NULL, &lName, 1, 0, &lId);
    SysFreeString(lName);
    if (FAILED(lFound)) return lFound;
    std::vector<VARIANT> lReversed(aArgs.rbegin(), aArgs.rend());
    DISPID lPut = DISPID_PROPERTYPUT;
    DISPPARAMS lParams{lReversed.data(), nullptr, static_cast<uint32_t>(lReversed.size()), 0};
    if (aKind == DISPATCH_PROPERTYPUT) {
      lParams.rgdispidNamedArgs = &lPut;
      lParams.cNamedArgs = 1;
    }
    VARIANT lIgnored{};
    const HRESULT lResult = aObject->Invoke(lId, GUID_NULL, 0, aKind, &lParams,
                                            aResult != nullptr ? aResult : &lIgnored, nullptr, nullptr);
    VariantClear(&lIgnored);
    for (VARIANT& lArg : lReversed)
      if (lArg.vt == VT_BSTR) VariantClear(&lArg);
    return lResult;
  }
  static HRESULT Method(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs = {},
                        VARIANT* aResult = nullptr) {
    return Call(aObject, aName, DISPATCH_METHOD, std::move(aArgs), aResult);
  }
  static HRESULT Put(IDispatch* aObject, const char* aName, int32_t aValue) {
    return Call(aObject, aName, DISPATCH_PROPERTYPUT, {CamLong(aValue)});
  }
  static int32_t Long(IDispatch* aObject, const char* aName, std::vector<VARIANT> aArgs = {}) {
    VARIANT v{};
    EXPECT_EQ(Call(aObject, aName, DISPATCH_PROPERTYGET, std::move(aArgs), &v), S_OK) << aName;
    return v.vt == VT_I4 ? v.lVal : -12345;
  }
  static void ExpectFailure(HRESULT aResult, uint32_t aCode, const std::string& aText) {
    EXPECT_EQ(static_cast<uint32_t>(aResult), aCode | 0x80040000u);
    EXPECT_EQ(CamErrorText(), aText);
  }
  // An out-parameter by reference, as a script passes a variable.
  static VARIANT OutLong(int32_t* aTo) {
    VARIANT v{};
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = aTo;
    return v;
  }

  ComPtr<IDispatch> Channel0() {
    ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
    EXPECT_EQ(Method(lChannel.Get(), "Initialize", {CamLong(0), CamText("")}), S_OK);
    return lChannel;
  }
  // A buffer object of the device's image size, 8-bit gray.
  ComPtr<IDispatch> Buffer(IDispatch* aGrabber) {
    ComPtr<IDispatch> lBuffer = Create("QvCamComp.QvImageBuffer");
    EXPECT_EQ(Method(lBuffer.Get(), "Initialize",
                     {CamLong(Long(aGrabber, "SizeX")), CamLong(Long(aGrabber, "SizeY")),
                      CamLong(static_cast<int32_t>(GRAYSCALE_8))}),
              S_OK);
    return lBuffer;
  }
  // A grabber object connected to the simulated device.
  ComPtr<IDispatch> Connected() {
    ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
    EXPECT_EQ(Method(lGrabber.Get(), "Connect", {CamObject(mConfig.Get()), CamLong(0)}), S_OK)
        << CamErrorText();
    return lGrabber;
  }

  static QvSimulatedDevice::Settings Device(const char* aAddress) {
    QvSimulatedDevice::Settings s;
    s.mAddress = aAddress;
    s.mImages = true;
    s.mImage.mWidth = kCamWidth;
    s.mImage.mHeight = kCamHeight;
    s.mImage.mFramesPerSecond = 0;
    return s;
  }
  // What the device sent as the frame whose counter these bytes carry.
  static std::vector<uint8_t> Sent(const uint8_t* aReceived) {
    std::vector<uint8_t> lFrame(kCamWidth * kCamHeight);
    uint32_t lCounter = 0;
    memcpy(&lCounter, aReceived, 4);
    QvPatternGenerator::FillFrame(lFrame.data(), uint32_t(lFrame.size()), kCamWidth, 1,
                                  QvPatternGenerator::RAMP, lCounter);
    return lFrame;
  }

  qvtest::TempFolder mRoot;
  qvtest::ScopedEnv mEnvironment{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
  std::optional<QvSimulatedDevice> mDevice{std::in_place, Device("127.94.0.1")};
  ComPtr<IDispatch> mConfig{new CamConfigObject("127.94.0.1")};
};

TEST_F(CamComp, ScriptedGrabReadsTheFrameInPlaceAndEmptiesOldArrays) {
  ComPtr<IDispatch> lGrabber = Connected();
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 1);
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  ASSERT_EQ(Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), CamObject(lBuffer.Get()), CamLong(0)}),
            S_OK)
      << CamErrorText();

  VARIANT lArray{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead", {CamLong(0)}, &lArray), S_OK) << CamErrorText();
  ASSERT_EQ(lArray.vt, VT_ARRAY | VT_UI1);
  SAFEARRAY* a = lArray.parray;
  const int32_t lSize = Long(lBuffer.Get(), "ReadSize");
  EXPECT_EQ(lSize, int32_t(kCamWidth * kCamHeight));
  EXPECT_EQ(a->fFeatures, 0x12);
  EXPECT_EQ(a->cDims, 1);
  EXPECT_EQ(a->cbElements, 1u);
  EXPECT_EQ(a->rgsabound[0].lLbound, 0);
  EXPECT_EQ(a->rgsabound[0].cElements, uint32_t(lSize));
  const auto* lBytes = static_cast<uint8_t*>(a->pvData);
  EXPECT_EQ(std::vector<uint8_t>(lBytes, lBytes + lSize), Sent(lBytes));
  // Writing through the array writes the frame itself.
  static_cast<uint8_t*>(a->pvData)[100] ^= 0xFF;
  EXPECT_NE(std::vector<uint8_t>(lBytes, lBytes + lSize), Sent(lBytes));

  // A copy of the array owns its bytes.
  VARIANT lSecond{};
  EXPECT_EQ(VariantCopy(&lSecond, &lArray), S_OK);
  EXPECT_NE(lSecond.parray->pvData, a->pvData);
  VariantClear(&lSecond);

  // Given back: the old array reads nothing, whatever later happens to the frame.
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK);
  EXPECT_EQ(a->pvData, nullptr);
  EXPECT_EQ(a->rgsabound[0].cElements, 0u);
  EXPECT_EQ(VariantClear(&lArray), S_OK);
  // Nothing locked: giving back does nothing, the read values are 0.
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize"), 0);
}

TEST_F(CamComp, DestroyedArrayLeavesItsFrameLockedAndReplacementEmptiesTheRest) {
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(
        Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), CamObject(lBuffer.Get()), CamLong(0)}),
        S_OK);
  int32_t lFirst = 0, lSecond = 0;
  VARIANT a{}, b{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead2", {CamLong(2), OutLong(&lFirst)}, &a), S_OK)
      << CamErrorText();
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead2", {CamLong(2), OutLong(&lSecond)}, &b), S_OK)
      << CamErrorText();
  EXPECT_NE(lFirst, lSecond);
  const std::vector<uint8_t> lKept(static_cast<uint8_t*>(b.parray->pvData),
                                   static_cast<uint8_t*>(b.parray->pvData) + kCamWidth * kCamHeight);
  // The script drops the first array early: its frame stays locked and readable by identifier.
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {CamLong(lFirst)}), int32_t(kCamWidth * kCamHeight));
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {CamLong(lFirst + lSecond + 7)}), 0);
  EXPECT_EQ(lKept, Sent(lKept.data()));
  // Another shape makes the frames again: the array still held over the old memory reads nothing.
  EXPECT_EQ(Method(lBuffer.Get(), "SetCapacity", {CamLong(32), CamLong(16), CamLong(int32_t(GRAYSCALE_8))}),
            S_OK);
  EXPECT_EQ(b.parray->pvData, nullptr);
  EXPECT_EQ(b.parray->rgsabound[0].cElements, 0u);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {CamLong(lSecond)}), 0);
  EXPECT_EQ(VariantClear(&b), S_OK);

  // Initialize replaces the buffer and the release of the object ends it: arrays over them empty too.
  for (bool lRelease : {false, true}) {
    SCOPED_TRACE(lRelease);
    ComPtr<IDispatch> lOther = Buffer(lGrabber.Get());
    ASSERT_EQ(
        Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), CamObject(lOther.Get()), CamLong(0)}),
        S_OK);
    VARIANT c{};
    ASSERT_EQ(Method(lOther.Get(), "LockForRead", {CamLong(2)}, &c), S_OK);
    ASSERT_NE(c.parray->pvData, nullptr);
    if (lRelease)
      lOther = ComPtr<IDispatch>();
    else
      EXPECT_EQ(Method(lOther.Get(), "Initialize", {CamLong(8), CamLong(8), CamLong(int32_t(GRAYSCALE_8))}),
                S_OK);
    EXPECT_EQ(c.parray->pvData, nullptr);
    EXPECT_EQ(VariantClear(&c), S_OK);
  }
}

TEST_F(CamComp, ContinuousGrabbingFramesGivenBackInAnotherOrder) {
  // Every frame loses a packet at first and receives it again on request.
  QvSimulatedDevice::Settings lSettings = Device("127.94.0.1");
  lSettings.mFaults.mRules = {{.mPacketID = 2, .mAction = QvPacketFaults::DROP}};
  mDevice.reset();
  mDevice.emplace(lSettings);
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  EXPECT_EQ(Long(lGrabber.Get(), "IsStopped", {CamObject(lChannel.Get())}), 1);
  ASSERT_EQ(Method(lGrabber.Get(), "StartGrabbing", {CamObject(lChannel.Get()), CamObject(lBuffer.Get())}),
            S_OK)
      << CamErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsStarted", {CamObject(lChannel.Get())}), 1);
  EXPECT_EQ(Long(lGrabber.Get(), "IsStopped", {CamObject(lChannel.Get())}), 0);
  // Frames arrive from the grabber's thread; a read that does not wait finds none between two frames.
  int32_t lIds[2] = {};
  int32_t lCounters[2] = {};
  for (int i = 0; i < 2; ++i) {
    VARIANT lArray{};
    ASSERT_TRUE(qvtest::Eventually([&] {
      return Method(lBuffer.Get(), "LockForRead2", {CamLong(2), OutLong(&lIds[i])}, &lArray) == S_OK;
    })) << CamErrorText();
    memcpy(&lCounters[i], lArray.parray->pvData, 4);
    EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {CamLong(lIds[i])}), int32_t(kCamWidth * kCamHeight));
    VariantClear(&lArray);
  }
  EXPECT_NE(lCounters[0], lCounters[1]);
  // Each frame's own record, one getter per counter.
  struct Counter {
    const char* mName;
    int32_t mValue;
  };
  const Counter kCounters[] = {
      {.mName = "ReadSize2", .mValue = int32_t(kCamWidth * kCamHeight)},
      {.mName = "ReadImageStatus2", .mValue = 0},
      {.mName = "ReadExpectedResendCount2", .mValue = 1},
      {.mName = "ReadLostPacketCount2", .mValue = 1},
      {.mName = "ReadUnexpectedResendCount2", .mValue = 0},
      {.mName = "ReadStartPacketCount2", .mValue = 0},
  };
  for (int32_t lId : lIds)
    for (const Counter& c : kCounters)
      EXPECT_EQ(Long(lBuffer.Get(), c.mName, {CamLong(lId)}), c.mValue) << c.mName;
  EXPECT_NE(Long(lBuffer.Get(), "ReadImageID2", {CamLong(lIds[0])}),
            Long(lBuffer.Get(), "ReadImageID2", {CamLong(lIds[1])}));
  // Without an identifier: the frame locked last.
  EXPECT_EQ(Long(lBuffer.Get(), "ReadImageID"), Long(lBuffer.Get(), "ReadImageID2", {CamLong(lIds[1])}));
  EXPECT_EQ(Long(lBuffer.Get(), "ReadExpectedResendCount"), 1);
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd2", {CamLong(lIds[1])}), S_OK);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {CamLong(lIds[1])}), 0);
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd2", {CamLong(lIds[0])}), S_OK);
  EXPECT_EQ(Method(lGrabber.Get(), "StopGrabbing", {CamObject(lChannel.Get())}), S_OK) << CamErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsStopped", {CamObject(lChannel.Get())}), 1);

  // A waiting read of the memory form hands out a token of the frame's bytes, gone with the frame.
  ASSERT_EQ(Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), CamObject(lBuffer.Get()), CamLong(0)}),
            S_OK);
  VARIANT lToken{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForReadPtr", {CamLong(0)}, &lToken), S_OK);
  uint32_t lLength = 0;
  const void* lMemory = ResolveMemory(uint32_t(lToken.lVal), kCamWidth * kCamHeight, &lLength);
  ASSERT_NE(lMemory, nullptr);
  EXPECT_EQ(lLength, kCamWidth * kCamHeight);
  EXPECT_EQ(ResolveMemory(uint32_t(lToken.lVal), lLength + 1), nullptr);
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK);
  EXPECT_EQ(ResolveMemory(uint32_t(lToken.lVal), 1), nullptr);

  // Continuous acquisition and a trigger; a quantity that is not a byte is refused here.
  EXPECT_EQ(Method(lGrabber.Get(), "StartContinuous", {CamObject(lChannel.Get()), CamLong(0), CamLong(0)}),
            S_OK)
      << CamErrorText();
  EXPECT_EQ(Method(lGrabber.Get(), "Trigger", {CamObject(lChannel.Get()), CamLong(0), CamLong(1)}), S_OK)
      << CamErrorText();
  ExpectFailure(Method(lGrabber.Get(), "Trigger", {CamObject(lChannel.Get()), CamLong(0), CamLong(256)}), 18,
                "Invalid quantity");
  EXPECT_EQ(Method(lGrabber.Get(), "StopContinuous", {CamObject(lChannel.Get())}), S_OK) << CamErrorText();
}

TEST_F(CamComp, GrabberEdgeCases) {
  ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  // A new object is not connected; a grab fails with the grabber's own failure.
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 0);
  const HRESULT lGrab =
      Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), CamObject(lBuffer.Get()), CamLong(0)});
  EXPECT_TRUE(FAILED(lGrab));
  EXPECT_NE(static_cast<uint32_t>(lGrab), 28u | 0x80040000u);
  EXPECT_EQ(CamErrorSource(), "QvCamComp.QvGrabber.1");
  // An index outside the configuration: the configuration's range message; still disconnected.
  const HRESULT lConnect = Method(lGrabber.Get(), "Connect", {CamObject(mConfig.Get()), CamLong(5)});
  EXPECT_EQ(static_cast<uint32_t>(lConnect), 18u | 0x80040000u);
  EXPECT_NE(CamErrorText().find("does not fit in the range"), std::string::npos);
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 0);
  // Null arguments in parameter order; the buffer resolved before the channel.
  ExpectFailure(Method(lGrabber.Get(), "Grab", {VARIANT{}, VARIANT{}, CamLong(0)}), 18,
                "Invalid channel object");
  ExpectFailure(Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), VARIANT{}, CamLong(0)}), 18,
                "Invalid image buffer object");
  ExpectFailure(
      Method(lGrabber.Get(), "Grab", {CamObject(lChannel.Get()), CamObject(lChannel.Get()), CamLong(0)}), 18,
      "Invalid object");
  ExpectFailure(
      Method(lGrabber.Get(), "Grab", {CamObject(lBuffer.Get()), CamObject(lBuffer.Get()), CamLong(0)}), 18,
      "Invalid object");
  // Objects of the wrong kind, and null ones, for the members that take a device or a camera.
  ExpectFailure(Method(lGrabber.Get(), "Initialize", {VARIANT{}}), 18, "Invalid device object");
  ExpectFailure(Method(lGrabber.Get(), "Initialize2", {CamObject(lChannel.Get())}), 18, "Invalid object");
  ExpectFailure(Method(lGrabber.Get(), "LinkTo", {VARIANT{}}), 18, "Invalid camera object");
  ExpectFailure(Call(lGrabber.Get(), "IsLinkedTo", DISPATCH_PROPERTYGET, {CamObject(lBuffer.Get())}), 18,
                "Invalid object");
  ExpectFailure(Method(lGrabber.Get(), "Connect", {CamObject(lChannel.Get()), CamLong(0)}), 18,
                "Invalid object");
  ExpectFailure(Method(lGrabber.Get(), "StopGrabbing", {VARIANT{}}), 18, "Invalid channel object");
  // A channel object without its channel gives handle 0.
  ComPtr<IDispatch> lEmptyChannel = Create("QvComComp.QvChannel");
  ExpectFailure(Call(lGrabber.Get(), "IsStarted", DISPATCH_PROPERTYGET, {CamObject(lEmptyChannel.Get())}), 18,
                "Invalid object state");
  // AbortGrab2 is AbortGrab: the same refusal of a grabber without a device.
  std::string lAbortText;
  for (const char* lName : {"AbortGrab", "AbortGrab2"}) {
    EXPECT_EQ(static_cast<uint32_t>(Method(lGrabber.Get(), lName, {CamObject(lChannel.Get())})),
              18u | 0x80040000u)
        << lName;
    const std::string lText = CamErrorText();
    EXPECT_FALSE(lText.empty());
    if (lAbortText.empty()) lAbortText = lText;
    EXPECT_EQ(lText, lAbortText);
  }
  // Value puts: a value that does not fit the parameter's width is refused before anything is written.
  EXPECT_EQ(Put(lGrabber.Get(), "SizeX", 640), S_OK) << CamErrorText();
  ExpectFailure(Put(lGrabber.Get(), "SizeX", 65536 + 320), 18, "Invalid value");
  EXPECT_EQ(Long(lGrabber.Get(), "SizeX"), 640);
  EXPECT_EQ(Put(lGrabber.Get(), "ImageSize", 100000), S_OK) << CamErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "ImageSize"), 100000);
  // Refused by the grabber, still S_OK.
  EXPECT_EQ(Put(lGrabber.Get(), "BadImagePassthrough", 1), S_OK);
  EXPECT_EQ(Put(lGrabber.Get(), "MaximumPendingResends", 100), S_OK) << CamErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "MaximumPendingResends"), 100);
  ExpectFailure(Put(lGrabber.Get(), "MaximumPendingResends", 5000), 18,
                "Value 5000 does not fit in the range of 0-4096 for property maximum Pending Requests");
  struct Flag {
    const char* mName;
    int32_t mValue;
  };
  for (const Flag& f :
       {Flag{.mName = "FLAG_NO_WAIT", .mValue = 0x10000}, Flag{.mName = "FLAG_NO_FLUSH", .mValue = 0x20000},
        Flag{.mName = "FLAG_REUSE_SETTINGS", .mValue = 0x40000},
        Flag{.mName = "FLAG_GRAB_RECORDING", .mValue = 0x80000}})
    EXPECT_EQ(Long(lGrabber.Get(), f.mName), f.mValue) << f.mName;
}

TEST_F(CamComp, HandedOutMonitorsBorrowTheGrabbersAndEndWithIt) {
  ComPtr<IDispatch> lGrabber = Connected();
  VARIANT a{}, b{};
  ASSERT_EQ(Call(lGrabber.Get(), "PerformanceMonitor", DISPATCH_PROPERTYGET, {}, &a), S_OK) << CamErrorText();
  ASSERT_EQ(Call(lGrabber.Get(), "PerformanceMonitor", DISPATCH_PROPERTYGET, {}, &b), S_OK) << CamErrorText();
  ASSERT_EQ(a.vt, VT_DISPATCH);
  EXPECT_NE(a.pdispVal, b.pdispVal);
  // The same monitor: an image counted through one shows through the other.
  EXPECT_EQ(Method(a.pdispVal, "AddImage", {CamLong(1)}), S_OK);
  EXPECT_EQ(Long(b.pdispVal, "ImageCount"), 1);
  ComPtr<IDispatch> lChannel = Channel0();
  VARIANT c{};
  ASSERT_EQ(Call(lGrabber.Get(), "ChannelPerformanceMonitor", DISPATCH_PROPERTYGET,
                 {CamObject(lChannel.Get())}, &c),
            S_OK);
  EXPECT_EQ(Long(c.pdispVal, "ImageCount"), 1);
  // The device object, when the communication component offers one, borrows the grabber's device.
  CLSID lDeviceClass{};
  VARIANT d{};
  const HRESULT lDevice = Call(lGrabber.Get(), "Device", DISPATCH_PROPERTYGET, {}, &d);
  if (CLSIDFromProgID("QvComComp.QvDevice", &lDeviceClass) != S_OK) {
    ExpectFailure(lDevice, 24, "Not enough memory");
  } else {
    EXPECT_EQ(lDevice, S_OK) << CamErrorText();
    VariantClear(&d);
  }
  // The monitors keep the grabber object alive; once it has another grabber they answer 28.
  EXPECT_EQ(Method(lGrabber.Get(), "SetPrivateHandle", {CamLong(0), CamLong(0)}), S_OK);
  lGrabber = ComPtr<IDispatch>();
  ExpectFailure(Call(a.pdispVal, "ImageCount", DISPATCH_PROPERTYGET, {}, nullptr), 28,
                "Object is not initialized");
  ExpectFailure(Call(c.pdispVal, "ImageCount", DISPATCH_PROPERTYGET, {}, nullptr), 28,
                "Object is not initialized");
  VariantClear(&a);
  VariantClear(&b);
  VariantClear(&c);
}

TEST_F(CamComp, ImageBufferEdgeCases) {
  ComPtr<IDispatch> lBuffer = Create("QvCamComp.QvImageBuffer");
  ExpectFailure(Method(lBuffer.Get(), "Initialize", {CamLong(0), CamLong(8), CamLong(int32_t(GRAYSCALE_8))}),
                18, "Invalid size");
  ExpectFailure(Method(lBuffer.Get(), "SetCapacity", {CamLong(0), CamLong(8), CamLong(int32_t(GRAYSCALE_8))}),
                28, "Object is not initialized");
  EXPECT_EQ(Long(lBuffer.Get(), "FLAG_NO_FLUSH"), 0x20000);
  EXPECT_EQ(Long(lBuffer.Get(), "FLAG_NO_WAIT"), 2);
  EXPECT_EQ(Long(lBuffer.Get(), "FLAG_ERROR_IF_EMPTY"), 1);
  ASSERT_EQ(Method(lBuffer.Get(), "Initialize", {CamLong(4), CamLong(2), CamLong(int32_t(GRAYSCALE_8))}),
            S_OK);
  ExpectFailure(Method(lBuffer.Get(), "SetCapacity", {CamLong(4), CamLong(0), CamLong(int32_t(GRAYSCALE_8))}),
                18, "Invalid size");
  // An empty queue, no waiting: the buffer's own failure and no array.
  VARIANT lArray{};
  const HRESULT lEmpty = Method(lBuffer.Get(), "LockForRead", {CamLong(2)}, &lArray);
  EXPECT_TRUE(FAILED(lEmpty));
  EXPECT_FALSE(CamErrorText().empty());
  EXPECT_EQ(lArray.vt, VT_EMPTY);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize"), 0);
  // A raw file loaded is queued, read back as it was written.
  lBuffer = Create("QvCamComp.QvImageBuffer");
  ASSERT_EQ(Method(lBuffer.Get(), "Initialize", {CamLong(4), CamLong(2), CamLong(int32_t(GRAYSCALE_8))}),
            S_OK);
  const std::string lRaw = mRoot.File("frame.raw");
  const std::string lBitmap = mRoot.File("frame.bmp");
  {
    std::ofstream lFile(lRaw, std::ios::binary);
    lFile.write("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  }
  ASSERT_EQ(Method(lBuffer.Get(), "Load", {CamText(lRaw.c_str()), CamLong(int32_t(GRAYSCALE_8)), CamLong(0)}),
            S_OK)
      << CamErrorText();
  ASSERT_EQ(Method(lBuffer.Get(), "Save",
                   {CamText(lBitmap.c_str()), CamLong(int32_t(GRAYSCALE_8)), CamLong(0x101)}),
            S_OK)
      << CamErrorText();
  std::ifstream lFile(lBitmap, std::ios::binary);
  const std::string lBytes((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  ASSERT_GT(lBytes.size(), 8u);
  EXPECT_EQ(lBytes.substr(0, 2), "BM");
  EXPECT_NE(lBytes.find(std::string("\x05\x06\x07\x08", 4)), std::string::npos);
  ASSERT_EQ(Method(lBuffer.Get(), "Load", {CamText(lRaw.c_str()), CamLong(int32_t(GRAYSCALE_8)), CamLong(0)}),
            S_OK);
  VARIANT lLoaded{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead", {CamLong(1)}, &lLoaded), S_OK) << CamErrorText();
  EXPECT_EQ(std::string(static_cast<char*>(lLoaded.parray->pvData), lLoaded.parray->rgsabound[0].cElements),
            std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  VariantClear(&lLoaded);
  VARIANT lNoName{};
  lNoName.vt = VT_BSTR;
  ExpectFailure(Method(lBuffer.Get(), "Save", {lNoName, CamLong(0), CamLong(0)}), 18, "Invalid file name");
  ExpectFailure(Method(lBuffer.Get(), "Load", {lNoName, CamLong(0), CamLong(0)}), 18, "Invalid file name");
}
}  // namespace
