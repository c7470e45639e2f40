// The camera component as a script drives it: a grabber object connected to the simulated device over
// loopback, grabbing into an image buffer object whose frames are read as byte arrays laid over them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QvAutoFramework.h>
#include <QvCameraInterface.h>
#include <QvCameraLimits.h>
#include <QvCameraLink.h>
#include <QvCameraRegistry.h>
#include <QvGrabber.h>
#include <QvConfig.h>
#include <QvPatternGenerator.h>
#include <QvPixelTypeID.h>
#include <QvSimulatedDevice.h>
#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/handles.h>
#include <qvp/com/variant.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>

#include "auto_comp_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

using namespace qvp::com;
using namespace qvauto::script;

namespace {

constexpr uint32_t kCamWidth = 64, kCamHeight = 32;
constexpr IID kCamIidConfig = MakeGuid("{78D951B5-4B86-4049-A77A-FD9891951E7F}");

std::string ErrorText() {
  char lText[256] = {};
  char lSource[128] = {};
  char lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  return lText;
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
    lConfig->SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig->SetParameter(ENTRY_IP_ADDRESS, ("[" + aAddress + "]").c_str());
    lConfig->SetParameter(ENTRY_PACKET_SIZE, uint32_t(512));  // packet size: a frame takes several packets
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

// A camera model of the tests: real limits around the simulated device's image, and after the camera's
// own parameters one of every repository type, named after its type code.
class CamTestCamera final : public QvCameraInterface {
 public:
  explicit CamTestCamera(QvGrabber* aGrabber) : QvCameraInterface(aGrabber, Limits()) {
    const uint32_t kAuto = QV_PARAMETER_INVALID_VALUE;
    AddParameter(QvString("Type 0"), 0, kAuto, QvString("text"));
    for (uint32_t lType : {1u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
      AddParameter(QvString(("Type " + std::to_string(lType)).c_str()), lType, int64_t{0}, int64_t{100},
                   kAuto, int64_t{lType});
    AddParameter(QvString("Type 2"), 2, -10.0, 10.0, kAuto, 2.5);
    AddParameter(QvString("Type 3"), 3, int64_t{0}, int64_t{1}, kAuto, int64_t{0});
    AddParameter(QvString("Type 4"), 4, int64_t{0}, int64_t{3}, kAuto, int64_t{1});
    AddParameter(QvString("Type 12"), 12, -10.0, 10.0, kAuto, 1.5);
  }
  static QvCameraLimits Limits() {
    QvCameraLimits l;
    l.mSizeXMin = 4;
    l.mSizeXMax = 4096;
    l.mSizeYMax = 4096;
    l.mOffsetXMax = l.mOffsetYMax = 4096;
    l.mSupportsFreeRunProgrammable = 1;
    l.mSupportsImageFlip = 1;
    l.mGainOffsetTapCount = 3;
    l.mGainMin = -100;
    l.mGainMax = 100;
    l.AddPixelTypeInfo(QvString("Mono8"), int64_t(GRAYSCALE_8), 1);
    return l;
  }
};
struct CamTestCreator final : QvCameraCreator {
  QvCameraInterface* Create(QvGrabber* aGrabber) override { return new CamTestCamera(aGrabber); }
};
constexpr const char* kCamTestClass = "Test Camera of the automation tests";
// Registered once for the process, beside the library's own classes.
void RegisterCamTestCamera() {
  static CamTestCreator sCreator;
  static const QvResult sAdded =
      QvCameraRegistry::AddCamera(QvCameraRegistry::GetCameraID(201, 3), QvString(kCamTestClass), &sCreator);
  ASSERT_EQ(sAdded, 0u);
}

// 127.95.S.T: S the test suite's place in the program, T the test's place in its suite.
std::string CamTestAddress() {
  const testing::UnitTest& lProgram = *testing::UnitTest::GetInstance();
  const testing::TestInfo* lTest = lProgram.current_test_info();
  for (int s = 0; lTest != nullptr && s < lProgram.total_test_suite_count(); ++s) {
    const testing::TestSuite& lSuite = *lProgram.GetTestSuite(s);
    if (std::string(lSuite.name()) != lTest->test_suite_name()) continue;
    for (int t = 0; t < lSuite.total_test_count(); ++t)
      if (lSuite.GetTestInfo(t) == lTest)
        return "127.95." + std::to_string(s % 256) + "." + std::to_string(t + 1);
  }
  return "127.95.255.254";
}

class CamComp : public qvautotest::ScriptTest {
 protected:
  CamComp() : ScriptTest({QV_UTILS_COMP_MODULE, QV_COM_COMP_MODULE, QV_CAM_COMP_MODULE}) {}

  static HRESULT Put(IDispatch* aObject, const char* aName, int32_t aValue) {
    return qvauto::script::Put(aObject, aName, {ArgLong(aValue)});
  }

  // One frame grabbed through a grabber or camera object into the buffer and locked: its byte array.
  static void GrabAndLock(IDispatch* aSource, IDispatch* aChannel, IDispatch* aBuffer, VARIANT* aArray) {
    ASSERT_EQ(Method(aSource, "Grab", {ArgObject(aChannel), ArgObject(aBuffer), ArgLong(0)}), S_OK)
        << ErrorText();
    ASSERT_EQ(Method(aBuffer, "LockForRead", {ArgLong(0)}, aArray), S_OK) << ErrorText();
  }

  ComPtr<IDispatch> Channel0() {
    ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
    EXPECT_EQ(Method(lChannel.Get(), "Initialize", {ArgLong(0), ArgText("")}), S_OK);
    return lChannel;
  }
  // A buffer object of the device's image size, 8-bit gray.
  ComPtr<IDispatch> Buffer(IDispatch* aGrabber) {
    ComPtr<IDispatch> lBuffer = Create("QvCamComp.QvImageBuffer");
    EXPECT_EQ(Method(lBuffer.Get(), "Initialize",
                     {ArgLong(Long(aGrabber, "SizeX")), ArgLong(Long(aGrabber, "SizeY")),
                      ArgLong(static_cast<int32_t>(GRAYSCALE_8))}),
              S_OK);
    return lBuffer;
  }
  // A grabber object connected to the simulated device.
  ComPtr<IDispatch> Connected() {
    ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
    EXPECT_EQ(Method(lGrabber.Get(), "Connect", {ArgObject(mConfig.Get()), ArgLong(0)}), S_OK) << ErrorText();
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
                   {ArgText(("[" + std::string(aAddress) + "]").c_str())}),
              S_OK);
    ComPtr<IDispatch> lBuilt = Create("QvComComp.QvConfig");
    EXPECT_EQ(Method(lBuilt.Get(), "AddDevice", {ArgObject(lEntry.Get())}), S_OK) << ErrorText();
    const std::string lPath = mRoot.File("config.xml");
    ComPtr<IDispatch> lWritten = Create("QvUtilsComp.QvXMLDocument");
    EXPECT_EQ(Method(lWritten.Get(), "Initialize", {ArgText(lPath.c_str())}), S_OK);
    EXPECT_EQ(Method(lWritten.Get(), "CreateDocument", {ArgText("Config")}), S_OK);
    EXPECT_EQ(Method(lBuilt.Get(), "SaveToXML", {ArgObject(lWritten.Get())}), S_OK) << ErrorText();
    EXPECT_EQ(Method(lWritten.Get(), "WriteToFile"), S_OK);
    ComPtr<IDispatch> lRead = Create("QvUtilsComp.QvXMLDocument");
    EXPECT_EQ(Method(lRead.Get(), "Initialize", {ArgText(lPath.c_str())}), S_OK);
    EXPECT_EQ(Method(lRead.Get(), "LoadDocument"), S_OK);
    ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
    EXPECT_EQ(Method(lConfig.Get(), "LoadFromXML", {ArgObject(lRead.Get())}), S_OK) << ErrorText();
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

  // Each test its own device address: CTest runs the tests of this program side by side.
  const std::string mAddress = CamTestAddress();
  std::optional<QvSimulatedDevice> mDevice{std::in_place, Device(mAddress.c_str())};
  ComPtr<IDispatch> mConfig{new CamConfigObject(mAddress)};
};

TEST_F(CamComp, ScriptedGrabReadsTheFrameInPlaceAndEmptiesOldArrays) {
  ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
  ComPtr<IDispatch> lConfig = LoadedConfig(mAddress.c_str());
  ASSERT_EQ(Method(lGrabber.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0)}), S_OK) << ErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 1);
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());

  VARIANT lArray{};
  ASSERT_NO_FATAL_FAILURE(GrabAndLock(lGrabber.Get(), lChannel.Get(), lBuffer.Get(), &lArray));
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
        Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get()), ArgLong(0)}),
        S_OK);
  int32_t lFirst = 0, lSecond = 0;
  VARIANT a{}, b{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead2", {ArgLong(2), ArgOutLong(&lFirst)}, &a), S_OK)
      << ErrorText();
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead2", {ArgLong(2), ArgOutLong(&lSecond)}, &b), S_OK)
      << ErrorText();
  EXPECT_NE(lFirst, lSecond);
  const std::vector<uint8_t> lKept(static_cast<uint8_t*>(b.parray->pvData),
                                   static_cast<uint8_t*>(b.parray->pvData) + kCamWidth * kCamHeight);
  // The script drops the first array early: its frame stays locked and readable by identifier.
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {ArgLong(lFirst)}), int32_t(kCamWidth * kCamHeight));
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {ArgLong(lFirst + lSecond + 7)}), 0);
  EXPECT_EQ(lKept, Sent(lKept.data()));
  // Another shape makes the frames again: the array still held over the old memory reads nothing.
  EXPECT_EQ(Method(lBuffer.Get(), "SetCapacity", {ArgLong(32), ArgLong(16), ArgLong(int32_t(GRAYSCALE_8))}),
            S_OK);
  EXPECT_EQ(b.parray->pvData, nullptr);
  EXPECT_EQ(b.parray->rgsabound[0].cElements, 0u);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {ArgLong(lSecond)}), 0);
  EXPECT_EQ(VariantClear(&b), S_OK);

  // Initialize replaces the buffer and the release of the object ends it: arrays over them empty too.
  for (bool lRelease : {false, true}) {
    SCOPED_TRACE(lRelease);
    ComPtr<IDispatch> lOther = Buffer(lGrabber.Get());
    ASSERT_EQ(
        Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), ArgObject(lOther.Get()), ArgLong(0)}),
        S_OK);
    VARIANT c{};
    ASSERT_EQ(Method(lOther.Get(), "LockForRead", {ArgLong(2)}, &c), S_OK);
    ASSERT_NE(c.parray->pvData, nullptr);
    if (lRelease)
      lOther = ComPtr<IDispatch>();
    else
      EXPECT_EQ(Method(lOther.Get(), "Initialize", {ArgLong(8), ArgLong(8), ArgLong(int32_t(GRAYSCALE_8))}),
                S_OK);
    EXPECT_EQ(c.parray->pvData, nullptr);
    EXPECT_EQ(VariantClear(&c), S_OK);
  }
}

TEST_F(CamComp, ContinuousGrabbingFramesGivenBackInAnotherOrder) {
  // Every frame loses a packet at first and receives it again on request.
  QvSimulatedDevice::Settings lSettings = Device(mAddress.c_str());
  lSettings.mFaults.mRules = {{.mPacketID = 2, .mAction = QvPacketFaults::DROP}};
  mDevice.reset();
  mDevice.emplace(lSettings);
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  EXPECT_EQ(Long(lGrabber.Get(), "IsStopped", {ArgObject(lChannel.Get())}), 1);
  ASSERT_EQ(Method(lGrabber.Get(), "StartGrabbing", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get())}),
            S_OK)
      << ErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsStarted", {ArgObject(lChannel.Get())}), 1);
  EXPECT_EQ(Long(lGrabber.Get(), "IsStopped", {ArgObject(lChannel.Get())}), 0);
  // Frames arrive from the grabber's thread; a read that does not wait finds none between two frames.
  int32_t lIds[2] = {};
  int32_t lCounters[2] = {};
  for (int i = 0; i < 2; ++i) {
    VARIANT lArray{};
    ASSERT_TRUE(qvtest::Eventually([&] {
      return Method(lBuffer.Get(), "LockForRead2", {ArgLong(2), ArgOutLong(&lIds[i])}, &lArray) == S_OK;
    })) << ErrorText();
    memcpy(&lCounters[i], lArray.parray->pvData, 4);
    EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {ArgLong(lIds[i])}), int32_t(kCamWidth * kCamHeight));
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
      {.mName = "ReadStartPacketCount2", .mValue = 0},
  };
  for (int32_t lId : lIds) {
    for (const Counter& c : kCounters)
      EXPECT_EQ(Long(lBuffer.Get(), c.mName, {ArgLong(lId)}), c.mValue) << c.mName;
    // The dropped packet is asked for again; on a loaded machine an answer that comes late is asked
    // for once more, and a late answer that then arrives twice counts as unexpected.
    const int32_t lExpected = Long(lBuffer.Get(), "ReadExpectedResendCount2", {ArgLong(lId)});
    EXPECT_GE(lExpected, 1);
    EXPECT_EQ(Long(lBuffer.Get(), "ReadLostPacketCount2", {ArgLong(lId)}), lExpected);
    EXPECT_GE(Long(lBuffer.Get(), "ReadUnexpectedResendCount2", {ArgLong(lId)}), 0);
  }
  EXPECT_NE(Long(lBuffer.Get(), "ReadImageID2", {ArgLong(lIds[0])}),
            Long(lBuffer.Get(), "ReadImageID2", {ArgLong(lIds[1])}));
  // Without an identifier: the frame locked last.
  EXPECT_EQ(Long(lBuffer.Get(), "ReadImageID"), Long(lBuffer.Get(), "ReadImageID2", {ArgLong(lIds[1])}));
  EXPECT_EQ(Long(lBuffer.Get(), "ReadExpectedResendCount"),
            Long(lBuffer.Get(), "ReadExpectedResendCount2", {ArgLong(lIds[1])}));
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd2", {ArgLong(lIds[1])}), S_OK);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize2", {ArgLong(lIds[1])}), 0);
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd2", {ArgLong(lIds[0])}), S_OK);
  EXPECT_EQ(Method(lGrabber.Get(), "StopGrabbing", {ArgObject(lChannel.Get())}), S_OK) << ErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsStopped", {ArgObject(lChannel.Get())}), 1);

  // A waiting read of the memory form hands out a token of the frame's bytes, gone with the frame.
  ASSERT_EQ(Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get()), ArgLong(0)}),
            S_OK);
  VARIANT lToken{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForReadPtr", {ArgLong(0)}, &lToken), S_OK);
  // The token the other components take: a block of the frame's length, gone with the frame.
  const qvauto::MemoryArea* lMemory = qvauto::ResolveMemory(lToken.lVal);
  ASSERT_NE(lMemory, nullptr);
  EXPECT_EQ(lMemory->mSize, kCamWidth * kCamHeight);
  EXPECT_EQ(std::vector<uint8_t>(lMemory->mData, lMemory->mData + lMemory->mSize), Sent(lMemory->mData));
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK);
  EXPECT_EQ(qvauto::ResolveMemory(lToken.lVal), nullptr);

  // Continuous acquisition and a trigger; a quantity that is not a byte is refused here.
  EXPECT_EQ(Method(lGrabber.Get(), "StartContinuous", {ArgObject(lChannel.Get()), ArgLong(0), ArgLong(0)}),
            S_OK)
      << ErrorText();
  EXPECT_EQ(Method(lGrabber.Get(), "Trigger", {ArgObject(lChannel.Get()), ArgLong(0), ArgLong(1)}), S_OK)
      << ErrorText();
  ExpectFailure(Method(lGrabber.Get(), "Trigger", {ArgObject(lChannel.Get()), ArgLong(0), ArgLong(256)}), 18,
                "Invalid quantity");
  EXPECT_EQ(Method(lGrabber.Get(), "StopContinuous", {ArgObject(lChannel.Get())}), S_OK) << ErrorText();
}

// A script may let its objects go in any order while frames still arrive: the grabber keeps the
// buffer it fills until grabbing stops, and a grabber released while grabbing stops first.
TEST_F(CamComp, ObjectsReleasedWhileGrabbing) {
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  VARIANT lMonitor{};
  ASSERT_EQ(Call(lGrabber.Get(), "ChannelPerformanceMonitor", DISPATCH_PROPERTYGET,
                 {ArgObject(lChannel.Get())}, &lMonitor),
            S_OK);
  ASSERT_EQ(Method(lGrabber.Get(), "StartGrabbing", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get())}),
            S_OK)
      << ErrorText();
  // A frame locked, then the buffer object released with it: its frames are given back and refilled.
  int32_t lId = 0;
  VARIANT lArray{};
  ASSERT_TRUE(qvtest::Eventually([&] {
    return Method(lBuffer.Get(), "LockForRead2", {ArgLong(2), ArgOutLong(&lId)}, &lArray) == S_OK;
  })) << ErrorText();
  VariantClear(&lArray);
  lBuffer = ComPtr<IDispatch>();
  const int32_t lBefore = Long(lMonitor.pdispVal, "ImageCount");
  EXPECT_TRUE(qvtest::Eventually([&] { return Long(lMonitor.pdispVal, "ImageCount") > lBefore + 2; }));
  EXPECT_EQ(Method(lGrabber.Get(), "StopGrabbing", {ArgObject(lChannel.Get())}), S_OK) << ErrorText();

  // Started again into a new buffer, then the grabber released first while it grabs.
  lBuffer = Buffer(lGrabber.Get());
  ASSERT_EQ(Method(lGrabber.Get(), "StartGrabbing", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get())}),
            S_OK)
      << ErrorText();
  lGrabber = ComPtr<IDispatch>();
  VariantClear(&lMonitor);
  // Nothing fills the buffer any more: a read that does not wait finds its queue empty or a frame
  // that arrived before, and the buffer goes last.
  if (Method(lBuffer.Get(), "LockForRead2", {ArgLong(2), ArgOutLong(&lId)}, &lArray) == S_OK)
    VariantClear(&lArray);
}

// A script's single grabs in the kit's loop of a time without images: its members refuse before
// Initialize and take only a grabber and a channel; grabs that bring images say nothing, cost nothing,
// and the end lets the stream go, since the word in force is the grabber's.
TEST_F(CamComp, StreamLoopAroundSingleGrabs) {
  ComPtr<IDispatch> lLoop = Create("QvCamComp.QvStreamLoop");
  VARIANT lValue{};
  ExpectFailure(Method(lLoop.Get(), "Poll", {}, &lValue), 28, "Object is not initialized");
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  ExpectFailure(Method(lLoop.Get(), "Initialize",
                       {ArgObject(lChannel.Get()), ArgObject(lChannel.Get()), ArgText("the device")}),
                18, "Invalid object");
  ASSERT_EQ(Method(lLoop.Get(), "Initialize",
                   {ArgObject(lGrabber.Get()), ArgObject(lChannel.Get()), ArgText("the device")}),
            S_OK)
      << ErrorText();
  ExpectFailure(Method(lLoop.Get(), "Initialize",
                       {ArgObject(lGrabber.Get()), ArgObject(lChannel.Get()), ArgText("the device")}),
                18, "Already initialized");
  ASSERT_EQ(Method(lLoop.Get(), "Starting"), S_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Method(lLoop.Get(), "Poll", {}, &lValue), S_OK);
    EXPECT_EQ(lValue.lVal, 0);
    EXPECT_EQ(Long(lLoop.Get(), "MayAsk"), 1);
    ASSERT_EQ(Method(lLoop.Get(), "Grabbing", {ArgLong(1)}, &lValue), S_OK);
    ASSERT_EQ(
        Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get()), ArgLong(0)}),
        S_OK)
        << ErrorText();
    ASSERT_EQ(Method(lLoop.Get(), "Grabbing", {ArgLong(0)}, &lValue), S_OK);
    EXPECT_EQ(lValue.lVal, 0) << "a grab that brought its image was ended";
    ASSERT_EQ(Method(lLoop.Get(), "Image"), S_OK);
  }
  const auto Holder = [&] {
    VARIANT lHolder{};
    EXPECT_EQ(Method(lGrabber.Get(), "StreamHolder", {ArgObject(lChannel.Get())}, &lHolder), S_OK);
    return lHolder.vt == VT_I4 ? lHolder.lVal : -1;
  };
  EXPECT_EQ(Holder(), 0);
  ASSERT_EQ(Method(lLoop.Get(), "End"), S_OK);
  EXPECT_EQ(Holder(), 2) << "the stream not let go";
  EXPECT_EQ(Long(lLoop.Get(), "FailedCount"), 0);
  EXPECT_EQ(Long(lLoop.Get(), "LostCount"), 0);
  EXPECT_EQ(Long(lLoop.Get(), "RunFailed"), 0);
  EXPECT_EQ(Long(lLoop.Get(), "IsOver"), 0);
  ASSERT_EQ(Call(lLoop.Get(), "Lines", DISPATCH_PROPERTYGET, {}, &lValue), S_OK);
  ASSERT_EQ(lValue.vt, VT_BSTR);
  EXPECT_EQ(BstrToUtf8(lValue.bstrVal), "") << "a line said while images came";
  VariantClear(&lValue);
}

TEST_F(CamComp, GrabberEdgeCases) {
  ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  // A new object is not connected; a grab fails with the grabber's own failure.
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 0);
  const HRESULT lGrab =
      Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get()), ArgLong(0)});
  EXPECT_TRUE(FAILED(lGrab));
  EXPECT_NE(static_cast<uint32_t>(lGrab), 28u | 0x80040000u);
  EXPECT_EQ(TakeError().mSource, "QvCamComp.QvGrabber.1");
  // An index outside the configuration: the configuration's range message; still disconnected.
  const HRESULT lConnect = Method(lGrabber.Get(), "Connect", {ArgObject(mConfig.Get()), ArgLong(5)});
  EXPECT_EQ(static_cast<uint32_t>(lConnect), 18u | 0x80040000u);
  EXPECT_NE(ErrorText().find("does not fit in the range"), std::string::npos);
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 0);
  // Null arguments in parameter order; the buffer resolved before the channel.
  ExpectFailure(Method(lGrabber.Get(), "Grab", {VARIANT{}, VARIANT{}, ArgLong(0)}), 18,
                "Invalid channel object");
  ExpectFailure(Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), VARIANT{}, ArgLong(0)}), 18,
                "Invalid image buffer object");
  ExpectFailure(
      Method(lGrabber.Get(), "Grab", {ArgObject(lChannel.Get()), ArgObject(lChannel.Get()), ArgLong(0)}), 18,
      "Invalid object");
  ExpectFailure(
      Method(lGrabber.Get(), "Grab", {ArgObject(lBuffer.Get()), ArgObject(lBuffer.Get()), ArgLong(0)}), 18,
      "Invalid object");
  // Objects of the wrong kind, and null ones, for the members that take a device or a camera.
  ExpectFailure(Method(lGrabber.Get(), "Initialize", {VARIANT{}}), 18, "Invalid device object");
  ExpectFailure(Method(lGrabber.Get(), "Initialize2", {ArgObject(lChannel.Get())}), 18, "Invalid object");
  ExpectFailure(Method(lGrabber.Get(), "LinkTo", {VARIANT{}}), 18, "Invalid camera object");
  ExpectFailure(Call(lGrabber.Get(), "IsLinkedTo", DISPATCH_PROPERTYGET, {ArgObject(lBuffer.Get())}), 18,
                "Invalid object");
  ExpectFailure(Method(lGrabber.Get(), "Connect", {ArgObject(lChannel.Get()), ArgLong(0)}), 18,
                "Invalid object");
  ExpectFailure(Method(lGrabber.Get(), "StopGrabbing", {VARIANT{}}), 18, "Invalid channel object");
  // A channel object without its channel gives handle 0.
  ComPtr<IDispatch> lEmptyChannel = Create("QvComComp.QvChannel");
  ExpectFailure(Call(lGrabber.Get(), "IsStarted", DISPATCH_PROPERTYGET, {ArgObject(lEmptyChannel.Get())}), 18,
                "Invalid object state");
  // AbortGrab2 is AbortGrab: the same refusal of a grabber without a device.
  std::string lAbortText;
  for (const char* lName : {"AbortGrab", "AbortGrab2"}) {
    EXPECT_EQ(static_cast<uint32_t>(Method(lGrabber.Get(), lName, {ArgObject(lChannel.Get())})),
              18u | 0x80040000u)
        << lName;
    const std::string lText = ErrorText();
    EXPECT_FALSE(lText.empty());
    if (lAbortText.empty()) lAbortText = lText;
    EXPECT_EQ(lText, lAbortText);
  }
  // Value puts: a value that does not fit the parameter's width is refused before anything is written.
  EXPECT_EQ(Put(lGrabber.Get(), "SizeX", 640), S_OK) << ErrorText();
  ExpectFailure(Put(lGrabber.Get(), "SizeX", 65536 + 320), 18, "Invalid value");
  EXPECT_EQ(Long(lGrabber.Get(), "SizeX"), 640);
  EXPECT_EQ(Put(lGrabber.Get(), "ImageSize", 100000), S_OK) << ErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "ImageSize"), 100000);
  // Refused by the grabber, still S_OK.
  EXPECT_EQ(Put(lGrabber.Get(), "BadImagePassthrough", 1), S_OK);
  EXPECT_EQ(Put(lGrabber.Get(), "MaximumPendingResends", 100), S_OK) << ErrorText();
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
  EXPECT_EQ(Method(lGrabber.Get(), "Initialize2", {ArgObject(lDevice.Get())}), S_OK) << ErrorText();
  EXPECT_EQ(Long(lGrabber.Get(), "IsConnected"), 0);
}

TEST_F(CamComp, HandedOutMonitorsBorrowTheGrabbersAndEndWithIt) {
  ComPtr<IDispatch> lGrabber = Connected();
  VARIANT a{}, b{};
  ASSERT_EQ(Call(lGrabber.Get(), "PerformanceMonitor", DISPATCH_PROPERTYGET, {}, &a), S_OK) << ErrorText();
  ASSERT_EQ(Call(lGrabber.Get(), "PerformanceMonitor", DISPATCH_PROPERTYGET, {}, &b), S_OK) << ErrorText();
  ASSERT_EQ(a.vt, VT_DISPATCH);
  EXPECT_NE(a.pdispVal, b.pdispVal);
  // The same monitor: an image counted through one shows through the other.
  EXPECT_EQ(Method(a.pdispVal, "AddImage", {ArgLong(1)}), S_OK);
  EXPECT_EQ(Long(b.pdispVal, "ImageCount"), 1);
  ComPtr<IDispatch> lChannel = Channel0();
  VARIANT c{};
  ASSERT_EQ(Call(lGrabber.Get(), "ChannelPerformanceMonitor", DISPATCH_PROPERTYGET,
                 {ArgObject(lChannel.Get())}, &c),
            S_OK);
  EXPECT_EQ(Long(c.pdispVal, "ImageCount"), 1);
  // The device object borrows the grabber's device: connected.
  VARIANT d{};
  ASSERT_EQ(Call(lGrabber.Get(), "Device", DISPATCH_PROPERTYGET, {}, &d), S_OK) << ErrorText();
  ASSERT_EQ(d.vt, VT_DISPATCH);
  EXPECT_EQ(Long(d.pdispVal, "IsConnected"), 1);
  // The monitors keep the grabber object alive; once it has another grabber they answer 28.
  EXPECT_EQ(Method(lGrabber.Get(), "SetPrivateHandle", {ArgLong(0), ArgLong(0)}), S_OK);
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
  ExpectFailure(Method(lBuffer.Get(), "Initialize", {ArgLong(0), ArgLong(8), ArgLong(int32_t(GRAYSCALE_8))}),
                18, "Invalid size");
  ExpectFailure(Method(lBuffer.Get(), "SetCapacity", {ArgLong(0), ArgLong(8), ArgLong(int32_t(GRAYSCALE_8))}),
                28, "Object is not initialized");
  EXPECT_EQ(Long(lBuffer.Get(), "FLAG_NO_FLUSH"), 0x20000);
  EXPECT_EQ(Long(lBuffer.Get(), "FLAG_NO_WAIT"), 2);
  EXPECT_EQ(Long(lBuffer.Get(), "FLAG_ERROR_IF_EMPTY"), 1);
  ASSERT_EQ(Method(lBuffer.Get(), "Initialize", {ArgLong(4), ArgLong(2), ArgLong(int32_t(GRAYSCALE_8))}),
            S_OK);
  ExpectFailure(Method(lBuffer.Get(), "SetCapacity", {ArgLong(4), ArgLong(0), ArgLong(int32_t(GRAYSCALE_8))}),
                18, "Invalid size");
  // An empty queue, no waiting: the buffer's own failure and no array.
  VARIANT lArray{};
  const HRESULT lEmpty = Method(lBuffer.Get(), "LockForRead", {ArgLong(2)}, &lArray);
  EXPECT_TRUE(FAILED(lEmpty));
  EXPECT_FALSE(ErrorText().empty());
  EXPECT_EQ(lArray.vt, VT_EMPTY);
  EXPECT_EQ(Long(lBuffer.Get(), "ReadSize"), 0);
  // A raw file loaded is queued, read back as it was written.
  lBuffer = Create("QvCamComp.QvImageBuffer");
  ASSERT_EQ(Method(lBuffer.Get(), "Initialize", {ArgLong(4), ArgLong(2), ArgLong(int32_t(GRAYSCALE_8))}),
            S_OK);
  const std::string lRaw = mRoot.File("frame.raw");
  const std::string lBitmap = mRoot.File("frame.bmp");
  {
    std::ofstream lFile(lRaw, std::ios::binary);
    lFile.write("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  }
  ASSERT_EQ(Method(lBuffer.Get(), "Load", {ArgText(lRaw.c_str()), ArgLong(int32_t(GRAYSCALE_8)), ArgLong(0)}),
            S_OK)
      << ErrorText();
  ASSERT_EQ(Method(lBuffer.Get(), "Save",
                   {ArgText(lBitmap.c_str()), ArgLong(int32_t(GRAYSCALE_8)), ArgLong(0x101)}),
            S_OK)
      << ErrorText();
  std::ifstream lFile(lBitmap, std::ios::binary);
  const std::string lBytes((std::istreambuf_iterator<char>(lFile)), std::istreambuf_iterator<char>());
  ASSERT_GT(lBytes.size(), 8u);
  EXPECT_EQ(lBytes.substr(0, 2), "BM");
  EXPECT_NE(lBytes.find(std::string("\x05\x06\x07\x08", 4)), std::string::npos);
  ASSERT_EQ(Method(lBuffer.Get(), "Load", {ArgText(lRaw.c_str()), ArgLong(int32_t(GRAYSCALE_8)), ArgLong(0)}),
            S_OK);
  VARIANT lLoaded{};
  ASSERT_EQ(Method(lBuffer.Get(), "LockForRead", {ArgLong(1)}, &lLoaded), S_OK) << ErrorText();
  EXPECT_EQ(std::string(static_cast<char*>(lLoaded.parray->pvData), lLoaded.parray->rgsabound[0].cElements),
            std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  VariantClear(&lLoaded);
  VARIANT lNoName{};
  lNoName.vt = VT_BSTR;
  ExpectFailure(Method(lBuffer.Get(), "Save", {lNoName, ArgLong(0), ArgLong(0)}), 18, "Invalid file name");
  ExpectFailure(Method(lBuffer.Get(), "Load", {lNoName, ArgLong(0), ArgLong(0)}), 18, "Invalid file name");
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
    ASSERT_EQ(Method(lRegistry.Get(), "GetCameraID", {ArgLong(c.mModule), ArgLong(c.mSub)}, &v), S_OK);
    EXPECT_EQ(v.lVal, c.mId) << c.mModule << " " << c.mSub;
  }
  VARIANT lCount{};
  ASSERT_EQ(Method(lRegistry.Get(), "CountCameras", {ArgLong(0x7FFF0000)}, &lCount), S_OK);
  EXPECT_EQ(lCount.lVal, 0);
  VARIANT lNoName{};
  lNoName.vt = VT_BSTR;
  ExpectFailure(Method(lRegistry.Get(), "FindCameraByName", {lNoName}), 18, "Invalid camera name");
  ExpectFailure(Method(lRegistry.Get(), "FindNextCameraByName", {lNoName}), 18, "Invalid camera name");
  // A class nobody has: the library's code with its status name; Name then reports its own failure.
  const HRESULT lFind = Method(lRegistry.Get(), "FindCameraByName", {ArgText("No such camera")});
  ASSERT_TRUE(FAILED(lFind));
  char lText[256] = {}, lSource[128] = {}, lGuid[40] = {};
  QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid);
  EXPECT_EQ(std::string(lText).rfind("QV_RESULT_", 0), 0u) << lText;
  EXPECT_STREQ(lSource, "QvCamComp.QvCameraRegistry.1");
  EXPECT_STREQ(lGuid, "{AA4ABA03-F6F4-4BB2-80CA-C1BA17C567BB}");
  VARIANT lName{};
  EXPECT_TRUE(FAILED(Call(lRegistry.Get(), "Name", DISPATCH_PROPERTYGET, {}, &lName)));
  EXPECT_EQ(ErrorText().rfind("QV_RESULT_", 0), 0u);
  // Grabbers: none, one of another kind, and one that is not connected (no camera object comes back).
  VARIANT lCamera{};
  ExpectFailure(Method(lRegistry.Get(), "CreateCamera", {VARIANT{}}, &lCamera), 18, "Invalid grabber object");
  ComPtr<IDispatch> lChannel = Channel0();
  ExpectFailure(Method(lRegistry.Get(), "CreateCamera2", {ArgObject(lChannel.Get())}, &lCamera), 18,
                "Invalid object");
  ComPtr<IDispatch> lGrabber = Create("QvCamComp.QvGrabber");
  const HRESULT lCreate = Method(lRegistry.Get(), "CreateCamera", {ArgObject(lGrabber.Get())}, &lCamera);
  EXPECT_TRUE(FAILED(lCreate));
  EXPECT_EQ(ErrorText().rfind("QV_RESULT_", 0), 0u);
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
  ExpectFailure(Method(lCamera.Get(), "Initialize", {ArgObject(lGrabber.Get()), ArgObject(lGrabber.Get())}),
                28, "Object is not initialized");
  // On the empty object too, a null argument is named before the missing camera.
  {
    ComPtr<IDispatch> lSomeChannel = Channel0();
    const VARIANT lSome = ArgObject(lSomeChannel.Get());
    struct NullArgument {
      const char* mMember;
      uint16_t mKind;
      std::vector<VARIANT> mArgs;
      const char* mText;
    };
    const NullArgument kNullArguments[] = {
        {"Grab", DISPATCH_METHOD, {VARIANT{}, VARIANT{}, ArgLong(0)}, "Invalid channel"},
        {"Grab2", DISPATCH_METHOD, {lSome, VARIANT{}, ArgLong(0)}, "Invalid buffer"},
        {"StartGrabbing", DISPATCH_METHOD, {lSome, VARIANT{}}, "Invalid image buffer"},
        {"StopGrabbing", DISPATCH_METHOD, {VARIANT{}}, "Invalid channel"},
        {"IsStarted", DISPATCH_PROPERTYGET, {VARIANT{}}, "Invalid channel"},
        {"IsStopped2", DISPATCH_PROPERTYGET, {VARIANT{}}, "Invalid channel"},
        {"SaveToXML", DISPATCH_METHOD, {VARIANT{}}, "Invalid XML document"},
        {"LoadFromXML2", DISPATCH_METHOD, {VARIANT{}}, "Invalid XML document"},
    };
    for (const NullArgument& n : kNullArguments) {
      VARIANT lOut{};
      SCOPED_TRACE(n.mMember);
      ExpectFailure(Call(lCamera.Get(), n.mMember, n.mKind, n.mArgs, &lOut), 18, n.mText);
    }
    // With its arguments there, the missing camera answers.
    ExpectFailure(Method(lCamera.Get(), "StopGrabbing", {lSome}), 28, "Object is not initialized");
  }
  const uint32_t lToken = RegisterHandle(new QvCameraInterface(*lLibrary, QvCameraLimits()), nullptr);
  ASSERT_EQ(Method(lCamera.Get(), "SetPrivateHandle", {ArgLong(int32_t(lToken)), ArgLong(1)}), S_OK)
      << ErrorText();

  // Value puts narrowed by their width: a value that does not fit is refused; the index of a gain is
  // cut to 16 bits.
  const int32_t lSize = Long(lCamera.Get(), "SizeX");
  ExpectFailure(Put(lCamera.Get(), "SizeX", 65536 + lSize), 18, "Invalid value");
  EXPECT_EQ(Long(lCamera.Get(), "SizeX"), lSize);
  // The camera's own refusal of a value its limits do not allow, with its message.
  EXPECT_EQ(static_cast<uint32_t>(Put(lCamera.Get(), "ImageFlip", 1)), 18u | 0x80040000u);
  EXPECT_EQ(ErrorText(), "Value 1 does not fit in the range of 0-0 for property Image Flip");
  VARIANT lParameters{};
  ASSERT_EQ(Call(lCamera.Get(), "ParameterCount", DISPATCH_PROPERTYGET, {}, &lParameters), S_OK);
  EXPECT_GT(lParameters.lVal, 0);
  VARIANT lName{};
  ASSERT_EQ(Call(lCamera.Get(), "ParameterNameByIndex", DISPATCH_PROPERTYGET, {ArgLong(0)}, &lName), S_OK);
  EXPECT_EQ(BstrToUtf8(lName.bstrVal), "Size X");
  VariantClear(&lName);
  VARIANT lType{};
  EXPECT_EQ(Call(lCamera.Get(), "ParameterType", DISPATCH_PROPERTYGET, {ArgText("Size X")}, &lType), S_OK);
  VARIANT lTypeByIndex{};
  EXPECT_EQ(Call(lCamera.Get(), "ParameterTypeByIndex", DISPATCH_PROPERTYGET, {ArgLong(0)}, &lTypeByIndex),
            S_OK);
  EXPECT_EQ(lType.lVal, lTypeByIndex.lVal);
  EXPECT_EQ(static_cast<uint32_t>(Call(lCamera.Get(), "ParameterType", DISPATCH_PROPERTYGET,
                                       {ArgText("No such parameter")}, &lType)),
            25u | 0x80040000u);

  // An identifier no parameter has: 25, and the invalid type reported.
  VARIANT lNoType{};
  EXPECT_EQ(static_cast<uint32_t>(Call(lCamera.Get(), "ParameterTypeByIndex", DISPATCH_PROPERTYGET,
                                       {ArgLong(0xFFFE)}, &lNoType)),
            25u | 0x80040000u);
  // Parameters by name as VARIANTs: "Size X" read with its type's VARIANT; nothing for a name no
  // parameter has; the value forms that are not taken refused before anything is written.
  VARIANT lSizeX{};
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText("Size X")}, &lSizeX), S_OK)
      << ErrorText();
  EXPECT_TRUE(lSizeX.vt == VT_I4 || lSizeX.vt == VT_UI4) << lSizeX.vt;
  EXPECT_EQ(lSizeX.lVal, lSize);
  VARIANT lNothing{};
  EXPECT_EQ(static_cast<uint32_t>(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET,
                                       {ArgText("No such parameter")}, &lNothing)),
            25u | 0x80040000u);
  EXPECT_EQ(lNothing.vt, VT_EMPTY);
  VARIANT lDate{};
  lDate.vt = VT_DATE;
  lDate.date = 45000.5;
  // (Through dispatch a value by reference arrives as the value it refers to.)
  ExpectFailure(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT, {ArgText("Size X"), lDate}), 18,
                "Invalid value type");
  EXPECT_EQ(Long(lCamera.Get(), "SizeX"), lSize);
  // The grabber object it hands out borrows the camera's grabber: connected, as the grabber object is.
  VARIANT lItsGrabber{};
  ASSERT_EQ(Call(lCamera.Get(), "Grabber", DISPATCH_PROPERTYGET, {}, &lItsGrabber), S_OK) << ErrorText();
  EXPECT_EQ(Long(lItsGrabber.pdispVal, "IsConnected"), 1);
  VARIANT lItsHandle{};
  ASSERT_EQ(Method(lItsGrabber.pdispVal, "GetPrivateHandle", {}, &lItsHandle), S_OK);
  EXPECT_EQ(ResolveHandle<QvGrabber>(uint32_t(lItsHandle.lVal)), lLibrary);
  VariantClear(&lItsGrabber);
  // Its settings written into a document of the utilities component and read back from it.
  ComPtr<IDispatch> lDocument = Create("QvUtilsComp.QvXMLDocument");
  ASSERT_EQ(Method(lDocument.Get(), "Initialize", {ArgText(mRoot.File("camera.xml").c_str())}), S_OK);
  ASSERT_EQ(Method(lDocument.Get(), "CreateDocument", {ArgText("Camera")}), S_OK) << ErrorText();
  EXPECT_EQ(Method(lCamera.Get(), "SaveToXML", {ArgObject(lDocument.Get())}), S_OK) << ErrorText();
  // Loaded back, the camera (default limits: a width of 1) passes its grabber's refusal on, with its text.
  ExpectFailure(Method(lCamera.Get(), "LoadFromXML2", {ArgObject(lDocument.Get())}), 18,
                "Value must be a multiple of 4!");
  ExpectFailure(Method(lCamera.Get(), "SaveToXML", {VARIANT{}}), 18, "Invalid XML document");
  ExpectFailure(Method(lCamera.Get(), "LoadFromXML", {ArgObject(lGrabber.Get())}), 18,
                "Invalid XML document");

  // Grabbing through the camera's grabber: its own texts, the channel resolved before the buffer.
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  ExpectFailure(Method(lCamera.Get(), "Grab", {VARIANT{}, ArgObject(lBuffer.Get()), ArgLong(0)}), 18,
                "Invalid channel");
  ExpectFailure(
      Method(lCamera.Get(), "Grab", {ArgObject(lBuffer.Get()), ArgObject(lChannel.Get()), ArgLong(0)}), 18,
      "Invalid object");
  EXPECT_EQ(Long(lCamera.Get(), "IsStopped", {ArgObject(lChannel.Get())}), 1);
}

}  // namespace

namespace {

// The camera object that the registry's CreateCamera makes for a connected grabber object.
class CamCameras : public CamComp {
 protected:
  CamCameras() { RegisterCamTestCamera(); }
  ComPtr<IDispatch> Created(IDispatch* aGrabber, const char* aClass) {
    ComPtr<IDispatch> lRegistry = Create("QvCamComp.QvCameraRegistry");
    EXPECT_EQ(Method(lRegistry.Get(), "FindCameraByName", {ArgText(aClass)}), S_OK) << aClass;
    VARIANT lCamera{};
    EXPECT_EQ(Method(lRegistry.Get(), "CreateCamera", {ArgObject(aGrabber)}, &lCamera), S_OK) << ErrorText();
    return ComPtr<IDispatch>::Adopt(lCamera.vt == VT_DISPATCH ? lCamera.pdispVal : nullptr);
  }
  static HRESULT Ask(IDispatch* aObject, const IID& aIid) {
    ComPtr<IUnknown> lAnswer;
    return aObject->QueryInterface(aIid, lAnswer.ReceiveVoid());
  }
  static constexpr IID kIidCameraInterface = MakeGuid("{43F2BC8D-23E4-44F2-AAD4-8AA07A8F9C2A}");
  static constexpr IID kIidCameraLink = MakeGuid("{CD896F48-319F-4108-81E3-1E5A92B3931E}");
};

TEST_F(CamCameras, ACameraOfTheRegistryGrabsAndKeepsItsSettings) {
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lRegistry = Create("QvCamComp.QvCameraRegistry");
  VARIANT lCount{};
  ASSERT_EQ(Method(lRegistry.Get(), "CountCameras", {ArgLong(int32_t(QvCameraRegistry::GetCameraID(201, 3)))},
                   &lCount),
            S_OK);
  EXPECT_EQ(lCount.lVal, 1);
  ComPtr<IDispatch> lCamera = Created(lGrabber.Get(), kCamTestClass);
  ASSERT_TRUE(lCamera);
  EXPECT_EQ(Ask(lCamera.Get(), kIidCameraInterface), S_OK);
  EXPECT_EQ(Ask(lCamera.Get(), kIidCameraLink), E_NOINTERFACE);
  // The camera's limits leave the device's image as it is.
  EXPECT_EQ(Long(lCamera.Get(), "SizeX"), int32_t(kCamWidth));

  // Every repository type read as its VARIANT; the enumeration is not supported.
  struct Row {
    int mType;
    VARTYPE mVt;
    double mValue;
  };
  const Row kGets[] = {
      {.mType = 1, .mVt = VT_I4, .mValue = 1},    {.mType = 2, .mVt = VT_R8, .mValue = 2.5},
      {.mType = 3, .mVt = VT_BOOL, .mValue = 0},  {.mType = 5, .mVt = VT_UI1, .mValue = 5},
      {.mType = 6, .mVt = VT_I4, .mValue = 6},    {.mType = 7, .mVt = VT_I2, .mValue = 7},
      {.mType = 8, .mVt = VT_I4, .mValue = 8},    {.mType = 9, .mVt = VT_UI4, .mValue = 9},
      {.mType = 10, .mVt = VT_I4, .mValue = 10},  {.mType = 11, .mVt = VT_UINT, .mValue = 11},
      {.mType = 12, .mVt = VT_R4, .mValue = 1.5},
  };
  for (const Row& r : kGets) {
    const std::string lName = "Type " + std::to_string(r.mType);
    VARIANT v{};
    ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText(lName.c_str())}, &v), S_OK)
        << lName << ": " << ErrorText();
    EXPECT_EQ(v.vt, r.mVt) << lName;
    VARIANT lAsDouble{};
    ASSERT_EQ(VariantChangeType(&lAsDouble, &v, 0, VT_R8), S_OK) << lName;
    EXPECT_DOUBLE_EQ(lAsDouble.dblVal, r.mValue) << lName;
  }
  VARIANT lText{};
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText("Type 0")}, &lText), S_OK);
  ASSERT_EQ(lText.vt, VT_BSTR);
  EXPECT_EQ(BstrToUtf8(lText.bstrVal), "text");
  VariantClear(&lText);
  VARIANT lEnum{};
  ExpectFailure(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText("Type 4")}, &lEnum), 26,
                "The parameter type is not supported");
  EXPECT_EQ(lEnum.vt, VT_EMPTY);

  // Puts: every form taken lands in the integer parameter; the refused ones write nothing.
  auto lValue = [](VARTYPE aVt, int32_t aNumber) {
    VARIANT v{};
    VARIANT lNumber = ArgLong(aNumber);
    EXPECT_EQ(VariantChangeType(&v, &lNumber, 0, aVt), S_OK) << aVt;
    return v;
  };
  // Each form is written with the setter of its own type: a floating form goes to the floating
  // parameter, text to the text one, the integer forms to an integer one.
  struct PutRow {
    VARTYPE mVt;
    const char* mParameter;
  };
  const PutRow kPuts[] = {
      {.mVt = VT_I2, .mParameter = "Type 1"},   {.mVt = VT_I4, .mParameter = "Type 1"},
      {.mVt = VT_R4, .mParameter = "Type 2"},   {.mVt = VT_R8, .mParameter = "Type 2"},
      {.mVt = VT_BSTR, .mParameter = "Type 0"}, {.mVt = VT_I1, .mParameter = "Type 1"},
      {.mVt = VT_UI1, .mParameter = "Type 1"},  {.mVt = VT_UI2, .mParameter = "Type 1"},
      {.mVt = VT_UI4, .mParameter = "Type 1"},  {.mVt = VT_INT, .mParameter = "Type 1"},
      {.mVt = VT_UINT, .mParameter = "Type 1"},
  };
  int32_t lNumber = 1;
  for (const PutRow& p : kPuts) {
    ++lNumber;
    EXPECT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT,
                   {ArgText(p.mParameter), lValue(p.mVt, lNumber)}),
              S_OK)
        << p.mVt << ": " << ErrorText();
    VARIANT v{};
    ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText(p.mParameter)}, &v), S_OK);
    VARIANT lRead{};
    ASSERT_EQ(VariantChangeType(&lRead, &v, 0, VT_I4), S_OK) << p.mVt;
    EXPECT_EQ(lRead.lVal, lNumber) << p.mVt;
    VariantClear(&v);
  }
  VARIANT lDate{};
  lDate.vt = VT_DATE;
  lDate.date = 3;
  VARIANT lArray{};
  lArray.vt = VT_ARRAY | VT_UI1;
  lArray.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  for (const VARIANT& lRefused : {lDate, lArray}) {
    ExpectFailure(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT, {ArgText("Type 1"), lRefused}), 18,
                  "Invalid value type");
    VARIANT v{};
    ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText("Type 1")}, &v), S_OK);
    EXPECT_EQ(v.lVal, lNumber) << lRefused.vt;
  }
  VariantClear(&lArray);
  // A boolean: VARIANT true is -1, outside its range; 1 sets it.
  VARIANT lTrue{};
  lTrue.vt = VT_BOOL;
  lTrue.boolVal = VARIANT_TRUE;
  EXPECT_EQ(static_cast<uint32_t>(
                Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT, {ArgText("Type 3"), lTrue})),
            18u | 0x80040000u);
  EXPECT_NE(ErrorText().find("range"), std::string::npos) << ErrorText();
  EXPECT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT, {ArgText("Type 3"), ArgLong(1)}), S_OK)
      << ErrorText();
  VARIANT lBool{};
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText("Type 3")}, &lBool), S_OK);
  EXPECT_EQ(lBool.boolVal, VARIANT_TRUE);

  // The settings written into a document and read back.
  ComPtr<IDispatch> lDocument = Create("QvUtilsComp.QvXMLDocument");
  ASSERT_EQ(Method(lDocument.Get(), "Initialize", {ArgText(mRoot.File("camera.xml").c_str())}), S_OK);
  ASSERT_EQ(Method(lDocument.Get(), "CreateDocument", {ArgText("Camera")}), S_OK) << ErrorText();
  ASSERT_EQ(Method(lCamera.Get(), "SaveToXML", {ArgObject(lDocument.Get())}), S_OK) << ErrorText();
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYPUT, {ArgText("Type 1"), ArgLong(3)}), S_OK);
  ASSERT_EQ(Method(lCamera.Get(), "LoadFromXML2", {ArgObject(lDocument.Get())}), S_OK) << ErrorText();
  VARIANT lLoaded{};
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {ArgText("Type 1")}, &lLoaded), S_OK);
  EXPECT_EQ(lLoaded.lVal, lNumber);

  // Grabbing through the camera gives the device's frames.
  ComPtr<IDispatch> lChannel = Channel0();
  ComPtr<IDispatch> lBuffer = Buffer(lGrabber.Get());
  VARIANT lFrame{};
  ASSERT_NO_FATAL_FAILURE(GrabAndLock(lCamera.Get(), lChannel.Get(), lBuffer.Get(), &lFrame));
  const auto* lBytes = static_cast<const uint8_t*>(lFrame.parray->pvData);
  EXPECT_EQ(std::vector<uint8_t>(lBytes, lBytes + kCamWidth * kCamHeight), Sent(lBytes));
  VariantClear(&lFrame);
  EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK);
  ASSERT_EQ(Method(lCamera.Get(), "StartGrabbing2", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get())}),
            S_OK)
      << ErrorText();
  EXPECT_EQ(Long(lCamera.Get(), "IsStarted", {ArgObject(lChannel.Get())}), 1);
  EXPECT_EQ(Long(lCamera.Get(), "IsStopped2", {ArgObject(lChannel.Get())}), 0);
  int32_t lId = 0;
  ASSERT_TRUE(qvtest::Eventually([&] {
    return Method(lBuffer.Get(), "LockForRead2", {ArgLong(2), ArgOutLong(&lId)}, &lFrame) == S_OK;
  })) << ErrorText();
  lBytes = static_cast<const uint8_t*>(lFrame.parray->pvData);
  EXPECT_EQ(std::vector<uint8_t>(lBytes, lBytes + kCamWidth * kCamHeight), Sent(lBytes));
  VariantClear(&lFrame);
  EXPECT_EQ(Method(lCamera.Get(), "StopGrabbing", {ArgObject(lChannel.Get())}), S_OK) << ErrorText();
  EXPECT_EQ(Long(lCamera.Get(), "IsStopped", {ArgObject(lChannel.Get())}), 1);
  // A failure of the camera's grabber comes with the grabber's message, kept by the camera.
  ComPtr<IDispatch> lNoChannel = Create("QvComComp.QvChannel");
  ASSERT_EQ(Method(lNoChannel.Get(), "Initialize", {ArgLong(9), ArgText("")}), S_OK);
  const HRESULT lFailed =
      Method(lCamera.Get(), "Grab", {ArgObject(lNoChannel.Get()), ArgObject(lBuffer.Get()), ArgLong(0)});
  EXPECT_TRUE(FAILED(lFailed));
  const ErrorRecord lFailure = TakeError();
  EXPECT_FALSE(lFailure.mText.empty());
  EXPECT_EQ(lFailure.mSource, "QvCamComp.QvCameraInterface.1");
}

// A script lets its objects go in any order: a camera object, made by the registry or by a Camera Link
// object's Initialize, keeps the grabber object it was made on alive, so the grabber released first
// still serves the camera's grabs, and the camera's end stops its acquisition before the grabber goes.
TEST_F(CamCameras, ACameraKeepsItsGrabberWhenTheScriptLetsTheGrabberGoFirst) {
  for (const bool lByRegistry : {true, false}) {
    SCOPED_TRACE(lByRegistry ? "made by the registry" : "made by Initialize");
    ComPtr<IDispatch> lGrabber = Connected();
    ComPtr<IDispatch> lCamera;
    if (lByRegistry) {
      lCamera = Created(lGrabber.Get(), "Standard CameraLink Camera");
    } else {
      lCamera = Create("QvCamComp.QvCameraLink");
      ASSERT_EQ(Method(lCamera.Get(), "Initialize", {ArgObject(lGrabber.Get())}), S_OK) << ErrorText();
      ComPtr<IDispatch> lInterface;
      ASSERT_EQ(lCamera->QueryInterface(kIidCameraInterface, lInterface.ReceiveVoid()), S_OK);
      lCamera = lInterface;
    }
    ASSERT_TRUE(lCamera);
    ComPtr<IDispatch> lChannel = Channel0();
    ComPtr<IDispatch> lBuffer = Buffer(lCamera.Get());
    lGrabber = ComPtr<IDispatch>();
    VARIANT lArray{};
    GrabAndLock(lCamera.Get(), lChannel.Get(), lBuffer.Get(), &lArray);
    EXPECT_EQ(lArray.vt, VT_ARRAY | VT_UI1);
    VariantClear(&lArray);
    EXPECT_EQ(Method(lBuffer.Get(), "SignalReadEnd"), S_OK) << ErrorText();
    ASSERT_EQ(Method(lCamera.Get(), "StartGrabbing", {ArgObject(lChannel.Get()), ArgObject(lBuffer.Get())}),
              S_OK)
        << ErrorText();
    lCamera = ComPtr<IDispatch>();
    lBuffer = ComPtr<IDispatch>();
  }
}

TEST_F(CamCameras, CameraLinkObjects) {
  ComPtr<IDispatch> lGrabber = Connected();
  // From the registry: the camera interface of a Camera Link object, which answers both interfaces.
  ComPtr<IDispatch> lCamera = Created(lGrabber.Get(), "Standard CameraLink Camera");
  ASSERT_TRUE(lCamera);
  ComPtr<IDispatch> lLink;
  ASSERT_EQ(lCamera->QueryInterface(kIidCameraLink, lLink.ReceiveVoid()), S_OK);
  EXPECT_EQ(Ask(lLink.Get(), kIidCameraInterface), S_OK);
  EXPECT_GT(Long(lCamera.Get(), "SizeX"), 0);
  // Late binding on its dispatch reaches the camera-link members only.
  ComPtr<IDispatch> lLate;
  ASSERT_EQ(lLink->QueryInterface(IID_IDispatch, lLate.ReceiveVoid()), S_OK);
  for (const auto& [lName, lFound] : {std::pair{"SerialSelectFunction", true}, std::pair{"SizeX", false},
                                      std::pair{"DataValidEnabled", true}}) {
    BSTR lText = BstrFromUtf8(lName);
    DISPID lId = 0;
    EXPECT_EQ(lLate->GetIDsOfNames(GUID_NULL, &lText, 1, 0, &lId) == S_OK, lFound) << lName;
    SysFreeString(lText);
  }
  VARIANT lFunction{};
  const HRESULT lRead = Call(lLate.Get(), "SerialSelectFunction", DISPATCH_PROPERTYGET, {}, &lFunction);
  EXPECT_TRUE(lRead == S_OK || uint32_t(lRead) == (25u | 0x80040000u)) << std::hex << lRead << ErrorText();
  lLate = ComPtr<IDispatch>();
  lLink = ComPtr<IDispatch>();
  lCamera = ComPtr<IDispatch>();

  // Made by a script: empty until Initialize, which needs a grabber object.
  ComPtr<IDispatch> lMade = Create("QvCamComp.QvCameraLink");
  EXPECT_EQ(
      static_cast<uint32_t>(Call(lMade.Get(), "SerialSelectFunction", DISPATCH_PROPERTYGET, {}, &lFunction)),
      28u | 0x80040000u);
  const ErrorRecord lEmpty = TakeError();
  EXPECT_EQ(lEmpty.mText, "Object is not initialized");
  EXPECT_EQ(lEmpty.mSource, "QvCamComp.QvCameraLink.1");
  ExpectFailure(Method(lMade.Get(), "Initialize", {VARIANT{}}), 18, "Invalid grabber object");
  ComPtr<IDispatch> lChannel = Channel0();
  ExpectFailure(Method(lMade.Get(), "Initialize2", {ArgObject(lChannel.Get())}), 18, "Invalid object");
  ComPtr<IDispatch> lMembers;
  ASSERT_EQ(lMade->QueryInterface(kIidCameraInterface, lMembers.ReceiveVoid()), S_OK);
  // The camera members' Initialize changes nothing: 28 on an empty object, a null grabber first.
  ExpectFailure(Method(lMembers.Get(), "Initialize", {VARIANT{}, VARIANT{}}), 18, "Invalid rabber");
  // Reported under the camera-link interface, the camera members' failures too.
  EXPECT_EQ(static_cast<uint32_t>(
                Method(lMembers.Get(), "Initialize", {ArgObject(lGrabber.Get()), ArgObject(lGrabber.Get())})),
            28u | 0x80040000u);
  const ErrorRecord lMember = TakeError();
  EXPECT_EQ(lMember.mText, "Object is not initialized");
  EXPECT_EQ(lMember.mGuid, "{CD896F48-319F-4108-81E3-1E5A92B3931E}");
  ASSERT_EQ(Method(lMade.Get(), "Initialize", {ArgObject(lGrabber.Get())}), S_OK) << ErrorText();
  VARIANT lHandle{};
  ASSERT_EQ(Method(lMembers.Get(), "GetPrivateHandle", {}, &lHandle), S_OK);
  EXPECT_NE(dynamic_cast<QvCameraLink*>(ResolveHandle<QvCameraInterface>(uint32_t(lHandle.lVal))), nullptr);

  // Given a camera of another kind, its camera-link members refuse it.
  VARIANT lGrabberHandle{};
  ASSERT_EQ(Method(lGrabber.Get(), "GetPrivateHandle", {}, &lGrabberHandle), S_OK);
  QvGrabber* lLibrary = ResolveHandle<QvGrabber>(uint32_t(lGrabberHandle.lVal));
  ASSERT_NE(lLibrary, nullptr);
  const uint32_t lToken =
      RegisterHandle(static_cast<QvCameraInterface*>(new CamTestCamera(lLibrary)), nullptr);
  ASSERT_EQ(Method(lMembers.Get(), "SetPrivateHandle", {ArgLong(int32_t(lToken)), ArgLong(1)}), S_OK)
      << ErrorText();
  ExpectFailure(Call(lMade.Get(), "SerialSelectFunction", DISPATCH_PROPERTYGET, {}, &lFunction), 17,
                "Invalid object type");
  ExpectFailure(Put(lMade.Get(), "DataValidEnabled", 1), 17, "Invalid object type");
  EXPECT_EQ(Long(lMembers.Get(), "SizeX"), int32_t(kCamWidth));
}

// The camera library's dialogs, offscreen, closed by a script of the test once they show.
TEST_F(CamCameras, SelectCameraAndShowDialogRunTheLibrarysDialogs) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lCamera = Created(lGrabber.Get(), kCamTestClass);
  ASSERT_TRUE(lCamera);
  ComPtr<IDispatch> lRegistry = Create("QvCamComp.QvCameraRegistry");
  ASSERT_EQ(Method(lRegistry.Get(), "FindCameraByName", {ArgText(kCamTestClass)}), S_OK);
  // The dialogs' library is loaded from the build's binaries folder.
  qvtest::ScopedEnv lBuildRoot("ORVEXGIGE_ROOT", (std::string(QV_BINARIES_DIR) + "/..").c_str());
  bool lShown = false;
  auto lOnceShown = [&](std::function<void(QDialog&)> aScript) {
    lShown = false;
    QTimer::singleShot(0, [&, aScript] {
      auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (lDialog == nullptr) return;
      lShown = true;
      aScript(*lDialog);
      if (QApplication::activeModalWidget() == lDialog) {
        ADD_FAILURE() << "the dialog stayed open";
        lDialog->reject();
      }
    });
  };
  auto lButton = [](QDialog& aDialog, int aId) {
    return qobject_cast<QPushButton*>(qvp::ui::FindControl(&aDialog, aId));
  };

  // The selection opens on the cursor's class; OK moves the cursor to the choice, Cancel fails with
  // the library's code and leaves it.
  lOnceShown([&](QDialog& aDialog) {
    auto* lTree = aDialog.findChild<QTreeWidget*>();
    ASSERT_NE(lTree, nullptr);
    ASSERT_NE(lTree->currentItem(), nullptr);
    EXPECT_EQ(lTree->currentItem()->text(0).toStdString(), kCamTestClass);
    const auto lFound = lTree->findItems("Standard CameraLink Camera", Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(lFound.isEmpty());
    lTree->setCurrentItem(lFound.front());
    lButton(aDialog, qvp::ui::IDOK)->click();
  });
  EXPECT_EQ(Method(lRegistry.Get(), "SelectCamera", {ArgLong(0)}), S_OK) << ErrorText();
  EXPECT_TRUE(lShown);
  VARIANT lName{};
  ASSERT_EQ(Call(lRegistry.Get(), "Name", DISPATCH_PROPERTYGET, {}, &lName), S_OK);
  EXPECT_EQ(BstrToUtf8(lName.bstrVal), "Standard CameraLink Camera");
  VariantClear(&lName);
  lOnceShown([&](QDialog& aDialog) { lButton(aDialog, qvp::ui::IDCANCEL)->click(); });
  EXPECT_EQ(static_cast<uint32_t>(Method(lRegistry.Get(), "SelectCamera", {ArgLong(0)})), 25u | 0x80040000u);
  EXPECT_TRUE(lShown);
  ASSERT_EQ(Call(lRegistry.Get(), "Name", DISPATCH_PROPERTYGET, {}, &lName), S_OK);
  EXPECT_EQ(BstrToUtf8(lName.bstrVal), "Standard CameraLink Camera");
  VariantClear(&lName);

  // The camera's own dialog: cancelled, the library's "aborted" comes back; OK without a change
  // succeeds. The camera keeps its settings either way.
  const int32_t lSize = Long(lCamera.Get(), "SizeX");
  lOnceShown([&](QDialog& aDialog) { aDialog.reject(); });
  EXPECT_EQ(static_cast<uint32_t>(Method(lCamera.Get(), "ShowDialog")), 1u | 0x80040000u);
  EXPECT_TRUE(lShown);
  lOnceShown([&](QDialog& aDialog) {
    QPushButton* lOk = lButton(aDialog, qvp::ui::IDOK);
    ASSERT_NE(lOk, nullptr);
    lOk->click();
  });
  EXPECT_EQ(Method(lCamera.Get(), "ShowDialog"), S_OK) << ErrorText();
  EXPECT_TRUE(lShown);
  EXPECT_EQ(Long(lCamera.Get(), "SizeX"), lSize);
}

// The standard properties on a camera whose limits allow them: signed gains by tap, the flip.
TEST_F(CamCameras, PropertiesOfACameraWithRealLimits) {
  ComPtr<IDispatch> lGrabber = Connected();
  ComPtr<IDispatch> lCamera = Created(lGrabber.Get(), kCamTestClass);
  ASSERT_TRUE(lCamera);
  // A gain of tap 2 is parameter 66; the index keeps its low 16 bits; a negative gain reads back
  // widened with its sign.
  ASSERT_EQ(Call(lCamera.Get(), "Gain", DISPATCH_PROPERTYPUT, {ArgLong(2), ArgLong(-5)}), S_OK)
      << ErrorText();
  for (int32_t lIndex : {2, 65536 + 2})
    EXPECT_EQ(Long(lCamera.Get(), "Gain", {ArgLong(lIndex)}), -5) << lIndex;
  VARIANT lName{};
  ASSERT_EQ(Call(lCamera.Get(), "ParameterNameByIndex", DISPATCH_PROPERTYGET, {ArgLong(66)}, &lName), S_OK);
  VARIANT lByName{};
  ASSERT_EQ(Call(lCamera.Get(), "Parameter", DISPATCH_PROPERTYGET, {lName}, &lByName), S_OK) << ErrorText();
  VARIANT lGain{};
  ASSERT_EQ(VariantChangeType(&lGain, &lByName, 0, VT_I4), S_OK);
  EXPECT_EQ(lGain.lVal, -5);
  EXPECT_EQ(Long(lCamera.Get(), "Gain", {ArgLong(1)}), -100);  // another tap: its default, the lowest gain
  // A gain that is not 16 bits wide is refused before anything is written.
  ExpectFailure(Call(lCamera.Get(), "Gain", DISPATCH_PROPERTYPUT, {ArgLong(2), ArgLong(40000)}), 18,
                "Invalid value");
  EXPECT_EQ(Long(lCamera.Get(), "Gain", {ArgLong(2)}), -5);
  // The flip: -1 writes false, 1 true.
  struct Flip {
    int32_t mPut, mRead;
  };
  for (const Flip& f :
       {Flip{.mPut = 1, .mRead = 1}, Flip{.mPut = -1, .mRead = 0}, Flip{.mPut = 1, .mRead = 1}}) {
    EXPECT_EQ(Put(lCamera.Get(), "ImageFlip", f.mPut), S_OK) << ErrorText();
    EXPECT_EQ(Long(lCamera.Get(), "ImageFlip"), f.mRead) << f.mPut;
  }
  // The identity texts come as texts, empty for a camera that has none.
  for (const char* lText : {"Vendor", "CameraModel", "ProductID", "SerialNumber"}) {
    VARIANT v{};
    EXPECT_EQ(Call(lCamera.Get(), lText, DISPATCH_PROPERTYGET, {}, &v), S_OK) << lText;
    EXPECT_EQ(v.vt, VT_BSTR) << lText;
    VariantClear(&v);
  }
}

}  // namespace
