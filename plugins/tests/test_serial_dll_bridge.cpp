// The Camera Link serial plug-in through the class registry, over test serial libraries copied into a
// folder of the test's own: the transports' chunks, time-outs and failures as the libraries log them,
// the loading rule, persistence, the settings page offscreen, and the stand-in host program with a
// parameters file beside a copy of it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <qvp/clock.h>
#include <qvp/com/creation.h>
#include <qvp/com/property_bag.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/profile.h>
#include <qvp/ui/shell.h>
#include <qvp/waitable.h>

#include "SerialDllBridge.h"
#include "TerminalHost.h"
#include "TerminalPluginTestSupport.h"

using namespace qvp::com;
using namespace terminal;

namespace {

// Drives the plug-in through its COM interfaces and checks both the results it returns and the
// calls it makes on a Camera Link library. Each test gets a fresh folder, plug-in and transports
// from the base fixture; settings go in through a memory property bag before Open and come back
// out through Save. The test opens the same library file as the plug-in, so it can read the call
// log, feed bytes and hook calls. Environment variables steer the libraries and must be set before
// the Open, probe or child process that depends on them. Two derived fixtures add the settings
// pages and runs of the host program.
constexpr HRESULT kClActive = Code(0x800704CE);
constexpr HRESULT kClNotOpen = Code(0x800704CD);
constexpr HRESULT kClAccessDenied = Code(0x80070005);
constexpr HRESULT kClTimedOut = Code(0x800703E5);

// Reuses an application another test has already made, since Qt allows one per process.
// QApplication keeps references to argc and argv, so both are static and outlive this call. The
// object is not deleted.
QApplication& ClApplication() {
  static int sArgc = 1;
  static char sName[] = "QvTerminalPlugins_tests";
  static char* sArgv[] = {sName, nullptr};
  static QApplication* sApplication = QCoreApplication::instance() != nullptr
                                          ? static_cast<QApplication*>(QCoreApplication::instance())
                                          : new QApplication(sArgc, sArgv);
  return *sApplication;
}

// Sets an environment variable for its life.
class ClEnv {
 public:
  // Only the pointer of the name is kept, so it must outlive the object; the callers pass
  // literals. The old value is copied into a string before setenv, because the pointer from getenv
  // may not survive the change.
  ClEnv(const char* aName, const std::string& aValue) : mName(aName) {
    const char* lOld = getenv(aName);
    mHad = lOld != nullptr;
    if (mHad) mOld = lOld;
    setenv(aName, aValue.c_str(), 1);
  }
  // A variable that was unset before is removed again rather than set to an empty text, because
  // code that asks getenv can tell the two apart. Nested objects unwind in reverse order, so an
  // inner scope gives back the outer value.
  ~ClEnv() { mHad ? setenv(mName, mOld.c_str(), 1) : unsetenv(mName); }
  ClEnv(const ClEnv&) = delete;
  ClEnv& operator=(const ClEnv&) = delete;

 private:
  const char* mName;
  std::string mOld;
  bool mHad = false;
};

// A test library loaded by the test as well: the same file the plug-in loads, so the same state.
class ClFake {
 public:
  // dlopen of a file that is already loaded returns the same instance with one more reference,
  // whichever side opens it first. The tests build this object before the transport's Open, so the
  // reset does not wipe calls they want to see. If loading fails the handle stays null, and the
  // members that look up symbols need a handle.
  explicit ClFake(const std::string& aPath) : mHandle(dlopen(aPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (mHandle == nullptr) return;
    reinterpret_cast<void (*)()>(dlsym(mHandle, "fake_clser_reset"))();
  }
  ~ClFake() {
    // This drops only the test's own reference. A library that the plug-in still has open stays
    // loaded, and while this object lives the log outlasts the transport's Close.
    if (mHandle != nullptr) dlclose(mHandle);
  }
  ClFake(const ClFake&) = delete;
  ClFake& operator=(const ClFake&) = delete;
  bool Loaded() const { return mHandle != nullptr; }
  // The text is copied at once, so later calls into the library cannot change what a test is
  // comparing.
  std::string Log() const { return reinterpret_cast<const char* (*)()>(dlsym(mHandle, "fake_clser_log"))(); }
  void Feed(const std::string& aBytes) const {
    reinterpret_cast<void (*)(const char*, uint32_t)>(dlsym(mHandle, "fake_clser_feed"))(
        aBytes.data(), uint32_t(aBytes.size()));
  }
  // The library keeps the raw context pointer, so the plan behind it must live until another hook
  // replaces it. Passing two nulls removes the hook.
  void Hook(void (*aHook)(int, void*), void* aContext) const {
    reinterpret_cast<void (*)(void (*)(int, void*), void*)>(dlsym(mHandle, "fake_clser_set_hook"))(aHook,
                                                                                                   aContext);
  }

 private:
  void* mHandle;
};

// The lines of a log that start with aFunction.
std::vector<std::string> ClLines(const std::string& aLog, const std::string& aFunction) {
  std::vector<std::string> lLines;
  std::istringstream lIn(aLog);
  // rfind with position 0 looks only at the start of the line. The added space makes the match the
  // whole word, so a longer function name with the same beginning is not taken.
  for (std::string lLine; std::getline(lIn, lLine);)
    if (lLine.rfind(aFunction + " ", 0) == 0) lLines.push_back(lLine);
  return lLines;
}

// Both elements of a provider's array, as their interface.
template <class T>
std::vector<ComPtr<T>> ClPair(IUnknown* aPlugin, bool aTransports, const IID& aIid) {
  return terminal_test::ProvidedObjects<T>(aPlugin, aTransports, aIid, 2);
}

// GetName hands the caller a BSTR to own, so it is freed once the UTF-8 copy has been made.
std::string ClName(ITerminalObject* aObject) {
  BSTR lName = nullptr;
  EXPECT_EQ(aObject->GetName(&lName), S_OK);
  const std::string lText = BstrToUtf8(lName);
  SysFreeString(lName);
  return lText;
}

class SerialDllBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a literal. The folder it makes is open to its owner only, which matters because Open refuses
    // a library in a folder that others may write to. Copying the libraries gives every test
    // separate files, and so separate library state.
    char lTemplate[] = "/tmp/qv-clser-XXXXXX";
    ASSERT_NE(mkdtemp(lTemplate), nullptr);
    mFolder = lTemplate;
    for (const char* lName : {"clserloop.so", "clserfail.so", "clsernoclose.so"})
      std::filesystem::copy_file(std::string(QV_FAKE_CLSER_DIR) + "/" + lName, Path(lName));
    mPlugin = terminal_test::NewPlugin(serialdll::kVersionIndependentProgId, "QvSerialDllBridge.so");
    ASSERT_TRUE(mPlugin);
    mTransports = ClPair<ITransport>(mPlugin.Get(), true, IID_ITransport);
    ASSERT_EQ(mTransports.size(), 2u);
  }
  void TearDown() override {
    // The transports go before the plug-in that provided them, and the files are deleted last,
    // when these references are gone. The folder gets its owner rights back first so that its
    // contents can be removed.
    mTransports.clear();
    mPlugin = ComPtr<ITerminalPlugin>();
    std::filesystem::permissions(mFolder, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(mFolder);
  }
  std::string Path(const std::string& aName) const { return mFolder + "/" + aName; }

  // The settings of both kinds through a bag, as the host loads them.
  HRESULT Use(const std::string& aPath, uint32_t aPort, const std::string& aGigEPath = "",
              uint32_t aGigEPort = 0) {
    ComPtr<IPropertyBag> lBag = ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag());
    // Four keys are written even when a test cares about one kind, because Load fails on a bag
    // that lacks a key. A call without the GigE arguments therefore resets that block to an empty
    // path and port 0.
    Put(lBag.Get(), u"CameraLink.PortNumber", aPort);
    Put(lBag.Get(), u"CameraLink.DriverPath", aPath);
    Put(lBag.Get(), u"GigE.PortNumber", aGigEPort);
    Put(lBag.Get(), u"GigE.DriverPath", aGigEPath);
    ComPtr<IPersistPropertyBag> lPersist;
    EXPECT_EQ(ComPtr<IUnknown>(mPlugin.Get()).As(IID_IPersistPropertyBag, lPersist), S_OK);
    return lPersist->Load(lBag.Get(), nullptr);
  }
  static void Put(IPropertyBag* aBag, const char16_t* aKey, uint32_t aValue) {
    Variant lValue;
    lValue.vt = VT_UI4;
    lValue.ulVal = aValue;
    // Fatal assertions need a function returning void, and they leave only this helper. The test
    // that called it goes on, with the failure recorded.
    ASSERT_EQ(aBag->Write(aKey, &lValue), S_OK);
  }
  static void Put(IPropertyBag* aBag, const char16_t* aKey, const std::string& aValue) {
    Variant lValue;
    lValue.vt = VT_BSTR;
    lValue.bstrVal = BstrFromUtf8(aValue.c_str());
    ASSERT_EQ(aBag->Write(aKey, &lValue), S_OK);
  }
  // The bag the plug-in saves.
  ComPtr<IPropertyBag> Saved() {
    ComPtr<IPropertyBag> lBag = ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag());
    ComPtr<IPersistPropertyBag> lPersist;
    EXPECT_EQ(ComPtr<IUnknown>(mPlugin.Get()).As(IID_IPersistPropertyBag, lPersist), S_OK);
    // The two flags ask the plug-in to clear its changed state and to write all properties, so the
    // bag holds defaults too and not just what differs from them.
    EXPECT_EQ(lPersist->Save(lBag.Get(), 1, 1), S_OK);
    return lBag;
  }
  static std::string Text(IPropertyBag* aBag, const char16_t* aKey) {
    Variant lValue;
    // The type set before Read tells the bag which type is wanted. Should another type come back,
    // the marker text below makes the comparison fail instead of reading the wrong member of the
    // union.
    lValue.vt = VT_BSTR;
    EXPECT_EQ(aBag->Read(aKey, &lValue, nullptr), S_OK);
    return lValue.vt == VT_BSTR ? BstrToUtf8(lValue.bstrVal) : "<not a text>";
  }
  static uint32_t Number(IPropertyBag* aBag, const char16_t* aKey) {
    Variant lValue;
    lValue.vt = VT_UI4;
    EXPECT_EQ(aBag->Read(aKey, &lValue, nullptr), S_OK);
    return lValue.ulVal;
  }
  // A borrowed pointer to the Camera Link transport; mTransports holds the reference, so it must
  // not be released or used after TearDown.
  ITransport* Link() { return mTransports[0].Get(); }
  // The first transport open on a library of the folder.
  void OpenOn(const char* aName) {
    // The settings have to be loaded first, as Open takes the path and port from them. Port 0 is
    // used here. A failed assertion ends this helper but not the test.
    ASSERT_EQ(Use(Path(aName), 0), S_OK);
    ASSERT_EQ(Link()->Open(), S_OK);
  }

  // Has no slash at the end, as Path adds one. It is also used on its own as a driver path that
  // names a folder.
  std::string mFolder;
  ComPtr<ITerminalPlugin> mPlugin;
  // Index 0 is Camera Link and index 1 is GigE. The pages and the settings blocks follow the same
  // order, so one kind index serves all three.
  std::vector<ComPtr<ITransport>> mTransports;
};

TEST_F(SerialDllBridgeTest, IdentifiesItsObjectsAndRegistration) {
  EXPECT_EQ(ClName(mPlugin.Get()), "DurnexX Inc. Camera plug-in");
  GUID lId{};
  ASSERT_EQ(mPlugin->GetId(&lId), S_OK);
  EXPECT_EQ(GuidText(lId), "{91E9414C-6668-4099-8C3D-AC2BB37D78E8}");
  const char* kTransportIds[] = {"{E6BB353A-655F-43C1-92C1-539064214E04}",
                                 "{C0C5FF28-F625-4171-8E05-827616174B88}"};
  const char* kPageIds[] = {"{BC568915-9396-4DF1-8308-7EF066048D80}",
                            "{3B7F850D-8018-4296-B2F9-636D39BD3BF1}"};
  const char* kNames[] = {"Camera Link", "GigE"};
  auto lPages = ClPair<ISettingsPage>(mPlugin.Get(), false, IID_ISettingsPage);
  ASSERT_EQ(lPages.size(), 2u);
  // One index runs over transports and pages together, so this also fixes their order. A transport
  // and its page share a display name but have different identifiers, and a transport reports
  // closed before anything has been opened.
  for (int lKind = 0; lKind < 2; ++lKind) {
    EXPECT_EQ(ClName(mTransports[lKind].Get()), kNames[lKind]);
    ASSERT_EQ(mTransports[lKind]->GetId(&lId), S_OK);
    EXPECT_EQ(GuidText(lId), kTransportIds[lKind]);
    EXPECT_EQ(mTransports[lKind]->IsClosed(), 1);
    EXPECT_EQ(ClName(lPages[lKind].Get()), kNames[lKind]);
    ASSERT_EQ(lPages[lKind]->GetId(&lId), S_OK);
    EXPECT_EQ(GuidText(lId), kPageIds[lKind]);
    int32_t lPageKind = 0;
    EXPECT_EQ(lPages[lKind]->GetKind(&lPageKind), S_OK);
    EXPECT_EQ(lPageKind, 2);
  }
  const std::string lKey = "CLSID\\{1081747F-E424-471A-895C-308A64E1314F}";
  // A missing key reads as an empty text, so a lost registration shows up as a plain mismatch here
  // instead of an access to an empty optional.
  EXPECT_EQ(KeyValue(lKey).value_or(""), "DurnexX Inc. Camera plug-in");
  EXPECT_EQ(KeyValue(lKey + "\\ProgID").value_or(""), "VeskarTerminalQvSerialDllBridge.TerminalPlugin.1");
  EXPECT_EQ(KeyValue(lKey + "\\InprocServer32", "ThreadingModel").value_or(""), "Apartment");
  EXPECT_EQ(KeyValue(lKey + "\\TypeLib").value_or(""), "{F5296643-19F3-4388-9FFE-D42847DEC16C}");
  EXPECT_EQ(KeyValue("AppID\\{6EA79A7E-6E1C-4DDC-83EA-72EB7516ACC1}").value_or(""),
            "DurnexX Inc. Camera plug-in");
  EXPECT_EQ(KeyValue("VeskarTerminalQvSerialDllBridge.TerminalPlugin\\CurVer").value_or(""),
            "VeskarTerminalQvSerialDllBridge.TerminalPlugin.1");
  const std::vector<CLSID> lPlugins = ClassesOfCategory(CATID_TerminalPlugins);
  // The class must also be listed under the plug-in category. Other plug-ins may be registered
  // there as well, so the test looks for this one and does not fix the size of the list.
  EXPECT_NE(std::find(lPlugins.begin(), lPlugins.end(), serialdll::CLSID_TerminalPlugin), lPlugins.end());
}

TEST_F(SerialDllBridgeTest, PersistsBothBlocksThroughTheBag) {
  // The defaults: no port, no path.
  ComPtr<IPropertyBag> lBag = Saved();
  EXPECT_EQ(Number(lBag.Get(), u"CameraLink.PortNumber"), 0xFFFFFFFFu);
  EXPECT_EQ(Text(lBag.Get(), u"GigE.DriverPath"), "");

  // Four different values are used, so a swap of the two blocks, or of one key for another, would
  // be noticed.
  ASSERT_EQ(Use("/opt/cl/clserabc.so", 3, "/opt/gige/clsertvk.so", 5), S_OK);
  lBag = Saved();
  EXPECT_EQ(Number(lBag.Get(), u"CameraLink.PortNumber"), 3u);
  EXPECT_EQ(Text(lBag.Get(), u"CameraLink.DriverPath"), "/opt/cl/clserabc.so");
  EXPECT_EQ(Number(lBag.Get(), u"GigE.PortNumber"), 5u);
  EXPECT_EQ(Text(lBag.Get(), u"GigE.DriverPath"), "/opt/gige/clsertvk.so");

  // A path longer than the block keeps 259 characters.
  const std::string lLong = "/" + std::string(299, 'p');
  // 300 characters go in and the first 259 come out. Load still reports S_OK, so the path is cut
  // without an error.
  ASSERT_EQ(Use(lLong, 1), S_OK);
  EXPECT_EQ(Text(Saved().Get(), u"CameraLink.DriverPath"), lLong.substr(0, 259));

  // The path keys by their prefix, in any case; a null text or VT_NULL is an empty path.
  serialdll::SettingsBlocks lBlocks{};
  Variant lValue;
  lValue.vt = VT_BSTR;
  lValue.bstrVal = BstrFromUtf8("/x/clser1.so");
  EXPECT_EQ(serialdll::LoadDriverPath(lBlocks, u"gige.DRIVERPATH", lValue), S_OK);
  EXPECT_EQ(serialdll::DriverPathUtf8(lBlocks[1]), "/x/clser1.so");
  // An unknown prefix is refused, and so is a known one without the dot: "GigEDriverPath" does not
  // match although it begins with the right letters.
  EXPECT_EQ(serialdll::LoadDriverPath(lBlocks, u"Serial.DriverPath", lValue), E_INVALIDARG);
  EXPECT_EQ(serialdll::LoadDriverPath(lBlocks, u"GigEDriverPath", lValue), E_INVALIDARG);
  Variant lOut;
  EXPECT_EQ(serialdll::SaveDriverPath(lBlocks, u"Camera.DriverPath", &lOut), E_INVALIDARG);
  // A zeroed VARIANT marked as text has a null string pointer. It must clear the path set above
  // and not be followed as a pointer.
  VARIANT lNullText{};
  lNullText.vt = VT_BSTR;
  EXPECT_EQ(serialdll::LoadDriverPath(lBlocks, u"GIGE.DriverPath", lNullText), S_OK);
  EXPECT_EQ(serialdll::DriverPathUtf8(lBlocks[1]), "");
  // A path is put in first, because an empty result after the VT_NULL load proves something only
  // if the block was not empty before.
  serialdll::SetDriverPath(lBlocks[0], "/y");
  VARIANT lNull{};
  lNull.vt = VT_NULL;
  EXPECT_EQ(serialdll::LoadDriverPath(lBlocks, u"CameraLink.DriverPath", lNull), S_OK);
  EXPECT_EQ(serialdll::DriverPathUtf8(lBlocks[0]), "");
  // A number is refused and not converted to text, so the accepted types in this test are a text
  // and VT_NULL.
  VARIANT lNumber{};
  lNumber.vt = VT_I4;
  EXPECT_EQ(serialdll::LoadDriverPath(lBlocks, u"CameraLink.DriverPath", lNumber), E_INVALIDARG);

  // A bag without a key stops Load with the bag's failure.
  ComPtr<IPropertyBag> lEmpty = ComPtr<IPropertyBag>::Adopt(CreateMemoryPropertyBag());
  ComPtr<IPersistPropertyBag> lPersist;
  ASSERT_EQ(ComPtr<IUnknown>(mPlugin.Get()).As(IID_IPersistPropertyBag, lPersist), S_OK);
  EXPECT_EQ(lPersist->Load(lEmpty.Get(), nullptr), E_INVALIDARG);
  CLSID lClass{};
  EXPECT_EQ(lPersist->GetClassID(&lClass), S_OK);
  EXPECT_EQ(lClass, serialdll::CLSID_TerminalPlugin);
}

TEST_F(SerialDllBridgeTest, TransferParametersAndCallTimeouts) {
  const std::string lFile = Path("ClSerial.ini");
  // The file does not exist yet, so these are the built-in defaults. The same path is read again
  // after it has been written.
  serialdll::TransferParameters lDefaults = serialdll::ReadTransferParameters(lFile);
  EXPECT_EQ(lDefaults.Write.MaxTimeout, 2000u);
  EXPECT_EQ(lDefaults.Write.BuffSize, 1024u);
  EXPECT_EQ(lDefaults.Read.MaxTimeout, 10u);
  EXPECT_EQ(lDefaults.Read.ZeroBufferOnError, 1u);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the next one reads the file. MinTimeout is set above MaxTimeout on purpose, for the last of
  // the time-out cases.
  std::ofstream(lFile) << "[ClSerWrite_params]\nBuffSize=0\nMinTimeout=300\nMaxTimeout=100\n"
                          "[ClSerRead_params]\nCL11TimeoutAsError=1\n[ClSerReade_params]\nBuffSize=9\n";
  const serialdll::TransferParameters lRead = serialdll::ReadTransferParameters(lFile);
  EXPECT_EQ(lRead.Write.BuffSize, 1u);  // 0 becomes 1
  // The file sets the flag to 1 in the section the other read values come from, and it is still 0
  // here. BuffSize=9 in the oddly spelled section has no effect either, so the read size keeps its
  // default of 1.
  EXPECT_EQ(lRead.Read.CL11TimeoutAsError, 0u) << "the read flag lives in its own section";
  EXPECT_EQ(lRead.Read.BuffSize, 1u);
  struct ClTimeout {
    serialdll::TransferDirection mDirection;
    uint32_t mChunk;
    uint32_t mTimeout;
  };
  // In these cases the time-out is the chunk size plus 10, held between two limits. 1024 gives
  // 1034 and 952 gives 962. 4000 would give 4010 and is cut to 2000, while 1 would give 11 and is
  // raised to 20 for writes but cut to 10 for reads. When the limits cross, the lower one wins: 11
  // with a maximum of 100 and a minimum of 300 gives 300.
  const ClTimeout kCases[] = {
      {.mDirection = lDefaults.Write, .mChunk = 1024, .mTimeout = 1034},
      {.mDirection = lDefaults.Write, .mChunk = 952, .mTimeout = 962},
      {.mDirection = lDefaults.Write, .mChunk = 4000, .mTimeout = 2000},
      {.mDirection = lDefaults.Write, .mChunk = 1, .mTimeout = 20},
      {.mDirection = lDefaults.Read, .mChunk = 1, .mTimeout = 10},
      {.mDirection = lRead.Write, .mChunk = 1, .mTimeout = 300},  // MinTimeout above MaxTimeout
  };
  for (const ClTimeout& lCase : kCases)
    EXPECT_EQ(serialdll::CallTimeout(lCase.mDirection, lCase.mChunk), lCase.mTimeout);
}

TEST_F(SerialDllBridgeTest, WritesInChunksAndReadsByteByByte) {
  // The chunk sizes and time-outs expected below hold for the defaults alone, so a parameters file
  // beside the test program would make the checks meaningless.
  ASSERT_FALSE(std::filesystem::exists(serialdll::TransferParametersFile()))
      << "the defaults are wanted here";
  ClFake lFake(Path("clserloop.so"));
  ASSERT_TRUE(lFake.Loaded());
  // Closed: neither direction.
  uint32_t lCount = 5;
  uint8_t lBuffer[4096] = {};
  EXPECT_EQ(Link()->Write(lBuffer, &lCount, 0, 100), kClNotOpen);
  EXPECT_EQ(Link()->Read(lBuffer, &lCount, 0, 100, 0), kClNotOpen);
  OpenOn("clserloop.so");
  EXPECT_EQ(Link()->IsClosed(), 0);

  // Nothing to send: no call. Nothing wanted: 0 stored.
  lCount = 0;
  EXPECT_EQ(Link()->Write(lBuffer, &lCount, 0, 1000), S_OK);
  lCount = 0;
  EXPECT_EQ(Link()->Read(lBuffer, &lCount, 0, 1000, 1), S_OK);
  EXPECT_EQ(lCount, 0u);
  EXPECT_TRUE(ClLines(lFake.Log(), "write").empty());
  EXPECT_TRUE(ClLines(lFake.Log(), "read").empty());

  std::vector<uint8_t> lData(3000);
  // 7 is odd, so the pattern goes through all 256 byte values before it repeats, and a lost or
  // doubled byte shows in the comparison.
  for (size_t i = 0; i < lData.size(); ++i) lData[i] = uint8_t(i * 7);
  lCount = 3000;
  ASSERT_EQ(Link()->Write(lData.data(), &lCount, 0, 0xFFFFFFFF), S_OK);
  EXPECT_EQ(lCount, 3000u);
  // A log line gives the size asked for, the time-out, the size passed and the return code. 3000
  // bytes go as 1024, 1024 and 952, and each chunk has a time-out worked out from its own size.
  EXPECT_EQ(ClLines(lFake.Log(), "write"),
            (std::vector<std::string>{"write 1024 1034 -> 1024 0", "write 1024 1034 -> 1024 0",
                                      "write 952 962 -> 952 0"}));

  // One byte per call with 10 ms; the first empty call after data ends a read that need not fill.
  lCount = 4000;
  ASSERT_EQ(Link()->Read(lBuffer, &lCount, 0, 0xFFFFFFFF, 0), S_OK);
  ASSERT_EQ(lCount, 3000u);
  EXPECT_EQ(std::vector<uint8_t>(lBuffer, lBuffer + 3000), lData);
  const std::vector<std::string> lReads = ClLines(lFake.Log(), "read");
  // 3000 calls return a byte each, and one more finds nothing and ends the read. The buffer had
  // room for 4000, but the last argument of 0 lets a read finish with fewer.
  ASSERT_EQ(lReads.size(), 3001u);
  EXPECT_EQ(lReads.front(), "read 1 10 -> 1 0");
  EXPECT_EQ(lReads.back(), "read 1 10 -> 0 -10004");

  // Open again while open: refused, still open; Close, then Open works again.
  EXPECT_EQ(Link()->Open(), kClActive);
  EXPECT_EQ(Link()->IsClosed(), 0);
  EXPECT_EQ(Link()->Close(), S_OK);
  EXPECT_EQ(Link()->IsClosed(), 1);
  // There is a single close in the log, so the refused second Open neither closed the running
  // session nor left another one behind to be closed.
  EXPECT_EQ(ClLines(lFake.Log(), "close"), std::vector<std::string>{"close 1 0 -> 0 0"});
  EXPECT_EQ(Link()->Open(), S_OK);
}

// What a hook does on the given call of the library.
struct ClHookPlan {
  // Calls count from 1 and the count starts again when a hook is set, so the default 0 matches no
  // call.
  int mCall = 0;
  qvp::TestClock* mClock = nullptr;
  int64_t mAdvanceMs = 0;  // on every call
  qvp::Handle mAbort = 0;  // signalled on mCall
  const ClFake* mFake = nullptr;
  std::string mFeed = {};  // fed on mCall
  // The number of the latest call, kept so that a test can check afterwards how many were needed.
  int mCalls = 0;
};
void ClRunHook(int aCall, void* aContext) {
  auto* lPlan = static_cast<ClHookPlan*>(aContext);
  lPlan->mCalls = aCall;
  // The clock moves on every call, before the check of the call number, so each call appears to
  // take that long. The abort and the feed below happen on one chosen call only.
  if (lPlan->mClock != nullptr) lPlan->mClock->AdvanceMs(lPlan->mAdvanceMs);
  if (aCall != lPlan->mCall) return;
  if (lPlan->mAbort != 0) qvp::SetEvent(lPlan->mAbort);
  if (!lPlan->mFeed.empty()) lPlan->mFake->Feed(lPlan->mFeed);
}

TEST_F(SerialDllBridgeTest, DeadlineAndAbortEndTransfersEarly) {
  ClFake lFake(Path("clserloop.so"));
  OpenOn("clserloop.so");
  std::vector<uint8_t> lData(3000, 0x55);
  qvp::TestClock lClock;
  // Puts the test clock in force until the end of the test. Time then moves only when a hook
  // advances it, so the deadlines below do not depend on the speed of the machine.
  qvp::ScopedClock lInForce(lClock);

  // The deadline passes after the second chunk: the count tells what went, and the host sees a time-out.
  ClHookPlan lSlow{.mClock = &lClock, .mAdvanceMs = 600};
  lFake.Hook(&ClRunHook, &lSlow);
  uint32_t lCount = 3000;
  EXPECT_EQ(Link()->Write(lData.data(), &lCount, 0, 1000), kClTimedOut);
  EXPECT_EQ(lCount, 2048u);

  // The abort event signalled during the second call: that call's bytes count, then E_ABORT.
  const qvp::Handle lAbort = qvp::CreateEvent(true, false);
  ClHookPlan lAborting{.mCall = 2, .mAbort = lAbort};
  lFake.Hook(&ClRunHook, &lAborting);
  lCount = 3000;
  EXPECT_EQ(Link()->Write(lData.data(), &lCount, lAbort, 0xFFFFFFFF), E_ABORT);
  EXPECT_EQ(lCount, 2048u);

  // A read stops at once on the event and leaves the count as it was.
  lCount = 7;
  uint8_t lBuffer[16] = {};
  EXPECT_EQ(Link()->Read(lBuffer, &lCount, lAbort, 0xFFFFFFFF, 1), E_ABORT);
  EXPECT_EQ(lCount, 7u);
  qvp::ResetEvent(lAbort);

  // Waiting for a full buffer without a time limit: only the bytes fed on the 50th call complete it.
  uint8_t lDrain[8192];
  lCount = sizeof(lDrain);
  ASSERT_EQ(Link()->Read(lDrain, &lCount, 0, 0, 0), S_OK);  // what the writes above left
  lFake.Feed("ab");
  // Calls 1 and 2 deliver "a" and "b", and calls 3 to 49 find nothing without ending the read,
  // because a full buffer is wanted. The hook feeds before call 50 looks for data, so calls 50, 51
  // and 52 bring "c", "d" and "e". "fg" stays behind for the next read.
  ClHookPlan lLate{.mCall = 50, .mFake = &lFake, .mFeed = "cdefg"};
  lFake.Hook(&ClRunHook, &lLate);
  lCount = 5;
  ASSERT_EQ(Link()->Read(lBuffer, &lCount, lAbort, 0xFFFFFFFF, 1), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lBuffer), lCount), "abcde");
  EXPECT_EQ(lLate.mCalls, 52);  // the three bytes came one a call

  // A read's deadline: what arrived so far, S_OK.
  ClHookPlan lTicking{.mClock = &lClock, .mAdvanceMs = 4};
  lFake.Hook(&ClRunHook, &lTicking);
  lCount = 9;
  ASSERT_EQ(Link()->Read(lBuffer, &lCount, 0, 20, 1), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lBuffer), lCount), "fg");
  // The plans are locals of this test, so the library must let go of their addresses before they
  // end.
  lFake.Hook(nullptr, nullptr);
  qvp::CloseHandle(lAbort);
}

TEST_F(SerialDllBridgeTest, FailuresOfTheLibraryEndTransfers) {
  ClFake lFake(Path("clserfail.so"));
  ClEnv lCode("FAKE_CLSER_FAIL_CODE", "-10003");
  OpenOn("clserfail.so");
  // Two bytes pass and count; the next call passes none and fails: E_FAIL, the count as it was.
  uint32_t lCount = 5;
  EXPECT_EQ(Link()->Write(reinterpret_cast<const uint8_t*>("hello"), &lCount, 0, 0xFFFFFFFF), E_FAIL);
  // The count stays at 5 although two bytes went out, so after E_FAIL it does not tell how much
  // was sent.
  EXPECT_EQ(lCount, 5u);
  EXPECT_EQ(ClLines(lFake.Log(), "write"),
            (std::vector<std::string>{"write 5 20 -> 2 -10003", "write 3 20 -> 0 -10003"}));
  // Reads with the defaults: the two bytes that pass, then a failed call counts as empty and ends a read
  // that need not fill.
  uint8_t lBuffer[8] = {};
  // Only the two bytes that passed in the write are in the loop, so they are all there is to read.
  lCount = 5;
  EXPECT_EQ(Link()->Read(lBuffer, &lCount, 0, 1000, 0), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lBuffer), lCount), "he");
  EXPECT_EQ(ClLines(lFake.Log(), "read").back(), "read 1 10 -> 0 -10004");
}

TEST_F(SerialDllBridgeTest, OpenRefusesWhatItMustNotLoadOrCannotUse) {
  ClFake lFake(Path("clserloop.so"));
  // A library without clSerialClose, or none at all: no system error, so E_FAIL, and closed.
  struct ClOpenCase {
    std::string mPath;
    HRESULT mResult;
  };
  // The copy has the same content as a library that opens, so the refusal comes from the file's
  // rights alone. 0757 lets others write to it.
  std::filesystem::copy_file(Path("clserloop.so"), Path("clserwritable.so"));
  chmod(Path("clserwritable.so").c_str(), 0757);
  std::filesystem::create_directory(Path("open"));
  // Here the library is a plain copy and the folder around it is writable for everybody. The mode
  // is set with chmod because the process's umask could trim the rights given at creation.
  chmod(Path("open").c_str(), 0777);
  std::filesystem::copy_file(Path("clserloop.so"), Path("open/clserloop.so"));
  std::ofstream(Path("clserbroken.so")) << "not a library";
  // The first two paths pass the loading rule and fail afterwards, hence E_FAIL. The others are
  // refused by the rule: writable file, writable folder, missing file, a folder, a bare name and
  // an empty path. dlopen would look for a bare name along its search path, so what it found could
  // be another file.
  const ClOpenCase kCases[] = {
      {.mPath = Path("clsernoclose.so"), .mResult = E_FAIL},
      {.mPath = Path("clserbroken.so"), .mResult = E_FAIL},
      {.mPath = Path("clserwritable.so"), .mResult = kClAccessDenied},
      {.mPath = Path("open/clserloop.so"), .mResult = kClAccessDenied},
      {.mPath = Path("absent.so"), .mResult = kClAccessDenied},
      {.mPath = mFolder, .mResult = kClAccessDenied},
      {.mPath = "clserloop.so", .mResult = kClAccessDenied},
      {.mPath = "", .mResult = kClAccessDenied},
  };
  for (const ClOpenCase& lCase : kCases) {
    // Load accepts any of these paths; they are judged at Open. A settings file with a bad path
    // can therefore still be loaded and shown.
    ASSERT_EQ(Use(lCase.mPath, 0), S_OK);
    EXPECT_EQ(Link()->Open(), lCase.mResult) << lCase.mPath;
    EXPECT_EQ(Link()->IsClosed(), 1) << lCase.mPath;
    uint32_t lCount = 1;
    EXPECT_EQ(Link()->Write(reinterpret_cast<const uint8_t*>("x"), &lCount, 0, 10), kClNotOpen);
  }
  // A port the library does not open: the library's errno, or E_FAIL without one.
  ClEnv lPorts("FAKE_CLSER_PORTS", "3");
  ASSERT_EQ(Use(Path("clserloop.so"), 1), S_OK);
  EXPECT_EQ(Link()->Open(), E_FAIL);
  {
    // The inner scope takes the errno setting away again before the Open calls further down.
    ClEnv lErrno("FAKE_CLSER_ERRNO", std::to_string(EBUSY));
    EXPECT_EQ(Link()->Open(), HresultFromErrno(EBUSY));
  }
  EXPECT_EQ(Link()->IsClosed(), 1);
  ASSERT_EQ(Use(Path("clserloop.so"), 3), S_OK);
  EXPECT_EQ(Link()->Open(), S_OK);
  // Each kind takes its own block.
  EXPECT_EQ(mTransports[1]->Open(), kClAccessDenied);
}

// The page of a kind, created offscreen.
struct ClPage {
  ComPtr<ISettingsPage> mPage;
  QWidget mParent;
  // Not owned here: the window is a child of mParent, and Qt deletes it with its parent. mParent
  // is declared after mPage, so the window is destroyed before this reference to the page is
  // released.
  QWidget* mWindow = nullptr;
  // The controls carry their decimal number as object name. A number without a matching control
  // gives null, so a caller that uses the result directly needs the control to exist.
  QLineEdit* Box(int aId) const { return mWindow->findChild<QLineEdit*>(QString::number(aId)); }
  QTreeWidget* List() const { return mWindow->findChild<QTreeWidget*>("204"); }
  // One text per row, with the file name, a bar and the second column, so "clserfail.so|" is a
  // library with an empty second column.
  std::vector<std::string> Items() const {
    std::vector<std::string> lItems;
    for (int i = 0; i < List()->topLevelItemCount(); ++i)
      lItems.push_back(List()->topLevelItem(i)->text(0).toStdString() + "|" +
                       List()->topLevelItem(i)->text(1).toStdString());
    return lItems;
  }
  std::string Selected() const {
    const auto lItems = List()->selectedItems();
    // An empty text means that no row is selected; the list does not always have a selection.
    return lItems.isEmpty() ? std::string() : lItems.front()->text(0).toStdString();
  }
  QRect Place(int aId) const {
    QWidget* lWidget = mWindow->findChild<QWidget*>(QString::number(aId));
    return lWidget != nullptr ? lWidget->geometry() : QRect();
  }
};

class SerialDllPageTest : public SerialDllBridgeTest {
 protected:
  void SetUp() override {
    // The application has to exist before any widget does, and ClPage holds one.
    ClApplication();
    SerialDllBridgeTest::SetUp();
    mPages = ClPair<ISettingsPage>(mPlugin.Get(), false, IID_ISettingsPage);
    ASSERT_EQ(mPages.size(), 2u);
  }
  void TearDown() override {
    // The pages are released before the base class lets the plug-in and its folder go.
    mPages.clear();
    SerialDllBridgeTest::TearDown();
  }
  void Create(ClPage& aPage, int aKind) {
    aPage.mPage = mPages[aKind];
    ASSERT_EQ(aPage.mPage->Create(&aPage.mParent, &aPage.mWindow), S_OK);
    ASSERT_NE(aPage.mWindow, nullptr);
    // Shown offscreen, so that sizes change at once.
    aPage.mParent.show();
  }
  std::vector<ComPtr<ISettingsPage>> mPages;
};

TEST_F(SerialDllPageTest, FolderWithoutLibrariesAppliesTheFolderAndNoPort) {
  // The folder gets one file with the right beginning but the wrong extension and one the other
  // way round. Neither may be listed.
  std::filesystem::create_directory(Path("empty"));
  std::ofstream(Path("empty/clser.txt")) << "";
  std::ofstream(Path("empty/other.so")) << "";
  ASSERT_EQ(Use(Path("empty"), 4), S_OK);
  ClPage lPage;
  Create(lPage, 0);
  EXPECT_EQ(lPage.mWindow->parentWidget(), &lPage.mParent);
  EXPECT_EQ(lPage.Box(201)->text().toStdString(), Path("empty"));
  EXPECT_EQ(lPage.List()->topLevelItemCount(), 0);
  EXPECT_FALSE(lPage.Box(202)->isEnabled());
  EXPECT_TRUE(lPage.Box(202)->text().isEmpty());
  EXPECT_EQ(lPage.mPage->Apply(), S_OK);
  ComPtr<IPropertyBag> lBag = Saved();
  EXPECT_EQ(Text(lBag.Get(), u"CameraLink.DriverPath"), Path("empty"));
  // Port 4 was loaded, yet Apply saves the no-port value, because without a selected library the
  // port box is empty.
  EXPECT_EQ(Number(lBag.Get(), u"CameraLink.PortNumber"), 0xFFFFFFFFu);
  EXPECT_EQ(Link()->Open(), kClAccessDenied);

  // An empty folder box shows the binaries folder.
  ASSERT_EQ(Use("", 0), S_OK);
  ClPage lDefault;
  Create(lDefault, 0);
  EXPECT_EQ(lDefault.Box(201)->text().toStdString(),
            std::filesystem::canonical(
                std::filesystem::path(ServerModulePath("QvSerialDllBridge.so")).parent_path())
                .string());
}

TEST_F(SerialDllPageTest, ListsTheKindsLibrariesSelectsTheNamedOneAndProbesItsPorts) {
  // Four files that must stay out of the Camera Link list for different reasons would be too easy
  // to confuse, so each is distinct: this one belongs to GigE, the next starts with a dot, and the
  // last is a folder with a library's name.
  std::filesystem::copy_file(Path("clserloop.so"), Path("clsertvk.so"));
  std::filesystem::copy_file(Path("clserloop.so"), Path(".clserhidden.so"));
  std::filesystem::create_directory(Path("clserfolder.so"));
  // Set before the pages are created, because creating a page selects the saved library and probes
  // it at once.
  ClEnv lPorts("FAKE_CLSER_PORTS", "2,5,7");
  ASSERT_EQ(Use(Path("clserfail.so"), 9, Path("clsertvk.so"), 9), S_OK);

  ClPage lCameraLink;
  Create(lCameraLink, 0);
  EXPECT_EQ(lCameraLink.Box(201)->text().toStdString(), mFolder);
  EXPECT_EQ(lCameraLink.Items(),
            (std::vector<std::string>{"clserfail.so|", "clserloop.so|", "clsernoclose.so|"}));
  EXPECT_EQ(lCameraLink.Selected(), "clserfail.so");
  // The probe: the first index that opens, stepping through to the last and round.
  QLineEdit* lPort = lCameraLink.Box(202);
  EXPECT_TRUE(lPort->isEnabled());
  // The saved port was 9, which the library does not open, so the box shows the first index that
  // does.
  EXPECT_EQ(lPort->text(), "2");
  QToolButton* lUp = lCameraLink.mWindow->findChild<QWidget*>("203")->findChild<QToolButton*>("up");
  // Stepping up also visits 3, 4 and 6, which do not open. It turns back to 2 only after 7, the
  // last index that opens, and Down from 2 goes to 7 in the same way.
  for (const char* lExpected : {"3", "4", "5", "6", "7", "2"}) {
    lUp->click();
    EXPECT_EQ(lPort->text().toStdString(), lExpected);
  }
  QKeyEvent lDown(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(lPort, &lDown);
  EXPECT_EQ(lPort->text(), "7");
  EXPECT_EQ(lCameraLink.mPage->Apply(), S_OK);
  EXPECT_EQ(Number(Saved().Get(), u"CameraLink.PortNumber"), 7u);
  EXPECT_EQ(Text(Saved().Get(), u"CameraLink.DriverPath"), Path("clserfail.so"));

  // A library that lacks clSerialClose is not probed; nothing selected disables the port too.
  lCameraLink.List()->setCurrentItem(lCameraLink.List()->topLevelItem(2));
  EXPECT_EQ(lCameraLink.Selected(), "clsernoclose.so");
  EXPECT_FALSE(lPort->isEnabled());
  EXPECT_TRUE(lPort->text().isEmpty());
  // Selecting a usable library again starts a new probe, so the port returns to 2 and not to the 7
  // that was applied before.
  lCameraLink.List()->setCurrentItem(lCameraLink.List()->topLevelItem(1));
  EXPECT_EQ(lPort->text(), "2");
  lCameraLink.List()->clearSelection();
  EXPECT_FALSE(lPort->isEnabled());
  EXPECT_EQ(lCameraLink.mPage->Apply(), S_OK);
  // With nothing selected Apply saves the folder alone and no port, which replaces the library and
  // port applied earlier.
  EXPECT_EQ(Text(Saved().Get(), u"CameraLink.DriverPath"), mFolder);
  EXPECT_EQ(Number(Saved().Get(), u"CameraLink.PortNumber"), 0xFFFFFFFFu);

  ClPage lGigE;
  Create(lGigE, 1);
  EXPECT_EQ(lGigE.Items(),
            std::vector<std::string>{"clsertvk.so|Durnex Inc. serial interface for Orvex GigE"});
  EXPECT_EQ(lGigE.Selected(), "clsertvk.so");
  EXPECT_EQ(lGigE.Box(202)->text(), "2");
}

TEST_F(SerialDllPageTest, AnchorsFolderBrowserAndF2) {
  std::filesystem::create_directory(Path("other"));
  std::filesystem::copy_file(Path("clserloop.so"), Path("other/clserx.so"));
  ASSERT_EQ(Use(mFolder, 0), S_OK);
  ClPage lPage;
  Create(lPage, 0);
  lPage.mWindow->resize(lPage.mWindow->size());
  const int kIds[] = {201, 202, 203, 204, 205, 206};
  std::map<int, QRect> lBefore;
  for (int lId : kIds) lBefore[lId] = lPage.Place(lId);
  lPage.mWindow->resize(lPage.mWindow->size() + QSize(100, 60));
  struct ClMove {
    int mId;
    int mDx, mDy, mDw, mDh;
  };
  // Expected changes in x, y, width and height after the window grows by 100 and 60. The folder
  // box stretches to the right and its button moves with the edge, the list grows both ways, and
  // the three controls below it move down.
  const ClMove kMoves[] = {
      {.mId = 201, .mDx = 0, .mDy = 0, .mDw = 100, .mDh = 0},
      {.mId = 206, .mDx = 100, .mDy = 0, .mDw = 0, .mDh = 0},
      {.mId = 204, .mDx = 0, .mDy = 0, .mDw = 100, .mDh = 60},
      {.mId = 205, .mDx = 0, .mDy = 60, .mDw = 0, .mDh = 0},
      {.mId = 202, .mDx = 0, .mDy = 60, .mDw = 0, .mDh = 0},
      {.mId = 203, .mDx = 0, .mDy = 60, .mDw = 0, .mDh = 0},
  };
  for (const ClMove& lMove : kMoves) {
    const QRect lOld = lBefore[lMove.mId];
    const QRect lNew = lPage.Place(lMove.mId);
    EXPECT_EQ(lNew.x() - lOld.x(), lMove.mDx) << lMove.mId;
    EXPECT_EQ(lNew.y() - lOld.y(), lMove.mDy) << lMove.mId;
    EXPECT_EQ(lNew.width() - lOld.width(), lMove.mDw) << lMove.mId;
    EXPECT_EQ(lNew.height() - lOld.height(), lMove.mDh) << lMove.mId;
  }
  // Smaller than at creation: nothing moves before its first place.
  lPage.mWindow->resize(lPage.mWindow->size() - QSize(300, 200));
  for (int lId : kIds) EXPECT_EQ(lPage.Place(lId), lBefore[lId]) << lId;

  // The browser: cancelled from the button, then a folder chosen with F2.
  qvp::ui::ScriptedFileDialogs lDialogs({{}, {Path("other")}});
  lPage.mWindow->findChild<QPushButton*>("206")->click();
  EXPECT_EQ(lPage.Box(201)->text().toStdString(), mFolder);
  QKeyEvent lF2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(lPage.Box(201), &lF2);
  ASSERT_EQ(lDialogs.mFolders.size(), 2u);
  EXPECT_EQ(lDialogs.mFolders[0].mTitle, "Select parent drivers folder:");
  EXPECT_EQ(lDialogs.mFolders[1].mInitialFolder, mFolder);
  EXPECT_EQ(lPage.Box(201)->text().toStdString(), Path("other"));
  EXPECT_EQ(lPage.Items(), std::vector<std::string>{"clserx.so|"});

  // The host keeps the window after letting the page go: the window no longer reaches the page.
  lPage.mPage = ComPtr<ISettingsPage>();
  mPages.clear();
  lPage.Box(201)->setText(QString::fromStdString(mFolder));
  QApplication::sendEvent(lPage.Box(201), &lF2);
  EXPECT_EQ(lPage.Items(), std::vector<std::string>{"clserx.so|"});
  EXPECT_EQ(lDialogs.mFolders.size(), 2u);
}

struct ClHostRun {
  std::string mOutput;
  // The program's exit code, or -1 if it could not be started or did not exit normally.
  int mStatus;
};
ClHostRun RunClHost(const std::string& aProgram, const std::string& aArguments) {
  // The command goes through the shell, which splits it at spaces, and only standard output is
  // captured. Output lines longer than the buffer arrive in pieces and are joined again.
  FILE* lPipe = popen((aProgram + " " + aArguments).c_str(), "r");
  if (lPipe == nullptr) return {"", -1};
  ClHostRun lRun{"", 0};
  char lLine[512];
  while (fgets(lLine, sizeof(lLine), lPipe) != nullptr) lRun.mOutput += lLine;
  const int lStatus = pclose(lPipe);
  lRun.mStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
  return lRun;
}

class SerialDllHostTest : public SerialDllBridgeTest {
 protected:
  // A bag naming a library of the folder on port 0 for Camera Link.
  std::string Bag(const char* aLibrary) {
    const std::string lBag = Path("bag.ini");
    // The file is used again by later cases, so it is removed first and no old key can survive.
    // All four keys are then written, because the plug-in's Load fails when one is missing.
    std::filesystem::remove(lBag);
    EXPECT_TRUE(qvp::Profile(lBag).SetText(serialdll::kVersionIndependentProgId, "CameraLink.DriverPath",
                                           Path(aLibrary)));
    EXPECT_TRUE(
        qvp::Profile(lBag).SetInteger(serialdll::kVersionIndependentProgId, "CameraLink.PortNumber", 0));
    EXPECT_TRUE(qvp::Profile(lBag).SetText(serialdll::kVersionIndependentProgId, "GigE.DriverPath", ""));
    EXPECT_TRUE(qvp::Profile(lBag).SetInteger(serialdll::kVersionIndependentProgId, "GigE.PortNumber", 0));
    return lBag;
  }
  // This hides the fixture's Use, which loads settings inside the test process. It builds the
  // opening commands for the host instead, and ends with a space so that further commands can be
  // appended.
  std::string Use(const std::string& aBag) const {
    return " --bag " + aBag + " use VeskarTerminalQvSerialDllBridge.TerminalPlugin load ";
  }
  // The host copied beside a parameters file, so that the file is the one beside the running program.
  std::string HostWith(const std::string& aParameters) {
    // The program is copied once and the parameters file is overwritten for each case, so a run
    // sees only the parameters given last.
    std::filesystem::create_directories(Path("host"));
    const std::string lProgram = Path("host/qv-terminal-host");
    if (!std::filesystem::exists(lProgram)) std::filesystem::copy_file(QV_TERMINAL_HOST, lProgram);
    std::ofstream(Path("host/ClSerial.ini")) << aParameters;
    return lProgram;
  }
};

TEST_F(SerialDllHostTest, HostCarriesBytesThroughALoopBackLibrary) {
  const std::string lBag = Bag("clserloop.so");
  // The host is a process of its own with its own library state, so the result is judged by its
  // output. The read prints its bytes in hex: 68656C6C6F is "hello".
  ClHostRun lRun = RunClHost(QV_TERMINAL_HOST, Use(lBag) + "open 0 write 0 hello read 0 5 1000 full close 0");
  EXPECT_EQ(lRun.mOutput,
            "use 0x00000000\nload 0x00000000\nopen 0x00000000\nwrite 0x00000000 5\n"
            "read 0x00000000 5 68656C6C6F\nclose 0x00000000\n");
  EXPECT_EQ(lRun.mStatus, 0);
  // The second open must fail with the already-open result and leave transport 0 open, while
  // transport 1 has not been touched.
  lRun = RunClHost(QV_TERMINAL_HOST, Use(lBag) + "transports open 0 open 0 isclosed 0 isclosed 1");
  EXPECT_EQ(lRun.mOutput,
            "use 0x00000000\nload 0x00000000\ntransport 0 \"Camera Link\"\ntransport 1 \"GigE\"\n"
            "open 0x00000000\nopen 0x800704CE\nisclosed 0\nisclosed 1\n");
}

TEST_F(SerialDllHostTest, ParametersBesideTheProgramShapeTheCalls) {
  const std::string lLog = Path("calls.log");
  // The child process inherits the variable, which makes the library write its calls to a file
  // that the test can read once the host has ended.
  ClEnv lLogTo("FAKE_CLSER_LOG", lLog);
  auto lCalls = [&](const std::string& aFunction) {
    std::ifstream lIn(lLog);
    std::stringstream lText;
    lText << lIn.rdbuf();
    // Deleting the log after reading keeps the calls of one case out of the next. If no file was
    // written, the text is empty and so is the list.
    std::filesystem::remove(lLog);
    return ClLines(lText.str(), aFunction);
  };
  struct ClHostCase {
    const char* mName;
    const char* mLibrary;
    const char* mParameters;
    const char* mFailCode;  // of the failing library, reads only
    const char* mCommands;
    const char* mLastLine;
    std::vector<std::string> mCalls;
    const char* mFunction;
  };
  // The first case sends "hello" as 3 and 2 bytes with 500 ms each. In the second, two bytes
  // arrive together with -10004 and count, and the empty call after them ends the read. With
  // -10003 the same two bytes are lost and the read fails. The fourth case moves
  // CL11TimeoutAsError to the section it is read from, and then -10003 is handled like -10004.
  const ClHostCase kCases[] = {
      {.mName = "MinTimeout above MaxTimeout",
       .mLibrary = "clserloop.so",
       .mParameters = "[ClSerWrite_params]\nMinTimeout=500\nMaxTimeout=100\nBuffSize=3\n",
       .mFailCode = "",
       .mCommands = "open 0 write 0 hello",
       .mLastLine = "write 0x00000000 5\n",
       .mCalls = {"write 3 500 -> 3 0", "write 2 500 -> 2 0"},
       .mFunction = "write"},
      {.mName = "-10004 after bytes counts them",
       .mLibrary = "clserfail.so",
       .mParameters = "[ClSerRead_params]\nBuffSize=5\nZeroBufferOnError=0\n",
       .mFailCode = "-10004",
       .mCommands = "open 0 write 0 hello read 0 5 1000",
       .mLastLine = "read 0x00000000 2 6865\n",
       .mCalls = {"read 5 10 -> 2 -10004", "read 3 10 -> 0 -10004"},
       .mFunction = "read"},
      {.mName = "another code ends the read",
       .mLibrary = "clserfail.so",
       .mParameters = "[ClSerRead_params]\nBuffSize=5\nZeroBufferOnError=0\nCL11TimeoutAsError=1\n",
       .mFailCode = "-10003",
       .mCommands = "open 0 write 0 hello read 0 5 1000",
       .mLastLine = "read 0x80004005 0 \n",
       .mCalls = {"read 5 10 -> 2 -10003"},
       .mFunction = "read"},
      {.mName = "the flag as its section is spelled",
       .mLibrary = "clserfail.so",
       .mParameters =
           "[ClSerRead_params]\nBuffSize=5\nZeroBufferOnError=0\n[ClSerReade_params]\nCL11TimeoutAsError=1\n",
       .mFailCode = "-10003",
       .mCommands = "open 0 write 0 hello read 0 5 1000",
       .mLastLine = "read 0x00000000 2 6865\n",
       .mCalls = {"read 5 10 -> 2 -10003", "read 3 10 -> 0 -10003"},
       .mFunction = "read"},
      {.mName = "ZeroBufferOnError on writes",
       .mLibrary = "clserfail.so",
       .mParameters = "[ClSerWrite_params]\nZeroBufferOnError=1\n",
       .mFailCode = "-10003",
       .mCommands = "open 0 write 0 hello",
       .mLastLine = "write 0x80004005 5\n",
       .mCalls = {"write 5 20 -> 2 -10003"},
       .mFunction = "write"},
  };
  // The last case shows the effect of ZeroBufferOnError on a write: the two bytes passed by the
  // failing call do not count, so the write ends with E_FAIL after one call. With the default it
  // makes a second call for the remaining three.
  for (const ClHostCase& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    const std::string lHost = HostWith(lCase.mParameters);
    ClEnv lCode("FAKE_CLSER_FAIL_CODE", lCase.mFailCode);
    // The library is told to fail in the direction whose calls the case checks.
    ClEnv lDirection("FAKE_CLSER_FAIL_DIRECTION", std::string(lCase.mFunction));
    const ClHostRun lRun = RunClHost(lHost, Use(Bag(lCase.mLibrary)) + lCase.mCommands);
    // Guards the substr below: with an output shorter than the expected last line the subtraction
    // would wrap round and substr would throw.
    ASSERT_GE(lRun.mOutput.size(), std::string(lCase.mLastLine).size()) << lRun.mOutput;
    EXPECT_EQ(lRun.mOutput.substr(lRun.mOutput.size() - std::string(lCase.mLastLine).size()), lCase.mLastLine)
        << lRun.mOutput;
    EXPECT_EQ(lCalls(lCase.mFunction), lCase.mCalls);
  }
}

}  // namespace
