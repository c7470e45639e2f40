// A slider with several markers on one floating-point range. CMultiSlider is the model: markers, range,
// flags, the geometry from the rectangles a slider control reports, mouse handling as state changes
// with their outputs, and painting as a list of drawing steps; it runs without a display.
// MultiSliderWidget is the control that feeds it the style's rectangles and the mouse, and paints its
// steps.
#pragma once

#include <qvp/visibility.h>

#include <QSlider>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qvp/ui/timers.h>

#include "Bubble.h"

// Rounds x to n decimals, halves up: floor(x * 10^n + 0.5) / 10^n.
// Computed in double; callers keep a float or truncate toward zero.
QV_INTERNAL double RoundTo(float x, int16_t n);

// Rectangles with right and bottom one past the end.
struct MsRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const MsRect&) const = default;
};

struct MsPoint {
  int x = 0;
  int y = 0;
};

// Styles of the slider control underneath.
inline constexpr uint32_t TBS_AUTOTICKS = 0x0001;
inline constexpr uint32_t TBS_VERT = 0x0002;
inline constexpr uint32_t TBS_TOP = 0x0004;
inline constexpr uint32_t TBS_LEFT = 0x0004;
inline constexpr uint32_t TBS_BOTH = 0x0008;
inline constexpr uint32_t TBS_NOTICKS = 0x0010;
inline constexpr uint32_t TBS_ENABLESELRANGE = 0x0020;

// The flag word.
inline constexpr uint32_t MSF_SEGMENTS = 0x001;
inline constexpr uint32_t MSF_LABELS = 0x002;
inline constexpr uint32_t MSF_INTEGER = 0x004;
inline constexpr uint32_t MSF_BUBBLE = 0x008;
inline constexpr uint32_t MSF_REMOVABLE = 0x010;
inline constexpr uint32_t MSF_KEEPAPART = 0x020;
inline constexpr uint32_t MSF_REVERSED = 0x100;
inline constexpr uint32_t MSF_FOCUSRECT = 0x200;

inline constexpr uint32_t MSN_MARKERMOVED = 4;

// System colours the painting names (beyond those of the drawing layer).
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_3DDKSHADOW = 21;

// Text alignment at a point.
inline constexpr uint32_t TA_LEFT = 0;
inline constexpr uint32_t TA_RIGHT = 2;
inline constexpr uint32_t TA_CENTER = 6;
inline constexpr uint32_t TA_TOP = 0;
inline constexpr uint32_t TA_BOTTOM = 8;
inline constexpr uint32_t TA_BASELINE = 24;

// Edge flags beyond the drawing layer's sides.
inline constexpr uint32_t BF_MIDDLE = 0x0800;
inline constexpr uint32_t EDGE_SUNKEN = 0x000A;

using COLORREF = uint32_t;  // 0x00BBGGRR
QV_INTERNAL COLORREF SysColorRef(int aIndex);

struct NMHDR {
  void* hwndFrom = nullptr;
  uintptr_t idFrom = 0;
  uint32_t code = 0;
};

struct NMMULTISLIDER {
  NMHDR hdr;
  int32_t nIndex = 0;
  int32_t nValue = 0;
};

class CMarker {
 public:
  float m_fValue = -1.0f;
  MsRect m_rcBody;
  MsRect m_rcTipA;
  MsRect m_rcTipB;
};

// What the slider control underneath reports at the geometry pass (a vertical control reports its
// channel as if it were horizontal).
struct TrackbarLayout {
  MsRect mClient;
  MsRect mChannel;
  MsRect mThumb;
  uint32_t mStyle = 0;
};

// One step of a paint.
struct DrawStep {
  enum Kind { kFill, kEdge, kTip, kFocusRect, kLine, kText };
  Kind mKind = kFill;
  MsRect mRect;
  // kFill: a system colour (mSysColor >= 0) or mColor.
  int mSysColor = -1;
  COLORREF mColor = 0;
  // kEdge: edge and sides (BF_MIDDLE fills the face first).
  uint32_t mEdge = 0;
  uint32_t mFlags = 0;
  // kTip: the half of a pointed tip in mRect, pointing to mPoint along the marker's axis.
  // kLine: mFrom to mTo, the last point left out. kText: mText at mFrom with mFlags (TA_...).
  MsPoint mFrom;
  MsPoint mTo;
  std::string mText;
};

class QV_INTERNAL CMultiSlider {
 public:
  explicit CMultiSlider(uint32_t dwFlags, BubbleMetrics aBubbleMetrics = {});

  // Owner's operations.
  void Init(int nID, float fMin, float fMax, int nTicFreq, int nMarkers, const float* pValues,
            const COLORREF* pColors, uint32_t dwFlags);
  void SetMarkerValue(int nIndex, float fValue);
  int GetMarkerValue(int nIndex) const;

  // The owner's WM_NOTIFY handler: (the control's id, the record), called at once.
  std::function<void(uintptr_t, const NMMULTISLIDER&)> mNotify;
  // The slider control's own position (what GetMarkerValue answers without a marker).
  std::function<int()> mTrackbarPos = [] { return 0; };
  // The window handle passed in notifications.
  void* mWindow = nullptr;

  // Messages. aScreen is the cursor in screen coordinates, for the bubble.
  void ComputeLayout(const TrackbarLayout& aLayout);
  void OnLButtonDown(MsPoint aPoint, MsPoint aScreen);
  void OnMouseMove(MsPoint aPoint, MsPoint aScreen, bool aLeftDown);
  void OnLButtonUp(MsPoint aPoint, MsPoint aScreen);
  void OnTimer(MsPoint aScreen);
  void OnEnable(bool aEnabled);
  void OnSetFocus() { m_bFocused = true; }
  void OnKillFocus() { m_bFocused = false; }
  // The steps of a paint for a control that reports aNumTics tick marks.
  std::vector<DrawStep> Paint(int aNumTics) const;

  // Internal operations, open to the tests.
  struct Extent {
    int mStart;
    int mLength;
  };
  Extent GetChannelExtent() const;
  int ValueToPixel(float aValue) const;
  float PixelToValue(MsPoint aPoint) const;
  void UpdateMarkerRects(CMarker& aMarker) const;
  int InsertMarker(std::unique_ptr<CMarker> aMarker);
  bool RemoveMarker(CMarker* aMarker);
  void RemoveAllMarkers();
  CMarker* HitTest(MsPoint aPoint) const;
  void ClampToNeighbours(const CMarker* aMarker, float& v);
  std::string FormatMarkerValue(const CMarker* aMarker, std::string aText = {}) const;

  // State, for the window and the tests.
  int MarkerCount() const { return static_cast<int>(m_Markers.size()); }
  const CMarker& Marker(int aIndex) const { return *m_Markers[aIndex]; }
  int IndexOf(const CMarker* aMarker) const;
  uint32_t Flags() const { return m_dwFlags; }
  int MaxMarkers() const { return m_nMaxMarkers; }
  float Min() const { return m_fMin; }
  float Max() const { return m_fMax; }
  bool LayoutValid() const { return m_bLayoutValid; }
  int Orientation() const { return m_nOrientation; }
  bool BothSides() const { return m_bBothSides; }
  int HeldBy() const { return m_nHeldBy; }
  const MsRect& Channel() const { return m_rcChannel; }
  const MsRect& Track() const { return m_rcTrack; }
  const MsRect& Thumb() const { return m_rcThumb; }
  const MsRect& Client() const { return m_rcClient; }
  const MsRect& HoverZone() const { return m_rcHover; }
  const std::vector<COLORREF>& SegmentColors() const { return m_SegmentColors; }
  const CMarker* Grabbed() const { return m_pGrabbed; }
  const CMarker* NewMarker() const { return m_pNewMarker.get(); }
  const CMarker* Hover() const { return m_pHover; }
  bool Focused() const { return m_bFocused; }
  bool HasCapture() const { return mCapture; }
  bool HoverTimerRunning() const { return mTimerRunning; }
  // Grows each time the hover timer is (re)started.
  uint64_t HoverTimerStarts() const { return mTimerStarts; }
  // Taken by the window after each message: the areas to repaint at once, and whether the release asked
  // for the focus.
  std::vector<MsRect> TakeInvalid() { return std::exchange(mInvalid, {}); }
  bool TakeFocusRequest() { return std::exchange(mFocusRequest, false); }
  CBubble& Bubble() { return m_Bubble; }
  const CBubble& Bubble() const { return m_Bubble; }

  static constexpr uint32_t m_nHoverTimerID = 2;
  static constexpr uint32_t m_nHoverDelay = 1000;
  // Cursor size: the bubble sits half of it right of and below the cursor.
  MsPoint mCursorSize{32, 32};

 private:
  bool Vertical() const { return (m_nOrientation & 1) != 0; }
  int Axis(MsPoint aPoint) const { return Vertical() ? aPoint.y : aPoint.x; }
  void Invalidate(const MsRect& aRect) { mInvalid.push_back(aRect); }
  void InvalidateAll() { mInvalid.push_back(m_rcClient); }
  void UpdateHover(MsPoint aPoint);
  void KillHoverTimer() { mTimerRunning = false; }
  MsPoint BubblePlace(MsPoint aScreen) const {
    return {aScreen.x + mCursorSize.x / 2, aScreen.y + mCursorSize.y / 2};
  }
  void AddTicksAndLabels(std::vector<DrawStep>& aSteps, int q, float aValue, bool aLabel) const;
  void AddSegments(std::vector<DrawStep>& aSteps) const;
  void AddMarker(std::vector<DrawStep>& aSteps, const CMarker& aMarker) const;

  std::vector<std::unique_ptr<CMarker>> m_Markers;
  std::unique_ptr<CMarker> m_pNewMarker;
  CMarker* m_pGrabbed = nullptr;
  CMarker* m_pHover = nullptr;
  MsRect m_rcHover;
  bool m_bLayoutValid = false;
  bool m_bFocused = false;
  uint32_t m_dwFlags;
  int m_nMaxMarkers = 1;
  bool m_bBothSides = false;
  uint8_t m_nOrientation = 0;
  uint8_t m_nHeldBy = 0;
  CBubble m_Bubble;
  MsRect m_rcTrack;
  MsRect m_rcChannel;
  MsRect m_rcClient;
  MsRect m_rcThumb;
  std::vector<COLORREF> m_SegmentColors{0xFFFFFF};
  std::vector<COLORREF> m_SavedColors;
  float m_fMax = 0.0f;
  float m_fMin = 0.0f;
  float m_fRange = 0.0f;
  float m_fPressValue = 0.0f;
  int m_nID = 0;
  int mTicFreq = 1;
  bool mCapture = false;
  bool mTimerRunning = false;
  uint64_t mTimerStarts = 0;
  bool mFocusRequest = false;
  std::vector<MsRect> mInvalid;
};

// The control: a slider whose own position is kept (the arrow keys move it) but never shown, carrying
// the model's markers. Labels use "Arial" at 12 pixels.
class QV_INTERNAL MultiSliderWidget : public QSlider, private qvp::ui::TimerTarget {
 public:
  // aStyle: the slider control's styles (TBS_...), fixed for the widget's life.
  MultiSliderWidget(uint32_t dwFlags, uint32_t aStyle, QWidget* aParent = nullptr);
  ~MultiSliderWidget() override;
  CMultiSlider& Model() { return mModel; }
  BubbleWidget& BubbleWindow() { return *mBubble; }
  // What the style's groove and handle give for the model's geometry pass.
  TrackbarLayout CurrentLayout() const;
  // Tick marks the control reports: none with TBS_NOTICKS, one per step of the tick frequency with
  // TBS_AUTOTICKS, else the first and the last.
  int NumTics() const;
  // The geometry pass when the model has none (a paint, or the mouse before the first paint).
  void EnsureLayout();
  // The model's Init, then a repaint at once.
  void Init(int nID, float fMin, float fMax, int nTicFreq, int nMarkers, const float* pValues,
            const COLORREF* pColors, uint32_t dwFlags);
  void SetMarkerValue(int nIndex, float fValue);
  // Runs the hover timer now (tests drive it instead of waiting).
  void OnTimer(uint32_t aId) override;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void focusInEvent(QFocusEvent* aEvent) override;
  void focusOutEvent(QFocusEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;

 private:
  void Apply();
  CMultiSlider mModel;
  uint32_t mStyle;
  int mTicFreq = 1;
  std::unique_ptr<BubbleWidget> mBubble;
  std::unique_ptr<qvp::ui::WindowTimers> mTimers;
  uint64_t mTimerStarts = 0;
  bool mTimerRunning = false;
  QFont mFont;
};
