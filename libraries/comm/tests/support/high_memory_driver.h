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

#include "HighMemoryDriver.h"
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
                 uint32_t* aBytesReturned) override {
    std::lock_guard<std::mutex> lLock(mLock);
    *aBytesReturned = 0;
    ++mRequests;
    const uint8_t* lIn = static_cast<const uint8_t*>(aIn);
    uint8_t* lOut = static_cast<uint8_t*>(aOut);
    uint32_t lId = aInSize >= 4 ? GetLE32(lIn) : 0;
    auto lFound = mBuffers.find(lId);
    switch (aCode) {
      case HighMemoryDriver::IOCTL_ACQUIRE: {
        EXPECT_EQ(16u, aInSize);
        if (mFailAcquires > 0) {
          --mFailAcquires;
          return Fail(ENOMEM);
        }
        // A buffer the driver still holds keeps its content: that is what a rescue recovers.
        Buffer& lBuffer = mBuffers[lId];
        uint32_t lSize = GetLE32(lIn + 8);
        if (lBuffer.mMemory.size() < lSize) lBuffer.mMemory.resize(lSize);
        *aBytesReturned = aOutSize;
        return true;
      }
      case HighMemoryDriver::IOCTL_RELEASE:
        EXPECT_EQ(16u, aInSize);
        if (lFound == mBuffers.end()) return Fail(ENOENT);
        mBuffers.erase(lFound);
        return true;
      case HighMemoryDriver::IOCTL_LOCK_READ:
      case HighMemoryDriver::IOCTL_LOCK_WRITE: {
        EXPECT_EQ(16u, aInSize);
        EXPECT_EQ(aCode == HighMemoryDriver::IOCTL_LOCK_WRITE ? 0x50u : 0x70u, GetLE32(lIn + 4));
        EXPECT_EQ(1000u, GetLE32(lIn + 8));
        if (lFound == mBuffers.end() || aOutSize < HighMemoryDriver::LOCK_ANSWER_SIZE) return Fail(ENOENT);
        lFound->second.mMapped = true;
        uint64_t lAddress = reinterpret_cast<uintptr_t>(lFound->second.mMemory.data());
        for (int i = 0; i < 8; ++i) lOut[i] = uint8_t(lAddress >> (8 * i));
        memcpy(lOut + 16, lFound->second.mRecord, sizeof(lFound->second.mRecord));
        *aBytesReturned = mShortLockAnswer ? 2000 : HighMemoryDriver::LOCK_ANSWER_SIZE;
        return true;
      }
      case HighMemoryDriver::IOCTL_UNLOCK_READ:
        EXPECT_EQ(16u, aInSize);
        if (lFound == mBuffers.end() || !lFound->second.mMapped) return Fail(ENOENT);
        lFound->second.mMapped = false;
        return true;
      case HighMemoryDriver::IOCTL_UNLOCK_WRITE:
        EXPECT_EQ(HighMemoryDriver::UNLOCK_WRITE_SIZE, aInSize);
        if (lFound == mBuffers.end() || !lFound->second.mMapped) return Fail(ENOENT);
        lFound->second.mMapped = false;
        mLastUnlockFlags = GetLE32(lIn + 4);
        // Status and Size travel twice: in front of the record and inside it.
        EXPECT_EQ(GetLE32(lIn + 8), GetLE32(lIn + 16 + 8));
        EXPECT_EQ(GetLE32(lIn + 12), GetLE32(lIn + 16));
        if ((mLastUnlockFlags & 1) != 0) memcpy(lFound->second.mRecord, lIn + 16, DriverSharedMemory::SIZE);
        return true;
      case HighMemoryDriver::IOCTL_DELETE_ALL:
        mBuffers.clear();
        ++mDeletes;
        return true;
      default:
        ADD_FAILURE() << "unknown request " << aCode;
        return Fail(EINVAL);
    }
  }

  // What the driver holds for one buffer, as if a reception had gone there.
  void Hold(uint32_t aId, uint32_t aSize, const DriverSharedMemory& aRecord) {
    std::lock_guard<std::mutex> lLock(mLock);
    Buffer& lBuffer = mBuffers[aId];
    lBuffer.mMemory.assign(aSize, 0);
    aRecord.Encode(lBuffer.mRecord);
  }
  uint8_t* Memory(uint32_t aId) {
    std::lock_guard<std::mutex> lLock(mLock);
    return mBuffers.count(aId) != 0 ? mBuffers[aId].mMemory.data() : nullptr;
  }
  uint32_t BufferCount() {
    std::lock_guard<std::mutex> lLock(mLock);
    return uint32_t(mBuffers.size());
  }
  uint32_t Requests() {
    std::lock_guard<std::mutex> lLock(mLock);
    return mRequests;
  }
  bool Mapped(uint32_t aId) {
    std::lock_guard<std::mutex> lLock(mLock);
    return mBuffers.count(aId) != 0 && mBuffers[aId].mMapped;
  }

  std::mutex mLock;
  std::map<uint32_t, Buffer> mBuffers;
  uint32_t mRequests = 0;
  uint32_t mDeletes = 0;
  uint32_t mFailAcquires = 0;
  uint32_t mLastUnlockFlags = 0;
  bool mShortLockAnswer = false;

 private:
  static bool Fail(uint32_t aError) {
    qvp::SetLastError(aError);
    return false;
  }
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
