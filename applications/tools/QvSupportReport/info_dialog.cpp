/*
 * Runs the report as a dialog program: asks for an optional configuration file, lets a thread
 * write the report into a shared text, and offers to save it once the box is closed. A timer on
 * the dialog's side copies that text into the box at each tick until the text is marked done. The
 * text is the only state shared with the thread, so it has to outlive the thread, and the thread
 * is stopped before the dialog goes.
 */
#include "info_dialog.h"

#include <QPlainTextEdit>

#include <array>

#include "qvp/ui/application.h"
#include "qvp/ui/controls.h"
#include "qvp/ui/message_box.h"
#include "qvp/ui/shell.h"

namespace qvreport {

namespace {

using qvp::ui::ControlKind;
using qvp::ui::ControlSpec;

// The box over the whole dialog, OK centred below it.
const std::array<ControlSpec, 2> kDialog102 = {{
    {.mId = IDC_REPORT, .mKind = ControlKind::kMultiLineEdit, .mRow = 0, .mColumn = 0, .mColumnSpan = 3},
    {.mId = qvp::ui::IDOK, .mKind = ControlKind::kDefaultButton, .mText = "OK", .mRow = 1, .mColumn = 1},
}};

}  // namespace

InfoDialog::InfoDialog(ReportOptions aOptions)
    : Dialog(kDialog102, "QvSupportReport"), mOptions(std::move(aOptions)) {}

InfoDialog::~InfoDialog() { StopReportThread(); }

// May be called again at any time: with no thread left it does nothing.
void InfoDialog::StopReportThread() {
  if (mThread == nullptr) return;
  mThread->StopThread();
  mThread.reset();
}

bool InfoDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  if (auto* lEdit = qobject_cast<QPlainTextEdit*>(qvp::ui::FindControl(GetWidget(), IDC_REPORT))) {
    lEdit->setReadOnly(true);
    lEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    lEdit->setMinimumSize(640, 420);
  }
  // Box and button stay disabled until OnTimer sees the finished report.
  GetControls().Enable(IDC_REPORT, false);
  GetControls().Enable(qvp::ui::IDOK, false);

  if (qvp::ui::MessageBox(GetWidget(), "Add XML configuration file?", "QvSupportReport",
                          qvp::ui::BoxButtons::kYesNo, qvp::ui::BoxIcon::kQuestion) == qvp::ui::IDYES) {
    qvp::ui::FileDialogRequest lRequest;
    lRequest.mOpen = true;
    lRequest.mDefaultExtension = "xml";
    lRequest.mNameFilters = {"Configuration Files (*.xml)", "All files (*)"};
    std::vector<std::string> lPaths;
    if (qvp::ui::RunFileDialog(GetWidget(), lRequest, lPaths) && !lPaths.empty())
      mOptions.mConfigFile = lPaths.front();
  }
  SetTimer(kRefreshTimer, kRefreshMs);
  // The thread gets its own copy of the options, so the configuration file must be chosen before
  // this line.
  mThread = std::make_unique<ReportThread>(mOptions, mText);
  if (mThread->StartThread() != QV_RESULT_OK) {
    // Without a thread the report is written here, so the box can still be closed.
    mThread.reset();
    // Runs to its end here; the timer set above then shows the text at its first tick.
    WriteReport(mOptions, mText);
  }
  return true;
}

void InfoDialog::OnTimer(uint32_t aId) {
  if (aId != kRefreshTimer) return;
  std::string lReport;
  bool lDone = false;
  {
    // Text and flag are read under one hold of the gate, so a set flag belongs to the complete
    // text just copied.
    QvGateLock lLock(mText.Gate());
    lReport = mText.Copy();
    lDone = mText.IsDone();
  }
  GetControls().SetText(IDC_REPORT, lReport);
  if (!lDone) return;
  KillTimer(kRefreshTimer);
  if (mThread != nullptr) {
    // The done flag is the thread's last act: the wait here is short.
    StopReportThread();
  }
  GetControls().Enable(IDC_REPORT, true);
  GetControls().Enable(qvp::ui::IDOK, true);
  GetControls().SetFocus(qvp::ui::IDOK);
}

int RunInfoApp(ReportOptions aOptions) {
  // The dialog needs a display; the report itself does not.
  if (!qvp::ui::RequireDisplay("QvSupportReport", "write the report without one with --output FILE"))
    return 1;
  if (qvp::ui::EnsureApplication() != qvp::ui::AppStatus::kReady) return 3;
  std::string lReport;
  {
    InfoDialog lDialog(std::move(aOptions));
    // The report is copied out while the dialog, which owns the text, still exists.
    if (lDialog.DoModal() == -1) return 3;
    lReport = lDialog.GetReport();
  }
  qvp::ui::FileDialogRequest lRequest;
  lRequest.mOpen = false;
  lRequest.mDefaultExtension = "txt";
  lRequest.mNameFilters = {"Text Files (*.txt)", "All files (*)"};
  std::vector<std::string> lPaths;
  // Closing the save dialog without a choice counts as success and returns 0.
  if (!qvp::ui::RunFileDialog(nullptr, lRequest, lPaths) || lPaths.empty()) return 0;
  return SaveReport(lPaths.front(), lReport) ? 0 : 1;
}

}  // namespace qvreport

int RunReportDialog(int, char**) {
  return qvreport::RunInfoApp(qvreport::ReportOptions::FromEnvironment({}));
}
