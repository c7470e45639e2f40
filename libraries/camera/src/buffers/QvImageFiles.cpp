// The still files of QvImageBuffer: raw images (the bytes alone) and bitmaps (8 bits per pixel with a
// gray palette, or 32 bits per pixel). Plain POSIX file calls: the error number is the system's last
// error, and each header, palette entry and row is one write, so a failure shows where it happened.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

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

int OpenForWriting(const QvString& aName) {
  return open(aName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// One write of aSize bytes; the count written, or -1.
ssize_t WriteOnce(int aFile, const void* aData, size_t aSize) {
  ssize_t lWritten;
  do {
    lWritten = write(aFile, aData, aSize);
  } while (lWritten < 0 && errno == EINTR);
  return lWritten;
}

// One read of aSize bytes; the count read, or -1.
ssize_t ReadOnce(int aFile, void* aData, size_t aSize) {
  ssize_t lRead;
  do {
    lRead = read(aFile, aData, aSize);
  } while (lRead < 0 && errno == EINTR);
  return lRead;
}

// A bitmap part that must be written whole.
void WritePart(int aFile, const void* aData, size_t aSize) {
  if (WriteOnce(aFile, aData, aSize) != ssize_t(aSize))
    QV_THROW_OS("Cannot write output file", QV_RESULT_FILE_ERROR, uint32_t(errno));
}

// The two headers of a bitmap of aBitCount bits per pixel whose rows take aRowSize bytes.
void WriteHeaders(int aFile, uint32_t aWidth, uint32_t aHeight, uint32_t aBitCount, uint32_t aRowSize) {
  const bool lPalette = aBitCount == 8;
  const uint32_t lOffset = kFileHeaderSize + kInfoHeaderSize + (lPalette ? kPaletteEntries * 4 : 0);
  const uint32_t lImageSize = aRowSize * aHeight;
  uint8_t lFile[kFileHeaderSize] = {'B', 'M'};
  PutLE32(lFile + 2, lOffset + lImageSize);
  PutLE32(lFile + 10, lOffset);
  uint8_t lInfo[kInfoHeaderSize] = {};
  PutLE32(lInfo + 0, kInfoHeaderSize);
  PutLE32(lInfo + 4, aWidth);
  PutLE32(lInfo + 8, aHeight);  // positive: the rows go bottom-up
  PutLE16(lInfo + 12, 1);
  PutLE16(lInfo + 14, uint16_t(aBitCount));
  PutLE32(lInfo + 20, lImageSize);
  PutLE32(lInfo + 32, lPalette ? kPaletteEntries : 0);
  WritePart(aFile, lFile, sizeof(lFile));
  WritePart(aFile, lInfo, sizeof(lInfo));
}

// The gray palette: entry i is i, i, i, i. A palette entry that fails to write is not noticed; the
// rows after it fail then.
void WritePalette(int aFile) {
  for (uint32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t lEntry[4] = {uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i)};
    (void)WriteOnce(aFile, lEntry, sizeof(lEntry));
  }
}

// The rows from the last line up, each padded with zero bytes to aRowSize.
void WriteRows(int aFile, const uint8_t* aImage, uint32_t aLineSize, uint32_t aHeight, uint32_t aRowSize) {
  std::vector<uint8_t> lRow(aRowSize, 0);
  for (uint32_t lLine = aHeight; lLine-- > 0;) {
    memcpy(lRow.data(), aImage + size_t(lLine) * aLineSize, aLineSize);
    WritePart(aFile, lRow.data(), aRowSize);
  }
}

// Converts the image into the output type; the converter's code when it fails.
QvResult ConvertForBitmap(const QvPixelType& aSource, const QvPixelType& aOutput, const void* aImage,
                          uint32_t aWidth, uint32_t aHeight, uint32_t aFlags, const QvRGBFilter* aFilter,
                          uint8_t* aDestination) {
  const QvPixelConverter& lConverter = aOutput.GetConverterFrom(aSource);
  if (aFilter != nullptr) {
    return lConverter.Convert(*aFilter, aImage, aWidth, aHeight, aDestination, aWidth, aHeight, aWidth,
                              aHeight, aFlags, 0);
  }
  return lConverter.Convert(aImage, aWidth, aHeight, aDestination, aWidth, aHeight, aWidth, aHeight, aFlags,
                            0);
}

}  // namespace

QvResult QvImageBuffer::SaveRaw(const QvString& aName, const void* aBuffer, uint32_t aBufferSize) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aBufferSize > 0);
  if (aBuffer == nullptr || aBufferSize == 0) return QV_RESULT_INVALID_ARGUMENT;
  File lFile(OpenForWriting(aName));
  if (!lFile.IsOpen()) return QV_RESULT_CANNOT_OPEN_FILE;
  return WriteOnce(lFile.Get(), aBuffer, aBufferSize) == ssize_t(aBufferSize) ? QV_RESULT_OK
                                                                              : QV_RESULT_FILE_ERROR;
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
  if (!lOutput->HasConverterFrom(*lSource)) return QV_RESULT_NOT_FOUND;
  const uint32_t lOutputSize = lOutput->GetBufferSizeFor(aWidth, aHeight);
  if (lOutputSize == 0xFFFFFFFF) return QV_RESULT_NOT_ENOUGH_MEMORY;
  // Zeroed: a converter that leaves pixels unwritten must not put stale memory into a file.
  std::unique_ptr<uint8_t[]> lImage(new (std::nothrow) uint8_t[lOutputSize]());
  if (!lImage) return QV_RESULT_NOT_ENOUGH_MEMORY;
  QvResult lResult =
      ConvertForBitmap(*lSource, *lOutput, aBuffer, aWidth, aHeight, aFlags, aFilter, lImage.get());
  if (lResult != QV_RESULT_OK) return lResult;

  File lFile(OpenForWriting(aName));
  if (!lFile.IsOpen()) return QV_RESULT_CANNOT_OPEN_FILE;
  try {
    const uint32_t lBitCount = lGray ? 8 : 32;
    const uint32_t lLineSize = lGray ? aWidth : aWidth * 4;
    const uint32_t lRowSize = (lLineSize + 3) & ~3u;
    WriteHeaders(lFile.Get(), aWidth, aHeight, lBitCount, lRowSize);
    if (lGray) WritePalette(lFile.Get());
    WriteRows(lFile.Get(), lImage.get(), lLineSize, aHeight, lRowSize);
  } catch (const QvErrorInfo& lError) {
    return lError.mResult;
  } catch (...) {
    return QV_RESULT_UNEXPECTED_EXCEPTION;
  }
  return QV_RESULT_OK;
}
