// The configurator page and its dialogs: the page over a headless store of its controls with the
// family's camera behind a simulated device (or a scripted camera outside the family), the dialogs
// headless and offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QTreeWidget>
#include <QWidget>
#include <map>
#include <string>
#include <vector>

#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/window.h>

#include "ConfiguratorDialogs.h"
#include "ConfiguratorPage.h"
#include "DurnexOrvex.h"
#include "bridge_bench.h"
#include "qv_ui_test.h"

namespace {

using qvp::ui::HeadlessControls;
using qvp::ui::ScriptedMessageBoxes;
using Page = QvExternalProgramPage;
using PageTimers = std::map<uint32_t, uint32_t>;

std::vector<std::string> ShownTexts(const ScriptedMessageBoxes& aBoxes) {
  std::vector<std::string> lTexts;
  for (const qvp::ui::BoxRequest& lBox : aBoxes.mShown) lTexts.push_back(lBox.mText);
  return lTexts;
}

// The family's camera behind the device, the page over a headless store, and the test as the host
// whose configurator page is that page.
class ConfiguratorPageBench : public bridgetest::FamilyBridge {
 protected:
  ConfiguratorPageBench() {
    mNetwork = "127.68.";
    mPage.UseControls(&mPageControls);
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return &mPage; }
  // Makes the grabber's device a multicast slave (set while it is not connected).
  void MakeSlave() {
    mGrabber->Disconnect();
    ASSERT_EQ(QV_RESULT_OK,
              mGrabber->GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE, uint32_t(1)));
    ASSERT_EQ(QV_RESULT_OK,
              mGrabber->GetDevice().SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
    ASSERT_TRUE(mGrabber->IsMulticastSlave());
  }

  HeadlessControls mPageControls{Page::GetControlTable()};
  mutable Page mPage;
};

TEST_F(ConfiguratorPageBench, ModelIndexFollowsTheCameraNameAndKeepsItWithoutAHit) {
  CreateCamera("KVR-HT26W-G");
  mPage.SetupCameraControls();
  EXPECT_EQ(3, mPage.m_nModelIndex);
  EXPECT_EQ("KVR-HT26W-G", mPage.m_strCameraType);
  EXPECT_STREQ(CameraDescriptionForModel("KVR-HT26W-G").title, mPage.m_Description.title);
  // The name is read again on every set-up: "HT26" without the "W" is index 2; no code keeps it
  // (that camera is outside the family, which is said only when the console is made).
  CreateCamera("KVR-HT26--G");
  mPage.SetupCameraControls();
  EXPECT_EQ(2, mPage.m_nModelIndex);
  bridgetest::ScriptedCamera lOther(mGrabber.get());
  lOther.mModel = "a camera of no known model";
  mHostCamera = &lOther;
  ScriptedMessageBoxes lBoxes;
  mPage.SetupCameraControls();
  EXPECT_EQ(2, mPage.m_nModelIndex);
  EXPECT_EQ("a camera of no known model", mPage.m_strCameraType);
  EXPECT_TRUE(lBoxes.mShown.empty());
  mHostCamera = nullptr;
}

// Fast triggering polls speed and exposure every 1500 ms (speed first); anything else stops them.
TEST_F(ConfiguratorPageBench, PollTimersFollowTheTrigger) {
  mCamera.SetSetting("tr", "cc f");
  CreateCamera();
  mPage.SetupCameraControls();
  // The polls, and the panel's read-backs after its refresh.
  EXPECT_EQ((PageTimers{{Page::TIMER_EXPOSURE_POLL, 1500},
                        {Page::TIMER_SPEED_POLL, 1500},
                        {Page::TIMER_EXPOSURE_READBACK, 1000},
                        {Page::TIMER_SPEED_READBACK, 1500}}),
            mPage.GetTimers());
  // A poll of each: the panel's texts from the camera's answers.
  mPage.OnTimer(Page::TIMER_SPEED_POLL);
  mPage.OnTimer(Page::TIMER_EXPOSURE_POLL);
  EXPECT_EQ("Speed:     29.97 fps", mPage.m_strSpeed);
  EXPECT_EQ("Exposure: 20000 uSec", mPage.m_strExposure);
  EXPECT_EQ(2u, mPage.GetTimers().size()) << "the periodic polls keep running";

  ASSERT_EQ(QV_RESULT_OK, mPage.m_Bridge.SetParameter("Trigger Mode", uint32_t(0)));
  mPage.SetupCameraControls();
  EXPECT_EQ((PageTimers{{Page::TIMER_EXPOSURE_READBACK, 1000}, {Page::TIMER_SPEED_READBACK, 1500}}),
            mPage.GetTimers())
      << "the polls stop";
}

// A read-back runs once: its timer is killed by its own handler, the periodic polls are not.
TEST_F(ConfiguratorPageBench, ReadbackTimersFireOnce) {
  CreateCamera();
  mCamera.SetSetting("cs", "12.5");
  mPage.OnConsoleCommand("sdm 2\r", "sdm 2\r\n:", false);
  EXPECT_EQ((PageTimers{{Page::TIMER_EXPOSURE_READBACK, 1000}, {Page::TIMER_SPEED_READBACK, 1500}}),
            mPage.GetTimers());
  mPage.OnTimer(Page::TIMER_SPEED_READBACK);
  EXPECT_EQ("Speed:     12.50 fps", mPage.m_strSpeed);
  EXPECT_EQ((PageTimers{{Page::TIMER_EXPOSURE_READBACK, 1000}}), mPage.GetTimers());
  mPage.OnTimer(Page::TIMER_EXPOSURE_READBACK);
  EXPECT_TRUE(mPage.GetTimers().empty());
}

TEST_F(ConfiguratorPageBench, ActivationRefusals) {
  // No camera: not shown, nothing said.
  {
    ScriptedMessageBoxes lBoxes;
    EXPECT_FALSE(mPage.OnSetActive());
    EXPECT_TRUE(lBoxes.mShown.empty());
  }
  // A camera outside the family: the page shows its line instead of its controls, without a box, at
  // every activation.
  bridgetest::ScriptedCamera lOther(mGrabber.get());
  mHostCamera = &lOther;
  for (int lAttempt = 0; lAttempt < 2; ++lAttempt) {
    ScriptedMessageBoxes lBoxes;
    EXPECT_TRUE(mPage.OnSetActive());
    EXPECT_TRUE(lBoxes.mShown.empty()) << ShownTexts(lBoxes).front();
    EXPECT_TRUE(mPageControls.IsShown(Page::IDC_NO_CAMERA));
    EXPECT_EQ(std::string(Page::kNoCameraText), mPageControls.GetText(Page::IDC_NO_CAMERA));
    EXPECT_FALSE(mPageControls.IsShown(Page::IDC_TAB));
  }
  // The family's camera: shown.
  CreateCamera();
  {
    ScriptedMessageBoxes lBoxes;
    EXPECT_TRUE(mPage.OnSetActive());
    EXPECT_TRUE(lBoxes.mShown.empty());
    EXPECT_FALSE(mPageControls.IsShown(Page::IDC_NO_CAMERA));
    EXPECT_TRUE(mPageControls.IsShown(Page::IDC_TAB));
  }
  // A multicast slave: refused at activation; its initialisation still binds the controls and
  // answers false.
  MakeSlave();
  {
    ScriptedMessageBoxes lBoxes;
    EXPECT_FALSE(mPage.OnSetActive());
    EXPECT_EQ((std::vector<std::string>{"Orvex Configurator can not work in Multicast Slave mode!"}),
              ShownTexts(lBoxes));
    EXPECT_FALSE(mPage.OnInitDialog());
  }
}

TEST_F(ConfiguratorPageBench, CameraInformationFromTheCamera) {
  mCamera.SetText("gfv", "FW v2.31 CUST 7\r\n");
  mCamera.SetText("gsv", "SW v1.07 BL v0.9\r\n");
  CreateCamera();
  EXPECT_EQ(0, mPage.ReadCameraInfo());
  EXPECT_EQ("KVR-HT26W-G", mPage.m_strCameraType);
  EXPECT_EQ("ASSY 200-0117-03 RA", mPage.m_strAssemblyPartNumber);
  EXPECT_EQ("001122", mPage.m_strAssemblySerialNumber);
  EXPECT_EQ("334455", mPage.m_strCcdSerialNumber);
  EXPECT_EQ("20260101", mPage.m_strManufactureDate);
  EXPECT_EQ("v2.31", mPage.m_strFirmwareRevision);
  EXPECT_EQ(" 7", mPage.m_strCustomFirmware);
  EXPECT_EQ("v1.07 ", mPage.m_strSoftwareRevision);
  EXPECT_EQ("v0.9", mPage.m_strBootloaderRevision);
  EXPECT_EQ("", mPage.m_strCustomSoftware);

  // The dialog copies them in the order of its labels.
  CCamInfo lInfo(&mPage);
  HeadlessControls lControls(CCamInfo::GetControlTable());
  lInfo.CopyFromPage();
  qvp::ui::DataExchange lShow(lControls, false);
  lInfo.DoDataExchange(lShow);
  const std::vector<std::string> lExpected = {
      "KVR-HT26W-G", "ASSY 200-0117-03 RA", "001122", "334455", "20260101", "v0.9", "v1.07 ", "v2.31", "",
      " 7"};
  for (int i = 0; i < CCamInfo::TEXT_COUNT; ++i)
    EXPECT_EQ(lExpected[size_t(i)], lControls.GetText(CCamInfo::IDC_FIRST_TEXT + i)) << i;

  // Manufacturer data that cannot be cut leaves the four texts empty.
  mCamera.SetText("gmd", "no assembly here");
  mPage.ReadCameraInfo();
  EXPECT_EQ("", mPage.m_strAssemblyPartNumber);
  EXPECT_EQ("", mPage.m_strManufactureDate);
}

// Yes: the camera reboots inside the bracket (the wait runs on the bench's clock) and the result is
// kept. No: nothing reaches the camera.
TEST_F(ConfiguratorPageBench, RebootDialog) {
  CreateCamera();
  {
    CDlgReset lReset;
    HeadlessControls lControls(CDlgReset::GetControlTable());
    lReset.Reboot(lControls);
    EXPECT_EQ(uint32_t(QV_RESULT_OK), lReset.m_nResetResult);
    EXPECT_FALSE(lControls.IsShown(qvp::ui::IDOK));
    EXPECT_FALSE(lControls.IsShown(qvp::ui::IDCANCEL));
    EXPECT_EQ("Rebooting.\nPlease wait...", lControls.GetText(CDlgReset::IDC_QUESTION));
    const std::vector<std::string> lSent = mCamera.TakeCommands();
    ASSERT_GE(lSent.size(), 2u);
    EXPECT_EQ("rc", lSent[0]);
    EXPECT_EQ("y", lSent[1]);
  }
  {
    CDlgReset lReset;
    qvtest::WhileModal([&] {
      EXPECT_FALSE(lReset.GetControls().IsShown(CDlgReset::IDC_PROGRESS));
      auto* lNo = qobject_cast<QAbstractButton*>(qvp::ui::FindControl(lReset.GetWidget(), qvp::ui::IDCANCEL));
      ASSERT_NE(nullptr, lNo);
      lNo->click();
    });
    EXPECT_EQ(qvp::ui::IDCANCEL, lReset.DoModal());
    EXPECT_TRUE(mCamera.TakeCommands().empty());
  }
}

// The console's follow-up as far as this page holds its receivers: what is ignored, and which
// read-backs start with the profile's periods.
TEST(ConfiguratorPageConsole, FollowUpStartsTheReadbacks) {
  bridgetest::RecordingHost lHost;
  lHost.mProfile["Communications/gceWr"] = 700;
  struct Case {
    const char* mLine;
    const char* mReply;
    PageTimers mTimers;
  };
  const Case kCases[] = {
      {.mLine = "sst 500\r", .mReply = "sst 500\r\n:", .mTimers = {{Page::TIMER_EXPOSURE_READBACK, 700}}},
      {.mLine = "shm w\r",
       .mReply = "shm w\r\n:",
       .mTimers = {{Page::TIMER_EXPOSURE_READBACK, 700}, {Page::TIMER_SPEED_READBACK, 1500}}},
      {.mLine = "SVW 1 100\r",
       .mReply = "svw 1 100\r\n:",
       .mTimers = {{Page::TIMER_EXPOSURE_READBACK, 700}, {Page::TIMER_SPEED_READBACK, 1500}}},
      {.mLine = "str on\r", .mReply = "str on\r\n:", .mTimers = {{Page::TIMER_SPEED_READBACK, 1500}}},
      {.mLine = "rc\r", .mReply = "rc\r\n:", .mTimers = {}},
      {.mLine = "h sst\r", .mReply = "help\r\n:", .mTimers = {}},
      {.mLine = "sst 500\r", .mReply = "Error - invalid command\r\n:", .mTimers = {}},
      {.mLine = "gws\r", .mReply = "gws\r\nhm n\r\n:", .mTimers = {}},
      {.mLine = "xyz\r", .mReply = "xyz\r\n:", .mTimers = {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mLine);
    Page lPage;
    lPage.OnConsoleCommand(c.mLine, c.mReply, false);
    EXPECT_EQ(c.mTimers, lPage.GetTimers());
  }
}

// The error of a failed operation is shown once the operation has returned: the box is posted.
TEST(ConfiguratorPageConsole, CameraErrorIsShownAfterTheOperation) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  bridgetest::RecordingHost lHost;
  bridgetest::ScriptedCamera lCamera(nullptr);
  lCamera.ClearErrorInfo();  // made without a grabber
  lHost.mHostCamera = &lCamera;
  Page lPage;
  ScriptedMessageBoxes lBoxes;
  lPage.ReportCameraError(18);
  EXPECT_EQ("Error code=18", lPage.m_strError);
  EXPECT_TRUE(lBoxes.mShown.empty()) << "not while the operation runs";
  QApplication::processEvents();
  EXPECT_EQ((std::vector<std::string>{"Error code=18"}), ShownTexts(lBoxes));
  // The camera's own error record comes first.
  lCamera.SetErrorInfo("Camera does not answer", QV_RESULT_TIMEOUT, "", 0, 0);
  lPage.ReportCameraError(18);
  QApplication::processEvents();
  EXPECT_EQ("Camera does not answer", lBoxes.mShown.back().mText);
}

// A tab selection hides the tab shown before and shows the selected one.
TEST(ConfiguratorPageConsole, SelectionChangeSwapsTheShownTab) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  class TabWindow : public qvp::ui::PropertyPage {
   public:
    explicit TabWindow(QWidget* aWidget) : PropertyPage("tab") { AttachWindow(aWidget); }
    ~TabWindow() override { DestroyWindowObjects(); }
  };
  auto* lFirst = new QWidget();
  auto* lSecond = new QWidget();
  TabWindow lTab1(lFirst), lTab2(lSecond);
  Page lPage;
  HeadlessControls lControls(Page::GetControlTable());
  lPage.UseControls(&lControls);
  lControls.AddItem(Page::IDC_TAB, "AOI", reinterpret_cast<uintptr_t>(static_cast<qvp::ui::Window*>(&lTab1)));
  lControls.AddItem(Page::IDC_TAB, "Video Amp",
                    reinterpret_cast<uintptr_t>(static_cast<qvp::ui::Window*>(&lTab2)));
  lFirst->show();
  lPage.m_pCurrentTab = &lTab1;
  lControls.SetCurSel(Page::IDC_TAB, 1);
  lPage.OnSelChangeTab();
  EXPECT_EQ(&lTab2, lPage.m_pCurrentTab);
  EXPECT_FALSE(lFirst->isVisible());
  EXPECT_TRUE(lSecond->isVisible());
}

// The defect map's list: its three centred columns, a row per defect line, the caption; headless
// and in the dialog's own window.
TEST(ConfiguratorDialogs, DefectMapListsTheDefects) {
  const char* kMap = "\r\n\r\nDefective pixels: 2\r\n1: X=12\tY=34\r\n2: X=5\tY=6\r\n";
  CDefectMap lMap;
  lMap.m_pszMap = kMap;
  HeadlessControls lControls(CDefectMap::GetControlTable());
  lMap.FillList(lControls);
  const std::vector<qvp::ui::ListColumn> lColumns = lControls.GetColumns(CDefectMap::IDC_LIST);
  ASSERT_EQ(3u, lColumns.size());
  EXPECT_EQ("Num", lColumns[0].mTitle);
  EXPECT_EQ(60, lColumns[0].mWidth);
  EXPECT_EQ("Column (X)", lColumns[1].mTitle);
  EXPECT_EQ(70, lColumns[1].mWidth);
  EXPECT_EQ("Row (Y)", lColumns[2].mTitle);
  EXPECT_EQ(90, lColumns[2].mWidth);
  EXPECT_TRUE(lColumns[2].mCentred);
  ASSERT_EQ(2, lControls.GetRowCount(CDefectMap::IDC_LIST));
  EXPECT_EQ((std::vector<std::string>{"1", "12", "34"}), lControls.GetRow(CDefectMap::IDC_LIST, 0));
  EXPECT_EQ((std::vector<std::string>{"2", "5", "6"}), lControls.GetRow(CDefectMap::IDC_LIST, 1));
  EXPECT_EQ("\r\nDefective pixels: 2", lMap.GetCaption());
  // Filled again, the list holds the same rows once.
  lMap.FillList(lControls);
  EXPECT_EQ(2, lControls.GetRowCount(CDefectMap::IDC_LIST));

  CDefectMap lShown;
  lShown.m_pszMap = kMap;
  qvtest::WhileModal([&] {
    EXPECT_EQ("\r\nDefective pixels: 2", lShown.GetDialog()->windowTitle().toStdString());
    EXPECT_FALSE(lShown.GetControls().IsShown(qvp::ui::IDCANCEL));
    auto* lView = qobject_cast<QTreeWidget*>(qvp::ui::FindControl(lShown.GetWidget(), CDefectMap::IDC_LIST));
    ASSERT_NE(nullptr, lView);
    ASSERT_EQ(2, lView->topLevelItemCount());
    EXPECT_EQ("12", lView->topLevelItem(0)->text(1).toStdString());
    EXPECT_EQ("Row (Y)", lView->headerItem()->text(2).toStdString());
    lShown.EndDialog(qvp::ui::IDOK);
  });
  EXPECT_EQ(qvp::ui::IDOK, lShown.DoModal());
}

// The information dialog's labels, top to bottom, each beside its text.
TEST(ConfiguratorDialogs, CameraInformationLabelsInOrder) {
  Page lPage;
  lPage.m_strCameraType = "KVR-HT17-G";
  lPage.m_strCustomFirmware = "7";
  CCamInfo lInfo(&lPage);
  std::vector<std::string> lLabels, lTexts;
  qvtest::WhileModal([&] {
    auto* lGrid = qobject_cast<QGridLayout*>(lInfo.GetWidget()->layout());
    ASSERT_NE(nullptr, lGrid);
    for (int lRow = 0; lRow < CCamInfo::TEXT_COUNT; ++lRow) {
      auto* lLabel = qobject_cast<QLabel*>(lGrid->itemAtPosition(lRow, 0)->widget());
      auto* lText = qobject_cast<QLabel*>(lGrid->itemAtPosition(lRow, 1)->widget());
      ASSERT_TRUE(lLabel != nullptr && lText != nullptr);
      EXPECT_EQ(QString::number(CCamInfo::IDC_FIRST_TEXT + lRow), lText->objectName());
      lLabels.push_back(lLabel->text().toStdString());
      lTexts.push_back(lText->text().toStdString());
    }
    lInfo.EndDialog(qvp::ui::IDOK);
  });
  EXPECT_EQ(qvp::ui::IDOK, lInfo.DoModal());
  EXPECT_EQ((std::vector<std::string>{
                "Camera Type:", "Assembly part number:", "Assembly serial number:", "CCD serial number:",
                "Date of manufacturing:", "Bootloader revision:", "Software revision:", "Firmware revision:",
                "Custom software:", "Custom firmware:"}),
            lLabels);
  EXPECT_EQ("KVR-HT17-G", lTexts.front());
  EXPECT_EQ("7", lTexts.back());
}

}  // namespace
