// QvSemaphore: a counting semaphore with a maximum.
#pragma once

#include "QvString.h"
#include "QvSynchro.h"

struct QvSemaphoreInternal;

class QV_EXPORT QvSemaphore : public QvSynchro {
 public:
  QvSemaphore(uint32_t aInitialCount, uint32_t aMaximumCount);
  // Created, or opened when the name exists (the counts then do not apply).
  QvSemaphore(const QvString& aName, uint32_t aInitialCount, uint32_t aMaximumCount);
  // Opens an existing named semaphore.
  explicit QvSemaphore(const QvString& aName);
  ~QvSemaphore() override;

  // Fails, changing nothing, when the count would pass the maximum.
  virtual QvResult Release(uint32_t aCount);

 private:
  QvSemaphoreInternal* mInternal;
};

QV_FLAT QvSemaphore* QvSemaphore_Init(const char* aName, uint32_t aInitialCount,
                                      uint32_t aMaximumCount) noexcept;
QV_FLAT QvSemaphore* QvSemaphore_Open(const char* aName) noexcept;
QV_FLAT void QvSemaphore_Destroy(QvSemaphore* aHandle) noexcept;
QV_FLAT QvResult QvSemaphore_Release(QvSemaphore* aHandle, uint32_t aCount) noexcept;
