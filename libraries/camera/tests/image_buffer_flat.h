/* The C half of the flat image buffer tests: checks written in C, run by test_image_buffer_flat.cpp. */
#pragma once

#include "QvImageBuffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The checks that failed, one line each. */
typedef struct ImageBufferFlatReport {
  int mFailures;
  char mText[4096];
} ImageBufferFlatReport;

void ImageBufferFlat_NullHandles(ImageBufferFlatReport* aReport, const char* aFolder);
void ImageBufferFlat_Shape(ImageBufferFlatReport* aReport);
void ImageBufferFlat_Files(ImageBufferFlatReport* aReport, const char* aFolder);

#ifdef __cplusplus
}
#endif
