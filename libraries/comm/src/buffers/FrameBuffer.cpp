// FrameBuffer: the frame's block, locked through its memory manager for each write and read.
#include "FrameBuffer.h"

#include <cstdint>

#include "QvErrorInfo.h"

FrameBuffer::FrameBuffer(uint32_t aCapacity, QvMemoryManager* aMemoryManager)
    : mCapacity(aCapacity), mMemoryManager(aMemoryManager) {
  QV_ASSERT(aCapacity > 0);
  SharedClear(mRecord);
}

FrameBuffer::~FrameBuffer() {
  if (mRawDataValid) mMemoryManager->Release(mRaw, mCapacity + ALIGNMENT);
}

void FrameBuffer::SetSize(uint32_t aSize) {
  QV_ASSERT(mRawDataValid);
  SharedStore(mRecord.Size, aSize);
}

void FrameBuffer::Reallocate() {
  if (mRawDataValid) {
    QvResult lResult = mMemoryManager->Release(mRaw, mCapacity + ALIGNMENT);
    if (lResult != QV_RESULT_OK) QV_THROW("Could not release memory", lResult);
  }
  mRawDataValid = false;
  mRaw = nullptr;
  // A capacity this close to 4 GiB would wrap the size asked for and give a block far too small.
  if (mCapacity > UINT32_MAX - ALIGNMENT) QV_THROW("Not enough memory", QV_RESULT_NOT_ENOUGH_MEMORY);
  QvResult lResult = mMemoryManager->Acquire(&mRaw, mCapacity + ALIGNMENT);
  if (lResult != QV_RESULT_OK) QV_THROW("Not enough memory", lResult);
}

void* FrameBuffer::Data() const {
  uintptr_t lRaw = reinterpret_cast<uintptr_t>(mRaw);
  return reinterpret_cast<void*>((lRaw + ALIGNMENT - 1) & ~uintptr_t(ALIGNMENT - 1));
}

void FrameBuffer::PrepareWrite(void** aPtr, QvResultEvent** aEvent) {
  Reallocate();
  QvResult lResult = mMemoryManager->Lock(&mRaw, true, nullptr);
  if (lResult != QV_RESULT_OK) {
    // The block just acquired would otherwise be lost: the frame does not hold it.
    mMemoryManager->Release(mRaw, mCapacity + ALIGNMENT);
    mRaw = nullptr;
    QV_THROW("Memory manager failure", lResult);
  }
  mRawDataValid = true;
  mCompletionEvent.Lock();
  mCompletionEvent.Reset();
  *aPtr = Data();
  *aEvent = &mCompletionEvent;
}

void FrameBuffer::PrepareRead(void** aPtr) {
  if (!mRawDataValid) {
    QV_THROW("Cannot convert from writing format to reading format", QV_RESULT_UNSUPPORTED_CONVERSION);
  }
  QvResult lResult = mMemoryManager->Lock(&mRaw, false, &mRecord);
  if (lResult != QV_RESULT_OK) QV_THROW("Memory manager failure", lResult);
  *aPtr = Data();
}

QvResult FrameBuffer::EndWrite() { return mMemoryManager->Unlock(&mRaw, true, &mRecord); }

QvResult FrameBuffer::EndRead() { return mMemoryManager->Unlock(&mRaw, false, nullptr); }

QvResult FrameBuffer::WaitForCompletion() { return mCompletionEvent.WaitUntilSignaled(); }

bool FrameBuffer::WaitForCompletion(uint32_t aMilliseconds, QvResult* aResult) {
  // The plain wait: a reception that itself ended with a time-out must not look unfinished.
  if (qvp::WaitForObject(mCompletionEvent.GetHandle(), aMilliseconds).mStatus != qvp::WaitStatus::kSignaled) {
    return false;
  }
  *aResult = mCompletionEvent.GetResult();
  return true;
}
