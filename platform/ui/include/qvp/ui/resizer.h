// Places the controls of a resizable window from a table of rules, one rule per side of each control,
// whenever the window's size changes. The rectangle arithmetic is a pure function, tested on its own;
// WidgetResizer applies it to the child widgets of a window.
#pragma once

#include <qvp/visibility.h>

#include <span>
#include <string>
#include <vector>

class QWidget;

QV_INTERNAL_BEGIN
namespace qvp::ui {

// Rule types.
inline constexpr int RESIZE_ANCHOR = 1;        // the distance to the reference side stays the same
inline constexpr int RESIZE_PROPORTIONAL = 2;  // the distance scales with the reference's size
inline constexpr int RESIZE_KEEP_WIDTH = 3;    // right = new left + initial width
inline constexpr int RESIZE_KEEP_HEIGHT = 4;   // bottom = new top + initial height
// Sides.
inline constexpr int SIDE_LEFT = 1;
inline constexpr int SIDE_TOP = 2;
inline constexpr int SIDE_RIGHT = 3;
inline constexpr int SIDE_BOTTOM = 4;
inline constexpr int SIDE_HCENTER = 5;
inline constexpr int SIDE_VCENTER = 6;
// The reference that stands for the window's client area.
inline constexpr int RESIZE_CLIENT = 0;

struct SideRule {
  int mRule = RESIZE_ANCHOR;
  int mReference = RESIZE_CLIENT;
  int mSide = SIDE_LEFT;
};

// One control of the table; its id is never RESIZE_CLIENT. A reference other than the client area
// must come earlier in the table.
struct ResizeEntry {
  int mId = 0;
  SideRule mLeft;
  SideRule mTop;
  SideRule mRight;
  SideRule mBottom;
};

struct LayoutRect {
  int mLeft = 0;
  int mTop = 0;
  int mRight = 0;
  int mBottom = 0;
  int Width() const { return mRight - mLeft; }
  int Height() const { return mBottom - mTop; }
  bool IsEmpty() const { return mRight <= mLeft || mBottom <= mTop; }
  bool Intersects(const LayoutRect& aOther) const;
  bool operator==(const LayoutRect&) const = default;
};

// The value of side 1..6 of a rectangle (halves rounded toward zero) and the size along its axis.
int SideValue(const LayoutRect& aRect, int aSide);
int SideSize(const LayoutRect& aRect, int aSide);

// One control as the table gave it, with its rectangle when the table was taken and whether it takes
// part in overlap checks (it was shown).
struct ResizeControl {
  ResizeEntry mEntry;
  LayoutRect mInitial;
  bool mChecksOverlap = true;
};

// Where one control goes; a hidden control's rectangle is empty.
struct ResizePlacement {
  int mId = 0;
  LayoutRect mRect;
  bool mHidden = false;
};

// Empty when the table can be used: no id 0, no id twice, every reference to a control that comes
// earlier (debug checks as well).
std::string CheckResizeTable(std::span<const ResizeEntry> aTable);

// Computes every control in table order for the client area aClient, the table having been taken
// with aInitialClient. A control that takes part is hidden when its rectangle meets that of an
// earlier one that takes part and is not hidden. The table must have passed CheckResizeTable.
std::vector<ResizePlacement> ComputeLayout(const LayoutRect& aInitialClient, const LayoutRect& aClient,
                                           std::span<const ResizeControl> aControls);

// The rules applied to the child widgets of a window (found by their identifiers, as the control
// tables name them).
class WidgetResizer {
 public:
  // Forgets any earlier table and takes the controls' present geometry, and the window's client
  // rectangle (or aClient when given). False, with nothing taken, for a refused table or a control the
  // window does not have.
  bool Initialise(QWidget* aWindow, std::span<const ResizeEntry> aTable, const LayoutRect* aClient = nullptr);
  // Places every control for the window's present size: moved without changing their stacking order,
  // hidden while they overlap an earlier control and shown again once they do not.
  void Resize();
  void Release();
  bool IsInitialised() const { return mWindow != nullptr; }
  const std::vector<ResizePlacement>& LastPlacement() const { return mPlacement; }

 private:
  QWidget* mWindow = nullptr;
  LayoutRect mInitialClient;
  std::vector<ResizeControl> mControls;
  std::vector<QWidget*> mWidgets;
  std::vector<ResizePlacement> mPlacement;
};

}  // namespace qvp::ui
QV_INTERNAL_END
