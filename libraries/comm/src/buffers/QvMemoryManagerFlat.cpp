// The flat interface of the memory managers.
#include "QvErrorInfo.h"
#include "QvMemoryManager.h"

// Flat interface: a null handle gives 18, or 0 (false) from the two readers.

QvMemoryManager* QvSimpleMemoryManager_Init(uint32_t aMaximumCount) noexcept {
  // The constructor throws std::bad_alloc when its internal record cannot be allocated. An
  // exception leaving this noexcept function would end the process, so the construction runs
  // inside the guard, which is given null as the result for that case.
  return QvFlatGuard<QvMemoryManager*>(nullptr, [&] { return QV_NEW QvSimpleMemoryManager(aMaximumCount); });
}

QvHighMemoryManager* QvHighMemoryManager_Init(uint32_t aFirstId, uint32_t aLastId) noexcept {
  return QvFlatGuard<QvHighMemoryManager*>(
      nullptr, [&] { return QV_NEW QvHighMemoryManager(aFirstId, aLastId, true); });
}

void QvMemoryManager_Destroy(QvMemoryManager* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // Deleting null does nothing, so a null handle needs no branch of its own here.
  delete aHandle;
}

// Expands to several statements that end in a return, so it has to be the whole body of a function
// that returns QvResult. The null test comes before the guard because the lambda dereferences the
// handle. The lambda captures by reference, which lets aCall name the function's own parameters.
#define QV_MANAGER_CALL(aHandle, aCall)                      \
  QV_ASSERT(aHandle != 0);                                   \
  if (aHandle == nullptr) return QV_RESULT_INVALID_ARGUMENT; \
  return QvFlatGuard<QvResult>(QV_RESULT_UNEXPECTED_EXCEPTION, [&] { return aHandle->aCall; })

QvResult QvMemoryManager_Acquire(QvMemoryManager* aHandle, unsigned char** aBuffer, uint32_t aSize) noexcept {
  QV_MANAGER_CALL(aHandle, Acquire(aBuffer, aSize));
}
QvResult QvMemoryManager_Release(QvMemoryManager* aHandle, unsigned char* aBuffer, uint32_t aSize) noexcept {
  QV_MANAGER_CALL(aHandle, Release(aBuffer, aSize));
}
QvResult QvMemoryManager_Flush(QvMemoryManager* aHandle) noexcept { QV_MANAGER_CALL(aHandle, Flush()); }
QvResult QvMemoryManager_Lock(QvMemoryManager* aHandle, unsigned char** aBuffer, bool aWrite,
                              DriverSharedMemory* aSharedMemory) noexcept {
  QV_MANAGER_CALL(aHandle, Lock(aBuffer, aWrite, aSharedMemory));
}
QvResult QvMemoryManager_Unlock(QvMemoryManager* aHandle, unsigned char** aBuffer, bool aWrite,
                                const DriverSharedMemory* aSharedMemory) noexcept {
  QV_MANAGER_CALL(aHandle, Unlock(aBuffer, aWrite, aSharedMemory));
}
uint32_t QvMemoryManager_GetMaximumBufferCount(QvMemoryManager* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  // Called without the guard, as is IsValid below: an exception from either method would meet
  // noexcept and end the process, so implementations must not throw.
  return aHandle == nullptr ? 0 : aHandle->GetMaximumBufferCount();
}
bool QvHighMemoryManager_IsValid(QvHighMemoryManager* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle != nullptr && aHandle->IsValid();
}
QvResult QvHighMemoryManager_Rescue(QvHighMemoryManager* aHandle, QvBuffer* aBuffer) noexcept {
  QV_MANAGER_CALL(aHandle, Rescue(aBuffer));
}
QvResult QvHighMemoryManager_DeleteBuffers(QvHighMemoryManager* aHandle) noexcept {
  QV_MANAGER_CALL(aHandle, DeleteBuffers());
}
#undef QV_MANAGER_CALL
