// QvSharedMemory and its flat interface.
#include "QvSharedMemory.h"

#include <new>

#include "QvErrorInfo.h"
#include "QvObject.h"

// Owns one DriverSharedMemory record, the block through which the state of an image reception is
// read, and wraps it for C++ and flat callers. The constructor places the record in memory from
// QvObject::Allocate and clears it, so a new object reads like one that was just reset. Readers
// take single fields from the record, and the flat functions add a null test in front of the same
// methods.
QvSharedMemory::QvSharedMemory() {
  void* lBlock = QvObject::Allocate(sizeof(DriverSharedMemory), __FILE__, __LINE__);
  if (lBlock == nullptr) throw std::bad_alloc();
  mSharedMemory = new (lBlock) DriverSharedMemory;
  Reset();
}

// The record was built by placement new in raw memory, so it goes back through the matching Free
// and not through delete.
QvSharedMemory::~QvSharedMemory() { QvObject::Free(mSharedMemory); }

void QvSharedMemory::Reset() { SharedClear(*mSharedMemory); }

QvBufferImageStatus QvSharedMemory::GetImageStatus() const {
  QvBufferImageStatus lStatus;
  // The whole status word is loaded once and then split by the union-like Value, so the bits a
  // caller looks at belong to one moment.
  lStatus.Value = SharedLoad(mSharedMemory->ImageStatus);
  return lStatus;
}

QvSharedMemory* QvSharedMemory_Init() noexcept {
  return QvFlatGuard<QvSharedMemory*>(nullptr, [] { return new QvSharedMemory(); });
}

void QvSharedMemory_Destroy(QvSharedMemory* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  delete aHandle;
}

void QvSharedMemory_Reset(QvSharedMemory* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->Reset();
}

// The readers: 0 for a null handle.
#define QV_SHARED_MEMORY_READER(aType, aName, aRead)               \
  aType QvSharedMemory_##aName(QvSharedMemory* aHandle) noexcept { \
    QV_ASSERT(aHandle != 0);                                       \
    return aHandle == nullptr ? aType(0) : aType(aHandle->aRead);  \
  }
// Each use defines one function; aRead is pasted after the handle, which is why it carries its own
// parentheses or member access.
QV_SHARED_MEMORY_READER(uint32_t, GetStatus, GetStatus())
QV_SHARED_MEMORY_READER(uint32_t, GetImageStatus, GetImageStatus().Value)
QV_SHARED_MEMORY_READER(uint32_t, GetTimestamp, GetTimestamp())
QV_SHARED_MEMORY_READER(uint32_t, GetImageID, GetImageID())
QV_SHARED_MEMORY_READER(uint8_t, GetSubChannelID, GetSubChannelID())
QV_SHARED_MEMORY_READER(uint32_t, GetSize, GetSize())
QV_SHARED_MEMORY_READER(uint32_t, GetExpectedResendCount, GetExpectedResendCount())
QV_SHARED_MEMORY_READER(uint32_t, GetIgnoredPacketCount, GetIgnoredPacketCount())
QV_SHARED_MEMORY_READER(uint32_t, GetLostPacketCount, GetLostPacketCount())
QV_SHARED_MEMORY_READER(uint32_t, GetResendRequestCount, GetResendRequestCount())
QV_SHARED_MEMORY_READER(uint32_t, GetStartPacketCount, GetStartPacketCount())
QV_SHARED_MEMORY_READER(uint32_t, GetUnexpectedResendCount, GetUnexpectedResendCount())
#undef QV_SHARED_MEMORY_READER
