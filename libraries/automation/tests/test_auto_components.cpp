// The automation components as a script drives them: created by ProgID from an installation root of
// their own, called through dispatch by member name. Covers the shared framework (private handles,
// error information, traces, registration), the XML document and the adapter, channel and monitor
// objects.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <QvPerfMonitor.h>
#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/handles.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/trace.h>

#include "auto_comp_test.h"

using namespace qvp::com;

namespace {

using namespace qvautotest;

// Each row serves two passes. First its registry values must match; then, once the modules are
// unregistered, its class key and its versioned ProgID must be gone. The creation keys are needed
// by every other object test, so unregistration comes last here.
TEST_F(AutoComponents, RegistryHoldsEveryClassAndUnregistrationKeepsTheClsidKey) {
  struct ClassKeys {
    // Holds the ProgID without a version. The checks append ".1" wherever the versioned name is
    // expected.
    const char* mProgId;
    const char* mClsid;
    // Type library of the component that holds the class: the XML document has its own, the other
    // rows share one.
    const char* mLibId;
  };
  const ClassKeys kClasses[] = {
      {.mProgId = "QvUtilsComp.QvXMLDocument",
       .mClsid = "{710396FB-E013-4ED3-9769-EB760A2107A5}",
       .mLibId = "{12E018A6-1367-4822-B8CB-70C82E1F17C5}"},
      {.mProgId = "QvComComp.QvAdapterID",
       .mClsid = "{02DFD32C-BAA5-4883-96ED-19E786B1A669}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvChannel",
       .mClsid = "{796FC307-A774-4164-A68B-66258E428105}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvPerfMonitor",
       .mClsid = "{03295450-7AC8-4CF5-9181-B1E8C6B80F43}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvDevice",
       .mClsid = "{CD7DA83C-93EB-4BE3-9503-B22E25AC0F14}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvConfig",
       .mClsid = "{3D6D31C9-CE04-4A30-8ACA-77D24E1F4D4A}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvDeviceFinder",
       .mClsid = "{89BD8138-E0DE-4366-92A6-C21F311BEDA5}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvDeviceInfo",
       .mClsid = "{6DE37AF8-D671-4C2C-8B7C-90FCB47F500F}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvDeviceList",
       .mClsid = "{99DCA4A8-86A9-47CA-A961-2D933F7E4D75}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
      {.mProgId = "QvComComp.QvDeviceConfig",
       .mClsid = "{08FBFAF4-7E74-4546-9DE2-1AD110F20326}",
       .mLibId = "{F3B2259C-9985-4597-82EB-27177E46B4B3}"},
  };
  // Registering again changes nothing.
  EXPECT_EQ(Entry(mRoot.File("Binaries/") + QV_COM_COMP_MODULE, "DllRegisterServer"), S_OK);
  for (const ClassKeys& lClass : kClasses) {
    // Takes what follows the first dot: "QvComComp.QvChannel" gives "QvChannel", so the class key
    // must read "QvChannel Class".
    const std::string lName = std::string(lClass.mProgId).substr(std::string(lClass.mProgId).find('.') + 1);
    const std::string lKey = std::string("CLSID\\") + lClass.mClsid;
    // A missing key turns into an empty text and fails as a plain mismatch, so the loop goes on to
    // the remaining keys and classes.
    EXPECT_EQ(KeyValue(lKey).value_or(""), lName + " Class");
    EXPECT_EQ(KeyValue(lKey + "\\ProgID").value_or(""), std::string(lClass.mProgId) + ".1");
    EXPECT_EQ(KeyValue(lKey + "\\VersionIndependentProgID").value_or(""), lClass.mProgId);
    EXPECT_TRUE(KeyExists(lKey + "\\Programmable"));
    EXPECT_EQ(KeyValue(lKey + "\\InprocServer32", "ThreadingModel").value_or(""), "Free");
    // Only the folder part is looked for, because the path before it depends on the installation
    // root of the test.
    EXPECT_NE(KeyValue(lKey + "\\InprocServer32").value_or("").find("Binaries/"), std::string::npos);
    EXPECT_EQ(KeyValue(lKey + "\\TypeLib").value_or(""), lClass.mLibId);
    EXPECT_EQ(KeyValue(std::string(lClass.mProgId) + ".1\\CLSID").value_or(""), lClass.mClsid);
    // CurVer leads from the unversioned name to the versioned one, whose CLSID value was checked
    // just above.
    EXPECT_EQ(KeyValue(std::string(lClass.mProgId) + "\\CurVer").value_or(""),
              std::string(lClass.mProgId) + ".1");
  }
  EXPECT_EQ(KeyValue("TypeLib\\{F3B2259C-9985-4597-82EB-27177E46B4B3}\\1.0").value_or(""),
            "QvComComp 1.0 Type Library");

  for (const char* lName : kAutoCompModules)
    EXPECT_EQ(Entry(mRoot.File("Binaries/") + lName, "DllUnregisterServer"), S_OK);
  for (const ClassKeys& lClass : kClasses) {
    EXPECT_FALSE(KeyExists(std::string("CLSID\\") + lClass.mClsid));
    // Asks whether the value exists at all; a comparison with value_or("") could not tell a
    // removed value from one left behind empty.
    EXPECT_FALSE(KeyValue(std::string(lClass.mProgId) + ".1\\CLSID").has_value());
  }
  // The parent key is shared by all registered classes, so removing one component's classes must
  // not take it away.
  EXPECT_TRUE(KeyExists("CLSID"));
}

// The objects live in an inner block because the channel's FinalRelease line is written only when
// its last reference goes; the traces are compared after that block. The trace collector is made
// first so that it is there when the channel is constructed.
TEST_F(AutoComponents, IdentityErrorsAndTraces) {
  AutoCompTraces lTraces;
  {
    ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
    ComPtr<IDispatch> lAdapter = Create("QvComComp.QvAdapterID");
    // Its own interface, IDispatch, ISupportErrorInfo and IMarshal; nothing else.
    ComPtr<ISupportErrorInfo> lErrors;
    ASSERT_EQ(lChannel->QueryInterface(IID_ISupportErrorInfo, lErrors.ReceiveVoid()), S_OK);
    EXPECT_EQ(lErrors->InterfaceSupportsErrorInfo(MakeGuid("{998F9251-167F-4AA7-BAC0-548D59F40585}")), S_OK);
    // S_FALSE is a success code, so the test compares the exact value; a check with SUCCEEDED
    // would accept both answers.
    EXPECT_EQ(lErrors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    ComPtr<IUnknown> lMarshal;
    EXPECT_EQ(lChannel->QueryInterface(IID_IMarshal, lMarshal.ReceiveVoid()), S_OK);

    // The error source is the class's ProgID, the GUID its interface.
    EXPECT_EQ(static_cast<uint32_t>(Method(lAdapter.Get(), "Initialize3", {ArgText(nullptr)})), 0x80040012u);
    // Fetched once and kept, so that text, source and GUID are compared from the same failure. The
    // result 0x80040012 carries code 18 (0x12) in its low word.
    const ErrorRecord lError = TakeError();
    EXPECT_EQ(lError.mText, "Invalid Adapter ID");
    EXPECT_EQ(lError.mSource, "QvComComp.QvAdapterID.1");
    EXPECT_EQ(lError.mGuid, "{7547BBCB-AC60-48FE-9AF3-47CC6CFBA29E}");
  }
  // The adapter class writes no trace; the others write both.
  EXPECT_EQ(lTraces.Lines(),
            (std::vector<std::string>{"Channel::FinalConstruct()\n", "Channel::FinalRelease()\n"}));
}

// Follows tokens through their states: empty, owned, borrowed, replaced and refused. The second
// argument of SetPrivateHandle is 1 to take ownership and 0 to borrow. The steps depend on their
// order: lFirst becomes stale through the second Initialize of lOwner2 and serves afterwards as
// one of the refused tokens.
TEST_F(AutoComponents, PrivateHandlesOwnedBorrowedAndReplaced) {
  ComPtr<IDispatch> lOwner = Create("QvComComp.QvChannel");
  ComPtr<IDispatch> lBorrower = Create("QvComComp.QvChannel");
  // Empty: handle 0, members that need the object answer 28.
  EXPECT_EQ(Handle(lOwner.Get()), 0);
  VARIANT lValue{};
  ExpectFailure(Call(lOwner.Get(), "ID", DISPATCH_PROPERTYGET, {}, &lValue), 28, "Object is not initialized");

  ASSERT_EQ(Method(lOwner.Get(), "Initialize", {ArgLong(7), ArgText("seven")}), S_OK);
  const int32_t lToken = Handle(lOwner.Get());
  EXPECT_NE(lToken, 0);
  // (0, 1) gives 24 and keeps the object; an owned token cannot be taken, only borrowed.
  ExpectFailure(Method(lOwner.Get(), "SetPrivateHandle", {ArgLong(0), ArgLong(1)}), 24,
                "Not enough memory");
  // Reading the ID back shows that the refused call neither deleted nor detached the channel.
  EXPECT_EQ(GetLong(lOwner.Get(), "ID"), 7);
  ExpectFailure(Method(lBorrower.Get(), "SetPrivateHandle", {ArgLong(lToken), ArgLong(1)}), 18,
                "Invalid object state");
  // Its own object handed back, owned or not, stays alive.
  EXPECT_EQ(Method(lOwner.Get(), "SetPrivateHandle", {ArgLong(lToken), ArgLong(1)}), S_OK);
  EXPECT_EQ(Method(lOwner.Get(), "SetPrivateHandle", {ArgLong(lToken), ArgLong(0)}), S_OK);
  // Had either call deleted the held object before noticing that the new one is the same, this
  // read would reach freed memory.
  EXPECT_EQ(GetText(lOwner.Get(), "Name"), "seven");

  // The same token that was refused with 1 is accepted with 0, so the refusal concerned the
  // ownership and not the token.
  ASSERT_EQ(Method(lBorrower.Get(), "SetPrivateHandle", {ArgLong(lToken), ArgLong(0)}), S_OK);
  EXPECT_EQ(GetText(lBorrower.Get(), "Name"), "seven");
  // The borrower keeps the owner alive: the owner's last script reference can go.
  lOwner = ComPtr<IDispatch>();
  EXPECT_EQ(GetLong(lBorrower.Get(), "ID"), 7);

  // A borrower whose owner lets its object go answers 28 instead of reading freed memory.
  ComPtr<IDispatch> lOwner2 = Create("QvComComp.QvChannel");
  ASSERT_EQ(Method(lOwner2.Get(), "Initialize", {ArgLong(1), ArgText("one")}), S_OK);
  const int32_t lFirst = Handle(lOwner2.Get());
  // Borrowing from the second owner replaces the borrow from the first one.
  ASSERT_EQ(Method(lBorrower.Get(), "SetPrivateHandle", {ArgLong(lFirst), ArgLong(0)}), S_OK);
  // A second Initialize replaces the library object inside lOwner2. The automation object lives
  // on, but the token in lFirst no longer names anything.
  ASSERT_EQ(Method(lOwner2.Get(), "Initialize", {ArgLong(2), ArgText("two")}), S_OK);
  ExpectFailure(Call(lBorrower.Get(), "ID", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                "Object is not initialized");
  // The replacement gets a number of its own; if lFirst were used again, an old token would
  // silently reach the new channel.
  EXPECT_NE(Handle(lOwner2.Get()), lFirst);

  // Stale, guessed and foreign-type tokens are refused; nothing changes.
  ComPtr<IDispatch> lAdapter = Create("QvComComp.QvAdapterID");
  // The adapter gets a valid identity first, so that each refusal below can be shown to leave it
  // alone. Dashes are accepted on input, while Identifier reads back with colons.
  ASSERT_EQ(Method(lAdapter.Get(), "Initialize3", {ArgText("00-01-02-03-04-05")}), S_OK);
  // The last token is alive and valid for a channel, so it is the type alone that makes the
  // adapter refuse it.
  for (int32_t lBad : {lFirst, 0x7FFFFFF0, Handle(lOwner2.Get())}) {
    ExpectFailure(Method(lAdapter.Get(), "SetPrivateHandle", {ArgLong(lBad), ArgLong(0)}), 18,
                  "Invalid object state");
    EXPECT_EQ(GetText(lAdapter.Get(), "Identifier"), "00:01:02:03:04:05");
  }
  // (0, 0) empties.
  EXPECT_EQ(Method(lAdapter.Get(), "SetPrivateHandle", {ArgLong(0), ArgLong(0)}), S_OK);
  EXPECT_EQ(Handle(lAdapter.Get()), 0);
}

TEST_F(AutoComponents, BorrowedMonitorOutlivesItsBorrowerAndShowsCurrentValues) {
  // The test owns the monitor, as a grabber owns its own; the token has no automation owner.
  QvPerfMonitor lMonitor;
  // Without an owner no other object releases this token, so the test must do it. The cast is
  // needed because scripts pass handles as signed 32-bit values.
  const auto lToken = static_cast<int32_t>(RegisterHandle(&lMonitor, nullptr));
  {
    ComPtr<IDispatch> lView = Create("QvComComp.QvPerfMonitor");
    VARIANT lValue{};
    for (const char* lName : {"Running", "ImageCount"})
      ExpectFailure(Call(lView.Get(), lName, DISPATCH_PROPERTYGET, {}, &lValue), 28,
                    "Object is not initialized");
    ExpectFailure(Method(lView.Get(), "AddImage", {ArgLong(1)}), 28, "Object is not initialized");
    ASSERT_EQ(Method(lView.Get(), "SetPrivateHandle", {ArgLong(lToken), ArgLong(0)}), S_OK);
    // Started directly on the library object and then read through the view, which shows that the
    // view works on the monitor itself and not on a copy.
    lMonitor.StartContinuous();
    EXPECT_EQ(GetLong(lView.Get(), "Running"), 1);
    // Each 0 counts as a bad image, so the sequence 1, 0, 1, 0 leaves a bad image count of 2.
    for (int32_t lOk : {1, 0, 1, 0}) EXPECT_EQ(Method(lView.Get(), "AddImage", {ArgLong(lOk)}), S_OK);
    EXPECT_EQ(lMonitor.GetBadImageCount(), 2u);
    ExpectFailure(Call(lView.Get(), "BadImageCount", DISPATCH_PROPERTYPUT, {ArgLong(5)}), 18,
                  "Invalid bad image count");
    // The refused 5 has left the count at 2; the put that follows shows that 0 is accepted and
    // resets it.
    EXPECT_EQ(GetLong(lView.Get(), "BadImageCount"), 2);
    EXPECT_EQ(Call(lView.Get(), "BadImageCount", DISPATCH_PROPERTYPUT, {ArgLong(0)}), S_OK);
    EXPECT_EQ(GetLong(lView.Get(), "BadImageCount"), 0);
    EXPECT_EQ(GetLong(lView.Get(), "ImageCount"), static_cast<int32_t>(lMonitor.GetImageCount()));
    ExpectFailure(Call(lView.Get(), "ImageCount", DISPATCH_PROPERTYPUT, {ArgLong(3)}), 18,
                  "Invalid bad image count");
    EXPECT_EQ(Method(lView.Get(), "StopContinuous"), S_OK);
    EXPECT_EQ(GetLong(lView.Get(), "Running"), 0);
  }
  // Borrowed: still alive after its automation object went.
  EXPECT_EQ(lMonitor.GetBadImageCount(), 0u);
  // The token holds the address of a local variable and has to go before that variable does.
  ReleaseHandle(static_cast<uint32_t>(lToken));
}

TEST_F(AutoComponents, AdapterIdentities) {
  ComPtr<IDispatch> lAdapter = Create("QvComComp.QvAdapterID");
  IDispatch* lNone = nullptr;
  // An output argument passed by reference: the call would store the made object through ppdispVal
  // into lNone, which must still be null after the failure.
  VARIANT lMade{};
  lMade.vt = VT_DISPATCH | VT_BYREF;
  lMade.ppdispVal = &lNone;
  VARIANT lResult{};
  ExpectFailure(Method(lAdapter.Get(), "GetIdentifier", {ArgLong(1), ArgLong(0), lMade}, &lResult), 28,
                "Object is not initialized");
  EXPECT_EQ(lNone, nullptr);
  // The decimal bytes appear in hexadecimal: 17 is 11, 34 is 22, 51 is 33, 171 is AB and 255 is
  // FF.
  ASSERT_EQ(Method(lAdapter.Get(), "Initialize2",
                   {ArgLong(0), ArgLong(17), ArgLong(34), ArgLong(51), ArgLong(171), ArgLong(255)}),
            S_OK);
  EXPECT_EQ(GetText(lAdapter.Get(), "Identifier"), "00:11:22:33:AB:FF");
  // Both values lie just outside 0 to 255 and are tried in each of the six positions. Cut to a
  // byte they would pass as 00 and FF, so this proves that the range is checked before any
  // narrowing.
  for (int32_t lBad : {256, -1})
    for (int lPosition = 0; lPosition < 6; ++lPosition) {
      std::vector<VARIANT> lBytes(6, ArgLong(1));
      lBytes[static_cast<size_t>(lPosition)] = ArgLong(lBad);
      ExpectFailure(Method(lAdapter.Get(), "Initialize2", lBytes), 18, "Invalid Adapter ID");
      EXPECT_EQ(GetText(lAdapter.Get(), "Identifier"), "00:11:22:33:AB:FF");
    }

  // A copy from another object; an empty source answers 28.
  ComPtr<IDispatch> lCopy = Create("QvComComp.QvAdapterID");
  ComPtr<IDispatch> lEmpty = Create("QvComComp.QvAdapterID");
  ExpectFailure(Method(lCopy.Get(), "Initialize", {ArgObject(lEmpty.Get())}), 28,
                "Object is not initialized");
  // No object at all is a bad argument (18), whereas an object without an identity is an
  // uninitialized one (28).
  ExpectFailure(Method(lCopy.Get(), "Initialize", {ArgObject(nullptr)}), 18, "Invalid Adapter ID");
  ASSERT_EQ(Method(lCopy.Get(), "Initialize", {ArgObject(lAdapter.Get())}), S_OK);
  EXPECT_EQ(GetText(lCopy.Get(), "Identifier"), "00:11:22:33:AB:FF");
  // Equal text but different handles: the copy has its own library object and does not borrow the
  // source's.
  EXPECT_NE(Handle(lCopy.Get()), Handle(lAdapter.Get()));

  // The walk of a mode ends with aResult 0; two objects of one index hold equal identities.
  auto lAt = [&](int32_t aIndex, ComPtr<IDispatch>& aObject) {
    IDispatch* lObject = nullptr;
    VARIANT lOut{};
    lOut.vt = VT_DISPATCH | VT_BYREF;
    lOut.ppdispVal = &lObject;
    VARIANT lFound{};
    EXPECT_EQ(Method(lAdapter.Get(), "GetIdentifier", {ArgLong(1), ArgLong(aIndex), lOut}, &lFound), S_OK);
    // The object of the previous step is dropped first, so the caller holds null when the walk
    // finds nothing more.
    aObject = ComPtr<IDispatch>();
    // The reference that comes back through the output argument belongs to the caller and is
    // handed over to aObject, which releases it later.
    if (lObject != nullptr) *aObject.Receive() = lObject;
    return lFound.lVal;
  };
  int32_t lCount = 0;
  ComPtr<IDispatch> lOne;
  // Stops at the first index that gives 0, so lCount ends as the number of adapters: with two of
  // them, indexes 0 and 1 answer 1 and index 2 ends the loop. The limit of 256 keeps a walk
  // without an end from hanging the test.
  while (lCount < 256 && lAt(lCount, lOne) == 1) {
    ASSERT_NE(lOne.Get(), nullptr);
    ++lCount;
  }
  ASSERT_LT(lCount, 256) << "the walk does not end";
  EXPECT_EQ(lOne.Get(), nullptr);
  // A machine may list no adapter, and then there is nothing to compare.
  if (lCount > 0) {
    ComPtr<IDispatch> lFirst;
    ComPtr<IDispatch> lSecond;
    ASSERT_EQ(lAt(0, lFirst), 1);
    ASSERT_EQ(lAt(0, lSecond), 1);
    EXPECT_EQ(GetText(lFirst.Get(), "Identifier"), GetText(lSecond.Get(), "Identifier"));
    EXPECT_NE(Handle(lFirst.Get()), Handle(lSecond.Get()));
    // A handed-out identity was taken by the object made for it: no one else can take it.
    ComPtr<IDispatch> lThief = Create("QvComComp.QvAdapterID");
    ExpectFailure(Method(lThief.Get(), "SetPrivateHandle", {ArgLong(Handle(lFirst.Get())), ArgLong(1)}), 18,
                  "Invalid object state");
  }
}

TEST_F(AutoComponents, ChannelAndStatusNames) {
  ComPtr<IDispatch> lChannel = Create("QvComComp.QvChannel");
  // A null text is refused while the empty text in the next call is a valid name.
  ExpectFailure(Method(lChannel.Get(), "Initialize", {ArgLong(3), ArgText(nullptr)}), 18, "Invalid name");
  ASSERT_EQ(Method(lChannel.Get(), "Initialize", {ArgLong(-1), ArgText("")}), S_OK);
  EXPECT_EQ(GetLong(lChannel.Get(), "ID"), -1);  // an identifier keeps its bits
  EXPECT_EQ(GetText(lChannel.Get(), "Name"), "");
  // Two creations, two library objects.
  ComPtr<IDispatch> lOther = Create("QvComComp.QvChannel");
  ASSERT_EQ(Method(lOther.Get(), "Initialize", {ArgLong(4), ArgText("four")}), S_OK);
  EXPECT_NE(Handle(lOther.Get()), Handle(lChannel.Get()));
  // Read again after the other channel was initialized: a shared library object would now say
  // "four".
  EXPECT_EQ(GetText(lChannel.Get(), "Name"), "");
}

// The first block writes the file and releases its document; the second reads it with a new
// object, so what it finds comes from the file and not from memory. Each block makes one document,
// hence the two construction and two release traces at the end.
TEST_F(AutoComponents, XmlDocumentCreatedWalkedWrittenAndReadBack) {
  AutoCompTraces lTraces;
  const std::string lFile = mRoot.File("walk.xml");
  {
    ComPtr<IDispatch> lDocument = Create("QvUtilsComp.QvXMLDocument");
    EXPECT_EQ(Handle(lDocument.Get()), 0);
    VARIANT lValue{};
    // These members take no arguments, so one loop can show that each needs a document first.
    for (const char* lName :
         {"WriteToFile", "LoadDocument", "DeleteElement", "GotoFirstChild", "GotoParentElement"})
      ExpectFailure(Method(lDocument.Get(), lName), 28, "Object is not initialized");
    ExpectFailure(Call(lDocument.Get(), "HasChildElements", DISPATCH_PROPERTYGET, {}, &lValue), 28,
                  "Object is not initialized");
    // The text is checked before the document.
    ExpectFailure(Method(lDocument.Get(), "CreateElement", {ArgText(nullptr)}), 18, "Invalid name");
    ExpectFailure(Method(lDocument.Get(), "Initialize", {ArgText(nullptr)}), 18, "Invalid name");

    ASSERT_EQ(Method(lDocument.Get(), "Initialize", {ArgText(lFile.c_str())}), S_OK);
    ASSERT_EQ(Method(lDocument.Get(), "CreateDocument", {ArgText("Root")}), S_OK);
    EXPECT_EQ(GetText(lDocument.Get(), "Name"), "Root");
    EXPECT_EQ(GetLong(lDocument.Get(), "HasChildElements"), 0);
    // A new element goes below the current one and becomes current itself, as the name read next
    // shows.
    ASSERT_EQ(Method(lDocument.Get(), "CreateElement", {ArgText("First")}), S_OK);
    EXPECT_EQ(GetText(lDocument.Get(), "Name"), "First");
    EXPECT_EQ(GetLong(lDocument.Get(), "HasChildElements"), 0);
    EXPECT_EQ(Call(lDocument.Get(), "Name", DISPATCH_PROPERTYPUT, {ArgText("Renamed")}), S_OK);
    // Back to Root, so that "Second" becomes a sibling of the renamed element and not its child.
    ASSERT_EQ(Method(lDocument.Get(), "GotoParentElement"), S_OK);
    EXPECT_EQ(GetLong(lDocument.Get(), "HasChildElements"), 1);
    // The cursor now rests on the last child, which is why GotoNextElement fails further down.
    ASSERT_EQ(Method(lDocument.Get(), "CreateElement", {ArgText("Second")}), S_OK);
    ASSERT_EQ(Method(lDocument.Get(), "WriteToFile"), S_OK);
    // A library failure carries the library's code and its message.
    const HRESULT lNoNext = Method(lDocument.Get(), "GotoNextElement");
    // The low 16 bits hold the library's own code, which is left open here; only the upper half is
    // fixed.
    EXPECT_EQ(static_cast<uint32_t>(lNoNext) & 0xFFFF0000u, 0x80040000u);
    EXPECT_FALSE(TakeError().mText.empty());
  }
  {
    ComPtr<IDispatch> lRead = Create("QvUtilsComp.QvXMLDocument");
    ASSERT_EQ(Method(lRead.Get(), "Initialize", {ArgText(lFile.c_str())}), S_OK);
    ASSERT_EQ(Method(lRead.Get(), "LoadDocument"), S_OK);
    EXPECT_EQ(GetText(lRead.Get(), "Name"), "Root");
    ASSERT_EQ(Method(lRead.Get(), "GotoFirstChild"), S_OK);
    EXPECT_EQ(GetText(lRead.Get(), "Name"), "Renamed");
    ASSERT_EQ(Method(lRead.Get(), "GotoNextElement"), S_OK);
    EXPECT_EQ(GetText(lRead.Get(), "Name"), "Second");
    // Steps back from "Second", so the element deleted next is "Renamed".
    ASSERT_EQ(Method(lRead.Get(), "GotoPreviousElement"), S_OK);
    ASSERT_EQ(Method(lRead.Get(), "DeleteElement"), S_OK);
    // An empty file name is accepted; reading it reports the library's failure.
    ASSERT_EQ(Method(lRead.Get(), "Initialize", {ArgText("")}), S_OK);
    EXPECT_TRUE(FAILED(Method(lRead.Get(), "LoadDocument")));
  }
  // Kept in a variable because std::count needs both iterators from the same vector.
  const std::vector<std::string> lLines = lTraces.Lines();
  // Counted instead of compared as a whole list, so other trace lines do not disturb the check.
  EXPECT_EQ(std::count(lLines.begin(), lLines.end(), "XMLDocument::FinalConstruct()\n"), 2);
  EXPECT_EQ(std::count(lLines.begin(), lLines.end(), "XMLDocument::FinalRelease()\n"), 2);
}

}  // namespace
