// The device page's connection against simulated devices: start-up connection, identification,
// the camera from the registry, the failures and what each leaves, and Reconnect.
#include <QAbstractButton>

#include <qvp/clock.h>
#include <qvp/ui/controls.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "CameraHost.h"
#include "QvAcquisitionPage.h"
#include "QvEngineGrabber.h"
#include "QvSimulatedDevice.h"
#include "device_page_fixture.h"
#include "qv_ui_test.h"
#include "qv_wait.h"

namespace {

using namespace device_page;
using qvp::ui::ScriptedMessageBoxes;

// Each test starts a simulated device on its own 127.62.0.x address, adds a configuration entry
// for it, and lets the page logic connect through the application's grabber. The checks then read
// the controls, the configuration and the grabber. Pauses go through the static PauseClock to
// mClock, so they can be counted.
class DeviceConnectTest : public devicetest::DevicePageTest {
 protected:
  // The base fixture has to run first, because it provides the mLogic that the pause clock is
  // attached to.
  void SetUp() override {
    DevicePageTest::SetUp();
    devicetest::PauseClock::Attach(*mLogic, &mClock);
  }
  // The order matters. The logic is detached while the application still exists, and the
  // application goes while the device still serves, so it can end its connection against a live
  // peer. The static clock pointer is cleared before the member it points to is destroyed.
  void TearDown() override {
    mLogic->Attach(nullptr);
    mApp.reset();
    devicetest::PauseClock::sClock = nullptr;
    mDevice.reset();
  }
  // Replaces the device of an earlier call. The module chooses which camera classes the registry
  // can offer: the tests rely on 0xFF having one and 77 having none. The ASSERT ends only this
  // helper, so after a failed start the calling test still runs on.
  void StartDevice(const char* aAddress, uint8_t aModule = 0xFF, bool aImages = false) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = aModule;
    lSettings.mIdentity.mHasMACAddress = true;
    // These bytes come back in the page's MAC fields and, joined with '-', in the entry. The first
    // test expects "02" in the first field, "D1" in the last and "02-62-0A-0B-0C-D1" as the stored
    // text.
    const unsigned char kMac[6] = {0x02, 0x62, 0x0A, 0x0B, 0x0C, 0xD1};
    std::copy(kMac, kMac + 6, lSettings.mIdentity.mMACAddress);
    lSettings.mImages = aImages;
    lSettings.mImage.mWidth = 64;
    lSettings.mImage.mHeight = 48;
    lSettings.mImage.mFramesPerSecond = 0;
    mDevice = std::make_unique<QvSimulatedDevice>(lSettings);
    ASSERT_EQ(QV_RESULT_OK, mDevice->GetResult()) << "the simulated device does not serve";
  }
  // An entry that reaches a device over the system's network stack.
  void AddEntryFor(const char* aAddress, const char* aName, const char* aCamera = "") {
    QvConfig& lConfig = mApp->m_Config;
    // The parameters set below go to the entry added here, so nothing may select another entry in
    // between.
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    lConfig.SetParameter(ENTRY_DEVICE_NAME, QvString(aName));
    lConfig.SetParameter(ENTRY_DEVICE_TYPE, QvString(aCamera));
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, QvString((std::string("[") + aAddress + "]").c_str()));
    lConfig.SetParameter(ENTRY_PACKET_SIZE, uint32_t(QvConfig::DEFAULT_PACKET_SIZE_UDP));
  }
  // Shows the page, which connects to its current entry.
  void Show() { mLogic->InitDialog(); }
  // A later connection: the adapter list holds the computer's adapters, and the tests keep to
  // loopback, so none is chosen.
  bool ConnectAgain() {
    mControls.SetCurSel(IDC_ADAPTER, -1);
    return mLogic->Connect();
  }
  std::string EntryMac() {
    QvString lMac;
    mApp->m_Config.GetParameter(ENTRY_MAC_ADDRESS, lMac);
    return lMac.c_str();
  }

  // PauseClock keeps a static pointer to this clock, which is why TearDown clears that pointer.
  qvp::TestClock mClock;
  std::unique_ptr<QvSimulatedDevice> mDevice;
};

TEST_F(DeviceConnectTest, StartingWithAConfigurationConnectsItsCurrentEntry) {
  StartDevice("127.62.0.2");
  AddEntryFor("127.62.0.2", "Line 1");
  const QvChannel lChannel0(0, QvString("0"));
  // Line scan is switched on beforehand so that finding it off after the connection proves that
  // connecting set the grabber up.
  ASSERT_EQ(QV_RESULT_OK, mApp->m_pGrabber->SetLineScan(true, lChannel0));
  QvAcquisitionPage* lAcquisition = mApp->GetAcquisitionPage();
  ASSERT_NE(nullptr, lAcquisition);
  // Set by hand for the same reason: the connection has to clear it.
  lAcquisition->mInitialised = true;
  {
    ScriptedMessageBoxes lBoxes;
    Show();
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  }
  EXPECT_TRUE(mApp->m_pGrabber->GetDevice().IsConnected());
  EXPECT_EQ(kStatusConnected, Text(IDC_STATUS));
  EXPECT_EQ("Device 255, Module 255, Sub-Module 0", Text(IDC_DEVICE_INFO));
  EXPECT_EQ(DeviceInformationText(255, 255, 0), Text(IDC_DEVICE_INFO));
  EXPECT_EQ("Line 1 - ORVEX GigE Application", mApp->m_MainSheet.GetCaption());
  EXPECT_EQ("Brannic Receiver", Text(IDC_CAMERA)) << "the registry's one class for module 255";
  ASSERT_NE(nullptr, mApp->m_pCamera);
  EXPECT_TRUE(mApp->m_MainSheet.IsCameraInfoEnabled());
  EXPECT_TRUE(mApp->IsEnabled(qv_cmd::ID_CAMERA_RESET));
  EXPECT_TRUE(mControls.IsEnabled(IDC_RECONNECT));
  EXPECT_FALSE(mLogic->m_bModified);
  EXPECT_FALSE(mApp->m_pGrabber->IsLineScan(lChannel0)) << "a master sets the grabber up";
  EXPECT_FALSE(lAcquisition->mInitialised) << "the acquisition page builds its channels for the new camera";
  EXPECT_EQ("02", Text(IDC_MAC_0));
  EXPECT_EQ("D1", Text(IDC_MAC_5));
  EXPECT_EQ("02-62-0A-0B-0C-D1", EntryMac());

  // The MAC stored with '-' keeps a reconnection from giving the device its address again.
  mLogic->m_bSetIPOnConnect = true;
  // The option has just been turned on, yet the flag must stay out of the connect flags, because
  // the entry now holds the MAC checked above.
  EXPECT_EQ(0u, mLogic->GetConnectFlags(mApp->m_Config) & QvDevice::FLAG_SET_IP_ON_CONNECT);
  qvp::ScopedClock lClock(mClock);
  mLogic->Reconnect();
  // The count is not set back between Show and this line, so the single pause has to be
  // Reconnect's, and a pause in the first connection would fail the check.
  EXPECT_EQ(1, devicetest::PauseClock::sPauses.load());
  EXPECT_TRUE(mApp->m_pGrabber->GetDevice().IsConnected());
  EXPECT_EQ(kStatusConnected, Text(IDC_STATUS));
}

TEST_F(DeviceConnectTest, FailuresShowTheirMessageAndKeepThePage) {
  struct Case {
    const char* mWhat;
    const char* mAddress;  // null: no device
    uint8_t mModule;
    const char* mCamera;
    std::string mMessage;
    bool mConnected;
    const char* mNames = "";  // what the message also holds
  };
  // The cases part two kinds of failure. Without a device there is no connection at all; in the
  // other two the device connects and only the camera is missing. Module 77 fails for want of a
  // class, while the last case uses module 0xFF, which has one, so its failure comes from the
  // camera name alone.
  const Case kCases[] = {
      {.mWhat = "no device",
       .mAddress = nullptr,
       .mModule = 0xFF,
       .mCamera = "",
       .mMessage = "Could not connect to device because ",
       .mConnected = false,
       .mNames = "The command to 127.62.0.3 failed: Connection refused"},
      {.mWhat = "no class for the module",
       .mAddress = "127.62.0.4",
       .mModule = 77,
       .mCamera = "",
       .mMessage = "Invalid Camera Name",
       .mConnected = true},
      {.mWhat = "an unknown camera",
       .mAddress = "127.62.0.5",
       .mModule = 0xFF,
       .mCamera = "No Such Camera",
       .mMessage = "Could not create camera because ",
       .mConnected = true},
  };
  for (const Case& lCase : kCases) {
    mDevice.reset();
    if (lCase.mAddress != nullptr) StartDevice(lCase.mAddress, lCase.mModule);
    while (mApp->m_Config.GoFirst() == QV_RESULT_OK) mApp->m_Config.DeleteDevice();
    AddEntryFor(lCase.mAddress != nullptr ? lCase.mAddress : "127.62.0.3", lCase.mWhat, lCase.mCamera);
    if (mApp->m_pGrabber->GetDevice().IsConnected()) mApp->m_pGrabber->Disconnect();
    // The entries were deleted and added again, so the index remembered from the case before no
    // longer describes what was shown.
    mLogic->m_nLastEntry = int32_t(kNoEntry);
    // Off only during InitDialog, so the page loads the entry without connecting. The attempt
    // under test is then the one OnKillActive makes, after the time-outs have been shortened.
    mLogic->m_bConnectOnSelection = false;
    mLogic->InitDialog();
    mLogic->m_bConnectOnSelection = true;
    // Short time-outs: a device that does not answer fails soon.
    mControls.SetText(IDC_ANSWER, "20");
    mControls.SetText(IDC_RETRIES, "1");
    mLogic->OnCommand(IDC_ANSWER);
    // Created after InitDialog, so the one box expected below can only come from the steps that
    // follow.
    ScriptedMessageBoxes lBoxes;
    mControls.SetCurSel(IDC_ADAPTER, -1);
    // False refuses to leave the page, so the user stays on the entry that failed.
    EXPECT_FALSE(mLogic->OnKillActive()) << lCase.mWhat;
    // An ASSERT, because the checks below index the first box.
    ASSERT_EQ(1u, lBoxes.mShown.size()) << lCase.mWhat;
    // Position 0 means that the message starts with this text; the reason after "because " may
    // vary.
    EXPECT_EQ(0u, lBoxes.mShown[0].mText.find(lCase.mMessage)) << lBoxes.mShown[0].mText;
    EXPECT_NE(std::string::npos, lBoxes.mShown[0].mText.find(lCase.mNames)) << lBoxes.mShown[0].mText;
    EXPECT_EQ(QvApp::kAppName, lBoxes.mShown[0].mCaption);
    EXPECT_EQ(lCase.mConnected, mApp->m_pGrabber->GetDevice().IsConnected()) << lCase.mWhat;
    EXPECT_EQ(lCase.mConnected ? kStatusConnected : kStatusNotConnected, Text(IDC_STATUS)) << lCase.mWhat;
    EXPECT_EQ(nullptr, mApp->m_pCamera) << lCase.mWhat;
    EXPECT_FALSE(mApp->m_MainSheet.IsCameraInfoEnabled()) << lCase.mWhat;
    // A failed attempt leaves the page modified, even where the device itself connected.
    EXPECT_TRUE(mLogic->m_bModified) << lCase.mWhat;
  }
}

// In the sheet, the packet size's arrows are a change of the page as typing is: Apply is enabled, and
// leaving the page connects with the new size, which the entry then holds.
TEST_F(DeviceConnectTest, ThePacketSizeArrowsAreAChangeThatLeavingThePageKeeps) {
  StartDevice("127.62.0.9");
  AddEntryFor("127.62.0.9", "Arrows");
  // The sheet runs the page with its own logic, reached through lPage, so the fixture's logic must
  // let go of the application first.
  mLogic->Attach(nullptr);
  ScriptedMessageBoxes lBoxes;
  QvMainSheet& lSheet = mApp->m_MainSheet;
  auto* lPage = static_cast<QvDeviceDlg*>(mApp->m_pDevicePage);
  // The function is only registered here and runs inside DoModal below. What it captures by
  // reference must live until DoModal returns.
  qvtest::WhileModal([&] {
    ASSERT_TRUE(mApp->m_pGrabber->GetDevice().IsConnected()) << "the page connects as the sheet opens";
    qvp::ui::Controls& lControls = lPage->GetControls();
    // The size the connection left: the entry's, or the one the device took.
    lControls.SetText(IDC_PACKET_SIZE, "1000");
    QAbstractButton* lApply = lSheet.GetButton(qvp::ui::ID_APPLY_NOW);
    // Setting the text may already count as a change, so the page is put back to unmodified. Apply
    // then starts disabled, and the arrow has to enable it.
    lPage->GetLogic().SetModified(false);
    EXPECT_FALSE(lApply->isEnabled());
    struct Step {
      int mArrow;
      const char* mShown;
    };
    // The arrows move between multiples of 32. From 1000 the first click goes up to 1024 (32 *
    // 32), not to 1032; the next gives 1056, and the down arrow returns to 1024.
    for (const Step lStep : {Step{IDC_PACKET_SIZE_SPIN, "1024"}, Step{IDC_PACKET_SIZE_SPIN, "1056"},
                             Step{IDC_PACKET_SIZE_SPIN_DOWN, "1024"}}) {
      auto* lArrow = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lPage->GetWidget(), lStep.mArrow));
      ASSERT_NE(nullptr, lArrow);
      lArrow->click();
      EXPECT_EQ(lStep.mShown, lControls.GetText(IDC_PACKET_SIZE));
      EXPECT_TRUE(lPage->GetLogic().m_bModified);
      EXPECT_TRUE(lApply->isEnabled());
    }
    EXPECT_TRUE(lSheet.SetActivePage(1)) << "the page could not be left";
    EXPECT_FALSE(lPage->GetLogic().m_bModified) << "leaving the page connected";
    // Ends the modal loop; without it DoModal would not return.
    lSheet.OnCommand(qv_cmd::ID_APP_EXIT);
  });
  lSheet.DoModal();
  mApp->AfterSheet();
  EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  // Starts at 0, so a parameter that could not be read cannot pass for the expected size.
  uint32_t lSize = 0;
  mApp->m_Config.GetParameter(ENTRY_PACKET_SIZE, lSize);
  EXPECT_EQ(1024u, lSize);
}

TEST_F(DeviceConnectTest, ACameraWithoutSettingsInTheFileIsUpdatedSilently) {
  StartDevice("127.62.0.6");
  AddEntryFor("127.62.0.6", "Default");
  const std::string lPath = mFolder.File("entries-only.xml");
  mApp->m_strConfigFile = lPath;
  mApp->OnFileSave();
  // Checks the precondition: the file was saved before any connection, so it holds the entry but
  // no camera settings. The lambda reads the whole file and closes it on return.
  ASSERT_EQ(std::string::npos,
            [&] {
              std::ifstream lIn(lPath);
              return std::string(std::istreambuf_iterator<char>(lIn), {});
            }()
                .find("camera_settings"));
  ScriptedMessageBoxes lBoxes;
  Show();
  EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  EXPECT_NE(nullptr, mApp->m_pCamera);
}

// An entry without a camera name connects with the registry's one class for the device's module. The
// file saved afterwards names that camera, so the capture source (which takes the entry's camera name
// as it stands) makes the same camera from it.
TEST_F(DeviceConnectTest, TheSavedEntryNamesTheCameraTakenFromTheRegistry) {
  StartDevice("127.62.0.8");
  AddEntryFor("127.62.0.8", "Default");
  {
    ScriptedMessageBoxes lBoxes;
    Show();
    EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  }
  ASSERT_NE(nullptr, mApp->m_pCamera);
  ASSERT_EQ("Brannic Receiver", Text(IDC_CAMERA));
  QvString lType;
  mApp->m_Config.GetParameter(ENTRY_DEVICE_TYPE, lType);
  EXPECT_STREQ("Brannic Receiver", lType.c_str()) << "the entry names the camera the page made";

  const std::string lPath = mFolder.File("saved-after-connect.xml");
  mApp->m_strConfigFile = lPath;
  {
    ScriptedMessageBoxes lBoxes;
    mApp->OnFileSave();
    ASSERT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  }
  // The file is read back as every other program of the kit reads it.
  QvXMLDocument lDocument{QvString(lPath.c_str())};
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  // A separate configuration, so the name checked below comes from the file and not from the
  // application's memory.
  QvConfig lSaved;
  ASSERT_EQ(QV_RESULT_OK, lSaved.LoadFromXML(lDocument));
  // Selects the entry that GetParameter then reads.
  ASSERT_EQ(QV_RESULT_OK, lSaved.FindDeviceByName(QvString("Default")));
  QvString lSavedType;
  lSaved.GetParameter(ENTRY_DEVICE_TYPE, lSavedType);
  EXPECT_STREQ("Brannic Receiver", lSavedType.c_str());

  // The application lets the device go; the capture source's host connects the saved file as corvelsrc
  // does and makes the camera it names.
  mApp->SetCamera(nullptr);
  mApp->m_pGrabber->Disconnect();
  CameraHost lHost;
  lHost.SetConnectAsApplication(true);
  ASSERT_TRUE(lHost.Connect(nullptr, lPath)) << lHost.ErrorText();
  EXPECT_TRUE(lHost.HasCamera());
  EXPECT_EQ("Brannic Receiver", lHost.CameraClassName());
}

TEST_F(DeviceConnectTest, ReconnectRestartsGrabbingAndTheDisplaysThatRan) {
  StartDevice("127.62.0.7", 0xFF, true);
  AddEntryFor("127.62.0.7", "Grabbing");
  Show();
  ASSERT_TRUE(mApp->m_pGrabber->GetDevice().IsConnected());
  const QvChannel lChannel(0, QvString("0"));
  QvImageBuffer& lBuffer = mApp->GetImageBuffer(lChannel);
  // The buffer is sized from the connected grabber, so this has to follow Show and precede
  // StartGrabbing, which is handed the buffer.
  ASSERT_EQ(QV_RESULT_OK,
            lBuffer.SetCapacity(mApp->m_pGrabber->GetSizeX(), mApp->m_pGrabber->GetSizeY(), GRAYSCALE_8));
  ASSERT_EQ(QV_RESULT_OK, mApp->m_pGrabber->StartGrabbing(lChannel, lBuffer, 0));
  ASSERT_EQ(QV_RESULT_OK, mApp->m_Display.Open(nullptr, 0, 0, 64, 48, 1, 1, false));
  ASSERT_EQ(QV_RESULT_OK, mApp->m_Display.StartDisplaying(lBuffer, 0, 0));
  // The start reaches the device asynchronously. Waiting for its control register ensures that
  // Reconnect interrupts a grab that is really running.
  ASSERT_TRUE(qvtest::Eventually([&] { return mDevice->GetGrabber(0).GetGrabControlRegister() != 0; }));

  std::vector<bool> lWaitCursor;
  mLogic->mWaitCursor = [&](bool aOn) { lWaitCursor.push_back(aOn); };
  {
    qvp::ScopedClock lClock(mClock);
    ScriptedMessageBoxes lBoxes;
    mLogic->OnCommand(IDC_RECONNECT);
    EXPECT_TRUE(lBoxes.mShown.empty()) << lBoxes.mShown.front().mText;
  }
  EXPECT_EQ(1, devicetest::PauseClock::sPauses.load());
  // The cursor goes on once and off once, in that order. The outer parentheses keep the comma in
  // the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<bool>{true, false}), lWaitCursor);
  EXPECT_TRUE(mApp->m_pGrabber->IsGrabbing(lChannel));
  EXPECT_TRUE(mApp->m_Display.IsDisplaying(0));
  // m_pCamera is read after the reconnection, so the link must be to the camera the application
  // holds now.
  EXPECT_TRUE(mApp->m_pGrabber->IsLinkedTo(*mApp->m_pCamera));
  EXPECT_EQ("Grabbing - ORVEX GigE Application", mApp->m_MainSheet.GetCaption());
}

}  // namespace
