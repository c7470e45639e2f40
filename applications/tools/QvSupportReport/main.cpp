// QvSupportReport: writes the support report. With --output the report goes straight into the file;
// without it the report grows in a dialog and may be saved when it is complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support_report.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: QvSupportReport [--output FILE [--config XML]]\n");
  return 2;
}

}  // namespace

int RunReportDialog(int aArgc, char** aArgv);

int main(int aArgc, char** aArgv) {
  std::string lOutput, lConfig;
  bool lHasOutput = false, lHasConfig = false;
  for (int lIndex = 1; lIndex < aArgc; ++lIndex) {
    const char* lArgument = aArgv[lIndex];
    if ((strcmp(lArgument, "--output") == 0 || strcmp(lArgument, "--config") == 0) && lIndex + 1 < aArgc &&
        aArgv[lIndex + 1][0] != '\0') {
      bool lIsOutput = strcmp(lArgument, "--output") == 0;
      if (lIsOutput ? lHasOutput : lHasConfig) return Usage();
      (lIsOutput ? lHasOutput : lHasConfig) = true;
      (lIsOutput ? lOutput : lConfig) = aArgv[++lIndex];
    } else {
      return Usage();
    }
  }
  if (!lHasOutput) {
    if (lHasConfig) return Usage();
    return RunReportDialog(aArgc, aArgv);
  }
  // The file is made before the report is gathered, so that a wrong path is told at once.
  FILE* lFile = fopen(lOutput.c_str(), "wb");
  if (lFile == nullptr) {
    fprintf(stderr, "QvSupportReport: cannot write %s: %s\n", lOutput.c_str(), strerror(errno));
    return 1;
  }
  qvreport::ReportText lText;
  qvreport::WriteReport(qvreport::ReportOptions::FromEnvironment(lConfig), lText);
  const std::string lReport = lText.Copy();
  bool lWritten = fwrite(lReport.data(), 1, lReport.size(), lFile) == lReport.size();
  if (fclose(lFile) != 0 || !lWritten) {
    fprintf(stderr, "QvSupportReport: cannot write %s\n", lOutput.c_str());
    return 1;
  }
  return 0;
}
