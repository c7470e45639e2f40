// The flat interface of QvBuffer: a null handle gives 18 from the functions returning a result, 0
// from the readers, and does nothing otherwise.
#include "QvBuffer.h"
#include "QvMemoryManager.h"

// Exposes a QvBuffer object as plain functions that take the object as a handle. QvBuffer_Init
// makes the object and QvBuffer_Destroy deletes it; nearly all the others forward to the method of
// the same name through two macros, one for calls that return a value and one for calls that
// return nothing. Both macros test the handle, then run the call as a lambda inside QvFlatGuard,
// which is also given a fallback value. As the functions are noexcept, an exception leaving one of
// them would end the program.
QvBuffer* QvBuffer_Init(uint32_t aCapacity) noexcept {
  return QvFlatGuard<QvBuffer*>(nullptr, [&] { return QV_NEW QvBuffer(aCapacity); });
}

// Deleting a null pointer does nothing in C++, so the assertion is the only test needed. The
// handle must not be used again afterwards.
void QvBuffer_Destroy(QvBuffer* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

// Expands to the rest of a function body, returns included, so it has to be the last statement.
// aCall is pasted after aHandle-> and may use the parameters of the enclosing function, which the
// lambda captures by reference.
#define QV_BUFFER_CALL(aType, aFailure, aCall)                 \
  QV_ASSERT(aHandle != 0);                                     \
  if (aHandle == nullptr) return static_cast<aType>(aFailure); \
  return QvFlatGuard<aType>(static_cast<aType>(aFailure), [&]() -> aType { return aHandle->aCall; })
// The int result only gives QvFlatGuard a value to return and is dropped. The bare return limits
// this macro to void functions.
#define QV_BUFFER_DO(aCall)       \
  QV_ASSERT(aHandle != 0);        \
  if (aHandle == nullptr) return; \
  QvFlatGuard<int>(0, [&] {       \
    aHandle->aCall;               \
    return 0;                     \
  })

uint32_t QvBuffer_GetCapacity(QvBuffer* aHandle) noexcept { QV_BUFFER_CALL(uint32_t, 0, GetCapacity()); }
QvResult QvBuffer_SetCapacity(QvBuffer* aHandle, uint32_t aCapacity) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, SetCapacity(aCapacity));
}

// GetReadSize, for example, becomes QvBuffer_GetReadSize(aHandle, aID), which returns
// aHandle->GetReadSize(aID). A 0 caused by a null handle looks the same as a real 0.
#define QV_BUFFER_READER(aType, aName) \
  aType QvBuffer_##aName(QvBuffer* aHandle, void* aID) noexcept { QV_BUFFER_CALL(aType, 0, aName(aID)); }
QV_BUFFER_READER(uint32_t, GetReadImageStatus)
QV_BUFFER_READER(uint8_t, GetReadSubChannelID)
QV_BUFFER_READER(uint32_t, GetReadTimestamp)
QV_BUFFER_READER(uint32_t, GetReadSize)
QV_BUFFER_READER(uint32_t, GetReadImageID)
QV_BUFFER_READER(uint32_t, GetReadExpectedResendCount)
QV_BUFFER_READER(uint32_t, GetReadIgnoredPacketCount)
QV_BUFFER_READER(uint32_t, GetReadLostPacketCount)
QV_BUFFER_READER(uint32_t, GetReadResendRequestCount)
QV_BUFFER_READER(uint32_t, GetReadStartPacketCount)
QV_BUFFER_READER(uint32_t, GetReadUnexpectedResendCount)
QV_BUFFER_READER(uint32_t, GetWriteImageID)
#undef QV_BUFFER_READER

void QvBuffer_SetWriteSize(QvBuffer* aHandle, void* aID, uint32_t aSize) noexcept {
  QV_BUFFER_DO(SetWriteSize(aID, aSize));
}

QvResult QvBuffer_SetMemoryManager(QvBuffer* aHandle, QvMemoryManager* aManager) noexcept {
  QV_ASSERT(aManager != 0);
  // Tested before the macro, because the forwarded call dereferences aManager to pass a reference.
  if (aManager == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, SetMemoryManager(*aManager));
}
QvResult QvBuffer_ResetMemoryManager(QvBuffer* aHandle) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, ResetMemoryManager());
}
// Returns the address of the object the buffer refers to, not a copy, so the caller does not own
// it.
const QvMemoryManager* QvBuffer_GetMemoryManager(QvBuffer* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  return aHandle == nullptr ? nullptr : &aHandle->GetMemoryManager();
}
QvResult QvBuffer_SetQueueSize(QvBuffer* aHandle, uint32_t aSize) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, SetQueueSize(aSize));
}
uint32_t QvBuffer_GetQueueSize(QvBuffer* aHandle) noexcept { QV_BUFFER_CALL(uint32_t, 0, GetQueueSize()); }
uint32_t QvBuffer_GetQueueItemCount(QvBuffer* aHandle) noexcept {
  QV_BUFFER_CALL(uint32_t, 0, GetQueueItemCount());
}
void QvBuffer_ClearQueue(QvBuffer* aHandle) noexcept { QV_BUFFER_DO(ClearQueue()); }
void QvBuffer_SetQueueMode(QvBuffer* aHandle, bool aQueueMode) noexcept {
  QV_BUFFER_DO(SetQueueMode(aQueueMode));
}
bool QvBuffer_GetQueueMode(QvBuffer* aHandle) noexcept { QV_BUFFER_CALL(bool, false, GetQueueMode()); }
// With a null handle the output parameters are left unwritten, so check the result before reading
// them.
QvResult QvBuffer_LockForRead(QvBuffer* aHandle, void** aPtr, uint32_t* aSize, void** aID,
                              uint32_t aFlags) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, LockForRead(aPtr, aSize, aID, aFlags));
}
QvResult QvBuffer_SignalReadEnd(QvBuffer* aHandle, void* aID) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, SignalReadEnd(aID));
}
void QvBuffer_AbortRead(QvBuffer* aHandle) noexcept { QV_BUFFER_DO(AbortRead()); }
QvResult QvBuffer_LockForWrite(QvBuffer* aHandle, void** aPtr, QvResultEvent** aEvent, void** aID,
                               uint32_t aFlags, QvPerfMonitor* aPerfMonitor) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, LockForWrite(aPtr, aEvent, aID, aFlags, aPerfMonitor));
}
QvResult QvBuffer_SignalWriteEnd(QvBuffer* aHandle, void* aID) noexcept {
  QV_BUFFER_CALL(QvResult, QV_RESULT_INVALID_ARGUMENT, SignalWriteEnd(aID));
}
void QvBuffer_AbortWrite(QvBuffer* aHandle) noexcept { QV_BUFFER_DO(AbortWrite()); }

#undef QV_BUFFER_CALL
#undef QV_BUFFER_DO
