// An in-process high-memory buffer driver for the tests, published under the driver's device name for
// the life of the object: buffers by identifier, mapped while locked, each with the driver's copy of
// its record. It checks every request's layout and counts the requests it answered.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <qvp/driver.h>
#include <qvp/last_error.h>

#include "buffers/HighMemoryDriver.h"
#include "LittleEndian.h"

namespace qvtest {

class HighMemoryDriverEngine : public qvp::DriverEndpoint {
 public:
  struct Buffer {
    std::vector<uint8_t> mMemory;
    uint8_t mRecord[DriverSharedMemory::SIZE] = {};
    bool mMapped = false;
  };

  bool IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                 uint32_t* aBytesReturned) override;

  // What the driver holds for one buffer, as if a reception had gone there.
  void Hold(uint32_t aId, uint32_t aSize, const DriverSharedMemory& aRecord);
  uint8_t* Memory(uint32_t aId);
  uint32_t BufferCount();
  uint32_t Requests();
  bool Mapped(uint32_t aId);

  std::mutex mLock;
  std::map<uint32_t, Buffer> mBuffers;
  uint32_t mRequests = 0;
  uint32_t mDeletes = 0;
  uint32_t mFailAcquires = 0;
  uint32_t mLastUnlockFlags = 0;
  bool mShortLockAnswer = false;

 private:
  static bool Fail(uint32_t aError);
};

// Publishes an engine under the driver's name for the life of the object.
class PublishedHighMemoryDriver {
 public:
  PublishedHighMemoryDriver() : mEngine(std::make_shared<HighMemoryDriverEngine>()) {
    qvp::PublishDriver(HighMemoryDriver::DEVICE_NAME, mEngine);
  }
  ~PublishedHighMemoryDriver() { qvp::WithdrawDriver(HighMemoryDriver::DEVICE_NAME); }
  HighMemoryDriverEngine& operator*() { return *mEngine; }
  HighMemoryDriverEngine* operator->() { return mEngine.get(); }

 private:
  std::shared_ptr<HighMemoryDriverEngine> mEngine;
};

}  // namespace qvtest
