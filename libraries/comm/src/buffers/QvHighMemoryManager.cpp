// QvHighMemoryManager: buffers reserved by the high-memory buffer driver, named by identifier while
// unlocked and by their mapped address while locked. Identifiers are handed out under the gate; the
// driver requests run with the gate released.
#include <cstring>
#include <deque>
#include <map>
#include <new>

#include "HighMemoryDriver.h"
#include "QvBuffer.h"
#include "QvErrorInfo.h"
#include "QvGate.h"
#include "QvMemoryManager.h"

// Hands out driver buffers from a fixed range of identifiers and tracks which are free and which
// are mapped. Acquire returns an identifier disguised as a pointer, Lock swaps it for the mapped
// address, Unlock swaps it back, and Release makes the identifier available again. The caller's
// pointer therefore changes meaning at each step, and the calls must come in that order. The gate
// protects the identifier bookkeeping, the map and the rescue pointer. Rescue takes a write lock
// through a QvBuffer to collect the record the driver gives for it.
struct QvHighMemoryManagerInternal : public QvObject {
  QvGate mGate;
  HighMemoryDriver mDriver;
  uint32_t mFirstId = 0;
  uint32_t mLastId = 0;
  uint64_t mNextId = 0;                         // 64 bits: one past an mLastId of 0xFFFFFFFE must not wrap
  std::deque<uint32_t> mFreeIds;                // released identifiers, oldest first
  std::map<unsigned char*, uint32_t> mMapping;  // mapped address -> identifier, one per locked buffer
  bool mDeleteOnDestroy = false;
  DriverSharedMemory* mRescue = nullptr;
};

namespace {

// Identifier 7 becomes a pointer of value 7, which is only a name and must not be dereferenced;
// IdOf turns it back into 7.
unsigned char* NameOf(uint32_t aId) { return reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(aId)); }
uint32_t IdOf(const unsigned char* aName) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(aName));
}

}  // namespace

QvHighMemoryManager::QvHighMemoryManager(uint32_t aFirstId, uint32_t aLastId, bool aDeleteOnDestroy)
    : mInternal(QV_NEW QvHighMemoryManagerInternal()) {
  // QV_NEW may give null instead of throwing, and the lines below write through the pointer.
  if (mInternal == nullptr) throw std::bad_alloc();
  QV_ASSERT(aFirstId != INVALID_ID);
  QV_ASSERT(aLastId != INVALID_ID);
  QV_ASSERT(aLastId > aFirstId);
  mInternal->mFirstId = aFirstId;
  mInternal->mLastId = aLastId;
  mInternal->mNextId = aFirstId;
  mInternal->mDeleteOnDestroy = aDeleteOnDestroy;
}

QvHighMemoryManager::~QvHighMemoryManager() {
  QV_ASSERT(mInternal->mRescue == NULL);
  if (mInternal->mDriver.IsOpen()) {
    // Has to come before Close, since DeleteBuffers refuses to work once the driver is closed.
    if (mInternal->mDeleteOnDestroy) DeleteBuffers();
    mInternal->mDriver.Close();
  }
  delete mInternal;
}

bool QvHighMemoryManager::IsValid() { return mInternal->mDriver.IsOpen(); }

// Both ends of the range count: identifiers 10 to 13 make 4 buffers.
uint32_t QvHighMemoryManager::GetMaximumBufferCount() { return mInternal->mLastId - mInternal->mFirstId + 1; }

// Release passes each buffer to the driver at once, so nothing is held back here.
QvResult QvHighMemoryManager::Flush() { return QV_RESULT_OK; }

QvResult QvHighMemoryManager::Acquire(unsigned char** aBuffer, uint32_t aSize) {
  if (aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  *aBuffer = nullptr;
  if (!IsValid()) return QV_RESULT_NOT_CONNECTED;
  uint32_t lId;
  {
    QvGateLock lLock(mInternal->mGate);
    // Released identifiers are reused before new ones are taken. With a range of 5 to 7, three
    // calls give 5, 6 and 7, mNextId stands at 8, and the next call fails until one is released.
    if (mInternal->mFreeIds.empty()) {
      if (mInternal->mNextId > mInternal->mLastId) return QV_RESULT_NO_MORE_ITEM;
      lId = static_cast<uint32_t>(mInternal->mNextId++);
    } else {
      lId = mInternal->mFreeIds.front();
      mInternal->mFreeIds.pop_front();
    }
  }
  if (!mInternal->mDriver.Acquire(lId, aSize)) {
    // The identifier was not used: it stays available.
    QvGateLock lLock(mInternal->mGate);
    mInternal->mFreeIds.push_back(lId);
    return QV_RESULT_DRIVER_ERROR;
  }
  *aBuffer = NameOf(lId);
  return QV_RESULT_OK;
}

QvResult QvHighMemoryManager::Release(unsigned char* aBuffer, uint32_t aSize) {
  QV_ASSERT(aSize > 0);
  (void)aSize;
  if (!IsValid()) return QV_RESULT_NOT_CONNECTED;
  uint32_t lId = IdOf(aBuffer);
  // The identifier is queued only after the driver has let the buffer go; otherwise Acquire could
  // hand it out too early.
  if (!mInternal->mDriver.Release(lId)) return QV_RESULT_DRIVER_ERROR;
  QvGateLock lLock(mInternal->mGate);
  mInternal->mFreeIds.push_back(lId);
  return QV_RESULT_OK;
}

QvResult QvHighMemoryManager::Lock(unsigned char** aBuffer, bool aWrite, DriverSharedMemory* aSharedMemory) {
  if (aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  if (!IsValid()) return QV_RESULT_NOT_CONNECTED;
  // Cleared before the request, so a failed lock does not leave an older record in the caller's
  // memory.
  if (aSharedMemory != nullptr) SharedClear(*aSharedMemory);
  uint32_t lId = IdOf(*aBuffer);
  if (lId < mInternal->mFirstId || lId > mInternal->mLastId) return QV_RESULT_INVALID_ARGUMENT;
  // The driver fills these locals, and *aBuffer is replaced only on success, so after a failure it
  // still holds the identifier.
  struct {
    unsigned char* mData = nullptr;
    DriverSharedMemory mRecord;
  } lOut;
  if (!mInternal->mDriver.Lock(lId, aWrite, &lOut.mData, &lOut.mRecord)) return QV_RESULT_DRIVER_ERROR;
  QV_ASSERT(lOut.mData != NULL);
  // Nothing may be written through a null address.
  if (lOut.mData == nullptr) return QV_RESULT_DRIVER_ERROR;
  QvGateLock lLock(mInternal->mGate);
  // Set only while Rescue is running, which gets its copy of the driver's record this way.
  if (mInternal->mRescue != nullptr) memcpy(mInternal->mRescue, &lOut.mRecord, sizeof(lOut.mRecord));
  if (aSharedMemory != nullptr) memcpy(aSharedMemory, &lOut.mRecord, sizeof(lOut.mRecord));
  // The address alone does not tell the identifier, so Unlock needs this entry to find it.
  mInternal->mMapping[lOut.mData] = lId;
  *aBuffer = lOut.mData;
  return QV_RESULT_OK;
}

QvResult QvHighMemoryManager::Unlock(unsigned char** aBuffer, bool aWrite,
                                     const DriverSharedMemory* aSharedMemory) {
  QV_ASSERT(aBuffer != NULL);
  QV_ASSERT(*aBuffer != NULL);
  if (aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  if (!IsValid()) return QV_RESULT_NOT_CONNECTED;
  uint32_t lId;
  {
    QvGateLock lLock(mInternal->mGate);
    auto lFound = mInternal->mMapping.find(*aBuffer);
    if (lFound == mInternal->mMapping.end()) return QV_RESULT_INVALID_ARGUMENT;
    lId = lFound->second;
  }
  bool lDone =
      aWrite ? mInternal->mDriver.UnlockWrite(lId, aSharedMemory) : mInternal->mDriver.UnlockRead(lId);
  // The entry is still in the map here, so after a driver failure the caller keeps the mapped
  // address and can try again.
  if (!lDone) return QV_RESULT_DRIVER_ERROR;
  QvGateLock lLock(mInternal->mGate);
  mInternal->mMapping.erase(*aBuffer);
  *aBuffer = NameOf(lId);
  return QV_RESULT_OK;
}

QvResult QvHighMemoryManager::DeleteBuffers() {
  if (!IsValid()) return QV_RESULT_NOT_CONNECTED;
  // The driver goes first: if it fails, the bookkeeping still describes the existing buffers. On
  // success numbering restarts at mFirstId, and names or addresses held by callers are void.
  if (!mInternal->mDriver.DeleteAll()) return QV_RESULT_DRIVER_ERROR;
  QvGateLock lLock(mInternal->mGate);
  mInternal->mFreeIds.clear();
  mInternal->mMapping.clear();
  mInternal->mNextId = mInternal->mFirstId;
  return QV_RESULT_OK;
}

QvResult QvHighMemoryManager::Rescue(QvBuffer* aBuffer) {
  if (!IsValid()) return QV_RESULT_NOT_CONNECTED;
  // The write lock below must come from this manager, or nothing would be rescued and an empty frame
  // would pass for a recovered image.
  if (aBuffer == nullptr || &aBuffer->GetMemoryManager() != this) return QV_RESULT_INVALID_ARGUMENT;
  DriverSharedMemory lRecord;
  SharedClear(lRecord);
  {
    QvGateLock lLock(mInternal->mGate);
    // The gate is held only for the assignment, as Lock takes it too during LockForWrite below.
    mInternal->mRescue = &lRecord;
  }
  void* lPtr = nullptr;
  QvResultEvent* lEvent = nullptr;
  void* lID = nullptr;
  QvResult lResult = aBuffer->LockForWrite(&lPtr, &lEvent, &lID, QvBuffer::FLAG_NO_DOUBLE_BUFFER, nullptr);
  {
    QvGateLock lLock(mInternal->mGate);
    // Cleared before any return, because lRecord lives on this stack frame and a later Lock would
    // write into it.
    mInternal->mRescue = nullptr;
  }
  if (lResult != QV_RESULT_OK) return lResult;
  // Puts the record the driver gave into the buffer's own shared memory for this lID, before the
  // write is signalled as ended.
  memcpy(aBuffer->GetSharedMemory(lID), &lRecord, sizeof(lRecord));
  // The status stored in the record becomes the result, so a rescued image can still report an
  // error.
  lResult = SharedLoad(lRecord.Status);
  aBuffer->SignalWriteEnd(lID);
  return lResult;
}
