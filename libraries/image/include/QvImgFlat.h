/* The image library's plain functions over opaque handles, for callers that cannot use its classes.
   Includable from C. Counts and sizes are unsigned 32-bit, identifiers 64-bit, booleans 0 or 1. */
#pragma once

#include "QvPixelTypeID.h"
#include "QvResult.h"

#ifdef __cplusplus
/* Gives C callers the image library through incomplete types, so every object is reached only by a
   pointer that these functions hand out. A caller finds a source and destination pair through the
   factory, borrows its converter, sizes both buffers with the byte-size functions and converts a
   pixel, a line or an area. Pixel types and colour filters belong to the caller, converters to the
   factory. Area conversions keep their working state per calling thread, so threads may share one
   converter. */
class QvPixelType;
class QvPixelConverter;
class QvRGBFilter;
#else
/* C has no classes, so the same names become incomplete structs: a C caller can pass the pointers
   on but cannot allocate, copy or look inside the objects. */
typedef struct QvPixelType QvPixelType;
typedef struct QvPixelConverter QvPixelConverter;
typedef struct QvRGBFilter QvRGBFilter;
#endif

/* Pixel types: handles from the factory functions, freed with QvPixelType_Destroy. */
QV_FLAT PixelTypeID QvPixelType_GetTypeID(const QvPixelType* aHandle) QV_NOEXCEPT;
/* Can be below 8, so buffer sizes should not be built from whole bytes a pixel. */
QV_FLAT uint16_t QvPixelType_GetPixelBitSize(const QvPixelType* aHandle) QV_NOEXCEPT;
QV_FLAT uint16_t QvPixelType_GetPixelByteSize(const QvPixelType* aHandle) QV_NOEXCEPT;
QV_FLAT int QvPixelType_IsBayerPattern(const QvPixelType* aHandle) QV_NOEXCEPT;
/* Sizes the whole image, which also suits planar and packed layouts that a line size times the
   height may not describe. The result has 32 bits, so 4 GiB or more cannot be expressed. */
QV_FLAT uint32_t QvPixelType_GetBufferSizeFor(const QvPixelType* aHandle, uint32_t aWidth,
                                              uint32_t aHeight) QV_NOEXCEPT;
QV_FLAT int QvPixelType_HasConverterTo(const QvPixelType* aHandle, const QvPixelType* aOther) QV_NOEXCEPT;
QV_FLAT int QvPixelType_HasConverterFrom(const QvPixelType* aHandle, const QvPixelType* aOther) QV_NOEXCEPT;
/* Null for a null handle or a pair without a converter. */
QV_FLAT const QvPixelConverter* QvPixelType_GetConverterTo(const QvPixelType* aHandle,
                                                           const QvPixelType* aOther) QV_NOEXCEPT;
QV_FLAT const QvPixelConverter* QvPixelType_GetConverterFrom(const QvPixelType* aHandle,
                                                             const QvPixelType* aOther) QV_NOEXCEPT;
/* Returns a non-const handle, the form QvPixelType_Destroy takes, unlike the borrowed const
   converters. */
QV_FLAT QvPixelType* QvPixelType_Clone(const QvPixelType* aHandle) QV_NOEXCEPT;
QV_FLAT void QvPixelType_Destroy(QvPixelType* aHandle) QV_NOEXCEPT;

/* Factory. */
QV_FLAT QvPixelType* QvPixelTypeFactory_CreatePixelType(PixelTypeID aTypeID) QV_NOEXCEPT;
QV_FLAT int QvPixelTypeFactory_HasPixelType(PixelTypeID aTypeID) QV_NOEXCEPT;
QV_FLAT const char* QvPixelTypeFactory_GetPixelTypeName(PixelTypeID aTypeID) QV_NOEXCEPT;
QV_FLAT QvPixelType* QvPixelTypeFactory_CreatePixelType2(uint32_t aBitSize, int64_t aColorSpace,
                                                         int aNormalized, int aPacked, int aInterlaced,
                                                         int aPlanar, int64_t aTapLayout, int aBayer,
                                                         uint32_t aIndex) QV_NOEXCEPT;
/* Start at index 0 and add one until the answer is 0; each success stores one destination
   reachable from aSource. */
QV_FLAT int QvPixelTypeFactory_EnumConverterFrom(uint32_t aIndex, PixelTypeID aSource,
                                                 PixelTypeID* aDestination) QV_NOEXCEPT;
QV_FLAT int QvPixelTypeFactory_EnumConverterTo(uint32_t aIndex, PixelTypeID aDestination,
                                               PixelTypeID* aSource) QV_NOEXCEPT;
/* The pair is ordered: a converter from source to destination implies none for the way back. */
QV_FLAT int QvPixelTypeFactory_HasConverter(PixelTypeID aSource, PixelTypeID aDestination) QV_NOEXCEPT;
QV_FLAT const QvPixelConverter* QvPixelTypeFactory_GetConverter(PixelTypeID aSource,
                                                                PixelTypeID aDestination) QV_NOEXCEPT;

/* Converters: the factory's registered objects, never freed by the caller. */
QV_FLAT PixelTypeID QvPixelConverter_GetSourceType(const QvPixelConverter* aHandle) QV_NOEXCEPT;
QV_FLAT PixelTypeID QvPixelConverter_GetDestinationType(const QvPixelConverter* aHandle) QV_NOEXCEPT;
/* Not always count times pixel size: two samples packed in three bytes take (3 x count + 1) / 2,
   so 5 samples need 8 bytes. */
QV_FLAT uint32_t QvPixelConverter_GetSourceByteSize(const QvPixelConverter* aHandle,
                                                    uint32_t aCount) QV_NOEXCEPT;
QV_FLAT uint32_t QvPixelConverter_GetDestinationByteSize(const QvPixelConverter* aHandle,
                                                         uint32_t aCount) QV_NOEXCEPT;
/* C has no overloads, so each form of the class's Convert has its own name. Converters without a
   single-pixel step answer QV_RESULT_NOT_SUPPORTED. */
QV_FLAT QvResult QvPixelConverter_ConvertPixel(const QvPixelConverter* aHandle, const void* aSource,
                                               void* aDestination) QV_NOEXCEPT;
/* Takes no geometry, flags or filter. Conversions that depend on them, such as Bayer interpolation
   across lines, belong in the area call. */
QV_FLAT QvResult QvPixelConverter_ConvertLine(const QvPixelConverter* aHandle, const void* aSource,
                                              void* aDestination, uint32_t aCount) QV_NOEXCEPT;
/* For line-by-line destinations, allow (lines - 1) x (line bytes + gap) + line bytes: 3 lines of
   40 bytes with a gap of 4 need 128. A failing line ends the conversion with its code, leaving
   earlier lines written. */
QV_FLAT QvResult QvPixelConverter_ConvertArea(const QvPixelConverter* aHandle, const void* aSource,
                                              uint32_t aSourceWidth, uint32_t aSourceHeight,
                                              void* aDestination, uint32_t aDestinationWidth,
                                              uint32_t aDestinationHeight, uint32_t aCount, uint32_t aLines,
                                              uint32_t aFlags, uint32_t aLineGap) QV_NOEXCEPT;
/* A null filter converts with the default filter. */
QV_FLAT QvResult QvPixelConverter_ConvertAreaFilter(
    const QvPixelConverter* aHandle, const QvRGBFilter* aFilter, const void* aSource, uint32_t aSourceWidth,
    uint32_t aSourceHeight, void* aDestination, uint32_t aDestinationWidth, uint32_t aDestinationHeight,
    uint32_t aCount, uint32_t aLines, uint32_t aFlags, uint32_t aLineGap) QV_NOEXCEPT;

/* Colour filters: made by QvRGBFilter_Init (bit sizes 1 to 16, else null), freed by QvRGBFilter_Destroy. */
QV_FLAT QvRGBFilter* QvRGBFilter_Init(uint32_t aBitSize) QV_NOEXCEPT;
/* A running conversion holds a pointer to its filter, so destroy the filter only after that
   conversion returns. */
QV_FLAT void QvRGBFilter_Destroy(QvRGBFilter* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvRGBFilter_GetBitSize(const QvRGBFilter* aHandle) QV_NOEXCEPT;
/* Bounds the index of the getters and setters below. */
QV_FLAT uint32_t QvRGBFilter_GetEntryCount(const QvRGBFilter* aHandle) QV_NOEXCEPT;
QV_FLAT uint8_t QvRGBFilter_GetRedValue8(const QvRGBFilter* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint8_t QvRGBFilter_GetGreenValue8(const QvRGBFilter* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint8_t QvRGBFilter_GetBlueValue8(const QvRGBFilter* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint16_t QvRGBFilter_GetRedValue16(const QvRGBFilter* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint16_t QvRGBFilter_GetGreenValue16(const QvRGBFilter* aHandle, uint32_t aIndex) QV_NOEXCEPT;
QV_FLAT uint16_t QvRGBFilter_GetBlueValue16(const QvRGBFilter* aHandle, uint32_t aIndex) QV_NOEXCEPT;
/* Values are 16 bits wide, so the 8-bit getters cannot return every value set here. */
QV_FLAT QvResult QvRGBFilter_SetRedValue(QvRGBFilter* aHandle, uint32_t aIndex, uint16_t aValue) QV_NOEXCEPT;
QV_FLAT QvResult QvRGBFilter_SetGreenValue(QvRGBFilter* aHandle, uint32_t aIndex,
                                           uint16_t aValue) QV_NOEXCEPT;
QV_FLAT QvResult QvRGBFilter_SetBlueValue(QvRGBFilter* aHandle, uint32_t aIndex, uint16_t aValue) QV_NOEXCEPT;
/* All three gains come before the three offsets. Offsets are unsigned: passing -1 arrives as
   65535. */
QV_FLAT QvResult QvRGBFilter_SetMultipliers(QvRGBFilter* aHandle, double aRedGain, double aGreenGain,
                                            double aBlueGain, uint16_t aRedOffset, uint16_t aGreenOffset,
                                            uint16_t aBlueOffset) QV_NOEXCEPT;
