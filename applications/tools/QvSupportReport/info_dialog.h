// The report's dialog: a read-only box that shows the report while the report thread writes it, and
// the program around it, which offers to save the report when the box is closed.
#pragma once

#include <memory>
#include <string>

#include "qvp/ui/dialog.h"
#include "support_report.h"

namespace qvreport {

inline constexpr int IDC_REPORT = 1000;
inline constexpr uint32_t kRefreshTimer = 1;
inline constexpr uint32_t kRefreshMs = 200;

class InfoDialog : public qvp::ui::Dialog {
 public:
  // aOptions: the report's settings; the configuration file is the one the user picks here.
  explicit InfoDialog(ReportOptions aOptions);
  ~InfoDialog() override;

  bool OnInitDialog() override;
  void OnTimer(uint32_t aId) override;

  // The report as the box has it when the dialog closes.
  std::string GetReport() const { return mText.Copy(); }
  const std::string& GetConfigFile() const { return mOptions.mConfigFile; }
  // The report's result once it is complete.
  QvResult GetResult() const { return mText.GetResult(); }

 private:
  void StopReportThread();
  ReportOptions mOptions;
  ReportText mText;
  std::unique_ptr<ReportThread> mThread;
};

// The program with its dialog: the question, the box, then the save dialog. 0, or 1 when the chosen
// file cannot be written, 3 when no window can be shown.
int RunInfoApp(ReportOptions aOptions);

}  // namespace qvreport
