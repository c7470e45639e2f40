/* The C half of the flat repository tests: checks written in C, run by test_parameter_flat.cpp. */
#pragma once

#include "QvParameterRepository.h"
#include "QvPersistentRepository.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The checks that failed, one line each. */
typedef struct FlatReport {
  int mFailures;
  char mText[4096];
} FlatReport;

/* Made by the C++ side, as a flat client gets it from a library: "Text" (string "abcde", id 1), "Count"
   (integer 0 to 100, 5, id 2, "Number of frames"), "Ratio" (double 0 to 1, 0.5, id 3), "Mode"
   (enumeration "Off", "On", id 4), "Locked" (read-only integer 9, id 5), in this order. */
void* FlatFixture(void);
/* The same parameters in a persistent repository. */
void* PersistentFlatFixture(void);

void FlatTest_NullHandles(FlatReport* aReport);
void FlatTest_OwnRepository(FlatReport* aReport);
void FlatTest_Queries(FlatReport* aReport, void* aHandle);
void FlatTest_Values(FlatReport* aReport, void* aHandle);
void FlatTest_TextBuffers(FlatReport* aReport, void* aHandle);
void FlatTest_Callbacks(FlatReport* aReport, void* aHandle);
void FlatTest_Copy(FlatReport* aReport, void* aTarget, void* aSource);
void FlatTest_PersistentNullHandles(FlatReport* aReport);
/* aDocument: a QvXMLDocument handle with a tree, the cursor on its root. */
void FlatTest_Persistent(FlatReport* aReport, void* aHandle, void* aDocument);

#ifdef __cplusplus
}
#endif
