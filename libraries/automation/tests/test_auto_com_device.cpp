// QvComComp's device object through dispatch by name, against a simulated device on a loopback address:
// the connection through configuration objects, identity and settings, the configuration it lends, the
// object without its library object, and the checks of its arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <QvConfig.h>
#include <QvDevice.h>
#include <QvEnginePorts.h>
#include <QvSimulatedDevice.h>
#include <qvp/com/handles.h>
#include <qvp/profile.h>

#include "auto_comp_test.h"
#include "pseudo_terminal.h"
#include "QvComComp/com_comp.h"
#include "qv_wait.h"

namespace {

using namespace qvautotest;

class AutoComDevice : public AutoComponents {
 protected:
  // The simulated device of a test, on an address of its own (the tests run side by side).
  void Start(const char* aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mDeviceID = 2;
    lSettings.mIdentity.mModuleID = 0xFF;   // a module without extensions
    lSettings.mIdentity.mVersionMajor = 3;  // channel counts are read from version 3 on
    lSettings.mIdentity.mSubModuleID = 6;
    lSettings.mIdentity.mChannelCount = 2;
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(mSimulated->GetResult(), QV_RESULT_OK) << "the simulated device does not serve";
  }

  // A configuration whose entries reach the addresses given, in access mode 1 (mode 0 for an empty one,
  // which fails at once: no driver adapter here).
  ComPtr<IDispatch> ConfigFor(std::vector<const char*> aAddresses) {
    ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
    for (const char* lAddress : aAddresses) {
      ComPtr<IDispatch> lEntry = Create("QvComComp.QvDeviceConfig");
      EXPECT_EQ(Put(lEntry.Get(), "Address", {ArgText(lAddress[0] != '\0' ? lAddress : "[127.92.0.99]")}),
                S_OK);
      EXPECT_EQ(Put(lEntry.Get(), "AccessMode", {ArgLong(lAddress[0] != '\0' ? 1 : 0)}), S_OK);
      EXPECT_EQ(Put(lEntry.Get(), "PacketTimeOut", {ArgLong(500)}), S_OK);
      EXPECT_EQ(Put(lEntry.Get(), "RequestTimeOut", {ArgLong(5000)}), S_OK);
      EXPECT_EQ(Put(lEntry.Get(), "PacketSize", {ArgLong(1440)}), S_OK);
      EXPECT_EQ(Method(lConfig.Get(), "AddDevice", {ArgObject(lEntry.Get())}), S_OK);
    }
    return lConfig;
  }
  static int32_t CurrentEntry(IDispatch* aConfig) {
    const QvConfig* lConfig = ResolveHandle<QvConfig>(static_cast<uint32_t>(Handle(aConfig)));
    return lConfig != nullptr ? static_cast<int32_t>(lConfig->GetParameterInt(ENTRY_CURRENT_INDEX)) : -2;
  }

  std::unique_ptr<QvSimulatedDevice> mSimulated;
};

TEST_F(AutoComDevice, ConnectsThroughAConfigurationAndLendsItsOwn) {
  Start("127.92.0.1");
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  ComPtr<IDispatch> lConfig = ConfigFor({"", "[127.92.0.1]"});
  ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
  ComPtr<IDispatch> lEmpty = Create("QvComComp.QvConfig");
  ASSERT_EQ(Method(lEmpty.Get(), "SetPrivateHandle", {ArgLong(0), ArgLong(0)}), S_OK);
  for (const char* lConnect : {"Connect", "Connect2"}) {
    SCOPED_TRACE(lConnect);
    ExpectFailure(Method(lDevice.Get(), lConnect, {ArgObject(nullptr), ArgLong(0), ArgLong(0)}), 18,
                  "Invalid configuration list");
    ExpectFailure(Method(lDevice.Get(), lConnect, {ArgObject(lChannel.Get()), ArgLong(0), ArgLong(0)}), 18,
                  "Invalid object");
    ExpectFailure(Method(lDevice.Get(), lConnect, {ArgObject(lEmpty.Get()), ArgLong(0), ArgLong(0)}), 18,
                  "Invalid object state");
  }
  // A failed connection still leaves the entry asked for current.
  EXPECT_TRUE(FAILED(Method(lDevice.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(0)})));
  EXPECT_FALSE(TakeError().mText.empty());
  EXPECT_EQ(CurrentEntry(lConfig.Get()), 0);
  EXPECT_EQ(GetLong(lDevice.Get(), "IsConnected"), 0);

  ASSERT_EQ(Method(lDevice.Get(), "Connect2", {ArgObject(lConfig.Get()), ArgLong(1), ArgLong(0)}), S_OK)
      << TakeError().mText;
  EXPECT_EQ(CurrentEntry(lConfig.Get()), 1);
  EXPECT_EQ(GetLong(lDevice.Get(), "IsConnected"), 1);
  EXPECT_EQ(GetLong(lDevice.Get(), "IsStatusChanged"), 1);
  EXPECT_EQ(GetLong(lDevice.Get(), "IsStatusChanged"), 0) << "reading clears it";
  EXPECT_EQ(GetLong(lDevice.Get(), "IsMulticastSlave"), 0) << "a connected master";

  // The configuration it lends is the device's copy, current at the entry it connected with; it keeps
  // the device object alive.
  ComPtr<IDispatch> lLent = GetObject(lDevice.Get(), "Config");
  ASSERT_TRUE(lLent);
  EXPECT_TRUE(GetObject(lDevice.Get(), "Config2"));
  ASSERT_EQ(CurrentEntry(lLent.Get()), 1);
  ComPtr<IDispatch> lEntry = GetObject(lLent.Get(), "Item", {ArgLong(1)});
  EXPECT_EQ(GetText(lEntry.Get(), "Address"), "[127.92.0.1]");
  lDevice = ComPtr<IDispatch>();
  EXPECT_EQ(GetLong(lLent.Get(), "Count"), 2);
  EXPECT_EQ(GetText(lEntry.Get(), "Address"), "[127.92.0.1]");
}

TEST_F(AutoComDevice, IdentitySettingsAndADetachedObject) {
  Start("127.92.0.4");
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  ComPtr<IDispatch> lConfig = ConfigFor({"[127.92.0.4]"});
  ASSERT_EQ(Method(lDevice.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(0)}), S_OK)
      << TakeError().mText;
  int32_t lIds[3] = {-1, -1, -1};
  std::vector<VARIANT> lOuts;
  for (int32_t& lId : lIds) {
    VARIANT lOut{};
    lOut.vt = VT_I4 | VT_BYREF;
    lOut.plVal = &lId;
    lOuts.push_back(lOut);
  }
  ASSERT_EQ(Method(lDevice.Get(), "GetId", lOuts), S_OK);
  EXPECT_EQ(lIds[0], 2);
  EXPECT_EQ(lIds[1], 0xFF);
  EXPECT_EQ(lIds[2], 6);
  EXPECT_EQ(GetLong(lDevice.Get(), "ChannelCount"), 2);
  EXPECT_EQ(GetLong(lDevice.Get(), "PacketSize"), 1440);
  // The interface's own slots reach the same members, as another component calls them.
  ComPtr<qvauto::IQvDevice> lTyped;
  ASSERT_EQ(lDevice->QueryInterface(qvauto::IID_IQvDevice, lTyped.ReceiveVoid()), S_OK);
  int32_t lTypedIds[3] = {-1, -1, -1};
  EXPECT_EQ(lTyped->GetId(&lTypedIds[0], &lTypedIds[1], &lTypedIds[2]), S_OK);
  EXPECT_EQ(lTypedIds[2], 6);
  int32_t lChannels = -1;
  EXPECT_EQ(lTyped->get_ChannelCount(&lChannels), S_OK);
  EXPECT_EQ(lChannels, 2);
  EXPECT_EQ(lTyped->put_InterPacketDelay(70000), Code(0x80040012));

  const int32_t lPacketTimeOut = GetLong(lDevice.Get(), "PacketTimeOut");
  ASSERT_EQ(Put(lDevice.Get(), "RequestTimeOut", {ArgLong(4321)}), S_OK);
  EXPECT_EQ(GetLong(lDevice.Get(), "RequestTimeOut"), 4321);
  EXPECT_EQ(GetLong(lDevice.Get(), "PacketTimeOut"), lPacketTimeOut);
  // A packet size outside the parameter's range is refused with the device's message.
  VARIANT lValue{};
  EXPECT_TRUE(FAILED(Put(lDevice.Get(), "PacketSize", {ArgLong(70016)})));
  EXPECT_FALSE(TakeError().mText.empty());
  EXPECT_EQ(GetLong(lDevice.Get(), "PacketSize"), 1440);

  // A channel object's data link is flushed; an empty channel object is refused.
  ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
  ExpectFailure(Method(lDevice.Get(), "FlushData", {ArgObject(lChannel.Get())}), 18, "Invalid object state");
  ASSERT_EQ(Method(lChannel.Get(), "Initialize", {ArgLong(0), ArgText("Channel 0")}), S_OK);
  EXPECT_EQ(Method(lDevice.Get(), "FlushData2", {ArgObject(lChannel.Get())}), S_OK) << TakeError().mText;

  // The device has no extensions: their members report the helpers' failures.
  ExpectFailure(Method(lDevice.Get(), "SetGPIOFunction", {ArgLong(1), ArgLong(2), ArgLong(3), ArgLong(4)}),
                25, "Extension with specified ID does not exits!");
  ExpectFailure(Put(lDevice.Get(), "GPIOInterrupts", {ArgLong(1)}), 26, "Not supported");
  ExpectFailure(Call(lDevice.Get(), "GPIOInterrupts", DISPATCH_PROPERTYGET, {}, &lValue), 26,
                "Not supported");
  // Values that do not fit the library's argument are refused before anything is written.
  ExpectFailure(Method(lDevice.Get(), "SetPulseGenerator",
                       {ArgLong(0), ArgLong(70000), ArgLong(1), ArgLong(1), ArgLong(0), ArgLong(0)}),
                18, "Invalid delay");
  ExpectFailure(Method(lDevice.Get(), "SetDebouncing", {ArgLong(1), ArgLong(-1)}), 18,
                "Invalid debouncing value");

  // Without its library object only the four flags answer.
  ASSERT_EQ(Method(lDevice.Get(), "SetPrivateHandle", {ArgLong(0), ArgLong(0)}), S_OK);
  struct Flag {
    const char* mName;
    int32_t mValue;
  };
  const Flag kFlags[] = {{.mName = "FLAG_COMMAND_ONLY", .mValue = 0x1},
                         {.mName = "FLAG_SET_IP_ON_CONNECT", .mValue = 0x2},
                         {.mName = "FLAG_MULTICAST_NO_DATA", .mValue = 0x20},
                         {.mName = "FLAG_NO_DATA_LINK_CHECK_ON_ERROR", .mValue = 0x40}};
  for (const Flag& lFlag : kFlags)
    EXPECT_EQ(GetLong(lDevice.Get(), lFlag.mName), lFlag.mValue) << lFlag.mName;
  for (const char* lName : {"IsConnected", "PacketSize", "ChannelCount", "IsMulticastSlave", "Config"})
    ExpectFailure(Call(lDevice.Get(), lName, DISPATCH_PROPERTYGET, {}, &lValue), 28,
                  "Object is not initialized");
  ExpectFailure(Method(lDevice.Get(), "Disconnect"), 28, "Object is not initialized");
}

TEST_F(AutoComDevice, ArgumentsAreChecked) {
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  ExpectFailure(Method(lDevice.Get(), "ConfigPort", {ArgLong(1), ArgText(nullptr)}), 18, "Invalid config");
  ExpectFailure(Method(lDevice.Get(), "EnableSystemSerialPort", {ArgLong(1), ArgLong(1), ArgText(nullptr)}),
                18, "Invalid config");
  ExpectFailure(Method(lDevice.Get(), "SetGPIOLookUpTable", {ArgText(nullptr)}), 18, "Invalid program");
  ExpectFailure(Method(lDevice.Get(), "SendCommand", {ArgLong(1), ArgText(""), ArgLong(0)}), 18,
                "Invalid command");
  ExpectFailure(Method(lDevice.Get(), "FlushData", {ArgObject(nullptr)}), 18, "Invalid channel information");
  ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
  ExpectFailure(Method(lDevice.Get(), "FlushData2", {ArgObject(lConfig.Get())}), 18, "Invalid object");

  // Byte arrays: one dimension of bytes, at least aSize long; nothing is sent otherwise.
  SAFEARRAY* lBytes = SafeArrayCreateVector(VT_UI1, 0, 4);
  SAFEARRAYBOUND lBounds[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* lSquare = SafeArrayCreate(VT_UI1, 2, lBounds);
  auto lArray = [](SAFEARRAY*& aArray) {
    VARIANT lValue{};
    lValue.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    lValue.pparray = &aArray;
    return lValue;
  };
  ExpectFailure(Method(lDevice.Get(), "SendCommandBin", {ArgLong(1), lArray(lBytes), ArgLong(5), ArgLong(0)}),
                18, "Invalid size: larger than the array");
  ExpectFailure(
      Method(lDevice.Get(), "SendCommandBin", {ArgLong(1), lArray(lSquare), ArgLong(1), ArgLong(0)}), 18,
      "Invalid array: one dimension of bytes expected");
  int32_t lSize = 5;
  VARIANT lSizeRef{};
  lSizeRef.vt = VT_I4 | VT_BYREF;
  lSizeRef.plVal = &lSize;
  ExpectFailure(Method(lDevice.Get(), "ReceiveAnswerBin", {ArgLong(1), lArray(lBytes), lSizeRef, ArgLong(0)}),
                18, "Invalid size: larger than the array");
  EXPECT_EQ(lSize, 5);
  SafeArrayDestroy(lBytes);
  SafeArrayDestroy(lSquare);
}

}  // namespace

namespace {

// Serial port 0 of the simulated device loops back: what is sent comes back as its answer.
TEST_F(AutoComDevice, SerialPortCarriesTextsAndByteArrays) {
  Start("127.92.0.5");
  QvEnginePorts lPorts;
  ASSERT_EQ(lPorts.Connect(&mSimulated->GetEngine()), QV_RESULT_OK);
  mSimulated->GetEngine().WriteRegister(252, 0x80000142);  // two serial ports, the I2C port and the bus
  {
    ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
    ComPtr<IDispatch> lConfig = ConfigFor({"[127.92.0.5]"});
    ASSERT_EQ(Method(lDevice.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(0)}), S_OK)
        << TakeError().mText;
    ASSERT_EQ(Method(lDevice.Get(), "ConfigPort", {ArgLong(1), ArgText("8N1-9600")}), S_OK)
        << TakeError().mText;

    ASSERT_EQ(Method(lDevice.Get(), "SendCommand", {ArgLong(1), ArgText("AB\r"), ArgLong(0)}), S_OK)
        << TakeError().mText;
    EXPECT_TRUE(qvtest::Eventually([&] { return GetLongAt(lDevice.Get(), "AnswerQueueSize", 1) == 3; }))
        << "the looped-back bytes never arrived";
    VARIANT lText{};
    BSTR lAnswer = nullptr;
    lText.vt = VT_BSTR | VT_BYREF;
    lText.pbstrVal = &lAnswer;
    // No room for the answer is refused before anything is read: the three bytes stay queued.
    ExpectFailure(Method(lDevice.Get(), "ReceiveAnswer", {ArgLong(1), ArgLong(0), ArgLong(1000), lText}), 18,
                  "There is no room for the answer");
    EXPECT_EQ(GetLongAt(lDevice.Get(), "AnswerQueueSize", 1), 3);
    ASSERT_EQ(Method(lDevice.Get(), "ReceiveAnswer", {ArgLong(1), ArgLong(3), ArgLong(1000), lText}), S_OK)
        << TakeError().mText;
    EXPECT_EQ(BstrToUtf8(lAnswer), "AB\r");
    SysFreeString(lAnswer);

    // Bytes sent and the count received; the queue can be emptied.
    SAFEARRAY* lSent = SafeArrayCreateVector(VT_UI1, 0, 4);
    SAFEARRAY* lReceived = SafeArrayCreateVector(VT_UI1, 0, 8);
    const uint8_t kBytes[] = {0x00, 0x7F, 0x80, 0xFF};
    std::memcpy(lSent->pvData, kBytes, sizeof(kBytes));
    auto lArray = [](SAFEARRAY*& aArray) {
      VARIANT lValue{};
      lValue.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
      lValue.pparray = &aArray;
      return lValue;
    };
    ASSERT_EQ(Method(lDevice.Get(), "SendCommandBin", {ArgLong(1), lArray(lSent), ArgLong(4), ArgLong(0)}),
              S_OK)
        << TakeError().mText;
    EXPECT_TRUE(qvtest::Eventually([&] { return GetLongAt(lDevice.Get(), "AnswerQueueSize", 1) == 4; }));
    int32_t lSize = 0;
    VARIANT lSizeRef{};
    lSizeRef.vt = VT_I4 | VT_BYREF;
    lSizeRef.plVal = &lSize;
    ExpectFailure(
        Method(lDevice.Get(), "ReceiveAnswerBin", {ArgLong(1), lArray(lReceived), lSizeRef, ArgLong(1000)}),
        18, "There is no room for the answer");
    EXPECT_EQ(GetLongAt(lDevice.Get(), "AnswerQueueSize", 1), 4);
    lSize = 4;
    ASSERT_EQ(
        Method(lDevice.Get(), "ReceiveAnswerBin", {ArgLong(1), lArray(lReceived), lSizeRef, ArgLong(1000)}),
        S_OK)
        << TakeError().mText;
    EXPECT_EQ(lSize, 4);
    EXPECT_EQ(std::memcmp(lReceived->pvData, kBytes, sizeof(kBytes)), 0);
    ASSERT_EQ(Method(lDevice.Get(), "SendCommandBin", {ArgLong(1), lArray(lSent), ArgLong(2), ArgLong(0)}),
              S_OK);
    EXPECT_TRUE(qvtest::Eventually([&] { return GetLongAt(lDevice.Get(), "AnswerQueueSize", 1) == 2; }));
    ASSERT_EQ(Method(lDevice.Get(), "ResetAnswerQueue", {ArgLong(1)}), S_OK);
    EXPECT_EQ(GetLongAt(lDevice.Get(), "AnswerQueueSize", 1), 0);
    SafeArrayDestroy(lSent);
    SafeArrayDestroy(lReceived);

    // Bridged to a system serial port (a pseudo-terminal named COM3 in the settings): what the terminal
    // types goes out of the device port, comes back and reaches the terminal.
    qvtest::ScopedEnv lHome("XDG_CONFIG_HOME", mRoot.File("user").c_str());
    qvtest::PseudoTerminal lTerminal;
    ASSERT_TRUE(lTerminal.IsOpen());
    ASSERT_TRUE(qvp::Profile::User("Durnex Inc.", "Ostrel Communication Library")
                    .SetText("Serial Ports", "COM3", lTerminal.SlavePath()));
    VARIANT lSystemPort{};
    lSystemPort.vt = VT_UI2;
    lSystemPort.uiVal = 3;
    ASSERT_EQ(Method(lDevice.Get(), "EnableSystemSerialPort", {ArgLong(1), lSystemPort, ArgText("8N1-9600")}),
              S_OK)
        << TakeError().mText;
    EXPECT_EQ(GetLong(lDevice.Get(), "SystemSerialPortEnabled"), 1);
    ASSERT_TRUE(lTerminal.Type("bridge"));
    EXPECT_EQ(lTerminal.ReadUntil(6), "bridge");
    EXPECT_EQ(Method(lDevice.Get(), "DisableSystemSerialPort"), S_OK);
    EXPECT_EQ(GetLong(lDevice.Get(), "SystemSerialPortEnabled"), 0);
    EXPECT_EQ(Method(lDevice.Get(), "Disconnect"), S_OK);
  }
  lPorts.Disconnect();
}

}  // namespace

namespace {

// A device whose module announces every extension.
class AutoComDeviceExtensions : public AutoComDevice {
 protected:
  void SetUp() override {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = "127.92.0.2";
    lSettings.mIdentity.mModuleID = 3;
    lSettings.mIdentity.mVersionMajor = 3;
    lSettings.mIdentity.mVersionMinor = 50;
    lSettings.mRegisters = {{240, 0x80851114}, {344, 0x80000000}};
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(mSimulated->GetResult(), QV_RESULT_OK) << "the simulated device does not serve";
  }
  // A by-reference long for each of aValues.
  static std::vector<VARIANT> Refs(std::vector<int32_t>& aValues) {
    std::vector<VARIANT> lRefs;
    for (int32_t& lValue : aValues) {
      VARIANT lRef{};
      lRef.vt = VT_I4 | VT_BYREF;
      lRef.plVal = &lValue;
      lRefs.push_back(lRef);
    }
    return lRefs;
  }
};

TEST_F(AutoComDeviceExtensions, ShortFormsWriteZeroesAndFailuresCarryTheDevicesMessage) {
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  ComPtr<IDispatch> lConfig = ConfigFor({"[127.92.0.2]"});
  ASSERT_EQ(Method(lDevice.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(0)}), S_OK)
      << TakeError().mText;
  EXPECT_EQ(GetLong(lDevice.Get(), "SupportsGPIOFunctionSelect"), 1);
  EXPECT_EQ(GetLong(lDevice.Get(), "SupportsDebouncing"), 1);

  // Four GPIO functions: GPIO 4 to 7 and CC1 to CC4 are written as 0.
  std::vector<VARIANT> lAll(16, ArgLong(1));
  ASSERT_EQ(Method(lDevice.Get(), "SetGPIOFunction2", lAll), S_OK) << TakeError().mText;
  ASSERT_EQ(Method(lDevice.Get(), "SetGPIOFunction", {ArgLong(2), ArgLong(2), ArgLong(2), ArgLong(2)}), S_OK)
      << TakeError().mText;
  std::vector<int32_t> lFunctions(16, -1);
  ASSERT_EQ(Method(lDevice.Get(), "GetGPIOFunction2", Refs(lFunctions)), S_OK) << TakeError().mText;
  EXPECT_EQ(lFunctions, (std::vector<int32_t>{2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Two debouncing values: inputs 2 and 3 are written as 0.
  ASSERT_EQ(Method(lDevice.Get(), "SetDebouncingEx", {ArgLong(5), ArgLong(6), ArgLong(7), ArgLong(8)}), S_OK)
      << TakeError().mText;
  ASSERT_EQ(Method(lDevice.Get(), "SetDebouncing", {ArgLong(1), ArgLong(2)}), S_OK) << TakeError().mText;
  std::vector<int32_t> lInputs(4, -1);
  ASSERT_EQ(Method(lDevice.Get(), "GetDebouncingEx", Refs(lInputs)), S_OK) << TakeError().mText;
  EXPECT_EQ(lInputs, (std::vector<int32_t>{1, 2, 0, 0}));
  std::vector<int32_t> lTwo(2, -1);
  ASSERT_EQ(Method(lDevice.Get(), "GetDebouncing", Refs(lTwo)), S_OK);
  EXPECT_EQ(lTwo, (std::vector<int32_t>{1, 2}));

  // A read the device does not answer fails with the device's message.
  ASSERT_EQ(Put(lDevice.Get(), "AnswerTimeOut", {ArgLong(20)}), S_OK);
  ASSERT_EQ(Put(lDevice.Get(), "CommandRetryCount", {ArgLong(0)}), S_OK);
  mSimulated.reset();
  std::vector<int32_t> lBits(2, -1);
  const HRESULT lRead = Method(lDevice.Get(), "ReadGPIO", Refs(lBits));
  EXPECT_TRUE(FAILED(lRead));
  EXPECT_EQ(static_cast<uint32_t>(lRead) & 0xFFFF0000u, 0x80040000u);
  EXPECT_FALSE(TakeError().mText.empty());
}

}  // namespace

namespace {

// A slave receives a group's stream that another host controls: multicast sending (parameter 23 is 1)
// without being the master (24 false). The device here is the test's own, lent to the object.
TEST_F(AutoComDevice, MulticastSlaveIsTheMulticastEntryThatIsNoMaster) {
  struct Case {
    uint32_t mSendingMode;
    bool mMaster;
    int32_t mSlave;
  };
  const Case kCases[] = {{.mSendingMode = 0, .mMaster = true, .mSlave = 0},
                         {.mSendingMode = 1, .mMaster = true, .mSlave = 0},
                         {.mSendingMode = 1, .mMaster = false, .mSlave = 1},
                         {.mSendingMode = 2, .mMaster = false, .mSlave = 0}};
  // Connected as a slave of the group, without a data link: 1.
  Start("127.92.0.6");
  {
    ComPtr<IDispatch> lSlave = Create("QvComComp.QvDevice");
    ComPtr<IDispatch> lConfig = ConfigFor({"[127.92.0.6]"});
    ComPtr<IDispatch> lEntry = GetObject(lConfig.Get(), "Item", {ArgLong(0)});
    ASSERT_EQ(Put(lEntry.Get(), "MulticastAddress", {ArgText("[239.92.0.6]")}), S_OK);
    ASSERT_EQ(Method(lEntry.Get(), "SetMulticast", {ArgLong(1), ArgLong(0)}), S_OK);
    const int32_t lNoData = GetLong(lSlave.Get(), "FLAG_MULTICAST_NO_DATA");
    ASSERT_EQ(Method(lSlave.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(lNoData)}), S_OK)
        << TakeError().mText;
    EXPECT_EQ(GetLong(lSlave.Get(), "IsConnected"), 1);
    EXPECT_EQ(GetLong(lSlave.Get(), "IsMulticastSlave"), 1);
  }

  QvDevice lLibraryDevice;
  const auto lToken = RegisterHandle(&lLibraryDevice, nullptr);
  {
    ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
    ASSERT_EQ(Method(lDevice.Get(), "SetPrivateHandle", {ArgLong(static_cast<int32_t>(lToken)), ArgLong(0)}),
              S_OK);
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(std::to_string(lCase.mSendingMode) + (lCase.mMaster ? " master" : " no master"));
      ASSERT_EQ(lLibraryDevice.SetParameter(device_parameter::DATA_SENDING_MODE, lCase.mSendingMode),
                QV_RESULT_OK);
      ASSERT_EQ(lLibraryDevice.SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, lCase.mMaster),
                QV_RESULT_OK);
      EXPECT_EQ(GetLong(lDevice.Get(), "IsMulticastSlave"), lCase.mSlave);
      EXPECT_EQ(GetLong(lDevice.Get(), "IsConnected"), 0);
    }
  }
  ReleaseHandle(lToken);
}

}  // namespace
