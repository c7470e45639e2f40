// QvEngineSharedMemory: the 64-byte status block that travels with an image send. The sender reports
// its progress and counters in it; the engine owns one field, the concurrent size, which tells the
// sender how much of the image is already filled when the send runs in concurrent mode.
#pragma once

#include "QvTypes.h"

struct QvEngineSharedMemoryInternal;

class QV_EXPORT QvEngineSharedMemory {
 public:
  QvEngineSharedMemory();
  virtual ~QvEngineSharedMemory();
  QvEngineSharedMemory(const QvEngineSharedMemory&) = delete;
  QvEngineSharedMemory& operator=(const QvEngineSharedMemory&) = delete;

  bool IsValid() const;
  // Zeroes the block; done before the block serves the next image.
  void Reset();
  uint32_t GetConcurrentSize() const;
  // The count only grows while a send runs.
  void SetConcurrentSize(uint32_t aSize);
  // The block: 16 aligned 32-bit words, little-endian, read and written one word at a time.
  void* GetInternal();

 private:
  QvEngineSharedMemoryInternal* mInternal;
};

QV_FLAT QvEngineSharedMemory* QvEngineSharedMemory_Init() noexcept;
QV_FLAT void QvEngineSharedMemory_Destroy(QvEngineSharedMemory* aHandle) noexcept;
QV_FLAT bool QvEngineSharedMemory_IsValid(QvEngineSharedMemory* aHandle) noexcept;
QV_FLAT void QvEngineSharedMemory_Reset(QvEngineSharedMemory* aHandle) noexcept;
QV_FLAT void QvEngineSharedMemory_SetConcurrentSize(QvEngineSharedMemory* aHandle, uint32_t aSize) noexcept;
