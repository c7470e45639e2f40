/* The flat functions of the image buffer used from C, as a C client uses them. */
#include "image_buffer_flat.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Appends one line to the report. The text must already be terminated on the first call, since
   strlen finds the place to append. A full buffer cuts the line, but the failure is still counted. */
static void FlatFail(ImageBufferFlatReport* aReport, int aLine, const char* aCheck) {
  size_t lUsed = strlen(aReport->mText);
  ++aReport->mFailures;
  snprintf(aReport->mText + lUsed, sizeof(aReport->mText) - lUsed, "image_buffer_flat.c:%d: %s\n", aLine,
           aCheck);
}

/* Needs a variable named aReport in the calling function. A failed check is recorded and the
   function runs on, so code that cannot continue must return by itself. */
#define CHECK(aCondition) ((aCondition) ? (void)0 : FlatFail(aReport, __LINE__, #aCondition))

/* A path that does not fit in aSize is cut and still terminated. */
static void Path(char* aPath, size_t aSize, const char* aFolder, const char* aName) {
  snprintf(aPath, aSize, "%s/%s", aFolder, aName);
}

/* The getters have no result code, so a null handle shows as 0 or NULL there, while the other
   calls answer with invalid argument. For Destroy the check is simply that it returns. */
void ImageBufferFlat_NullHandles(ImageBufferFlatReport* aReport, const char* aFolder) {
  char lName[512];
  unsigned char lData[4] = {1, 2, 3, 4};
  uint32_t lSize = 4;
  Path(lName, sizeof(lName), aFolder, "null.raw");

  QvImageBuffer_Destroy(NULL);
  CHECK(QvImageBuffer_GetSizeX(NULL) == 0);
  CHECK(QvImageBuffer_GetSizeY(NULL) == 0);
  CHECK(QvImageBuffer_GetFormat(NULL) == NULL);
  CHECK(QvImageBuffer_SetCapacity(NULL, 640, 480, GRAYSCALE_8) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvImageBuffer_Load(NULL, lName, GRAYSCALE_8, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvImageBuffer_Save(NULL, lName, GRAYSCALE_8, 0) == QV_RESULT_INVALID_ARGUMENT);
  /* No file name: refused before anything is touched. */
  CHECK(QvImageBuffer_SaveRaw(NULL, lData, 4) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvImageBuffer_LoadRaw(NULL, lData, &lSize) == QV_RESULT_INVALID_ARGUMENT);
  /* The refused load must not touch the caller's size. */
  CHECK(lSize == 4);
  CHECK(QvImageBuffer_SaveBitmap(NULL, lData, 4, 2, 2, GRAYSCALE_8, 0, NULL) == QV_RESULT_INVALID_ARGUMENT);
  /* The refused save must not create the file. This needs a folder that has no null.raw in it
     beforehand. */
  CHECK(access(lName, F_OK) != 0);
}

void ImageBufferFlat_Shape(ImageBufferFlatReport* aReport) {
  QvImageBuffer* lBuffer = QvImageBuffer_Init();
  CHECK(lBuffer != NULL);
  /* CHECK has only noted the failure, and the calls below need a real buffer. */
  if (lBuffer == NULL) return;
  CHECK(QvImageBuffer_GetSizeX(lBuffer) == 1);
  CHECK(QvImageBuffer_GetSizeY(lBuffer) == 1);
  CHECK(QvPixelType_GetTypeID(QvImageBuffer_GetFormat(lBuffer)) == GRAYSCALE_8);
  CHECK(QvImageBuffer_SetCapacity(lBuffer, 640, 480, GRAYSCALE_8) == QV_RESULT_OK);
  CHECK(QvImageBuffer_GetSizeX(lBuffer) == 640);
  CHECK(QvImageBuffer_GetSizeY(lBuffer) == 480);
  /* The identifier travels in 64 bits; an unregistered one keeps the shape. */
  CHECK(QvImageBuffer_SetCapacity(lBuffer, 2, 2, GRAYSCALE_8 | 0x100000000LL) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvImageBuffer_SetCapacity(lBuffer, 2, 2, RGB_24) == QV_RESULT_OK);
  CHECK(QvPixelType_GetTypeID(QvImageBuffer_GetFormat(lBuffer)) == RGB_24);
  /* Two RGB pixels take 6 bytes, but 16 bytes for two lines means 8 per line, so lines are padded
     and the size is not simply 2 * 2 * 3 = 12. */
  CHECK(QvPixelType_GetBufferSizeFor(QvImageBuffer_GetFormat(lBuffer), 2, 2) == 16);
  QvImageBuffer_Destroy(lBuffer);
}

/* Bytes go from memory to a raw file, through a buffer into a second raw file and back to memory,
   and must be the same at both reads. */
void ImageBufferFlat_Files(ImageBufferFlatReport* aReport, const char* aFolder) {
  char lRaw[512], lCopy[512], lBitmap[512];
  const unsigned char lImage[6] = {1, 2, 3, 4, 5, 6};
  unsigned char lRead[8] = {0};
  /* Holds the room in lRead on the way in and the number of bytes read on the way out: 8 becomes
     6. */
  uint32_t lSize = sizeof(lRead);
  QvImageBuffer* lBuffer = QvImageBuffer_Init();
  Path(lRaw, sizeof(lRaw), aFolder, "flat.raw");
  Path(lCopy, sizeof(lCopy), aFolder, "copy.raw");
  Path(lBitmap, sizeof(lBitmap), aFolder, "flat.bmp");
  CHECK(lBuffer != NULL);
  if (lBuffer == NULL) return;

  CHECK(QvImageBuffer_SaveRaw(lRaw, lImage, sizeof(lImage)) == QV_RESULT_OK);
  CHECK(QvImageBuffer_LoadRaw(lRaw, lRead, &lSize) == QV_RESULT_OK);
  CHECK(lSize == 6 && memcmp(lRead, lImage, 6) == 0);
  /* The shape is set before loading: 3 by 2 pixels of one byte match the 6 bytes of the file. */
  CHECK(QvImageBuffer_SetCapacity(lBuffer, 3, 2, GRAYSCALE_8) == QV_RESULT_OK);
  CHECK(QvImageBuffer_Load(lBuffer, lRaw, GRAYSCALE_8, 0) == QV_RESULT_OK);
  CHECK(QvImageBuffer_Save(lBuffer, lCopy, GRAYSCALE_8, 0) == QV_RESULT_OK);
  /* The first load left 6 here, so the full room is given again. */
  lSize = sizeof(lRead);
  CHECK(QvImageBuffer_LoadRaw(lCopy, lRead, &lSize) == QV_RESULT_OK);
  CHECK(lSize == 6 && memcmp(lRead, lImage, 6) == 0);
  CHECK(QvImageBuffer_Load(lBuffer, lRaw, GRAYSCALE_8, 0x100) == QV_RESULT_UNSUPPORTED_CONVERSION);
  /* Saves straight from memory without a buffer handle. Only the existence of the bitmap is
     checked afterwards, not its content. */
  CHECK(QvImageBuffer_SaveBitmap(lBitmap, lImage, sizeof(lImage), 3, 2, GRAYSCALE_8, 0, NULL) ==
        QV_RESULT_OK);
  CHECK(access(lBitmap, F_OK) == 0);
  QvImageBuffer_Destroy(lBuffer);
}
