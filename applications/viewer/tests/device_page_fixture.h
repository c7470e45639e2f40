// The device page's test fixture: the application started headless, its device page's logic on a
// store of the page's controls, and configuration files written for it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <qvp/clock.h>
#include <qvp/ui/application.h>
#include <qvp/ui/message_box.h>

#include "QvApp.h"
#include "QvDeviceDlg.h"
#include "QvXMLDocument.h"
#include "temp_folder.h"

namespace devicetest {

// The page's pauses move a test clock by their length, and are counted.
struct PauseClock {
  static inline std::atomic<qvp::TestClock*> sClock{nullptr};
  static inline std::atomic<int> sPauses{0};
  static void OnPause(uint32_t aMilliseconds) {
    ++sPauses;
    if (qvp::TestClock* lClock = sClock.load()) lClock->AdvanceMs(aMilliseconds);
  }
  static void Attach(QvDeviceDlgLogic& aLogic, qvp::TestClock* aClock) {
    sClock = aClock;
    sPauses = 0;
    aLogic.mPauseStarted = &OnPause;
  }
};

// The application with its device page's logic on headless controls.
class DevicePageTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication());
    mApp = std::make_unique<QvApp>();
    mApp->SetFileDialogs(&mDialogs);
    mApp->SetCommandLine(mParams);
    mApp->StartUp();
    mLogic = &static_cast<QvDeviceDlg*>(mApp->m_pDevicePage)->GetLogic();
    mLogic->Attach(&mControls);
    // The page's own handling stays: it does nothing without the page's window.
    mLogic->mPageModified = [this, lPage = mLogic->mPageModified](bool aModified) {
      mPageModified = aModified;
      lPage(aModified);
    };
  }
  void TearDown() override { mLogic->Attach(nullptr); }

  // Entries of these names, not connected when shown.
  void AddEntries(std::initializer_list<const char*> aNames) {
    for (const char* lName : aNames) {
      ASSERT_EQ(QV_RESULT_OK, mApp->m_Config.AddDevice());
      ASSERT_EQ(QV_RESULT_OK, mApp->m_Config.SetParameter(ENTRY_DEVICE_NAME, QvString(lName)));
    }
    mApp->m_Config.SetParameter(ENTRY_CURRENT_INDEX, int64_t(0));
  }
  // Shows the page without connecting to what it shows.
  void Init() {
    mLogic->m_bConnectOnSelection = false;
    mLogic->InitDialog();
  }
  std::string Text(int aId) const { return mControls.GetText(aId); }
  int64_t CurrentIndex() const {
    int64_t lIndex = -1;
    mApp->m_Config.GetParameter(ENTRY_CURRENT_INDEX, lIndex);
    return lIndex;
  }
  int64_t EntryCount() const {
    int64_t lCount = 0;
    mApp->m_Config.GetParameter(ENTRY_DEVICE_COUNT, lCount);
    return lCount;
  }
  std::string WriteConfigFile(const char* aFile, std::initializer_list<const char*> aNames) {
    const std::string lPath = mFolder.File(aFile);
    QvConfig lConfig;
    for (const char* lName : aNames) {
      lConfig.AddDevice();
      lConfig.SetParameter(ENTRY_DEVICE_NAME, QvString(lName));
    }
    QvXMLDocument lDocument(QvString(lPath.c_str()));
    EXPECT_EQ(QV_RESULT_OK, lDocument.CreateDocument(QvString(QvApp::kConfigRoot), 1, 0));
    EXPECT_EQ(QV_RESULT_OK, lConfig.SaveToXML(lDocument));
    EXPECT_EQ(QV_RESULT_OK, lDocument.WriteToFile());
    return lPath;
  }

  qvtest::TempFolder mFolder;
  qvtest::ScopedEnv mConfigHome{"XDG_CONFIG_HOME", (mFolder.Path() + "/config").c_str()};
  ScriptedFileDialogs mDialogs;
  std::vector<std::string> mParams;
  qvp::ui::HeadlessControls mControls{QvDeviceDlgLogic::GetControlTable()};
  std::unique_ptr<QvApp> mApp;
  QvDeviceDlgLogic* mLogic = nullptr;
  bool mPageModified = false;
};

}  // namespace devicetest
