// CTabExposure: the configurator's "Exposure" tab. The electronic shutter (on or off, microseconds on a
// logarithmic slider), long integration (on or off, milliseconds) and the programmable frame rate (on
// or off, frames per second) with its frame time (microseconds), both on sliders by decades. Every
// change goes to the camera at once through the page's bridge; the ranges come from the page's model
// record; console replies set the values without writing.
#pragma once

#include <span>
#include <string>

#include "ConfiguratorTab.h"

class QV_EXPORT CTabExposure : public CConfiguratorTab {
 public:
  static constexpr int IDD = 202;
  static constexpr int IDC_SHUTTER_ENABLE = 1078;
  static constexpr int IDC_SHUTTER_SLIDER = 1103;
  static constexpr int IDC_SHUTTER_EDIT = 1100;
  static constexpr int IDC_SHUTTER_SPIN = 1102;
  static constexpr int IDC_SHUTTER_MIN = 1098;
  static constexpr int IDC_SHUTTER_MAX = 1099;
  static constexpr int IDC_SHUTTER_TEXT = 1101;
  static constexpr int IDC_LONGINT_ENABLE = 1083;
  static constexpr int IDC_LONGINT_SLIDER = 1013;
  static constexpr int IDC_LONGINT_EDIT = 1068;
  static constexpr int IDC_LONGINT_SPIN = 1071;
  static constexpr int IDC_LONGINT_MIN = 1085;
  static constexpr int IDC_LONGINT_MAX = 1088;
  static constexpr int IDC_LONGINT_TEXT = 1092;
  static constexpr int IDC_FRAMERATE_ENABLE = 1093;
  static constexpr int IDC_FRAMERATE_SLIDER = 1016;
  static constexpr int IDC_FRAMERATE_EDIT = 1073;
  static constexpr int IDC_FRAMERATE_SPIN = 1076;
  static constexpr int IDC_FRAMERATE_MIN = 1094;
  static constexpr int IDC_FRAMERATE_MAX = 1095;
  static constexpr int IDC_FRAMERATE_UNIT = 1097;
  static constexpr int IDC_FRAMETIME_SLIDER = 1017;
  static constexpr int IDC_FRAMETIME_EDIT = 1074;
  static constexpr int IDC_FRAMETIME_SPIN = 1077;
  static constexpr int IDC_FRAMETIME_MIN = 1096;
  static constexpr int IDC_FRAMETIME_MAX = 1104;
  static constexpr int IDC_FRAMETIME_UNIT = 1105;

  explicit CTabExposure(QvExternalProgramPage* aPage);
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  void RefreshFromCamera();
  void SetShutterFromText(const std::string& aText);
  void SetLongIntegrationFromText(const std::string& aText);
  void SetFrameRateFromText(const std::string& aText);
  void SetFrameTimeFromText(const std::string& aText);

  void OnEditKillFocus(int aId) override;
  void OnSliderScroll(int aId, int aCode, int aPos) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  // A click on a check box.
  void OnCommand(int aId) override;

  int m_bShutterEnable = 0;
  int m_nShutterTime = 0;
  std::string m_strShutterMin, m_strShutterMax, m_strShutterText;
  int m_bLongIntEnable = 0;
  int m_nLongIntTime = 0;
  std::string m_strLongIntMin, m_strLongIntMax, m_strLongIntText;
  int m_bFrameRateEnable = 0;
  bool m_bHasFrameTime = false;
  int m_nFrameRate = 0;
  std::string m_strFrameRateMin = "2", m_strFrameRateMax = "3000", m_strFrameRateUnit = "fps";
  int m_nShutterPos = 0, m_nLongIntPos = 0, m_nFrameRatePos = 0;
  bool m_bShutterSpinPending = false;
  bool m_bLongIntSpinPending = false;
  bool m_bRateSpinPending = false;
  int m_nShutterPosMin = 0, m_nShutterPosMax = 0;
  int m_nFrameRateMin = 0, m_nFrameRateMax = 0, m_nFrameRateDefault = 0;
  int m_nFrameRatePosMin = 0, m_nFrameRatePosMax = 0;
  int m_nFrameTimeMin = 0, m_nFrameTimeMax = 0, m_nFrameTimeDefault = 0;
  int m_nFrameTimePosMin = 0, m_nFrameTimePosMax = 0;
  int m_nLastShutterTime = -1, m_nLastFrameRate = -1, m_nLastFrameTime = -1;
  int m_nFrameTimePos = 0;
  std::string m_strFrameTimeMin = "333", m_strFrameTimeMax = "500000";
  int m_nFrameTime = 0;
  std::string m_strFrameTimeUnit = "uSec";

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;

 private:
  // A camera whose model matches no record has nothing to map: its value controls stay disabled.
  bool HasRecord() const;
  struct SwitchRow;
  // A click on a check box: the camera switched, the controls enabled to match.
  void OnSwitch(const SwitchRow& aRow);
  // The four values: shutter, long integration, frame rate and frame time.
  struct ValueWrite;
  using ExposureRow = ValueRow<CTabExposure, ValueWrite>;
  using ExposureRows = ValueRows<CTabExposure, ValueWrite>;
  static std::span<const ExposureRow> Rows();
  ExposureRows Values();
  // The row's value to the camera: a refusal reported and put back, the readbacks started.
  bool WriteValue(const ExposureRow& aRow);
  void StartReadbacks(bool aSpeed);
  void EnableShutter();
  void EnableLongInt();
  void EnableFrameControls();
  void SetShutterPosAndText();
  void SetFrameRatePos();
  void SetFrameTimePos();
};
