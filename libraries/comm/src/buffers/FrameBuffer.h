// FrameBuffer: one frame of a QvBuffer, with its data block from the memory manager, its own
// shared-memory record and the completion event of its reception.
#pragma once

#include "DriverSharedMemory.h"
#include "QvEvent.h"
#include "QvMemoryManager.h"

class FrameBuffer : public QvObject {
 public:
  // Extra bytes asked of the manager so that the 16-byte aligned data has aCapacity bytes behind it.
  static constexpr uint32_t ALIGNMENT = 16;

  FrameBuffer(uint32_t aCapacity, QvMemoryManager* aMemoryManager);
  // Gives the block back to the manager the frame took it from.
  virtual ~FrameBuffer();
  FrameBuffer(const FrameBuffer&) = delete;
  FrameBuffer& operator=(const FrameBuffer&) = delete;
  virtual void SetSize(uint32_t aSize);

  uint32_t GetCapacity() const { return mCapacity; }
  QvMemoryManager* GetMemoryManager() const { return mMemoryManager; }
  bool IsRawDataValid() const { return mRawDataValid; }
  DriverSharedMemory& GetRecord() { return mRecord; }
  QvResultEvent& GetEvent() { return mCompletionEvent; }

  // Each throws QvErrorInfo when the manager fails.
  void PrepareWrite(void** aPtr, QvResultEvent** aEvent);
  void PrepareRead(void** aPtr);
  // The manager's result.
  QvResult EndWrite();
  QvResult EndRead();
  // Waits without limit; the reception's result.
  QvResult WaitForCompletion();
  // Waits at most aMilliseconds on the clock in force: false when the reception has not ended.
  bool WaitForCompletion(uint32_t aMilliseconds, QvResult* aResult);

 private:
  void Reallocate();
  void* Data() const;

  uint32_t mCapacity;
  unsigned char* mRaw = nullptr;  // the block's name: for some managers not an address until locked
  bool mRawDataValid = false;
  DriverSharedMemory mRecord;
  QvMemoryManager* mMemoryManager;
  QvResultEvent mCompletionEvent{true, false};
};
