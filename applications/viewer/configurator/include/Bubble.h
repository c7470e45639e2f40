// The value bubble: a small tooltip-coloured pop-up of one or more lines near a screen point that never
// takes the activation. CBubble is its model (lines, size, placement), which runs without a display;
// BubbleWidget is the window that shows it.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

// Alignment of the lines (the text flags of the drawing layer).
inline constexpr uint32_t kBubbleCentered = 0x1;  // DT_CENTER
inline constexpr uint32_t kBubbleLeft = 0x0;      // DT_LEFT

// What the bubble measures with: the font's line height (height plus external leading), the width of a
// text in that font, the window border and the full-screen size.
struct BubbleMetrics {
  int mLineHeight = 16;
  std::function<int(std::string_view)> mTextWidth = [](std::string_view aText) {
    return static_cast<int>(aText.size()) * 7;
  };
  int mBorderWidth = 1;
  int mBorderHeight = 1;
  int mScreenWidth = 1024;
  int mScreenHeight = 768;
};

class QV_INTERNAL CBubble {
 public:
  explicit CBubble(BubbleMetrics aMetrics = {}) : mMetrics(std::move(aMetrics)) {}

  // The window's creation: only the shadow is the model's concern.
  void Create(bool bShadow) { m_bShadow = bShadow; }
  // Shows aText at (x, y), kept inside the screen; false (and nothing changes) when the same text is
  // already shown at the same place.
  bool ShowAt(int x, int y, std::string_view aText);
  // Hides; the next ShowAt shows again even with the same text and place.
  void Hide();
  // The window text set directly (while a marker is dragged): resizes in place, asks for a repaint.
  void SetWindowText(std::string_view aText);
  // Shown without activation and repainted, where it is (a drag step).
  void ShowNoActivate();
  void SetMetrics(BubbleMetrics aMetrics) { mMetrics = std::move(aMetrics); }

  const std::vector<std::string>& Lines() const { return m_Lines; }
  uint32_t Format() const { return m_nFormat; }
  int LineHeight() const { return m_nLineHeight; }
  bool HasShadow() const { return m_bShadow; }
  const std::string& Text() const { return mWindowText; }
  int X() const { return mX; }
  int Y() const { return mY; }
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  bool IsVisible() const { return mVisible; }
  // Grows whenever the window must be painted again: the view repaints when it changed.
  uint64_t PaintSerial() const { return mPaintSerial; }
  const BubbleMetrics& Metrics() const { return mMetrics; }

 private:
  void OnSetText(std::string_view aText);

  BubbleMetrics mMetrics;
  std::vector<std::string> m_Lines;
  std::string m_strText;
  int m_nLastX = 0;
  int m_nLastY = 0;
  bool mHasLast = false;
  int m_nLineHeight = 0;
  bool m_bShadow = false;
  uint32_t m_nFormat = kBubbleCentered;
  std::string mWindowText;
  int mX = 0;
  int mY = 0;
  int mWidth = 0;
  int mHeight = 0;
  bool mVisible = false;
  uint64_t mPaintSerial = 0;
};

// The window: a frameless tool window that never takes the focus or the activation, painted in the
// palette's tool-tip colours. It shows what its model (its own, or one it is given) holds.
class QV_INTERNAL BubbleWidget : public QWidget {
 public:
  // aModel null: the widget owns its model, measured with the widget's font and screen.
  explicit BubbleWidget(CBubble* aModel = nullptr, bool bShadow = true);
  CBubble& Model() { return *mModel; }
  // The model's metrics from this widget's font and the screen.
  BubbleMetrics MeasuredMetrics() const;
  bool ShowAt(int x, int y, std::string_view aText);
  void Hide();
  // Brings the window in line with its model: place, size, shown or hidden, repainted when asked.
  void Sync();
  int PaintCount() const { return mPaintCount; }
  // Whether the shadow strips are drawn half transparent over what lies beneath (a composing platform).
  bool TranslucentShadow() const { return mTranslucent; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  CBubble mOwnModel;
  CBubble* mModel;
  bool mTranslucent = false;
  uint64_t mSyncedSerial = 0;
  int mPaintCount = 0;
};
