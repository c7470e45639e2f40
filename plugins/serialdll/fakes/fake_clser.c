/* Camera Link serial libraries for tests: a loop-back whose reads give back what was written, logging
   every call (function, count offered, time-out) in memory and, when FAKE_CLSER_LOG names a file, there
   too. Variants: FAKE_CLSER_FAILING fails with FAKE_CLSER_FAIL_CODE (default -10004) once
   FAKE_CLSER_FAIL_AFTER bytes (default 2) went through a call's direction (only the direction
   FAKE_CLSER_FAIL_DIRECTION names, "read" or "write", when set); FAKE_CLSER_NO_CLOSE lacks
   clSerialClose. clSerialInit opens the indexes listed in FAKE_CLSER_PORTS ("0" by default) and
   fails with errno FAKE_CLSER_ERRNO (default 0) for the others. Tests reach the library's state through
   the fake_clser_* functions. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

static char gLoop[65536];
static size_t gLoopSize;
static char gLog[65536];
static size_t gLogSize;
static uint32_t gPassed[2]; /* bytes through writes, reads */
static int gRef = 7;
static void (*gHook)(int, void*);
static void* gHookContext;
static int gCalls;

static long EnvNumber(const char* aName, long aDefault) {
  const char* lText = getenv(aName);
  return lText != NULL && *lText != 0 ? strtol(lText, NULL, 0) : aDefault;
}

static void Log(const char* aFunction, uint32_t aCount, uint32_t aTimeout, uint32_t aDone, int32_t aResult) {
  char lLine[128];
  int lLength =
      snprintf(lLine, sizeof lLine, "%s %u %u -> %u %d\n", aFunction, aCount, aTimeout, aDone, aResult);
  if (lLength > 0 && gLogSize + (size_t)lLength < sizeof gLog) {
    memcpy(gLog + gLogSize, lLine, (size_t)lLength);
    gLogSize += (size_t)lLength;
    gLog[gLogSize] = 0;
  }
  const char* lFile = getenv("FAKE_CLSER_LOG");
  if (lFile != NULL && *lFile != 0) {
    FILE* lOut = fopen(lFile, "a");
    if (lOut != NULL) {
      fputs(lLine, lOut);
      fclose(lOut);
    }
  }
}

static void Hook(void) {
  ++gCalls;
  if (gHook != NULL) gHook(gCalls, gHookContext);
}

/* How many of aWanted bytes the direction passes before it fails; sets *aFail when it does. */
static uint32_t Limit(int aDirection, uint32_t aWanted, int* aFail) {
  *aFail = 0;
#ifdef FAKE_CLSER_FAILING
  const char* lOnly = getenv("FAKE_CLSER_FAIL_DIRECTION"); /* "read" or "write"; both when unset */
  if (lOnly != NULL && *lOnly != 0 && strcmp(lOnly, aDirection == 0 ? "write" : "read") != 0) return aWanted;
  uint32_t lAfter = (uint32_t)EnvNumber("FAKE_CLSER_FAIL_AFTER", 2);
  uint32_t lLeft = gPassed[aDirection] < lAfter ? lAfter - gPassed[aDirection] : 0;
  if (aWanted > lLeft) {
    *aFail = 1;
    return lLeft;
  }
#else
  (void)aDirection;
#endif
  return aWanted;
}

FAKE_EXPORT int32_t clSerialInit(uint32_t aIndex, void** aRef) {
  const char* lPorts = getenv("FAKE_CLSER_PORTS");
  char lList[128];
  snprintf(lList, sizeof lList, ",%s,", lPorts != NULL && *lPorts != 0 ? lPorts : "0");
  char lWanted[16];
  snprintf(lWanted, sizeof lWanted, ",%u,", aIndex);
  if (strstr(lList, lWanted) == NULL) {
    errno = (int)EnvNumber("FAKE_CLSER_ERRNO", 0);
    Log("init", aIndex, 0, 0, -10001);
    return -10001;
  }
  *aRef = &gRef;
  Log("init", aIndex, 0, 0, 0);
  return 0;
}

FAKE_EXPORT int32_t clSerialWrite(void* aRef, char* aBuffer, uint32_t* aCount, uint32_t aTimeout) {
  Hook();
  const uint32_t lOffered = *aCount;
  int lFail = 0;
  uint32_t lTaken = Limit(0, lOffered, &lFail);
  if (aRef != &gRef) lTaken = 0, lFail = 1;
  if (lTaken > sizeof gLoop - gLoopSize) lTaken = (uint32_t)(sizeof gLoop - gLoopSize);
  memcpy(gLoop + gLoopSize, aBuffer, lTaken);
  gLoopSize += lTaken;
  gPassed[0] += lTaken;
  *aCount = lTaken;
  const int32_t lResult = lFail ? (int32_t)EnvNumber("FAKE_CLSER_FAIL_CODE", -10004) : 0;
  Log("write", lOffered, aTimeout, lTaken, lResult);
  return lResult;
}

FAKE_EXPORT int32_t clSerialRead(void* aRef, char* aBuffer, uint32_t* aCount, uint32_t aTimeout) {
  Hook();
  const uint32_t lWanted = *aCount;
  int lFail = 0;
  uint32_t lGiven = lWanted < gLoopSize ? lWanted : (uint32_t)gLoopSize;
  lGiven = Limit(1, lGiven, &lFail);
  if (aRef != &gRef) lGiven = 0, lFail = 1;
  memcpy(aBuffer, gLoop, lGiven);
  memmove(gLoop, gLoop + lGiven, gLoopSize - lGiven);
  gLoopSize -= lGiven;
  gPassed[1] += lGiven;
  *aCount = lGiven;
  /* Nothing there: the line's time-out, at once (the fake never waits). */
  const int32_t lResult = lFail         ? (int32_t)EnvNumber("FAKE_CLSER_FAIL_CODE", -10004)
                          : lGiven == 0 ? -10004
                                        : 0;
  Log("read", lWanted, aTimeout, lGiven, lResult);
  return lResult;
}

#ifndef FAKE_CLSER_NO_CLOSE
FAKE_EXPORT void clSerialClose(void* aRef) { Log("close", aRef == &gRef ? 1 : 0, 0, 0, 0); }
#endif

FAKE_EXPORT const char* fake_clser_log(void) { return gLog; }
FAKE_EXPORT void fake_clser_reset(void) {
  gLoopSize = 0;
  gLogSize = 0;
  gLog[0] = 0;
  gPassed[0] = gPassed[1] = 0;
  gHook = NULL;
  gCalls = 0;
}
FAKE_EXPORT void fake_clser_feed(const char* aBytes, uint32_t aCount) {
  if (aCount > sizeof gLoop - gLoopSize) aCount = (uint32_t)(sizeof gLoop - gLoopSize);
  memcpy(gLoop + gLoopSize, aBytes, aCount);
  gLoopSize += aCount;
}
/* Called at the start of every read and write with the number of the call since it was set (1 first). */
FAKE_EXPORT void fake_clser_set_hook(void (*aHook)(int, void*), void* aContext) {
  gHook = aHook;
  gHookContext = aContext;
  gCalls = 0;
}
