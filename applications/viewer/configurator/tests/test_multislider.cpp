// The value bubble and the multi-marker slider: their models with fixed rectangles and metrics, and the
// widgets offscreen (a drag through real mouse events, the markers read back from a rendered image).
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <optional>
#include <qvp/clock.h>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>
#include <string>
#include <vector>

#include "Bubble.h"
#include "MultiSlider.h"

namespace {

// ---- Bubble ----

// 16-pixel lines, 7 pixels a character, one-pixel borders, a 1024 x 768 screen.
CBubble MadeBubble(bool aShadow) {
  // aShadow makes the bubble 5 pixels larger in both directions, which LinesFormatAndSize checks
  // by building every text both ways.
  CBubble lBubble{BubbleMetrics{}};
  lBubble.Create(aShadow);
  return lBubble;
}

// ShowAt returns whether anything changed. The same text at the same place is refused and leaves
// the paint serial alone, while a move of one pixel or a new text is accepted.
TEST(Bubble, SameTextAndPlaceShowOnceUntilHidden) {
  CBubble lBubble = MadeBubble(true);
  EXPECT_TRUE(lBubble.ShowAt(100, 100, "12.5"));
  const uint64_t lPainted = lBubble.PaintSerial();
  EXPECT_FALSE(lBubble.ShowAt(100, 100, "12.5"));
  EXPECT_EQ(lPainted, lBubble.PaintSerial());
  EXPECT_TRUE(lBubble.ShowAt(101, 100, "12.5"));
  EXPECT_TRUE(lBubble.ShowAt(101, 100, "12.6"));
  // Hiding also drops the remembered text and place, so the very call that would have been refused
  // a moment ago must show the bubble again.
  lBubble.Hide();
  EXPECT_FALSE(lBubble.IsVisible());
  EXPECT_TRUE(lBubble.ShowAt(101, 100, "12.6"));
  EXPECT_TRUE(lBubble.IsVisible());
}

// A text without a line break is centred, any "\n" turns it left, and an empty line counts as one
// blank. "low\nhigh" is 4 characters at its widest: 6 + 28 + 15 = 49 wide and 6 + 32 + 5 = 43
// high. A line is measured without one leading "\r", so "\rbc" and "\r\rx" both come to 14 pixels,
// yet each "\r" adds 5 to the height.
TEST(Bubble, LinesFormatAndSize) {
  struct Case {
    const char* mText;
    std::vector<std::string> mLines;
    uint32_t mFormat;
    int mWidth;   // with the shadow
    int mHeight;  // with the shadow
  };
  // Width: 6 borders + widest line + 10 + 5; height: 6 borders + 16 a line + 5 a "\r" + 5.
  const Case lCases[] = {
      {.mText = "", .mLines = {" "}, .mFormat = kBubbleCentered, .mWidth = 6 + 7 + 15, .mHeight = 6 + 16 + 5},
      {.mText = "123.0",
       .mLines = {"123.0"},
       .mFormat = kBubbleCentered,
       .mWidth = 6 + 35 + 15,
       .mHeight = 27},
      {.mText = "low\nhigh",
       .mLines = {"low", "high"},
       .mFormat = kBubbleLeft,
       .mWidth = 6 + 28 + 15,
       .mHeight = 6 + 32 + 5},
      {.mText = "a\n\rbc",
       .mLines = {"a", "\rbc"},
       .mFormat = kBubbleLeft,
       .mWidth = 6 + 14 + 15,
       .mHeight = 6 + 32 + 5 + 5},
      {.mText = "\r\rx\n",
       .mLines = {"\r\rx", " "},
       .mFormat = kBubbleLeft,
       .mWidth = 6 + 14 + 15,
       .mHeight = 6 + 32 + 10 + 5},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mText);
    CBubble lBubble = MadeBubble(true);
    lBubble.ShowAt(10, 10, c.mText);
    EXPECT_EQ(c.mLines, lBubble.Lines());
    EXPECT_EQ(c.mFormat, lBubble.Format());
    EXPECT_EQ(16, lBubble.LineHeight());
    EXPECT_EQ(c.mWidth, lBubble.Width());
    EXPECT_EQ(c.mHeight, lBubble.Height());
    CBubble lPlain = MadeBubble(false);
    lPlain.ShowAt(10, 10, c.mText);
    EXPECT_EQ(c.mWidth - 5, lPlain.Width());
    EXPECT_EQ(c.mHeight - 5, lPlain.Height());
  }
}

// "99.9" makes a bubble 49 wide and 27 high. Asked for at (1020, 760) it would cross both edges,
// so it is moved to x = 1024 - 49 = 975 and, with 20 pixels kept free at the bottom, y = 748 - 27
// = 721.
TEST(Bubble, KeptInsideTheScreenAtTheRightAndBottomOnly) {
  CBubble lBubble = MadeBubble(true);
  lBubble.ShowAt(1020, 760, "99.9");
  EXPECT_EQ(1024, lBubble.X() + lBubble.Width());
  EXPECT_EQ(768 - 20, lBubble.Y() + lBubble.Height());
  // The corrected place counts as the last one.
  EXPECT_FALSE(lBubble.ShowAt(lBubble.X(), lBubble.Y(), "99.9"));
  // The left and top edges are not held: negative coordinates pass through unchanged.
  lBubble.ShowAt(-30, -40, "99.9");
  EXPECT_EQ(-30, lBubble.X());
  EXPECT_EQ(-40, lBubble.Y());
}

// ---- Slider model ----

TEST(RoundTo, HalvesUpAndDecimals) {
  // A half goes up towards plus infinity, not away from zero, so -2.5 gives -2. The results agree
  // with floor(x * 10^digits + 0.5) / 10^digits: 599.96 to one decimal is floor(5999.6 + 0.5) / 10
  // = 600.
  struct Case {
    float mX;
    int16_t mDigits;
    float mExpected;
  };
  const Case lCases[] = {
      {2.5f, 0, 3.0f}, {-2.5f, 0, -2.0f}, {3.14159f, 1, 3.1f}, {-0.04f, 1, 0.0f}, {599.96f, 1, 600.0f}};
  for (const Case& c : lCases) {
    EXPECT_FLOAT_EQ(c.mExpected, static_cast<float>(RoundTo(c.mX, c.mDigits))) << c.mX << " " << c.mDigits;
  }
}

// A COLORREF holds red in its low byte, so the first entry is red. Init takes one colour more than
// the maximum of markers, because n markers split the channel into n + 1 segments; this table
// therefore serves up to five markers.
const COLORREF kColors[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00};

// The AOI slider's shape: 400 x 40, horizontal on both sides, the channel already centred.
TrackbarLayout AoiLayout() {
  // The channel gives 384 pixels to the range 1 to 1000, about 2.6 units a pixel. Value 100 falls
  // on pixel 8 + 99 / 999 * 384 = 46 and value 600 on pixel 238; the tests below count on these
  // places.
  return {.mClient = {0, 0, 400, 40},
          .mChannel = {8, 15, 392, 25},
          .mThumb = {0, 12, 16, 28},
          .mStyle = TBS_BOTH};
}

// A model without a widget, laid out from given rectangles, that records what it sends to its
// owner. The notifier captures this, so a Slider must stay where it was built and not be copied or
// moved.
struct Slider {
  explicit Slider(uint32_t aFlags, std::vector<float> aValues = {100.0f, 600.0f}, float aMin = 1.0f,
                  float aMax = 1000.0f, TrackbarLayout aLayout = AoiLayout(), int aMaxMarkers = -1)
      : mModel(0xAA) {
    // With -1 the maximum is the number of starting values. A test that adds markers by pressing
    // passes its own maximum and may start with none, in which case Init gets a null pointer and
    // creates no marker.
    const int n = aMaxMarkers >= 0 ? aMaxMarkers : static_cast<int>(aValues.size());
    mModel.Init(1006, aMin, aMax, 1, n, aValues.empty() ? nullptr : aValues.data(), kColors, aFlags);
    // The layout has to follow Init: Init leaves it invalid, and the marker rectangles that Centre
    // reads and the mapping that At uses come from this pass.
    mModel.ComputeLayout(aLayout);
    mModel.mNotify = [this](uintptr_t aId, const NMMULTISLIDER& aRecord) {
      EXPECT_EQ(1006u, aId);
      EXPECT_EQ(MSN_MARKERMOVED, aRecord.hdr.code);
      mNotified.push_back(aRecord);
    };
  }
  // y = 20 is the middle of the channel, which runs from 15 to 25, so a press or release here
  // counts as being on it.
  MsPoint At(float aValue) const { return {mModel.ValueToPixel(aValue), 20}; }
  MsPoint Centre(int aIndex) const {
    const MsRect& r = mModel.Marker(aIndex).m_rcBody;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Each handler takes the point in the client and the point on the screen. Only the bubble's
  // place shows the second one, so a plain drag passes the same point twice. The true says that
  // the button is held during the move.
  void Drag(MsPoint aFrom, MsPoint aTo) {
    mModel.OnLButtonDown(aFrom, aFrom);
    mModel.OnMouseMove(aTo, aTo, true);
    mModel.OnLButtonUp(aTo, aTo);
  }
  // The values come in the model's own order, which lets a test see whether markers were sorted
  // again.
  std::vector<float> Values() const {
    std::vector<float> lValues;
    for (int i = 0; i < mModel.MarkerCount(); ++i) lValues.push_back(mModel.Marker(i).m_fValue);
    return lValues;
  }
  CMultiSlider mModel;
  std::vector<NMMULTISLIDER> mNotified;
};

// A channel 100 pixels long (10 to 110) for the range 0 to 100, reported as a horizontal control
// reports it (a vertical one turns it). Value 25 lands on pixel 35 or 85.
TrackbarLayout SmallLayout(uint32_t aStyle) {
  // The client and thumb are turned for a vertical control but the channel is not, so the model
  // has to swap its axes itself. One pixel then equals one unit: 25 is at 10 + 25 = 35 from the
  // left, or 110 - 25 = 85 when the minimum is at the bottom.
  const bool lVertical = (aStyle & TBS_VERT) != 0;
  return {.mClient = lVertical ? MsRect{0, 0, 40, 120} : MsRect{0, 0, 120, 40},
          .mChannel = {10, 20, 110, 30},
          .mThumb = lVertical ? MsRect{14, 0, 36, 10} : MsRect{0, 14, 10, 36},
          .mStyle = aStyle};
}

// A marker's body is centred on its value's pixel: 8 pixels along a horizontal axis (35 - 4 to 35
// + 4) and 12 along a vertical one (85 - 6 to 85 + 6). A one-sided style adds a tip beyond the
// body, of which mTipA is one half; with both sides it stays empty. Orientation 0 has tips down or
// on both sides, 1 is vertical, 2 has tips up and 3 tips left.
TEST(MultiSliderModel, LayoutsMapBothWaysAndPlaceTheMarker) {
  struct Case {
    const char* mName;
    uint32_t mStyle;
    uint32_t mFlags;
    int mOrientation;
    bool mBoth;
    int mPixel;
    MsRect mBody;
    MsRect mTipA;
  };
  const Case lCases[] = {
      {.mName = "horizontal, both sides",
       .mStyle = TBS_BOTH,
       .mFlags = 0,
       .mOrientation = 0,
       .mBoth = true,
       .mPixel = 35,
       .mBody = {31, 9, 39, 31},
       .mTipA = {}},
      {.mName = "horizontal reversed",
       .mStyle = TBS_BOTH,
       .mFlags = MSF_REVERSED,
       .mOrientation = 0,
       .mBoth = true,
       .mPixel = 85,
       .mBody = {81, 9, 89, 31},
       .mTipA = {}},
      {.mName = "tips down",
       .mStyle = 0,
       .mFlags = 0,
       .mOrientation = 0,
       .mBoth = false,
       .mPixel = 35,
       .mBody = {31, 14, 39, 30},
       .mTipA = {35, 30, 39, 36}},
      {.mName = "tips up",
       .mStyle = TBS_TOP,
       .mFlags = 0,
       .mOrientation = 2,
       .mBoth = false,
       .mPixel = 35,
       .mBody = {31, 25, 39, 41},
       .mTipA = {31, 18, 35, 25}},
      {.mName = "vertical, both sides",
       .mStyle = TBS_VERT | TBS_BOTH,
       .mFlags = 0,
       .mOrientation = 1,
       .mBoth = true,
       .mPixel = 85,
       .mBody = {9, 79, 31, 91},
       .mTipA = {}},
      {.mName = "vertical reversed",
       .mStyle = TBS_VERT | TBS_BOTH,
       .mFlags = MSF_REVERSED,
       .mOrientation = 1,
       .mBoth = true,
       .mPixel = 35,
       .mBody = {9, 29, 31, 41},
       .mTipA = {}},
      {.mName = "tips right",
       .mStyle = TBS_VERT,
       .mFlags = 0,
       .mOrientation = 1,
       .mBoth = false,
       .mPixel = 85,
       .mBody = {12, 79, 28, 91},
       .mTipA = {28, 79, 36, 85}},
      {.mName = "tips left",
       .mStyle = TBS_VERT | TBS_LEFT,
       .mFlags = 0,
       .mOrientation = 3,
       .mBoth = false,
       .mPixel = 85,
       .mBody = {26, 79, 42, 91},
       .mTipA = {18, 85, 26, 91}},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    const bool lVertical = (c.mStyle & TBS_VERT) != 0;
    Slider s(c.mFlags, {25.0f}, 0.0f, 100.0f, SmallLayout(c.mStyle));
    EXPECT_EQ(c.mOrientation, s.mModel.Orientation());
    EXPECT_EQ(c.mBoth, s.mModel.BothSides());
    EXPECT_EQ(c.mPixel, s.mModel.ValueToPixel(25.0f));
    // Only the coordinate along the axis carries the value. The other is set to 20, the middle of
    // the 40-pixel client.
    const MsPoint lPoint = lVertical ? MsPoint{20, c.mPixel} : MsPoint{c.mPixel, 20};
    // The way back is exact here because the channel has one pixel a unit; on the AOI layout a
    // pixel stands for about 2.6 units and the value would be off by a fraction.
    EXPECT_FLOAT_EQ(25.0f, s.mModel.PixelToValue(lPoint));
    EXPECT_EQ(c.mBody, s.mModel.Marker(0).m_rcBody);
    EXPECT_EQ(c.mTipA, s.mModel.Marker(0).m_rcTipA);
  }
}

// An empty range or a channel of no length puts every value at the channel's start and every point
// at the minimum.
TEST(MultiSliderModel, EmptyRangeOrChannelMapsToStartAndMinimum) {
  // Minimum and maximum are both 5, so a plain scale would divide by zero. Even 700, far outside
  // the range, is put at the channel's start, pixel 8.
  Slider lEmptyRange(0, {5.0f}, 5.0f, 5.0f);
  EXPECT_EQ(8, lEmptyRange.mModel.ValueToPixel(5.0f));
  EXPECT_EQ(8, lEmptyRange.mModel.ValueToPixel(700.0f));
  EXPECT_FLOAT_EQ(5.0f, lEmptyRange.mModel.PixelToValue({300, 20}));
  TrackbarLayout lFlat = AoiLayout();
  lFlat.mChannel = {50, 15, 50, 25};
  // Left and right of this channel are both 50, the same division problem in the other direction:
  // a point 250 pixels away still reads as the minimum.
  Slider lEmptyChannel(0, {100.0f}, 1.0f, 1000.0f, lFlat);
  EXPECT_EQ(50, lEmptyChannel.mModel.ValueToPixel(100.0f));
  EXPECT_FLOAT_EQ(1.0f, lEmptyChannel.mModel.PixelToValue({300, 20}));
  // Pressing and releasing there stays harmless.
  lEmptyChannel.Drag({50, 20}, {300, 20});
  EXPECT_EQ(1, lEmptyChannel.mModel.MarkerCount());
}

// InsertMarker takes ownership, keeps the values ascending and returns the index used. After 50,
// 20, 50 the list is 20, 50, 50; another 50 goes before its equals at index 1, and 60 then goes
// behind all four at index 4.
TEST(MultiSliderModel, EqualValuesInsertNewestFirst) {
  CMultiSlider lModel(0);
  for (float v : {50.0f, 20.0f, 50.0f}) {
    auto lMarker = std::make_unique<CMarker>();
    lMarker->m_fValue = v;
    lModel.InsertMarker(std::move(lMarker));
  }
  auto lNewest = std::make_unique<CMarker>();
  lNewest->m_fValue = 50.0f;
  // The address is taken before the move, since among equal values only the pointer can tell which
  // marker is the new one.
  const CMarker* lNewestPointer = lNewest.get();
  EXPECT_EQ(1, lModel.InsertMarker(std::move(lNewest)));
  EXPECT_EQ(lNewestPointer, &lModel.Marker(1));
  auto lTop = std::make_unique<CMarker>();
  lTop->m_fValue = 60.0f;
  EXPECT_EQ(4, lModel.InsertMarker(std::move(lTop)));
}

// Where two markers overlap, the hit goes to the one that still has room to move. At the minimum
// that is the upper one, index 1, since the lower cannot go further down; at the maximum it is the
// lower one. In the middle the first is taken.
TEST(MultiSliderModel, StackedMarkersAtTheEndsGiveWay) {
  struct Case {
    std::vector<float> mValues;
    int mExpected;
  };
  // Range 1 to 1000: both markers of a pair share the body's pixels.
  const Case lCases[] = {{.mValues = {1.0f, 1.5f}, .mExpected = 1},
                         {.mValues = {999.5f, 1000.0f}, .mExpected = 0},
                         {.mValues = {500.0f, 500.5f}, .mExpected = 0}};
  for (const Case& c : lCases) {
    Slider s(0, c.mValues);
    const CMarker* lHit = s.mModel.HitTest(s.Centre(0));
    // A miss must end the test here, as IndexOf needs a marker to look for.
    ASSERT_NE(nullptr, lHit) << c.mValues[0];
    EXPECT_EQ(c.mExpected, s.mModel.IndexOf(lHit)) << c.mValues[0];
  }
}

// A marker dragged past its neighbour stops one unit short of it: 100 pulled to 800 ends at 599
// below 600, and 600 pulled to 50 ends at 101 above 100. The move and the release together send a
// single notification, with the whole-number value.
TEST(MultiSliderModel, KeptApartMarkersStopAtTheirNeighbours) {
  Slider s(33);
  s.Drag(s.Centre(0), s.At(800.0f));
  ASSERT_EQ(1u, s.mNotified.size());
  EXPECT_EQ(0, s.mNotified[0].nIndex);
  EXPECT_EQ(599, s.mNotified[0].nValue);
  EXPECT_EQ((std::vector<float>{599.0f, 600.0f}), s.Values());

  Slider t(33);
  t.Drag(t.Centre(1), t.At(50.0f));
  ASSERT_EQ(1u, t.mNotified.size());
  EXPECT_EQ(1, t.mNotified[0].nIndex);
  EXPECT_EQ(101, t.mNotified[0].nValue);
  EXPECT_EQ((std::vector<float>{100.0f, 101.0f}), t.Values());
  // The release must give up both the mouse capture and the grabbed marker, or later moves would
  // go on dragging it.
  EXPECT_FALSE(t.mModel.HasCapture());
  EXPECT_EQ(nullptr, t.mModel.Grabbed());
}

// What a release does depends on where it happens and on the flags. Without the removable flag a
// drop before the channel puts the lowest marker at the minimum, while another one goes back to
// its value at the press and still notifies. With it, a drop outside the range restores the value
// silently, and a drop outside the client deletes the marker, also silently.
TEST(MultiSliderModel, ReleasesOfAGrabbedMarker) {
  struct Case {
    const char* mName;
    uint32_t mFlags;
    int mMarker;
    MsPoint mTo;
    std::optional<std::pair<int, int>> mNotified;
    std::vector<float> mValues;  // empty: computed from the point (a click)
  };
  const Case lCases[] = {
      {.mName = "a click moves it to the point, to one decimal",
       .mFlags = 0,
       .mMarker = 0,
       .mTo = {48, 20},
       .mNotified = std::pair(0, 105),
       .mValues = {}},
      {.mName = "the lowest may be dropped at the minimum",
       .mFlags = 0,
       .mMarker = 0,
       .mTo = {0, 20},
       .mNotified = std::pair(0, 1),
       .mValues = {1.0f, 600.0f}},
      {.mName = "another returns to its value at the press",
       .mFlags = 0,
       .mMarker = 1,
       .mTo = {0, 20},
       .mNotified = std::pair(1, 600),
       .mValues = {100.0f, 600.0f}},
      {.mName = "beyond the end it stops at the maximum",
       .mFlags = 0,
       .mMarker = 0,
       .mTo = {399, 20},
       .mNotified = std::pair(1, 1000),
       .mValues = {600.0f, 1000.0f}},
      {.mName = "removable: outside the range nothing is sent",
       .mFlags = MSF_REMOVABLE,
       .mMarker = 0,
       .mTo = {2, 20},
       .mNotified = std::nullopt,
       .mValues = {100.0f, 600.0f}},
      {.mName = "removable: outside the client it is deleted",
       .mFlags = MSF_REMOVABLE,
       .mMarker = 0,
       .mTo = {200, 60},
       .mNotified = std::nullopt,
       .mValues = {600.0f}},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    Slider s(c.mFlags);
    // For the click the press is at the target itself. Pixel 48 lies inside the first marker's
    // body, which starts at 46 - 4 = 42, so the marker is grabbed and then moves to 1 + 40 / 384 *
    // 999 = 105.06, kept as 105.1 and sent as 105.
    const MsPoint lFrom = c.mValues.empty() ? c.mTo : s.Centre(c.mMarker);
    // In the case beyond the end nothing keeps the markers apart, so the first passes the one at
    // 600, stops at 1000 and is sorted again. That is why its notification carries index 1 and not
    // the 0 it was grabbed with.
    s.Drag(lFrom, c.mTo);
    if (c.mNotified) {
      ASSERT_EQ(1u, s.mNotified.size());
      EXPECT_EQ(c.mNotified->first, s.mNotified[0].nIndex);
      EXPECT_EQ(c.mNotified->second, s.mNotified[0].nValue);
    } else {
      EXPECT_TRUE(s.mNotified.empty());
    }
    if (c.mValues.empty()) {
      const float lExpected = static_cast<float>(RoundTo(s.mModel.PixelToValue(c.mTo), 1));
      // Guards against an empty success: if the click gave 100 again, the comparison below could
      // not tell a moved marker from an untouched one.
      EXPECT_NE(100.0f, lExpected);
      EXPECT_EQ((std::vector<float>{lExpected, 600.0f}), s.Values());
    } else {
      EXPECT_EQ(c.mValues, s.Values());
    }
  }
}

// A press on the channel away from the markers only prepares a new one; the release decides. It
// joins the list if the point is on the channel, and is dropped at y = 5, above the channel's top
// of 15, or at x = 4, before its start of 8.
TEST(MultiSliderModel, APressOnFreeChannelAddsAtTheRelease) {
  struct Case {
    const char* mName;
    int mMaxMarkers;
    MsPoint mRelease;
    bool mAdded;
  };
  const Case lCases[] = {
      {.mName = "in the channel", .mMaxMarkers = 3, .mRelease = {300, 20}, .mAdded = true},
      {.mName = "released beside the channel", .mMaxMarkers = 3, .mRelease = {300, 5}, .mAdded = false},
      {.mName = "released before its start", .mMaxMarkers = 3, .mRelease = {4, 20}, .mAdded = false},
      {.mName = "the maximum reached", .mMaxMarkers = 2, .mRelease = {300, 20}, .mAdded = false},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    Slider s(MSF_REMOVABLE, {}, 1.0f, 1000.0f, AoiLayout(), c.mMaxMarkers);
    // The two starting markers are made by clicks too, the higher value first, so that the order
    // check at the end has something to sort.
    s.Drag({200, 20}, {200, 20});
    s.Drag({100, 20}, {100, 20});
    EXPECT_EQ(2, s.mModel.MarkerCount());
    // Press and release are sent apart here so that the pending marker can be seen between them.
    // With the maximum already reached, the press prepares none.
    s.mModel.OnLButtonDown({300, 20}, {});
    EXPECT_EQ(c.mMaxMarkers > 2, s.mModel.NewMarker() != nullptr);
    s.mModel.OnLButtonUp(c.mRelease, {});
    EXPECT_EQ(nullptr, s.mModel.NewMarker());
    EXPECT_EQ(c.mAdded ? 3 : 2, s.mModel.MarkerCount());
    // Adding a marker sends the owner nothing, neither for the two clicks nor for the third press.
    EXPECT_TRUE(s.mNotified.empty());
    // Kept in order of value.
    const std::vector<float> v = s.Values();
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  }
}

// Setting a value from code ignores an index without a marker and a value outside the range,
// leaving everything as it was, and never notifies in any of these calls.
TEST(MultiSliderModel, SetAndGetMarkerValue) {
  Slider s(33);
  // Answers in place of the slider's own position; 42 is no marker's value, so it shows when the
  // model falls back on it.
  s.mModel.mTrackbarPos = [] { return 42; };
  struct Ignored {
    int mIndex;
    float mValue;
  };
  for (const Ignored& c : {Ignored{-1, 50.0f}, Ignored{2, 50.0f}, Ignored{0, 1000.5f}, Ignored{0, 0.5f}}) {
    s.mModel.SetMarkerValue(c.mIndex, c.mValue);
    EXPECT_EQ((std::vector<float>{100.0f, 600.0f}), s.Values()) << c.mIndex << " " << c.mValue;
  }
  // Unlike a drag, this neither stops at the neighbour nor sorts: 700.7 stays at index 0 before
  // 600, under the same flags that hold a dragged marker at 599.
  s.mModel.SetMarkerValue(0, 700.7f);
  EXPECT_EQ((std::vector<float>{700.7f, 600.0f}), s.Values());
  // The rectangles follow the new value at once, without another layout pass.
  EXPECT_EQ(s.mModel.ValueToPixel(700.7f) - 4, s.mModel.Marker(0).m_rcBody.left);
  // The whole-number value is cut, not rounded: 700.7 reads as 700.
  EXPECT_EQ(700, s.mModel.GetMarkerValue(0));
  EXPECT_EQ(600, s.mModel.GetMarkerValue(1));
  for (int lIndex : {5, 2, -1}) EXPECT_EQ(42, s.mModel.GetMarkerValue(lIndex)) << lIndex;
  EXPECT_TRUE(s.mNotified.empty());
}

// A new model keeps the constructor's flags, allows one marker and has one white segment. Init for
// three markers takes four colours from the table.
TEST(MultiSliderModel, InitFlagsColoursAndTheGeometryPass) {
  CMultiSlider lModel(0xAA);
  EXPECT_EQ(0xAAu, lModel.Flags());
  EXPECT_EQ(1, lModel.MaxMarkers());
  EXPECT_EQ(std::vector<COLORREF>{0xFFFFFF}, lModel.SegmentColors());
  const float lValues[] = {1500.0f, 100.0f, -3.0f};
  lModel.Init(1006, 1.0f, 1000.0f, 1, 3, lValues, kColors, 33);
  EXPECT_EQ(33u, lModel.Flags());
  EXPECT_EQ(std::vector<COLORREF>(kColors, kColors + 4), lModel.SegmentColors());
  EXPECT_EQ(3, lModel.MarkerCount());
  EXPECT_FALSE(lModel.LayoutValid());
  // Init accepts values outside the range, and the geometry pass is what drops them: of 1500, 100
  // and -3 only 100 is left. A marker count read between the two calls can therefore be too high.
  lModel.ComputeLayout(AoiLayout());
  EXPECT_TRUE(lModel.LayoutValid());
  ASSERT_EQ(1, lModel.MarkerCount());
  EXPECT_FLOAT_EQ(100.0f, lModel.Marker(0).m_fValue);
  // Flags with every bit set mean that the present ones stay, here 33, and a null value pointer
  // leaves the model without markers.
  lModel.Init(1006, 1.0f, 1000.0f, 1, 3, nullptr, kColors, 0xFFFFFFFFu);
  EXPECT_EQ(33u, lModel.Flags());
  EXPECT_EQ(0, lModel.MarkerCount());
}

// Two markers give three segments. Disabling replaces all their colours and enabling brings back
// the given ones, so the model has to keep the originals aside while it is disabled.
TEST(MultiSliderModel, DisableTurnsSegmentsToButtonFace) {
  Slider s(33);
  const std::vector<COLORREF> lGiven(kColors, kColors + 3);
  s.mModel.OnEnable(false);
  EXPECT_EQ(std::vector<COLORREF>(3, SysColorRef(qvp::ui::COLOR_BTNFACE)), s.mModel.SegmentColors());
  s.mModel.OnEnable(true);
  EXPECT_EQ(lGiven, s.mModel.SegmentColors());
}

TEST(MultiSliderModel, HoverStartsTheTimerAndTheTimerShowsTheBubble) {
  // Without the bubble flag there would be nothing to show; the integer flag is left out, so the
  // text has one decimal.
  Slider s(33 | MSF_BUBBLE);
  const MsPoint lOver = s.Centre(0);
  s.mModel.OnMouseMove(lOver, {500, 300}, false);
  EXPECT_TRUE(s.mModel.HoverTimerRunning());
  EXPECT_EQ(&s.mModel.Marker(0), s.mModel.Hover());
  const MsRect& lBody = s.mModel.Marker(0).m_rcBody;
  // The zone is as wide as the body but runs down to the client's bottom edge at 40, so the mouse
  // may drift below the marker without ending the hover.
  EXPECT_EQ((MsRect{lBody.left, lBody.top, lBody.right, 40}), s.mModel.HoverZone());
  // Inside the zone the timer keeps running rather than starting over.
  const uint64_t lStarts = s.mModel.HoverTimerStarts();
  s.mModel.OnMouseMove({lOver.x + 1, 38}, {501, 318}, false);
  EXPECT_EQ(lStarts, s.mModel.HoverTimerStarts());
  // The timer fires once and stops. The bubble is placed 16 pixels right of and below the screen
  // point given here, at (517, 334), and not the point where the hover began.
  s.mModel.OnTimer({501, 318});
  EXPECT_FALSE(s.mModel.HoverTimerRunning());
  EXPECT_TRUE(s.mModel.Bubble().IsVisible());
  EXPECT_EQ("100.0", s.mModel.Bubble().Text());
  EXPECT_EQ(501 + 16, s.mModel.Bubble().X());
  EXPECT_EQ(318 + 16, s.mModel.Bubble().Y());
  EXPECT_FALSE(s.mModel.HasCapture());
  // This point is outside the zone, which ends the hover completely: the bubble, the marker and
  // the zone all have to go, or the next move would be tested against an old rectangle.
  s.mModel.OnMouseMove({300, 5}, {800, 285}, false);
  EXPECT_FALSE(s.mModel.Bubble().IsVisible());
  EXPECT_EQ(nullptr, s.mModel.Hover());
  EXPECT_TRUE(s.mModel.HoverZone().IsEmpty());
}

// A press on a marker shows the bubble at once, with no hover delay. Value 300 maps to pixel 123,
// which maps back to about 300.2; the integer flag makes that 300 in both the text and the
// notification.
TEST(MultiSliderModel, ADragShowsItsValueInTheBubbleAndRepaintsAStrip) {
  Slider s(MSF_BUBBLE | MSF_INTEGER);
  s.mModel.OnLButtonDown(s.Centre(0), {300, 200});
  EXPECT_TRUE(s.mModel.HasCapture());
  EXPECT_EQ("100", s.mModel.Bubble().Text());
  // Empties what the press asked to repaint, so that the next call returns the move's area alone.
  s.mModel.TakeInvalid();
  // Copied and not referenced, because the move changes this very rectangle.
  const MsRect lBefore = s.mModel.Marker(0).m_rcBody;
  s.mModel.OnMouseMove(s.At(300.0f), {400, 200}, true);
  EXPECT_EQ("300", s.mModel.Bubble().Text());
  // 316 is the 300 of the press plus 16: the text follows the drag but the bubble keeps its x.
  EXPECT_EQ(316, s.mModel.Bubble().X());
  const MsRect lAfter = s.mModel.Marker(0).m_rcBody;
  // One strip covers the marker's old and new place with 6 pixels to spare on either side, over
  // the client's full height; it starts at 42 - 6 = 36. Repainting less would leave traces of the
  // old marker.
  EXPECT_EQ(std::vector<MsRect>{(MsRect{lBefore.left - 6, 0, lAfter.right + 6, 40})}, s.mModel.TakeInvalid());
  s.mModel.OnLButtonUp(s.At(300.0f), {400, 200});
  EXPECT_TRUE(s.mModel.TakeFocusRequest());
  ASSERT_EQ(1u, s.mNotified.size());
  EXPECT_EQ(300, s.mNotified[0].nValue);
}

// Keeps the order of painting, so a comparison also shows that the end labels come before those of
// the markers.
std::vector<std::string> Texts(const std::vector<DrawStep>& aSteps) {
  std::vector<std::string> lTexts;
  for (const DrawStep& s : aSteps) {
    if (s.mKind == DrawStep::kText) lTexts.push_back(s.mText);
  }
  return lTexts;
}
size_t Lines(const std::vector<DrawStep>& aSteps) {
  return std::count_if(aSteps.begin(), aSteps.end(),
                       [](const DrawStep& s) { return s.mKind == DrawStep::kLine; });
}

// Marker lines are drawn only together with labels, one a side. Two ticks on one side give 2 + 2
// markers = 4 lines, and a single tick gives 1 + 2 = 3. The end labels need at least two ticks.
TEST(MultiSliderModel, TicksAndLabels) {
  struct Case {
    const char* mName;
    uint32_t mStyle;
    uint32_t mFlags;
    int mTics;
    std::vector<std::string> mTexts;
    size_t mLines;
  };
  // Both sides: two tick lines and two labels a position.
  const Case lCases[] = {
      {.mName = "no ticks: marker labels only",
       .mStyle = TBS_BOTH,
       .mFlags = MSF_LABELS,
       .mTics = 0,
       .mTexts = {"100.0", "100.0", "600.0", "600.0"},
       .mLines = 4},
      {.mName = "no labels", .mStyle = TBS_BOTH, .mFlags = 0, .mTics = 0, .mTexts = {}, .mLines = 0},
      {.mName = "first and last",
       .mStyle = 0,
       .mFlags = MSF_LABELS | MSF_INTEGER,
       .mTics = 2,
       .mTexts = {"1", "1000", "100", "600"},
       .mLines = 4},
      {.mName = "one tick: at the start, no end labels",
       .mStyle = 0,
       .mFlags = MSF_LABELS,
       .mTics = 1,
       .mTexts = {"100.0", "600.0"},
       .mLines = 3},
      {.mName = "ten ticks", .mStyle = 0, .mFlags = 0, .mTics = 10, .mTexts = {}, .mLines = 10},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    TrackbarLayout lLayout = AoiLayout();
    lLayout.mStyle = c.mStyle;
    Slider s(c.mFlags, {100.0f, 600.0f}, 1.0f, 1000.0f, lLayout);
    const std::vector<DrawStep> lSteps = s.mModel.Paint(c.mTics);
    EXPECT_EQ(c.mTexts, Texts(lSteps));
    EXPECT_EQ(c.mLines, Lines(lSteps));
  }
  // The grabbed marker has no label while it moves.
  Slider s(MSF_LABELS);
  // With marker 1 held, only marker 0 is labelled, once on either side of the channel.
  s.mModel.OnLButtonDown(s.Centre(1), {});
  EXPECT_EQ((std::vector<std::string>{"100.0", "100.0"}), Texts(s.mModel.Paint(0)));
}

TEST(MultiSliderModel, SegmentsSplitTheChannelAtTheMarkers) {
  Slider s(MSF_SEGMENTS);
  std::vector<DrawStep> lBands;
  for (const DrawStep& d : s.mModel.Paint(0)) {
    // A negative system colour marks a fill that carries its own colour, which picks the segments
    // out from the other fills.
    if (d.mKind == DrawStep::kFill && d.mSysColor < 0) lBands.push_back(d);
  }
  const int p0 = s.mModel.ValueToPixel(100.0f);
  const int p1 = s.mModel.ValueToPixel(600.0f);
  ASSERT_EQ(3u, lBands.size());
  // The bands are the channel less 2 pixels above and below, 17 to 23 out of 15 to 25. They meet
  // exactly at the markers, here 8 to 46, 46 to 238 and 238 to 392, and take the colours in order.
  EXPECT_EQ((MsRect{8, 17, p0, 23}), lBands[0].mRect);
  EXPECT_EQ((MsRect{p0, 17, p1, 23}), lBands[1].mRect);
  EXPECT_EQ((MsRect{p1, 17, 392, 23}), lBands[2].mRect);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kColors[i], lBands[i].mColor);
}

// The band ends per layout, one marker at 25 of 0 to 100 (pixel 35, or 85 on a vertical axis).
TEST(MultiSliderModel, SegmentEndsPerLayout) {
  // mBefore is the band on the minimum's side, so on a plain vertical slider it is the lower one.
  // With tips down it ends at 35 + 2 = 37 and overlaps the next, which starts at 35. With tips
  // right both bands meet at 91, the body's lower edge, instead of the value's pixel 85.
  struct Case {
    const char* mName;
    uint32_t mStyle;
    uint32_t mFlags;
    MsRect mBefore;
    MsRect mAfter;
  };
  const Case lCases[] = {
      {.mName = "tips down: the band before reaches under the tip",
       .mStyle = 0,
       .mFlags = MSF_SEGMENTS,
       .mBefore = {10, 22, 37, 28},
       .mAfter = {35, 22, 110, 28}},
      {.mName = "vertical: one pixel beyond the start, two beyond the end",
       .mStyle = TBS_VERT | TBS_BOTH,
       .mFlags = MSF_SEGMENTS,
       .mBefore = {17, 85, 23, 109},
       .mAfter = {17, 12, 23, 85}},
      {.mName = "vertical reversed: two pixels inside both ends",
       .mStyle = TBS_VERT | TBS_BOTH,
       .mFlags = MSF_SEGMENTS | MSF_REVERSED,
       .mBefore = {17, 12, 23, 35},
       .mAfter = {17, 35, 23, 108}},
      {.mName = "tips right",
       .mStyle = TBS_VERT,
       .mFlags = MSF_SEGMENTS,
       .mBefore = {20, 91, 26, 109},
       .mAfter = {20, 12, 26, 91}},
  };
  for (const Case& c : lCases) {
    SCOPED_TRACE(c.mName);
    Slider s(c.mFlags, {25.0f}, 0.0f, 100.0f, SmallLayout(c.mStyle));
    std::vector<MsRect> lBands;
    for (const DrawStep& d : s.mModel.Paint(0)) {
      if (d.mKind == DrawStep::kFill && d.mSysColor < 0) lBands.push_back(d.mRect);
    }
    // The order counts as well: the minimum's band is painted first, so where two overlap the
    // later one lies on top.
    EXPECT_EQ((std::vector<MsRect>{c.mBefore, c.mAfter}), lBands);
  }
}

TEST(MultiSliderModel, FocusRectangleOnlyWhenAskedForAndFocused) {
  for (uint32_t lFlags : {0u, MSF_FOCUSRECT}) {
    Slider s(lFlags);
    // Paints afresh at each call, so it reflects the focus state of that moment, and accepts only
    // a frame around the whole client.
    auto lFramed = [&] {
      const std::vector<DrawStep> lSteps = s.mModel.Paint(0);
      return std::any_of(lSteps.begin(), lSteps.end(), [](const DrawStep& d) {
        return d.mKind == DrawStep::kFocusRect && d.mRect == MsRect{0, 0, 400, 40};
      });
    };
    EXPECT_FALSE(lFramed());
    s.mModel.OnSetFocus();
    EXPECT_EQ(lFlags != 0, lFramed());
    s.mModel.OnKillFocus();
    EXPECT_FALSE(lFramed());
  }
}

// ---- Widgets, offscreen ----

class Offscreen : public ::testing::Test {
 protected:
  // No widget can be built before the application exists. A fatal failure here makes the test
  // framework skip the test's body.
  void SetUp() override { ASSERT_EQ(qvp::ui::AppStatus::kReady, qvp::ui::EnsureApplication()); }
};

// A real widget on the offscreen platform, with all three segments in the window colour so that a
// pixel of the channel has one known value. The notifier captures this, so the object has to stay
// in place.
struct ShownSlider {
  explicit ShownSlider(uint32_t aFlags) : mWidget(0xAA, TBS_BOTH | TBS_NOTICKS | TBS_ENABLESELRANGE) {
    mWidget.resize(400, 40);
    const float lValues[] = {100.0f, 600.0f};
    const std::vector<COLORREF> lColors(3, SysColorRef(qvp::ui::COLOR_WINDOW));
    mWidget.Init(1006, 1.0f, 1000.0f, 1, 2, lValues, lColors.data(), aFlags);
    mWidget.show();
    QApplication::processEvents();
    // Makes certain that the marker rectangles exist before a test aims the mouse at them.
    mWidget.EnsureLayout();
    mWidget.Model().mNotify = [this](uintptr_t, const NMMULTISLIDER& aRecord) {
      mNotified.push_back(aRecord);
    };
  }
  QPoint Centre(int aIndex) {
    const MsRect& r = mWidget.Model().Marker(aIndex).m_rcBody;
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  MultiSliderWidget mWidget;
  std::vector<NMMULTISLIDER> mNotified;
};

TEST_F(Offscreen, ADragWithTheMouseNotifiesTheOwner) {
  ShownSlider s(33);
  const MsRect& lChannel = s.mWidget.Model().Channel();
  // The target is worked out before the press, from the same mapping the widget will use to turn
  // the point back into a value.
  const QPoint lTo(s.mWidget.Model().ValueToPixel(800.0f), (lChannel.top + lChannel.bottom) / 2);
  QTest::mousePress(&s.mWidget, Qt::LeftButton, Qt::NoModifier, s.Centre(0));
  QTest::mouseMove(&s.mWidget, lTo);
  QTest::mouseRelease(&s.mWidget, Qt::LeftButton, Qt::NoModifier, lTo);
  ASSERT_EQ(1u, s.mNotified.size());
  EXPECT_EQ(0, s.mNotified[0].nIndex);
  // The same stop as in the model's own test: the drag aims at 800 but ends one below the
  // neighbour at 600.
  EXPECT_EQ(599, s.mNotified[0].nValue);
  EXPECT_EQ(&s.mWidget, s.mNotified[0].hdr.hwndFrom);
  EXPECT_EQ(599, s.mWidget.Model().GetMarkerValue(0));
  // The slider's own position moves with the keys only, and stands in where there is no marker.
  const int lPosition = s.mWidget.value();
  QTest::keyClick(&s.mWidget, Qt::Key_Right);
  EXPECT_EQ(lPosition + 1, s.mWidget.value());
  // Index 2 is past the two markers, so the answer is the slider's position, the widget's
  // counterpart of the 42 above.
  EXPECT_EQ(lPosition + 1, s.mWidget.Model().GetMarkerValue(2));
}

TEST_F(Offscreen, MarkersArePaintedWhereTheModelPutsThem) {
  ShownSlider s(33);
  // Moves a marker after the layout was made, so the image has to show the present place and not
  // the first one.
  s.mWidget.SetMarkerValue(1, 750.0f);
  const QImage lImage = s.mWidget.grab().toImage();
  const CMultiSlider& lModel = s.mWidget.Model();
  // Above the channel the thumb's rows show the background except where a marker's body is.
  const QRgb lFace = qvp::ui::GetSysColor(qvp::ui::COLOR_BTNFACE, &s.mWidget).rgb();
  // One row below the body's top edge. It must lie above the channel, which the assertion makes
  // sure of, since otherwise the channel's own pixels would count as stray paint.
  const int y = lModel.Marker(0).m_rcBody.top + 1;
  ASSERT_LT(y, lModel.Channel().top);
  std::vector<int> lMarked(2, 0);
  for (int x = 0; x < lImage.width(); ++x) {
    if (lImage.pixel(x, y) == lFace) continue;
    bool lInside = false;
    for (int i = 0; i < 2; ++i) {
      const MsRect& r = lModel.Marker(i).m_rcBody;
      // The right edge is exclusive, here as in all these rectangles.
      if (x >= r.left && x < r.right) {
        lInside = true;
        ++lMarked[i];
      }
    }
    EXPECT_TRUE(lInside) << "painted at x = " << x;
  }
  // Without these two checks an image with no markers at all would pass.
  EXPECT_GT(lMarked[0], 0);
  EXPECT_GT(lMarked[1], 0);
  // The body's right edge is its darkest line.
  const MsRect& r = lModel.Marker(1).m_rcBody;
  EXPECT_EQ(qvp::ui::GetSysColor(qvp::ui::COLOR_BTNSHADOW, &s.mWidget).darker().rgb(),
            lImage.pixel(r.right - 1, (r.top + r.bottom) / 2));
}

// Each layout from the style's groove and handle: the channel long and inside the client, the minimum
// at its start (left, or bottom), and markers with their tips inside the client.
TEST_F(Offscreen, EveryLayoutKeepsItsMarkersInside) {
  // The widget is never shown, so the layout is asked for directly. The markers sit at both ends
  // of the range, where a body or tip would first stick out of the client.
  for (uint32_t lStyle : {TBS_BOTH, 0u, TBS_TOP, TBS_VERT | TBS_BOTH, TBS_VERT, TBS_VERT | TBS_LEFT}) {
    SCOPED_TRACE(lStyle);
    const bool lVertical = (lStyle & TBS_VERT) != 0;
    const int w = lVertical ? 40 : 300;
    const int h = lVertical ? 300 : 40;
    MultiSliderWidget lWidget(0, lStyle | TBS_NOTICKS);
    lWidget.resize(w, h);
    const float lValues[] = {1.0f, 1000.0f};
    lWidget.Init(1040, 1.0f, 1000.0f, 1, 2, lValues, kColors, MSF_SEGMENTS);
    lWidget.EnsureLayout();
    const CMultiSlider& lModel = lWidget.Model();
    const MsRect& c = lModel.Channel();
    auto lInside = [&](const MsRect& r) {
      return r.left >= 0 && r.right <= w && r.top >= 0 && r.bottom <= h;
    };
    EXPECT_TRUE(lInside(c));
    EXPECT_GT(lVertical ? c.bottom - c.top : c.right - c.left, 250);
    // On a vertical slider the minimum is at the channel's bottom, as no layout here is reversed.
    EXPECT_EQ(lVertical ? c.bottom : c.left, lModel.ValueToPixel(1.0f));
    EXPECT_EQ(lVertical ? c.top : c.right, lModel.ValueToPixel(1000.0f));
    for (int i = 0; i < 2; ++i) {
      const CMarker& m = lModel.Marker(i);
      for (const MsRect& r : {m.m_rcBody, m.m_rcTipA, m.m_rcTipB}) {
        // A marker with tips on both sides has empty tip rectangles, which have no place to check.
        if (r.IsEmpty()) continue;
        EXPECT_TRUE(lInside(r)) << i << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      }
    }
  }
}

TEST_F(Offscreen, DisablingPaintsTheSegmentsInButtonFace) {
  ShownSlider s(33);
  const MsRect& c = s.mWidget.Model().Channel();
  // Halfway between the channel's start and the first marker, well inside the first segment and
  // clear of any body.
  const QPoint lInBand((c.left + s.mWidget.Model().ValueToPixel(100.0f)) / 2, (c.top + c.bottom) / 2);
  EXPECT_EQ(qvp::ui::GetSysColor(qvp::ui::COLOR_WINDOW, &s.mWidget).rgb(),
            s.mWidget.grab().toImage().pixel(lInBand));
  s.mWidget.setEnabled(false);
  // A COLORREF has red in the low byte and blue in the third, the reverse of a QRgb, so the parts
  // are taken out one by one.
  EXPECT_EQ(QColor::fromRgb(SysColorRef(qvp::ui::COLOR_BTNFACE) & 0xFF,
                            (SysColorRef(qvp::ui::COLOR_BTNFACE) >> 8) & 0xFF,
                            SysColorRef(qvp::ui::COLOR_BTNFACE) >> 16)
                .rgb(),
            s.mWidget.grab().toImage().pixel(lInBand));
  s.mWidget.setEnabled(true);
  // The colour given to Init has to return, not remain button face.
  EXPECT_EQ(qvp::ui::GetSysColor(qvp::ui::COLOR_WINDOW, &s.mWidget).rgb(),
            s.mWidget.grab().toImage().pixel(lInBand));
}

// The hover delay runs on the test clock: the bubble shows once a second has passed over a marker,
// and goes when the mouse leaves the control.
TEST_F(Offscreen, HoverShowsTheBubbleAfterTheDelay) {
  // The clock and the timers on it are set up before the slider, so that its hover timer uses
  // them; being destroyed in reverse order, they also outlive it.
  qvp::TestClock lClock;
  qvp::ScopedClock lUse(lClock);
  qvp::ui::ScopedClockTimers lOnClock;
  ShownSlider s(33 | MSF_BUBBLE);
  const BubbleWidget& lBubble = s.mWidget.BubbleWindow();
  QTest::mouseMove(&s.mWidget, s.Centre(1));
  ASSERT_TRUE(s.mWidget.Model().HoverTimerRunning());
  // One millisecond short of the delay nothing may show; the next one completes the second.
  lClock.AdvanceMs(999);
  EXPECT_FALSE(lBubble.isVisible());
  lClock.AdvanceMs(1);
  EXPECT_TRUE(lBubble.isVisible());
  EXPECT_EQ("600.0", s.mWidget.Model().Bubble().Text());
  QEvent lLeave(QEvent::Leave);
  // Delivered at once, without the event queue, so the bubble and the timer can be checked on the
  // next line.
  QApplication::sendEvent(&s.mWidget, &lLeave);
  EXPECT_FALSE(lBubble.isVisible());
  EXPECT_FALSE(s.mWidget.Model().HoverTimerRunning());
}

TEST_F(Offscreen, BubbleWindowPaintsOnceAndCastsADottedShadow) {
  BubbleWidget lBubble;
  // The bubble must not take the activation or the keyboard focus from the window under it.
  EXPECT_FALSE(lBubble.isActiveWindow());
  EXPECT_EQ(Qt::NoFocus, lBubble.focusPolicy());
  EXPECT_TRUE(lBubble.testAttribute(Qt::WA_ShowWithoutActivating));
  ASSERT_TRUE(lBubble.ShowAt(10, 10, "123.4"));
  QApplication::processEvents();
  // Read only after the events have run, as painting happens there and not in ShowAt. The refused
  // second call must then leave the count as it is.
  const int lPaints = lBubble.PaintCount();
  EXPECT_GT(lPaints, 0);
  EXPECT_FALSE(lBubble.ShowAt(10, 10, "123.4"));
  QApplication::processEvents();
  EXPECT_EQ(lPaints, lBubble.PaintCount());
  lBubble.Hide();
  EXPECT_FALSE(lBubble.isVisible());
  EXPECT_TRUE(lBubble.ShowAt(10, 10, "123.4"));
  EXPECT_TRUE(lBubble.isVisible());
  EXPECT_EQ(QSize(lBubble.Model().Width(), lBubble.Model().Height()), lBubble.size());

  const QImage lImage = lBubble.grab().toImage();
  const QRgb lDark = lBubble.palette().color(QPalette::ToolTipText).rgb();
  const QRgb lTip = lBubble.palette().color(QPalette::ToolTipBase).rgb();
  const int w = lImage.width();
  const int h = lImage.height();
  // Every other pixel of the strips is dark; the tip's face is in the tool-tip colour.
  int lDarkened = 0;
  // Counts the shadow's right-hand strip: 5 columns wide, starting 5 pixels below the top. A
  // bubble 27 high has 22 rows of 5, or 110 pixels, and half of them, 55, are dark.
  for (int y = 5; y < h; ++y) {
    for (int x = w - 5; x < w; ++x) lDarkened += lImage.pixel(x, y) == lDark ? 1 : 0;
  }
  EXPECT_EQ((h - 5) * 5 / 2, lDarkened);
  EXPECT_EQ(lTip, lImage.pixel(2, 2));
}

}  // namespace
