/* The flat functions of the display used from C, as a C client uses them. */
#include "display_flat.h"

#include <stdio.h>
#include <string.h>

/* Appends one line to the report's text. strlen finds the end of what earlier failures wrote, so
   mText must hold a terminated string before the first call. snprintf gets just the room that is
   left: with 4095 characters used it may write one byte, the terminating zero. A full text
   therefore loses lines while mFailures still counts them. */
static void FlatFail(DisplayFlatReport* aReport, int aLine, const char* aCheck) {
  size_t lUsed = strlen(aReport->mText);
  ++aReport->mFailures;
  snprintf(aReport->mText + lUsed, sizeof(aReport->mText) - lUsed, "display_flat.c:%d: %s\n", aLine, aCheck);
}

/* Expands to a call that names aReport, so it works only in a function with a parameter of that
   name. A failed check is recorded and the function runs on; code that can't continue after a
   failure needs its own return. */
#define CHECK(aCondition) ((aCondition) ? (void)0 : FlatFail(aReport, __LINE__, #aCondition))

void DisplayFlat_ShowAndFit(DisplayFlatReport* aReport) {
  unsigned char lImage[64 * 32];
  double lRatio = 0.0;
  int16_t lX = 0, lY = 0;
  uint16_t lWidth = 0, lHeight = 0;
  size_t i;
  QvDisplayEx* lDisplay = QvDisplayEx_Init();
  CHECK(lDisplay != NULL);
  /* CHECK has only recorded the null, and every call below needs a real display. */
  if (lDisplay == NULL) return;
  /* Each pixel is its column plus its row: byte 131 is column 3 of row 2 and gets 5. The largest
     value is 63 + 31 = 94, so nothing wraps. */
  for (i = 0; i < sizeof(lImage); ++i) lImage[i] = (unsigned char)(i % 64 + i / 64);
  CHECK(QvDisplayEx_Open(lDisplay, NULL, 0, 0, 128, 32, 1, 1, 0) == QV_RESULT_OK);
  CHECK(QvDisplayEx_IsOpened(lDisplay) == 1);
  CHECK(QvDisplayEx_GetSubDisplay(lDisplay, 0, &lX, &lY, &lWidth, &lHeight) == QV_RESULT_OK);
  /* A grid of one cell covers the whole 128x32 area. */
  CHECK(lWidth == 128 && lHeight == 32);
  CHECK(QvDisplayEx_DisplayUser(lDisplay, lImage, sizeof(lImage), 64, 32, GRAYSCALE_8, 0, 0) == QV_RESULT_OK);
  CHECK(QvDisplayEx_ZoomFit(lDisplay, 0) == QV_RESULT_OK);
  CHECK(QvDisplayEx_GetZoomRatio(lDisplay, 0, &lRatio) == QV_RESULT_OK);
  /* The width would allow 128 / 64 = 2 but the height only 32 / 32 = 1, and a fit must satisfy
     both. 1.0 and the 0.5 below are exact in binary, so comparing with == holds. */
  CHECK(lRatio == 1.0);
  CHECK(QvDisplayEx_ZoomRatio(lDisplay, 0, 0.5) == QV_RESULT_OK);
  CHECK(QvDisplayEx_GetZoomRatio(lDisplay, 0, &lRatio) == QV_RESULT_OK);
  CHECK(lRatio == 0.5);
  /* Showing a single raw image doesn't count as displaying, which StartDisplaying begins. */
  CHECK(QvDisplayEx_IsDisplaying(lDisplay, 0) == 0);
  CHECK(QvDisplayEx_Close(lDisplay) == QV_RESULT_OK);
  CHECK(QvDisplayEx_IsOpened(lDisplay) == 0);
  /* A second close is reported as a state error, not passed over silently. */
  CHECK(QvDisplayEx_Close(lDisplay) == QV_RESULT_STATE_ERROR);
  QvDisplayEx_Destroy(lDisplay);
}

/* Three kinds of answer are expected for a null handle: lNo from operations that return a result,
   zero or NULL from queries that return their value directly, and a plain return from void
   functions. Outputs are loaded with recognisable values first, so a write through them would
   show. */
void DisplayFlat_NullHandles(DisplayFlatReport* aReport) {
  const QvResult lNo = QV_RESULT_INVALID_ARGUMENT;
  unsigned char lData[4] = {0};
  unsigned char lRed = 1, lGreen = 2, lBlue = 3;
  int16_t lX = 7, lY = 7;
  uint16_t lWidth = 7, lHeight = 7, lIndex = 7;
  uint32_t lMin = 7, lMinHeight = 7, lMax = 7, lMaxHeight = 7;
  double lRatio = 7.0;
  /* Starts as true, so that a false written by the refused IsCenterLocked would be noticed. */
  bool lLocked = true;
  char lTitle[8] = "x";
  /* A real buffer, so that the display handle is the only null argument in the calls that take
     one. */
  QvImageBuffer* lBuffer = QvImageBuffer_Init();

  QvDisplayEx_Destroy(NULL);
  CHECK(QvDisplayEx_Center(NULL, 0) == lNo);
  CHECK(QvDisplayEx_CenterLock(NULL, 0, 1) == lNo);
  CHECK(QvDisplayEx_Close(NULL) == lNo);
  CHECK(QvDisplayEx_Display(NULL, lBuffer, 0, 0) == lNo);
  /* Four bytes are exactly a 2x2 image of one byte per pixel, which leaves the handle as the one
     thing to refuse. */
  CHECK(QvDisplayEx_DisplayUser(NULL, lData, 4, 2, 2, GRAYSCALE_8, 0, 0) == lNo);
  CHECK(QvDisplayEx_FocusOnSubDisplay(NULL, 0, 1) == lNo);
  CHECK(QvDisplayEx_FocusOnWindow(NULL) == lNo);
  CHECK(QvDisplayEx_GetBackgroundColor(NULL, &lRed, &lGreen, &lBlue) == lNo);
  CHECK(lRed == 1 && lGreen == 2 && lBlue == 3);
  CHECK(QvDisplayEx_GetFocusedSubDisplay(NULL) == 0);
  CHECK(QvDisplayEx_GetLastImageID(NULL, 0) == 0);
  CHECK(QvDisplayEx_GetLastImageStatus(NULL, 0) == 0);
  CHECK(QvDisplayEx_GetLastTimestamp(NULL, 0) == 0);
  CHECK(QvDisplayEx_GetPerformanceMonitor(NULL, 0) == NULL);
  CHECK(QvDisplayEx_GetRGBMode(NULL) == 0);
  CHECK(QvDisplayEx_GetSubDisplay(NULL, 0, &lX, &lY, &lWidth, &lHeight) == lNo);
  CHECK(lX == 7 && lWidth == 7);
  CHECK(QvDisplayEx_GetSubDisplayCount(NULL) == 0);
  CHECK(QvDisplayEx_GetSubDisplayFlag(NULL, 0) == 0);
  CHECK(QvDisplayEx_GetSubDisplayIndex(NULL, 1, 1, &lIndex) == lNo);
  CHECK(lIndex == 7);
  CHECK(QvDisplayEx_GetWindowHandle(NULL) == NULL);
  CHECK(QvDisplayEx_GetWindowTitle(NULL, lTitle, sizeof(lTitle)) == lNo);
  CHECK(QvDisplayEx_GetZoomRatio(NULL, 0, &lRatio) == lNo);
  CHECK(lRatio == 7.0);
  CHECK(QvDisplayEx_HasRGBFilter(NULL, 0) == 0);
  CHECK(QvDisplayEx_IsCenterLocked(NULL, 0, &lLocked) == lNo);
  CHECK(lLocked);
  CHECK(QvDisplayEx_IsDisplaying(NULL, 0) == 0);
  CHECK(QvDisplayEx_IsFocusedOnSubDisplay(NULL) == 0);
  CHECK(QvDisplayEx_IsMaximized(NULL) == 0);
  CHECK(QvDisplayEx_IsMinimized(NULL) == 0);
  CHECK(QvDisplayEx_IsOpened(NULL) == 0);
  CHECK(QvDisplayEx_IsUsingExternalWindow(NULL) == 0);
  CHECK(QvDisplayEx_MaximizeWindow(NULL) == lNo);
  CHECK(QvDisplayEx_MinimizeWindow(NULL) == lNo);
  CHECK(QvDisplayEx_Move(NULL, 0, 1, 1) == lNo);
  CHECK(QvDisplayEx_MoveWindow(NULL, 1, 1) == lNo);
  /* Returns nothing to check; the test is that control reaches the next line. */
  QvDisplayEx_OnClose(NULL);
  CHECK(QvDisplayEx_OnCreate(NULL) == 0);
  QvDisplayEx_OnMinMaxInfo(NULL, &lMin, &lMinHeight, &lMax, &lMaxHeight);
  /* The function has no result, so the untouched sevens are the evidence that it wrote nothing. */
  CHECK(lMin == 7 && lMinHeight == 7 && lMax == 7 && lMaxHeight == 7);
  QvDisplayEx_OnMove(NULL, 1, 1);
  QvDisplayEx_OnPaint(NULL);
  QvDisplayEx_OnSize(NULL, 1, 1);
  CHECK(QvDisplayEx_Open(NULL, NULL, 0, 0, 64, 32, 1, 1, 0) == lNo);
  CHECK(QvDisplayEx_OpenEx(NULL, NULL, 1, 1, 0) == lNo);
  CHECK(QvDisplayEx_RemoveRGBFilter(NULL, 0) == lNo);
  CHECK(QvDisplayEx_ResizeWindow(NULL, 64, 32) == lNo);
  CHECK(QvDisplayEx_RestoreWindow(NULL) == lNo);
  CHECK(QvDisplayEx_SetBackgroundColor(NULL, 1, 2, 3) == lNo);
  CHECK(QvDisplayEx_SetRGBFilter(NULL, 0, NULL) == lNo);
  CHECK(QvDisplayEx_SetRGBMode(NULL, 1) == lNo);
  CHECK(QvDisplayEx_SetSubDisplayFlag(NULL, 0, 1) == lNo);
  CHECK(QvDisplayEx_SetWindowTitle(NULL, "t") == lNo);
  CHECK(QvDisplayEx_StartDisplaying(NULL, lBuffer, 0, 0) == lNo);
  CHECK(QvDisplayEx_StopDisplaying(NULL, 0) == lNo);
  CHECK(QvDisplayEx_StopDisplayingAll(NULL) == lNo);
  CHECK(QvDisplayEx_ZoomFit(NULL, 0) == lNo);
  CHECK(QvDisplayEx_ZoomFullRes(NULL, 0) == lNo);
  CHECK(QvDisplayEx_ZoomIn(NULL, 0) == lNo);
  CHECK(QvDisplayEx_ZoomOut(NULL, 0) == lNo);
  CHECK(QvDisplayEx_ZoomRatio(NULL, 0, 1.0) == lNo);
  QvImageBuffer_Destroy(lBuffer);
}
