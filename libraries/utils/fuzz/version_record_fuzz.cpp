// Fuzz target of the version record reader: any bytes as a file whose ELF headers and record are
// read, and as the text of a record. Refusals are fine; reads past the input are not.
#include <cstdint>
#include <string>
#include <string_view>

#include "QvVersionRecord.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lPath = qvfuzz::WriteInput("input.so", aData, aSize);
  QvVersionRecord lRecord;
  lRecord.ReadFromFile(lPath);
  std::string lVersion;
  lRecord.Find(QV_VERSION_BLOCK_US_ENGLISH, QV_VERSION_FILE_VERSION, lVersion);
  lRecord.Parse(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  return 0;
}
