// Memory managers: where the frames of a QvBuffer get their data blocks. QvSimpleMemoryManager takes
// them from the heap and caches released ones; QvHighMemoryManager hands out buffers that the
// high-memory buffer driver reserves, mapped into the process while a frame is locked.
#pragma once

#include "DriverSharedMemory.h"
#include "QvObject.h"
#include "QvResult.h"

class QvBuffer;
struct QvSimpleMemoryManagerInternal;
struct QvHighMemoryManagerInternal;

// A block is named by a byte pointer. A manager may name a block by something other than its address
// while it is not locked (the high-memory manager: a buffer identifier); Lock and Unlock then switch
// the name in place, which is why they take the pointer by address.
class QV_EXPORT QvMemoryManager : public QvObject {
 public:
  virtual ~QvMemoryManager();
  // *aBuffer receives a block of at least aSize bytes.
  virtual QvResult Acquire(unsigned char** aBuffer, uint32_t aSize) = 0;
  virtual QvResult Release(unsigned char* aBuffer, uint32_t aSize) = 0;
  // Frees whatever the manager keeps in reserve.
  virtual QvResult Flush() = 0;
  // Makes the block accessible for writing (true) or reading; may replace *aBuffer by its address.
  virtual QvResult Lock(unsigned char** aBuffer, bool aWrite, DriverSharedMemory* aSharedMemory);
  // Ends the access; may put the block's name back into *aBuffer.
  virtual QvResult Unlock(unsigned char** aBuffer, bool aWrite, const DriverSharedMemory* aSharedMemory);
  virtual uint32_t GetMaximumBufferCount() = 0;
};

class QV_EXPORT QvSimpleMemoryManager : public QvMemoryManager {
 public:
  static constexpr uint32_t DEFAULT_MAXIMUM_COUNT = 8;

  // aMaximumCount: most released blocks kept for reuse.
  explicit QvSimpleMemoryManager(uint32_t aMaximumCount = DEFAULT_MAXIMUM_COUNT);
  ~QvSimpleMemoryManager() override;
  QvSimpleMemoryManager(const QvSimpleMemoryManager&) = delete;
  QvSimpleMemoryManager& operator=(const QvSimpleMemoryManager&) = delete;

  QvResult Acquire(unsigned char** aBuffer, uint32_t aSize) override;
  QvResult Release(unsigned char* aBuffer, uint32_t aSize) override;
  QvResult Flush() override;
  uint32_t GetMaximumBufferCount() override;

 private:
  QvSimpleMemoryManagerInternal* mInternal;
};

// Without its driver (IsValid false) every operation but GetMaximumBufferCount and Flush fails with
// QV_RESULT_NOT_CONNECTED.
class QV_EXPORT QvHighMemoryManager : public QvMemoryManager {
 public:
  static constexpr uint32_t INVALID_ID = 0xFFFFFFFF;

  // Uses the buffer identifiers aFirstId to aLastId; aDeleteOnDestroy frees every buffer of the
  // driver when the manager goes.
  QvHighMemoryManager(uint32_t aFirstId, uint32_t aLastId, bool aDeleteOnDestroy);
  ~QvHighMemoryManager() override;
  QvHighMemoryManager(const QvHighMemoryManager&) = delete;
  QvHighMemoryManager& operator=(const QvHighMemoryManager&) = delete;

  QvResult Acquire(unsigned char** aBuffer, uint32_t aSize) override;
  QvResult Release(unsigned char* aBuffer, uint32_t aSize) override;
  QvResult Flush() override;
  QvResult Lock(unsigned char** aBuffer, bool aWrite, DriverSharedMemory* aSharedMemory) override;
  QvResult Unlock(unsigned char** aBuffer, bool aWrite, const DriverSharedMemory* aSharedMemory) override;
  uint32_t GetMaximumBufferCount() override;
  virtual bool IsValid();
  virtual QvResult DeleteBuffers();

  // Recovers the image the driver still holds in the buffer that aBuffer's next write lock obtains
  // from this manager (aBuffer must use this manager): the frame is completed with the driver's
  // record, and the result is that record's Status.
  QvResult Rescue(QvBuffer* aBuffer);

 private:
  QvHighMemoryManagerInternal* mInternal;
};

QV_FLAT QvMemoryManager* QvSimpleMemoryManager_Init(uint32_t aMaximumCount) noexcept;
QV_FLAT QvHighMemoryManager* QvHighMemoryManager_Init(uint32_t aFirstId, uint32_t aLastId) noexcept;
QV_FLAT void QvMemoryManager_Destroy(QvMemoryManager* aHandle) noexcept;
QV_FLAT QvResult QvMemoryManager_Acquire(QvMemoryManager* aHandle, unsigned char** aBuffer,
                                         uint32_t aSize) noexcept;
QV_FLAT QvResult QvMemoryManager_Release(QvMemoryManager* aHandle, unsigned char* aBuffer,
                                         uint32_t aSize) noexcept;
QV_FLAT QvResult QvMemoryManager_Flush(QvMemoryManager* aHandle) noexcept;
QV_FLAT QvResult QvMemoryManager_Lock(QvMemoryManager* aHandle, unsigned char** aBuffer, bool aWrite,
                                      DriverSharedMemory* aSharedMemory) noexcept;
QV_FLAT QvResult QvMemoryManager_Unlock(QvMemoryManager* aHandle, unsigned char** aBuffer, bool aWrite,
                                        const DriverSharedMemory* aSharedMemory) noexcept;
QV_FLAT uint32_t QvMemoryManager_GetMaximumBufferCount(QvMemoryManager* aHandle) noexcept;
QV_FLAT bool QvHighMemoryManager_IsValid(QvHighMemoryManager* aHandle) noexcept;
QV_FLAT QvResult QvHighMemoryManager_Rescue(QvHighMemoryManager* aHandle, QvBuffer* aBuffer) noexcept;
QV_FLAT QvResult QvHighMemoryManager_DeleteBuffers(QvHighMemoryManager* aHandle) noexcept;
