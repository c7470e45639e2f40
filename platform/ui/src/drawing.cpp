// Drawing helpers over QPainter and QStyle.
#include "qvp/ui/drawing.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <optional>

namespace qvp::ui {

namespace {

// Before the application starts (logic that runs without a display) the classic scheme stands in.
QColor ClassicColor(int aIndex) {
  // Indices without a case here, COLOR_WINDOWTEXT and COLOR_BTNTEXT among them, come out black.
  switch (aIndex) {
    case COLOR_BTNFACE:
    case COLOR_ACTIVEBORDER:
      return QColor(212, 208, 200);
    case COLOR_WINDOW:
    case COLOR_BTNHIGHLIGHT:
      return QColor(255, 255, 255);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT:
      return QColor(128, 128, 128);
    case COLOR_HIGHLIGHT:
      return QColor(10, 36, 106);
    default:
      return QColor(0, 0, 0);
  }
}

}  // namespace

// A widget's own palette takes precedence over the application's. Colours come from the Active
// group even for a disabled or background widget, so they don't shift with its state; only
// COLOR_GRAYTEXT reads the Disabled group.
QColor GetSysColor(int aIndex, const QWidget* aWidget) {
  if (QApplication::instance() == nullptr) return ClassicColor(aIndex);
  QPalette lPalette = aWidget != nullptr ? aWidget->palette() : QApplication::palette();
  switch (aIndex) {
    case COLOR_BTNFACE:
      return lPalette.color(QPalette::Active, QPalette::Button);
    case COLOR_WINDOW:
      return lPalette.color(QPalette::Active, QPalette::Base);
    case COLOR_WINDOWTEXT:
      return lPalette.color(QPalette::Active, QPalette::WindowText);
    case COLOR_BTNTEXT:
      return lPalette.color(QPalette::Active, QPalette::ButtonText);
    case COLOR_BTNSHADOW:
      return lPalette.color(QPalette::Active, QPalette::Dark);
    case COLOR_BTNHIGHLIGHT:
      return lPalette.color(QPalette::Active, QPalette::Light);
    case COLOR_HIGHLIGHT:
      return lPalette.color(QPalette::Active, QPalette::Highlight);
    case COLOR_GRAYTEXT:
      return lPalette.color(QPalette::Disabled, QPalette::Text);
    case COLOR_ACTIVEBORDER:
      return lPalette.color(QPalette::Active, QPalette::Mid);
    default:
      return Qt::black;
  }
}

// Translates the type and state bits into a style option and lets the current style paint it.
// Types other than DFC_BUTTON and DFC_SCROLL draw nothing.
void DrawFrameControl(QPainter& aPainter, const QWidget* aWidget, const QRect& aRect, unsigned aType,
                      unsigned aState) {
  QStyle* lStyle = aWidget != nullptr ? aWidget->style() : QApplication::style();
  // The styles draw check boxes, radios and panels only from a button's option.
  QStyleOptionButton lOption;
  if (aWidget != nullptr) {
    lOption.initFrom(aWidget);
  } else {
    lOption.palette = QApplication::palette();
  }
  // Must follow initFrom, which fills in the widget's own rectangle and state. Both are replaced
  // so that only the caller's arguments decide how the control looks.
  lOption.rect = aRect;
  lOption.state = QStyle::State_None;
  if ((aState & DFCS_INACTIVE) == 0) lOption.state |= QStyle::State_Enabled;
  if ((aState & DFCS_PUSHED) != 0) lOption.state |= QStyle::State_Sunken;
  if ((aState & DFCS_FLAT) == 0 && aType == DFC_SCROLL) lOption.state |= QStyle::State_Raised;
  if (aType == DFC_BUTTON) {
    lOption.state |= (aState & DFCS_CHECKED) != 0 ? QStyle::State_On : QStyle::State_Off;
    // The low four bits are compared as one value, with the flags above them masked off. Any value
    // other than DFCS_BUTTONRADIO is drawn as a check box.
    QStyle::PrimitiveElement lElement =
        (aState & 0xF) == DFCS_BUTTONRADIO ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox;
    lStyle->drawPrimitive(lElement, &lOption, &aPainter, aWidget);
    return;
  }
  if (aType != DFC_SCROLL) return;
  // A flat arrow is drawn without the button panel behind it. The panel has to come first, or it
  // would cover the arrow.
  if ((aState & DFCS_FLAT) == 0) {
    lStyle->drawPrimitive(QStyle::PE_PanelButtonCommand, &lOption, &aPainter, aWidget);
  }
  static constexpr QStyle::PrimitiveElement kArrows[] = {
      QStyle::PE_IndicatorArrowUp, QStyle::PE_IndicatorArrowDown, QStyle::PE_IndicatorArrowLeft,
      QStyle::PE_IndicatorArrowRight};
  // The mask limits the index to 0 to 3, so it stays within the four arrows. Low bits of 2, for
  // example, pick the left arrow.
  lStyle->drawPrimitive(kArrows[aState & 0x3], &lOption, &aPainter, aWidget);
}

namespace {

// One ring of an edge: top and left in aTopLeft, bottom and right in aBottomRight.
void DrawRing(QPainter& aPainter, const QRect& aRect, const QColor& aTopLeft, const QColor& aBottomRight,
              unsigned aFlags) {
  int lLeft = aRect.x();
  int lTop = aRect.y();
  int lRight = Right(aRect) - 1;
  int lBottom = Bottom(aRect) - 1;
  if ((aFlags & BF_TOP) != 0) aPainter.fillRect(QRect(lLeft, lTop, aRect.width(), 1), aTopLeft);
  if ((aFlags & BF_LEFT) != 0) aPainter.fillRect(QRect(lLeft, lTop, 1, aRect.height()), aTopLeft);
  // Bottom and right are painted after top and left, so they win the corner pixels they share with
  // them.
  if ((aFlags & BF_BOTTOM) != 0) {
    aPainter.fillRect(QRect(lLeft, lBottom, aRect.width(), 1), aBottomRight);
  }
  if ((aFlags & BF_RIGHT) != 0) {
    aPainter.fillRect(QRect(lRight, lTop, 1, aRect.height()), aBottomRight);
  }
}

}  // namespace

// Draws up to two rings, each one pixel wide. The inner ring moves in by a pixel only if an outer
// one was drawn: on a 20 by 10 rectangle it measures 18 by 8 after an outer ring, and the full 20
// by 10 without one.
void DrawEdge(QPainter& aPainter, const QRect& aRect, unsigned aEdge, unsigned aFlags,
              const QWidget* aWidget) {
  QColor lShadow = GetSysColor(COLOR_BTNSHADOW, aWidget);
  QColor lLight = GetSysColor(COLOR_BTNHIGHLIGHT, aWidget);
  QColor lFace = GetSysColor(COLOR_BTNFACE, aWidget);
  QRect lRect = aRect;
  if ((aEdge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) != 0) {
    bool lRaised = (aEdge & BDR_RAISEDOUTER) != 0;
    // The light falls from the top left, so a raised ring is paler there and darker at the bottom
    // right, and a sunken ring the reverse. If both bits are set, raised wins.
    DrawRing(aPainter, lRect, lRaised ? lFace : lShadow, lRaised ? lShadow.darker() : lLight, aFlags);
    lRect.adjust(1, 1, -1, -1);
  }
  if ((aEdge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) != 0) {
    bool lRaised = (aEdge & BDR_RAISEDINNER) != 0;
    DrawRing(aPainter, lRect, lRaised ? lLight : lShadow.darker(), lRaised ? lShadow : lFace, aFlags);
  }
}

namespace {

// Maps the DT_ bits to Qt's alignment and text flags, with left and top as the defaults.
// DT_VCENTER counts only together with DT_SINGLELINE; otherwise the text starts at the top.
int QtFlags(unsigned aFormat) {
  int lFlags = (aFormat & DT_CENTER) != 0 ? Qt::AlignHCenter : Qt::AlignLeft;
  lFlags |= (aFormat & DT_SINGLELINE) != 0 ? Qt::TextSingleLine : 0;
  if ((aFormat & DT_SINGLELINE) != 0 && (aFormat & DT_VCENTER) != 0) {
    lFlags |= Qt::AlignVCenter;
  } else {
    lFlags |= Qt::AlignTop;
  }
  lFlags |= (aFormat & DT_WORDBREAK) != 0 ? Qt::TextWordWrap : 0;
  lFlags |= (aFormat & DT_EXPANDTABS) != 0 ? Qt::TextExpandTabs : 0;
  // Prefix handling is on unless DT_NOPREFIX is given: "&File" shows an underlined F and no
  // ampersand.
  lFlags |= (aFormat & DT_NOPREFIX) != 0 ? 0 : Qt::TextShowMnemonic;
  return lFlags;
}

// Keeps the corner of aRect and takes the size from the text. Empty text measures zero wide but
// one line high, so a caller stacking lines still advances.
QRect Measure(const QFontMetrics& aMetrics, const QString& aText, const QRect& aRect, unsigned aFormat) {
  // Word breaks wrap at the rectangle's width; a single line runs as long as the text.
  int lWidth = (aFormat & DT_WORDBREAK) != 0 && (aFormat & DT_SINGLELINE) == 0 ? aRect.width() : 1 << 20;
  // The height of 1 << 20 (1048576) leaves room for any ordinary text, and the lower limit of 1
  // keeps the wrap width positive when the rectangle is empty. Centering is dropped because only
  // the size of the bound is used.
  QRect lBound = aMetrics.boundingRect(QRect(aRect.x(), aRect.y(), std::max(lWidth, 1), 1 << 20),
                                       QtFlags(aFormat & ~(DT_VCENTER | DT_CENTER)), aText);
  int lHeight = aText.isEmpty() ? aMetrics.height() : std::max(lBound.height(), aMetrics.height());
  return QRect(aRect.x(), aRect.y(), aText.isEmpty() ? 0 : lBound.width(), lHeight);
}

}  // namespace

// Returns the height of the text in both modes. With DT_CALCRECT it stores the extent in aRect and
// paints nothing; without it aRect is left unchanged, and the height returned may exceed that of
// aRect.
int DrawText(QPainter& aPainter, std::string_view aText, QRect& aRect, unsigned aFormat) {
  QString lText = QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
  // Measuring against the painter's device keeps the extent in step with the resolution the text
  // is drawn at.
  QFontMetrics lMetrics(aPainter.font(), aPainter.device());
  QRect lExtent = Measure(lMetrics, lText, aRect, aFormat);
  if ((aFormat & DT_CALCRECT) != 0) {
    aRect = lExtent;
    return lExtent.height();
  }
  aPainter.drawText(aRect, QtFlags(aFormat), lText);
  return lExtent.height();
}

// The counterpart of DT_CALCRECT for layout code that has no painter: it measures with the font
// alone and returns the extent instead of changing aRect.
QRect CalcTextRect(const QFont& aFont, std::string_view aText, const QRect& aRect, unsigned aFormat) {
  QString lText = QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
  return Measure(QFontMetrics(aFont), lText, aRect, aFormat);
}

namespace {

struct SharedFonts {
  // Both fonts stay empty until first asked for, because the application's font can't be read
  // sensibly during static initialisation.
  std::optional<QFont> mNormal;
  std::optional<QFont> mBold;
};

SharedFonts& TheFonts() {
  static SharedFonts sFonts;
  return sFonts;
}

}  // namespace

// Assigns into the existing optionals, so references handed out earlier by GetNormalFont and
// GetBoldFont stay valid and show the new fonts.
void RefreshSharedFonts() {
  SharedFonts& lFonts = TheFonts();
  lFonts.mNormal = QApplication::font();
  lFonts.mBold = QApplication::font();
  lFonts.mBold->setWeight(QFont::Weight(700));
}

const QFont& GetNormalFont() {
  if (!TheFonts().mNormal) RefreshSharedFonts();
  return *TheFonts().mNormal;
}

const QFont& GetBoldFont() {
  if (!TheFonts().mBold) RefreshSharedFonts();
  return *TheFonts().mBold;
}

}  // namespace qvp::ui
