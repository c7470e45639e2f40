// The image settings page.
#include "QvImagePage.h"

#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <array>
#include <cstdint>

#include <qvp/ui/message_box.h>
#include <qvp/ui/window.h>

#include "QvPropertySheet.h"
#include "QvResult.h"

using namespace image_page;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// Both the control table and InitDialog use this text, so a change here reaches both places.
constexpr char kUndefinedHelp[] =
    "When using undefined windowing, the Corvel is set-up touse the frame valid (FVAL) and/or line valid "
    "(LVAL) "
    "signals to detect the height and the width of the image.\n\nThe width and height controls are then used "
    "to "
    "set-up the buffers of the application and are not sent to the Corvel.\n\nNote that if the image type is "
    "\"line scan\" or if the grabber has its \"auto internal retrigger\" mode on, the undefined height "
    "cannotbe "
    "enabled";

// Rows and columns of a control with an mGroup count inside that group, which is why each group's
// children start again at row 0. Labels that are changed or hidden at run time have an id of their
// own; the rest share IDC_STATIC and cannot be addressed one by one.
constexpr ControlSpec kImagePageControls[] = {
    {.mId = IDC_WINDOWING_GROUP,
     .mKind = ControlKind::kGroup,
     .mText = "Windowing",
     .mRow = 0,
     .mColumnSpan = 2},
    {.mId = IDC_WIDTH_LABEL, .mText = "Width", .mRow = 0, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_WIDTH, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 1, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_HEIGHT_LABEL, .mText = "Height", .mRow = 0, .mColumn = 2, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_HEIGHT, .mKind = ControlKind::kEdit, .mRow = 0, .mColumn = 3, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_STATIC, .mText = "Offset X", .mRow = 1, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_OFFSET_X,
     .mKind = ControlKind::kEdit,
     .mRow = 1,
     .mColumn = 1,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_STATIC, .mText = "Offset Y", .mRow = 1, .mColumn = 2, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_OFFSET_Y,
     .mKind = ControlKind::kEdit,
     .mRow = 1,
     .mColumn = 3,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_STATIC, .mText = "Binning X", .mRow = 2, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_BINNING_X,
     .mKind = ControlKind::kEdit,
     .mRow = 2,
     .mColumn = 1,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_STATIC, .mText = "Binning Y", .mRow = 2, .mColumn = 2, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_BINNING_Y,
     .mKind = ControlKind::kEdit,
     .mRow = 2,
     .mColumn = 3,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_STATIC, .mText = "Decimation X", .mRow = 3, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_DECIMATION_X,
     .mKind = ControlKind::kEdit,
     .mRow = 3,
     .mColumn = 1,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_STATIC, .mText = "Decimation Y", .mRow = 3, .mColumn = 2, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_DECIMATION_Y,
     .mKind = ControlKind::kEdit,
     .mRow = 3,
     .mColumn = 3,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_BLOCK_X_LABEL, .mText = "Dec. Block X", .mRow = 4, .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_DECIMATION_BLOCK_X,
     .mKind = ControlKind::kEdit,
     .mRow = 4,
     .mColumn = 1,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_BLOCK_Y_LABEL,
     .mText = "Dec. Block Y",
     .mRow = 4,
     .mColumn = 2,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_DECIMATION_BLOCK_Y,
     .mKind = ControlKind::kEdit,
     .mRow = 4,
     .mColumn = 3,
     .mGroup = IDC_WINDOWING_GROUP},
    {.mId = IDC_IMAGE_TYPE_GROUP,
     .mKind = ControlKind::kGroup,
     .mText = "Image Type",
     .mRow = 1,
     .mColumnSpan = 2},
    {.mId = IDC_IMAGE_TYPE,
     .mKind = ControlKind::kDropDownList,
     .mRow = 0,
     .mColumnSpan = 2,
     .mGroup = IDC_IMAGE_TYPE_GROUP},
    {.mId = IDC_FIELD_MODE_LABEL, .mText = "Field Mode", .mRow = 1, .mGroup = IDC_IMAGE_TYPE_GROUP},
    {.mId = IDC_FIELD_MODE,
     .mKind = ControlKind::kDropDownList,
     .mRow = 1,
     .mColumn = 1,
     .mGroup = IDC_IMAGE_TYPE_GROUP},
    {.mId = IDC_UNDEFINED_GROUP,
     .mKind = ControlKind::kGroup,
     .mText = "Undefined windowing",
     .mRow = 2,
     .mColumnSpan = 2},
    {.mId = IDC_UNDEFINED_HELP,
     .mText = kUndefinedHelp,
     .mRow = 0,
     .mColumnSpan = 2,
     .mGroup = IDC_UNDEFINED_GROUP},
    {.mId = IDC_UNDEFINED_WIDTH,
     .mKind = ControlKind::kCheck,
     .mText = "Undefined width",
     .mRow = 1,
     .mGroup = IDC_UNDEFINED_GROUP},
    {.mId = IDC_UNDEFINED_HEIGHT,
     .mKind = ControlKind::kCheck,
     .mText = "Undefined height",
     .mRow = 1,
     .mColumn = 1,
     .mGroup = IDC_UNDEFINED_GROUP},
};

// The position of a text is the value kept in mFieldModeIndex. This list and the progressive one
// must have the same number of entries: RefreshImageControls picks between them with a conditional
// expression, which needs one array type, and carries the selected index from one to the other.
constexpr std::array kInterlacedModes = {"Start grabbing on field 0 (according to ITU 656 standard)",
                                         "Start grabbing on field 1 (according to ITU 656 standard)",
                                         "Start grabbing on next field"};
constexpr std::array kProgressiveModes = {"Grab the next field",
                                          "Grab the next field 0 (according to ITU 656 standard)",
                                          "Grab the next field 1 (according to ITU 656 standard)"};

// OnShowAdvanced shows or hides exactly these ids. A control added to the advanced view needs its
// label listed as well, or the label stays behind in the basic view.
constexpr int kImagePageAdvancedOnly[] = {
    IDC_BLOCK_X_LABEL,    IDC_BLOCK_Y_LABEL,   IDC_DECIMATION_BLOCK_X, IDC_DECIMATION_BLOCK_Y,
    IDC_FIELD_MODE_LABEL, IDC_FIELD_MODE,      IDC_UNDEFINED_GROUP,    IDC_UNDEFINED_HELP,
    IDC_UNDEFINED_WIDTH,  IDC_UNDEFINED_HEIGHT};
// Only a command from one of these ids marks the page as modified. OnInitDialog also walks the
// list to connect the edits, so a new setting that is missing here would change without enabling
// Apply.
constexpr int kImagePageSettings[] = {IDC_WIDTH,
                                      IDC_HEIGHT,
                                      IDC_OFFSET_X,
                                      IDC_OFFSET_Y,
                                      IDC_BINNING_X,
                                      IDC_BINNING_Y,
                                      IDC_DECIMATION_X,
                                      IDC_DECIMATION_Y,
                                      IDC_DECIMATION_BLOCK_X,
                                      IDC_DECIMATION_BLOCK_Y,
                                      IDC_UNDEFINED_WIDTH,
                                      IDC_UNDEFINED_HEIGHT,
                                      IDC_IMAGE_TYPE,
                                      IDC_FIELD_MODE};
// Takes the place of the width's or height's own maximum while its undefined box is checked, both
// in Exchange and in the up-down ranges.
constexpr uint32_t kUndefinedMax = 65535;

// Division rounded up: 641 by 2 gives 642 / 2 = 321. A divisor of 0 returns the value unchanged,
// so a binning or decimation of 0 acts like 1 instead of dividing by zero.
uint32_t CeilDiv(uint32_t aValue, uint32_t aBy) { return aBy == 0 ? aValue : (aValue + aBy - 1) / aBy; }

// The edits, their settings and their up-downs.
struct Edit {
  int mId;
  // A pointer to member, so that one loop can reach the matching setting in whichever fields
  // object it works on.
  QvImageSetting QvImagePageFields::*mSetting;
  int mSpin;
};
// Exchange reads the edits in this order and stops at the first that fails, so the order also
// decides which bad value is reported first.
constexpr Edit kEdits[] = {
    {IDC_WIDTH, &QvImagePageFields::mWidth, IDC_WIDTH_SPIN},
    {IDC_HEIGHT, &QvImagePageFields::mHeight, IDC_HEIGHT_SPIN},
    {IDC_OFFSET_X, &QvImagePageFields::mOffsetX, IDC_OFFSET_X_SPIN},
    {IDC_OFFSET_Y, &QvImagePageFields::mOffsetY, IDC_OFFSET_Y_SPIN},
    {IDC_BINNING_X, &QvImagePageFields::mBinningX, IDC_BINNING_X_SPIN},
    {IDC_BINNING_Y, &QvImagePageFields::mBinningY, IDC_BINNING_Y_SPIN},
    {IDC_DECIMATION_X, &QvImagePageFields::mDecimationX, IDC_DECIMATION_X_SPIN},
    {IDC_DECIMATION_Y, &QvImagePageFields::mDecimationY, IDC_DECIMATION_Y_SPIN},
    {IDC_DECIMATION_BLOCK_X, &QvImagePageFields::mDecimationBlockX, IDC_DECIMATION_BLOCK_X_SPIN},
    {IDC_DECIMATION_BLOCK_Y, &QvImagePageFields::mDecimationBlockY, IDC_DECIMATION_BLOCK_Y_SPIN},
};

// The ranges here are placeholders: the page sets each from its setting as it opens.
constexpr qvp::ui::BuddySpin kImageSpins[] = {
    {IDC_WIDTH_SPIN, IDC_WIDTH, 0, 0},
    {IDC_HEIGHT_SPIN, IDC_HEIGHT, 0, 0},
    {IDC_OFFSET_X_SPIN, IDC_OFFSET_X, 0, 0},
    {IDC_OFFSET_Y_SPIN, IDC_OFFSET_Y, 0, 0},
    {IDC_BINNING_X_SPIN, IDC_BINNING_X, 0, 0},
    {IDC_BINNING_Y_SPIN, IDC_BINNING_Y, 0, 0},
    {IDC_DECIMATION_X_SPIN, IDC_DECIMATION_X, 0, 0},
    {IDC_DECIMATION_Y_SPIN, IDC_DECIMATION_Y, 0, 0},
    {IDC_DECIMATION_BLOCK_X_SPIN, IDC_DECIMATION_BLOCK_X, 1, 4},
    {IDC_DECIMATION_BLOCK_Y_SPIN, IDC_DECIMATION_BLOCK_Y, 1, 4},
};

// An unsigned limit as an up-down's bound.
int SpinBound(uint32_t aValue) { return static_cast<int>(std::min<uint32_t>(aValue, INT32_MAX)); }

}  // namespace

std::span<const ControlSpec> QvImagePageLogic::GetControlTable() { return kImagePageControls; }

// The up-downs start with the table's ranges and are tied to real controls only when InitDialog
// attaches them.
QvImagePageLogic::QvImagePageLogic() : mUpDowns(kImageSpins) {
  // The handler keeps a pointer to this object, so the object must not move after construction. It
  // also dereferences the up-downs' controls, so it may run only once they are attached.
  // QvImagePage puts its own handler in place of this one.
  mUpDowns.mOnScroll = [this](int) { OnImageSettingChanged(*mUpDowns.GetControls()); };
}

// True from version 3.52 on: 3.51 fails, 3.52 and 4.0 pass. The minor number is compared as a
// whole number, so a minor of 6 counts as less than 52.
bool QvImagePageLogic::SupportsUndefinedWindowing() const {
  return mFields.mVersionMajor > 3 || (mFields.mVersionMajor == 3 && mFields.mVersionMinor >= 52);
}

// Moves values between controls and fields, into the fields when aSave is true. Loading ends after
// the lists are selected; saving goes on to check how binning, decimation and block size fit
// together. A false result means the page must not be applied, though fields read before the
// failure already hold their new values.
bool QvImagePageLogic::Exchange(qvp::ui::Controls& aControls, bool aSave) {
  qvp::ui::DataExchange lExchange(aControls, aSave);
  QvImagePageFields& f = mFields;
  // The check boxes first: they decide the width's and height's largest value.
  bool lWidth = f.mUndefinedWidth != 0, lHeight = f.mUndefinedHeight != 0;
  lExchange.Check(IDC_UNDEFINED_WIDTH, lWidth);
  lExchange.Check(IDC_UNDEFINED_HEIGHT, lHeight);
  // The fields are integers while the exchange works on bool, so the locals carry the value both
  // ways and the fields end up as exactly 0 or 1.
  f.mUndefinedWidth = lWidth ? 1 : 0;
  f.mUndefinedHeight = lHeight ? 1 : 0;
  for (const Edit& lEdit : kEdits) {
    QvImageSetting& lSetting = f.*lEdit.mSetting;
    uint32_t lMax = lSetting.mMax;
    if ((lEdit.mId == IDC_WIDTH && f.mUndefinedWidth != 0) ||
        (lEdit.mId == IDC_HEIGHT && f.mUndefinedHeight != 0))
      lMax = kUndefinedMax;
    // The block sizes ignore their setting's own limits and use 1 to 4, the same range as their
    // up-downs. The lower bound of 1 matters because the checks further down divide by the block
    // sizes.
    if (lEdit.mId == IDC_DECIMATION_BLOCK_X || lEdit.mId == IDC_DECIMATION_BLOCK_Y) lMax = 4;
    const uint32_t lMin =
        lEdit.mId == IDC_DECIMATION_BLOCK_X || lEdit.mId == IDC_DECIMATION_BLOCK_Y ? 1 : lSetting.mMin;
    int lValue = static_cast<int>(lSetting.mValue);
    // The upper limit is cut to INT32_MAX before the cast; a limit of 4294967295 would otherwise
    // turn into -1 and leave no valid range.
    lExchange.Int(lEdit.mId, lValue, static_cast<int>(lMin),
                  static_cast<int>(std::min<uint32_t>(lMax, INT32_MAX)));
    // Leaves before the value is stored, so the setting of the failing edit keeps what it had.
    if (lExchange.Failed()) return false;
    lSetting.mValue = static_cast<uint32_t>(lValue);
  }
  if (aSave) {
    f.mImageTypeIndex = aControls.GetCurSel(IDC_IMAGE_TYPE);
    f.mFieldModeIndex = aControls.GetCurSel(IDC_FIELD_MODE);
  } else {
    aControls.SetCurSel(IDC_IMAGE_TYPE, f.mImageTypeIndex);
    aControls.SetCurSel(IDC_FIELD_MODE, f.mFieldModeIndex);
    return true;
  }
  // The checks work on the size after binning, rounded up: a width of 641 with a binning of 2
  // counts as 321.
  const uint32_t lBw = CeilDiv(f.mWidth.mValue, f.mBinningX.mValue);
  const uint32_t lBh = CeilDiv(f.mHeight.mValue, f.mBinningY.mValue);
  // Reports the problem, puts the focus on the edit to correct and returns false, so that each
  // check can return its result directly.
  auto lRefuse = [&](const char* aText, const char* aCaption, int aFocus) {
    qvp::ui::MessageBox(nullptr, aText, aCaption, qvp::ui::BoxButtons::kOk, qvp::ui::BoxIcon::kWarning);
    aControls.SetFocus(aFocus);
    return false;
  };
  // The block size matters only when decimation is really on, that is above 1. A binned width of
  // 642 is refused with blocks of 4, as 2 pixels are left over, and accepted with blocks of 2.
  if (f.mDecimationX.mValue > 1 && lBw % f.mDecimationBlockX.mValue != 0)
    return lRefuse(
        "Invalid horizontal decimation block size, size must be divisible by block size (after binning)!",
        "Invalid value", IDC_DECIMATION_BLOCK_X);
  if (f.mDecimationY.mValue > 1 && lBh % f.mDecimationBlockY.mValue != 0)
    return lRefuse(
        "Invalid vertical decimation block size, size must be divisible by block size (after binning)!",
        "Invalid value", IDC_DECIMATION_BLOCK_Y);
  // Counts whole blocks, keeps one in every mDecimationX rounded up, and turns the result back
  // into pixels. A binned width of 640 with blocks of 2 and a decimation of 3 gives 320 blocks,
  // then 107, then 214 pixels, which the next check refuses; blocks of 4 give 160, 54 and 216,
  // which passes. The cut to 16 bits does not affect that check, because 65536 is itself a
  // multiple of 4.
  const uint16_t lWidthAfter = static_cast<uint16_t>(
      CeilDiv(lBw / f.mDecimationBlockX.mValue, f.mDecimationX.mValue) * f.mDecimationBlockX.mValue);
  if (lWidthAfter % 4 != 0)
    return lRefuse("Image width (after binning) must be a multiple of 4!", "", IDC_WIDTH);
  return true;
}

// Prepares the controls in a fixed order: the image type list is filled before Exchange selects in
// it, and RefreshImageControls runs after the load because it reads the check boxes and the image
// type back from the controls.
void QvImagePageLogic::InitDialog(qvp::ui::Controls& aControls) {
  // The order of the two entries is a contract: RefreshImageControls takes index 1 to mean line
  // scan.
  aControls.ResetContent(IDC_IMAGE_TYPE);
  aControls.AddString(IDC_IMAGE_TYPE, "Area scan camera");
  aControls.AddString(IDC_IMAGE_TYPE, "Line scan camera");
  aControls.SetText(IDC_UNDEFINED_HELP, kUndefinedHelp);
  const bool lUndefined = SupportsUndefinedWindowing();
  for (int lId : {IDC_UNDEFINED_GROUP, IDC_UNDEFINED_HELP, IDC_UNDEFINED_WIDTH, IDC_UNDEFINED_HEIGHT})
    aControls.Enable(lId, lUndefined);
  // Must come before Exchange loads the boxes, so that they start unchecked and the normal size
  // limits apply.
  if (!lUndefined) mFields.mUndefinedWidth = mFields.mUndefinedHeight = 0;
  aControls.Enable(IDC_IMAGE_TYPE, mFields.mImageTypeFixed == 0);
  // Each up-down runs over its setting's limits (the arrows go with their edits' enabling).
  mUpDowns.Attach(aControls);
  for (const Edit& lEdit : kEdits) {
    const QvImageSetting& lSetting = mFields.*lEdit.mSetting;
    // The block up-downs are left out because they keep the 1 to 4 range given in kImageSpins.
    if (lEdit.mId != IDC_DECIMATION_BLOCK_X && lEdit.mId != IDC_DECIMATION_BLOCK_Y)
      mUpDowns.SetRange(lEdit.mSpin, SpinBound(lSetting.mMin), SpinBound(lSetting.mMax));
    // A setting whose minimum equals its maximum has nothing to choose, so its edit is disabled.
    aControls.Enable(lEdit.mId, lSetting.mMin < lSetting.mMax);
  }
  // Overrides what the loop has just set for the block edits: a block size is of use only if the
  // decimation in the same direction can be changed. These two lines must therefore stay after the
  // loop.
  aControls.Enable(IDC_DECIMATION_BLOCK_X, mFields.mDecimationX.mMin < mFields.mDecimationX.mMax);
  aControls.Enable(IDC_DECIMATION_BLOCK_Y, mFields.mDecimationY.mMin < mFields.mDecimationY.mMax);
  Exchange(aControls, false);
  RefreshImageControls(aControls);
  OnShowAdvanced(aControls, mAdvancedShown);
}

// Does not read the edits into the fields; that waits for Exchange when the page is applied. Only
// the controls that depend on others are brought up to date here.
void QvImagePageLogic::OnImageSettingChanged(qvp::ui::Controls& aControls) {
  mModified = true;
  RefreshImageControls(aControls);
}

// Brings labels, ranges, the undefined height box and the field mode list in line with the current
// choices. It runs when the dialog opens, after each change and when the page becomes active, so
// it must give the same result when repeated.
void QvImagePageLogic::RefreshImageControls(qvp::ui::Controls& aControls) {
  // Runs first because the callback may update fields that are read below, such as mRetriggerOn
  // and mInterlaced.
  if (mReadChangingFields) mReadChangingFields(mFields);
  const bool lLineScan = aControls.GetCurSel(IDC_IMAGE_TYPE) == 1;
  if (lLineScan || mFields.mRetriggerOn) {
    // The box is cleared before it is read below; otherwise the label would still say "Buffer
    // height" and the up-down would keep the larger range.
    aControls.SetCheck(IDC_UNDEFINED_HEIGHT, false);
    aControls.Enable(IDC_UNDEFINED_HEIGHT, false);
    mFields.mUndefinedHeight = 0;
  } else {
    // Older firmware keeps it disabled: it cannot detect the height.
    aControls.Enable(IDC_UNDEFINED_HEIGHT, SupportsUndefinedWindowing());
  }
  const bool lUndefinedWidth = aControls.GetCheck(IDC_UNDEFINED_WIDTH);
  const bool lUndefinedHeight = aControls.GetCheck(IDC_UNDEFINED_HEIGHT);
  aControls.SetText(IDC_WIDTH_LABEL, lUndefinedWidth ? "Buffer width" : "Width");
  aControls.SetText(IDC_HEIGHT_LABEL, lUndefinedHeight ? "Buffer height" : "Height");
  if (mUpDowns.GetControls() != nullptr) {
    // An undefined size is the buffer's: it may go beyond what the camera's window allows.
    mUpDowns.SetRange(IDC_WIDTH_SPIN, SpinBound(mFields.mWidth.mMin),
                      lUndefinedWidth ? int(kUndefinedMax) : SpinBound(mFields.mWidth.mMax));
    mUpDowns.SetRange(IDC_HEIGHT_SPIN, SpinBound(mFields.mHeight.mMin),
                      lUndefinedHeight ? int(kUndefinedMax) : SpinBound(mFields.mHeight.mMax));
  }
  // The selection is saved because ResetContent empties the list. The index is then reused even
  // when the texts switch between interlaced and progressive; with nothing selected, as on first
  // opening, the stored field decides.
  const int lSelected = aControls.GetCurSel(IDC_FIELD_MODE);
  aControls.ResetContent(IDC_FIELD_MODE);
  for (const char* lText : mFields.mInterlaced ? kInterlacedModes : kProgressiveModes)
    aControls.AddString(IDC_FIELD_MODE, lText);
  aControls.SetCurSel(IDC_FIELD_MODE, lSelected >= 0 ? lSelected : mFields.mFieldModeIndex);
}

// Also remembers the mode, which InitDialog applies again as its last step.
void QvImagePageLogic::OnShowAdvanced(qvp::ui::Controls& aControls, bool aAdvanced) {
  // The grid layouts close the gaps of hidden controls: nothing needs to move.
  for (int lId : kImagePageAdvancedOnly) aControls.Show(lId, aAdvanced);
  mAdvancedShown = aAdvanced;
}

// aApply may be empty; OnApply then ends with the values saved in the fields.
QvImagePage::QvImagePage(std::function<QvResult(qvp::ui::PropertyPage*)> aApply)
    : qvp::ui::PropertyPage("Image Settings", QvImagePageLogic::GetControlTable()),
      mApply(std::move(aApply)) {}

bool QvImagePage::OnInitDialog() {
  qvp::ui::PropertyPage::OnInitDialog();
  // The arrows go in before the basic view hides the blocks' with their edits.
  mLogic.mUpDowns.PlaceWidgets(GetWidget());
  // Replaces the logic's own handler, so that a click on an arrow takes the same path as typing
  // and also marks the sheet's page as modified.
  mLogic.mUpDowns.mOnScroll = [this](int aBuddy) { OnCommand(aBuddy); };
  // Must be set before InitDialog, which shows or hides the advanced controls by it. Under another
  // kind of sheet the cast gives null and the logic keeps its current mode.
  if (auto* lSheet = dynamic_cast<QvPropertySheet*>(GetSheet())) mLogic.mAdvancedShown = lSheet->mAdvanced;
  mLogic.InitDialog(GetControls());
  if (auto* lHelp = qobject_cast<QLabel*>(qvp::ui::FindControl(GetWidget(), IDC_UNDEFINED_HELP)))
    lHelp->setWordWrap(true);
  for (const int lId : kImagePageSettings) {
    // The cast skips the check boxes and lists in the table. textEdited is emitted for typing but
    // not for text set by the program, so loading the values does not mark the page as modified.
    // The edit is also the connection's context, which ends the connection when the edit is
    // destroyed.
    if (auto* lEdit = qobject_cast<QLineEdit*>(qvp::ui::FindControl(GetWidget(), lId)))
      QObject::connect(lEdit, &QLineEdit::textEdited, lEdit, [this, lId] { OnCommand(lId); });
  }
  return true;
}

// The refresh lets changes reported by mReadChangingFields show up when the user comes back to
// this page.
bool QvImagePage::OnSetActive() {
  if (HasWindow()) mLogic.RefreshImageControls(GetControls());
  return qvp::ui::PropertyPage::OnSetActive();
}

// A page that was never opened has nothing to save and counts as applied. Otherwise the fields are
// saved and checked first, then handed to the callback; if either step fails, the modified marks
// stay set so the user can try again.
bool QvImagePage::OnApply() {
  if (!HasWindow()) return true;
  if (!mLogic.Exchange(GetControls(), true)) return false;
  if (mApply && mApply(this) != QV_RESULT_OK) return false;
  SetModified(false);
  mLogic.mModified = false;
  return true;
}

// Ids outside kImagePageSettings are ignored. Up-downs arrive here with the id of their edit, so
// they need no entry of their own.
void QvImagePage::OnCommand(int aId) {
  if (!HasWindow()) return;
  for (const int lId : kImagePageSettings) {
    if (lId != aId) continue;
    mLogic.OnImageSettingChanged(GetControls());
    SetModified(true);
    return;
  }
}

// A nonzero aWParam selects the advanced view.
intptr_t QvImagePage::OnMessage(uint32_t aMessage, uintptr_t aWParam, intptr_t) {
  if (aMessage == PAGE_MSG_ADVANCED_MODE) mLogic.OnShowAdvanced(GetControls(), aWParam != 0);
  return 0;
}
