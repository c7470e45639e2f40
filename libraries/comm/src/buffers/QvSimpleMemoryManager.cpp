// The memory manager base and QvSimpleMemoryManager: heap blocks with a small FIFO cache of released
// ones, so that a queue of frames of one size reuses its blocks.
#include <deque>
#include <new>

#include "QvErrorInfo.h"
#include "QvGate.h"
#include "QvMemoryManager.h"

// Hands out heap blocks for image buffers and keeps released ones for reuse. Release appends a
// block to a queue while there is room and frees it otherwise; Acquire tries the oldest entry
// before it allocates. One gate protects the queue, so threads may acquire and release at the same
// time. The base class supplies Lock and Unlock that succeed without doing anything, for managers
// whose memory needs no such step.
QvMemoryManager::~QvMemoryManager() {}

QvResult QvMemoryManager::Lock(unsigned char**, bool, DriverSharedMemory*) { return QV_RESULT_OK; }

QvResult QvMemoryManager::Unlock(unsigned char**, bool, const DriverSharedMemory*) { return QV_RESULT_OK; }

struct QvSimpleMemoryManagerInternal : public QvObject {
  struct Block {
    unsigned char* mBuffer;
    uint32_t mSize;
  };

  QvGate mGate;
  uint32_t mMaximumCount = 0;
  std::deque<Block> mCache;  // oldest first
};

namespace {

unsigned char* NewBlock(uint32_t aSize) {
  return static_cast<unsigned char*>(QvObject::Allocate(aSize, __FILE__, __LINE__));
}

}  // namespace

QvSimpleMemoryManager::QvSimpleMemoryManager(uint32_t aMaximumCount)
    : mInternal(QV_NEW QvSimpleMemoryManagerInternal()) {
  if (mInternal == nullptr) throw std::bad_alloc();
  mInternal->mMaximumCount = aMaximumCount;
}

QvSimpleMemoryManager::~QvSimpleMemoryManager() {
  // Frees the cached blocks only. A block still with a caller is not tracked here and is not
  // freed.
  Flush();
  delete mInternal;
}

QvResult QvSimpleMemoryManager::Acquire(unsigned char** aBuffer, uint32_t aSize) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aSize > 0);
  if (aBuffer == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  *aBuffer = nullptr;
  if (aSize == 0) return QV_RESULT_INVALID_ARGUMENT;
  QvGateLock lLock(mInternal->mGate);
  // Only the oldest cached block is looked at: one too small is freed rather than kept.
  if (!mInternal->mCache.empty()) {
    QvSimpleMemoryManagerInternal::Block lOldest = mInternal->mCache.front();
    mInternal->mCache.pop_front();
    // A larger block is handed out whole: with 4096 bytes cached, a request for 1000 is met by it,
    // while one for 5000 frees it and allocates anew.
    if (lOldest.mSize >= aSize) {
      *aBuffer = lOldest.mBuffer;
      return QV_RESULT_OK;
    }
    QvObject::Free(lOldest.mBuffer);
  }
  *aBuffer = NewBlock(aSize);
  return *aBuffer != nullptr ? QV_RESULT_OK : QV_RESULT_NOT_ENOUGH_MEMORY;
}

// aSize is stored as the block's size and decides later reuse, so it must not exceed what the
// block really holds.
QvResult QvSimpleMemoryManager::Release(unsigned char* aBuffer, uint32_t aSize) {
  QV_ASSERT(aBuffer != 0);
  QV_ASSERT(aSize > 0);
  if (aBuffer == nullptr || aSize == 0) return QV_RESULT_INVALID_ARGUMENT;
  QvGateLock lLock(mInternal->mGate);
  // With a maximum of 0 this is never true, and each release frees its block at once.
  if (mInternal->mCache.size() < mInternal->mMaximumCount) {
    mInternal->mCache.push_back({aBuffer, aSize});
  } else {
    QvObject::Free(aBuffer);
  }
  return QV_RESULT_OK;
}

QvResult QvSimpleMemoryManager::Flush() {
  QvGateLock lLock(mInternal->mGate);
  for (const QvSimpleMemoryManagerInternal::Block& lBlock : mInternal->mCache) QvObject::Free(lBlock.mBuffer);
  mInternal->mCache.clear();
  return QV_RESULT_OK;
}

uint32_t QvSimpleMemoryManager::GetMaximumBufferCount() { return mInternal->mMaximumCount; }
