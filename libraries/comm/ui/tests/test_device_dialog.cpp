// The device's configuration dialog against the simulated device, offscreen: its caption, its pages
// and how it closes.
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
#include "device/QvDeviceInternal.h"
#include "QvDeviceDialogs.h"
#include "QvDeviceSheet.h"
#include "QvI2CPage.h"
#include "QvErrorInfo.h"
#include "QvPropertySheet.h"
#include "device_bench.h"

namespace {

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
  EXPECT_EQ("Device Features;GPIO Control Bits (advanced);Port Communication (advanced);", TakePages(lSheet));
}

// "QV_SHOW_I2C" (any value) adds the I2C page among the advanced ones, showing the address the device
// kept; the device knows the page while it exists and takes its address as it applies.
TEST(DeviceDialog, TheI2CPageComesOnRequest) {
  Bench lBench("127.38.0.3");
  ASSERT_TRUE(lBench.mConnected);
  ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
  QvDeviceDialogState& lState = lBench.mDevice.GetDialogState();
  lState.mI2CAddress = 0x50;
  struct Case {
    const char* mShowI2C;
    const char* mPages;
  };
  for (const Case& lCase :
       {Case{.mShowI2C = nullptr,
       .mPages = "Device Features;GPIO Control Bits (advanced);Port Communication (advanced);"},
        Case{.mShowI2C = "",
        .mPages = "Device Features;GPIO Control Bits (advanced);Port Communication (advanced);I2C "
                  "(advanced);"}}) {
    if (lCase.mShowI2C != nullptr) {
      setenv("QV_SHOW_I2C", lCase.mShowI2C, 1);
    } else {
      unsetenv("QV_SHOW_I2C");
    }
    QvPropertySheet lSheet("Configuration");
    ASSERT_EQ(QV_RESULT_OK, lBench.mDevice.AddPropertyPage(&lSheet));
    if (lCase.mShowI2C != nullptr) {
      auto* lPage = dynamic_cast<QvI2CPage*>(lSheet.GetPage(lSheet.GetPageCount() - 1));
      ASSERT_NE(nullptr, lPage);
      EXPECT_EQ(0x50, lPage->mAddress);
      EXPECT_EQ(static_cast<qvp::ui::PropertyPage*>(lPage), lState.mI2CPage);
      lPage->mAddress = 0x21;
      EXPECT_EQ(QV_RESULT_OK, lBench.mDevice.OnApply(static_cast<qvp::ui::PropertyPage*>(lPage)));
      EXPECT_EQ(0x21, lState.mI2CAddress);
    }
    EXPECT_EQ(lCase.mPages, TakePages(lSheet));
    EXPECT_EQ(nullptr, lState.mI2CPage);
  }
  unsetenv("QV_SHOW_I2C");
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
