// CTabTrigger: the trigger panel of the "Triggering" page. The trigger source (off, external, CC),
// its mode (Standard, Fast, Double), who controls the exposure, the frames captured after a trigger,
// the first-frame exposure times of the Standard and Double modes on logarithmic sliders, the kind of
// external trigger delay (which picks the device's GPIO routing) and the external trigger's edge.
// Every change goes to the camera at once through the configurator page's bridge; the ranges come
// from that page's model record. The page it sits on refreshes it each time it becomes active.
#pragma once

#include <span>
#include <string>

#include "ConfiguratorTab.h"

class QV_EXPORT CTabTrigger : public CConfiguratorTab {
 public:
  static constexpr int IDD = 201;
  // Radio groups, in template order (on screen the trigger group shows Off, CC, External).
  static constexpr int IDC_TRIGGER_OFF = 1045;
  static constexpr int IDC_TRIGGER_EXTERNAL = 1048;
  static constexpr int IDC_TRIGGER_CC = 1051;
  static constexpr int IDC_MODE_STANDARD = 1053;
  static constexpr int IDC_MODE_FAST = 1055;
  static constexpr int IDC_MODE_DOUBLE = 1058;
  static constexpr int IDC_EXPOSURE_CAMERA = 1059;
  static constexpr int IDC_EXPOSURE_PULSE_WIDTH = 1060;
  static constexpr int IDC_DELAY_NONE = 1054;
  static constexpr int IDC_DELAY_PROGRAMMABLE = 1056;
  static constexpr int IDC_DELAY_ENCODER = 1064;
  static constexpr int IDC_EDGE_RISING = 1057;
  static constexpr int IDC_EDGE_FALLING = 1066;
  // Frames after a trigger.
  static constexpr int IDC_DURATION_SLIDER = 1007;
  static constexpr int IDC_DURATION_EDIT = 1061;
  static constexpr int IDC_DURATION_SPIN = 1062;
  static constexpr int IDC_DURATION_MIN = 1075;
  static constexpr int IDC_DURATION_MAX = 1077;
  // First-frame exposure, Standard mode.
  static constexpr int IDC_STD_SLIDER = 1009;
  static constexpr int IDC_STD_EDIT = 1063;
  static constexpr int IDC_STD_SPIN = 1065;
  static constexpr int IDC_STD_MIN = 1080;
  static constexpr int IDC_STD_MAX = 1082;
  static constexpr int IDC_STD_TEXT = 1089;
  // First-frame exposure, Double mode.
  static constexpr int IDC_DBL_SLIDER = 1012;
  static constexpr int IDC_DBL_EDIT = 1067;
  static constexpr int IDC_DBL_SPIN = 1070;
  static constexpr int IDC_DBL_MIN = 1084;
  static constexpr int IDC_DBL_MAX = 1087;
  static constexpr int IDC_DBL_TEXT = 1091;
  static constexpr int IDC_DBL_CAPTION = 1196;
  static constexpr int IDC_DBL_USEC = 1194;
  static constexpr int IDC_DBL_MSEC = 1195;
  // The test point, hidden with its label.
  static constexpr int IDC_TEST_POINT = 1126;
  static constexpr int IDC_TEST_POINT_LABEL = 1127;

  // The parent is the window the tab sits on (the Triggering page); the configurator page, its bridge
  // and its record are the application's, taken from the host.
  explicit CTabTrigger(qvp::ui::Window* aParent);
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  void RefreshFromCamera();
  // The enabling table, then the configurator page's read-backs.
  void UpdateEnabling();
  // "Trigger Type", then the GPIO routing it asks for; the first failure (reported), or 0.
  QvResult WriteTriggerType();

  void OnEditKillFocus(int aId) override;
  void OnSliderScroll(int aId, int aCode, int aPos) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  // Radio clicks and the test point's selection.
  void OnCommand(int aId) override;

  int m_nTriggerType = 0;
  int m_nTriggerMode = 0;
  int m_nExposureControl = 0;
  bool m_bDurationSpinPending = false;
  std::string m_strDurationMin = "1", m_strDurationMax = "CONT";
  int m_nPreExpStdTime = 0;
  bool m_bPreExpStdSpinPending = false;
  std::string m_strPreExpStdMin, m_strPreExpStdMax, m_strPreExpStdText;
  int m_nPreExpDblTime = 0;
  std::string m_strPreExpDblMin, m_strPreExpDblMax, m_strPreExpDblText;
  int m_nTriggerDuration = 0;
  int m_nPreExpStdPos = 0, m_nPreExpDblPos = 0;
  qvp::ui::Window* m_pParent;
  int m_nPreExpDblMin = 0, m_nPreExpDblMax = 0, m_nPreExpDblDefault = 0;
  bool m_bPreExpDblSpinPending = false;
  std::string m_strDurationText = "frames";
  int m_nPreExpStdPosMin = 0, m_nPreExpStdPosMax = 0;
  int m_nPreExpDblPosMin = 0, m_nPreExpDblPosMax = 0;
  int m_nTriggerDelay = 0;
  int m_nTriggerEdge = 0;
  int m_nTestPoint = -1;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnWidgetsMade(QWidget* aWindow) override;

 private:
  // A camera whose model matches no record has no ranges: its value controls stay disabled.
  bool HasRecord() const;
  void OnTriggerType();
  void OnTriggerMode();
  void OnExposureControl();
  void OnTriggerDelay();
  void OnTriggerEdge();
  void OnTestPoint();
  void StartReadbacks();
  // "Trigger Duration" and the two first-frame times: a refusal is reported, the value stays.
  void WriteNumber(const char* aName, int aValue);
  QvResult Write(const char* aName, uint32_t aValue);
  QvResult Write(const char* aName, bool aValue);
  void SetStdPosAndText();
  void SetDblPosAndText();
  void FocusParent();
  // The three numbers: frames after a trigger and the two first-frame times, each written to its
  // camera parameter (the row's write).
  using TriggerRow = ValueRow<CTabTrigger, const char*>;
  using TriggerRows = ValueRows<CTabTrigger, const char*>;
  static std::span<const TriggerRow> Rows();
  TriggerRows Values();
  bool WriteValue(const TriggerRow& aRow);
};
