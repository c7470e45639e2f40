// The list of the property tree: paints the rows of the last layout, and turns mouse, wheel and keys
// into selection, expansion, divider moves and the opening of editing windows.
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <qvp/ui/drawing.h>
#include <qvp/ui/menu.h>
#include <vector>

#include "OptionTree.h"

using namespace qvp::ui;

// Translates widget events into calls on the tree behind m_otOption, which holds the rows, scroll
// offset, divider and focused item, and then repaints from that state. What the widget keeps
// itself is mainly the drag in progress, the wheel remainder and mSyncing, which marks scroll bar
// changes made by its own code. Left presses and context menu requests both pass through
// LeftButtonDown. Notifications sent before expanding, starting an edit or dragging the divider
// act as questions: a non-zero answer refuses the step. A change in expansion is followed by
// RecalcScrollBar and then EnsureFocusVisible, since both the range and the focused row may be
// affected.
COptionTreeList::COptionTreeList(COptionTree* aTree, QWidget* aParent)
    : QAbstractScrollArea(aParent), m_otOption(aTree) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, move events arrive only while a button is held, and UpdateCursor could not
  // change the cursor on hover.
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole viewport itself, so a background fill beforehand would be wasted.
  viewport()->setAutoFillBackground(false);
}

COptionTreeList::~COptionTreeList() = default;

// Fits the bar to the present rows and viewport. With a scroll range of 500 and a viewport 299
// high, the page is 300 and the bar runs from 0 to 200; content shorter than a page gives the
// range 0 to 0.
void COptionTreeList::RecalcScrollBar() {
  if (m_otOption == nullptr) return;
  const int lTotal = m_otOption->GetScrollRange();
  const int lPage = viewport()->height() + 1;
  m_otOption->ClampScrollOffset();
  // Changing the range can move the bar's value and so call scrollContentsBy; the flag keeps that
  // from being taken for a scroll by the user.
  mSyncing = true;
  verticalScrollBar()->setRange(0, std::max(0, lTotal - lPage));
  verticalScrollBar()->setPageStep(lPage);
  verticalScrollBar()->setSingleStep(21);
  mSyncing = false;
  // The value is set after the range because the bar clamps it to whatever range it has at that
  // moment.
  SyncScrollBar();
  m_otOption->SetDivider(m_otOption->GetDivider());
}

void COptionTreeList::SyncScrollBar() {
  mSyncing = true;
  verticalScrollBar()->setValue(m_otOption->GetOrigin().y());
  mSyncing = false;
  viewport()->update();
}

void COptionTreeList::scrollContentsBy(int, int) {
  if (mSyncing || m_otOption == nullptr) return;
  // The scroll bar moved by the user: the thumb's position is the offset. The list takes the focus, as
  // the wheel does, so that an open editor commits instead of staying where its row was; the commit
  // lays the rows out again, so the position is read first.
  const int lPosition = verticalScrollBar()->value();
  setFocus(Qt::MouseFocusReason);
  m_otOption->ScrollTo(SB_THUMBTRACK, lPosition);
}

// Drops the selection and focus when the focused row has gone out of view, as when a branch above
// it is collapsed. Listeners then get a selection change with a null item.
void COptionTreeList::EnsureFocusVisible() {
  COptionTreeItem* lFocused = m_otOption->GetFocusedItem();
  if (lFocused == nullptr || m_otOption->IsItemVisible(lFocused)) return;
  lFocused->Select(false);
  m_otOption->SetFocusedItem(nullptr);
  m_otOption->SendNotify(OTN_SELECTION_CHANGED, nullptr);
  viewport()->update();
}

// Answers only OTM_VALUECHANGED, whose first parameter is an item id, and passes it on as
// OTN_ITEM_CHANGED. An id with no item is ignored, and the result is 0 in every case.
intptr_t COptionTreeList::SendMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t) {
  if (aMessage != OTM_VALUECHANGED || m_otOption == nullptr) return 0;
  COptionTreeItem* lItem = m_otOption->FindItem(static_cast<uint32_t>(aWParam));
  if (lItem != nullptr) m_otOption->SendNotify(OTN_ITEM_CHANGED, lItem);
  return 0;
}

// Paints from back to front: face colour, the inner area, the 16 pixel left margin, the rows, and
// last the margin line and sunken edge, which must lie over the rows.
void COptionTreeList::paintEvent(QPaintEvent*) {
  if (m_otOption == nullptr) return;
  QPainter lDc(viewport());
  const QRect lClient = viewport()->rect();
  const bool lEnabled = m_otOption->IsWindowEnabled();
  const QColor lFace = GetSysColor(COLOR_BTNFACE, this);
  const QColor lWindow = GetSysColor(COLOR_WINDOW, this);
  lDc.fillRect(lClient, lFace);
  lDc.fillRect(lClient.adjusted(2, 2, -2, -2), lEnabled ? lWindow : lFace);
  bool lPlainMargin = !m_otOption->IsShadeMargin() && lEnabled;
  lDc.fillRect(QRect(0, 0, 16, lClient.height()), lPlainMargin ? lWindow : lFace);
  lDc.setClipRect(lClient);
  m_otOption->LayOutRows(&lDc);
  lDc.setClipping(false);
  DrawVerticalLine(lDc, 16, 0, lClient.height());
  DrawEdge(lDc, lClient, BDR_SUNKENOUTER, BF_RECT, this);
  if (mDragging) {
    // XOR with white inverts the pixels below, so the bar shows on light and dark rows alike. The
    // brush origin moves with the bar to keep its dot pattern steady; at position 100 it covers
    // columns 98 to 101.
    lDc.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    lDc.setBrushOrigin(mDragPosition - 2, 0);
    lDc.fillRect(QRect(mDragPosition - 2, 0, 4, lClient.height()), QBrush(Qt::white, Qt::Dense4Pattern));
  }
}

void COptionTreeList::resizeEvent(QResizeEvent* aEvent) {
  QAbstractScrollArea::resizeEvent(aEvent);
  if (m_otOption == nullptr) return;
  // The tree needs the new client rectangle before the scroll bar is recalculated, and the editors
  // are placed last, once offset and divider are settled.
  m_otOption->SetListClient(viewport()->rect());
  RecalcScrollBar();
  m_otOption->RepositionAllEditors();
  viewport()->update();
}

void COptionTreeList::focusInEvent(QFocusEvent* aEvent) {
  viewport()->update();
  QAbstractScrollArea::focusInEvent(aEvent);
}

// Returns false only if a listener refused; LeftButtonDown then goes on to select the row instead.
bool COptionTreeList::ToggleExpand(COptionTreeItem* aItem) {
  if (m_otOption->SendNotify(OTN_ITEM_EXPANDING, aItem) != 0) return false;
  aItem->Expand(!aItem->IsExpanded());
  RecalcScrollBar();
  viewport()->update();
  EnsureFocusVisible();
  return true;
}

void COptionTreeList::SelectRow(COptionTreeItem* aItem) {
  // Read before the selection changes, so that clicking the row already focused sends no
  // notification.
  COptionTreeItem* lOld = m_otOption->GetFocusedItem();
  m_otOption->SelectItems(nullptr, false);
  aItem->Select(true);
  if (aItem != lOld) m_otOption->SendNotify(OTN_SELECTION_CHANGED, aItem);
}

void COptionTreeList::LeftButtonDown(const QPoint& aPoint) {
  setFocus(Qt::MouseFocusReason);
  // Hit testing follows setFocus because taking the focus can commit an open editor, which lays
  // the rows out again.
  const int lHit = m_otOption->HitTest(aPoint);
  COptionTreeItem* lRow = m_otOption->FindItemAt(aPoint);
  if (lHit == OTHT_DIVIDER) {
    if (m_otOption->SendNotify(OTN_DIVIDER_DRAGGING, nullptr) != 0) return;
    // From here only mDragPosition follows the mouse, and paintEvent draws the bar there; the
    // tree's divider stays put until the button is released.
    mDragging = true;
    mDragPosition = m_otOption->GetDivider();
    viewport()->update();
    return;
  }
  if (lHit == OTHT_EXPANDBOX) {
    if (lRow != nullptr && lRow->GetChild() != nullptr) ToggleExpand(lRow);
    return;
  }
  if (lHit == OTHT_LABEL && lRow != nullptr && lRow->IsRootLevel() && lRow->GetChild() != nullptr &&
      ToggleExpand(lRow)) {
    return;
  }
  if (lRow == nullptr) {
    m_otOption->SelectItems(nullptr, false);
    m_otOption->SetFocusedItem(nullptr);
    m_otOption->SendNotify(OTN_SELECTION_CHANGED, nullptr);
    viewport()->update();
    return;
  }
  SelectRow(lRow);
  // The listener is asked before the read-only test, so OTN_EDIT_STARTING is sent for read-only
  // rows too, though their editor does not open.
  if (lHit == OTHT_VALUE && !lRow->IsRootLevel() && m_otOption->SendNotify(OTN_EDIT_STARTING, lRow) == 0 &&
      !lRow->GetReadOnly()) {
    lRow->Activate();
  }
  m_otOption->SetFocusedItem(lRow);
  viewport()->update();
}

void COptionTreeList::mousePressEvent(QMouseEvent* aEvent) {
  // The second press of a double click: the double-click event that follows stands for it.
  if ((aEvent->flags() & Qt::MouseEventCreatedDoubleClick) != 0) return;
  if (m_otOption == nullptr || !m_otOption->IsWindowEnabled() || aEvent->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(aEvent);
    return;
  }
  LeftButtonDown(aEvent->position().toPoint());
}

void COptionTreeList::mouseMoveEvent(QMouseEvent* aEvent) {
  if (m_otOption == nullptr) return;
  QPoint lPoint = aEvent->position().toPoint();
  if (mDragging) {
    mDragPosition = lPoint.x();
    viewport()->update();
    return;
  }
  UpdateCursor(lPoint);
}

void COptionTreeList::UpdateCursor(const QPoint& aPoint) {
  const int lHit = m_otOption->HitTest(aPoint);
  if (lHit == OTHT_DIVIDER) {
    viewport()->setCursor(Qt::SizeHorCursor);
  } else if (lHit == OTHT_EXPANDBOX) {
    viewport()->setCursor(Qt::PointingHandCursor);
  } else {
    viewport()->setCursor(Qt::ArrowCursor);
  }
}

void COptionTreeList::mouseReleaseEvent(QMouseEvent* aEvent) {
  if (m_otOption == nullptr || !m_otOption->IsWindowEnabled() || !mDragging) return;
  mDragging = false;
  const int lRight = viewport()->rect().width();
  int lX = aEvent->position().toPoint().x();
  // Keeps the divider between 41 and 25 short of the right side: in a viewport 300 wide, a release
  // at 10 gives 41 and one at 290 gives 275.
  if (lX < 41) lX = 41;
  if (lX > lRight - 25) lX = lRight - 25;
  m_otOption->SetDivider(lX);
  m_otOption->RepositionAllEditors();
  viewport()->update();
}

void COptionTreeList::FitDivider() {
  QRect lWidest;
  m_otOption->GetLargestVisibleLabel(lWidest);
  // Places the divider 5 past the widest visible label, within the same right limit as a drag: a
  // label ending at 120 gives 125.
  const int lX = std::min(Right(lWidest) + 5, viewport()->rect().width() - 25);
  m_otOption->SetDivider(lX);
  m_otOption->RepositionAllEditors();
  viewport()->update();
}

void COptionTreeList::mouseDoubleClickEvent(QMouseEvent* aEvent) {
  if (m_otOption == nullptr || !m_otOption->IsWindowEnabled() || aEvent->button() != Qt::LeftButton) return;
  // A drag the press of this click began ends here, as no press comes before a double click.
  mDragging = false;
  const QPoint lPoint = aEvent->position().toPoint();
  COptionTreeItem* lRow = m_otOption->FindItemAt(lPoint);
  const int lHit = m_otOption->HitTest(lPoint);
  // Rows without children, and the empty area, respond to a double click only on the divider.
  if (lRow == nullptr || lRow->GetChild() == nullptr) {
    if (lHit == OTHT_DIVIDER) FitDivider();
    return;
  }
  if (lHit == OTHT_DIVIDER) {
    FitDivider();
  } else if (lHit == OTHT_EXPANDBOX) {
    ToggleExpand(lRow);
  } else if (lHit == OTHT_VALUE && !lRow->IsRootLevel()) {
    // The value area of a row opens its editor on the click, not here.
  } else {
    COptionTreeItem* lOld = m_otOption->GetFocusedItem();
    m_otOption->SelectItems(nullptr, false);
    // The row becomes the focused item before toggling, because ToggleExpand ends by checking
    // whether the focused item is still visible.
    m_otOption->SetFocusedItem(lRow);
    lRow->Select(true);
    if (lRow != lOld) m_otOption->SendNotify(OTN_SELECTION_CHANGED, lRow);
    ToggleExpand(lRow);
  }
}

void COptionTreeList::wheelEvent(QWheelEvent* aEvent) {
  aEvent->accept();
  if (m_otOption == nullptr) return;
  if (m_otOption->GetScrollRange() < viewport()->height()) return;
  setFocus(Qt::MouseFocusReason);
  // Touchpads send many small steps: a line per whole notch of 120.
  mWheelDelta += aEvent->angleDelta().y();
  // The remainder carries over to later events: three steps of -50 add up to -150, which scrolls
  // one line down and leaves -30.
  while (mWheelDelta <= -120 || mWheelDelta >= 120) {
    const bool lDown = mWheelDelta < 0;
    m_otOption->ScrollTo(lDown ? SB_LINEDOWN : SB_LINEUP, 0);
    mWheelDelta += lDown ? 120 : -120;
  }
}

void COptionTreeList::Open() {
  COptionTreeItem* lFocused = m_otOption->GetFocusedItem();
  if (lFocused != nullptr && !lFocused->IsRootLevel() && !lFocused->GetReadOnly()) lFocused->Activate();
}

void COptionTreeList::keyPressEvent(QKeyEvent* aEvent) {
  if (m_otOption == nullptr || !m_otOption->IsWindowEnabled()) return;
  COptionTreeItem* lFocused = m_otOption->GetFocusedItem();
  switch (aEvent->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (lFocused != nullptr && !lFocused->IsRootLevel()) {
        bool lBack = aEvent->key() == Qt::Key_Backtab || (aEvent->modifiers() & Qt::ShiftModifier) != 0;
        if (lBack) {
          m_otOption->FocusPrev();
        } else {
          m_otOption->FocusNext();
        }
        // Open fetches the focused item afresh, so it acts on the row just moved to, not on
        // lFocused.
        Open();
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Open();
      break;
    case Qt::Key_Home:
      m_otOption->FocusFirst();
      break;
    case Qt::Key_End:
      m_otOption->FocusLast();
      break;
    case Qt::Key_Up:
      m_otOption->FocusPrev();
      break;
    case Qt::Key_Down:
      m_otOption->FocusNext();
      break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      if (lFocused == nullptr) break;
      const bool lExpand = aEvent->key() == Qt::Key_Right;
      // If the listener refuses, the row has no children or it is already in the wanted state, the
      // key moves the focus instead: Right on an expanded row goes to the next, Left on a
      // collapsed one to the previous.
      if (m_otOption->SendNotify(OTN_ITEM_EXPANDING, lFocused) == 0 && lFocused->GetChild() != nullptr &&
          lFocused->IsExpanded() != lExpand) {
        lFocused->Expand(lExpand);
        RecalcScrollBar();
        EnsureFocusVisible();
      } else if (lExpand) {
        m_otOption->FocusNext();
      } else {
        m_otOption->FocusPrev();
      }
      break;
    }
    default:
      return;
  }
  viewport()->update();
}

void COptionTreeList::contextMenuEvent(QContextMenuEvent* aEvent) {
  if (m_otOption == nullptr) return;
  const QPoint lPoint = aEvent->pos();
  // Treated as a left click first, so the row under the pointer is selected before the menu opens.
  // The row is looked up afterwards, since the click may expand or collapse a branch and shift the
  // rows.
  if (m_otOption->IsWindowEnabled()) LeftButtonDown(lPoint);
  std::vector<MenuSpec> lTable;
  COptionTreeItem* lRow = m_otOption->FindItemAt(lPoint);
  if (m_otOption->HitTest(lPoint) == OTHT_LABEL && lRow != nullptr && !lRow->IsRootLevel() &&
      !lRow->GetReadOnly()) {
    lTable.push_back({.mId = ID_OT_RESETDEFAULT, .mText = "Reset to default..."});
  }
  if (!lTable.empty()) lTable.push_back({.mKind = MenuKind::kSeparator});
  lTable.push_back(
      {.mId = ID_OT_SHOWHIDEINFO,
       .mText = m_otOption->IsInfoWindowVisible() ? "Hide information panel" : "Show information panel"});
  // The table always has an entry by now; the default is the reset command when offered, otherwise
  // the information panel entry.
  lTable.front().mDefault = true;
  std::unique_ptr<QMenu> lMenu(BuildMenu(lTable));
  int lChosen = 0;
  // A runner, when set, takes the place of the blocking exec call and returns the chosen id
  // itself.
  if (mMenuRunner) {
    lChosen = mMenuRunner(*lMenu, aEvent->globalPos());
  } else {
    lChosen = MenuItemId(lMenu->exec(aEvent->globalPos()));
  }
  OptionTreeListener* lTarget = m_otOption->GetCommandTarget();
  // An id of 0 counts as no choice. The target receives just the tree and the id, so a command
  // about a row has to find that row through the tree.
  if (lChosen != 0 && lTarget != nullptr) lTarget->OnTreeCommand(m_otOption, lChosen);
}
