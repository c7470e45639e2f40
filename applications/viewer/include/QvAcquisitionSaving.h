// The acquisition page's frame saving: the format choice, "Properties...", "Save" and "Cancel" (and
// the acquisition's "Stop") handed to the save command, and the page's side of a running save: its
// controls, the progress bar and the colour filter.
#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QvFrameSaving.h"
#include "QvVideoCompressor.h"

class QProgressBar;
class QvAcquisitionPage;
class QvApp;

class QvAcquisitionSaving : public QvSaveView {
 public:
  // Takes the page's save hooks; the page owns the object.
  QvAcquisitionSaving(QvApp& aApp, QvAcquisitionPage& aPage);
  virtual ~QvAcquisitionSaving();

  // The page's save commands by identifier: a format button, "Properties...", "Save", "Cancel".
  void OnCommand(int aId);
  void OnFormatChoice();
  void OnProperties();
  void OnSave();
  void OnCancel();

  const QvSaveCommand& GetCommand() const { return mCommand; }
  QvVideoCompressor* GetVideoCompressor() const { return mVideoCompressor.get(); }
  // The result of the last "Save" (0 when it saved as asked or until cancelled).
  QvResult GetLastResult() const { return mLastResult; }

  // Runs on the saving thread after each file is complete.
  std::function<void(const std::string&)> mFileWritten;

  void PostProgress(uint32_t aFramesWritten) override;
  void FileWritten(const std::string& aPath) override;
  const QvRGBFilter* UpdateRGBFilter() override;
  void BeginSaving(uint32_t aRange, bool aShowProgress) override;
  void EndSaving() override;
  void UpdateControls() override;
  QWidget* GetBoxParent() override;

 private:
  void ShowSaveControls(bool aIdle);

  QvApp& mApp;
  QvAcquisitionPage& mPage;
  QvSaveCommand mCommand;
  std::unique_ptr<QvVideoCompressor> mVideoCompressor;
  // Read by the saving thread; set before it starts.
  QPointer<QProgressBar> mProgress;
  bool mDisplayNormal = true;
  QvResult mLastResult = QV_RESULT_OK;
};
