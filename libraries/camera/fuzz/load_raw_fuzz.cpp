// Fuzz target of the raw still files: any bytes as a raw file, read into blocks smaller than, as large
// as and larger than the file, and into an image buffer's frame. A read that succeeds gives the file's
// bytes and length exactly; one refused as too small names the length and leaves the block as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QvImageBuffer.h"
#include "QvPixelTypeID.h"
#include "fuzz_input.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

void ReadInto(const std::string& aFile, const uint8_t* aData, size_t aSize, uint32_t aRoom) {
  std::vector<uint8_t> lBlock(aRoom, kUntouched);
  uint32_t lCount = aRoom;
  const QvResult lResult = QvImageBuffer::LoadRaw(aFile.c_str(), lBlock.data(), &lCount);
  if (lResult == QV_RESULT_OK) {
    if (lCount != aSize || (aSize > 0 && memcmp(lBlock.data(), aData, aSize) != 0)) abort();
    for (size_t i = aSize; i < aRoom; ++i)
      if (lBlock[i] != kUntouched) abort();
  } else if (lResult == QV_RESULT_BUFFER_TOO_SMALL) {
    if (lCount != aSize || aSize <= aRoom) abort();
    for (uint8_t lByte : lBlock)
      if (lByte != kUntouched) abort();
  } else {
    abort();  // a regular file of the run's own always opens
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lFile = qvfuzz::WriteInput("image.raw", aData, aSize);
  const uint32_t lSize = uint32_t(aSize);
  for (uint32_t lRoom : {lSize > 1 ? lSize - 1 : 1u, lSize > 0 ? lSize : 1u, lSize + 7})
    ReadInto(lFile, aData, aSize, lRoom);
  // Into a frame of 16 x 16 gray pixels: a file of another length is read as far as it fits, or refused.
  QvImageBuffer lImage(16, 16, GRAYSCALE_8);
  const QvResult lLoaded = lImage.Load(lFile.c_str(), GRAYSCALE_8, 0);
  if (lLoaded != QV_RESULT_OK && lLoaded != QV_RESULT_BUFFER_TOO_SMALL) abort();
  if ((lLoaded == QV_RESULT_OK) != (aSize <= 256)) abort();
  return 0;
}
