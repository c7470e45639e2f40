// CTabIris: the configurator's "Auto Iris" tab: the automatic iris on or off and its level, on a
// linear slider. A refused write is reported and the user's setting stays.
#pragma once

#include <span>
#include <string>

#include "ConfiguratorTab.h"

class QV_EXPORT CTabIris : public CConfiguratorTab {
 public:
  static constexpr int IDD = 203;
  static constexpr int IDC_IRIS_ENABLE = 1104;
  static constexpr int IDC_IRIS_SLIDER = 1107;
  static constexpr int IDC_IRIS_EDIT = 1108;
  static constexpr int IDC_IRIS_SPIN = 1110;
  static constexpr int IDC_IRIS_MIN = 1105;
  static constexpr int IDC_IRIS_MAX = 1106;

  explicit CTabIris(QvExternalProgramPage* aPage);
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  void RefreshFromCamera();
  void SetIrisFromText(const std::string& aText);

  void OnEditKillFocus(int aId) override;
  void OnSliderScroll(int aId, int aCode, int aPos) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  // A click on a check box.
  void OnCommand(int aId) override;

  int m_bAutoIrisEnable = 0;
  int m_nIrisPos = 0;
  int m_nIrisLevel = 0;
  bool m_bIrisSpinPending = false;
  std::string m_strIrisMin, m_strIrisMax;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;

 private:
  bool HasRecord() const;
  void Enable();
  void WriteLevel();
};
