// QvSemaphore over the process's semaphores.
#include "QvSemaphore.h"

#include <new>

#include "NewRecord.h"

// No state of its own beyond the system object.
struct QvSemaphoreInternal : public QvObject {};

// Creates a semaphore without a name. CheckCreated gets only the message text, so mSystemObject
// has to be set before it is called.
QvSemaphore::QvSemaphore(uint32_t aInitialCount, uint32_t aMaximumCount)
    : mInternal(NewRecord<QvSemaphoreInternal>()) {
  mSystemObject = qvp::CreateSemaphore(aInitialCount, aMaximumCount);
  CheckCreated("Cannot create system semaphore");
}

QvSemaphore::QvSemaphore(const QvString& aName, uint32_t aInitialCount, uint32_t aMaximumCount)
    : mInternal(NewRecord<QvSemaphoreInternal>()) {
  QV_ASSERT(!aName.empty());
  mSystemObject = qvp::CreateSemaphore(aInitialCount, aMaximumCount, aName.c_str());
  CheckCreated("Cannot create system semaphore");
}

// Opens an existing semaphore by its name; no counts are passed, as they were fixed when it was
// created.
QvSemaphore::QvSemaphore(const QvString& aName) : mInternal(NewRecord<QvSemaphoreInternal>()) {
  QV_ASSERT(!aName.empty());
  mSystemObject = qvp::OpenSemaphore(aName.c_str());
  CheckCreated("Cannot create system semaphore");
}

QvSemaphore::~QvSemaphore() { delete mInternal; }

QvResult QvSemaphore::Release(uint32_t aCount) {
  // Without a system object there is nothing to release, so the call ends here with the result of
  // NoSystemObject and never passes 0 on.
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  return Changed(qvp::ReleaseSemaphore(mSystemObject, aCount), "Cannot release the semaphore");
}

// Flat interface.

QvSemaphore* QvSemaphore_Init(const char* aName, uint32_t aInitialCount, uint32_t aMaximumCount) noexcept {
  return QvFlatGuard<QvSemaphore*>(nullptr, [&] {
    // A null or empty name asks for an unnamed semaphore; the named constructor asserts that its
    // name is not empty.
    if (aName == nullptr || *aName == '\0') return QV_NEW QvSemaphore(aInitialCount, aMaximumCount);
    return QV_NEW QvSemaphore(QvString(aName), aInitialCount, aMaximumCount);
  });
}

QvSemaphore* QvSemaphore_Open(const char* aName) noexcept {
  QV_ASSERT(aName != 0);
  // Unlike in QvSemaphore_Init, a null name does not lead to an unnamed semaphore: opening needs a
  // name to look for.
  if (aName == nullptr) return nullptr;
  return QvFlatGuard<QvSemaphore*>(nullptr, [&] { return QV_NEW QvSemaphore(QvString(aName)); });
}

void QvSemaphore_Destroy(QvSemaphore* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

QvResult QvSemaphore_Release(QvSemaphore* aHandle, uint32_t aCount) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Release(aCount) : QV_RESULT_INVALID_ARGUMENT;
}
