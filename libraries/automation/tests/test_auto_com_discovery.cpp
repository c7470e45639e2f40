// QvComComp's discovery objects through dispatch by name: QvDeviceFinder, QvDeviceList and QvDeviceInfo.
// The search and the IP assignment run from a network namespace of the test's own, joined by a veth pair
// to a namespace where a simulated device answers (root only; elsewhere those tests skip):
//
//   finder's namespace                 device namespace
//   h1  10.91.1.1/24  ---------------  d1  10.91.1.2/24 (simulated device)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QvConfig.h>
#include <QvDevice.h>
#include <QvDeviceExtension.h>
#include <QvDeviceFinder.h>
#include <QvSimulatedDevice.h>
#include <qvp/com/handles.h>
#include <qvp/ui/application.h>
#include <qvp/ui/controls.h>

#include "auto_comp_test.h"
#include "net_lab.h"
#include "qv_wait.h"

namespace {

using namespace qvautotest;
using FoundDevice = QvDeviceFinder::DeviceEntry;

// Octets of h1's address. As an adapter ID the library writes them with colons,
// "02:91:00:00:01:01", while a device's MAC address is written with dashes, so d1 below reads
// "02-91-00-00-01-02". The tests rely on both spellings.
const uint8_t kAutoHostMAC[6] = {0x02, 0x91, 0, 0, 1, 1};
const uint8_t kAutoDeviceMAC[6] = {0x02, 0x91, 0, 0, 1, 2};

// A found device as the search records it.
FoundDevice SampleFoundDevice(const char* aMulticastAddress) {
  // The values differ from one another where they can, so that a getter reading the wrong field
  // shows up. MODE_UDP is the access mode that the objects report as 1.
  FoundDevice lEntry;
  lEntry.mMode = QvDeviceFinder::MODE_UDP;
  lEntry.mAdapterID = QvAdapterID(0x02, 0x91, 0, 0, 0, 1);
  lEntry.mIPAddress = "[10.91.0.5]";
  lEntry.mMACAddress = "02-91-00-00-00-05";
  lEntry.mDeviceID = 1;
  lEntry.mModuleID = 0x42;
  lEntry.mSubModuleID = 3;
  lEntry.mVendorID = 7;
  lEntry.mVersionMajor = 3;
  lEntry.mVersionMinor = 4;
  // An empty text stands for a device that sends to no group;
  // ItemsAreCopiesAndBecomeConfigurations builds both kinds.
  lEntry.mMulticastAddress = aMulticastAddress;
  lEntry.mName = "Sample";
  return lEntry;
}

// An out-parameter for an object: a variable by reference, as a script passes it.
struct ObjectOut {
  // Zeroed, so the type starts as VT_EMPTY and Empty() holds until a call stores an object here.
  VARIANT mValue{};
  VARIANT Arg() {
    VARIANT lOut{};
    // The argument only points at mValue, so this ObjectOut must outlive the call it is passed to.
    lOut.vt = VT_VARIANT | VT_BYREF;
    lOut.pvarVal = &mValue;
    return lOut;
  }
  // Two outcomes count as empty: a value that is no object at all, and an object type holding a
  // null pointer. The type is tested first because punkVal means something only for the object
  // types.
  bool Empty() const {
    return (mValue.vt != VT_UNKNOWN && mValue.vt != VT_DISPATCH) || mValue.punkVal == nullptr;
  }
  // Gives up the reference that a call may have stored in mValue.
  ~ObjectOut() { VariantClear(&mValue); }
};

class AutoComDiscovery : public AutoComponents {
 protected:
  // mRoot comes from the base class and is therefore constructed before mNames uses it.
  // XDG_CONFIG_HOME then names a folder below the test's root, apart from the configuration of the
  // user who runs the tests.
  AutoComDiscovery() : mNames("XDG_CONFIG_HOME", mRoot.File("user").c_str()) {}

  // The library list behind a list object, to lay entries into it.
  static QvDeviceFinder::DeviceList& LibraryList(IDispatch* aList) {
    // The object's handle leads to the library's own list, so entries pushed here are what Count
    // and Item see, with no search needed. The reference is into the object behind aList and must
    // not be used once that object is gone.
    auto* lList = ResolveHandle<QvDeviceFinder::DeviceList>(static_cast<uint32_t>(Handle(aList)));
    EXPECT_NE(lList, nullptr);
    return *lList;
  }
  // A device information object given a copy of aEntry.
  ComPtr<IDispatch> InfoOf(const FoundDevice& aEntry) {
    ComPtr<IDispatch> lInfo = Create("QvComComp.QvDeviceInfo");
    // The entry is lent through a handle only for the length of Initialize, the same way a script
    // would pass one as a number. The handle is released right after, and callers pass
    // temporaries, so the object has to hold its own copy by the time Initialize returns. The
    // const_cast only satisfies RegisterHandle's parameter type.
    const auto lToken = RegisterHandle(const_cast<FoundDevice*>(&aEntry), nullptr);
    EXPECT_EQ(Method(lInfo.Get(), "Initialize", {ArgLong(static_cast<int32_t>(lToken))}), S_OK);
    ReleaseHandle(lToken);
    return lInfo;
  }

  qvtest::ScopedEnv mNames;
};

// Failures that need neither network nor device: getters on an information object without an
// entry, bad handles, bad indexes, and missing or mistyped arguments. The code and the text are
// both checked, since code 18 is shared by many causes and only the text tells them apart.
TEST_F(AutoComDiscovery, EmptyObjectsAndArgumentFailures) {
  ComPtr<IDispatch> lInfo = Create("QvComComp.QvDeviceInfo");
  EXPECT_EQ(Handle(lInfo.Get()), 0);
  VARIANT lValue{};
  // An information object without an entry has handle 0, and a read of these properties has to
  // fail rather than return a zero or an empty text that could pass for a real value.
  for (const char* lName :
       {"AccessMode", "AddressIP", "AddressMAC", "DeviceID", "ModuleID", "SoftVerMaj", "SoftVerMin", "SubID",
        "AdapterID", "Config", "MulticastAddress", "Config2", "VendorID"}) {
    SCOPED_TRACE(lName);
    ExpectFailure(Call(lInfo.Get(), lName, DISPATCH_PROPERTYGET, {}, &lValue), 28,
                  "Object is not initialized");
  }
  ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
  // Three kinds of bad handle: zero, a number that stands for no object here, and the handle of a
  // channel object. The last one shows that Initialize checks the type behind a handle and not
  // just that it exists.
  for (int32_t lBad : {0, 0x7FFFFFF0, Handle(lChannel.Get())})
    ExpectFailure(Method(lInfo.Get(), "Initialize", {ArgLong(lBad)}), 18, "Invalid object state");

  ComPtr<IDispatch> lList = Create("QvComComp.QvDeviceList");
  EXPECT_EQ(GetLong(lList.Get(), "Count"), 0);
  // Indexes start at 0, so on an empty list 0 is already one past the end, and -1 is below the
  // range.
  for (int32_t lBad : {-1, 0}) {
    // Starts as success, so the check below passes only if GetObject really reports the failure.
    HRESULT lResult = S_OK;
    EXPECT_FALSE(GetObject(lList.Get(), "Item", {ArgLong(lBad)}, &lResult));
    ExpectFailure(lResult, 18, "Invalid index");
  }

  ComPtr<IDispatch> lFinder = Create("QvComComp.QvDeviceFinder");
  // A null list and an object of another type are told apart by their texts, and both forms of the
  // search must answer alike.
  for (const char* lFind : {"Find", "Find2"}) {
    ExpectFailure(Method(lFinder.Get(), lFind, {ArgLong(1), ArgObject(nullptr), ArgLong(10), ArgLong(1)}), 18,
                  "Invalid output list");
    ExpectFailure(
        Method(lFinder.Get(), lFind, {ArgLong(1), ArgObject(lChannel.Get()), ArgLong(10), ArgLong(1)}), 18,
        "Invalid object");
  }
  // In each case exactly one text is null and the others are well formed, so the expected message
  // does not depend on the order in which the arguments are checked.
  struct TextCase {
    const char* mMember;
    std::vector<const char*> mTexts;
    const char* mText;
  };
  const TextCase kTexts[] = {
      {.mMember = "SetIP",
       .mTexts = {"02:91:00:00:00:01", nullptr, "[10.91.0.9]"},
       .mText = "Invalid MAC address"},
      {.mMember = "SetIP",
       .mTexts = {"02:91:00:00:00:01", "02-91-00-00-00-05", nullptr},
       .mText = "Invalid IP address"},
      {.mMember = "SetIP",
       .mTexts = {nullptr, "02-91-00-00-00-05", "[10.91.0.9]"},
       .mText = "Invalid Adapter ID"},
      {.mMember = "SetName", .mTexts = {nullptr, "Name"}, .mText = "Invalid MAC address"},
      {.mMember = "SetName", .mTexts = {"02-91-00-00-00-05", nullptr}, .mText = "Invalid name"},
      {.mMember = "GetName", .mTexts = {nullptr, "Name"}, .mText = "Invalid MAC address"},
      {.mMember = "GetName", .mTexts = {"02-91-00-00-00-05", nullptr}, .mText = "Invalid name"},
  };
  for (const TextCase& lCase : kTexts) {
    SCOPED_TRACE(std::string(lCase.mMember) + " " + lCase.mText);
    std::vector<VARIANT> lArgs;
    // SetIP takes the access mode as a number ahead of its texts; SetName and GetName start
    // directly with the MAC address.
    if (std::string(lCase.mMember) == "SetIP") lArgs.push_back(ArgLong(1));
    for (const char* lText : lCase.mTexts) lArgs.push_back(ArgText(lText));
    ExpectFailure(Method(lFinder.Get(), lCase.mMember, lArgs), 18, lCase.mText);
  }
}

// Names given with SetName are those the library's finder reads back; GetName reads without handing
// the name out.
TEST_F(AutoComDiscovery, NamesSetAreReadBackByTheFinder) {
  ComPtr<IDispatch> lFinder = Create("QvComComp.QvDeviceFinder");
  ASSERT_EQ(Method(lFinder.Get(), "SetName", {ArgText("02-91-00-00-00-09"), ArgText("Bench")}), S_OK);
  // A second, separate finder does the reading, so the name has to travel through storage that
  // both share and not through a member of the object that set it.
  QvDeviceFinder lLibraryFinder;
  QvString lName;
  ASSERT_EQ(lLibraryFinder.GetName("02-91-00-00-00-09", lName), QV_RESULT_OK);
  EXPECT_STREQ(lName.c_str(), "Bench");
  // The name argument is passed by value here, so nothing can come back through it; only the
  // result is checked.
  ASSERT_EQ(Method(lFinder.Get(), "GetName", {ArgText("02-91-00-00-00-09"), ArgText("")}), S_OK);
}

// Two items of one index are equal copies with handles of their own; a list's later change does not
// reach them. Their configuration is one entry, a slave of the group when the device sends to one.
TEST_F(AutoComDiscovery, ItemsAreCopiesAndBecomeConfigurations) {
  ComPtr<IDispatch> lList = Create("QvComComp.QvDeviceList");
  // The first entry has no group and the second has one. The items below are taken from index 1,
  // so the group address read back also proves that the right entry was picked.
  LibraryList(lList.Get()).push_back(SampleFoundDevice(""));
  LibraryList(lList.Get()).push_back(SampleFoundDevice("[224.64.1.5]"));
  EXPECT_EQ(GetLong(lList.Get(), "Count"), 2);
  HRESULT lResult = S_OK;
  // With two entries the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_FALSE(GetObject(lList.Get(), "Item", {ArgLong(2)}, &lResult));
  ExpectFailure(lResult, 18, "Invalid index");

  ComPtr<IDispatch> lOne = GetObject(lList.Get(), "Item", {ArgLong(1)});
  ComPtr<IDispatch> lTwo = GetObject(lList.Get(), "Item2", {ArgLong(1)});
  ASSERT_TRUE(lOne && lTwo);
  EXPECT_NE(Handle(lOne.Get()), Handle(lTwo.Get()));
  EXPECT_NE(Handle(lOne.Get()), 0);
  // Clearing comes before the properties are read: items that merely referred to the list's
  // entries would have nothing left to read, whereas copies still give the sample's values.
  ASSERT_EQ(Method(lList.Get(), "Clear"), S_OK);
  EXPECT_EQ(GetLong(lList.Get(), "Count"), 0);
  struct Field {
    const char* mName;
    int32_t mValue;
  };
  const Field kNumbers[] = {{.mName = "AccessMode", .mValue = 1},  {.mName = "DeviceID", .mValue = 1},
                            {.mName = "ModuleID", .mValue = 0x42}, {.mName = "SubID", .mValue = 3},
                            {.mName = "VendorID", .mValue = 7},    {.mName = "SoftVerMaj", .mValue = 3},
                            {.mName = "SoftVerMin", .mValue = 4}};
  for (IDispatch* lInfo : {lOne.Get(), lTwo.Get()}) {
    for (const Field& lField : kNumbers)
      EXPECT_EQ(GetLong(lInfo, lField.mName), lField.mValue) << lField.mName;
    EXPECT_EQ(GetText(lInfo, "AddressIP"), "[10.91.0.5]");
    EXPECT_EQ(GetText(lInfo, "AddressMAC"), "02-91-00-00-00-05");
    // The adapter was built from six numbers, 0x02, 0x91, 0, 0, 0 and 1, and reads back as text
    // with colons; the MAC address above keeps the dashes it was stored with.
    EXPECT_EQ(GetText(lInfo, "AdapterID"), "02:91:00:00:00:01");
    EXPECT_EQ(GetText(lInfo, "MulticastAddress"), "[224.64.1.5]");
  }

  struct ConfigCase {
    const char* mMulticastAddress;
    int32_t mEnabled;
    int32_t mMaster;
  };
  const ConfigCase kConfigs[] = {{.mMulticastAddress = "", .mEnabled = 0, .mMaster = 1},
                                 {.mMulticastAddress = "[224.64.1.5]", .mEnabled = 1, .mMaster = 0}};
  for (const ConfigCase& lCase : kConfigs) {
    SCOPED_TRACE(lCase.mMulticastAddress);
    ComPtr<IDispatch> lInfo = InfoOf(SampleFoundDevice(lCase.mMulticastAddress));
    ComPtr<IDispatch> lConfig = GetObject(lInfo.Get(), "Config");
    ASSERT_TRUE(lConfig);
    ASSERT_EQ(GetLong(lConfig.Get(), "Count"), 1);
    ComPtr<IDispatch> lEntry = GetObject(lConfig.Get(), "Item", {ArgLong(0)});
    EXPECT_EQ(GetLong(lEntry.Get(), "AccessMode"), 1);
    EXPECT_EQ(GetText(lEntry.Get(), "Address"), "[10.91.0.5]");
    EXPECT_EQ(GetText(lEntry.Get(), "AdapterID"), "02:91:00:00:00:01");
    EXPECT_EQ(GetText(lEntry.Get(), "MulticastAddress"), lCase.mMulticastAddress);
    EXPECT_EQ(GetLong(lEntry.Get(), "MulticastEnabled"), lCase.mEnabled);
    EXPECT_EQ(GetLong(lEntry.Get(), "MulticastMaster"), lCase.mMaster);
    // The other settings are those of a new entry.
    EXPECT_EQ(GetLong(lEntry.Get(), "RequestTimeOut"), 5000);
    EXPECT_TRUE(GetObject(lInfo.Get(), "Config2"));
  }
}

// Searches from the finder's namespace, where the simulated device answers on the other end of h1.
class AutoComDiscoveryNetwork : public AutoComDiscovery {
 protected:
  // Builds the link, then the device, in an order that matters: both ends must be configured
  // before either wait can succeed, and the device starts only on a running interface. A skip or a
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    for (qvtest::NetNamespace* lNamespace : {&mHost, &mDevices})
      if (!lNamespace->Valid()) GTEST_SKIP() << "needs root: " << lNamespace->Error();
    std::string lError;
    mHost.Run([&] {
      // Assertion macros would leave only the lambda, so errors are carried out in lError and
      // judged after Run. An empty text means success.
      lError = qvtest::AddVethPair("h1", kAutoHostMAC, "d1", kAutoDeviceMAC, mDevices);
      if (!lError.empty()) {
        lError = "cannot make veth pairs: " + lError;
        return;
      }
      lError = qvtest::ConfigureInterface("h1", "10.91.1.1", "255.255.255.0", true);
    });
    // Only failing to make the pair counts as an unsuitable machine and skips. The prefix marks
    // that case; an error from ConfigureInterface lacks it and fails the test at the next line.
    if (lError.rfind("cannot make veth pairs", 0) == 0) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
    mDevices.Run([&] {
      lError = qvtest::ConfigureInterface("d1", "10.91.1.2", "255.255.255.0", true);
      if (lError.empty()) lError = qvtest::WaitUntilRunning("d1");
    });
    ASSERT_EQ("", lError);
    // A veth end has a carrier only while its peer is up, so h1 is waited for after d1 has been
    // configured and not directly after its own setup.
    mHost.Run([&] { lError = qvtest::WaitUntilRunning("h1"); });
    ASSERT_EQ("", lError);
    QvSimulatedDevice::Settings lSettings;
    lSettings.mInterface = "d1";
    lSettings.mIdentity.mDeviceID = 1;
    lSettings.mIdentity.mModuleID = 0x42;
    lSettings.mIdentity.mSubModuleID = 3;
    lSettings.mIdentity.mVendorID = 30;  // a vendor whose devices the library connects
    lSettings.mIdentity.mVersionMajor = 3;
    lSettings.mIdentity.mVersionMinor = 4;
    // Port 68 is the BOOTP client port, on which SetIPSendsTheReplyWithoutMaskOrGateway catches
    // the reply.
    lSettings.mExtraPorts = {68};
    // Replaces only the module and the minor version, giving module 3 and version 3.50, and
    // preloads registers. WriteGPIOBroadcastCarriesTheBroadcastFlag asserts that the GPIO
    // extension is present as a result.
    if (mWithExtensions) {
      // A module that announces every extension.
      lSettings.mIdentity.mModuleID = 3;
      lSettings.mIdentity.mVersionMinor = 50;
      lSettings.mRegisters = {{240, 0x80851114}, {344, 0x80000000}};
    }
    // Sockets belong to the network namespace they are opened in, so the device is created inside
    // mDevices and not merely used there.
    mDevices.Run([&] { mDevice = std::make_unique<QvSimulatedDevice>(lSettings); });
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
  }

  // Read by SetUp, so a derived fixture has to set it in its constructor; later is too late.
  bool mWithExtensions = false;
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevices;
  // Declared after the namespaces, so the device is destroyed before them.
  std::unique_ptr<QvSimulatedDevice> mDevice;
};

// Broadcast writes leave the computer's adapter: the device answers on the other end of h1.
class AutoComBroadcastNetwork : public AutoComDiscoveryNetwork {
 protected:
  AutoComBroadcastNetwork() { mWithExtensions = true; }
};

// The broadcast form of the GPIO write hands the extension its broadcast flag; the plain form clears it.
TEST_F(AutoComBroadcastNetwork, WriteGPIOBroadcastCarriesTheBroadcastFlag) {
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
  ComPtr<IDispatch> lEntry = Create("QvComComp.QvDeviceConfig");
  ASSERT_EQ(Put(lEntry.Get(), "Address", {ArgText("[10.91.1.2]")}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "AccessMode", {ArgLong(1)}), S_OK);
  // The adapter is h1, written from kAutoHostMAC, because the connection leaves from the host's
  // end of the pair.
  ASSERT_EQ(Put(lEntry.Get(), "AdapterID", {ArgText("02:91:00:00:01:01")}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "PacketSize", {ArgLong(1440)}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "PacketTimeOut", {ArgLong(500)}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "RequestTimeOut", {ArgLong(5000)}), S_OK);
  ASSERT_EQ(Method(lConfig.Get(), "AddDevice", {ArgObject(lEntry.Get())}), S_OK);
  mHost.Run([&] {
    ASSERT_EQ(Method(lDevice.Get(), "Connect", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(0)}), S_OK)
        << TakeError().mText;
    // The flag cannot be read through dispatch in this test, so the library device behind the
    // object is resolved and its extension asked directly.
    QvDevice* lLibraryDevice = ResolveHandle<QvDevice>(static_cast<uint32_t>(Handle(lDevice.Get())));
    ASSERT_NE(lLibraryDevice, nullptr);
    ASSERT_TRUE(lLibraryDevice->HasExtension(QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS));
    // The broadcast form goes first on purpose: the plain form then meets a flag that is set and
    // has to clear it. In the other order a plain write that never touched the flag would pass
    // too.
    for (const char* lWrite : {"WriteGPIOBroadcast", "WriteGPIO"}) {
      SCOPED_TRACE(lWrite);
      EXPECT_EQ(Method(lDevice.Get(), lWrite, {ArgLong(1), ArgLong(2)}), S_OK) << TakeError().mText;
      // Preset to the opposite of what is expected, false for the broadcast form and true for the
      // plain one, so the comparison holds only if GetParameter really writes the value.
      bool lBroadcast = !(std::string(lWrite) == "WriteGPIOBroadcast");
      ASSERT_EQ(lLibraryDevice->GetExtension(QV_DEVICE_EXTENSION_GPIO_CONTROL_BITS)
                    ->GetParameter(gpio_control_bits_parameter::BROADCAST, lBroadcast),
                QV_RESULT_OK);
      EXPECT_EQ(lBroadcast, std::string(lWrite) == "WriteGPIOBroadcast");
    }
    Method(lDevice.Get(), "Disconnect");
  });
}

// Follows one device from the search to a connection: the search fills a list, an item shows the
// simulated identity, and the item's configuration is used by a library device and then by a
// device object without any setting being changed.
TEST_F(AutoComDiscoveryNetwork, FoundDeviceReadsItsIdentityAndItsConfigurationConnects) {
  ComPtr<IDispatch> lFinder = Create("QvComComp.QvDeviceFinder");
  ComPtr<IDispatch> lList = Create("QvComComp.QvDeviceList");
  // Starts as a failure, so the result can only be S_OK if the search itself returned it.
  HRESULT lFound = E_FAIL;
  mHost.Run([&] {
    lFound = Method(lFinder.Get(), "Find", {ArgLong(1), ArgObject(lList.Get()), ArgLong(500), ArgLong(1)});
  });
  ASSERT_EQ(lFound, S_OK);
  ASSERT_EQ(GetLong(lList.Get(), "Count"), 1);
  ComPtr<IDispatch> lInfo = GetObject(lList.Get(), "Item", {ArgLong(0)});
  ASSERT_TRUE(lInfo);
  struct Field {
    const char* mName;
    int32_t mValue;
  };
  const Field kIdentity[] = {{.mName = "AccessMode", .mValue = 1},  {.mName = "DeviceID", .mValue = 1},
                             {.mName = "ModuleID", .mValue = 0x42}, {.mName = "SubID", .mValue = 3},
                             {.mName = "VendorID", .mValue = 30},   {.mName = "SoftVerMaj", .mValue = 3},
                             {.mName = "SoftVerMin", .mValue = 4}};
  for (const Field& lField : kIdentity)
    EXPECT_EQ(GetLong(lInfo.Get(), lField.mName), lField.mValue) << lField.mName;
  EXPECT_EQ(GetText(lInfo.Get(), "AddressIP"), "[10.91.1.2]");
  // A found entry names both ends of the pair: the MAC address is d1's and the adapter is h1's,
  // the interface the answer came in by.
  EXPECT_EQ(GetText(lInfo.Get(), "AddressMAC"), "02-91-00-00-01-02");
  EXPECT_EQ(GetText(lInfo.Get(), "AdapterID"), "02:91:00:00:01:01");
  EXPECT_EQ(GetText(lInfo.Get(), "MulticastAddress"), "");

  // Its configuration holds one entry, which a device connects with as it is.
  ComPtr<IDispatch> lConfig = GetObject(lInfo.Get(), "Config2");
  ASSERT_TRUE(lConfig);
  ASSERT_EQ(GetLong(lConfig.Get(), "Count"), 1);
  // Resolved to the library's own type, so that QvDevice can take it directly and a failure can be
  // pinned on the configuration rather than on the device object tested afterwards.
  const QvConfig* lLibraryConfig = ResolveHandle<QvConfig>(static_cast<uint32_t>(Handle(lConfig.Get())));
  ASSERT_NE(lLibraryConfig, nullptr);
  QvResult lConnected = QV_RESULT_UNKNOWN_ERROR;
  uint8_t lModule = 0;
  std::string lMessage;
  mHost.Run([&] {
    QvDevice lDevice;
    lConnected = lDevice.Connect(*lLibraryConfig, 0);
    // The module is the second output and the only one wanted. It stays 0 when the connection
    // fails, so the check for 0x42 fails as well.
    if (lConnected == QV_RESULT_OK) lDevice.GetId(nullptr, &lModule, nullptr, nullptr);
    QvErrorInfo lInfo;
    lDevice.GetErrorInfo(&lInfo);
    lMessage = lInfo.mMessage;
    // Ends this connection before the device object below opens its own to the same device. The
    // error text has been fetched by then, so it describes the connection attempt.
    lDevice.Disconnect();
  });
  EXPECT_EQ(lConnected, QV_RESULT_OK) << lMessage;
  EXPECT_EQ(lModule, 0x42);
  // So does a device object, given the configuration object and index 0.
  ComPtr<IDispatch> lDevice = Create("QvComComp.QvDevice");
  HRESULT lDeviceConnected = E_FAIL;
  // A value that the module cannot be confused with, should GetId never write to it.
  int32_t lModuleOfObject = -1;
  mHost.Run([&] {
    lDeviceConnected = Method(lDevice.Get(), "Connect2", {ArgObject(lConfig.Get()), ArgLong(0), ArgLong(0)});
    if (lDeviceConnected != S_OK) lMessage = TakeError().mText;
    VARIANT lOut{};
    // GetId returns its numbers through variables passed by reference. All three need a variable
    // here, where the library call above could take null pointers, so the unwanted first and third
    // go to lIgnored.
    lOut.vt = VT_I4 | VT_BYREF;
    lOut.plVal = &lModuleOfObject;
    int32_t lIgnored[2] = {};
    VARIANT lFirst{};
    lFirst.vt = VT_I4 | VT_BYREF;
    lFirst.plVal = &lIgnored[0];
    VARIANT lThird{};
    lThird.vt = VT_I4 | VT_BYREF;
    lThird.plVal = &lIgnored[1];
    if (lDeviceConnected == S_OK) Method(lDevice.Get(), "GetId", {lFirst, lOut, lThird});
    Method(lDevice.Get(), "Disconnect");
  });
  EXPECT_EQ(lDeviceConnected, S_OK) << lMessage;
  EXPECT_EQ(lModuleOfObject, 0x42);

  // A second search without flushing keeps the one device once.
  mHost.Run([&] {
    // The last argument is 0 instead of 1, so the entry from the first search is still in the list
    // when the same device answers again. A count of 2 would mean it had been added as a
    // duplicate.
    lFound = Method(lFinder.Get(), "Find2", {ArgLong(1), ArgObject(lList.Get()), ArgLong(200), ArgLong(0)});
  });
  EXPECT_EQ(lFound, S_OK);
  EXPECT_EQ(GetLong(lList.Get(), "Count"), 1);
}

// SetIP reaches the library with the adapter built from its text, the MAC and IP texts and neither
// subnet mask nor gateway.
TEST_F(AutoComDiscoveryNetwork, SetIPSendsTheReplyWithoutMaskOrGateway) {
  std::mutex lMutex;
  std::vector<uint8_t> lReply;
  // The hook sees raw datagrams and keeps the one of interest: port 68, 300 bytes, first byte 2,
  // which marks a BOOTP reply, and d1's hardware address at offset 28. Size is tested before the
  // contents, so the reads stay within the data. It returns true for port 68 whether or not the
  // datagram is kept, and false for other ports.
  mDevice->GetEngine().SetRawDatagramHook(
      [&](const unsigned char* aData, uint32_t aSize, unsigned short aPort, uint32_t, unsigned short) {
        if (aPort != 68) return false;
        if (aSize != 300 || aData[0] != 2 || memcmp(aData + 28, kAutoDeviceMAC, 6) != 0) return true;
        // The hook may run on another thread than the test body, which polls lReply meanwhile.
        std::lock_guard<std::mutex> lLock(lMutex);
        lReply.assign(aData, aData + aSize);
        return true;
      });
  ComPtr<IDispatch> lFinder = Create("QvComComp.QvDeviceFinder");
  HRESULT lResult = E_FAIL;
  mHost.Run([&] {
    lResult = Method(
        lFinder.Get(), "SetIP",
        {ArgLong(1), ArgText("02:91:00:00:01:01"), ArgText("02-91-00-00-01-02"), ArgText("[10.91.1.77]")});
  });
  ASSERT_EQ(lResult, S_OK);
  ASSERT_TRUE(qvtest::Eventually([&] {
    std::lock_guard<std::mutex> lLock(lMutex);
    return !lReply.empty();
  })) << "the device never got the reply";
  // The hook refers to this test's locals while the engine belongs to the fixture and lives
  // longer, so it has to come out before they go. The bytes are then read without the lock.
  mDevice->GetEngine().SetRawDatagramHook(nullptr);
  EXPECT_EQ((std::vector<uint8_t>{10, 91, 1, 77}),
            std::vector<uint8_t>(lReply.begin() + 16, lReply.begin() + 20));
  // Offset 20 holds the server's address, which is h1's own.
  EXPECT_EQ((std::vector<uint8_t>{10, 91, 1, 1}),
            std::vector<uint8_t>(lReply.begin() + 20, lReply.begin() + 24));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}),
            std::vector<uint8_t>(lReply.begin() + 24, lReply.begin() + 28))
      << "no gateway";
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0, 0}),
            std::vector<uint8_t>(lReply.begin() + 238, lReply.begin() + 242))
      << "no subnet mask";
}

// The finder dialog, closed as Cancel once its first search has ended, leaves no object; its search
// runs in an empty namespace of the test's own, so that it reaches no network.
TEST_F(AutoComDiscovery, SelectDeviceCancelledCreatesNoObject) {
  qvtest::NetNamespace lEmpty;
  if (!lEmpty.Valid()) GTEST_SKIP() << "needs root: " << lEmpty.Error();
  ComPtr<IDispatch> lFinder = Create("QvComComp.QvDeviceFinder");
  // Comes before the QTimer, which needs the application's event loop, and before the thread
  // changes its namespace.
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  // The dialog's library is loaded from the build's binaries folder.
  qvtest::ScopedEnv lBuildRoot("ORVEXGIGE_ROOT", (std::string(QV_BINARIES_DIR) + "/..").c_str());
  // Namespaces are held per thread, and setns moves only the calling one, hence thread-self. The
  // descriptor is the way back after the dialog has been tested.
  const int lOriginal = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, lOriginal);
  ASSERT_EQ(0, setns(lEmpty.Handle(), CLONE_NEWNET));
  bool lClosed = false;
  // SelectDevice does not return while its modal dialog is open, so the dialog has to be closed
  // from inside its own event loop, by a timer that fires there.
  auto* lPoll = new QTimer();
  QObject::connect(lPoll, &QTimer::timeout, [&, lPoll] {
    auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QWidget* lFind = lDialog != nullptr ? qvp::ui::FindControl(lDialog, 1219) : nullptr;
    // Until the dialog is up and the control is enabled again after the search, a tick does
    // nothing and the next one looks again.
    if (lFind == nullptr || !lFind->isEnabled()) return;
    // Stopped before the dialog is rejected, so that no further tick acts on a dialog that is
    // already closing.
    lPoll->stop();
    lClosed = true;
    lDialog->reject();
  });
  for (const char* lMember : {"SelectDevice", "SelectDevice2"}) {
    SCOPED_TRACE(lMember);
    ObjectOut lOut;
    // Reset for each member, and the timer restarted since the callback stopped it. Without the
    // reset, the second round would pass the lClosed check even if no dialog had appeared.
    lClosed = false;
    lPoll->start(10);
    ExpectFailure(Method(lFinder.Get(), lMember, {lOut.Arg()}), 25, "QV_RESULT_NOT_FOUND");
    EXPECT_TRUE(lClosed);
    EXPECT_TRUE(lOut.Empty());
  }
  delete lPoll;
  // The thread must go back to its first namespace, or later tests in this process would run
  // without a network. The descriptor is closed only after it has been used for that.
  EXPECT_EQ(0, setns(lOriginal, CLONE_NEWNET));
  close(lOriginal);
}

}  // namespace
