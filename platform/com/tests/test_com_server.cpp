// The automation layer with a real server module: registration in the class registry, creation by
// ProgID and class identifier under the module rules, reference counts and unloading, dispatch with
// every argument kind, automation exceptions, and the flat helpers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <qvp/com/auto.h>
#include <qvp/com/creation.h>
#include <qvp/com/registry.h>

#include "temp_folder.h"
#include "test_server.h"

using namespace qvp::com;
using namespace qvtest::server;

namespace {

// An installation root of its own with a copy of the server module in its binaries folder.
class ComServer : public testing::Test {
 protected:
  // Runs after the members are initialised, so the folder exists and the environment variable
  // already points to it when the module is copied.
  ComServer() {
    std::filesystem::create_directories(mRoot.File("Binaries"));
    mModule = Install(kModuleName);
  }
  // Unloads the module while its folder and the environment variable still exist; the members are
  // destroyed after this body.
  ~ComServer() override { CoFreeUnusedLibraries(); }

  // Gives the path of the copy. copy_file throws if the target exists, so a module can be
  // installed once per fixture.
  std::string Install(const char* aName) {
    const std::string lTarget = mRoot.File("Binaries/") + aName;
    std::filesystem::copy_file(std::string(QV_BINARIES_DIR) + "/" + aName, lTarget);
    return lTarget;
  }
  // Calls an exported function without parameters by name, which serves both DllRegisterServer and
  // DllUnregisterServer. A module that will not load is reported with its reason and gives E_FAIL;
  // a missing export gives E_NOTIMPL.
  HRESULT Entry(const std::string& aModule, const char* aName) {
    std::string lReason;
    void* lHandle = LoadServerModule(aModule, &lReason);
    if (lHandle == nullptr) {
      ADD_FAILURE() << lReason;
      return E_FAIL;
    }
    auto lEntry = reinterpret_cast<DllRegisterServerFunction>(dlsym(lHandle, aName));
    return lEntry != nullptr ? lEntry() : E_NOTIMPL;
  }
  HRESULT Register() { return Entry(mModule, "DllRegisterServer"); }
  // Needs Register() first, since the class is found through the registry. On failure the test
  // goes on with an empty pointer, which is why some callers assert on it.
  ComPtr<IDispatch> Create() {
    ComPtr<IDispatch> lObject;
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               lObject.ReceiveVoid()),
              S_OK);
    return lObject;
  }

  qvtest::TempFolder mRoot;
  // Declared after mRoot because its initialiser uses the folder's path; swapping the two would
  // read an object not yet constructed.
  qvtest::ScopedEnv mEnvironment{"ORVEXGIGE_ROOT", mRoot.Path().c_str()};
  std::string mModule;
};

// The slot of a virtual member (x86-64 C++ ABI: its byte offset in the table plus one).
template <class Member>
size_t Slot(Member aMember) {
  // A pointer to a virtual member is two words wide and the first one holds the offset, so one
  // word is copied. For the eighth member that word is 57, and (57 - 1) / 8 gives slot 7.
  uintptr_t lPointer = 0;
  memcpy(&lPointer, &aMember, sizeof(lPointer));
  return (lPointer - 1) / sizeof(void*);
}

// Arguments in call order, passed last first as Invoke takes them.
HRESULT Invoke(IDispatch* aObject, DISPID aId, uint16_t aFlags, std::vector<VARIANT> aArgs, VARIANT* aResult,
               EXCEPINFO* aException = nullptr, uint32_t* aArgError = nullptr) {
  // The variants in aArgs are plain copies that own nothing, so strings and objects stay with the
  // caller and nothing is cleared here.
  std::reverse(aArgs.begin(), aArgs.end());
  DISPID lPut = DISPID_PROPERTYPUT;
  DISPPARAMS lParams{aArgs.data(), nullptr, static_cast<uint32_t>(aArgs.size()), 0};
  // In a property put the new value travels as an argument named DISPID_PROPERTYPUT, and named
  // arguments come first in the array. The value is last in call order, so after the reversal it
  // is at index 0, where it belongs.
  if (aFlags == DISPATCH_PROPERTYPUT) {
    lParams.rgdispidNamedArgs = &lPut;
    lParams.cNamedArgs = 1;
  }
  return aObject->Invoke(aId, GUID_NULL, 0, aFlags, &lParams, aResult, aException, aArgError);
}

VARIANT Long(int32_t aValue) {
  VARIANT lValue{};
  lValue.vt = VT_I4;
  lValue.lVal = aValue;
  return lValue;
}

// A value held by pointer: a reference, an object or an array.
VARIANT Ref(VARTYPE aType, void* aTarget) {
  VARIANT lValue{};
  lValue.vt = aType;
  // The pointer members of the value union share their storage, so storing byref also sets parray
  // or pdispVal. No reference is added, so the result must not be cleared.
  lValue.byref = aTarget;
  return lValue;
}

// Borrows the string: the caller frees it after the call.
VARIANT Text(BSTR aValue) {
  VARIANT lValue{};
  lValue.vt = VT_BSTR;
  lValue.bstrVal = aValue;
  return lValue;
}

// Checks the registry contents value by value, registers a second time, then unregisters and
// checks that the class's own keys are gone while the shared ones remain.
TEST_F(ComServer, RegistrationWritesTheClassKeysAndUnregistrationRemovesThem) {
  ASSERT_EQ(Register(), S_OK);
  const std::string lClass = "CLSID\\" + GuidText(CLSID_TestObject);
  struct Value {
    std::string mKey;
    const char* mName;
    std::string mText;
  };
  const Value kValues[] = {
      {.mKey = kProgId, .mName = "@", .mText = "TestObject Class"},
      {.mKey = std::string(kProgId) + "\\CLSID", .mName = "@", .mText = GuidText(CLSID_TestObject)},
      {.mKey = kVersionIndependentProgId, .mName = "@", .mText = "TestObject Class"},
      {.mKey = std::string(kVersionIndependentProgId) + "\\CurVer", .mName = "@", .mText = kProgId},
      {.mKey = lClass, .mName = "@", .mText = "TestObject Class"},
      {.mKey = lClass + "\\ProgID", .mName = "@", .mText = kProgId},
      {.mKey = lClass + "\\VersionIndependentProgID", .mName = "@", .mText = kVersionIndependentProgId},
      {.mKey = lClass + "\\InprocServer32", .mName = "@", .mText = mModule},
      {.mKey = lClass + "\\InprocServer32", .mName = "ThreadingModel", .mText = "Free"},
      {.mKey = lClass + "\\TypeLib", .mName = "@", .mText = GuidText(LIBID_TestServer)},
      {.mKey = "Interface\\" + GuidText(IID_ITestObject), .mName = "@", .mText = "ITestObject"},
      {.mKey = "TypeLib\\" + GuidText(LIBID_TestServer) + "\\1.0",
       .mName = "@",
       .mText = "QvComTest 1.0 Type Library"},
  };
  for (const Value& lValue : kValues)
    EXPECT_EQ(KeyValue(lValue.mKey, lValue.mName).value_or("<none>"), lValue.mText) << lValue.mKey;
  // These keys are checked for their presence alone, as no value is expected in them.
  EXPECT_TRUE(KeyExists(lClass + "\\Programmable"));
  EXPECT_TRUE(KeyExists(lClass + "\\Implemented Categories\\" + GuidText(CATID_TestComponents)));
  // The vector comparison also fails if the category lists a further class or the same one twice.
  EXPECT_EQ(ClassesOfCategory(CATID_TestComponents), std::vector<CLSID>{CLSID_TestObject});
  EXPECT_EQ(ProgIDFromCLSID(CLSID_TestObject), kProgId);
  EXPECT_EQ(ClassesRoot().FileName(), mRoot.File("Config/Classes/Registry.ini"));
  ASSERT_EQ(Register(), S_OK);  // again: nothing doubles
  EXPECT_EQ(ClassesOfCategory(CATID_TestComponents).size(), 1u);

  // Keys of their own beside the class: written and removed whole.
  ASSERT_EQ(SetKeyValue("AppID\\" + GuidText(CLSID_TestObject), "@", "Test"), S_OK);
  ASSERT_EQ(SetKeyValue("AppID\\" + GuidText(CLSID_TestObject) + "\\Sub", "AppID", "x"), S_OK);
  // The same key and value name in other letter case must find the entry.
  EXPECT_EQ(KeyValue("appid\\" + GuidText(CLSID_TestObject) + "\\sub", "appid").value_or(""), "x");
  ASSERT_EQ(DeleteKeyTree("AppID\\" + GuidText(CLSID_TestObject)), S_OK);
  EXPECT_FALSE(KeyExists("AppID\\" + GuidText(CLSID_TestObject) + "\\Sub"));

  ASSERT_EQ(Entry(mModule, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(KeyExists(lClass));
  EXPECT_FALSE(KeyExists(lClass + "\\InprocServer32"));
  EXPECT_FALSE(KeyExists(kProgId));
  EXPECT_FALSE(KeyExists(kVersionIndependentProgId));
  EXPECT_FALSE(KeyExists("TypeLib\\" + GuidText(LIBID_TestServer)));
  // The CLSID key is the parent that all classes share, so unregistering one class must not take
  // it away.
  EXPECT_TRUE(KeyExists("CLSID"));
  CLSID lClsid{};
  EXPECT_EQ(CLSIDFromProgID(kProgId, &lClsid), CO_E_CLASSSTRING);
}

TEST_F(ComServer, CreatesByProgIdAndClassIdentifier) {
  ASSERT_EQ(Register(), S_OK);
  // The last name is all lower case, so the lookup of a ProgID has to ignore case.
  for (const std::string& lName : {std::string(kProgId), std::string(kVersionIndependentProgId),
                                   GuidText(CLSID_TestObject), std::string("qvcomtest.testobject")}) {
    void* lObject = nullptr;
    ASSERT_EQ(QvAuto_CreateObject(lName.c_str(), &lObject), S_OK) << lName;
    // A count of zero after one release shows that creation handed out exactly one reference.
    EXPECT_EQ(QvAuto_Release(lObject), 0u);
  }
  void* lObject = nullptr;
  // The codes differ by cause: a well-formed identifier without a registration is
  // REGDB_E_CLASSNOTREG, while an unknown ProgID and an identifier without its last group are both
  // CO_E_CLASSSTRING.
  EXPECT_EQ(QvAuto_CreateObject("{5A0C6E1B-3D2F-4B8A-9C71-0E6D2B4F8AFF}", &lObject), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(QvAuto_CreateObject("QvComTest.Nothing", &lObject), CO_E_CLASSSTRING);
  EXPECT_EQ(QvAuto_CreateObject("{5A0C6E1B-3D2F-4B8A-9C71}", &lObject), CO_E_CLASSSTRING);
  // The pointer was null before the three failed calls, so this shows that none of them stored
  // anything in it.
  EXPECT_EQ(lObject, nullptr);
  ComPtr<IUnknown> lOuter(Create().Get());
  ComPtr<IUnknown> lAggregated;
  EXPECT_EQ(CoCreateInstance(CLSID_TestObject, lOuter.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             lAggregated.ReceiveVoid()),
            CLASS_E_NOAGGREGATION);
  // The object has the first interface and lacks the second. The call as a whole still gives a
  // success code, and each entry carries its own result.
  MULTI_QI lWanted[] = {{&IID_ITestOther, nullptr, S_OK}, {&IID_IPersist, nullptr, S_OK}};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, nullptr, 2, lWanted),
            0x00040012);
  EXPECT_EQ(lWanted[1].hr, E_NOINTERFACE);
  ASSERT_EQ(lWanted[0].hr, S_OK);
  // An interface that was delivered belongs to the caller, even when another one in the same
  // request was refused.
  lWanted[0].pItf->Release();
  EXPECT_EQ(OleRun(lOuter.Get()), S_OK);
}

// A creation that finds no class leaves a text that names the registry file, and the system's reason
// when the file cannot be read; a registry in order leaves the previous call's text behind.
TEST_F(ComServer, ClassesNotFoundNameTheRegistry) {
  ASSERT_EQ(Register(), S_OK);
  const std::string lFile = ClassesRoot().FileName();
  // Creates a class that must fail and gives the error text left behind, or an empty string if
  // there is none. The GUID buffer holds 38 characters with braces and hyphens plus the
  // terminator, hence 39.
  auto lCreateText = [](const char* aName, HRESULT aExpected) {
    void* lObject = nullptr;
    EXPECT_EQ(QvAuto_CreateObject(aName, &lObject), aExpected) << aName;
    char lText[512], lSource[64], lGuid[39];
    if (QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid) != S_OK)
      return std::string();
    return std::string(lText);
  };
  EXPECT_EQ(lCreateText("QvComTest.Nothing", CO_E_CLASSSTRING),
            "no class \"QvComTest.Nothing\" is registered in " + lFile);
  // A malformed identifier gives the same code as an unknown ProgID, but no text that blames the
  // registry.
  EXPECT_EQ(lCreateText("{5A0C6E1B-3D2F-4B8A-9C71}", CO_E_CLASSSTRING), "");

  // A registry that cannot be opened, for root as well: a link that leads to itself.
  const std::string lKept = lFile + ".kept";
  ASSERT_EQ(rename(lFile.c_str(), lKept.c_str()), 0);
  // The relative target is resolved in the link's own folder, so the link names itself and opening
  // it fails with ELOOP.
  std::filesystem::create_symlink("Registry.ini", lFile);
  const std::string lExpected = "cannot read the class registry " + lFile + ": " + strerror(ELOOP);
  EXPECT_EQ(ClassesRootProblem(), lExpected);
  // The result codes are the same as for a class that is not registered; the text alone tells that
  // the file could not be read.
  EXPECT_EQ(lCreateText(kProgId, CO_E_CLASSSTRING), lExpected);
  EXPECT_EQ(lCreateText(GuidText(CLSID_TestObject).c_str(), REGDB_E_CLASSNOTREG), lExpected);
  // Removes the link and not what it points to. With the real file back in place the problem must
  // be gone at once and creation must work again in the same process.
  std::filesystem::remove(lFile);
  ASSERT_EQ(rename(lKept.c_str(), lFile.c_str()), 0);
  EXPECT_EQ(ClassesRootProblem(), "");
  void* lObject = nullptr;
  ASSERT_EQ(QvAuto_CreateObject(kProgId, &lObject), S_OK);
  EXPECT_EQ(QvAuto_Release(lObject), 0u);
}

TEST_F(ComServer, RefusesModulesOthersCouldReplace) {
  qvtest::TempFolder lElsewhere;
  const std::string lOutside = lElsewhere.File(kModuleName);
  std::filesystem::copy_file(mModule, lOutside);
  struct Case {
    const char* mName;
    // A function and not a plain path, because the permissions have to change right before the
    // case runs and not while the table is built.
    std::function<std::string()> mPrepare;  // gives the module path to register
    const char* mReason;
  };
  // The cases build on each other and must stay in this order: the third one takes back the
  // module's open permissions from the second, so that the folder is the sole reason left for
  // refusal.
  const Case kCases[] = {
      {.mName = "outside", .mPrepare = [&] { return lOutside; }, .mReason = "is not in the binaries folder"},
      {.mName = "writable",
       .mPrepare =
           [&] {
             chmod(mModule.c_str(), 0777);
             return mModule;
           },
       .mReason = "can be written by others"},
      {.mName = "folder writable",
       .mPrepare =
           [&] {
             chmod(mModule.c_str(), 0755);
             chmod(mRoot.File("Binaries").c_str(), 0777);
             return mModule;
           },
       .mReason = "can be written by others"},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    const std::string lPath = lCase.mPrepare();
    // The keys are written directly, because Register() would have to load the module first, which
    // is just what is being refused.
    ClassRegistration lClass;
    lClass.mClsid = CLSID_TestObject;
    lClass.mModulePath = lPath;
    ASSERT_EQ(RegisterClassKeys(lClass), S_OK);
    std::string lReason;
    // The loader gives the reason as text. Creation, tried below with the class properly
    // registered, reports the same refusal as CO_E_DLLNOTFOUND.
    EXPECT_EQ(LoadServerModule(lPath, &lReason), nullptr);
    EXPECT_NE(lReason.find(lCase.mReason), std::string::npos) << lReason;
    ComPtr<IDispatch> lObject;
    EXPECT_EQ(CoCreateInstance(CLSID_TestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               lObject.ReceiveVoid()),
              CO_E_DLLNOTFOUND);
  }
  // Puts the folder back to the permissions under which the owner alone can write.
  chmod(mRoot.File("Binaries").c_str(), 0755);
}

TEST_F(ComServer, CountsReferencesAndKeepsTheModuleWhileItIsInUse) {
  ASSERT_EQ(Register(), S_OK);
  ComPtr<IDispatch> lObject = Create();
  ASSERT_TRUE(lObject);
  // The pointer from Create() holds one reference, so a further one makes two.
  EXPECT_EQ(lObject->AddRef(), 2u);
  EXPECT_EQ(lObject->Release(), 1u);
  // One identity behind every interface, IMarshal included (answered by the marshaler it holds).
  ComPtr<IUnknown> lIdentity;
  // COM identifies an object by its IUnknown pointer: asking any of its interfaces for
  // IID_IUnknown must give this same address.
  ASSERT_EQ(lObject.As(IID_IUnknown, lIdentity), S_OK);
  for (const IID& lIid : {IID_ITestObject, IID_ITestOther, IID_ISupportErrorInfo, IID_IMarshal}) {
    ComPtr<IUnknown> lFace;
    ASSERT_EQ(lObject.As(lIid, lFace), S_OK) << GuidText(lIid);
    ComPtr<IUnknown> lBack;
    ASSERT_EQ(lFace.As(IID_IUnknown, lBack), S_OK);
    EXPECT_EQ(lBack.Get(), lIdentity.Get());
  }
  ComPtr<IUnknown> lNone;
  EXPECT_EQ(lObject.As(IID_IPersist, lNone), E_NOINTERFACE);
  ComPtr<ISupportErrorInfo> lSupport;
  ASSERT_EQ(lObject.As(IID_ISupportErrorInfo, lSupport), S_OK);
  // S_OK promises error information for the members of this interface; S_FALSE is the regular
  // answer for the others and no failure.
  EXPECT_EQ(lSupport->InterfaceSupportsErrorInfo(IID_ITestObject), S_OK);
  EXPECT_EQ(lSupport->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

  // The vtable as declared: a direct call reaches the same member as Invoke; members follow the
  // seven slots of IDispatch.
  EXPECT_EQ(Slot(&ITestObject::Add), 7u);
  EXPECT_EQ(Slot(&ITestObject::put_Peer), 24u);
  EXPECT_EQ(Slot(&ITestOther::get_Label), 8u);
  ComPtr<ITestObject> lTyped;
  ASSERT_EQ(lObject.As(IID_ITestObject, lTyped), S_OK);
  int32_t lSum = 0;
  ASSERT_EQ(lTyped->Add(2, 40, &lSum), S_OK);
  EXPECT_EQ(lSum, 42);

  void* lHandle = LoadServerModule(mModule, nullptr);
  auto lCanUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(lHandle, "DllCanUnloadNow"));
  ASSERT_NE(lCanUnload, nullptr);
  // Every further reference is dropped so that lObject alone keeps the module in use for the next
  // checks.
  lIdentity.Reset();
  lSupport.Reset();
  lTyped.Reset();
  EXPECT_EQ(lCanUnload(), S_FALSE);
  CoFreeUnusedLibraries();
  // RTLD_NOLOAD gives a handle only if the module is already loaded, which makes it a test for
  // presence. The handle counts as a reference all the same, so without the dlclose the module
  // could not go away at the end.
  void* lStillThere = dlopen(mModule.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lStillThere, nullptr);
  dlclose(lStillThere);
  lObject.Reset();
  // Has to be asked before the libraries are freed, because lCanUnload points into the module's
  // code.
  EXPECT_EQ(lCanUnload(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_EQ(dlopen(mModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// Free-threaded objects: creation, calls and the last release from several threads at once.
TEST_F(ComServer, CreatesAndCallsFromSeveralThreadsAtOnce) {
  ASSERT_EQ(Register(), S_OK);
  // Stays alive until all threads are joined, as they use it by reference.
  ComPtr<IDispatch> lShared = Create();
  std::vector<std::thread> lThreads;
  for (int lThread = 0; lThread < 4; ++lThread) {
    // lThread is captured by value, since the loop goes on changing it while the threads run.
    lThreads.emplace_back([&lShared, lThread] {
      for (int i = 0; i < 10; ++i) {
        void* lObject = nullptr;
        // A failed assertion leaves this lambda and so ends its own thread's work; the other
        // threads go on.
        ASSERT_EQ(QvAuto_CreateObject(kProgId, &lObject), S_OK);
        VARIANT lArgs[] = {Long(lThread), Long(i)};
        Variant lSum;
        EXPECT_EQ(QvAuto_Invoke(lObject, 1, DISPATCH_METHOD, lArgs, 2, &lSum), S_OK);
        // Each thread checks its own numbers: thread 3 in its last round expects 3 + 9 = 12, so
        // arguments or results mixed up between threads would show.
        EXPECT_EQ(lSum.lVal, lThread + i);
        QvAuto_Release(lObject);
        // Taking and dropping a reference to the one shared object in all threads puts its counter
        // under contention.
        ComPtr<IDispatch> lCopy(lShared.Get());
        EXPECT_EQ(QvAuto_Invoke(lCopy.Get(), 1, DISPATCH_METHOD, lArgs, 2, &lSum), S_OK);
      }
    });
  }
  for (std::thread& lThread : lThreads) lThread.join();
  void* lHandle = LoadServerModule(mModule, nullptr);
  auto lCanUnload = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(lHandle, "DllCanUnloadNow"));
  // The 40 objects made by the threads are gone and the shared one remains. Once it is released
  // the module must be free; a count lost or added twice in a race would show in one of these two
  // answers.
  EXPECT_EQ(lCanUnload(), S_FALSE);
  lShared.Reset();
  EXPECT_EQ(lCanUnload(), S_OK);
}

TEST_F(ComServer, InvokePassesInOutAndReturnValues) {
  ASSERT_EQ(Register(), S_OK);
  ComPtr<IDispatch> lObject = Create();
  OLECHAR lName[] = u"sPLit";
  OLECHAR lArgument[] = u"ALOW";
  OLECHAR* lNames[] = {lName, lArgument};
  DISPID lIds[2] = {};
  // The first name is the member and the others are its parameters, whose identifiers are their
  // positions from zero: "ALOW" is the third parameter, so 2. Letter case does not matter.
  ASSERT_EQ(lObject->GetIDsOfNames(GUID_NULL, lNames, 2, 0, lIds), S_OK);
  EXPECT_EQ(lIds[0], 5);
  EXPECT_EQ(lIds[1], 2);

  // Outputs by typed reference, as compiled callers pass them.
  int16_t lHigh = 0;
  int16_t lLow = 0;
  VARIANT lHighRef = Ref(VT_BYREF | VT_I2, &lHigh);
  VARIANT lLowRef = Ref(VT_BYREF | VT_I2, &lLow);
  Variant lResult;
  // The member splits the number into halves: 0x00030004 gives 3 and 4 through the references, and
  // their sum 7 as the return value.
  ASSERT_EQ(Invoke(lObject.Get(), 5, DISPATCH_METHOD, {Long(0x00030004), lHighRef, lLowRef}, &lResult), S_OK);
  EXPECT_EQ(lHigh, 3);
  EXPECT_EQ(lLow, 4);
  EXPECT_EQ(lResult.vt, VT_I4);
  EXPECT_EQ(lResult.lVal, 7);

  // Outputs into variants by reference, as scripts pass their variables; a text input is converted.
  Variant lHighVar;
  Variant lLowVar;
  lLowVar.vt = VT_BSTR;
  // The variable starts out with a string, so the output has to replace a value of another type
  // and not just fill an empty variant.
  lLowVar.bstrVal = BstrFromUtf8("replaced");
  VARIANT lHighVarRef = Ref(VT_BYREF | VT_VARIANT, &lHighVar);
  VARIANT lLowVarRef = Ref(VT_BYREF | VT_VARIANT, &lLowVar);
  // 65537 is 0x00010001, so both halves are 1 once the text has been converted to a number.
  BSTR lNumber = BstrFromUtf8("65537");
  ASSERT_EQ(Invoke(lObject.Get(), 5, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                   {Text(lNumber), lHighVarRef, lLowVarRef}, &lResult),
            S_OK);
  SysFreeString(lNumber);
  EXPECT_EQ(lHighVar.vt, VT_I2);
  EXPECT_EQ(lHighVar.iVal, 1);
  EXPECT_EQ(lLowVar.vt, VT_I2);
  EXPECT_EQ(lLowVar.iVal, 1);

  // Properties, indexed ones, null and empty strings, objects.
  ASSERT_EQ(Invoke(lObject.Get(), 12, DISPATCH_PROPERTYPUT, {Long(2), Long(-9)}, nullptr), S_OK);
  ASSERT_EQ(Invoke(lObject.Get(), 12, DISPATCH_PROPERTYGET, {Long(2)}, &lResult), S_OK);
  EXPECT_EQ(lResult.lVal, -9);
  // Member 4 gives 1 for a null string and 0 for an empty one, so the two must not be merged on
  // the way through Invoke.
  ASSERT_EQ(Invoke(lObject.Get(), 4, DISPATCH_METHOD, {Text(nullptr)}, &lResult), S_OK);
  EXPECT_EQ(lResult.lVal, 1);
  BSTR lEmpty = SysAllocString(u"");
  ASSERT_EQ(Invoke(lObject.Get(), 4, DISPATCH_METHOD, {Text(lEmpty)}, &lResult), S_OK);
  EXPECT_EQ(lResult.lVal, 0);
  SysFreeString(lEmpty);
  VARIANT lPeer = Ref(VT_DISPATCH, lObject.Get());
  // The object is made its own peer and so holds a reference to itself, which would keep it alive
  // for good.
  ASSERT_EQ(Invoke(lObject.Get(), 14, DISPATCH_PROPERTYPUT, {lPeer}, nullptr), S_OK);
  ASSERT_EQ(Invoke(lObject.Get(), 14, DISPATCH_PROPERTYGET, {}, &lResult), S_OK);
  EXPECT_EQ(lResult.vt, VT_DISPATCH);
  EXPECT_EQ(lResult.pdispVal, lObject.Get());
  // Releases the reference that came with the returned object.
  VariantClear(&lResult);
  VARIANT lNoPeer = Ref(VT_DISPATCH, nullptr);
  ASSERT_EQ(Invoke(lObject.Get(), 14, DISPATCH_PROPERTYPUT, {lNoPeer}, nullptr), S_OK);  // breaks the cycle

  // The second dual interface dispatches its own members.
  ComPtr<ITestOther> lOther;
  ASSERT_EQ(lObject.As(IID_ITestOther, lOther), S_OK);
  ASSERT_EQ(Invoke(lOther.Get(), 1, DISPATCH_METHOD, {Long(21)}, &lResult), S_OK);
  EXPECT_EQ(lResult.lVal, 42);
  ASSERT_EQ(Invoke(lOther.Get(), 2, DISPATCH_PROPERTYGET, {}, &lResult), S_OK);
  // The text has 10 UTF-16 units: five letters, the zero and four letters. In UTF-8 it has 11
  // bytes because the first letter takes two, and the length is given explicitly since the zero
  // would otherwise end the literal.
  EXPECT_EQ(SysStringLen(lResult.bstrVal), 10u);
  EXPECT_EQ(BstrToUtf8(lResult.bstrVal), std::string("\xC3\x84rger\0frei", 11));
}

TEST_F(ComServer, InvokeAnswersDispatchErrors) {
  ASSERT_EQ(Register(), S_OK);
  ComPtr<IDispatch> lObject = Create();
  BSTR lWord = BstrFromUtf8("abc");
  struct Case {
    const char* mName;
    DISPID mId;
    uint16_t mFlags;
    std::vector<VARIANT> mArgs;
    HRESULT mResult;
    // The index refers to the reversed array that Invoke receives. In "value for an output" the
    // arguments 1, 2, 3 arrive as 3, 2, 1, and the first wrong one in call order, the 2, is at
    // index 1.
    uint32_t mArgError = 0;
  };
  const Case kCases[] = {
      {.mName = "unknown member",
       .mId = 99,
       .mFlags = DISPATCH_METHOD,
       .mArgs = {},
       .mResult = DISP_E_MEMBERNOTFOUND},
      {.mName = "put of a method",
       .mId = 1,
       .mFlags = DISPATCH_PROPERTYPUT,
       .mArgs = {Long(1)},
       .mResult = DISP_E_MEMBERNOTFOUND},
      {.mName = "too few",
       .mId = 1,
       .mFlags = DISPATCH_METHOD,
       .mArgs = {Long(1)},
       .mResult = DISP_E_BADPARAMCOUNT},
      {.mName = "too many",
       .mId = 2,
       .mFlags = DISPATCH_PROPERTYGET,
       .mArgs = {Long(1)},
       .mResult = DISP_E_BADPARAMCOUNT},
      {.mName = "text for a number",
       .mId = 1,
       .mFlags = DISPATCH_METHOD,
       .mArgs = {Long(1), Text(lWord)},
       .mResult = DISP_E_TYPEMISMATCH,
       .mArgError = 0},
      {.mName = "number for an array",
       .mId = 10,
       .mFlags = DISPATCH_METHOD,
       .mArgs = {Long(1)},
       .mResult = DISP_E_TYPEMISMATCH,
       .mArgError = 0},
      {.mName = "value for an output",
       .mId = 5,
       .mFlags = DISPATCH_METHOD,
       .mArgs = {Long(1), Long(2), Long(3)},
       .mResult = DISP_E_TYPEMISMATCH,
       .mArgError = 1},
  };
  for (const Case& lCase : kCases) {
    Variant lResult;
    // Starts at a value no case expects, so that an expected index of 0 proves it was written.
    uint32_t lArgError = 77;
    EXPECT_EQ(Invoke(lObject.Get(), lCase.mId, lCase.mFlags, lCase.mArgs, &lResult, nullptr, &lArgError),
              lCase.mResult)
        << lCase.mName;
    // The index is compared for type mismatches alone, as no single argument is to blame in the
    // other cases.
    if (lCase.mResult == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(lArgError, lCase.mArgError) << lCase.mName;
    }
  }
  SysFreeString(lWord);
  VARIANT lArgs[] = {Long(1), Long(2)};
  // A named argument in an ordinary method call is refused; the property put in the helper above
  // is the use of names that works.
  DISPID lNamed = 0;
  DISPPARAMS lParams{lArgs, &lNamed, 2, 1};
  EXPECT_EQ(lObject->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &lParams, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
  // With the count at zero the name is ignored, so the next call fails for its interface
  // identifier, which has to be GUID_NULL.
  lParams.cNamedArgs = 0;
  EXPECT_EQ(lObject->Invoke(1, IID_IDispatch, 0, DISPATCH_METHOD, &lParams, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  OLECHAR lUnknown[] = u"Nothing";
  OLECHAR* lNames[] = {lUnknown};
  DISPID lId = 0;
  EXPECT_EQ(lObject->GetIDsOfNames(GUID_NULL, lNames, 1, 0, &lId), DISP_E_UNKNOWNNAME);
  // The identifier was 0 before, so the failed lookup must have written DISPID_UNKNOWN itself.
  EXPECT_EQ(lId, DISPID_UNKNOWN);
}

TEST_F(ComServer, AutomationExceptionsCarryTheObjectsErrorInformation) {
  ASSERT_EQ(Register(), S_OK);
  ComPtr<IDispatch> lObject = Create();
  struct Case {
    int32_t mCode;
    uint32_t mScode;
  };
  // The code 5 comes back added to 0x80040000. The code 0 gives 0x80020009, which is the value of
  // DISP_E_EXCEPTION.
  for (const Case& lCase : {Case{.mCode = 5, .mScode = 0x80040005}, Case{.mCode = 0, .mScode = 0x80020009}}) {
    BSTR lText = BstrFromUtf8("Kaputt \xE2\x82\xAC");
    EXCEPINFO lException{};
    EXPECT_EQ(
        Invoke(lObject.Get(), 6, DISPATCH_METHOD, {Long(lCase.mCode), Text(lText)}, nullptr, &lException),
        DISP_E_EXCEPTION);
    // Freed before the description is read: the exception has to carry its own copy of the text.
    SysFreeString(lText);
    EXPECT_EQ(static_cast<uint32_t>(lException.scode), lCase.mScode);
    EXPECT_EQ(BstrToUtf8(lException.bstrDescription), "Kaputt \xE2\x82\xAC");
    EXPECT_EQ(BstrToUtf8(lException.bstrSource), kProgId);
    // The strings in a filled EXCEPINFO belong to the caller, so each round frees them.
    ClearExcepInfo(&lException);
  }

  // The flat helpers: the exception's own code, its texts and GUID as error information, taken once.
  VARIANT lArgs[] = {Long(28), Text(QvAuto_AllocString("Object is not initialized"))};
  EXPECT_EQ(static_cast<uint32_t>(QvAuto_Invoke(lObject.Get(), 6, DISPATCH_METHOD, lArgs, 2, nullptr)),
            0x8004001Cu);
  QvAuto_FreeString(lArgs[1].bstrVal);
  char lText[64];
  char lSource[64];
  char lGuid[39];
  ASSERT_EQ(QvAuto_GetErrorInfo(lText, sizeof(lText), lSource, sizeof(lSource), lGuid), S_OK);
  EXPECT_STREQ(lText, "Object is not initialized");
  EXPECT_STREQ(lSource, kProgId);
  EXPECT_EQ(lGuid, GuidText(IID_ITestObject));
  // The first read took the information, so this one finds none. The buffers are still written:
  // the text is empty afterwards and not left over from the first read.
  EXPECT_EQ(QvAuto_GetErrorInfo(lText, 4, lSource, 4, lGuid), S_FALSE);
  EXPECT_STREQ(lText, "");

  // A dispatch failure leaves no stale information behind.
  EXPECT_EQ(QvAuto_Invoke(lObject.Get(), 99, DISPATCH_METHOD, nullptr, 0, nullptr), DISP_E_MEMBERNOTFOUND);
  // No error text is pending after the failed dispatch, and null buffers of size 0 are accepted
  // for the texts.
  EXPECT_EQ(QvAuto_GetErrorInfo(nullptr, 0, nullptr, 0, lGuid), S_FALSE);
}

TEST_F(ComServer, ArraysGoOutAsOwnedCopiesOrViewsAndComeBackReplaced) {
  ASSERT_EQ(Register(), S_OK);
  void* lObject = nullptr;
  ASSERT_EQ(QvAuto_CreateObject(kProgId, &lObject), S_OK);
  int32_t lId = 0;
  ASSERT_EQ(QvAuto_GetIDOfName(lObject, "makebytes", &lId), S_OK);
  Variant lResult;
  VARIANT lCount = Long(5);
  // The array of 5 holds the bytes 0 to 4, which the checks on the last element and on the sum
  // below rely on.
  ASSERT_EQ(QvAuto_Invoke(lObject, lId, DISPATCH_METHOD, &lCount, 1, &lResult), S_OK);
  ASSERT_EQ(lResult.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(lResult.parray->rgsabound[0].cElements, 5u);
  EXPECT_EQ(static_cast<uint8_t*>(lResult.parray->pvData)[4], 4);

  // In: the array is only read.
  VARIANT lBytes = Ref(VT_ARRAY | VT_UI1, lResult.parray);
  Variant lSum;
  ASSERT_EQ(QvAuto_Invoke(lObject, 10, DISPATCH_METHOD, &lBytes, 1, &lSum), S_OK);
  EXPECT_EQ(lSum.lVal, 0 + 1 + 2 + 3 + 4);

  // In and out: the member replaces the caller's array.
  SAFEARRAY* lMine = QvAuto_SafeArrayCreateBytes(3);
  static_cast<uint8_t*>(lMine->pvData)[0] = 9;
  // Passes the address of lMine and not the array, so the member can store another array in the
  // variable.
  VARIANT lReference = Ref(VT_BYREF | VT_ARRAY | VT_UI1, &lMine);
  ASSERT_EQ(QvAuto_Invoke(lObject, 11, DISPATCH_METHOD, &lReference, 1, nullptr), S_OK);
  // The new array is one longer: the 9 has moved from index 0 to 2, and the last byte is 3, the
  // number of elements before. It belongs to the caller, who destroys it below.
  ASSERT_EQ(lMine->rgsabound[0].cElements, 4u);
  EXPECT_EQ(static_cast<uint8_t*>(lMine->pvData)[2], 9);
  EXPECT_EQ(static_cast<uint8_t*>(lMine->pvData)[3], 3);
  EXPECT_EQ(QvAuto_SafeArrayDestroy(lMine), S_OK);

  // A view over the object's memory: features 0x12, emptied by its maker while it lives.
  Variant lView;
  ASSERT_EQ(QvAuto_Invoke(lObject, 8, DISPATCH_METHOD, nullptr, 0, &lView), S_OK);
  // Points to the descriptor that lView holds, so it may be used until lView is cleared.
  SAFEARRAY* lArray = lView.parray;
  EXPECT_EQ(lArray->fFeatures, 0x12);
  EXPECT_EQ(lArray->rgsabound[0].cElements, 8u);
  EXPECT_EQ(static_cast<uint8_t*>(lArray->pvData)[7], 17);
  ASSERT_EQ(QvAuto_Invoke(lObject, 9, DISPATCH_METHOD, nullptr, 0, nullptr), S_OK);
  // The descriptor outlives its data: whoever still holds the view finds a null pointer and no
  // elements.
  EXPECT_EQ(lArray->pvData, nullptr);
  EXPECT_EQ(lArray->rgsabound[0].cElements, 0u);
  EXPECT_EQ(QvAuto_VariantClear(&lView), S_OK);
  // A count of zero shows that neither the arrays nor the view left a reference to the object
  // behind.
  EXPECT_EQ(QvAuto_Release(lObject), 0u);
}

TEST_F(ComServer, FlatStringsKeepNullEmptyAndEmbeddedZeros) {
  EXPECT_EQ(QvAuto_AllocString(nullptr), nullptr);
  BSTR lEmpty = QvAuto_AllocString("");
  ASSERT_NE(lEmpty, nullptr);
  // Without a buffer the call just gives the length, and that keeps the two apart: 0 for an empty
  // string and -1 for null.
  EXPECT_EQ(QvAuto_StringToUtf8(lEmpty, nullptr, 0), 0);
  EXPECT_EQ(QvAuto_StringToUtf8(nullptr, nullptr, 0), -1);
  QvAuto_FreeString(lEmpty);
  // Five bytes make four UTF-16 units, because the two bytes C3 A9 are one character. The explicit
  // length carries the text past the zero in the second place.
  BSTR lText = QvAuto_AllocStringLen("a\0\xC3\xA9z", 5);
  EXPECT_EQ(SysStringLen(lText), 4u);
  char lBuffer[8];
  // The result counts the UTF-8 bytes without the terminator.
  ASSERT_EQ(QvAuto_StringToUtf8(lText, lBuffer, sizeof(lBuffer)), 5);
  EXPECT_EQ(std::string(lBuffer, 5), std::string("a\0\xC3\xA9z", 5));
  // The return value is the full length even when the buffer is too small, so a caller can notice
  // the cut: 3 bytes of room hold two of the text and the terminator at index 2, where the byte C3
  // stood before.
  ASSERT_EQ(QvAuto_StringToUtf8(lText, lBuffer, 3), 5);  // cut, terminated
  EXPECT_EQ(lBuffer[2], '\0');
  QvAuto_FreeString(lText);
}

}  // namespace
