/*
 * Calls the digitizer functions from C and gathers what they report. The hooks write into a log
 * the caller owns, which must therefore stay alive until MilUnhookAll has removed them.
 */
#include "mil_calls.h"

#include <stdint.h>
#include <string.h>

#include "QvMILDriver.h"

static int32_t RecordHook(int32_t aType, int32_t aEventID, void* aUser) {
  MilHookLog* lLog = (MilHookLog*)aUser;
  (void)aEventID;
  if (lLog->mOrderCount < 16) lLog->mOrder[lLog->mOrderCount++] = aType;
  if (aType >= 0 && aType < 16) ++lLog->mCounts[aType];
  /* Queued grabs raise the number in flight and frame ends lower it: queued, queued, frame end,
     queued gives 1, 2, 1, 2 and a maximum of 2. */
  if (aType == QV_MDIG_HOOK_GRAB_QUEUED && ++lLog->mInFlight > lLog->mMaxInFlight)
    lLog->mMaxInFlight = lLog->mInFlight;
  if (aType == QV_MDIG_HOOK_FRAME_END) --lLog->mInFlight;
  return 0;
}

static const int32_t kHookTypes[] = {QV_MDIG_HOOK_GRAB_END, QV_MDIG_HOOK_GRAB_START, QV_MDIG_HOOK_FRAME_END,
                                     QV_MDIG_HOOK_GRAB_QUEUED};

/* Checks both ways of answering: a failure must leave lID untouched, a success must give the same
   ID twice. Otherwise -1. */
int32_t MilAlloc(int32_t aDevice) {
  int32_t lID = -1;
  int32_t lResult = QvMdigAlloc(1, aDevice, 0, 0, &lID);
  if (lResult == 0) return lID == -1 ? 0 : -1;
  return lResult == lID ? lResult : -1;
}

void MilHookAll(int32_t aDigitizer, MilHookLog* aLog) {
  /* Cleared before the first hook is set, since clearing later could wipe recorded calls. */
  memset(aLog, 0, sizeof(*aLog));
  for (size_t i = 0; i < sizeof(kHookTypes) / sizeof(kHookTypes[0]); ++i)
    QvMdigHookFunction(aDigitizer, kHookTypes[i], RecordHook, aLog);
}

void MilUnhookAll(int32_t aDigitizer) {
  for (size_t i = 0; i < sizeof(kHookTypes) / sizeof(kHookTypes[0]); ++i)
    QvMdigHookFunction(aDigitizer, kHookTypes[i] | QV_MDIG_HOOK_REMOVE, 0, 0);
}

void MilWriteUntil(int32_t aDigitizer, const char* aText, int32_t aDelimiter) {
  QvMdigControl(aDigitizer, 5013, aDelimiter);
  QvMdigControl(aDigitizer, 5009, QV_MDIG_DEFAULT);
  QvMdigControl(aDigitizer, 5008, (double)(uintptr_t)aText);
}

/* Sets no delimiter; the one from an earlier item 5013 stays in force. */
void MilReadUntil(int32_t aDigitizer, uint8_t* aOut, int32_t aMaximum) {
  QvMdigControl(aDigitizer, 5011, QV_MDIG_DEFAULT);
  QvMdigControl(aDigitizer, 5012, aMaximum);
  QvMdigControl(aDigitizer, 5010, (double)(uintptr_t)aOut);
}

void MilShape(int32_t aDigitizer, int32_t aShape[4]) {
  const int32_t lItems[4] = {1002, 1003, 1005, 1007};
  for (int i = 0; i < 4; ++i) aShape[i] = QvMdigInquire(aDigitizer, lItems[i], 0);
}
