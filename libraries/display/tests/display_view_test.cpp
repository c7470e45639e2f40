// Zoom, pan and the scroll bars of a display's own window, on the memory backend.
#include <QCoreApplication>
#include <QScrollBar>

#include "QvWindow.h"
#include "display_support.h"

namespace {

using qvtest::LastFailure;

// Fixture for the view tests: ShowImage opens the window and draws the image, the test calls the
// display, and Settle runs what those calls queued. Info returns a reference to the display's live
// record, so a value needed for a before-and-after comparison has to be copied first.
class DisplayView : public qvtest::FakeDisplay {
 protected:
  // An own window of the given client size showing an image of the given size at full resolution.
  void ShowImage(unsigned short aWidth, unsigned short aHeight, uint16_t aImageWidth, uint16_t aImageHeight,
                 unsigned short aColumns = 1) {
    ASSERT_EQ(Open(aWidth, aHeight, aColumns, 1), 0u);
    mImage = Ramp(aImageWidth, aImageHeight);
    ASSERT_EQ(Show(mImage, aImageWidth, aImageHeight), 0u);
  }
  const QvDisplayInfo& Info(unsigned short aSub = 0) { return mDisplay.GetSubDisplayInfo(aSub); }
  double Ratio(unsigned short aSub = 0) {
    double ratio = 0;
    EXPECT_EQ(mDisplay.GetZoomRatio(aSub, ratio), 0u);
    return ratio;
  }
  QvWindow& Window() { return *static_cast<QvWindow*>(static_cast<QWidget*>(mDisplay.GetWindowHandle())); }
  // Runs what the window queued: the bars' changes and the display's new size.
  static void Settle() {
    // One delivered event can queue another, as when a bar that appears changes the display's
    // size, so a single round may leave work behind.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }

  std::vector<uint8_t> mImage;
};

TEST_F(DisplayView, ZoomRatioBounds) {
  ShowImage(640, 480, 1280, 1024);
  struct Case {
    double mRatio;
    QvResult mResult;
  };
  // Both limits are accepted themselves. The refused ratios come after 1000.0 and must leave
  // exactly that in place, so 0.0009 clamped to 0.001 would show.
  for (Case c : {Case{0.001, 0}, Case{1000.0, 0}, Case{0.0009, 18}, Case{1000.1, 18}}) {
    SCOPED_TRACE(c.mRatio);
    double before = Ratio();
    EXPECT_EQ(mDisplay.ZoomRatio(0, c.mRatio), c.mResult);
    if (c.mResult == 0) {
      EXPECT_DOUBLE_EQ(Ratio(), c.mRatio);
    } else {
      EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid zoom ratio, must be between 0.001 and 1000.0");
      EXPECT_DOUBLE_EQ(Ratio(), before);
    }
  }
}

TEST_F(DisplayView, FitCentresTheWholeImage) {
  ShowImage(640, 480, 1280, 1024);
  ASSERT_EQ(mDisplay.ZoomFit(0), 0u);
  // The smaller of 640 / 1280 = 0.5 and 480 / 1024 = 0.46875 wins. The image is then 1280 *
  // 0.46875 = 600 wide and 480 high, which leaves (640 - 600) / 2 = 20 at the left and 0 at the
  // top.
  EXPECT_DOUBLE_EQ(Ratio(), 0.46875);
  EXPECT_EQ(Info().mOffsetX, 20);
  EXPECT_EQ(Info().mOffsetY, 0);
  EXPECT_EQ(Info().mCommand, uint32_t(QV_DISPLAY_COMMAND_NONE));
  // The image fills the height; the bands left and right are background.
  EXPECT_EQ(ScreenAt(5, 240), 0x7F7F7Fu);
  EXPECT_EQ(ScreenAt(634, 240), 0x7F7F7Fu);
  EXPECT_NE(ScreenAt(320, 240), 0x7F7F7Fu);
}

TEST_F(DisplayView, ZoomInOutAndFullResolutionAboutTheCentre) {
  ShowImage(600, 400, 800, 600);
  // The scroll bars take their room first.
  ASSERT_EQ(mDisplay.Move(0, 0, 0), 0u);
  // Moving by 0 keeps the offsets but draws and updates the scroll ranges. The bars must have
  // shrunk the area before the first zoom, since a later change of its size would shift the centre
  // that the zooms keep.
  Settle();
  ASSERT_EQ(mDisplay.ZoomIn(0), 0u);
  EXPECT_DOUBLE_EQ(Ratio(), 1.5);
  ASSERT_EQ(mDisplay.ZoomOut(0), 0u);
  EXPECT_DOUBLE_EQ(Ratio(), 1.0);
  EXPECT_NEAR(Info().mOffsetX, 0, 1);
  EXPECT_NEAR(Info().mOffsetY, 0, 1);
  ASSERT_EQ(mDisplay.ZoomRatio(0, 0.5), 0u);
  // The image point under the area's centre stays there.
  short x = 0, y = 0;
  unsigned short w = 0, h = 0;
  ASSERT_EQ(mDisplay.GetSubDisplay(0, x, y, w, h), 0u);
  // Inverts the view, in which a position in the area is offset + image position * ratio. Offsets
  // and ratio are read anew at each call, so the same lambda serves before and after the zoom.
  auto centre = [&] {
    return std::pair{(w / 2.0 - Info().mOffsetX) / Ratio(), (h / 2.0 - Info().mOffsetY) / Ratio()};
  };
  auto [imageX, imageY] = centre();
  ASSERT_EQ(mDisplay.ZoomFullRes(0), 0u);
  EXPECT_DOUBLE_EQ(Ratio(), 1.0);
  EXPECT_NEAR(centre().first, imageX, 1.0);
  EXPECT_NEAR(centre().second, imageY, 1.0);
  ASSERT_EQ(mDisplay.Center(0), 0u);
  // w and h are promoted to int, so the difference goes negative instead of wrapping: a width of
  // 585 gives (585 - 800) / 2 = -107, rounded towards zero.
  EXPECT_EQ(Info().mOffsetX, (w - 800) / 2);
  EXPECT_EQ(Info().mOffsetY, (h - 600) / 2);
}

// A zoom keeps the image in view whatever its size against the area's: one that does not reach the
// area's centre on an axis grows and shrinks about the centre of its visible part there, not away from
// the area (which left nothing to draw: 25).
TEST_F(DisplayView, ZoomKeepsAnImageSmallerThanTheAreaInView) {
  struct Case {
    uint16_t mWidth, mHeight;
    double mRatio;
  };
  // The images miss the area's centre (100, 50) on both axes, on neither or on one alone, because
  // each axis is decided by itself. For 40 wide at offset 0, doubling about x = 100 would put the
  // image at -100 to -20, wholly outside; doubling about its own centre 20 gives -20 to 60.
  for (Case c : {Case{40, 30, 2.0}, Case{40, 30, 0.5}, Case{400, 300, 2.0}, Case{400, 300, 0.5},
                 Case{40, 300, 2.0}, Case{400, 30, 2.0}, Case{40, 30, 8.0}}) {
    SCOPED_TRACE(std::to_string(c.mWidth) + "x" + std::to_string(c.mHeight) + " at " +
                 std::to_string(c.mRatio));
    ShowImage(200, 100, c.mWidth, c.mHeight);
    ASSERT_EQ(mDisplay.ZoomRatio(0, c.mRatio), 0u) << LastFailure(mDisplay).mMessage;
    EXPECT_DOUBLE_EQ(Ratio(), c.mRatio);
    short x = 0, y = 0;
    unsigned short w = 0, h = 0;
    ASSERT_EQ(mDisplay.GetSubDisplay(0, x, y, w, h), 0u);
    // The image's rectangle in the area overlaps it, and what it covers there is drawn from the image.
    const double left = Info().mOffsetX, top = Info().mOffsetY;
    const double right = left + c.mWidth * c.mRatio, bottom = top + c.mHeight * c.mRatio;
    EXPECT_LT(std::max(left, 0.0), std::min(right, double(w)));
    EXPECT_LT(std::max(top, 0.0), std::min(bottom, double(h)));
    // Takes the middle of the visible part and maps it back to an image pixel. With left = -20 and
    // right = 60 at ratio 2.0, the visible part is 0 to 60, px is 30 and ix is (30 + 20) / 2 = 25.
    const int px = int((std::max(left, 0.0) + std::min(right, double(w))) / 2);
    const int py = int((std::max(top, 0.0) + std::min(bottom, double(h))) / 2);
    const int ix = int((px - left) / c.mRatio), iy = int((py - top) / c.mRatio);
    // The rows have no padding, so row iy starts at iy * width. Multiplying by 0x010101 repeats
    // the grey byte in all three colour channels.
    EXPECT_EQ(ScreenAt(px, py), mImage[size_t(iy) * c.mWidth + size_t(ix)] * 0x010101u) << px << "," << py;
    mDisplay.Close();
  }
}

// Sub-display 1 has no image, so both requests fail with 25 and none is left waiting. The
// distances of the move stay in mMoveX and mMoveY all the same, and the failed zoom changes
// neither them nor the ratio.
TEST_F(DisplayView, NeverDrawnSubDisplayClearsTheCommandAndKeepsTheMoveSums) {
  ASSERT_EQ(Open(200, 100, 2, 1), 0u);
  EXPECT_EQ(mDisplay.Move(1, 5, 2), 25u);
  EXPECT_EQ(mDisplay.ZoomIn(1), 25u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage,
            "There is nothing to display, window is minimized or effective area is out of range");
  EXPECT_EQ(Info(1).mCommand, uint32_t(QV_DISPLAY_COMMAND_NONE));
  EXPECT_DOUBLE_EQ(Ratio(1), 1.0);
  EXPECT_EQ(Info(1).mMoveX, 5);
  EXPECT_EQ(Info(1).mMoveY, 2);
}

// While the focus hides a sub-display its requests wait, adding up their moves, and apply at its
// first drawing after the focus goes.
TEST_F(DisplayView, RequestsForAHiddenSubDisplayWaitForTheFocusToGo) {
  ASSERT_EQ(Open(320, 120, 2, 1), 0u);
  auto image = Ramp(40, 20);
  ASSERT_EQ(Show(image, 40, 20, 1), 0u);
  ASSERT_EQ(mDisplay.FocusOnSubDisplay(0, true), 0u);
  mBackend.ClearLog();
  // 28 says that nothing is drawn now, not that the request is lost: it is recorded, and the
  // second move adds to it.
  EXPECT_EQ(mDisplay.Move(1, 5, 0), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display is focused on another sub-display");
  EXPECT_EQ(mDisplay.Move(1, 3, 0), 28u);
  EXPECT_TRUE(mBackend.Log().empty()) << "nothing drawn for the hidden sub-display";
  EXPECT_EQ(Info(1).mOffsetX, 0);
  EXPECT_EQ(Info(1).mCommand, uint32_t(QV_DISPLAY_COMMAND_MOVE));
  ASSERT_EQ(mDisplay.FocusOnSubDisplay(0, false), 0u);
  // 5 + 3 = 8. Releasing the focus draws the sub-display within the call, so no Settle is needed,
  // and the sums return to 0 so that they are not applied twice.
  EXPECT_EQ(Info(1).mOffsetX, 8);
  EXPECT_EQ(Info(1).mMoveX, 0);
  EXPECT_EQ(Info(1).mCommand, uint32_t(QV_DISPLAY_COMMAND_NONE));
  // Two columns share 320 pixels, so sub-display 1 starts at x = 160. The pair of checks pins the
  // image's left edge: 168 shows its first pixel and 167 is still background.
  EXPECT_EQ(ScreenAt(160 + 8, 0), image[0] * 0x010101u);
  EXPECT_EQ(ScreenAt(160 + 7, 0), 0x7F7F7Fu);
}

TEST_F(DisplayView, CentreLockAndItsCodes) {
  bool locked = true;
  EXPECT_EQ(mDisplay.Center(0), 28u);
  EXPECT_EQ(mDisplay.IsCenterLocked(0, locked), 28u);
  ASSERT_EQ(Open(64, 32), 0u);
  EXPECT_EQ(mDisplay.CenterLock(1, true), 18u);
  EXPECT_EQ(mDisplay.CenterLock(0, true), 0u);
  EXPECT_EQ(mDisplay.IsCenterLocked(0, locked), 0u);
  EXPECT_FALSE(locked);
  EXPECT_EQ(mDisplay.ZoomIn(1), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display index for QvDisplayEx::ZoomIn()");
  EXPECT_EQ(mDisplay.Move(1, 1, 1), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display index for QvDisplayEx::MoveSubDisplay()");
}

TEST_F(DisplayView, NothingVisibleAfterAMoveGives25WithTheMoveApplied) {
  ShowImage(100, 60, 50, 30);
  // The image is 50 wide, so at offset -200 it ends at -150, left of the area. Here 25 reports an
  // empty view, not a refused move: the offset is kept and the area is cleared to the background.
  EXPECT_EQ(mDisplay.Move(0, -200, 0), 25u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage,
            "There is nothing to display, window is minimized or effective area is out of range");
  EXPECT_EQ(Info().mOffsetX, -200);
  EXPECT_EQ(ScreenAt(0, 0), 0x7F7F7Fu);
  EXPECT_EQ(ScreenAt(99, 59), 0x7F7F7Fu);
}

// The bars follow the image: they appear with the first range above 0, take their room from the
// display area and stay, disabled, when the range goes back to 0.
TEST_F(DisplayView, ScrollBarsFollowTheImage) {
  // 500 - 300 gives the horizontal range 200. The height of 150 still fits after the horizontal
  // bar has taken its room, so the vertical range stays 0.
  ShowImage(300, 200, 500, 150);
  ASSERT_EQ(mDisplay.Move(0, 0, 0), 0u);
  Settle();
  QvWindow& window = Window();
  EXPECT_EQ(window.mScrollRangeX, 200);
  EXPECT_EQ(window.mScrollPosX, 0);
  EXPECT_EQ(window.mScrollRangeY, 0);
  QScrollBar* horizontal = window.ScrollBar(false);
  // isHidden tells the bar's own state, whereas isVisible would also depend on its parents being
  // shown.
  EXPECT_FALSE(horizontal->isHidden());
  EXPECT_TRUE(horizontal->isEnabled());
  EXPECT_EQ(horizontal->maximum(), 200);
  EXPECT_TRUE(window.ScrollBar(true)->isHidden());
  unsigned short w = 0, h = 0;
  ASSERT_EQ(mDisplay.GetSize(w, h), 0u);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200 - horizontal->height()) << "the bar's room is no longer the display's";
  ASSERT_EQ(mDisplay.Move(0, -30, 0), 0u);
  Settle();
  EXPECT_EQ(window.mScrollPosX, 30);
  EXPECT_EQ(horizontal->value(), 30);
  // A line left through the bar moves the image one pixel right.
  horizontal->triggerAction(QAbstractSlider::SliderSingleStepSub);
  // The position is the negated offset. The step lowers the bar from 30 to 29, and the image goes
  // from -30 to -29 once the queue has run.
  Settle();
  EXPECT_EQ(Info().mOffsetX, -29);
  EXPECT_EQ(window.mScrollPosX, 29);
  EXPECT_EQ(horizontal->value(), 29);
  ASSERT_EQ(mDisplay.ZoomFit(0), 0u);
  Settle();
  EXPECT_EQ(window.mScrollRangeX, 0);
  EXPECT_FALSE(horizontal->isHidden());
  EXPECT_FALSE(horizontal->isEnabled());
}

TEST_F(DisplayView, DraggedPastTheFarEdgeTheRangeReachesBack) {
  ShowImage(310, 210, 400, 100);
  // The plain overhang is 400 - 310 = 90. The position 150 lies beyond that, so the range has to
  // grow to 150 for the bar to show it.
  ASSERT_EQ(mDisplay.Move(0, -150, 0), 0u);
  Settle();
  // The image's right edge (250) is inside the area (310 wide): range and position 150.
  EXPECT_EQ(Window().mScrollRangeX, 150);
  EXPECT_EQ(Window().mScrollPosX, 150);
}

// A host window keeps its own scroll bars: the display adds none over it.
TEST_F(DisplayView, AHostWindowGetsNoScrollBars) {
  // The host ends with the test body, before the fixture that holds mDisplay, hence the explicit
  // Close at the end.
  QWidget host;
  host.resize(220, 140);
  ASSERT_EQ(mDisplay.Open(&host, 1, 1, false), 0u);
  auto image = Ramp(400, 300);
  ASSERT_EQ(Show(image, 400, 300), 0u);
  ASSERT_EQ(mDisplay.Move(0, -10, -10), 0u);
  Settle();
  auto* window = host.findChild<QvWindow*>();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->ScrollBar(false)->isHidden());
  EXPECT_TRUE(window->ScrollBar(true)->isHidden());
  unsigned short w = 0, h = 0;
  ASSERT_EQ(mDisplay.GetSize(w, h), 0u);
  EXPECT_EQ(w, 220);
  EXPECT_EQ(h, 140);
  EXPECT_EQ(mDisplay.Close(), 0u) << "closed while the host lives";
}

TEST(ScrollCodes, DeltaOfEachCode) {
  // The delta is how far the image moves, so its sign is opposite to the bar's: LINE_UP moves the
  // image by +1. mStored is what ScrollDelta leaves in the position it was given by address.
  struct Case {
    int mCode, mRange, mPosition, mNewPosition, mDelta, mStored;
  };
  // A page is 10 at range 100 and 50 at range 1000. THUMB_POSITION moves by old minus new, 30 - 10
  // = 20, and is the one code here that stores the new position. THUMB_TRACK and the unlisted code
  // 8 change nothing.
  const Case cases[] = {
      {.mCode = QvWindow::LINE_UP,
       .mRange = 100,
       .mPosition = 5,
       .mNewPosition = 0,
       .mDelta = 1,
       .mStored = 5},
      {.mCode = QvWindow::LINE_DOWN,
       .mRange = 100,
       .mPosition = 5,
       .mNewPosition = 0,
       .mDelta = -1,
       .mStored = 5},
      {.mCode = QvWindow::PAGE_UP,
       .mRange = 100,
       .mPosition = 5,
       .mNewPosition = 0,
       .mDelta = 10,
       .mStored = 5},
      {.mCode = QvWindow::PAGE_UP,
       .mRange = 1000,
       .mPosition = 5,
       .mNewPosition = 0,
       .mDelta = 50,
       .mStored = 5},
      {.mCode = QvWindow::PAGE_DOWN,
       .mRange = 100,
       .mPosition = 5,
       .mNewPosition = 0,
       .mDelta = -10,
       .mStored = 5},
      {.mCode = QvWindow::PAGE_DOWN,
       .mRange = 1000,
       .mPosition = 5,
       .mNewPosition = 0,
       .mDelta = -50,
       .mStored = 5},
      {.mCode = QvWindow::THUMB_POSITION,
       .mRange = 100,
       .mPosition = 30,
       .mNewPosition = 10,
       .mDelta = 20,
       .mStored = 10},
      {.mCode = QvWindow::THUMB_TRACK,
       .mRange = 100,
       .mPosition = 30,
       .mNewPosition = 10,
       .mDelta = 0,
       .mStored = 30},
      {.mCode = 8, .mRange = 100, .mPosition = 30, .mNewPosition = 10, .mDelta = 0, .mStored = 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.mCode << " range " << c.mRange);
    int32_t position = c.mPosition;
    EXPECT_EQ(QvWindow::ScrollDelta(c.mCode, c.mRange, &position, c.mNewPosition), c.mDelta);
    EXPECT_EQ(position, c.mStored);
  }
}

}  // namespace

namespace {

class DisplayRedraw : public qvtest::FakeDisplay {};

// Every view change draws the last image again at the new view: inside the image's rectangle the
// screen shows the image's pixels (never black, never the background) without a new image.
TEST_F(DisplayRedraw, ZoomDrawsTheLastImageAgain) {
  struct Size {
    uint16_t mWidth, mHeight;
  };
  // The bytes run from 0xA0 to 0xBF along the diagonals: column 33 in row 2 gives 0xA0 + 35 % 32 =
  // 0xA3. Neither black nor the background 0x7F falls in that range.
  auto image = [](Size aSize) {
    std::vector<uint8_t> pixels(size_t(aSize.mWidth) * aSize.mHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = uint8_t(0xA0 + (i % aSize.mWidth + i / aSize.mWidth) % 32);
    return pixels;
  };
  using Call = std::function<QvResult(QvDisplayEx&)>;
  const Call fullRes = [](QvDisplayEx& d) { return d.ZoomFullRes(0); };
  const Call ratio2 = [](QvDisplayEx& d) { return d.ZoomRatio(0, 2.0); };
  const Call fit = [](QvDisplayEx& d) { return d.ZoomFit(0); };
  const Call in = [](QvDisplayEx& d) { return d.ZoomIn(0); };
  const Call out = [](QvDisplayEx& d) { return d.ZoomOut(0); };
  const Call move = [](QvDisplayEx& d) { return d.Move(0, 37, -21); };
  const Call center = [](QvDisplayEx& d) { return d.Center(0); };
  for (uint32_t depth : {32u, 24u, 16u})
    for (Size window : {Size{200, 100}, Size{640, 480}, Size{400, 300}}) {
      mBackend.mSettings.mDepth = depth;
      for (Size first : {Size{400, 300}, Size{40, 30}}) {
        // Each list ends with fullRes, so the final ratio is 1.0 whatever went before; the earlier
        // steps vary the state from which it starts.
        for (const std::vector<Call>& steps : {std::vector<Call>{fullRes},
                                               {ratio2, fullRes},
                                               {fit, fullRes},
                                               {in, in, fullRes},
                                               {out, fullRes},
                                               {move, fullRes},
                                               {ratio2, move, fullRes},
                                               {fit, center, fullRes}}) {
          SCOPED_TRACE(testing::Message()
                       << depth << " bits, window " << window.mWidth << "x" << window.mHeight << " first "
                       << first.mWidth << "x" << first.mHeight << " steps " << steps.size());
          ASSERT_EQ(Open(window.mWidth, window.mHeight), 0u);
          std::vector<uint8_t> a = image(first);
          Show(a, first.mWidth, first.mHeight);
          std::vector<uint8_t> b = image({400, 300});
          Show(b, 400, 300);
          for (const Call& step : steps) {
            step(mDisplay);
            for (int i = 0; i < 3; ++i) {
              QCoreApplication::sendPostedEvents();
              QCoreApplication::processEvents();
            }
          }
          const QvDisplayInfo& info = mDisplay.GetSubDisplayInfo(0);
          // Tests for the range and not for the exact byte. The values 0xA0 to 0xBF share their
          // top three bits, so dropping low bits on a 16-bit screen keeps them inside it.
          const Samples samples = SampleView(1, 400, 300, [](uint32_t aPixel, double) {
            return (aPixel & 0xFF) >= 0xA0 && (aPixel & 0xFF) < 0xC0;
          });
          EXPECT_EQ(samples.mWrong, 0) << "of " << samples.mTotal << " ratio " << info.mZoomRatio
                                       << " offsets " << info.mOffsetX << "," << info.mOffsetY;
          mDisplay.Close();
        }
      }
    }
}

}  // namespace
