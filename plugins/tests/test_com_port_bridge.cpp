// The COM port plug-in through the class registry, over pseudo-terminals named as "COMn" in a serial
// port table of the test's own, and the stand-in host program against one.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QWidget>

#include <qvp/clock.h>
#include <qvp/com/creation.h>
#include <qvp/com/registry.h>
#include <qvp/com/variant.h>
#include <qvp/profile.h>

#include "ComPortBridge.h"
#include "LineSettings.h"
#include "TerminalHost.h"
#include "TerminalPluginTestSupport.h"

using namespace qvp::com;
using namespace terminal;

namespace {

constexpr HRESULT kBridgeActive = Code(0x800704CE);
constexpr HRESULT kBridgeInvalidHandle = Code(0x80070006);
constexpr HRESULT kBridgeAccessDenied = Code(0x80070005);
constexpr HRESULT kBridgeNotOpen = Code(0x800704CD);
constexpr HRESULT kBridgePending = Code(0x800703E5);

// A pseudo-terminal: the test holds the master side, and the slave side open so that its settings
// and its buffered bytes stay while the plug-in opens and closes it.
struct BridgePty {
  int mMaster = -1;
  int mSlave = -1;
  std::string mPath;
  BridgePty() {
    char lName[128];
    // Raw from the start: nothing echoes what the test sends before the plug-in opens the port.
    termios lRaw{};
    cfmakeraw(&lRaw);
    if (openpty(&mMaster, &mSlave, lName, &lRaw, nullptr) == 0) mPath = lName;
    fcntl(mMaster, F_SETFL, O_NONBLOCK);
  }
  ~BridgePty() {
    close(mMaster);
    close(mSlave);
  }
  void Send(const std::string& aText) const {
    ASSERT_EQ(write(mMaster, aText.data(), aText.size()), ssize_t(aText.size()));
  }
  // What the plug-in wrote: what is there now, after waiting up to 10 s for aExpected bytes. The
  // terminal hands what one side writes to the other later, on a kernel worker, so bytes written just
  // now may not be readable yet.
  std::string Received(size_t aExpected = 0) const {
    std::string lText;
    char lBuffer[4096];
    const auto lGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd lFd{mMaster, POLLIN, 0};
      const bool lWait = lText.size() < aExpected && std::chrono::steady_clock::now() < lGiveUp;
      if (poll(&lFd, 1, lWait ? 10 : 0) <= 0) {
        if (lWait) continue;
        break;
      }
      const ssize_t lRead = read(mMaster, lBuffer, sizeof(lBuffer));
      if (lRead <= 0) break;
      lText.append(lBuffer, size_t(lRead));
    }
    return lText;
  }
  // What the other side has not read yet, of what has been handed to it.
  size_t Unread() const {
    int lCount = 0;
    ioctl(mSlave, FIONREAD, &lCount);
    return size_t(lCount);
  }
  // Waits up to 10 s until aCount bytes are handed to the other side.
  bool AwaitUnread(size_t aCount) const {
    const auto lGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Unread() != aCount) {
      if (std::chrono::steady_clock::now() >= lGiveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Raw at 38400 bits per second, as the test made it.
  void Reset() const {
    termios lRaw{};
    cfmakeraw(&lRaw);
    cfsetspeed(&lRaw, B38400);
    tcsetattr(mSlave, TCSANOW, &lRaw);
  }
  termios Settings() const {
    termios lState{};
    tcgetattr(mSlave, &lState);
    return lState;
  }
};

// A user configuration folder of the test's own with the communication library's serial port table.
class BridgePortTable {
 public:
  BridgePortTable() {
    char lTemplate[] = "/tmp/qv-comport-XXXXXX";
    mFolder = mkdtemp(lTemplate);
    mOld = getenv("XDG_CONFIG_HOME") != nullptr ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", mFolder.c_str(), 1);
  }
  ~BridgePortTable() {
    if (mOld.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", mOld.c_str(), 1);
    std::filesystem::remove_all(mFolder);
  }
  void Name(const std::string& aPort, const std::string& aDevice) {
    qvp::Profile::User(comport::kPortRegistryKey, comport::kPortProfileName)
        .SetText("Serial Ports", aPort, aDevice);
  }
  const std::string& Folder() const { return mFolder; }

 private:
  std::string mFolder;
  std::string mOld;
};

// A bag that hands values back as they were stored, whatever type the reader asked for.
class BridgeRawBag final : public IPropertyBag {
 public:
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aIid != IID_IUnknown && aIid != IID_IPropertyBag) return E_NOINTERFACE;
    *aObject = this;
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Read(const OLECHAR* aName, VARIANT* aValue, IErrorLog*) override {
    auto lFound = mValues.find(aName);
    if (lFound == mValues.end()) return E_INVALIDARG;
    return VariantCopy(aValue, &lFound->second);
  }
  HRESULT Write(const OLECHAR* aName, VARIANT* aValue) override {
    return VariantCopy(&mValues[aName], aValue);
  }
  void SetInteger(const std::u16string& aName, VARTYPE aType, int64_t aValue) {
    Variant& lValue = mValues[aName];
    VariantClear(&lValue);
    lValue.vt = aType;
    lValue.llVal = aValue;
  }
  int64_t Integer(const std::u16string& aName) {
    Variant lValue;
    EXPECT_EQ(VariantChangeType(&lValue, &mValues[aName], 0, VT_I4), S_OK) << "value of a key";
    return lValue.lVal;
  }
  std::map<std::u16string, Variant> mValues;
};

void RegisterBridgeModule() {
  terminal_test::RegisterPluginModule(comport::kVersionIndependentProgId, "QvComPortBridge.so");
}

ComPtr<ITerminalPlugin> NewBridgePlugin() {
  return terminal_test::NewPlugin(comport::kVersionIndependentProgId, "QvComPortBridge.so");
}

HRESULT LoadBridgeSettings(ITerminalPlugin* aPlugin, IPropertyBag* aBag) {
  ComPtr<IPersistPropertyBag> lPersist;
  EXPECT_EQ(ComPtr<IUnknown>(aPlugin).As(IID_IPersistPropertyBag, lPersist), S_OK);
  return lPersist->Load(aBag, nullptr);
}
void SaveBridgeSettings(ITerminalPlugin* aPlugin, IPropertyBag* aBag) {
  ComPtr<IPersistPropertyBag> lPersist;
  ASSERT_EQ(ComPtr<IUnknown>(aPlugin).As(IID_IPersistPropertyBag, lPersist), S_OK);
  ASSERT_EQ(lPersist->Save(aBag, 1, 1), S_OK);
}

void UseBridgeSettings(ITerminalPlugin* aPlugin, const comport::SerialPortSettings& aSettings) {
  BridgeRawBag lBag;
  lBag.SetInteger(u"PortNumber", VT_I2, aSettings.PortNumber);
  lBag.SetInteger(u"BaudRate", VT_UI4, aSettings.BaudRate);
  lBag.SetInteger(u"DataBits", VT_UI1, aSettings.DataBits);
  lBag.SetInteger(u"Parity", VT_UI1, aSettings.Parity);
  lBag.SetInteger(u"StopBits", VT_UI1, aSettings.StopBits);
  lBag.SetInteger(u"FlowControl", VT_UI1, aSettings.FlowControl);
  ASSERT_EQ(LoadBridgeSettings(aPlugin, &lBag), S_OK);
}

// The plug-in's one transport or one page.
template <class T>
ComPtr<T> FirstBridgeObject(ITerminalPlugin* aPlugin, bool aTransport, const IID& aIid) {
  auto lObjects = terminal_test::ProvidedObjects<T>(aPlugin, aTransport, aIid, 1);
  return lObjects.size() == 1 ? lObjects[0] : ComPtr<T>();
}

class ComPortBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(mPty.mPath.empty()) << "no pseudo-terminal";
    mTable.Name("COM7", mPty.mPath);
    mPlugin = NewBridgePlugin();
    ASSERT_TRUE(mPlugin);
    mTransport = FirstBridgeObject<ITransport>(mPlugin.Get(), true, IID_ITransport);
    ASSERT_TRUE(mTransport);
  }
  void UsePort(int16_t aNumber) {
    comport::SerialPortSettings lSettings;
    lSettings.PortNumber = aNumber;
    UseBridgeSettings(mPlugin.Get(), lSettings);
  }

  BridgePty mPty;
  BridgePortTable mTable;
  ComPtr<ITerminalPlugin> mPlugin;
  ComPtr<ITransport> mTransport;
};

TEST_F(ComPortBridgeTest, IdentifiesItsObjects) {
  GUID lId{};
  BSTR lName = nullptr;
  ASSERT_EQ(mPlugin->GetId(&lId), S_OK);
  EXPECT_EQ(lId, comport::kPluginId);
  ASSERT_EQ(mPlugin->GetName(&lName), S_OK);
  EXPECT_EQ(BstrToUtf8(lName), "VeskarTerminal QvComPortBridge");
  SysFreeString(lName);
  ASSERT_EQ(mTransport->GetId(&lId), S_OK);
  EXPECT_EQ(lId, comport::kTransportId);
  ASSERT_EQ(mTransport->GetName(&lName), S_OK);
  EXPECT_EQ(BstrToUtf8(lName), "Serial Transport");
  SysFreeString(lName);
  ComPtr<IPersistPropertyBag> lPersist;
  ASSERT_EQ(ComPtr<IUnknown>(mPlugin.Get()).As(IID_IPersistPropertyBag, lPersist), S_OK);
  CLSID lClsid{};
  ASSERT_EQ(lPersist->GetClassID(&lClsid), S_OK);
  EXPECT_EQ(lClsid, comport::CLSID_TerminalPlugin);
  EXPECT_EQ(lPersist->InitNew(), S_OK);
}

TEST_F(ComPortBridgeTest, CarriesBytesBothWays) {
  UsePort(7);
  EXPECT_EQ(mTransport->IsClosed(), 1);
  ASSERT_EQ(mTransport->Open(), S_OK);
  EXPECT_EQ(mTransport->IsClosed(), 0);

  const uint8_t lHello[] = {'h', 'e', 'l', 'l', 'o'};
  uint32_t lCount = sizeof(lHello);
  ASSERT_EQ(mTransport->Write(lHello, &lCount, 0, 1000), S_OK);
  EXPECT_EQ(lCount, 5u);
  EXPECT_EQ(mPty.Received(5), "hello");

  mPty.Send("world");
  uint8_t lBuffer[5] = {};
  lCount = sizeof(lBuffer);
  ASSERT_EQ(mTransport->Read(lBuffer, &lCount, 0, qvp::kInfinite, -1), S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lBuffer), lCount), "world");

  EXPECT_EQ(mTransport->Close(), S_OK);
  EXPECT_EQ(mTransport->IsClosed(), 1);
  EXPECT_EQ(mTransport->Close(), S_OK) << "closing a closed transport";
}

TEST_F(ComPortBridgeTest, RefusesWhatCannotBeOpenedOrUsed) {
  uint8_t lByte = 0;
  uint32_t lCount = 1;
  EXPECT_EQ(mTransport->Write(&lByte, &lCount, 0, 10), kBridgeNotOpen);
  EXPECT_EQ(mTransport->Read(&lByte, &lCount, 0, 10, 0), kBridgeNotOpen);
  EXPECT_EQ(lCount, 1u);

  EXPECT_EQ(mTransport->Open(), kBridgeInvalidHandle) << "no port chosen";
  EXPECT_EQ(mTransport->IsClosed(), 1);

  UsePort(7);
  {
    // Another holder of the port: the serial layer's lock on its own open description of the device.
    const int lHolder = open(mPty.mPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(lHolder, 0);
    ASSERT_EQ(flock(lHolder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(mTransport->Open(), kBridgeAccessDenied);
    EXPECT_EQ(mTransport->IsClosed(), 1);
    close(lHolder);
  }
  ASSERT_EQ(mTransport->Open(), S_OK);
  EXPECT_EQ(mTransport->Open(), kBridgeActive);
  EXPECT_EQ(mTransport->IsClosed(), 0) << "the open port stays open";

  // A second transport of the same plug-in finds the port taken.
  auto lSecond = FirstBridgeObject<ITransport>(mPlugin.Get(), true, IID_ITransport);
  EXPECT_EQ(lSecond->Open(), kBridgeAccessDenied);
  EXPECT_EQ(mTransport->Close(), S_OK);

  // Two-digit numbers take the same path as the others.
  BridgePty lTenth;
  mTable.Name("COM10", lTenth.mPath);
  UsePort(10);
  ASSERT_EQ(lSecond->Open(), S_OK);
  const uint8_t lText[] = {'1', '0'};
  lCount = 2;
  ASSERT_EQ(lSecond->Write(lText, &lCount, 0, 1000), S_OK);
  EXPECT_EQ(lTenth.Received(2), "10");
}

TEST_F(ComPortBridgeTest, TimeOutAndAbortPurgeTheirSideAndLeaveTheCount) {
  UsePort(7);
  ASSERT_EQ(mTransport->Open(), S_OK);
  uint8_t lBuffer[8] = {};
  uint32_t lCount = sizeof(lBuffer);
  EXPECT_EQ(mTransport->Read(lBuffer, &lCount, 0, 5, 0), kBridgePending) << "nothing arrives";
  EXPECT_EQ(lCount, 8u);

  const qvp::Handle lAbort = qvp::CreateEvent(true, true);
  mPty.Send("abc");
  // Handed over before the read, so that the purge finds the bytes and none arrive after it.
  ASSERT_TRUE(mPty.AwaitUnread(3)) << "the bytes never reached the port";
  EXPECT_EQ(mTransport->Read(lBuffer, &lCount, lAbort, qvp::kInfinite, -1), kBridgePending);
  EXPECT_EQ(lCount, 8u);
  EXPECT_EQ(mPty.Unread(), 0u) << "the receive side is purged";

  // More than the terminal takes at once: the write is pending when the abort ends it.
  const std::string lLarge(1 << 20, 'x');
  lCount = uint32_t(lLarge.size());
  EXPECT_EQ(
      mTransport->Write(reinterpret_cast<const uint8_t*>(lLarge.data()), &lCount, lAbort, qvp::kInfinite),
      kBridgePending);
  EXPECT_EQ(lCount, lLarge.size());
  EXPECT_LT(mPty.Received().size(), lLarge.size()) << "the write went on after the abort";
  qvp::CloseHandle(lAbort);

  // The port still works after both.
  const uint8_t lOk[] = {'o', 'k'};
  lCount = 2;
  ASSERT_EQ(mTransport->Write(lOk, &lCount, 0, 1000), S_OK);
  EXPECT_EQ(mPty.Received(2), "ok");
}

TEST_F(ComPortBridgeTest, ReadEndsAtAGapOrWithWhatArrivedInTime) {
  UsePort(7);
  ASSERT_EQ(mTransport->Open(), S_OK);
  uint8_t lBuffer[16] = {};
  uint32_t lCount = sizeof(lBuffer);
  mPty.Send("abc");
  ASSERT_EQ(mTransport->Read(lBuffer, &lCount, 0, qvp::kInfinite, 0), S_OK) << "ended by the gap";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lBuffer), lCount), "abc");

  // Wait-for-full with a time-out: on the test clock, moved once the bytes were taken in.
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  const qvp::Handle lAbort = qvp::CreateEvent(true, false);
  HRESULT lResult = E_FAIL;
  lCount = sizeof(lBuffer);
  // The bytes are in the terminal's input before the read starts, so that an empty input after it
  // says the read took them, not that they were not handed over yet.
  mPty.Send("defg");
  ASSERT_TRUE(mPty.AwaitUnread(4)) << "the bytes never reached the port";
  // Bounded on the system's clock: the read's own time runs on the test clock.
  const auto lGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::thread lReader([&] { lResult = mTransport->Read(lBuffer, &lCount, lAbort, 1000, -1); });
  while ((qvp::WaitingCount(lAbort) == 0 || mPty.Unread() != 0) && std::chrono::steady_clock::now() < lGiveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool lWaiting = qvp::WaitingCount(lAbort) == 1;
  const bool lTakenIn = mPty.Unread() == 0;
  if (lWaiting && lTakenIn) {
    lClock.AdvanceMs(1000);
  } else {
    qvp::SetEvent(lAbort);
  }
  lReader.join();
  ASSERT_TRUE(lWaiting) << "the read never waited";
  ASSERT_TRUE(lTakenIn) << "the bytes were not taken in";
  EXPECT_EQ(lResult, S_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(lBuffer), lCount), "defg");
  qvp::CloseHandle(lAbort);
}

// Each setting in the termios record; on the pseudo-terminal, all but the character size and the
// parity enable, which its driver forces to 8 bits without parity.
TEST_F(ComPortBridgeTest, LineSettingsReachTheTerminal) {
  struct Case {
    const char* mName;
    comport::SerialPortSettings mSettings;
    HRESULT mOpen = S_OK;
    tcflag_t mCflagMask = 0;
    tcflag_t mCflag = 0;
    tcflag_t mIflagMask = 0;
    tcflag_t mIflag = 0;
    speed_t mSpeed = 0;
  };
  const Case kCases[] = {
      {.mName = "defaults",
       .mSettings = {.PortNumber = 7},
       .mCflagMask = CSIZE | PARENB | CSTOPB | CRTSCTS,
       .mCflag = CS8,
       .mIflagMask = IXON | IXOFF | INPCK,
       .mSpeed = B9600},
      {.mName = "5 bits, odd, two stop bits, 115200",
       .mSettings = {.PortNumber = 7, .BaudRate = 115200, .DataBits = 5, .Parity = 1, .StopBits = 2},
       .mCflagMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB,
       .mCflag = CS5 | PARENB | PARODD | CSTOPB,
       .mIflagMask = INPCK,
       .mIflag = INPCK,
       .mSpeed = B115200},
      {.mName = "6 bits, even",
       .mSettings = {.PortNumber = 7, .BaudRate = 110, .DataBits = 6, .Parity = 2},
       .mCflagMask = CSIZE | PARENB | PARODD | CMSPAR,
       .mCflag = CS6 | PARENB,
       .mSpeed = B110},
      {.mName = "7 bits, mark, XON/XOFF",
       .mSettings = {.PortNumber = 7, .DataBits = 7, .Parity = 3, .FlowControl = 1},
       .mCflagMask = CSIZE | PARENB | PARODD | CMSPAR | CRTSCTS,
       .mCflag = CS7 | PARENB | PARODD | CMSPAR,
       .mIflagMask = IXON | IXOFF,
       .mIflag = IXON | IXOFF},
      {.mName = "space, hardware",
       .mSettings = {.PortNumber = 7, .Parity = 4, .FlowControl = 2},
       .mCflagMask = PARENB | PARODD | CMSPAR | CRTSCTS,
       .mCflag = PARENB | CMSPAR | CRTSCTS,
       .mIflagMask = IXON | IXOFF},
      {.mName = "a speed termios has no constant for",
       .mSettings = {.PortNumber = 7, .BaudRate = 14400},
       .mCflagMask = CBAUD,
       .mCflag = CBAUDEX},  // the "other" speed
      {.mName = "4 data bits", .mSettings = {.PortNumber = 7, .DataBits = 4}, .mOpen = E_INVALIDARG},
      {.mName = "1.5 stop bits", .mSettings = {.PortNumber = 7, .StopBits = 1}, .mOpen = E_INVALIDARG},
  };
  for (const Case& lCase : kCases) {
    SCOPED_TRACE(lCase.mName);
    termios lMade{};
    bool lCustom = false;
    const int lError = comport::MakeLineSettings(lCase.mSettings, &lMade, &lCustom);
    EXPECT_EQ(lError, lCase.mOpen == S_OK ? 0 : EINVAL);
    if (lError == 0 && lCase.mSpeed != 0) {
      EXPECT_EQ(lMade.c_cflag & lCase.mCflagMask, lCase.mCflag);
      EXPECT_EQ(lMade.c_iflag & lCase.mIflagMask, lCase.mIflag);
      EXPECT_FALSE(lCustom);
    }

    UseBridgeSettings(mPlugin.Get(), lCase.mSettings);
    ASSERT_EQ(mTransport->Open(), lCase.mOpen);
    if (lCase.mOpen != S_OK) {
      EXPECT_EQ(mTransport->IsClosed(), 1);
      continue;
    }
    const termios lState = mPty.Settings();
    const tcflag_t lKept = ~tcflag_t(CSIZE | PARENB);
    EXPECT_EQ(lState.c_cflag & lCase.mCflagMask & lKept, lCase.mCflag & lKept);
    EXPECT_EQ(lState.c_iflag & lCase.mIflagMask, lCase.mIflag);
    if (lCase.mSpeed != 0) {
      EXPECT_EQ(cfgetospeed(&lState), lCase.mSpeed);
    }
    EXPECT_EQ(mTransport->Close(), S_OK);
  }
}

TEST_F(ComPortBridgeTest, PersistsThroughTheBag) {
  const comport::SerialPortSettings lSettings{
      .PortNumber = 12, .BaudRate = 57600, .DataBits = 7, .Parity = 2, .StopBits = 2, .FlowControl = 1};
  UseBridgeSettings(mPlugin.Get(), lSettings);
  BridgeRawBag lSaved;
  SaveBridgeSettings(mPlugin.Get(), &lSaved);
  ASSERT_EQ(lSaved.mValues.size(), 6u);
  EXPECT_EQ(lSaved.mValues[u"PortNumber"].vt, VT_I2);
  EXPECT_EQ(lSaved.mValues[u"BaudRate"].vt, VT_UI4);
  EXPECT_EQ(lSaved.mValues[u"FlowControl"].vt, VT_UI1);

  auto lOther = NewBridgePlugin();
  ASSERT_EQ(LoadBridgeSettings(lOther.Get(), &lSaved), S_OK);
  BridgeRawBag lAgain;
  SaveBridgeSettings(lOther.Get(), &lAgain);
  for (const char16_t* lKey :
       {u"PortNumber", u"BaudRate", u"DataBits", u"Parity", u"StopBits", u"FlowControl"})
    EXPECT_EQ(lAgain.Integer(lKey), lSaved.Integer(lKey));

  // A bag without "DataBits": its failure, the two rows before it loaded, the rest kept.
  BridgeRawBag lPartial;
  lPartial.SetInteger(u"PortNumber", VT_I2, 3);
  lPartial.SetInteger(u"BaudRate", VT_UI4, 4800);
  lPartial.SetInteger(u"Parity", VT_UI1, 0);
  EXPECT_EQ(LoadBridgeSettings(lOther.Get(), &lPartial), E_INVALIDARG);
  BridgeRawBag lAfter;
  SaveBridgeSettings(lOther.Get(), &lAfter);
  EXPECT_EQ(lAfter.Integer(u"PortNumber"), 3);
  EXPECT_EQ(lAfter.Integer(u"BaudRate"), 4800);
  EXPECT_EQ(lAfter.Integer(u"DataBits"), 7);
  EXPECT_EQ(lAfter.Integer(u"Parity"), 2);

  // Other types are converted to the row's; VT_NULL stores 0; a text that is no number fails.
  BridgeRawBag lMixed;
  lMixed.SetInteger(u"PortNumber", VT_I4, 9);
  lMixed.mValues[u"BaudRate"].vt = VT_BSTR;
  lMixed.mValues[u"BaudRate"].bstrVal = BstrFromUtf8("19200");
  lMixed.SetInteger(u"DataBits", VT_I4, 6);
  lMixed.SetInteger(u"Parity", VT_NULL, 0);
  lMixed.SetInteger(u"StopBits", VT_UI1, 0);
  lMixed.SetInteger(u"FlowControl", VT_I2, 2);
  ASSERT_EQ(LoadBridgeSettings(lOther.Get(), &lMixed), S_OK);
  BridgeRawBag lConverted;
  SaveBridgeSettings(lOther.Get(), &lConverted);
  EXPECT_EQ(lConverted.Integer(u"PortNumber"), 9);
  EXPECT_EQ(lConverted.Integer(u"BaudRate"), 19200);
  EXPECT_EQ(lConverted.Integer(u"DataBits"), 6);
  EXPECT_EQ(lConverted.Integer(u"Parity"), 0);
  EXPECT_EQ(lConverted.Integer(u"FlowControl"), 2);
  VariantClear(&lMixed.mValues[u"BaudRate"]);
  lMixed.mValues[u"BaudRate"].vt = VT_BSTR;
  lMixed.mValues[u"BaudRate"].bstrVal = BstrFromUtf8("fast");
  EXPECT_EQ(LoadBridgeSettings(lOther.Get(), &lMixed), DISP_E_TYPEMISMATCH);
}

QApplication& BridgeApplication() {
  static int sArgc = 1;
  static char sName[] = "QvTerminalPlugins_tests";
  static char* sArgv[] = {sName, nullptr};
  // Other tests of the program may have made the application already.
  static QApplication* sApplication = QCoreApplication::instance() != nullptr
                                          ? static_cast<QApplication*>(QCoreApplication::instance())
                                          : new QApplication(sArgc, sArgv);
  return *sApplication;
}

TEST_F(ComPortBridgeTest, PageListsThePortsAndAppliesTheLists) {
  BridgeApplication();
  auto lPage = FirstBridgeObject<ISettingsPage>(mPlugin.Get(), false, IID_ISettingsPage);
  ASSERT_TRUE(lPage);
  int32_t lKind = 0;
  EXPECT_EQ(lPage->GetKind(&lKind), S_OK);
  EXPECT_EQ(lKind, 2);
  void* lIcon = &lKind;
  EXPECT_EQ(lPage->GetIcon(&lIcon), E_NOTIMPL);
  EXPECT_EQ(lIcon, nullptr);

  BridgePty lThird;
  mTable.Name("com3", lThird.mPath);
  mTable.Name("COM", lThird.mPath);
  mTable.Name("COMx", lThird.mPath);
  mTable.Name("COM2x", lThird.mPath);
  mTable.Name("COM5", mTable.Folder());  // not a character device
  mTable.Name("COM9", mTable.Folder() + "/absent");
  comport::SerialPortSettings lSettings{
      .PortNumber = 7, .BaudRate = 500000, .DataBits = 6, .Parity = 3, .StopBits = 2, .FlowControl = 1};
  UseBridgeSettings(mPlugin.Get(), lSettings);

  QWidget lParent;
  QWidget* lWindow = nullptr;
  ASSERT_EQ(lPage->Create(&lParent, &lWindow), S_OK);
  ASSERT_NE(lWindow, nullptr);
  EXPECT_EQ(lWindow->parentWidget(), &lParent);
  auto lList = [&](int aId) { return lWindow->findChild<QComboBox*>(QString::number(aId)); };
  // In the table's order: COM7, named first, before com3.
  QComboBox* lPorts = lList(201);
  ASSERT_EQ(lPorts->count(), 2);
  EXPECT_EQ(lPorts->itemText(0), "COM7");
  EXPECT_EQ(lPorts->itemText(1), "com3");
  EXPECT_EQ(lPorts->itemData(1).toInt(), 3);
  EXPECT_EQ(lPorts->currentIndex(), 0);
  EXPECT_EQ(lList(202)->currentIndex(), -1) << "500000 is not offered";
  EXPECT_EQ(lList(206)->currentText(), "6");
  EXPECT_EQ(lList(203)->currentText(), "Mark");
  EXPECT_EQ(lList(204)->currentText(), "2");
  EXPECT_EQ(lList(205)->currentText(), "Xon/Xoff");

  lPorts->setCurrentIndex(1);
  lList(203)->setCurrentIndex(4);
  lList(204)->setCurrentIndex(0);
  lList(205)->setCurrentIndex(2);
  ASSERT_EQ(lPage->Apply(), S_OK);
  BridgeRawBag lApplied;
  SaveBridgeSettings(mPlugin.Get(), &lApplied);
  EXPECT_EQ(lApplied.Integer(u"PortNumber"), 3);
  EXPECT_EQ(lApplied.Integer(u"BaudRate"), 9600);
  EXPECT_EQ(lApplied.Integer(u"DataBits"), 6);
  EXPECT_EQ(lApplied.Integer(u"Parity"), 4);
  EXPECT_EQ(lApplied.Integer(u"StopBits"), 0);
  EXPECT_EQ(lApplied.Integer(u"FlowControl"), 2);
}

// The page offers only what Open takes here: each entry of each line-settings list, chosen alone and
// applied, opens the port (a pseudo-terminal). Neither 4 data bits nor 1.5 stop bits, which termios
// cannot carry, is offered; a bag's 1.5 stop bits select nothing and apply as one stop bit.
TEST_F(ComPortBridgeTest, EveryValueThePageOffersOpensThePort) {
  BridgeApplication();
  auto lPage = FirstBridgeObject<ISettingsPage>(mPlugin.Get(), false, IID_ISettingsPage);
  ASSERT_TRUE(lPage);
  auto Items = [](QComboBox* aList) {
    std::vector<std::string> lItems;
    for (int i = 0; i < aList->count(); ++i) lItems.push_back(aList->itemText(i).toStdString());
    return lItems;
  };
  int lOpened = 0;
  for (int lId : {202, 203, 204, 205, 206}) {
    QWidget lCounter;
    QWidget* lCounted = nullptr;
    ASSERT_EQ(lPage->Create(&lCounter, &lCounted), S_OK);
    const int lCount = lCounted->findChild<QComboBox*>(QString::number(lId))->count();
    ASSERT_GT(lCount, 0) << lId;
    for (int lIndex = 0; lIndex < lCount; ++lIndex) {
      UsePort(7);
      QWidget lParent;
      QWidget* lWindow = nullptr;
      ASSERT_EQ(lPage->Create(&lParent, &lWindow), S_OK);
      QComboBox* lList = lWindow->findChild<QComboBox*>(QString::number(lId));
      if (lId == 204) {
        EXPECT_EQ(Items(lList), (std::vector<std::string>{"1", "2"}));
      }
      if (lId == 206) {
        EXPECT_EQ(Items(lList), (std::vector<std::string>{"5", "6", "7", "8"}));
      }
      lList->setCurrentIndex(lIndex);
      ASSERT_EQ(lPage->Apply(), S_OK);
      // Each open starts from a port at another speed. A pseudo-terminal keeps 8 bits whatever it is
      // told, and the C library reads the settings back after a change that leaves the speed alone:
      // there it reports the size the terminal kept as a refusal, which a serial port never gives.
      mPty.Reset();
      EXPECT_EQ(mTransport->Open(), S_OK)
          << "list " << lId << " entry " << lList->currentText().toStdString();
      EXPECT_EQ(mTransport->Close(), S_OK);
      ++lOpened;
    }
  }
  EXPECT_EQ(lOpened, 15 + 5 + 2 + 3 + 4);

  comport::SerialPortSettings lOlder{.PortNumber = 7, .StopBits = 1};
  UseBridgeSettings(mPlugin.Get(), lOlder);
  mPty.Reset();
  QWidget lParent;
  QWidget* lWindow = nullptr;
  ASSERT_EQ(lPage->Create(&lParent, &lWindow), S_OK);
  EXPECT_EQ(lWindow->findChild<QComboBox*>("204")->currentIndex(), -1);
  ASSERT_EQ(lPage->Apply(), S_OK);
  EXPECT_EQ(mTransport->Open(), S_OK);
  EXPECT_EQ(mTransport->Close(), S_OK);
}

TEST_F(ComPortBridgeTest, PageWithoutPortsAppliesNoPort) {
  BridgeApplication();
  BridgePortTable lEmpty;  // a table of its own, without ports
  UsePort(7);
  auto lPage = FirstBridgeObject<ISettingsPage>(mPlugin.Get(), false, IID_ISettingsPage);
  QWidget lParent;
  QWidget* lWindow = nullptr;
  ASSERT_EQ(lPage->Create(&lParent, &lWindow), S_OK);
  EXPECT_EQ(lWindow->findChild<QComboBox*>("201")->count(), 0);
  ASSERT_EQ(lPage->Apply(), S_OK);
  EXPECT_EQ(mTransport->Open(), kBridgeInvalidHandle);
}

// An object that aggregates the plug-in: its own IUnknown, the plug-in's interfaces behind it.
class BridgeOuter final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aIid == IID_IUnknown) {
      *aObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return mInner != nullptr ? mInner->QueryInterface(aIid, aObject) : E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++mRefs; }
  uint32_t Release() override { return --mRefs; }
  IUnknown* mInner = nullptr;
  uint32_t mRefs = 1;
};

TEST(ComPortBridgeAggregation, InterfacesAnswerForTheAggregatingObject) {
  RegisterBridgeModule();
  ComPtr<IClassFactory> lFactory;
  ASSERT_EQ(CoGetClassObject(comport::CLSID_TerminalPlugin, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             lFactory.ReceiveVoid()),
            S_OK);
  BridgeOuter lOuter;
  void* lRefused = nullptr;
  EXPECT_EQ(lFactory->CreateInstance(&lOuter, IID_ITerminalPlugin, &lRefused), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(lRefused, nullptr);
  ASSERT_EQ(lFactory->CreateInstance(&lOuter, IID_IUnknown, reinterpret_cast<void**>(&lOuter.mInner)), S_OK);

  ComPtr<ITransportProvider> lProvider;
  ASSERT_EQ(lOuter.QueryInterface(IID_ITransportProvider, lProvider.ReceiveVoid()), S_OK);
  EXPECT_EQ(lOuter.mRefs, 2u) << "the interface counts on the aggregating object";
  ComPtr<IUnknown> lIdentity;
  ASSERT_EQ(lProvider->QueryInterface(IID_IUnknown, lIdentity.ReceiveVoid()), S_OK);
  EXPECT_EQ(lIdentity.Get(), &lOuter);
  lIdentity.Reset();
  {
    ObjectArray lArray{0, nullptr};
    ASSERT_EQ(lProvider->GetTransports(&lArray), S_OK);
    EXPECT_EQ(lOuter.mRefs, 3u) << "a transport holds the plug-in";
    FreeObjectArray(lArray);
  }
  lProvider.Reset();
  EXPECT_EQ(lOuter.mRefs, 1u);
  EXPECT_EQ(lOuter.mInner->Release(), 0u);
}

struct BridgeHostRun {
  std::string mOutput;
  int mStatus;
};
BridgeHostRun RunBridgeHost(const std::string& aArguments) {
  FILE* lPipe = popen((std::string(QV_TERMINAL_HOST) + " " + aArguments).c_str(), "r");
  if (lPipe == nullptr) return {"", -1};
  BridgeHostRun lRun{"", 0};
  char lLine[512];
  while (fgets(lLine, sizeof(lLine), lPipe) != nullptr) lRun.mOutput += lLine;
  const int lStatus = pclose(lPipe);
  lRun.mStatus = WIFEXITED(lStatus) ? WEXITSTATUS(lStatus) : -1;
  return lRun;
}

TEST_F(ComPortBridgeTest, HostProgramRunsThePlugin) {
  const std::string lBag = mTable.Folder() + "/bag.ini";
  const std::string lUse = " --bag " + lBag + " use VeskarTerminalQvComPortBridge.TerminalPlugin ";
  const char kSection[] = "VeskarTerminalQvComPortBridge.TerminalPlugin";

  BridgeHostRun lRun = RunBridgeHost("plugins");
  EXPECT_NE(lRun.mOutput.find("plugin VeskarTerminalQvComPortBridge.TerminalPlugin.1 "
                              "\"VeskarTerminal QvComPortBridge\"\n"),
            std::string::npos)
      << lRun.mOutput;
  EXPECT_EQ(lRun.mStatus, 0);

  // The defaults saved, then the port chosen in the file as a user would.
  lRun = RunBridgeHost(lUse + "save");
  EXPECT_EQ(lRun.mOutput, "use 0x00000000\nsave 0x00000000\n");
  EXPECT_EQ(qvp::Profile(lBag).GetInteger(kSection, "BaudRate", 0), 9600);
  ASSERT_TRUE(qvp::Profile(lBag).SetInteger(kSection, "PortNumber", 7));

  mPty.Send("world");
  lRun = RunBridgeHost(lUse + "load open 0 write 0 hello read 0 5 1000 full close 0");
  EXPECT_EQ(lRun.mOutput,
            "use 0x00000000\n"
            "load 0x00000000\n"
            "open 0x00000000\n"
            "write 0x00000000 5\n"
            "read 0x00000000 5 776F726C64\n"
            "close 0x00000000\n");
  EXPECT_EQ(lRun.mStatus, 0);
  EXPECT_EQ(mPty.Received(5), "hello");

  // The page offscreen: no port and even parity selected, applied, saved.
  lRun = RunBridgeHost(lUse + "load pages page 0 apply 201=-1 203=2 save");
  EXPECT_EQ(lRun.mOutput,
            "use 0x00000000\nload 0x00000000\npage 0 \"Serial Transport\" kind 2\napply 0x00000000\n"
            "save 0x00000000\n");
  EXPECT_EQ(qvp::Profile(lBag).GetInteger(kSection, "PortNumber", 0), -1);
  EXPECT_EQ(qvp::Profile(lBag).GetInteger(kSection, "Parity", 0), 2);

  // A failure does not stop the commands after it; it makes the exit status 1.
  lRun = RunBridgeHost(lUse + "load transports open 0 isclosed 0 write 0 hex:0D0A 10");
  EXPECT_EQ(lRun.mOutput,
            "use 0x00000000\nload 0x00000000\ntransport 0 \"Serial Transport\"\nopen 0x80070006\n"
            "isclosed 1\nwrite 0x800704CD 2\n");  // the count as the call left it
  EXPECT_EQ(lRun.mStatus, 1);

  for (const char* lBad : {"", "open", "open x", "read 0", "page 0 show", "frobnicate", "--bag"}) {
    SCOPED_TRACE(lBad);
    lRun = RunBridgeHost(std::string(lBad) + " 2>/dev/null");
    EXPECT_EQ(lRun.mOutput, "");
    EXPECT_EQ(lRun.mStatus, 2);
  }
}

}  // namespace
