// The device page's device operations against simulated devices: Detect from a chosen device, the
// camera's identification over the device's serial link, Test, the serial port link to a
// pseudo-terminal, and the whole Detect through the device finder dialog in network namespaces.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTreeWidget>
#include <atomic>
#include <deque>
#include <optional>
#include <qvp/clock.h>
#include <qvp/profile.h>

#include "FakeOrvexCamera.h"
#include "QvCameraRegistry.h"
#include "QvEnginePorts.h"
#include "QvSerialConfigDialog.h"
#include "QvSimulatedDevice.h"
#include "device_page_fixture.h"
#include "net_lab.h"
#include "qv_ui_test.h"
#include "qv_wait.h"

namespace {

using namespace device_page;
using qvp::ui::ScriptedMessageBoxes;

// What the camera sends before the model's name: the echo "gmn\r", then its answer's line breaks.
constexpr uint32_t kAnswerStart = 7;
const unsigned char kFoundMAC[6] = {0x02, 0x63, 0, 0, 0, 0x2A};
// Register 252 of a device with two serial ports, I2C and the bus.
constexpr uint32_t kPortsRegister = 252, kPorts = 0x80000142;

class DeviceDetectTest : public devicetest::DevicePageTest {
 protected:
  void SetUp() override {
    DevicePageTest::SetUp();
    devicetest::PauseClock::Attach(*mLogic, &mClock);
    // Posted messages wait here until the test runs them.
    mLogic->mPost = [this](std::function<void()> aCall) { mPosted.push_back(std::move(aCall)); };
  }
  void TearDown() override {
    mLogic->Attach(nullptr);
    mApp.reset();
    devicetest::PauseClock::sClock = nullptr;
    if (mDevice) mPorts.Disconnect();
    mDevice.reset();
  }
  // A device with serial ports; with a camera answer, a camera of the family behind port 1.
  void StartDevice(const char* aAddress, uint8_t aModule = 0xFF, const char* aCameraAnswer = nullptr) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = aModule;
    lSettings.mImages = false;
    lSettings.mRegisters = {{kPortsRegister, kPorts}};
    lSettings.mIdentity.mHasMACAddress = true;
    std::copy(kFoundMAC, kFoundMAC + 6, lSettings.mIdentity.mMACAddress);
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
    if (aCameraAnswer != nullptr) {
      mCamera.SetText("gmn", aCameraAnswer);
      ASSERT_EQ(QV_RESULT_OK, mPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &mCamera));
    }
    ASSERT_EQ(QV_RESULT_OK, mPorts.Connect(&mDevice->GetEngine()));
  }
  // The device as the finder lists it.
  static QvDeviceFinder::DeviceEntry Found(const char* aAddress, uint8_t aModule = 0xFF) {
    QvDeviceFinder::DeviceEntry lEntry;
    lEntry.mMode = QvDeviceFinder::MODE_UDP;
    lEntry.mIPAddress = QvString(("[" + std::string(aAddress) + "]").c_str());
    lEntry.mMACAddress = "02-63-00-00-00-2A";
    lEntry.mDeviceID = 255;
    lEntry.mModuleID = aModule;
    lEntry.mSubModuleID = 0;
    lEntry.mVersionMajor = 2;
    lEntry.mVersionMinor = 1;
    lEntry.mName = "Found";
    return lEntry;
  }
  // The identification's pause waits until the device has passed this many answer bytes on. The
  // question's closing zero byte starts the camera's next line: it is ended here, unanswered.
  void ExpectAnswerBytes(uint32_t aBytes) {
    mCamera.OnSerialByte('\r');
    mCamera.TakeCommands();
    mLogic->mIdentifying = [aBytes](QvDevice& aDevice) {
      EXPECT_TRUE(qvtest::Eventually([&] { return aDevice.GetAnswerQueueSize(1) >= aBytes; }))
          << "the camera's answer did not come: " << aDevice.GetAnswerQueueSize(1) << " of " << aBytes
          << " bytes";
    };
  }
  void RunPosted() {
    while (!mPosted.empty()) {
      auto lCall = std::move(mPosted.front());
      mPosted.pop_front();
      lCall();
    }
  }
  // An entry that reaches a device over the system's network stack.
  void AddEntryFor(const char* aAddress, const char* aName, const char* aCamera = "") {
    QvConfig& lConfig = mApp->m_Config;
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    lConfig.SetParameter(ENTRY_DEVICE_NAME, QvString(aName));
    lConfig.SetParameter(ENTRY_DEVICE_TYPE, QvString(aCamera));
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, QvString((std::string("[") + aAddress + "]").c_str()));
    lConfig.SetParameter(ENTRY_PACKET_SIZE, uint32_t(QvConfig::DEFAULT_PACKET_SIZE_UDP));
  }
  // The page on its entries, not connected; the adapter list of the computer left unchosen.
  void ShowUnconnected() {
    Init();
    mControls.SetCurSel(IDC_ADAPTER, -1);
  }

  qvp::TestClock mClock;
  FakeOrvexCamera mCamera;
  QvEnginePorts mPorts;
  std::unique_ptr<QvSimulatedDevice> mDevice;
  std::deque<std::function<void()>> mPosted;
};

// The camera's model as its serial link answers it, through a grabber of the identification's own:
// each identification connects anew, so the one before has let the device go.
TEST_F(DeviceDetectTest, IdentificationReadsTheModelFromTheCamera) {
  struct Case {
    const char* mWhat;
    std::string mAnswer;
    std::string mCamera;
  };
  const Case kCases[] = {
      {.mWhat = "a name among other text", .mAnswer = "xxKVR-HT17--Gyyy", .mCamera = "KVR-HT17--G"},
      {.mWhat = "no prefix", .mAnswer = "Orvex", .mCamera = "Before"},
  };
  StartDevice("127.63.0.2", 6, "KVR-HT17--G");
  AddEntries({"Shown"});
  ShowUnconnected();
  for (const Case& lCase : kCases) {
    mCamera.SetText("gmn", lCase.mAnswer);
    mControls.SetText(IDC_CAMERA, "Before");
    mLogic->m_strCameraName = "Before";
    mLogic->SetModified(false);
    ExpectAnswerBytes(uint32_t(std::min<size_t>(kAnswerStart + lCase.mAnswer.size(), 100)));
    {
      qvp::ScopedClock lClock(mClock);
      ScriptedMessageBoxes lBoxes;
      mLogic->IdentifyCamera(Found("127.63.0.2", 6));
      EXPECT_TRUE(lBoxes.mShown.empty()) << lCase.mWhat;
    }
    EXPECT_EQ(std::vector<std::string>{"gmn"}, mCamera.TakeCommands()) << lCase.mWhat;
    EXPECT_EQ(lCase.mCamera, Text(IDC_CAMERA)) << lCase.mWhat;
    EXPECT_EQ(lCase.mCamera != "Before", mLogic->m_bModified) << lCase.mWhat;
    EXPECT_FALSE(mApp->m_pGrabber->GetDevice().IsConnected());
  }
  // Its own entry: the configuration's entry keeps its name and address.
  QvString lName;
  mApp->m_Config.GetParameter(ENTRY_DEVICE_NAME, lName);
  EXPECT_STREQ("Shown", lName.c_str());
}

// The mend: the identification's entry is its own, whichever entry is shown.
TEST_F(DeviceDetectTest, IdentificationLeavesTheEntriesAlone) {
  StartDevice("127.63.0.3", 6, "KVR-HT26--G");
  AddEntries({"First", "Second", "Third"});
  ShowUnconnected();
  ExpectAnswerBytes(kAnswerStart + 11);
  {
    qvp::ScopedClock lClock(mClock);
    mLogic->IdentifyCamera(Found("127.63.0.3", 6));
  }
  EXPECT_EQ("KVR-HT26--G", Text(IDC_CAMERA));
  for (int64_t i = 0; i < 3; ++i) {
    mApp->m_Config.SetParameter(ENTRY_CURRENT_INDEX, i);
    QvString lName, lAddress;
    mApp->m_Config.GetParameter(ENTRY_DEVICE_NAME, lName);
    mApp->m_Config.GetParameter(ENTRY_IP_ADDRESS, lAddress);
    static const char* const kNames[] = {"First", "Second", "Third"};
    EXPECT_STREQ(kNames[i], lName.c_str());
    EXPECT_STRNE("[127.63.0.3]", lAddress.c_str());
  }
}

TEST_F(DeviceDetectTest, DetectTakesTheChosenDevice) {
  struct Case {
    const char* mWhat;
    uint8_t mMajor;
    uint8_t mMinor;
    const char* mGroup;
    bool mMulticast;
  };
  const Case kCases[] = {
      {.mWhat = "1.3", .mMajor = 1, .mMinor = 3, .mGroup = "[224.64.1.2]", .mMulticast = false},
      {.mWhat = "1.4", .mMajor = 1, .mMinor = 4, .mGroup = "[224.64.1.2]", .mMulticast = true},
      {.mWhat = "2.0", .mMajor = 2, .mMinor = 0, .mGroup = "[224.64.1.2]", .mMulticast = true},
      {.mWhat = "2.0 without a group", .mMajor = 2, .mMinor = 0, .mGroup = "", .mMulticast = false},
  };
  StartDevice("127.63.0.4", 6, "KVR-HT17--G");
  mApp->m_nDefaultPacketSize = 16224;
  for (const Case& lCase : kCases) {
    QvDeviceFinder::DeviceEntry lEntry = Found("127.63.0.4", 6);
    lEntry.mVersionMajor = lCase.mMajor;
    lEntry.mVersionMinor = lCase.mMinor;
    lEntry.mMulticastAddress = lCase.mGroup;
    int lFinderRuns = 0;
    mLogic->mSelectDevice = [&](QvDeviceFinder::DeviceEntry& aChosen) {
      ++lFinderRuns;
      aChosen = lEntry;
      return true;
    };
    // An empty configuration gets its entry first, without the question of a further entry.
    while (mApp->m_Config.GoFirst() == QV_RESULT_OK) mApp->m_Config.DeleteDevice();
    mLogic->m_nLastEntry = int32_t(kNoEntry);
    mControls.ResetContent(IDC_DEVICE_ID);
    ShowUnconnected();
    mLogic->m_bMulticastMaster = true;
    ExpectAnswerBytes(kAnswerStart + 11);
    ScriptedMessageBoxes lBoxes;
    {
      qvp::ScopedClock lClock(mClock);
      mLogic->OnCommand(IDC_DETECT);
    }
    EXPECT_TRUE(lBoxes.mShown.empty()) << lCase.mWhat << ": " << lBoxes.mShown.front().mText;
    EXPECT_EQ(1, lFinderRuns);
    EXPECT_EQ(1, EntryCount()) << lCase.mWhat;
    EXPECT_EQ(1, mControls.GetItemCount(IDC_DEVICE_ID));
    EXPECT_EQ("Found", Text(IDC_DEVICE_NAME));
    EXPECT_EQ("127.63.0.4", Text(IDC_IP_ADDRESS));
    EXPECT_EQ("", Text(IDC_IP_NAME));
    EXPECT_EQ("2A", Text(IDC_MAC_5));
    EXPECT_EQ(1, mControls.GetCurSel(IDC_COMMUNICATION_MODE));
    EXPECT_EQ(std::to_string(QvConfig::DEFAULT_PACKET_SIZE_UDP), Text(IDC_PACKET_SIZE)) << "limited for UDP";
    EXPECT_EQ(lCase.mMulticast, mLogic->m_bMulticastEnabled) << lCase.mWhat;
    EXPECT_FALSE(mLogic->m_bMulticastMaster);
    EXPECT_EQ(lCase.mMulticast ? lCase.mGroup : "", mLogic->m_strMulticastAddress) << lCase.mWhat;
    EXPECT_EQ(DeviceInformationText(255, 6, 0), Text(IDC_DEVICE_INFO));
    EXPECT_EQ(IDC_SELECT_CAMERA, mControls.GetFocus());
    EXPECT_TRUE(mLogic->m_bModified);
    EXPECT_TRUE(mPageModified);
    EXPECT_TRUE(mControls.IsEnabled(IDC_TEST));
    // Identified, and the model's time-outs filled in.
    EXPECT_EQ("KVR-HT17--G", Text(IDC_CAMERA));
    // 2000000 bytes take 20 ms on the link.
    EXPECT_EQ(std::to_string(mApp->m_nDefaultRequestTimeout - 20), Text(IDC_FIRST_PACKET));
    EXPECT_TRUE(mPosted.empty()) << "nothing chained";
    EXPECT_FALSE(mApp->m_pGrabber->GetDevice().IsConnected());
  }
  // A finder closed without a choice changes nothing.
  mLogic->SetModified(false);
  mLogic->mSelectDevice = [](QvDeviceFinder::DeviceEntry&) { return false; };
  mLogic->OnDetect();
  EXPECT_FALSE(mLogic->m_bModified);
  EXPECT_EQ(1, EntryCount());
}

// With both options on, Detect goes on to the camera selection and then connects.
TEST_F(DeviceDetectTest, DetectChainsSelectionAndConnection) {
  StartDevice("127.63.0.5");
  AddEntryFor("127.63.0.99", "Old");
  ShowUnconnected();
  mApp->m_bSelectCameraAfterDetect = true;
  mApp->m_bConnectAfterCameraSelection = true;
  mLogic->mSelectDevice = [](QvDeviceFinder::DeviceEntry& aChosen) {
    aChosen = Found("127.63.0.5");
    return true;
  };
  uint32_t lSelectionID = 1;
  std::string lStart;
  mLogic->mSelectCamera = [&](uint32_t aID, std::string& aName) {
    lSelectionID = aID;
    lStart = aName;
    aName = "Brannic Receiver";
    return true;
  };
  // No camera behind the device's port: the identification finds nothing and says nothing.
  mLogic->mIdentifying = [](QvDevice&) {};
  ScriptedMessageBoxes lBoxes;
  {
    qvp::ScopedClock lClock(mClock);
    mLogic->OnDetect();
  }
  EXPECT_FALSE(mApp->m_pGrabber->GetDevice().IsConnected());
  ASSERT_EQ(1u, mPosted.size()) << "the camera selection";
  mControls.SetCurSel(IDC_ADAPTER, -1);
  RunPosted();
  EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  EXPECT_EQ(QvCameraRegistry::GetCameraID(255, 0), lSelectionID);
  EXPECT_EQ("Brannic Receiver", lStart) << "the registry's one class for the module, found by Detect";
  EXPECT_TRUE(mApp->m_pGrabber->GetDevice().IsConnected());
  ASSERT_NE(nullptr, mApp->m_pCamera);
  EXPECT_FALSE(mLogic->m_bModified);
  EXPECT_EQ("Found - ORVEX GigE Application", mApp->m_MainSheet.GetCaption());
  QvString lAddress;
  mApp->m_Config.GetParameter(ENTRY_IP_ADDRESS, lAddress);
  EXPECT_STREQ("[127.63.0.5]", lAddress.c_str()) << "the shown entry took the device";

  // The selection starts on all cameras for module 4.
  mLogic->m_nModuleID = 4;
  mApp->m_bConnectAfterCameraSelection = false;
  mLogic->OnSelectCamera();
  EXPECT_EQ(0u, lSelectionID);
  EXPECT_TRUE(mPosted.empty());
  EXPECT_TRUE(mLogic->m_bModified);
}

TEST_F(DeviceDetectTest, TestConnectsAndLeavesTheDeviceDisconnected) {
  StartDevice("127.63.0.6");
  AddEntryFor("127.63.0.6", "Tested", "Brannic Receiver");
  mLogic->InitDialog();
  ASSERT_TRUE(mApp->m_pGrabber->GetDevice().IsConnected()) << "the connection of the page";
  mControls.SetCurSel(IDC_ADAPTER, -1);
  ASSERT_NE(nullptr, mApp->m_pCamera);
  ASSERT_FALSE(mLogic->m_bModified);
  devicetest::PauseClock::sPauses = 0;
  {
    qvp::ScopedClock lClock(mClock);
    ScriptedMessageBoxes lBoxes;
    mLogic->OnCommand(IDC_TEST);
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ("Connected to the device...", lBoxes.mShown[0].mText);
    EXPECT_EQ(QvApp::kAppName, lBoxes.mShown[0].mCaption);
  }
  EXPECT_EQ(1, devicetest::PauseClock::sPauses.load()) << "the pause after the page's connection ended";
  EXPECT_FALSE(mApp->m_pGrabber->GetDevice().IsConnected());
  EXPECT_TRUE(mLogic->m_bModified);
  EXPECT_TRUE(mPageModified);
  EXPECT_EQ(kStatusConnected, Text(IDC_STATUS));
  EXPECT_TRUE(mApp->m_pGrabber->IsLinkedTo(*mApp->m_pCamera));

  // A device that does not answer: the message and no connection.
  mPorts.Disconnect();
  mDevice.reset();
  mControls.SetText(IDC_ANSWER, "20");
  mControls.SetText(IDC_RETRIES, "1");
  ScriptedMessageBoxes lBoxes;
  mLogic->OnTest();
  ASSERT_EQ(1u, lBoxes.mShown.size());
  EXPECT_EQ(0u, lBoxes.mShown[0].mText.find("Could not connect to device because "))
      << lBoxes.mShown[0].mText;
  EXPECT_EQ(kStatusNotConnected, Text(IDC_STATUS));
}

// The bridge between the device's serial port and a pseudo-terminal named as COM 1.
TEST_F(DeviceDetectTest, SerialPortLinkStartsAndEndsTheBridge) {
  int lMaster = -1, lSlave = -1;
  ASSERT_EQ(0, openpty(&lMaster, &lSlave, nullptr, nullptr, nullptr));
  ASSERT_TRUE(qvp::Profile::User("Durnex Inc.", "Ostrel Communication Library")
                  .SetText("Serial Ports", "COM1", ttyname(lSlave)));
  ASSERT_TRUE(qvp::Profile::User("Durnex Inc.", "Ostrel Communication Library")
                  .SetText("Serial Ports", "COM2", mFolder.File("no-such-port")));
  StartDevice("127.63.0.7");
  AddEntryFor("127.63.0.7", "Linked", "Brannic Receiver");
  mLogic->InitDialog();
  QvDevice& lDevice = mApp->m_pGrabber->GetDevice();
  ASSERT_TRUE(lDevice.IsConnected());
  EXPECT_TRUE(mControls.IsEnabled(IDC_SERIAL_PORT_LINK));
  EXPECT_EQ(kEnableSerialLink, Text(IDC_SERIAL_PORT_LINK));

  std::string lConfig;
  mLogic->mRunSerialConfig = [&](QvSerialConfigDialogLogic& aDialog) {
    aDialog.m_nBaudRate = 7;  // no speed of the list: 9600
    lConfig = aDialog.GetConfigText();
    return true;
  };
  {
    ScriptedMessageBoxes lBoxes;
    mLogic->OnCommand(IDC_SERIAL_PORT_LINK);
    EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  }
  EXPECT_EQ("8N1-9600", lConfig);
  EXPECT_TRUE(lDevice.IsSystemSerialPortEnabled());
  EXPECT_EQ(kDisableSerialLink, Text(IDC_SERIAL_PORT_LINK));
  QvString lPortConfig;
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetPortConfig(1, lPortConfig));
  EXPECT_STREQ("8N1-9600", lPortConfig.c_str());
  mLogic->EnableControls(true);
  EXPECT_EQ(kDisableSerialLink, Text(IDC_SERIAL_PORT_LINK));

  mLogic->OnCommand(IDC_SERIAL_PORT_LINK);
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
  EXPECT_EQ(kEnableSerialLink, Text(IDC_SERIAL_PORT_LINK));

  // A port that cannot be opened: the message, and the link stays off.
  mLogic->mRunSerialConfig = [](QvSerialConfigDialogLogic& aDialog) {
    aDialog.m_nPort = 1;
    return true;
  };
  {
    ScriptedMessageBoxes lBoxes;
    mLogic->OnSerialPortLink();
    ASSERT_EQ(1u, lBoxes.mShown.size());
    EXPECT_EQ(0u, lBoxes.mShown[0].mText.find("Could not start system serial port because "))
        << lBoxes.mShown[0].mText;
  }
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
  EXPECT_EQ(kEnableSerialLink, Text(IDC_SERIAL_PORT_LINK));
  // Cancel starts nothing.
  mLogic->mRunSerialConfig = [](QvSerialConfigDialogLogic&) { return false; };
  mLogic->OnSerialPortLink();
  EXPECT_FALSE(lDevice.IsSystemSerialPortEnabled());
  close(lSlave);
  close(lMaster);
}

// The whole Detect: the finder dialog searches a network of namespaces of the test's own, the device
// chosen there is identified over that network and fills the page.
class DetectNetworkTest : public DeviceDetectTest {
 protected:
  void SetUp() override {
    DeviceDetectTest::SetUp();
    const std::string lError = qvtest::JoinNamespaces(mHost, mDevices,
                                                      {.mHostMAC = kHostMAC,
                                                       .mHostAddress = "10.63.1.1",
                                                       .mDeviceMAC = kDeviceMAC,
                                                       .mDeviceAddress = "10.63.1.2"});
    if (qvtest::MachineCannotJoin(lError)) GTEST_SKIP() << lError;
    ASSERT_EQ("", lError);
    QvSimulatedDevice::Settings lSettings;
    lSettings.mInterface = "d1";
    lSettings.mImages = false;
    lSettings.mIdentity.mModuleID = 6;
    lSettings.mRegisters = {{kPortsRegister, kPorts}};
    mDevices.Run([&] { mDevice = std::make_unique<QvSimulatedDevice>(lSettings); });
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
    mCamera.SetText("gmn", "KVR-HT39--G");
    ASSERT_EQ(QV_RESULT_OK, mPorts.AttachSerialPeer(QvEnginePorts::REGISTER_SERIAL_DATA_0, &mCamera));
    ASSERT_EQ(QV_RESULT_OK, mPorts.Connect(&mDevice->GetEngine()));
    // The finder's search thread, the identification's links and the adapter list belong to the
    // namespace of the thread that starts them.
    mInHost.emplace(mHost);
    ASSERT_EQ("", mInHost->Error());
  }
  void TearDown() override {
    DeviceDetectTest::TearDown();
    mInHost.reset();
  }

  static constexpr uint8_t kHostMAC[6] = {0x02, 0x63, 0, 0, 1, 1};
  static constexpr uint8_t kDeviceMAC[6] = {0x02, 0x63, 0, 0, 1, 2};
  qvtest::NetNamespace mHost;
  qvtest::NetNamespace mDevices;
  std::optional<qvtest::ThreadInNamespace> mInHost;
};

TEST_F(DetectNetworkTest, TheFinderDialogsChoiceFillsThePage) {
  ShowUnconnected();
  ExpectAnswerBytes(kAnswerStart + 11);
  // Once the search has ended the first connection is chosen and OK takes it.
  qvtest::WhileModal([] {
    auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(nullptr, lDialog) << "no finder dialog";
    auto* lOk = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lDialog, qvp::ui::IDOK));
    ASSERT_NE(nullptr, lOk);
    ASSERT_TRUE(qvtest::Eventually([&] {
      QApplication::processEvents();
      return lOk->isEnabled();
    })) << "the search found nothing";
    lOk->click();
  });
  {
    qvp::ScopedClock lClock(mClock);
    ScriptedMessageBoxes lBoxes;
    mLogic->OnCommand(IDC_DETECT);
    EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  }
  EXPECT_EQ(1, EntryCount());
  EXPECT_EQ("10.63.1.2", Text(IDC_IP_ADDRESS));
  std::string lMac;
  for (int lId : kMacEdits) lMac += Text(lId);
  EXPECT_EQ("026300000102", lMac);
  EXPECT_EQ(1, mControls.GetCurSel(IDC_COMMUNICATION_MODE));
  const int lAdapter = mControls.GetCurSel(IDC_ADAPTER);
  ASSERT_LE(0, lAdapter) << "the adapter the answer came on";
  EXPECT_EQ(QvAdapterID(kHostMAC[0], kHostMAC[1], kHostMAC[2], kHostMAC[3], kHostMAC[4], kHostMAC[5])
                .GetIdentifier()
                .c_str(),
            mControls.GetItemText(IDC_ADAPTER, lAdapter));
  EXPECT_EQ("KVR-HT39--G", Text(IDC_CAMERA));
  EXPECT_TRUE(mLogic->m_bModified);
}

}  // namespace
