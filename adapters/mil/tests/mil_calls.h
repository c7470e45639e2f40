// Helpers written in C (mil_calls.c): the digitizer functions called as an outside program calls them.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the hooks of one digitizer saw: the first types in order, a count per type, and the most
// grabs that were queued and not yet completed at once.
typedef struct MilHookLog {
  int32_t mOrder[16];
  int32_t mOrderCount;
  int32_t mCounts[16];
  int32_t mInFlight;
  int32_t mMaxInFlight;
} MilHookLog;

// Digitizer aDevice of "config.xml" with its identifier written through the pointer too; 0 on failure
// (and then the two must agree).
int32_t MilAlloc(int32_t aDevice);
// Hooks 3, 4, 5 and 13 of the digitizer record into aLog.
void MilHookAll(int32_t aDigitizer, MilHookLog* aLog);
// Removes them again with the remove bit.
void MilUnhookAll(int32_t aDigitizer);
// The serial port 1 round trip of the control items: writes aText up to (not including) aDelimiter
// byte by byte, and reads back at most aMaximum bytes up to and including the delimiter into aOut.
void MilWriteUntil(int32_t aDigitizer, const char* aText, int32_t aDelimiter);
void MilReadUntil(int32_t aDigitizer, uint8_t* aOut, int32_t aMaximum);
// The image's shape as the inquiries give it: width, height, bands, bits.
void MilShape(int32_t aDigitizer, int32_t aShape[4]);

#ifdef __cplusplus
}
#endif
