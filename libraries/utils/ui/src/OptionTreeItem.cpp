// Rows of the property tree: layout and painting of one row and its children, selection, expansion
// and the editing cycle.
#include "OptionTreeItem.h"

#include <QPainter>
#include <qvp/ui/drawing.h>

#include "OptionTree.h"

using qvp::ui::FromLtrb;

// Lays out and paints the rows recursively: DrawItem places one row, paints it when given a
// painter, does the same for its expanded children and returns the height used, which positions
// the next sibling. The rectangles stored on the way serve later hit tests and the placing of
// editors. Editing runs from Activate through ShowEditor to Commit, which takes effect once per
// activation. Derived items supply the value painting and the editor through virtual hooks.
COptionTreeItem::COptionTreeItem()
    : mBackground(qvp::ui::GetSysColor(qvp::ui::COLOR_WINDOW)),
      mTextColor(qvp::ui::GetSysColor(qvp::ui::COLOR_BTNTEXT)),
      mRootBackground(qvp::ui::GetSysColor(qvp::ui::COLOR_BTNFACE)),
      mLabelTextColor(qvp::ui::GetSysColor(qvp::ui::COLOR_BTNTEXT)),
      mLabelBackground(qvp::ui::GetSysColor(qvp::ui::COLOR_WINDOW)) {}

COptionTreeItem::~COptionTreeItem() = default;

void COptionTreeItem::DrawValue(QPainter*, const QRect&) {}

// A null painter makes this a layout-only pass that still updates the visible list and the
// rectangles. If every row is 21 high, an expanded row with two plain children returns 63 and puts
// the second child at aY + 42.
int COptionTreeItem::DrawItem(QPainter* aDc, const QRect& aClient, int aX, int aY) {
  if (mOwner == nullptr) return 0;
  mOwner->AddToVisibleList(this);
  mLocation = QPoint(aX, aY);
  const int lH = mItemHeight;
  const int lD = mOwner->GetOrigin().x();
  // The origin's x serves as the divider column and its y is subtracted from the row position: aY
  // = 100 with an origin y of 40 paints at 60.
  const int lT = aY - mOwner->GetOrigin().y();
  const int lClientRight = qvp::ui::Right(aClient);
  const bool lRoot = IsRootLevel();
  mAttribRect = FromLtrb(lD + 5, lT, lClientRight, lT + lH - 1);
  QRect lLabel = FromLtrb(aX + 16, lT, lRoot ? lClientRight : lD, lT + lH);
  // Kept relative to aY, not lT, so HitExpandBox expects a point to which the origin's y has been
  // added. A row without children gets an empty box that no point hits.
  mExpandBox = mChild != nullptr ? FromLtrb(4, aY + 5, 12, aY + 13) : QRect();

  std::string lShown;
  QRect lText = lLabel.adjusted(5, 0, 0, 0);
  unsigned lFormat = qvp::ui::DT_SINGLELINE | qvp::ui::DT_VCENTER;
  if (mLabelAtTop) {
    lText.setTop(lText.top() + 5);
    lFormat = qvp::ui::DT_SINGLELINE | qvp::ui::DT_TOP;
  }
  if (!IsBlankLabel()) {
    const OptionTreeTextMetrics& lMetrics = mOwner->GetTextMetrics();
    // Root labels are painted bold, so they must be measured with the root flag too, or the text
    // would be cut at the wrong place.
    auto lWidth = [&](std::string_view aText) { return lMetrics.TextWidth(aText, lRoot); };
    lShown = FitLabelText(lWidth, mLabel, lText.width(), 1);
    mLabelRect = QRect(lText.x(), lText.y(), lWidth(lShown), lMetrics.TextHeight(lRoot));
  }
  if (aDc != nullptr) PaintRow(*aDc, aClient, lLabel, lText, lShown, lFormat);

  int lHeight = lH;
  if (mChild != nullptr && mExpanded) {
    // Children of a root row keep its indent, and deeper levels add 16: a root at 0 has children
    // at 0 and grandchildren at 16.
    const int lChildX = lRoot ? aX : aX + 16;
    for (COptionTreeItem* lItem = mChild; lItem != nullptr; lItem = lItem->mSibling) {
      lHeight += lItem->DrawItem(aDc, aClient, lChildX, aY + lHeight);
    }
  }
  return lHeight;
}

void COptionTreeItem::PaintRow(QPainter& aDc, const QRect& aClient, const QRect& aLabel, const QRect& aText,
                               const std::string& aShown, unsigned aFormat) {
  using namespace qvp::ui;
  QWidget* lWindow = mOwner->GetWindow();
  const bool lEnabled = mOwner->IsWindowEnabled();
  const bool lRoot = IsRootLevel();
  const int lT = aLabel.y();
  const int lH = mItemHeight;
  const int lD = mOwner->GetDivider();
  if (lRoot) {
    bool lPlain = !mOwner->IsShadeRootItems() && lEnabled;
    aDc.fillRect(QRect(aClient.x() + 16, lT, aClient.width() + 1, lH),
                 lPlain ? GetSysColor(COLOR_WINDOW, lWindow) : mRootBackground);
  } else {
    aDc.fillRect(FromLtrb(lD, lT, Right(aClient) - 2, lT + lH - 1), mBackground);
  }
  if (mChild != nullptr) DrawExpandBox(aDc, 4, lT + 5, mExpanded, !lRoot);
  aDc.save();
  if (!lRoot) {
    // The selection bar below reaches 5 pixels past the label, and this clip keeps it out of the
    // value column.
    aDc.setClipRect(aLabel);
    aDc.fillRect(aLabel, mLabelBackground);
  }
  if (!IsBlankLabel()) {
    aDc.setFont(lRoot ? GetBoldFont() : GetNormalFont());
    QColor lColor = mLabelTextColor;
    if (mSelected) {
      aDc.fillRect(FromLtrb(16, lT, Right(aLabel) + 5, lT + lH), GetSysColor(COLOR_HIGHLIGHT, lWindow));
      lColor = GetSysColor(COLOR_BTNHIGHLIGHT, lWindow);
    }
    // Highlighting wins over both the selected and the disabled colour, and a read-only row gets
    // the darker red.
    if (mHighlighted) {
      lColor = mReadOnly ? QColor(127, 0, 0) : QColor(255, 0, 0);
    } else if (!lEnabled) {
      lColor = GetSysColor(COLOR_GRAYTEXT, lWindow);
    }
    aDc.setPen(lColor);
    QRect lText = aText;
    DrawText(aDc, aShown, lText, aFormat);
  }
  aDc.restore();
  DrawHorizontalLine(aDc, 16, lT + lH - 1, Right(aClient));
  if (lRoot) DrawHorizontalLine(aDc, 16, lT - 1, Right(aClient));
  DrawVerticalLine(aDc, 16, aClient.y(), Bottom(aClient));
  if (!lRoot) {
    DrawVerticalLine(aDc, lD, aLabel.y(), aLabel.height());
    // Saving and clipping around DrawValue keep an item's value inside its own rectangle and stop
    // its font and pen from leaking into the next row.
    aDc.save();
    aDc.setClipRect(mAttribRect);
    DrawValue(&aDc, mAttribRect);
    aDc.restore();
  }
}

// Must add up heights the same way as DrawItem, but needs neither owner nor painter. Collapsed
// children count for nothing.
int COptionTreeItem::GetTotalHeight() const {
  int lHeight = mItemHeight;
  if (mExpanded) {
    for (const COptionTreeItem* lItem = mChild; lItem != nullptr; lItem = lItem->mSibling) {
      lHeight += lItem->GetTotalHeight();
    }
  }
  return lHeight;
}

void COptionTreeItem::Select(bool aSelect) {
  mSelected = aSelect;
  if (aSelect) {
    HandleSelected();
  } else {
    HandleDeselected();
  }
}

void COptionTreeItem::Expand(bool aExpand) {
  if (mOwner == nullptr) return;
  // Set before the owner is notified, so that the owner already sees the new state.
  mExpanded = aExpand;
  mOwner->NotifyExpandState(this, aExpand);
}

void COptionTreeItem::Activate() {
  mActivated = true;
  mCommitted = false;
  ShowEditor();
}

void COptionTreeItem::Commit() {
  mActivated = false;
  if (mCommitted) return;
  // Set before CommitEditor runs, because closing an editor can move the focus and call Commit
  // again. That nested call, or a later focus loss, then returns early until Activate clears the
  // flag.
  mCommitted = true;
  if (mOwner == nullptr) return;
  CommitEditor();
  mOwner->RefreshItems(this);
}

bool COptionTreeItem::IsRootLevel() const { return mOwner != nullptr && mParent == mOwner->GetRootItem(); }

bool COptionTreeItem::HitExpandBox(const QPoint& aPoint) const { return mExpandBox.contains(aPoint); }

// An empty label or one made of spaces alone is blank; a tab counts as text.
bool COptionTreeItem::IsBlankLabel() const { return mLabel.find_first_not_of(' ') == std::string::npos; }

void DrawHorizontalLine(QPainter& aDc, int aX, int aY, int aWidth) {
  aDc.fillRect(QRect(aX, aY, aWidth, 1), qvp::ui::GetSysColor(qvp::ui::COLOR_BTNSHADOW));
}

void DrawVerticalLine(QPainter& aDc, int aX, int aY, int aHeight) {
  aDc.fillRect(QRect(aX, aY, 1, aHeight), qvp::ui::GetSysColor(qvp::ui::COLOR_BTNSHADOW));
}

void DrawExpandBox(QPainter& aDc, int aLeft, int aTop, bool aExpanded, bool aFilled) {
  aDc.save();
  // The outline covers (left, top) to (left + 9, top + 9) exclusive, as a 1-pixel frame.
  QRect lBox(aLeft, aTop, 9, 9);
  if (aFilled) aDc.fillRect(lBox, qvp::ui::GetSysColor(qvp::ui::COLOR_WINDOW));
  QColor lShadow = qvp::ui::GetSysColor(qvp::ui::COLOR_BTNSHADOW);
  aDc.fillRect(QRect(aLeft, aTop, 9, 1), lShadow);
  aDc.fillRect(QRect(aLeft, aTop + 8, 9, 1), lShadow);
  aDc.fillRect(QRect(aLeft, aTop, 1, 9), lShadow);
  aDc.fillRect(QRect(aLeft + 8, aTop, 1, 9), lShadow);
  aDc.fillRect(QRect(aLeft + 2, aTop + 4, 5, 1), Qt::black);
  // The upright stroke crosses the bar at its middle and turns the minus of an open row into the
  // plus of a closed one.
  if (!aExpanded) aDc.fillRect(QRect(aLeft + 4, aTop + 2, 1, 5), Qt::black);
  aDc.restore();
}

namespace {

// Start of the UTF-8 character before aEnd.
size_t PreviousCharacter(const std::string& aText, size_t aEnd) {
  // aEnd must be at least 1, or the subtraction wraps around. For "a" followed by a two-byte
  // character, aEnd = 3 steps back over the continuation byte at 2 and returns 1.
  size_t lAt = aEnd - 1;
  while (lAt > 0 && (static_cast<unsigned char>(aText[lAt]) & 0xC0) == 0x80) --lAt;
  return lAt;
}

}  // namespace

// Drops whole characters from the end until the rest, the margin and the dots fit. With 6 pixels
// per character, 18 for the dots, a margin of 1 and 50 available, "Background" (61 with margin)
// becomes "Backg...": 30 + 1 + 18 = 49.
std::string FitLabelText(const std::function<int(std::string_view)>& aWidth, const std::string& aText,
                         int aAvailableWidth, int aMargin) {
  if (aText.empty() || aWidth(aText) + aMargin <= aAvailableWidth) return aText;
  const int lDots = aWidth("...");
  // The end of the first character: the shortest start that is kept.
  size_t lFirstEnd = 1;
  while (lFirstEnd < aText.size() && (static_cast<unsigned char>(aText[lFirstEnd]) & 0xC0) == 0x80) {
    ++lFirstEnd;
  }
  size_t lLength = PreviousCharacter(aText, aText.size());
  while (lLength > lFirstEnd) {
    std::string_view lKept(aText.data(), lLength);
    if (aWidth(lKept) + aMargin + lDots <= aAvailableWidth) break;
    lLength = PreviousCharacter(aText, lLength);
  }
  // A label of one character starts the search at length 0; this restores that character, so the
  // result can be wider than the space available.
  if (lLength < lFirstEnd) lLength = lFirstEnd;
  return aText.substr(0, lLength) + "...";
}
