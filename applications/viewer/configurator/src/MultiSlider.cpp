// The multi-marker slider's model: markers, mapping between values and pixels, the geometry pass,
// the mouse as state changes and the paint as drawing steps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <qvp/ui/drawing.h>

#include "MultiSlider.h"

// Halves go up, also below zero: with n = 0, 2.5 gives 3 and -2.5 gives -2. With n = 1, 3.14 gives
// 3.1.
double RoundTo(float x, int16_t n) {
  const double lScale = static_cast<float>(std::pow(10.0, n));
  return std::floor(static_cast<double>(x) * lScale + 0.5) / lScale;
}

namespace {
int Round0(double x) { return static_cast<int>(RoundTo(static_cast<float>(x), 0)); }

// An empty rectangle is left out, as its zero coordinates would stretch the result to the origin.
// RemoveMarker() depends on this for markers without tips.
MsRect Union(const MsRect& a, const MsRect& b) {
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}
}  // namespace

COLORREF SysColorRef(int aIndex) {
  const QColor lColor = qvp::ui::GetSysColor(aIndex);
  // Red goes into the low byte: red 0x11, green 0x22 and blue 0x33 make 0x332211. FromColorref()
  // takes it apart again.
  return static_cast<COLORREF>(lColor.red()) | static_cast<COLORREF>(lColor.green()) << 8 |
         static_cast<COLORREF>(lColor.blue()) << 16;
}

// The model touches no widget. Its handlers change the markers and note down what is to be
// redrawn, whether focus is wanted and whether the hover timer runs; MultiSliderWidget::Apply()
// carries that out after a call. Init() comes first, then ComputeLayout(), because hit testing,
// mapping and painting read the rectangles it sets.
CMultiSlider::CMultiSlider(uint32_t dwFlags, BubbleMetrics aBubbleMetrics)
    : m_dwFlags(dwFlags), m_Bubble(std::move(aBubbleMetrics)) {
  m_Bubble.Create(true);
  m_Bubble.Hide();
}

// The colours belong to the segments between markers, so pColors needs nMarkers + 1 entries: two
// markers take three colours. With pValues null the slider starts empty, and nMarkers is then just
// the number of markers the user may add by clicking.
void CMultiSlider::Init(int nID, float fMin, float fMax, int nTicFreq, int nMarkers, const float* pValues,
                        const COLORREF* pColors, uint32_t dwFlags) {
  m_nID = nID;
  m_fMin = fMin;
  m_fMax = fMax;
  m_fRange = fMax - fMin;
  // The marker rectangles still belong to the old range; the next ComputeLayout() renews them and
  // drops markers that lie outside the new one.
  m_bLayoutValid = false;
  // A value of all ones keeps the present flags.
  if (dwFlags != 0xFFFFFFFFu) m_dwFlags = dwFlags;
  m_nMaxMarkers = nMarkers;
  mTicFreq = nTicFreq;
  RemoveAllMarkers();
  m_SegmentColors.clear();
  for (int i = 0; i < nMarkers; ++i) {
    if (pValues != nullptr) {
      auto lMarker = std::make_unique<CMarker>();
      lMarker->m_fValue = pValues[i];
      // The values may come in any order, since insertion sorts them. An index used later is
      // therefore the marker's rank, not its place in pValues.
      InsertMarker(std::move(lMarker));
    }
    m_SegmentColors.push_back(pColors[i]);
  }
  m_SegmentColors.push_back(pColors[nMarkers]);
  InvalidateAll();
}

void CMultiSlider::SetMarkerValue(int nIndex, float fValue) {
  // Written as a negated range test so that NaN is refused too. The marker is not sorted in again,
  // so the caller has to keep the value between those of its neighbours: the clamping and the
  // segments rely on ascending order.
  if (!(m_fMin <= fValue && fValue <= m_fMax) || nIndex < 0 || nIndex >= MarkerCount()) return;
  m_Markers[nIndex]->m_fValue = fValue;
  UpdateMarkerRects(*m_Markers[nIndex]);
  InvalidateAll();
}

int CMultiSlider::GetMarkerValue(int nIndex) const {
  // An index without a marker gives the position of the slider underneath, through the callback
  // the widget installs.
  if (nIndex < 0 || nIndex >= MarkerCount()) return mTrackbarPos();
  return static_cast<int>(m_Markers[nIndex]->m_fValue);
}

// Markers are compared by address, so two with equal values stay distinct. Null or a marker
// outside the list gives -1.
int CMultiSlider::IndexOf(const CMarker* aMarker) const {
  for (int i = 0; i < MarkerCount(); ++i) {
    if (m_Markers[i].get() == aMarker) return i;
  }
  return -1;
}

// The length carries a sign, which spares the mapping separate cases. A vertical channel from 10
// to 110 gives start 110 and length -100, putting the minimum at the bottom; reversed, it gives
// start 10 and length 100.
CMultiSlider::Extent CMultiSlider::GetChannelExtent() const {
  const bool lReversed = (m_dwFlags & MSF_REVERSED) != 0;
  if (Vertical()) {
    return lReversed ? Extent{m_rcTrack.top, m_rcTrack.bottom - m_rcTrack.top}
                     : Extent{m_rcTrack.bottom, m_rcTrack.top - m_rcTrack.bottom};
  }
  return lReversed ? Extent{m_rcTrack.right, m_rcTrack.left - m_rcTrack.right}
                   : Extent{m_rcTrack.left, m_rcTrack.right - m_rcTrack.left};
}

// An empty range or channel would divide by zero: every value sits at the channel's start.
int CMultiSlider::ValueToPixel(float aValue) const {
  const Extent e = GetChannelExtent();
  if (m_fRange == 0.0f || e.mLength == 0) return e.mStart;
  // With a range of 0 to 100 and a channel from 10 to 210, the value 25 lands on pixel 60.
  return Round0(static_cast<float>(e.mStart) + (aValue - m_fMin) / m_fRange * static_cast<float>(e.mLength));
}

// ... and every point at the minimum.
float CMultiSlider::PixelToValue(MsPoint aPoint) const {
  const Extent e = GetChannelExtent();
  if (m_fRange == 0.0f || e.mLength == 0) return m_fMin;
  // The inverse of ValueToPixel(), pixel 60 giving 25 again. The result is not limited: a point
  // beyond the channel gives a value beyond the range, which the mouse handlers have to clamp or
  // reject.
  return m_fMin + m_fRange / static_cast<float>(e.mLength) * static_cast<float>(Axis(aPoint) - e.mStart);
}

void CMultiSlider::UpdateMarkerRects(CMarker& m) const {
  const int p = ValueToPixel(m.m_fValue);
  const MsRect& t = m_rcThumb;
  const MsRect& c = m_rcChannel;
  // With tips on neither side the body takes the thumb's whole depth, and the empty tips drop out
  // of the union in RemoveMarker().
  if (m_bBothSides) {
    m.m_rcBody = Vertical() ? MsRect{t.left, p - 6, t.right, p + 6} : MsRect{p - 4, t.top, p + 4, t.bottom};
    m.m_rcTipA = m.m_rcTipB = MsRect{};
    return;
  }
  // The tip points down for 0, right for 1, up for 2 and left otherwise. It is split at p into two
  // halves because DrawTip() colours their slanted sides separately. Bodies reach 4 pixels to
  // either side of p when horizontal and 6 when vertical.
  switch (m_nOrientation) {
    case 0:
      m.m_rcBody = {p - 4, t.top, p + 4, c.bottom};
      m.m_rcTipA = {p, c.bottom, p + 4, t.bottom};
      m.m_rcTipB = {p - 4, c.bottom, p, t.bottom};
      break;
    case 1:
      m.m_rcBody = {t.left, p - 6, c.right, p + 6};
      m.m_rcTipA = {c.right, p - 6, t.right + 2, p};
      m.m_rcTipB = {c.right, p, t.right + 2, p + 6};
      break;
    case 2:
      m.m_rcBody = {p - 4, c.top + 1, p + 4, t.bottom + 1};
      m.m_rcTipA = {p - 4, t.top, p, c.top + 1};
      m.m_rcTipB = {p, t.top, p + 4, c.top + 1};
      break;
    default:
      m.m_rcBody = {c.left, p - 6, t.right, p + 6};
      m.m_rcTipA = {t.left - 2, p, c.left, p + 6};
      m.m_rcTipB = {t.left - 2, p - 6, c.left, p};
      break;
  }
}

// Among equal values the newest comes first.
int CMultiSlider::InsertMarker(std::unique_ptr<CMarker> aMarker) {
  auto lAt = std::find_if(m_Markers.begin(), m_Markers.end(),
                          [&](const auto& m) { return m->m_fValue >= aMarker->m_fValue; });
  // The index is taken before the insertion, which makes the iterator unusable. Inserting 3 into
  // 1, 3, 5 gives index 1.
  const auto lIndex = lAt - m_Markers.begin();
  m_Markers.insert(lAt, std::move(aMarker));
  return static_cast<int>(lIndex);
}

bool CMultiSlider::RemoveMarker(CMarker* aMarker) {
  const int lIndex = IndexOf(aMarker);
  if (lIndex < 0) return false;
  // The area is noted while the marker still exists. The erase further down destroys it, so the
  // grabbed and hover pointers are cleared first and the caller's pointer is dead after a true
  // result.
  Invalidate(Union(Union(aMarker->m_rcBody, aMarker->m_rcTipA), aMarker->m_rcTipB));
  if (m_pGrabbed == aMarker) m_pGrabbed = nullptr;
  if (m_pHover == aMarker) m_pHover = nullptr;
  m_Markers.erase(m_Markers.begin() + lIndex);
  return true;
}

void CMultiSlider::RemoveAllMarkers() {
  m_Markers.clear();
  m_pNewMarker.reset();
  m_pGrabbed = nullptr;
  m_pHover = nullptr;
}

// A marker at an end of the range with its successor (cyclically) within 1.0 gives way to it, so that
// of two markers stacked at the minimum the upper is taken and at the maximum the lower.
CMarker* CMultiSlider::HitTest(MsPoint aPoint) const {
  const int n = MarkerCount();
  for (int i = 0; i < n; ++i) {
    CMarker* m = m_Markers[i].get();
    // The body alone can be hit; the tips do not react to the mouse.
    if (!m->m_rcBody.Contains(aPoint.x, aPoint.y)) continue;
    // In a range of 0 to 100 with markers at 0 and 1, the one at 0 is passed over and the one at 1
    // is taken. With 99 and 100, the one at 99 is not at an end and is found first.
    const bool lAtEnd = m->m_fValue <= m_fMin || m->m_fValue >= m_fMax;
    const CMarker* lNext = m_Markers[(i + 1) % n].get();
    if (lAtEnd && std::fabs(lNext->m_fValue - m->m_fValue) <= 1.0f) continue;
    return m;
  }
  return nullptr;
}

// Keeps v at least 1.0 from both neighbours and records in m_nHeldBy which one stopped it: 1 the
// lower, 2 the upper, 0 neither. Between neighbours at 20 and 40, 19 becomes 21 and 39.5 becomes
// 39. OnLButtonUp() reads the record later.
void CMultiSlider::ClampToNeighbours(const CMarker* aMarker, float& v) {
  const int i = IndexOf(aMarker);
  if (i > 0) {
    const float b = m_Markers[i - 1]->m_fValue;
    // With the lower neighbour this close to the top there is no room for the gap, so the marker
    // goes to the maximum. The lower neighbour is looked at first and wins if both would hold the
    // marker.
    if (b >= m_fMax - 1.0f) {
      v = m_fMax;
      m_nHeldBy = 1;
      return;
    }
    if (v <= b + 1.0f) {
      v = b + 1.0f;
      m_nHeldBy = 1;
      return;
    }
  }
  if (i >= 0 && i + 1 < MarkerCount()) {
    const float a = m_Markers[i + 1]->m_fValue;
    if (a > m_fMin + 1.0f && v >= a - 1.0f) {
      v = a - 1.0f;
      m_nHeldBy = 2;
      return;
    }
    // The same at the other end: an upper neighbour within 1.0 of the minimum leaves only the
    // minimum itself.
    if (a <= m_fMin + 1.0f) {
      v = m_fMin;
      m_nHeldBy = 2;
      return;
    }
  }
  m_nHeldBy = 0;
}

// Without a marker the given text comes back unchanged. Whole-number mode rounds for display.
std::string CMultiSlider::FormatMarkerValue(const CMarker* aMarker, std::string aText) const {
  if (aMarker == nullptr) return aText;
  char lText[64];
  std::snprintf(lText, sizeof lText, (m_dwFlags & MSF_INTEGER) != 0 ? "%.0f" : "%.1f",
                static_cast<double>(aMarker->m_fValue));
  return lText;
}

void CMultiSlider::ComputeLayout(const TrackbarLayout& aLayout) {
  m_rcClient = aLayout.mClient;
  m_rcChannel = aLayout.mChannel;
  m_rcThumb = aLayout.mThumb;
  m_nOrientation = 0;
  const uint32_t lStyle = aLayout.mStyle;
  const bool lVertical = (lStyle & TBS_VERT) != 0;
  const bool lBoth = (lStyle & TBS_BOTH) != 0;
  if (lVertical) {
    m_nOrientation = 1;
    // A vertical control reports its channel as if it lay flat, so x and y are exchanged below.
    // The shift s then moves it across the control: to the middle for TBS_BOTH, to 4 pixels from
    // the right edge for TBS_LEFT, otherwise 2 pixels to the left. The thumb moves by the same
    // amount to stay in line with the channel.
    const MsRect o = m_rcChannel;
    int s = -2;
    if (lBoth) {
      s = Round0(m_rcClient.right * 0.5) - o.top - Round0((o.bottom - o.top) * 0.5);
    } else if ((lStyle & TBS_LEFT) != 0) {
      s = m_rcClient.right - o.bottom - 4;
    }
    m_rcChannel = {o.top + s, o.left, o.bottom + s, o.right};
    m_rcThumb.left += s;
    m_rcThumb.right += s;
  }
  if (lBoth) {
    m_bBothSides = true;
    if (!lVertical) {
      // Centres the channel vertically and takes the thumb along, as s does for a vertical
      // control.
      const int s = Round0(m_rcClient.bottom * 0.5) - m_rcChannel.top -
                    Round0((m_rcChannel.bottom - m_rcChannel.top) * 0.5);
      m_rcChannel.top += s;
      m_rcChannel.bottom += s;
      m_rcThumb.top += s;
      m_rcThumb.bottom += s;
    }
  } else {
    m_bBothSides = false;
    // In the Windows styles TBS_TOP and TBS_LEFT are the same bit, so this turns 0 into 2 for a
    // horizontal control and 1 into 3 for a vertical one.
    if ((lStyle & TBS_TOP) != 0) {
      m_nOrientation += 2;
      if (!lVertical) {
        m_rcChannel.top += 4;
        m_rcChannel.bottom += 4;
        m_rcThumb.top += 4;
        m_rcThumb.bottom += 4;
      }
    }
  }
  // Set before the loop, since UpdateMarkerRects() maps values through the track.
  m_rcTrack = m_rcChannel;
  for (size_t i = 0; i < m_Markers.size();) {
    CMarker* m = m_Markers[i].get();
    if (m->m_fValue > m_fMax || m->m_fValue < m_fMin) {
      // The index stays put after a removal because the next marker moves into this place.
      RemoveMarker(m);
    } else {
      UpdateMarkerRects(*m);
      ++i;
    }
  }
  m_bLayoutValid = true;
}

// A press either grabs the marker under the mouse or, with fewer markers than allowed, prepares a
// new one. The new marker stays outside the list, and so unpainted, until OnLButtonUp() decides
// about it.
void CMultiSlider::OnLButtonDown(MsPoint aPoint, MsPoint aScreen) {
  m_Bubble.Hide();
  m_rcHover = {};
  m_pGrabbed = HitTest(aPoint);
  if (m_pGrabbed != nullptr) {
    m_fPressValue = m_pGrabbed->m_fValue;
  } else if (MarkerCount() < m_nMaxMarkers) {
    m_pNewMarker = std::make_unique<CMarker>();
    m_pNewMarker->m_fValue = static_cast<float>(RoundTo(PixelToValue(aPoint), 1));
    UpdateMarkerRects(*m_pNewMarker);
    m_fPressValue = m_pNewMarker->m_fValue;
  }
  if ((m_dwFlags & MSF_BUBBLE) != 0) {
    const MsPoint lAt = BubblePlace(aScreen);
    m_Bubble.ShowAt(lAt.x, lAt.y, FormatMarkerValue(m_pGrabbed));
  }
  if ((m_dwFlags & MSF_KEEPAPART) != 0 && m_pGrabbed != nullptr && MarkerCount() > 1) {
    // Clamping already at the press sets m_nHeldBy for this marker, so that a release without a
    // move does not act on the record of an earlier drag.
    ClampToNeighbours(m_pGrabbed, m_pGrabbed->m_fValue);
  }
  if (m_pGrabbed != nullptr) mCapture = true;
}

void CMultiSlider::OnMouseMove(MsPoint aPoint, MsPoint aScreen, bool aLeftDown) {
  if (m_pGrabbed == nullptr) {
    if (aLeftDown && m_rcTrack.Contains(aPoint.x, aPoint.y)) {
      // A marker can also be picked up by moving onto it along the track with the button already
      // down.
      m_pGrabbed = HitTest(aPoint);
    } else {
      UpdateHover(aPoint);
      return;
    }
  }
  (void)aScreen;
  if (!aLeftDown || m_pGrabbed == nullptr) return;
  // A removable marker stays where it was while the mouse is off the track; the release then
  // decides whether it goes.
  if ((m_dwFlags & MSF_REMOVABLE) != 0 && !m_rcTrack.Contains(aPoint.x, aPoint.y)) return;
  float v = PixelToValue(aPoint);
  if ((m_dwFlags & MSF_KEEPAPART) != 0 && MarkerCount() > 1) ClampToNeighbours(m_pGrabbed, v);
  // The mouse may be beyond the channel's ends, where PixelToValue() leaves the range.
  if (v >= m_fMax) v = m_fMax;
  if (v <= m_fMin) v = m_fMin;
  const MsRect lOld = m_pGrabbed->m_rcBody;
  m_pGrabbed->m_fValue = v;
  UpdateMarkerRects(*m_pGrabbed);
  const MsRect& lNew = m_pGrabbed->m_rcBody;
  // A move too small to shift the body by a pixel still changes the value but needs no drawing.
  if (lNew == lOld) return;
  // Only the strip round the old and the new body is drawn again.
  if (Vertical()) {
    Invalidate({m_rcClient.left, std::min(lOld.top, lNew.top) - 1, m_rcClient.right,
                std::max(lOld.bottom, lNew.bottom)});
  } else {
    Invalidate({std::min(lOld.left, lNew.left) - 6, m_rcClient.top, std::max(lOld.right, lNew.right) + 6,
                m_rcClient.bottom});
  }
  UpdateHover(aPoint);
}

// Ends the press in one of four ways: a new marker is inserted or dropped, a removable one is
// deleted, a moved one is sorted in again, or a held one stays put. Only the last two reach the
// notification.
void CMultiSlider::OnLButtonUp(MsPoint aPoint, MsPoint aScreen) {
  mFocusRequest = true;
  m_Bubble.Hide();
  mCapture = false;
  const bool lKeepApart = (m_dwFlags & MSF_KEEPAPART) != 0;
  float v = static_cast<float>(RoundTo(PixelToValue(aPoint), 1));
  // A held marker keeps the value the last clamp gave it. Taking the neighbour's value for v
  // merely lets it pass the range test below, so that a release past the channel's end is still
  // reported.
  if (m_pGrabbed != nullptr && lKeepApart && m_nHeldBy != 0) {
    const int i = IndexOf(m_pGrabbed) + (m_nHeldBy == 1 ? -1 : 1);
    if (i >= 0 && i < MarkerCount()) v = m_Markers[i]->m_fValue;
  }
  if (m_pNewMarker != nullptr) {
    // The new marker keeps the value from the press; the release point just decides whether it is
    // accepted. Released off the channel, it is destroyed by the reset.
    if (m_rcChannel.Contains(aPoint.x, aPoint.y) && m_fMin <= v && v <= m_fMax) {
      InsertMarker(std::move(m_pNewMarker));
      InvalidateAll();
    }
    m_pNewMarker.reset();
    m_pGrabbed = nullptr;
    return;
  }
  // The grab ends here, ahead of the returns below, so none of them leaves a marker stuck to the
  // mouse.
  CMarker* lMarker = std::exchange(m_pGrabbed, nullptr);
  if (lMarker == nullptr) return;
  if ((m_dwFlags & MSF_REMOVABLE) != 0) {
    // Removal needs a release outside the whole control. Off the channel but still inside, the
    // marker survives.
    if (!m_rcClient.Contains(aPoint.x, aPoint.y)) {
      RemoveMarker(lMarker);
      InvalidateAll();
      return;
    }
  } else {
    v = std::clamp(v, m_fMin, m_fMax);
    // Only the lowest marker may be dropped at the minimum.
    if (MarkerCount() > 1 && IndexOf(lMarker) != 0 && v == m_fMin) v = m_fPressValue;
  }
  if (v < m_fMin || v > m_fMax) return;
  // A dragged marker may have passed others, so it is replaced by a new one that InsertMarker()
  // puts in order. RemoveMarker() destroys the old object, hence lMarker is pointed at the new one
  // before the bubble and the notification use it.
  if (!(lKeepApart && m_nHeldBy != 0)) {
    auto lMoved = std::make_unique<CMarker>();
    lMoved->m_fValue = v;
    UpdateMarkerRects(*lMoved);
    RemoveMarker(lMarker);
    lMarker = lMoved.get();
    InsertMarker(std::move(lMoved));
    InvalidateAll();
  }
  if ((m_dwFlags & MSF_BUBBLE) != 0) {
    const MsPoint lAt = BubblePlace(aScreen);
    m_Bubble.ShowAt(lAt.x, lAt.y, FormatMarkerValue(lMarker));
  }
  if (mNotify) {
    NMMULTISLIDER lRecord;
    lRecord.hdr = {mWindow, static_cast<uintptr_t>(m_nID), MSN_MARKERMOVED};
    // The index is looked up after the sorting, so it can differ from the one the marker had at
    // the press. The value is cut to a whole number, 3.7 being sent as 3.
    lRecord.nIndex = IndexOf(lMarker);
    lRecord.nValue = static_cast<int32_t>(lMarker->m_fValue);
    mNotify(static_cast<uintptr_t>(m_nID), lRecord);
  }
}

void CMultiSlider::UpdateHover(MsPoint aPoint) {
  // During a drag the bubble just follows with its text; the hover zone and timer are left alone.
  if (m_pGrabbed != nullptr && (m_dwFlags & MSF_BUBBLE) != 0) {
    m_Bubble.SetWindowText(FormatMarkerValue(m_pGrabbed));
    m_Bubble.ShowNoActivate();
    return;
  }
  // Inside the zone of the last hit nothing happens, otherwise each small move would start the
  // delay anew and the bubble would not appear until the mouse rested.
  if (m_rcHover.Contains(aPoint.x, aPoint.y)) return;
  m_rcHover = {};
  CMarker* m = HitTest(aPoint);
  const MsRect lZone = m != nullptr
                           ? MsRect{m->m_rcBody.left, m->m_rcBody.top, m->m_rcBody.right, m_rcClient.bottom}
                           : MsRect{};
  if (m != nullptr && lZone.Contains(aPoint.x, aPoint.y)) {
    mTimerRunning = true;
    // Starts are counted because a flag could not show a restart while the timer is already
    // running; Apply() compares the count with the one it last saw.
    ++mTimerStarts;
    m_rcHover = lZone;
  } else {
    m_Bubble.Hide();
    KillHoverTimer();
  }
  m_pHover = m;
}

// No capture here: the mouse is held only between press and release.
void CMultiSlider::OnTimer(MsPoint aScreen) {
  if (m_pHover != nullptr && (m_dwFlags & MSF_BUBBLE) != 0) {
    const MsPoint lAt = BubblePlace(aScreen);
    m_Bubble.ShowAt(lAt.x, lAt.y, FormatMarkerValue(m_pHover));
  } else {
    m_Bubble.Hide();
    // Forgetting the zone lets the next move over a marker start the delay again.
    m_rcHover = {};
  }
  // The timer works once per start, so a repeating timer has to be stopped here.
  KillHoverTimer();
}

// Disabling greys the segments after saving their colours, and enabling brings them back. The
// calls have to alternate: a second disabling in a row would save the grey.
void CMultiSlider::OnEnable(bool aEnabled) {
  if (!aEnabled) {
    m_SavedColors = m_SegmentColors;
    std::fill(m_SegmentColors.begin(), m_SegmentColors.end(), SysColorRef(qvp::ui::COLOR_BTNFACE));
  } else if (!m_SavedColors.empty()) {
    m_SegmentColors = m_SavedColors;
  }
  InvalidateAll();
}

namespace {
DrawStep Line(int x1, int y1, int x2, int y2) {
  DrawStep s;
  s.mKind = DrawStep::kLine;
  s.mFrom = {x1, y1};
  s.mTo = {x2, y2};
  return s;
}
DrawStep Text(int x, int y, uint32_t aAlign, std::string aText) {
  DrawStep s;
  s.mKind = DrawStep::kText;
  s.mFrom = {x, y};
  s.mFlags = aAlign;
  s.mText = std::move(aText);
  return s;
}
// A system colour index of -1 tells the painter to use aColor instead.
DrawStep Fill(const MsRect& aRect, int aSysColor, COLORREF aColor = 0) {
  DrawStep s;
  s.mKind = DrawStep::kFill;
  s.mRect = aRect;
  s.mSysColor = aSysColor;
  s.mColor = aColor;
  return s;
}
DrawStep Edge(const MsRect& aRect, uint32_t aEdge, uint32_t aFlags) {
  DrawStep s;
  s.mKind = DrawStep::kEdge;
  s.mRect = aRect;
  s.mEdge = aEdge;
  s.mFlags = aFlags;
  return s;
}
using qvp::ui::BF_BOTTOM;
using qvp::ui::BF_LEFT;
using qvp::ui::BF_RECT;
using qvp::ui::BF_RIGHT;
using qvp::ui::BF_TOP;
using qvp::ui::EDGE_RAISED;
}  // namespace

void CMultiSlider::AddTicksAndLabels(std::vector<DrawStep>& aSteps, int q, float aValue, bool aLabel) const {
  const MsRect& c = m_rcChannel;
  // Tick marks are half as long as the channel is thick, so a channel of 4 pixels gives marks of
  // 2, except for the vertical case with its tips to the right.
  const int h = Round0((Vertical() ? c.right - c.left : c.bottom - c.top) * 0.5);
  char lBuffer[64] = "";
  if (aLabel) {
    std::snprintf(lBuffer, sizeof lBuffer, (m_dwFlags & MSF_INTEGER) != 0 ? "%.0lf" : "%.1lf",
                  static_cast<double>(aValue));
  }
  const std::string lLabel = lBuffer;
  auto lAddLabel = [&](int x, int y, uint32_t aAlign) {
    if (aLabel) aSteps.push_back(Text(x, y, aAlign, lLabel));
  };
  if (m_bBothSides && !Vertical()) {
    aSteps.push_back(Line(q, c.bottom, q, c.bottom + h));
    aSteps.push_back(Line(q, c.top, q, c.top - h));
    lAddLabel(q, m_rcClient.bottom, TA_BOTTOM | TA_CENTER);
    lAddLabel(q, c.top - h, TA_BASELINE | TA_CENTER);
  } else if (m_bBothSides) {
    aSteps.push_back(Line(c.right, q, c.right + h, q));
    aSteps.push_back(Line(c.left, q, c.left - h, q));
    lAddLabel(c.right + h + 1, q, TA_BASELINE);
    lAddLabel(c.left - h, q, TA_BASELINE | TA_RIGHT);
  } else if (m_nOrientation == 0) {
    aSteps.push_back(Line(q, c.bottom, q, c.bottom + h));
    lAddLabel(q, m_rcClient.bottom, TA_BOTTOM | TA_CENTER);
  } else if (m_nOrientation == 1) {
    // A third of the channel's right coordinate, not of its width.
    const int lEnd = c.right + Round0(c.right * 0.33333334f);
    aSteps.push_back(Line(c.right, q, lEnd, q));
    lAddLabel(lEnd + 1, q, TA_BASELINE);
  } else if (m_nOrientation == 2) {
    aSteps.push_back(Line(q, c.top, q, c.top - h));
    lAddLabel(q, c.top - h, TA_BASELINE | TA_CENTER);
  } else {
    aSteps.push_back(Line(c.left, q, c.left - h, q));
    lAddLabel(c.left - h, q, TA_BASELINE | TA_RIGHT);
  }
}

void CMultiSlider::AddSegments(std::vector<DrawStep>& aSteps) const {
  // The inset of 2 pixels leaves the sunken edge round the channel visible.
  const MsRect lInner{m_rcChannel.left + 2, m_rcChannel.top + 2, m_rcChannel.right - 2,
                      m_rcChannel.bottom - 2};
  const Extent e = GetChannelExtent();
  int lBegin = Round0(e.mStart);
  int lLast = e.mStart + e.mLength;
  if (Vertical()) {
    const bool lReversed = (m_dwFlags & MSF_REVERSED) != 0;
    lBegin += lReversed ? 2 : -1;
    lLast += lReversed ? -2 : 2;
  }
  // A vertical channel that is not reversed runs upwards, so a can be the larger coordinate;
  // sorting the two keeps the rectangle from being inside out. A segment without a colour is left
  // unpainted.
  auto lBand = [&](int a, int b, size_t aColor) {
    if (aColor >= m_SegmentColors.size()) return;
    const int lLow = std::min(a, b);
    const int lHigh = std::max(a, b);
    const MsRect r = Vertical() ? MsRect{lInner.left, lLow, lInner.right, lHigh}
                                : MsRect{lLow, lInner.top, lHigh, lInner.bottom};
    aSteps.push_back(Fill(r, -1, m_SegmentColors[aColor]));
  };
  // Colour i fills the stretch from the previous marker, or the channel's start, up to marker i,
  // which needs the markers in ascending order. The few pixels a band runs past p are covered by
  // the body, drawn later.
  for (size_t i = 0; i < m_Markers.size(); ++i) {
    const int p = ValueToPixel(m_Markers[i]->m_fValue);
    int lEnd = p;
    int lNext = p;
    if (!m_bBothSides) {
      lEnd = Vertical() ? p + 6 : p + 2;
      lNext = Vertical() ? p + 6 : p;
    }
    lBand(lBegin, lEnd, i);
    lBegin = lNext;
  }
  // The last colour covers the rest, or the whole channel if there are no markers.
  lBand(lBegin, lLast, m_Markers.size());
}

void CMultiSlider::AddMarker(std::vector<DrawStep>& aSteps, const CMarker& m) const {
  if (m_bBothSides) {
    aSteps.push_back(Edge(m.m_rcBody, EDGE_RAISED, BF_RECT | BF_MIDDLE));
    return;
  }
  // The side missing from each entry is the one where the tip joins the body, in the order of
  // orientations 0 to 3. An edge there would draw a line between body and tip.
  static constexpr uint32_t kBodyAgain[4] = {BF_LEFT | BF_TOP | BF_RIGHT, BF_LEFT | BF_TOP | BF_BOTTOM,
                                             BF_LEFT | BF_RIGHT | BF_BOTTOM, BF_TOP | BF_RIGHT | BF_BOTTOM};
  aSteps.push_back(Edge(m.m_rcBody, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | BF_MIDDLE));
  const int p = ValueToPixel(m.m_fValue);
  for (const MsRect* lTip : {&m.m_rcTipB, &m.m_rcTipA}) {
    DrawStep s;
    s.mKind = DrawStep::kTip;
    s.mRect = *lTip;
    s.mFlags = m_nOrientation;
    // The point of the tip: at p, on the side away from the body.
    switch (m_nOrientation) {
      case 0:
        s.mFrom = {p, lTip->bottom};
        break;
      case 1:
        s.mFrom = {lTip->right, p};
        break;
      case 2:
        s.mFrom = {p, lTip->top};
        break;
      default:
        s.mFrom = {lTip->left, p};
        break;
    }
    aSteps.push_back(s);
  }
  // The body is filled and edged once more after the tips, which removes the first pass's edge on
  // the tip's side.
  aSteps.push_back(Edge(m.m_rcBody, EDGE_RAISED, kBodyAgain[m_nOrientation] | BF_MIDDLE));
}

// Returns the steps from back to front: background, channel, focus frame, tick marks, segments,
// markers. The order matters, as later steps cover earlier ones. Nothing in the model changes, so
// painting may be repeated at will.
std::vector<DrawStep> CMultiSlider::Paint(int aNumTics) const {
  std::vector<DrawStep> lSteps;
  lSteps.push_back(Fill(m_rcClient, qvp::ui::COLOR_BTNFACE));
  lSteps.push_back(Fill(m_rcChannel, COLOR_SCROLLBAR));
  lSteps.push_back(Edge(m_rcChannel, EDGE_SUNKEN, BF_RECT));
  if (m_bFocused && (m_dwFlags & MSF_FOCUSRECT) != 0) {
    DrawStep s;
    s.mKind = DrawStep::kFocusRect;
    s.mRect = m_rcClient;
    lSteps.push_back(s);
  }
  const Extent e = GetChannelExtent();
  const bool lLabels = (m_dwFlags & MSF_LABELS) != 0;
  for (int i = 0; i < aNumTics; ++i) {
    // A single mark would make the divisor below zero.
    if (aNumTics == 1) {
      // One tick mark: at the start, without end labels.
      AddTicksAndLabels(lSteps, e.mStart, m_fMin, false);
      break;
    }
    // Five marks on a channel from 10 to 210 fall on 10, 60, 110, 160 and 210.
    const int q = Round0(e.mStart + static_cast<double>(i) * e.mLength / (aNumTics - 1));
    const bool lEnd = i == 0 || i == aNumTics - 1;
    AddTicksAndLabels(lSteps, q, m_fMin + static_cast<float>(i) * m_fRange / static_cast<float>(aNumTics - 1),
                      lLabels && lEnd);
  }
  if (lLabels) {
    for (const auto& m : m_Markers) {
      // The grabbed marker has no label while it is dragged.
      if (m.get() != m_pGrabbed) AddTicksAndLabels(lSteps, ValueToPixel(m->m_fValue), m->m_fValue, true);
    }
  }
  if ((m_dwFlags & MSF_SEGMENTS) != 0) AddSegments(lSteps);
  for (const auto& m : m_Markers) AddMarker(lSteps, *m);
  return lSteps;
}

// The control.

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionSlider>

namespace {
MsPoint ToPoint(const QPointF& aPoint) {
  const QPoint p = aPoint.toPoint();
  return {p.x(), p.y()};
}
QRect ToQt(const MsRect& r) { return qvp::ui::FromLtrb(r.left, r.top, r.right, r.bottom); }
QColor FromColorref(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
}  // namespace

// mBubble holds a pointer into mModel, so the model has to be built before it and outlive it. The
// slider's own tick marks are switched off, since the model supplies them as drawing steps.
MultiSliderWidget::MultiSliderWidget(uint32_t dwFlags, uint32_t aStyle, QWidget* aParent)
    : QSlider((aStyle & TBS_VERT) != 0 ? Qt::Vertical : Qt::Horizontal, aParent),
      mModel(dwFlags),
      mStyle(aStyle),
      mBubble(std::make_unique<BubbleWidget>(&mModel.Bubble(), true)),
      mTimers(qvp::ui::MakeWindowTimers(*this)),
      mFont("Arial") {
  mFont.setPixelSize(12);
  setTickPosition(QSlider::NoTicks);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, moves arrive only with a button down, and the hover bubble would not start.
  setMouseTracking(true);
  mModel.mTrackbarPos = [this] { return value(); };
  mModel.mWindow = this;
}

MultiSliderWidget::~MultiSliderWidget() = default;

// The style's groove and handle give the channel's length and the thumb's size; across the axis they
// are placed as the control underneath places them for its style (the thumb's pointed side beyond the
// channel), and a vertical control reports its channel turned, as if it were horizontal.
TrackbarLayout MultiSliderWidget::CurrentLayout() const {
  QStyleOptionSlider lOption;
  initStyleOption(&lOption);
  const QRect lGroove = style()->subControlRect(QStyle::CC_Slider, &lOption, QStyle::SC_SliderGroove, this);
  const QRect lHandle = style()->subControlRect(QStyle::CC_Slider, &lOption, QStyle::SC_SliderHandle, this);
  const bool lVertical = (mStyle & TBS_VERT) != 0;
  // The channel is 10 pixels thick with a selection range and 4 without.
  const int t = (mStyle & TBS_ENABLESELRANGE) != 0 ? 10 : 4;
  const int lAcross = lVertical ? width() : height();
  const int lThumb = lVertical ? lHandle.width() : lHandle.height();
  // The channel is shortened by half a thumb at each end so that a thumb centred on an end stays
  // inside the groove. A groove of 200 pixels from 0 and a handle of 10 give 5 to 195; the 1 added
  // below makes up for Qt's inclusive right and bottom.
  const int lHalfLength = (lVertical ? lHandle.height() : lHandle.width()) / 2;
  const int lBegin = (lVertical ? lGroove.top() : lGroove.left()) + lHalfLength;
  const int lEnd = (lVertical ? lGroove.bottom() : lGroove.right()) + 1 - lHalfLength;
  // These centred offsets are final for TBS_BOTH; the one-sided styles replace them below.
  int h0 = (lAcross - lThumb) / 2;
  int c0 = (lAcross - t) / 2;
  if ((mStyle & TBS_BOTH) == 0) {
    if (!lVertical && (mStyle & TBS_TOP) == 0) {
      c0 = h0 + 2;
    } else if (!lVertical) {
      h0 -= 4;
      c0 = h0 + lThumb - 2 - t;
    } else if ((mStyle & TBS_LEFT) == 0) {
      h0 += 2;
      c0 = h0 + 2;
    } else {
      h0 = lAcross - 2 - lThumb;
      c0 = lAcross - 4 - t;
    }
  }
  TrackbarLayout lLayout;
  lLayout.mStyle = mStyle;
  lLayout.mClient = {0, 0, width(), height()};
  lLayout.mChannel = {lBegin, c0, lEnd, c0 + t};
  // The thumb is given in real coordinates, unlike the channel, and over the full length, because
  // the model uses just its extent across the axis.
  lLayout.mThumb = lVertical ? MsRect{h0, lBegin, h0 + lThumb, lEnd} : MsRect{lBegin, h0, lEnd, h0 + lThumb};
  return lLayout;
}

int MultiSliderWidget::NumTics() const {
  if ((mStyle & TBS_NOTICKS) != 0) return 0;
  // A range of 0 to 100 with a frequency of 25 gives 5 marks. The model spreads them evenly, so a
  // remainder of the division widens the gaps instead of leaving a rest. A frequency of zero falls
  // through to the two end marks.
  if ((mStyle & TBS_AUTOTICKS) != 0 && mTicFreq > 0) return (maximum() - minimum()) / mTicFreq + 1;
  return 2;
}

void MultiSliderWidget::EnsureLayout() {
  // Called ahead of the mouse handlers and the paint, which would otherwise use rectangles from
  // before the last Init().
  if (!mModel.LayoutValid()) mModel.ComputeLayout(CurrentLayout());
}

void MultiSliderWidget::Init(int nID, float fMin, float fMax, int nTicFreq, int nMarkers,
                             const float* pValues, const COLORREF* pColors, uint32_t dwFlags) {
  // Enabling has to come before the model's Init(): it restores the colours saved at disabling,
  // and done afterwards it would put the old ones over the new.
  setEnabled(true);
  mTicFreq = nTicFreq;
  mModel.Init(nID, fMin, fMax, nTicFreq, nMarkers, pValues, pColors, dwFlags);
  Apply();
}

void MultiSliderWidget::SetMarkerValue(int nIndex, float fValue) {
  mModel.SetMarkerValue(nIndex, fValue);
  Apply();
}

// Has to follow each call that changes the model, or the change stays invisible. repaint() draws
// at once, so paintEvent() runs from within this loop.
void MultiSliderWidget::Apply() {
  for (const MsRect& r : mModel.TakeInvalid()) repaint(ToQt(r));
  if (mModel.TakeFocusRequest()) setFocus(Qt::MouseFocusReason);
  mBubble->Sync();
  // A differing count means a new start, which sets the timer again even if it is still running.
  // The flag below handles the stop.
  if (mModel.HoverTimerStarts() != mTimerStarts) {
    mTimerStarts = mModel.HoverTimerStarts();
    mTimers->SetTimer(CMultiSlider::m_nHoverTimerID, CMultiSlider::m_nHoverDelay);
  }
  if (!mModel.HoverTimerRunning() && mTimerRunning) mTimers->KillTimer(CMultiSlider::m_nHoverTimerID);
  mTimerRunning = mModel.HoverTimerRunning();
}

void MultiSliderWidget::OnTimer(uint32_t) {
  mModel.OnTimer(ToPoint(QCursor::pos()));
  Apply();
}

// The control's own handling only: the slider's would move its hidden position with the mouse.
void MultiSliderWidget::mousePressEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton) return;
  EnsureLayout();
  mModel.OnLButtonDown(ToPoint(aEvent->position()), ToPoint(aEvent->globalPosition()));
  Apply();
}

void MultiSliderWidget::mouseMoveEvent(QMouseEvent* aEvent) {
  EnsureLayout();
  mModel.OnMouseMove(ToPoint(aEvent->position()), ToPoint(aEvent->globalPosition()),
                     (aEvent->buttons() & Qt::LeftButton) != 0);
  Apply();
}

void MultiSliderWidget::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (aEvent->button() != Qt::LeftButton) return;
  EnsureLayout();
  mModel.OnLButtonUp(ToPoint(aEvent->position()), ToPoint(aEvent->globalPosition()));
  Apply();
}

// The mouse is not held while hovering, so leaving the control is where the hover ends: as a move
// beyond every marker would.
void MultiSliderWidget::leaveEvent(QEvent* aEvent) {
  QSlider::leaveEvent(aEvent);
  // With a button down a drag may be going on outside the control, and a made-up move would
  // disturb it.
  if (QApplication::mouseButtons() != Qt::NoButton) return;
  mModel.OnMouseMove({-1, -1}, ToPoint(QCursor::pos()), false);
  Apply();
}

void MultiSliderWidget::focusInEvent(QFocusEvent* aEvent) {
  QSlider::focusInEvent(aEvent);
  mModel.OnSetFocus();
}

void MultiSliderWidget::focusOutEvent(QFocusEvent* aEvent) {
  QSlider::focusOutEvent(aEvent);
  mModel.OnKillFocus();
}

void MultiSliderWidget::changeEvent(QEvent* aEvent) {
  QSlider::changeEvent(aEvent);
  if (aEvent->type() != QEvent::EnabledChange) return;
  mModel.OnEnable(isEnabled());
  Apply();
}

namespace {
QColor SliderColor(int aIndex, const QWidget* aWidget) {
  if (aIndex == COLOR_SCROLLBAR) return aWidget->palette().color(QPalette::Midlight);
  if (aIndex == COLOR_3DDKSHADOW) return aWidget->palette().color(QPalette::Shadow);
  return qvp::ui::GetSysColor(aIndex, aWidget);
}

// Half of a pointed tip: the side next to the body, and the point.
void DrawTip(QPainter& aPainter, const DrawStep& s, const QWidget* aWidget) {
  // For a tip, mFlags holds the orientation, not edge flags. The points a and b are the ends of
  // the side that touches the body.
  const MsRect& r = s.mRect;
  MsPoint a;
  MsPoint b;
  switch (s.mFlags) {
    case 0:
      a = {r.left, r.top};
      b = {r.right, r.top};
      break;
    case 1:
      a = {r.left, r.top};
      b = {r.left, r.bottom};
      break;
    case 2:
      a = {r.left, r.bottom};
      b = {r.right, r.bottom};
      break;
    default:
      a = {r.right, r.top};
      b = {r.right, r.bottom};
      break;
  }
  const QPolygon lTriangle({QPoint(a.x, a.y), QPoint(b.x, b.y), QPoint(s.mFrom.x, s.mFrom.y)});
  aPainter.setPen(Qt::NoPen);
  aPainter.setBrush(qvp::ui::GetSysColor(qvp::ui::COLOR_BTNFACE, aWidget));
  aPainter.drawPolygon(lTriangle);
  aPainter.setBrush(Qt::NoBrush);
  // The slanted side: light where it faces up or left, shadow elsewhere.
  const bool lFirst = (s.mFlags == 0 || s.mFlags == 2) ? a.x != s.mFrom.x : a.y != s.mFrom.y;
  // The slanted side starts at the end that is not level with the point. With the tip down at x =
  // 50, the left half spans 46 to 50 and starts at a, in the light colour; the right half spans 50
  // to 54 and starts at b, in shadow.
  const MsPoint lFrom = lFirst ? a : b;
  const bool lLight = s.mFlags >= 2 ? true : lFirst;
  aPainter.setPen(lLight ? qvp::ui::GetSysColor(qvp::ui::COLOR_BTNHIGHLIGHT, aWidget)
                         : SliderColor(COLOR_3DDKSHADOW, aWidget));
  aPainter.drawLine(lFrom.x, lFrom.y, s.mFrom.x, s.mFrom.y);
}

void DrawLabel(QPainter& aPainter, const DrawStep& s) {
  const QFontMetrics lMetrics(aPainter.font());
  const QString lText = QString::fromStdString(s.mText);
  const int w = lMetrics.horizontalAdvance(lText);
  int x = s.mFrom.x;
  // The whole mask is compared because TA_CENTER contains the bit of TA_RIGHT, and TA_BASELINE
  // that of TA_BOTTOM. Testing single bits would take centred text for right-aligned.
  if ((s.mFlags & TA_CENTER) == TA_CENTER) {
    x -= w / 2;
  } else if ((s.mFlags & TA_RIGHT) != 0) {
    x -= w;
  }
  int y = s.mFrom.y;
  // QPainter puts text on its baseline, so that case needs no shift; bottom alignment moves up by
  // the descent and top alignment down by the ascent.
  if ((s.mFlags & TA_BASELINE) == TA_BASELINE) {
  } else if ((s.mFlags & TA_BOTTOM) != 0) {
    y -= lMetrics.descent();
  } else {
    y += lMetrics.ascent();
  }
  aPainter.drawText(x, y, lText);
}
}  // namespace

void MultiSliderWidget::paintEvent(QPaintEvent*) {
  EnsureLayout();
  QPainter lPainter(this);
  lPainter.setFont(mFont);
  const QColor lLineColor = SliderColor(COLOR_3DDKSHADOW, this);
  for (const DrawStep& s : mModel.Paint(NumTics())) {
    switch (s.mKind) {
      case DrawStep::kFill:
        lPainter.fillRect(ToQt(s.mRect),
                          s.mSysColor >= 0 ? SliderColor(s.mSysColor, this) : FromColorref(s.mColor));
        break;
      case DrawStep::kEdge:
        // The middle is filled before the edges, which would otherwise be painted over. The mask
        // in the next call then passes on just the four sides.
        if ((s.mFlags & BF_MIDDLE) != 0) {
          lPainter.fillRect(ToQt(s.mRect), qvp::ui::GetSysColor(qvp::ui::COLOR_BTNFACE, this));
        }
        qvp::ui::DrawEdge(lPainter, ToQt(s.mRect), s.mEdge, s.mFlags & qvp::ui::BF_RECT, this);
        break;
      case DrawStep::kTip:
        DrawTip(lPainter, s, this);
        break;
      case DrawStep::kFocusRect: {
        QStyleOptionFocusRect lOption;
        lOption.initFrom(this);
        lOption.rect = ToQt(s.mRect);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &lOption, &lPainter, this);
        break;
      }
      case DrawStep::kLine: {
        // The last point is left out.
        const int dx = (s.mTo.x > s.mFrom.x) - (s.mTo.x < s.mFrom.x);
        // QPainter draws both end points, so the end is pulled back by one: a line from y = 20 to
        // 22 covers 20 and 21.
        const int dy = (s.mTo.y > s.mFrom.y) - (s.mTo.y < s.mFrom.y);
        // A line without length has no pixel left and is skipped.
        if (dx == 0 && dy == 0) break;
        lPainter.setPen(lLineColor);
        lPainter.drawLine(s.mFrom.x, s.mFrom.y, s.mTo.x - dx, s.mTo.y - dy);
        break;
      }
      case DrawStep::kText:
        lPainter.setPen(qvp::ui::GetSysColor(qvp::ui::COLOR_BTNTEXT, this));
        DrawLabel(lPainter, s);
        break;
    }
  }
}
