// The device's configuration dialog against the simulated device, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <qvp/ui/application.h>

#include "DeviceParameterIDs.h"
#include "QvConfig.h"
#include "QvDevice.h"
#include "QvDeviceExtension.h"
#include "QvDeviceInternal.h"
#include "QvDeviceSheet.h"
#include "QvErrorInfo.h"
#include "QvPropertySheet.h"
#include "QvSimulatedDevice.h"

namespace {

// An extension with one parameter to show, as a device's feature.
class Feature : public QvDeviceExtension {
 public:
  explicit Feature(QvDevice& aDevice) : QvDeviceExtension(aDevice, "Feature", 0x2000) {
    AddParameter("Width", QV_PARAMETER_INTEGER, int64_t(1), int64_t(4096), 1, int64_t(16));
  }
  uint32_t GetType() const override { return 0x2000; }
  QvResult SaveToDevice() override { return QV_RESULT_OK; }
};

std::string LastError(const QvErrorInterface& aObject) {
  QvErrorInfo lInfo{};
  aObject.GetErrorInfo(&lInfo);
  return lInfo.mMessage;
}

// A simulated device that offers its ports, and a device connected to it in access mode 1.
struct Bench {
  explicit Bench(const char* aAddress) {
    QvSimulatedDevice::Settings lSettings;
    lSettings.mAddress = aAddress;
    lSettings.mIdentity.mModuleID = 4;
    mSimulated = std::make_unique<QvSimulatedDevice>(lSettings);
    EXPECT_EQ(QV_RESULT_OK, mSimulated->GetResult()) << "the simulated device does not serve";
    EXPECT_EQ(QV_RESULT_OK, mConfig.AddDevice());
    EXPECT_EQ(QV_RESULT_OK, mConfig.SetParameter(QvString("IP Address"),
                                                 QvString(("[" + std::string(aAddress) + "]").c_str())));
    EXPECT_EQ(QV_RESULT_OK, mConfig.SetParameter(QvString("Access Mode"), uint32_t(1)));
    mConnected = mDevice.Connect(mConfig, 0) == QV_RESULT_OK;
    EXPECT_TRUE(mConnected) << LastError(mDevice);
    EXPECT_EQ(QV_RESULT_OK, mDevice.GetInternal()->AddExtension(*new Feature(mDevice)));
  }
  ~Bench() {
    if (mDevice.IsConnected()) mDevice.Disconnect();
  }
  std::unique_ptr<QvSimulatedDevice> mSimulated;
  QvConfig mConfig;
  QvDevice mDevice;
  bool mConnected = false;
};

void* Handle(QvDevice& aDevice) { return static_cast<QvParameterRepository*>(&aDevice); }

// The titles of the pages added to a sheet that has not opened, advanced ones marked; the pages are
// deleted.
std::string TakePages(QvPropertySheet& aSheet) {
  std::string lTitles;
  while (aSheet.GetPageCount() != 0) {
    qvp::ui::PropertyPage* lPage = aSheet.GetPage(0);
    lTitles += lPage->GetTitle() + (aSheet.IsAdvancedPage(lPage) ? " (advanced);" : ";");
    delete lPage;
  }
  return lTitles;
}

}  // namespace

TEST(DeviceDialogFlat, NullHandleIsAnInvalidArgument) {
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, QvDevice_ShowDialog(nullptr, nullptr));
}

// Without a display the dialog fails with 26 where Qt would end the process. A fresh process: the
// other tests' application exists already.
TEST(DeviceDialogFlat, NoDisplayGivesNotSupportedAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        QvDevice lDevice;
        const QvResult lResult = QvDevice_ShowDialog(Handle(lDevice), nullptr);
        std::exit(lResult == QV_RESULT_NOT_SUPPORTED &&
                          LastError(lDevice) == "No display is available for the user interface"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DeviceDialog, ComposesTheSheetOfAConnectedDevice) {
  Bench lBench("127.38.0.1");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  EXPECT_EQ("Configuration", QvDeviceDialogCaption(lBench.mDevice));
  QvPropertySheet lSheet("Configuration");
  ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.AddPropertyPage(&lSheet));
  // The GPIO control bits of a Module ID 4 device bring their own page, for the advanced view.
  EXPECT_EQ("Device Features;GPIO Control Bits (advanced);", TakePages(lSheet));
}

// A multicast slave may only look: its caption says so and it has no port pages.
TEST(DeviceDialog, AMulticastSlaveShowsOnlyItsFeatures) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  QvDevice lDevice;
  ASSERT_EQ(QV_RESULT_OK, lDevice.SetParameter(device_parameter::DATA_SENDING_MODE_MASTER, false));
  ASSERT_EQ(QV_RESULT_OK, lDevice.GetInternal()->AddExtension(*new Feature(lDevice)));
  EXPECT_EQ("Configuration - Multicast Slave", QvDeviceDialogCaption(lDevice));
  QvPropertySheet lSheet("Configuration");
  ASSERT_EQ(QV_RESULT_OK, lDevice.AddPropertyPage(&lSheet));
  EXPECT_EQ("Device Features;", TakePages(lSheet));
}

// The dialog runs modally and answers 0 for OK, 1 for Cancel; it deletes its pages itself (the leak
// checker of the asan build sees the rest).
TEST(DeviceDialog, ShowDialogAnswersByTheButton) {
  Bench lBench("127.38.0.2");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  struct Case {
    bool mAccept;
    QvResult mExpected;
  };
  for (const Case& lCase : {Case{.mAccept = true, .mExpected = 0}, Case{.mAccept = false, .mExpected = 1}}) {
    std::string lTitle;
    QTimer::singleShot(0, [&] {
      auto* lDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (lDialog == nullptr) return;
      lTitle = lDialog->windowTitle().toStdString();
      if (lCase.mAccept) {
        lDialog->accept();
      } else {
        lDialog->reject();
      }
    });
    EXPECT_EQ(lCase.mExpected, QvDevice_ShowDialog(Handle(lBench.mDevice), nullptr))
        << LastError(lBench.mDevice);
    EXPECT_EQ("Configuration - Basic", lTitle);
  }
}

// The dialog belongs to the user interface's thread: another thread gets 28 and no window.
TEST(DeviceDialog, AnotherThreadGetsAStateError) {
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  QvDevice lDevice;
  QvResult lResult = QV_RESULT_OK;
  std::thread([&] { lResult = lDevice.ShowDialog(nullptr); }).join();
  EXPECT_EQ(QV_RESULT_STATE_ERROR, lResult);
  EXPECT_EQ("The user interface runs on another thread", LastError(lDevice));
}
