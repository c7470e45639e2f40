// The loader view's behaviour: choosing a kind and a file, Load with its confirmations, the worker's
// reports, the log and the progress texts, the edit commands' states.
#include "LoaderView.h"

#include <sys/stat.h>

#include <QMetaObject>
#include <QObject>

#include <qvp/clock.h>
#include <qvp/ui/message_box.h>
#include <qvp/ui/shell.h>

namespace firmware {

using qvp::ui::BoxButtons;
using qvp::ui::BoxIcon;
using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

// A const at namespace scope is local to its file by default; the extern declarations in
// LoaderView.h are what let other files link to these five texts.
const char kViewCaption[] = "QvFirmwareUpload";
const char kSelectTypeText[] = "Select type of uploaded file!";
const char kNoExclusiveAccessText[] =
    "Can't acquire exclusive access to the connection.\nPlease make sure the connection is not used "
    "exclusively by one of plug-ins.";
const char kTransferAbortedText[] = "File transfer aborted!";
const char kProgrammingFailedText[] =
    "The firmware could not be programmed after 4 attempts. The camera stays in its boot loader; upload "
    "the firmware again.";

namespace {

const char kFlatFieldWarning[] =
    "Warning - you are about to update the Flat Field Correction coefficients. Are you sure you want to "
    "overwrite this?";
const char kLookupTable2Warning[] =
    "Warning - in an KVR-HT26, KVR-HT26W, KVR-HT39, or KVR-HT54 camera the LUT #2 space is used to store "
    "the Flat Field Correction coefficients. Are you sure you want to overwrite this?";
const char kFirmwareWarning[] =
    "You are about to update the camera firmware. To help ensure FLASH memory integrity, the OrvexTerminal "
    "cannot be cancelled once programming starts. Program FLASH now?";

// Each row ties a kind to its radio button, so the click handler, the browse filter and the
// confirmation all follow from this one table. A null last column makes Load skip the question.
// Kinds and buttons must stay unique, since the lookups stop at the first match.
const UploadKindRow kKinds[] = {
    {kUploadSoftware, kIdSoftware, "SREC Files", "*.srec", "srec", nullptr},
    {kUploadBootLoader, kIdBootLoader, "SREC Files", "*.srec", "srec", nullptr},
    {kUploadLookupTable2, kIdLookupTable2, "LUT Files", "*.lut", "lut", kLookupTable2Warning},
    {kUploadLookupTable1, kIdLookupTable1, "LUT Files", "*.lut", "lut", nullptr},
    {kUploadFirmwareArchive, kIdFirmware, "ZIP Files", "*.zip", "zip", kFirmwareWarning},
    {kUploadDefectMap, kIdDefectMap, "Defect Files", "*.dpm", "dpm", nullptr},
    {kUploadFlatField, kIdFlatField, "Flat Field Files", "*.ffc", "ffc", kFlatFieldWarning},
};

// Every button named in kKinds needs an entry here, because the view checks and enables those ids
// without testing that they exist.
const ControlSpec kControls[] = {
    {kIdTypeGroup, ControlKind::kGroup, "File &Type", 0, 0, 1, 4},
    {kIdSoftware, ControlKind::kRadio, "Camera &Software", 0, 0, 1, 1, kIdTypeGroup},
    {kIdBootLoader, ControlKind::kRadio, "Camera &Boot Loader", 0, 1, 1, 1, kIdTypeGroup},
    {kIdFirmware, ControlKind::kRadio, "Camera &Firmware", 0, 2, 1, 1, kIdTypeGroup},
    {kIdLookupTable2, ControlKind::kRadio, "Lookup Table (2)", 1, 0, 1, 1, kIdTypeGroup},
    {kIdLookupTable1, ControlKind::kRadio, "Lookup Table (1)", 1, 1, 1, 1, kIdTypeGroup},
    {kIdDefectMap, ControlKind::kRadio, "Defect Correction", 1, 2, 1, 1, kIdTypeGroup},
    {kIdFlatField, ControlKind::kRadio, "Flat Field Correction", 1, 3, 1, 1, kIdTypeGroup},
    {kIdPathLabel, ControlKind::kLabel, "File &Path:", 1, 0},
    {kIdPath, ControlKind::kEdit, "", 1, 1, 1, 2},
    {kIdBrowse, ControlKind::kButton, "...", 1, 3},
    {kIdBytes, ControlKind::kLabel, "", 2, 0, 1, 4},
    {kIdProgress, ControlKind::kProgress, "", 3, 0, 1, 4},
    {kIdElapsedCaption, ControlKind::kLabel, "Elapsed", 4, 0},
    {kIdElapsed, ControlKind::kLabel, "", 4, 1},
    {kIdRemainingCaption, ControlKind::kLabel, "Remaining", 5, 0},
    {kIdRemaining, ControlKind::kLabel, "", 5, 1},
    {kIdThroughputCaption, ControlKind::kLabel, "Throughput", 6, 0},
    {kIdThroughput, ControlKind::kLabel, "", 6, 1},
    {kIdLoad, ControlKind::kButton, "Load File...", 7, 1},
    {kIdCancel, ControlKind::kButton, "Cancel", 7, 2},
    {kIdSeparator, ControlKind::kLabel, "", 8, 0, 1, 4},
    {kIdLog, ControlKind::kMultiLineEdit, "", 9, 0, 1, 4},
};

bool PathExists(const std::string& aPath) {
  struct stat lState {};
  return !aPath.empty() && stat(aPath.c_str(), &lState) == 0;
}

}  // namespace

// The span refers to a static array, so callers may keep it; its length comes from the array and
// follows when a row is added.
std::span<const ControlSpec> LoaderControls() { return kControls; }
std::span<const UploadKindRow> UploadKinds() { return kKinds; }

// The result is a "disabled" flag, so 0 means available. For a read-only edit with a selection,
// Copy gives 0 while Cut and Paste give 1; a command not listed gives 1 in an edit control.
uint32_t EditCommandState(uint32_t aCommand, const EditState& aEdit, uint32_t aCurrent) {
  if (!aEdit.mIsEdit) return aCurrent;
  // Copy ignores this on purpose of its case: it changes nothing, so selected text in a locked
  // control can still be copied.
  const bool lLocked = aEdit.mReadOnly || !aEdit.mEnabled;
  switch (aCommand) {
    case kCommandCopy:
      return aEdit.mHasSelection ? 0 : 1;
    case kCommandCut:
      return aEdit.mHasSelection && !lLocked ? 0 : 1;
    case kCommandPaste:
      return lLocked ? 1 : 0;
    case kCommandUndo:
      return aEdit.mCanUndo && !lLocked ? 0 : 1;
    default:
      return 1;
  }
}

// The receiver is created here so that it belongs to the constructing thread, which is where
// queued calls then run. The worker must exist before the log, which is built on the worker's
// markers, and both before ResetControls, which uses the log.
LoaderViewLogic::LoaderViewLogic(qvp::ui::Controls& aControls, QWidget* aParent)
    : mControls(aControls), mParent(aParent), mReceiver(new QObject) {
  mControls.SetMaxLength(kIdPath, 260);
  mWorker = std::make_unique<UploadWorker>(*this);
  mLog = std::make_unique<TerminalLog>(mWorker->Markers());
  ResetControls();
}

LoaderViewLogic::~LoaderViewLogic() {
  // Closing: the worker ends before anything it reports to goes away; reports still queued are dropped
  // with their receiver.
  mWorker.reset();
  // This has to follow the worker's end: until then the worker thread may still call Post, which
  // uses the receiver.
  delete mReceiver;
  mReceiver = nullptr;
}

// Returns at once without waiting for the call to run. Calls posted from one thread run in the
// order they were posted, so a start report is handled before the progress that follows it.
void LoaderViewLogic::Post(std::function<void()> aCall) {
  QMetaObject::invokeMethod(
      mReceiver,
      [this, lCall = std::move(aCall)] {
        // Handlers such as ResetAfterUpload use the worker without a null test, so a call must not
        // run once it is gone.
        if (mWorker) lCall();
      },
      Qt::QueuedConnection);
}

void LoaderViewLogic::PostReport(uint32_t aCode, uint32_t aValue) {
  Post([this, aCode, aValue] { OnReport(aCode, aValue); });
}

void LoaderViewLogic::DisableCancel() {
  Post([this] { mControls.Enable(kIdCancel, false); });
}

void LoaderViewLogic::ShowError(const std::string& aText) {
  // The text is captured by copy because the caller's string may be gone when the queued call
  // runs.
  Post([this, aText] { Message(aText, BoxButtons::kOk, BoxIcon::kError); });
}

int LoaderViewLogic::Message(const std::string& aText, BoxButtons aButtons, BoxIcon aIcon) {
  return qvp::ui::MessageBox(mParent, aText, kViewCaption, aButtons, aIcon);
}

// Gives null while no kind is chosen, as no row carries kNoUploadType; Browse and Load rely on
// that.
const UploadKindRow* LoaderViewLogic::KindRow() const {
  for (const UploadKindRow& lRow : kKinds)
    if (lRow.mKind == mKind) return &lRow;
  return nullptr;
}

void LoaderViewLogic::Attach(terminal::ITerminalConnection* aConnection) {
  mConnection = aConnection;
  if (mWorker) mWorker->SetConnection(aConnection);
  ResetControls();
}

void LoaderViewLogic::Stop() {
  if (mWorker) mWorker->Stop();
  ResetControls();
}

// Goes back to the state with no kind chosen. The path row and Load stay disabled until a radio
// button is clicked.
void LoaderViewLogic::ResetControls() {
  mKind = kNoUploadType;
  for (const UploadKindRow& lRow : kKinds) mControls.SetCheck(lRow.mButton, false);
  mControls.SetText(kIdPath, "");
  for (int lId : {kIdPath, kIdPathLabel, kIdBrowse, kIdLoad, kIdCancel}) mControls.Enable(lId, false);
  mLog->Clear();
  mControls.SetText(kIdLog, "");
}

// Load is left out because it also depends on the path, which OnPathChanged checks.
void LoaderViewLogic::EnableChoice(bool aEnabled) {
  for (int lId : {kIdPath, kIdPathLabel, kIdBrowse}) mControls.Enable(lId, aEnabled);
}

void LoaderViewLogic::OnCommand(int aId) {
  // During an upload only Cancel gets through. State() reports kStateClosing when there is no
  // worker, so commands are ignored then too.
  if (State() != kStateIdle && aId != kIdCancel) return;
  for (const UploadKindRow& lRow : kKinds) {
    if (lRow.mButton != aId) continue;
    mKind = lRow.mKind;
    // The radio buttons are made exclusive by hand: a click on 211 checks it and clears the other
    // six.
    for (const UploadKindRow& lOther : kKinds) mControls.SetCheck(lOther.mButton, lOther.mButton == aId);
    EnableChoice(true);
    // A path picked for the previous kind should not carry over to the new one. The empty path
    // then makes OnPathChanged disable Load.
    mControls.SetText(kIdPath, "");
    OnPathChanged();
    return;
  }
  switch (aId) {
    case kIdBrowse:
      Browse();
      break;
    case kIdLoad:
      Load();
      break;
    case kIdCancel:
      Cancel();
      break;
    default:
      break;
  }
}

void LoaderViewLogic::OnPathChanged() {
  // Without this test, a change of the path text during an upload could enable Load again.
  if (State() != kStateIdle) return;
  mControls.Enable(kIdLoad, PathExists(mControls.GetText(kIdPath)));
}

void LoaderViewLogic::Browse() {
  const UploadKindRow* lRow = KindRow();
  if (State() != kStateIdle || lRow == nullptr) return;
  qvp::ui::FileDialogRequest lRequest;
  lRequest.mOpen = true;
  lRequest.mDefaultExtension = lRow->mDefaultExtension;
  lRequest.mFileName = mControls.GetText(kIdPath);
  // For the software kind this gives "SREC Files (*.srec)", followed by the entry for all files.
  lRequest.mNameFilters = {std::string(lRow->mFilterName) + " (" + lRow->mFilterPattern + ")",
                           "All Files (*.*)"};
  std::vector<std::string> lPaths;
  // A dismissed dialog leaves the current path and the state of Load as they were.
  if (!qvp::ui::RunFileDialog(mParent, lRequest, lPaths) || lPaths.empty()) return;
  mControls.SetText(kIdPath, lPaths.front());
  OnPathChanged();
}

void LoaderViewLogic::Load() {
  if (State() != kStateIdle) return;
  const UploadKindRow* lRow = KindRow();
  if (lRow == nullptr) {
    Message(kSelectTypeText, BoxButtons::kOk, BoxIcon::kError);
    return;
  }
  // Asked before the connection is locked, so any answer but Yes returns with nothing to undo.
  if (lRow->mConfirmation != nullptr &&
      Message(lRow->mConfirmation, BoxButtons::kYesNo, BoxIcon::kWarning) != qvp::ui::IDYES)
    return;
  // A successful lock is held for the whole upload and released in ResetAfterUpload. The null test
  // comes first, so a detached view shows the same message.
  if (!mConnection || qvp::com::FAILED(mConnection->Lock())) {
    Message(kNoExclusiveAccessText, BoxButtons::kOk, BoxIcon::kError);
    return;
  }
  mPath = mControls.GetText(kIdPath);
  // Markers and log are cleared before Begin, so that output of the previous upload does not mix
  // with the new one.
  mWorker->Markers().Clear();
  mLog->Reset();
  for (int lId : {kIdPath, kIdPathLabel, kIdBrowse, kIdLoad}) mControls.Enable(lId, false);
  // A DisableCancel from the worker is queued, so it takes effect after this line even if the
  // worker is quick.
  mControls.Enable(kIdCancel, true);
  for (const UploadKindRow& lKind : kKinds) mControls.Enable(lKind.mButton, false);
  mWorker->Begin(mKind, mPath);
}

// Only passes the request on. The controls and the lock stay as they are until one of the worker's
// closing reports arrives.
void LoaderViewLogic::Cancel() {
  if (mWorker) mWorker->Cancel();
}

void LoaderViewLogic::OnData(const uint8_t* aBytes, size_t aCount, bool aReplace) {
  const UploadState lState = State();
  // Output that arrives after a cancel request is still shown, as the upload has not ended yet.
  if (lState != kStateRunning && lState != kStateCancelRequested) return;
  mLog->Add(aBytes, aCount, aReplace);
  // The whole text is set again rather than appended, since Add may have replaced earlier text.
  mControls.SetText(kIdLog, mLog->Text());
  if (mOnLog) mOnLog();
}

// Both values are stored before the callback, so a window reading them from within it sees a
// matching pair.
void LoaderViewLogic::SetProgress(uint32_t aMax, uint32_t aPosition) {
  mProgressMax = aMax;
  mProgressPosition = aPosition;
  if (mOnProgress) mOnProgress();
}

void LoaderViewLogic::ShowProgressTexts() {
  mControls.SetText(kIdBytes, mProgress.Bytes());
  mControls.SetText(kIdElapsed, mProgress.Elapsed());
  mControls.SetText(kIdRemaining, mProgress.Remaining());
  mControls.SetText(kIdThroughput, mProgress.Throughput());
}

// The meaning of aValue depends on the code: the total for a start, the amount added since the
// last report for progress, and unused for the others.
void LoaderViewLogic::OnReport(uint32_t aCode, uint32_t aValue) {
  switch (aCode) {
    case kReportStart:
      mProgress.Start(aValue, qvp::TickCountMs());
      SetProgress(aValue, 0);
      ShowProgressTexts();
      break;
    case kReportProgress:
      // The position is capped at the total: with a maximum of 1000 and a position of 950, a
      // report of 100 gives 1000.
      SetProgress(mProgressMax, std::min(mProgressMax, mProgressPosition + aValue));
      // The bar moves on every report, the texts only when Advance returns true.
      if (mProgress.Advance(aValue, qvp::TickCountMs())) ShowProgressTexts();
      break;
    case kReportFinished:
      ResetAfterUpload();
      break;
    case kReportAborted:
      // The box is answered before the reset, so the choice controls stay disabled and the
      // connection stays locked while it is open.
      Message(kTransferAbortedText, BoxButtons::kOk, BoxIcon::kError);
      ResetAfterUpload();
      break;
    case kReportFailed:
      Message(kProgrammingFailedText, BoxButtons::kOk, BoxIcon::kError);
      ResetAfterUpload();
      break;
    default:
      break;
  }
}

// Shared by all three endings. The chosen kind, the path box and the displayed log text are left
// alone, so the same file can be loaded again and the last output stays readable.
void LoaderViewLogic::ResetAfterUpload() {
  mLog->Reset();
  mWorker->Markers().Clear();
  EnableChoice(true);
  mControls.Enable(kIdLoad, true);
  for (const UploadKindRow& lKind : kKinds) mControls.Enable(lKind.mButton, true);
  mControls.Enable(kIdCancel, false);
  SetProgress(0, 0);
  for (int lId : {kIdBytes, kIdElapsed, kIdRemaining, kIdThroughput}) mControls.SetText(lId, "");
  mProgress.Reset();
  mPath.clear();
  // Balances the Lock taken in Load; an ending that skipped this would leave the connection
  // locked.
  if (mConnection) mConnection->Unlock();
}

}  // namespace firmware
