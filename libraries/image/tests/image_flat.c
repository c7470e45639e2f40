/* The flat functions of the image library used from C, as a C client uses them. */
#include "image_flat.h"

#include <stdio.h>
#include <string.h>

/* Exercises the flat C interface of the image library from plain C and gathers failed checks in a
   report that the caller owns. CHECK tests a condition and hands a failure to FlatFail, which
   counts it and appends a line of text; the running function then carries on. mText must therefore
   arrive zero-terminated, since its end is found with strlen. When the text is full, snprintf cuts
   the line but mFailures still rises, so the count is the verdict and the text the detail. The
   types and converters functions depend on pixel types registered beforehand by the caller. */
static void FlatFail(ImageFlatReport* aReport, int aLine, const char* aCheck) {
  size_t lUsed = strlen(aReport->mText);
  ++aReport->mFailures;
  snprintf(aReport->mText + lUsed, sizeof(aReport->mText) - lUsed, "image_flat.c:%d: %s\n", aLine, aCheck);
}

/* Takes aReport from the enclosing function, so it works only where a variable of that name is in
   scope. A failure does not leave the function, which is why handles that later lines need are
   tested a second time with an explicit return. */
#define CHECK(aCondition) ((aCondition) ? (void)0 : FlatFail(aReport, __LINE__, #aCondition))

/* Passes null handles, sizes out of range and an unregistered identifier to the interface. Queries
   have to answer a neutral value and conversions an error code. */
void ImageFlat_NullHandles(ImageFlatReport* aReport) {
  unsigned char lSource[4] = {1, 2, 3, 4};
  /* The nines mark the destination as untouched; they are compared after the four refused
     conversions. */
  unsigned char lDestination[4] = {9, 9, 9, 9};
  /* 77 is a marker: a failed enumeration must leave it in place. */
  PixelTypeID lResult = 77;

  /* A null type answers 2^32 - 1 here, while the type getters of a null converter below answer 0.
     A caller can't use one test for both. */
  CHECK(QvPixelType_GetTypeID(NULL) == 4294967295LL);
  CHECK(QvPixelType_GetPixelBitSize(NULL) == 0);
  CHECK(QvPixelType_GetPixelByteSize(NULL) == 0);
  CHECK(QvPixelType_IsBayerPattern(NULL) == 0);
  CHECK(QvPixelType_GetBufferSizeFor(NULL, 640, 480) == 0);
  CHECK(QvPixelType_HasConverterTo(NULL, NULL) == 0);
  CHECK(QvPixelType_HasConverterFrom(NULL, NULL) == 0);
  CHECK(QvPixelType_GetConverterTo(NULL, NULL) == NULL);
  CHECK(QvPixelType_GetConverterFrom(NULL, NULL) == NULL);
  CHECK(QvPixelType_Clone(NULL) == NULL);
  /* There is no result to compare; coming back from the call is the check. */
  QvPixelType_Destroy(NULL);

  CHECK(QvPixelConverter_GetSourceType(NULL) == 0);
  CHECK(QvPixelConverter_GetDestinationType(NULL) == 0);
  CHECK(QvPixelConverter_GetSourceByteSize(NULL, 10) == 0);
  CHECK(QvPixelConverter_GetDestinationByteSize(NULL, 10) == 0);
  CHECK(QvPixelConverter_ConvertPixel(NULL, lSource, lDestination) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPixelConverter_ConvertLine(NULL, lSource, lDestination, 4) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPixelConverter_ConvertArea(NULL, lSource, 2, 2, lDestination, 2, 2, 2, 2, 0, 0) ==
        QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvPixelConverter_ConvertAreaFilter(NULL, NULL, lSource, 2, 2, lDestination, 2, 2, 2, 2, 0, 0) ==
        QV_RESULT_INVALID_ARGUMENT);
  CHECK(lDestination[0] == 9 && lDestination[3] == 9);

  QvRGBFilter_Destroy(NULL);
  /* 0 and 17 lie just outside the accepted bit sizes. Init answers null for them, so there is
     nothing to destroy. */
  CHECK(QvRGBFilter_Init(0) == NULL);
  CHECK(QvRGBFilter_Init(17) == NULL);
  CHECK(QvRGBFilter_GetBitSize(NULL) == 0);
  CHECK(QvRGBFilter_GetEntryCount(NULL) == 0);
  /* Entry 1 of a fresh filter holds 1, so an answer of 0 can't be confused with a lookup in an
     identity table. */
  CHECK(QvRGBFilter_GetRedValue8(NULL, 1) == 0);
  CHECK(QvRGBFilter_GetGreenValue8(NULL, 1) == 0);
  CHECK(QvRGBFilter_GetBlueValue8(NULL, 1) == 0);
  CHECK(QvRGBFilter_GetRedValue16(NULL, 1) == 0);
  CHECK(QvRGBFilter_GetGreenValue16(NULL, 1) == 0);
  CHECK(QvRGBFilter_GetBlueValue16(NULL, 1) == 0);
  CHECK(QvRGBFilter_SetRedValue(NULL, 1, 1) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvRGBFilter_SetGreenValue(NULL, 1, 1) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvRGBFilter_SetBlueValue(NULL, 1, 1) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvRGBFilter_SetMultipliers(NULL, 1.0, 1.0, 1.0, 0, 0, 0) == QV_RESULT_INVALID_ARGUMENT);

  /* Index 0 of this source does exist in ImageFlat_Converters, so here the null result pointer
     alone is enough to get 0. */
  CHECK(QvPixelTypeFactory_EnumConverterFrom(0, FLAT_INTERLACED, NULL) == 0);
  CHECK(QvPixelTypeFactory_EnumConverterTo(0, FLAT_PROGRESSIVE, NULL) == 0);
  CHECK(QvPixelTypeFactory_EnumConverterFrom(0, 0x1079F, &lResult) == 0 && lResult == 77);
  CHECK(QvPixelTypeFactory_GetConverter(0x1079F, 0x2079F) == NULL);
  CHECK(QvPixelTypeFactory_HasConverter(0x1079F, 0x2079F) == 0);
  CHECK(QvPixelTypeFactory_CreatePixelType(0x1079F) == NULL);
  CHECK(QvPixelTypeFactory_HasPixelType(0x1079F) == 0);
  /* An unknown identifier gets a fixed text and not null, which strcmp could not take. */
  CHECK(strcmp(QvPixelTypeFactory_GetPixelTypeName(0x1079F), "Unregistered pixel type") == 0);
}

/* Follows an 8-bit and a 10-bit filter from their identity state through multipliers and single
   entries. The order matters, because later checks rely on values that earlier calls set or left
   alone. */
void ImageFlat_Filter(ImageFlatReport* aReport) {
  QvRGBFilter* lFilter = QvRGBFilter_Init(8);
  QvRGBFilter* lWide = QvRGBFilter_Init(10);
  uint32_t i;
  /* Collects the loop into one check, so a broken table adds one line to the report and not up to
     1024. */
  int lIdentity = 1;
  CHECK(lFilter != NULL && lWide != NULL);
  if (lFilter == NULL || lWide == NULL) return;
  CHECK(QvRGBFilter_GetBitSize(lFilter) == 8);
  CHECK(QvRGBFilter_GetEntryCount(lFilter) == 256);
  CHECK(QvRGBFilter_GetEntryCount(lWide) == 1024);
  for (i = 0; i < 1024; ++i) {
    if (QvRGBFilter_GetRedValue16(lWide, i) != i || QvRGBFilter_GetBlueValue16(lWide, i) != i) lIdentity = 0;
  }
  CHECK(lIdentity);

  /* With factors 2.0, 1.0 and 0.5, red 3 becomes 6 and red 200 would be 400 but stops at 255. Blue
     3 gives 1.5 and is cut to 1, and blue 255 gives 127.5 and is cut to 127. */
  CHECK(QvRGBFilter_SetMultipliers(lFilter, 2.0, 1.0, 0.5, 0, 0, 0) == QV_RESULT_OK);
  CHECK(QvRGBFilter_GetRedValue8(lFilter, 3) == 6);
  CHECK(QvRGBFilter_GetRedValue8(lFilter, 200) == 255);
  CHECK(QvRGBFilter_GetGreenValue8(lFilter, 200) == 200);
  CHECK(QvRGBFilter_GetBlueValue8(lFilter, 3) == 1);
  CHECK(QvRGBFilter_GetBlueValue16(lFilter, 255) == 127);
  /* An index past the 256 entries reads the same value as the last one. */
  CHECK(QvRGBFilter_GetRedValue8(lFilter, 0x1FF) == QvRGBFilter_GetRedValue8(lFilter, 0xFF));
  /* A negative factor is refused before anything changes: red 3 still reads 6 from the previous
     call. */
  CHECK(QvRGBFilter_SetMultipliers(lFilter, -0.1, 1.0, 1.0, 0, 0, 0) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvRGBFilter_GetRedValue8(lFilter, 3) == 6);
  /* Multipliers start again from the index and don't build on the old table: red 5 becomes 5 + 10
     = 15, where stacking on the factor 2.0 would give 20. 250 + 10 is held at 255. */
  CHECK(QvRGBFilter_SetMultipliers(lFilter, 1.0, 1.0, 1.0, 10, 0, 0) == QV_RESULT_OK);
  CHECK(QvRGBFilter_GetRedValue16(lFilter, 5) == 15);
  CHECK(QvRGBFilter_GetRedValue16(lFilter, 250) == 255);

  /* 700 fits ten bits but not eight, so the 8-bit reading of this red entry is held at 255. */
  CHECK(QvRGBFilter_SetRedValue(lWide, 5, 700) == QV_RESULT_OK);
  CHECK(QvRGBFilter_GetRedValue16(lWide, 5) == 700);
  CHECK(QvRGBFilter_GetRedValue8(lWide, 5) == 255);
  CHECK(QvRGBFilter_SetGreenValue(lWide, 300, 700) == QV_RESULT_OK);
  CHECK(QvRGBFilter_GetGreenValue16(lWide, 300) == 700);
  /* The expected 44 is 300 - 256, the low byte of the index. The low byte of 700 would be 188. */
  CHECK(QvRGBFilter_GetGreenValue8(lWide, 300) == 44);
  /* 1024 is the first index past the table and, in the next call, the first value past ten bits.
     Both are refused, and entry 5 keeps its 5. */
  CHECK(QvRGBFilter_SetBlueValue(lWide, 1024, 5) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvRGBFilter_SetBlueValue(lWide, 5, 1024) == QV_RESULT_INVALID_ARGUMENT);
  CHECK(QvRGBFilter_GetBlueValue16(lWide, 5) == 5);
  /* 5000 cut to ten bits would be 904; the expected 1023 shows that the index is held at the last
     entry. */
  CHECK(QvRGBFilter_GetBlueValue16(lWide, 5000) == 1023);

  QvRGBFilter_Destroy(lFilter);
  QvRGBFilter_Destroy(lWide);
}

void ImageFlat_Types(ImageFlatReport* aReport) {
  QvPixelType* lGray = QvPixelTypeFactory_CreatePixelType(FLAT_GRAY);
  /* Cloning before the null test works because Clone answers null for a null type. */
  QvPixelType* lClone = QvPixelType_Clone(lGray);
  QvPixelType* lByOne;
  QvPixelType* lByTwo;
  QvPixelType* lByThree;
  CHECK(lGray != NULL && lClone != NULL);
  if (lGray == NULL || lClone == NULL) return;
  /* The clone is a separate object, so each of the two handles needs its own Destroy. */
  CHECK(lGray != lClone);
  CHECK(QvPixelType_GetTypeID(lGray) == FLAT_GRAY);
  CHECK(QvPixelType_GetTypeID(lClone) == FLAT_GRAY);
  CHECK(QvPixelType_GetPixelBitSize(lClone) == 12);
  CHECK(QvPixelType_GetPixelByteSize(lClone) == 2);
  CHECK(QvPixelType_IsBayerPattern(lGray) == 0);
  /* Counts whole bytes a pixel: 3 x 3 x 2 = 18, not the 13.5 bytes that 12 bits a pixel would come
     to. */
  CHECK(QvPixelType_GetBufferSizeFor(lGray, 3, 3) == 18);
  /* 65536 x 65536 x 2 is 2^33, which 32 bits can't hold. The size stops at the largest value,
     where wrapping would give 0. */
  CHECK(QvPixelType_GetBufferSizeFor(lGray, 65536, 65536) == 0xFFFFFFFFu);
  CHECK(QvPixelTypeFactory_HasPixelType(FLAT_GRAY) == 1);
  CHECK(strcmp(QvPixelTypeFactory_GetPixelTypeName(FLAT_GRAY), "Flat Gray") == 0);
  QvPixelType_Destroy(lClone);
  QvPixelType_Destroy(lGray);

  /* Any non-zero flag counts as true. */
  lByOne = QvPixelTypeFactory_CreatePixelType2(12, PIXEL_TYPE_GRAYSCALE, 1, 0, 0, 0, 0, 0, 0);
  lByTwo = QvPixelTypeFactory_CreatePixelType2(12, PIXEL_TYPE_GRAYSCALE, 2, 0, 0, 0, 0, 0, 0);
  /* The library's own normalized 12-bit grayscale (GRAYSCALE_12_NORMALIZED) comes before the test's type. */
  CHECK(QvPixelType_GetTypeID(lByOne) == GRAYSCALE_12_NORMALIZED);
  CHECK(QvPixelType_GetTypeID(lByTwo) == GRAYSCALE_12_NORMALIZED);
  /* The last argument picks among the types that share these properties: 0 gives the library's
     own, 1 the test's, and 2 is past the end and gives null. */
  lByThree = QvPixelTypeFactory_CreatePixelType2(12, PIXEL_TYPE_GRAYSCALE, 2, 0, 0, 0, 0, 0, 1);
  CHECK(QvPixelType_GetTypeID(lByThree) == FLAT_NORMALIZED);
  QvPixelType_Destroy(lByThree);
  CHECK(QvPixelTypeFactory_CreatePixelType2(12, PIXEL_TYPE_GRAYSCALE, 2, 0, 0, 0, 0, 0, 2) == NULL);
  QvPixelType_Destroy(lByOne);
  QvPixelType_Destroy(lByTwo);
}

/* Needs the two flat types and the one-way converter from interlaced to progressive in place.
   lConverter is borrowed from the factory and not destroyed here, unlike the created types and the
   filter. */
void ImageFlat_Converters(ImageFlatReport* aReport) {
  QvPixelType* lInterlaced = QvPixelTypeFactory_CreatePixelType(FLAT_INTERLACED);
  QvPixelType* lProgressive = QvPixelTypeFactory_CreatePixelType(FLAT_PROGRESSIVE);
  const QvPixelConverter* lConverter = QvPixelTypeFactory_GetConverter(FLAT_INTERLACED, FLAT_PROGRESSIVE);
  /* Four lines of two pixels, each line with its own letter, so the output shows which source line
     went where. */
  const unsigned char lSource[8] = {'a', 'a', 'b', 'b', 'c', 'c', 'd', 'd'};
  /* One byte more than the image needs; the ninth shows a write past the end. */
  unsigned char lDestination[9];
  QvRGBFilter* lFilter = QvRGBFilter_Init(8);
  PixelTypeID lResult = 0;
  CHECK(lInterlaced != NULL && lProgressive != NULL && lConverter != NULL);
  if (lInterlaced == NULL || lProgressive == NULL || lConverter == NULL) return;

  CHECK(QvPixelTypeFactory_HasConverter(FLAT_INTERLACED, FLAT_PROGRESSIVE) == 1);
  CHECK(QvPixelTypeFactory_GetConverter(FLAT_INTERLACED, FLAT_PROGRESSIVE) == lConverter);
  CHECK(QvPixelType_HasConverterTo(lInterlaced, lProgressive) == 1);
  /* The first argument is the destination and the second the source, the reverse of
     HasConverterTo. The same pair the other way round has no converter. */
  CHECK(QvPixelType_HasConverterFrom(lProgressive, lInterlaced) == 1);
  CHECK(QvPixelType_HasConverterFrom(lInterlaced, lProgressive) == 0);
  CHECK(QvPixelType_GetConverterTo(lInterlaced, lProgressive) == lConverter);
  CHECK(QvPixelType_GetConverterFrom(lProgressive, lInterlaced) == lConverter);
  CHECK(QvPixelType_GetConverterTo(lProgressive, lInterlaced) == NULL);
  CHECK(QvPixelType_GetConverterTo(lInterlaced, NULL) == NULL);

  /* Destinations come in rising order of identifier, 0x10792 before 0x210792, and include the
     source type itself. Index 2 is past the end and leaves lResult as it was. */
  CHECK(QvPixelTypeFactory_EnumConverterFrom(0, FLAT_INTERLACED, &lResult) == 1 &&
        lResult == FLAT_PROGRESSIVE);
  CHECK(QvPixelTypeFactory_EnumConverterFrom(1, FLAT_INTERLACED, &lResult) == 1 &&
        lResult == FLAT_INTERLACED);
  CHECK(QvPixelTypeFactory_EnumConverterFrom(2, FLAT_INTERLACED, &lResult) == 0 &&
        lResult == FLAT_INTERLACED);
  CHECK(QvPixelTypeFactory_EnumConverterTo(0, FLAT_PROGRESSIVE, &lResult) == 1 &&
        lResult == FLAT_PROGRESSIVE);
  CHECK(QvPixelTypeFactory_EnumConverterTo(1, FLAT_PROGRESSIVE, &lResult) == 1 && lResult == FLAT_INTERLACED);

  CHECK(QvPixelConverter_GetSourceType(lConverter) == FLAT_INTERLACED);
  CHECK(QvPixelConverter_GetDestinationType(lConverter) == FLAT_PROGRESSIVE);
  CHECK(QvPixelConverter_GetSourceByteSize(lConverter, 4) == 4);
  CHECK(QvPixelConverter_GetDestinationByteSize(lConverter, 4) == 4);

  /* The identity from an interlaced type de-interlaces. */
  memset(lDestination, '.', sizeof(lDestination));
  CHECK(QvPixelConverter_ConvertArea(lConverter, lSource, 2, 4, lDestination, 2, 4, 2, 4, 0, 0) ==
        QV_RESULT_OK);
  CHECK(memcmp(lDestination, "aaccbbdd.", 9) == 0);
  CHECK(QvPixelConverter_ConvertAreaFilter(lConverter, NULL, lSource, 2, 4, lDestination, 2, 4, 2, 4, 1, 0) ==
        QV_RESULT_OK);
  CHECK(memcmp(lDestination, "ccaaddbb.", 9) == 0);
  CHECK(QvPixelConverter_ConvertAreaFilter(lConverter, lFilter, lSource, 2, 4, lDestination, 2, 4, 2, 4, 0,
                                           0) == QV_RESULT_OK);
  CHECK(memcmp(lDestination, "aaccbbdd.", 9) == 0);
  memset(lDestination, '.', sizeof(lDestination));
  /* A line conversion doesn't weave: three bytes from offset 2 arrive in sequence as bbc, and the
     dots after them stay. */
  CHECK(QvPixelConverter_ConvertLine(lConverter, lSource + 2, lDestination, 3) == QV_RESULT_OK);
  CHECK(memcmp(lDestination, "bbc......", 9) == 0);
  CHECK(QvPixelConverter_ConvertPixel(lConverter, lSource + 7, lDestination + 8) == QV_RESULT_OK);
  CHECK(lDestination[8] == 'd' && lDestination[7] == '.');

  QvRGBFilter_Destroy(lFilter);
  QvPixelType_Destroy(lInterlaced);
  QvPixelType_Destroy(lProgressive);
}
