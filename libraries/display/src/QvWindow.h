// The display's window: its own top-level window, or a child laid over a host window's client area.
// It forwards moves, sizes, paints, closes and showing to the display's hooks, and its paint handler
// draws what the primary surface shows.
#pragma once

#include <QWidget>
#include <mutex>

#include "QvDisplayEx.h"

class QScrollBar;

class QvWindow : public QWidget {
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
  // The sub-display of the last mouse action, on which the scroll bars act.
  unsigned short mMouseSubDisplay = 0;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void moveEvent(QMoveEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool eventFilter(QObject* aObject, QEvent* aEvent) override;

 private:
  void ApplyScrollBars();
  void PlaceScrollBars();

  QvDisplayEx* mDisplay;
  QScrollBar* mHorizontalBar = nullptr;
  QScrollBar* mVerticalBar = nullptr;
  std::mutex mScrollMutex;  // the four scroll fields, between the drawing threads and this one
  bool mFullScreen;
  bool mOverHost;
  bool mInClose = false;
};
