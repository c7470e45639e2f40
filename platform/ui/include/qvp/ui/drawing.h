// Drawing helpers of the owner-drawn windows: the system colours by their numbers, frame controls,
// edges, text with the flags the windows pass, and the shared normal and bold fonts. Qt's double
// buffering stands in for the memory bitmaps the windows drew into.
#pragma once

#include <qvp/visibility.h>

#include <QColor>
#include <QFont>
#include <QRect>
#include <string>
#include <string_view>

class QPainter;
class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// System colours by number, mapped to palette roles of the application (or of aWidget's palette).
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
// An unknown number gives black.
QColor GetSysColor(int aIndex, const QWidget* aWidget = nullptr);

// Frame controls drawn through the widget's style.
inline constexpr unsigned DFC_SCROLL = 3;
inline constexpr unsigned DFC_BUTTON = 4;
inline constexpr unsigned DFCS_BUTTONCHECK = 0x0000;
inline constexpr unsigned DFCS_BUTTONRADIO = 0x0004;
inline constexpr unsigned DFCS_SCROLLUP = 0x0000;
inline constexpr unsigned DFCS_SCROLLDOWN = 0x0001;
inline constexpr unsigned DFCS_SCROLLLEFT = 0x0002;
inline constexpr unsigned DFCS_SCROLLRIGHT = 0x0003;
inline constexpr unsigned DFCS_INACTIVE = 0x0100;
inline constexpr unsigned DFCS_PUSHED = 0x0200;
inline constexpr unsigned DFCS_CHECKED = 0x0400;
inline constexpr unsigned DFCS_FLAT = 0x4000;
void DrawFrameControl(QPainter& aPainter, const QWidget* aWidget, const QRect& aRect, unsigned aType,
                      unsigned aState);

// Edges: one-pixel outer and inner rings in shadow and highlight colours.
inline constexpr unsigned BDR_RAISEDOUTER = 0x1;
inline constexpr unsigned BDR_SUNKENOUTER = 0x2;
inline constexpr unsigned BDR_RAISEDINNER = 0x4;
inline constexpr unsigned BDR_SUNKENINNER = 0x8;
inline constexpr unsigned EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr unsigned BF_LEFT = 0x1;
inline constexpr unsigned BF_TOP = 0x2;
inline constexpr unsigned BF_RIGHT = 0x4;
inline constexpr unsigned BF_BOTTOM = 0x8;
inline constexpr unsigned BF_RECT = 0xF;
// aRect in the windows' convention: right and bottom are one past the last pixel.
void DrawEdge(QPainter& aPainter, const QRect& aRect, unsigned aEdge, unsigned aFlags,
              const QWidget* aWidget = nullptr);

// Text flags. Without DT_NOPREFIX a '&' underlines the next character ("&&" draws one '&').
inline constexpr unsigned DT_TOP = 0x0;
inline constexpr unsigned DT_LEFT = 0x0;
inline constexpr unsigned DT_CENTER = 0x1;
inline constexpr unsigned DT_VCENTER = 0x4;
inline constexpr unsigned DT_WORDBREAK = 0x10;
inline constexpr unsigned DT_SINGLELINE = 0x20;
inline constexpr unsigned DT_EXPANDTABS = 0x40;
inline constexpr unsigned DT_CALCRECT = 0x400;
inline constexpr unsigned DT_NOPREFIX = 0x800;
// Draws aText in aRect (right and bottom one past the end) with the painter's font and pen; with
// DT_CALCRECT draws nothing and sets aRect's right and bottom to the text's extent. Answers the
// text's height.
int DrawText(QPainter& aPainter, std::string_view aText, QRect& aRect, unsigned aFormat);
// The same measured without a painter.
QRect CalcTextRect(const QFont& aFont, std::string_view aText, const QRect& aRect, unsigned aFormat);

// Rectangles in the windows' convention (right and bottom one past the end) to and from Qt's.
inline QRect FromLtrb(int aLeft, int aTop, int aRight, int aBottom) {
  return QRect(QPoint(aLeft, aTop), QPoint(aRight - 1, aBottom - 1));
}
inline int Right(const QRect& aRect) { return aRect.x() + aRect.width(); }
inline int Bottom(const QRect& aRect) { return aRect.y() + aRect.height(); }

// The fonts the owner-drawn windows share: the application font, and the same at weight 700.
// RefreshSharedFonts takes the application font again (after it changed).
const QFont& GetNormalFont();
const QFont& GetBoldFont();
void RefreshSharedFonts();

}  // namespace qvp::ui
QV_INTERNAL_END
