// Opening, the grid, the focus, the window operations and the settings of a display.
#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <cstring>

#include "display_support.h"

namespace {

using qvtest::FakeDisplay;
using qvtest::LastFailure;

// The expected values follow one rule: the columns are the square root of the count rounded up,
// and the rows are the count divided by the columns, rounded up. For 5 that gives 3 columns and 2
// rows, for 10 it gives 4 and 3. A count of 0 still gives a 1x1 grid.
TEST(DisplayGrid, ColumnsAndRowsForACount) {
  struct Case {
    unsigned short mCount, mColumns, mRows;
  };
  for (Case c : {Case{0, 1, 1}, Case{1, 1, 1}, Case{2, 2, 1}, Case{3, 2, 2}, Case{4, 2, 2}, Case{5, 3, 2},
                 Case{6, 3, 2}, Case{7, 3, 3}, Case{8, 3, 3}, Case{9, 3, 3}, Case{10, 4, 3}}) {
    EXPECT_EQ(QvDisplayEx::GetColumnCount(c.mCount), c.mColumns) << c.mCount;
    EXPECT_EQ(QvDisplayEx::GetRowCount(c.mCount), c.mRows) << c.mCount;
  }
}

// Tries the smallest accepted window, 4x1, and then one pixel less in each direction, followed by
// a grid without columns and one without rows. Each refused case has a single bad value, so its
// message shows which check caught it.
TEST_F(FakeDisplay, OpenChecksItsArguments) {
  struct Case {
    unsigned short mWidth, mHeight, mColumns, mRows;
    QvResult mResult;
    const char* mMessage;
  };
  const Case cases[] = {
      {.mWidth = 4, .mHeight = 1, .mColumns = 1, .mRows = 1, .mResult = 0, .mMessage = ""},
      {.mWidth = 3,
       .mHeight = 1,
       .mColumns = 1,
       .mRows = 1,
       .mResult = 18,
       .mMessage = "Invalid window size, must be larger or equal to 4x1"},
      {.mWidth = 4,
       .mHeight = 0,
       .mColumns = 1,
       .mRows = 1,
       .mResult = 18,
       .mMessage = "Invalid window size, must be larger or equal to 4x1"},
      {.mWidth = 64,
       .mHeight = 64,
       .mColumns = 0,
       .mRows = 1,
       .mResult = 18,
       .mMessage = "Invalid grid size, must be at least 1x1"},
      {.mWidth = 64,
       .mHeight = 64,
       .mColumns = 2,
       .mRows = 0,
       .mResult = 18,
       .mMessage = "Invalid grid size, must be at least 1x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mWidth << "x" << c.mHeight << " grid " << c.mColumns << "x"
                                    << c.mRows);
    EXPECT_EQ(Open(c.mWidth, c.mHeight, c.mColumns, c.mRows), c.mResult);
    // A refused open must leave the display closed.
    EXPECT_EQ(mDisplay.IsOpened(), c.mResult == 0);
    if (c.mResult != 0) {
      EXPECT_EQ(LastFailure(mDisplay).mMessage, c.mMessage);
    }
    // The next case needs a closed display, or Open would fail for its state and not for its
    // arguments. Asking IsOpened also covers a case that opened against expectation.
    if (mDisplay.IsOpened()) {
      EXPECT_EQ(mDisplay.Close(), 0u);
    }
  }
}

// Covers the size used when none is given, an Open on a display that is already open, and queries
// on a closed one.
TEST_F(FakeDisplay, DefaultSizeAndASecondOpen) {
  ASSERT_EQ(Open(QvDisplayEx::DEFAULT_SIZE, QvDisplayEx::DEFAULT_SIZE), 0u);
  unsigned short w = 0, h = 0;
  ASSERT_EQ(mDisplay.GetSize(w, h), 0u);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(Open(100, 100), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display must be close for QvDisplayEx::Open()");
  // The refused Open asked for 100x100; the first window keeps its size.
  EXPECT_EQ(mDisplay.GetSize(w, h), 0u);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(mDisplay.Close(), 0u);
  // Marker values: the failing queries below must leave their outputs as they were.
  w = 7;
  short x = 9, y = 9;
  EXPECT_EQ(mDisplay.GetSize(w, h), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display must be opened for QvDisplayEx::GetSize()");
  EXPECT_EQ(mDisplay.GetPosition(x, y), 28u);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(x, 9);
  // Closing has released the drawing device too.
  EXPECT_EQ(mBackend.DevicesAlive(), 0u);
}

// A width beyond the screen is reduced to the usable width, while the height of 100, which fits,
// stays.
TEST_F(FakeDisplay, AWindowWiderThanTheScreenIsCutToIt) {
  ASSERT_EQ(mDisplay.Open(nullptr, 50, 50, 20000, 100, 1, 1, false), 0u);
  unsigned short w = 0, h = 0;
  mDisplay.GetSize(w, h);
  auto* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(w, screen->availableGeometry().width());
  EXPECT_EQ(h, 100);
  // The requested x of 50 is given up, since a window of the full usable width fits only from the
  // left edge.
  EXPECT_EQ(static_cast<QWidget*>(mDisplay.GetWindowHandle())->pos().x(), 0);
}

// The handle is an untyped pointer, so the address of an int compiles just as well as that of a
// widget. Both it and null must be refused, and the display must stay closed so that the real host
// can be opened afterwards.
TEST_F(FakeDisplay, HostWindowMustBeALiveWidget) {
  int notAWidget = 0;
  for (void* handle : {static_cast<void*>(nullptr), static_cast<void*>(&notAWidget)}) {
    EXPECT_EQ(mDisplay.Open(handle, 1, 1, false), 18u);
    EXPECT_EQ(LastFailure(mDisplay).mMessage, "aWindow parameter must be a HWND!");
    EXPECT_FALSE(mDisplay.IsOpened());
  }
  QWidget host;
  host.resize(200, 100);
  ASSERT_EQ(mDisplay.Open(&host, 1, 1, false), 0u);
  EXPECT_TRUE(mDisplay.IsUsingExternalWindow());
  // The caller gets its own window back as the handle, not one that the display made.
  EXPECT_EQ(mDisplay.GetWindowHandle(), &host);
  unsigned short w = 0, h = 0;
  mDisplay.GetSize(w, h);
  // No size is passed to this form of Open; the area is taken from the host.
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(mDisplay.Close(), 0u);
  // The test never shows the host itself, so its visibility comes from the display, and closing
  // the display doesn't take it away.
  EXPECT_TRUE(host.isVisible());
}

// Odd sizes are divided with the remainder dropped: 641 / 2 = 320 and 481 / 2 = 240. The last
// column and row of pixels belong to no cell, and cells are numbered along a row first.
TEST_F(FakeDisplay, TwoByTwoGridOn641By481) {
  ASSERT_EQ(Open(641, 481, 2, 2), 0u);
  auto [ox, oy] = Origin();
  struct Cell {
    unsigned short mSub;
    short mX, mY;
  };
  for (Cell c : {Cell{0, 0, 0}, Cell{1, 320, 0}, Cell{2, 0, 240}, Cell{3, 320, 240}}) {
    short x = 0, y = 0;
    unsigned short w = 0, h = 0;
    ASSERT_EQ(mDisplay.GetSubDisplay(c.mSub, x, y, w, h), 0u);
    // GetSubDisplay answers in coordinates that include the window's place, so the origin is
    // subtracted to compare positions inside the area.
    EXPECT_EQ(x - ox, c.mX) << c.mSub;
    EXPECT_EQ(y - oy, c.mY) << c.mSub;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
  }
  unsigned short sub = 0;
  // 639 / 320 = 1 and 479 / 240 = 1, so the point is in column 1 of row 1: 1 * 2 + 1 = 3.
  EXPECT_EQ(mDisplay.GetSubDisplayIndex(639, 479, sub), 0u);
  EXPECT_EQ(sub, 3);
  // 642 is past the 641 pixels of the area.
  EXPECT_EQ(mDisplay.GetSubDisplayIndex(642, 0, sub), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid position");
  short x;
  unsigned short w;
  EXPECT_EQ(mDisplay.GetSubDisplay(4, x, x, w, w), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display index for QvDisplayEx::GetSubDisplay()");
}

// While one sub-display has the focus, it takes the whole area and the others can be neither
// queried nor drawn. Its width goes from 100 to 200, and giving up the focus brings the grid back.
TEST_F(FakeDisplay, FocusShowsOneSubDisplayOverTheWholeArea) {
  ASSERT_EQ(Open(200, 100, 2, 1), 0u);
  ASSERT_EQ(mDisplay.FocusOnSubDisplay(1, true), 0u);
  short x = 0, y = 0;
  unsigned short w = 0, h = 0, sub = 0;
  ASSERT_EQ(mDisplay.GetSubDisplay(1, x, y, w, h), 0u);
  EXPECT_EQ(w, 200);
  EXPECT_EQ(mDisplay.GetSubDisplay(0, x, y, w, h), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display is focused on another sub-display");
  // Without the focus this point would be in sub-display 0.
  EXPECT_EQ(mDisplay.GetSubDisplayIndex(5, 5, sub), 0u);
  EXPECT_EQ(sub, 1);
  EXPECT_EQ(mDisplay.FocusOnSubDisplay(1, true), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Sub-display is already in that state!");
  auto image = Ramp(8, 8);
  // Drawing to a hidden sub-display returns 25, while querying one returned 28, though the message
  // is the same.
  EXPECT_EQ(Show(image, 8, 8, 0), 25u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Display is focused on another sub-display");
  EXPECT_EQ(Show(image, 8, 8, 1), 0u);
  EXPECT_EQ(mDisplay.FocusOnSubDisplay(1, false), 0u);
  EXPECT_EQ(mDisplay.GetSubDisplay(0, x, y, w, h), 0u);
  EXPECT_EQ(w, 100);
}

// A refused value must leave the getter's answer as it was. The settings are made on a closed
// display first and then looked at after opening.
TEST_F(FakeDisplay, SettingsRefuseBadValuesAndKeepTheOldOnes) {
  EXPECT_EQ(mDisplay.SetRGBMode(2), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid RGB mode");
  EXPECT_EQ(mDisplay.GetRGBMode(), 0u);
  EXPECT_EQ(mDisplay.SetMemoryType(2), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid memory type!");
  EXPECT_EQ(mDisplay.GetMemoryType(), 0u);
  unsigned char r = 0, g = 0, b = 0;
  mDisplay.GetBackgroundColor(r, g, b);
  // Packs the three channels into one number; the default is the grey that the image tests expect
  // around a picture.
  EXPECT_EQ((r << 16) | (g << 8) | b, 0x7F7F7F);
  EXPECT_EQ(mDisplay.SetBackgroundColor(0x12, 0x34, 0x56), 0u);  // closed: only stored
  ASSERT_EQ(Open(64, 32), 0u);
  // No image has been shown yet, so opening alone paints the background. The three channels
  // differ, so a swapped order would show.
  EXPECT_EQ(ScreenAt(10, 10), 0x123456u);
  mDisplay.GetBackgroundColor(r, g, b);
  EXPECT_EQ(r, 0x12);
  EXPECT_EQ(b, 0x56);
  EXPECT_EQ(mDisplay.SetSubDisplayFlag(0, 0x40), 0u);
  EXPECT_EQ(mDisplay.GetSubDisplayFlag(0), 0x40u);
  // The grid has one cell, so index 1 is invalid. The answer 0 could also be a valid flag, and
  // only the failure record tells the two apart.
  EXPECT_EQ(mDisplay.GetSubDisplayFlag(1), 0u);
  EXPECT_EQ(LastFailure(mDisplay).mResult, 18u);
}

// The title has 8 characters and needs 9 bytes with its terminating zero, so a size of 9 succeeds
// and 8 is refused.
TEST_F(FakeDisplay, TitleNeedsRoomForItsTerminatingZero) {
  ASSERT_EQ(Open(64, 32), 0u);
  ASSERT_EQ(mDisplay.SetWindowTitle("Camera 1"), 0u);
  char buffer[16];
  // Filled with a visible character, so the terminating zero must come from GetWindowTitle and
  // can't be there by chance.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(mDisplay.GetWindowTitle(buffer, 9), 0u);
  EXPECT_STREQ(buffer, "Camera 1");
  EXPECT_EQ(mDisplay.GetWindowTitle(buffer, 8), 4u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Buffer is too small");
  EXPECT_EQ(mDisplay.GetWindowTitle(nullptr, 8), 18u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid argument to QvDisplayEx::GetWindowTitle");
  EXPECT_EQ(mDisplay.SetWindowTitle(nullptr), 18u);
}

// Asking for the state the window is already in is an error, and a full-screen window refuses
// every one of these changes.
TEST_F(FakeDisplay, WindowStates) {
  ASSERT_EQ(Open(64, 32), 0u);
  // A new window starts in the restored state.
  EXPECT_EQ(mDisplay.RestoreWindow(), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Window is already restored");
  ASSERT_EQ(mDisplay.MaximizeWindow(), 0u);
  EXPECT_TRUE(mDisplay.IsMaximized());
  EXPECT_EQ(mDisplay.MaximizeWindow(), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Window is already maximized");
  EXPECT_EQ(mDisplay.RestoreWindow(), 0u);
  EXPECT_FALSE(mDisplay.IsMaximized());
  EXPECT_EQ(mDisplay.Close(), 0u);
  ASSERT_EQ(mDisplay.Open(nullptr, 0, 0, 64, 32, 1, 1, true), 0u);
  for (QvResult result : {mDisplay.MaximizeWindow(), mDisplay.RestoreWindow(), mDisplay.MinimizeWindow()}) {
    EXPECT_EQ(result, 28u);
    EXPECT_EQ(LastFailure(mDisplay).mMessage, "Cannot get window in fullscreen");
  }
  EXPECT_EQ(mDisplay.Move(short(1), short(1)), 28u);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Cannot move window in fullscreen");
  // Full screen: the display area is the whole mode, whatever size was asked for.
  unsigned short w = 0, h = 0;
  mDisplay.GetSize(w, h);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(h, 1200);
  // Compared for equality, so a missing flag and an extra one both fail.
  EXPECT_EQ(mBackend.LastCooperativeFlags(),
            qvp::dd::DDSCL_EXCLUSIVE | qvp::dd::DDSCL_FULLSCREEN | qvp::dd::DDSCL_ALLOWREBOOT);
}

// A function that returns a reference has no null to give back. For a bad index it returns a
// shared placeholder and records the failure, so callers must look at the record.
TEST_F(FakeDisplay, PlaceholderAndQueryFallbacks) {
  // Comparing addresses shows that every index leads to the same placeholder while the display is
  // closed.
  EXPECT_EQ(&mDisplay.GetSubDisplayInfo(0), &mDisplay.GetSubDisplayInfo(5));
  EXPECT_EQ(LastFailure(mDisplay).mResult, 28u);
  ASSERT_EQ(Open(64, 32), 0u);
  const QvDisplayInfo& placeholder = mDisplay.GetSubDisplayInfo(99);
  EXPECT_EQ(LastFailure(mDisplay).mResult, 18u);
  EXPECT_TRUE(placeholder.mRefillBackground);
  EXPECT_EQ(placeholder.mZoomRatio, 1.0);
  EXPECT_EQ(placeholder.mBackBuffer, nullptr);
  // A valid index must lead to its own entry and not to the placeholder.
  EXPECT_NE(&placeholder, &mDisplay.GetSubDisplayInfo(0));
  // This is 32 bits of ones, which is not the largest unsigned long where that type has 64 bits.
  // The failed timestamp below is 0 instead, so the two can't be tested alike.
  EXPECT_EQ(mDisplay.GetLastImageID(99), 4294967295ul);
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display for QvDisplayEx::GetLastImageID");
  EXPECT_EQ(mDisplay.GetLastTimestamp(99), 0ul);
  EXPECT_EQ(mDisplay.GetLastImageStatus(99).Value, 0xFFFFFFFFu);
  // The monitor returned for a bad index is an object that can be asked and is not running.
  EXPECT_FALSE(mDisplay.GetPerformanceMonitor(99).IsRunning());
  EXPECT_EQ(LastFailure(mDisplay).mMessage, "Invalid sub-display for QvDisplayEx::GetPerformanceMonitor");
  EXPECT_FALSE(mDisplay.IsDisplaying(0));
}

TEST_F(FakeDisplay, SystemDisplaysAndThePump) {
  unsigned short count = QvDisplayEx::GetSystemDisplayCount();
  EXPECT_GE(count, 1);
  // Indices start at 0, so the count itself is the first invalid one. The refusal must leave
  // display 0 selected.
  EXPECT_EQ(QvDisplayEx::SetCurrentSystemDisplay(count), 18u);
  EXPECT_EQ(QvDisplayEx::GetCurrentSystemDisplay(), 0);
  EXPECT_FALSE(QvDisplayEx::PumpGUIMessage());
  unsigned long a, b, c, d;
  // Works on a closed display and fills all four values. The minimum of 4x1 is the same limit that
  // Open applies.
  mDisplay.OnMinMaxInfo(a, b, c, d);
  EXPECT_EQ(a, 4ul);
  EXPECT_EQ(b, 1ul);
  EXPECT_EQ(c, 16384ul);
  EXPECT_EQ(d, 16384ul);
}

// The user can close the window without going through the display, and the display must follow.
TEST_F(FakeDisplay, ClosingTheOwnWindowClosesTheDisplay) {
  ASSERT_EQ(Open(64, 32), 0u);
  auto* window = static_cast<QWidget*>(mDisplay.GetWindowHandle());
  window->close();
  // Checked before any posted event is delivered, so the display has to close during the window's
  // own close.
  EXPECT_FALSE(mDisplay.IsOpened());
  // Without a running event loop, a deletion put off with deleteLater waits for this call.
  // Delivering it here makes it happen within the test, while the display still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(QvDisplayEx::PumpGUIMessage());
}

}  // namespace
