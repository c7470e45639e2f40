/* QvImageBuffer: a frame queue whose frames each hold one image of a fixed width, height and pixel
   type, with the raw and bitmap still files; and its flat functions, includable from C. */
#pragma once

#include "QvImgFlat.h"

#ifdef __cplusplus
#include "QvBuffer.h"
#include "QvString.h"

struct QvImageBufferInternal;

// The shape (width, height, pixel type) decides the byte capacity of every frame. Shapes that cannot
// be (an unregistered pixel type, a zero side, an image of 4 GiB or more) are refused with 18; the
// buffer then keeps the shape it had, and a constructor given one makes a 1 x 1 GRAYSCALE_8 buffer and
// records why. No lock of its own: change the shape only while nobody reads or writes frames.
// Both SetCapacity forms hide QvBuffer::SetCapacity(uint32_t) on purpose: on an image buffer a byte
// capacity is not taken.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
class QV_EXPORT QvImageBuffer : public QvBuffer {
 public:
  // In the flags of Save: write a bitmap file instead of a raw one. The low byte carries the lock flags.
  static constexpr uint32_t FLAG_BITMAP = 0x100;

  // Marks the refusing byte-capacity form below as a function of its own (see there).
  struct ByteCapacity {};

  explicit QvImageBuffer(unsigned int aSizeX = 1, unsigned int aSizeY = 1,
                         const PixelTypeID& aPixelType = GRAYSCALE_8);
  ~QvImageBuffer() override;

  unsigned int GetSizeX() const;
  unsigned int GetSizeY() const;
  const QvPixelType& GetFormat() const;

  // The same shape keeps the frames as they are; another one re-sizes them when the byte count changes.
  QvResult SetCapacity(unsigned int aX, unsigned int aY, const PixelTypeID& aPixelType);

  // The frames of an image buffer follow its shape: a byte capacity given on an image buffer is refused
  // with QV_RESULT_NOT_SUPPORTED (and a failed debug check). Its parameter list differs from that of
  // QvBuffer::SetCapacity by the defaulted tag, so it does not override it: a call through a QvBuffer
  // reference (or QvBuffer_SetCapacity) still sets the byte capacity.
  virtual QvResult SetCapacity(unsigned int aCapacity, ByteCapacity aTag = ByteCapacity());

  // Reads a raw file into a frame and queues it, the frame's size being the file's length. The pixel
  // type is not used: the bytes are taken as the buffer's own format. FLAG_BITMAP is refused with 35.
  QvResult Load(const char* aName, const PixelTypeID& aPixelType, uint32_t aFlags);
  // Writes the frame locked for reading (lock flags in the low byte) as a raw file, or with FLAG_BITMAP
  // as a bitmap; an interlaced format is de-interlaced first. The pixel type is not used.
  QvResult Save(const char* aName, const PixelTypeID& aPixelType, uint32_t aFlags);

  // The still files. They record no error anywhere: the result code is all the caller gets.
  // The file holds exactly the aBufferSize bytes.
  static QvResult SaveRaw(const QvString& aName, const void* aBuffer, uint32_t aBufferSize);
  // Reads the whole file; *aBufferSize: in, the room at aBuffer; out, the file's length (also when the
  // file is too long, which gives QV_RESULT_BUFFER_TOO_SMALL and reads nothing).
  static QvResult LoadRaw(const QvString& aName, void* aBuffer, uint32_t* aBufferSize);
  // Converts a whole image to GRAYSCALE_8 (grayscale types) or BGR_32 (the others) with the converter
  // flags and filter given, and writes it as a bitmap file of 8 bits per pixel with a gray palette, or
  // of 32 bits per pixel. aBufferSize must hold the whole image.
  static QvResult SaveBitmap(const QvString& aName, const void* aBuffer, uint32_t aBufferSize,
                             uint32_t aWidth, uint32_t aHeight, PixelTypeID aPixelType, uint32_t aFlags,
                             const QvRGBFilter* aFilter = nullptr);

 private:
  // Writes the locked frame's bytes.
  QvResult SaveFrame(const char* aName, const uint8_t* aData, uint32_t aSize, bool aBitmap);

  QvImageBufferInternal* mInternal;
};
#pragma GCC diagnostic pop
#else
typedef struct QvImageBuffer QvImageBuffer;
#endif

/* Flat functions. A null handle gives QV_RESULT_INVALID_ARGUMENT, 0 or a null pointer; Destroy ignores
   it. The functions without a handle give QV_RESULT_INVALID_ARGUMENT for a null file name. */
QV_FLAT QvImageBuffer* QvImageBuffer_Init(void) QV_NOEXCEPT;
QV_FLAT void QvImageBuffer_Destroy(QvImageBuffer* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvImageBuffer_GetSizeX(QvImageBuffer* aHandle) QV_NOEXCEPT;
QV_FLAT uint32_t QvImageBuffer_GetSizeY(QvImageBuffer* aHandle) QV_NOEXCEPT;
/* Owned by the buffer: valid until its shape changes. */
QV_FLAT const QvPixelType* QvImageBuffer_GetFormat(QvImageBuffer* aHandle) QV_NOEXCEPT;
QV_FLAT QvResult QvImageBuffer_SetCapacity(QvImageBuffer* aHandle, uint32_t aX, uint32_t aY,
                                           PixelTypeID aPixelType) QV_NOEXCEPT;
QV_FLAT QvResult QvImageBuffer_Load(QvImageBuffer* aHandle, const char* aFileName, PixelTypeID aPixelType,
                                    uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvImageBuffer_Save(QvImageBuffer* aHandle, const char* aFileName, PixelTypeID aPixelType,
                                    uint32_t aFlags) QV_NOEXCEPT;
QV_FLAT QvResult QvImageBuffer_SaveRaw(const char* aFileName, const void* aBuffer,
                                       uint32_t aBufferSize) QV_NOEXCEPT;
QV_FLAT QvResult QvImageBuffer_LoadRaw(const char* aFileName, void* aBuffer,
                                       uint32_t* aBufferSize) QV_NOEXCEPT;
QV_FLAT QvResult QvImageBuffer_SaveBitmap(const char* aFileName, const void* aBuffer, uint32_t aBufferSize,
                                          uint32_t aWidth, uint32_t aHeight, PixelTypeID aPixelType,
                                          uint32_t aFlags, const QvRGBFilter* aFilter) QV_NOEXCEPT;
