// The tap reconstruction page, its custom layout dialog and the layout pictures.
#include "TapReconstructionPage.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QAbstractItemView>
#include <QApplication>
#include <QPainterPath>
#include <algorithm>

#include <qvp/ui/message_box.h>
#include <qvp/ui/window.h>

#include "QvCameraInterface.h"
#include "QvGrabber.h"

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// The order of the entries matters: FindMatchingPreset returns indices into this table as plain
// numbers, and the list box shows the entries in the same order. Moving or inserting one means
// changing those numbers too. The four flags tell, per tap, whether it reads right to left. The
// tap count of -1 in the last entry marks a choice that fits any tap count, so DecorateList never
// greys it.
constexpr TapPreset kPresets[] = {
    {"1-tap", 1, true, 1, 1, {false, false, false, false}},
    {"1-tap, Inverted", 1, true, 1, 1, {true, false, false, false}},
    {"2-taps, Interleaved", 2, false, 2, 1, {false, false, false, false}},
    {"2-taps, Segmented", 2, true, 2, 1, {false, false, false, false}},
    {"2-taps, Segmented, Right Inverted", 2, true, 2, 1, {false, true, false, false}},
    {"2-taps, Segmented, Left Inverted", 2, true, 2, 1, {true, false, false, false}},
    {"2-taps, Segmented, Inverted", 2, true, 2, 1, {true, true, false, false}},
    {"2-taps, Dual Lines", 2, true, 1, 1, {false, false, false, false}},
    {"4-taps, Segmented", 4, true, 4, 1, {false, false, false, false}},
    {"4-taps, Segmented, Inverted", 4, true, 4, 1, {true, true, true, true}},
    {"Advanced...", -1, false, 0, 0, {false, false, false, false}},
};

// UpdateControlStates walks this table to enable or grey the page, so a control added here follows
// the enable check box without further code.
constexpr ControlSpec kPageControls[] = {
    {.mId = tap_page::IDC_ENABLE,
     .mKind = ControlKind::kCheck,
     .mText = "Enable hardware tap reconstruction",
     .mRow = 0,
     .mColumnSpan = 4},
    {.mId = tap_page::IDC_LAYOUT, .mKind = ControlKind::kDropDownList, .mRow = 1, .mColumnSpan = 4},
    {.mId = tap_page::IDC_SENSOR_LABEL, .mText = "Sensor Dimension", .mRow = 2},
    {.mId = tap_page::IDC_SENSOR_WIDTH, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1},
    {.mId = tap_page::IDC_BY_LABEL, .mText = "by", .mRow = 2, .mColumn = 2},
    {.mId = tap_page::IDC_SENSOR_HEIGHT, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 3},
    {.mId = tap_page::IDC_SENSOR_HELP,
     .mText =
         "The sensor dimension is used to in order to do proper windowing, at the grabber level, with "
         "segmented multi-tap configurations.  A value of -1 indicates the grabber will use the window's "
         "width and/or height.",
     .mRow = 3,
     .mColumnSpan = 4},
    {.mId = tap_page::IDC_TIME_MULTIPLEXED,
     .mKind = ControlKind::kCheck,
     .mText = "Time Multiplexed Mode",
     .mRow = 4,
     .mColumnSpan = 4},
    {.mId = tap_page::IDC_TIME_MULTIPLEXED_HELP,
     .mText =
         "Time multiplexed mode indicates that taps arrived in two groups on two different pixel clock "
         "cycles.  The first group arrives on clock cycle (n + 0) then the second group arrives on clock "
         "cycle (n + 1).",
     .mRow = 5,
     .mColumnSpan = 4},
};

using namespace custom_tap_dialog;
// The direction lists take one row per tap, and their ids come from arrays indexed by tap, which
// lets the loops in InitDialog and Exchange reach them by number.
constexpr ControlSpec kCustomControls[] = {
    {.mId = IDC_LAYOUT, .mKind = ControlKind::kDropDownList, .mRow = 0, .mColumnSpan = 3},
    {.mId = IDC_STATIC, .mText = "Taps per row and column", .mRow = 1},
    {.mId = IDC_TAPS_PER_ROW, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1},
    {.mId = IDC_TAPS_PER_COLUMN, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 2},
    {.mId = IDC_STATIC, .mText = "Tap 1 Geometry", .mRow = 2},
    {.mId = IDC_RIGHT_TO_LEFT[0], .mKind = ControlKind::kDropDownList, .mRow = 2, .mColumn = 1},
    {.mId = IDC_BOTTOM_TO_TOP[0], .mKind = ControlKind::kDropDownList, .mRow = 2, .mColumn = 2},
    {.mId = IDC_STATIC, .mText = "Tap 2 Geometry", .mRow = 3},
    {.mId = IDC_RIGHT_TO_LEFT[1], .mKind = ControlKind::kDropDownList, .mRow = 3, .mColumn = 1},
    {.mId = IDC_BOTTOM_TO_TOP[1], .mKind = ControlKind::kDropDownList, .mRow = 3, .mColumn = 2},
    {.mId = IDC_STATIC, .mText = "Tap 3 Geometry", .mRow = 4},
    {.mId = IDC_RIGHT_TO_LEFT[2], .mKind = ControlKind::kDropDownList, .mRow = 4, .mColumn = 1},
    {.mId = IDC_BOTTOM_TO_TOP[2], .mKind = ControlKind::kDropDownList, .mRow = 4, .mColumn = 2},
    {.mId = IDC_STATIC, .mText = "Tap 4 Geometry", .mRow = 5},
    {.mId = IDC_RIGHT_TO_LEFT[3], .mKind = ControlKind::kDropDownList, .mRow = 5, .mColumn = 1},
    {.mId = IDC_BOTTOM_TO_TOP[3], .mKind = ControlKind::kDropDownList, .mRow = 5, .mColumn = 2},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 6, .mColumn = 1},
    {.mId = qvp::ui::IDCANCEL, .mKind = ControlKind::kButton, .mText = "Cancel", .mRow = 6, .mColumn = 2},
};

// Ranges set as the page and the dialog open.
constexpr qvp::ui::BuddySpin kTapPageSpins[] = {
    {tap_page::IDC_SENSOR_WIDTH_SPIN, tap_page::IDC_SENSOR_WIDTH, 4, QvGrabber::SIZE_X_MAX},
    {tap_page::IDC_SENSOR_HEIGHT_SPIN, tap_page::IDC_SENSOR_HEIGHT, 4, QvGrabber::SIZE_Y_MAX},
};
// Both ranges start as 1 to 1 because the tap count is not known here; InitDialog widens them to
// the count it was given.
constexpr qvp::ui::BuddySpin kCustomTapSpins[] = {
    {IDC_TAPS_PER_ROW_SPIN, IDC_TAPS_PER_ROW, 1, 1},
    {IDC_TAPS_PER_COLUMN_SPIN, IDC_TAPS_PER_COLUMN, 1, 1},
};

// The tap colours: red, blue, green, yellow.
const QColor kTapColours[4] = {QColor(220, 0, 0), QColor(0, 0, 220), QColor(0, 160, 0), QColor(230, 200, 0)};
// The coordinates in DrawTapPicture are partly fixed numbers chosen to fit this size, such as the
// frame from 8 to 56 across, so a new size needs those adjusted as well.
constexpr int kTapPictureWidth = 64, kTapPictureHeight = 24;

// An arrow from aFrom to aTo along a horizontal line.
void DrawArrow(QPainter& aPainter, QPointF aFrom, QPointF aTo, const QColor& aColour) {
  // The three pixel wide line ends at aTo, while the head reaches past it: its tip lies 3 pixels
  // beyond and its base 4 pixels before. An arrow to x = 58 therefore has its tip at 61, which
  // callers must leave room for.
  aPainter.setPen(QPen(aColour, 3));
  aPainter.drawLine(aFrom, aTo);
  const double lDirection = aTo.x() > aFrom.x() ? 1.0 : -1.0;
  QPainterPath lHead;
  lHead.moveTo(aTo + QPointF(lDirection * 3, 0));
  lHead.lineTo(aTo + QPointF(-lDirection * 4, -5));
  lHead.lineTo(aTo + QPointF(-lDirection * 4, 5));
  lHead.closeSubpath();
  // The head is filled without an outline, and the painter is left with no pen. A caller that
  // draws its own lines afterwards has to set a pen first.
  aPainter.setPen(Qt::NoPen);
  aPainter.fillPath(lHead, aColour);
}

// The settings hold their switches as int while the exchange works on bool. The value goes through
// a bool in both directions, so any non-zero number comes back as 1.
void CheckExchange(qvp::ui::DataExchange& aExchange, int aId, int& aValue) {
  bool lValue = aValue != 0;
  aExchange.Check(aId, lValue);
  aValue = lValue ? 1 : 0;
}

}  // namespace

// The span points at the static table, so it stays valid for the life of the program.
std::span<const TapPreset> GetTapPresets() { return kPresets; }

// aIndex must be a valid position in kPresets, since it is used as a subscript without a check.
// The special layouts return early, and what remains is drawn as one arrow per tap in a row.
QImage DrawTapPicture(int aIndex) {
  QImage lImage(kTapPictureWidth, kTapPictureHeight, QImage::Format_RGB32);
  lImage.fill(Qt::white);
  QPainter lPainter(&lImage);
  lPainter.setRenderHint(QPainter::Antialiasing, false);
  const double lMiddle = kTapPictureHeight / 2.0;
  if (aIndex == kAdvancedPreset) {
    // A small dialog: a frame with a title bar and two rows of fields.
    lPainter.fillRect(QRect(8, 2, 48, 20), QColor(200, 200, 200));
    lPainter.fillRect(QRect(8, 2, 48, 4), QColor(0, 0, 128));
    lPainter.setPen(Qt::black);
    // A one pixel pen draws a rectangle one pixel wider and taller than its size, so 47 by 19
    // lands exactly on the edge of the 48 by 20 fill.
    lPainter.drawRect(QRect(8, 2, 47, 19));
    lPainter.fillRect(QRect(12, 9, 18, 4), Qt::white);
    lPainter.fillRect(QRect(34, 9, 18, 4), Qt::white);
    lPainter.fillRect(QRect(12, 15, 18, 4), Qt::white);
    lPainter.fillRect(QRect(34, 15, 18, 4), Qt::white);
    return lImage;
  }
  const TapPreset& lPreset = kPresets[aIndex];
  if (!lPreset.mSegmented) {
    // Interleaved: one arrow of alternating red and blue stretches.
    for (int i = 0; i < 6; ++i) {
      // Six stretches of 9 pixels run from x = 4 to x = 58. The last one, i = 5, is blue, which is
      // why the arrow head added after the loop uses colour 1.
      lPainter.setPen(QPen(kTapColours[i % 2], 3));
      lPainter.drawLine(QPointF(4 + i * 9, lMiddle), QPointF(13 + i * 9, lMiddle));
    }
    DrawArrow(lPainter, QPointF(56, lMiddle), QPointF(58, lMiddle), kTapColours[1]);
    return lImage;
  }
  // This case has to be caught before the segment code: with one tap per row that code would draw
  // a single arrow and lose the second tap.
  if (lPreset.mTaps == 2 && lPreset.mTapsPerRow == 1) {
    // Dual lines: one arrow per line.
    DrawArrow(lPainter, QPointF(4, 7), QPointF(56, 7), kTapColours[0]);
    DrawArrow(lPainter, QPointF(4, 17), QPointF(56, 17), kTapColours[1]);
    return lImage;
  }
  const int lSegments = static_cast<int>(lPreset.mTapsPerRow);
  // Each tap gets an equal share of the width, less a margin for the arrow head. With two taps the
  // share is 32, so the arrows run from 4 to 26 and from 36 to 58; with four taps the share is 16
  // and the first runs from 4 to 10.
  const double lWidth = double(kTapPictureWidth) / lSegments;
  for (int t = 0; t < lSegments; ++t) {
    const double lLeft = t * lWidth + 4, lRight = (t + 1) * lWidth - 6;
    // A tap read right to left swaps the end points, and DrawArrow turns the head to suit.
    if (lPreset.mRightToLeft[t]) {
      DrawArrow(lPainter, QPointF(lRight, lMiddle), QPointF(lLeft, lMiddle), kTapColours[t]);
    } else {
      DrawArrow(lPainter, QPointF(lLeft, lMiddle), QPointF(lRight, lMiddle), kTapColours[t]);
    }
  }
  return lImage;
}

void PictureListDelegate::paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
                                const QModelIndex& aIndex) const {
  // Greyed is tested before selected, so a greyed entry keeps its button coloured background even
  // under the selection. TapLayoutListDelegate adds an outline that still shows where the
  // selection is.
  const bool lGreyed = aIndex.data(kGreyedRole).toBool();
  const bool lSelected = (aOption.state & QStyle::State_Selected) != 0;
  const QPalette& lPalette = aOption.palette;
  QColor lText = lPalette.text().color();
  if (lGreyed) {
    aPainter->fillRect(aOption.rect, lPalette.button());
    lText = lPalette.color(QPalette::Disabled, QPalette::Text);
  } else if (lSelected) {
    aPainter->fillRect(aOption.rect, lPalette.highlight());
    lText = lPalette.highlightedText().color();
  } else {
    aPainter->fillRect(aOption.rect, lPalette.base());
  }
  const QImage lPicture = aIndex.data(kPictureRole).value<QImage>();
  const QPoint lAt = aOption.rect.topLeft() + QPoint(2, 2);
  if (!lPicture.isNull()) aPainter->drawImage(lAt, lPicture);
  // Without a picture the text moves left to where the picture would have been. With a 64 pixel
  // picture it starts 72 pixels from the left edge of the row: 2 before the picture, 64 for it and
  // 6 after.
  const int lTextLeft = lAt.x() + (lPicture.isNull() ? 0 : lPicture.width()) + 6;
  aPainter->setPen(lText);
  aPainter->drawText(
      QRect(lTextLeft, aOption.rect.top(), aOption.rect.right() - lTextLeft, aOption.rect.height()),
      Qt::AlignVCenter | Qt::AlignLeft, aIndex.data(Qt::DisplayRole).toString());
}

QSize PictureListDelegate::sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const {
  const QImage lPicture = aIndex.data(kPictureRole).value<QImage>();
  QSize lSize = QStyledItemDelegate::sizeHint(aOption, aIndex);
  if (!lPicture.isNull()) {
    // The row height comes from the picture alone, so a 24 pixel picture gives a 32 pixel row
    // whatever the font asks for.
    lSize.setHeight(lPicture.height() + 8);
    lSize.setWidth(lSize.width() + lPicture.width() + 8);
  }
  return lSize;
}

// The base class paints background, picture and text first; the outline and the focus frame must
// come afterwards or the background fill would cover them.
void TapLayoutListDelegate::paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
                                  const QModelIndex& aIndex) const {
  PictureListDelegate::paint(aPainter, aOption, aIndex);
  const bool lGreyed = aIndex.data(kGreyedRole).toBool();
  const QPalette& lPalette = aOption.palette;
  if ((aOption.state & QStyle::State_Selected) != 0) {
    // The entry's own text colour.
    const QColor lText =
        lGreyed ? lPalette.color(QPalette::Disabled, QPalette::Text) : lPalette.highlightedText().color();
    aPainter->setPen(lText);
    aPainter->setBrush(Qt::NoBrush);
    // The pen adds one pixel to the right and bottom, so the rectangle is shrunk by one to stay
    // inside the row and not leave traces in the next.
    aPainter->drawRect(aOption.rect.adjusted(0, 0, -1, -1));
  }
  if ((aOption.state & QStyle::State_HasFocus) != 0) {
    QStyleOptionFocusRect lFocus;
    // This copies just the base part of the option, including its rectangle, so the smaller
    // rectangle and the background colour have to be set after it. The focus frame then sits one
    // pixel inside the selection outline.
    lFocus.QStyleOption::operator=(aOption);
    lFocus.rect = aOption.rect.adjusted(1, 1, -1, -1);
    lFocus.backgroundColor = (aOption.state & QStyle::State_Selected) != 0 ? lPalette.highlight().color()
                                                                           : lPalette.base().color();
    const QWidget* lWidget = aOption.widget;
    (lWidget != nullptr ? lWidget->style() : QApplication::style())
        ->drawPrimitive(QStyle::PE_FrameFocusRect, &lFocus, aPainter, lWidget);
  }
}

QSize TapLayoutListDelegate::sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const {
  QSize lSize = PictureListDelegate::sizeHint(aOption, aIndex);
  const QImage lPicture = aIndex.data(kPictureRole).value<QImage>();
  const QWidget* lWidget = aOption.widget;
  const QStyle* lStyle = lWidget != nullptr ? lWidget->style() : QApplication::style();
  const int lText = aOption.fontMetrics.horizontalAdvance(aIndex.data(Qt::DisplayRole).toString());
  // The height from the base class is kept but the width is worked out afresh, with room for a
  // vertical scroll bar. A 100 pixel text with a 64 pixel picture and a 17 pixel scroll bar gives
  // 197. An entry with no picture adds 0, as a null image has no width.
  lSize.setWidth(lText + lPicture.width() +
                 lStyle->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, lWidget) + 16);
  return lSize;
}

void TapLayoutListDelegate::WidenDropDown(QComboBox& aList) {
  QStyleOptionViewItem lOption;
  // The option takes its font metrics from the view, and sizeHint measures the text with them. The
  // delegate and the pictures must already be set, or the measured widths come out too small.
  lOption.initFrom(aList.view());
  lOption.widget = aList.view();
  int lWidest = 0;
  for (int i = 0; i < aList.count(); ++i)
    lWidest = std::max(lWidest, aList.itemDelegate()->sizeHint(lOption, aList.model()->index(i, 0)).width());
  // The minimum is set on the popup's view and not on the combo box, so the open list can be wider
  // than the closed control.
  aList.view()->setMinimumWidth(lWidest);
}

// The top left pixel names the colour to make transparent, so the picture must have background
// there. The tap pictures leave that corner white, and their white areas then show the row's own
// background, whether plain, greyed or highlighted.
QImage CreateBitmapMask(const QImage& aPicture) {
  QImage lResult = aPicture.convertToFormat(QImage::Format_ARGB32);
  // A null picture has no pixel to take the key from, so it is returned as it is.
  if (lResult.isNull()) return lResult;
  const QRgb lKey = lResult.pixel(0, 0);
  for (int y = 0; y < lResult.height(); ++y) {
    // Reading the line as QRgb relies on the conversion above to a format with 32 bits per pixel.
    auto* lLine = reinterpret_cast<QRgb*>(lResult.scanLine(y));
    for (int x = 0; x < lResult.width(); ++x) {
      if (lLine[x] == lKey) lLine[x] = qRgba(0, 0, 0, 0);
    }
  }
  return lResult;
}

// The custom dialog.

std::span<const ControlSpec> QvCustomTapReconstructionLogic::GetControlTable() { return kCustomControls; }

QvCustomTapReconstructionLogic::QvCustomTapReconstructionLogic() : mUpDowns(kCustomTapSpins) {}

// The arrows are built afresh from the table and not taken from the other object, since they
// belong to the controls of one dialog. The same holds for assignment, which lets the page copy
// values into and out of a dialog.
QvCustomTapReconstructionLogic::QvCustomTapReconstructionLogic(const QvCustomTapReconstructionLogic& aOther)
    : mUpDowns(kCustomTapSpins) {
  CopyValues(aOther);
}

QvCustomTapReconstructionLogic& QvCustomTapReconstructionLogic::operator=(
    const QvCustomTapReconstructionLogic& aOther) {
  if (this != &aOther) CopyValues(aOther);
  return *this;
}

// Copying is written out by hand, so a new value field has to be added here or it is lost on the
// way to and from the dialog.
void QvCustomTapReconstructionLogic::CopyValues(const QvCustomTapReconstructionLogic& aOther) {
  mTapQuantity = aOther.mTapQuantity;
  mLineScan = aOther.mLineScan;
  mLayoutIndex = aOther.mLayoutIndex;
  mTapsPerRow = aOther.mTapsPerRow;
  mTapsPerColumn = aOther.mTapsPerColumn;
  std::copy(aOther.mRightToLeft, aOther.mRightToLeft + 4, mRightToLeft);
  std::copy(aOther.mBottomToTop, aOther.mBottomToTop + 4, mBottomToTop);
}

// The lists are filled before Exchange selects in them. Their order carries meaning, because the
// stored value is the list index: 1 stands for segmented, right to left or bottom up.
void QvCustomTapReconstructionLogic::InitDialog(qvp::ui::Controls& aControls) {
  aControls.ResetContent(IDC_LAYOUT);
  aControls.AddString(IDC_LAYOUT, "Taps are interleaved");
  aControls.AddString(IDC_LAYOUT, "Taps are segmented");
  for (int t = 0; t < 4; ++t) {
    aControls.ResetContent(IDC_RIGHT_TO_LEFT[t]);
    aControls.AddString(IDC_RIGHT_TO_LEFT[t], "Left to Right");
    aControls.AddString(IDC_RIGHT_TO_LEFT[t], "Right To Left");
    aControls.ResetContent(IDC_BOTTOM_TO_TOP[t]);
    aControls.AddString(IDC_BOTTOM_TO_TOP[t], "Top Down");
    aControls.AddString(IDC_BOTTOM_TO_TOP[t], "Bottom Up");
  }
  Exchange(aControls, false);
  mUpDowns.Attach(aControls);
  // The count is capped to fit an int and raised to at least 1, so a tap quantity of 0 still gives
  // the arrows a valid range of 1 to 1.
  const int lTaps = static_cast<int>(std::max<uint32_t>(std::min<uint32_t>(mTapQuantity, INT32_MAX), 1));
  mUpDowns.SetRange(IDC_TAPS_PER_ROW_SPIN, 1, lTaps);
  mUpDowns.SetRange(IDC_TAPS_PER_COLUMN_SPIN, 1, lTaps);
  aControls.Enable(IDC_LAYOUT, mTapQuantity > 1);
  aControls.Enable(IDC_TAPS_PER_ROW, mTapQuantity > 1);
  // A line scan camera has one line at a time, so the taps per column stay at 1; Exchange applies
  // the same limit to the typed value.
  aControls.Enable(IDC_TAPS_PER_COLUMN, mTapQuantity > 1 && !mLineScan);
  for (uint32_t t = 0; t < 4; ++t) {
    // With two taps the lists for tap 1 and tap 2 are enabled and the other two greyed.
    aControls.Enable(IDC_RIGHT_TO_LEFT[t], mTapQuantity >= t + 1);
    // Bottom to top is set through the grabber's parameters only.
    aControls.Enable(IDC_BOTTOM_TO_TOP[t], false);
  }
}

bool QvCustomTapReconstructionLogic::Exchange(qvp::ui::Controls& aControls, bool aSave) {
  const int lTaps = static_cast<int>(mTapQuantity);
  qvp::ui::DataExchange lExchange(aControls, aSave);
  lExchange.Int(IDC_TAPS_PER_ROW, mTapsPerRow, 1, lTaps);
  lExchange.Int(IDC_TAPS_PER_COLUMN, mTapsPerColumn, 1, mLineScan ? 1 : lTaps);
  // Leaving here on a bad number keeps the list values from being stored.
  if (lExchange.Failed()) return false;
  auto lList = [&](int aId, int& aIndex) {
    if (aSave) {
      aIndex = aControls.GetCurSel(aId);
    } else {
      aControls.SetCurSel(aId, aIndex);
    }
  };
  lList(IDC_LAYOUT, mLayoutIndex);
  for (int t = 0; t < 4; ++t) {
    lList(IDC_RIGHT_TO_LEFT[t], mRightToLeft[t]);
    lList(IDC_BOTTOM_TO_TOP[t], mBottomToTop[t]);
  }
  // Each number can be in range while their product is not. With 4 taps, 2 by 2 passes, but 4 by 2
  // asks for 8 and is refused. The numbers are already stored by then, which does no harm to the
  // page as it copies them back after OK alone.
  if (aSave && mTapsPerRow * mTapsPerColumn > lTaps) {
    qvp::ui::MessageBox(nullptr, kTapProductMessage, {}, qvp::ui::BoxButtons::kOk,
                        qvp::ui::BoxIcon::kWarning);
    aControls.SetFocus(IDC_TAPS_PER_COLUMN);
    return false;
  }
  return true;
}

QvCustomTapReconstructionDialog::QvCustomTapReconstructionDialog(QWidget* aParent)
    : qvp::ui::Dialog(QvCustomTapReconstructionLogic::GetControlTable(), "Custom Tap Reconstruction",
                      aParent) {}

bool QvCustomTapReconstructionDialog::OnInitDialog() {
  qvp::ui::Dialog::OnInitDialog();
  mLogic.mUpDowns.PlaceWidgets(GetDialog());
  mLogic.InitDialog(GetControls());
  return true;
}

void QvCustomTapReconstructionDialog::OnOK() {
  // A refused exchange leaves the dialog open for the user to correct the entry.
  if (mLogic.Exchange(GetControls(), true)) EndDialog(qvp::ui::IDOK);
}

// The page.

std::span<const ControlSpec> TapReconstructionLogic::GetControlTable() { return kPageControls; }

// The callback holds this object's address, so the object must stay where it is while the arrows
// can scroll. TapReconstructionPage puts its own handler in its place when it opens.
TapReconstructionLogic::TapReconstructionLogic() : mUpDowns(kTapPageSpins) {
  mUpDowns.mOnScroll = [this](int) { ApplySelectedPreset(*mUpDowns.GetControls()); };
}

// Turns the current fields back into a list index. Combinations that no preset describes give
// kAdvancedPreset, so the list can show a selection for any state.
int TapReconstructionLogic::FindMatchingPreset() const {
  const QvTapReconstructionFields& f = mFields;
  const uint32_t R = f.mTapsPerRow, C = f.mTapsPerColumn;
  // Looks at the first aTaps flags only, so values left over for unused taps do not spoil a match.
  auto lNoBottomToTop = [&](int aTaps) {
    return std::none_of(f.mBottomToTop, f.mBottomToTop + aTaps, [](bool b) { return b; });
  };
  if (mTapQuantity == 1) {
    if (R == 1 && C == 1 && !f.mBottomToTop[0]) return f.mRightToLeft[0] ? 1 : 0;
  } else if (mTapQuantity == 2) {
    if (!f.mSegmented) {
      if (R == 2 && C == 1 && !f.mRightToLeft[0] && !f.mRightToLeft[1] && lNoBottomToTop(2)) return 2;
    } else if (lNoBottomToTop(2)) {
      // Index 3 is the plain segmented entry; an inverted right tap adds 1 and an inverted left
      // tap adds 2. With just the left tap inverted the result is 5, and with both it is 6.
      if (R == 2 && C == 1) return 3 + (f.mRightToLeft[1] ? 1 : 0) + (f.mRightToLeft[0] ? 2 : 0);
      if (R == 1 && C == 1 && !f.mRightToLeft[0] && !f.mRightToLeft[1]) return 7;
    }
  } else if (f.mSegmented && R == 4 && C == 1 && lNoBottomToTop(4)) {
    // Only all or none of the four taps inverted has an entry of its own; a mix falls through to
    // the advanced one.
    const int lInverted = static_cast<int>(std::count(f.mRightToLeft, f.mRightToLeft + 4, true));
    if (lInverted == 0) return 8;
    if (lInverted == 4) return 9;
  }
  return kAdvancedPreset;
}

// The tap quantity is read first because the match depends on it. UpdateControlStates comes last
// because it reads the check box that Exchange has just set.
void TapReconstructionLogic::InitDialog(qvp::ui::Controls& aControls) {
  if (mReadTapQuantity) mTapQuantity = mReadTapQuantity();
  aControls.ResetContent(tap_page::IDC_LAYOUT);
  for (const TapPreset& lPreset : kPresets) aControls.AddString(tap_page::IDC_LAYOUT, lPreset.mText);
  aControls.SetCurSel(tap_page::IDC_LAYOUT, FindMatchingPreset());
  Exchange(aControls, false);
  mUpDowns.Attach(aControls);
  mUpDowns.SetRange(tap_page::IDC_SENSOR_WIDTH_SPIN, 4, mFields.mLargestSensorWidth);
  mUpDowns.SetRange(tap_page::IDC_SENSOR_HEIGHT_SPIN, 4, mFields.mLargestSensorHeight);
  UpdateControlStates(aControls);
}

void TapReconstructionLogic::OnSetActive(qvp::ui::Controls& aControls) {
  if (mReadTapQuantity) mTapQuantity = mReadTapQuantity();
  // The tap count may have changed while another page was shown. Going from 4 taps to 2 lowers 4
  // taps per row to 2.
  mFields.mTapsPerRow = std::min(mFields.mTapsPerRow, mTapQuantity);
  mFields.mTapsPerColumn = std::min(mFields.mTapsPerColumn, mTapQuantity);
  UpdateControlStates(aControls);
}

void TapReconstructionLogic::UpdateControlStates(qvp::ui::Controls& aControls) {
  // The state is read from the check box and not from the stored field, so the page reacts to a
  // click before anything is saved.
  const bool lOn = aControls.GetCheck(tap_page::IDC_ENABLE);
  for (const ControlSpec& lSpec : kPageControls) {
    if (lSpec.mId != tap_page::IDC_ENABLE) aControls.Enable(lSpec.mId, lOn);
  }
}

void TapReconstructionLogic::ApplySelectedPreset(qvp::ui::Controls& aControls) {
  UpdateControlStates(aControls);
  const int lSelected = aControls.GetCurSel(tap_page::IDC_LAYOUT);
  // The search starts at the selection and moves on to the first preset with the current tap
  // count. With 2 taps, choosing index 0 ends at index 2, the interleaved one. With 1 tap,
  // choosing index 2 finds nothing and leaves the fields alone. The advanced entry is outside the
  // loop, so custom values are kept.
  for (int i = std::max(lSelected, 0); lSelected >= 0 && i < kAdvancedPreset; ++i) {
    const TapPreset& lPreset = kPresets[i];
    if (lPreset.mTaps != static_cast<int>(mTapQuantity)) continue;
    mFields.mSegmented = lPreset.mSegmented;
    mFields.mTapsPerRow = lPreset.mTapsPerRow;
    mFields.mTapsPerColumn = lPreset.mTapsPerColumn;
    for (int t = 0; t < 4; ++t) {
      mFields.mRightToLeft[t] = lPreset.mRightToLeft[t];
      mFields.mBottomToTop[t] = false;
    }
    break;
  }
  // The list is set from the fields and not from the click, so it moves off an entry that could
  // not be applied.
  aControls.SetCurSel(tap_page::IDC_LAYOUT, FindMatchingPreset());
  mModified = true;
}

void TapReconstructionLogic::OnPresetSelChange(
    qvp::ui::Controls& aControls, const std::function<bool(QvCustomTapReconstructionLogic&)>& aRunCustom) {
  if (aControls.GetCurSel(tap_page::IDC_LAYOUT) == kAdvancedPreset) {
    QvCustomTapReconstructionLogic lCustom;
    lCustom.mTapQuantity = mTapQuantity;
    lCustom.mLineScan = mReadLineScan && mReadLineScan();
    lCustom.mLayoutIndex = mFields.mSegmented ? 1 : 0;
    // The numbers are lowered to the tap count so that they start within the limits the dialog
    // checks.
    lCustom.mTapsPerRow = static_cast<int>(std::min(mTapQuantity, mFields.mTapsPerRow));
    lCustom.mTapsPerColumn =
        lCustom.mLineScan ? 1 : static_cast<int>(std::min(mTapQuantity, mFields.mTapsPerColumn));
    for (int t = 0; t < 4; ++t) {
      lCustom.mRightToLeft[t] = mFields.mRightToLeft[t] ? 1 : 0;
      lCustom.mBottomToTop[t] = mFields.mBottomToTop[t] ? 1 : 0;
    }
    // The fields change only when the callback reports success. After a cancel they are as before,
    // and ApplySelectedPreset puts the list back on the entry that matches them.
    if (aRunCustom && aRunCustom(lCustom)) {
      mFields.mSegmented = lCustom.mLayoutIndex != 0;
      mFields.mTapsPerRow = static_cast<uint32_t>(lCustom.mTapsPerRow);
      mFields.mTapsPerColumn = static_cast<uint32_t>(lCustom.mTapsPerColumn);
      for (int t = 0; t < 4; ++t) {
        mFields.mRightToLeft[t] = lCustom.mRightToLeft[t] > 0;
        mFields.mBottomToTop[t] = lCustom.mBottomToTop[t] > 0;
      }
      aControls.SetCurSel(tap_page::IDC_LAYOUT, FindMatchingPreset());
    }
  }
  ApplySelectedPreset(aControls);
}

// The lower limit of -1 lets the user type the value that hands the choice to the grabber,
// although the arrows start at 4.
bool TapReconstructionLogic::Exchange(qvp::ui::Controls& aControls, bool aSave) {
  qvp::ui::DataExchange lExchange(aControls, aSave);
  CheckExchange(lExchange, tap_page::IDC_ENABLE, mFields.mEnabled);
  lExchange.Int(tap_page::IDC_SENSOR_WIDTH, mFields.mSensorWidth, -1, mFields.mLargestSensorWidth);
  lExchange.Int(tap_page::IDC_SENSOR_HEIGHT, mFields.mSensorHeight, -1, mFields.mLargestSensorHeight);
  CheckExchange(lExchange, tap_page::IDC_TIME_MULTIPLEXED, mFields.mTimeMultiplexed);
  return !lExchange.Failed();
}

TapReconstructionPage::TapReconstructionPage(QvGrabber& aGrabber)
    : qvp::ui::PropertyPage("Tap Reconstruction", TapReconstructionLogic::GetControlTable()),
      mGrabber(aGrabber) {
  // A linked camera's own values: what its pixel type and image settings pages stored reaches the
  // grabber only with the camera's next update.
  mLogic.mReadTapQuantity = [this] {
    // The camera pointer is looked up at each call, so a camera linked later is used. With no
    // camera, or when it does not return a count, the grabber's own value is taken.
    uint8_t lTaps = 0;
    if (const QvCameraInterface* lCamera = mLogic.mFields.mCamera;
        lCamera != nullptr && lCamera->GetTapQuantity(lTaps) == QV_RESULT_OK)
      return static_cast<uint32_t>(lTaps);
    return static_cast<uint32_t>(mGrabber.GetTapQuantity());
  };
  mLogic.mReadLineScan = [this] {
    uint32_t lImageType = 1;
    if (const QvCameraInterface* lCamera = mLogic.mFields.mCamera;
        lCamera != nullptr && lCamera->GetImageType(lImageType) == QV_RESULT_OK)
      return lImageType == 0;
    return mGrabber.GetParameterBool(grabber_parameter::LINE_SCAN);
  };
}

void TapReconstructionPage::DecorateList() {
  auto* lList = qobject_cast<QComboBox*>(qvp::ui::FindControl(GetWidget(), tap_page::IDC_LAYOUT));
  if (lList == nullptr) return;
  // This runs again whenever the page becomes active, so the delegate is installed once and then
  // kept. The list is its parent and deletes it.
  if (dynamic_cast<TapLayoutListDelegate*>(lList->itemDelegate()) == nullptr)
    lList->setItemDelegate(new TapLayoutListDelegate(lList));
  for (int i = 0; i < lList->count() && i <= kAdvancedPreset; ++i) {
    lList->setItemData(i, CreateBitmapMask(DrawTapPicture(i)), kPictureRole);
    const int lTaps = kPresets[i].mTaps;
    // With 2 taps, entries 0, 1, 8 and 9 are greyed. The flag only affects painting; such an entry
    // can still be chosen, and ApplySelectedPreset deals with that.
    lList->setItemData(i, lTaps != -1 && lTaps != static_cast<int>(mLogic.mTapQuantity), kGreyedRole);
  }
  TapLayoutListDelegate::WidenDropDown(*lList);
}

bool TapReconstructionPage::OnInitDialog() {
  qvp::ui::PropertyPage::OnInitDialog();
  // The enable check box greys the edits but not their arrows.
  mLogic.mUpDowns.PlaceWidgets(GetWidget(), false);
  // Sending the arrows through OnCommand gives them the same path as typing, so a scroll also
  // marks the page as modified.
  mLogic.mUpDowns.mOnScroll = [this](int aBuddy) { OnCommand(aBuddy); };
  mLogic.InitDialog(GetControls());
  DecorateList();
  for (int lId : {tap_page::IDC_SENSOR_WIDTH, tap_page::IDC_SENSOR_HEIGHT}) {
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), lId)))
      QObject::connect(lEdit, &QLineEdit::textEdited, lEdit, [this, lId] { OnCommand(lId); });
  }
  return true;
}

bool TapReconstructionPage::OnSetActive() {
  if (HasWindow()) {
    // The tap quantity is refreshed before DecorateList, which compares each preset with it to
    // decide what to grey.
    mLogic.OnSetActive(GetControls());
    DecorateList();
  }
  return qvp::ui::PropertyPage::OnSetActive();
}

bool TapReconstructionPage::OnApply() {
  // A page that was never opened has nothing to save, so it reports success and does not block the
  // others.
  if (!HasWindow()) return true;
  if (!mLogic.Exchange(GetControls(), true)) return false;
  // The controls are read into the fields before the grabber is handed the page. The modified
  // marks are cleared only after it succeeds, so a failed apply stays pending.
  if (mGrabber.OnApply(static_cast<qvp::ui::PropertyPage*>(this)) != QV_RESULT_OK) return false;
  SetModified(false);
  mLogic.mModified = false;
  return true;
}

void TapReconstructionPage::OnCommand(int aId) {
  if (!HasWindow()) return;
  switch (aId) {
    case tap_page::IDC_LAYOUT:
      mLogic.OnPresetSelChange(GetControls(), [this](QvCustomTapReconstructionLogic& aLogic) {
        QvCustomTapReconstructionDialog lDialog(GetWidget());
        // The dialog works on its own copy, and the values go back only after OK.
        lDialog.GetLogic() = aLogic;
        if (lDialog.DoModal() != qvp::ui::IDOK) return false;
        aLogic = lDialog.GetLogic();
        return true;
      });
      SetModified(true);
      break;
    case tap_page::IDC_ENABLE:
    case tap_page::IDC_SENSOR_WIDTH:
    case tap_page::IDC_SENSOR_HEIGHT:
      // Besides refreshing the enabled state, this applies the selected preset again, so an edit
      // here can also move the layout to one that fits the current tap count.
      mLogic.ApplySelectedPreset(GetControls());
      SetModified(true);
      break;
    case tap_page::IDC_TIME_MULTIPLEXED:
      SetModified(true);
      break;
    default:
      break;
  }
}
