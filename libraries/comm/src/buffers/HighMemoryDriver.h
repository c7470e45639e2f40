// The requests of the high-memory buffer driver: the I/O control codes and the byte layout of their
// records, over the driver's device when it can be opened.
#pragma once

#include <qvp/visibility.h>

#include <memory>

#include <qvp/driver.h>

#include "DriverSharedMemory.h"

class QV_INTERNAL HighMemoryDriver {
 public:
  static constexpr const char* DEVICE_NAME = "\\\\.\\AmbrelHighMem";

  static constexpr uint32_t IOCTL_ACQUIRE = 0x220000;
  static constexpr uint32_t IOCTL_RELEASE = 0x220008;
  static constexpr uint32_t IOCTL_LOCK_READ = 0x220010;
  static constexpr uint32_t IOCTL_LOCK_WRITE = 0x220014;
  static constexpr uint32_t IOCTL_UNLOCK_READ = 0x22001C;
  static constexpr uint32_t IOCTL_UNLOCK_WRITE = 0x220020;
  static constexpr uint32_t IOCTL_DELETE_ALL = 0x22002C;

  static constexpr uint32_t REQUEST_SIZE = 16;
  static constexpr uint32_t LOCK_ANSWER_SIZE = 2064;
  static constexpr uint32_t UNLOCK_WRITE_SIZE = 8208;
  // Where the lock answer holds the mapped address (8 bytes on this 64-bit system, inside the
  // answer's unread first 16 bytes) and the driver's copy of the buffer's record.
  static constexpr uint32_t LOCK_ADDRESS_OFFSET = 0;
  static constexpr uint32_t LOCK_RECORD_OFFSET = 16;
  static constexpr uint32_t LOCK_FLAGS_READ = 0x70;
  static constexpr uint32_t LOCK_FLAGS_WRITE = 0x50;
  static constexpr uint32_t LOCK_ARGUMENT = 1000;

  // Opens the driver's device; IsOpen tells whether that worked.
  HighMemoryDriver();
  bool IsOpen() const { return mDevice != nullptr; }
  void Close() { mDevice.reset(); }

  // Each is one synchronous request; false when the driver refused it.
  bool Acquire(uint32_t aId, uint32_t aSize);
  bool Release(uint32_t aId);
  // aRecord receives the driver's copy of the buffer's record.
  bool Lock(uint32_t aId, bool aWrite, unsigned char** aAddress, DriverSharedMemory* aRecord);
  bool UnlockRead(uint32_t aId);
  // aRecord may be null: the driver then gets an all-zero record.
  bool UnlockWrite(uint32_t aId, const DriverSharedMemory* aRecord);
  bool DeleteAll();

 private:
  bool Send(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
            uint32_t* aReturned = nullptr);
  bool SendId(uint32_t aCode, uint32_t aId);

  std::shared_ptr<qvp::DriverEndpoint> mDevice;
};
