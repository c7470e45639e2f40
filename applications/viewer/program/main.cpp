// OrvexGigE: the application. The Qt application starts first and outlives the application object.
#include <cstdio>
#include <string>
#include <vector>

#include <qvp/ui/application.h>

#include "QvApp.h"

int main(int argc, char** argv) {
  const qvp::ui::AppStatus lStatus = qvp::ui::EnsureApplication();
  if (lStatus != qvp::ui::AppStatus::kReady) {
    fprintf(stderr, "OrvexGigE: %s\n", qvp::ui::Describe(lStatus));
    return 1;
  }
  QvApp lApp;
  lApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  lApp.InitInstance();
  return 0;
}
