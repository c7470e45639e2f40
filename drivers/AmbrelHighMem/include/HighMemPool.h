// The high-memory buffer driver: one pool of image buffers, numbered by index, in a memory-file-backed
// mapping of at most PoolSize bytes (machine-wide profile Services/AmbrelHighMem, section Parameters),
// each buffer with a 2048-byte status area whose first 128 bytes hold the image's record. Programs
// reach it through its device's requests (acquire, release, lock for reading or writing and unlock,
// delete all); drivers through the interface of four operations, on the same buffers and records.
#pragma once

#include <qvp/driver.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HighMemoryInterface.h"

class HighMemPool : public qvp::DriverEndpoint, public HighMemoryInterface {
 public:
  static constexpr const char* SERVICE = "AmbrelHighMem";
  static constexpr const char* DEVICE_NAME = "\\\\.\\AmbrelHighMem";
  // The name drivers reach it by.
  static constexpr const char* KERNEL_NAME = "\\Device\\AmbrelHighMem";
  static constexpr uint32_t STATUS_AREA = 2048;
  static constexpr uint32_t LOCK_ANSWER_SIZE = 16 + STATUS_AREA;
  static constexpr uint32_t UNLOCK_WRITE_SIZE = 8208;
  static constexpr uint32_t IOCTL_ACQUIRE = 0x220000, IOCTL_RELEASE = 0x220008, IOCTL_LOCK_READ = 0x220010,
                            IOCTL_LOCK_WRITE = 0x220014, IOCTL_UNLOCK_READ = 0x22001C,
                            IOCTL_UNLOCK_WRITE = 0x220020, IOCTL_DELETE_ALL = 0x22002C;
  static constexpr int32_t FAILED = -1;

  // A pool of aPoolSize bytes; Valid() tells whether its mapping could be made.
  explicit HighMemPool(size_t aPoolSize);
  ~HighMemPool() override;
  // The pool the machine-wide profile configures (PoolSize above 0), or null with the reason.
  static std::shared_ptr<HighMemPool> FromProfile(std::string& aReason);
  bool Valid() const { return mBase != nullptr; }
  size_t PoolSize() const { return mSize; }

  // Under both names, until withdrawn.
  static void Publish(const std::shared_ptr<HighMemPool>& aPool);
  static void Withdraw();

  bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                 uint32_t* aBytesReturned) override;

  // 0x220000: the drivers' interface, its address as the information value.
  uint32_t InternalIoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                             uintptr_t* aInformation) override;

  void Release() override {}
  int32_t AllocateBuffer(const uint8_t* aRequest, uint8_t* aReply) override;
  int32_t LockBuffer(const uint8_t* aRequest, uint8_t* aReply) override;
  int32_t UnlockBuffer(const uint8_t* aRequest) override;

 private:
  struct Buffer {
    size_t mOffset = 0;
    uint32_t mSize = 0;
    uint8_t mStatus[STATUS_AREA] = {};
  };
  bool Acquire(uint32_t aIndex, uint32_t aSize);
  bool ReleaseBuffer(uint32_t aIndex);
  bool Lock(uint32_t aIndex, uint8_t* aAnswer);
  bool Unlock(uint32_t aIndex, const uint8_t* aStatus);

  std::mutex mLock;
  uint8_t* mBase = nullptr;
  size_t mSize = 0;
  int mFile = -1;
  std::map<uint32_t, Buffer> mBuffers;  // by index
};
