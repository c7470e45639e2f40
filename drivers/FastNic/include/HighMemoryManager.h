// HighMemoryManager: the performance driver's client of the high-memory buffer pool. It connects on
// first use through the pool's internal request, prepares the buffers of a request, locks one buffer at
// a time for its address and status area and hands each filled buffer back with the receive result.
// One request runs at a time: a second one waits for the first to end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <qvp/driver.h>

#include "DriverSharedMemory.h"
#include "HighMemoryInterface.h"

class HighMemoryManager {
 public:
  static constexpr const char* LOWER_DEVICE = "\\Device\\AmbrelHighMem";
  static constexpr uint32_t IOCTL_INTERFACE = 0x220000;
  static constexpr uint32_t LOCK_REPLY_SIZE = 2064;
  static constexpr uint32_t UNLOCK_REQUEST_SIZE = 8208;
  static constexpr uint32_t STATUS_AREA = 2048;

  HighMemoryManager() = default;
  virtual ~HighMemoryManager();
  HighMemoryManager(const HighMemoryManager&) = delete;
  HighMemoryManager& operator=(const HighMemoryManager&) = delete;

  // The records every call reuses.
  uint32_t Init();
  // Prepares buffers aFirst..aLast of aSize bytes; waits while another request runs.
  uint32_t StartRequest(uint32_t aSize, uint32_t aFirst, uint32_t aLast);
  uint32_t LockCurrentBuffer();
  // aResult: the receive engine's result for the buffer, aBytes the bytes received.
  uint32_t UnlockCurrentBuffer(uint32_t aResult, uint32_t aBytes);
  // False, ending the request, after the last buffer.
  bool GoToNextBuffer();
  void StopRequest();

  uint8_t* GetBufferSystemAddress() const { return mAddress; }
  // The locked buffer's status area, whose first 128 bytes take the image's record.
  DriverSharedMemory* GetBufferSharedMemory() {
    return reinterpret_cast<DriverSharedMemory*>(mLockReply.data() + 16);
  }
  uint32_t GetBufferSize() const { return mBufferSize; }
  uint32_t GetCurrentIndex() const { return mCurrent; }
  bool IsConnected() const { return mInterface != nullptr; }
  bool IsRunning();
  // The last unlock request as sent.
  const std::vector<uint8_t>& LastUnlockRequest() const { return mUnlockRequest; }

 private:
  uint32_t Connect();
  void Disconnect();
  uint32_t AllocateBuffer(uint32_t aIndex, uint32_t aSize, bool aFirstFlag, bool aSecondFlag);
  uint32_t LockBuffer(uint32_t aIndex);
  uint32_t UnlockBuffer(uint32_t aIndex, uint32_t aResult, uint32_t aBytes);
  void FreeSlot();

  HighMemoryInterface* mInterface = nullptr;
  std::shared_ptr<qvp::DriverEndpoint> mLower;  // keeps the pool while connected
  std::mutex mSlotLock;
  std::condition_variable mSlotFree;
  bool mSlotTaken = false;
  uint32_t mBufferSize = 0;
  uint32_t mCurrent = 0;
  uint32_t mLast = 0;
  uintptr_t mInformation = 0;
  uint8_t* mAddress = nullptr;
  std::vector<uint8_t> mAllocateRequest, mAllocateReply, mLockRequest, mLockReply, mUnlockRequest;
};
