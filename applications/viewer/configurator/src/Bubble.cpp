// The value bubble: its model (lines, size from the font and border metrics, placement inside the
// screen) and its window.
#include "Bubble.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <qvp/ui/drawing.h>

namespace {
// Room the shadow takes at the right and at the bottom.
constexpr int kShadow = 5;
// What a line that begins with a carriage return adds above itself: the separator.
constexpr int kSeparator = 5;
// The bottom edge stays this far above the screen's (where a task bar may sit).
constexpr int kBottomMargin = 20;
}  // namespace

// Splits the text at each LF and sizes the bubble for the lines. Carriage returns are counted over
// the whole text before the split, each adding separator room. "A\n\rB" gives two lines and a
// height of 6 borders + 2 line heights + 5, plus 5 more with a shadow.
void CBubble::OnSetText(std::string_view aText) {
  m_nFormat = kBubbleCentered;
  m_Lines.clear();
  m_nLineHeight = mMetrics.mLineHeight;
  int lHeight = 6 * mMetrics.mBorderHeight;
  int lWidth = 0;
  const int lExtra = kSeparator * static_cast<int>(std::count(aText.begin(), aText.end(), '\r'));
  size_t lBegin = 0;
  for (;;) {
    const size_t lEnd = aText.find('\n', lBegin);
    std::string_view lLine = aText.substr(lBegin, lEnd == std::string_view::npos ? lEnd : lEnd - lBegin);
    // An empty line still takes a line's room.
    if (lLine.empty()) lLine = " ";
    // The line is stored with its leading carriage return, which paintEvent needs as the sign to
    // draw a separator; only the width is measured without it.
    m_Lines.emplace_back(lLine);
    if (lLine.front() == '\r') lLine.remove_prefix(1);
    lWidth = std::max(lWidth, mMetrics.mTextWidth(lLine));
    lHeight += m_nLineHeight;
    if (lEnd == std::string_view::npos) break;
    // One line stays centred; the first LF found switches the whole bubble to left alignment.
    m_nFormat = kBubbleLeft;
    lBegin = lEnd + 1;
  }
  mWidth = 6 * mMetrics.mBorderWidth + lWidth + 10;
  mHeight = lHeight + lExtra;
  if (m_bShadow) {
    mWidth += kShadow;
    mHeight += kShadow;
  }
  mWindowText.assign(aText.data(), aText.size());
  ++mPaintSerial;
}

bool CBubble::ShowAt(int x, int y, std::string_view aText) {
  if (mHasLast && aText == m_strText && x == m_nLastX && y == m_nLastY) return false;
  OnSetText(aText);
  // The bubble is pushed back by its full size, so the layout above has to come first. On a 1920
  // by 1080 screen a 100 by 50 bubble asked for at 1900, 1050 lands at 1820, 1010.
  if (x + mWidth > mMetrics.mScreenWidth) x = mMetrics.mScreenWidth - mWidth;
  if (y + mHeight > mMetrics.mScreenHeight - kBottomMargin)
    y = mMetrics.mScreenHeight - mHeight - kBottomMargin;
  mX = x;
  mY = y;
  mVisible = true;
  ++mPaintSerial;
  m_strText.assign(aText.data(), aText.size());
  m_nLastX = x;
  m_nLastY = y;
  mHasLast = true;
  return true;
}

void CBubble::Hide() {
  mVisible = false;
  // With the stored text emptied, the next ShowAt with a non-empty text differs from it and is
  // shown, even at the same place.
  m_strText.clear();
}

void CBubble::SetWindowText(std::string_view aText) { OnSetText(aText); }

// Shows the bubble where it last stood, with the text and size it already has; the new serial
// makes Sync repaint it.
void CBubble::ShowNoActivate() {
  mVisible = true;
  ++mPaintSerial;
}

BubbleWidget::BubbleWidget(CBubble* aModel, bool bShadow)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint),
      mModel(aModel != nullptr ? aModel : &mOwnModel) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  // Where windows are composed the strips darken what lies beneath; elsewhere they are opaque dots.
  mTranslucent = QGuiApplication::platformName() == QLatin1String("wayland");
  if (mTranslucent) setAttribute(Qt::WA_TranslucentBackground);
  // OnSetText measures with these metrics, so they go in before ShowAt can bring a text.
  mModel->SetMetrics(MeasuredMetrics());
  mModel->Create(bShadow);
}

BubbleMetrics BubbleWidget::MeasuredMetrics() const {
  BubbleMetrics lMetrics;
  const QFontMetrics lFont(font());
  lMetrics.mLineHeight = lFont.height() + lFont.leading();
  // The lambda holds its own copy of the font metrics, since it is called long after this method
  // has returned.
  lMetrics.mTextWidth = [lFont](std::string_view aText) {
    return lFont.horizontalAdvance(QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())));
  };
  // With no screen, the screen size keeps the defaults of BubbleMetrics.
  if (const QScreen* lScreen = QGuiApplication::primaryScreen()) {
    lMetrics.mScreenWidth = lScreen->geometry().width();
    lMetrics.mScreenHeight = lScreen->geometry().height();
  }
  return lMetrics;
}

bool BubbleWidget::ShowAt(int x, int y, std::string_view aText) {
  const bool lShown = mModel->ShowAt(x, y, aText);
  Sync();
  return lShown;
}

void BubbleWidget::Hide() {
  mModel->Hide();
  Sync();
}

// Brings the window in line with the model. The geometry is set before show() so that the window
// appears in its place, and a repaint is asked for only when the model's serial has moved since
// the last call.
void BubbleWidget::Sync() {
  if (!mModel->IsVisible()) {
    hide();
    return;
  }
  setGeometry(mModel->X(), mModel->Y(), mModel->Width(), mModel->Height());
  if (!isVisible()) show();
  if (mSyncedSerial != mModel->PaintSerial()) {
    mSyncedSerial = mModel->PaintSerial();
    update();
  }
}

void BubbleWidget::paintEvent(QPaintEvent*) {
  ++mPaintCount;
  using namespace qvp::ui;
  QPainter lPainter(this);
  const QPalette& lPalette = palette();
  const bool lShadow = mModel->HasShadow();
  QRect r = rect();
  if (lShadow) r.adjust(0, 0, -kShadow, -kShadow);
  if (mTranslucent) lPainter.fillRect(rect(), Qt::transparent);
  lPainter.fillRect(r, lPalette.color(QPalette::ToolTipBase));
  lPainter.setPen(lPalette.color(QPalette::Dark));
  lPainter.drawLine(r.left(), r.top(), r.right(), r.top());
  lPainter.drawLine(r.left(), r.top(), r.left(), r.bottom());
  lPainter.setPen(lPalette.color(QPalette::Shadow));
  lPainter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
  lPainter.drawLine(r.right(), r.top(), r.right(), r.bottom());

  lPainter.setFont(font());
  const int lBorder = mModel->Metrics().mBorderHeight;
  const int lRight = Right(r);
  // Three borders above the text are half of the six that OnSetText put into the height.
  int y = r.top() + 3 * lBorder;
  const int x = 5;
  for (const std::string& lLine : mModel->Lines()) {
    std::string_view lText = lLine;
    // front() needs a non-empty line, which holds because OnSetText stores a blank for an empty
    // one.
    if (lText.front() == '\r') {
      lPainter.setPen(Qt::white);
      lPainter.drawLine(x, y, lRight - x - 1, y);
      lPainter.setPen(Qt::black);
      lPainter.drawLine(x, y + 1, lRight - 5 - 1, y + 1);
      lText.remove_prefix(1);
      // This step must equal the room OnSetText added for each carriage return, or the last lines
      // run out of the frame.
      y += kSeparator;
    }
    lPainter.setPen(lPalette.color(QPalette::ToolTipText));
    QRect lBox = FromLtrb(x, y, lRight, y + mModel->LineHeight());
    DrawText(lPainter, lText, lBox, mModel->Format() | DT_VCENTER | DT_SINGLELINE);
    y += mModel->LineHeight();
  }

  if (!lShadow) return;
  // Every other pixel of the strips darkened: half a shadow.
  const QColor lDark = lPalette.color(QPalette::ToolTipText);
  const QColor lLight = lPalette.color(QPalette::Window);
  // Both strips start 5 pixels in, so the shadow seems to fall to the lower right. They overlap in
  // the corner, which does no harm: the pattern depends on the pixel's own coordinates, so both
  // passes paint the same dots there.
  const QRect lStrips[] = {QRect(r.left() + kShadow, Bottom(r), r.width(), kShadow),
                           QRect(Right(r), r.top() + kShadow, kShadow, r.height())};
  for (const QRect& lStrip : lStrips) {
    for (int py = lStrip.top(); py <= lStrip.bottom(); ++py) {
      for (int px = lStrip.left(); px <= lStrip.right(); ++px) {
        if (((px + py) & 1) == 0) {
          lPainter.fillRect(px, py, 1, 1, lDark);
        } else if (!mTranslucent) {
          lPainter.fillRect(px, py, 1, 1, lLight);
        }
      }
    }
  }
}
