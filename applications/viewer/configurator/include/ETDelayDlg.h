// The external trigger's delay panels of the "Triggering" page: CETProgDelayDlg sets the time from
// the trigger to the capture in microseconds (the device's delayer 0), CETEncDelayDlg in pulses of an
// encoder input (the device's counter 0). Each is an edit with step arrows and a picture; every
// change is written at once, through the camera's operations when the application's camera is of the
// family, else on the device's extensions. The camera is the application's at each use.
#pragma once

#include <cstdint>
#include <span>

#include "ConfiguratorTab.h"

class DurnexOrvex;
class QvDevice;

class QV_EXPORT CETDelayPanel : public CConfiguratorTab {
 public:
  // Reads the device and shows the value.
  bool OnInitDialog();
  // The edit's number made the panel's value; true when a limit applied or the value changed.
  bool ReadEdit();
  void ShowValue();
  void WriteValue();
  void ReadFromDevice();
  // Enter or leaving the edit: shown again when it changed, written in every case.
  void Commit();

  void OnEditKillFocus(int aId) override;
  // Enter in the edit: the commit, then the focus to the page.
  void OnOK() override;
  void OnSliderScroll(int, int, int) override {}
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;

  int64_t m_nValue;

 protected:
  CETDelayPanel(std::span<const qvp::ui::ControlSpec> aTable, int aTemplate, int aEdit, int aSpin,
                int64_t aInitial);
  static DurnexOrvex* OrvexCamera();
  // The device, and whether the device path may write (not on a multicast slave).
  static QvDevice* Device();
  static bool IsSlave();
  void OnWidgetsMade(QWidget* aWindow) override;

  virtual int64_t FromNumber(int64_t aNumber) const = 0;
  // The number the edit shows for a value.
  virtual int64_t ShownOf(int64_t aValue) const = 0;
  virtual int64_t Step() const = 0;
  virtual int64_t Min() const = 0;
  virtual int64_t Max() const = 0;
  virtual void Write() = 0;
  // A failed read leaves the value as it was.
  virtual void Read() = 0;
  virtual int PictureId() const = 0;

  int mEdit, mSpin;
};

class QV_EXPORT CETProgDelayDlg : public CETDelayPanel {
 public:
  static constexpr int IDD = 172;
  static constexpr int IDC_FRAME = 1207;
  static constexpr int IDC_PICTURE = 1206;
  static constexpr int IDC_LABEL = 1192;
  static constexpr int IDC_DELAY = 1250;
  static constexpr int IDC_DELAY_SPIN = 1159;
  static constexpr int IDC_UNIT = 1169;

  CETProgDelayDlg();
  static std::span<const qvp::ui::ControlSpec> GetControlTable();
  // Units of 1/990 microsecond.
  int64_t& m_nDelayUnits = m_nValue;

 protected:
  int64_t FromNumber(int64_t aNumber) const override;
  int64_t ShownOf(int64_t aValue) const override { return aValue / 990; }
  int64_t Step() const override { return 990; }
  int64_t Min() const override;
  int64_t Max() const override;
  void Write() override;
  void Read() override;
  int PictureId() const override { return IDC_PICTURE; }
};

class QV_EXPORT CETEncDelayDlg : public CETDelayPanel {
 public:
  static constexpr int IDD = 171;
  static constexpr int IDC_FRAME = 1207;
  static constexpr int IDC_PICTURE = 2206;
  static constexpr int IDC_LABEL = 2192;
  static constexpr int IDC_DELAY = 2250;
  static constexpr int IDC_DELAY_SPIN = 2159;
  static constexpr int IDC_UNIT = 2169;

  CETEncDelayDlg();
  static std::span<const qvp::ui::ControlSpec> GetControlTable();
  int64_t& m_nEncoderTicks = m_nValue;

 protected:
  int64_t FromNumber(int64_t aNumber) const override;
  int64_t ShownOf(int64_t aValue) const override { return aValue; }
  int64_t Step() const override { return 1; }
  int64_t Min() const override { return 0; }
  int64_t Max() const override;
  void Write() override;
  void Read() override;
  int PictureId() const override { return IDC_PICTURE; }
};
