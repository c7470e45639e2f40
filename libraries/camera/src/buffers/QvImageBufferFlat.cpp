// The flat functions of QvImageBuffer: each forwards to one operation; nothing escapes them.
#include "QvImageBuffer.h"

// Offers the buffer's operations as noexcept functions on a handle or a file name. Two macros
// carry most bodies: a null handle or name returns a failure value before anything is used, and
// the call itself runs inside QvFlatGuard, which is given the value to return on failure. A handle
// comes from QvImageBuffer_Init and ends with QvImageBuffer_Destroy.
#define QV_IMAGE_BUFFER_CALL(aType, aFailure, aCall)           \
  QV_ASSERT(aHandle != 0);                                     \
  if (aHandle == nullptr) return static_cast<aType>(aFailure); \
  return QvFlatGuard<aType>(static_cast<aType>(aFailure), [&]() -> aType { return aHandle->aCall; })

// The QvString is built inside the guarded lambda, so an exception from making it is covered too.
// The calls passed as aCall refer to it by the name lName.
#define QV_IMAGE_FILE_CALL(aCall)                                    \
  QV_ASSERT(aFileName != 0);                                         \
  if (aFileName == nullptr) return QV_RESULT_INVALID_ARGUMENT;       \
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { \
    const QvString lName(aFileName);                                 \
    return QvImageBuffer::aCall;                                     \
  })

QvImageBuffer* QvImageBuffer_Init(void) noexcept {
  return QvFlatGuard<QvImageBuffer*>(nullptr, [] { return QV_NEW QvImageBuffer(); });
}

// Deleting null does nothing, so a null handle needs no test here.
void QvImageBuffer_Destroy(QvImageBuffer* aHandle) noexcept { delete aHandle; }

uint32_t QvImageBuffer_GetSizeX(QvImageBuffer* aHandle) noexcept {
  // A result of 0 means failure, since a buffer is at least 1 pixel wide.
  QV_IMAGE_BUFFER_CALL(uint32_t, 0, GetSizeX());
}

uint32_t QvImageBuffer_GetSizeY(QvImageBuffer* aHandle) noexcept {
  QV_IMAGE_BUFFER_CALL(uint32_t, 0, GetSizeY());
}

const QvPixelType* QvImageBuffer_GetFormat(QvImageBuffer* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // The caller gets a pointer to the buffer's own pixel type: it must not delete it, nor use it
  // after a change of shape or after QvImageBuffer_Destroy.
  return aHandle == nullptr ? nullptr : &aHandle->GetFormat();
}

QvResult QvImageBuffer_SetCapacity(QvImageBuffer* aHandle, uint32_t aX, uint32_t aY,
                                   PixelTypeID aPixelType) noexcept {
  QV_IMAGE_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, SetCapacity(aX, aY, aPixelType));
}

QvResult QvImageBuffer_Load(QvImageBuffer* aHandle, const char* aFileName, PixelTypeID aPixelType,
                            uint32_t aFlags) noexcept {
  // Only the handle is tested here; Load itself refuses a null file name and records the error in
  // the buffer.
  QV_IMAGE_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, Load(aFileName, aPixelType, aFlags));
}

QvResult QvImageBuffer_Save(QvImageBuffer* aHandle, const char* aFileName, PixelTypeID aPixelType,
                            uint32_t aFlags) noexcept {
  QV_IMAGE_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, Save(aFileName, aPixelType, aFlags));
}

QvResult QvImageBuffer_SaveRaw(const char* aFileName, const void* aBuffer, uint32_t aBufferSize) noexcept {
  QV_IMAGE_FILE_CALL(SaveRaw(lName, aBuffer, aBufferSize));
}

QvResult QvImageBuffer_LoadRaw(const char* aFileName, void* aBuffer, uint32_t* aBufferSize) noexcept {
  QV_IMAGE_FILE_CALL(LoadRaw(lName, aBuffer, aBufferSize));
}

QvResult QvImageBuffer_SaveBitmap(const char* aFileName, const void* aBuffer, uint32_t aBufferSize,
                                  uint32_t aWidth, uint32_t aHeight, PixelTypeID aPixelType, uint32_t aFlags,
                                  const QvRGBFilter* aFilter) noexcept {
  QV_IMAGE_FILE_CALL(SaveBitmap(lName, aBuffer, aBufferSize, aWidth, aHeight, aPixelType, aFlags, aFilter));
}
