// The application object headless, and its main sheet offscreen: command line, start-up loading,
// shared services, the profile, Save and Save As, and the menu commands.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <qvp/ui/message_box.h>

#include "CameraLinkGigE.h"
#include "QvApp.h"
#include "QvPixelType.h"
#include "QvSimulatedDevice.h"
#include "QvXMLDocument.h"
#include "qv_ui_test.h"
#include "qv_wait.h"
#include "temp_folder.h"

namespace {

using qvp::ui::ScriptedMessageBoxes;
using namespace qv_cmd;

// Reads the bytes unchanged, so two reads can be compared exactly. A file that cannot be opened
// gives an empty string instead of an error; the start-up test counts on that when it compares a
// missing file before and after the run.
std::string ReadFile(const std::string& aPath) {
  std::ifstream lIn(aPath, std::ios::binary);
  std::stringstream lText;
  lText << lIn.rdbuf();
  return lText.str();
}

// Replaces whatever the file held. The stream is closed when the function returns, so the text is
// on disk before the caller starts an application that reads it.
void WriteFile(const std::string& aPath, const std::string& aText) {
  std::ofstream lOut(aPath, std::ios::binary);
  lOut << aText;
}

// A configuration file with device entries of these names.
void WriteConfig(const std::string& aPath, std::initializer_list<const char*> aNames) {
  // SetParameter takes no index: it works on the entry that AddDevice has just made current, so
  // the two calls have to stay paired in this order. An ASSERT that fails in here leaves this
  // helper, not the test that called it.
  QvConfig lConfig;
  for (const char* lName : aNames) {
    ASSERT_EQ(QV_RESULT_OK, lConfig.AddDevice());
    ASSERT_EQ(QV_RESULT_OK, lConfig.SetParameter(ENTRY_DEVICE_NAME, QvString(lName)));
  }
  QvXMLDocument lDocument(QvString(aPath.c_str()));
  // The root carries version 1.0 here, while a file the application makes itself carries 2.2, as
  // the Save test checks. Start-up has to accept both the root name and this older number.
  ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument(QvString(QvApp::kConfigRoot), 1, 0));
  ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
  ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
}

// Reads the name of whichever entry is current, which is how the start-up test sees what loading
// selected. The result code is dropped: when loading left no entry to read, the cases there expect
// an empty name.
std::string CurrentName(const QvConfig& aConfig) {
  QvString lName;
  aConfig.GetParameter(ENTRY_DEVICE_NAME, lName);
  return lName.c_str();
}

// Each test gets a fixture of its own, and so an empty profile. Two calls of Start within one test
// share the folder, which lets the second application read what the first one left behind. The
// applications are locals of the test bodies, so they end before the dialogs they point to.
class AppTest : public testing::Test {
 protected:
  // The scripted dialogs and the command line are set before StartUp, since start-up already loads
  // the file named there. The caller owns the application, and dropping the pointer is how a test
  // ends its run.
  std::unique_ptr<QvApp> Start(std::vector<std::string> aParams) {
    auto lApp = std::make_unique<QvApp>();
    lApp->SetFileDialogs(&mDialogs);
    lApp->SetCommandLine(std::move(aParams));
    lApp->StartUp();
    return lApp;
  }
  // The profile lies below XDG_CONFIG_HOME, which the fixture points into its temporary folder, so
  // the user's own settings are neither read nor changed.
  std::string ProfileText() const {
    return ReadFile(mFolder.Path() + "/config/Durnex Inc./ORVEX GigE Application.ini");
  }

  // The order of these members matters: mConfigHome builds its value from mFolder.Path(), so the
  // folder has to be constructed first. Destruction runs the other way round, and the folder goes
  // after the environment variable's guard.
  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  ScriptedMessageBoxes mBoxes;
  ScriptedFileDialogs mDialogs;
};

// One to three dashes or a slash may precede the word, and case does not count. A fourth dash
// makes "----diag" an unknown switch: neither the flag nor a file name. Without a prefix the whole
// word must match, so "xdiag" is taken as a file.
TEST(QvCommandLineTest, DiagInEveryFormAndTheFirstPlainParameterAsFile) {
  struct Case {
    std::vector<std::string> mParams;
    bool mDiag;
    std::string mFile;
  };
  // The file is the first parameter that is neither the flag nor a dash switch: "-x" is passed
  // over for "c.xml", and "b.xml" is ignored because "a.xml" came first. A leading slash does not
  // make a switch by itself, or the absolute path "/tmp/d.xml" would be lost.
  const Case kCases[] = {
      {.mParams = {"diag"}, .mDiag = true, .mFile = ""},
      {.mParams = {"-diag"}, .mDiag = true, .mFile = ""},
      {.mParams = {"--diag"}, .mDiag = true, .mFile = ""},
      {.mParams = {"/DIAG"}, .mDiag = true, .mFile = ""},
      {.mParams = {"---diag"}, .mDiag = true, .mFile = ""},
      {.mParams = {"----diag"}, .mDiag = false, .mFile = ""},
      {.mParams = {"xdiag"}, .mDiag = false, .mFile = "xdiag"},
      {.mParams = {"a.xml", "DiAg", "b.xml"}, .mDiag = true, .mFile = "a.xml"},
      {.mParams = {"-x", "c.xml"}, .mDiag = false, .mFile = "c.xml"},
      {.mParams = {"/tmp/d.xml", "/diag"}, .mDiag = true, .mFile = "/tmp/d.xml"},
      {.mParams = {}, .mDiag = false, .mFile = ""},
  };
  for (const Case& lCase : kCases) {
    QvCommandLine lLine;
    lLine.Parse(lCase.mParams);
    // front() on an empty vector is undefined, so the row without parameters needs a label of its
    // own.
    const std::string lWhat = lCase.mParams.empty() ? "(none)" : lCase.mParams.front();
    EXPECT_EQ(lCase.mDiag, lLine.m_bDiag) << lWhat;
    EXPECT_EQ(lCase.mFile, lLine.m_strFileName) << lWhat;
  }
}

// A disabled slider takes two steps. The pre-paint stage answers 0x20 and paints nothing; the item
// stage then answers 4 and asks for painting, but for the channel alone. Another item, or another
// stage, gets 0. An enabled slider gets 0 at both stages, which leaves the drawing to the control.
TEST(SliderDrawTest, OnlyADisabledSlidersChannelIsPaintedByHand) {
  struct Case {
    bool mEnabled;
    uint32_t mStage;
    uint32_t mItem;
    uint32_t mResult;
    bool mPaint;
  };
  const Case kCases[] = {
      {.mEnabled = true, .mStage = CDDS_PREPAINT, .mItem = 0, .mResult = 0, .mPaint = false},
      {.mEnabled = true, .mStage = CDDS_ITEMPREPAINT, .mItem = TBCD_CHANNEL, .mResult = 0, .mPaint = false},
      {.mEnabled = false, .mStage = CDDS_PREPAINT, .mItem = 0, .mResult = 0x20, .mPaint = false},
      {.mEnabled = false, .mStage = CDDS_ITEMPREPAINT, .mItem = TBCD_CHANNEL, .mResult = 4, .mPaint = true},
      {.mEnabled = false, .mStage = CDDS_ITEMPREPAINT, .mItem = 2, .mResult = 0, .mPaint = false},
      {.mEnabled = false, .mStage = GRAYSCALE_10, .mItem = TBCD_CHANNEL, .mResult = 0, .mPaint = false},
  };
  for (const Case& lCase : kCases) {
    const SliderDrawStep lStep = SliderDrawStage(lCase.mEnabled, lCase.mStage, lCase.mItem);
    EXPECT_EQ(lCase.mResult, lStep.mResult) << lCase.mEnabled << " " << lCase.mStage << " " << lCase.mItem;
    EXPECT_EQ(lCase.mPaint, lStep.mPaintChannel) << lCase.mEnabled << " " << lCase.mStage;
  }
}

TEST_F(AppTest, StartUpLoadsTheFileNamedOnTheCommandLine) {
  const std::string lWithDefault = mFolder.File("default.xml");
  const std::string lWithout = mFolder.File("plain.xml");
  const std::string lUnreadable = mFolder.File("broken.xml");
  const std::string lBadList = mFolder.File("badlist.xml");
  // "Default" stands in the middle, so choosing it by name cannot be mistaken for taking the first
  // or the last entry.
  WriteConfig(lWithDefault, {"First", "Default", "Last"});
  // Without an entry called "Default" the first one becomes current, although "Second" was added
  // last.
  WriteConfig(lWithout, {"First", "Second"});
  WriteFile(lUnreadable, "<not xml");
  // This text is well-formed XML, so the document opens and the failure comes later, when the
  // camera list is read. That is why its message differs from the one for a file that cannot be
  // parsed.
  WriteFile(lBadList,
            "<?xml version=\"1.0\"?>\n<Camera_Interface_Application version=\"2.2\">"
            "<camera name=\"A\" type=\"T\" mac=\"00:00:00:00:00:01\"/></Camera_Interface_Application>\n");
  const std::string lMissing = mFolder.File("missing.xml");
  struct Case {
    std::string mFile;
    std::string mCurrent;
    std::string mMessage;  // how the box begins; empty: no box
  };
  const Case kCases[] = {
      {.mFile = lWithDefault, .mCurrent = "Default", .mMessage = ""},
      {.mFile = lWithout, .mCurrent = "First", .mMessage = ""},
      // A file that stops making sense is named with the line and the reason; so is one that is not
      // there. The application starts all the same.
      {.mFile = lUnreadable,
       .mCurrent = "",
       .mMessage = "Could not open the file " + lUnreadable + ": line 1: "},
      {.mFile = lMissing,
       .mCurrent = "",
       .mMessage = "Could not open the file " + lMissing + ": No such file or directory"},
      {.mFile = lBadList, .mCurrent = "", .mMessage = "Could not read camera information because "},
  };
  for (const Case& lCase : kCases) {
    // A recorder for this row alone, so the count below starts at zero and shows just the boxes of
    // this start.
    ScriptedMessageBoxes lBoxes;
    const std::string lBefore = ReadFile(lCase.mFile);
    auto lApp = Start({lCase.mFile});
    EXPECT_EQ(lBefore, ReadFile(lCase.mFile)) << "the file is left as it was";
    // The path is kept even when loading failed. Save works on this member, so it would go to the
    // file the user named and not ask for another.
    EXPECT_EQ(lCase.mFile, lApp->m_strConfigFile);
    EXPECT_EQ(lCase.mCurrent, CurrentName(lApp->m_Config)) << lCase.mFile;
    // This has to be an ASSERT: the lines below index the first box, which must exist.
    ASSERT_EQ(lCase.mMessage.empty() ? 0u : 1u, lBoxes.mShown.size()) << lCase.mFile;
    if (!lCase.mMessage.empty()) {
      // A position of 0 means the text begins with the expected words. The remainder, such as the
      // parser's own reason, is left open.
      EXPECT_EQ(0u, lBoxes.mShown[0].mText.find(lCase.mMessage)) << lBoxes.mShown[0].mText;
      EXPECT_GE(lBoxes.mShown[0].mText.size(), lCase.mMessage.size());
      EXPECT_EQ(QvApp::kAppName, lBoxes.mShown[0].mCaption);
    }
  }
}

// The channel's number is the key and its name plays no part: channel 0 under "other name" returns
// the buffer made for "0". Three requests with the numbers 0, 0 and 3 therefore leave two buffers.
// A new one starts as a single 8-bit grey pixel.
TEST_F(AppTest, ImageBuffersAreMadeOncePerChannel) {
  auto lApp = Start({});
  QvImageBuffer& lFirst = lApp->GetImageBuffer(QvChannel(0, QvString("0")));
  EXPECT_EQ(&lFirst, &lApp->GetImageBuffer(QvChannel(0, QvString("other name"))));
  QvImageBuffer& lSecond = lApp->GetImageBuffer(QvChannel(3, QvString("3")));
  EXPECT_NE(&lFirst, &lSecond);
  EXPECT_EQ(1u, lSecond.GetSizeX());
  EXPECT_EQ(1u, lSecond.GetSizeY());
  EXPECT_EQ(int64_t(GRAYSCALE_8), int64_t(lSecond.GetFormat().GetTypeID()));
  EXPECT_EQ(2u, lApp->m_ImageBuffers.size());
}

// The application is the configurator's host from its start to its end: the bridge works on its
// camera and grabber and marks its configuration changed.
TEST_F(AppTest, TheApplicationIsTheConfiguratorsHost) {
  auto lApp = Start({});
  // The cast gives the address of the host base within the application, which is the pointer that
  // Get returns.
  ASSERT_EQ(static_cast<ConfiguratorHost*>(lApp.get()), ConfiguratorHost::Get());
  CameraLinkGigE lLink;
  EXPECT_EQ(QV_RESULT_NOT_CONNECTED, lLink.BeginChange()) << "no camera yet";
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.61.3.1";
  // The simulated device answers on a loopback address, and the entry below must name the same one
  // in brackets. The tests with a device use different addresses, so they do not meet each
  // other's.
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.61.3.1]");
  ASSERT_EQ(QV_RESULT_OK, lApp->m_pGrabber->Connect(lConfig, 0));
  QvCameraLimits lLimits;
  lLimits.mSizeXMax = 64;
  lLimits.mSizeYMax = 64;
  lLimits.AddPixelTypeInfo(QvString("Grayscale 8"), GRAYSCALE_8, 1);
  // The camera is built on the grabber and keeps to these limits, so the connection comes first.
  // The pointer is handed to the application; the test does not delete it.
  lApp->SetCamera(new QvCameraInterface(*lApp->m_pGrabber, lLimits));
  EXPECT_EQ(lApp->m_pCamera, lApp->GetCamera());
  EXPECT_EQ(lApp->m_pGrabber, &lApp->GetHostGrabber());
  // Cleared first, so that finding it set below can be put down to the bridge's change and not to
  // the set-up above.
  lApp->m_bConfigModified = false;
  EXPECT_EQ(QV_RESULT_OK, lLink.SetParameter("Size X", uint32_t(32)));
  EXPECT_TRUE(lApp->m_bConfigModified);
  // The limits allow a width of 64, the bridge sets 32, and the buffer asked for afterwards is 32
  // wide instead of the single pixel it would have without a camera.
  EXPECT_EQ(32u, lApp->GetImageBuffer(QvChannel(0, QvString(""))).GetSizeX())
      << "the buffer follows the camera";
  EXPECT_EQ(lApp->GetProfileInt("Communications", "gcsWr", 1500),
            lApp->GetProfileInteger("Communications", "gcsWr", 1500));
  // Ending the application must also withdraw it as host, or the bridge would be left with a
  // pointer to a destroyed object.
  lApp.reset();
  EXPECT_EQ(nullptr, ConfiguratorHost::Get());
}

TEST_F(AppTest, DisplayFlagsFollowThePixelTypeAndTheInterpolationOption) {
  auto lApp = Start({});
  EXPECT_EQ(0u, lApp->GetDisplayFlags()) << "no camera";
  // A camera needs a connected grabber: the application's own, on a simulated device.
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.61.0.2";
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.61.0.2]");
  ASSERT_EQ(QV_RESULT_OK, lApp->m_pGrabber->Connect(lConfig, 0));
  QvCameraLimits lLimits;
  lLimits.mSizeXMax = 64;
  lLimits.mSizeYMax = 64;
  lLimits.AddPixelTypeInfo(QvString("Grayscale 8"), GRAYSCALE_8, 1);
  lLimits.AddPixelTypeInfo(QvString("Bayer 8"), BAYER_RGGB_8, 1);
  lApp->SetCamera(new QvCameraInterface(*lApp->m_pGrabber, lLimits));
  EXPECT_TRUE(lApp->IsEnabled(ID_CAMERA_RESET));
  QvCameraInterface& lCamera = *lApp->m_pCamera;
  // The camera derives its conversion flags (the Bayer phase) from its pixel type.
  struct Case {
    int64_t mPixelType;
    uint32_t mInterpolation;
    bool mFlags;
    uint32_t mAdded;
  };
  // The option counts for Bayer types alone. Grey gives 0 with the option on or off. For the Bayer
  // type the result is the camera's own flags, joined by bit 0x100 when the option is 1.
  const Case kCases[] = {
      {.mPixelType = GRAYSCALE_8, .mInterpolation = 0, .mFlags = false, .mAdded = 0},
      {.mPixelType = GRAYSCALE_8, .mInterpolation = 1, .mFlags = false, .mAdded = 0},
      {.mPixelType = BAYER_RGGB_8, .mInterpolation = 0, .mFlags = true, .mAdded = 0},
      {.mPixelType = BAYER_RGGB_8, .mInterpolation = 1, .mFlags = true, .mAdded = 0x100},
  };
  for (const Case& lCase : kCases) {
    // The pixel type is set before the flags are read, since the camera works them out from the
    // type in force at that moment.
    ASSERT_EQ(QV_RESULT_OK, lCamera.SetParameter(camera_parameter::PIXEL_TYPE, lCase.mPixelType));
    int64_t lFlags = 0;
    ASSERT_EQ(QV_RESULT_OK, lCamera.GetParameter(camera_parameter::CONVERSION_FLAGS, lFlags));
    if (lCase.mFlags) {
      EXPECT_NE(0, lFlags) << "a Bayer type has its phase";
    }
    // The member is written directly, without a menu command: GetDisplayFlags looks at the option
    // when it is called, so nothing needs refreshing in between.
    lApp->m_bBayerInterpolation = lCase.mInterpolation;
    EXPECT_EQ(lCase.mFlags ? uint32_t(lFlags) | lCase.mAdded : 0u, lApp->GetDisplayFlags())
        << std::hex << lCase.mPixelType;
  }
  // The camera goes before the grabber disconnects, because it was built on that connection. The
  // reference taken above is not used beyond this line.
  lApp->SetCamera(nullptr);
  EXPECT_FALSE(lApp->IsEnabled(ID_CAMERA_RESET));
  EXPECT_EQ(0u, lApp->GetDisplayFlags());
  lApp->m_pGrabber->Disconnect();
}

TEST_F(AppTest, InterruptsAreCountedAndTheResetKeepsTheBits) {
  auto lApp = Start({});
  // The counters are globals that outlive an application, so an earlier test in the same process
  // may have raised them. The check is therefore for one more than before, not for 1.
  const uint32_t lBefore = g_nHostInterruptCount;
  QvInterruptStatus lStatus{};
  // The status word packs several fields: the top byte becomes the bits (10) and the next byte the
  // mask (92). The low 16 bits are filled with ones to show that they leak into neither value.
  lStatus.mValue = (10u << 24) | (92u << 16) | 0xFFFF;
  EXPECT_EQ(0u, lApp->m_pGrabber->GetDevice().Call(1, 1234, lStatus));
  EXPECT_EQ(lBefore + 1, g_nHostInterruptCount);
  EXPECT_EQ(10u, g_nHostInterruptBits);
  EXPECT_EQ(92u, g_nHostInterruptMask);
  EXPECT_EQ(1234u, g_nHostInterruptTime);
  // The reset clears the count, the mask and the time, but the bits stay at 10, since they tell
  // the state last reported and not a tally.
  EXPECT_TRUE(lApp->OnCommand(ID_RESET_INTERRUPT_COUNT));
  EXPECT_EQ(0u, g_nHostInterruptCount);
  EXPECT_EQ(10u, g_nHostInterruptBits);
  EXPECT_EQ(0u, g_nHostInterruptMask);
  EXPECT_EQ(0u, g_nHostInterruptTime);
}

// The inner block matters: the profile is read after the first application has ended, when its
// settings have been written. The second start then reads the same folder. Memory type 0 is video
// memory and 1 is system memory, as the menu checks show.
TEST_F(AppTest, MemoryTypeAndInterpolationSurviveARunAndTheOptionsAreNeverWritten) {
  {
    auto lApp = Start({});
    EXPECT_EQ(0u, lApp->m_Display.GetMemoryType());
    EXPECT_TRUE(lApp->IsChecked(ID_DISPLAY_VIDEO_MEMORY));
    EXPECT_TRUE(lApp->OnCommand(ID_DISPLAY_SYSTEM_MEMORY));
    EXPECT_TRUE(lApp->IsChecked(ID_DISPLAY_SYSTEM_MEMORY));
    EXPECT_FALSE(lApp->IsChecked(ID_DISPLAY_VIDEO_MEMORY));
    lApp->m_bBayerInterpolation = 1;
  }
  const std::string lProfile = ProfileText();
  // These options are read at start-up but must not show up in the profile because of a normal
  // run. The next test writes two of them from outside.
  for (const char* lOption : {"DetectOnStartup", "SelectCameraAfterDetect", "ConnectAfterCameraSelection",
                              "AcquisitionAfterConnect", "DefaultPacketSize"})
    EXPECT_EQ(std::string::npos, lProfile.find(lOption)) << lOption;
  auto lApp = Start({});
  EXPECT_EQ(1u, lApp->m_Display.GetMemoryType());
  EXPECT_EQ(1u, lApp->m_bBayerInterpolation);
  EXPECT_TRUE(lApp->IsChecked(ID_DISPLAY_SYSTEM_MEMORY));
  EXPECT_TRUE(lApp->IsChecked(ID_DISPLAY_BAYER_INTERPOLATION));
}

TEST_F(AppTest, ProfileValuesReplaceTheStartUpDefaults) {
  {
    // A second application object with the same name and registry key writes to the same profile.
    // It is gone before the real application starts and reads the values.
    qvp::ModuleApp lWriter(QvApp::kAppName);
    lWriter.SetRegistryKey(QvApp::kRegistryKey);
    ASSERT_TRUE(lWriter.WriteProfileInt("", "DetectOnStartup", 5));
    ASSERT_TRUE(lWriter.WriteProfileInt("", "DefaultPacketSize", 1440));
  }
  auto lApp = Start({});
  // The profile holds 5: any non-zero number switches the option on. Values that were not written
  // keep their defaults, such as the retry count of 3.
  EXPECT_TRUE(lApp->m_bDetectOnStartup);
  EXPECT_FALSE(lApp->m_bAcquisitionAfterConnect);
  EXPECT_EQ(1440u, lApp->m_nDefaultPacketSize);
  EXPECT_EQ(QvConfig::DEFAULT_ANSWER_TIMEOUT, lApp->m_nDefaultAnswerTimeout);
  EXPECT_EQ(3u, lApp->m_nDefaultCommandRetryCount);
}

TEST_F(AppTest, SaveWithoutANameAsksForOneAndMakesTheFile) {
  auto lApp = Start({});
  lApp->m_Config.AddDevice();
  lApp->m_Config.SetParameter(ENTRY_DEVICE_NAME, QvString("Default"));
  // The entry is put straight into m_Config, so the flag is set by hand to stand for a user's
  // change.
  lApp->m_bConfigModified = true;
  const std::string lPath = mFolder.File("new.xml");
  // The dialogs take these answers in order, one for each dialog; the empty path stands for
  // Cancel.
  mDialogs.mPaths = {"", lPath};
  // The result says that the command was handled, not that something was saved: it is true for the
  // cancelled dialog as well.
  EXPECT_TRUE(lApp->OnCommand(ID_FILE_SAVE));
  EXPECT_EQ("", lApp->m_strConfigFile) << "a cancelled dialog changes nothing";
  EXPECT_FALSE(std::filesystem::exists(lPath));
  EXPECT_TRUE(lApp->m_bConfigModified);
  EXPECT_TRUE(lApp->OnCommand(ID_FILE_SAVE));
  ASSERT_EQ(2u, mDialogs.mShown.size());
  EXPECT_EQ("XML", mDialogs.mShown[1].mDefaultExtension);
  EXPECT_EQ("Configuration Files (*.xml)|*.xml|All files (*.*)|*.*||", mDialogs.mShown[1].mFilter);
  EXPECT_TRUE(mDialogs.mShown[1].mConfirmOverwrite);
  EXPECT_EQ(lPath, lApp->m_strConfigFile);
  EXPECT_FALSE(lApp->m_bConfigModified);
  EXPECT_TRUE(mBoxes.mShown.empty());

  // The file is read back through the document and configuration classes, so the test shows that a
  // later start can load it, and not merely that something was written.
  QvXMLDocument lDocument(QvString(lPath.c_str()));
  ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
  QvString lRoot;
  lDocument.GetName(lRoot);
  EXPECT_STREQ(QvApp::kConfigRoot, lRoot.c_str());
  unsigned char lMajor = 0, lMinor = 0;
  ASSERT_EQ(QV_RESULT_OK, lDocument.GetVersion(lMajor, lMinor));
  EXPECT_EQ(2, lMajor);
  EXPECT_EQ(2, lMinor);
  QvConfig lRead;
  ASSERT_EQ(QV_RESULT_OK, lRead.LoadFromXML(lDocument));
  EXPECT_EQ(QV_RESULT_OK, lRead.FindDeviceByName(QvString("Default")));
  EXPECT_EQ(std::string::npos, ReadFile(lPath).find("<camera_settings")) << "no camera, device entries only";
}

TEST_F(AppTest, SaveKeepsForeignElementsAndNeverOverwritesAnUnreadableFile) {
  const std::string lPath = mFolder.File("kept.xml");
  WriteConfig(lPath, {"Default"});
  {
    // Adds an element that the application has no use for. The block closes the document before
    // the application opens the same file.
    QvXMLDocument lDocument(QvString(lPath.c_str()));
    ASSERT_EQ(QV_RESULT_OK, lDocument.LoadDocument());
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateElement(QvString("foreign_settings"), "kept"));
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  auto lApp = Start({lPath});
  lApp->m_Config.AddDevice();
  lApp->m_Config.SetParameter(ENTRY_DEVICE_NAME, QvString("Second"));
  lApp->OnFileSave();
  EXPECT_TRUE(mBoxes.mShown.empty());
  const std::string lSaved = ReadFile(lPath);
  // The element can survive only if Save starts from the file's present content and replaces its
  // own part; writing a fresh document would drop it.
  EXPECT_NE(std::string::npos, lSaved.find("foreign_settings"));
  EXPECT_NE(std::string::npos, lSaved.find("Second")) << lSaved;

  const std::string lCorrupt = mFolder.File("corrupt.xml");
  const std::string lBytes = "<Camera_Interface_Application><camera";
  WriteFile(lCorrupt, lBytes);
  // The path is switched behind the application's back, as if the file had been damaged after
  // loading. Save has to read the file before it writes, fails at the cut-off tag, shows one box
  // and leaves the bytes alone.
  lApp->m_strConfigFile = lCorrupt;
  lApp->m_bConfigModified = true;
  lApp->OnFileSave();
  ASSERT_EQ(1u, mBoxes.mShown.size());
  EXPECT_FALSE(mBoxes.mShown[0].mText.empty());
  EXPECT_EQ(QvApp::kAppName, mBoxes.mShown[0].mCaption);
  EXPECT_EQ(lBytes, ReadFile(lCorrupt));
  // The changes are not on disk, so they must still count as unsaved.
  EXPECT_TRUE(lApp->m_bConfigModified);
}

// A file Save As cannot write is named in the box with the system's reason, before the document's text;
// the configuration stays modified.
TEST_F(AppTest, SaveAsThatCannotWriteNamesTheFileAndTheReason) {
  const std::string lFileInTheWay = mFolder.File("file");
  // A plain file used as a folder in a path makes the system answer "Not a directory", a different
  // error from that of a missing folder.
  WriteFile(lFileInTheWay, "x");
  const struct {
    std::string mPath;
    const char* mReason;
  } kCases[] = {
      {.mPath = mFolder.File("missing/new.xml"), .mReason = "No such file or directory"},
      {.mPath = lFileInTheWay + "/new.xml", .mReason = "Not a directory"},
  };
  for (const auto& lCase : kCases) {
    auto lApp = Start({});
    lApp->m_Config.AddDevice();
    lApp->m_bConfigModified = true;
    // The fixture's recorder lives through both rows, so the box of the first row has to be
    // dropped before the second is counted.
    mBoxes.mShown.clear();
    mDialogs.mPaths = {lCase.mPath};
    lApp->OnFileSaveAs();
    ASSERT_EQ(1u, mBoxes.mShown.size()) << lCase.mPath;
    EXPECT_EQ("Could not save the configuration to " + lCase.mPath + " (" + lCase.mReason +
                  "): Could not save document to file!",
              mBoxes.mShown[0].mText);
    EXPECT_TRUE(lApp->m_bConfigModified);
  }
}

TEST_F(AppTest, QueueCommandsReachTheBuffersThatExist) {
  auto lApp = Start({});
  QvImageBuffer& lEarly = lApp->GetImageBuffer(QvChannel(0, QvString("0")));
  // The defaults are taken before the first command, because the buffer made later is compared
  // with them.
  const uint32_t lDefaultSize = lEarly.GetQueueSize();
  const bool lDefaultMode = lEarly.GetQueueMode();
  EXPECT_TRUE(lApp->OnCommand(ID_QUEUE_SIZE_8));
  EXPECT_EQ(8u, lEarly.GetQueueSize());
  // The size items behave as a radio group: 8 carries the check and the other sizes do not.
  for (const QueueSizeItem& lItem : kQueueSizes)
    EXPECT_EQ(lItem.mSize == 8, lApp->IsChecked(lItem.mId)) << lItem.mSize;
  EXPECT_TRUE(lApp->OnCommand(ID_QUEUE_MODE_DROP_NEW));
  EXPECT_TRUE(lEarly.GetQueueMode());
  EXPECT_TRUE(lApp->IsChecked(ID_QUEUE_MODE_DROP_NEW));
  EXPECT_FALSE(lApp->IsChecked(ID_QUEUE_MODE_REMOVE_FIRST));
  // This buffer is made after the commands and starts with the defaults, not with size 8 or the
  // changed mode: a queue command reaches the buffers present at that moment and is not remembered
  // for new ones.
  QvImageBuffer& lLate = lApp->GetImageBuffer(QvChannel(1, QvString("1")));
  EXPECT_EQ(lDefaultSize, lLate.GetQueueSize());
  EXPECT_EQ(lDefaultMode, lLate.GetQueueMode());
  EXPECT_TRUE(lApp->OnCommand(ID_QUEUE_MODE_REMOVE_FIRST));
  EXPECT_FALSE(lEarly.GetQueueMode());
  EXPECT_TRUE(lApp->OnCommand(ID_FILE_SAVE_ADAPTER_AS_INDEX));
  EXPECT_TRUE(lApp->m_bSaveAdapterAsIndex);
  EXPECT_TRUE(lApp->IsChecked(ID_FILE_SAVE_ADAPTER_AS_INDEX));
}

TEST_F(AppTest, TheSheetShowsItsPagesNoteButtonsAndMenuStates) {
  for (bool lDiag : {false, true}) {
    {
      // Stores memory type 1 ahead of the start, so the menu checks below find the system memory
      // item ticked and not the default.
      qvp::ModuleApp lWriter(QvApp::kAppName);
      lWriter.SetRegistryKey(QvApp::kRegistryKey);
      lWriter.WriteProfileInt("", "Display Memory Type", 1);
    }
    auto lApp = Start(lDiag ? std::vector<std::string>{"/Diag"} : std::vector<std::string>{});
    QvMainSheet& lSheet = lApp->m_MainSheet;
    std::vector<std::string> lPages;
    for (int i = 0; i < lSheet.GetPageCount(); ++i) lPages.push_back(lSheet.GetPage(i)->GetTitle());
    std::vector<std::string> lExpected = {"Device", "Acquisition", "Triggering", "Orvex Configurator"};
    // The diagnostic page goes between Acquisition and Triggering, which moves Triggering from
    // index 2 to index 3. Code that selects a page by number depends on whether the flag was
    // given.
    if (lDiag) lExpected.insert(lExpected.begin() + 2, "Diagnostic");
    EXPECT_EQ(lExpected, lPages);
    // DoModal blocks until the sheet closes, so the checks are handed over beforehand and run
    // while it is open. They end with the exit command, which closes the sheet and makes DoModal
    // return IDCANCEL.
    qvtest::WhileModal([&] {
      EXPECT_EQ(QvApp::kAppName, lSheet.GetWindow()->windowTitle().toStdString());
      EXPECT_EQ(QvMainSheet::kNote, lSheet.GetNote()->text().toStdString());
      EXPECT_TRUE(lSheet.GetButton(qvp::ui::IDOK)->isHidden());
      EXPECT_TRUE(lSheet.GetButton(qvp::ui::IDCANCEL)->isHidden());
      EXPECT_EQ("A&pply", lSheet.GetButton(qvp::ui::ID_APPLY_NOW)->text().toStdString());
      QPushButton* lInfo = lSheet.GetCameraInfoButton();
      EXPECT_EQ("&Camera Info", lInfo->text().toStdString());
      EXPECT_FALSE(lInfo->isEnabled());
      lSheet.EnableCameraInfo(true);
      EXPECT_TRUE(lInfo->isEnabled());
      lSheet.EnableCameraInfo(false);
      EXPECT_FALSE(lInfo->isEnabled());
      // Looks through the top-level menus one after another for the item with this id and returns
      // null when none has it. The first use is asserted before the result is dereferenced.
      auto Item = [&](int aId) {
        for (QAction* lTop : lSheet.GetMenuBar()->actions())
          if (QAction* lFound = qvp::ui::FindMenuItem(lTop->menu(), aId)) return lFound;
        return static_cast<QAction*>(nullptr);
      };
      ASSERT_NE(nullptr, Item(ID_DISPLAY_SYSTEM_MEMORY));
      EXPECT_TRUE(Item(ID_DISPLAY_SYSTEM_MEMORY)->isChecked());
      EXPECT_FALSE(Item(ID_DISPLAY_VIDEO_MEMORY)->isChecked());
      EXPECT_TRUE(Item(ID_QUEUE_SIZE_1)->isChecked());
      EXPECT_FALSE(Item(ID_TOOLS_COLOR_ADJUSTMENT)->isEnabled());
      EXPECT_FALSE(Item(ID_CAMERA_RESET)->isEnabled());
      Item(ID_QUEUE_SIZE_16)->trigger();
      EXPECT_TRUE(Item(ID_QUEUE_SIZE_16)->isChecked());
      EXPECT_FALSE(Item(ID_QUEUE_SIZE_1)->isChecked());
      Item(ID_APP_EXIT)->trigger();
    });
    EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
    lApp->AfterSheet();
  }
}

TEST_F(AppTest, CtrlSElsewhereSelectsTheDevicePageAndSaves) {
  // The device page lets go only of an entry: one that reaches a simulated device.
  QvSimulatedDevice lDevice("127.62.1.2");
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  const std::string lPath = mFolder.File("ctrl-s.xml");
  {
    QvConfig lConfig;
    lConfig.AddDevice();
    lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
    lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.62.1.2]");
    QvXMLDocument lDocument(QvString(lPath.c_str()));
    ASSERT_EQ(QV_RESULT_OK, lDocument.CreateDocument(QvString(QvApp::kConfigRoot), 1, 0));
    ASSERT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
    ASSERT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
  }
  auto lApp = Start({lPath});
  // The entry is already loaded, so the file can go. If it exists again after Ctrl+S, that key
  // press must have written it. The path is still known, so no file dialog is needed.
  std::filesystem::remove(lPath);
  QvMainSheet& lSheet = lApp->m_MainSheet;
  qvtest::WhileModal([&] {
    // The acquisition page wants a camera: the triggering page is the other page here.
    ASSERT_TRUE(lSheet.SetActivePage(2));
    QTest::keyClick(lSheet.GetWindow(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(0, lSheet.GetActiveIndex());
    EXPECT_TRUE(std::filesystem::exists(lPath));
    lSheet.OnCommand(ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
  EXPECT_TRUE(mBoxes.mShown.empty());
}

// Ctrl+V is Save As, but a focused text field keeps its standard editing keys: there it pastes, and
// the other accelerators work as before.
TEST_F(AppTest, TextFieldsKeepTheirEditingKeysAndTheAcceleratorsWorkElsewhere) {
  auto lApp = Start({});
  QvMainSheet& lSheet = lApp->m_MainSheet;
  qvtest::WhileModal([&] {
    QDialog* lWindow = lSheet.GetWindow();
    // Keyboard focus and shortcuts depend on the window being active, so the test waits for that
    // before it sends keys.
    lWindow->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(lWindow));
    // Both fields are children of the window, which deletes them; the test must not.
    auto* lField = new QLineEdit(lWindow);
    lField->show();
    auto* lList = new QComboBox(lWindow);
    lList->setEditable(true);
    lList->show();
    struct Case {
      QWidget* mTarget;
      Qt::Key mKey;
      const char* mBefore;     // the field's text, all of it selected
      const char* mAfter;      // the field's text after the key
      const char* mClipboard;  // the clipboard's text after the key
      size_t mFileDialogs;     // the file dialogs asked for by the key
    };
    const Case kCases[] = {
        {lField, Qt::Key_V, "", "pasted", "pasted", 0},
        {lField, Qt::Key_C, "copied", "copied", "copied", 0},
        {lField, Qt::Key_X, "cut", "", "cut", 0},
        {lField, Qt::Key_A, "all", "all", "pasted", 0},
        {lList, Qt::Key_V, "", "pasted", "pasted", 0},
        // Not an editing key: the accelerator (Save asks for a name; the dialog is cancelled).
        {lField, Qt::Key_S, "typed", "typed", "pasted", 1},
        // Outside a text field Ctrl+V is Save As.
        {lWindow, Qt::Key_V, "", "", "pasted", 1},
    };
    for (const Case& lCase : kCases) {
      SCOPED_TRACE(std::string(lCase.mTarget->metaObject()->className()) + " Ctrl+" +
                   QKeySequence(lCase.mKey).toString().toStdString());
      // Filled again for each row, since copy and cut replace it. A row that expects "pasted"
      // afterwards thereby shows that its key left the clipboard alone.
      QApplication::clipboard()->setText("pasted");
      // The combo box takes the focus and the key, but its text lives in the line edit inside it.
      // The row that targets the window watches the plain field, which must stay empty.
      QLineEdit* lEdit = lCase.mTarget == lList ? lList->lineEdit() : lField;
      lEdit->setText(lCase.mBefore);
      lEdit->selectAll();
      lCase.mTarget->setFocus();
      // The recorder keeps the dialogs of earlier rows, so the row is judged by the difference.
      const size_t lBefore = mDialogs.mShown.size();
      QTest::keyClick(lCase.mTarget, lCase.mKey, Qt::ControlModifier);
      EXPECT_EQ(lCase.mFileDialogs, mDialogs.mShown.size() - lBefore);
      EXPECT_EQ(lCase.mAfter, lEdit->text().toStdString());
      EXPECT_EQ(lCase.mClipboard, QApplication::clipboard()->text().toStdString());
    }
    // Undo in the field takes back the paste.
    lField->setText("typed");
    lField->setFocus();
    // End puts the cursor behind the text and drops a selection, so the paste is appended: "typed"
    // becomes "typedpasted" instead of being replaced.
    QTest::keyClick(lField, Qt::Key_End);
    QTest::keyClick(lField, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ("typedpasted", lField->text().toStdString());
    QTest::keyClick(lField, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ("typed", lField->text().toStdString());
    lSheet.OnCommand(ID_APP_EXIT);
  });
  EXPECT_EQ(qvp::ui::IDCANCEL, lSheet.DoModal());
  lApp->AfterSheet();
}

}  // namespace

namespace {

// The application ends while its grabber fills a buffer and the display shows it: the display's
// threads stop, grabbing stops, and only then do the buffers go.
TEST_F(AppTest, ShutsDownCleanWhileGrabbingAndDisplaying) {
  QvSimulatedDevice::Settings lSettings;
  lSettings.mAddress = "127.61.0.3";
  lSettings.mImages = true;
  lSettings.mImage.mWidth = 64;
  lSettings.mImage.mHeight = 48;
  lSettings.mImage.mFramesPerSecond = 0;
  QvSimulatedDevice lDevice(lSettings);
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetResult());
  // Created after the device, so the device is still there to answer while the application shuts
  // down.
  auto lApp = Start({});
  QvConfig lConfig;
  lConfig.AddDevice();
  lConfig.SetParameter(ENTRY_ACCESS_MODE, uint32_t(QvConfig::MODE_UDP));
  lConfig.SetParameter(ENTRY_IP_ADDRESS, "[127.61.0.3]");
  ASSERT_EQ(QV_RESULT_OK, lApp->m_pGrabber->Connect(lConfig, 0));
  const QvChannel lChannel(0, QvString("0"));
  QvImageBuffer& lBuffer = lApp->GetImageBuffer(lChannel);
  // The buffer takes its size from the connected grabber, which is why it is made after Connect
  // and before grabbing starts.
  ASSERT_EQ(QV_RESULT_OK,
            lBuffer.SetCapacity(lApp->m_pGrabber->GetSizeX(), lApp->m_pGrabber->GetSizeY(), GRAYSCALE_8));
  ASSERT_EQ(QV_RESULT_OK, lApp->m_pGrabber->StartGrabbing(lChannel, lBuffer, 0));
  ASSERT_EQ(QV_RESULT_OK, lApp->m_Display.Open(nullptr, 0, 0, 64, 48, 1, 1, false));
  ASSERT_EQ(QV_RESULT_OK, lApp->m_Display.StartDisplaying(lBuffer, 0, 0));
  // Waits until the device has seen the request for images. Without this the application could end
  // before grabbing was under way, and the shutdown would not be put to the test.
  ASSERT_TRUE(qvtest::Eventually([&] { return lDevice.GetGrabber(0).GetGrabControlRegister() != 0; }))
      << "the device was never asked for images";
  // Nothing is stopped beforehand: the application's own shutdown has to do it. A wrong order
  // would show as a crash or a hang here, so returning from this line is the whole result.
  lApp.reset();
  SUCCEED();
}

}  // namespace
