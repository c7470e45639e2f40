// QvExternalProgramPage: the configurator's page of the main sheet. It owns the bridge to the camera
// and the model's ranges, reads the camera's identification texts, polls speed and exposure on its
// timers, follows up every line typed in the console, and refuses to work for a multicast slave or a
// camera outside the family. The tab control sits at the top left, the panel below it and the
// console to its right.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <qvp/ui/property_sheet.h>

#include "CameraLinkGigE.h"
#include "ConfiguratorTexts.h"
#include "QvTypes.h"

class CCommonCntrl;
class CTabAOI;
class CTerminal;
class CTabExposure;
class CTabIris;
class CTabStrobe;
class CTabVidAmpl;
class QObject;

namespace qvp::ui {
class Controls;
}

class QV_EXPORT QvExternalProgramPage : public qvp::ui::PropertyPage {
 public:
  static constexpr int IDD = 151;
  static constexpr int IDC_TAB = 1152;
  static constexpr int IDC_PROGRESS = 1153;
  // The line shown instead of the controls when the device has no camera of the family.
  static constexpr int IDC_NO_CAMERA = 1154;
  static constexpr const char* kNoCameraText = "This device has no Orvex camera behind its serial port.";
  static constexpr int IDC_SHOW_ERROR = 1226;
  static constexpr uint32_t WM_RELINK_GAINS = 1029;
  static constexpr uint32_t WM_ALIGN_AOI_TO_TAPS = 1032;
  static constexpr uint32_t TIMER_EXPOSURE_POLL = 9870;
  static constexpr uint32_t TIMER_SPEED_POLL = 9871;
  static constexpr uint32_t TIMER_EXPOSURE_READBACK = 9874;
  static constexpr uint32_t TIMER_SPEED_READBACK = 9875;
  static constexpr uint32_t TIMER_TEMPERATURE_POLL = 9876;
  static constexpr uint32_t POLL_PERIOD_MS = 1500;

  QvExternalProgramPage();
  ~QvExternalProgramPage() override;

  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // Logic tests run the page over a headless store of its table instead of its window's widgets.
  void UseControls(qvp::ui::Controls* aControls) { mOwnControls = aControls; }

  void UpdateCameraDescription();
  void SetupCameraControls();
  // The page's line that the device has no camera of the family, shown (the controls hidden) or not.
  void ShowNoCamera(bool aShow);
  // The argument is unused (callers pass 0).
  QvResult ReadCameraInfo(uint32_t aUnused = 0);
  virtual void RefreshTabs();
  virtual void ReportCameraError(unsigned long aCode);
  // After every typed line: aFromScript is false for the console.
  void OnConsoleCommand(const std::string& aLine, const std::string& aReply, bool aFromScript);

  bool OnInitDialog() override;
  bool OnSetActive() override;
  void OnSelChangeTab();
  void OnTimer(uint32_t aId) override;
  // Message 1029, sent after a console script: the video amplitude tab relinks its gains.
  virtual void OnRelinkGains();
  // Message 1032, sent by the panel when dual taps are chosen: the AOI tab aligns its window to them.
  virtual void OnAlignAoiToTaps();
  // Every help request of the page opens the page's own topic, whatever was asked for.
  bool WinHelp(uint32_t aData, uint32_t aCommand) override;
  // The page's posted command 1226 shows m_strError; queued until the event loop runs.
  void OnShowError();

  // The timers now set on the page, with their periods.
  const std::map<uint32_t, uint32_t>& GetTimers() const { return mTimerPeriods; }
  // Set the page's timers (the tabs use them too).
  void SetPageTimer(uint32_t aId, uint32_t aMs);
  void KillPageTimer(uint32_t aId);
  // Frozen timers are recorded with their periods but never fire (for listings and pictures).
  void FreezeTimers(bool aFrozen);

  qvp::ui::Window* m_pCurrentTab = nullptr;
  std::unique_ptr<CTerminal> m_pTerminal;
  std::unique_ptr<CCommonCntrl> m_pCommonCntrl;
  std::unique_ptr<CTabExposure> m_pTabExposure;
  std::unique_ptr<CTabStrobe> m_pTabStrobe;
  std::unique_ptr<CTabIris> m_pTabIris;
  std::unique_ptr<CTabAOI> m_pTabAOI;
  std::unique_ptr<CTabVidAmpl> m_pTabVidAmpl;
  CameraLinkGigE m_Bridge;
  CameraDescription m_Description{};
  int m_nModelIndex = -1;
  std::string m_strError;
  std::string m_strCameraType;
  std::string m_strAssemblyPartNumber;
  std::string m_strAssemblySerialNumber;
  std::string m_strCcdSerialNumber;
  std::string m_strManufactureDate;
  std::string m_strBootloaderRevision;
  std::string m_strSoftwareRevision;
  std::string m_strFirmwareRevision;
  std::string m_strCustomSoftware;
  std::string m_strCustomFirmware;
  // The panel's speed and exposure texts, kept here until the panel exists.
  std::string m_strSpeed;
  std::string m_strExposure;

 protected:
  intptr_t OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t aLParam) override;
  void OnCommand(int aId) override;

 private:
  qvp::ui::Controls* PageControls();
  void Readback(uint32_t aTimer);
  void PostShowError();
  // The exposure, strobe and iris tabs, each made when missing (or when the page's window was made
  // anew without its window), added to the tab control, and refreshed.
  void SetUpExposureTabs();

  qvp::ui::Controls* mOwnControls = nullptr;
  std::unique_ptr<qvp::ui::WindowTimers> mPageTimers;
  std::map<uint32_t, uint32_t> mTimerPeriods;
  bool mTimersFrozen = false;
  std::unique_ptr<QObject> mPoster;
};
