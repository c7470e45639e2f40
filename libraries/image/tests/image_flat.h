/* The C half of the flat image library tests: checks written in C, run by test_image_flat.cpp. */
#pragma once

#include "QvImgFlat.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The checks that failed, one line each. */
typedef struct ImageFlatReport {
  int mFailures;
  char mText[4096];
} ImageFlatReport;

/* Registered by the C++ side before the types test: 0x10790 "Flat Gray" (12 bits, 2 bytes), 0x110793
   (normalized, 12 bits, 2 bytes), 0x210792 and 0x10792 (8 bits, 1 byte). */
enum {
  FLAT_GRAY = 0x10790,
  FLAT_NORMALIZED = 0x110793,
  FLAT_INTERLACED = 0x210792,
  FLAT_PROGRESSIVE = 0x10792
};

void ImageFlat_NullHandles(ImageFlatReport* aReport);
void ImageFlat_Filter(ImageFlatReport* aReport);
void ImageFlat_Types(ImageFlatReport* aReport);
void ImageFlat_Converters(ImageFlatReport* aReport);

#ifdef __cplusplus
}
#endif
