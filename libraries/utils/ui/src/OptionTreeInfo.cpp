// The information panel of the property tree: the focused row's label as a bold title, its
// information text wrapped below.
#include <QPainter>
#include <qvp/ui/drawing.h>

#include "OptionTree.h"

using namespace qvp::ui;

// Paints the focused row's title and information text into a sunken panel. Each repaint asks the
// tree again for its focused item, so no text is kept here and a change of focus shows only after
// a repaint. Without a focused row, the tree's default-text flag chooses between a hint and blank
// text. Without a tree nothing is painted.
COptionTreeInfo::COptionTreeInfo(COptionTree* aTree, QWidget* aParent) : QWidget(aParent), mTree(aTree) {
  setCursor(Qt::ArrowCursor);
}

std::string COptionTreeInfo::GetTitle() const {
  if (mTree == nullptr) return {};
  if (COptionTreeItem* lItem = mTree->GetFocusedItem()) {
    return lItem->GetLabelText() + (lItem->GetReadOnly() ? " (read-only)" : "");
  }
  return mTree->IsDefaultInfoText() ? "No Item Selected" : "";
}

std::string COptionTreeInfo::GetBody() const {
  if (mTree == nullptr) return {};
  if (COptionTreeItem* lItem = mTree->GetFocusedItem()) return lItem->GetInfoText();
  return mTree->IsDefaultInfoText()
             ? "Select an item to see its description or right-click its label for more options."
             : "";
}

void COptionTreeInfo::paintEvent(QPaintEvent*) {
  if (mTree == nullptr) return;
  QPainter lDc(this);
  QRect lClient = rect();
  lDc.fillRect(lClient, GetSysColor(COLOR_BTNFACE, this));
  DrawEdge(lDc, lClient, BDR_SUNKENOUTER, BF_RECT, this);
  const QRect lText = lClient.adjusted(4, 4, -4, -4);
  lDc.setPen(GetSysColor(mTree->IsWindowEnabled() ? COLOR_BTNTEXT : COLOR_GRAYTEXT, this));
  lDc.setFont(GetBoldFont());
  const std::string lTitle = GetTitle();
  QRect lTitleRect = lText;
  // DT_CALCRECT only measures: it fits lTitleRect to the title and draws nothing, so that the body
  // can start at its bottom edge. The bold font must already be set here.
  DrawText(lDc, lTitle, lTitleRect, DT_SINGLELINE | DT_CALCRECT);
  QRect lAt = lText;
  DrawText(lDc, lTitle, lAt, DT_SINGLELINE);
  lDc.setFont(GetNormalFont());
  QRect lBody = FromLtrb(lText.x(), Bottom(lTitleRect), Right(lText), Bottom(lText));
  DrawText(lDc, GetBody(), lBody, DT_WORDBREAK | DT_EXPANDTABS);
}
