/* The C half of the flat camera-library tests: a C client of the grabber, extension, camera and
   registry functions, run by test_camera_flat.cpp. */
#pragma once

#include "QvCameraInterface.h"
#include "QvCameraRegistry.h"
#include "QvGrabber.h"
#include "QvGrabberExtension.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The checks that failed, one line each. */
typedef struct CameraFlatReport {
  int mFailures;
  char mText[4096];
} CameraFlatReport;

/* Every function with a null handle, as a table of what it gives. */
void CameraFlat_NullHandles(CameraFlatReport* aReport);
/* A session with the simulated Camera Link device at aAddress (images of 64 x 32 bytes): connect,
   create the standard camera, shape a buffer, grab a frame and save it as aBitmap. */
void CameraFlat_Session(CameraFlatReport* aReport, const char* aAddress, const char* aBitmap);
/* The registry walked from C: every match of an identifier, and the copying rule of the names. The
   selection dialog is left to test_camera_flat.cpp, which scripts it: the real one opens wherever a
   display is at hand and waits for a user. */
void CameraFlat_Registry(CameraFlatReport* aReport);

#ifdef __cplusplus
}
#endif
