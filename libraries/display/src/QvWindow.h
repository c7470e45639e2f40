// The display's window: its own top-level window, or a child laid over a host window's client area.
// It forwards moves, sizes, paints, closes and showing to the display's hooks, and its paint handler
// draws what the primary surface shows. An own window also turns the user's mouse, keys and context
// menu into the display's operations and shows the pixel under the pointer in its title.
#pragma once

#include <qvp/visibility.h>

#include <QCursor>
#include <QString>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "QvDisplayEx.h"

class QScrollBar;
class QMenu;
class QvProperties;

class QV_INTERNAL QvWindow : public QWidget {
  Q_OBJECT
 public:
  QvWindow(QvDisplayEx* aDisplay, bool aFullScreen, QWidget* aParent, bool aOverHost);
  ~QvWindow() override;
  bool IsFullScreen() const { return mFullScreen; }
  bool IsOverHost() const { return mOverHost; }
  bool InClose() const { return mInClose; }
  // The display no longer calls into this window's hooks.
  void Detach() { mDisplay = nullptr; }

  // The bars follow an image rectangle over an area rectangle (screen coordinates). Any thread: the
  // ranges and positions are stored at once, the bars change on the window's thread.
  bool SetScrollBars(const QvDisplayRect& aImage, const QvDisplayRect& aArea);
  // Scroll codes of a bar, as the window's scroll messages carry them.
  enum ScrollCode {
    LINE_UP = 0,
    LINE_DOWN = 1,
    PAGE_UP = 2,
    PAGE_DOWN = 3,
    THUMB_POSITION = 4,
    THUMB_TRACK = 5
  };
  // The move of the image that a scroll code asks for on a bar of aRange at *aPosition; the thumb's
  // release stores its new position in *aPosition.
  static int ScrollDelta(int aCode, int aRange, int32_t* aPosition, int aNewPosition);
  // A scroll message for the sub-display of the last mouse action: moves its image.
  void Scroll(bool aVertical, int aCode, int aNewPosition = 0);
  QScrollBar* ScrollBar(bool aVertical) const { return aVertical ? mVerticalBar : mHorizontalBar; }

  int32_t mScrollRangeX = 0, mScrollRangeY = 0;
  int32_t mScrollPosX = 0, mScrollPosY = 0;
  // The sub-display of the last click, double click, wheel step or context menu: the target of the
  // menu's commands, the keys and the scroll bars.
  unsigned short mCommandSubDisplay = 0;
  // The sub-display under the pointer: the target of the pixel information.
  unsigned short mPointerSubDisplay = 0;
  bool mDragging = false;
  int32_t mLastX = 0, mLastY = 0;
  bool mRestorePending = false;
  // The open properties dialog.
  QvProperties* mProperties = nullptr;

  // Menu commands, and the internal command that refreshes the pixel information.
  enum Command {
    ID_PROPERTIES = 40001,
    ID_ZOOM_FIT = 40002,
    ID_ZOOM_FULL_RES = 40003,
    ID_ZOOM_IN = 40004,
    ID_ZOOM_OUT = 40005,
    ID_ZOOM_USER = 40006,
    ID_FOCUS = 40007,
    ID_RECENTER = 40009,
    ID_LOCK_CENTER = 40010,
    ID_BACKGROUND = 40011,
    ID_RESIZE_WINDOW = 40012,
    ID_FIT = 202,
    ID_CLOSE_PROPERTIES = 32769,
    ID_PIXEL_INFO = 74565
  };
  void OnCommand(int aId);

  // The context menu for a point of the client area, greyed and checked for the display's state; null
  // when the point is outside the display's area (the point's sub-display becomes the command target).
  // The caller owns it.
  QMenu* MakeContextMenu(QPoint aPoint);

  void SetTitle(const QString& aTitle);
  void RefreshTitle();
  void UpdatePixelInfo();
  const QString& PixelText() const { return mPixelText; }
  // From any thread: refreshes the pixel information on the window's thread; at most one is queued.
  void PostPixelInfo();

  // The screen's geometry or depth changed; a palette or style changed.
  void OnDisplayChange();
  void OnSettingChange();

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void moveEvent(QMoveEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool eventFilter(QObject* aObject, QEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void contextMenuEvent(QContextMenuEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  void focusOutEvent(QFocusEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

 private:
  void ApplyScrollBars();
  void PlaceScrollBars();
  // The sub-display at a client point into *aSub; false (and *aSub kept) outside the display's area.
  bool SubDisplayAt(QPoint aPoint, unsigned short* aSub) const;
  void ToggleFocus();

  QvDisplayEx* mDisplay;
  QScrollBar* mHorizontalBar = nullptr;
  QScrollBar* mVerticalBar = nullptr;
  std::mutex mScrollMutex;  // the four scroll fields, between the drawing threads and this one
  bool mFullScreen;
  bool mOverHost;
  bool mInClose = false;
  QCursor mDragCursor;
  QString mTitle;
  QString mPixelText;
  std::atomic<bool> mPixelInfoQueued{false};
};
