/* qv-mil-grab: a program written against the MIL-style digitizer functions, in C as such programs are.
 * It allocates digitizer 0 of the "config.xml" in the current folder, grabs five frames into an image
 * buffer of the imaging package (here its stand-in) and prints the first bytes of each.
 *   qv-mil-grab [FRAMES]   (1 to 100, default 5); status 0, 1 when a step fails, 2 for a bad argument */
#include <stdio.h>
#include <stdlib.h>

#include "QvMILDriver.h"
#include "QvMilHost.h"
#include "QvProgramOptionsC.h"

#define FIRST_BYTES 8

static const char kUsage[] =
    "usage: qv-mil-grab [FRAMES]\n"
    "  FRAMES             frames to grab from digitizer 0 of ./config.xml, 1 to 100 (default 5)\n"
    "  --help, --version  this text; the program's and the kit's version\n"
    "exit status: 0 when done, 1 when a step fails, 2 for bad arguments\n";

int main(int argc, char** argv) {
  long lFrames = 5;
  int lFirst = 1;
  const int lParsed = QvProgramOptions_ParseC(argc, argv, "qv-mil-grab", kUsage, &lFirst);
  if (lParsed >= 0) return lParsed;
  char* lEnd = NULL;
  if (argc - lFirst > 1 || (argc - lFirst == 1 && ((lFrames = strtol(argv[lFirst], &lEnd, 10)) < 1 ||
                                                   lFrames > 100 || *lEnd != '\0'))) {
    fputs("qv-mil-grab: FRAMES is a number from 1 to 100\nTry 'qv-mil-grab --help' for more information.\n",
          stderr);
    return 2;
  }
  /* Warnings on standard error, as a program that wants the package's warning boxes gets them. */
  QvMilHost_SetMessageBoxes(1);
  int32_t lDigitizer = 0;
  if (QvMdigAlloc(1, QV_MDIG_DEFAULT, 0, 0, &lDigitizer) == 0) {
    fputs("qv-mil-grab: no digitizer\n", stderr);
    return 1;
  }
  const int32_t lWidth = QvMdigInquire(lDigitizer, 1002, NULL);
  const int32_t lHeight = QvMdigInquire(lDigitizer, 1003, NULL);
  const int32_t lBands = QvMdigInquire(lDigitizer, 1005, NULL);
  const int32_t lBits = QvMdigInquire(lDigitizer, 1007, NULL);
  printf("qv-mil-grab: digitizer %d, %dx%d, %d band(s) of %d bits\n", (int)lDigitizer, (int)lWidth,
         (int)lHeight, (int)lBands, (int)lBits);
  const int32_t lBuffer = QvMilHost_AllocBuffer(lWidth, lHeight, lBands, lBits > 8 ? 2 : 1);
  int lStatus = 0;
  if (lBuffer == 0) {
    fputs("qv-mil-grab: no image buffer of that shape\n", stderr);
    lStatus = 1;
  }
  for (long i = 0; lStatus == 0 && i < lFrames; ++i) {
    const uint32_t lBefore = QvMilHost_PutCount(lBuffer);
    QvMdigGrab(lDigitizer, lBuffer);
    if (QvMilHost_PutCount(lBuffer) != lBefore + 1) {
      fprintf(stderr, "qv-mil-grab: frame %ld did not arrive\n", i);
      lStatus = 1;
      break;
    }
    uint8_t lBytes[FIRST_BYTES];
    const uint32_t lCount = QvMilHost_ReadBuffer(lBuffer, lBytes, FIRST_BYTES);
    printf("frame %ld:", i);
    for (uint32_t b = 0; b < lCount; ++b) printf(" %u", (unsigned)lBytes[b]);
    printf("\n");
  }
  if (lBuffer != 0) QvMilHost_FreeBuffer(lBuffer);
  QvMdigFree(lDigitizer);
  return lStatus;
}
