// CTabStrobe: the configurator's "Strobe" tab: the strobe output on or off and its position in time,
// in microseconds, on a logarithmic slider. A position the camera refuses goes back to the last one it
// accepted.
#pragma once

#include <span>
#include <string>

#include "ConfiguratorTab.h"

class QV_EXPORT CTabStrobe : public CConfiguratorTab {
 public:
  static constexpr int IDD = 204;
  static constexpr int IDC_STROBE_ENABLE = 1111;
  static constexpr int IDC_STROBE_SLIDER = 1112;
  static constexpr int IDC_STROBE_EDIT = 1115;
  static constexpr int IDC_STROBE_SPIN = 1117;
  static constexpr int IDC_STROBE_MIN = 1113;
  static constexpr int IDC_STROBE_MAX = 1114;
  static constexpr int IDC_STROBE_TEXT = 1116;

  explicit CTabStrobe(QvExternalProgramPage* aPage);
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  void RefreshFromCamera();
  // A console value: "off" or a number; nothing is written.
  void SetStrobeFromText(const std::string& aText);

  void OnEditKillFocus(int aId) override;
  void OnSliderScroll(int aId, int aCode, int aPos) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  // A click on a check box.
  void OnCommand(int aId) override;

  int m_bStrobeEnable = 0;
  int m_nStrobePosition = 0;
  int m_nStrobePosMin = 0, m_nStrobePosMax = 0;
  bool m_bStrobeSpinPending = false;
  std::string m_strStrobeMin, m_strStrobeMax;
  int m_nStrobePos = 0;
  std::string m_strStrobeText;
  int m_nLastStrobePosition = -1;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;

 private:
  bool HasRecord() const;
  void Enable();
  void SetPosAndText();
  void WriteStrobePosition();
};
