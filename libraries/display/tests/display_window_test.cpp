// The own window's mouse, keys, context menu and pixel information, on the memory backend with real
// widget events.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <memory>
#include <thread>

#include "QvDialogs.h"
#include "QvWindow.h"
#include "display_support.h"
#include "qvp/ui/color_dialog.h"
#include "qvp/ui/menu.h"
#include "qvp/ui/message_box.h"
#include "qvp/ui/timers.h"

namespace {

using qvtest::LastFailure;

// Fixture that sends events straight to the window. sendEvent runs the handler before it returns,
// so direct effects can be checked at once, while whatever a handler posts needs Settle. Window is
// looked up at each call, so the helpers stay usable after a test closes and reopens the display.
class DisplayWindow : public qvtest::FakeDisplay {
 protected:
  QvWindow& Window() { return *static_cast<QvWindow*>(static_cast<QWidget*>(mDisplay.GetWindowHandle())); }
  const QvDisplayInfo& Info(unsigned short aSub = 0) { return mDisplay.GetSubDisplayInfo(aSub); }
  double Ratio(unsigned short aSub = 0) {
    double ratio = 0;
    EXPECT_EQ(mDisplay.GetZoomRatio(aSub, ratio), 0u);
    return ratio;
  }
  static void Settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  void Mouse(QEvent::Type aType, QPoint aPoint, Qt::MouseButton aButton = Qt::NoButton,
             Qt::MouseButtons aButtons = Qt::NoButton) {
    // The local and the global point must name the same spot. aButton is the button that changed,
    // aButtons those still held afterwards: a drag's move has NoButton and LeftButton, a release
    // LeftButton and none.
    QMouseEvent event(aType, QPointF(aPoint), Window().mapToGlobal(QPointF(aPoint)), aButton, aButtons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&Window(), &event);
  }
  // Qt delivers the second press as MouseButtonDblClick in place of a MouseButtonPress. The window
  // therefore sees one ordinary click first, which must not disturb what the double click does.
  void DoubleClick(QPoint aPoint) {
    Mouse(QEvent::MouseButtonPress, aPoint, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, aPoint, Qt::LeftButton);
    Mouse(QEvent::MouseButtonDblClick, aPoint, Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, aPoint, Qt::LeftButton);
  }
  void Key(int aKey) {
    QKeyEvent event(QEvent::KeyPress, aKey, Qt::NoModifier);
    QCoreApplication::sendEvent(&Window(), &event);
  }
  void Wheel(QPoint aPoint, int aDelta) {
    // Qt counts the angle in eighths of a degree, so 120 is one notch of a common wheel. The pixel
    // delta stays empty.
    QWheelEvent event(QPointF(aPoint), Window().mapToGlobal(QPointF(aPoint)), QPoint(), QPoint(0, aDelta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&Window(), &event);
  }
  // The client point at the centre of sub-display aSub.
  QPoint CentreOf(unsigned short aSub) {
    short x = 0, y = 0;
    unsigned short w = 0, h = 0;
    EXPECT_EQ(mDisplay.GetSubDisplay(aSub, x, y, w, h), 0u);
    // GetSubDisplay answers in screen coordinates, whereas the events and MakeContextMenu take
    // client ones.
    return Window().mapFromGlobal(QPoint(x + w / 2, y + h / 2));
  }
  // The client point over image pixel (aA, aB) of sub-display aSub.
  QPoint OverPixel(int aA, int aB, unsigned short aSub = 0) {
    const QvDisplayInfo& r = Info(aSub);
    double ratio = r.mZoomRatio;
    // Goes from the drawn part of the image to its place on the screen, so the image must have
    // been drawn. The 0.5 aims at the pixel's middle: at ratio 4, with both left edges at 0, pixel
    // 2 covers 8 to 11 and the result is 2.5 * 4 = 10.
    QPoint screen(r.mShownDestination.left + int((aA - r.mShownSource.left + 0.5) * ratio),
                  r.mShownDestination.top + int((aB - r.mShownSource.top + 0.5) * ratio));
    return Window().mapFromGlobal(screen);
  }
  std::string Title() { return Window().windowTitle().toStdString(); }
};

TEST_F(DisplayWindow, TitleShowsThePixelUnderThePointer) {
  struct Case {
    const char* mName;
    PixelTypeID mType;
    uint16_t mWidth, mHeight;
    std::vector<uint8_t> mBytes;
    int mA;
    const char* mSuffix;
  };
  // The title counts columns and rows from 1. Words are little-endian: C0 FF is 0xFFC0, and its
  // upper ten bits are 1023. In packed 12-bit data two pixels share three bytes: the odd pixel
  // takes the upper twelve bits of the word at byte 1, 0xABCD >> 4 = 2748, and the even one the
  // lower twelve of the word at byte 0, 0x1234 & 0xFFF = 564.
  const Case cases[] = {
      {.mName = "10-bit word 0xFFC0",
       .mType = GRAYSCALE_10_NORMALIZED,
       .mWidth = 2,
       .mHeight = 2,
       .mBytes = {0xC0, 0xFF, 0, 0, 0, 0, 0, 0},
       .mA = 0,
       .mSuffix = " | 1,1 1023"},
      {.mName = "12-bit packed, odd pixel over 0xABCD",
       .mType = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mWidth = 2,
       .mHeight = 2,
       .mBytes = {0x00, 0xCD, 0xAB, 0, 0, 0},
       .mA = 1,
       .mSuffix = " | 2,1 2748"},
      {.mName = "12-bit packed, even pixel over 0x1234",
       .mType = GRAYSCALE_12 | PIXEL_TYPE_PACKED,
       .mWidth = 2,
       .mHeight = 2,
       .mBytes = {0x34, 0x12, 0, 0, 0, 0},
       .mA = 0,
       .mSuffix = " | 1,1 564"},
      {.mName = "8-bit",
       .mType = GRAYSCALE_8,
       .mWidth = 2,
       .mHeight = 2,
       .mBytes = {0, 200, 0, 0},
       .mA = 1,
       .mSuffix = " | 2,1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ASSERT_EQ(Open(64, 48), 0u);
    ASSERT_EQ(mDisplay.SetWindowTitle("Camera"), 0u);
    EXPECT_EQ(Title(), "Camera");
    ASSERT_EQ(Show(c.mBytes, c.mWidth, c.mHeight, 0, c.mType), 0u) << LastFailure(mDisplay).mMessage;
    Mouse(QEvent::MouseMove, OverPixel(c.mA, 0));
    EXPECT_EQ(Title(), std::string("Camera") + c.mSuffix);
    // Beside the image, inside the area.
    const QvDisplayRect& d = Info().mShownDestination;
    QPoint outside = Window().mapFromGlobal(QPoint(d.right + 2, d.top));
    // Guards the case itself: the point has to be beside the image yet still in the window, or N/A
    // would be tested for another reason.
    ASSERT_LT(outside.x(), Window().width());
    Mouse(QEvent::MouseMove, outside);
    EXPECT_EQ(Title(), "Camera | N/A");
    ASSERT_EQ(mDisplay.Close(), 0u);
  }
}

TEST_F(DisplayWindow, PixelInformationOutlivesTheCallersImage) {
  ASSERT_EQ(Open(64, 48), 0u);
  auto image = std::make_unique<std::vector<uint8_t>>(Ramp(8, 4));
  (*image)[2 * 8 + 3] = 77;
  ASSERT_EQ(Show(*image, 8, 4), 0u);
  image.reset();  // freed by its caller: the title reads the display's own copy
  Mouse(QEvent::MouseMove, OverPixel(3, 2));
  // Byte 2 * 8 + 3 is column 3 of row 2, shown as 4,3. Without SetWindowTitle the text starts with
  // QvDisplayEx.
  EXPECT_EQ(Title(), "QvDisplayEx | 4,3 77");
}

TEST_F(DisplayWindow, QueuedPixelInformationFollowsTheImageFromAnyThread) {
  ASSERT_EQ(Open(64, 48), 0u);
  // Each image holds a single value, 5 and then 9, so the title tells which of them was read.
  std::vector<uint8_t> image(16, 5);
  ASSERT_EQ(Show(image, 4, 4), 0u);
  Mouse(QEvent::MouseMove, OverPixel(1, 1));
  EXPECT_EQ(Title(), "QvDisplayEx | 2,2 5");
  std::vector<uint8_t> next(16, 9);
  ASSERT_EQ(Show(next, 4, 4), 0u);
  // join blocks the window's own thread, so a call that waited for the window would hang here. For
  // the same reason the title is still the old one after the join and changes when Settle runs the
  // queue.
  std::thread([this] {
    // Never waits for the window; a second call while one is queued adds nothing.
    mDisplay.UpdateWndPixelInfo();
    mDisplay.UpdateWndPixelInfo();
  }).join();
  EXPECT_EQ(Title(), "QvDisplayEx | 2,2 5");
  Settle();
  EXPECT_EQ(Title(), "QvDisplayEx | 2,2 9");
}

TEST_F(DisplayWindow, DoubleClickFitsOneAndFocusesAmongMany) {
  ASSERT_EQ(Open(200, 100), 0u);
  std::vector<uint8_t> image = Ramp(400, 300);
  ASSERT_EQ(Show(image, 400, 300), 0u);
  ASSERT_EQ(mDisplay.ZoomFullRes(0), 0u);
  DoubleClick(CentreOf(0));
  double fitted = Ratio();
  EXPECT_LT(fitted, 1.0);
  ASSERT_EQ(mDisplay.ZoomFullRes(0), 0u);
  ASSERT_EQ(mDisplay.ZoomFit(0), 0u);
  EXPECT_DOUBLE_EQ(Ratio(), fitted);
  ASSERT_EQ(mDisplay.Close(), 0u);

  ASSERT_EQ(Open(200, 100, 2, 2), 0u);
  DoubleClick(CentreOf(3));
  EXPECT_TRUE(mDisplay.IsFocusedOnSubDisplay());
  EXPECT_EQ(mDisplay.GetFocusedSubDisplay(), 3);
  // The point is worked out again, for the sub-display's rectangle may differ while it has the
  // focus.
  DoubleClick(CentreOf(3));
  EXPECT_FALSE(mDisplay.IsFocusedOnSubDisplay());
}

TEST_F(DisplayWindow, ContextMenuGreysWhatDoesNotApply) {
  struct Case {
    const char* mName;
    unsigned short mColumns;
    bool mFocus = false;
    bool mProperties = false;
    bool mFocusItem = false, mResizeItem = false, mPropertiesItem = false;
    const char* mFirst;
  };
  // Focus needs more than one sub-display, resizing needs a single one in view (a 1 x 1 grid or a
  // focused one), and the properties item is off while its dialog is open. With a focus the first
  // item reads Return.
  const Case cases[] = {
      {.mName = "1 x 1",
       .mColumns = 1,
       .mFocusItem = false,
       .mResizeItem = true,
       .mPropertiesItem = true,
       .mFirst = "Focus"},
      {.mName = "2 x 2 grid",
       .mColumns = 2,
       .mFocusItem = true,
       .mResizeItem = false,
       .mPropertiesItem = true,
       .mFirst = "Focus"},
      {.mName = "2 x 2 focused",
       .mColumns = 2,
       .mFocus = true,
       .mFocusItem = true,
       .mResizeItem = true,
       .mPropertiesItem = true,
       .mFirst = "Return"},
      {.mName = "properties open",
       .mColumns = 1,
       .mProperties = true,
       .mFocusItem = false,
       .mResizeItem = true,
       .mPropertiesItem = false,
       .mFirst = "Focus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    ASSERT_EQ(Open(200, 100, c.mColumns, c.mColumns), 0u);
    if (c.mFocus) {
      ASSERT_EQ(mDisplay.FocusOnSubDisplay(0, true), 0u);
    }
    if (c.mProperties) Window().OnCommand(QvWindow::ID_PROPERTIES);
    std::unique_ptr<QMenu> menu(Window().MakeContextMenu(CentreOf(0)));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().at(0)->text().toStdString(), c.mFirst);
    EXPECT_EQ(qvp::ui::FindMenuItem(menu.get(), QvWindow::ID_FOCUS)->isEnabled(), c.mFocusItem);
    EXPECT_EQ(qvp::ui::FindMenuItem(menu.get(), QvWindow::ID_RESIZE_WINDOW)->isEnabled(), c.mResizeItem);
    EXPECT_EQ(qvp::ui::FindMenuItem(menu.get(), QvWindow::ID_PROPERTIES)->isEnabled(), c.mPropertiesItem);
    Window().OnCommand(QvWindow::ID_CLOSE_PROPERTIES);
    ASSERT_EQ(mDisplay.Close(), 0u);
  }
}

TEST_F(DisplayWindow, ContextMenuLockMarkAndOutsideTheArea) {
  ASSERT_EQ(Open(200, 100, 2, 1), 0u);
  ASSERT_EQ(mDisplay.FocusOnSubDisplay(1, true), 0u);
  ASSERT_EQ(mDisplay.CenterLock(1, true), 0u);
  std::unique_ptr<QMenu> menu(Window().MakeContextMenu(CentreOf(1)));
  ASSERT_NE(menu, nullptr);
  // Building the menu also records the sub-display under the point.
  EXPECT_EQ(Window().mCommandSubDisplay, 1);
  bool locked = false;
  ASSERT_EQ(mDisplay.IsCenterLocked(1, locked), 0u);
  // Compared with what IsCenterLocked reports and not with the true passed above, so the mark has
  // to follow the display's own state.
  EXPECT_EQ(qvp::ui::FindMenuItem(menu.get(), QvWindow::ID_LOCK_CENTER)->isChecked(), locked);
  EXPECT_EQ(Window().MakeContextMenu(QPoint(-5, 3)), nullptr);
}

TEST_F(DisplayWindow, ResizeWindowGivesTheAreaTheImageSize) {
  ASSERT_EQ(Open(200, 100), 0u);
  std::vector<uint8_t> image = Ramp(120, 70);
  ASSERT_EQ(Show(image, 120, 70), 0u);
  // The real menu, chosen from as the user would.
  bool shown = false;
  // The menu runs its own event loop inside sendEvent, which returns when the menu closes. The
  // choice must be queued beforehand to run within that loop; shown then proves that it did.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    shown = true;
    QTest::keyClick(menu, Qt::Key_W);  // the item's mnemonic
  });
  QPoint at = CentreOf(0);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, Window().mapToGlobal(at));
  QCoreApplication::sendEvent(&Window(), &event);
  EXPECT_TRUE(shown);
  Settle();
  EXPECT_EQ(Window().size(), QSize(120, 70));
}

TEST_F(DisplayWindow, KeysMoveZoomCentreAndFocus) {
  ASSERT_EQ(Open(200, 100), 0u);
  std::vector<uint8_t> image = Ramp(400, 300);
  ASSERT_EQ(Show(image, 400, 300), 0u);
  ASSERT_EQ(mDisplay.ZoomFullRes(0), 0u);
  ASSERT_EQ(mDisplay.Center(0), 0u);
  struct Case {
    int mKey;
    int mDx, mDy;
  };
  for (Case c : {Case{Qt::Key_Left, -10, 0}, Case{Qt::Key_Up, 0, -10}, Case{Qt::Key_Right, 10, 0},
                 Case{Qt::Key_Down, 0, 10}}) {
    SCOPED_TRACE(c.mKey);
    // Copies, because Info refers to the live record and would show the new offsets after the key.
    int32_t x = Info().mOffsetX, y = Info().mOffsetY;
    Key(c.mKey);
    // Drawn once more before the offsets are read, so that a move which waits for the next drawing
    // is counted too.
    ASSERT_EQ(Show(image, 400, 300), 0u);
    EXPECT_EQ(Info().mOffsetX - x, c.mDx);
    EXPECT_EQ(Info().mOffsetY - y, c.mDy);
  }
  struct Zoom {
    int mKey;
    double mFactor;
  };
  // The ratio goes 1.0, 1.5, 2.25, 1.5, 1.0, and Insert and Execute leave it there. 1 / 1.5 has no
  // exact double, hence the tolerance.
  for (Zoom z : {Zoom{Qt::Key_Plus, 1.5}, Zoom{Qt::Key_Equal, 1.5}, Zoom{Qt::Key_Minus, 1 / 1.5},
                 Zoom{Qt::Key_Underscore, 1 / 1.5}, Zoom{Qt::Key_Insert, 1.0}, Zoom{Qt::Key_Execute, 1.0}}) {
    SCOPED_TRACE(z.mKey);
    double before = Ratio();
    Key(z.mKey);
    EXPECT_NEAR(Ratio(), before * z.mFactor, 1e-9);
  }
  // Puts the image off centre first, so that Home has something to correct.
  Key(Qt::Key_Left);
  Key(Qt::Key_Home);
  ASSERT_EQ(Show(image, 400, 300), 0u);
  short x = 0, y = 0;
  unsigned short w = 0, h = 0;
  ASSERT_EQ(mDisplay.GetSubDisplay(0, x, y, w, h), 0u);
  EXPECT_NEAR(Info().mOffsetX, (w - 400 * Ratio()) / 2, 1);
  // Escape leaves a windowed display open.
  Key(Qt::Key_Escape);
  // A close is posted, not done in the key handler, so without this the next check would pass even
  // if Escape had closed the display.
  Settle();
  EXPECT_TRUE(mDisplay.IsOpened());
}

TEST_F(DisplayWindow, PageKeysWrapAroundTheFocusedSubDisplays) {
  ASSERT_EQ(Open(200, 100, 2, 2), 0u);
  DoubleClick(CentreOf(3));
  ASSERT_EQ(mDisplay.GetFocusedSubDisplay(), 3);
  // The indexes run from 0 to 3, so the page after 3 is 0 and the page before 0 is 3.
  Key(Qt::Key_PageDown);
  EXPECT_EQ(mDisplay.GetFocusedSubDisplay(), 0);
  Key(Qt::Key_PageUp);
  EXPECT_EQ(mDisplay.GetFocusedSubDisplay(), 3);
  Key(Qt::Key_PageUp);
  EXPECT_EQ(mDisplay.GetFocusedSubDisplay(), 2);
  // Without a focus the page keys do nothing.
  DoubleClick(CentreOf(2));
  ASSERT_FALSE(mDisplay.IsFocusedOnSubDisplay());
  Key(Qt::Key_PageDown);
  EXPECT_FALSE(mDisplay.IsFocusedOnSubDisplay());
}

TEST_F(DisplayWindow, EscapeClosesAFullScreenWindow) {
  ASSERT_EQ(mDisplay.Open(nullptr, 0, 0, 200, 100, 1, 1, true), 0u) << LastFailure(mDisplay).mMessage;
  Key(Qt::Key_Escape);
  EXPECT_TRUE(mDisplay.IsOpened()) << "the close is posted";
  Settle();
  EXPECT_FALSE(mDisplay.IsOpened());
}

TEST_F(DisplayWindow, DragMovesTheImageAndTheWheelZoomsTheSubDisplayUnderThePointer) {
  ASSERT_EQ(Open(200, 100, 2, 1), 0u);
  std::vector<uint8_t> image = Ramp(300, 200);
  for (unsigned short sub : {0, 1}) {
    ASSERT_EQ(Show(image, 300, 200, sub), 0u);
    ASSERT_EQ(mDisplay.ZoomFullRes(sub), 0u);
  }
  ASSERT_EQ(Show(image, 300, 200, 1), 0u);
  int32_t x = Info(1).mOffsetX, y = Info(1).mOffsetY;
  QPoint start = CentreOf(1);
  Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(Window().cursor().shape(), Qt::BitmapCursor);
  Mouse(QEvent::MouseMove, start + QPoint(-7, 4), Qt::NoButton, Qt::LeftButton);
  // Both points are given from the start, so the whole drag is (-9, 5). Adding each distance from
  // the start instead would give (-16, 9).
  Mouse(QEvent::MouseMove, start + QPoint(-9, 5), Qt::NoButton, Qt::LeftButton);
  Mouse(QEvent::MouseButtonRelease, start + QPoint(-9, 5), Qt::LeftButton);
  EXPECT_NE(Window().cursor().shape(), Qt::BitmapCursor);
  ASSERT_EQ(Show(image, 300, 200, 1), 0u);
  EXPECT_EQ(Info(1).mOffsetX - x, -9);
  EXPECT_EQ(Info(1).mOffsetY - y, 5);
  // Moves after the release drag nothing.
  Mouse(QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
  ASSERT_EQ(Show(image, 300, 200, 1), 0u);
  EXPECT_EQ(Info(1).mOffsetX - x, -9);

  Wheel(CentreOf(1), 120);
  // The pointer picks the target: one notch up multiplies the ratio of sub-display 1 by 1.5, and
  // sub-display 0 keeps its own.
  EXPECT_DOUBLE_EQ(Ratio(1), 1.5);
  EXPECT_DOUBLE_EQ(Ratio(0), 1.0);
  Wheel(CentreOf(0), -120);
  EXPECT_DOUBLE_EQ(Ratio(0), 1 / 1.5);
  // Outside the area neither the wheel nor the button starts anything.
  Wheel(QPoint(-3, -3), 120);
  Mouse(QEvent::MouseButtonPress, QPoint(-3, -3), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(Window().mDragging);
  EXPECT_DOUBLE_EQ(Ratio(0), 1 / 1.5);
}

TEST_F(DisplayWindow, ScreenAndSettingChangesMarkSubDisplayZero) {
  ASSERT_EQ(Open(200, 100, 2, 1), 0u);
  auto& first = const_cast<QvDisplayInfo&>(Info(0));
  // Both flags are cleared in the live record, so a flag found set below was set by the change
  // just made. The const_cast is needed because the display hands the record out as const.
  first.mReinitDisplay = first.mRestoreSurfaces = false;
  Window().OnDisplayChange();
  EXPECT_TRUE(first.mReinitDisplay);
  QPalette palette = Window().palette();
  palette.setColor(QPalette::Window, Qt::red);
  Window().setPalette(palette);
  EXPECT_TRUE(first.mRestoreSurfaces);
  EXPECT_FALSE(Info(1).mReinitDisplay);
  // A windowed display that lost the focus restores its surfaces at the next paint.
  first.mRestoreSurfaces = false;
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(&Window(), &out);
  // Losing the focus only notes the restore in the window; the next paint passes it on to the
  // surfaces flag and clears the note. grab forces that paint at once, without waiting for the
  // window system.
  EXPECT_TRUE(Window().mRestorePending);
  Window().grab();  // a paint
  EXPECT_FALSE(Window().mRestorePending);
  EXPECT_TRUE(first.mRestoreSurfaces);
  EXPECT_FALSE(Window().windowIcon().isNull());
  EXPECT_EQ(Window().minimumSize(), QSize(4, 1));
  EXPECT_EQ(Window().maximumSize(), QSize(16384, 16384));
}

TEST_F(DisplayWindow, PropertiesDescribeTheSubDisplayUnderThePointer) {
  UseTestClock();
  // Has to be in place before the dialog opens, so that the dialog's timer runs on the test clock
  // and ticks when AdvanceMs says so.
  qvp::ui::ScopedClockTimers onClock;
  ASSERT_EQ(Open(200, 100, 2, 1), 0u);
  std::vector<uint8_t> image = Ramp(40, 30);
  ASSERT_EQ(Show(image, 40, 30, 1), 0u);
  // The properties command takes the sub-display last under the pointer, so the pointer must be
  // over 1 before it.
  Mouse(QEvent::MouseMove, CentreOf(1));
  ASSERT_EQ(Window().mPointerSubDisplay, 1);
  Window().OnCommand(QvWindow::ID_PROPERTIES);
  ASSERT_NE(Window().mProperties, nullptr);
  QvProperties& properties = *Window().mProperties;
  EXPECT_EQ(properties.GetWidget()->windowTitle().toStdString(), "Sub-Display 1 Properties");
  qvp::ui::Controls& controls = properties.GetControls();
  char ratio[32];
  std::snprintf(ratio, sizeof(ratio), "%3.3f", Info(1).mZoomRatio);
  EXPECT_EQ(controls.GetText(QvProperties::IDC_GOOD_FRAMES), "1");
  EXPECT_EQ(controls.GetText(QvProperties::IDC_BAD_FRAMES), "0");
  EXPECT_EQ(controls.GetText(QvProperties::IDC_ZOOM_RATIO), ratio);
  // The rate's value depends on timing, so this checks just its shape: one digit before the
  // decimal point.
  EXPECT_EQ(controls.GetText(QvProperties::IDC_AVERAGE_FRAME_RATE).find('.'), 1u);
  const int kValues[] = {QvProperties::IDC_FRAME_RATE, QvProperties::IDC_AVERAGE_FRAME_RATE,
                         QvProperties::IDC_GOOD_FRAMES, QvProperties::IDC_BAD_FRAMES,
                         QvProperties::IDC_ZOOM_RATIO};
  // No display thread: every value is dashes at the first tick, not before.
  mClock->AdvanceMs(499);
  // The dialog refreshes every 500 ms. At 499 the values from its opening still stand, and one
  // more millisecond brings the tick.
  EXPECT_EQ(controls.GetText(QvProperties::IDC_GOOD_FRAMES), "1");
  mClock->AdvanceMs(1);
  for (int id : kValues) EXPECT_EQ(controls.GetText(id), "-----") << id;

  // A running display thread: the values in their formats again.
  QvImageBuffer& buffer = Buffer(40, 30);
  Write(buffer, 1);
  ASSERT_EQ(mDisplay.StartDisplaying(buffer, 1, 0), 0u);
  // Waits until the monitor runs, for a tick that came earlier would still write dashes.
  ASSERT_TRUE(WhenClockRuns([&] { return mDisplay.GetPerformanceMonitor(1).IsRunning(); }));
  mClock->AdvanceMs(500);
  // The numbers vary from run to run, so their form is tested: three decimals for rates and the
  // ratio, digits alone for the counts.
  const QRegularExpression rate("^\\d+\\.\\d{3}$"), count("^\\d+$");
  for (int id :
       {QvProperties::IDC_FRAME_RATE, QvProperties::IDC_AVERAGE_FRAME_RATE, QvProperties::IDC_ZOOM_RATIO})
    EXPECT_TRUE(rate.match(QString::fromStdString(controls.GetText(id))).hasMatch()) << controls.GetText(id);
  for (int id : {QvProperties::IDC_GOOD_FRAMES, QvProperties::IDC_BAD_FRAMES})
    EXPECT_TRUE(count.match(QString::fromStdString(controls.GetText(id))).hasMatch()) << controls.GetText(id);
  EXPECT_EQ(WhileClockRuns([this] { return mDisplay.StopDisplaying(); }), 0u);

  // The window deletes the dialog at its notice; the dialog's own notice from its destruction finds none.
  Window().OnCommand(QvWindow::ID_CLOSE_PROPERTIES);
  // From here on properties and controls refer to a deleted dialog and must not be used.
  EXPECT_EQ(Window().mProperties, nullptr);
  Settle();
  EXPECT_EQ(Window().mProperties, nullptr);
  // Closing the dialog tells the window, which deletes it.
  Window().OnCommand(QvWindow::ID_PROPERTIES);
  ASSERT_NE(Window().mProperties, nullptr);
  Window().mProperties->GetWidget()->close();
  // The dialog's notice reaches the window through the queue, so the pointer is cleared after this
  // and not by close itself.
  Settle();
  EXPECT_EQ(Window().mProperties, nullptr);
}

TEST_F(DisplayWindow, ZoomRatioDialogRefusesOutOfRangeAndAcceptsTheLowestRatio) {
  ASSERT_EQ(Open(200, 100), 0u);
  std::vector<uint8_t> image = Ramp(400, 300);
  ASSERT_EQ(Show(image, 400, 300), 0u);
  ASSERT_EQ(mDisplay.ZoomRatio(0, 0.5), 0u) << LastFailure(mDisplay).mMessage;
  // Records the message boxes in place of showing them; a real one would block the click that
  // caused it.
  qvp::ui::ScriptedMessageBoxes boxes;
  std::string initial;
  bool ran = false;
  // OnCommand runs the dialog modally and returns when it closes, so the input is queued first and
  // runs inside the dialog's loop.
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    ran = true;
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Enter zoom ratio");
    auto* edit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(dialog, QvZoomRatioDialog::IDC_RATIO));
    auto* ok = qobject_cast<QPushButton*>(qvp::ui::FindControl(dialog, qvp::ui::IDOK));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(ok, nullptr);
    initial = edit->text().toStdString();
    // One text below the range, one above it and one that is no number. Each keeps the dialog open
    // and gives one message, which makes the three counted below; the accepted 0.001 adds none.
    for (const char* refused : {"0", "1000.5", "x"}) {
      edit->setText(refused);
      ok->click();
      EXPECT_TRUE(dialog->isVisible()) << refused;
    }
    edit->setText("0.001");
    ok->click();
  });
  Window().OnCommand(QvWindow::ID_ZOOM_USER);
  EXPECT_TRUE(ran);
  EXPECT_EQ(initial, "0.5");
  ASSERT_EQ(boxes.mShown.size(), 3u);
  EXPECT_EQ(boxes.mShown[0].mText, "Enter a number between 0.001 and 1000.");
  EXPECT_DOUBLE_EQ(Ratio(), 0.001);
}

TEST_F(DisplayWindow, BackgroundFromTheColourDialog) {
  ASSERT_EQ(Open(200, 100), 0u);
  // The first dialog answers with a colour and the second is cancelled. Red is the lowest byte, so
  // 0x563412 stands for red 0x12, green 0x34 and blue 0x56.
  qvp::ui::ScriptedColorDialogs dialogs({0x563412u, std::nullopt});
  Window().OnCommand(QvWindow::ID_BACKGROUND);
  unsigned char red = 0, green = 0, blue = 0;
  ASSERT_EQ(mDisplay.GetBackgroundColor(red, green, blue), 0u);
  EXPECT_EQ(std::tuple(red, green, blue), std::tuple(0x12, 0x34, 0x56));
  // Cancelled: the colour stays.
  Window().OnCommand(QvWindow::ID_BACKGROUND);
  ASSERT_EQ(mDisplay.GetBackgroundColor(red, green, blue), 0u);
  EXPECT_EQ(std::tuple(red, green, blue), std::tuple(0x12, 0x34, 0x56));
  ASSERT_EQ(dialogs.mInitial.size(), 2u);
  // Each dialog starts from the current background: the default grey at first, then the colour
  // chosen before.
  EXPECT_EQ(dialogs.mInitial[0], 0x7F7F7Fu);
  EXPECT_EQ(dialogs.mInitial[1], 0x563412u);
}

}  // namespace
