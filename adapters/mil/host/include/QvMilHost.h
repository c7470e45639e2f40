/* QvMilHost: our stand-in for the three roles the MIL-style digitizer library needs of the imaging
 * package it serves (whether warnings are to be shown, and two copies of pixel data into the package's
 * image buffers), plus what hosts and tests need to make, read and pace those buffers. The package
 * itself binds these roles by ordinal (106, 133, 134); our driver links them by these names.
 *
 * Arguments are 32-bit, identifiers and settings signed, as the package's are. Pixel data goes in with
 * its size: a put of another size than the buffer's is refused (0), so that a frame of the wrong shape
 * is never read past its end nor leaves a buffer half-written. Every function is thread-safe. */
#ifndef QV_MIL_HOST_H
#define QV_MIL_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_MIL_HOST_API __attribute__((visibility("default")))

/* The setting that tells whether warning boxes are wanted: 1 = none (the default). */
#define QV_MIL_HOST_MESSAGE_BOXES 0x40000000
/* PutColor's format for planar data, and its band value for all bands at once. */
#define QV_MIL_HOST_PLANAR 0x40000
#define QV_MIL_HOST_ALL_BANDS (-1)

/* Role 106: writes the setting's value to *aValue (when not null) and returns it; an unknown setting
 * leaves *aValue alone and returns 0. */
QV_MIL_HOST_API int32_t QvMilHost_Inquire(int32_t aSetting, int32_t* aValue);
/* Role 133: copies aSize bytes into the whole buffer; 1, or 0 when the buffer is unknown, the data null
 * or aSize is not the buffer's size. Waits while puts are held. */
QV_MIL_HOST_API int32_t QvMilHost_Put(int32_t aBuffer, const void* aData, uint32_t aSize);
/* Role 134: planar colour data (aFormat QV_MIL_HOST_PLANAR) into all bands (aBand -1, aSize the whole
 * buffer's) or into one band (aBand 0 .. bands - 1, aSize one band's); 1, or 0 as Put refuses. */
QV_MIL_HOST_API int32_t QvMilHost_PutColor(int32_t aBuffer, int32_t aFormat, int32_t aBand, const void* aData,
                                           uint32_t aSize);

/* For hosts and tests. */
/* A zeroed buffer of width x height pixels of aBands bands (1 or 3) of aBytesPerSample bytes (1 or 2):
 * its identifier (above 0), or 0 for other shapes or a size above 1 GiB. */
QV_MIL_HOST_API int32_t QvMilHost_AllocBuffer(int32_t aWidth, int32_t aHeight, int32_t aBands,
                                              int32_t aBytesPerSample);
/* 1, or 0 for an unknown buffer. Identifiers are not reused. */
QV_MIL_HOST_API int32_t QvMilHost_FreeBuffer(int32_t aBuffer);
/* Copies the buffer's first bytes, at most aSize, to aOut: the bytes copied (0 for an unknown buffer). */
QV_MIL_HOST_API uint32_t QvMilHost_ReadBuffer(int32_t aBuffer, void* aOut, uint32_t aSize);
/* The puts the buffer has taken (refused ones not counted); 0 for an unknown buffer. */
QV_MIL_HOST_API uint32_t QvMilHost_PutCount(int32_t aBuffer);
/* Whether setting QV_MIL_HOST_MESSAGE_BOXES answers 0 (boxes wanted) or 1. */
QV_MIL_HOST_API void QvMilHost_SetMessageBoxes(int32_t aWanted);
/* While held, puts wait until released: a slow consumer. */
QV_MIL_HOST_API void QvMilHost_HoldPuts(int32_t aHold);
/* How many puts wait at this moment for a release. */
QV_MIL_HOST_API uint32_t QvMilHost_HeldPutCount(void);

#ifdef __cplusplus
}
#endif

#endif /* QV_MIL_HOST_H */
