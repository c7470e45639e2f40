// OrvexGigE: the application. The Qt application starts first and outlives the application object.
#include <cstdio>
#include <string>
#include <vector>

#include <qvp/ui/application.h>

#include "QvApp.h"
#include "QvEndOnSignals.h"
#include "QvProgramOptions.h"

namespace {

const char kUsage[] =
    "usage: OrvexGigE [diag] [FILE]\n"
    "  the application: device, acquisition, triggering and configurator pages\n"
    "  diag, --diag       start with the diagnostic page as well (\"/diag\" and \"-diag\" too)\n"
    "  FILE               the configuration file to load at start, and to save to\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when the application ended, 1 when it could not start, 2 for bad arguments\n";

const qv_program_options::Program kProgram{"OrvexGigE", kUsage, {{"diag", false}}};

}  // namespace

int main(int argc, char** argv) {
  // "diag" in every form the application takes is the option --diag.
  std::vector<std::string> lLine(argv, argv + argc);
  for (size_t i = 1; i < lLine.size(); ++i) {
    if (IsDiagParameter(lLine[i])) lLine[i] = "--diag";
  }
  std::vector<char*> lLineArgv;
  for (std::string& lArgument : lLine) lLineArgv.push_back(lArgument.data());
  lLineArgv.push_back(nullptr);
  qv_program_options::Arguments lGiven;
  if (const int lStatus = qv_program_options::Parse(argc, lLineArgv.data(), kProgram, lGiven); lStatus >= 0)
    return lStatus;
  if (lGiven.mOperands.size() > 1)
    return qv_program_options::UsageError(kProgram.mName, "give one configuration FILE at most");
  std::vector<std::string> lParams = lGiven.mOperands;
  if (lGiven.Has("--diag")) lParams.push_back("diag");

  if (!qvp::ui::RequireDisplay(kProgram.mName)) return 1;
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    fprintf(stderr, "OrvexGigE: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }
  QvApp lApp;
  // Ctrl-C in the terminal, SIGTERM or a closed terminal: ended as Exit ends it.
  QvEndOnSignals lSignals(lApp.m_MainSheet);
  lApp.SetCommandLine(lParams);
  lApp.InitInstance();
  return lSignals.Status(0);
}
