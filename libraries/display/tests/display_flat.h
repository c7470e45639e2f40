/* The C half of the flat display tests: checks written in C, run by display_flat_test.cpp. */
#pragma once

#include "QvDisplayEx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The checks that failed, one line each. */
typedef struct DisplayFlatReport {
  int mFailures;
  char mText[4096];
} DisplayFlatReport;

/* Opens a display, shows a raw image, fits it, reads the ratio, closes and destroys it. */
void DisplayFlat_ShowAndFit(DisplayFlatReport* aReport);
/* Every function with a null handle. */
void DisplayFlat_NullHandles(DisplayFlatReport* aReport);

#ifdef __cplusplus
}
#endif
