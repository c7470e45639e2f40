// QvApp: the application object of OrvexGigE. It owns the grabber with its own device, the device
// configuration, the current camera, the display object, one image buffer per channel and the pages;
// it reads and writes the application's profile, parses the command line, builds the main sheet and
// runs it, and handles the menu commands that the sheet does not take itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qvp/module_app.h>

#include "ConfiguratorHost.h"
#include "QvCameraInterface.h"
#include "QvConfig.h"
#include "QvConfiguratorPages.h"
#include "QvDevice.h"
#include "QvDisplayEx.h"
#include "QvFileDialogs.h"
#include "QvGrabber.h"
#include "QvImageBuffer.h"
#include "QvMainSheet.h"

// Host interrupt counters: written by the device's worker thread, read by the acquisition page.
extern std::atomic<uint32_t> g_nHostInterruptCount;
extern std::atomic<uint32_t> g_nHostInterruptBits;
extern std::atomic<uint32_t> g_nHostInterruptMask;
extern std::atomic<uint32_t> g_nHostInterruptTime;

// The command line: "diag" in any of its switch forms, and the first plain parameter as file name.
class QvCommandLine {
 public:
  void ParseParam(std::string_view aParam);
  void Parse(const std::vector<std::string>& aParams);
  bool m_bDiag = false;
  std::string m_strFileName;
};

// Whether a parameter asks for the diagnostic page: one leading '/' or '-' is the switch mark, the
// rest is "diag", "-diag" or "--diag" in any case.
bool IsDiagParameter(std::string_view aParam);

// What a slider's custom drawing does at one stage: the result and whether the channel is painted
// (button face, sunken edge all round).
struct SliderDrawStep {
  uint32_t mResult = 0;
  bool mPaintChannel = false;
};
inline constexpr uint32_t CDDS_PREPAINT = 0x1;
inline constexpr uint32_t CDDS_ITEMPREPAINT = 0x10001;
inline constexpr uint32_t TBCD_CHANNEL = 3;
inline constexpr uint32_t CDRF_DODEFAULT = 0;
inline constexpr uint32_t CDRF_SKIPDEFAULT = 4;
inline constexpr uint32_t CDRF_NOTIFYITEMDRAW = 0x20;
SliderDrawStep SliderDrawStage(bool aEnabled, uint32_t aStage, uint32_t aItem);

// The custom-draw record a slider hands over; the painter and rectangle are those of the item.
struct SliderCustomDraw {
  bool mEnabled = true;
  uint32_t mStage = 0;
  uint32_t mItem = 0;
  class QPainter* mPainter = nullptr;
  const class QWidget* mWidget = nullptr;
  int mLeft = 0, mTop = 0, mRight = 0, mBottom = 0;
};
void DrawDisabledSliderChannel(const SliderCustomDraw& aDraw, uint32_t* aResult);

// The application is the configurator's host: it installs itself when it is made.
class QvApp : public qvp::ModuleApp, public ConfiguratorHost {
 public:
  static constexpr const char* kAppName = "ORVEX GigE Application";
  static constexpr const char* kRegistryKey = "Durnex Inc.";
  static constexpr const char* kConfigRoot = "Camera_Interface_Application";

  QvApp();
  ~QvApp() override;

  // The process's one application object while it exists.
  static QvApp* Get();
  // The acquisition page, once start-up made it.
  class QvAcquisitionPage* GetAcquisitionPage() const;
  // The acquisition page's colour filter, which the display converts with; none without the page.
  class QvRGBFilter* GetRGBFilter() const override;

  void SetCommandLine(std::vector<std::string> aParams) { mParams = std::move(aParams); }
  // Start-up, the modal sheet, then the end of start-up; false: the application ends with the sheet.
  bool InitInstance() override;
  // The parts of InitInstance: before the sheet runs, and after it closed.
  void StartUp();
  void AfterSheet();
  bool IsDiag() const { return mCommandLine.m_bDiag; }

  QvImageBuffer& GetImageBuffer(const QvChannel& aChannel) override;
  uint32_t GetDisplayFlags() const override;
  void SetCamera(QvCameraInterface* aCamera);
  static uint32_t InterruptCallback(void* aContext, uint32_t aId, uint32_t aValue, QvInterruptStatus aStatus);

  // The configurator's host: the camera, grabber and display of the application.
  QvCameraInterface* GetCamera() const override { return m_pCamera; }
  QvGrabber& GetHostGrabber() const override { return *m_pGrabber; }
  bool IsDisplaying(unsigned short aSub) const override { return m_Display.IsDisplaying(aSub); }
  QvResult StopDisplaying(unsigned short aSub) override { return m_Display.StopDisplaying(aSub); }
  QvResult StartDisplaying(QvImageBuffer& aBuffer, unsigned short aSub, unsigned long aFlags) override {
    return m_Display.StartDisplaying(aBuffer, aSub, aFlags);
  }
  QvResult SetRGBFilter(unsigned short aSub, const QvRGBFilter& aFilter) override {
    return m_Display.SetRGBFilter(aSub, aFilter);
  }
  void SetConfigurationChanged(bool aChanged) override { m_bConfigModified = aChanged; }
  bool IsConfigurationChanged() const override { return m_bConfigModified; }
  uint32_t GetProfileInteger(const char* aSection, const char* aEntry, int aDefault) const override {
    return GetProfileInt(aSection, aEntry, aDefault);
  }
  bool WriteProfileInteger(const char* aSection, const char* aEntry, int aValue) override {
    return WriteProfileInt(aSection, aEntry, aValue);
  }
  QvExternalProgramPage* GetConfiguratorPage() const override { return m_pConfiguratorPage; }
  void ShowHelpTopic(uint32_t aContext) override { QvMainSheet::OpenHelpTopic(aContext); }

  // Menu commands of the application object; each catches what its work throws.
  bool OnCommand(int aId);
  void OnFileSave();
  void OnFileSaveAs();
  void OnSaveAdapterAsIndex();
  void OnCameraReset();
  void SetBufferQueueSize(uint32_t aSize);
  void SetBufferQueueMode(bool aDropNew);
  void OnResetInterruptCount();
  void SetDisplayMemory(uint32_t aType);
  void OnAppAbout();

  // The states of the menu items that the application sets: checked and enabled, by command.
  bool IsChecked(int aId) const;
  bool IsEnabled(int aId) const;
  void SetChecked(int aId, bool aChecked);
  void SetEnabled(int aId, bool aEnabled);

  // Shows a message box over the sheet, captioned with the application's name.
  int Message(std::string_view aText);
  // File dialogs: the installed handler, or the Qt dialogs.
  void SetFileDialogs(QvFileDialogs* aDialogs) { mFileDialogs = aDialogs; }
  QvFileDialogs& GetFileDialogs() const { return mFileDialogs != nullptr ? *mFileDialogs : QtFileDialogs(); }
  // Whether a configuration file that cannot be loaded at start is said on stderr as well as in its box
  // (on by default, for a user who started the application from a terminal). Off where the boxes are
  // written to the terminal themselves, so that the user reads it once.
  void SetStartupFailuresOnStderr(bool aOn) { mStartupFailuresOnStderr = aOn; }

  QvMainSheet m_MainSheet;
  std::string m_strConfigFile;
  bool m_bSaveAdapterAsIndex = false;
  bool m_bMulticastNoData = false;
  bool m_bConfigModified = false;
  bool m_bDetectOnStartup = false;
  bool m_bSelectCameraAfterDetect = false;
  bool m_bConnectAfterCameraSelection = false;
  bool m_bAcquisitionAfterConnect = false;
  uint32_t m_nDefaultCommandRetryCount = QvConfig::DEFAULT_COMMAND_RETRY_COUNT;
  uint32_t m_nDefaultAnswerTimeout = QvConfig::DEFAULT_ANSWER_TIMEOUT;
  uint32_t m_nDefaultFirstPacketTimeout = QvConfig::DEFAULT_FIRST_PACKET_TIMEOUT;
  uint32_t m_nDefaultPacketTimeout = QvConfig::DEFAULT_PACKET_TIMEOUT;
  uint32_t m_nDefaultRequestTimeout = QvConfig::DEFAULT_REQUEST_TIMEOUT;
  uint32_t m_nDefaultPacketSize = QvConfig::DEFAULT_PACKET_SIZE_DRV;
  qvp::ui::PropertyPage* m_pAcquisitionPage = nullptr;
  QvExternalProgramPage* m_pConfiguratorPage = nullptr;
  qvp::ui::PropertyPage* m_pDevicePage = nullptr;
  uint32_t m_bBayerInterpolation = 0;
  QvConfig m_Config;
  QvGrabber* m_pGrabber = nullptr;
  QvCameraInterface* m_pCamera = nullptr;
  QvDisplayEx m_Display;
  std::map<uint32_t, QvImageBuffer*> m_ImageBuffers;

 private:
  template <class Body>
  void Guarded(Body&& aBody);
  void LoadStartupFile();

  std::vector<std::string> mParams;
  QvCommandLine mCommandLine;
  std::unique_ptr<qvp::ui::PropertyPage> mDiagnosticPage;
  std::unique_ptr<qvp::ui::PropertyPage> mTriggeringPage;
  std::map<int, bool> mChecked;
  std::map<int, bool> mEnabled;
  QvFileDialogs* mFileDialogs = nullptr;
  bool mStartupFailuresOnStderr = true;
};
