// CTabAOI: the configurator's first tab, the camera's area of interest. Per direction a mode (full,
// window, binning, and horizontally a centre mode) and, in window mode, the window's first and last
// pixel or line on a two-marker slider, two edits and their up-down controls. With the panel's dual
// taps a horizontal window starts on an odd pixel and ends on an even one. Vertical windows the camera
// refuses return to the last one it accepted.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include <qvp/ui/updown.h>
#include <qvp/ui/window.h>

#include "MultiSlider.h"
#include "QvTypes.h"

class QvExternalProgramPage;
struct CameraDescription;
class QWidget;

namespace qvp::ui {
class HeadlessControls;
}

class QV_EXPORT CTabAOI : public qvp::ui::Window, public qvp::ui::UpDownOwner {
 public:
  static constexpr int IDD = 200;
  static constexpr int IDC_HORZ_NORMAL = 1001;
  static constexpr int IDC_HORZ_WINDOW = 1002;
  static constexpr int IDC_HORZ_BINNING = 1003;
  static constexpr int IDC_HORZ_CENTER = 1005;
  static constexpr int IDC_HORZ_SLIDER = 1006;
  static constexpr int IDC_LEFT_SPIN = 1008;
  static constexpr int IDC_RIGHT = 1011;
  static constexpr int IDC_RIGHT_SPIN = 1015;
  static constexpr int IDC_HORZ_MIN = 1018;
  static constexpr int IDC_HORZ_MAX = 1019;
  static constexpr int IDC_WIDTH = 1020;
  static constexpr int IDC_LEFT = 1021;
  static constexpr int IDC_VERT_NORMAL = 1034;
  static constexpr int IDC_VERT_WINDOW = 1036;
  static constexpr int IDC_VERT_BINNING = 1038;
  static constexpr int IDC_VERT_SLIDER = 1040;
  static constexpr int IDC_HEIGHT = 1042;
  static constexpr int IDC_VERT_MIN = 1044;
  static constexpr int IDC_VERT_MAX = 1047;
  static constexpr int IDC_TOP = 1050;
  static constexpr int IDC_TOP_SPIN = 1052;
  static constexpr int IDC_BOTTOM = 1054;
  static constexpr int IDC_BOTTOM_SPIN = 1057;
  static constexpr uint32_t SLIDER_FLAGS = 0xAA;
  static constexpr uint32_t SLIDER_INIT_FLAGS = 33;

  explicit CTabAOI(QvExternalProgramPage* aPage);
  ~CTabAOI() override;
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // Makes the window inside aParent; without a parent the controls are a headless store.
  void Create(QWidget* aParent);
  qvp::ui::Controls& Controls();
  // Enter only gives the tab the focus; Escape does nothing.
  void OnOK();
  void OnCancel() {}

  void RefreshFromCamera();
  void SetHorizontalModeFromText(const std::string& aText);
  void SetVerticalModeFromText(const std::string& aText);
  void SetHorizontalWindowFromText(const std::string& aText);
  void SetVerticalWindowFromText(const std::string& aText);
  void AlignToTaps(bool aAlign);

  // A click on a mode radio.
  void OnCommand(int aId) override;
  // An edge edit lost the focus.
  void OnKillFocusEdit(int aId);
  // A marker of slider 1006 or 1040 was moved to aValue.
  void OnMarkerMoved(int aSliderId, int aIndex, int aValue);
  bool OnDeltaPos(int aId, int& aPos, int& aDelta) override;
  void OnUpDownScroll(int aId, int aCode, int aPos) override;
  qvp::ui::UpDown& GetUpDown(int aId);
  CMultiSlider& Slider(int aSliderId);

  void ShowValues();
  void TakeValues();

  int m_nPrevHorzMode = 0;
  int m_nHorzMode = 0;
  int m_nLeft = 0;
  bool m_bLeftSpinPending = false;
  std::string m_strHorzMin;
  int m_nRight = 0;
  bool m_bRightSpinPending = false;
  std::string m_strHorzMax;
  std::string m_strWidth;
  int m_nVertMode = 0;
  int m_nTop = 0;
  std::string m_strVertMin;
  bool m_bTopSpinPending = false;
  int m_nBottom = 0;
  std::string m_strVertMax;
  bool m_bBottomSpinPending = false;
  std::string m_strHeight;
  QvExternalProgramPage* m_pPage = nullptr;
  const CameraDescription* m_pDescription = nullptr;
  COLORREF m_crSegments[3] = {};
  int m_nLastTop = -1;
  int m_nLastBottom = -1;

 private:
  QvResult WriteHorizontalMode();
  QvResult WriteVerticalMode();
  QvResult WriteHorizontalWindow();
  QvResult WriteLeft();
  QvResult WriteRight();
  QvResult WriteVerticalWindow();
  QvResult WriteTop();
  QvResult WriteBottom();
  QvResult AfterVerticalWrite(QvResult aResult);
  void UpdateHorizontalEnabling();
  void UpdateVerticalEnabling();
  void InitSlider(int aSliderId, float aMin, float aMax, float aFirst, float aSecond);
  void MoveMarker(int aSliderId, int aIndex, int aValue);
  void WidthText();
  void HeightText();
  bool DualTaps() const;
  int ModelIndex() const;
  void StartReadbacks();
  void FocusPage();
  void Report(QvResult aResult);
  void ShowRangeMessage(int aMin, int aMax);
  const CameraDescription& Description() const;

  QvExternalProgramPage* mOwner;
  std::unique_ptr<qvp::ui::HeadlessControls> mHeadless;
  CMultiSlider mHorzModel{SLIDER_FLAGS};
  CMultiSlider mVertModel{SLIDER_FLAGS};
  MultiSliderWidget* mHorzWidget = nullptr;
  MultiSliderWidget* mVertWidget = nullptr;
  qvp::ui::UpDown mLeftSpin;
  qvp::ui::UpDown mRightSpin;
  qvp::ui::UpDown mTopSpin;
  qvp::ui::UpDown mBottomSpin;
  std::unique_ptr<qvp::ui::UpDownWidget> mSpinWidgets[4];
};
