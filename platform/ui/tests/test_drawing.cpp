// Drawing helpers: system colours, text flags and measuring, edges, frame controls and the shared
// fonts, checked on painted images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <qvp/ui/application.h>
#include <qvp/ui/drawing.h>

#include <algorithm>

using namespace qvp::ui;

namespace {

// Paints with the drawing helpers onto small images and reads the pixels back. The fixture first
// makes sure the application is ready, since fonts and palettes come from it, and Blank supplies a
// 60 by 40 canvas of one colour. Tests end the painter before they compare the image. Where exact
// pixels depend on the font or style, they compare measurements or whole images with each other
// instead of fixed values.
class Drawing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(AppStatus::kReady, EnsureApplication()); }
  static QImage Blank(QColor aColour = Qt::white) {
    QImage lImage(60, 40, QImage::Format_RGB32);
    lImage.fill(aColour);
    return lImage;
  }
};

}  // namespace

// Grey text is taken from the palette's disabled group, the others from the active one; an unknown
// index such as 999 gives black.
TEST_F(Drawing, SystemColoursFollowThePalette) {
  const QPalette lPalette = QApplication::palette();
  struct Case {
    int mIndex;
    QColor mExpected;
  } const kCases[] = {
      {.mIndex = COLOR_BTNFACE, .mExpected = lPalette.color(QPalette::Active, QPalette::Button)},
      {.mIndex = COLOR_WINDOW, .mExpected = lPalette.color(QPalette::Active, QPalette::Base)},
      {.mIndex = COLOR_HIGHLIGHT, .mExpected = lPalette.color(QPalette::Active, QPalette::Highlight)},
      {.mIndex = COLOR_GRAYTEXT, .mExpected = lPalette.color(QPalette::Disabled, QPalette::Text)},
      {.mIndex = 999, .mExpected = Qt::black},
  };
  for (const Case& lCase : kCases) EXPECT_EQ(lCase.mExpected, GetSysColor(lCase.mIndex)) << lCase.mIndex;
}

TEST_F(Drawing, SharedFontsAreTheApplicationFontAndItsBoldForm) {
  EXPECT_EQ(QApplication::font().family(), GetNormalFont().family());
  EXPECT_EQ(700, GetBoldFont().weight());
  // The same address twice: the font is one shared object, not made for each call.
  EXPECT_EQ(&GetBoldFont(), &GetBoldFont());
}

TEST_F(Drawing, TextFlagsMeasureAndDraw) {
  QImage lImage = Blank();
  QPainter lDc(&lImage);
  lDc.setFont(GetNormalFont());
  // Measured for the image as the device, so that the heights match what the painter on it uses.
  QFontMetrics lMetrics(GetNormalFont(), &lImage);
  // Calculating draws nothing and gives the extent; '&' marks the next character and takes no room.
  QRect lRect(2, 3, 50, 30);
  DrawText(lDc, "&File", lRect, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(QPoint(2, 3), lRect.topLeft());
  EXPECT_EQ(lMetrics.height(), lRect.height());
  QRect lFile(2, 3, 50, 30);
  DrawText(lDc, "File", lFile, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(lFile, lRect);
  QRect lPlain(2, 3, 50, 30);
  // Without prefix handling the '&' is an ordinary character, so the text comes out wider.
  DrawText(lDc, "&File", lPlain, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  EXPECT_GT(lPlain.width(), lRect.width());
  // Word breaks wrap within the width: two lines or more.
  QRect lWrapped(0, 0, 40, 1);
  int lHeight = DrawText(lDc, "one two three four", lWrapped, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_GE(lHeight, 2 * lMetrics.height());
  EXPECT_LE(lWrapped.width(), 40);
  lDc.end();
  // The image is still blank after all the calls above, as each one only calculated.
  EXPECT_EQ(Blank(), lImage);
  // A vertically centred line sits lower than one at the top.
  auto lFirstInkRow = [](unsigned aFormat) {
    QImage lDrawn = Blank();
    QPainter lPainter(&lDrawn);
    lPainter.setFont(GetNormalFont());
    lPainter.setPen(Qt::black);
    QRect lBox(0, 0, 60, 40);
    DrawText(lPainter, "Ag", lBox, aFormat);
    lPainter.end();
    for (int y = 0; y < lDrawn.height(); ++y) {
      for (int x = 0; x < lDrawn.width(); ++x) {
        if (lDrawn.pixelColor(x, y) != Qt::white) return y;
      }
    }
    return -1;
  };
  // The margin of 5 rows keeps a rounding difference from passing as centring.
  EXPECT_GT(lFirstInkRow(DT_SINGLELINE | DT_VCENTER), lFirstInkRow(DT_SINGLELINE | DT_TOP) + 5);
}

TEST_F(Drawing, SunkenAndRaisedEdges) {
  // As the image stores them: 8 bits a channel.
  const QColor lShadow = GetSysColor(COLOR_BTNSHADOW).rgb();
  const QColor lLight = GetSysColor(COLOR_BTNHIGHLIGHT).rgb();
  QImage lSunken = Blank(Qt::blue);
  QPainter lDc(&lSunken);
  DrawEdge(lDc, QRect(0, 0, 60, 40), BDR_SUNKENOUTER, BF_RECT);
  lDc.end();
  // The edge is one pixel wide: shadow in row 0 and column 0, light in the last row, 39, and the
  // last column, 59. The pixel at (1, 1) keeps the blue background.
  EXPECT_EQ(lShadow, lSunken.pixelColor(10, 0));
  EXPECT_EQ(lShadow, lSunken.pixelColor(0, 10));
  EXPECT_EQ(lLight, lSunken.pixelColor(10, 39));
  EXPECT_EQ(lLight, lSunken.pixelColor(59, 10));
  EXPECT_EQ(QColor(Qt::blue), lSunken.pixelColor(1, 1));
  QImage lRaised = Blank(Qt::blue);
  QPainter lRaisedDc(&lRaised);
  DrawEdge(lRaisedDc, QRect(0, 0, 60, 40), EDGE_RAISED, BF_RECT);
  lRaisedDc.end();
  // This edge is two pixels wide, so its inner ring is checked: light in row 1, shadow in row 38,
  // and the background untouched from (2, 2).
  EXPECT_EQ(lLight, lRaised.pixelColor(10, 1));
  EXPECT_EQ(lShadow, lRaised.pixelColor(10, 38));
  EXPECT_EQ(QColor(Qt::blue), lRaised.pixelColor(2, 2));
}

TEST_F(Drawing, FrameControlsShowTheirState) {
  // Each call paints one control on its own blank image, so two results differ only through type
  // and state.
  auto lDraw = [](unsigned aType, unsigned aState) {
    QImage lImage = Blank();
    QPainter lDc(&lImage);
    DrawFrameControl(lDc, nullptr, QRect(2, 2, 16, 16), aType, aState);
    lDc.end();
    return lImage;
  };
  // The look belongs to the style, so no pixel is fixed: the tests only ask that something is
  // drawn and that each state changes the picture.
  const QImage lUnchecked = lDraw(DFC_BUTTON, DFCS_BUTTONCHECK);
  EXPECT_NE(Blank(), lUnchecked);
  EXPECT_NE(lUnchecked, lDraw(DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED));
  EXPECT_NE(lDraw(DFC_BUTTON, DFCS_BUTTONRADIO), lDraw(DFC_BUTTON, DFCS_BUTTONRADIO | DFCS_CHECKED));
  EXPECT_NE(lDraw(DFC_SCROLL, DFCS_SCROLLUP), lDraw(DFC_SCROLL, DFCS_SCROLLDOWN));
  EXPECT_NE(lDraw(DFC_SCROLL, DFCS_SCROLLUP), lDraw(DFC_SCROLL, DFCS_SCROLLUP | DFCS_FLAT));
}

TEST_F(Drawing, CentredTextSitsInTheMiddle) {
  QImage lImage = Blank();
  QPainter lDc(&lImage);
  lDc.setFont(GetNormalFont());
  lDc.setPen(Qt::black);
  QRect lRect(0, 0, 60, 40);
  DrawText(lDc, "I", lRect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  lDc.end();
  // Start values beyond both sides: if no pixel is drawn they stay 60 and -1, and the assertion
  // below fails.
  int lLeft = 60, lRight = -1;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (lImage.pixelColor(x, y).rgb() != QColor(Qt::white).rgb()) {
        lLeft = std::min(lLeft, x);
        lRight = std::max(lRight, x);
      }
    }
  }
  ASSERT_GE(lRight, lLeft) << "nothing drawn";
  // The middle of the inked columns may miss the centre, 30, by up to 3 pixels, which leaves room
  // for the letter's side bearings and rounding.
  EXPECT_NEAR(30, (lLeft + lRight) / 2, 3);
}
