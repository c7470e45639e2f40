// CTabVidAmpl: the configurator's "Video Amp" tab: offset and gain of the camera's two video
// channels, each written at once. A gain is held as a position on the integer scale of channel 1's
// range and shown as a two-decimal text; the text is what is written. "Link Gain" moves both gains
// together, keeping the difference they had when it was set.
#pragma once

#include <span>
#include <string>

#include "ConfiguratorTab.h"

class QV_EXPORT CTabVidAmpl : public CConfiguratorTab {
 public:
  static constexpr int IDD = 156;
  static constexpr int IDC_OFFSET1_SLIDER = 1120;
  static constexpr int IDC_OFFSET1_EDIT = 1125;
  static constexpr int IDC_OFFSET1_SPIN = 1126;
  static constexpr int IDC_OFFSET1_MIN = 1121;
  static constexpr int IDC_OFFSET1_MAX = 1122;
  static constexpr int IDC_GAIN1_SLIDER = 1010;
  static constexpr int IDC_GAIN1_EDIT = 1064;
  static constexpr int IDC_GAIN1_SPIN = 1066;
  static constexpr int IDC_GAIN1_MIN = 1079;
  static constexpr int IDC_GAIN1_MAX = 1081;
  static constexpr int IDC_OFFSET2_SLIDER = 1014;
  static constexpr int IDC_OFFSET2_EDIT = 1069;
  static constexpr int IDC_OFFSET2_SPIN = 1072;
  static constexpr int IDC_OFFSET2_MIN = 1123;
  static constexpr int IDC_OFFSET2_MAX = 1124;
  static constexpr int IDC_GAIN2_SLIDER = 1017;
  static constexpr int IDC_GAIN2_EDIT = 1074;
  static constexpr int IDC_GAIN2_SPIN = 1086;
  static constexpr int IDC_GAIN2_MIN = 1127;
  static constexpr int IDC_GAIN2_MAX = 1090;
  static constexpr int IDC_LINK_GAIN = 1128;
  // The model index of the single-channel RQ6600.
  static constexpr int MODEL_RQ6600 = 7;

  explicit CTabVidAmpl(QvExternalProgramPage* aPage);
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // The gain scale over a range in decibels and positions: a text's position (truncated toward
  // zero), and a position's "%5.2f" text. Single precision; the text is read whatever the locale.
  // A range of width 0 has no scale: the callers test HasGainScale first.
  static int GainToPos(const std::string& aText, float aMinDb, float aMaxDb, int aPosMin, int aPosMax);
  static std::string PosToGain(int aPos, float aMinDb, float aMaxDb, int aPosMin, int aPosMax);
  // printf's "%5.2f" and "%2.0f", with a point whatever the locale.
  static std::string FormatFixed(double aValue, int aWidth, int aDecimals);
  // The numbers of "%f %f" (read as many as are there, whatever the locale): how many were read.
  static int ReadTwoFloats(const std::string& aText, float& aFirst, float& aSecond);

  void RefreshFromCamera();
  void SetOffset1FromText(const std::string& aText);
  void SetOffset2FromText(const std::string& aText);
  void SetGain1FromText(const std::string& aText);
  void SetGain2FromText(const std::string& aText);
  void OnLinkGain();

  void OnEditKillFocus(int aId) override;
  void OnSliderScroll(int aId, int aCode, int aPos) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  void OnCommand(int aId) override;

  int m_nOffset1 = 1;
  bool m_bOffset1SpinPending = false;
  std::string m_strOffset1Min = "1", m_strOffset1Max = "255";
  std::string m_strGain1 = "6.00";
  bool m_bGain1SpinPending = false;
  int m_nOffset2 = 1;
  bool m_bOffset2SpinPending = false;
  std::string m_strOffset2Min = "1", m_strOffset2Max = "255";
  bool m_bGain2SpinPending = false;
  std::string m_strGain2 = "6.00";
  std::string m_strGain2Min = "6", m_strGain2Max = "36";
  std::string m_strGain1Min = "6", m_strGain1Max = "36";
  int m_nGain1Pos = 0, m_nGain2Pos = 0;
  int m_nOffset1Pos = 0, m_nOffset2Pos = 0;
  int m_nLinkDelta = 0;
  int m_bLinkGain = 0;

 protected:
  void DoDataExchange(qvp::ui::DataExchange& aExchange) override;
  void OnWidgetsMade(QWidget* aWindow) override;

 private:
  bool HasGainScale() const;
  bool IsSingleChannel() const;
  int ToPos(const std::string& aText) const;
  std::string ToText(int aPos) const;
  // The other channel follows a gain change of channel aChannel while the link is set.
  void ApplyLink(int aChannel);
  void WriteGain(int aChannel);
  void WriteOffset(int aChannel);
  void LeaveOffset(int aChannel);
  void LeaveGain(int aChannel);
  void GainRangeMessage(float aMin, float aMax);
};
