// CPulseGenDlg: the CC pulse generator panel of the "Triggering" page. The granularity (ticks of
// 30 ns x the factor), the pulse width and the delay, with the period and frequency they give, and the
// run mode (continuous, or a burst of pulses); Start and Stop run and stop the generator and the
// status tells what the device reports. With a camera of the family the camera's pulse-generator
// operations program the device; otherwise the panel programs the device's pulse generators,
// counter and control bits itself. The camera is the application's at each use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ConfiguratorTab.h"

class DurnexOrvex;
class QvCameraInterface;
class QvDevice;

namespace qvp::ui {
class WindowTimers;
}

class QV_EXPORT CPulseGenDlg : public CConfiguratorTab {
 public:
  static constexpr int IDD = 168;
  static constexpr uint32_t HELP_CONTEXT = 168;
  static constexpr int IDC_FRAME = 1203;
  static constexpr int IDC_PICTURE = 1208;
  static constexpr int IDC_GRANULARITY_LABEL = 1188;
  static constexpr int IDC_GRANULARITY = 1147;
  static constexpr int IDC_GRANULARITY_SPIN = 1157;
  static constexpr int IDC_TICK_TEXT = 1162;
  static constexpr int IDC_WIDTH_LABEL = 1164;
  static constexpr int IDC_WIDTH = 1146;
  static constexpr int IDC_WIDTH_SPIN = 1156;
  static constexpr int IDC_WIDTH_UNIT = 1163;
  static constexpr int IDC_WIDTH_CYCLES = 1161;
  static constexpr int IDC_DELAY_LABEL = 1389;
  static constexpr int IDC_DELAY = 1248;
  static constexpr int IDC_DELAY_SPIN = 1155;
  static constexpr int IDC_DELAY_UNIT = 1169;
  static constexpr int IDC_DELAY_CYCLES = 1166;
  static constexpr int IDC_PERIOD_LABEL = 1189;
  static constexpr int IDC_PERIOD = 1449;
  static constexpr int IDC_PERIOD_UNIT = 1368;
  static constexpr int IDC_PERIOD_CYCLES = 1365;
  static constexpr int IDC_FREQUENCY_LABEL = 1289;
  static constexpr int IDC_FREQUENCY = 1348;
  static constexpr int IDC_FREQUENCY_UNIT = 1349;
  static constexpr int IDC_CONTINUOUS = 1210;
  static constexpr int IDC_SEND_ONLY = 1211;
  static constexpr int IDC_PULSES = 1148;
  static constexpr int IDC_PULSES_SPIN = 1158;
  static constexpr int IDC_PULSES_LABEL = 1350;
  static constexpr int IDC_START = 1174;
  static constexpr int IDC_STOP = 1175;
  static constexpr int IDC_STATUS_LABEL = 1190;
  static constexpr int IDC_STATUS = 1286;
  static constexpr int IDC_NOTE = 1204;
  static constexpr uint32_t TIMER_BURST = 1000;
  static constexpr uint32_t BURST_POLL_MS = 100;

  // Reads the run mode and pulse count from the profile.
  CPulseGenDlg();
  // Writes the run mode and pulse count to the profile.
  ~CPulseGenDlg() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // Disables everything on a multicast slave, shows the note, reads the device and shows it.
  bool OnInitDialog();
  bool ReadControls();
  QvResult ApplyToDevice();
  void ReadFromDevice();
  void ShowValues();
  void ShowCycleTexts();
  void UpdatePulseCountEnabling();
  // The controls, then the device: the apply cycle.
  void ApplyCycle(bool aReadControls = true);

  void OnEditKillFocus(int aId) override;
  // Enter in any edit, the pulse count's included: the apply cycle, then the focus to the page.
  void OnOK() override;
  void OnSliderScroll(int, int, int) override {}
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;
  void OnCommand(int aId) override;
  void OnTimer(uint32_t aId) override;
  // Every help request of the panel opens the panel's own topic, whatever was asked for.
  void WinHelp(uint32_t aData, uint32_t aCommand);

  // Told when the control bit's 10 ms pulse starts its pause on the clock in force (a test moves its
  // clock then); none by default.
  static inline void (*sPauseStarted)(uint32_t aMilliseconds) = nullptr;

  int64_t m_nDelayNs = 60;
  int64_t m_nWidthNs = 30;
  int64_t m_nGranularity = 1;
  int m_nRunState = 0;
  bool m_bBurstTimerSet = false;
  bool m_bContinuous = false;
  uint32_t m_nPulseCount = 1;

 protected:
  void OnWidgetsMade(QWidget* aWindow) override;

 private:
  static QvCameraInterface* Camera();
  static DurnexOrvex* OrvexCamera();
  static QvDevice* Device();

  std::unique_ptr<qvp::ui::WindowTimers> mTimers;
  bool mSlave = false;
};
