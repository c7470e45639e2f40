// Outside input of the firmware upload's file conversions: the first byte picks the converter (table
// record, defect map, firmware image, S-records appended to an image), the rest is the user's file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "FileConversions.h"

namespace {

int MemoryFile(const uint8_t* aData, size_t aSize) {
  const int lFile = memfd_create("input", MFD_CLOEXEC);
  if (lFile < 0) return -1;
  if (aSize > 0 && write(lFile, aData, aSize) != ssize_t(aSize)) {
    close(lFile);
    return -1;
  }
  lseek(lFile, 0, SEEK_SET);
  return lFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const int lIn = MemoryFile(aData + 1, aSize - 1);
  const int lOut = memfd_create("output", MFD_CLOEXEC);
  if (lIn >= 0 && lOut >= 0) {
    switch (aData[0] % 4) {
      case 0:
        firmware::ConvertTable(lIn, lOut, firmware::kLookupTableTag);
        break;
      case 1:
        firmware::ConvertDefectMap(lIn, lOut);
        break;
      case 2:
        firmware::ConvertFirmware(lIn, lOut);
        break;
      default: {
        const uint8_t lHeader[8] = {};
        if (write(lOut, lHeader, sizeof(lHeader)) == 8) firmware::AppendSRecordImage(lIn, lOut);
        break;
      }
    }
  }
  if (lIn >= 0) close(lIn);
  if (lOut >= 0) close(lOut);
  return 0;
}
