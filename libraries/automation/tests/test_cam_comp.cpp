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
#include <QvCameraInterface.h>
#include <QvCameraLimits.h>
#include <QvGrabber.h>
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
    // Time-outs of a busy machine (first packet, packet, request): the defaults give a packet a millisecond.
    for (uint32_t lId : {3u, 4u, 5u}) lConfig->SetParameter(lId, uint32_t(1000));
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

  // The configuration as a script makes it: an entry built with the communication component's
  // objects, written into a document of the utilities component and loaded back into a new object.
  ComPtr<IDispatch> LoadedConfig(const char* aAddress) {
    ComPtr<IDispatch> lEntry = Create("QvComComp.QvDeviceConfig");
    EXPECT_EQ(Put(lEntry.Get(), "AccessMode", 1), S_OK);
    // Time-outs of a busy machine: the defaults give a packet a millisecond.
    for (const char* lTimeOut : {"FirstPacketTimeOut", "PacketTimeOut", "RequestTimeOut"})
      EXPECT_EQ(Put(lEntry.Get(), lTimeOut, 1000), S_OK) << lTimeOut;
    EXPECT_EQ(Call(lEntry.Get(), "Address", DISPATCH_PROPERTYPUT,
                   {CamText(("[" + std::string(aAddress) + "]").c_str())}),
              S_OK);
    ComPtr<IDispatch> lBuilt = Create("QvComComp.QvConfig");
    EXPECT_EQ(Method(lBuilt.Get(), "AddDevice", {CamObject(lEntry.Get())}), S_OK) << CamErrorText();
    const std::string lPath = mRoot.File("config.xml");
    ComPtr<IDispatch> lWritten = Create("QvUtilsComp.QvXMLDocument");
    EXPECT_EQ(Method(lWritten.Get(), "Initialize", {CamText(lPath.c_str())}), S_OK);
    EXPECT_EQ(Method(lWritten.Get(), "CreateDocument", {CamText("Config")}), S_OK);
    EXPECT_EQ(Method(lBuilt.Get(), "SaveToXML", {CamObject(lWritten.Get())}), S_OK) << CamErrorText();
    EXPECT_EQ(Method(lWritten.Get(), "WriteToFile"), S_OK);
    ComPtr<IDispatch> lRead = Create("QvUtilsComp.QvXMLDocument");
    EXPECT_EQ(Method(lRead.Get(), "Initialize", {CamText(lPath.c_str())}), S_OK);
    EXPECT_EQ(Method(lRead.Get(), "LoadDocument"), S_OK);
    ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
    EXPECT_EQ(Method(lConfig.Get(), "LoadFromXML", {CamObject(lRead.Get())}), S_OK) << CamErrorText();
    return lConfig;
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
  ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
  ComPtr<IDispatch> lConfig = LoadedConfig("127.94.0.1");
  ASSERT_EQ(Method(lGrabber.Get(), "Connect", {CamObject(lConfig.Get()), CamLong(0)}), S_OK)
      << CamErrorText();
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
  // The token the other components take: a block of the frame's length, gone with the frame.
  const qvauto::MemoryArea* lMemory = qvauto::ResolveMemory(lToken.lVal);
  ASSERT_NE(lMemory, nullptr);
  EXPECT_EQ(lMemory->mSize, kCamWidth * kCamHeight);
  EXPECT_EQ(std::vector<uint8_t>(lMemory->mData, lMemory->mData + lMemory->mSize), Sent(lMemory->mData));
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK);
  EXPECT_EQ(qvauto::ResolveMemory(lToken.lVal), nullptr);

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
  // A device object of the communication component: the grabber is made again over its device.
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  EXPECT_EQ(Method(lGrabber.Get(), "Initialize2", {CamObject(lDevice.Get())}), S_OK) << CamErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 0);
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
  // The device object borrows the grabber's device: connected.
  VARIANT d{};
  ASSERT_EQ(Call(lGrabber.Get(), "Device", DISPATCH_PROPERTYGET, {}, &d), S_OK) << CamErrorText();
  ASSERT_EQ(d.vt, VT_DISPATCH);
  EXPECT_EQ(Long(d.pdispVal, "IsConnected"), 1);
  // The monitors keep the grabber object alive; once it has another grabber they answer 28.
  EXPECT_EQ(Method(lGrabber.Get(), "SetPrivateHandle", {CamLong(0), CamLong(0)}), S_OK);
  lGrabber = ComPtr<IDispatch>();
  ExpectFailure(Call(a.pdispVal, "ImageCount", DISPATCH_PROPERTYGET, {}, nullptr), 28,
                "Object is not initialized");
  ExpectFailure(Call(c.pdispVal, "ImageCount", DISPATCH_PROPERTYGET, {}, nullptr), 28,
                "Object is not initialized");
  ExpectFailure(Call(d.pdispVal, "IsConnected", DISPATCH_PROPERTYGET, {}, nullptr), 28,
                "Object is not initialized");
  VariantClear(&a);
  VariantClear(&b);
  VariantClear(&c);
  VariantClear(&d);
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
TEST_F(CamComp, CameraRegistryCursorAndRefusals) {
  ComPtr<IDispatch> lRegistry = Create("QvCamComp.QvCameraRegistry");
  struct Id {
    int32_t mModule, mSub, mId;
  };
  for (const Id& c :
       {Id{.mModule = 4, .mSub = 0, .mId = 1024}, Id{.mModule = 256 + 4, .mSub = 1, .mId = 1025},
        Id{.mModule = 0, .mSub = 255 + 512, .mId = 255}}) {
    VARIANT v{};
    ASSERT_EQ(Method(lRegistry.Get(), "GetCameraID", {CamLong(c.mModule), CamLong(c.mSub)}, &v), S_OK);
    EXPECT_EQ(v.lVal, c.mId) << c.mModule << " " << c.mSub;
  }
  VARIANT lCount{};
  ASSERT_EQ(Method(lRegistry.Get(), "CountCameras", {CamLong(0x7FFF0000)}, &lCount), S_OK);
  EXPECT_EQ(lCount.lVal, 0);
  VARIANT lNoName{};
  lNoName.vt = VT_BSTR;
  ExpectFailure(Method(lRegistry.Get(), "FindCameraByName", {lNoName}), 18, "Invalid camera name");
  ExpectFailure(Method(lRegistry.Get(), "FindNextCameraByName", {lNoName}), 18, "Invalid camera name");
  // A class nobody has: the library's code with its status name; Name then reports its own failure.
  const HRESULT lFind = Method(lRegistry.Get(), "FindCameraByName", {CamText("No such camera")});
  ASSERT_TRUE(FAILED(lFind));
  char lText[256] = {}, lSource[128] = {}, lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  EXPECT_EQ(std::string(lText).rfind("QV_RESULT_", 0), 0u) << lText;
  EXPECT_STREQ(lSource, "QvCamComp.QvCameraRegistry.1");
  EXPECT_STREQ(lGuid, "{AA4ABA03-F6F4-4BB2-80CA-C1BA17C567BB}");
  VARIANT lName{};
  EXPECT_TRUE(FAILED(Call(lRegistry.Get(), "Name", DISPATCH_PROPERTYGET, {}, &lName)));
  EXPECT_EQ(CamErrorText().rfind("QV_RESULT_", 0), 0u);
  // Grabbers: none, one of another kind, and one that is not connected (no camera object comes back).
  VARIANT lCamera{};
  ExpectFailure(Method(lRegistry.Get(), "CreateCamera", {VARIANT{}}, &lCamera), 18, "Invalid grabber object");
  ComPtr<IDispatch> lChannel = Channel0();
  ExpectFailure(Method(lRegistry.Get(), "CreateCamera2", {CamObject(lChannel.Get())}, &lCamera), 18,
                "Invalid object");
  ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
  const HRESULT lCreate = Method(lRegistry.Get(), "CreateCamera", {CamObject(lGrabber.Get())}, &lCamera);
  EXPECT_TRUE(FAILED(lCreate));
  EXPECT_EQ(CamErrorText().rfind("QV_RESULT_", 0), 0u);
  EXPECT_EQ(lCamera.vt, VT_EMPTY);
}

// A camera object over a camera of the grabber object's grabber, handed over with ownership.
TEST_F(CamComp, CameraObjectPropertiesAndItsGrabbersChecks) {
  ComPtr<IDispatch> lGrabber = Connected();
  VARIANT lHandle{};
  ASSERT_EQ(Method(lGrabber.Get(), "GetPrivateHandle", {}, &lHandle), S_OK);
  QvGrabber* lLibrary = ResolveHandle<QvGrabber>(uint32_t(lHandle.lVal));
  ASSERT_NE(lLibrary, nullptr);
  ComPtr<IDispatch> lCamera = Create("QvCamComp.QvCameraInterface");
  ExpectFailure(Call(lCamera.Get(), "SizeX", DISPATCH_PROPERTYGET, {}, nullptr), 28,
                "Object is not initialized");
  ExpectFailure(Method(lCamera.Get(), "Initialize", {VARIANT{}, VARIANT{}}), 18, "Invalid rabber");
  ExpectFailure(Method(lCamera.Get(), "Initialize", {CamObject(lGrabber.Get()), CamObject(lGrabber.Get())}),
                28, "Object is not initialized");
  const uint32_t lToken = RegisterHandle(new QvCameraInterface(*lLibrary, QvCameraLimits()), nullptr);
  ASSERT_EQ(Method(lCamera.Get(), "SetPrivateHandle", {CamLong(int32_t(lToken)), CamLong(1)}), S_OK)
      << CamErrorText();

  // Value puts narrowed by their width: a value that does not fit is refused; the index of a gain is
  // cut to 16 bits.
  const int32_t lSize = Long(lCamera.Get(), "SizeX");
  ExpectFailure(Put(lCamera.Get(), "SizeX", 65536 + lSize), 18, "Invalid value");
  EXPECT_EQ(Long(lCamera.Get(), "SizeX"), lSize);
  // The camera's own refusal of a value its limits do not allow, with its message.
  EXPECT_EQ(static_cast<uint32_t>(Put(lCamera.Get(), "ImageFlip", 1)), 18u | 0x80040000u);
  EXPECT_EQ(CamErrorText(), "Value 1 does not fit in the range of 0-0 for property Image Flip");
  VARIANT lParameters{};
  ASSERT_EQ(Call(lCamera.Get(), "ParameterCount", DISPATCH_PROPERTYGET, {}, &lParameters), S_OK);
  EXPECT_GT(lParameters.lVal, 0);
  VARIANT lName{};
  ASSERT_EQ(Call(lCamera.Get(), "ParameterNameByIndex", DISPATCH_PROPERTYGET, {CamLong(0)}, &lName), S_OK);
  EXPECT_EQ(BstrToUtf8(lName.bstrVal), "Size X");
  VariantClear(&lName);
  VARIANT lType{};
  EXPECT_EQ(Call(lCamera.Get(), "ParameterType", DISPATCH_PROPERTYGET, {CamText("Size X")}, &lType), S_OK);
  VARIANT lTypeByIndex{};
  EXPECT_EQ(Call(lCamera.Get(), "ParameterTypeByIndex", DISPATCH_PROPERTYGET, {CamLong(0)}, &lTypeByIndex),
            S_OK);
  EXPECT_EQ(lType.lVal, lTypeByIndex.lVal);
  EXPECT_EQ(static_cast<uint32_t>(Call(lCamera.Get(), "ParameterType", DISPATCH_PROPERTYGET,
                                       {CamText("No such parameter")}, &lType)),
            25u | 0x80040000u);

  // An identifier no parameter has: 25, and the invalid type reported.
  VARIANT lNoType{};
  EXPECT_EQ(static_cast<uint32_t>(Call(lCamera.Get(), "ParameterTypeByIndex", DISPATCH_PROPERTYGET,
                                       {CamLong(0xFFFE)}, &lNoType)),
            25u | 0x80040000u);
  // Parameters by name as VARIANTs: "Size X" read with its type's VARIANT; nothing for a name no
  // parameter has; the value forms that are not taken refused before anything is written.
  VARIANT lSizeX{};
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {CamText("Size X")}, &lSizeX), S_OK)
      << CamErrorText();
  EXPECT_TRUE(lSizeX.vt == VT_I4 || lSizeX.vt == VT_UI4) << lSizeX.vt;
  EXPECT_EQ(lSizeX.lVal, lSize);
  VARIANT lNothing{};
  EXPECT_EQ(static_cast<uint32_t>(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET,
                                       {CamText("No such parameter")}, &lNothing)),
            25u | 0x80040000u);
  EXPECT_EQ(lNothing.vt, VT_EMPTY);
  VARIANT lDate{};
  lDate.vt = VT_DATE;
  lDate.date = 45000.5;
  // (Through dispatch a value by reference arrives as the value it refers to.)
  ExpectFailure(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT, {CamText("Size X"), lDate}), 18,
                "Invalid value type");
  EXPECT_EQ(Long(lCamera.Get(), "SizeX"), lSize);
  // The grabber object it hands out borrows the camera's grabber: connected, as the grabber object is.
  VARIANT lItsGrabber{};
  ASSERT_EQ(Call(lCamera.Get(), "Grabber", DISPATCH_PROPERTYGET, {}, &lItsGrabber), S_OK) << CamErrorText();
  EXPECT_EQ(Long(lItsGrabber.pdispVal, "IsConnected"), 1);
  VARIANT lItsHandle{};
  ASSERT_EQ(Method(lItsGrabber.pdispVal, "GetPrivateHandle", {}, &lItsHandle), S_OK);
  EXPECT_EQ(ResolveHandle<QvGrabber>(uint32_t(lItsHandle.lVal)), lLibrary);
  VariantClear(&lItsGrabber);
  // Its settings written into a document of the utilities component and read back from it.
  ComPtr<IDispatch> lDocument = Create("QvUtilsComp.QvXMLDocument");
  ASSERT_EQ(Method(lDocument.Get(), "Initialize", {CamText(mRoot.File("camera.xml").c_str())}), S_OK);
  ASSERT_EQ(Method(lDocument.Get(), "CreateDocument", {CamText("Camera")}), S_OK) << CamErrorText();
  EXPECT_EQ(Method(lCamera.Get(), "SaveToXML", {CamObject(lDocument.Get())}), S_OK) << CamErrorText();
  // Loaded back, the camera (default limits: a width of 1) passes its grabber's refusal on, with its text.
  ExpectFailure(Method(lCamera.Get(), "LoadFromXML2", {CamObject(lDocument.Get())}), 18,
                "Value must be a multiple of 4!");
  ExpectFailure(Method(lCamera.Get(), "SaveToXML", {VARIANT{}}), 18, "Invalid XML document");
  ExpectFailure(Method(lCamera.Get(), "LoadFromXML", {CamObject(lGrabber.Get())}), 18,
                "Invalid XML document");

  // Grabbing through the camera's grabber: its own texts, the channel resolved before the buffer.
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  ExpectFailure(Method(lCamera.Get(), "Grab", {VARIANT{}, CamObject(lBuffer.Get()), CamLong(0)}), 18,
                "Invalid channel");
  ExpectFailure(
      Method(lCamera.Get(), "Grab", {CamObject(lBuffer.Get()), CamObject(lChannel.Get()), CamLong(0)}), 18,
      "Invalid object");
  EXPECT_EQ(Long(lCamera.Get(), "IsStopped", {CamObject(lChannel.Get())}), 1);
}

}  // namespace
