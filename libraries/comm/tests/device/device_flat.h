/* The C half of the flat device tests: a C client of the device's flat functions, run by
   test_device_flat.cpp. */
#pragma once

#include "QvDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The checks that failed, one line each. */
typedef struct DeviceFlatReport {
  int mFailures;
  char mText[4096];
} DeviceFlatReport;

/* Every function with a null handle, as a table of what it gives. */
void DeviceFlatTest_NullHandles(DeviceFlatReport* aReport);
/* A whole session with the simulated device at aAddress ("127.21.0.x"): one channel of 64 x 32 frames of
   one byte a pixel, two serial ports. aDocument: a QvXMLDocument handle with a root, the cursor on it. */
void DeviceFlatTest_Session(DeviceFlatReport* aReport, const char* aAddress, void* aDocument);

#ifdef __cplusplus
}
#endif
