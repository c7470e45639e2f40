// The acquisition page's save controls, wired to the save command and the movie selection.
#include "QvAcquisitionSaving.h"

#include <QMetaObject>
#include <QProgressBar>

#include <qvp/ui/controls.h>

#include "QvAcquisitionPage.h"
#include "QvApp.h"
#include "QvMovieSelectionDialog.h"

namespace {
using P = QvAcquisitionPage;
constexpr int kFormatButtons[] = {P::IDC_TIFF, P::IDC_RAW, P::IDC_BITMAP, P::IDC_MOVIE};
}  // namespace

// The page's three hooks capture this object by raw pointer. The page must outlive it, because the
// destructor reaches back into the page to clear them.
QvAcquisitionSaving::QvAcquisitionSaving(QvApp& aApp, QvAcquisitionPage& aPage) : mApp(aApp), mPage(aPage) {
  mPage.mSaveCommand = [this](int aId) { OnCommand(aId); };
  mPage.mIsSaving = [this] { return mCommand.IsSaving(); };
  mPage.mStopSaving = [this] { OnCancel(); };
}

// Leaving the hooks set would let a later click on the page call into a destroyed object.
QvAcquisitionSaving::~QvAcquisitionSaving() {
  mPage.mSaveCommand = nullptr;
  mPage.mIsSaving = nullptr;
  mPage.mStopSaving = nullptr;
}

void QvAcquisitionSaving::OnCommand(int aId) {
  switch (aId) {
    case P::IDC_TIFF:
    case P::IDC_RAW:
    case P::IDC_BITMAP:
    case P::IDC_MOVIE:
      OnFormatChoice();
      return;
    case P::IDC_PROPERTIES:
      OnProperties();
      return;
    case P::IDC_SAVE:
      OnSave();
      return;
    case P::IDC_CANCEL_SAVE:
      OnCancel();
      return;
    default:
      return;
  }
}

// UpdateData(true) runs first so that the tests below see the format just clicked. If it fails,
// neither the selection dialog nor the Properties button is touched.
void QvAcquisitionSaving::OnFormatChoice() {
  if (!mPage.UpdateData(true)) return;
  // The first choice of a movie asks for its file and codec; cancelling keeps the choice, and "Save"
  // then asks for them.
  if (mPage.mSaveFormat == SAVE_MOVIE && !mVideoCompressor) OnProperties();
  mPage.GetControls().Enable(P::IDC_PROPERTIES, mPage.mSaveFormat == SAVE_MOVIE);
}

// Reached from the Properties button and from the first movie choice. A dismissed dialog returns
// before the page changes; an accepted one makes movie the format and pushes that to the controls.
void QvAcquisitionSaving::OnProperties() {
  if (!QvRunMovieSelection(mVideoCompressor, nullptr, &mApp.GetFileDialogs())) return;
  mPage.mSaveFormat = SAVE_MOVIE;
  mPage.UpdateData(false);
  mPage.GetControls().Enable(P::IDC_PROPERTIES, true);
}

void QvAcquisitionSaving::OnSave() {
  if (mCommand.IsSaving()) return;
  const QvChannel lChannel = mPage.GetCurrentChannel();
  if (!mPage.UpdateData(true)) return;
  QvDisplayEx& lDisplay = mApp.m_Display;
  // The channel's ID doubles as its sub-display index. Channel 2 on a display with two
  // sub-displays fails 2 < 2, so the job gets no display.
  const uint16_t lSub = uint16_t(lChannel.GetID());
  QvSaveJob lJob;
  lJob.mBuffer = &mApp.GetImageBuffer(lChannel);
  lJob.mGrabber = mApp.m_pGrabber;
  // Only an open display with the channel's sub-display can be stopped and restarted.
  lJob.mDisplay = lDisplay.IsOpened() && lSub < lDisplay.GetSubDisplayCount() ? &lDisplay : nullptr;
  lJob.mChannel = lChannel;
  lJob.mConversionFlags = mApp.GetDisplayFlags();
  lJob.mSaveFormat = mPage.mSaveFormat;
  lJob.mOutputFolder = mPage.mOutputFolder;
  lJob.mFramesToSave = mPage.mFramesToSave;
  lJob.mInfinite = mPage.mInfinite;
  // The job only borrows the compressor. This object keeps it, so it must not be replaced while a
  // job uses it.
  lJob.mVideoCompressor = mVideoCompressor.get();
  lJob.mView = this;
  // The flags and the filter are fetched through calls instead of being fixed here, so a setting
  // changed during the save shows up at the next call.
  lJob.mDisplayFlags = [this] { return mApp.GetDisplayFlags(); };
  lJob.mDisplayFilter = [this] { return mPage.GetRGBFilter(); };
  mLastResult = mCommand.Run(lJob);
}

void QvAcquisitionSaving::OnCancel() { mCommand.Cancel(); }

// The queued call moves setValue to the event loop of the bar's own thread, whichever thread
// reports the progress, and the caller does not wait for it.
void QvAcquisitionSaving::PostProgress(uint32_t aFramesWritten) {
  QProgressBar* lBar = mProgress.data();
  if (lBar == nullptr) return;
  // The bar is the call's context: a bar that is gone drops it.
  QMetaObject::invokeMethod(
      lBar, [lBar, aFramesWritten] { lBar->setValue(int(aFramesWritten)); }, Qt::QueuedConnection);
}

void QvAcquisitionSaving::FileWritten(const std::string& aPath) {
  if (mFileWritten) mFileWritten(aPath);
}

const QvRGBFilter* QvAcquisitionSaving::UpdateRGBFilter() { return mPage.GetRGBFilter(); }

// The cancel button is the inverse of the rest: with aIdle false it appears while the formats,
// Properties and folder controls vanish. The Save button is only disabled and stays in its place.
void QvAcquisitionSaving::ShowSaveControls(bool aIdle) {
  qvp::ui::Controls& lControls = mPage.GetControls();
  lControls.Show(P::IDC_CANCEL_SAVE, !aIdle);
  lControls.Enable(P::IDC_CANCEL_SAVE, !aIdle);
  for (int lId : kFormatButtons) lControls.Show(lId, aIdle);
  lControls.Show(P::IDC_PROPERTIES, aIdle);
  lControls.Enable(P::IDC_SAVE, aIdle);
  for (int lId : {P::IDC_OUTPUT_FOLDER, P::IDC_FOLDER}) {
    lControls.Show(lId, aIdle);
    lControls.Enable(lId, aIdle);
  }
}

void QvAcquisitionSaving::BeginSaving(uint32_t aRange, bool aShowProgress) {
  // The save passed its checks: its folder is there and is the one to offer next time.
  if (mPage.mSaveFormat != SAVE_MOVIE) mPage.mUsedFolder = mPage.mOutputFolder;
  if (!mPage.HasWindow()) return;
  // The cast gives null when the control is missing or is no progress bar; the save then goes on
  // without showing progress.
  mProgress = qobject_cast<QProgressBar*>(qvp::ui::FindControl(mPage.GetWidget(), P::IDC_PROGRESS));
  if (mProgress) {
    // Qt takes a range of 0 to 0 as a busy indicator, so an aRange of 0 shows activity without a
    // percentage.
    mProgress->setRange(0, int(aRange));
    mProgress->setValue(0);
    mProgress->setVisible(aShowProgress);
  }
  ShowSaveControls(false);
  // A start during the save shows no images.
  mDisplayNormal = mPage.mDisplayNormal;
  mPage.mDisplayNormal = false;
}

void QvAcquisitionSaving::EndSaving() {
  mPage.mDisplayNormal = mDisplayNormal;
  if (!mPage.HasWindow()) return;
  if (mProgress) mProgress->hide();
  ShowSaveControls(true);
}

void QvAcquisitionSaving::UpdateControls() { mPage.UpdateControls(mPage.IsCurrentChannelGrabbing()); }

// Null when the page has no window, so callers must accept a missing parent.
QWidget* QvAcquisitionSaving::GetBoxParent() { return mPage.HasWindow() ? mPage.GetWidget() : nullptr; }
