// The property tree: the item tree and its walks, focus and selection, divider and scrolling, the
// layout pass, notifications, and the tree's own window with the information-panel bar.
#include "OptionTree.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <qvp/ui/drawing.h>

namespace {

// Label widths in the fonts the list paints with.
class FontTextMetrics : public OptionTreeTextMetrics {
 public:
  int TextWidth(std::string_view aText, bool aBold) const override {
    const QFont& lFont = aBold ? qvp::ui::GetBoldFont() : qvp::ui::GetNormalFont();
    return qvp::ui::CalcTextRect(lFont, aText, QRect(0, 0, 1, 1), qvp::ui::DT_SINGLELINE).width();
  }
  int TextHeight(bool aBold) const override {
    const QFont& lFont = aBold ? qvp::ui::GetBoldFont() : qvp::ui::GetNormalFont();
    return qvp::ui::CalcTextRect(lFont, "", QRect(0, 0, 1, 1), qvp::ui::DT_SINGLELINE).height();
  }
};

}  // namespace

// The tree's own window: its background shows only on the bar between list and panel, which the
// user drags to change the panel's height.
class OptionTreeWindow : public QWidget {
 public:
  // The window and the tree each hold a plain pointer to the other and either may go first. The
  // window's destructor tells the tree through WindowDestroyed, and the tree's destructor cuts the
  // link with Forget. The handlers below test mTree for that reason.
  OptionTreeWindow(COptionTree* aTree, QWidget* aParent) : QWidget(aParent), mTree(aTree) {
    setAutoFillBackground(true);
    QPalette lPalette = palette();
    lPalette.setColor(QPalette::Window, qvp::ui::GetSysColor(qvp::ui::COLOR_ACTIVEBORDER));
    setPalette(lPalette);
    setCursor(Qt::SizeVerCursor);
  }
  ~OptionTreeWindow() override {
    if (mTree != nullptr) mTree->WindowDestroyed();
  }
  void Forget() { mTree = nullptr; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (mTree != nullptr) mTree->ResizeAllWindows(width(), height());
  }
  void changeEvent(QEvent* aEvent) override {
    if (mTree != nullptr) {
      QEvent::Type lType = aEvent->type();
      // The shared fonts follow the application font; colours are read at each paint.
      if (lType == QEvent::ApplicationFontChange || lType == QEvent::FontChange) {
        // The fonts are refreshed before the layout is dropped, so labels measured from then on
        // use the new font.
        qvp::ui::RefreshSharedFonts();
        mTree->InvalidateLayout();
      }
      if (lType == QEvent::EnabledChange || lType == QEvent::PaletteChange ||
          lType == QEvent::ApplicationFontChange || lType == QEvent::FontChange) {
        mTree->Repaint();
      }
    }
    QWidget::changeEvent(aEvent);
  }
  void focusInEvent(QFocusEvent* aEvent) override {
    if (mTree != nullptr) mTree->Repaint();
    QWidget::focusInEvent(aEvent);
  }
  void mousePressEvent(QMouseEvent* aEvent) override {
    if (mTree != nullptr && aEvent->button() == Qt::LeftButton) {
      mTree->BeginBarDrag(aEvent->position().toPoint());
    }
  }
  void mouseMoveEvent(QMouseEvent* aEvent) override {
    if (mTree != nullptr) mTree->DragBar(aEvent->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* aEvent) override {
    if (mTree != nullptr && aEvent->button() == Qt::LeftButton) mTree->EndBarDrag();
  }

 private:
  COptionTree* mTree;
};

COptionTree::COptionTree() = default;

COptionTree::~COptionTree() {
  // The items go while the window still stands, because their editors may live in it. Forget and
  // WindowDestroyed then cut both links before the delete, so the window's destructor does not
  // call back into a tree that is half gone.
  DeleteAllItems(true, true);
  if (mWindow != nullptr) {
    OptionTreeWindow* lWindow = mWindow;
    lWindow->Forget();
    WindowDestroyed();
    delete lWindow;
  }
}

bool COptionTree::Create(QWidget* aParent, const QRect& aRect, uint32_t aOptions, int aId,
                         OptionTreeListener* aCommands) {
  // One window at a time: a second call changes nothing and answers false. Once the window has
  // been destroyed, WindowDestroyed has cleared the pointer and Create can be called again.
  if (mWindow != nullptr) return false;
  mOptions = aOptions;
  mId = aId;
  mCommands = aCommands;
  mWindow = new OptionTreeWindow(this, aParent);
  mWindow->setObjectName(QString::number(aId));
  mWindow->setGeometry(aRect);
  mInfo = new COptionTreeInfo(this, mWindow);
  mInfo->setObjectName(QString::number(OT_INFO_ID));
  mList = new COptionTreeList(this, mWindow);
  mList->setObjectName(QString::number(OT_LIST_ID));
  mInfo->setVisible(IsInfoWindowVisible());
  // A window that is not yet shown gets no resize event, so the first split into list and panel is
  // made by hand.
  ResizeAllWindows(aRect.width(), aRect.height());
  mWindow->show();
  Repaint();
  return true;
}

QWidget* COptionTree::GetWindow() const { return mWindow; }

// A tree without a window counts as enabled, so its rows are not greyed for that reason.
bool COptionTree::IsWindowEnabled() const { return mWindow == nullptr || mWindow->isEnabled(); }

// The three pointers go null together. Repaint tests the window alone and ResizeAllWindows tests
// the list alone, each then using the others.
void COptionTree::WindowDestroyed() {
  mWindow = nullptr;
  mList = nullptr;
  mInfo = nullptr;
}

// Changes one option bit and splits the client area again, since the panel option decides how much
// height the list gets. Before a first size is known there is nothing to split.
void COptionTree::ApplyOption(uint32_t aBit, bool aOn) {
  mOptions = aOn ? (mOptions | aBit) : (mOptions & ~aBit);
  if (mInfo != nullptr) mInfo->setVisible(IsInfoWindowVisible());
  if (mClientSize.width() > 0) ResizeAllWindows(mClientSize.width(), mClientSize.height());
  Repaint();
}

void COptionTree::ShowInfoWindow(bool aShow) { ApplyOption(OTO_SHOWINFO, aShow); }

// The target is kept even when aNotify is false. SendNotify needs both the option and the target,
// and the target must stay alive for as long as it is set here.
void COptionTree::SetNotify(bool aNotify, OptionTreeListener* aTarget) {
  mNotify = aTarget;
  ApplyOption(OTO_NOTIFY, aNotify);
}

void COptionTree::SetDefaultInfoText(bool aOn) { ApplyOption(OTO_DEFAULTINFOTEXT, aOn); }
void COptionTree::SetShadeMargin(bool aOn) { ApplyOption(OTO_SHADEMARGIN, aOn); }
void COptionTree::SetShadeRootItems(bool aOn) { ApplyOption(OTO_SHADEROOTITEMS, aOn); }

void COptionTree::ResizeAllWindows(int aWidth, int aHeight) {
  // An empty size is ignored, so the last usable layout survives.
  if (aWidth <= 0 || aHeight <= 0) return;
  mClientSize = QSize(aWidth, aHeight);
  if (IsInfoWindowVisible()) {
    // The panel sits at the bottom, and the 3 pixels left between it and the list are the bar the
    // user drags. In a 300 by 200 window with a panel of 50, the list takes y 0 to 146, the bar
    // 147 to 149 and the panel 150 to 199.
    mInfoRect = QRect(0, aHeight - mInfoHeight, aWidth, mInfoHeight);
    mListRect = QRect(0, 0, aWidth, aHeight - mInfoHeight - 3);
  } else {
    mInfoRect = QRect();
    mListRect = QRect(0, 0, aWidth, aHeight);
  }
  // Until the list's own resize arrives (a hidden window gets it when shown), its client is taken
  // as the whole list.
  SetListClient(QRect(QPoint(0, 0), mListRect.size()));
  // Create makes the list after the panel, so a list that exists means the panel exists too.
  if (mList != nullptr) {
    mInfo->setGeometry(mInfoRect);
    mList->setGeometry(mListRect);
  }
  Repaint();
}

void COptionTree::SetListClient(const QRect& aClient) {
  mListClient = aClient;
  mLayoutDirty = true;
}

// Keeps the divider 16 pixels from either edge: at a width of 200, 5 becomes 16 and 190 becomes
// 184. The right limit is applied last and wins in a very narrow window, and it is left out while
// no size is known.
void COptionTree::SetDivider(int aX) {
  int lX = std::max(aX, 16);
  if (!mClientSize.isEmpty() && lX >= mClientSize.width() - 16) lX = mClientSize.width() - 16;
  mOrigin.setX(lX);
  mLayoutDirty = true;
  Repaint();
}

// Stores the offset as given, without limits or a repaint. ScrollTo and ClampScrollOffset work out
// the limits before they call it.
void COptionTree::SetScrollOffset(int aY) {
  mOrigin.setY(aY);
  mLayoutDirty = true;
}

void COptionTree::ClampScrollOffset() {
  // The page counts one pixel more than the client height. With a client 100 high and rows
  // totalling 300, the page is 101 and the largest offset 199.
  const int lPage = mListClient.height() + 1;
  const int lTotal = GetScrollRange();
  // Rows that fit the page start at the top; fewer rows than before pull the offset back.
  if (lPage > lTotal) {
    SetScrollOffset(0);
  } else if (mOrigin.y() > lTotal - lPage) {
    SetScrollOffset(lTotal - lPage);
  }
}

int COptionTree::GetScrollRange() const {
  int lTotal = 0;
  for (const COptionTreeItem* lItem = mRoot.GetChild(); lItem != nullptr; lItem = lItem->GetSibling()) {
    lTotal += lItem->GetTotalHeight();
  }
  return lTotal;
}

// Works out the new offset from a scroll bar code, then limits it. aPosition counts for
// SB_THUMBTRACK alone; a code not listed keeps the offset but still passes through the limits.
void COptionTree::ScrollTo(int aCode, int aPosition) {
  const int lPage = mListClient.height() + 1;
  const int lMaximum = GetScrollRange();
  int lY = mOrigin.y();
  switch (aCode) {
    case SB_LINEUP:
      lY -= 21;
      break;
    case SB_LINEDOWN:
      lY += 21;
      break;
    case SB_PAGEUP:
      lY -= lPage;
      break;
    case SB_PAGEDOWN:
      lY += lPage;
      break;
    case SB_THUMBTRACK:
      lY = aPosition;
      break;
    default:
      break;
  }
  // The upper limit comes first because it is negative when the rows fit the page, and the lower
  // limit below then brings it to 0. With a page of 101 and rows of 300, a line down from 190
  // gives 211 and ends at 199.
  if (lY >= lMaximum - lPage) lY = lMaximum - lPage;
  // Rows that fit the page never scroll.
  lY = std::max(lY, 0);
  SetScrollOffset(lY);
  if (mList != nullptr) mList->SyncScrollBar();
  Repaint();
}

// Appends the item as the last child of aParent, or of the hidden root when that is null. The
// item's own sibling link is not reset, so it must not still carry one from another place. With
// aRepaint false, a caller adding many items calls UpdatedItems once at the end.
COptionTreeItem* COptionTree::InsertItem(COptionTreeItem* aItem, COptionTreeItem* aParent, bool aRepaint) {
  if (aItem == nullptr) return nullptr;
  COptionTreeItem* lParent = aParent != nullptr ? aParent : &mRoot;
  if (lParent->GetChild() == nullptr) {
    lParent->SetChild(aItem);
  } else {
    COptionTreeItem* lLast = lParent->GetChild();
    while (lLast->GetSibling() != nullptr) lLast = lLast->GetSibling();
    lLast->SetSibling(aItem);
  }
  ++mLastCtrlId;
  aItem->SetCtrlId(static_cast<uint32_t>(mLastCtrlId));
  aItem->SetParent(lParent);
  aItem->SetOptionsOwner(this);
  mLayoutDirty = true;
  // Sent after the item has its number, parent and owner, so the listener sees it complete and in
  // place.
  SendNotify(OTN_ITEM_INSERTED, aItem);
  if (aRepaint) {
    UpdatedItems();
    Repaint();
  }
  return aItem;
}

// Null stands for the whole tree. DeleteItem and DeleteSubtree call each other, so each descendant
// gets its own notification, a parent's before its children's, while the item is still linked. The
// visible list is dropped first because it runs through the items about to go.
void COptionTree::DeleteItem(COptionTreeItem* aItem, bool aDestroy, bool aRepaint) {
  ClearVisibleList();
  mLayoutDirty = true;
  SendNotify(OTN_ITEM_DELETED, aItem);
  DeleteSubtree(aItem != nullptr ? aItem : &mRoot, aDestroy, aRepaint);
}

void COptionTree::DeleteSubtree(COptionTreeItem* aItem, bool aDestroy, bool aRepaint) {
  // DeleteItem unlinks the child it is given, so the next one moves up to first place and the loop
  // ends when none is left.
  while (COptionTreeItem* lChild = aItem->GetChild()) {
    DeleteItem(lChild, aDestroy, aRepaint);
    if (aRepaint) UpdatedItems();
  }
  // The root is a member of the tree and is never unlinked or deleted.
  if (aItem == &mRoot) return;
  COptionTreeItem* lParent = aItem->GetParent();
  if (lParent != nullptr) {
    if (lParent->GetChild() == aItem) {
      lParent->SetChild(aItem->GetSibling());
    } else {
      COptionTreeItem* lPrevious = lParent->GetChild();
      while (lPrevious != nullptr && lPrevious->GetSibling() != aItem) lPrevious = lPrevious->GetSibling();
      if (lPrevious != nullptr) lPrevious->SetSibling(aItem->GetSibling());
    }
  }
  // Cleared before the delete, so the focus does not point at freed memory.
  if (aItem == mFocused) SetFocusedItem(nullptr);
  if (aDestroy) {
    // Called before the delete because a virtual call made from a base class destructor no longer
    // reaches the derived row's override.
    aItem->DestroyEditor();
    delete aItem;
  }
}

void COptionTree::DeleteAllItems(bool aDestroy, bool aRepaint) {
  DeleteItem(nullptr, aDestroy, aRepaint);
  // InsertItem counts up before it assigns, so the next item inserted gets number 2.
  mLastCtrlId = 1;
}

// Walks depth first, each item before its children, and leaves the root itself out of the
// callback. When the callback answers false, that item's children are skipped and the final answer
// is false, but the walk still goes on with its siblings.
bool COptionTree::EnumItems(COptionTreeItem* aStart, OptionTreeCallback aCallback, intptr_t aParam) {
  if (aStart == nullptr || aCallback == nullptr) return false;
  if (aStart != &mRoot && !aCallback(this, aStart, aParam)) return false;
  bool lResult = true;
  for (COptionTreeItem* lItem = aStart->GetChild(); lItem != nullptr;) {
    // Read before the walk below the item, which may change what follows it.
    COptionTreeItem* lNext = lItem->GetSibling();
    if (!EnumItems(lItem, aCallback, aParam)) lResult = false;
    lItem = lNext;
  }
  return lResult;
}

namespace {

struct FindHolder {
  uint32_t mId;
  COptionTreeItem* mFound;
};

bool FindCallback(COptionTree*, COptionTreeItem* aItem, intptr_t aParam) {
  auto* lHolder = reinterpret_cast<FindHolder*>(aParam);
  if (aItem->GetCtrlId() != lHolder->mId) return true;
  lHolder->mFound = aItem;
  return false;
}

// Compares right edges and not widths, because labels may start at different indents: one from 40
// to 100 beats one from 0 to 90. Labels still empty since ResetLabelRects do not count.
bool WidestCallback(COptionTree*, COptionTreeItem* aItem, intptr_t aParam) {
  auto* lWidest = reinterpret_cast<QRect*>(aParam);
  COptionTreeItem* lParent = aItem->GetParent();
  if (aItem->IsRootLevel() || lParent == nullptr || !lParent->IsExpanded()) return true;
  QRect lLabel = aItem->GetLabelRect();
  if (!lLabel.isEmpty() && (lWidest->isEmpty() || qvp::ui::Right(lLabel) > qvp::ui::Right(*lWidest))) {
    *lWidest = lLabel;
  }
  return true;
}

// EnumItems takes a plain function pointer, which a capturing lambda cannot become. The lambda's
// address therefore travels in the parameter, which is valid because the walk ends before Each
// returns.
template <typename Action>
bool Each(COptionTree* aTree, COptionTreeItem* aStart, Action aAction) {
  return aTree->EnumItems(
      aStart,
      [](COptionTree*, COptionTreeItem* aItem, intptr_t aParam) {
        (*reinterpret_cast<Action*>(aParam))(aItem);
        return true;
      },
      reinterpret_cast<intptr_t>(&aAction));
}

}  // namespace

COptionTreeItem* COptionTree::FindItem(uint32_t aCtrlId) {
  FindHolder lHolder{aCtrlId, nullptr};
  EnumItems(&mRoot, FindCallback, reinterpret_cast<intptr_t>(&lHolder));
  return lHolder.mFound;
}

void COptionTree::GetLargestVisibleLabel(QRect& aRect) {
  EnsureLayout();
  aRect = QRect();
  EnumItems(&mRoot, WidestCallback, reinterpret_cast<intptr_t>(&aRect));
}

void COptionTree::ResetLabelRects() {
  Each(this, &mRoot, [](COptionTreeItem* aItem) { aItem->SetLabelRect(QRect()); });
}

void COptionTree::RepositionAllEditors() {
  EnsureLayout();
  Each(this, &mRoot, [](COptionTreeItem* aItem) { aItem->RepositionEditor(); });
}

void COptionTree::RefreshItems(COptionTreeItem* aStart) {
  Each(this, aStart != nullptr ? aStart : &mRoot, [](COptionTreeItem* aItem) { aItem->RefreshEditor(); });
  UpdatedItems();
}

void COptionTree::ExpandAllItems() {
  Each(this, &mRoot, [](COptionTreeItem* aItem) { aItem->Expand(true); });
  UpdatedItems();
}

// The item itself is told as well as everything below it, so rows with a window of their own can
// show or hide it.
void COptionTree::NotifyExpandState(COptionTreeItem* aItem, bool aExpanded) {
  mLayoutDirty = true;
  Each(this, aItem, [aExpanded](COptionTreeItem* aEach) { aEach->ExpandStateChanged(aExpanded); });
}

void COptionTree::UpdatedItems() {
  mLayoutDirty = true;
  if (mList != nullptr) {
    // With a window the list does the recalculation; without one, the offset and the divider are
    // put back within their limits here.
    mList->RecalcScrollBar();
  } else {
    ClampScrollOffset();
    SetDivider(GetDivider());
  }
  Repaint();
}

// Moves the focus and brings the row into view, but leaves selection and notification to
// SelectFocusedAlone. Null clears the focus.
void COptionTree::SetFocusedItem(COptionTreeItem* aItem) {
  mFocused = aItem;
  EnsureVisible(aItem);
  Repaint();
}

void COptionTree::SelectItems(COptionTreeItem* aStart, bool aSelect) {
  Each(this, aStart != nullptr ? aStart : &mRoot,
       [aSelect](COptionTreeItem* aItem) { aItem->Select(aSelect); });
}

// The focused row becomes the only selected one; a focus other than aOld is reported.
void COptionTree::SelectFocusedAlone(COptionTreeItem* aOld) {
  if (mFocused != nullptr) {
    SelectItems(nullptr, false);
    mFocused->Select(true);
  }
  if (aOld != mFocused) SendNotify(OTN_SELECTION_CHANGED, mFocused);
}

COptionTreeItem* COptionTree::FocusFirst() {
  EnsureLayout();
  COptionTreeItem* lOld = mFocused;
  SetFocusedItem(mVisibleList);
  SelectFocusedAlone(lOld);
  return mFocused;
}

COptionTreeItem* COptionTree::FocusLast() {
  EnsureLayout();
  COptionTreeItem* lOld = mFocused;
  // Read before SetFocusedItem, which can lay the rows out again.
  COptionTreeItem* lLast = mVisibleLast;
  if (lLast != nullptr) {
    SetFocusedItem(lLast);
    SelectFocusedAlone(lOld);
  } else if (lOld != mFocused) {
    SendNotify(OTN_SELECTION_CHANGED, mFocused);
  }
  return lLast;
}

COptionTreeItem* COptionTree::FocusPrev() {
  EnsureLayout();
  COptionTreeItem* lOld = mFocused;
  COptionTreeItem* lTarget = nullptr;
  if (mFocused == nullptr) {
    lTarget = mVisibleLast;
  } else {
    // The visible list is linked forwards only, so the row before the focus is searched from the
    // head. On the first row nothing is found and the focus stays where it is.
    for (COptionTreeItem* lItem = mVisibleList; lItem != nullptr; lItem = lItem->GetNextVisible()) {
      if (lItem->GetNextVisible() == mFocused) {
        lTarget = lItem;
        break;
      }
    }
  }
  if (lTarget != nullptr) SetFocusedItem(lTarget);
  SelectFocusedAlone(lOld);
  return lTarget;
}

COptionTreeItem* COptionTree::FocusNext() {
  EnsureLayout();
  COptionTreeItem* lOld = mFocused;
  COptionTreeItem* lTarget = nullptr;
  if (mFocused == nullptr) {
    lTarget = mVisibleList;
  } else if (IsItemVisible(mFocused)) {
    lTarget = mFocused->GetNextVisible();
  }
  if (lTarget != nullptr) SetFocusedItem(lTarget);
  SelectFocusedAlone(lOld);
  return lTarget;
}

// Opens the collapsed ancestors first, then scrolls if the row is outside the client area. An item
// that still has no row after that is left alone.
void COptionTree::EnsureVisible(COptionTreeItem* aItem) {
  if (aItem == nullptr) return;
  EnsureLayout();
  if (!IsItemVisible(aItem)) {
    for (COptionTreeItem* lUp = aItem->GetParent(); lUp != nullptr && lUp != &mRoot; lUp = lUp->GetParent()) {
      lUp->Expand(true);
    }
    UpdatedItems();
    EnsureLayout();
  }
  if (!IsItemVisible(aItem)) return;
  const int lHeight = aItem->GetItemHeight();
  QRect lView = mListClient.translated(0, mOrigin.y());
  // The view is shortened by one row so that the whole row must fit. With a client 100 high at
  // offset 0, a row 20 high at y 150 lies below the limit of 79; the target is 150 - 80 + 20 = 90,
  // which shows 90 to 189.
  lView.setBottom(lView.bottom() - lHeight);
  const int lY = aItem->GetLocation().y();
  if (lY >= lView.top() && lY <= lView.bottom()) return;
  int lTo = lY < lView.top() ? lY : lY - lView.height() + lHeight;
  // The thumb-track code moves the offset to the position given; the thumb-position code keeps it.
  ScrollTo(SB_THUMBTRACK, lTo);
  EnsureLayout();
}

// Forgets the two ends of the list. The next links in the items stay until AddToVisibleList resets
// them one by one.
void COptionTree::ClearVisibleList() {
  mVisibleList = nullptr;
  mVisibleLast = nullptr;
}

void COptionTree::AddToVisibleList(COptionTreeItem* aItem) {
  if (aItem == nullptr) return;
  aItem->SetNextVisible(nullptr);
  if (mVisibleLast == nullptr) {
    mVisibleList = aItem;
  } else {
    mVisibleLast->SetNextVisible(aItem);
  }
  mVisibleLast = aItem;
}

// Visible here means laid out, with no collapsed parent above. The row may still be scrolled out
// of sight.
bool COptionTree::IsItemVisible(COptionTreeItem* aItem) {
  EnsureLayout();
  for (COptionTreeItem* lItem = mVisibleList; lItem != nullptr; lItem = lItem->GetNextVisible()) {
    if (lItem == aItem) return true;
  }
  return false;
}

COptionTreeItem* COptionTree::GetVisibleList() {
  EnsureLayout();
  return mVisibleList;
}

COptionTreeItem* COptionTree::FindItemAt(const QPoint& aPoint) {
  EnsureLayout();
  // Row positions do not include scrolling, so the offset is added to the point. A row's lower
  // edge belongs to the next row: with rows 20 high and an offset of 10, a click at y 10 becomes
  // 20 and hits the second row.
  const int lY = aPoint.y() + mOrigin.y();
  for (COptionTreeItem* lItem = mVisibleList; lItem != nullptr; lItem = lItem->GetNextVisible()) {
    const int lTop = lItem->GetLocation().y();
    if (lTop <= lY && lY < lTop + lItem->GetItemHeight()) return lItem;
  }
  return nullptr;
}

int COptionTree::HitTest(const QPoint& aPoint) {
  COptionTreeItem* lRow = FindItemAt(aPoint);
  if (lRow == nullptr) return OTHT_NOWHERE;
  const int lD = GetDivider();
  // The divider is tested before the value so that it can be grabbed 5 pixels to either side: at
  // 100, x 95 to 105 is the divider and 106 the value. Top-level rows have no divider, and there
  // the same pixels count as box or label.
  if (!lRow->IsRootLevel() && lD - 5 <= aPoint.x() && aPoint.x() <= lD + 5) return OTHT_DIVIDER;
  if (aPoint.x() > lD + 5) return OTHT_VALUE;
  if (lRow->HitExpandBox(aPoint + QPoint(0, mOrigin.y()))) return OTHT_EXPANDBOX;
  return OTHT_LABEL;
}

intptr_t COptionTree::SendNotify(int aCode, COptionTreeItem* aItem) {
  // The item tree works without its window as well (before it is made, after it has gone): the option
  // and a target are enough for its notifications.
  if (!IsNotify() || mNotify == nullptr) return 0;
  if (aCode < OTN_EDIT_STARTING || aCode > OTN_ITEM_INSERTED) return 0;
  return mNotify->OnTreeNotify(this, aCode, aItem);
}

// Painting and measuring are the same walk, a null painter meaning measuring alone, so the
// positions stored match what is drawn. DrawItem gets the y to start at and answers the height it
// used.
void COptionTree::LayOutRows(QPainter* aDc) {
  ClearVisibleList();
  ResetLabelRects();
  int lY = 0;
  for (COptionTreeItem* lItem = mRoot.GetChild(); lItem != nullptr; lItem = lItem->GetSibling()) {
    lY += lItem->DrawItem(aDc, mListClient, 0, lY);
  }
  // Cleared only after the walk. Until then a row's DrawItem must not call anything that begins
  // with EnsureLayout, or the layout would start again inside itself.
  mLayoutDirty = false;
}

void COptionTree::EnsureLayout() {
  if (mLayoutDirty) LayOutRows(nullptr);
}

const OptionTreeTextMetrics& COptionTree::GetTextMetrics() const {
  // Metrics set from outside take precedence. The font-based ones are made at first use.
  if (mMetrics != nullptr) return *mMetrics;
  if (mFontMetrics == nullptr) {
    const_cast<COptionTree*>(this)->mFontMetrics = std::make_unique<FontTextMetrics>();
  }
  return *mFontMetrics;
}

void COptionTree::Repaint() {
  if (mWindow == nullptr) return;
  // update() only queues a paint, so many changes in a row cost one repaint.
  mWindow->update();
  mList->viewport()->update();
  mInfo->update();
}

void COptionTree::BeginBarDrag(const QPoint& aPoint) {
  if (mDragging || !IsInfoWindowVisible()) return;
  mDragging = true;
  mLastMouse = aPoint;
}

void COptionTree::DragBar(const QPoint& aPoint) {
  if (!mDragging) return;
  QRect lInside(QPoint(0, 0), mClientSize);
  lInside.adjust(0, 15, 0, -15);
  // Within 15 pixels of the top or bottom the drag pauses. mLastMouse keeps its old value
  // meanwhile, so the panel catches up when the pointer returns.
  if (!lInside.contains(aPoint)) return;
  // Moving up enlarges the panel: from y 150 to 140 adds 10 to its height.
  mInfoHeight += mLastMouse.y() - aPoint.y();
  mLastMouse = aPoint;
  ResizeAllWindows(mClientSize.width(), mClientSize.height());
}

void COptionTree::EndBarDrag() { mDragging = false; }
