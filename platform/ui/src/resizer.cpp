// Rule-driven placement of a resizable window's controls.
#include "qvp/ui/resizer.h"

#include <QWidget>
#include <algorithm>
#include <qvp/assert.h>
#include <set>

#include "qvp/ui/controls.h"

namespace qvp::ui {

// Places a window's controls by a table of rules whenever the window changes size. Rectangles are
// half-open: right and bottom lie one past the last pixel, so controls that only touch do not
// overlap. WidgetResizer::Initialise checks the table and records each control's starting
// rectangle, and Resize then passes those and the current client area to ComputeLayout and moves
// the widgets to the result. Each layout is worked out from the starting rectangles, not from the
// last layout, so rounding does not build up over many resizes.
bool LayoutRect::Intersects(const LayoutRect& aOther) const {
  if (IsEmpty() || aOther.IsEmpty()) return false;
  return mLeft < aOther.mRight && aOther.mLeft < mRight && mTop < aOther.mBottom && aOther.mTop < mBottom;
}

int SideValue(const LayoutRect& aRect, int aSide) {
  switch (aSide) {
    case SIDE_LEFT:
      return aRect.mLeft;
    case SIDE_TOP:
      return aRect.mTop;
    case SIDE_RIGHT:
      return aRect.mRight;
    case SIDE_BOTTOM:
      return aRect.mBottom;
    case SIDE_HCENTER:
      return (aRect.mLeft + aRect.mRight) / 2;
    case SIDE_VCENTER:
      return (aRect.mTop + aRect.mBottom) / 2;
  }
  QV_ASSERT(false);
  return 0;
}

// The size is taken along the axis the side lies on: left, right and horizontal centre give the
// width, the rest the height.
int SideSize(const LayoutRect& aRect, int aSide) {
  return aSide == SIDE_LEFT || aSide == SIDE_RIGHT || aSide == SIDE_HCENTER ? aRect.Width() : aRect.Height();
}

namespace {

// In builds with NDEBUG the body is empty and the parameter unused, hence the attribute.
void ReportTableFault([[maybe_unused]] const char* aCheck) {
#ifndef NDEBUG
  ::qvp::AssertFailed(aCheck, __FILE__, __LINE__);
#endif
}

}  // namespace

// Returns an empty string for a usable table, otherwise the text of the first fault found.
// Requiring each referenced control to come earlier lets ComputeLayout finish in one pass and
// rules out cycles.
std::string CheckResizeTable(std::span<const ResizeEntry> aTable) {
  std::set<int> lSeen;
  for (const ResizeEntry& lEntry : aTable) {
    // The debug checks carry the texts the kit's resizable dialogs have always reported.
    if (lEntry.mId == RESIZE_CLIENT) {
      ReportTableFault("ci.pInfo->nID != IDC_MAIN");
      return "a control has the identifier of the client area (0)";
    }
    if (lSeen.count(lEntry.mId) != 0) {
      ReportTableFault("ciPrevious.pInfo->nID != ci.pInfo->nID");
      return "control " + std::to_string(lEntry.mId) + " is listed twice";
    }
    for (const SideRule* lRule : {&lEntry.mLeft, &lEntry.mTop, &lEntry.mRight, &lEntry.mBottom}) {
      // Only these two rules read the reference; the rules that keep width or height ignore it, so
      // it is not checked for them.
      bool lPositional = lRule->mRule == RESIZE_ANCHOR || lRule->mRule == RESIZE_PROPORTIONAL;
      if (lPositional && lRule->mReference != RESIZE_CLIENT && lSeen.count(lRule->mReference) == 0) {
        QV_ASSERT(false);
        return "control " + std::to_string(lEntry.mId) + " refers to control " +
               std::to_string(lRule->mReference) + ", which does not come earlier";
      }
    }
    // Added only after the rules are checked, so a control that refers to itself is rejected too.
    lSeen.insert(lEntry.mId);
  }
  return {};
}

namespace {

// The new value of one side of a control.
int ComputeSide(const SideRule& aRule, int aSide, const LayoutRect& aInitial, const LayoutRect& aNew,
                const LayoutRect& aReference, const LayoutRect& aReferenceNew) {
  switch (aRule.mRule) {
    // Keeps the distance to the reference side. A left side at 300 anchored to the right side of a
    // 400 wide client moves to 300 - 400 + 500 = 400 when the client grows to 500.
    case RESIZE_ANCHOR:
      return SideValue(aInitial, aSide) - SideValue(aReference, aRule.mSide) +
             SideValue(aReferenceNew, aRule.mSide);
    // Scales the distance by the growth of the reference along this side's axis. An offset of 100
    // in a client that goes from 400 to 600 becomes 100 * 600 / 400 = 150. The product is formed
    // in 64 bits, and a reference of zero size divides by 1.
    case RESIZE_PROPORTIONAL: {
      const long long lOffset = SideValue(aInitial, aSide) - SideValue(aReference, aRule.mSide);
      const long long lScaled =
          lOffset * SideSize(aReferenceNew, aSide) / std::max(SideSize(aReference, aSide), 1);
      return static_cast<int>(lScaled) + SideValue(aReferenceNew, aRule.mSide);
    }
    // Builds on the left side already computed in aNew, so left has to be done before right; the
    // same holds for top and bottom below.
    case RESIZE_KEEP_WIDTH:
      return aNew.mLeft + aInitial.Width();
    case RESIZE_KEEP_HEIGHT:
      return aNew.mTop + aInitial.Height();
  }
  QV_ASSERT(false);
  return SideValue(aInitial, aSide);
}

}  // namespace

// The result has one placement per control in the order of aControls, and callers may pair the two
// by index.
std::vector<ResizePlacement> ComputeLayout(const LayoutRect& aInitialClient, const LayoutRect& aClient,
                                           std::span<const ResizeControl> aControls) {
  std::vector<ResizePlacement> lOut;
  lOut.reserve(aControls.size());
  // Computed rectangles before overlap hiding: a reference is where its rules put it.
  std::vector<LayoutRect> lComputed;
  lComputed.reserve(aControls.size());
  for (const ResizeControl& lControl : aControls) {
    const ResizeEntry& lEntry = lControl.mEntry;
    LayoutRect lNew = lControl.mInitial;
    const SideRule* lRules[4] = {&lEntry.mLeft, &lEntry.mTop, &lEntry.mRight, &lEntry.mBottom};
    int* lSides[4] = {&lNew.mLeft, &lNew.mTop, &lNew.mRight, &lNew.mBottom};
    // The order left, top, right, bottom matters to the rules that keep a size. The side is passed
    // as s + 1, so the SIDE_ constants must number these four from 1 in this order.
    for (int s = 0; s < 4; ++s) {
      const SideRule& lRule = *lRules[s];
      LayoutRect lReference = aInitialClient;
      LayoutRect lReferenceNew = aClient;
      if (lRule.mReference != RESIZE_CLIENT &&
          (lRule.mRule == RESIZE_ANCHOR || lRule.mRule == RESIZE_PROPORTIONAL)) {
        // The index found in lOut also serves aControls and lComputed, since all three grow in
        // step.
        size_t i = 0;
        while (i < lOut.size() && lOut[i].mId != lRule.mReference) ++i;
        QV_ASSERT(i < lOut.size());
        // Without its reference the side keeps its initial value.
        if (i == lOut.size()) continue;
        lReference = aControls[i].mInitial;
        lReferenceNew = lComputed[i];
      }
      *lSides[s] = ComputeSide(lRule, s + 1, lControl.mInitial, lNew, lReference, lReferenceNew);
    }
    lComputed.push_back(lNew);
    ResizePlacement lPlacement{.mId = lEntry.mId, .mRect = lNew};
    // The earlier control in the table wins an overlap. If A hides B, then C, which overlaps only
    // B, stays visible.
    if (lControl.mChecksOverlap) {
      for (size_t i = 0; i < lOut.size() && !lPlacement.mHidden; ++i) {
        // Earlier hidden controls have empty rectangles and so hide nothing.
        if (aControls[i].mChecksOverlap && lOut[i].mRect.Intersects(lNew)) lPlacement.mHidden = true;
      }
    }
    if (lPlacement.mHidden) lPlacement.mRect = LayoutRect{};
    lOut.push_back(lPlacement);
  }
  return lOut;
}

namespace {

// QRect::right() is one less than left plus width, so the exclusive edges are built from the size
// instead.
LayoutRect FromWidget(const QWidget* aWidget) {
  const QRect lGeometry = aWidget->geometry();
  return LayoutRect{lGeometry.left(), lGeometry.top(), lGeometry.left() + lGeometry.width(),
                    lGeometry.top() + lGeometry.height()};
}

LayoutRect ClientOf(const QWidget* aWindow) { return LayoutRect{0, 0, aWindow->width(), aWindow->height()}; }

}  // namespace

// Everything is gathered in locals and stored only at the end, so a failure leaves the resizer
// detached and Resize does nothing.
bool WidgetResizer::Initialise(QWidget* aWindow, std::span<const ResizeEntry> aTable,
                               const LayoutRect* aClient) {
  Release();
  if (aWindow == nullptr || !CheckResizeTable(aTable).empty()) return false;
  std::vector<ResizeControl> lControls;
  std::vector<QWidget*> lWidgets;
  for (const ResizeEntry& lEntry : aTable) {
    QWidget* lWidget = FindControl(aWindow, lEntry.mId);
    QV_ASSERT(lWidget != nullptr);
    if (lWidget == nullptr) return false;
    // Widgets of nested containers are taken in the window's coordinates.
    LayoutRect lRect = FromWidget(lWidget);
    if (lWidget->parentWidget() != aWindow) {
      const QPoint lTopLeft = lWidget->parentWidget()->mapTo(aWindow, lWidget->pos());
      lRect = LayoutRect{lTopLeft.x(), lTopLeft.y(), lTopLeft.x() + lWidget->width(),
                         lTopLeft.y() + lWidget->height()};
    }
    // isHidden() tells whether the widget itself is hidden, not whether the window is on screen
    // yet. It is read once here, because Resize later hides widgets itself and their state would
    // no longer show what the window wanted.
    lControls.push_back(
        ResizeControl{.mEntry = lEntry, .mInitial = lRect, .mChecksOverlap = !lWidget->isHidden()});
    lWidgets.push_back(lWidget);
  }
  mWindow = aWindow;
  // A given client rectangle stands for the size the controls were laid out for, when that differs
  // from the window's present size.
  mInitialClient = aClient != nullptr ? *aClient : ClientOf(aWindow);
  mControls = std::move(lControls);
  mWidgets = std::move(lWidgets);
  return true;
}

// Placement, control and widget share one index, which follows the table.
void WidgetResizer::Resize() {
  if (mWindow == nullptr) return;
  mPlacement = ComputeLayout(mInitialClient, ClientOf(mWindow), mControls);
  for (size_t i = 0; i < mPlacement.size(); ++i) {
    QWidget* lWidget = mWidgets[i];
    const ResizePlacement& lPlacement = mPlacement[i];
    // Moving a widget leaves its stacking order as it is.
    if (!lPlacement.mHidden) {
      QPoint lTopLeft(lPlacement.mRect.mLeft, lPlacement.mRect.mTop);
      // The reverse of the mapping in Initialise; it uses the parent's position at this moment.
      if (lWidget->parentWidget() != mWindow) lTopLeft = lWidget->parentWidget()->mapFrom(mWindow, lTopLeft);
      // Rules can carry a right side past its left one in a small window, so negative sizes become
      // 0.
      lWidget->setGeometry(lTopLeft.x(), lTopLeft.y(), std::max(0, lPlacement.mRect.Width()),
                           std::max(0, lPlacement.mRect.Height()));
    }
    // Only controls that take part are hidden and shown again: the others keep the state the window
    // gave them.
    if (mControls[i].mChecksOverlap) lWidget->setVisible(!lPlacement.mHidden);
  }
}

// The widgets stay where they are and keep their visibility; only the resizer's records go.
void WidgetResizer::Release() {
  mWindow = nullptr;
  mControls.clear();
  mWidgets.clear();
  mPlacement.clear();
}

}  // namespace qvp::ui
