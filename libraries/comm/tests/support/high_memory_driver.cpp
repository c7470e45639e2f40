// The high-memory buffer driver's requests, compiled once for every test that uses it.
#include "high_memory_driver.h"

namespace qvtest {

// Handles one request with mLock held to the end, so requests and the accessors below exclude one
// another. The buffer's identifier is taken from the first four input bytes and looked up once for
// all cases. Refused requests count in mRequests too, and a layout mismatch only records a test
// failure: the request still goes on.
bool HighMemoryDriverEngine::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut,
                                       uint32_t aOutSize, uint32_t* aBytesReturned) {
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
      // A countdown: with 2, the next two acquires fail and the third succeeds. It is tested
      // before mBuffers[lId], so a refused acquire creates no buffer.
      if (mFailAcquires > 0) {
        --mFailAcquires;
        return Fail(ENOMEM);
      }
      // A buffer the driver still holds keeps its content: that is what a rescue recovers.
      Buffer& lBuffer = mBuffers[lId];
      uint32_t lSize = GetLE32(lIn + 8);
      // Memory only grows: a buffer of 4096 bytes acquired again with 1024 keeps all 4096. Growing
      // may move it, which makes an address from an earlier lock or Memory call stale.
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
      // Least significant byte first, whatever the host's order: address 0x1234 goes out as 34 12
      // and six zeros. Bytes 8 to 15 of the answer are not written.
      for (int i = 0; i < 8; ++i) lOut[i] = uint8_t(lAddress >> (8 * i));
      // The whole record is copied in either case; mShortLockAnswer changes only the byte count
      // reported.
      memcpy(lOut + 16, lFound->second.mRecord, sizeof(lFound->second.mRecord));
      *aBytesReturned = mShortLockAnswer ? 2000 : HighMemoryDriver::LOCK_ANSWER_SIZE;
      return true;
    }
    case HighMemoryDriver::IOCTL_UNLOCK_READ:
      EXPECT_EQ(16u, aInSize);
      // An unlock needs a lock before it, so a second unlock in a row fails with ENOENT.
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
      // The positions differ: the field at 12 is at offset 0 of the record, while the one at 8 is
      // at offset 8 there as well.
      EXPECT_EQ(GetLE32(lIn + 12), GetLE32(lIn + 16));
      // Bit 0 alone decides: flags 3 store the new record, flags 2 keep the old one.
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

// Replaces the content with zeros and leaves mMapped as it was.
void HighMemoryDriverEngine::Hold(uint32_t aId, uint32_t aSize, const DriverSharedMemory& aRecord) {
  std::lock_guard<std::mutex> lLock(mLock);
  Buffer& lBuffer = mBuffers[aId];
  lBuffer.mMemory.assign(aSize, 0);
  aRecord.Encode(lBuffer.mRecord);
}

uint8_t* HighMemoryDriverEngine::Memory(uint32_t aId) {
  std::lock_guard<std::mutex> lLock(mLock);
  // Looks before indexing, since operator[] would insert a buffer for an unknown identifier. The
  // pointer is used outside the lock and lasts until the buffer is released, deleted or resized.
  return mBuffers.count(aId) != 0 ? mBuffers[aId].mMemory.data() : nullptr;
}

uint32_t HighMemoryDriverEngine::BufferCount() {
  std::lock_guard<std::mutex> lLock(mLock);
  return uint32_t(mBuffers.size());
}

uint32_t HighMemoryDriverEngine::Requests() {
  std::lock_guard<std::mutex> lLock(mLock);
  return mRequests;
}

bool HighMemoryDriverEngine::Mapped(uint32_t aId) {
  std::lock_guard<std::mutex> lLock(mLock);
  return mBuffers.count(aId) != 0 && mBuffers[aId].mMapped;
}

bool HighMemoryDriverEngine::Fail(uint32_t aError) {
  qvp::SetLastError(aError);
  return false;
}

}  // namespace qvtest
