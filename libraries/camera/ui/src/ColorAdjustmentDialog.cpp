// The colour filter page and its modeless form.
#include "ColorAdjustmentDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <qvp/ui/message_box.h>
#include <qvp/ui/window.h>

#include "QvCameraInterface.h"
#include "QvChannel.h"
#include "QvGrabber.h"
#include "QvRGBFilter.h"
#include "QvResult.h"

using namespace color_adjustment;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;
using qvp::ui::IDC_STATIC;

namespace {

// Edits the three gains and offsets of an RGB filter and fills the gains from a white balance
// analysis of an image buffer. One logic class does the work over a set of controls; a property
// page and a modeless form each own one and pass their button commands to it. Exchange moves
// values between the edits and mFields, and ApplyToFilter sends mFields on to the filter. The
// fields must be set before InitDialog, which shows them. On the page, OnApply also hands the
// saved fields to the owner's callback.
constexpr int kGains = 100, kOffsets = 101;

// Rows and columns of a control with an mGroup count inside that group, so both groups start again
// at row 0. The gain and offset edits must keep the ids that kGainFields and kOffsetFields list,
// as Exchange finds them by id. The results label spans two rows to stand beside both buttons.
constexpr ControlSpec kControls[] = {
    {.mId = kGains, .mKind = ControlKind::kGroup, .mText = "Gains && Offsets", .mRow = 0},
    {.mId = IDC_STATIC, .mText = "Gains", .mRow = 0, .mColumn = 1, .mGroup = kGains},
    {.mId = IDC_STATIC, .mText = "Offsets", .mRow = 0, .mColumn = 2, .mGroup = kGains},
    {.mId = IDC_STATIC, .mText = "Red", .mRow = 1, .mGroup = kGains},
    {.mId = IDC_STATIC, .mText = "Green", .mRow = 2, .mGroup = kGains},
    {.mId = IDC_STATIC, .mText = "Blue", .mRow = 3, .mGroup = kGains},
    {.mId = IDC_RED_GAIN, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 1, .mGroup = kGains},
    {.mId = IDC_GREEN_GAIN, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 1, .mGroup = kGains},
    {.mId = IDC_BLUE_GAIN, .mKind = ControlKind::kEdit, .mRow = 3, .mColumn = 1, .mGroup = kGains},
    {.mId = IDC_RED_OFFSET, .mKind = ControlKind::kEdit, .mRow = 1, .mColumn = 2, .mGroup = kGains},
    {.mId = IDC_GREEN_OFFSET, .mKind = ControlKind::kEdit, .mRow = 2, .mColumn = 2, .mGroup = kGains},
    {.mId = IDC_BLUE_OFFSET, .mKind = ControlKind::kEdit, .mRow = 3, .mColumn = 2, .mGroup = kGains},
    {.mId = IDC_APPLY,
     .mKind = ControlKind::kButton,
     .mText = "A&pply",
     .mRow = 1,
     .mColumn = 3,
     .mGroup = kGains},
    {.mId = IDC_RESET,
     .mKind = ControlKind::kButton,
     .mText = "&Reset",
     .mRow = 2,
     .mColumn = 3,
     .mGroup = kGains},
    {.mId = IDC_BALANCE_GROUP,
     .mKind = ControlKind::kGroup,
     .mText = "White Balancing (Active in continuous grabbing mode)",
     .mRow = 1},
    {.mId = IDC_ANALYZE,
     .mKind = ControlKind::kButton,
     .mText = "Anal&yze",
     .mRow = 0,
     .mGroup = IDC_BALANCE_GROUP},
    {.mId = IDC_APPLY_RESULTS,
     .mKind = ControlKind::kButton,
     .mText = "&Apply results",
     .mRow = 1,
     .mGroup = IDC_BALANCE_GROUP},
    {.mId = IDC_RESULTS, .mRow = 0, .mColumn = 1, .mRowSpan = 2, .mGroup = IDC_BALANCE_GROUP},
};

// Ties an edit to the field it shows through a pointer to member, so the same table serves both
// directions of Exchange and works on mFields as well as on a local copy.
struct Gain {
  int mId;
  double QvColorAdjustmentFields::*mValue;
};
constexpr Gain kGainFields[] = {{IDC_RED_GAIN, &QvColorAdjustmentFields::mRedGain},
                                {IDC_GREEN_GAIN, &QvColorAdjustmentFields::mGreenGain},
                                {IDC_BLUE_GAIN, &QvColorAdjustmentFields::mBlueGain}};
struct Offset {
  int mId;
  uint32_t QvColorAdjustmentFields::*mValue;
};
constexpr Offset kOffsetFields[] = {{IDC_RED_OFFSET, &QvColorAdjustmentFields::mRedOffset},
                                    {IDC_GREEN_OFFSET, &QvColorAdjustmentFields::mGreenOffset},
                                    {IDC_BLUE_OFFSET, &QvColorAdjustmentFields::mBlueOffset}};

// Both limits are themselves valid. The lower one keeps zero and negative gains out. The message
// in Exchange repeats these numbers as text, so a change here needs one there.
constexpr double kGainMin = 0.0001, kGainMax = 1000000;

// %g keeps six significant digits, so a gain of 1.2345678 is shown as 1.23457, and that is the
// value a later save reads back. The upper limit appears as 1e+06, which ParseGain accepts.
std::string FormatGain(double aValue) {
  char lText[64];
  std::snprintf(lText, sizeof(lText), "%g", aValue);
  return lText;
}

// Accepts a number with blanks around it and nothing else; aValue is written only on success, so a
// rejected text leaves the caller's value alone.
bool ParseGain(const std::string& aText, double& aValue) {
  const char* lBegin = aText.c_str();
  char* lEnd = nullptr;
  // strtod sets errno on overflow or underflow but does not clear it on success, so an older error
  // would otherwise make a good number fail.
  errno = 0;
  const double lValue = std::strtod(lBegin, &lEnd);
  while (lEnd != nullptr && (*lEnd == ' ' || *lEnd == '\t')) ++lEnd;
  // An unmoved lEnd means that no number was found, as with an empty text. For a text of blanks
  // the loop above has moved lEnd to the end, and the value 0 then fails the range check.
  if (lEnd == lBegin || lEnd == nullptr || *lEnd != '\0' || errno != 0) return false;
  // Written as a negated range test so that NaN, which strtod can read and for which both
  // comparisons are false, is rejected too.
  if (!(lValue >= kGainMin && lValue <= kGainMax)) return false;
  aValue = lValue;
  return true;
}

}  // namespace

std::span<const ControlSpec> ColorAdjustmentLogic::GetControlTable() { return kControls; }

ColorAdjustmentLogic::ColorAdjustmentLogic(std::function<QvRGBFilter*()> aFilter, QvImageBuffer* aBuffer,
                                           uint32_t aFlags, bool aConfirmFrame)
    : mFilter(std::move(aFilter)), mBuffer(aBuffer), mFlags(aFlags), mConfirmFrame(aConfirmFrame) {}

// The values are shown in either case; aAnalysisEnabled governs just the two analysis buttons and
// the results text.
void ColorAdjustmentLogic::InitDialog(qvp::ui::Controls& aControls, bool aAnalysisEnabled) {
  Exchange(aControls, false);
  for (const int lId : {IDC_ANALYZE, IDC_APPLY_RESULTS, IDC_RESULTS}) aControls.Enable(lId, aAnalysisEnabled);
}

// With aSave false it fills the edits and the results text from the logic and returns true. With
// aSave true it checks the edits and stores them all or not at all.
bool ColorAdjustmentLogic::Exchange(qvp::ui::Controls& aControls, bool aSave) {
  if (!aSave) {
    for (const Gain& lGain : kGainFields) aControls.SetText(lGain.mId, FormatGain(mFields.*lGain.mValue));
    for (const Offset& lOffset : kOffsetFields)
      aControls.SetText(lOffset.mId, std::to_string(mFields.*lOffset.mValue));
    aControls.SetText(IDC_RESULTS, mBalance.mText);
    return true;
  }
  // Saving works on a copy: if the blue offset is bad after five good values, mFields still holds
  // its old set and the filter never gets a mixture.
  QvColorAdjustmentFields lFields = mFields;
  for (const Gain& lGain : kGainFields) {
    if (!ParseGain(aControls.GetText(lGain.mId), lFields.*lGain.mValue)) {
      qvp::ui::MessageBox(nullptr, "Enter a number between 0.0001 and 1000000.", {}, qvp::ui::BoxButtons::kOk,
                          qvp::ui::BoxIcon::kWarning);
      aControls.SetFocus(lGain.mId);
      return false;
    }
  }
  qvp::ui::DataExchange lExchange(aControls, true);
  for (const Offset& lOffset : kOffsetFields) {
    int lValue = int(lFields.*lOffset.mValue);
    // The limit 0xFFFF matches the unsigned short that ApplyToFilter passes on, so a saved offset
    // is not cut by the cast there.
    lExchange.Int(lOffset.mId, lValue, 0, 0xFFFF);
    if (lExchange.Failed()) return false;
    lFields.*lOffset.mValue = uint32_t(lValue);
  }
  mFields = lFields;
  return true;
}

void ColorAdjustmentLogic::ApplyToFilter() {
  // The filter is asked for at each use, so the owner's function may answer with a different one
  // later. An empty function or a null answer makes this do nothing.
  QvRGBFilter* lFilter = mFilter ? mFilter() : nullptr;
  if (lFilter == nullptr) return;
  lFilter->SetMultipliers(mFields.mRedGain, mFields.mGreenGain, mFields.mBlueGain,
                          static_cast<unsigned short>(mFields.mRedOffset),
                          static_cast<unsigned short>(mFields.mGreenOffset),
                          static_cast<unsigned short>(mFields.mBlueOffset));
}

void ColorAdjustmentLogic::Apply(qvp::ui::Controls& aControls) {
  if (Exchange(aControls, true)) ApplyToFilter();
}

// Overwrites the edits without reading them, so it also works while one of them holds text that
// Exchange would reject. Gain 1 with offset 0 is the starting point it goes back to.
void ColorAdjustmentLogic::Reset(qvp::ui::Controls& aControls) {
  mFields.mRedGain = mFields.mGreenGain = mFields.mBlueGain = 1.0;
  mFields.mRedOffset = mFields.mGreenOffset = mFields.mBlueOffset = 0;
  if (Exchange(aControls, false)) ApplyToFilter();
}

void ColorAdjustmentLogic::Analyze(qvp::ui::Controls& aControls) {
  QV_ASSERT(mBuffer != 0);
  if (mBuffer == nullptr) return;
  std::string lMessage;
  // mReadFlags, when set, wins over the flags given at construction, so the analysis uses those in
  // force at the moment of the click.
  QvAnalyzeWhiteBalance(*mBuffer, mReadFlags ? mReadFlags() : mFlags, mConfirmFrame, mBalance, lMessage);
  // A message ends the analysis here and leaves the results text as it was.
  if (!lMessage.empty()) {
    qvp::ui::MessageBox(nullptr, lMessage);
    return;
  }
  aControls.SetText(IDC_RESULTS, mBalance.mText);
}

// The balance goes into the edits first and is then read back by Apply, so it passes the same
// range checks as typed gains and is rounded as shown. The offsets are taken from the fields, so
// offset text not yet applied is replaced.
void ColorAdjustmentLogic::ApplyResults(qvp::ui::Controls& aControls) {
  mFields.mRedGain = mBalance.mRed;
  mFields.mGreenGain = mBalance.mGreen;
  mFields.mBlueGain = mBalance.mBlue;
  Exchange(aControls, false);
  Apply(aControls);
}

void ColorAdjustmentLogic::OnCommand(qvp::ui::Controls& aControls, int aId) {
  switch (aId) {
    case IDC_APPLY:
      Apply(aControls);
      break;
    case IDC_RESET:
      Reset(aControls);
      break;
    case IDC_ANALYZE:
      Analyze(aControls);
      break;
    case IDC_APPLY_RESULTS:
      ApplyResults(aControls);
      break;
    default:
      break;
  }
}

// The filter and buffer are kept as plain pointers, so both must outlive the page.
ColorAdjustmentDialog::ColorAdjustmentDialog(QvCameraInterface* aCamera, QvRGBFilter* aFilter,
                                             QvImageBuffer* aBuffer, uint32_t aFlags,
                                             std::function<QvResult(qvp::ui::PropertyPage*)> aApply)
    : qvp::ui::PropertyPage("RGB Filter", ColorAdjustmentLogic::GetControlTable()),
      mCamera(aCamera),
      mBuffer(aBuffer),
      mApply(std::move(aApply)),
      mLogic([aFilter] { return aFilter; }, aBuffer, aFlags) {}

bool ColorAdjustmentDialog::OnInitDialog() {
  qvp::ui::PropertyPage::OnInitDialog();
  // Decided once: the page does not follow the grabbing while it is open.
  const bool lGrabbing =
      mBuffer != nullptr && mCamera != nullptr && mCamera->GetGrabber().IsGrabbing(QvChannel(0, QvString()));
  mLogic.InitDialog(GetControls(), lGrabbing);
  return true;
}

bool ColorAdjustmentDialog::OnApply() {
  // A page that has no window has no edits to read; its fields stand as they are and count as
  // applied.
  if (!HasWindow()) return true;
  if (!mLogic.Exchange(GetControls(), true)) return false;
  // The callback runs after the save, so it finds the new values in the logic's fields. The
  // modified mark is cleared only once it has reported success.
  if (mApply && mApply(this) != QV_RESULT_OK) return false;
  SetModified(false);
  return true;
}

void ColorAdjustmentDialog::OnCommand(int aId) {
  if (HasWindow()) mLogic.OnCommand(GetControls(), aId);
}

ColorAdjustmentForm::ColorAdjustmentForm(QWidget* aParent, std::function<QvRGBFilter*()> aFilter,
                                         QvImageBuffer* aBuffer, uint32_t aFlags,
                                         const QvColorAdjustmentFields& aInitial)
    : QDialog(aParent), mLogic(std::move(aFilter), aBuffer, aFlags, true) {
  setWindowTitle("RGB Filter");
  setModal(false);
  auto* lLayout = new QVBoxLayout(this);
  auto* lBody = new QWidget(this);
  lLayout->addWidget(lBody);
  // The callback looks up mControls when a command arrives, so it can be handed over before
  // mControls exists; mControls must be set before the first command.
  qvp::ui::BuildControls(lBody, ColorAdjustmentLogic::GetControlTable(),
                         [this](int aId) { mLogic.OnCommand(*mControls, aId); });
  auto* lButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  lLayout->addWidget(lButtons);
  connect(lButtons, &QDialogButtonBox::accepted, this, &ColorAdjustmentForm::accept);
  connect(lButtons, &QDialogButtonBox::rejected, this, &ColorAdjustmentForm::reject);
  mControls = std::make_unique<qvp::ui::WidgetControls>(lBody);
  mLogic.mFields = aInitial;
  // The form always offers the analysis: its owner opens it over a running stream.
  mLogic.InitDialog(*mControls, true);
}

ColorAdjustmentForm::~ColorAdjustmentForm() = default;

QvColorAdjustmentFields ColorAdjustmentForm::GetValues() {
  mLogic.Exchange(*mControls, false);
  return mLogic.mFields;
}

void ColorAdjustmentForm::accept() {
  // A rejected value keeps the form open, with no command sent.
  if (!mLogic.Exchange(*mControls, true)) return;
  // Sent before the base class closes the form, so the receiver can still ask it for its values.
  // Cancelling sends the same id.
  emit Command(IDC_FORM_CLOSED);
  QDialog::accept();
}

// Leaves the edits unread, so unsaved text is dropped, while values already sent to the filter by
// the Apply button stay there.
void ColorAdjustmentForm::reject() {
  emit Command(IDC_FORM_CLOSED);
  QDialog::reject();
}
