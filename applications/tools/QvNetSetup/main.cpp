// QvNetSetup: installs, updates and removes the kit's driver engines and binds them to the adapters.
// --list prints what the scans find.
#include <cstdio>
#include <cstring>
#include <string>

#include "setup_app.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: QvNetSetup --list\n");
  return 2;
}

}  // namespace

int main(int aArgc, char** aArgv) {
  if (aArgc != 2 || strcmp(aArgv[1], "--list") != 0) return Usage();
  qvsetup::SetupApp lApp;
  const std::string lNotice = lApp.ReadOnlyNotice();
  if (!lNotice.empty()) fprintf(stderr, "%s\n", lNotice.c_str());
  if (lApp.Rescan() != QV_RESULT_OK) {
    fprintf(stderr, "Could not enumerate hardware!\n");
    return 1;
  }
  fputs(lApp.ListText().c_str(), stdout);
  return 0;
}
