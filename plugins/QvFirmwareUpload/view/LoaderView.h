// The loader view's behaviour without a window of its own: the controls of its dialog reached through
// the layer's Controls (widgets, or a headless store in tests), the worker thread that runs the
// upload, the log of the camera's output and the progress texts. The worker's reports come back as
// queued calls on the thread that made the view, and are dropped once the worker is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <qvp/com/interfaces.h>
#include <qvp/ui/controls.h>
#include <qvp/ui/message_box.h>

#include "FirmwareUpload.h"
#include "LoaderViewText.h"
#include "TerminalHost.h"

class QObject;
class QWidget;

namespace firmware {

enum LoaderControl : int {
  kIdSoftware = 202,
  kIdBootLoader = 203,
  kIdTypeGroup = 205,
  kIdSeparator = 206,
  kIdLookupTable2 = 207,
  kIdLookupTable1 = 208,
  kIdDefectMap = 209,
  kIdFlatField = 210,
  kIdFirmware = 211,
  kIdLoad = 212,
  kIdPath = 213,
  kIdBrowse = 214,
  kIdProgress = 215,
  kIdCancel = 216,
  kIdBytes = 217,
  kIdElapsed = 218,
  kIdRemaining = 219,
  kIdThroughput = 220,
  kIdLog = 221,
  kIdPathLabel = 225,
  kIdElapsedCaption = 226,
  kIdRemainingCaption = 227,
  kIdThroughputCaption = 228,
};

// The dialog's controls.
std::span<const qvp::ui::ControlSpec> LoaderControls();

// Per kind: its radio button, the browse filter and default extension, the confirmation (0: none).
struct UploadKindRow {
  UploadType mKind;
  int mButton;
  const char* mFilterName;
  const char* mFilterPattern;
  const char* mDefaultExtension;
  const char* mConfirmation;
};
std::span<const UploadKindRow> UploadKinds();

extern const char kViewCaption[];
extern const char kSelectTypeText[];
extern const char kNoExclusiveAccessText[];
extern const char kTransferAbortedText[];
extern const char kProgrammingFailedText[];

// The edit commands of the host's menu.
constexpr uint32_t kCommandCopy = 0xE122, kCommandCut = 0xE123, kCommandPaste = 0xE125, kCommandUndo = 0xE12B;

// What GetCommandState needs to know of the focused control.
struct EditState {
  bool mIsEdit = false;
  bool mHasSelection = false;
  bool mReadOnly = false;
  bool mEnabled = true;
  bool mCanUndo = false;
};
// The flag of a command for the focused control: aCurrent unchanged when it is no edit control,
// otherwise 1 when the command cannot apply and 0 when it can.
uint32_t EditCommandState(uint32_t aCommand, const EditState& aEdit, uint32_t aCurrent);

class LoaderViewLogic final : public UploadWindow {
 public:
  // aParent: the window that owns the message boxes and the file dialog (null headless).
  LoaderViewLogic(qvp::ui::Controls& aControls, QWidget* aParent = nullptr);
  ~LoaderViewLogic();  // the dialog's end: the worker thread ends first
  LoaderViewLogic(const LoaderViewLogic&) = delete;
  LoaderViewLogic& operator=(const LoaderViewLogic&) = delete;

  bool WorkerStarted() const { return mWorker && mWorker->Started(); }
  UploadState State() { return mWorker ? mWorker->State() : kStateClosing; }
  UploadType Kind() const { return mKind; }
  uint32_t FirmwareFailures() const { return mWorker ? mWorker->FirmwareFailures() : 0; }

  void Attach(terminal::ITerminalConnection* aConnection);
  void Stop();
  // The connection's bytes; shown only while an upload runs. aReplace: the new text replaces the log.
  void OnData(const uint8_t* aBytes, size_t aCount, bool aReplace);

  // A click on a button or radio button of the dialog.
  void OnCommand(int aId);
  // The path box's text changed.
  void OnPathChanged();
  void Browse();
  void Load();
  void Cancel();
  // A report of the worker, as the queued call delivers it.
  void OnReport(uint32_t aCode, uint32_t aValue);

  // The progress bar's range (0..max) and position; told to the window on every change.
  uint32_t ProgressMax() const { return mProgressMax; }
  uint32_t ProgressPosition() const { return mProgressPosition; }
  std::function<void()> mOnProgress;
  // Told after the log's text changed (the window scrolls its caret into view).
  std::function<void()> mOnLog;

  // UploadWindow, called on the worker thread: each becomes a queued call.
  void PostReport(uint32_t aCode, uint32_t aValue) override;
  void DisableCancel() override;
  void ShowError(const std::string& aText) override;

 private:
  void Post(std::function<void()> aCall);
  void ResetControls();
  void ResetAfterUpload();
  void EnableChoice(bool aEnabled);
  void SetProgress(uint32_t aMax, uint32_t aPosition);
  void ShowProgressTexts();
  int Message(const std::string& aText, qvp::ui::BoxButtons aButtons, qvp::ui::BoxIcon aIcon);
  const UploadKindRow* KindRow() const;

  qvp::ui::Controls& mControls;
  QWidget* mParent;
  QObject* mReceiver;  // queued calls go through it; deleting it drops those still pending
  qvp::com::ComPtr<terminal::ITerminalConnection> mConnection;
  UploadType mKind = kNoUploadType;
  std::string mPath;
  UploadProgress mProgress;
  uint32_t mProgressMax = 0, mProgressPosition = 0;
  std::unique_ptr<UploadWorker> mWorker;
  std::unique_ptr<TerminalLog> mLog;
};

}  // namespace firmware
