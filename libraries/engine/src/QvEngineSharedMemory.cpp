// QvEngineSharedMemory: the block as atomic words, so that the sender and the engine may use it at
// the same time; the flat interface.
#include "QvEngineSharedMemory.h"

#include <atomic>
#include <new>

#include "EngineSendData.h"
#include "QvErrorInfo.h"
#include "QvObject.h"

// Holds the status words that a caller and the image sender share during a send. The caller
// reports the bytes that are ready through SetConcurrentSize, while GetInternal gives the raw
// words to QvEngineUDP::SendChannelData. Construction does not throw when the words cannot be
// allocated, so IsValid has to be asked, and the other methods then do nothing or return zero or
// null. The flat functions forward to the class for callers that hold a handle.
struct QvEngineSharedMemoryInternal : public QvObject {
  std::atomic<uint32_t> mSharedMemory[SendStatusBlock::WORDS] = {};
};

QvEngineSharedMemory::QvEngineSharedMemory() : mInternal(QV_NEW QvEngineSharedMemoryInternal()) {}

QvEngineSharedMemory::~QvEngineSharedMemory() { delete mInternal; }

bool QvEngineSharedMemory::IsValid() const { return mInternal != nullptr; }

void QvEngineSharedMemory::Reset() {
  QV_ASSERT(mInternal != 0);
  if (mInternal == nullptr) return;
  // Each word is cleared atomically, but not the block as a whole: a concurrent reader can see
  // some words cleared and others not.
  for (std::atomic<uint32_t>& lWord : mInternal->mSharedMemory) lWord.store(0, std::memory_order_release);
}

uint32_t QvEngineSharedMemory::GetConcurrentSize() const {
  QV_ASSERT(mInternal != 0);
  if (mInternal == nullptr) return 0;
  return SendStatusBlock(mInternal->mSharedMemory).Get32(SendStatusBlock::OFFSET_BYTES_AVAILABLE);
}

void QvEngineSharedMemory::SetConcurrentSize(uint32_t aSize) {
  QV_ASSERT(mInternal != 0);
  if (mInternal == nullptr) return;
  SendStatusBlock lBlock(mInternal->mSharedMemory);
  // Between two calls of Reset the size may only grow: after 4096, a call with 1024 breaks this
  // assertion.
  QV_ASSERT(aSize >= lBlock.Get32(SendStatusBlock::OFFSET_BYTES_AVAILABLE));
  lBlock.Set32(SendStatusBlock::OFFSET_BYTES_AVAILABLE, aSize);
}

void* QvEngineSharedMemory::GetInternal() {
  // The address of the first word, not of the internal object; SendChannelData casts it back to
  // std::atomic<uint32_t>*.
  return mInternal != nullptr ? static_cast<void*>(mInternal->mSharedMemory) : nullptr;
}

QvEngineSharedMemory* QvEngineSharedMemory_Init() noexcept {
  // An exception leaving a noexcept function ends the program, so the allocation runs inside the
  // guard. A handle that is not null can still lack its words.
  return QvFlatGuard<QvEngineSharedMemory*>(nullptr, [] { return new QvEngineSharedMemory(); });
}

void QvEngineSharedMemory_Destroy(QvEngineSharedMemory* aHandle) noexcept {
  QvFlatGuard<int>(0, [&] {
    delete aHandle;
    return 0;
  });
}

bool QvEngineSharedMemory_IsValid(QvEngineSharedMemory* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle == nullptr) return false;
  return aHandle->IsValid();
}

void QvEngineSharedMemory_Reset(QvEngineSharedMemory* aHandle) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->Reset();
}

void QvEngineSharedMemory_SetConcurrentSize(QvEngineSharedMemory* aHandle, uint32_t aSize) noexcept {
  QV_ASSERT(aHandle != 0);
  if (aHandle != nullptr) aHandle->SetConcurrentSize(aSize);
}
