// The still files of QvImageBuffer: raw images (the bytes alone) and bitmaps (8 bits per pixel with a
// gray palette, or 32 bits per pixel). Plain POSIX file calls: the error number is the system's last
// error. A still is written whole or not at all: through a temporary file renamed over the name, never
// through a link by that name or into a FIFO or device, so that a full disk leaves no part of a frame
// and a link among a folder's frames cannot redirect a write elsewhere.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <qvp/file_replace.h>

#include "LittleEndian.h"
#include "QvImageBuffer.h"
#include "QvPixelConverter.h"
#include "QvPixelType.h"
#include "QvPixelTypeFactory.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPaletteEntries = 256;

// Closes the file on every path.
class File {
 public:
  explicit File(int aDescriptor) : mDescriptor(aDescriptor) {}
  ~File() {
    if (mDescriptor >= 0) close(mDescriptor);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int Get() const { return mDescriptor; }
  bool IsOpen() const { return mDescriptor >= 0; }

 private:
  int mDescriptor;
};

// One read of aSize bytes; the count read, or -1.
ssize_t ReadOnce(int aFile, void* aData, size_t aSize) {
  ssize_t lRead;
  do {
    lRead = read(aFile, aData, aSize);
  } while (lRead < 0 && errno == EINTR);
  return lRead;
}

// The bitmap file of an image converted to aBitCount bits per pixel (aImage: its lines top-down, each
// aLineSize bytes): the two headers, the gray palette for 8 bits per pixel, then the rows from the last
// line up, each padded with zero bytes to a multiple of 4.
std::string BitmapFile(const uint8_t* aImage, uint32_t aWidth, uint32_t aHeight, uint32_t aBitCount,
                       uint32_t aLineSize) {
  const bool lPalette = aBitCount == 8;
  const uint32_t lRowSize = (aLineSize + 3) & ~3u;
  const uint32_t lOffset = kFileHeaderSize + kInfoHeaderSize + (lPalette ? kPaletteEntries * 4 : 0);
  const uint64_t lPadded = uint64_t(lRowSize) * aHeight;
  // The header holds the file's size in 32 bits.
  if (lPadded > 0xFFFFFFFFu - lOffset) throw std::bad_alloc();
  const uint32_t lImageSize = uint32_t(lPadded);
  std::string lFile(size_t(lOffset) + lImageSize, '\0');
  uint8_t* lBytes = reinterpret_cast<uint8_t*>(lFile.data());
  lBytes[0] = 'B';
  lBytes[1] = 'M';
  PutLE32(lBytes + 2, lOffset + lImageSize);
  PutLE32(lBytes + 10, lOffset);
  uint8_t* lInfo = lBytes + kFileHeaderSize;
  PutLE32(lInfo + 0, kInfoHeaderSize);
  PutLE32(lInfo + 4, aWidth);
  PutLE32(lInfo + 8, aHeight);  // positive: the rows go bottom-up
  PutLE16(lInfo + 12, 1);
  PutLE16(lInfo + 14, uint16_t(aBitCount));
  PutLE32(lInfo + 20, lImageSize);
  PutLE32(lInfo + 32, lPalette ? kPaletteEntries : 0);
  // The gray palette: entry i is i, i, i, i.
  for (uint32_t i = 0; lPalette && i < kPaletteEntries; ++i)
    memset(lBytes + kFileHeaderSize + kInfoHeaderSize + i * 4, int(i), 4);
  uint8_t* lRow = lBytes + lOffset;
  for (uint32_t lLine = aHeight; lLine-- > 0; lRow += lRowSize)
    memcpy(lRow, aImage + size_t(lLine) * aLineSize, aLineSize);
  return lFile;
}

// Writes aContent as aName whole or not at all (qvp::WriteWholeFile: never through a link or into
// anything but a regular file); errno tells why it failed. QV_RESULT_CANNOT_OPEN_FILE when the file
// could not be made, QV_RESULT_FILE_ERROR when its content could not be written.
QvResult WriteStill(const QvString& aName, std::string_view aContent) {
  bool lWriting = false;
  const bool lWritten = qvp::WriteWholeFile(aName.c_str(), [&](int aFile) {
    lWriting = true;
    while (!aContent.empty()) {
      const ssize_t lCount = write(aFile, aContent.data(), aContent.size());
      if (lCount < 0 && errno == EINTR) continue;
      if (lCount <= 0) {
        // A write that stores nothing without an error: the disk is full.
        if (lCount == 0) errno = ENOSPC;
        return false;
      }
      aContent.remove_prefix(size_t(lCount));
    }
    return true;
  });
  if (lWritten) return QV_RESULT_OK;
  return lWriting ? QV_RESULT_FILE_ERROR : QV_RESULT_CANNOT_OPEN_FILE;
}

// Converts the image into the output type; the converter's code when it fails.
QvResult ConvertForBitmap(const QvPixelConverter& aConverter, const void* aImage, uint32_t aWidth,
                          uint32_t aHeight, uint32_t aFlags, const QvRGBFilter* aFilter,
                          uint8_t* aDestination) {
  if (aFilter != nullptr) {
    return aConverter.Convert(*aFilter, aImage, aWidth, aHeight, aDestination, aWidth, aHeight, aWidth,
                              aHeight, aFlags, 0);
  }
  return aConverter.Convert(aImage, aWidth, aHeight, aDestination, aWidth, aHeight, aWidth, aHeight, aFlags,
                            0);
}

}  // namespace

QvResult QvImageBuffer::SaveRaw(const QvString& aName, const void* aBuffer, uint32_t aBufferSize) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aBufferSize > 0);
  if (aBuffer == nullptr || aBufferSize == 0) return QV_RESULT_INVALID_ARGUMENT;
  return WriteStill(aName, std::string_view(static_cast<const char*>(aBuffer), aBufferSize));
}

QvResult QvImageBuffer::LoadRaw(const QvString& aName, void* aBuffer, uint32_t* aBufferSize) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aBufferSize != 0);
  QV_ASSERT(aBufferSize == nullptr || *aBufferSize > 0);
  if (aBuffer == nullptr || aBufferSize == nullptr || *aBufferSize == 0) return QV_RESULT_INVALID_ARGUMENT;
  // Opened without blocking: a FIFO named as the file would otherwise wait for a writer forever.
  File lFile(open(aName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!lFile.IsOpen()) return QV_RESULT_CANNOT_OPEN_FILE;
  // A folder, a FIFO or a device opens too, but holds no image.
  struct stat lStatus = {};
  if (fstat(lFile.Get(), &lStatus) != 0 || !S_ISREG(lStatus.st_mode)) return QV_RESULT_CANNOT_OPEN_FILE;
  const off_t lEnd = lseek(lFile.Get(), 0, SEEK_END);
  if (lEnd < 0 || lseek(lFile.Get(), 0, SEEK_SET) != 0) return QV_RESULT_FILE_ERROR;
  const uint32_t lLength = lEnd > off_t(0xFFFFFFFF) ? 0xFFFFFFFF : uint32_t(lEnd);
  if (uint64_t(lEnd) > *aBufferSize) {
    *aBufferSize = lLength;
    return QV_RESULT_BUFFER_TOO_SMALL;
  }
  *aBufferSize = lLength;
  if (lLength == 0) return QV_RESULT_OK;
  return ReadOnce(lFile.Get(), aBuffer, lLength) == ssize_t(lLength) ? QV_RESULT_OK : QV_RESULT_FILE_ERROR;
}

QvResult QvImageBuffer::SaveBitmap(const QvString& aName, const void* aBuffer, uint32_t aBufferSize,
                                   uint32_t aWidth, uint32_t aHeight, PixelTypeID aPixelType, uint32_t aFlags,
                                   const QvRGBFilter* aFilter) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aBufferSize > 0);
  QV_ASSERT(aWidth > 0);
  QV_ASSERT(aHeight > 0);
  QV_ASSERT(QvPixelTypeFactory::HasPixelType(aPixelType));
  if (aBuffer == nullptr || aBufferSize == 0 || aWidth == 0 || aHeight == 0)
    return QV_RESULT_INVALID_ARGUMENT;
  std::unique_ptr<QvPixelType> lSource(QvPixelTypeFactory::CreatePixelType(aPixelType));
  // The converters read a whole image: a shorter block would be read past its end.
  if (!lSource || aBufferSize < lSource->GetBufferSizeFor(aWidth, aHeight)) return QV_RESULT_INVALID_ARGUMENT;
  const bool lGray = (aPixelType & PIXEL_TYPE_GRAYSCALE) != 0;
  std::unique_ptr<QvPixelType> lOutput(QvPixelTypeFactory::CreatePixelType(lGray ? GRAYSCALE_8 : BGR_32));
  if (!lOutput) return QV_RESULT_NOT_ENOUGH_MEMORY;
  const QvPixelConverter* lConverter =
      QvPixelTypeFactory::FindConverter(lSource->GetTypeID(), lOutput->GetTypeID());
  if (lConverter == nullptr) return QV_RESULT_NOT_FOUND;
  const uint32_t lOutputSize = lOutput->GetBufferSizeFor(aWidth, aHeight);
  if (lOutputSize == 0xFFFFFFFF) return QV_RESULT_NOT_ENOUGH_MEMORY;
  // Zeroed: a converter that leaves pixels unwritten must not put stale memory into a file.
  std::unique_ptr<uint8_t[]> lImage(new (std::nothrow) uint8_t[lOutputSize]());
  if (!lImage) return QV_RESULT_NOT_ENOUGH_MEMORY;
  QvResult lResult = ConvertForBitmap(*lConverter, aBuffer, aWidth, aHeight, aFlags, aFilter, lImage.get());
  if (lResult != QV_RESULT_OK) return lResult;

  std::string lFile;
  try {
    lFile = BitmapFile(lImage.get(), aWidth, aHeight, lGray ? 8 : 32, lGray ? aWidth : aWidth * 4);
  } catch (const std::bad_alloc&) {
    return QV_RESULT_NOT_ENOUGH_MEMORY;
  }
  lImage.reset();
  return WriteStill(aName, lFile);
}
