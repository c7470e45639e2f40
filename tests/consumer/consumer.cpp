// A C++ program of a kit user, built against the installed kit: a device object of the kit's classes,
// and the binaries folder the kit finds for itself (from its own location, without ORVEXGIGE_ROOT).
#include <cstdio>

#include "QvDevice.h"
#include "QvLocation.h"

int main() {
  QvDevice lDevice;
  if (lDevice.IsConnected()) {
    std::fputs("qv-consumer-cpp: a new device is connected\n", stderr);
    return 1;
  }
  char lFolder[4096];
  if (OstrelBinariesLocation(lFolder, sizeof(lFolder)) != QV_RESULT_OK) {
    std::fputs("qv-consumer-cpp: the binaries folder is unknown\n", stderr);
    return 1;
  }
  std::printf("qv-consumer-cpp: binaries %s\n", lFolder);
  return 0;
}
