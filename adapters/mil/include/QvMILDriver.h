/* QvMILDriver: digitizer functions in the style of the MIL imaging library, over the kit's grabber.
 * A digitizer is one device of "config.xml" (in the current folder) with its camera object, named by a
 * small positive identifier that QvMdigAlloc hands out and never reuses. Images are grabbed through
 * the grabber and copied into the caller's image buffers of the imaging package (the stand-in
 * libQvMilHost here).
 *
 * On x86-64 Linux there is one calling convention: the functions are exported under their plain C
 * names, without the decorated standard-call names ("_QvMdigAlloc@20") of 32-bit builds, and every
 * argument has a fixed width. Failures are reported as warnings (one line on standard error, only when
 * the imaging package wants warning boxes), never by a result, except QvMdigAlloc's 0 and
 * QvMdigInquire's 0x10000000. */
#ifndef QV_MIL_DRIVER_H
#define QV_MIL_DRIVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_MDIG_API __attribute__((visibility("default")))

/* The default value: device number, channel; also QvMdigInquire's answer for what it cannot answer. */
#define QV_MDIG_DEFAULT 0x10000000
/* A hook type with this bit removes the hook of the type without it. */
#define QV_MDIG_HOOK_REMOVE 0x4000000
/* Hook types the library calls: end of a grab or run, start, frame end, grab queued. */
#define QV_MDIG_HOOK_GRAB_END 3
#define QV_MDIG_HOOK_GRAB_START 4
#define QV_MDIG_HOOK_FRAME_END 5
#define QV_MDIG_HOOK_GRAB_QUEUED 13

/* Called as function(hook type, 0, user pointer); its result is ignored. */
typedef int32_t (*QvMdigHookPtr)(int32_t aHookType, int32_t aEventID, void* aUser);

QV_MDIG_API int32_t QvMdigAlloc(int32_t aSystem, int32_t aDeviceNumber, int32_t aDataFormat,
                                int32_t aInitFlag, int32_t* aDigitizer);
QV_MDIG_API void QvMdigAverage(int32_t aValue1, int32_t aValue2, int32_t aValue3, int32_t aValue4,
                               int32_t aValue5);
QV_MDIG_API void QvMdigChannel(int32_t aDigitizer, int32_t aChannel);
/* Items that take a buffer (5006, 5008, 5010) take its address as the value. */
QV_MDIG_API void QvMdigControl(int32_t aDigitizer, int32_t aItem, double aValue);
QV_MDIG_API void QvMdigFocus(int32_t aValue1, int32_t aValue2, int32_t aValue3, int32_t aValue4,
                             int32_t aValue5, int32_t aValue6, int32_t aValue7, int32_t aValue8,
                             int32_t aValue9, int32_t aValue10, int32_t aValue11);
QV_MDIG_API void QvMdigFree(int32_t aDigitizer);
QV_MDIG_API uint32_t QvMdigGetBufferCount(void);
/* The digitizer's camera object (a QvCameraInterface), or null. */
QV_MDIG_API void* QvMdigGetCamera(int32_t aDigitizer);
QV_MDIG_API void QvMdigGrab(int32_t aDigitizer, int32_t aDestination);
QV_MDIG_API void QvMdigGrabContinuous(int32_t aDigitizer, int32_t aDestination);
QV_MDIG_API void QvMdigGrabWait(int32_t aDigitizer, int32_t aWaitMode);
QV_MDIG_API void QvMdigHalt(int32_t aDigitizer);
QV_MDIG_API void QvMdigHookFunction(int32_t aDigitizer, int32_t aHookType, QvMdigHookPtr aFunction,
                                    void* aUser);
QV_MDIG_API int32_t QvMdigInquire(int32_t aDigitizer, int32_t aItem, int32_t* aValue);
QV_MDIG_API void QvMdigLut(int32_t aValue1, int32_t aValue2);
QV_MDIG_API void QvMdigReference(int32_t aValue1, int32_t aValue2, int32_t aValue3);
QV_MDIG_API void QvMdigSetBufferCount(uint32_t aCount);

#ifdef __cplusplus
}
#endif

#endif /* QV_MIL_DRIVER_H */
