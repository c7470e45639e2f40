// QvMutex over the process's mutexes.
#include "QvMutex.h"

#include <new>

#include "NewRecord.h"

// No state of its own beyond the system object. A failed creation records the code and the system
// error only, with no text.
struct QvMutexInternal : public QvObject {};

// The system object is created in the body, once mInternal exists, and CheckCreated runs after
// mSystemObject is assigned.
QvMutex::QvMutex(bool aInitialOwner) : mInternal(NewRecord<QvMutexInternal>()) {
  mSystemObject = qvp::CreateMutex(aInitialOwner);
  CheckCreated("");
}

// The name must not be empty. QvMutex_Init keeps to this by sending a null or empty name to the
// unnamed constructor.
QvMutex::QvMutex(const QvString& aName, bool aInitialOwner) : mInternal(NewRecord<QvMutexInternal>()) {
  QV_ASSERT(!aName.empty());
  mSystemObject = qvp::CreateMutex(aInitialOwner, aName.c_str());
  CheckCreated("");
}

// Opens a mutex by name through OpenMutex, so there is no initial ownership to ask for.
QvMutex::QvMutex(const QvString& aName) : mInternal(NewRecord<QvMutexInternal>()) {
  QV_ASSERT(!aName.empty());
  mSystemObject = qvp::OpenMutex(aName.c_str());
  CheckCreated("");
}

QvMutex::~QvMutex() { delete mInternal; }

QvResult QvMutex::Release() {
  if (mSystemObject == 0) return NoSystemObject(__FILE__, __LINE__);
  return Changed(qvp::ReleaseMutex(mSystemObject), "Cannot release the mutex");
}

// Passes no time limit. The caller has to look at the result before it relies on holding the
// mutex, and pair a successful Enter with Leave.
QvResult QvMutex::Enter() { return WaitUntilSignaled(); }
QvResult QvMutex::Leave() { return Release(); }

// Flat interface.

QvMutex* QvMutex_Init(const char* aName, int aInitialOwner) noexcept {
  return QvFlatGuard<QvMutex*>(nullptr, [&] {
    if (aName == nullptr || *aName == '\0') return QV_NEW QvMutex(aInitialOwner != 0);
    return QV_NEW QvMutex(QvString(aName), aInitialOwner != 0);
  });
}

QvMutex* QvMutex_Open(const char* aName) noexcept {
  QV_ASSERT(aName != 0);
  // Unlike in QvMutex_Init, null does not mean unnamed here, and it must be stopped before
  // QvString is built from it.
  if (aName == nullptr) return nullptr;
  return QvFlatGuard<QvMutex*>(nullptr, [&] { return QV_NEW QvMutex(QvString(aName)); });
}

void QvMutex_Destroy(QvMutex* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

QvResult QvMutex_Release(QvMutex* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr ? aHandle->Release() : QV_RESULT_INVALID_ARGUMENT;
}
