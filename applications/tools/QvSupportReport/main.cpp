// QvSupportReport: writes the support report. With --output the report goes into the file once it is
// complete; without it the report grows in a dialog and may be saved when it is complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "QvProgramOptions.h"
#include "support_report.h"

namespace {

const char kUsage[] =
    "usage: QvSupportReport [--output FILE [--config XML]]\n"
    "  without --output the report grows in a dialog, which saves it when it is complete\n"
    "  --output FILE      write the report straight into FILE\n"
    "  --config XML       the application's configuration file to report on\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 done, 1 when the report could not be written, 2 bad arguments\n";

const qv_program_options::Program kProgram{
    "QvSupportReport",
    kUsage,
    {{"output", true, 0, 1, "a file name"}, {"config", true, 0, 1, "a file name"}}};

}  // namespace

int RunReportDialog(int aArgc, char** aArgv);

int main(int aArgc, char** aArgv) {
  std::string lOutput, lConfig;
  bool lHasOutput = false, lHasConfig = false;
  qv_program_options::Arguments lGiven;
  if (const int lStatus = qv_program_options::Parse(aArgc, aArgv, kProgram, lGiven); lStatus >= 0)
    return lStatus;
  if (!qv_program_options::NoOperands(kProgram.mName, lGiven))
    return qv_program_options::UsageError(kProgram.mName, "it takes options only");
  for (const qv_program_options::Given& lOption : lGiven.mOptions) {
    const bool lIsOutput = lOption.mName == "--output";
    if (lOption.mValue.empty()) return qv_program_options::InvalidValue(kProgram, lOption);
    if (lIsOutput ? lHasOutput : lHasConfig)
      return qv_program_options::UsageError(kProgram.mName, lOption.mName + " is given twice");
    (lIsOutput ? lHasOutput : lHasConfig) = true;
    (lIsOutput ? lOutput : lConfig) = lOption.mValue;
  }
  if (!lHasOutput) {
    if (lHasConfig) return qv_program_options::UsageError(kProgram.mName, "--config goes with --output");
    return RunReportDialog(aArgc, aArgv);
  }
  // A path that cannot take the report is told at once, before the report is gathered; the file itself
  // is replaced only once the report is whole, so that an older report survives a failure or a kill.
  if (const int lError = qvreport::ReportPathError(lOutput); lError != 0) {
    fprintf(stderr, "QvSupportReport: %s\n", qv_program_options::CannotWrite(lOutput, lError).c_str());
    return 1;
  }
  qvreport::ReportText lText;
  qvreport::WriteReport(qvreport::ReportOptions::FromEnvironment(lConfig), lText);
  if (!qvreport::SaveReport(lOutput, lText.Copy())) {
    fprintf(stderr, "QvSupportReport: %s\n", qv_program_options::CannotWrite(lOutput, errno).c_str());
    return 1;
  }
  return 0;
}
