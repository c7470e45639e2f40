// "Tap Reconstruction": how the taps of a multi-tap camera are put back together by the device, as
// ten named layouts and "Advanced...", which opens "Custom Tap Reconstruction" for a free one. The
// logic classes hold the values and the rules over any store of the controls; the page and the
// dialog are their windows. The layout pictures are drawn in code.
#pragma once

#include <qvp/visibility.h>

#include <QImage>
#include <QStyledItemDelegate>
#include <functional>
#include <span>

#include <qvp/ui/controls.h>
#include <qvp/ui/dialog.h>
#include <qvp/ui/property_sheet.h>
#include <qvp/ui/updown.h>

#include "QvGrabberDialogs.h"

class QvGrabber;

namespace tap_page {
inline constexpr int IDC_TIME_MULTIPLEXED = 1075;
inline constexpr int IDC_ENABLE = 1222;
inline constexpr int IDC_SENSOR_WIDTH = 1266;
inline constexpr int IDC_SENSOR_LABEL = 1267;
inline constexpr int IDC_SENSOR_WIDTH_SPIN = 1268;
inline constexpr int IDC_SENSOR_HEIGHT_SPIN = 1271;
inline constexpr int IDC_BY_LABEL = 1269;
inline constexpr int IDC_SENSOR_HEIGHT = 1270;
inline constexpr int IDC_TIME_MULTIPLEXED_HELP = 1274;
inline constexpr int IDC_SENSOR_HELP = 1275;
inline constexpr int IDC_LAYOUT = 1276;
}  // namespace tap_page

namespace custom_tap_dialog {
inline constexpr int IDC_LAYOUT = 1075;
inline constexpr int IDC_TAPS_PER_ROW = 1266;
inline constexpr int IDC_TAPS_PER_ROW_SPIN = 1267;
inline constexpr int IDC_TAPS_PER_COLUMN = 1264;
inline constexpr int IDC_TAPS_PER_COLUMN_SPIN = 1265;
// Right to left of taps 0 to 3, then bottom to top of taps 0 to 3.
inline constexpr int IDC_RIGHT_TO_LEFT[4] = {1256, 1258, 1260, 1262};
inline constexpr int IDC_BOTTOM_TO_TOP[4] = {1257, 1259, 1261, 1263};
}  // namespace custom_tap_dialog

inline constexpr char kTapProductMessage[] =
    "The number of taps per row times the number of taps per column must be equal to the tap quantity!";

// One entry of the layout list; "Advanced..." has the tap count -1.
struct TapPreset {
  const char* mText;
  int mTaps;
  bool mSegmented;
  uint32_t mTapsPerRow;
  uint32_t mTapsPerColumn;
  bool mRightToLeft[4];
};
QV_INTERNAL std::span<const TapPreset> GetTapPresets();
inline constexpr int kAdvancedPreset = 10;

// The picture of list entry aIndex (0 to 10): the taps' reading directions as coloured arrows.
QV_INTERNAL QImage DrawTapPicture(int aIndex);
// The picture with every pixel of its top-left pixel's colour made transparent.
QV_INTERNAL QImage CreateBitmapMask(const QImage& aPicture);

// The role of a list item that holds its masked picture; the lists draw it at (2, 2) of the item, the
// text 6 pixels to its right, and make the item 8 pixels higher than the picture.
inline constexpr int kPictureRole = 0x0101;  // Qt::UserRole + 1
// The role of a list item drawn greyed (a layout that does not fit the tap quantity); it can still be
// chosen.
inline constexpr int kGreyedRole = 0x0102;

// Draws the items of the picture lists itself: the picture of kPictureRole beside the text, greyed
// items in grey on the button face. The closed box shows the text alone, as the picture is in a role
// of its own.
class QComboBox;

class QV_INTERNAL PictureListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
};

// The tap layout list's items: as the picture lists', a selected entry framed in its text colour and the
// focus rectangle one pixel inside the item; each item as wide as its text, its picture, a vertical
// scroll bar and 16 pixels, and the open list as wide as its widest item.
class QV_INTERNAL TapLayoutListDelegate : public PictureListDelegate {
 public:
  using PictureListDelegate::PictureListDelegate;
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
             const QModelIndex& aIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
  // Widens aList's drop-down part to its widest item.
  static void WidenDropDown(QComboBox& aList);
};

class QV_INTERNAL QvCustomTapReconstructionLogic {
 public:
  QvCustomTapReconstructionLogic();
  // A copy takes the values; its up-downs are its own, set up by its InitDialog.
  QvCustomTapReconstructionLogic(const QvCustomTapReconstructionLogic& aOther);
  QvCustomTapReconstructionLogic& operator=(const QvCustomTapReconstructionLogic& aOther);
  static std::span<const qvp::ui::ControlSpec> GetControlTable();
  // The lists filled, the values shown, the up-downs set to 1 to the tap quantity, the enable rules.
  void InitDialog(qvp::ui::Controls& aControls);
  // Saving checks the ranges and the product of the taps per row and column.
  bool Exchange(qvp::ui::Controls& aControls, bool aSave);

  uint32_t mTapQuantity = 1;
  bool mLineScan = false;
  int mLayoutIndex = -1;
  int mTapsPerRow = 0;
  int mTapsPerColumn = 0;
  int mRightToLeft[4] = {-1, -1, -1, -1};
  int mBottomToTop[4] = {-1, -1, -1, -1};
  // The taps per row's and per column's up-downs; their arrows go with their edits' enabling.
  qvp::ui::BuddyUpDowns mUpDowns;

 private:
  void CopyValues(const QvCustomTapReconstructionLogic& aOther);
};

class QV_INTERNAL QvCustomTapReconstructionDialog : public qvp::ui::Dialog {
 public:
  explicit QvCustomTapReconstructionDialog(QWidget* aParent = nullptr);
  QvCustomTapReconstructionLogic& GetLogic() { return mLogic; }
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QvCustomTapReconstructionLogic mLogic;
};

class QV_INTERNAL TapReconstructionLogic {
 public:
  TapReconstructionLogic();
  static std::span<const qvp::ui::ControlSpec> GetControlTable();

  // The preset that the values make, kAdvancedPreset when none.
  int FindMatchingPreset() const;
  void InitDialog(qvp::ui::Controls& aControls);
  // Reads the tap quantity again and lowers the taps per row and column to it.
  void OnSetActive(qvp::ui::Controls& aControls);
  void UpdateControlStates(qvp::ui::Controls& aControls);
  void ApplySelectedPreset(qvp::ui::Controls& aControls);
  // aRunCustom runs the custom dialog on the logic it is given and answers true for OK.
  void OnPresetSelChange(qvp::ui::Controls& aControls,
                         const std::function<bool(QvCustomTapReconstructionLogic&)>& aRunCustom);
  bool Exchange(qvp::ui::Controls& aControls, bool aSave);

  QvTapReconstructionFields mFields;
  uint32_t mTapQuantity = 0;
  bool mModified = false;
  // The sensor width's and height's up-downs, 4 to the largest width or height; the enable check
  // box leaves them alone. A step is a change of the edit.
  qvp::ui::BuddyUpDowns mUpDowns;
  // Where the tap quantity and the line-scan flag come from.
  std::function<uint32_t()> mReadTapQuantity;
  std::function<bool()> mReadLineScan;
};

class QV_INTERNAL TapReconstructionPage : public qvp::ui::PropertyPage {
 public:
  // The tap quantity and line-scan flag are the linked camera's (the fields' mCamera), else the
  // grabber's.
  explicit TapReconstructionPage(QvGrabber& aGrabber);
  TapReconstructionLogic& GetLogic() { return mLogic; }

  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnApply() override;

 protected:
  void OnCommand(int aId) override;

 private:
  // The list's pictures, and its entries that do not fit the tap quantity greyed; those are still
  // chosen, and the first layout after them that fits is taken.
  void DecorateList();
  QvGrabber& mGrabber;
  TapReconstructionLogic mLogic;
};
