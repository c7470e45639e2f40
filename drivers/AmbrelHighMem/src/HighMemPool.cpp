// The pool's memory, its buffers and the requests of programs and drivers.
#include "HighMemPool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <qvp/last_error.h>

#include "ParameterList.h"

namespace {

// Assembles the value byte by byte, so a request field may sit at an unaligned address: bytes 00
// 10 00 00 give 4096. The casts come before the shifts so that a high top byte is not shifted into
// the sign bit of an int.
uint32_t GetLE(const uint8_t* aBytes) {
  return uint32_t(aBytes[0]) | uint32_t(aBytes[1]) << 8 | uint32_t(aBytes[2]) << 16 |
         uint32_t(aBytes[3]) << 24;
}

}  // namespace

// Failure is reported only through mBase, which stays null unless every step succeeds; Valid()
// reads just that.
HighMemPool::HighMemPool(size_t aPoolSize) {
  if (aPoolSize == 0) return;
  mFile = memfd_create("AmbrelHighMem", MFD_CLOEXEC);
  // A new memory file is empty, and touching mapped pages beyond its end would raise SIGBUS, so it
  // gets its full size before it is mapped.
  if (mFile < 0 || ftruncate(mFile, off_t(aPoolSize)) != 0) return;
  void* lBase = mmap(nullptr, aPoolSize, PROT_READ | PROT_WRITE, MAP_SHARED, mFile, 0);
  if (lBase == MAP_FAILED) return;
  mBase = static_cast<uint8_t*>(lBase);
  mSize = aPoolSize;
}

HighMemPool::~HighMemPool() {
  if (mBase != nullptr) munmap(mBase, mSize);
  // Checked apart from the mapping, because the file can be open when sizing or mapping it failed.
  if (mFile >= 0) close(mFile);
}

std::shared_ptr<HighMemPool> HighMemPool::FromProfile(std::string& aReason) {
  ParameterList lParameters(nullptr, 0);
  uint32_t lSize = 0;
  // A missing or unreadable value and a size of 0 all end here with the same reason. The size is
  // 32 bits wide, so a configured pool stays below 4 GiB.
  if (!lParameters.Connect(SERVICE, "") || !lParameters.Query("PoolSize", lSize) || lSize == 0) {
    aReason = "no PoolSize in the service's parameters";
    return nullptr;
  }
  auto lPool = std::make_shared<HighMemPool>(lSize);
  if (!lPool->Valid()) {
    // errno is read while lPool still exists; its destructor closes the file and could change the
    // value.
    aReason = std::string("the pool's memory cannot be had: ") + strerror(errno);
    return nullptr;
  }
  return lPool;
}

bool HighMemPool::Acquire(uint32_t aIndex, uint32_t aSize) {
  std::lock_guard<std::mutex> lGuard(mLock);
  // A buffer of size 0 could share its offset with another one, and lUsed, keyed by offset, would
  // then lose an entry.
  if (aSize == 0 || mBase == nullptr) return false;
  auto lFound = mBuffers.find(aIndex);
  if (lFound != mBuffers.end()) {
    // The buffer keeps its offset, its size and its record, so acquiring an index again with the
    // same or a smaller size disturbs nothing.
    if (lFound->second.mSize >= aSize) return true;  // already there, large enough
    mBuffers.erase(lFound);
  }
  // First fit between the buffers in the order of their offsets.
  std::map<size_t, size_t> lUsed;
  // mBuffers is ordered by index, which says nothing about position, so the ranges are sorted
  // again by offset.
  for (const auto& [lIndex, lBuffer] : mBuffers) lUsed[lBuffer.mOffset] = lBuffer.mSize;
  size_t lOffset = 0;
  for (const auto& [lStart, lLength] : lUsed) {
    // With 100 bytes used at 0 and another buffer at 192, a request for 64 moves past the first to
    // (100 + 63) & ~63 = 128, finds 192 - 128 = 64 and is placed there. Offsets are multiples of
    // 64, so lStart is not below lOffset and the subtraction cannot wrap.
    if (lStart - lOffset >= aSize) break;
    lOffset = (lStart + lLength + 63) & ~size_t(63);
  }
  // Decides for the space after the last buffer, where the loop ends without having found a gap.
  if (lOffset + aSize > mSize) return false;
  Buffer& lBuffer = mBuffers[aIndex];
  lBuffer.mOffset = lOffset;
  lBuffer.mSize = aSize;
  memset(lBuffer.mStatus, 0, sizeof(lBuffer.mStatus));
  return true;
}

bool HighMemPool::ReleaseBuffer(uint32_t aIndex) {
  std::lock_guard<std::mutex> lGuard(mLock);
  return mBuffers.erase(aIndex) != 0;
}

bool HighMemPool::Lock(uint32_t aIndex, uint8_t* aAnswer) {
  std::lock_guard<std::mutex> lGuard(mLock);
  auto lFound = mBuffers.find(aIndex);
  if (lFound == mBuffers.end()) return false;
  // The answer holds the address in bytes 0 to 7, zeros in 8 to 15 and the status area from 16;
  // aAnswer must have room for all 2064 bytes.
  memset(aAnswer, 0, LOCK_ANSWER_SIZE);
  uint64_t lAddress = reinterpret_cast<uintptr_t>(mBase + lFound->second.mOffset);
  memcpy(aAnswer, &lAddress, 8);
  memcpy(aAnswer + 16, lFound->second.mStatus, STATUS_AREA);
  return true;
}

bool HighMemPool::Unlock(uint32_t aIndex, const uint8_t* aStatus) {
  std::lock_guard<std::mutex> lGuard(mLock);
  auto lFound = mBuffers.find(aIndex);
  if (lFound == mBuffers.end()) return false;
  // Null means the end of a read: the stored record stays as it is.
  if (aStatus != nullptr) memcpy(lFound->second.mStatus, aStatus, STATUS_AREA);
  return true;
}

bool HighMemPool::IoControl(uint32_t aCode, const void* aIn, uint32_t aInSize, void* aOut, uint32_t aOutSize,
                            uint32_t* aBytesReturned) {
  const uint8_t* lIn = static_cast<const uint8_t*>(aIn);
  uint32_t lReturned = 0;
  bool lDone = false;
  // Deleting all buffers is the one request accepted without input; the others need 16 bytes,
  // which cover the index at 0 and the size at 8.
  bool lNeedsIndex = aCode != IOCTL_DELETE_ALL;
  if (lNeedsIndex && (lIn == nullptr || aInSize < 16)) {
    lDone = false;
  } else {
    switch (aCode) {
      case IOCTL_ACQUIRE:
        lDone = Acquire(GetLE(lIn), GetLE(lIn + 8));
        // Too little room for the answer does not fail the request; it succeeds with 0 bytes
        // returned.
        if (lDone && aOut != nullptr && aOutSize >= 16) {
          memset(aOut, 0, 16);
          lReturned = 16;
        }
        break;
      case IOCTL_RELEASE:
        lDone = ReleaseBuffer(GetLE(lIn));
        break;
      case IOCTL_LOCK_READ:
      case IOCTL_LOCK_WRITE:
        // The output size is checked before Lock, which writes the full answer without knowing the
        // size. Read and write locks do the same work; they differ at unlock, where a write brings
        // a new status area.
        lDone =
            aOut != nullptr && aOutSize >= LOCK_ANSWER_SIZE && Lock(GetLE(lIn), static_cast<uint8_t*>(aOut));
        lReturned = lDone ? LOCK_ANSWER_SIZE : 0;
        break;
      case IOCTL_UNLOCK_READ:
        lDone = Unlock(GetLE(lIn), nullptr);
        break;
      case IOCTL_UNLOCK_WRITE:
        // The record (128 bytes at 16) goes into the status area; the rest of the area is kept zero.
        if (aInSize >= 16 + STATUS_AREA) {
          lDone = Unlock(GetLE(lIn), lIn + 16);
        }
        break;
      case IOCTL_DELETE_ALL: {
        // mLock is taken here because no helper does it for this request; the helpers lock it
        // themselves, and it is not recursive.
        std::lock_guard<std::mutex> lGuard(mLock);
        mBuffers.clear();
        lDone = true;
        break;
      }
      default:
        break;
    }
  }
  if (aBytesReturned != nullptr) *aBytesReturned = lDone ? lReturned : 0;
  if (!lDone) qvp::SetLastError(EINVAL);
  return lDone;
}

void HighMemPool::Publish(const std::shared_ptr<HighMemPool>& aPool) {
  qvp::PublishDriver(DEVICE_NAME, aPool);
  qvp::PublishDriver(KERNEL_NAME, aPool);
}

void HighMemPool::Withdraw() {
  qvp::WithdrawDriver(DEVICE_NAME);
  qvp::WithdrawDriver(KERNEL_NAME);
}

// The cast matters: the pool has two base classes, so the interface's address may differ from that
// of the object, and the receiver only gets a plain number.
uint32_t HighMemPool::InternalIoControl(uint32_t aCode, const void*, uint32_t, void*, uint32_t,
                                        uintptr_t* aInformation) {
  if (aCode != IOCTL_ACQUIRE)
    return DriverEndpoint::InternalIoControl(aCode, nullptr, 0, nullptr, 0, aInformation);
  *aInformation = reinterpret_cast<uintptr_t>(static_cast<HighMemoryInterface*>(this));
  return 0;
}

// Reads the index at 0 and the size at 8, as the programs' request does; the reply must have room
// for 16 bytes and is left untouched on failure.
int32_t HighMemPool::AllocateBuffer(const uint8_t* aRequest, uint8_t* aReply) {
  if (!Acquire(GetLE(aRequest), GetLE(aRequest + 8))) return FAILED;
  memset(aReply, 0, 16);
  return 0;
}

int32_t HighMemPool::LockBuffer(const uint8_t* aRequest, uint8_t* aReply) {
  return Lock(GetLE(aRequest), aReply) ? 0 : FAILED;
}

// The drivers' unlock always stores a status area, so aRequest must hold 16 + 2048 bytes.
int32_t HighMemPool::UnlockBuffer(const uint8_t* aRequest) {
  return Unlock(GetLE(aRequest), aRequest + 16) ? 0 : FAILED;
}
