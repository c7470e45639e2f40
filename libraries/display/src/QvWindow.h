// The display's window: its own top-level window, or a child laid over a host window's client area.
// It forwards moves, sizes, paints, closes and showing to the display's hooks, and its paint handler
// draws what the primary surface shows.
#pragma once

#include <QWidget>

class QvDisplayEx;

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

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void moveEvent(QMoveEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  bool eventFilter(QObject* aObject, QEvent* aEvent) override;

 private:
  QvDisplayEx* mDisplay;
  bool mFullScreen;
  bool mOverHost;
  bool mInClose = false;
};
