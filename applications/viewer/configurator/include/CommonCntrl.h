// CCommonCntrl: the configurator page's panel below the tabs, for the camera settings that belong to
// no tab: the image check boxes, taps, bit depth and pixel kind, the user table or flat field
// correction, the test pattern, the user spaces, the temperature alarm with its lamp, the boot source
// and the defect map. Every change goes through the page's bridge; a failure goes to the page's error
// report. The console's follow-up applies the values it sees through the Set...FromText operations.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <qvp/ui/updown.h>
#include <qvp/ui/window.h>

#include "QvTypes.h"

class QvExternalProgramPage;
class QWidget;

namespace qvp::ui {
class HeadlessControls;
}

// The value texts the console shows, as the panel reads them. Each answers false (or -1) when the
// text says nothing it can take.
// 0, 1, 2 for the first of "8", "10", "12" the text holds, tested in that order; -1 for none.
QV_EXPORT int BitDepthIndexFromText(std::string_view aText);
// The temperature up to the text's first "C", from after the last line feed before it; false (and
// aTemperature untouched) without a "C" or without such a line feed.
QV_EXPORT bool TemperatureFromText(std::string_view aText, std::string& aTemperature);
// "Speed: %s fps" of the text without leading blanks and trailing blanks and colons.
QV_EXPORT std::string SpeedFromText(std::string_view aText);
// "Exposure: %5.2f uSec" of the text's leading number.
QV_EXPORT std::string ExposureFromText(std::string_view aText);
// The look-up table choice (0-2 a table or off, 3 flat field correction) after the text. aTable: the
// table under flat field correction, kept from call to call (a table named while flat field
// correction is on shows once it goes off); taken from aCurrent when that is a table.
QV_EXPORT int LutFromText(std::string_view aText, int aCurrent, int& aTable);
// 0 off, else 1, 2, 3 for the first of "1", "2", "3" the text holds.
QV_EXPORT int TestModeFromText(std::string_view aText);
// Set and clear limits: the leading integer, then the integer after the first "C" (after the first
// three characters without one); true only when the second is below the first.
QV_EXPORT bool TemperatureLimitsFromText(std::string_view aText, int& aSet, int& aClear);
// 0, 1, 2 for the first of "f", "u1", "u2" the text holds; -1 for none.
QV_EXPORT int BootModeFromText(std::string_view aText);

class QV_EXPORT CCommonCntrl : public qvp::ui::Window, public qvp::ui::UpDownOwner {
 public:
  static constexpr int IDD = 159;
  static constexpr int IDC_SPEED = 1022;
  static constexpr int IDC_EXPOSURE = 1023;
  static constexpr int IDC_IMAGE_REVERSAL = 1024;
  static constexpr int IDC_NEGATIVE_IMAGE = 1025;
  static constexpr int IDC_NOISE_CORRECTION = 1026;
  static constexpr int IDC_DEFECT_CORRECTION = 1200;
  static constexpr int IDC_AUX2 = 1201;
  static constexpr int IDC_TAPS_SINGLE = 1028;
  static constexpr int IDC_TAPS_DUAL = 1029;
  static constexpr int IDC_DEPTH_8 = 1030;
  static constexpr int IDC_DEPTH_10 = 1031;
  static constexpr int IDC_DEPTH_12 = 1032;
  static constexpr int IDC_GRAYSCALE = 1193;
  static constexpr int IDC_BAYER = 1194;
  static constexpr int IDC_RGGB = 1195;
  static constexpr int IDC_LUT_OFF = 1033;
  static constexpr int IDC_LUT_USER1 = 1035;
  static constexpr int IDC_LUT_USER2 = 1037;
  static constexpr int IDC_FFC = 1210;
  static constexpr int IDC_TEST_OFF = 1196;
  static constexpr int IDC_TEST_PATTERN1 = 1197;
  static constexpr int IDC_TEST_PATTERN2 = 1198;
  static constexpr int IDC_TEST_MOVING = 1199;
  static constexpr int IDC_LOAD_FACTORY = 1167;
  static constexpr int IDC_LOAD_USER1 = 1168;
  static constexpr int IDC_LOAD_USER2 = 1169;
  static constexpr int IDC_SAVE_USER1 = 1170;
  static constexpr int IDC_SAVE_USER2 = 1171;
  static constexpr int IDC_ALARM_ENABLE = 1039;
  static constexpr int IDC_ALARM_LAMP = 1129;
  static constexpr int IDC_ALARM_SET = 1041;
  static constexpr int IDC_ALARM_SET_SPIN = 1043;
  static constexpr int IDC_ALARM_CLEAR = 1046;
  static constexpr int IDC_ALARM_CLEAR_SPIN = 1049;
  static constexpr int IDC_CURRENT_TEMPERATURE = 1131;
  static constexpr int IDC_READ_TEMPERATURE = 1130;
  static constexpr int IDC_BOOT_FROM = 1172;
  static constexpr int IDC_DEFECT_MAP = 1209;
  static constexpr int IDC_CAMERA_INFO = 1175;
  static constexpr int IDC_PACKED = 1212;
  // The lamp's icons.
  static constexpr int IDI_LED_GREEN = 197;
  static constexpr int IDI_LED_GREY = 198;
  static constexpr int IDI_LED_RED = 199;
  static constexpr int IDI_LED_YELLOW = 207;
  static constexpr int LAMP_SIZE = 16;

  explicit CCommonCntrl(QvExternalProgramPage* aPage);
  ~CCommonCntrl() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // Makes the window inside aParent; without a parent the controls are a headless store.
  void Create(QWidget* aParent);
  bool OnInitDialog();
  qvp::ui::Controls& Controls();
  // Enter only gives the panel the focus; Escape does nothing.
  void OnOK();
  void OnCancel() {}

  void RefreshFromCamera();
  void OnReadTemperature();
  void OnLoadFactory();
  void OnLoadUserSpace1();
  void OnLoadUserSpace2();

  void SetBitDepthFromText(const std::string& aText);
  void SetTemperatureFromText(const std::string& aText);
  void SetSpeedFromText(const std::string& aText);
  void SetImageReversalFromText(const std::string& aText);
  void SetExposureFromText(const std::string& aText);
  void SetLutFromText(const std::string& aText);
  void SetNegativeImageFromText(const std::string& aText);
  void SetNoiseCorrectionFromText(const std::string& aText);
  void SetTestModeFromText(const std::string& aText);
  void SetTemperatureAlarmFromText(const std::string& aText);
  void SetTemperatureLimitsFromText(const std::string& aText);
  void SetBootModeFromText(const std::string& aText);
  void SetDefectCorrectionFromText(const std::string& aText);
  void SetTapsFromText(const std::string& aText);

  // A click on a button, check box or radio button, or the user's choice in the boot list.
  void OnCommand(int aId) override;
  // An edit of a limit (1041 or 1046) lost the focus.
  void OnKillFocusLimit(int aId);
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  qvp::ui::UpDown& GetUpDown(int aId);

  // Values to controls, and controls to values (the limit edits only while they are not being typed
  // into: they lack the focus, or are losing it).
  void ShowValues();
  void TakeValues();
  // The icon now on the lamp.
  int GetLampIcon() const { return mLampIcon; }

  QvExternalProgramPage* m_pPage = nullptr;
  std::string m_strSpeed;
  std::string m_strExposure;
  int m_bImageReversal = 0;
  int m_bNegativeImage = 0;
  int m_bNoiseCorrection = 0;
  int m_bDefectCorrection = 0;
  int m_nTaps = 0;
  int m_nBitDepth = 0;
  int m_nPixelKind = 0;
  int m_bPacked = 0;
  int m_nLut = 0;
  int m_nTestMode = 0;
  int m_nBootMode = 0;
  int m_bAlarmEnable = 0;
  int m_nAlarmSet = 0;
  int m_nAlarmClear = 0;
  int m_nAlarmMin = -128;
  int m_nAlarmMax = 127;
  int m_nAlarmLamp = -1;
  int m_nTemperaturePollPeriod = 5000;
  std::string m_strCurrentTemperature;
  int m_nLoadSpace = 0;
  int m_nSaveSpace = 0;

 protected:
  // The defect map dialog, modal, for a non-empty map text.
  virtual void ShowDefectMap(const std::string& aMap);

 private:
  void OnCheckBox(int aId);
  void OnTaps();
  void OnDepth();
  void OnLut();
  void LoadFromSpace();
  void OnSave(int aSpace);
  void OnDefectMap();
  QvResult WriteTapQuantity();
  QvResult WritePixelType();
  void ReadCurrentTemperature();
  void UpdateAlarmLamp();
  void ShowAlarmLamp();
  // Limit edits and their up-down controls enabled exactly while the alarm is off; the poll runs
  // exactly while it is on.
  void FollowAlarm();
  void EnableTaps();
  void FillBootList();
  void StartReadbacks();
  void FocusPanel();
  void Report(QvResult aResult);
  bool IsRq6600() const;
  void CommitLimit(int aId);
  // The limit edit being typed into (0 for none), whose text is neither taken nor replaced.
  int TypedLimit();

  QvExternalProgramPage* mOwner;
  std::unique_ptr<qvp::ui::HeadlessControls> mHeadless;
  qvp::ui::UpDown mSetSpin;
  qvp::ui::UpDown mClearSpin;
  std::unique_ptr<qvp::ui::UpDownWidget> mSetSpinWidget;
  std::unique_ptr<qvp::ui::UpDownWidget> mClearSpinWidget;
  int mLampIcon = IDI_LED_GREY;
  int mLutTable = 0;
  // The limit edit whose loss of the focus is being handled, 0 outside that.
  int mLeavingLimit = 0;
};
