// QvComComp's configuration objects through dispatch by name: QvDeviceConfig standalone and attached to
// an entry of a QvConfig, QvConfig's entries and the copy of a device configuration into them, and the
// configuration saved into and loaded from QvUtilsComp documents.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QvAdapterID.h>
#include <qvp/com/handles.h>

#include "auto_comp_test.h"
#include "QvComComp/com_comp.h"

namespace {

using namespace qvautotest;

// A device configuration of the test's own: its property reads are recorded in order; one of them can
// fail, and the texts can be null.
class ScriptedDeviceConfig final : public qvauto::IQvDeviceConfig {
 public:
  // The failing property is recorded too, because Read notes the name before it decides the
  // result: with "DeviceType" set to fail, the list ends with "DeviceType" as its fifth name.
  std::vector<std::string> mReads;
  // Empty by default, which equals no property name, so a source left as constructed answers each
  // read with success.
  std::string mFailing;  // the property whose read fails with kFailure
  bool mNullAddress = false;
  bool mNullName = false;
  bool mNullDeviceType = false;
  // A value used nowhere else in these tests, so finding it in the add's result shows that the
  // source's failure was passed on unchanged.
  static constexpr HRESULT kFailure = Code(0x80040777);

  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    // The three identifiers lead to the same pointer, and the reference is counted as COM
    // requires. Anything else gets a null pointer with E_NOINTERFACE.
    if (aIid == IID_IUnknown || aIid == IID_IDispatch || aIid == qvauto::IID_IQvDeviceConfig) {
      *aObject = static_cast<qvauto::IQvDeviceConfig*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++mRefs; }
  // Reaching zero deletes nothing: the object is a local variable of the test, which owns it, so
  // it has to stay in scope while a component may still hold a pointer to it.
  uint32_t Release() override { return --mRefs; }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Names cannot be resolved on this object and Invoke is refused as well, so the names in mReads
  // can come only from calls to the typed getters below.
  HRESULT GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }

  // The numbers matter where they differ from what a new entry holds: 1234 against 1000 for
  // AnswerTimeOut tells a copied value from an untouched one.
  HRESULT get_AccessMode(int32_t* aVal) override { return Number("AccessMode", 1, aVal); }
  HRESULT get_AnswerTimeOut(int32_t* aVal) override { return Number("AnswerTimeOut", 1234, aVal); }
  HRESULT get_DeviceType(BSTR* aVal) override {
    return Text("DeviceType", mNullDeviceType ? nullptr : "Kind", aVal);
  }
  HRESULT get_Address(BSTR* aVal) override {
    return Text("Address", mNullAddress ? nullptr : "[10.1.2.3]", aVal);
  }
  HRESULT get_Name(BSTR* aVal) override { return Text("Name", mNullName ? nullptr : "Scripted", aVal); }
  HRESULT get_FirstPacketTimeOut(int32_t* aVal) override { return Number("FirstPacketTimeOut", 7, aVal); }
  HRESULT get_PacketTimeOut(int32_t* aVal) override { return Number("PacketTimeOut", 600, aVal); }
  HRESULT get_RequestTimeOut(int32_t* aVal) override { return Number("RequestTimeOut", 4000, aVal); }
  HRESULT get_PacketSize(int32_t* aVal) override { return Number("PacketSize", 1440, aVal); }
  HRESULT get_AdapterID(BSTR* aVal) override { return Text("AdapterID", "02:91:00:00:00:01", aVal); }
  HRESULT get_MulticastAddress(BSTR* aVal) override { return Text("MulticastAddress", "[224.64.9.1]", aVal); }
  HRESULT get_MulticastEnabled(int32_t* aVal) override { return Number("MulticastEnabled", 1, aVal); }
  HRESULT get_MulticastMaster(int32_t* aVal) override { return Number("MulticastMaster", 0, aVal); }
  // The setters refuse, since a source is there to be read; a copy that wrote back to it would
  // meet E_NOTIMPL.
  HRESULT put_AccessMode(int32_t) override { return E_NOTIMPL; }
  HRESULT put_AnswerTimeOut(int32_t) override { return E_NOTIMPL; }
  HRESULT put_DeviceType(BSTR) override { return E_NOTIMPL; }
  HRESULT put_Address(BSTR) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT put_FirstPacketTimeOut(int32_t) override { return E_NOTIMPL; }
  HRESULT put_PacketTimeOut(int32_t) override { return E_NOTIMPL; }
  HRESULT put_RequestTimeOut(int32_t) override { return E_NOTIMPL; }
  HRESULT put_PacketSize(int32_t) override { return E_NOTIMPL; }
  HRESULT Initialize(int32_t, int32_t) override { return E_NOTIMPL; }
  HRESULT put_AdapterID(BSTR) override { return E_NOTIMPL; }
  HRESULT put_MulticastAddress(BSTR) override { return E_NOTIMPL; }
  HRESULT SetMulticast(int32_t, int32_t) override { return E_NOTIMPL; }

 private:
  // Shared by Number and Text, so numbers and texts land in one list in the order they were asked
  // for. The comparison is by content, as mFailing is a std::string.
  HRESULT Read(const char* aName) {
    mReads.push_back(aName);
    return mFailing == aName ? kFailure : S_OK;
  }
  HRESULT Number(const char* aName, int32_t aValue, int32_t* aVal) {
    // A failed read leaves the caller's output untouched.
    if (HRESULT lResult = Read(aName); FAILED(lResult)) return lResult;
    *aVal = aValue;
    return S_OK;
  }
  // A null aValue is a successful read that yields a null BSTR, which is a different case from a
  // failing property: the copy has to judge the null itself. By COM convention the caller frees
  // the string it receives.
  HRESULT Text(const char* aName, const char* aValue, BSTR* aVal) {
    if (HRESULT lResult = Read(aName); FAILED(lResult)) return lResult;
    *aVal = aValue != nullptr ? BstrFromUtf8(aValue) : nullptr;
    return S_OK;
  }
  uint32_t mRefs = 1;
};

// A document object of the test's own, whose private handle is what the test says.
class ScriptedDocument final : public qvauto::IQvXMLDocument {
 public:
  // What GetPrivateHandle returns, set independently of mHandle, so a test can script either a
  // failing call or a successful one that hands out a handle of its choice.
  HRESULT mHandleResult = S_OK;
  int32_t mHandle = 0;

  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aIid == IID_IUnknown || aIid == IID_IDispatch || aIid == qvauto::IID_IQvXMLDocument) {
      *aObject = static_cast<qvauto::IQvXMLDocument*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++mRefs; }
  uint32_t Release() override { return --mRefs; }
  HRESULT GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
    return E_NOTIMPL;
  }
  // The handle is written even when the scripted result is a failure, so the caller has to go by
  // the result and not by the output.
  HRESULT GetPrivateHandle(int32_t* aHandle) override {
    *aHandle = mHandle;
    return mHandleResult;
  }
  HRESULT Initialize(BSTR) override { return E_NOTIMPL; }
  HRESULT WriteToFile() override { return E_NOTIMPL; }
  HRESULT LoadDocument() override { return E_NOTIMPL; }
  HRESULT CreateDocument(BSTR) override { return E_NOTIMPL; }
  HRESULT get_Name(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_Name(BSTR) override { return E_NOTIMPL; }
  HRESULT CreateElement(BSTR) override { return E_NOTIMPL; }
  HRESULT DeleteElement() override { return E_NOTIMPL; }
  HRESULT GotoElement(BSTR) override { return E_NOTIMPL; }
  HRESULT GotoFirstChild() override { return E_NOTIMPL; }
  HRESULT GotoLastChild() override { return E_NOTIMPL; }
  HRESULT GotoNextElement() override { return E_NOTIMPL; }
  HRESULT GotoParentElement() override { return E_NOTIMPL; }
  HRESULT GotoPreviousElement() override { return E_NOTIMPL; }
  HRESULT get_HasChildElements(int32_t*) override { return E_NOTIMPL; }

 private:
  // Starts at 1 for the test's own hold on this local object; Release counts down but never
  // destroys it.
  uint32_t mRefs = 1;
};

// Fixture whose helpers build configurations through dispatch by name. They use EXPECT rather than
// ASSERT because they return values, and ASSERT works only in functions returning void; a failed
// step is therefore reported while the helper carries on.
class AutoComConfig : public AutoComponents {
 protected:
  // The settings of a device configuration as one line, for comparing entries.
  static std::string ConfigSettings(IDispatch* aObject) {
    // Covers the same 13 properties that the copy reads, 8 numbers and 5 texts, each as
    // name=value. Comparing two such lines makes a mismatch show the property's name in the
    // failure message.
    std::ostringstream lLine;
    for (const char* lName : {"AccessMode", "AnswerTimeOut", "FirstPacketTimeOut", "PacketTimeOut",
                              "RequestTimeOut", "PacketSize", "MulticastEnabled", "MulticastMaster"})
      lLine << lName << "=" << GetLong(aObject, lName) << " ";
    for (const char* lName : {"DeviceType", "Address", "Name", "AdapterID", "MulticastAddress"})
      lLine << lName << "=" << GetText(aObject, lName) << " ";
    return lLine.str();
  }
  // aSource added to a new configuration through aMember (AddDevice or AddDevice2): the add's result
  // in aResult, and the entry it made, the configuration's only one (null when there is none).
  static ComPtr<IDispatch> AddToNewConfig(IDispatch* aSource, const char* aMember, HRESULT* aResult) {
    // This reference ends with the function. The entry returned stays usable because a device
    // configuration keeps the configuration it reads alive.
    ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
    *aResult = Method(lConfig.Get(), aMember, {ArgObject(aSource)});
    EXPECT_EQ(GetLong(lConfig.Get(), "Count"), 1) << "the entry is added, also when the copy stops";
    return GetObject(lConfig.Get(), "Item", {ArgLong(0)});
  }
  // A standalone device configuration with a name and an address.
  ComPtr<IDispatch> NamedDeviceConfig(const char* aName, const char* aAddress) {
    ComPtr<IDispatch> lEntry = Create("QvComComp.QvDeviceConfig");
    EXPECT_EQ(Put(lEntry.Get(), "Name", {ArgText(aName)}), S_OK);
    EXPECT_EQ(Put(lEntry.Get(), "Address", {ArgText(aAddress)}), S_OK);
    return lEntry;
  }
  // A configuration with entries named as given.
  ComPtr<IDispatch> ConfigWith(std::vector<const char*> aNames) {
    // Entries get their indices in the order of aNames, so {"First", "Second"} become 0 and 1.
    // They share one address, and the name is what tells them apart.
    ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
    // The temporary object returned by NamedDeviceConfig lives until the whole call expression
    // ends, so the raw pointer from Get() stays valid while AddDevice reads from it.
    for (const char* lName : aNames)
      EXPECT_EQ(
          Method(lConfig.Get(), "AddDevice", {ArgObject(NamedDeviceConfig(lName, "[10.91.0.1]").Get())}),
          S_OK);
    return lConfig;
  }
};

TEST_F(AutoComConfig, StandaloneDeviceConfigKeepsItsFields) {
  ComPtr<IDispatch> lEntry = Create("QvComComp.QvDeviceConfig");
  struct NumberField {
    const char* mName;
    int32_t mDefault;
  };
  // Defaults of an object attached to no configuration. Later tests choose values other than
  // these, so that a lost setting cannot pass for a kept one.
  const NumberField kNumbers[] = {
      {.mName = "AccessMode", .mDefault = 0},         {.mName = "AnswerTimeOut", .mDefault = 1000},
      {.mName = "FirstPacketTimeOut", .mDefault = 0}, {.mName = "PacketSize", .mDefault = 8128},
      {.mName = "PacketTimeOut", .mDefault = 1},      {.mName = "RequestTimeOut", .mDefault = 1},
      {.mName = "MulticastEnabled", .mDefault = 0},   {.mName = "MulticastMaster", .mDefault = 0},
  };
  for (const NumberField& lField : kNumbers)
    EXPECT_EQ(GetLong(lEntry.Get(), lField.mName), lField.mDefault) << lField.mName;
  struct TextField {
    const char* mName;
    const char* mDefault;
    const char* mNullText;
  };
  const TextField kTexts[] = {
      {.mName = "Address", .mDefault = "Default address", .mNullText = "Invalid address"},
      {.mName = "DeviceType", .mDefault = "Default type", .mNullText = "Invalid device type"},
      {.mName = "Name", .mDefault = "Default name", .mNullText = "Invalid name"},
      {.mName = "MulticastAddress", .mDefault = "", .mNullText = "Invalid multicast address"},
  };
  for (const TextField& lField : kTexts) {
    EXPECT_EQ(GetText(lEntry.Get(), lField.mName), lField.mDefault);
    // A null text has to be refused with a message of the property's own, and the read that
    // follows must still give the default.
    ExpectFailure(Put(lEntry.Get(), lField.mName, {ArgText(nullptr)}), 18, lField.mNullText);
    EXPECT_EQ(GetText(lEntry.Get(), lField.mName), lField.mDefault) << "a refused text is not stored";
  }
  // Compared with a default-constructed QvAdapterID instead of a literal, so the expectation
  // follows the library's own notation for an unset identifier.
  EXPECT_EQ(GetText(lEntry.Get(), "AdapterID"), QvAdapterID().GetIdentifier().c_str());

  // Standalone, the flags are stored as they come; values keep their 32 bits.
  ASSERT_EQ(Method(lEntry.Get(), "SetMulticast", {ArgLong(5), ArgLong(0)}), S_OK);
  EXPECT_EQ(GetLong(lEntry.Get(), "MulticastEnabled"), 5);
  EXPECT_EQ(GetLong(lEntry.Get(), "MulticastMaster"), 0);
  // 70000 needs more than 16 bits; cut to its low half it would read back as 70000 - 65536 = 4464.
  ASSERT_EQ(Put(lEntry.Get(), "PacketSize", {ArgLong(70000)}), S_OK);
  EXPECT_EQ(GetLong(lEntry.Get(), "PacketSize"), 70000);
  // Given with dashes, read back with colons: the identifier is brought into one notation and not
  // returned as typed.
  ASSERT_EQ(Put(lEntry.Get(), "AdapterID", {ArgText("02-91-00-00-00-05")}), S_OK);
  EXPECT_EQ(GetText(lEntry.Get(), "AdapterID"), "02:91:00:00:00:05");

  // A handle of 0, a guessed one and one of another type are refused; the object stays standalone.
  ComPtr<IDispatch> lList = Create("QvComComp.QvDeviceList");
  ExpectFailure(Method(lEntry.Get(), "Initialize", {ArgLong(0), ArgLong(0)}), 18, "Invalid config handle");
  for (int32_t lBad : {0x7FFFFFF0, Handle(lList.Get())})
    ExpectFailure(Method(lEntry.Get(), "Initialize", {ArgLong(lBad), ArgLong(0)}), 18,
                  "Invalid object state");
  // The value stored before the refused calls is still read, so none of them switched the object
  // away from its own fields.
  EXPECT_EQ(GetLong(lEntry.Get(), "PacketSize"), 70000);
}

TEST_F(AutoComConfig, AttachedDeviceConfigSelectsItsEntryAtEveryAccess) {
  ComPtr<IDispatch> lConfig = ConfigWith({"First", "Second"});
  EXPECT_EQ(GetLong(lConfig.Get(), "Count"), 2);
  ComPtr<IDispatch> lFirst = GetObject(lConfig.Get(), "Item", {ArgLong(0)});
  // Fetched after lFirst on purpose: this moves the configuration's current entry, on which the
  // reads through lFirst must not depend. It also exercises Item2, the second name of the same
  // access.
  ComPtr<IDispatch> lSecond = GetObject(lConfig.Get(), "Item2", {ArgLong(1)});
  ASSERT_TRUE(lFirst && lSecond);
  // The second Item made entry 1 current; the first object still reads entry 0.
  EXPECT_EQ(GetText(lFirst.Get(), "Name"), "First");
  EXPECT_EQ(GetText(lSecond.Get(), "Name"), "Second");
  EXPECT_EQ(GetText(lFirst.Get(), "Address"), "[10.91.0.1]");

  // Attached, SetMulticast writes the entry: 5 is stored as enabled.
  ASSERT_EQ(Method(lFirst.Get(), "SetMulticast", {ArgLong(5), ArgLong(0)}), S_OK);
  EXPECT_EQ(GetLong(lFirst.Get(), "MulticastEnabled"), 1);
  EXPECT_EQ(GetLong(lFirst.Get(), "MulticastMaster"), 0);
  // Still 0 although the current entry has moved back and forth, which shows that the write
  // through lFirst selected entry 0 first.
  EXPECT_EQ(GetLong(lSecond.Get(), "MulticastEnabled"), 0);

  // The whole packet size reaches the entry, whose range refuses 70016 (its low 16 bits, 4480, would
  // pass); the entry keeps its value.
  ASSERT_EQ(Put(lFirst.Get(), "PacketSize", {ArgLong(1472)}), S_OK);
  ExpectFailure(Put(lFirst.Get(), "PacketSize", {ArgLong(70016)}), 18, "QV_RESULT_INVALID_ARGUMENT");
  EXPECT_EQ(GetLong(lFirst.Get(), "PacketSize"), 1472);
  // Written through lSecond and read through a newly fetched object: the value lives in the
  // configuration's entry, not in the object that set it.
  ASSERT_EQ(Put(lSecond.Get(), "RequestTimeOut", {ArgLong(2500)}), S_OK);
  EXPECT_EQ(GetLong(GetObject(lConfig.Get(), "Item", {ArgLong(1)}).Get(), "RequestTimeOut"), 2500);

  // An entry that is gone: the selection fails with its status name.
  ASSERT_EQ(Method(lConfig.Get(), "DeleteDevice", {ArgLong(1)}), S_OK);
  EXPECT_EQ(GetLong(lConfig.Get(), "Count"), 1);
  VARIANT lValue{};
  // Call is used because the failure itself is wanted here. lSecond still stands for index 1,
  // while the configuration now has index 0 alone.
  const HRESULT lGone = Call(lSecond.Get(), "Name", DISPATCH_PROPERTYGET, {}, &lValue);
  EXPECT_TRUE(FAILED(lGone));
  // rfind with position 0 can match only at the very start, so this tests for a prefix; any other
  // text gives npos. The exact status is left open.
  EXPECT_EQ(TakeError().mText.rfind("QV_RESULT_", 0), 0u);

  // The device configuration keeps its configuration's owner alive.
  lConfig = ComPtr<IDispatch>();
  EXPECT_EQ(GetText(lFirst.Get(), "Name"), "First");
}

TEST_F(AutoComConfig, ConfigEntriesFailuresAndEmptyObject) {
  ComPtr<IDispatch> lConfig = ConfigWith({"Alpha", "Beta"});
  HRESULT lResult = S_OK;
  // The values just outside the valid indices 0 and 1, one on each side.
  for (int32_t lBad : {-1, 2}) {
    EXPECT_FALSE(GetObject(lConfig.Get(), "Item", {ArgLong(lBad)}, &lResult));
    // Masks off the low 16 bits: 0x8004 in the upper half marks a failure of the interface's own
    // facility, while the specific code is not pinned down.
    EXPECT_EQ(static_cast<uint32_t>(lResult) & 0xFFFF0000u, 0x80040000u) << lBad;
    EXPECT_FALSE(TakeError().mText.empty()) << "the configuration's own message";
  }
  ExpectFailure(Method(lConfig.Get(), "AddDevice", {ArgObject(nullptr)}), 18, "The name cannot be null");
  ExpectFailure(Put(lConfig.Get(), "Item", {ArgLong(0), ArgObject(nullptr)}), 18, "Invalid device config");
  // An object that is no device configuration: the query's own failure, the entry added stays.
  ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
  EXPECT_EQ(Method(lConfig.Get(), "AddDevice", {ArgObject(lChannel.Get())}), E_NOINTERFACE);
  // Two entries from ConfigWith plus one from the channel attempt. The null argument before it was
  // refused without adding anything, or the count would be 4.
  EXPECT_EQ(GetLong(lConfig.Get(), "Count"), 3);

  // Found by name: the output receives the index; a missing name leaves it alone.
  int32_t lIndex = 77;
  VARIANT lOut{};
  // The variant refers to lIndex instead of holding a number, so the method writes straight into
  // the local variable, and lOut can be passed again for the later calls.
  lOut.vt = VT_I4 | VT_BYREF;
  lOut.plVal = &lIndex;
  ASSERT_EQ(Method(lConfig.Get(), "FindDeviceByName", {ArgText("Beta"), lOut}), S_OK);
  EXPECT_EQ(lIndex, 1);
  // Set again to a value that no entry of this three-entry configuration can have, so an index
  // written despite the failure would show.
  lIndex = 77;
  ExpectFailure(Method(lConfig.Get(), "FindDeviceByName", {ArgText("Gamma"), lOut}), 25, "Device not found");
  EXPECT_EQ(lIndex, 77);
  ExpectFailure(Method(lConfig.Get(), "FindDeviceByName", {ArgText(nullptr), lOut}), 18, "Invalid name");

  // Item put copies an entry of another configuration into an entry (one of the same configuration
  // would move the current entry while it is read).
  ComPtr<IDispatch> lOther = ConfigWith({"Other"});
  // This is the entry named "Other" from the second configuration. The copy below must therefore
  // leave "Alpha" as the name of entry 0 in lConfig.
  ComPtr<IDispatch> lAlpha = GetObject(lOther.Get(), "Item", {ArgLong(0)});
  // Moves the source away from the default of 8128, so the two settings lines can agree only if
  // the packet size was copied.
  ASSERT_EQ(Put(lAlpha.Get(), "PacketSize", {ArgLong(4096)}), S_OK);
  ASSERT_EQ(Put(lConfig.Get(), "Item2", {ArgLong(1), ArgObject(lAlpha.Get())}), S_OK);
  EXPECT_EQ(ConfigSettings(GetObject(lConfig.Get(), "Item", {ArgLong(1)}).Get()),
            ConfigSettings(lAlpha.Get()));
  EXPECT_EQ(GetText(GetObject(lConfig.Get(), "Item", {ArgLong(0)}).Get(), "Name"), "Alpha");

  // Emptied, every member answers 28; the private handle reads 0.
  ComPtr<IDispatch> lBeta = GetObject(lConfig.Get(), "Item", {ArgLong(1)});
  // lBeta had to be fetched before this step, as the emptied configuration no longer hands out
  // entries.
  ASSERT_EQ(Method(lConfig.Get(), "SetPrivateHandle", {ArgLong(0), ArgLong(0)}), S_OK);
  EXPECT_EQ(Handle(lConfig.Get()), 0);
  VARIANT lValue{};
  ExpectFailure(Call(lConfig.Get(), "Count", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                "Object is not initialized");
  ExpectFailure(Method(lConfig.Get(), "AddDevice", {ArgObject(lAlpha.Get())}), 28,
                "Object is not initialized");
  // The document is null as well, yet the answer is 28 and not the 18 that a null document gets
  // from a live configuration: the object's own state is checked before the argument.
  ExpectFailure(Method(lConfig.Get(), "SaveToXML", {ArgObject(nullptr)}), 28, "Object is not initialized");
  // Its device configurations outlive the configuration they read, and say so.
  ExpectFailure(Call(lBeta.Get(), "Name", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                "Object is not initialized");
}

// The copy reads the properties in its order and stops at the first failed read; what it wrote before
// stays in the entry.
TEST_F(AutoComConfig, CopyFollowsThePropertyOrderAndStopsAtAFailedRead) {
  // Nearly alphabetical, but MulticastEnabled and MulticastMaster come before MulticastAddress.
  // Sorting this list would break the comparison with the recorded reads.
  const std::vector<std::string> kOrder = {
      "AccessMode",         "AdapterID",        "Address",         "AnswerTimeOut",    "DeviceType",
      "FirstPacketTimeOut", "MulticastEnabled", "MulticastMaster", "MulticastAddress", "Name",
      "PacketSize",         "PacketTimeOut",    "RequestTimeOut"};
  struct Case {
    const char* mFailing = "";
    bool mNullName = false;
    bool mNullAddress = false;
    uint32_t mFailure = 0;  // 0: the scripted failure value
    const char* mText = "";
    // Length of the expected part of kOrder, counting the read at which the copy stops.
    size_t mReads;
    int32_t mAnswerTimeOut;  // in the entry afterwards
  };
  // Each count follows from kOrder. DeviceType is fifth, after AnswerTimeOut, so 1234 has already
  // been copied; AdapterID is second and Address third, both before it, so the entry keeps 1000.
  // Name is tenth: its read succeeds, but the null text ends the copy.
  const Case kCases[] = {
      {.mReads = 13, .mAnswerTimeOut = 1234},
      {.mFailing = "DeviceType", .mReads = 5, .mAnswerTimeOut = 1234},
      {.mFailing = "AdapterID", .mReads = 2, .mAnswerTimeOut = 1000},
      {.mNullName = true,
       .mFailure = 18,
       .mText = "The name cannot be null",
       .mReads = 10,
       .mAnswerTimeOut = 1234},
      {.mNullAddress = true,
       .mFailure = 18,
       .mText = "The address cannot be null",
       .mReads = 3,
       .mAnswerTimeOut = 1000},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(std::string(lCase.mFailing) + (lCase.mNullName ? " null name" : "") +
                 (lCase.mNullAddress ? " null address" : ""));
    // A new source for each case, so mReads starts empty and no scripted failure carries over.
    ScriptedDeviceConfig lSource;
    lSource.mFailing = lCase.mFailing;
    lSource.mNullName = lCase.mNullName;
    lSource.mNullAddress = lCase.mNullAddress;
    HRESULT lResult = S_OK;
    ComPtr<IDispatch> lEntry = AddToNewConfig(&lSource, "AddDevice", &lResult);
    if (lCase.mFailure != 0) {
      ExpectFailure(lResult, lCase.mFailure, lCase.mText);
    } else {
      // An empty mFailing means nothing was scripted to fail. Otherwise the source's own value is
      // expected, with no translation into one of the component's codes.
      EXPECT_EQ(lResult, lCase.mFailing[0] == '\0' ? S_OK : ScriptedDeviceConfig::kFailure);
    }
    // Comparing with the leading part of kOrder checks two things at once: the order of the reads,
    // and that none followed the stop.
    EXPECT_EQ(lSource.mReads, std::vector<std::string>(kOrder.begin(), kOrder.begin() + lCase.mReads));
    // The entry was added, and holds what was copied before the stop.
    ASSERT_TRUE(lEntry);
    EXPECT_EQ(GetLong(lEntry.Get(), "AccessMode"), 1);
    EXPECT_EQ(GetLong(lEntry.Get(), "AnswerTimeOut"), lCase.mAnswerTimeOut);
    // RequestTimeOut is the last property, so the complete copy alone reaches it.
    if (lCase.mReads == kOrder.size()) {
      EXPECT_EQ(GetLong(lEntry.Get(), "RequestTimeOut"), 4000);
    }
    // Holds for the full copy and for the null name. By the tenth read the adapter and the three
    // multicast properties have been read and written; the other cases stop at the fifth read or
    // earlier.
    if (lCase.mReads >= 10) {
      EXPECT_EQ(GetText(lEntry.Get(), "MulticastAddress"), "[224.64.9.1]");
      EXPECT_EQ(GetLong(lEntry.Get(), "MulticastEnabled"), 1);
      EXPECT_EQ(GetLong(lEntry.Get(), "MulticastMaster"), 0);
      EXPECT_EQ(GetText(lEntry.Get(), "AdapterID"), "02:91:00:00:00:01");
    }
  }
  // A null device type is written as an empty one.
  ScriptedDeviceConfig lSource;
  // Unlike a null name or address, this does not stop the copy.
  lSource.mNullDeviceType = true;
  // Preset to a failure, so S_OK can only come from the call.
  HRESULT lResult = E_FAIL;
  ComPtr<IDispatch> lEntry = AddToNewConfig(&lSource, "AddDevice2", &lResult);
  ASSERT_EQ(lResult, S_OK);
  ASSERT_TRUE(lEntry);
  EXPECT_EQ(GetText(lEntry.Get(), "DeviceType"), "");
}

TEST_F(AutoComConfig, DocumentArgumentsAreChecked) {
  ComPtr<IDispatch> lConfig = ConfigWith({"One"});
  ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
  ComPtr<IDispatch> lEmptyDocument = Create("QvUtilsComp.QvXMLDocument");
  ComPtr<IDispatch> lReplaced = Create("QvUtilsComp.QvXMLDocument");
  ASSERT_EQ(Method(lReplaced.Get(), "Initialize", {ArgText(mRoot.File("a.xml").c_str())}), S_OK);
  // Taken between the two Initialize calls: the second one replaces the document behind lReplaced,
  // which leaves this number as a handle that once was valid. lStaleDocument then offers it as its
  // own.
  const int32_t lStale = Handle(lReplaced.Get());
  ASSERT_EQ(Method(lReplaced.Get(), "Initialize", {ArgText(mRoot.File("b.xml").c_str())}), S_OK);
  ScriptedDocument lUnreadable;
  lUnreadable.mHandleResult = E_FAIL;
  ScriptedDocument lStaleDocument;
  lStaleDocument.mHandle = lStale;
  struct Case {
    IDispatch* mDocument;
    uint32_t mCode;
    const char* mText;
  };
  // The cases go step by step deeper: no object, an object of another kind, a document whose
  // handle cannot be read, one with no document behind it, and one whose handle has expired. Where
  // two share a text, SCOPED_TRACE looks the same for both.
  const Case kCases[] = {
      {.mDocument = nullptr, .mCode = 18, .mText = "Invalid XML document object"},
      {.mDocument = lChannel.Get(), .mCode = 18, .mText = "Invalid object"},
      {.mDocument = &lUnreadable, .mCode = 17, .mText = "Invalid object"},
      {.mDocument = lEmptyDocument.Get(), .mCode = 18, .mText = "Invalid object state"},
      {.mDocument = &lStaleDocument, .mCode = 18, .mText = "Invalid object state"},
  };
  // Four members with five cases each: loading and saving, under both of their names, have to
  // refuse a document in the same way.
  for (const char* lMember : {"LoadFromXML", "SaveToXML", "LoadFromXML2", "SaveToXML2"})
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(std::string(lMember) + " " + lCase.mText);
      ExpectFailure(Method(lConfig.Get(), lMember, {ArgObject(lCase.mDocument)}), lCase.mCode, lCase.mText);
    }
  // A refused load must not have emptied the configuration first.
  EXPECT_EQ(GetLong(lConfig.Get(), "Count"), 1);
}

// Standalone device configurations added to a configuration, saved through a document, written, read
// into a new configuration: the same entries; the file as the golden one.
TEST_F(AutoComConfig, SavedConfigurationLoadsBackAndMatchesTheGoldenFile) {
  const std::string lFile = mRoot.File("config.xml");
  ComPtr<IDispatch> lConfig = Create("QvComComp.QvConfig");
  ComPtr<IDispatch> lEntry = NamedDeviceConfig("Left", "[10.91.0.2]");
  ASSERT_EQ(Put(lEntry.Get(), "AccessMode", {ArgLong(1)}), S_OK);
  // The settings chosen differ from the defaults, such as 1440 against 8128 here, so a value lost
  // on the way through the file cannot come back by chance.
  ASSERT_EQ(Put(lEntry.Get(), "PacketSize", {ArgLong(1440)}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "PacketTimeOut", {ArgLong(500)}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "RequestTimeOut", {ArgLong(5000)}), S_OK);
  ASSERT_EQ(Put(lEntry.Get(), "DeviceType", {ArgText("Brannic Receiver")}), S_OK);
  ASSERT_EQ(Method(lConfig.Get(), "AddDevice", {ArgObject(lEntry.Get())}), S_OK);
  ComPtr<IDispatch> lSlave = NamedDeviceConfig("Right", "[10.91.0.3]");
  ASSERT_EQ(Put(lSlave.Get(), "AccessMode", {ArgLong(1)}), S_OK);
  ASSERT_EQ(Put(lSlave.Get(), "PacketSize", {ArgLong(8000)}), S_OK);
  ASSERT_EQ(Put(lSlave.Get(), "PacketTimeOut", {ArgLong(200)}), S_OK);
  ASSERT_EQ(Put(lSlave.Get(), "RequestTimeOut", {ArgLong(3000)}), S_OK);
  ASSERT_EQ(Put(lSlave.Get(), "AdapterID", {ArgText("02:91:00:00:00:07")}), S_OK);
  ASSERT_EQ(Put(lSlave.Get(), "MulticastAddress", {ArgText("[224.64.1.9]")}), S_OK);
  // Multicast on without being the master, so the two flags differ and a mix-up between them would
  // show.
  ASSERT_EQ(Method(lSlave.Get(), "SetMulticast", {ArgLong(1), ArgLong(0)}), S_OK);
  ASSERT_EQ(Method(lConfig.Get(), "AddDevice2", {ArgObject(lSlave.Get())}), S_OK);

  // The order matters: Initialize names the file, CreateDocument makes the root element, SaveToXML
  // fills the document, and WriteToFile puts it on disk for the second document to read.
  ComPtr<IDispatch> lDocument = Create("QvUtilsComp.QvXMLDocument");
  ASSERT_EQ(Method(lDocument.Get(), "Initialize", {ArgText(lFile.c_str())}), S_OK);
  ASSERT_EQ(Method(lDocument.Get(), "CreateDocument", {ArgText("Configuration")}), S_OK);
  // The streamed part is evaluated only when the assertion fails, so a passing run does not call
  // TakeError here.
  ASSERT_EQ(Method(lConfig.Get(), "SaveToXML", {ArgObject(lDocument.Get())}), S_OK) << TakeError().mText;
  ASSERT_EQ(Method(lDocument.Get(), "WriteToFile"), S_OK);

  // A second document object, so the entries come from the written file and not from what the
  // first one holds in memory.
  ComPtr<IDispatch> lRead = Create("QvUtilsComp.QvXMLDocument");
  ASSERT_EQ(Method(lRead.Get(), "Initialize", {ArgText(lFile.c_str())}), S_OK);
  ASSERT_EQ(Method(lRead.Get(), "LoadDocument"), S_OK);
  ComPtr<IDispatch> lLoaded = Create("QvComComp.QvConfig");
  ASSERT_EQ(Method(lLoaded.Get(), "LoadFromXML2", {ArgObject(lRead.Get())}), S_OK) << TakeError().mText;
  // Stops the test here if entries are missing, since the loop below uses indices 0 and 1.
  ASSERT_EQ(GetLong(lLoaded.Get(), "Count"), 2);
  for (int32_t lIndex : {0, 1})
    EXPECT_EQ(ConfigSettings(GetObject(lLoaded.Get(), "Item", {ArgLong(lIndex)}).Get()),
              ConfigSettings(GetObject(lConfig.Get(), "Item", {ArgLong(lIndex)}).Get()));

  std::ifstream lWritten(lFile);
  std::ifstream lGolden(std::string(QV_TEST_DATA_DIR) + "/config_two_devices.xml");
  // Reports a golden file that cannot be opened as such, rather than as a difference in content.
  ASSERT_TRUE(lGolden.good());
  std::stringstream lWrittenText;
  std::stringstream lGoldenText;
  lWrittenText << lWritten.rdbuf();
  lGoldenText << lGolden.rdbuf();
  // The round trip alone would miss a format change made to saving and loading alike. This
  // compares the whole text, so changing a setting above means updating the golden file too.
  EXPECT_EQ(lWrittenText.str(), lGoldenText.str());
}

}  // namespace
